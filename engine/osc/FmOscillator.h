#pragma once

#include "engine/osc/OscCommon.h"

#include <array>
#include <cstdint>

namespace nemra::dsp
{

// Per-block FM controls, filled by the voice.
struct FmSettings
{
    std::int32_t algorithm = 0; // "Algorithm" 0..7
    float ratio1 = 1.0f;
    float ratio2 = 2.0f;
    float ratio3 = 3.0f;
    float ratio4 = 1.0f;
    float level1 = 1.0f;
    float level2 = 0.4f; // "Op 2" / 100
    float level3 = 0.0f;
    float level4 = 0.0f;
    float feedback = 0.0f; // "Feedback" / 100
};

// The four-operator FM oscillator of one main oscillator of a voice; operator 4 feeds back on
// itself. Up to 8 unison voices. Allocates nothing.
class FmOscillator
{
public:
    static constexpr int maxUnison = 8;

    struct Voice
    {
        double phase1 = 0.0, phase2 = 0.0, phase3 = 0.0, phase4 = 0.0;
        float fb1 = 0.0f; // last output of operator 4
        float fb2 = 0.0f; // the one before
    };

    std::array<Voice, maxUnison> voices {};
    std::array<float, kMaxUnison> randoms {};
    float sampleRate = 44100.0f;

    // Note (re)start: every voice from phase 0 without feedback history.
    void start(const OscRenderSettings& settings, std::uint32_t seed) noexcept;

    // Adds n samples into left and right; mono (may be null) is cleared and receives the
    // unpanned, level-free sum.
    void render(const OscRenderSettings& settings, const FmSettings& fm, float* left, float* right, float* mono,
                int n) noexcept;
};

} // namespace nemra::dsp

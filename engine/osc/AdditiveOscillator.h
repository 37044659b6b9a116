#pragma once

#include "engine/osc/OscCommon.h"

#include <array>
#include <cstdint>

namespace nemra::dsp
{

// Per-block additive controls, filled by the voice.
struct AdditiveSettings
{
    std::int32_t partials = 32; // "Partials" 1..64
    float tilt = 0.5f;          // "Tilt" / 100, 0..1
    float oddEven = 0.0f;       // "Odd / Even" / 100, -1..1
    float formant = 0.0f;       // "Formant" / 100, 0..1
};

// The additive oscillator of one main oscillator of a voice: a 1024-sample cycle summed from
// harmonics, rebuilt in place when the controls or the pitch move enough. Allocates nothing.
class AdditiveOscillator
{
public:
    static constexpr int tableSize = 1024;
    static constexpr int maxPartials = 511;

    std::array<float, tableSize + 1> table {}; // one cycle plus a copy of sample 0
    std::array<double, kMaxUnison> phases {};
    std::array<float, kMaxUnison> randoms {};
    AdditiveSettings cached { -1, -1.0f, -9.0f, -1.0f };
    std::int32_t cachedCount = -1; // -1: rebuild at the next render
    float sampleRate = 44100.0f;

    // Note (re)start: phase = "Phase" / 360, phaseRandom = "Rand Phase" / 100.
    void start(const OscRenderSettings& settings, float phase, float phaseRandom, std::uint32_t seed) noexcept;

    // Adds n samples into left and right; mono (may be null) is cleared and receives the
    // unpanned, level-free sum.
    void render(const OscRenderSettings& settings, const AdditiveSettings& additive, float* left, float* right,
                float* mono, int n) noexcept;

    // Rebuilds the table unless the harmonic count allowed at maxIncrement and the controls
    // match the cached ones within their thresholds.
    void buildTable(const AdditiveSettings& additive, float maxIncrement) noexcept;
};

} // namespace nemra::dsp

#pragma once

#include "engine/osc/OscCommon.h"

#include <array>
#include <cstdint>
#include <vector>

namespace nemra::dsp
{

// Per-block string controls, filled by the voice (all 0..1).
struct StringSettings
{
    float decay = 0.5f;      // "Decay"
    float brightness = 0.5f; // "Brightness"
    float excitation = 0.5f; // "Excitation"
    float position = 0.2f;   // "Pick Position"
    float stiffness = 0.0f;  // "Stiffness"
};

// The plucked-string model of one main oscillator of a voice: up to four delay-line strings
// (one per unison voice). The buffers are allocated off the audio thread by allocate; until
// then start and render stay silent. start and render allocate nothing. At the end of each render
// the loop's states and the block's delay writes are flushed below kFlushThreshold, so that no
// state holds a denormal from one block to the next whatever the thread's floating-point flags.
class StringOscillator
{
public:
    static constexpr int maxStrings = 4;
    static constexpr int allpassStages = 4;

    struct Line
    {
        std::vector<float> buffer; // circular delay line
        std::int32_t writeIndex = 0;
        float lowpass = 0.0f;
        float dcOut = 0.0f;
        float dcIn = 0.0f;
        std::array<float, allpassStages> apIn {};
        std::array<float, allpassStages> apOut {};
    };

    std::array<Line, maxStrings> strings;
    std::array<float, kMaxUnison> randoms {};
    float sampleRate = 44100.0f;
    std::int32_t count = 0;       // strings in use, set by start
    std::uint32_t noise = 1;

    // Sizes every line to ceil(sampleRate / max(5, lowestHz)) + 16 zeros. Message thread, or
    // while the engine is prepared; never while the voice renders.
    void allocate(float sampleRate, float lowestHz);

    bool isAllocated() const noexcept { return !strings[0].buffer.empty(); }

    // Delay length in samples; 0 while not allocated.
    int delayLength() const noexcept { return (int) strings[0].buffer.size(); }

    // Plucks the strings of a note (re)start.
    void start(const OscRenderSettings& settings, const StringSettings& string, std::uint32_t seed) noexcept;

    // Adds n samples into left and right; mono (may be null) is cleared and receives the
    // unpanned, level-free sum.
    void render(const OscRenderSettings& settings, const StringSettings& string, float* left, float* right,
                float* mono, int n) noexcept;
};

} // namespace nemra::dsp

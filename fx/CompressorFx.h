#pragma once

#include "engine/filter/BiquadDesign.h"
#include "engine/dsp/DelayLine.h"
#include "fx/FxUnit.h"

#include <array>
#include <cstdint>

namespace nemra::fx
{

/** Single-band feed-forward compressor, a look-ahead limiter when the ratio is at its top
    (99.5 and above), and a three-band upward and downward compressor when `multiband` is on;
    a 12 Hz DC blocker follows the dry/wet mix. The three behaviours keep their states side by
    side, so switching between them clears nothing. */
class CompressorFx final : public FxUnit
{
public:
    explicit CompressorFx (std::uint32_t id) : FxUnit (FxType::Compressor, id) {}

    void onPrepare (int maxBlockSize) override;
    void reset() override;
    void process (float* left, float* right, int numSamples, const FxContext& context) override;

    /** Look-ahead of the limiter: its output is the input of this many samples earlier. */
    static constexpr int kLimiterLatency = 63;

    /** From `ratio` up the unit is the limiter. */
    static constexpr float kLimiterRatio = 99.5f;

    /** Threshold in dB of the single band's `thresh` knob: 0 is 0 dB, 0.5 about -18.06 dB, floor -120 dB. */
    static float thresholdDb (float thresh) noexcept;

    /** Downward threshold in dB of multiband band b (0 low, 1 mid, 2 high) for the `thresh` knob and
        the band's `threshL`/`threshM`/`threshH`. */
    static float bandThresholdDb (int band, float thresh, float bandThresh) noexcept;

    /** dB of gain reduction per dB above a multiband band's threshold, for `ratio` and the band's ratio. */
    static float downwardSlope (float ratio, float bandRatio) noexcept;

    /** dB of gain per dB below a multiband band's upward threshold, for `below` and the band's below. */
    static float upwardSlope (float below, float bandBelow) noexcept;

    /** Linear gain of the `makeup` knob. */
    static float makeupGain (float makeup) noexcept;

    /** The `makeup` knob for a linear gain of at least 1 (the inverse of makeupGain). */
    static float makeupForGain (float gain) noexcept;

private:
    void processSingleBand (float* left, float* right, int n) noexcept;
    void processLimiter (float* left, float* right, int n) noexcept;
    void processMultiband (float* left, float* right, int n) noexcept;
    void designCrossovers (float low, float high) noexcept;

    // Low-pass and high-pass pairs at the low crossover, then at the high crossover, and the
    // all-pass at the high crossover that keeps the low band in phase with the other two.
    enum Section
    {
        lowPass1a, lowPass1b, highPass1a, highPass1b, lowPass2a, lowPass2b, highPass2a, highPass2b, allPass2,
        numSections
    };

    float singleEnv = 0.0f;
    float limiterGain = 1.0f;
    std::array<float, 3> bandEnv {};
    std::array<float, 3> bandGainDb {};
    std::array<std::array<dsp::BiquadSection, numSections>, 2> crossover; // left, right
    float designedLow = -1.0f;
    float designedHigh = -1.0f;
    std::array<dsp::DelayLine, 4> delays; // wet left, wet right, dry left, dry right
    std::array<float, 64> peakWindow {};
    int peakIndex = 0;
    std::array<float, 2> dcLastOut {};
    std::array<float, 2> dcLastIn {};
};

} // namespace nemra::fx

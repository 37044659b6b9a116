#pragma once

#include "engine/dsp/DelayLine.h"
#include "fx/FxDsp.h"
#include "fx/FxUnit.h"

#include <array>
#include <cstdint>

namespace nemra::fx
{

/** Frequency shifter: a Hilbert pair of allpass chains mixed with a sine/cosine oscillator into
    two sidebands ("first" carries the upward shift for a positive Shift, "second" the downward
    one), with a feedback delay whose loop never reaches unity gain, a sideband choice per
    channel (Dir, Width) and an allpass smear (Blur). */
class BodeFx final : public FxUnit
{
public:
    static constexpr int kBlurStages = 6;

    explicit BodeFx (std::uint32_t id);

    void reset() override;
    void process (float* left, float* right, int numSamples, const FxContext& context) override;
    void onPrepare (int maxBlockSize) override;

private:
    struct AllpassSection
    {
        float x1 = 0.0f, x2 = 0.0f; // previous two inputs
        float y1 = 0.0f, y2 = 0.0f; // previous two outputs
    };

    struct Hilbert
    {
        std::array<AllpassSection, 8> sections {}; // chain A 0..3, chain B 4..7
        float previousA = 0.0f; // chain A's output of the previous sample
    };

    struct ChannelSetup
    {
        float direction = 0.0f; // -1 first .. +1 second
        std::array<int, kBlurStages> blurDelays {};
    };

    float processChannel (int channel, float input, float s, float c, const ChannelSetup& setup) noexcept;

    std::array<Hilbert, 2> hilbert {};
    std::array<dsp::DelayLine, 2> feedbackLines;
    std::array<std::array<dsp::DelayLine, kBlurStages>, 2> blurLines;
    float blurLength = 0.0f;
    double phase = 0.0;

    struct ReturnFilters
    {
        OnePoleLowPass lowCut, highCut;
    };
    std::array<ReturnFilters, 2> returnFilters {}; // left, right

    // Block settings.
    float delaySamples = 1.0f, feedbackGain = 0.0f, balance = 0.5f;
    bool swapped = false, blurOn = false, bandLimited = false;
    float lowCutCoeff = 0.0f, highCutCoeff = 0.0f;
};

} // namespace nemra::fx

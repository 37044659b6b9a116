#pragma once

#include "engine/dsp/DelayLine.h"
#include "fx/FxLfo.h"
#include "fx/FxUnit.h"

#include <array>
#include <cstdint>

namespace nemra::fx
{

/** "Hyper": up to seven detuned, high-passed and softly saturated chorus voices per channel;
    then "Dimension": four delay taps of the mono sum, rotated slowly and added to the left
    channel and taken from the right. */
class HyperDimensionFx final : public FxUnit
{
public:
    static constexpr int kVoices = 8; // per channel; at most seven play

    explicit HyperDimensionFx (std::uint32_t id);

    void reset() override;
    void process (float* left, float* right, int numSamples, const FxContext& context) override;
    void onPrepare (int maxBlockSize) override;

    /** Sets the 16 voice phases (left voices 0..7, right 8..15): the unit's `extra` when it
        holds exactly 16 values, else successive outputs of a xorshift seeded from `seed`. */
    void seedVoicePhases() noexcept;

    const std::array<float, 2 * kVoices>& voicePhases() const noexcept { return phases; }

private:
    struct VoiceFilter
    {
        float s1 = 0.0f, s2 = 0.0f;
    };

    void processHyper (float* left, float* right, int numSamples, int voices, float rateValue, float detune) noexcept;
    void processDimension (float* left, float* right, int numSamples, float mix, float size, float level) noexcept;

    dsp::DelayLine voiceLineL, voiceLineR, dimensionLine;
    std::array<VoiceFilter, 2 * kVoices> filters {};
    std::array<float, 2 * kVoices> phases {};
    SilenceCounter silenceL, silenceR;
    float dimensionPhase = 0.0f;
    SilenceCounter dimensionSilence;
};

} // namespace nemra::fx

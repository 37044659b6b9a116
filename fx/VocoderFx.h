#pragma once

#include "engine/filter/BiquadDesign.h"
#include "fx/FxUnit.h"

#include <array>
#include <cstdint>

namespace nemra::fx
{

/** Centre of band k of n (n at least 2): 80 x 150^(k / (n - 1)) Hz, 80 Hz to 12 kHz. */
float vocoderBandHz (int k, int n) noexcept;

/** Imposes the envelope of its own (mono) input, band by band, on an internal slightly noisy
    falling sawtooth at a fixed note; both outputs are the same. */
class VocoderFx final : public FxUnit
{
public:
    static constexpr int kMaxBands = 32;

    explicit VocoderFx (std::uint32_t id);

    void reset() override;
    void process (float* left, float* right, int numSamples, const FxContext& context) override;

private:
    struct Band
    {
        dsp::BiquadSection analysis;
        dsp::BiquadSection carrier; // one filter serves both outputs: they would be equal
        float envelope = 0.0f;
    };

    std::array<Band, kMaxBands> bands {};
    float carrierPhase = 0.0f;
    std::uint32_t random = 99;

    // What the band filters were last designed for.
    int designedBands = 0;
    float designedRatio = 0.0f;
    double designedRate = 0.0;
};

} // namespace nemra::fx

/*
 * Declares a stereo effect unit whose filters all sit in one array of biquad sections, one for
 * each stage and channel.
 */
#pragma once

#include "engine/filter/BiquadDesign.h"
#include "fx/FxUnit.h"

#include <cstdint>

#include <array>

namespace nemra::fx
{

/** Polarity, low-pass and high-pass filters, mono bass, stereo width and balance. */
class UtilityFx final : public FxUnit
{
public:
    explicit UtilityFx (std::uint32_t id) : FxUnit (FxType::Utility, id) {}

    void reset() override;
    void process (float* left, float* right, int numSamples, const FxContext& context) override;

private:
    // These values index sections; numSections has to stay last, since its value, 14, sizes the
    // array.
    enum Section
    {
        lowPassL, lowPassR, highPassAL, highPassAR, highPassBL, highPassBR,
        bassLowAL, bassLowBL, bassHighAL, bassHighBL,
        bassLowAR, bassLowBR, bassHighAR, bassHighBR,
        numSections
    };

    std::array<dsp::BiquadSection, numSections> sections;
};

} // namespace nemra::fx

#pragma once

#include "engine/filter/BiquadDesign.h"
#include "fx/FxUnit.h"

#include <array>
#include <cstdint>

namespace nemra::fx
{

/** Two-band equaliser per channel: a low band (shelf, peak or high-pass) followed by a high
    band (shelf, peak or low-pass). The Mix has no effect; the Level scales the output. */
class EqFx final : public FxUnit
{
public:
    explicit EqFx (std::uint32_t id);

    void reset() override;
    void process (float* left, float* right, int numSamples, const FxContext& context) override;

    /** Q of a band for its resonance in percent: 0.4 + 1.73 r^3 for a shelf, else 0.1 + 20 r^4. */
    static float bandQ (float resoPercent, bool shelf) noexcept;

    /** The inverse of bandQ: the resonance percent (0..100) of a Q, clamped to the band's range. */
    static float bandResonance (float q, bool shelf) noexcept;

private:
    void design() noexcept;

    // Low band left, high band left, low band right, high band right.
    std::array<dsp::BiquadSection, 4> sections;
    std::array<float, 9> designedFor {}; // the eight band values and the rate of the last design
    bool designed = false;
};

} // namespace nemra::fx

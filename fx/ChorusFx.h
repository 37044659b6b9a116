#pragma once

#include "engine/filter/BiquadDesign.h"
#include "engine/dsp/DelayLine.h"
#include "fx/FxLfo.h"
#include "fx/FxUnit.h"

#include <array>
#include <cstdint>

namespace nemra::fx
{

/** Frequency at which the Chorus designs its output filter for an "LPF" value: the value times
    a correction read linearly over octaves above 100 Hz (0.968 at or below 100 Hz, 0.84 from
    4 kHz), raised to 20 Hz and capped at 0.45 x rate. */
float chorusFilterHz (float filter, double rate) noexcept;

/** Two modulated delay voices per channel with feedback, then a low- or high-pass. */
class ChorusFx final : public FxUnit
{
public:
    explicit ChorusFx (std::uint32_t id);

    void reset() override;
    void process (float* left, float* right, int numSamples, const FxContext& context) override;
    void onPrepare (int maxBlockSize) override;

    double lfoPhase() const noexcept { return lfo.phase; }

private:
    std::array<dsp::DelayLine, 4> lines; // left voice 1, left voice 2, right voice 1, right voice 2
    std::array<dsp::BiquadSection, 2> filters; // left, right
    PausingLfo lfo;
};

} // namespace nemra::fx

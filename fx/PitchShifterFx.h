#pragma once

#include "engine/dsp/DelayLine.h"
#include "fx/FxUnit.h"

namespace nemra::fx
{

/** Delay-line pitch shifter: two read points half a window apart sweep through each
    channel's line under crossfading half-sine windows; the shifted signal can be fed back, near
    the top of the knob at most at unity gain (0.95 at 100 %), however alike the read points read. */
class PitchShifterFx final : public FxUnit
{
public:
    explicit PitchShifterFx (std::uint32_t id);

    void reset() override;
    void process (float* left, float* right, int numSamples, const FxContext& context) override;
    void onPrepare (int maxBlockSize) override;

private:
    dsp::DelayLine lineL, lineR;
    float phase = 0.0f; // 0..1
};

} // namespace nemra::fx

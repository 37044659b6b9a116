#pragma once

#include "engine/dsp/DelayLine.h"
#include "fx/FxLfo.h"
#include "fx/FxUnit.h"

#include <cstdint>

namespace nemra::fx
{

/** One short modulated delay per channel with feedback. At Rate 0 (not synced) the Depth knob
    places the sweep by hand. */
class FlangerFx final : public FxUnit
{
public:
    explicit FlangerFx (std::uint32_t id);

    void reset() override;
    void process (float* left, float* right, int numSamples, const FxContext& context) override;
    void onPrepare (int maxBlockSize) override;

    double lfoPhase() const noexcept { return lfo.phase; }

private:
    dsp::DelayLine lineL, lineR;
    float previousTapL = 0.0f, previousTapR = 0.0f;
    PausingLfo lfo;
};

} // namespace nemra::fx

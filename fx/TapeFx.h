#pragma once

#include "engine/dsp/DelayLine.h"
#include "fx/FxDsp.h"
#include "fx/FxUnit.h"

#include <cstdint>

namespace nemra::fx
{

/** Tape imitation: wow and flutter on a short delay, driven soft saturation, a darkening tone
    low-pass and hiss. */
class TapeFx final : public FxUnit
{
public:
    explicit TapeFx (std::uint32_t id);

    void reset() override;
    void process (float* left, float* right, int numSamples, const FxContext& context) override;
    void onPrepare (int maxBlockSize) override;

private:
    dsp::DelayLine lineL, lineR;
    OnePoleLowPass toneL, toneR;
    float wowPhase = 0.0f;     // 0..1
    float flutterPhase = 0.0f; // 0..1
    std::uint32_t random = 777;
};

} // namespace nemra::fx

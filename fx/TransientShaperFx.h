#pragma once

#include "fx/FxUnit.h"

#include <cstdint>

namespace nemra::fx
{

/** Boosts or cuts attacks and sustains by the distance between a fast and a slow envelope.
    The envelopes survive a reset. */
class TransientShaperFx final : public FxUnit
{
public:
    explicit TransientShaperFx (std::uint32_t id) : FxUnit (FxType::TransientShaper, id) {}

    void process (float* left, float* right, int numSamples, const FxContext& context) override;

private:
    float fastEnv = 0.0f;
    float slowEnv = 0.0f;
};

} // namespace nemra::fx

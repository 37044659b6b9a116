#pragma once

#include "fx/FxUnit.h"

#include <cstdint>

namespace nemra::fx
{

/** Amplitude quantiser with a jittered sample-and-hold. Its counter, holds and random state
    survive a reset. */
class BitcrusherFx final : public FxUnit
{
public:
    explicit BitcrusherFx (std::uint32_t id) : FxUnit (FxType::Bitcrusher, id) {}

    void process (float* left, float* right, int numSamples, const FxContext& context) override;

private:
    float counter = 0.0f;
    float holdL = 0.0f;
    float holdR = 0.0f;
    std::uint32_t rng = 4242;
};

} // namespace nemra::fx

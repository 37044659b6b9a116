#pragma once

#include "engine/filter/MultimodeFilter.h"
#include "fx/FxUnit.h"

#include <cstdint>

namespace nemra::fx
{

/** The voice filter's 108 types as an effect, with optional key tracking of the cutoff. The
    filter mixes dry and filtered signal itself (sine law) and applies the Level. */
class FilterFx final : public FxUnit
{
public:
    explicit FilterFx (std::uint32_t id);

    void reset() override;
    void process (float* left, float* right, int numSamples, const FxContext& context) override;
    void onPrepare (int maxBlockSize) override;

    /** The filter settings of a block from the modulated parameters and the context. */
    dsp::FilterSettings blockSettings (const FxContext& context) const noexcept;

private:
    dsp::MultimodeFilter filter;
};

} // namespace nemra::fx

#pragma once

#include "fx/FxLfo.h"
#include "fx/FxUnit.h"

#include <array>
#include <cstdint>

namespace nemra::fx
{

/** 1 to 18 allpass stages per channel (each two first-order sections), spread around a base
    frequency and swept upwards by the triangle oscillator, with feedback. */
class PhaserFx final : public FxUnit
{
public:
    static constexpr int kMaxStages = 18;

    explicit PhaserFx (std::uint32_t id);

    void reset() override;
    void process (float* left, float* right, int numSamples, const FxContext& context) override;
    void onPrepare (int maxBlockSize) override;

    double lfoPhase() const noexcept { return lfo.phase; }

private:
    struct AllpassState
    {
        float x1 = 0.0f; // previous input
        float y1 = 0.0f; // previous output
    };

    using Chain = std::array<AllpassState, 2 * kMaxStages>;

    float runChain (Chain& chain, float x, float sweep, int stages) noexcept;

    Chain chainL {}, chainR {};
    float lastL = 0.0f, lastR = 0.0f;
    std::array<float, kMaxStages> stageHz {};
    PausingLfo lfo;
};

} // namespace nemra::fx

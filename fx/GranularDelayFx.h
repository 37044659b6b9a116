#pragma once

#include "engine/dsp/DelayLine.h"
#include "fx/FxDsp.h"
#include "fx/FxUnit.h"

#include <array>
#include <cstdint>

namespace nemra::fx
{

/** Records the input into a stereo buffer and replays it as up to 32 overlapping
    sine-windowed grains with random delay spread and pan, optional pitch shift, and feedback
    of the grains into the buffer; where the grains could add up past unity gain, a pass round
    the loop keeps at most 90 % of its energy. */
class GranularDelayFx final : public FxUnit
{
public:
    static constexpr int maxGrains = 32;

    explicit GranularDelayFx (std::uint32_t id);

    void reset() override;
    void process (float* left, float* right, int numSamples, const FxContext& context) override;
    void onPrepare (int maxBlockSize) override;

    /** Number of grains playing, for inspection. */
    int activeGrains() const noexcept;

private:
    struct Grain
    {
        bool active = false;
        float position = 0.0f; // samples played
        float length = 1.0f;   // samples
        float delay = 0.0f;    // samples
        float pan = 0.0f;      // -0.7..0.7
    };

    float nextRandom() noexcept;

    std::array<Grain, maxGrains> grains {};
    dsp::DelayLine lineL, lineR;
    float spawnAccumulator = 0.0f;
    std::uint32_t random = 12345;
    std::array<ReturnLimiter, 2> limiters;    // left, right
    std::array<OnePoleLowPass, 2> returnLowCut; // left, right
};

} // namespace nemra::fx

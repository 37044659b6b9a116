#pragma once

#include "engine/filter/BiquadDesign.h"
#include "engine/dsp/DelayLine.h"
#include "fx/FxUnit.h"

#include <array>
#include <cstdint>

namespace nemra::fx
{

/** Seconds of a Delay time knob value with its offset multiplier. Unsynced: time x offset -
    0.0010113. Synced: the knob picks a step k = round ((t)^0.25 x 15.552) of t = (time - 0.001)
    / 1.999 clamped to 0..1, and the length 2^(k - 7) beats at the tempo (at least 20 BPM),
    times the offset. Never below 0.0001587 s. */
double delayTimeSeconds (float time, float offset, bool sync, double bpm) noexcept;

/** Stereo feedback delay: "Normal", "Ping-Pong" and "Tap->Delay" routings, free or synced
    times with glide, and a band-pass filter in the feedback loop. */
class DelayFx final : public FxUnit
{
public:
    explicit DelayFx (std::uint32_t id);

    void reset() override;
    void process (float* left, float* right, int numSamples, const FxContext& context) override;
    void onPrepare (int maxBlockSize) override;

    /** The glided delays in samples (left, right), for inspection. */
    float glidedLeft() const noexcept { return glideL; }
    float glidedRight() const noexcept { return glideR; }

private:
    enum Line
    {
        feedbackLeft, feedbackRight, inputLeft, inputRight
    };

    std::array<dsp::DelayLine, 4> lines;
    std::array<dsp::BiquadSection, 2> loopFilters; // left, right
    float glideL = 0.0f, glideCoeffL = 0.0f;
    float glideR = 0.0f, glideCoeffR = 0.0f;
    std::int32_t holdCounter = 0, activeRun = 0, silentRun = 0;
    bool gateOpen = false, started = false, waitingForInput = false;
};

} // namespace nemra::fx

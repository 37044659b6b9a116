/*
 * Delays each channel by a few milliseconds, swept by one shared triangle oscillator, and feeds
 * the delayed tap back into the line. process() copies the dry input first because it writes its
 * result over the input; mixDryWet() then joins the two. onPrepare() must have sized the lines
 * beforehand.
 */
#include "fx/FlangerFx.h"

#include "engine/dsp/DspHelpers.h"

#include <algorithm>
#include <cmath>

namespace nemra::fx
{

namespace
{

enum Param
{
    kWet = 0, kLevel = 1,
    kRate = 3, kBpm, kDepth, kFeedback, kPhase
};

} // namespace

FlangerFx::FlangerFx (std::uint32_t id_)
    : FxUnit (FxType::Flanger, id_)
{
}

void FlangerFx::onPrepare (int)
{
    // At Depth 100 the longest delay is 0.0001219 + 2 x 0.001752 = 0.0036259 s, about 174 samples
    // at 48 kHz, well inside the 492 allotted here.
    const int size = 12 + (int) std::floor (0.01 * sampleRate);
    lineL.prepare (size);
    lineR.prepare (size);
    lfo.phase = storedPhase (extra, 0);
}

void FlangerFx::reset()
{
    lineL.clear();
    lineR.clear();
    previousTapL = previousTapR = 0.0f;
    lfo.restart (storedPhase (extra, 0));
}

void FlangerFx::process (float* left, float* right, int numSamples, const FxContext& context)
{
    std::copy_n (left, numSamples, dryL.data());
    std::copy_n (right, numSamples, dryR.data());

    const double rate = sampleRate;
    const auto rateF = (float) rate;
    const float rateValue = modulatedValue (kRate);
    const bool sync = modulatedValue (kBpm) > 0.5f;
    const double step = lfoRateHz (rateValue, sync, context.bpm) / rate;
    const bool manual = ! sync && rateValue <= 0.0f;
    const float depth = modulatedValue (kDepth);
    const float feedback = 0.00989f * modulatedValue (kFeedback);
    const double rightOffset = modulatedValue (kPhase) / 360.0;

    const float minimum = 0.0001219f * rateF;
    const float sweep = 0.00001752f * depth * rateF;
    const std::int32_t limit = silenceLimit (rate);
    const auto pauseLength = (std::int32_t) std::floor (0.021 * rate);

    // m runs from 0.5 at phase 0, the shortest delay, to 0 at phase 0.5, the longest. The tap is
    // read before the write, and the output uses the tap of the sample before.
    const auto channel = [&] (float in, float m, dsp::DelayLine& line, float& previousTap) noexcept {
        const float tap = line.readCubic (minimum + sweep * (2.0f - 4.0f * m));
        line.write (dsp::flushTiny (in + tap * feedback));
        const float out = 0.75f * in + 0.5f * previousTap;
        previousTap = tap;
        return out;
    };

    for (int i = 0; i < numSamples; ++i)
    {
        const float l = left[i];
        const float r = right[i];
        lfo.advance (std::abs (l) + std::abs (r), step, limit, pauseLength);
        // Replaces whatever advance() did to the phase: Depth 25 holds it at 0.25.
        if (manual)
            lfo.phase = depth / 100.0;

        left[i] = channel (l, triangleDistance (lfo.phase), lineL, previousTapL);
        right[i] = channel (r, triangleDistance (lfo.phase + rightOffset), lineR, previousTapR);
    }

    mixDryWet (dryL.data(), dryR.data(), left, right, numSamples, modulatedValue (kWet), modulatedValue (kLevel), 1);
}

} // namespace nemra::fx

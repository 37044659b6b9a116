#include "fx/PitchShifterFx.h"

#include "engine/dsp/DspHelpers.h"
#include "fx/FxDsp.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace nemra::fx
{

namespace
{

constexpr int kWet = 0;
constexpr int kLevel = 1;
constexpr int kShift = 3;
constexpr int kFine = 4;
constexpr int kWindow = 5;
constexpr int kFeedback = 6;

// What the lines hold saturates from +15.6 dBFS towards +20 dBFS.
constexpr float kLoopKnee = 6.0f;
constexpr float kLoopSpan = 4.0f;

// Above 90 % feedback, the most a pass round the loop may return, at any frequency, falls from
// 1 to 0.95 (-0.45 dB) of what the line holds at 100 %.
constexpr float kBoundFrom = 90.0f;
constexpr float kMostLoopGainPerPercent = 0.005f;

inline float fractionalPart (float x) noexcept
{
    return x - std::floor (x);
}

} // namespace

PitchShifterFx::PitchShifterFx (std::uint32_t id_)
    : FxUnit (FxType::PitchShifter, id_)
{
}

void PitchShifterFx::onPrepare (int)
{
    const int size = 12 + (int) std::floor (0.5 * sampleRate);
    lineL.prepare (size);
    lineR.prepare (size);
}

void PitchShifterFx::reset()
{
    lineL.clear();
    lineR.clear();
    phase = 0.0f;
}

void PitchShifterFx::process (float* left, float* right, int numSamples, const FxContext&)
{
    std::copy_n (left, numSamples, dryL.data());
    std::copy_n (right, numSamples, dryR.data());

    const float semitones = modulatedValue (kShift) + modulatedValue (kFine) / 100.0f;
    const float ratio = std::exp2 (semitones / 12.0f);
    const float window = (float) sampleRate * std::max (modulatedValue (kWindow) / 1000.0f, 0.01f);
    const float feedbackPercent = modulatedValue (kFeedback);
    const float feedbackGain = 0.008f * feedbackPercent;
    const float step = (1.0f - ratio) / window;
    const float maxDelay = (float) lineL.size() - 4.0f;
    constexpr float pi = std::numbers::pi_v<float>;

    // The two read points return feedbackGain (gain1 + gain2) of a signal they read alike (the
    // lowest frequencies always; every one at a standing phase): up to sqrt 2 x feedbackGain
    // mid-crossfade, above 1 from 88 %. Above 90 % the return is scaled down to mostLoopGain
    // wherever it would give more.
    const bool bounded = feedbackPercent > kBoundFrom;
    const float mostLoopGain = 1.0f - kMostLoopGainPerPercent * (feedbackPercent - kBoundFrom);

    for (int i = 0; i < numSamples; ++i)
    {
        phase = fractionalPart (phase + step);
        const float phase2 = fractionalPart (phase + 0.5f);
        const float delay1 = std::min (phase * window + 2.0f, maxDelay);
        const float delay2 = std::min (phase2 * window + 2.0f, maxDelay);
        const float gain1 = std::sin (pi * phase);
        const float gain2 = std::sin (pi * phase2);

        const float outL = lineL.readCubic (delay1) * gain1 + lineL.readCubic (delay2) * gain2;
        const float outR = lineR.readCubic (delay1) * gain1 + lineR.readCubic (delay2) * gain2;
        float feedback = feedbackGain;
        if (bounded)
        {
            const float coherent = feedbackGain * (gain1 + gain2);
            if (coherent > mostLoopGain)
                feedback *= mostLoopGain / coherent;
        }
        lineL.write (dsp::flushTiny (saturateLoop (left[i] + feedback * outL, kLoopKnee, kLoopSpan)));
        lineR.write (dsp::flushTiny (saturateLoop (right[i] + feedback * outR, kLoopKnee, kLoopSpan)));
        left[i] = outL;
        right[i] = outR;
    }

    mixDryWet (dryL.data(), dryR.data(), left, right, numSamples, modulatedValue (kWet), modulatedValue (kLevel), 0);
}

} // namespace nemra::fx

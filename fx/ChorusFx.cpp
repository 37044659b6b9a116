/*
 * Averages two feedback delay taps per channel, swept in opposite directions, and passes the
 * result through one low- or high-pass filter. The knobs are read once per block, while a single
 * LFO shared by both channels moves on every sample. The delay lines get their size in onPrepare,
 * which has to run before process uses them.
 */
#include "fx/ChorusFx.h"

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
    kRate = 3, kBpm, kDelay1, kDelay2, kDepth, kFeedback, kFilter, kFilterMode
};

} // namespace

float chorusFilterHz (float filter, double rate) noexcept
{
    struct Point
    {
        float octaves, factor;
    };
    constexpr Point points[] = { { 0.0f, 0.968f }, { 1.3219f, 0.928f }, { 2.3219f, 0.897f },
                                 { 3.3219f, 0.8754f }, { 4.3219f, 0.853f }, { 5.3219f, 0.84f } };

    const float e = std::log2 (std::max (filter, 1.0f) / 100.0f);
    float factor = points[std::size (points) - 1].factor;
    // The first segment would extrapolate to factors above 0.968 for values under 100 Hz, so the
    // factor is held at the first point instead.
    if (! (e > points[0].octaves))
    {
        factor = points[0].factor;
    }
    else
    {
        for (std::size_t i = 1; i < std::size (points); ++i)
        {
            if (e <= points[i].octaves)
            {
                const auto& a = points[i - 1];
                const auto& b = points[i];
                // For filter = 200, e is 1, so the factor is 0.968 - 0.04 * 1 / 1.3219, about
                // 0.938, and the result is about 187.5 Hz.
                factor = a.factor + (b.factor - a.factor) * (e - a.octaves) / (b.octaves - a.octaves);
                break;
            }
        }
    }

    return std::min (std::max (filter * factor, 20.0f), 0.45f * (float) rate);
}

ChorusFx::ChorusFx (std::uint32_t id_)
    : FxUnit (FxType::Chorus, id_)
{
}

void ChorusFx::onPrepare (int)
{
    for (auto& line : lines)
        line.prepare (12 + (int) std::floor (0.1 * sampleRate));
    lfo.phase = storedPhase (extra, 0);
}

void ChorusFx::reset()
{
    for (auto& line : lines)
        line.clear();
    for (auto& f : filters)
        f.clear();
    lfo.restart (storedPhase (extra, 0));
}

void ChorusFx::process (float* left, float* right, int numSamples, const FxContext& context)
{
    // The loop below overwrites left and right in place, so the dry signal is saved first; a block
    // must fit in dryL and dryR.
    std::copy_n (left, numSamples, dryL.data());
    std::copy_n (right, numSamples, dryR.data());

    const double rate = sampleRate;
    const auto rateF = (float) rate;
    const double step = lfoRateHz (modulatedValue (kRate), modulatedValue (kBpm) > 0.5f, context.bpm) / rate;
    const float offset = 0.00010204f * rateF;
    // The knob is in ms. The fixed part added to it is about 4.5 samples at 44.1 kHz plus one
    // more.
    const float base1 = modulatedValue (kDelay1) * rateF / 1000.0f + offset + 1.0f;
    const float base2 = modulatedValue (kDelay2) * rateF / 1000.0f + offset + 1.0f;
    const float sweep = 0.0012f * modulatedValue (kDepth) * rateF;
    const float feedback = modulatedValue (kFeedback) / 100.0f;

    const int type = modulatedValue (kFilterMode) > 0.5f ? dsp::biquadHighPass : dsp::biquadLowPass;
    const float cutoff = chorusFilterHz (modulatedValue (kFilter), rate);
    for (auto& f : filters)
        dsp::designBiquad (f.c, type, cutoff, 1.4142f, 0.0f, rateF);

    const std::int32_t limit = silenceLimit (rate);
    const auto pauseLength = (std::int32_t) std::floor (0.0207 * rate);

    const auto voicePair = [&] (float in, float m, dsp::DelayLine& voice1, dsp::DelayLine& voice2, dsp::BiquadSection& filter) noexcept {
        // The two sweep terms sum to 2 * sweep for every m, so one voice lengthens by exactly as
        // much as the other shortens.
        const float tap1 = voice1.readCubic (base1 + sweep * (2.0f - 4.0f * m));
        const float tap2 = voice2.readCubic (base2 + 4.0f * sweep * m);
        // Both taps are read before either line is written, and each voice feeds back only into
        // its own line.
        voice1.write (dsp::flushTiny (in + tap1 * feedback));
        voice2.write (dsp::flushTiny (in + tap2 * feedback));
        return filter.tick ((tap1 + tap2) * 0.5f);
    };

    for (int i = 0; i < numSamples; ++i)
    {
        const float l = left[i];
        const float r = right[i];
        lfo.advance (std::abs (l) + std::abs (r), step, limit, pauseLength);

        left[i] = voicePair (l, triangleDistance (lfo.phase), lines[0], lines[1], filters[0]);
        // The right channel reads the same LFO a quarter cycle ahead, which makes the two sides
        // move differently.
        right[i] = voicePair (r, triangleDistance (lfo.phase + 0.25), lines[2], lines[3], filters[1]);
    }

    mixDryWet (dryL.data(), dryR.data(), left, right, numSamples, modulatedValue (kWet), modulatedValue (kLevel), 0);
}

} // namespace nemra::fx

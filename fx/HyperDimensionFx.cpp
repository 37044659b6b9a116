/*
 * Thickens a stereo block in place in two stages: wobbling, high-passed voices read from one delay
 * line per channel, then four modulated taps of the mono sum that widen the result. The dry copy
 * is mixed back in after the first stage, and the second stage works on that mix. Voice and
 * dimension phases carry on from block to block and stand still while the silence counters report
 * no sound. onPrepare must size the lines before the first block.
 */
#include "fx/HyperDimensionFx.h"

#include "engine/dsp/DspHelpers.h"
#include "fx/FxDsp.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace nemra::fx
{

namespace
{

enum Param
{
    kWet = 0, kLevel = 1,
    kRate = 3, kDetune, kUnison, kRetrig, kDimSize, kDimWet, kDimLevel
};

// Each channel has its own set of speed factors, so the left and right voices drift apart even
// when both sides carry the same input.
constexpr float kRateMultipliers[2 * HyperDimensionFx::kVoices] = {
    0.9805f, 1.0622f, 0.89f, 1.29684f, 0.70711f, 1.54221f, 0.5946f, 1.0f, // left
    1.02f, 0.9372f, 1.1075f, 0.7738f, 1.41421f, 0.64842f, 1.68179f, 1.0f  // right
};

constexpr float kFilterDamping = 1.3850416f;
constexpr float kSaturation = 1.26f;

} // namespace

HyperDimensionFx::HyperDimensionFx (std::uint32_t id_)
    : FxUnit (FxType::HyperDimension, id_)
{
    seedVoicePhases();
}

// Phases stored in extra win when there is one for each voice slot; otherwise they follow from
// seed alone, so a reset or retrigger restarts the same pattern.
void HyperDimensionFx::seedVoicePhases() noexcept
{
    if (extra.size() == phases.size())
    {
        for (std::size_t i = 0; i < phases.size(); ++i)
            phases[i] = (float) storedPhase (extra, i);
        return;
    }

    std::uint32_t x = (std::uint32_t) seed * 77u + 5u;
    // The wrapping product plus 5 can come out as exactly 0, in which case the generator gets a
    // nonzero start instead.
    if (x == 0)
        x = 2654435769u;
    for (auto& p : phases)
        p = dsp::unipolarRandom (x);
}

void HyperDimensionFx::onPrepare (int)
{
    const int voiceSize = 12 + (int) std::floor (0.06 * sampleRate);
    voiceLineL.prepare (voiceSize);
    voiceLineR.prepare (voiceSize);
    // At size 100 the longest tap is 0.115 s x 1.18^3, about 0.189 s, which fits in the 0.2 s held
    // here.
    dimensionLine.prepare (12 + (int) std::floor (0.2 * sampleRate));
    seedVoicePhases();
}

void HyperDimensionFx::reset()
{
    voiceLineL.clear();
    voiceLineR.clear();
    dimensionLine.clear();
    filters.fill ({});
    silenceL.count = silenceR.count = dimensionSilence.count = kSilenceCountMax;
    dimensionPhase = 0.0f;
    seedVoicePhases();
}

void HyperDimensionFx::process (float* left, float* right, int numSamples, const FxContext& context)
{
    std::copy_n (left, numSamples, dryL.data());
    std::copy_n (right, numSamples, dryR.data());

    // The input counts as one of the unison voices: 4 gives three delayed voices per channel,
    // while 0 and 1 both give none.
    const int voices = std::max (std::clamp ((int) modulatedValue (kUnison), 0, kVoices) - 1, 0);
    if (modulatedValue (kRetrig) > 0.5f && context.noteStarted)
        seedVoicePhases();

    const float level = modulatedValue (kLevel);
    if (voices == 0)
    {
        // A single voice is the plain input: only the level law applies.
        const float gain = 4.0f * level * level;
        for (int i = 0; i < numSamples; ++i)
        {
            left[i] *= gain;
            right[i] *= gain;
        }
    }
    else
    {
        processHyper (left, right, numSamples, voices, modulatedValue (kRate), modulatedValue (kDetune));
        mixDryWet (dryL.data(), dryR.data(), left, right, numSamples, modulatedValue (kWet), level, 3);
    }

    const float dimensionMix = modulatedValue (kDimWet);
    if (dimensionMix / 100.0f > 0.0f)
        processDimension (left, right, numSamples, dimensionMix, modulatedValue (kDimSize), modulatedValue (kDimLevel));
}

void HyperDimensionFx::processHyper (float* left, float* right, int numSamples, int voices, float rateValue, float detune) noexcept
{
    const double rate = sampleRate;
    const auto rateF = (float) rate;
    // Phase advance per sample: rate 100 is one cycle a second before the voice's multiplier, rate
    // 50 a quarter of that.
    const float step = rateValue * rateValue * 0.0001f / rateF;
    const float wobble = (0.0002f + 0.0002f * detune) * rateF;
    const float maxDelay = (float) voiceLineL.size() - 3.0f;

    const float g = std::tan (std::numbers::pi_v<float> * std::min (0.49f * rateF, 241.0f) / rateF);
    const float a1 = 1.0f / (1.0f + g * (g + kFilterDamping));
    const float a2 = g * a1;
    const float a3 = g * a2;
    const std::int32_t limit = silenceLimit (rate);

    const auto channel = [&] (float in, int first, SilenceCounter& silence, const dsp::DelayLine& line) noexcept {
        silence.update (std::abs (in));
        const bool sounding = silence.isSounding (limit);
        float sum = 0.0f;
        for (int v = first; v < first + voices; ++v)
        {
            float& phase = phases[(std::size_t) v];
            if (sounding)
            {
                phase += step * kRateMultipliers[v];
                phase -= std::floor (phase);
            }
            // Folding the phase into a triangle lets the delay sweep without a jump when the phase
            // wraps. With detune 25 at 44100 Hz it runs between 2 and about 231 samples.
            const float delay = std::min (2.0f + wobble * std::abs (1.0f - 2.0f * phase), maxDelay);
            const float x = line.readLinear (delay);

            auto& f = filters[(std::size_t) v];
            const float t = x - f.s2;
            const float band = a1 * f.s1 + a2 * t;
            const float low = f.s2 + a2 * f.s1 + a3 * t;
            f.s1 = dsp::flushTiny (kSaturation * std::tanh ((2.0f * band - f.s1) / kSaturation));
            f.s2 = dsp::flushTiny (2.0f * low - f.s2);
            // Input minus damped band minus low is the filter's high-pass output, so each voice
            // adds little below about 241 Hz.
            sum += x - kFilterDamping * band - low;
        }
        return 0.4452f * in + 1.0011f * sum;
    };

    for (int i = 0; i < numSamples; ++i)
    {
        const float l = left[i];
        const float r = right[i];
        voiceLineL.write (l);
        voiceLineR.write (r);
        left[i] = channel (l, 0, silenceL, voiceLineL);
        right[i] = channel (r, kVoices, silenceR, voiceLineR);
    }
}

void HyperDimensionFx::processDimension (float* left, float* right, int numSamples, float mix, float size, float level) noexcept
{
    const double rate = sampleRate;
    const auto rateF = (float) rate;
    const float gain = 0.02f * level * level * mix;
    const float spacing = rateF * (0.015f + 0.001f * size);
    const float maxDelay = (float) dimensionLine.size() - 3.0f;
    std::array<float, 4> taps {};
    float factor = 1.0f;
    for (auto& t : taps)
    {
        // Size 10 at 44100 Hz puts the taps near 1104, 1302, 1536 and 1812 samples.
        t = std::clamp (1.0f + spacing * factor, 1.0f, maxDelay);
        factor *= 1.18f;
    }
    const float step = 0.453f / rateF;
    const std::int32_t limit = silenceLimit (rate);

    for (int i = 0; i < numSamples; ++i)
    {
        const float m = (left[i] + right[i]) * 0.5f;
        dimensionLine.write (m);
        dimensionSilence.update (std::abs (m));
        if (dimensionSilence.isSounding (limit))
        {
            dimensionPhase += step;
            dimensionPhase -= std::floor (dimensionPhase);
        }

        // cos (theta - pi/2 (i + 1)) for i = 0..3 is sin, -cos, -sin, cos of theta.
        const float theta = 2.0f * std::numbers::pi_v<float> * dimensionPhase;
        const float s = std::sin (theta);
        const float c = std::cos (theta);
        // The squares of the four gains add up to 2 at any phase, so the weight moves between taps
        // 0 and 2 and taps 1 and 3 without the gains fading out together.
        const float sum = dimensionLine.readLinear (taps[0]) * s - dimensionLine.readLinear (taps[1]) * c
                        - dimensionLine.readLinear (taps[2]) * s + dimensionLine.readLinear (taps[3]) * c;

        // Opposite signs cancel in left + right, so the mono sum of the block is unchanged by this
        // stage.
        left[i] += gain * sum;
        right[i] -= gain * sum;
    }
}

} // namespace nemra::fx

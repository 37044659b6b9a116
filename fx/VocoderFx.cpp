/*
 * Splits the mono sum of the input into bands, follows the level of each and scales the matching
 * band of a generated carrier by it. process() redesigns the filters when band count, shift ratio
 * or sample rate has changed, runs sample by sample on filter and envelope state that reset()
 * clears, and finally mixes in the saved dry signal.
 */
#include "fx/VocoderFx.h"

#include "fx/FxDsp.h"

#include <algorithm>
#include <cmath>

namespace nemra::fx
{

namespace
{

enum Param
{
    kWet = 0, kLevel = 1,
    kBands = 3, kShift, kRelease, kCarrier
};

constexpr float kBandQ = 6.0f;

} // namespace

float vocoderBandHz (int k, int n) noexcept
{
    // With n of 1 this would divide by zero; process() passes at least 4.
    return 80.0f * std::pow (150.0f, (float) k / (float) (n - 1));
}

VocoderFx::VocoderFx (std::uint32_t id_)
    : FxUnit (FxType::Vocoder, id_)
{
}

void VocoderFx::reset()
{
    for (auto& band : bands)
    {
        band.analysis.clear();
        band.carrier.clear();
        band.envelope = 0.0f;
    }
}

void VocoderFx::process (float* left, float* right, int numSamples, const FxContext&)
{
    // Saved first, because the loop below overwrites left and right.
    std::copy_n (left, numSamples, dryL.data());
    std::copy_n (right, numSamples, dryR.data());

    const double rate = sampleRate;
    const auto rateF = (float) rate;
    const int n = std::clamp ((int) modulatedValue (kBands), 4, kMaxBands);
    const float ratio = std::exp2 (modulatedValue (kShift) / 12.0f);
    // Decay factor per sample: a release of 100 at 48 kHz gives exp (-1 / 4800), so a silent band
    // falls to 1/e in 100 ms.
    const auto release = (float) std::exp (-1000.0 / (rate * modulatedValue (kRelease)));
    const float carrierStep = 440.0f * std::exp2 ((modulatedValue (kCarrier) - 69.0f) / 12.0f) / rateF;

    if (n != designedBands || ratio != designedRatio || rate != designedRate)
    {
        for (int k = 0; k < n; ++k)
        {
            auto& band = bands[(std::size_t) k];
            const float hz = vocoderBandHz (k, n);
            dsp::designBiquad (band.analysis.c, dsp::biquadBandPass, hz, kBandQ, 0.0f, rateF);
            // The shifted carrier band is held below half the sample rate.
            dsp::designBiquad (band.carrier.c, dsp::biquadBandPass, std::clamp (hz * ratio, 20.0f, 0.45f * rateF), kBandQ, 0.0f, rateF);
        }
        designedBands = n;
        designedRatio = ratio;
        designedRate = rate;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        const float noise = 0.05f * bipolarNoise (xorshift32 (random));
        carrierPhase += carrierStep;
        carrierPhase -= std::floor (carrierPhase);
        const float carrier = 0.7f - 1.4f * carrierPhase + noise;
        const float m = (left[i] + right[i]) * 0.5f;

        float sum = 0.0f;
        for (int k = 0; k < n; ++k)
        {
            auto& band = bands[(std::size_t) k];
            const float a = std::abs (band.analysis.tick (m));
            // A louder sample sets the envelope at once; otherwise it decays towards the current
            // level.
            band.envelope = a > band.envelope ? a : dsp::flushTiny (a + release * (band.envelope - a));
            sum += band.carrier.tick (carrier) * band.envelope;
        }

        left[i] = 6.0f * sum;
        right[i] = 6.0f * sum;
    }

    mixDryWet (dryL.data(), dryR.data(), left, right, numSamples, modulatedValue (kWet), modulatedValue (kLevel), 0);
}

} // namespace nemra::fx

/*
 * Runs a stereo block through a fixed chain of polarity, high-pass, low-pass, mono bass, width and
 * balance, then blends it with a dry copy taken before all of them. Settings are read and filters
 * designed once per block, while the filter sections carry their state from block to block until a
 * reset.
 */
#include "fx/UtilityFx.h"

#include "fx/FxDsp.h"

#include <algorithm>
#include <cstring>

namespace nemra::fx
{

namespace
{

constexpr int kWet = 0;
constexpr int kLevel = 1;
constexpr int kPolL = 3;
constexpr int kPolR = 4;
constexpr int kLpf = 5;
constexpr int kHpf = 6;
constexpr int kMonoBass = 7;
constexpr int kBassFreq = 8;
constexpr int kWidth = 9;
constexpr int kBalance = 10;

} // namespace

void UtilityFx::reset()
{
    for (auto& s : sections)
        s.clear();
}

void UtilityFx::process (float* left, float* right, int n, const FxContext&)
{
    // A negative count would turn into a huge size in the copies below.
    if (n <= 0)
        return;

    std::memcpy (dryL.data(), left, sizeof (float) * (size_t) n);
    std::memcpy (dryR.data(), right, sizeof (float) * (size_t) n);

    const float signL = modulatedValue (kPolL) > 0.5f ? -1.0f : 1.0f;
    const float signR = modulatedValue (kPolR) > 0.5f ? -1.0f : 1.0f;
    const float lpf = modulatedValue (kLpf);
    const float hpf = modulatedValue (kHpf);
    const bool monoBass = modulatedValue (kMonoBass) > 0.5f;
    const float width = modulatedValue (kWidth);
    const float balance = modulatedValue (kBalance);
    // The low-pass is skipped from 19900 Hz up and the high-pass up to 1.5 Hz, so neither colours
    // the signal there.
    const bool lowPass = lpf < 19900.0f;
    const bool highPass = hpf > 1.5f;
    const auto fs = (float) sampleRate;

    if (lowPass)
        for (const auto s : { lowPassL, lowPassR })
            dsp::designBiquad (sections[s].c, dsp::biquadLowPass, lpf, 0.707f, 0.0f, fs);

    if (highPass)
        for (const auto s : { highPassAL, highPassAR, highPassBL, highPassBR })
            dsp::designBiquad (sections[s].c, dsp::biquadHighPass, std::min (hpf, 400.0f), 0.7071f, 0.0f, fs);

    if (monoBass)
    {
        const float f = modulatedValue (kBassFreq);
        designLinkwitzRiley (sections[bassLowAL], sections[bassLowBL], dsp::biquadLowPass, f, fs);
        designLinkwitzRiley (sections[bassHighAL], sections[bassHighBL], dsp::biquadHighPass, f, fs);
        designLinkwitzRiley (sections[bassLowAR], sections[bassLowBR], dsp::biquadLowPass, f, fs);
        designLinkwitzRiley (sections[bassHighAR], sections[bassHighBR], dsp::biquadHighPass, f, fs);
    }

    // Width 100 gives 0.5 and leaves the stereo image as it is, 0 gives mono and 200 doubles the
    // side.
    const float sideGain = 0.005f * width;
    // Balance only ever turns one side down: at 50 the left gain is 0.5, and the right would be
    // 1.5 but is held at 1.
    const float gainL = std::min (1.0f - 0.01f * balance, 1.0f);
    const float gainR = std::min (1.0f + 0.01f * balance, 1.0f);
    auto& s = sections;

    for (int i = 0; i < n; ++i)
    {
        float l = left[i] * signL;
        float r = right[i] * signR;

        if (highPass)
        {
            l = s[highPassBL].tick (s[highPassAL].tick (l));
            r = s[highPassBR].tick (s[highPassAR].tick (r));
        }
        if (lowPass)
        {
            l = s[lowPassL].tick (l);
            r = s[lowPassR].tick (r);
        }
        if (monoBass)
        {
            const float lowL = s[bassLowBL].tick (s[bassLowAL].tick (l));
            const float lowR = s[bassLowBR].tick (s[bassLowAR].tick (r));
            // Only the lows are averaged: 0.6 and 0.2 become 0.4 in both channels. Being equal
            // there, the bass cancels in the side signal below, so width does not touch it.
            const float bass = (lowL + lowR) * 0.5f;
            l = bass + s[bassHighBL].tick (s[bassHighAL].tick (l));
            r = bass + s[bassHighBR].tick (s[bassHighAR].tick (r));
        }

        const float mid = (l + r) * 0.5f;
        const float side = (l - r) * sideGain;
        left[i] = (mid + side) * gainL;
        right[i] = (mid - side) * gainR;
    }

    mixDryWet (dryL.data(), dryR.data(), left, right, n, modulatedValue (kWet), modulatedValue (kLevel), 4);
}

} // namespace nemra::fx

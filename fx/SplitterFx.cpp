/*
 * Splits a stereo block into band buffers and later sums them back, by mid and side or by
 * frequency. splitBands keeps a dry copy and fills the buffers, and mergeBands adds them up,
 * whatever was done to them in between, and blends the sum with that dry copy. The two calls
 * therefore belong together, in that order and with the same sample count, which must fit the size
 * given to onPrepare.
 */
#include "fx/SplitterFx.h"

#include "engine/dsp/DspHelpers.h"

#include <algorithm>
#include <cstring>

namespace nemra::fx
{

namespace
{

constexpr int kFreq = 3;
constexpr int kFreq2 = 4;
constexpr int kWet = 0;
constexpr int kLevel = 1;
constexpr float kButterworthQ = 0.70710677f;

} // namespace

SplitterFx::SplitterFx (FxType kind_, std::uint32_t id_)
    : SplitterUnit (kind_, id_)
{
}

void SplitterFx::reset()
{
    for (auto& channel : sections)
        for (auto& s : channel)
            s.clear();
}

void SplitterFx::onPrepare (int newMaxBlockSize)
{
    // The clamp matters because a negative size cast to size_t would ask for a huge buffer.
    for (auto& b : bandBuffers)
        b.assign ((size_t) std::max (newMaxBlockSize, 0), 0.0f);
}

void SplitterFx::design() noexcept
{
    const float f1 = modulatedValue (kFreq);
    // The upper crossover stays at least 1.2 times the lower one, so the mid band keeps some
    // width: with 1000 and 800 Hz set, f2 becomes 1200 Hz.
    const float f2 = std::max (modulatedValue (kFreq2), 1.2f * f1);
    const auto fs = static_cast<float> (sampleRate);

    for (auto& s : sections)
    {
        dsp::designBiquad (s[low1a].c, dsp::biquadLowPass, f1, kButterworthQ, 0.0f, fs);
        dsp::designBiquad (s[low1b].c, dsp::biquadLowPass, f1, kButterworthQ, 0.0f, fs);
        dsp::designBiquad (s[high1a].c, dsp::biquadHighPass, f1, kButterworthQ, 0.0f, fs);
        dsp::designBiquad (s[high1b].c, dsp::biquadHighPass, f1, kButterworthQ, 0.0f, fs);
        dsp::designBiquad (s[low2a].c, dsp::biquadLowPass, f2, kButterworthQ, 0.0f, fs);
        dsp::designBiquad (s[low2b].c, dsp::biquadLowPass, f2, kButterworthQ, 0.0f, fs);
        dsp::designBiquad (s[high2a].c, dsp::biquadHighPass, f2, kButterworthQ, 0.0f, fs);
        dsp::designBiquad (s[high2b].c, dsp::biquadHighPass, f2, kButterworthQ, 0.0f, fs);
    }
}

void SplitterFx::splitBands (float* left, float* right, int n)
{
    std::memcpy (dryL.data(), left, sizeof (float) * (size_t) n);
    std::memcpy (dryR.data(), right, sizeof (float) * (size_t) n);

    if (kind == FxType::SplitterMS)
    {
        float* midL = bandLeft (0);
        float* midR = bandRight (0);
        float* sideL = bandLeft (1);
        float* sideR = bandRight (1);

        for (int i = 0; i < n; ++i)
        {
            const float mid = (left[i] + right[i]) * 0.5f;
            const float side = (left[i] - right[i]) * 0.5f;
            midL[i] = mid;
            midR[i] = mid;
            sideL[i] = side;
            // Negated so that the bands add up to the input: left 1.0 and right 0.5 give mid 0.75
            // and side 0.25, then 0.75 + 0.25 and 0.75 - 0.25.
            sideR[i] = -side;
        }
        return;
    }

    design();
    const bool threeBands = kind == FxType::SplitterLMH;

    for (int ch = 0; ch < 2; ++ch)
    {
        auto& s = sections[(size_t) ch];
        const float* in = ch == 0 ? left : right;
        float* low = ch == 0 ? bandLeft (0) : bandRight (0);
        float* mid = ch == 0 ? bandLeft (1) : bandRight (1);
        float* high = ch == 0 ? bandLeft (2) : bandRight (2);

        for (int i = 0; i < n; ++i)
        {
            const float x = in[i];
            // Each section is 3 dB down at f1 and the pair 6 dB, so low and high have half the
            // amplitude there and add to one.
            low[i] = s[low1b].tick (s[low1a].tick (x));
            const float h = s[high1b].tick (s[high1a].tick (x));

            if (threeBands)
            {
                mid[i] = s[low2b].tick (s[low2a].tick (h));
                high[i] = s[high2b].tick (s[high2a].tick (h));
            }
            else
            {
                // With two bands the high-passed signal itself is band 1, and band 2 stays
                // unwritten.
                mid[i] = h;
            }
        }
    }
}

void SplitterFx::mergeBands (float* left, float* right, int n)
{
    if (kind == FxType::SplitterMS)
    {
        const float* b0L = bandLeft (0);
        const float* b0R = bandRight (0);
        const float* b1L = bandLeft (1);
        const float* b1R = bandRight (1);

        for (int i = 0; i < n; ++i)
        {
            // The average keeps what both mid buffers share and the difference keeps what is
            // opposite in the side buffers, so stereo spread added to the mid band is dropped
            // here.
            const float m = (b0L[i] + b0R[i]) * 0.5f;
            const float s = (b1L[i] - b1R[i]) * 0.5f;
            left[i] = m + s;
            right[i] = m - s;
        }
    }
    else
    {
        const int bands = splitterBandCount (kind);

        for (int i = 0; i < n; ++i)
        {
            float l = 0.0f, r = 0.0f;
            for (int b = 0; b < bands; ++b)
            {
                l += bandLeft (b)[i];
                r += bandRight (b)[i];
            }
            left[i] = l;
            right[i] = r;
        }
    }

    mixDryWet (dryL.data(), dryR.data(), left, right, n, modulatedValue (kWet), modulatedValue (kLevel), 4);
}

} // namespace nemra::fx

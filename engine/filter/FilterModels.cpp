#include "engine/filter/FilterMath.h"
#include "engine/filter/MultimodeFilter.h"

#include <algorithm>
#include <cmath>

namespace nemra::dsp
{

namespace
{
using M = FilterModel;

// Formant-I: [voice][vowel][formant], frequencies and bandwidths in Hz.
constexpr float kFormant1Freq[5][5][5] = {
    { { 600, 1040, 2250, 2450, 2750 }, { 400, 1620, 2400, 2800, 3100 }, { 250, 1750, 2600, 3050, 3340 }, { 400, 750, 2400, 2600, 2900 }, { 350, 600, 2400, 2675, 2950 } },
    { { 650, 1080, 2650, 2900, 3250 }, { 400, 1700, 2600, 3200, 3580 }, { 290, 1870, 2800, 3250, 3540 }, { 400, 800, 2600, 2800, 3000 }, { 350, 600, 2700, 2900, 3300 } },
    { { 660, 1120, 2750, 3000, 3350 }, { 440, 1800, 2700, 3000, 3300 }, { 270, 1850, 2900, 3350, 3590 }, { 430, 820, 2700, 3000, 3300 }, { 370, 630, 2750, 3000, 3400 } },
    { { 800, 1150, 2800, 3500, 4950 }, { 400, 1600, 2700, 3300, 4950 }, { 350, 1700, 2700, 3700, 4950 }, { 450, 800, 2830, 3500, 4950 }, { 325, 700, 2530, 3500, 4950 } },
    { { 800, 1150, 2900, 3900, 4950 }, { 350, 2000, 2800, 3600, 4950 }, { 270, 2140, 2950, 3900, 4950 }, { 450, 800, 2830, 3800, 4950 }, { 325, 700, 2700, 3800, 4950 } },
};

constexpr float kFormant1Width[5][5][5] = {
    { { 60, 70, 110, 120, 130 }, { 40, 80, 100, 120, 120 }, { 60, 90, 100, 120, 120 }, { 40, 80, 100, 120, 120 }, { 40, 80, 100, 120, 120 } },
    { { 80, 90, 120, 130, 140 }, { 70, 80, 100, 120, 120 }, { 40, 90, 100, 120, 120 }, { 40, 80, 100, 120, 120 }, { 40, 60, 100, 120, 120 } },
    { { 80, 90, 120, 130, 140 }, { 70, 80, 100, 120, 120 }, { 40, 90, 100, 120, 120 }, { 40, 80, 100, 120, 120 }, { 40, 60, 100, 120, 120 } },
    { { 80, 90, 120, 130, 140 }, { 60, 80, 120, 150, 200 }, { 50, 100, 120, 150, 200 }, { 70, 80, 100, 130, 135 }, { 50, 60, 170, 180, 200 } },
    { { 80, 90, 120, 130, 140 }, { 60, 100, 120, 150, 200 }, { 60, 90, 100, 120, 120 }, { 70, 80, 100, 130, 135 }, { 50, 60, 170, 180, 200 } },
};

// Formant-II: [row][vowel position][formant].
constexpr float kFormant2Freq[4][6][3] = {
    { { 270, 2300, 3000 }, { 400, 2000, 2550 }, { 530, 1850, 2500 }, { 660, 1700, 2400 }, { 730, 1100, 2450 }, { 570, 850, 2400 } },
    { { 300, 2800, 3300 }, { 430, 2500, 3100 }, { 600, 2350, 3000 }, { 860, 2050, 2850 }, { 850, 1200, 2800 }, { 590, 900, 2700 } },
    { { 370, 3200, 3700 }, { 530, 2750, 3600 }, { 700, 2600, 3550 }, { 1000, 2300, 3300 }, { 1030, 1350, 3200 }, { 680, 1050, 3200 } },
    { { 555, 4800, 5550 }, { 795, 4125, 5400 }, { 1050, 3900, 5325 }, { 1500, 3450, 4950 }, { 1545, 2025, 4800 }, { 1020, 1575, 4800 } },
};
constexpr float kFormant2Width[3] = { 60, 100, 120 };

// Formant-III: [position][formant].
constexpr float kFormant3Freq[6][4] = {
    { 541.8f, 1468.6f, 5462.0f, 6396.2f },
    { 746.3f, 1483.2f, 5354.4f, 6096.6f },
    { 934.1f, 1539.5f, 5603.9f, 6210.3f },
    { 1118.9f, 1684.6f, 5689.5f, 6153.0f },
    { 1241.9f, 1850.4f, 5386.1f, 5949.7f },
    { 1468.5f, 2074.9f, 4870.3f, 5454.8f },
};
constexpr float kFormant3Width[4] = { 60, 100, 120, 120 };

constexpr float kCombLengths[8] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
constexpr float kAllpassLengths[4] = { 556, 441, 341, 225 };
constexpr float kDiffusorLengths[4] = { 113, 167, 229, 283 };

bool usesDelayMemory (FilterModel m) noexcept
{
    switch (m)
    {
        case M::Comb:
        case M::Flanger:
        case M::FlangePhaser:
        case M::CombBank:
        case M::DistComb:
        case M::Diffusor:
        case M::Comb2:
            return true;
        default:
            return false;
    }
}

/** Models whose step uses g, the tan of the gliding cutoff; the others skip that tan. */
bool usesCutoffTan (FilterModel m) noexcept
{
    switch (m)
    {
        case M::LadderTap:
        case M::OnePole:
        case M::SvfCascade:
        case M::DualSvf:
        case M::SvfMorph:
        case M::FlangePhaser:
        case M::FrenchLowpass:
        case M::GermanLowpass:
        case M::DistComb:
        case M::Scream:
        case M::MgLadder:
        case M::PzSvf:
        case M::K35:
            return true;
        default:
            return false;
    }
}

/** The optional one-pole filters of the comb and phaser loops (option C). */
inline float loopFilter (FilterChannelState& st, const FilterCoeffs& k, int optionC, float d) noexcept
{
    switch (optionC)
    {
        case 1: return onePoleLow (st.onePoleP, k.c[9], d);
        case 2: return onePoleHigh (st.onePoleP, k.c[9], d);
        case 3: return onePoleLow (st.onePoleQ, k.c[9], onePoleHigh (st.onePoleP, k.c[8], d));
        default: return d;
    }
}

float combStep (FilterChannelState& st, const FilterCoeffs& k, const FilterBlockValues& b,
                float x, const FilterTypeInfo& row) noexcept
{
    const float period = st.cutoffValues.t1;
    const float fb = b.rc;
    const float s = row.optionB == 1 ? -1.0f : 1.0f;

    float pre = x;
    if (row.model == M::Comb2)
    {
        pre = st.delayB.readCubic (k.c[10]);
        st.delayB.write (x);
    }

    const float d = loopFilter (st, k, row.optionC, st.delayA.readCubic (period));
    st.delayA.write (flushTiny (pre + s * fb * d));

    const float dryGain = row.model == M::Comb2 ? 0.497f : 0.466f;
    const float m = row.model == M::Flanger ? s : s * fb;
    return x * dryGain / (fb + 1.0f) + m * d * 0.497f;
}

float phaserStep (FilterChannelState& st, const FilterCoeffs& k, const FilterBlockValues& b,
                  float x, const FilterTypeInfo& row) noexcept
{
    const float a = st.cutoffValues.t1;
    const float fb = b.rc;
    const float s = row.optionB == 1 ? -1.0f : 1.0f;

    float u = x + s * fb * st.feedback;
    for (int j = 0; j < row.optionA && j < 12; ++j)
    {
        const float z = a * u + st.allpass[(std::size_t) j];
        st.allpass[(std::size_t) j] = flushTiny (u - a * z);
        u = z;
    }
    u = loopFilter (st, k, row.optionC, u);
    st.feedback = flushTiny (u);
    return x * 0.5f / (fb + 1.0f) + s * 0.5f * u;
}

float flangePhaserStep (FilterChannelState& st, const FilterBlockValues& b, float x, const FilterTypeInfo& row) noexcept
{
    const CutoffValues& cv = st.cutoffValues;
    float d = st.delayA.readLinear (cv.lengths[0]);
    d = onePoleHigh (st.onePoleP, cv.t1, d);
    d = onePoleLow (st.onePoleQ, cv.t2, d);

    const float s = row.optionB == 1 ? -1.0f : 1.0f;
    const float t = fastTanh (0.7f * x);
    float h = d * s * b.rc * 0.98f + t * 1.4285715f;
    st.delayA.write (flushTiny (h));

    const float a = cv.t3;
    for (int j = 0; j < row.optionA && j < 12; ++j)
    {
        const float z = a * h + st.allpass[(std::size_t) j];
        st.allpass[(std::size_t) j] = flushTiny (h - a * z);
        h = z;
    }
    return 0.5f * h + 0.71428573f * t;
}

float shelfEqStep (FilterChannelState& st, float x) noexcept
{
    const BiquadCoeffs& c = st.biquad;
    const float y = c.b0 * x + st.biquadZ1;
    st.biquadZ1 = flushTiny (c.b1 * x - c.a1 * y + st.biquadZ2);
    st.biquadZ2 = flushTiny (c.b2 * x - c.a2 * y);
    return y;
}

float ringModStep (FilterChannelState& st, const FilterBlockValues& b, float x, float fc,
                   const FilterSettings& settings, const FilterTypeInfo& row) noexcept
{
    constexpr float twoPi = 2.0f * kPi;
    const double step = (double) fc / (double) b.sampleRate;
    st.ringPhase1 += step;
    st.ringPhase1 -= std::floor (st.ringPhase1);
    const float s1 = std::sin (twoPi * (float) st.ringPhase1);

    if (row.optionA == 1)
        return 1.03f * x * s1;

    st.ringPhase2 += b.ringRatio * step;
    st.ringPhase2 -= std::floor (st.ringPhase2);
    const float s2 = std::sin (twoPi * (float) st.ringPhase2);
    return x + (0.5f * settings.resonance + 0.5f) * (x * s1 * s2 - x);
}

float combBankStep (FilterChannelState& st, const FilterCoeffs& k, float x, const FilterTypeInfo& row) noexcept
{
    const auto& c = k.c;
    const auto& lengths = st.cutoffValues.lengths;
    float u = x;

    if (row.optionA != 1)
    {
        float sum = 0.0f;
        for (std::size_t l = 0; l < 8; ++l)
        {
            const float o = st.fractional[l].readCubic (lengths[l]);
            st.combDamp[l] = flushTiny (o + c[4] * (st.combDamp[l] - o));
            st.combLow[l] = flushTiny (st.combLow[l] + c[5] * (st.combDamp[l] - st.combLow[l]));
            st.fractional[l].write (flushTiny (x + c[1] * (st.combDamp[l] - c[6] * st.combLow[l])));
            sum += o;
        }
        u = 0.25f * sum;
        if (row.optionA == 0)
            return u;
    }

    for (std::size_t j = 0; j < 4; ++j)
    {
        FractionalDelay& line = st.fractional[8 + j];
        float t = line.readCubic (lengths[8 + j]);
        if (row.optionA == 1)
        {
            t = onePoleHigh (st.allpassHighPass[j], c[8], t);
            t = flushTiny (t + c[4] * (st.allpassSmooth[j] - t));
            st.allpassSmooth[j] = t;
        }
        const float w = flushTiny (u + c[7] * t);
        line.write (w);
        u = t - c[7] * w;
    }
    return row.optionA == 1 ? u * 0.976f : u;
}

float formantStep (FilterChannelState& st, float x) noexcept
{
    const CutoffValues& cv = st.cutoffValues;
    std::array<float, FormantBank::kLanes> band;
    st.formant.tick (x, cv.formantTan, cv.formantDamping, band);
    float sum = 0.0f;
    for (int i = 0; i < cv.count; ++i)
        sum += cv.formantDamping[(std::size_t) i] * band[(std::size_t) i];
    return 1.02f * sum;
}

/** Frequencies and dampings of the formant bank at cutoff fc. */
void deriveFormants (CutoffValues& cv, const FilterBlockValues& b, float fc, const FilterSettings& settings,
                     const FilterTypeInfo& row) noexcept
{
    const float fs = b.sampleRate;
    const float L = std::log (std::max (fc, 8.175799f) / 8.175799f);
    const float widthScale = 2.0f / (2.0f * settings.resonance + 1.0f);
    const float v = settings.variation;

    float freqs[5];
    float widths[5];
    int count;

    if (row.optionA == 0)
    {
        count = 5;
        const float a = clampSafe (0.5409528f * L, 0.0f, 4.0f);
        const float bb = clampSafe (4.0f * v, 0.0f, 4.0f);
        const int ia = std::min ((int) a, 3);
        const int ib = std::min ((int) bb, 3);
        const float fa = a - (float) ia;
        const float fb = bb - (float) ib;
        for (int i = 0; i < 5; ++i)
        {
            auto at = [&] (const float (&t)[5][5][5])
            {
                const float lo = lerp (fa, t[ib][ia][i], t[ib][ia + 1][i]);
                const float hi = lerp (fa, t[ib + 1][ia][i], t[ib + 1][ia + 1][i]);
                return lerp (fb, lo, hi);
            };
            freqs[i] = at (kFormant1Freq);
            widths[i] = at (kFormant1Width);
        }
    }
    else
    {
        const float a = clampSafe (0.6765169f * L, 0.0f, 5.0f);
        const int ia = std::min ((int) a, 4);
        const float fa = a - (float) ia;

        if (row.optionA == 1)
        {
            count = 3;
            const float bb = clampSafe (3.0f * v, 0.0f, 3.0f);
            const int ib = std::min ((int) bb, 2);
            const float fb = bb - (float) ib;
            for (int i = 0; i < 3; ++i)
            {
                const float lo = lerp (fa, kFormant2Freq[ib][ia][i], kFormant2Freq[ib][ia + 1][i]);
                const float hi = lerp (fa, kFormant2Freq[ib + 1][ia][i], kFormant2Freq[ib + 1][ia + 1][i]);
                freqs[i] = lerp (fb, lo, hi);
                widths[i] = kFormant2Width[i];
            }
        }
        else
        {
            count = 4;
            const float shift = 0.119815f + 1.7604f * b.vc;
            for (int i = 0; i < 4; ++i)
            {
                freqs[i] = lerp (fa, kFormant3Freq[ia][i], kFormant3Freq[ia + 1][i]) * shift;
                widths[i] = kFormant3Width[i];
            }
        }
    }

    cv.count = count;
    cv.formantTan.fill (0.0f);
    cv.formantDamping.fill (0.0f);
    for (int i = 0; i < count; ++i)
    {
        const float fl = std::clamp (freqs[i], 20.0f, 0.45f * fs);
        cv.formantDamping[(std::size_t) i] = clampSafe (widths[i] * widthScale / fl, 0.002f, 4.0f);
        cv.formantTan[(std::size_t) i] = quickPrewarpAt (fl, b);
    }
}

/** Everything the sample step of the row's model derives from the cutoff fc. */
void deriveCutoffValues (FilterChannelState& st, const FilterCoeffs& k, const FilterBlockValues& b, float fc,
                         const FilterSettings& settings, const FilterTypeInfo& row) noexcept
{
    CutoffValues& cv = st.cutoffValues;
    const float fs = b.sampleRate;
    cv.cutoff = fc;
    cv.g = usesCutoffTan (row.model) ? prewarpAt (fc, b) : 0.0f;

    switch (row.model)
    {
        case M::Comb:
        case M::Flanger:
        case M::Comb2:
            cv.t1 = fs / std::clamp (fc, 7.0f, 0.45f * fs);
            break;

        case M::Phaser:
        {
            const float t = prewarpAt (fc * k.c[0], b);
            cv.t1 = (t - 1.0f) / (t + 1.0f);
            break;
        }

        case M::FlangePhaser:
        {
            cv.lengths[0] = fs / std::clamp (fc, 20.0f, 0.45f * fs);
            const float m = 3.0f * settings.variation + 0.5f;
            cv.t1 = prewarpAt (fc / m, b);
            cv.t2 = prewarpAt (fc * m, b);
            cv.t3 = (1.0f - cv.g) / (1.0f + cv.g);
            break;
        }

        case M::ShelfEq:
        {
            const int kind = row.optionA == 0 ? biquadLowShelf : (row.optionA == 1 ? biquadPeak : biquadHighShelf);
            const float q = (row.optionA != 1 && row.optionB == 1) ? 0.5f : 0.5f + 6.0f * settings.resonance;
            const float gainDb = 48.0f * (settings.variation - 0.5f);
            designBiquad (st.biquad, kind, fc, q, gainDb, fs);
            break;
        }

        case M::CombBank:
        {
            const float F = std::max (fc, 1.0f);
            const float scale = 1.0f / (1378.125f * F);
            const float base = 1.0f / 176400.0f;
            const float fold = 0.09288f * fs;
            for (std::size_t l = 0; l < 8; ++l)
            {
                float length = fs * (base + kCombLengths[l] * scale);
                if (length >= fold)
                    length = std::fmod (length, fold);
                cv.lengths[l] = length;
            }
            for (std::size_t j = 0; j < 4; ++j)
                cv.lengths[8 + j] = fs * (base + kAllpassLengths[j] * scale);
            break;
        }

        case M::Formant:
            deriveFormants (cv, b, fc, settings, row);
            break;

        case M::AddBass:
            cv.t1 = prewarpAt (k.c[0], b);
            break;

        case M::BandReject:
            cv.t1 = prewarpAt (fc / k.c[0], b);
            cv.t2 = prewarpAt (fc * k.c[0], b);
            break;

        case M::Wsp:
        case M::ExpMultimode:
        case M::ExpBandpass:
            cv.t1 = prewarpAt (fc * k.c[0], b);
            break;

        case M::DjMixer:
        {
            const float h = clampSafe (std::log2 (0.12224939f * fc) * 0.0877193f, 0.0f, 1.0f);
            const float freq = h < 0.5f ? 20.0f * std::pow (1100.0f, 2.0f * h) : 20.0f * std::pow (1000.0f, 2.0f * h - 1.0f);
            cv.t1 = prewarpAt (freq, b);
            cv.t2 = h;
            break;
        }

        case M::AcidLadder:
            cv.t1 = prewarpAt (1.563f * fc, b);
            break;

        case M::EmsLadder:
            cv.t1 = prewarpAt (1.6575f * fc, b);
            break;

        case M::MgDirty:
            cv.t1 = prewarpAt (0.75f * fc, b);
            break;

        default:
            break;
    }
}

float diffusorStep (FilterChannelState& st, const FilterBlockValues& b, float x, float fc,
                    const FilterSettings& settings) noexcept
{
    const float scale = std::clamp (400.0f / std::max (fc, 20.0f), 0.05f, 4.0f);
    const int stages = (int) clampSafe (1.0f + std::trunc (3.99f * settings.variation), 1.0f, 4.0f);
    const float a = 0.4f + 0.55f * settings.resonance;
    const float toRate = b.sampleRate / 44100.0f;

    for (int j = 0; j < stages; ++j)
    {
        FractionalDelay& line = st.fractional[(std::size_t) j];
        const float z = line.readLinear (scale * kDiffusorLengths[j] * toRate);
        const float w = flushTiny (x + a * z);
        line.write (w);
        x = z - a * w;
    }
    return x;
}
} // namespace

bool MultimodeFilter::typeUsesDelays (int type) noexcept
{
    return usesDelayMemory (filterTypeTable[(std::size_t) std::clamp (type, 0, kNumFilterTypes - 1)].model);
}

void MultimodeFilter::process (float* left, float* right, int numSamples, const FilterSettings& settings) noexcept
{
    if (settings.type != currentType)
    {
        if (currentType >= 0)
            reset();
        currentType = settings.type;
    }

    const FilterTypeInfo& row = filterTypeTable[(std::size_t) std::clamp (settings.type, 0, kNumFilterTypes - 1)];
    const bool canRun = ! usesDelayMemory (row.model) || delaysReady();

    const float cutoffs[2] = { settings.cutoffHz * std::exp2 (1.0f - 2.0f * settings.stereo),
                               settings.cutoffHz * std::exp2 (2.0f * settings.stereo - 1.0f) };

    const float inputScale = settings.clean ? 1.0f / 16.0f : 1.0f;
    const float outputScale = settings.clean ? 16.0f : 1.0f;

    const float m = clampSafe (settings.mix, 0.0f, 1.0f);
    const float s = std::sin (m * kPi / 2.0f);
    float wet, dry;
    if (settings.equalPowerMix)
    {
        wet = s * s * settings.level;
        dry = (1.0f - s * s * s * s) * settings.level;
    }
    else
    {
        wet = m * settings.level;
        dry = (1.0f - m) * settings.level;
    }

    updateBlockValues (settings);

    float* const buffers[2] = { left, right };
    float glided[2], ratios[2], limited[2];
    for (int channel = 0; channel < 2; ++channel)
    {
        const float target = cutoffs[channel];
        limited[channel] = clampSafe (target, 5.0f, block.maxCutoff);

        updateCoefficients (settings, row, channel, target);
        channels[(std::size_t) channel].cutoffValues.cutoff = -1.0f; // the settings may have moved

        glided[channel] = glidedCutoff[(std::size_t) channel];
        if (numSamples > 0)
            ratios[channel] = std::pow (limited[channel] / std::max (glided[channel], 1.0f), 1.0f / (float) numSamples);
        glidedCutoff[(std::size_t) channel] = limited[channel];
    }

    auto step = [&] (int channel, int j)
    {
        glided[channel] *= ratios[channel];
        float* buffer = buffers[channel];
        const float x = buffer[j];
        const float y = canRun ? processSample (channel, x * inputScale, glided[channel], settings, row) : 0.0f;
        buffer[j] = y * outputScale * wet + x * dry;
    };

    if (left == right) // one buffer: the second channel filters the first one's output
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int j = 0; j < numSamples; ++j)
                step (channel, j);
        return;
    }

    // The channels take turns sample by sample, so one channel's recursion overlaps the other's.
    for (int j = 0; j < numSamples; ++j)
    {
        step (0, j);
        step (1, j);
    }
}

float MultimodeFilter::processSample (int channel, float x, float fc, const FilterSettings& settings, const FilterTypeInfo& row) noexcept
{
    FilterChannelState& st = channels[(std::size_t) channel];
    const FilterCoeffs& k = coeffs[(std::size_t) channel];
    const FilterBlockValues& b = block;
    const float fs = b.sampleRate;
    const float r = settings.resonance;
    const float v = settings.variation;

    if (row.model == M::ExpMultimode || row.model == M::ExpBandpass)
    {
        x = std::clamp ((1.0f + 3.0f * settings.drive) * x, -0.85f, 0.85f);
    }
    else
    {
        const float c = std::clamp (0.2f * x * b.inputGain, -1.0f, 1.0f);
        x = 5.0f * (c - c * c * c / 3.0f);
    }

    if (fc != st.cutoffValues.cutoff)
        deriveCutoffValues (st, k, b, fc, settings, row);
    const CutoffValues& cv = st.cutoffValues;
    const float g = cv.g;
    float y = 0.0f;

    switch (row.model)
    {
        case M::LadderTap:
            y = st.ladder.tick (x, g, r, row.optionA) * (1.0f + 4.0f * r * v);
            break;

        case M::OnePole:
            y = row.optionA == 1 ? onePoleHigh (st.onePoleP, g, x) : onePoleLow (st.onePoleP, g, x);
            break;

        case M::SvfCascade:
            st.svfA.tick (x, g, b.damping, 0.0f);
            y = svfOutput (st.svfA, row.optionA, (1.0f + 4.08f * r * v) / (1.0f + 4.08f * r));
            if (row.optionB >= 2)
            {
                st.svfB.tick (y, g, b.cascadeDamping, 0.0f);
                y = svfOutput (st.svfB, row.optionA, 1.0f);
            }
            if (row.optionC == 1)
                y = row.optionA == 2 ? onePoleHigh (st.onePoleP, g, y) : onePoleLow (st.onePoleP, g, y);
            break;

        case M::DualSvf:
            if (row.optionC == 1)
            {
                const float l = onePoleLow (st.onePoleP, g, x);
                y = l - onePoleLow (st.onePoleQ, k.c[9], l);
            }
            else
            {
                st.svfA.tick (x, g, b.damping, 0.0f);
                const float a = svfOutput (st.svfA, row.optionA, 1.0f);
                st.svfB.tick (a, k.c[9], row.optionB == 4 ? 1.6666666f : k.c[1], 0.0f);
                y = 0.945f * svfOutput (st.svfB, row.optionB, 1.0f);
            }
            break;

        case M::SvfMorph:
            st.svfA.tick (x, g, b.damping, 0.0f);
            y = morphSvfOutputs (row, settings, st.svfA);
            if (row.optionA == 2)
            {
                st.svfB.tick (y, g, b.cascadeDamping, 0.0f);
                y = morphSvfOutputs (row, settings, st.svfB);
            }
            break;

        case M::Comb:
        case M::Flanger:
        case M::Comb2:
            y = combStep (st, k, b, x, row);
            break;

        case M::Phaser:
            y = phaserStep (st, k, b, x, row);
            break;

        case M::FlangePhaser:
            y = flangePhaserStep (st, b, x, row);
            break;

        case M::ShelfEq:
            y = shelfEqStep (st, x);
            break;

        case M::RingMod:
            y = ringModStep (st, b, x, fc, settings, row);
            break;

        case M::SampleHold:
            st.holdPhase += 2.0f * fc / fs;
            if (st.holdPhase >= 1.0f)
            {
                st.holdPhase -= std::floor (st.holdPhase);
                st.heldValue = x;
            }
            y = row.optionA == 1 ? x - st.heldValue : st.heldValue;
            break;

        case M::CombBank:
            y = combBankStep (st, k, x, row);
            break;

        case M::FrenchLowpass:
            st.svfA.tick (x, g, b.damping, 0.0f);
            y = 0.25f * st.svfA.low;
            break;

        case M::GermanLowpass:
            y = st.ladder.tick (x, g, 0.98f * r, 4);
            break;

        case M::AddBass:
        {
            st.svfA.tick (x, cv.t1, k.c[1], 0.0f);
            const float vc = b.vc;
            y = (0.0235f / k.c[1] + 0.49f * vc) * st.svfA.band - (1.028f - 0.505f * vc) * st.svfA.low + 0.5f * vc * st.svfA.high;
            break;
        }

        case M::Formant:
            y = formantStep (st, x);
            break;

        case M::BandReject:
            st.svfA.tick (x, cv.t1, k.c[1], 0.0f);
            st.svfB.tick (x, cv.t2, k.c[1], 0.0f);
            y = st.svfA.low + st.svfB.high;
            break;

        case M::DistComb:
        {
            const float d = st.delayA.readLinear (fs / std::clamp (b.variationHz, 20.0f, 0.45f * fs));
            const float u = fastTanh (x + r * d * (row.optionA == 1 ? 0.9f : -0.9f));
            st.svfA.tick (u, g, 2.0f * (1.0f - 0.985f * clampSafe (0.7f * r, 0.0f, 1.0f)), 0.0f);
            y = row.optionB == 1 ? st.svfA.band : st.svfA.low;
            st.delayA.write (flushTiny (y));
            break;
        }

        case M::Scream:
        {
            const float lp = onePoleLow (st.onePoleP, b.variationTan, st.screamPrevious);
            const float dr = settings.drive;
            const float e = dr > 0.5f ? 5.0f * dr - 2.5f : 0.0f;
            const float u = fastTanh (x + 2.0f * dr * x + e * lp);
            st.svfA.tick (u, g, 2.0f * (1.0f - 0.985f * b.rc), 0.5f);
            y = row.optionA == 1 ? st.svfA.band : st.svfA.low;
            st.screamPrevious = y;
            break;
        }

        case M::Wsp:
            st.svfA.tick (x, cv.t1, k.c[1], 0.0f);
            y = -(k.c[3] * (1.0f - b.vc) * st.svfA.low + 0.66f * b.vc * st.svfA.high);
            break;

        case M::DjMixer:
        {
            const float h = cv.t2;
            const float damping = 2.0f * (1.0f - 0.985f * clampSafe (0.6f * r, 0.0f, 1.0f));
            st.svfA.tick (x, cv.t1, damping, 0.0f);
            if (std::abs (h - 0.5f) < 0.01f)
                y = x;
            else
                y = h >= 0.5f ? st.svfA.high : st.svfA.low;
            break;
        }

        case M::Diffusor:
            y = diffusorStep (st, b, x, fc, settings);
            break;

        case M::MgLadder:
            // The linear ladder diverges once its loop gain 4k passes 4; 1.02 x r would cross it
            // above resonance 0.98, so the feedback stops at the edge of self-oscillation.
            y = st.ladder.tick (x, g, std::min (1.02f * r, 1.0f), 4) * b.mgLadderGain;
            break;

        case M::AcidLadder:
        {
            const float u = 0.95f * fastTanh (1.0526316f * x);
            const float o = st.polyLadder.tick (u, cv.t1, 0.0f, -1.526f, 0.7249f, 1.5884f * r - 0.10574f, 8.0f / (1.5884f * r + 0.09316f));
            y = st.ladderTap.readCubic (1.0f + fs * 2.1201813e-5f);
            st.ladderTap.write (flushTiny (o * (-1.5216873f * r - 0.08924729f)));
            break;
        }

        case M::EmsLadder:
        {
            const float o = st.polyLadder.tick (x, cv.t1, 0.0f, -1.3882f, 0.2631f, 1.5316f * r + 0.1675f, 8.0f / (1.5316f * r + 0.0424f));
            y = st.ladderTap.readCubic (1.0f + fs * 1.814059e-5f);
            st.ladderTap.write (flushTiny (o * (1.72305f * r + 0.0477f)));
            break;
        }

        case M::MgDirty:
            y = st.ladder.tick (2.0f * fastTanh (0.5f * x), cv.t1, r, 4) * b.mgDirtyGain;
            break;

        case M::PzSvf:
            st.svfA.tick (x, g, 2.0f * (1.0f - 0.985f * b.rc), 0.0f);
            y = st.svfA.low + v * (st.svfA.high - st.svfA.low);
            break;

        case M::ExpMultimode:
        case M::ExpBandpass:
            st.svfA.tick (x, cv.t1, k.c[1], 0.0f);
            if (row.model == M::ExpBandpass)
                y = k.c[2] * st.svfA.band;
            else
                y = k.c[3] * (1.0f - v) * st.svfA.low + 0.908f * v * st.svfA.high;
            break;

        case M::K35:
        {
            const float u = fastTanh (x - 2.0f * r * st.feedback);
            const float l1 = onePoleLow (st.onePoleP, g, u);
            const float l2 = onePoleLow (st.onePoleQ, g, l1);
            st.feedback = l2 - onePoleLow (st.onePoleR, 0.5f * g, l2);
            y = l2 * (1.0f + r);
            break;
        }
    }

    return flushTiny (y);
}

} // namespace nemra::dsp

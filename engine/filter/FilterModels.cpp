/*
 * Runs a block of audio in place through the filter model named by the type's table row. process
 * settles what holds for the block (mix gains, block values, coefficients, glide ratios), then
 * jumps through kModelRuns to a loop compiled for that model. Each sample glides the cutoff,
 * shapes the input, refreshes cutoffValues if the cutoff moved and takes one step of the model;
 * the formant model prepares runs of up to 64 samples instead. Filter memory sits in the two
 * channel states and carries over from block to block until the type changes.
 */
#include "engine/filter/FilterMath.h"
#include "engine/filter/MultimodeFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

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

// Indexed like kFormant1Freq, so formantPoint blends both tables with the same indices and
// fractions.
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
// One bandwidth per formant, whatever the row and vowel position.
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

// These lengths count samples at 44100 Hz. The comb and allpass lengths hold at a cutoff of 32 Hz,
// since 1378.125 * 32 = 44100, and shrink as the cutoff rises; the diffusor lengths hold at 400
// Hz, where diffusorStep's scale is 1.
constexpr float kCombLengths[8] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
constexpr float kAllpassLengths[4] = { 556, 441, 341, 225 };
constexpr float kDiffusorLengths[4] = { 113, 167, 229, 283 };

// A model whose step reads delayA, delayB or the fractional lines has to be listed here: process
// runs the listed models only once delaysReady() is true and until then outputs the dry part
// alone.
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
constexpr bool usesCutoffTan (FilterModel m) noexcept
{
    // A model that is not listed gets cv.g = 0, so one that starts to read g, in its step or in
    // deriveCutoffValues, must be added here.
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
    // Case 3 runs a high pass at c[8] and then a low pass at c[9], which leaves a band. It needs
    // both one-pole states, while cases 1 and 2 share onePoleP. Any other option leaves the loop
    // unfiltered.
    switch (optionC)
    {
        case 1: return onePoleLow (st.onePoleP, k.c[9], d);
        case 2: return onePoleHigh (st.onePoleP, k.c[9], d);
        case 3: return onePoleLow (st.onePoleQ, k.c[9], onePoleHigh (st.onePoleP, k.c[8], d));
        default: return d;
    }
}

// One sample of a feedback comb: it reads the delay one cutoff period back, filters that value,
// and writes the input plus the signed feedback. The read comes before the write, so the output is
// built from past samples and the current dry input. Bounded passes the feedback through loopBound
// before it re-enters the line.
template <bool Bounded>
float combStep (FilterChannelState& st, const FilterCoeffs& k, const FilterBlockValues& b,
                float x, const FilterTypeInfo& row) noexcept
{
    const float period = st.cutoffValues.t1;
    const float fb = b.rc;
    const float s = row.optionB == 1 ? -1.0f : 1.0f;

    float pre = x;
    // Comb2 sends its input through a second delay of c[10] samples before the loop, while the dry
    // part of the output still uses the undelayed x.
    if (row.model == M::Comb2)
    {
        pre = st.delayB.readCubic (k.c[10]);
        st.delayB.write (x);
    }

    const float d = loopFilter (st, k, row.optionC, st.delayA.readCubic (period));
    const float fed = s * fb * d;
    st.delayA.write (flushTiny (pre + (Bounded ? b.loopBound (fed) : fed)));

    // The dry share falls as feedback rises, to half at fb = 1. Flanger keeps its delayed part at
    // full level whatever the feedback; the other two scale it by fb, so Comb at fb = 0 puts out
    // just 0.466 * x.
    const float dryGain = row.model == M::Comb2 ? 0.497f : 0.466f;
    const float m = row.model == M::Flanger ? s : s * fb;
    return x * dryGain / (fb + 1.0f) + m * d * 0.497f;
}

// Feeds the input plus the previous sample's chain output through a row of first-order allpass
// stages, then mixes the result with the dry input. The chain changes phase and not level, so the
// notches come from that mix. The loop closes through st.feedback, one sample late, which avoids
// having to solve the chain for its own output.
template <bool Bounded>
float phaserStep (FilterChannelState& st, const FilterCoeffs& k, const FilterBlockValues& b,
                  float x, const FilterTypeInfo& row) noexcept
{
    const float a = st.cutoffValues.t1;
    const float fb = b.rc;
    const float s = row.optionB == 1 ? -1.0f : 1.0f;

    const float fed = s * fb * st.feedback;
    float u = x + (Bounded ? b.loopBound (fed) : fed);
    for (int j = 0; j < row.optionA && j < 12; ++j)
    {
        // Each stage holds one state and has gain 1 at every frequency: its phase shift is 0 at 0
        // Hz and 180 degrees at half the sample rate.
        const float z = a * u + st.allpass[(std::size_t) j];
        st.allpass[(std::size_t) j] = flushTiny (u - a * z);
        u = z;
    }
    u = loopFilter (st, k, row.optionC, u);
    st.feedback = flushTiny (u);
    return x * 0.5f / (fb + 1.0f) + s * 0.5f * u;
}

// A saturated input enters a delay loop one cutoff period long, whose feedback is band-limited by
// a high pass and a low pass. The loop signal then runs through the allpass stages. The delay is
// written before those stages, so they colour the output without being part of the loop.
float flangePhaserStep (FilterChannelState& st, const FilterBlockValues& b, float x, const FilterTypeInfo& row) noexcept
{
    const CutoffValues& cv = st.cutoffValues;
    float d = st.delayA.readLinear (cv.lengths[0]);
    d = onePoleHigh (st.onePoleP, cv.t1, d);
    d = onePoleLow (st.onePoleQ, cv.t2, d);

    const float s = row.optionB == 1 ? -1.0f : 1.0f;
    // 1.4285715 is 1 / 0.7, so a quiet x enters the loop at gain 1 despite the 0.7 inside the
    // tanh. The 0.71428573 in the output is half of that and gives a quiet dry signal gain 0.5.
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

// The same recursion as BiquadSection::tick, on the coefficients that deriveCutoffValues designs
// into st.biquad. biquadZ1 must be updated first, because it needs the previous sample's biquadZ2.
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
    // Phases count cycles and are wrapped to 0..1 in double, so they keep their precision however
    // long the filter runs. A cutoff of 480 Hz at 48000 Hz steps by 0.01, one cycle in 100
    // samples.
    const double step = (double) fc / (double) b.sampleRate;
    st.ringPhase1 += step;
    st.ringPhase1 -= std::floor (st.ringPhase1);
    const float s1 = std::sin (twoPi * (float) st.ringPhase1);

    if (row.optionA == 1)
        return 1.03f * x * s1;

    st.ringPhase2 += b.ringRatio * step;
    st.ringPhase2 -= std::floor (st.ringPhase2);
    const float s2 = std::sin (twoPi * (float) st.ringPhase2);
    // Resonance sets the share of the modulated signal from one half at 0 to all of it at 1.
    return x + (0.5f * settings.resonance + 0.5f) * (x * s1 * s2 - x);
}

// A bank of eight parallel combs followed by four allpasses in series. Option 0 stops after the
// combs, option 1 skips them and runs the allpasses with filters inside their loops, and any other
// value runs both parts.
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
            // combDamp low-passes the delayed sample, and combLow follows combDamp as a second low
            // pass. Subtracting part of combLow from the feedback thins out the lows, while
            // combDamp dulls the highs. The sum takes the raw delay output, so this filtering is
            // heard from the next trip round the loop.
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
        // For option 1 the delayed sample is high-passed and smoothed before it is used, so both
        // the feedback and the output below see the filtered value and the stage is no longer a
        // pure allpass.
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

/** Centre frequencies and bandwidths of the formants at cutoff fc; returns how many are in use. */
[[gnu::always_inline]] inline int formantPoint (const FilterBlockValues& b, float fc, const FilterSettings& settings, const FilterTypeInfo& row,
                  float (&freqs)[5], float (&widths)[5]) noexcept
{
    // The vowel position follows the logarithm of the cutoff, so equal musical intervals move it
    // by equal amounts. A cutoff at or below 8.175799 Hz gives 0, the first position.
    const float L = std::log (std::max (fc, 8.175799f) / 8.175799f);
    const float v = settings.variation;

    if (row.optionA == 0)
    {
        // About 0.375 of a vowel per octave: a cutoff of 523.25 Hz, six octaves above the floor,
        // gives a = 2.25, a quarter of the way from vowel 2 to vowel 3.
        const float a = clampSafe (0.5409528f * L, 0.0f, 4.0f);
        const float bb = clampSafe (4.0f * v, 0.0f, 4.0f);
        // The index stops one short of the last entry, so a = 4 reads as index 3 with fraction 1
        // and index + 1 stays inside the table.
        const int ia = std::min ((int) a, 3);
        const int ib = std::min ((int) bb, 3);
        const float fa = a - (float) ia;
        const float fb = bb - (float) ib;
        for (int i = 0; i < 5; ++i)
        {
            auto at = [&] (const float (&t)[5][5][5])
            {
                // Blends along the vowels in two neighbouring voices first, then between those
                // voices by the variation.
                const float lo = lerp (fa, t[ib][ia][i], t[ib][ia + 1][i]);
                const float hi = lerp (fa, t[ib + 1][ia][i], t[ib + 1][ia + 1][i]);
                return lerp (fb, lo, hi);
            };
            freqs[i] = at (kFormant1Freq);
            widths[i] = at (kFormant1Width);
        }
        return 5;
    }

    const float a = clampSafe (0.6765169f * L, 0.0f, 5.0f);
    const int ia = std::min ((int) a, 4);
    const float fa = a - (float) ia;

    if (row.optionA == 1)
    {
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
        return 3;
    }

    // Scales all four frequencies together; b.vc at 0.5 gives about 1, which is the table as
    // written. The bandwidths are left unscaled.
    const float shift = 0.119815f + 1.7604f * b.vc;
    for (int i = 0; i < 4; ++i)
    {
        freqs[i] = lerp (fa, kFormant3Freq[ia][i], kFormant3Freq[ia + 1][i]) * shift;
        widths[i] = kFormant3Width[i];
    }
    return 4;
}

/** The formant model's samples are worked in runs: the cutoff-derived tans and dampings of a
    whole run first, a lane at a time across the samples so the compiler steps them together,
    then the bank. */
constexpr int kFormantRun = 64;

// Work area for one channel and one run. freq and width hold a lane's samples next to each other,
// which formantLane overwrites in place; bank holds the same results turned round, a sample's
// lanes next to each other, as formantTick reads them.
struct FormantRun
{
    float freq[5][kFormantRun];  // centre frequency, then the tan of the lane
    float width[5][kFormantRun]; // bandwidth x width scale, then the damping of the lane
    // per sample the bank's tans (0-7) and dampings (8-15), the lanes past the formants at 0
    alignas (32) float bank[kFormantRun][2 * FormantBank::kLanes];
    bool held = false; // the cutoff stays put over the run: all samples use row 0
};

// W floats or doubles side by side (GCC vector extensions): each operation is the scalar one in
// every lane, so the lanes round exactly as the scalar code does. Everything here inlines into
// the functions below, so no vector crosses a call (hence no ABI warning).
#pragma GCC diagnostic ignored "-Wpsabi"

typedef float Float4 __attribute__ ((vector_size (16)));
typedef double Double4 __attribute__ ((vector_size (32)));
typedef float Float8 __attribute__ ((vector_size (32)));
typedef double Double8 __attribute__ ((vector_size (64)));

// quickTanRational is evaluated in double here, and the result is rounded back to float once at
// the end.
[[gnu::always_inline]] inline Double4 widen (const Float4& x) noexcept { return __builtin_convertvector (x, Double4); }
[[gnu::always_inline]] inline Double8 widen (const Float8& x) noexcept { return __builtin_convertvector (x, Double8); }
[[gnu::always_inline]] inline Float4 narrow (const Double4& x) noexcept { return __builtin_convertvector (x, Float4); }
[[gnu::always_inline]] inline Float8 narrow (const Double8& x) noexcept { return __builtin_convertvector (x, Float8); }

template <int W>
struct Lanes
{
    using F = std::conditional_t<W == 4, Float4, Float8>;

    [[gnu::always_inline]] static F load (const float* p) noexcept
    {
        // Copying through memcpy puts no alignment demand on p and breaks no aliasing rule.
        F v;
        std::memcpy (&v, p, sizeof (F));
        return v;
    }

    [[gnu::always_inline]] static void store (float* p, const F& v) noexcept { std::memcpy (p, &v, sizeof (F)); }

    [[gnu::always_inline]] static F splat (float v) noexcept { return F {} + v; }

    [[gnu::always_inline]] static F flushTiny (const F& v) noexcept
    {
        // Each comparison gives a mask per lane, and the choice is made lane by lane. A NaN fails
        // both comparisons and is kept.
        return (v < kFlushThreshold) & (v > -kFlushThreshold) ? F {} : v;
    }

    /** quickTan in every lane. */
    [[gnu::always_inline]] static F quickTan (const F& x) noexcept { return narrow (quickTanRational (widen (x))); }
};

/** Turns the centre frequencies and scaled widths of one lane's samples into the tans and dampings
    of the bank, clamped as the bank needs them; n rounded up to W. */
template <int W>
[[gnu::always_inline]] inline void formantLane (float* freq, float* width, int n, float top, float maxCutoff, float fs) noexcept
{
    using L = Lanes<W>;
    using F = typename L::F;
    // Reads and writes whole groups of W, so up to W - 1 entries past n are touched; formantBlock
    // fills them beforehand.
    for (int j = 0; j < n; j += W)
    {
        const F f = L::load (freq + j);
        const F fl = f < 20.0f ? L::splat (20.0f) : (top < f ? L::splat (top) : f); // std::clamp
        // Damping is bandwidth over centre frequency: 60 Hz at 600 Hz with a width scale of 1
        // gives 0.1. It has to be worked out before the store to freq, which replaces the
        // frequency with its tan.
        const F d = L::load (width + j) / fl;
        L::store (width + j, d >= 0.002f ? (d > 4.0f ? L::splat (4.0f) : d) : L::splat (0.002f));
        const F hz = fl >= 5.0f ? (fl > maxCutoff ? L::splat (maxCutoff) : fl) : L::splat (5.0f);
        L::store (freq + j, L::quickTan (kPi * hz / fs));
    }
}

/** FormantBank::tick, W lanes at a time. */
template <int W>
[[gnu::always_inline]] inline void formantTick (FormantBank& bank, float in, const float* g, const float* k, float* band) noexcept
{
    using L = Lanes<W>;
    using F = typename L::F;
    // One step of eight state-variable filters that all receive the same input. A lane whose tan
    // and damping are 0 gets f = 1 and b = ic1, so its states stay as they were; that is how the
    // lanes beyond the formants in use remain idle.
    for (int i = 0; i < FormantBank::kLanes; i += W)
    {
        const F gi = L::load (g + i);
        const F ic1 = L::load (bank.ic1.data() + i);
        const F ic2 = L::load (bank.ic2.data() + i);
        const F f = 1.0f + gi * (gi + L::load (k + i));
        const F b = (ic1 + gi * (in - ic2)) / f;
        const F l = ic2 + ic1 * gi / f + (in - ic2) * gi * gi / f;
        L::store (bank.ic1.data() + i, L::flushTiny (2.0f * b - ic1));
        L::store (bank.ic2.data() + i, L::flushTiny (2.0f * l - ic2));
        L::store (band + i, b);
    }
}

/** Filters n samples of the channels (one or two, taking turns) through their banks, at the
    tans and dampings of each channel's run. */
template <int W>
[[gnu::always_inline]] inline void formantSamples (FilterChannelState* const* sts, const FormantRun* runs, float* const* buffers,
                                                  int numChannels, int start, int n, int count, float inputGain,
                                                  float inputScale, float outputScale, float wet, float dry) noexcept
{
    for (int j = 0; j < n; ++j)
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            float* buffer = buffers[ch] + start;
            const FormantRun& run = runs[ch];
            const float x = buffer[j];
            // The input is clamped to about ±5 and bent by a cubic. Quiet input passes at
            // inputGain, the curve flattens out exactly at the clamp, and the result stays within
            // 5 * 2/3, about ±3.33. modelSample shapes its input with the same formula.
            const float c = std::clamp (0.2f * (x * inputScale) * inputGain, -1.0f, 1.0f);
            const float in = 5.0f * (c - c * c * c / 3.0f);

            const float* g = run.bank[run.held ? 0 : j];
            const float* k = g + FormantBank::kLanes;
            float band[FormantBank::kLanes];
            formantTick<W> (sts[ch]->formant, in, g, k, band);
            // A band output peaks at 1 / k at its centre, so weighting it with k brings each
            // formant to a peak of 1 whatever its bandwidth.
            float sum = 0.0f;
            for (int i = 0; i < count; ++i)
                sum += k[i] * band[i];
            const float y = flushTiny (1.02f * sum);
            buffer[j] = y * outputScale * wet + x * dry;
        }
    }
}

// The four-lane version for processors without AVX2.
void formantLanesPlain (FormantRun& run, int count, int n, float top, float maxCutoff, float fs) noexcept
{
    for (int i = 0; i < count; ++i)
        formantLane<4> (run.freq[i], run.width[i], n, top, maxCutoff, fs);
}

void formantSamplesPlain (FilterChannelState* const* sts, const FormantRun* runs, float* const* buffers, int numChannels,
                          int start, int n, int count, float inputGain, float inputScale, float outputScale, float wet,
                          float dry) noexcept
{
    formantSamples<4> (sts, runs, buffers, numChannels, start, n, count, inputGain, inputScale, outputScale, wet, dry);
}

#if defined(__x86_64__) || defined(__i386__)
// May be called only where cpuHasAvx2() returned true. The templates it uses have to stay
// always_inline, so that their eight-lane code is compiled for this function's target.
__attribute__ ((target ("avx2"))) void formantLanesAvx2 (FormantRun& run, int count, int n, float top, float maxCutoff, float fs) noexcept
{
    for (int i = 0; i < count; ++i)
        formantLane<8> (run.freq[i], run.width[i], n, top, maxCutoff, fs);
}

__attribute__ ((target ("avx2"))) void formantSamplesAvx2 (FilterChannelState* const* sts, const FormantRun* runs, float* const* buffers,
                                                           int numChannels, int start, int n, int count, float inputGain,
                                                           float inputScale, float outputScale, float wet, float dry) noexcept
{
    formantSamples<8> (sts, runs, buffers, numChannels, start, n, count, inputGain, inputScale, outputScale, wet, dry);
}
#endif

/** The formant model over a block: per channel the glided cutoffs, from them a run's tans and
    dampings, then the samples. Channels given together take turns sample by sample. */
void formantBlock (FilterChannelState* const* sts, float* const* buffers, float* glided, const float* ratios, int numChannels,
                   int numSamples, const FilterBlockValues& b, const FilterSettings& settings, const FilterTypeInfo& row,
                   float inputScale, float outputScale, float wet, float dry) noexcept
{
    const float fs = b.sampleRate;
    const float top = 0.45f * fs;
    // Resonance narrows the formants: the table's bandwidths are doubled at 0, used as they are at
    // 0.5 and cut to two thirds at 1.
    const float widthScale = 2.0f / (2.0f * settings.resonance + 1.0f);
    bool avx2 = false;
#if defined(__x86_64__) || defined(__i386__)
    avx2 = cpuHasAvx2();
#endif

    // Zeroing the banks once is enough: the formant count depends on the row alone, so the lanes
    // past it are not written for the rest of the block.
    FormantRun runs[2];
    for (int ch = 0; ch < numChannels; ++ch)
        std::memset (runs[ch].bank, 0, sizeof (runs[ch].bank));
    int count = 0;
    for (int start = 0; start < numSamples; start += kFormantRun)
    {
        const int n = std::min (kFormantRun, numSamples - start);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            FormantRun& run = runs[ch];
            float cutoffs[kFormantRun];
            run.held = true;
            for (int j = 0; j < n; ++j)
            {
                // glided belongs to the caller and advances here, so the next run continues the
                // glide from where this one ends.
                glided[ch] *= ratios[ch];
                cutoffs[j] = glided[ch];
                run.held = run.held && cutoffs[j] == cutoffs[0];
            }
            // With a steady cutoff one row of tans and dampings serves the whole run, which saves
            // up to 63 evaluations of the tables.
            const int rows = run.held ? 1 : n;
            for (int j = 0; j < rows; ++j)
            {
                float freqs[5], widths[5];
                count = formantPoint (b, cutoffs[j], settings, row, freqs, widths);
                for (int i = 0; i < count; ++i)
                {
                    run.freq[i][j] = freqs[i];
                    run.width[i][j] = widths[i] * widthScale;
                }
            }
            // Pads up to the next multiple of 8, the widest group formantLane takes: 13 rows fill
            // entries 13 to 15. Without this the last group would divide by values that were not
            // set.
            for (int i = 0; i < count; ++i)
                for (int j = rows; j < kFormantRun && (j & 7) != 0; ++j)
                    run.freq[i][j] = run.width[i][j] = 1000.0f; // lanes past the rows: any finite value
#if defined(__x86_64__) || defined(__i386__)
            if (avx2)
                formantLanesAvx2 (run, count, rows, top, b.maxCutoff, fs);
            else
#endif
                formantLanesPlain (run, count, rows, top, b.maxCutoff, fs);

            for (int j = 0; j < rows; ++j)
                for (int i = 0; i < count; ++i)
                {
                    run.bank[j][i] = run.freq[i][j];
                    run.bank[j][FormantBank::kLanes + i] = run.width[i][j];
                }
        }
#if defined(__x86_64__) || defined(__i386__)
        if (avx2)
            formantSamplesAvx2 (sts, runs, buffers, numChannels, start, n, count, b.inputGain, inputScale, outputScale, wet, dry);
        else
#endif
            formantSamplesPlain (sts, runs, buffers, numChannels, start, n, count, b.inputGain, inputScale, outputScale, wet, dry);
    }
}

/** Everything the sample step of the row's model derives from the cutoff fc. */
template <FilterModel Model>
void deriveCutoffValues (FilterChannelState& st, const FilterCoeffs& k, const FilterBlockValues& b, float fc,
                         const FilterSettings& settings, const FilterTypeInfo& row) noexcept
{
    CutoffValues& cv = st.cutoffValues;
    const float fs = b.sampleRate;
    // Remembers the cutoff these values belong to, so modelSample skips this function until fc
    // differs.
    cv.cutoff = fc;
    cv.g = usesCutoffTan (Model) ? prewarpAt (fc, b) : 0.0f;

    switch (Model)
    {
        case M::Comb:
        case M::Flanger:
        case M::Comb2:
            // One period of the cutoff in samples. The limits keep it between about 2.2 samples
            // and fs / 7, which is 6857 at 48000 Hz.
            cv.t1 = fs / std::clamp (fc, 7.0f, 0.45f * fs);
            break;

        case M::Phaser:
        {
            const float t = prewarpAt (fc * k.c[0], b);
            // The coefficient that puts each stage's 90 degree point at the scaled cutoff: t = 1,
            // a quarter of the sample rate, gives 0, and lower cutoffs go towards -1.
            cv.t1 = (t - 1.0f) / (t + 1.0f);
            break;
        }

        case M::FlangePhaser:
        {
            cv.lengths[0] = fs / std::clamp (fc, 20.0f, 0.45f * fs);
            // Variation spreads the two loop filters around the cutoff. At 0.5, m is 2: the high
            // pass sits at half the cutoff and the low pass at twice it. Below 1/6, m drops under
            // 1 and the two cross over.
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
            // Variation spans -24 to +24 dB, with 0.5 flat.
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
                // Lengths past the fold limit wrap round instead of growing on. At 44100 Hz the
                // limit is about 4096, so at a cutoff of 8 Hz the first comb's 4464.25 samples
                // become about 368.
                if (length >= fold)
                    length = std::fmod (length, fold);
                cv.lengths[l] = length;
            }
            // These need no fold: even at a cutoff of 5 Hz the longest is about 3559 samples at
            // 44100 Hz, below the combs' limit.
            for (std::size_t j = 0; j < 4; ++j)
                cv.lengths[8 + j] = fs * (base + kAllpassLengths[j] * scale);
            break;
        }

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
            // Maps the cutoff to a position h from 0 to 1 on a logarithmic scale, with the middle
            // near 425 Hz. The lower half sweeps a low pass from 20 up to 22000 Hz, and the upper
            // half starts again at 20 Hz and sweeps a high pass up to 20000 Hz. prewarpAt still
            // limits the result to the block's highest cutoff.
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
            cv.ladder = LadderGains (cv.t1, settings.resonance);
            break;

        case M::LadderTap:
            cv.ladder = LadderGains (cv.g, settings.resonance);
            break;

        case M::GermanLowpass:
            // At full resonance this stays just short of the edge of oscillation, and modelSample
            // steps this ladder without a bound.
            cv.ladder = LadderGains (cv.g, 0.98f * settings.resonance);
            break;

        case M::MgLadder:
            // 1.02 x r would pass the loop gain 4k = 4 above resonance 0.98 and oscillate, at its
            // bound's level, whatever the note: the feedback stops at the edge, where the ladder
            // holds its ring.
            cv.ladder = LadderGains (cv.g, std::min (1.02f * settings.resonance, 1.0f));
            break;

        default:
            break;
    }
}

float diffusorStep (FilterChannelState& st, const FilterBlockValues& b, float x, float fc,
                    const FilterSettings& settings) noexcept
{
    // Delay times shrink as the cutoff rises: 400 Hz uses the table lengths, 800 Hz half of them,
    // and the limits are reached at 100 and 8000 Hz. Variation picks the number of stages, so 0
    // gives one, 0.5 two and 1 four. Resonance raises each allpass coefficient from 0.4 to 0.95,
    // which lengthens the tail.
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
    // Clamps the type as process does, so both look up the same table row for a number out of
    // range.
    return usesDelayMemory (filterTypeTable[(std::size_t) std::clamp (type, 0, kNumFilterTypes - 1)].model);
}

namespace
{
/** One sample of the model on a channel: the input stage, the values derived from a cutoff that
    moved, the model's step. */
template <FilterModel Model, bool Bounded>
[[gnu::always_inline]] inline float modelSample (FilterChannelState& st, const FilterCoeffs& k, const FilterBlockValues& b, float x, float fc,
                   const FilterSettings& settings, const FilterTypeInfo& row) noexcept
{
    const float fs = b.sampleRate;
    const float r = settings.resonance;
    const float v = settings.variation;

    if (Model == M::ExpMultimode || Model == M::ExpBandpass)
    {
        // These two models clip hard at ±0.85 after a gain of 1 to 4 set by the drive, in place of
        // the cubic curve below.
        x = std::clamp ((1.0f + 3.0f * settings.drive) * x, -0.85f, 0.85f);
    }
    else
    {
        const float c = std::clamp (0.2f * x * b.inputGain, -1.0f, 1.0f);
        x = 5.0f * (c - c * c * c / 3.0f);
    }

    // process sets the stored cutoff to -1 before each block, so the first sample derives the
    // values anew even when the cutoff stands still. Later samples pay for it only while the
    // cutoff glides.
    if (fc != st.cutoffValues.cutoff)
        deriveCutoffValues<Model> (st, k, b, fc, settings, row);
    const CutoffValues& cv = st.cutoffValues;
    const float g = cv.g;
    float y = 0.0f;

    switch (Model)
    {
        case M::LadderTap:
            y = (Bounded ? st.ladder.tick (x, cv.ladder, row.optionA, b.loopBound) : st.ladder.tick (x, cv.ladder, row.optionA))
                * b.ladderTapGain;
            break;

        case M::OnePole:
            y = row.optionA == 1 ? onePoleHigh (st.onePoleP, g, x) : onePoleLow (st.onePoleP, g, x);
            break;

        case M::SvfCascade:
            st.svfA.tick (x, g, b.damping, 0.0f);
            y = svfOutput (st.svfA, row.optionA, b.cascadeGain);
            // The second filter takes the first one's output, which steepens the slope. The
            // optional one-pole after it must match the direction of the response, hence a high
            // pass for option 2 and a low pass otherwise.
            if (row.optionB >= 2)
            {
                st.svfB.tick (y, g, b.cascadeDamping, 0.0f);
                y = svfOutput (st.svfB, row.optionA, 1.0f);
            }
            if (row.optionC == 1)
                y = row.optionA == 2 ? onePoleHigh (st.onePoleP, g, y) : onePoleLow (st.onePoleP, g, y);
            break;

        case M::DualSvf:
            // Option C subtracts a low pass at c[9] from the signal already low-passed at g, which
            // leaves the band between the two. Otherwise two filters run in series, the first
            // moving with the cutoff and the second at c[9].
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
            y = combStep<Bounded> (st, k, b, x, row);
            break;

        case M::Phaser:
            y = phaserStep<Bounded> (st, k, b, x, row);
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
            // Takes a new input value at twice the cutoff: 1000 Hz at 48000 Hz holds each value
            // for 24 samples. Subtracting floor keeps the fraction left over, so the average rate
            // stays exact between whole sample counts.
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
            y = st.ladder.tick (x, cv.ladder, 4);
            break;

        case M::AddBass:
        {
            st.svfA.tick (x, cv.t1, k.c[1], 0.0f);
            const float vc = b.vc;
            y = (0.0235f / k.c[1] + 0.49f * vc) * st.svfA.band - (1.028f - 0.505f * vc) * st.svfA.low + 0.5f * vc * st.svfA.high;
            break;
        }

        case M::Formant: // formantBlock
            break;

        case M::BandReject:
            st.svfA.tick (x, cv.t1, k.c[1], 0.0f);
            st.svfB.tick (x, cv.t2, k.c[1], 0.0f);
            y = st.svfA.low + st.svfB.high;
            break;

        case M::DistComb:
        {
            // The delay is tuned by variationHz and not by the cutoff. The filtered output goes
            // back into the line, and the tanh bounds what enters the filter however much is fed
            // back.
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
            // Feedback from the previous output starts only above half drive, rising from 0 to 2.5
            // at full drive. The input gain grows from 1 to 3 over the whole range.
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
            // The filter is stepped even where x passes straight through around the middle, so its
            // states keep following the signal and are current when the position leaves that zone.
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
            y = (Bounded ? st.ladder.tick (x, cv.ladder, 4, b.loopBound) : st.ladder.tick (x, cv.ladder, 4)) * b.mgLadderGain;
            break;

        case M::AcidLadder:
        {
            // 1.0526316 is 1 / 0.95, so quiet input passes at gain 1 and loud input levels off at
            // 0.95. The ladder's output is scaled, inverted and written to a short delay after the
            // read, so y comes from earlier samples, about 2.02 back at 48000 Hz.
            const float u = 0.95f * fastTanh (1.0526316f * x);
            const float o = st.polyLadder.tick (u, cv.t1, 0.0f, -1.526f, 0.7249f, 1.5884f * r - 0.10574f, 8.0f / (1.5884f * r + 0.09316f));
            y = st.ladderTap.readCubic (1.0f + fs * 2.1201813e-5f);
            st.ladderTap.write (flushTiny (o * (-1.5216873f * r - 0.08924729f)));
            break;
        }

        case M::EmsLadder:
        {
            const float o = st.polyLadder.tick (x, cv.t1, 0.0f, -1.3882f, 0.2631f, 1.5316f * r + 0.1675f, 8.0f / (1.5316f * r + 0.0424f));
            // The same arrangement as AcidLadder, with a delay of about 1.87 samples at 48000 Hz
            // and no inversion.
            y = st.ladderTap.readCubic (1.0f + fs * 1.814059e-5f);
            st.ladderTap.write (flushTiny (o * (1.72305f * r + 0.0477f)));
            break;
        }

        case M::MgDirty:
        {
            const float in = 2.0f * fastTanh (0.5f * x);
            y = (Bounded ? st.ladder.tick (in, cv.ladder, 4, b.loopBound) : st.ladder.tick (in, cv.ladder, 4)) * b.mgDirtyGain;
            break;
        }

        case M::PzSvf:
            st.svfA.tick (x, g, 2.0f * (1.0f - 0.985f * b.rc), 0.0f);
            y = st.svfA.low + v * (st.svfA.high - st.svfA.low);
            break;

        case M::ExpMultimode:
        case M::ExpBandpass:
            st.svfA.tick (x, cv.t1, k.c[1], 0.0f);
            if (Model == M::ExpBandpass)
                y = k.c[2] * st.svfA.band;
            else
                y = k.c[3] * (1.0f - v) * st.svfA.low + 0.908f * v * st.svfA.high;
            break;

        case M::K35:
        {
            // The feedback is the previous sample's second low-pass output minus its own low pass
            // at half g, in effect a high pass, so the resonance leaves the lowest frequencies
            // alone. The tanh limits the loop, and the output gain rises with resonance up to
            // double.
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


/** What a block of one model needs besides the channels. */
struct BlockRun
{
    float* buffers[2];
    bool oneBuffer;
    int numSamples;
    float glided[2];
    float ratios[2];
    float inputScale, outputScale, wet, dry;
};

/** The sample loop of one model, so the model's step inlines into it. */
template <FilterModel Model, bool Bounded>
[[gnu::noinline]] void runSteps (std::array<FilterChannelState, 2>& channels, const std::array<FilterCoeffs, 2>& coeffs,
               const FilterBlockValues& b, const FilterSettings& settings, const FilterTypeInfo& row, BlockRun& r) noexcept
{
    auto step = [&] (int channel, int j) __attribute__ ((always_inline))
    {
        // The ratio is applied before the sample is filtered, so the last sample of the block
        // lands on the target: from 100 to 1600 Hz over four samples the ratio is 2, giving 200,
        // 400, 800 and 1600.
        r.glided[channel] *= r.ratios[channel];
        float* buffer = r.buffers[channel];
        const float x = buffer[j];
        const float y = modelSample<Model, Bounded> (channels[(std::size_t) channel], coeffs[(std::size_t) channel], b,
                                                     x * r.inputScale, r.glided[channel], settings, row);
        buffer[j] = y * r.outputScale * r.wet + x * r.dry;
    };

    if (r.oneBuffer) // the second channel filters the first one's output
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int j = 0; j < r.numSamples; ++j)
                step (channel, j);
        return;
    }

    // The channels take turns sample by sample, so one channel's recursion overlaps the other's.
    for (int j = 0; j < r.numSamples; ++j)
    {
        step (0, j);
        step (1, j);
    }
}

/** The block of one model. */
template <FilterModel Model>
void runModel (std::array<FilterChannelState, 2>& channels, const std::array<FilterCoeffs, 2>& coeffs,
               const FilterBlockValues& b, const FilterSettings& settings, const FilterTypeInfo& row, BlockRun& r) noexcept
{
    // The formant model bypasses modelSample altogether. With one shared buffer each channel gets
    // a call of its own, and the second call filters what the first one wrote.
    if constexpr (Model == M::Formant)
    {
        FilterChannelState* const sts[2] = { &channels[0], &channels[1] };
        if (r.oneBuffer)
        {
            for (int channel = 0; channel < 2; ++channel)
                formantBlock (sts + channel, r.buffers + channel, r.glided + channel, r.ratios + channel, 1, r.numSamples, b,
                              settings, row, r.inputScale, r.outputScale, r.wet, r.dry);
        }
        else
        {
            formantBlock (sts, r.buffers, r.glided, r.ratios, 2, r.numSamples, b, settings, row, r.inputScale, r.outputScale,
                          r.wet, r.dry);
        }
        return;
    }

    // Models whose loop reaches gain 1 run their bound only when it bounds anything.
    if constexpr (Model == M::LadderTap || Model == M::MgLadder || Model == M::MgDirty || Model == M::Comb || Model == M::Flanger
                  || Model == M::Comb2 || Model == M::Phaser)
    {
        if (b.loopBound.active())
        {
            runSteps<Model, true> (channels, coeffs, b, settings, row, r);
            return;
        }
    }
    // Models outside the list above come here even when the bound is active, so a model whose step
    // starts to test Bounded has to join that list.
    runSteps<Model, false> (channels, coeffs, b, settings, row, r);
}

using RunModel = void (*) (std::array<FilterChannelState, 2>&, const std::array<FilterCoeffs, 2>&, const FilterBlockValues&,
                           const FilterSettings&, const FilterTypeInfo&, BlockRun&) noexcept;

template <int... Models>
constexpr std::array<RunModel, kNumFilterModels> modelRuns (std::integer_sequence<int, Models...>) noexcept
{
    // Builds the table in the order of the model numbers, so an entry's index is its FilterModel
    // value and a new model is covered as soon as kNumFilterModels counts it.
    return { &runModel<(FilterModel) Models>... };
}

/** runModel of every model, by model number. */
constexpr auto kModelRuns = modelRuns (std::make_integer_sequence<int, kNumFilterModels> {});
} // namespace

void MultimodeFilter::process (float* left, float* right, int numSamples, const FilterSettings& settings) noexcept
{
    // A change of type clears the state left by the old model, since models share the same state
    // members. A negative currentType marks the first call, which has nothing to clear.
    if (settings.type != currentType)
    {
        if (currentType >= 0)
            reset();
        currentType = settings.type;
    }

    const FilterTypeInfo& row = filterTypeTable[(std::size_t) std::clamp (settings.type, 0, kNumFilterTypes - 1)];
    const bool canRun = ! usesDelayMemory (row.model) || delaysReady();

    // Stereo at 0.5 leaves both channels at the set cutoff; at 1 the left one is an octave lower
    // and the right one an octave higher, and at 0 the reverse.
    const float cutoffs[2] = { settings.cutoffHz * std::exp2 (1.0f - 2.0f * settings.stereo),
                               settings.cutoffHz * std::exp2 (2.0f * settings.stereo - 1.0f) };

    // The clean setting runs the model at a sixteenth of the level and makes up for it afterwards,
    // which keeps the signal in the nearly straight part of the saturation curves.
    const float inputScale = settings.clean ? 1.0f / 16.0f : 1.0f;
    const float outputScale = settings.clean ? 16.0f : 1.0f;

    const float m = clampSafe (settings.mix, 0.0f, 1.0f);
    const float s = std::sin (m * kPi / 2.0f);
    float wet, dry;
    if (settings.equalPowerMix)
    {
        // Halfway, s * s is 0.5, so the wet gain is 0.5 and the dry gain 0.75, against 0.5 and 0.5
        // in the linear mix. Both laws agree at the two ends.
        wet = s * s * settings.level;
        dry = (1.0f - s * s * s * s) * settings.level;
    }
    else
    {
        wet = m * settings.level;
        dry = (1.0f - m) * settings.level;
    }

    // Has to come before the loop below, which limits the cutoffs with block.maxCutoff.
    updateBlockValues (settings);

    float* const buffers[2] = { left, right };
    float glided[2], ratios[2] { 1.0f, 1.0f }, limited[2];
    for (int channel = 0; channel < 2; ++channel)
    {
        const float target = cutoffs[channel];
        limited[channel] = clampSafe (target, 5.0f, block.maxCutoff);

        updateCoefficients (settings, row, channel, target);
        channels[(std::size_t) channel].cutoffValues.cutoff = -1.0f; // the settings may have moved

        glided[channel] = glidedCutoff[(std::size_t) channel];
        // The factor that takes the cutoff from its last value to the new one in numSamples equal
        // ratios. An empty block skips it, as 1 / numSamples would divide by zero.
        if (numSamples > 0)
            ratios[channel] = std::pow (limited[channel] / std::max (glided[channel], 1.0f), 1.0f / (float) numSamples);
        // Stores the exact target and not the product reached by the loop, so rounding in the
        // glide does not build up over blocks.
        glidedCutoff[(std::size_t) channel] = limited[channel];
    }

    if (canRun)
    {
        BlockRun run { { left, right }, left == right, numSamples, { glided[0], glided[1] }, { ratios[0], ratios[1] },
                       inputScale, outputScale, wet, dry };
        kModelRuns[(std::size_t) row.model](channels, coeffs, block, settings, row, run);
        return;
    }

    // Without delay memory the model passes nothing: the dry part alone.
    for (int channel = 0; channel < 2; ++channel)
        for (int j = 0; j < numSamples; ++j)
        {
            // If left and right are the same buffer, the dry gain is applied twice, once per
            // channel, just as it is when the model runs.
            float* buffer = buffers[channel];
            const float x = buffer[j];
            buffer[j] = 0.0f * outputScale * wet + x * dry;
        }
}

} // namespace nemra::dsp

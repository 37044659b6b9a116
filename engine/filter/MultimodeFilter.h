#pragma once

#include "engine/filter/BiquadDesign.h"
#include "engine/dsp/DelayLine.h"
#include "engine/dsp/DspHelpers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace nemra::dsp
{

/** What the owner of a filter passes to every process call, filled from its parameters. */
struct FilterSettings
{
    std::int32_t type = 1;       // filter type 0..107 (clamped when the type table is read)
    float cutoffHz = 425.0f;     // target cutoff before the stereo spread
    float resonance = 0.1f;      // 0..1
    float drive = 0.0f;          // 0..1
    float variation = 0.0f;      // 0..1, meaning depends on the model
    float stereo = 0.5f;         // 0..1, 0.5 = same cutoff on both channels
    float mix = 1.0f;            // dry/wet 0..1
    bool equalPowerMix = false;  // curved mix law
    float level = 1.0f;          // linear output gain
    bool clean = false;          // input / 16 before the input stage, output x 16
};

/** The 32 processing models behind the 108 filter types. */
enum class FilterModel : std::uint8_t
{
    LadderTap = 0,
    OnePole,
    SvfCascade,
    DualSvf,
    SvfMorph,
    Comb,
    Flanger,
    Phaser,
    FlangePhaser,
    ShelfEq,
    RingMod,
    SampleHold,
    CombBank,
    FrenchLowpass,
    GermanLowpass,
    AddBass,
    Formant,
    BandReject,
    DistComb,
    Scream,
    Wsp,
    DjMixer,
    Diffusor,
    MgLadder,
    AcidLadder,
    EmsLadder,
    MgDirty,
    PzSvf,
    Comb2,
    ExpMultimode,
    ExpBandpass,
    K35,
};

constexpr int kNumFilterModels = 32;
constexpr int kNumFilterTypes = 108;

/** One row of the type table: the model and three option bytes that parameterise it. */
struct FilterTypeInfo
{
    FilterModel model;
    std::uint8_t optionA;
    std::uint8_t optionB;
    std::uint8_t optionC;
};

extern const std::array<FilterTypeInfo, kNumFilterTypes> filterTypeTable;

/** Per-channel block coefficients c0..c10; which slot holds what depends on the model. */
struct FilterCoeffs
{
    std::array<float, 11> c { 1.0f, 2.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 1.0f };
};

/** Zero-delay one-pole at tan value t on state s; returns the low-pass output. */
inline float onePoleLow (float& s, float t, float in) noexcept
{
    const float G = t / (1.0f + t);
    const float low = s + G * (in - s);
    s = flushTiny (s + 2.0f * G * (in - s));
    return low;
}

inline float onePoleHigh (float& s, float t, float in) noexcept
{
    return in - onePoleLow (s, t, in);
}

/** The bound inside a feedback loop whose gain reaches 1 at the top of the resonance (the linear
    ladders' 4k, the combs' and phasers' feedback). Up to resonance 0.9 it does nothing. Above it,
    a fed-back value passes unchanged up to the knee; of what exceeds the knee, the share
    1 - 0.9 / resonance saturates softly. A large signal therefore meets no more loop gain than
    at resonance 0.9 and settles, while a small one keeps the full resonance: a loop at gain 1
    holds its ring at about the knee. */
struct LoopBound
{
    static constexpr float kKnee = 0.25f; // fed-back magnitude that passes unchanged

    float knee = std::numeric_limits<float>::infinity();
    float share = 0.0f;

    LoopBound() = default;

    explicit LoopBound (float resonance) noexcept
    {
        if (resonance > 0.9f)
        {
            knee = kKnee;
            share = 1.0f - 0.9f / resonance;
        }
    }

    /** Whether it bounds anything: above resonance 0.9. */
    bool active() const noexcept { return share > 0.0f; }

    float operator() (float v) const noexcept
    {
        const float a = std::abs (v);
        if (! (a > knee))
            return v;
        const float over = a - knee; // its saturated share, share x over x knee / (knee + over), levels off
        return std::copysign (a - share * over * over / (knee + over), v);
    }
};

/** The gains of the ladder's one-poles and its feedback at tan value g and feedback k. */
struct LadderGains
{
    float G = 0.0f, G2 = 0.0f, G3 = 0.0f, G4 = 0.0f;
    float oneMinusG = 1.0f;
    float fourK = 0.0f;       // 4k
    float denominator = 1.0f; // 1 + 4k G^4

    LadderGains() = default;

    LadderGains (float g, float k) noexcept
        : G (g / (1.0f + g)), G2 (G * G), G3 (G2 * G), G4 (G2 * G2), oneMinusG (1.0f - G), fourK (4.0f * k),
          denominator (1.0f + 4.0f * k * G4)
    {
    }
};

/** Four-stage zero-delay ladder with global feedback 4k, linear up to the loop's bound. */
struct LadderState
{
    float s1 = 0.0f, s2 = 0.0f, s3 = 0.0f, s4 = 0.0f;
    float y1 = 0.0f, y2 = 0.0f, y3 = 0.0f, y4 = 0.0f;

    /** The linear loop, for resonances at which the bound does nothing. */
    float tick (float in, const LadderGains& a, int poles) noexcept { return step<false> (in, a, poles, {}); }

    float tick (float in, const LadderGains& a, int poles, const LoopBound& bound) noexcept
    {
        return step<true> (in, a, poles, bound);
    }

private:
    template <bool Bounded>
    [[gnu::always_inline]] float step (float in, const LadderGains& a, int poles, const LoopBound& bound) noexcept
    {
        const float G = a.G;
        const float S = (s1 * a.G3 + s2 * a.G2 + s3 * G + s4) * a.oneMinusG;
        const float fed = a.fourK * (in * a.G4 + S) / a.denominator;
        const float u = in - (Bounded ? bound (fed) : fed);

        y1 = s1 + G * (u - s1);
        s1 = flushTiny (s1 + 2.0f * G * (u - s1));
        y2 = s2 + G * (y1 - s2);
        s2 = flushTiny (s2 + 2.0f * G * (y1 - s2));
        y3 = s3 + G * (y2 - s3);
        s3 = flushTiny (s3 + 2.0f * G * (y2 - s3));
        y4 = s4 + G * (y3 - s4);
        s4 = flushTiny (s4 + 2.0f * G * (y3 - s4));

        switch (poles)
        {
            case 2: return y2;
            case 3: return y3;
            default: return poles >= 4 ? y4 : y1;
        }
    }
};

/** Four-stage ladder with polynomial feedback of the stage outputs and a saturated input. */
struct PolyLadderState
{
    float s1 = 0.0f, s2 = 0.0f, s3 = 0.0f, s4 = 0.0f;

    float tick (float in, float g, float c1, float c2, float c3, float c4, float y) noexcept
    {
        const float G = g / (1.0f + g);
        const float oneMinusG = 1.0f - G;
        const float S1 = s1 * oneMinusG;
        const float S2 = G * S1 + s2 * oneMinusG;
        const float S3 = G * S2 + s3 * oneMinusG;
        const float S4 = G * S3 + s4 * oneMinusG;
        const float G2 = G * G;
        const float u = (in - (c1 * S1 + c2 * S2 + c3 * S3 + c4 * S4))
                        / ((1.0f + c1 * G + c2 * G2 + c3 * G2 * G + c4 * G2 * G2) * y);
        const float w = y * fastTanh (u);

        const float o1 = s1 + G * (w - s1);
        s1 = flushTiny (s1 + 2.0f * G * (w - s1));
        const float o2 = s2 + G * (o1 - s2);
        s2 = flushTiny (s2 + 2.0f * G * (o1 - s2));
        const float o3 = s3 + G * (o2 - s3);
        s3 = flushTiny (s3 + 2.0f * G * (o2 - s3));
        const float o4 = s4 + G * (o3 - s4);
        s4 = flushTiny (s4 + 2.0f * G * (o3 - s4));
        return o4;
    }
};

/** Circular float buffer of any length with a Catmull-Rom read. Like DelayLine, clear()
    zeroes only what was written since the last clear. */
class FractionalDelay
{
public:
    void prepare (int length);
    void clear() noexcept;

    /** Gives the memory back: length 0 until the next prepare. */
    void release();

    void write (float v) noexcept
    {
        buffer[(std::size_t) position] = v;
        if (++position >= length)
            position = 0;
        if (written < length)
            ++written;
    }

    /** Cubic read, delay limited to 2 .. length - 3. */
    float readCubic (float delay) const noexcept
    {
        const auto [i, f] = locate (delay, 2.0f);
        return catmullRom (buffer[(std::size_t) (i == 0 ? length - 1 : i - 1)], buffer[(std::size_t) i],
                           buffer[(std::size_t) wrap (i + 1)], buffer[(std::size_t) wrap (i + 2)], f);
    }

    /** Linear read, delay limited to 1 .. length - 3. */
    float readLinear (float delay) const noexcept
    {
        const auto [i, f] = locate (delay, 1.0f);
        const float a = buffer[(std::size_t) i];
        return a + f * (buffer[(std::size_t) wrap (i + 1)] - a);
    }

    int getLength() const noexcept { return length; }
    int getPosition() const noexcept { return position; }
    const float* data() const noexcept { return buffer.data(); }

private:
    struct ReadPoint
    {
        int index;
        float fraction;
    };

    /** Index and fraction of position - delay, the delay limited to minDelay .. length - 3. */
    ReadPoint locate (float delay, float minDelay) const noexcept
    {
        const float maxDelay = (float) length - 3.0f;
        delay = ! (delay >= minDelay) ? minDelay : (delay > maxDelay ? maxDelay : delay);
        float p = (float) position - delay;
        if (p < 0.0f)
            p += (float) length;
        const int i = (int) p;
        return { wrap (i), p - (float) i }; // wrap: p may round up to the length
    }

    int wrap (int i) const noexcept { return i >= length ? i - length : i; }

    std::vector<float> buffer;
    int length = 0;
    int position = 0;
    int written = 0; // slots written since the last clear, saturating at the length
};

/** A delay of a few samples that reads exactly as a DelayLine of the same size would (the same
    write positions, so the same rounding of the read point) from a fixed ring of the last 32
    samples. Needs no memory of its own; reads reach back at most 28 samples. */
class ShortDelay
{
public:
    /** Takes the size DelayLine::prepare (minSize) would give and write position 0. */
    void setSize (int minSize) noexcept;

    void clear() noexcept { ring.fill (0.0f); }

    void write (float v) noexcept
    {
        ring[position & kRingMask] = v;
        position = (position + 1) & mask;
    }

    /** Four-point Catmull-Rom read, delay limited to 2 .. 28. */
    float readCubic (float delay) const noexcept
    {
        const float maxDelay = std::min ((float) mask - 3.0f, (float) kRingMask - 3.0f);
        delay = ! (delay >= 2.0f) ? 2.0f : (delay > maxDelay ? maxDelay : delay);
        const float p = (float) position - delay;
        const float fi = std::floor (p);
        const auto i = (std::int32_t) fi;
        return catmullRom (at (i - 1), at (i), at (i + 1), at (i + 2), p - fi);
    }

private:
    static constexpr std::uint32_t kRingMask = 31;

    float at (std::int32_t i) const noexcept { return ring[(std::uint32_t) i & kRingMask]; }

    std::array<float, kRingMask + 1> ring {};
    std::uint32_t mask = kRingMask;
    std::uint32_t position = 0;
};

/** The formant model's band passes side by side: each lane a trapezoidal state-variable filter
    with SvfState::tick's arithmetic, laid out so the compiler steps the lanes together. A lane
    at g = k = 0 keeps its state. */
struct FormantBank
{
    static constexpr int kLanes = 8;
    std::array<float, kLanes> ic1 {}, ic2 {};

    void clear() noexcept
    {
        ic1.fill (0.0f);
        ic2.fill (0.0f);
    }

    /** One step of every lane at tan values g and dampings k; band receives the band passes. */
    void tick (float in, const std::array<float, kLanes>& g, const std::array<float, kLanes>& k,
               std::array<float, kLanes>& band) noexcept
    {
        for (std::size_t i = 0; i < (std::size_t) kLanes; ++i)
        {
            const float gi = g[i];
            const float f = 1.0f + gi * (gi + k[i]);
            const float b = (ic1[i] + gi * (in - ic2[i])) / f;
            const float l = ic2[i] + ic1[i] * gi / f + (in - ic2[i]) * gi * gi / f;
            ic1[i] = flushTiny (2.0f * b - ic1[i]);
            ic2[i] = flushTiny (2.0f * l - ic2[i]);
            band[i] = b;
        }
    }
};

/** Values a model derives from the cutoff of a sample and the block's settings alone. The
    cutoff stays put while no glide runs, so they are derived again only when it moves. */
struct CutoffValues
{
    float cutoff = -1.0f;           // the cutoff they were derived at; negative: none yet
    float g = 0.0f;                 // prewarped cutoff of the models that use it
    float t1 = 0.0f, t2 = 0.0f, t3 = 0.0f; // model-specific tans, gains or lengths
    std::array<float, 12> lengths {}; // comb bank read lengths: 0-7 combs, 8-11 allpasses
    LadderGains ladder;               // the linear ladders' gains
};

/** Signal state of one channel; which model uses which member is fixed per model. */
struct FilterChannelState
{
    CutoffValues cutoffValues;
    SvfState svfA, svfB;
    FormantBank formant;
    float onePoleP = 0.0f, onePoleQ = 0.0f, onePoleR = 0.0f;
    LadderState ladder;
    PolyLadderState polyLadder;
    std::array<float, 12> allpass {};
    DelayLine delayA, delayB;
    ShortDelay ladderTap; // the polynomial ladders' output delay
    float feedback = 0.0f;
    float heldValue = 0.0f;
    float holdPhase = 0.0f;
    double ringPhase1 = 0.0, ringPhase2 = 0.0;
    BiquadCoeffs biquad;
    float biquadZ1 = 0.0f, biquadZ2 = 0.0f;
    float screamPrevious = 0.0f;
    std::array<FractionalDelay, 12> fractional; // 0-7 long, 8-11 short
    std::array<float, 8> combDamp {};
    std::array<float, 8> combLow {};
    std::array<float, 4> allpassHighPass {};
    std::array<float, 4> allpassSmooth {};

    /** Zeroes all signal state; coefficients, sizes and write positions stay. */
    void clear() noexcept;
};

/** k = 1 / Q for a resonance 0..1: 2 at 0, 1/300 at 1 (log-interpolated Q table). */
float resonanceToDamping (float resonance) noexcept;

/** SVF output by mode: 0 low, 1 band, 2 high, 3 low + band + high (times gain); else low + high. */
inline float svfOutput (const SvfState& svf, int mode, float gain) noexcept
{
    switch (mode)
    {
        case 0: return svf.low * gain;
        case 1: return svf.band * gain;
        case 2: return svf.high * gain;
        case 3: return (svf.low + svf.band + svf.high) * gain;
        default: return svf.low + svf.high;
    }
}

/** Crossfade of three SVF outputs picked by the row's options B and C, swept by the variation. */
[[gnu::always_inline]] inline float morphSvfOutputs (const FilterTypeInfo& row, const FilterSettings& settings, const SvfState& svf) noexcept
{
    auto pick = [&svf] (int mode)
    {
        switch (mode)
        {
            case 0: return svf.low;
            case 1: return svf.band;
            case 2: return svf.high;
            case 3: return svf.low + svf.band + svf.high;
            default: return svf.low + svf.high;
        }
    };

    // At the sweep's start (or below it) only the first output plays.
    const float v = settings.variation;
    const float d = pick (row.optionB);
    if (! (v > 0.0f))
        return d;

    float c, b;
    if (row.optionB == 1)
    {
        c = svf.low + svf.band + svf.high;
        b = svf.low + svf.high;
    }
    else
    {
        c = pick (row.optionC);
        b = svf.high;
    }

    const float f = 2.0f * std::min (v, 1.0f);
    if (f >= 1.0f)
        return c + (b - c) * (f - 1.0f);
    return d + f * (c - d);
}

/** Values of the frame that depend only on the settings and the rate; computed once per block. */
struct FilterBlockValues
{
    float sampleRate = 44100.0f;
    float maxCutoff = 0.49f * 44100.0f; // 0.49 x sampleRate
    float inputGain = 1.0f;             // (1 + drive)^4
    float damping = 2.0f;               // resonanceToDamping (resonance)
    float cascadeDamping = 1.0f;        // damping of a cascaded second SVF
    float rc = 0.0f;                    // resonance clamped to 0..1
    float vc = 0.0f;                    // variation clamped to 0..1
    float variationHz = 20.0f;          // 20 x 1000^variation
    float variationTan = 0.0f;          // prewarp (variationHz)
    float ladderTapGain = 1.0f;         // 1 + 4 resonance x variation
    float cascadeGain = 1.0f;           // (1 + 4.08 resonance x variation) / (1 + 4.08 resonance)
    float mgLadderGain = 1.0f;
    float mgDirtyGain = 0.9f;
    LoopBound loopBound;                // the bound of the loops that reach gain 1
    double ringRatio = 1.0;             // 2^(2 variation)
};

/** The stereo multimode filter: 108 types over 32 models. Sized in prepare; process and
    reset never allocate. One instance per voice filter, effect unit or morph bank. */
class MultimodeFilter
{
public:
    MultimodeFilter();

    /** Stores the rate and resets. With delays, sizes every delay line of both channels for
        the rate (allocates); without, gives their memory back. */
    void prepare (float sampleRate, bool withDelays = true);

    /** Sizes the delay lines for the prepared rate without touching the rest of the state.
        Allocates: message thread, processing suspended. */
    void allocateDelays();

    /** Gives the delay memory back; models that need it pass nothing until allocateDelays. */
    void releaseDelays();

    /** True while the delay lines have memory. */
    bool delaysReady() const noexcept;

    /** True when filter type `type` (clamped to the table) runs on delay memory. */
    static bool typeUsesDelays (int type) noexcept;

    /** Clears the signal state of both channels. */
    void reset() noexcept;

    /** Filters both buffers in place (left = channel 0, right = channel 1). */
    void process (float* left, float* right, int numSamples, const FilterSettings& settings) noexcept;

    int getCurrentType() const noexcept { return currentType; }
    float getSampleRate() const noexcept { return sampleRate; }
    const FilterCoeffs& getCoefficients (int channel) const noexcept { return coeffs[channel & 1]; }

private:
    void updateBlockValues (const FilterSettings& settings) noexcept;
    void updateCoefficients (const FilterSettings& settings, const FilterTypeInfo& row, int channel, float targetCutoffHz) noexcept;

    std::array<FilterCoeffs, 2> coeffs;
    float sampleRate = 44100.0f;
    std::array<FilterChannelState, 2> channels;
    std::int32_t currentType = -1;
    std::array<float, 2> glidedCutoff { 425.0f, 425.0f };
    FilterBlockValues block;
};

} // namespace nemra::dsp

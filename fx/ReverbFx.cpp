/*
 * Builds a reverberant tail by circulating sound through eight parallel delay lines. Input passes
 * a pre-delay and, as a mono sum, four diffusers in series; the line outputs are mixed, scaled and
 * damped, joined by the new input and written back, while signed sums of them form the output.
 * computeReverbSettings turns the knobs into decay, damping and levels once per block, before any
 * sample runs. For one character a pitch-shifted return joins the loop, and ShimmerBalance sets
 * its gain from measured energies. process also counts quiet samples, and restsOnSilence uses that
 * count to replace the whole computation by moving the lines and clocks on.
 */
#include "fx/ReverbFx.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

#include <emmintrin.h>

namespace nemra::fx
{

namespace
{

constexpr int kWet = 0;
constexpr int kLevel = 1;
constexpr int kType = 3;
constexpr int kSize = 4;
constexpr int kDecay = 5;
constexpr int kPreDelay = 6;
constexpr int kDampSpin = 8;
constexpr int kLowCut = 9;
constexpr int kHighCut = 10;
constexpr int kMode = 12;
constexpr int kChorusRate = 13;
constexpr int kChorusDepth = 14;
constexpr int kWidth = 15;

enum Character
{
    // The order is the row order of kLineMs, kOutputOffsetDb and kDirectShare and the meaning of
    // the type parameter's value, so a new entry belongs at the end, with a row in each table and
    // a higher kNumCharacters.
    plate, hall, vintage, basin, nitrous, shimmer
};

constexpr int kNumCharacters = 6;

/** Base line lengths in ms per character. */
constexpr float kLineMs[kNumCharacters][ReverbFx::numLines] = {
    { 4.7f, 6.1f, 7.9f, 9.3f, 11.1f, 13.7f, 15.3f, 17.9f },
    { 29.7f, 37.1f, 41.1f, 43.7f, 53.3f, 59.9f, 67.7f, 73.1f },
    { 23.1f, 27.3f, 31.9f, 37.7f, 41.3f, 47.9f, 53.1f, 59.3f },
    { 41.1f, 47.3f, 53.9f, 61.7f, 69.1f, 77.3f, 85.9f, 93.1f },
    { 17.3f, 23.7f, 29.1f, 34.3f, 39.7f, 45.1f, 51.3f, 57.9f },
    { 31.3f, 38.1f, 44.9f, 51.1f, 58.3f, 64.7f, 71.9f, 79.3f },
};

// Added in dB to the gainDb of the settings: shimmer has -4 + 6 = 2 dB, a factor of about 1.26.
constexpr float kOutputOffsetDb[kNumCharacters] = { 7.0f, 8.0f, 6.1f, 4.4f, 8.7f, 6.0f };
// Share of the diffused input that goes straight to the output without passing the lines; process
// doubles it, so 0.5 adds it at full weight.
constexpr float kDirectShare[kNumCharacters] = { 0.0f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f };

// Breakpoints of the settings tables.
constexpr float kPlateSize[] = { 0, 10, 20, 35, 50, 65, 80, 100 };
// The tables read against these points need five values as well, because interpolate takes the
// last index from the breakpoints alone.
constexpr float kSize5[] = { 0, 10, 35, 90, 100 };
constexpr float kWidth11[] = { 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100 };

constexpr float kPlateDecay[] = { 0.38f, 0.38f, 0.82f, 2.71f, 8.33f, 11.6f, 12.3f, 11.9f };
constexpr float kPlateDampX[] = { 0, 25, 50, 75, 100 };
constexpr float kPlateDamp[] = { 0.0f, 0.01f, 0.099f, 0.672f, 1.88f };
constexpr float kPlateEarly[] = { 16.6f, 28.2f, 42.0f, 52.0f, 53.8f, 54.3f, 54.4f, 54.4f };
constexpr float kPlateGain[] = { -19.2f, -4.8f, -4.4f, -4.6f, -6.4f, -8.7f, -4.8f, -5.0f };

constexpr float kHallA[] = { 0.3f, 0.49f, 1.35f, 8.0f, 9.5f };
constexpr float kHallDecayX[] = { 0, 15, 31.25f, 60, 100, 150, 250 };
// Starts at 0 and so has to be read linearly; the geometric form would divide by that first value.
constexpr float kHallB[] = { 0.0f, 1.3f, 2.85f, 6.2f, 14.9f, 32.0f, 80.0f };
constexpr float kHallDampTime[] = { 2.0f, 2.6f, 6.5f, 60.0f, 70.0f };
constexpr float kHallGain[] = { -6.5f, -6.5f, -1.7f, -9.3f, -10.3f };
constexpr float kHallWidth[] = { 1.316f, 1.296f, 1.177f, 1.15f, 1.09f, 1.041f, 1.041f, 1.063f, 1.169f, 1.307f, 1.421f };

constexpr float kVintageDecay[] = { 0.4f, 0.56f, 1.67f, 16.5f, 20.0f };
constexpr float kVintageRateX[] = { 0, 25, 50, 52, 75, 100 };
constexpr float kVintageRate[] = { 0.38f, 0.51f, 0.96f, 1.0f, 1.21f, 1.38f };
constexpr float kVintageDampX[] = { 15, 31.25f, 60, 100, 150, 250 };
constexpr float kVintageDampTime[] = { 3.0f, 4.2f, 6.4f, 10.0f, 15.0f, 40.0f };
constexpr float kVintageWidth[] = { 0.865f, 0.866f, 0.867f, 0.87f, 0.878f, 0.893f, 0.911f, 0.932f, 0.947f, 0.965f, 0.985f };

constexpr float kBasinDecay[] = { 1.0f, 1.53f, 7.35f, 33.0f, 40.0f };
constexpr float kBasinDamp[] = { 0.0f, 0.0f, 0.26f, 0.15f, 0.14f };
constexpr float kBasinGain[] = { -3.3f, -3.3f, -3.1f, -0.2f, -0.2f };
// The zeros at the end make the side gain 0, so from a width of 90 both channels carry the same
// signal.
constexpr float kBasinWidth[] = { 0.992f, 0.992f, 0.992f, 1.133f, 1.153f, 1.171f, 0.879f, 0.289f, 0.064f, 0.0f, 0.0f };

constexpr float kNitrousDecay[] = { 0.65f, 0.65f, 0.61f, 1.17f, 1.3f };

/** Breakpoint table: y0 at or below x0, the last value at or above the last breakpoint,
    otherwise linear or geometric between the two breakpoints around x. */
float interpolate (std::span<const float> xs, std::span<const float> ys, float x, bool geometric) noexcept
{
    const std::size_t last = xs.size() - 1;
    // Negated so that a NaN also ends here; in the search below it would fail the comparison and
    // spread into the settings.
    if (! (x > xs[0]))
        return ys[0];
    if (x >= xs[last])
        return ys[last];

    std::size_t k = 0;
    // Needs no bound of its own: x is below the last breakpoint here, so the search stops with k +
    // 1 still inside the table.
    while (x >= xs[k + 1])
        ++k;

    const float t = (x - xs[k]) / (xs[k + 1] - xs[k]);
    // The geometric form suits times, where ratios count. For kPlateDecay at size 15, t is 0.5
    // between 0.38 and 0.82, which gives 0.558 where the linear form gives 0.6.
    return geometric ? ys[k] * std::pow (ys[k + 1] / ys[k], t) : ys[k] + t * (ys[k + 1] - ys[k]);
}

float linear (std::span<const float> xs, std::span<const float> ys, float x) noexcept
{
    return interpolate (xs, ys, x, false);
}

float geometric (std::span<const float> xs, std::span<const float> ys, float x) noexcept
{
    return interpolate (xs, ys, x, true);
}

/** Level below which the network counts as quiet (-160 dBFS). */
constexpr float kQuiet = 1.0e-8f;

/** Phase step per sample of the line modulation. */
double chorusStep (float chorusRate, double rate) noexcept
{
    // In cycles per sample: a chorus rate of 0 gives 0.1 Hz, 52 gives 1.14 Hz and 100 gives 2.1
    // Hz.
    return (0.1 + 0.02 * chorusRate) / rate;
}

constexpr double kShimmerRate = 12.5; // pitch-shift grains per second

/** Up to this Damp/Spin (its default) every Shimmer tail dies away as it is. Above it the pitched
    return is high-passed, from 0 Hz here to 80 Hz at 100 (the lows an 80 ms grain cannot shift
    would go round unshifted), and held to what keeps the network's energy falling by at least
    kShimmerLeastDecay dB a second. */
constexpr float kShimmerFreeSpin = 25.0f;
constexpr double kShimmerLeastDecay = 1.0;
constexpr double kShimmerLowCutPerSpin = 80.0 / 75.0; // Hz

// What the network lines hold saturates from +12 dBFS towards +15.6 dBFS.
constexpr float kLoopKnee = 4.0f;
constexpr float kLoopSpan = 2.0f;

/** 0 up to Size 35, rising to 1 at Size 35 + span. */
float sizeAbove35 (float size, float span) noexcept
{
    return std::clamp ((size - 35.0f) / span, 0.0f, 1.0f);
}

// Four lines at a time in SSE2 (the x86-64 baseline), each lane doing the scalar operations of
// DelayLine and OnePoleLowPass in the same order, so the results are the same to the bit.

inline __m128 select (__m128 mask, __m128 ifSet, __m128 otherwise) noexcept
{
    // Works bit by bit, so each mask lane must be all ones or all zeros, as the SSE comparisons
    // deliver them.
    return _mm_or_ps (_mm_and_ps (mask, ifSet), _mm_andnot_ps (mask, otherwise));
}

inline __m128 absolute (__m128 v) noexcept
{
    return _mm_and_ps (v, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)));
}

inline float horizontalSum (__m128 v) noexcept
{
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, v);
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

/** dsp::flushTiny per lane (NaN passes, as there). */
inline __m128 flushTiny (__m128 v) noexcept
{
    return _mm_and_ps (_mm_cmpnlt_ps (absolute (v), _mm_set1_ps (dsp::kFlushThreshold)), v);
}

/** The delay limits of DelayLine::readCubic: minDelay below (NaN included), maxDelay above. */
inline __m128 limitDelay (__m128 delay, __m128 minDelay, __m128 maxDelay) noexcept
{
    delay = select (_mm_cmpge_ps (delay, minDelay), delay, minDelay);
    return select (_mm_cmpgt_ps (delay, maxDelay), maxDelay, delay);
}

/** DelayLine::readCubic of four lines that share their size (mask + 1) and write position, at
    delays already limited to 2 .. size - 4. */
inline __m128 readCubic (const float* const* data, std::uint32_t mask, __m128 position, __m128 delay) noexcept
{
    // Negative whenever the delay reaches back past the start of the buffer, which is why a true
    // floor is needed below.
    const __m128 p = _mm_sub_ps (position, delay);
    const __m128i truncated = _mm_cvttps_epi32 (p);
    const __m128 whole = _mm_cvtepi32_ps (truncated);
    // The conversion cuts towards zero: -2.3 becomes -2, which lies above p, so the floor is -3
    // and t is 0.7.
    const __m128 above = _mm_cmpgt_ps (whole, p); // truncated up: floor is one less
    const __m128 t = _mm_sub_ps (p, _mm_sub_ps (whole, _mm_and_ps (above, _mm_set1_ps (1.0f))));

    alignas (16) std::int32_t index[4];
    // A set comparison lane read as an integer is -1, so adding it takes the one off.
    _mm_store_si128 ((__m128i*) index, _mm_add_epi32 (truncated, _mm_castps_si128 (above)));

    __m128 row[4];
    for (int k = 0; k < 4; ++k)
    {
        const float* d = data[k];
        // The point before the floor comes first. The mask wraps negative indexes to the end of
        // the buffer, which works because the size is a power of two.
        const std::uint32_t first = (std::uint32_t) (index[k] - 1) & mask;
        // At first = mask - 3 the four points still end on the last element, so one load serves;
        // beyond that they straddle the end and are fetched singly.
        row[k] = first <= mask - 3 ? _mm_loadu_ps (d + first)
                                   : _mm_setr_ps (d[first], d[(first + 1) & mask], d[(first + 2) & mask], d[(first + 3) & mask]);
    }
    // Before this a row holds four neighbouring points of one line; after it, the same point of
    // four lines.
    _MM_TRANSPOSE4_PS (row[0], row[1], row[2], row[3]);
    const __m128 a = row[0], b = row[1], c = row[2], e = row[3];

    // Cubic through four points: at t = 0 the result is b, at t = 1 it is c, while a and e shape
    // the slopes there.
    const __m128 half = _mm_set1_ps (0.5f);
    const __m128 x1 = _mm_mul_ps (_mm_sub_ps (c, a), half);
    const __m128 x2 = _mm_sub_ps (_mm_add_ps (_mm_sub_ps (a, _mm_mul_ps (_mm_set1_ps (2.5f), b)), _mm_mul_ps (_mm_set1_ps (2.0f), c)),
                                  _mm_mul_ps (e, half));
    const __m128 x3 = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (1.5f), _mm_sub_ps (b, c)), _mm_mul_ps (_mm_sub_ps (e, a), half));
    return _mm_add_ps (b, _mm_mul_ps (t, _mm_add_ps (x1, _mm_mul_ps (t, _mm_add_ps (x2, _mm_mul_ps (t, x3))))));
}

} // namespace

// Works from its arguments alone and keeps no state. The values set first stand for characters
// that don't replace them, and a knob that a character doesn't read, such as decay for the plate,
// has no effect on it.
ReverbSettings computeReverbSettings (int type, float size, float dampSpin, float decay, float mode,
                                      float width, float chorusRate) noexcept
{
    ReverbSettings s;
    s.earlyTime = 0.0f;
    s.gainDb = -4.0f;
    s.stereoWidth = 0.011f * width;
    s.monoOutput = false;

    switch (std::clamp (type, 0, kNumCharacters - 1))
    {
        case plate:
            s.decayTime = geometric (kPlateSize, kPlateDecay, size);
            // Past 75 the spin shortens the tail, down to a factor of 0.66 at 100.
            if (dampSpin > 75.0f)
                s.decayTime *= 1.0f - 0.0136f * (dampSpin - 75.0f);
            s.damping = linear (kPlateDampX, kPlateDamp, dampSpin) + 0.05f * sizeAbove35 (size, 15.0f);
            s.earlyTime = linear (kPlateSize, kPlateEarly, size);
            s.gainDb = linear (kPlateSize, kPlateGain, size);
            s.stereoWidth = 0.00891f * width;
            break;

        case hall:
        {
            const float a = geometric (kSize5, kHallA, size);
            const float b = linear (kHallDecayX, kHallB, decay);
            // The larger of the two times dominates: size 35 gives 1.35 s and decay 100 gives 14.9
            // s, together 14.96 s. At decay 0 the size alone decides.
            s.decayTime = std::sqrt (a * a + b * b);
            s.damping = 1.0f / geometric (kSize5, kHallDampTime, size);
            s.gainDb = linear (kSize5, kHallGain, size);
            s.stereoWidth = (0.72f + 0.3f * sizeAbove35 (size, 55.0f)) * linear (kWidth11, kHallWidth, width);
            break;
        }

        case vintage:
        {
            // Below 5 the tail is a fixed short one, and size and chorus rate no longer affect its
            // length.
            if (decay < 5.0f)
            {
                s.decayTime = 0.55f;
                s.damping = 1.0f / 3.0f;
            }
            else
            {
                s.decayTime = geometric (kSize5, kVintageDecay, size) * linear (kVintageRateX, kVintageRate, chorusRate);
                // The table begins with 3 at a decay of 15, so the two halves meet without a jump.
                s.damping = 1.0f / (decay <= 15.0f ? 3.0f : geometric (kVintageDampX, kVintageDampTime, decay));
            }
            s.gainDb = -7.9f;
            // Both branches give 0.8 at size 35, so the width doesn't jump there.
            const float w = size < 35.0f ? 1.0f - size / 175.0f : 0.8f - 0.2f * sizeAbove35 (size, 55.0f);
            s.stereoWidth = w * linear (kWidth11, kVintageWidth, width);
            break;
        }

        case basin:
        {
            // From a mode of 80 the tail is cut to 0.4 s whatever the size.
            s.decayTime = mode >= 80.0f ? 0.4f : geometric (kSize5, kBasinDecay, size);
            s.damping = linear (kSize5, kBasinDamp, size);
            s.gainDb = linear (kSize5, kBasinGain, size);
            const float w = size < 35.0f ? 0.6f + size / 175.0f : 0.8f + 0.15f * sizeAbove35 (size, 55.0f);
            s.stereoWidth = w * linear (kWidth11, kBasinWidth, width);
            break;
        }

        case nitrous:
        {
            const float d = std::clamp (0.004f * decay, 0.0f, 0.998f);
            // At decay 0 the divisor is 1 and the table value stands. Decay 100 at size 35 gives
            // 0.61 / 0.2875 = 2.12 s. The floor of 0.002 keeps the divisor from nearing 0 at the
            // top of the knob.
            s.decayTime = geometric (kSize5, kNitrousDecay, size) / std::max (0.002f, 1.0f - std::pow (d, 0.37f));
            const float e = std::max (size - 35.0f, 0.0f);
            s.damping = 1.0f / (4.6f + 0.06f * e);
            s.earlyTime = 112.0f + 0.13272727f * e;
            s.gainDb = size > 35.0f ? -4.4f + 0.08181818f * (size - 35.0f) : -4.4f - 0.16f * (35.0f - size);
            s.monoOutput = true;
            break;
        }

        default: // shimmer
            // The spin knob sets the length here: at 100 it gives 4.7 s at size 0 and 13.7 s at
            // size 100.
            s.decayTime = 0.2f + dampSpin * dampSpin * (0.00045f + 0.000009f * size);
            s.damping = 0.1f;
            break;
    }

    // Written so that a NaN also becomes 0.05. The result is a divisor in process and must stay
    // above 0.
    s.decayTime = ! (s.decayTime >= 0.05f) ? 0.05f : std::min (s.decayTime, 300.0f);
    return s;
}

// Fills in the two arguments it doesn't receive: width has no influence on the time, and a chorus
// rate of 52 is the point where the vintage rate table holds 1.
float estimateReverbDecay (int type, float size, float dampSpin, float decay, float mode) noexcept
{
    return computeReverbSettings (std::clamp (type, 0, kNumCharacters - 1), size, dampSpin, decay, mode, 20.0f, 52.0f)
        .decayTime;
}

// Keeps the sums of a stretch that the end of a block cut short. They wait apart from the smoothed
// values until update adds them, so the stretch is smoothed once, as a whole, however blocks
// divide it.
void ReverbFx::ShimmerBalance::carry (float addedSum, float crossSum, float lossSum, float energySum) noexcept
{
    pendingAdded += addedSum;
    pendingCross += crossSum;
    pendingLoss += lossSum;
    pendingEnergy += energySum;
}

// Takes the sums of the stretch's last part, adds the pending ones, smooths the four totals and
// derives the return's gain for the samples that follow. `added` and `cross` must be measured
// before that gain, since the gain is what is solved for.
void ReverbFx::ShimmerBalance::update (float addedSum, float crossSum, float lossSum, float energySum, float decay,
                                       float leastDecay) noexcept
{
    added = dsp::flushTiny (decay * added + addedSum + pendingAdded);
    cross = dsp::flushTiny (decay * cross + crossSum + pendingCross);
    loss = dsp::flushTiny (decay * loss + lossSum + pendingLoss);
    energy = dsp::flushTiny (decay * energy + energySum + pendingEnergy);
    pendingAdded = pendingCross = pendingLoss = pendingEnergy = 0.0f;
    count = 0;

    // The largest k in 0..1 with k^2 added + k cross <= allowed.
    const float allowed = loss - leastDecay * energy;
    // The full return fits within what is allowed, or there is no return to hold back; a NaN in
    // `added` lands here too.
    if (! (added > 0.0f) || added + cross <= allowed)
    {
        gain = 1.0f;
        return;
    }
    // With added 4, cross 2 and allowed 3 the discriminant is 52 and k is 0.651, and 4 k^2 + 2 k
    // comes back to 3. If no k meets the limit, the vertex of the parabola is taken, the gain that
    // adds the least energy.
    const float discriminant = cross * cross + 4.0f * added * allowed;
    const float k = discriminant > 0.0f ? (std::sqrt (discriminant) - cross) / (2.0f * added) : -cross / (2.0f * added);
    gain = std::clamp (k, 0.0f, 1.0f);
}

ReverbFx::ReverbFx (std::uint32_t id_)
    : FxUnit (FxType::Reverb, id_)
{
}

// The eight lines must get the same length, since process takes size and write position from the
// first for all of them. The shimmer line has to hold the 80 ms at which a grain starts.
void ReverbFx::onPrepare (int)
{
    const double rate = sampleRate;
    for (auto& line : lines)
        line.prepare (68 + (int) std::floor (0.35 * rate));
    for (auto& line : diffusers)
        line.prepare (20 + (int) std::floor (0.03 * rate));
    preDelayL.prepare (20 + (int) std::floor (3.0 * rate));
    preDelayR.prepare (20 + (int) std::floor (3.0 * rate));
    shimmerLine.prepare (20 + (int) std::floor (0.2 * rate));
}

// With quietSamples back at 0, a full span of quiet has to pass again before restsOnSilence takes
// over.
void ReverbFx::reset()
{
    for (auto& line : lines)
        line.clear();
    for (auto& line : diffusers)
        line.clear();
    preDelayL.clear();
    preDelayR.clear();
    shimmerLine.clear();
    for (auto& f : damping)
        f.clear();
    for (auto& f : lowCut)
        f.clear();
    for (auto& f : highCut)
        f.clear();
    shimmerPhase = 0.0;
    quietSamples = 0;
    shimmerBalance = {};
    shimmerLowCut.clear();
}

// Stands in for process on a silent block and returns true if it did; on false nothing has changed
// and the block still has to be processed.
bool ReverbFx::restsOnSilence (int numSamples) noexcept
{
    // The longest way a value can take through the unit: pre-delay, diffusers and shimmer line in
    // series, plus one of the eight parallel lines. Quiet for less than this could still leave
    // sound waiting in a line.
    std::int64_t span = preDelayL.size() + lines[0].size() + shimmerLine.size();
    for (const auto& line : diffusers)
        span += line.size();
    if (quietSamples < span)
        return false;

    // The lines move on as if the silence had been written: reads keep their positions, so
    // their rounding, exactly.
    for (auto* line : { &preDelayL, &preDelayR, &diffusers[0], &diffusers[1], &diffusers[2], &diffusers[3] })
        line->writeZeros (numSamples);
    for (auto& line : lines)
        line.writeZeros (numSamples);
    advanceClocks (numSamples);
    quietSamples += numSamples;
    return true;
}

// Moves the phases and the shimmer line on just as process would, so sound that returns after a
// rest meets the same modulation.
void ReverbFx::advanceClocks (int numSamples) noexcept
{
    const double modStep = chorusStep (modulatedValue (kChorusRate), sampleRate);
    // Added step by step, because one multiplication would round differently from the sums in
    // process.
    for (int n = 0; n < numSamples; ++n)
    {
        modPhase += modStep;
        modPhase -= std::floor (modPhase);
    }

    if (std::clamp ((int) modulatedValue (kType), 0, kNumCharacters - 1) == shimmer)
    {
        const double shimmerStep = kShimmerRate / sampleRate;
        for (int n = 0; n < numSamples; ++n)
        {
            shimmerPhase += shimmerStep;
            shimmerPhase -= std::floor (shimmerPhase);
        }
        shimmerLine.writeZeros (numSamples);
    }
}

void ReverbFx::process (float* left, float* right, int numSamples, const FxContext&)
{
    std::copy_n (left, numSamples, dryL.data());
    std::copy_n (right, numSamples, dryR.data());

    // Block set-up: every coefficient once per block.
    const double rate = sampleRate;
    const int type = std::clamp ((int) modulatedValue (kType), 0, kNumCharacters - 1);
    const float size = modulatedValue (kSize);
    const float mode = modulatedValue (kMode);
    const float chorusRate = modulatedValue (kChorusRate);
    const float chorusDepth = modulatedValue (kChorusDepth);
    const float dampSpin = modulatedValue (kDampSpin);
    const ReverbSettings settings = computeReverbSettings (type, size, dampSpin, modulatedValue (kDecay),
                                                           mode, modulatedValue (kWidth), chorusRate);

    const double modStep = chorusStep (chorusRate, rate);
    // In samples: a depth of 100 moves the vintage lines by up to 6 and others by up to 3, while
    // plate and hall stand still.
    const float modDepth = 12.0f * chorusDepth * (type == vintage ? 0.005f : (type == plate || type == hall ? 0.0f : 0.0025f));

    // Grows from 0.35 at size 0 to 2.03 for the plate and 2.75 for the rest at 100, so the longest
    // base length, 93.1 ms, becomes 256 ms and fits the 350 ms prepared.
    const float lineScale = 0.35f + size * (type == plate ? 0.0168f : 0.024f);
    const float maxLineDelay = (float) lines[0].size() - 8.0f;
    std::array<float, numLines> lineDelay {}, feedbackGain {}, dampingCoeff {};

    for (int i = 0; i < numLines; ++i)
    {
        float ms = kLineMs[type][i] * lineScale;
        if (type == nitrous)
            ms *= 1.0f + 0.006f * mode * std::sin (1.7f * (float) i + 0.03f * mode);
        const float d = std::clamp ((float) rate * ms / 1000.0f, 8.0f, maxLineDelay);
        lineDelay[(size_t) i] = d;

        const double seconds = d / rate;
        // Loses 60 dB over decayTime. The loss per pass is in proportion to the line's length, so
        // long and short lines fade at the same pace: 60 ms at 3 s gives 0.871.
        feedbackGain[(size_t) i] = (float) std::pow (10.0, -3.0 * seconds / settings.decayTime);

        const double topCutoff = std::min (0.45 * rate, 20000.0);
        double fc = topCutoff;
        // Damping is an extra loss at 3 kHz, expressed like the decay as one over a time. The
        // cutoff is where a one-pole low-pass has just that loss: 60 ms with a damping of 1/3 asks
        // for 0.871 at 3 kHz and gives about 5.3 kHz. A negligible loss leaves the filter at its
        // top.
        if (std::pow (10.0, -3.0 * seconds * settings.damping) <= 0.99999)
        {
            fc = 3000.0 / std::sqrt (std::max (std::pow (10.0, 6.0 * seconds * settings.damping) - 1.0, 1e-9));
            fc = fc < 200.0 ? 200.0 : std::min (fc, topCutoff);
        }
        dampingCoeff[(size_t) i] = onePoleCoefficient (fc, rate);
    }

    // The first line already delays the sound, so the pre-delay adds the remainder: the plate at
    // size 50 wants 53.8 ms, its line gives 5.6 and 48.2 are left.
    const double extraMs = settings.earlyTime > 0.0f ? std::max (0.0, settings.earlyTime - 1000.0 * lineDelay[0] / rate) : 0.0;
    // The knob is in seconds, the extra in ms.
    const auto preDelay = (float) (rate * (modulatedValue (kPreDelay) + extraMs / 1000.0));

    // Low cut runs from 20 Hz to 1000 Hz, high cut from 20 kHz down to 500 Hz, both in equal
    // ratios per knob step.
    const float lowCutCoeff = onePoleCoefficient (20.0 * std::pow (50.0, modulatedValue (kLowCut) / 100.0), rate);
    const float highCutCoeff = onePoleCoefficient (20000.0 * std::pow (0.025, modulatedValue (kHighCut) / 100.0), rate);
    const auto outputGain = (float) std::pow (10.0, (settings.gainDb + kOutputOffsetDb[type]) / 20.0);
    const float directShare = 2.0f * kDirectShare[type];
    const float sideGain = settings.monoOutput ? 0.0f : 0.175f * outputGain * 0.7071f * settings.stereoWidth;
    const float midGain = 0.175f * outputGain;

    const float diffuserGain = type == plate ? 0.7f : 0.6f;
    constexpr double diffuserBase[numDiffusers] = { 0.00065, 0.00105, 0.0017, 0.00255 };
    constexpr double diffuserPerSize[numDiffusers] = { 0.000013, 0.000021, 0.000034, 0.000051 };
    std::array<float, numDiffusers> diffuserDelay {};
    for (int j = 0; j < numDiffusers; ++j)
        diffuserDelay[(size_t) j] = std::clamp ((float) (rate * (diffuserBase[j] + diffuserPerSize[j] * size)), 2.0f,
                                                (float) diffusers[(size_t) j].size() - 3.0f);

    const bool isShimmer = type == shimmer;
    const double shimmerStep = kShimmerRate / rate;
    const auto shimmerSpan = (float) rate;

    // sin (a + i pi / 4) = sin a cos (i pi / 4) + cos a sin (i pi / 4): two sines per sample.
    constexpr float r = 0.70710678f;
    // The lines sit an eighth of a cycle apart, so their offsets cancel and the total length of
    // the network stays the same while it is modulated.
    constexpr float rotCos[numLines] = { 1, r, 0, -r, -1, -r, 0, r };
    constexpr float rotSin[numLines] = { 0, r, 1, r, 0, -r, -1, -r };
    constexpr double twoPi = 2.0 * std::numbers::pi;
    constexpr float pi = std::numbers::pi_v<float>;

    // Serves as a wrap mask, which relies on a size that is a power of two.
    const std::uint32_t lineMask = (std::uint32_t) lines[0].size() - 1;
    const float* lineData[numLines];
    for (int i = 0; i < numLines; ++i)
        lineData[i] = lines[(size_t) i].data();
    const __m128 minCubicDelay = _mm_set1_ps (2.0f);
    const __m128 maxCubicDelay = _mm_set1_ps ((float) lineMask - 3.0f);
    const __m128 four = _mm_set1_ps (4.0f);
    const __m128 baseDelay[2] = { _mm_loadu_ps (lineDelay.data()), _mm_loadu_ps (lineDelay.data() + 4) };
    const __m128 fixedDelay[2] = { limitDelay (baseDelay[0], minCubicDelay, maxCubicDelay),
                                   limitDelay (baseDelay[1], minCubicDelay, maxCubicDelay) };
    const __m128 rotCosVec[2] = { _mm_loadu_ps (rotCos), _mm_loadu_ps (rotCos + 4) };
    const __m128 rotSinVec[2] = { _mm_loadu_ps (rotSin), _mm_loadu_ps (rotSin + 4) };
    const __m128 feedbackVec[2] = { _mm_loadu_ps (feedbackGain.data()), _mm_loadu_ps (feedbackGain.data() + 4) };
    const __m128 dampingVec[2] = { _mm_loadu_ps (dampingCoeff.data()), _mm_loadu_ps (dampingCoeff.data() + 4) };
    // The damping filters live in registers during the block; their states must be stored back
    // after the loop or the next block would start from old ones.
    __m128 dampingState[2];
    for (int h = 0; h < 2; ++h)
        dampingState[h] = _mm_setr_ps (damping[(size_t) (4 * h)].z, damping[(size_t) (4 * h + 1)].z,
                                       damping[(size_t) (4 * h + 2)].z, damping[(size_t) (4 * h + 3)].z);
    __m128 linePeak = _mm_setzero_ps();

    // Above the default spin the pitched return, fed back into every line, can bring back more
    // than the network loses on its way round, and the tail grows. The return is then held to
    // what leaves the network's energy E falling by kShimmerLeastDecay dB a second: per stretch
    // of kBalanceStretch samples, the energy the return adds to the line writes (8 s^2 and
    // 2 s x the sum of the damped feedback), the energy the network loses (taps^2 minus damped
    // feedback^2) and E (each line's taps^2 times its length) are summed and smoothed over
    // 0.2 s, and the return's gain is the largest with added <= lost - least decay x E.
    const bool balanced = isShimmer && dampSpin > kShimmerFreeSpin;
    float shimmerLowCutCoeff = 0.0f, balanceDecay = 0.0f, leastDecay = 0.0f;
    if (balanced)
    {
        const double lowCutTan = std::tan (std::numbers::pi * std::clamp (kShimmerLowCutPerSpin * (dampSpin - kShimmerFreeSpin), 0.0, 0.49 * rate) / rate);
        // Half of a one-pole low-pass whose output is later subtracted: at a spin of 100 the cut
        // lies at 80 Hz.
        shimmerLowCutCoeff = (float) (lowCutTan / (1.0 + lowCutTan));
        balanceDecay = (float) std::exp (-(double) kBalanceStretch / (0.2 * rate));
        // One dB a second as a share of energy per sample, since E is summed sample by sample:
        // 4.8e-6 at 48 kHz.
        leastDecay = (float) (kShimmerLeastDecay * std::log (10.0) / 10.0 / rate);
    }
    else
    {
        // Drops old measurements, so a later return above the default spin starts fresh.
        shimmerBalance = {};
        shimmerLowCut.clear();
    }
    __m128 tapPower[2] = { _mm_setzero_ps(), _mm_setzero_ps() };
    __m128 dampedPower = _mm_setzero_ps(), returnCross = _mm_setzero_ps();
    float returnPower = 0.0f;
    const auto networkEnergy = [&] { return horizontalSum (_mm_add_ps (_mm_mul_ps (tapPower[0], baseDelay[0]),
                                                                       _mm_mul_ps (tapPower[1], baseDelay[1]))); };
    const auto tapTotal = [&] { return horizontalSum (_mm_add_ps (tapPower[0], tapPower[1])); };
    const __m128 loopKnee = _mm_set1_ps (kLoopKnee);

    float peak = 0.0f; // of the input, the line writes and the output
    for (int n = 0; n < numSamples; ++n)
    {
        // Taken before the output overwrites the input in place.
        peak = std::max (peak, std::max (std::abs (left[n]), std::abs (right[n])));
        preDelayL.write (left[n]);
        preDelayR.write (right[n]);
        float l = left[n], rt = right[n];
        // At a delay of one sample or less the input is used directly instead of being read from
        // the line.
        if (preDelay > 1.0f)
        {
            l = preDelayL.readLinear (preDelay);
            rt = preDelayR.readLinear (preDelay);
        }

        float diff = (l + rt) * 0.5f;
        // Allpass sections: the same gain, with opposite sign, goes round the line and past it, so
        // echoes get denser while the level at every frequency stays the same.
        for (int j = 0; j < numDiffusers; ++j)
        {
            auto& line = diffusers[(size_t) j];
            const float d = line.readLinear (diffuserDelay[(size_t) j]);
            const float v = diff + diffuserGain * d;
            line.write (dsp::flushTiny (v));
            diff = d - diffuserGain * v;
        }

        // Runs on even when modDepth is 0, as it does in advanceClocks.
        modPhase += modStep;
        modPhase -= std::floor (modPhase);

        // The lines are prepared, written and skipped together: one size and write position.
        const __m128 position = _mm_set1_ps ((float) lines[0].writePosition());
        __m128 tapVec[2];
        if (modDepth != 0.0f)
        {
            const __m128 s = _mm_set1_ps (modDepth * (float) std::sin (twoPi * modPhase));
            const __m128 c = _mm_set1_ps (modDepth * (float) std::cos (twoPi * modPhase));
            for (int h = 0; h < 2; ++h)
            {
                __m128 d = _mm_add_ps (_mm_add_ps (baseDelay[h], _mm_mul_ps (s, rotCosVec[h])), _mm_mul_ps (c, rotSinVec[h]));
                d = select (_mm_cmplt_ps (d, four), four, d);
                tapVec[h] = readCubic (lineData + 4 * h, lineMask, position, limitDelay (d, minCubicDelay, maxCubicDelay));
            }
        }
        else
        {
            for (int h = 0; h < 2; ++h)
                tapVec[h] = readCubic (lineData + 4 * h, lineMask, position, fixedDelay[h]);
        }
        alignas (16) float taps[numLines];
        _mm_store_ps (taps, tapVec[0]);
        _mm_store_ps (taps + 4, tapVec[1]);

        float shimmerOut = 0.0f, shimmerReturn = 0.0f; // before and after the balance's gain
        if (isShimmer)
        {
            shimmerLine.write (dsp::flushTiny (taps[0] + taps[1]));
            shimmerPhase += shimmerStep;
            shimmerPhase -= std::floor (shimmerPhase);
            const auto p = (float) shimmerPhase;
            // Within a grain the delay shrinks from 80 to 40 ms over 80 ms, so the read point
            // moves at 1.5 times the speed and raises the pitch by a fifth. The half sine is 0 at
            // both ends and hides the jump back to 80 ms.
            shimmerOut = shimmerLine.readLinear (std::max (shimmerSpan * (0.08f - 0.04f * p), 2.0f)) * std::sin (pi * p) * 0.35f;
            shimmerReturn = shimmerOut;
            if (balanced)
            {
                shimmerOut -= shimmerLowCut.process (shimmerOut, shimmerLowCutCoeff);
                // shimmerOut stays without the gain because the balance measures it below.
                shimmerReturn = shimmerOut * shimmerBalance.gain;
            }
        }

        float sum = 0.0f;
        for (const float t : taps)
            sum += t;
        // Taking a quarter of the sum, two eighths, from every tap is a reflection that keeps the
        // energy: a single 1 becomes 0.75 and seven times -0.25, whose squares again add up to 1.
        // Losses therefore come from feedbackGain and damping.
        const __m128 quarter = _mm_set1_ps (sum * 0.25f);

        const float inputL = 0.5f * diff + 0.1f * l;
        const float inputR = 0.5f * diff + 0.1f * rt;
        // Even lines get the left input and odd ones the right, on top of the shared diffused
        // part.
        const __m128 input = _mm_setr_ps (inputL, inputR, inputL, inputR);
        const __m128 shimmerVec = _mm_set1_ps (shimmerReturn);
        alignas (16) float writes[numLines];
        __m128 damped[2];
        for (int h = 0; h < 2; ++h)
        {
            const __m128 u = _mm_mul_ps (feedbackVec[h], _mm_sub_ps (tapVec[h], quarter));
            // One-pole low-pass with its state kept halfway: the output is state + g, the new
            // state output + g.
            const __m128 g = _mm_mul_ps (dampingVec[h], _mm_sub_ps (u, dampingState[h]));
            damped[h] = _mm_add_ps (dampingState[h], g);
            dampingState[h] = flushTiny (_mm_add_ps (damped[h], g));
            const __m128 w = flushTiny (_mm_add_ps (_mm_add_ps (input, damped[h]), shimmerVec));
            linePeak = _mm_max_ps (absolute (w), linePeak); // a NaN lane keeps the peak, as std::max does
            _mm_store_ps (writes + 4 * h, w);
        }
        // Once a write of the block passed the knee, the rest pass the curve (the identity below it).
        if (_mm_movemask_ps (_mm_cmpgt_ps (linePeak, loopKnee)) != 0)
            for (float& v : writes)
                v = saturateLoop (v, kLoopKnee, kLoopSpan);
        for (int i = 0; i < numLines; ++i)
            lines[(size_t) i].write (writes[i]);

        if (balanced)
        {
            const __m128 out = _mm_set1_ps (shimmerOut);
            for (int h = 0; h < 2; ++h)
            {
                tapPower[h] = _mm_add_ps (tapPower[h], _mm_mul_ps (tapVec[h], tapVec[h]));
                dampedPower = _mm_add_ps (dampedPower, _mm_mul_ps (damped[h], damped[h]));
                returnCross = _mm_add_ps (returnCross, _mm_mul_ps (out, damped[h]));
            }
            // The return goes into eight lines, so its own energy counts eightfold in update.
            returnPower += shimmerOut * shimmerOut;
            // The count survives the end of a block, so stretches keep their length whatever the
            // block size.
            if (++shimmerBalance.count == kBalanceStretch)
            {
                shimmerBalance.update (8.0f * returnPower, 2.0f * horizontalSum (returnCross),
                                       tapTotal() - horizontalSum (dampedPower), networkEnergy(), balanceDecay, leastDecay);
                tapPower[0] = tapPower[1] = dampedPower = returnCross = _mm_setzero_ps();
                returnPower = 0.0f;
            }
        }

        const float a = taps[0] - taps[1] + taps[2] - taps[3] + taps[4] - taps[5] + taps[6] - taps[7];
        const float b = taps[0] + taps[1] - taps[2] - taps[3] + taps[4] + taps[5] - taps[6] - taps[7];
        const float mid = midGain * (0.7071f * (a + b) + directShare * diff);
        const float side = sideGain * (b - a);

        const float wetL = mid + side;
        const float wetR = mid - side;
        // The low cut is the signal minus its low-passed part; the high cut then smooths what is
        // left.
        left[n] = highCut[0].process (wetL - lowCut[0].process (wetL, lowCutCoeff), highCutCoeff);
        right[n] = highCut[1].process (wetR - lowCut[1].process (wetR, lowCutCoeff), highCutCoeff);
        peak = std::max (peak, std::max (std::abs (left[n]), std::abs (right[n])));
    }

    alignas (16) float state[numLines];
    _mm_store_ps (state, dampingState[0]);
    _mm_store_ps (state + 4, dampingState[1]);
    for (int i = 0; i < numLines; ++i)
        damping[(size_t) i].z = state[i];
    // The block's sums are locals, so those of an unfinished stretch would be lost without this.
    if (balanced)
        shimmerBalance.carry (8.0f * returnPower, 2.0f * horizontalSum (returnCross),
                              tapTotal() - horizontalSum (dampedPower), networkEnergy());

    alignas (16) float linePeaks[4];
    _mm_store_ps (linePeaks, linePeak);
    for (const float v : linePeaks)
        peak = std::max (peak, v);
    // One sample at or above the threshold anywhere in the block starts the count again.
    quietSamples = peak < kQuiet ? quietSamples + numSamples : 0;

    mixDryWet (dryL.data(), dryR.data(), left, right, numSamples, modulatedValue (kWet), modulatedValue (kLevel), 0);
}

} // namespace nemra::fx

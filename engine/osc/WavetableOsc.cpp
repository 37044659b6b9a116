/*
 * Adds a block of samples of a unison wavetable oscillator to stereo buffers and optionally fills
 * a mono one. For each unison voice, renderWavetableOsc derives pitch, band-limited level, frame
 * positions and gains, and gathers the tables to read in a PlainVoice. Voices without an effective
 * warp go to renderPlainVoice, which computes phases directly from the sample index and can use
 * four or eight lanes. The others run through a VoiceLoop, in chunks by runWarpedBlocks or sample
 * by sample where the output feeds back into the phase. Phase, last output and filter states live
 * in the caller's OscVoiceState between blocks, while plainLanes and hasAvx2 choose the kernel for
 * the whole process.
 */
#include "engine/osc/WavetableOsc.h"

#include "engine/dsp/DspHelpers.h"
#include "engine/sample/Wavetable.h"
#include "model/ParamSpec.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__)
#include <emmintrin.h>
// SSE2 belongs to the x86-64 baseline, so these kernels need no check at run time.
#define NEMRA_WAVETABLE_SSE2 1
#if defined(__GNUC__)
#include <immintrin.h>
// The AVX2 kernels rely on the GNU target attribute, hence the compiler condition; whether they
// run is decided by hasAvx2.
#define NEMRA_WAVETABLE_AVX2 1
#endif
#endif

namespace nemra::dsp
{

namespace
{

bool isReadable(const Wavetable* table) noexcept
{
    // FrameRead::at indexes the last level and clamps to frameCount - 1, so a table without levels
    // or frames must be rejected before it gets there.
    return table != nullptr && !table->levels.empty() && table->frameCount >= 1;
}

// Clamp that sends NaN to the lower bound.
float clampPosition(float p, float hi) noexcept
{
    // A table with a single frame has hi = 0, and every position then becomes 0.
    return p > 0.0f ? (p < hi ? p : hi) : 0.0f;
}

// One table of the blend at the chosen level: the two frames to read and their crossfade.
struct FrameRead
{
    // Borrowed pointers into a table's level, which must outlive the block. The vector kernels
    // load points -1 to size + 2 around a cycle, so guard points are needed on both sides of it.
    const float* frameA;
    const float* frameB;
    float fraction;
    float weight;
    int size;

    // Frame position p (already clamped to the table) at band-limited level `level`.
    static FrameRead at(const Wavetable& wt, float p, bool smooth, int level, float weight) noexcept
    {
        // Smooth example with 4 frames: p = 2.25 reads frames 2 and 3 with fraction 0.25. At p = 3
        // the second index is held at 3 and the fraction is 0, so no frame past the end is
        // touched.
        const int frames = wt.frameCount;
        int frameA = 0;
        int frameB = 0;
        float fraction = 0.0f;
        if (smooth && frames > 1)
        {
            frameA = (int) p;
            frameB = std::min(frameA + 1, frames - 1);
            fraction = p - (float) frameA;
        }
        else
        {
            // Without smoothing the nearest frame is read alone: p = 2.7 gives frame 3 and the
            // fraction stays 0.
            frameA = std::clamp((int) roundHalfAway(p), 0, frames - 1);
            frameB = frameA;
        }
        // A level beyond this table's last one uses the last. Negative levels must be dropped by
        // the caller, as the index is converted to an unsigned type.
        const auto& mip = wt.levels[(size_t) std::min(level, (int) wt.levels.size() - 1)];
        // The size comes from the chosen level, so tables of one blend may differ in size; blend4
        // and blend8 check for that.
        return { mip.cycle(frameA), mip.cycle(frameB), fraction, weight, mip.tableSize };
    }

    // The unweighted read at phase x.
    float read(float x) const noexcept
    {
        // A fraction of 0 skips the second cubic read, the usual saving when a position sits
        // exactly on a frame.
        float r = cubicRead(frameA, size, x);
        if (fraction > 0.0f)
            r += fraction * (cubicRead(frameB, size, x) - r);
        return r;
    }
};

// Everything one unison voice's sample loop reads and carries.
struct VoiceLoop
{
    // The caller fills these fields before a run. w1 and w2 are dereferenced without a check, so
    // they have to be set even when a slot does nothing.
    float increment = 0.0f;
    ModulationWarp mod1, mod2;
    OutputWarp out1, out2;
    const WarpSetting* w1 = nullptr;
    const WarpSetting* w2 = nullptr;
    PhaseWarp phaseWarp1, phaseWarp2;
    float gainL = 0.0f, gainR = 0.0f, gainM = 0.0f;
    float* left = nullptr;
    float* right = nullptr;
    float* mono = nullptr;

    // Carried state: copied in from the UnisonVoiceState before the run and copied back
    // afterwards, so the loops work on local values.
    double phase = 0.0;
    float lastOut = 0.0f;
    float filter1 = 0.0f;
    float filter2 = 0.0f;

    // Renders one sample completely before the next, because a modulation stage may take lastOut
    // as input. read maps a phase to the blended table value.
    template <typename Read>
    void runSamples(const Read& read, int n) noexcept
    {
        // None of these answers changes within a block, so they are taken once and the loop tests
        // plain flags.
        const bool modulated = mod1.active() || mod2.active();
        const bool phaseStage1 = isPhaseStageWarp(w1->kind);
        const bool phaseStage2 = isPhaseStageWarp(w2->kind);
        const bool pass1First = out1.hasPass1();
        const bool pass1Second = out2.hasPass1();
        const bool pass2First = out1.hasPass2();
        const bool pass2Second = out2.hasPass2();

        for (int k = 0; k < n; ++k)
        {
            // Both start afresh for each sample; the two slots change them in turn, and the second
            // slot works on what the first has left.
            float inc = increment;
            float offset = 0.0f;
            if (modulated)
            {
                if (mod1.active())
                    mod1.apply(k, lastOut, inc, offset);
                if (mod2.active())
                    mod2.apply(k, lastOut, inc, offset);
            }
            // The modulated increment moves the phase for the following sample; this sample is
            // still read at the current one.
            double next = phase + (double) inc;
            if (!(next >= 0.0 && next < 1.0)) // also sends a non-finite phase to 0
                next = wrapPhase(next);

            // raw stays the phase before offset and warps. The pass1 stages receive it next to the
            // value read at the warped position.
            const float raw = (float) phase;
            float x = raw;
            if (offset != 0.0f)
                x = wrapPhase(x + offset);
            if (phaseStage1)
                x = phaseWarp1.apply(x);
            if (phaseStage2)
                x = phaseWarp2.apply(x);

            // The read phase passes through slot 1 and then slot 2, so swapping the two slots can
            // change the sound.
            float y = read(x);

            // Half a cycle away from the warped position, not from raw. As a callable it costs a
            // table read only when a stage asks for it.
            const auto readOpposite = [&read, x]() { return read(wrapPhase(x + 0.5f)); };
            // Both slots finish pass1 before either starts pass2. runWarpedBlocks keeps the same
            // order, and the two must be changed together.
            if (pass1First)
                y = out1.pass1(y, raw, readOpposite);
            if (pass1Second)
                y = out2.pass1(y, raw, readOpposite);
            if (pass2First)
                y = out1.pass2(y, filter1, k);
            if (pass2Second)
                y = out2.pass2(y, filter2, k);

            left[k] += y * gainL;
            right[k] += y * gainR;
            if (mono != nullptr)
                mono[k] += y * gainM;

            // The feedback value is taken before the gains, so level and panning do not affect
            // self-modulation.
            lastOut = y;
            phase = next;
        }
    }
};

// An unwarped unison voice: every table read plainly at the voice's phase.
struct PlainVoice
{
    // Entries 0 to count - 1 are filled. The vector kernels look at tables[0] before their loop,
    // so count must be at least 1 there.
    std::array<FrameRead, 4> tables;
    int count;
    float increment;
    float gainL, gainR, gainM;

    // The blend at phase x, one sample at a time.
    float read(float x) const noexcept
    {
        float y = 0.0f;
        for (int t = 0; t < count; ++t)
        {
            const float r = tables[(size_t) t].weight * tables[(size_t) t].read(x);
            // The first weighted value is taken as it is and later ones are added in table order,
            // the same order of roundings as in blend4 and blend8.
            y = t == 0 ? r : y + r;
        }
        return y;
    }
};

// The kernels below render one unwarped voice into the outputs in one pass. Sample k reads
// the phase phase0 + k * increment, wrapped: the product is exact, so each phase is rounded once
// (the serial sum differs by a few units in the last place of a double). Everything else is the
// arithmetic of the sample loop, lane by lane, so four and eight lanes give the same bits.

#if defined(NEMRA_WAVETABLE_SSE2)

// Where cubicRead reads: the index of each position's first point (i - 1) and the fraction.
struct Spots4
{
    // The low 32 bits of low hold lane 0 and the high 32 bits lane 1; high holds lanes 2 and 3 in
    // the same way.
    std::int64_t low, high; // indices of lanes 0, 1 and 2, 3
    __m128 t;
};

// With size 2048, x = 0.25 gives position 512, fraction 0 and first point 511. x = 1, which a
// phase just below 1 can become when rounded to float, gives i = 2048 and is still in range thanks
// to the guard points.
inline Spots4 locate4(int size, __m128 x) noexcept
{
    const __m128 pos = _mm_mul_ps(_mm_set1_ps((float) size), x);
    __m128i i = _mm_cvttps_epi32(pos);
    // Negative lanes become 0. A NaN position converts to the most negative integer and so also
    // lands on 0, which keeps the load address inside the table.
    i = _mm_andnot_si128(_mm_cmplt_epi32(i, _mm_setzero_si128()), i);
    const __m128i sizeI = _mm_set1_epi32(size);
    const __m128i above = _mm_cmpgt_epi32(i, sizeI);
    // SSE2 has no minimum of signed 32-bit integers, so the upper limit is applied by comparing
    // and masking.
    i = _mm_or_si128(_mm_and_si128(above, sizeI), _mm_andnot_si128(above, i));
    const __m128 t = _mm_sub_ps(pos, _mm_cvtepi32_ps(i));
    i = _mm_sub_epi32(i, _mm_set1_epi32(1));
    // The unpack moves lanes 2 and 3 into the lower half, from where a 64-bit move can fetch both
    // indices at once.
    return { _mm_cvtsi128_si64(i), _mm_cvtsi128_si64(_mm_unpackhi_epi64(i, i)), t };
}

// Cubic through p0 at t = 0 and p1 at t = 1, with slopes taken from the outer points. Points 0, 0,
// 1, 1 at t = 0.5 give c1 = 0.5, c2 = 1.5, c3 = -1 and the result 0.5. Regrouping the terms would
// change the rounding and break the equality between kernels.
inline __m128 cubic4(__m128 pm, __m128 p0, __m128 p1, __m128 p2, __m128 t) noexcept
{
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 c1 = _mm_mul_ps(_mm_sub_ps(p1, pm), half);
    const __m128 c2 = _mm_sub_ps(_mm_add_ps(_mm_sub_ps(pm, _mm_mul_ps(_mm_set1_ps(2.5f), p0)),
                                            _mm_mul_ps(_mm_set1_ps(2.0f), p1)),
                                 _mm_mul_ps(half, p2));
    const __m128 c3 =
        _mm_add_ps(_mm_mul_ps(_mm_set1_ps(1.5f), _mm_sub_ps(p0, p1)), _mm_mul_ps(half, _mm_sub_ps(p2, pm)));
    return _mm_add_ps(p0, _mm_mul_ps(t, _mm_add_ps(c1, _mm_mul_ps(t, _mm_add_ps(c2, _mm_mul_ps(t, c3))))));
}

// cubicRead at four located positions: the four points of a position are adjacent, so each
// position's points come as one load, transposed into the four point vectors.
inline __m128 read4(const float* table, const Spots4& s) noexcept
{
    // Until the transpose these names hold the four points of lanes 0 to 3; after it, pm holds the
    // first point of each lane, and so on. The casts keep the sign, since position 0 starts at
    // index -1.
    __m128 pm = _mm_loadu_ps(table + (std::int32_t) s.low);
    __m128 p0 = _mm_loadu_ps(table + (std::int32_t) (s.low >> 32));
    __m128 p1 = _mm_loadu_ps(table + (std::int32_t) s.high);
    __m128 p2 = _mm_loadu_ps(table + (std::int32_t) (s.high >> 32));
    _MM_TRANSPOSE4_PS(pm, p0, p1, p2);
    return cubic4(pm, p0, p1, p2, s.t);
}

// single is a template constant in the callers. Once inlined, it lets the loop shrink to one table
// without a count test.
inline __m128 blend4(const PlainVoice& v, bool single, __m128 x) noexcept
{
    Spots4 s = locate4(v.tables[0].size, x);
    __m128 y = _mm_setzero_ps();
    for (int t = 0; t < v.count; ++t)
    {
        const FrameRead& table = v.tables[(size_t) t];
        // s belongs to the size of the previous table, so comparing with that neighbour is enough:
        // sizes 2048, 2048, 1024 are located twice, not three times.
        if (t > 0 && table.size != v.tables[(size_t) t - 1].size)
            s = locate4(table.size, x);
        __m128 r = read4(table.frameA, s);
        if (table.fraction > 0.0f)
            r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(table.fraction), _mm_sub_ps(read4(table.frameB, s), r)));
        r = _mm_mul_ps(_mm_set1_ps(table.weight), r);
        y = t == 0 ? r : _mm_add_ps(y, r);
        if (single)
            break;
    }
    return y;
}

// The last samples of a block, fewer than a vector: added with the voice's gains one by one.
inline void addTail(const PlainVoice& v, const float* ys, int count, float* left, float* right, float* mono) noexcept
{
    for (int j = 0; j < count; ++j)
    {
        left[j] += ys[j] * v.gainL;
        right[j] += ys[j] * v.gainR;
        if (mono != nullptr)
            mono[j] += ys[j] * v.gainM;
    }
}

// Floor by truncation, as SSE2 has none: p = -0.25 truncates to 0, which exceeds p, so f becomes
// -1 and the result is 0.75. The truncation goes through 32-bit integers, so phases must stay
// within their range.
inline __m128d wrap2(__m128d p) noexcept
{
    const __m128d one = _mm_set1_pd(1.0);
    __m128d f = _mm_cvtepi32_pd(_mm_cvttpd_epi32(p));
    f = _mm_sub_pd(f, _mm_and_pd(_mm_cmpgt_pd(f, p), one));
    const __m128d x = _mm_sub_pd(p, f);
    // A tiny negative p can round to exactly 1 after the subtraction; the mask turns that into 0.
    // NaN fails the comparison and becomes 0 as well.
    return _mm_and_pd(_mm_cmplt_pd(x, one), x);
}

// Needs n >= 1, because the last output is picked from the final vector. The restrict qualifiers
// require that left, right and mono do not overlap.
template <bool Single>
void renderPlain4(const PlainVoice& voice, double phase0, float* __restrict left, float* __restrict right,
                  float* __restrict mono, int n, float& lastOut) noexcept
{
    const PlainVoice v = voice; // a local copy stays in registers across the output stores
    // The increment has the 24 significant bits of a float, so its product with a sample index
    // below 2^29 fits the 53 bits of a double exactly.
    const __m128d start = _mm_set1_pd(phase0), inc = _mm_set1_pd((double) v.increment), four = _mm_set1_pd(4.0);
    __m128d k01 = _mm_setr_pd(0.0, 1.0), k23 = _mm_setr_pd(2.0, 3.0);
    const __m128 gl = _mm_set1_ps(v.gainL), gr = _mm_set1_ps(v.gainR), gm = _mm_set1_ps(v.gainM);
    // Each call returns the next four phases and advances the captured counters, so the number and
    // order of calls determine which samples are produced.
    const auto phases = [&]()
    {
        const __m128d a = wrap2(_mm_add_pd(start, _mm_mul_pd(k01, inc)));
        const __m128d b = wrap2(_mm_add_pd(start, _mm_mul_pd(k23, inc)));
        k01 = _mm_add_pd(k01, four);
        k23 = _mm_add_pd(k23, four);
        return _mm_movelh_ps(_mm_cvtpd_ps(a), _mm_cvtpd_ps(b));
    };
    __m128 y = _mm_setzero_ps();
    __m128 x = phases(); // computed a step ahead, so that the next phases need not wait for the reads
    for (int k = 0; k < n; k += 4)
    {
        // In the last round these phases lie past the block and are dropped; state.phase is
        // computed separately by the caller.
        const __m128 next = phases();
        y = blend4(v, Single, x);
        x = next;
        // For n = 10 the round at k = 8 computes four values, of which two belong to the block.
        // They go through addTail, because a full store would write past the buffers.
        if (k + 4 <= n)
        {
            _mm_storeu_ps(left + k, _mm_add_ps(_mm_loadu_ps(left + k), _mm_mul_ps(y, gl)));
            _mm_storeu_ps(right + k, _mm_add_ps(_mm_loadu_ps(right + k), _mm_mul_ps(y, gr)));
            if (mono != nullptr)
                _mm_storeu_ps(mono + k, _mm_add_ps(_mm_loadu_ps(mono + k), _mm_mul_ps(y, gm)));
        }
        else
        {
            alignas(16) float ys[4];
            _mm_store_ps(ys, y);
            addTail(v, ys, n - k, left + k, right + k, mono != nullptr ? mono + k : nullptr);
        }
    }
    // y still holds the last vector. With n = 10 the last sample is lane 9 & 3 = 1; with n = 8 it
    // is lane 3.
    alignas(16) float ys[4];
    _mm_store_ps(ys, y);
    lastOut = ys[(n - 1) & 3];
}

// blend4 at every position of xs into ys; n is a multiple of 4.
template <bool Single>
void readPositions4(const PlainVoice& voice, const float* xs, float* ys, int n) noexcept
{
    const PlainVoice v = voice;
    // The four positions are loaded before their results are stored, which is what allows xs and
    // ys to be the same array.
    for (int k = 0; k < n; k += 4)
        _mm_storeu_ps(ys + k, blend4(v, Single, _mm_loadu_ps(xs + k)));
}

#endif // NEMRA_WAVETABLE_SSE2

#if defined(NEMRA_WAVETABLE_AVX2)
// Enables AVX2 for single functions while the rest is built for the baseline, so they may be
// called only after hasAvx2 was tested. It does not ask for FMA, whose fused multiply-add would
// round differently from the four-lane kernel.
#define NEMRA_AVX2 __attribute__((target("avx2")))

struct Spots8
{
    std::int64_t pairs[4]; // first point of each position (i - 1), lanes 2k and 2k + 1 in pair k
    __m256 t;
};

// The eight-lane form of locate4: same clamp to 0..size, same fraction, same step back to the
// first point. NaN lanes again end at index 0 before that step.
NEMRA_AVX2 inline void locate8(int size, __m256 x, Spots8& s) noexcept
{
    const __m256 pos = _mm256_mul_ps(_mm256_set1_ps((float) size), x);
    __m256i i = _mm256_cvttps_epi32(pos);
    i = _mm256_min_epi32(_mm256_max_epi32(i, _mm256_setzero_si256()), _mm256_set1_epi32(size));
    s.t = _mm256_sub_ps(pos, _mm256_cvtepi32_ps(i));
    i = _mm256_sub_epi32(i, _mm256_set1_epi32(1));
    const __m128i low = _mm256_castsi256_si128(i), high = _mm256_extracti128_si256(i, 1);
    s.pairs[0] = _mm_cvtsi128_si64(low);
    s.pairs[1] = _mm_extract_epi64(low, 1);
    s.pairs[2] = _mm_cvtsi128_si64(high);
    s.pairs[3] = _mm_extract_epi64(high, 1);
}

// The points of positions a (low half) and b (high half).
NEMRA_AVX2 inline __m256 points8(const float* a, const float* b) noexcept
{
    // The cast leaves the upper half undefined, and the insert then fills it from b.
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(a)), _mm_loadu_ps(b), 1);
}

// Unpack and shuffle work within each 128-bit half, so position 0 shares a register with 4, 1 with
// 5, 2 with 6 and 3 with 7. The two halves then transpose side by side and the results come out in
// lane order.
NEMRA_AVX2 inline __m256 read8(const float* table, const Spots8& s) noexcept
{
    const auto even = [](std::int64_t pair) { return (std::int32_t) pair; };
    const auto odd = [](std::int64_t pair) { return (std::int32_t) (pair >> 32); };
    const std::int64_t* p = s.pairs;
    const __m256 r0 = points8(table + even(p[0]), table + even(p[2]));
    const __m256 r1 = points8(table + odd(p[0]), table + odd(p[2]));
    const __m256 r2 = points8(table + even(p[1]), table + even(p[3]));
    const __m256 r3 = points8(table + odd(p[1]), table + odd(p[3]));
    // t0 interleaves the first two points of positions 0 and 1, t1 those of 2 and 3; the shuffles
    // join them into one vector per point.
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpacklo_ps(r2, r3);
    const __m256 t2 = _mm256_unpackhi_ps(r0, r1), t3 = _mm256_unpackhi_ps(r2, r3);
    const __m256 pm = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 p0 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 p1 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 p2 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));

    // Same polynomial and same grouping of operations as cubic4; a change to one has to be made in
    // the other.
    const __m256 half = _mm256_set1_ps(0.5f), t = s.t;
    const __m256 c1 = _mm256_mul_ps(_mm256_sub_ps(p1, pm), half);
    const __m256 c2 = _mm256_sub_ps(_mm256_add_ps(_mm256_sub_ps(pm, _mm256_mul_ps(_mm256_set1_ps(2.5f), p0)),
                                                  _mm256_mul_ps(_mm256_set1_ps(2.0f), p1)),
                                    _mm256_mul_ps(half, p2));
    const __m256 c3 = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(1.5f), _mm256_sub_ps(p0, p1)),
                                    _mm256_mul_ps(half, _mm256_sub_ps(p2, pm)));
    return _mm256_add_ps(
        p0, _mm256_mul_ps(t, _mm256_add_ps(c1, _mm256_mul_ps(t, _mm256_add_ps(c2, _mm256_mul_ps(t, c3))))));
}

// The blend at positions x, located as s for the first table's size.
NEMRA_AVX2 inline __m256 blend8(const PlainVoice& v, bool single, __m256 x, Spots8 s) noexcept
{
    __m256 y = _mm256_setzero_ps();
    for (int t = 0; t < v.count; ++t)
    {
        const FrameRead& table = v.tables[(size_t) t];
        // s is a copy, so locating again for another size leaves the caller's spots untouched.
        if (t > 0 && table.size != v.tables[(size_t) t - 1].size)
            locate8(table.size, x, s);
        __m256 r = read8(table.frameA, s);
        if (table.fraction > 0.0f)
            r = _mm256_add_ps(r, _mm256_mul_ps(_mm256_set1_ps(table.fraction), _mm256_sub_ps(read8(table.frameB, s), r)));
        r = _mm256_mul_ps(_mm256_set1_ps(table.weight), r);
        y = t == 0 ? r : _mm256_add_ps(y, r);
        if (single)
            break;
    }
    return y;
}

// Does what wrap2 does, with a real floor. The final mask again turns a result rounded up to 1, or
// a NaN, into 0.
NEMRA_AVX2 inline __m128 phases4(__m256d start, __m256d k, __m256d inc) noexcept
{
    const __m256d p = _mm256_add_pd(start, _mm256_mul_pd(k, inc));
    const __m256d x = _mm256_sub_pd(p, _mm256_floor_pd(p));
    return _mm256_cvtpd_ps(_mm256_and_pd(_mm256_cmp_pd(x, _mm256_set1_pd(1.0), _CMP_LT_OQ), x));
}

// Same plan and preconditions as renderPlain4: n >= 1 and output buffers that do not overlap.
template <bool Single>
NEMRA_AVX2 void renderPlain8(const PlainVoice& voice, double phase0, float* __restrict left, float* __restrict right,
                             float* __restrict mono, int n, float& lastOut) noexcept
{
    const PlainVoice v = voice; // a local copy stays in registers across the output stores
    const __m256d start = _mm256_set1_pd(phase0), inc = _mm256_set1_pd((double) v.increment);
    const __m256d eight = _mm256_set1_pd(8.0);
    __m256d k0 = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0), k4 = _mm256_setr_pd(4.0, 5.0, 6.0, 7.0);
    const __m256 gl = _mm256_set1_ps(v.gainL), gr = _mm256_set1_ps(v.gainR), gm = _mm256_set1_ps(v.gainM);
    // The attribute of the enclosing function does not extend to a lambda's own body, so it is
    // repeated here.
    const auto phases = [&]() NEMRA_AVX2
    {
        // Samples k to k + 3 fill the lower half and k + 4 to k + 7 the upper half, so lanes
        // follow time order.
        const __m256 x = _mm256_insertf128_ps(_mm256_castps128_ps256(phases4(start, k0, inc)), phases4(start, k4, inc), 1);
        k0 = _mm256_add_pd(k0, eight);
        k4 = _mm256_add_pd(k4, eight);
        return x;
    };
    __m256 y = _mm256_setzero_ps();
    // The phases and read spots of the next eight samples are found ahead, so that they need not
    // wait for the reads of these.
    __m256 x = phases();
    // Located for the first table's size alone; blend8 finds new spots when a later table differs.
    Spots8 spots;
    locate8(v.tables[0].size, x, spots);
    for (int k = 0; k < n; k += 8)
    {
        const __m256 nextX = phases();
        Spots8 nextSpots;
        locate8(v.tables[0].size, nextX, nextSpots);
        // The blend must use the current x and spots before they are replaced by the pair found
        // ahead.
        y = blend8(v, Single, x, spots);
        x = nextX;
        spots = nextSpots;
        if (k + 8 <= n)
        {
            _mm256_storeu_ps(left + k, _mm256_add_ps(_mm256_loadu_ps(left + k), _mm256_mul_ps(y, gl)));
            _mm256_storeu_ps(right + k, _mm256_add_ps(_mm256_loadu_ps(right + k), _mm256_mul_ps(y, gr)));
            if (mono != nullptr)
                _mm256_storeu_ps(mono + k, _mm256_add_ps(_mm256_loadu_ps(mono + k), _mm256_mul_ps(y, gm)));
        }
        else
        {
            alignas(32) float ys[8];
            _mm256_store_ps(ys, y);
            addTail(v, ys, n - k, left + k, right + k, mono != nullptr ? mono + k : nullptr);
        }
    }
    // With n = 13 the final vector covers samples 8 to 15 and the last one of the block is lane 12
    // & 7 = 4.
    alignas(32) float ys[8];
    _mm256_store_ps(ys, y);
    lastOut = ys[(n - 1) & 7];
}

// blend8 at every position of xs into ys; n is a multiple of 8.
template <bool Single>
NEMRA_AVX2 void readPositions8(const PlainVoice& voice, const float* xs, float* ys, int n) noexcept
{
    const PlainVoice v = voice;
    for (int k = 0; k < n; k += 8)
    {
        const __m256 x = _mm256_loadu_ps(xs + k);
        Spots8 spots;
        locate8(v.tables[0].size, x, spots);
        _mm256_storeu_ps(ys + k, blend8(v, Single, x, spots));
    }
}

// Asked once during static initialisation, so rendering pays only for a test of a constant flag.
const bool hasAvx2 = dsp::cpuHasAvx2();
#endif

// 8 picks AVX2 where the processor has it; other values above 1 use the four-lane kernels on
// x86-64. At 1 or below, every voice takes the sample loop. It is a plain int shared by all
// oscillators, so change it only while nothing renders.
int plainLanes = 8;

// Renders one unwarped voice (n >= 1) and advances its phase and last output.
void renderPlainVoice(const PlainVoice& v, UnisonVoiceState& state, float* left, float* right, float* mono,
                      int n) noexcept
{
    // The kernels add k * increment to this start value, so it is brought into one cycle first.
    const double phase0 = wrapPhase(state.phase);
    [[maybe_unused]] const bool single = v.count == 1;
    float lastOut = 0.0f;
#if defined(NEMRA_WAVETABLE_AVX2)
    // When AVX2 is absent or fewer lanes are set, control falls to the block below, which gives
    // the same bits in smaller steps.
    if (hasAvx2 && plainLanes == 8)
    {
        if (single)
            renderPlain8<true>(v, phase0, left, right, mono, n, lastOut);
        else
            renderPlain8<false>(v, phase0, left, right, mono, n, lastOut);
    }
    else
#endif
    {
#if defined(NEMRA_WAVETABLE_SSE2)
        if (single)
            renderPlain4<true>(v, phase0, left, right, mono, n, lastOut);
        else
            renderPlain4<false>(v, phase0, left, right, mono, n, lastOut);
#else
        for (int k = 0; k < n; ++k)
        {
            // Uses the kernels' formula rather than a running sum, so this path yields the same
            // phases as the vector ones.
            const float y = v.read((float) wrapPhase(phase0 + (double) k * (double) v.increment));
            left[k] += y * v.gainL;
            right[k] += y * v.gainR;
            if (mono != nullptr)
                mono[k] += y * v.gainM;
            lastOut = y;
        }
#endif
    }
    // The phase that sample n would have had: from 0.9 with increment 0.01 and n = 64 the sum is
    // 1.54, stored as 0.54. Rounding therefore enters once per block, not once per sample.
    state.phase = wrapPhase(phase0 + (double) n * (double) v.increment);
    state.lastOut = lastOut;
}

// The blend read at every position of xs into ys (ys may be xs). n is rounded up to a multiple of
// 8: both arrays hold that many and the positions past n are valid phases.
void readPositions(const PlainVoice& v, const float* xs, float* ys, int n) noexcept
{
    // 13 becomes 16. The kernels can then work in whole vectors without a tail, at the price of
    // reading and writing the padding.
    n = (n + 7) & ~7;
    [[maybe_unused]] const bool single = v.count == 1;
#if defined(NEMRA_WAVETABLE_AVX2)
    if (hasAvx2 && plainLanes == 8)
    {
        if (single)
            readPositions8<true>(v, xs, ys, n);
        else
            readPositions8<false>(v, xs, ys, n);
        return;
    }
#endif
#if defined(NEMRA_WAVETABLE_SSE2)
    if (single)
        readPositions4<true>(v, xs, ys, n);
    else
        readPositions4<false>(v, xs, ys, n);
#else
    for (int k = 0; k < n; ++k)
        ys[k] = v.read(xs[k]);
#endif
}

// The sample loop of a warped voice whose modulation does not listen to its own output, taken a
// stage at a time over chunks: the phases and warped read phases sample by sample, the reads
// (and the opposite reads of "Odd/Even") as vectors, then the output stages and the sums. Each
// sample goes through the arithmetic of the sample loop in the same order.
void runWarpedBlocks(VoiceLoop& loop, const PlainVoice& reads, int n) noexcept
{
    // A multiple of 8, so rounding a chunk's length up for readPositions can never pass the end of
    // these arrays.
    constexpr int chunk = 64;
    alignas(32) float raw[chunk];
    alignas(32) float xs[chunk];
    alignas(32) float ys[chunk];
    alignas(32) float opposite[chunk];

    const WarpSetting& w1 = *loop.w1;
    const WarpSetting& w2 = *loop.w2;
    const bool modulated = loop.mod1.active() || loop.mod2.active();
    const bool phaseStage1 = isPhaseStageWarp(w1.kind);
    const bool phaseStage2 = isPhaseStageWarp(w2.kind);
    const bool pass1First = loop.out1.hasPass1();
    const bool pass1Second = loop.out2.hasPass1();
    const bool pass2First = loop.out1.hasPass2();
    const bool pass2Second = loop.out2.hasPass2();
    // The opposite values are read ahead just for this kind. A new kind whose pass1 calls its
    // callback must be added here, or it would get uninitialised numbers.
    const bool readsOpposite = (pass1First && loop.out1.kind == WarpKind::oddEven)
                               || (pass1Second && loop.out2.kind == WarpKind::oddEven);

    double phase = loop.phase;
    float filter1 = loop.filter1;
    float filter2 = loop.filter2;
    for (int start = 0; start < n; start += chunk)
    {
        const int length = std::min(chunk, n - start);
        for (int k = 0; k < length; ++k)
        {
            float inc = loop.increment;
            float offset = 0.0f;
            if (modulated)
            {
                // The last output is passed as 0, which is why the caller keeps kinds that listen
                // to it out of this function. The index counts from the block's start, not the
                // chunk's.
                if (loop.mod1.active())
                    loop.mod1.apply(start + k, 0.0f, inc, offset);
                if (loop.mod2.active())
                    loop.mod2.apply(start + k, 0.0f, inc, offset);
            }
            double next = phase + (double) inc;
            if (!(next >= 0.0 && next < 1.0)) // also sends a non-finite phase to 0
                next = wrapPhase(next);

            raw[k] = (float) phase;
            float x = raw[k];
            if (offset != 0.0f)
                x = wrapPhase(x + offset);
            if (phaseStage1)
                x = loop.phaseWarp1.apply(x);
            if (phaseStage2)
                x = loop.phaseWarp2.apply(x);
            // Storing the warped phase here splits the work: this loop is serial because each
            // phase depends on the one before, while the reads that follow are independent.
            xs[k] = x;
            phase = next;
        }
        const int padded = (length + 7) & ~7;
        // A chunk of 10 samples is read as 16, so positions 10 to 15 need a valid phase; 0 serves,
        // and their results are ignored.
        std::fill(xs + length, xs + padded, 0.0f);
        readPositions(reads, xs, ys, length);
        if (readsOpposite)
        {
            // Runs over the padding too, since readPositions reads that far. The result then
            // replaces the positions in the same array.
            for (int k = 0; k < padded; ++k)
                opposite[k] = wrapPhase(xs[k] + 0.5f);
            readPositions(reads, opposite, opposite, length);
        }

        // With phase warps or modulation alone the values read are already final, so the
        // per-sample stages are skipped.
        if (pass1First || pass1Second || pass2First || pass2Second)
        {
            for (int k = 0; k < length; ++k)
            {
                float y = ys[k];
                const auto readOpposite = [&opposite, k]() { return opposite[k]; };
                if (pass1First)
                    y = loop.out1.pass1(y, raw[k], readOpposite);
                if (pass1Second)
                    y = loop.out2.pass1(y, raw[k], readOpposite);
                // The filter memory runs on from chunk to chunk through the locals, so the chunk
                // size has no effect on the result.
                if (pass2First)
                    y = loop.out1.pass2(y, filter1, start + k);
                if (pass2Second)
                    y = loop.out2.pass2(y, filter2, start + k);
                ys[k] = y;
            }
        }

        // Local restrict pointers and gain copies tell the compiler that the stores cannot change
        // its inputs, so it can vectorise the sums.
        float* __restrict l = loop.left + start;
        float* __restrict r = loop.right + start;
        const float gl = loop.gainL, gr = loop.gainR, gm = loop.gainM;
        for (int k = 0; k < length; ++k)
        {
            l[k] += ys[k] * gl;
            r[k] += ys[k] * gr;
        }
        if (loop.mono != nullptr)
        {
            float* __restrict m = loop.mono + start;
            for (int k = 0; k < length; ++k)
                m[k] += ys[k] * gm;
        }
        // length is at least 1 here, and the value left by the final chunk is the block's last
        // output before gains.
        loop.lastOut = ys[length - 1];
    }
    loop.phase = phase;
    loop.filter1 = filter1;
    loop.filter2 = filter2;
}

} // namespace

// Takes effect for all oscillators from the next voice rendered; the value is not checked.
void setWavetableKernelLanes(int lanes) noexcept
{
    plainLanes = lanes;
}

// Fills out from the front and returns how many entries are valid, 0 to 4. Weights are passed on
// as they are, without being scaled to a sum of 1. Entries past the count are left untouched.
int wavetableBlendList(const OscRenderSettings& settings, const Wavetable& own,
                       std::array<WeightedWavetable, 4>& out) noexcept
{
    int count = 0;
    if (settings.morphCount >= 1)
    {
        const int corners = std::min(settings.morphCount, 4);
        for (int c = 0; c < corners; ++c)
        {
            const Wavetable* table = settings.morphTables[(size_t) c];
            const float weight = settings.morphWeights[(size_t) c];
            // The comparison is false for a NaN weight, so such a corner is dropped along with the
            // negligible ones.
            if (isReadable(table) && weight > kMorphWeightThreshold)
                out[(size_t) count++] = { table, weight };
        }
    }
    // Also reached when morphing is on but no corner qualified, so the oscillator's own table
    // sounds at full weight instead of silence.
    if (count == 0 && isReadable(&own))
        out[(size_t) count++] = { &own, 1.0f };
    return count;
}

// Renders n samples of all unison voices and updates state. left and right are added to, mono is
// overwritten; with n <= 0 the function returns before touching buffers or state.
void renderWavetableOsc(OscVoiceState& state, const OscRenderSettings& settings, const Wavetable& table,
                        const SampledCurve* remapCurve, const float* const* sources, float* left, float* right,
                        float* mono, int n) noexcept
{
    if (n <= 0)
        return;

    // The gain arrays and the voices hold kMaxUnison entries, so the count is limited before it
    // sizes any loop.
    const int u = std::clamp(settings.unisonCount, 1, kMaxUnison);
    float monoGain[kMaxUnison];
    float leftGain[kMaxUnison];
    float rightGain[kMaxUnison];
    settings.unisonGains(u, monoGain, leftGain, rightGain);

    // Cleared before the tables are checked, so mono holds silence, not old data, when there is
    // nothing to read.
    if (mono != nullptr)
        std::fill(mono, mono + n, 0.0f);

    std::array<WeightedWavetable, 4> blend;
    const int tableCount = wavetableBlendList(settings, table, blend);
    // Without a readable table no voice runs: phases stand still and lastMono becomes 0.
    const int voiceCount = tableCount > 0 ? u : 0;

    const bool morphing = settings.morphCount >= 1;
    const WarpSetting& w1 = settings.warp1;
    const WarpSetting& w2 = settings.warp2;
    const float* source1 = warpSourceBuffer(w1, sources);
    const float* source2 = warpSourceBuffer(w2, sources);
    const float sampleRate = state.sampleRate;
    // 1 at 88200 Hz and 2 at 44100 Hz, so a modulation depth given per sample covers the same
    // range per second at either rate.
    const float fmScale = 88200.0f / sampleRate;

    // Slots whose kinds have no stage here leave every voice plain.
    const auto inert = [](WarpKind k) { return !isPhaseStageWarp(k) && !isModulationWarp(k) && !isOutputStageWarp(k); };
    const bool inertSlots = inert(w1.kind) && inert(w2.kind);

    float monoSum = 0.0f; // the last mono sample, summed in voice order when there is no mono buffer
    for (int j = 0; j < voiceCount; ++j)
    {
        UnisonVoiceState& voice = state.voices[(size_t) j];
        const float c = unisonPosition(j, u);
        const float h = 0.5f * c;

        const float semitones =
            unisonDetuneOffset(j, u, settings.detuneMode, state.random.data()) * settings.detune * settings.detuneRange
            + unisonStackInterval(j, u, settings.stackMode);
        // exp2 runs only when the offset has changed since the last block; 12 semitones give a
        // ratio of 2. The cached pair must be reset together, or a stale ratio would persist.
        if (semitones != voice.detuneSemitones)
        {
            voice.detuneSemitones = semitones;
            voice.detuneRatio = std::exp2(semitones / 12.0f);
        }
        const float increment = settings.increment * voice.detuneRatio;

        // Spreads the warp amount over the voices: amount 0.5 and uniWarp 0.4 give 0.7 for a voice
        // at position 1. The clamp keeps the warp stages within 0..1.
        const float a1 = std::clamp(w1.amount + h * settings.uniWarp, 0.0f, 1.0f);
        const float a2 = std::clamp(w2.amount + h * settings.uniWarp2, 0.0f, 1.0f);

        ModulationWarp mod1, mod2;
        float widening = 1.0f;
        if (!inertSlots)
        {
            // Preparation comes before the band limit, because the factor below uses the kinds
            // that mod1 and mod2 hold afterwards.
            mod1.prepare(w1.kind, a1, source1, fmScale);
            mod2.prepare(w2.kind, a2, source2, fmScale);
            // FM widens the band limit only where it modulates (a slot without source changes nothing).
            widening = warpBandLimitFactor(w1.kind, a1) * warpBandLimitFactor(w2.kind, a2)
                       * fmBandLimitFactor(mod1.kind, a1, mod2.kind, a2);
        }
        // The level is chosen for the widened increment, while the phase still advances by the
        // plain one. A negative level skips the voice for this block, leaving its phase, last
        // output and filters as they were.
        const int level = mipLevelForIncrement(increment * widening);
        if (level < 0)
            continue;

        PlainVoice v;
        v.count = tableCount;
        for (int t = 0; t < tableCount; ++t)
        {
            const Wavetable& wt = *blend[(size_t) t].table;
            const float last = (float) (wt.frameCount - 1);
            // When morphing, positions are relative and scaled by each table's own last frame:
            // morphPos 0.5 reads frame 2 of 5 and frame 4 of 9. Otherwise framePos is already in
            // frames: 3, with uniWtPos 0.5, 9 frames and a voice at position 1, gives 3 + 0.5 x 8
            // x 0.5 = 5.
            const float p = morphing ? clampPosition((settings.uniWtPos * h + settings.morphPos) * last, last)
                                     : clampPosition(settings.framePos + settings.uniWtPos * last * c * 0.5f, last);
            v.tables[t] = FrameRead::at(wt, p, settings.smoothFrames, level, blend[(size_t) t].weight);
        }
        v.increment = increment;
        // The level goes into left and right but not into the mono gain, so the mono signal does
        // not change with it.
        v.gainL = leftGain[j] * settings.level;
        v.gainR = rightGain[j] * settings.level;
        v.gainM = monoGain[j];

        OutputWarp out1, out2;
        if (!inertSlots)
        {
            out1.prepare(w1.kind, a1, source1, sampleRate);
            out2.prepare(w2.kind, a2, source2, sampleRate);
        }
        // A voice counts as plain when no stage would act on it, which includes modulation slots
        // that are not active after prepare. With plainLanes at 1 even these take the sample loop.
        const bool plain = plainLanes > 1
                           && (inertSlots
                               || (!mod1.active() && !mod2.active() && !isPhaseStageWarp(w1.kind)
                                   && !isPhaseStageWarp(w2.kind) && !out1.hasPass1() && !out2.hasPass1()
                                   && !out1.hasPass2() && !out2.hasPass2()));
        if (plain)
        {
            renderPlainVoice(v, voice, left, right, mono, n);
            // The filter states pass unchanged through an unwarped voice.
            voice.filter1 = flushTiny(voice.filter1);
            voice.filter2 = flushTiny(voice.filter2);
        }
        else
        {
            // The loop keeps pointers to the settings and buffers, all of which outlive it within
            // this call.
            VoiceLoop loop;
            loop.mod1 = mod1;
            loop.mod2 = mod2;
            loop.out1 = out1;
            loop.out2 = out2;
            loop.increment = increment;
            loop.w1 = &w1;
            loop.w2 = &w2;
            loop.phaseWarp1 = PhaseWarp(w1.kind, a1, w1.variation, remapCurve);
            loop.phaseWarp2 = PhaseWarp(w2.kind, a2, w2.variation, remapCurve);
            loop.gainL = v.gainL;
            loop.gainR = v.gainR;
            loop.gainM = v.gainM;
            loop.left = left;
            loop.right = right;
            loop.mono = mono;
            loop.phase = voice.phase;
            loop.lastOut = voice.lastOut;
            loop.filter1 = voice.filter1;
            loop.filter2 = voice.filter2;
            // pdSelf needs the output of the sample just before, which a chunk read ahead of time
            // cannot supply, so it runs sample by sample.
            if (plainLanes > 1 && mod1.kind != WarpKind::pdSelf && mod2.kind != WarpKind::pdSelf)
                runWarpedBlocks(loop, v, n);
            else
                loop.runSamples([&v](float x) { return v.read(x); }, n);

            voice.phase = loop.phase;
            voice.lastOut = loop.lastOut;
            // Decayed filter memory is flushed once per block, so that it does not linger as
            // denormal numbers, which are slow on many processors.
            voice.filter1 = flushTiny(loop.filter1);
            voice.filter2 = flushTiny(loop.filter2);
        }
        // lastOut is free of gains, so the mono gain is applied here. Skipped voices never reach
        // this line and do not add an old output.
        monoSum += voice.lastOut * v.gainM;
    }

    // The buffer already holds the sum over the voices at the last sample; without one, monoSum
    // stands in, built in the same voice order.
    state.lastMono = mono != nullptr ? mono[n - 1] : monoSum;
}

} // namespace nemra::dsp

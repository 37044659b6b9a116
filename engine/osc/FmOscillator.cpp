/*
 * Renders four-operator FM for up to eight unison voices. render turns the block's settings into
 * one Operators record and one phase increment per voice, then hands the voices in groups of four,
 * two and one to renderVoices, which is instantiated per algorithm, group size and feedback kind
 * so that its inner loops carry no such branches. renderVoices computes operator 4 first, because
 * its feedback needs sample order, and then the operators that depend on it through readModulated,
 * which uses AVX2, SSE2 or plain code. Phases and feedback history live in the voices between
 * blocks; start resets them.
 */
#include "engine/osc/FmOscillator.h"

#include "engine/dsp/DspHelpers.h"
#include "engine/osc/VaOscillator.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <emmintrin.h>
#define NEMRA_FM_SSE2 1
#if defined(__GNUC__)
#include <immintrin.h>
#define NEMRA_FM_AVX2 1
#endif
#endif

namespace nemra::dsp
{

namespace
{

constexpr int algorithmCount = 8;
// Bit 0 stands for operator 1, bit 3 for operator 4. Algorithm 4 has mask 5, so operators 1 and 3
// are heard.
constexpr unsigned carrierMasks[algorithmCount] = { 1, 1, 1, 1, 5, 7, 7, 15 };

// Values shared by the voices of a block. A level feeds both its modulation index and its carrier
// gain; the gain is zero where the operator is not a carrier.
struct Operators
{
    float i2, i3, i4;          // modulation indices in cycles
    float g2, g3, g4, scale;   // carrier gains and 1 / carriers
    float feedback;
    double r1, r2, r3, r4;     // ratios
};

// How operator 4 hears itself: not at all (feedback 0: its phase plus 0 x (fb1 + fb2) is the phase
// itself), at 0 < feedback <= 1/4 (its phase then stays within -1/2..3/2), or at any other value.
enum class Feedback
{
    none,
    near,
    any
};

// sineAt for a phase 0 <= x < 1, which the wrap leaves as it is.
inline float sineInCycle(const float* sine, double x) noexcept
{
    const double pos = x * (double) kSineTableSize;
    const int i = (int) pos;
    const float f = (float) (pos - (double) i);
    // The mask still matters here: a tiny negative phase plus 1.0 can round to exactly 1.0 in
    // nearPhaseFraction, giving i = kSineTableSize, which must read entry 0. The line below also
    // reads one entry past the last masked index, so the table needs that extra entry.
    const int j = i & (kSineTableSize - 1);
    return sine[j] + f * (sine[j + 1] - sine[j]);
}

// phaseFraction for -1 < x < 2, without the round trip through an integer.
inline double nearPhaseFraction(double x) noexcept
{
    return x < 0.0 ? x + 1.0 : (x >= 1.0 ? x - 1.0 : x);
}

#if NEMRA_FM_SSE2
// sineAt of two phases, in the low two lanes: the same operations, two at a time (phaseFraction in
// 32-bit integers, which hold every phase it keeps).
inline __m128 sineAt2(const float* sine, __m128d x) noexcept
{
    // Clearing the sign bit gives the magnitude. A phase of 1e9 or more, or NaN, fails this test
    // and is later forced to 0, so a bad phase can't become a wild table index.
    const __m128d inRange = _mm_cmplt_pd(_mm_andnot_pd(_mm_set1_pd(-0.0), x), _mm_set1_pd(1.0e9));
    // Truncation rounds towards zero, so negative phases leave a negative fraction, which the next
    // step lifts by 1: -0.25 becomes 0.75.
    __m128d f = _mm_sub_pd(x, _mm_cvtepi32_pd(_mm_cvttpd_epi32(x)));
    const __m128d negative = _mm_cmplt_pd(f, _mm_setzero_pd());
    f = _mm_or_pd(_mm_and_pd(negative, _mm_add_pd(f, _mm_set1_pd(1.0))), _mm_andnot_pd(negative, f));
    const __m128d pos = _mm_mul_pd(_mm_and_pd(inRange, f), _mm_set1_pd((double) kSineTableSize));
    const __m128i i = _mm_cvttpd_epi32(pos);
    const __m128 frac = _mm_cvtpd_ps(_mm_sub_pd(pos, _mm_cvtepi32_pd(i)));
    const __m128i j = _mm_and_si128(i, _mm_set1_epi32(kSineTableSize - 1));
    // SSE2 has no gather instruction, so the two indices are moved out and the table entries
    // loaded one by one.
    const int j0 = _mm_cvtsi128_si32(j);
    const int j1 = _mm_cvtsi128_si32(_mm_srli_si128(j, 4));
    const __m128 a = _mm_unpacklo_ps(_mm_load_ss(sine + j0), _mm_load_ss(sine + j1));
    const __m128 b = _mm_unpacklo_ps(_mm_load_ss(sine + j0 + 1), _mm_load_ss(sine + j1 + 1));
    return _mm_add_ps(a, _mm_mul_ps(frac, _mm_sub_ps(b, a)));
}

inline void storePair(float* out, __m128 x) noexcept
{
    // The two low floats travel as one 8-byte value; memcpy avoids any alignment or aliasing
    // demand on the array.
    const double pair = _mm_cvtsd_f64(_mm_castps_pd(x));
    std::memcpy(out, &pair, sizeof(pair));
}

inline __m128 loadPair(const float* x) noexcept
{
    double pair;
    std::memcpy(&pair, x, sizeof(pair));
    return _mm_castpd_ps(_mm_set_sd(pair));
}
#endif

#if NEMRA_FM_AVX2
// Checked once at load. readModulated must test it before it enters the AVX2 version.
const bool hasAvx2 = cpuHasAvx2();

// readModulated four samples at a time, for m rounded up to a multiple of four.
template <int sources>
__attribute__((target("avx2"))) void readModulatedAvx2(const float* sine, float* out, const double* phase,
                                                       const float* const* from, const float* index, int m) noexcept
{
    __m128 k[sources];
    for (int s = 0; s < sources; ++s)
        k[s] = _mm_set1_ps(index[s]);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d zero = _mm256_setzero_pd();
    // The last step may reach up to three samples past m, so the inputs must be initialised and
    // the output must have room there. renderVoices provides both.
    for (int i = 0; i < m; i += 4)
    {
        // The modulation is summed in float and widened only when it is added to the double phase,
        // as in the other versions; summing in double would change the rounding between
        // processors.
        __m128 sum = _mm_mul_ps(k[0], _mm_loadu_ps(from[0] + i));
        for (int s = 1; s < sources; ++s)
            sum = _mm_add_ps(sum, _mm_mul_ps(k[s], _mm_loadu_ps(from[s] + i)));
        const __m256d x = _mm256_add_pd(_mm256_loadu_pd(phase + i), _mm256_cvtps_pd(sum));
        const __m256d inRange =
            _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), x), _mm256_set1_pd(1.0e9), _CMP_LT_OQ);
        __m256d f = _mm256_sub_pd(x, _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(x)));
        // Picks f + 1 in the lanes where the truncated fraction is negative and f elsewhere.
        f = _mm256_blendv_pd(f, _mm256_add_pd(f, one), _mm256_cmp_pd(f, zero, _CMP_LT_OQ));
        const __m256d pos = _mm256_mul_pd(_mm256_and_pd(inRange, f), _mm256_set1_pd((double) kSineTableSize));
        const __m128i j = _mm256_cvttpd_epi32(pos);
        const __m128 frac = _mm256_cvtpd_ps(_mm256_sub_pd(pos, _mm256_cvtepi32_pd(j)));
        const __m128i wrapped = _mm_and_si128(j, _mm_set1_epi32(kSineTableSize - 1));
        const __m128 a = _mm_i32gather_ps(sine, wrapped, 4);
        // Gathering from sine + 1 with the same indices fetches each sample's right-hand neighbour
        // for the interpolation.
        const __m128 b = _mm_i32gather_ps(sine + 1, wrapped, 4);
        _mm_storeu_ps(out + i, _mm_add_ps(a, _mm_mul_ps(frac, _mm_sub_ps(b, a))));
    }
}
#endif

// out[i] = sineAt(phase[i] + (double) (index[0] * from[0][i] + index[1] * from[1][i] + ...)), the
// sum in operator order, for i < m rounded up to a multiple of four (the arrays hold that many).
template <int sources>
void readModulated(const float* sine, float* out, const double* phase, const float* const* from, const float* index,
                   int m) noexcept
{
#if NEMRA_FM_AVX2
    if (hasAvx2)
    {
        readModulatedAvx2<sources>(sine, out, phase, from, index, m);
        return;
    }
#endif
#if NEMRA_FM_SSE2
    __m128 k[sources];
    for (int s = 0; s < sources; ++s)
        k[s] = _mm_set1_ps(index[s]);
    // An odd m makes the last pair touch one sample past the end, within the padding of the
    // caller.
    for (int i = 0; i < m; i += 2)
    {
        __m128 sum = _mm_mul_ps(k[0], loadPair(from[0] + i));
        for (int s = 1; s < sources; ++s)
            sum = _mm_add_ps(sum, _mm_mul_ps(k[s], loadPair(from[s] + i)));
        storePair(out + i, sineAt2(sine, _mm_add_pd(_mm_loadu_pd(phase + i), _mm_cvtps_pd(sum))));
    }
#else
    for (int i = 0; i < m; ++i)
    {
        float sum = index[0] * from[0][i];
        for (int s = 1; s < sources; ++s)
            sum = sum + index[s] * from[s][i];
        out[i] = sineAt(sine, phase[i] + (double) sum);
    }
#endif
}

// Must stay a multiple of four: readModulated rounds the sample count up to one, and the stack
// arrays hold exactly this many.
constexpr int chunkSize = 64;

// Renders `lanes` unison voices side by side: each voice's operators and feedback run as in a
// voice of its own, and each sample's outputs are added in voice order, so the sum is the one a
// voice-by-voice render gives. Side by side, one voice's feedback chain overlaps the others'.
// A chunk of samples takes two passes: first operator 4, the operators that do not hear it and
// every phase, then the operators that hear operator 4, several samples at a time; only operator 4's
// feedback runs from sample to sample. Phases stay in 0 <= phase < 1 (advancePhase).
template <int algorithm, int lanes, Feedback feedback>
void renderVoices(FmOscillator::Voice* const* voice, const Operators& op, const double* inc, const float* gL,
                  const float* gR, const float* gM, float* left, float* right, float* mono, int n) noexcept
{
    // Operators that hear operator 4 neither directly nor through another operator.
    constexpr bool free1 = algorithm == 6 || algorithm == 7;
    constexpr bool free2 = algorithm == 2 || algorithm == 3 || algorithm == 4 || algorithm == 6 || algorithm == 7;
    // A free operator is finished in the first pass; for the others only the phase is kept. In
    // algorithm 1 operator 3 is free, so o3 is filled at once while q1 and q2 wait for the second
    // pass.
    constexpr bool free3 = algorithm == 1 || algorithm == 3 || algorithm == 7;

    const float* sine = sineTable().data();
    double d1[lanes], d2[lanes], d3[lanes], d4[lanes];
    double p1[lanes], p2[lanes], p3[lanes], p4[lanes];
    float fb1[lanes], fb2[lanes];
    // Voice state is worked on in local arrays and written back after the last chunk, so it
    // carries over from chunk to chunk and then to the next block.
    for (int l = 0; l < lanes; ++l)
    {
        d1[l] = op.r1 * inc[l];
        d2[l] = op.r2 * inc[l];
        d3[l] = op.r3 * inc[l];
        d4[l] = op.r4 * inc[l];
        p1[l] = voice[l]->phase1;
        p2[l] = voice[l]->phase2;
        p3[l] = voice[l]->phase3;
        p4[l] = voice[l]->phase4;
        fb1[l] = voice[l]->fb1;
        fb2[l] = voice[l]->fb2;
    }

    for (int at = 0; at < n; at += chunkSize)
    {
        const int m = std::min(chunkSize, n - at);
        float o1[lanes][chunkSize], o2[lanes][chunkSize], o3[lanes][chunkSize], o4[lanes][chunkSize];
        // Phases of the operators the second pass reads.
        double q1[lanes][chunkSize], q2[lanes][chunkSize], q3[lanes][chunkSize];
        for (int i = 0; i < m; ++i)
            for (int l = 0; l < lanes; ++l)
            {
                float out4;
                if constexpr (feedback == Feedback::none)
                    out4 = sineInCycle(sine, p4[l]);
                else
                {
                    // The last two outputs are summed, which damps the sample-to-sample flutter
                    // that a single-sample feedback tends to produce. With feedback 0.25 and
                    // outputs 0.6 and 0.2 the phase moves by 0.2 cycles.
                    const double x = p4[l] + (double) (op.feedback * (fb1[l] + fb2[l]));
                    if constexpr (feedback == Feedback::near)
                        out4 = sineInCycle(sine, nearPhaseFraction(x));
                    else
                        out4 = sineAt(sine, x);
                }
                // The older value must be taken before fb1 is overwritten. The history is kept
                // even without feedback, so that feedback raised in mid-note starts from real
                // outputs.
                fb2[l] = fb1[l];
                fb1[l] = out4;
                o4[l][i] = out4;
                p4[l] = advancePhase(p4[l], d4[l]);

                if constexpr (free3)
                    o3[l][i] = sineInCycle(sine, p3[l]);
                else
                    q3[l][i] = p3[l];
                if constexpr (free2)
                    o2[l][i] = sineInCycle(sine, p2[l]);
                else
                    q2[l][i] = p2[l];
                if constexpr (free1)
                    o1[l][i] = sineInCycle(sine, p1[l]);
                else
                    q1[l][i] = p1[l];
                // Phases advance after the sample has been read or stored, so q1, q2 and q3 hold
                // the phase that belongs to sample i.
                p1[l] = advancePhase(p1[l], d1[l]);
                p2[l] = advancePhase(p2[l], d2[l]);
                p3[l] = advancePhase(p3[l], d3[l]);
            }
        // Fills up to the next multiple of four, since readModulated reads that far. For m = 61 it
        // clears samples 61 to 63; without it the vector code would work on uninitialised values.
        // o1 is left out because no operator listens to operator 1.
        for (int i = m; i < chunkSize && i % 4 != 0; ++i)
            for (int l = 0; l < lanes; ++l)
            {
                o2[l][i] = o3[l][i] = o4[l][i] = 0.0f;
                q1[l][i] = q2[l][i] = q3[l][i] = 0.0;
            }

        for (int l = 0; l < lanes; ++l)
        {
            // Takes one (output, index) pair per modulator and splits the pairs into the two
            // arrays readModulated expects; their number becomes its template argument.
            const auto read = [&] (float* out, const double* phase, auto... from)
            {
                const float* sources[] = { from.first... };
                const float index[] = { from.second... };
                readModulated<sizeof...(from)>(sine, out, phase, sources, index, m);
            };
            const std::pair<const float*, float> by2 { o2[l], op.i2 }, by3 { o3[l], op.i3 }, by4 { o4[l], op.i4 };
            // In each branch an operator must be computed before the ones that hear it, since its
            // output array is their input. Here the chain is 4 into 3 into 2 into 1, so the calls
            // can't be swapped.
            if constexpr (algorithm == 0)
            {
                read(o3[l], q3[l], by4);
                read(o2[l], q2[l], by3);
                read(o1[l], q1[l], by2);
            }
            else if constexpr (algorithm == 1)
            {
                // Operators 3 and 4 both modulate 2, which modulates 1.
                read(o2[l], q2[l], by3, by4);
                read(o1[l], q1[l], by2);
            }
            else if constexpr (algorithm == 2)
            {
                // Operator 1 hears 2 and 3, and 3 hears 4.
                read(o3[l], q3[l], by4);
                read(o1[l], q1[l], by2, by3);
            }
            else if constexpr (algorithm == 3)
                read(o1[l], q1[l], by2, by3, by4);
            else if constexpr (algorithm == 4)
            {
                // Two separate pairs, 4 into 3 and 2 into 1, with operators 3 and 1 as carriers.
                read(o3[l], q3[l], by4);
                read(o1[l], q1[l], by2);
            }
            else if constexpr (algorithm == 5)
            {
                // Operator 4 modulates the three carriers independently. Algorithm 7 has no branch
                // at all because the first pass has already computed its four operators.
                read(o3[l], q3[l], by4);
                read(o2[l], q2[l], by4);
                read(o1[l], q1[l], by4);
            }
            else if constexpr (algorithm == 6)
                read(o3[l], q3[l], by4);
        }

        // Outputs added in voice order.
        for (int l = 0; l < lanes; ++l)
        {
            float y[chunkSize];
            // The same sum serves every algorithm because non-carriers have gain 0. For algorithm
            // 4, g2 and g4 are 0 and scale is 1/2, giving (o1 + l3 x o3) / 2.
            for (int i = 0; i < m; ++i)
                y[i] = (o1[l][i] + op.g2 * o2[l][i] + op.g3 * o3[l][i] + op.g4 * o4[l][i]) * op.scale;
            for (int i = 0; i < m; ++i)
            {
                left[at + i] += y[i] * gL[l];
                right[at + i] += y[i] * gR[l];
            }
            if (mono != nullptr)
                for (int i = 0; i < m; ++i)
                    mono[at + i] += y[i] * gM[l];
        }
    }

    // Without this write-back the next block would repeat the old phases and click.
    for (int l = 0; l < lanes; ++l)
    {
        voice[l]->phase1 = p1[l];
        voice[l]->phase2 = p2[l];
        voice[l]->phase3 = p3[l];
        voice[l]->phase4 = p4[l];
        voice[l]->fb1 = fb1[l];
        voice[l]->fb2 = fb2[l];
    }
}

using VoiceRenderer = void (*)(FmOscillator::Voice* const*, const Operators&, const double*, const float*, const float*,
                               const float*, float*, float*, float*, int) noexcept;

// One instantiation per algorithm, in index order; an entry out of place would play the wrong
// routing.
template <int lanes, Feedback feedback>
constexpr VoiceRenderer voiceRenderers[algorithmCount] = {
    renderVoices<0, lanes, feedback>, renderVoices<1, lanes, feedback>, renderVoices<2, lanes, feedback>,
    renderVoices<3, lanes, feedback>, renderVoices<4, lanes, feedback>, renderVoices<5, lanes, feedback>,
    renderVoices<6, lanes, feedback>, renderVoices<7, lanes, feedback>,
};

// Turns run-time choices into a function pointer once per voice group instead of once per sample.
// algorithm must already lie in 0..7, as no check is made here.
template <int lanes>
VoiceRenderer voiceRenderer(Feedback feedback, int algorithm) noexcept
{
    if (feedback == Feedback::none)
        return voiceRenderers<lanes, Feedback::none>[algorithm];
    if (feedback == Feedback::near)
        return voiceRenderers<lanes, Feedback::near>[algorithm];
    // render clamps feedback to 0..0.25, so just a NaN, which fails both of its comparisons, ends
    // up here. It needs the full sineAt, as the short wrap handles only phases near the cycle.
    return voiceRenderers<lanes, Feedback::any>[algorithm];
}

} // namespace

void FmOscillator::start(const OscRenderSettings&, std::uint32_t seed) noexcept
{
    fillUnisonRandoms(randoms.data(), seed);
    // Resets voices beyond the current unison count too, so one that joins in mid-note has no
    // state from an earlier note.
    voices.fill(Voice {});
}

void FmOscillator::render(const OscRenderSettings& settings, const FmSettings& fm, float* left, float* right,
                          float* mono, int n) noexcept
{
    // This type holds eight voices, and the group loop below indexes them up to count.
    const int count = std::clamp(settings.unisonCount, 1, maxUnison);
    const UnisonVoiceGains gains(settings, count);
    if (mono != nullptr)
        std::fill_n(mono, n, 0.0f);

    const float l2 = std::clamp(fm.level2, 0.0f, 1.0f);
    const float l3 = std::clamp(fm.level3, 0.0f, 1.0f);
    const float l4 = std::clamp(fm.level4, 0.0f, 1.0f);
    const int algorithm = std::clamp(fm.algorithm, 0, algorithmCount - 1);
    const unsigned carriers = carrierMasks[algorithm];

    Operators op;
    // Squaring gives finer control at low levels: level 0.5 yields an index of 0.5 cycles, level 1
    // yields 2.
    op.i2 = 2.0f * l2 * l2;
    op.i3 = 2.0f * l3 * l3;
    op.i4 = 2.0f * l4 * l4;
    // The quarter limits the phase shift to half a cycle, since two outputs of at most 1 are
    // added. nearPhaseFraction relies on this bound.
    op.feedback = std::clamp(fm.feedback, 0.0f, 1.0f) * 0.25f;
    op.g2 = (carriers & 2u) != 0 ? l2 : 0.0f;
    op.g3 = (carriers & 4u) != 0 ? l3 : 0.0f;
    op.g4 = (carriers & 8u) != 0 ? l4 : 0.0f;
    // Every mask includes operator 1, so the divisor is never 0.
    op.scale = 1.0f / (float) std::popcount(carriers);
    op.r1 = (double) std::max(fm.ratio1, 0.01f);
    op.r2 = (double) std::max(fm.ratio2, 0.01f);
    op.r3 = (double) std::max(fm.ratio3, 0.01f);
    op.r4 = (double) std::max(fm.ratio4, 0.01f);

    // A feedback of 0 (or -0) adds exactly zero to operator 4's phase.
    const Feedback feedback = op.feedback == 0.0f ? Feedback::none
                              : op.feedback > 0.0f ? Feedback::near
                                                   : Feedback::any;

    std::array<Voice*, maxUnison> voice {};
    std::array<double, maxUnison> inc {};
    for (int k = 0; k < count; ++k)
    {
        voice[(size_t) k] = &voices[(size_t) k];
        // Semitones divided by 12 are octaves, so a detune of +12 doubles the increment.
        inc[(size_t) k] = (double) (settings.increment * std::exp2(unisonSemitones(settings, k, count, randoms.data()) / 12.0f));
    }
    // Groups of four voices, then a pair, then the odd one.
    const auto renderGroup = [&] (VoiceRenderer renderer, int k)
    {
        // The renderer reads as many consecutive entries from k on as it has lanes, so a group
        // must not run past count.
        renderer(&voice[(size_t) k], op, &inc[(size_t) k], &gains.left[(size_t) k], &gains.right[(size_t) k],
                 &gains.mono[(size_t) k], left, right, mono, n);
    };
    // Seven voices go as four from index 0, a pair from 4 and a single from 6. At most three are
    // left after the loop, so one pair and one single suffice.
    int k = 0;
    for (; k + 4 <= count; k += 4)
        renderGroup(voiceRenderer<4>(feedback, algorithm), k);
    if (k + 2 <= count)
    {
        renderGroup(voiceRenderer<2>(feedback, algorithm), k);
        k += 2;
    }
    if (k < count)
        renderGroup(voiceRenderer<1>(feedback, algorithm), k);
}

} // namespace nemra::dsp

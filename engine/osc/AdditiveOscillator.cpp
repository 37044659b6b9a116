/*
 * Plays unison voices from one shared single-cycle table that is summed from harmonics. A note
 * begins with start, which sets the voice phases and marks the table stale; render then works out
 * the voice increments, lets buildTable refresh the table if needed, and reads it once per voice
 * with linear interpolation. The table is shared, so its harmonic count is limited by the fastest
 * voice. Phases persist between blocks.
 */
#include "engine/osc/AdditiveOscillator.h"

#include "engine/dsp/DspHelpers.h"
#include "engine/osc/VaOscillator.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define NEMRA_ADDITIVE_AVX2 1
#endif

namespace nemra::dsp
{

namespace
{

struct Partial
{
    std::int32_t step; // sine table step per table sample: 4 n
    float gain;
};

/** table[j] = the sum over the partials, in order, of gain x sine[(step j) & mask]. */
void sumPartials(float* table, int size, const float* sine, const Partial* partials, int count) noexcept
{
    std::fill_n(table, size, 0.0f);
    for (int p = 0; p < count; ++p)
    {
        const Partial q = partials[p];
        for (int j = 0; j < size; ++j)
            table[j] += q.gain * sine[(q.step * j) & (kSineTableSize - 1)];
    }
}

#if defined(NEMRA_ADDITIVE_AVX2)
/** sumPartials eight table samples at a time, each summed in a register in the same order
    (a product, then a sum, as the plain loop). size is a multiple of 8. */
__attribute__((target("avx2"))) void sumPartials8(float* table, int size, const float* sine, const Partial* partials,
                                                  int count) noexcept
{
    // Masking wraps the index like a modulo, which needs a power-of-two sine table.
    const __m256i mask = _mm256_set1_epi32(kSineTableSize - 1);
    for (int j = 0; j < size; j += 8)
    {
        const __m256i js = _mm256_add_epi32(_mm256_set1_epi32(j), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        __m256 sum = _mm256_setzero_ps();
        for (int p = 0; p < count; ++p)
        {
            const __m256i at = _mm256_and_si256(_mm256_mullo_epi32(js, _mm256_set1_epi32(partials[p].step)), mask);
            sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_set1_ps(partials[p].gain), _mm256_i32gather_ps(sine, at, 4)));
        }
        _mm256_storeu_ps(table + j, sum);
    }
}

// Checked once at load; sumPartials8 must not be called when this is false, as its instructions
// would then be illegal.
const bool hasAvx2 = dsp::cpuHasAvx2();
#endif

} // namespace

void AdditiveOscillator::start(const OscRenderSettings&, float phase, float phaseRandom, std::uint32_t seed) noexcept
{
    fillUnisonRandoms(randoms.data(), seed);
    std::uint32_t h = lowbias32(seed ^ 0xADD1u);
    for (auto& p : phases)
        p = nextStartPhase(h, phase, phaseRandom);
    // The harmonic count is at least 1, so -1 can't match and the next buildTable call has to
    // rebuild.
    cachedCount = -1;
}

void AdditiveOscillator::buildTable(const AdditiveSettings& s, float maxIncrement) noexcept
{
    // Keeps the top harmonic below 0.45 cycles per sample, under the Nyquist limit of 0.5. With
    // maxIncrement 0.0101, 0.45 / 0.0101 = 44.6 allows 44 harmonics.
    const int allowed = std::max(1, (int) (0.45f / std::max(maxIncrement, 0.000001f)));
    const int count = std::clamp(std::min(s.partials, allowed), 1, maxPartials);

    if (count == cachedCount && std::abs(s.tilt - cached.tilt) < 0.002f
        && std::abs(s.oddEven - cached.oddEven) < 0.004f && std::abs(s.formant - cached.formant) < 0.002f)
        return;
    // The cache changes only on a rebuild, so a slow drift adds up against it until it passes a
    // threshold.
    cached = s;
    cachedCount = count;

    const float t = std::clamp(s.tilt, 0.0f, 1.0f);
    // Harmonic n gets amplitude n^-e. Tilt 0.25 gives e = 0.5, and both branches meet at e = 1 for
    // tilt 0.5; tilt 1 gives 3.
    const float e = t < 0.5f ? 2.0f * t : 1.0f + 4.0f * (t - 0.5f);
    // Positive oddEven fades the odd harmonics and negative the even ones. The fundamental is
    // exempt below, so the table can't go silent.
    const float oddGain = std::clamp(1.0f - std::max(s.oddEven, 0.0f), 0.0f, 1.0f);
    const float evenGain = std::clamp(1.0f + std::min(s.oddEven, 0.0f), 0.0f, 1.0f);
    const bool formant = s.formant > 0.001f;
    const float centre = 2.0f + 46.0f * s.formant * s.formant;
    const float width = 1.6f + 13.8f * s.formant * s.formant;

    std::array<Partial, maxPartials> partials;
    int used = 0;
    for (int n = 1; n <= count; ++n)
    {
        float a = std::pow((float) n, -e);
        if (n >= 2)
            a *= (n % 2 == 1) ? oddGain : evenGain;
        if (formant)
        {
            // A bell-shaped boost of up to 7 times around harmonic number centre. Formant 0.5 puts
            // it at 2 + 46 x 0.25 = 13.5 with width 5.05.
            const float u = ((float) n - centre) / width;
            a *= 1.0f + 6.0f * std::exp(-u * u);
        }
        // Each partial costs a pass over the whole table, so silent ones are dropped.
        if (a != 0.0f)
            partials[(size_t) used++] = { 4 * n, a };
    }

    const float* sine = sineTable().data();
#if defined(NEMRA_ADDITIVE_AVX2)
    if (hasAvx2)
        sumPartials8(table.data(), tableSize, sine, partials.data(), used);
    else
#endif
        sumPartials(table.data(), tableSize, sine, partials.data(), used);

    float peak = 0.000001f;
    for (int j = 0; j < tableSize; ++j)
        peak = std::max(peak, std::abs(table[(size_t) j]));
    for (int j = 0; j < tableSize; ++j)
        table[(size_t) j] /= peak;
    // Lets interpolation read index j + 1 at j = 1023 without a wrap test.
    table[tableSize] = table[0];
}

void AdditiveOscillator::render(const OscRenderSettings& settings, const AdditiveSettings& additive, float* left,
                                float* right, float* mono, int n) noexcept
{
    const int count = std::clamp(settings.unisonCount, 1, kMaxUnison);
    std::array<float, kMaxUnison> increments {};
    float highest = 0.0f;
    for (int k = 0; k < count; ++k)
    {
        increments[(size_t) k] = settings.increment * std::exp2(unisonSemitones(settings, k, count, randoms.data()) / 12.0f);
        // The table must suit the highest detuned voice, or that voice would alias.
        highest = std::max(highest, increments[(size_t) k]);
    }
    buildTable(additive, 1.01f * highest);

    const UnisonVoiceGains gains(settings, count);
    if (mono != nullptr)
        std::fill_n(mono, n, 0.0f);

    for (int k = 0; k < count; ++k)
    {
        const float gL = gains.left[(size_t) k];
        const float gR = gains.right[(size_t) k];
        const float gM = gains.mono[(size_t) k];
        const double inc = (double) increments[(size_t) k];
        double phase = phases[(size_t) k];
        for (int i = 0; i < n; ++i)
        {
            // Phase 0.3 gives pos 307.2: sample 307 plus 0.2 of the step to 308.
            const double pos = phase * tableSize;
            const int j = (int) pos;
            const float y = table[(size_t) j] + (float) (pos - (double) j) * (table[(size_t) j + 1] - table[(size_t) j]);
            left[i] += y * gL;
            right[i] += y * gR;
            if (mono != nullptr)
                mono[i] += y * gM;
            phase = advancePhase(phase, inc);
        }
        phases[(size_t) k] = phase;
    }
}

} // namespace nemra::dsp

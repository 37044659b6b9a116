/*
 * Brings a signal at 2, 4 or 8 times the target rate down to that rate by halving it repeatedly,
 * each time with a filter made of two allpass paths. The coefficients are computed in double
 * during prepare and kept as floats beside each section's last input and output, so consecutive
 * blocks join without a break. Oversampler runs its stages from the highest rate to the lowest and
 * passes intermediate blocks through two work buffers. Setup does the allocating, which leaves the
 * block calls free of it.
 */
#include "engine/dsp/Oversampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nemra::dsp
{

namespace
{
/** Sum of a theta-function series, stopping after the first term of magnitude 1e-100 or less
    (included) or when the index reaches 999. */
template <typename Term>
double seriesSum (int first, Term term)
{
    double sum = 0.0;
    for (int i = first;; ++i)
    {
        const double t = term (i);
        sum += t;
        // The exponents of q grow with the square of i, so a small q reaches the limit within a
        // few terms. The index bound ends the loop for slowly shrinking terms and for NaN, which
        // fails the first comparison.
        if (std::abs (t) <= 1e-100 || i >= 999)
            break;
    }
    return sum;
}
} // namespace

std::vector<double> designHalfBand (int numCoefficients, double transition)
{
    if (numCoefficients <= 0)
        return {};

    constexpr double pi = std::numbers::pi;
    // Elliptic modulus k, from which q, the nome of the theta series, follows. The transition has
    // to lie strictly between 0 and 0.5, since 0.5 makes k 0 and the formula for x divides by k. A
    // transition of 0.25 gives k = tan(pi/8)^2, about 0.172, and q of about 0.00187.
    const double k = std::pow (std::tan ((1.0 - 2.0 * transition) * pi / 4.0), 2.0);
    const double kr = std::pow (1.0 - k * k, 0.25);
    const double e = 0.5 * (1.0 - kr) / (1.0 + kr);
    const double e4 = std::pow (e, 4.0);
    const double q = e * (1.0 + e4 * (2.0 + e4 * (15.0 + 150.0 * e4)));
    const int order = 2 * numCoefficients + 1;

    std::vector<double> result ((std::size_t) numCoefficients);
    for (int c = 1; c <= numCoefficients; ++c)
    {
        const double numerator = seriesSum (0, [&] (int i)
        {
            const double sign = (i & 1) ? -1.0 : 1.0;
            return sign * std::pow (q, (double) i * (i + 1)) * std::sin ((2 * i + 1) * c * pi / order);
        });
        const double denominator = seriesSum (1, [&] (int i)
        {
            const double sign = (i & 1) ? -1.0 : 1.0;
            return sign * std::pow (q, (double) i * i) * std::cos (2 * i * c * pi / order);
        });
        // Both theta functions carry a factor of 2 that cancels here, which is why the constant
        // term 1 of the lower one appears as 0.5.
        const double w = std::pow (q, 0.25) * numerator / (denominator + 0.5);
        const double w2 = w * w;
        const double x = std::sqrt ((1.0 - w2 / k) * (1.0 - w2 * k)) / (1.0 + w2);
        // A positive x gives a coefficient strictly between -1 and 1, which keeps the allpass
        // section stable.
        result[(std::size_t) (c - 1)] = (1.0 - x) / (1.0 + x);
    }
    return result;
}

void HalfBandFilter::prepare (int numCoefficients, double transition)
{
    const auto design = designHalfBand (numCoefficients, transition);
    setCoefficients (design);
}

void HalfBandFilter::setCoefficients (std::span<const double> values)
{
    coefficients.assign (values.begin(), values.end());
    // Both states get one slot per coefficient, because runSections indexes all three arrays with
    // the same j and no checks. With no coefficients, upsample just repeats each sample and
    // downsample averages each pair.
    xState.assign (values.size(), 0.0f);
    yState.assign (values.size(), 0.0f);
}

inline void HalfBandFilter::runSections (float& a, float& b) noexcept
{
    const std::size_t n = coefficients.size();
    const float* c = coefficients.data();
    float* xs = xState.data();
    float* ys = yState.data();
    for (std::size_t j = 0; j < n; ++j)
    {
        float& v = (j & 1) ? b : a; // even sections on the first path, odd on the second
        // Uses the section's previous input and output, so both must be read before they are
        // replaced below. A settled constant passes unchanged: v = ys = xs = 1 gives o = 1. The
        // result then feeds section j + 2, the next one on the same path.
        const float o = (v - ys[j]) * c[j] + xs[j];
        xs[j] = v;
        ys[j] = o;
        v = o;
    }
}

void HalfBandFilter::upsample (const float* in, float* out, int numInputSamples) noexcept
{
    for (int i = 0; i < numInputSamples; ++i)
    {
        float a = in[i];
        // Both paths start from the same sample and their results become two neighbouring outputs.
        // The output must not overlap input still to be read, as it advances twice as fast.
        float b = a;
        runSections (a, b);
        out[2 * i] = a;
        out[2 * i + 1] = b;
    }
    flushOutputState();
}

void HalfBandFilter::downsample (const float* in, float* out, int numOutputSamples) noexcept
{
    for (int i = 0; i < numOutputSamples; ++i)
    {
        // The later sample of the pair enters the first path and the earlier one the second.
        // Swapping them would break the half-sample offset between the paths on which the filter's
        // rejection depends. Halving the sum keeps a constant input at its own level.
        float a = in[2 * i + 1];
        float b = in[2 * i];
        runSections (a, b);
        out[i] = 0.5f * (a + b);
    }
    flushOutputState();
}

void HalfBandFilter::downsamplePair (HalfBandFilter& left, HalfBandFilter& right, const float* inLeft,
                                     const float* inRight, float* outLeft, float* outRight, int n) noexcept
{
#if defined(__SSE2__)
    constexpr std::size_t maxPairs = 8;
    const std::size_t count = left.coefficients.size();
    // An odd count would leave a lane without a section, and the fixed arrays hold at most 16
    // coefficients. Equality matters because only the left filter's coefficients are loaded. The
    // stage filters, with 12, 6 and 4 coefficients, fill 6, 3 and 2 vectors.
    if (count % 2 == 0 && count <= 2 * maxPairs && left.coefficients == right.coefficients)
    {
        // Lanes: left first path, left second path, right first path, right second path.
        const std::size_t pairs = count / 2;
        __m128 c[maxPairs], x[maxPairs], y[maxPairs];
        for (std::size_t p = 0; p < pairs; ++p)
        {
            const float* k = left.coefficients.data() + 2 * p;
            c[p] = _mm_setr_ps (k[0], k[1], k[0], k[1]);
            x[p] = _mm_setr_ps (left.xState[2 * p], left.xState[2 * p + 1], right.xState[2 * p], right.xState[2 * p + 1]);
            y[p] = _mm_setr_ps (left.yState[2 * p], left.yState[2 * p + 1], right.yState[2 * p], right.yState[2 * p + 1]);
        }
        alignas (16) float lanes[4];
        for (int i = 0; i < n; ++i)
        {
            __m128 v = _mm_setr_ps (inLeft[2 * i + 1], inLeft[2 * i], inRight[2 * i + 1], inRight[2 * i]);
            for (std::size_t p = 0; p < pairs; ++p)
            {
                const __m128 o = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (v, y[p]), c[p]), x[p]);
                x[p] = v;
                y[p] = o;
                v = o;
            }
            _mm_store_ps (lanes, v);
            outLeft[i] = 0.5f * (lanes[0] + lanes[1]);
            outRight[i] = 0.5f * (lanes[2] + lanes[3]);
        }
        // The loop worked on local copies of the state, so it is written back in the same lane
        // order for the next block, which may take either route.
        for (std::size_t p = 0; p < pairs; ++p)
        {
            _mm_store_ps (lanes, x[p]);
            left.xState[2 * p] = lanes[0];
            left.xState[2 * p + 1] = lanes[1];
            right.xState[2 * p] = lanes[2];
            right.xState[2 * p + 1] = lanes[3];
            _mm_store_ps (lanes, y[p]);
            left.yState[2 * p] = lanes[0];
            left.yState[2 * p + 1] = lanes[1];
            right.yState[2 * p] = lanes[2];
            right.yState[2 * p + 1] = lanes[3];
        }
        left.flushOutputState();
        right.flushOutputState();
        return;
    }
#endif
    left.downsample (inLeft, outLeft, n);
    right.downsample (inRight, outRight, n);
}

void HalfBandFilter::reset() noexcept
{
    std::fill (xState.begin(), xState.end(), 0.0f);
    std::fill (yState.begin(), yState.end(), 0.0f);
}

bool HalfBandFilter::isClear() const noexcept
{
    const auto zero = [] (float v) { return v == 0.0f; };
    return std::all_of (xState.begin(), xState.end(), zero) && std::all_of (yState.begin(), yState.end(), zero);
}

void HalfBandFilter::flushOutputState() noexcept
{
    // Runs once per block, not per sample. It lets a decaying tail end in exact zeros, which
    // isClear tests for, and keeps denormals from lingering in the feedback.
    for (float& y : yState)
        if (std::abs (y) < 1e-20f)
            y = 0.0f;
}

void Oversampler::prepare (int newStages, int maxBlockSize)
{
    stages = std::clamp (newStages, 0, 3);
    // Stage 0 has the narrowest transition and the most sections because no later stage can remove
    // what it lets fold back. The stages at higher rates get by with fewer sections, as part of
    // what they alias is filtered out further down.
    down[0].prepare (12, 0.03);
    down[1].prepare (6, 0.12);
    down[2].prepare (4, 0.25);
    // The largest intermediate block is the first output of three stages, 4 times the final
    // length: a block of 64 needs 256 floats and gets 272.
    for (auto& w : work)
        w.assign ((std::size_t) (4 * std::max (maxBlockSize, 0) + 16), 0.0f);
}

void Oversampler::downsample (const float* in, float* out, int numOutputSamples) noexcept
{
    if (stages == 0)
    {
        std::copy (in, in + std::max (numOutputSamples, 0), out);
        return;
    }

    int count = numOutputSamples << stages;
    const float* source = in;
    int next = 0;
    // With 3 stages and 64 outputs, 512 samples become 256 in work[0], 128 in work[1] and 64 in
    // out. Alternating the buffers keeps a stage from writing into its own source.
    for (int s = stages - 1; s >= 0; --s)
    {
        count /= 2;
        float* destination = s == 0 ? out : work[(std::size_t) next].data();
        down[(std::size_t) s].downsample (source, destination, count);
        source = destination;
        next ^= 1;
    }
}

void Oversampler::downsamplePair (Oversampler& left, Oversampler& right, const float* inLeft, const float* inRight,
                                  float* outLeft, float* outRight, int numOutputSamples) noexcept
{
    // Different stage counts cannot run in step, and with 0 stages each channel is simply copied
    // by its own downsample.
    if (left.stages != right.stages || left.stages == 0)
    {
        left.downsample (inLeft, outLeft, numOutputSamples);
        right.downsample (inRight, outRight, numOutputSamples);
        return;
    }

    int count = numOutputSamples << left.stages;
    const float* sourceLeft = inLeft;
    const float* sourceRight = inRight;
    int next = 0;
    for (int s = left.stages - 1; s >= 0; --s)
    {
        count /= 2;
        float* destinationLeft = s == 0 ? outLeft : left.work[(std::size_t) next].data();
        float* destinationRight = s == 0 ? outRight : right.work[(std::size_t) next].data();
        HalfBandFilter::downsamplePair (left.down[(std::size_t) s], right.down[(std::size_t) s], sourceLeft, sourceRight,
                                        destinationLeft, destinationRight, count);
        sourceLeft = destinationLeft;
        sourceRight = destinationRight;
        next ^= 1;
    }
}

void Oversampler::reset() noexcept
{
    for (auto& f : down)
        f.reset();
}

bool Oversampler::isClear() const noexcept
{
    // Stages beyond the count in use do not run, so their state cannot reach the output; with 0
    // stages the answer is true at once.
    for (int s = 0; s < stages; ++s)
        if (! down[(std::size_t) s].isClear())
            return false;
    return true;
}

} // namespace nemra::dsp

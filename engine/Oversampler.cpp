/*
 * Changes the sample rate by factors of two with half-band filters, each built from two parallel
 * chains of all-pass sections. designHalfBand computes the coefficients, HalfBandFilter runs them
 * and keeps the state between blocks, and Oversampler chains up to three filters to bring a signal
 * down by 2, 4 or 8. Both classes have to be prepared before they process, as that sizes their
 * state and buffers.
 */
#include "engine/Oversampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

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
        if (std::abs (t) <= 1e-100 || i >= 999)
            break;
    }
    return sum;
}
} // namespace

// An elliptic half-band design of order 2 x numCoefficients + 1. The transition is a fraction of
// the higher sample rate and must lie between 0 and 0.5; a narrower one needs more coefficients
// for the same rejection.
std::vector<double> designHalfBand (int numCoefficients, double transition)
{
    if (numCoefficients <= 0)
        return {};

    constexpr double pi = std::numbers::pi;
    // k nears 1 as the transition narrows; a transition of 0.25 gives tan (pi / 8) squared, about
    // 0.172.
    const double k = std::pow (std::tan ((1.0 - 2.0 * transition) * pi / 4.0), 2.0);
    const double kr = std::pow (1.0 - k * k, 0.25);
    const double e = 0.5 * (1.0 - kr) / (1.0 + kr);
    const double e4 = std::pow (e, 4.0);
    // The first terms of the power series for the elliptic nome q, which drives both theta series
    // below.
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
        // Both sums lack their factor of 2, so the 0.5 stands for half of the leading 1 in the
        // denominator.
        const double w = std::pow (q, 0.25) * numerator / (denominator + 0.5);
        const double w2 = w * w;
        const double x = std::sqrt ((1.0 - w2 / k) * (1.0 - w2 * k)) / (1.0 + w2);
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
        // A first-order all-pass, c * (input - last output) + last input. It runs once per pair of
        // samples, so its one-step delay spans two samples at the higher rate.
        const float o = (v - ys[j]) * c[j] + xs[j];
        xs[j] = v;
        ys[j] = o;
        v = o;
    }
}

// Both paths take the same input and their outputs interleave, so out needs room for twice the
// input. It must not overlap in: the first pair written would already replace in[1].
void HalfBandFilter::upsample (const float* in, float* out, int numInputSamples) noexcept
{
    for (int i = 0; i < numInputSamples; ++i)
    {
        float a = in[i];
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
        // The later sample of each pair feeds the first path and the earlier one the second. Each
        // path passes a constant unchanged, so the factor 0.5 keeps the level at 1.
        float a = in[2 * i + 1];
        float b = in[2 * i];
        runSections (a, b);
        out[i] = 0.5f * (a + b);
    }
    flushOutputState();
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
    // After the input falls silent the outputs decay towards denormals. Setting tiny ones to
    // exactly 0 stops that and lets isClear become true.
    for (float& y : yState)
        if (std::abs (y) < 1e-20f)
            y = 0.0f;
}

void Oversampler::prepare (int newStages, int maxBlockSize)
{
    stages = std::clamp (newStages, 0, 3);
    // Filter 0 runs last, at the lowest rate, where the band to keep lies closest to the cutoff,
    // so it has the narrowest transition and the most coefficients.
    down[0].prepare (12, 0.03);
    down[1].prepare (6, 0.12);
    down[2].prepare (4, 0.25);
    // The largest intermediate result is the first of three stages, which turns 8 samples per
    // output sample into 4.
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

    // With 3 stages and 64 output samples, 512 inputs shrink to 256, 128 and then 64.
    int count = numOutputSamples << stages;
    const float* source = in;
    int next = 0;
    for (int s = stages - 1; s >= 0; --s)
    {
        count /= 2;
        // Stages alternate between work buffers, so none overwrites what it is reading, and the
        // last one writes straight to out.
        float* destination = s == 0 ? out : work[(std::size_t) next].data();
        down[(std::size_t) s].downsample (source, destination, count);
        source = destination;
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
    // Only the stages in use are asked.
    for (int s = 0; s < stages; ++s)
        if (! down[(std::size_t) s].isClear())
            return false;
    return true;
}

} // namespace nemra::dsp

#pragma once

#include "engine/dsp/RealFft.h"

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

namespace nemra::test
{

/** n samples of amplitude * sin (2 pi hz t) at the given rate. */
inline std::vector<float> sine (double hz, double rate, int n, float amplitude = 1.0f)
{
    std::vector<float> v ((std::size_t) (n > 0 ? n : 0));
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = amplitude * (float) std::sin (2.0 * std::numbers::pi * hz * (double) i / rate);
    return v;
}

/** Root mean square of v from index `from` to the end. */
inline double rms (const std::vector<float>& v, std::size_t from = 0)
{
    double sum = 0.0;
    for (std::size_t i = from; i < v.size(); ++i)
        sum += (double) v[i] * v[i];
    return v.size() > from ? std::sqrt (sum / (double) (v.size() - from)) : 0.0;
}

/** rms in decibels (a floor keeps silence finite). */
inline double rmsDb (const std::vector<float>& v, std::size_t from = 0)
{
    const double r = rms (v, from);
    return 20.0 * std::log10 (r + 1e-15);
}

/** Frequency of the strongest component of the first n samples of x, from the largest power of
    two that fits (Hann window, parabolic interpolation of the peak). */
inline double peakFrequency (const float* x, int n, double rate)
{
    const int order = nemra::dsp::RealFft::orderForSize (n) - 1;
    const int size = 1 << order;
    nemra::dsp::RealFft fft (order);
    std::vector<float> windowed ((std::size_t) size);
    for (int i = 0; i < size; ++i)
        windowed[(std::size_t) i] = x[i] * (float) (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * i / size));
    std::vector<std::complex<float>> bins ((std::size_t) size / 2 + 1);
    fft.forward (windowed.data(), bins.data());

    int best = 1;
    for (int k = 2; k < size / 2; ++k)
        if (std::abs (bins[(std::size_t) k]) > std::abs (bins[(std::size_t) best]))
            best = k;
    const double a = std::abs (bins[(std::size_t) best - 1]), b = std::abs (bins[(std::size_t) best]),
                 c = std::abs (bins[(std::size_t) best + 1]);
    const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
    return ((double) best + offset) * rate / size;
}

} // namespace nemra::test

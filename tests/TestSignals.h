#pragma once

#include <cmath>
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

} // namespace nemra::test

#pragma once

#include <cstdint>

namespace nemra::dsp
{

/** One step of the system's 32-bit xorshift generator (13, 17, 5); returns the new state. */
inline std::uint32_t xorshift32 (std::uint32_t& x) noexcept
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

/** Generator state for a seed: 0 would stay 0 forever and starts at 0x9e3779b9 instead. */
constexpr std::uint32_t xorshiftSeed (std::uint32_t seed) noexcept
{
    return seed != 0 ? seed : 0x9e3779b9u;
}

/** A generator output as a unipolar value 0 <= u < 1: (x >> 8) * 2^-24. */
constexpr float toUnipolar (std::uint32_t x) noexcept
{
    return (float) (x >> 8) * 0x1.0p-24f;
}

/** A generator output as a bipolar value -1 <= b < 1: (x >> 8) * 2^-23 - 1. */
constexpr float toBipolar (std::uint32_t x) noexcept
{
    return (float) (x >> 8) * 0x1.0p-23f - 1.0f;
}

/** One step of x as a unipolar value. */
inline float unipolarRandom (std::uint32_t& x) noexcept
{
    return toUnipolar (xorshift32 (x));
}

/** One step of x as a bipolar value. */
inline float bipolarRandom (std::uint32_t& x) noexcept
{
    return toBipolar (xorshift32 (x));
}

} // namespace nemra::dsp

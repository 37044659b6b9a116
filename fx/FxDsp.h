#pragma once

#include "engine/BiquadDesign.h"
#include "engine/DspHelpers.h"

#include <cmath>
#include <cstdint>
#include <numbers>

// Small building blocks shared by the effect classes.
namespace nemra::fx
{

/** Coefficient G = c / (1 + c), c = tan (pi fc / rate), of a trapezoidal one-pole, with fc
    raised to 5 Hz when below (NaN included) and capped at 0.49 x rate. */
inline float onePoleCoefficient (double cutoffHz, double rate) noexcept
{
    const double fc = ! (cutoffHz >= 5.0) ? 5.0 : std::fmin (cutoffHz, 0.49 * rate);
    const double c = std::tan (std::numbers::pi * fc / rate);
    return (float) (c / (1.0 + c));
}

/** Trapezoidal (zero-delay) one-pole low-pass; the state is flushed to 0 below 1e-20. */
struct OnePoleLowPass
{
    float z = 0.0f;

    float process (float in, float g) noexcept
    {
        const float w = g * (in - z);
        const float out = z + w;
        z = dsp::flushTiny (out + w);
        return out;
    }

    void clear() noexcept { z = 0.0f; }
};

/** One step of the effects' 32-bit xorshift generator (13, 17, 5); returns the new state. */
inline std::uint32_t xorshift32 (std::uint32_t& x) noexcept
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

/** Uniform noise in -1..1 from a new generator state: (x >> 8) x 2^-23 - 1. */
inline float bipolarNoise (std::uint32_t x) noexcept
{
    return (float) (x >> 8) * 0x1.0p-23f - 1.0f;
}

/** Designs two sections to run in series as a fourth-order Linkwitz-Riley low-pass or
    high-pass (two Butterworth stages, Q 0.70710677); the states are left alone. */
inline void designLinkwitzRiley (dsp::BiquadSection& a, dsp::BiquadSection& b, int type, float hz, float rate) noexcept
{
    dsp::designBiquad (a.c, type, hz, 0.70710677f, 0.0f, rate);
    b.c = a.c;
}

/** 10^(dB / 20). */
inline float decibelsToGain (float db) noexcept
{
    return std::exp2 (db * 0.16609640f);
}

} // namespace nemra::fx

#pragma once

#include "engine/dsp/Random.h"
#include "engine/filter/BiquadDesign.h"
#include "engine/dsp/DspHelpers.h"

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

using dsp::xorshift32;

/** Uniform noise in -1..1 from a new generator state. */
constexpr float bipolarNoise (std::uint32_t x) noexcept
{
    return dsp::toBipolar (x);
}

/** Designs two sections to run in series as a fourth-order Linkwitz-Riley low-pass or
    high-pass (two Butterworth stages, Q 0.70710677); the states are left alone. */
inline void designLinkwitzRiley (dsp::BiquadSection& a, dsp::BiquadSection& b, int type, float hz, float rate) noexcept
{
    dsp::designBiquad (a.c, type, hz, 0.70710677f, 0.0f, rate);
    b.c = a.c;
}

/** The saturation inside a feedback loop: exactly the identity up to `knee`, above it a curve
    of slope 1 at the knee that approaches knee + span (infinity included). Written into a line,
    it keeps what recirculates bounded, while ordinary levels never reach the curve. */
inline float saturateLoop (float x, float knee, float span) noexcept
{
    const float a = std::abs (x);
    if (a <= knee)
        return x;
    return std::copysign (knee + span - span * span / (a - knee + span), x);
}

/** 10^(dB / 20). */
inline float decibelsToGain (float db) noexcept
{
    return std::exp2 (db * 0.16609640f);
}

} // namespace nemra::fx

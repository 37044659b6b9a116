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

/** Holds a return fed back into a loop through a stage that mixes reads of the loop's line (the
    grains of a granular delay) so that a pass round the loop keeps at most `ceiling` of the
    energy: over about 0.1 s the power returned (before gain()) is set against the mean power the
    reads saw, and where their ratio exceeds the ceiling gain() becomes the square root of
    ceiling / ratio. Otherwise gain() is exactly 1.

    Per sample, add() takes the return before gain(), the power read and its weight: the mean
    power read is the sum of readPower over the sum of readWeight (the squared weights of the
    reads mixed, and readPower their squared weights times the squares read). The gain is worked
    out again every 32 samples. */
class ReturnLimiter
{
public:
    void prepare (double rate, float ceiling) noexcept
    {
        decay = (float) std::exp (-(double) kStretch / (0.1 * rate));
        gainCeiling = ceiling;
    }

    void reset() noexcept
    {
        returned = read = weight = samples = 0.0f;
        returnedSum = readSum = weightSum = 0.0f;
        count = 0;
        g = 1.0f;
    }

    void add (float nominalReturn, float readPower, float readWeight) noexcept
    {
        returnedSum += nominalReturn * nominalReturn;
        readSum += readPower;
        weightSum += readWeight;
        if (++count == kStretch)
            update();
    }

    float gain() const noexcept { return g; }

private:
    static constexpr int kStretch = 32;

    void update() noexcept
    {
        returned = dsp::flushTiny (decay * returned + returnedSum);
        read = dsp::flushTiny (decay * read + readSum);
        weight = dsp::flushTiny (decay * weight + weightSum);
        samples = decay * samples + (float) kStretch;
        returnedSum = readSum = weightSum = 0.0f;
        count = 0;

        // Mean power returned (returned / samples) against ceiling x mean power read (read / weight).
        const float out = returned * weight;
        const float in = gainCeiling * read * samples;
        g = out > in ? std::sqrt (in / out) : 1.0f;
    }

    float decay = 0.97f, gainCeiling = 1.0f;
    float returned = 0.0f, read = 0.0f, weight = 0.0f, samples = 0.0f;
    float returnedSum = 0.0f, readSum = 0.0f, weightSum = 0.0f;
    int count = 0;
    float g = 1.0f;
};

/** 10^(dB / 20). */
inline float decibelsToGain (float db) noexcept
{
    return std::exp2 (db * 0.16609640f);
}

} // namespace nemra::fx

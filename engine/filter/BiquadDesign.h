#pragma once

#include "engine/dsp/DspHelpers.h"

namespace nemra::dsp
{

// Normalised second-order coefficients (a0 divided out). A filter runs
// y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2. Defaults to a pass-through.
struct BiquadCoeffs
{
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
};

// Response types of designBiquad.
enum BiquadType : int
{
    biquadLowPass = 0,
    biquadHighPass = 1,
    biquadBandPass = 2, // 0 dB peak
    biquadNotch = 3,
    biquadPeak = 4,
    biquadLowShelf = 5,
    biquadHighShelf = 6,
    biquadAllPass = 7
};

// Audio-EQ-cookbook design. The frequency is limited to 5 Hz .. 0.49 x sampleRate,
// q raised to at least 0.025; peak and shelf gain factor A = 10^(gainDb / 40).
// Any type outside 0..7 gives a pass-through.
void designBiquad(BiquadCoeffs& out, int type, float frequencyHz, float q, float gainDb, float sampleRate);

/** One biquad in transposed direct form II with its two states (flushed below 1e-20). */
struct BiquadSection
{
    BiquadCoeffs c;
    float z1 = 0.0f;
    float z2 = 0.0f;

    float tick (float x) noexcept
    {
        const float y = c.b0 * x + z1;
        z1 = flushTiny (c.b1 * x - c.a1 * y + z2);
        z2 = flushTiny (c.b2 * x - c.a2 * y);
        return y;
    }

    void clear() noexcept { z1 = z2 = 0.0f; }
};

} // namespace nemra::dsp

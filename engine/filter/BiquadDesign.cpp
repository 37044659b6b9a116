/*
 * Turns a response type and its settings into coefficients in one pass: it limits the inputs,
 * derives terms that the types share, fills in an unscaled numerator and denominator, and divides
 * by a0. It keeps no state, so equal inputs give equal coefficients.
 */
#include "engine/filter/BiquadDesign.h"

#include <algorithm>
#include <cmath>

namespace nemra::dsp
{

void designBiquad(BiquadCoeffs& out, int type, float frequencyHz, float q, float gainDb, float sampleRate)
{
    // At 48000 Hz the upper limit is 23520 Hz, which keeps w below pi and alpha above 0.
    const float f = std::max(5.0f, std::min(frequencyHz, 0.49f * sampleRate));
    // A is the square root of the linear gain: 12 dB gives A of about 2, and the peak filter
    // reaches A * A, about 4, at its centre.
    const float A = std::pow(10.0f, 0.025f * gainDb);
    const float Q = std::max(q, 0.025f);

    const float w = 2.0f * 3.14159265358979f * f / sampleRate;
    const float s = std::sin(w);
    const float c = std::cos(w);
    const float alpha = s / (2.0f * Q);

    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a0 = 1.0f, a1 = 0.0f, a2 = 0.0f;
    // Common denominator of the low pass, high pass, band pass, notch and all pass.
    auto standardPoles = [&]
    {
        a0 = 1.0f + alpha;
        a1 = -2.0f * c;
        a2 = 1.0f - alpha;
    };

    switch (type)
    {
        case biquadLowPass:
            b0 = (1.0f - c) * 0.5f;
            b1 = 1.0f - c;
            b2 = (1.0f - c) * 0.5f;
            standardPoles();
            break;
        case biquadHighPass:
            b0 = (1.0f + c) * 0.5f;
            b1 = -(1.0f + c);
            b2 = (1.0f + c) * 0.5f;
            standardPoles();
            break;
        case biquadBandPass:
            b0 = alpha;
            b1 = 0.0f;
            b2 = -alpha;
            standardPoles();
            break;
        case biquadNotch:
            b0 = 1.0f;
            b1 = -2.0f * c;
            b2 = 1.0f;
            standardPoles();
            break;
        case biquadPeak:
            b0 = 1.0f + alpha * A;
            b1 = -2.0f * c;
            b2 = 1.0f - alpha * A;
            a0 = 1.0f + alpha / A;
            a1 = -2.0f * c;
            a2 = 1.0f - alpha / A;
            break;
        case biquadLowShelf:
        {
            const float k = 2.0f * std::sqrt(A) * alpha;
            b0 = A * ((A + 1.0f) - (A - 1.0f) * c + k);
            b1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * c);
            b2 = A * ((A + 1.0f) - (A - 1.0f) * c - k);
            a0 = (A + 1.0f) + (A - 1.0f) * c + k;
            a1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * c);
            a2 = (A + 1.0f) + (A - 1.0f) * c - k;
            break;
        }
        case biquadHighShelf:
        {
            const float k = 2.0f * std::sqrt(A) * alpha;
            // This is A * A, so b1 equals -2A((A - 1) + (A + 1)c) with A multiplied in.
            const float aSquared = std::pow(10.0f, 0.05f * gainDb);
            b0 = A * ((A + 1.0f) + (A - 1.0f) * c + k);
            b1 = -2.0f * ((aSquared - A) + (aSquared + A) * c);
            b2 = A * ((A + 1.0f) + (A - 1.0f) * c - k);
            a0 = (A + 1.0f) - (A - 1.0f) * c + k;
            a1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * c);
            a2 = (A + 1.0f) - (A - 1.0f) * c - k;
            break;
        }
        case biquadAllPass:
            // The numerator is the denominator in reverse order (b0 = a2, b1 = a1, b2 = a0), which
            // gives gain 1 at every frequency and changes phase alone.
            b0 = 1.0f - alpha;
            b1 = -2.0f * c;
            b2 = 1.0f + alpha;
            standardPoles();
            break;
        default:
            break;
    }

    out.b0 = b0 / a0;
    out.b1 = b1 / a0;
    out.b2 = b2 / a0;
    out.a1 = a1 / a0;
    out.a2 = a2 / a0;
}

} // namespace nemra::dsp

/*
 * Delays each channel by about 4 ms, swings that delay with two slow sines, saturates and
 * low-passes the result and adds noise. Both channels share the two phases, so their pitch moves
 * together, while each has its own line and filter state. onPrepare must size the lines for the
 * sample rate before process reads them.
 */
#include "fx/TapeFx.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace nemra::fx
{

namespace
{

constexpr int kWet = 0;
constexpr int kLevel = 1;
constexpr int kDrive = 3;
constexpr int kWow = 4;
constexpr int kFlutter = 5;
constexpr int kHiss = 6;
constexpr int kTone = 7;

inline float advancePhase (float phase, float step) noexcept
{
    phase += step;
    return phase >= 1.0f ? phase - 1.0f : phase;
}

} // namespace

TapeFx::TapeFx (std::uint32_t id_)
    : FxUnit (FxType::Tape, id_)
{
}

void TapeFx::onPrepare (int)
{
    const int size = 12 + (int) std::floor (0.05 * sampleRate);
    lineL.prepare (size);
    lineR.prepare (size);
}

void TapeFx::reset()
{
    lineL.clear();
    lineR.clear();
    toneL.clear();
    toneR.clear();
}

void TapeFx::process (float* left, float* right, int numSamples, const FxContext&)
{
    std::copy_n (left, numSamples, dryL.data());
    std::copy_n (right, numSamples, dryR.data());

    const float gain = 1.0f + 0.06f * modulatedValue (kDrive);
    // Dividing by the root of the gain tames the level: a drive of 50 gives gain 4 and scale 0.5,
    // so quiet signals come out twice as loud instead of four times.
    const float outputScale = 1.0f / std::sqrt (gain);
    const float hissLevel = 0.0001f * modulatedValue (kHiss);
    const float tone = modulatedValue (kTone);
    // At tone -100 the cutoff falls to 1600 Hz; from 0 upwards it stays at 16 kHz.
    const double cutoff = tone >= 0.0f ? 16000.0 : 16000.0 * std::pow (0.1, -tone / 100.0);
    const float g = onePoleCoefficient (cutoff, sampleRate);

    const auto rate = (float) sampleRate;
    const float wowStep = 0.6f / rate;
    const float flutterStep = 7.3f / rate;
    const float wowDepth = 0.000025f * modulatedValue (kWow);
    const float flutterDepth = 0.0000025f * modulatedValue (kFlutter);
    // Cubic reading needs neighbours on both sides of the delay, hence this margin and the lower
    // limit of 2 samples.
    const float maxDelay = (float) lineL.size() - 4.0f;
    constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;

    for (int i = 0; i < numSamples; ++i)
    {
        wowPhase = advancePhase (wowPhase, wowStep);
        flutterPhase = advancePhase (flutterPhase, flutterStep);
        const float delay = std::clamp (rate * (0.004f + wowDepth * std::sin (twoPi * wowPhase)
                                                + flutterDepth * std::sin (twoPi * flutterPhase)),
                                        2.0f, maxDelay);

        lineL.write (left[i]);
        const float satL = dsp::fastTanh (lineL.readCubic (delay) * gain) * outputScale;
        // The noise joins after the low-pass, so the tone setting does not darken it.
        left[i] = toneL.process (satL, g) + bipolarNoise (xorshift32 (random)) * hissLevel;

        lineR.write (right[i]);
        const float satR = dsp::fastTanh (lineR.readCubic (delay) * gain) * outputScale;
        right[i] = toneR.process (satR, g) + bipolarNoise (xorshift32 (random)) * hissLevel;
    }

    mixDryWet (dryL.data(), dryR.data(), left, right, numSamples, modulatedValue (kWet), modulatedValue (kLevel), 0);
}

} // namespace nemra::fx

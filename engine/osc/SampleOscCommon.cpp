/*
 * Prepares per-block values for sample-based oscillators: the gains, detune and spread of each
 * unison voice, and the one-pole coefficients of the filter warps. Both functions only fill the
 * caller's struct and keep no state.
 */
#include "engine/osc/SampleOscCommon.h"

#include <algorithm>
#include <cmath>

namespace nemra::dsp
{

void sampleUnisonTable (UnisonTable& out, const OscRenderSettings& settings, const float* randomTable) noexcept
{
    const int n = std::clamp (settings.unisonCount, 1, kMaxUnison);
    out.count = n;
    settings.unisonGains (n, out.mono, out.left, out.right);

    for (int i = 0; i < n; ++i)
    {
        // Detune depth scales the offset but not the stack interval: offset 1, detune 0.25 and
        // range 2 give 0.5 semitones plus the stack.
        out.detune[i] = unisonDetuneOffset (i, n, settings.detuneMode, randomTable) * settings.detune * settings.detuneRange
                        + unisonStackInterval (i, n, settings.stackMode);
        out.spread[i] = unisonPosition (i, n);
    }
}

void setupWarpFilters (WarpFilterCoefs& out, const WarpSetting& warp1, const WarpSetting& warp2, float rate) noexcept
{
    out.lowpassOn = false;
    out.highpassOn = false;

    for (const WarpSetting* warp : { &warp1, &warp2 })
    {
        if (warp->kind != WarpKind::lowpass && warp->kind != WarpKind::highpass)
            continue;

        const float a = std::clamp (warp->amount, 0.0f, 1.0f);
        // Ten octaves upwards from 41.8 Hz; amount 0.5 gives about 1338 Hz.
        const float f = 41.8f * std::exp2 (10.0f * a);
        // Capping below half the rate keeps tan away from its pole.
        const float limit = 0.49f * rate;
        const float t = std::tan (3.14159265358979f * std::min (f, limit) / rate);
        const float g = t / (1.0f + t);

        if (warp->kind == WarpKind::lowpass)
        {
            out.lowpass = g;
            // A lowpass whose cutoff reaches the cap is switched off.
            out.lowpassOn = f < limit;
        }
        else
        {
            out.highpass = g;
            out.highpassOn = true;
        }
    }
}

} // namespace nemra::dsp

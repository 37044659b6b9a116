#pragma once

#include "engine/dsp/Random.h"
#include "engine/dsp/DspHelpers.h"
#include "engine/osc/OscCommon.h"
#include "engine/osc/VaOscillator.h"

#include <cstdint>

namespace nemra
{

struct SampledCurve;

/** The hand-over record between the voice and the sample-based renderers (Sample, Granular,
    Spectral, Multisample): the oscillator's settings of the sub-block followed by the fields of
    every sample-based kind. The voice fills the fields of the kind it renders; the renderers
    read only their own. Fractions are of the sample's length (0..1). */
struct SampleSlotRender : dsp::OscRenderSettings
{
    // Sample
    float step = 0.0f;               // source frames per output sample at the unison centre; < 0 plays backwards
    float start = 0.0f;              // "Start" / 100
    float end = 1.0f;                // "End" / 100
    float loopStart = 0.0f;          // "Loop Start" / 100
    float loopEnd = 1.0f;            // "Loop End" / 100
    float loopCrossfade = 0.0f;      // "Loop X-Fade" / 100
    std::int32_t loopMode = 0;       // 0 "One-shot", 1 "Fwd Loop", 2 "Rev Loop", 3 "Fwd/Rev Loop", 4 "Tailed"
    bool relativeLoop = false;
    bool linkLoop = false;           // reaches the renderers, read by none
    bool exitLoopOnRelease = false;
    bool released = false;           // the voice's note has been released
    float sliceStart = 0.0f;         // slice being played; sliceEnd <= sliceStart: no slice
    float sliceEnd = 0.0f;

    // Granular and Spectral
    float grainStep = 0.0f;          // source frames per output sample inside a grain
    float scanStep = 0.0f;           // scan speed in source frames per output sample
    float pitchRatio = 1.0f;         // Spectral: 2^((oscNote - root) / 12)
    bool manualPosition = false;
    float position = 0.0f;           // "Position" / 100
    float spawnInterval = 1.0e9f;    // output samples between grain starts
    float grainLength = 16.0f;       // output samples
    float windowAmount = 1.0f;
    float windowSkew = 0.0f;         // -1..1
    std::uint8_t windowShape = 0;    // 0..9
    float randomOffset = 0.0f;
    float randomDirection = 0.0f;
    float randomPitch = 0.0f;        // semitones
    float randomLength = 0.0f;
    float randomPan = 0.0f;
    float randomLevel = 0.0f;
    float randomWindow = 0.0f;
    float randomSkew = 0.0f;
    float randomWarp = 0.0f;
    float randomWarp2 = 0.0f;
    bool reverseGrains = false;
    bool jumpStart = true;
    bool loopGrains = false;
    std::int32_t maxGrains = 0;      // 0: no limit
    std::int32_t spawnPattern = 0;   // 0 "Together", 1 "Even", 2 "Exp", 3 "Random"
    float spread = 0.0f;             // |"Uni Span"| / 100
    float spectralCut = 0.0f;
    float spectralMix = 1.0f;
    const SampledCurve* spectralCurve = nullptr; // the oscillator's spectral-filter curve when on
    float lowHz = 10.0f;
    float highHz = 22050.0f;
    bool lowHighPostWarp = false;
    bool lowHighSmooth = false;
    bool phaseLock = false;
    bool transients = false;

    // Multisample
    float note = 60.0f;              // the oscillator's note in semitones (pitch)
    bool envelopeOverride = false;
    float delay = 0.0f;              // seconds
    float attack = 0.0f;
    float hold = 0.0f;
    float decay = 0.0f;
    float sustain = 1.0f;            // 0..1
    float release = 0.015f;
    bool velocityOverride = false;
    float velocityTrack = 1.0f;      // "Vel Track" / 100
};

} // namespace nemra

namespace nemra::dsp
{

/** Per unison voice values of the sample-based oscillators for one block. */
struct UnisonTable
{
    float mono[kMaxUnison] {};    // gain into the mono (warp-source) output
    float left[kMaxUnison] {};    // gain into the left output, pan law included
    float right[kMaxUnison] {};   // gain into the right output, pan law included
    float detune[kMaxUnison] {};  // pitch offset in semitones
    float spread[kMaxUnison] {};  // position across the unison field, -1..+1
    std::int32_t count = 1;       // unison voices, 1..16
};

/** One-pole coefficients of the "LPF" and "HPF" warps for a rendering rate. */
struct WarpFilterCoefs
{
    float lowpass = 0.0f;
    float highpass = 0.0f;
    bool lowpassOn = false;   // false for a fully open low pass (bypassed)
    bool highpassOn = false;
};

/** Warp filter memory of one unison voice: low pass of channels 0 and 1, then high pass of
    channels 0 and 1. Zeroed when the voice starts. */
constexpr int kWarpFilterStates = 4;

/** Play window and loop of a sample in frames. */
struct SampleWindow
{
    double start = 0.0;
    double end = 0.0;
    double loopStart = 0.0;
    double loopEnd = 0.0;
    bool loopActive = false;
};

/** Fills the 16 unison random values -1 <= r < 1 with 16 steps of x. */
inline void fillRandomTable (float* values, std::uint32_t& x) noexcept
{
    for (int i = 0; i < kMaxUnison; ++i)
        values[i] = bipolarRandom (x);
}

/** The block's unison voice count, gains (through OscRenderSettings::unisonGains), semitone
    offsets and spread positions. randomTable holds the voice's 16 random values (-1..1) for the
    "Random" detune mode, or is null. */
void sampleUnisonTable (UnisonTable& out, const OscRenderSettings& settings, const float* randomTable) noexcept;

/** Coefficients of the "LPF"/"HPF" slots at a rendering rate (Hz); when both slots are of the
    same filter kind, slot 2 wins. */
void setupWarpFilters (WarpFilterCoefs& out, const WarpSetting& warp1, const WarpSetting& warp2, float rate) noexcept;

namespace detail
{

// One slot of the output stage; state points at the slot's filter memory of this channel.
inline float applyOutputWarp (float y, const WarpSetting& warp, const float* source, std::int32_t sampleIndex,
                              const WarpFilterCoefs& coefs, float* filterState, std::int32_t channel) noexcept
{
    const float a = warp.amount;
    switch (warp.kind)
    {
        case WarpKind::am:
            return source != nullptr ? y * (1.0f + 2.0f * a * source[sampleIndex]) : y;
        case WarpKind::rm:
            return source != nullptr ? y * ((1.0f - a) + 2.0f * a * source[sampleIndex]) : y;
        case WarpKind::lowpass:
        {
            if (! coefs.lowpassOn)
                return y;
            float& s = filterState[channel];
            const float d = y - s;
            const float lp = s + coefs.lowpass * d;
            s = flushTiny (s + 2.0f * coefs.lowpass * d);
            return lp;
        }
        case WarpKind::highpass:
        {
            if (! coefs.highpassOn)
                return y;
            float& s = filterState[channel + 2];
            const float d = y - s;
            const float lp = s + coefs.highpass * d;
            s = flushTiny (s + 2.0f * coefs.highpass * d);
            return y - lp;
        }
        default:
            return isShaperWarp (warp.kind) ? applyShaper (warp.kind, y, a) : y;
    }
}

} // namespace detail

/** Output stage of slot 1 then slot 2 for one sample of one channel (0 or 1): one-pole low or
    high pass, shapers, AM and RM. source1/source2 are the slots' source buffers (null when the
    slot reads none), indexed by sampleIndex; filterState points at the unison voice's four
    filter floats. Modulation kinds are left to the renderers. */
inline float applyOutputWarps (float x, const WarpSetting& warp1, const WarpSetting& warp2, const float* source1,
                               const float* source2, std::int32_t sampleIndex, const WarpFilterCoefs& coefs,
                               float* filterState, std::int32_t channel) noexcept
{
    const float y = detail::applyOutputWarp (x, warp1, source1, sampleIndex, coefs, filterState, channel);
    return detail::applyOutputWarp (y, warp2, source2, sampleIndex, coefs, filterState, channel);
}

} // namespace nemra::dsp

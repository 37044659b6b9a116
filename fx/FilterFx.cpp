/*
 * Turns the modulated parameters into one set of filter settings per block and runs the filter in
 * place between an input gain of 2.9 and its reciprocal.
 */
#include "fx/FilterFx.h"

#include "model/ParamSpec.h"

namespace nemra::fx
{

namespace
{

enum Param
{
    kWet = 0, kLevel = 1,
    kType = 3, kFreq, kReso, kDrive, kVar, kStereo, kKeyTrack, kClean
};

constexpr float kInputGain = 2.9f;
constexpr float kOutputGain = 0.34482756f; // 1 / 2.9
constexpr float kKeyTrackScale = 0.038526f; // cutoff multiplier per Hz of the played note

} // namespace

FilterFx::FilterFx (std::uint32_t id_)
    : FxUnit (FxType::Filter, id_)
{
}

void FilterFx::onPrepare (int)
{
    filter.prepare ((float) sampleRate);
}

void FilterFx::reset()
{
    filter.reset();
}

dsp::FilterSettings FilterFx::blockSettings (const FxContext& context) const noexcept
{
    dsp::FilterSettings s;
    s.type = (int) modulatedValue (kType);
    s.cutoffHz = cutoffToHz (modulatedValue (kFreq));
    // Tracking multiplies the knob's cutoff: the factor is 1 near 25.96 Hz and doubles with each
    // octave, so a 440 Hz key gives about 16.95.
    if (modulatedValue (kKeyTrack) > 0.5f)
        s.cutoffHz *= context.keyFrequencyHz * kKeyTrackScale;
    s.resonance = modulatedValue (kReso) * 0.01f;
    s.drive = modulatedValue (kDrive) * 0.01f;
    s.variation = modulatedValue (kVar) * 0.01f;
    s.stereo = modulatedValue (kStereo) * 0.01f;
    s.mix = modulatedValue (kWet) * 0.01f;
    s.equalPowerMix = true;
    const float level = modulatedValue (kLevel);
    // Square law with unity at 0.5: 4 x 0.25 = 1, while 1.0 gives 4.
    s.level = 4.0f * level * level;
    s.clean = modulatedValue (kClean) > 0.5f;
    return s;
}

void FilterFx::process (float* left, float* right, int n, const FxContext& context)
{
    const auto settings = blockSettings (context);

    for (int i = 0; i < n; ++i)
    {
        left[i] *= kInputGain;
        right[i] *= kInputGain;
    }

    filter.process (left, right, n, settings);

    // The filter has already mixed in the dry signal, so this undoes the input gain for dry and
    // filtered signal alike.
    for (int i = 0; i < n; ++i)
    {
        left[i] *= kOutputGain;
        right[i] *= kOutputGain;
    }
}

} // namespace nemra::fx

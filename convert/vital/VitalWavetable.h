#pragma once

#include "convert/vital/VitalReaders.h"
#include "engine/dsp/RealFft.h"
#include "engine/sample/Wavetable.h"

#include <juce_core/juce_core.h>

#include <complex>
#include <memory>
#include <vector>

namespace nemra
{

/** One keyframe of a wavetable group's source. */
struct Keyframe
{
    double position = 0.0;                    // 0..256
    std::vector<float> frame;                 // wave sources: 2048 samples
    VitalLine line;                           // line sources
    double start = 0.0;                       // audio sources: first sample of the window
    std::vector<std::complex<float>> spectrum; // spectral mixing only: 1025 bins
};

/** A window over decoded audio, read as 2048 samples. */
struct AudioWindow
{
    std::shared_ptr<const std::vector<float>> samples;
    double window = 2048.0; // samples, 16..65536

    /** out[k] = s(start + k * window / 2048), s interpolating linearly, 0 outside the audio. */
    void render (double start, float* out) const noexcept;
};

/** Runs a Vital wavetable recipe (groups of a source and modifiers) into a table of 256 frames.
    Sources and modifiers it cannot rebuild become notes after the label; null when no group
    could be built. At most 16 groups of 32 components with 257 keyframes each are read. A table
    made of one wave source alone (one group, no modifier) keeps, while it lives, what was read
    of it: its keyframes as read and the settings they were read with. */
std::shared_ptr<const dsp::Wavetable> rebuildVitalWavetable (const juce::var& wavetable, juce::StringArray& notes,
                                                             const juce::String& label);

/** Vital's wavetable object of a table: what the import read of it where rebuildVitalWavetable
    made it of one wave source (and the table is that rebuild, or turned back to it); otherwise one
    group whose wave source keeps up to 64 of its frames spread over positions 0..256 (one falling
    saw frame when there is no table). The name is "Nemra" when empty. */
juce::var writeVitalWavetable (const dsp::Wavetable* table, const juce::String& name);

/** `turned` is `from` with every frame turned left by `shift` samples: what was read of `from`
    (rebuildVitalWavetable) stays with `turned`, to be written where it is turned back. */
void keepVitalWaveSourceThroughTurn (const dsp::Wavetable* from, const std::shared_ptr<const dsp::Wavetable>& turned, int shift);

} // namespace nemra

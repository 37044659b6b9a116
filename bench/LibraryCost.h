#pragma once

// What a sound costs to play: sixteen held notes at polyphony 16 in the offline render.

#include "model/Patch.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <string>
#include <vector>

namespace libraryCost
{

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr double kSeconds = 3.0;
constexpr int kVoices = 16;

struct NamedSound
{
    std::string name;
    nemra::Patch patch;
};

/** The patch with polyphony raised to 16, rendered with sixteen notes held for the whole 3 s
    (48 kHz, blocks of 256). `cpuSeconds`, when given, receives the rendering thread's CPU time. */
juce::AudioBuffer<float> renderHeldNotes (const nemra::Patch& patch, double* cpuSeconds = nullptr);

/** One imported sound of each format the converters read: Vital, Serum 2, Hive, Spire and an
    SFZ instrument on the multisample oscillator. */
std::vector<NamedSound> importedSounds();

} // namespace libraryCost

#pragma once

#include "model/Patch.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace nemra
{

/** Up to eight seconds of the processor's latest output, for the freeze tools. */
struct FreezeCapture
{
    juce::AudioBuffer<float> audio; // two channels, oldest sample first; empty when nothing played
    double sampleRate = 44100.0;
    std::int32_t rootNote = 60;     // the last note played
    juce::String name;              // "Freeze " and the local time, "%H-%M-%S"
};

/** The moment of a capture to freeze and how to play it. */
struct FreezeSettings
{
    double start = 0.0; // selection as fractions 0..1 of the capture
    double end = 1.0;
    bool loop = true;
    float stretch = 1.0f; // time-stretch factor, 1 = none
    bool smear = false;   // grain smear
};

/** An instrument playing the selection on oscillator A (as a sample, or granular when stretched
    or smeared) straight to the main output, with 4 ms fades and no effects. An empty capture
    gives one silent sample. Message thread; no rendering. */
Patch makeFreezeInstrument (const FreezeCapture& capture, const FreezeSettings& settings);

} // namespace nemra

#pragma once

#include "model/Patch.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace nemra
{

/** The pulse and accents of a drum loop. */
struct Groove
{
    juce::String name;        // the file name without extension
    int bars = 1;             // 1..16, at most the caller's limit
    int stepsPerBar = 16;
    double bpm = 120.0;
    std::vector<float> steps; // one accent 0..1 per sixteenth, bars * 16 values
    std::vector<float> shape; // 256 bins of the onset curve, for display
};

/** How a groove moves the sound. */
struct GrooveSettings
{
    bool toFilter = false;   // false: the volume
    float depth = 0.7f;      // 0..1
    float sharpness = 0.5f;  // 0..1
    bool duck = false;       // duck on the hits instead of swelling
};

/** Reads an audio file, mixes it to mono and detects its groove (at most 4 bars). False, with
    `out` unchanged, on "Could not read <file>" (unreadable or under 1000 frames) or
    "No pulse found in <file>". Any thread: inside a Lab job (the Groove view's) the reading
    reports its progress and stops when the job is cancelled. */
bool loadGroove (const juce::File& file, double tempoHint, Groove& out, juce::String& error);

/** Tempo (the bar count 1, 2, 4, 8 or 16 whose tempo in 70..180 BPM lies nearest the hint,
    else 1 bar), accents per sixteenth and the display shape of a loop; `name` is left alone.
    False when it is under 16 hops long or holds no onset. */
bool detectGroove (const float* samples, int n, double sampleRate, double tempoHint, Groove& out, int maxBars);

/** Replaces the patch's groove: an LFO named "Groove " + name holding the accents, synced to the
    loop's length and routed to the level (or to filter 1's cutoff). Returns the LFO's index. */
int applyGroove (Patch& patch, const Groove& groove, const GrooveSettings& settings);

/** Empties the routes of the first LFO named "Groove..." and gives it back the default shape. */
void removeGroove (Patch& patch);

} // namespace nemra

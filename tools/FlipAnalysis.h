#pragma once

#include "engine/dsp/RealFft.h"

#include <juce_core/juce_core.h>

#include <vector>

// Measurements of a mono signal for the Flip tools: onsets, tempo from a name, bar fitting, key,
// brightness, noisiness, short-window level. Pure functions; any thread.

namespace nemra
{

/** Energy of each whole hop of `hop` samples: sqrt of the mean of 0.25 x^2 + (x - p)^2, p being
    the previous sample (0 before the first, carried across hops), summed in double precision. */
std::vector<double> hopEnergies (const float* samples, int count, int hop);

/** Onset strengths per hop of max(32, 5 ms) samples (written to `hop`), the largest scaled to 1;
    silence stays 0. */
std::vector<float> onsetEnvelope (const std::vector<float>& mono, double sampleRate, int& hop);

/** A tempo written in a name ("Drums 92bpm", "loop_bpm-128", a lone "100"), or 0. */
double tempoFromName (const juce::String& name);

/** The whole 4/4 bars (1..16) the sample spans at `bpm`, allowing a sixteenth short or a beat
    (at most 0.6 s) over; 0 when it does not fit, under half a second or outside 60..200 BPM. */
int fitWholeBars (double bpm, int frames, double sampleRate);

/** Key pitch class (0 = C) and mode by profile correlation of the peak chroma, or key -1; tonic
    is the dominant pitch class even without a key, -1 when none stands out. */
void detectKey (const std::vector<float>& mono, double sampleRate, int& key, bool& minor, int& tonic);

/** "C major" .. "B minor"; empty for a key outside 0..11. */
juce::String keyName (int key, bool minor);

/** Spectral centroid in Hz of [start, end) over 30 Hz..16 kHz; 1000 when under 64 samples or
    silent. */
float spectralCentroid (const std::vector<float>& mono, int start, int end, double sampleRate, dsp::RealFft& fft);

/** Spectral flatness over 300 Hz..8 kHz of [start, end): 0 tonal .. 1 noise; -1 when the stretch
    holds fewer than 256 samples or no energy. */
float spectralFlatness (const std::vector<float>& mono, int start, int end, double sampleRate, dsp::RealFft& fft);

/** RMS of the samples max(0, from) .. min(to, limit, size) - 1; -1 when fewer than 16. */
double windowRms (const std::vector<float>& mono, int from, int to, int limit);

/** The value sorting would put at index size / 2; -1 for an empty vector. */
float upperMedian (std::vector<float> values);

} // namespace nemra

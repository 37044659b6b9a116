#pragma once

#include "model/Patch.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <vector>

namespace nemra
{

namespace dsp
{
class RealFft;
}

/** The analysis of one recorded sound for rebuilding it as a patch: the trimmed audio, its pitch,
    phase-aligned single cycles taken along it, its envelope in a sustained and a one-shot
    variant, its noise, width and initial pitch drop. Plain value. */
struct MatchSource
{
    juce::String name;
    double sampleRate = 44100.0;
    std::vector<float> left;
    std::vector<float> right;    // empty when mono
    std::vector<float> overview; // 512 peaks 0..1 of the trimmed sound
    float pitchHz = 0.0f;        // median pitch; 0 when unpitched
    int note = 60;
    float cents = 0.0f;
    std::vector<std::vector<float>> cycles; // 2,048 samples each, peak 1, in time order
    double scanStart = 0.0;
    double scanEnd = 0.0;
    bool oneShotScan = false;
    float attack = 0.005f;
    float decay = 0.4f;
    float sustain = 1.0f;
    float release = 0.2f;
    float hold = 0.0f;
    float decayCurve = 66.6f;
    float sustainedDecay = 0.4f;
    float sustainedLevel = 1.0f;
    float sustainedRelease = 0.2f;
    float sustainedHold = 0.0f;
    float oneShotDecay = 0.4f;
    float oneShotLevel = 1.0f;
    float oneShotRelease = 0.2f;
    float oneShotHold = 0.0f;
    bool sustained = false;
    float noise = 0.0f;
    float noiseColour = 4000.0f;
    float width = 0.0f;
    float pitchDrop = 0.0f;     // semitones sharp at the start
    float pitchDropTime = 0.0f; // seconds until the pitch settles

    /** The note name with octave ("A3"), with " +40 ct" style cents from 3 cents off; empty
        when unpitched. */
    juce::String pitchText() const;
};

/** Reads an audio file and analyses it ("Could not read " + file name when it does not load). */
bool loadMatchSource (const juce::File& file, MatchSource& out, juce::String& error);

/** Analyses channel 0 (and channel 1 as the right channel when present) of a buffer. */
bool analyseMatchBuffer (const juce::AudioBuffer<float>& buffer, double sampleRate, const juce::String& name,
                         MatchSource& out, juce::String& error);

/** The whole analysis; `out` is reset first. Errors: "There is no sound in it", "Too short to
    match". Any thread; no shared state. */
bool analyseMatchSource (std::vector<float> left, std::vector<float> right, double sampleRate,
                         const juce::String& name, MatchSource& out, juce::String& error);

/** Level in dB of 30 ms windows every 5 ms (hop returned in samples). `right` counts only when
    it is as long as `left`. */
std::vector<float> matchEnvelope (const std::vector<float>& left, const std::vector<float>& right, double sampleRate,
                                  int& hop);

/** The envelope relative to its largest value, floored at -60 dB. */
std::vector<float> normaliseEnvelope (std::vector<float> envelope);

/** Pitch in Hz (25 to 1,500 Hz) by a normalised difference function with parabolic refinement;
    0 when none. `clarity` (0..1) says how periodic the window is. */
float detectPitchAutocorr (const float* x, int count, double sampleRate, float& clarity);

/** One 2,048-sample cycle (peak 1) at the pitch around `centre`, built from the harmonics of a
    windowed FFT with the fundamental at phase 0. `fft` is a 2,048-point transform. */
std::vector<float> extractCycle (const std::vector<float>& mono, int centre, double pitchHz, double sampleRate,
                                 dsp::RealFft& fft, float& harmonicity);

/** The first build of a patch from the analysis: its cycles as a wavetable scanned by LFO 1
    (or the sound itself as a sample when unpitched), its envelope, noise, width and pitch drop. */
Patch makeMatchPatch (const MatchSource& source);

/** Coordinate search over Envelope 1 against the source's envelope; `error` gets the best
    envelope distance. */
Patch refineMatchEnvelope (const MatchSource& source, const Patch& patch, double& error);

/** The whole rebuild: both envelope variants refined and scored, then a little reverb when it
    helps. Writes the final envelope back into the source (unpitched sources are left alone). */
Patch rebuildFromMatch (MatchSource& source);

/** 0..100: how alike the patch played for the source sounds to the source. */
float matchScore (const MatchSource& source, const Patch& patch);

/** The normalised dB envelope of the patch as played for the source. */
std::vector<float> renderMatchEnvelope (const MatchSource& source, const Patch& patch);

/** Weighted mean absolute difference of two envelopes (the first 0.3 s counts twice); 60 when
    either is empty. */
double envelopeDistance (const std::vector<float>& target, const std::vector<float>& candidate);

/** A route into the first of the first 64 slots without a source: amount stored unchanged,
    unipolar. Nothing happens when every one is taken. */
void addDirectRoute (Patch& patch, ModSource source, ModuleType module, int instance, int param, float amount);

} // namespace nemra

#pragma once

#include "engine/sample/SampleBuffer.h"
#include "model/Patch.h"
#include "model/SequencerSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

// The Flip tools: a sample cut into chops, beat patterns made from them and the instruments that
// play them. Plain functions on values; any thread (the Lab calls them on the message thread).

namespace nemra
{

/** One cut of a chopped sample. */
struct Chop
{
    int start = 0;           // first frame
    int end = 0;             // the next chop's start, or the sample's length for the last
    int step = -1;           // sixteenth of the loop's grid, -1 when not tied to it
    float strength = 0.0f;   // 0..1
    float brightness = 0.0f; // spectral centroid in Hz
    int kind = 1;            // 0 low, 1 mid, 2 high
};

/** A chopped sample. */
struct ChopResult
{
    juce::String name;
    std::shared_ptr<dsp::SampleBuffer> sample; // shared with the instruments made from it
    double sampleRate = 44100.0;
    int frames = 0;
    std::vector<float> overview; // 512 peaks 0..1
    bool tempoFound = false;     // a loop of whole bars at a known tempo
    double bpm = 0.0;
    int bars = 0;
    std::vector<Chop> chops;     // sorted by start, the first at 0
    int key = -1;
    bool minor = false;
    int tonic = -1;
    int division = 0;            // 0 hits, 1 bars, 2 half bars, 3 beats, 4 eighths
    juce::String message;        // a remark on how it was cut, or empty
};

/** Trims (when asked), caps at 30 s, finds tempo, key and hits and cuts at most 32 chops, at the
    hits or on the grid of `division`. False with "Too short to chop" or "There is no sound in it"
    in `error`; `out` is then unusable. */
bool chopSample (std::vector<float> left, std::vector<float> right, double sampleRate, const juce::String& name,
                 double bpmHint, bool trim, int division, ChopResult& out, juce::String& error);

/** Chops the first one or two channels of a buffer, trimmed. */
bool chopBuffer (const juce::AudioBuffer<float>& buffer, double sampleRate, const juce::String& name, double bpmHint,
                 ChopResult& out, juce::String& error, int division);

/** Chops an audio file as it is (reading only its first 30 s); "Could not read <file>" when it
    does not load. Inside a Lab job the reading reports progress and stops on cancel. */
bool chopFile (const juce::File& file, double bpmHint, ChopResult& out, juce::String& error, int division);

/** Cuts a result's sample again with another division; "Nothing to cut" without a sample. */
bool rechop (const ChopResult& source, int division, double bpmHint, ChopResult& out, juce::String& error);

/** The strongest onset near a grid step: the envelope index around trunc(step * fps / hop),
    looking half a step's hops before and a whole step's after; the step's own index wins ties,
    then the earliest. */
int nearestOnset (const std::vector<float>& env, int hop, double framesPerStep, int step);

/** The strongest chops at least `gap` frames apart (the earlier of equal strengths first), sorted
    by start. */
std::vector<Chop> spaceChops (std::vector<Chop> chops, int gap);

/** Kinds by brightness: low, mid and high clusters when the chops spread over 1.2 octaves or
    more, else all mid. */
void classifyChops (std::vector<Chop>& chops);

/** A note pattern of chops (note 60 + chop index). */
struct BeatPattern
{
    juce::String name;
    std::vector<SeqNote> notes;
    double length = 4.0; // beats
};

/** "Original" and up to seven flips of a loop's chops; empty when the result is not a loop.
    The same result and seed give the same patterns. */
std::vector<BeatPattern> makeBeatPatterns (const ChopResult& result, int seed);

/** Instrument kinds. */
enum FlipKind
{
    flipKindFlip = 0,  // chops from C3, patterns from C1 on the clip player
    flipKindChops = 1, // one chop per key from C3
    flipKindKeys = 2   // the whole sample in tune, looped
};

/** A patch playing the result's sample (shared) as Flip, Chops or Keys. */
Patch makeFlipInstrument (const ChopResult& result, int kind, const std::vector<BeatPattern>& patterns);

} // namespace nemra

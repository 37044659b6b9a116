#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <vector>

namespace nemra
{

constexpr int kNumArpSlots = 12;
constexpr int kNumClipSlots = 12;
constexpr int kNumArpShapes = 20;      // arp modes 0..19
constexpr int kNumClipPlayModes = 9;   // clip play modes 0..8
constexpr int kNumQuantiseValues = 15; // quantise indexes 0..14
constexpr int kNumScales = 6;
constexpr int kNumChordShapes = 12;
constexpr int kNumKeySpans = 4;

/** Arp mode indexes with a meaning of their own. */
constexpr int kArpShapeChord = 13;
constexpr int kArpShapeRandom = 14;
constexpr int kArpShapeRandNoDup = 15;
constexpr int kArpShapeRandDrift = 16;
constexpr int kArpShapeRandOnce = 17;
constexpr int kArpShapePlayed = 18;
constexpr int kArpShapePattern = 19;

/** Largest key count that shapeOrder and arpStepOrder lay out; larger counts are clamped. */
constexpr int kMaxOrderKeys = 256;

/** One note of a clip, or one step (or strum marker) of an arp pattern. Times in beats. */
struct SeqNote
{
    double start = 0.0;
    double length = 0.0;
    std::int32_t note = 0;
    float velocity = 0.0f;
    bool muted = false;
    std::int32_t strumKind = 0;
    float strumAmount = 0.5f;

    bool operator== (const SeqNote&) const = default;
};

/** Settings of the chord player. */
struct ChordSettings
{
    bool on = false;
    bool inKey = false;
    std::vector<std::int32_t> shape { 0, 4, 7 };
    std::int32_t root = 0;
    std::int32_t scale = 0;
    std::int32_t size = 3;
    std::int32_t inversion = 0;
    std::int32_t voicing = 0;
    bool bass = false;
    float strum = 0.0f;
    std::int32_t strumOrder = 0;

    /** The chord one key plays with these settings (`on` is ignored): writes at most 8 notes,
        ascending and within 0..127, into out and returns their count. Defined with the chord player. */
    int buildChord (int key, int* out) const;

    bool isDefault() const;
    bool operator== (const ChordSettings&) const = default;
};

/** One arpeggiator slot. */
struct ArpSlot
{
    juce::String name;
    std::int32_t shape = 0;
    float rate = 0.5f;
    bool sync = true;
    bool triplets = false;
    bool dotted = false;
    float gate = 100.0f;
    float chance = 100.0f;
    std::int32_t offset = 0;
    std::int32_t repeats = 0;
    std::int32_t transpose = 0;
    std::int32_t shift = 0;
    std::int32_t range = 0;
    std::int32_t transposeShape = 0;
    bool latch = false;
    bool thru = false;
    bool launchRetrig = true;
    bool noteRetrig = false;
    bool firstRetrig = false;
    bool beatRetrig = false;
    std::int32_t retrigRate = 7;
    bool veloOn = false;
    bool veloRetrig = false;
    float veloDecay = 0.0f;
    float veloTarget = 0.0f;
    std::vector<SeqNote> pattern;
    double patternLength = 4.0;
    std::int32_t playMode = 0;
    std::int32_t stepAction = 0;
    std::int32_t wrapMode = 0;
    std::int32_t wrapRange = 0;
    std::int32_t wrapTranspose = 12;
    std::int32_t phantom = 60;

    bool isDefault() const;
    bool operator== (const ArpSlot&) const = default;
};

/** One clip slot. */
struct ClipSlot
{
    juce::String name;
    std::vector<SeqNote> notes;
    double regionStart = 0.0;
    double regionEnd = 4.0;
    float rate = 0.5f;
    bool triplets = false;
    bool dotted = false;
    std::int32_t playMode = 0;
    double playModeTime = 1.0;
    std::int32_t launchQuant = 1;
    bool launchRetrig = false;
    bool noteGate = false;
    bool velTrigger = false;
    std::int32_t span = 0;
    std::int32_t transpose = 0;

    bool isDefault() const;
    bool operator== (const ClipSlot&) const = default;
};

/** Everything the note generators read. Values are stored as read; users clamp them. */
struct SequencerSettings
{
    ChordSettings chord;
    std::array<ArpSlot, kNumArpSlots> arps;
    std::int32_t activeArp = 0;
    std::int32_t arpKeyMin = 0;
    std::int32_t arpKeyMax = 127;
    std::int32_t arpOctave = -1;
    std::array<ClipSlot, kNumClipSlots> clips;
    std::int32_t selectedClip = 0;
    std::int32_t spanClip = -1;
    bool monoClips = true;
    std::int32_t clipOctave = -2;

    bool isDefault() const;
    bool operator== (const SequencerSettings&) const = default;
};

/** Host transport as passed to the note generators and the engine. */
struct TransportInfo
{
    double bpm = 120.0;
    double ppqPosition = 0.0;
    bool playing = false;
};

// Vocabulary. Out-of-range indexes are clamped as noted.
const char* arpShapeKey (int mode);      // < 0 -> "Up", > 19 -> mode 19
const char* arpShapeName (int mode);
const char* clipPlayModeKey (int mode);  // < 0 -> "Normal", > 8 -> mode 8
const char* clipPlayModeName (int mode);
const char* scaleName (int scale);       // clamped to 0..5
const char* chordShapeName (int shape);  // clamped to 0..11
const char* keySpanName (int span);      // clamped to 0..3
const std::array<int, 7>& scaleIntervals (int scale); // clamped to 0..5
std::vector<int> chordShapeIntervals (int shape);     // clamped to 0..11
int chordShapeIndex (const std::vector<int>& intervals); // first equal shape, or -1
const char* noteName (int note);         // pitch class of note mod 12, negatives wrap upward

double quantiseBeats (int k);            // k clamped to 0..14
const char* quantiseName (int k);        // k clamped to 0..14
const char* launchQuantName (int v);     // "Off" for v <= 0, else quantise label of min(v-1, 14)

/** Rate texts; a rate outside 0..1 (or not finite) is shown as the nearest end (NaN as 0). */
juce::String arpRateText (float rate, bool sync, bool triplets, bool dotted);
juce::String clipRateText (float rate);

// Lenient parsers: -1 when the text is not recognised.
int parseArpShape (const juce::String& text);
int parseClipPlayMode (const juce::String& text);
int parseKeySpan (const juce::String& text);
int parseStepAction (const juce::String& text);
int parseWrapMode (const juce::String& text);

/** Fills `out` with the deterministic note order of an arp mode over n keys
    (n clamped to kMaxOrderKeys; at most 4 n entries). Chord gives {-1}; modes 14-19
    and unknown modes give Up; n <= 0 gives an empty list. Does not allocate when
    `out` already has the capacity. */
void shapeOrder (int mode, int n, std::vector<int>& out);

/** The order the step graph draws: shapeOrder, except 16 fixed preview entries for
    the four random modes. */
std::vector<int> arpStepOrder (int mode, int n);

} // namespace nemra

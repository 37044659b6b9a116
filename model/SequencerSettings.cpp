/*
 * Holds the fixed tables behind chord, arpeggiator and clip settings and the functions that turn
 * their numbers into names, text and step orders. Modes are plain ints that index the tables, so a
 * row's position is its meaning. Lookups clamp the index; parsers go the other way and give -1
 * when they recognise nothing. Step orders are computed on request: shapeOrder builds the regular
 * patterns, and arpStepOrder adds a repeatable pseudo-random one for the random modes. All tables
 * are constant, so calls do not depend on each other.
 */
#include "model/SequencerSettings.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace nemra
{

// These compare with a freshly built object, so a changed default in the type takes effect here
// without an edit.
bool ChordSettings::isDefault() const { return *this == ChordSettings {}; }
bool ArpSlot::isDefault() const { return *this == ArpSlot {}; }
bool ClipSlot::isDefault() const { return *this == ClipSlot {}; }
bool SequencerSettings::isDefault() const { return *this == SequencerSettings {}; }

namespace
{

// parseArpShape and parseClipPlayMode accept either text, so "ConvAndDiv" and "Con + Diverge" both
// find row 12.
struct KeyAndName
{
    const char* key;
    const char* name;
};

// The row number is the mode number that the aliases and the switch in shapeOrder use (Converge is
// row 10 and case 10). Moving a row means changing those as well.
constexpr std::array<KeyAndName, kNumArpShapes> arpShapes { {
    { "Up", "Up" },
    { "Down", "Down" },
    { "UpDown", "Up / Down" },
    { "DownUp", "Down / Up" },
    { "UpAndDown", "Up + Down" },
    { "DownAndUp", "Down + Up" },
    { "ThumbUp", "Thumb Up" },
    { "ThumbUD", "Thumb U/D" },
    { "PinkyUp", "Pinky Up" },
    { "PinkyUD", "Pinky U/D" },
    { "Converge", "Converge" },
    { "Diverge", "Diverge" },
    { "ConvAndDiv", "Con + Diverge" },
    { "Chord", "Chord" },
    { "Rand", "Random" },
    { "RandNoDup", "Rnd No Dup" },
    { "RandDrift", "Rnd Drift" },
    { "RandOnce", "Rnd Once" },
    { "Played", "As Played" },
    { "Pattern", "Pattern" },
} };

constexpr std::array<KeyAndName, kNumClipPlayModes> clipPlayModes { {
    { "Normal", "Normal" },
    { "Reverse", "Reverse" },
    { "Pendulum", "Pendulum" },
    { "Random", "Random" },
    { "RandomNoDup", "Rand No Dup" },
    { "RandomStart", "Rand Start" },
    { "RandomEnd", "Rand End" },
    { "OneShot", "One Shot" },
    { "Static", "Static" },
} };

// The text must already be in normaliseName's form, lower case and without the removed characters,
// because matchAlias normalises only the input.
struct Alias
{
    const char* text;
    int value;
};

// Values are rows of arpShapes: "Thumb Up/Down" normalises to "thumbupdown" and gives 7.
constexpr Alias arpShapeAliases[] {
    { "random", 14 },      { "randomnodup", 15 }, { "rndnodup", 15 },
    { "randomdrift", 16 }, { "rnddrift", 16 },    { "randomonce", 17 },
    { "rndonce", 17 },     { "convergeanddiverge", 12 }, { "condiverge", 12 },
    { "thumbupdown", 7 },  { "pinkyupdown", 9 },
};

constexpr Alias clipPlayModeAliases[] {
    { "randnodup", 4 }, { "randstart", 5 }, { "randend", 6 }, { "loop", 0 }, { "forward", 0 },
};

// There is no table of step actions, so these are all the words parseStepAction knows.
constexpr Alias stepActionWords[] {
    { "normal", 0 }, { "newonly", 1 }, { "new", 1 }, { "chord", 2 }, { "chordnew", 3 }, { "chordnewonly", 3 },
};

constexpr std::array<const char*, kNumScales> scaleNames {
    "Major", "Minor", "Harmonic minor", "Dorian", "Mixolydian", "Phrygian",
};

// Semitones above the root for the seven degrees, with rows in the order of scaleNames.
constexpr std::array<std::array<int, 7>, kNumScales> scaleTable { {
    { 0, 2, 4, 5, 7, 9, 11 },
    { 0, 2, 3, 5, 7, 8, 10 },
    { 0, 2, 3, 5, 7, 8, 11 },
    { 0, 2, 3, 5, 7, 9, 10 },
    { 0, 2, 4, 5, 7, 9, 10 },
    { 0, 1, 3, 5, 7, 8, 10 },
} };

struct ChordShape
{
    const char* name;
    // The list only refers to its numbers, which live as long as the static table;
    // chordShapeIntervals copies them into a vector.
    std::initializer_list<int> intervals;
};

// Intervals are semitones above the root and may pass the octave: 14 in Add9 is the ninth, 12 + 2.
const std::array<ChordShape, kNumChordShapes> chordShapes { {
    { "Major", { 0, 4, 7 } },
    { "Minor", { 0, 3, 7 } },
    { "7", { 0, 4, 7, 10 } },
    { "Maj7", { 0, 4, 7, 11 } },
    { "m7", { 0, 3, 7, 10 } },
    { "Sus2", { 0, 2, 7 } },
    { "Sus4", { 0, 5, 7 } },
    { "Add9", { 0, 4, 7, 14 } },
    { "m9", { 0, 3, 7, 10, 14 } },
    { "Maj9", { 0, 4, 7, 11, 14 } },
    { "Power", { 0, 7, 12 } },
    { "Octaves", { 0, 12 } },
} };

constexpr std::array<const char*, 12> pitchClassNames {
    "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B",
};

constexpr std::array<const char*, kNumKeySpans> keySpanNames { "Off", "Mono", "Poly", "Offset" };

// Lengths in sixteenth notes, in step with quantiseNames: 16 times 0.25 is 4 beats, "1 Bar".
constexpr std::array<int, kNumQuantiseValues> quantiseMultiples {
    1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 128, 256,
};

constexpr std::array<const char*, kNumQuantiseValues> quantiseNames {
    "1/16", "1/8", "1/8 D", "1/4", "1/4 D", "1/2", "1/2 D", "1 Bar",
    "1.5 Bars", "2 Bars", "3 Bars", "4 Bars", "6 Bars", "8 Bars", "16 Bars",
};

// Each entry is half as long as the one before, which arpRateText relies on when it moves one
// entry per whole step.
constexpr std::array<const char*, 9> arpNoteValueNames {
    "1 Bar", "1/2", "1/4", "1/8", "1/16", "1/32", "1/64", "1/128", "1/256",
};

// count must be at least 1, or the clamp's bounds cross.
int clampIndex (int v, int count) noexcept { return std::clamp (v, 0, count - 1); }

/** Lower-cased, with every character of " ._-+/()" removed. */
juce::String normaliseName (const juce::String& text)
{
    return text.toLowerCase().removeCharacters (" ._-+/()");
}

template <size_t N>
int matchTable (const juce::String& norm, const std::array<KeyAndName, N>& table)
{
    // Table texts are normalised during the comparison, so they can stay in their display form.
    for (size_t i = 0; i < N; ++i)
        if (norm == normaliseName (table[i].key) || norm == normaliseName (table[i].name))
            return (int) i;
    return -1;
}

template <size_t N>
int matchAlias (const juce::String& norm, const Alias (&aliases)[N])
{
    for (const auto& a : aliases)
        if (norm == a.text)
            return a.value;
    return -1;
}

/** A rate field clamped to 0..1 for display; NaN reads as 0. */
double displayRate (float rate) noexcept
{
    // NaN needs its own test because std::clamp passes it through.
    return std::isnan (rate) ? 0.0 : std::clamp ((double) rate, 0.0, 1.0);
}

juce::String fixed (double v, int decimals)
{
    // to_chars writes a point whatever the locale. The buffer is ample for arpRateText, whose
    // values stay below 204.
    char buf[64];
    const auto r = std::to_chars (buf, buf + sizeof (buf), v, std::chars_format::fixed, decimals);
    return juce::String (buf, (size_t) (r.ptr - buf));
}

} // namespace

// A number outside the table gives its first or last row instead of reading past it; the lookups
// below do the same.
const char* arpShapeKey (int mode) { return arpShapes[(size_t) clampIndex (mode, kNumArpShapes)].key; }
const char* arpShapeName (int mode) { return arpShapes[(size_t) clampIndex (mode, kNumArpShapes)].name; }
const char* clipPlayModeKey (int mode) { return clipPlayModes[(size_t) clampIndex (mode, kNumClipPlayModes)].key; }
const char* clipPlayModeName (int mode) { return clipPlayModes[(size_t) clampIndex (mode, kNumClipPlayModes)].name; }
const char* scaleName (int scale) { return scaleNames[(size_t) clampIndex (scale, kNumScales)]; }
const char* chordShapeName (int shape) { return chordShapes[(size_t) clampIndex (shape, kNumChordShapes)].name; }
const char* keySpanName (int span) { return keySpanNames[(size_t) clampIndex (span, kNumKeySpans)]; }

const std::array<int, 7>& scaleIntervals (int scale)
{
    return scaleTable[(size_t) clampIndex (scale, kNumScales)];
}

std::vector<int> chordShapeIntervals (int shape)
{
    return chordShapes[(size_t) clampIndex (shape, kNumChordShapes)].intervals;
}

int chordShapeIndex (const std::vector<int>& intervals)
{
    // The four-iterator form compares lengths too, so { 0, 4, 7 } is "Major" and does not match
    // the start of "7". Order counts: { 0, 7, 4 } gives -1.
    for (size_t i = 0; i < chordShapes.size(); ++i)
        if (std::equal (intervals.begin(), intervals.end(),
                        chordShapes[i].intervals.begin(), chordShapes[i].intervals.end()))
            return (int) i;
    return -1;
}

const char* noteName (int note)
{
    // The remainder of a negative number is negative in C++, hence the second step: -1 gives -1 +
    // 12 = 11, "B".
    return pitchClassNames[(size_t) (((note % 12) + 12) % 12)];
}

double quantiseBeats (int k) { return quantiseMultiples[(size_t) clampIndex (k, kNumQuantiseValues)] * 0.25; }
const char* quantiseName (int k) { return quantiseNames[(size_t) clampIndex (k, kNumQuantiseValues)]; }

const char* launchQuantName (int v)
{
    // Shifted by one against quantiseName, as 0 is taken by "Off": 1 is "1/16" and 8 is "1 Bar".
    return v <= 0 ? "Off" : quantiseName (std::min (v - 1, kNumQuantiseValues - 1));
}

juce::String arpRateText (float rate, bool sync, bool triplets, bool dotted)
{
    const double r = displayRate (rate);

    if (! sync)
    {
        // Exponential from 0.5 Hz at rate 0 to about 203 Hz at rate 1.
        const double hz = std::exp2 (r * 26.0 / 3.0) / 2.0;
        return fixed (hz, hz < 10.0 ? 2 : 1) + " Hz";
    }

    // x counts note values from "1 Bar"; its whole part picks the entry and the rest, e, the place
    // between two entries. Rate 0.5 gives x = 4.5, so entry 4, "1/16", or with dotted on entry 5,
    // "1/32 D", as e is past 1/3. The tiny 0.000001 keeps rounding from dropping a value that sits
    // on a boundary.
    const double x = r * 26.0 / 3.0 + 1.0 / 6.0;
    const int c = (int) std::clamp (std::floor (x + 0.000001), 0.0, 8.0);
    const double e = std::clamp (x - c, 0.0, 1.0);

    // Tested before dotted because its threshold is higher; with both on, dotted gets only the
    // part from 1/3 to 2/3.
    if (triplets && e >= 2.0 / 3.0 - 0.000001)
        return juce::String (arpNoteValueNames[(size_t) std::min (c + 1, 8)]) + " T";
    if (dotted && e >= 1.0 / 3.0 - 0.000001)
        return juce::String (arpNoteValueNames[(size_t) std::min (c + 1, 8)]) + " D";
    return arpNoteValueNames[(size_t) c];
}

juce::String clipRateText (float rate)
{
    // Fifteen steps with x1 in the middle: rate 0 gives "x1/128", 0.5 gives k = 7 and "x1", 1
    // gives "x128".
    const double k = std::floor (14.0 * displayRate (rate) + 1.0 / 6.0 + 0.0001);
    const int s = (int) std::clamp (k - 7.0, -7.0, 7.0);
    if (s >= 0)
        return "x" + juce::String (1 << s);
    return "x1/" + juce::String (1 << -s);
}

int parseArpShape (const juce::String& text)
{
    const auto norm = normaliseName (text);
    const int i = matchTable (norm, arpShapes);
    return i >= 0 ? i : matchAlias (norm, arpShapeAliases);
}

int parseClipPlayMode (const juce::String& text)
{
    const auto norm = normaliseName (text);
    const int i = matchTable (norm, clipPlayModes);
    return i >= 0 ? i : matchAlias (norm, clipPlayModeAliases);
}

int parseKeySpan (const juce::String& text)
{
    const auto norm = normaliseName (text);
    for (size_t i = 0; i < keySpanNames.size(); ++i)
        if (norm == normaliseName (keySpanNames[i]))
            return (int) i;
    return -1;
}

int parseStepAction (const juce::String& text)
{
    return matchAlias (normaliseName (text), stepActionWords);
}

int parseWrapMode (const juce::String& text)
{
    // Unlike the other parsers, any other word counts as 0; -1 is left for text with nothing in it
    // after normalising, such as "--".
    const auto norm = normaliseName (text);
    if (norm.isEmpty())
        return -1;
    return norm == "phantom" ? 1 : 0;
}

void shapeOrder (int mode, int n, std::vector<int>& out)
{
    // Cleared first, so n of 0 or less leaves an empty order and nothing of an earlier call.
    out.clear();
    n = std::min (n, kMaxOrderKeys);
    if (n <= 0)
        return;

    // Comes before the one-key case, so a chord of a single key gives -1 too. The -1 stands in
    // place of an index.
    if (mode == kArpShapeChord)
    {
        out.push_back (-1);
        return;
    }
    // With one key the thumb and pinky loops would add nothing, and the orders that repeat their
    // ends would give 0 twice.
    if (n == 1)
    {
        out.push_back (0);
        return;
    }

    // Both runs add nothing when the range is empty, which the two-key case needs: for n = 2, case
    // 2 gives just 0 1.
    auto up = [&] (int from, int to) { for (int i = from; i <= to; ++i) out.push_back (i); };
    auto down = [&] (int from, int to) { for (int i = from; i >= to; --i) out.push_back (i); };
    auto pair = [&] (int a, int b) { out.push_back (a); out.push_back (b); };
    auto converge = [&]
    {
        for (int lo = 0, hi = n - 1; lo <= hi; ++lo, --hi)
        {
            out.push_back (lo);
            // With an odd n both ends meet in the middle, which must be added once: n = 5 gives 0
            // 4 1 3 2.
            if (hi != lo)
                out.push_back (hi);
        }
    };

    switch (mode)
    {
        case 1: down (n - 1, 0); break;
        // The ends are left out on the way back so that they do not sound twice when the order
        // repeats: n = 4 gives 0 1 2 3 2 1. Cases 4 and 5 do repeat them.
        case 2: up (0, n - 1); down (n - 2, 1); break;
        case 3: down (n - 1, 0); up (1, n - 2); break;
        case 4: up (0, n - 1); down (n - 1, 0); break;
        case 5: down (n - 1, 0); up (0, n - 1); break;
        case 6:
        case 7:
            // The lowest key alternates with the others: n = 4 gives 0 1 0 2 0 3. Mode 7 comes
            // back with 0 2 and stops before 0 1, which starts the next round.
            for (int i = 1; i < n; ++i)
                pair (0, i);
            if (mode == 7)
                for (int i = n - 2; i >= 2; --i)
                    pair (0, i);
            break;
        case 8:
        case 9:
            // The mirror of the case above with the highest key: n = 4 gives 3 0 3 1 3 2, and mode
            // 9 adds 3 1.
            for (int i = 0; i < n - 1; ++i)
                pair (n - 1, i);
            if (mode == 9)
                for (int i = n - 3; i >= 1; --i)
                    pair (n - 1, i);
            break;
        case 10: converge(); break;
        case 11:
        {
            // Starts in the middle and works outwards, upper side first: n = 4 gives 2 1 3 0, n =
            // 5 gives 2 3 1 4 0.
            const int m = n / 2;
            int upNext = m, downNext = m - 1;
            if (n % 2 != 0)
            {
                out.push_back (m);
                upNext = m + 1;
            }
            while (upNext < n || downNext >= 0)
            {
                if (upNext < n)
                    out.push_back (upNext++);
                if (downNext >= 0)
                    out.push_back (downNext--);
            }
            break;
        }
        case 12:
        {
            converge();
            // The length is taken before the way back is added, since `out` grows in the loop. For
            // n = 4, 0 3 1 2 is followed by 1 3.
            const int count = (int) out.size();
            if (n >= 3)
                for (int i = count - 2; i >= 1; --i)
                {
                    const int v = out[(size_t) i];
                    out.push_back (v);
                }
            break;
        }
        // Ascending order, for mode 0 and for every number without a case of its own.
        default: up (0, n - 1); break;
    }
}

std::vector<int> arpStepOrder (int mode, int n)
{
    std::vector<int> order;
    // The range test relies on the random modes having consecutive numbers.
    if (mode < kArpShapeRandom || mode > kArpShapeRandOnce)
    {
        shapeOrder (mode, n, order);
        return order;
    }

    n = std::min (n, kMaxOrderKeys);
    if (n <= 0)
        return order;

    // A fixed start value gives the same 16 steps each time for the same mode and n.
    std::uint32_t state = 19088743u;
    int last = -1;
    for (int i = 0; i < 16; ++i)
    {
        // Unsigned arithmetic wraps at 32 bits, which this generator relies on. The draw uses the
        // upper half because the low bits of such a generator repeat after short periods.
        state = state * 1664525u + 1013904223u;
        const int r = (int) ((state >> 16) % (std::uint32_t) n);
        int v = r;
        if (mode == kArpShapeRandNoDup)
        {
            // A repeated draw moves on to the next index: with n = 4, a second 3 in a row becomes
            // 0.
            if (v == last && n > 1)
                v = (v + 1) % n;
        }
        else if (mode == kArpShapeRandDrift && last >= 0)
        {
            // After a random first step, one bit of the state moves the index up or down by one.
            // The clamp makes a step past either end stay where it is.
            v = std::clamp ((state & 0x100u) != 0 ? last + 1 : last - 1, 0, n - 1);
        }
        order.push_back (v);
        last = v;
    }
    return order;
}

} // namespace nemra

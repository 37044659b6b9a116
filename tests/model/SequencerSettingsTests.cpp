/*
 * Tests the sequencer's settings and the small functions around them. The first test fixes the
 * defaults and requires isDefault to notice single changes. The next ones cover the order in which
 * arpeggio shapes visit the held keys, first as exact lists, then with huge key counts and with
 * the repeatable preview of the random shapes. The rest turn text into indexes and indexes or
 * rates into text, including out-of-range input and NaN.
 */
#include <gtest/gtest.h>

#include "model/SequencerSettings.h"

#include <functional>
#include <limits>

using namespace nemra;

TEST (SequencerSettings, DefaultsAreDefaultAndAnySingleChangeIsNot)
{
    const SequencerSettings fresh;
    EXPECT_TRUE (fresh.isDefault());
    EXPECT_TRUE (fresh.chord.isDefault());
    EXPECT_EQ (fresh.chord.shape, (std::vector<std::int32_t> { 0, 4, 7 }));
    EXPECT_TRUE (fresh.monoClips);
    EXPECT_EQ (fresh.clipOctave, -2);
    EXPECT_EQ (fresh.spanClip, -1);
    EXPECT_EQ (fresh.arps[11].retrigRate, 7);
    EXPECT_TRUE (fresh.arps[0].launchRetrig);
    EXPECT_EQ (fresh.clips[0].launchQuant, 1);

    // Each edit moves one field away from its default, and the label names it if the check fails.
    // Adding an empty note or step counts as a change, and so does NaN, which compares unequal to
    // everything.
    const std::vector<std::pair<const char*, std::function<void (SequencerSettings&)>>> edits {
        { "chord shape", [] (auto& s) { s.chord.shape = { 0, 4 }; } },
        { "chord strum", [] (auto& s) { s.chord.strum = 0.5f; } },
        { "arp name", [] (auto& s) { s.arps[3].name = "Lead"; } },
        { "arp gate", [] (auto& s) { s.arps[3].gate = 99.0f; } },
        { "arp pattern", [] (auto& s) { s.arps[5].pattern.push_back ({}); } },
        { "arp phantom", [] (auto& s) { s.arps[11].phantom = 61; } },
        { "arp launchRetrig", [] (auto& s) { s.arps[0].launchRetrig = false; } },
        { "clip notes", [] (auto& s) { s.clips[2].notes.push_back ({}); } },
        { "clip regionEnd", [] (auto& s) { s.clips[11].regionEnd = 8.0; } },
        { "clip transpose", [] (auto& s) { s.clips[0].transpose = 1; } },
        { "activeArp", [] (auto& s) { s.activeArp = 1; } },
        { "arpKeyMax", [] (auto& s) { s.arpKeyMax = 100; } },
        { "monoClips", [] (auto& s) { s.monoClips = false; } },
        { "clipOctave", [] (auto& s) { s.clipOctave = 0; } },
        { "NaN rate", [] (auto& s) { s.arps[0].rate = std::numeric_limits<float>::quiet_NaN(); } },
    };

    for (const auto& [what, edit] : edits)
    {
        // A new object per edit, so that an earlier change can't hide a field that isDefault
        // overlooks.
        SequencerSettings s;
        edit (s);
        EXPECT_FALSE (s.isDefault()) << what;
    }

    SequencerSettings s;
    s.arps[3].gate = 50.0f;
    EXPECT_FALSE (s.arps[3].isDefault());
    EXPECT_TRUE (s.arps[2].isDefault());
}

// The result lists key indexes for one cycle. Mode 2 goes up and down without repeating the ends
// (0 1 2 3 2 1), while mode 4 plays them twice. Modes 6 to 9 alternate one fixed outer key with
// the others. Mode 10 works inwards from both ends, mode 11 is its reverse, and mode 12 joins the
// two without repeating the turning points: 0 3 1 2, then 1 3.
TEST (SequencerSettings, ShapeOrderTable)
{
    // Mode 13 gives the single entry -1, which is not a key index, so callers must handle it
    // apart. Numbers outside the known modes, such as 99 and -5, fall back to rising order, and a
    // count of 0 or below gives an empty list.
    struct Case { int mode; int n; std::vector<int> expected; };
    const Case cases[] {
        { 0, 4, { 0, 1, 2, 3 } },
        { 1, 4, { 3, 2, 1, 0 } },
        { 2, 4, { 0, 1, 2, 3, 2, 1 } },
        { 3, 4, { 3, 2, 1, 0, 1, 2 } },
        { 4, 3, { 0, 1, 2, 2, 1, 0 } },
        { 5, 3, { 2, 1, 0, 0, 1, 2 } },
        { 6, 4, { 0, 1, 0, 2, 0, 3 } },
        { 7, 4, { 0, 1, 0, 2, 0, 3, 0, 2 } },
        { 8, 4, { 3, 0, 3, 1, 3, 2 } },
        { 9, 4, { 3, 0, 3, 1, 3, 2, 3, 1 } },
        { 10, 5, { 0, 4, 1, 3, 2 } },
        { 10, 4, { 0, 3, 1, 2 } },
        { 11, 2, { 1, 0 } },
        { 11, 4, { 2, 1, 3, 0 } },
        { 11, 5, { 2, 3, 1, 4, 0 } },
        { 12, 4, { 0, 3, 1, 2, 1, 3 } },
        { 12, 2, { 0, 1 } },
        { 13, 4, { -1 } },
        { 14, 3, { 0, 1, 2 } },
        { 18, 3, { 0, 1, 2 } },
        { 19, 3, { 0, 1, 2 } },
        { 99, 3, { 0, 1, 2 } },
        { -5, 2, { 0, 1 } },
        { 2, 0, {} },
        { 13, -1, {} },
    };

    // Starts with other contents and is reused between cases, so shapeOrder has to replace the
    // list rather than append to it.
    std::vector<int> out { 7, 7 };
    for (const auto& c : cases)
    {
        shapeOrder (c.mode, c.n, out);
        EXPECT_EQ (out, c.expected) << "mode " << c.mode << " n " << c.n;
    }

    for (int mode = 0; mode < kNumArpShapes; ++mode)
    {
        // With one key there is nowhere to move, so even the shapes that go back and forth give a
        // single step.
        shapeOrder (mode, 1, out);
        EXPECT_EQ (out, (mode == kArpShapeChord ? std::vector<int> { -1 } : std::vector<int> { 0 })) << mode;
    }
}

// The key count has to be capped before the list is built, since INT_MAX keys would otherwise ask
// for billions of entries. The cap also bounds the indexes, which stay below kMaxOrderKeys.
TEST (SequencerSettings, OrdersClampHugeKeyCounts)
{
    std::vector<int> out;
    for (int mode = 0; mode < kNumArpShapes; ++mode)
    {
        shapeOrder (mode, std::numeric_limits<int>::max(), out);
        EXPECT_LE (out.size(), (size_t) (4 * kMaxOrderKeys)) << mode;
        for (int v : out)
            EXPECT_LT (v, kMaxOrderKeys);
    }
    EXPECT_EQ (arpStepOrder (kArpShapeRandom, std::numeric_limits<int>::max()).size(), 16u);
}

TEST (SequencerSettings, StepOrderPreviewsRandomModesDeterministically)
{
    EXPECT_EQ (arpStepOrder (kArpShapePlayed, 3), (std::vector<int> { 0, 1, 2 }));
    EXPECT_EQ (arpStepOrder (2, 4), (std::vector<int> { 0, 1, 2, 3, 2, 1 }));
    EXPECT_TRUE (arpStepOrder (kArpShapeRandom, 0).empty());

    // Relies on the random shapes having consecutive numbers.
    for (int mode = kArpShapeRandom; mode <= kArpShapeRandOnce; ++mode)
    {
        const auto order = arpStepOrder (mode, 5);
        ASSERT_EQ (order.size(), 16u);
        // A second call must give the same list, so the generator has to start from the same state
        // each time instead of carrying on from the previous call.
        EXPECT_EQ (order, arpStepOrder (mode, 5));
        for (size_t i = 0; i < order.size(); ++i)
        {
            EXPECT_GE (order[i], 0);
            EXPECT_LT (order[i], 5);
            if (i > 0 && mode == kArpShapeRandNoDup)
            {
                EXPECT_NE (order[i], order[i - 1]);
            }
            // Drift moves by at most one key per step, which also rules out a jump from key 4
            // round to key 0.
            if (i > 0 && mode == kArpShapeRandDrift)
            {
                EXPECT_LE (std::abs (order[i] - order[i - 1]), 1);
            }
        }
    }

    // First preview value of the fixed generator: (19088743 * 1664525 + 1013904223) >> 16, mod 5.
    const std::uint32_t first = 19088743u * 1664525u + 1013904223u;
    // The unsigned sum wraps at 32 bits and leaves 535,790,490. Shifted right by 16 that is 8175,
    // and 8175 mod 5 gives key 0.
    EXPECT_EQ (arpStepOrder (kArpShapeRandom, 5)[0], (int) ((first >> 16) % 5u));
}

TEST (SequencerSettings, LenientParsers)
{
    // Case, spaces and punctuation are ignored, and rnd, rand and random count as the same word,
    // so "(Rnd.No/Dup+)" and "RANDOM-NO_DUP" both give 15. A word that the chosen parser doesn't
    // know gives -1: "Normal" is a step action but not a key span.
    struct Case { int (*parse) (const juce::String&); const char* text; int expected; };
    const Case cases[] {
        { parseArpShape, "RandNoDup", 15 },
        { parseArpShape, "rnd no dup", 15 },
        { parseArpShape, "RANDOM-NO_DUP", 15 },
        { parseArpShape, "(Rnd.No/Dup+)", 15 },
        { parseArpShape, "Con + Diverge", 12 },
        { parseArpShape, "converge and diverge", 12 },
        { parseArpShape, "Up / Down", 2 },
        { parseArpShape, "Thumb Up Down", 7 },
        { parseArpShape, "pinky-up-down", 9 },
        { parseArpShape, "Random", 14 },
        { parseArpShape, "Rand", 14 },
        { parseArpShape, "RandOnce", 17 },
        { parseArpShape, "as played", 18 },
        { parseArpShape, "sideways", -1 },
        { parseArpShape, "", -1 },
        { parseClipPlayMode, "LOOP", 0 },
        { parseClipPlayMode, "Forward", 0 },
        { parseClipPlayMode, "Rand No Dup", 4 },
        { parseClipPlayMode, "random_start", 5 },
        { parseClipPlayMode, "rand end", 6 },
        { parseClipPlayMode, "one shot", 7 },
        { parseClipPlayMode, "Static", 8 },
        { parseClipPlayMode, "sideways", -1 },
        { parseKeySpan, "offset", 3 },
        { parseKeySpan, "Mono", 1 },
        { parseKeySpan, "normal", -1 },
        { parseStepAction, "Normal", 0 },
        { parseStepAction, "New Only", 1 },
        { parseStepAction, "new", 1 },
        { parseStepAction, "chord", 2 },
        { parseStepAction, "Chord (New Only)", 3 },
        { parseStepAction, "chord-new", 3 },
        { parseStepAction, "legato", -1 },
        { parseWrapMode, "Phantom", 1 },
        { parseWrapMode, "wrap", 0 },
        { parseWrapMode, "", -1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.parse (c.text), c.expected) << '"' << c.text << '"';

    // Stored keys always read back; the labels "Up + Down" and "Down + Up" normalise to
    // the keys of Up / Down and Down / Up, which come first.
    for (int i = 0; i < kNumArpShapes; ++i)
    {
        EXPECT_EQ (parseArpShape (arpShapeKey (i)), i);
        EXPECT_EQ (parseArpShape (arpShapeName (i)), i == 4 || i == 5 ? i - 2 : i);
    }
    // Clip play modes have no clashing labels, so names as well as keys must lead back to their
    // own index.
    for (int i = 0; i < kNumClipPlayModes; ++i)
    {
        EXPECT_EQ (parseClipPlayMode (clipPlayModeKey (i)), i);
        EXPECT_EQ (parseClipPlayMode (clipPlayModeName (i)), i);
    }
}

// Indexes outside a table go to its nearest end, so 400 gives the last arp shape. noteName wraps
// by octave instead, below zero too: -13 becomes 11, which is B, and 70 becomes 10, which is A#.
TEST (SequencerSettings, NamesClampTheirIndexes)
{
    struct Case { const char* actual; const char* expected; };
    const Case cases[] {
        { arpShapeKey (-1), "Up" },
        { arpShapeKey (19), "Pattern" },
        { arpShapeKey (400), "Pattern" },
        { arpShapeName (7), "Thumb U/D" },
        { arpShapeName (12), "Con + Diverge" },
        { clipPlayModeKey (-3), "Normal" },
        { clipPlayModeKey (4), "RandomNoDup" },
        { clipPlayModeKey (9), "Static" },
        { clipPlayModeName (4), "Rand No Dup" },
        { scaleName (-1), "Major" },
        { scaleName (2), "Harmonic minor" },
        { scaleName (6), "Phrygian" },
        { chordShapeName (-1), "Major" },
        { chordShapeName (12), "Octaves" },
        { keySpanName (3), "Offset" },
        { noteName (60), "C" },
        { noteName (-1), "B" },
        { noteName (-13), "B" },
        { noteName (70), "A#" },
        { quantiseName (-2), "1/16" },
        { quantiseName (8), "1.5 Bars" },
        { quantiseName (99), "16 Bars" },
        { launchQuantName (0), "Off" },
        { launchQuantName (-4), "Off" },
        { launchQuantName (8), "1 Bar" },
        { launchQuantName (40), "16 Bars" },
    };
    for (const auto& c : cases)
        EXPECT_STREQ (c.actual, c.expected);

    // The launch names have Off in front, so their indexes sit one above these: 8 is "1 Bar"
    // there, and 7 is its 4 beats here.
    EXPECT_DOUBLE_EQ (quantiseBeats (-1), 0.25);
    EXPECT_DOUBLE_EQ (quantiseBeats (7), 4.0);
    EXPECT_DOUBLE_EQ (quantiseBeats (14), 64.0);
    EXPECT_DOUBLE_EQ (quantiseBeats (15), 64.0);

    EXPECT_EQ (scaleIntervals (1), (std::array<int, 7> { 0, 2, 3, 5, 7, 8, 10 }));
    EXPECT_EQ (scaleIntervals (9), (std::array<int, 7> { 0, 1, 3, 5, 7, 8, 10 }));
    EXPECT_EQ (chordShapeIntervals (8), (std::vector<int> { 0, 3, 7, 10, 14 }));
    EXPECT_EQ (chordShapeIntervals (30), (std::vector<int> { 0, 12 }));
    // The lookup needs the exact interval list: {0, 4} is just the beginning of the major shape
    // and gives -1.
    EXPECT_EQ (chordShapeIndex ({ 0, 4, 7 }), 0);
    EXPECT_EQ (chordShapeIndex ({ 0, 7, 12 }), 10);
    EXPECT_EQ (chordShapeIndex ({ 0, 4 }), -1);
    EXPECT_EQ (chordShapeIndex ({}), -1);
}

// For synced rates the whole part of x = rate * 26/3 + 1/6 picks the note length: rate 0 gives
// 0.17 and so 1 Bar, rate 1 gives 8.83 and so 1/256. The free-running cases fit 0.5 * 406.4^rate
// Hz, which is 3.03 for a rate of 0.3.
TEST (SequencerSettings, RateTexts)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    // Clip rates are powers of two, 2^(14 * rate - 7): 9/14 gives 2^2, so x4, and 3/14 gives 2^-4,
    // so x1/16. Infinite and oversized rates are held at the ends of the range, and NaN reads as
    // the lowest rate.
    struct Case { juce::String actual; const char* expected; };
    const Case cases[] {
        { arpRateText (0.5f, true, false, false), "1/16" },
        { arpRateText (0.0f, true, false, false), "1 Bar" },
        { arpRateText (1.0f, true, false, false), "1/256" },
        { arpRateText (0.0f, false, false, false), "0.50 Hz" },
        { arpRateText (1.0f, false, false, false), "203.2 Hz" },
        { arpRateText (0.3f, false, false, false), "3.03 Hz" },
        // x = 0.55 * 26/3 + 1/6 = 4.933: c = 4, e = 0.933
        { arpRateText (0.55f, true, true, false), "1/32 T" },
        { arpRateText (0.55f, true, false, true), "1/32 D" },
        // x = 0.5 * 26/3 + 1/6 = 4.5: e = 0.5 gives dotted but not triplets
        { arpRateText (0.5f, true, true, false), "1/16" },
        { arpRateText (0.5f, true, false, true), "1/32 D" },
        { arpRateText (1.0f, true, true, false), "1/256 T" },
        { arpRateText (nan, true, false, false), "1 Bar" },
        { arpRateText (nan, false, false, false), "0.50 Hz" },
        { arpRateText (inf, false, false, false), "203.2 Hz" },
        { arpRateText (-inf, true, false, false), "1 Bar" },
        { clipRateText (0.5f), "x1" },
        { clipRateText (0.0f), "x1/128" },
        { clipRateText (1.0f), "x128" },
        { clipRateText (9.0f / 14.0f), "x4" },
        { clipRateText (3.0f / 14.0f), "x1/16" },
        { clipRateText (nan), "x1/128" },
        { clipRateText (1e30f), "x128" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.actual, juce::String (c.expected));
}

/*
 * Follows a loop from raw audio to a playable instrument. Synthetic hits are cut into chops,
 * either on the tempo's grid or at the hits themselves; chops become beat patterns whose notes
 * point back at them; and both end up in a patch as slices and clips. The pattern and instrument
 * checks mostly skip the cutting and start from a hand-built chop result, so their expected notes
 * do not depend on onset detection.
 */
#include "tools/Flip.h"

#include "FlipTestSignals.h"
#include "TestSupport.h"
#include "TestWavFiles.h"
#include "factory/PatchKit.h"
#include "model/ParamRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace flipTests
{

namespace
{

using namespace nemra;
using test::toBuffer;

constexpr double kRate = 44100.0;

// The grid step of each chop in order, in sixteenths from the loop's start; -1 marks a chop that
// is not on a grid.
std::vector<int> stepsOf (const ChopResult& result)
{
    std::vector<int> steps;
    for (const auto& chop : result.chops)
        steps.push_back (chop.step);
    return steps;
}

// ---- chopper ---------------------------------------------------------------------------------

TEST (Chopper, OneShots)
{
    ChopResult result;
    juce::String error;
    // The 120 BPM hint must not count: 0.3 s is far from a whole bar of 2 s, so no tempo is found
    // and the chop has no step.
    ASSERT_TRUE (chopBuffer (toBuffer (test::hitTrack (0.3, kRate, { 0.0 })), kRate, "Hit", 120.0, result, error, 0)) << error;
    ASSERT_EQ (result.chops.size(), 1u);
    EXPECT_EQ (result.chops[0].start, 0);
    EXPECT_EQ (result.chops[0].step, -1);
    EXPECT_EQ (result.chops[0].end, result.frames);
    EXPECT_FALSE (result.tempoFound);
    EXPECT_EQ (result.bars, 0);
    EXPECT_EQ (result.name, "Hit");

    // The hit 100 ms in: a weaker chop is put in front of it at the start.
    auto late = test::hitTrack (0.3, kRate, { 0.1 });
    // Puts a faint sample at the very start. Trimming is off in the call below, so frame 0 stays
    // the start of the audio.
    late[0] = 0.001f;
    ASSERT_TRUE (chopSample (late, {}, kRate, "Late", 0.0, false, 0, result, error)) << error;
    ASSERT_EQ (result.chops.size(), 2u);
    EXPECT_EQ (result.chops[0].start, 0);
    // The added chop has a fixed strength of 0.5; it was not measured from a hit.
    EXPECT_FLOAT_EQ (result.chops[0].strength, 0.5f);
    // Cuts lead the hit by about 4 ms so that its attack is not clipped: 100 - 4 = 96 ms.
    EXPECT_NEAR (result.chops[1].start, 0.096 * kRate, 0.006 * kRate);
    // Chops lie end to end, with no gap between one and the next.
    EXPECT_EQ (result.chops[0].end, result.chops[1].start);
}

TEST (Chopper, NamedLoopCutOnItsGrid)
{
    // Eight seconds of sixteenth hits at 120 BPM, accented on the beats: four bars.
    std::vector<float> gains;
    for (int s = 0; s < 64; ++s)
        gains.push_back (s % 4 == 0 ? 0.9f : 0.3f);
    const auto loop = test::hitTrack (8.0, kRate, test::evenTimes (0.0, 8.0, 0.125), gains, 0.0, 0.01);

    ChopResult beats;
    juce::String error;
    // The tempo can come only from the name here, as the hint is 0. At 120 BPM a bar lasts 2 s, so
    // 8 s makes four bars.
    ASSERT_TRUE (chopSample (loop, loop, kRate, "Break 120bpm", 0.0, false, 3, beats, error)) << error;
    EXPECT_TRUE (beats.tempoFound);
    EXPECT_EQ (beats.bpm, 120.0);
    EXPECT_EQ (beats.bars, 4);
    EXPECT_EQ (beats.division, 3);
    EXPECT_TRUE (beats.message.isEmpty());
    // Division 3 cuts once a beat, every fourth sixteenth: steps 0, 4, 8 up to 60, 16 chops in
    // all.
    std::vector<int> expected;
    for (int s = 0; s < 64; s += 4)
        expected.push_back (s);
    EXPECT_EQ (stepsOf (beats), expected);
    for (const auto& chop : beats.chops)
        EXPECT_NEAR (chop.start, chop.step * 0.125 * kRate, 0.01 * kRate) << chop.step; // onsets lead by 4 ms

    ChopResult hits;
    // Division 0 cuts at the hits. The tempo is kept from the first result although neither a name
    // nor a hint is passed, so each chop still gets a step.
    ASSERT_TRUE (rechop (beats, 0, 0.0, hits, error)) << error;
    EXPECT_TRUE (hits.tempoFound);
    EXPECT_EQ (hits.frames, beats.frames);
    EXPECT_GE (hits.chops.size(), 8u);
    EXPECT_LE (hits.chops.size(), 32u);
    for (const auto& chop : hits.chops)
        EXPECT_GE (chop.step, 0);
    EXPECT_EQ (hits.chops[0].start, 0);

    // Without the name, the host tempo does the same; with both fitting, the name wins.
    ChopResult hinted;
    ASSERT_TRUE (chopSample (loop, {}, kRate, "Break", 120.0, false, 3, hinted, error));
    EXPECT_EQ (hinted.bpm, 120.0);
    // Both tempos fit the 8 s: 120 BPM as four bars, 60 BPM as two bars of 4 s. The name therefore
    // wins by rank and not by fit.
    ASSERT_TRUE (chopSample (loop, {}, kRate, "Break 60 bpm", 120.0, false, 3, hinted, error));
    EXPECT_EQ (hinted.bpm, 60.0);
    EXPECT_EQ (hinted.bars, 2);
}

TEST (Chopper, LongLoopsGetWiderCuts)
{
    // 16 bars at 160 BPM (24 s) cut at eighths: 128 chops would be too many.
    const auto loop = test::hitTrack (24.0, 8000.0, test::evenTimes (0.0, 24.0, 0.375));
    ChopResult result;
    juce::String error;
    // A bar is 1.5 s, so 24 s is 16 bars, and eighths of 0.1875 s would give 128 chops. Cuts of
    // two beats, 0.75 s, give exactly 32.
    ASSERT_TRUE (chopSample (loop, {}, 8000.0, "Long 160bpm", 0.0, false, 4, result, error)) << error;
    EXPECT_EQ (result.bars, 16);
    EXPECT_EQ (result.chops.size(), 32u);
    EXPECT_EQ (result.message, "A long loop: cut every 2 beats to keep 32 chops");
}

TEST (Chopper, BarsWithoutATempoCutAtHits)
{
    const auto shortLoop = test::hitTrack (0.7, kRate, { 0.0, 0.3 });
    ChopResult result;
    juce::String error;
    ASSERT_TRUE (chopSample (shortLoop, {}, kRate, "Thing", 0.0, false, 1, result, error)) << error;
    // The result records the division that was used, not the one asked for, and the message tells
    // the user why they differ.
    EXPECT_EQ (result.division, 0);
    EXPECT_EQ (result.message, "No tempo in it to cut by bars: cut at its hits");
    EXPECT_FALSE (result.tempoFound);
    ASSERT_EQ (result.chops.size(), 2u);
    EXPECT_EQ (stepsOf (result), (std::vector<int> { -1, -1 }));
}

TEST (Chopper, ManyHitsKeepTheStrongest)
{
    // 64 hits between the sixteenths of an 8.6 s loop (four bars at 111.6 BPM, no whole-number
    // tempo and off its grid): free hits, thinned to the 32 strongest. Every fifth hit is loud.
    const double sixteenth = 8.6 / 64.0;
    std::vector<double> times;
    std::vector<float> gains;
    for (int k = 0; k < 64; ++k)
    {
        times.push_back ((k + 0.45) * sixteenth);
        // Quiet gains climb from 0.205 to 0.515, so they differ from one another and stay below
        // the loud 0.9.
        gains.push_back (k % 5 == 0 ? 0.9f : 0.2f + 0.005f * (float) k);
    }
    const auto audio = test::hitTrack (8.6, kRate, times, gains, 0.0, 0.005);
    ChopResult result;
    juce::String error;
    ASSERT_TRUE (chopSample (audio, {}, kRate, "Rattle", 0.0, false, 0, result, error)) << error;
    EXPECT_FALSE (result.tempoFound);
    ASSERT_EQ (result.chops.size(), 32u);
    // The first hit comes at about 60 ms, so this chop is the one added at the start, and it
    // counts towards the 32.
    EXPECT_EQ (result.chops[0].start, 0);
    for (size_t i = 1; i < result.chops.size(); ++i)
    {
        EXPECT_GT (result.chops[i].start, result.chops[i - 1].start);
        // Neighbouring chops are at least 30 ms apart, 1323 frames at this rate.
        EXPECT_GE (result.chops[i].start - result.chops[i - 1].start, (int) (0.03 * kRate));
    }
    // There are 13 loud hits, k = 0, 5 up to 60, so they fit well within the 32.
    for (int k = 0; k < 64; k += 5) // the loud hits all survive the thinning
    {
        const double at = times[(size_t) k] * kRate;
        EXPECT_TRUE (std::any_of (result.chops.begin(), result.chops.end(),
                                  [at] (const Chop& c) { return std::abs (c.start - at) < 0.01 * kRate; }))
            << k;
    }
}

TEST (Chopper, TrimCapAndChannels)
{
    // Trimming keeps 10 ms around the sound; chopping again never trims.
    std::vector<float> padded (44100, 0.0f);
    const auto hit = test::hitTrack (0.3, kRate, { 0.0 });
    std::copy (hit.begin(), hit.end(), padded.begin() + 10000);
    // Finds the last frame that still counts as sound at a threshold of 1.0e-4. The decaying tail
    // has no round end, so the expected length has to be taken from the signal.
    int last = 0;
    for (int i = 0; i < (int) padded.size(); ++i)
        if (std::abs (padded[(size_t) i]) >= 1.0e-4f)
            last = i;
    ChopResult trimmed;
    juce::String error;
    ASSERT_TRUE (chopBuffer (toBuffer (padded), kRate, "Pad", 0.0, trimmed, error, 0)) << error;
    // 10 ms is 441 frames. The kept part runs from 10000 - 441 = 9559 through last + 441, which
    // puts the first frame of the hit at index 441.
    EXPECT_EQ (trimmed.frames, last + 1 + 441 - (10000 - 441));
    EXPECT_EQ ((int) trimmed.sample->left.size(), trimmed.frames);
    EXPECT_FLOAT_EQ (trimmed.sample->left[441], padded[10000]);
    ChopResult again;
    ASSERT_TRUE (rechop (trimmed, 0, 0.0, again, error));
    EXPECT_EQ (again.frames, trimmed.frames);
    // The overview has 512 points whatever the length, scaled so that its highest is 1.
    EXPECT_EQ (again.overview.size(), 512u);
    EXPECT_FLOAT_EQ (*std::max_element (again.overview.begin(), again.overview.end()), 1.0f);

    // A right channel of another length is dropped.
    const auto left = test::hitTrack (0.5, kRate, { 0.0 });
    ChopResult mono;
    // One frame short is enough to lose the right channel; the result is then mono instead of an
    // error.
    ASSERT_TRUE (chopSample (left, std::vector<float> (left.size() - 1, 0.1f), kRate, "L", 0.0, false, 0, mono, error));
    EXPECT_TRUE (mono.sample->right.empty());
    ASSERT_TRUE (chopSample (left, left, kRate, "LR", 0.0, false, 0, mono, error));
    EXPECT_EQ (mono.sample->right.size(), left.size());
    EXPECT_EQ (mono.sample->rootNote, 60.0f);

    // A 40 s file keeps its first 30 s.
    const auto folder = test::makeTempFolder ("nemra-chop");
    const auto longFile = folder.getChildFile ("Long.wav");
    ASSERT_TRUE (test::writeWavFile (longFile, toBuffer (test::hitTrack (40.0, 8000.0, test::evenTimes (0.0, 40.0, 0.7))), 8000.0));
    ChopResult fromFile;
    ASSERT_TRUE (chopFile (longFile, 0.0, fromFile, error, 0)) << error;
    // 30 s at 8000 Hz is 240000 frames. The low rate keeps the file small.
    EXPECT_EQ (fromFile.frames, 240000);
    EXPECT_EQ (fromFile.sample->left.size(), 240000u);
    EXPECT_EQ (fromFile.name, "Long");
    folder.deleteRecursively();
}

// Each failure returns false with its own message. The sample rate cases use audio that would
// otherwise be long enough and loud enough, so the rate alone decides them.
TEST (Chopper, Failures)
{
    struct Case { std::vector<float> left; double rate; bool trim; const char* error; };
    const Case cases[] = {
        { test::hitTrack (0.04, kRate, { 0.0 }), kRate, false, "Too short to chop" },
        { std::vector<float> (44100, 0.0f), kRate, false, "There is no sound in it" },
        { std::vector<float> (44100, 0.0f), kRate, true, "Too short to chop" }, // 10 ms remain
        { {}, kRate, true, "Too short to chop" },
        { test::hitTrack (1.0, kRate, { 0.0 }), std::nan (""), false, "The sample rate is not valid" },
        { test::hitTrack (1.0, kRate, { 0.0 }), 0.0, false, "The sample rate is not valid" },
    };
    for (const auto& c : cases)
    {
        ChopResult result;
        juce::String error;
        EXPECT_FALSE (chopSample (c.left, {}, c.rate, "x", 0.0, c.trim, 0, result, error));
        EXPECT_EQ (error, c.error);
    }

    ChopResult result;
    juce::String error;
    // An empty buffer reports no sound here, while empty channels given to chopSample report that
    // they are too short.
    EXPECT_FALSE (chopBuffer (juce::AudioBuffer<float>(), kRate, "x", 0.0, result, error, 0));
    EXPECT_EQ (error, "There is no sound in it");
    EXPECT_FALSE (rechop (ChopResult(), 0, 0.0, result, error));
    EXPECT_EQ (error, "Nothing to cut");
    // The message gives the file name without its folder.
    EXPECT_FALSE (chopFile (juce::File ("/nonexistent/x.wav"), 0.0, result, error, 0));
    EXPECT_EQ (error, "Could not read x.wav");
}

TEST (Chopper, SpacingOnsetsAndKinds)
{
    // Fills the fields in the order start, end, step, strength, brightness, kind. End and step do
    // not matter to the functions checked here.
    const auto chop = [] (int start, float strength, float brightness = 1000.0f)
    { return Chop { start, 0, -1, strength, brightness, 1 }; };

    // Nothing within 101 frames of a stronger chop survives. The chop at 400 stays despite its
    // strength of 0.2, because the nearest kept one is 300 away.
    const auto spaced = spaceChops ({ chop (0, 0.5f), chop (100, 0.9f), chop (150, 0.9f), chop (400, 0.2f) }, 101);
    ASSERT_EQ (spaced.size(), 2u); // 0 lies within 101 of the stronger 100; 150 loses the tie to 100
    EXPECT_EQ (spaced[0].start, 100);
    EXPECT_EQ (spaced[1].start, 400);

    // Window of a step: half a step's hops before, a whole step's after; the step's own index
    // wins ties, then the earliest.
    std::vector<float> env (40, 0.0f);
    env[10] = 0.5f;
    env[8] = 0.5f;
    env[13] = 0.5f;
    // With a hop of 10 and steps of 100 frames, step 1 lies at index 10. The cases below show that
    // indexes 8 to 14 can win, while 7 and 15 cannot, however strong.
    EXPECT_EQ (nearestOnset (env, 10, 100.0, 1), 10);
    env[10] = 0.0f;
    EXPECT_EQ (nearestOnset (env, 10, 100.0, 1), 8);
    env[14] = 0.9f;
    EXPECT_EQ (nearestOnset (env, 10, 100.0, 1), 14);
    env[15] = 1.0f; // just outside, after
    env[7] = 1.0f;  // just outside, before
    EXPECT_EQ (nearestOnset (env, 10, 100.0, 1), 14);
    // Step 100 would lie at index 1000, far past the 40 values, so the last index is returned. An
    // empty envelope gives 0.
    EXPECT_EQ (nearestOnset (env, 10, 100.0, 100), 39);
    EXPECT_EQ (nearestOnset ({}, 10, 100.0, 1), 0);

    std::vector<Chop> similar { chop (0, 1, 400.0f), chop (10, 1, 800.0f), chop (20, 1, 900.0f) };
    // Brightness from 400 to 900 is too narrow a spread to split into kinds, so the chops all get
    // the middle kind, 1.
    classifyChops (similar);
    for (const auto& c : similar)
        EXPECT_EQ (c.kind, 1);

    std::vector<Chop> kit { chop (0, 1, 80.0f), chop (10, 1, 1500.0f), chop (20, 1, 9000.0f), chop (30, 1, 90.0f),
                            chop (40, 1, 1700.0f), chop (50, 1, 8000.0f), chop (60, 1, 5.0f) };
    // Here the spread is wide, and the chops fall into dark, middle and bright groups: 80 and 90
    // give 0, 1500 and 1700 give 1, 8000 and 9000 give 2. The extreme 5 joins the dark group and
    // does not pull the others out of theirs.
    classifyChops (kit);
    std::vector<int> kinds;
    for (const auto& c : kit)
        kinds.push_back (c.kind);
    EXPECT_EQ (kinds, (std::vector<int> { 0, 1, 2, 0, 1, 2, 0 }));
}

// ---- beat patterns ---------------------------------------------------------------------------

ChopResult gridLoop (int bars, int every, std::vector<int> kinds = {}, int key = -1)
{
    ChopResult result;
    result.name = "Loop";
    result.sampleRate = kRate;
    result.tempoFound = true;
    result.bpm = 120.0;
    result.bars = bars;
    result.key = key;
    result.frames = (int) (bars * 2.0 * kRate);
    // Frames per sixteenth: 44100 * 15 / 120 = 5512.5. It is kept as a double so that the half
    // frame does not build up into drift; step 4 starts at 22050.
    const double fps = kRate * 15.0 / 120.0;
    for (int s = 0; s < bars * 16; s += every)
    {
        const size_t i = result.chops.size();
        result.chops.push_back ({ (int) (s * fps), 0, s, 0.8f, 1000.0f, kinds.empty() ? 1 : kinds[i % kinds.size()] });
    }
    // Ends need the next chop's start, so they are filled in a second pass; the last chop runs to
    // the end of the loop.
    for (size_t i = 0; i < result.chops.size(); ++i)
        result.chops[i].end = i + 1 < result.chops.size() ? result.chops[i + 1].start : result.frames;
    return result;
}

std::vector<juce::String> namesOf (const std::vector<BeatPattern>& patterns)
{
    std::vector<juce::String> names;
    for (const auto& p : patterns)
        names.push_back (p.name);
    return names;
}

// Note 60 plays chop 0, so taking 60 off a note gives the index of its chop.
std::vector<int> chopsOf (const BeatPattern& pattern)
{
    std::vector<int> chops;
    for (const auto& note : pattern.notes)
        chops.push_back (note.note - 60);
    return chops;
}

TEST (BeatPatterns, OrderAndLengths)
{
    const auto oneBar = makeBeatPatterns (gridLoop (1, 4), 1);
    // The order matters as well as the set. Without kinds to tell the chops apart, Bounce and Half
    // time are missing and second versions fill the list.
    EXPECT_EQ (namesOf (oneBar), (std::vector<juce::String> { "Original", "Swap", "Beat shuffle", "Roll", "Rotate", "Reverse",
                                                              "Swap 2", "Beat shuffle 2" }));
    for (const auto& p : oneBar)
        EXPECT_EQ (p.length, 4.0) << p.name;
    EXPECT_EQ (chopsOf (oneBar[0]), (std::vector<int> { 0, 1, 2, 3 }));
    EXPECT_EQ (chopsOf (oneBar[5]), (std::vector<int> { 3, 2, 1, 0 }));
    // Starts and lengths are in beats. The second chop begins at step 4, beat 1, and its velocity
    // is the chop's strength of 0.8.
    EXPECT_DOUBLE_EQ (oneBar[0].notes[1].start, 1.0);
    EXPECT_DOUBLE_EQ (oneBar[0].notes[1].length, 1.0);
    EXPECT_FLOAT_EQ (oneBar[0].notes[1].velocity, 0.8f);

    const auto eightBars = makeBeatPatterns (gridLoop (8, 4), 1);
    ASSERT_FALSE (eightBars.empty());
    // The loop is 32 beats long, but the original keeps only the first 16, which is 16 notes at
    // one a beat. Its flips are shorter still, at 8 beats.
    EXPECT_EQ (eightBars[0].length, 16.0);
    EXPECT_EQ (eightBars[0].notes.size(), 16u);
    for (size_t i = 1; i < eightBars.size(); ++i)
        EXPECT_EQ (eightBars[i].length, 8.0) << eightBars[i].name;

    // Kinds 0, 2, 1, 2 in turn supply all three sorts of chop, which brings in Bounce and Half
    // time.
    const auto drums = makeBeatPatterns (gridLoop (2, 2, { 0, 2, 1, 2 }), 1);
    EXPECT_EQ (namesOf (drums), (std::vector<juce::String> { "Original", "Swap", "Bounce", "Roll", "Half time", "Rotate",
                                                             "Beat shuffle", "Reverse" }));
    const auto keyed = makeBeatPatterns (gridLoop (2, 2, { 0, 2, 1, 2 }, 4), 1);
    // The loop differs from the one above only in having a key, and that puts a second swap where
    // the beat shuffle was.
    EXPECT_EQ (keyed[6].name, "Swap 2");

    // Bounce lays kick, snare and hat chops on its own grid.
    const auto& bounce = drums[2];
    std::vector<int> kindsOnBeat;
    // The first bar alone, four beats. Each note is traced back through its chop to a kind, as the
    // choice among chops of the same kind depends on the seed.
    for (const auto& note : bounce.notes)
        if (note.start < 4.0)
            kindsOnBeat.push_back (gridLoop (2, 2, { 0, 2, 1, 2 }).chops[(size_t) (note.note - 60)].kind);
    EXPECT_EQ (kindsOnBeat, (std::vector<int> { 0, 2, 1, 2, 0, 0, 1, 2 })); // 0 2 4 6 7 10 12 14

    EXPECT_TRUE (makeBeatPatterns (ChopResult(), 1).empty());
    // The chops and bars stay valid, so the missing tempo alone must leave the list empty.
    auto noTempo = gridLoop (1, 4);
    noTempo.tempoFound = false;
    EXPECT_TRUE (makeBeatPatterns (noTempo, 1).empty());
}

TEST (BeatPatterns, SeedsAndShuffle)
{
    const auto loop = gridLoop (2, 2);
    const auto a = makeBeatPatterns (loop, 1);
    const auto b = makeBeatPatterns (loop, 1);
    const auto c = makeBeatPatterns (loop, 2);
    ASSERT_EQ (a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ (a[i].notes, b[i].notes) << a[i].name;
    // The original ignores the seed; the flips draw on it. Seeds may also give lists of different
    // lengths, so the comparison below stops at the shorter one.
    EXPECT_EQ (a[0].notes, c[0].notes);
    bool differs = false;
    for (size_t i = 1; i < std::min (a.size(), c.size()); ++i)
        differs = differs || a[i].notes != c[i].notes;
    EXPECT_TRUE (differs);

    // The beat shuffle of seed 1 on a two-bar loop of eighths (beat unit 4, eight slots); slot 2
    // repeats slot 0 and slot 6 repeats slot 4.
    const auto shuffled = chopsOf (a[2]);
    ASSERT_EQ (a[2].name, "Beat shuffle");
    ASSERT_EQ (shuffled.size(), 16u);
    EXPECT_EQ (std::vector<int> (shuffled.begin() + 4, shuffled.begin() + 6), std::vector<int> (shuffled.begin(), shuffled.begin() + 2));
    EXPECT_EQ (std::vector<int> (shuffled.begin() + 12, shuffled.begin() + 14), std::vector<int> (shuffled.begin() + 8, shuffled.begin() + 10));
    // Fixes the exact draws for seed 1, so a change in the order or number of random draws shows
    // up here. Slots hold two chops each: the first plays 14 and 15, and the third repeats them.
    EXPECT_EQ (shuffled, (std::vector<int> { 14, 15, 6, 7, 14, 15, 2, 3, 12, 13, 10, 11, 12, 13, 4, 5 }));

    // Wide hits make one slot per bar and the shuffle of a one-bar loop reproduces it.
    const auto wide = makeBeatPatterns (gridLoop (1, 10), 3);
    EXPECT_EQ (wide[2].name, "Beat shuffle");
    EXPECT_EQ (wide[2].notes, wide[0].notes);
}

TEST (BeatPatterns, RollsAndInaudibleFlips)
{
    const auto loop = gridLoop (1, 4);
    const auto patterns = makeBeatPatterns (loop, 1);
    const auto& roll = patterns[3];
    ASSERT_EQ (roll.name, "Roll");
    // The eight notes are an eighth of a beat long and fill beat 3 to beat 4 exactly. Their
    // velocity climbs from 0.45 to 0.45 + 0.07 * 7 = 0.94, and they share one chop.
    ASSERT_EQ (roll.notes.size(), 11u); // three hits, then eight of the fourth hit's chop on the last beat
    for (int j = 0; j < 8; ++j)
    {
        const auto& note = roll.notes[(size_t) (3 + j)];
        EXPECT_DOUBLE_EQ (note.start, 3.0 + 0.125 * j);
        EXPECT_DOUBLE_EQ (note.length, 0.125);
        EXPECT_NEAR (note.velocity, 0.45f + 0.07f * (float) j, 1e-6);
        EXPECT_EQ (note.note, roll.notes[3].note);
    }

    // Only the chop of the last bar sounds: every flip of the first two bars is dropped.
    auto quiet = gridLoop (4, 16, { 1, 1, 1, 0 }, 0);
    // Audio has to be present for the silence to be noticed; the other loops here have none, and
    // their flips are kept.
    std::vector<float> left ((size_t) quiet.frames, 0.0f);
    for (int i = quiet.chops[3].start; i < quiet.chops[3].start + 1000; ++i)
        left[(size_t) i] = 0.5f;
    quiet.sample = std::make_shared<dsp::SampleBuffer>();
    quiet.sample->left = left;
    // The original stays even though three of its four bars are silent.
    const auto kept = makeBeatPatterns (quiet, 1);
    EXPECT_EQ (namesOf (kept), (std::vector<juce::String> { "Original" }));
}

// ---- instruments -----------------------------------------------------------------------------

TEST (FlipInstrument, KindsTextsAndKeys)
{
    auto result = gridLoop (1, 4);
    result.name = "Break";
    result.sample = std::make_shared<dsp::SampleBuffer>();

    // Only kind 2 is tuned. Its coarse value is the shortest move from the tonic to C: 4 goes down
    // 4, 9 goes up 3 and 7 goes up 5. At 6 both ways are equal and it goes down. With no tonic,
    // -1, nothing is moved.
    struct Case { int kind; int tonic; const char* name; float level; float coarse; float loopMode; };
    for (const auto& c : { Case { 0, -1, "Break Flip", 0.6f, 0.0f, 0.0f }, Case { 1, 4, "Break Chops", 0.6f, 0.0f, 0.0f },
                           Case { 2, 4, "Break Keys", 0.75f, -4.0f, 1.0f }, Case { 2, 9, "Break Keys", 0.75f, 3.0f, 1.0f },
                           Case { 2, 6, "Break Keys", 0.75f, -6.0f, 1.0f }, Case { 2, 7, "Break Keys", 0.75f, 5.0f, 1.0f },
                           Case { 2, -1, "Break Keys", 0.75f, 0.0f, 1.0f } })
    {
        result.tonic = c.tonic;
        const auto patch = makeFlipInstrument (result, c.kind, {});
        EXPECT_EQ (patch.name, c.name);
        EXPECT_EQ (patch.category, "Flip");
        // Compares the pointers, so the patch has to share the result's sample and not hold a
        // copy.
        EXPECT_EQ (patch.oscSources[0].sample, result.sample);
        EXPECT_TRUE (patch.oscSources[0].sampleRef.embedded);
        EXPECT_EQ (patchParam (patch, ModuleType::osc, 0, "type"), 1.0f);
        EXPECT_FLOAT_EQ (patchParam (patch, ModuleType::osc, 0, "level"), c.level);
        EXPECT_EQ (patchParam (patch, ModuleType::osc, 0, "coarse"), c.coarse) << c.tonic;
        EXPECT_EQ (patchParam (patch, ModuleType::osc, 0, "loopMode"), c.loopMode);
        EXPECT_EQ (patchParam (patch, ModuleType::route, 0, "dest"), 1.0f);
        EXPECT_EQ (patchParam (patch, ModuleType::filt, 0, "enable"), 0.0f);
        EXPECT_EQ (patchParam (patch, ModuleType::global, 0, "clipOn"), 0.0f);
        // Kind 2 plays the whole sample across the keys, so it has no slices; the two other kinds
        // do.
        EXPECT_EQ (patch.oscSources[0].slices.empty(), c.kind == 2);
    }
    EXPECT_EQ (makeFlipInstrument (result, 2, {}).description, "A sample played in tune across the keyboard.");
}

TEST (FlipInstrument, SlicesVelocityAndClips)
{
    ChopResult result;
    result.name = "Loop";
    result.frames = 44100;
    result.chops = { { 0, 11025, -1, 1, 0, 1 }, { 11025, 22050, -1, 1, 0, 1 }, { 22050, 44100, -1, 1, 0, 1 } };

    const auto chops = makeFlipInstrument (result, 1, {});
    // Slices are the chop starts as fractions of the whole: 11025 / 44100 = 0.25 and 22050 / 44100
    // = 0.5. The ends are not stored.
    EXPECT_EQ (chops.oscSources[0].slices, (std::vector<float> { 0.0f, 0.25f, 0.5f }));
    EXPECT_EQ (patchParam (chops, ModuleType::osc, 0, "sliceMode"), 2.0f);
    EXPECT_EQ (patchParam (chops, ModuleType::osc, 0, "sliceRoot"), 4.0f);
    // A route's destination is an index into the full list of parameter values, so the level's
    // place is counted from the first value of oscillator 0.
    const int levelIndex = paramRegistry().valueIndex (ModuleType::osc, 0, 0) + 2;
    int routes = 0;
    for (int s = 0; s < (int) chops.modSlots.size(); ++s)
    {
        const auto& slot = chops.modSlots[(size_t) s];
        // The slot in use is not fixed, so the whole table is searched and exactly one velocity
        // route must turn up.
        if (slot.source != modsrc::velocity)
            continue;
        ++routes;
        EXPECT_EQ (slot.dest, levelIndex);
        EXPECT_EQ (patchParam (chops, ModuleType::mod, s, "amount"), 30.0f);
        EXPECT_EQ (patchParam (chops, ModuleType::mod, s, "bipolar"), 0.0f);
    }
    EXPECT_EQ (routes, 1);
    // Without patterns the sequencer stays as it is in the init patch.
    EXPECT_EQ (chops.sequencer, makeInitPatch().sequencer);

    // The loop below runs over the patch's clips and reads patterns by the same index, so there
    // must be at least as many patterns as clips.
    std::vector<BeatPattern> patterns (14);
    for (size_t i = 0; i < patterns.size(); ++i)
    {
        patterns[i].name = "P" + juce::String ((int) i);
        patterns[i].length = 8.0;
        // One note at beat 0.5, a quarter of a beat long, on 61, which plays chop 1.
        patterns[i].notes = { { 0.5, 0.25, 61, 0.8f, false, 0, 0.5f } };
    }
    const auto flip = makeFlipInstrument (result, 0, patterns);
    // Clips are switched on only now that there are patterns; the same kind with an empty list
    // leaves them off.
    EXPECT_EQ (patchParam (flip, ModuleType::global, 0, "clipOn"), 1.0f);
    EXPECT_TRUE (flip.sequencer.monoClips);
    EXPECT_EQ (flip.sequencer.clipOctave, 1);
    EXPECT_EQ (flip.sequencer.selectedClip, 0);
    for (size_t i = 0; i < flip.sequencer.clips.size(); ++i)
    {
        const auto& clip = flip.sequencer.clips[i];
        EXPECT_EQ (clip.name, patterns[i].name);
        EXPECT_EQ (clip.notes, patterns[i].notes);
        // The clip's region ends at the pattern's length, 8 beats, and not after its single short
        // note.
        EXPECT_EQ (clip.regionEnd, 8.0);
        EXPECT_EQ (clip.rate, 0.5f);
        EXPECT_TRUE (clip.launchRetrig);
        EXPECT_TRUE (clip.noteGate);
    }
}

} // namespace

} // namespace flipTests

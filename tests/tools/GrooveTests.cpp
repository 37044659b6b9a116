/*
 * Checks how a drum loop becomes a groove and how that groove is written into a patch.
 * detectGroove and loadGroove turn audio into tempo, bar count and accent steps; applyGroove
 * stores such a groove as the shape of a free LFO and routes it, and removeGroove takes it out
 * again. The detection tests use synthetic hits at known times, so tempo and steps can be worked
 * out by hand. The patch tests start from a hand-made groove and do not depend on detection.
 */
#include "tools/Groove.h"

#include "FlipTestSignals.h"
#include "TestSupport.h"
#include "TestWavFiles.h"
#include "factory/PatchKit.h"
#include "tools/LabTools.h"

#include <gtest/gtest.h>

#include <cmath>

namespace grooveTests
{

namespace
{

using namespace nemra;
using test::toBuffer;

constexpr double kRate = 44100.0;

// Takes a zero-based LFO index and relies on the LFO sources being numbered consecutively from
// lfo1.
int routesFrom (const Patch& patch, int lfo)
{
    int count = 0;
    for (const auto& slot : patch.modSlots)
        if (slot.source == modsrc::lfo1 + lfo)
            ++count;
    return count;
}

TEST (Groove, TempoAndBarsFromTheLength)
{
    struct Case { double seconds; double hint; int maxBars; int bars; double bpm; };
    // Tempo is bars * 4 * 60 / seconds. For 6 s, 4 bars give 160 and 2 bars give 80, both 40 away
    // from a hint of 120, and 4 bars are expected; 3 bars would hit 120 exactly but are not
    // chosen. For 16 s at 120 the loop lasts 8 bars: maxBars limits the groove to 4 while the
    // tempo stays 120.
    for (const auto& c : { Case { 2.0, 0.0, 16, 1, 120.0 }, Case { 6.0, 120.0, 16, 4, 160.0 },
                           Case { 6.0, 80.0, 16, 2, 80.0 }, Case { 16.0, 120.0, 4, 4, 120.0 },
                           Case { 1.0, 0.0, 16, 1, 240.0 } })
    {
        const auto loop = test::hitTrack (c.seconds, kRate, test::evenTimes (0.0, c.seconds, 0.5));
        Groove groove;
        ASSERT_TRUE (detectGroove (loop.data(), (int) loop.size(), kRate, c.hint, groove, c.maxBars)) << c.seconds;
        EXPECT_EQ (groove.bars, c.bars) << c.seconds;
        EXPECT_NEAR (groove.bpm, c.bpm, 1e-9) << c.seconds;
        EXPECT_EQ (groove.stepsPerBar, 16);
        EXPECT_EQ (groove.steps.size(), (size_t) c.bars * 16);
        // The shape has 256 points whatever the number of bars, unlike the steps.
        EXPECT_EQ (groove.shape.size(), 256u);
    }
}

TEST (Groove, AccentsFollowTheHits)
{
    // One loud hit on each beat and a soft one on the "and" of beat 2 of a one-bar loop.
    const auto loop = test::hitTrack (2.0, kRate, { 0.0, 0.5, 0.75, 1.0, 1.5 }, { 0.8f, 0.8f, 0.05f, 0.8f, 0.8f });
    Groove groove;
    ASSERT_TRUE (detectGroove (loop.data(), (int) loop.size(), kRate, 0.0, groove, 16));
    for (int k = 0; k < 16; ++k)
    {
        // A step lasts 2 s / 16 = 0.125 s, so the beats fall on steps 0, 4, 8 and 12. The soft hit
        // at 0.75 s falls on step 6 and must read exactly 0, not merely low.
        if (k % 4 == 0)
            EXPECT_GT (groove.steps[(size_t) k], 0.5f) << k;
        else
            EXPECT_EQ (groove.steps[(size_t) k], 0.0f) << k; // the soft hit stays under 0.12
    }
    // Accents are scaled so that the strongest step is exactly 1.
    EXPECT_FLOAT_EQ (*std::max_element (groove.steps.begin(), groove.steps.end()), 1.0f);
}

TEST (Groove, NoPulseOrTooShort)
{
    Groove groove;
    const std::vector<float> silent (88200, 0.0f);
    EXPECT_FALSE (detectGroove (silent.data(), (int) silent.size(), kRate, 0.0, groove, 4));
    const auto tiny = test::hitTrack (0.02, kRate, { 0.0 });
    EXPECT_FALSE (detectGroove (tiny.data(), (int) tiny.size(), kRate, 0.0, groove, 4)); // under 16 hops
    EXPECT_FALSE (detectGroove (silent.data(), 0, kRate, 0.0, groove, 4));
}

TEST (Groove, LoadGrooveFromFiles)
{
    const auto folder = test::makeTempFolder ("nemra-groove");
    const auto eightBars = folder.getChildFile ("Funk.wav");
    // 16 s at the hinted 120 bpm are 8 bars. The checks below expect 4 bars, hence 64 steps, with
    // the tempo still taken from the full length.
    ASSERT_TRUE (test::writeWavFile (eightBars, toBuffer (test::hitTrack (16.0, kRate, test::evenTimes (0.0, 16.0, 0.5))), kRate));
    const auto silent = folder.getChildFile ("x.wav");
    // This file can be read but has no hits, so it must report a different error from the
    // unreadable ones.
    juce::AudioBuffer<float> silence (2, 44100);
    silence.clear();
    ASSERT_TRUE (test::writeWavFile (silent, silence, kRate));
    const auto tooShort = folder.getChildFile ("short.wav");
    // 999 samples are too few to load and give the same message as a file that does not exist.
    ASSERT_TRUE (test::writeWavFile (tooShort, toBuffer (test::hitTrack (999.0 / kRate, kRate, { 0.0 })), kRate));

    Groove groove;
    juce::String error;
    ASSERT_TRUE (loadGroove (eightBars, 120.0, groove, error)) << error;
    EXPECT_EQ (groove.name, "Funk");
    EXPECT_NEAR (groove.bpm, 120.0, 1e-9);
    EXPECT_EQ (groove.bars, 4);
    EXPECT_EQ (groove.steps.size(), 64u);

    struct Case { juce::File file; const char* error; };
    for (const auto& c : { Case { silent, "No pulse found in x.wav" }, Case { tooShort, "Could not read short.wav" },
                           Case { folder.getChildFile ("missing.wav"), "Could not read missing.wav" },
                           Case { folder, "Could not read " } })
    {
        // Every case starts from a copy of the loaded groove, so a partial write before the
        // failure would show in the copy.
        Groove kept = groove;
        EXPECT_FALSE (loadGroove (c.file, 0.0, kept, error));
        EXPECT_TRUE (error.startsWith (c.error)) << error;
        EXPECT_EQ (kept.name, "Funk"); // unchanged on failure
    }
    folder.deleteRecursively();
}

// A full accent on step 0 and a half accent on step 8, which makes the expected LFO points easy to
// derive.
Groove oneBarGroove()
{
    Groove groove;
    groove.name = "x";
    groove.bars = 1;
    groove.bpm = 120.0;
    groove.steps.assign (16, 0.0f);
    groove.steps[0] = 1.0f;
    groove.steps[8] = 0.5f;
    return groove;
}

TEST (Groove, ApplySyncsAnLfoAndRoutesIt)
{
    Patch patch = makeInitPatch();
    const int lfo = applyGroove (patch, oneBarGroove(), { false, 0.7f, 0.5f, false });
    // The returned index is zero-based. Free LFOs are tried from 9 downwards, as the second half
    // of this test shows with 8.
    EXPECT_EQ (lfo, 9);
    EXPECT_EQ (patch.lfoShapeNames[9], "Groove x");
    EXPECT_EQ (patchParam (patch, ModuleType::lfo, 9, "beatSync"), 1.0f);
    // The rate is stored on a fourth-power curve: undoing it gives 5.5 / 14, halfway between
    // positions 5 and 6 of 14, so rounding cannot tip it into a neighbour. The stored value is
    // about 2.38.
    EXPECT_FLOAT_EQ (patchParam (patch, ModuleType::lfo, 9, "rate"), (float) (100.0 * std::pow (5.5 / 14.0, 4.0)));
    EXPECT_EQ (patchParam (patch, ModuleType::lfo, 9, "triplets"), 0.0f);
    EXPECT_EQ (patchParam (patch, ModuleType::lfo, 9, "dotted"), 0.0f);
    EXPECT_EQ (patchParam (patch, ModuleType::lfo, 9, "mode"), 1.0f);
    EXPECT_EQ (patchParam (patch, ModuleType::global, 0, "amp"), 0.5f);
    ASSERT_EQ (routesFrom (patch, 9), 1);

    const auto& points = patch.lfoShapes[9].points;
    // The first hit takes points 1 to 3 and the second 4 to 6, so the extremes sit at 2 and 5.
    ASSERT_EQ (points.size(), 8u); // start, two hits of three points, end
    EXPECT_FLOAT_EQ (points[0].y, 1.0f);
    EXPECT_FLOAT_EQ (points[2].y, 0.0f);  // 1 - accent 1
    EXPECT_FLOAT_EQ (points[5].y, 0.5f);  // 1 - accent 0.5
    EXPECT_FLOAT_EQ (points[5].bend, -0.5f);
    EXPECT_FLOAT_EQ (points[7].x, 1.0f);

    // A used LFO is skipped; a 3-bar loop is closest to a dotted whole-bar length times two.
    Patch used = makeInitPatch();
    // One route from LFO 9 is enough to count it as in use.
    addRoute (used, modsrc::lfo1 + 9, modsrc::none, paramDestination (ModuleType::osc, 0, "level"), 10.0f, false);
    Groove threeBars = oneBarGroove();
    threeBars.bars = 3;
    threeBars.steps.resize (48, 0.0f);
    EXPECT_EQ (applyGroove (used, threeBars, {}), 8);
    EXPECT_EQ (patchParam (used, ModuleType::lfo, 8, "dotted"), 1.0f);
    // Three bars are two bars times 1.5, so the rate sits one position below that of the one-bar
    // loop, with dotted switched on.
    EXPECT_FLOAT_EQ (patchParam (used, ModuleType::lfo, 8, "rate"), (float) (100.0 * std::pow (4.5 / 14.0, 4.0)));
}

TEST (Groove, ApplyingTwiceKeepsOneGroove)
{
    for (bool toFilter : { false, true })
    {
        Patch patch = makeInitPatch();
        const float cutoff = patchParam (patch, ModuleType::filt, 0, "freq");
        // The second call must replace the first groove. Otherwise two LFOs would carry a Groove
        // name and the target would be modulated twice.
        applyGroove (patch, oneBarGroove(), { toFilter, 0.5f, 0.5f, true });
        const int lfo = applyGroove (patch, oneBarGroove(), { toFilter, 0.5f, 0.5f, true });
        int grooves = 0;
        for (const auto& name : patch.lfoShapeNames)
            grooves += name.startsWith ("Groove") ? 1 : 0;
        EXPECT_EQ (grooves, 1);
        EXPECT_EQ (routesFrom (patch, lfo), 1);
        const auto& points = patch.lfoShapes[(size_t) lfo].points;
        EXPECT_FLOAT_EQ (points[0].y, 0.0f); // ducking rests at 0
        if (toFilter)
        {
            EXPECT_EQ (patchParam (patch, ModuleType::filt, 0, "enable"), 1.0f);
            EXPECT_GE (patchParam (patch, ModuleType::filt, 0, "freq"), 0.2f);
            (void) cutoff;
        }

        removeGroove (patch);
        // Removal has to clear the route, the name and the shape together; a leftover route would
        // keep LFO 9 or its successor counted as used.
        EXPECT_EQ (routesFrom (patch, lfo), 0);
        EXPECT_TRUE (patch.lfoShapeNames[(size_t) lfo].isEmpty());
        EXPECT_EQ (patch.lfoShapes[(size_t) lfo].points.size(), 3u);
    }
}

} // namespace

} // namespace grooveTests

/*
 * Tests the oscillator displays: what they compute for drawing and how they answer the mouse. Many
 * tests call static layout functions with plain numbers and compare the results. The others use
 * Rig, where a value is written to the store, rendered blocks let the engine take it up, and
 * ctx.refresh() brings the state to the display, in that order. SampleRig adds a sample, a visible
 * component and a mouse host.
 */
#include "GuiTestSupport.h"
#include "TestSupport.h"
#include "TestWavFiles.h"
#include "engine/sample/MultiSampleInstrument.h"
#include "engine/sample/SampleImport.h"
#include "engine/sample/SampleSource.h"
#include "gui/sound/ContentDisplays.h"
#include "gui/sound/SynthOscDisplay.h"
#include "plugin/NemraProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace oscDisplayTests
{

using namespace nemra;
using namespace nemra::gui;

namespace
{

using V = SynthOscDisplay;

V::Values additive (float partials, float tilt, float oddEven, float formant)
{
    // The braces zero every other value, so each test sees just the four settings it passes.
    V::Values v {};
    v[V::vType] = 6.0f;
    v[V::vAddPartials] = partials;
    v[V::vAddTilt] = tilt;
    v[V::vAddOddEven] = oddEven;
    v[V::vAddFormant] = formant;
    return v;
}

int indexOf (const char* id)
{
    return paramRegistry().indexOf (id);
}

/** A processor prepared to render, with a context and a note to hold. */
struct Rig
{
    Rig() { proc.prepareToPlay (48000.0, 256); }

    // The events go into the first block at sample 0; later blocks get an empty buffer, so a note
    // is not started again. One block is 256 / 48000 s, about 5.3 ms.
    void render (int blocks, std::initializer_list<juce::MidiMessage> events = {})
    {
        juce::AudioBuffer<float> audio (2, 256);
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            if (b == 0)
                for (const auto& e : events)
                    midi.addEvent (e, 0);
            proc.processBlock (audio, midi);
        }
    }

    NemraProcessor proc;
    UiContext ctx { proc };
};

} // namespace

//==============================================================================
TEST (SynthOscDisplay, FmOperatorsStandOnTheirModulationLevels)
{
    const juce::Rectangle<float> inner (16.0f, 14.0f, 400.0f, 240.0f);
    struct Case
    {
        int algorithm;
        std::array<int, 4> levels;
        int carriers;
    };
    // carriers is a bit mask with operator 1 in bit 0: 5 means operators 1 and 3, 15 all four. In
    // each case the set bits are the operators at level 0, the bottom row.
    const Case cases[] = {
        { 0, { 0, 1, 2, 3 }, 1 },  // a column: operator 4 at the top
        { 1, { 0, 1, 2, 2 }, 1 },
        { 3, { 0, 1, 1, 1 }, 1 },
        { 4, { 0, 1, 0, 1 }, 5 },
        { 5, { 0, 0, 0, 1 }, 7 },
        { 7, { 0, 0, 0, 0 }, 15 }, // four carriers on one row
        { 12, { 0, 0, 0, 0 }, 15 }, // clamped to 7
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.algorithm);
        const auto layout = V::fmLayout (c.algorithm, inner, false);
        EXPECT_EQ (layout.levels, c.levels);
        EXPECT_EQ (layout.carriers, c.carriers);
        const int lmax = *std::max_element (c.levels.begin(), c.levels.end());
        const float D = std::min (32.0f, 240.0f / (float) (lmax + 1) - 12.0f);
        for (int t = 0; t < 4; ++t)
        {
            const auto& box = layout.boxes[(size_t) t];
            EXPECT_FLOAT_EQ (box.getWidth(), 72.0f);
            EXPECT_FLOAT_EQ (box.getHeight(), D);
            // Level 0 stands on the bottom, the highest level touches the top.
            const float expectedTop = 14.0f + 240.0f - D - (240.0f - D) * (float) c.levels[(size_t) t] / (float) std::max (lmax, 1);
            // Algorithm 0 puts operator 2 at 254 - 32 - 208 x 1 / 3, about 152.7, and operator 4
            // at 14, the top edge. The divisor is at least 1, as all levels of algorithm 7 are 0.
            EXPECT_FLOAT_EQ (box.getY(), expectedTop);
            EXPECT_TRUE (inner.contains (box.getCentre()));
        }
        EXPECT_TRUE (layout.feedbackLoop.isEmpty());
    }

    const auto column = V::fmLayout (0, inner, false);
    for (int t = 1; t < 4; ++t)
        EXPECT_FLOAT_EQ (column.boxes[(size_t) t].getCentreX(), column.boxes[0].getCentreX());
    const auto row = V::fmLayout (7, inner, false);
    for (int t = 1; t < 4; ++t)
        EXPECT_GT (row.boxes[(size_t) t].getX(), row.boxes[(size_t) t - 1].getRight());
    EXPECT_EQ (row.modulators, (std::array<int, 4> { 0, 0, 0, 0 }));

    // Feedback draws a loop beside operator 4; on a tiny display no size turns negative.
    const auto loop = V::fmLayout (0, inner, true).feedbackLoop;
    EXPECT_EQ (loop, juce::Rectangle<float> (column.boxes[3].getRight() + 3.0f, column.boxes[3].getY() + 4.0f, 12.0f, 24.0f));
    // 30 / 4 - 12 is negative, so the box height must be cut off at 0, and so must the loop, whose
    // height is 8 px less than a box.
    const auto tiny = V::fmLayout (0, { 0.0f, 0.0f, 40.0f, 30.0f }, true);
    for (const auto& box : tiny.boxes)
        EXPECT_EQ (box.getHeight(), 0.0f);
    EXPECT_EQ (tiny.feedbackLoop.getHeight(), 0.0f);
}

TEST (SynthOscDisplay, FmLabelsTrimTheRatio)
{
    EXPECT_EQ (V::fmLabel (1, 2.0f), "1  x2");
    EXPECT_EQ (V::fmLabel (3, 0.5f), "3  x0.5");
    EXPECT_EQ (V::fmLabel (2, 1.25f), "2  x1.25");
    EXPECT_EQ (V::fmLabel (4, 16.0f), "4  x16");
}

TEST (SynthOscDisplay, AdditiveBarsFollowPartialsTiltOddEvenAndFormant)
{
    const float H = 200.0f;
    const auto single = V::additiveBarHeights (additive (1, 50, 0, 0), H);
    ASSERT_EQ (single.size(), 1u);
    EXPECT_FLOAT_EQ (single[0], H);
    EXPECT_EQ (V::additiveBarHeights (additive (64, 50, 0, 0), H).size(), 64u);
    EXPECT_EQ (V::additiveBarHeights (additive (200, 50, 0, 0), H).size(), 64u);

    // Tilt 50 is 1/i: heights H * sqrt(1 / i).
    const auto saw = V::additiveBarHeights (additive (8, 50, 0, 0), H);
    // Index 3 is partial 4: 200 x sqrt (1 / 4) = 100.
    EXPECT_NEAR (saw[3], H * 0.5f, 1e-3f);

    const auto evenOnly = V::additiveBarHeights (additive (16, 50, 100, 0), H);
    const auto oddOnly = V::additiveBarHeights (additive (16, 50, -100, 0), H);
    // Index k is partial k + 1. The loop starts at 1 because the fundamental, at index 0, is
    // exempt: it remains even at the even-only setting.
    for (size_t k = 1; k < 16; ++k)
    {
        const bool odd = (k + 1) % 2 == 1;
        EXPECT_EQ (evenOnly[k] == 0.0f, odd) << k;
        EXPECT_EQ (oddOnly[k] == 0.0f, ! odd) << k;
    }
    EXPECT_GT (evenOnly[0], 0.0f); // the fundamental stays

    // A formant as small as 0.1 counts as off and leaves the bars exactly equal.
    EXPECT_EQ (V::additiveBarHeights (additive (32, 30, 0, 0.1f), H), V::additiveBarHeights (additive (32, 30, 0, 0), H));
    // Formant 100 raises a hump whose top is near partial 48.
    const auto formant = V::additiveBarHeights (additive (64, 50, 0, 100), H);
    // The search skips the first eight partials, where the tilt alone makes tall bars, and + 1
    // turns the index into a partial number.
    const auto hump = std::max_element (formant.begin() + 8, formant.end()) - formant.begin() + 1;
    EXPECT_NEAR ((double) hump, 48.0, 3.0);
    // Without the formant partial 48 is 200 / sqrt (48), about 28.9 px, so more than 57.7 px is
    // needed.
    EXPECT_GT (formant[47], 2.0f * V::additiveBarHeights (additive (64, 50, 0, 0), H)[47]);
}

TEST (SynthOscDisplay, VaPathShowsTheSteadyWaveOfTheEnginesOscillator)
{
    const juce::Rectangle<float> inner (16.0f, 14.0f, 500.0f, 200.0f);
    for (int mode = 0; mode < 7; ++mode)
    {
        SCOPED_TRACE (mode);
        V::Values v {};
        v[V::vType] = 8.0f;
        v[V::vVaMode] = (float) mode;
        v[V::vVaB] = 50.0f;
        const auto points = V::vaPoints (v, inner);
        ASSERT_EQ (points.size(), mode == 1 ? 1024u : 512u);
        EXPECT_FLOAT_EQ (points.front().x, inner.getX());
        EXPECT_FLOAT_EQ (points.back().x, inner.getRight());
        float top = 1e9f, bottom = -1e9f;
        for (const auto& p : points)
        {
            ASSERT_TRUE (std::isfinite (p.y));
            top = std::min (top, p.y);
            bottom = std::max (bottom, p.y);
        }
        // Normalised to the peak of the settled part: at most 0.44 of the height from the middle.
        const float reach = std::max (inner.getCentreY() - top, bottom - inner.getCentreY());
        EXPECT_LE (reach, 0.44f * 200.0f + 0.01f);
        // The peak must lie between 60 and 88 px from the middle: the lower limit catches a wave
        // that was not scaled up.
        EXPECT_GT (reach, 0.3f * 200.0f);
    }
}

// A hidden display skips the refresh: it has no values before it is first shown, and after hiding
// it keeps the 5 while the store already holds 2.
TEST (SynthOscDisplay, ReadsItsOscillatorOnlyWhileVisible)
{
    Rig r;
    SynthOscDisplay display (r.ctx, 1);
    r.ctx.refresh();
    EXPECT_TRUE (display.lastValues().empty());

    display.setVisible (true);
    r.proc.store.set (indexOf ("oscB.fmAlgo"), 5.0f);
    r.ctx.refresh();
    ASSERT_EQ (display.lastValues().size(), (size_t) V::kNumValues);
    EXPECT_EQ (display.lastValues()[V::vFmAlgo], 5.0f);

    display.setVisible (false);
    r.proc.store.set (indexOf ("oscB.fmAlgo"), 2.0f);
    r.ctx.refresh();
    EXPECT_EQ (display.lastValues()[V::vFmAlgo], 5.0f);
}

//==============================================================================
TEST (WavetableDisplay, StackSpreadsUpToTwentySixFramesOverTheTable)
{
    EXPECT_EQ (WavetableDisplay::stackFrames (1), (std::vector<int> { 0, 0 }));
    EXPECT_EQ (WavetableDisplay::frameLabel (1.0f, 1), "1 / 1");
    // The position runs from 1 to 256 whatever the table size, so even 256 maps to the one frame.
    EXPECT_EQ (WavetableDisplay::frameLabel (256.0f, 1), "1 / 1");

    const auto many = WavetableDisplay::stackFrames (256);
    ASSERT_EQ (many.size(), 26u);
    EXPECT_EQ (many.front(), 0);
    EXPECT_EQ (many.back(), 255);
    EXPECT_TRUE (std::is_sorted (many.begin(), many.end()));
    EXPECT_EQ (many[1], 10); // 1 / 25 of 255, rounded

    EXPECT_EQ (WavetableDisplay::stackFrames (5), (std::vector<int> { 0, 1, 2, 3, 4 }));
    EXPECT_EQ (WavetableDisplay::frameLabel (256.0f, 256), "256 / 256");
    // (128.5 - 1) / 255 = 0.5, half way through three frames, which is frame 2.
    EXPECT_EQ (WavetableDisplay::frameLabel (128.5f, 3), "2 / 3");
}

// The engine publishes the position it plays, and the display prefers it to the stored one while a
// voice sounds. So 180 shows up after another block was rendered and the context refreshed; until
// then 100 stays.
TEST (WavetableDisplay, DrawnPositionFollowsThePublishedOneWhileANoteSounds)
{
    Rig r;
    WavetableDisplay display (r.ctx, 0);
    const int wtPos = indexOf ("oscA.wtPos");
    r.proc.store.set (wtPos, 40.0f);
    r.ctx.refresh();
    EXPECT_FLOAT_EQ (display.drawnPosition(), 40.0f); // no voice: the stored position
    ASSERT_NE (display.table(), nullptr);

    r.proc.store.set (wtPos, 100.0f);
    r.render (2, { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) });
    r.proc.store.set (wtPos, 180.0f); // not played yet
    r.ctx.refresh();
    EXPECT_FLOAT_EQ (display.drawnPosition(), 100.0f);

    r.render (1);
    r.ctx.refresh();
    EXPECT_FLOAT_EQ (display.drawnPosition(), 180.0f);
}

TEST (WavetableDisplay, AClickWithoutADragAsksForATable)
{
    Rig r;
    juce::Component root;
    root.setSize (400, 200);
    WavetableDisplay display (r.ctx, 0);
    display.setBounds (10, 10, 300, 150);
    root.addAndMakeVisible (display);
    int loads = 0;
    display.onLoad = [&] { ++loads; };
    test::DesktopHost host (root);

    host.click (display, { 100.0f, 60.0f });
    EXPECT_EQ (loads, 1);
    host.down (display, { 100.0f, 60.0f });
    host.drag (display, { 160.0f, 80.0f });
    host.up (display, { 160.0f, 80.0f });
    EXPECT_EQ (loads, 1);
}

//==============================================================================
namespace
{

/** A sample display over a 300 x 120 area with a sample in oscillator A. */
struct SampleRig : Rig
{
    // One second of a 229 Hz sine that fades from 0.5 to 0, stored as the sample of oscillator A,
    // with type 1 making that oscillator play it.
    SampleRig()
    {
        std::vector<float> left (48000);
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = 0.5f * std::sin (0.03f * (float) i) * (1.0f - (float) i / 48000.0f);
        std::shared_ptr<const dsp::SampleBuffer> sample = dsp::makeSampleBuffer (std::move (left), {}, 48000.0, "Test");
        proc.editPatch ([&] (Patch& p) { p.oscSources[0].sample = sample; });
        proc.store.set (indexOf ("oscA.type"), 1.0f);

        root.setSize (400, 200);
        display.setBounds (0, 0, 312, 120); // markers at x = 6 + 3 * percent
        root.addAndMakeVisible (display);
        host = std::make_unique<test::DesktopHost> (root);
        ctx.refresh();
    }

    juce::Component root;
    SampleDisplay display { ctx, 0 };
    // Last member, so it is destroyed first, while root and display still exist. The constructor
    // creates it after the display has its place in root.
    std::unique_ptr<test::DesktopHost> host;
};

} // namespace

TEST (SampleDisplay, PressesPickTheNearestMarkerOfTheirHalf)
{
    SampleRig r;
    auto set = [&] (const char* id, float v) { r.proc.store.set (indexOf (id), v); };
    set ("oscA.start", 10.0f);    // x 36
    set ("oscA.end", 90.0f);      // x 276
    set ("oscA.loopStart", 30.0f); // x 96
    set ("oscA.loopEnd", 60.0f);  // x 186

    struct Case
    {
        float loopMode, x, y;
        int marker;
    };
    // With loop mode 0, start and end can be grabbed in both halves. With mode 1 the half above y
    // 60 belongs to the loop markers and the half below to start and end. A press 7.5 px from a
    // marker hits it, one 8.5 px away does not.
    const Case cases[] = {
        { 0, 36, 100, SampleDisplay::start }, { 0, 43.5f, 100, SampleDisplay::start },
        { 0, 44.5f, 100, SampleDisplay::none },  // 8 px away
        { 0, 270, 90, SampleDisplay::end },      { 0, 36, 20, SampleDisplay::start }, // one-shot: upper half too
        { 1, 36, 20, SampleDisplay::none },      { 1, 98, 20, SampleDisplay::loopStart },
        { 1, 180, 30, SampleDisplay::loopEnd },  { 1, 98, 100, SampleDisplay::none },
        { 1, 276, 61, SampleDisplay::end },      { 0, 150, 100, SampleDisplay::none },
    };
    for (const auto& c : cases)
    {
        set ("oscA.loopMode", c.loopMode);
        EXPECT_EQ (r.display.markerAt (c.x, c.y), c.marker) << c.loopMode << " " << c.x << " " << c.y;
    }

    // Start and end on one spot: start wins the tie.
    set ("oscA.end", 10.0f);
    EXPECT_EQ (r.display.markerAt (38.0f, 100.0f), SampleDisplay::start);
}

TEST (SampleDisplay, AMarkerDragIsOneGestureAndMayPassTheEnd)
{
    SampleRig r;
    test::GestureCounter gestures (r.proc);
    const int start = indexOf ("oscA.start"), end = indexOf ("oscA.end");
    r.proc.store.set (end, 50.0f); // x 156

    r.host->down (r.display, { 7.0f, 100.0f });
    r.host->drag (r.display, { 100.0f, 100.0f });
    // (246 - 6) / 3 = 80 %. The end marker at 50 % does not hold start back.
    r.host->drag (r.display, { 246.0f, 100.0f }); // 80 %, past the end marker
    r.host->up (r.display, { 246.0f, 100.0f });
    EXPECT_NEAR (r.proc.store.value (start), 80.0f, 0.01f);
    EXPECT_EQ (r.proc.store.value (end), 50.0f);
    EXPECT_EQ (gestures.begins (start), 1);
    EXPECT_EQ (gestures.ends (start), 1);

    // A press away from every marker drags nothing.
    r.host->down (r.display, { 200.0f, 100.0f });
    // The marker is chosen at the press, so moving on across the display picks none up and no
    // further gesture begins.
    r.host->drag (r.display, { 20.0f, 100.0f });
    r.host->up (r.display, { 20.0f, 100.0f });
    EXPECT_NEAR (r.proc.store.value (start), 80.0f, 0.01f);
    EXPECT_EQ (gestures.totalBegins(), 1);
}

TEST (SampleDisplay, PlayLineShowsOnlyWhileAVoiceSounds)
{
    SampleRig r;
    EXPECT_EQ (r.display.playPosition(), -1.0f);
    // -1 stands for no line. Eight blocks are 2048 frames, well inside the 48000 of the sample, so
    // the position lies between 0 and 1.
    r.render (8, { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) });
    r.ctx.refresh();
    EXPECT_GT (r.display.playPosition(), 0.0f);
    EXPECT_LT (r.display.playPosition(), 1.0f);

    // 750 blocks are four seconds, enough for the voice to end after the note-off; the voice count
    // confirms that before the line is judged.
    r.render (4 * 48000 / 256, { juce::MidiMessage::noteOff (1, 60) });
    ASSERT_EQ (r.proc.engine.activeVoiceCount.load(), 0);
    r.ctx.refresh();
    EXPECT_EQ (r.display.playPosition(), -1.0f);
}

TEST (SampleDisplay, OutlineColumnsCoverTheLevelsAndEndOnTheLastOne)
{
    const std::vector<float> levels { 0.1f, 0.9f, 0.2f, 0.3f, 0.05f, 0.7f };
    // Each column takes the maximum of its share, here two values, and a closing point repeats the
    // last column: n columns give n + 1 points.
    EXPECT_EQ (SampleDisplay::outlineColumns (levels, 3), (std::vector<float> { 0.9f, 0.3f, 0.7f, 0.7f }));
    // More columns than values: each reads at least one value, the last one the last value.
    const auto wide = SampleDisplay::outlineColumns (levels, 10);
    ASSERT_EQ (wide.size(), 11u);
    EXPECT_EQ (wide.back(), 0.7f);
    EXPECT_EQ (wide.front(), 0.1f);
    EXPECT_EQ (SampleDisplay::outlineColumns ({}, 4), std::vector<float> (5, 0.0f));
}

//==============================================================================
TEST (InstrumentDisplay, RegionsMapKeysAcrossAndVelocitiesUp)
{
    const juce::Rectangle<float> b (0.0f, 0.0f, 268.0f, 120.0f); // keys 2 px wide
    // 268 - 12 = 256 px hold the 128 keys. A = 98 is the height that the velocities share.
    const float ih = 112.0f, A = ih - 12.0f - 2.0f;
    EXPECT_EQ (InstrumentDisplay::regionBounds (b, 0, 127, 1, 127), juce::Rectangle<float> (6.5f, 4.5f, 255.0f, A - 1.0f));
    // Key 60 starts at 6 + 60 x 2 = 126, and 12 keys are 24 px. The half pixel inset moves the box
    // by 0.5 and takes 1 px off each size. 64 of 127 velocities fill 98 x 64 / 127, about 49.4 px,
    // from the top.
    EXPECT_EQ (InstrumentDisplay::regionBounds (b, 60, 71, 64, 127), juce::Rectangle<float> (126.5f, 4.5f, 23.0f, A * 64.0f / 127.0f - 1.0f));
    // Keys above 127 give a region of zero width instead of one outside the display.
    EXPECT_EQ (InstrumentDisplay::regionBounds (b, 200, 300, 1, 1).getWidth(), 0.0f);
    EXPECT_EQ (InstrumentDisplay::regionBounds ({ 0.0f, 0.0f, 4.0f, 4.0f }, 0, 127, 1, 127).getHeight(), 0.0f);
}

TEST (InstrumentDisplay, FollowsTheRegionThatSoundedLast)
{
    Rig r;
    const auto folder = test::makeTempFolder ("nemra-instrument-display");
    ASSERT_TRUE (test::writeSineWav (folder.getChildFile ("a.wav"), 4800, 48000.0));
    juce::StringArray notes;
    auto instrument = dsp::parseSfz ("<region> sample=a.wav lokey=0 hikey=59\n<region> sample=a.wav lokey=60 hikey=127\n",
                                     folder, "Two", notes);
    // Deleted before anything plays, so the instrument must already hold its audio in memory.
    folder.deleteRecursively();
    ASSERT_EQ (instrument->regions.size(), 2u);
    r.proc.editPatch ([&] (Patch& p) { p.oscSources[0].multisample = instrument; });
    r.proc.store.set (indexOf ("oscA.type"), 4.0f);
    r.proc.pollEngineChanges(); // the voices' sample states arrive off the audio thread, as the timer does it
    InstrumentDisplay display (r.ctx, 0);
    display.setVisible (true);
    r.ctx.refresh();
    EXPECT_EQ (display.lastRegion(), -1); // nothing sounded yet

    // Key 72 lies in the second region, keys 60 to 127, so index 1 is expected.
    r.render (2, { juce::MidiMessage::noteOn (1, 72, (juce::uint8) 100) });
    r.ctx.refresh();
    EXPECT_EQ (display.lastRegion(), 1);
}

} // namespace oscDisplayTests

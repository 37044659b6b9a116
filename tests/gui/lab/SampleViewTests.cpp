/*
 * Exercises the lab's Flip, Freeze, Groove and Chords views, and the page that passes sounds
 * between them, against a real processor. Input is either a generated loop or hit, or audio that
 * the processor renders from played notes. Loading a loop or sample runs on a view's job, so a
 * test must wait until that job is idle before it reads the result. Checks then cover the view's
 * state, its status text, and the processor's patch, playing clips and undo depth, which shows how
 * many undoable edits an action made.
 */
#include "GuiTestSupport.h"
#include "LabViewRig.h"
#include "TestSupport.h"
#include "TestWavFiles.h"
#include "tools/FlipTestSignals.h"
#include "engine/EngineConfig.h"
#include "gui/lab/LabToolViews.h"
#include "plugin/NemraProcessor.h"

#include <gtest/gtest.h>

namespace sampleViewTests
{

using namespace nemra;
using namespace nemra::gui;

namespace
{

// Rate of the generated sounds only; the processor renders at 48000, as the freeze tests show.
constexpr double kRate = 44100.0;

/** A loop of whole bars at 120 BPM: sixteenth hits accented on the beats. */
juce::AudioBuffer<float> drumLoop (int bars)
{
    std::vector<float> gains;
    for (int step = 0; step < 16 * bars; ++step)
        gains.push_back (step % 4 == 0 ? 0.9f : 0.3f);
    // A bar of four beats at 120 BPM lasts 2 s, and sixteenths are 0.125 s apart. Two bars
    // therefore take 4 s and need 32 gains, one for each hit.
    const double seconds = 2.0 * bars;
    const auto track = test::hitTrack (seconds, kRate, test::evenTimes (0.0, seconds, 0.125), gains, 0.0, 0.01);
    return test::toBuffer (track, track);
}

/** The loop as a WAV file (files are chopped as they are, without trimming). */
juce::File loopFile (const juce::File& folder, int bars)
{
    const auto file = folder.getChildFile ("Loop" + juce::String (bars) + ".wav");
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns a file.
    EXPECT_TRUE (test::writeWavFile (file, drumLoop (bars), kRate, 16));
    return file;
}

/** One pitched hit that dies away. */
juce::AudioBuffer<float> oneShot()
{
    // 0.6 s is 26460 samples. With a decay constant of 6000 samples the level falls to about 1 %
    // of its start by the end, so the sound is a single hit with no later onset.
    juce::AudioBuffer<float> b (1, (int) (kRate * 0.6));
    for (int i = 0; i < b.getNumSamples(); ++i)
        b.setSample (0, i, 0.7f * std::exp (-(float) i / 6000.0f) * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 196.0 * i / kRate));
    return b;
}

} // namespace

//==============================================================================
TEST (FlipView, ALoopPreselectsFlipAndAOneShotKeys)
{
    const auto folder = test::makeTempFolder ("nemra-flip");
    test::LabViewRig<LabPage::FlipView> rig;
    auto& v = *rig.view;
    EXPECT_FALSE (v.makeButton.isEnabled());
    EXPECT_TRUE (v.divisionButtons[0].getToggleState());

    // Nothing may be read from the result until waitIdle has returned; the checks in between pin
    // down that loading does not block the caller.
    v.loadFile (loopFile (folder, 2));
    EXPECT_FALSE (v.loaded) << "the chopping runs on the job: its result comes later";
    EXPECT_TRUE (v.job.isBusy());
    ASSERT_TRUE (rig.waitIdle());
    ASSERT_TRUE (v.loaded) << v.status;
    ASSERT_TRUE (v.chops.tempoFound);
    EXPECT_EQ (v.chosenKind, 0);
    EXPECT_TRUE (v.kindButtons[0].getToggleState());
    EXPECT_EQ (v.status, "Make the preset, or click a pattern to hear it");
    ASSERT_FALSE (v.patterns.empty());
    EXPECT_LE (v.patterns.size(), 8u);
    EXPECT_EQ (v.patterns[0].name, "Original");
    // Fixes the octave naming that the status texts rely on: 36 is C1, so 60 is C3.
    EXPECT_EQ (noteLabel (36), "C1");
    EXPECT_EQ (v.zone.label, "Loop2.wav");
    EXPECT_TRUE (v.infoText().startsWith ("2 bars at 120.0 BPM")) << v.infoText();

    // A single chop leaves nothing to rearrange, so the Flip kind and new flips are switched off
    // and kind 2 is chosen, while a preset can still be made.
    v.loadBuffer (oneShot(), kRate, "Hit");
    ASSERT_TRUE (rig.waitIdle());
    ASSERT_TRUE (v.loaded);
    ASSERT_EQ (v.chops.chops.size(), 1u);
    EXPECT_EQ (v.chosenKind, 2);
    EXPECT_FALSE (v.kindButtons[0].isEnabled());
    EXPECT_FALSE (v.newFlipsButton.isEnabled());
    EXPECT_TRUE (v.makeButton.isEnabled());

    // Bars on a sample without a tempo: the chopper cuts at its hits and says so.
    rig.host->click (v.divisionButtons[1], test::centreOf (v.divisionButtons[1]));
    // selectedDivision keeps what was asked for, while the lit button shows what was actually
    // used. The two differ after this fallback, and the repeat click below is compared with the
    // request.
    EXPECT_EQ (v.selectedDivision, 1);
    ASSERT_TRUE (rig.waitIdle());
    EXPECT_TRUE (v.divisionButtons[0].getToggleState());
    EXPECT_FALSE (v.divisionButtons[1].getToggleState());
    EXPECT_EQ (v.status, "No tempo in it to cut by bars: cut at its hits");

    // The division asked for last does nothing, although Hits is lit.
    v.status = "unchanged";
    rig.host->click (v.divisionButtons[1], test::centreOf (v.divisionButtons[1]));
    EXPECT_EQ (v.status, "unchanged");
    EXPECT_TRUE (v.divisionButtons[0].getToggleState());

    const auto missing = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("nemra-no-such-loop.wav");
    v.loadFile (missing);
    ASSERT_TRUE (rig.waitIdle());
    EXPECT_EQ (v.status, "Could not read nemra-no-such-loop.wav");
    EXPECT_TRUE (v.loaded) << "the held sample stays";
    folder.deleteRecursively();
}

TEST (FlipView, PresetStatusTexts)
{
    const auto folder = test::makeTempFolder ("nemra-flip");
    test::LabViewRig<LabPage::FlipView> rig;
    auto& v = *rig.view;
    v.loadFile (loopFile (folder, 2));
    ASSERT_TRUE (rig.waitIdle());
    // The folder can go once the job is idle, because the presets below are made from the chops
    // held in memory.
    folder.deleteRecursively();
    ASSERT_TRUE (v.loaded && ! v.patterns.empty() && ! v.chops.chops.empty());
    // Brings the counts to exactly 16 chops and at least 8 patterns, so the key ranges in the
    // texts do not depend on what the chopper found. Sixteen chops from C3 (60) end at 75, D#4;
    // eight patterns from C1 (36) end at 43, G1.
    while (v.chops.chops.size() < 16)
        v.chops.chops.push_back (v.chops.chops.front());
    v.chops.chops.resize (16);
    while (v.patterns.size() < 8)
        v.patterns.push_back (v.patterns.front());

    struct Case
    {
        int kind, tonic;
        const char* status;
    };
    // For kind 2 the expected key is the tonic nearest to C3 (60). Tonic 7 could be 55 or 67, and
    // 55 is closer, so G2. Tonic 6 is six keys away both ways, at 54 and 66, and the upper one,
    // F#3, is expected. A tonic of -1 means none, and C3 is used.
    const Case cases[] = {
        { 0, -1, "Hold C1 for the original and C#1 to G1 for the flips; the chops are on C3 to D#4" },
        { 1, -1, "The chops are on C3 to D#4, one per key" },
        { 2, 7, "In tune across the keyboard: G2 plays it as it was" },
        { 2, 6, "In tune across the keyboard: F#3 plays it as it was" },
        { 2, -1, "Across the keyboard: C3 plays it as it was" },
    };
    int depth = rig.proc.getUndoDepth();
    for (const auto& c : cases)
    {
        v.chosenKind = c.kind;
        v.chops.tonic = c.tonic;
        v.makePreset();
        EXPECT_EQ (v.status, c.status);
        // Each call adds exactly one undo entry. The view also remembers the patch version of its
        // preset, which is how it can later tell whether the patch has been changed elsewhere.
        EXPECT_EQ (rig.proc.getUndoDepth(), ++depth);
        EXPECT_EQ (v.presetVersion, rig.proc.patchVersion.load());
    }
}

TEST (FlipView, PatternsPlayOneAtATime)
{
    const auto folder = test::makeTempFolder ("nemra-flip");
    test::LabViewRig<LabPage::FlipView> rig;
    auto& v = *rig.view;
    v.loadFile (loopFile (folder, 2));
    ASSERT_TRUE (rig.waitIdle());
    folder.deleteRecursively();
    ASSERT_GE (v.patterns.size(), 3u);

    v.clickPattern (0); // makes the Flip preset first
    EXPECT_EQ (rig.proc.getUndoDepth(), 1);
    rig.play (4);
    // getPlayingClips is a bit mask with bit n for pattern n: 1 is the first pattern, 2 the
    // second, 3 both and 4 the third.
    EXPECT_EQ (rig.proc.noteEngine.getPlayingClips(), 1u);
    EXPECT_EQ (v.playingMask(), 1u);

    v.clickPattern (1);
    EXPECT_EQ (rig.proc.noteEngine.getPlayingClips(), 1u) << "nothing changes before the next blocks";
    rig.play (4);
    EXPECT_EQ (rig.proc.noteEngine.getPlayingClips(), 2u);
    // A click on the pattern that is playing stops it. The undo depth is still 1 afterwards, since
    // the preset made by the first click is reused.
    v.clickPattern (1);
    rig.play (4);
    EXPECT_EQ (rig.proc.noteEngine.getPlayingClips(), 0u);
    EXPECT_EQ (rig.proc.getUndoDepth(), 1);

    // With the trigger switched to poly several play; a click stops all of them over the ticks.
    rig.proc.editSequencer ([] (SequencerSettings& s) { s.monoClips = false; });
    // Adopts the edited patch as the view's own preset; otherwise the next click could take the
    // switch to poly for an edit elsewhere and make a fresh preset.
    v.presetVersion = rig.proc.patchVersion.load();
    // Launched on the engine directly, because a click in the view would stop the pattern already
    // playing.
    rig.proc.noteEngine.queueLaunchClip (0);
    rig.play (2);
    rig.proc.noteEngine.queueLaunchClip (1);
    rig.play (2);
    ASSERT_EQ (rig.proc.noteEngine.getPlayingClips(), 3u);
    ASSERT_GE (v.patterns.size(), 3u);
    v.clickPattern (2);
    // Rendering and refreshing alternate, since the view needs several ticks to stop the others
    // and a queued change takes effect only when blocks are rendered.
    for (int tick = 0; tick < 6; ++tick)
    {
        rig.play (2);
        v.refresh();
    }
    EXPECT_EQ (rig.proc.noteEngine.getPlayingClips(), 4u) << "both others stopped, the third plays";

    // After an edit elsewhere a click makes a fresh Flip preset first.
    rig.proc.replacePatch (makeInitPatch());
    // Read after replacePatch, so that only the entry pushed by the click is counted.
    const int depth = rig.proc.getUndoDepth();
    v.clickPattern (0);
    EXPECT_EQ (rig.proc.getUndoDepth(), depth + 1);
    EXPECT_EQ (v.presetKind, 0);
}

//==============================================================================
TEST (FreezeView, PreselectionFollowsTheSound)
{
    {
        // A note of 2 s, then 2 s of silence: the selection ends where the sound last reached 2 %.
        test::LabViewRig<LabPage::FreezeView> rig;
        auto& v = *rig.view;
        // The note is held from block 0 to block 188 of 375, about half of the 4 s.
        rig.play (375, 0, 188);
        v.captureOutput();
        ASSERT_TRUE (v.captured);
        // Selection ends are fractions of the capture, and 600 turns them into indexes into
        // levels. The end is exclusive: the entry before it is the last one that reaches 0.02.
        const int end = (int) std::round (v.selEnd * 600.0);
        EXPECT_GE (v.levels[(size_t) end - 1], 0.02f);
        for (size_t i = (size_t) end; i < v.levels.size(); ++i)
            ASSERT_LT (v.levels[i], 0.02f) << i;
        EXPECT_LT (v.selEnd, 0.75);
        EXPECT_NEAR (v.selEnd - v.selStart, 0.25, 1e-9);
        EXPECT_EQ (v.status, "Drag across the waveform to choose the moment");
    }
    {
        // A short note in a long silence is taken from its start.
        test::LabViewRig<LabPage::FreezeView> rig;
        auto& v = *rig.view;
        // Held for only 20 blocks, the sound is shorter than the usual quarter of the capture. A
        // full quarter counted back from its end would begin in silence, so the selection starts
        // at the first audible entry and is narrower.
        rig.play (560, 400, 420);
        v.captureOutput();
        ASSERT_TRUE (v.captured);
        const int start = (int) std::round (v.selStart * 600.0);
        EXPECT_GE (v.levels[(size_t) start], 0.02f);
        EXPECT_LT (v.levels[(size_t) start - 1], 0.02f);
        EXPECT_LT (v.selEnd - v.selStart, 0.2);
    }
}

TEST (FreezeView, SelectionByMouseAndWhatIsMadeOfIt)
{
    test::LabViewRig<LabPage::FreezeView> rig;
    auto& v = *rig.view;

    v.captureOutput(); // nothing rendered since the prepare
    EXPECT_FALSE (v.captured);
    EXPECT_FALSE (v.makeButton.isEnabled());
    // Without a capture the selection is an empty buffer with no channels, so callers can test for
    // that.
    EXPECT_EQ (v.selectionBuffer().getNumChannels(), 0);
    EXPECT_EQ (v.status, "Nothing sounded in the last seconds - play something and freeze again");

    rig.play (300, 0, 200);
    v.captureOutput();
    ASSERT_TRUE (v.captured);
    const auto area = v.waveArea.toFloat();
    const double start = v.selStart, end = v.selEnd;
    // A press and release without a drag must leave the selection exactly as it was, hence the
    // comparison without a tolerance.
    rig.host->click (v, area.getCentre());
    EXPECT_EQ (v.selStart, start);
    EXPECT_EQ (v.selEnd, end);

    // A drag of one pixel is widened to the smallest selection, 0.005 of the capture.
    rig.host->down (v, { area.getX() + 100.0f, area.getCentreY() });
    rig.host->drag (v, { area.getX() + 101.0f, area.getCentreY() });
    rig.host->up (v, { area.getX() + 101.0f, area.getCentreY() });
    EXPECT_NEAR (v.selEnd - v.selStart, 0.005, 1e-9);

    // Where the press lands decides: a drag that starts outside the waveform is ignored even if it
    // enters it, so the width from the previous drag remains.
    rig.host->down (v, { area.getX() + 10.0f, area.getBottom() + 20.0f }); // below the waveform
    rig.host->drag (v, { area.getRight() - 10.0f, area.getCentreY() });
    rig.host->up (v, { area.getRight() - 10.0f, area.getCentreY() });
    EXPECT_NEAR (v.selEnd - v.selStart, 0.005, 1e-9);

    // Drags from right to left and past the edge: the ends are put in order and the start is held
    // at 0.
    rig.host->down (v, { area.getX() + 0.25f * area.getWidth(), area.getCentreY() });
    rig.host->drag (v, { area.getX() - 50.0f, area.getCentreY() });
    rig.host->up (v, { area.getX() - 50.0f, area.getCentreY() });
    EXPECT_EQ (v.selStart, 0.0);
    const int n = v.capture.audio.getNumSamples();
    const auto selection = v.selectionBuffer();
    // Both ends are cut to whole samples separately. With 10 samples and a selection from 0.19 to
    // 0.35 that gives 3 - 1 = 2, whereas cutting the product 10 * 0.16 would give 1.
    EXPECT_EQ (selection.getNumSamples(), (int) (n * v.selEnd) - (int) (n * v.selStart));
    EXPECT_EQ (selection.getNumChannels(), 2);
    EXPECT_EQ (v.capture.sampleRate, 48000.0);

    rig.host->click (v.makeButton, test::centreOf (v.makeButton));
    rig.host->click (v.makeButton, test::centreOf (v.makeButton));
    // Making the preset twice pushes two entries; storing the sound in a morph corner pushes none.
    EXPECT_EQ (rig.proc.getUndoDepth(), 2);
    EXPECT_TRUE (v.status.startsWith ("Playing the frozen moment on the keyboard (root C3)")) << v.status;
    rig.host->click (v.cornerButtons[1], test::centreOf (v.cornerButtons[1]));
    EXPECT_EQ (rig.proc.getUndoDepth(), 2);
    EXPECT_EQ (v.status, "In morph corner B");
    EXPECT_TRUE (rig.proc.getMorphCorners()[1].loaded);
}

//==============================================================================
TEST (GrooveView, LoadApplyAndRemove)
{
    const auto folder = test::makeTempFolder ("nemra-groove");
    const auto loop = loopFile (folder, 1);
    test::LabViewRig<LabPage::GrooveView> rig;
    auto& v = *rig.view;
    EXPECT_FALSE (v.applyButton.isEnabled());

    v.loadLoop (loop);
    EXPECT_FALSE (v.loaded) << "the loop is read on the job: its groove comes later";
    EXPECT_TRUE (v.job.isBusy());
    ASSERT_TRUE (rig.waitIdle());
    ASSERT_TRUE (v.loaded) << v.status;
    // The count is taken from the groove's own steps, so the test does not depend on how many hits
    // the analysis finds.
    const int hits = (int) std::count_if (v.groove.steps.begin(), v.groove.steps.end(), [] (float a) { return a > 0.0f; });
    EXPECT_EQ (v.status, "1 bar at 120.0 BPM - " + juce::String (hits) + " hits");
    EXPECT_TRUE (v.applyButton.isEnabled());

    auto grooveLfos = [&rig]
    {
        int count = 0;
        const auto p = rig.proc.getPatch();
        for (const auto& name : p.lfoShapeNames)
            count += name.startsWith ("Groove") ? 1 : 0;
        return count;
    };
    // The second click reuses the LFO that already holds the groove, so one shape remains, yet
    // both clicks can be undone.
    rig.host->click (v.applyButton, test::centreOf (v.applyButton));
    rig.host->click (v.applyButton, test::centreOf (v.applyButton));
    EXPECT_EQ (grooveLfos(), 1);
    EXPECT_EQ (rig.proc.getUndoDepth(), 2);

    // With every LFO a source the groove lands in LFO 10.
    auto busy = makeInitPatch();
    busy.modSlots.resize (10);
    // Makes ten consecutive LFOs modulation sources, which leaves none free for the groove.
    for (int i = 0; i < 10; ++i)
    {
        busy.modSlots[(size_t) i].source = (ModSource) (modsrc::lfo1 + i);
        busy.modSlots[(size_t) i].dest = 0;
    }
    rig.proc.replacePatch (busy);
    // The synchronous notification lets the toggle's listeners run before Apply is clicked.
    v.filterToggle.setToggleState (true, juce::sendNotificationSync);
    rig.host->click (v.applyButton, test::centreOf (v.applyButton));
    EXPECT_EQ (v.status, "Applied: LFO 10 moves filter 1. Its shape can be edited on the Sound page");

    rig.proc.replacePatch (makeInitPatch());
    // Read after the patch is replaced, so the difference is the entry from Remove alone.
    const int depth = rig.proc.getUndoDepth();
    rig.host->click (v.removeButton, test::centreOf (v.removeButton));
    EXPECT_EQ (rig.proc.getUndoDepth(), depth + 1);
    EXPECT_EQ (v.status, "Groove removed");

    // The name says WAV but the content is text, so reading fails. Unlike the Flip view, which
    // keeps its held sample, this view drops the loaded groove.
    const auto text = folder.getChildFile ("notes.wav");
    text.replaceWithText ("not audio");
    v.loadLoop (text);
    ASSERT_TRUE (rig.waitIdle());
    EXPECT_FALSE (v.loaded);
    EXPECT_EQ (v.status, "Could not read notes.wav");
    EXPECT_FALSE (v.flipButton.isEnabled());
    folder.deleteRecursively();
}

//==============================================================================
TEST (ChordsView, LearnsAChordFromHeldKeys)
{
    test::LabViewRig<LabPage::ChordsView> rig;
    auto& v = *rig.view;
    auto& keys = rig.proc.keyboardState;
    // Presses the whole group before one refresh, so the view first sees the complete chord.
    auto hold = [&] (std::initializer_list<int> notes)
    {
        for (int n : notes)
            keys.noteOn (1, n, 0.8f);
        rig.ui.refresh();
    };
    // Refreshes after each key, so the view sees the held set shrink one note at a time. Learning
    // finishes only when the last key is up, and the chord must survive the smaller sets before
    // that.
    auto release = [&] (std::initializer_list<int> notes)
    {
        for (int n : notes)
        {
            keys.noteOff (1, n, 0.0f);
            rig.ui.refresh();
        }
    };

    rig.host->click (v.learnButton, test::centreOf (v.learnButton));
    EXPECT_EQ (v.learnButton.getButtonText(), "Cancel");
    hold ({ 60, 64, 67, 71 });
    EXPECT_EQ (v.status, "Holding C3 E3 G3 B3");
    release ({ 71, 67, 64, 60 });
    EXPECT_FALSE (v.learning);
    // A shape holds distances from the lowest note: 60, 64, 67 and 71 become 0, 4, 7 and 11.
    EXPECT_EQ (v.settings.shape, (std::vector<int> { 0, 4, 7, 11 }));
    EXPECT_EQ (rig.proc.getSequencerSettings().chord.shape, v.settings.shape);
    EXPECT_TRUE (v.shapeButtons[3].getToggleState()) << "Maj7";
    EXPECT_EQ (v.learnButton.getButtonText(), "Learn");
    EXPECT_EQ (v.status, "Learned: C3 E3 G3 B3");
    EXPECT_EQ (rig.proc.getUndoDepth(), 0) << "chord edits push no undo entry";

    v.toggleLearn();
    hold ({ 60, 65, 69 });
    release ({ 60, 65, 69 });
    EXPECT_EQ (v.settings.shape, (std::vector<int> { 0, 5, 9 }));
    // 0, 5, 9 matches none of the preset shapes, so no shape button is lit and the learn button
    // shows the chord's origin instead.
    for (auto& b : v.shapeButtons)
        EXPECT_FALSE (b.getToggleState());
    EXPECT_EQ (v.learnButton.getButtonText(), "Learned");

    // A larger held set replaces a smaller one, never the reverse.
    v.toggleLearn();
    hold ({ 48, 52, 55 });
    hold ({ 58 });
    release ({ 58, 55 });
    // With 58 and 55 released only two keys are held, but the four notes stay remembered. The
    // lowest, 48, becomes the preview key.
    EXPECT_EQ (v.learnNotes, (std::vector<int> { 48, 52, 55, 58 }));
    release ({ 52, 48 });
    EXPECT_EQ (v.settings.shape, (std::vector<int> { 0, 4, 7, 10 }));
    EXPECT_EQ (v.previewKey, 48);
}

TEST (ChordsView, TextsPreviewAndSettingsFromElsewhere)
{
    const std::pair<double, const char*> inversions[] = { { 0.0, "Root" }, { 1.0, "+1" }, { 2.0, "+2" }, { -1.0, "-1" }, { -2.0, "-2" } };
    for (const auto& [v, text] : inversions)
        EXPECT_EQ (LabPage::ChordsView::inversionText (v), text);
    // Anything under half a millisecond counts as off; 0.5 itself is shown rounded up.
    const std::pair<double, const char*> strums[] = { { 0.0, "Off" }, { 0.4, "Off" }, { 0.5, "1 ms" }, { 250.0, "250 ms" } };
    for (const auto& [v, text] : strums)
        EXPECT_EQ (LabPage::ChordsView::strumText (v), text);
    // The expected starts fit an octave below the C at or under the key, held within 0 and 92: 100
    // has C 96 and gives 84, 110 would give 96 but stops at 92, and 5 stops at 0.
    const std::pair<int, int> starts[] = { { 100, 84 }, { 110, 92 }, { 5, 0 }, { 60, 48 } };
    for (const auto& [key, start] : starts)
        EXPECT_EQ (LabPage::ChordsView::previewStart (key), start) << key;

    test::LabViewRig<LabPage::ChordsView> rig;
    auto& v = *rig.view;
    // The second tab turns on the key mode, which swaps the shape buttons for the root buttons;
    // both edits reach the processor at once.
    rig.host->click (v.modeTabs, v.modeTabs.tabBounds (1).toFloat().getCentre());
    EXPECT_TRUE (rig.proc.getSequencerSettings().chord.inKey);
    EXPECT_TRUE (v.rootButtons[0].isVisible());
    EXPECT_FALSE (v.shapeButtons[0].isVisible());
    rig.host->click (v.rootButtons[7], test::centreOf (v.rootButtons[7]));
    EXPECT_EQ (rig.proc.getSequencerSettings().chord.root, 7);

    auto other = makeInitPatch();
    other.sequencer.chord.on = true;
    other.sequencer.chord.shape = chordShapeIntervals (4);
    other.sequencer.chord.strum = 120.0f;
    rig.proc.replacePatch (other);
    // The view takes over settings changed elsewhere on a refresh. Since the new patch is not in
    // key mode, the shape buttons apply again.
    rig.ui.refresh();
    EXPECT_TRUE (v.settings.on);
    EXPECT_FALSE (v.settings.inKey);
    EXPECT_TRUE (v.shapeButtons[4].getToggleState());
    EXPECT_EQ (v.strumKnob.valueText(), "120 ms");
    EXPECT_TRUE (v.onToggle.button.getToggleState());
}

//==============================================================================
TEST (LabPage, HandOversFromFreezeAndGroove)
{
    const auto folder = test::makeTempFolder ("nemra-handover");
    const auto loop = loopFile (folder, 2);
    NemraProcessor proc;
    // The page refers to the context and the context to the processor, so this order of
    // declaration destroys them from the page inwards.
    UiContext ui (proc);
    LabPage page (ui);
    page.setSize (1536, 812);
    test::DesktopHost host (page);
    proc.prepareToPlay (48000.0, 512);
    // 300 blocks of 512 samples at 48000 are 3.2 s; the note is released after about 2.1 s, which
    // leaves sound for the capture.
    for (int i = 0; i < 300; ++i)
    {
        juce::AudioBuffer<float> audio (2, 512);
        juce::MidiBuffer midi;
        if (i == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        if (i == 200)
            midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
        proc.processBlock (audio, midi);
    }

    page.freezeNow();
    auto& freeze = *page.freezeView;
    ASSERT_TRUE (freeze.captured);
    host.click (freeze.flipButton, test::centreOf (freeze.flipButton));
    EXPECT_EQ (page.currentView, 8);
    EXPECT_TRUE (page.flipView->job.isBusy()) << "the Flip view chops the selection on its job";
    // The job's result arrives through the message loop, so messages are pumped until it is idle,
    // for 20 s at most.
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return ! page.flipView->job.isBusy(); }, 20000));
    EXPECT_TRUE (page.flipView->loaded) << page.flipView->status;
    EXPECT_EQ (page.flipView->zone.label, "Freeze");
    EXPECT_EQ (page.flipView->chops.name, "Freeze");

    // The hand-over switched the page to view 8; Freeze must be shown again before its next button
    // can be clicked.
    page.showView (4);
    host.click (freeze.rebuildButton, test::centreOf (freeze.rebuildButton));
    EXPECT_EQ (page.currentView, 9);
    EXPECT_TRUE (page.matchView->job.isBusy());
    EXPECT_EQ (page.matchView->file.getFileName(), "Freeze.wav");
    // Waits for the match to finish before the page moves on to the next view.
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return ! page.matchView->job.isBusy(); }, 20000));

    page.showView (3);
    page.grooveView->loadLoop (loop);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return ! page.grooveView->job.isBusy(); }, 20000));
    host.click (page.grooveView->flipButton, test::centreOf (page.grooveView->flipButton));
    EXPECT_EQ (page.currentView, 8);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return ! page.flipView->job.isBusy(); }, 20000));
    // Groove passes on the loop under its file name, which replaces the "Freeze" sample held until
    // now.
    EXPECT_EQ (page.flipView->zone.label, "Loop2.wav");
    folder.deleteRecursively();
}

} // namespace sampleViewTests

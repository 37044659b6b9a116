/*
 * Drives the arpeggiator and clip pages against a real processor and checks the link between them
 * in both directions. A mouse or text edit on a page must arrive in the stored sequencer settings,
 * and a change to settings, parameters or engine state must show on the page after a refresh.
 * PageRig owns the processor, the UI context, the page and its desktop host, and play() runs audio
 * blocks where a test needs the engine to move. Tests that edit the processor directly call
 * ui.refresh() before they read the page, because they do not wait for a timer.
 */
#include "GuiTestSupport.h"
#include "gui/lab/ArpPage.h"
#include "gui/lab/ClipPage.h"
#include "gui/shell/Overlays.h"
#include "plugin/NemraProcessor.h"

#include <gtest/gtest.h>

namespace sequencerPageTests
{

using namespace nemra;
using namespace nemra::gui;

namespace
{

// Prefixes the id before the lookup, so "arpOn" finds "global.arpOn". The index it returns is what
// store.set(), store.value() and the gesture counter take.
int globalParam (const char* id)
{
    return paramRegistry().indexOf (std::string ("global.") + id);
}

/** A processor with a page of the editor's page size on the desktop. */
template <typename Page>
struct PageRig
{
    // The page gets its size and becomes the menu root before the host puts it on the desktop. The
    // closing refresh loads the processor's state, so a test can read the widgets straight away.
    PageRig()
    {
        page = std::make_unique<Page> (ui);
        page->setSize (1536, 812);
        setMenuRoot (*page);
        host = std::make_unique<test::DesktopHost> (*page);
        ui.refresh();
    }
    // Menus are dismissed while the page they belong to still exists, and the host, which was
    // built on a reference to the page, goes before the page itself.
    ~PageRig()
    {
        dismissAll (page.get());
        host.reset();
        page.reset();
    }

    /** Audio blocks through the processor, with the given MIDI in the first. */
    void play (int blocks, const juce::MidiBuffer& first = {})
    {
        // Prepared once per rig, so that a second play() continues from the engine state the first
        // one left instead of resetting it. At 48 kHz a block of 512 samples lasts about 10.7 ms,
        // so play (40) covers roughly 427 ms.
        if (! prepared)
            proc.prepareToPlay (48000.0, 512);
        prepared = true;
        for (int i = 0; i < blocks; ++i)
        {
            juce::AudioBuffer<float> audio (2, 512);
            juce::MidiBuffer midi;
            if (i == 0)
                midi = first;
            proc.processBlock (audio, midi);
        }
    }

    juce::Point<float> centreOf (juce::Component& c) const { return c.getLocalBounds().toFloat().getCentre(); }

    // Declaration order matters: ui is constructed from proc, so proc has to come first and is
    // destroyed after it.
    NemraProcessor proc;
    UiContext ui { proc };
    std::unique_ptr<Page> page;
    std::unique_ptr<test::DesktopHost> host;
    bool prepared = false;
};

// Notes half a beat long, so those a test places one beat apart do not overlap.
SeqNote clipNote (double start, int note)
{
    SeqNote n;
    n.start = start;
    n.length = 0.5;
    n.note = note;
    n.velocity = 0.8f;
    return n;
}

} // namespace

TEST (ArpPage, KnobTextsFollowTheirFields)
{
    PageRig<ArpPage> rig;
    auto& p = *rig.page;
    const std::tuple<ValueKnob*, double, const char*> cases[] = {
        { &p.shiftKnob, 3.0, "+3 st" },      { &p.shiftKnob, -12.0, "-12 st" },  { &p.repeatsKnob, 0.0, "Inf" },
        { &p.repeatsKnob, 7.0, "7" },        { &p.wrapRangeKnob, 0.0, "Off" },   { &p.phantomKnob, 60.0, "C3" },
        { &p.phantomKnob, 61.0, "C#3" },     { &p.lengthKnob, 4.0, "4 b" },      { &p.lengthKnob, 2.25, "2.25 b" },
        { &p.gateKnob, 50.5, "50.5%" },      { &p.gateKnob, 100.0, "100%" },     { &p.decayKnob, 1.5, "1.50 s" },
        { &p.wrapPitchKnob, 12.0, "12 st" }, { &p.transposeKnob, 0.0, "0 st" },
    };
    // Calls the formatter directly, so the knob's own value and the stored settings stay out of
    // this check.
    for (const auto& [knob, value, text] : cases)
        EXPECT_EQ (knob->formatter (value), juce::String (text)) << knob->label;
    // The two ends of the MIDI range fix the octave numbering: 127 is 10 * 12 + 7, a G ten octaves
    // above C-2, hence G8. Note 60 is C3 by the same count.
    EXPECT_EQ (noteLabel (0), "C-2");
    EXPECT_EQ (noteLabel (127), "G8");
}

TEST (ArpPage, DrawingAStepSwitchesTheSlotToPattern)
{
    PageRig<ArpPage> rig;
    auto& p = *rig.page;
    // The switch to the pattern shape proves something only if the slot starts on another shape.
    // The wrap mode list is dimmed to 0.45 at this point and must be fully opaque after the step
    // is drawn.
    ASSERT_EQ (rig.proc.getSequencerSettings().arps[0].shape, 0);
    EXPECT_NEAR (p.wrapModeList.getAlpha(), 0.45f, 0.01f);
    EXPECT_EQ (p.rateKnob.valueText(), arpRateText (0.5f, true, false, false));

    auto& grid = p.patternGrid;
    // Four pixels below the top of row 2 lies inside that row, which is why the stored step must
    // carry note 2.
    rig.host->doubleClick (grid, { 70.0f, (float) grid.rowTop (2) + 4.0f });

    const auto stored = rig.proc.getSequencerSettings().arps[0];
    EXPECT_EQ (stored.shape, kArpShapePattern);
    ASSERT_EQ (stored.pattern.size(), 1u);
    EXPECT_EQ (stored.pattern[0].note, 2);
    EXPECT_EQ (p.shapeList.box.getSelectedItemIndex(), kArpShapePattern);
    EXPECT_NEAR (p.wrapModeList.getAlpha(), 1.0f, 0.01f);
    EXPECT_NEAR (p.patternGrid.getAlpha(), 1.0f, 0.01f);
    EXPECT_EQ (p.rateKnob.valueText(), "x1");
}

TEST (ArpPage, UndoCheckpointsOnlyForKnobs)
{
    PageRig<ArpPage> rig;
    auto& p = *rig.page;
    // The depth is compared with this starting value, so checkpoints made while the rig was set up
    // do not count.
    const int depth = rig.proc.getUndoDepth();

    rig.host->click (p.latchToggle.button, rig.centreOf (p.latchToggle.button));
    EXPECT_TRUE (rig.proc.getSequencerSettings().arps[0].latch);
    // The synchronous notification runs the page's handler before the next line reads the
    // settings.
    p.shapeList.box.setSelectedItemIndex (3, juce::sendNotificationSync);
    EXPECT_EQ (rig.proc.getSequencerSettings().arps[0].shape, 3);
    EXPECT_EQ (rig.proc.getUndoDepth(), depth);

    auto& slider = p.shiftKnob.slider;
    const auto c = rig.centreOf (slider);
    rig.host->down (slider, c);
    // Four drag events, 40 pixels upwards in total, belong to one gesture and must add one undo
    // step, not four.
    for (int i = 1; i <= 4; ++i)
        rig.host->drag (slider, c + juce::Point<float> (0.0f, -10.0f * (float) i));
    rig.host->up (slider, c + juce::Point<float> (0.0f, -40.0f));
    EXPECT_EQ (rig.proc.getUndoDepth(), depth + 1);
    EXPECT_GT (rig.proc.getSequencerSettings().arps[0].shift, 0);
}

TEST (ArpPage, ChangesFromElsewhereShowWithinOneTick)
{
    PageRig<ArpPage> rig;
    auto& p = *rig.page;
    // Edits the processor behind the page's back. Slot 2 is made active as well, because the knobs
    // show the active slot.
    rig.proc.editSequencer ([] (SequencerSettings& s)
    {
        s.activeArp = 2;
        s.arps[2].shift = 5;
        s.arps[2].name = "Lead run";
        s.arps[2].transposeShape = 19; // not offered: no entry, kept as stored
    });
    rig.ui.refresh();
    EXPECT_EQ (p.shiftKnob.getValue(), 5.0);
    EXPECT_EQ (p.slotGrid.selected, 2);
    EXPECT_EQ (p.slotGrid.texts[2], "Lead run");
    EXPECT_EQ (p.slotGrid.texts[0], "Up\n1/16");
    EXPECT_EQ (p.slotGrid.contentMask, 1 << 2);
    EXPECT_EQ (p.transposeShapeList.box.getSelectedItemIndex(), -1);
    EXPECT_EQ (rig.proc.getSequencerSettings().arps[2].transposeShape, 19);

    // The page's own edit does not reload it; an undo does.
    p.shiftKnob.commitText ("-4");
    // Equal versions mean the page has already accounted for its own edit, so the next refresh
    // finds nothing new to load.
    EXPECT_EQ (p.seenVersion, rig.proc.sequencerVersion.load());
    EXPECT_EQ (rig.proc.getSequencerSettings().arps[2].shift, -4);
    rig.proc.undo();
    rig.ui.refresh();
    EXPECT_EQ (p.shiftKnob.getValue(), 5.0);

    // Out-of-range indexes from a loaded sound are clamped where used, never stored.
    rig.proc.editSequencer ([] (SequencerSettings& s) { s.activeArp = 99; s.arps[11].retrigRate = 14; });
    // Index 99 is shown as slot 11, which is why the retrigger rate was set on arps[11]: its 14
    // then appears as list entry 11. The stored 99 must survive the refresh.
    rig.ui.refresh();
    EXPECT_EQ (p.slotGrid.selected, 11);
    EXPECT_EQ (p.retrigRateList.box.getSelectedItemIndex(), 11);
    EXPECT_EQ (rig.proc.getSequencerSettings().activeArp, 99);
}

TEST (ArpPage, NoGlowStepOrPlayheadWhileTheArpeggiatorIsOff)
{
    PageRig<ArpPage> rig;
    auto& p = *rig.page;
    // Switched on before the notes arrive, so the first block already feeds them to a running
    // arpeggiator.
    rig.proc.store.set (globalParam ("arpOn"), 1.0f);
    juce::MidiBuffer notes;
    notes.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    notes.addEvent (juce::MidiMessage::noteOn (1, 64, 0.8f), 0);
    rig.play (40, notes);
    // Makes sure the engine is really stepping. Without this, the cleared state checked at the end
    // could pass for an arpeggiator that never ran.
    ASSERT_GE (rig.proc.noteEngine.getArpStep(), 0);
    rig.ui.refresh();
    EXPECT_EQ (p.slotGrid.playingMask, 1);
    EXPECT_GE (p.stepGraph.step, 0);

    // No audio block runs after the switch, so the refresh alone has to clear the glow, the step
    // and the playhead.
    rig.proc.store.set (globalParam ("arpOn"), 0.0f);
    rig.ui.refresh();
    EXPECT_EQ (p.slotGrid.playingMask, 0);
    EXPECT_EQ (p.stepGraph.step, -1);
    EXPECT_EQ (p.patternGrid.playhead, -1.0);
}

TEST (ClipPage, LaunchSwitchesTheClipPlayerOnAndASecondClickStops)
{
    PageRig<ClipPage> rig;
    auto& p = *rig.page;
    rig.proc.editSequencer ([] (SequencerSettings& s) { s.clips[0].notes = { clipNote (0.0, 60), clipNote (1.0, 64) }; });
    rig.ui.refresh();
    const int clipOn = globalParam ("clipOn");
    ASSERT_LT (rig.proc.store.value (clipOn), 0.5f);
    // Created before the click so that it sees the gesture. One begin and one end show that the
    // parameter change is bracketed properly for the host.
    test::GestureCounter gestures (rig.proc);

    const auto zone = p.slotGrid.launchZone (0).toFloat().getCentre();
    rig.host->click (p.slotGrid, zone);
    EXPECT_FLOAT_EQ (rig.proc.store.value (clipOn), 1.0f);
    EXPECT_EQ (gestures.begins (clipOn), 1);
    EXPECT_EQ (gestures.ends (clipOn), 1);
    EXPECT_EQ (rig.proc.getSequencerSettings().selectedClip, 0);
    // The click only requests the launch; the engine reports the clip as playing once blocks have
    // been processed. Bit 0 of the mask is clip 0.
    rig.play (4);
    EXPECT_EQ (rig.proc.noteEngine.getPlayingClips() & 1u, 1u);
    rig.ui.refresh();
    EXPECT_EQ (p.slotGrid.playingMask, 1);
    EXPECT_GE (p.roll.playhead, 0.0);

    // The same spot now stops the clip. The gesture count for clipOn stays at 1, so stopping a
    // clip does not touch the player's switch.
    rig.host->click (p.slotGrid, zone);
    rig.play (2);
    EXPECT_EQ (rig.proc.noteEngine.getPlayingClips() & 1u, 0u);
    EXPECT_EQ (gestures.begins (clipOn), 1);
}

TEST (ClipPage, SlotTextsSliceAndGrid)
{
    PageRig<ClipPage> rig;
    auto& p = *rig.page;
    rig.proc.editSequencer ([] (SequencerSettings& s)
    {
        s.clips[1].notes = { clipNote (0.0, 60), clipNote (1.0, 62), clipNote (2.0, 64) };
        s.spanClip = 1;
        s.clips[0].playModeTime = 0.7; // no quantise value
    });
    // Clip 1 gives content mask 1 << 1 = 2, and the keyboard list shows it at index 2, one above
    // the clip index. The slice time 0.7 has no position of its own, and the knob shows position
    // 3, "1/4".
    rig.ui.refresh();
    EXPECT_EQ (p.slotGrid.texts[0], "empty");
    EXPECT_EQ (p.slotGrid.texts[1], "3 notes\n(keyboard)");
    EXPECT_EQ (p.slotGrid.contentMask, 2);
    EXPECT_EQ (p.keyboardList.box.getSelectedItemIndex(), 2);
    EXPECT_EQ (p.sliceKnob.getValue(), 3.0);
    EXPECT_EQ (p.sliceKnob.valueText(), "1/4");

    // Play modes 3 and 6 leave the slice knob fully opaque, while 0 and 7 dim it.
    for (const auto& [mode, alpha] : { std::pair<int, float> { 0, 0.45f }, { 3, 1.0f }, { 6, 1.0f }, { 7, 0.45f } })
    {
        p.playModeList.box.setSelectedItemIndex (mode, juce::sendNotificationSync);
        EXPECT_NEAR (p.sliceKnob.getAlpha(), alpha, 0.01f) << mode;
    }

    // The grid choice changes the roll's snap but belongs to the view, so the sequencer version
    // must stay the same.
    const int version = rig.proc.sequencerVersion.load();
    EXPECT_EQ (p.gridList.box.getSelectedItemIndex(), 2);
    p.gridList.box.setSelectedItemIndex (0, juce::sendNotificationSync);
    EXPECT_EQ (p.roll.snap, 1.0);
    EXPECT_EQ (rig.proc.sequencerVersion.load(), version);
}

TEST (ClipPage, TheRollShowsTheRegionAndItsFlagSetsTheLength)
{
    PageRig<ClipPage> rig;
    auto& p = *rig.page;
    // The region runs from beat 2 to 6, so the roll shows a length of 4. The note at 0.0 lies
    // before it and is left out, and the one at 2.5 appears at 2.5 - 2.0 = 0.5.
    rig.proc.editSequencer ([] (SequencerSettings& s)
    {
        s.clips[0].notes = { clipNote (0.0, 48), clipNote (2.5, 60) };
        s.clips[0].regionStart = 2.0;
        s.clips[0].regionEnd = 6.0;
    });
    rig.ui.refresh();
    ASSERT_EQ (p.roll.notes.size(), 1u);
    EXPECT_DOUBLE_EQ (p.roll.notes[0].start, 0.5);
    EXPECT_EQ (p.lengthKnob.getValue(), 4.0);

    auto& roll = p.roll;
    // Two pixels left of the view's end, so that the press lands on the flag. The roll counts
    // beats from the region start: dropping the flag at beat 2 stores an end of 2 + 2 = 4.
    const float flagX = (float) roll.beatToX (roll.viewLength) - 2.0f;
    rig.host->down (roll, { flagX, 6.0f });
    rig.host->drag (roll, { (float) roll.beatToX (2.0), 6.0f });
    rig.host->up (roll, { (float) roll.beatToX (2.0), 6.0f });

    const auto clip = rig.proc.getSequencerSettings().clips[0];
    EXPECT_DOUBLE_EQ (clip.regionEnd, 4.0);
    EXPECT_EQ (p.lengthKnob.getValue(), 2.0);
    // The note before the region is kept as it was; the shown one is back at its place.
    ASSERT_EQ (clip.notes.size(), 2u);
    EXPECT_DOUBLE_EQ (clip.notes[0].start, 0.0);
    EXPECT_DOUBLE_EQ (clip.notes[1].start, 2.5);
    EXPECT_GE (rig.proc.getUndoDepth(), 1);

    // The Length knob moves the flag.
    p.lengthKnob.commitText ("3");
    // The knob holds a length, not an end: region start 2 plus 3 gives 5.
    EXPECT_DOUBLE_EQ (rig.proc.getSequencerSettings().clips[0].regionEnd, 5.0);
    EXPECT_DOUBLE_EQ (p.roll.viewLength, 3.0);
}

} // namespace sequencerPageTests

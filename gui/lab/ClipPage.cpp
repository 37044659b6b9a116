/*
 * Shows the sequencer's clip slots and lets the user edit, select and launch them. The page works
 * on its own copy of the settings: a control changes the copy, hands the same change to the
 * processor and then notes the processor's new version number. refresh compares that number, so
 * the page's own edits cause no reload, while a change made elsewhere replaces the copy and
 * updates the controls. A callback must therefore update dependent controls itself. Launches and
 * stops are queued on the note engine, whose playing mask and position refresh reads back.
 */
#include "gui/lab/ClipPage.h"

#include "gui/lab/ArpPage.h"
#include "gui/shell/Animation.h"
#include "gui/shell/Controls.h"
#include "gui/shell/LookAndFeel.h"
#include "plugin/NemraProcessor.h"

#include <cmath>

namespace nemra::gui
{

namespace
{

// An item's position is the value stored in ClipSlot::span, so the order here is part of the
// data's meaning.
juce::StringArray spanItems()
{
    return { "KB Span: Off", "KB Span: Mono", "KB Span: Poly", "KB Span: Offset" };
}

juce::StringArray playModeItems()
{
    juce::StringArray items;
    for (int i = 0; i < kNumClipPlayModes; ++i)
        items.add (clipPlayModeName (i));
    return items;
}

// Items 0 to 12 match the range that updateControls clamps launchQuant to; a longer list needs
// both limits raised.
juce::StringArray launchItems()
{
    juce::StringArray items;
    for (int i = 0; i <= 12; ++i)
        items.add (juce::String ("Launch: ") + launchQuantName (i));
    return items;
}

// Item 0 means no clip and item n means clip n, while spanClip counts from 0 with -1 for none.
// Item 5 is therefore stored as 4, and updateControls adds the 1 back.
juce::StringArray keyboardItems()
{
    juce::StringArray items { "Keyboard: no clip" };
    for (int i = 1; i <= kNumClipSlots; ++i)
        items.add ("Keyboard plays clip " + juce::String (i));
    return items;
}

// Takes off the section's border, so a section of 300 by 132 leaves 276 by 88. One smaller than
// the border gives an empty rectangle, not a negative size.
juce::Rectangle<int> contentOf (const juce::Component& section)
{
    auto r = section.getBounds();
    r.removeFromLeft (std::min (12, r.getWidth()));
    r.removeFromRight (std::min (12, r.getWidth()));
    r.removeFromTop (std::min (36, r.getHeight()));
    r.removeFromBottom (std::min (8, r.getHeight()));
    return r;
}

void gap (juce::Rectangle<int>& r, int pixels)
{
    r.removeFromTop (std::min (pixels, r.getHeight()));
}

int clipOnIndex()
{
    return paramRegistry().indexOf ("global.clipOn");
}

// A start that is not finite counts as beat 0. The length, the roll's shift and the playhead all
// use this function, so they agree on where the roll begins.
double regionStartOf (const ClipSlot& c)
{
    return std::isfinite (c.regionStart) ? c.regionStart : 0.0;
}

/** The clip's length as the clip player uses it: an end that is not a finite number counts as
    beat 4 (the player's rule), so the page never shows "nan". */
double regionLengthOf (const ClipSlot& c)
{
    // A start of 2 with an end of NaN gives 4 - 2 = 2. An end before the start gives a negative
    // length, which updateControls clamps before it shows it.
    return (std::isfinite (c.regionEnd) ? c.regionEnd : 4.0) - regionStartOf (c);
}

} // namespace

// Searches from 11 down, so the higher index wins if two quantise values are equal. A time of NaN
// matches nothing and gives 3.
int ClipPage::sliceIndex (double playModeTime)
{
    for (int i = 11; i >= 0; --i)
        if (std::abs (quantiseBeats (i) - playModeTime) <= 1e-6)
            return i;
    return 3;
}

ClipPage::ClipPage (UiContext& context)
    : ui (context),
      spanList (spanItems()),
      playModeList (playModeItems()),
      launchList (launchItems()),
      gridList ({ "Grid 1/4", "Grid 1/8", "Grid 1/16", "Grid 1/32", "Grid 1/64" }),
      keyboardList (keyboardItems()),
      triggerList ({ "Trigger: Mono", "Trigger: Poly" }),
      rateKnob ("Rate", 0.0, 1.0, 0.0, 0.5, [] (double v) { return clipRateText ((float) v); }),
      transposeKnob ("Transpose", -48.0, 48.0, 1.0, 0.0, semitoneText),
      lengthKnob ("Length", 0.25, 64.0, 0.25, 4.0, beatsText),
      sliceKnob ("Slice", 0.0, 11.0, 1.0, 3.0, [] (double v) { return juce::String (quantiseName ((int) v)); })
{
    // The button wants an index relative to its module, so the index of the global module's first
    // value is taken off the registry index.
    clipsSection.setPowerButton (std::make_unique<PowerButton> (ui, ModuleType::global, 0,
                                                                clipOnIndex() - paramRegistry().valueIndex (ModuleType::global, 0, 0)));
    for (auto* s : { &clipsSection, &settingsSection, &rollSection })
        addAndMakeVisible (s);
    addAndMakeVisible (slotGrid);
    addAndMakeVisible (roll);
    addAndMakeVisible (help);
    help.setText ("Keys C-2..B-2 launch clips 1-12 (the same key again stops it). With a keyboard span clip every key plays "
                  "that clip transposed from C3. Double click the roll to add or remove notes, drag to move, drag the right "
                  "edge to resize, the flag on the ruler sets the clip length.",
                  juce::dontSendNotification);
    help.setJustificationType (juce::Justification::topLeft);
    help.setInterceptsMouseClicks (false, false);
    lookAndFeelChanged();

    for (auto* list : { &spanList, &playModeList, &launchList, &gridList, &keyboardList, &triggerList })
        addAndMakeVisible (list);
    spanList.onChange = [this] (int i) { edit ([i] (ClipSlot& c) { c.span = i; }); };
    playModeList.onChange = [this] (int i)
    {
        edit ([i] (ClipSlot& c) { c.playMode = i; });
        // The slice setting is drawn at full strength for play modes 3 to 6 only. It is set here
        // as well as in updateControls because edit marks the new version as seen, so refresh will
        // not call updateControls for it.
        sliceKnob.setAlpha (i >= 3 && i <= 6 ? 1.0f : 0.45f);
    };
    launchList.onChange = [this] (int i) { edit ([i] (ClipSlot& c) { c.launchQuant = i; }); };
    gridList.onChange = [this] (int i)
    {
        // Item i snaps to 1 / 2^i beats: item 2, "Grid 1/16", gives 1 / 4 = 0.25 beat. The grid
        // belongs to the roll alone and is not written to the sequencer settings.
        roll.snap = 1.0 / (double) (1 << i);
        roll.repaint();
    };
    keyboardList.onChange = [this] (int i)
    {
        // Written without edit, which only hands out the selected clip: spanClip belongs to the
        // sequencer as a whole.
        settings.spanClip = i - 1;
        auto& proc = ui.getProcessor();
        proc.editSequencer ([i] (SequencerSettings& s) { s.spanClip = i - 1; });
        seenVersion = proc.sequencerVersion.load();
    };
    triggerList.onChange = [this] (int i)
    {
        settings.monoClips = i == 0;
        auto& proc = ui.getProcessor();
        proc.editSequencer ([i] (SequencerSettings& s) { s.monoClips = i == 0; });
        seenVersion = proc.sequencerVersion.load();
    };
    // Selects "Grid 1/16" without calling onChange, so roll.snap is not touched here.
    gridList.box.setSelectedItemIndex (2, juce::dontSendNotification);

    // Each knob is paired with the way its value is written to a clip. Length is stored as an end:
    // a region starting at beat 2 with the knob at 4 gets regionEnd 6.
    const std::pair<ValueKnob*, std::function<void (ClipSlot&, double)>> knobs[] = {
        { &rateKnob, [] (ClipSlot& c, double v) { c.rate = (float) v; } },
        { &transposeKnob, [] (ClipSlot& c, double v) { c.transpose = (int) v; } },
        { &lengthKnob, [] (ClipSlot& c, double v) { c.regionEnd = regionStartOf (c) + v; } },
        { &sliceKnob, [] (ClipSlot& c, double v) { c.playModeTime = quantiseBeats ((int) v); } },
    };
    for (const auto& [knob, write] : knobs)
    {
        addAndMakeVisible (knob);
        // Runs as the drag begins, before onChange has edited anything, so the checkpoint holds
        // the state from before the drag.
        knob->onDragStart = [this] { ui.getProcessor().undoCheckpoint(); };
        // The init captures copy the pointer and the function; the loop's structured bindings do
        // not outlive their pass.
        knob->onChange = [this, knob = knob, write = write] (double v)
        {
            edit ([write, v] (ClipSlot& c) { write (c, v); });
            // The roll's length and notes depend on this knob, and refresh will skip the page's
            // own edit, so the roll is updated directly.
            if (knob == &lengthKnob)
                roll.setNotes (rollNotes(), v);
        };
    }

    const std::pair<ValueToggle*, std::function<void (ClipSlot&, bool)>> toggles[] = {
        { &retrigToggle, [] (ClipSlot& c, bool on) { c.launchRetrig = on; } },
        { &veloToggle, [] (ClipSlot& c, bool on) { c.velTrigger = on; } },
        { &gateToggle, [] (ClipSlot& c, bool on) { c.noteGate = on; } },
        { &tripToggle, [] (ClipSlot& c, bool on) { c.triplets = on; } },
        { &dotToggle, [] (ClipSlot& c, bool on) { c.dotted = on; } },
    };
    for (const auto& [toggle, write] : toggles)
    {
        addAndMakeVisible (toggle);
        toggle->onChange = [this, write = write] (bool on) { edit ([write, on] (ClipSlot& c) { write (c, on); }); };
    }

    slotGrid.onSelect = [this] (int i) { selectSlot (i); };
    slotGrid.onLaunch = [this] (int i) { launch (i); };
    roll.onEditStart = [this] { ui.getProcessor().undoCheckpoint(); };
    roll.onChange = [this] (const std::vector<SeqNote>& notes, double length)
    {
        // Rebuilds the clip from two parts. With a region start of 2, a stored note at beat 1 is
        // kept, and a roll note at 0.5 goes back to beat 2.5. The test is the exact opposite of
        // the one in rollNotes, so no note is lost or doubled, and a note whose start is NaN is
        // kept too.
        edit ([notes, length] (ClipSlot& c)
        {
            // Notes before the region are not shown in the roll: they stay as they were.
            const double start = regionStartOf (c);
            std::vector<SeqNote> merged;
            for (const auto& n : c.notes)
                if (! (n.start >= start - 1e-9))
                    merged.push_back (n);
            for (auto n : notes)
            {
                n.start += start;
                merged.push_back (n);
            }
            c.notes = std::move (merged);
            c.regionEnd = start + length;
        });
        lengthKnob.setDisplayedValue (length);
    };

    ui.addRefreshable (this);
    // With seenVersion at -1, this first call loads the settings and fills the controls for any
    // version from 0 up.
    refresh();
}

ClipPage::~ClipPage()
{
    // The context holds a pointer to this page and would otherwise go on calling it after its end.
    ui.removeRefreshable (this);
}

ClipSlot& ClipPage::clip()
{
    // selectedClip comes from stored settings, so it is clamped before it is used as an index. The
    // reference points into the page's copy, and refresh may replace its contents.
    return settings.clips[(size_t) juce::jlimit (0, kNumClipSlots - 1, (int) settings.selectedClip)];
}

std::vector<SeqNote> ClipPage::rollNotes() const
{
    const auto& c = settings.clips[(size_t) juce::jlimit (0, kNumClipSlots - 1, (int) settings.selectedClip)];
    const double start = regionStartOf (c);
    std::vector<SeqNote> shown;
    // The small tolerance keeps a note that rounding has put just before the region start.
    for (auto n : c.notes)
        if (n.start >= start - 1e-9)
        {
            n.start -= start;
            shown.push_back (n);
        }
    return shown;
}

// Runs the change twice, on the page's copy and on the processor's settings. It must therefore
// give the same result each time and depend only on the slot and on values it has captured.
void ClipPage::edit (const std::function<void (ClipSlot&)>& change)
{
    change (clip());
    const int index = juce::jlimit (0, kNumClipSlots - 1, (int) settings.selectedClip);
    auto& proc = ui.getProcessor();
    proc.editSequencer ([change, index] (SequencerSettings& s) { change (s.clips[(size_t) index]); });
    // Marks the edit as already seen. Without this the next refresh would reload the settings and
    // reset the controls.
    seenVersion = proc.sequencerVersion.load();
}

void ClipPage::selectSlot (int i)
{
    const int old = settings.selectedClip;
    if (i == old || i < 0 || i >= kNumClipSlots)
        return;
    const int left = clipsSection.getRight() + 4;
    // Called before the selection changes, while the area right of the clip list still shows the
    // old clip. The sign of the offset follows the direction of the move.
    anim::crossFadeArea (*this, { left, 0, std::max (0, getWidth() - left), getHeight() }, 180, i > old ? -12.0f : 12.0f, 0.0f);
    settings.selectedClip = i;
    auto& proc = ui.getProcessor();
    proc.editSequencer ([i] (SequencerSettings& s) { s.selectedClip = i; });
    seenVersion = proc.sequencerVersion.load();
    updateControls();
    roll.centreOnNotes();
}

// Toggles a clip: a playing one is stopped, another one is launched. The index must be a valid
// slot, as it is used as a shift count.
void ClipPage::launch (int i)
{
    auto& proc = ui.getProcessor();
    if (((proc.noteEngine.getPlayingClips() >> i) & 1u) != 0)
    {
        proc.noteEngine.queueStopClip (i);
        return;
    }
    const int clipOn = clipOnIndex();
    // Launching also switches clips on if they are off. The change is wrapped in a gesture, as a
    // user's move of the control would be, and it comes before the launch is queued.
    if (proc.store.value (clipOn) < 0.5f)
    {
        ui.beginGesture (clipOn);
        ui.setParam (clipOn, 1.0f);
        ui.endGesture (clipOn);
    }
    proc.noteEngine.queueLaunchClip (i);
}

// Copies the settings into the controls. List values are clamped to their items, so a stored value
// out of range shows the nearest item; the stored value itself stays as it is.
void ClipPage::updateControls()
{
    const auto& c = clip();
    spanList.show (juce::jlimit (0, kNumKeySpans - 1, (int) c.span));
    playModeList.show (juce::jlimit (0, kNumClipPlayModes - 1, (int) c.playMode));
    launchList.show (juce::jlimit (0, 12, (int) c.launchQuant));
    keyboardList.show (juce::jlimit (0, kNumClipSlots, (int) settings.spanClip + 1));
    triggerList.show (settings.monoClips ? 0 : 1);

    rateKnob.setDisplayedValue (c.rate);
    transposeKnob.setDisplayedValue (c.transpose);
    lengthKnob.setDisplayedValue (juce::jlimit (0.25, 64.0, regionLengthOf (c)));
    sliceKnob.setDisplayedValue (sliceIndex (c.playModeTime));

    retrigToggle.setState (c.launchRetrig);
    veloToggle.setState (c.velTrigger);
    gateToggle.setState (c.noteGate);
    tripToggle.setState (c.triplets);
    dotToggle.setState (c.dotted);

    // Replacing the notes in the middle of a drag would pull the dragged note away from the mouse.
    // The length is at least 0.25, also for a region whose end lies before its start.
    if (! roll.isDragging())
    {
        roll.setNotes (rollNotes(), std::max (0.25, regionLengthOf (c)));
        roll.repaint();
    }
    sliceKnob.setAlpha (c.playMode >= 3 && c.playMode <= 6 ? 1.0f : 0.45f);
}

void ClipPage::refresh()
{
    auto& proc = ui.getProcessor();
    const int version = proc.sequencerVersion.load();
    if (version != seenVersion)
    {
        const int oldSelected = settings.selectedClip;
        // The version is read before the settings, so a change made between the two reads still
        // shows as a new version at the next call.
        seenVersion = version;
        settings = proc.getSequencerSettings();
        updateControls();
        if (settings.selectedClip != oldSelected)
            roll.centreOnNotes();
    }
    // The settings are followed even while the page is hidden; only the grid and playhead work
    // below is skipped.
    if (! isVisible())
        return;

    juce::StringArray texts;
    int content = 0;
    for (int i = 0; i < kNumClipSlots; ++i)
    {
        const auto& c = settings.clips[(size_t) i];
        const int count = (int) c.notes.size();
        auto text = c.name.isNotEmpty() ? c.name : count == 0 ? juce::String ("empty") : juce::String (count) + (count == 1 ? " note" : " notes");
        if (i == settings.spanClip)
            text << "\n(keyboard)";
        texts.add (text);
        if (! c.notes.empty())
            content |= 1 << i;
    }
    // Keeps the twelve slot bits. The pulse swings between 0 and 1 about once a second (2 pi /
    // 0.006 is 1047 ms) and stays 0 when nothing plays, so an idle grid is not repainted for it.
    const int playing = (int) (proc.noteEngine.getPlayingClips() & 0xfffu);
    // In double: the millisecond clock in float loses its fraction after days of uptime.
    const float pulse = playing != 0 ? (float) (0.5 + 0.5 * std::sin (juce::Time::getMillisecondCounterHiRes() * 0.006)) : 0.0f;
    const int selected = juce::jlimit (0, kNumClipSlots - 1, (int) settings.selectedClip);
    if (texts != slotGrid.texts || selected != slotGrid.selected || playing != slotGrid.playingMask
        || content != slotGrid.contentMask || std::abs (pulse - slotGrid.pulse) > 0.01f)
    {
        slotGrid.texts = texts;
        slotGrid.selected = selected;
        slotGrid.playingMask = playing;
        slotGrid.contentMask = content;
        slotGrid.pulse = pulse;
        slotGrid.repaint();
    }

    const double position = proc.noteEngine.getClipPosition (selected);
    // The engine's position counts from the clip's beat 0, the roll from the region start:
    // position 3 with a start of 2 draws at 1. A negative position becomes -1, which keeps an idle
    // playhead from causing repaints.
    const double playhead = position >= 0.0 ? position - regionStartOf (clip()) : -1.0;
    if (std::abs (playhead - roll.playhead) > 1e-4)
    {
        roll.playhead = playhead;
        roll.repaint();
    }
}

void ClipPage::lookAndFeelChanged()
{
    // The font and colour are set on the label itself, so they have to be set again when the theme
    // changes.
    help.setFont (themeFont (11.5f, kRegular));
    help.setColour (juce::Label::textColourId, Palette::textFaint);
}

void ClipPage::resized()
{
    const int W = getWidth(), H = getHeight();

    clipsSection.setBounds (12, 10, 300, std::max (0, H - 20));
    {
        auto c = contentOf (clipsSection);
        slotGrid.setBounds (c.removeFromTop (std::min (c.getHeight(), 266)));
        gap (c, 12);
        triggerList.setBounds (c.removeFromTop (std::min (c.getHeight(), 26)));
        gap (c, 8);
        keyboardList.setBounds (c.removeFromTop (std::min (c.getHeight(), 26)));
        gap (c, 12);
        help.setBounds (c);
    }

    settingsSection.setBounds (324, 10, std::max (0, W - 336), 132);
    {
        // The section's 132 pixels leave 88 inside. Two lists of 26 and two gaps of 6 use 64 of
        // them, and the third list takes the remaining 24.
        auto c = contentOf (settingsSection);
        auto column = c.removeFromLeft (std::min (c.getWidth(), 200));
        spanList.setBounds (column.removeFromTop (std::min (column.getHeight(), 26)));
        gap (column, 6);
        playModeList.setBounds (column.removeFromTop (std::min (column.getHeight(), 26)));
        gap (column, 6);
        launchList.setBounds (column.removeFromTop (std::min (column.getHeight(), 26)));

        c.removeFromLeft (std::min (c.getWidth(), 10));
        gridList.setBounds (c.removeFromRight (std::min (c.getWidth(), 150)).withHeight (std::min (c.getHeight(), 26)));
        const int J = std::min (c.getWidth(), 220);
        auto block = c.removeFromRight (J);
        // Two columns and three rows: cell 3 goes to column 1, row 1, and cell 4 to column 0, row
        // 2. At the full 220 a column is 110 wide and a toggle 102.
        const int colW = J / 2, toggleW = J < 18 ? 0 : J / 2 - 8, rowH = block.getHeight() / 3;
        const std::array<std::pair<ValueToggle*, int>, 5> cells { { { &retrigToggle, 0 }, { &veloToggle, 1 }, { &gateToggle, 2 },
                                                                   { &tripToggle, 3 }, { &dotToggle, 4 } } };
        for (const auto& [toggle, cell] : cells)
            toggle->setBounds (block.getX() + 4 + (cell % 2) * colW, block.getY() + (cell / 2) * rowH + 4, toggleW,
                               std::max (0, rowH - 8));
        const int knobW = c.getWidth() / 4;
        for (auto* k : { &lengthKnob, &rateKnob, &transposeKnob, &sliceKnob })
            k->setBounds (c.removeFromLeft (knobW).withSizeKeepingCentre (std::min (knobW, 110), c.getHeight()));
    }

    // The settings section ends at 142, so the roll starts at 152 and leaves 10 pixels at the
    // bottom.
    const int rollY = settingsSection.getBottom() + 10;
    rollSection.setBounds (324, rollY, std::max (0, W - 336), std::max (0, H - settingsSection.getBottom() - 20));
    roll.setBounds (contentOf (rollSection));
    roll.centreOnNotes();
}

} // namespace nemra::gui

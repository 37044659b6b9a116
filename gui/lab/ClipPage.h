#pragma once

#include "gui/lab/NoteGrid.h"
#include "gui/lab/SlotGrid.h"
#include "gui/lab/ValueWidgets.h"
#include "gui/shell/Section.h"
#include "gui/shell/UiContext.h"
#include "model/SequencerSettings.h"

#include <functional>
#include <vector>

namespace nemra::gui
{

/** The "Clip" page: the twelve clip slots with launch buttons, the selected clip's settings
    and its notes in a piano roll, the keyboard's clip and the trigger mode. Keeps a copy of
    the sequencer settings with the version it belongs to; edits go to the copy and, through
    the processor, to the sound; launches and stops go to the note generator. Message thread
    only. */
class ClipPage final : public juce::Component, public Refreshable
{
public:
    explicit ClipPage (UiContext& ui);
    ~ClipPage() override;

    void edit (const std::function<void (ClipSlot&)>& change);
    void refresh() override;
    void updateControls();
    void selectSlot (int index);
    void launch (int index);
    ClipSlot& clip();
    /** The clip's notes from its region start on, shifted so that the region starts at 0. */
    std::vector<SeqNote> rollNotes() const;

    void lookAndFeelChanged() override;
    void resized() override;

    UiContext& ui;
    SequencerSettings settings;
    int seenVersion = -1;

    Section clipsSection { "CLIPS" }, settingsSection { "CLIP SETTINGS" }, rollSection { "PIANO ROLL" };
    SlotGrid slotGrid { true };

    ValueCombo spanList, playModeList, launchList, gridList, keyboardList, triggerList;
    ValueKnob rateKnob, transposeKnob, lengthKnob, sliceKnob;
    ValueToggle retrigToggle { "Retrig" }, veloToggle { "Velo" }, gateToggle { "Gate" }, tripToggle { "Trip" }, dotToggle { "Dot" };

    NoteGrid roll { false };
    juce::Label help;

    /** The index of the "Slice" knob for a play-mode time: 3 when no quantise value matches. */
    static int sliceIndex (double playModeTime);
};

} // namespace nemra::gui

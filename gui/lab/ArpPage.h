#pragma once

#include "gui/lab/NoteGrid.h"
#include "gui/lab/SlotGrid.h"
#include "gui/lab/ValueWidgets.h"
#include "gui/shell/Section.h"
#include "gui/shell/UiContext.h"
#include "model/SequencerSettings.h"

#include <functional>

namespace nemra::gui
{

/** Pitch class and octave of a note number, 60 being "C3" and 0 "C-2". */
juce::String noteLabel (int note);
/** Note names with octave joined by blanks: "C3 E3 G3". */
juce::String noteListText (const std::vector<int>& notes);

/** Text of a pattern or clip length in beats: "4 b", "2.25 b". */
juce::String beatsText (double beats);
/** A whole number of semitones with its sign: "+3 st", "0 st", "-12 st". */
juce::String semitoneText (double value);

/** The "Arp" page: the twelve arpeggiator slots with the active slot's settings, its drawn
    steps and a picture of its shape. Keeps a copy of the sequencer settings with the version
    it belongs to; edits go to the copy and, through the processor, to the sound. Message
    thread only. */
class ArpPage final : public juce::Component, public Refreshable
{
public:
    explicit ArpPage (UiContext& ui);
    ~ArpPage() override;

    void edit (const std::function<void (ArpSlot&)>& change);
    void refresh() override;
    void updateControls();
    void selectSlot (int index);
    ArpSlot& slot();

    void lookAndFeelChanged() override;
    void resized() override;

    UiContext& ui;
    SequencerSettings settings;
    int seenVersion = -1;

    Section arpSection { "ARPEGGIATOR" }, patternSection { "PATTERN" }, transposeSection { "TRANSPOSE" },
        playbackSection { "PLAYBACK" }, retriggerSection { "RETRIGGER" }, velocitySection { "VELOCITY" },
        stepSection { "STEP GRAPH" };
    SlotGrid slotGrid { false };

    ValueCombo shapeList, transposeShapeList, retrigRateList, stepActionList, wrapModeList;

    ValueKnob rateKnob, shiftKnob, rangeKnob, offsetKnob, repeatsKnob, gateKnob, chanceKnob, transposeKnob, decayKnob,
        targetKnob, wrapPitchKnob, wrapRangeKnob, phantomKnob, lengthKnob;

    ValueToggle bpmToggle { "BPM" }, tripToggle { "Trip" }, dotToggle { "Dot" }, latchToggle { "Latch" }, thruToggle { "Thru" },
        launchToggle { "Launch" }, noteToggle { "Note" }, firstToggle { "First" }, beatToggle { "Beat" }, veloOnToggle { "On" },
        veloRetrigToggle { "Retrig" };

    NoteGrid patternGrid { true };
    ShapeView stepGraph;
    juce::Label help;

private:
    void showShape();
};

} // namespace nemra::gui

#pragma once

#include "gui/lab/LabPages.h"
#include "gui/lab/ValueWidgets.h"
#include "gui/sound/TabStrip.h"
#include "model/SequencerSettings.h"

#include <array>
#include <vector>

namespace nemra::gui
{

/** Chords: the chord player's settings, a shape learned from held keys and a small keyboard
    showing what the last held key plays. Edits go through the processor's sequencer edit (no
    undo entry); a change made elsewhere shows within a tick. Message thread only. */
class LabPage::ChordsView final : public LabToolView, public Refreshable
{
public:
    explicit ChordsView (UiContext& ui);
    ~ChordsView() override;

    void edit (const std::function<void (ChordSettings&)>& change);
    void refresh() override;
    void syncControls();
    void updateModeVisibility();
    void toggleLearn();
    /** The notes (ascending) that the keyboard state holds now. */
    std::vector<int> heldNotes() const;
    /** The first note the preview keyboard shows for a key. */
    static int previewStart (int key);

    void paint (juce::Graphics&) override;
    void viewTexts (std::vector<DrawnText>& out) const override;
    /** The notes the preview key plays with the current settings. */
    std::vector<int> previewNotes() const;
    void resized() override;

    static juce::String inversionText (double value);
    static juce::String strumText (double value);

    UiContext& context;
    ChordSettings settings;
    int seenSequencerVersion = -1;
    TabStrip modeTabs { { "Shape", "In key" }, {} };
    ValueCombo scaleCombo, voicingCombo, orderCombo;
    ValueToggle bassToggle { "Bass note" }, onToggle { "Chords on" };
    ValueKnob inversionKnob, strumKnob;
    juce::TextButton learnButton { "Learn" };
    std::array<juce::TextButton, 12> shapeButtons, rootButtons;
    std::array<juce::TextButton, 3> sizeButtons;
    std::vector<std::pair<juce::String, juce::Rectangle<int>>> captions;
    juce::Rectangle<int> statusArea, previewArea;
    juce::String status;
    std::vector<int> learnNotes;
    int previewKey = 60;
    bool learning = false;
};

} // namespace nemra::gui

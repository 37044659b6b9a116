#pragma once

#include "gui/lab/MorphPad.h"
#include "gui/shell/Controls.h"
#include "gui/shell/IconButton.h"
#include "gui/shell/Knobs.h"
#include "tools/Mutation.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace nemra::gui
{

/** The Lab's morph view: the XY pad, the four corner cards, the morph controls and the
    variation tools. Every control calls the processor or writes a global parameter; `refresh`
    shows the processor's morph state while the page is visible. Message thread only. */
class MorphPage final : public juce::Component, public Refreshable, public TextSource
{
public:
    /** One morph corner: its sound's name and source folder, its weight, and buttons to step
        through its folder, load, capture and clear; takes one dropped native or Serum 2 preset. */
    class CornerCard final : public juce::Component, public juce::FileDragAndDropTarget, public TextSource, public TextTooltipClient
    {
    public:
        CornerCard (MorphPage& page, int corner);

        /** The next (+1) or previous (-1) preset in the folder of the corner's file; the file
            dialog when there is none. */
        void step (int direction);
        void browse();
        juce::String letter() const;
        /** The name line and the source line as drawn. */
        juce::String nameText() const;
        juce::String sourceText() const;

        void paint (juce::Graphics&) override;
        /** The letter, name, source and weight; a long name is whole in the tooltip. */
        void listTexts (std::vector<DrawnText>& out) const override;
        void resized() override;
        void mouseUp (const juce::MouseEvent&) override;
        bool isInterestedInFileDrag (const juce::StringArray& files) override;
        void fileDragEnter (const juce::StringArray&, int, int) override;
        void fileDragExit (const juce::StringArray&) override;
        void filesDropped (const juce::StringArray& files, int, int) override;

        MorphPage& page;
        const int corner;
        bool used = false;
        bool dragOver = false;
        juce::String name, folder;
        float weight = 0.0f;
        IconButton prevButton, nextButton, loadButton, captureButton, clearButton;

    private:
        /** The corner's source file when it is an absolute path to a regular file. */
        juce::File sourceFile() const;
    };

    explicit MorphPage (UiContext& ui);
    ~MorphPage() override;

    void refresh() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseUp (const juce::MouseEvent&) override;
    void lookAndFeelChanged() override;
    /** The sections' titles, the mode, the corners' legend and the captions. */
    void listTexts (std::vector<DrawnText>& out) const override;

    MutationOptions makeMutationOptions() const;
    /** The line under the morph notes while parameters are locked. */
    static juce::String lockedText (int count);

    /** The millisecond clock of the seeds; tests fix it. */
    std::function<std::uint32_t()> clock = [] { return juce::Time::getMillisecondCounter(); };

    UiContext& ui;
    MorphPad pad;
    std::vector<std::unique_ptr<CornerCard>> cards;
    IconButton morphButton;
    juce::ToggleButton morphToggle { "MORPH" };
    juce::TextButton unlockButton { "UNLOCK ALL" };
    std::unique_ptr<ParamKnob> timeKnob;
    ParamCombo curveCombo;
    ParamToggle syncToggle, lockFxToggle, autoToggle;
    juce::Label notesLabel;
    juce::Slider amountSlider;
    std::array<juce::ToggleButton, 8> scopeToggles;
    juce::TextButton mutateButton { "MUTATE" }, variationsButton { "VARIATIONS  >  B C D" }, breedButton { "Breed  A x D" },
        undoButton { "UNDO" }, redoButton { "REDO" };
    int seedCounter = 1;
    std::int64_t lockVersion = -1;
    bool shownMorphOn = false;
    juce::Rectangle<int> padArea, cornersArea, morphArea, variationsArea, amountCaption, curveCaption;

private:
    void toggleMorph();
    /** The width the right column's texts need at the current text size. */
    int rightColumnNeed() const;
    /** The corners' legend: in the header, or under the cards where the header is too short. */
    DrawnText cornerLegend() const;
};

} // namespace nemra::gui

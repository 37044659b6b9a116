#pragma once

#include "gui/lab/LabPages.h"
#include "tools/Flip.h"
#include "tools/Freeze.h"
#include "tools/Groove.h"

#include <array>
#include <functional>
#include <vector>

namespace nemra::gui
{

/** Flip: a loop or one-shot cut into chops, its flip patterns, and a playable preset made of
    them; a click on a pattern plays it on the clip player. The chopping (of a file, a buffer,
    Nemra's output or a new division) runs on the view's job, with its progress and Cancel over
    the sample area; everything else on the message thread. */
class LabPage::FlipView final : public LabToolView, public Refreshable
{
public:
    explicit FlipView (UiContext& ui);
    ~FlipView() override;

    /** These start the chop job (ignored while one runs); the result arrives later. */
    void loadFile (const juce::File& file);
    void loadBuffer (const juce::AudioBuffer<float>& buffer, double sampleRate, const juce::String& name);
    void flipOutput();
    void setDivision (int division);
    void setChopResult (ChopResult result);
    void makePreset();
    void newFlips();
    void updateButtons();
    /** The pattern row under a point, -1 for none. */
    int patternAt (juce::Point<int> p) const;
    /** Plays or stops pattern `row` (making the Flip preset first when it is not the sound). */
    void clickPattern (int row);
    /** The processor's playing mask while this view's preset is the sound, else 0. */
    std::uint32_t playingMask() const;
    /** The parts of the info line, joined. */
    juce::String infoText() const;
    /** The chops' numbers over the sample, thinned where they would meet. */
    std::vector<DrawnText> chopNumbers() const;
    /** The patterns whose rows fit the list. */
    size_t shownPatterns() const;

    void refresh() override;
    void paint (juce::Graphics&) override;
    void viewTexts (std::vector<DrawnText>& out) const override;
    void resized() override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    UiContext& context;
    DropZone zone { "Drop a loop or a one-shot here" };
    juce::TextButton outputButton { "Flip what Nemra played" }, newFlipsButton { "New flips" }, makeButton { "Make preset" };
    std::array<juce::TextButton, 3> kindButtons;
    std::array<juce::TextButton, 5> divisionButtons;
    int selectedDivision = 0;
    ChopResult chops;
    std::vector<BeatPattern> patterns;
    bool loaded = false;
    int variant = 1;
    int chosenKind = 0;
    int presetKind = 0;
    int presetVersion = -1;
    std::uint32_t lastPlayingMask = 0;
    /** Patterns still to be stopped: the note engine takes one stop request a block. */
    std::uint32_t pendingStops = 0;
    int hoverRow = -1;
    juce::String status;
    juce::Rectangle<int> captionArea, sampleArea, infoArea, cutAtArea, listArea, statusArea;
    JobRunner job;

private:
    /** A chop on the job's thread, on its own copies; and what the view does with its outcome. */
    using ChopWork = std::function<bool (ChopResult&, juce::String& error)>;
    using ChopDone = std::function<void (bool ok, ChopResult, juce::String error)>;
    /** Starts the chop job with `working` as the status; false when none was started. */
    bool runChop (const juce::String& working, ChopWork work, ChopDone done);
    /** A loaded sound's outcome: the chops shown under the name, or the error as the status. */
    ChopDone loadedAs (const juce::String& name);
    bool presetIsCurrent() const;
    double tempoHint() const;

    struct Before
    {
        juce::String status;
        int division = 0;
    } before;
};

/** Freeze: the last seconds of output, a chosen moment of them, and instruments, morph
    corners, Flip or Sound match made from it. Synchronous, message thread only. */
class LabPage::FreezeView final : public LabToolView
{
public:
    explicit FreezeView (UiContext& ui);

    void captureOutput();
    void makeInstrument();
    void toCorner (int corner);
    FreezeSettings currentSettings() const;
    /** The selected frames of the capture at its rate (no channels when nothing is held). */
    juce::AudioBuffer<float> selectionBuffer() const;
    void updateButtons();

    void paint (juce::Graphics&) override;
    void viewTexts (std::vector<DrawnText>& out) const override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;

    std::function<void (const juce::AudioBuffer<float>&, double)> onFlip, onRebuild;
    UiContext& context;
    juce::TextButton freezeButton { "Freeze" }, makeButton { "Make instrument" }, flipButton { "Flip it" },
        rebuildButton { "Rebuild it" };
    std::array<juce::TextButton, 4> cornerButtons;
    juce::ToggleButton loopToggle { "Loop" }, smearToggle { "Smear (grains)" };
    juce::Slider stretchSlider;
    FreezeCapture capture;
    std::vector<float> levels;
    double selStart = 0.0, selEnd = 1.0;
    double dragAnchor = -1.0;
    bool captured = false;
    juce::String status = "Nothing frozen yet";
    juce::Rectangle<int> waveArea, stretchLabel, cornerLabel, statusArea;

private:
    double fractionAt (float x) const;
};

/** Groove capture: the pulse and accents of a drum loop put into the sound as an LFO on the
    volume or the filter. The loop is read and analysed on the view's job, with its progress and
    Cancel in the hits area (a long recording takes seconds); the rest on the message thread. */
class LabPage::GrooveView final : public LabToolView
{
public:
    explicit GrooveView (UiContext& ui);

    /** Starts reading the loop on the job (ignored while one runs); the groove arrives later. */
    void loadLoop (const juce::File& file);
    /** The job's outcome, on the message thread. */
    void loopLoaded (const juce::File& file, bool ok, Groove result, const juce::String& error);
    void applyToSound();
    void removeFromSound();
    GrooveSettings currentSettings() const;

    void paint (juce::Graphics&) override;
    void viewTexts (std::vector<DrawnText>& out) const override;
    void resized() override;

    UiContext& context;
    DropZone zone { "Drop a drum loop here" };
    juce::ToggleButton volumeToggle { "VOLUME" }, filterToggle { "FILTER" };
    juce::TextButton applyButton { "APPLY TO SOUND" }, removeButton { "REMOVE GROOVE" }, flipButton { "Flip this loop" };
    juce::File loopFile;
    std::function<void (const juce::File&)> onFlipLoop;
    juce::ToggleButton duckToggle { "Duck on the hits" };
    juce::Slider depthSlider, pulseSlider;
    Groove groove;
    bool loaded = false;
    juce::String status;
    juce::Rectangle<int> hitsArea, targetLabel, depthLabel, pulseLabel, statusArea;
    JobRunner job;

private:
    struct Before
    {
        juce::String status;
        bool buttons = false;
    } before;
};

} // namespace nemra::gui

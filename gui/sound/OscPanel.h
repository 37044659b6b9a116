#pragma once

#include "gui/shell/Controls.h"
#include "gui/shell/IconButton.h"
#include "gui/shell/Section.h"
#include "gui/sound/ContentDisplays.h"
#include "gui/sound/SynthOscDisplay.h"

#include <array>
#include <map>
#include <memory>

namespace nemra::gui
{

/** The editor of one main oscillator ("Osc A" .. "Osc C"): type and output, pitch, unison and
    the eight knobs of its type, the display that fits the type, and the loading of wavetables,
    samples and SFZ instruments by dialog, by stepping through the folder or by the wheel over
    the name line. */
class OscPanel final : public Section, public Refreshable, public TextTooltipClient
{
public:
    OscPanel (UiContext& ctx, int oscillator);
    ~OscPanel() override;

    void refresh() override;
    /** The title, the captions and the content's name. */
    void listTexts (std::vector<DrawnText>& out) const override;
    /** The content's name as drawn on the name line. */
    DrawnText nameText (const juce::String& name) const;
    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    /** Shows the controls of the current type and lays them out. */
    void showControlsForType();
    /** Previous (-1) or next (+1) file of the content's folder; the dialog when there is none. */
    void stepFile (int direction);
    void stepTable (int direction);
    /** Opens the file dialog for the type's content. */
    void browseContent();

    void loadSample (const juce::File& file);
    void loadTable (const juce::File& file);
    void loadInstrument (const juce::File& file);

    /** Where each type's controls go. */
    enum DisplayKind { wavetableView, sampleView, instrumentView, synthView };
    enum ComboRow { noCombos, warpCombos, fmCombo, vaCombos };
    struct TypeControls
    {
        std::array<int, 8> knobs; // osc parameter indexes in grid order
        DisplayKind display;
        ComboRow combos;
        const char* caption;      // over the combo row; empty for none
    };
    static const TypeControls& controlsFor (int type);

    int shownType() const noexcept { return lastType; }
    const juce::String& contentName() const noexcept { return shownName; }
    juce::Rectangle<int> nameLineBounds() const noexcept { return nameLine; }
    /** The caption over the combo row ("Warp", "Algorithm", "Mode and wave" or none). */
    juce::String comboCaption() const { return controlsFor (lastType).caption; }
    /** The visible knobs in grid order. */
    std::array<ParamKnob*, 8> shownKnobs() const;
    /** The file the content of the current type came from; empty when none resolves. */
    juce::File currentFile() const;

    UiContext& ctx;
    const int oscillator;

    ParamCombo typeCombo, outputCombo, warpCombo, warp2Combo, loopCombo, fmAlgoCombo, vaModeCombo, vaWaveCombo;
    WavetableDisplay wavetableDisplay;
    SynthOscDisplay synthDisplay;
    SampleDisplay sampleDisplay;
    InstrumentDisplay instrumentDisplay;
    IconButton prevButton, nextButton, browseButton;

private:
    bool hasFileControls() const noexcept { return lastType >= 0 && lastType <= 4; }
    juce::Component* visibleDisplay();
    void layoutHeader();
    void layoutBody (juce::Rectangle<int> body);
    void paintName (juce::Graphics&);

    juce::String shownName;
    int lastPatchVersion = -1, lastType = -1;
    std::array<std::unique_ptr<ParamStepper>, 4> pitchSteppers;
    std::unique_ptr<ParamStepper> unisonStepper;
    std::map<int, std::unique_ptr<ParamKnob>> knobs;
    std::array<int, 8> shownKnobIndexes {};
    juce::Rectangle<int> nameLine, captionRow, outputCaption;
    juce::String previousName;
    float transition = 1.0f, wheelSum = 0.0f, stepDirection = 0.0f;
};

/** A 14 x 11 folder outline centred in the area, stroked 1.5 px. */
void drawFolderIcon (juce::Graphics&, juce::Rectangle<float> area, juce::Colour colour);

} // namespace nemra::gui

#pragma once

#include "gui/shell/Controls.h"
#include "gui/shell/IconButton.h"
#include "gui/shell/Section.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace nemra::dsp
{
struct SampleBuffer;
}

namespace nemra::gui
{

/** A picture of the noise: the sample's first frames, or a fixed random trace per noise type.
    A click (not a drag) calls onClick. */
class NoiseDisplay final : public juce::Component, public Refreshable, public TextSource, public TextTooltipClient
{
public:
    explicit NoiseDisplay (UiContext& ctx);
    ~NoiseDisplay() override;

    /** The 141 points of the trace in the current bounds. */
    std::vector<juce::Point<float>> tracePoints() const;
    /** The sample's name as drawn: "no sample" without one; empty for the other types. */
    juce::String nameText() const;

    void refresh() override;
    void paint (juce::Graphics&) override;
    void listTexts (std::vector<DrawnText>& out) const override;
    void mouseUp (const juce::MouseEvent&) override;

    std::function<void()> onClick;
    UiContext& ctx;
    int lastPatchVersion = -1;
    std::shared_ptr<const dsp::SampleBuffer> sample;
    juce::String sampleName;
    int noiseType = -1;
    bool enabled = false;
};

/** The noise oscillator: type, sample picture with previous and next buttons, pitch and level,
    and a header menu for loading a sample and the output routing. */
class NoisePanel final : public Section, public Refreshable
{
public:
    explicit NoisePanel (UiContext& ctx);
    ~NoisePanel() override;

    /** Makes the file the patch's noise sample (the type becomes Sample); a file that does not
        decode changes nothing. */
    void loadSample (const juce::File& file);
    /** Loads the previous (-1) or next (+1) sample of the current sample's folder. */
    void stepSample (int direction);
    /** Opens the file chooser for a noise sample. */
    void chooseSample();

    juce::PopupMenu headerMenu() const;
    void handleMenuResult (int id);

    void refresh() override {}
    void paint (juce::Graphics&) override;
    void listTexts (std::vector<DrawnText>& out) const override;
    void resized() override;

    /** Where the chooser starts and where stepping without a sample looks. */
    static juce::File factoryNoiseFolder();
    static const char* const kPatterns;

    UiContext& ctx;
    ParamCombo typeCombo;
    NoiseDisplay display;
    IconButton prev, next;
    ParamKnob pitch, level;
    juce::Rectangle<int> sampleBar;
};

/** A picture of one and a quarter cycles of the sub oscillator's shape. */
class SubShapeDisplay final : public juce::Component, public Refreshable
{
public:
    explicit SubShapeDisplay (UiContext& ctx);
    ~SubShapeDisplay() override;

    /** The shape's value (-1..1) at phase 0..1. */
    static float shapeValue (int shape, float phase);

    void refresh() override;
    void paint (juce::Graphics&) override;

    UiContext& ctx;
    int shape = -1;
    bool enabled = false;
};

/** The sub oscillator: shape, octave, pan and level, and a header menu for the output routing. */
class SubPanel final : public Section
{
public:
    explicit SubPanel (UiContext& ctx);

    juce::PopupMenu headerMenu() const;
    void handleMenuResult (int id);

    void resized() override;

    UiContext& ctx;
    ParamCombo shapeCombo;
    SubShapeDisplay display;
    ParamStepper octave;
    ParamKnob pan, level;
};

} // namespace nemra::gui

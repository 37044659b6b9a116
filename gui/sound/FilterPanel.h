#pragma once

#include "gui/shell/Controls.h"
#include "gui/shell/Section.h"
#include "gui/shell/UiContext.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

namespace nemra::gui
{

/** The family of magnitude curve a filter type is drawn with. */
enum FilterResponseClass
{
    LowPass = 0,
    HighPass = 1,
    BandPass = 2,
    Notch = 3,
    Peak = 4,
    Comb = 5,
    Phaser = 6,
    LowEq = 7,
    HighEq = 8,
    BandEq = 9,
    Flat = 10,
};

/** The response class of a filter type from its label. */
int filterResponseClass (const juce::String& typeLabel);
/** The pole count of a filter type from its label (1 to 8; 2 when the label names none). */
int filterResponsePoles (const juce::String& typeLabel);
/** The drawn magnitude in dB of a class at frequency f for cutoff fc and resonance 0..1. */
float filterResponseDb (int responseClass, int poles, float frequencyHz, float cutoffHz, float resonance01);

/** The magnitude response of one filter at its cutoff, resonance and mix; dragging moves the
    cutoff (sideways) and the resonance (up and down), the wheel the resonance, a double click
    resets both. */
class FilterResponseDisplay final : public juce::Component, public Refreshable, public juce::SettableTooltipClient, public TextSource
{
public:
    static constexpr float kGridHz[] = { 100.0f, 1000.0f, 10000.0f };

    FilterResponseDisplay (UiContext& ctx, int filterIndex);
    ~FilterResponseDisplay() override;

    /** The display inset by 8 on each side. */
    juce::Rectangle<float> plotBounds() const;
    /** The x of a frequency and the y of a response in dB at the cached mix. */
    float xOf (float hz) const;
    float yOf (float db) const;
    /** The 201 points of the curve at a cutoff, with the cached type, resonance and mix. */
    std::vector<juce::Point<float>> curvePoints (float cutoffHz) const;
    /** The value label's text as painted now. */
    juce::String valueLabel() const;

    void refresh() override;
    void paint (juce::Graphics&) override;
    /** The frequency marks and the cutoff beside the handle. */
    void listTexts (std::vector<DrawnText>& out) const override;
    void mouseEnter (const juce::MouseEvent&) override { repaint(); }
    void mouseExit (const juce::MouseEvent&) override { repaint(); }
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    UiContext& ctx;
    const int filterIndex;
    /** type, freq, reso, enable, wet, live modulation of freq. */
    std::array<float, 6> cache {};
    juce::Point<float> lastMouse;
    float dragHz = 0.0f, dragReso = 0.0f;
    bool dragging = false;

private:
    float responseAt (float hz, float cutoffHz) const;
    void writeDrag();
    const int typeIndex, freqIndex, resoIndex, enableIndex, wetIndex;
};

/** One filter slot: power button, type menu, response display, seven knobs and a header
    menu for the output routing and key tracking. */
class FilterPanel final : public Section
{
public:
    FilterPanel (UiContext& ctx, int filterIndex);

    /** The header menu as it opens now, and what a chosen id does. */
    juce::PopupMenu headerMenu() const;
    void handleMenuResult (int id);

    void resized() override;

    UiContext& ctx;
    const int filterIndex;
    ParamCombo typeCombo;
    FilterResponseDisplay display;
    std::vector<std::unique_ptr<ParamKnob>> knobs;

private:
    int routeInstance() const;
};

} // namespace nemra::gui

#pragma once

#include "gui/shell/Knobs.h"

namespace nemra::gui
{

/** A combo box of a store parameter's choices (whole numbers for other parameters); the filter
    types, oscillator warp modes and unison stacks get categorised sub-menus. */
class ParamCombo final : public juce::Component, public Refreshable, public juce::SettableTooltipClient
{
public:
    ParamCombo (UiContext& ctx, ModuleType module, int instance, int paramIndex);
    ~ParamCombo() override;
    void resized() override;
    void refresh() override;

    UiContext* ctx;
    int param;
    NemraComboBox combo;

private:
    int idForValue (float value) const;
};

/** A value box with arrows, changed by click, vertical drag, wheel or typing. */
class ParamStepper final : public juce::Component, public Refreshable, public juce::SettableTooltipClient, public TextSource
{
public:
    ParamStepper (UiContext& ctx, ModuleType module, int instance, int paramIndex, const juce::String& label, float step);
    ~ParamStepper() override;

    void step (float delta);
    juce::String valueText() const;
    /** The value box and the area below the label line. */
    juce::Rectangle<int> boxBounds() const;
    juce::Rectangle<int> areaBelowLabel() const;
    /** The label line (the design's 16 pixels, grown to hold the font) and the value's text area. */
    juce::Rectangle<int> labelLine() const;
    juce::Rectangle<int> valueArea() const;
    void listTexts (std::vector<DrawnText>& out) const override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void refresh() override;

    juce::String label;
    bool vertical = false;
    UiContext* ctx;
    int param;
    float stepSize;
    float lastValue = 1e30f;
    float dragStartValue = 0.0f;
    bool dragging = false, resetClick = false;
    int modState = 0;
    ValueField valueField;

private:
    bool onArrow (juce::Point<int> p) const;
    bool gestureOpen = false;
};

/** A toggle button bound to an on/off store parameter. */
class ParamToggle final : public juce::Component, public Refreshable
{
public:
    ParamToggle (UiContext& ctx, ModuleType module, int instance, int paramIndex, const juce::String& label);
    ~ParamToggle() override;
    void resized() override;
    void refresh() override;

    UiContext* ctx;
    int param;
    juce::ToggleButton button;
};

/** The circular power mark that switches an on/off store parameter. */
class PowerButton final : public juce::Component, public Refreshable, public juce::SettableTooltipClient
{
public:
    PowerButton (UiContext& ctx, ModuleType module, int instance, int paramIndex);
    ~PowerButton() override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void refresh() override;

    UiContext* ctx;
    int param;
    bool on = false;
};

/** The chip of a modulation source, dragged onto knobs ("modsrc:" descriptions). */
class ModSourceChip final : public juce::Component, public juce::SettableTooltipClient, public TextSource
{
public:
    ModSourceChip (ModSource source, const juce::String& label);
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void listTexts (std::vector<DrawnText>& out) const override;
    /** The label's font and area: 4 pixels of the chip's own padding on each side. */
    static juce::Font labelFont();
    juce::Rectangle<int> labelArea() const;
    /** The width a chip needs to hold a label with its padding. */
    static int widthFor (const juce::String& label);

    std::function<void()> onClick;
    std::function<void (ModSource)> onHover;
    bool active = false;
    ModSource source;
    juce::String label;
    bool dragging = false;
};

} // namespace nemra::gui

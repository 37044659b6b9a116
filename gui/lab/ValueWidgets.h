#pragma once

#include "gui/shell/Knobs.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace nemra::gui
{

/** A knob for a plain settings number: value line above, label below, typed entry on a
    double-click. The owning page pushes values in and receives the user's edits through
    `onChange`. Message thread only. */
class ValueKnob final : public juce::Component, public TextSource, private juce::Slider::Listener
{
public:
    ValueKnob (juce::String label, double minimum, double maximum, double interval, double defaultValue,
               std::function<juce::String (double)> formatter = {});
    ~ValueKnob() override;

    /** Shows a pushed value; ignored while the mouse is down on the knob. Never calls onChange. */
    void setDisplayedValue (double value);
    /** Opens typed entry over the value line. */
    void editValue();
    /** Typed text to a value: a shown text selects its value, else the digits are read. */
    void commitText (const juce::String& text);
    void updateTooltip();
    juce::String valueText() const;
    double getValue() const { return slider.getValue(); }

    /** The value line (the design's 15 pixels) and the label line (16), each grown to hold its
        font at larger text scales. */
    juce::Rectangle<int> valueLine() const;
    juce::Rectangle<int> labelLine() const;
    void listTexts (std::vector<DrawnText>& out) const override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    std::function<void (double)> onChange;
    std::function<void()> onDragStart;
    juce::String label;
    KnobSlider slider;
    std::function<juce::String (double)> formatter;
    bool quiet = false;
    ValueField valueField;

private:
    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override;
    void sliderDragEnded (juce::Slider*) override;
};

/** A drop-down list of a settings choice; item ids count from 1, `onChange` gets the index. */
class ValueCombo final : public juce::Component
{
public:
    explicit ValueCombo (const juce::StringArray& items);
    /** Shows an index without notification, unless it is shown already or the list is open. */
    void show (int index);
    void resized() override;

    std::function<void (int)> onChange;
    NemraComboBox box;
};

/** A toggle button of a settings on/off field. */
class ValueToggle final : public juce::Component
{
public:
    explicit ValueToggle (const juce::String& label);
    void setState (bool on);
    void resized() override;

    std::function<void (bool)> onChange;
    juce::ToggleButton button;
};

} // namespace nemra::gui

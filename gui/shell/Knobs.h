#pragma once

#include "gui/shell/TextFit.h"
#include "gui/shell/UiContext.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace nemra::fx
{
class FxUnit;
}

namespace nemra::gui
{

/** A slider whose Ctrl- or Alt-click resets it to its double-click value inside one drag
    notification, and whose double-click may open typed entry (`onEdit`). */
class EditableSlider : public juce::Slider
{
public:
    EditableSlider();
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    std::function<void()> onEdit;
    bool resetClick = false;

protected:
    /** True when the press was a reset click (already handled). */
    bool handleResetClick (const juce::MouseEvent&);
};

/** The rotary slider of the knobs: a full sweep is 200 pixels of right-plus-up movement
    (1,000 with Shift), with the pointer hidden and unbounded while dragging. */
class KnobSlider final : public EditableSlider
{
public:
    KnobSlider();
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    juce::Point<float> dragPosition, downScreenPosition;
    double dragProportion = 0.0;
    bool pointerHidden = false;

private:
    bool rightPress = false;
};

/** A combo box whose list opens as an overlay menu. */
class NemraComboBox final : public juce::ComboBox
{
public:
    NemraComboBox();
    void showPopup() override;
};

/** Typed value entry over part of a component. */
class ValueField
{
public:
    class Editor final : public juce::TextEditor
    {
    public:
        void finish (bool commit);
        std::function<void (juce::String)> onCommit;
        bool finished = false;
    };

    ValueField();
    ~ValueField();
    void open (juce::Component& owner, juce::Rectangle<int> area, const juce::String& text,
               std::function<void (juce::String)> commit);
    Editor* getEditor() const noexcept { return editor.get(); }

private:
    std::unique_ptr<Editor> editor;
};

/** Typed entry of one store parameter: the text (else the current value's text) in a field;
    a commit writes the parsed value (the current value when it does not parse) bracketed. */
void editParamValue (ValueField& field, UiContext& ctx, int param, juce::Component& owner, juce::Rectangle<int> area,
                     const juce::String& text);

/** A rotary knob bound to a store parameter: label line, modulation ring, lock mark, drop
    target for modulation sources, context menu, glides on preset loads. */
class ParamKnob final : public juce::Component,
                        public Refreshable,
                        public juce::DragAndDropTarget,
                        public TextSource,
                        private juce::Slider::Listener
{
public:
    ParamKnob (UiContext& ctx, int registryIndex, const juce::String& label = {});
    ParamKnob (UiContext& ctx, ModuleType module, int instance, int paramIndex, const juce::String& label = {});
    ~ParamKnob() override;

    void editValue();
    void showMenu();
    void updateTooltip();
    ModDestination destination() const { return { param, 0, -1 }; }
    /** Changes the caption, lays the knob out again and repaints. */
    void setLabel (const juce::String& text);

    /** The caption line under (or above) the knob: the design's 16 (15 above) pixels, grown to
        hold the caption font at larger text scales, and two lines when `maxCaptionLines` allows
        it and the caption does not fit one. The value line above the knob likewise (15). */
    juce::Rectangle<int> labelLine() const;
    juce::Rectangle<int> valueLine() const;
    int captionLines() const;
    /** The caption and a value as drawn in a line (a value too wide loses its bracketed part). */
    DrawnText captionText() const;
    DrawnText valueTextIn (juce::Rectangle<int> line, const juce::String& value) const;
    static juce::String shownValue (const juce::String& value, int width);
    void listTexts (std::vector<DrawnText>& out) const override;

    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void refresh() override;
    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDragEnter (const SourceDetails&) override;
    void itemDragExit (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;

    UiContext* ctx;
    int param;
    KnobSlider slider;
    juce::String label, valueText;
    bool hovered = false, dropHighlight = false, dragging = false;
    bool showLabel = true, showValueAbove = false;
    /** The caption in a 15-pixel line above the knob instead of below it. */
    bool captionAbove = false;
    /** Lines the caption may wrap onto when it does not fit on one. */
    int maxCaptionLines = 1;
    std::uint8_t lockState = 0;
    int modFocus = 0;
    int lastPatchVersion = 0;
    bool gliding = false;
    float glideFrom = 0.0f, glideTo = 0.0f;
    ValueField valueField;

private:
    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override;
    void sliderDragEnded (juce::Slider*) override;
    bool gestureOpen = false;
};

/** A knob (or, for choice and on/off parameters, a combo box) bound to one effect unit
    parameter; writes the unit directly, without undo checkpoint or host gesture. */
class FxKnob final : public juce::Component,
                     public Refreshable,
                     public juce::DragAndDropTarget,
                     public TextSource,
                     private juce::Slider::Listener
{
public:
    FxKnob (UiContext& ctx, std::shared_ptr<fx::FxUnit> unit, int paramIndex);
    ~FxKnob() override;

    void editValue();
    ModDestination destination() const;

    void paint (juce::Graphics&) override;
    void resized() override;
    void refresh() override;
    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;
    void listTexts (std::vector<DrawnText>& out) const override;

    UiContext* ctx;
    std::shared_ptr<fx::FxUnit> unit;
    int param;
    KnobSlider slider;
    NemraComboBox combo;
    juce::Rectangle<int> valueArea, nameArea;
    bool isChoice = false;
    bool lastHovered = false;
    float lastValue = 1e30f;
    int modFocus = 0;
    ValueField valueField;

private:
    const ParamSpec& spec() const;
    void write (float plain);
    void sliderValueChanged (juce::Slider*) override;
};

} // namespace nemra::gui

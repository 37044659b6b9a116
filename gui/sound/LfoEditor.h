#pragma once

#include "gui/shell/Controls.h"
#include "gui/sound/TabStrip.h"
#include "model/Patch.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace nemra::gui
{

/** The drawn shape of one LFO: points are dragged, added and removed by double click, segments
    bent by their handles; a right click offers preset shapes and point-bus modulations. Every
    finished edit is one patch edit. */
class LfoEditor final : public juce::Component, public Refreshable, public juce::SettableTooltipClient
{
public:
    LfoEditor (UiContext& ctx, int lfo);
    ~LfoEditor() override;

    void setLfo (int lfo);
    /** Replaces the shape by preset 1..8 ("Sine" .. "Steps 4"; others give "Ramp Env") and commits. */
    void applyShape (int shape);
    /** Writes the working curve into the patch; an insertion (+1) or removal (-1) at `point`
        renumbers the point modulations. */
    void commit (int point, int delta);
    /** Adds or removes the point modulation {bus, lfo, point, target}; target -1 removes every
        modulation of the point. */
    void togglePointMod (int point, int target, int bus);

    /** "X1 C16": the point's modulations, target letter and bus number. */
    juce::String pointModLabel (int point) const;
    /** The context menu for a point (-1: empty space). */
    juce::PopupMenu contextMenu (int point) const;
    void handleMenuResult (int point, int id);

    juce::Rectangle<float> plotBounds() const;
    juce::Point<float> pointPosition (int index) const;
    int pointAt (juce::Point<float> p) const;
    int handleAt (juce::Point<float> p) const;

    void refresh() override;
    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    UiContext& ctx;
    int lfo;
    Curve curve;
    std::vector<PointMod> pointMods;
    int lastPatchVersion = -1;
    int draggedPoint = -1, bentSegment = -1;
    int hoveredPoint = -1, hoveredHandle = -1;
    float bendStart = 0.0f, bendDirection = 1.0f, bendStartY = 0.0f;
    float phase = 0.0f;

private:
    bool hasHandle (int segment) const;
    juce::Point<float> toUnit (juce::Point<float> p) const;
    void startBend (int segment, float mouseY);
};

/** The LFO editor with its tabs, preset shapes, trigger and type menus, switches and knobs. */
class LfoPanel final : public juce::Component
{
public:
    explicit LfoPanel (UiContext& ctx);

    void selectLfo (int lfo);
    void setEmbedded (bool embedded);

    void paint (juce::Graphics&) override;
    void resized() override;

    UiContext& ctx;
    TabStrip tabs;
    LfoEditor editor;
    NemraComboBox shapeCombo;
    std::unique_ptr<ParamCombo> triggerCombo, typeCombo;
    std::unique_ptr<ParamToggle> tempoSync, rate10x, mono;
    std::vector<std::unique_ptr<ParamKnob>> knobs;
    int current = 0;
    bool embedded = false;
    float slide = 0.0f; // sideways move of the last change of LFO
};

} // namespace nemra::gui

#pragma once

#include "model/ModRouting.h"

#include "gui/shell/TextFit.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace nemra::gui
{

/** A row of named tabs with one selected: the highlight glides to a new selection, tabs
    brighten under the mouse, and a tab with a modulation source drags as "modsrc:N" onto a
    control. Message thread only. */
class TabStrip : public juce::Component, public TextSource
{
public:
    /** `sources` may be shorter than `names` or empty; 0 = the tab is no source. */
    TabStrip (juce::StringArray names, std::vector<ModSource> sources);

    /** Empty for an index out of range. With a width for every tab those are used as they
        are; otherwise the strip's width is shared evenly, edges rounded. */
    juce::Rectangle<int> tabBounds (int index) const;
    /** The tab containing x, or -1. */
    int tabAt (int x) const;

    void paint (juce::Graphics&) override;
    void listTexts (std::vector<DrawnText>& out) const override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    /** Called with the tab clicked (press and release on the same tab, no drag). */
    std::function<void (int)> onChange;
    /** Called with the hovered tab's source when the hovered tab changes (0 = none). */
    std::function<void (ModSource)> onHover;
    float textHeight = 13.5f;
    juce::StringArray names;
    std::vector<ModSource> sources;
    std::vector<int> widths;
    int totalWidth = 0; // the sum of `widths`, for the owner's layout
    int selected = 0;   // the owner may set it, then repaints
    int pressed = -1, hovered = -1;
    bool dragging = false;

private:
    ModSource sourceOf (int tab) const noexcept;
};

} // namespace nemra::gui

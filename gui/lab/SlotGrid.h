#pragma once

#include "gui/shell/TextFit.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace nemra::gui
{

/** The twelve slot cells of the sequencer pages, three columns by four rows: number, text,
    selection, content and a playing glow; in clip form each cell has a launch button in its
    bottom-right corner. The page writes the state and repaints. Message thread only. */
class SlotGrid final : public juce::Component, public TextSource
{
public:
    explicit SlotGrid (bool isClip);

    /** A cell's number (top left) and its text (up to two lines below it, clear of the launch
        button); the number's line grows with the text scale and the text moves down with it. */
    DrawnText numberText (int index) const;
    DrawnText cellText (int index) const;
    void listTexts (std::vector<DrawnText>& out) const override;

    juce::Rectangle<int> cellBounds (int index) const;
    juce::Rectangle<int> launchZone (int index) const;
    /** The first cell holding the point, or -1. */
    int cellAt (juce::Point<int> p) const;

    void paint (juce::Graphics&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    std::function<void (int)> onSelect;
    std::function<void (int)> onLaunch;
    const bool isClip;
    juce::StringArray texts;
    int selected = 0;
    int playingMask = 0;
    int contentMask = 0;
    float pulse = 0.0f;

private:
    juce::Point<int> pointer { -1, -1 };
    bool pointerInside = false;
};

/** The step graph: the order in which an arpeggiator shape plays four held notes over its
    octave range, one column per step, with the step being played lit. */
class ShapeView final : public juce::Component, public TextSource
{
public:
    void paint (juce::Graphics&) override;
    void listTexts (std::vector<DrawnText>& out) const override;

    int shape = 0;
    int range = 0;
    int step = -1;
};

} // namespace nemra::gui

#pragma once

#include "gui/shell/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace nemra::gui
{

/** A button drawn by a painter function: hover, press and on states animated, an optional
    frame, the icon in a palette colour read at each paint. */
class IconButton : public juce::Button
{
public:
    using Painter = std::function<void (juce::Graphics&, juce::Rectangle<float>, juce::Colour)>;

    IconButton (const juce::String& name, Painter painter);
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    bool framed = false;
    const juce::Colour* iconColour = &Palette::text;
    Painter painter;
};

} // namespace nemra::gui

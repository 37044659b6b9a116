#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace nemra::gui
{

/** The editor's page tabs: names side by side with the selected one underlined. */
class TabStrip : public juce::Component
{
public:
    TabStrip (juce::StringArray names, std::vector<int> sources);

    void paint (juce::Graphics&) override;
    void mouseUp (const juce::MouseEvent&) override;
    int tabAt (int x) const;
    juce::Rectangle<int> tabBounds (int index) const;

    std::function<void (int)> onChange;
    float textHeight = 14.5f;
    std::vector<int> widths;
    int totalWidth = 0;
    int selected = 0;
    juce::StringArray names;
    std::vector<int> sources;
};

} // namespace nemra::gui

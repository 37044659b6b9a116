#pragma once

#include "gui/shell/TextFit.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace nemra::gui
{

class PowerButton;

/** The titled panel base: a rounded panel with a 32-pixel header holding the title, an
    optional power button on the left and an optional menu icon on the right. */
class Section : public juce::Component, public TextSource
{
public:
    explicit Section (const juce::String& title);
    ~Section() override;

    /** Takes ownership; the previous button is destroyed. */
    void setPowerButton (std::unique_ptr<PowerButton> button);
    PowerButton* getPowerButton() const noexcept { return powerButton.get(); }

    /** The header (top 32 pixels or less) and its content area (inset 12 on each side). */
    juce::Rectangle<int> headerBounds() const;
    juce::Rectangle<int> headerContent() const;

    /** Where the title is drawn: the header content less the power button and the menu icon. */
    juce::Rectangle<int> titleArea() const;
    /** The title; sections that draw more text add theirs after calling this. */
    void listTexts (std::vector<DrawnText>& out) const override;

    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    /** The panel and the menu icon, without the title. */
    void paintPanel (juce::Graphics&);
    /** The panel, then what `content` draws, then every text listTexts lists, in its colour. */
    void paintWithTexts (juce::Graphics&, const std::function<void()>& content);

    bool plain = false;
    juce::String title;
    std::function<void (juce::Point<int>)> onMenu;

private:
    std::unique_ptr<PowerButton> powerButton;
};

} // namespace nemra::gui

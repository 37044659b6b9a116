#pragma once

#include "gui/shell/Section.h"
#include "gui/shell/ThemeStore.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace nemra::gui
{

/** The theme list, the text size and the buttons that make, edit and delete user themes. */
class AppearancePanel final : public Section, public theme::Listener
{
public:
    AppearancePanel();
    ~AppearancePanel() override;

    /** Opens the theme builder next to the panel for a new theme or for the current one; does
        nothing without a parent or while the builder it opened is still open. */
    void openThemeBuilder (bool edit);

    /** Refills the combo, the slider and the buttons' states from the theme store. */
    void refreshThemes();
    void appearanceChanged() override { refreshThemes(); }

    /** The open builder's box, or null. */
    juce::CallOutBox* openBox() const { return box.getComponent(); }

    void paint (juce::Graphics&) override;
    void listTexts (std::vector<DrawnText>& out) const override;
    void resized() override;

    juce::ComboBox themeBox;
    juce::Slider textSize { juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight };
    juce::TextButton newButton { "New theme" }, editButton { "Edit" }, deleteButton { "Delete" };

private:
    std::vector<theme::Theme> themes;
    juce::Rectangle<int> themeCaption, textCaption;
    juce::Component::SafePointer<juce::CallOutBox> box;
};

/** The default name of a new theme: "My theme", else "My theme 2", "My theme 3" ... whichever
    no theme of the list has. */
juce::String defaultThemeName (const std::vector<theme::Theme>& themes);

/** The builder shown in the appearance panel's call-out box; made here for the tests and the
    snapshot program. */
std::unique_ptr<juce::Component> makeThemeBuilder (const theme::Theme& theme, bool edit);

} // namespace nemra::gui

#include "gui/sound/SoundPages.h"

#include "gui/shell/LookAndFeel.h"

namespace nemra::gui
{

PageFrame::PageFrame (UiContext& c, const juce::String& t) : ctx (c), title (t) {}

void PageFrame::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().reduced (16);
    drawPanel (g, area.toFloat(), 10.0f);
    drawSectionTitle (g, area.reduced (16, 0).withHeight (40), title);
}

OscPage::OscPage (UiContext& c) : PageFrame (c, "Sound") {}

GlobalPage::GlobalPage (UiContext& c) : PageFrame (c, "Global") { addAndMakeVisible (appearance); }

void GlobalPage::resized()
{
    appearance.setBounds (getLocalBounds().reduced (32).withTrimmedTop (40).withHeight (160).withWidth (std::min (760, getWidth() - 64)));
}

} // namespace nemra::gui

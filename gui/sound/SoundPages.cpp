/*
 * Draws a titled panel inset 16 pixels from the component's edges, with the title in a 40-pixel
 * strip at its top.
 */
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

} // namespace nemra::gui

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

OscPage::OscPage (UiContext& c) : PageFrame (c, "Sound") { addAndMakeVisible (oscPanel); }

void OscPage::resized()
{
    // The editor area below the diagram and the block row, left of the modulator dock.
    const int iw = std::max (0, getWidth() - 32), ih = std::max (0, getHeight() - 24);
    const int sh = std::min (ih, 40), g1 = std::min (ih - sh, 8), rh = std::min (ih - sh - g1, 236);
    const int rem = ih - sh - g1 - rh, g2 = std::min (rem, 12);
    const int cw = (10 * getWidth() - 680) / 38;
    const int dw = std::min (iw, std::max (0, iw - 3 * std::max (0, cw) - 36));
    const int ew = (iw - dw) - std::min (iw - dw, 12);
    oscPanel.setBounds (16, 12 + sh + g1 + rh + g2, ew, rem - g2);
}

} // namespace nemra::gui

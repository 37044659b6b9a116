#include "gui/sound/TabStrip.h"

#include "gui/shell/LookAndFeel.h"

namespace nemra::gui
{

TabStrip::TabStrip (juce::StringArray n, std::vector<int> s) : names (std::move (n)), sources (std::move (s))
{
    setRepaintsOnMouseActivity (true);
}

juce::Rectangle<int> TabStrip::tabBounds (int index) const
{
    int x = 0;
    for (int i = 0; i < index && i < (int) widths.size(); ++i)
        x += widths[(size_t) i];
    const int w = index < (int) widths.size() ? widths[(size_t) index] : 0;
    return { x, 0, w, getHeight() };
}

int TabStrip::tabAt (int x) const
{
    for (int i = 0; i < names.size(); ++i)
        if (tabBounds (i).getHorizontalRange().contains (x))
            return i;
    return -1;
}

void TabStrip::paint (juce::Graphics& g)
{
    const auto mouse = getMouseXYRelative();
    const int hovered = isMouseOver() ? tabAt (mouse.x) : -1;
    g.setFont (themeFont (textHeight, kMedium));
    for (int i = 0; i < names.size(); ++i)
    {
        const auto r = tabBounds (i);
        g.setColour (i == selected ? Palette::text : (i == hovered ? Palette::text.withAlpha (0.8f) : Palette::textDim));
        g.drawFittedText (names[i], r, juce::Justification::centred, 1);
        if (i == selected)
        {
            g.setColour (Palette::valueFill);
            g.fillRoundedRectangle ((float) r.getX() + 0.2f * (float) r.getWidth(), (float) r.getBottom() - 2.0f,
                                    0.6f * (float) r.getWidth(), 2.0f, 1.0f);
        }
    }
}

void TabStrip::mouseUp (const juce::MouseEvent& e)
{
    const int i = tabAt (e.x);
    if (i >= 0 && getLocalBounds().contains (e.getPosition()) && onChange != nullptr)
        onChange (i);
}

} // namespace nemra::gui

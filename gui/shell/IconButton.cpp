#include "gui/shell/IconButton.h"

#include "gui/shell/Animation.h"
#include "gui/shell/LookAndFeel.h"

namespace nemra::gui
{

IconButton::IconButton (const juce::String& name, Painter p) : juce::Button (name), painter (std::move (p)) {}

void IconButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const float on = anim::track (*this, "aOn", getToggleState() ? 1.0f : 0.0f, 160);
    const float hover = anim::track (*this, "aHover", highlighted && isEnabled() ? 1.0f : 0.0f, 120);
    const float press = anim::track (*this, "aDown", down ? 1.0f : 0.0f, down ? 40 : 180);
    const auto bounds = getLocalBounds().toFloat();

    if (framed)
        drawHighlightPanel (g, bounds.reduced (0.6f * press), 6.0f, std::max (0.6f * on, hover));
    else if (hover > 0.01f || press > 0.01f)
    {
        const float side = std::min (bounds.getWidth(), bounds.getHeight());
        g.setColour (Palette::text.withAlpha (0.06f * hover + 0.08f * press));
        g.fillRoundedRectangle (bounds.withSizeKeepingCentre (side, side).reduced (1.5f + press), 6.0f);
    }

    if (painter != nullptr)
    {
        auto colour = iconColour->interpolatedWith (Palette::accent, on);
        if (! isEnabled())
            colour = colour.withMultipliedAlpha (0.4f);
        painter (g, bounds, colour);
    }
}

} // namespace nemra::gui

/*
 * Draws a button in layers: a frame or a soft square behind, then the icon through the painter
 * callback. Three tracked values, for on, hover and press, each under its own key on this button,
 * set the sizes, offsets and colours of both layers.
 */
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
    const float x = 0.0f, y = 0.0f;
    const float o = (float) std::max (getWidth() - 1, 0), t = (float) std::max (getHeight() - 1, 0);

    if (framed)
    {
        // The frame sinks slightly while pressed.
        drawHighlightPanel (g, { x + 0.5f + 0.6f * press, y + 0.5f + 0.6f * press, std::max (o - 1.2f * press, 0.0f),
                                 std::max (t - 1.2f * press, 0.0f) },
                            6.0f, std::max (0.6f * on, hover));
    }
    else if (hover > 0.01f || press > 0.01f)
    {
        const float side0 = std::min (o, t);
        // A 32 by 32 button gives side0 31 and a 29-pixel square at 1.5; a full press makes it 27
        // at 2.5, so its centre stays at 16.
        const float side = std::max (side0 - 2.0f - 2.0f * press, 0.0f);
        g.setColour (Palette::text.withAlpha (0.06f * hover + 0.08f * press));
        g.fillRoundedRectangle (x + (o - side0) / 2.0f + 1.5f + press, y + (t - side0) / 2.0f + 1.5f + press, side, side, 6.0f);
    }

    if (painter == nullptr)
        return;
    auto colour = iconColour->interpolatedWith (Palette::accent, on);
    // At full hover the weight is 0.15 / 1.15, so the icon moves about 13% towards the text
    // colour.
    if (isEnabled())
        colour = colour.interpolatedWith (Palette::text, 0.15f * hover / (1.0f + 0.15f * hover));
    else
        colour = colour.withAlpha (0.35f);
    const float k = 1.0f - 0.06f * press;
    const juce::Rectangle<float> icon (x + 0.5f, y + 0.5f, o, t);
    painter (g, icon.withSizeKeepingCentre (o * k, t * k), colour);
}

} // namespace nemra::gui

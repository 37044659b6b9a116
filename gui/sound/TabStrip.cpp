/*
 * Lays out a row of tabs and turns mouse events into selection, hover reports and drags of a
 * modulation source. Hit testing, the drag image, the highlight and the captions take their
 * rectangles from tabBounds, so they agree on where a tab is. A press stores the tab; a later drag
 * sets a flag that stops the release from counting as a click. Painting blends between
 * neighbouring tabs from one animated position.
 */
#include "gui/sound/TabStrip.h"

#include "gui/shell/Animation.h"
#include "gui/shell/LookAndFeel.h"
#include "gui/shell/UiContext.h"

#include <cmath>

namespace nemra::gui
{

using P = Palette;

TabStrip::TabStrip (juce::StringArray n, std::vector<ModSource> s) : names (std::move (n)), sources (std::move (s)) {}

juce::Rectangle<int> TabStrip::tabBounds (int index) const
{
    const int n = names.size();
    if (index < 0 || index >= n)
        return {};
    // A list with too few or too many widths is ignored, which also keeps the indexing below in
    // range.
    if ((int) widths.size() == n)
    {
        int x = 0;
        for (int i = 0; i < index; ++i)
            x += widths[(size_t) i];
        return { x, 0, widths[(size_t) index], getHeight() };
    }
    const double W = getWidth();
    // Both edges use the same formula, so a tab ends exactly where the next begins: 100 px over 3
    // tabs gives edges 0, 33, 67, 100.
    const int x0 = (int) std::round (index * W / n), x1 = (int) std::round ((index + 1) * W / n);
    return { x0, 0, x1 - x0, getHeight() };
}

int TabStrip::tabAt (int x) const
{
    for (int i = 0; i < names.size(); ++i)
    {
        const auto r = tabBounds (i);
        // The right edge is excluded, so an x on a shared edge belongs to the right-hand tab.
        if (r.getX() <= x && x < r.getRight())
            return i;
    }
    return -1;
}

ModSource TabStrip::sourceOf (int tab) const noexcept
{
    return tab >= 0 && tab < (int) sources.size() ? sources[(size_t) tab] : ModSource (0);
}

void TabStrip::mouseDown (const juce::MouseEvent& e)
{
    pressed = tabAt (e.x);
    dragging = false;
}

void TabStrip::mouseDrag (const juce::MouseEvent& e)
{
    // A press outside the tabs leaves pressed at -1, whose source is 0, so the code below runs
    // with a valid index.
    if (dragging || e.getDistanceFromDragStart() <= 5 || sourceOf (pressed) == 0)
        return;
    auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this);
    if (container == nullptr)
        return;
    // Set once a container is found; without one, a release on the same tab still selects it.
    dragging = true;

    const auto tab = tabBounds (pressed);
    juce::Image image (juce::Image::ARGB, std::max (1, tab.getWidth()), std::max (1, tab.getHeight()), true);
    {
        juce::Graphics g (image);
        const auto area = image.getBounds().toFloat();
        g.setColour (P::accentDim);
        g.fillRoundedRectangle (area.reduced (1.0f), 6.0f);
        g.setColour (P::text);
        g.setFont (themeFont (textHeight, kMedium));
        g.drawText (sentenceCase (names[pressed]), area, juce::Justification::centred, false);
    }
    container->startDragging (modSourceDescription (sourceOf (pressed)), this, juce::ScaledImage (image, 1.0), false);
}

void TabStrip::mouseUp (const juce::MouseEvent& e)
{
    if (! dragging && pressed >= 0 && tabAt (e.x) == pressed)
    {
        selected = pressed;
        repaint();
        if (onChange != nullptr)
            onChange (selected);
    }
    pressed = -1;
    dragging = false;
}

void TabStrip::mouseMove (const juce::MouseEvent& e)
{
    const int h = tabAt (e.x);
    // Moves within one tab end here, so onHover and the repaint run once per change.
    if (h == hovered)
        return;
    hovered = h;
    repaint();
    if (onHover != nullptr)
        onHover (sourceOf (h));
}

void TabStrip::mouseExit (const juce::MouseEvent&)
{
    hovered = -1;
    repaint();
    if (onHover != nullptr)
        onHover (0);
}

void TabStrip::listTexts (std::vector<DrawnText>& out) const
{
    for (int i = 0; i < names.size(); ++i)
        out.push_back ({ sentenceCase (names[i]), themeFont (textHeight, kMedium), tabBounds (i), juce::Justification::centred, 1, "tab" });
}

void TabStrip::paint (juce::Graphics& g)
{
    const float s = anim::track (*this, "aSel", (float) selected, 220);
    const int n = names.size();
    if (n > 0)
    {
        // While gliding, s lies between two tabs: 2.25 gives a = 2, b = 3, f = 0.25. On the last
        // tab a and b coincide, and a negative s rests on tab 0.
        const int a = s < 0.0f ? 0 : juce::jlimit (0, n - 1, (int) std::floor (s));
        const int b = s < 0.0f ? std::min (1, n - 1) : juce::jlimit (0, n - 1, a + 1);
        const float f = juce::jlimit (0.0f, 1.0f, s - (float) a);
        const auto ra = tabBounds (a).toFloat(), rb = tabBounds (b).toFloat();
        const float x = ra.getX() + f * (rb.getX() - ra.getX());
        const float w = ra.getWidth() + f * (rb.getWidth() - ra.getWidth());
        const juce::Rectangle<float> highlight (x + 2.0f, ra.getY() + 2.0f, std::max (0.0f, w - 4.0f),
                                                std::max (0.0f, ra.getHeight() - 4.0f));
        drawHighlightPanel (g, highlight, 6.0f, 0.0f);
    }

    g.setFont (themeFont (textHeight, kMedium));
    for (int i = 0; i < n; ++i)
    {
        const float v = 0.6f * anim::track (*this, juce::Identifier ("aHov" + juce::String (i)), i == hovered ? 1.0f : 0.0f, 120);
        // Closeness to the highlight: at s = 2.25 tab 2 gets 0.75 and tab 3 gets 0.25. Hover adds
        // no more than 0.6, so the larger of the two wins.
        const float c = 1.0f - std::min (std::abs (s - (float) i), 1.0f);
        g.setColour (P::textDim.interpolatedWith (P::text, std::max (v, c)));
        g.drawText (sentenceCase (names[i]), tabBounds (i), juce::Justification::centred, false);
    }
}

} // namespace nemra::gui

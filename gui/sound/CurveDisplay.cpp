/*
 * Draws one bend parameter as an exponential curve and edits it by vertical dragging. Drags are
 * written as parameter changes through the context, while painting and refreshing read the value
 * back from the processor's store, so changes made elsewhere show up too. One flag pairs each
 * gesture begin with a single end, even when the component is destroyed in the middle of a drag.
 */
#include "gui/sound/CurveDisplay.h"

#include "gui/shell/LookAndFeel.h"
#include "plugin/NemraProcessor.h"

#include <cmath>

namespace nemra::gui
{

CurveDisplay::CurveDisplay (UiContext& c, std::uint8_t moduleType, int instance, int paramIndex)
    : ctx (c), param (paramRegistry().valueIndex ((ModuleType) moduleType, instance, paramIndex))
{
    ctx.addRefreshable (this);
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
}

CurveDisplay::~CurveDisplay()
{
    if (gestureOpen)
        ctx.endGesture (param);
    ctx.removeRefreshable (this);
}

void CurveDisplay::refresh()
{
    const float value = ctx.getProcessor().store.value (param);
    if (value != cached)
    {
        cached = value;
        repaint();
    }
}

void CurveDisplay::paint (juce::Graphics& g)
{
    drawGrid (g, getLocalBounds().toFloat(), 0, 0, 5.0f);
    const auto plot = getLocalBounds().toFloat().reduced (7.0f);
    const float value = ctx.getProcessor().store.value (param);
    const float l = juce::jlimit (-1.0f, 1.0f, value * 0.01f);
    juce::Path path;
    for (int i = 0; i <= 48; ++i)
    {
        const float t = (float) i / 48.0f;
        // At value 50, l is 0.5 and the halfway point lands at (1 - e^-1.75) / (1 - e^-3.5), about
        // 0.85 of the height. Near zero both brackets vanish and the quotient would be 0 / 0, so a
        // straight line is used.
        const float u = std::abs (l) >= 0.0001f ? (1.0f - std::exp (-7.0f * l * t)) / (1.0f - std::exp (-7.0f * l)) : t;
        const juce::Point<float> p { plot.getX() + t * plot.getWidth(), plot.getBottom() - plot.getHeight() * u };
        if (i == 0)
            path.startNewSubPath (p);
        else
            path.lineTo (p);
    }
    g.setColour (Palette::valueFill);
    g.strokePath (path, juce::PathStrokeType (1.75f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void CurveDisplay::mouseDown (const juce::MouseEvent&)
{
    dragStart = ctx.getProcessor().store.value (param);
    if (! gestureOpen)
        ctx.beginGesture (param);
    gestureOpen = true;
}

void CurveDisplay::mouseDrag (const juce::MouseEvent& e)
{
    if (! gestureOpen)
        return;
    const auto& spec = ctx.spec (param);
    // Screen y grows downward, hence the minus: 10 pixels up adds 12 units to the value held at
    // the press.
    const float value = constrain (spec, dragStart - 1.2f * (float) e.getDistanceFromDragStartY());
    if (value == ctx.getProcessor().store.value (param))
        return;
    ctx.setParam (param, toNormalised (spec, value));
    refresh();
}

void CurveDisplay::mouseUp (const juce::MouseEvent&)
{
    if (gestureOpen)
        ctx.endGesture (param);
    gestureOpen = false;
}

} // namespace nemra::gui

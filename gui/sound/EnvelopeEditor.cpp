/*
 * Shows an envelope as a draggable curve and sets it in a panel with four tabs and five knobs.
 * Times become square-root widths, so short stages stay visible beside long ones, and one geometry
 * built from them serves painting, hit testing and dragging alike. A press picks a point or a
 * segment and opens its parameter gestures, dragging inverts the width and level mappings to write
 * parameters, and the release closes the same gestures. Choosing another envelope redirects the
 * display and rebuilds the knobs.
 */
#include "gui/sound/EnvelopeEditor.h"

#include "gui/shell/Animation.h"
#include "gui/shell/LookAndFeel.h"
#include "gui/sound/PanelHeader.h"
#include "model/Curve.h"
#include "plugin/NemraProcessor.h"

#include <cmath>

namespace nemra::gui
{

namespace
{

using P = Palette;

enum EnvParam
{
    kAttack = 0,
    kHold = 1,
    kDecay = 2,
    kSustain = 3,
    kRelease = 4,
    kAtkCurve = 5,
    kDecCurve = 6,
    kRelCurve = 7,
};

// Sustain has no duration of its own, so it gets a fixed width in the same square-root units as
// the timed stages.
constexpr float kPlateau = 0.55f;
// Keeps attack, decay and release from collapsing to nothing at time zero, so their end points
// stay apart. Hold gets no such minimum, so at zero its point lies exactly on the peak.
constexpr float kMinWidth = 0.02f;

} // namespace

// An attack of 0.25 gives 0.5 + 0.02 = 0.52. Negative times count as zero, which keeps the square
// roots defined.
EnvelopeWidths envelopeWidths (float attack, float hold, float decay, float release) noexcept
{
    return { std::sqrt (std::max (attack, 0.0f)) + kMinWidth, std::sqrt (std::max (hold, 0.0f)),
             std::sqrt (std::max (decay, 0.0f)) + kMinWidth, kPlateau, std::sqrt (std::max (release, 0.0f)) + kMinWidth };
}

// Runs from 0 at t = 0 to 1 at t = 1 whatever the bend; only the path between changes. A curvature
// near zero would give 0 / 0, so it falls back to the straight line.
float envelopeSegmentShape (float t, float curveValue) noexcept
{
    const float k = dsp::bendToCurvature (curveValue);
    if (std::abs (k) < 0.0001f)
        return t;
    return (1.0f - std::exp (-k * t)) / (1.0f - std::exp (-k));
}

//==============================================================================
EnvelopeDisplay::EnvelopeDisplay (UiContext& c, int env) : ctx (c), envelope (env)
{
    ctx.addRefreshable (this);
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    setTooltip ("Drag a point to change its time (and the sustain), drag a segment up and down to bend it; Shift finer, "
                "double click resets, Alt + drag the peak for a hold");
}

EnvelopeDisplay::~EnvelopeDisplay()
{
    // The display can go away during a drag, before any mouse up arrives, so gestures still open
    // are ended here.
    if (draggedPoint != 0)
        for (int p : pointParams (draggedPoint))
            ctx.endGesture (param (p));
    if (draggedSegment >= 0)
        ctx.endGesture (param (draggedSegment));
    ctx.removeRefreshable (this);
}

// Turns an index local to the envelope into the registry's index, which the store and the gesture
// calls expect. It depends on the current envelope.
int EnvelopeDisplay::param (int index) const
{
    return paramRegistry().valueIndex (ModuleType::env, envelope, index);
}

float EnvelopeDisplay::value (int index) const
{
    return ctx.getProcessor().store.value (param (index));
}

// The press and the release both walk this list, so gestures begin and end on the same parameters.
// For points with a width the time parameter must come first, because dragging takes front() as
// the one to stretch. Point 0, the fixed origin, has none.
std::vector<int> EnvelopeDisplay::pointParams (int point)
{
    switch (point)
    {
        case 1: return { kAttack };
        case 2: return { kHold };
        case 3: return { kDecay, kSustain };
        case 4: return { kSustain };
        case 5: return { kRelease };
        default: return {};
    }
}

EnvelopeDisplay::Geometry EnvelopeDisplay::geometry() const
{
    Geometry g;
    const auto widths = envelopeWidths (value (kAttack), value (kHold), value (kDecay), value (kRelease));
    g.a = widths.a;
    g.h = widths.h;
    g.d = widths.d;
    g.r = widths.r;
    g.total = widths.total();
    // During a point drag the total may grow but not drop below its value at the press. Otherwise
    // shortening a stage would rescale the whole plot under the mouse.
    if (draggedPoint != 0)
        g.total = std::max (g.total, frozenTotal);
    const float sustain = value (kSustain);
    // The level is drawn as the square of the parameter: a sustain of 0.5 sits at a quarter of the
    // height. Dragging undoes this with a square root.
    g.sustain2 = sustain * sustain;
    g.plot = getLocalBounds().toFloat().reduced (10.0f, 12.0f);
    const float top = g.plot.getY(), bottom = g.plot.getBottom();
    const float sustainY = bottom - g.sustain2 * g.plot.getHeight();
    g.points = { juce::Point<float> { g.xAt (0.0f), bottom },
                 { g.xAt (g.a), top },
                 { g.xAt (g.a + g.h), top },
                 { g.xAt (g.a + g.h + g.d), sustainY },
                 { g.xAt (g.a + g.h + g.d + kPlateau), sustainY },
                 { g.xAt (g.total), bottom } };
    return g;
}

bool EnvelopeDisplay::plotIsEmpty() const
{
    const auto plot = getLocalBounds().toFloat().reduced (10.0f, 12.0f);
    return plot.getWidth() <= 0.0f || plot.getHeight() <= 0.0f;
}

int EnvelopeDisplay::pointAt (juce::Point<float> p, bool alt) const
{
    const auto g = geometry();
    int found = 0;
    float best = 10.0f;
    // Later points are tried first, and an earlier one wins only when nearer by more than 0.01
    // pixel, so overlapping points resolve to the later one. Point 0 is left out because 0 means
    // nothing was hit.
    for (int candidate : { 5, 4, 3, 2, 1 })
    {
        const float distance = g.points[(size_t) candidate].getDistanceFrom (p);
        if (distance < 10.0f && (found == 0 ? distance <= best : distance < best - 0.01f))
        {
            found = candidate;
            best = distance;
        }
    }
    // With no hold, points 1 and 2 coincide and the loop settles on 2. A plain press should then
    // move the attack; Alt reaches the hold and pulls it out of the peak.
    if (found == 2 && ! alt && value (kHold) <= 0.0f)
        return 1;
    return found;
}

int EnvelopeDisplay::segmentAt (float x) const
{
    const auto g = geometry();
    if (g.plot.getWidth() <= 0.0f)
        return -1;
    // Converts the pixel back into width units. Positions left of the plot fall into the attack
    // and those right of it into the release; the hold and the sustain plateau are flat and have
    // nothing to bend, so they give -1.
    const float t = (x - g.plot.getX()) / g.plot.getWidth() * g.total;
    if (t < g.a)
        return kAtkCurve;
    if (t >= g.a + g.h && t < g.a + g.h + g.d)
        return kDecCurve;
    if (t >= g.a + g.h + g.d + kPlateau)
        return kRelCurve;
    return -1;
}

juce::String EnvelopeDisplay::pointLabel (int point) const
{
    juce::StringArray parts;
    for (int p : pointParams (point))
    {
        const auto& spec = ctx.spec (param (p));
        parts.add (sentenceCase (spec.name) + " " + juce::String (formatValue (spec, value (p))));
    }
    return parts.joinIntoString ("  ");
}

void EnvelopeDisplay::refresh()
{
    std::array<float, 9> now {};
    for (int i = 0; i < 8; ++i)
        now[(size_t) i] = value (i);
    // The ninth entry is the running envelope level, kept in the cache for paint(). Relaxed order
    // is enough, as the number is only drawn and guards no other data.
    now[8] = ctx.getProcessor().engine.envLevels[(size_t) envelope].load (std::memory_order_relaxed);
    if (now != cache)
    {
        cache = now;
        repaint();
    }
}

void EnvelopeDisplay::paint (juce::Graphics& gr)
{
    drawGrid (gr, getLocalBounds().toFloat(), 8, 4, 6.0f);
    const auto g = geometry();
    const auto& pts = g.points;

    juce::Path path;
    path.startNewSubPath (pts[0]);
    auto segment = [&] (float t0, float t1, float l0, float l1, float curveValue)
    {
        // Starts at 1 because the path already stands at the segment's first point.
        for (int i = 1; i <= 32; ++i)
        {
            const float t = (float) i / 32.0f;
            const float level = l0 + (l1 - l0) * envelopeSegmentShape (t, curveValue);
            path.lineTo (g.xAt (t0 + (t1 - t0) * t), g.plot.getBottom() - level * g.plot.getHeight());
        }
    };
    segment (0.0f, g.a, 0.0f, 1.0f, value (kAtkCurve));
    path.lineTo (pts[2]);
    segment (g.a + g.h, g.a + g.h + g.d, 1.0f, g.sustain2, value (kDecCurve));
    path.lineTo (pts[4]);
    const float releaseStart = g.a + g.h + g.d + kPlateau;
    segment (releaseStart, releaseStart + g.r, g.sustain2, 0.0f, value (kRelCurve));

    // The area is closed along the bottom in a copy, so the stroke below does not outline the
    // baseline.
    juce::Path fill (path);
    fill.lineTo (g.xAt (releaseStart + g.r), g.plot.getBottom());
    fill.lineTo (pts[0]);
    fill.closeSubPath();
    gr.setColour (P::accent.withAlpha (0.14f));
    gr.fillPath (fill);
    gr.setColour (P::accent);
    gr.strokePath (path, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    const int highlighted = draggedPoint != 0 ? draggedPoint : hoveredPoint;
    for (int i = 0; i < 6; ++i)
    {
        const bool lit = i != 0 && i == highlighted;
        const float outer = lit ? 13.0f : 9.0f, inner = lit ? 5.85f : 4.05f;
        gr.setColour (P::accent);
        gr.fillEllipse (juce::Rectangle<float> (outer, outer).withCentre (pts[(size_t) i]));
        gr.setColour (lit ? P::text : P::display);
        gr.fillEllipse (juce::Rectangle<float> (inner, inner).withCentre (pts[(size_t) i]));
    }

    if (draggedPoint != 0)
    {
        const auto text = pointLabel (draggedPoint);
        const auto font = themeNumberFont (12.5f, kRegular);
        const float width = (float) font.getStringWidth (text) + 8.0f;
        const auto point = pts[(size_t) draggedPoint];
        const float boxWidth = std::min (g.plot.getWidth(), width), boxHeight = std::min (g.plot.getHeight(), 16.0f);
        const float x = juce::jlimit (g.plot.getX(), g.plot.getX() + std::max (g.plot.getWidth() - width, 0.0f), point.x - width / 2.0f);
        // Points in the lower half get the label above, the others below. The 16 pixel box leaves
        // a 10 pixel gap either way (26 - 16 = 10), unless the clamp pushes it back inside the
        // plot.
        const float y = juce::jlimit (g.plot.getY(), g.plot.getY() + std::max (g.plot.getHeight() - 16.0f, 0.0f),
                                      point.y > g.plot.getCentreY() ? point.y - 26.0f : point.y + 10.0f);
        gr.setColour (P::text);
        gr.setFont (font);
        gr.drawText (text, juce::Rectangle<float> (x, y, boxWidth, boxHeight), juce::Justification::centred, false);
    }

    const float level = cache[8];
    if (level > 0.001f)
    {
        gr.setColour (P::signal);
        gr.fillEllipse (g.plot.getRight() - 6.0f, g.plot.getBottom() - level * g.plot.getHeight() - 3.0f, 6.0f, 6.0f);
    }
}

void EnvelopeDisplay::mouseMove (const juce::MouseEvent& e)
{
    if (plotIsEmpty())
        return;
    const int point = pointAt (e.position, e.mods.isAltDown());
    if (point != hoveredPoint)
    {
        hoveredPoint = point;
        setMouseCursor (point != 0 ? juce::MouseCursor::DraggingHandCursor : juce::MouseCursor::UpDownResizeCursor);
        repaint();
    }
}

void EnvelopeDisplay::mouseExit (const juce::MouseEvent&)
{
    if (hoveredPoint != 0)
    {
        hoveredPoint = 0;
        repaint();
    }
}

void EnvelopeDisplay::mouseDown (const juce::MouseEvent& e)
{
    // A plot without width or height has no scale to drag on.
    if (plotIsEmpty())
        return;
    lastMouse = e.position;
    const int point = pointAt (e.position, e.mods.isAltDown());
    if (point != 0)
    {
        // Taken before draggedPoint is set, so the total is the natural one and not held up by a
        // frozen value.
        const auto g = geometry();
        frozenTotal = g.total;
        // Point 4 carries only a level, so it has no width to drag.
        dragWidth = point == 1 ? g.a : point == 2 ? g.h : point == 3 ? g.d : point == 5 ? g.r : 0.0f;
        dragSustain2 = g.sustain2;
        draggedPoint = point;
        draggedSegment = -1;
        for (int p : pointParams (point))
            ctx.beginGesture (param (p));
        repaint();
        return;
    }
    draggedSegment = segmentAt (e.position.x);
    if (draggedSegment >= 0)
    {
        segmentStartY = e.position.y;
        segmentStartValue = value (draggedSegment);
        ctx.beginGesture (param (draggedSegment));
    }
}

void EnvelopeDisplay::mouseDrag (const juce::MouseEvent& e)
{
    if (plotIsEmpty())
        return;
    if (draggedPoint != 0)
    {
        const auto g = geometry();
        // Movement is applied step by step instead of from the press position, so pressing or
        // releasing Shift during a drag changes the speed without making the point jump.
        const auto delta = e.position - lastMouse;
        lastMouse = e.position;
        const float factor = e.mods.isShiftDown() ? 0.2f : 1.0f;
        auto write = [this] (int index, float plain)
        {
            const auto& spec = ctx.spec (param (index));
            ctx.setParam (param (index), toNormalised (spec, plain));
        };
        if (draggedPoint != 4)
        {
            const int index = pointParams (draggedPoint).front();
            const float b = index == kHold ? 0.0f : kMinWidth;
            const float maxWidth = std::sqrt (std::max (ctx.spec (param (index)).maxValue, 0.0f)) + b;
            // On a plot 300 pixels wide with a total of 2, moving 30 pixels right adds 0.2, or
            // 0.04 with Shift.
            const float width = dragWidth + factor * delta.x / g.plot.getWidth() * g.total;
            // A result that is not finite is dropped, because dragWidth carries over to the next
            // move and would stay spoiled.
            if (std::isfinite (width))
            {
                dragWidth = juce::jlimit (b, maxWidth, width);
                // Inverts envelopeWidths(): a width of 0.52 less the 0.02 minimum, squared, gives
                // 0.25 again.
                write (index, (dragWidth - b) * (dragWidth - b));
            }
        }
        if (draggedPoint == 3 || draggedPoint == 4)
        {
            // Works on the squared level so that the point follows the mouse evenly; the square
            // root is taken only when writing.
            const float level = dragSustain2 - factor * delta.y / g.plot.getHeight();
            if (std::isfinite (level))
            {
                dragSustain2 = juce::jlimit (0.0f, 1.0f, level);
                write (kSustain, std::sqrt (dragSustain2));
            }
        }
        refresh();
        return;
    }
    if (draggedSegment >= 0)
    {
        // The same bend shifts a rising segment and a falling one in opposite directions on
        // screen, so the attack reads the mouse the other way round. At 0.4 per pixel, 50 pixels
        // change the curve by 20.
        const float moved = draggedSegment == kAtkCurve ? e.position.y - segmentStartY : segmentStartY - e.position.y;
        const float curveValue = juce::jlimit (0.0f, 100.0f, segmentStartValue + 0.4f * moved);
        ctx.setParam (param (draggedSegment), toNormalised (ctx.spec (param (draggedSegment)), curveValue));
        refresh();
    }
}

void EnvelopeDisplay::mouseUp (const juce::MouseEvent&)
{
    if (draggedPoint != 0)
    {
        // Must run before draggedPoint is cleared, since the list of open gestures is derived from
        // it.
        for (int p : pointParams (draggedPoint))
            ctx.endGesture (param (p));
        draggedPoint = 0;
        frozenTotal = 0.0f;
        repaint();
    }
    else if (draggedSegment >= 0)
        ctx.endGesture (param (draggedSegment));
    draggedSegment = -1;
}

void EnvelopeDisplay::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (plotIsEmpty())
        return;
    // A point takes precedence over the segment beneath it. Resetting point 3 restores both decay
    // and sustain, each in a gesture of its own.
    std::vector<int> params = pointParams (pointAt (e.position, e.mods.isAltDown()));
    if (params.empty())
        if (const int segment = segmentAt (e.position.x); segment >= 0)
            params.push_back (segment);
    for (int p : params)
    {
        const int index = param (p);
        ctx.beginGesture (index);
        ctx.setParam (index, toNormalised (ctx.spec (index), paramRegistry().params[(size_t) index].defaultValue));
        ctx.endGesture (index);
    }
    refresh();
}

//==============================================================================
EnvPanel::EnvPanel (UiContext& c)
    : ctx (c), tabs ({ "Env 1", "Env 2", "Env 3", "Env 4" }, { 1, 2, 3, 4 }), display (c, 0)
{
    tabs.onChange = [this] (int tab) { selectEnv (tab); };
    addAndMakeVisible (tabs);
    addAndMakeVisible (display);
    selectEnv (0);
}

void EnvPanel::setEmbedded (bool e)
{
    embedded = e;
    tabs.setVisible (! e);
    resized();
    repaint();
}

void EnvPanel::selectEnv (int e)
{
    e = juce::jlimit (0, 3, e);
    // The check for empty knobs lets the constructor's first call through, even if the requested
    // envelope is already current.
    if (e == current && ! knobs.empty())
        return;
    if (! knobs.empty())
    {
        // Moving to a later tab gives -1, so the display is passed an offset of -16 and the knobs
        // -8. The fades have to start before knobs.clear() destroys the components they are given.
        slide = e > current ? -1.0f : 1.0f;
        anim::crossFade (display, 200, 16.0f * slide, 0.0f);
        for (auto& k : knobs)
            anim::crossFade (*k, 200, 8.0f * slide, 0.0f);
    }
    current = e;
    tabs.selected = e;
    tabs.repaint();
    display.envelope = e;
    display.refresh();
    // refresh() repaints only when values differ, so two envelopes with equal settings need this
    // explicit call.
    display.repaint();

    knobs.clear();
    const std::pair<int, const char*> ids[] = { { kAttack, "Attack" }, { kHold, "Hold" }, { kDecay, "Decay" },
                                                { kSustain, "Sustain" }, { kRelease, "Release" } };
    for (const auto& [index, caption] : ids)
    {
        knobs.push_back (std::make_unique<ParamKnob> (ctx, ModuleType::env, e, index, caption));
        knobs.back()->captionAbove = true;
        addAndMakeVisible (*knobs.back());
    }
    // The new knobs have no bounds until the layout runs again.
    resized();
}

void EnvPanel::resized()
{
    auto content = placeEditorTabs (*this, tabs, embedded);
    const int w = content.getWidth();
    // The knobs take 40 percent of the width, at most 600. A content width of 1000 gives a 400
    // pixel column with five knobs of 80, leaving 576 for the display after the 24 pixel gap.
    const int columnWidth = std::min (w, std::min (w * 40 / 100, 600));
    auto column = content.removeFromRight (columnWidth);
    content.removeFromRight (std::min (24, content.getWidth()));
    display.setBounds (content);

    const int knobWidth = columnWidth / 5;
    const int knobHeight = std::min (column.getHeight(), 112);
    const int top = column.getY() + (column.getHeight() - knobHeight) / 2;
    for (size_t i = 0; i < knobs.size(); ++i)
        knobs[i]->setBounds (column.getX() + (int) i * knobWidth, top, knobWidth, knobHeight);
}

void EnvPanel::paint (juce::Graphics& g)
{
    if (! embedded)
        drawPanel (g, getLocalBounds().toFloat(), 10.0f);
}

} // namespace nemra::gui

/*
 * Draws and edits the curve of one LFO and lays out the panel of controls around it. Mouse
 * gestures change a working copy of the curve; when one ends, commit() writes the copy into the
 * patch as a single edit. refresh() runs the other way, reloading curve and point modulations when
 * the patch version has moved, but not while a point or bend is being dragged. Code that needs a
 * reload sets lastPatchVersion to a differing value. The panel's knobs and menus are bound to one
 * LFO number, so choosing another LFO rebuilds them.
 */
#include "gui/sound/LfoEditor.h"

#include "factory/PatchKit.h"
#include "gui/shell/Animation.h"
#include "gui/shell/LookAndFeel.h"
#include "gui/shell/Overlays.h"
#include "gui/sound/PanelHeader.h"
#include "plugin/NemraProcessor.h"

#include <algorithm>
#include <cmath>

namespace nemra::gui
{

namespace
{

using P = Palette;

// The entry at index i is menu id i + 1, which is also the number presetShape() takes, so the
// order here and the cases there must change together.
const char* const kShapeNames[] = { "Sine", "Triangle", "Saw Up", "Saw Down", "Square", "Ramp Env", "Pulse 1/4", "Steps 4" };
const char* const kTargetMenus[] = { "Modulate X", "Modulate Y", "Modulate Curve" };
constexpr int kRemovePointMods = 999;
// Target Y (1) with bus index 4 becomes 1000 + 100 + 4 = 1104. The step of 100 leaves room for the
// 16 bus indices, and the base keeps these ids clear of the shapes and of kRemovePointMods.
constexpr int kBusItems = 1000; // + 100 x target + bus

CurvePoint pt (float x, float y, float bend = 0.0f, bool step = false)
{
    CurvePoint p;
    p.x = x;
    p.y = y;
    p.bend = bend;
    p.step = step ? 1 : 0;
    return p;
}

// Shape numbers start at 1 because they double as menu ids, where 0 means nothing was chosen. A
// point marked as a step holds its level up to the next point, so a square needs just three
// points.
std::vector<CurvePoint> presetShape (int shape)
{
    switch (shape)
    {
        case 1: return sineShape();
        case 2: return { pt (0, 0), pt (0.5f, 1), pt (1, 0) };
        case 3: return { pt (0, 0), pt (1, 1) };
        case 4: return { pt (0, 1), pt (1, 0) };
        case 5: return { pt (0, 1, 0, true), pt (0.5f, 0, 0, true), pt (1, 0) };
        case 7: return { pt (0, 1, 0, true), pt (0.25f, 0, 0, true), pt (1, 0) };
        case 8: return { pt (0, 0.25f, 0, true), pt (0.25f, 1, 0, true), pt (0.5f, 0.5f, 0, true), pt (0.75f, 0.75f, 0, true), pt (1, 0.25f) };
        // Takes number 6 and whatever has no case of its own. The factor turns a bend percentage
        // into the curve's -1..1 scale with the sign reversed: 50 percent gives 0 and 100 percent
        // gives -1.
        default: return { pt (0, 1, -0.02f * (bendPercentFor (4.2f) - 50.0f)), pt (1, 0) };
    }
}

} // namespace

//==============================================================================
LfoEditor::LfoEditor (UiContext& c, int index) : ctx (c), lfo (index)
{
    // Gives painting and hit testing valid points to work on until the first refresh() loads the
    // patch's curve.
    curve = defaultLfoCurve();
    ctx.addRefreshable (this);
    setTooltip ("Drag points, double click to add or remove one; drag the handle in a segment's middle to bend it (double "
                "click straightens it); right click for shapes, or on a point to let a point bus move it");
}

LfoEditor::~LfoEditor()
{
    // The context was handed this pointer in the constructor, so it has to be withdrawn before the
    // editor goes away.
    ctx.removeRefreshable (this);
}

void LfoEditor::setLfo (int index)
{
    lfo = index;
    // Forces refresh() to load the new LFO's curve even though the patch itself has not changed.
    // The drag state must be cleared first as well, since refresh() skips the reload during a
    // gesture.
    lastPatchVersion = -1;
    draggedPoint = bentSegment = -1;
    refresh();
}

// The margin of 12 pixels leaves room for the dots of points that sit on the plot's edge. In a
// component of 24 pixels or less the result is empty, which the mouse handlers check before they
// use it as a scale.
juce::Rectangle<float> LfoEditor::plotBounds() const
{
    return getLocalBounds().toFloat().reduced (12.0f);
}

juce::Point<float> LfoEditor::pointPosition (int index) const
{
    // Curve values grow upwards while pixels grow downwards, hence the subtraction from the
    // bottom. In a 200 x 100 plot at (12, 12) the point (0.5, 0.25) lands at x = 12 + 100 = 112
    // and y = 112 - 25 = 87.
    const auto plot = plotBounds();
    const auto& p = curve.points[(size_t) index];
    return { plot.getX() + p.x * plot.getWidth(), plot.getBottom() - p.y * plot.getHeight() };
}

// The inverse of pointPosition(), limited to 0..1 so that a drag beyond the plot stays on its
// border. It divides by the plot's size, so callers must first make sure that the plot is not
// empty.
juce::Point<float> LfoEditor::toUnit (juce::Point<float> m) const
{
    const auto plot = plotBounds();
    return { juce::jlimit (0.0f, 1.0f, (m.x - plot.getX()) / plot.getWidth()),
             juce::jlimit (0.0f, 1.0f, (plot.getBottom() - m.y) / plot.getHeight()) };
}

int LfoEditor::pointAt (juce::Point<float> m) const
{
    // The first point within 8 pixels wins, not the nearest, so of two points lying on top of each
    // other the one with the lower index is picked.
    for (size_t i = 0; i < curve.points.size(); ++i)
        if (pointPosition ((int) i).getDistanceFrom (m) < 8.0f)
            return (int) i;
    return -1;
}

// A segment that is nearly vertical or nearly flat gets no handle: there is little to bend, and
// the handle would crowd its end points. It reads point i + 1, so i must not be the last point.
// paint() and handleAt() share this test, which keeps what is drawn and what can be grabbed the
// same.
bool LfoEditor::hasHandle (int i) const
{
    const auto& a = curve.points[(size_t) i];
    const auto& b = curve.points[(size_t) i + 1];
    return b.x - a.x > 0.015f && std::abs (b.y - a.y) > 0.01f;
}

int LfoEditor::handleAt (juce::Point<float> m) const
{
    const auto plot = plotBounds();
    for (size_t i = 0; i + 1 < curve.points.size(); ++i)
    {
        if (! hasHandle ((int) i))
            continue;
        // The handle sits on the curve itself at the segment's middle x, not halfway along the
        // straight line, so it moves with the bend. paint() places it by the same rule.
        const float x = (curve.points[i].x + curve.points[i + 1].x) * 0.5f;
        const juce::Point<float> handle { plot.getX() + x * plot.getWidth(), plot.getBottom() - curve.valueAt (x) * plot.getHeight() };
        if (handle.getDistanceFrom (m) < 7.0f)
            return (int) i;
    }
    return -1;
}

juce::String LfoEditor::pointModLabel (int point) const
{
    juce::StringArray entries;
    // The target picks a letter out of "XYC", which is why values outside 0..2 are skipped. Buses
    // count from 0 in the data and from 1 on screen: target 2 on bus 15 reads "C16".
    for (const auto& m : pointMods)
        if (m.point == point && m.target >= 0 && m.target <= 2)
            entries.add (juce::String::charToString ("XYC"[m.target]) + juce::String (m.bus + 1));
    return entries.joinIntoString (" ");
}

void LfoEditor::refresh()
{
    auto& proc = ctx.getProcessor();
    const int version = proc.patchVersion.load();
    // While a point or bend is held, the reload waits, because it would replace the working curve
    // under the mouse. lastPatchVersion stays unchanged meanwhile, so the change is picked up by
    // the first refresh() after the gesture.
    if (version != lastPatchVersion && draggedPoint < 0 && bentSegment < 0)
    {
        lastPatchVersion = version;
        const auto patch = proc.getPatch();
        curve = patch.lfoShapes[(size_t) lfo];
        pointMods.clear();
        for (const auto& m : patch.pointMods)
            if (m.lfo == lfo)
                pointMods.push_back (m);
        repaint();
    }
    // The playing position is polled from the engine through an atomic. Relaxed order is enough,
    // as the number is used for display and no other data depends on it. Moves of up to 0.001 are
    // ignored to spare repaints.
    const float now = proc.engine.lfoPhases[(size_t) lfo].load (std::memory_order_relaxed);
    if (std::abs (now - phase) > 0.001f)
    {
        phase = now;
        repaint();
    }
}

void LfoEditor::paint (juce::Graphics& g)
{
    drawGrid (g, getLocalBounds().toFloat(), 8, 4, 6.0f);
    const auto plot = plotBounds();
    auto at = [&plot, this] (float x) { return juce::Point<float> (plot.getX() + x * plot.getWidth(), plot.getBottom() - curve.valueAt (x) * plot.getHeight()); };

    juce::Path path;
    // The curve is sampled at 241 evenly spaced positions, whatever the number of points, so bends
    // and steps need no drawing code of their own.
    path.startNewSubPath (at (0.0f));
    for (int i = 1; i <= 240; ++i)
        path.lineTo (at ((float) i / 240.0f));
    // The fill starts as a copy of the open outline and is closed along the plot's bottom edge;
    // the outline itself stays open, so its stroke has no line along the sides or bottom.
    juce::Path fill (path);
    fill.lineTo (plot.getBottomRight());
    fill.lineTo (plot.getBottomLeft());
    fill.closeSubPath();
    g.setColour (P::accent.withAlpha (0.14f));
    g.fillPath (fill);
    g.setColour (P::accent);
    g.strokePath (path, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    for (size_t i = 0; i < curve.points.size(); ++i)
    {
        const auto p = pointPosition ((int) i);
        const auto label = pointModLabel ((int) i);
        if (label.isNotEmpty())
        {
            g.setColour (P::signal.withAlpha (0.8f));
            g.drawEllipse (juce::Rectangle<float> (16.0f, 16.0f).withCentre (p), 1.5f);
            g.setFont (juce::Font (10.0f));
            // The label goes above a point in the lower half and below one in the upper half, so
            // it keeps inside the component at either edge.
            const float dy = p.y > (float) getHeight() * 0.5f ? -16.0f : 16.0f;
            g.drawText (label, juce::Rectangle<float> (60.0f, 12.0f).withCentre (p.translated (0.0f, dy)), juce::Justification::centred, false);
        }
        const float size = (int) i == hoveredPoint || (int) i == draggedPoint ? 13.0f : 10.0f;
        g.setColour (P::accent);
        g.fillEllipse (juce::Rectangle<float> (size, size).withCentre (p));
        g.setColour (P::text);
        g.fillEllipse (juce::Rectangle<float> (size * 0.5f, size * 0.5f).withCentre (p));
    }

    for (size_t i = 0; i + 1 < curve.points.size(); ++i)
    {
        if (! hasHandle ((int) i))
            continue;
        const bool lit = (int) i == hoveredHandle || (int) i == bentSegment;
        const float size = lit ? 10.0f : 7.0f;
        const auto r = juce::Rectangle<float> (size, size).withCentre (at ((curve.points[i].x + curve.points[i + 1].x) * 0.5f));
        g.setColour (P::display);
        g.fillEllipse (r);
        g.setColour (P::accent.withAlpha (lit ? 1.0f : 0.8f));
        g.drawEllipse (r, 1.5f);
    }

    // At exactly 0 or 1 no position marker is drawn.
    if (phase > 0.0f && phase < 1.0f)
    {
        const float x = plot.getX() + phase * plot.getWidth();
        g.setColour (P::signal.withAlpha (0.35f));
        g.fillRect (x, 4.0f, 1.0f, std::max (0.0f, (float) getHeight() - 8.0f));
        g.setColour (P::signal);
        g.fillEllipse (juce::Rectangle<float> (7.0f, 7.0f).withCentre (at (phase)));
    }
}

void LfoEditor::mouseMove (const juce::MouseEvent& e)
{
    if (plotBounds().isEmpty())
        return;
    const int point = pointAt (e.position);
    // Points take precedence over handles here, in the same order as in mouseDown(), so the
    // highlight and cursor show what a press would grab.
    const int handle = point < 0 ? handleAt (e.position) : -1;
    if (point != hoveredPoint || handle != hoveredHandle)
    {
        hoveredPoint = point;
        hoveredHandle = handle;
        setMouseCursor (point >= 0 ? juce::MouseCursor::DraggingHandCursor
                                   : handle >= 0 ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::NormalCursor);
        repaint();
    }
}

void LfoEditor::mouseExit (const juce::MouseEvent&)
{
    hoveredPoint = hoveredHandle = -1;
    repaint();
}

void LfoEditor::startBend (int segment, float mouseY)
{
    bentSegment = segment;
    bendStart = curve.points[(size_t) segment].bend;
    // An upward drag lowers the bend of a rising or level segment and raises that of a falling
    // one. The direction is fixed when the gesture starts, together with the starting bend and
    // mouse position, so that mouseDrag() computes from the start and does not add up rounding.
    bendDirection = curve.points[(size_t) segment].y <= curve.points[(size_t) segment + 1].y ? -1.0f : 1.0f;
    bendStartY = mouseY;
}

void LfoEditor::mouseDown (const juce::MouseEvent& e)
{
    draggedPoint = bentSegment = -1;
    // A plot without width or height has no scale for the mouse.
    if (plotBounds().isEmpty())
        return;
    if (e.mods.isPopupMenu())
    {
        const int point = pointAt (e.position);
        // The menu answers later, when the editor may already be gone, so the callback holds a
        // safe pointer instead of this. An id of 0 means the menu was dismissed.
        juce::Component::SafePointer<LfoEditor> safe (this);
        showMenuAt (contextMenu (point), *this, e.getPosition(), [safe, point] (int id)
        {
            if (safe != nullptr && id >= 1)
                safe->handleMenuResult (point, id);
        });
        return;
    }
    if (const int point = pointAt (e.position); point >= 0)
        draggedPoint = point;
    else if (const int handle = handleAt (e.position); handle >= 0)
        startBend (handle, e.position.y);
    else if (e.mods.isAltDown())
    {
        // With Alt held, a press anywhere in the plot bends the segment at the mouse's x,
        // including segments without a handle. Where two segments meet, the later one is taken,
        // because the loop runs on after a match.
        const float x = toUnit (e.position).x;
        int segment = -1;
        for (size_t i = 0; i + 1 < curve.points.size(); ++i)
            if (x >= curve.points[i].x && x <= curve.points[i + 1].x)
                segment = (int) i;
        if (segment >= 0)
            startBend (segment, e.position.y);
    }
}

void LfoEditor::mouseDrag (const juce::MouseEvent& e)
{
    if (plotBounds().isEmpty() || (draggedPoint < 0 && bentSegment < 0))
        return;
    // The edit is made on a copy and handed back through setPoints() as a whole.
    auto points = curve.points;
    const int last = (int) points.size() - 1;
    if (draggedPoint >= 0 && draggedPoint <= last)
    {
        const auto unit = toUnit (e.position);
        auto& p = points[(size_t) draggedPoint];
        p.y = unit.y;
        // The end points move up and down but stay at x = 0 and x = 1, so the curve covers the
        // full cycle. Inner points are held between their neighbours, which keeps the order by x
        // and with it the indices the point modulations refer to.
        if (draggedPoint == 0)
            p.x = 0.0f;
        else if (draggedPoint == last)
            p.x = 1.0f;
        else
            p.x = juce::jlimit (points[(size_t) draggedPoint - 1].x, points[(size_t) draggedPoint + 1].x, unit.x);
    }
    else if (bentSegment >= 0 && bentSegment < last)
        points[(size_t) bentSegment].bend = juce::jlimit (-1.0f, 1.0f, bendStart + (bendStartY - e.position.y) * bendDirection * 0.00625f);
    curve.setPoints (std::move (points));
    repaint();
}

void LfoEditor::mouseUp (const juce::MouseEvent&)
{
    if (draggedPoint >= 0 || bentSegment >= 0)
    {
        // Cleared before the commit so that the next refresh() is free to reload. The curve kept
        // its point count during the drag, so no modulation needs renumbering.
        draggedPoint = bentSegment = -1;
        commit (-1, 0);
    }
}

void LfoEditor::mouseDoubleClick (const juce::MouseEvent& e)
{
    draggedPoint = bentSegment = -1;
    if (plotBounds().isEmpty() || e.mods.isPopupMenu())
        return;
    auto points = curve.points;
    const int last = (int) points.size() - 1;
    const int point = pointAt (e.position);
    if (point < 0)
    {
        if (const int handle = handleAt (e.position); handle >= 0)
        {
            points[(size_t) handle].bend = 0.0f;
            curve.setPoints (std::move (points));
            commit (-1, 0);
            return;
        }
        if (points.size() >= kMaxCurvePoints)
            return; // a saved sound keeps no more
        const auto unit = toUnit (e.position);
        // Counts the points at or left of the click before the new one is added, which gives its
        // index by x. With points at 0, 0.5 and 1, a click at 0.7 yields 2, and commit() moves the
        // modulations of point 2 to point 3.
        const int index = (int) std::count_if (points.begin(), points.end(), [&unit] (const CurvePoint& p) { return p.x <= unit.x; });
        points.push_back (pt (unit.x, unit.y));
        curve.setPoints (std::move (points));
        commit (index, 1);
        return;
    }
    // The first and last points cannot be removed. A double click on one of them ends in the plain
    // commit below, with the curve unchanged.
    if (point > 0 && point < last)
    {
        points.erase (points.begin() + point);
        curve.setPoints (std::move (points));
        commit (point, -1);
        return;
    }
    commit (-1, 0);
}

juce::PopupMenu LfoEditor::contextMenu (int point) const
{
    juce::PopupMenu menu;
    if (point >= 0)
    {
        bool any = false;
        for (int target = 0; target < 3; ++target)
        {
            juce::PopupMenu buses;
            for (int bus = 0; bus < 16; ++bus)
            {
                // The tick tells whether choosing the bus will remove a modulation or add one,
                // since the item works as a toggle.
                const bool on = std::any_of (pointMods.begin(), pointMods.end(), [&] (const PointMod& m)
                                             { return m.point == point && m.target == target && m.bus == bus; });
                buses.addItem (kBusItems + 100 * target + bus, "Point Bus " + juce::String (bus + 1), true, on);
            }
            menu.addSubMenu (kTargetMenus[target], buses);
        }
        for (const auto& m : pointMods)
            any = any || m.point == point;
        menu.addItem (kRemovePointMods, "Remove point modulation", any);
        menu.addSeparator();
    }
    for (int i = 0; i < 8; ++i)
        menu.addItem (i + 1, kShapeNames[i]);
    return menu;
}

// Point items are ignored when point is -1, that is, when the menu was opened on empty space. The
// bus ids are taken apart in reverse of how they were built: 1104 leaves 104, so target 1 and bus
// 4.
void LfoEditor::handleMenuResult (int point, int id)
{
    if (id >= 1 && id <= 8)
        applyShape (id);
    else if (id == kRemovePointMods && point >= 0)
        togglePointMod (point, -1, 0);
    else if (id >= kBusItems && id < kBusItems + 300 && point >= 0)
        togglePointMod (point, (id - kBusItems) / 100, (id - kBusItems) % 100);
}

void LfoEditor::applyShape (int shape)
{
    curve.setPoints (presetShape (shape));
    commit (-1, 0);
}

void LfoEditor::commit (int point, int delta)
{
    auto& proc = ctx.getProcessor();
    const Curve shape = curve;
    const int index = lfo;
    proc.editPatch ([&shape, index, point, delta] (Patch& patch)
    {
        patch.lfoShapes[(size_t) index] = shape;
        patch.lfoShapeNames[(size_t) index] = "Custom";
        auto& mods = patch.pointMods;
        // The removed point's modulations must go before the rest are renumbered. Removing point 2
        // erases those on 2 and then turns 3 into 2; in the other order the modulations of point 3
        // would arrive at 2 and be erased instead.
        if (delta < 0)
            mods.erase (std::remove_if (mods.begin(), mods.end(), [&] (const PointMod& m) { return m.lfo == index && m.point == point; }),
                        mods.end());
        // An insertion at 2 moves 2 to 3, 3 to 4 and so on, so each modulation follows its point.
        // A delta of 0 leaves the numbers alone.
        if (delta != 0)
            for (auto& m : mods)
                if (m.lfo == index && m.point >= point)
                    m.point += delta;
    });
    // One less than the current version counts as changed, so the next refresh() reads back the
    // curve and the modulations from the patch.
    lastPatchVersion = proc.patchVersion.load() - 1;
    repaint();
}

void LfoEditor::togglePointMod (int point, int target, int bus)
{
    const int index = lfo;
    ctx.getProcessor().editPatch ([index, point, target, bus] (Patch& patch)
    {
        auto& mods = patch.pointMods;
        // A negative target clears the point's modulations on this LFO, whatever their target or
        // bus; those of other LFOs are left alone.
        if (target < 0)
        {
            mods.erase (std::remove_if (mods.begin(), mods.end(), [&] (const PointMod& m) { return m.lfo == index && m.point == point; }),
                        mods.end());
            return;
        }
        const auto same = std::find_if (mods.begin(), mods.end(), [&] (const PointMod& m)
                                        { return m.lfo == index && m.point == point && m.target == target && m.bus == bus; });
        if (same != mods.end())
            mods.erase (same);
        else
            mods.push_back ({ bus, index, point, target });
    });
    // Reads the patch back at once, so the labels and the menu's ticks show the new state.
    lastPatchVersion = -1;
    refresh();
}

//==============================================================================
LfoPanel::LfoPanel (UiContext& c)
    : ctx (c),
      tabs ({ "LFO 1", "2", "3", "4", "5", "6", "7", "8", "9", "10" }, { 5, 6, 7, 8, 9, 10, 11, 12, 13, 14 }),
      editor (c, 0)
{
    tabs.onChange = [this] (int tab) { selectLfo (tab); };
    for (int i = 0; i < 8; ++i)
        shapeCombo.addItem (kShapeNames[i], i + 1);
    shapeCombo.setTextWhenNothingSelected ("Shape");
    shapeCombo.setTooltip ("Load a preset shape");
    shapeCombo.onChange = [this]
    {
        const int id = shapeCombo.getSelectedId();
        if (id <= 0)
            return;
        // The menu is a trigger, not a state: after the shape is loaded the selection goes back to
        // none, so the same shape can be chosen again. The reset is silent, as it would otherwise
        // call this handler a second time.
        editor.applyShape (id);
        shapeCombo.setSelectedId (0, juce::dontSendNotification);
    };
    addAndMakeVisible (tabs);
    addAndMakeVisible (editor);
    addAndMakeVisible (shapeCombo);
    selectLfo (0);
}

void LfoPanel::setEmbedded (bool e)
{
    embedded = e;
    tabs.setVisible (! e);
    // Hiding the tabs does not change the panel's own size, so the layout has to be redone by
    // hand.
    resized();
    repaint();
}

void LfoPanel::selectLfo (int l)
{
    l = juce::jlimit (0, 9, l);
    // The check for knobs lets the constructor's call through: current is already 0 then, but
    // nothing has been built yet.
    if (l == current && ! knobs.empty())
        return;
    if (! knobs.empty())
    {
        // Going to a higher number slides by -1, to a lower one by +1. The fades have to be
        // started while the old knobs still exist and the editor still shows the old curve.
        slide = l > current ? -1.0f : 1.0f;
        anim::crossFade (editor, 200, 16.0f * slide, 0.0f);
        for (auto& k : knobs)
            anim::crossFade (*k, 200, 8.0f * slide, 0.0f);
    }
    current = l;
    tabs.selected = l;
    tabs.repaint();
    editor.setLfo (l);

    knobs.clear();
    const std::pair<const char*, const char*> ids[] = { { "rate", "Rate" }, { "rise", "Rise" }, { "delay", "Delay" },
                                                        { "smooth", "Smooth" }, { "phase", "Phase" } };
    for (const auto& [id, caption] : ids)
    {
        knobs.push_back (std::make_unique<ParamKnob> (ctx, ModuleType::lfo, l, paramIndexOf (ModuleType::lfo, id), caption));
        knobs.back()->captionAbove = true;
        addAndMakeVisible (*knobs.back());
    }
    triggerCombo = std::make_unique<ParamCombo> (ctx, ModuleType::lfo, l, paramIndexOf (ModuleType::lfo, "mode"));
    triggerCombo->setTooltip ("Trigger: restart on every note, run free, or play once");
    typeCombo = std::make_unique<ParamCombo> (ctx, ModuleType::lfo, l, paramIndexOf (ModuleType::lfo, "type"));
    typeCombo->setTooltip ("LFO type");
    tempoSync = std::make_unique<ParamToggle> (ctx, ModuleType::lfo, l, paramIndexOf (ModuleType::lfo, "beatSync"), "Tempo sync");
    tempoSync->button.setTooltip ("Rate in note lengths, following the host tempo");
    rate10x = std::make_unique<ParamToggle> (ctx, ModuleType::lfo, l, paramIndexOf (ModuleType::lfo, "rate10x"), "Rate x10");
    mono = std::make_unique<ParamToggle> (ctx, ModuleType::lfo, l, paramIndexOf (ModuleType::lfo, "mono"), "Mono");
    mono->button.setTooltip ("One LFO for all voices instead of one per voice");
    for (auto* c : std::initializer_list<juce::Component*> { triggerCombo.get(), typeCombo.get(), tempoSync.get(), rate10x.get(), mono.get() })
        addAndMakeVisible (c);
    // The new controls have no bounds yet, and the panel's size has not changed, so they are
    // placed here.
    resized();
}

void LfoPanel::resized()
{
    auto content = placeEditorTabs (*this, tabs, embedded);
    const int w = content.getWidth();
    // The controls take 42 percent of the width, at most 620 pixels. At a width of 1000 they get
    // 420, the gap 24 and the editor the remaining 556.
    const int c = std::min (w, std::min (w * 42 / 100, 620));
    auto column = content.removeFromRight (c);
    content.removeFromRight (std::min (24, content.getWidth()));
    editor.setBounds (content);

    // The remaining controls are created in selectLfo(); a layout before that places just the tabs
    // and the editor.
    if (triggerCombo == nullptr)
        return;
    auto take = [&column] (int wanted)
    {
        // Limited to the height that is left, so in a low panel the lower rows shrink to nothing
        // instead of overlapping.
        return column.removeFromTop (std::max (0, std::min (wanted, column.getHeight())));
    };
    auto row = take (28);
    // Two gaps of 8 are taken off before dividing: a column of 420 gives (420 - 16) / 3 = 134 for
    // the first two menus, and the third takes the 136 left over.
    const int comboWidth = std::max (0, (c - 16) / 3);
    shapeCombo.setBounds (row.removeFromLeft (comboWidth));
    row.removeFromLeft (std::min (8, row.getWidth()));
    triggerCombo->setBounds (row.removeFromLeft (comboWidth));
    row.removeFromLeft (std::min (8, row.getWidth()));
    typeCombo->setBounds (row);

    take (12);
    row = take (24);
    tempoSync->setBounds (row.removeFromLeft (c / 3));
    rate10x->setBounds (row.removeFromLeft (c / 3));
    mono->setBounds (row);

    take (8);
    for (size_t i = 0; i < knobs.size(); ++i)
        knobs[i]->setBounds (column.getX() + (int) i * (c / 5), column.getY(), c / 5, column.getHeight());
}

void LfoPanel::paint (juce::Graphics& g)
{
    if (! embedded)
        drawPanel (g, getLocalBounds().toFloat(), 10.0f);
}

} // namespace nemra::gui

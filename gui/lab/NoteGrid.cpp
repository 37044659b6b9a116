/*
 * Turns mouse gestures into edits of a note list and draws the result as rows, ruler and velocity
 * lane. A press chooses the gesture and stores it in dragMode, dragTo applies pointer moves to the
 * notes in place, and mouseUp sorts them and passes them to onChange; a double-click does its
 * whole edit in one call. onEditStart runs before a user edit changes anything, so its receiver
 * still finds the old state. dragIndex and hoverIndex are positions in the notes vector, so they
 * lose their meaning when it is sorted or resized. Drawing and hit tests agree because both place
 * notes with beatToX and rowTop.
 */
#include "gui/lab/NoteGrid.h"

#include "gui/lab/ArpPage.h"
#include "gui/shell/LookAndFeel.h"

#include <algorithm>
#include <cmath>

namespace nemra::gui
{

namespace
{

using P = Palette;

/** A pixel offset from a beat computation that may be huge or not finite: bounded before it
    becomes an int, rounded halves away from zero. */
int toPixel (double v) noexcept
{
    constexpr double limit = 1.0e6;
    // NaN needs its own case because clamping by comparisons does not bound it, and converting NaN
    // or an out-of-range value to int is undefined. It lands far off to the left, where nothing
    // shows.
    if (std::isnan (v))
        return (int) -limit;
    return (int) std::round (juce::jlimit (-limit, limit, v));
}

// Same bounds as toPixel but dropping the fraction, so that each point inside a row maps to that
// row instead of to the nearest row edge.
int truncPixel (float v) noexcept
{
    constexpr float limit = 1.0e6f;
    if (std::isnan (v))
        return (int) -limit;
    return (int) juce::jlimit (-limit, limit, v);
}

// Markers share the notes vector with playable notes but have no row, length or velocity on
// screen. Loops that hit-test, scroll to or draw notes must skip them with this test.
bool isMarker (const SeqNote& n) noexcept
{
    return n.strumKind != 0;
}

// Used for drawing only: the stored velocity keeps its value, while an infinite or NaN one is
// shown as 0.
float clampedVelocity (const SeqNote& n) noexcept
{
    return std::isfinite (n.velocity) ? juce::jlimit (0.0f, 1.0f, n.velocity) : 0.0f;
}

bool isLightTheme()
{
    return P::bgWindow.getPerceivedBrightness() > 0.5f;
}

} // namespace

// The starting topNote repeats the values of defaultTopNote(), so keep the two in step.
NoteGrid::NoteGrid (bool arp) : isArp (arp), topNote (arp ? 8 : 76) {}

// The view always spans exactly viewLength beats, so beat viewLength falls on the component's
// right edge. At width 444 and length 4, beat 1 gives 44 + 1 / 4 * 400 = 144. viewLength must stay
// above zero; setNotes and dragTo both see to that.
int NoteGrid::beatToX (double beat) const noexcept
{
    return kKeyWidth + toPixel (beat / viewLength * (double) std::max (0, getWidth() - kKeyWidth));
}

double NoteGrid::xToBeat (float x) const noexcept
{
    // A component no wider than the key column would give a zero or negative divisor, so the width
    // is then taken as 1.
    const double width = getWidth() > kKeyWidth + 1 ? (double) (getWidth() - kKeyWidth) : 1.0;
    return ((double) x - kKeyWidth) / width * viewLength;
}

// Inverse of rowTop, with notes falling as y grows. With topNote 76 and 14-pixel rows, y = 50
// gives 32 / 14 = 2.28, cut to 2, so note 74. The result is not limited to the note range; callers
// clamp it.
int NoteGrid::rowOfY (float y) const noexcept
{
    return topNote - truncPixel ((y - (float) kRulerHeight) / rowHeight);
}

int NoteGrid::rowTop (int note) const noexcept
{
    // The difference is taken in double because an extreme note number could overflow an int
    // subtraction; truncPixel then bounds the pixel value.
    return kRulerHeight + truncPixel ((float) ((double) topNote - (double) note) * rowHeight);
}

// There is no right-hand limit. The bottom limit comes from areaHeight(), whose 78 pixels are the
// 18 of the ruler, the 54 of a full lane and a gap of 6 between rows and lane.
bool NoteGrid::inNoteArea (juce::Point<float> p) const noexcept
{
    return p.x >= (float) kKeyWidth && p.y >= (float) kRulerHeight && p.y < (float) (kRulerHeight + areaHeight());
}

void NoteGrid::setNotes (const std::vector<SeqNote>& newNotes, double length)
{
    // Replacing the vector during a drag would leave dragIndex pointing at another note or past
    // the end, and would discard the unfinished edit.
    if (dragMode != 0)
        return;
    notes = newNotes;
    // The minimum keeps beatToX from dividing by zero, and a length that is not finite falls back
    // to four beats.
    viewLength = std::isfinite (length) ? std::max (0.25, length) : 4.0;
    repaint();
}

// Has to run whenever the height, the row height or topNote changes. While the rows in view are
// fewer than the notes in range, it keeps minNote from rising above the last row: with 20 rows in
// clip form, topNote stays within 19..127.
void NoteGrid::clampScroll()
{
    const int rows = std::max (1, visibleRows());
    const int lowest = minNote() + rows - 1;
    topNote = topNote < lowest ? lowest : std::min (topNote, maxNote());
}

void NoteGrid::centreOnNotes()
{
    if (notes.empty())
        topNote = defaultTopNote();
    else
    {
        bool any = false;
        int lo = 0, hi = 0;
        for (const auto& n : notes)
        {
            if (isMarker (n))
                continue;
            // Bounding the note first keeps the sum lo + hi and the later additions far from int
            // overflow, whatever the notes hold.
            const int note = juce::jlimit (-1000, 1000, (int) n.note);
            lo = any ? std::min (lo, note) : note;
            hi = any ? std::max (hi, note) : note;
            any = true;
        }
        // Half the visible rows go above the middle of the note range: notes 60 to 72 with 20 rows
        // give 66 + 10 = 76.
        topNote = (lo + hi) / 2 + std::max (1, visibleRows()) / 2;
        // In arpeggiator form the highest note wins over centring: the top row is at least two
        // steps above it, up to step 24, so a wide pattern loses its low steps from view first.
        if (isArp)
            topNote = std::max (topNote, std::min (hi + 2, 24));
    }
    clampScroll();
    repaint();
}

int NoteGrid::noteAt (float x, float y, bool& edge) const
{
    edge = false;
    const int rowH = (int) rowHeight;
    // Backwards, because paint draws in ascending order and the last of several overlapping notes
    // is the one seen on top.
    for (int i = (int) notes.size() - 1; i >= 0; --i)
    {
        const auto& n = notes[(size_t) i];
        if (isMarker (n))
            continue;
        // A note drawn from 100 to 125 is hit from 100 up to 127 and resizes from 119 on. One of
        // at most 4 pixels gets a 6-pixel target that is all resize zone, since there is no room
        // for a separate move zone.
        const int left = beatToX (n.start), right = beatToX (n.start + n.length), top = rowTop (n.note);
        if (y < (float) top || y >= (float) (top + rowH))
            continue;
        const bool wide = right > left + 4;
        if (x < (float) left || x >= (float) (wide ? right + 2 : left + 6))
            continue;
        edge = ! wide || x >= (float) (right - 6);
        return i;
    }
    return -1;
}

void NoteGrid::sortAndNotify()
{
    // A stable sort keeps notes with equal starts, such as chords, in their existing order, so
    // repeated edits do not shuffle them.
    std::stable_sort (notes.begin(), notes.end(), [] (const SeqNote& a, const SeqNote& b) { return a.start < b.start; });
    if (onChange != nullptr)
        onChange (notes, viewLength);
}

void NoteGrid::resized()
{
    clampScroll();
}

void NoteGrid::mouseMove (const juce::MouseEvent& e)
{
    const int oldHover = hoverIndex;
    const bool oldEdge = hoverEdge;
    if (! inNoteArea (e.position))
    {
        hoverIndex = -1;
        hoverEdge = false;
    }
    else
        hoverIndex = noteAt (e.position.x, e.position.y, hoverEdge);
    // Repaints only when the highlighted note or its zone changes, not on each pointer move.
    if (hoverIndex != oldHover || hoverEdge != oldEdge)
        repaint();

    const float flagX = (float) beatToX (viewLength);
    if (e.position.y < (float) kRulerHeight && std::abs (e.position.x - flagX) < 7.0f)
        setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
    else if (hoverIndex >= 0)
        setMouseCursor (hoverEdge ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::DraggingHandCursor);
    else
        setMouseCursor (juce::MouseCursor::NormalCursor);
}

void NoteGrid::mouseExit (const juce::MouseEvent&)
{
    if (hoverIndex != -1)
    {
        hoverIndex = -1;
        hoverEdge = false;
        repaint();
    }
}

void NoteGrid::mouseDown (const juce::MouseEvent& e)
{
    dragMode = 0;
    dragIndex = -1;
    const auto p = e.position;

    // The length flag is tested before the lane and the notes. The reach of 8 pixels is one more
    // than the cursor change in mouseMove uses.
    if (p.y < (float) kRulerHeight && std::abs (p.x - (float) beatToX (viewLength)) < 8.0f)
    {
        dragMode = 4;
        if (onEditStart != nullptr)
            onEditStart();
        return;
    }

    // Anywhere in the lane counts, at any height: the note is chosen by horizontal distance alone,
    // so a velocity can be set without touching its handle.
    if (p.x >= (float) kKeyWidth && p.y >= (float) laneTop())
    {
        float best = 8.0f;
        int found = -1;
        for (size_t i = 0; i < notes.size(); ++i)
        {
            if (isMarker (notes[i]))
                continue;
            const float distance = std::abs ((float) beatToX (notes[i].start) - p.x);
            // The first candidate may lie exactly 8 pixels away; later ones must be strictly
            // nearer. Among notes with the same start, the first in the vector is therefore taken.
            if (distance <= best && (found < 0 || distance < best))
            {
                best = distance;
                found = (int) i;
            }
        }
        if (found < 0)
            return;
        dragIndex = found;
        dragMode = 3;
        if (onEditStart != nullptr)
            onEditStart();
        // Sets the velocity at the press itself, so a click without movement is enough. It must
        // follow onEditStart, which has to come before the change.
        dragTo (p);
        return;
    }

    bool edge = false;
    const int hit = noteAt (p.x, p.y, edge);
    if (hit < 0)
        return;
    dragIndex = hit;
    dragMode = edge ? 2 : 1;
    // Moves are computed from these values taken at the press, not from the last pointer position,
    // so snapping errors do not build up during a long drag.
    dragStartBeat = xToBeat (p.x);
    origStart = notes[(size_t) hit].start;
    origLength = notes[(size_t) hit].length;
    origNote = notes[(size_t) hit].note;
    dragStartRow = rowOfY (p.y);
    if (onEditStart != nullptr)
        onEditStart();
}

void NoteGrid::dragTo (juce::Point<float> p)
{
    if (dragMode == 4)
    {
        // The length moves in whole snaps, from one snap up to 64 beats. The notes are not
        // touched, so those beyond a shorter end stay in the vector.
        viewLength = std::min (std::max (snap * std::round (xToBeat (p.x) / snap), snap), 64.0);
        repaint();
        return;
    }
    if (dragIndex < 0 || dragIndex >= (int) notes.size())
        return;
    auto& n = notes[(size_t) dragIndex];
    if (dragMode == 1)
    {
        // The distance moved is snapped, not the position, so a note off the grid keeps its
        // offset: from 0.1 with snap 0.25, a pointer move of 0.3 beats rounds to one snap and
        // gives 0.35.
        double start = origStart + snap * std::round ((xToBeat (p.x) - dragStartBeat) / snap);
        // The latest start is one snap before the end: 3.75 for a length of 4 and a snap of 0.25.
        start = start < 0.0 ? 0.0 : std::min (start, std::max (0.0, viewLength - snap));
        n.start = start;
        // Added as long long because origNote comes from outside and may be near the int limits;
        // the clamp then brings it into the form's range.
        const long long note = (long long) origNote + (rowOfY (p.y) - dragStartRow);
        n.note = (int) juce::jlimit ((long long) minNote(), (long long) maxNote(), note);
    }
    else if (dragMode == 2)
        n.length = std::max (snap / 2.0, snap * std::round (xToBeat (p.x) / snap) - n.start);
    else if (dragMode == 3)
    {
        // The same 3-pixel margins as the bars in paint, so the bar top follows the pointer. In a
        // 54-pixel lane the span is 48, and 15 pixels below its top gives c = 12 / 48 and a
        // velocity of 0.75. Above the lane it stays 1, below it 0.
        const float span = (float) std::max (1, laneHeight() - 6);
        const float c = (p.y - (float) laneTop() - 3.0f) / span;
        n.velocity = c > 1.0f ? 0.0f : std::min (1.0f - c, 1.0f);
    }
    repaint();
}

void NoteGrid::mouseDrag (const juce::MouseEvent& e)
{
    if (dragMode != 0)
        dragTo (e.position);
}

void NoteGrid::mouseUp (const juce::MouseEvent&)
{
    if (dragMode != 0)
    {
        // Cleared before the notification, since setNotes ignores calls while dragMode is set and
        // a receiver may answer onChange with one.
        dragMode = 0;
        sortAndNotify();
    }
    dragIndex = -1;
}

void NoteGrid::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! inNoteArea (e.position))
        return;
    // The press before this already began a drag (and reported it at its release): this
    // edit replaces it.
    dragMode = 0;
    dragIndex = -1;
    if (onEditStart != nullptr)
        onEditStart();
    bool edge = false;
    const int hit = noteAt (e.position.x, e.position.y, edge);
    if (hit >= 0)
        notes.erase (notes.begin() + hit);
    else
    {
        // Rounds down, so the new note fills the grid cell under the pointer: beat 1.6 with snap
        // 0.25 starts at 1.5.
        const double start = std::floor (xToBeat (e.position.x) / snap) * snap;
        if (start < viewLength)
        {
            SeqNote n;
            n.start = start;
            n.length = snap;
            // Rows outside the note range can be in view when the component is tall, so the row is
            // clamped before it becomes a note.
            n.note = juce::jlimit (minNote(), maxNote(), rowOfY (e.position.y));
            n.velocity = isArp ? 0.5f : 0.787f;
            notes.push_back (n);
        }
    }
    // The insertion or removal, and the sort that follows, shift positions; the next mouse move
    // finds the hovered note again.
    hoverIndex = -1;
    sortAndNotify();
    repaint();
}

void NoteGrid::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Zooming keeps topNote at the top instead of the row under the pointer. It changes how many
    // rows fit, so clampScroll is needed after it as well as after scrolling.
    if (e.mods.isCtrlDown())
        rowHeight = juce::jlimit (8.0f, 24.0f, rowHeight + (wheel.deltaY > 0.0f ? 1.5f : -1.5f));
    else
        topNote += wheel.deltaY > 0.0f ? 2 : -2;
    clampScroll();
    repaint();
}

std::vector<DrawnText> NoteGrid::rulerTexts() const
{
    std::vector<DrawnText> out;
    const int w = getWidth();
    const int noteW = std::max (0, w - kKeyWidth);
    const auto font = themeFont (10.0f, kRegular);

    // These ranges must match the shapes that paint draws: the flag reaches 7 pixels left of its
    // beat, while a strum marker extends 8 pixels right of its own.
    std::vector<juce::Range<int>> marks;
    const int flagX = beatToX (viewLength);
    marks.push_back ({ flagX - 7, flagX + 1 });
    for (const auto& n : notes)
        if (isMarker (n))
        {
            const int x = beatToX (n.start);
            marks.push_back ({ x, x + 8 });
        }
    for (const auto& m : marks)
    {
        DrawnText mark;
        mark.area = { m.getStart(), 2, m.getLength(), 14 };
        mark.mark = true;
        mark.role = "ruler mark";
        out.push_back (mark);
    }

    const double labelStep = viewLength > 16.0 ? 4.0 : 1.0;
    const double end = std::ceil (viewLength);
    std::vector<std::pair<int, juce::String>> labels;
    // Bounding the count by the pixel width keeps a very long view from building labels without
    // limit.
    for (int k = 0; k <= noteW; ++k)
    {
        const double beat = k * labelStep;
        if (beat >= end)
            break;
        const int x = beatToX (beat);
        if (x > w)
            break;
        // Bars hold four beats, and both numbers count from 1: beat 5 gives bar 2, beat 2, shown
        // as 2.2.
        const auto bar = (long long) (beat / 4.0) + 1, beatInBar = (long long) std::fmod (beat, 4.0) + 1;
        labels.push_back ({ x, juce::String (bar) + "." + juce::String (beatInBar) });
    }
    for (size_t i = 0; i < labels.size(); ++i)
    {
        const auto& [x, text] = labels[i];
        const int width = (int) std::ceil (textWidth (font, text));
        int left = x + 3;
        // Move right past any mark the label would sit on.
        for (bool moved = true; moved;)
        {
            moved = false;
            for (const auto& m : marks)
                if (left < m.getEnd() + 4 && left + width > m.getStart() - 4)
                {
                    // Each move goes strictly right and past one mark for good, so the loop ends.
                    // A label at x = 144 beside a strum marker at 144..152 would start at 147 and
                    // moves to 156.
                    left = m.getEnd() + 4;
                    moved = true;
                }
        }
        // A label has to end before the next label's beat, even if that label is itself moved or
        // dropped.
        const int limit = std::min (w - 2, i + 1 < labels.size() ? labels[i + 1].first : w - 2);
        bool clear = left + width <= limit;
        for (const auto& m : marks)
            clear = clear && ! (left < m.getEnd() + 4 && left + width > m.getStart() - 4);
        if (! clear)
            continue;
        // The ruler's full height: the design's 14-pixel line does not hold the font above text scale 1.1.
        out.push_back ({ text, font, { left, 0, width + 1, kRulerHeight }, juce::Justification::centredLeft, 1,
                         "ruler label" });
    }
    return out;
}

std::vector<int> NoteGrid::shownNotes() const
{
    // This local list hides the member of the same name.
    std::vector<int> notes;
    // One row more than fits whole, to cover the partial row at the bottom: 100 pixels of 14-pixel
    // rows hold 7, and the eighth fills the remaining 2. paint clips the excess.
    const int count = std::max (1, visibleRows()) + 1;
    for (int r = 0; r < count && topNote - r >= minNote(); ++r)
        notes.push_back (topNote - r);
    return notes;
}

std::vector<DrawnText> NoteGrid::keyTexts() const
{
    std::vector<DrawnText> out;
    const int areaH = areaHeight();
    const int rowH = (int) rowHeight;
    const auto keyFont = themeFont (10.5f, kRegular);
    const int textH = lineHeightFor (keyFont);
    // Rounded up so neighbouring numbers cannot overlap: text 13 pixels high on 8-pixel rows is
    // shown on every second step.
    const int labelEvery = std::max (1, (int) std::ceil ((float) textH / std::max (1.0f, rowHeight)));
    const juce::Rectangle<int> rows (0, kRulerHeight, getWidth(), areaH);
    for (const int note : shownNotes())
    {
        const int centre = rowTop (note) + rowH / 2;
        DrawnText t;
        if (isArp)
        {
            // Rows lower than the text carry a number every few steps (always on step 0).
            if (note % labelEvery != 0)
                continue;
            t = { (note > 0 ? "+" : "") + juce::String (note), keyFont, { 0, centre - textH / 2, 40, textH },
                  juce::Justification::centredRight, 1, "step" };
            t.colour = note == 0 ? P::text : P::textDim;
        }
        else
        {
            // The remainder of a negative number is negative in C++, so 12 is added and the
            // remainder taken again to get a pitch class of 0 to 11.
            if (((note % 12) + 12) % 12 != 0)
                continue;
            // Octave names start at C-2 for note 0, which makes note 60 C3.
            t = { "C" + juce::String (note / 12 - 2), keyFont, { 6, centre - std::max (rowH, textH) / 2, 34, std::max (rowH, textH) },
                  juce::Justification::centredLeft, 1, "key" };
            // paint fills the C keys with a pale colour in both themes, so the light theme uses a
            // fixed dark text colour here.
            t.colour = isLightTheme() ? juce::Colour (0xff27272c) : P::bgDeep;
        }
        // Only where the whole line shows between the ruler and the velocity lane.
        if (rows.contains (t.area))
            out.push_back (t);
    }
    return out;
}

std::vector<DrawnText> NoteGrid::noteTexts() const
{
    std::vector<DrawnText> out;
    if (isArp)
        return out;
    const int areaBottom = kRulerHeight + areaHeight();
    const auto font = themeFont (9.5f, kMedium);
    for (const auto& n : notes)
    {
        if (isMarker (n))
            continue;
        const int top = rowTop (n.note);
        if (top + (int) rowHeight <= kRulerHeight || top >= areaBottom)
            continue;
        const float x = (float) beatToX (n.start);
        const float pixelW = (float) std::max (4, beatToX (n.start + n.length) - (int) x);
        // Repeats the note box that paint computes; change both together or the names slip off
        // their notes.
        const juce::Rectangle<float> box (x + 1.0f, (float) top + 1.0f, pixelW - 1.5f, rowHeight - 2.0f);
        if (box.getWidth() <= 30.0f)
            continue;
        DrawnText t { noteLabel (n.note), font, juce::Rectangle<float> (x + 4.0f, box.getY(), pixelW - 7.5f, box.getHeight()).toNearestInt(),
                      juce::Justification::centredLeft, 1, "note" };
        t.colour = P::bgWindow.withAlpha (0.85f);
        // A note lower or shorter than its name shows none (the key column names the row).
        const auto inside = t.area.getIntersection ({ kKeyWidth, kRulerHeight, getWidth() - kKeyWidth, areaHeight() });
        // A name appears whole or not at all. As its area must also lie inside the note area,
        // paint can draw it without a clip.
        if (textFits (t) && inside == t.area)
            out.push_back (t);
    }
    return out;
}

DrawnText NoteGrid::laneText() const
{
    DrawnText t { "Vel", themeFont (10.0f, kMedium), { 0, laneTop(), 40, laneHeight() }, juce::Justification::centredRight, 1, "lane" };
    t.colour = P::textFaint;
    return t;
}

void NoteGrid::listTexts (std::vector<DrawnText>& out) const
{
    // The ruler marks are included here, though paint leaves them out of the label drawing and
    // draws their shapes itself.
    for (const auto& texts : { rulerTexts(), keyTexts(), noteTexts() })
        out.insert (out.end(), texts.begin(), texts.end());
    out.push_back (laneText());
}

void NoteGrid::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    drawGrid (g, getLocalBounds().toFloat(), 0, 0, 6.0f);
    juce::Graphics::ScopedSaveState save (g);
    g.reduceClipRegion (getLocalBounds().reduced (1));

    const int areaH = areaHeight();
    const int areaBottom = kRulerHeight + areaH;
    const int rowH = (int) rowHeight;
    const int noteW = std::max (0, w - kKeyWidth);
    const bool light = isLightTheme();

    // Rows and the key column.
    {
        juce::Graphics::ScopedSaveState rows (g);
        // The last row usually reaches below the area, and without this clip it would run on
        // towards the lane.
        g.reduceClipRegion (0, kRulerHeight, w, areaH);
        for (const int note : shownNotes())
        {
            const int top = rowTop (note);
            const int pc = ((note % 12) + 12) % 12;
            const bool black = pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
            if (isArp)
                g.setColour (note == 0 ? P::text.withAlpha (0.06f) : P::panel.withAlpha (note < 0 ? 0.35f : 0.18f));
            else
                g.setColour (black ? P::bgWindow.withAlpha (0.55f) : P::panel.withAlpha (0.25f));
            g.fillRect (kKeyWidth, top, noteW, rowH);
            const bool strong = isArp ? note == 0 : pc == 0;
            g.setColour (P::gridLine.withAlpha (strong ? 0.9f : 0.35f));
            g.fillRect (kKeyWidth, top + rowH - 1, noteW, 1);
            if (! isArp)
            {
                const auto white = light ? juce::Colour (0xfffafafb) : juce::Colour (0xffcfcfd4);
                const auto dark = light ? juce::Colour (0xff27272c) : juce::Colour (0xff19191c);
                g.setColour (black ? dark : white);
                g.fillRect (4, top + 1, 36, std::max (0, rowH - 2));
            }
        }
        drawTexts (g, keyTexts());
    }

    // Beat lines.
    const double step = std::max (snap, viewLength / 256.0);
    for (int k = 0; k <= 512; ++k)
    {
        const double beat = k * step;
        // The tolerance keeps the closing line when k * step lands a rounding error above
        // viewLength.
        if (beat > viewLength + 1e-9)
            break;
        const bool bar = std::abs (std::fmod (beat, 4.0)) < 1e-9;
        const bool whole = std::abs (beat - std::round (beat)) < 1e-9;
        g.setColour (P::gridLine.withAlpha (bar ? 1.0f : whole ? 0.7f : 0.3f));
        g.fillRect (beatToX (beat), kRulerHeight, 1, areaH);
    }

    // Ruler and its labels: no more labels than the ruler has pixels.
    g.setColour (P::panel);
    g.fillRect (kKeyWidth, 0, noteW, kRulerHeight);
    g.setColour (P::textDim);
    for (const auto& t : rulerTexts())
        if (! t.mark)
            drawFitted (g, t);

    // Length flag.
    const float flagX = (float) beatToX (viewLength);
    {
        juce::Path flag;
        flag.addTriangle (flagX - 7.0f, 2.0f, flagX, 2.0f, flagX, 15.0f);
        g.setColour (P::valueFill);
        g.fillPath (flag);
    }

    // Notes and strum markers.
    for (size_t i = 0; i < notes.size(); ++i)
    {
        const auto& n = notes[i];
        const float x = (float) beatToX (n.start);
        if (isMarker (n))
        {
            juce::Path marker;
            // Kind 1 points up and other kinds point down.
            if (n.strumKind == 1)
                marker.addTriangle (x, 16.0f, x + 8.0f, 16.0f, x + 4.0f, 4.0f);
            else
                marker.addTriangle (x, 4.0f, x + 8.0f, 4.0f, x + 4.0f, 16.0f);
            g.setColour (P::valueFill);
            g.fillPath (marker);
            continue;
        }
        const int top = rowTop (n.note);
        if (top + rowH <= kRulerHeight || top >= areaBottom)
            continue;
        const float pixelW = (float) std::max (4, beatToX (n.start + n.length) - (int) x);
        const juce::Rectangle<float> box (x + 1.0f, (float) top + 1.0f, pixelW - 1.5f, rowHeight - 2.0f);
        // Brightness runs from 0.55 at velocity 0 to 1.0 at velocity 1, so the quietest notes
        // remain visible. Muted notes drop the accent colour and show no velocity.
        auto fill = n.muted ? P::track : P::accent.withMultipliedBrightness (0.55f + 0.45f * clampedVelocity (n));
        if ((int) i == hoverIndex || (int) i == dragIndex)
            fill = fill.interpolatedWith (P::text, 0.2f);
        juce::Graphics::ScopedSaveState noteClip (g);
        // A note may start before the view, end after it or lie in a row that is partly scrolled
        // out; the clip keeps it off the key column and ruler.
        g.reduceClipRegion (kKeyWidth, kRulerHeight, noteW, areaH);
        g.setColour (fill);
        g.fillRoundedRectangle (box, 3.0f);
        g.setColour (fill.interpolatedWith (P::text, 2.0f / 7.0f));
        g.drawRoundedRectangle (box, 3.0f, 1.0f);
    }
    drawTexts (g, noteTexts());

    // Playhead.
    if (playhead >= 0.0 && playhead <= viewLength)
    {
        g.setColour (P::live.withAlpha (0.9f));
        g.fillRect (beatToX (playhead), 0, 1, areaBottom);
    }

    // Velocity lane.
    const int laneH = laneHeight(), laneTopY = laneTop();
    g.setColour (P::panel.withAlpha (0.6f));
    g.fillRect (kKeyWidth, laneTopY, noteW, laneH);
    g.setColour (P::outline);
    g.fillRect (kKeyWidth, laneTopY, noteW, 1);
    drawTexts (g, { laneText() });
    const float span = (float) std::max (0, laneH - 6);
    const float laneBottom = (float) h;
    for (size_t i = 0; i < notes.size(); ++i)
    {
        const auto& n = notes[i];
        if (isMarker (n))
            continue;
        const float v = clampedVelocity (n);
        const float x = (float) beatToX (n.start);
        g.setColour (P::accent.withAlpha ((int) i == dragIndex ? 1.0f : 0.75f));
        // Velocity 0 still leaves a bar one pixel high, so each note keeps a visible place in the
        // lane.
        g.fillRoundedRectangle (x + 2.0f, laneBottom - 3.0f - v * span, 3.0f, std::max (1.0f, v * span), 1.5f);
        g.fillEllipse (x + 0.5f, laneBottom - 5.0f - v * span, 6.0f, 6.0f);
    }
}

} // namespace nemra::gui

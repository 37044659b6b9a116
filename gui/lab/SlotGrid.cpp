/*
 * Lays out, paints and hit-tests a twelve-slot grid, and draws a step graph of an arpeggiator
 * order. In the grid, cellBounds is the source of all geometry: the launch zone, the two texts,
 * the painting and the mouse handling derive from it, so a layout change there carries through.
 * The public fields hold what is shown, and clicks go out through the callbacks without changing
 * those fields. Both components build their texts in functions that listTexts and paint share, so
 * the listed texts match the drawn ones.
 */
#include "gui/lab/SlotGrid.h"

#include "gui/shell/LookAndFeel.h"
#include "model/SequencerSettings.h"

#include <algorithm>
#include <cmath>

namespace nemra::gui
{

namespace
{
using P = Palette;
}

SlotGrid::SlotGrid (bool clip) : isClip (clip)
{
    // StringArray::set appends when its index is past the end, so the twelve empty entries make a
    // text set for slot 7 land at index 7.
    for (int i = 0; i < 12; ++i)
        texts.add ({});
}

// Two 6-pixel gaps across make the 12 and three down make the 18. At 312 by 218 a cell is 100 by
// 50, and slot 7 (column 1, row 2) starts at 106, 112. A component too small for the gaps gives
// empty cells, which paint and listTexts skip.
juce::Rectangle<int> SlotGrid::cellBounds (int i) const
{
    const int cw = std::max (0, (getWidth() - 12) / 3);
    const int ch = std::max (0, std::min ((getHeight() - 18) / 4, 62));
    return { (i % 3) * (cw + 6), (i / 3) * (ch + 6), cw, ch };
}

juce::Rectangle<int> SlotGrid::launchZone (int i) const
{
    const auto cell = cellBounds (i);
    const int zw = std::min (cell.getWidth(), 26), zh = std::min (cell.getHeight(), 24);
    return { cell.getRight() - zw, cell.getBottom() - zh, zw, zh };
}

// A point in a gap between cells gives -1, as does any point while the cells are empty.
int SlotGrid::cellAt (juce::Point<int> p) const
{
    for (int i = 0; i < 12; ++i)
        if (cellBounds (i).contains (p))
            return i;
    return -1;
}

DrawnText SlotGrid::numberText (int i) const
{
    const auto cell = cellBounds (i);
    const auto font = themeNumberFont (12.5f, kMedium);
    const int line = lineHeightFor (font);
    // cellText computes the same text top, so the two must change together. With a 14-pixel line
    // the text starts at 20 and the number at 5; with an 18-pixel line they move to 22 and 4.
    const int textTop = std::max (20, 4 + line);
    const int top = std::min (5, textTop - line);
    return { juce::String (i + 1), font, { cell.getX() + 8, cell.getY() + top, std::max (0, cell.getWidth() - 16), line },
             juce::Justification::topLeft, 1, "slot number" };
}

DrawnText SlotGrid::cellText (int i) const
{
    const auto cell = cellBounds (i);
    const auto font = themeFont (12.5f, kRegular);
    const int line = lineHeightFor (font);
    const int textTop = std::max (20, 4 + lineHeightFor (themeNumberFont (12.5f, kMedium)));
    // In clip form the text ends 30 pixels from the cell's right edge, 4 clear of the 26-pixel
    // launch zone.
    const int textW = std::max (0, cell.getWidth() - 16 - (isClip ? 22 : 0));
    // Two full lines are allowed to use the bottom margin down to the last pixel. For a 50-pixel
    // cell, text top 20 and 15-pixel lines, this picks 29 instead of 26.
    const int textH = std::max (0, std::max (cell.getHeight() - 24, std::min (cell.getHeight() - 1 - textTop, 2 * line)));
    DrawnText t { texts[i], font, { cell.getX() + 8, cell.getY() + textTop, textW, textH }, juce::Justification::topLeft, 2, "slot text" };
    // The clip page's "(keyboard)" line reads "(keys)" in a cell too narrow for it.
    if (! textFits (t) && t.text.endsWith ("\n(keyboard)"))
        t.text = t.text.replace ("\n(keyboard)", "\n(keys)");
    return t;
}

void SlotGrid::listTexts (std::vector<DrawnText>& out) const
{
    for (int i = 0; i < 12; ++i)
        if (! cellBounds (i).isEmpty())
        {
            out.push_back (numberText (i));
            out.push_back (cellText (i));
        }
}

// The release point decides the slot, not the press point. In clip form a hit on the launch zone
// does not fall through to onSelect, even when onLaunch is empty.
void SlotGrid::mouseUp (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    const int i = cellAt (p);
    if (i < 0)
        return;
    if (isClip && launchZone (i).contains (p))
    {
        if (onLaunch != nullptr)
            onLaunch (i);
    }
    else if (onSelect != nullptr)
        onSelect (i);
}

void SlotGrid::mouseEnter (const juce::MouseEvent& e)
{
    mouseMove (e);
}

void SlotGrid::mouseMove (const juce::MouseEvent& e)
{
    pointer = e.getPosition();
    pointerInside = true;
    repaint();
}

void SlotGrid::mouseExit (const juce::MouseEvent&)
{
    pointerInside = false;
    repaint();
}

void SlotGrid::paint (juce::Graphics& g)
{
    for (int i = 0; i < 12; ++i)
    {
        const auto cell = cellBounds (i);
        if (cell.isEmpty())
            continue;
        const bool isSelected = i == selected;
        const bool hovered = pointerInside && cell.contains (pointer);
        // Bit i of a mask belongs to slot i: a playingMask of 5 marks slots 0 and 2.
        const bool playing = (playingMask >> i) & 1;
        const bool content = (contentMask >> i) & 1;
        const auto r = cell.toFloat().reduced (0.5f);

        g.setColour (isSelected ? P::controlHover : hovered ? P::control.interpolatedWith (P::text, 0.05f / 1.05f) : P::control);
        g.fillRoundedRectangle (r, 8.0f);
        // Selection outranks playing for the outline, so a selected slot that plays is told apart
        // by the glow below and, in clip form, by its stop square.
        g.setColour (isSelected ? P::valueFill.withAlpha (0.35f) : playing ? P::live.withAlpha (0.8f) : P::outline);
        g.drawRoundedRectangle (r, 8.0f, 1.0f);
        if (playing)
        {
            g.setColour (P::live.withAlpha (0.08f + 0.1f * juce::jlimit (0.0f, 1.0f, pulse)));
            g.fillRoundedRectangle (cell.toFloat().reduced (2.0f), 7.0f);
        }

        g.setColour (isSelected ? P::text : P::textDim);
        drawFitted (g, numberText (i));
        g.setColour (content ? P::text : P::textFaint);
        drawFitted (g, cellText (i));

        if (isClip)
        {
            const auto zone = launchZone (i);
            const auto box = juce::Rectangle<float> (14.0f, 14.0f).withCentre (zone.toFloat().getCentre());
            if (playing)
            {
                g.setColour (P::live);
                g.fillRoundedRectangle (box.getX() + 2.0f, box.getY() + 2.0f, 10.0f, 10.0f, 1.5f);
            }
            else
            {
                juce::Path play;
                play.addTriangle (box.getX() + 2.0f, box.getY(), box.getX() + 2.0f, box.getY() + 14.0f, box.getX() + 14.0f,
                                  box.getY() + 7.0f);
                g.setColour (pointerInside && zone.contains (pointer) ? P::text : P::textDim);
                g.fillPath (play);
            }
        }
    }
}

//==============================================================================
void ShapeView::listTexts (std::vector<DrawnText>& out) const
{
    if (juce::jlimit (0, kArpShapePattern, shape) != kArpShapePattern)
        return;
    DrawnText t { "Pattern: steps are drawn in the step graph", themeFont (12.0f, kRegular), getLocalBounds().reduced (10),
                  juce::Justification::centred, 2, "hint" };
    t.colour = P::textDim;
    out.push_back (t);
}

void ShapeView::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    drawGrid (g, bounds, 0, 0, 6.0f);
    // Clamped as in listTexts, so a shape past the last one shows the hint in both.
    const int s = juce::jlimit (0, kArpShapePattern, shape);
    if (s == kArpShapePattern)
    {
        std::vector<DrawnText> texts;
        listTexts (texts);
        drawTexts (g, texts);
        return;
    }
    const auto order = arpStepOrder (s, 4);
    if (order.empty())
        return;

    const auto area = bounds.reduced (10.0f, 12.0f);
    // A range of 0 means one octave. With range 1 and an order of four entries the cycle has 8
    // steps, and step 13 lights column 5.
    const int octaves = juce::jlimit (0, 8, range) + 1;
    const int length = (int) order.size();
    const int cycle = std::max (1, (s == kArpShapeChord ? 1 : octaves) * length);
    // Longer cycles show their first 32 steps, and no column is lit while the step lies beyond
    // them.
    const int columns = std::min (cycle, 32);
    const float columnW = area.getWidth() / (float) columns;
    const int rows = 4 * std::min (octaves, 3);
    const float rowH = area.getHeight() / (float) rows;
    const int lit = step >= 0 ? step % cycle : -1;

    // Row r counts from the bottom; the clamp keeps it within the twelve rows of three octaves.
    auto bar = [&] (int u, int r)
    {
        const float x = area.getX() + columnW * (float) u + 1.5f;
        const float y = area.getBottom() - rowH * (float) std::min (std::max (r + 1, 1), 12) + 1.0f;
        g.fillRoundedRectangle (x, y, std::max (0.0f, columnW - 3.0f), std::max (0.0f, rowH - 2.0f), 2.0f);
    };
    for (int u = 0; u < columns; ++u)
    {
        const int k = u / length, e = order[(size_t) (u % length)];
        g.setColour (u == lit ? P::signal : P::accent.withAlpha (0.75f));
        // Octaves above the third are drawn on the third's rows, so k = 5 gives base 8 like k = 2.
        const int base = std::min (k, 2) * 4;
        // A negative entry stands for all four notes at once and fills the octave's four rows.
        if (e >= 0)
            bar (u, base + e);
        else
            for (int r = 0; r < 4; ++r)
                bar (u, base + r);
    }
}

} // namespace nemra::gui

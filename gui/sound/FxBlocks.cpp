/*
 * Lists the first rack's effects as clickable rows and edits one chosen effect with a set of
 * knobs. Both components compare patchVersion with the version they last saw in refresh and read
 * the patch again only when it differs; the on state is checked on each refresh. Setting
 * lastPatchVersion to -1 forces that reading. The two don't call each other: the list reports a
 * unit's id through onSelect, and the editor takes an id through showUnit.
 */
#include "gui/sound/FxBlocks.h"

#include "fx/FxUnit.h"
#include "gui/shell/LookAndFeel.h"
#include "gui/sound/FxPage.h"
#include "gui/sound/FxPicker.h"
#include "plugin/NemraProcessor.h"

namespace nemra::gui
{

using P = Palette;

namespace
{

juce::Rectangle<int> sectionContent (const juce::Component& c)
{
    // Insets of 12 at the sides, 36 at the top for the header and 8 at the bottom, so a height of
    // 200 leaves 156. A section smaller than its insets gives an empty area, not a negative one.
    return { 12, 36, std::max (0, c.getWidth() - 24), std::max (0, c.getHeight() - 44) };
}

} // namespace

FxBlock::FxBlock (UiContext& c) : Section ("Effects"), ctx (c)
{
    addButton.setTooltip ("Add an effect at the end of the main rack");
    addButton.onClick = [this]
    {
        // The choice arrives later through a callback, by which time this block may be gone; the
        // safe pointer then yields null and the choice is dropped.
        juce::Component::SafePointer<FxBlock> safe (this);
        showFxPicker (addButton, [safe] (FxType kind)
                      {
                          if (auto* block = safe.getComponent())
                              block->addFx (kind);
                      });
    };
    addAndMakeVisible (addButton);
    ctx.addRefreshable (this);
    refresh();
}

FxBlock::~FxBlock()
{
    ctx.removeRefreshable (this);
}

void FxBlock::addFx (FxType kind)
{
    std::uint32_t id = 0;
    // The id is captured by reference and read below, so this relies on the edit having run by the
    // time editPatch returns. An id still 0 means nothing to select.
    ctx.getProcessor().editPatch ([&] (Patch& p) { id = appendFx (p.racks[0], kind); });
    // Forces the rows to be rebuilt now, so the new effect is in the list before onSelect is told
    // about it.
    lastPatchVersion = -1;
    refresh();
    if (onSelect != nullptr && id != 0)
        onSelect (id);
}

juce::Rectangle<int> FxBlock::contentArea() const
{
    return sectionContent (*this);
}

int FxBlock::capacity() const
{
    // The 36 keeps room for the add button, 32 high, and a gap of 4. A content height of 200 gives
    // 164 / 32 = 5 places; however low the block is, there is at least one.
    return std::max (1, (contentArea().getHeight() - 36) / 32);
}

int FxBlock::listedCount() const
{
    return hasMoreRow() ? capacity() - 1 : (int) rows.size();
}

juce::Rectangle<int> FxBlock::rowBounds (int place) const
{
    const auto c = contentArea();
    // Rows are 28 high at a spacing of 32, and the gap of 4 between them belongs to no row, so
    // placeAt returns -1 there.
    return { c.getX(), c.getY() + 32 * place, c.getWidth(), 28 };
}

int FxBlock::placeAt (juce::Point<int> p) const
{
    // The "more" row counts as a place too, so it can be hovered and clicked; its place is
    // capacity() - 1.
    const int places = listedCount() + (hasMoreRow() ? 1 : 0);
    for (int i = 0; i < places; ++i)
        if (rowBounds (i).contains (p))
            return i;
    return -1;
}

juce::String FxBlock::moreText() const
{
    // The 1 is added back because this row uses up a place itself: 8 effects with a capacity of 5
    // show 4 rows and the text "4 more".
    return juce::String ((int) rows.size() - capacity() + 1) + " more on the Effects page";
}

void FxBlock::refresh()
{
    const int version = ctx.getProcessor().patchVersion.load();
    bool changed = false;
    if (version != lastPatchVersion)
    {
        lastPatchVersion = version;
        const auto patch = ctx.getProcessor().getPatch();
        rows.clear();
        for (const auto& node : patch.racks[0])
            rows.push_back ({ node.unit, false });
        changed = true;
        // The fresh rows get their on state here, so the comparison below finds no difference in
        // them; the repaint is already due.
        for (auto& row : rows)
            row.on = isFxOn (row.unit.get());
    }
    for (auto& row : rows)
    {
        const bool on = isFxOn (row.unit.get());
        // Compared even when the version is unchanged, so a switch that leaves the patch version
        // alone still shows.
        changed = changed || on != row.on;
        row.on = on;
    }
    if (changed)
        repaint();
}

void FxBlock::resized()
{
    Section::resized();
    const auto c = contentArea();
    const int h = std::min (c.getHeight(), 32);
    addButton.setBounds (c.getX(), c.getBottom() - h, c.getWidth(), h);
}

void FxBlock::mouseMove (const juce::MouseEvent& e)
{
    const int place = placeAt (e.getPosition());
    // Mouse moves within one row end here, which saves a repaint for each of them.
    if (place == hoveredRow)
        return;
    hoveredRow = place;
    setMouseCursor (place >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void FxBlock::mouseExit (const juce::MouseEvent&)
{
    hoveredRow = -1;
    repaint();
}

void FxBlock::mouseUp (const juce::MouseEvent& e)
{
    Section::mouseUp (e);
    const int place = placeAt (e.getPosition());
    if (place < 0)
        return;
    // Must be tested before rows is indexed: the same place number would otherwise pick one of the
    // effects that the list leaves out.
    if (hasMoreRow() && place == capacity() - 1)
    {
        if (onOpenPage != nullptr)
            onOpenPage();
        return;
    }
    // A copy, not a reference into rows, because refresh and the onSelect callback can lead to
    // rows being rebuilt.
    auto unit = rows[(size_t) place].unit;
    if (unit == nullptr)
        return;
    // The left 24 pixels, where the dot is drawn, switch the effect on or off; the rest of the row
    // selects it.
    if (e.x < contentArea().getX() + 24)
    {
        toggleFx (*unit);
        refresh();
    }
    else if (onSelect != nullptr)
        onSelect (unit->id);
}

void FxBlock::listTexts (std::vector<DrawnText>& out) const
{
    Section::listTexts (out);
    auto add = [&out] (const juce::String& text, const juce::Font& font, juce::Rectangle<int> area, juce::Justification j,
                       const char* role, juce::Colour colour, int lines = 1)
    {
        DrawnText t { text, font, area, j, lines, role };
        t.colour = colour;
        out.push_back (t);
    };
    const auto c = contentArea();
    if (! rows.empty())
        add (juce::String ((int) rows.size()) + ((int) rows.size() == 1 ? " effect" : " effects"), themeNumberFont (12.5f, kRegular),
             { 12, 0, getWidth() - 24, std::min (getHeight(), 32) }, juce::Justification::centredRight, "count", P::textFaint);
    else
        add (kEmptyText, themeFont (13.0f, kRegular), c.withTrimmedBottom (40), juce::Justification::centred, "hint", P::textFaint, 2);

    // The column of the on dot, matching the 24 pixels that mouseUp treats as the switch.
    const int col = std::min (c.getWidth(), 24);
    for (int i = 0; i < listedCount(); ++i)
    {
        const auto r = rowBounds (i);
        const auto& row = rows[(size_t) i];
        const bool selected = row.unit != nullptr && row.unit->id == selectedUnit, hovered = i == hoveredRow;
        // Keeps 8 free at the right, or whatever is left if that is less, so the width never goes
        // negative: a content width of 30 leaves 6 after the dot column and gives 0.
        const juce::Rectangle<int> text (c.getX() + col, r.getY(), c.getWidth() - col - std::min (c.getWidth() - col, 8), 28);
        // The mix is shown only when it is the first parameter, and the null and count checks must
        // come before specs[0] is read. A relaxed load is enough for a single number that is just
        // displayed.
        if (row.unit != nullptr && row.unit->paramCount > 0 && juce::String (row.unit->specs[0].name).equalsIgnoreCase ("mix"))
            add (formatValue (row.unit->specs[0], row.unit->values[0].load (std::memory_order_relaxed)), themeNumberFont (12.5f, kRegular),
                 text, juce::Justification::centredRight, "mix", P::textFaint);
        add (row.unit != nullptr ? juce::String (fx::fxTypeName (row.unit->kind)) : juce::String ("Unsupported"),
             themeFont (13.5f, selected ? kMedium : kRegular), text, juce::Justification::centredLeft, "effect",
             selected ? P::text : (row.on ? (hovered ? P::textDim.interpolatedWith (P::text, 0.5f) : P::textDim) : P::textFaint));
    }
    if (hasMoreRow())
        add (moreText(), themeFont (13.0f, kRegular), rowBounds (capacity() - 1).withTrimmedLeft (24), juce::Justification::centredLeft,
             "more", P::textDim);
}

void FxBlock::paint (juce::Graphics& g)
{
    paintWithTexts (g, [&]
    {
        const auto c = contentArea();
        const int col = std::min (c.getWidth(), 24);
        for (int i = 0; i < listedCount(); ++i)
        {
            const auto r = rowBounds (i);
            const auto& row = rows[(size_t) i];
            const bool selected = row.unit != nullptr && row.unit->id == selectedUnit, hovered = i == hoveredRow;
            // Selection takes precedence over hovering, so a selected row doesn't change its
            // background under the mouse.
            if (selected)
                drawHighlightPanel (g, r.toFloat(), 6.0f, 0.0f);
            else if (hovered)
            {
                g.setColour (P::control.withAlpha (0.55f));
                g.fillRoundedRectangle (r.toFloat(), 6.0f);
            }
            // Centres the dot of 8 in its column and in the row: 10 above and 10 below make up the
            // 28.
            const float ix = (float) c.getX() + (float) (col - 8) / 2.0f, iy = (float) r.getY() + 10.0f;
            if (row.on)
            {
                g.setColour (P::text);
                g.fillEllipse (ix, iy, 8.0f, 8.0f);
            }
            else
            {
                g.setColour (P::textFaint);
                // Half a pixel inwards and one pixel smaller, so the outline's stroke fills the
                // same 8 by 8 box as the solid dot.
                g.drawEllipse (ix + 0.5f, iy + 0.5f, 7.0f, 7.0f, 1.0f);
            }
        }
        if (hasMoreRow() && hoveredRow == capacity() - 1)
        {
            g.setColour (P::control.withAlpha (0.55f));
            g.fillRoundedRectangle (rowBounds (capacity() - 1).toFloat(), 6.0f);
        }
    });
}

//==============================================================================
FxUnitEditor::FxUnitEditor (UiContext& c) : Section ("Effect"), ctx (c)
{
    allEffects.setTooltip ("The racks, the order and every effect on the Effects page");
    allEffects.onClick = [this]
    {
        if (onOpenPage != nullptr)
            onOpenPage();
    };
    addAndMakeVisible (allEffects);
    ctx.addRefreshable (this);
}

FxUnitEditor::~FxUnitEditor()
{
    ctx.removeRefreshable (this);
}

void FxUnitEditor::showUnit (int unitId)
{
    wantedId = unitId;
    // The patch may not have changed since the last look, so the version is reset to make refresh
    // search for the new id.
    lastPatchVersion = -1;
    refresh();
}

void FxUnitEditor::refresh()
{
    const int version = ctx.getProcessor().patchVersion.load();
    if (version != lastPatchVersion)
    {
        lastPatchVersion = version;
        auto unit = wantedId != 0 ? findFxUnit (ctx.getProcessor().getPatch().racks, (std::uint32_t) wantedId) : nullptr;
        // The unit is compared, not just the version, so edits elsewhere in the patch leave the
        // knobs in place instead of recreating them.
        if (unit != shown)
        {
            shown = std::move (unit);
            knobs = makeFxKnobs (ctx, shown);
            title = shown != nullptr ? juce::String (fx::fxTypeName (shown->kind)) : juce::String ("Effect");
            for (auto& k : knobs)
                addAndMakeVisible (*k);
            // New knobs have no bounds yet, and no resize follows a change of unit, so they are
            // laid out here as well as in resized.
            layoutKnobs();
            lastOn = isFxOn (shown.get());
            repaint();
        }
    }
    const bool on = isFxOn (shown.get());
    if (on != lastOn)
    {
        lastOn = on;
        repaint();
    }
}

void FxUnitEditor::layoutKnobs()
{
    const auto cells = knobGrid ((int) knobs.size(), sectionContent (*this).reduced (8));
    for (size_t i = 0; i < knobs.size(); ++i)
        knobs[i]->setBounds (cells[i]);
}

void FxUnitEditor::resized()
{
    Section::resized();
    const int w = getWidth(), hh = std::min (getHeight(), 32), iw = w - 24;
    // Right-aligned at the inset of 12: a width of 300 puts the button from 176 to 288. Below an
    // inner width of 112 it is centred and overhangs instead; a width of 100 gives x = 12 - 18 =
    // -6.
    int bx = 12 + iw - std::min (iw, 112);
    if (iw < 112)
        bx -= (112 - iw) / 2;
    allEffects.setBounds (bx, (hh - 24) / 2, 112, 24);
    // Placed from the button's left edge with a gap of 12, and used both for drawing the icon and
    // for the click test, so the two stay together.
    powerBox = { bx - 12 - 22, (hh - 22) / 2, 22, 22 };
    layoutKnobs();
}

void FxUnitEditor::mouseUp (const juce::MouseEvent& e)
{
    Section::mouseUp (e);
    if (shown != nullptr && powerBox.contains (e.getPosition()))
    {
        toggleFx (*shown);
        refresh();
    }
}

void FxUnitEditor::listTexts (std::vector<DrawnText>& out) const
{
    Section::listTexts (out);
    // The hint stands in for the knobs, so it is listed only while no unit is shown.
    if (shown != nullptr)
        return;
    DrawnText hint { "Pick an effect in the block above, or add one", themeFont (13.5f, kRegular), sectionContent (*this),
                     juce::Justification::centred, 2, "hint" };
    hint.colour = P::textFaint;
    out.push_back (hint);
}

void FxUnitEditor::paint (juce::Graphics& g)
{
    paintWithTexts (g, [&]
    {
        // The icon is inset by 3 within powerBox, which makes the clickable area a little larger
        // than the drawing. The state is read from the unit; lastOn only decides when to repaint.
        if (shown != nullptr)
            drawPowerIcon (g, powerBox.toFloat().reduced (3.0f), isFxOn (shown.get()) ? P::text : P::textFaint, 1.5f);
    });
}

} // namespace nemra::gui

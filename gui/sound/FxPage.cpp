#include "gui/sound/FxPage.h"

#include "fx/FxFactory.h"
#include "gui/shell/Animation.h"
#include "gui/shell/LookAndFeel.h"
#include "gui/sound/FxPicker.h"
#include "plugin/NemraProcessor.h"

#include <cmath>

namespace nemra::gui
{

using P = Palette;

namespace
{

constexpr int kEnableParam = 2;
constexpr const char* kRackNames[] = { "Main", "Bus 1", "Bus 2" };

void appendRows (const std::vector<FxNode>& rack, int depth, int band, std::vector<FxRow>& out)
{
    for (const auto& node : rack)
    {
        out.push_back ({ node.unit, depth, band });
        for (size_t b = 0; b < node.bands.size(); ++b)
            appendRows (node.bands[b], depth + 1, (int) b, out);
    }
}

/** The rack level and position of the node holding unit `id`, depth first; false when none. */
bool locate (std::vector<FxNode>& rack, std::uint32_t id, std::vector<FxNode>*& level, size_t& index)
{
    for (size_t i = 0; i < rack.size(); ++i)
    {
        if (rack[i].unit != nullptr && rack[i].unit->id == id)
        {
            level = &rack;
            index = i;
            return true;
        }
        for (auto& band : rack[i].bands)
            if (locate (band, id, level, index))
                return true;
    }
    return false;
}

void collectIds (const FxNode& node, std::vector<std::uint32_t>& ids)
{
    if (node.unit != nullptr)
        ids.push_back (node.unit->id);
    for (const auto& band : node.bands)
        for (const auto& n : band)
            collectIds (n, ids);
}

juce::String countLabel (int n, const char* noun)
{
    return juce::String (n) + " " + noun + (n == 1 ? "" : "s");
}

constexpr const char* kNoSelectionHint = "Select an effect, or add one";

void drawOnIndicator (juce::Graphics& g, juce::Point<float> centre, bool on)
{
    const auto r = juce::Rectangle<float> (9.0f, 9.0f).withCentre (centre);
    if (on)
    {
        g.setColour (P::valueFill);
        g.fillEllipse (r);
        return;
    }
    g.setColour (P::panel);
    g.fillEllipse (r);
    g.setColour (P::textFaint);
    g.drawEllipse (r.reduced (0.6f), 1.2f);
}

} // namespace

std::vector<FxRow> fxRowsOf (const std::vector<FxNode>& rack)
{
    std::vector<FxRow> rows;
    appendRows (rack, 0, -1, rows);
    return rows;
}

std::uint32_t appendFx (std::vector<FxNode>& rack, FxType kind)
{
    FxNode node;
    node.unit = fx::createFx (kind, fx::nextFxId());
    if (fx::isSplitter (kind))
        node.bands.resize (kind == FxType::SplitterLMH ? 3 : 2);
    rack.push_back (std::move (node));
    return rack.back().unit != nullptr ? rack.back().unit->id : 0;
}

bool moveFx (std::vector<FxNode>& rack, std::uint32_t id, int direction)
{
    std::vector<FxNode>* level = nullptr;
    size_t i = 0;
    if (! locate (rack, id, level, i))
        return false;
    const auto j = (std::int64_t) i + direction;
    if (j < 0 || j >= (std::int64_t) level->size())
        return false;
    std::swap ((*level)[i], (*level)[(size_t) j]);
    return true;
}

bool removeFx (Patch& patch, int rack, std::uint32_t id)
{
    if (rack < 0 || rack >= (int) patch.racks.size())
        return false;
    std::vector<FxNode>* level = nullptr;
    size_t i = 0;
    if (! locate (patch.racks[(size_t) rack], id, level, i))
        return false;
    // Routes to the units inside a removed splitter's bands go with it.
    std::vector<std::uint32_t> removed;
    collectIds ((*level)[i], removed);
    level->erase (level->begin() + (std::ptrdiff_t) i);
    for (auto& slot : patch.modSlots)
        if (slot.fxId != 0 && std::find (removed.begin(), removed.end(), (std::uint32_t) slot.fxId) != removed.end())
            slot = ModSlot {};
    return true;
}

std::shared_ptr<fx::FxUnit> findFxUnit (const FxRackArray& racks, std::uint32_t id)
{
    std::shared_ptr<fx::FxUnit> found;
    for (const auto& rack : racks)
        for (const auto& row : fxRowsOf (rack))
            if (row.unit != nullptr && row.unit->id == id)
                found = row.unit;
    return found;
}

bool isFxOn (const fx::FxUnit* unit)
{
    return unit != nullptr && unit->paramCount > kEnableParam && unit->values[kEnableParam].load (std::memory_order_relaxed) > 0.5f;
}

void toggleFx (fx::FxUnit& unit)
{
    unit.setParam (kEnableParam, isFxOn (&unit) ? 0.0f : 1.0f);
}

std::vector<std::unique_ptr<FxKnob>> makeFxKnobs (UiContext& ctx, const std::shared_ptr<fx::FxUnit>& unit)
{
    std::vector<std::unique_ptr<FxKnob>> knobs;
    if (unit == nullptr)
        return knobs;
    for (int i = 0; i < unit->paramCount; ++i)
        if (i != kEnableParam && ! juce::String (unit->specs[i].id).startsWith ("count"))
            knobs.push_back (std::make_unique<FxKnob> (ctx, unit, i));
    return knobs;
}

std::vector<juce::Rectangle<int>> knobGrid (int n, juce::Rectangle<int> area)
{
    std::vector<juce::Rectangle<int>> cells;
    if (n <= 0)
        return cells;
    const int columns = n <= 6 ? n : std::min ((n + 1) / 2, 6);
    const int rowCount = (n + columns - 1) / columns;
    const int cw = std::min (area.getWidth() / columns, 176), ch = std::min (area.getHeight() / rowCount, 156);
    for (int i = 0; i < n; ++i)
    {
        const int column = i % columns, row = i / columns;
        const int inRow = std::min (n - row * columns, columns);
        cells.emplace_back (area.getX() + area.getWidth() / 2 + cw * column - (cw * inRow) / 2,
                            area.getY() + area.getHeight() / 2 - rowCount * ch / 2 + ch * row, cw, ch);
    }
    return cells;
}

//==============================================================================
FxPage::FxPage (UiContext& c) : ctx (c), tabs ({ "Main", "Bus 1", "Bus 2" }, {})
{
    tabs.onChange = [this] (int r) { showRack (r); };
    addButton.getProperties().set ("primary", true);
    addButton.setTooltip ("Add an effect to the end of this rack");
    upButton.setTooltip ("Move the selected effect up");
    downButton.setTooltip ("Move the selected effect down");
    removeButton.setTooltip ("Remove the selected effect");
    addButton.onClick = [this]
    {
        juce::Component::SafePointer<FxPage> safe (this);
        showFxPicker (addButton, [safe] (FxType kind)
                      {
                          if (auto* page = safe.getComponent())
                              page->addFx (kind);
                      });
    };
    upButton.onClick = [this] { moveSelected (-1); };
    downButton.onClick = [this] { moveSelected (1); };
    removeButton.onClick = [this] { removeSelected(); };
    for (auto* c : std::initializer_list<juce::Component*> { &tabs, &addButton, &upButton, &downButton, &removeButton })
        addAndMakeVisible (c);
    ctx.addRefreshable (this);
    rebuildList();
}

FxPage::~FxPage()
{
    ctx.removeRefreshable (this);
}

void FxPage::forceRebuild()
{
    lastPatchVersion = -1;
    rebuildList();
}

void FxPage::rebuildList()
{
    auto& proc = ctx.getProcessor();
    const int version = proc.patchVersion.load();
    bool repaintAll = false;
    if (version != lastPatchVersion)
    {
        lastPatchVersion = version;
        const auto patch = proc.getPatch();
        rows = fxRowsOf (patch.racks[(size_t) currentRack]);
        if (selectedRow < 0)
            selectedRow = 0;
        if (selectedRow > (int) rows.size() - 1)
            selectedRow = rows.size() < 2 ? 0 : (int) rows.size() - 1;
        rebuildKnobs();
        repaintAll = true;
    }
    if (currentRack != tabs.selected)
    {
        tabs.selected = currentRack;
        tabs.repaint();
    }
    const bool countChanged = onStates.size() != rows.size();
    onStates.resize (rows.size());
    bool changed = countChanged;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const bool on = isFxOn (rows[i].unit.get());
        changed = changed || onStates[i] != on;
        onStates[i] = on;
    }
    if (repaintAll || (changed && isShowing()))
        repaint();
}

void FxPage::rebuildKnobs()
{
    knobs.clear();
    const bool hasSelection = selectedRow >= 0 && selectedRow < (int) rows.size();
    // Up, Down and Remove act on the selected effect: with none (an empty rack) they are drawn disabled.
    for (auto* b : { &upButton, &downButton, &removeButton })
        b->setEnabled (hasSelection);
    if (hasSelection)
        knobs = makeFxKnobs (ctx, rows[(size_t) selectedRow].unit);
    const auto cells = knobGrid ((int) knobs.size(), knobArea);
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        addAndMakeVisible (*knobs[i]);
        knobs[i]->setBounds (cells[i]);
    }
}

void FxPage::selectRow (int index)
{
    if (index != selectedRow)
    {
        const juce::Rectangle<int> area (editorPanel.getX(), editorPanel.getY(), editorPanel.getWidth(),
                                         std::max (0, chainStrip.getY() - editorPanel.getY() - 16));
        anim::crossFadeArea (*this, area, 200, index > selectedRow ? -14.0f : 14.0f, 0.0f);
    }
    selectedRow = index;
    rebuildKnobs();
    repaint();
}

void FxPage::showRack (int rack)
{
    if (rack == currentRack)
        return;
    anim::crossFadeArea (*this, listRows, 200, rack > currentRack ? -14.0f : 14.0f, 0.0f);
    anim::crossFadeArea (*this, editorPanel, 200, 0.0f, 0.0f);
    currentRack = rack;
    selectedRow = 0;
    forceRebuild();
}

void FxPage::toggleRow (int index)
{
    if (index < 0 || index >= (int) rows.size() || rows[(size_t) index].unit == nullptr)
        return;
    toggleFx (*rows[(size_t) index].unit);
    rebuildList();
    repaint();
}

void FxPage::addFx (FxType kind)
{
    const int rack = currentRack;
    ctx.getProcessor().editPatch ([rack, kind] (Patch& p) { appendFx (p.racks[(size_t) rack], kind); });
    forceRebuild();
    selectedRow = std::max (0, (int) rows.size() - 1);
    rebuildKnobs();
    repaint();
}

void FxPage::moveSelected (int direction)
{
    if (selectedRow < 0 || selectedRow >= (int) rows.size())
        return;
    const auto& unit = rows[(size_t) selectedRow].unit;
    const std::uint32_t id = unit != nullptr ? unit->id : 0;
    const int rack = currentRack;
    bool moved = false;
    ctx.getProcessor().editPatch ([&] (Patch& p) { moved = id != 0 && moveFx (p.racks[(size_t) rack], id, direction); });
    forceRebuild();
    if (moved)
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].unit != nullptr && rows[i].unit->id == id)
                selectedRow = (int) i;
    rebuildKnobs();
    repaint();
}

void FxPage::removeSelected()
{
    if (selectedRow < 0 || selectedRow >= (int) rows.size() || rows[(size_t) selectedRow].unit == nullptr)
        return;
    const std::uint32_t id = rows[(size_t) selectedRow].unit->id;
    const int rack = currentRack;
    ctx.getProcessor().editPatch ([rack, id] (Patch& p) { removeFx (p, rack, id); });
    forceRebuild();
}

juce::String FxPage::rowText (int i) const
{
    if (i < 0 || i >= (int) rows.size())
        return {};
    const auto& row = rows[(size_t) i];
    auto name = row.unit != nullptr ? juce::String (fx::fxTypeName (row.unit->kind)) : juce::String ("(unsupported)");
    return row.band >= 0 ? "B" + juce::String (row.band + 1) + "  " + name : name;
}

juce::String FxPage::countText() const
{
    return countLabel ((int) rows.size(), "effect");
}

juce::String FxPage::editorTitle() const
{
    const bool has = selectedRow >= 0 && selectedRow < (int) rows.size() && rows[(size_t) selectedRow].unit != nullptr;
    return has ? juce::String (fx::fxTypeName (rows[(size_t) selectedRow].unit->kind)) : juce::String ("Effect");
}

juce::String FxPage::editorNote() const
{
    const bool has = selectedRow >= 0 && selectedRow < (int) rows.size() && rows[(size_t) selectedRow].unit != nullptr;
    if (! has)
        return kNoSelectionHint;
    return (isFxOn (rows[(size_t) selectedRow].unit.get()) ? "" : "Bypassed. ") + juce::String (kRackNames[currentRack]) + " rack, "
           + juce::String (selectedRow + 1) + " of " + juce::String ((int) rows.size());
}

juce::Rectangle<int> FxPage::rowBounds (int i) const
{
    return { listRows.getX(), listRows.getY() + 40 * i, listRows.getWidth(), 36 };
}

juce::Rectangle<int> FxPage::chipBounds (int i) const
{
    const int n = (int) rows.size();
    int width = 156, centre = chainStrip.getCentreX();
    if (n >= 2)
    {
        const float s = (float) (chainStrip.getWidth() - 240) / (float) (n - 1);
        centre = (int) roundHalfAway ((float) chainStrip.getX() + 120.0f + s * (float) i);
        width = s >= 84.0f ? std::min ((int) (s - 12.0f), 156) : 72;
    }
    return { centre - width / 2, chainStrip.getBottom() - 50, width, 28 };
}

void FxPage::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    if (powerBox.contains (p))
    {
        toggleRow (selectedRow);
        return;
    }
    for (int i = 0; i < (int) rows.size(); ++i)
    {
        if (rowBounds (i).contains (p))
        {
            if (p.x < listRows.getX() + 34 + 16 * rows[(size_t) i].depth)
                toggleRow (i);
            else
                selectRow (i);
            return;
        }
        if (! chainStrip.isEmpty() && chipBounds (i).contains (p))
        {
            selectRow (i);
            return;
        }
    }
}

void FxPage::resized()
{
    const int w = getWidth(), h = getHeight();
    const int H = std::max (0, h - 24);
    const int L = std::max (0, std::min (w - 32, 300)), I = std::max (0, L - 24);
    listPanel = { 16, 12, L, H };
    tabs.setBounds (28, 52, I, juce::jlimit (0, 32, H - 52));

    const int buttonY = H - 32, third = std::max (0, (L - 36) / 3);
    int rest = I;
    const int upW = std::min (rest, third);
    rest = std::max (0, rest - upW - 6);
    const int downW = std::min (rest, third);
    rest = std::max (0, rest - downW - 6);
    upButton.setBounds (28, buttonY, upW, 32);
    downButton.setBounds (28 + upW + 6, buttonY, downW, 32);
    removeButton.setBounds (28 + upW + 6 + downW + 6, buttonY, rest, 32);
    addButton.setBounds (28, buttonY - 8 - 36, I, 36);
    listRows = { 28, 96, I, std::max (0, addButton.getY() - 12 - 96) };

    const int G = std::max (0, std::min (w - 32 - L, 12)), R = std::max (0, w - 32 - L - G);
    editorPanel = { 16 + L + G, 12, R, H };
    powerBox = { 28 + L + G, 19, 22, 22 };
    const int S = std::max (0, std::min (H - 56, 72));
    chainStrip = { editorPanel.getX() + 20, H - S, std::max (0, R - 40), S };
    const int above = std::max (0, H - 56 - S);
    knobArea = { editorPanel.getX() + 20, 56, std::max (0, R - 40), above - std::min (above, 24) };
    const auto cells = knobGrid ((int) knobs.size(), knobArea);
    for (size_t i = 0; i < knobs.size(); ++i)
        knobs[i]->setBounds (cells[i]);
}

void FxPage::paint (juce::Graphics& g)
{
    const int n = (int) rows.size();
    drawPanel (g, listPanel.toFloat(), 10.0f);
    for (int i = 0; i < n; ++i)
    {
        const auto r = rowBounds (i);
        const bool selected = i == selectedRow, on = i < (int) onStates.size() && onStates[(size_t) i];
        const float fade = anim::track (*this, juce::Identifier ("aSel" + juce::String (i)), selected ? 1.0f : 0.0f, 160);
        if (fade > 0.01f)
        {
            juce::Graphics::ScopedSaveState saved (g);
            g.setOpacity (fade);
            drawHighlightPanel (g, r.toFloat(), 8.0f, 0.0f);
        }
        drawOnIndicator (g, { (float) (r.getX() + 17 + 16 * rows[(size_t) i].depth), (float) r.getY() + 18.0f }, on);
    }

    drawPanel (g, editorPanel.toFloat(), 10.0f);
    const FxRow* selected = selectedRow >= 0 && selectedRow < n ? &rows[(size_t) selectedRow] : nullptr;
    if (selected != nullptr && selected->unit != nullptr)
    {
        const bool on = isFxOn (selected->unit.get());
        const auto box = powerBox.toFloat();
        const auto ring = box.withSizeKeepingCentre (box.getWidth() - 8.0f, box.getHeight() - 8.0f);
        g.setColour (on ? P::valueFill : P::textFaint);
        g.drawEllipse (ring, 1.6f);
        if (on)
        {
            const float d = 0.42f * (box.getWidth() - 6.0f);
            g.fillEllipse (juce::Rectangle<float> (d, d).withCentre (box.getCentre()));
        }
    }

    if (chainStrip.getWidth() > 0 && chainStrip.getHeight() > 0)
    {
        const auto s = chainStrip.toFloat();
        const float b = s.getBottom();
        g.setColour (P::outline);
        g.fillRect ((float) editorPanel.getX() + 12.0f, s.getY() - 12.0f, (float) editorPanel.getWidth() - 24.0f, 1.0f);
        g.setColour (P::live.withAlpha (0.6f));
        g.fillRect (s.getX() + 36.0f, b - 12.75f, s.getWidth() - 76.0f, 1.5f);
        g.setColour (P::live);
        g.fillEllipse (s.getX() + 33.0f, b - 15.0f, 6.0f, 6.0f);
        g.fillEllipse (s.getRight() - 43.0f, b - 15.0f, 6.0f, 6.0f);
        for (int i = 0; i < n; ++i)
        {
            const auto chip = chipBounds (i);
            const bool on = i < (int) onStates.size() && onStates[(size_t) i];
            if (i == selectedRow)
                drawHighlightPanel (g, chip.toFloat(), 6.0f, 0.0f);
            drawOnIndicator (g, { (float) chip.getCentreX(), b - 12.0f }, on);
        }
    }

    std::vector<DrawnText> texts;
    listTexts (texts);
    drawTexts (g, texts);
}

void FxPage::listTexts (std::vector<DrawnText>& out) const
{
    auto add = [&out] (const juce::String& text, const juce::Font& font, juce::Rectangle<int> area, juce::Justification j,
                       const char* role, juce::Colour colour, int lines = 1)
    {
        DrawnText t { text, font, area, j, lines, role };
        t.colour = colour;
        out.push_back (t);
    };
    const int n = (int) rows.size();
    const juce::Rectangle<int> listTitle (listPanel.getX() + 12, listPanel.getY(), listPanel.getWidth() - 24, 36);
    out.push_back (sectionTitleText (listTitle, "Effects"));
    add (countText(), themeNumberFont (12.5f, kRegular), listTitle, juce::Justification::centredRight, "count", P::textFaint);

    for (int i = 0; i < n; ++i)
    {
        const auto r = rowBounds (i);
        const bool selected = i == selectedRow, on = i < (int) onStates.size() && onStates[(size_t) i];
        const int indent = 16 * rows[(size_t) i].depth;
        add (rowText (i), themeFont (14.0f, selected ? kMedium : kRegular),
             { r.getX() + 34 + indent, r.getY(), r.getWidth() - 34 - indent - 34, 36 }, juce::Justification::centredLeft, "effect",
             on ? P::text : P::textFaint);
        add (juce::String (i + 1), themeNumberFont (12.5f, kRegular), r.withTrimmedRight (12).withLeft (r.getRight() - 46),
             juce::Justification::centredRight, "position", P::textFaint);
    }
    if (n == 0)
        add (kEmptyText, themeFont (13.5f, kRegular), listRows.withHeight (64), juce::Justification::centred, "hint", P::textDim, 2);

    const juce::Rectangle<int> titleArea (editorPanel.getX() + 12, editorPanel.getY(), editorPanel.getWidth() - 24, 36);
    const FxRow* selected = selectedRow >= 0 && selectedRow < n ? &rows[(size_t) selectedRow] : nullptr;
    if (selected != nullptr && selected->unit != nullptr)
    {
        out.push_back (sectionTitleText ({ powerBox.getRight() + 8, editorPanel.getY(), editorPanel.getRight() - 12 - powerBox.getRight() - 8, 36 },
                                         editorTitle()));
        add (editorNote(), themeFont (12.5f, kRegular), titleArea, juce::Justification::centredRight, "note", P::textFaint);
    }
    else
    {
        out.push_back (sectionTitleText (titleArea, editorTitle()));
        add (editorNote(), themeFont (13.5f, kRegular), knobArea, juce::Justification::centred, "hint", P::textDim, 2);
    }

    if (chainStrip.getWidth() > 0 && chainStrip.getHeight() > 0)
    {
        const auto s = chainStrip.toFloat();
        const float b = s.getBottom();
        const auto font = themeFont (12.5f, kRegular);
        const float lineH = (float) textLineHeight (font, 18);
        add ("In", font, juce::Rectangle<float> (s.getX(), b - 3.0f - lineH, 28.0f, lineH).toNearestInt(), juce::Justification::centredLeft,
             "chain end", P::textFaint);
        add ("Out", font, juce::Rectangle<float> (s.getRight() - 32.0f, b - 3.0f - lineH, 32.0f, lineH).toNearestInt(),
             juce::Justification::centredRight, "chain end", P::textFaint);
        for (int i = 0; i < n; ++i)
        {
            const bool sel = i == selectedRow, on = i < (int) onStates.size() && onStates[(size_t) i];
            const auto& unit = rows[(size_t) i].unit;
            DrawnText chip { unit != nullptr ? juce::String (fx::fxTypeName (unit->kind)) : juce::String ("?"),
                             themeFont (13.0f, sel ? kMedium : kRegular), chipBounds (i).reduced (8, 0), juce::Justification::centred, 1, "chip" };
            chip.colour = sel ? P::text : (on ? P::textDim : P::textFaint);
            chip.elides = true; // many effects on a narrow strip: the name is whole in the chip's tooltip
            out.push_back (chip);
        }
    }
}

} // namespace nemra::gui

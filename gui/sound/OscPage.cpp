/*
 * Builds the editors for sources, filters, effects, output and modulators once and shows one of
 * them at a time in a shared rectangle. The blocks, the dock and the signal path report clicks
 * through callbacks that end in showEditor(), or in a request for the Effects page when there is
 * no unit to show. showEditor() moves the open kind and index, swaps visibility and marks the
 * matching block, so these change together. resized() places the blocks first, because the dock's
 * width, the editor area and the diagram's column positions are read from them.
 */
#include "gui/sound/OscPage.h"

#include "fx/FxUnit.h"
#include "gui/shell/Animation.h"
#include "plugin/NemraProcessor.h"

namespace nemra::gui
{

OscPage::OscPage (UiContext& c)
    : ctx (c), subPanel (c), noisePanel (c), sourceList (c), signalPath (c), filterBlock (c), fxBlock (c), outBlock (c),
      fxUnitEditor (c), outEditor (c), modStrip (c), modDock (c)
{
    // addChildComponent() leaves the editors hidden, so at the end of the constructor only
    // oscillator A, made visible explicitly, is on screen.
    for (int i = 0; i < 3; ++i)
    {
        oscPanels[(size_t) i] = std::make_unique<OscPanel> (c, i);
        addChildComponent (*oscPanels[(size_t) i]);
    }
    addChildComponent (subPanel);
    addChildComponent (noisePanel);
    for (int i = 0; i < 2; ++i)
    {
        filterPanels[(size_t) i] = std::make_unique<FilterPanel> (c, i);
        addChildComponent (*filterPanels[(size_t) i]);
    }
    addChildComponent (fxUnitEditor);
    addChildComponent (outEditor);
    addChildComponent (modStrip);
    modStrip.setTabsVisible (false); // the dock selects
    for (auto* block : std::initializer_list<juce::Component*> { &sourceList, &signalPath, &filterBlock, &fxBlock, &outBlock, &modDock })
        addAndMakeVisible (block);

    signalPath.setTooltip (SignalPath::kTooltip);
    sourceList.onSelect = [this] (int row) { showEditor (Source, row); };
    filterBlock.onSelect = [this] (int row) { showEditor (Filter, row); };
    fxBlock.onSelect = [this] (std::uint32_t id) { showFxUnit ((int) id); };
    fxBlock.onOpenPage = [this]
    {
        if (onOpenEffectsPage != nullptr)
            onOpenEffectsPage();
    };
    // This copies the function assigned just above, so it has to follow that assignment.
    // onOpenEffectsPage is looked up when the click happens, which lets the page's owner set it
    // after construction.
    fxUnitEditor.onOpenPage = fxBlock.onOpenPage;
    outBlock.onClick = [this] { showOutEditor(); };
    modDock.onSelect = [this] (int item) { showEditor (Modulator, item); };
    signalPath.onOpen = [this] (int node) { openNode (node); };

    // Oscillator A, without a fade.
    kind = Source;
    index = 0;
    ctx.selectedSource = 0;
    oscPanels[0]->setVisible (true);
    sourceList.selected = 0;
    filterBlock.selected = -1;
    fxBlock.selectedUnit = 0;
    outBlock.highlight = false;
    modDock.selected = -1;
    for (auto* block : std::initializer_list<juce::Component*> { &sourceList, &filterBlock, &fxBlock, &outBlock, &modDock })
        block->repaint();
}

OscPage::~OscPage() = default;

juce::Component* OscPage::editorFor (int k, int i) const
{
    // The method is const but hands out editors that callers change, hence the cast. Indexes out
    // of range still give an editor: a source below 0 gives the first oscillator, one above 3 the
    // noise panel, and a filter other than 0 the second filter.
    auto* self = const_cast<OscPage*> (this);
    switch (k)
    {
        case Source:
            if (i <= 2)
                return self->oscPanels[(size_t) std::max (0, i)].get();
            return i == 3 ? static_cast<juce::Component*> (&self->subPanel) : static_cast<juce::Component*> (&self->noisePanel);
        case Filter: return self->filterPanels[i == 0 ? 0 : 1].get();
        case FxUnit: return &self->fxUnitEditor;
        case Output: return &self->outEditor;
        case Modulator: return &self->modStrip;
        default: return nullptr;
    }
}

void OscPage::showEditor (int k, int i, int unitId)
{
    // The editor being left has to be fetched before kind and index change, since both are
    // overwritten below.
    auto* old = editorFor (kind, index);
    kind = k;
    if (k == Source)
        index = juce::jlimit (0, 4, i);
    else if (k == Filter)
        index = juce::jlimit (0, 1, i);
    else if (k == Modulator)
    {
        index = juce::jlimit (0, 15, i);
        modStrip.showItem (index);
    }
    else
        index = 0;
    if (k == FxUnit)
        fxUnitEditor.showUnit (unitId);
    if (k != Modulator)
        ctx.selectedSource = 0;

    auto* next = editorFor (kind, index);
    // The fade is requested while the old editor is still visible, before the loop below hides it.
    // Going from one modulator to another keeps the same component, so old equals next and nothing
    // fades; a page without a width skips the fade too.
    if (old != nullptr && old != next && old->isVisible() && getWidth() > 0)
        anim::crossFade (*old, 180);

    for (auto* editor : editors())
        editor->setVisible (editor == next);

    // Each block is written on every call, so the previous mark is cleared by the same step that
    // sets the new one. The "nothing selected" values are -1 for the lists, 0 for the unit id and
    // false for the output.
    sourceList.selected = k == Source ? index : -1;
    sourceList.repaint();
    filterBlock.selected = k == Filter ? index : -1;
    filterBlock.repaint();
    fxBlock.selectedUnit = k == FxUnit ? (std::uint32_t) unitId : 0u;
    fxBlock.repaint();
    outBlock.highlight = k == Output;
    outBlock.repaint();
    modDock.selected = k == Modulator ? index : -1;
    modDock.repaint();
}

std::array<juce::Component*, 10> OscPage::editors() const
{
    return { editorFor (Source, 0), editorFor (Source, 1), editorFor (Source, 2), editorFor (Source, 3), editorFor (Source, 4),
             editorFor (Filter, 0), editorFor (Filter, 1), editorFor (FxUnit, 0), editorFor (Output, 0), editorFor (Modulator, 0) };
}

void OscPage::showFxUnit (int unitId)
{
    showEditor (FxUnit, 0, unitId);
}

void OscPage::showOutEditor()
{
    showEditor (Output, 0);
}

void OscPage::openNode (int node)
{
    if (node >= 0 && node <= 4)
        showEditor (Source, node);
    else if (node == 5 || node == 6)
        showEditor (Filter, node - 5);
    else if (node == 7)
    {
        // The effects node opens the first row's unit. With no rows, no unit in that row or a unit
        // id of 0, it asks for the Effects page instead.
        const auto& rows = fxBlock.rows;
        if (rows.empty() || rows.front().unit == nullptr || rows.front().unit->id == 0)
        {
            if (onOpenEffectsPage != nullptr)
                onOpenEffectsPage();
        }
        else
            showFxUnit ((int) rows.front().unit->id);
    }
    else if (node == 8)
        showOutEditor();
}

void OscPage::resized()
{
    const int x = 0, y = 0, w = getWidth(), h = getHeight();
    const int iw = std::max (0, w - 32), ih = std::max (0, h - 24);
    const int sh = std::min (ih, 40);
    const int g1 = std::min (ih - sh, 8);
    signalPath.setBounds (x + 16, y + 12, iw, sh);

    const int t = y + 12 + sh + g1;
    const int rh = std::min (ih - sh - g1, 236);
    // After 32 pixels of margins and 36 of gaps, three equal columns and an output block about 0.8
    // as wide share the rest. At w = 1200 this gives cw = 11320 / 38 = 297, and the output block
    // gets 1168 - 3 * 297 - 36 = 241, rounding included. take() keeps widths from going negative
    // on a narrow page.
    const int cw = (10 * w - 680) / 38;
    int remaining = iw;
    auto take = [&remaining] (int wanted)
    {
        const int v = std::max (0, std::min (remaining, wanted));
        remaining -= v;
        return v;
    };
    int left = x + 16;
    sourceList.setBounds (left, t, take (cw), rh);
    const int gap1 = take (12);
    filterBlock.setBounds (sourceList.getRight() + gap1, t, take (cw), rh);
    const int gap2 = take (12);
    fxBlock.setBounds (filterBlock.getRight() + gap2, t, take (cw), rh);
    const int gap3 = take (12);
    outBlock.setBounds (fxBlock.getRight() + gap3, t, take (remaining), rh);

    const int rem = ih - sh - g1 - rh;
    const int g2 = std::min (rem, 12);
    const int lt = t + rh + g2, lh = rem - g2;
    const int dw = std::min (iw, outBlock.getWidth());
    modDock.setBounds (x + 16 + iw - dw, lt, dw, lh);
    // The dock sits under the output block at the same width, and the editor gets what is left
    // minus a 12 pixel gap: 1168 - 241 - 12 = 915 in the example above. The inner min keeps ew at
    // 0 or more.
    const int ew = (iw - dw) - std::min (iw - dw, 12);
    editorArea = { x + 16, lt, ew, lh };
    // Hidden editors are sized as well, so showEditor() can switch without a new layout.
    for (auto* editor : editors())
        editor->setBounds (editorArea);

    // The diagram's columns, from its own left edge.
    const float origin = (float) signalPath.getX();
    signalPath.x0 = (float) sourceList.getX() - origin;
    signalPath.r0 = (float) sourceList.getRight() - origin;
    signalPath.l1 = (float) filterBlock.getX() - origin;
    signalPath.r1 = (float) filterBlock.getRight() - origin;
    signalPath.l2 = (float) fxBlock.getX() - origin;
    signalPath.r2 = (float) fxBlock.getRight() - origin;
    signalPath.l3 = (float) outBlock.getX() - origin;
    signalPath.r3 = (float) outBlock.getRight() - origin;
    signalPath.columnsKnown = true;
    signalPath.repaint();
}

} // namespace nemra::gui

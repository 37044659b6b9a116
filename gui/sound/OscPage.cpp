#include "gui/sound/OscPage.h"

#include "gui/shell/Animation.h"
#include "plugin/NemraProcessor.h"

namespace nemra::gui
{

OscPage::OscPage (UiContext& c) : ctx (c), subPanel (c), noisePanel (c), sourceList (c), outEditor (c)
{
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
    addChildComponent (outEditor);
    addAndMakeVisible (sourceList);

    sourceList.onSelect = [this] (int row) { showEditor (Source, row); };

    // Oscillator A, without a fade.
    kind = Source;
    index = 0;
    ctx.selectedSource = 0;
    oscPanels[0]->setVisible (true);
    sourceList.selected = 0;
    sourceList.repaint();
}

OscPage::~OscPage() = default;

juce::Component* OscPage::editorFor (int k, int i) const
{
    switch (k)
    {
        case Source:
            if (i <= 2)
                return oscPanels[(size_t) std::max (0, i)].get();
            return i == 3 ? static_cast<juce::Component*> (const_cast<SubPanel*> (&subPanel))
                          : static_cast<juce::Component*> (const_cast<NoisePanel*> (&noisePanel));
        case Filter: return filterPanels[i == 0 ? 0 : 1].get();
        case Output: return const_cast<OutEditor*> (&outEditor);
        default: return nullptr;
    }
}

void OscPage::showEditor (int k, int i, int unitId)
{
    auto* old = editorFor (kind, index);
    kind = k;
    if (k == Source)
        index = juce::jlimit (0, 4, i);
    else if (k == Filter)
        index = juce::jlimit (0, 1, i);
    else if (k == Modulator)
        index = juce::jlimit (0, 15, i);
    else
        index = 0;
    juce::ignoreUnused (unitId);
    if (k != Modulator)
        ctx.selectedSource = 0;

    auto* next = editorFor (kind, index);
    if (old != nullptr && old != next && old->isVisible() && getWidth() > 0)
        anim::crossFade (*old, 180);

    for (auto* editor : { editorFor (Source, 0), editorFor (Source, 1), editorFor (Source, 2), editorFor (Source, 3),
                          editorFor (Source, 4), editorFor (Filter, 0), editorFor (Filter, 1), editorFor (Output, 0) })
        editor->setVisible (editor == next);

    sourceList.selected = k == Source ? index : -1;
    sourceList.repaint();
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
        if (onOpenEffectsPage != nullptr)
            onOpenEffectsPage();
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
    signalPathArea = { x + 16, y + 12, iw, sh };

    const int t = y + 12 + sh + g1;
    const int rh = std::min (ih - sh - g1, 236);
    const int cw = (10 * w - 680) / 38;
    int remaining = iw;
    auto take = [&remaining] (int wanted)
    {
        const int v = std::max (0, std::min (remaining, wanted));
        remaining -= v;
        return v;
    };
    int left = x + 16;
    const int sw = take (cw);
    sourceList.setBounds (left, t, sw, rh);
    left += sw + take (12);
    filterBlockArea = { left, t, take (cw), rh };
    left = filterBlockArea.getRight() + take (12);
    fxBlockArea = { left, t, take (cw), rh };
    left = fxBlockArea.getRight() + take (12);
    outBlockArea = { left, t, take (remaining), rh };

    const int rem = ih - sh - g1 - rh;
    const int g2 = std::min (rem, 12);
    const int lt = t + rh + g2, lh = rem - g2;
    const int dw = std::min (iw, outBlockArea.getWidth());
    modDockArea = { x + 16 + iw - dw, lt, dw, lh };
    const int ew = (iw - dw) - std::min (iw - dw, 12);
    editorArea = { x + 16, lt, ew, lh };
    for (int k : { (int) Source, (int) Filter, (int) Output })
        for (int i = 0; i < (k == Source ? 5 : k == Filter ? 2 : 1); ++i)
            editorFor (k, i)->setBounds (editorArea);
}

} // namespace nemra::gui

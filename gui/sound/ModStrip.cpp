/*
 * Shows one of four modulation editors below a row of sixteen tabs. A tab change goes through
 * tabs.onChange to showItem, which stores the index, works out its group with groupOf, shows that
 * group's editor and points it at the right envelope or LFO. The same index sets
 * ctx.selectedSource, while hovering a tab sets ctx.hoveredSource. The four editors share one set
 * of bounds from resized, so a switch needs no new layout.
 */
#include "gui/sound/ModStrip.h"

#include "gui/shell/Animation.h"
#include "gui/shell/LookAndFeel.h"

namespace nemra::gui
{

namespace
{

// Items 0 to 3 give group 0, 4 to 13 group 1, 14 group 2 and higher ones group 3, so item 9 (LFO
// 6) gives 1.
int groupOf (int item)
{
    return item < 4 ? 0 : item < 14 ? 1 : item == 14 ? 2 : 3;
}

} // namespace

ModStrip::ModStrip (UiContext& c)
    : ctx (c),
      tabs ({ "Env 1", "Env 2", "Env 3", "Env 4", "LFO 1", "LFO 2", "LFO 3", "LFO 4", "LFO 5", "LFO 6", "LFO 7", "LFO 8",
              "LFO 9", "LFO 10", "Macros", "Voicing" },
            { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14 }),
      envPanel (c), lfoPanel (c), macroPanel (c), voicingPanel (c)
{
    envPanel.setEmbedded (true);
    lfoPanel.setEmbedded (true);
    macroPanel.plain = true;
    voicingPanel.plain = true;
    addAndMakeVisible (tabs);
    for (auto* editor : std::initializer_list<juce::Component*> { &envPanel, &lfoPanel, &macroPanel, &voicingPanel })
        addChildComponent (editor);
    tabs.onChange = [this] (int tab) { showItem (tab); };
    tabs.onHover = [this] (ModSource source) { ctx.hoveredSource = source; };
    showItem (0);
}

juce::Component& ModStrip::editorOf (int item)
{
    switch (groupOf (item))
    {
        case 0: return envPanel;
        case 1: return lfoPanel;
        case 2: return macroPanel;
        default: return voicingPanel;
    }
}

void ModStrip::showItem (int item)
{
    item = juce::jlimit (0, kItems - 1, item);
    const int previous = current;
    current = item;
    tabs.selected = item;
    tabs.repaint();
    // Sources count from 1 as in the tab list, so item 4 (LFO 1) is source 5; macros and voicing
    // give 0.
    ctx.selectedSource = item < 14 ? (ModSource) (item + 1) : (ModSource) 0;

    auto& before = editorOf (previous);
    // The fade has to start before the loop below hides the outgoing editor.
    if (groupOf (previous) != groupOf (item) && before.isVisible() && getWidth() > 0)
        anim::crossFade (before, 180, 0.0f, 0.0f);
    for (int group = 0; group < 4; ++group)
    {
        // 0, 4, 14 and 15 are the first items of the groups, so editorOf yields each editor once.
        auto& editor = editorOf (group == 0 ? 0 : group == 1 ? 4 : group == 2 ? 14 : 15);
        editor.setVisible (group == groupOf (item));
    }
    if (item < 4)
        envPanel.selectEnv (item);
    else if (item < 14)
        lfoPanel.selectLfo (item - 4);
}

void ModStrip::setTabsVisible (bool visible)
{
    tabs.setVisible (visible);
    resized();
}

void ModStrip::resized()
{
    const int w = std::max (getWidth() - 24, 0), d = std::max (getHeight() - 16, 0);
    juce::Rectangle<int> area (12, 8, w, d);
    if (tabs.isVisible())
    {
        tabs.setBounds (area.getX(), area.getY(), std::min (w, 1152), std::min (d, 32));
        area.removeFromTop (std::min (d, 32));
        area.removeFromTop (std::min (12, area.getHeight()));
    }
    else
        area.removeFromTop (std::min (4, area.getHeight()));
    area.setHeight (std::max (0, area.getHeight() - 4));
    for (auto* editor : std::initializer_list<juce::Component*> { &envPanel, &lfoPanel, &macroPanel, &voicingPanel })
        editor->setBounds (area);
}

void ModStrip::paint (juce::Graphics& g)
{
    drawPanel (g, getLocalBounds().toFloat(), 10.0f);
}

} // namespace nemra::gui

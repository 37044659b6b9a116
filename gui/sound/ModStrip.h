#pragma once

#include "gui/sound/EnvelopeEditor.h"
#include "gui/sound/LfoEditor.h"
#include "gui/sound/MacroPanel.h"
#include "gui/sound/TabStrip.h"
#include "gui/sound/VoicingPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace nemra::gui
{

/** The editor area of the sixteen modulator items: envelopes, LFOs, macros and voicing, one
    editor shown at a time; an open envelope or LFO is the context's focused source. */
class ModStrip final : public juce::Component
{
public:
    explicit ModStrip (UiContext& ctx);

    /** Item 0..15: Env 1-4, LFO 1-10, Macros, Voicing. */
    void showItem (int item);
    /** The Sound page selects through its dock and hides the tabs. */
    void setTabsVisible (bool visible);
    juce::Component& editorOf (int item);

    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr int kItems = 16;
    UiContext& ctx;
    TabStrip tabs;
    EnvPanel envPanel;
    LfoPanel lfoPanel;
    MacroPanel macroPanel;
    VoicingPanel voicingPanel;
    int current = 0;
};

} // namespace nemra::gui

#pragma once

#include "gui/shell/Controls.h"
#include "gui/shell/Section.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace nemra::gui
{

/** Macros 1 to 8: a knob, name and value each, and a chip to drag onto a knob for a route. */
class MacroPanel final : public Section, public Refreshable, public TextTooltipClient
{
public:
    explicit MacroPanel (UiContext& ctx);
    ~MacroPanel() override;

    /** Macro i's name line: its own name, or "Macro " and the number (drawn faint) when it has
        none or only that. */
    struct NameLine
    {
        juce::String text;
        bool named;
    };
    NameLine nameLine (int macro) const;

    void showRenameMenu();
    /** Sets macro i's name in the patch. */
    void rename (int macro, const juce::String& name);

    void refresh() override;
    void paint (juce::Graphics&) override;
    void listTexts (std::vector<DrawnText>& out) const override;
    void resized() override;

    static constexpr int kShown = 8;
    UiContext& ctx;
    std::array<std::unique_ptr<ModSourceChip>, kShown> chips;
    std::array<std::unique_ptr<ParamKnob>, kShown> knobs;
    std::array<juce::String, kShown> names;
    std::array<float, kShown> shownValues {};
    int lastPatchVersion = -1;
};

} // namespace nemra::gui

#pragma once

#include "gui/shell/AppearancePanel.h"
#include "gui/shell/Controls.h"
#include "gui/shell/Section.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace nemra::gui
{

/** "About this preset": the current patch's name, byline, description and import notes. */
class PresetInfoPanel final : public Section, public TextTooltipClient
{
public:
    PresetInfoPanel();

    /** One drawn line or block: its text, where it goes and its kind. */
    struct Line
    {
        enum Kind { Name, Byline, Description, NotesCaption, Note };
        Kind kind;
        juce::String text;
        juce::Rectangle<int> area;
        int maxLines = 1;
    };
    /** What paint draws at the current size. */
    std::vector<Line> layoutLines() const;
    static juce::Font fontOf (Line::Kind kind);

    void paint (juce::Graphics&) override;
    void listTexts (std::vector<DrawnText>& out) const override;

    juce::String name, author, source, description;
    juce::StringArray notes;
};

/** The Global page: the patch-wide settings in five groups on the left, the appearance
    settings and the preset information on the right. */
class GlobalPage final : public juce::Component, public Refreshable
{
public:
    explicit GlobalPage (UiContext& ctx);
    ~GlobalPage() override;

    void refresh() override;
    void resized() override;

    enum class Kind { Knob, Toggle, Combo };
    struct Control
    {
        Kind kind;
        int param; // registry value index
        std::unique_ptr<juce::Component> component;
    };
    struct Group
    {
        std::unique_ptr<Section> panel;
        std::vector<Control> controls;
    };

    UiContext& ctx;
    std::vector<Group> groups;
    PresetInfoPanel presetInfo;
    AppearancePanel appearance;
    int lastPatchVersion = -1;
};

} // namespace nemra::gui

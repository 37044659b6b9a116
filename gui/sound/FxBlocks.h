#pragma once

#include "gui/shell/Knobs.h"
#include "gui/shell/Section.h"
#include "gui/shell/UiContext.h"

#include <functional>
#include <memory>
#include <vector>

namespace nemra::fx
{
class FxUnit;
}

namespace nemra::gui
{

/** The Sound page's "Effects" block: the Main rack's top-level effects with their on/off
    switches, a row leading to the Effects page when they do not all fit, and "Add effect".
    Message thread only. */
class FxBlock : public Section, public Refreshable
{
public:
    struct Row
    {
        std::shared_ptr<fx::FxUnit> unit;
        bool on = false;
    };

    explicit FxBlock (UiContext& ctx);
    ~FxBlock() override;

    /** Appends an effect of the kind to the Main rack, then hands its id to onSelect. */
    void addFx (FxType kind);
    /** Rows that fit under the header, above the button (at least one). */
    int capacity() const;
    /** Effects listed; when they do not all fit, the last place is the "more" row. */
    int listedCount() const;
    bool hasMoreRow() const { return (int) rows.size() > capacity(); }
    juce::Rectangle<int> contentArea() const;
    juce::Rectangle<int> rowBounds (int place) const;
    int placeAt (juce::Point<int> p) const;
    /** "N more on the Effects page" for the effects that do not fit. */
    juce::String moreText() const;
    static constexpr const char* kEmptyText = "No effects in the main rack yet";

    void refresh() override;
    void paint (juce::Graphics&) override;
    void listTexts (std::vector<DrawnText>& out) const override;
    void resized() override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    std::function<void (std::uint32_t)> onSelect;
    std::function<void()> onOpenPage;
    UiContext& ctx;
    std::vector<Row> rows;
    juce::TextButton addButton { "Add effect" };
    std::uint32_t selectedUnit = 0;
    int lastPatchVersion = -1;
    int hoveredRow = -1;
};

/** The Sound page's effect editor: the knobs and on/off switch of one unit, found by its id
    in any of the three racks; empty ("Effect") while there is no such unit. */
class FxUnitEditor : public Section, public Refreshable
{
public:
    explicit FxUnitEditor (UiContext& ctx);
    ~FxUnitEditor() override;

    void showUnit (int unitId);
    void refresh() override;
    void paint (juce::Graphics&) override;
    void listTexts (std::vector<DrawnText>& out) const override;
    void resized() override;
    void mouseUp (const juce::MouseEvent&) override;

    std::function<void()> onOpenPage;
    UiContext& ctx;
    int wantedId = 0;
    int lastPatchVersion = -1;
    std::shared_ptr<fx::FxUnit> shown;
    std::vector<std::unique_ptr<FxKnob>> knobs;
    juce::TextButton allEffects { "All effects" };
    juce::Rectangle<int> powerBox;
    bool lastOn = false;

private:
    void layoutKnobs();
};

} // namespace nemra::gui

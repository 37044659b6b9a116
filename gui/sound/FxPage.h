#pragma once

#include "fx/FxRack.h"
#include "gui/shell/Knobs.h"
#include "gui/shell/UiContext.h"
#include "gui/sound/TabStrip.h"
#include "model/Patch.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace nemra::gui
{

/** One displayed effect of a rack: its unit (may be empty), its depth (0 at the top level, +1
    per splitter band) and the band holding it (-1 at the top level). */
struct FxRow
{
    std::shared_ptr<fx::FxUnit> unit;
    int depth = 0;
    int band = -1;
};

/** The rack in display order: each node, then its bands' nodes, depth first. */
std::vector<FxRow> fxRowsOf (const std::vector<FxNode>& rack);

/** Appends a new unit of the kind (a splitter with its two or three empty bands) at the end of
    the rack's top level; returns its id, 0 when the kind makes no unit (the node is still added). */
std::uint32_t appendFx (std::vector<FxNode>& rack, FxType kind);

/** Swaps the node holding unit `id` with its neighbour `direction` places away on its own rack
    level (a splitter moves with its bands); false when it is at that end or not found. */
bool moveFx (std::vector<FxNode>& rack, std::uint32_t id, int direction);

/** Erases the node holding unit `id` (a splitter with its bands) from the patch's rack and
    empties every modulation slot aimed at any unit that went with it; false when not found. */
bool removeFx (Patch& patch, int rack, std::uint32_t id);

/** The unit of that id anywhere in the three racks (the last one found), or null. */
std::shared_ptr<fx::FxUnit> findFxUnit (const FxRackArray& racks, std::uint32_t id);

/** Whether the unit's `enable` is on; switching writes the unit's slot (no patch edit). */
bool isFxOn (const fx::FxUnit* unit);
void toggleFx (fx::FxUnit& unit);

/** The knobs of a unit: every parameter except `enable` and the splitters' band counts. */
std::vector<std::unique_ptr<FxKnob>> makeFxKnobs (UiContext& ctx, const std::shared_ptr<fx::FxUnit>& unit);

/** Cells of n knobs centred in the area: up to six in one row, else two rows or more of up to
    six, cells at most 176 x 156. */
std::vector<juce::Rectangle<int>> knobGrid (int n, juce::Rectangle<int> area);

/** The Effects page: the three racks as tabs over a list of their effects (splitter bands
    included), adding, moving, removing and switching effects, the selected effect's knobs, and
    the rack as a chain from "In" to "Out". Message thread only. */
class FxPage : public juce::Component, public Refreshable, public TextSource, public TextTooltipClient
{
public:
    explicit FxPage (UiContext& ctx);
    ~FxPage() override;

    void addFx (FxType kind);
    void moveSelected (int direction);
    void removeSelected();
    void selectRow (int index);
    void showRack (int rack);
    void toggleRow (int index);
    /** Follows the patch, the tab and the effects' on-states; the page's tick. */
    void rebuildList();
    void refresh() override { rebuildList(); }

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    /** The list's and the editor's titles, rows, notes and the chain's chips. */
    void listTexts (std::vector<DrawnText>& out) const override;
    void resized() override;

    juce::Rectangle<int> rowBounds (int index) const;
    juce::Rectangle<int> chipBounds (int index) const;

    /** A row's name: the kind ("(unsupported)" without a unit), "B1  " before it inside band 1. */
    juce::String rowText (int index) const;
    /** "0 effects", "1 effect" ... */
    juce::String countText() const;
    /** The editor panel's title and its right-hand note (or the hint when nothing is selected). */
    juce::String editorTitle() const;
    juce::String editorNote() const;
    static constexpr const char* kEmptyText = "Nothing on this rack yet.\nAdd an effect below.";

    UiContext& ctx;
    int currentRack = 0;
    int selectedRow = 0;
    int lastPatchVersion = -1;
    std::vector<FxRow> rows;
    std::vector<bool> onStates;
    TabStrip tabs;
    juce::TextButton addButton { "Add effect" }, upButton { "Up" }, downButton { "Down" }, removeButton { "Remove" };
    std::vector<std::unique_ptr<FxKnob>> knobs;
    juce::Rectangle<int> listPanel, listRows, editorPanel, powerBox, knobArea, chainStrip;

private:
    void rebuildKnobs();
    void forceRebuild();
};

} // namespace nemra::gui

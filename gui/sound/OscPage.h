#pragma once

#include "gui/shell/UiContext.h"
#include "gui/sound/FilterPanel.h"
#include "gui/sound/FxBlocks.h"
#include "gui/sound/ModStrip.h"
#include "gui/sound/NoiseSubPanels.h"
#include "gui/sound/OscPanel.h"
#include "gui/sound/OutEditor.h"
#include "gui/sound/SignalBlocks.h"
#include "gui/sound/SignalPath.h"
#include "gui/sound/SourceList.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

namespace nemra::gui
{

/** The Sound page: the signal path across the top, the source, filter, effects and output
    blocks under it, and below them one open editor beside the modulator dock. */
class OscPage final : public juce::Component
{
public:
    enum EditorKind
    {
        Source = 0,
        Filter = 1,
        FxUnit = 2,
        Output = 3,
        Modulator = 4,
    };

    explicit OscPage (UiContext& ctx);
    ~OscPage() override;

    /** Called when the user asks for the Effects page. */
    std::function<void()> onOpenEffectsPage;

    void showEditor (int kind, int index, int unitId = 0);
    void showFxUnit (int unitId);
    void showOutEditor();
    /** A click on a node of the signal path: 0..4 sources, 5 and 6 filters, 7 effects, 8 out. */
    void openNode (int node);
    /** The editor of a kind and index; null for a kind without one. */
    juce::Component* editorFor (int kind, int index) const;
    int openKind() const noexcept { return kind; }
    int openIndex() const noexcept { return index; }

    // Areas the guided tour points at, relative to the page.
    juce::Rectangle<int> sourceListBounds() const { return sourceList.getBounds(); }
    juce::Rectangle<int> outBlockBounds() const { return outBlock.getBounds(); }
    juce::Rectangle<int> signalPathBounds() const { return signalPath.getBounds(); }
    juce::Rectangle<int> modDockBounds() const { return modDock.getBounds(); }
    juce::Rectangle<int> editorAreaBounds() const { return editorArea; }

    void resized() override;

    UiContext& ctx;
    std::array<std::unique_ptr<OscPanel>, 3> oscPanels;
    SubPanel subPanel;
    NoisePanel noisePanel;
    std::array<std::unique_ptr<FilterPanel>, 2> filterPanels;
    SourceList sourceList;
    SignalPath signalPath;
    FilterBlock filterBlock;
    FxBlock fxBlock;
    OutBlock outBlock;
    FxUnitEditor fxUnitEditor;
    OutEditor outEditor;
    ModStrip modStrip;
    ModDock modDock;

private:
    /** The ten editors in table order. */
    std::array<juce::Component*, 10> editors() const;

    int kind = Source, index = 0;
    juce::Rectangle<int> editorArea;
};

} // namespace nemra::gui

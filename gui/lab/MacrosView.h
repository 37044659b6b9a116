#pragma once

#include "gui/lab/LabPages.h"
#include "gui/shell/Knobs.h"

#include <array>
#include <memory>
#include <vector>

namespace nemra::gui
{

/** Auto macros: a background job makes macros 1 to 4 for the sound as heard; four cards show
    each macro's knob, value and the routes it drives with their sweeps. Message thread only. */
class LabPage::MacrosView final : public LabToolView, public Refreshable, public TextTooltipClient
{
public:
    /** One route of a macro: what it moves, the two ends of its sweep and where the
        destination stands (0..1 between the ends) at 33 macro positions. */
    struct RouteRow
    {
        juce::String text, fromText, toText;
        float points[33] {};
    };

    explicit MacrosView (UiContext& ui);
    ~MacrosView() override;

    void makeMacros();
    void refresh() override;
    void paint (juce::Graphics&) override;
    void viewTexts (std::vector<DrawnText>& out) const override;
    /** The height of a card's title block and of one route's band at the current text size. */
    static int cardHeaderHeight();
    static int routeBandHeight();
    void resized() override;

    /** The status line as drawn. */
    juce::String statusText() const;
    /** The row's position 0..1 at a macro value 0..100. */
    static float rowPosition (const RouteRow& row, float macroValue);

    UiContext& context;
    juce::TextButton makeButton { "Make macros" };
    std::array<std::unique_ptr<ParamKnob>, 4> knobs;
    std::array<juce::String, 4> titles;
    std::array<bool, 4> named {};
    std::array<std::vector<RouteRow>, 4> rows;
    std::array<float, 4> shownValues { -1.0f, -1.0f, -1.0f, -1.0f };
    std::array<juce::Rectangle<int>, 4> cardAreas, valueAreas, rowAreas;
    juce::Rectangle<int> statusArea;
    juce::String status;
    int seenPatchVersion = -1;
    int routeCount = 0;
    JobRunner job;

private:
    void rebuildRows();
    juce::String statusBefore;
};

} // namespace nemra::gui

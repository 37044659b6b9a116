#pragma once

#include "gui/shell/TextFit.h"
#include "gui/shell/UiContext.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <vector>

namespace nemra::gui
{

/** The strip over the Sound page's blocks: the five sources, the two filters, the effects and
    the output as nodes on one wire, each above the block that edits it. Shows which sources
    are on and where they are routed, runs the wire with the output level and a small scope
    trace, and opens a node's editor on a click. Message thread only; reads the store, the
    engine's peaks and the scope ring without locks. */
class SignalPath : public juce::Component, public Refreshable, public juce::SettableTooltipClient, public TextSource
{
public:
    struct Node
    {
        juce::String label;
        float x = 0.0f; // centre
        bool on = false;
        int id = 0;
    };

    /** Node ids: 0..4 the sources A, B, C, Sub, Noise; then the filters, the effects and "Out". */
    enum NodeId
    {
        kFilter1 = 5,
        kFilter2 = 6,
        kEffects = 7,
        kOut = 8
    };

    explicit SignalPath (UiContext& ctx);
    ~SignalPath() override;

    void refresh() override;
    void paint (juce::Graphics&) override;
    /** The nodes' names over the wire. */
    void listTexts (std::vector<DrawnText>& out) const override;
    void mouseUp (const juce::MouseEvent&) override;

    /** The nine nodes from the state and the columns (or the nominal layout). */
    std::vector<Node> nodes() const;
    /** Where the live wire starts: the leftmost source routed to a filter or Main; "Out" when none. */
    float liveWireStart (const std::vector<Node>& nodes) const;
    /** The sources routed around the filters with where their branch rejoins the wire: between
        "Filter 2" and "Effects" for Main, at "Out" for Direct. */
    std::vector<std::pair<int, float>> branchEnds (const std::vector<Node>& nodes) const;

    static constexpr const char* kTooltip = "The signal path: click a source to open it, the effects to open their page";

    /** Called with the id of the node clicked. */
    std::function<void (int)> onOpen;

    /** 0..4 the sources: 0 off, else their routing + 1 (1 Filter, 2 Main, 3 Direct, 4 None);
        5 and 6 the filters' enable values; the rest unused. */
    std::array<float, 12> state {};
    float level = 0.0f;
    float phase = 0.0f; // 0..16, offset of the moving dots

    // The nominal layout, used before the page gives its columns and always for the trace.
    static constexpr float kSourceSpanEnd = 240.0f, kFilterStart = 1140.0f;

    /** The page's block columns, from the diagram's left edge: the source list's left edge, the
        edges either side of each of the three gaps, and the output block's right edge. */
    float x0 = 0.0f, r0 = 0.0f, l1 = 0.0f, r1 = 0.0f, l2 = 0.0f, r2 = 0.0f, l3 = 0.0f, r3 = 0.0f;
    bool columnsKnown = false;

    std::array<float, 160> wave {}; // -1..1
    bool hasWave = false;

private:
    std::array<float, 12> readState() const;

    UiContext& ctx;
    std::array<int, 5> sourceEnable {}, sourceDest {};
    std::array<int, 2> filterEnable {};
    std::array<float, 1024> scope {};
};

} // namespace nemra::gui

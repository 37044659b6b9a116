#pragma once

#include "gui/shell/Controls.h"
#include "gui/sound/TabStrip.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

namespace nemra::gui
{

/** Widths of an envelope's stages on the square-root time axis of its pictures: each time's
    square root, the attack, decay and release at least 0.02, the sustain plateau 0.55. */
struct EnvelopeWidths
{
    float a, h, d, plateau, r;
    float total() const noexcept { return a + h + d + plateau + r; }
};
EnvelopeWidths envelopeWidths (float attack, float hold, float decay, float release) noexcept;

/** An envelope segment's shape at t 0..1 for a curve value 0..100 (50 straight; above 50 fast
    at the start). */
float envelopeSegmentShape (float t, float curveValue) noexcept;

/** A graph of one envelope whose points (times and sustain) and segments (curves) are dragged
    directly. Points: 0 start, 1 peak (attack end), 2 hold end, 3 decay end, 4 sustain end,
    5 release end. */
class EnvelopeDisplay final : public juce::Component, public Refreshable, public juce::SettableTooltipClient
{
public:
    EnvelopeDisplay (UiContext& ctx, int envelope);
    ~EnvelopeDisplay() override;

    /** Segment widths on the square-root time axis, the total, the plot and the six points. */
    struct Geometry
    {
        float a = 0, h = 0, d = 0, r = 0, total = 1;
        float sustain2 = 0;
        juce::Rectangle<float> plot;
        std::array<juce::Point<float>, 6> points;
        float xAt (float t) const { return plot.getX() + t * plot.getWidth() / total; }
    };
    Geometry geometry() const;

    /** The point in reach of p (0 none); at zero hold the peak is the attack unless Alt. */
    int pointAt (juce::Point<float> p, bool alt) const;
    /** The curve parameter (5, 6 or 7) of the segment under x, -1 on the hold or the plateau. */
    int segmentAt (float x) const;
    /** The parameter indexes a point moves. */
    static std::vector<int> pointParams (int point);
    /** The label shown while a point is dragged. */
    juce::String pointLabel (int point) const;

    void refresh() override;
    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    UiContext& ctx;
    int envelope;
    std::array<float, 9> cache {};
    int draggedSegment = -1, draggedPoint = 0, hoveredPoint = 0;
    float segmentStartY = 0.0f, segmentStartValue = 0.0f;
    float frozenTotal = 0.0f, dragWidth = 0.0f, dragSustain2 = 0.0f;
    juce::Point<float> lastMouse;

private:
    int param (int index) const;
    float value (int index) const;
    bool plotIsEmpty() const;
};

/** The envelope editor: tabs for the four envelopes, the graph and five knobs. */
class EnvPanel final : public juce::Component
{
public:
    explicit EnvPanel (UiContext& ctx);

    void selectEnv (int envelope);
    void setEmbedded (bool embedded);

    void paint (juce::Graphics&) override;
    void resized() override;

    UiContext& ctx;
    TabStrip tabs;
    EnvelopeDisplay display;
    std::vector<std::unique_ptr<ParamKnob>> knobs;
    int current = 0;
    bool embedded = false;
    float slide = 0.0f; // sideways move of the last change of envelope
};

} // namespace nemra::gui

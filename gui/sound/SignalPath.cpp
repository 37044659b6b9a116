/*
 * Keeps a picture of the sound path in step with the engine. Each refresh turns parameter values,
 * output peak and scope samples into state, level, phase and wave, and skips the repaint when the
 * display is silent and unchanged. Painting, labels and clicks each rebuild the same node list
 * from that cached state and the columns, so they agree on every position. liveWireStart and
 * branchEnds take that list and turn the routings into the lit wire and the lines that bypass the
 * filters.
 */
#include "gui/sound/SignalPath.h"

#include "gui/shell/LookAndFeel.h"
#include "plugin/NemraProcessor.h"

#include <cmath>

namespace nemra::gui
{

using P = Palette;

namespace
{

// Indexed by node id, so the order must match NodeId and the source order in the constructor.
constexpr const char* kLabels[] = { "A", "B", "C", "Sub", "Noise", "Filter 1", "Filter 2", "Effects", "Out" };
constexpr int kSources = 5;
constexpr float kTraceStart = SignalPath::kSourceSpanEnd + 24.0f; // 264
constexpr float kTraceEnd = SignalPath::kFilterStart - 24.0f;     // 1116
constexpr int kWavePoints = 160;

/** The routing a source state stands for: 0 off, 1 Filter, 2 Main, 3 Direct, 4 None. */
int routeOf (float state)
{
    return (int) std::lround (state);
}

} // namespace

SignalPath::SignalPath (UiContext& c) : ctx (c)
{
    const auto& registry = paramRegistry();
    // The sources' routings are the route instances A, B, C, then N (noise) and S (sub).
    const char* enableIds[kSources] = { "oscA.enable", "oscB.enable", "oscC.enable", "sub.enable", "noise.enable" };
    const char* destIds[kSources] = { "routeA.dest", "routeB.dest", "routeC.dest", "routeS.dest", "routeN.dest" };
    for (int i = 0; i < kSources; ++i)
    {
        sourceEnable[(size_t) i] = registry.indexOf (enableIds[i]);
        sourceDest[(size_t) i] = registry.indexOf (destIds[i]);
        // Both lookups must succeed, because readState uses these indices without checking them.
        jassert (sourceEnable[(size_t) i] >= 0 && sourceDest[(size_t) i] >= 0);
    }
    filterEnable = { registry.indexOf ("filt1.enable"), registry.indexOf ("filt2.enable") };
    setTooltip (kTooltip);
    ctx.addRefreshable (this);
}

SignalPath::~SignalPath()
{
    ctx.removeRefreshable (this);
}

std::array<float, 12> SignalPath::readState() const
{
    const auto& store = ctx.getProcessor().store;
    std::array<float, 12> s {};
    // The + 1 keeps 0 free for a source that is off: an enabled source with routing value 0 is
    // stored as 1, a disabled one as 0 whatever its routing.
    for (size_t i = 0; i < (size_t) kSources; ++i)
        s[i] = store.value (sourceEnable[i]) > 0.5f ? store.value (sourceDest[i]) + 1.0f : 0.0f;
    s[5] = store.value (filterEnable[0]);
    s[6] = store.value (filterEnable[1]);
    return s;
}

void SignalPath::refresh()
{
    const auto next = readState();
    auto& proc = ctx.getProcessor();
    float p = std::max (proc.engine.peakLeft.load (std::memory_order_relaxed), proc.engine.peakRight.load (std::memory_order_relaxed));
    // A peak that is not finite counts as silence; an infinite one would otherwise never decay out
    // of level.
    p = std::isfinite (p) ? std::min (p, 1.0f) : 0.0f;
    // Rises at once and falls by 14 percent per refresh: after a peak of 1.0, silence gives 0.86,
    // then about 0.74.
    const float newLevel = std::max (p, 0.86f * level);

    if (newLevel > 0.002f)
    {
        // The dots move 2.4 pixels per refresh at level 0.25 and 4 at 1.0. Wrapping at 16, the dot
        // spacing, hides the restart.
        phase = std::fmod (phase + 0.8f + 3.2f * std::sqrt (newLevel), 16.0f);
        proc.readScope (scope.data(), (int) scope.size());
        int start = 0;
        // Starting at the first upward zero crossing keeps a steady tone roughly in place. The
        // search ends at 511 so that start + 512 stays inside the 1024 samples; with no crossing
        // the trace starts at 0.
        for (int i = 1; i < 512; ++i)
            if (scope[(size_t) i - 1] <= 0.0f && scope[(size_t) i] > 0.0f)
            {
                start = i;
                break;
            }
        float peak = 0.0f;
        for (int i = start; i < start + 512; ++i)
            if (std::isfinite (scope[(size_t) i]))
                peak = std::max (peak, std::abs (scope[(size_t) i]));
        // The floor of 0.3 caps the gain at about 3.3, so a quiet signal stays small in the
        // picture.
        const float gain = 1.0f / std::max (peak, 0.3f);
        for (int k = 0; k < kWavePoints; ++k)
        {
            const float v = scope[(size_t) (start + k * 512 / kWavePoints)];
            wave[(size_t) k] = std::isfinite (v) ? juce::jlimit (-1.0f, 1.0f, gain * v) : 0.0f;
        }
        hasWave = true;
    }
    else if (hasWave)
    {
        wave.fill (0.0f);
        hasWave = false;
    }

    // Above the threshold each refresh repaints, since dots and trace move even at a constant
    // level.
    if (next == state && newLevel <= 0.002f && std::abs (newLevel - level) <= 0.0001f)
        return;
    state = next;
    level = newLevel < 0.002f ? 0.0f : newLevel;
    repaint();
}

std::vector<SignalPath::Node> SignalPath::nodes() const
{
    std::vector<Node> out (9);
    const float w = (float) getWidth();
    float xs[9];
    // The sources spread evenly from 22 pixels inside x0 to 26 inside r0, and the filters sit at a
    // quarter and three quarters of the first gap.
    if (columnsKnown)
    {
        for (int k = 0; k < kSources; ++k)
            xs[k] = x0 + 22.0f + (float) k * (r0 - x0 - 48.0f) / 4.0f;
        xs[kFilter1] = l1 + 0.25f * (r1 - l1);
        xs[kFilter2] = l1 + 0.75f * (r1 - l1);
        xs[kEffects] = (l2 + r2) / 2.0f;
        xs[kOut] = (l3 + r3) / 2.0f;
    }
    else
    {
        // With the nominal span of 240 the sources stand 48 pixels apart, at 22, 70, 118, 166 and
        // 214.
        const float sourceEnd = std::max (kSourceSpanEnd - 26.0f, 122.0f);
        for (int k = 0; k < kSources; ++k)
            xs[k] = 22.0f + (float) k * (sourceEnd - 22.0f) / 4.0f;
        xs[kFilter1] = kFilterStart + 26.0f;
        xs[kOut] = w - 26.0f;
        xs[kFilter2] = xs[kFilter1] + 0.33f * (xs[kOut] - xs[kFilter1]);
        xs[kEffects] = xs[kFilter1] + 0.66f * (xs[kOut] - xs[kFilter1]);
    }
    for (int i = 0; i < 9; ++i)
        out[(size_t) i] = { kLabels[i], xs[i], i >= kEffects || state[(size_t) i] > 0.5f, i };
    return out;
}

// Begins at the output and moves left to each qualifying source, so a result equal to the output's
// x tells paint that no wire is live. Direct sources do not count, as they only join at the
// output.
float SignalPath::liveWireStart (const std::vector<Node>& n) const
{
    float e = n[kOut].x;
    for (int i = 0; i < kSources; ++i)
    {
        const int route = routeOf (state[(size_t) i]);
        if (route == 1 || route == 2)
            e = std::min (e, n[(size_t) i].x);
    }
    return e;
}

std::vector<std::pair<int, float>> SignalPath::branchEnds (const std::vector<Node>& n) const
{
    std::vector<std::pair<int, float>> out;
    for (int i = 0; i < kSources; ++i)
    {
        const int route = routeOf (state[(size_t) i]);
        if (route == 2)
            out.emplace_back (i, (n[kFilter2].x + n[kEffects].x) / 2.0f);
        else if (route == 3)
            out.emplace_back (i, n[kOut].x);
    }
    return out;
}

// Paints from back to front: idle wire, live wire and trace, moving dots, branches, nodes, labels.
// The nodes follow the lines so that they cover the joints.
void SignalPath::paint (juce::Graphics& g)
{
    const float h = (float) getHeight();
    const float wy = h - 10.0f;
    const auto n = nodes();
    const float outX = n[kOut].x;
    const float e = liveWireStart (n);

    g.setColour (P::outline.interpolatedWith (P::text, 3.0f / 28.0f));
    g.fillRect (n[0].x, h - 10.5f, outX - n[0].x, 1.0f);

    if (e < outX)
    {
        // The trace keeps the nominal span whatever the width; everything stays within e..Out.
        juce::RectangleList<float> spans;
        // Clamps a stretch to the live part and drops it when nothing remains: with the output at
        // x = 1000, the stretch that starts at 1116 vanishes.
        auto addSpan = [&] (float from, float to)
        {
            from = std::max (from, e);
            to = std::min (to, outX);
            if (to > from)
                spans.add ({ from, h - 13.0f, to - from, 6.0f });
        };
        const bool trace = hasWave && e < kTraceStart;
        if (trace)
        {
            addSpan (e, kTraceStart);
            addSpan (kTraceEnd, outX);
        }
        else
            addSpan (e, outX);

        // The square root lifts low levels: 0.25 gives an alpha of 0.675, where a linear scale
        // would give about 0.51.
        g.setColour (P::live.withAlpha (0.35f + 0.65f * std::sqrt (level)));
        for (const auto& s : spans)
            g.fillRect (s.getX(), h - 10.75f, s.getWidth(), 1.5f);
        if (trace)
        {
            juce::Graphics::ScopedSaveState saved (g);
            g.reduceClipRegion (juce::Rectangle<float> (e, 0.0f, outX - e, h).getSmallestIntegerContainer());
            juce::Path path;
            for (int i = 0; i < kWavePoints; ++i)
            {
                const float t = (float) i / (float) (kWavePoints - 1);
                const float x = kTraceStart + (kTraceEnd - kTraceStart) * t;
                // The factor climbs from 0 to 1 over the first sixth and falls back over the last,
                // so the trace meets the straight wire at both ends. A sample of 1 moves the line
                // by 8 pixels.
                const float y = wy - std::min (6.0f * std::min (t, 1.0f - t), 1.0f) * wave[(size_t) i] * 8.0f;
                if (i == 0)
                    path.startNewSubPath (x, y);
                else
                    path.lineTo (x, y);
            }
            g.strokePath (path, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }

        if (level > 0.0f && ! spans.isEmpty())
        {
            juce::Graphics::ScopedSaveState saved (g);
            // Clipping to the straight spans keeps the dots off the trace.
            juce::RectangleList<int> clip;
            for (const auto& s : spans)
                clip.add (s.getSmallestIntegerContainer());
            g.reduceClipRegion (clip);
            g.setColour (P::text.withAlpha (std::min (2.0f * level, 1.0f) * 0.5f));
            // Starting one spacing to the left lets the first dot slide in at the wire's start.
            for (float x = e - 16.0f + phase; x < outX; x += 16.0f)
                g.fillRoundedRectangle (x, wy - 1.0f, 4.0f, 2.0f, 1.0f);
        }
    }

    const auto branches = branchEnds (n);
    if (! branches.empty())
    {
        g.setColour (P::live.withAlpha (0.25f + 0.5f * std::sqrt (level)));
        for (const auto& [id, u] : branches)
        {
            const float x = n[(size_t) id].x;
            juce::Path path;
            path.startNewSubPath (x, wy);
            path.quadraticTo (x, h - 4.0f, x + 6.0f, h - 4.0f);
            path.lineTo (u - 6.0f, h - 4.0f);
            path.quadraticTo (u, h - 4.0f, u, wy);
            g.strokePath (path, juce::PathStrokeType (1.0f));
        }
    }

    for (const auto& node : n)
    {
        const float r = node.id < kSources ? 3.5f : 4.5f;
        const auto dot = juce::Rectangle<float> (2.0f * r, 2.0f * r).withCentre ({ node.x, wy });
        if (node.on)
        {
            g.setColour (node.id < kSources ? P::live : P::valueFill);
            g.fillEllipse (dot);
        }
        else
        {
            // Filling with the window colour hides the wire inside the hollow ring.
            g.setColour (P::bgWindow);
            g.fillEllipse (dot);
            g.setColour (P::textFaint);
            g.drawEllipse (dot.reduced (0.6f), 1.0f);
        }
    }

    std::vector<DrawnText> texts;
    listTexts (texts);
    drawTexts (g, texts);
}

void SignalPath::listTexts (std::vector<DrawnText>& out) const
{
    const float h = (float) getHeight();
    for (const auto& node : nodes())
    {
        DrawnText t { node.label, themeFont (12.5f, kRegular),
                      juce::Rectangle<float> (node.x - 40.0f, 0.0f, 80.0f, std::max (h - 18.0f, 0.0f)).toNearestInt(),
                      juce::Justification::centredBottom, 1, "node" };
        t.colour = node.on ? P::textDim : P::textFaint;
        out.push_back (t);
    }
}

// Tests only the horizontal distance, so labels and wire both react. Where two zones overlap, the
// node with the lower id wins.
void SignalPath::mouseUp (const juce::MouseEvent& e)
{
    for (const auto& node : nodes())
        if (std::abs ((float) e.x - node.x) < 22.0f)
        {
            if (onOpen != nullptr)
                onOpen (node.id);
            return;
        }
}

} // namespace nemra::gui

/*
 * Draws a picture of a synthesised oscillator over a grid, in one of four styles picked by the
 * oscillator's type. refresh copies the watched parameters into values and repaints when one
 * differs; painting works from that copy alone and shows just the grid until it is filled. Three
 * styles are computed from formulas and tables, while the virtual analog one renders audio with
 * the engine's own oscillator. For the operator diagram, fmLayout supplies the geometry both to
 * the painting and to the text listing, so labels and boxes coincide.
 */
#include "gui/sound/SynthOscDisplay.h"

#include "engine/dsp/DspHelpers.h"
#include "engine/osc/VaOscillator.h"
#include "gui/shell/LookAndFeel.h"
#include "plugin/NemraProcessor.h"

#include <cmath>

namespace nemra::gui
{

namespace
{

using P = Palette;

constexpr float kPi = juce::MathConstants<float>::pi;

/** Osc parameter index of each watched value. */
constexpr std::array<int, SynthOscDisplay::kNumValues> kWatched { 1,   116, 117, 118, 119, 120, 121, 122, 123,
                                                                  124, 125, 126, 127, 128, 129, 130, 131, 132,
                                                                  133, 134, 135, 136, 137, 138, 0 };

/** Per algorithm and operator the operators that modulate it (bit k = operator k + 1). */
constexpr int kModulators[8][4] = { { 2, 4, 8, 0 }, { 2, 12, 0, 0 }, { 6, 0, 8, 0 }, { 14, 0, 0, 0 },
                                    { 2, 0, 8, 0 }, { 8, 8, 8, 0 }, { 0, 0, 8, 0 }, { 0, 0, 0, 0 } };
// Operators that are heard directly, with bit k for operator k + 1: 5 means operators 1 and 3.
constexpr int kCarriers[8] = { 1, 1, 1, 1, 5, 7, 7, 15 };

// The samples left after the settling part, 1536 - 512 = 1024, must cover the longest trace
// vaPoints reads.
constexpr int kVaSettle = 512;
constexpr int kVaRendered = 1536;

} // namespace

SynthOscDisplay::SynthOscDisplay (UiContext& c, int osc) : ctx (c), oscillator (osc)
{
    // Mouse events pass through to whatever lies behind the display.
    setInterceptsMouseClicks (false, false);
    ctx.addRefreshable (this);
}

SynthOscDisplay::~SynthOscDisplay()
{
    ctx.removeRefreshable (this);
}

void SynthOscDisplay::refresh()
{
    // A hidden display keeps its old values, so the first refresh after it is shown again finds
    // any difference and repaints.
    if (! isVisible())
        return;
    const auto& store = ctx.getProcessor().store;
    const auto& registry = paramRegistry();
    std::array<float, kNumValues> now {};
    for (size_t i = 0; i < now.size(); ++i)
        now[i] = store.value (registry.valueIndex (ModuleType::osc, oscillator, kWatched[i]));
    // The size test makes the first refresh store its values, because the vector starts empty.
    if (values.size() == now.size() && std::equal (now.begin(), now.end(), values.begin()))
        return;
    values.assign (now.begin(), now.end());
    repaint();
}

// Shared by paint and listTexts, which must use the same area. The size never goes below zero in a
// small component.
juce::Rectangle<float> SynthOscDisplay::innerArea (juce::Rectangle<float> b)
{
    return { b.getX() + 16.0f, b.getY() + 14.0f, std::max (b.getWidth() - 32.0f, 0.0f), std::max (b.getHeight() - 28.0f, 0.0f) };
}

void SynthOscDisplay::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    drawGrid (g, bounds, 8, 4, 8.0f);
    if (values.size() < (size_t) kNumValues)
        return;

    Values v {};
    std::copy_n (values.begin(), kNumValues, v.begin());
    // A source that is switched off keeps its picture but loses the live colour.
    const auto colour = v[vEnable] > 0.5f ? P::live : P::track;
    const auto inner = innerArea (bounds);
    switch ((int) v[vType])
    {
        case 5: paintPhysical (g, v, inner, colour); break;
        case 6: paintAdditive (g, v, inner, colour); break;
        case 7: paintFm (g, v, inner, colour); break;
        case 8: paintVa (g, v, inner, colour); break;
        default: break;
    }
}

//==============================================================================
void SynthOscDisplay::paintPhysical (juce::Graphics& g, const Values& v, juce::Rectangle<float> r, juce::Colour c) const
{
    const float L = r.getX(), W = r.getWidth(), H = r.getHeight(), M = r.getY() + H / 2.0f;
    g.setColour (P::textFaint);
    g.fillRect (L, M - 16.0f, 2.0f, 32.0f);
    g.fillRect (L + W - 2.0f, M - 16.0f, 2.0f, 32.0f);

    // Each later curve shrinks by this factor. With v[vPhysDamp] at 50 it is 0.65, so the curves
    // measure 1, -0.39, 0.42 and -0.16 times A; odd ones are mirrored and reduced to 0.6.
    const float a = 0.35f + 0.006f * v[vPhysDamp];
    const float A = 0.36f * H;
    const float p2 = 0.075f + 0.003f * v[vPhysBright], p3 = 0.03f + 0.0015f * v[vPhysBright];
    // At v[vPhysBody] = 0 these are exactly the second and third harmonic; higher values stretch
    // them away from whole multiples.
    const float f2 = 2.0f + 0.007f * v[vPhysBody], f3 = 3.0f + 0.016f * v[vPhysBody];
    // Counts down so that the main curve, n = 0, is painted last and lies on top.
    for (int n = 3; n >= 0; --n)
    {
        const float s = (n % 2 == 1 ? -0.6f : 1.0f) * std::pow (a, (float) n) * A;
        juce::Path path;
        for (int i = 0; i <= 160; ++i)
        {
            const float th = (float) i * kPi / 160.0f;
            const float x = L + W * (float) i / 160.0f;
            const float y = M - s * (std::sin (th) + p2 * std::sin (f2 * th) + p3 * std::sin (f3 * th));
            if (i == 0)
                path.startNewSubPath (x, y);
            else
                path.lineTo (x, y);
        }
        g.setColour (c.withMultipliedAlpha (n == 0 ? 1.0f : 0.25f / (float) n));
        g.strokePath (path, juce::PathStrokeType (n == 0 ? 2.0f : 1.2f));
    }

    g.setColour (P::valueFill);
    // The dot stays in the left half: 0 puts it at 2 percent of the width and 100 at 48 percent.
    g.fillEllipse (juce::Rectangle<float> (8.0f, 8.0f).withCentre ({ L + W * (0.02f + 0.0046f * v[vPhysPos]), M }));
}

//==============================================================================
std::vector<float> SynthOscDisplay::additiveBarHeights (const Values& v, float height)
{
    const int n = juce::jlimit (1, 64, (int) v[vAddPartials]);
    const float tilt = v[vAddTilt];
    // Exponent of the roll-off in two joined slopes: 0 gives 0 (all equal), 50 gives 1 (amplitude
    // 1/i), 75 gives 2 and 100 gives 3.
    const float u = tilt < 50.0f ? 0.02f * tilt : 1.0f + 4.0f * (0.01f * tilt - 0.5f);
    const float q = v[vAddOddEven] / 100.0f;
    const float formant = v[vAddFormant];
    const float G = 2.0f + 0.0046f * formant * formant;
    const float V = 1.0f + 0.3f * G;

    std::vector<float> a ((size_t) n);
    float m = 1e-6f;
    for (int i = 1; i <= n; ++i)
    {
        float x = std::pow ((float) i, -u);
        // Positive q weakens odd partials, negative q even ones: q = 1 removes 3, 5, 7 and so on.
        // The first partial is exempt, so something remains at either extreme.
        if (i > 1)
            x *= std::max (0.0f, i % 2 == 1 ? 1.0f - std::max (0.0f, q) : 1.0f + std::min (0.0f, q));
        if (formant / 100.0f > 0.001f)
        {
            // A bell-shaped boost around partial G, up to seven times at its centre. A formant of
            // 50 gives G = 13.5 and V = 5.05, so the bump widens as it moves up.
            const float d = ((float) i - G) / V;
            x *= 1.0f + 6.0f * std::exp (-d * d);
        }
        a[(size_t) i - 1] = x;
        m = std::max (m, x);
    }
    for (auto& x : a)
        x = std::max (0.0f, height) * std::sqrt (x / m);
    return a;
}

void SynthOscDisplay::paintAdditive (juce::Graphics& g, const Values& v, juce::Rectangle<float> r, juce::Colour c) const
{
    const auto heights = additiveBarHeights (v, r.getHeight());
    // Always 64 slots, so bars keep their place when the number of partials changes.
    const float pitch = r.getWidth() / 64.0f;
    const float width = std::max (1.5f, pitch - 2.0f);
    for (size_t k = 0; k < heights.size(); ++k)
    {
        const int i = (int) k + 1;
        // Fades towards the higher partials, down to 0.45 at number 64.
        g.setColour (c.withMultipliedAlpha (1.0f - 0.00859375f * (float) i));
        g.fillRoundedRectangle (r.getX() + 1.0f + (float) (i - 1) * pitch, r.getBottom() - heights[k], width, heights[k], 1.5f);
    }
}

//==============================================================================
SynthOscDisplay::FmLayout SynthOscDisplay::fmLayout (int algorithm, juce::Rectangle<float> r, bool feedback)
{
    const int k = juce::jlimit (0, 7, algorithm);
    FmLayout out;
    out.carriers = kCarriers[k];
    for (int t = 0; t < 4; ++t)
        out.modulators[(size_t) t] = kModulators[k][t];

    auto& level = out.levels;
    // Puts a modulator at least one level above what it modulates. Repeating the sweep lets levels
    // spread along chains; four sweeps suffice, as four operators form at most three links. The
    // first algorithm yields 0, 1, 2, 3. The table must hold no loops, which is why feedback is
    // handled apart.
    for (int pass = 0; pass < 4; ++pass)
        for (int t = 0; t < 4; ++t)
            for (int m = 0; m < 4; ++m)
                if ((kModulators[k][t] & (1 << m)) != 0)
                    level[(size_t) m] = std::max (level[(size_t) m], level[(size_t) t] + 1);

    const int lmax = *std::max_element (level.begin(), level.end());
    std::array<int, 4> count {}, position {};
    // Gives each operator its place within its row, and leaves count holding the row sizes needed
    // below.
    for (int t = 0; t < 4; ++t)
        position[(size_t) t] = count[(size_t) level[(size_t) t]]++;

    const float L = r.getX(), T = r.getY(), W = r.getWidth(), H = r.getHeight();
    // Leaves at least 12 pixels per row for the arrows: four rows in 150 pixels give 37.5 - 12 =
    // 25.5, and 32 is the most a box gets.
    const float D = std::max (0.0f, std::min (32.0f, H / (float) (lmax + 1) - 12.0f));
    // 72 pixels, or what a label with a two-digit ratio needs in larger text.
    const float boxWidth = std::max (72.0f, std::ceil (textWidth (fmLabelFont(), fmLabel (4, 16.25f))) + 12.0f);
    for (int t = 0; t < 4; ++t)
    {
        const int l = level[(size_t) t];
        const float cx = L + ((float) position[(size_t) t] + 0.5f) * W / (float) count[(size_t) l];
        // Level 0 rests on the bottom edge and the highest level touches the top. The max avoids
        // dividing by zero when all four operators are carriers.
        const float top = T + H - D - (H - D) * (float) l / (float) std::max (lmax, 1);
        out.boxes[(size_t) t] = { cx - boxWidth * 0.5f, top, boxWidth, D };
    }
    if (feedback)
    {
        const auto& op4 = out.boxes[3];
        out.feedbackLoop = { op4.getRight() + 3.0f, op4.getY() + 4.0f, 12.0f, std::max (0.0f, D - 8.0f) };
    }
    return out;
}

juce::Font SynthOscDisplay::fmLabelFont()
{
    return themeNumberFont (13.0f, kMedium);
}

void SynthOscDisplay::listTexts (std::vector<DrawnText>& out) const
{
    // Only type 7 has texts; the others, and a display not yet refreshed, list none.
    if (values.size() < (size_t) kNumValues || (int) values[vType] != 7)
        return;
    Values v {};
    std::copy_n (values.begin(), kNumValues, v.begin());
    const auto layout = fmLayout ((int) v[vFmAlgo], innerArea (getLocalBounds().toFloat()), v[vFmFeedback] > 0.5f);
    const float ratios[4] = { v[vFmRatio1], v[vFmRatio2], v[vFmRatio3], v[vFmRatio4] };
    for (int t = 0; t < 4; ++t)
    {
        DrawnText label { fmLabel (t + 1, ratios[t]), fmLabelFont(), layout.boxes[(size_t) t].toNearestInt(), juce::Justification::centred,
                          1, "operator" };
        label.colour = P::text;
        out.push_back (label);
    }
}

juce::String SynthOscDisplay::fmLabel (int op, float ratio)
{
    auto text = juce::String (ratio, 2);
    // Trims only after a decimal point, so 10.00 becomes 10 and not 1, while 1.50 becomes 1.5.
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    return juce::String (op) + "  x" + text;
}

void SynthOscDisplay::paintFm (juce::Graphics& g, const Values& v, juce::Rectangle<float> r, juce::Colour c) const
{
    const auto layout = fmLayout ((int) v[vFmAlgo], r, v[vFmFeedback] > 0.5f);

    g.setColour (P::textFaint);
    for (int t = 0; t < 4; ++t)
        for (int m = 0; m < 4; ++m)
            if ((layout.modulators[(size_t) t] & (1 << m)) != 0)
            {
                const auto& from = layout.boxes[(size_t) m];
                const auto& to = layout.boxes[(size_t) t];
                juce::Path arrow;
                // Runs from the modulator's lower edge to the upper edge of its target, since
                // modulators always sit on a higher row.
                arrow.addArrow ({ from.getCentreX(), from.getBottom(), to.getCentreX(), to.getY() }, 1.3f, 6.0f, 6.0f);
                g.fillPath (arrow);
            }

    // Operator 1 has no level among the values, so it counts as full.
    const float opLevels[4] = { 100.0f, v[vFmLevel2], v[vFmLevel3], v[vFmLevel4] };
    for (int t = 0; t < 4; ++t)
    {
        const auto& box = layout.boxes[(size_t) t];
        const float amount = juce::jlimit (0.0f, 1.0f, opLevels[t] / 100.0f);
        if ((layout.carriers & (1 << t)) != 0)
        {
            // At level 100 the others reach 0.5 as well and match operator 1.
            const float alpha = t == 0 ? 0.5f : 0.15f + 0.0035f * opLevels[t];
            g.setColour (c.withMultipliedAlpha (alpha));
            g.fillRoundedRectangle (box, 6.0f);
            g.setColour (c);
        }
        else
        {
            g.setColour (P::control.interpolatedWith (P::controlHover, amount));
            g.fillRoundedRectangle (box, 6.0f);
            g.setColour (P::outline.interpolatedWith (P::text, 1.0f / 6.0f));
        }
        g.drawRoundedRectangle (box.reduced (0.5f), 6.0f, 1.0f);
    }
    std::vector<DrawnText> labels;
    listTexts (labels);
    drawTexts (g, labels);

    // Empty without feedback, and also when the boxes are too flat to hold the loop.
    if (! layout.feedbackLoop.isEmpty())
    {
        g.setColour (P::textFaint);
        g.drawRoundedRectangle (layout.feedbackLoop, 4.0f, 1.0f);
    }
}

//==============================================================================
std::vector<juce::Point<float>> SynthOscDisplay::vaPoints (const Values& v, juce::Rectangle<float> r)
{
    // Comes first, since the oscillator started below relies on these tables.
    dsp::ensureVaWaveTables();
    dsp::OscRenderSettings settings;
    // Cycles per sample at a fixed 261.6 Hz and 48 kHz, about 183.5 samples per cycle. A trace of
    // 512 samples therefore shows nearly 2.8 cycles.
    settings.increment = 261.6f / 48000.0f;
    settings.level = 1.0f;
    settings.unisonCount = 1;
    dsp::VaSettings va;
    va.mode = juce::jlimit (0, dsp::kVaModeCount - 1, (int) v[vVaMode]);
    va.ctrlA = v[vVaA] / 100.0f;
    va.ctrlB = v[vVaB] / 100.0f;
    va.wave = juce::jlimit (0, dsp::kVaWaveCount - 1, (int) v[vVaWave]);
    va.waveMix = v[vVaWaveMix] / 100.0f;
    va.noteHz = 261.6f;

    dsp::VaOscillator osc;
    osc.sampleRate = 48000.0f;
    std::vector<float> left ((size_t) kVaRendered), right ((size_t) kVaRendered);
    const dsp::ScopedFlushDenormals flushDenormals;
    osc.start (settings, 0.0f, 0.0f, 7u);
    osc.render (settings, va, left.data(), right.data(), nullptr, kVaRendered);

    // Measured after the settling part only, so the onset does not affect the scale. The tiny
    // start value avoids a division by zero when the output is silent.
    float peak = 1e-6f;
    for (int i = kVaSettle; i < kVaRendered; ++i)
        peak = std::max (peak, std::abs (left[(size_t) i]));

    // Mode 1 shows twice the time span. Its last point reads sample 512 + 1023 = 1535, the final
    // one rendered.
    const int n = va.mode == 1 ? 1024 : 512;
    const float M = r.getCentreY();
    std::vector<juce::Point<float>> points ((size_t) n);
    for (int i = 0; i < n; ++i)
        points[(size_t) i] = { r.getX() + r.getWidth() * (float) i / (float) (n - 1),
                               M - (left[(size_t) (kVaSettle + i)] / peak) * r.getHeight() * 0.44f };
    return points;
}

void SynthOscDisplay::paintVa (juce::Graphics& g, const Values& v, juce::Rectangle<float> r, juce::Colour c) const
{
    const auto points = vaPoints (v, r);
    juce::Path path;
    for (size_t i = 0; i < points.size(); ++i)
        if (i == 0)
            path.startNewSubPath (points[i]);
        else
            path.lineTo (points[i]);
    g.setColour (c);
    g.strokePath (path, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

} // namespace nemra::gui

/*
 * Draws one filter's magnitude response and lets the mouse edit its cutoff and resonance. A type's
 * label is sorted into a response class and a pole count, and filterResponseDb turns these, with
 * cutoff and resonance, into decibels that yOf blends with the mix. refresh copies the stored
 * values into cache, and painting works from that copy, while the drag handlers start from the
 * store and carry their own running values. A press opens a gesture for both parameters, and
 * mouseUp or the destructor must end them. FilterPanel sets the display above a row of knobs and
 * adds a header menu.
 */
#include "gui/sound/FilterPanel.h"

#include "gui/shell/LookAndFeel.h"
#include "gui/sound/PanelHeader.h"
#include "plugin/NemraProcessor.h"

#include <cmath>

namespace nemra::gui
{

namespace
{

using P = Palette;

// The plot spans 84 dB from top to bottom, so the 0 dB line lies 30/84 of the way down, a little
// over a third.
constexpr float kMinDb = -54.0f, kMaxDb = 30.0f;
constexpr float kOctavesPerPlot = 9.965784f;     // log2 (1000): one plot width spans 20 Hz .. 20 kHz
constexpr float kOctavesPerPlotFine = 1.9931568f; // with Shift: a fifth of that

bool startsWithAny (const juce::String& label, std::initializer_list<const char*> texts)
{
    for (auto* t : texts)
        if (label.startsWith (t))
            return true;
    return false;
}

bool isAny (const juce::String& label, std::initializer_list<const char*> texts)
{
    for (auto* t : texts)
        if (label == t)
            return true;
    return false;
}

juce::String typeLabelOf (float typeValue)
{
    // The value is rounded and then limited to the existing choices, so a stored value outside the
    // range can't index past choiceLabels.
    const auto& spec = moduleInfo (ModuleType::filt).specs[paramIndexOf (ModuleType::filt, "type")];
    const int index = juce::jlimit (0, spec.numChoices - 1, (int) std::lround (typeValue));
    return juce::String (spec.choiceLabels[index]);
}

} // namespace

//==============================================================================
int filterResponseClass (const juce::String& label)
{
    // The first match wins, so the order of these tests is part of the result: a specific prefix
    // has to be tried before a shorter one that it contains.
    if (startsWithAny (label, { "Cmb", "Flg", "Comb", "Dist.Comb" }))
        return Comb;
    if (startsWithAny (label, { "Phs", "FPhs" }) || label == "Allpasses")
        return Phaser;
    if (label.startsWith ("Low EQ"))
        return LowEq;
    // Has to come before the "High" test below, which would otherwise draw this equaliser as a
    // high pass. "Band EQ" precedes "Band" for the same reason.
    if (label.startsWith ("High EQ"))
        return HighEq;
    if (label.startsWith ("Band EQ"))
        return BandEq;
    if (startsWithAny (label, { "High", "HB", "HP", "HN" }))
        return HighPass;
    // "Bandreject" is matched here because the "Band" prefix in the next test would make it a band
    // pass.
    if (label == "Bandreject" || startsWithAny (label, { "Notch", "NN", "PN" }))
        return Notch;
    if (startsWithAny (label, { "Band", "BP", "BN", "Formant", "B/P/N" }) || label.contains ("BPF") || label.endsWith (" BP"))
        return BandPass;
    if (startsWithAny (label, { "Peak", "PP" }))
        return Peak;
    if (label.startsWith ("Ring") || label.startsWith ("SampHold") || isAny (label, { "Reverb", "Diffusor", "DJ Mixer", "Wsp" }))
        return Flat;
    // A label that no test recognises is drawn as a low pass, so a new filter type of another kind
    // needs its own test above.
    return LowPass;
}

int filterResponsePoles (const juce::String& label)
{
    // The number in a label is taken as a slope in dB per octave, 6 for each pole, so 48 gives 8
    // poles and 18 gives 3.
    if (label.contains ("48"))
        return 8;
    if (label.contains ("36"))
        return 6;
    if (label.contains ("24") || label.contains ("Ladder") || label.contains ("Dirty"))
        return 4;
    if (label.contains ("18"))
        return 3;
    // Runs after the test for 36, since a label ending in 36 also ends in 6 and would come out as
    // 1 pole instead of 6.
    if (label.contains (" 6") || label.endsWith ("6"))
        return 1;
    return 2;
}

float filterResponseDb (int responseClass, int n, float f, float fc, float resonance01)
{
    // Frequency relative to the cutoff: 1 at the cutoff, 2 an octave above it. A cutoff of zero
    // gives 0 instead of a division by zero.
    const float w = fc > 0.0f ? f / fc : 0.0f;
    const float r = resonance01;
    // Resonance enters squared, so most of the rise comes late: q is 0.62 at 0, 4.12 at 0.5 and
    // 14.62 at 1.
    const float q = 0.62f + 14.0f * r * r;
    const float w2 = w * w;
    // The denominator of a resonant two-pole section. At the cutoff it shrinks to 1/q, so 1/d2
    // equals q there: about -4.2 dB without resonance and +23.3 dB at full resonance.
    const float d2 = std::sqrt ((1.0f - w2) * (1.0f - w2) + (w / q) * (w / q));
    // The same two-pole form with a fixed Butterworth damping. It is the square root of 2 at the
    // cutoff, so each such pair takes off 3 dB there whatever the resonance.
    const float db = std::sqrt ((1.0f - w2) * (1.0f - w2) + 2.0f * w2);
    const float d1 = std::sqrt (1.0f + w2);
    const int pairs = n / 2;

    float h = 1.0f;
    switch (responseClass)
    {
        case LowPass:
            if (n <= 1)
                h = 1.0f / d1;
            else
            {
                // Only the first pair resonates, and the further pairs and an odd last pole just
                // steepen the slope. With n = 8 there is one d2 and three db factors; with n = 3
                // one d2 and one d1.
                h = 1.0f / d2;
                for (int i = 1; i < pairs; ++i)
                    h *= 1.0f / db;
                if (n % 2 != 0)
                    h *= 1.0f / d1;
            }
            break;
        case HighPass:
            if (n <= 1)
                h = w / d1;
            else
            {
                // Mirrors the low pass: each denominator gets a matching power of w on top, so the
                // curve approaches 0 dB far above the cutoff and falls away below it.
                h = w2 / d2;
                for (int i = 1; i < pairs; ++i)
                    h *= w2 / db;
                if (n % 2 != 0)
                    h *= w / d1;
            }
            break;
        case BandPass:
            // At the centre (w / q) / d2 is 1, which leaves 0.9 times the root of q: about -3 dB
            // at no resonance and +10.7 dB at full.
            h = 0.9f * std::sqrt (q) * (w / q) / d2;
            // The second section uses w / d2 without dividing by q, so at the centre it multiplies
            // the peak by q as well as narrowing the band.
            if (n >= 4)
                h *= w / d2;
            break;
        // Exactly zero at the cutoff; the floor in the return line turns that into -100 dB.
        case Notch: h = std::abs (1.0f - w2) / d2; break;
        // Without resonance the added term vanishes and the line is flat at 0 dB. At full
        // resonance the centre reaches 1 + 2 * 3.655 = 8.31, about +18.4 dB.
        case Peak: h = 1.0f + 2.0f * r * ((w / q) / d2) * (0.155f + 3.5f * r * r); break;
        case Comb:
        {
            // Resonance sets the depth of the comb. Dividing by 1 + a holds the crests, at whole
            // multiples of the cutoff, at 0 dB, while the dips halfway between go from about -5.4
            // dB at r = 0 to -31.8 dB at r = 1.
            const float a = 0.3f + 0.65f * r;
            h = std::sqrt (1.0f + a * a + 2.0f * a * std::cos (juce::MathConstants<float>::twoPi * w)) / (1.0f + a);
            break;
        }
        case Phaser:
        {
            // More poles turn the cosine through more dips as w grows. The result stays between
            // 0.5 and 1, so no dip goes below about -6 dB; with n = 4 the first one falls exactly
            // on the cutoff. Resonance blends from |c| to c squared, which widens the dips.
            const float c = std::cos ((float) n * 0.5f * std::atan (w));
            h = 0.5f + 0.5f * (std::abs (c) * (1.0f - r) + r * c * c);
            break;
        }
        // A shelf of fixed height: +6 dB far below the cutoff, about +3.5 dB at it and 0 dB far
        // above. Resonance has no effect on it or on the high shelf.
        case LowEq: h = 1.0f + 1.0f / (1.0f + w2 * w2); break;
        case HighEq: h = 1.0f + w2 * w2 / (1.0f + w2 * w2); break;
        // The boost is +6 dB at the centre for any resonance, which only narrows the bell.
        case BandEq: h = 1.0f + (w / q) / d2; break;
        default: h = 1.0f; break;
    }
    return 20.0f * std::log10 (std::max (std::abs (h), 0.00001f));
}

//==============================================================================
FilterResponseDisplay::FilterResponseDisplay (UiContext& c, int index)
    : ctx (c), filterIndex (index),
      typeIndex (valueIndexOf (ModuleType::filt, index, "type")),
      freqIndex (valueIndexOf (ModuleType::filt, index, "freq")),
      resoIndex (valueIndexOf (ModuleType::filt, index, "reso")),
      enableIndex (valueIndexOf (ModuleType::filt, index, "enable")),
      wetIndex (valueIndexOf (ModuleType::filt, index, "wet"))
{
    ctx.addRefreshable (this);
    setMouseCursor (juce::MouseCursor::UpDownLeftRightResizeCursor);
    setTooltip ("Drag: cutoff left and right, resonance up and down (Shift finer); wheel: resonance; double click resets");
}

FilterResponseDisplay::~FilterResponseDisplay()
{
    // A display destroyed during a drag gets no mouseUp, so the gestures opened by mouseDown are
    // ended here.
    if (dragging)
    {
        ctx.endGesture (freqIndex);
        ctx.endGesture (resoIndex);
    }
    ctx.removeRefreshable (this);
}

juce::Rectangle<float> FilterResponseDisplay::plotBounds() const
{
    return getLocalBounds().toFloat().reduced (8.0f);
}

float FilterResponseDisplay::xOf (float hz) const
{
    const auto plot = plotBounds();
    // A logarithmic axis from 20 Hz to 20 kHz, three decades wide, so 200 Hz lies a third of the
    // way across. Frequencies outside are held at the edges.
    return plot.getX() + plot.getWidth() * juce::jlimit (0.0f, 1.0f, std::log (hz / 20.0f) / std::log (1000.0f));
}

float FilterResponseDisplay::yOf (float db) const
{
    const auto plot = plotBounds();
    const float mix = cache[4] / 100.0f;
    // Dry and wet are added as amplitudes, not decibels. At a mix of 50 a response of -40 dB
    // becomes 0.5 * 0.01 + 0.5 = 0.505, about -5.9 dB, so a low mix flattens the curve towards 0
    // dB.
    const float a = mix * std::pow (10.0f, db / 20.0f) + (1.0f - mix);
    const float level = juce::jlimit (kMinDb, kMaxDb, 20.0f * std::log10 (std::max (a, 0.00001f)));
    return plot.getY() + plot.getHeight() * (kMaxDb - level) / (kMaxDb - kMinDb);
}

float FilterResponseDisplay::responseAt (float hz, float cutoffHz) const
{
    const auto label = typeLabelOf (cache[0]);
    return filterResponseDb (filterResponseClass (label), filterResponsePoles (label), hz, cutoffHz, cache[2] / 100.0f);
}

std::vector<juce::Point<float>> FilterResponseDisplay::curvePoints (float cutoffHz) const
{
    const auto plot = plotBounds();
    // The label is looked up and classified once for the whole curve; calling responseAt would
    // repeat that for each of the 201 points.
    const auto label = typeLabelOf (cache[0]);
    const int responseClass = filterResponseClass (label), poles = filterResponsePoles (label);
    std::vector<juce::Point<float>> points;
    points.reserve (201);
    for (int i = 0; i <= 200; ++i)
    {
        const float t = (float) i * 0.005f;
        // The inverse of xOf: equal steps across the plot are equal frequency ratios, so x can be
        // taken straight from i. Step 100 is about 632 Hz, the middle.
        const float hz = 20.0f * std::pow (1000.0f, t);
        points.push_back ({ plot.getX() + (float) i * plot.getWidth() * 0.005f,
                            yOf (filterResponseDb (responseClass, poles, hz, cutoffHz, cache[2] / 100.0f)) });
    }
    return points;
}

juce::String FilterResponseDisplay::valueLabel() const
{
    const float fc = cutoffToHz (cache[1]);
    juce::String text;
    // Two decimals below 10 kHz and one from there up: 1234 Hz reads "1.23 kHz" and 12345 Hz "12.3
    // kHz".
    if (fc >= 1000.0f)
        text = juce::String (fc / 1000.0f, fc >= 10000.0f ? 1 : 2) + " kHz";
    else
        text = juce::String ((int) std::lround (fc)) + " Hz";
    if (dragging)
        text << ", res " << juce::String ((int) std::lround (cache[2])) << "%";
    return text;
}

void FilterResponseDisplay::refresh()
{
    const auto& store = ctx.getProcessor().store;
    // The order fixes what each cache index means throughout the class, so a value added in
    // between would shift the numbers used by the painting and label code.
    const std::array<float, 6> now { store.value (typeIndex), store.value (freqIndex), store.value (resoIndex),
                                     store.value (enableIndex), store.value (wetIndex),
                                     ctx.liveModulation ({ freqIndex, 0, -1 }) };
    if (now != cache)
    {
        cache = now;
        repaint();
    }
}

void FilterResponseDisplay::paint (juce::Graphics& g)
{
    drawGrid (g, getLocalBounds().toFloat(), 0, 0, 6.0f);
    const auto plot = plotBounds();

    g.setColour (P::gridLine);
    // The mix doesn't move this line: at 0 dB the blend in yOf is 1 for any mix.
    g.fillRect (plot.getX(), (float) juce::roundToInt (yOf (0.0f)), plot.getWidth(), 1.0f);
    for (float hz : kGridHz)
    {
        const float x = (float) juce::roundToInt (xOf (hz));
        g.setColour (P::gridLine);
        g.fillRect (x, plot.getY(), 1.0f, plot.getHeight());
    }

    const bool enabled = cache[3] > 0.5f;
    const float fc = cutoffToHz (cache[1]);
    const auto colour = enabled ? P::valueFill : P::track;
    const auto points = curvePoints (fc);
    juce::Path curve, fill;
    // The fill runs from the bottom left along the curve to the bottom right, which closes it
    // along the base of the plot; the stroked curve stays open.
    fill.startNewSubPath (plot.getBottomLeft());
    for (size_t i = 0; i < points.size(); ++i)
    {
        if (i == 0)
            curve.startNewSubPath (points[i]);
        else
            curve.lineTo (points[i]);
        fill.lineTo (points[i]);
    }
    fill.lineTo (plot.getBottomRight());
    fill.closeSubPath();
    g.setColour (colour.withAlpha (0.07f));
    g.fillPath (fill);
    g.setColour (colour);
    g.strokePath (curve, juce::PathStrokeType (1.75f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    std::vector<DrawnText> texts;
    listTexts (texts);
    drawTexts (g, texts);
    // A filter that is switched off keeps its curve in the dim colour and its axis texts, but gets
    // no modulation curve and no handle.
    if (! enabled)
        return;

    if (std::abs (cache[5]) > 0.0001f)
    {
        // The modulation is an offset on the same 0..1 scale as the cutoff, so the sum is limited
        // before conversion: 0.9 with +0.3 is drawn at 1.
        const float fm = cutoffToHz (juce::jlimit (0.0f, 1.0f, cache[1] + cache[5]));
        const auto modPoints = curvePoints (fm);
        juce::Path modCurve;
        modCurve.startNewSubPath (modPoints.front());
        for (size_t i = 1; i < modPoints.size(); ++i)
            modCurve.lineTo (modPoints[i]);
        g.setColour (P::modulation.withAlpha (0.85f));
        g.strokePath (modCurve, juce::PathStrokeType (1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.fillRect (juce::Rectangle<float> (5.0f, 5.0f).withCentre ({ xOf (fm), yOf (responseAt (fm, fm)) }));
    }

    // The response is evaluated at the cutoff itself, which keeps the handle on the curve. For a
    // notch at full mix that puts it on the bottom edge.
    const juce::Point<float> handle { xOf (fc), yOf (responseAt (fc, fc)) };
    const float size = dragging || isMouseOver (true) ? 9.0f : 6.0f;
    g.setColour (P::text);
    g.fillEllipse (juce::Rectangle<float> (size, size).withCentre (handle));

}

void FilterResponseDisplay::listTexts (std::vector<DrawnText>& out) const
{
    const auto plot = plotBounds();
    const auto font = themeNumberFont (12.5f, kRegular);
    const int lineH = textLineHeight (font, 15);
    for (float hz : kGridHz)
    {
        const juce::String text = hz >= 1000.0f ? juce::String ((int) (hz / 1000.0f)) + "k" : juce::String ((int) hz);
        const float x = (float) juce::roundToInt (xOf (hz));
        DrawnText t { text, font, juce::Rectangle<float> (x + 4.0f, plot.getBottom() - (float) lineH, 30.0f, (float) lineH).toNearestInt(),
                      juce::Justification::centredLeft, 1, "axis" };
        // The box starts 30 wide and grows to fit the text, with a spare pixel for rounding.
        t.area.setWidth (std::max (t.area.getWidth(), (int) std::ceil (textWidth (font, text)) + 1));
        t.colour = P::textFaint;
        out.push_back (t);
    }
    if (cache[3] <= 0.5f || plot.getWidth() <= 160.0f)
        return;

    // The cutoff (and resonance while dragging) beside the handle.
    const float fc = cutoffToHz (cache[1]);
    const juce::Point<float> handle { xOf (fc), yOf (responseAt (fc, fc)) };
    const auto text = valueLabel();
    // The minimum width is doubled during a drag, when the text also carries the resonance, and it
    // steadies the box while the digits change.
    const float boxWidth = std::max (dragging ? 128.0f : 64.0f, std::ceil (textWidth (font, text)) + 1.0f);
    float top = plot.getY();
    // The label goes 20 above the handle but stays in the plot: pinned to the top when the handle
    // is too close to it, and kept a line height off the bottom when the handle is low.
    if (plot.getY() <= handle.y - 20.0f)
        top = std::min (handle.y - 20.0f, plot.getBottom() - (float) lineH);
    // The label flips to the left when it wouldn't fit on the right. With a box of 64 that happens
    // once the handle is within 72 of the right edge.
    const bool leftOfHandle = handle.x > plot.getRight() - boxWidth - 8.0f;
    const juce::Rectangle<float> box (leftOfHandle ? handle.x - 6.0f - boxWidth : handle.x + 6.0f, top, boxWidth, (float) lineH);
    DrawnText t { text, font, box.toNearestInt(), leftOfHandle ? juce::Justification::centredRight : juce::Justification::centredLeft,
                  1, "cutoff" };
    t.colour = P::textDim;
    out.push_back (t);
}

void FilterResponseDisplay::mouseDown (const juce::MouseEvent& e)
{
    const auto& store = ctx.getProcessor().store;
    lastMouse = e.position;
    // The drag accumulates in these two running values, starting from the store and not from
    // cache, which may lag behind until the next refresh.
    dragHz = cutoffToHz (store.value (freqIndex));
    dragReso = store.value (resoIndex);
    dragging = true;
    ctx.beginGesture (freqIndex);
    ctx.beginGesture (resoIndex);
    repaint();
}

void FilterResponseDisplay::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging)
        return;
    const auto delta = e.position - lastMouse;
    // Each event moves by the distance since the last one, so pressing Shift in mid-drag changes
    // the speed from there on without a jump.
    lastMouse = e.position;
    const bool fine = e.mods.isShiftDown();

    // A plot without width or height has no scale: that axis stays where it is.
    const float plotWidth = (float) std::max (getWidth() - 16, 0);
    // The 16 is the inset of 8 on both sides and has to agree with plotBounds for the handle to
    // keep pace with the mouse.
    const float plotHeight = (float) std::max (getHeight() - 16, 0);
    if (plotWidth > 0.0f)
    {
        // Beyond 16 octaves either way the cutoff is at a limit anyway.
        const float octaves = delta.x / plotWidth * (fine ? kOctavesPerPlotFine : kOctavesPerPlot);
        // Equal distances multiply the cutoff by equal ratios: a tenth of the plot width is about
        // one octave, so 1000 Hz becomes roughly 2000 Hz.
        const float hz = dragHz * std::exp2 (juce::jlimit (-16.0f, 16.0f, octaves));
        if (std::isfinite (hz))
        {
            // The running value itself is limited, so after overshooting an end the cutoff
            // responds as soon as the mouse turns back.
            dragHz = juce::jlimit (cutoffToHz (0.0f), cutoffToHz (1.0f), hz);
            ctx.setParam (freqIndex, toNormalised (ctx.spec (freqIndex), hzToCutoff (dragHz)));
        }
    }
    if (plotHeight > 0.0f)
    {
        const auto& spec = ctx.spec (resoIndex);
        // The full plot height covers half the resonance range, or a tenth with Shift. For a range
        // of 100 and a height of 200, moving up 40 adds 10; y grows downwards, hence the
        // subtraction below.
        const float k = (fine ? 0.1f : 0.5f) / plotHeight;
        const float reso = dragReso - (spec.maxValue - spec.minValue) * delta.y * k;
        if (std::isfinite (reso))
        {
            dragReso = constrain (spec, reso);
            ctx.setParam (resoIndex, toNormalised (spec, dragReso));
        }
    }
    refresh();
}

void FilterResponseDisplay::mouseUp (const juce::MouseEvent&)
{
    if (! dragging)
        return;
    // The flag stands for open gestures, so it is cleared together with ending them; the
    // destructor then won't end them twice.
    dragging = false;
    ctx.endGesture (freqIndex);
    ctx.endGesture (resoIndex);
    repaint();
}

void FilterResponseDisplay::mouseDoubleClick (const juce::MouseEvent&)
{
    // JUCE reports a double click after the second mouse up, so the drag's gestures are already
    // closed and each reset gets its own.
    for (int param : { freqIndex, resoIndex })
        writeParamGesture (ctx, param, paramRegistry().params[(size_t) param].defaultValue);
}

void FilterResponseDisplay::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    const auto& spec = ctx.spec (resoIndex);
    // One unit of wheel travel is 15% of the range, so a deltaY of 0.2 moves a range of 100 by 3.
    const float reso = ctx.getProcessor().store.value (resoIndex) + (spec.maxValue - spec.minValue) * wheel.deltaY * 0.15f;
    if (std::isfinite (reso))
        writeParamGesture (ctx, resoIndex, constrain (spec, reso));
}

//==============================================================================
FilterPanel::FilterPanel (UiContext& c, int index)
    : Section ("Filter " + juce::String (index + 1)), ctx (c), filterIndex (index),
      typeCombo (c, ModuleType::filt, index, paramIndexOf (ModuleType::filt, "type")),
      display (c, index)
{
    setPowerButton (std::make_unique<PowerButton> (ctx, ModuleType::filt, index, paramIndexOf (ModuleType::filt, "enable")));
    typeCombo.setTooltip ("Filter type");
    addAndMakeVisible (typeCombo);
    addAndMakeVisible (display);

    // This order is also the order from left to right in which resized places the knobs.
    const std::pair<const char*, const char*> knobIds[] = { { "freq", "Cutoff" }, { "reso", "Res" }, { "drive", "Drive" },
                                                            { "var", "Var" }, { "stereo", "Pan" }, { "wet", "Mix" },
                                                            { "level", "Level" } };
    for (const auto& [id, caption] : knobIds)
    {
        knobs.push_back (std::make_unique<ParamKnob> (ctx, ModuleType::filt, index, paramIndexOf (ModuleType::filt, id), caption));
        addAndMakeVisible (*knobs.back());
    }

    onMenu = [this] (juce::Point<int>)
    {
        showHeaderMenu (*this, headerMenu(), [this] (int id) { handleMenuResult (id); });
    };
}

int FilterPanel::routeInstance() const
{
    // Relies on the route numbers of the filters following each other in filter order.
    return kRouteFilter1 + filterIndex;
}

juce::PopupMenu FilterPanel::headerMenu() const
{
    juce::PopupMenu menu;
    addRoutingItems (menu, ctx, routeInstance(), "The other filter");
    menu.addSeparator();
    const bool keyTrack = ctx.getProcessor().store.value (valueIndexOf (ModuleType::filt, filterIndex, "keyTrack")) > 0.5f;
    // The id 10 must stay clear of those used by addRoutingItems, because handleMenuResult offers
    // each id to the routing first.
    menu.addItem (10, "Key track", true, keyTrack);
    return menu;
}

void FilterPanel::handleMenuResult (int id)
{
    if (applyRoutingChoice (ctx, routeInstance(), id))
        return;
    if (id == 10)
    {
        const int param = valueIndexOf (ModuleType::filt, filterIndex, "keyTrack");
        writeParamGesture (ctx, param, ctx.getProcessor().store.value (param) > 0.5f ? 0.0f : 1.0f);
    }
}

void FilterPanel::resized()
{
    Section::resized();
    placeHeaderCombo (*this, typeCombo, 148);

    auto content = plain ? getLocalBounds() : getLocalBounds().reduced (12, 8).withTrimmedTop (28);
    // In a low panel the knobs take the height first: with 50 left the row gets all 50 and the
    // display none, a case mouseDrag allows for.
    const auto row = content.removeFromBottom (std::min (68, content.getHeight()));
    // Whole pixels only, so a remainder stays empty at the right: seven knobs in 500 get 71 each
    // and leave 3.
    const int cell = row.getWidth() / std::max (1, (int) knobs.size());
    for (size_t i = 0; i < knobs.size(); ++i)
        knobs[i]->setBounds (row.getX() + (int) i * cell, row.getY(), cell, row.getHeight());
    content.removeFromBottom (std::min (8, content.getHeight()));
    display.setBounds (content);
}

} // namespace nemra::gui

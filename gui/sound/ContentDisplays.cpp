/*
 * Draws what an oscillator plays: a stack of wavetable frames, a sample outline with draggable
 * markers, or a key and velocity map. On each tick a display reloads its content if the patch
 * version moved, polls the parameters and the values the engine publishes, and asks for a repaint
 * when something it watches has changed. Painting then works from those cached members and a few
 * live parameters. Marker drags go back through the context as host gestures, and loading is left
 * to the onLoad callback.
 */
#include "gui/sound/ContentDisplays.h"

#include "engine/sample/MultiSampleInstrument.h"
#include "engine/sample/SampleSource.h"
#include "engine/sample/Wavetable.h"
#include "gui/shell/LookAndFeel.h"
#include "plugin/NemraProcessor.h"

#include <cmath>

namespace nemra::gui
{

namespace
{

using P = Palette;

// Positions of these parameters within the oscillator module, as valueIndex takes them.
constexpr int kType = 1, kEnable = 0, kWtPos = 26, kLoopMode = 43, kSliceMode = 64;

juce::Rectangle<int> infoArea (juce::Rectangle<int> b)
{
    // The sizes stop at 0, so a very small component gives an empty area and not a negative one.
    return { b.getX() + 8, b.getY() + 5, std::max (b.getWidth() - 16, 0), std::max (b.getHeight() - 10, 0) };
}

DrawnText emptyHint (juce::Rectangle<int> bounds, const juce::String& text)
{
    DrawnText t { text, themeFont (12.0f, kRegular), bounds.reduced (8, 0), juce::Justification::centred, 2, "hint" };
    // Read from the palette each time the text is listed, so a new theme shows at the next paint.
    t.colour = P::textDim;
    return t;
}

DrawnText infoText (juce::Rectangle<int> bounds, const juce::String& text, juce::Justification justification)
{
    DrawnText t { text, themeFont (11.0f, kRegular), infoArea (bounds), justification, 1, "info" };
    t.colour = P::textDim;
    return t;
}

void paintTexts (juce::Graphics& g, const TextSource& source)
{
    // Paints exactly what listTexts reports, so the listed and the drawn texts cannot drift apart.
    std::vector<DrawnText> texts;
    source.listTexts (texts);
    drawTexts (g, texts);
}

} // namespace

//==============================================================================
ContentDisplay::ContentDisplay (UiContext& c, int osc, const juce::String& tooltip) : ctx (c), oscillator (osc)
{
    setTooltip (tooltip);
    // The context calls refresh from its tick until the destructor removes this object, so it must
    // outlive the display.
    ctx.addRefreshable (this);
}

ContentDisplay::~ContentDisplay()
{
    ctx.removeRefreshable (this);
}

float ContentDisplay::positionOf (float v) const
{
    // Maps 0..1 onto the width less a margin of 6 pixels on either side: in a component 212 wide,
    // 0.5 lands at 106. mouseDrag in SampleDisplay does the reverse, so the two must change
    // together.
    return 6.0f + (float) std::max (getWidth() - 12, 0) * juce::jlimit (0.0f, 1.0f, v);
}

int ContentDisplay::valueIndex (int oscParam) const
{
    return paramRegistry().valueIndex (ModuleType::osc, oscillator, oscParam);
}

float ContentDisplay::oscValue (int oscParam) const
{
    return ctx.getProcessor().store.value (valueIndex (oscParam));
}

bool ContentDisplay::patchMoved()
{
    // Answers true once per change, because it records the version it has seen. A caller must
    // reload everything that depends on the patch in that one branch.
    const int version = ctx.getProcessor().patchVersion.load();
    if (version == lastPatchVersion)
        return false;
    lastPatchVersion = version;
    return true;
}

//==============================================================================
WavetableDisplay::WavetableDisplay (UiContext& c, int osc) : ContentDisplay (c, osc, "Click to load a wavetable")
{
    // Fills the display at once, without waiting for the first tick.
    refresh();
}

void WavetableDisplay::refresh()
{
    if (patchMoved())
    {
        wavetable = ctx.getProcessor().getPatch().oscSources[(size_t) oscillator].wavetable;
        repaint();
    }
    // A position above 0 published by the engine wins over the parameter, so the picture follows
    // modulation. Otherwise the stored position is shown.
    const float live = ctx.getProcessor().engine.oscWavetablePositions[(size_t) oscillator].load (std::memory_order_relaxed);
    const float q = live > 0.0f ? live : oscValue (kWtPos);
    const bool on = oscValue (kEnable) > 0.5f;
    // Smaller movements are dropped to save repaints. They are not lost, because lastPosition
    // stays put until the sum of them exceeds the limit.
    if (std::abs (q - lastPosition) > 0.001f || on != lastOn)
    {
        lastPosition = q;
        lastOn = on;
        repaint();
    }
}

std::vector<int> WavetableDisplay::stackFrames (int frameCount)
{
    const int fc = std::max (frameCount, 1);
    // At least two places, so the division by steps here and by G in paint cannot be by zero. With
    // 256 frames there are 26 places about 10.2 frames apart: 0, 10, 20, 31 and so on to 255. A
    // single frame fills both places.
    const int places = juce::jlimit (2, 26, fc);
    const int steps = places - 1;
    std::vector<int> frames ((size_t) places);
    for (int s = 0; s <= steps; ++s)
        frames[(size_t) s] = juce::roundToInt ((double) s / (double) steps * (double) (fc - 1));
    return frames;
}

juce::String WavetableDisplay::frameLabel (float position, int frameCount)
{
    const int fc = std::max (frameCount, 1);
    // Positions run from 1 to 256 whatever the size of the table. With 64 frames, position 128
    // gives 127 / 255 * 63 = 31.4, shown as "32 / 64". A position below 1 shows the first frame.
    const float d = juce::jlimit (0.0f, (float) (fc - 1), (position - 1.0f) / 255.0f * (float) (fc - 1));
    return juce::String (juce::roundToInt (d) + 1) + " / " + juce::String (fc);
}

void WavetableDisplay::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds();
    g.setColour (P::display);
    g.fillRoundedRectangle (bounds.toFloat(), 6.0f);
    if (wavetable == nullptr)
        return;
    juce::Graphics::ScopedSaveState save (g);
    g.reduceClipRegion (bounds);

    const auto& table = *wavetable;
    const int fc = std::max (table.frameCount, 1);
    // The peak scales the table to the full drawing height. The floor of 0.05 avoids a division by
    // zero and keeps a nearly silent table looking small.
    const float gain = std::max (table.peak, 0.05f);
    const auto c = lastOn ? P::signal : P::track;
    const float d = juce::jlimit (0.0f, (float) (fc - 1), (lastPosition - 1.0f) / 255.0f * (float) (fc - 1));

    const float L = (float) bounds.getX() + 10.0f, T = (float) bounds.getY() + 8.0f;
    const float W = (float) std::max (bounds.getWidth() - 20, 0), H = (float) std::max (bounds.getHeight() - 16, 0);
    const auto frames = stackFrames (fc);
    const int F = (int) frames.size(), G = F - 1;
    // From front to back the stack moves right by 22% of the width and up by 52% of the height. A
    // waveform is 74% of the width, so the whole stack takes up 96% of it. y0 is the base line of
    // the front frame, set so that its lowest point stays 2 pixels above the bottom edge of the
    // area.
    const float dx = 0.22f * W / (float) G, dy = 0.52f * H / (float) G;
    const float fw = 0.74f * W, A = 0.2f * H, y0 = T + H - A - 2.0f;

    // Draws a frame with 81 points at depth s, which may lie between two places. The modulo makes
    // the last point, i = 80, wrap round to sample 0, which completes the cycle without reading
    // past the frame.
    auto framePath = [&] (float s, int f)
    {
        const float* samples = table.frame (juce::jlimit (0, fc - 1, f));
        const float base = y0 - s * dy;
        juce::Path p;
        for (int i = 0; i <= 80; ++i)
        {
            const float x = L + s * dx + (float) i * fw / 80.0f;
            const float y = base - samples[(i * dsp::Wavetable::frameSize / 80) % dsp::Wavetable::frameSize] / gain * A;
            if (i == 0)
                p.startNewSubPath (x, y);
            else
                p.lineTo (x, y);
        }
        return p;
    };

    // Goes from back to front. Each frame first fills the area under its curve with the background
    // colour, which hides the lines behind it, so the order matters. The fill uses a closed copy,
    // as stroking that one would also draw the sides and the bottom.
    for (int s = G; s >= 0; --s)
    {
        const auto open = framePath ((float) s, frames[(size_t) s]);
        auto closed = open;
        const float bottom = y0 - (float) s * dy + A + 2.0f;
        closed.lineTo (L + (float) s * dx + fw, bottom);
        closed.lineTo (L + (float) s * dx, bottom);
        closed.closeSubPath();
        g.setColour (P::display);
        g.fillPath (closed);
        // Fades with depth: with 26 places the front line has an alpha of 0.68 and the rearmost
        // about 0.2.
        g.setColour (c.withMultipliedAlpha (0.68f - 0.5f * (float) s / (float) F));
        g.strokePath (open, juce::PathStrokeType (1.0f));
    }

    // The current position takes its shape from the nearest frame but its place from the
    // fractional one, so it glides through the stack. With 256 frames, position 128.5 gives d =
    // 127.5 and a depth of 12.5, halfway between two places.
    const int n = juce::roundToInt (d);
    g.setColour (lastOn ? c.interpolatedWith (P::text, 2.0f / 7.0f) : c);
    g.strokePath (framePath (d / (float) std::max (fc - 1, 1) * (float) G, n),
                  juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    paintTexts (g, *this);
}

void WavetableDisplay::listTexts (std::vector<DrawnText>& out) const
{
    // Uses lastPosition, as the highlighted curve does, so the label and the picture agree.
    if (wavetable != nullptr)
        out.push_back (infoText (getLocalBounds(), frameLabel (lastPosition, std::max (wavetable->frameCount, 1)),
                                 juce::Justification::bottomRight));
}

void WavetableDisplay::mouseUp (const juce::MouseEvent&)
{
    if (! moved && onLoad != nullptr)
        onLoad();
}

//==============================================================================
SampleDisplay::SampleDisplay (UiContext& c, int osc)
    : ContentDisplay (c, osc, "Drag the markers: start / end (lower half), loop (upper half). Double click to load a sample")
{
    refresh();
}

void SampleDisplay::refresh()
{
    // Returning before patchMoved leaves the version unseen, so a change made while the display is
    // hidden is picked up by the first refresh after it is shown.
    if (! isVisible())
        return;
    auto& proc = ctx.getProcessor();
    if (patchMoved())
    {
        const auto patch = proc.getPatch();
        const auto& source = patch.oscSources[(size_t) oscillator];
        sampleSource = dsp::getSampleSource (source.sample, true);
        slices = source.slices;
        repaint();
    }

    // What paint depends on, in one array that can be compared at once: start, end, loop start and
    // loop end as fractions, then the loop mode. The last entry packs two values: slice mode 1 and
    // type 3 give 13, which paint splits again with % 10 and >= 10. This needs types below 10.
    const std::array<float, 6> now { oscValue (kMarkerParams[0]) / 100.0f, oscValue (kMarkerParams[1]) / 100.0f,
                                     oscValue (kMarkerParams[2]) / 100.0f, oscValue (kMarkerParams[3]) / 100.0f,
                                     oscValue (kLoopMode), oscValue (kSliceMode) * 10.0f + oscValue (kType) };
    // -1 stands for no playing voice, and paint then leaves out the play line.
    const float play = proc.engine.activeVoiceCount.load (std::memory_order_relaxed) > 0
                           ? proc.engine.oscPlayPositions[(size_t) oscillator].load (std::memory_order_relaxed)
                           : -1.0f;
    if (now == watched && std::abs (play - position) <= 0.001f)
        return;
    watched = now;
    position = play;
    repaint();
}

std::vector<float> SampleDisplay::outlineColumns (const std::vector<float>& levels, int n)
{
    // One more than n, because the columns mark both edges of the drawn width. With no levels, or
    // n not above 0, they all stay 0.
    std::vector<float> columns ((size_t) std::max (n, 0) + 1, 0.0f);
    const auto count = (std::int64_t) levels.size();
    if (count == 0 || n <= 0)
        return columns;
    // Each column takes the largest level in its share of the list, so a short peak stays visible.
    // With 1000 levels and n = 100, column 3 covers levels 30 to 39. With fewer levels than
    // columns, from + 1 guarantees one value each: 4 levels and n = 8 make column 3 read level 1.
    // The products are 64-bit, so long lists do not overflow.
    for (int i = 0; i <= n; ++i)
    {
        // The last column starts at the end of the list: it reads the last value.
        const auto from = std::min (count * i / n, count - 1);
        const auto to = std::min (std::max (count * (i + 1) / n, from + 1), count);
        float t = 0.0f;
        for (auto k = from; k < to; ++k)
            t = std::max (t, levels[(size_t) k]);
        columns[(size_t) i] = t;
    }
    return columns;
}

void SampleDisplay::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds();
    const float x = 0.0f, y = 0.0f, w = (float) getWidth(), h = (float) getHeight();
    g.setColour (P::display);
    g.fillRoundedRectangle (bounds.toFloat(), 6.0f);

    // The type is the last digit of the packed entry, as put together in refresh.
    const int type = (int) watched[5] % 10;
    const bool on = oscValue (kEnable) > 0.5f;
    const auto c = ! on ? P::track : type == 3 ? P::accent : P::signal;

    if (sampleSource == nullptr || sampleSource->peaks.empty())
    {
        paintTexts (g, *this);
        return;
    }

    // m is the middle line and a the largest swing: 46% of the inner height to each side, which
    // leaves a little room above and below.
    const float ih = std::max (h - 8.0f, 0.0f), m = y + 4.0f + ih / 2.0f, a = 0.46f * ih;
    const int n = std::max (getWidth() - 12, 2);
    const auto columns = outlineColumns (sampleSource->peaks, n);
    // The loudest peak fills the height, so quiet samples are readable too. The floor prevents a
    // division by zero for silence, and the list is known not to be empty here.
    const float r = std::max (1e-4f, *std::max_element (sampleSource->peaks.begin(), sampleSource->peaks.end()));
    juce::Path outline;
    // The upper edge runs from left to right and the mirrored lower edge comes back, which makes
    // one closed shape to fill and stroke.
    for (int i = 0; i <= n; ++i)
    {
        const juce::Point<float> p { x + 6.0f + (float) i, m - a * columns[(size_t) i] / r };
        if (i == 0)
            outline.startNewSubPath (p);
        else
            outline.lineTo (p);
    }
    for (int i = n; i >= 0; --i)
        outline.lineTo (x + 6.0f + (float) i, m + a * columns[(size_t) i] / r);
    outline.closeSubPath();
    g.setColour (c.withMultipliedAlpha (0.55f));
    g.fillPath (outline);
    g.setColour (c);
    g.strokePath (outline, juce::PathStrokeType (0.8f));

    const float right = x + 6.0f + std::max (w - 12.0f, 0.0f);
    // Sorted, because the start marker may be dragged past the end marker. The parts outside the
    // two are dimmed over the outline.
    const float s1 = positionOf (std::min (watched[0], watched[1])), s2 = positionOf (std::max (watched[0], watched[1]));
    g.setColour (P::display.withMultipliedAlpha (0.65f));
    g.fillRect (x + 6.0f, y, s1 - (x + 6.0f), h);
    g.fillRect (s2, y, right - s2, h);

    if (watched[4] > 0.5f)
    {
        // Drawn in the upper half, where markerAt looks for the loop markers. They may be in
        // either order, so the rectangle takes the smaller position and the absolute width.
        const float l1 = positionOf (watched[2]), l2 = positionOf (watched[3]);
        g.setColour (P::signal.withMultipliedAlpha (0.12f));
        g.fillRect (std::min (l1, l2), y + 2.0f, std::abs (l2 - l1), h / 2.0f - 2.0f);
        g.setColour (P::signal);
        for (const float marker : { l1, l2 })
        {
            g.drawLine (marker, y + 2.0f, marker, y + h / 2.0f);
            g.fillRect (marker - 3.0f, y + 2.0f, 6.0f, 4.0f);
        }
    }

    if (watched[5] >= 10.0f)
    {
        g.setColour (P::text.withMultipliedAlpha (0.25f));
        // Slices in the patch take precedence; without them the sample's own are shown.
        for (const float slice : slices.empty() ? sampleSource->slices : slices)
        {
            const float px = positionOf (slice);
            g.drawLine (px, y + 4.0f, px, y + 4.0f + ih);
        }
    }

    // Drawn after the dimming, so the start and end markers keep their full colour.
    g.setColour (P::accent);
    for (const float marker : { s1, s2 })
    {
        g.drawLine (marker, y + h / 2.0f, marker, y + h - 2.0f);
        g.fillRect (marker - 3.0f, y + h - 6.0f, 6.0f, 4.0f);
    }

    if (position >= 0.0f)
    {
        const float px = positionOf (position);
        g.setColour (P::text.withMultipliedAlpha (0.8f));
        g.drawLine (px, y + 4.0f, px, y + 4.0f + ih);
    }

    paintTexts (g, *this);
}

void SampleDisplay::listTexts (std::vector<DrawnText>& out) const
{
    if (sampleSource == nullptr || sampleSource->peaks.empty())
    {
        out.push_back (emptyHint (getLocalBounds(), "Double click to load a sample"));
        return;
    }
    // A sample rate of 0 shows 0.00 s and avoids the division. 88200 samples at 44100 Hz show
    // "2.00 s".
    const double seconds = sampleSource->sampleRate > 0.0 ? (double) sampleSource->length / sampleSource->sampleRate : 0.0;
    out.push_back (infoText (getLocalBounds(), juce::String (seconds, 2) + " s" + (sampleSource->stereo ? "  stereo" : ""),
                             juce::Justification::bottomRight));
}

int SampleDisplay::markerAt (float mx, float my) const
{
    const bool lower = my >= (float) getHeight() / 2.0f;
    const bool loopOn = oscValue (kLoopMode) > 0.5f;
    // The nearer marker within 8 pixels wins, and a tie goes to the first. For markers at 100 and
    // 110, a click at 106 is 6 and 4 pixels away and takes the second. Positions come from the
    // store and not from the watched copy, so they are current even before the next tick.
    auto nearer = [&] (int first, int second) -> int
    {
        const float d1 = std::abs (mx - positionOf (oscValue (kMarkerParams[first]) / 100.0f));
        const float d2 = std::abs (mx - positionOf (oscValue (kMarkerParams[second]) / 100.0f));
        if (d1 < 8.0f && d1 <= d2)
            return first;
        if (d2 < 8.0f)
            return second;
        return none;
    };
    // With the loop off its markers are not drawn, so the whole height serves start and end.
    if (lower || ! loopOn)
        return nearer (start, end);
    return nearer (loopStart, loopEnd);
}

void SampleDisplay::mouseDown (const juce::MouseEvent& e)
{
    // The marker is chosen once, on the press, and kept until release. The drag therefore stays
    // with it when it crosses another marker, and the gesture ends on the parameter it began with.
    dragged = markerAt (e.position.x, e.position.y);
    if (dragged != none)
        ctx.beginGesture (valueIndex (kMarkerParams[dragged]));
}

void SampleDisplay::mouseDrag (const juce::MouseEvent& e)
{
    if (dragged == none)
        return;
    // The reverse of positionOf: at a width of 212, x = 106 gives 0.5. The minimum of 1 prevents a
    // division by zero in a very narrow component, and a drag beyond the edges stops at 0 or 1.
    const float v = juce::jlimit (0.0f, 1.0f, (e.position.x - 6.0f) / (float) std::max (getWidth() - 12, 1));
    ctx.setParam (valueIndex (kMarkerParams[dragged]), v);
}

void SampleDisplay::mouseUp (const juce::MouseEvent&)
{
    if (dragged != none)
        ctx.endGesture (valueIndex (kMarkerParams[dragged]));
    // Cleared after the gesture has ended, since its parameter index is derived from this value.
    dragged = none;
}

void SampleDisplay::mouseDoubleClick (const juce::MouseEvent&)
{
    if (onLoad != nullptr)
        onLoad();
}

//==============================================================================
InstrumentDisplay::InstrumentDisplay (UiContext& c, int osc)
    : ContentDisplay (c, osc, "Key / velocity map. Double click to load an SFZ instrument")
{
    refresh();
}

void InstrumentDisplay::refresh()
{
    // As in SampleDisplay, a hidden display leaves the version unseen and catches up once it is
    // shown.
    if (! isVisible())
        return;
    auto& proc = ctx.getProcessor();
    if (patchMoved())
    {
        instrument = proc.getPatch().oscSources[(size_t) oscillator].multisample;
        repaint();
    }
    // An index into the instrument's regions, compared with the loop counter in paint. A value
    // that matches no region highlights none.
    const int now = proc.engine.oscPlayingRegions[(size_t) oscillator].load (std::memory_order_relaxed);
    if (now != region)
    {
        region = now;
        repaint();
    }
}

juce::Rectangle<float> InstrumentDisplay::regionBounds (juce::Rectangle<float> b, int lo, int hi, int vlo, int vhi)
{
    // The bottom 12 pixels are left for the keys, with a gap of 2 above them; A is the height left
    // for velocities, 127 at the top. Both ranges are inclusive, hence hi + 1 and vlo - 1. In a
    // 140 by 106 area a key is 1 pixel wide and A is 84, so keys 60 to 71 with velocities 64 to
    // 127 start at x = 66.5, y = 4.5 and measure 11 by about 41.3. The pixel taken off separates
    // neighbours, and reversed ranges shrink to nothing.
    const float ih = std::max (b.getHeight() - 8.0f, 0.0f);
    const float kh = std::min (ih, 12.0f);
    const float kw = std::max (b.getWidth() - 12.0f, 0.0f) / 128.0f;
    const float A = ih - kh - std::min (ih - kh, 2.0f);
    const float left = kw * (float) std::max (lo, 0);
    const float top = A * (1.0f - (float) vhi / 127.0f);
    return { b.getX() + 6.0f + left + 0.5f, b.getY() + 4.5f + top,
             std::max (kw * (float) std::min (hi + 1, 128) - left - 1.0f, 0.0f),
             std::max (A * (1.0f - (float) (vlo - 1) / 127.0f) - top - 1.0f, 0.0f) };
}

void InstrumentDisplay::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds();
    const auto b = bounds.toFloat();
    g.setColour (P::display);
    g.fillRoundedRectangle (b, 6.0f);
    if (instrument == nullptr || instrument->regions.empty())
    {
        paintTexts (g, *this);
        return;
    }

    // The same margins, key height and key width as in regionBounds. They have to stay equal for
    // the regions to stand above their keys.
    const float ih = std::max (b.getHeight() - 8.0f, 0.0f);
    const float kh = std::min (ih, 12.0f);
    const float kw = std::max (b.getWidth() - 12.0f, 0.0f) / 128.0f;
    const float keyTop = b.getY() + 4.0f + ih - kh;
    for (int k = 0; k < 128; ++k)
    {
        // Key 0 is a C, so remainders 1, 3, 6, 8 and 10 are the black keys.
        const int pitch = k % 12;
        const bool black = pitch == 1 || pitch == 3 || pitch == 6 || pitch == 8 || pitch == 10;
        g.setColour (black ? P::panel : P::textFaint.withMultipliedAlpha (0.6f));
        // At least one pixel wide, so the keys do not vanish in a narrow display.
        g.fillRect (b.getX() + 6.0f + (float) k * kw, keyTop, std::max (kw - 0.5f, 1.0f), kh);
    }

    const auto c = oscValue (kEnable) > 0.5f ? P::signal : P::track;
    for (size_t i = 0; i < instrument->regions.size(); ++i)
    {
        const auto& rg = instrument->regions[i];
        const auto r = regionBounds (b, rg.loKey, rg.hiKey, rg.loVel, rg.hiVel);
        // The fill is nearly transparent, so overlapping regions add up to a denser colour and
        // stay visible through each other. The playing region stands out with the accent colour.
        g.setColour ((int) i == region ? P::accent.withMultipliedAlpha (0.6f) : c.withMultipliedAlpha (0.1f));
        g.fillRect (r);
        g.setColour (c.withMultipliedAlpha (0.45f));
        g.drawRect (r, 0.8f);
    }

    paintTexts (g, *this);
}

void InstrumentDisplay::listTexts (std::vector<DrawnText>& out) const
{
    // The same test as in paint, so the hint appears exactly when no map is drawn.
    if (instrument == nullptr || instrument->regions.empty())
        out.push_back (emptyHint (getLocalBounds(), "Double click to load an SFZ instrument"));
    else
        out.push_back (infoText (getLocalBounds(), juce::String ((int) instrument->regions.size()) + " regions", juce::Justification::topRight));
}

void InstrumentDisplay::mouseDoubleClick (const juce::MouseEvent&)
{
    if (onLoad != nullptr)
        onLoad();
}

} // namespace nemra::gui

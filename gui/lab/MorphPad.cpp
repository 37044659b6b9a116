/*
 * Draws and steers a morph between four corner presets on a pad. The mouse sends X and Y to the
 * processor and stores no position here; update reads the processor's position, weights and
 * corners back, and paint and listTexts draw from those copies. A change made elsewhere therefore
 * shows in the same way as a drag. Corners are numbered 0 to 3 as top left, top right, bottom left
 * and bottom right, in the drawing, the colours and the file drops alike.
 */
#include "gui/lab/MorphPad.h"

#include "gui/shell/LookAndFeel.h"
#include "gui/shell/Theme.h"
#include "plugin/NemraProcessor.h"

#include <cmath>

namespace nemra::gui
{

using P = Palette;

namespace
{

constexpr float kMargin = 35.0f; // frame inset 1 + 34

bool isCornerPreset (const juce::String& path)
{
    return path.endsWithIgnoreCase (".nemrapreset") || path.endsWithIgnoreCase (".serumpreset");
}

// NaN is tested first because it compares false with both limits, so jlimit would hand it on; the
// infinities clamp to 0 or 1.
float clamp01 (float v)
{
    return std::isnan (v) ? 0.0f : juce::jlimit (0.0f, 1.0f, v); // a zero-sized square gives +-inf or NaN
}

} // namespace

juce::Colour morphCornerColour (int corner)
{
    switch (corner)
    {
        case 0: return P::accent;
        case 1: return P::signal;
        case 2: return P::morph;
        default: return P::valueFill.interpolatedWith (P::morph, 0.2f);
    }
}

// Averages the colours of the loaded corners by weight. Dividing by their own total keeps the
// brightness when a corner is empty: with all weights at 0.25 and two corners loaded, the total is
// 0.5 and each colour counts half. A total near zero would spoil the division, so the accent
// colour stands in.
juce::Colour blendCornerColour (const std::array<float, 4>& weights, const std::array<bool, 4>& used)
{
    float total = 0.0f, red = 0.0f, green = 0.0f, blue = 0.0f;
    for (int i = 0; i < 4; ++i)
    {
        if (! used[(size_t) i])
            continue;
        const float w = weights[(size_t) i];
        const auto c = morphCornerColour (i);
        total += w;
        red += w * c.getFloatRed();
        green += w * c.getFloatGreen();
        blue += w * c.getFloatBlue();
    }
    if (total > 1.0e-4f)
        return juce::Colour::fromFloatRGBA (red / total, green / total, blue / total, 1.0f);
    return P::accent;
}

MorphPad::MorphPad (UiContext& u) : ui (u)
{
    // The pad is registered by address, so the destructor has to take it out again, and the
    // context must outlive the pad.
    ui.addRefreshable (this);
}

MorphPad::~MorphPad()
{
    ui.removeRefreshable (this);
}

// Takes kMargin off each side, written here as 2 + 68 = 70 in all, so change them together. A pad
// 300 wide has 230 pixels of travel; one under 70 gets a width of zero, which clamp01 allows for.
juce::Rectangle<float> MorphPad::innerSquare() const
{
    const float a = std::max (0.0f, (float) getWidth() - 2.0f - 68.0f);
    const float b = std::max (0.0f, (float) getHeight() - 2.0f - 68.0f);
    return { kMargin, kMargin, a, b };
}

juce::Point<float> MorphPad::pointOf (float px, float py) const
{
    const auto s = innerSquare();
    return { s.getX() + s.getWidth() * px, s.getY() + s.getHeight() * py };
}

// The inverse of pointOf, with Y growing downward. On a 300 pixel pad a mouse at 150 gives (150 -
// 35) / 230 = 0.5, and positions outside the square stick to its edge. A press passes beginGesture
// and the release endGesture, so one drag makes one gesture.
void MorphPad::setPositionFromMouse (juce::Point<float> p, bool beginGesture, bool endGesture)
{
    const auto s = innerSquare();
    const float px = clamp01 ((p.x - s.getX()) / s.getWidth());
    const float py = clamp01 ((p.y - s.getY()) / s.getHeight());
    ui.getProcessor().setMorphXY (px, py, beginGesture, endGesture);
}

void MorphPad::mouseDown (const juce::MouseEvent& e)
{
    // Press, drag and release skip the right button alike; otherwise a gesture could be closed
    // that was never opened.
    if (e.mods.isRightButtonDown())
        return;
    auto& proc = ui.getProcessor();
    if (! proc.morphOn.load())
        proc.setMorphMode (true);
    setPositionFromMouse (e.position, true, false);
}

void MorphPad::mouseDrag (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
        return;
    setPositionFromMouse (e.position, false, false);
}

void MorphPad::mouseUp (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
        return;
    setPositionFromMouse (e.position, false, true);
}

void MorphPad::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
        return;
    // JUCE calls this after the second mouseUp, so the click's own gesture is already closed; both
    // flags make the jump to the centre a complete gesture.
    ui.getProcessor().setMorphXY (0.5f, 0.5f, true, true);
}

void MorphPad::refresh()
{
    // A hidden pad adds nothing to its trail; the comparisons in update pick up what changed once
    // it shows again.
    if (isShowing())
        update();
}

void MorphPad::update()
{
    auto& proc = ui.getProcessor();
    const auto& registry = paramRegistry();
    static const int xIndex = registry.indexOf ("global.morphX");
    static const int yIndex = registry.indexOf ("global.morphY");

    const float tx = proc.store.value (xIndex);
    const float ty = proc.store.value (yIndex);
    const bool on = proc.morphOn.load();
    // The target is the parameter value, the shown point the one the engine publishes while
    // morphing; with the morph off the two coincide. Relaxed loads are enough, since these numbers
    // are only drawn and guard no other data.
    const float sx = on ? proc.engine.publishedMorph[4].load (std::memory_order_relaxed) : tx;
    const float sy = on ? proc.engine.publishedMorph[5].load (std::memory_order_relaxed) : ty;
    const auto w = proc.getMorphWeights();

    // Compared before the members are overwritten below; after that there would be no difference
    // to find.
    bool changed = tx != targetX || ty != targetY || sx != shownX || sy != shownY || w != weights || on != morphOn;
    const int version = proc.cornerVersion.load();
    // The corners are fetched only when their version moved. It is read before them, so a version
    // change landing in between is still seen at the next update.
    if (version != cornerVersion)
    {
        cornerVersion = version;
        const auto corners = proc.getMorphCorners();
        for (size_t i = 0; i < used.size(); ++i)
            used[i] = corners[i].loaded;
        changed = true;
    }
    targetX = tx;
    targetY = ty;
    shownX = sx;
    shownY = sy;
    weights = w;
    morphOn = on;

    const auto q = pointOf (shownX, shownY);
    // The trail grows while the dot is over half a pixel from its last point, and otherwise loses
    // its oldest point per update until one is left. It thus shrinks away after the dot stops, and
    // repaints end once nothing changes. Slow drift still adds up, as the distance is taken from
    // the last stored point.
    if (trail.empty() || q.getDistanceFrom (trail.back()) > 0.5f)
    {
        trail.push_back (q);
        if (trail.size() > kMaxTrail)
            trail.erase (trail.begin());
        repaint();
    }
    else if (trail.size() >= 2)
    {
        trail.erase (trail.begin());
        repaint();
    }
    else if (changed)
    {
        repaint();
    }
}

juce::Rectangle<float> MorphPad::hintBox() const
{
    // "Morph is off" over its line of help: 64 pixels high, more where the help takes two lines.
    const auto inner = innerSquare();
    const float s = std::max (0.0f, std::min (inner.getWidth() - 40.0f, 420.0f));
    const auto help = themeFont (12.0f, kRegular);
    const int lines = std::min (2, wrappedLineCount (help, kHint, s - 12.0f));
    const float titleH = (float) textLineHeight (themeFont (14.0f, kMedium), 32);
    // The 12 taken off above is the 6 pixel inset listTexts gives the help on each side. With a 32
    // pixel title and help lines of 14, one line needs 58 and gets the minimum of 64; two need 72.
    const float h = std::max (64.0f, 4.0f + titleH + (float) lines * (float) lineHeightFor (help) + 8.0f);
    return juce::Rectangle<float> (s, h).withCentre (inner.getCentre());
}

void MorphPad::listTexts (std::vector<DrawnText>& out) const
{
    const auto frame = getLocalBounds().toFloat().reduced (1.0f);
    const auto inner = innerSquare();
    auto add = [&out] (const juce::String& text, const juce::Font& font, juce::Rectangle<float> area, juce::Justification j,
                       const char* role, juce::Colour colour, int lines = 1)
    {
        DrawnText t { text, font, area.toNearestInt(), j, lines, role };
        t.colour = colour;
        out.push_back (t);
    };
    static const char* const letters[] = { "A", "B", "C", "D" };
    const auto percentFont = themeNumberFont (12.0f, kMedium);
    const float percentH = (float) textLineHeight (percentFont, 16);
    for (int i = 0; i < 4; ++i)
    {
        const juce::Point<float> p (i % 2 == 0 ? inner.getX() : inner.getRight(), i < 2 ? inner.getY() : inner.getBottom());
        const bool loaded = used[(size_t) i];
        add (letters[i], themeFont (15.0f, kMedium), juce::Rectangle<float> (30.0f, 30.0f).withCentre (p), juce::Justification::centred,
             "corner", loaded ? P::text : P::textFaint);
        if (morphOn && loaded)
        {
            // Beside the badge, toward the middle of the pad.
            const bool left = i % 2 == 0, top = i < 2;
            // Mirrored about the badge: 44 pixels wide, from 20 to 64 pixels away on the side
            // toward the middle.
            const juce::Rectangle<float> box (left ? p.x + 20.0f : p.x - 64.0f, top ? p.y + 8.0f : p.y - 10.0f - percentH, 44.0f, percentH);
            add (juce::String (juce::roundToInt (weights[(size_t) i] * 100.0f)) + "%", percentFont, box,
                 left ? juce::Justification::centredLeft : juce::Justification::centredRight, "weight", morphCornerColour (i));
        }
    }
    if (morphOn)
    {
        add ("X " + juce::String (juce::roundToInt (shownX * 100.0f)) + "    Y " + juce::String (juce::roundToInt (shownY * 100.0f)),
             percentFont, frame.withTop (frame.getBottom() - 30.0f), juce::Justification::centred, "position", P::textDim);
        return;
    }
    const auto box = hintBox();
    const float titleH = (float) textLineHeight (themeFont (14.0f, kMedium), 32);
    add ("Morph is off", themeFont (14.0f, kMedium), box.withTrimmedTop (4.0f).withHeight (titleH), juce::Justification::centred, "hint title",
         P::text);
    add (kHint, themeFont (12.0f, kRegular), box.withTrimmedTop (4.0f + titleH - 4.0f).withTrimmedBottom (4.0f).reduced (6.0f, 0.0f),
         juce::Justification::centred, "hint", P::textDim, 2);
}

// Layers from back to front: corner glows, grid, cross, trail, target ring and dot inside the
// clip, then the badges, the hint box, the texts and the border. The badges come after the dot, so
// a corner letter stays readable with the dot on it.
void MorphPad::paint (juce::Graphics& g)
{
    const auto frame = getLocalBounds().toFloat().reduced (1.0f);
    const auto inner = innerSquare();
    const auto centre = inner.getCentre();
    auto cornerPoint = [&] (int i)
    { return juce::Point<float> (i % 2 == 0 ? inner.getX() : inner.getRight(), i < 2 ? inner.getY() : inner.getBottom()); };

    g.setColour (P::display);
    g.fillRoundedRectangle (frame, 7.0f);
    {
        juce::Graphics::ScopedSaveState save (g);
        juce::Path clip;
        clip.addRoundedRectangle (frame, 7.0f);
        g.reduceClipRegion (clip);

        for (int i = 0; i < 4; ++i)
        {
            if (! used[(size_t) i])
                continue;
            const auto c = morphCornerColour (i);
            const auto from = cornerPoint (i);
            // Runs from 0.07 at no weight to 0.45 at full, with 0.26 at one half. The glow's
            // radius is 1.25 times the way to the centre, so the glows overlap there.
            const float alpha = morphOn ? 0.07f + 0.38f * weights[(size_t) i] : 0.07f;
            g.setGradientFill (juce::ColourGradient (c.withAlpha (alpha), from, c.withAlpha (0.0f),
                                                     from + (centre - from) * 1.25f, true));
            g.fillRect (frame);
        }

        for (int j = 1; j <= 15; ++j)
        {
            const auto colour = j == 8 ? P::outline.interpolatedWith (P::text, 3.0f / 23.0f)
                                : (j == 4 || j == 12) ? P::outline
                                                      : P::gridLine.withAlpha (0.6f);
            g.setColour (colour);
            const float x = std::round (inner.getX() + (float) j * inner.getWidth() / 16.0f);
            const float y = std::round (inner.getY() + (float) j * inner.getHeight() / 16.0f);
            g.fillRect (x, frame.getY(), 1.0f, frame.getHeight());
            g.fillRect (frame.getX(), y, frame.getWidth(), 1.0f);
        }
        g.setColour (P::outline.interpolatedWith (P::text, 1.0f / 11.0f));
        g.drawRect (inner, 1.0f);

        const auto c = morphOn ? blendCornerColour (weights, used) : P::textFaint;
        const auto shown = pointOf (shownX, shownY);
        g.setColour (c.withAlpha (morphOn ? 0.28f : 0.15f));
        g.fillRect (std::round (shown.x), inner.getY(), 1.0f, inner.getHeight());
        g.fillRect (inner.getX(), std::round (shown.y), inner.getWidth(), 1.0f);

        const auto n = trail.size();
        for (size_t k = 1; k < n; ++k)
        {
            // Later points are newer, so the tail is thin and faint: of five points the first
            // segment has f = 0.2, alpha 0.11 and width 1.5, the last f = 0.8, alpha 0.44 and
            // width 3.
            const float f = (float) k / (float) n;
            g.setColour (c.withAlpha (0.55f * f));
            g.drawLine ({ trail[k - 1], trail[k] }, 1.0f + 2.5f * f);
        }

        // The ring marks the value asked for and the dot below the value in effect, so a gap
        // between them shows that the two differ.
        const auto target = pointOf (targetX, targetY);
        g.setColour (P::text.withAlpha (morphOn ? 0.85f : 0.35f));
        g.drawEllipse (juce::Rectangle<float> (22.0f, 22.0f).withCentre (target), 1.4f);

        if (morphOn)
        {
            g.setGradientFill (juce::ColourGradient (c.withAlpha (0.55f), shown, c.withAlpha (0.0f),
                                                     shown.translated (30.0f, 0.0f), true));
            g.fillEllipse (juce::Rectangle<float> (60.0f, 60.0f).withCentre (shown));
        }
        const auto dot = juce::Rectangle<float> (12.0f, 12.0f).withCentre (shown);
        g.setColour (c);
        g.fillEllipse (dot);
        g.setColour (P::text.withAlpha (morphOn ? 0.9f : 0.4f));
        g.drawEllipse (dot, 1.2f);
    }

    for (int i = 0; i < 4; ++i)
    {
        const auto p = cornerPoint (i);
        const auto colour = morphCornerColour (i);
        const bool loaded = used[(size_t) i];
        const auto badge = juce::Rectangle<float> (30.0f, 30.0f).withCentre (p);
        g.setColour (P::panel);
        g.fillEllipse (badge);
        if (loaded)
        {
            g.setColour (colour.withAlpha (morphOn ? 0.18f + 0.5f * weights[(size_t) i] : 0.18f));
            g.fillEllipse (badge);
        }
        g.setColour (loaded ? colour : P::textFaint);
        g.drawEllipse (juce::Rectangle<float> (28.8f, 28.8f).withCentre (p), 1.3f);
    }

    if (! morphOn)
    {
        const auto box = hintBox();
        g.setColour (P::panel.withAlpha (0.85f));
        g.fillRoundedRectangle (box, 8.0f);
        g.setColour (P::outline);
        g.drawRoundedRectangle (box, 8.0f, 1.0f);
    }
    std::vector<DrawnText> texts;
    listTexts (texts);
    drawTexts (g, texts);

    if (dragOver)
    {
        g.setColour (P::signal.withAlpha (0.8f));
        g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (2.0f), 7.0f, 2.0f);
    }
    else
    {
        g.setColour (P::outline);
        g.drawRoundedRectangle (frame, 7.0f, 1.0f);
    }
}

bool MorphPad::isInterestedInFileDrag (const juce::StringArray& files)
{
    for (const auto& f : files)
        if (isCornerPreset (f))
            return true;
    return false;
}

void MorphPad::fileDragEnter (const juce::StringArray&, int, int)
{
    dragOver = true;
    repaint();
}

void MorphPad::fileDragExit (const juce::StringArray&)
{
    dragOver = false;
    repaint();
}

void MorphPad::filesDropped (const juce::StringArray& files, int x, int y)
{
    dragOver = false;
    repaint();
    const auto centre = innerSquare().getCentre();
    // Right adds 1 and below adds 2, giving the quadrant under the mouse; a drop exactly on the
    // centre counts as corner 0.
    int corner = ((float) x > centre.x ? 1 : 0) + ((float) y > centre.y ? 2 : 0);
    for (const auto& path : files)
    {
        // Only absolute paths become files; one that does not load leaves its corner as it was.
        juce::String error;
        if (juce::File::isAbsolutePath (path))
            ui.getProcessor().loadCorner (corner, juce::File (path), error);
        // Moves on for each path, loaded or not, and wraps: three files dropped at the bottom left
        // go to corners 2, 3 and 0, and a fifth would land on the first one's corner again.
        corner = (corner + 1) % 4;
    }
}

} // namespace nemra::gui

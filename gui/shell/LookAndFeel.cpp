/*
 * Draws the plugin's JUCE widgets in the theme's colours and fonts, and supplies the theme fonts
 * and small icon, panel and grid painters. The look-and-feel objects share one counted set of
 * typefaces: the constructor takes a share before copying the Palette into JUCE's colour ids, and
 * the destructor gives it back. The draw methods read the Palette directly, take per-widget
 * options from named component properties, and blend colours and sizes by amounts obtained from
 * anim::track. Text areas and fonts come from separate helpers, so that the code measuring a text
 * and the code drawing it agree.
 */
#include "gui/shell/LookAndFeel.h"

#include "gui/shell/Animation.h"
#include "gui/shell/ThemeStore.h"

#include "NemraFonts.h"
#include "gui/shell/TextFit.h"

#include <array>
#include <cmath>

namespace nemra::gui
{

namespace
{

using P = Palette;

//==============================================================================
// The three Barlow faces, shared by every look-and-feel while at least one lives.
struct Faces
{
    // Number of live look-and-feel objects. The faces are loaded when it leaves zero and dropped
    // when it returns there.
    int instances = 0;
    std::array<juce::Typeface::Ptr, 3> text;
    std::array<juce::Typeface::Ptr, 3> numbers; // tabular-digit copies, made on first use
};

// One function-local instance holds the count and both face arrays. Nothing here locks them, and
// themeNumberFont fills `numbers` on demand, so the callers have to stay on one thread.
Faces& faces()
{
    static Faces f;
    return f;
}

// Maps a weight to a slot of the face arrays: 1 or less is Regular, 2 is Medium, 3 or more is
// SemiBold. The result lies in 0 to 2 for every input, so it can index the arrays unchecked.
int faceIndex (int weight)
{
    return weight <= 1 ? 0 : (weight == 2 ? 1 : 2);
}

/** A copy of the face whose ten digits share the widest digit's advance, outlines centred. */
juce::Typeface::Ptr makeTabularCopy (juce::Typeface& source)
{
    // Held as a raw pointer until the return wraps it in a reference-counted Ptr, which then owns
    // it.
    auto* copy = new juce::CustomTypeface();
    // A style name of its own: JUCE compares fonts (and keys its glyph and text-layout caches)
    // by name, style and height only, so a copy under the face's own style was drawn with the
    // other face's cached glyphs (a "1 note" lost its space).
    copy->setCharacteristics (source.getName(), source.getStyle() + " Tabular", source.getAscent(), L' ');

    // First pass: collect the outline and advance of each digit and find the widest. A digit the
    // face lacks keeps an empty outline and width 0, and the second pass still gives it the common
    // advance.
    std::array<juce::Path, 10> outlines;
    std::array<float, 10> widths {};
    float widest = 0.0f;
    for (int d = 0; d < 10; ++d)
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        source.getGlyphPositions (juce::String::charToString ((juce::juce_wchar) ('0' + d)), glyphs, offsets);
        // The offsets hold one entry more than the glyphs, the last being the end position. For a
        // single glyph, offsets[1] is therefore its advance.
        if (glyphs.size() > 0 && offsets.size() > 1)
        {
            source.getOutlineForGlyph (glyphs.getFirst(), outlines[(size_t) d]);
            widths[(size_t) d] = offsets[1];
            widest = std::max (widest, offsets[1]);
        }
    }

    // Copies the 16 characters from the space up to '/', stopping short of the digits so that the
    // centred versions added next are the only ones in the copy.
    copy->addGlyphsFromOtherTypeface (source, 0x20, '0' - 0x20);
    for (int d = 0; d < 10; ++d)
    {
        auto outline = outlines[(size_t) d];
        // Half of the spare width goes to the left of the digit. With a widest advance of 0.6, a
        // digit 0.4 wide moves right by 0.1 and leaves 0.1 on its other side.
        outline.applyTransform (juce::AffineTransform::translation ((widest - widths[(size_t) d]) * 0.5f, 0.0f));
        copy->addGlyph ((juce::juce_wchar) ('0' + d), outline, widest);
    }
    // Continues after the digits with ':' to '~', then with 0xa0 to 0x17f (Latin-1 and Latin
    // Extended-A). The third argument is a count, hence the subtractions.
    copy->addGlyphsFromOtherTypeface (source, '9' + 1, 0x7f - ('9' + 1));
    copy->addGlyphsFromOtherTypeface (source, 0xa0, 0x180 - 0xa0);
    return juce::Typeface::Ptr (copy);
}

// Each call has to be matched by one releaseFaces, as the constructor and destructor of
// NemraLookAndFeel do.
void acquireFaces()
{
    auto& f = faces();
    // The test sees the count before the increment, so only the call that raises it from 0 to 1
    // goes on to load.
    if (f.instances++ > 0)
        return;

    // The order has to match the slots that faceIndex returns: Regular, Medium, SemiBold.
    const std::array<std::pair<const char*, int>, 3> data { {
        { NemraFonts::Barlow_400Regular_ttf, NemraFonts::Barlow_400Regular_ttfSize },
        { NemraFonts::Barlow_500Medium_ttf, NemraFonts::Barlow_500Medium_ttfSize },
        { NemraFonts::Barlow_600SemiBold_ttf, NemraFonts::Barlow_600SemiBold_ttfSize },
    } };
    for (size_t i = 0; i < data.size(); ++i)
        f.text[i] = juce::Typeface::createSystemTypefaceFor (data[i].first, (size_t) data[i].second);
}

void releaseFaces()
{
    auto& f = faces();
    if (--f.instances > 0)
        return;
    // Resets the count so that an extra release cannot leave it negative. Clearing the arrays
    // drops only this holder's references: a font that still uses a face keeps it alive. The
    // tabular copies go too, and are rebuilt from the faces loaded next time.
    f.instances = 0;
    f.text = {};
    f.numbers = {};
}

juce::Font fontFrom (juce::Typeface::Ptr face, float size, int weight)
{
    // The floor of 12.5 applies before the text scale. A requested size of 11 at a scale of 1.2
    // gives 12.5 * 1.2 = 15, not 13.2.
    const float h = theme::textScale() * std::max (size, 12.5f);
    if (face != nullptr)
        return juce::Font (face).withHeight (h);
    // Without a face the default font stands in. It is asked only for plain or bold, so weights 2
    // and 3 look the same here.
    return juce::Font (h, weight > 1 ? juce::Font::bold : juce::Font::plain);
}

juce::Colour toward (juce::Colour from, juce::Colour to, float amount)
{
    return from.interpolatedWith (to, amount);
}

/** The mix of a hover amount: k h / (1 + k h). */
float hoverMix (float hover, float k)
{
    // Stays below k and is 0 without hover. At full hover, k = 0.12 gives 0.12 / 1.12, about
    // 0.107, so the target colour only tints the base.
    return k * hover / (1.0f + k * hover);
}

// Reads an option that a widget's owner has set as a component property, such as "primary" or
// "bipolar". A property that was not set counts as false, so widgets need to set only what
// differs.
bool flag (const juce::Component& c, const char* name)
{
    return (bool) c.getProperties().getWithDefault (name, false);
}

// The numeric counterpart of flag: a property that was not set reads as 0, which for the
// modulation values of a knob means no ring.
float number (const juce::Component& c, const char* name)
{
    return (float) static_cast<double> (c.getProperties().getWithDefault (name, 0.0));
}

// Angles follow JUCE's rotary convention: 0 points straight up and they grow clockwise. An angle
// of pi / 2 gives (cx + radius, cy). addCentredArc counts the same way, so points and arcs built
// from one angle line up.
juce::Point<float> polar (float cx, float cy, float radius, float angle)
{
    return { cx + radius * std::sin (angle), cy - radius * std::cos (angle) };
}

void strokeArc (juce::Graphics& g, float cx, float cy, float radius, float from, float to, float width)
{
    juce::Path p;
    p.addCentredArc (cx, cy, radius, radius, 0.0f, from, to, true);
    g.strokePath (p, juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void strokeLine (juce::Graphics& g, juce::Point<float> a, juce::Point<float> b, float width)
{
    juce::Path p;
    p.startNewSubPath (a);
    p.lineTo (b);
    g.strokePath (p, juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// A one-pixel stroke lies half on each side of its path, so the path moves in by half a pixel to
// fill whole pixels inside r. A 10 by 10 area at the origin becomes 9 by 9 at 0.5, and its stroke
// covers 0 to 10. Sizes stop at 0 for tiny areas.
juce::Rectangle<float> insetHalf (juce::Rectangle<float> r)
{
    return { r.getX() + 0.5f, r.getY() + 0.5f, std::max (0.0f, r.getWidth() - 1.0f), std::max (0.0f, r.getHeight() - 1.0f) };
}

// Words that sentenceCase leaves in capitals. The match is on the whole word and its exact case.
// Single letters and words containing a digit are kept anyway and need no entry.
const char* const kAcronyms[] = { "LFO", "FX", "WT",  "BPM",  "MIDI", "MPE", "EQ", "FM", "AM", "RM",
                                  "PD",  "HQ", "OTT", "ADSR", "CC",   "MW",  "AT", "PB", "XY", "SFZ",
                                  "DC",  "HP", "LP",  "BP",   "MSEG", "ID",  "OK", "VA", "UI" };

} // namespace

//==============================================================================
juce::Font makeThemeFont (float size, int weight)
{
    // While no look-and-feel is alive the slot is null, and fontFrom answers with the default font
    // instead.
    return fontFrom (faces().text[(size_t) faceIndex (weight)], size, weight);
}

juce::Font themeFont (float size, int weight)
{
    return makeThemeFont (size, weight);
}

juce::Font themeNumberFont (float size, int weight)
{
    auto& f = faces();
    const auto i = (size_t) faceIndex (weight);
    // makeTabularCopy dereferences the face, so a missing one has to be caught here. The result
    // then has ordinary digits.
    if (f.text[i] == nullptr)
        return makeThemeFont (size, weight);
    // The copy is built once for each weight and reused until releaseFaces clears it, since
    // building it walks the outlines of several hundred characters.
    if (f.numbers[i] == nullptr)
        f.numbers[i] = makeTabularCopy (*f.text[i]);
    return fontFrom (f.numbers[i], size, weight);
}

// Turns an all-capitals caption into sentence case: "FILTER CUTOFF" becomes "Filter cutoff", and
// "LFO 1 RATE" becomes "LFO 1 rate". The widgets draw the converted text, so anything that
// measures it has to convert it first.
juce::String sentenceCase (const juce::String& text)
{
    // A single lower-case letter marks the text as already cased, and it is returned untouched.
    // This also makes a second conversion of a converted text harmless when that text holds
    // lower-case letters.
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (juce::CharacterFunctions::isLowerCase (*p))
            return text;

    juce::String result;
    bool firstWord = true;
    auto p = text.getCharPointer();
    while (! p.isEmpty())
    {
        // Spaces and punctuation are copied as they are and end a word, so "KEY-TRACK" is handled
        // as two words and becomes "Key-track".
        if (! juce::CharacterFunctions::isLetterOrDigit (*p))
        {
            result += juce::String::charToString (*p);
            ++p;
            continue;
        }

        juce::String word;
        bool hasDigit = false;
        while (! p.isEmpty() && juce::CharacterFunctions::isLetterOrDigit (*p))
        {
            hasDigit = hasDigit || juce::CharacterFunctions::isDigit (*p);
            word += juce::String::charToString (*p);
            ++p;
        }

        // Single characters and words with a digit stay as written: "OSC1 PITCH" gives "OSC1
        // pitch".
        bool keep = word.length() == 1 || hasDigit;
        for (const char* acronym : kAcronyms)
            keep = keep || word == acronym;

        if (keep)
            result += word;
        else if (firstWord)
            result += word.substring (0, 1) + word.substring (1).toLowerCase();
        else
            result += word.toLowerCase();
        // Cleared after a kept word as well, so a word following a leading acronym is not
        // capitalised.
        firstWord = false;
    }
    return result;
}

void drawCaption (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text, juce::Justification justification)
{
    drawTexts (g, { captionText (area, text, justification) });
}

void drawSectionTitle (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text)
{
    drawTexts (g, { sectionTitleText (area, text) });
}

// The direction is 0 for left, 1 for right, 2 for up and anything else for down. The mark is
// centred in r and scaled by its shorter side: at 10 pixels it is 10 long across the opening and 4
// deep.
void drawChevron (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour colour, int direction, float thickness)
{
    const float s = std::min (r.getWidth(), r.getHeight());
    const float cx = r.getCentreX(), cy = r.getCentreY();
    std::array<juce::Point<float>, 3> pts;
    switch (direction)
    {
        case 0:  pts = { { { cx + 0.2f * s, cy - 0.5f * s }, { cx - 0.2f * s, cy }, { cx + 0.2f * s, cy + 0.5f * s } } }; break;
        case 1:  pts = { { { cx - 0.2f * s, cy - 0.5f * s }, { cx + 0.2f * s, cy }, { cx - 0.2f * s, cy + 0.5f * s } } }; break;
        case 2:  pts = { { { cx - 0.5f * s, cy + 0.2f * s }, { cx, cy - 0.2f * s }, { cx + 0.5f * s, cy + 0.2f * s } } }; break;
        default: pts = { { { cx - 0.5f * s, cy - 0.2f * s }, { cx, cy + 0.2f * s }, { cx + 0.5f * s, cy - 0.2f * s } } }; break;
    }
    juce::Path p;
    p.startNewSubPath (pts[0]);
    p.lineTo (pts[1]);
    p.lineTo (pts[2]);
    g.setColour (colour);
    g.strokePath (p, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void drawMenuIcon (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour colour)
{
    // Only the width adapts, up to 14 pixels. The three bars stay 1.5 high and 4.5 apart, 10.5 in
    // all, whatever the height of r.
    const float d = std::min (r.getWidth(), 14.0f);
    g.setColour (colour);
    for (int i = -1; i <= 1; ++i)
        g.fillRoundedRectangle (r.getCentreX() - d * 0.5f, r.getCentreY() - 0.75f + 4.5f * (float) i, d, 1.5f, 0.75f);
}

void drawPanel (juce::Graphics& g, juce::Rectangle<float> r, float corner)
{
    g.setColour (P::panel);
    g.fillRoundedRectangle (r, corner);
    g.setColour (P::outline);
    g.drawRoundedRectangle (insetHalf (r), corner, 1.0f);
}

void drawHighlightPanel (juce::Graphics& g, juce::Rectangle<float> r, float corner, float amount)
{
    amount = juce::jlimit (0.0f, 1.0f, amount);
    g.setColour (toward (P::control, P::controlHover, amount));
    g.fillRoundedRectangle (r, corner);
    // The same saturating mix as hoverMix, with a base share that remains at amount 0: the border
    // starts at 0.06 / 1.06, about 0.057 toward the text colour, and ends at 0.16 / 1.16, about
    // 0.138.
    g.setColour (toward (P::outline, P::text, (0.06f + 0.1f * amount) / (1.06f + 0.1f * amount)));
    g.drawRoundedRectangle (insetHalf (r), corner, 1.0f);
}

void drawPowerIcon (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour colour, float thickness)
{
    const float s = std::min (r.getWidth(), r.getHeight());
    const float cx = r.getCentreX(), cy = r.getCentreY();
    juce::Path p;
    // The arc runs clockwise from 0.62 to 2 pi - 0.62, which leaves a gap centred at the top. The
    // vertical stem drawn next passes through that gap.
    p.addCentredArc (cx, cy + 0.04f * s, 0.38f * s, 0.38f * s, 0.0f, 0.62f, 5.663185f, true);
    p.startNewSubPath (cx, cy - 0.46f * s);
    p.lineTo (cx, cy - 0.02f * s);
    g.setColour (colour);
    g.strokePath (p, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void drawLogoMark (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour a, juce::Colour b)
{
    // Everything is a fraction of the side e of the largest centred square, so the mark keeps its
    // proportions in any rectangle. The stroke never gets thinner than 1.4, a floor that takes
    // effect below a side of about 21.5.
    const float e = std::min (r.getWidth(), r.getHeight());
    const float L = r.getCentreX() - e * 0.5f, T = r.getCentreY() - e * 0.5f;
    const juce::PathStrokeType stroke (std::max (0.065f * e, 1.4f), juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path ring;
    ring.addEllipse (L + 0.12f * e, T + 0.12f * e, 0.76f * e, 0.76f * e);
    ring.startNewSubPath (L + 0.5f * e, T + 0.04f * e);
    ring.lineTo (L + 0.5f * e, T + 0.96f * e);
    g.setColour (a);
    g.strokePath (ring, stroke);

    // The wave starts and ends on the ring's left and right edges, at 0.12 and 0.88 of the side.
    // It is stroked second so that it lies over the ring and the vertical line.
    juce::Path wave;
    wave.startNewSubPath (L + 0.12f * e, T + 0.5f * e);
    wave.cubicTo (L + 0.25f * e, T + 0.28f * e, L + 0.37f * e, T + 0.28f * e, L + 0.5f * e, T + 0.5f * e);
    wave.cubicTo (L + 0.63f * e, T + 0.72f * e, L + 0.75f * e, T + 0.72f * e, L + 0.88f * e, T + 0.5f * e);
    g.setColour (b);
    g.strokePath (wave, stroke);
}

// Fills the display background and draws only the inner dividing lines: 4 columns give 3 lines.
// Counts of 0 or 1 draw no line in that direction.
void drawGrid (juce::Graphics& g, juce::Rectangle<float> r, int columns, int rows, float corner)
{
    g.setColour (P::display);
    g.fillRoundedRectangle (r, corner);
    if (columns <= 0 && rows <= 0)
        return;

    // Restores the clip region on return, so the caller's later drawing is not limited to the
    // grid.
    juce::Graphics::ScopedSaveState save (g);
    g.reduceClipRegion (r.toNearestInt());
    g.setColour (P::gridLine);
    // Rounding puts each one-pixel line on a whole pixel so that it stays sharp. With r at 0, 100
    // wide and 3 columns, the lines fall at 33 and 67.
    for (int i = 1; i < columns; ++i)
        g.fillRect (std::round (r.getX() + (float) i * r.getWidth() / (float) columns), r.getY(), 1.0f, r.getHeight());
    for (int j = 1; j < rows; ++j)
        g.fillRect (r.getX(), std::round (r.getY() + (float) j * r.getHeight() / (float) rows), r.getWidth(), 1.0f);
}

//==============================================================================
NemraLookAndFeel::NemraLookAndFeel()
{
    acquireFaces();
    // The result is not used. The call has to stay ahead of applyThemeColours, which copies the
    // Palette values as they are at that moment.
    theme::current();
    applyThemeColours();
}

NemraLookAndFeel::~NemraLookAndFeel()
{
    releaseFaces();
}

bool NemraLookAndFeel::hasEmbeddedFaces()
{
    // Looks at the Regular slot alone. It is also false while no look-and-feel is alive, because
    // the faces are dropped then.
    return faces().text[0] != nullptr;
}

std::vector<std::pair<int, juce::Colour>> NemraLookAndFeel::themeColourTable()
{
    using namespace juce;
    // Built anew on each call, so it carries the Palette's present values. The ids matter to
    // JUCE's own drawing and to code that asks findColour; the draw methods below that use the
    // Palette directly are not affected by them.
    return {
        { ResizableWindow::backgroundColourId, P::bgWindow },
        { Label::textColourId, P::text },
        { Slider::textBoxTextColourId, P::text },
        { Slider::textBoxOutlineColourId, Colours::transparentBlack },
        { Slider::textBoxBackgroundColourId, P::display },
        { Slider::rotarySliderFillColourId, P::valueFill },
        { Slider::rotarySliderOutlineColourId, P::outline },
        { Slider::thumbColourId, P::valueFill },
        { ComboBox::backgroundColourId, P::control },
        { ComboBox::textColourId, P::text },
        { ComboBox::outlineColourId, P::outline },
        { ComboBox::arrowColourId, P::textFaint },
        { PopupMenu::backgroundColourId, P::panel },
        { PopupMenu::textColourId, P::text },
        { PopupMenu::headerTextColourId, P::textFaint },
        { PopupMenu::highlightedBackgroundColourId, P::controlHover },
        { PopupMenu::highlightedTextColourId, P::text },
        { TextButton::buttonColourId, P::control },
        { TextButton::buttonOnColourId, P::controlHover },
        { TextButton::textColourOffId, P::text },
        { TextButton::textColourOnId, P::text },
        { ToggleButton::textColourId, P::textDim },
        { ToggleButton::tickColourId, P::valueFill },
        { TextEditor::backgroundColourId, P::display },
        { TextEditor::textColourId, P::text },
        { TextEditor::outlineColourId, P::outline },
        { TextEditor::focusedOutlineColourId, P::textFaint },
        { TextEditor::highlightColourId, P::track },
        { TextEditor::highlightedTextColourId, P::text },
        { CaretComponent::caretColourId, P::text },
        { ListBox::backgroundColourId, P::panel },
        { ScrollBar::thumbColourId, P::track },
        { TooltipWindow::backgroundColourId, P::control },
        { TooltipWindow::textColourId, P::text },
        { TooltipWindow::outlineColourId, P::outline },
        { AlertWindow::backgroundColourId, P::panel },
        { AlertWindow::textColourId, P::text },
        { AlertWindow::outlineColourId, P::outline },
        { DirectoryContentsDisplayComponent::highlightColourId, P::controlHover },
        { FileChooserDialogBox::titleTextColourId, P::text },
        { ColourSelector::backgroundColourId, P::panel },
        { ColourSelector::labelTextColourId, P::textDim },
    };
}

void NemraLookAndFeel::applyThemeColours()
{
    // setColour stores a copy, so this has to run again after the Palette changes. Components also
    // need a repaint before the new colours show.
    for (const auto& [id, colour] : themeColourTable())
        setColour (id, colour);
}

//==============================================================================
void NemraLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                      bool vertical, int thumbStart, int thumbSize, bool isMouseOver, bool isMouseDown)
{
    g.setColour (isMouseOver || isMouseDown ? P::textFaint : P::track);
    // Only the thumb is drawn, with 3 pixels left free on each side across the bar: a bar 10 wide
    // shows a thumb 4 wide.
    if (vertical)
        g.fillRoundedRectangle ((float) x + 3.0f, (float) thumbStart, (float) width - 6.0f, (float) thumbSize, 2.0f);
    else
        g.fillRoundedRectangle ((float) thumbStart, (float) y + 3.0f, (float) thumbSize, (float) height - 6.0f, 2.0f);
}

// JUCE's background colour argument is ignored, so setting buttonColourId on a single button does
// not change it here. The "primary" property selects the accent look instead.
void NemraLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                             bool highlighted, bool down)
{
    const bool enabled = button.isEnabled();
    const float onAmount = anim::track (button, "aOn", button.getToggleState() ? 1.0f : 0.0f, 160);
    // A disabled button aims at 0, so the pointer does not light it up.
    const float hover = anim::track (button, "aHover", highlighted && enabled ? 1.0f : 0.0f, 120);
    const float press = anim::track (button, "aDown", down ? 1.0f : 0.0f, down ? 40 : 180);

    // The button shrinks as it is pressed: the inset goes from 0.5, which keeps the one-pixel
    // border sharp, to 1.1. The sizes below stop at 0 so that a tiny button yields no negative
    // rectangle.
    const float inset = 0.5f + 0.6f * press;
    const auto bounds = button.getLocalBounds().toFloat();
    const juce::Rectangle<float> r (bounds.getX() + inset, bounds.getY() + inset,
                                    std::max (0.0f, bounds.getWidth() - 2.0f * inset),
                                    std::max (0.0f, bounds.getHeight() - 2.0f * inset));

    // Primary buttons have no border, and fade when disabled. drawButtonText tests the same
    // property to put dark-on-accent text on them, so the two have to change together.
    if (flag (button, "primary"))
    {
        g.setColour (toward (P::accent, P::text, hoverMix (hover, 0.12f)).darker (0.1f * press)
                         .withMultipliedAlpha (enabled ? 1.0f : 0.4f));
        g.fillRoundedRectangle (r, 6.0f);
        return;
    }

    // Taking the larger amount means that hovering a button that is on does not change its fill.
    // The border below still responds to the hover.
    g.setColour (toward (P::control, P::controlHover, std::max (hover, onAmount)).darker (0.12f * press));
    g.fillRoundedRectangle (r, 6.0f);
    g.setColour (toward (toward (P::outline, P::textFaint, 0.7f * onAmount), P::text, hoverMix (hover, 0.1f)));
    g.drawRoundedRectangle (r, 6.0f, 1.0f);
}

// The size follows the height between 12.5 and 13.5: 22 pixels give 12.76, and from about 23.3 the
// upper limit holds. All sizes are before the text scale.
juce::Font NemraLookAndFeel::getTextButtonFont (juce::TextButton& button, int buttonHeight)
{
    // Within the design's range: the smallest size (12.5) when the text needs it to fit.
    const auto font = themeFont (juce::jlimit (12.5f, 13.5f, 0.58f * (float) buttonHeight), kMedium);
    // Measures the converted text in textButtonTextArea, exactly what drawButtonText draws.
    // Measuring the raw capitals would shrink captions that fit.
    if (textWidth (font, sentenceCase (button.getButtonText())) > (float) textButtonTextArea (button).getWidth())
        return themeFont (12.5f, kMedium);
    return font;
}

void NemraLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setColour ((flag (button, "primary") ? P::bgWindow : P::text).withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.4f));
    g.setFont (getTextButtonFont (button, button.getHeight()));
    g.drawFittedText (sentenceCase (button.getButtonText()), textButtonTextArea (button), juce::Justification::centred, 1);
}

// A JUCE combo box shows its text in a child Label, which has no public accessor, so the first
// Label among the children is taken. The result is null when there is none, and callers have to
// check.
juce::Label* NemraLookAndFeel::comboLabel (const juce::ComboBox& box)
{
    for (auto* child : box.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;
    return nullptr;
}

juce::String NemraLookAndFeel::comboPlaceholder (const juce::ComboBox& box)
{
    const auto* label = comboLabel (box);
    // JUCE asks for the placeholder to be drawn only while the label is empty and not being
    // edited. The same test here makes the reported text match what is on screen.
    if (label == nullptr || label->getText().isNotEmpty() || label->isBeingEdited())
        return {};
    return box.getTextWhenNothingSelected();
}

void NemraLookAndFeel::drawComboBoxTextWhenNothingSelected (juce::Graphics& g, juce::ComboBox& box, juce::Label& label)
{
    // In the label's place (JUCE's own drawing takes the label's area as the box's).
    g.setColour (box.findColour (juce::ComboBox::textColourId).withMultipliedAlpha (0.5f));
    // The label's bounds are used because they are in the box's coordinates, in which this method
    // paints. The border is removed as it is for ordinary label text, so both start at the same
    // place.
    drawFitted (g, { box.getTextWhenNothingSelected(), getLabelFont (label), getLabelBorderSize (label).subtractedFrom (label.getBounds()),
                     label.getJustificationType(), 1, "placeholder" });
}

juce::Rectangle<int> NemraLookAndFeel::textButtonTextArea (const juce::Button& button)
{
    const auto area = button.getLocalBounds();
    // Keeps 6 pixels free at each side. A button 13 wide still has 1 pixel for text, and anything
    // narrower reports a width of 0.
    return area.getWidth() < 13 ? area.withWidth (0) : area.reduced (6, 0);
}

juce::Font NemraLookAndFeel::toggleButtonFont()
{
    return themeFont (13.0f);
}

// Gives the part of the button beside the switch. At a width of 100 the switch takes 28 and the
// gap 8, leaving 64 for text; less than 9 counts as none. The switch width and the side chosen by
// "textLeft" have to match drawToggleButton, or the text would run into the switch.
juce::Rectangle<int> NemraLookAndFeel::toggleButtonTextArea (const juce::Button& button)
{
    const bool textLeft = flag (button, "textLeft");
    const float switchW = std::min (28.0f, (float) button.getWidth());
    const int gap = (int) switchW + 8;
    int textW = button.getWidth() - gap;
    if (textW < 9)
        textW = 0;
    return { textLeft ? 0 : gap, 0, textW, button.getHeight() };
}

void NemraLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool)
{
    const bool textLeft = flag (button, "textLeft");
    const float onAmount = anim::track (button, "aOn", button.getToggleState() ? 1.0f : 0.0f, 160);
    const float hover = anim::track (button, "aHover", highlighted ? 1.0f : 0.0f, 120);

    const float width = (float) button.getWidth(), height = (float) button.getHeight();
    const float switchW = std::min (28.0f, width);
    // The switch is at most 16 high, with a pixel free above and below on small buttons. In a
    // height of 24 it starts at 4.
    const float h = std::max (0.0f, std::min (height - 2.0f, 16.0f));
    const float sx = textLeft ? width - switchW : 0.0f;
    const float sy = (height - h) * 0.5f;

    // The on colour is mixed in last, so it hides the hover tint completely once the switch is
    // fully on.
    g.setColour (toward (toward (P::track, P::text, hoverMix (hover, 0.1f)), P::valueFill, onAmount));
    g.fillRoundedRectangle (sx, sy, switchW, h, h * 0.5f);

    const float d = std::max (0.0f, h - 4.0f);
    // The thumb keeps 2 pixels from the ends. A 28 by 16 switch has a thumb of 12 and a travel of
    // 28 - 4 - 12 = 12, so it moves from sx + 2 to sx + 14.
    const float thumbX = sx + 2.0f + onAmount * std::max (0.0f, switchW - 4.0f - d);
    g.setColour (toward (P::textDim, P::bgWindow, onAmount));
    g.fillEllipse (thumbX, sy + 2.0f, d, d);

    if (button.getButtonText().isEmpty())
        return;

    g.setColour (toward (P::textDim, P::text, std::max (0.6f * hover, onAmount)));
    g.setFont (toggleButtonFont());
    g.drawFittedText (sentenceCase (button.getButtonText()), toggleButtonTextArea (button),
                      textLeft ? juce::Justification::centredRight : juce::Justification::centredLeft, 1);
}

void NemraLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 6.0f);
}

void NemraLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // The focus outline is reserved for editors that accept typing; a read-only one keeps the
    // plain outline even with the focus.
    const bool focused = editor.hasKeyboardFocus (true) && ! editor.isReadOnly();
    g.setColour (editor.findColour (focused ? juce::TextEditor::focusedOutlineColourId : juce::TextEditor::outlineColourId));
    g.drawRoundedRectangle (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f, 6.0f, 1.0f);
}

void NemraLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (P::panel);
    g.setColour (P::outline);
    g.drawRect (0, 0, width, height, 1);
}

juce::Font NemraLookAndFeel::getPopupMenuFont()
{
    return themeFont (14.0f);
}

void NemraLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int, int, int, int,
                                     juce::ComboBox& box)
{
    // The `true` includes child components: the label covers most of the box, and without it the
    // hover would vanish over the text. An open list keeps the box lit while the pointer is
    // elsewhere.
    const bool active = box.isEnabled() && (box.isMouseOver (true) || box.isPopupActive());
    const float hover = anim::track (box, "aHover", active ? 1.0f : 0.0f, 120);
    const juce::Rectangle<float> r (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f);

    g.setColour (toward (P::control, P::controlHover, hover).darker (isButtonDown ? 0.1f : 0.0f));
    g.fillRoundedRectangle (r, 6.0f);
    // The border appears only with the keyboard focus or an open list. At rest the box is just its
    // fill.
    if (box.hasKeyboardFocus (false) || box.isPopupActive())
    {
        g.setColour (P::textFaint);
        g.drawRoundedRectangle (r, 6.0f, 1.0f);
    }

    const float w = (float) width, midY = (float) height * 0.5f;
    juce::Path arrow;
    // The arrow spans from 17.5 to 9.5 pixels before the right edge, inside the 20 that
    // positionComboBoxText keeps clear of the label.
    arrow.startNewSubPath (w - 17.5f, midY - 1.6f);
    arrow.lineTo (w - 13.5f, midY + 1.6f);
    arrow.lineTo (w - 9.5f, midY - 1.6f);
    g.setColour (toward (P::textFaint, P::text, hover));
    g.strokePath (arrow, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Font NemraLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    return themeFont (juce::jlimit (12.5f, 13.5f, 0.6f * (float) box.getHeight()));
}

void NemraLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The 28 are 8 pixels on the left and 20 on the right for the arrow, so in a box 100 wide the
    // label covers 8 to 80. Both sizes stop at 0 for very small boxes.
    label.setBounds (8, 1, std::max (0, box.getWidth() - 28), std::max (0, box.getHeight() - 2));
    label.setFont (getComboBoxFont (box));
    label.setJustificationType (flag (box, "centred") ? juce::Justification::centred : juce::Justification::centredLeft);
}

juce::Font NemraLookAndFeel::getLabelFont (juce::Label& label)
{
    // Within the design's range: the smallest size (12.5) when the text needs it to fit one line.
    const auto font = themeFont (juce::jlimit (12.5f, 13.5f, 0.8f * (float) label.getHeight()));
    const auto area = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
    if (textWidth (font, label.getText()) > (float) area.getWidth())
        return themeFont (12.5f);
    return font;
}

void NemraLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // As the framework draws it, with the text wrapped as the fit check measures it and never
    // squeezed.
    g.fillAll (label.findColour (juce::Label::backgroundColourId));
    const float alpha = label.isEnabled() ? 1.0f : 0.5f;
    // During an edit the label's text editor shows the text, so drawing it here as well would put
    // it on screen twice.
    if (! label.isBeingEdited())
    {
        g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha));
        drawFitted (g, labelText (label));
        g.setColour (label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (alpha));
    }
    else if (label.isEnabled())
        g.setColour (label.findColour (juce::Label::outlineColourId));
    g.drawRect (label.getLocalBounds());
}

// Handles the bar, horizontal and vertical styles, and passes the rest to LookAndFeel_V4.
// sliderPos is a pixel position in the component's coordinates, not a proportion, so it can be
// compared directly with the edges.
void NemraLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float,
                                         float, juce::Slider::SliderStyle style, juce::Slider& slider)
{
    const bool bipolar = flag (slider, "bipolar"), modAmount = flag (slider, "modAmount");
    // Sliders with either property show only where the thumb stands. The horizontal style then
    // leaves out the filled part of the track.
    const bool positionOnly = flag (slider, "gradient") || flag (slider, "position");
    const bool active = slider.isEnabled() && slider.isMouseOverOrDragging();
    const float hover = anim::track (slider, "aHover", active ? 1.0f : 0.0f, 140);
    const float fx = (float) x, fy = (float) y, fw = (float) width, fh = (float) height;

    if (style == juce::Slider::LinearBar)
    {
        const juce::Rectangle<float> r (fx + 0.5f, fy + 2.0f, std::max (0.0f, fw - 1.0f), std::max (0.0f, fh - 4.0f));
        g.setColour (toward (P::control, P::controlHover, 0.6f * hover));
        g.fillRoundedRectangle (r, 6.0f);

        // The fill starts in the middle for a bipolar slider and at the left edge otherwise. The
        // min and max below let it extend to either side, and a modulation amount takes the dim
        // colour when it is to the left.
        const float start = bipolar ? r.getCentreX() : r.getX();
        const juce::Colour fill = modAmount ? (sliderPos >= start ? P::modulation : P::modulationDim) : P::valueFill;
        // Within half a pixel of the start there is nothing to show, so a bipolar bar at its
        // centre has neither fill nor position line.
        if (std::abs (sliderPos - start) > 0.5f)
        {
            juce::Graphics::ScopedSaveState save (g);
            juce::Path clip;
            clip.addRoundedRectangle (r, 6.0f);
            // Clipping to the rounded shape makes the square-ended fill follow the bar's corners.
            // The saved state ends with this block, so the centre mark below is not clipped.
            g.reduceClipRegion (clip);
            g.setColour (fill.withAlpha (modAmount ? 0.3f : 0.16f));
            g.fillRect (juce::Rectangle<float>::leftTopRightBottom (std::min (start, sliderPos), r.getY(),
                                                                   std::max (start, sliderPos), r.getBottom()));
            g.setColour (fill);
            g.fillRect (sliderPos - 1.0f, r.getY(), 2.0f, r.getHeight());
        }
        if (bipolar)
        {
            g.setColour (P::textFaint.withAlpha (0.5f));
            g.fillRect (r.getCentreX(), fy + 6.0f, 1.0f, std::max (0.0f, r.getHeight() - 8.0f));
        }
        return;
    }

    const auto trackColour = toward (P::outline, P::text, 0.09090909f);
    if (style == juce::Slider::LinearHorizontal)
    {
        const float cy = fy + fh * 0.5f;
        g.setColour (trackColour);
        g.fillRoundedRectangle (fx, cy - 2.0f, fw, 4.0f, 2.0f);
        if (! positionOnly)
        {
            const float start = bipolar ? fx + fw * 0.5f : fx;
            g.setColour (modAmount ? P::modulation : P::valueFill);
            g.fillRoundedRectangle (std::min (start, sliderPos), cy - 2.0f, std::abs (sliderPos - start), 4.0f, 2.0f);
        }
        // The thumb is at most 14 pixels across and grows by 1.2 under the pointer. On a slider 10
        // high it goes from 10 to 11.2.
        const float radius = std::min (fh * 0.5f, 7.0f);
        const float d = 2.0f * radius + 1.2f * hover;
        g.setColour (P::text);
        g.fillEllipse (sliderPos - d * 0.5f, cy - d * 0.5f, d, d);
        return;
    }

    if (style == juce::Slider::LinearVertical || style == juce::Slider::LinearBarVertical)
    {
        const float cx = fx + fw * 0.5f;
        g.setColour (trackColour);
        g.fillRoundedRectangle (cx - 2.0f, fy, 4.0f, fh, 2.0f);
        g.setColour (P::valueFill);
        // JUCE puts the maximum of a vertical slider at the top, so the filled part runs from
        // sliderPos down to the bottom. This style has no thumb and does not use the "bipolar" and
        // "modAmount" properties.
        g.fillRoundedRectangle (cx - 2.0f, sliderPos, 4.0f, std::max (0.0f, fy + fh - sliderPos), 2.0f);
        return;
    }

    LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, 0.0f, 0.0f, style, slider);
}

void NemraLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position,
                                         float startAngle, float endAngle, juce::Slider& slider)
{
    // The diameter f is the shorter side less a margin of 4, and the radii and lengths below are
    // mostly fractions of it. A 60 by 60 slider gives f = 56, a radius of 28 and a centre at 30.
    // The large layout with tick marks starts at a side of 72.
    const float f = std::max (0.0f, (float) std::min (width - 4, height - 4));
    const float radius = f * 0.5f;
    const float cx = (float) x + (float) (width - 4) * 0.5f + 2.0f;
    const float cy = (float) y + (float) (height - 4) * 0.5f + 2.0f;
    const bool large = radius >= 34.0f;
    const bool enabled = slider.isEnabled();
    const float span = endAngle - startAngle;

    const float hover = anim::track (slider, "aHover", enabled && slider.isMouseOverOrDragging() ? 1.0f : 0.0f, 150);
    // The arc, the pointer and the modulation ring are all placed from this tracked position
    // rather than from `position`, so they move together.
    const float p = anim::track (slider, "aPos", position, 60);
    const float a = startAngle + p * span;

    if (large)
    {
        g.setColour (P::track);
        // Eleven ticks mark each tenth of the sweep, both ends included. They lie outside the
        // value arc, which is why large knobs use a smaller arc radius below.
        for (int i = 0; i <= 10; ++i)
        {
            const float w = startAngle + span * (float) i / 10.0f;
            strokeLine (g, polar (cx, cy, 0.46f * f, w), polar (cx, cy, 0.495f * f, w), 1.2f);
        }
    }

    const float u = (large ? 0.4f : 0.43f) * f;
    // The stroke grows slowly with the knob and is held to a tenth of f on tiny ones. At f = 56 it
    // is 1.8 + 0.84 = 2.64.
    const float v = std::min (0.1f * f, 1.8f + 0.015f * f);
    g.setColour (toward (P::outline, P::text, (0.08f + 0.1f * hover) / (1.08f + 0.1f * hover)));
    strokeArc (g, cx, cy, u, startAngle, endAngle, v);

    const float origin = flag (slider, "bipolar") ? (startAngle + endAngle) * 0.5f : startAngle;
    // Skips the arc when the value is at its origin, where the rounded line ends would still leave
    // a dot.
    if (std::abs (a - origin) > 0.01f)
    {
        g.setColour (enabled ? toward (P::valueFill, P::text, 0.6f * hover) : P::track);
        strokeArc (g, cx, cy, u, std::min (origin, a), std::max (origin, a), v);
    }

    // Both are offsets from the knob's position, as fractions of the full sweep. When neither is
    // set, or they are equal, the whole modulation part is skipped.
    const float modLo = number (slider, "modLo"), modHi = number (slider, "modHi");
    if (modHi - modLo > 1e-4f)
    {
        // The ring sits just outside the value arc, but at most 1 pixel beyond the radius. At f =
        // 56 it is 24.08 + 1.32 + 2.2 = 27.6, under the limit of 29.
        const float ring = std::min (0.5f * f + 1.0f, u + v * 0.5f + 2.2f);
        const int focus = (int) number (slider, "modFocus");
        // A focus of 1 dims the whole ring so that the separate focus range drawn below stands
        // out. A focus of 2 dims it further and also hides the live dot.
        const float alpha = focus == 2 ? 0.22f : (focus == 1 ? 0.45f : 1.0f);
        // Turns an offset into an angle and holds it within the sweep. At position 0.9 an offset
        // of 0.3 stops at the end instead of running past it.
        auto mapAngle = [&] (float amount) { return juce::jlimit (startAngle, endAngle, a + amount * span); };

        const float lo = mapAngle (modLo), hi = mapAngle (modHi);
        // Clamping can fold the range to nothing: with the knob at its maximum, a purely upward
        // range has both ends at endAngle and is not drawn.
        if (hi - lo >= 0.004f)
        {
            g.setColour ((modHi > 0.0f ? P::modulation : P::modulationDim).withAlpha (alpha));
            strokeArc (g, cx, cy, ring, lo, hi, 1.6f);
        }
        if (focus == 1)
        {
            g.setColour (toward (P::modulation, P::text, 0.16666667f));
            strokeArc (g, cx, cy, ring, mapAngle (number (slider, "modFocusLo")), mapAngle (number (slider, "modFocusHi")), 2.6f);
        }
        const float live = number (slider, "modLive");
        if (std::abs (live) > 1e-4f && focus != 2)
        {
            const auto dot = polar (cx, cy, ring, mapAngle (live));
            // A larger disc in the panel colour goes first, leaving a gap of 1.3 pixels between
            // the dot and the ring.
            g.setColour (P::panel);
            g.fillEllipse (dot.x - 3.7f, dot.y - 3.7f, 7.4f, 7.4f);
            g.setColour (toward (P::modulation, P::text, 0.2592593f));
            g.fillEllipse (dot.x - 2.4f, dot.y - 2.4f, 4.8f, 4.8f);
        }
    }

    const float faceD = (large ? 0.56f : 0.6f) * f;
    const juce::Rectangle<float> face (cx - faceD * 0.5f, cy - faceD * 0.5f, faceD, faceD);
    g.setColour (toward (P::control, P::controlHover, hover));
    g.fillEllipse (face);
    g.setColour (toward (P::knobFace, P::text, hoverMix (hover, 0.15f)));
    g.drawEllipse (face.reduced (0.5f), 1.0f);

    // The highlight along the upper edge of the face is left out on small knobs, those with f
    // below 40.
    if (radius >= 20.0f)
    {
        g.setColour (toward (P::knobRim, P::text, hoverMix (hover, 0.1f)));
        strokeArc (g, cx, cy, (large ? 0.28f : 0.3f) * f - 1.2f, -0.8f, 0.8f, 1.0f);
    }

    g.setColour (enabled ? P::text : P::textFaint);
    // The pointer lies inside the face. At f = 56 it reaches from about 7.1 to 14.4 out from the
    // centre, and the face has a radius of 16.8.
    strokeLine (g, polar (cx, cy, (large ? 0.1176f : 0.126f) * f, a), polar (cx, cy, (large ? 0.2408f : 0.258f) * f, a),
                std::min ((large ? 0.0784f : 0.084f) * f, 1.7f + 0.01f * f));
}

void NemraLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const juce::Rectangle<float> r (0.0f, 0.0f, (float) width, (float) height);
    g.setColour (P::control);
    g.fillRoundedRectangle (r, 6.0f);
    g.setColour (toward (P::outline, P::text, 0.1304348f));
    g.drawRoundedRectangle (r.reduced (0.5f), 6.0f, 1.0f);
    g.setColour (P::text);
    g.setFont (themeFont (13.0f));
    // The text keeps 8 pixels free at the sides and 4 above and below, and may wrap onto up to 4
    // lines.
    g.drawFittedText (text, juce::Rectangle<int> (8, 4, width - 16, height - 8), juce::Justification::centredLeft, 4);
}

int NemraLookAndFeel::getTabButtonBestWidth (juce::TabBarButton& button, int)
{
    // Has to stay the font that drawTabButton uses, or the widths would not match the text. The
    // text is rounded up and given 24 pixels of room, with a minimum of 60: a 50.2 wide name gives
    // 75, a 30 wide one gives 60.
    const auto font = themeFont (13.5f, kMedium);
    return std::max (60, (int) std::ceil (font.getStringWidthFloat (button.getButtonText())) + 24);
}

void NemraLookAndFeel::drawTabButton (juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool)
{
    const bool front = button.isFrontTab();
    g.setColour (front ? P::text : (isMouseOver ? P::text.withAlpha (0.8f) : P::textDim));
    g.setFont (themeFont (13.5f, kMedium));
    const auto bounds = button.getLocalBounds();
    g.drawFittedText (button.getButtonText(), bounds, juce::Justification::centred, 1);

    if (front)
    {
        // The front tab is underlined across the middle 60 percent of its width, from 20 to 80 on
        // a tab 100 wide, at most 2 pixels high at the bottom edge.
        const float w = (float) bounds.getWidth(), h = (float) std::min (bounds.getHeight(), 2);
        g.setColour (P::valueFill);
        g.fillRoundedRectangle ((float) bounds.getX() + 0.2f * w, (float) bounds.getBottom() - h, 0.6f * w, h, 1.0f);
    }
}

// JUCE offers an image for caching the background between paints. It stays unused here, because
// filling and outlining the path each time is all there is to draw.
void NemraLookAndFeel::drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics& g, const juce::Path& path, juce::Image&)
{
    g.setColour (P::panel);
    g.fillPath (path);
    g.setColour (P::outline);
    g.strokePath (path, juce::PathStrokeType (1.0f));
}

} // namespace nemra::gui

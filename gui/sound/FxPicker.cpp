/*
 * Lets the user pick an effect kind from an overlay of cards, and supplies the icons and texts
 * those cards show. showFxPicker finds a host, lays a Picker over it and fades in the panel and
 * then its cards; without a host it falls back to fxKindMenu. A click travels from Card::mouseUp
 * through Picker::choose to Picker::close, which calls the caller back when the fade-out ends and
 * then disposes of the overlay. The descriptions, menu ids and card positions all rest on the
 * numeric value of FxType, counted from 0 up to fx::kNumFxTypes.
 */
#include "gui/sound/FxPicker.h"

#include "gui/shell/Animation.h"
#include "gui/shell/LookAndFeel.h"
#include "gui/shell/Overlays.h"

#include <cmath>

namespace nemra::gui
{

using P = Palette;

namespace
{

// Indexed by the numeric value of FxType, so the entries must stay in the enum's order. An entry
// too many fails to compile, but one too few compiles and leaves a null pointer at the end.
constexpr const char* kDescriptions[fx::kNumFxTypes] = {
    "Drive, fold, crush",     "Jet sweeps",             "Swirling notches",        "Thicken and widen",
    "Echoes, ping-pong",      "Glue, punch, multiband", "Rooms to endless spaces", "Two band tone shaping",
    "Any filter type, post",  "Unison and stereo depth", "Frequency shifter",      "Impulse responses",
    "Width, mono bass, gain", "Low / high bands",       "Low / mid / high bands",  "Mid / side processing",
    "Grain clouds, shimmer",  "Saturation, wow, flutter", "Attack and sustain",    "Harmonise in semitones",
    "Robot voices",           "Bits and sample rate",
};

// Rounds the card count up to whole rows of three, 56 px each (a 50 px card and a 6 px gap), and
// adds 48 px for the header and bottom margin. For 22 cards: 24 / 3 = 8 rows, so 8 * 56 + 48 =
// 496.
int panelHeight (int cards)
{
    return (cards + 2) / 3 * 56 + 48;
}

} // namespace

juce::String fxDescription (FxType kind)
{
    // Checked as an int because a cast can put a number outside the table into an FxType, and
    // indexing with it would read past the array.
    const int k = (int) kind;
    return k >= 0 && k < fx::kNumFxTypes ? kDescriptions[k] : "";
}

juce::PopupMenu fxKindMenu()
{
    juce::PopupMenu menu;
    // Ids start at 1 because a popup menu reports 0 when it is dismissed; showFxPicker takes the 1
    // off again.
    for (int k = 0; k < fx::kNumFxTypes; ++k)
        menu.addItem (k + 1, fx::fxTypeName ((FxType) k));
    return menu;
}

juce::Rectangle<int> fxPickerPanelBounds (juce::Rectangle<int> anchor, int W, int V)
{
    const int h = panelHeight (fx::kNumFxTypes);
    // The max keeps the upper limit from dropping below the lower one in a host narrower than the
    // panel and its margins, which jlimit does not accept.
    const int x = juce::jlimit (10, std::max (W - Picker::panelWidth() - 10, 10), anchor.getX());
    // Example with a host 800 high and a panel of 496: an anchor from 600 to 630 gives y = 600 -
    // 496 - 6 = 98, above it. An anchor from 300 to 330 gives -202, so the panel goes below at
    // 336, capped to 800 - 496 - 10 = 294, where it covers the anchor.
    int y = anchor.getY() - h - 6;
    if (y < 10)
        y = std::max (std::min (anchor.getBottom() + 6, V - h - 10), 10);
    return { x, y, Picker::panelWidth(), h };
}

// The cases add their shapes to one path that is stroked once at the end, so ellipses and bars
// come out as outlines, not filled. Sizes are mostly fractions of the rectangle, and y grows
// downwards.
void drawFxIcon (juce::Graphics& g, FxType kind, juce::Rectangle<float> r, juce::Colour colour)
{
    const float x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    const float cx = r.getCentreX(), cy = r.getCentreY();
    constexpr float twoPi = juce::MathConstants<float>::twoPi;
    juce::Path p;
    // A sine across the full width in 40 segments: a is the amplitude as a fraction of half the
    // height, c the number of cycles, dy a shift in pixels (positive is down) and ph the phase in
    // cycles, so 0.25 is a quarter turn.
    auto wave = [&] (float a, float c, float dy, float ph)
    {
        for (int i = 0; i <= 40; ++i)
        {
            const juce::Point<float> pt (x + 0.025f * (float) i * w,
                                         cy + dy - std::sin (twoPi * (c * (float) i / 40.0f + ph)) * a * h / 2.0f);
            if (i == 0)
                p.startNewSubPath (pt);
            else
                p.lineTo (pt);
        }
    };
    // Uses the same 41 sample points as wave, but the caller returns the absolute y for sample i.
    auto curve = [&] (auto yOf)
    {
        for (int i = 0; i <= 40; ++i)
        {
            const juce::Point<float> pt (x + 0.025f * (float) i * w, yOf (i));
            if (i == 0)
                p.startNewSubPath (pt);
            else
                p.lineTo (pt);
        }
    };
    // Starts its own sub-path, so successive lines are not joined to each other.
    auto line = [&] (float x0, float y0, float x1, float y1)
    {
        p.startNewSubPath (x0, y0);
        p.lineTo (x1, y1);
    };

    switch (kind)
    {
        case FxType::Distortion:
            // One and a half sine cycles (0.2356 * 40 is about 3 pi), scaled to 1.2 and cut off at
            // 0.55, which gives the flat tops 0.44 h away from the centre.
            curve ([&] (int i) { return cy - 0.8f * h * juce::jlimit (-0.55f, 0.55f, 1.2f * std::sin (0.23561946f * (float) i)); });
            break;
        case FxType::Flanger:
            wave (0.6f, 2.0f, 0.0f, 0.0f);
            wave (0.6f, 2.0f, 0.0f, 0.15f);
            break;
        case FxType::Phaser:
            // The final true starts a new sub-path; without it a line would join the two rings.
            // Both arcs sweep about 5 radians, less than a full turn, so each ring keeps a gap.
            p.addCentredArc (cx, cy, 0.35f * w, 0.45f * h, 0.0f, 0.5f, 5.6f, true);
            p.addCentredArc (cx, cy, 0.18f * w, 0.22f * h, 0.0f, 2.5f, 7.4f, true);
            break;
        case FxType::Chorus:
            wave (0.45f, 1.5f, -0.12f * h, 0.0f);
            wave (0.45f, 1.5f, 0.12f * h, 0.25f);
            break;
        case FxType::Delay:
            for (int i = 0; i < 4; ++i)
            {
                // Four bars of 0.9, 0.7, 0.5 and 0.3 h, centred vertically like fading echoes.
                const float bh = (0.9f - 0.2f * (float) i) * h;
                p.addRoundedRectangle (x + 0.27f * w * (float) i, cy - bh / 2.0f, 0.12f * w, bh, 1.5f);
            }
            break;
        case FxType::Compressor:
            p.startNewSubPath (x, y + h);
            p.lineTo (x + 0.5f * w, y + 0.4f * h);
            p.lineTo (x + w, y + 0.2f * h);
            break;
        case FxType::Reverb:
            for (int i = 0; i < 5; ++i)
            {
                const float half = 0.5f * h * std::pow (0.72f, (float) i);
                const float lx = x + 2.0f + 0.22f * w * (float) i;
                line (lx, cy - half, lx, cy + half);
            }
            break;
        case FxType::Equalizer:
            // A bell curve peaking at sample 22, just right of the middle: it rises from 0.25 h
            // below the centre to 0.45 h above it.
            curve ([&] (int i) { return cy + 0.25f * h - 0.7f * h * std::exp (-0.0225f * (float) ((i - 22) * (i - 22))); });
            break;
        case FxType::Filter:
            p.startNewSubPath (x, y + 0.3f * h);
            p.lineTo (x + 0.5f * w, y + 0.3f * h);
            p.quadraticTo (x + 0.62f * w, y, x + 0.7f * w, y + 0.5f * h);
            p.lineTo (x + w, y + h);
            break;
        case FxType::HyperDimension:
            wave (0.3f, 2.0f, -0.25f * h, 0.0f);
            wave (0.3f, 2.0f, 0.0f, 0.1f);
            wave (0.3f, 2.0f, 0.25f * h, 0.2f);
            break;
        case FxType::Bode:
            wave (0.4f, 2.0f, 0.0f, 0.0f);
            p.startNewSubPath (x + 0.6f * w, y);
            p.lineTo (x + w, y);
            p.lineTo (x + 0.85f * w, y - 3.0f);
            break;
        case FxType::Convolve:
            for (int i = 0; i <= 8; ++i)
            {
                const float lx = x + (float) i * w / 8.5f;
                // Lines stand on the bottom edge and shrink by 0.8 per step, the odd ones cut to
                // 0.6 as well: h, 0.48 h, 0.64 h and so on, a jagged decay.
                const float len = h * std::pow (0.8f, (float) i) * (i % 2 == 1 ? 0.6f : 1.0f);
                line (lx, y + h, lx, y + h - len);
            }
            break;
        case FxType::Utility:
            p.addEllipse (x, cy - 0.3f * h, 0.45f * w, 0.6f * h);
            p.addEllipse (x + 0.55f * w, cy - 0.3f * h, 0.45f * w, 0.6f * h);
            break;
        case FxType::SplitterLH:
        case FxType::SplitterLMH:
        case FxType::SplitterMS:
        {
            // Mid / side shares the two-way drawing. Branch k ends in the middle of its share of
            // the height: 0.25 h and 0.75 h for two, 1/6, 1/2 and 5/6 for three.
            const int n = kind == FxType::SplitterLMH ? 3 : 2;
            line (x, cy, x + 0.3f * w, cy);
            for (int k = 0; k < n; ++k)
            {
                const float yk = y + ((float) k + 0.5f) * h / (float) n;
                p.startNewSubPath (x + 0.3f * w, cy);
                p.lineTo (x + 0.55f * w, yk);
                p.lineTo (x + w, yk);
            }
            break;
        }
        case FxType::GranularDelay:
            for (int i = 0; i <= 8; ++i)
            {
                // The fractional parts scatter the nine dots without a random source, so the icon
                // looks the same on each repaint. For i = 2, 1.236 becomes 0.236 of the width.
                // This local fx hides the fx namespace inside the loop.
                const float fx = 0.618f * (float) i - std::floor (0.618f * (float) i);
                const float fy = 0.381f * (float) i + 0.2f - std::floor (0.381f * (float) i + 0.2f);
                p.addEllipse (x + (w - 4.0f) * fx, y + (h - 4.0f) * fy, 3.5f, 3.5f);
            }
            break;
        case FxType::Tape:
        {
            const float d = 0.7f * h;
            p.addEllipse (x, cy - d / 2.0f, d, d);
            p.addEllipse (x + w - d, cy - d / 2.0f, d, d);
            // The circles have a radius of 0.35 h, so this line runs from the lowest point of the
            // left one to the lowest point of the right one.
            line (x + 0.35f * h, cy + 0.35f * h, x + w - 0.35f * h, cy + 0.35f * h);
            break;
        }
        case FxType::TransientShaper:
            p.startNewSubPath (x, y + h);
            p.lineTo (x + 0.15f * w, y);
            p.quadraticTo (x + 0.3f * w, y + 0.8f * h, x + w, y + 0.85f * h);
            break;
        case FxType::PitchShifter:
            line (cx, y + h, cx, y);
            p.startNewSubPath (cx - 0.3f * w, y + 0.35f * h);
            p.lineTo (cx, y);
            p.lineTo (cx + 0.3f * w, y + 0.35f * h);
            break;
        case FxType::Vocoder:
            for (int i = 0; i < 6; ++i)
            {
                const float bh = (0.3f + 0.7f * std::abs (std::sin (1.3f * (float) i))) * h;
                p.addRoundedRectangle (x + (float) i * w / 6.0f, cy - bh / 2.0f, std::max (w / 6.0f - 2.0f, 0.0f), bh, 1.0f);
            }
            break;
        case FxType::Bitcrusher:
        {
            float px = x, py = y + h;
            p.startNewSubPath (px, py);
            for (int i = 0; i < 5; ++i)
            {
                // Goes up first and then right, five times by a fifth, which makes a staircase
                // from the bottom left to the top right corner.
                py -= 0.2f * h;
                p.lineTo (px, py);
                px += 0.2f * w;
                p.lineTo (px, py);
            }
            break;
        }
        default:
            p.addEllipse (r.reduced (4.0f));
            break;
    }
    g.setColour (colour);
    g.strokePath (p, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

//==============================================================================
Card::Card (FxType k, std::function<void (FxType)> click) : kind (k), onClick (std::move (click))
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void Card::mouseEnter (const juce::MouseEvent&)
{
    // Hover and press are animated values stored under these names on the component; paint reads
    // them back by the same names, so the strings must match.
    anim::to (*this, "hover", 1.0f, 120);
}

void Card::mouseExit (const juce::MouseEvent&)
{
    anim::to (*this, "hover", 0.0f, 160);
}

void Card::mouseDown (const juce::MouseEvent&)
{
    anim::to (*this, "press", 1.0f, 60);
}

void Card::mouseUp (const juce::MouseEvent& e)
{
    anim::to (*this, "press", 0.0f, 120);
    // The choice is made on release, and only inside the card, so dragging off before letting go
    // cancels it.
    if (getLocalBounds().contains (e.getPosition()) && onClick != nullptr)
        onClick (kind);
}

void Card::paint (juce::Graphics& g)
{
    const float a = anim::get (*this, "hover", 0.0f), b = anim::get (*this, "press", 0.0f);
    // Vertical offset in pixels: full hover lifts the card by 1.5, and a full press pushes it down
    // by 1, so a pressed card under the mouse sits at -0.5.
    const float o = b - 1.5f * a;
    const float w = (float) getWidth(), h = (float) getHeight();
    drawHighlightPanel (g, { 2.0f, 2.0f + o, std::max (w - 4.0f, 0.0f), std::max (h - 4.0f, 0.0f) }, 8.0f, a);

    const float t = std::min (w - 4.0f, 42.0f);
    drawFxIcon (g, kind, { 10.0f, o + 12.0f, std::max (t - 16.0f, 0.0f), std::max (h - 24.0f, 0.0f) },
                P::textDim.interpolatedWith (P::text, a));

    std::vector<DrawnText> texts;
    listTexts (texts);
    // listTexts gives the positions at rest, so the offset is added here. Text areas are whole
    // pixels, hence the rounding, while the panel and icon move by fractions.
    for (auto& t : texts)
        t.area.translate (0, juce::roundToInt (o));
    drawTexts (g, texts);
}

// The icon column is 42 px wide and the texts share the rest. On a 196 x 50 card they start at x =
// 46 and are 148 wide; the name takes about 55 % of the inner height and the description the
// remainder.
void Card::listTexts (std::vector<DrawnText>& out) const
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const float t = std::min (w - 4.0f, 42.0f);
    const float inner = h - 4.0f;
    DrawnText name { fx::fxTypeName (kind), themeFont (13.5f, kMedium),
                     juce::Rectangle<float> (2.0f + t + 2.0f, 6.0f, w - 4.0f - t - 2.0f, std::max (0.55f * inner - 4.0f, 0.0f)).toNearestInt(),
                     juce::Justification::bottomLeft, 1, "effect" };
    name.colour = P::text;
    out.push_back (name);
    DrawnText description { fxDescription (kind), themeFont (12.5f, kRegular),
                            juce::Rectangle<float> (2.0f + t + 2.0f, 2.0f + 0.55f * inner + 1.0f, w - 4.0f - t - 2.0f,
                                                    std::max (0.45f * inner - 1.0f, 0.0f)).toNearestInt(),
                            juce::Justification::topLeft, 1, "description" };
    description.colour = P::textDim;
    out.push_back (description);
}

int Picker::cardWidth()
{
    float widest = 0.0f;
    for (int k = 0; k < fx::kNumFxTypes; ++k)
        widest = std::max ({ widest, textWidth (themeFont (13.5f, kMedium), fx::fxTypeName ((FxType) k)),
                             textWidth (themeFont (12.5f, kRegular), fxDescription ((FxType) k)) });
    // Adds up the 2 px edge, the 42 px icon column, a 2 px gap, the widest text and 6 px on the
    // right. Texts up to 144 px fit the minimum of 196. These numbers must agree with the layout
    // in Card::listTexts.
    return std::max (196, 2 + 42 + 2 + (int) std::ceil (widest) + 6);
}

int Picker::panelWidth()
{
    // The 36 is two side margins of 12 and two gaps of 6 between the columns, matching the card
    // positions set in the constructor.
    return 3 * cardWidth() + 36;
}

//==============================================================================
Picker::Picker (std::function<void (FxType)> chosen) : onChosen (std::move (chosen))
{
    markOverlay (*this);
    setAlwaysOnTop (true);
    setWantsKeyboardFocus (true);
    addAndMakeVisible (panel);
    // This and the painter capture the picker itself, which is sound because the panel holding
    // them is a member of it.
    panel.lister = [this] (std::vector<DrawnText>& out)
    {
        const juce::Rectangle<int> header (14, 0, panel.getWidth() - 28, 34);
        DrawnText title { kTitle, themeFont (14.5f, kMedium), header, juce::Justification::centredLeft, 1, "title" };
        title.colour = P::text;
        out.push_back (title);
        DrawnText hint { kHint, themeFont (11.0f, kRegular), header, juce::Justification::centredRight, 1, "hint" };
        hint.colour = P::textFaint;
        out.push_back (hint);
    };
    panel.painter = [this] (juce::Graphics& g)
    {
        const auto r = panel.getLocalBounds().toFloat();
        g.setColour (P::panel);
        g.fillRoundedRectangle (r, 10.0f);
        g.setColour (P::outline);
        g.drawRoundedRectangle (r.reduced (0.5f), 10.0f, 1.0f);
        std::vector<DrawnText> texts;
        panel.listTexts (texts);
        drawTexts (g, texts);
    };
    const int cardW = cardWidth();
    for (int k = 0; k < fx::kNumFxTypes; ++k)
    {
        auto card = std::make_unique<Card> ((FxType) k, [this] (FxType kind) { choose (kind); });
        // Fills row by row in enum order. At the minimum card width, kind 4 is in column 1 of row
        // 1, at x = 12 + 202 = 214 and y = 36 + 56 = 92.
        card->setBounds (12 + (cardW + 6) * (k % 3), 36 + 56 * (k / 3), cardW, 50);
        panel.addAndMakeVisible (*card);
        cards.push_back (std::move (card));
    }
    panel.setSize (panelWidth(), panelHeight (fx::kNumFxTypes));
}

void Picker::choose (FxType kind)
{
    if (closing)
        return;
    // The callback is copied into the continuation, so running it needs nothing from the picker.
    close ([callback = onChosen, kind] {
        if (callback != nullptr)
            callback (kind);
    });
}

void Picker::close (std::function<void()> then)
{
    if (closing)
        return;
    // Set before the fade starts, so a second click or Esc during the fade cannot start another
    // close or a second callback.
    closing = true;
    juce::Component::SafePointer<Picker> safe (this);
    anim::fadeOut (panel, 120, [safe, then = std::move (then)]
                   {
                       if (then != nullptr)
                           then();
                       // Looked up only after the continuation has run, since that code may itself
                       // have deleted the picker.
                       if (auto* picker = safe.getComponent())
                       {
                           if (auto* parent = picker->getParentComponent())
                               parent->removeChildComponent (picker);
                           // The editor may delete the picker first (dismissAll): hold it weakly.
                           juce::MessageManager::callAsync ([safe] { delete safe.getComponent(); });
                       }
                   },
                   0.0f, 6.0f);
}

bool Picker::keyPressed (const juce::KeyPress& key)
{
    if (key.getKeyCode() != juce::KeyPress::escapeKey)
        return false;
    // An empty continuation means closing without a choice, so onChosen is not called. Other keys
    // return false above and stay available to the parent components.
    close ({});
    return true;
}

void Picker::mouseDown (const juce::MouseEvent& e)
{
    if (! panel.getBounds().contains (e.getPosition()))
        close ({});
}

void Picker::paint (juce::Graphics& g)
{
    // The dimming is tied to the panel's opacity: 0.18 black behind an opaque panel, 0.09 at half
    // opacity.
    g.fillAll (juce::Colours::black.withAlpha (0.18f * panel.getAlpha()));
    juce::DropShadow (juce::Colours::black.withAlpha (0.5f), 22, { 0, 8 }).drawForRectangle (g, panel.getBounds());
}

//==============================================================================
void showFxPicker (juce::Component& anchor, std::function<void (FxType)> onChosen)
{
    auto* host = menuRootOf (&anchor);
    if (host == nullptr)
    {
        fxKindMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&anchor),
                                    [onChosen = std::move (onChosen)] (int result)
                                    {
                                        // A dismissed menu returns 0 and is ignored; 1 to 22 map
                                        // back to kinds 0 to 21.
                                        if (result > 0 && result <= fx::kNumFxTypes && onChosen != nullptr)
                                            onChosen ((FxType) (result - 1));
                                    });
        return;
    }

    auto* picker = new Picker (std::move (onChosen)); // owned by the host until it deletes itself
    picker->setBounds (host->getLocalBounds());
    host->addAndMakeVisible (picker);
    // The picker fills the host from its origin, so host coordinates are also valid inside the
    // picker, where the panel lives.
    picker->panel.setBounds (fxPickerPanelBounds (host->getLocalArea (&anchor, anchor.getLocalBounds()), host->getWidth(),
                                                  host->getHeight()));
    anim::fadeIn (picker->panel, 170, 0.0f, 8.0f, 0.97f);
    for (size_t i = 0; i < picker->cards.size(); ++i)
    {
        // The delayed fades may fire after the picker has gone, so each holds its card weakly and
        // does nothing when it no longer exists.
        juce::Component::SafePointer<Card> card (picker->cards[i].get());
        card->setAlpha (0.0f);
        auto fade = [card]
        {
            if (auto* c = card.getComponent())
                anim::fadeIn (*c, 160, 0.0f, 6.0f, 1.0f);
        };
        // Cards follow each other 12 ms apart, the last of 22 after 252 ms; they were made
        // transparent above so that they stay hidden until their turn.
        if (i == 0)
            fade();
        else
            juce::Timer::callAfterDelay ((int) i * 12, fade);
    }
    // JUCE expects a component to be on screen when it takes the keyboard focus. The focus is what
    // brings Esc to keyPressed.
    if (picker->isShowing())
        picker->grabKeyboardFocus();
}

} // namespace nemra::gui

/*
 * Runs the sound tools of a panel with four captioned icon buttons and a menu. The buttons and
 * menu entries end in calls on the processor; the panel itself keeps the mutation options and a
 * counter that varies the seeds. Menu ids are built in one method and decoded in another, so the
 * two must change together. For layout, columns() splits the width, resized() centres the buttons
 * in those spans, and listTexts() places captions under the buttons as laid out, which paint()
 * then draws.
 */
#include "gui/sound/ToolsPanel.h"

#include <array>
#include <cmath>

#include "gui/shell/LookAndFeel.h"
#include "gui/shell/Overlays.h"
#include "plugin/NemraProcessor.h"

#include <cmath>

namespace nemra::gui
{

using P = Palette;

namespace
{

// Menu ids 10 to 14 index this table, and the constructor's 0.3 is one of its entries, so a fresh
// panel shows a ticked amount.
constexpr float kAmounts[] = { 0.1f, 0.2f, 0.3f, 0.5f, 0.75f };
constexpr const char* kPartNames[] = { "Oscillators", "Filters", "Envelopes", "LFOs", "Effects", "Routing", "Macros" };

// The first seven flags follow the order of kPartNames, and menu ids 20 to 26 map onto them. Index
// 7 has no name there because the menu gives it its own entry. Callers dereference the result
// directly, so they must pass an index in range.
bool* partFlag (MutationOptions& o, int part)
{
    bool* flags[] = { &o.oscillators, &o.filters, &o.envelopes, &o.lfos, &o.effects, &o.modulation, &o.macros, &o.structure };
    return part >= 0 && part < 8 ? flags[part] : nullptr;
}

void paintCube (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour c)
{
    const auto b = juce::Rectangle<float> (18.0f, 18.0f).withCentre (r.getCentre());
    const float cx = b.getCentreX(), top = b.getY(), bottom = b.getBottom(), hw = b.getWidth() * 0.5f;
    // A quarter of the 18 px height, 4.5 px, sets the slant of the edges; the inner corner at top
    // + 2q therefore falls on the centre of the box.
    const float q = b.getHeight() * 0.25f;
    juce::Path p;
    p.startNewSubPath (cx, top);
    p.lineTo (cx + hw, top + q);
    p.lineTo (cx + hw, bottom - q);
    p.lineTo (cx, bottom);
    p.lineTo (cx - hw, bottom - q);
    p.lineTo (cx - hw, top + q);
    p.closeSubPath();
    p.startNewSubPath (cx - hw, top + q);
    p.lineTo (cx, top + 2.0f * q);
    p.lineTo (cx + hw, top + q);
    p.startNewSubPath (cx, top + 2.0f * q);
    p.lineTo (cx, bottom);
    g.setColour (c);
    g.strokePath (p, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void paintShuffle (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour c)
{
    const auto b = juce::Rectangle<float> (20.0f, 14.0f).withCentre (r.getCentre());
    const float l = b.getX(), rt = b.getRight() - 1.0f, t = b.getY() + 1.5f, bt = b.getBottom() - 1.5f;
    const float mid = b.getCentreX();
    juce::Path p;
    p.startNewSubPath (l, t);
    // The control points sit at mid-width on the start and end heights, so each curve leaves and
    // arrives horizontally and the two cross in the centre.
    p.cubicTo (mid, t, mid, bt, rt, bt);
    p.startNewSubPath (l, bt);
    p.cubicTo (mid, bt, mid, t, rt, t);
    for (const float y : { t, bt })
    {
        p.startNewSubPath (rt - 3.5f, y - 3.0f);
        p.lineTo (rt, y);
        p.lineTo (rt - 3.5f, y + 3.0f);
    }
    g.setColour (c);
    g.strokePath (p, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void paintDie (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour c)
{
    const auto b = juce::Rectangle<float> (17.0f, 17.0f).withCentre (r.getCentre());
    g.setColour (c);
    g.drawRoundedRectangle (b, 3.5f, 1.5f);
    // Pip centres as fractions of the die's box, so they follow its size.
    for (const auto& [fx, fy] : { std::pair { 0.3f, 0.3f }, { 0.7f, 0.3f }, { 0.5f, 0.5f }, { 0.3f, 0.7f }, { 0.7f, 0.7f } })
        g.fillEllipse (juce::Rectangle<float> (3.0f, 3.0f).withCentre ({ b.getX() + fx * b.getWidth(), b.getY() + fy * b.getHeight() }));
}

void paintPlus (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour c)
{
    const auto m = r.getCentre();
    g.setColour (c);
    g.fillRoundedRectangle (juce::Rectangle<float> (14.0f, 1.5f).withCentre (m), 0.75f);
    g.fillRoundedRectangle (juce::Rectangle<float> (1.5f, 14.0f).withCentre (m), 0.75f);
}

} // namespace

ToolsPanel::ToolsPanel (UiContext& c)
    : ctx (c), variationsButton ("variations", paintCube), mutateButton ("mutate", paintShuffle),
      randomButton ("randomize", paintDie), captureButton ("capture", paintPlus),
      moreButton ("more", [] (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour col) { drawMenuIcon (g, r, col); }),
      milliseconds ([] { return (std::uint32_t) juce::Time::getMillisecondCounter(); })
{
    options.amount = 0.3f;
    options.oscillators = options.filters = options.envelopes = options.lfos = options.effects = options.modulation = true;
    options.macros = options.structure = false;
    options.seed = 1; // the click counter

    variationsButton.setTooltip ("Variations: corner A keeps this sound, B, C and D get variations of it (morph on)");
    mutateButton.setTooltip ("Mutate: change the current sound a little (locked parameters stay)");
    randomButton.setTooltip ("Random sound: a new patch every click; it stays in tune and centred, and Undo brings the last one back");
    captureButton.setTooltip ("Capture: put the current sound into the next free morph corner");
    moreButton.setTooltip ("How much changes, and which parts");

    for (auto* b : { &variationsButton, &mutateButton, &randomButton, &captureButton })
    {
        b->framed = true;
        b->iconColour = &P::text;
        addAndMakeVisible (b);
    }
    moreButton.iconColour = &P::textFaint;
    addAndMakeVisible (moreButton);

    variationsButton.onClick = [this] { variations(); };
    mutateButton.onClick = [this] { mutate(); };
    // Passes none of the panel's options, so the amount and the ticked parts do not reach this
    // call.
    randomButton.onClick = [this] { ctx.getProcessor().randomize (-1); };
    captureButton.onClick = [this] { capture(); };
    moreButton.onClick = [this] { showMenu(); };
}

MutationOptions ToolsPanel::optionsAt (std::uint32_t ms) const
{
    auto o = options;
    // options.seed is the click counter, while the copy's seed is the value handed on. The
    // multiplier is odd, so different counters give different seeds even within one millisecond.
    // The subtraction wraps: at 5000 ms with counter 1 the seed is 2654440761.
    o.seed = ms - options.seed * 1640531535u;
    return o;
}

void ToolsPanel::variations()
{
    ctx.getProcessor().generateVariations (optionsAt (milliseconds()));
    // Advanced after use, so the next click gets another seed even if the clock has not moved.
    ++options.seed;
}

void ToolsPanel::mutate()
{
    ctx.getProcessor().mutateCurrent (optionsAt (milliseconds()));
    ++options.seed;
}

void ToolsPanel::capture()
{
    auto& proc = ctx.getProcessor();
    const auto corners = proc.getMorphCorners();
    // Stays at index 1 when every corner is loaded; otherwise the first unloaded corner is taken.
    int target = 1;
    for (int i = 0; i < kNumMorphCorners; ++i)
        if (! corners[(size_t) i].loaded)
        {
            target = i;
            break;
        }
    proc.captureIntoCorner (target);
}

juce::PopupMenu ToolsPanel::buildMenu() const
{
    juce::PopupMenu amount;
    for (int i = 0; i < 5; ++i)
        amount.addItem (10 + i, juce::String (juce::roundToInt (kAmounts[i] * 100.0f)) + "%", true,
                        std::abs (options.amount - kAmounts[i]) <= 0.01f);

    // partFlag needs a mutable object and this method is const, so the flags are read from a copy.
    auto o = options;
    juce::PopupMenu parts;
    for (int i = 0; i < 7; ++i)
        parts.addItem (20 + i, kPartNames[i], true, *partFlag (o, i));
    parts.addSeparator();
    parts.addItem (30, "Change choices too (warps, filter types, routes)", true, o.structure);

    auto& proc = ctx.getProcessor();
    juce::PopupMenu menu;
    menu.addSubMenu ("Amount", amount);
    menu.addSubMenu ("What changes", parts);
    menu.addSeparator();
    menu.addItem (40, "Breed corners A and D");
    menu.addItem (41, "Unlock all parameters");
    menu.addSeparator();
    menu.addItem (42, "Undo", proc.canUndo());
    menu.addItem (43, "Redo", proc.canRedo());
    return menu;
}

// Applies an id from buildMenu; the ranges here must match the ids given there, and an id outside
// them does nothing. Option changes take effect with the next tool that calls optionsAt.
void ToolsPanel::handleMenuResult (int id)
{
    auto& proc = ctx.getProcessor();
    if (id >= 10 && id <= 14)
        options.amount = kAmounts[id - 10];
    else if (id >= 20 && id <= 26)
        *partFlag (options, id - 20) = ! *partFlag (options, id - 20);
    else if (id == 30)
        options.structure = ! options.structure;
    else if (id == 40)
        proc.breed (optionsAt (milliseconds()));
    else if (id == 41)
        proc.unlockAll();
    else if (id == 42)
        proc.undo();
    else if (id == 43)
        proc.redo();
}

void ToolsPanel::showMenu()
{
    // The panel may be gone by the time the callback runs; the safe pointer is then null and the
    // choice is dropped. Id 0 means the menu was closed without a choice.
    juce::Component::SafePointer<ToolsPanel> safe (this);
    // The gui:: qualifier is needed because the member of the same name hides the free function.
    gui::showMenu (buildMenu(), moreButton,
                   [safe] (int id)
                   {
                       if (safe != nullptr && id != 0)
                           safe->handleMenuResult (id);
                   });
}

namespace
{

// Same order as the button arrays in resized() and listTexts(), which pair captions and buttons by
// index.
constexpr const char* kCaptions[] = { "Variations", "Mutate", "Random", "Capture" };
constexpr int kCaptionGap = 6;

juce::Font captionFont()
{
    return themeFont (12.5f, kRegular);
}

int captionWidth (int i)
{
    // Rounded up so that a box of this many whole pixels does not cut the text.
    return (int) std::ceil (textWidth (captionFont(), kCaptions[i]));
}

} // namespace

int ToolsPanel::preferredWidth()
{
    int sum = 0;
    for (int i = 0; i < 4; ++i)
        sum += std::max (48, captionWidth (i));
    // Side margins, the menu button, the space before it, the columns and three gaps. With
    // captions of 48 px or less this comes to 266.
    return 24 + 28 + 4 + sum + 3 * kCaptionGap;
}

std::array<juce::Range<int>, 4> ToolsPanel::columns() const
{
    // Four equal columns while each caption fits its button's box, sharing room with its
    // neighbour; in larger text each column as wide as its caption, the rest shared out.
    const int iw = std::max (0, getWidth() - 24);
    // At a width of 280, iw is 256, avail is 224 and an equal column is 56 px.
    const int avail = std::max (0, iw - 28 - 4);
    const int equal = avail / 4;
    bool equalFits = true;
    // Captions are centred, so neighbours meet halfway: half of each plus 4 px must fit in one
    // column. With 56 px columns, 60 and 40 need 54 and pass, while 60 and 48 need 58 and fail.
    for (int i = 0; i < 4; ++i)
        equalFits = equalFits && captionWidth (i) <= 48 + 32 && (i == 0 || (captionWidth (i - 1) + captionWidth (i)) / 2 + 4 <= equal);
    std::array<juce::Range<int>, 4> out;
    int x = 12;
    if (equalFits)
    {
        for (int i = 0; i < 4; ++i, x += equal)
            out[(size_t) i] = { x, x + equal };
        return out;
    }
    int sum = 0;
    for (int i = 0; i < 4; ++i)
        sum += std::max (48, captionWidth (i)) + kCaptionGap;
    // Negative when the captions need more than there is; the columns then shrink by the same
    // amount, and the clamp below stops them at zero.
    const int extra = (avail - sum) / 4;
    for (int i = 0; i < 4; ++i)
    {
        const int w = std::max (0, std::max (48, captionWidth (i)) + kCaptionGap + extra);
        out[(size_t) i] = { x, x + w };
        x += w;
    }
    return out;
}

void ToolsPanel::resized()
{
    const int iw = std::max (0, getWidth() - 24);
    // Right-aligned inside the 12 px margin, leaving 4 px after the space that columns() divides.
    moreButton.setBounds (12 + iw - 28, 8, 28, 28);
    IconButton* buttons[] = { &variationsButton, &mutateButton, &randomButton, &captureButton };
    const auto cols = columns();
    // Centres a 48 px button in its span; a 56 px column starting at 12 puts it at x = 16.
    for (int i = 0; i < 4; ++i)
        buttons[i]->setBounds (cols[(size_t) i].getStart() + (cols[(size_t) i].getLength() - 48) / 2, 12, 48, 36);
}

// Reads the buttons' current bounds, so resized() must have run for the captions to land under
// them.
void ToolsPanel::listTexts (std::vector<DrawnText>& out) const
{
    const IconButton* buttons[] = { &variationsButton, &mutateButton, &randomButton, &captureButton };
    // Under each button, up to 32 px wider than it, as wide as its text where the neighbours'
    // captions leave room (4 px apart); a caption that still does not fit ends in an ellipsis
    // (the button's tooltip names the tool).
    const auto font = captionFont();
    std::array<float, 4> widths {};
    for (int i = 0; i < 4; ++i)
        widths[(size_t) i] = std::min ((float) std::max (buttons[i]->getWidth() + 32, columns()[(size_t) i].getLength()),
                                       std::ceil (textWidth (font, kCaptions[i])));
    for (int i = 0; i < 3; ++i)
    {
        auto& a = widths[(size_t) i];
        auto& b = widths[(size_t) i + 1];
        // Two centred captions reach half their widths towards each other, so their sum may be
        // twice the centre distance less 4 px. Centres 56 px apart leave room for 104.
        const float room = 2.0f * ((float) (buttons[i + 1]->getBounds().getCentreX() - buttons[i]->getBounds().getCentreX()) - 4.0f);
        if (a + b > room)
        {
            // The wider one gives way; an even share when that would leave it too little.
            auto& wider = a >= b ? a : b;
            const float other = a >= b ? b : a;
            // With room 104, widths 70 and 50 become 54 and 50. Widths 80 and 80 would leave 24
            // for one, under the 26 px limit, so both get 52. Widths only shrink here, so a pair
            // settled earlier still fits after a later one changes.
            wider = room - other;
            if (wider < room * 0.25f)
                a = b = room * 0.5f;
        }
    }
    for (int i = 0; i < 4; ++i)
    {
        const auto b = buttons[i]->getBounds();
        const int width = std::max (0, (int) std::floor (widths[(size_t) i]));
        DrawnText t { kCaptions[i], font, { b.getCentreX() - width / 2, b.getBottom() + 2, width, textLineHeight (font, 16) },
                      juce::Justification::centred, 1, "caption" };
        // Tested on the finished entry because the answer depends on its final box, font and text.
        t.elides = ! textFits (t);
        t.colour = P::textDim;
        out.push_back (t);
    }
}

// Draws the same list that listTexts() reports, so the reported captions and the painted ones
// cannot differ.
void ToolsPanel::paint (juce::Graphics& g)
{
    drawPanel (g, getLocalBounds().toFloat(), 10.0f);
    std::vector<DrawnText> texts;
    listTexts (texts);
    drawTexts (g, texts);
}

} // namespace nemra::gui

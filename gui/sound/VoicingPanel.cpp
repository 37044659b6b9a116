/*
 * Lays out and draws the voicing controls in three columns and shows how many voices are sounding.
 * resized sets the rectangles that listTexts and paint later read, so a change of layout belongs
 * there. The count travels from the engine through refresh into shownVoices, and readoutText turns
 * it into text. The panel stays registered with the UiContext from the end of its construction
 * until its destruction.
 */
#include "gui/sound/VoicingPanel.h"

#include "gui/shell/LookAndFeel.h"
#include "gui/sound/PanelHeader.h"
#include "plugin/NemraProcessor.h"

#include <cmath>

namespace nemra::gui
{

namespace
{

int globalParam (const char* id)
{
    return paramIndexOf (ModuleType::global, id);
}

} // namespace

VoicingPanel::VoicingPanel (UiContext& c)
    : Section ("Voicing"), ctx (c),
      mono (c, ModuleType::global, 0, globalParam ("mono"), "Mono"),
      legato (c, ModuleType::global, 0, globalParam ("legato"), "Legato"),
      glideAlways (c, ModuleType::global, 0, globalParam ("portaAlways"), "Glide always"),
      scaleByDistance (c, ModuleType::global, 0, globalParam ("portaScaled"), "Scale by distance"),
      oneVoicePerNote (c, ModuleType::global, 0, globalParam ("limitSameNote"), "One voice per note"),
      voices (c, ModuleType::global, 0, globalParam ("poly"), "Voices", 1.0f),
      bendRange (c, ModuleType::global, 0, globalParam ("bendUp"), "Bend range", 1.0f),
      glide (c, ModuleType::global, 0, globalParam ("portaTime"), "Glide"),
      curve (c, (std::uint8_t) ModuleType::global, 0, globalParam ("portaCurve"))
{
    oneVoicePerNote.button.setTooltip ("A note played again takes over its own voice instead of a new one");
    voices.setTooltip ("Polyphony");
    bendRange.setTooltip ("Pitch bend range up, in semitones");
    glideAlways.button.setTooltip ("Glide on every note, not only on legato ones");
    scaleByDistance.button.setTooltip ("Longer glides for longer jumps");
    for (auto* child : std::initializer_list<juce::Component*> { &mono, &legato, &glideAlways, &scaleByDistance, &oneVoicePerNote,
                                                                  &voices, &bendRange, &glide, &curve })
        addAndMakeVisible (child);
    // Registered last, so a refresh cannot reach the panel before its children are set up.
    ctx.addRefreshable (this);
}

VoicingPanel::~VoicingPanel()
{
    // The context was given a raw pointer to this panel, so it is withdrawn before the members are
    // destroyed.
    ctx.removeRefreshable (this);
}

juce::String VoicingPanel::readoutText() const
{
    const int poly = (int) ctx.getProcessor().store.value (voices.param);
    return juce::String (std::max (shownVoices, 0)) + " of " + juce::String (poly);
}

void VoicingPanel::refresh()
{
    // Relaxed order is enough: the count is a lone number for display, and no other data is read
    // on the strength of it.
    const int sounding = ctx.getProcessor().engine.activeVoiceCount.load (std::memory_order_relaxed);
    // A steady count costs no redraw. The initial -1 differs from 0, so the first refresh repaints
    // even in silence.
    if (sounding != shownVoices)
    {
        shownVoices = sounding;
        repaint (readoutBox.expanded (2));
    }
}

void VoicingPanel::resized()
{
    Section::resized();
    // A plain section uses its whole bounds; otherwise 12 pixels stay free at each side, 36 above
    // and 8 below.
    const auto area = plain ? getLocalBounds()
                            : juce::Rectangle<int> (12, 36, std::max (0, getWidth() - 24), std::max (0, getHeight() - 44));
    const int iw = area.getWidth(), ih = area.getHeight();
    int rest = iw;
    // Hands out width from left to right, never more than is left, so a narrow panel shrinks its
    // right-hand columns first. With iw = 1000 the notes get 220, the voices 360 and glide the
    // last 340.
    auto take = [&rest] (int wanted)
    {
        const int w = std::min (rest, wanted);
        rest -= w;
        return w;
    };
    const int notesLeft = area.getX();
    const int nw = take (220);
    take (40);
    const int voicesLeft = notesLeft + iw - rest;
    const int vw = take (360);
    take (40);
    const int glideLeft = notesLeft + iw - rest;
    const int gw = rest;

    const int ch = std::min (ih, 20);
    const int top = area.getY();
    captions = { { "Notes", { notesLeft, top, nw, ch } }, { "Voices", { voicesLeft, top, vw, ch } },
                 { "Glide", { glideLeft, top, gw, ch } } };
    const int rowTop = top + ch + std::min (ih - ch, 8);
    const int b = area.getBottom() - rowTop;

    // Three rows of up to 24 pixels, 12 apart, shared by the notes toggles and the glide toggles.
    int below = b;
    // With b = 72 the rows and gaps come to 24, 12, 24, 12 and 0, so the third row vanishes; all
    // three need 96.
    auto rowHeight = [&below]
    {
        const int h = std::max (0, std::min (below, 24));
        below -= h;
        return h;
    };
    auto gap = [&below]
    {
        const int g = std::max (0, std::min (below, 12));
        below -= g;
        return g;
    };
    int y = rowTop;
    const int m = rowHeight();
    mono.setBounds (notesLeft, y, nw, m);
    y += m + gap();
    // These calls must run from top to bottom, since they draw on one remainder.
    const int second = rowHeight();
    const int secondTop = y;
    legato.setBounds (notesLeft, y, nw, second);
    y += second + gap();
    oneVoicePerNote.setBounds (notesLeft, y, nw, rowHeight());

    // At vw = 360 the stepper, read-out and bend range are each 104 wide, at offsets 8, 128 and
    // 248. Pixels lost in the division go to the bend range.
    const int third = vw / 3;
    const int stepperHeight = std::max (0, std::min (b, 44));
    voices.setBounds (voicesLeft + 8, rowTop, std::max (0, third - 16), stepperHeight);
    readoutBox = { voicesLeft + third + 8, rowTop + 16, std::max (0, third - 16), 24 };
    const int playingH = textLineHeight (themeFont (12.5f, kRegular), 16);
    // Placed upwards from the box, so the caption ends 2 pixels above it whatever its line height.
    playingCaption = readoutBox.withY (readoutBox.getY() - 2 - playingH).withHeight (playingH);
    bendRange.setBounds (voicesLeft + 2 * third + 8, rowTop, std::max (0, vw - 2 * third - 16), stepperHeight);

    int glideRest = gw;
    // Works like take, within the glide column. The full set needs 112 + 24 + 200 + 24 + 180 = 540
    // pixels; at gw = 340 the curve gets 0.
    auto glideTake = [&glideRest] (int wanted)
    {
        const int w = std::min (glideRest, wanted);
        glideRest -= w;
        return w;
    };
    int x = glideLeft;
    const int knobWidth = glideTake (112);
    glide.setBounds (x, rowTop, knobWidth, std::max (0, std::min (b, 104)));
    x += knobWidth + glideTake (24);
    const int toggleWidth = glideTake (200);
    // Sharing the first two notes rows keeps these toggles level with Mono and Legato.
    glideAlways.setBounds (x, rowTop, toggleWidth, m);
    scaleByDistance.setBounds (x, secondTop, toggleWidth, second);
    x += toggleWidth + glideTake (24);
    const int curveWidth = glideTake (180);
    // The curve and its caption share hc: 120 splits into 98 for the curve, a gap of 4 and 18 for
    // the caption.
    const int hc = std::max (0, std::min (b, 120));
    curve.setBounds (x, rowTop, curveWidth, std::max (0, hc - 18 - 4));
    curveCaption = { x, rowTop + std::max (0, hc - 18), curveWidth, std::min (hc, 18) };
}

void VoicingPanel::listTexts (std::vector<DrawnText>& out) const
{
    Section::listTexts (out);
    for (const auto& [text, r] : captions)
        out.push_back (captionText (r, text, juce::Justification::centredLeft));
    for (const auto& [text, r] : { std::pair<const char*, juce::Rectangle<int>> { "Playing", playingCaption }, { "Curve", curveCaption } })
    {
        DrawnText t { text, themeFont (12.5f, kRegular), r, juce::Justification::centred, 1, "caption" };
        t.colour = Palette::textDim;
        out.push_back (t);
    }
    DrawnText readout { readoutText(), themeNumberFont (13.5f, kMedium), readoutBox, juce::Justification::centred, 1, "readout" };
    readout.colour = Palette::text;
    out.push_back (readout);
}

void VoicingPanel::paint (juce::Graphics& g)
{
    paintWithTexts (g, [&]
    {
        g.setColour (Palette::display);
        g.fillRoundedRectangle (readoutBox.toFloat(), 6.0f);
    });
}

} // namespace nemra::gui

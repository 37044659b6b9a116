/*
 * Lays out and drives the morph page: the XY pad, a card for each of the four corners, the morph
 * controls and the tools that vary the current sound. Clicks and drops go to the processor, and
 * the widgets don't record the outcome themselves; refresh polls the processor and copies what
 * changed into the cards, toggles and labels. resized works out the four panel areas, and paint,
 * listTexts and mouseUp reuse them, so they must be laid out first. The texts are built as lists
 * of DrawnText, which paint then draws.
 */
#include "gui/lab/MorphPage.h"

#include "engine/EngineConfig.h"
#include "gui/shell/LookAndFeel.h"
#include "gui/shell/Overlays.h"
#include "gui/shell/Theme.h"
#include "gui/shell/ThemeStore.h"
#include "gui/sound/MorphStrip.h"
#include "gui/sound/OscPanel.h"
#include "gui/sound/PageFiles.h"
#include "model/ContentLocations.h"
#include "model/PresetFile.h"
#include "plugin/NemraProcessor.h"

namespace nemra::gui
{

using P = Palette;

namespace
{

int globalParam (const char* id)
{
    return paramIndexInModule (ModuleType::global, id);
}

// Judges by the extension alone, in either letter case, so a drag can be accepted or refused
// without opening the file.
bool isCornerPreset (const juce::String& path)
{
    return path.endsWithIgnoreCase (".nemrapreset") || path.endsWithIgnoreCase (".serumpreset");
}

// The painter outlives this call, so direction is captured by value. The cards pass 0 for the
// previous button and 1 for the next one.
IconButton::Painter chevron (int direction)
{
    return [direction] (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour c)
    { drawChevron (g, juce::Rectangle<float> (8.0f, 10.0f).withCentre (r.getCentre()), c, direction, 1.6f); };
}

void paintCapture (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour c)
{
    g.setColour (c);
    g.drawEllipse (juce::Rectangle<float> (13.0f, 13.0f).withCentre (r.getCentre()), 1.3f);
    g.fillEllipse (juce::Rectangle<float> (5.0f, 5.0f).withCentre (r.getCentre()));
}

void paintCross (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour c)
{
    // Half the side of a square whose diagonal is 9: 9 / 1.414 * 0.5 is about 3.18, so each stroke
    // of the cross is 9 px long at 45 degrees.
    const float h = 9.0f / std::sqrt (2.0f) * 0.5f;
    const auto m = r.getCentre();
    g.setColour (c);
    g.drawLine (m.x - h, m.y - h, m.x + h, m.y + h, 1.5f);
    g.drawLine (m.x - h, m.y + h, m.x + h, m.y - h, 1.5f);
}

// The order is a contract: makeMutationOptions pairs toggle i with flag i, and the constructor
// picks out MACROS and STRUCTURE by their indices 6 and 7. Reordering the names means changing
// both places.
constexpr const char* kScopeNames[] = { "OSC", "FILTER", "ENV", "LFO", "FX", "MATRIX", "MACROS", "STRUCTURE" };

} // namespace

//==============================================================================
MorphPage::CornerCard::CornerCard (MorphPage& p, int c)
    : page (p), corner (c), prevButton ("prev", chevron (0)), nextButton ("next", chevron (1)),
      loadButton ("load", drawFolderIcon), captureButton ("capture", paintCapture), clearButton ("clear", paintCross)
{
    const auto l = letter();
    prevButton.setTooltip ("Previous preset in the folder");
    nextButton.setTooltip ("Next preset in the folder");
    loadButton.setTooltip ("Load a preset (Nemra or Serum 2) into corner " + l);
    captureButton.setTooltip ("Put the current sound into corner " + l);
    clearButton.setTooltip ("Empty corner " + l);
    // The handlers capture this, which is sound because the buttons are members of the card and go
    // away with it.
    prevButton.onClick = [this] { step (-1); };
    nextButton.onClick = [this] { step (1); };
    loadButton.onClick = [this] { browse(); };
    captureButton.onClick = [this] { page.ui.getProcessor().captureIntoCorner (corner); };
    clearButton.onClick = [this] { page.ui.getProcessor().clearCorner (corner); };
    for (auto* b : { &prevButton, &nextButton, &loadButton, &captureButton, &clearButton })
    {
        // Takes the address of the palette entry, not a copy of its colour.
        b->iconColour = &P::textDim;
        addAndMakeVisible (b);
    }
    // Stays disabled until MorphPage::refresh sees a loaded corner and enables it.
    clearButton.setEnabled (false);
}

juce::String MorphPage::CornerCard::letter() const
{
    // Corner 0 gives A and corner 3 gives D; the page creates cards for 0 to 3.
    return juce::String::charToString ((juce::juce_wchar) ('A' + corner));
}

juce::String MorphPage::CornerCard::nameText() const
{
    return used ? name : juce::String ("Empty");
}

juce::String MorphPage::CornerCard::sourceText() const
{
    // Three cases: an empty corner invites a load, a corner with a source folder shows that
    // folder's name, and a loaded corner without one is taken as captured from the current sound.
    return ! used ? juce::String ("Drop or click") : folder.isNotEmpty() ? folder : juce::String ("Captured sound");
}

juce::File MorphPage::CornerCard::sourceFile() const
{
    return morphCornerSourceFile (page.ui.getProcessor(), corner);
}

// Loads the neighbour of the corner's file in the same folder, -1 backwards and 1 forwards. Where
// the corner has no source file, or no existing neighbour is found, the arrows open the file
// chooser instead, so they work on an empty corner too. The card's own texts follow at the page's
// next refresh.
void MorphPage::CornerCard::step (int direction)
{
    const auto current = sourceFile();
    const auto next = current != juce::File() ? nextFileInFolder (current, presetFileWildcard(), direction) : juce::File();
    if (next != juce::File() && next.existsAsFile())
    {
        juce::String error;
        page.ui.getProcessor().loadCorner (corner, next, error);
        return;
    }
    browse();
}

void MorphPage::CornerCard::browse()
{
    const auto start = morphCornerBrowseFolder (page.ui.getProcessor(), corner);

    // The card may be destroyed before the chooser answers, so the callback holds a SafePointer,
    // which turns null with the component, and checks it before touching the page or the corner.
    juce::Component::SafePointer<CornerCard> safe (this);
    chooseFile ("Load preset into corner " + letter(), start, presetFileWildcard(),
                [safe] (const juce::File& file)
                {
                    if (safe == nullptr)
                        return;
                    juce::String error;
                    if (! safe->page.ui.getProcessor().loadCorner (safe->corner, file, error))
                        showMessage (*safe, "Could not load preset", error);
                });
}

// Placed from the right edge inwards, ending 10 px short of it. The leftmost button starts at w -
// 124, and the name in listTexts ends at w - 128 (60 + w - 188), so moving or widening a button
// means changing that 188, and the one in rightColumnNeed, as well.
void MorphPage::CornerCard::resized()
{
    const int w = getWidth();
    clearButton.setBounds (w - 32, 10, 22, 24);
    captureButton.setBounds (w - 56, 10, 24, 24);
    loadButton.setBounds (w - 80, 10, 24, 24);
    nextButton.setBounds (w - 104, 10, 20, 24);
    prevButton.setBounds (w - 124, 10, 20, 24);
}

void MorphPage::CornerCard::mouseUp (const juce::MouseEvent& e)
{
    // A press that travelled 4 px or more counts as a drag and opens nothing. The buttons are
    // child components and receive their own clicks, so pressing one doesn't also open the
    // chooser.
    if (e.getDistanceFromDragStart() < 4 && ! e.mods.isRightButtonDown())
        browse();
}

bool MorphPage::CornerCard::isInterestedInFileDrag (const juce::StringArray& files)
{
    // A corner holds one sound, so two presets dragged together are refused even if both have the
    // right extension.
    return files.size() == 1 && isCornerPreset (files[0]);
}

void MorphPage::CornerCard::fileDragEnter (const juce::StringArray&, int, int)
{
    dragOver = true;
    repaint();
}

void MorphPage::CornerCard::fileDragExit (const juce::StringArray&)
{
    dragOver = false;
    repaint();
}

void MorphPage::CornerCard::filesDropped (const juce::StringArray& files, int, int)
{
    // JUCE sends no fileDragExit after a drop, so the highlight has to be cleared here as well.
    dragOver = false;
    repaint();
    juce::String error;
    // juce::File expects an absolute path when built from a string, hence the test before the
    // conversion.
    if (! files.isEmpty() && juce::File::isAbsolutePath (files[0]))
        page.ui.getProcessor().loadCorner (corner, juce::File (files[0]), error);
}

void MorphPage::CornerCard::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const auto c = morphCornerColour (corner);
    // Inset by half a pixel so that the 1 px outline fills whole pixels and isn't cut off at the
    // edge; the clamps keep the size from going negative before the card has been laid out.
    const juce::Rectangle<float> body (0.5f, 0.5f, std::max (0.0f, w - 1.0f), std::max (0.0f, h - 1.0f));
    g.setColour (P::display);
    g.fillRoundedRectangle (body, 7.0f);
    if (used && weight > 0.0f)
    {
        // The tint fades from the left edge to nothing at 80 % of the width, and its strength
        // follows the weight: 0.5 starts at alpha 0.1.
        g.setGradientFill (juce::ColourGradient (c.withAlpha (0.2f * weight), body.getX(), 0.0f, c.withAlpha (0.0f),
                                                 body.getX() + 0.8f * body.getWidth(), 0.0f, false));
        g.fillRoundedRectangle (body, 7.0f);
    }
    if (dragOver)
    {
        g.setColour (P::signal);
        g.drawRoundedRectangle (body, 7.0f, 2.0f);
    }
    else
    {
        // A loaded corner keeps a visible outline even at weight 0 (alpha 0.25) and reaches 0.85
        // at weight 1.
        g.setColour (used ? c.withAlpha (juce::jlimit (0.0f, 1.0f, 0.25f + 0.6f * weight)) : P::outline);
        g.drawRoundedRectangle (body, 7.0f, 1.0f);
    }

    if (used)
    {
        g.setColour (c.withAlpha (0.16f));
        g.fillEllipse (14.0f, 14.0f, 34.0f, 34.0f);
    }
    g.setColour (used ? c : P::textFaint);
    g.drawEllipse (14.6f, 14.6f, 32.8f, 32.8f, 1.3f);

    // The track runs from 60 to w - 58, which leaves 6 px before the percentage that starts at w -
    // 52.
    const float trackWidth = std::max (0.0f, w - 118.0f);
    g.setColour (P::panel);
    g.fillRoundedRectangle (60.0f, h - 20.0f, trackWidth, 4.0f, 2.0f);
    if (used && weight > 0.0f)
    {
        g.setColour (c);
        // The bar is never shorter than its own height of 4, so a tiny weight still shows: 0.01 of
        // a 200 px track would be 2 px and is drawn as 4.
        g.fillRoundedRectangle (60.0f, h - 20.0f, std::max (4.0f, trackWidth * weight), 4.0f, 2.0f);
    }

    std::vector<DrawnText> texts;
    listTexts (texts);
    drawTexts (g, texts);
}

void MorphPage::CornerCard::listTexts (std::vector<DrawnText>& out) const
{
    const int w = getWidth(), h = getHeight();
    auto add = [&out] (const juce::String& text, const juce::Font& font, juce::Rectangle<int> area, juce::Justification j,
                       const char* role, juce::Colour colour)
    {
        DrawnText t { text, font, area, j, 1, role };
        t.colour = colour;
        out.push_back (t);
    };
    add (letter(), themeFont (17.0f, kMedium), { 14, 14, 34, 34 }, juce::Justification::centred, "corner", used ? P::text : P::textFaint);

    // The name left of the buttons, the source under it; each line holds its font.
    const auto nameFont = themeFont (14.0f, kMedium), sourceFont = themeFont (11.5f, kRegular);
    // The source line below starts at 12 + nameH but no higher than 31: a nameH of 20 puts it at
    // 32, and one of 30 moves it down to 42, so larger text doesn't overlap.
    const int nameH = textLineHeight (nameFont, 20);
    add (nameText(), nameFont, { 60, 12, std::max (0, w - 188), nameH }, juce::Justification::centredLeft, "name",
         used ? P::text : P::textDim);
    out.back().elides = true; // a long name ends in an ellipsis and is whole in the tooltip
    add (sourceText(), sourceFont, { 60, std::max (31, 12 + nameH), std::max (0, w - 118), textLineHeight (sourceFont, 20) },
         juce::Justification::centredLeft, "source", P::textFaint);
    out.back().elides = true;

    const auto percentFont = themeNumberFont (12.0f, kMedium);
    const int percentH = textLineHeight (percentFont, 16);
    // Anchored 10 px above the bottom edge, so a taller font grows upwards and stays inside the
    // card.
    const juce::Rectangle<int> percent (w - 52, h - 10 - percentH, 44, percentH);
    // A loaded corner without weight shows a faint 0%, which keeps it distinct from an empty one,
    // shown as a dash.
    if (used)
        add (juce::String (juce::roundToInt (weight * 100.0f)) + "%", percentFont, percent, juce::Justification::centredRight, "weight",
             weight > 0.0f ? morphCornerColour (corner) : P::textFaint);
    else
        add ("-", percentFont, percent, juce::Justification::centredRight, "weight", P::textFaint);
}

//==============================================================================
MorphPage::MorphPage (UiContext& u)
    : ui (u), pad (u), morphButton ("morph", [] (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour c)
                                    { drawPowerIcon (g, juce::Rectangle<float> (16.0f, 16.0f).withCentre (r.getCentre()), c, 1.5f); }),
      curveCombo (u, ModuleType::global, 0, globalParam ("morphCurve")),
      syncToggle (u, ModuleType::global, 0, globalParam ("morphSync"), "SYNC"),
      lockFxToggle (u, ModuleType::global, 0, globalParam ("morphLockFx"), "LOCK FX"),
      autoToggle (u, ModuleType::global, 0, globalParam ("morphAuto"), "AUTO")
{
    pad.setTooltip ("Drag to morph between the corners (double click: centre). Drop preset files onto a corner to load them.");
    addAndMakeVisible (pad);

    for (int i = 0; i < 4; ++i)
    {
        // Index i is the corner number throughout: refresh reads corners[i] and weights[i] for
        // cards[i], and resized derives the card's place from it.
        cards.push_back (std::make_unique<CornerCard> (*this, i));
        addAndMakeVisible (*cards.back());
    }

    morphButton.iconColour = &P::textFaint;
    morphButton.setTooltip ("Morph on / off");
    morphButton.onClick = [this] { toggleMorph(); };
    addAndMakeVisible (morphButton);

    // The button must not flip itself on a click: toggleMorph asks the processor for the change,
    // and refresh then shows the state the processor really has.
    morphToggle.setClickingTogglesState (false);
    morphToggle.setTooltip ("On: the sound is the blend of the corners at the pad position. Off: the current blend is kept as a normal patch.");
    morphToggle.onClick = [this] { toggleMorph(); };
    addAndMakeVisible (morphToggle);

    unlockButton.setTooltip ("Parameters you edit while morphing stop following the morph. This makes them follow it again.");
    unlockButton.onClick = [this] { ui.getProcessor().unlockAll(); };
    addAndMakeVisible (unlockButton);

    timeKnob = std::make_unique<ParamKnob> (ui, ModuleType::global, 0, globalParam ("morphGlide"), "TIME");
    timeKnob->showValueAbove = true;
    addAndMakeVisible (*timeKnob);

    curveCombo.getProperties().set ("centred", true);
    curveCombo.combo.getProperties().set ("centred", true);
    curveCombo.setTooltip ("How the weights follow the pad position");
    // The tooltip is set on the inner combo too, since JUCE looks it up on the component directly
    // under the mouse.
    curveCombo.combo.setTooltip ("How the weights follow the pad position");
    addAndMakeVisible (curveCombo);
    syncToggle.button.setTooltip ("Sync the AUTO sweep to the tempo");
    lockFxToggle.button.setTooltip ("Keep the effects as they are while morphing");
    autoToggle.button.setTooltip ("Sweep the position automatically (TIME sets the sweep length)");
    for (auto* t : { &syncToggle, &lockFxToggle, &autoToggle })
        addAndMakeVisible (t);

    notesLabel.setFont (themeFont (12.0f, kRegular));
    notesLabel.setColour (juce::Label::textColourId, P::textDim);
    notesLabel.setJustificationType (juce::Justification::topLeft);
    // Clicks on the notes pass through to the page instead of stopping at the label.
    notesLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (notesLabel);

    amountSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    // The slider works in whole percent; makeMutationOptions scales it, so the initial 30 becomes
    // an amount of 0.3.
    amountSlider.setRange (0.0, 100.0, 1.0);
    amountSlider.setValue (30.0, juce::dontSendNotification);
    amountSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 52, 22);
    amountSlider.setTextValueSuffix ("%");
    amountSlider.setDoubleClickReturnValue (true, 30.0);
    amountSlider.getProperties().set ("gradient", true);
    addAndMakeVisible (amountSlider);

    for (size_t i = 0; i < scopeToggles.size(); ++i)
    {
        auto& t = scopeToggles[i];
        t.setButtonText (kScopeNames[i]);
        t.setClickingTogglesState (true);
        // The first six scopes start on; macros and structure are opt-in.
        t.setToggleState (i < 6, juce::dontSendNotification);
        addAndMakeVisible (t);
    }
    scopeToggles[6].setTooltip ("Also move the macro knobs");
    scopeToggles[7].setTooltip ("Also change choices: warp modes, filter types, unison, new modulation routes");

    mutateButton.setTooltip ("Randomly vary the current sound (locked parameters stay)");
    variationsButton.setTooltip ("Corner A = the current sound, B, C, D = three variations of it; morph on");
    breedButton.setTooltip ("Fill the free corners with crosses of A and D");
    undoButton.setTooltip ("Undo the last change of the sound");
    redoButton.setTooltip ("Redo what was undone");
    mutateButton.getProperties().set ("primary", true);
    mutateButton.onClick = [this]
    {
        // The options, seed included, are built before the counter moves on, so the next press
        // gets another seed. The two handlers below follow the same pattern.
        ui.getProcessor().mutateCurrent (makeMutationOptions());
        ++seedCounter;
    };
    variationsButton.onClick = [this]
    {
        ui.getProcessor().generateVariations (makeMutationOptions());
        ++seedCounter;
    };
    breedButton.onClick = [this]
    {
        ui.getProcessor().breed (makeMutationOptions());
        ++seedCounter;
    };
    undoButton.onClick = [this] { ui.getProcessor().undo(); };
    redoButton.onClick = [this] { ui.getProcessor().redo(); };
    for (auto* b : { &mutateButton, &variationsButton, &breedButton, &undoButton, &redoButton })
        addAndMakeVisible (b);

    // Registered last, when the cards and controls that refresh touches are in place. The
    // destructor takes the page out again so that no refresh reaches a destroyed page.
    ui.addRefreshable (this);
    refresh();
}

MorphPage::~MorphPage()
{
    ui.removeRefreshable (this);
}

// Shared by the power icon, the text toggle and the pad's header strip. It inverts the processor's
// state, not a widget's, so a widget that lags behind can't send the wrong request.
void MorphPage::toggleMorph()
{
    auto& proc = ui.getProcessor();
    proc.setMorphMode (! proc.morphOn.load());
}

MutationOptions MorphPage::makeMutationOptions() const
{
    MutationOptions o;
    o.amount = (float) amountSlider.getValue() * 0.01f;
    bool* flags[] = { &o.oscillators, &o.filters, &o.envelopes, &o.lfos, &o.effects, &o.modulation, &o.macros, &o.structure };
    // flags must hold as many entries as scopeToggles, in the order of kScopeNames. For the seed
    // set below, the counter's multiplier is odd, so different counts give different products even
    // after the 32-bit wrap.
    for (size_t i = 0; i < scopeToggles.size(); ++i)
        *flags[i] = scopeToggles[i].getToggleState();
    // Unsigned arithmetic wraps; two presses within one millisecond still differ.
    o.seed = clock() - (std::uint32_t) seedCounter * 1640531535u;
    return o;
}

juce::String MorphPage::lockedText (int count)
{
    // refresh calls this only with a count above 0, so there is no wording for none.
    if (count == 1)
        return "1 locked parameter keeps its own value. Unlock all releases it.";
    return juce::String (count) + " locked parameters keep their own value. Unlock all releases them.";
}

// Compares the processor's state with what is shown and touches only what differs, which keeps
// repeated calls cheap. It sends no toggle notifications, so showing a state can't trigger a new
// request.
void MorphPage::refresh()
{
    // A hidden page does no work. Nothing is lost by that: the comparisons are with the last shown
    // values, so the first refresh after it becomes visible catches up.
    if (! isVisible())
        return;
    auto& proc = ui.getProcessor();

    const bool on = proc.morphOn.load();
    // The toggle's real state is checked besides the remembered one, so the widget is also
    // corrected if it alone has drifted.
    if (on != shownMorphOn || on != morphToggle.getToggleState())
    {
        shownMorphOn = on;
        morphToggle.setToggleState (on, juce::dontSendNotification);
        morphToggle.setButtonText (on ? "Morph on" : "Morph off");
        morphButton.setToggleState (on, juce::dontSendNotification);
        // Only the header strip holds the painted On or Off text; the buttons repaint themselves.
        repaint (padArea.withHeight (32));
    }

    const auto corners = proc.getMorphCorners();
    const auto weights = proc.getMorphWeights();
    for (size_t i = 0; i < cards.size(); ++i)
    {
        auto& card = *cards[i];
        const auto& info = corners[i];
        const auto source = fileFromAbsolutePath (info.source);
        // The folder's bare name is enough for the card: a source of
        // /Presets/Bass/Deep.nemrapreset shows "Bass". Without a source file the name stays empty,
        // which sourceText reads as a captured sound.
        const auto folder = source != juce::File() ? source.getParentDirectory().getFileName() : juce::String();
        // While morph is off the cards show no weight, whatever the processor still reports.
        const float weight = on ? weights[i] : 0.0f;
        // Weight changes up to 0.002 are ignored to save repaints. The comparison is with the
        // weight last taken over, not the last one seen, so a slow drift still adds up: from
        // 0.500, 0.501 is skipped and 0.503 is shown.
        if (info.loaded != card.used || info.name != card.name || folder != card.folder
            || std::abs (weight - card.weight) > 0.002f)
        {
            card.used = info.loaded;
            card.name = info.name;
            card.folder = folder;
            card.weight = weight;
            card.clearButton.setEnabled (card.used);
            card.repaint();
        }
    }

    undoButton.setEnabled (proc.canUndo());
    redoButton.setEnabled (proc.canRedo());

    // Folds two change counters into one number, unsigned so that overflow wraps. With a lock
    // version of 3 and a corner version of 2 it is 3 + 15838 = 15841; another lock change gives
    // 15842 and another corner change 23760.
    const auto version = (std::int64_t) ((std::uint32_t) proc.store.lockVersion.load()
                                         + 7919u * (std::uint32_t) proc.cornerVersion.load());
    if (version != lockVersion)
    {
        // Counting locks walks the whole parameter store, so it runs only after a version change.
        // The notes are read here too, so new notes reach the label only when one of the two
        // counters moves.
        lockVersion = version;
        int locked = 0;
        for (int i = 0; i < proc.store.count; ++i)
            if (proc.store.lockFlag (i) != kParamFree)
                ++locked;
        auto text = proc.getMorphNotes().joinIntoString ("\n");
        if (locked > 0)
            text << (text.isNotEmpty() ? "\n" : "") << lockedText (locked);
        notesLabel.setText (text, juce::dontSendNotification);
        unlockButton.setEnabled (locked > 0);
    }
}

// Mirrors the spacing in resized and in the cards; a changed gap or width there has to be repeated
// here, or the pad column takes room the texts need.
int MorphPage::rightColumnNeed() const
{
    // What the right column's texts need: the morph row's three toggles right of the knob and
    // the curve combo, and the corner cards' source line and a variation's name.
    const auto toggleFont = NemraLookAndFeel::toggleButtonFont();
    int toggle = 0;
    // The three toggles share equal slots, so the widest text decides for all of them. It is
    // measured in sentence case, not as the upper-case string stored on the button.
    for (const auto* t : { &syncToggle, &lockFxToggle, &autoToggle })
        toggle = std::max (toggle, 36 + (int) std::ceil (textWidth (toggleFont, sentenceCase (t->button.getButtonText()))));
    // Two 14 px margins, the knob, a gap, the curve combo and another gap make 278; each toggle
    // adds 5 px on either side. For a toggle width of 60 the row needs 278 + 210 = 488.
    const int row = 28 + 76 + 18 + 130 + 26 + 3 * (toggle + 10);
    const int name = (int) std::ceil (textWidth (themeFont (14.0f, kMedium), "Variation 3"));
    const int source = (int) std::ceil (textWidth (themeFont (11.5f, kRegular), "Captured sound"));
    // Inverts the text areas of a card, w - 188 for the name and w - 118 for the source. A name of
    // 70 and a source of 90 need max (258, 208) = 258, so the column needs 2 * 258 + 28 = 544.
    const int card = std::max (188 + name, 118 + source);
    return std::max (row, 2 * card + 28);
}

// Reads cornersArea and the bounds of the last card, so resized has to set both before calling it.
// Since listTexts calls it again, the choice of place must depend on nothing but those bounds and
// the font.
DrawnText MorphPage::cornerLegend() const
{
    DrawnText t { "A = left / top    B = right / top    C = left / bottom    D = right / bottom", themeFont (11.5f, kRegular),
                  cornersArea.withHeight (32).withTrimmedLeft (120).withTrimmedRight (14), juce::Justification::centredRight, 1, "legend" };
    t.colour = P::textFaint;
    if (! textFits (t))
    {
        // Under the cards where the header is too short for it.
        t.area = { cornersArea.getX() + 10, cards[3]->getBottom() + 4, std::max (0, cornersArea.getWidth() - 20), lineHeightFor (t.font) };
        t.justification = juce::Justification::centredLeft;
    }
    return t;
}

// Works from left to right and then downwards: the pad column, the cards, the morph section, and
// the variations in what remains. Each step uses the results of the one before, so the order
// matters. nn stops sizes from going negative in a small window.
void MorphPage::resized()
{
    const int W = getWidth(), H = getHeight();
    auto nn = [] (int v) { return std::max (0, v); };

    const int e = nn (H - 20);
    // The pad column is as wide as the pad is high, narrower where the right column's texts need
    // the room (in larger text); the pad is then a smaller square in the middle of its column.
    const int f = nn (std::min ({ W - 24, H - 42, W - 36 - rightColumnNeed() }));
    padArea = { 12, 10, f, e };
    morphButton.setBounds (20, 15, 22, 22);
    // With W 1200, H 700 and a right column need of 600, f is min (1176, 658, 564) = 564. The side
    // is then min (638, 544) = 544 and the pad sits at y = 42 + 94 / 2 = 89.
    const int side = nn (std::min (H - 62, f - 20));
    pad.setBounds (22, 42 + (nn (H - 62) - side) / 2, side, side);

    // The 36 is the two outer margins and the gap between the columns, 12 each. For f = 564 and W
    // = 1200 the panels are 600 wide, and their content starts at r = 602 and is l = 572 wide.
    const int rw = nn (W - f - 36);
    const int r = f + 38;
    const int l = nn (rw - 28);

    const int m = nn ((rw - 28) / 2);
    // Even cards go left and the first two on top, so A B stand over C D as on the pad. The cards
    // sit 10 px inside the panel with 8 px between them both ways.
    for (int i = 0; i < 4; ++i)
        cards[(size_t) i]->setBounds (i % 2 == 0 ? f + 34 : f + 42 + m, i < 2 ? 42 : 128, m, 78);
    cornersArea = { f + 24, 10, rw, std::min (e, 206) };
    const auto legend = cornerLegend();
    // A legend lower than the header means cornerLegend moved it under the cards, so the panel
    // grows to enclose it; the sections below start from this new bottom.
    if (legend.area.getY() > cornersArea.getY())
        cornersArea.setBottom (std::min (10 + e, legend.area.getBottom() + 8));

    // The morph section: 188 high, more where its lines grow in larger text.
    const int t = cornersArea.getBottom() + 10;
    const int valueH = textLineHeight (themeNumberFont (12.5f, kRegular), 15);
    // The knob keeps its design size (47) beside its value and caption, larger with larger text.
    const int knobSide = juce::roundToInt (47.0f * std::max (1.0f, theme::textScale()));
    const int knobH = knobSide + valueH + textLineHeight (themeFont (12.5f, kRegular), 16);
    const int notesH = 2 * lineHeightFor (themeFont (12.0f, kRegular)) + 2;
    // A knobH of 78 and a notesH of 32 give exactly 188; a knobH of 90 raises it to 200. The
    // window's remaining height still has the last word.
    const int hm = nn (std::min (H - 10 - t, std::max (188, 78 + knobH + notesH)));
    morphArea = { f + 24, t, rw, hm };
    morphToggle.setBounds (r, t + 34, std::min (l, 120), 30);
    unlockButton.setBounds (morphToggle.getRight() + 12, t + 35, nn (std::min (120, r + l - morphToggle.getRight() - 12)), 28);
    const int k = nn (std::min (hm - 84, knobH));
    timeKnob->setBounds (r, t + 74, std::min (l, 76), k);
    const int curveX = timeKnob->getRight() + 18;
    const int curveW = nn (std::min (130, r + l - curveX));
    const int captionH = textLineHeight (themeFont (12.0f, kRegular), 22);
    curveCaption = { curveX, t + 80, curveW, captionH };
    curveCombo.setBounds (curveX, t + 80 + captionH, curveW, nn (std::min (28, t + hm - (t + 80 + captionH))));
    const int togglesX = curveX + curveW + 26;
    // Continuing the example of r + l = 1174: the toggles start at 852, so a slot is 322 / 3 = 107
    // px and each toggle is 97 wide.
    const int slot = nn (std::min ((r + l - togglesX) / 3, 130));
    const int toggleY = t + 80 + (k - 24) / 2;
    ParamToggle* toggles[] = { &syncToggle, &lockFxToggle, &autoToggle };
    for (int i = 0; i < 3; ++i)
        toggles[i]->setBounds (togglesX + i * slot + 5, toggleY, nn (slot - 10), 24);
    notesLabel.setBounds (r, t + 78 + k, l, nn (t + hm - (t + 78 + k)));

    // The last section has no height of its own: it takes what is left, and at 0 paint and
    // listTexts skip its panel and title.
    const int v = t + hm + 10;
    const int hv = nn (H - 10 - v);
    variationsArea = { f + 24, v, rw, hv };
    const int amountH = nn (std::min (hv - 48, 26));
    amountCaption = { r, v + 36, std::min (l, 70), amountH };
    amountSlider.setBounds (amountCaption.getRight(), v + 36, nn (r + l - amountCaption.getRight()), amountH);
    const int column = l / 4;
    // Four columns in two rows: toggle 5 lands in the second column of the second row, at v + 126.
    for (int i = 0; i < 8; ++i)
        scopeToggles[(size_t) i].setBounds (r + (i % 4) * column, i < 4 ? v + 96 : v + 126, nn (column - 8), 24);

    // The width l less two gaps of 8, in thirds. With rw = 600 that is 556 / 3 = 185, and the
    // third button takes the rounding remainder and is 186 wide, so the row ends flush with the
    // content.
    const int actionWidth = nn ((rw - 44) / 3);
    const int actionHeight = nn (std::min (38, v + hv - (v + 170)));
    mutateButton.setBounds (r, v + 170, actionWidth, actionHeight);
    variationsButton.setBounds (r + actionWidth + 8, v + 170, actionWidth, actionHeight);
    breedButton.setBounds (r + 2 * (actionWidth + 8), v + 170, nn (r + l - (r + 2 * (actionWidth + 8))), actionHeight);
    const int historyY = v + 170 + actionHeight + 8;
    const int historyWidth = nn ((rw - 36) / 2);
    const int historyHeight = nn (std::min (30, v + hv - historyY));
    undoButton.setBounds (r, historyY, historyWidth, historyHeight);
    redoButton.setBounds (r + historyWidth + 8, historyY, nn (r + l - (r + historyWidth + 8)), historyHeight);
}

void MorphPage::paint (juce::Graphics& g)
{
    g.fillAll (P::bgWindow);
    for (auto* area : { &padArea, &cornersArea, &morphArea, &variationsArea })
        if (! area->isEmpty())
            drawPanel (g, area->toFloat(), 10.0f);
    std::vector<DrawnText> texts;
    listTexts (texts);
    drawTexts (g, texts);
}

void MorphPage::listTexts (std::vector<DrawnText>& out) const
{
    const std::pair<const juce::Rectangle<int>*, const char*> sections[] = {
        { &padArea, "MORPH PAD" }, { &cornersArea, "CORNERS" }, { &morphArea, "MORPH" }, { &variationsArea, "VARIATIONS" } };
    for (const auto& [area, title] : sections)
    {
        if (area->isEmpty())
            continue;
        // The pad's title starts further in to clear the power button, which ends at x = 42; the
        // title begins at 12 + 38 = 50.
        const int from = area == &padArea ? 38 : 10;
        out.push_back (sectionTitleText ({ area->getX() + from, area->getY(), std::max (0, area->getWidth() - from - 10), 32 }, title));
    }

    auto add = [&out] (const juce::String& text, juce::Rectangle<int> area, juce::Justification j, const char* role, juce::Colour colour)
    {
        DrawnText t { text, themeFont (12.0f, kRegular), area, j, 1, role };
        t.colour = colour;
        out.push_back (t);
    };
    const bool on = ui.getProcessor().morphOn.load();
    add (on ? "On" : "Off", padArea.withHeight (32).withTrimmedLeft (14).withTrimmedRight (14),
         juce::Justification::centredRight, "state", on ? P::accent : P::textFaint);
    out.push_back (cornerLegend());
    add ("Amount", amountCaption, juce::Justification::centredLeft, "caption", P::textDim);
    add ("Curve", curveCaption, juce::Justification::centred, "caption", P::textDim);
    // The caption hangs on the first scope toggle, so it follows that row: with the toggle at v +
    // 96 and a text height of 18 it starts at v + 74.
    const auto osc = scopeToggles[0].getBounds();
    const int changeH = textLineHeight (themeFont (12.0f, kRegular), 18);
    add ("Change", { osc.getX(), osc.getY() - 4 - changeH, 200, changeH }, juce::Justification::centredLeft, "caption", P::textFaint);
}

// Makes the whole 32 px header strip of the pad panel a switch. The power button inside it handles
// its own click, so one press doesn't toggle twice.
void MorphPage::mouseUp (const juce::MouseEvent& e)
{
    if (e.getDistanceFromDragStart() < 4 && padArea.withHeight (32).contains (e.getPosition()))
        toggleMorph();
}

// The label keeps its own font and colour, so both have to be set again when the look changes; the
// painted texts fetch theirs each time they are listed.
void MorphPage::lookAndFeelChanged()
{
    notesLabel.setFont (themeFont (12.0f, kRegular));
    notesLabel.setColour (juce::Label::textColourId, P::textDim);
}

} // namespace nemra::gui

/*
 * Builds the plugin's editor window: one content component laid out at a fixed design size and
 * scaled to the window by a transform, with a top bar, seven swappable pages and a keyboard strip.
 * A 30 Hz timer carries processor state (preset name, undo and redo, update status) into the
 * widgets, while clicks go straight to the processor. Menus open asynchronously and report a
 * number, so the code that builds a menu and the handler that decodes the number must agree on id
 * ranges. Saves for other synths run on their own thread and report back on the message thread,
 * where the editor may already be gone.
 */
#include "gui/shell/NemraEditor.h"

#include "convert/hive/HiveExport.h"
#include "convert/hive/HiveImport.h"
#include "convert/vital/VitalExport.h"
#include "convert/serum2/SerumExport.h"
#include "gui/shell/Animation.h"
#include "gui/shell/Overlays.h"
#include "model/ContentLocations.h"
#include "model/PresetFile.h"
#include "model/SafeText.h"
#include "model/SafeValueTree.h"
#include "plugin/NemraProcessor.h"
#include "tools/LabTools.h"
#include "tools/RandomSound.h"
#include "update/UpdateManager.h"

#include <charconv>
#include <cmath>

using namespace nemra;
using namespace nemra::gui;

namespace
{

using P = Palette;

// The settings menu gives these ids 1 to 6, and `handleSettingsMenuResult` uses id - 1 as the
// index. The menu loop and the handler's range both have the count 6 written out, so a new size
// means changing them too.
constexpr float kInterfaceSizes[] = { 0.6f, 0.7f, 0.8f, 0.9f, 1.0f, 1.25f };
// Menu ids 500 to 505 stand for these in order, again with the count written out in the menu loop
// and in the handler.
constexpr float kTextSizes[] = { 0.8f, 0.9f, 1.0f, 1.1f, 1.25f, 1.5f };
// Ids for themes in the settings menu. The first 100 take 400 to 499, just below the text sizes at
// 500; later ones take 1000 plus their full index. Theme 99 gets 499 and theme 100 gets 1100, so
// neither range meets 500 to 505 or 600 and 601.
constexpr int kThemeIds = 400, kThemeIdsFar = 1000, kMaxNearThemes = 100;

juce::File userFolder()
{
    return ContentLocations::instance().userFolder();
}

juce::File favouritesFile()
{
    return userFolder().getChildFile ("favourites.txt");
}

// One full path per line, in file order. Blank lines are dropped, but a kept line is not trimmed,
// so it still compares equal to the path that was written.
juce::StringArray readFavourites()
{
    juce::StringArray lines;
    for (const auto& line : juce::StringArray::fromLines (readTextFileOrEmpty (favouritesFile(), 4 << 20)))
            if (line.trim().isNotEmpty())
                lines.add (line);
    return lines;
}

// The shortest general form with up to six significant digits: 1.25f gives "1.25" and 0.8f gives
// "0.8". `to_chars` ignores the locale, so the decimal mark is a point whatever the system uses.
juce::String generalNumber (float v)
{
    char buffer[32];
    const auto r = std::to_chars (buffer, buffer + sizeof (buffer), v, std::chars_format::general, 6);
    // `to_chars` writes no terminating zero, so the length comes from the end pointer.
    return juce::String (buffer, (size_t) (r.ptr - buffer));
}

// True at any depth below the folder, but not for the folder itself. The menus use it to tick the
// sub-menus that lead to the current preset; the empty file, meaning no preset file, is inside
// nothing.
bool isInside (const juce::File& file, const juce::File& folder)
{
    return file != juce::File() && file.isAChildOf (folder);
}

// Direct children only, ordered by path without regard to case. The preset menus and the previous
// and next buttons both get their order from here, so they agree.
juce::Array<juce::File> sortedChildren (const juce::File& folder, int type, const juce::String& pattern)
{
    auto list = folder.findChildFiles (type, false, pattern);
    std::sort (list.begin(), list.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0; });
    return list;
}

/** Fills a menu from a folder: sub-folders up to four levels below the root, then its preset files. */
void addFolderMenu (juce::PopupMenu& menu, const juce::File& folder, std::vector<juce::File>& files,
                    const juce::File& current, int depth)
{
    // Sub-folders are walked before the folder's own presets, so their files also come first in
    // `files`. That vector is shared by the whole preset menu and is only appended to while the
    // menu is built, which keeps the ids already given out valid.
    const auto folders = sortedChildren (folder, juce::File::findDirectories, "*");
    for (const auto& sub : folders)
    {
        // Built before it is attached, so a folder with no presets at any reachable depth gets no
        // entry.
        juce::PopupMenu subMenu;
        // A folder at depth 4 still lists its own files, but the menus of its sub-folders stay
        // empty and are dropped below. The limit also ends the recursion when a folder links back
        // to one of its parents.
        if (depth < 4)
            addFolderMenu (subMenu, sub, files, current, depth + 1);
        if (subMenu.getNumItems() > 0)
            menu.addSubMenu (sub.getFileName(), subMenu, true, nullptr, isInside (current, sub));
    }
    const auto presets = NemraEditor::presetFilesIn (folder);
    // The item count matters as well: folders may exist without any of them having produced a
    // sub-menu, and the separator would then stand at the top.
    if (! folders.isEmpty() && ! presets.isEmpty() && menu.getNumItems() > 0)
        menu.addSeparator();
    for (const auto& f : presets)
    {
        // The push comes first, so the id is 10000 plus this file's index: the first file of the
        // menu gets 10000, the second 10001. `handlePresetMenuResult` subtracts 10000 to find it
        // again.
        files.push_back (f);
        menu.addItem (10000 + (int) files.size() - 1, f.getFileNameWithoutExtension(), true, f == current);
    }
}

/** The synthesizer a sound was converted from; empty for sounds made here. */
juce::String originOf (const Patch& patch)
{
    // The import mark takes precedence over the source field. A source of "Nemra" counts as made
    // here, the same as an empty one.
    if (patch.imported.isNotEmpty())
        return patch.imported;
    if (patch.source.isNotEmpty() && patch.source != "Nemra")
        return patch.source;
    return {};
}

// Draws undo, or redo as its mirror image. Points are given once in an 18 by 14 box, and `pt`
// turns x into 18 - x when mirrored, so the arrowhead needs no second set of coordinates.
void paintHistoryIcon (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour, bool mirrored)
{
    const auto box = juce::Rectangle<float> (18.0f, 14.0f).withCentre (area.getCentre());
    auto pt = [&] (float x, float y) { return juce::Point<float> (box.getX() + (mirrored ? 18.0f - x : x), box.getY() + y); };
    juce::Path p;
    // The arc takes angles rather than points, so `pt` cannot mirror it. Its angles are negated
    // and swapped instead: -1.2 to 2.6 becomes -2.6 to 1.2.
    const auto c = pt (9.0f, 9.0f);
    if (mirrored)
        p.addCentredArc (c.x, c.y, 6.5f, 6.5f, 0.0f, -2.6f, 1.2f, true);
    else
        p.addCentredArc (c.x, c.y, 6.5f, 6.5f, 0.0f, -1.2f, 2.6f, true);
    // The arrowhead's middle point, (2.825, 8.5), lies just below the arc's open end at about
    // (2.9, 6.6). The first point is slightly left of the box, so the drawing is a little wider
    // than 18.
    p.startNewSubPath (pt (-0.675f, 4.5f));
    p.lineTo (pt (2.825f, 8.5f));
    p.lineTo (pt (6.825f, 5.5f));
    g.setColour (colour);
    g.strokePath (p, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// A gear outline of eight teeth with a hole, stroked as one path. The badge is a separate dot on
// top.
void paintSettingsIcon (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour, bool badge)
{
    const auto c = area.getCentre();
    juce::Path gear;
    for (int i = 0; i < 8; ++i)
    {
        // Angles run clockwise from the top, because `at` uses sine for x and minus cosine for y.
        // A tooth has four points: two on the 6.3 radius, 0.27 radians either side of its centre,
        // and two on the 8.5 radius at 0.17. The line to the next tooth's first point forms the
        // gap.
        const float a = juce::MathConstants<float>::twoPi * (float) i / 8.0f;
        auto at = [&] (float angle, float r) { return juce::Point<float> (c.x + r * std::sin (angle), c.y - r * std::cos (angle)); };
        if (i == 0)
            gear.startNewSubPath (at (a - 0.27f, 6.3f));
        else
            gear.lineTo (at (a - 0.27f, 6.3f));
        gear.lineTo (at (a - 0.17f, 8.5f));
        gear.lineTo (at (a + 0.17f, 8.5f));
        gear.lineTo (at (a + 0.27f, 6.3f));
    }
    gear.closeSubPath();
    gear.addEllipse (c.x - 2.6f, c.y - 2.6f, 5.2f, 5.2f);
    g.setColour (colour);
    g.strokePath (gear, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    if (badge)
    {
        // The dot is 8 wide and starts 11 from the right edge, which leaves 3 pixels beside it,
        // the same as above it. It keeps the accent colour whatever state colour the icon is drawn
        // in.
        g.setColour (P::accent);
        g.fillEllipse (area.getRight() - 11.0f, area.getY() + 3.0f, 8.0f, 8.0f);
    }
}

// A filled heart is painted in the accent colour and ignores `colour`, which serves the outlined
// state alone.
void paintFavouriteIcon (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour, bool filled)
{
    const auto box = juce::Rectangle<float> (16.0f, 14.0f).withCentre (area.getCentre());
    auto pt = [&] (float x, float y) { return juce::Point<float> (box.getX() + x, box.getY() + y); };
    juce::Path heart;
    heart.startNewSubPath (pt (8.0f, 14.0f));
    // The two curves mirror each other about x = 8: a control point at -2.4 on the left answers
    // 18.4 on the right. These points lie outside the 16 wide box, but the curves do not reach
    // them.
    heart.cubicTo (pt (-2.4f, 6.3f), pt (0.8f, -2.1f), pt (8.0f, 3.5f));
    heart.cubicTo (pt (15.2f, -2.1f), pt (18.4f, 6.3f), pt (8.0f, 14.0f));
    heart.closeSubPath();
    if (filled)
    {
        g.setColour (P::accent);
        g.fillPath (heart);
    }
    else
    {
        g.setColour (colour);
        g.strokePath (heart, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

// The texts have no full stop at the end, because the chip tooltip adds ". Drag onto a knob to
// modulate it." The eight sources on the chips each have a case here; the default covers other
// sources by their own names.
juce::String sourceHelpText (ModSource source)
{
    switch (source)
    {
        case modsrc::velocity: return "Velocity: how hard a key is struck";
        case modsrc::note: return "Note: the key played, low to high";
        case modsrc::modWheel: return "Mod wheel";
        case modsrc::aftertouch: return "Pressure (aftertouch): pressing into a held key";
        case modsrc::pitchBend: return "Pitch bend";
        case modsrc::noteOnRand1: return "Random: a new value on every note";
        case modsrc::noteOnAlt1: return "Alternate: flips between two values from note to note";
        case modsrc::releaseVelocity: return "Lift (release velocity): how fast a key is let go";
        default: return sentenceCase (modSourceName (source));
    }
}

/** Every component's resized, then its children's, depth first. */
void relayoutTree (juce::Component& c)
{
    // Called directly because setting unchanged bounds does not trigger `resized`, and a new text
    // scale alters layouts without altering sizes. The parent goes first so that the children then
    // work from their new bounds.
    c.resized();
    for (auto* child : c.getChildren())
        relayoutTree (*child);
}

} // namespace

//==============================================================================
NemraEditor::PresetBar::PresetBar (NemraEditor& e)
    : editor (e),
      prev ("prev", [] (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour c)
            { drawChevron (g, juce::Rectangle<float> (8.0f, 12.0f).withCentre (r.getCentre()), c, 0, 1.8f); }),
      next ("next", [] (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour c)
            { drawChevron (g, juce::Rectangle<float> (8.0f, 12.0f).withCentre (r.getCentre()), c, 1, 1.8f); }),
      menu ("menu", [] (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour c) { drawMenuIcon (g, r, c); }),
      favourite ("favourite", [this] (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour c)
                 { paintFavouriteIcon (g, r, c, editor.isFavourite()); })
{
    prev.setTooltip ("Previous preset in the folder");
    next.setTooltip ("Next preset in the folder");
    menu.setTooltip ("Preset menu");
    favourite.setTooltip ("Favourite");
    // The bar holds no preset logic: each button forwards to the editor, which also owns the menu
    // results.
    prev.onClick = [this] { editor.stepPreset (-1); };
    next.onClick = [this] { editor.stepPreset (1); };
    menu.onClick = [this] { editor.showPresetMenu (&menu); };
    // The heart asks `isFavourite` whenever it paints, so after the toggle a repaint is enough and
    // no second copy of the state is kept.
    favourite.onClick = [this] { editor.toggleFavourite(); favourite.repaint(); };
    for (auto* b : { &prev, &next, &menu, &favourite })
        addAndMakeVisible (b);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setRepaintsOnMouseActivity (true);
}

// Hands out the width piece by piece, in the order previous, favourite, menu, gap, next, each
// taking no more than is left. A narrow bar so ends with zero-width buttons instead of negative
// sizes. At the usual 360 wide: previous at 2, favourite at 324, menu at 290, next at 248, and 200
// pixels for the name.
void NemraEditor::PresetBar::resized()
{
    const int w = getWidth(), h = getHeight();
    // Two pixels stay free at each end; a bar under 5 wide has nothing to share out.
    const int n = w < 5 ? 0 : w - 4;
    const int prevW = std::min (n, 34);
    prev.setBounds (2, 0, prevW, h);
    int remaining = n - prevW;
    const int favW = std::min (remaining, 34);
    favourite.setBounds (2 + n - favW, 0, favW, h);
    remaining -= favW;
    const int menuW = std::min (remaining, 34);
    menu.setBounds (favourite.getX() - menuW, 0, menuW, h);
    remaining -= menuW;
    const int gap = std::min (remaining, 8);
    remaining -= gap;
    const int nextW = std::min (remaining, 34);
    next.setBounds (menu.getX() - gap - nextW, 0, nextW, h);
    const int nameX = 2 + prevW + 6;
    // Set here for two users: the name is drawn in it, and `mouseUp` tests clicks against it.
    nameBox = { nameX, 0, std::max (0, next.getX() - 6 - nameX), h };
}

void NemraEditor::PresetBar::paint (juce::Graphics& g)
{
    // Passing true counts the child buttons as well, so the bar stays lit while the pointer is on
    // one of them.
    drawHighlightPanel (g, getLocalBounds().toFloat(), 8.0f, isMouseOverOrDragging (true) ? 0.35f : 0.0f);
    g.setColour (P::outline);
    // The divider stands in the middle of the 8 pixel gap between the next and menu buttons. Its
    // height stops at zero for a bar lower than 20.
    g.fillRect ((float) menu.getX() - 4.0f, 10.0f, 1.0f, std::max (0.0f, (float) getHeight() - 20.0f));
    std::vector<nemra::gui::DrawnText> texts;
    listTexts (texts);
    drawTexts (g, texts);
}

// Describes the text without drawing it. `paint` draws from the same list, so whatever measures
// these entries sees exactly what appears on screen.
void NemraEditor::PresetBar::listTexts (std::vector<nemra::gui::DrawnText>& out) const
{
    nemra::gui::DrawnText t { shownName, themeFont (15.0f, kMedium), nameBox, juce::Justification::centred, 1, "preset name" };
    t.colour = P::text;
    t.elides = true; // a long preset name ends in an ellipsis and is whole in the tooltip
    out.push_back (t);
}

// The child buttons receive their own clicks, so this sees clicks on the bar itself. It compares
// the release position, and the menu is anchored to the whole bar here rather than to the menu
// button.
void NemraEditor::PresetBar::mouseUp (const juce::MouseEvent& e)
{
    if (nameBox.contains (e.getPosition()))
        editor.showPresetMenu (this);
}

// The timer calls this 30 times a second, so an unchanged name returns at once and causes no
// repaint. A new name usually means a new preset file, whose favourite state may differ, hence the
// heart is repainted too.
void NemraEditor::PresetBar::setName (const juce::String& newName)
{
    if (newName == shownName)
        return;
    shownName = newName;
    favourite.repaint();
    repaint();
}

//==============================================================================
NemraEditor::Content::Content (NemraEditor& e, UiContext& c)
    : editor (e),
      ctx (c),
      tabs ({ "Sound", "Effects", "Modulation", "Arp", "Clip", "Lab", "Global" }, {}),
      presetBar (std::make_unique<PresetBar> (e)),
      undoButton ("undo", [] (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour col) { paintHistoryIcon (g, r, col, false); }),
      redoButton ("redo", [] (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour col) { paintHistoryIcon (g, r, col, true); }),
      meter (c),
      outKnob (c, ModuleType::global, 0, 0, "Out"),
      soundPage (std::make_unique<OscPage> (c)),
      fxPage (std::make_unique<FxPage> (c)),
      matrixPage (std::make_unique<MatrixPage> (c)),
      arpPage (std::make_unique<ArpPage> (c)),
      clipPage (std::make_unique<ClipPage> (c)),
      labPage (std::make_unique<LabPage> (c)),
      globalPage (std::make_unique<GlobalPage> (c)),
      pitchWheel (e.getProcessor(), true),
      modWheel (e.getProcessor(), false),
      arpSwitch (c, ModuleType::global, 0, 41, "Arp"),
      clipSwitch (c, ModuleType::global, 0, 42, "Clip"),
      settingsButton ("settings", [this] (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour col)
                      { paintSettingsIcon (g, r, col, updateBadge); }),
      octaveDownButton ("octave down", [] (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour col)
                        { drawChevron (g, juce::Rectangle<float> (12.0f, 8.0f).withCentre (r.getCentre()), col, 3, 1.8f); }),
      octaveUpButton ("octave up", [] (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour col)
                      { drawChevron (g, juce::Rectangle<float> (12.0f, 8.0f).withCentre (r.getCentre()), col, 2, 1.8f); }),
      keyboard (e.getProcessor().keyboardState)
{
    // The order must match the tab names, since a tab's index is the page index. Other code also
    // uses the numbers directly: 1 for Effects, 5 for Lab and 6 for Global.
    pages = { soundPage.get(), fxPage.get(), matrixPage.get(), arpPage.get(), clipPage.get(), labPage.get(), globalPage.get() };

    tabs.onChange = [this] (int i) { showPage (i); };
    tabs.textHeight = 14.5f;
    const auto tabFont = themeFont (14.5f, kMedium);
    tabs.totalWidth = 0;
    // A tab is as wide as its caption plus 28 pixels of padding. The sum gives the strip's width
    // in `resized`, and the preset bar is placed from its right edge.
    for (const auto& name : tabs.names)
    {
        tabs.widths.push_back ((int) std::ceil (tabFont.getStringWidthFloat (name)) + 28);
        tabs.totalWidth += tabs.widths.back();
    }
    soundPage->onOpenEffectsPage = [this] { showPage (1); };

    undoButton.setTooltip ("Undo");
    redoButton.setTooltip ("Redo");
    octaveDownButton.setTooltip ("Keyboard octave down");
    octaveUpButton.setTooltip ("Keyboard octave up");
    freezeButton.setTooltip ("Freeze: capture the last seconds of the sound and play them on the keyboard (Lab, Freeze)");
    settingsButton.setTooltip ("Settings: interface size, themes, text size and updates");
    settingsButton.framed = true;
    undoButton.onClick = [this] { editor.getProcessor().undo(); };
    redoButton.onClick = [this] { editor.getProcessor().redo(); };
    settingsButton.onClick = [this] { editor.showSettingsMenu (&settingsButton); };
    octaveDownButton.onClick = [this] { octave (-12); };
    octaveUpButton.onClick = [this] { octave (12); };
    // Switches to the Lab page first, so the tool that takes the capture is on screen when it
    // starts.
    freezeButton.onClick = [this] { showPage (5); labPage->freezeNow(); };

    // The knob's own label is off because `listTexts` puts the caption "Out" to its left.
    outKnob.showLabel = false;
    outKnob.resized();
    outKnob.slider.getProperties().set ("accent", 0);
    arpSwitch.button.getProperties().set ("accent", 0);
    clipSwitch.button.getProperties().set ("accent", 1);
    arpSwitch.button.getProperties().set ("textLeft", true);
    clipSwitch.button.getProperties().set ("textLeft", true);

    for (auto* comp : std::initializer_list<juce::Component*> { &tabs, presetBar.get(), &undoButton, &redoButton, &meter,
                                                               &freezeButton, &outKnob, &pitchWheel, &modWheel, &arpSwitch,
                                                               &clipSwitch, &settingsButton, &octaveDownButton,
                                                               &octaveUpButton, &keyboard })
        addAndMakeVisible (comp);

    // The order is the layout: `resized` fills rows of four, so Vel, Note, Wheel and Press form
    // the upper row and Bend, Rand, Alt and Lift the lower.
    const std::pair<ModSource, const char*> chipTable[] = {
        { modsrc::velocity, "Vel" },       { modsrc::note, "Note" },      { modsrc::modWheel, "Wheel" },
        { modsrc::aftertouch, "Press" },   { modsrc::pitchBend, "Bend" }, { modsrc::noteOnRand1, "Rand" },
        { modsrc::noteOnAlt1, "Alt" },     { modsrc::releaseVelocity, "Lift" },
    };
    for (const auto& [source, label] : chipTable)
    {
        auto chip = std::make_unique<ModSourceChip> (source, label);
        chip->setTooltip (sourceHelpText (source) + ". Drag onto a knob to modulate it.");
        // The hovered source goes into the context shared with the pages, so the chips need no
        // knowledge of which knobs follow them.
        chip->onHover = [this] (ModSource s) { ctx.hoveredSource = s; };
        addAndMakeVisible (*chip);
        chips.push_back (std::move (chip));
    }

    // Added hidden; `showPage` below makes one of them visible.
    for (auto* page : pages)
        addChildComponent (page);

    // From C to C five octaves up, both ends included, which is 61 notes and 36 white keys.
    // `resized` divides the keyboard's width by that 36.
    keyboard.setAvailableRange (baseNote, baseNote + 60);
    // Runs last because it needs the pages added. The component has no width yet, so the first
    // page appears without an animation.
    showPage (0);
}

NemraEditor::Content::~Content() = default;

void NemraEditor::Content::octave (int delta)
{
    // The lowest key stays between 0 and 60, which keeps the highest at or below 120, inside the
    // MIDI range. From 48, one step up gives 60 and a further one stays there.
    baseNote = juce::jlimit (0, 60, baseNote + delta);
    keyboard.setAvailableRange (baseNote, baseNote + 60);
    // The octave caption is painted by this component and not by the keyboard, so it needs its own
    // repaint.
    repaint();
}

juce::String NemraEditor::Content::octaveCaption() const
{
    // Names the lowest key shown, with note 60 as C4: 60 / 12 - 1 is 4. The lowest setting, 0,
    // reads C-1.
    return "C" + juce::String (baseNote / 12 - 1);
}

// Shows one page and hides the others. The index is used unchecked, so callers must pass 0 to 6.
// Calling it with the page already shown is harmless: the visibility is set again and nothing
// moves.
void NemraEditor::Content::showPage (int page)
{
    auto* old = pages[(size_t) currentPage];
    // No animation when the page stays the same, when the old one is not visible, or before the
    // component has a size.
    const bool animate = page != currentPage && old != nullptr && old->isVisible() && getWidth() > 0;
    // Moving to a later tab brings the new page in from the right while the old one leaves to the
    // left; an earlier tab reverses both.
    const int direction = page > currentPage ? 1 : -1;

    currentPage = page;
    tabs.selected = page;
    tabs.repaint();
    if (animate)
        anim::crossFade (*old, 200, direction > 0 ? -20.0f : 20.0f, 0.0f);
    for (size_t i = 0; i < pages.size(); ++i)
        pages[i]->setVisible ((int) i == page);

    if (animate)
    {
        // The callbacks run after this function has returned and may outlive the page, so they
        // hold a pointer that turns null when it is deleted.
        juce::Component::SafePointer<juce::Component> safe (pages[(size_t) page]);
        anim::run (*pages[(size_t) page], 220,
                   [safe, direction] (float t)
                   {
                       // The offset shrinks as t grows: 20 pixels at t = 0, 10 at 0.5 and none at
                       // 1, with the sign taken from the direction.
                       if (auto* p = safe.getComponent())
                           p->setTransform (juce::AffineTransform::translation ((float) direction * 20.0f * (1.0f - t), 0.0f));
                   },
                   [safe]
                   {
                       // Removes the transform altogether at the end, so the page rests exactly on
                       // its bounds.
                       if (auto* p = safe.getComponent())
                           p->setTransform ({});
                   });
    }
}

// Works in design coordinates; the window's real size enters only through the editor's transform.
void NemraEditor::Content::resized()
{
    const int W = getWidth(), H = getHeight();
    tabs.setBounds (150, 14, tabs.totalWidth, 36);
    presetBar->setBounds (tabs.getRight() + 32, 13, 360, 38);
    // From here to the undo button, each control is placed from the left edge of the one before
    // it, starting at the window's right edge. The order of these calls therefore matters, and
    // moving one shifts those after it.
    settingsButton.setBounds (W - 48, 16, 32, 32);
    outKnob.setBounds (settingsButton.getX() - 60, 10, 44, 44);
    freezeButton.setBounds (outKnob.getX() - 124, 16, 76, 32);
    meter.setBounds (freezeButton.getX() - 128, 20, 112, 24);
    redoButton.setBounds (meter.getX() - 46, 17, 30, 30);
    undoButton.setBounds (redoButton.getX() - 34, 17, 30, 30);
    // The pages fill what the two bars leave: 64 at the top and 84 at the bottom, together 148.
    // `paint` draws the bars with the same numbers.
    for (auto* page : pages)
        page->setBounds (0, 64, W, H - 148);
    pitchWheel.setBounds (16, H - 76, 30, 52);
    modWheel.setBounds (56, H - 76, 30, 52);
    arpSwitch.setBounds (104, H - 70, 84, 24);
    clipSwitch.setBounds (104, H - 38, 84, 24);
    // The chips are 46 pixels wide, wider when the text scale makes a label need more (with
    // the chip's padding); the keyboard then starts further right.
    int chipW = 46;
    for (const auto& chip : chips)
        chipW = std::max (chipW, ModSourceChip::widthFor (chip->label));
    // The remainder gives the column and the quotient the row. Chip 5 at width 46 is in column 1
    // and row 1, so it sits at x = 204 + 50 = 254 and y = H - 38.
    for (size_t i = 0; i < chips.size(); ++i)
        chips[i]->setBounds (204 + (chipW + 4) * (int) (i % 4), H - 70 + 32 * (int) (i / 4), chipW, 26);
    // Chips 46 wide end the block at 204 + 200, and 12 of margin gives exactly 416. Chips of 60
    // would move the keyboard to 204 + 256 + 12 = 472.
    const int keyboardX = std::max (416, 204 + 4 * (chipW + 4) + 12);
    keyboard.setBounds (keyboardX, H - 76, W - 64 - keyboardX, 68);
    // Shared over the 36 white keys of the range set in `octave`, so the keys fill the keyboard
    // from edge to edge at any chip width.
    keyboard.setKeyWidth ((float) (W - 64 - keyboardX) / 36.0f);
    // The two buttons leave 28 pixels between them, from H - 56 to H - 28, where `listTexts` puts
    // the octave caption.
    octaveUpButton.setBounds (W - 52, H - 76, 36, 20);
    octaveDownButton.setBounds (W - 52, H - 28, 36, 20);
}

void NemraEditor::Content::paint (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    g.fillAll (P::bgWindow);
    g.setColour (P::bgDeep);
    g.fillRect (0, 0, W, 64);
    g.setColour (P::outline);
    g.fillRect (0, 63, W, 1);
    drawLogoMark (g, { 20.0f, 16.0f, 32.0f, 32.0f }, P::accent, P::signal);
    g.setColour (P::bgDeep);
    g.fillRect (0, H - 84, W, 84);
    g.setColour (P::outline);
    g.fillRect (0, H - 84, W, 1);
    std::vector<DrawnText> texts;
    listTexts (texts);
    // Matched by position to the entries of `listTexts`: product name, Out, Pitch, Mod, octave.
    // The loop stops at the shorter of the two lists, so a text added there also needs a colour
    // here or it is not drawn.
    const juce::Colour colours[] = { P::text, P::textDim, P::textDim, P::textDim, P::text };
    for (size_t i = 0; i < texts.size() && i < std::size (colours); ++i)
    {
        g.setColour (colours[i]);
        drawFitted (g, texts[i]);
    }
}

// The boxes are taken from the controls' current bounds, so they are right only after `resized`
// has placed those controls.
void NemraEditor::Content::listTexts (std::vector<DrawnText>& out) const
{
    out.push_back ({ "Nemra", themeFont (22.0f, kMedium), { 62, 0, 80, 64 }, juce::Justification::centredLeft, 1, "product name" });
    out.push_back ({ "Out", themeFont (12.5f, kRegular), { outKnob.getX() - 40, outKnob.getY(), 34, outKnob.getHeight() },
                     juce::Justification::centredRight, 1, "caption" });
    for (const auto& [wheel, name] : { std::pair<const juce::Component*, const char*> { &pitchWheel, "Pitch" }, { &modWheel, "Mod" } })
        out.push_back ({ name, themeFont (12.5f, kRegular), { wheel->getX() - 10, wheel->getBottom() + 2, wheel->getWidth() + 20, 16 },
                         juce::Justification::centred, 1, "caption" });
    // The number font keeps the digits on one advance, so the caption does not change width from
    // one digit to another. The height is held at zero or more in case the buttons meet.
    out.push_back ({ octaveCaption(), themeNumberFont (13.0f, kMedium),
                     { octaveUpButton.getX(), octaveUpButton.getBottom(), octaveUpButton.getWidth(),
                       std::max (0, octaveDownButton.getY() - octaveUpButton.getBottom()) },
                     juce::Justification::centred, 1, "octave" });
}

//==============================================================================
float NemraEditor::readInterfaceScale (const juce::File& settingsFile)
{
    // The scale used when no line starts with "scale=". If several do, the last one wins.
    float scale = 0.8f;
    for (const auto& line : juce::StringArray::fromLines (readTextFileOrEmpty (settingsFile, 1 << 20)))
        if (line.startsWith ("scale="))
        {
            // Not getFloatValue, whose exponent overflows.
            const double v = leadingFiniteDouble (textView (line.fromFirstOccurrenceOf ("=", false, false)));
            // Limited while still a double, because converting a double outside the float range is
            // undefined. A stored 1e300 becomes 10 here and 2 at the return.
            scale = (float) std::clamp (v, -10.0, 10.0);
        }
    // The range a window may open with: "scale=1.25" passes unchanged, while "scale=0.1" gives
    // 0.5.
    return juce::jlimit (0.5f, 2.0f, scale);
}

juce::Array<juce::File> NemraEditor::presetFilesIn (const juce::File& folder)
{
    juce::Array<juce::File> result;
    // The wildcard is one string with its patterns separated by semicolons. The folder is listed
    // once and filtered here, ignoring case, so the result does not depend on how the file system
    // treats capitals.
    const auto patterns = juce::StringArray::fromTokens (presetFileWildcard(), ";", "");
    for (const auto& f : sortedChildren (folder, juce::File::findFiles, "*"))
        for (const auto& pattern : patterns)
            if (f.getFileName().matchesWildcard (pattern.trim(), true))
            {
                result.add (f);
                // A file that fits two patterns is still listed once.
                break;
            }
    return result;
}

NemraEditor::NemraEditor (NemraProcessor& p) : juce::AudioProcessorEditor (p), processor (p), ctx (p)
{
    setLookAndFeel (&lookAndFeel);
    setWantsKeyboardFocus (true);

    // Made before the window gets its size, since `resized` scales it and does nothing while it is
    // null.
    content = std::make_unique<Content> (*this, ctx);
    content->setLookAndFeel (&lookAndFeel);
    // The content keeps this size for life; changing the window changes only its transform.
    content->setSize (kDesignWidth, kDesignHeight);
    setMenuRoot (*content);
    addAndMakeVisible (*content);

    setResizable (true, true);
    // Both limits have the 1.6 ratio fixed below, so the smallest and largest windows can be
    // reached without breaking it.
    setResizeLimits (768, 480, 3072, 1920);
    if (auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio (1.6);

    const float scale = readInterfaceScale (userFolder().getChildFile ("settings.txt"));
    setSize ((int) ((float) kDesignWidth * scale), (int) ((float) kDesignHeight * scale));

    if (auto* updates = processor.getUpdateManager())
        updates->checkIfDue();

    // Remembers the text scale the content was just laid out with, so `appearanceChanged` can tell
    // a new scale from a mere change of colours.
    appliedTextScale = theme::textScale();
    theme::addListener (this);
    // Started last, because the callback uses the content and its controls without checking them.
    startTimerHz (30);
}

NemraEditor::~NemraEditor()
{
    // The theme listener and the timer go first, since both call into the content that is taken
    // apart below.
    theme::removeListener (this);
    stopTimer();
    // Overlays and menus belonging to the content are dismissed while it still exists.
    dismissAll (content.get());
    // The look-and-feel is a member of the editor, and JUCE requires that no component still
    // refers to one when it is destroyed. Both references are therefore cleared here, before the
    // members go.
    content->setLookAndFeel (nullptr);
    content.reset();
    setLookAndFeel (nullptr);
    chooser.reset();
}

void NemraEditor::paint (juce::Graphics& g)
{
    g.fillAll (P::bgWindow);
}

void NemraEditor::resized()
{
    if (content != nullptr)
    {
        // The width alone sets the scale; the fixed aspect ratio makes the height follow. A window
        // half the design width shows everything at 0.5.
        const float s = (float) getWidth() / (float) kDesignWidth;
        content->setTransform (juce::AffineTransform::scale (s));
    }
}

bool NemraEditor::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Command means Ctrl on Windows and Linux and Cmd on macOS. Combinations with Alt are refused,
    // as AltGr arrives as Ctrl+Alt on Windows and is used for typing characters.
    if (! mods.isCommandDown() || mods.isAltDown())
        return false;
    // The key code may come as a small or a capital letter, so it is raised before the
    // comparisons. Shift is read from the modifiers instead.
    const auto code = juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) key.getKeyCode());
    if (code == 'Z' && ! mods.isShiftDown())
    {
        processor.undo();
        // True marks the key as used even when there was nothing to undo. Other keys return false
        // and pass on to whoever is next in line.
        return true;
    }
    if ((code == 'Z' && mods.isShiftDown()) || (code == 'Y' && ! mods.isShiftDown()))
    {
        processor.redo();
        return true;
    }
    return false;
}

void NemraEditor::timerCallback()
{
    // Refreshes the shared context first, before the controls below are brought up to date.
    ctx.refresh();
    auto name = processor.getProgramName (0);
    if (name.isEmpty())
        name = "Init";
    content->presetBar->setName (name);
    content->undoButton.setEnabled (processor.canUndo());
    content->redoButton.setEnabled (processor.canRedo());

    if (auto* updates = processor.getUpdateManager())
    {
        const int state = updates->getStatus().state;
        const bool badge = state == UpdateManager::Available || state == UpdateManager::Downloading || state == UpdateManager::Ready;
        // Repaints the settings button only when the dot appears or goes, not on each tick.
        if (badge != content->updateBadge)
        {
            content->updateBadge = badge;
            content->settingsButton.repaint();
        }

        // One overlay at a time, and none before the content is on screen. Returning here leaves
        // `startupCheckDone` unset, so the startup check waits until the editor can really be
        // seen.
        if (tour != nullptr || updatePanel != nullptr || ! content->isShowing())
            return;
        if (! startupCheckDone)
        {
            // Set before anything is shown, so the check runs once for this editor whatever its
            // result.
            startupCheckDone = true;
            // State 2 opens the tour with the first-run welcome and state 1 with the news wording;
            // other values open nothing.
            const int tourState = updates->tourState();
            if (tourState == 1 || tourState == 2)
                showWhatsNew (tourState == 2);
        }
        else if (updates->takeAnnouncement())
        {
            // Reached from the tick after the startup check onwards, and only with no tour or
            // panel open. An announcement is therefore asked for just when it can be shown.
            showUpdatePanel();
        }
    }
}

void NemraEditor::appearanceChanged()
{
    // The colours go into the look-and-feel first, so that components reacting to the change
    // message below read the new ones.
    lookAndFeel.applyThemeColours();
    content->sendLookAndFeelChange();
    const float scale = theme::textScale();
    // Laying out the whole tree again is needed only when text has changed size; a theme change
    // alone skips it. The small tolerance avoids comparing floats for equality.
    if (std::abs (scale - appliedTextScale) > 0.001f)
    {
        appliedTextScale = scale;
        relayoutTree (*content);
    }
    repaint();
}

//==============================================================================
bool NemraEditor::isFavourite() const
{
    // Reads the favourites file anew on each call and compares whole paths, so a preset that was
    // moved or renamed no longer counts. A sound without a file on disk is not a favourite.
    const auto current = processor.getCurrentPresetFile();
    return current.existsAsFile() && readFavourites().contains (current.getFullPathName());
}

void NemraEditor::toggleFavourite()
{
    const auto current = processor.getCurrentPresetFile();
    if (! current.existsAsFile())
        return;
    // The list is read again right before it is changed, so entries written meanwhile by another
    // editor are kept.
    auto lines = readFavourites();
    const auto path = current.getFullPathName();
    if (lines.contains (path))
        lines.removeString (path);
    else
        lines.add (path);
    // The folder may not exist before the first favourite is saved.
    userFolder().createDirectory();
    // The lines are already joined with their line ends, and the null argument tells JUCE to leave
    // those as they are.
    favouritesFile().replaceWithText (lines.joinIntoString ("\r\n"), false, false, nullptr);
}

void NemraEditor::loadPresetFromMenu (const juce::File& file)
{
    juce::String error;
    if (! processor.loadPreset (file, error))
        showMessage (*content, "Could not load preset", error);
}

void NemraEditor::stepPreset (int delta)
{
    const auto current = processor.getCurrentPresetFile();
    // With no preset file there is no folder to step through, so the buttons open the file dialog
    // instead.
    if (! current.existsAsFile())
    {
        loadPreset();
        return;
    }
    const auto files = presetFilesIn (current.getParentDirectory());
    if (files.isEmpty())
        return;
    const int i = files.indexOf (current);
    // Wraps round at both ends. With 5 files, stepping back from index 0 gives (0 - 1 + 5) % 5 =
    // 4, and forward from 4 gives 0. Adding the size keeps the sum from going negative. When the
    // current file is not in the list, the first one is taken.
    const int target = i < 0 ? 0 : (i + delta + files.size()) % files.size();
    loadPresetFromMenu (files[target]);
}

void NemraEditor::loadPreset()
{
    // Tries three places in turn: the folder of the current preset, the Serum 2 presets, then the
    // user's own presets.
    auto start = processor.getCurrentPresetFile().getParentDirectory();
    if (! start.isDirectory())
        start = ContentLocations::instance().serum2PresetFolder().getChildFile ("Presets");
    if (! start.isDirectory())
        start = userFolder().getChildFile ("Presets");
    // Held as a member because the dialog runs asynchronously and the chooser must live until it
    // reports back.
    chooser = std::make_unique<juce::FileChooser> ("Load preset", start, presetFileWildcard());
    juce::Component::SafePointer<NemraEditor> safe (this);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [safe] (const juce::FileChooser& fc)
                          {
                              const auto file = fc.getResult();
                              // A cancelled dialog gives an empty file, which does not exist, so
                              // nothing is loaded. The editor may also have been closed while the
                              // dialog was open.
                              if (auto* e = safe.getComponent(); e != nullptr && file.existsAsFile())
                                  e->loadPresetFromMenu (file);
                          });
}

void NemraEditor::savePreset()
{
    const auto folder = userFolder().getChildFile ("Presets");
    // Created before the dialog opens, so that it can start there on a first save.
    folder.createDirectory();
    // Removes characters a file name may not contain. A name left empty by this falls back to
    // "Init", just as the preset bar shows it.
    auto name = juce::File::createLegalFileName (processor.getProgramName (0));
    if (name.isEmpty())
        name = "Init";
    chooser = std::make_unique<juce::FileChooser> ("Save preset", folder.getChildFile (name + ".nemrapreset"), "*.nemrapreset;*.NEMRAPRESET");
    juce::Component::SafePointer<NemraEditor> safe (this);
    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::warnAboutOverwriting,
                          [safe] (const juce::FileChooser& fc)
                          {
                              auto file = fc.getResult();
                              auto* e = safe.getComponent();
                              if (e == nullptr || file == juce::File())
                                  return;
                              // A typed "Lead" is saved as "Lead.nemrapreset". The check ignores
                              // case, so an extension in capitals is kept.
                              if (! file.hasFileExtension ("nemrapreset"))
                                  file = file.withFileExtension ("nemrapreset");
                              if (! e->processor.savePreset (file))
                                  showMessage (*e->content, "Could not save preset", file.getFullPathName());
                          });
}

/** One save for another synth: what it writes, then what came of it. The message thread fills
    the first part; the save's thread fills the outcome and drops the sound. */
struct NemraEditor::SynthExport
{
    using Exporter = bool (*) (const Patch&, const juce::File&, juce::StringArray&, juce::String&);

    // Runs on the save's thread. The copied sound is dropped as soon as the file is done, so it is
    // not kept until the message thread reports the outcome.
    void run()
    {
        saved = exporter (sound, file, notes, error);
        sound = Patch();
    }

    // Null until `exportForSynth` sets it; `run` calls it without a check.
    Exporter exporter = nullptr;
    Patch sound; // owns its effect units: the live sound's may change while the save runs
    juce::File file;
    juce::String synth, bank, name;
    // Both pointers turn null when their target is deleted. They are set before the thread starts
    // and followed only in `finishExport`, on the message thread.
    juce::WeakReference<NemraProcessor> processor;
    juce::Component::SafePointer<NemraEditor> editor;

    // Written by `run` and read by `finishExport`, which is posted after `run` has returned, so no
    // lock is needed.
    bool saved = false;
    juce::StringArray notes;
    juce::String error;
};

void NemraEditor::exportForSynth (int kind)
{
    if (isExportRunning())
        return; // the menu shows the running save
    // 0 is Vital, 1 Hive and 2 Serum 2. The preset menu's ids 6, 7 and 8 map to these in that
    // order.
    kind = juce::jlimit (0, 2, kind);
    const auto sound = processor.getPatch();
    const auto origin = originOf (sound);
    if (origin.isNotEmpty())
    {
        showMessage (*content, "Made in " + origin,
                     "Only sounds made in Nemra are saved for other synths. This one was converted from " + origin
                         + ", and a second conversion would lose too much of it.");
        return;
    }

    // These names, the banks and the exporters below are all indexed by `kind`, so their order
    // must stay the same.
    const char* names[] = { "Vital", "Hive", "Serum 2" };
    // The Hive section of the preset menu accepts folders whose names start with "Nemra", so this
    // beginning is what makes exported Hive sounds appear there.
    const char* banks[] = { "Nemra Vital Bank", "Nemra Hive Bank", "Nemra Serum Bank" };
    const SynthExport::Exporter exporters[] = { nemra::exportVitalPreset, nemra::exportHivePreset, nemra::exportSerumPreset };
    auto job = std::make_shared<SynthExport>();
    job->exporter = exporters[kind];
    job->synth = names[kind];
    job->bank = banks[kind];
    // Used both as the file name and in the closing message. A sound without a name is saved as
    // "Nemra".
    job->name = juce::File::createLegalFileName (sound.name.isEmpty() ? juce::String ("Nemra") : sound.name);
    job->sound = duplicatePatch (sound);
    job->processor = &processor;
    job->editor = this;
    // Vital presets go one level deeper, into a "Presets" folder inside the bank, which is also
    // where the preset menu looks first. The other two lie directly in the bank.
    if (kind == 0)
        job->file = nemra::vitalFolder().getChildFile (job->bank).getChildFile ("Presets").getChildFile (job->name + ".vital");
    else if (kind == 1)
        job->file = nemra::hivePresetFolder().getChildFile (job->bank).getChildFile (job->name + ".h2p");
    else
        job->file = nemra::serumPresetFolder().getChildFile (job->bank).getChildFile (job->name + ".SerumPreset");

    // Counted as a Lab job, so the last processor waits for it to end. It runs without a stop
    // gate: a cancelled render would write a wrong file, and a save takes seconds at most.
    auto token = std::make_shared<LabJob>();
    auto body = [job, token]() mutable
    {
        job->run();
        // The posted call holds its own reference to the job, so the outcome lives until the
        // message thread has read it, even though the thread lets go of the job next.
        juce::MessageManager::callAsync ([job] { finishExport (*job); });
        job.reset(); // the token goes last
    };
    token.reset(); // the thread's copy keeps the job counted

    // Marks the save as running on the processor, which is what blocks a second one and fills the
    // menu's "Saving for" line.
    processor.beginSynthExport (job->synth);
    if (! JobRunner::launchThread (std::move (body)))
    {
        // When no thread starts, the body does not run and `finishExport` is not posted, so the
        // mark has to be taken back here or the menu would stay blocked.
        processor.endSynthExport();
        showMessage (*content, "Could not save for " + job->synth, "no thread is free");
    }
}

bool NemraEditor::isExportRunning() const noexcept
{
    // Asks the processor rather than the editor, so an editor opened during a save also knows
    // about it. An empty name means nothing is running.
    return processor.runningSynthExport().isNotEmpty();
}

void NemraEditor::finishExport (const SynthExport& job)
{
    // The save belongs to its processor: it ends there even with no editor open, and its outcome
    // shows in the editor that started it, else in one opened since.
    auto* proc = job.processor.get();
    if (proc == nullptr)
        return;
    proc->endSynthExport();
    auto* editor = job.editor.getComponent();
    // Gives null when there is no editor open, and the outcome is then not shown.
    if (editor == nullptr)
        editor = dynamic_cast<NemraEditor*> (proc->getActiveEditor());
    if (editor == nullptr)
        return;

    if (! job.saved)
    {
        showMessage (*editor->content, "Could not save for " + job.synth, job.error);
        return;
    }

    auto text = "In " + job.synth + "'s browser under " + job.bank + ": " + job.name;
    // A save can succeed and still have notes; they list what the other synth's format did not
    // take.
    if (! job.notes.isEmpty())
        text << "\n\nNot carried over\n" << job.notes.joinIntoString ("\n");
    showMessage (*editor->content, "Saved for " + job.synth, text);
}

void NemraEditor::showPresetMenu (juce::Component* anchor)
{
    // The files behind the menu ids. It is shared because the menu answers after this function has
    // returned, and the callback must still find the same list. The ids used here are 1 to 4 and 6
    // to 9 for single items, 500 to 509 for random sounds, from 1000 for favourites and from 10000
    // for files.
    auto files = std::make_shared<std::vector<juce::File>>();
    const auto current = processor.getCurrentPresetFile();
    const auto patch = processor.getPatch();
    const auto origin = originOf (patch);

    juce::PopupMenu menu;
    menu.addItem (1, "Load preset...");
    menu.addItem (2, "Save preset as...");
    juce::PopupMenu exports;
    // The items stay visible but grey when a save is running or the sound was converted, and the
    // lines added below say why.
    const bool canExport = origin.isEmpty() && ! isExportRunning();
    exports.addItem (8, "Serum 2", canExport);
    exports.addItem (6, "Vital", canExport);
    exports.addItem (7, "Hive", canExport);
    if (! canExport)
        exports.addSeparator();
    if (isExportRunning())
        exports.addItem (9, "Saving for " + processor.runningSynthExport() + "...", false);
    if (origin.isNotEmpty())
    {
        exports.addItem (9, "This sound came from " + origin, false);
        exports.addItem (9, "Only sounds made in Nemra go to other synths", false);
    }
    menu.addSubMenu ("Save for other synths", exports);
    menu.addItem (3, "Init patch");
    menu.addSeparator();
    menu.addSectionHeader ("Presets");

    const auto presets = userFolder().getChildFile ("Presets");
    const auto factoryFolder = presets.getChildFile ("Factory");
    juce::PopupMenu factory;
    addFolderMenu (factory, factoryFolder, *files, current, 0);
    menu.addSubMenu ("Factory", factory, factory.getNumItems() > 0, nullptr, isInside (current, factoryFolder));

    juce::PopupMenu user;
    for (const auto& sub : sortedChildren (presets, juce::File::findDirectories, "*"))
    {
        // The factory folder has its own menu above and would otherwise appear twice.
        if (sub == factoryFolder)
            continue;
        juce::PopupMenu subMenu;
        // Starts at depth 1 because this folder is already one level below the presets folder, so
        // the depth limit falls at the same place as in the other menus.
        addFolderMenu (subMenu, sub, *files, current, 1);
        if (subMenu.getNumItems() > 0)
            user.addSubMenu (sub.getFileName(), subMenu, true, nullptr, isInside (current, sub));
    }
    for (const auto& f : presetFilesIn (presets))
    {
        files->push_back (f);
        user.addItem (10000 + (int) files->size() - 1, f.getFileNameWithoutExtension(), true, f == current);
    }
    // Ticked for a preset anywhere under the presets folder except the factory part, which ticks
    // its own menu.
    menu.addSubMenu ("User", user, user.getNumItems() > 0, nullptr,
                     isInside (current, presets) && ! isInside (current, factoryFolder));

    juce::PopupMenu others;
    // Gathers whether the current preset belongs to one of the plugins below, so that the parent
    // entry can be ticked as well.
    bool inOthers = false;
    const auto serumFolder = ContentLocations::instance().serum2PresetFolder().getChildFile ("Presets");
    if (serumFolder.isDirectory())
    {
        juce::PopupMenu serum;
        addFolderMenu (serum, serumFolder, *files, current, 0);
        inOthers = inOthers || isInside (current, serumFolder);
        others.addSubMenu ("Serum 2", serum, serum.getNumItems() > 0, nullptr, isInside (current, serumFolder));
    }
    const auto spireFolders = ContentLocations::instance().findSpireFactoryPresets();
    if (! spireFolders.isEmpty())
    {
        juce::PopupMenu spire;
        bool inSpire = false;
        // A single folder is opened out directly in the Spire menu; with several, each non-empty
        // one gets a sub-menu under its own name.
        if (spireFolders.size() == 1)
            addFolderMenu (spire, spireFolders[0], *files, current, 0);
        else
            for (const auto& folder : spireFolders)
            {
                juce::PopupMenu sub;
                addFolderMenu (sub, folder, *files, current, 0);
                if (sub.getNumItems() > 0)
                    spire.addSubMenu (folder.getFileName(), sub, true, nullptr, isInside (current, folder));
            }
        for (const auto& folder : spireFolders)
            inSpire = inSpire || isInside (current, folder);
        inOthers = inOthers || inSpire;
        others.addSubMenu ("Spire", spire, spire.getNumItems() > 0, nullptr, inSpire);
    }
    const auto vitalBanks = nemra::vitalFolder();
    if (vitalBanks.isDirectory())
    {
        // A bank keeps its presets in its "Presets" folder when it has one.
        juce::PopupMenu vital;
        // Only the first level is listed here, since each folder at this level is a bank;
        // `addFolderMenu` goes through what is inside.
        auto banks = vitalBanks.findChildFiles (juce::File::findDirectories, false);
        std::sort (banks.begin(), banks.end());
        for (const auto& bank : banks)
        {
            const auto presetsFolder = bank.getChildFile ("Presets");
            juce::PopupMenu sub;
            addFolderMenu (sub, presetsFolder.isDirectory() ? presetsFolder : bank, *files, current, 0);
            if (sub.getNumItems() > 0)
                vital.addSubMenu (bank.getFileName(), sub, true, nullptr, isInside (current, bank));
        }
        inOthers = inOthers || isInside (current, vitalBanks);
        others.addSubMenu ("Vital", vital, vital.getNumItems() > 0, nullptr, isInside (current, vitalBanks));
    }
    const auto hiveFolder = ContentLocations::instance().hivePresetFolder();
    if (hiveFolder.isDirectory())
    {
        // Hive's own banks start with two digits; Nemra's exports go into "Nemra..." folders.
        juce::PopupMenu hive;
        auto banks = hiveFolder.findChildFiles (juce::File::findDirectories, false);
        std::sort (banks.begin(), banks.end());
        for (const auto& bank : banks)
        {
            const auto name = bank.getFileName();
            // A folder such as "01 Bass" passes by its two leading digits, and one named "Own" is
            // skipped. The length is tested first so that both characters exist.
            if (! ((name.length() >= 2 && juce::CharacterFunctions::isDigit (name[0]) && juce::CharacterFunctions::isDigit (name[1]))
                   || name.startsWith ("Nemra")))
                continue;
            juce::PopupMenu sub;
            addFolderMenu (sub, bank, *files, current, 0);
            if (sub.getNumItems() > 0)
                hive.addSubMenu (name, sub, true, nullptr, isInside (current, bank));
        }
        inOthers = inOthers || isInside (current, hiveFolder);
        others.addSubMenu ("Hive", hive, hive.getNumItems() > 0, nullptr, isInside (current, hiveFolder));
    }
    // A plugin whose folder exists adds an entry even when it holds no presets, greyed in that
    // case. The whole sub-menu is left out only when no such folder was found.
    if (others.getNumItems() > 0)
        menu.addSubMenu ("From other plugins", others, true, nullptr, inOthers);

    const auto favourites = readFavourites();
    juce::PopupMenu favouriteMenu;
    for (int n = 0; n < favourites.size(); ++n)
    {
        const juce::File f (favourites[n]);
        // The id is 1000 plus the line's index. A line that is not a full path is shown as
        // written, because no file name can be taken from it.
        favouriteMenu.addItem (1000 + n, juce::File::isAbsolutePath (favourites[n]) ? f.getFileNameWithoutExtension() : favourites[n],
                               true, f == current);
    }
    menu.addSubMenu ("Favourites", favouriteMenu, favourites.size() > 0);

    menu.addSeparator();
    juce::PopupMenu random;
    // The handler passes id - 501 on, so "Any" becomes -1 and the nine categories, 501 to 509,
    // become 0 to 8.
    random.addItem (500, "Any");
    random.addSeparator();
    for (int c = 0; c < 9; ++c)
        random.addItem (501 + c, randomSoundCategoryName (c));
    menu.addSubMenu ("Random sound", random);

    const auto notes = processor.getImportNotes();
    if (! notes.isEmpty())
    {
        menu.addSeparator();
        menu.addItem (4, "Show import notes (" + juce::String (notes.size()) + ")");
    }

    juce::Component::SafePointer<NemraEditor> safe (this);
    // The callback carries the lists the menu was built from. An id so still means the entry that
    // was clicked, even if files or favourites have changed while the menu was open.
    showMenu (menu, anchor != nullptr ? *anchor : *content, [safe, notes, favourites, files] (int id)
    {
        if (auto* e = safe.getComponent())
            e->handlePresetMenuResult (id, notes, favourites, *files);
    }, 300);
}

void NemraEditor::handlePresetMenuResult (int id, const juce::StringArray& notes, const juce::StringArray& favourites,
                                          const std::vector<juce::File>& files)
{
    // Closing the menu without a choice gives 0, which matches no branch. File ids are tested
    // before favourites, because both are above 1000 and a file id could otherwise be taken for a
    // favourite in a very long list.
    if (id == 1)
        loadPreset();
    else if (id == 2)
        savePreset();
    else if (id == 3)
        processor.loadPatch (makeInitPatch(), true);
    else if (id == 4)
        showMessage (*content, "Import notes", notes.joinIntoString ("\n"));
    else if (id >= 6 && id <= 8)
        exportForSynth (id == 6 ? 0 : (id == 7 ? 1 : 2));
    else if (id >= 500 && id <= 509)
        processor.randomize (id - 501);
    else if (id >= 10000 && id - 10000 < (int) files.size())
        loadPresetFromMenu (files[(size_t) (id - 10000)]);
    else if (id >= 1000 && id - 1000 < favourites.size())
    {
        const auto file = fileFromAbsolutePath (favourites[id - 1000]);
        // Filled in beforehand for a line that gives no usable file: `loadPreset` is then not
        // called and could not supply a message.
        juce::String error = "cannot read " + favourites[id - 1000];
        if (file == juce::File() || ! processor.loadPreset (file, error))
            showMessage (*content, "Could not load preset", error);
    }
}

void NemraEditor::showSettingsMenu (juce::Component* anchor)
{
    juce::PopupMenu sizes, texts, menu;
    // Compared with the sizes to find the tick. The tolerance of 0.02 absorbs whole-pixel
    // rounding: a window at 0.79 ticks 80%, and one dragged to 0.85 ticks nothing. The sizes are
    // at least 0.1 apart, so two can't be ticked together.
    const float windowScale = (float) getWidth() / (float) kDesignWidth;
    for (int i = 0; i < 6; ++i)
        sizes.addItem (1 + i, juce::String (juce::roundToInt (kInterfaceSizes[i] * 100.0f)) + "%", true,
                       std::abs (windowScale - kInterfaceSizes[i]) < 0.02f);
    const float textScale = theme::textScale();
    for (int i = 0; i < 6; ++i)
        texts.addItem (500 + i, juce::String (juce::roundToInt (kTextSizes[i] * 100.0f)) + "%", true,
                       std::abs (textScale - kTextSizes[i]) < 0.02f);
    menu.addSubMenu ("Interface size", sizes);
    menu.addSubMenu ("Text size", texts);

    menu.addSectionHeader ("Theme");
    const auto themes = theme::all();
    const auto current = theme::current();
    const auto builtInCount = theme::builtIns().size();
    for (size_t j = 0; j < themes.size(); ++j)
    {
        // Relies on the built-in themes coming first in the list. Without other themes this index
        // is not reached and no line is drawn.
        if (j == builtInCount)
            menu.addSeparator();
        const int id = j < (size_t) kMaxNearThemes ? kThemeIds + (int) j : kThemeIdsFar + (int) j;
        menu.addItem (id, themes[j].name, true, themes[j].name == current.name);
    }

    menu.addSeparator();
    menu.addItem (600, "New theme...");
    // Built-in themes offer no editing; they can only be replaced by a new theme.
    if (! current.builtIn)
        menu.addItem (601, "Edit " + current.name + "...");

    menu.addSeparator();
    // Without an update manager neither entry appears. A known update replaces the check with an
    // entry that leads to it.
    if (auto* updates = processor.getUpdateManager())
    {
        const auto status = updates->getStatus();
        if (status.state == UpdateManager::Available || status.state == UpdateManager::Downloading
            || status.state == UpdateManager::Ready)
            menu.addItem (301, "Update to Nemra " + status.notice.version + "...");
        else
            menu.addItem (300, "Check for updates"); // says so when the build cannot check
    }
    const juce::String version (kProductVersion);
    // Drops the last part of the version, so 2.0.1 would read "2.0".
    menu.addItem (302, "What's new in " + version.upToLastOccurrenceOf (".", false, false));
    menu.addSeparator();
    menu.addItem (100, juce::String ("Nemra ") + kProductVersion, false);

    juce::Component::SafePointer<NemraEditor> safe (this);
    showMenu (menu, anchor != nullptr ? *anchor : *content, [safe] (int id)
    {
        if (auto* e = safe.getComponent())
            e->handleSettingsMenuResult (id);
    });
}

void NemraEditor::handleSettingsMenuResult (int id)
{
    // The list is read again here, and the ranges below are tested against its present length, so
    // an id beyond the end selects nothing.
    const auto themes = theme::all();
    const int near = std::min ((int) themes.size(), kMaxNearThemes);
    if (id >= kThemeIds && id < kThemeIds + near)
    {
        theme::select (themes[(size_t) (id - kThemeIds)]);
        return;
    }
    // These ids carry the full index, which is why the range starts 100 above the base: 1100 is
    // theme 100.
    if (id >= kThemeIdsFar + kMaxNearThemes && id < kThemeIdsFar + (int) themes.size())
    {
        theme::select (themes[(size_t) (id - kThemeIdsFar)]);
        return;
    }
    if (id >= 1 && id <= 6)
    {
        const float size = kInterfaceSizes[id - 1];
        // Resizes at once; the line below stores the choice for `readInterfaceScale` when an
        // editor next opens. Resizing by dragging does not pass through here and is not stored.
        setSize ((int) ((float) kDesignWidth * size), (int) ((float) kDesignHeight * size));
        userFolder().createDirectory();
        // Replaces the whole file, which afterwards holds this one line.
        userFolder().getChildFile ("settings.txt").replaceWithText ("scale=" + generalNumber (size), false, false, nullptr);
        return;
    }
    if (id == 300 || id == 301)
    {
        auto* updates = processor.getUpdateManager();
        // Answers a build that cannot check with a message and leaves the update panel closed.
        if (updates != nullptr && id == 300 && ! updates->canCheck())
        {
            showMessage (*content, kNoUpdatesTitle, kNoUpdatesText);
            return;
        }
        // Id 301 means an update is already known, so the panel opens without a new check.
        if (updates != nullptr && id == 300)
            updates->checkNow();
        showUpdatePanel();
        return;
    }
    if (id == 302)
    {
        showWhatsNew (false);
        return;
    }
    if (id >= 500 && id <= 505)
        theme::setTextScale (kTextSizes[id - 500]);
    if (id == 600 || id == 601)
    {
        // Brings the Global page into view first, as the theme builder opens there. Id 601 edits
        // the current theme and 600 starts a new one.
        content->showPage (6);
        content->globalPage->appearance.openThemeBuilder (id == 601);
    }
}

//==============================================================================
void NemraEditor::showWhatsNew (bool firstRun)
{
    // A second tour is not opened over a running one.
    if (tour != nullptr)
        return;

    auto* c = content.get();
    // The functions below are kept by the tour and run later, so they reach the content through a
    // pointer that turns null with it.
    juce::Component::SafePointer<Content> safe (c);
    // Makes a function that switches to the given page; it is what brings a step's subject into
    // view.
    const auto onPage = [safe] (int page)
    {
        return [safe, page]
        {
            if (auto* k = safe.getComponent())
                k->showPage (page);
        };
    };
    // Makes a function that measures an area of the Sound page, given which of the page's methods
    // to ask. The page answers in its own coordinates, so its position is added to get those of
    // the content. A closed editor gives an empty rectangle.
    const auto soundArea = [safe] (juce::Rectangle<int> (nemra::gui::OscPage::*area)() const)
    {
        return [safe, area]
        {
            auto* k = safe.getComponent();
            return k != nullptr ? ((*k->soundPage).*area)() + k->soundPage->getPosition() : juce::Rectangle<int>();
        };
    };
    // Joins two areas, with an empty one leaving the other as it is, so a block without bounds
    // does not stretch the result.
    const auto unite = [] (juce::Rectangle<int> a, juce::Rectangle<int> b)
    {
        return a.isEmpty() ? b : (b.isEmpty() ? a : a.getUnion (b));
    };

    using Step = nemra::gui::TourStep;
    // Steps hold functions rather than rectangles, so nothing is measured while the list is built,
    // when the right page may not be showing yet.
    std::vector<Step> steps;
    steps.push_back (Step { firstRun ? "Welcome to Nemra" : "Nemra 2.0",
                            "The Sound page reads the way the sound flows: the sources, the filters, the effects and the "
                            "output, left to right. Click a block, or anything in it, to open it in the editor below.",
                            [safe, unite]
                            {
                                auto* k = safe.getComponent();
                                if (k == nullptr)
                                    return juce::Rectangle<int>();
                                return unite (k->soundPage->sourceListBounds(), k->soundPage->outBlockBounds())
                                    + k->soundPage->getPosition();
                            },
                            onPage (0) });
    steps.push_back (Step { "The editor",
                            "One place for whatever you opened: an oscillator, a whole filter, an effect, the output with "
                            "the morph, or a modulator. Drag right on the displays: envelope points, the filter's cutoff, "
                            "the curves of an LFO.",
                            soundArea (&nemra::gui::OscPage::editorAreaBounds), onPage (0) });
    steps.push_back (Step { "Signal path",
                            "The line across the top carries the sound from the sources to the output and moves while "
                            "Nemra plays. Click a point on it to open what it stands for.",
                            soundArea (&nemra::gui::OscPage::signalPathBounds), onPage (0) });
    steps.push_back (Step { "Modulators",
                            "Every envelope and LFO with its shape and how many knobs it moves. Drag one onto a knob; point "
                            "at one and its targets light up. The rings on the knobs show the modulation as it moves.",
                            soundArea (&nemra::gui::OscPage::modDockBounds), onPage (0) });
    steps.push_back (Step { "Lab",
                            juce::String (firstRun ? "Four tools. " : "Four new tools. ")
                                + "Sound match turns a sound you drop into a preset, Auto macros gives the sound four "
                                  "macros, Chords plays a chord from each key and Flip chops a loop into a kit or an "
                                  "instrument. Drop a Massive X preset on a tool to use its preview sound.",
                            [safe, unite]
                            {
                                auto* k = safe.getComponent();
                                if (k == nullptr)
                                    return juce::Rectangle<int>();
                                // Buttons 6 and 9 are the first and last of the four tools the
                                // text names, and the rectangle around both covers those between.
                                return unite (nemra::gui::LabPage::navButtonBounds (6), nemra::gui::LabPage::navButtonBounds (9))
                                    + k->labPage->getPosition();
                            },
                            onPage (5) });
    steps.push_back (Step { "Other synths",
                            juce::String (firstRun ? "Serum 2, Spire, Vital and Hive presets open like Nemra's own"
                                                   : "Vital and Hive presets open like Nemra's own, beside Serum 2 and Spire")
                                + ": Load preset, or From other plugins in this menu. Save for other synths writes a sound "
                                  "made in Nemra into the browser of Serum 2, Vital or Hive.",
                            [safe]
                            {
                                auto* k = safe.getComponent();
                                return k != nullptr ? k->presetBar->getBounds() : juce::Rectangle<int>();
                            },
                            onPage (0) });
    steps.push_back (Step { "Yours to set",
                            "Settings, up here: the interface size, the text size and the themes, with New theme for your "
                            "own colours. Double click a value to type it, Ctrl or Alt click resets it, Ctrl+Z undoes.",
                            [safe]
                            {
                                auto* k = safe.getComponent();
                                return k != nullptr ? k->settingsButton.getBounds() : juce::Rectangle<int>();
                            },
                            {} });

    auto* updates = processor.getUpdateManager();
    // Stays empty without an update manager, as there is then nowhere to record that the tour was
    // seen.
    std::function<void()> finish;
    if (updates != nullptr)
        finish = [updates] { updates->tourDone(); };
    // Kept so that the timer holds back other overlays while the tour is open.
    tour = nemra::gui::showTour (*c, std::move (steps), std::move (finish));
}

void NemraEditor::showUpdatePanel()
{
    auto* updates = processor.getUpdateManager();
    // Does nothing when the panel is already open or there is no update manager, so callers need
    // not check either.
    if (updatePanel != nullptr || updates == nullptr)
        return;
    updatePanel = nemra::gui::showUpdatePanel (*content, *updates);
}

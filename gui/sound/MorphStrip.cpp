/*
 * Lets the user fill two preset corners and move the sound between them. Slots load, capture or
 * clear a corner in the processor, and the slider's callbacks write the position with setMorphXY.
 * Nothing is copied back at that moment: refresh reads corner names, the Auto state and the
 * position from the processor and updates the controls, so the processor holds the true state.
 * PositionSlider delays its drag until the mouse has moved, which gives onRealDrag time to turn
 * morph mode on first. Layout computed in resized is reused for painting, text listing and hit
 * tests.
 */
#include "gui/sound/MorphStrip.h"

#include "gui/shell/Animation.h"
#include "gui/shell/LookAndFeel.h"
#include "gui/shell/Overlays.h"
#include "gui/sound/OscPanel.h"
#include "gui/sound/PageFiles.h"
#include "gui/sound/PanelHeader.h"
#include "model/ContentLocations.h"
#include "model/PresetFile.h"
#include "plugin/NemraProcessor.h"

#include <cmath>

namespace nemra::gui
{

using P = Palette;

namespace
{

int globalValue (const char* id)
{
    return valueIndexOf (ModuleType::global, 0, id);
}

IconButton::Painter chevronPainter (int direction)
{
    return [direction] (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour c)
    { drawChevron (g, juce::Rectangle<float> (8.0f, 10.0f).withCentre (r.getCentre()), c, direction, 1.5f); };
}

void paintPlay (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour c)
{
    const auto b = juce::Rectangle<float> (9.0f, 11.0f).withCentre (r.getCentre());
    juce::Path p;
    p.addTriangle (b.getX(), b.getY(), b.getRight(), b.getCentreY(), b.getX(), b.getBottom());
    g.setColour (c);
    g.fillPath (p);
}

// Shared by the file chooser and the drop handler. A failed load shows the processor's error text;
// after a good one nothing is done here, because MorphStrip::refresh brings in the new name.
void loadWithMessage (MorphStrip::Slot& slot, const juce::File& file)
{
    juce::String error;
    if (! slot.strip.ctx.getProcessor().loadCorner (slot.corner, file, error))
        showMessage (slot, "Could not load preset", error);
}

} // namespace

juce::File morphCornerSourceFile (NemraProcessor& processor, int corner)
{
    // The range check has to come before the corner indexes the array. An empty File stands for a
    // bad corner, an unusable path and a missing file alike, so callers test for one result.
    if (corner < 0 || corner >= kNumMorphCorners)
        return {};
    const auto file = fileFromAbsolutePath (processor.getMorphCorners()[(size_t) corner].source);
    return file != juce::File() && isSafeRegularFile (file) ? file : juce::File();
}

juce::File morphCornerBrowseFolder (NemraProcessor& processor, int corner)
{
    if (const auto source = morphCornerSourceFile (processor, corner);
        source != juce::File() && source.getParentDirectory().isDirectory())
        return source.getParentDirectory();
    // An empty preset path skips this choice and falls through to the presets folder.
    if (const auto preset = processor.getCurrentPresetFile();
        preset.getFullPathName().isNotEmpty() && preset.getParentDirectory().isDirectory())
        return preset.getParentDirectory();
    return ContentLocations::instance().serum2PresetFolder().getChildFile ("Presets");
}

bool isMorphCornerPresetName (const juce::String& path)
{
    return path.endsWithIgnoreCase (".nemrapreset") || path.endsWithIgnoreCase (".serumpreset")
           || path.endsWithIgnoreCase (".fxp");
}

//==============================================================================
MorphStrip::Slot::Slot (MorphStrip& s, int c)
    : strip (s), corner (c), prev ("prev", chevronPainter (0)), next ("next", chevronPainter (1)),
      load ("load", drawFolderIcon)
{
    prev.setTooltip ("Previous preset in the folder");
    next.setTooltip ("Next preset in the folder");
    load.setTooltip ("Load a preset into this corner");
    prev.onClick = [this] { step (-1); };
    next.onClick = [this] { step (1); };
    load.onClick = [this] { browse(); };
    for (auto* b : { &prev, &next, &load })
    {
        b->iconColour = &P::textDim;
        addAndMakeVisible (b);
    }
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void MorphStrip::Slot::browse()
{
    auto start = morphCornerBrowseFolder (strip.ctx.getProcessor(), corner);
    if (! start.isDirectory())
        start = juce::File(); // the dialog's own starting place
    // The chooser's callback can run after the slot has been deleted; the safe pointer is then
    // null and the file is ignored.
    juce::Component::SafePointer<Slot> safe (this);
    chooseFile ("Load preset into " + letter(), start, presetFileWildcard(),
                [safe] (const juce::File& file)
                {
                    if (safe != nullptr)
                        loadWithMessage (*safe, file);
                });
}

// Moves to the neighbouring preset in the source file's folder, with -1 for the previous and 1 for
// the next. If the corner has no usable source, or no existing neighbour is found, it opens the
// chooser instead. Once a neighbour exists, the chooser stays closed whether or not the load
// succeeds.
void MorphStrip::Slot::step (int direction)
{
    const auto source = morphCornerSourceFile (strip.ctx.getProcessor(), corner);
    const auto file = source != juce::File() ? nextFileInFolder (source, presetFileWildcard(), direction) : juce::File();
    if (file != juce::File() && file.existsAsFile())
    {
        juce::String error;
        strip.ctx.getProcessor().loadCorner (corner, file, error);
        return;
    }
    browse();
}

void MorphStrip::Slot::showMenu()
{
    juce::PopupMenu menu;
    menu.addItem (1, "Load preset...");
    menu.addItem (2, "Capture current sound");
    // "Clear" is greyed out while the corner is empty.
    menu.addItem (3, "Clear", loaded);
    juce::Component::SafePointer<Slot> safe (this);
    // The gui:: prefix is needed because the member of the same name would otherwise hide the free
    // function.
    gui::showMenu (menu, *this,
                   [safe] (int result)
                   {
                       if (safe == nullptr)
                           return;
                       auto& proc = safe->strip.ctx.getProcessor();
                       if (result == 1)
                           safe->browse();
                       else if (result == 2)
                           proc.captureIntoCorner (safe->corner);
                       else if (result == 3)
                           proc.clearCorner (safe->corner);
                   });
}

void MorphStrip::Slot::mouseUp (const juce::MouseEvent& e)
{
    // The popup test comes first because on macOS a Ctrl-click has the left button down too. In
    // JUCE, the modifiers of a mouse-up still include the button being released. A left press that
    // ends 4 pixels or more from its start does nothing.
    if (e.mods.isPopupMenu())
        showMenu();
    else if (e.mods.isLeftButtonDown() && e.getDistanceFromDragStart() < 4)
        browse();
}

void MorphStrip::Slot::resized()
{
    const int w = getWidth(), h = getHeight();
    // The buttons are set from the right edge with a 4 pixel margin: in a slot 240 wide, load
    // starts at 208, next at 180 and prev at 152. Together they take 88 pixels, the same number
    // nameText subtracts, so change both.
    load.setBounds (w - 4 - 28, 0, 28, h);
    next.setBounds (w - 4 - 56, 0, 28, h);
    prev.setBounds (w - 4 - 84, 0, 28, h);
}

void MorphStrip::Slot::paint (juce::Graphics& g)
{
    const auto c = corner == 0 ? P::accent : P::signal;
    const auto bounds = getLocalBounds().toFloat();
    // Passing true counts the child buttons as part of the slot, so the highlight stays while the
    // mouse is over one of them.
    drawHighlightPanel (g, bounds, 6.0f, isMouseOver (true) ? 0.5f : 0.0f);
    // The drag handlers animate "drop" between 0 and 1; the outline's opacity follows it and is
    // skipped once nearly invisible.
    if (const float drop = anim::get (*this, "drop", 0.0f); drop > 0.01f)
    {
        g.setColour (c.withAlpha (0.8f * drop));
        g.drawRoundedRectangle (bounds.reduced (0.5f), 6.0f, 1.5f);
    }
    const int w = getWidth(), h = getHeight();
    const int letterWidth = std::min (w, 32);
    g.setColour (c);
    g.setFont (themeFont (17.0f, kSemiBold));
    g.drawText (letter(), 0, 0, letterWidth, h, juce::Justification::centred, false);

    g.setColour (loaded ? P::text : P::textFaint);
    drawFitted (g, nameText());
}

DrawnText MorphStrip::Slot::nameText() const
{
    const int w = getWidth(), h = getHeight();
    const int letterWidth = std::min (w, 32);
    // A slot 240 wide leaves 240 - 32 - 88 = 120 pixels for the text. The line count is the slot
    // height divided by the font height, rounded down but at least 1: 34 over a font height of
    // 13.5 gives 2.
    DrawnText t { shownText(), themeFont (13.5f, kRegular), { letterWidth, 0, std::max (0, w - letterWidth - 88), h },
                  juce::Justification::centredLeft, std::max (1, (int) ((float) h / themeFont (13.5f, kRegular).getHeight())), "name" };
    if (textFits (t))
        return t;
    // The hint can be shortened to a single word because it carries no user data; a name keeps its
    // full text and its lines, and is cut at drawing time.
    if (! loaded)
    {
        t.text = "Empty";
        t.maxLines = 1;
        return t;
    }
    t.elides = true;
    return t;
}

juce::String MorphStrip::Slot::getTooltip()
{
    const auto shown = nameText();
    // The first test catches the hint replaced by "Empty", the second a name that is cut off. Text
    // that is fully visible gives an empty string, so no tooltip appears.
    return shown.text != shownText() || ! textFits (shown) ? shownText() : juce::String();
}

void MorphStrip::Slot::listTexts (std::vector<DrawnText>& out) const
{
    const int letterWidth = std::min (getWidth(), 32);
    out.push_back ({ letter(), themeFont (17.0f, kSemiBold), { 0, 0, letterWidth, getHeight() }, juce::Justification::centred, 1, "letter" });
    out.push_back (nameText());
}

bool MorphStrip::Slot::isInterestedInFileDrag (const juce::StringArray& files)
{
    return files.size() == 1 && isMorphCornerPresetName (files[0]);
}

void MorphStrip::Slot::fileDragEnter (const juce::StringArray&, int, int)
{
    anim::to (*this, "drop", 1.0f, 120);
}

void MorphStrip::Slot::fileDragExit (const juce::StringArray&)
{
    anim::to (*this, "drop", 0.0f, 160);
}

void MorphStrip::Slot::filesDropped (const juce::StringArray& files, int, int)
{
    // A drop ends the drag inside the slot, so the outline is faded here as well as in
    // fileDragExit.
    anim::to (*this, "drop", 0.0f, 200);
    if (files.size() != 1)
        return;
    const auto file = fileFromAbsolutePath (files[0]);
    if (file == juce::File())
    {
        showMessage (*this, "Could not load preset", "The dropped file has no usable path.");
        return;
    }
    loadWithMessage (*this, file);
}

//==============================================================================
void PositionSlider::mouseDown (const juce::MouseEvent&)
{
    // Nothing yet: the slider's own press would start a drag and jump to the mouse.
    dragging = false;
}

void PositionSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (! isEnabled())
        return;
    // Once the drag has begun, events go straight to the base slider.
    if (dragging)
    {
        juce::Slider::mouseDrag (e);
        return;
    }
    // Movement past the threshold, not a long press (which JUCE also counts as a drag).
    if (! e.source.hasMovedSignificantlySincePressed())
        return;
    dragging = true;
    // This must run before the base mouseDown, which starts the drag and so calls
    // sliderDragStarted. Morph mode is then already on when the first position is written.
    if (onRealDrag)
        onRealDrag();
    juce::Slider::mouseDown (e); // the drag starts here, at the mouse
}

void PositionSlider::mouseUp (const juce::MouseEvent& e)
{
    // The base class gets a mouseUp only after the delayed mouseDown, so its drag start and end
    // stay paired; a plain click reaches neither.
    if (dragging)
        juce::Slider::mouseUp (e); // ends the drag
    dragging = false;
}

//==============================================================================
MorphStrip::MorphStrip (UiContext& c)
    : ctx (c), slotA (*this, 0), slotB (*this, 1),
      time (c, ModuleType::global, 0, paramIndexOf (ModuleType::global, "morphGlide"), {}, 0.1f),
      curve (c, ModuleType::global, 0, paramIndexOf (ModuleType::global, "morphCurve")),
      sync (c, ModuleType::global, 0, paramIndexOf (ModuleType::global, "morphSync"), {}),
      lockFx (c, ModuleType::global, 0, paramIndexOf (ModuleType::global, "morphLockFx"), {}),
      autoButton ("auto", paintPlay), xIndex (globalValue ("morphX")), yIndex (globalValue ("morphY")),
      autoIndex (globalValue ("morphAuto"))
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // An interval of 0 makes the slider continuous.
    slider.setRange (0.0, 1.0, 0.0);
    slider.setDoubleClickReturnValue (true, 0.5, {}); // a double-click only, no modifier click
    slider.getProperties().set ("position", true);
    slider.addListener (this);
    // Morph mode comes on only with a real drag, never with a press or a double-click.
    slider.onRealDrag = [this]
    {
        auto& proc = ctx.getProcessor();
        if (! proc.morphOn.load())
            proc.setMorphMode (true);
    };

    curve.combo.getProperties().set ("centred", true);
    time.setTooltip ("Morph time: how long the sound glides when the position moves, and the sweep length of Auto");
    curve.setTooltip ("Morph curve");
    sync.button.setTooltip ("Sync the Auto sweep to the tempo");
    lockFx.button.setTooltip ("Keep the effects as they are while morphing");
    autoButton.setTooltip ("Auto: sweep between A and B by itself");
    autoButton.framed = true;
    autoButton.iconColour = &P::textDim;
    autoButton.onClick = [this]
    {
        auto& proc = ctx.getProcessor();
        if (! proc.morphOn.load())
            proc.setMorphMode (true);
        // Flips the stored value around 0.5 and leaves the button alone; refresh sets its toggle
        // state from the store. Morph mode is turned on above whichever way Auto flips.
        writeParamGesture (ctx, autoIndex, proc.store.value (autoIndex) > 0.5f ? 0.0f : 1.0f);
    };

    for (auto* child : std::initializer_list<juce::Component*> { &slotA, &slotB, &slider, &time, &curve, &sync, &lockFx, &autoButton })
        addAndMakeVisible (child);
    ctx.addRefreshable (this);
    // Fills the slots and controls at once instead of waiting for the first periodic refresh.
    refresh();
}

// Both registrations hold a pointer to this object, so they are removed before its members are
// destroyed.
MorphStrip::~MorphStrip()
{
    slider.removeListener (this);
    ctx.removeRefreshable (this);
}

float MorphStrip::storedY() const
{
    // The slider moves along X only, so its callbacks pass this value back to setMorphXY to leave
    // Y unchanged.
    return ctx.getProcessor().store.value (yIndex);
}

float MorphStrip::livePosition() const
{
    auto& proc = ctx.getProcessor();
    // In morph mode this is the position the engine publishes, which can differ from the stored X
    // while a glide or sweep runs. Relaxed ordering is enough because a single number is read for
    // display and no other data depends on it.
    return proc.morphOn.load() ? proc.engine.publishedMorph[4].load (std::memory_order_relaxed) : proc.store.value (xIndex);
}

juce::String MorphStrip::statusText() const
{
    if (! ctx.getProcessor().morphOn.load())
        return "Off";
    // A position of 0.374 reads "37% to B".
    return juce::String (juce::roundToInt (livePosition() * 100.0f)) + "% to B";
}

void MorphStrip::refresh()
{
    auto& proc = ctx.getProcessor();
    const auto corners = proc.getMorphCorners();
    for (auto* slot : { &slotA, &slotB })
    {
        const auto& info = corners[(size_t) slot->corner];
        // Comparing first limits the repaint to a slot whose state or name has changed.
        if (info.loaded != slot->loaded || info.name != slot->name)
        {
            slot->loaded = info.loaded;
            slot->name = info.name;
            slot->repaint();
        }
    }

    const bool autoOn = proc.store.value (autoIndex) > 0.5f;
    autoButton.setToggleState (autoOn, juce::dontSendNotification);
    const bool on = proc.morphOn.load();
    const float live = livePosition();
    // While the mouse button is held on the slider, its value is left alone so that refresh does
    // not pull the thumb away. Otherwise it follows the engine during an Auto sweep in morph mode,
    // and the stored X at other times. Sending no notification keeps this from coming back through
    // sliderValueChanged as a user edit.
    if (! slider.isMouseButtonDown())
        slider.setValue (autoOn && on ? live : proc.store.value (xIndex), juce::dontSendNotification);

    // A movement of 0.002 is a fifth of one percent in the status line, so smaller changes skip
    // the repaint. lastShown starts at -1, outside the 0 to 1 range, which makes the first refresh
    // repaint.
    if (on != lastOn || std::abs (live - lastShown) > 0.002f)
    {
        lastOn = on;
        lastShown = live;
        repaint (switchArea);
        repaint (titleArea);
    }
}

void MorphStrip::sliderDragStarted (juce::Slider*)
{
    // A real drag (morph mode is on already) or a double-click's reset (it stays as it is).
    ctx.getProcessor().setMorphXY ((float) slider.getValue(), storedY(), true, false);
}

void MorphStrip::sliderValueChanged (juce::Slider*)
{
    ctx.getProcessor().setMorphXY ((float) slider.getValue(), storedY(), false, false);
}

void MorphStrip::sliderDragEnded (juce::Slider*)
{
    // The last two arguments are true, false at the start of a drag, false, false for each value,
    // and false, true here, so every start needs this matching end.
    ctx.getProcessor().setMorphXY ((float) slider.getValue(), storedY(), false, true);
}

void MorphStrip::mouseUp (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    // The child controls take their own clicks, so this handles releases that belong to the strip
    // itself; the switch and the title both toggle morph mode.
    if (switchArea.contains (p) || titleArea.contains (p))
    {
        auto& proc = ctx.getProcessor();
        proc.setMorphMode (! proc.morphOn.load());
    }
}

void MorphStrip::resized()
{
    const int w = getWidth(), h = getHeight();
    // With a height of 72 the upper row is 34 high from y = 8, the gap is 6, and the lower row is
    // 24 high from y = 48. In a shorter strip the lower row shrinks first, and the limits keep
    // sizes from going negative.
    const int r = std::min (std::max (0, h - 16), 34);
    const int top = 8;
    const int below = std::max (0, h - top - r);
    const int gap = std::min (below, 6);
    const int bottomHeight = std::min (below - gap, 24);
    const int bottomTop = top + r + gap;

    const int iw = std::max (0, w - 24);
    const int left = 12;
    // rest is what remains after each piece has taken at most its wanted width, so a narrow strip
    // shrinks pieces to zero instead of overlapping them.
    int rest = iw;
    const int switchWidth = std::min (rest, 26);
    rest -= switchWidth;
    const int gap2 = std::min (rest, 6);
    rest -= gap2;
    const int titleWidth = std::min (rest, 96);
    rest -= titleWidth;
    switchArea = { left, top, switchWidth, r };
    titleArea = { left + switchWidth + gap2, top, titleWidth, r };

    const int g = rest;
    // A strip 1000 wide leaves 848 here, so each slot gets 848 / 4 = 212 and the slider 848 - 424
    // - 72 = 352. The 72 is 36 pixels on either side of the slider, where the letters A and B are
    // drawn. With only 300 left, slot A takes 180, slot B the other 120 and the slider has no
    // width.
    const int sw = juce::jlimit (180, 260, g / 4);
    const int aw = std::min (g, sw);
    const int bw = std::min (g - aw, sw);
    slotA.setBounds (titleArea.getRight(), top, aw, r);
    slotB.setBounds (left + iw - bw, top, bw, r);
    const int sliderWidth = std::max (0, g - aw - bw - 72);
    slider.setBounds (slotA.getRight() + 36, top + (r - 24) / 2, sliderWidth, 24);

    struct Item
    {
        const char* caption;
        juce::Component* control;
        int width;
    };
    const Item items[] = { { "Time", &time, 64 }, { "Curve", &curve, 96 }, { "Sync", &sync, 32 },
                           { "Lock effects", &lockFx, 32 }, { "Auto", &autoButton, 32 } };
    const auto font = themeFont (12.5f, kRegular);
    int widths[5] {};
    int total = 0;
    for (int i = 0; i < 5; ++i)
    {
        widths[i] = (int) std::ceil (font.getStringWidthFloat (items[i].caption));
        total += widths[i] + 8 + items[i].width;
    }
    // Spreads the lower row so that it reaches 24 pixels past either end of the slider, with gaps
    // kept between 8 and 24. For a slider 500 wide and a total of 480, the gap is (500 - 480 + 48)
    // / 4 = 17 and the row is 548 wide. At the lower limit the row can reach further out.
    const int d = juce::jlimit (8, 24, (sliderWidth - total + 48) / 4);
    int x = slider.getX() + sliderWidth / 2 - (total + 4 * d) / 2;
    captions.clear();
    for (int i = 0; i < 5; ++i)
    {
        // The captions are right-aligned in boxes 2 pixels wider than their text, which leaves 6
        // pixels before the control. They are measured here, so a change of font size shows only
        // after another resized.
        captions.push_back ({ items[i].caption, { x, bottomTop, widths[i] + 2, bottomHeight } });
        x += widths[i] + 8;
        items[i].control->setBounds (x, bottomTop, items[i].width, bottomHeight);
        x += items[i].width + d;
    }
}

void MorphStrip::listTexts (std::vector<DrawnText>& out) const
{
    // "Morph" sits on the middle of the title area and the status line hangs from it; at larger
    // text scales the two lines reach into the strip's margin above and the gap below the row.
    auto title = titleArea;
    // removeFromTop also shortens title, which is left as the status line's box. A title area 34
    // high splits into 19 and 15; in a strip 72 high these grow by 8 upwards and 6 downwards.
    const auto upper = title.removeFromTop (std::min (title.getHeight(), title.getHeight() / 2 + 2));
    const int above = std::min (upper.getY(), 8), below = std::max (0, std::min (6, getHeight() - title.getBottom()));
    // The title and the status must stay the first two entries, because paint picks them by index.
    out.push_back ({ "Morph", themeFont (14.5f, kMedium), upper.withTop (upper.getY() - above), juce::Justification::bottomLeft, 1, "title" });
    out.push_back ({ statusText(), themeNumberFont (13.0f, kRegular), title.withHeight (title.getHeight() + below),
                     juce::Justification::topLeft, 1, "status" });
    const auto s = slider.getBounds();
    out.push_back ({ "A", themeFont (14.0f, kSemiBold), { s.getX() - 24, switchArea.getY(), 20, switchArea.getHeight() },
                     juce::Justification::centred, 1, "letter" });
    out.push_back ({ "B", themeFont (14.0f, kSemiBold), { s.getRight() + 4, switchArea.getY(), 20, switchArea.getHeight() },
                     juce::Justification::centred, 1, "letter" });
    for (const auto& [text, r] : captions)
        out.push_back ({ text, themeFont (12.5f, kRegular), r, juce::Justification::centredRight, 1, "caption" });
}

void MorphStrip::paint (juce::Graphics& g)
{
    drawPanel (g, getLocalBounds().toFloat(), 10.0f);
    const bool on = ctx.getProcessor().morphOn.load();

    const auto centre = switchArea.toFloat().getCentre();
    juce::Path arcs;
    // JUCE measures these angles in radians clockwise from the top, so the arcs are the right and
    // left sides of a ring with gaps at the bottom and top. Each starts a new sub-path; otherwise
    // a line would join them.
    arcs.addCentredArc (centre.x, centre.y, 7.56f, 7.56f, 0.0f, 0.3f, 2.8f, true);
    arcs.addCentredArc (centre.x, centre.y, 7.56f, 7.56f, 0.0f, 3.45f, 5.95f, true);
    g.setColour (on ? P::accent : P::textFaint);
    g.strokePath (arcs, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    std::vector<DrawnText> texts;
    listTexts (texts);
    g.setColour (P::text);
    drawFitted (g, texts[0]);
    g.setColour (on ? P::textDim : P::textFaint);
    drawFitted (g, texts[1]);

    const auto s = slider.getBounds();
    g.setFont (themeFont (14.0f, kSemiBold));
    g.setColour (P::accent);
    // The letters and captions are drawn directly, with the same fonts and boxes that listTexts
    // reports, so a change to one must be made in the other.
    g.drawText ("A", s.getX() - 24, switchArea.getY(), 20, switchArea.getHeight(), juce::Justification::centred, false);
    g.setColour (P::signal);
    g.drawText ("B", s.getRight() + 4, switchArea.getY(), 20, switchArea.getHeight(), juce::Justification::centred, false);

    g.setColour (P::textFaint);
    g.setFont (themeFont (12.5f, kRegular));
    for (const auto& [text, r] : captions)
        g.drawText (text, r, juce::Justification::centredRight, false);
}

} // namespace nemra::gui

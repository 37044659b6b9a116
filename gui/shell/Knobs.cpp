/*
 * Connects rotary knobs and combo boxes to registry and effect parameters. Both knob types run
 * their sliders on a normalised 0 to 1 scale and convert through the ParamSpec, so a slider edit
 * passes from the slider to its listener callback and on to UiContext or the effect unit. In the
 * other direction refresh reads the stored value and moves the control without notification, so a
 * polled value is not written back as an edit. Slider drags arrive between drag-start and drag-end
 * callbacks, which ParamKnob turns into one gesture. Typed values come from a text editor laid
 * over the control.
 */
#include "gui/shell/Knobs.h"

#include "fx/FxUnit.h"
#include "gui/shell/Animation.h"
#include "gui/shell/LookAndFeel.h"
#include "gui/shell/Overlays.h"
#include "plugin/NemraProcessor.h"

#include <cmath>

namespace nemra::gui
{

namespace
{

using P = Palette;

// Looks at the right button itself, so ctrl with the left button counts as a reset while a right
// press stays free for the knob's menu.
bool isResetPress (const juce::MouseEvent& e)
{
    return (e.mods.isCtrlDown() || e.mods.isAltDown()) && ! e.mods.isRightButtonDown();
}

juce::String str (const std::string& s)
{
    return juce::String::fromUTF8 (s.c_str());
}

// Gives the slider the 0 to 1 range that both knob types convert to and from. The default value
// set here is also what handleResetClick returns to. The "bipolar" property is true only when zero
// lies strictly inside the range: -12 to 12 is bipolar, 0 to 100 is not.
void setupRotary (KnobSlider& slider, const ParamSpec& spec, juce::Slider::Listener* listener)
{
    slider.setRange (0.0, 1.0);
    slider.setDoubleClickReturnValue (true, toNormalised (spec, spec.defaultValue), juce::ModifierKeys::altModifier);
    slider.getProperties().set ("bipolar", spec.minValue < 0.0f && spec.maxValue > 0.0f);
    slider.addListener (listener);
    slider.setPopupMenuEnabled (false);
}

/** Ticks the items with the selected id and the sub-menus that hold one, at any depth. */
juce::PopupMenu tickedCopy (const juce::PopupMenu& menu, int selected, bool& holds)
{
    juce::PopupMenu copy;
    holds = false;
    // The iterator stays on this level (false); deeper levels are reached by the recursion below,
    // which needs each sub-menu's own result to decide its tick.
    for (juce::PopupMenu::MenuItemIterator it (menu, false); it.next();)
    {
        auto item = it.getItem();
        if (item.subMenu != nullptr)
        {
            bool inner = false;
            item.subMenu = std::make_unique<juce::PopupMenu> (tickedCopy (*item.subMenu, selected, inner));
            item.isTicked = inner;
            holds = holds || inner;
        }
        else if (item.itemID != 0)
        {
            item.isTicked = item.itemID == selected;
            holds = holds || item.isTicked;
        }
        copy.addItem (std::move (item));
    }
    return copy;
}

} // namespace

//==============================================================================
EditableSlider::EditableSlider() = default;

// Returns true when the press was a reset, so the caller must not start a drag. The flag outlives
// the call because the drag and release of the same press have to be kept from juce::Slider, which
// never saw it go down.
bool EditableSlider::handleResetClick (const juce::MouseEvent& e)
{
    resetClick = isResetPress (e) && isEnabled() && isDoubleClickReturnEnabled();
    if (resetClick)
    {
        // Wraps the jump in drag-start and drag-end callbacks. The synchronous notification makes
        // the value change arrive before the scope closes, so listeners see a complete, very short
        // drag.
        juce::Slider::ScopedDragNotification drag (*this);
        setValue (getDoubleClickReturnValue(), juce::sendNotificationSync);
    }
    return resetClick;
}

void EditableSlider::mouseDown (const juce::MouseEvent& e)
{
    if (! handleResetClick (e))
        juce::Slider::mouseDown (e);
}

void EditableSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (! resetClick)
        juce::Slider::mouseDrag (e);
}

void EditableSlider::mouseUp (const juce::MouseEvent& e)
{
    if (! resetClick)
        juce::Slider::mouseUp (e);
    // Cleared only after the test above, which still needs to know what kind of press is ending.
    resetClick = false;
}

void EditableSlider::mouseDoubleClick (const juce::MouseEvent& e)
{
    // An onEdit handler replaces the base class's return to default on double-click; the default
    // then stays reachable through a ctrl or alt press.
    if (onEdit != nullptr)
        onEdit();
    else
        juce::Slider::mouseDoubleClick (e);
}

//==============================================================================
KnobSlider::KnobSlider()
{
    setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    setRepaintsOnMouseActivity (true);
    // The sweep covers 1.5 pi, or 270 degrees, leaving the gap at the bottom; true stops the knob
    // at its ends instead of letting it wrap round.
    setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
}

void KnobSlider::mouseDown (const juce::MouseEvent& e)
{
    // The right button belongs to the knob's menu: no drag, no reset.
    rightPress = e.mods.isRightButtonDown();
    if (rightPress)
    {
        resetClick = false;
        return;
    }
    if (handleResetClick (e))
        return;
    // The base call comes first because it announces the drag. Listeners may react to that, as
    // ParamKnob does by ending a glide, so the starting proportion is read afterwards.
    juce::Slider::mouseDown (e);
    dragPosition = e.position;
    downScreenPosition = e.source.getScreenPosition();
    dragProportion = valueToProportionOfLength (getValue());
}

// Replaces the base drag entirely: movement is added up event by event, right and up raising the
// value. Moving 20 pixels right and 10 up gives delta 30, which is 0.15 of the range, or 0.03 with
// shift held.
void KnobSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (resetClick || rightPress || ! isEnabled() || e.mods.isRightButtonDown())
        return;
    // Done on the first drag event rather than on the press, so a plain click leaves the pointer
    // alone. Unbounded movement lets a long drag continue past the edge of the screen.
    if (! pointerHidden && isShowing() && e.source.isMouse() && e.source.canDoUnboundedMovement())
    {
        e.source.enableUnboundedMouseMovement (true);
        pointerHidden = true;
    }
    const float delta = (e.position.x - dragPosition.x) - (e.position.y - dragPosition.y);
    dragPosition = e.position;
    // The running proportion is clamped at each step, so overshoot past an end is dropped and
    // turning back responds at once. Because only the step since the last event is scaled,
    // pressing shift in mid-drag causes no jump.
    dragProportion = juce::jlimit (0.0, 1.0, dragProportion + delta / (e.mods.isShiftDown() ? 1000.0 : 200.0));
    setValue (proportionOfLengthToValue (dragProportion), juce::sendNotificationSync);
}

void KnobSlider::mouseUp (const juce::MouseEvent& e)
{
    // Runs before the press flags are looked at: once the pointer has been hidden it must be
    // released however the press ends. It goes back to where the button went down.
    if (pointerHidden)
    {
        auto main = juce::Desktop::getInstance().getMainMouseSource();
        main.enableUnboundedMouseMovement (false);
        main.setScreenPosition (downScreenPosition);
        pointerHidden = false;
    }
    // A reset or right press was never passed to the base class as a mouse-down, so its release is
    // withheld too.
    if (! resetClick && ! rightPress)
        juce::Slider::mouseUp (e);
    resetClick = false;
    rightPress = false;
}

//==============================================================================
NemraComboBox::NemraComboBox() : juce::ComboBox (juce::String())
{
    setRepaintsOnMouseActivity (true);
}

void NemraComboBox::showPopup()
{
    bool holds = false;
    // Works on a copy, so the ticks follow the current selection while the box's own menu stays as
    // it was built.
    const auto menu = tickedCopy (*getRootMenu(), getSelectedId(), holds);
    juce::Component::SafePointer<NemraComboBox> safe (this);
    // The box counts as open until hidePopup: also when the list goes without a result
    // (dismissed with its overlay, replaced by another menu), which drops this closer.
    struct Closer
    {
        juce::Component::SafePointer<NemraComboBox> box;
        ~Closer()
        {
            // After a normal result the callback has already closed the popup, and the
            // isPopupActive test leaves nothing to do. The safe pointer covers a box deleted while
            // its list was open.
            if (auto* b = box.getComponent(); b != nullptr && b->isPopupActive())
                b->hidePopup();
        }
    };
    auto closer = std::make_shared<Closer>();
    closer->box = safe;
    // Capturing closer ties its lifetime to the callback: when the last copy of the callback is
    // destroyed, run or not, the Closer destructor runs.
    gui::showMenu (menu, *this, [safe, closer] (int result)
    {
        if (auto* box = safe.getComponent())
        {
            box->hidePopup();
            // A result of 0 means nothing was chosen and keeps the selection.
            if (result != 0)
                box->setSelectedId (result, juce::sendNotificationAsync);
        }
    });
}

//==============================================================================
void ValueField::Editor::finish (bool commit)
{
    // Hiding or removing the editor can take the focus away, and onFocusLost calls finish (true).
    // With the flag set first, that second call returns here; otherwise Escape would end up
    // committing the text it was meant to discard.
    if (finished)
        return;
    finished = true;
    // The commit callback may destroy the editor, for instance by rebuilding the view it belongs
    // to. The text is therefore copied beforehand and the editor touched afterwards only through
    // the safe pointer.
    juce::Component::SafePointer<Editor> safe (this);
    const auto text = getText().trim();
    // Blank input counts as a cancel: the editor closes and the parameter keeps its value.
    if (commit && text.isNotEmpty() && onCommit != nullptr)
        onCommit (text);
    if (auto* e = safe.getComponent())
    {
        e->setVisible (false);
        if (auto* parent = e->getParentComponent())
            parent->removeChildComponent (e);
    }
}

ValueField::ValueField() = default;
ValueField::~ValueField() = default;

// Shows a text editor centred over the given area of the owner. The field owns the editor and the
// host component only displays it. A closed editor stays allocated until the next open replaces it
// or the field is destroyed.
void ValueField::open (juce::Component& owner, juce::Rectangle<int> area, const juce::String& text,
                       std::function<void (juce::String)> commit)
{
    // The owner's parent hosts the editor so that it can be wider than a small knob; an owner
    // without a parent hosts it itself.
    auto* host = owner.getParentComponent() != nullptr ? owner.getParentComponent() : &owner;
    editor = std::make_unique<Editor>();
    auto* e = editor.get();
    e->onCommit = std::move (commit);

    const auto font = themeNumberFont (12.5f, kRegular);
    e->setFont (font);
    e->setJustification (juce::Justification::centred);
    e->setIndents (6, 0);
    e->setSelectAllWhenFocused (true);
    e->setText (text, false);
    // The lambdas can hold a plain pointer because they are members of the editor they point to.
    // Return and loss of focus both commit, and only Escape discards.
    e->onReturnKey = [e] { e->finish (true); };
    e->onEscapeKey = [e] { e->finish (false); };
    e->onFocusLost = [e] { e->finish (true); };

    // The widest of three wins: for a 40-pixel area and text 30 pixels wide, the choices are 40,
    // 72 and 58, so the editor gets 72.
    const int width = std::max ({ area.getWidth(), 72, (int) std::ceil (font.getStringWidthFloat (text)) + 28 });
    const int height = (int) std::round (font.getHeight()) + 10;
    auto bounds = juce::Rectangle<int> (width, height).withCentre (host->getLocalArea (&owner, area).getCentre());
    const auto hostBounds = host->getLocalBounds();
    // Taking the maximum with 0 last favours the left and top edges when the host is smaller than
    // the editor; the intersection below then trims what still sticks out.
    bounds.setX (std::max (0, std::min (bounds.getX(), hostBounds.getRight() - bounds.getWidth())));
    bounds.setY (std::max (0, std::min (bounds.getY(), hostBounds.getBottom() - bounds.getHeight())));
    bounds = bounds.getIntersection (hostBounds);
    e->setBounds (bounds);
    host->addAndMakeVisible (e);
    // Must follow addAndMakeVisible, since a component that is not on screen cannot take the
    // focus.
    e->grabKeyboardFocus();
}

// Opens the field with the given text, or with the formatted current value if that is empty. The
// callback keeps a plain pointer to the context, so the context must outlive the field.
void editParamValue (ValueField& field, UiContext& ctx, int param, juce::Component& owner, juce::Rectangle<int> area,
                     const juce::String& text)
{
    const auto& spec = ctx.spec (param);
    auto& store = ctx.getProcessor().store;
    const auto initial = text.isNotEmpty() ? text : str (formatValue (spec, store.value (param)));
    UiContext* context = &ctx;
    field.open (owner, area, initial, [context, param] (juce::String typed)
    {
        const auto& s = context->spec (param);
        // The stored value is read again at commit and handed to the parser as its third argument,
        // so it reflects changes made while the editor was open.
        const float value = parseValue (s, typed.toStdString(), context->getProcessor().store.value (param));
        context->writeBracketed (param, toNormalised (s, value));
    });
}

//==============================================================================
ParamKnob::ParamKnob (UiContext& c, int registryIndex, const juce::String& given)
    : ctx (&c), param (registryIndex)
{
    const auto& spec = ctx->spec (param);
    label = given.isNotEmpty() ? given : juce::String (spec.name);
    setupRotary (slider, spec, this);
    slider.onEdit = [this] { editValue(); };
    addAndMakeVisible (slider);
    // The slider covers the knob's centre and takes the mouse there; listening to it brings its
    // releases to ParamKnob::mouseUp, which opens the menu.
    slider.addMouseListener (this, false);

    ctx->addRefreshable (this);
    // Taken before the first refresh, so that call finds no change of patch and normally places
    // the slider directly instead of gliding from zero.
    lastPatchVersion = ctx->getProcessor().patchVersion.load();
    refresh();
    updateTooltip(); // from the start: a caption cut short is whole in the tooltip
}

ParamKnob::ParamKnob (UiContext& c, ModuleType module, int instance, int paramIndex, const juce::String& given)
    : ParamKnob (c, paramRegistry().valueIndex (module, instance, paramIndex), given)
{
}

// Destroying a knob in mid-drag means sliderDragEnded will not arrive, so the open gesture is
// closed here to match its beginGesture.
ParamKnob::~ParamKnob()
{
    slider.removeListener (this);
    if (gestureOpen)
        ctx->endGesture (param);
    ctx->removeRefreshable (this);
}

// Brings the knob in line with the store and context. The slider is left alone while the user
// drags it, and each later block repaints only if the state it compares has changed.
void ParamKnob::refresh()
{
    auto& proc = ctx->getProcessor();
    const int previousVersion = lastPatchVersion;
    lastPatchVersion = proc.patchVersion.load();
    const auto& spec = ctx->spec (param);

    if (! dragging)
    {
        const float target = toNormalised (spec, proc.store.value (param));
        // A running glide is only given a new target; its next step interpolates towards it, so no
        // second animation is started.
        if (gliding)
            glideTo = target;
        else if (std::abs ((float) slider.getValue() - target) > 1e-6f)
        {
            const float jump = std::abs ((float) slider.getValue() - target);
            // Only a new patch version glides, and only for a jump above 0.004 of the range. Other
            // changes, such as automation, are followed directly.
            if (lastPatchVersion != previousVersion && jump > 0.004f)
            {
                gliding = true;
                glideFrom = (float) slider.getValue();
                glideTo = target;
                juce::Component::SafePointer<ParamKnob> safe (this);
                anim::run (*this, 260,
                           [safe] (float t)
                           {
                               // With glideFrom 0.2 and glideTo 0.6, t 0.5 gives 0.4. The gliding
                               // test lets a drag that starts meanwhile stop the animation, and
                               // without notification these in-between values never reach the
                               // store.
                               if (auto* k = safe.getComponent(); k != nullptr && k->gliding)
                                   k->slider.setValue (k->glideFrom + t * (k->glideTo - k->glideFrom), juce::dontSendNotification);
                           },
                           [safe]
                           {
                               if (auto* k = safe.getComponent(); k != nullptr && k->gliding)
                               {
                                   k->gliding = false;
                                   k->slider.setValue (k->glideTo, juce::dontSendNotification);
                               }
                           });
            }
            else
                slider.setValue (target, juce::dontSendNotification);
        }
    }

    const int focus = ctx->updateModProperties (destination(), slider);
    if (focus != modFocus)
    {
        modFocus = focus;
        repaint();
    }
    const bool nowHovered = isMouseOverOrDragging (true);
    if (nowHovered != hovered)
    {
        hovered = nowHovered;
        repaint();
    }
    // Formatting is skipped while the value is neither shown nor under the pointer, so valueText
    // can be out of date until the next hover.
    if (hovered || dragging || showValueAbove)
    {
        const auto before = valueText;
        updateTooltip();
        if (valueText != before)
            repaint();
    }
    const auto lock = proc.store.lockFlag (param);
    if (lock != lockState)
    {
        lockState = lock;
        repaint();
    }
}

void ParamKnob::updateTooltip()
{
    // Reads the store, not the slider, so any new value must be stored before this is called.
    valueText = str (formatValue (ctx->spec (param), ctx->getProcessor().store.value (param)));
    auto tip = label + ": " + valueText;
    const auto mod = ctx->modulationText (destination());
    if (mod.isNotEmpty())
        tip << "  /  " << mod;
    if (slider.getTooltip() != tip)
        slider.setTooltip (tip);
}

void ParamKnob::sliderValueChanged (juce::Slider*)
{
    // The parameter is written first because updateTooltip formats what the store holds.
    ctx->setParam (param, (float) slider.getValue());
    updateTooltip();
    repaint();
}

// Also reached through ScopedDragNotification, so a reset click opens and closes a gesture just
// like a drag. Clearing gliding hands the slider to the user.
void ParamKnob::sliderDragStarted (juce::Slider*)
{
    dragging = true;
    gliding = false;
    gestureOpen = true;
    ctx->beginGesture (param);
}

void ParamKnob::sliderDragEnded (juce::Slider*)
{
    dragging = false;
    // gestureOpen pairs each beginGesture with one endGesture, whether the drag ends here or the
    // knob is destroyed first.
    if (gestureOpen)
    {
        gestureOpen = false;
        ctx->endGesture (param);
    }
    repaint();
}

void ParamKnob::mouseUp (const juce::MouseEvent& e)
{
    // In a JUCE mouse-up event the modifiers still include the button being released.
    if (e.mods.isRightButtonDown())
        showMenu();
}

// Builds the right-click menu and acts on the chosen id. Ids 1 to 4 are fixed commands, with
// either 3 or 4 present depending on the lock; from 100 upwards they name modulation slots, so
// slot 3 has id 103 and choosing it calls removeSlot (3).
void ParamKnob::showMenu()
{
    auto& proc = ctx->getProcessor();
    juce::PopupMenu menu;
    menu.addSectionHeader (str (paramRegistry().params[(size_t) param].name));
    menu.addItem (1, "Reset to default");
    menu.addItem (2, "Enter value...");
    menu.addSeparator();
    if (proc.store.lockFlag (param) != 0)
        menu.addItem (3, proc.morphOn.load() ? "Unlock (follow the morph again)" : "Unlock");
    else
        menu.addItem (4, "Lock (morph and variations leave it alone)");

    const auto slots = ctx->slotsFor (param);
    if (! slots.empty())
    {
        menu.addSeparator();
        for (int s : slots)
            menu.addItem (100 + s, "Remove modulation: " + juce::String (modSourceName (ctx->cachedSlots()[(size_t) s].source))
                                       + " (" + juce::String (ctx->slotAmount (s), 1) + "%)");
    }

    // The result arrives later, when the knob may already be gone, so the callback goes through a
    // safe pointer and fetches store and spec afresh.
    juce::Component::SafePointer<ParamKnob> safe (this);
    gui::showMenu (menu, *this, [safe] (int result)
    {
        auto* k = safe.getComponent();
        if (k == nullptr || result == 0)
            return;
        auto& store = k->ctx->getProcessor().store;
        const auto& spec = k->ctx->spec (k->param);
        if (result == 1)
            k->ctx->writeBracketed (k->param, toNormalised (spec, paramRegistry().params[(size_t) k->param].defaultValue));
        else if (result == 2)
            k->editValue();
        else if (result == 3 || result == 4)
        {
            store.setLockFlag (k->param, result == 3 ? kParamFree : kParamLockedByUser);
            // Raised after the flag is written, so the version changes only once the new lock
            // state is in place.
            store.lockVersion.fetch_add (1);
        }
        else if (result >= 100)
            k->ctx->removeSlot (result - 100);
    });
}

// Puts the editor where the value is normally read: the value line, else the caption line that
// shows it on hover, else an 18-pixel strip across the middle of the slider. The empty text asks
// editParamValue for the current value.
void ParamKnob::editValue()
{
    juce::Rectangle<int> area;
    if (showValueAbove)
        area = valueLine();
    else if (showLabel)
        area = labelLine();
    else
        area = { slider.getX(), slider.getBounds().getCentreY() - 9, slider.getWidth(), 18 };
    editParamValue (valueField, *ctx, param, *this, area, {});
}

namespace
{
// Measuring and drawing both take the caption font from here; if they differed, line counts and
// the fit tests would no longer match what is painted.
juce::Font knobCaptionFont()
{
    return themeFont (12.5f, kRegular);
}

juce::Font knobValueFont()
{
    return themeNumberFont (12.5f, kRegular);
}
} // namespace

// The label is part of the tooltip, and its length decides how many lines the caption needs, so
// both tooltip and layout are redone.
void ParamKnob::setLabel (const juce::String& text)
{
    if (label == text)
        return;
    label = text;
    updateTooltip();
    resized();
    repaint();
}

// The answer stays between 1 and maxCaptionLines. The 8 pixels taken off equal the 4 that
// captionText clears on each side, so a 60-pixel knob wraps at 52 both here and when drawn.
int ParamKnob::captionLines() const
{
    if (maxCaptionLines <= 1 || ! showLabel)
        return 1;
    const auto font = knobCaptionFont();
    const auto text = sentenceCase (label);
    const float width = (float) getWidth() - 8.0f; // a clear gap to the next knob's caption
    if (textWidth (font, text) <= width)
        return 1;
    return juce::jlimit (1, maxCaptionLines, wrappedLineCount (font, text, width));
}

juce::Rectangle<int> ParamKnob::labelLine() const
{
    const int lines = captionLines();
    const int h = std::min (getHeight(), lines > 1 ? lines * lineHeightFor (knobCaptionFont())
                                                   : textLineHeight (knobCaptionFont(), captionAbove ? 15 : 16));
    // Placed relative to the slider, so with captionAbove this is right only after resized has set
    // the slider's bounds.
    if (captionAbove)
        return getLocalBounds().withY (slider.getY() - h).withHeight (h);
    return getLocalBounds().removeFromBottom (h);
}

juce::Rectangle<int> ParamKnob::valueLine() const
{
    return getLocalBounds().removeFromTop (std::min (getHeight(), textLineHeight (knobValueFont(), 15)));
}

void ParamKnob::resized()
{
    auto r = getLocalBounds();
    if (showLabel && captionAbove)
    {
        // The caption sits right above the knob; the two are centred together.
        const int line = textLineHeight (knobCaptionFont(), 15);
        // For a knob 40 wide and 75 high with a 15-pixel line, side is 40 and top is (75 - 40 -
        // 15) / 2 = 10, which puts the slider at y 25.
        const int side = std::max (0, std::min (r.getWidth(), r.getHeight() - line));
        const int top = r.getY() + (r.getHeight() - side - line) / 2;
        slider.setBounds (r.getX() + (r.getWidth() - side) / 2, top + line, side, side);
        return;
    }
    if (showLabel)
        r.removeFromBottom (labelLine().getHeight());
    if (showValueAbove)
        r.removeFromTop (std::min (r.getHeight(), valueLine().getHeight()));
    // The slider is kept square, centred in whatever the caption and value lines have left.
    const int side = std::min (r.getWidth(), r.getHeight());
    slider.setBounds (r.withSizeKeepingCentre (side, side));
}

juce::String ParamKnob::shownValue (const juce::String& value, int width)
{
    // A value with its level in brackets ("50% [-9.0 dB]") drops the brackets when the line is
    // too narrow; the tooltip always holds the whole text.
    if (textWidth (knobValueFont(), value) > (float) width && value.contains (" ["))
        return value.upToFirstOccurrenceOf (" [", false, false);
    return value;
}

DrawnText ParamKnob::captionText() const
{
    // A caption that may wrap keeps 4 pixels clear on each side: it wraps before it would meet
    // the next knob's caption.
    const auto line = maxCaptionLines > 1 ? labelLine().reduced (std::min (4, getWidth() / 2), 0) : labelLine();
    // The fit test comes last because it needs the finished text, font, area and line count.
    DrawnText t { sentenceCase (label), knobCaptionFont(), line, juce::Justification::centred, captionLines(), "caption" };
    t.elides = ! textFits (t); // a single long word (a macro's name) ends in an ellipsis
    return t;
}

DrawnText ParamKnob::valueTextIn (juce::Rectangle<int> line, const juce::String& value) const
{
    DrawnText t { shownValue (value, line.getWidth()), knobValueFont(), line, juce::Justification::centred, 1, "value" };
    t.elides = ! textFits (t);
    return t;
}

// Lists the texts paint can show. The value is formatted afresh because valueText is not kept
// current on a knob that is not hovered. The hover value is marked as an alternative, since it
// replaces the caption in the same place.
void ParamKnob::listTexts (std::vector<DrawnText>& out) const
{
    const auto value = str (formatValue (ctx->spec (param), ctx->getProcessor().store.value (param)));
    if (showValueAbove)
        out.push_back (valueTextIn (valueLine(), value));
    if (showLabel)
    {
        out.push_back (captionText());
        if (! showValueAbove)
        {
            auto hoverValue = valueTextIn (labelLine(), value);
            hoverValue.role = "value while hovered";
            hoverValue.alternative = true;
            out.push_back (hoverValue);
        }
    }
}

void ParamKnob::paint (juce::Graphics& g)
{
    if (showValueAbove)
    {
        g.setColour (P::text);
        drawFitted (g, valueTextIn (valueLine(), valueText));
    }
    if (showLabel)
    {
        // With no value line of its own, the knob swaps its caption for the value while hovered or
        // dragged.
        if ((hovered || dragging) && ! showValueAbove)
        {
            g.setColour (P::text);
            drawFitted (g, valueTextIn (labelLine(), valueText));
        }
        else
        {
            g.setColour (modFocus == 1 ? P::modulation : P::textDim);
            drawFitted (g, captionText());
        }
    }
    if (dropHighlight)
    {
        g.setColour (P::modulation.withAlpha (0.2f));
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 8.0f);
    }
    if (lockState != 0)
    {
        g.setColour (lockState == 1 ? P::highlight : P::modulation);
        juce::Path shackle;
        // JUCE measures arc angles clockwise from the top, so minus to plus half pi draws the
        // upper half circle, resting on the lock body filled below.
        shackle.addCentredArc (6.0f, 6.0f, 2.6f, 2.6f, 0.0f, -juce::MathConstants<float>::halfPi,
                               juce::MathConstants<float>::halfPi, true);
        g.strokePath (shackle, juce::PathStrokeType (1.2f));
        g.fillRoundedRectangle (2.0f, 6.0f, 8.0f, 6.0f, 1.0f);
    }
}

bool ParamKnob::isInterestedInDragSource (const SourceDetails& details)
{
    ModSource source = 0;
    return parseModSourceDescription (details.description, source) && ctx->spec (param).isModulatable();
}

void ParamKnob::itemDragEnter (const SourceDetails&)
{
    dropHighlight = true;
    repaint();
}

void ParamKnob::itemDragExit (const SourceDetails&)
{
    dropHighlight = false;
    repaint();
}

void ParamKnob::itemDropped (const SourceDetails& details)
{
    // The drop ends the drag over this knob, so the highlight goes even if the description turns
    // out not to be a modulation source.
    dropHighlight = false;
    ModSource source = 0;
    if (parseModSourceDescription (details.description, source))
        ctx->addModulation (source, param, 50.0f);
    repaint();
}

//==============================================================================
FxKnob::FxKnob (UiContext& c, std::shared_ptr<fx::FxUnit> u, int paramIndex)
    : ctx (&c), unit (std::move (u)), param (paramIndex)
{
    const auto& s = spec();
    // Choices and toggles use the combo box, everything else the slider. Only the one in use is
    // made visible and wired up.
    isChoice = s.scaling == ParamScaling::choice || s.scaling == ParamScaling::toggle;
    if (! isChoice)
    {
        setupRotary (slider, s, this);
        slider.onEdit = [this] { editValue(); };
        addAndMakeVisible (slider);
    }
    else
    {
        if (s.scaling == ParamScaling::toggle)
        {
            // Combo ids start at 1 because JUCE keeps 0 for no selection; onChange subtracts 1
            // again, so "Off" writes 0 and "On" writes 1.
            combo.addItem ("Off", 1);
            combo.addItem ("On", 2);
        }
        else
            for (int i = 0; i < s.numChoices; ++i)
                combo.addItem (s.choiceLabels[i], i + 1);
        combo.onChange = [this] { write ((float) (combo.getSelectedId() - 1)); };
        addAndMakeVisible (combo);
    }
    ctx->addRefreshable (this);
    refresh();
}

FxKnob::~FxKnob()
{
    slider.removeListener (this);
    ctx->removeRefreshable (this);
}

const ParamSpec& FxKnob::spec() const
{
    return unit->specs[param];
}

ModDestination FxKnob::destination() const
{
    return { -1, (std::int32_t) unit->id, param };
}

// Takes a plain value, not a normalised one, and limits it to the spec's range. Slider and combo
// edits both come through here, so the morphLocks entry is set for either while the morph is on.
void FxKnob::write (float plain)
{
    if (ctx->getProcessor().morphOn.load())
        unit->morphLocks[(size_t) param].exchange (2);
    unit->setParam (param, constrain (spec(), plain));
}

void FxKnob::sliderValueChanged (juce::Slider*)
{
    write (fromNormalised (spec(), (float) slider.getValue()));
    repaint();
}

void FxKnob::refresh()
{
    const auto& s = spec();
    const float value = unit->values[(size_t) param].load (std::memory_order_relaxed);
    if (isChoice)
    {
        // The inverse of the mapping in onChange: a stored 2 selects id 3. An open list is left
        // alone so that polling does not change the selection under the user.
        const int id = (int) std::lround (value) + 1;
        if (combo.getSelectedId() != id && ! combo.isPopupActive())
            combo.setSelectedId (id, juce::dontSendNotification);
    }
    else
    {
        if (! slider.isMouseButtonDown())
            slider.setValue (toNormalised (s, value), juce::dontSendNotification);
        const int focus = ctx->updateModProperties (destination(), slider);
        if (focus != modFocus)
        {
            modFocus = focus;
            repaint();
        }
    }

    const bool hovered = isMouseOverOrDragging (true);
    // Nothing below is needed unless the value or the hover state has changed, which keeps idle
    // knobs from formatting text and repainting on each refresh.
    if (value == lastValue && hovered == lastHovered)
        return;
    if (value != lastValue)
    {
        auto tip = sentenceCase (s.name) + ": " + str (formatValue (s, value));
        const auto mod = ctx->modulationText (destination());
        if (mod.isNotEmpty())
            tip << "  /  " << mod;
        slider.setTooltip (tip);
        combo.setTooltip (tip);
    }
    lastValue = value;
    lastHovered = hovered;
    repaint();
}

void FxKnob::resized()
{
    // The design's 18-pixel name and value lines, grown to hold the font at larger text scales.
    const int line = textLineHeight (themeFont (12.5f, kRegular), 18);
    const int lines = 2 * line + 8;
    // With an 80 by 120 area and an 18-pixel line, lines is 44 and a is min (80, 80, 80) = 80. The
    // block fills all 120 pixels and centreY is 18 + 4 + 38 = 60, so the slider spans 20 to 100,
    // between a value line ending at 18 and a name starting at 102.
    const int a = isChoice ? 28 : std::max (0, std::min ({ getWidth(), getHeight() - lines + 4, 80 }));
    const int blockH = std::min (a + lines, getHeight());
    const auto block = getLocalBounds().withSizeKeepingCentre (getWidth(), blockH);
    valueArea = block.withHeight (std::min (line, blockH));
    nameArea = block.withTrimmedTop (std::max (0, blockH - line));
    // The control is centred between the two lines (4-pixel gaps): 22 pixels below the
    // block's top for a full block at text scale 1.
    const int centreY = block.getY() + line + 4 + std::max (blockH - lines, 0) / 2;
    if (isChoice)
        combo.setBounds (juce::Rectangle<int> (std::max (0, std::min (getWidth() - 8, 140)), 28).withCentre ({ getWidth() / 2, centreY }));
    else
        slider.setBounds (juce::Rectangle<int> (a, a).withCentre ({ getWidth() / 2, centreY }));
}

void FxKnob::listTexts (std::vector<DrawnText>& out) const
{
    const auto& s = spec();
    out.push_back ({ sentenceCase (s.name), themeFont (12.5f, kRegular), nameArea, juce::Justification::centred, 1, "caption" });
    // A combo box displays its own value, so only the slider form has a value text.
    if (! isChoice)
        out.push_back ({ str (formatValue (s, unit->values[(size_t) param].load())), themeNumberFont (12.5f, kRegular), valueArea,
                         juce::Justification::centred, 1, "value" });
}

void FxKnob::paint (juce::Graphics& g)
{
    const auto& s = spec();
    // Uses the state stored by refresh, which is the one that triggered the repaint, instead of
    // asking for the pointer again.
    const bool hovered = lastHovered;
    g.setColour (hovered ? P::text : (modFocus == 1 ? P::modulation : P::textDim));
    drawFitted (g, { sentenceCase (s.name), themeFont (12.5f, kRegular), nameArea });
    if (! isChoice)
    {
        g.setColour (hovered ? P::text : P::textFaint);
        drawFitted (g, { str (formatValue (s, unit->values[(size_t) param].load())), themeNumberFont (12.5f, kRegular), valueArea });
    }
}

void FxKnob::editValue()
{
    const auto& s = spec();
    const float current = unit->values[(size_t) param].load();
    juce::Component::SafePointer<FxKnob> safe (this);
    // The value from the moment of opening goes to the parser, unlike editParamValue, which reads
    // it again at commit.
    valueField.open (*this, valueArea, str (formatValue (s, current)), [safe, current] (juce::String text)
    {
        if (auto* k = safe.getComponent())
        {
            const float value = parseValue (k->spec(), text.toStdString(), current);
            juce::Slider::ScopedDragNotification drag (k->slider);
            // Synchronous notification runs sliderValueChanged and therefore write inside the drag
            // scope, so a typed value takes the same path as a dragged one.
            k->slider.setValue (toNormalised (k->spec(), value), juce::sendNotificationSync);
        }
    });
}

bool FxKnob::isInterestedInDragSource (const SourceDetails& details)
{
    ModSource source = 0;
    // Choice and toggle parameters refuse modulation sources; itemDropped repeats the test before
    // adding one.
    return ! isChoice && parseModSourceDescription (details.description, source);
}

void FxKnob::itemDropped (const SourceDetails& details)
{
    ModSource source = 0;
    if (! isChoice && parseModSourceDescription (details.description, source))
        ctx->addFxModulation (source, unit->id, param, 50.0f);
}

} // namespace nemra::gui

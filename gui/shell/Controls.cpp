/*
 * Provides small parameter controls (a combo, a stepper, a toggle and a power button) and a chip
 * that is dragged onto knobs as a modulation source. The parameter controls turn module, instance
 * and parameter index into one value index and read the current value from the processor's store.
 * User input goes out through UiContext, bracketed as a gesture, and refresh brings the store's
 * value back without sending it out again. They register with the context when built and
 * unregister when destroyed, so the context must outlive them. The chip holds no parameter and
 * reports hover and clicks through callbacks.
 */
#include "gui/shell/Controls.h"

#include "gui/shell/Animation.h"
#include "gui/shell/LookAndFeel.h"
#include "model/ParamTables.h"
#include "plugin/NemraProcessor.h"

#include <cmath>
#include <cstring>

namespace nemra::gui
{

namespace
{

using P = Palette;

// A run of choices that share one submenu. Both ends are included and count choice indices, not
// menu ids, so 0 to 3 covers four entries.
struct Category
{
    const char* name; // empty: items go to the root menu
    int first, last;
};

// The ranges depend on the order of the choice labels and follow each other without gaps. A choice
// outside all of them would be missing from the menu, so the table has to change together with the
// labels.
const Category kFilterCategories[] = {
    { "MG Low", 0, 3 },    { "Low Pass", 4, 7 },  { "High Pass", 8, 11 }, { "Band / Peak / Notch", 12, 17 },
    { "Multi", 18, 38 },   { "Comb", 39, 46 },    { "Flanger", 47, 54 },  { "Phaser", 55, 70 },
    { "EQ", 71, 75 },      { "Misc", 76, 89 },    { "Distortion", 90, 95 }, { "Modeled", 96, 107 },
};

// Choice 0 falls in the first range, but fillByCategories lifts it into the root menu, so that
// submenu starts at choice 1.
const Category kWarpCategories[] = {
    { "Basic", 0, 18 },  { "Distortion", 19, 32 }, { "FM", 33, 38 },       { "FM Exp", 39, 44 },
    { "FM Linear", 45, 50 }, { "Phase Distortion", 51, 57 }, { "AM", 58, 63 }, { "RM", 64, 69 },
    { "Spectral", 70, 73 }, { "Nemra", 74, 105 },
};

const Category kUnisonCategories[] = { { "", 0, 0 }, { "Stacks", 1, 10 }, { "Chords", 11, 25 } };

// Finds a parameter's label table by its id, or gives null when the module has no such id.
// ParamCombo compares the pointers, so a match means the same table and not merely equal text.
const char* const* labelsOf (ModuleType module, const char* id)
{
    const auto& info = moduleInfo (module);
    for (int i = 0; i < info.numParams; ++i)
        if (std::strcmp (info.specs[i].id, id) == 0)
            return info.specs[i].choiceLabels;
    return nullptr;
}

bool isResetPress (const juce::MouseEvent& e)
{
    return (e.mods.isCtrlDown() || e.mods.isAltDown()) && ! e.mods.isRightButtonDown();
}

void fillByCategories (juce::ComboBox& combo, const ParamSpec& spec, const Category* categories, size_t count, bool warp)
{
    auto* root = combo.getRootMenu();
    for (size_t c = 0; c < count; ++c)
    {
        const auto& cat = categories[c];
        // Ranges are cut to the choices that exist. With 93 choices, a range of 90 to 95 would end
        // at 92, and one starting at 96 would be skipped below.
        const int last = std::min (cat.last, spec.numChoices - 1);
        int first = cat.first;
        if (warp && c == 0 && first == 0 && spec.numChoices > 0)
        {
            root->addItem (1, spec.choiceLabels[0]);
            first = 1;
        }
        if (first > last)
            continue;
        if (cat.name[0] == 0)
        {
            for (int i = first; i <= last; ++i)
                root->addItem (i + 1, spec.choiceLabels[i]);
            continue;
        }
        juce::PopupMenu sub;
        // Ids are choice index plus one throughout, because a combo box uses id 0 for no
        // selection.
        for (int i = first; i <= last; ++i)
            sub.addItem (i + 1, spec.choiceLabels[i]);
        root->addSubMenu (cat.name, sub);
    }
}

} // namespace

//==============================================================================
ParamCombo::ParamCombo (UiContext& c, ModuleType module, int instance, int paramIndex)
    : ctx (&c), param (paramRegistry().valueIndex (module, instance, paramIndex))
{
    const auto& spec = ctx->spec (param);
    // The parameter is recognised by its label table, which picks the category table to use. Other
    // choice parameters get a flat list.
    if (spec.scaling == ParamScaling::choice && spec.choiceLabels != nullptr)
    {
        if (spec.choiceLabels == labelsOf (ModuleType::filt, "type"))
            fillByCategories (combo, spec, kFilterCategories, std::size (kFilterCategories), false);
        else if (spec.choiceLabels == labelsOf (ModuleType::osc, "warpMode"))
            fillByCategories (combo, spec, kWarpCategories, std::size (kWarpCategories), true);
        else if (spec.choiceLabels == labelsOf (ModuleType::osc, "uniStack"))
            fillByCategories (combo, spec, kUnisonCategories, std::size (kUnisonCategories), false);
        else
            for (int i = 0; i < spec.numChoices; ++i)
                combo.addItem (spec.choiceLabels[i], i + 1);
    }
    else
    {
        // Without labels, each whole number in the range becomes an item and ids count from the
        // minimum: for -2 to 2, the value 0 gets id 3.
        const int lo = (int) spec.minValue, hi = (int) spec.maxValue;
        for (int v = lo; v <= hi; ++v)
            combo.addItem (juce::String (v), v - lo + 1);
    }

    combo.onChange = [this]
    {
        // Reverses idForValue. With a minimum of -2, id 3 gives 3 - 1 - 2 = 0; for a choice the id
        // less one is already the index.
        const auto& s = ctx->spec (param);
        const bool choice = s.scaling == ParamScaling::choice;
        const float value = (float) (combo.getSelectedId() - 1) + (choice ? 0.0f : s.minValue);
        ctx->writeBracketed (param, toNormalised (s, value));
    };
    addAndMakeVisible (combo);
    ctx->addRefreshable (this);
    // Set silently, so creating the control does not write the parameter.
    combo.setSelectedId (idForValue (ctx->getProcessor().store.value (param)), juce::dontSendNotification);
}

ParamCombo::~ParamCombo()
{
    ctx->removeRefreshable (this);
}

int ParamCombo::idForValue (float value) const
{
    const auto& s = ctx->spec (param);
    // Stored values are floats, so they are rounded and not truncated: a choice stored as 2.9999
    // still gives id 4.
    if (s.scaling == ParamScaling::choice)
        return (int) std::lround (value) + 1;
    return (int) std::lround (value - s.minValue) + 1;
}

void ParamCombo::resized()
{
    combo.setBounds (getLocalBounds());
}

void ParamCombo::refresh()
{
    const int id = idForValue (ctx->getProcessor().store.value (param));
    // While the menu is open the selection is left alone; a later refresh catches up.
    if (id != combo.getSelectedId() && ! combo.isPopupActive())
        combo.setSelectedId (id, juce::dontSendNotification);
}

//==============================================================================
ParamStepper::ParamStepper (UiContext& c, ModuleType module, int instance, int paramIndex, const juce::String& l, float s)
    : label (l), ctx (&c), param (paramRegistry().valueIndex (module, instance, paramIndex)), stepSize (s)
{
    setTooltip (juce::String::fromUTF8 (paramRegistry().params[(size_t) param].name.c_str()) + " (drag, wheel or arrows)");
    ctx->addRefreshable (this);
    refresh();
}

ParamStepper::~ParamStepper()
{
    // A stepper destroyed in the middle of a press still closes the gesture that mouseDown opened,
    // so begin and end stay paired.
    if (gestureOpen)
        ctx->endGesture (param);
    ctx->removeRefreshable (this);
}

juce::Rectangle<int> ParamStepper::labelLine() const
{
    // Without a label the line has no height, so areaBelowLabel returns the full bounds and needs
    // no case of its own.
    if (label.isEmpty())
        return getLocalBounds().withHeight (0);
    return getLocalBounds().removeFromTop (std::min (textLineHeight (themeFont (12.5f, kRegular), 16), getHeight()));
}

juce::Rectangle<int> ParamStepper::areaBelowLabel() const
{
    auto r = getLocalBounds();
    r.removeFromTop (labelLine().getHeight());
    return r;
}

juce::Rectangle<int> ParamStepper::valueArea() const
{
    // Sideways arrows take 14 pixels at each end: a box 80 wide leaves 52. In the vertical form a
    // 12-pixel arrow column sits 6 from the right edge, so at a width of 60 the value runs from 6
    // to 42.
    const auto box = boxBounds();
    if (! vertical)
        return { box.getX() + 14, box.getY(), std::max (0, box.getWidth() - 28), box.getHeight() };
    const int columnW = std::min (getWidth() - 12, 12);
    const int columnX = getWidth() - 6 - columnW;
    return { box.getX() + 6, box.getY(), std::max (0, columnX - box.getX() - 6), box.getHeight() };
}

void ParamStepper::listTexts (std::vector<DrawnText>& out) const
{
    if (label.isNotEmpty())
        out.push_back ({ sentenceCase (label), themeFont (12.5f, kRegular), labelLine(), juce::Justification::centred, 1, "caption" });
    out.push_back ({ valueText(), themeNumberFont (13.5f, kRegular), valueArea(), juce::Justification::centred, 1, "value" });
}

juce::Rectangle<int> ParamStepper::boxBounds() const
{
    const auto area = areaBelowLabel();
    return area.withSizeKeepingCentre (area.getWidth(), std::min (24, area.getHeight()));
}

void ParamStepper::refresh()
{
    const float value = ctx->getProcessor().store.value (param);
    // Repaints only on a change, so frequent refreshes of an idle control cost no painting.
    if (value != lastValue)
    {
        lastValue = value;
        repaint();
    }
    const ModDestination d { param, 0, -1 };
    const auto [lo, hi] = ctx->modulationRange (d, 0);
    // 0 means no modulation, 1 modulated, and 2 modulated by the source now in focus. An empty
    // range counts as no modulation.
    int state = 0;
    if (hi - lo > 0.0f)
    {
        const auto f = ctx->focusedSource();
        state = f != 0 && ctx->isModulated (d, f) ? 2 : 1;
    }
    if (state != modState)
    {
        modState = state;
        repaint();
    }
}

void ParamStepper::step (float delta)
{
    // Works from the stored value and opens no gesture, so callers must have one open: mouseUp
    // steps before it ends its gesture, and mouseWheelMove brackets the call.
    const auto& s = ctx->spec (param);
    const float value = constrain (s, ctx->getProcessor().store.value (param) + delta * stepSize);
    ctx->setParam (param, toNormalised (s, value));
    refresh();
}

juce::String ParamStepper::valueText() const
{
    const auto& s = ctx->spec (param);
    const float value = ctx->getProcessor().store.value (param);
    // The index is clamped before the lookup, so a stored value outside the choices cannot read
    // past the label table.
    if (s.scaling == ParamScaling::choice && s.choiceLabels != nullptr && s.numChoices > 0)
        return s.choiceLabels[juce::jlimit (0, s.numChoices - 1, (int) roundHalfAway (value))];
    const float whole = roundHalfAway (value);
    // Values within 0.001 of a whole number are shown without decimals: 3.0004 gives "3" and 2.5
    // gives "2.5".
    if (std::abs (value - whole) < 0.001f)
        return juce::String ((int) whole);
    return juce::String (value, 1);
}

bool ParamStepper::onArrow (juce::Point<int> p) const
{
    // The 18-pixel strips must match those in mouseUp, which decide whether a click steps.
    if (vertical)
        return p.x > getWidth() - 18;
    return p.x < 18 || p.x > getWidth() - 18;
}

void ParamStepper::mouseDown (const juce::MouseEvent& e)
{
    // Drags are measured from this value and not from the latest one. The gesture opens on the
    // press, so a reset, a drag and an arrow click each fall inside one gesture.
    dragStartValue = ctx->getProcessor().store.value (param);
    dragging = false;
    resetClick = isResetPress (e);
    ctx->beginGesture (param);
    gestureOpen = true;
    if (resetClick)
    {
        const auto& s = ctx->spec (param);
        ctx->setParam (param, toNormalised (s, paramRegistry().params[(size_t) param].defaultValue));
        refresh();
    }
}

void ParamStepper::mouseDrag (const juce::MouseEvent& e)
{
    const int dy = e.getDistanceFromDragStartY();
    // Moves under 3 pixels still count as a click, and after a reset press the drag is ignored so
    // that it cannot change the restored default.
    if (resetClick || (! dragging && std::abs (dy) < 3))
        return;
    dragging = true;
    // Eight pixels make a step and halves round away from zero, so 20 pixels up is 2.5 and gives 3
    // steps. Moving back to the starting point restores the starting value.
    const float steps = roundHalfAway (-(float) dy / 8.0f);
    const auto& s = ctx->spec (param);
    const float value = constrain (s, dragStartValue + steps * stepSize);
    ctx->setParam (param, toNormalised (s, value));
    refresh();
}

void ParamStepper::mouseUp (const juce::MouseEvent& e)
{
    // Arrows act on release, and only if the press was neither a drag nor a reset. In the vertical
    // form the upper half of the column steps up and the lower half down.
    if (! dragging && ! resetClick)
    {
        const auto p = e.getPosition();
        if (vertical)
        {
            if (p.x > getWidth() - 18)
                step (p.y < areaBelowLabel().getCentreY() ? 1.0f : -1.0f);
        }
        else if (p.x < 18)
            step (-1.0f);
        else if (p.x > getWidth() - 18)
            step (1.0f);
    }
    dragging = false;
    resetClick = false;
    // The flag is cleared before the gesture ends, so the destructor cannot end it a second time.
    if (gestureOpen)
    {
        gestureOpen = false;
        ctx->endGesture (param);
    }
    repaint();
}

void ParamStepper::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // Sideways scrolling does not step.
    if (wheel.deltaY == 0.0f)
        return;
    // Each wheel event is one step in the direction of its sign, however large the movement, and
    // forms its own gesture.
    ctx->beginGesture (param);
    step (wheel.deltaY > 0.0f ? 1.0f : -1.0f);
    ctx->endGesture (param);
}

void ParamStepper::mouseDoubleClick (const juce::MouseEvent& e)
{
    // Two quick clicks on an arrow are meant as two steps, so the value field opens only from the
    // middle of the control.
    if (onArrow (e.getPosition()))
        return;
    editParamValue (valueField, *ctx, param, *this, boxBounds(), valueText());
}

void ParamStepper::paint (juce::Graphics& g)
{
    if (label.isNotEmpty())
    {
        g.setColour (modState == 2 ? P::modulation : P::textDim);
        drawFitted (g, { sentenceCase (label), themeFont (12.5f, kRegular), labelLine() });
    }

    const auto box = boxBounds();
    const auto fb = box.toFloat();
    g.setColour (P::display);
    g.fillRoundedRectangle (fb, 6.0f);
    if (modState == 2)
    {
        g.setColour (P::modulation);
        g.drawRoundedRectangle (fb.reduced (0.5f), 6.0f, 1.2f);
    }
    else
    {
        g.setColour (dragging ? P::valueFill.withAlpha (0.45f) : P::outline);
        g.drawRoundedRectangle (fb.reduced (0.5f), 6.0f, 1.0f);
    }
    // The corner mark shows modulation from any source, while the coloured outline and label need
    // the focused source.
    if (modState != 0)
    {
        g.setColour (P::modulation);
        g.fillRect ((float) box.getRight() - 7.0f, (float) box.getY() + 3.0f, 4.0f, 4.0f);
    }

    const float middle = (float) areaBelowLabel().getCentreY();
    g.setFont (themeNumberFont (13.5f, kRegular));
    g.setColour (P::text);
    if (! vertical)
    {
        // The arrows cover 6.5 to 13.5 pixels from each end, which stays inside the 14 that
        // valueArea keeps free.
        drawChevron (g, { (float) box.getX() + 6.5f, middle - 4.5f, 7.0f, 9.0f }, P::textFaint, 0, 1.4f);
        drawChevron (g, { (float) box.getRight() - 13.5f, middle - 4.5f, 7.0f, 9.0f }, P::textFaint, 1, 1.4f);
        g.setColour (P::text);
        drawFitted (g, { valueText(), themeNumberFont (13.5f, kRegular), valueArea() });
    }
    else
    {
        // Same column arithmetic as in valueArea; the two must change together or the arrow runs
        // into the value.
        const int columnW = std::min (getWidth() - 12, 12);
        const int columnX = getWidth() - 6 - columnW;
        drawChevron (g, juce::Rectangle<float> (9.0f, 8.0f).withCentre ({ (float) columnX + (float) columnW * 0.5f, middle }),
                     P::textFaint, 2, 1.5f);
        g.setColour (P::text);
        drawFitted (g, { valueText(), themeNumberFont (13.5f, kRegular), valueArea() });
    }
}

//==============================================================================
ParamToggle::ParamToggle (UiContext& c, ModuleType module, int instance, int paramIndex, const juce::String& label)
    : ctx (&c), param (paramRegistry().valueIndex (module, instance, paramIndex))
{
    button.setButtonText (label);
    // The button has already flipped when onClick runs, so its state is the new value.
    button.onClick = [this] { ctx->writeBracketed (param, button.getToggleState() ? 1.0f : 0.0f); };
    addAndMakeVisible (button);
    ctx->addRefreshable (this);
    refresh();
}

ParamToggle::~ParamToggle()
{
    ctx->removeRefreshable (this);
}

void ParamToggle::resized()
{
    button.setBounds (getLocalBounds());
}

void ParamToggle::refresh()
{
    // Anything above 0.5 counts as on. The button is updated silently, so a change from elsewhere
    // is not written back.
    const bool state = ctx->getProcessor().store.value (param) > 0.5f;
    if (button.getToggleState() != state)
        button.setToggleState (state, juce::dontSendNotification);
}

//==============================================================================
PowerButton::PowerButton (UiContext& c, ModuleType module, int instance, int paramIndex)
    : ctx (&c), param (paramRegistry().valueIndex (module, instance, paramIndex))
{
    setTooltip ("On / off");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setRepaintsOnMouseActivity (true);
    ctx->addRefreshable (this);
    on = ctx->getProcessor().store.value (param) > 0.5f;
}

PowerButton::~PowerButton()
{
    ctx->removeRefreshable (this);
}

void PowerButton::mouseUp (const juce::MouseEvent& e)
{
    // Releasing outside the button cancels the click.
    if (! getLocalBounds().contains (e.getPosition()))
        return;
    // Inverts the state last seen. The refresh right after updates it from the store, so the
    // picture need not wait for the next regular refresh.
    ctx->writeBracketed (param, on ? 0.0f : 1.0f);
    refresh();
}

void PowerButton::refresh()
{
    const bool state = ctx->getProcessor().store.value (param) > 0.5f;
    if (state != on)
    {
        on = state;
        repaint();
    }
}

void PowerButton::paint (juce::Graphics& g)
{
    // The repaint in refresh is what starts the transition: track sees the new target while
    // painting and moves towards it over 180 ms. The first paint shows the state at once.
    const float onAmount = anim::track (*this, "aOn", on ? 1.0f : 0.0f, 180);
    const float hover = anim::track (*this, "aHover", isMouseOver() ? 1.0f : 0.0f, 120);
    const float s = (float) std::min (getWidth(), getHeight());
    // At full hover the mix is 0.25 / 1.25 = 0.2, so the text colour only tints the ring.
    const auto colour = P::textFaint.interpolatedWith (P::valueFill, onAmount)
                            .interpolatedWith (P::text, 0.25f * hover / (1.0f + 0.25f * hover));
    const auto centre = getLocalBounds().toFloat().getCentre();
    const float ring = std::max (s - 8.0f, 0.0f);
    g.setColour (colour);
    g.drawEllipse (juce::Rectangle<float> (ring, ring).withCentre (centre), 1.6f);
    if (onAmount > 0.01f)
    {
        // The dot grows as it fades in: at a size of 24 it goes from about 4.5 to 7.6 pixels,
        // inside a ring of 16.
        const float dot = (s - 6.0f) * (0.252f + 0.168f * onAmount);
        g.setColour (colour.withAlpha (onAmount));
        g.fillEllipse (juce::Rectangle<float> (dot, dot).withCentre (centre));
    }
}

//==============================================================================
ModSourceChip::ModSourceChip (ModSource s, const juce::String& l) : source (s), label (l)
{
    setTooltip ("Drag onto a knob to modulate it");
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    setRepaintsOnMouseActivity (true);
}

void ModSourceChip::mouseEnter (const juce::MouseEvent&)
{
    if (onHover != nullptr)
        onHover (source);
}

void ModSourceChip::mouseExit (const juce::MouseEvent&)
{
    // Source 0 stands for none and tells the listener that the hover is over.
    if (onHover != nullptr)
        onHover (0);
}

void ModSourceChip::mouseDrag (const juce::MouseEvent& e)
{
    // One press starts at most one drag, because the flag stays set until mouseUp. Without a drag
    // container it is never set, and the release still counts as a click.
    if (dragging || e.getDistanceFromDragStart() <= 3)
        return;
    auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this);
    if (container == nullptr)
        return;
    dragging = true;
    // The picture is at least one pixel each way, since an image of no size cannot be drawn into.
    // The inner block ends the Graphics object before the image is handed to the drag.
    juce::Image image (juce::Image::ARGB, std::max (1, getWidth()), std::max (1, getHeight()), true);
    {
        juce::Graphics g (image);
        paintEntireComponent (g, false);
    }
    container->startDragging (modSourceDescription (source), this, juce::ScaledImage (image, 1.0), false);
}

void ModSourceChip::mouseUp (const juce::MouseEvent&)
{
    // A release that ends a drag must not trigger the click as well, so the flag is tested before
    // it is cleared.
    if (! dragging && onClick != nullptr)
        onClick();
    dragging = false;
}

void ModSourceChip::paint (juce::Graphics& g)
{
    const auto r = getLocalBounds().toFloat().reduced (1.0f);
    // Tracked before the branch, so the hover value keeps following the mouse while the chip is
    // active and does not show it.
    const float hover = anim::track (*this, "aHover", isMouseOver() ? 1.0f : 0.0f, 120);
    juce::Colour textColour;
    if (active)
    {
        g.setColour (P::accentDim);
        g.fillRoundedRectangle (r, 6.0f);
        textColour = P::accent.interpolatedWith (P::text, 0.2592593f);
    }
    else
    {
        drawHighlightPanel (g, r, 6.0f, hover);
        textColour = P::textDim.interpolatedWith (P::text, hover);
    }
    g.setColour (textColour);
    drawFitted (g, { label, labelFont(), labelArea() });
}

juce::Font ModSourceChip::labelFont()
{
    return themeFont (12.5f, kMedium);
}

juce::Rectangle<int> ModSourceChip::labelArea() const
{
    // The margin is 4 pixels a side, but at most half the width, so a very narrow chip gets an
    // empty area and not a negative one.
    return getLocalBounds().reduced (std::min (4, getWidth() / 2), 0);
}

int ModSourceChip::widthFor (const juce::String& text)
{
    // Adds the two margins of labelArea and 2 spare pixels: a text 30.2 wide gives 31 + 10 = 41,
    // which leaves 33 for the label.
    return (int) std::ceil (textWidth (labelFont(), text)) + 8 + 2;
}

void ModSourceChip::listTexts (std::vector<DrawnText>& out) const
{
    // Uses the font and area that paint uses, so the reported text matches the drawn one.
    out.push_back ({ label, labelFont(), labelArea(), juce::Justification::centred, 1, "chip" });
}

} // namespace nemra::gui

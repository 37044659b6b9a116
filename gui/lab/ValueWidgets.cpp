/*
 * Wraps a slider, a combo box and a toggle button so that values pushed by the owner and edits
 * made by the user take separate paths. Pushed values are set without notification, while user
 * edits reach the owner through onChange. For the knob, a drag and a typed entry meet in
 * sliderValueChanged: editValue opens the field, commitText turns its text into a number, and the
 * slider's synchronous notification does the rest. The knob's value and label lines are measured
 * first and the slider gets the space between them.
 */
#include "gui/lab/ValueWidgets.h"

#include "gui/shell/LookAndFeel.h"

#include <charconv>
#include <cmath>

namespace nemra::gui
{

namespace
{

// Applied to both the typed and the formatted text, so "1.5KHZ" matches a shown "1.5 kHz".
juce::String squeezed (const juce::String& text)
{
    return text.removeCharacters (" \t\r\n").toLowerCase();
}

} // namespace

//==============================================================================
ValueKnob::ValueKnob (juce::String labelText, double minimum, double maximum, double interval, double defaultValue,
                      std::function<juce::String (double)> format)
    : label (std::move (labelText)), formatter (std::move (format))
{
    // The range is set before the value because a juce::Slider constrains a new value to its
    // current range.
    slider.setRange (minimum, maximum, interval);
    slider.setValue (defaultValue, juce::dontSendNotification);
    slider.setDoubleClickReturnValue (true, defaultValue, juce::ModifierKeys::altModifier);
    slider.getProperties().set ("bipolar", minimum < 0.0 && maximum > 0.0);
    slider.setPopupMenuEnabled (false);
    slider.onEdit = [this] { editValue(); };
    slider.addListener (this);
    // The slider covers the middle of the knob, so its enter and exit events are needed here to
    // repaint the texts when the pointer crosses it.
    slider.addMouseListener (this, false);
    addAndMakeVisible (slider);
    updateTooltip();
}

ValueKnob::~ValueKnob()
{
    slider.removeMouseListener (this);
    slider.removeListener (this);
}

juce::String ValueKnob::valueText() const
{
    const double v = slider.getValue();
    return formatter != nullptr ? formatter (v) : juce::String (v, 2);
}

void ValueKnob::setDisplayedValue (double value)
{
    // A push during a drag would pull the knob from under the user's hand. It is dropped, not
    // stored.
    if (isMouseButtonDown (true) || std::abs (value - slider.getValue()) < 1e-9)
        return;
    quiet = true;
    slider.setValue (value, juce::dontSendNotification);
    quiet = false;
    // No listener call follows a silent set, so the tooltip and texts are refreshed here.
    updateTooltip();
    repaint();
}

void ValueKnob::editValue()
{
    // The field's callback may run after the knob is gone, so it holds a SafePointer and not this.
    juce::Component::SafePointer<ValueKnob> safe (this);
    valueField.open (*this, valueLine(), valueText(), [safe] (juce::String text)
    {
        if (auto* k = safe.getComponent())
            k->commitText (text);
    });
}

void ValueKnob::commitText (const juce::String& text)
{
    const auto key = squeezed (text);
    const double lo = slider.getMinimum(), hi = slider.getMaximum(), step = slider.getInterval();
    bool found = false;
    double value = 0.0;

    // Tries the formatter on each step of the range, which lets names and units be typed as they
    // are shown. Ranges of more than 4000 steps skip this and go straight to the digits.
    if (formatter != nullptr && step > 0.0 && (hi - lo) / step <= 4000.0 && lo <= hi + step / 2.0)
    {
        for (int k = 0;; ++k)
        {
            // Computed from k instead of summed, so rounding errors do not build up; the half step
            // of slack keeps the maximum in reach. Where several values share one text, the lowest
            // wins.
            const double v = lo + k * step;
            if (v > hi + step / 2.0)
                break;
            if (squeezed (formatter (v)) == key)
            {
                value = v;
                found = true;
                break;
            }
        }
    }

    if (! found)
    {
        // "-12,5 dB" becomes "-12.5". Text without a digit, such as an empty entry, leaves the
        // value as it was.
        const auto digits = key.retainCharacters ("0123456789.,-+").replaceCharacter (',', '.');
        if (! digits.containsAnyOf ("0123456789"))
            return;
        auto s = digits.toStdString();
        const char* first = s.data();
        const char* last = s.data() + s.size();
        if (first != last && *first == '+') // from_chars takes no plus sign
            ++first;
        const auto result = std::from_chars (first, last, value);
        // from_chars leaves value untouched here, so the sign picks the end of the range.
        if (result.ec == std::errc::result_out_of_range)
            value = (*first == '-') ? lo : hi;
        else if (result.ec != std::errc())
            return;
    }

    // Typed entry announces itself as a drag does, before onChange reports the new value.
    if (onDragStart != nullptr)
        onDragStart();
    slider.setValue (juce::jlimit (lo, hi, value), juce::sendNotificationSync);
}

void ValueKnob::updateTooltip()
{
    slider.setTooltip (sentenceCase (label) + ": " + valueText());
}

void ValueKnob::sliderValueChanged (juce::Slider*)
{
    updateTooltip();
    repaint();
    if (! quiet && onChange != nullptr)
        onChange (slider.getValue());
}

void ValueKnob::sliderDragStarted (juce::Slider*)
{
    if (onDragStart != nullptr)
        onDragStart();
}

void ValueKnob::sliderDragEnded (juce::Slider*)
{
    repaint();
}

void ValueKnob::mouseEnter (const juce::MouseEvent&)
{
    repaint();
}

void ValueKnob::mouseExit (const juce::MouseEvent&)
{
    repaint();
}

namespace
{
juce::Font valueFont()
{
    return themeFont (11.0f, kRegular);
}

juce::Font labelFont()
{
    return themeFont (12.0f, kRegular);
}
} // namespace

juce::Rectangle<int> ValueKnob::valueLine() const
{
    return getLocalBounds().removeFromTop (std::min (getHeight(), textLineHeight (valueFont(), 15)));
}

juce::Rectangle<int> ValueKnob::labelLine() const
{
    // The label gets what the value line leaves, so the two do not overlap: with a 15-pixel value
    // line, a 24-pixel knob has 9 left.
    const int below = std::max (0, getHeight() - valueLine().getHeight());
    return getLocalBounds().removeFromBottom (std::min (below, textLineHeight (labelFont(), 16)));
}

void ValueKnob::resized()
{
    auto r = getLocalBounds();
    r.removeFromTop (valueLine().getHeight());
    r.removeFromBottom (labelLine().getHeight());
    // The largest centred square: 60 by 91 with lines of 15 and 16 gives a 60-pixel slider.
    const int side = std::min (r.getWidth(), r.getHeight());
    slider.setBounds (r.withSizeKeepingCentre (side, side));
}

void ValueKnob::listTexts (std::vector<DrawnText>& out) const
{
    out.push_back ({ valueText(), valueFont(), valueLine(), juce::Justification::centred, 1, "value" });
    out.push_back ({ sentenceCase (label), labelFont(), labelLine(), juce::Justification::centred, 1, "caption" });
}

void ValueKnob::paint (juce::Graphics& g)
{
    const bool active = isMouseOverOrDragging (true);
    g.setColour (active ? Palette::text : Palette::text.withAlpha (0.8f));
    drawFitted (g, { valueText(), valueFont(), valueLine() });
    g.setColour (active ? Palette::text : Palette::textDim);
    drawFitted (g, { sentenceCase (label), labelFont(), labelLine() });
}

//==============================================================================
ValueCombo::ValueCombo (const juce::StringArray& items)
{
    box.addItemList (items, 1);
    box.onChange = [this]
    {
        // The index is -1 when nothing is selected; that is not passed on.
        const int index = box.getSelectedItemIndex();
        if (onChange != nullptr && index >= 0)
            onChange (index);
    };
    addAndMakeVisible (box);
}

// An index pushed while the list is open is not kept, so it has to be pushed again to appear.
void ValueCombo::show (int index)
{
    if (index != box.getSelectedItemIndex() && ! box.isPopupActive())
        box.setSelectedItemIndex (index, juce::dontSendNotification);
}

void ValueCombo::resized()
{
    box.setBounds (getLocalBounds());
}

//==============================================================================
ValueToggle::ValueToggle (const juce::String& labelText)
{
    button.setButtonText (labelText);
    button.setClickingTogglesState (true);
    // The button has already flipped when onClick runs, so this reports the new state.
    button.onClick = [this]
    {
        if (onChange != nullptr)
            onChange (button.getToggleState());
    };
    addAndMakeVisible (button);
}

void ValueToggle::setState (bool on)
{
    if (button.getToggleState() != on)
        button.setToggleState (on, juce::dontSendNotification);
}

void ValueToggle::resized()
{
    button.setBounds (getLocalBounds());
}

} // namespace nemra::gui

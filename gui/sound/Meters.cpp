/*
 * Provides the small performance controls: a two-bar level meter, a draggable pitch or modulation
 * wheel, and a themed piano keyboard. The meter polls the engine's peak values in refresh() and
 * repaints when they have moved enough to matter. The wheel keeps a position from 0 to 1, turns it
 * into a MIDI message on each change and queues that in the processor's midiCollector. The
 * keyboard leaves playing to the JUCE base class and the state it is given, and replaces the
 * drawing of the keys, their labels and the handling of Ctrl.
 */
#include "gui/sound/Meters.h"

#include "gui/shell/LookAndFeel.h"
#include "plugin/NemraProcessor.h"

#include <cmath>

namespace nemra::gui
{

using P = Palette;

LevelMeter::LevelMeter (UiContext& c) : ctx (c)
{
    ctx.addRefreshable (this);
}

LevelMeter::~LevelMeter()
{
    ctx.removeRefreshable (this);
}

// The peaks are compared with the last values taken over, not with the previous reading, so a slow
// drift still causes a repaint once it adds up to more than 0.0001. Relaxed loads are enough
// because the two numbers are independent and nothing else is read on the strength of them.
void LevelMeter::refresh()
{
    auto& engine = ctx.getProcessor().engine;
    const float l = engine.peakLeft.load (std::memory_order_relaxed), r = engine.peakRight.load (std::memory_order_relaxed);
    if (std::abs (l - left) > 1.0e-4f || std::abs (r - right) > 1.0e-4f)
    {
        left = l;
        right = r;
        repaint();
    }
}

// Maps the peak to a bar length over 60 dB: 1.0 gives 1, 0.1 gives about 0.67 and 0.001 gives 0.
// Lower peaks give a negative result, which paint() treats as no bar. The test is written so that
// NaN as well as zero returns before the logarithm.
float LevelMeter::barFraction (float peak)
{
    if (! (peak > 0.0f))
        return 0.0f;
    return std::min (std::log10 (peak) / 3.0f + 1.0f, 1.0f);
}

juce::Colour LevelMeter::idleColour()
{
    return P::track;
}

void LevelMeter::paint (juce::Graphics& g)
{
    const float w = (float) getWidth();
    // Two bars of 4 px with 4 px between them are 12 px high, centred as a pair.
    const float top = ((float) getHeight() - 12.0f) / 2.0f;
    const float peaks[] = { left, right };
    for (int i = 0; i < 2; ++i)
    {
        const float y = top + 8.0f * (float) i;
        g.setColour (idleColour());
        g.fillRoundedRectangle (0.0f, y, w, 4.0f, 2.0f);
        const float f = barFraction (peaks[i]);
        if (f > 0.0f)
        {
            g.setColour (peaks[i] >= 0.999f ? P::bad : P::live);
            // A bar that is drawn at all is at least 4 px wide, so that a quiet signal can be seen
            // and the rounded ends keep their shape.
            g.fillRoundedRectangle (0.0f, y, std::max (w * f, 4.0f), 4.0f, 2.0f);
        }
    }
}

//==============================================================================
Wheel::Wheel (NemraProcessor& p, bool isPitch) : pitch (isPitch), value (isPitch ? 0.5f : 0.0f), processor (p)
{
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
}

void Wheel::send()
{
    // Rounding makes the resting pitch value exact: 0.5 * 16383 is 8191.5, which becomes 8192, the
    // MIDI centre. The other kind of wheel sends controller 1, from 0 to 127.
    auto message = pitch ? juce::MidiMessage::pitchWheel (1, juce::jlimit (0, 16383, (int) std::lround (value * 16383.0f)))
                         : juce::MidiMessage::controllerEvent (1, 1, juce::jlimit (0, 127, (int) std::lround (value * 127.0f)));
    // JUCE's collector places messages by time and expects a stamp in seconds from this same
    // clock.
    message.setTimeStamp (juce::Time::getMillisecondCounterHiRes() / 1000.0);
    processor.midiCollector.addMessageToQueue (message);
}

void Wheel::mouseDown (const juce::MouseEvent&)
{
    downValue = value;
}

void Wheel::mouseDrag (const juce::MouseEvent& e)
{
    // The groove drawn in paint() is 10 px shorter than the wheel, so the mark keeps pace with the
    // pointer. The minimum of 20 keeps a very small wheel from jumping, and the divisor above
    // zero.
    const float scale = (float) std::max (20, getHeight() - 10);
    // The position is worked out from the value at mouse down, so rounding does not add up over a
    // drag. Up is negative in y: on a wheel 110 px high, dragging up 25 px from 0.5 gives 0.75.
    value = juce::jlimit (0.0f, 1.0f, downValue - (float) e.getDistanceFromDragStartY() / scale);
    send();
    repaint();
}

// A pitch wheel springs back to the centre and sends that, or the pitch would stay bent. The other
// kind stays where it was left.
void Wheel::mouseUp (const juce::MouseEvent&)
{
    if (! pitch)
        return;
    value = 0.5f;
    send();
    repaint();
}

void Wheel::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    drawGrid (g, bounds.reduced (1.0f), 1, 1, 6.0f);

    const juce::Rectangle<float> groove (bounds.getX() + 5.0f, bounds.getY() + 5.0f, std::max (bounds.getWidth() - 10.0f, 0.0f),
                                         std::max (bounds.getHeight() - 10.0f, 0.0f));
    juce::ColourGradient gradient (P::bgDeep, 0.0f, groove.getY(), P::bgDeep, 0.0f, groove.getBottom(), false);
    gradient.addColour (0.5, P::control);
    g.setGradientFill (gradient);
    g.fillRoundedRectangle (groove, 4.0f);

    const float centre = groove.getBottom() - groove.getHeight() * value;
    g.setColour (P::valueFill);
    g.fillRoundedRectangle (bounds.getX() + 7.0f, centre - 1.5f, std::max (groove.getWidth() - 4.0f, 0.0f), 3.0f, 1.5f);
}

//==============================================================================
NemraKeyboard::NemraKeyboard (juce::MidiKeyboardState& state)
    : juce::MidiKeyboardComponent (state, juce::MidiKeyboardComponent::horizontalKeyboard)
{
    setScrollButtonsVisible (false);
    lookAndFeelChanged();
}

// Also called from the constructor. The base class stores these colours, so they have to be set
// again when the theme changes; the key colours depend on how bright the window background is.
void NemraKeyboard::lookAndFeelChanged()
{
    const bool lightTheme = P::bgWindow.getPerceivedBrightness() > 0.5f;
    setColour (whiteNoteColourId, juce::Colour (lightTheme ? 0xfffafafbu : 0xffcfcfd4u));
    setColour (blackNoteColourId, juce::Colour (lightTheme ? 0xff27272cu : 0xff19191cu));
    setColour (keySeparatorLineColourId, P::bgDeep);
    setColour (mouseOverKeyOverlayColourId, P::text.withAlpha (0.12f));
    setColour (keyDownOverlayColourId, P::live);
    // A transparent colour turns off the base class's own key shadow.
    setColour (shadowColourId, juce::Colours::transparentBlack);
    setColour (upDownButtonBackgroundColourId, P::control);
    setColour (upDownButtonArrowColourId, P::text);
    repaint();
}

// Names the C keys and no others, with note 60 as C4: 60 / 12 - 1 is 4.
juce::String NemraKeyboard::getWhiteNoteText (int note)
{
    return note % 12 == 0 ? "C" + juce::String (note / 12 - 1) : juce::String();
}

// Returning false leaves the key unused, so that a shortcut with Ctrl can go on to other
// components and does not play a note.
bool NemraKeyboard::keyPressed (const juce::KeyPress& key)
{
    if (key.getModifiers().isCtrlDown())
        return false;
    return juce::MidiKeyboardComponent::keyPressed (key);
}

bool NemraKeyboard::keyStateChanged (bool isKeyDown)
{
    // Only presses are turned away. Releases still reach the base class, so a note that was held
    // when Ctrl went down can end.
    if (isKeyDown && juce::ModifierKeys::currentModifiers.isCtrlDown())
        return false;
    return juce::MidiKeyboardComponent::keyStateChanged (isKeyDown);
}

void NemraKeyboard::drawWhiteNote (int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
                                   juce::Colour, juce::Colour)
{
    // The body starts 4 px above the key, more than the 3 px corner radius, so the rounded top
    // corners fall outside and the key looks square at the top.
    const juce::Rectangle<float> body (area.getX() + 0.75f, area.getY() - 4.0f, std::max (area.getWidth() - 1.5f, 0.0f),
                                       std::max (area.getHeight() + 4.0f, 0.0f));
    // The framework fills the background in the white-note colour: the gaps between the keys
    // take the separator colour instead.
    g.setColour (findColour (keySeparatorLineColourId));
    g.fillRect (area);
    auto base = findColour (whiteNoteColourId);
    if (isDown)
        base = P::live;
    else if (isOver)
        base = base.darker (0.08f);
    // The whole body is filled in a darker shade and then covered by one 3 px shorter, which
    // leaves a dark lip along the bottom edge.
    g.setColour (base.darker (0.35f));
    g.fillRoundedRectangle (body, 3.0f);
    g.setColour (base);
    g.fillRoundedRectangle (body.withTrimmedBottom (3.0f), 3.0f);

    auto label = noteLabel (note, area);
    if (label.text.isNotEmpty())
    {
        label.colour = isDown ? P::bgDeep : juce::Colour (0xff707077);
        drawTexts (g, { label });
    }
}

// Shared by drawing and listTexts(), so both give the same label. The cast is needed because
// getWhiteNoteText() is not const in the base class.
DrawnText NemraKeyboard::noteLabel (int note, juce::Rectangle<float> area) const
{
    const auto font = themeNumberFont (12.5f, kRegular);
    const float labelHeight = std::min (area.getHeight(), (float) textLineHeight (font, 19));
    return { const_cast<NemraKeyboard*> (this)->getWhiteNoteText (note), font,
             area.withTop (area.getBottom() - labelHeight).toNearestInt(), juce::Justification::centred, 1, "key" };
}

void NemraKeyboard::listTexts (std::vector<DrawnText>& out) const
{
    // Goes through the notes in the keyboard's range and picks the C keys, the same ones
    // getWhiteNoteText() labels.
    for (int note = getRangeStart(); note <= getRangeEnd(); ++note)
        if (note % 12 == 0)
            out.push_back (noteLabel (note, getRectangleForKey (note)));
}

void NemraKeyboard::drawBlackNote (int, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver, juce::Colour)
{
    const juce::Rectangle<float> body (area.getX() + 0.5f, area.getY() - 4.0f, std::max (area.getWidth() - 1.0f, 0.0f),
                                       std::max (area.getHeight() + 4.0f, 0.0f));
    juce::Colour lip, top;
    if (isDown)
    {
        lip = P::signalDim;
        top = P::live;
    }
    else
    {
        const auto base = findColour (blackNoteColourId);
        top = isOver ? base.brighter (0.25f) : base;
        // The lip is lighter than the top here, the reverse of a white key, so that it shows
        // against the dark key.
        lip = base.brighter (0.45f);
    }
    g.setColour (lip);
    g.fillRoundedRectangle (body, 2.5f);
    g.setColour (top);
    g.fillRoundedRectangle (body.withTrimmedBottom (4.0f), 2.5f);
}

} // namespace nemra::gui

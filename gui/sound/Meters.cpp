#include "gui/sound/Meters.h"

#include "gui/shell/LookAndFeel.h"
#include "plugin/NemraProcessor.h"

#include <cmath>

namespace nemra::gui
{

LevelMeter::LevelMeter (UiContext& c) : ctx (c)
{
    ctx.addRefreshable (this);
}

LevelMeter::~LevelMeter()
{
    ctx.removeRefreshable (this);
}

void LevelMeter::refresh()
{
    auto& engine = ctx.getProcessor().engine;
    const float l = engine.peakLeft.load (std::memory_order_relaxed), r = engine.peakRight.load (std::memory_order_relaxed);
    if (std::abs (l - left) > 1e-4f || std::abs (r - right) > 1e-4f)
    {
        left = l;
        right = r;
        repaint();
    }
}

void LevelMeter::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const float barH = (bounds.getHeight() - 4.0f) * 0.5f;
    auto bar = [&] (float peak, float y)
    {
        const juce::Rectangle<float> r (bounds.getX(), y, bounds.getWidth(), barH);
        g.setColour (Palette::display);
        g.fillRoundedRectangle (r, 2.0f);
        // -60..0 dB across the width
        const float db = peak > 0.0f ? 20.0f * std::log10 (peak) : -100.0f;
        const float fill = juce::jlimit (0.0f, 1.0f, (db + 60.0f) / 60.0f);
        if (fill > 0.0f)
        {
            g.setColour (peak >= 1.0f ? Palette::bad : Palette::live);
            g.fillRoundedRectangle (r.withWidth (r.getWidth() * fill), 2.0f);
        }
    };
    bar (left, bounds.getY() + 1.0f);
    bar (right, bounds.getY() + 3.0f + barH);
}

Wheel::Wheel (NemraProcessor& p, bool isPitch) : value (isPitch ? 0.5f : 0.0f), pitch (isPitch), processor (p) {}

void Wheel::setValue (float v)
{
    v = juce::jlimit (0.0f, 1.0f, v);
    if (v == value)
        return;
    value = v;
    if (pitch)
        processor.midiCollector.addMessageToQueue (juce::MidiMessage::pitchWheel (1, juce::jlimit (0, 16383, (int) std::lround (value * 16383.0f))));
    else
        processor.midiCollector.addMessageToQueue (juce::MidiMessage::controllerEvent (1, 1, juce::jlimit (0, 127, (int) std::lround (value * 127.0f))));
    repaint();
}

void Wheel::mouseDown (const juce::MouseEvent&)
{
    downValue = value;
}

void Wheel::mouseDrag (const juce::MouseEvent& e)
{
    setValue (downValue - (float) e.getDistanceFromDragStartY() / (float) std::max (1, getHeight()));
}

void Wheel::mouseUp (const juce::MouseEvent&)
{
    if (pitch)
        setValue (0.5f);
}

void Wheel::paint (juce::Graphics& g)
{
    const auto r = getLocalBounds().toFloat().reduced (1.0f);
    g.setColour (Palette::display);
    g.fillRoundedRectangle (r, 6.0f);
    g.setColour (Palette::outline);
    g.drawRoundedRectangle (r, 6.0f, 1.0f);
    const float y = r.getBottom() - 4.0f - value * (r.getHeight() - 8.0f);
    g.setColour (pitch ? Palette::valueFill : Palette::accent);
    g.fillRoundedRectangle (r.getX() + 4.0f, y - 2.0f, r.getWidth() - 8.0f, 4.0f, 2.0f);
}

NemraKeyboard::NemraKeyboard (juce::MidiKeyboardState& state)
    : juce::MidiKeyboardComponent (state, juce::MidiKeyboardComponent::horizontalKeyboard)
{
    setScrollButtonsVisible (false);
    setOctaveForMiddleC (4); // note 60 is C4, as in the octave caption
    lookAndFeelChanged();
}

void NemraKeyboard::lookAndFeelChanged()
{
    // Keys stay light and dark whatever the theme: light themes take their panel and text.
    const bool lightTheme = theme::luminance (Palette::bgWindow) > 0.4f;
    setColour (whiteNoteColourId, lightTheme ? Palette::panel : Palette::text.interpolatedWith (Palette::valueFill, 0.3f));
    setColour (blackNoteColourId, lightTheme ? Palette::text.interpolatedWith (Palette::bgWindow, 0.2f) : Palette::bgDeep);
    setColour (keySeparatorLineColourId, Palette::outline);
    setColour (mouseOverKeyOverlayColourId, Palette::accent.withAlpha (0.25f));
    setColour (keyDownOverlayColourId, Palette::live);
    setColour (shadowColourId, juce::Colours::transparentBlack);
    setColour (upDownButtonBackgroundColourId, Palette::control);
    setColour (upDownButtonArrowColourId, Palette::textDim);
    repaint();
}

} // namespace nemra::gui

#pragma once

#include "gui/shell/TextFit.h"
#include "gui/shell/UiContext.h"

#include <juce_audio_utils/juce_audio_utils.h>

class NemraProcessor;

namespace nemra::gui
{

/** The stereo output meter: two bars, -60 dB to 0 dB, from the engine's published peaks. */
class LevelMeter : public juce::Component, public Refreshable
{
public:
    explicit LevelMeter (UiContext& ctx);
    ~LevelMeter() override;
    /** Repaints only when a peak moved by more than 0.0001 since it was drawn. */
    void refresh() override;
    void paint (juce::Graphics&) override;

    /** The bar's share of the width for a linear peak: 0 at 0.001 (-60 dB) and below, 1 at full scale. */
    static float barFraction (float peak);
    /** The bars' background, drawn also when idle: the palette's unfilled track colour, which
        stands out from the header in every theme (the control colour all but vanished on the
        Light theme's header). */
    static juce::Colour idleColour();

    float left = 0.0f, right = 0.0f; // as last drawn

private:
    UiContext& ctx;
};

/** The pitch wheel (starts centred and springs back on release) or the mod wheel, sending on
    MIDI channel 1 through the processor's editor MIDI collector. Dragging up raises it. */
class Wheel : public juce::Component
{
public:
    Wheel (NemraProcessor& processor, bool pitch);
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    const bool pitch;
    float value;

private:
    void send();

    NemraProcessor& processor;
    float downValue = 0.0f;
};

/** The on-screen keyboard on the processor's keyboard state, coloured from the palette. Keys
    with Ctrl held are left to the editor's shortcuts. */
class NemraKeyboard : public juce::MidiKeyboardComponent, public TextSource
{
public:
    explicit NemraKeyboard (juce::MidiKeyboardState& state);
    /** The octave names on the C keys. */
    void listTexts (std::vector<DrawnText>& out) const override;
    DrawnText noteLabel (int note, juce::Rectangle<float> keyArea) const;

    /** "C" and the octave (note / 12 - 1, so note 60 reads "C4") on every C; empty elsewhere. */
    juce::String getWhiteNoteText (int midiNoteNumber) override;
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void lookAndFeelChanged() override;

protected:
    void drawWhiteNote (int midiNoteNumber, juce::Graphics&, juce::Rectangle<float> area, bool isDown, bool isOver,
                        juce::Colour lineColour, juce::Colour textColour) override;
    void drawBlackNote (int midiNoteNumber, juce::Graphics&, juce::Rectangle<float> area, bool isDown, bool isOver,
                        juce::Colour noteFillColour) override;
};

} // namespace nemra::gui

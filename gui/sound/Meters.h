#pragma once

#include "gui/shell/UiContext.h"

#include <juce_audio_utils/juce_audio_utils.h>

class NemraProcessor;

namespace nemra::gui
{

/** Left and right output peaks as two bars. */
class LevelMeter : public juce::Component, public Refreshable
{
public:
    explicit LevelMeter (UiContext& ctx);
    ~LevelMeter() override;
    void refresh() override;
    void paint (juce::Graphics&) override;

    float left = 0.0f, right = 0.0f;

private:
    UiContext& ctx;
};

/** The pitch wheel (centred, springs back) or the mod wheel, sending to the editor's MIDI collector. */
class Wheel : public juce::Component
{
public:
    Wheel (NemraProcessor& processor, bool pitch);
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void setValue (float v);

    float value;
    const bool pitch;

private:
    NemraProcessor& processor;
    float downValue = 0.0f;
};

/** The on-screen keyboard on the processor's keyboard state. */
class NemraKeyboard : public juce::MidiKeyboardComponent
{
public:
    explicit NemraKeyboard (juce::MidiKeyboardState& state);
    void lookAndFeelChanged() override;
};

} // namespace nemra::gui

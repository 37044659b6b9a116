// Painting the Sound page's live strips as the editor's tick does: the signal-path diagram at
// its size on the page (1,504 x 40) with a chord playing, refreshed and painted once per
// iteration, and the on-screen keyboard (1,056 x 68) with four held keys.

#include "gui/shell/UiContext.h"
#include "gui/sound/Meters.h"
#include "gui/sound/SignalPath.h"
#include "plugin/NemraProcessor.h"

#include <benchmark/benchmark.h>

namespace soundStripsBench
{

namespace
{

void playChord (NemraProcessor& proc)
{
    proc.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    for (int note : { 48, 55, 60, 64 })
        midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.9f), 0);
    for (int i = 0; i < 20; ++i)
    {
        proc.processBlock (audio, midi);
        midi.clear();
    }
}

void signalPathTickAndPaint (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI runtime;
    NemraProcessor proc;
    for (const char* id : { "oscB.enable", "oscC.enable", "sub.enable" })
        proc.store.set (nemra::paramRegistry().indexOf (id), 1.0f);
    proc.store.set (nemra::paramRegistry().indexOf ("routeB.dest"), 1.0f); // Main
    proc.store.set (nemra::paramRegistry().indexOf ("routeC.dest"), 2.0f); // Direct
    playChord (proc);
    nemra::gui::UiContext ctx (proc);
    nemra::gui::SignalPath path (ctx);
    path.setSize (1504, 40);
    juce::Image image (juce::Image::ARGB, 1504, 40, true);
    for (auto _ : state)
    {
        proc.engine.peakLeft = 0.5f; // the sound keeps playing
        path.refresh();
        juce::Graphics g (image);
        path.paintEntireComponent (g, false);
    }
}

void keyboardPaint (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI runtime;
    NemraProcessor proc;
    nemra::gui::NemraKeyboard keyboard (proc.keyboardState);
    keyboard.setSize (1056, 68);
    keyboard.setAvailableRange (36, 96);
    keyboard.setKeyWidth (1056.0f / 36.0f);
    for (int note : { 48, 55, 60, 64 })
        proc.keyboardState.noteOn (1, note, 0.9f);
    juce::Image image (juce::Image::ARGB, 1056, 68, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        keyboard.paintEntireComponent (g, false);
    }
}

} // namespace

BENCHMARK (signalPathTickAndPaint)->Unit (benchmark::kMicrosecond);
BENCHMARK (keyboardPaint)->Unit (benchmark::kMicrosecond);

} // namespace soundStripsBench

// The Lab's capture of the processor's output, over a full 8-second capture at 48 kHz: the
// Freeze view's `captureOutput` on the message thread (capture, level envelope, preselection)
// and the Flip view's `flipOutput` (capture, then chopping on the view's job, patterns).

#include "gui/lab/LabToolViews.h"
#include "plugin/NemraProcessor.h"

#include <benchmark/benchmark.h>

namespace juce
{
// The Linux message loop's single step (juce_events); public headers do not declare it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace labSampleBench
{

namespace
{

void startGuiRuntime()
{
    static auto* runtime = new juce::ScopedJuceInitialiser_GUI(); // never destroyed: see SoundPanelsBench
    (void) runtime;
}

/** A processor whose freeze rings hold 8 seconds of repeated notes. */
void fillRings (NemraProcessor& proc)
{
    proc.prepareToPlay (48000.0, 512);
    for (int i = 0; i < 800; ++i)
    {
        juce::AudioBuffer<float> audio (2, 512);
        juce::MidiBuffer midi;
        if (i % 47 == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 48 + (i / 47) % 12, (juce::uint8) 100), 0);
        if (i % 47 == 30)
            midi.addEvent (juce::MidiMessage::noteOff (1, 48 + (i / 47) % 12), 0);
        proc.processBlock (audio, midi);
    }
}

void freezeCaptureOutput (benchmark::State& state)
{
    startGuiRuntime();
    NemraProcessor proc;
    fillRings (proc);
    nemra::gui::UiContext ui (proc);
    nemra::gui::LabPage::FreezeView view (ui);
    for (auto _ : state)
    {
        view.captureOutput();
        benchmark::DoNotOptimize (view.selEnd);
    }
    state.counters["frames"] = view.capture.audio.getNumSamples();
}
BENCHMARK (freezeCaptureOutput)->Unit (benchmark::kMillisecond);

void flipFlipOutput (benchmark::State& state)
{
    startGuiRuntime();
    NemraProcessor proc;
    fillRings (proc);
    nemra::gui::UiContext ui (proc);
    nemra::gui::LabPage::FlipView view (ui);
    for (auto _ : state)
    {
        // The capture on the message thread, the chopping on the view's job, its result back.
        view.flipOutput();
        while (view.job.isBusy())
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::yield();
        benchmark::DoNotOptimize (view.loaded);
    }
    state.counters["chops"] = (double) view.chops.chops.size();
}
BENCHMARK (flipFlipOutput)->Unit (benchmark::kMillisecond);

} // namespace

} // namespace labSampleBench

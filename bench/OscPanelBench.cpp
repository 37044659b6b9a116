// Painting the oscillator panel at the Sound page's editor size for each type, and the
// wavetable display following a moving position, into software images (no display needed).
#include "engine/sample/BuiltinWavetables.h"
#include "engine/sample/SampleImport.h"
#include "gui/shell/LookAndFeel.h"
#include "gui/sound/OscPanel.h"
#include "plugin/NemraProcessor.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace oscPanelBench
{

namespace
{

using namespace nemra;

/** A processor, a context and the editor's look-and-feel, with a 64-frame table and a two
    second sample in oscillator A. */
struct PanelBench
{
    PanelBench()
    {
        std::vector<float> left (96000);
        // A sine that fades in a straight line from full level towards zero over 96000 samples,
        // which is two seconds at 48 kHz.
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = std::sin (0.02f * (float) i) * (1.0f - (float) i / 96000.0f);
        std::shared_ptr<const dsp::SampleBuffer> sample = dsp::makeSampleBuffer (std::move (left), {}, 48000.0, "Bench");
        proc.editPatch ([&] (Patch& p)
        {
            p.oscSources[0].wavetable = dsp::builtin::getWavetable ("Harmonic Build");
            p.oscSources[0].sample = sample;
            p.oscSources[0].sampleRef.name = "Bench.wav";
        });
    }

    int index (const char* id) const { return paramRegistry().indexOf (id); }

    // Member order matters: JUCE is initialised first and shut down last, and the processor exists
    // before the context that is built from it.
    juce::ScopedJuceInitialiser_GUI gui;
    gui::NemraLookAndFeel lookAndFeel;
    NemraProcessor proc;
    gui::UiContext ctx { proc };
};

void paintPanel (benchmark::State& state)
{
    PanelBench b;
    // The type is set before the panel is built and refreshed, so the timed paints already show
    // the chosen oscillator type.
    b.proc.store.set (b.index ("oscA.type"), (float) state.range (0));
    gui::OscPanel panel (b.ctx, 0);
    panel.setLookAndFeel (&b.lookAndFeel);
    panel.setBounds (0, 0, 1182, 492);
    b.ctx.refresh();
    juce::Image image (juce::Image::ARGB, 1182, 492, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        // A new graphics context per iteration starts with fresh drawing state. The image is not
        // cleared, so each paint goes over the previous one.
        juce::Graphics g (image);
        panel.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelData());
    }
    // Detaches the look-and-feel while both objects still exist.
    panel.setLookAndFeel (nullptr);
}
BENCHMARK (paintPanel)->DenseRange (0, 8)->Unit (benchmark::kMillisecond);

void wavetableDisplayTick (benchmark::State& state)
{
    PanelBench b;
    gui::WavetableDisplay display (b.ctx, 0);
    display.setLookAndFeel (&b.lookAndFeel);
    display.setBounds (0, 0, 774, 420);
    // The id is looked up once here, which keeps the text search out of the timed loop.
    const int wtPos = b.index ("oscA.wtPos");
    juce::Image image (juce::Image::ARGB, 774, 420, true, juce::SoftwareImageType());
    float position = 1.0f;
    for (auto _ : state)
    {
        // Positions step by 1 from 1 to 256 and wrap, so consecutive paints never show the same
        // position. The first timed one is 2.
        position = position >= 256.0f ? 1.0f : position + 1.0f;
        b.proc.store.set (wtPos, position);
        // The store is written before the refresh, so that the display can pick up the new
        // position before it paints.
        display.refresh();
        juce::Graphics g (image);
        display.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelData());
    }
    display.setLookAndFeel (nullptr);
}
BENCHMARK (wavetableDisplayTick)->Unit (benchmark::kMillisecond);

} // namespace

} // namespace oscPanelBench

// The Sound page at 1,536 x 812 painted with each kind of editor open, and one tick of the
// editor's context with the Sound, Effects, Modulation and Global pages built: idle, while a
// chord plays, and right after a patch change (every component re-reads the patch).
#include "gui/shell/LookAndFeel.h"
#include "gui/sound/SoundPages.h"
#include "plugin/NemraProcessor.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace soundPageBench
{

namespace
{

using namespace nemra;

struct PageBench
{
    juce::ScopedJuceInitialiser_GUI gui;
    gui::NemraLookAndFeel lookAndFeel;
    NemraProcessor proc;
    gui::UiContext ctx { proc };
};

void paintSoundPage (benchmark::State& state)
{
    PageBench b;
    gui::OscPage page (b.ctx);
    page.setLookAndFeel (&b.lookAndFeel);
    page.setBounds (0, 0, 1536, 812);
    b.ctx.refresh();
    page.fxBlock.addFx (FxType::Delay);
    b.ctx.refresh();
    const int unit = page.fxBlock.rows.empty() ? 0 : (int) page.fxBlock.rows.front().unit->id;
    const int kind = (int) state.range (0), index = (int) state.range (1);
    page.showEditor (kind, index, unit);
    juce::Image image (juce::Image::ARGB, 1536, 812, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g (image);
        page.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelData());
    }
    page.setLookAndFeel (nullptr);
}
// (kind, index): oscillator A, the sub, filter 1, an effect, the output, Env 1, LFO 1, macros.
BENCHMARK (paintSoundPage)
    ->Args ({ 0, 0 })->Args ({ 0, 3 })->Args ({ 1, 0 })->Args ({ 2, 0 })->Args ({ 3, 0 })
    ->Args ({ 4, 0 })->Args ({ 4, 4 })->Args ({ 4, 14 })
    ->Unit (benchmark::kMillisecond);

void soundPagesTick (benchmark::State& state)
{
    PageBench b;
    gui::OscPage sound (b.ctx);
    gui::FxPage effects (b.ctx);
    gui::MatrixPage matrix (b.ctx);
    gui::GlobalPage global (b.ctx);
    for (juce::Component* page : { (juce::Component*) &sound, (juce::Component*) &effects, (juce::Component*) &matrix,
                                   (juce::Component*) &global })
        page->setBounds (0, 0, 1536, 812);
    b.ctx.refresh();

    const int mode = (int) state.range (0); // 0 idle, 1 a chord, 2 a patch change before each tick
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    if (mode == 1)
    {
        b.proc.prepareToPlay (48000.0, 512);
        for (int note : { 48, 55, 60, 64 })
            b.proc.keyboardState.noteOn (1, note, 0.8f);
    }
    for (auto _ : state)
    {
        if (mode == 1)
        {
            state.PauseTiming();
            b.proc.processBlock (audio, midi);
            state.ResumeTiming();
        }
        else if (mode == 2)
        {
            state.PauseTiming();
            b.proc.patchVersion.fetch_add (1);
            state.ResumeTiming();
        }
        b.ctx.refresh();
    }
}
BENCHMARK (soundPagesTick)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);

} // namespace

} // namespace soundPageBench

// Painting Sound-page panels as the editor's tick does: the filter panel at its size on the page
// (1,182 x 492) with both curves (the cutoff modulated), the Global page (1,536 x 812) with a
// description and import notes, the modulator strip on an LFO (1,182 x 492) and the modulator
// dock (310 x 492) with a chord playing, each refreshed and painted once per iteration; and one
// dock tick (refresh only) while the chord plays.

#include "gui/shell/UiContext.h"
#include "gui/sound/FilterPanel.h"
#include "gui/sound/GlobalPage.h"
#include "gui/sound/ModStrip.h"
#include "gui/sound/SignalBlocks.h"
#include "gui/sound/PanelHeader.h"
#include "plugin/NemraProcessor.h"

#include <benchmark/benchmark.h>

namespace soundPanelsBench
{

namespace
{

/** JUCE's GUI runtime for the program's life: never destroyed, because a static one would shut JUCE
    down after the statics that its shutdown still uses. */
void startGuiRuntime()
{
    static auto* runtime = new juce::ScopedJuceInitialiser_GUI();
    (void) runtime;
}

void paintOnce (juce::Component& c, juce::Image& image)
{
    juce::Graphics g (image);
    c.paintEntireComponent (g, false);
}

void filterPanelRefreshAndPaint (benchmark::State& state)
{
    startGuiRuntime();
    using nemra::ModuleType;
    NemraProcessor proc;
    nemra::gui::UiContext ctx (proc);
    const int freq = nemra::gui::valueIndexOf (ModuleType::filt, 0, "freq");
    proc.store.set (nemra::gui::valueIndexOf (ModuleType::filt, 0, "enable"), 1.0f);
    proc.store.set (nemra::gui::valueIndexOf (ModuleType::filt, 0, "reso"), 60.0f);
    const int slot = ctx.addModulation (nemra::modsrc::lfo1, freq, 30.0f);
    ctx.refresh();
    nemra::gui::FilterPanel panel (ctx, 0);
    panel.setSize (1182, 492);
    panel.setVisible (true);
    juce::Image image (juce::Image::ARGB, 1182, 492, true);
    float level = 0.1f;
    for (auto _ : state)
    {
        level = level > 0.3f ? 0.1f : level + 0.01f; // the modulation moves every tick
        proc.engine.routeLevels[(size_t) slot].store (level);
        panel.display.refresh();
        paintOnce (panel, image);
    }
}
BENCHMARK (filterPanelRefreshAndPaint)->Unit (benchmark::kMicrosecond);

void globalPagePaint (benchmark::State& state)
{
    startGuiRuntime();
    NemraProcessor proc;
    proc.editPatch ([] (nemra::Patch& p)
    {
        p.name = "Glass Cathedral Pad";
        p.author = "Mira Solen";
        p.description = "A slow, shimmering pad built from two detuned wavetables, a comb filter swept by an LFO and a long "
                        "reverb; the mod wheel opens the filter and brings in the noise layer.";
        for (int i = 0; i < 12; ++i)
            p.notes.add ("The stereo spread of unison voices is approximated");
    });
    nemra::gui::UiContext ctx (proc);
    nemra::gui::GlobalPage page (ctx);
    page.setSize (1536, 812);
    page.setVisible (true);
    ctx.refresh();
    juce::Image image (juce::Image::ARGB, 1536, 812, true);
    for (auto _ : state)
    {
        ctx.refresh();
        paintOnce (page, image);
    }
}
BENCHMARK (globalPagePaint)->Unit (benchmark::kMicrosecond);

/** LFO 1 and envelope 2 routed, a chord sounding; renders one more block per call. */
struct PlayingSound
{
    PlayingSound()
    {
        using nemra::ModuleType;
        ctx.addModulation (nemra::modsrc::lfo1, nemra::gui::valueIndexOf (ModuleType::filt, 0, "freq"), 30.0f);
        ctx.addModulation (nemra::modsrc::env1 + 1, nemra::gui::valueIndexOf (ModuleType::filt, 0, "reso"), 30.0f);
        proc.prepareToPlay (48000.0, 512);
        juce::MidiBuffer midi;
        for (int note : { 48, 55, 60, 64 })
            midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.9f), 0);
        proc.processBlock (audio, midi);
    }
    void play()
    {
        juce::MidiBuffer none;
        proc.processBlock (audio, none);
    }
    NemraProcessor proc;
    nemra::gui::UiContext ctx { proc };
    juce::AudioBuffer<float> audio { 2, 512 };
};

void modStripLfoRefreshAndPaint (benchmark::State& state)
{
    startGuiRuntime();
    PlayingSound sound;
    nemra::gui::ModStrip strip (sound.ctx);
    strip.setSize (1182, 492);
    strip.setVisible (true);
    strip.showItem (4);
    juce::Image image (juce::Image::ARGB, 1182, 492, true);
    for (auto _ : state)
    {
        state.PauseTiming();
        sound.play();
        state.ResumeTiming();
        sound.ctx.refresh();
        paintOnce (strip, image);
    }
}
BENCHMARK (modStripLfoRefreshAndPaint)->Unit (benchmark::kMicrosecond);

void modDockRefreshAndPaint (benchmark::State& state)
{
    startGuiRuntime();
    PlayingSound sound;
    nemra::gui::ModDock dock (sound.ctx);
    dock.setSize (310, 492);
    dock.setVisible (true);
    juce::Image image (juce::Image::ARGB, 310, 492, true);
    for (auto _ : state)
    {
        state.PauseTiming();
        sound.play();
        state.ResumeTiming();
        dock.refresh();
        paintOnce (dock, image);
    }
}
BENCHMARK (modDockRefreshAndPaint)->Unit (benchmark::kMicrosecond);

void modDockTick (benchmark::State& state)
{
    startGuiRuntime();
    PlayingSound sound;
    nemra::gui::ModDock dock (sound.ctx);
    dock.setSize (310, 492);
    sound.ctx.refresh();
    for (auto _ : state)
    {
        state.PauseTiming();
        sound.play();
        state.ResumeTiming();
        dock.refresh();
    }
}
BENCHMARK (modDockTick)->Unit (benchmark::kMicrosecond);

} // namespace

} // namespace soundPanelsBench

// The Effects and Modulation pages full, painted at the editor's page size (1,536 x 812): eight
// effects on the Main rack with the first selected, and 64 routes; and one tick of the
// Modulation page with 64 routes (the amount polling every tick does).

#include "fx/FxFactory.h"
#include "gui/sound/FxPage.h"
#include "gui/sound/MatrixPage.h"
#include "plugin/NemraProcessor.h"

#include <benchmark/benchmark.h>

namespace editorPagesBench
{

namespace
{

void fillRoutes (NemraProcessor& proc)
{
    proc.editPatch ([] (nemra::Patch& p)
                    {
                        const int cutoff = nemra::paramRegistry().indexOf ("filt1.freq");
                        for (int slot = 0; slot < 64; ++slot)
                        {
                            p.modSlots[(size_t) slot].source = (nemra::ModSource) (1 + slot % 20);
                            p.modSlots[(size_t) slot].dest = cutoff + slot % 5;
                        }
                    });
}

void paintEachIteration (benchmark::State& state, juce::Component& page)
{
    juce::Image image (juce::Image::ARGB, page.getWidth(), page.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        page.paintEntireComponent (g, false);
    }
}

void effectsPagePaint (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI runtime;
    NemraProcessor proc;
    nemra::gui::UiContext ctx (proc);
    proc.editPatch ([] (nemra::Patch& p)
                    {
                        for (int k : { 0, 3, 4, 5, 6, 7, 12, 17 })
                            p.racks[0].push_back ({ nemra::fx::createFx ((nemra::FxType) k, nemra::fx::nextFxId()), {} });
                    });
    nemra::gui::FxPage page (ctx);
    page.setSize (1536, 812);
    paintEachIteration (state, page);
}

/** The Modulation page with 64 routes, loaded. */
struct FullMatrix
{
    FullMatrix()
    {
        fillRoutes (proc);
        page.setSize (1536, 812);
        page.setVisible (true);
        page.refresh();
    }
    const juce::ScopedJuceInitialiser_GUI runtime;
    NemraProcessor proc;
    nemra::gui::UiContext ctx { proc };
    nemra::gui::MatrixPage page { ctx };
};

void modulationPagePaint (benchmark::State& state)
{
    FullMatrix rig;
    paintEachIteration (state, rig.page);
}

void modulationPageTick (benchmark::State& state)
{
    FullMatrix rig;
    for (auto _ : state)
        rig.page.refresh();
}

} // namespace

BENCHMARK (effectsPagePaint)->Unit (benchmark::kMillisecond);
BENCHMARK (modulationPagePaint)->Unit (benchmark::kMillisecond);
BENCHMARK (modulationPageTick)->Unit (benchmark::kMicrosecond);

} // namespace editorPagesBench

/*
 * Times three generators that derive something new from a patch: automatic macros, six evolved
 * variations and a family. Each works on the same source patch, built before its timed loop, so
 * only the generator is measured. Each benchmark is fixed at one iteration, so a reported time is
 * a single sample and not an average.
 */
#include "engine/EngineConfig.h"
#include "factory/PatchKit.h"
#include "tools/AutoMacros.h"
#include "tools/Evolve.h"
#include "tools/Family.h"

#include <benchmark/benchmark.h>

namespace labGeneratorsBench
{

namespace
{

using namespace nemra;

/** Two detuned oscillators through a filter with an envelope sweep, a chorus and a reverb. */
Patch typicalPatch()
{
    Patch patch = newPatch ("Typical", "Lead");
    const auto osc = [] (const char* id) { return paramIndexInModule (ModuleType::osc, id); };
    setOscParams (patch, 1, { { osc ("enable"), 1.0f }, { osc ("semi"), 7.0f }, { osc ("unison"), 3.0f } });
    setParams (patch, ModuleType::filt, 0, { { paramIndexInModule (ModuleType::filt, "enable"), 1.0f },
                                             { paramIndexInModule (ModuleType::filt, "freq"), 0.55f } });
    setParams (patch, ModuleType::route, 0, { { paramIndexInModule (ModuleType::route, "dest"), 0.0f } });
    setParams (patch, ModuleType::route, 1, { { paramIndexInModule (ModuleType::route, "dest"), 0.0f } });
    // Aims at the same filter parameter that was set to 0.55 above, so the envelope sweeps from
    // that base value.
    addModulation (patch, modsrc::env1 + 1, ModuleType::filt, 0, paramIndexInModule (ModuleType::filt, "freq"), 30.0f);
    addEffect (patch, FxType::Chorus, { { "wet", 25.0f } }, 0);
    addEffect (patch, FxType::Reverb, { { "wet", 20.0f } }, 0);
    return patch;
}

void BM_MakeAutoMacros (benchmark::State& state)
{
    const Patch source = typicalPatch();
    for (auto _ : state)
    {
        // Each pass gets its own macros object, so none starts from an earlier result.
        AutoMacros macros;
        benchmark::DoNotOptimize (makeAutoMacros (source, macros));
    }
}
BENCHMARK (BM_MakeAutoMacros)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);

void BM_EvolveSixVariations (benchmark::State& state)
{
    const Patch source = typicalPatch();
    for (auto _ : state)
    {
        for (int i = 0; i < 6; ++i)
        {
            EvolveOptions options { 0.5f };
            // Fixed seeds, 1000, 8919, 16838 and so on up to 40595, give the six variations
            // different starting points but keep them the same from run to run.
            options.seed = 1000 + i * 7919;
            benchmark::DoNotOptimize (evolvePatch (source, options));
        }
    }
}
BENCHMARK (BM_EvolveSixVariations)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);

void BM_MakeFamily (benchmark::State& state)
{
    const Patch source = typicalPatch();
    // The family is a temporary, so freeing it is timed together with making it.
    for (auto _ : state)
        benchmark::DoNotOptimize (makeFamily (source));
}
BENCHMARK (BM_MakeFamily)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);

} // namespace

} // namespace labGeneratorsBench

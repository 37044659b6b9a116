/*
 * Times the two steps that ready a patch for export, run back to back on a constant patch built
 * once before the loop. The result of prepareForExport goes straight to dropUnsupportedEffects,
 * whose predicate refuses just the Tape kind. Both string lists are created anew in each
 * iteration, so messages do not pile up from one pass to the next.
 */
#include "convert/ExportPreparation.h"
#include "engine/EngineConfig.h"
#include "fx/FxFactory.h"
#include "fx/FxUnit.h"

#include <benchmark/benchmark.h>

namespace exportPreparationBench
{

namespace
{

using namespace nemra;

/** Three sounding FM4 and VA oscillators and a Tape: six renders to rebuild, two to drop. */
Patch exportPatch()
{
    Patch patch = makeInitPatch();
    const int kinds[] = { 7, 8, 7 };
    for (int osc = 0; osc < 3; ++osc)
    {
        patch.param (ModuleType::osc, osc, paramIndexInModule (ModuleType::osc, "enable")) = 1.0f;
        patch.param (ModuleType::osc, osc, paramIndexInModule (ModuleType::osc, "type")) = (float) kinds[osc];
        // The semi values come out as 0, 4 and 8, so the two oscillators of type 7 still differ.
        patch.param (ModuleType::osc, osc, paramIndexInModule (ModuleType::osc, "semi")) = (float) (osc * 4);
    }
    patch.racks[0].push_back (FxNode { fx::createFx (FxType::Tape, fx::nextFxId()), {} });
    return patch;
}

void BM_PrepareAndDropForExport (benchmark::State& state)
{
    const Patch patch = exportPatch();
    const auto noTape = [] (FxType kind) { return kind != FxType::Tape; };
    for (auto _ : state)
    {
        juce::StringArray notes, dropped;
        const Patch prepared = prepareForExport (patch, notes, true);
        benchmark::DoNotOptimize (dropUnsupportedEffects (prepared, noTape, dropped));
    }
}
BENCHMARK (BM_PrepareAndDropForExport)->Unit (benchmark::kMillisecond)->UseRealTime();

} // namespace

} // namespace exportPreparationBench

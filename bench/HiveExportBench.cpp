/*
 * Times turning a patch into Hive preset text; the patch is built once before the timed loop, so
 * its cost stays out of the result.
 */
#include "convert/hive/HiveExport.h"
#include "engine/EngineConfig.h"

#include <benchmark/benchmark.h>

namespace hiveExportBench
{

namespace
{

using namespace nemra;

/** Three sounding Physical and FM4 oscillators: each is rendered into a wavetable first. */
Patch physicalAndFmPatch()
{
    Patch patch = makeInitPatch();
    const int kinds[] = { 5, 7, 5 };
    for (int osc = 0; osc < 3; ++osc)
    {
        patch.param (ModuleType::osc, osc, paramIndexInModule (ModuleType::osc, "enable")) = 1.0f;
        patch.param (ModuleType::osc, osc, paramIndexInModule (ModuleType::osc, "type")) = (float) kinds[osc];
        // Offsets of 0, 5 and 10 keep the two oscillators of kind 5 from being identical.
        patch.param (ModuleType::osc, osc, paramIndexInModule (ModuleType::osc, "semi")) = (float) (osc * 5);
    }
    return patch;
}

void BM_HiveExportText (benchmark::State& state)
{
    const Patch patch = physicalAndFmPatch();
    for (auto _ : state)
    {
        // A fresh list per export, so that notes do not pile up from one iteration to the next.
        juce::StringArray notes;
        benchmark::DoNotOptimize (hivePresetText (patch, notes));
    }
}
BENCHMARK (BM_HiveExportText)->Unit (benchmark::kMillisecond)->UseRealTime();

} // namespace

} // namespace hiveExportBench

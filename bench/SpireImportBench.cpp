/*
 * Times the import of one fixed Spire preset, held as JSON text in the source, into a patch.
 */
#include "convert/spire/SpireImport.h"
#include "model/Patch.h"

#include <benchmark/benchmark.h>

namespace spireImportBench
{

namespace
{

using namespace nemra;

/** A preset with a driven shaper: its calibration render dominates the import. */
const char* const kShaperPreset = R"({"tags":["Lead"],"parameters":{
    "mix_osc1":0.8,"mix_osc2":0.6,"osc2_type":0.0025,"osc2_ctrlA":0.4,"osc1_ucnt":0.0035,"osc1_udet":0.3,
    "flt1_type":0.0025,"flt1_mode":0.0035,"flt1_cut":0.55,"flt1_res":0.4,
    "env1_att":0.02,"env1_dec":0.4,"env1_sus":0.6,"env1_rel":0.3,
    "lfo1_target1":0.0455,"lfo1_amt1":0.7,"lfo1_rate":0.6,
    "slot1_Src1":0.0145,"slot1_Trg1":0.0455,"slot1_Amt1":0.6,
    "shp_mode":0.0015,"shp_drive":0.6,"shp_wet":0.7,"shp_hicut":0.9,"shp_lowcut":0.1,
    "chr_mode":0.0025,"chr_wet":0.3,"del_wet":0.2,"rev_wet":0.3,"eq_power":1,"eq_mid_lev":0.8,"x-comp":0.3}})";

void BM_SpireImportWithShaperCalibration (benchmark::State& state)
{
    const juce::String json (kShaperPreset);
    for (auto _ : state)
    {
        // A new patch and error string in each pass keep one import from leaving state for the
        // next.
        Patch patch;
        juce::String error;
        benchmark::DoNotOptimize (importSpireJson (json, "Bench", patch, error));
    }
}
// UseRealTime measures by wall clock instead of this thread's CPU time, so work done on other
// threads would count too.
BENCHMARK (BM_SpireImportWithShaperCalibration)->Unit (benchmark::kMillisecond)->UseRealTime();

} // namespace

} // namespace spireImportBench

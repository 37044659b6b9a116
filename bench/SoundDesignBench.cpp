#include "engine/EngineConfig.h"
#include "factory/PatchKit.h"
#include "fx/FxFactory.h"
#include "fx/FxType.h"
#include "model/ParamRegistry.h"
#include "tools/Mutation.h"
#include "tools/RandomSound.h"

#include <benchmark/benchmark.h>

namespace soundDesignBench
{

namespace
{

using namespace nemra;

/** A patch that uses everything mutation visits: three oscillators, sub, noise, both filters,
    64 routes and effects in every rack, one of them inside a splitter band. */
Patch fullPatch()
{
    auto p = newPatch ("Full", "");
    const auto& registry = paramRegistry();
    for (size_t i = 0; i < registry.params.size(); ++i)
    {
        const auto& spec = *registry.params[i].spec;
        if (spec.scaling == ParamScaling::toggle && std::string (spec.id) == "enable")
            p.values[i] = 1.0f;
    }
    const int wtPos = paramIndexInModule (ModuleType::osc, "wtPos");
    for (int slot = 0; slot < 64; ++slot)
        addModulation (p, (ModSource) (modsrc::lfo1 + slot % 10), ModuleType::osc, slot % 3, wtPos, 10.0f);
    for (int rack = 0; rack < 3; ++rack)
        for (const auto kind : { FxType::Distortion, FxType::Chorus, FxType::Delay, FxType::Reverb, FxType::Equalizer })
            addEffect (p, kind, {}, rack);
    addEffect (p, FxType::SplitterLMH, {}, 0);
    p.racks[0].back().bands[1].push_back ({ fx::createFx (FxType::Compressor, fx::nextFxId()), {} });
    return p;
}

void BM_MutatePatch (benchmark::State& state)
{
    const auto source = fullPatch();
    MutationOptions options;
    options.amount = 0.5f;
    options.macros = true;
    options.structure = true;
    const ParamLockTest unlocked = [] (int) { return false; };

    for (auto _ : state)
    {
        ++options.seed;
        auto result = mutatePatch (source, options, unlocked);
        benchmark::DoNotOptimize (result.values.data());
    }
}
BENCHMARK (BM_MutatePatch)->Unit (benchmark::kMicrosecond);

// One call as the processor makes it: up to six candidates, each rendered offline and trimmed.
void BM_MakeRandomSound (benchmark::State& state)
{
    const int category = (int) state.range (0);
    int seed = 1000;
    for (auto _ : state)
    {
        auto patch = makeRandomSound (seed++, category);
        benchmark::DoNotOptimize (patch.values.data());
    }
    state.SetLabel (randomSoundCategoryName (category));
}
BENCHMARK (BM_MakeRandomSound)->DenseRange (0, 8)->Unit (benchmark::kMillisecond)->Iterations (3);

} // namespace

} // namespace soundDesignBench

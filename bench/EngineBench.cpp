#include "engine/SynthEngine.h"

#include "model/MorphData.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace engineBench
{

namespace
{

using namespace nemra;

/** A morph that drives every tenth continuous parameter between four different corners. */
std::shared_ptr<MorphData> benchMorph()
{
    auto morph = std::make_shared<MorphData>();
    morph->loaded = { true, true, true, true };
    const auto& registry = paramRegistry();
    for (int i = 0; i < (int) registry.params.size(); i += 10)
    {
        const auto& spec = *registry.params[(size_t) i].spec;
        if (isExemptFromMorph (i) || spec.scaling >= ParamScaling::integer)
            continue;
        MorphParam p;
        p.index = i;
        for (size_t k = 0; k < 4; ++k)
        {
            p.values[k] = 0.2f * (float) (k + 1);
            p.plain[k] = fromNormalised (spec, p.values[k]);
        }
        morph->params.push_back (p);
    }
    return morph;
}

// One 512-sample block of the engine with no voice sounding and no effects at the default
// quality (2x): the parameter scan, the sub-block loop, downsampling of the eight buses and
// the output stage. Argument 1 adds a morph of about 200 parameters moving every sub-block.
void BM_EmptyEngineBlock (benchmark::State& state)
{
    const bool morphOn = state.range (0) != 0;
    ParamStore store;
    SynthEngine engine (store);
    engine.prepare (48000.0, 512);
    engine.setConfig (engine.makeConfig (Patch(), morphOn ? benchMorph() : nullptr));

    const int morphX = store.registry->indexOf ("global.morphX");
    std::vector<float> left (512), right (512);
    const juce::MidiBuffer midi;
    const TransportInfo transport;
    float x = 0.0f;

    for (auto _ : state)
    {
        x = x < 1.0f ? x + 0.01f : 0.0f;
        store.set (morphX, x);
        engine.render (left.data(), right.data(), 512, midi, transport);
        benchmark::DoNotOptimize (left.data());
    }
    state.SetLabel (morphOn ? "morph" : "no morph");
}
BENCHMARK (BM_EmptyEngineBlock)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

} // namespace

} // namespace engineBench

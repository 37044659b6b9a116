/*
 * Times morph evaluation on its own and three operations of a whole processor. The evaluation
 * benchmark builds one morph from the generated corners, then moves the morph position on every
 * iteration and writes the results to a scratch store and to the effect units' atomics. The
 * processor benchmarks share a setup that gives each corner one more effect, so the racks differ
 * as well as the values. Setup stays outside the timed loops.
 */
#include "fx/FxFactory.h"
#include "fx/FxType.h"
#include "model/ParamRegistry.h"
#include "plugin/NemraProcessor.h"
#include "tools/MorphBuilder.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace morphBench
{

namespace
{

using namespace nemra;

bool isDiscrete (const ParamSpec& spec)
{
    return spec.scaling == ParamScaling::integer || spec.scaling == ParamScaling::choice
           || spec.scaling == ParamScaling::toggle;
}

/** A normalised value that differs for every corner and parameter. */
float cornerValue (int corner, int param)
{
    // Corners lie 0.2 apart while the parameter term adds at most 0.078, so two corners never
    // share a value for the same parameter. Corner 3 with parameter 6 gives 0.1 + 0.6 + 0.078 =
    // 0.778. Parameters seven apart repeat a value.
    const float v = 0.1f + 0.2f * (float) corner + 0.013f * (float) (param % 7);
    return v - std::floor (v);
}

/** Four corners that differ in every continuous parameter of the patch and of three effects. */
std::array<MorphCorner, 4> makeCorners()
{
    const auto& registry = paramRegistry();
    std::array<MorphCorner, 4> corners;

    for (int k = 0; k < 4; ++k)
    {
        auto& c = corners[(size_t) k];
        c.loaded = true;
        c.patch = makeInitPatch();

        for (size_t i = 0; i < registry.params.size(); ++i)
        {
            const auto& spec = *registry.params[i].spec;
            // Discrete parameters keep their init value, which leaves them equal in all four
            // corners.
            if (! isDiscrete (spec))
                c.patch.values[i] = fromNormalised (spec, cornerValue (k, (int) i));
        }

        for (const auto kind : { FxType::Delay, FxType::Reverb, FxType::Chorus })
        {
            // Each corner gets units of its own with new ids, even where the effect kind is the
            // same.
            auto unit = fx::createFx (kind, fx::nextFxId());
            for (int p = 0; p < unit->paramCount; ++p)
                if (p != 2 && ! isDiscrete (unit->specs[p]))
                    unit->setParam (p, fromNormalised (unit->specs[p], cornerValue (k, p)));
            c.patch.racks[0].push_back ({ unit, {} });
        }
    }
    return corners;
}

// One sub-block's morph evaluation: weights, every patch parameter, linked warps and effect
// parameters, each result written where the engine would write it.
void BM_MorphEvaluateSubBlock (benchmark::State& state)
{
    const auto morph = buildMorph (makeCorners(), { 1, 0, 0, 0 }, 48000.0, 512, 48000.0f, 1);
    const auto& data = *morph.data;
    // Results go to a copy, so the built morph's own patch values stay as they were.
    std::vector<float> store = morph.patch.values;

    float x = 0.0f;
    for (auto _ : state)
    {
        // The point runs along a diagonal in steps of 0.001 and then starts again at x = 0, so the
        // weights change between iterations.
        x = x < 1.0f ? x + 0.001f : 0.0f;
        const auto w = morphCornerWeights (x, 1.0f - x, data.loaded);

        for (const auto& p : data.params)
            store[(size_t) p.index] = p.evaluate (w);

        for (const auto& p : data.linkedParams)
            p.evaluate (w, store[(size_t) p.modeIndex], store[(size_t) p.amountIndex]);

        for (const auto& u : data.fxUnits)
        {
            float presence = 0.0f;
            // A unit with presence 1 in one corner and 0 in the others ends up with exactly that
            // corner's weight.
            for (size_t k = 0; k < 4; ++k)
                presence += u.presence[k] * w[k];
            u.unit->presence.store (presence, std::memory_order_relaxed);
            for (const auto& p : u.params)
                u.unit->values[(size_t) p.index].store (p.evaluate (*u.unit, w), std::memory_order_relaxed);
        }
        benchmark::DoNotOptimize (store.data());
        benchmark::ClobberMemory();
    }
    state.counters["params"] = (double) data.params.size();
}
BENCHMARK (BM_MorphEvaluateSubBlock);

// The processor's side: four corners that differ in every module and in their racks.

/** A prepared processor holding the corners of makeCorners, each with one more effect of a
    kind of its own. */
std::unique_ptr<NemraProcessor> processorWithCorners (bool morphing)
{
    auto p = std::make_unique<NemraProcessor>();
    p->prepareToPlay (48000.0, 512);
    auto corners = makeCorners();
    const FxType extra[] = { FxType::Phaser, FxType::Flanger, FxType::Distortion, FxType::Compressor };
    for (int k = 0; k < 4; ++k)
    {
        auto& patch = corners[(size_t) k].patch;
        // Corners 0 and 3 extend rack 0, corner 1 rack 1 and corner 2 rack 2.
        patch.racks[(size_t) (k % 3)].push_back ({ fx::createFx (extra[k], fx::nextFxId()), {} });
        p->setCorner (k, patch);
    }
    if (morphing)
        p->setMorphMode (true);
    return p;
}

void BM_ProcessorRebuildMorph (benchmark::State& state)
{
    // Declared before the processor so that JUCE is still initialised when the processor is
    // destroyed.
    const juce::ScopedJuceInitialiser_GUI runtime;
    auto p = processorWithCorners (true);
    for (auto _ : state)
        p->rebuildMorph();
}
BENCHMARK (BM_ProcessorRebuildMorph)->Unit (benchmark::kMillisecond);

void BM_ProcessorGenerateVariations (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI runtime;
    auto p = processorWithCorners (false);
    p->applyPatch (makeCorners()[1].patch, false, false);
    MutationOptions options;
    options.structure = true;
    for (auto _ : state)
    {
        // A new seed per iteration keeps the runs from repeating one and the same mutation.
        ++options.seed;
        p->generateVariations (options);
    }
}
BENCHMARK (BM_ProcessorGenerateVariations)->Unit (benchmark::kMillisecond);

void BM_ProcessorBreed (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI runtime;
    auto p = processorWithCorners (false);
    // Corners 0 and 3 stay loaded, so breeding works from two corners instead of four.
    p->clearCorner (1);
    p->clearCorner (2);
    MutationOptions options;
    for (auto _ : state)
    {
        ++options.seed;
        p->breed (options);
    }
}
BENCHMARK (BM_ProcessorBreed)->Unit (benchmark::kMillisecond);

} // namespace

} // namespace morphBench

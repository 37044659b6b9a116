/*
 * Checks evolving a patch at three levels: how options become mutation settings, what one seeded
 * mutation may change, and how the whole evolvePatch job repeats and cancels. Mutations are random
 * but fixed by their seed, so the tests loop over several seeds to cover more outcomes and still
 * give the same result on each run. Results are compared with the source patch value by value
 * through valueIndex. The cancel state belongs to LabJob rather than to one call, so the test that
 * sets it also has to lift it.
 */
#include "tools/Evolve.h"

#include "ProcessState.h"
#include "engine/EngineConfig.h"
#include "engine/OfflineRender.h"
#include "factory/PatchKit.h"
#include "tools/LabTools.h"

#include <gtest/gtest.h>

namespace evolveTests
{

namespace
{

using namespace nemra;

// Turns a parameter id into its place in Patch::values, so the same index reads the source and its
// evolved copy. Instances count from zero.
int valueIndex (ModuleType module, int instance, const char* id)
{
    return paramRegistry().valueIndex (module, instance, paramIndexInModule (module, id));
}

/** Two oscillators through filter 1 at cutoff 0.5, with a distortion. */
Patch evolveSource()
{
    Patch patch = newPatch ("Source", "Lead");
    patch.values[(size_t) valueIndex (ModuleType::osc, 1, "enable")] = 1.0f;
    patch.values[(size_t) valueIndex (ModuleType::filt, 0, "enable")] = 1.0f;
    patch.values[(size_t) valueIndex (ModuleType::filt, 0, "freq")] = 0.5f;
    patch.values[(size_t) valueIndex (ModuleType::route, 0, "dest")] = 0.0f;
    // KeptAndFixedParametersStay reads this unit back as racks[0][0] and its wet as values[0], so
    // a change here shifts the limit of 34 there.
    addEffect (patch, FxType::Distortion, { { "wet", 30.0f }, { "drive", 20.0f } }, 0);
    return patch;
}

class Evolve : public ::testing::Test
{
protected:
    const test::CleanLabJobs labJobs;
};

TEST_F (Evolve, AmountSetsTheMutation)
{
    const auto subtle = evolveMutationOptions ({ 0.0f }, 5);
    EXPECT_FLOAT_EQ (subtle.amount, 0.05f);
    EXPECT_FALSE (subtle.modulation || subtle.macros || subtle.structure);
    EXPECT_EQ (subtle.seed, 5u);

    // The fields are filled by position: amount, six keep flags, then a seed. The flags switch off
    // the five groups checked last, while modulation, macros and structure stay on because the
    // amount alone decides them.
    EvolveOptions keepAll { 1.0f, true, true, true, true, true, true, 1 };
    const auto madness = evolveMutationOptions (keepAll, 5);
    EXPECT_FLOAT_EQ (madness.amount, 0.9f);
    EXPECT_TRUE (madness.modulation && madness.macros && madness.structure);
    EXPECT_FALSE (madness.oscillators || madness.filters || madness.envelopes || madness.lfos || madness.effects);
}

TEST_F (Evolve, KeptAndFixedParametersStay)
{
    const Patch source = evolveSource();
    // These must hold with no keep flag set, even at the full amount used for the wild patch.
    const int fixed[] = { valueIndex (ModuleType::global, 0, "masterVol"), valueIndex (ModuleType::noise, 0, "level"),
                          valueIndex (ModuleType::noise, 0, "pan"), valueIndex (ModuleType::filt, 0, "drive") };
    EvolveOptions pitch { 1.0f };
    pitch.keepPitch = true;

    for (std::uint32_t seed = 1; seed < 9; ++seed)
    {
        const Patch wild = evolveOnce (source, { 1.0f }, seed);
        for (const int index : fixed)
            EXPECT_EQ (wild.values[(size_t) index], source.values[(size_t) index]) << paramRegistry().params[(size_t) index].id;

        const Patch kept = evolveOnce (source, pitch, seed);
        for (int osc = 0; osc < 3; ++osc)
            for (const char* id : { "octave", "semi", "fine", "coarse" })
                EXPECT_EQ (kept.values[(size_t) valueIndex (ModuleType::osc, osc, id)],
                           source.values[(size_t) valueIndex (ModuleType::osc, osc, id)]);
        EXPECT_EQ (kept.values[(size_t) valueIndex (ModuleType::global, 0, "transpose")],
                   source.values[(size_t) valueIndex (ModuleType::global, 0, "transpose")]);

        // Amount 0 still mutates, with strength 0.05, so the cutoff may leave 0.5 but only within
        // 0.45 to 0.54, and the mix may rise from 30 to 34 at most.
        const Patch subtle = evolveOnce (source, { 0.0f }, seed);
        const float cutoff = subtle.values[(size_t) valueIndex (ModuleType::filt, 0, "freq")];
        EXPECT_GE (cutoff, 0.45f);
        EXPECT_LE (cutoff, 0.54f);

        const auto& unit = *subtle.racks[0][0].unit;
        EXPECT_LE (unit.values[0].load(), 34.0f) << "mix at most 4 above the source's";
    }
}

TEST_F (Evolve, MadnessOnlyAboveEightyFivePercent)
{
    const Patch source = evolveSource();
    // Counts oscillators that end with type 8 over 12 seeds and two oscillators, so 24 at most.
    // The zero expected at 0.85 puts that amount itself below the threshold.
    const auto turnedVa = [&] (float amount) {
        int count = 0;
        for (std::uint32_t seed = 1; seed <= 12; ++seed)
        {
            const Patch result = evolveOnce (source, { amount }, seed);
            for (int osc = 0; osc < 2; ++osc)
                count += result.values[(size_t) valueIndex (ModuleType::osc, osc, "type")] == 8.0f;
        }
        return count;
    };
    EXPECT_EQ (turnedVa (0.85f), 0);
    EXPECT_GT (turnedVa (1.0f), 0);
}

TEST_F (Evolve, SameSeedSameResult)
{
    const Patch source = evolveSource();
    EvolveOptions options { 0.7f };
    // evolvePatch takes no seed argument and reads it from here, whereas evolveOnce is handed its
    // own.
    options.seed = 42;
    EXPECT_EQ (evolveOnce (source, options, 42).values, evolveOnce (source, options, 42).values);

    const Patch a = evolvePatch (source, options);
    const Patch b = evolvePatch (source, options);
    EXPECT_EQ (a.values, b.values);
    EXPECT_EQ (a.name, "Source");
}

TEST_F (Evolve, CancelledJobStopsRendering)
{
    // Cancelling comes first, so the job is already stopped when evolvePatch starts. The render
    // counter keeps running across calls, which is why only its difference is checked.
    LabJob::cancelAll();
    const auto before = renderPatchCount();
    evolvePatch (evolveSource(), { 0.5f });
    EXPECT_EQ (renderPatchCount() - before, 1u) << "the source's measure only";
    // Lifts the cancel for later jobs. The check above is an EXPECT, so this line is reached even
    // when it fails.
    LabJob::allowAll();
}

} // namespace

} // namespace evolveTests

/*
 * Checks mutatePatch, which makes a varied copy of a patch from an amount, a seed, a set of
 * switches and an optional lock test, and ToolRandom, whose way of turning raw bits into numbers
 * is fixed exactly. The mutation tests build a source patch, start from allOn or allOff, and
 * compare the result with the source. One seed may well leave a given value alone, so tests of
 * random changes run through many seeds, check the limits on every one and ask that the change
 * shows up at least once. The outcome depends on the seed alone, so these loops give the same
 * result on each run.
 */
#include "tools/Mutation.h"

#include "engine/EngineConfig.h"
#include "factory/PatchKit.h"
#include "fx/FxFactory.h"
#include "fx/FxType.h"
#include "model/PresetFile.h"
#include "tools/ToolRandom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace mutationTests
{

namespace
{

using namespace nemra;

// Gives the flat index into Patch::values. Instances count from 0, so instance 0 of the
// oscillators is oscillator A, and a mod instance equals its index in modSlots.
int at (ModuleType m, int instance, const char* id)
{
    return paramRegistry().valueIndex (m, instance, paramIndexInModule (m, id));
}

bool isDiscrete (const ParamSpec& spec)
{
    return spec.scaling == ParamScaling::integer || spec.scaling == ParamScaling::choice
           || spec.scaling == ParamScaling::toggle;
}

// The value to expect when nothing is added to a parameter: a continuous one may lose its last
// bits on the way through the normalised scale, while a discrete one is kept exactly.
float roundTrip (const ParamSpec& spec, float v)
{
    return isDiscrete (spec) ? v : fromNormalised (spec, toNormalised (spec, v));
}

/** Two oscillators, a filter, a few routes and effects in all three racks (one inside a
    splitter band). */
Patch richPatch()
{
    // The name already ends in a mutation number, so the tests can check that it is replaced and
    // not followed by a second one.
    auto p = newPatch ("Pad ~12", "Pad");
    for (int o : { 0, 1 })
        setOscParams (p, o, { { paramIndexInModule (ModuleType::osc, "enable"), 1.0f },
                              { paramIndexInModule (ModuleType::osc, "wtPos"), 40.0f + 60.0f * (float) o },
                              { paramIndexInModule (ModuleType::osc, "warp"), 0.3f },
                              { paramIndexInModule (ModuleType::osc, "unison"), 4.0f } });
    setParams (p, ModuleType::filt, 0, { { paramIndexInModule (ModuleType::filt, "enable"), 1.0f } });
    setParams (p, ModuleType::env, 1, { { paramIndexInModule (ModuleType::env, "decay"), 0.7f } });
    setMacro (p, 0, "Cutoff", 40.0f);
    // The two routes here and the effect route below take slots 0 to 2. The NewRoutes test counts
    // on slot 3 being the first free one.
    addModulation (p, modsrc::lfo1, ModuleType::osc, 0, paramIndexInModule (ModuleType::osc, "wtPos"), 20.0f, true);
    addModulation (p, modsrc::velocity, ModuleType::filt, 0, paramIndexInModule (ModuleType::filt, "freq"), 15.0f);
    auto delay = addEffect (p, FxType::Delay, { { "feedback", 60.0f } }, 0);
    addEffect (p, FxType::Reverb, {}, 0);
    addFxModulation (p, modsrc::macro1, delay, fx::findFxParam (FxType::Delay, "wet"), 20.0f);
    addEffect (p, FxType::Utility, {}, 1);
    addEffect (p, FxType::SplitterLH, {}, 2);
    // Needs the splitter to be the first unit in rack 2 and addEffect to have created its bands
    // already.
    p.racks[2][0].bands[1].push_back ({ fx::createFx (FxType::Chorus, fx::nextFxId()), {} });
    return p;
}

// Sets macros and structure itself and leaves the other groups at their defaults.
MutationOptions allOn (float amount, std::uint32_t seed)
{
    MutationOptions o;
    o.amount = amount;
    o.macros = true;
    o.structure = true;
    o.seed = seed;
    return o;
}

// The amount stays at its full 1, so a test that switches a single group back on sees that group
// move as far as it can.
MutationOptions allOff()
{
    MutationOptions o;
    o.oscillators = o.filters = o.envelopes = o.lfos = o.effects = o.modulation = o.macros = o.structure = false;
    o.amount = 1.0f;
    return o;
}

// Lists the units of all racks in a fixed order, nested ones included, so the lists of a source
// and its result can be compared position by position.
std::vector<std::shared_ptr<fx::FxUnit>> unitsOf (const Patch& p)
{
    std::vector<std::shared_ptr<fx::FxUnit>> units;
    for (const auto& rack : p.racks)
        collectFxUnits (rack, units);
    return units;
}

TEST (ToolRandom, DrawsFollowTheConventions)
{
    // The engine is the standard MT19937: its 10,000th output from the default seed is fixed.
    ToolRandom standard (5489u);
    std::uint32_t out = 0;
    for (int i = 0; i < 10000; ++i)
        out = standard.next();
    EXPECT_EQ (out, 4123659995u);

    // Two generators with one seed run in step: one supplies the converted number, the other the
    // raw draw from which the expected value is worked out. The checks below use the same pairing.
    ToolRandom a (42u), b (42u);
    for (int i = 0; i < 200; ++i)
    {
        const auto raw = b.next();
        // Dropping 8 of the 32 bits leaves 24, which a float holds exactly. The largest result is
        // 1 - 2^-24, so 1 itself cannot occur.
        EXPECT_EQ (a.uniform(), (float) (raw >> 8) * 0x1.0p-24f);
    }

    // Integers: within bounds, every value reached, and the multiply-and-shift mapping.
    ToolRandom c (7u), d (7u);
    std::set<int> seen;
    for (int i = 0; i < 500; ++i)
    {
        const int v = c.integer (-2, 3);
        ASSERT_GE (v, -2);
        ASSERT_LE (v, 3);
        seen.insert (v);
        const auto raw = d.next();
        // The range has 6 values, and the upper half of the 64-bit product picks one. A raw draw
        // of 2^31 gives 2^31 * 6 / 2^32 = 3, so the result is -2 + 3 = 1.
        EXPECT_EQ (v, -2 + (int) (((std::uint64_t) raw * 6u) >> 32));
    }
    EXPECT_EQ (seen.size(), 6u);

    // The Gaussian keeps the second value of its pair: two values for each accepted pair of draws.
    ToolRandom g (9u), h (9u);
    const float first = g.gaussian();
    const float second = g.gaussian();
    double p = 0.0, q = 0.0, s = 0.0;
    // Repeats the polar method by hand. Points outside the unit circle are rejected, and so is a
    // zero in either coordinate; that also keeps s above 0, which the logarithm and the division
    // need. The order matters: p takes the first draw and q the second.
    do
    {
        p = 2.0 * h.uniform() - 1.0;
        q = 2.0 * h.uniform() - 1.0;
        s = p * p + q * q;
    } while (s >= 1.0 || p == 0.0 || q == 0.0);
    const double f = std::sqrt (-2.0 * std::log (s) / s);
    EXPECT_FLOAT_EQ (first, (float) (f * p));
    EXPECT_FLOAT_EQ (second, (float) (f * q));
    EXPECT_EQ (g.next(), h.next()) << "the cached value draws nothing";
}

TEST (Mutation, SameInputsSameBytesAndSeedsDiffer)
{
    const auto source = richPatch();
    // The lock test receives the flat index into values and answers true for a parameter that must
    // not change.
    const ParamLockTest lockLevel = [] (int i) { return i == at (ModuleType::osc, 0, "level"); };

    const auto a = mutatePatch (source, allOn (0.7f, 99), lockLevel);
    const auto b = mutatePatch (source, allOn (0.7f, 99), lockLevel);
    // Comparing the saved form covers the whole stored patch at once, not just the parameter
    // values.
    EXPECT_EQ (patchToData (a), patchToData (b));
    // An empty lock test means that nothing is locked. Seed 0 is used like any other and must not
    // give the same patch as seed 1.
    EXPECT_NE (patchToData (mutatePatch (source, allOn (0.7f, 0), {})), patchToData (mutatePatch (source, allOn (0.7f, 1), {})));

    // The result owns new effect units; the source is untouched.
    const auto sourceUnits = unitsOf (source);
    const auto resultUnits = unitsOf (a);
    ASSERT_EQ (sourceUnits.size(), resultUnits.size());
    // The units are held by shared pointer, so a copy that kept the same objects would let a
    // change to the result alter the source.
    for (size_t i = 0; i < sourceUnits.size(); ++i)
        EXPECT_NE (sourceUnits[i], resultUnits[i]);
    // The source is compared with a newly built copy of itself, which reveals a change made to it
    // by any of the calls above.
    EXPECT_EQ (patchToData (source), patchToData (richPatch()));

    // A locked parameter keeps its value; an unlocked one of the same kind moves.
    EXPECT_EQ (a.values[(size_t) at (ModuleType::osc, 0, "level")], source.values[(size_t) at (ModuleType::osc, 0, "level")]);
    EXPECT_NE (a.values[(size_t) at (ModuleType::osc, 1, "level")], source.values[(size_t) at (ModuleType::osc, 1, "level")]);
}

TEST (Mutation, Names)
{
    struct Case
    {
        const char* name;
        std::uint32_t seed;
        const char* expected;
    };
    // The number is the seed modulo 1000, so 1234 gives 234 and 4000000000 gives 0. Only the last
    // "~number" is replaced, and an empty name still gets the space before the tilde.
    for (const auto& c : { Case { "Pad ~12", 1234, "Pad ~234" }, Case { "Pad", 7, "Pad ~7" }, Case { "A ~1 ~2", 5, "A ~1 ~5" },
                           Case { "", 4000000000u, " ~0" } })
    {
        auto p = newPatch (c.name, "");
        MutationOptions o;
        o.seed = c.seed;
        EXPECT_EQ (mutatePatch (p, o, {}).name, c.expected) << c.name << " " << c.seed;
    }
}

TEST (Mutation, AmountZeroOnlyRoundTrips)
{
    const auto source = richPatch();
    // All groups are on, structure included, so an amount of 0 has to hold back the structural
    // changes as well as the drift.
    const auto result = mutatePatch (source, allOn (0.0f, 4321), {});

    const auto& registry = paramRegistry();
    for (size_t i = 0; i < source.values.size(); ++i)
        EXPECT_NEAR (result.values[i], roundTrip (*registry.params[i].spec, source.values[i]), 1e-5f)
            << registry.params[i].id;

    for (size_t s = 0; s < source.modSlots.size(); ++s)
    {
        EXPECT_EQ (result.modSlots[s].source, source.modSlots[s].source) << s;
        EXPECT_EQ (result.modSlots[s].dest, source.modSlots[s].dest) << s;
    }

    const auto before = unitsOf (source);
    const auto after = unitsOf (result);
    for (size_t u = 0; u < before.size(); ++u)
        for (int k = 0; k < before[u]->paramCount; ++k)
        {
            const float expected = roundTrip (before[u]->specs[k], before[u]->values[(size_t) k].load());
            // The tolerance grows with the value because float rounding does: 1e-5 up to 1, but
            // 6e-4 for a feedback of 60.
            EXPECT_NEAR (after[u]->values[(size_t) k].load(), expected, 1e-5f * std::max (1.0f, std::abs (expected)));
        }
    EXPECT_EQ (result.name, "Pad ~321");
}

TEST (Mutation, NothingEnabledOnlyRenamesAndKeepsASoundSource)
{
    const auto source = richPatch();
    const auto result = mutatePatch (source, allOff(), {});
    // Exact equality, unlike in the test above: a group that is switched off is not even sent
    // through the normalised scale.
    EXPECT_EQ (result.values, source.values);
    EXPECT_EQ (result.name, "Pad ~1");

    auto silent = newPatch ("Silent", "");
    // Leaves the patch without a sound source. The mutation must then switch oscillator A back on
    // and change nothing else, even with all groups off.
    silent.values[(size_t) at (ModuleType::osc, 0, "enable")] = 0.0f;
    const auto rescued = mutatePatch (silent, allOff(), {});
    auto expected = silent.values;
    expected[(size_t) at (ModuleType::osc, 0, "enable")] = 1.0f;
    EXPECT_EQ (rescued.values, expected);

    // The sub or the noise counts as a source.
    silent.values[(size_t) at (ModuleType::noise, 0, "enable")] = 1.0f;
    EXPECT_EQ (mutatePatch (silent, allOff(), {}).values, silent.values);
}

TEST (Mutation, CeilingsOnlyLetLongTimesFall)
{
    auto source = richPatch();
    const int decay = at (ModuleType::env, 0, "decay");
    const int reso = at (ModuleType::filt, 0, "reso");
    // The decay starts high, where it may only fall, while the resonance starts low and has room
    // to rise.
    source.values[(size_t) decay] = 6.0f;
    source.values[(size_t) reso] = 10.0f;

    auto o = allOff();
    o.envelopes = o.filters = true;
    bool fell = false;
    float highestReso = 0.0f;
    for (std::uint32_t seed = 0; seed < 60; ++seed)
    {
        o.seed = seed;
        const auto r = mutatePatch (source, o, {});
        EXPECT_LE (r.values[(size_t) decay], 6.0f + 1e-4f) << seed;
        // The threshold of 5.9 lies well below 6, so a rounding error cannot pass for a real fall.
        fell = fell || r.values[(size_t) decay] < 5.9f;
        highestReso = std::max (highestReso, r.values[(size_t) reso]);
    }
    EXPECT_TRUE (fell);
    // The resonance may climb from 10, but over all the seeds it must stop at 85.
    EXPECT_LE (highestReso, 85.0f + 1e-3f);
}

TEST (Mutation, StructuralChangesStayInRange)
{
    auto source = richPatch();
    const int unisonA = at (ModuleType::osc, 0, "unison"), unisonB = at (ModuleType::osc, 1, "unison");
    const int type1 = at (ModuleType::filt, 0, "type"), type2 = at (ModuleType::filt, 1, "type");
    // The starting values cover a larger and the smallest unison count, and two filter types with
    // room to move in one direction only.
    source.values[(size_t) unisonA] = 8.0f;
    source.values[(size_t) unisonB] = 1.0f;
    source.values[(size_t) type1] = 0.0f;
    source.values[(size_t) type2] = 107.0f;
    source.values[(size_t) at (ModuleType::filt, 1, "enable")] = 1.0f;

    std::set<float> seenA, seenB, seen1, seen2;
    for (std::uint32_t seed = 0; seed < 200; ++seed)
    {
        const auto r = mutatePatch (source, allOn (1.0f, seed), {});
        seenA.insert (r.values[(size_t) unisonA]);
        seenB.insert (r.values[(size_t) unisonB]);
        seen1.insert (r.values[(size_t) type1]);
        seen2.insert (r.values[(size_t) type2]);
    }
    // The sets are compared exactly: no other value may turn up, and each listed one, the
    // unchanged start included, must be reached within the 200 seeds.
    EXPECT_EQ (seenA, (std::set<float> { 6.0f, 8.0f, 9.0f }));
    EXPECT_EQ (seenB, (std::set<float> { 1.0f, 3.0f }));
    EXPECT_EQ (seen1, (std::set<float> { 0.0f, 1.0f }));
    EXPECT_EQ (seen2, (std::set<float> { 106.0f, 107.0f }));
}

TEST (Mutation, WarpLocks)
{
    const auto source = richPatch();
    const int mode = at (ModuleType::osc, 0, "warpMode");
    const int warp = at (ModuleType::osc, 0, "warp");

    auto o = allOff();
    o.oscillators = o.structure = true;
    bool modeChanged = false;
    for (std::uint32_t seed = 0; seed < 60; ++seed)
    {
        o.seed = seed;
        // With the mode locked, the warp amount may still drift, so only the mode is checked here.
        const auto lockedMode = mutatePatch (source, o, [mode] (int i) { return i == mode; });
        EXPECT_EQ (lockedMode.values[(size_t) mode], source.values[(size_t) mode]);

        const auto lockedAmount = mutatePatch (source, o, [warp] (int i) { return i == warp; });
        EXPECT_EQ (lockedAmount.values[(size_t) warp], source.values[(size_t) warp]);
        // Collected over all seeds, because a single seed may leave the mode as it was.
        modeChanged = modeChanged || lockedAmount.values[(size_t) mode] != source.values[(size_t) mode];
    }
    EXPECT_TRUE (modeChanged) << "a locked amount alone still lets the mode change";
}

TEST (Mutation, NewRoutes)
{
    const auto source = richPatch();
    auto o = allOff();
    o.modulation = o.structure = true;

    const std::set<int> sources = { modsrc::lfo1, modsrc::lfo1 + 1, modsrc::lfo1 + 2, modsrc::env1 + 1, modsrc::env1 + 2,
                                    modsrc::velocity, modsrc::noteOnRand1 };
    // The targets belong to the modules that richPatch switches on: oscillators A and B and the
    // first filter.
    const std::set<int> targets = { at (ModuleType::osc, 0, "wtPos"), at (ModuleType::osc, 0, "warp"),
                                    at (ModuleType::osc, 1, "wtPos"), at (ModuleType::osc, 1, "warp"),
                                    at (ModuleType::filt, 0, "freq") };
    const int slot = 3; // the first slot without a source
    const int amount = at (ModuleType::mod, slot, "amount");
    int added = 0;
    for (std::uint32_t seed = 0; seed < 40; ++seed)
    {
        o.seed = seed;
        const auto r = mutatePatch (source, o, {});
        const auto& s = r.modSlots[(size_t) slot];
        // Adding a route is a matter of chance, so a seed that adds none is skipped and not
        // counted.
        if (s.source == modsrc::none)
            continue;
        ++added;
        EXPECT_TRUE (sources.count (s.source)) << (int) s.source;
        EXPECT_TRUE (targets.count (s.dest)) << s.dest;
        // The amount may have either sign; its size runs from 15 up to but not including 50.
        EXPECT_GE (std::abs (r.values[(size_t) amount]), 15.0f);
        EXPECT_LT (std::abs (r.values[(size_t) amount]), 50.0f);
        EXPECT_EQ (r.values[(size_t) at (ModuleType::mod, slot, "out")], 100.0f);
    }
    // The two limits show that the chance is real: clearly more than a few of the 40 seeds add a
    // route, but not all of them.
    EXPECT_GT (added, 10);
    EXPECT_LT (added, 40);

    // With slots 1 to 64 all holding a source, no route is added, not even to a later slot.
    auto full = source;
    // Only empty slots are filled, so the routes that richPatch made stay as they are.
    for (int s = 0; s < 64; ++s)
        if (full.modSlots[(size_t) s].source == modsrc::none)
            full.modSlots[(size_t) s].source = modsrc::env1;
    for (std::uint32_t seed = 0; seed < 20; ++seed)
    {
        o.seed = seed;
        const auto r = mutatePatch (full, o, {});
        for (size_t s = 0; s < r.modSlots.size(); ++s)
            ASSERT_EQ (r.modSlots[s].source, full.modSlots[s].source) << s;
    }
}

TEST (Mutation, EffectDrift)
{
    auto source = newPatch ("Fx", "");
    auto utility = addEffect (source, FxType::Utility, {}, 0);
    auto delay = addEffect (source, FxType::Delay, { { "feedback", 95.0f } }, 0);
    auto splitter = addEffect (source, FxType::SplitterLMH, {}, 1);
    source.racks[1][0].bands[2].push_back ({ fx::createFx (FxType::Phaser, fx::nextFxId()), {} });
    const int freq = fx::findFxParam (FxType::Delay, "freq");
    // Locks the Delay's freq on the unit itself and not through the lock test, which stays empty
    // here.
    delay->morphLocks[(size_t) freq].store (2);

    auto o = allOff();
    o.effects = true;
    bool wetMoved = false, phaserMoved = false, feedbackFell = false;
    for (std::uint32_t seed = 0; seed < 30; ++seed)
    {
        o.seed = seed;
        const auto r = mutatePatch (source, o, {});
        const auto before = unitsOf (source);
        const auto after = unitsOf (r);
        // The order is Utility, Delay, splitter, then the Phaser inside the splitter's band. The
        // fixed positions used below depend on it.
        ASSERT_EQ (after.size(), 4u);
        // A Utility moves only its mix; a splitter not at all.
        for (int k = 1; k < utility->paramCount; ++k)
            EXPECT_EQ (after[0]->values[(size_t) k].load(), utility->values[(size_t) k].load()) << k;
        wetMoved = wetMoved || after[0]->values[0].load() != utility->values[0].load();
        for (int k = 0; k < splitter->paramCount; ++k)
            EXPECT_EQ (after[2]->values[(size_t) k].load(), splitter->values[(size_t) k].load()) << k;
        // Locked, never-drifting and discrete parameters stay; a high feedback only falls.
        for (const char* id : { "freq", "timeL", "timeR", "offsetL", "mode", "link", "enable", "level" })
        {
            const int k = fx::findFxParam (FxType::Delay, id);
            EXPECT_EQ (after[1]->values[(size_t) k].load(), delay->values[(size_t) k].load()) << id;
        }
        const int feedback = fx::findFxParam (FxType::Delay, "feedback");
        EXPECT_LE (after[1]->values[(size_t) feedback].load(), 95.0f);
        feedbackFell = feedbackFell || after[1]->values[(size_t) feedback].load() < 95.0f;
        // Any of the 30 seeds may supply the movement, so the flag is gathered here and checked
        // after the loop.
        phaserMoved = phaserMoved || after[3]->values[3].load() != before[3]->values[3].load();
    }
    EXPECT_TRUE (wetMoved);
    EXPECT_TRUE (feedbackFell);
    EXPECT_TRUE (phaserMoved) << "units inside splitter bands drift too";
}

} // namespace

} // namespace mutationTests

/*
 * Checks the patch as a value: its defaults, how copies treat effect units, and how lists of
 * effects and point modulations are brought into order. The helpers build racks whose units carry
 * fresh ids and flatten them to lists of kinds, so tests can compare the shape of two trees
 * without comparing pointers. A plain copy shares its units, while duplicatePatch clones them
 * under new ids and then redirects the modulation slots that named the old ones. The id
 * comparisons rely on collectFxUnits walking source and clone in the same order.
 */
#include <gtest/gtest.h>

#include "engine/sample/SampleBuffer.h"
#include "engine/sample/Wavetable.h"
#include "fx/FxFactory.h"
#include "model/Patch.h"

namespace patchTests
{

using namespace nemra;

namespace
{

// Each call takes a new id, so two units of the same kind can still be told apart.
std::shared_ptr<fx::FxUnit> makeUnit (FxType kind)
{
    return fx::createFx (kind, fx::nextFxId());
}

// The outer vector has one entry per band and the inner one is the chain of nodes in that band.
// Kinds that do not split leave it empty.
FxNode node (FxType kind, std::vector<std::vector<FxNode>> bands = {})
{
    return FxNode { makeUnit (kind), std::move (bands) };
}

// Nodes without a unit leave no trace in the result, so equal lists do not prove that the gaps
// match; tests that care about gaps check them separately.
std::vector<FxType> kindsOf (const std::vector<FxNode>& rack)
{
    std::vector<std::shared_ptr<fx::FxUnit>> units;
    collectFxUnits (rack, units);
    std::vector<FxType> kinds;
    for (const auto& u : units)
        kinds.push_back (u->kind);
    return kinds;
}

/** [Delay, Splitter L/H (band 0: [Chorus], band 1: [Reverb, EQ]), Utility] */
std::vector<FxNode> nestedRack()
{
    return { node (FxType::Delay),
             node (FxType::SplitterLH, { { node (FxType::Chorus) },
                                         { node (FxType::Reverb), node (FxType::Equalizer) } }),
             node (FxType::Utility) };
}

// Unit ids are unsigned but the slot stores a signed one, hence the cast here and the cast back in
// the checks. The destination stays at its default, so the slot aims at the effect alone.
ModSlot fxSlot (std::uint32_t unitId)
{
    ModSlot slot;
    slot.source = modsrc::lfo1;
    slot.fxId = (std::int32_t) unitId;
    slot.fxParam = 0;
    return slot;
}

} // namespace

TEST (Patch, DefaultPatchFollowsTheRegistry)
{
    const Patch p;
    const auto& registry = paramRegistry();

    // A literal count: adding or removing a registry parameter fails here, and in the init patch
    // test, until the number is updated.
    ASSERT_EQ (p.values.size(), 2539u);
    for (size_t i = 0; i < p.values.size(); ++i)
        ASSERT_EQ (p.values[i], registry.params[i].defaultValue) << registry.params[i].id;

    EXPECT_EQ (p.getParam (ModuleType::osc, 0, 0), 1.0f);
    EXPECT_EQ (p.getParam (ModuleType::osc, 1, 0), 0.0f);
    EXPECT_EQ (p.modSlots.size(), 128u);
    for (const auto& rack : p.racks)
        EXPECT_TRUE (rack.empty());
    // Names count from 1 while indices count from 0, so index 15 is "Macro 16".
    EXPECT_EQ (p.macroNames[0], "Macro 1");
    EXPECT_EQ (p.macroNames[15], "Macro 16");
    EXPECT_EQ (p.lfoLoopBack[9], -1);
    EXPECT_TRUE (p.sequencer.isDefault());
    EXPECT_TRUE (p.name.isEmpty());
    EXPECT_EQ (p.oscSources[0].wavetable, nullptr);

    // The default shape rises to 1 at the middle and falls back to 0 at its last point.
    const auto& lfo = p.lfoShapes[9].points;
    ASSERT_EQ (lfo.size(), 3u);
    EXPECT_EQ (lfo[1].x, 0.5f);
    EXPECT_EQ (lfo[1].y, 1.0f);
    EXPECT_EQ (lfo[2].y, 0.0f);

    Patch q;
    // param() hands out a reference into the flat value array, so the write must show both at
    // valueIndex and through getParam.
    q.param (ModuleType::filt, 1, 2) = 0.25f;
    EXPECT_EQ (q.values[(size_t) registry.valueIndex (ModuleType::filt, 1, 2)], 0.25f);
    EXPECT_EQ (q.getParam (ModuleType::filt, 1, 2), 0.25f);
}

TEST (Patch, InitPatchSharesTheDefaultWavetable)
{
    const Patch p = makeInitPatch();
    EXPECT_EQ (p.name, "Init");
    EXPECT_EQ (p.source, "Nemra");
    EXPECT_EQ (p.values.size(), 2539u);

    ASSERT_NE (defaultWavetableInstance(), nullptr);
    EXPECT_EQ (defaultWavetableInstance()->frameCount, 1);
    for (const auto& osc : p.oscSources)
    {
        EXPECT_EQ (osc.tableName, "Basic Saw");
        EXPECT_TRUE (osc.tablePath.isEmpty());
        // Comparing addresses proves that the oscillators hold one table object between them, not
        // equal copies.
        EXPECT_EQ (osc.wavetable.get(), defaultWavetableInstance().get());
    }
    EXPECT_EQ (makeInitPatch().oscSources[2].wavetable.get(), defaultWavetable().get());
}

TEST (Patch, CopiesShareEffectUnitsAndDuplicatesDoNot)
{
    Patch original;
    original.racks[0] = nestedRack();
    auto& delay = *original.racks[0][0].unit;
    delay.setParam (0, 30.0f);
    delay.bypassed = true;
    delay.presence = 0.25f;
    delay.extra = { 1.0f, 2.0f };
    delay.shaperA.setPoints ({ { 0.0f, 1.0f, 0.0f, 0 }, { 1.0f, 0.0f, 0.0f, 0 } });
    delay.impulse = std::make_shared<const dsp::SampleBuffer>();
    // Remembered because the plain copy below overwrites this parameter through the shared unit.
    // It has to be restored before the duplicate is made, or the last check could not tell an
    // owned unit from a shared one.
    const float before = delay.values[1].load();

    Patch plain = original;
    plain.racks[0][0].unit->setParam (1, 0.0f);
    EXPECT_EQ (delay.values[1].load(), 0.0f) << "a plain copy shares the unit";
    delay.setParam (1, before);

    Patch dup = duplicatePatch (original);
    auto& clone = *dup.racks[0][0].unit;
    ASSERT_NE (&clone, &delay);
    EXPECT_NE (clone.id, delay.id);
    // The duplicate gets a new id but keeps the seed.
    EXPECT_EQ (clone.seed, delay.seed);
    EXPECT_EQ (clone.kind, delay.kind);
    for (int i = 0; i < delay.paramCount; ++i)
        EXPECT_EQ (clone.values[(size_t) i].load(), delay.values[(size_t) i].load()) << i;
    EXPECT_TRUE (clone.bypassed.load());
    EXPECT_EQ (clone.presence.load(), 0.25f);
    EXPECT_EQ (clone.extra, delay.extra);
    EXPECT_EQ (clone.shaperA.points.size(), 2u);
    EXPECT_EQ (clone.shaperA.isIdentity, 0);
    // The impulse is an immutable buffer, so even a duplicate points to the same one.
    EXPECT_EQ (clone.impulse, delay.impulse);
    EXPECT_EQ (kindsOf (dup.racks[0]), kindsOf (original.racks[0]));

    clone.setParam (1, 0.0f);
    EXPECT_EQ (delay.values[1].load(), before) << "a duplicate owns its units";
}

// Slots 0 and 2 aim at units in different racks, one of them nested in a band, so the remapping
// has to cover the whole patch. Slots 1 and 3 name a unit that does not exist, and slot 4 has a
// parameter destination only.
TEST (Patch, DuplicateRemapsSlotsAimedAtEffectUnits)
{
    Patch original;
    original.racks[0] = { node (FxType::Delay) };
    original.racks[2] = nestedRack();
    const auto bus2Reverb = original.racks[2][1].bands[1][0].unit->id;
    const auto mainDelay = original.racks[0][0].unit->id;

    original.modSlots[0] = fxSlot (bus2Reverb);
    original.modSlots[1] = fxSlot (999999);          // no such unit
    original.modSlots[1].curveOn = true;
    original.modSlots[2] = fxSlot (mainDelay);
    original.modSlots[3] = fxSlot (999999);
    original.modSlots[3].dest = 5;                   // a parameter slot keeps its stale id
    original.modSlots[4].source = modsrc::env1;
    original.modSlots[4].dest = 7;

    const Patch dup = duplicatePatch (original);
    std::vector<std::shared_ptr<fx::FxUnit>> units;
    collectFxUnits (dup.racks[2], units);

    EXPECT_EQ ((std::uint32_t) dup.modSlots[0].fxId, dup.racks[2][1].bands[1][0].unit->id);
    EXPECT_NE ((std::uint32_t) dup.modSlots[0].fxId, bus2Reverb);
    EXPECT_EQ (dup.modSlots[0].source, modsrc::lfo1);
    EXPECT_EQ ((std::uint32_t) dup.modSlots[2].fxId, dup.racks[0][0].unit->id);

    // A slot whose effect is gone and which has no parameter destination is reset as a whole, its
    // curve switch included, and not just unlinked.
    const auto& cleared = dup.modSlots[1];
    EXPECT_EQ (cleared.source, 0);
    EXPECT_EQ (cleared.fxId, 0);
    EXPECT_EQ (cleared.fxParam, -1);
    EXPECT_EQ (cleared.dest, -1);
    EXPECT_FALSE (cleared.curveOn);

    EXPECT_EQ (dup.modSlots[3].fxId, 999999);
    EXPECT_EQ (dup.modSlots[4].dest, 7);
    EXPECT_EQ (dup.modSlots[5].source, 0);
}

TEST (Patch, CloneRecordsIdPairsAndKeepsEmptyNodes)
{
    auto rack = nestedRack();
    rack.insert (rack.begin(), FxNode {});
    // This node has no unit but does have a child, so the walk must go into the bands of empty
    // nodes too.
    rack.front().bands = { { node (FxType::Tape) } };

    FxIdPairs pairs;
    const auto clone = cloneFxRacks ({ rack, {}, { node (FxType::Bitcrusher) } }, &pairs);

    ASSERT_EQ (clone[0].size(), rack.size());
    EXPECT_EQ (clone[0][0].unit, nullptr);
    EXPECT_EQ (kindsOf (clone[0]), kindsOf (rack));
    // Six units from the nested rack, the tape under the empty node and the bitcrusher make 8; the
    // empty node itself gives no pair.
    EXPECT_EQ (pairs.size(), 8u);

    // The old list covers the first rack only, 7 units, since the bitcrusher's source was a
    // temporary. Pairs come in rack order and depth first, so the first 7 line up with it.
    std::vector<std::shared_ptr<fx::FxUnit>> oldUnits, newUnits;
    collectFxUnits (rack, oldUnits);
    collectFxUnits (clone[0], newUnits);
    collectFxUnits (clone[2], newUnits);
    ASSERT_EQ (newUnits.size(), pairs.size());
    for (size_t i = 0; i < oldUnits.size(); ++i)
    {
        EXPECT_EQ (pairs[i].first, oldUnits[i]->id);
        EXPECT_EQ (pairs[i].second, newUnits[i]->id);
    }
}

TEST (Patch, CollectFxUnitsWalksDepthFirst)
{
    auto rack = nestedRack();
    rack.push_back (FxNode {});
    EXPECT_EQ (kindsOf (rack), (std::vector<FxType> { FxType::Delay, FxType::SplitterLH, FxType::Chorus,
                                                      FxType::Reverb, FxType::Equalizer, FxType::Utility }));

    std::vector<std::shared_ptr<fx::FxUnit>> units { makeUnit (FxType::Tape) };
    collectFxUnits (rack, units);
    EXPECT_EQ (units.size(), 7u) << "appends to what the list holds";
}

TEST (Patch, PointModsMergeRepeatsAndKeepWithinTheCaps)
{
    // The return value is the number of entries removed: 50,000 equal ones leave 1, so 49,999.
    std::vector<PointMod> same (50'000, PointMod { 1, 2, 3, 1 });
    EXPECT_EQ (capPointMods (same), 49'999);
    EXPECT_EQ (same, (std::vector<PointMod> { { 1, 2, 3, 1 } }));

    // The first five entries each break one range, in bus, LFO, point or target; the last one is
    // valid. Bad entries are removed here, not clamped.
    std::vector<PointMod> oneBus, allBuses, invalid { { 16, 0, 0, 0 }, { -1, 0, 0, 0 }, { 0, kNumLfos, 0, 0 },
                                                      { 0, 0, -1, 0 }, { 0, 0, 0, 3 }, { 4, 5, 6, 2 } };
    // The point number differs in each entry, so nothing merges and the cap for one bus alone
    // decides.
    for (int i = 0; i < kMaxPointModsPerBus + 50; ++i)
        oneBus.push_back ({ 3, i % kNumLfos, i, i % 3 });
    // Spread evenly over the buses, so the total cap is reached before that of a single bus.
    for (int i = 0; i < 2 * kMaxPointMods; ++i)
        allBuses.push_back ({ i % kNumPointBuses, 0, i, 0 });

    // Takes the list by value because capPointMods edits it in place. The survivors must be the
    // earliest entries in their old order.
    const auto expectFirst = [] (std::vector<PointMod> mods, std::size_t count)
    {
        const auto original = mods;
        EXPECT_EQ (capPointMods (mods), (int) (original.size() - count));
        EXPECT_EQ (mods, std::vector<PointMod> (original.begin(), original.begin() + (std::ptrdiff_t) count));
    };
    expectFirst (oneBus, kMaxPointModsPerBus);
    expectFirst (allBuses, kMaxPointMods);

    EXPECT_EQ (capPointMods (invalid), 5);
    EXPECT_EQ (invalid, (std::vector<PointMod> { { 4, 5, 6, 2 } }));
}

} // namespace patchTests

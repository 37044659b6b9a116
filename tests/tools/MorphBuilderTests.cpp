/*
 * Checks how up to four corner patches become one playable patch plus the MorphData listing what
 * still depends on the corner weights. The tests fill a Corners fixture, edit its patches in
 * place, call build() and compare the returned patch, tables and notes. Where the corners agree on
 * a parameter, no entry is expected in data.params, so a null from findParam is often the wanted
 * result. Corners that were not loaded still have a place in the four-element arrays, usually
 * filled with the base corner's value. References from load() point into the fixture, so edits
 * made after one build() take effect in the next.
 */
#include <gtest/gtest.h>

#include "engine/MorphFilterBank.h"
#include "engine/filter/MultimodeFilter.h"
#include "engine/sample/Wavetable.h"
#include "fx/FxFactory.h"
#include "fx/FxType.h"
#include "model/ParamRegistry.h"
#include "tools/MorphBuilder.h"

#include <algorithm>

namespace morphBuilderTests
{

using namespace nemra;

namespace
{

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
// Differs from kRate on purpose of the checks below: filters must report 96000 and effect units
// 48000, so mixing up the two arguments of buildMorph would show.
constexpr float kFilterRate = 96000.0f;
constexpr int kVoices = 2;

// An unknown id is reported with its text, but EXPECT does not stop the test, so a negative index
// still reaches the caller.
int indexOf (const std::string& fullId)
{
    const int index = paramRegistry().indexOf (fullId);
    EXPECT_GE (index, 0) << fullId;
    return index;
}

// The cast would turn a negative index into a huge subscript, so the id must exist in the
// registry.
float& value (Patch& patch, const std::string& fullId)
{
    return patch.values[(size_t) indexOf (fullId)];
}

struct Corners
{
    std::array<MorphCorner, 4> corners;

    // Starts the corner from the init patch, so corners differ only in what a test changes
    // afterwards. Loading the same k again discards its earlier edits; k must be 0 to 3.
    Patch& load (int k, const char* name = "")
    {
        auto& c = corners[(size_t) k];
        c.loaded = true;
        c.patch = makeInitPatch();
        c.name = name;
        return c.patch;
    }

    // The default weights stand fully on corner 0. Tests that check a blend pass their own
    // weights.
    MorphBuildResult build (std::array<float, 4> weights = { 1, 0, 0, 0 }) const
    {
        return buildMorph (corners, weights, kRate, kBlock, kFilterRate, kVoices);
    }
};

// Ids must be spelt exactly, because this asks the registry directly without the check in indexOf
// above. The pointer refers into data.params, so the build result has to outlive it.
const MorphParam* findParam (const MorphData& data, const std::string& fullId)
{
    const int index = paramRegistry().indexOf (fullId);
    for (const auto& p : data.params)
        if (p.index == index)
            return &p;
    return nullptr;
}

// Sets just the two ends of the route. Its amount is an ordinary parameter value such as
// mod1.amount, which a test sets separately.
ModSlot route (ModSource source, int dest)
{
    ModSlot slot;
    slot.source = source;
    slot.dest = dest;
    return slot;
}

// A flat table of 2048 equal samples per frame. The tests compare the shared pointers rather than
// the samples, to see which corner a table came from.
std::shared_ptr<const dsp::Wavetable> table (float level, int frames = 1)
{
    return dsp::makeWavetable (std::vector<float> ((size_t) frames * 2048, level), frames, "t", false);
}

} // namespace

TEST (MorphBuilder, NoCornerGivesTheInitPatch)
{
    // The default weights still name corner 0 although nothing is loaded there. The data object
    // must exist even then, so a caller can read it without a null check.
    const Corners c;
    const auto result = c.build();
    EXPECT_EQ (result.patch.name, "Init");
    ASSERT_NE (result.data, nullptr);
    EXPECT_TRUE (result.data->params.empty());
    EXPECT_TRUE (result.notes.isEmpty());
}

TEST (MorphBuilder, SingleCornerIsItsOwnSound)
{
    // Corner 2 is used instead of 0, so the builder has to find its base corner from the loaded
    // flags.
    Corners c;
    auto& patch = c.load (2, "Warm pad");
    patch.name = "Pad patch";
    patch.author = "Someone";
    value (patch, "oscA.coarse") = 7.0f;
    value (patch, "filt1.freq") = 0.3f;
    value (patch, "filt1.type") = 12.0f;
    patch.oscSources[1].wavetable = table (0.5f);

    // With a quarter of the weight on each corner, any share taken from the three unloaded corners
    // would pull the values away from the patch and fail the comparison below.
    const auto result = c.build ({ 0.25f, 0.25f, 0.25f, 0.25f });
    const auto& data = *result.data;

    EXPECT_EQ (result.patch.name, "Morph");
    // The corner's own name, "Warm pad", wins over the patch name, "Pad patch".
    EXPECT_EQ (result.patch.description, "Morph of Warm pad");
    EXPECT_EQ (result.patch.author, "Someone");
    EXPECT_EQ (result.patch.source, "Nemra");
    EXPECT_EQ (data.loaded, (std::array<bool, 4> { false, false, true, false }));
    EXPECT_TRUE (data.params.empty());
    EXPECT_TRUE (data.linkedParams.empty());
    EXPECT_TRUE (data.fxUnits.empty());
    EXPECT_EQ (data.filterBank, nullptr);
    EXPECT_EQ (data.oscCrossfade, (std::array<bool, 3> {}));
    EXPECT_TRUE (result.notes.isEmpty());
    // Compared exactly, so a normalise and denormalise round trip that changed even the last bit
    // of a value would fail.
    EXPECT_EQ (result.patch.values, patch.values);
    for (size_t k = 0; k < 4; ++k)
        EXPECT_EQ (data.oscTables[1][k], patch.oscSources[1].wavetable);

    // Unnamed corners are listed by their patch names.
    Corners two;
    two.load (0).name = "One";
    two.load (3, "Two");
    EXPECT_EQ (two.build().patch.description, "Morph of One / Two");
}

TEST (MorphBuilder, SwitchedOffOscillatorCarriesItsDonorAtSilence)
{
    Corners c;
    for (int k = 0; k < 4; ++k)
        c.load (k);
    auto& a = c.corners[0].patch;
    value (a, "oscB.enable") = 1.0f;
    value (a, "oscB.level") = 0.8f;
    value (a, "oscB.coarse") = 7.0f;
    value (c.corners[3].patch, "oscB.coarse") = -12.0f; // overwritten by the donor
    value (c.corners[1].patch, "filt2.freq") = 0.2f;     // filter 2 is off everywhere: no donor

    const auto result = c.build();
    const auto& data = *result.data;

    // Oscillator B plays in corner 0 alone. The enable entry keeps the four switches, while the
    // level entry holds 0.8 there and 0 elsewhere, so the oscillator fades by level as the weights
    // move.
    const auto* enable = findParam (data, "oscB.enable");
    ASSERT_NE (enable, nullptr);
    EXPECT_EQ (enable->rule, MorphRule::anyOn);
    EXPECT_EQ (enable->values, (std::array<float, 4> { 1, 0, 0, 0 }));

    const auto* level = findParam (data, "oscB.level");
    ASSERT_NE (level, nullptr);
    EXPECT_EQ (level->rule, MorphRule::average);
    EXPECT_EQ (level->plain, (std::array<float, 4> { 0.8f, 0, 0, 0 }));

    // The corners with oscillator B off take over corner 0's coarse of 7. Corner 3's -12 is
    // replaced, all four agree, and no entry is needed.
    EXPECT_EQ (findParam (data, "oscB.coarse"), nullptr);
    // Filter 2 is off in all four corners, so its wet and level need no fade. Its freq has no
    // donor to copy from, so corner 1's 0.2 still makes an entry.
    EXPECT_EQ (findParam (data, "filt2.wet"), nullptr);
    EXPECT_EQ (findParam (data, "filt2.level"), nullptr);
    ASSERT_NE (findParam (data, "filt2.freq"), nullptr);
    EXPECT_EQ (result.patch.values[(size_t) indexOf ("oscB.level")], 0.8f);
}

TEST (MorphBuilder, OutputRoutingFollowsTheCornersThatPlayTheSource)
{
    Corners c;
    auto& a = c.load (0);
    auto& b = c.load (1);
    // A filters oscillator A; B has no filter and sends it to Main.
    value (a, "filt1.enable") = 1.0f;
    value (a, "routeA.dest") = 0.0f;
    value (b, "routeA.dest") = 1.0f;
    // Oscillator B plays only in A (to Direct); B's own setting is irrelevant.
    value (a, "oscB.enable") = 1.0f;
    value (a, "routeB.dest") = 2.0f;
    value (b, "routeB.dest") = 1.0f;

    const auto result = c.build();
    // As stored, the corners disagree on both routes, 0 against 1 and 2 against 1, yet neither may
    // become a morph entry.
    EXPECT_EQ (findParam (*result.data, "routeA.dest"), nullptr);
    EXPECT_EQ (findParam (*result.data, "routeB.dest"), nullptr);
    // Corner 0 is the only one that plays oscillator B, so its destination of 2 holds for the
    // whole morph.
    EXPECT_EQ (result.patch.values[(size_t) indexOf ("routeB.dest")], 2.0f);
}

TEST (MorphBuilder, DifferentFilterTypesGetAPreparedFilterBank)
{
    Corners c;
    auto& a = c.load (0);
    auto& b = c.load (1);
    value (a, "filt1.enable") = value (b, "filt1.enable") = 1.0f;
    value (a, "filt1.type") = 1.0f;
    value (b, "filt1.type") = 7.0f;

    const auto result = c.build();
    const auto& data = *result.data;

    // Filter 1 uses types 1 and 7, which makes two; filter 2 has the same type in both corners,
    // which counts as one.
    EXPECT_EQ (data.filterTypeCount, (std::array<std::int32_t, 2> { 2, 1 }));
    EXPECT_EQ (data.filterTypes[0][0], 1);
    EXPECT_EQ (data.filterTypes[0][1], 7);
    // Maps each corner to its position in filterTypes: corner 0 to type 1, corner 1 to type 7. The
    // unloaded corners point at slot 0.
    EXPECT_EQ (data.filterTypeSlot[0], (std::array<std::int32_t, 4> { 0, 1, 0, 0 }));
    EXPECT_TRUE (result.notes.contains ("Different filter types run in parallel while morphing"));

    ASSERT_NE (data.filterBank, nullptr);
    auto& bank = *data.filterBank;
    EXPECT_EQ (bank.voices, kVoices);
    for (int v = 0; v < kVoices; ++v)
    {
        // The arguments are voice, filter and type slot. Slot 2 lies beyond filter 1's two types,
        // and filter 2 has no second type, so both lookups must give null.
        ASSERT_NE (bank.filter (v, 0, 1), nullptr);
        EXPECT_EQ (bank.filter (v, 0, 1)->getSampleRate(), kFilterRate);
        EXPECT_EQ (bank.filter (v, 0, 2), nullptr);
        EXPECT_EQ (bank.filter (v, 1, 1), nullptr);
    }
    // A voice index equal to the voice count is one past the end and must give null, not read
    // outside the bank.
    EXPECT_EQ (bank.filter (kVoices, 0, 1), nullptr);

    // Re-preparing for another voice rate moves every filter to it.
    bank.prepare (2.0f * kFilterRate);
    EXPECT_EQ (bank.sampleRate, 2.0f * kFilterRate);
    for (int v = 0; v < kVoices; ++v)
        EXPECT_EQ (bank.filter (v, 0, 1)->getSampleRate(), 2.0f * kFilterRate);

    // The same type everywhere needs no bank.
    value (b, "filt1.type") = 1.0f;
    EXPECT_EQ (c.build().data->filterBank, nullptr);
}

TEST (MorphBuilder, RoutesMergeInOrderOfFirstAppearance)
{
    Corners c;
    auto& a = c.load (0);
    auto& b = c.load (1);
    a.modSlots[0] = route (modsrc::lfo1, indexOf ("oscA.level"));
    value (a, "mod1.amount") = 50.0f;
    // Parameter ids count slots from 1, so modSlots[5] goes with mod6 and modSlots[6] with mod7.
    b.modSlots[5] = route (modsrc::env1 + 1, indexOf ("filt1.freq"));
    value (b, "mod6.amount") = 30.0f;
    value (b, "mod6.bipolar") = 1.0f;
    b.modSlots[6] = route (modsrc::lfo1, indexOf ("oscA.level")); // A's route again
    value (b, "mod7.amount") = -20.0f;

    const auto result = c.build ({ 0.5f, 0.5f, 0, 0 });
    const auto& slots = result.patch.modSlots;
    ASSERT_EQ (slots.size(), (size_t) kNumModSlots);
    // Merged routes are packed from slot 0. Corner 0's LFO route comes first, corner 1's envelope
    // route second, and corner 1's repeat of the LFO route joins slot 0, which leaves slot 2
    // empty.
    EXPECT_EQ (slots[0].source, modsrc::lfo1);
    EXPECT_EQ (slots[1].source, modsrc::env1 + 1);
    EXPECT_EQ (slots[2].source, 0);

    const auto* first = findParam (*result.data, "mod1.amount");
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->plain, (std::array<float, 4> { 50, -20, 0, 0 })); // unloaded corners lack every route
    const auto* second = findParam (*result.data, "mod2.amount");
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (second->plain, (std::array<float, 4> { 0, 30, 0, 0 }));
    // A corner without the route takes the template's other settings.
    EXPECT_EQ (findParam (*result.data, "mod2.bipolar"), nullptr);
    EXPECT_EQ (result.patch.values[(size_t) indexOf ("mod2.bipolar")], 1.0f);

    // The two sums differ but agree by chance of the numbers: mod2 is 0.5 * 0 + 0.5 * 30 = 15, and
    // mod1 is 0.5 * 50 + 0.5 * -20 = 15.
    EXPECT_FLOAT_EQ (result.patch.values[(size_t) indexOf ("mod2.amount")], 15.0f);
    EXPECT_FLOAT_EQ (result.patch.values[(size_t) indexOf ("mod1.amount")], 15.0f);
}

TEST (MorphBuilder, AtMost128RoutesWithOneNote)
{
    Corners c;
    auto& a = c.load (0);
    auto& b = c.load (1);
    for (int i = 0; i < 100; ++i)
        a.modSlots[(size_t) i] = route (modsrc::lfo1, i);
    // A different source from corner 0's routes, so none of these 40 can merge with the first 100.
    for (int i = 0; i < 40; ++i)
        b.modSlots[(size_t) i] = route (modsrc::lfo1 + 1, i);

    const auto result = c.build();
    EXPECT_EQ (result.patch.modSlots[99].source, modsrc::lfo1);
    EXPECT_EQ (result.patch.modSlots[127].source, modsrc::lfo1 + 1);
    // Corner 0 fills slots 0 to 99, so slot 127 holds corner 1's route 127 - 100 = 27. Its routes
    // 28 to 39 no longer fit.
    EXPECT_EQ (result.patch.modSlots[127].dest, 27);

    const juce::String note = "More than 128 modulation routes: some were dropped";
    // Twelve routes are dropped, yet the note must appear once, not once per route.
    EXPECT_EQ (std::count (result.notes.begin(), result.notes.end(), note), 1);
}

TEST (MorphBuilder, EffectRoutesFollowTheMergedUnits)
{
    Corners c;
    const int feedback = fx::findFxParam (FxType::Delay, "feedback");
    std::vector<std::uint32_t> ids;
    for (int k = 0; k < 2; ++k)
    {
        auto& p = c.load (k);
        auto unit = fx::createFx (FxType::Delay, fx::nextFxId());
        ids.push_back (unit->id);
        p.racks[1].push_back ({ unit, {} });
        p.modSlots[0].source = modsrc::lfo1;
        // An effect route names its unit by id, and the two Delays have different ids. The routes
        // can merge only after both ids are translated to that of the merged unit.
        p.modSlots[0].fxId = (std::int32_t) unit->id;
        p.modSlots[0].fxParam = feedback;
    }
    // A route at a unit the corner does not have is dropped.
    c.corners[1].patch.modSlots[1] = c.corners[1].patch.modSlots[0];
    c.corners[1].patch.modSlots[1].fxId = (std::int32_t) fx::nextFxId();

    const auto result = c.build();
    ASSERT_EQ (result.patch.racks[1].size(), 1u);
    const auto& merged = *result.patch.racks[1][0].unit;
    EXPECT_NE (merged.id, ids[0]);
    EXPECT_NE (merged.id, ids[1]);
    EXPECT_EQ (result.patch.modSlots[0].fxId, (std::int32_t) merged.id);
    EXPECT_EQ (result.patch.modSlots[0].fxParam, feedback);
    // Empty for two reasons: corner 1's first route has joined slot 0, and its second one pointed
    // at an id that no unit in the corner holds.
    EXPECT_EQ (result.patch.modSlots[1].source, 0);

    // The merged unit comes back already prepared with the rate and block size given to
    // buildMorph.
    EXPECT_TRUE (merged.prepared);
    EXPECT_EQ (merged.sampleRate, kRate);
    EXPECT_EQ (merged.maxBlockSize, kBlock);
}

TEST (MorphBuilder, WarpModesAreLinkedAndExemptParametersStay)
{
    Corners c;
    auto& a = c.load (0);
    auto& b = c.load (1);
    value (a, "oscA.warpMode") = 3.0f;
    value (b, "oscA.warpMode") = 5.0f;
    value (a, "oscA.warp") = 0.4f;
    value (b, "oscA.warp") = 0.8f;
    value (a, "global.quality") = 0.0f;
    value (b, "global.quality") = 3.0f;

    const auto result = c.build ({ 0.2f, 0.8f, 0, 0 });
    const auto& data = *result.data;

    // Mode and amount go together as one linked pair, so neither may have an entry of its own in
    // params as well.
    ASSERT_EQ (data.linkedParams.size(), 1u);
    const auto& linked = data.linkedParams[0];
    EXPECT_EQ (linked.modeIndex, indexOf ("oscA.warpMode"));
    EXPECT_EQ (linked.amountIndex, indexOf ("oscA.warp"));
    EXPECT_EQ (linked.amountsPlain, (std::array<float, 4> { 0.4f, 0.8f, 0.4f, 0.4f }));
    EXPECT_EQ (findParam (data, "oscA.warpMode"), nullptr);
    EXPECT_EQ (findParam (data, "oscA.warp"), nullptr);

    float mode = 0.0f, amount = 0.0f;
    // The expected amount is taken from evaluate() at the weights used for the build. This checks
    // that the patch agrees with the pair's own rule, without fixing a number here.
    linked.evaluate ({ 0.2f, 0.8f, 0, 0 }, mode, amount);
    EXPECT_EQ (result.patch.values[(size_t) linked.modeIndex], 5.0f);
    EXPECT_EQ (result.patch.values[(size_t) linked.amountIndex], amount);

    EXPECT_EQ (findParam (data, "global.quality"), nullptr);
    // Corner 0's quality stays although corner 1 has 0.8 of the weight, so an exempt parameter is
    // neither blended nor voted on.
    EXPECT_EQ (result.patch.values[(size_t) indexOf ("global.quality")], 0.0f);
}

TEST (MorphBuilder, WavetablesCrossfadeOnlyWhenTheyDiffer)
{
    Corners c;
    auto& a = c.load (0);
    auto& b = c.load (1);
    // Two separate table objects with the same path: they count as one table, and corner 1's slot
    // must then hold corner 0's pointer.
    a.oscSources[0].wavetable = table (0.1f, 4);
    b.oscSources[0].wavetable = table (0.1f, 4);
    a.oscSources[0].tablePath = b.oscSources[0].tablePath = "Tables/Same.wav";

    auto result = c.build();
    EXPECT_FALSE (result.data->oscCrossfade[0]);
    EXPECT_EQ (result.data->oscTables[0][1], a.oscSources[0].wavetable);
    EXPECT_TRUE (result.notes.isEmpty());

    // A different tableMorph is enough to make the sources differ, even though the path is still
    // the same.
    b.oscSources[0].tableMorph = 2;
    // Corner 0 sets no table for oscillator C, so a table in one corner against none in the other
    // also calls for a crossfade.
    b.oscSources[2].wavetable = table (0.3f);
    result = c.build();
    EXPECT_TRUE (result.data->oscCrossfade[0]);
    EXPECT_FALSE (result.data->oscCrossfade[1]);
    EXPECT_TRUE (result.data->oscCrossfade[2]);
    EXPECT_EQ (result.data->oscTables[0][1], b.oscSources[0].wavetable);
    EXPECT_EQ (result.data->oscTables[0][3], a.oscSources[0].wavetable); // unloaded: the base corner
    EXPECT_EQ (result.notes, juce::StringArray ({ "Osc A: wavetables crossfaded", "Osc C: wavetables crossfaded" }));
}

TEST (MorphBuilder, CornerCurvesAreSampledWhereTheyDiffer)
{
    Corners c;
    c.load (0);
    auto& b = c.load (1);
    // A straight fall from 1 at x = 0 to 0 at x = 1, so the sampled table must read 0.75 at x =
    // 0.25.
    b.lfoShapes[0].setPoints ({ { 0.0f, 1.0f, 0.0f, 0 }, { 1.0f, 0.0f, 0.0f, 0 } });
    b.lfoLoopBack[0] = 1;
    b.velocityCurveOn = true;

    const auto result = c.build();
    const auto& data = *result.data;

    EXPECT_TRUE (data.lfoShapeDiffers[0]);
    EXPECT_FALSE (data.lfoShapeDiffers[1]);
    for (size_t k = 0; k < 4; ++k)
        EXPECT_EQ (data.lfoShapes[0][k].segments, 2048);
    EXPECT_FLOAT_EQ (data.lfoShapes[0][1].valueAt (0.25f), 0.75f);
    EXPECT_FLOAT_EQ (data.lfoShapes[0][0].valueAt (0.25f), 0.5f);
    EXPECT_EQ (data.lfoShapes[1][0].segments, 0);

    EXPECT_TRUE (data.lfoLoopDiffers[0]);
    // Corner 1 loops back to point 1, which lies at x = 1.0. The corners without a loop-back point
    // read -1.
    EXPECT_EQ (data.lfoLoopX[0], (std::array<float, 4> { -1.0f, 1.0f, -1.0f, -1.0f }));

    // Switching the curve on in one corner is enough to count as a difference, though the curve
    // itself was left alone.
    EXPECT_TRUE (data.velocityDiffers);
    EXPECT_FALSE (data.noteDiffers);
    EXPECT_EQ (data.velocityOn, (std::array<bool, 4> { false, true, false, false }));
    EXPECT_EQ (data.velocityTables[1].segments, 512);
    EXPECT_FALSE (data.remapDiffers[0]);
    EXPECT_FALSE (data.noiseDiffers);
}

} // namespace morphBuilderTests

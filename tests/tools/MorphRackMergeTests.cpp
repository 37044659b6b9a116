/*
 * Checks how the effect racks of up to four corners are joined into one: which units count as the
 * same, in what order they end up and how their differences are recorded. A Merge object runs
 * mergeFxRacks once in its constructor and keeps the three outputs: the merged rack, the entries
 * for units that need morphing and, per corner, a map from old unit ids to new ones. A unit gets
 * an entry if its presence or a parameter differs between the corners, and an unloaded corner
 * counts as not having it. The signature test covers the text by which units are matched.
 */
#include <gtest/gtest.h>

#include "engine/sample/SampleBuffer.h"
#include "fx/FxFactory.h"
#include "fx/FxType.h"
#include "tools/MorphRackMerge.h"

#include <initializer_list>
#include <utility>

namespace morphRackMergeTests
{

using namespace nemra;

namespace
{

using Presence = std::array<float, 4>;
using Racks = std::array<const std::vector<FxNode>*, 4>;

/** A unit of the kind with the named parameters set. */
std::shared_ptr<fx::FxUnit> makeUnit (FxType kind, std::initializer_list<std::pair<const char*, float>> params = {})
{
    // A fresh id for each unit keeps the corners' units apart, which the checks on the id maps
    // depend on.
    auto unit = fx::createFx (kind, fx::nextFxId());
    for (const auto& [id, value] : params)
    {
        const int index = fx::findFxParam (kind, id);
        EXPECT_GE (index, 0) << id;
        unit->setParam (index, value);
    }
    return unit;
}

// Both arguments are taken by value and then moved, so a test that passes a named pointer keeps
// its own reference to the unit. Only the splitter test fills the bands.
FxNode node (std::shared_ptr<fx::FxUnit> unit, std::vector<std::vector<FxNode>> bands = {})
{
    return { std::move (unit), std::move (bands) };
}

struct Merge
{
    std::vector<FxNode> rack;
    std::vector<MorphFxUnit> fxUnits;
    std::array<FxIdMap, 4> idMaps;

    Merge (const std::array<std::vector<FxNode>, 4>& corners, std::array<bool, 4> loaded,
           std::array<float, 4> weights = { 1, 0, 0, 0 })
    {
        // Corners that are not loaded stay null here, in step with their loaded flag.
        Racks racks {};
        for (size_t k = 0; k < 4; ++k)
            if (loaded[k])
                racks[k] = &corners[k];
        rack = mergeFxRacks (racks, loaded, weights, fxUnits, idMaps);
    }

    // Compares addresses, so it must be given a unit from the merged rack; a corner's original
    // unit is a different object and gives null.
    const MorphFxUnit* entryFor (const fx::FxUnit* unit) const
    {
        for (const auto& e : fxUnits)
            if (e.unit.get() == unit)
                return &e;
        return nullptr;
    }
};

} // namespace

TEST (MorphRackMerge, SignaturesTable)
{
    Curve stepped;
    // The two curves differ only in the last field of the first point, so the hash must take that
    // field in as well as the positions.
    stepped.setPoints ({ { 0.0f, 0.0f, 0.0f, 1 }, { 1.0f, 1.0f, 0.0f, 0 } });
    Curve plain;
    plain.setPoints ({ { 0.0f, 0.0f, 0.0f, 0 }, { 1.0f, 1.0f, 0.0f, 0 } });

    auto impulse = std::make_shared<dsp::SampleBuffer>();
    // The length of 480 samples forms the last part of the expected signature, after path and
    // name.
    impulse->left.assign (480, 0.0f);
    impulse->name = "Hall";
    impulse->path = "Impulses/Hall.wav";
    auto convolve = makeUnit (FxType::Convolve);
    convolve->impulse = impulse;

    auto shaper = makeUnit (FxType::Distortion, { { "mode", 11 } });
    shaper->shaperA = stepped;
    shaper->shaperB = plain;

    // The number before the first colon is the unit's kind. What follows are the settings that
    // keep two units of one kind from merging: a type or mode, the impulse, or the shaper curves
    // in mode 11.
    const std::pair<FxNode, std::string> cases[] = {
        { node (makeUnit (FxType::Chorus)), "3" },
        { node (makeUnit (FxType::Filter, { { "type", 5 } })), "8:5" },
        { node (makeUnit (FxType::Reverb, { { "type", 2 } })), "6:2" },
        { node (makeUnit (FxType::Convolve)), "11:-" },
        { node (convolve), "11:Impulses/Hall.wav|Hall|480" },
        { node (makeUnit (FxType::Distortion, { { "mode", 3 } })), "0:3" },
        { node (shaper), "0:11:" + std::to_string (fxCurveHash (stepped)) + ":" + std::to_string (fxCurveHash (plain)) },
        { node (nullptr), "-" },
    };
    for (const auto& [n, expected] : cases)
        EXPECT_EQ (fxUnitSignature (n), expected);

    // With no points nothing is fed into the hash, so its starting value comes back unchanged.
    Curve empty;
    empty.points.clear();
    EXPECT_EQ (fxCurveHash (empty), 14695981039346656037ull); // the FNV-1a offset basis
    EXPECT_NE (fxCurveHash (stepped), fxCurveHash (plain));
}

TEST (MorphRackMerge, AlignmentTable)
{
    // The type matters for filters alone; for other kinds the loop below ignores it.
    struct Unit { FxType kind; float type; };
    struct Case
    {
        std::vector<Unit> a, b;
        std::vector<std::pair<FxType, Presence>> expected;
    };
    const auto Chorus = FxType::Chorus, Delay = FxType::Delay, Reverb = FxType::Reverb, Filter = FxType::Filter;
    // In the first case the shared Delay is the anchor: A's Chorus stands before it, B's Reverb
    // after it, and only the Delay is present in both corners.
    const Case cases[] = {
        { { { Chorus, 0 }, { Delay, 0 } }, { { Delay, 0 }, { Reverb, 0 } },
          { { Chorus, { 1, 0, 0, 0 } }, { Delay, { 1, 1, 0, 0 } }, { Reverb, { 0, 1, 0, 0 } } } },
        // No common unit: B's node goes first.
        { { { Reverb, 0 } }, { { Delay, 0 } }, { { Delay, { 0, 1, 0, 0 } }, { Reverb, { 1, 0, 0, 0 } } } },
        // Different filter types never merge.
        { { { Filter, 1 } }, { { Filter, 2 } }, { { Filter, { 0, 1, 0, 0 } }, { Filter, { 1, 0, 0, 0 } } } },
        { { { Filter, 1 } }, { { Filter, 1 } }, { { Filter, { 1, 1, 0, 0 } } } },
    };

    for (size_t c = 0; c < std::size (cases); ++c)
    {
        std::array<std::vector<FxNode>, 4> corners;
        for (const auto& u : cases[c].a)
            corners[0].push_back (node (u.kind == Filter ? makeUnit (u.kind, { { "type", u.type } }) : makeUnit (u.kind)));
        for (const auto& u : cases[c].b)
            corners[1].push_back (node (u.kind == Filter ? makeUnit (u.kind, { { "type", u.type } }) : makeUnit (u.kind)));

        const Merge merge (corners, { true, true, false, false });
        // Stops the test on a wrong size, because the loop below indexes the expected list by the
        // merged rack's positions.
        ASSERT_EQ (merge.rack.size(), cases[c].expected.size()) << "case " << c;
        for (size_t i = 0; i < merge.rack.size(); ++i)
        {
            const auto& unit = merge.rack[i].unit;
            EXPECT_EQ (unit->kind, cases[c].expected[i].first) << "case " << c << " unit " << i;
            // Unloaded corners count as absent, so every entry here differs in presence.
            const auto* entry = merge.entryFor (unit.get());
            ASSERT_NE (entry, nullptr) << "case " << c << " unit " << i;
            EXPECT_EQ (entry->presence, cases[c].expected[i].second) << "case " << c << " unit " << i;
            // The merged units agree in their settings, and a corner lacking a unit adds no values
            // of its own, so presence is the only thing recorded.
            EXPECT_TRUE (entry->params.empty());
        }
    }
}

TEST (MorphRackMerge, ShaperCurvesSplitXShapersButNotOtherModes)
{
    Curve bent;
    bent.setPoints ({ { 0.0f, 0.0f, 0.5f, 0 }, { 1.0f, 1.0f, 0.0f, 0 } });

    // Mode 11 puts the curve hashes into the signature, so the bent curve keeps the units apart
    // and two remain. In mode 0 the curves are left out and the two units merge into one.
    for (const float mode : { 11.0f, 0.0f })
    {
        std::array<std::vector<FxNode>, 4> corners;
        corners[0].push_back (node (makeUnit (FxType::Distortion, { { "mode", mode } })));
        auto b = makeUnit (FxType::Distortion, { { "mode", mode } });
        b->shaperA = bent;
        corners[1].push_back (node (b));

        const Merge merge (corners, { true, true, false, false });
        EXPECT_EQ (merge.rack.size(), mode == 11.0f ? 2u : 1u) << mode;
    }
}

TEST (MorphRackMerge, SwitchedOffUnitFadesInThroughPresence)
{
    std::array<std::vector<FxNode>, 4> corners;
    // Both corners have the Delay, but here it is switched off, so for the morph it counts as
    // absent.
    corners[0].push_back (node (makeUnit (FxType::Delay, { { "enable", 0 }, { "feedback", 80 } })));
    corners[1].push_back (node (makeUnit (FxType::Delay, { { "feedback", 20 } })));

    const Merge merge (corners, { true, true, false, false }, { 0.25f, 0.75f, 0, 0 });
    ASSERT_EQ (merge.rack.size(), 1u);
    const auto& unit = *merge.rack[0].unit;
    const auto* entry = merge.entryFor (&unit);
    ASSERT_NE (entry, nullptr);

    EXPECT_EQ (entry->presence, (Presence { 0, 1, 0, 0 }));
    // The merged unit itself is switched on; corner 0's off state survives only in the presence,
    // 0.25 * 0 + 0.75 * 1 = 0.75.
    EXPECT_EQ (unit.values[2].load(), 1.0f);
    EXPECT_FALSE (unit.bypassed.load());
    EXPECT_FLOAT_EQ (unit.presence.load(), 0.75f);
    // Corner A plays nothing, so its parameters are B's: nothing to morph.
    EXPECT_TRUE (entry->params.empty());
    // A blend with corner 0's 80 would give something above 20, so the exact 20 shows that the
    // silent corner has no say.
    EXPECT_EQ (unit.values[(size_t) fx::findFxParam (FxType::Delay, "feedback")].load(), 20.0f);
}

TEST (MorphRackMerge, DifferingParametersAreMorphedAtTheWeights)
{
    const int feedback = fx::findFxParam (FxType::Delay, "feedback");
    const int mode = fx::findFxParam (FxType::Delay, "mode");

    std::array<std::vector<FxNode>, 4> corners;
    corners[0].push_back (node (makeUnit (FxType::Delay, { { "feedback", 10 }, { "mode", 1 } })));
    corners[2].push_back (node (makeUnit (FxType::Delay, { { "feedback", 50 }, { "mode", 2 } })));

    const Merge merge (corners, { true, false, true, false }, { 0.5f, 0, 0.5f, 0 });
    ASSERT_EQ (merge.rack.size(), 1u);
    const auto& unit = *merge.rack[0].unit;
    const auto* entry = merge.entryFor (&unit);
    ASSERT_NE (entry, nullptr);
    ASSERT_EQ (entry->params.size(), 2u);

    // Picks the two entries by parameter index, so the test does not depend on the order in which
    // the merge lists them.
    const auto& fb = entry->params[0].index == feedback ? entry->params[0] : entry->params[1];
    const auto& md = entry->params[0].index == mode ? entry->params[0] : entry->params[1];
    // Feedback is continuous and is blended from the plain values; mode is a choice and goes to
    // the corner with the most weight.
    EXPECT_FALSE (fb.vote);
    EXPECT_TRUE (md.vote);
    // Corners that lack the unit carry the first playing corner's values.
    EXPECT_EQ (fb.plain, (std::array<float, 4> { 10, 10, 50, 10 }));
    EXPECT_EQ (md.values, (std::array<float, 4> { 1, 1, 2, 1 }));

    // The blend happens on the normalised scale and is then mapped back. The result is 30, halfway
    // between 10 and 50, only where that scale is linear.
    const auto& spec = unit.specs[feedback];
    EXPECT_FLOAT_EQ (unit.values[(size_t) feedback].load(),
                     fromNormalised (spec, 0.5f * toNormalised (spec, 10) + 0.5f * toNormalised (spec, 50)));
    EXPECT_EQ (unit.values[(size_t) mode].load(), 1.0f); // tie goes to A
}

TEST (MorphRackMerge, IdenticalRacksMergeWithoutEntriesAndMapEveryId)
{
    std::array<std::vector<FxNode>, 4> corners;
    // Each corner gets its own unit objects with equal settings, so they have to be matched by
    // content and not by pointer or id.
    for (auto& rack : corners)
    {
        rack.push_back (node (makeUnit (FxType::Chorus, { { "wet", 40 } })));
        rack.push_back (node (makeUnit (FxType::Reverb, { { "type", 3 }, { "size", 70 } })));
    }

    const Merge merge (corners, { true, true, true, true }, { 0.25f, 0.25f, 0.25f, 0.25f });
    ASSERT_EQ (merge.rack.size(), 2u);
    EXPECT_TRUE (merge.fxUnits.empty());

    for (size_t k = 0; k < 4; ++k)
        for (size_t i = 0; i < 2; ++i)
        {
            EXPECT_NE (merge.rack[i].unit->id, corners[k][i].unit->id);
            // The lookup with at() throws if an id is missing, so a unit that was left out of the
            // map also fails the test.
            EXPECT_EQ (merge.idMaps[k].at (corners[k][i].unit->id), merge.rack[i].unit->id);
        }
    EXPECT_EQ (merge.rack[1].unit->values[(size_t) fx::findFxParam (FxType::Reverb, "size")].load(), 70.0f);
    // Present in all four corners: 4 * 0.25 = 1.
    EXPECT_EQ (merge.rack[0].unit->presence.load(), 1.0f);
}

TEST (MorphRackMerge, SplitterBandsAlignBandByBand)
{
    auto splitter = [] (std::vector<FxNode> band0, std::vector<FxNode> band1)
    { return node (makeUnit (FxType::SplitterLH), { std::move (band0), std::move (band1) }); };

    std::array<std::vector<FxNode>, 4> corners;
    corners[0].push_back (splitter ({ node (makeUnit (FxType::Reverb)) }, { node (makeUnit (FxType::Delay)) }));
    // The same kinds as in corner 0, but with the Reverb in the other band, to see whether units
    // are matched across bands.
    corners[1].push_back (splitter ({}, { node (makeUnit (FxType::Delay)), node (makeUnit (FxType::Reverb)) }));

    const Merge merge (corners, { true, true, false, false });
    ASSERT_EQ (merge.rack.size(), 1u);
    // The splitters merge into one node that keeps both bands, and each band is then aligned on
    // its own like a small rack.
    const auto& bands = merge.rack[0].bands;
    ASSERT_EQ (bands.size(), 2u);

    ASSERT_EQ (bands[0].size(), 1u); // A's Reverb alone
    EXPECT_EQ (bands[0][0].unit->kind, FxType::Reverb);
    ASSERT_EQ (bands[1].size(), 2u); // the Delays merged, B's Reverb added
    EXPECT_EQ (bands[1][0].unit->kind, FxType::Delay);
    EXPECT_EQ (bands[1][1].unit->kind, FxType::Reverb);
    ASSERT_NE (merge.entryFor (bands[1][0].unit.get()), nullptr);
    EXPECT_EQ (merge.entryFor (bands[1][0].unit.get())->presence, (Presence { 1, 1, 0, 0 }));
    ASSERT_NE (merge.entryFor (bands[0][0].unit.get()), nullptr);
    // Corner 1 has a Reverb too, but in band 1, so it does not count towards this one.
    EXPECT_EQ (merge.entryFor (bands[0][0].unit.get())->presence, (Presence { 1, 0, 0, 0 }));
    // The id maps reach into the bands, so a route to a nested unit can be redirected as well.
    EXPECT_EQ (merge.idMaps[1].at (corners[1][0].bands[1][0].unit->id), bands[1][0].unit->id);
}

} // namespace morphRackMergeTests

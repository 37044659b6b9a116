/*
 * Builds small lists of modulation slots, compiles them with compileModRouting and checks the
 * routes, destinations, parameter index, used-source flags and curve tables that result. Tests
 * start from paramSlot and then set effect or curve fields by hand where they need them. Compiled
 * routes point into the curve tables of the same routing object, so copying is checked as well as
 * content. The source name and class functions and SampledCurve are tested directly, without a
 * compile.
 */
#include <gtest/gtest.h>

#include "model/ModRouting.h"
#include "model/Patch.h"

#include <limits>
#include <set>

namespace modRoutingTests
{

using namespace nemra;

namespace
{

// Passed to the compile as the length of destIndexOfParam. A dest at or above it still gets a
// destination, but no entry in that index.
constexpr int kParams = 2539;

// A dest of -1 gives a slot without a parameter target, which a test can then aim at an effect
// through fxId and fxParam.
ModSlot paramSlot (ModSource source, int dest, ModSource aux = modsrc::none)
{
    ModSlot slot;
    slot.source = source;
    slot.auxSource = aux;
    slot.dest = dest;
    return slot;
}

// Falls from 1 to 0, so a lookup at 0.25 gives 0.75 and can't be mistaken for the identity curve,
// which gives 0.25.
Curve fallingCurve()
{
    Curve c;
    c.setPoints ({ { 0.0f, 1.0f, 0.0f, 0 }, { 1.0f, 0.0f, 0.0f, 0 } });
    return c;
}

} // namespace

TEST (ModRouting, SourceNamesAndClasses)
{
    const std::pair<int, const char*> names[] {
        { 0, "None" }, { 1, "Env 1" }, { 4, "Env 4" }, { 5, "LFO 1" }, { 14, "LFO 10" },
        { 17, "Release Velocity" }, { 22, "Macro 1" }, { 37, "Macro 16" },
        { 40, "Note-On Rand (Discrete)" }, { 48, "MPE Z" }, { 55, "Filter 2" }, { 57, "Fixed" },
        { 58, "?" }, { 255, "?" }, { -1, "?" },
    };
    for (const auto& [source, name] : names)
        EXPECT_STREQ (modSourceName (source), name) << source;

    const std::set<int> bipolar { 19, 46, 49, 50, 51, 52, 53, 54, 55 };
    // Sources that are not per voice. None (0) belongs here, which is why a slot without an aux
    // source can stay global. Ids above 57 are in neither set, so the loop expects them to be per
    // voice and not bipolar.
    std::set<int> global { 0, 18, 19, 20, 56, 57 };
    for (int m = 22; m <= 37; ++m)
        global.insert (m);

    for (int s = 0; s < 256; ++s)
    {
        EXPECT_EQ (isBipolarModSource (s), bipolar.count (s) == 1) << s;
        EXPECT_EQ (isVoiceModSource (s), global.count (s) == 0) << s;
    }
}

TEST (ModRouting, EmptySlotsCompileToNothing)
{
    // The routing is filled with leftovers first, to show that a compile clears earlier results
    // and doesn't append to them.
    ModRouting routing;
    routing.usedSources[3] = 1;
    routing.routes.push_back ({});
    compileModRouting (routing, std::vector<ModSlot> (128), kParams);

    EXPECT_TRUE (routing.routes.empty());
    EXPECT_TRUE (routing.destinations.empty());
    EXPECT_TRUE (routing.curveTables.empty());
    // The index has full length even without routes, with -1 meaning that no route reaches the
    // parameter.
    ASSERT_EQ (routing.destIndexOfParam.size(), (size_t) kParams);
    for (auto d : routing.destIndexOfParam)
        ASSERT_EQ (d, -1);
    for (auto u : routing.usedSources)
        EXPECT_EQ (u, 0);
}

TEST (ModRouting, SharedDestinationsAndEffectTargets)
{
    std::vector<ModSlot> slots (128);
    // This slot and the next one share parameter 100, so their two routes must share one
    // destination.
    slots[2] = paramSlot (modsrc::lfo1, 100);
    slots[5] = paramSlot (modsrc::env1 + 1, 100);
    slots[6] = paramSlot (modsrc::lfo1, -1);               // no fx unit: skipped
    slots[7] = paramSlot (modsrc::lfo1, -1);
    slots[7].fxId = 7;
    slots[7].fxParam = 2;
    slots[8] = paramSlot (modsrc::lfo1, -1);
    slots[8].fxId = 7;                                      // fxParam -1: skipped
    slots[9] = paramSlot (modsrc::fixed, kParams + 10);     // beyond the table: no index entry

    ModRouting routing;
    compileModRouting (routing, slots, kParams);

    // Slots 2, 5, 7 and 9 survive. Routes keep slot order and remember the slot they came from, so
    // routes[2] belongs to slot 7.
    ASSERT_EQ (routing.routes.size(), 4u);
    EXPECT_EQ (routing.routes[0].slot, 2);
    EXPECT_EQ (routing.routes[1].slot, 5);
    EXPECT_EQ (routing.routes[0].destIndex, 0);
    EXPECT_EQ (routing.routes[1].destIndex, 0);
    EXPECT_EQ (routing.routes[2].slot, 7);
    EXPECT_EQ (routing.routes[2].destIndex, 1);
    EXPECT_EQ (routing.routes[3].destIndex, 2);

    // Destinations are numbered at first use: parameter 100 gets 0, the effect target gets 1 and
    // the parameter beyond the table gets 2. Unused fields hold fixed fillers, which the
    // comparisons below include.
    ASSERT_EQ (routing.destinations.size(), 3u);
    EXPECT_EQ (routing.destinations[0], (ModDestination { 100, 0, -1 }));
    EXPECT_EQ (routing.destinations[1], (ModDestination { -1, 7, 2 }));

    int mapped = 0;
    for (size_t i = 0; i < routing.destIndexOfParam.size(); ++i)
        if (routing.destIndexOfParam[i] != -1)
            ++mapped;
    // Three destinations exist, but just one is a parameter inside the table.
    EXPECT_EQ (mapped, 1);
    EXPECT_EQ (routing.destIndexOfParam[100], 0);

    EXPECT_EQ (routing.usedSources[modsrc::lfo1], 1);
    EXPECT_EQ (routing.usedSources[modsrc::env1 + 1], 1);
    EXPECT_EQ (routing.usedSources[modsrc::none], 1) << "routes without an aux source mark entry 0";
    EXPECT_EQ (routing.usedSources[modsrc::env1], 0);
}

TEST (ModRouting, PerVoiceFollowsSourceAndAux)
{
    // A route is per voice as soon as either of its two sources is: mod wheel with velocity is,
    // mod wheel with macro 1 is not.
    struct Case { ModSource source; ModSource aux; bool perVoice; };
    const Case cases[] {
        { modsrc::modWheel, modsrc::none, false },
        { modsrc::modWheel, modsrc::velocity, true },
        { modsrc::modWheel, modsrc::macro1, false },
        { modsrc::macro1 + 15, modsrc::polyAftertouch, true },
        { modsrc::lfo1, modsrc::none, true },
        { modsrc::lfo1, modsrc::macro1, true },
        { modsrc::fixed, modsrc::activeVoices, false },
    };

    std::vector<ModSlot> slots;
    // All slots aim at parameter 10, so the flag has to be kept per route and not per shared
    // destination.
    for (const auto& c : cases)
        slots.push_back (paramSlot (c.source, 10, c.aux));

    ModRouting routing;
    compileModRouting (routing, slots, kParams);
    ASSERT_EQ (routing.routes.size(), std::size (cases));
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        EXPECT_EQ (routing.routes[i].perVoice != 0, cases[i].perVoice) << i;
        EXPECT_EQ (routing.routes[i].auxSource, cases[i].aux);
    }
}

TEST (ModRouting, CurveTablesFollowRouteOrder)
{
    std::vector<ModSlot> slots (4);
    slots[0] = paramSlot (modsrc::lfo1, 10);
    // Both curves are switched on but only the main one is given points. The aux curve keeps its
    // default, which samples as the identity.
    slots[0].curveOn = true;
    slots[0].auxCurveOn = true;
    slots[0].curve = fallingCurve();
    slots[1] = paramSlot (modsrc::env1, 11);                // no curves
    slots[2] = paramSlot (modsrc::env1, 12);
    slots[2].auxCurveOn = true;
    slots[2].auxCurve = fallingCurve();
    slots[3].curveOn = true;                                 // empty slot: its curve is not sampled

    ModRouting routing;
    compileModRouting (routing, slots, kParams);

    // One table for each curve that is switched on in a compiled slot, main before aux: slot 0
    // main, slot 0 aux, slot 2 aux.
    ASSERT_EQ (routing.curveTables.size(), 3u);
    for (const auto& t : routing.curveTables)
    {
        // Both end points are stored, so 512 segments need 513 values.
        EXPECT_EQ (t.segments, 512);
        EXPECT_EQ (t.values.size(), 513u);
    }
    const auto& r = routing.routes;
    ASSERT_EQ (r.size(), 3u);
    EXPECT_EQ (r[0].curveTable, &routing.curveTables[0]);
    EXPECT_EQ (r[0].auxCurveTable, &routing.curveTables[1]);
    EXPECT_EQ (r[1].curveTable, nullptr);
    EXPECT_EQ (r[1].auxCurveTable, nullptr);
    EXPECT_EQ (r[2].curveTable, nullptr);
    EXPECT_EQ (r[2].auxCurveTable, &routing.curveTables[2]);

    EXPECT_FLOAT_EQ (routing.curveTables[0].values.front(), 1.0f);
    EXPECT_FLOAT_EQ (routing.curveTables[0].valueAt (0.25f), 0.75f);
    EXPECT_FLOAT_EQ (routing.curveTables[1].valueAt (0.25f), 0.25f) << "identity aux curve";

    // Copying and assigning must point the routes at the new object's own tables. Plain copied
    // pointers would still refer to the source object and dangle once it is destroyed.
    const ModRouting copy = routing;
    EXPECT_EQ (copy.routes[0].auxCurveTable, &copy.curveTables[1]);
    EXPECT_EQ (copy.routes[2].auxCurveTable, &copy.curveTables[2]);
    ModRouting assigned;
    assigned = routing;
    EXPECT_EQ (assigned.routes[0].curveTable, &assigned.curveTables[0]);
}

TEST (ModRouting, SourcesOutOfRangeAreSkipped)
{
    std::vector<ModSlot> slots (3);
    slots[0] = paramSlot (58, 10);
    // A bad aux source drops the whole slot, not just the aux part: no curve is sampled and lfo1
    // is not marked as used.
    slots[1] = paramSlot (modsrc::lfo1, 10, 200);
    slots[1].curveOn = true;
    slots[2] = paramSlot (modsrc::velocity, 10, modsrc::fixed);

    ModRouting routing;
    compileModRouting (routing, slots, kParams);
    ASSERT_EQ (routing.routes.size(), 1u);
    EXPECT_EQ (routing.routes[0].slot, 2);
    EXPECT_TRUE (routing.curveTables.empty());
    EXPECT_EQ (routing.usedSources[modsrc::lfo1], 0);
    EXPECT_EQ (routing.usedSources[modsrc::fixed], 1);
}

TEST (ModRouting, SampledCurveLookup)
{
    // Without a table the lookup returns its input unchanged, and unclamped even at 7.
    SampledCurve identity;
    EXPECT_EQ (identity.valueAt (0.3f), 0.3f);
    EXPECT_EQ (identity.valueAt (7.0f), 7.0f);

    // Five values over four equal segments. At 0.875 the lookup is halfway through the last one,
    // between 0.8 and 2.0, which gives 1.4.
    const SampledCurve table { { 0.0f, 0.5f, 0.6f, 0.8f, 2.0f }, 4 };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Inputs below 0 and NaN give the first value, inputs above 1 the last. NaN needs care because
    // it fails ordinary comparisons and can't be converted to an index.
    const std::pair<float, float> cases[] {
        { 0.0f, 0.0f }, { 0.125f, 0.25f }, { 0.25f, 0.5f }, { 0.875f, 1.4f },
        { 1.0f, 2.0f }, { -0.5f, 0.0f }, { 7.0f, 2.0f }, { nan, 0.0f },
    };
    for (const auto& [x, expected] : cases)
        EXPECT_FLOAT_EQ (table.valueAt (x), expected) << x;
}

} // namespace modRoutingTests

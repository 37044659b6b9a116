/*
 * Checks how Spire's stored numbers turn into names, curves, note lengths and modulation routes.
 * Names are stored as small fractions that a table lookup turns into a row; the route test feeds
 * such fractions in as raw parameters, so its expected names rest on the lookup the first tests
 * pin down. The tests use literal inputs and share no state, so they can run in any order.
 */
#include "convert/spire/SpireTables.h"

#include <gtest/gtest.h>

#include <cmath>

namespace nemra::spire
{
namespace spireTablesTests
{
namespace
{

// A row covers one thousandth and includes its upper edge, with a small allowance for rounding:
// 0.0010001 is still the first row, 0.0010003 already the second. Codes outside the table read as
// its first or last row.
TEST (SpireTables, CodesReadByTheChoiceRule)
{
    struct Case
    {
        double code;
        const char* target;
    };
    const Case targets[] = {
        { 0.0005, "off" },          { 0.0015, "Osc1_Amp" },    { 0.0051, "Osc1_Pitch" },   { 0.0061, "Osc1_CtrlA" },  { 0.0455, "Cutoff_1" },
        { 0.0505, "Env1_Att" },     { 0.0825, "LFO1_Rate" },   { 0.1105, "Shp_Drive" },   { 0.1445, "X-Comp" },
        { 0.1465, "EQ_Low_Freq" },  { 0.1555, "Slot1_Amt1" },  { 0.2145, "Slot15_Amt4" }, { 0.2155, "Gate" },
        { 0.2245, "Osc1_Wave" },    { 0.2285, "AllOsc_Pitch" }, { 0.229, "AllOsc_Pitch" }, { 0.5, "AllLFO_Rate" },
        { -3.0, "off" },            { 0.0010001, "off" },      { 0.0010003, "Osc1_Amp" },
    };
    for (const auto& c : targets)
        EXPECT_EQ (targetName (c.code), c.target) << c.code;

    EXPECT_EQ (sourceName (0.0005), "off");
    EXPECT_EQ (sourceName (0.0015), "Osc1");
    EXPECT_EQ (sourceName (0.0145), "KeyFollow");
    EXPECT_EQ (sourceName (0.0265), "Mod1");
    EXPECT_EQ (sourceName (0.0315), "Constant_10%");
    EXPECT_EQ (sourceName (0.0325), "Constant_50%");
    EXPECT_EQ (sourceName (0.9), "Constant_50%");
    EXPECT_EQ (targetNameAt (kNumTargets - 1), "AllLFO_Rate");
    EXPECT_EQ (sourceNameAt (kNumSources - 1), "Constant_50%");
}

TEST (SpireTables, ExplicitBoundsAndKnobTables)
{
    // The numbers are upper edges in rising order. 0.1115 lies past the first edge and gives row
    // 1; 7.0 lies past them all and is held at the last row.
    static constexpr double bounds[] = { 0.111, 0.222, 1.0 };
    EXPECT_EQ (choiceRow (0.1110001, bounds), 0);
    EXPECT_EQ (choiceRow (0.1115, bounds), 1);
    EXPECT_EQ (choiceRow (7.0, bounds), 2);

    // Points lie in thousandths of the input and are joined by straight lines: 0.25 is 250,
    // halfway from 0 to 500, so 1.5. Inputs beyond the ends hold the end values.
    static constexpr KnobPoint table[] = { { 0, 1.0 }, { 500, 2.0 }, { 1000, 4.0 } };
    EXPECT_DOUBLE_EQ (knob (-1.0, table), 1.0);
    EXPECT_DOUBLE_EQ (knob (0.25, table), 1.5);
    EXPECT_DOUBLE_EQ (knob (0.75, table), 3.0);
    EXPECT_DOUBLE_EQ (knob (2.0, table), 4.0);
}

TEST (SpireTables, DepthCurve)
{
    // A negative input gives a negative depth, and inputs past 1 are held at 1. Between two points
    // the curve is straight: 0.525 gives their mean, about 0.2215.
    EXPECT_FLOAT_EQ (depthCurve (0.5f), 0.206229f);
    EXPECT_FLOAT_EQ (depthCurve (-0.25f), -0.088482f);
    EXPECT_FLOAT_EQ (depthCurve (1.0f), 1.00096f);
    EXPECT_FLOAT_EQ (depthCurve (2.0f), 1.00096f);
    EXPECT_FLOAT_EQ (depthCurve (0.0f), 0.0f);
    EXPECT_NEAR (depthCurve (0.525f), 0.5 * (0.206229 + 0.236826), 1e-6);
    EXPECT_EQ (velocityCurve().size(), 19u);
    EXPECT_DOUBLE_EQ (velocityCurve().back().y, 1.0);
}

TEST (SpireTables, NoteLengthsAndSyncChoices)
{
    // A length is a fraction of a whole note of four beats, so 3/16 is 0.75. Text that is no
    // fraction counts as one beat, and a zero denominator is taken as 1.
    EXPECT_DOUBLE_EQ (noteBeats ("1/4"), 1.0);
    EXPECT_DOUBLE_EQ (noteBeats ("3/16"), 0.75);
    EXPECT_DOUBLE_EQ (noteBeats ("16/1"), 64.0);
    EXPECT_DOUBLE_EQ (noteBeats ("x"), 1.0);
    EXPECT_DOUBLE_EQ (noteBeats ("3/0"), 12.0);
    EXPECT_EQ (noteLengthName (0.0), "16/1");
    EXPECT_EQ (noteLengthName (0.0105), "1/4");
    EXPECT_EQ (noteLengthName (1.0), "1/64");

    struct Case
    {
        const char* length;
        int index;
        int variant;
    };
    // Variant 0 is straight, 1 triplet, 2 dotted. Index 7 is one beat and a step up halves it: 3/4
    // is 3 beats, the dotted form of the 2 beats at index 6.
    const Case lfo[] = { { "1/4", 7, 0 }, { "3/4", 6, 2 }, { "2/3", 5, 1 }, { "1/6", 7, 1 }, { "1/64", 11, 0 } };
    for (const auto& c : lfo)
    {
        const auto s = lfoSyncFor (noteBeats (c.length));
        EXPECT_EQ (s.index, c.index) << c.length;
        EXPECT_EQ (s.variant, c.variant) << c.length;
    }

    // The arpeggiator's buckets as they play: 4 / 2^c, (8/3) / 2^c triplet, 3 / 2^c dotted.
    const Case arp[] = { { "1/16", 4, 0 }, { "1/12", 3, 1 }, { "3/16", 2, 2 }, { "16/1", 0, 0 }, { "1/64", 6, 0 } };
    // 1/12 is a third of a beat, (8/3) / 2^3, so index 3. 16/1 is 64 beats, longer than the
    // largest bucket, and is held at index 0.
    for (const auto& c : arp)
    {
        const auto s = arpSyncFor (noteBeats (c.length));
        EXPECT_EQ (s.index, c.index) << c.length;
        EXPECT_EQ (s.variant, c.variant) << c.length;
    }
}

TEST (SpireTables, RouteCollectionOrderAndModulationTest)
{
    const Params params {
        { "slot1_Src1", 0.0055f },  // Env1
        { "slot1_Src2", 0.0105f },  // LFO2
        { "slot1_Trg1", 0.0465f },  // Reso_1
        { "slot1_Trg2", 0.0015f },  // Osc1_Amp
        { "slot1_Amt2", 0.502f },
        { "slot2_Src2", 0.0055f },  // no Src1: skipped
        { "slot2_Trg1", 0.0465f },
        { "env2_target2", 0.0455f }, // Cutoff_1
        { "env2_amt2", 0.5005f },
        { "lfo1_target1", 0.0015f },
    };
    const auto routes = collectRoutes (params);
    // Envelope and LFO routes come ahead of the slots. Slot 1 crosses two sources with two
    // targets, which makes four routes, both sources of a target before the next target.
    ASSERT_EQ (routes.size(), 6u);
    EXPECT_EQ (routes[0].key, "env2.2");
    EXPECT_EQ (routes[0].source, "Env2");
    EXPECT_EQ (routes[0].target, "Cutoff_1");
    EXPECT_FLOAT_EQ (routes[0].velocity, 0.5f);
    EXPECT_EQ (routes[1].key, "lfo1.1");
    EXPECT_EQ (routes[1].source, "LFO1");
    const char* expected[][3] = { { "Env1", "Reso_1", "slot1.1" }, { "LFO2", "Reso_1", "slot1.1" },
                                  { "Env1", "Osc1_Amp", "slot1.2" }, { "LFO2", "Osc1_Amp", "slot1.2" } };
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (routes[i + 2].source, expected[i][0]);
        EXPECT_EQ (routes[i + 2].target, expected[i][1]);
        EXPECT_EQ (routes[i + 2].key, expected[i][2]);
    }

    EXPECT_FALSE (isTargetModulated (routes, "Cutoff_1")); // 0.5005 is within 0.001 of no modulation
    EXPECT_TRUE (isTargetModulated (routes, "Osc1_Amp"));  // 0.502
    EXPECT_FALSE (isTargetModulated (routes, "Reso_1"));   // amount absent: 0.5
}

} // namespace
} // namespace spireTablesTests
} // namespace nemra::spire

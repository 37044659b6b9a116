/*
 * Compares the effect units that importHiveEffects builds from one section of a preset with
 * expected kinds, order and parameter values. A test writes the section as text, preset wraps and
 * parses it, and param reads the resulting units by parameter id. One Hive section can become no
 * unit, one unit or a chain, so the kinds are checked first and the values after. The helpers
 * behind the import, for delay times, shaper curves and the tone equaliser, are also called
 * directly. Expected levels follow 0.5 x 10^(dB x 0.025), where 0.5 is 0 dB and 12 dB is about
 * 0.998.
 */
#include "convert/hive/HiveEffects.h"

#include "convert/ConvertHelpers.h"
#include "fx/FxFactory.h"

#include <gtest/gtest.h>

#include <cmath>

namespace nemra
{
namespace hiveEffectsTests
{
namespace
{

// The header and the main section come first, so a body may be empty: the preset still parses and
// the effect section under test is simply absent.
H2pPreset preset (const juce::String& body)
{
    H2pPreset p;
    EXPECT_TRUE (parseH2pText ("#AM=Hive\n#cm=main\nCcOp=100\n" + body, p));
    return p;
}

float param (const fx::FxUnit& unit, const char* id)
{
    // An id the unit lacks fails the test and gives 0, so the value array is never read at a
    // negative index.
    const int index = fxParamIndex (unit, id);
    EXPECT_GE (index, 0) << id;
    return index >= 0 ? unit.values[(size_t) index].load() : 0.0f;
}

/** The units' kinds, in list order. */
std::vector<FxType> kinds (const FxUnitList& units)
{
    std::vector<FxType> out;
    for (const auto& u : units)
        out.push_back (u->kind);
    return out;
}

TEST (HiveEffects, PresenceAndKinds)
{
    struct Case
    {
        const char* section;
        const char* body;
        std::vector<FxType> expected;
    };
    // An absent knob takes its default, which differs by effect: a Chorus without Wet and an
    // absent Reverb give nothing, while an absent Delay or Comp still gives units. For Distort, a
    // tone off centre adds an equaliser, placed before the shaper at 44 and after it at 80, and a
    // partial mix puts a splitter in front of the chain. Equaliser gains of 0.05 dB are too small
    // to make a unit.
    const Case cases[] = {
        { "Chorus", "#cm=Chorus\nType=1\nRate=20", {} },
        { "Chorus", "#cm=Chorus\nWet=50", { FxType::Chorus } },
        { "Phaser", "#cm=Phaser\nType=0", { FxType::Phaser } },
        { "Phaser", "#cm=Phaser\nType=1", { FxType::Flanger } },
        { "Phaser", "#cm=Phaser\nWet=0", {} },
        { "EQ", "#cm=EQ\nMidG=3", { FxType::Equalizer } },
        { "EQ", "#cm=EQ\nBassG=0.05\nHighG=-0.05", {} },
        { "EQ", "#cm=EQ\nBassG=2\nMidG=-4", { FxType::Equalizer, FxType::Equalizer } },
        { "Delay", "#cm=Delay\nMix=0", {} },
        { "Delay", "", { FxType::Delay } },
        { "Reverb", "", {} },
        { "Reverb", "#cm=Reverb\nMix=1", { FxType::Reverb } },
        { "Comp", "#cm=Comp\nAmount=20", { FxType::Compressor } },
        { "Comp", "", { FxType::Compressor, FxType::Utility } },
        { "Comp", "#cm=Comp\nOutput=10\nAmount=100", { FxType::Compressor, FxType::Utility } },
        { "Distort", "#cm=Distort\nType=3\nRate=0\nCrush=0\nTone=50\nMix=50", {} },
        { "Distort", "#cm=Distort\nType=3\nTone=44\nMix=50", { FxType::SplitterLH, FxType::Equalizer } },
        { "Distort", "#cm=Distort\nType=0\nTone=50", { FxType::Distortion } },
        { "Distort", "#cm=Distort\nType=0\nTone=44", { FxType::Equalizer, FxType::Distortion } },
        { "Distort", "#cm=Distort\nType=0\nTone=44\nMix=60", { FxType::SplitterLH, FxType::Equalizer, FxType::Distortion } },
        { "Distort", "#cm=Distort\nType=1\nTone=80", { FxType::Distortion, FxType::Equalizer } },
        { "Distort", "#cm=Distort\nType=3\nRate=50\nCrush=50\nTone=50", { FxType::Distortion, FxType::Distortion } },
        { "Distort", "#cm=Distort\nMix=0", {} },
        { "Flanger", "#cm=Phaser\nType=1", {} },
    };

    for (const auto& c : cases)
        EXPECT_EQ (kinds (importHiveEffects (preset (c.body), 1.0, c.section)), c.expected) << c.section << ": " << c.body;
}

TEST (HiveEffects, ChorusPhaserEqAndReverbValues)
{
    auto chorus = importHiveEffects (preset ("#cm=Chorus\nWet=50\nType=7\nDepth=20\nRate=10"), 1.0, "Chorus");
    ASSERT_EQ (chorus.size(), 1u);
    // With Wet at 50 the boost is 0.5^1.1 x 6.6 = 3.08 dB, which makes the level about 0.597. Type
    // 7 is out of range and falls on the row named here.
    EXPECT_NEAR (param (*chorus[0], "level"), 0.5 * std::pow (10.0, std::pow (0.5, 1.1) * 6.6 * 0.025), 1e-6); // type-2 row
    // Wet scales by 0.35, so 50 becomes 17.5 and a full knob can reach only 35.
    EXPECT_NEAR (param (*chorus[0], "wet"), 17.5, 1e-5);
    EXPECT_NEAR (param (*chorus[0], "depth"), 5.21736678, 1e-5);
    EXPECT_NEAR (param (*chorus[0], "rate"), 0.05 * std::exp2 (0.7), 1e-6);
    EXPECT_EQ (param (*chorus[0], "feedback"), 0.0f);

    auto phaser = importHiveEffects (preset ("#cm=Phaser\nType=0\nWet=80\nFB=-150"), 1.0, "Phaser");
    EXPECT_NEAR (param (*phaser[0], "level"), 0.5 * std::pow (10.0, -0.06), 1e-6);
    // The sign of the feedback is dropped and its size capped, so -150 arrives as 100.
    EXPECT_EQ (param (*phaser[0], "feedback"), 100.0f);
    EXPECT_EQ (param (*phaser[0], "wet"), 40.0f);
    auto flanger = importHiveEffects (preset ("#cm=Phaser\nType=1\nWet=50"), 1.0, "Phaser");
    EXPECT_NEAR (param (*flanger[0], "level"), 0.5 * std::pow (10.0, 0.0425), 1e-6);
    auto flangerFull = importHiveEffects (preset ("#cm=Phaser\nType=1"), 1.0, "Phaser");
    // Without a Wet entry the default applies, which must lift the level above the one for Wet at
    // 50.
    EXPECT_GT (param (*flangerFull[0], "level"), param (*flanger[0], "level"));

    auto eq = importHiveEffects (preset ("#cm=EQ\nMidG=3"), 1.0, "EQ");
    EXPECT_EQ (param (*eq[0], "type1"), 1.0f);
    // The exponent is 0.0761 x -25 = -1.9025 octaves from 2363 Hz, about 632 Hz. Only the mid gain
    // was given, so it sits in band 1 and band 2 stays flat.
    EXPECT_NEAR (param (*eq[0], "freq1"), 2363.0 * std::exp2 (0.0761 * -25.0), 0.01);
    EXPECT_EQ (param (*eq[0], "gain1"), 3.0f);
    EXPECT_EQ (param (*eq[0], "gain2"), 0.0f);

    // Decay 100 counts as 99 %: a finite size.
    auto reverb = importHiveEffects (preset ("#cm=Reverb\nMix=100\nDecay=100\nSize=10\nPre=2000\nDamp=50"), 1.0, "Reverb");
    // The logarithm of 1 - Decay has no finite value at 100 %, hence the cap: -30 x ln (0.01) x
    // 0.44 is about 60.8.
    EXPECT_NEAR (param (*reverb[0], "size"), -30.0 * std::log (0.01) * 0.44, 1e-3);
    // 0.970299 is the capped decay cubed, 0.99^3, which gives a boost of about 0.75 dB.
    EXPECT_NEAR (param (*reverb[0], "level"), 0.5 * std::pow (10.0, (8.5 * 0.970299 - 7.5) * 0.025), 1e-6);
    EXPECT_FLOAT_EQ (param (*reverb[0], "preDelay"), 2.5f);
    EXPECT_FLOAT_EQ (param (*reverb[0], "wet"), 54.0f);
    EXPECT_FLOAT_EQ (param (*reverb[0], "highCut"), 46.0f);
}

TEST (HiveEffects, DelayFilterMixAndTimes)
{
    // With both filters fully open nothing is lost in the band, so the feedback passes through
    // unscaled at 60.
    auto open = importHiveEffects (preset ("#cm=Delay\nLP=100\nHP=0\nFeedBck=60\nMix=100"), 1.0, "Delay");
    EXPECT_EQ (param (*open[0], "bw"), 8.25f);
    EXPECT_EQ (param (*open[0], "feedback"), 60.0f);
    EXPECT_FLOAT_EQ (param (*open[0], "wet"), 100.0f); // all wet: x = 1
    EXPECT_NEAR (param (*open[0], "level"), 0.5 * std::sqrt (1.135), 1e-6);
    EXPECT_EQ (param (*open[0], "mode"), 0.0f);
    EXPECT_EQ (param (*open[0], "bpm"), 1.0f);

    // Defaults: a band-passed, lossy delay at half mix.
    auto band = importHiveEffects (preset ("#cm=Delay\nMode=2"), 1.0, "Delay");
    // These come to about 1565 Hz and 368 Hz. The loss factor is then 1565 / (368 + 1565) = 0.81,
    // the centre sqrt (368 x 1565) = 758 Hz, and the feedback 0.81 x 38.5 = 31.2.
    const double lp = 720.0 * std::exp2 (0.056 * 20), hp = 72.0 * std::exp2 (0.056 * 42);
    const double loss = lp / (hp + lp);
    EXPECT_NEAR (param (*band[0], "freq"), std::sqrt (hp * lp), 0.05);
    EXPECT_NEAR (param (*band[0], "feedback"), loss * 38.5, 1e-4);
    EXPECT_EQ (param (*band[0], "mode"), 1.0f);
    EXPECT_GT (param (*band[0], "wet"), 0.0f);
    EXPECT_LT (param (*band[0], "wet"), 100.0f);

    struct TimeCase
    {
        int index;
        double k;
        double offset;
    };
    // An offset of 1.5 is a dotted time, 4/3 a triplet and 1 a straight one. k enters the time as
    // a fourth power: k = 5 gives 0.001 + 0.0000342 x 625 = 0.02236. Index 99 must give the same
    // time as index 13.
    const TimeCase times[] = { { 4, 5, 1.5 }, { 5, 5, 4.0 / 3.0 }, { 0, 3, 1.0 }, { 13, 8, 1.5 }, { 99, 8, 1.5 }, { 9, 7, 1.0 } };
    for (const auto& t : times)
    {
        // A fresh unit for each index keeps a value from the case before from passing for a
        // result.
        auto unit = fx::createFx (FxType::Delay, fx::nextFxId());
        hiveDelayTime (*unit, "timeL", "offsetL", t.index);
        EXPECT_NEAR (param (*unit, "offsetL"), t.offset, 1e-6) << t.index;
        EXPECT_NEAR (param (*unit, "timeL"), 0.001 + 0.0005314397698712784 * 0.06430041152263374 * std::pow (t.k, 4), 1e-7) << t.index;
    }
}

TEST (HiveEffects, CompressorLevelsAndHeadroom)
{
    auto units = importHiveEffects (preset ("#cm=Comp\nOutput=10\nAmount=100"), 1.0, "Comp");
    ASSERT_EQ (units.size(), 2u); // F = 35.2 dB: 12 dB on the compressor, 12 dB on a Utility
    // 12 dB is 10^(12 x 0.025) = 10^0.3. The two units carry 24 dB together, and the remaining
    // 11.2 dB of the 35.2 are not spread over further units.
    EXPECT_NEAR (param (*units[0], "level"), 0.5 * std::pow (10.0, 0.3), 1e-6);
    EXPECT_NEAR (param (*units[1], "level"), 0.5 * std::pow (10.0, 0.3), 1e-6);
    EXPECT_NEAR (param (*units[0], "ratio"), 5.45, 1e-5);
    EXPECT_NEAR (param (*units[0], "thresh"), 0.602, 1e-3);
    EXPECT_EQ (param (*units[0], "makeup"), 1.0f);

    auto headroom2 = importHiveEffects (preset ("#cm=Comp\nAmount=20\nAttack=10\nRelease=300\nMix=70"), 2.0, "Comp");
    ASSERT_EQ (headroom2.size(), 1u);
    // Doubling the headroom moves the threshold from 0.602 to 0.684. Headroom 0.5, checked last,
    // stays at 0.602, the value for headroom 1.
    EXPECT_NEAR (param (*headroom2[0], "thresh"), 0.684, 1e-3);
    EXPECT_FLOAT_EQ (param (*headroom2[0], "attack"), 0.5f);
    EXPECT_FLOAT_EQ (param (*headroom2[0], "release"), 30.0f);
    EXPECT_FLOAT_EQ (param (*headroom2[0], "wet"), 70.0f);
    EXPECT_NEAR (param (*importHiveEffects (preset ("#cm=Comp\nAmount=5"), 0.5, "Comp")[0], "thresh"), 0.602, 1e-3);
}

TEST (HiveEffects, DistortionChains)
{
    auto lofi = importHiveEffects (preset ("#cm=Distort\nType=3\nTone=44\nMix=50"), 1.0, "Distort");
    ASSERT_EQ (lofi.size(), 2u);
    // The counts tell the splitter how many of the units after it belong to each branch: here the
    // equaliser alone in the first and none in the second. The dry share is made by the splitter's
    // own wet value.
    EXPECT_EQ (param (*lofi[0], "count1"), 1.0f);
    EXPECT_EQ (param (*lofi[0], "count2"), 0.0f);
    EXPECT_EQ (param (*lofi[0], "wet"), 50.0f);
    EXPECT_EQ (param (*lofi[0], "freq"), 16000.0f);
    EXPECT_FLOAT_EQ (param (*lofi[1], "freq1"), 1805.7f); // row 9
    EXPECT_NEAR (param (*lofi[1], "reso2"), 0.8f, 1e-6);

    auto shaped = importHiveEffects (preset ("#cm=Distort\nType=0\nMix=60\nTone=44\nAmount=20"), 1.0, "Distort");
    ASSERT_EQ (shaped.size(), 3u);
    // Both the equaliser and the shaper sit in the first branch, so the count has to be 2; with 1
    // the shaper would fall outside the mix.
    EXPECT_EQ (param (*shaped[0], "count1"), 2.0f);
    EXPECT_EQ (param (*shaped[0], "wet"), 60.0f);
    const auto& shaper = *shaped[2];
    EXPECT_EQ (param (shaper, "mode"), 11.0f); // X-Shaper
    EXPECT_EQ (param (shaper, "drive"), 0.0f);
    EXPECT_EQ (shaper.shaperA.points.size(), 65u);
    EXPECT_GT (param (shaper, "level"), 0.5f);

    // Bit depth: headroom 2 crushes one bit less.
    const auto crush = [] (double g)
    { return param (*importHiveEffects (preset ("#cm=Distort\nType=3\nCrush=50\nTone=50"), g, "Distort")[0], "drive"); };
    // Drive runs from 16 bits at 0 to 1 bit at 100, a step of 100 / 15 = 6.667 for each bit. Here
    // 3.5 + log2 (1.2) = 3.76 bits remain, a drive of about 81.6.
    EXPECT_NEAR (crush (1.0), (16.0 - 3.5 - std::log2 (1.2)) * 6.666666666666667, 1e-4);
    EXPECT_NEAR (crush (1.0) - crush (2.0), 6.666666666666667, 1e-4);

    auto rate = importHiveEffects (preset ("#cm=Distort\nType=3\nRate=100\nTone=50"), 1.0, "Distort");
    EXPECT_EQ (param (*rate[0], "mode"), 8.0f); // Downsample
    EXPECT_EQ (param (*rate[0], "drive"), 100.0f);
}

TEST (HiveEffects, ShaperCurves)
{
    // Hard clip: the knee at 1 / (10^(A/20) a) joins the grid; curves rise and peak at 1.
    Curve a, b;
    // For the 20 dB curve the knee lies at 1 / (10 x 0.3) = 1/3. Without a point exactly there,
    // the corner would be cut by the nearest grid points. The grid ends up with two points more
    // than the usual 65.
    const double M = hiveShaperCurves (1, { { 20.0, &a }, { 60.0, &b } }, 0.3, 1.0);
    EXPECT_EQ (a.points.size(), 67u);
    EXPECT_TRUE (std::any_of (a.points.begin(), a.points.end(), [] (const CurvePoint& p) { return std::abs (p.x - 1.0f / 3.0f) < 1e-6f; }));
    EXPECT_GT (M, 1.0);
    float top = 0;
    for (size_t i = 1; i < a.points.size(); ++i)
    {
        EXPECT_GE (a.points[i].y, a.points[i - 1].y);
        // The peak is taken over both curves, so only the higher one has to reach 1. The loop
        // indexes b by a's size, which relies on both having the same grid.
        top = std::max ({ top, a.points[i].y, b.points[i].y });
    }
    EXPECT_FLOAT_EQ (top, 1.0f);

    // No mix: the identity line.
    Curve dry;
    EXPECT_DOUBLE_EQ (hiveShaperCurves (0, { { 30.0, &dry } }, 0.3, 0.0), 1.0);
    for (const auto& p : dry.points)
        EXPECT_FLOAT_EQ (p.y, p.x);
}

TEST (HiveEffects, ToneEqualiserRows)
{
    struct Case
    {
        double position;
        float freq1, gain2, levelDb;
    };
    // Rows lie 5 apart and the nearest one is taken: 47.4 / 5 = 9.48 goes to row 9 and 47.5 / 5 =
    // 9.5 to row 10, the flat one. Positions past 100 use the last row.
    const Case cases[] = { { 0, 544.9f, -19.92f, -3.01f }, { 45, 1805.7f, -0.8f, -0.1f }, { 47.4, 1805.7f, -0.8f, -0.1f },
                           { 47.5, 1000.0f, 0.0f, 0.0f }, { 100, 96.9f, 21.53f, -2.38f }, { 300, 96.9f, 21.53f, -2.38f } };
    for (const auto& c : cases)
    {
        auto eq = hiveToneEq (c.position);
        EXPECT_FLOAT_EQ (param (*eq, "freq1"), c.freq1) << c.position;
        EXPECT_FLOAT_EQ (param (*eq, "gain2"), c.gain2) << c.position;
        EXPECT_NEAR (param (*eq, "level"), 0.5 * std::pow (10.0, 0.025 * c.levelDb), 1e-6) << c.position;
    }
}

} // namespace
} // namespace hiveEffectsTests
} // namespace nemra

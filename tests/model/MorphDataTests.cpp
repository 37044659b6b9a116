/*
 * Checks how four corner patches are blended into one set of values. A position becomes four
 * corner weights, and each kind of parameter turns those weights into a value by averaging, voting
 * or another rule. A linked mode and amount are evaluated together, so that the amount fades out
 * while the mode is contested. The last part builds a complete morph from four loaded corners and
 * evaluates all of it under an allocation counter.
 */
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "fx/FxFactory.h"
#include "fx/FxType.h"
#include "model/ParamRegistry.h"
#include "tools/MorphBuilder.h"
#include "model/MorphData.h"

#include <string>

namespace morphDataTests
{

using namespace nemra;

namespace
{

using Weights = std::array<float, 4>;
using Loaded = std::array<bool, 4>;

// An unknown id is recorded as a failure but doesn't end the test, because ASSERT macros can't be
// used in a function that returns a value.
int indexOf (const char* fullId)
{
    const int index = paramRegistry().indexOf (fullId);
    EXPECT_GE (index, 0) << fullId;
    return index;
}

// Makes no range check, so the index must be a valid registry position.
const ParamSpec& specOf (int index)
{
    return *paramRegistry().params[(size_t) index].spec;
}

// Fills both forms of the corner values: `plain` as given, and `values` in the form the rule works
// on. The two differ for averages alone, which are computed in normalised space; the other rules
// compare plain values.
MorphParam makeParam (const char* fullId, MorphRule rule, const std::array<float, 4>& plain)
{
    MorphParam p;
    p.index = indexOf (fullId);
    p.rule = rule;
    p.plain = plain;
    for (size_t k = 0; k < 4; ++k)
        p.values[k] = rule == MorphRule::average ? toNormalised (specOf (p.index), plain[k]) : plain[k];
    return p;
}

} // namespace

TEST (MorphCornerWeights, TableOfPositionsAndLoadedCorners)
{
    // Corners run A, B, C, D, with x going from A to B and y from A to C.
    const Loaded all { true, true, true, true };
    struct Case { float x, y; Loaded loaded; Weights expected; };
    // Positions are clamped to 0..1 first, so (1.3, -0.2) lands on B. At (0.25, 0.5) the raw
    // weights are 0.375, 0.125, 0.375 and 0.125; with C and D not loaded they fold into 0.75 for A
    // and 0.25 for B. With nothing loaded, A takes all the weight.
    const Case cases[] = {
        { 0.5f, 0.5f, all, { 0.25f, 0.25f, 0.25f, 0.25f } },
        { 1.3f, -0.2f, all, { 0.0f, 1.0f, 0.0f, 0.0f } },
        { 0.0f, 0.0f, { false, true, false, true }, { 0.0f, 1.0f, 0.0f, 0.0f } },
        { 0.3f, 0.7f, { false, false, false, false }, { 1.0f, 0.0f, 0.0f, 0.0f } },
        // C's weight moves up to A, D's up to B.
        { 0.25f, 0.5f, { true, true, false, false }, { 0.75f, 0.25f, 0.0f, 0.0f } },
        // Every corner's first loaded neighbour is D.
        { 0.5f, 0.5f, { false, false, false, true }, { 0.0f, 0.0f, 0.0f, 1.0f } },
        // A (vertical neighbour C missing) gives to B; C gives to D.
        { 0.0f, 0.5f, { false, true, false, true }, { 0.0f, 0.5f, 0.0f, 0.5f } },
    };

    for (const auto& c : cases)
    {
        const auto w = morphCornerWeights (c.x, c.y, c.loaded);
        for (size_t k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ (w[k], c.expected[k]) << "x " << c.x << " y " << c.y << " corner " << k;
    }
}

TEST (MorphCornerWeights, SumToOneForEveryLoadedSet)
{
    // Bit k of the mask says whether corner k is loaded, so the loop covers all 16 combinations.
    for (int mask = 0; mask < 16; ++mask)
    {
        const Loaded loaded { (mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0 };
        // Steps of 0.125 are exact in binary floating point, so the loop reaches 1.25 without
        // drift and also covers positions outside the square.
        for (float x = -0.25f; x <= 1.25f; x += 0.125f)
            for (float y = -0.25f; y <= 1.25f; y += 0.125f)
            {
                const auto w = morphCornerWeights (x, y, loaded);
                EXPECT_NEAR (w[0] + w[1] + w[2] + w[3], 1.0f, 1e-6f) << mask;
                // A corner that isn't loaded must get no weight at all. Mask 0 is exempt because A
                // then takes the weight although it isn't loaded.
                for (size_t k = 0; k < 4; ++k)
                    EXPECT_TRUE (mask == 0 || loaded[k] || w[k] == 0.0f) << mask << " corner " << k;
            }
    }
}

TEST (MorphVote, TableOfCases)
{
    struct Case { std::array<float, 4> values; Weights weights; float expected; };
    // In the row with 5 and 7, the second corner has the largest single weight, 0.4, but the two
    // corners holding 5 pool 0.3 + 0.3 = 0.6 and win. In the near tie the lead is 0.0000005, too
    // small to displace the earlier value.
    const Case cases[] = {
        { { 1, 2, 2, 1 }, { 0.3f, 0.2f, 0.2f, 0.3f }, 1.0f },        // equal scores: earlier corner
        { { 3, 4, 5, 6 }, { 0, 0, 0, 0 }, 3.0f },                    // no weight: values[0]
        { { 1, 2, 3, 4 }, { 0.1f, 0.2f, 0.3f, 0.4f }, 4.0f },
        { { 5, 7, 5, 7 }, { 0.3f, 0.4f, 0.3f, 0.0f }, 5.0f },        // equal values pool their weights
        { { 1, 2, 0, 0 }, { 0.5f, 0.5000005f, 0, 0 }, 1.0f },        // must win by more than 1e-6
        { { 1, 2, 0, 0 }, { 0.0f, 0.1f, 0, 0 }, 2.0f },              // zero weight never votes
    };

    for (const auto& c : cases)
        EXPECT_EQ (voteCornerValue (c.values, c.weights), c.expected) << c.values[0] << " " << c.values[1];
}

TEST (MorphParamEvaluate, RulesTable)
{
    struct Case { MorphParam param; Weights weights; float expected; const char* what; };
    // Corners at 0 and 1 with equal weights meet at normalised 0.5. The expected value is
    // therefore what the spec maps 0.5 to, which need not be 0.5 itself.
    const float levelHalf = fromNormalised (specOf (indexOf ("oscA.level")), 0.5f);
    // The rows sit close to the weight limits. For maximum, 0.00005 is too little for the corner
    // holding 32 to count, which leaves 16 as the largest of 8 and 16. At 0.0001 none of the
    // corners count and the result falls back to the first one, 8. For anyOn, 0.01 is enough to
    // switch on and 0.00005 is not.
    const Case cases[] = {
        { makeParam ("oscA.level", MorphRule::average, { 0.0f, 0.3f, 0.0f, 0.0f }), { 0, 0.9999995f, 0, 0 }, 0.3f,
          "full-weight corner gives its plain value exactly" },
        { makeParam ("oscA.level", MorphRule::average, { 0.0f, 1.0f, 0.0f, 0.0f }), { 0.5f, 0.5f, 0, 0 }, levelHalf,
          "average in normalised space" },
        { makeParam ("oscA.enable", MorphRule::anyOn, { 1, 0, 0, 0 }), { 0.00005f, 0.99995f, 0, 0 }, 0.0f,
          "anyOn below the threshold" },
        { makeParam ("oscA.enable", MorphRule::anyOn, { 1, 0, 0, 0 }), { 0.01f, 0.99f, 0, 0 }, 1.0f,
          "anyOn with a little weight" },
        { makeParam ("global.poly", MorphRule::maximum, { 8, 32, 16, 4 }), { 0.5f, 0.00005f, 0.49995f, 0 }, 16.0f,
          "maximum of the weighted corners" },
        { makeParam ("global.poly", MorphRule::maximum, { 8, 32, 16, 4 }), { 0.0001f, 0.0001f, 0.0001f, 0.0001f }, 8.0f,
          "maximum with no weighted corner" },
        { makeParam ("oscA.type", MorphRule::vote, { 1, 2, 2, 1 }), { 0.3f, 0.2f, 0.2f, 0.3f }, 1.0f, "vote" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.param.evaluate (c.weights), c.expected) << c.what;

    // The full-weight case is not what the conversion would give.
    const auto& full = cases[0].param;
    // Without this, the first row could also pass by way of the ordinary average.
    EXPECT_NE (fromNormalised (specOf (full.index), 0.9999995f * full.values[1]), 0.3f);
}

TEST (MorphLinkedParamEvaluate, FadesTheAmountWhileTheModeIsContested)
{
    MorphLinkedParam p;
    p.modeIndex = indexOf ("oscA.warpMode");
    p.amountIndex = indexOf ("oscA.warp");
    // Three corners agree on mode 3 and the second alone has 5, so only its weight contests the
    // vote.
    p.modes = { 3, 5, 3, 3 };
    p.amounts = { 0.6f, 0.9f, 0.2f, 0.4f };
    p.amountsPlain = { 0.6f, 0.9f, 0.2f, 0.4f }; // warp is linear 0..1

    struct Case { Weights weights; float mode; float amount; };
    // Fade position for weights 0.6 and 0.4: the lead of 0.2 is a third of the winner's 0.6, and
    // times 2.5 that is about 0.833. The curve t * t * (3 - 2t) turns it into about 0.926, so the
    // amount is about 0.556. A lead of 40 % or more gives the full amount.
    const float t = 2.5f * (0.2f / 0.6f);
    // The amount comes from the corners that hold the winning mode. At 0.8 and 0.2 it is 0.6, not
    // the 0.66 that averaging in the losing corner's 0.9 would give.
    const Case cases[] = {
        { { 0.5f, 0.5f, 0, 0 }, 3.0f, 0.0f },                          // tie: mode 3, fade 0
        { { 0.8f, 0.2f, 0, 0 }, 3.0f, 0.6f },                          // margin 75 %: full amount
        { { 0.6f, 0.4f, 0, 0 }, 3.0f, 0.6f * t * t * (3.0f - 2.0f * t) },
        { { 0, 1.0f, 0, 0 }, 5.0f, 0.9f },                             // full weight: that corner
        { { 0.25f, 0, 0.25f, 0.5f }, 3.0f, 0.25f * 0.6f + 0.25f * 0.2f + 0.5f * 0.4f }, // uncontested
    };

    for (const auto& c : cases)
    {
        // No row expects -1, so an output that evaluate leaves unwritten shows up as a failure.
        float mode = -1.0f, amount = -1.0f;
        p.evaluate (c.weights, mode, amount);
        EXPECT_EQ (mode, c.mode);
        EXPECT_NEAR (amount, c.amount, 1e-6f) << c.weights[0] << " " << c.weights[1];
    }
}

TEST (MorphFxParamEvaluate, AveragesWithTheUnitsSpecAndVotesDiscreteParameters)
{
    const auto unit = fx::createFx (FxType::Delay, fx::nextFxId());
    ASSERT_NE (unit, nullptr);

    // The lookups are asserted to be non-negative before feedback is used as an index into the
    // unit's specs.
    const int feedback = fx::findFxParam (FxType::Delay, "feedback");
    const int mode = fx::findFxParam (FxType::Delay, "mode");
    ASSERT_GE (feedback, 0);
    ASSERT_GE (mode, 0);
    const auto& spec = unit->specs[feedback];

    MorphFxParam average;
    average.index = feedback;
    // Only the second corner sits at the maximum. Full weight there must return maxValue exactly,
    // and half weight must land on normalised 0.5.
    average.plain = { spec.minValue, spec.maxValue, spec.minValue, spec.minValue };
    for (size_t k = 0; k < 4; ++k)
        average.values[k] = toNormalised (spec, average.plain[k]);

    EXPECT_EQ (average.evaluate (*unit, { 0, 1, 0, 0 }), spec.maxValue);
    EXPECT_FLOAT_EQ (average.evaluate (*unit, { 0.5f, 0.5f, 0, 0 }), fromNormalised (spec, 0.5f));

    MorphFxParam vote;
    vote.index = mode;
    vote.vote = true;
    // Votes work on plain values, so both arrays are the same. The two corners holding 2 pool 0.6
    // and beat the first corner's 0.4.
    vote.values = vote.plain = { 0, 2, 2, 1 };
    EXPECT_EQ (vote.evaluate (*unit, { 0.4f, 0.3f, 0.3f, 0 }), 2.0f);
}

TEST (MorphExemption, OnlyTheGlobalMorphAndQualityParameters)
{
    const char* exempt[] = { "global.quality",   "global.s1Compat",  "global.morphX",
                             "global.morphY",    "global.morphGlide", "global.morphAuto",
                             "global.morphSync", "global.morphCurve", "global.morphLockFx" };
    for (const auto* id : exempt)
        EXPECT_TRUE (isExemptFromMorph (indexOf (id))) << id;

    // Includes other global parameters, to show that the exemption doesn't cover the whole global
    // module.
    const char* driven[] = { "oscA.enable", "oscA.level", "oscC.warp", "global.poly", "global.masterVol", "mod1.amount" };
    for (const auto* id : driven)
        EXPECT_FALSE (isExemptFromMorph (indexOf (id))) << id;

    // Counting over the whole registry catches an additional exempt parameter that neither list
    // names.
    int count = 0;
    for (int i = 0; i < (int) paramRegistry().params.size(); ++i)
        count += isExemptFromMorph (i) ? 1 : 0;
    EXPECT_EQ (count, 9);
    EXPECT_FALSE (isExemptFromMorph (-1));
}

// ---------------------------------------------------------------------------------------------

namespace
{

// Four loaded corners with different values, so that the built morph has ordinary, linked and
// effect parameters to evaluate.
struct EvaluationFixture
{
    std::array<MorphCorner, 4> corners;
    MorphBuildResult morph;

    EvaluationFixture()
    {
        const char* continuous[] = { "oscA.level", "oscA.coarse", "filt1.freq", "env1.attack", "lfo1.rate", "macro1.value" };
        for (size_t k = 0; k < 4; ++k)
        {
            auto& c = corners[k];
            c.loaded = true;
            c.patch = makeInitPatch();
            for (const auto* id : continuous)
            {
                // Corners get normalised 0.1, 0.3, 0.5 and 0.7, converted back because a patch
                // stores plain values.
                const int i = indexOf (id);
                c.patch.values[(size_t) i] = fromNormalised (specOf (i), 0.1f + 0.2f * (float) k);
            }
            // The four modes all differ, so between corners the linked vote is contested and its
            // fade is exercised.
            c.patch.values[(size_t) indexOf ("oscA.warpMode")] = (float) k;
            c.patch.values[(size_t) indexOf ("oscA.warp")] = 0.25f * (float) k;
            c.patch.values[(size_t) indexOf ("oscA.type")] = (float) (k % 2);
            // Each corner gets its own unit with a fresh id. Feedback runs 0, 10, 20, 30 and mode
            // 0, 1, 2, 0.
            auto unit = fx::createFx (FxType::Delay, fx::nextFxId());
            unit->setParam (fx::findFxParam (FxType::Delay, "feedback"), 10.0f * (float) k);
            unit->setParam (fx::findFxParam (FxType::Delay, "mode"), (float) (k % 3));
            c.patch.racks[0].push_back ({ unit, {} });
        }
        // Has to come last, since buildMorph reads the corners filled above.
        morph = buildMorph (corners, { 1, 0, 0, 0 }, 48000.0, 256, 96000.0f, 1);
    }
};

// Takes the full path for one position: weights are computed once and shared by all three kinds of
// parameter. The sum has no meaning of its own; it gives the caller a result that depends on each
// evaluation.
float evaluateEverything (const MorphData& data, float x, float y)
{
    const auto w = morphCornerWeights (x, y, data.loaded);
    float sum = 0.0f;
    for (const auto& p : data.params)
        sum += p.evaluate (w);
    for (const auto& p : data.linkedParams)
    {
        float mode = 0.0f, amount = 0.0f;
        p.evaluate (w, mode, amount);
        sum += mode + amount;
    }
    // Effect parameters are evaluated with their unit because the unit holds their specs.
    for (const auto& u : data.fxUnits)
        for (const auto& p : u.params)
            sum += p.evaluate (*u.unit, w);
    return sum;
}

} // namespace

TEST (MorphEvaluation, NeitherAllocatesNorFrees)
{
    // Built before counting starts, because filling patches and building the morph allocate.
    const EvaluationFixture fixture;
    const auto& data = *fixture.morph.data;
    // An empty list would let the test pass without evaluating anything.
    ASSERT_FALSE (data.params.empty());
    ASSERT_FALSE (data.linkedParams.empty());
    ASSERT_FALSE (data.fxUnits.empty());
    // Lets anything set up on first use allocate before the count begins.
    evaluateEverything (data, 0.3f, 0.6f); // warm-up

    // Writing to a volatile keeps the compiler from removing the evaluations as unused.
    volatile float sink = 0.0f;
    EXPECT_EQ (nemra::test::allocationsDuring ([&]
                                               {
                                                   // Seventeen positions along the diagonal from the
                                                   // third corner at (0, 1) through the centre to the
                                                   // second at (1, 0).
                                                   for (int i = 0; i <= 16; ++i)
                                                       sink = sink + evaluateEverything (data, (float) i / 16.0f, 1.0f - (float) i / 16.0f);
                                               }),
               0);
}

} // namespace morphDataTests

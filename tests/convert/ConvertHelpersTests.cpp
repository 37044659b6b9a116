/*
 * Fixes the results of the conversion helpers at chosen inputs: a patch value reached by module,
 * instance and index, a function sampled into curve points, a curve solved for its input, Hive's
 * knob laws, and numbers looked up by name. The tests share no state beyond a NaN constant and can
 * run in any order. The knob tests walk small tables of input and expected output, and print the
 * input when a row fails. Inputs past either end of a knob's range, and NaN, have fixed answers
 * too, so a change to a helper must keep those as well as the values between.
 */
#include "convert/ConvertHelpers.h"

#include "fx/FxFactory.h"
#include "fx/FxUnit.h"
#include "model/Patch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace nemra
{
namespace convertHelpersTests
{
namespace
{

const double nan = std::numeric_limits<double>::quiet_NaN();

TEST (ConvertHelpers, ImportedParamIsThePatchValue)
{
    // The write goes through the returned reference, and the address comparison below shows that
    // the helper gives the patch's own storage, not a copy.
    Patch patch;
    importedParam (patch, ModuleType::filt, 1, 2) = 0.25f;
    EXPECT_EQ (patch.getParam (ModuleType::filt, 1, 2), 0.25f);
    EXPECT_EQ (&importedParam (patch, ModuleType::lfo, 9, 0), &patch.param (ModuleType::lfo, 9, 0));
}

TEST (ConvertHelpers, CurveFromFunctionSamplesAndClamps)
{
    // Four segments need five points, so x runs 0, 0.25, 0.5, 0.75, 1.
    const auto identity = curveFromFunction ([] (float x) { return x; }, 4);
    ASSERT_EQ (identity.points.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_FLOAT_EQ (identity.points[i].x, 0.25f * (float) i);
        EXPECT_FLOAT_EQ (identity.points[i].y, 0.25f * (float) i);
        EXPECT_EQ (identity.points[i].bend, 0.0f);
        EXPECT_EQ (identity.points[i].step, 0);
    }

    const auto high = curveFromFunction ([] (float) { return 1.7f; }, 3);
    for (const auto& p : high.points)
        EXPECT_EQ (p.y, 1.0f);

    // NaN fails every ordered comparison, so a plain clamp can let it through; the expected height
    // is 0.
    const auto bad = curveFromFunction ([] (float) { return std::numeric_limits<float>::quiet_NaN(); }, 2);
    for (const auto& p : bad.points)
        EXPECT_EQ (p.y, 0.0f);

    // n = 0 must not divide by zero: it reads as one segment.
    const auto one = curveFromFunction ([] (float x) { return x; }, 0);
    ASSERT_EQ (one.points.size(), 2u);
    EXPECT_EQ (one.points[1].x, 1.0f);
}

TEST (ConvertHelpers, InvertCurveFindsTheTargetOrTheNearestEnd)
{
    int calls = 0;
    const auto twice = [&calls] (double x) { ++calls; return 2.0 * x; };
    // The call count is part of the contract. Halving a range of 100 fifty times leaves about
    // 9e-14, well inside the 1e-12 tolerance.
    EXPECT_NEAR (invertCurve (twice, 50.0, 0.0, 100.0), 25.0, 1e-12);
    EXPECT_EQ (calls, 50);

    // A falling function must work too: 100 - 70 = 30. The next two targets lie outside what 2x
    // reaches on 0 to 100, so they give the ends 100 and 0.
    EXPECT_NEAR (invertCurve ([] (double x) { return 100.0 - x; }, 30.0, 0.0, 100.0), 70.0, 1e-9);
    EXPECT_NEAR (invertCurve ([] (double x) { return 2.0 * x; }, 500.0, 0.0, 100.0), 100.0, 1e-9);
    EXPECT_NEAR (invertCurve ([] (double x) { return 2.0 * x; }, -5.0, 0.0, 100.0), 0.0, 1e-9);
    EXPECT_NEAR (invertCurve (hiveTimeCurve, hiveTimeCurve (37.0), 0.0, 100.0), 37.0, 1e-9);
}

TEST (ConvertHelpers, HiveTimeCurve)
{
    // Knob 5 lies linearly between its neighbours: (0.0005 + 0.018) / 2 = 0.00925. Knob 55 is the
    // geometric mean of 0.848 and 1.657, about 1.185, where a straight line would give 1.2525.
    const struct { double knob, seconds; } cases[] = {
        { 0, 0.0005 }, { 5, 0.00925 }, { 10, 0.018 }, { 50, 0.848 }, { 100, 16.03 },
        { 130, 16.03 }, { -3, 0.0005 }, { nan, 0.0005 },
        { 55, 0.848 * std::sqrt (1.657 / 0.848) },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (hiveTimeCurve (c.knob), c.seconds, 1e-12) << c.knob;
}

TEST (ConvertHelpers, HiveCutoffCurve)
{
    const struct { int type; double knob, cutoff; } cases[] = {
        { 1, 12.5, 0.065 }, { 4, 12.5, 0.035 }, { 1, 150, 1.0 }, { 4, 150, 0.64 },
        { 1, 200, 1.0 }, { 4, 200, 0.64 }, { 2, -10, 0.0 }, { 3, nan, 0.0 }, { 3, 100, 0.641 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (hiveCutoffCurve (c.type, c.knob), c.cutoff, 1e-12) << c.type << " " << c.knob;
}

TEST (ConvertHelpers, HiveResonanceLookup)
{
    const auto table = hiveResonanceTable (1);
    // The twelve numbers hold two curves of six. A span owns nothing, so `table` has to stay alive
    // as long as `reso` is used.
    const auto reso = std::span<const double, 12> (table).first<6>();
    const struct { double knob, value; } cases[] = {
        { 0, 0 }, { 12.5, 10 }, { 80, 34 }, { 95, 37 }, { 150, 40 }, { -1, 0 }, { nan, 0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (hiveKnobLookup (reso, c.knob), c.value, 1e-12) << c.knob;

    EXPECT_NEAR (hiveKnobLookup (std::span<const double, 12> (table).last<6>(), 50), 3.1, 1e-12);
    // A type number outside the known ones gets the table of type 2.
    EXPECT_EQ (hiveResonanceTable (7), hiveResonanceTable (2));
    EXPECT_EQ (hiveResonanceTable (4)[2], 12.5);
    EXPECT_EQ (hiveResonanceTable (3)[11], 15.5);
}

TEST (ConvertHelpers, HiveDetuneAndPercent)
{
    EXPECT_DOUBLE_EQ (hiveDetuneCurve (25), 0.25);
    EXPECT_DOUBLE_EQ (hiveDetuneCurve (100), 0.5);
    EXPECT_DOUBLE_EQ (hiveDetuneCurve (400), 0.5);
    EXPECT_DOUBLE_EQ (hiveDetuneCurve (nan), 0.0);
    EXPECT_DOUBLE_EQ (hivePercent (40), 0.4);
    EXPECT_DOUBLE_EQ (hivePercent (-4), 0.0);
    EXPECT_DOUBLE_EQ (hivePercent (140), 1.0);
    EXPECT_DOUBLE_EQ (hivePercent (nan), 0.0);
}

TEST (ConvertHelpers, NameLookups)
{
    // Matching is exact, case included: "low 12" gets 1, the same answer as an unknown name. For
    // distortions the answer for an unmatched name is 0.
    EXPECT_EQ (filterTypeByName ("Low 12"), 5);
    EXPECT_EQ (filterTypeByName ("MG Low 6"), 0);
    EXPECT_EQ (filterTypeByName ("low 12"), 1);
    EXPECT_EQ (filterTypeByName ("Nothing"), 1);

    EXPECT_EQ (distortionTypeByName ("Bitcrush"), 18);
    EXPECT_EQ (distortionTypeByName ("Tube"), 0);
    EXPECT_EQ (distortionTypeByName ("Sine Fold"), 6);
    EXPECT_EQ (distortionTypeByName ("bitcrush"), 0);
}

TEST (ConvertHelpers, EffectParametersByName)
{
    auto unit = fx::createFx (FxType::Distortion, fx::nextFxId());
    ASSERT_NE (unit, nullptr);
    EXPECT_EQ (fxParamIndex (*unit, "drive"), 4);
    EXPECT_EQ (fxParamIndex (*unit, "wet"), 0);
    EXPECT_EQ (fxParamIndex (*unit, "Drive"), -1);

    // 250 is held at the parameter's top of 100, and one call counts as one change.
    const int before = unit->changeCounts[4].load();
    setFxParamByName (*unit, "drive", 250.0f);
    EXPECT_EQ (unit->values[4].load(), 100.0f);
    EXPECT_EQ (unit->changeCounts[4].load(), before + 1);

    std::array<float, fx::kMaxFxParams> values {};
    for (int i = 0; i < fx::kMaxFxParams; ++i)
        values[(size_t) i] = unit->values[(size_t) i].load();
    // An unknown name must change nothing, so the values are copied first and compared afterwards.
    setFxParamByName (*unit, "missing", 3.0f);
    for (int i = 0; i < fx::kMaxFxParams; ++i)
        EXPECT_EQ (unit->values[(size_t) i].load(), values[(size_t) i]);
}

} // namespace
} // namespace convertHelpersTests
} // namespace nemra

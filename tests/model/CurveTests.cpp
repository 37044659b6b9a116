/*
 * Checks a curve made of points with a position, a value, a bend and a step flag, each point
 * shaping the segment that follows it. Points enter through setPoints, which sorts and clamps them
 * and records whether the curve is the plain identity line; valueAt and sample then read it. Other
 * tests call evaluateCurve on raw arrays, to reach layouts that setPoints would alter. Particular
 * care goes to points stacked at the same position, to NaN, and to the cost of finding the end of
 * a stack.
 */
#include <gtest/gtest.h>

#include "model/Curve.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace nemra
{
namespace curveTests
{
namespace
{

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Goes through setPoints, so the points are sorted and clamped and isIdentity is up to date,
// unlike the raw arrays used further down.
Curve curveOf (std::vector<CurvePoint> points)
{
    Curve curve;
    curve.setPoints (std::move (points));
    return curve;
}

TEST (Curve, DefaultIsTheClampedIdentityLine)
{
    const Curve curve;
    EXPECT_EQ (curve.isIdentity, 1);
    EXPECT_EQ (curve.markerA, -1);
    EXPECT_EQ (curve.markerB, -1);
    ASSERT_EQ (curve.points.size(), 2u);

    for (float t : { 0.0f, 0.1f, 0.5f, 0.999f, 1.0f })
        EXPECT_FLOAT_EQ (curve.valueAt (t), t);

    // Outside 0 to 1 the end values hold, and NaN counts as 0.
    EXPECT_EQ (curve.valueAt (-0.5f), 0.0f);
    EXPECT_EQ (curve.valueAt (1.5f), 1.0f);
    EXPECT_EQ (curve.valueAt (nan), 0.0f);
    // With no points at all the input comes back as it is, not even clamped.
    EXPECT_EQ (evaluateCurve (nullptr, 0, 1.5f), 1.5f);
}

TEST (Curve, EvaluatesStackedStepAndStraightSegments)
{
    struct Case
    {
        std::vector<CurvePoint> points;
        float t;
        float expected;
    };

    // The fields are x, y, bend and step. Where points share an x at the start the last one
    // counts, so stackedStart gives 1 at t = 0; at the end the first one counts, so stackedEnd
    // gives 0 at t = 1.
    const std::vector<CurvePoint> stackedStart { { 0, 0, 0, 0 }, { 0, 1, 0, 0 }, { 1, 0, 0, 0 } };
    const std::vector<CurvePoint> stackedEnd { { 0, 0, 0, 0 }, { 1, 0, 0, 0 }, { 1, 1, 0, 0 } };
    // The step flag holds 0.3 from 0.5 until 0.8 is reached, where 0.9 takes over. At 0.9, halfway
    // to the last point, the value is 0.95.
    const std::vector<CurvePoint> stepped { { 0, 0, 0, 0 }, { 0.5f, 0.3f, 0, 1 }, { 0.8f, 0.9f, 0, 0 }, { 1, 1, 0, 0 } };
    const std::vector<CurvePoint> single { { 0.4f, 0.7f, 0, 0 } };
    // The ends lie inside 0 to 1, so their values extend outwards: 0.4 before 0.2 and 0.8 after
    // 0.6.
    const std::vector<CurvePoint> inner { { 0.2f, 0.4f, 0, 0 }, { 0.6f, 0.8f, 0, 0 } };

    const Case cases[] = {
        { stackedStart, 0.0f, 1.0f },
        { stackedStart, 0.5f, 0.5f },
        { stackedEnd, 1.0f, 0.0f },
        { stackedEnd, 0.5f, 0.0f },
        { stepped, 0.5f, 0.3f },
        { stepped, 0.6f, 0.3f },
        { stepped, 0.79f, 0.3f },
        { stepped, 0.8f, 0.9f },
        { stepped, 0.9f, 0.95f },
        { stepped, 0.25f, 0.15f },
        { single, 0.0f, 0.7f },
        { single, 1.0f, 0.7f },
        { inner, 0.1f, 0.4f },
        { inner, 0.4f, 0.6f },
        { inner, 0.9f, 0.8f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (evaluateCurve (c.points.data(), static_cast<std::int32_t> (c.points.size()), c.t), c.expected, 1.0e-6f)
            << "t " << c.t << " with " << c.points.size() << " points";
}

/** The lookup as it once walked every point stacked at an end, kept as the reference at the
    ends; between them the lookup is as it was. */
float walkedValue (const std::vector<CurvePoint>& points, float x)
{
    const auto* p = points.data();
    const auto n = static_cast<std::int32_t> (points.size());
    // NaN is replaced first because std::clamp would pass it through, and both end tests below
    // would then be false. The list must hold at least one point, as p[0] is read unchecked.
    const float t = std::isnan (x) ? 0.0f : std::clamp (x, 0.0f, 1.0f);
    if (t <= p[0].x)
    {
        std::int32_t i = 0;
        // The distance is taken from the first point and not from the neighbour, so a chain of
        // tiny gaps cannot stretch the stack. The test on n comes first and keeps the read inside
        // the array.
        while (i + 1 < n && p[i + 1].x <= p[0].x + 1.0e-7f)
            ++i;
        return p[i].y;
    }
    if (t >= p[n - 1].x)
    {
        std::int32_t i = n - 1;
        // The mirror image: it walks back to the first point within 1e-7 of the last one.
        while (i > 0 && p[i - 1].x >= p[n - 1].x - 1.0e-7f)
            --i;
        return p[i].y;
    }
    return evaluateCurve (p, n, x);
}

TEST (Curve, StackedEndsGiveWhatTheWalkGave)
{
    // Sorted arrays as setPoints leaves them, and ends that do not sit at 0 and 1; y tells the
    // points apart. Offsets of 5e-8 lie within the stacking tolerance, 2e-7 beyond it.
    const std::vector<std::vector<CurvePoint>> curves {
        { { 0, 0.1f, 0, 0 }, { 0, 0.2f, 0, 0 }, { 0, 0.3f, 0, 0 }, { 1, 0.9f, 0, 0 } },
        { { 0, 0.1f, 0, 0 }, { 1, 0.7f, 0, 0 }, { 1, 0.8f, 0, 0 }, { 1, 0.9f, 0, 0 } },
        { { 0.25f, 0.1f, 0, 0 }, { 0.25f + 5.0e-8f, 0.2f, 0, 0 }, { 0.25f + 1.0e-7f, 0.3f, 0, 0 }, { 0.25f + 2.0e-7f, 0.4f, 0, 0 }, { 0.75f, 0.5f, 0, 0 } },
        { { 0.25f, 0.1f, 0, 0 }, { 0.75f - 2.0e-7f, 0.6f, 0, 0 }, { 0.75f - 1.0e-7f, 0.7f, 0, 0 }, { 0.75f - 5.0e-8f, 0.8f, 0, 0 }, { 0.75f, 0.9f, 0, 0 } },
        { { 0, 0, 0, 0 }, { 0.5f, 0.2f, 0, 0 }, { 0.5f, 0.4f, 0.5f, 0 }, { 0.5f, 0.6f, 0, 1 }, { 1, 1, 0, 0 } },
        { { 0, 0.3f, 0, 1 }, { 0.3f, 0.6f, 0, 1 }, { 0.3f, 0.1f, 0, 1 }, { 0.6f, 0.9f, -0.7f, 0 }, { 1, 0.2f, 0, 1 } },
        { { 0.5f, 0.1f, 0, 0 }, { 0.5f, 0.2f, 0, 0 }, { 0.5f, 0.3f, 0, 0 } },
        { { 0.4f, 0.7f, 0, 0 } },
        { { 1, 0.2f, 0, 0 }, { 1, 0.4f, 0, 0 } },
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float fixedAt[] = { -1.0f, -0.0f, 0.0f, 1.0e-8f, 0.1f, 0.25f, 0.3f, 0.5f, 0.75f, 0.9f, 1.0f, 1.5f, inf, -inf, nan };

    for (std::size_t c = 0; c < curves.size(); ++c)
    {
        std::vector<float> at (std::begin (fixedAt), std::end (fixedAt));
        // Probes each point's own x and both sides of it, at the tolerance and at twice that,
        // where an altered comparison would pick another point.
        for (const auto& p : curves[c])
            for (const float d : { -2.0e-7f, -1.0e-7f, 0.0f, 1.0e-7f, 2.0e-7f })
                at.push_back (p.x + d);

        const auto n = static_cast<std::int32_t> (curves[c].size());
        // Results are compared as bits, so 0 and -0 count as different and a NaN would equal
        // itself.
        for (const float x : at)
            EXPECT_EQ (std::bit_cast<std::uint32_t> (evaluateCurve (curves[c].data(), n, x)),
                       std::bit_cast<std::uint32_t> (walkedValue (curves[c], x)))
                << "curve " << c << " at " << x;
    }
}

TEST (Curve, StackedEndsAreFoundInAFewLooks)
{
    // 30,000 points stacked at 0, three between, 30,000 stacked at 1.
    constexpr std::int32_t stack = 30000;
    // Filled in ascending order, because the search relies on sorted positions. With the three in
    // between there are 60,003 points.
    std::vector<float> xs (stack, 0.0f);
    for (const float x : { 0.2f, 0.5f, 0.8f })
        xs.push_back (x);
    xs.insert (xs.end(), stack, 1.0f);
    const auto n = static_cast<std::int32_t> (xs.size());

    int looks = 0;
    // The search reads positions only through this function, so counting the calls measures its
    // cost.
    const auto xAt = [&] (std::int32_t i)
    {
        ++looks;
        return xs[static_cast<std::size_t> (i)];
    };

    EXPECT_EQ (lastStackedAtStart (xAt, n), stack - 1);
    // Halving 60,003 points takes about 16 reads, since 2^16 = 65,536. The limit of 20 leaves a
    // few for the ends, while a walk would need 30,000.
    EXPECT_LE (looks, 20);
    looks = 0;
    // 30,000 points at 0 and three in between put the first point of the end stack at index
    // 30,003.
    EXPECT_EQ (firstStackedAtEnd (xAt, n), stack + 3);
    EXPECT_LE (looks, 20);

    const float one[] = { 0.5f };
    const auto single = [&one] (std::int32_t i) { return one[i]; };
    // A single point is both the start and the end stack.
    EXPECT_EQ (lastStackedAtStart (single, 1), 0);
    EXPECT_EQ (firstStackedAtEnd (single, 1), 0);
}

TEST (Curve, BendShapesTheSegment)
{
    const auto bent = [] (float bend, float t)
    { return curveOf ({ { 0, 0, bend, 0 }, { 1, 1, 0, 0 } }).valueAt (t); };

    EXPECT_FLOAT_EQ (bent (0.0f, 0.3f), 0.3f);
    EXPECT_LT (bent (1.0f, 0.9f), 0.01f); // stays near the start until the very end
    EXPECT_LT (bent (0.5f, 0.5f), 0.5f);
    EXPECT_GT (bent (-0.5f, 0.5f), 0.5f);

    // The curvature that bend 0.5 stands for, the same as 75 percent in the next test. At t = 0.5
    // the first formula gives about 0.061 and the negative bend mirrors it to about 0.939.
    const float k = 5.47f;
    EXPECT_NEAR (bent (0.5f, 0.5f), (1.0f - std::exp (k * 0.5f)) / (1.0f - std::exp (k)), 1.0e-6f);
    EXPECT_NEAR (bent (-0.5f, 0.5f), (1.0f - std::exp (-k * 0.5f)) / (1.0f - std::exp (-k)), 1.0e-6f);
    EXPECT_FLOAT_EQ (bent (1.0f, 1.0f), 1.0f);
}

TEST (Curve, BendCurvatureMapAndInverse)
{
    // 50 percent is straight, and equal distances on both sides give opposite curvatures. Input
    // above 100 stops at 55, and NaN ends at -55 like 0 percent.
    const std::pair<float, float> cases[] = {
        { 50.0f, 0.0f }, { 75.0f, 5.47f }, { 25.0f, -5.47f }, { 66.6f, 3.52f }, { 99.0f, 37.9485f },
        { 100.0f, 55.0f }, { 0.0f, -55.0f }, { 150.0f, 55.0f }, { nan, -55.0f }, { 52.5f, 0.5585f },
    };

    for (const auto& [percent, curvature] : cases)
        EXPECT_NEAR (dsp::bendToCurvature (percent), curvature, 1.0e-4f) << "percent " << percent;

    EXPECT_NEAR (bendPercentFor (5.47f), 75.0f, 1.0e-5f);
    EXPECT_NEAR (bendPercentFor (-5.47f), 25.0f, 1.0e-5f);
    EXPECT_NEAR (bendPercentFor (0.0f), 50.0f, 1.0e-5f);
    // Curvatures beyond 55 either way come back as the end of the percent range, not outside it.
    EXPECT_NEAR (bendPercentFor (100.0f), 100.0f, 1.0e-5f);
    EXPECT_NEAR (bendPercentFor (-100.0f), 0.0f, 1.0e-5f);
}

TEST (Curve, SetPointsSortsStablyThenClamps)
{
    std::vector<CurvePoint> list { { 1, 1, 0.3f, 1 }, { 0, 0, 0, 0 } };
    Curve curve;
    curve.markerA = 3;
    curve.markerB = 4;
    curve.setPoints (std::move (list));

    EXPECT_TRUE (list.empty());
    EXPECT_EQ (curve.isIdentity, 1); // the last point's bend and step do not count
    EXPECT_EQ (curve.points[0].x, 0.0f);
    EXPECT_EQ (curve.markerA, 3);
    EXPECT_EQ (curve.markerB, 4);

    // NaN as a position counts as 0 and comes first; 1.5 goes last and becomes 1. The two points
    // at 0.5 keep their given order, 0.2 before 0.8, which matters because it decides the
    // direction of the jump. A NaN value becomes 0 and a NaN bend -1.
    curve.setPoints ({ { 0.5f, 0.2f, 0, 0 }, { 1.5f, nan, nan, 1 }, { 0.5f, 0.8f, 2.0f, 0 }, { nan, -1.0f, -3.0f, 0 } });
    ASSERT_EQ (curve.points.size(), 4u);
    EXPECT_EQ (curve.isIdentity, 0);

    const CurvePoint expected[] = { { 0, 0, -1, 0 }, { 0.5f, 0.2f, 0, 0 }, { 0.5f, 0.8f, 1, 0 }, { 1, 0, -1, 1 } };
    for (std::size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (curve.points[i].x, expected[i].x) << i;
        EXPECT_EQ (curve.points[i].y, expected[i].y) << i;
        EXPECT_EQ (curve.points[i].bend, expected[i].bend) << i;
        EXPECT_EQ (curve.points[i].step, expected[i].step) << i;
    }

    // An empty list brings back the default line and also clears the markers, which the earlier
    // calls with points left alone.
    curve.setPoints ({});
    EXPECT_EQ (curve.isIdentity, 1);
    EXPECT_EQ (curve.points.size(), 2u);
    EXPECT_EQ (curve.markerA, -1);
    EXPECT_EQ (curve.markerB, -1);
}

TEST (Curve, IdentityNeedsTheExactDefaultLine)
{
    // Each curve differs from the default in one respect: a bend, a step, the end value, or an
    // extra point. The last one has the same shape, yet the third point alone rules it out.
    EXPECT_EQ (curveOf ({ { 0, 0, 0.1f, 0 }, { 1, 1, 0, 0 } }).isIdentity, 0);
    EXPECT_EQ (curveOf ({ { 0, 0, 0, 1 }, { 1, 1, 0, 0 } }).isIdentity, 0);
    EXPECT_EQ (curveOf ({ { 0, 0, 0, 0 }, { 1, 0.9f, 0, 0 } }).isIdentity, 0);
    EXPECT_EQ (curveOf ({ { 0, 0, 0, 0 }, { 0.5f, 0.5f, 0, 0 }, { 1, 1, 0, 0 } }).isIdentity, 0);

    auto curve = curveOf ({ { 0, 1, 0, 0 }, { 1, 0, 0, 0 } });
    curve.reset();
    EXPECT_EQ (curve.isIdentity, 1);
    EXPECT_FLOAT_EQ (curve.valueAt (0.25f), 0.25f);
}

TEST (Curve, SampleHasCountPlusOneValues)
{
    const auto curve = curveOf ({ { 0, 0.2f, 0.4f, 0 }, { 0.3f, 0.9f, 0, 1 }, { 0.7f, 0.1f, -0.6f, 0 }, { 1, 0.5f, 0, 0 } });

    // Starts with the wrong size and filler values, to show that sample sets the size itself.
    std::vector<float> table (7, -1.0f);
    curve.sample (table, 512);
    ASSERT_EQ (table.size(), 513u);
    EXPECT_EQ (table.front(), curve.valueAt (0.0f));
    EXPECT_EQ (table.back(), curve.valueAt (1.0f));
    // Entry i is the curve at i / 512. Both ends are included, hence 513 values for 512 steps.
    EXPECT_EQ (table[200], curve.valueAt (200.0f / 512.0f));

    // The smallest table still holds both ends.
    curve.sample (table, 1);
    EXPECT_EQ (table.size(), 2u);
}

} // namespace
} // namespace curveTests
} // namespace nemra

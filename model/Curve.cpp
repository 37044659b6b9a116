/*
 * Evaluates breakpoint curves over 0..1 and converts between a bend percent and the exponential
 * curvature of a segment. setPoints sorts and clamps the list, and evaluateCurve depends on that
 * order for its bisection, so points written straight into the public vector must already be
 * sorted by x. valueAt and sample both go through evaluateCurve, which keeps a sampled table equal
 * to direct evaluation at its grid points. bendPercentFor inverts bendToCurvature by bisection,
 * which works only while the breakpoint table keeps rising.
 */
#include "model/Curve.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace nemra
{

namespace
{

/** Clamps to lo..hi; NaN gives nanValue. */
float clampOr (float v, float lo, float hi, float nanValue) noexcept
{
    if (std::isnan (v))
        return nanValue;

    return std::clamp (v, lo, hi);
}

/** Strict weak order on x in which NaN (clamped to 0 later) sorts first. */
bool xLess (const CurvePoint& a, const CurvePoint& b) noexcept
{
    // A bare a.x < b.x would make NaN equivalent to every number, which breaks the ordering
    // std::stable_sort requires.
    if (std::isnan (b.x))
        return false;

    return std::isnan (a.x) || a.x < b.x;
}

} // namespace

Curve::Curve()
{
    reset();
}

void Curve::reset()
{
    points = { CurvePoint { 0.0f, 0.0f, 0.0f, 0 }, CurvePoint { 1.0f, 1.0f, 0.0f, 0 } };
    isIdentity = 1;
    markerA = -1;
    markerB = -1;
}

void Curve::setPoints (std::vector<CurvePoint>&& newPoints)
{
    if (newPoints.empty())
    {
        reset();
        return;
    }

    // Sorting comes before clamping so that points outside the range keep their order: x = -2 and
    // x = -1 both end at 0, still in that sequence.
    std::stable_sort (newPoints.begin(), newPoints.end(), xLess);

    for (auto& p : newPoints)
    {
        p.x = clampOr (p.x, 0.0f, 1.0f, 0.0f);
        p.y = clampOr (p.y, 0.0f, 1.0f, 0.0f);
        p.bend = clampOr (p.bend, -1.0f, 1.0f, -1.0f);
    }

    points = std::move (newPoints);
    // A moved-from vector has an unspecified state; the clear makes the promised empty list
    // certain.
    newPoints.clear();

    const auto& first = points.front();
    // Bend and step of the last point are not compared, since no segment starts there.
    isIdentity = (points.size() == 2 && first.x == 0.0f && first.y == 0.0f && first.bend == 0.0f
                  && first.step == 0 && points[1].x == 1.0f && points[1].y == 1.0f)
                     ? 1
                     : 0;
}

float Curve::valueAt (float x) const noexcept
{
    return evaluateCurve (points.data(), static_cast<std::int32_t> (points.size()), x);
}

void Curve::sample (std::vector<float>& out, std::int32_t count) const
{
    const auto n = std::max (count, std::int32_t { 1 });
    out.resize (static_cast<std::size_t> (n) + 1);

    for (std::int32_t i = 0; i <= n; ++i)
        out[static_cast<std::size_t> (i)] = valueAt (static_cast<float> (i) / static_cast<float> (n));
}

float evaluateCurve (const CurvePoint* p, std::int32_t n, float x) noexcept
{
    if (p == nullptr || n <= 0)
        return x;

    const float t = clampOr (x, 0.0f, 1.0f, 0.0f);

    const auto xAt = [p] (std::int32_t i) noexcept { return p[i].x; };

    // On a vertical edge at the start the last stacked point wins: (0,0) followed by (0,1) gives 1
    // at x = 0. At the end the first stacked point wins.
    if (t <= p[0].x)
        return p[lastStackedAtStart (xAt, n)].y;

    if (t >= p[n - 1].x)
        return p[firstStackedAtEnd (xAt, n)].y;

    // The search keeps p[lo].x <= t < p[hi].x; the two end checks above make this true at the
    // start and rule out a single point.
    std::int32_t lo = 0;
    std::int32_t hi = n - 1;
    while (hi - lo > 1)
    {
        const std::int32_t mid = (lo + hi) / 2;
        if (t >= p[mid].x)
            lo = mid;
        else
            hi = mid;
    }

    if (p[lo].step != 0)
        return p[lo].y;

    const float width = p[hi].x - p[lo].x;
    if (! (width > 1.0e-9f))
        return p[hi].y;

    float u = (t - p[lo].x) / width;
    // Bend 0.5 becomes 75 percent, curvature 5.47, and u = 0.5 then drops to about 0.061. Near k =
    // 0 the formula turns into 0/0, so u stays linear.
    const float k = dsp::bendToCurvature (50.0f + 50.0f * std::clamp (p[lo].bend, -1.0f, 1.0f));
    if (std::abs (k) >= 1.0e-4f)
        u = (1.0f - std::exp (k * u)) / (1.0f - std::exp (k));

    return p[lo].y + u * (p[hi].y - p[lo].y);
}

float bendPercentFor (float curvature) noexcept
{
    float lo = 0.0f;
    float hi = 100.0f;

    // Curvatures beyond the table's -55..55 converge on 0 or 100 percent.
    for (int i = 0; i < 32; ++i)
    {
        const float mid = (lo + hi) / 2.0f;
        if (dsp::bendToCurvature (mid) < curvature)
            lo = mid;
        else
            hi = mid;
    }

    return (lo + hi) / 2.0f;
}

namespace dsp
{

float bendToCurvature (float percent) noexcept
{
    struct Breakpoint
    {
        float c;
        float curvature;
    };

    static constexpr Breakpoint table[] = {
        { 50.0f, 0.0f },    { 55.0f, 1.117f },  { 60.0f, 2.13f },   { 65.0f, 3.168f },
        { 70.0f, 4.268f },  { 75.0f, 5.47f },   { 80.0f, 6.839f },  { 85.0f, 8.551f },
        { 90.0f, 10.96f },  { 95.0f, 15.134f }, { 98.0f, 20.897f }, { 100.0f, 55.0f },
    };

    const float p = clampOr (percent, 0.0f, 100.0f, 0.0f);
    // The table covers only the upper half; 40 percent is looked up as 60 and returns -2.13.
    const float c = p < 50.0f ? 100.0f - p : p;

    // Upper end: the first breakpoint from 55 to 98 that c does not exceed, else the last.
    std::size_t upper = 1;
    while (upper < std::size (table) - 1 && c > table[upper].c)
        ++upper;

    const auto& a = table[upper - 1];
    const auto& b = table[upper];
    const float value = a.curvature + (c - a.c) / (b.c - a.c) * (b.curvature - a.curvature);

    return p < 50.0f ? -value : value;
}

} // namespace dsp

} // namespace nemra

#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nemra
{

/** Most points a curve read from outside data keeps (the first ones); the LFO editor adds none
    past it. */
constexpr std::size_t kMaxCurvePoints = 4096;

/** One breakpoint of a curve; bend and step describe the segment that starts here. */
struct CurvePoint
{
    float x = 0.0f;
    float y = 0.0f;
    float bend = 0.0f;
    std::uint8_t step = 0;
};

/** Breakpoint function from 0..1 to 0..1 with straight, bent or stepped segments. */
class Curve
{
public:
    Curve();

    /** Back to the straight line from (0,0) to (1,1). */
    void reset();

    /** Takes over the list (left empty): sorted stably by x, then clamped. An empty list resets. */
    void setPoints (std::vector<CurvePoint>&& newPoints);

    float valueAt (float x) const noexcept;

    /** Resizes out to count + 1 values: valueAt (i / count) for i = 0..count. */
    void sample (std::vector<float>& out, std::int32_t count) const;

    std::int32_t markerA = -1;
    std::int32_t markerB = -1;
    std::vector<CurvePoint> points;
    std::uint8_t isIdentity = 1;
};

/** Value of the sorted point array at x; with no points x is returned unchanged. O(log count). */
float evaluateCurve (const CurvePoint* points, std::int32_t count, float x) noexcept;

/** Points stacked at the ends of a sorted array of n >= 1 points whose x values xAt (i) gives,
    found by bisection: the last point of the run whose x lies within 1e-7 above the first point's,
    and the first point of the run within 1e-7 below the last point's. */
template <typename XAt>
std::int32_t lastStackedAtStart (const XAt& xAt, std::int32_t n) noexcept
{
    const float limit = xAt (0) + 1.0e-7f;
    std::int32_t lo = 0; // points 1..lo lie within the limit
    std::int32_t hi = n; // points hi.. do not
    while (hi - lo > 1)
    {
        const std::int32_t mid = lo + (hi - lo) / 2;
        if (xAt (mid) <= limit)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

template <typename XAt>
std::int32_t firstStackedAtEnd (const XAt& xAt, std::int32_t n) noexcept
{
    const float limit = xAt (n - 1) - 1.0e-7f;
    std::int32_t lo = -1;    // points ..lo do not lie within the limit
    std::int32_t hi = n - 1; // points hi..n-2 do
    while (hi - lo > 1)
    {
        const std::int32_t mid = lo + (hi - lo) / 2;
        if (xAt (mid) >= limit)
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

/** Bend percent (0..100) whose curvature is closest to the given one. */
float bendPercentFor (float curvature) noexcept;

namespace dsp
{

/** Exponential curvature for a bend percent (50 is straight). */
float bendToCurvature (float percent) noexcept;

} // namespace dsp

} // namespace nemra

#include "engine/dsp/ShaperTable.h"

#include <algorithm>
#include <cmath>

namespace nemra::dsp
{

namespace
{

constexpr int anchorCount = 3;
constexpr int anchorRows[anchorCount] = { 0, 12, 22 }; // amounts 0, 0.5, 1
constexpr int anchorPoints[5] = { 0, 32, 64, 96, 128 }; // x = -1, -0.5, 0, 0.5, 1

// Each curve at amounts 0, 0.5 and 1, sampled at x = -1, -0.5, 0, 0.5, 1.
constexpr float anchors[shaperCurveCount][anchorCount][5] = {
    { { -0.8194f, -0.5f, 0.0f, 0.5f, 0.8193f },
      { -0.9524f, -0.6555f, 0.0f, 0.6555f, 0.9522f },
      { -1.2682f, -1.0951f, 0.0f, 1.0951f, 1.2679f } },
    { { -0.9699f, -0.5f, 0.0f, 0.5f, 0.9698f },
      { -0.924f, -0.8954f, -0.0001f, 0.8954f, 0.9237f },
      { -0.9797f, -0.9718f, -0.0015f, 0.9718f, 0.9794f } },
    { { -0.906f, -0.5262f, 0.0f, 0.5033f, 0.8254f },
      { -0.6795f, -0.6793f, 0.0f, 0.5694f, 0.5694f },
      { -0.6795f, -0.6793f, 0.0f, 0.5694f, 0.5694f } },
    { { -0.8894f, -0.4949f, 0.0f, 0.4949f, 0.8893f },
      { -0.9728f, -0.902f, -0.0732f, 0.902f, 0.9725f },
      { -0.9817f, -0.9736f, -0.1335f, 0.9736f, 0.9814f } },
    { { -0.7809f, -0.5335f, 0.0f, 0.5256f, 0.7355f },
      { -0.9992f, -0.999f, 0.0f, 0.8174f, 0.7423f },
      { -0.9992f, -0.999f, 0.0f, 0.6314f, 0.4781f } },
    { { -0.9699f, -0.5f, 0.0f, 0.5f, 0.9698f },
      { -0.9921f, -0.8776f, 0.0f, 0.8776f, 0.9919f },
      { -0.9927f, -0.8881f, 0.0f, 0.8881f, 0.9925f } },
    { { -0.9699f, -0.5f, 0.0f, 0.5f, 0.9698f },
      { -0.9986f, -0.8407f, 0.0f, 0.8407f, 0.9984f },
      { -0.9988f, -0.8756f, 0.0f, 0.8756f, 0.9985f } },
    { { -0.8592f, -0.5f, 0.0f, 0.5f, 0.8591f },
      { -0.9992f, -0.999f, 0.0f, 0.999f, 0.999f },
      { -0.9992f, -0.999f, 0.0f, 0.999f, 0.999f } },
};

// One side (x < 0 or x > 0) of an anchor curve as a function of u = |x|,
// passing through 0, p at u = 0.5 and q at u = 1.
struct SideShape
{
    enum Kind { saturate, flatTop, fold } kind = saturate;
    double gain = 1.0;
    double drive = 1.0;
    double level; // value at u = 0.5
    double end;   // value at u = 1

    SideShape(double p, double q) : level(p), end(q)
    {
        const double r = q / p;
        if (std::abs(r - 1.0) <= 1.0e-3)
        {
            // Hard saturation: reaches p by u = 0.5, then moves linearly to q.
            kind = flatTop;
            drive = 12.0;
            gain = p / std::tanh(0.5 * drive);
        }
        else if (r > 1.0)
        {
            // gain * tanh(drive * u): tanh(D) / tanh(D / 2) = 2 / (1 + t^2) with t = tanh(D / 2).
            const double t = std::clamp(std::sqrt(2.0 / r - 1.0), 1.0e-4, 1.0 - 1.0e-9);
            kind = saturate;
            drive = 2.0 * std::atanh(t);
            gain = p / t;
        }
        else
        {
            // gain * sin(drive * u), which folds back after its crest: sin(D) / sin(D / 2) = 2 cos(D / 2).
            kind = fold;
            drive = 2.0 * std::acos(r / 2.0);
            gain = p / std::sin(0.5 * drive);
        }
    }

    double operator()(double u) const
    {
        switch (kind)
        {
            case flatTop: return u < 0.5 ? gain * std::tanh(drive * u) : level + (end - level) * (2.0 * u - 1.0);
            case fold: return gain * std::sin(drive * u);
            default: return gain * std::tanh(drive * u);
        }
    }
};

// Anchor curve sampled on the 129 points.
void sampleAnchor(const float (&v)[5], float* out)
{
    const SideShape negative(-(double) v[1], -(double) v[0]);
    const SideShape positive((double) v[3], (double) v[4]);
    const double atZero = v[2];

    for (int k = 0; k < shaperPointCount; ++k)
    {
        const double x = (k - 64) / 64.0;
        const double u = std::abs(x);
        const double side = x < 0.0 ? -negative(u) : positive(u);
        double y = side;
        if (u < 0.5 && atZero != 0.0)
        {
            // Moves the centre to its value with a smoothstep bump over the base curve's
            // own output, vanishing at |x| = 0.5; the small bump keeps the curve monotonic.
            const double edge = x < 0.0 ? -(double) v[1] : (double) v[3];
            const double t = std::min(std::abs(side) / edge, 1.0);
            y += atZero * (1.0 - t * t * (3.0 - 2.0 * t));
        }
        out[k] = (float) y;
    }
    for (int a = 0; a < 5; ++a)
        out[anchorPoints[a]] = v[a];
}

// How the curves are made: each curve is fixed at amounts 0, 0.5 and 1 by its five
// values at x = -1, -0.5, 0, 0.5, 1. Per side of x = 0 such an anchor curve is a
// scaled tanh fitted through the side's values at |x| = 0.5 and 1; a side that falls
// back is a scaled sine instead, and a side whose two values (nearly) agree is a steep
// tanh (drive 12) that reaches its level at |x| = 0.5 and runs straight on to its
// value at 1. A smoothstep bump over the curve's own output gives the centre its value
// (types 1 and 3). The rows in between blend their two neighbouring anchor curves
// point by point with the ease-out weight 1 - (1 - s)^2, s the row's position between
// the anchor amounts, so the drive rises fastest at the low end of each segment.
ShaperTableData buildTable()
{
    ShaperTableData table {};
    float anchorCurves[anchorCount][shaperPointCount];

    for (int t = 0; t < shaperCurveCount; ++t)
    {
        for (int a = 0; a < anchorCount; ++a)
            sampleAnchor(anchors[t][a], anchorCurves[a]);

        for (int row = 0; row < shaperAmountCount; ++row)
        {
            const int segment = row <= anchorRows[1] ? 0 : 1;
            const float lo = shaperAmountAxis[(size_t) anchorRows[segment]];
            const float hi = shaperAmountAxis[(size_t) anchorRows[segment + 1]];
            const double s = (shaperAmountAxis[(size_t) row] - lo) / (double) (hi - lo);
            const double w = 1.0 - (1.0 - s) * (1.0 - s);

            float* out = table.data() + ((size_t) t * shaperAmountCount + (size_t) row) * shaperPointCount;
            for (int k = 0; k < shaperPointCount; ++k)
            {
                if (row == anchorRows[segment] || row == anchorRows[segment + 1])
                    out[k] = anchorCurves[row == anchorRows[segment] ? segment : segment + 1][k];
                else
                    out[k] = (float) ((1.0 - w) * anchorCurves[segment][k] + w * anchorCurves[segment + 1][k]);
            }
        }
    }
    return table;
}

} // namespace

const ShaperTableData& shaperTable()
{
    static const ShaperTableData table = buildTable();
    return table;
}

float shaperTableLookup(int curveType, float x, float amount)
{
    const int t = std::clamp(curveType, 0, shaperCurveCount - 1);
    // NaN inputs read as 0.
    amount = amount > 0.0f ? std::min(amount, 1.0f) : 0.0f;
    x = x > -1.0f ? std::min(x, 1.0f) : (x <= -1.0f ? -1.0f : 0.0f);

    int i = 0;
    while (i < shaperAmountCount - 2 && amount > shaperAmountAxis[(size_t) i + 1])
        ++i;
    const float a0 = shaperAmountAxis[(size_t) i];
    const float u = (amount - a0) / (shaperAmountAxis[(size_t) i + 1] - a0);

    const float p = 64.0f * x + 64.0f;
    const int k = std::min((int) p, shaperPointCount - 2);
    const float v = p - (float) k;

    const float* row0 = shaperTable().data() + ((size_t) t * shaperAmountCount + (size_t) i) * shaperPointCount;
    const float* row1 = row0 + shaperPointCount;
    const float y0 = row0[k] + v * (row0[k + 1] - row0[k]);
    const float y1 = row1[k] + v * (row1[k + 1] - row1[k]);
    return y0 + u * (y1 - y0);
}

} // namespace nemra::dsp

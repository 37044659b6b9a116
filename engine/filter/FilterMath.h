#pragma once

#include "engine/filter/MultimodeFilter.h"

#include <cmath>

// Small helpers shared by the multimode filter's frame and its models.
namespace nemra::dsp
{

constexpr float kPi = 3.14159265358979f;

/** Clamp in which a value that is not lo or more (NaN included) becomes lo. */
inline float clampSafe (float v, float lo, float hi) noexcept
{
    return ! (v >= lo) ? lo : (v > hi ? hi : v);
}

inline float lerp (float t, float a, float b) noexcept
{
    return a + t * (b - a);
}

/** tan (pi f / fs) with f limited to 5 Hz .. 0.49 fs. */
inline float prewarpAt (float hz, const FilterBlockValues& b) noexcept
{
    return std::tan (kPi * clampSafe (hz, 5.0f, b.maxCutoff) / b.sampleRate);
}

/** prewarpAt through quickTan, for banks of values worked out every sample while the cutoff
    moves; now and then one ulp from prewarpAt. */
inline float quickPrewarpAt (float hz, const FilterBlockValues& b) noexcept
{
    return quickTan (kPi * clampSafe (hz, 5.0f, b.maxCutoff) / b.sampleRate);
}

/** Index i (1 .. n-1) of the segment x[i-1] < v <= x[i]; v up to x[1] gives 1, v above x[n-2] gives n-1. */
int findSegment (const float* x, int n, float v) noexcept;

/** (v - x[i-1]) / (x[i] - x[i-1]) clamped to 0..1. */
float segmentFraction (const float* x, int i, float v) noexcept;

} // namespace nemra::dsp

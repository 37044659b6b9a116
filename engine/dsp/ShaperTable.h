#pragma once

#include <array>

namespace nemra::dsp
{

// Eight sampled waveshaping curves over 23 drive amounts:
// 0 "Soft Clip", 1 "Diode 1", 2 "Diode 2", 3 "Zero-Square", 4 "Asym",
// 5 "Stomp Box", 6 "Tape Sat.", 7 "Soft Sat.".
inline constexpr int shaperCurveCount = 8;
inline constexpr int shaperAmountCount = 23;
inline constexpr int shaperPointCount = 129; // point k is the input x = (k - 64) / 64

inline constexpr std::array<float, shaperAmountCount> shaperAmountAxis {
    0.0f,  0.01f, 0.02f, 0.05f, 0.1f, 0.15f, 0.2f, 0.25f, 0.3f,  0.35f, 0.4f, 0.45f,
    0.5f,  0.55f, 0.6f,  0.65f, 0.7f, 0.75f, 0.8f, 0.85f, 0.9f,  0.95f, 1.0f
};

using ShaperTableData = std::array<float, shaperCurveCount * shaperAmountCount * shaperPointCount>;

// The table, curve-major, then amount row, then point. Built once on first use
// (thread-safe), read without locks afterwards.
const ShaperTableData& shaperTable();

// Bilinear lookup (point, then amount row). curveType is clamped to 0..7,
// x to -1..1, amount to 0..1.
float shaperTableLookup(int curveType, float x, float amount);

} // namespace nemra::dsp

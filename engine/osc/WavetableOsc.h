#pragma once

#include "engine/osc/OscCommon.h"

#include <array>

namespace nemra
{
struct SampledCurve;
}

namespace nemra::dsp
{

class Wavetable;

struct WeightedWavetable
{
    const Wavetable* table = nullptr;
    float weight = 0.0f;
};

// Morph weights at or below this are left out of the blend.
inline constexpr float kMorphWeightThreshold = 0.0001f;

// The tables one call reads and their weights: the own table with weight 1 when
// settings.morphCount < 1; otherwise every corner of settings.morphTables that is present and
// weighs more than the threshold, in corner order, falling back to the own table when none
// does. Tables without band-limited levels are left out. Returns the number of entries (0..4).
int wavetableBlendList(const OscRenderSettings& settings, const Wavetable& own,
                       std::array<WeightedWavetable, 4>& out) noexcept;

// Renders one wavetable oscillator of one voice for n samples: adds into left and right and,
// when mono is given, clears it and writes the unpanned, level-free sum of the unison voices.
// sources holds the voice's eight per-sample source buffers (entries or the whole table may be
// null); remapCurve serves "Remap 1", "Remap 2" and "Remap 4" (may be null). Audio thread only:
// allocates nothing.
void renderWavetableOsc(OscVoiceState& state, const OscRenderSettings& settings, const Wavetable& table,
                        const SampledCurve* remapCurve, const float* const* sources, float* left, float* right,
                        float* mono, int n) noexcept;

// Lanes of the vector kernels that render unison voices: 8 (the default; AVX2, used where the
// CPU has it) or 4, which give the same samples; 1 renders every voice sample by sample, as the
// reference for tests and benchmarks.
void setWavetableKernelLanes(int lanes) noexcept;

} // namespace nemra::dsp

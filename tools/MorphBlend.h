#pragma once

#include "model/Patch.h"
#include "model/MorphData.h"

#include <array>
#include <memory>
#include <vector>

namespace nemra
{

/** Freezes the morph at the given weights into a self-contained patch named "Morph": the
    merged patch with `values` (the morphed parameter values in registry order), cloned effect
    racks without the units that are practically absent, crossfaded wavetables and differing
    LFO shapes mixed at the weights, and only the modulation routes that still act, compacted
    to the front. Message thread; allocates. */
Patch makeMorphBlend (const Patch& merged, const MorphData& data, const std::array<float, 4>& weights,
                      const std::vector<float>& values);

/** The corner tables mixed at the weights (not renormalised) into one table named
    "Morph blend" with as many frames as the largest weighted table; each table is resampled
    across the output frames. Corners of weight 1e-4 or less and missing tables are ignored. */
std::shared_ptr<const dsp::Wavetable> blendCornerWavetables (
    const std::array<std::shared_ptr<const dsp::Wavetable>, 4>& tables, const std::array<float, 4>& weights);

} // namespace nemra

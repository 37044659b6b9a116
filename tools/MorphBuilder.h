#pragma once

#include "model/MorphSet.h"
#include "model/MorphData.h"

#include <array>

namespace nemra
{

/** Merges the four morph corners into one playable patch and the MorphData that says how it
    changes with the corner weights. `weights` give the merged patch the values of the current
    position; the merged effect units are prepared for sampleRate and maxBlockSize, the filter
    bank (when the corners use different filter types) for filterSampleRate and maxVoices.
    With no corner loaded the result is the init patch with empty data. Message thread;
    allocates; never fails. */
MorphBuildResult buildMorph (const std::array<MorphCorner, 4>& corners, const std::array<float, 4>& weights,
                             double sampleRate, int maxBlockSize, float filterSampleRate, int maxVoices);

} // namespace nemra

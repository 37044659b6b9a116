#pragma once

#include "engine/dsp/RealFft.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace nemra
{

constexpr int kVitalFrameSize = 2048;
constexpr int kVitalFrames = 256;
constexpr int kVitalBins = kVitalFrameSize / 2 + 1;
constexpr int kVitalMaxKeyframes = 257;

/** Table position (0..256) of frame f of 256: f * 256 / 255. */
constexpr double vitalFramePosition (int frame) noexcept { return frame * 1.003921568627451; }

/** A modifier setting at a table position: its keyframes sorted by position, held until the
    next keyframe (interpolation_style 0) or interpolated linearly; the default without keyframes. */
double vitalModifierValue (const juce::var& modifier, const juce::String& setting, double position, double fallback);

/** Applies one wavetable modifier ("Wave Folder", "Wave Warp", "Phase Shift", "Frequency Filter",
    "Wave Window") to 256 frames of 2048 samples in place. False, frames untouched, for any other
    type. Samples that come out non-finite become 0. */
bool applyVitalModifier (const juce::var& modifier, std::vector<float>& frames, dsp::RealFft& fft);

/** A frame's peak-to-peak span measured from zero: max(0, largest) - min(0, smallest). Vital
    scales a frame it normalises to a span of 2. */
double vitalFrameSpan (const float* frame) noexcept;

/** Sets every sample that is not a finite number to 0. */
void zeroNonFinite (float* samples, size_t count) noexcept;

} // namespace nemra

#pragma once

#include "convert/vital/VitalReaders.h"
#include "model/Curve.h"

#include <juce_core/juce_core.h>

namespace nemra
{

/** A Vital line object ("points" as x, y pairs, "powers", "smooth"); the powers are cut or
    padded with 0 to one per point. */
VitalLine readVitalLfoShape (const juce::var& line);

/** The line as an own curve (y upward, bend = power / 10); fewer than two points give the
    default curve. */
Curve curveFromVitalLine (const VitalLine& line);

/** A new Vital line object for the curve ("name", "num_points", "points", "powers", "smooth"). */
juce::var writeVitalLfoShape (const Curve& curve, const juce::String& name);

/** Rate in Hz at 120 BPM of a Vital LFO-like block ("sync", "tempo", "frequency" after the
    prefix); every tempo mode counts as plain tempo. */
float vitalRateHz (const juce::var& settings, const juce::String& prefix);

/** The own synced LFO rate value for a length in beats: the nearest of 128 ... 1/128 beats as
    100 * ((2k + 1) / 28)^4, not clamped to the parameter's range. */
float vitalSyncedRate (double beats) noexcept;

} // namespace nemra

#pragma once

#include "convert/vital/VitalReaders.h"
#include "model/Curve.h"
#include "model/SafeJson.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nemra
{

/** Most points of a Vital line: Vital keeps the first this many and drops the rest. */
constexpr std::size_t kVitalMaxLinePoints = 100;

/** A Vital file's text with the array of every "points" key cut to its first
    2 x kVitalMaxLinePoints items and of every "powers" key to kVitalMaxLinePoints, as Vital keeps
    them (arrays within an item count as one): a line of many points costs its parse no more than
    one of 100. The whole text is read as parseJsonSafely reads it at that depth, the items cut
    too: a text it would refuse comes back as it is, for the parser to refuse. */
std::string vitalTextWithLinesCut (std::string_view text, int maxDepth = JsonLimits {}.maxDepth);

/** A Vital line object ("points" as x, y pairs, "powers", "smooth"), its first
    kVitalMaxLinePoints points; the powers are cut or padded with 0 to one per point. */
VitalLine readVitalLfoShape (const juce::var& line);

/** The own bend whose segment plays a Vital line segment of that power: Vital bends a segment's
    way t as (e^(p t) - 1) / (e^p - 1), the own segment as the same law of its curvature, so the
    bend is the one whose curvature is the power (held within the bend's reach). */
float vitalBendForPower (double power) noexcept;

/** The Vital segment power an own bend plays (its curvature). */
double vitalPowerOfBend (float bend) noexcept;

/** The line as an own curve (y upward, each segment's bend playing its power); fewer than two
    points give the default curve. */
Curve curveFromVitalLine (const VitalLine& line);

/** A new Vital line object for the curve ("name", "num_points", "points", "powers", "smooth"). */
juce::var writeVitalLfoShape (const Curve& curve, const juce::String& name);

/** Rate in Hz at 120 BPM of a Vital LFO-like block ("sync", "tempo", "frequency" after the
    prefix); dotted and triplet notes are played as such, the key-tracked mode as plain tempo. */
float vitalRateHz (const juce::var& settings, const juce::String& prefix);

/** The own synced LFO rate value for a length in beats: the nearest of 128 ... 1/128 beats as
    100 * ((2k + 1) / 28)^4, not clamped to the parameter's range. */
float vitalSyncedRate (double beats) noexcept;

/** Vital's key-tracked LFO rate in Hz for a note: the note's pitch moved by `semitones`. */
double vitalKeytrackHz (double note, double semitones) noexcept;

/** The curve of the route by which the Note source (note / 127) plays a key-tracked rate on an
    own LFO at ten times its rate and at rate 0 of its own: one point per note at the normalised
    rate of vitalKeytrackHz, held at the LFO's top of 1000 Hz. */
Curve vitalKeytrackRateCurve (double semitones);

/** The semitones of a key-tracked rate curve; none when the curve is not one. */
std::optional<double> vitalKeytrackSemitones (const Curve& curve);

/** Vital smooths an LFO's output over its "smooth_time" t with one pole of time constant
    2^t / 3.4 s (fitted on its key-tracked LFO at Vital's default t of -7.5: 1.63 ms). The own
    LFO's "Smooth" percent for t; 0 where Vital's time constant lies below the own shortest. */
float ownLfoSmoothForVital (double smoothTime);

/** Vital's "smooth_time" of an own LFO "Smooth" percent above 0. */
double vitalLfoSmoothTime (float smooth);

} // namespace nemra

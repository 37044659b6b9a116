#pragma once

#include "model/Curve.h"
#include "model/ModRouting.h"
#include "model/ParamRegistry.h"

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <span>
#include <string_view>

namespace nemra
{

struct Patch;

namespace fx
{
class FxUnit;
}

/** The patch's value of a parameter instance; importers write every parameter through it. */
float& importedParam (Patch& patch, ModuleType module, int instance, int index);

/** Writes the value through the parameter's spec (clamped, whole kinds rounded). */
void setImportedParam (Patch& patch, ModuleType module, int instance, int index, double value);

/** The route destination of a parameter instance. */
ModDestination paramDestination (ModuleType module, int instance, int index);

/** The function sampled at n + 1 evenly spaced x in 0..1 (n below 1 reads as 1), y clamped
    to 0..1 (NaN gives 0), as straight segments. */
Curve curveFromFunction (const std::function<float (float)>& f, int n);

/** The x in lo..hi where the monotonic function reaches the target, by 48 bisection steps;
    a target outside the function's range gives the nearer end. */
double invertCurve (const std::function<double (double)>& f, double target, double lo, double hi);

/** Where a function with one minimum between lo and hi has it, by that many golden-section
    steps (the middle of the last interval). */
double goldenMinimum (const std::function<double (double)>& f, double lo, double hi, int steps);

// Hive's knob curves, shared by its importer and exporter. Knobs below their range or NaN
// read as the low end.

/** Envelope and glide times in seconds for a knob 0..100. */
double hiveTimeCurve (double knob);

/** Own normalised cutoff 0..1 for a knob 0..150 of a Hive filter type. */
double hiveCutoffCurve (int hiveFilterType, double knob);

/** Piecewise linear through six values at knob 0, 25, 50, 75, 90, 100. */
double hiveKnobLookup (std::span<const double, 6> values, double knob);

/** Six resonance values then six level gains in dB, at the knob points of hiveKnobLookup. */
std::array<double, 12> hiveResonanceTable (int hiveFilterType);

/** Own unison detune for a knob 0..100. */
double hiveDetuneCurve (double knob);

/** A knob 0..100 as 0..1. */
double hivePercent (double knob);

/** Position of the name among the filter type names (exact match); 1 when absent. */
int filterTypeByName (const juce::String& name);

/** Position of the name among the distortion kinds (exact match); 0 when absent. */
int distortionTypeByName (const juce::String& name);

/** Index of the unit's parameter with that id (exact match), -1 when none. */
int fxParamIndex (const fx::FxUnit& unit, std::string_view id);

/** A knob write to the unit's parameter of that id (constrained, change counted); an unknown
    id changes nothing. */
void setFxParamByName (fx::FxUnit& unit, std::string_view id, float value);

/** Whether the unit sounds where it stands: switched on, not bypassed and present (a rack
    passes a unit that is none of these by). */
bool fxUnitPlays (const fx::FxUnit& unit);

} // namespace nemra

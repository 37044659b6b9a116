#pragma once

#include "model/Curve.h"
#include "model/ModRouting.h"
#include "model/ParamSpec.h"

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <vector>

namespace nemra
{

struct VitalImport;

/** A Vital parameter an own route destination corresponds to: its name (also the Vital
    modulation destination), its range in Vital's units and the law from a Vital value to the
    own parameter's plain value. */
struct Law
{
    juce::String name;
    double lo = 0.0;
    double hi = 1.0;
    std::function<double (double)> toOwn;
    double beyond = 0.0; // own normalised value per Vital unit past lo and hi (0: see vitalRouteTarget)
};

/** Another own value that the import sets from the same Vital parameter: where it is, its spec
    and the law from a Vital value to its plain value. */
struct DestAlong
{
    ModDestination dest;
    const ParamSpec* spec = nullptr;
    std::function<double (double)> toOwn;
};

/** The own destination a Vital modulation destination stands for, with the Vital parameter's
    range and the law from a Vital value to the own parameter's plain value; `along` holds the
    other own values the import sets from that parameter, which a route takes along. */
struct Dest
{
    ModDestination dest;
    const ParamSpec* spec = nullptr;
    double lo = 0.0;
    double hi = 1.0;
    std::function<double (double)> toOwn;
    double beyond = 0.0; // as Law::beyond
    std::vector<DestAlong> along;
};

/** The Vital source name of an own source; empty when Vital has none. LFO 9 and 10 are
    Vital's random generators 1 and 2. */
juce::String vitalSourceName (ModSource source);

/** The own source for a Vital source name, 0 when there is none. `envStandIn` holds the own
    LFOs (0..9, or -1) that stand in for Vital's envelopes 5 and 6. */
ModSource ownSourceForVital (const std::array<int, 2>& envStandIn, const juce::String& name);

/** What the export's laws depend on: the factors it divided each oscillator's level by, the
    semitones it added to each filter's cutoff for key tracking, and the law the import reads each
    filter's resonance by. */
struct VitalLawContext
{
    std::array<double, 3> levelFactors { 1.0, 1.0, 1.0 };
    std::array<double, 2> cutoffOffsets {};
    std::array<std::function<double (double)>, 2> resonanceLaws {}; // a filter's calibrated resonance (empty: x 100)
};

/** The Vital parameter of an own module parameter destination; false (law untouched) when it
    has none. */
bool findVitalLaw (const ModDestination& dest, const VitalLawContext& context, Law& law);

/** The own normalised value (0..1) that the Vital value v stands for: v clamped into the law's
    range, mapped by the law, constrained and normalised by the spec. */
float normalisedForVital (const ParamSpec& spec, const Law& law, double v);

/** A route's target value v (in Vital's units) as the own normalised value. Vital clamps a
    modulated value only after the source has scaled the route, so where `beyond` is not 0 a
    target past lo or hi goes on in a straight line and the engine clamps the sum; where it is 0,
    so does a target past an end that the law takes to an end of the own range (at the law's mean
    slope). */
float vitalRouteTarget (const ParamSpec& spec, double lo, double hi, const std::function<double (double)>& toOwn,
                        double beyond, double v);

/** The own route depth (normalised) of a Vital route of `amount` on a setting at `base` whose
    range spans `span`, with n a Vital value to the own normalised value. Vital adds source x
    amount x span, and (source - 0.5) x amount x span when the route is bipolar; the own bipolar
    route adds (source - 0.5) x depth. */
template <typename ToNormalised>
float vitalRouteDepth (const ToNormalised& n, double base, double amount, double span, bool bipolar)
{
    return bipolar ? n (base + 0.5 * amount * span) - n (base - 0.5 * amount * span) : n (base + amount * span) - n (base);
}

/** Where a route's source at x comes out after its shaping: through its drawn curve when that is
    on, else through its power (the route's "curve" parameter). */
float routeInputAt (const ModSlot& route, float power, float x) noexcept;

/** Vital adds its routes before a setting's law, the engine adds own routes after it: of two
    one-way routes on one setting, each following the law from where the setting rests, the pair
    misses n (base + t1 + t2) - n (base + t1) - n (base + t2) + n (base), with n a Vital value to the
    own normalised value and t1, t2 the routes' travels (Vital's units) at their sources' values.
    This is the one-way own route from the first route's source scaled by the second's that adds
    it, exact wherever either source is at an end: its amount (percent) and its curves, read at
    the positions x1 and x2 (steps kept). Amount 0 when the pair adds up alike. */
struct VitalSumRoute
{
    float amount = 0.0f;
    Curve curve, auxCurve;
};
VitalSumRoute vitalSumRoute (const std::function<double (double)>& n, double base, const std::function<double (double)>& t1,
                             const std::function<double (double)>& t2, const std::vector<CurvePoint>& x1,
                             const std::vector<CurvePoint>& x2);

/** Vital plays a route whose stereo switch is on inverted on the right channel. On a filter's
    cutoff the own filter's stereo spread plays that, up to an octave either way: the own route
    amount on the filter's `stereo` for a Vital amount on its cutoff, and back (one-way and
    bipolar routes alike: both swing by amount x the cutoff's range). */
float vitalStereoCutoffRoute (double amount) noexcept;
double vitalStereoCutoffAmount (double routeAmount) noexcept;

/** The own destination the import built for a Vital parameter name; false when it has none
    (`out` may then be partly set). */
bool findVitalDest (const VitalImport& state, const juce::String& name, Dest& out);

} // namespace nemra

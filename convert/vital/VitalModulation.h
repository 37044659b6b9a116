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
    bool straight = false; // the own normalised value goes at `beyond` per Vital unit over the whole range (a level)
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
    bool straight = false; // as Law::straight
    std::vector<DestAlong> along;
};

/** The Vital source name of an own source; empty when Vital has none. LFO 9 and 10 are
    Vital's random generators 1 and 2. */
juce::String vitalSourceName (ModSource source);

/** The own source for a Vital source name, 0 when there is none. `envStandIn` holds the own
    LFOs (0..9, or -1) that stand in for Vital's envelopes 5 and 6. */
ModSource ownSourceForVital (const std::array<int, 2>& envStandIn, const juce::String& name);

/** How the export writes an own LFO's rate: free (Vital's frequency), free at ten times its rate,
    synced (Vital's tempo), or with no rate Vital reads (key-tracked, or a synced random LFO). */
enum class VitalLfoRate
{
    free,
    tenfold,
    synced,
    none,
};

/** What the export's laws depend on: the factors it divided each oscillator's level by, the
    semitones it added to each filter's cutoff for key tracking, the laws the import reads each
    filter's resonance and drive and each oscillator's warp by, how it wrote each LFO's rate, and
    where Vital's sample came from (an oscillator, or the noise with the factor it divided the
    noise's level by). */
struct VitalLawContext
{
    std::array<double, 3> levelFactors { 1.0, 1.0, 1.0 };
    std::array<double, 2> cutoffOffsets {};
    std::array<std::function<double (double)>, 2> resonanceLaws {}; // a filter's calibrated resonance (empty: x 100)
    std::array<std::function<double (double)>, 3> warpLaws {}; // an oscillator's warp amount (empty: no Vital warp)
    std::array<double, 2> driveFactors { 1.0, 1.0 };           // own drive per Vital drive of each filter
    std::array<VitalLfoRate, 10> lfoRates {};
    int sampleOsc = -1;            // the oscillator written as Vital's sample (-1: none)
    bool noiseIsSample = false;    // the noise written as Vital's sample
    double noiseLevelFactor = 1.0;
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
    slope). A `straight` law goes on in its line past the own range's ends within lo and hi too. */
float vitalRouteTarget (const ParamSpec& spec, double lo, double hi, const std::function<double (double)>& toOwn,
                        double beyond, bool straight, double v);

/** The own route depth (normalised) of a Vital route of `amount` on a setting at `base` whose
    range spans `span`, with n a Vital value to the own normalised value. Vital adds source x
    amount x span, and (source - 0.5) x amount x span when the route is bipolar; the own bipolar
    route adds (source - 0.5) x depth. */
template <typename ToNormalised>
float vitalRouteDepth (const ToNormalised& n, double base, double amount, double span, bool bipolar)
{
    return bipolar ? n (base + 0.5 * amount * span) - n (base - 0.5 * amount * span) : n (base + amount * span) - n (base);
}

/** The own route that adds `path` (own normalised offsets from where its destination rests) at
    the positions `xs` of its source: its amount (percent), bipolar switch (when the path has both
    signs) and a curve through those positions, steps kept. An own route moves at most the whole
    range one way (half of it each way when bipolar): a path past that is held there, where the
    engine's clamp of the destination stops a one-way route alone anyway. */
struct VitalFollowedRoute
{
    float amount = 0.0f;
    bool bipolar = false;
    Curve curve;
};
VitalFollowedRoute vitalFollowedRoute (const std::vector<CurvePoint>& xs, const std::vector<double>& path);

/** The Vital amount (-1..1) of an own route on a setting with a Vital law, n taking a Vital value
    to the own normalised value, that rests at Vital's x0 over a range of `span`: the route's
    amount (percent), bipolar switch, power and, when on, its curve. Without a curve the amount
    whose depth is the route's; with one, the amount whose path through the law, as the import
    makes the route, comes nearest the route's, each point weighed by Vital's input there (the
    same route comes back where the import followed the law). Where a law steps, a stretch of
    amounts plays alike: the amount is the middle of the one that reads back into itself, and 0
    where the stretch holds 0 (the law holds still there). `beyondReach`: the route travels further
    than a Vital route moves (the amount is then Vital's largest). `bipolar`: the Vital route's
    switch, the route's own unless a Vital route of the other kind plays nearer (a law that stops
    or turns back can make a one-way route of a Vital route both ways, and the other way round). */
struct VitalLawAmount
{
    double amount = 0.0;
    bool bipolar = false;
    bool beyondReach = false;
};

/** How the import reads the route back. `followed`: it follows the law along the source (false for
    a route scaled by another source, which it plays straight between the law's ends). `heldToReach`:
    it makes room for the top the route reaches (a level), so a route fitted to a curve reaches no
    further either way than the route itself. */
struct VitalLawReading
{
    bool followed = true;
    bool heldToReach = false;
};

VitalLawAmount vitalAmountThroughLaw (const std::function<double (double)>& n, double x0, double span, const ModSlot& route,
                                      double amount, bool bipolar, float power, VitalLawReading reading = {});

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

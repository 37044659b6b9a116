#pragma once

#include "convert/vital/VitalDestinations.h"
#include "convert/vital/VitalRoutePlan.h"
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

} // namespace nemra

#pragma once

#include "convert/vital/VitalDestinations.h"
#include "convert/vital/VitalRoutePlan.h"
#include "model/Patch.h"

#include <functional>

namespace nemra
{

/** The Vital amount (-1..1) of an own route on a destination with a Vital law that rests at
    Vital's x0, whose route moves it by amount x `span` (the law's range; twice that for a route an
    aux source scales, written as Vital's source on a route's amount): the route's amount (percent),
    bipolar switch, power and, when on, its curve. Without a curve the amount whose depth is the
    route's; with one, the amount whose path through the law, as the import makes the route,
    comes nearest the route's, each point weighed by Vital's input there (the same route comes back
    where the import followed the law). Where a law steps, a stretch of amounts plays alike: the
    amount is the middle of the one that reads back into itself, and 0 where the stretch holds 0
    (the law holds still there). `followed`: the import follows the law along the source (a plain
    route on a destination vitalFollowsRouteLaw takes; a scaled one it plays straight between the
    law's ends). On a straight law (a level) the import makes room for the top a route reaches, so
    a route fitted to a curve reaches no further either way than the route itself. `beyondReach`:
    the route travels further than a Vital route moves (the amount is then Vital's largest).
    `bipolar`: the Vital route's switch, the route's own unless a Vital route of the other kind
    plays nearer (a law that stops or turns back can make a one-way route of a Vital route both
    ways, and the other way round). `power` is the Vital power the route is written with, through
    which the import reads its input (readVitalPower). Every search is bounded. */
/** The single-precision value from `from` towards `to` (inclusive) nearest `from` where `holds`
    turns true, `holds` being false at `from` and, past that value, true all the way to `to`; `to`
    when it holds nowhere before. At most 33 tests, however many values lie between. */
float vitalFirstHolding (float from, float to, const std::function<bool (float)>& holds);

struct VitalLawAmount
{
    double amount = 0.0;
    bool bipolar = false;
    bool beyondReach = false;
    double power = 0.0; // the Vital power it was fitted with
    bool exact = false; // the import makes the route of it again, point for point (the law's inverse found it)
};

VitalLawAmount vitalAmountThroughLaw (const Dest& dest, double x0, double span, const ModSlot& route, double amount, bool bipolar,
                                      double power, bool followed);

/** How far the route the import makes of a Vital route (amount, switch and power as `through`
    holds them) plays from an own route with a drawn curve over its source: the root mean square
    of the difference, in the destination's normalised range. */
double vitalRouteMismatch (const Dest& dest, double x0, double span, const ModSlot& route, double amount, bool bipolar,
                           const VitalLawAmount& through, bool followed);

/** The Vital amount, switch and power whose route, as the import makes it, plays nearest an own
    route with a drawn curve (vitalAmountThroughLaw at each power of a bounded search over Vital's
    -10..10). */
VitalLawAmount vitalPowerAndAmountThroughLaw (const Dest& dest, double x0, double span, const ModSlot& route, double amount, bool bipolar,
                                              bool followed);

} // namespace nemra

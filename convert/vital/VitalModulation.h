#pragma once

#include "convert/vital/VitalDestinations.h"
#include "convert/vital/VitalRoutePlan.h"
#include "model/Patch.h"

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
struct VitalLawAmount
{
    double amount = 0.0;
    bool bipolar = false;
    bool beyondReach = false;
};

VitalLawAmount vitalAmountThroughLaw (const Dest& dest, double x0, double span, const ModSlot& route, double amount, bool bipolar,
                                      double power, bool followed);

} // namespace nemra

#include "convert/vital/VitalModulation.h"

#include "convert/ConvertHelpers.h"
#include "convert/vital/VitalExport.h"
#include "engine/VoiceModulation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>

namespace nemra
{

namespace
{

/** The own route amount (percent) the import gives Vital amount a on a law resting at x0 over a
    range of `span`, in its single precision. */
double importedDepth (const Dest& dest, double x0, double a, double span, bool bipolar)
{
    return vitalRouteDepthPercent (vitalRouteDepth (dest, x0, a, span, bipolar));
}

/** Single-precision values in order: an integer per value, so that a bounded bisection can walk
    between two of them. */
std::int64_t floatOrdinal (float f) noexcept
{
    std::int32_t bits;
    std::memcpy (&bits, &f, sizeof bits);
    return bits >= 0 ? (std::int64_t) bits : -(std::int64_t) (bits & 0x7fffffff);
}

float ordinalFloat (std::int64_t ordinal) noexcept
{
    const auto bits = ordinal >= 0 ? (std::int32_t) ordinal : (std::int32_t) ((-ordinal) | 0x80000000LL);
    float f;
    std::memcpy (&f, &bits, sizeof f);
    return f;
}

} // namespace

float vitalFirstHolding (float from, float to, const std::function<bool (float)>& holds)
{
    std::int64_t lo = floatOrdinal (from), hi = floatOrdinal (to);
    const bool up = hi >= lo;
    // lo: does not hold; hi: holds (or the end).
    while (up ? hi - lo > 1 : lo - hi > 1)
    {
        const std::int64_t mid = lo + (hi - lo) / 2;
        (holds (ordinalFloat (mid)) ? hi : lo) = mid;
    }
    return ordinalFloat (hi);
}

namespace
{

float firstHolding (float from, float to, const std::function<bool (float)>& holds)
{
    return vitalFirstHolding (from, to, holds);
}

/** Amounts -1..1 on a grid. */
constexpr int kGrid = 256;
double gridAmount (int k) noexcept
{
    return -1.0 + 2.0 * k / kGrid;
}

/** The stretch of amounts around the nearest on the grid (or `seed`, where that is as near) over
    which `distance` holds exactly still: a law that steps (a synced rate) plays one route over such
    a stretch. */
struct AmountStretch
{
    int best = 0; // the grid's nearest
    double lo = 0.0, hi = 0.0;

    /** The amount that stands for the stretch: its middle in single precision, which reads back
        into it; 0 when the stretch holds 0 (the law holds still there, so it plays no route). */
    double middleOrZero() const noexcept { return lo <= 0.0 && hi >= 0.0 ? 0.0 : (double) (float) (0.5 * (lo + hi)); }
};

AmountStretch nearestStretch (const std::function<double (double)>& distance, double seed = std::numeric_limits<double>::quiet_NaN())
{
    std::vector<double> d (kGrid + 1);
    AmountStretch out;
    for (int k = 0; k <= kGrid; ++k)
        if ((d[(size_t) k] = distance (gridAmount (k))) < d[(size_t) out.best])
            out.best = k;
    double least = d[(size_t) out.best], inside = gridAmount (out.best);
    if (std::isfinite (seed))
        if (const double atSeed = distance (seed); atSeed <= least)
            least = atSeed, inside = seed;

    const auto edge = [&] (double in, double outside)
    {
        for (int i = 0; i < 40; ++i)
        {
            const double mid = 0.5 * (in + outside);
            (distance (mid) == least ? in : outside) = mid;
        }
        return in;
    };
    // Out from the inside point along the grid while the distance holds, then to the edge between.
    double in = inside;
    int k = (int) std::ceil ((inside + 1.0) * kGrid / 2.0) - 1;
    for (; k >= 0 && d[(size_t) k] == least; --k)
        in = gridAmount (k);
    out.lo = k >= 0 ? edge (in, gridAmount (k)) : -1.0;
    in = inside;
    k = (int) std::floor ((inside + 1.0) * kGrid / 2.0) + 1;
    for (; k <= kGrid && d[(size_t) k] == least; ++k)
        in = gridAmount (k);
    out.hi = k <= kGrid ? edge (in, gridAmount (k)) : 1.0;
    return out;
}

/** The routes the import makes of Vital amounts on a law resting at x0 over a range of `span`,
    read as the import reads them (vitalFollowLaw): through the law's path where it follows the law
    and the path strays from the straight route, else straight with the depth at the law's end. */
class LawRoutes
{
public:
    LawRoutes (const Dest& destination, double x0, double span, double power, bool bipolar, bool followed)
        : dest (destination), base (x0), range (span), bothWays (bipolar), follows (followed), input (importedInput (power, bipolar))
    {
        played.resize (input.xs.size());
    }

    /** Where along the source the routes are read. */
    const std::vector<CurvePoint>& points() const noexcept { return input.xs; }

    /** The route's input there, after its power (and its switch's shift to come). */
    const std::vector<double>& inputs() const noexcept { return input.shaped; }

    /** Whether the import follows the law along the route of Vital amount a. */
    bool followsAt (double a) { return follows && vitalFollowLaw (dest, base, a * range, bothWays, input, 0.01 * straightDepth (a)).has_value(); }

    /** What the import's route of Vital amount a adds at each point. */
    const std::vector<double>& play (double a)
    {
        const double depth = straightDepth (a);
        const auto followed = follows ? vitalFollowLaw (dest, base, a * range, bothWays, input, 0.01 * depth) : std::nullopt;
        for (size_t i = 0; i < played.size(); ++i)
        {
            if (! followed)
                played[i] = depth * (input.shaped[i] - (bothWays ? 0.5 : 0.0));
            else
                played[i] = std::abs (followed->amount) > 0.0f
                                ? (double) followed->amount * (followed->curve.valueAt (input.xs[i].x) - (followed->bipolar ? 0.5 : 0.0))
                                : 0.0;
        }
        return played;
    }

    double distanceTo (const std::vector<double>& target, double a)
    {
        const auto& p = play (a);
        double sum = 0.0;
        for (size_t i = 0; i < p.size(); ++i)
            sum += (p[i] - target[i]) * (p[i] - target[i]);
        return sum;
    }

    /** On a law that steps, the amount that a route of amount a settles on: the middle of the
        stretch that plays a's route, then the middle of the stretch that plays the middle's,
        which that route, read back, gives again. */
    double settledStep (double a)
    {
        const std::vector<double> first = play (a);
        const double m = nearestStretch ([&] (double b) { return distanceTo (first, b); }, a).middleOrZero();
        const std::vector<double> second = play (m);
        return nearestStretch ([&] (double b) { return distanceTo (second, b); }, m).middleOrZero();
    }

private:
    double straightDepth (double a) const { return importedDepth (dest, base, a, range, bothWays); }

    /** Where the import reads a route of that Vital power along its source. */
    static VitalRouteInput importedInput (double power, bool bipolar)
    {
        ModSlot route;
        float curve = 0.0f;
        readVitalRouteShape (route, curve, nullptr, power, bipolar);
        return vitalRouteInput (route, curve);
    }

    const Dest& dest;
    double base, range;
    bool bothWays, follows;
    VitalRouteInput input;
    std::vector<double> played;
};

/** The Vital amount of a route, one way or both (`bipolar`), whose route as the import makes it
    plays nearest the own contributions `wanted` (at the points where the import reads a route of
    that power: LawRoutes::points), and the squared distance left. */
std::pair<double, double> fitThroughLaw (const Dest& dest, double x0, double span, const std::vector<double>& wanted, double power,
                                         bool bipolar, bool followed)
{
    LawRoutes routes (dest, x0, span, power, bipolar, followed);
    const auto distance = [&] (double a) { return routes.distanceTo (wanted, a); };

    // The nearest amount on a grid; a law that steps plays one route over a stretch of amounts,
    // and a stretch narrower than the grid's step may lie nearer still between its neighbours.
    auto stretch = nearestStretch (distance);
    if (stretch.hi - stretch.lo > 1.0e-6)
    {
        constexpr int kFine = 512;
        const double from = gridAmount (std::max (stretch.best - 1, 0)), to = gridAmount (std::min (stretch.best + 1, kGrid));
        double least = distance (gridAmount (stretch.best)), nearer = std::numeric_limits<double>::quiet_NaN();
        for (int i = 1; i < kFine; ++i)
            if (const double a = from + (to - from) * i / kFine, d = distance (a); d < least)
                least = d, nearer = a;
        if (std::isfinite (nearer))
            stretch = nearestStretch (distance, nearer);
        // A stretch out to an end of the amounts holds the law's end: the least amount that reaches
        // it, as for a route without a curve (more would only take the amount with the sources on it
        // into Vital's clamp).
        if (const double middle = stretch.middleOrZero(); middle != 0.0 && (stretch.lo <= -1.0 || stretch.hi >= 1.0))
        {
            const bool up = stretch.hi >= 1.0;
            const double least = distance (middle);
            const auto reaches = [&] (float a) { return distance (a) <= least; };
            const auto edge = (float) (up ? stretch.lo : stretch.hi);
            const double amount = reaches (edge) ? edge : firstHolding (edge, up ? 1.0f : -1.0f, reaches);
            return { amount, distance (amount) };
        }
        const double amount = routes.settledStep (stretch.middleOrZero());
        return { amount, distance (amount) };
    }

    // Any other law plays one route per amount: golden section between the grid's neighbours,
    // then the single-precision value nearest.
    const double lo = gridAmount (std::max (stretch.best - 1, 0)), hi = gridAmount (std::min (stretch.best + 1, kGrid));
    double amount = std::clamp (settleVitalSetting (distance, 0.0, goldenMinimum (distance, lo, hi, 80)), -1.0, 1.0);
    // Where the nearest route is one a stretch of amounts plays (a synced rate held at its last
    // step), the amount that stretch settles on, as for a law that steps.
    const std::vector<double> nearest = routes.play (amount);
    if (const auto held = nearestStretch ([&] (double b) { return routes.distanceTo (nearest, b); }, amount); held.hi - held.lo > 1.0e-6)
        amount = routes.settledStep (amount);
    return { amount, distance (amount) };
}

/** The Vital amount whose route, as the import reads it through the law, plays the own
    contributions `wanted` at every point it is read on: solved through the law's inverse at a point
    where the route moves furthest and the law holds nothing still, and kept where every point then
    plays alike (the squared distance within 1e-10 of the contributions' size); none otherwise. The
    import made such a route of that amount: this is its inverse, not a search for the nearest. */
std::optional<double> exactThroughLaw (LawRoutes& routes, const Dest& dest, double x0, double span, const std::vector<double>& wanted,
                                       bool bipolar)
{
    const double size = std::inner_product (wanted.begin(), wanted.end(), wanted.begin(), 0.0);
    if (! (size > 0.0) || ! (span != 0.0))
        return std::nullopt;
    const auto& inputs = routes.inputs();
    std::vector<size_t> order (inputs.size());
    std::iota (order.begin(), order.end(), size_t { 0 });
    std::sort (order.begin(), order.end(), [&] (size_t a, size_t b) {
        return std::abs (inputs[a] - (bipolar ? 0.5 : 0.0)) > std::abs (inputs[b] - (bipolar ? 0.5 : 0.0));
    });
    // A route at Vital's largest amount, which it clamps to, reaches past the law's end as often
    // as not, where no value along it is the amount's alone.
    for (const double end : { -1.0, 1.0 })
        if (routes.distanceTo (wanted, end) <= 1.0e-10 * size)
            return end;
    const double rest = dest.target (x0);
    int tried = 0;
    for (const size_t i : order)
    {
        const double share = inputs[i] - (bipolar ? 0.5 : 0.0);
        if (std::abs (share) < 1.0e-6 || std::abs (wanted[i]) < 1.0e-9 || tried > 24)
            continue;
        // The Vital value whose own value is the one wanted there: the law's inverse, by halving
        // between the values a route at Vital's largest amount reaches (the law is monotonic there).
        // A route at Vital's largest amount wants the very end of that reach (within rounding).
        double a = x0 - std::abs (span * share), b = x0 + std::abs (span * share);
        const bool rising = dest.target (b) >= dest.target (a);
        const double low = rising ? dest.target (a) : dest.target (b), high = rising ? dest.target (b) : dest.target (a);
        const double tolerance = 1.0e-9 * std::max (1.0, high - low);
        const double want = rest + 0.01 * wanted[i];
        if (want < low - tolerance || want > high + tolerance)
            continue;
        for (int k = 0; k < 80; ++k)
        {
            const double mid = 0.5 * (a + b);
            ((dest.target (mid) < want) == rising ? a : b) = mid;
        }
        // Where the law holds still (clamped at an end of the own range, or between) the value
        // wanted is no single one's.
        const double nudge = 1.0e-6 * std::abs (span * share), found = dest.target (0.5 * (a + b));
        if (dest.target (0.5 * (a + b) - nudge) == found || dest.target (0.5 * (a + b) + nudge) == found
            || std::abs (want - dest.target (dest.lo)) < 1.0e-6 || std::abs (want - dest.target (dest.hi)) < 1.0e-6)
            continue;
        ++tried;
        const double amount = std::clamp ((0.5 * (a + b) - x0) / (span * share), -1.0, 1.0);
        if (routes.distanceTo (wanted, amount) <= 1.0e-10 * size)
            return settleVitalSetting ([&] (double x) { return routes.distanceTo (wanted, x); }, 0.0, amount);
    }
    return std::nullopt;
}

/** How far a route's contributions reach up and down from where it rests (both 0 or more). */
std::pair<double, double> reachOf (const std::vector<double>& contributions)
{
    const auto [lo, hi] = std::minmax_element (contributions.begin(), contributions.end());
    return { std::max (*hi, 0.0), std::max (-*lo, 0.0) };
}

/** The Vital amount whose route, as the import makes it, comes nearest the own depth `amount`. */
VitalLawAmount nearestStraightAmount (const Dest& dest, double x0, double span, double amount, bool bipolar, double power, bool followed)
{
    VitalLawAmount out;
    out.bipolar = bipolar;
    const auto routeAmount = [&] (double a) { return importedDepth (dest, x0, a, span, bipolar); };
    out.amount = invertVitalSetting (routeAmount, amount, -1.0, 1.0);
    const auto off = [&] (double a) { return std::abs (routeAmount (a) - amount); };

    // A law that jumps (a synced rate) can lead the inversion to a jump past the depth where the
    // grid's nearest amount lies by it: the inversion between the grid's neighbours there. Where
    // the inversion is nearer than the grid's nearest (a step narrower than the grid's, or a law
    // that goes on where the grid's nearest lies on a stretch the clamp holds), its own stretch.
    auto stretch = nearestStretch (off);
    if (off (gridAmount (stretch.best)) < off (out.amount))
        if (const double near = invertVitalSetting (routeAmount, amount, gridAmount (std::max (stretch.best - 1, 0)),
                                                    gridAmount (std::min (stretch.best + 1, kGrid)));
            off (near) < off (out.amount))
            out.amount = near;
    if (off (out.amount) < off (gridAmount (stretch.best)))
        stretch = nearestStretch (off, out.amount);

    // A law that steps gives one depth over a stretch of amounts, whose edges may read back on the
    // other step: the amount its middle settles on as the import reads the route, which keeps the
    // depth; none where the stretch holds 0 (the law holds still there). A depth held out to the
    // end of the amounts keeps the reading above, unless that missed it (a law that turns back, as
    // a synced rate's first step), or, where the import plays the route straight, is the least
    // amount that reaches it: a route reaches no further in Vital than in the engine.
    const bool wide = stretch.hi - stretch.lo > 1.0e-6;
    const bool inside = stretch.lo > -1.0 && stretch.hi < 1.0;
    LawRoutes routes (dest, x0, span, power, bipolar, followed);
    if (wide && stretch.middleOrZero() == 0.0)
        out.amount = 0.0;
    else if (wide && (inside || off (stretch.middleOrZero()) < off (out.amount)))
        out.amount = routes.settledStep (stretch.middleOrZero());
    else if (wide && ! routes.followsAt (out.amount))
    {
        const bool up = stretch.hi >= 1.0;
        const double edge = up ? stretch.lo : stretch.hi;
        const double least = off (edge);
        const auto reaches = [&] (float a) { return off (a) <= least; };
        out.amount = reaches ((float) edge) ? (float) edge : firstHolding ((float) edge, up ? 1.0f : -1.0f, reaches);
    }
    out.beyondReach = std::abs (out.amount) > 0.999 && std::abs (routeAmount (out.amount) - amount) > 0.5;
    return out;
}

/** The Vital amount whose route, as the import makes it, has the own depth `amount` (percent) at
    the law's end: what a route without a curve comes back from. A depth the import's single
    precision cannot give takes the amount found for the depth it gives instead, which the export
    of that route finds again. */
VitalLawAmount straightAmount (const Dest& dest, double x0, double span, double amount, bool bipolar, double power, bool followed)
{
    const auto routeAmount = [&] (double a) { return importedDepth (dest, x0, a, span, bipolar); };
    auto out = nearestStraightAmount (dest, x0, span, amount, bipolar, power, followed);
    if (const double given = routeAmount (out.amount); given != amount)
        if (const auto again = nearestStraightAmount (dest, x0, span, given, bipolar, power, followed); routeAmount (again.amount) == given)
            out.amount = again.amount;
    return out;
}

} // namespace

VitalLawAmount vitalAmountThroughLaw (const Dest& dest, double x0, double span, const ModSlot& route, double amount, bool bipolar,
                                      double power, bool followed)
{
    if (! route.curveOn)
    {
        auto out = straightAmount (dest, x0, span, amount, bipolar, power, followed);
        out.power = power;
        return out;
    }

    VitalLawAmount out;
    out.bipolar = bipolar;
    out.power = power;
    // The drawn curve is not written: the route is read on the grid the import follows a law on,
    // and the Vital amount is the one whose route, as the import makes it, plays nearest there.
    // A route both ways may be a one-way Vital route that a law turns back.
    // A route the import made through the law comes back from the law's inverse.
    for (const bool both : { bipolar, ! bipolar })
    {
        LawRoutes routes (dest, x0, span, power, both, followed);
        std::vector<double> drawn;
        for (const auto& p : routes.points())
            drawn.push_back (amount * (route.curve.valueAt (p.x) - (bipolar ? 0.5 : 0.0)));
        if (const auto exact = exactThroughLaw (routes, dest, x0, span, drawn, both); exact && routes.followsAt (*exact))
        {
            out.amount = *exact;
            out.bipolar = both;
            out.exact = true;
            return out;
        }
    }

    std::vector<double> wanted;
    const LawRoutes reading (dest, x0, span, power, bipolar, followed);
    for (const auto& p : reading.points())
        wanted.push_back (amount * (route.curve.valueAt (p.x) - (bipolar ? 0.5 : 0.0)));
    const double size = std::inner_product (wanted.begin(), wanted.end(), wanted.begin(), 0.0);
    auto [fitted, left] = fitThroughLaw (dest, x0, span, wanted, power, bipolar, followed);
    if (left > 1.0e-12 * size)
        if (const auto [other, otherLeft] = fitThroughLaw (dest, x0, span, wanted, power, ! bipolar, followed); otherLeft < 0.5 * left)
            fitted = other, left = otherLeft, out.bipolar = ! bipolar;

    if (dest.straight)
    {
        // Drawn, the route may jump where a Vital route ramps: the ramp that fits best can pass the
        // route's top, which the import would make room for by turning every level down. The law
        // goes straight, so the route's reach scales with the amount.
        LawRoutes routes (dest, x0, span, power, out.bipolar, followed);
        const auto reach = reachOf (wanted);
        const double up = reach.first, down = reach.second;
        const auto within = [&] (double a)
        {
            const auto [playedUp, playedDown] = reachOf (routes.play (a));
            return playedUp <= up * (1.0 + 1.0e-6) && playedDown <= down * (1.0 + 1.0e-6);
        };
        if (! within (fitted))
        {
            const auto [playedUp, playedDown] = reachOf (routes.play (fitted));
            double scale = 1.0;
            if (playedUp > up)
                scale = std::min (scale, up / playedUp);
            if (playedDown > down)
                scale = std::min (scale, down / playedDown);
            // The largest amount within, between 0 (which plays nothing) and the scaled fit.
            const auto held = (float) (fitted * scale);
            fitted = within (held) ? held : firstHolding (held, 0.0f, within);
        }
    }
    out.beyondReach = std::abs (fitted) > 0.999 && left > 1.0e-4 * size;

    // Where the import makes the fitted route straight, it comes back as a route without a curve:
    // the amount is the one such a route gives (the same route, however many amounts play it).
    if (LawRoutes routes (dest, x0, span, power, out.bipolar, followed); ! routes.followsAt (fitted))
        fitted = straightAmount (dest, x0, span, importedDepth (dest, x0, fitted, span, out.bipolar), out.bipolar, power, followed).amount;
    out.amount = fitted;
    return out;
}

double vitalRouteMismatch (const Dest& dest, double x0, double span, const ModSlot& route, double amount, bool bipolar,
                           const VitalLawAmount& through, bool followed)
{
    LawRoutes routes (dest, x0, span, through.power, through.bipolar, followed);
    const auto& played = routes.play (through.amount);
    double sum = 0.0;
    for (size_t i = 0; i < played.size(); ++i)
    {
        const double own = amount * (route.curve.valueAt (routes.points()[i].x) - (bipolar ? 0.5 : 0.0));
        sum += (own - played[i]) * (own - played[i]);
    }
    return played.empty() ? 0.0 : 0.01 * std::sqrt (sum / (double) played.size());
}

VitalLawAmount vitalPowerAndAmountThroughLaw (const Dest& dest, double x0, double span, const ModSlot& route, double amount, bool bipolar,
                                              bool followed)
{
    // Powers as the import reads them back: a tenth of a single-precision carrier, none where
    // the import reads the route straight.
    const auto representable = [] (double power)
    {
        const double p = 0.1 * (double) (float) std::clamp (10.0 * power, -100.0, 100.0);
        return std::abs (p) <= kVitalStraightPower ? 0.0 : p;
    };
    // How near a power comes: the route the import makes of it at the amount that plays nearest,
    // found on a coarse grid of amounts and then between its neighbours (both switches tried).
    const auto nearness = [&] (double power)
    {
        double least = std::numeric_limits<double>::infinity();
        for (const bool both : { bipolar, ! bipolar })
        {
            LawRoutes routes (dest, x0, span, power, both, followed);
            std::vector<double> wanted;
            for (const auto& p : routes.points())
                wanted.push_back (amount * (route.curve.valueAt (p.x) - (bipolar ? 0.5 : 0.0)));
            const auto distance = [&] (double a) { return routes.distanceTo (wanted, a); };
            constexpr int kSteps = 16;
            int bestStep = 0;
            double bestDistance = std::numeric_limits<double>::infinity();
            for (int k = 0; k <= kSteps; ++k)
                if (const double d = distance (-1.0 + 2.0 * k / kSteps); d < bestDistance)
                    bestDistance = d, bestStep = k;
            const double nearest = goldenMinimum (distance, -1.0 + 2.0 * std::max (bestStep - 1, 0) / kSteps,
                                                  -1.0 + 2.0 * std::min (bestStep + 1, kSteps) / kSteps, 30);
            least = std::min ({ least, bestDistance, distance (nearest) });
        }
        return least;
    };

    double bestPower = 0.0, least = std::numeric_limits<double>::infinity();
    for (int p = -10; p <= 10; ++p)
        if (const double d = nearness (p); d < least)
            least = d, bestPower = p;
    const double refined = goldenMinimum (nearness, std::max (bestPower - 1.0, -10.0), std::min (bestPower + 1.0, 10.0), 16);
    const double candidates[] = { representable (refined), representable (bestPower) };
    const double power = nearness (candidates[0]) <= nearness (candidates[1]) ? candidates[0] : candidates[1];

    // The amount as every route's: the fit through the law at that power.
    auto out = vitalAmountThroughLaw (dest, x0, span, route, amount, bipolar, power, followed);
    out.power = power;
    return out;
}

} // namespace nemra

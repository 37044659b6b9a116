#include "convert/vital/VitalModulation.h"

#include "convert/ConvertHelpers.h"
#include "convert/ImportSafety.h"
#include "convert/vital/VitalDistortion.h"
#include "convert/vital/VitalExport.h"
#include "convert/vital/VitalFilters.h"
#include "convert/vital/VitalImport.h"
#include "convert/vital/VitalReaders.h"
#include "convert/vital/VitalShapes.h"
#include "engine/EngineConfig.h"
#include "engine/VoiceModulation.h"
#include "factory/PatchKit.h"
#include "fx/FxUnit.h"
#include "model/Patch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace nemra
{

namespace
{

double mtof (double note)
{
    return midiNoteToHz (note);
}

double envelopeTime (double x)
{
    return x * x * x * x;
}

/** Synced own LFO rate for a Vital tempo index. */
double tempoRate (double x)
{
    const int k = std::clamp (roundToIntChecked (x), 0, 12);
    return vitalSyncedRate (std::max (vitalTempoBeats (k), 1.0 / 128.0));
}

struct LawRow
{
    ModuleType module;
    const char* param;
    const char* prefix;
    const char* suffix;
    double lo, hi;
    double (*toOwn) (double);
};

double times100 (double x) { return 100.0 * x; }
double times50 (double x) { return 50.0 * x; }
double same (double x) { return x; }
double framePosition (double x) { return 1.0 + x * 255.0 / 256.0; }
double degrees (double x) { return 360.0 * x; }
double cutoffNote (double x) { return hzToCutoff ((float) mtof (x)); }

/** A Vital cutoff note as the own cutoff of a filter whose key tracking adds `offset` semitones. */
std::function<double (double)> cutoffLaw (double offset)
{
    return [offset] (double x) { return cutoffNote (x - offset); };
}
/** The own normalised cutoff per semitone. */
double cutoffPerSemitone()
{
    return 1.0 / (12.0 * std::log2 ((double) cutoffToHz (1.0f) / (double) cutoffToHz (0.0f)));
}

double rateLaw (double x) { return std::exp2 (x); }
double ownUnisonDetune (double x) { return ownUnisonForVital (x, 2.0, 1.5, 0.8).detune; }
double ownUnisonBlend (double x) { return ownUnisonForVital (0.0, 2.0, 1.5, x).blend; }

/** A Vital level x is the own level x squared, times the gain the import gave the level. */
std::function<double (double)> levelLaw (double gain)
{
    return [gain] (double x) { return gain * x * x; };
}

constexpr double kEnvelopeTop = 2.37842;

// The oscillator level law carries the export's level factor and is made apart.
const LawRow kLawRows[] = {
    { ModuleType::osc, "pan", "osc_", "_pan", -1, 1, times50 },
    { ModuleType::osc, "fine", "osc_", "_tune", -1, 1, times100 },
    { ModuleType::osc, "coarse", "osc_", "_transpose", -48, 48, same },
    { ModuleType::osc, "wtPos", "osc_", "_wave_frame", 0, 256, framePosition },
    { ModuleType::osc, "phase", "osc_", "_phase", 0, 1, degrees },
    { ModuleType::filt, "reso", "filter_", "_resonance", 0, 1, times100 },
    { ModuleType::filt, "wet", "filter_", "_mix", 0, 1, times100 },
    { ModuleType::osc, "uniDetune", "osc_", "_unison_detune", 0, 10, ownUnisonDetune },
    { ModuleType::osc, "uniBlend", "osc_", "_unison_blend", 0, 1, ownUnisonBlend },
    { ModuleType::osc, "uniWidth", "osc_", "_stereo_spread", -1, 1, times100 },
    { ModuleType::env, "attack", "env_", "_attack", 0, kEnvelopeTop, envelopeTime },
    { ModuleType::env, "hold", "env_", "_hold", 0, kEnvelopeTop, envelopeTime },
    { ModuleType::env, "decay", "env_", "_decay", 0, kEnvelopeTop, envelopeTime },
    { ModuleType::env, "release", "env_", "_release", 0, kEnvelopeTop, envelopeTime },
    { ModuleType::macro, "value", "macro_control_", "", 0, 1, times100 },
};

} // namespace

bool findVitalLaw (const ModDestination& dest, const VitalLawContext& context, Law& law)
{
    const auto& registry = paramRegistry();
    if (dest.paramIndex < 0 || (size_t) dest.paramIndex >= registry.params.size())
        return false;

    const auto& info = registry.params[(size_t) dest.paramIndex];
    const std::string_view id (info.spec->id);
    const auto number = juce::String (info.instance + 1);

    // Vital's sample voice has a level and a pan, and, when an oscillator plays it, a transpose.
    if (info.module == ModuleType::osc && info.instance == context.sampleOsc)
    {
        const double factor = context.levelFactors[(size_t) info.instance];
        if (id == "level")
            law = { "sample_level", 0, 1, levelLaw (factor), std::sqrt (std::max (factor, 0.0)), true };
        else if (id == "pan")
            law = { "sample_pan", -1, 1, times50 };
        else if (id == "coarse")
            law = { "sample_transpose", -48, 48, same };
        else
            return false;
        return true;
    }
    if (info.module == ModuleType::noise)
    {
        if (! context.noiseIsSample)
            return false;
        if (id == "level")
            law = { "sample_level", 0, 1, levelLaw (context.noiseLevelFactor), std::sqrt (std::max (context.noiseLevelFactor, 0.0)), true };
        else if (id == "pan")
            law = { "sample_pan", -1, 1, times50 };
        else
            return false;
        return true;
    }
    if (info.module == ModuleType::osc && id == "level")
    {
        const double factor = context.levelFactors[(size_t) info.instance];
        law = { "osc_" + number + "_level", 0, 1, levelLaw (factor), std::sqrt (std::max (factor, 0.0)), true };
        return true;
    }
    if (info.module == ModuleType::lfo && id == "rate")
    {
        const auto name = vitalLfoPrefix (info.instance);
        switch (context.lfoRates[(size_t) info.instance])
        {
            case VitalLfoRate::free: law = { name + "frequency", -7, 9, rateLaw }; return true;
            case VitalLfoRate::tenfold: law = { name + "frequency", -7, 9, [] (double x) { return 0.1 * rateLaw (x); } }; return true;
            case VitalLfoRate::synced: law = { name + "tempo", 0, 12, tempoRate }; return true;
            case VitalLfoRate::none: return false;
        }
    }
    if (info.module == ModuleType::filt && id == "freq")
    {
        law = { "filter_" + number + "_cutoff", 8, 136, cutoffLaw (context.cutoffOffsets[(size_t) info.instance]), cutoffPerSemitone() };
        return true;
    }

    if (info.module == ModuleType::filt && id == "reso" && context.resonanceLaws[(size_t) info.instance])
    {
        law = { "filter_" + number + "_resonance", 0, 1, context.resonanceLaws[(size_t) info.instance] };
        return true;
    }
    if (info.module == ModuleType::filt && id == "drive")
    {
        law = { "filter_" + number + "_drive", 0, 20, [k = context.driveFactors[(size_t) info.instance]] (double x) { return k * x; } };
        return true;
    }
    if (info.module == ModuleType::osc && id == "warp")
    {
        if (! context.warpLaws[(size_t) info.instance])
            return false;
        law = { "osc_" + number + "_distortion_amount", 0, 1, context.warpLaws[(size_t) info.instance] };
        return true;
    }
    if (info.module == ModuleType::env && id == "sustain")
    {
        // As the import writes sustain: linear on envelope 1, the square root of Vital's on the others.
        if (info.instance == 0)
            law = { "env_1_sustain", 0, 1, same };
        else
            law = { "env_" + number + "_sustain", 0, 1, [] (double x) { return std::sqrt (std::max (x, 0.0)); } };
        return true;
    }

    // Vital has four macros.
    if (info.module == ModuleType::macro && info.instance >= 4)
        return false;

    for (const auto& row : kLawRows)
        if (row.module == info.module && id == row.param)
        {
            law = { row.prefix + number + row.suffix, row.lo, row.hi, row.toOwn };
            return true;
        }
    return false;
}

float normalisedForVital (const ParamSpec& spec, const Law& law, double v)
{
    jassert (law.toOwn != nullptr);
    return vitalRouteTarget (spec, law.lo, law.hi, law.toOwn, law.beyond, law.straight, v);
}

namespace
{

constexpr int kFitPoints = 64;

/** The own route amount (percent) the import gives Vital amount a on a law resting at x0 over a
    range of `span`, in its single precision. */
double importedDepth (const std::function<double (double)>& n, double x0, double a, double span, bool bipolar)
{
    return std::clamp (100.0f * vitalRouteDepth (n, x0, a, span, bipolar), -100.0f, 100.0f);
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
    read on the grid it follows a law on: through the law's path where it follows the law, else
    straight with the depth at the law's end. */
class LawRoutes
{
public:
    LawRoutes (const std::function<double (double)>& normalised, double x0, double span, float power, bool bipolar, bool followed)
        : n (normalised), base (x0), range (span), from (normalised (x0)), bothWays (bipolar), follows (followed)
    {
        for (int i = 0; i <= kFitPoints; ++i)
        {
            const float x = (float) i / kFitPoints;
            xs.push_back ({ x, 0.0f, 0.0f, 0 });
            input.push_back (shapeRouteInput (x, nullptr, power) - (bipolar ? 0.5 : 0.0));
        }
        path.resize (xs.size());
        played.resize (xs.size());
    }

    /** Whether the import follows the law along the route of Vital amount a: it does where the
        law's path strays from the straight route of the depth at its end. */
    bool followsAt (double a)
    {
        if (! follows)
            return false;
        const double depth = 0.01 * straightDepth (a);
        for (size_t i = 0; i < xs.size(); ++i)
        {
            const double step = n (base + a * range * input[i]) - from;
            if (std::abs ((std::isfinite (step) ? step : 0.0) - depth * input[i]) > 1.0e-3)
                return true;
        }
        return false;
    }

    /** What the import's route of Vital amount a adds at each point. */
    const std::vector<double>& play (double a)
    {
        if (! follows)
        {
            const double depth = straightDepth (a);
            for (size_t i = 0; i < xs.size(); ++i)
                played[i] = depth * input[i];
            return played;
        }
        for (size_t i = 0; i < xs.size(); ++i)
        {
            const double step = n (base + a * range * input[i]) - from;
            path[i] = std::isfinite (step) ? step : 0.0;
        }
        const auto followed = vitalFollowedRoute (xs, path);
        for (size_t i = 0; i < xs.size(); ++i)
            played[i] = std::abs (followed.amount) > 0.0f
                            ? (double) followed.amount * (followed.curve.valueAt (xs[i].x) - (followed.bipolar ? 0.5 : 0.0))
                            : 0.0;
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
    double straightDepth (double a) const { return importedDepth (n, base, a, range, bothWays); }

    std::function<double (double)> n;
    double base, range, from;
    bool bothWays, follows;
    std::vector<CurvePoint> xs;
    std::vector<double> input, path, played;
};

/** The Vital amount of a route, one way or both (`bipolar`), whose route as the import makes it
    plays nearest the own contributions `wanted` (at the kFitPoints + 1 points of the grid the
    import follows a law on), and the squared distance left. */
std::pair<double, double> fitThroughLaw (const std::function<double (double)>& n, double x0, double span,
                                         const std::vector<double>& wanted, float power, bool bipolar, bool followed)
{
    LawRoutes routes (n, x0, span, power, bipolar, followed);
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
        const double amount = routes.settledStep (stretch.middleOrZero());
        return { amount, distance (amount) };
    }

    // Any other law plays one route per amount: golden section between the grid's neighbours,
    // then the single-precision value nearest.
    double lo = gridAmount (std::max (stretch.best - 1, 0)), hi = gridAmount (std::min (stretch.best + 1, kGrid));
    const double ratio = 0.5 * (std::sqrt (5.0) - 1.0);
    double u = hi - ratio * (hi - lo), v = lo + ratio * (hi - lo);
    double du = distance (u), dv = distance (v);
    for (int i = 0; i < 80; ++i)
    {
        if (du <= dv)
        {
            hi = v, v = u, dv = du;
            u = hi - ratio * (hi - lo);
            du = distance (u);
        }
        else
        {
            lo = u, u = v, du = dv;
            v = lo + ratio * (hi - lo);
            dv = distance (v);
        }
    }
    double amount = std::clamp (settleVitalSetting (distance, 0.0, 0.5 * (lo + hi)), -1.0, 1.0);
    // Where the nearest route is one a stretch of amounts plays (a synced rate held at its last
    // step), the amount that stretch settles on, as for a law that steps.
    const std::vector<double> nearest = routes.play (amount);
    if (const auto held = nearestStretch ([&] (double b) { return routes.distanceTo (nearest, b); }, amount); held.hi - held.lo > 1.0e-6)
        amount = routes.settledStep (amount);
    return { amount, distance (amount) };
}

/** How far a route's contributions reach up and down from where it rests (both 0 or more). */
std::pair<double, double> reachOf (const std::vector<double>& contributions)
{
    const auto [lo, hi] = std::minmax_element (contributions.begin(), contributions.end());
    return { std::max (*hi, 0.0), std::max (-*lo, 0.0) };
}

/** The Vital amount whose route, as the import makes it, comes nearest the own depth `amount`. */
VitalLawAmount nearestStraightAmount (const std::function<double (double)>& n, double x0, double span, double amount, bool bipolar,
                                      float power, bool followed)
{
    VitalLawAmount out;
    out.bipolar = bipolar;
    const auto routeAmount = [&] (double a) { return importedDepth (n, x0, a, span, bipolar); };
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
    LawRoutes routes (n, x0, span, power, bipolar, followed);
    if (wide && stretch.middleOrZero() == 0.0)
        out.amount = 0.0;
    else if (wide && (inside || off (stretch.middleOrZero()) < off (out.amount)))
        out.amount = routes.settledStep (stretch.middleOrZero());
    else if (wide && ! routes.followsAt (out.amount))
    {
        const bool up = stretch.hi >= 1.0;
        const double edge = up ? stretch.lo : stretch.hi;
        auto held = (float) edge;
        while (off (held) > off (edge) && std::abs (held) < 1.0f)
            held = std::nextafter (held, up ? 1.0f : -1.0f);
        out.amount = held;
    }
    out.beyondReach = std::abs (out.amount) > 0.999 && std::abs (routeAmount (out.amount) - amount) > 0.5;
    return out;
}

/** The Vital amount whose route, as the import makes it, has the own depth `amount` (percent) at
    the law's end: what a route without a curve comes back from. A depth the import's single
    precision cannot give takes the amount found for the depth it gives instead, which the export
    of that route finds again. */
VitalLawAmount straightAmount (const std::function<double (double)>& n, double x0, double span, double amount, bool bipolar,
                               float power, bool followed)
{
    const auto routeAmount = [&] (double a) { return importedDepth (n, x0, a, span, bipolar); };
    auto out = nearestStraightAmount (n, x0, span, amount, bipolar, power, followed);
    if (const double given = routeAmount (out.amount); given != amount)
        if (const auto again = nearestStraightAmount (n, x0, span, given, bipolar, power, followed); routeAmount (again.amount) == given)
            out.amount = again.amount;
    return out;
}

} // namespace

VitalLawAmount vitalAmountThroughLaw (const std::function<double (double)>& n, double x0, double span, const ModSlot& route,
                                      double amount, bool bipolar, float power, VitalLawReading reading)
{
    if (! route.curveOn)
        return straightAmount (n, x0, span, amount, bipolar, power, reading.followed);

    VitalLawAmount out;
    out.bipolar = bipolar;
    // The drawn curve is not written: the route is read on the grid the import follows a law on,
    // and the Vital amount is the one whose route, as the import makes it, plays nearest there.
    // A route both ways may be a one-way Vital route that a law turns back.
    std::vector<double> wanted;
    for (int i = 0; i <= kFitPoints; ++i)
        wanted.push_back (amount * (route.curve.valueAt ((float) i / kFitPoints) - (bipolar ? 0.5 : 0.0)));
    const double size = std::inner_product (wanted.begin(), wanted.end(), wanted.begin(), 0.0);
    auto [fitted, left] = fitThroughLaw (n, x0, span, wanted, power, bipolar, reading.followed);
    if (left > 1.0e-12 * size)
        if (const auto [other, otherLeft] = fitThroughLaw (n, x0, span, wanted, power, ! bipolar, reading.followed); otherLeft < 0.5 * left)
            fitted = other, left = otherLeft, out.bipolar = ! bipolar;

    if (reading.heldToReach)
    {
        // Drawn, the route may jump where a Vital route ramps: the ramp that fits best can pass the
        // route's top, which the import would make room for by turning every level down. The law
        // goes straight, so the route's reach scales with the amount.
        LawRoutes routes (n, x0, span, power, out.bipolar, reading.followed);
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
            auto held = (float) (fitted * scale);
            while (held != 0.0f && ! within (held))
                held = std::nextafter (held, 0.0f);
            fitted = held;
        }
    }
    out.beyondReach = std::abs (fitted) > 0.999 && left > 1.0e-4 * size;

    // Where the import makes the fitted route straight, it comes back as a route without a curve:
    // the amount is the one such a route gives (the same route, however many amounts play it).
    if (LawRoutes routes (n, x0, span, power, out.bipolar, reading.followed); ! routes.followsAt (fitted))
    {
        fitted = straightAmount (n, x0, span, importedDepth (n, x0, fitted, span, out.bipolar), out.bipolar, power, reading.followed).amount;
    }
    out.amount = fitted;
    return out;
}

} // namespace nemra

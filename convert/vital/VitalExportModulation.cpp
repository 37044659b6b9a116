#include "convert/ConvertHelpers.h"
#include "convert/ImportSafety.h"
#include "convert/vital/VitalExport.h"
#include "convert/vital/VitalFilters.h"
#include "convert/vital/VitalImport.h"
#include "convert/vital/VitalModulation.h"
#include "convert/vital/VitalReaders.h"
#include "convert/vital/VitalShapes.h"
#include "engine/EngineConfig.h"
#include "engine/VoiceModulation.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace nemra
{

namespace
{

constexpr ModuleType lfo = ModuleType::lfo;

double frequencyOf (double hz)
{
    return std::clamp (std::log2 (std::max (0.008, hz)), -7.0, 9.0);
}

/** The filter (0 or 1) whose stereo spread a route moves; -1 for any other destination. */
int stereoSpreadFilter (const ModSlot& slot)
{
    if (slot.fxParam >= 0)
        return -1;
    const auto& registry = paramRegistry();
    for (int f = 0; f < 2; ++f)
        if (slot.dest == registry.valueIndex (ModuleType::filt, f, paramIndexInModule (ModuleType::filt, "stereo")))
            return f;
    return -1;
}

/** The slot of the route by which the Note source plays Vital's key-tracked rate on LFO l (as
    the import makes it: the LFO free at ten times its rate of 0, the route whole and one way,
    its curve a key-tracked rate's); -1 when there is none. */
int keytrackRouteSlot (const VitalExport& ex, int l)
{
    if (ex.on (lfo, l, "beatSync") || ! ex.on (lfo, l, "rate10x") || ex.value (lfo, l, "rate") != 0.0f)
        return -1;
    const int rate = paramRegistry().valueIndex (lfo, l, paramIndexInModule (lfo, "rate"));
    for (int m = 0; m < (int) ex.patch.modSlots.size(); ++m)
    {
        const auto& slot = ex.patch.modSlots[(size_t) m];
        if (slot.source == modsrc::note && slot.auxSource == modsrc::none && slot.dest == rate && slot.curveOn
            && ex.value (ModuleType::mod, m, "amount") == 100.0f && ! ex.on (ModuleType::mod, m, "bipolar")
            && vitalKeytrackSemitones (slot.curve).has_value())
            return m;
    }
    return -1;
}

} // namespace

int vitalTempoIndex (double beats)
{
    const auto distance = [beats] (int i) { return std::abs (std::log (vitalTempoBeats (i) / beats)); };
    int best = 7;
    for (int i = 1; i <= 12; ++i)
        if (distance (i) < distance (best))
            best = i;
    return best;
}

namespace
{

/** Writes the rate of own LFO l (0..7) under the keys of the Vital LFO it becomes. */
void writeLfoRate (VitalExport& ex, int l)
{
    static constexpr double syncedBeats[] = { 128, 64, 32, 16, 8, 4, 2, 1, 0.5, 0.25, 0.125, 0.0625, 0.03125, 0.015625, 0.0078125 };
    const auto prefix = vitalLfoPrefix (l);
    const double rate = ex.value (lfo, l, "rate");
    if (const int slot = keytrackRouteSlot (ex, l); slot >= 0)
    {
        const double semitones = *vitalKeytrackSemitones (ex.patch.modSlots[(size_t) slot].curve);
        ex.set (prefix + "sync", vitalKeytrack);
        ex.set (prefix + "keytrack_transpose", std::round (semitones));
        ex.set (prefix + "keytrack_tune", semitones - std::round (semitones));
    }
    else if (! ex.on (lfo, l, "beatSync"))
    {
        const bool tenfold = ex.on (lfo, l, "rate10x");
        ex.set (prefix + "sync", 0.0);
        ex.set (prefix + "frequency", frequencyOf (rate * (tenfold ? 10.0 : 1.0)));
    }
    else
    {
        const int step = std::clamp (toIntChecked (std::floor (14.0 * std::pow (std::max (0.01 * rate, 0.0), 0.25))), 0, 14);
        ex.set (prefix + "sync", ex.on (lfo, l, "triplets") ? 3.0 : (ex.on (lfo, l, "dotted") ? 2.0 : 1.0));
        ex.set (prefix + "tempo", vitalTempoIndex (syncedBeats[step]));
    }
}

} // namespace

namespace
{

/** LFO l's shape as Vital holds it: a shape of more points than Vital's line keeps is drawn again
    through as many points, evenly along it, with a note. */
Curve withinVitalLine (VitalExport& ex, const Curve& shape, int l)
{
    if (shape.points.size() <= kVitalMaxLinePoints)
        return shape;
    ex.note ("LFO " + juce::String (l + 1) + ": its shape of " + juce::String ((int) shape.points.size()) + " points written through Vital's "
             + juce::String ((int) kVitalMaxLinePoints));
    std::vector<CurvePoint> points;
    for (size_t i = 0; i < kVitalMaxLinePoints; ++i)
    {
        const float x = (float) i / (float) (kVitalMaxLinePoints - 1);
        points.push_back ({ x, shape.valueAt (x), 0.0f, 0 });
    }
    Curve curve;
    curve.setPoints (std::move (points));
    return curve;
}

} // namespace

namespace
{

/** The times and powers of the Vital envelope whose shape an own LFO plays in its envelope mode,
    as the import draws envelopes 5 and 6 on a free LFO (its shape, over 1 / rate seconds: a
    delay at 0, the attack to 1, a hold there, the decay to the sustain at the end); none for an
    LFO of another shape. */
struct EnvelopeShape
{
    double delay = 0.0, attack = 0.0, hold = 0.0, decay = 0.0, sustain = 1.0;
    double attackPower = 0.0, decayPower = 0.0;
};

std::optional<EnvelopeShape> envelopeOfLfo (const VitalExport& ex, int l)
{
    const auto& p = ex.patch.lfoShapes[(size_t) l].points;
    if (roundToIntChecked (ex.value (lfo, l, "mode")) != 2 || ex.on (lfo, l, "beatSync") || ex.on (lfo, l, "rate10x") || p.size() < 3
        || p.size() > 5 || ex.value (lfo, l, "rate") <= 0.0f)
        return std::nullopt;
    if (std::any_of (p.begin(), p.end(), [] (const CurvePoint& q) { return q.step != 0; }) || p.front().x != 0.0f || p.back().x != 1.0f)
        return std::nullopt;
    const double total = 1.0 / ex.value (lfo, l, "rate");
    EnvelopeShape out;
    size_t i = 0;
    if (p.size() >= 4 && p[1].y == 0.0f && p[0].y == 0.0f && p[0].bend == 0.0f)
        out.delay = (double) p[i = 1].x * total;
    if (p[i].y != 0.0f || p[i + 1].y != 1.0f)
        return std::nullopt;
    out.attackPower = vitalPowerOfBend (p[i].bend);
    out.attack = (double) p[i + 1].x * total - out.delay;
    ++i;
    if (i + 2 < p.size() && p[i + 1].y == 1.0f && p[i].bend == 0.0f)
    {
        out.hold = (double) p[i + 1].x * total - out.delay - out.attack;
        ++i;
    }
    if (i + 2 != p.size())
        return std::nullopt;
    out.decayPower = -vitalPowerOfBend (p[i].bend);
    out.decay = total - out.delay - out.attack - out.hold;
    out.sustain = p.back().y;
    if (out.attack < 0.0 || out.hold < 0.0 || out.decay < 0.0)
        return std::nullopt;
    return out;
}

/** The LFOs the import drew Vital's envelopes 5 and 6 on ("Env 5", "Env 6" in their envelope
    mode and shape) as those envelopes again. */
void exportVitalEnvelopeLfos (VitalExport& ex)
{
    for (int e = 0; e < 2; ++e)
        for (int l = 0; l < kNumLfos; ++l)
        {
            const auto shape = envelopeOfLfo (ex, l);
            if (ex.patch.lfoShapeNames[(size_t) l] != "Env " + juce::String (5 + e) || ! shape
                || std::find (ex.envelopeLfos.begin(), ex.envelopeLfos.end(), l) != ex.envelopeLfos.end())
                continue;
            ex.envelopeLfos[(size_t) e] = l;
            const auto prefix = "env_" + juce::String (5 + e) + "_";
            for (const char* key : { "delay", "attack", "hold", "decay", "sustain", "attack_power", "decay_power" })
                ex.envelopeKeysBefore[(size_t) e].set (prefix + key, ex.settings->getProperty (prefix + key));
            const auto time = [] (double seconds) { return std::pow (std::clamp (seconds, 0.0, 32.0), 0.25); };
            ex.set (prefix + "delay", time (shape->delay));
            ex.set (prefix + "attack", time (shape->attack));
            ex.set (prefix + "hold", time (shape->hold));
            ex.set (prefix + "decay", time (shape->decay));
            ex.set (prefix + "sustain", shape->sustain);
            ex.set (prefix + "attack_power", shape->attackPower);
            ex.set (prefix + "decay_power", shape->decayPower);
            break;
        }
}

} // namespace

void exportVitalLfos (VitalExport& ex)
{
    exportVitalEnvelopeLfos (ex);
    for (int l = 0; l < 8; ++l)
    {
        const auto prefix = vitalLfoPrefix (l);
        const auto& shape = ex.patch.lfoShapes[(size_t) l];
        const auto& name = ex.patch.lfoShapeNames[(size_t) l];
        ex.lfos.add (writeVitalLfoShape (shape.points.size() >= 2 ? withinVitalLine (ex, shape, l) : defaultLfoCurve(), name.isEmpty() ? "Nemra" : name));
        writeLfoRate (ex, l);

        const int mode = roundToIntChecked (ex.value (lfo, l, "mode"));
        ex.set (prefix + "sync_type", mode == 1 ? 1.0 : (mode == 2 ? 2.0 : 0.0));
        ex.set (prefix + "phase", ex.value (lfo, l, "phase") / 360.0);
        ex.set (prefix + "delay_time", ex.value (lfo, l, "delay"));
        ex.set (prefix + "fade_time", ex.value (lfo, l, "rise"));
        if (const float smooth = ex.value (lfo, l, "smooth"); smooth > 0.0f)
            ex.set (prefix + "smooth_time", vitalLfoSmoothTime (smooth));
    }

    // The random generators take their rates as the LFOs do: free, synced or key-tracked.
    for (int l = 8; l < 10; ++l)
    {
        ex.set (vitalLfoPrefix (l) + "style", ex.value (lfo, l, "smooth") > 1.0f ? 2.0 : 1.0);
        writeLfoRate (ex, l);
    }
}

void exportVitalMacros (VitalExport& ex)
{
    for (int m = 0; m < 4; ++m)
    {
        const auto number = juce::String (m + 1);
        ex.set ("macro_control_" + number, 0.01 * ex.value (ModuleType::macro, m, "value"));
        ex.top->setProperty ("macro" + number, ex.patch.macroNames[(size_t) m]);
    }
}

namespace
{

/** What the import reads of the document the export is writing, for its routes: its settings
    read without their routes, the routes planned on them, and the settings with the routes in
    place (where the routes' laws are read, with the values the routes set beside them). */
struct RouteReading
{
    explicit RouteReading (const juce::var& settings)
        : beforeRoutes (vitalRouteContext (settings)), plan (planVitalRoutes (beforeRoutes)), withRoutes (beforeRoutes)
    {
        applyVitalRoutePlan (withRoutes, plan);
    }

    VitalImport beforeRoutes;
    VitalRoutePlan plan;
    VitalImport withRoutes;
};

/** A route's contributions (own normalised) at 65 points of its source. */
std::vector<double> contributions (const ModSlot& slot, double amount, bool bipolar, float power)
{
    std::vector<double> out;
    for (int i = 0; i <= 64; ++i)
        out.push_back (0.01 * amount * (routeInputAt (slot, power, (float) i / 64.0f) - (bipolar ? 0.5 : 0.0)));
    return out;
}

double largestDifference (const std::vector<double>& a, const std::vector<double>& b)
{
    double most = 0.0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        most = std::max (most, std::abs (a[i] - b[i]));
    return most;
}

/** The root mean square of the differences: a step a point early counts as that point's share. */
double meanDifference (const std::vector<double>& a, const std::vector<double>& b)
{
    double sum = 0.0;
    const size_t n = std::min (a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return n > 0 ? std::sqrt (sum / (double) n) : 0.0;
}

/** An own parameter as notes name it ("Oscillator A Pan", "Filter 1 Cutoff"). */
juce::String parameterLabel (int paramIndex)
{
    const auto& info = paramRegistry().params[(size_t) paramIndex];
    if (info.module == ModuleType::osc)
        return "Oscillator " + juce::String::charToString ((juce::juce_wchar) ('A' + info.instance)) + " " + info.spec->name;
    return juce::String (info.name);
}

/** How far an own route may play from the route the import makes of what is written for it,
    over its source (the root mean square, in its destination's normalised range), before a note
    says so. */
constexpr double kFollowTolerance = 0.02;

/** Past this share of a drawn route's own size (root mean square over its source) the route the
    import makes of what is written strays from it by more than a law's reading does: the curve
    is no path the import made of a Vital power, and is drawn again. */
constexpr double kRedrawShare = 0.01;

/** Within this share of its size the route the import makes of a Vital power plays a drawn curve
    as the import made it of that power (the law read again differs by rounding only). */
constexpr double kCarriedShare = 1.0e-4;

/** The curve an own bend draws over the source (x^(2^(-0.03 c))): its points evenly along the
    source and along its height, so that the straight stretches between them stay near it where it
    is steep. */
Curve drawnBend (float bend)
{
    constexpr int kSteps = 32;
    const double power = std::exp2 (-0.03 * (double) bend);
    std::vector<CurvePoint> points;
    for (int i = 0; i <= kSteps; ++i)
    {
        const double share = (double) i / kSteps;
        points.push_back ({ (float) share, (float) std::pow (share, power), 0.0f, 0 });
        if (i > 0 && i < kSteps)
            points.push_back ({ (float) std::pow (share, 1.0 / power), (float) share, 0.0f, 0 });
    }
    std::sort (points.begin(), points.end(), [] (const CurvePoint& a, const CurvePoint& b) { return a.x < b.x; });
    points.erase (std::unique (points.begin(), points.end(), [] (const CurvePoint& a, const CurvePoint& b) { return b.x - a.x < 1.0e-4f; }),
                  points.end());
    Curve curve;
    curve.setPoints (std::move (points));
    return curve;
}

/** A drawn curve as a Vital line draws it: a step as two points at one place. None past the points
    Vital's line holds. */
std::optional<Curve> vitalMapping (const Curve& drawn)
{
    std::vector<CurvePoint> points;
    for (size_t i = 0; i < drawn.points.size(); ++i)
    {
        auto p = drawn.points[i];
        const bool step = p.step != 0;
        p.step = 0;
        if (step)
            p.bend = 0.0f;
        points.push_back (p);
        if (step && i + 1 < drawn.points.size())
            points.push_back ({ drawn.points[i + 1].x, p.y, 0.0f, 0 });
    }
    // Past its last point a line holds that point's height (both read it so when its last points
    // do not stand at one place).
    if (points.size() >= 2 && points.back().x < 1.0f && points[points.size() - 2].x == points.back().x)
        points.push_back ({ 1.0f, points.back().y, 0.0f, 0 });
    if (points.size() < 2 || points.size() > kVitalMaxLinePoints)
        return std::nullopt;
    Curve mapping;
    mapping.points = std::move (points);
    return mapping;
}

/** Writes the sound's routes as Vital modulations, one slot at a time, and checks each against
    the import's plan of the document written: a route the import makes again along with those
    written is passed over; every other route goes through the law the import reads its
    destination by; a route that an aux source scales is written as Vital files store one, the
    route and the aux source on its amount, so that it holds still where the aux source is at 0.
    Last, the whole document is planned and each route fitted again against it (finish). */
class RouteWriter
{
public:
    explicit RouteWriter (VitalExport& e) : ex (e), routes (e.routes)
    {
        // An inverted aux source scales the route by 1 - s: the route at its whole amount, and the
        // source on its amount taking it away (a route of its own slot just before it).
        for (size_t i = 0; i < routes.size(); ++i)
            if (routes[i].auxInvert && routes[i].route.auxSource != modsrc::none && ! routes[i].bypassed)
            {
                auto whole = routes[i];
                whole.slot = kNumModSlots + routes[i].slot;
                whole.route.auxSource = modsrc::none;
                whole.route.auxCurveOn = false;
                whole.auxBend = 0.0f;
                whole.auxInvert = false;
                routes[i].auxInvert = false;
                routes[i].amount = -routes[i].amount;
                routes.insert (routes.begin() + (std::ptrdiff_t) i, whole);
                ++i;
            }
        bySlot.fill (-1);
        for (size_t i = 0; i < routes.size(); ++i)
            if (routes[i].slot >= 0 && routes[i].slot < (int) bySlot.size())
                bySlot[(size_t) routes[i].slot] = (int) i;

        // A route on an oscillator's semitone moves it in whole semitones. Vital routes the
        // oscillator's transpose, which the import reads as its coarse tune: the route goes as one
        // on the coarse tune whose curve draws the same steps.
        for (auto& r : routes)
            if (const int osc = oscillatorOf (r.route, "semi"); osc >= 0 && ! r.bypassed && r.route.auxSource == modsrc::none)
                asCoarseSteps (r, osc);

        // Vital bends each half of a two-way route away from its middle, the own bend bends the
        // whole way before the shift: such a bend goes as the curve it draws (a route an aux
        // source scales keeps its nearest power).
        for (auto& r : routes)
            if (! r.route.curveOn && r.bend != 0.0f && r.bipolar && r.route.auxSource == modsrc::none)
            {
                r.route.curveOn = true;
                r.route.curve = drawnBend (r.bend);
                r.bend = 0.0f;
                bendsDrawn.push_back (r.slot);
            }
        // The import reads the routes against the sample and the routes written so far.
        ex.settings->setProperty ("sample", juce::var (ex.sample.get()));
        ex.settings->setProperty ("modulations", juce::Array<juce::var>());
        entries = ex.settings->getProperty ("modulations").getArray();
    }

    void write (int m)
    {
        if (m == ex.keytrackSlots[0] || m == ex.keytrackSlots[1])
            return; // written as its filter's key track
        const auto& slot = at (m).route;
        const double amount = at (m).amount;
        if (slot.source == modsrc::none || ! (std::abs (amount) >= 0.01))
            return;

        const auto name = ex.sourceName (slot.source);
        const bool scaled = slot.auxSource != modsrc::none;
        const int own = slot.fxParam < 0 ? slot.dest : -1;
        const auto candidates = destinationNames (slot);
        if (at (m).smoothed && (own >= 0 || unitOf (slot.fxId) != nullptr))
            ex.note (label (m) + ": its smoothing left out (Vital smooths no route)");

        // The route is written beside the others (for a while at a small amount), so that the
        // import builds its destination and reads what the document holds with it.
        const bool room = entries->size() < kVitalRoutes;
        const bool provisional = name.isNotEmpty() && ! candidates.isEmpty() && room;
        if (provisional)
            provisionalEntry = appendEntry (name, candidates[0], 1.0e-5);
        if (madeAlong (m))
        {
            dropProvisional (provisional);
            return;
        }

        if (name.isEmpty())
            return leaveOut (provisional, "A modulation route with no Vital counterpart left out");
        if (scaled && ex.sourceName (slot.auxSource).isEmpty())
            return leaveOut (provisional, "A route scaled by an aux source with no Vital counterpart left out");
        const double knee = scaled ? auxKnee (m) : 1.0;
        if (! room && (! candidates.isEmpty() || stereoSpreadFilter (slot) >= 0))
        {
            noRoom();
            return;
        }

        // A route on a filter's stereo spread is Vital's stereo route on that filter's cutoff.
        if (const int f = stereoSpreadFilter (slot); f >= 0)
        {
            dropProvisional (provisional);
            // A curve held at the spread's end stands for a Vital route that spreads further.
            const auto held = scaled ? std::nullopt : vitalHeldReach (slot, at (m).bend, at (m).bipolar);
            const double vital = scaled ? 2.0 * vitalStereoCutoffAmount (0.5 * amount)
                                        : (held ? std::clamp (-24.0 * amount * *held / (100.0 * kVitalCutoffSwing), -1.0, 1.0)
                                                : vitalStereoCutoffAmount (amount));
            const double shapePower = held ? playedVitalPower (0.1 * (double) at (m).bend) : power (m);
            place (m, { name, "filter_" + juce::String (f + 1) + "_cutoff", vital, at (m).bipolar, shapePower, true, knee });
            return;
        }

        Dest dest;
        juce::String destination;
        if (! provisional || ! resolve (m, candidates, destination, dest))
            return leaveOut (provisional, "A modulation route with no Vital counterpart left out");

        // A drawn curve that is no path the import makes of a power: drawn as Vital's mapping
        // where the import reads that mapping as drawn.
        auto through = fit (m, destination, dest);
        std::optional<Curve> mapping;
        bool throughLaw = false;
        if (slot.curveOn && ! scaled && ! plainPower (m) && ! through.exact && drawsOwnCurve (m))
        {
            if (mapping = drawnMapping (m, destination, dest); mapping.has_value())
            {
                through = fit (m, destination, dest, false, true);
                through.power = mappedPower (m);
            }
            else if (const auto law = mappingThroughLaw (m, destination, dest))
            {
                mapping = law->first;
                through = law->second;
                throughLaw = true;
            }
        }
        dropProvisional (true);
        if (std::abs (through.amount) < 1.0e-6)
        {
            ex.note ("A modulation route with no Vital counterpart left out");
            return;
        }
        if (through.beyondReach)
            ex.note ("A route's amount beyond what a Vital route moves, written at Vital's largest");
        place (m, { name, destination, through.amount, through.bipolar, through.power, false, knee, mapping, throughLaw });
    }

    /** Writes every route that plays, in slot order, then finishes. */
    void writeAll()
    {
        for (size_t i = 0; i < routes.size(); ++i)
        {
            if (routes[i].bypassed)
                writeBypassedRoute (routes[i].slot);
            else
                write (routes[i].slot);
        }
        finish();
    }

    /** Plans the whole document: each route is fitted again against it, then written as the
        amount the export of the route the import makes finds again (twice at most), a drawn curve
        the import does not play drawn again (redraw) and settled once more, then checked, a curve
        the import plays otherwise noted. Then the bypassed routes, empty entries up to Vital's 64,
        and the settings lose the keys the reading needed. */
    void finish()
    {
        for (auto& w : written)
            check (w, Check::refit);
        for (const auto& b : bypassed)
            fitBypassed (b);

        settle();
        bool redrawn = false;
        for (auto& w : written)
            redrawn = redraw (w) || redrawn;
        if (redrawn)
            settle();
        for (auto& w : written)
            check (w, Check::note);
        forgetUnreadEnvelopes();
        while (entries->size() < kVitalRoutes)
            appendEntry ({}, {}, 0.0);
        ex.modulations = *entries;
        ex.settings->removeProperty ("modulations");
        ex.settings->removeProperty ("sample");
    }

private:
    static constexpr int kVitalRoutes = 64;

    /** An LFO written as envelope 5 or 6 that no route written reads (its routes all left out)
        leaves that envelope as it was: the import reads an envelope no route reads as no LFO. */
    void forgetUnreadEnvelopes()
    {
        for (int e = 0; e < 2; ++e)
        {
            const auto name = "env_" + juce::String (5 + e);
            if (ex.envelopeLfos[(size_t) e] < 0
                || std::any_of (entries->begin(), entries->end(), [&name] (const juce::var& entry) { return entry["source"].toString() == name; }))
                continue;
            for (const auto& key : ex.envelopeKeysBefore[(size_t) e])
                if (key.value.isVoid())
                    ex.settings->removeProperty (key.name);
                else
                    ex.settings->setProperty (key.name, key.value);
            ex.envelopeLfos[(size_t) e] = -1;
        }
    }

    /** A Vital route: its source and destination names, amount (the whole swing of a route that an
        aux source scales), switches and power. */
    struct VitalRoute
    {
        juce::String source, destination;
        double amount;
        bool bipolar;
        double power;
        bool stereo;
        double knee = 1.0; // where an aux source brings the route to its whole amount
        std::optional<Curve> mapping = {}; // the drawn mapping of its source, when it has one
        bool throughLaw = false; // the mapping drawn through the law's inverse (the import follows the law along it)
    };

    /** A Vital route written from a slot, which sources on its amount may scale. */
    struct Host
    {
        ModSource source;
        std::int32_t dest, fxId, fxParam;
        juce::String destination;
        int number;       // its Vital modulation number (from 1)
        float amount;     // as written (0 for a route only its aux sources play)
        bool bipolar, stereo;
        double power;
        int scalers = 0;  // sources written on its amount
        int last = number; // the entry written last for it: its own, or its last source's
    };

    /** An own slot written: the Vital route that plays it (its own amount, or the entry of its aux
        source on the amount of route `host`). */
    struct Written
    {
        int slot;
        int host;      // the route's Vital number
        int onAmount;  // the aux source's entry (0 for a plain route)
        juce::String destination;
        bool stereo;
        double knee = 1.0; // the aux source's amount is half the route's swing over this
        bool mapped = false; // its drawn curve written as Vital's mapping
        double power = 0.0;  // the Vital power written
        bool throughLaw = false; // the mapping drawn through the law's inverse: it stands as written
    };

    /** A planned route an own slot stood for: the Vital route it comes from, what it is and where it goes. */
    struct Claim
    {
        VitalPlannedRoute::Role role;
        int entry;
        std::int32_t dest, fxParam;
        ModSource source, aux;

        bool operator== (const Claim&) const = default;
    };

    /** The oscillator whose parameter `id` a route moves; -1 for any other destination. */
    static int oscillatorOf (const ModSlot& slot, const char* id)
    {
        const auto& registry = paramRegistry();
        if (slot.fxParam >= 0 || slot.dest < 0 || (size_t) slot.dest >= registry.params.size())
            return -1;
        const auto& info = registry.params[(size_t) slot.dest];
        return info.module == ModuleType::osc && std::string_view (info.spec->id) == id ? info.instance : -1;
    }

    /** Route r on oscillator `osc`'s semitone as the route on its coarse tune that plays the same
        steps over the source: a point where each step starts, held to the next. */
    void asCoarseSteps (PlayedRoute& r, int osc) const
    {
        const auto& registry = paramRegistry();
        const auto& semi = *registry.params[(size_t) r.route.dest].spec;
        const int coarse = registry.valueIndex (ModuleType::osc, osc, paramIndexInModule (ModuleType::osc, "coarse"));
        const auto& coarseSpec = *registry.params[(size_t) coarse].spec;
        const float base = toNormalised (semi, ex.patch.values[(size_t) r.route.dest]);
        const float from = fromNormalised (semi, base);
        constexpr int kGrid = 1024;
        std::vector<CurvePoint> xs;
        std::vector<double> path;
        for (int i = 0; i <= kGrid; ++i)
        {
            const float x = (float) i / kGrid;
            const float y = 0.01f * r.amount * (routeInputAt (r.route, r.bend, x) - (r.bipolar ? 0.5f : 0.0f));
            const double shift = (double) (fromNormalised (semi, base + y) - from);
            if (path.empty() || shift != path.back())
            {
                xs.push_back ({ x, 0.0f, 0.0f, 1 });
                path.push_back (shift);
            }
        }
        for (auto& step : path)
            step /= (double) (coarseSpec.maxValue - coarseSpec.minValue);
        auto steps = vitalFollowedRoute (xs, path);
        r.route.dest = coarse;
        r.route.curveOn = ! steps.curve.points.empty();
        r.route.curve = std::move (steps.curve);
        r.amount = steps.amount;
        r.bipolar = steps.bipolar;
        r.bend = 0.0f;
    }

    /** The route of slot m as notes name it: "Modulation <source> -> <parameter>". */
    juce::String label (int m) const
    {
        const auto& slot = at (m).route;
        juce::String place = "?";
        if (slot.fxParam < 0 && slot.dest >= 0 && (size_t) slot.dest < paramRegistry().params.size())
            place = parameterLabel (slot.dest);
        else if (const auto* unit = unitOf (slot.fxId); unit != nullptr && slot.fxParam >= 0 && slot.fxParam < unit->paramCount)
            place = juce::String (fx::fxTypeName (unit->kind)) + " " + unit->specs[slot.fxParam].name;
        return "Modulation " + juce::String (modSourceName (slot.source)) + " -> " + place;
    }

    /** The sound's effect unit of that id in the Main rack; none when there is none. */
    const fx::FxUnit* unitOf (std::int32_t fxId) const
    {
        for (const auto& node : ex.patch.racks[0])
            if (node.unit != nullptr && (std::int32_t) node.unit->id == fxId)
                return node.unit.get();
        return nullptr;
    }

    /** The Vital effect a unit of the sound is written as; -1 for one left out. */
    int vitalEffectOf (std::int32_t fxId) const
    {
        const auto it = ex.unitEffects.find (fxId);
        return it == ex.unitEffects.end() ? -1 : it->second;
    }

    /** The Vital names that may stand for a route's destination: a module parameter's, or the
        parameter of the Vital effect its unit is written as. */
    juce::StringArray destinationNames (const ModSlot& slot) const
    {
        if (slot.fxParam < 0)
            return vitalDestNames (slot.dest);
        const auto* unit = unitOf (slot.fxId);
        const int effect = vitalEffectOf (slot.fxId);
        if (unit == nullptr || effect < 0 || slot.fxParam >= unit->paramCount)
            return {};
        return vitalEffectDestNames (effect, unit->specs[slot.fxParam].id);
    }

    /** Whether the import's destination `d` (of the document's reading) is the sound's slot's: the
        same module parameter, or the same parameter of the unit the import made of the Vital effect
        the sound's unit is written as. */
    bool standsFor (const ModDestination& d, const ModSlot& slot, const VitalImport& read) const
    {
        if (slot.fxParam < 0)
            return d.fxParam < 0 && d.paramIndex == slot.dest;
        const int effect = vitalEffectOf (slot.fxId);
        const auto it = read.fxByVitalIndex.find (effect);
        return effect >= 0 && d.fxParam == slot.fxParam && it != read.fxByVitalIndex.end() && it->second != nullptr
               && (std::int32_t) it->second->id == d.fxId;
    }

    /** A destination's own value as the sound holds it, and as the document's reading holds it. */
    std::pair<float, float> valuesAt (const ModSlot& slot, const VitalImport& read) const
    {
        if (slot.fxParam < 0)
            return { ex.patch.values[(size_t) slot.dest], read.patch.values[(size_t) slot.dest] };
        const auto* unit = unitOf (slot.fxId);
        const auto it = read.fxByVitalIndex.find (vitalEffectOf (slot.fxId));
        if (unit == nullptr || it == read.fxByVitalIndex.end() || it->second == nullptr)
            return { 0.0f, 0.0f };
        return { unit->values[(size_t) slot.fxParam].load(), it->second->values[(size_t) slot.fxParam].load() };
    }

    /** The Vital power of slot m's shaping. */
    double power (int m) const { return vitalPowerOfRoute (at (m).route, at (m).bend, at (m).bipolar); }

    /** The Vital mapping and power that slot m's drawn curve plays, where the import made it of them. */
    std::optional<VitalRouteShape> shapeOf (int m) const { return vitalRouteShapeOf (at (m).route, at (m).bend, at (m).bipolar); }

    /** Whether slot m's drawn curve plays a Vital power alone. */
    bool plainPower (int m) const
    {
        const auto shape = shapeOf (m);
        return shape && ! shape->mapping;
    }

    /** The power written with slot m's curve as a Vital mapping: the one the import read it under. */
    double mappedPower (int m) const
    {
        const auto shape = shapeOf (m);
        return shape ? shape->power : 0.0;
    }

    /** The import's reading of the document as written, made again when the document changed. */
    const RouteReading& reading()
    {
        if (current == nullptr)
            current = std::make_unique<RouteReading> (juce::var (ex.settings.get()));
        return *current;
    }

    /** Whether slot m is a route the import makes along with the routes written (a filter's level or
        resonance along a cutoff route, a level beside a unison route, an LFO's key-tracked rate and
        the like): it is then not written again. */
    bool madeAlong (int m)
    {
        const auto& slot = at (m).route;
        const bool bipolar = at (m).bipolar;
        const auto own = contributions (slot, at (m).amount, bipolar, at (m).bend);
        const auto& read = reading();
        for (const auto& route : read.plan.routes)
        {
            if (route.role == VitalPlannedRoute::Role::route || (route.entry > 0 && route.entry == provisionalEntry))
                continue;
            if (route.slot.source != slot.source || route.slot.auxSource != slot.auxSource || (route.bipolar > 0.5f) != bipolar
                || ! sameDestination (route.slot, slot))
                continue;
            const Claim claim { route.role, route.entry, route.slot.dest, route.slot.fxParam, route.slot.source, route.slot.auxSource };
            if (std::find (claims.begin(), claims.end(), claim) != claims.end())
                continue;
            const double off = largestDifference (own, contributions (route.slot, route.amount, route.bipolar > 0.5f, route.curve));
            if (! (off <= 0.01 || alikeUnisonLevel (m, route)) || nearerElsewhere (m, route, off))
                continue;
            claims.push_back (claim);
            return true;
        }
        return false;
    }

    /** Whether slot m is the level route the import made beside a route on a unison's blend or
        width, where the import of what is written makes it of another size: the unison's spread and
        the output's stereo routing it was made for do not all come back (the routing narrows the
        width the export writes), nor does a drawn curve of the route it stands beside. The same
        source and switch, one way, within a factor of 3. */
    bool alikeUnisonLevel (int m, const VitalPlannedRoute& route) const
    {
        const double own = at (m).amount;
        return route.role == VitalPlannedRoute::Role::unisonLevel && own * route.amount > 0.0
               && std::abs (own) <= 3.0 * std::abs (route.amount) && std::abs (route.amount) <= 3.0 * std::abs (own);
    }

    /** Whether another slot of the sound after m stands nearer than `off` for a route the import
        makes along with others: that one is the route, and m one of the sound's own. */
    bool nearerElsewhere (int m, const VitalPlannedRoute& route, double off)
    {
        const auto planned = contributions (route.slot, route.amount, route.bipolar > 0.5f, route.curve);
        for (const auto& r : routes)
        {
            const int j = r.slot;
            if (j <= m || r.bypassed)
                continue;
            const auto& other = r.route;
            const bool bipolar = r.bipolar;
            if (other.source != route.slot.source || other.auxSource != route.slot.auxSource || bipolar != (route.bipolar > 0.5f)
                || ! sameDestination (route.slot, other))
                continue;
            if (largestDifference (planned, contributions (other, at (j).amount, bipolar, at (j).bend))
                < off)
                return true;
        }
        return false;
    }

    /** Whether a planned slot of the import's reading goes where the sound's slot goes: the same
        module parameter, or the same parameter of the unit the sound's unit is written as. */
    bool sameDestination (const ModSlot& planned, const ModSlot& slot)
    {
        return standsFor ({ planned.dest, planned.fxId, planned.fxParam }, slot, reading().withRoutes);
    }

    /** The Vital destination that stands for slot m's, of the names it may be written as: the first
        the import reads as that destination, with the route written to it. The route is written
        for a while at a small amount, and, where the import then reads the value it starts from
        otherwise than the sound holds it (a route's reach can move an LFO onto its tenfold range),
        at its whole amount one way; false when no name stands for the destination. */
    bool resolve (int m, const juce::StringArray& candidates, juce::String& destination, Dest& dest)
    {
        const auto& slot = at (m).route;
        const bool bipolar = at (m).bipolar;
        const double whole = at (m).amount < 0.0f && ! bipolar ? -1.0 : 1.0;
        bool found = false;
        for (int c = 0; c < candidates.size() && ! found; ++c)
        {
            if (c > 0)
                retarget (candidates[c]);
            for (const double amount : { 1.0e-5, whole })
            {
                setRoute (provisionalEntry, amount, bipolar, 0.0, false);
                const auto& read = reading();
                Dest d;
                if (! findVitalDest (read.withRoutes, candidates[c], d) || ! standsFor (d.dest, slot, read.withRoutes) || d.spec == nullptr)
                    break;
                if (! found)
                    destination = candidates[c], dest = d, found = true;
                const auto& spec = *d.spec;
                const auto [own, held] = valuesAt (slot, read.withRoutes);
                if (std::abs (toNormalised (spec, held) - toNormalised (spec, own)) < 1.0e-3f)
                {
                    dest = std::move (d);
                    return true;
                }
            }
        }
        if (found)
        {
            setRoute (provisionalEntry, 1.0e-5, bipolar, 0.0, false);
            findVitalDest (reading().withRoutes, destination, dest);
        }
        return found;
    }

    /** The Vital route of slot m on `destination`, from what the import reads there: plain, or, for
        a route an aux source scales, the whole swing of the source on its amount (-2..2), which the
        import plays straight between the law's ends, as it plays a plain route `beside` the sources
        on its amount. */
    VitalLawAmount fit (int m, const juce::String& destination, const Dest& dest, bool beside = false, bool mapped = false)
    {
        return fit (asWritten (at (m).route, mapped), at (m).amount, at (m).bipolar,
                    mapped ? 0.0 : power (m), destination, dest, beside);
    }

    /** A route as the law reads it: one whose curve goes as Vital's mapping is read straight, its
        curve apart. */
    static ModSlot asWritten (ModSlot slot, bool mapped)
    {
        if (mapped)
            slot.curveOn = false;
        return slot;
    }

    /** Each written route again as the amount the export of the route the import makes finds (twice at most). */
    void settle()
    {
        for (int round = 0; round < 2; ++round)
        {
            bool changed = false;
            for (auto& w : written)
                changed = check (w, Check::settle) || changed;
            if (! changed)
                break;
        }
    }

    /** A plain route whose drawn curve the import of the whole document does not play (a curve it
        did not make of a Vital power, which its curve amount carries, or a mapping it follows the
        law along once every route is written) is written again at the Vital power and amount that
        play it nearest. True when that changed the route. */
    bool redraw (Written& w)
    {
        const auto& slot = at (w.slot).route;
        if (! slot.curveOn || plainPower (w.slot) || w.onAmount != 0 || w.stereo || ! drawsOwnCurve (w.slot) || w.throughLaw)
            return false;
        const auto& read = reading();
        const auto planned = std::find_if (read.plan.routes.begin(), read.plan.routes.end(), [&] (const VitalPlannedRoute& r) {
            return r.role == VitalPlannedRoute::Role::route && r.entry == w.host && r.slot.auxSource == modsrc::none;
        });
        Dest dest;
        if (planned == read.plan.routes.end() || ! findVitalDest (read.withRoutes, w.destination, dest) || dest.spec == nullptr)
            return false;
        const double amount = at (w.slot).amount;
        const bool bipolar = at (w.slot).bipolar;
        const auto own = contributions (slot, amount, bipolar, at (w.slot).bend);
        const double size = meanDifference (own, std::vector<double> (own.size(), 0.0));
        if (w.mapped)
        {
            // A path the import made of the power its curve amount carries goes as that power.
            const double x0 = read.withRoutes.number (w.destination, dest.lo);
            const auto carried = fit (w.slot, w.destination, dest);
            if (vitalRouteMismatch (dest, x0, dest.hi - dest.lo, slot, amount, bipolar, carried, vitalImportFollowsLaw (w.destination, false))
                <= kCarriedShare * size)
            {
                dropMapping (w.host);
                setRoute (w.host, carried.amount, carried.bipolar, carried.power, false);
                w.power = carried.power;
                w.mapped = false;
                return true;
            }
        }
        // A mapping stays where the import reads it as drawn: it follows no law along it.
        const double off = meanDifference (own, contributions (planned->slot, planned->amount, planned->bipolar > 0.5f, planned->curve));
        if (off <= kRedrawShare * size && ! (w.mapped && planned->followed))
            return false;

        // No mapping draws it as the import reads it (the import follows the law along one, the
        // whole document read): the Vital power and amount that play it nearest.
        // A power whose fit finds no amount would take the route out of the document.
        const auto through = fitPower (w.slot, w.destination, dest);
        if ((through.power == w.power && ! w.mapped) || std::abs (through.amount) < 1.0e-6)
            return false;
        dropMapping (w.host);
        setRoute (w.host, through.amount, through.bipolar, through.power, false);
        w.power = through.power;
        w.mapped = false;
        return true;
    }

    /** Whether slot m's drawn curve is the route's own: not one it shares with the sources on its
        amount (written as parts of one Vital route, whose curve stays at the power its curve
        amount carries), nor an oscillator level route's copy of the curve of a route from the same
        source on that oscillator's unison (the import made it beside that route). */
    bool drawsOwnCurve (int m) const
    {
        const auto& slot = at (m).route;
        const auto& registry = paramRegistry();
        const auto oscOf = [&registry] (const ModSlot& s, const char* id)
        {
            if (s.fxParam >= 0 || s.dest < 0 || (size_t) s.dest >= registry.params.size())
                return -1;
            const auto& info = registry.params[(size_t) s.dest];
            return info.module == ModuleType::osc && std::string_view (info.spec->id) == id ? info.instance : -1;
        };
        for (const auto& r : routes)
        {
            const auto& other = r.route;
            if (r.slot == m || r.bypassed || other.source != slot.source)
                continue;
            if (other.auxSource != modsrc::none && other.dest == slot.dest && other.fxId == slot.fxId && other.fxParam == slot.fxParam)
                return false;
            const auto& p = other.curve.points;
            const auto& q = slot.curve.points;
            const int osc = oscOf (slot, "level");
            if (osc >= 0 && other.curveOn && (oscOf (other, "uniBlend") == osc || oscOf (other, "uniWidth") == osc) && p.size() == q.size()
                && std::equal (p.begin(), p.end(), q.begin(), [] (const CurvePoint& a, const CurvePoint& b) {
                       return a.x == b.x && a.y == b.y && a.bend == b.bend && a.step == b.step;
                   }))
                return false;
        }
        return true;
    }

    /** Slot m's drawn curve as a Vital mapping, where the import reads that mapping as drawn (it
        does not follow the law along it) and Vital holds its points; void otherwise. A step goes
        as two points at one place. */
    std::optional<Curve> drawnMapping (int m, const juce::String& destination, const Dest& dest)
    {
        // The mapping the import drew the curve of under a power, or the curve itself.
        const auto shape = shapeOf (m);
        const double power = shape ? shape->power : 0.0;
        const auto drawn = vitalMapping (shape && shape->mapping ? *shape->mapping : at (m).route.curve);
        if (! drawn)
            return std::nullopt;
        const auto& mapping = *drawn;

        // The import follows the chorus's own law along a route on it (mappingThroughLaw).
        if (destination.startsWith ("chorus_"))
            return std::nullopt;

        // The import reads it back as a curve: it must not follow the law along that curve.
        if (vitalImportFollowsLaw (destination, false))
        {
            const auto straight = fit (m, destination, dest, false, true);
            const bool bipolar = straight.bipolar;
            ModSlot drawn;
            float carrier = 0.0f;
            const auto read = curveFromVitalLine (readVitalLfoShape (writeVitalLfoShape (mapping, "Nemra")));
            readVitalRouteShape (drawn, carrier, &read, power, bipolar);
            const double x0 = reading().withRoutes.number (destination, dest.lo), span = dest.hi - dest.lo;
            const float depth = vitalRouteDepthPercent (vitalRouteDepth (dest, x0, straight.amount, span, bipolar));
            if (vitalFollowLaw (dest, x0, straight.amount * span, bipolar, vitalRouteInput (drawn, carrier), 0.01 * depth).has_value())
                return std::nullopt;
        }
        return mapping;
    }

    /** Slot m's drawn curve on a destination whose law the import follows along a route, as the
        Vital mapping it follows the law along to draw that curve again: each point's Vital value is
        the law's inverse of the own value there (the middle of the values a law that steps holds
        alike), the route's amount the furthest of them (both ways where they lie either side of
        where the destination rests). Kept where the route the import makes of it plays the curve
        within the import's own reading (exactly where the import drew the curve so); none
        otherwise, or past what Vital's line holds. */
    std::optional<std::pair<Curve, VitalLawAmount>> mappingThroughLaw (int m, const juce::String& destination, const Dest& dest)
    {
        const auto& r = at (m);
        const auto& points = r.route.curve.points;
        const double x0 = reading().withRoutes.number (destination, dest.lo), span = dest.hi - dest.lo;
        const bool chorus = destination.startsWith ("chorus_");
        if (points.size() < 2 || ! (std::abs (span) > 0.0) || ! (chorus || vitalImportFollowsLaw (destination, false)))
            return std::nullopt;
        const double rest = dest.target (x0);
        const double lo = std::min (dest.lo, dest.hi) - std::abs (span), hi = std::max (dest.lo, dest.hi) + std::abs (span);
        const bool rising = dest.target (hi) >= dest.target (lo);
        // The Vital values whose own value is `want`: the first and the last, by halving.
        const auto edge = [&] (double want, bool last)
        {
            double a = lo, b = hi; // below: a; at or past: b (for the first; the other way for the last)
            for (int k = 0; k < 90; ++k)
            {
                const double mid = 0.5 * (a + b);
                const double t = dest.target (mid);
                const bool past = rising ? (last ? t > want : t >= want) : (last ? t < want : t <= want);
                (past ? b : a) = mid;
            }
            return last ? a : b;
        };
        std::vector<double> offsets;
        for (const auto& q : points)
        {
            const double want = (double) (float) (rest + 0.01 * r.amount * ((double) q.y - (r.bipolar ? 0.5 : 0.0)));
            const double v = q.y == (r.bipolar ? 0.5f : 0.0f) ? x0 : 0.5 * (edge (want, false) + edge (want, true));
            offsets.push_back (v - x0);
        }
        const auto [least, most] = std::minmax_element (offsets.begin(), offsets.end());
        VitalLawAmount through;
        // The chorus's route keeps its switch (the import follows its law with the route's own).
        through.bipolar = chorus ? r.bipolar : *least < -1.0e-12 && *most > 1.0e-12;
        const double furthest = through.bipolar ? 2.0 * std::max (-*least, *most) : (*most > -*least ? *most : *least);
        through.amount = std::clamp (furthest / span, -1.0, 1.0);
        if (std::abs (through.amount) < 1.0e-9)
            return std::nullopt;
        Curve mapping;
        mapping.points.clear();
        for (size_t i = 0; i < points.size(); ++i)
        {
            const double y = (through.bipolar ? 0.5 : 0.0) + offsets[i] / (through.amount * span);
            mapping.points.push_back ({ points[i].x, (float) std::clamp (y, 0.0, 1.0), 0.0f, points[i].step });
        }
        const bool settled = settleThroughLaw (r, dest, x0, span, through, mapping);
        const auto drawn = vitalMapping (mapping);
        if (! drawn)
            return std::nullopt;
        if (chorus)
        {
            // The import follows the chorus's law at the points of its own reading, as settled.
            if (! settled)
                return std::nullopt;
            return std::pair { *drawn, through };
        }

        // The route the import makes of it, against the own route over the points it reads it on.
        ModSlot read;
        float carrier = 0.0f;
        const auto line = curveFromVitalLine (readVitalLfoShape (writeVitalLfoShape (*drawn, "Nemra")));
        readVitalRouteShape (read, carrier, &line, 0.0, through.bipolar);
        const auto input = vitalRouteInput (read, carrier);
        const float depth = vitalRouteDepthPercent (vitalRouteDepth (dest, x0, through.amount, span, through.bipolar));
        const auto followed = vitalFollowLaw (dest, x0, through.amount * span, through.bipolar, input, 0.01 * depth);
        double off = 0.0, size = 0.0;
        for (const auto& p : input.xs)
        {
            const double own = 0.01 * r.amount * (r.route.curve.valueAt (p.x) - (r.bipolar ? 0.5 : 0.0));
            const double made = followed ? 0.01 * followed->amount * (followed->curve.valueAt (p.x) - (followed->bipolar ? 0.5 : 0.0))
                                         : 0.01 * depth * (line.valueAt (p.x) - (through.bipolar ? 0.5 : 0.0));
            off += (own - made) * (own - made);
            size += own * own;
        }
        if (off > kRedrawShare * kRedrawShare * size)
            return std::nullopt;
        return std::pair { *drawn, through };
    }

    /** Route w, drawn through its law's inverse, drawn again through the law of the whole document
        (the routes written after it can move the law: an LFO onto its tenfold range): as the Vital
        power whose route the import makes of it along that law, where one plays it; else as the
        mapping the law's inverse finds now. Kept as it is where it finds none. True when that
        changed the route. */
    bool redrawThroughLaw (Written& w)
    {
        Dest dest;
        if (w.onAmount != 0 || ! findVitalDest (reading().withRoutes, w.destination, dest) || dest.spec == nullptr)
            return false;
        const auto& r = at (w.slot);
        const auto own = contributions (r.route, r.amount, r.bipolar, r.bend);
        const double size = meanDifference (own, std::vector<double> (own.size(), 0.0));
        const double x0 = reading().withRoutes.number (w.destination, dest.lo);
        if (const auto carried = fitPower (w.slot, w.destination, dest);
            std::abs (carried.amount) >= 1.0e-6
            && vitalRouteMismatch (dest, x0, dest.hi - dest.lo, r.route, r.amount, r.bipolar, carried, vitalImportFollowsLaw (w.destination, false))
                   <= kCarriedShare * size)
        {
            dropMapping (w.host);
            setRoute (w.host, carried.amount, carried.bipolar, carried.power, false);
            w.power = carried.power;
            w.mapped = false;
            w.throughLaw = false;
            return true;
        }
        const auto law = mappingThroughLaw (w.slot, w.destination, dest);
        if (! law)
            return false;
        auto entry = entryAt (w.host);
        const auto& [mapping, through] = *law;
        const auto old = entry.mapping();
        const bool same = old.has_value() && old->points.size() == mapping.points.size()
                          && std::equal (mapping.points.begin(), mapping.points.end(), old->points.begin(), [] (const auto& a, const auto& b) {
                                 return a.x == b.x && a.y == b.y && a.step == b.step;
                             });
        if (same && (float) through.amount == (float) entry.amount && through.bipolar == entry.bipolar)
            return false;
        entry.amount = through.amount;
        entry.bipolar = through.bipolar;
        writeVitalRouteEntry (*ex.settings, *entries, w.host, entry, &mapping);
        current.reset();
        return true;
    }

    /** A mapping drawn through a law's inverse settled on what the import reads of it: the amount
        whose route the import makes exactly as deep as the own one, then each point's height the
        single-precision one the import reads as the own curve's height there (a law in single
        precision holds a stretch of values alike: any of them). The import follows the law at the
        mapping's points alone where they lie as near each other as its own reading's. */
    bool settleThroughLaw (const PlayedRoute& r, const Dest& dest, double x0, double span, VitalLawAmount& through, Curve& mapping) const
    {
        auto& p = mapping.points;
        const double middle = through.bipolar ? 0.5 : 0.0, rest = dest.target (x0);
        // A height as the import reads it back from Vital's line (stored from the top, in single precision).
        const auto read = [] (float m) { return std::clamp (1.0f - (float) (1.0 - (double) m), 0.0f, 1.0f); };
        // As the import reads a path (lawPath): the travel first, then the input's share of it.
        const auto path = [&] (double amount, float m)
        {
            const double travel = amount * span;
            return (double) dest.target (x0 + ((double) read (m) - middle) * travel) - rest;
        };
        // The import's reach of the path: the furthest it goes (both ways: twice the further side).
        const auto reachOf = [&] (double amount)
        {
            double low = 0.0, high = 0.0;
            for (const auto& q : p)
            {
                const double v = path (amount, q.y);
                low = std::min (low, v), high = std::max (high, v);
            }
            const bool both = low < -1.0e-6 && high > 1.0e-6;
            return std::clamp (both ? 2.0 * std::max (-low, high) : (high > -low ? high : low), -1.0, 1.0);
        };
        const auto depth = [&] (double amount) { return (float) (100.0 * reachOf (amount)); };
        // The amount: the single-precision one nearest 0 whose route reaches the own depth.
        const float toward = through.amount < 0.0 ? -1.0f : 1.0f;
        // (Where the own depth lies between two the import makes, the deeper: the same again from it.)
        through.amount = vitalFirstHolding (0.0f, toward, [&] (float a) { return std::abs (depth (a)) >= std::abs (r.amount); });
        const double reach = reachOf (through.amount);
        if (std::abs (reach) < 1.0e-12)
            return false;
        // Each height: the lowest single-precision one the import reads as the curve's there.
        const auto height = [&] (float m) { return (float) std::clamp (middle + path (through.amount, m) / reach, 0.0, 1.0); };
        const bool up = height (1.0f) >= height (0.0f);
        bool all = depth (through.amount) == r.amount;
        for (size_t i = 0; i < p.size(); ++i)
        {
            const float want = r.route.curve.points[i].y;
            // Where the own height lies between two the import makes, the next: the same again from it.
            p[i].y = vitalFirstHolding (0.0f, 1.0f, [&] (float x) { return up ? height (x) >= want : height (x) <= want; });
            all = all && height (p[i].y) == want;
        }
        return all;
    }

    /** The Vital power and amount that play slot m's drawn curve nearest. */
    VitalLawAmount fitPower (int m, const juce::String& destination, const Dest& dest)
    {
        const auto& slot = at (m).route;
        const double x0 = reading().withRoutes.number (destination, dest.lo);
        return vitalPowerAndAmountThroughLaw (dest, x0, dest.hi - dest.lo, slot, at (m).amount,
                                              at (m).bipolar, vitalImportFollowsLaw (destination, false));
    }

    /** The same for a route given by its slot, amount, switch and Vital power. */
    VitalLawAmount fit (const ModSlot& slot, double amount, bool bipolar, double power, const juce::String& destination, const Dest& dest,
                        bool beside)
    {
        const bool scaled = slot.auxSource != modsrc::none;
        const double swing = scaled ? 2.0 : 1.0;
        const double x0 = reading().withRoutes.number (destination, dest.lo);
        // The import draws a route on the chorus along the chorus's law: the same power and the
        // amount that draws it so.
        if (destination.startsWith ("chorus_") && slot.curveOn && ! scaled && ! beside)
            if (const auto law = vitalAmountThroughLaw (dest, x0, dest.hi - dest.lo, slot, amount, bipolar, power, true); law.exact)
                return law;
        auto through = vitalAmountThroughLaw (dest, x0, swing * (dest.hi - dest.lo), slot, amount, bipolar, power,
                                              vitalImportFollowsLaw (destination, scaled || beside));
        through.amount *= swing;
        return through;
    }

    /** How Vital's source on a route's amount plays slot m's aux shaping: the knee where its curve
        holds the route at its whole amount, as Vital clamps a route's amount with what a source on
        it adds (vitalAmountKneeCurve, or a power's way held there: vitalHeldCurve); the mapping and
        power the source plays through (those the import drew its aux curve of, or the curve
        itself); or the power nearest its aux bend, `off` what remains between them. */
    struct AuxShape
    {
        double knee = 1.0;
        std::optional<Curve> mapping;
        double power = 0.0;
        double off = 0.0;
        bool lost = false; // a drawn curve of more points than Vital's line holds
    };

    AuxShape auxShape (int m) const
    {
        const auto& r = at (m);
        AuxShape out;
        if (r.route.auxCurveOn)
        {
            ModSlot aux;
            aux.curveOn = true;
            aux.curve = r.route.auxCurve;
            if (const double knee = vitalAmountKnee (aux.curve); knee > 0.0)
                out.knee = knee;
            else if (const auto held = vitalHeldReach (aux, r.auxBend, false))
                out.knee = 1.0 / *held, out.power = playedVitalPower (0.1 * (double) r.auxBend);
            else if (const auto shape = vitalRouteShapeOf (aux, r.auxBend, false))
                out.mapping = shape->mapping, out.power = shape->power;
            else
                out.mapping = vitalMapping (aux.curve), out.lost = ! out.mapping;
            return out;
        }
        if (r.auxBend != 0.0f)
            out.power = vitalPowerOfRoute (ModSlot(), r.auxBend, false, &out.off);
        return out;
    }

    double auxKnee (int m) const { return auxShape (m).knee; }

    /** Whether the import keeps a Vital route of amount `host` apart from the route that a source
        on its amount at half `swing` plays (as written, in single precision). */
    static bool keepsApart (double host, double swing)
    {
        return ! vitalAmountFolds ((float) host, 2.0 * (double) (float) (0.5 * swing));
    }

    /** The amount of a plain route on `destination` at `amount` that the import keeps apart from a
        first source on it swinging it by `swing` and reads as it reads `amount` (straight, as a part
        beside the source's): `amount` where it stands apart already, else the least amount past the
        fold where the law holds the route still from `amount` on (it clamps or steps there) and
        the source keeps within Vital's -1..1; `amount` again where there is none. */
    double apart (const juce::String& destination, double amount, bool bipolar, double swing)
    {
        if (keepsApart (amount, swing) || amount == 0.0)
            return amount;
        const double raised = std::copysign ((double) (float) (1.001 * kVitalAmountFoldShare * std::abs (swing)), amount);
        if (std::abs (raised) > 1.0 || std::abs (raised + swing) > 1.0 || ! keepsApart (raised, swing))
            return amount;
        const auto from = depthOn (destination, amount, bipolar), to = depthOn (destination, raised, bipolar);
        return from && to && std::abs (*from - *to) <= 1.0e-6f ? raised : amount;
    }

    /** Whether a Vital route of that amount on `destination` moves it by nothing the import reads. */
    bool movesNothing (const juce::String& destination, double amount, bool bipolar)
    {
        const auto depth = depthOn (destination, amount, bipolar);
        return depth && vitalPartMovesNothing (*depth);
    }

    /** The own depth the import reads of a Vital route of that amount on `destination`, as the
        document stands with its routes; none where the destination has no own parameter. */
    std::optional<float> depthOn (const juce::String& destination, double amount, bool bipolar)
    {
        const auto& withRoutes = reading().withRoutes;
        Dest d;
        if (! findVitalDest (withRoutes, destination, d) || d.spec == nullptr)
            return std::nullopt;
        return vitalRouteDepth (d, withRoutes.number (destination, d.lo), amount, d.hi - d.lo, bipolar);
    }

    /** Route `number` (from 1) as the document holds it. */
    VitalRouteEntry entryAt (int number) const { return readVitalRouteEntry (juce::var (ex.settings.get()), number); }

    /** Appends a Vital route at that amount (bypassed when so); returns its number (from 1). */
    int appendEntry (const juce::String& source, const juce::String& destination, double amount, bool bypass = false,
                     const Curve* mapping = nullptr)
    {
        VitalRouteEntry entry;
        entry.source = source;
        entry.destination = destination;
        entry.amount = amount;
        entry.bypass = bypass;
        const int number = entries->size() + 1;
        writeVitalRouteEntry (*ex.settings, *entries, number, entry, mapping);
        current.reset();
        return number;
    }

    void setRoute (int number, double amount, bool bipolar, double power, bool stereo)
    {
        auto entry = entryAt (number);
        entry.amount = amount;
        entry.bipolar = bipolar;
        entry.power = power;
        entry.stereo = stereo;
        writeVitalRouteSettings (*ex.settings, number, entry);
        current.reset();
    }

    /** Route `number` without its drawn mapping. */
    void dropMapping (int number)
    {
        if (auto* entry = entries->getReference (number - 1).getDynamicObject())
            entry->removeProperty ("line_mapping");
        current.reset();
    }

    /** The last entry, written for a while, gets another destination. */
    void retarget (const juce::String& destination)
    {
        if (auto* entry = entries->getReference (entries->size() - 1).getDynamicObject())
            entry->setProperty ("destination", destination);
        current.reset();
    }

    /** The last entry, written for a while, goes again. */
    void dropProvisional (bool provisional)
    {
        if (! provisional)
            return;
        setRoute (entries->size(), 0.0, false, 0.0, false);
        entries->removeLast();
        provisionalEntry = 0;
        current.reset();
    }

    void leaveOut (bool provisional, const juce::String& note)
    {
        dropProvisional (provisional);
        ex.note (note);
    }

    int addRoute (const VitalRoute& route)
    {
        const int number = appendEntry (route.source, route.destination, route.amount, false, route.mapping ? &*route.mapping : nullptr);
        setRoute (number, route.amount, route.bipolar, route.power, route.stereo);
        return number;
    }

    /** Writes slot m as the Vital route: plain, or, when an aux source scales it, that source on the
        amount of a route from the same source to the same place (one written before that the
        import keeps apart from it, or a new one at 0). False when no entries are left. */
    bool place (int m, const VitalRoute& route)
    {
        const auto& slot = at (m).route;
        const int left = kVitalRoutes - entries->size();
        if (slot.auxSource == modsrc::none)
        {
            if (left < 1)
                return noRoom();
            const int number = addRoute (route);
            hosts.push_back ({ slot.source, slot.dest, slot.fxId, slot.fxParam, route.destination, number, (float) route.amount,
                               route.bipolar, route.stereo, route.power });
            written.push_back ({ m, number, 0, route.destination, route.stereo, 1.0, route.mapping.has_value(), route.power, route.throughLaw });
            return true;
        }

        // The aux source swings the amount by twice its own amount. Vital holds the amount with what
        // its sources add within -1..1; the import reads each source as it plays alone on the route's
        // own amount, held from the knee where that reaches Vital's largest.
        const bool kneed = route.knee < 1.0;
        auto host = std::find_if (hosts.rbegin(), hosts.rend(), [&] (const Host& h)
        {
            // The import makes a route's parts one after another: only the route written last takes
            // another part, so that it comes back in its place.
            const double whole = wholeSwing (route, h.amount);
            return h.source == slot.source && h.dest == slot.dest && h.fxId == slot.fxId && h.fxParam == slot.fxParam
                   && h.destination == route.destination && h.bipolar == route.bipolar && h.stereo == route.stereo && h.power == route.power
                   && h.last == entries->size()
                   && (h.scalers > 0 || h.amount == 0.0f
                       || keepsApart (kneed ? h.amount : apart (h.destination, h.amount, h.bipolar, whole), whole));
        });
        const double whole = wholeSwing (route, host != hosts.rend() ? host->amount : 0.0);
        if (left < (host != hosts.rend() ? 1 : 2))
            return noRoom();
        if (host != hosts.rend() && host->scalers == 0 && ! keepsApart (host->amount, whole))
        {
            // A plain route at an amount its law holds still past goes past the fold.
            host->amount = (float) apart (host->destination, host->amount, host->bipolar, whole);
            setRoute (host->number, host->amount, host->bipolar, host->power, host->stereo);
        }
        if (host == hosts.rend())
        {
            auto bare = route;
            bare.amount = 0.0;
            hosts.push_back ({ slot.source, slot.dest, slot.fxId, slot.fxParam, route.destination, addRoute (bare), 0.0f,
                               route.bipolar, route.stereo, route.power });
            host = hosts.rbegin();
        }
        const auto source = sourceOn (m, route, host->amount);
        if (source.beyond)
            ex.note ("A route's amount beyond what a Vital route moves, written at Vital's largest");
        if (source.shape.lost)
            ex.note (label (m) + ": its aux curve left out (more points than a Vital line holds)");
        if (source.swing == 0.0)
            return true; // the route stands at Vital's largest amount already
        // A part that moves its destination by nothing (within a step of its law) is no part the
        // import reads beside the route's own.
        if (host->amount != 0.0f && ! route.stereo && movesNothing (route.destination, 2.0 * source.swing, route.bipolar))
            return true;
        ++host->scalers;
        if (source.shape.off > kFollowTolerance)
            ex.note (label (m) + ": its aux curve written as the nearest Vital power");
        const int entry = addRoute ({ ex.sourceName (slot.auxSource), vitalAmountDestination (host->number), source.swing, false,
                                      source.shape.power, false, 1.0, source.shape.mapping });
        host->last = entry;
        written.push_back ({ m, host->number, entry, route.destination, route.stereo, route.amount / (2.0 * source.swing), false,
                             route.power });
        return true;
    }

    /** The whole swing of Vital's source for a route part (its amount and knee) on a route of
        amount `host`: past the knee where the part on that route reaches Vital's largest amount
        there (Vital's clamp holds it from the knee), else the part's own. */
    static double wholeSwing (const VitalRoute& route, double host)
    {
        return route.knee < 1.0 && std::abs (std::abs (host + route.amount) - 1.0) < 1.0e-4 ? route.amount / route.knee : route.amount;
    }

    /** Vital's source on a route's amount as written for slot m's part `route` (its amount and
        knee) on a route of amount `host`: its own amount (half its swing) and how it plays. */
    struct SourceOn
    {
        double swing = 0.0;
        AuxShape shape;
        bool beyond = false; // held within what the route's own amount leaves of Vital's -1..1
    };

    SourceOn sourceOn (int m, const VitalRoute& route, double host) const
    {
        // Where the source brings the route to its whole amount before its top, Vital's clamp of
        // the amount plays that knee when the route there reaches Vital's largest amount; where it
        // reaches less (a level the import made room for), the route goes on in its line.
        // What the import reads of the source written at `s` on this route (the part it plays).
        const auto partAt = [host] (double s) { return vitalSourcePart (host, 2.0 * s); };
        const bool kneed = route.knee < 1.0;
        const double whole = wholeSwing (route, host);
        SourceOn out { (double) (float) (0.5 * route.amount), auxShape (m) };
        if (const auto held = partAt (0.5 * whole); kneed && std::abs (whole) <= 2.0 && held.knee < 1.0 && std::abs (held.amount - route.amount) < 1.0e-4)
        {
            out.swing = 0.5 * whole;
            return out;
        }
        // Vital holds a route only at its largest amount: elsewhere the source plays the aux curve
        // as its mapping.
        const auto kneeShape = out.shape;
        if (kneed)
            out.shape = { 1.0, vitalMapping (at (m).route.auxCurve), 0.0, 0.0, ! vitalMapping (at (m).route.auxCurve) };
        // Within what the route's own amount leaves of Vital's -1..1. Held there, a knee is Vital's
        // clamp again: the source swings past it and the clamp holds it from the knee, as the import
        // reads (and the export of what it reads writes) such a route.
        if (const auto part = partAt (out.swing); std::abs (2.0 * out.swing) > std::abs (part.amount) + 1.0e-6)
        {
            out.swing = (double) (float) (0.5 * part.amount);
            out.beyond = true;
            if (const double past = (double) (float) (0.5 * part.amount / route.knee);
                kneed && std::abs (2.0 * past) <= 2.0 && std::abs (partAt (past).amount - part.amount) < 1.0e-6)
                out.swing = past, out.shape = kneeShape;
        }
        return out;
    }

    /** Bypassed route m, bypassed in Vital too, in its place among the others: on the Vital
        parameter that stands for its destination (as the route it would be), its amount straight
        through that parameter's law as the import reads a bypassed route, its drawn curve as the
        mapping; a scaled one as a route at 0 with its aux source on the amount. */
    void writeBypassedRoute (int m)
    {
        const auto& r = at (m);
        const auto& slot = r.route;
        if (! (std::abs (r.amount) >= 0.01))
            return; // of no amount: it would play nothing even on (as write() leaves such a route out)
        const bool scaled = slot.auxSource != modsrc::none;
        const auto name = ex.sourceName (slot.source);
        const auto candidates = vitalDestNames (slot.fxParam < 0 ? slot.dest : -1);
        if (name.isEmpty() || candidates.isEmpty() || (scaled && ex.sourceName (slot.auxSource).isEmpty()))
        {
            ex.note ("A modulation route with no Vital counterpart left out");
            return;
        }
        if (entries->size() + (scaled ? 2 : 1) > kVitalRoutes)
        {
            noRoom();
            return;
        }
        provisionalEntry = appendEntry (name, candidates[0], 1.0e-5);
        Dest dest;
        juce::String destination;
        const bool found = resolve (m, candidates, destination, dest);
        dropProvisional (true);
        if (! found)
        {
            ex.note ("A modulation route with no Vital counterpart left out");
            return;
        }
        const auto shape = shapeOf (m);
        std::optional<Curve> mapping;
        if (slot.curveOn && (! shape || shape->mapping))
            mapping = shape ? shape->mapping : vitalMapping (slot.curve);
        const double written = mapping ? (shape ? shape->power : 0.0) : power (m);
        const int number = appendEntry (name, destination, 0.0, true, mapping ? &*mapping : nullptr);
        setRoute (number, 0.0, r.bipolar, written, false);
        int on = 0;
        if (scaled)
        {
            const auto aux = auxShape (m);
            on = appendEntry (ex.sourceName (slot.auxSource), vitalAmountDestination (number), 0.0, true, aux.mapping ? &*aux.mapping : nullptr);
            setRoute (on, 0.0, false, aux.power, false);
        }
        bypassed.push_back ({ m, number, on, destination, mapping.has_value(), written });
        fitBypassed (bypassed.back());
    }

    /** A bypassed route as written: its slot, its Vital number (and its aux source's, 0 for none),
        its destination, whether its curve is its mapping, and the power written. */
    struct Bypassed
    {
        int slot, number, onAmount;
        juce::String destination;
        bool mapped;
        double power;
    };

    /** The amount of bypassed route b through its destination's law as the document now reads it
        (the routes written after it can move the law: an LFO onto its tenfold range); a scaled one's
        whole swing within what Vital's clamp leaves it. True when that changed it. */
    bool fitBypassed (const Bypassed& b)
    {
        const auto& r = at (b.slot);
        Dest dest;
        const auto& withRoutes = reading().withRoutes;
        if (! findVitalDest (withRoutes, b.destination, dest) || dest.spec == nullptr)
            return false;
        const double swing = b.onAmount > 0 ? 2.0 : 1.0;
        double amount = swing
                        * vitalAmountThroughLaw (dest, withRoutes.number (b.destination, dest.lo), swing * (dest.hi - dest.lo),
                                                 b.mapped ? asWritten (r.route, true) : r.route, r.amount, r.bipolar, b.mapped ? 0.0 : b.power, false)
                              .amount;
        if (b.onAmount > 0)
            amount = 2.0 * (double) (float) (0.5 * vitalSourcePart (0.0, amount).amount);
        const int number = b.onAmount > 0 ? b.onAmount : b.number;
        auto entry = entryAt (number);
        const double value = b.onAmount > 0 ? 0.5 * amount : amount;
        if ((float) value == (float) entry.amount)
            return false;
        entry.amount = value;
        writeVitalRouteSettings (*ex.settings, number, entry);
        current.reset();
        return true;
    }

    bool noRoom()
    {
        ex.note (routesPastCountNote ("Vital", kVitalRoutes));
        return false;
    }

    /** What a check of a written route does: fit it again against the reading of the whole document
        (the routes written after it can move its law: an LFO onto its tenfold range); write the amount
        that the export of the route the import makes finds again (on a law that steps, many amounts
        play one route); or note a drawn curve the import does not follow. */
    enum class Check
    {
        refit,
        settle,
        note,
    };

    /** Checks written route w; true when that changed an amount. */
    bool check (Written& w, Check stage)
    {
        if (w.throughLaw)
            return stage == Check::refit && redrawThroughLaw (w);
        const auto& slot = at (w.slot).route;
        const auto& read = reading();
        const auto aux = w.onAmount > 0 ? slot.auxSource : modsrc::none;
        const auto planned = std::find_if (read.plan.routes.begin(), read.plan.routes.end(), [&] (const VitalPlannedRoute& r) {
            return r.role == VitalPlannedRoute::Role::route && r.entry == w.host && r.slot.auxSource == aux;
        });
        if (planned == read.plan.routes.end() || w.stereo)
            return false;
        const bool bipolar = at (w.slot).bipolar;
        const double amount = at (w.slot).amount;
        const auto own = contributions (slot, amount, bipolar, at (w.slot).bend);
        const double off = meanDifference (own, contributions (planned->slot, planned->amount, planned->bipolar > 0.5f, planned->curve));

        Dest dest;
        if (stage != Check::note && findVitalDest (read.withRoutes, w.destination, dest) && dest.spec != nullptr)
        {
            // A plain route with sources on its amount is read straight, as the parts they scale.
            const auto settings = juce::var (ex.settings.get());
            const bool beside = vitalRouteParts (settings, w.host, vitalAmountSources (settings)).size() > 1;
            const auto write = [&] (const VitalLawAmount& through)
            {
                if (through.bipolar != entryAt (w.host).bipolar)
                    return false;
                if (w.onAmount > 0)
                    return rewriteSource (w, through.amount);
                auto entry = entryAt (w.host);
                if ((float) through.amount == (float) entry.amount)
                    return false;
                entry.amount = through.amount;
                writeVitalRouteSettings (*ex.settings, w.host, entry);
                current.reset();
                return true;
            };
            // A route the sources on its amount stand apart from stays apart: an amount that would
            // fold into the first of them reads as another route, unless the law holds it still
            // past the fold (apart). False when it would fold.
            const auto sources = vitalAmountSources (settings);
            const auto first = w.onAmount == 0 && sources.count (w.host) > 0 ? sources.at (w.host).front() : 0;
            const auto keptApart = [&] (VitalLawAmount& through)
            {
                if (first == 0)
                    return true;
                const double swing = 2.0 * vitalRouteAmount (settings, first);
                if (sources.at (w.host).size() == 1)
                    through.amount = apart (w.destination, through.amount, through.bipolar, swing);
                return ! vitalAmountFolds (through.amount, swing);
            };
            if (stage == Check::refit)
            {
                auto through = fit (asWritten (slot, w.mapped), at (w.slot).amount, at (w.slot).bipolar,
                                    w.mapped ? 0.0 : w.power, w.destination, dest, beside);
                return keptApart (through) && write (through);
            }
            auto settled = fit (asWritten (planned->slot, w.mapped), planned->amount, planned->bipolar > 0.5f,
                                w.mapped ? 0.0 : vitalPowerOfRoute (planned->slot, planned->curve, planned->bipolar > 0.5f), w.destination, dest, beside);
            if (w.onAmount != 0)
                return settleSource (w, settled.amount, sources) && write (settled);
            // A route whose export would find none stays (it would leave the document).
            return std::abs (settled.amount) >= 1.0e-6 && keptApart (settled) && write (settled);
        }
        if (off <= kFollowTolerance || stage != Check::note)
            return false;
        const bool bend = std::find (bendsDrawn.begin(), bendsDrawn.end(), w.slot) != bendsDrawn.end() || (! slot.curveOn && at (w.slot).bend != 0.0f);
        const auto what = juce::String (bend ? "its bend" : "its drawn curve");
        if (std::abs (w.power) >= kVitalMaxPower - 1.0e-9)
            ex.note (label (w.slot) + ": " + what + " bends further than a Vital power; written at Vital's largest");
        else if (bend || (slot.curveOn && ! w.mapped))
            ex.note (label (w.slot) + ": " + what + " written as the nearest Vital power");
        return false;
    }

    /** Source w written again for its route's part of amount `amount` on the route's amount as it
        stands now (its own refit may have moved it since), as place() writes it. True when that
        changed the source. */
    bool rewriteSource (Written& w, double amount)
    {
        VitalRoute part;
        part.amount = amount;
        part.knee = auxKnee (w.slot);
        const auto source = sourceOn (w.slot, part, entryAt (w.host).amount);
        auto entry = entryAt (w.onAmount);
        const auto mapping = entry.mapping();
        if (source.swing == 0.0 || ((float) source.swing == (float) entry.amount && (float) source.shape.power == (float) entry.power
                                    && mapping.has_value() == source.shape.mapping.has_value()))
            return false;
        entry.amount = source.swing;
        entry.power = source.shape.power;
        writeVitalRouteEntry (*ex.settings, *entries, w.onAmount, entry, source.shape.mapping ? &*source.shape.mapping : nullptr);
        w.knee = amount / (2.0 * source.swing);
        current.reset();
        return true;
    }

    /** Whether the only source on a route's amount (w) may be written again for the part `whole`
        its export finds again: a source on a route no other source scales, which then stands apart
        from the route as before. */
    bool settleSource (const Written& w, double whole, const VitalAmountSources& sources) const
    {
        if (sources.count (w.host) == 0 || sources.at (w.host).size() != 1 || std::abs (whole) < 1.0e-6)
            return false;
        const double host = vitalRouteAmount (juce::var (ex.settings.get()), w.host);
        auto swing = (double) (float) (0.5 * whole);
        if (const auto part = vitalSourcePart (host, 2.0 * swing); std::abs (2.0 * swing) > std::abs (part.amount) + 1.0e-6)
            swing = (double) (float) (0.5 * part.amount);
        return swing != 0.0 && (host == 0.0 || keepsApart (host, 2.0 * swing));
    }

    /** The played route of slot m (one the writer was given). */
    const PlayedRoute& at (int m) const { return routes[(size_t) bySlot[(size_t) m]]; }

    VitalExport& ex;
    std::vector<PlayedRoute> routes; // the sound's routes as they play, bypassed ones too
    std::array<int, 2 * kNumModSlots> bySlot {}; // each slot's place in `routes`, -1 for none (past the slots: a route split from one)
    std::vector<int> bendsDrawn; // the slots whose bend goes as the curve it draws
    juce::Array<juce::var>* entries = nullptr;
    std::unique_ptr<RouteReading> current;
    int provisionalEntry = 0; // the entry written for a while (0: none)
    std::vector<Claim> claims;
    std::vector<Host> hosts;
    std::vector<Written> written;
    std::vector<Bypassed> bypassed;
};

} // namespace

void exportVitalRoutes (VitalExport& ex)
{
    RouteWriter writer (ex);
    writer.writeAll();
}

} // namespace nemra

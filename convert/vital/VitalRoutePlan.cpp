#include "convert/vital/VitalRoutePlan.h"

#include "convert/ConvertHelpers.h"
#include "convert/ImportSafety.h"
#include "convert/vital/VitalExport.h"
#include "convert/vital/VitalFilters.h"
#include "convert/vital/VitalImport.h"
#include "convert/vital/VitalReaders.h"
#include "convert/vital/VitalShapes.h"
#include "engine/EngineConfig.h"
#include "engine/VoiceModulation.h"
#include "factory/PatchKit.h"
#include "fx/FxUnit.h"
#include "model/SafeValueTree.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace nemra
{

namespace
{

constexpr int kMaxRoutes = 64;
using Role = VitalPlannedRoute::Role;

/** The number the name ends with ("-" before the digits makes it negative); 0 without digits,
    saturating far outside any instance range. */
int trailingNumber (const juce::String& name)
{
    int start = name.length();
    while (start > 0 && juce::CharacterFunctions::isDigit (name[start - 1]))
        --start;
    if (start == name.length())
        return 0;

    std::int64_t n = 0;
    for (int i = start; i < name.length() && n < std::numeric_limits<int>::max(); ++i)
        n = n * 10 + (name[i] - '0');
    n = std::min<std::int64_t> (n, std::numeric_limits<int>::max());
    return (int) (start > 0 && name[start - 1] == '-' ? -n : n);
}

juce::String routeKey (int k, const char* suffix)
{
    return vitalRouteKey (k, suffix);
}

/** The working copy a plan is made on: the import's state, and what each slot written is. */
struct Work
{
    explicit Work (const VitalImport& state) : im (state) {}

    VitalImport im;
    std::array<Role, kMaxRoutes> roles {};
    std::array<int, kMaxRoutes> entries {};
    std::array<bool, kMaxRoutes> followed {};

    /** The next free slot, taken for a route of that role from Vital route `entry`. */
    int take (Role role, int entry)
    {
        const int n = im.slotCount++;
        roles[(size_t) n] = role;
        entries[(size_t) n] = entry;
        followed[(size_t) n] = false;
        return n;
    }
};


/** The Vital cutoff note filter f plays at as the own filter holds it (its key track's offset
    added back): the calibrations read it, so that notes that read as one own cutoff calibrate
    alike. */
double playedCutoff (const VitalImport& im, int f)
{
    const float freq = im.patch.getParam (ModuleType::filt, f, paramIndexInModule (ModuleType::filt, "freq"));
    const double hz = std::max ((double) cutoffToHz (freq), 1.0);
    return 69.0 + 12.0 * std::log2 (hz / 440.0) + im.filterCutoffOffset[(size_t) f];
}

/** Vital draws y from 0 at the top: the identity mapping runs from (0, 1) to (1, 0), straight. */
bool isShapedLine (const VitalLine& line)
{
    if (line.xs.size() < 2)
        return false;
    const bool identity = line.xs.size() == 2 && line.xs[0] < 0.001f && line.ys[0] > 0.999f && line.xs[1] > 0.999f
                          && line.ys[1] < 0.001f && std::abs (line.powers[0]) < 0.001f;
    return ! identity;
}

/** Whether a mapping plays under a power exactly as vitalRouteCurve draws it: its segments go
    straight (or bend too little for Vital to bend them). */
bool bendsNoSegment (const Curve* mapping)
{
    return mapping == nullptr || std::all_of (mapping->points.begin(), mapping->points.end(), [] (const CurvePoint& q) {
               return q.step != 0 || std::abs (vitalPowerOfBend (q.bend)) < 0.01;
           });
}


/** 128 stepped points giving the note's place in its octave, through the mapping when shaped. */
Curve noteInOctaveCurve (const VitalLine& line, bool shaped)
{
    std::vector<CurvePoint> points;
    points.reserve (128);
    for (int i = 0; i < 128; ++i)
    {
        const float place = (float) (i % 12) / 12.0f;
        CurvePoint p;
        p.x = (float) i / 127.0f;
        p.y = shaped ? evalVitalLine (line, place) : place;
        p.bend = 0.0f;
        p.step = true;
        points.push_back (p);
    }
    Curve curve;
    curve.setPoints (std::move (points));
    return curve;
}

/** The instance (0 .. count - 1) that a Vital name of the form prefix + number + suffix names;
    -1 for any other name. */
int namedInstance (const juce::String& name, const char* prefix, const char* suffix, int count)
{
    for (int i = 0; i < count; ++i)
        if (name == prefix + juce::String (i + 1) + suffix)
            return i;
    return -1;
}

/** The path of a law n along a route's input, in own normalised offsets from the value at base:
    the route moves the Vital value by `travel` over its source, (source - 0.5) x travel when
    bipolar. */
std::vector<double> lawPath (const std::function<double (double)>& n, double base, double travel, bool bipolar, const VitalRouteInput& input)
{
    std::vector<double> path;
    path.reserve (input.xs.size());
    const double from = n (base);
    for (const double shaped : input.shaped)
    {
        const double step = n (base + (bipolar ? shaped - 0.5 : shaped) * travel) - from;
        path.push_back (std::isfinite (step) ? step : 0.0);
    }
    return path;
}

/** What following a route's law came to. */
enum class Follow
{
    straight, // the own values move in a straight line with Vital's
    followed,
    noSlot, // the values the import sets along with it found no free slot
};

/** A route of slot `slot` on a Vital parameter at `base`, moving it by `travel` over its source
    ((source - 0.5) x travel when bipolar). Where the own value does not move with the Vital one
    in a straight line the route takes the law's path as its curve, and each own value the import
    sets along with it takes a route from the same source on its law's path, in the free slots.
    With `write` false only says whether it would. */
Follow followVitalLaw (Work& w, int slot, const Dest& dest, double base, double travel, bool bipolar, bool write = true)
{
    auto& im = w.im;
    auto& route = im.patch.modSlots[(size_t) slot];
    const auto input = vitalRouteInput (route, im.param (ModuleType::mod, slot, "curve"));

    auto result = Follow::straight;
    if (auto followed = vitalFollowLaw (dest, base, travel, bipolar, input, 0.01 * im.param (ModuleType::mod, slot, "amount")))
    {
        result = Follow::followed;
        if (write)
        {
            route.curveOn = true;
            route.curve = std::move (followed->curve);
            im.param (ModuleType::mod, slot, "amount") = followed->amount;
            im.param (ModuleType::mod, slot, "bipolar") = followed->bipolar ? 1.0f : 0.0f;
            w.followed[(size_t) slot] = true;
        }
    }

    for (const auto& along : dest.along)
    {
        const auto path = lawPath ([&along, &dest] (double v)
                                   { return (double) toNormalised (*along.spec, constrain (*along.spec, (float) along.toOwn (std::clamp (v, dest.lo, dest.hi)))); },
                                   base, travel, bipolar, input);
        if (std::none_of (path.begin(), path.end(), [] (double v) { return std::abs (v) > 1.0e-4; }))
            continue;
        result = Follow::followed;
        if (! write)
            continue;
        if (im.slotCount >= std::min (kMaxRoutes, (int) im.patch.modSlots.size()))
            return Follow::noSlot;
        const int n = w.take (Role::along, w.entries[(size_t) slot]);
        auto followed = vitalFollowedRoute (input.xs, path);
        auto& alongRoute = im.patch.modSlots[(size_t) n];
        alongRoute = ModSlot();
        alongRoute.source = route.source;
        alongRoute.dest = along.dest.paramIndex;
        alongRoute.fxId = along.dest.fxId;
        alongRoute.fxParam = along.dest.fxParam;
        alongRoute.curveOn = true;
        alongRoute.curve = std::move (followed.curve);
        im.param (ModuleType::mod, n, "amount") = followed.amount;
        im.param (ModuleType::mod, n, "bipolar") = followed.bipolar ? 1.0f : 0.0f;
        im.param (ModuleType::mod, n, "curve") = 0.0f;
    }
    return result;
}

/** A route of slot `slot` on Vital's chorus mix (or, with `onDepth`, its modulation depth) that
    moves it from `from` by `travel` over its source, around `from` when `bipolar`: the route takes
    the own mix's (or depth's) path along its travel as its curve, and copies of it from the same
    source, in the next free slots, take the level's and, for a depth route, the mix's, as
    ownChorusMixForVital gives them. */
void followChorusRoute (Work& w, int slot, bool onDepth, double from, double travel, bool bipolar)
{
    auto& im = w.im;
    const auto it = im.fxByVitalIndex.find (0);
    if (it == im.fxByVitalIndex.end() || it->second == nullptr || slot < 0 || slot >= im.slotCount)
        return;
    auto& unit = *it->second;
    const double mix = im.number ("chorus_dry_wet", 0.5), depth = im.number ("chorus_mod_depth", 0.5);

    // Vital's value along the route's travel over its source, as the route's own curve shapes it
    // (Vital clamps it to its range), and the own mix, level and depth there, normalised.
    const auto route = im.patch.modSlots[(size_t) slot];
    const float power = im.param (ModuleType::mod, slot, "curve");
    constexpr int kPoints = 64;
    using Path = std::array<double, kPoints + 1>;
    const int wetIndex = fxParamIndex (unit, "wet"), levelIndex = fxParamIndex (unit, "level"), depthIndex = fxParamIndex (unit, "depth");
    const auto normalised = [&unit] (int index, double v) { return (double) toNormalised (unit.specs[index], constrain (unit.specs[index], (float) v)); };
    const int feedbackIndex = fxParamIndex (unit, "feedback"), filterIndex = fxParamIndex (unit, "filter");
    const int delayIndices[] = { fxParamIndex (unit, "delay1"), fxParamIndex (unit, "delay2") };
    const double longer = std::max (im.number ("chorus_delay_1", -9.0), im.number ("chorus_delay_2", -7.0));
    const auto band = ownChorusFilterForVital (im.number ("chorus_cutoff", 60.0), im.number ("chorus_spread", 1.0));
    Path wets {}, levels {}, depths {}, feedbacks {}, delays {}, filters {};
    for (int i = 0; i <= kPoints; ++i)
    {
        const auto x = (float) i / (float) kPoints;
        const double shaped = routeInputAt (route, power, x);
        const double v = std::clamp (from + travel * (bipolar ? shaped - 0.5 : shaped), 0.0, 1.0);
        const auto [percent, level] = ownChorusMixForVital (im.settings, onDepth ? mix : v, onDepth ? v : depth);
        wets[(size_t) i] = normalised (wetIndex, percent);
        levels[(size_t) i] = normalised (levelIndex, level);
        depths[(size_t) i] = normalised (depthIndex, kChorusDepthPerVital * v);
        const auto voices = ownChorusVoicesForVital (onDepth ? v : depth, im.number ("chorus_feedback", 0.4), 1000.0 * std::exp2 (longer), band.hz);
        feedbacks[(size_t) i] = normalised (feedbackIndex, voices.feedback);
        delays[(size_t) i] = normalised (delayIndices[0], voices.delayMs);
        filters[(size_t) i] = normalised (filterIndex, band.highPass ? voices.highPassHz : band.hz);
    }

    // A route on the unit's value at `index` whose curve is the path from the stored value: the
    // path's share of the route's amount (a bipolar route adds (curve - 0.5) x amount).
    const auto follow = [&] (int n, int index, const Path& path)
    {
        const double base = normalised (index, unit.values[(size_t) index].load());
        double extreme = 0.0;
        for (const double v : path)
            if (std::abs (v - base) > std::abs (extreme))
                extreme = v - base;
        // A path past the route's reach is held there (the rest of it drawn as it goes).
        const double amount = std::clamp (bipolar ? 2.0 * std::abs (extreme) : extreme, -1.0, 1.0);
        std::vector<CurvePoint> points;
        for (int i = 0; i <= kPoints; ++i)
        {
            const double y = (path[(size_t) i] - base) / amount + (bipolar ? 0.5 : 0.0);
            points.push_back ({ (float) i / (float) kPoints, (float) std::clamp (y, 0.0, 1.0), 0.0f, 0 });
        }
        auto& s = im.patch.modSlots[(size_t) n];
        s.fxParam = index;
        s.curveOn = true;
        s.curve.setPoints (std::move (points));
        im.param (ModuleType::mod, n, "amount") = (float) (100.0 * amount);
        // The power's carrier stays (the drawn curve plays instead): the export writes it again.
        im.param (ModuleType::mod, n, "curve") = power;
        w.followed[(size_t) n] = true;
    };
    const auto moves = [&] (int index, const Path& path)
    {
        const double base = normalised (index, unit.values[(size_t) index].load());
        return std::any_of (path.begin(), path.end(), [base] (double v) { return std::abs (v - base) > 1.0e-4; });
    };
    // The same from a copy of the route in the next free slot.
    const auto followInCopy = [&] (int index, const Path& path)
    {
        if (! moves (index, path) || im.slotCount >= std::min (kMaxRoutes, (int) im.patch.modSlots.size()))
            return;
        const int n = w.take (Role::chorus, w.entries[(size_t) slot]);
        im.patch.modSlots[(size_t) n] = route;
        im.param (ModuleType::mod, n, "bipolar") = bipolar ? 1.0f : 0.0f;
        follow (n, index, path);
    };

    if (onDepth && moves (depthIndex, depths))
        follow (slot, depthIndex, depths);
    if (! onDepth && moves (wetIndex, wets))
        follow (slot, wetIndex, wets);
    if (onDepth)
    {
        followInCopy (wetIndex, wets);
        // Into the still voices' comb near depth 0.
        followInCopy (feedbackIndex, feedbacks);
        for (const int index : delayIndices)
            followInCopy (index, delays);
        followInCopy (filterIndex, filters);
    }
    followInCopy (levelIndex, levels);
}


/** One part of a Vital route as the import plays it: the aux source of the source on the route's
    amount it stands for (none for the route's own amount), its Vital amount and knee
    (VitalRoutePart), and its own normalised depth. */
struct EntryPart
{
    ModSource aux = modsrc::none;
    double amount = 0.0, knee = 1.0;
    float depth = 0.0f;
    std::optional<Curve> auxShape; // how the source on the amount plays: its mapping and power
    float auxCarrier = 0.0f;       // its power's carrier
    bool bypassed = false;         // the route, or the source on its amount, is bypassed
};

/** What the import reads of one Vital route before it takes slots: its names, the own source and
    destination, its switches, where its setting rests and over what range, its mapping, and its
    parts. */
struct EntryReading
{
    int entry = 0; // from 1
    juce::String source, destination;
    ModSource own = modsrc::none;
    Dest dest;
    bool bipolar = false, spread = false; // spread: a stereo route on a cutoff, played by the filter's stereo spread
    int filter = -1;                      // the filter whose cutoff it moves
    double base = 0.0, span = 1.0, power = 0.0;
    VitalLine line;
    bool shaped = false;
    std::vector<EntryPart> parts;
};

/** A one-way route on a calibrated filter's cutoff: its slot, the filter and the sweep in Vital notes. */
struct CutoffSweep
{
    int slot, filter;
    double from, to;
    double share = 1.0; // of the level and resonance that the travel from..to takes along
};

/** A route on a unison's blend or stereo spread: its slot, the oscillator, and where it takes the
    blend and spread from and to. */
struct UnisonMove
{
    int slot, osc;
    VitalUnisonPoint from, to;
};

/** A route on the chorus's mix or depth: its slot, Vital's value and its travel. */
struct ChorusMove
{
    int slot;
    double from, travel;
    bool bipolar, onDepth;
};

/** A route whose own values follow its Vital parameter's law: its slot, that parameter, where it
    rests and how far the route moves it; `scaled`: its amount moved by another source (played
    straight between the law's ends). */
struct LawMove
{
    int slot;
    juce::String source, destination;
    double base, travel;
    bool bipolar, scaled;
};

/** What the routes taken so far move along with them, for the stages after the slots. */
struct AlongMoves
{
    std::vector<CutoffSweep> sweeps;
    std::vector<UnisonMove> unison;
    std::vector<ChorusMove> chorus;
    std::vector<LawMove> laws;
};

/** Stage 1: Vital route k (from 1) as the import reads it, with its notes; none when it plays no
    own route (no source or destination, a route on an amount, bypassed, no part left, or no
    counterpart). */
std::optional<EntryReading> readEntry (Work& w, int k, const VitalRouteEntry& entry, const VitalAmountSources& activeSources,
                                       const VitalAmountSources& everySource)
{
    // A bypassed route is read with the sources on its amount, bypassed too; the bypassed sources on
    // the amount of a route that plays each make a bypassed route of their own.
    const bool bypassed = entry.bypass;
    const auto& amountSources = bypassed ? everySource : activeSources;
    auto& im = w.im;
    EntryReading e;
    e.entry = k;
    e.source = entry.source;
    e.destination = entry.destination;
    const auto& S = e.source;
    const auto& D = e.destination;
    if (S.isEmpty() || D.isEmpty() || vitalAmountRoute (D))
        return std::nullopt;

    // A source on the amount at aj moves it by up to 2 aj (Vital's amount runs from -1 to 1):
    // a route scaled by that source, beside the plain route of the own amount (vitalRouteParts).
    const auto auxSource = [&] (int j) { return ownSourceForVital (im.envLfo, readVitalRouteEntry (im.settings, j).source); };
    if (const auto it = amountSources.find (k); it != amountSources.end())
        for (const int j : it->second)
            if (auxSource (j) == modsrc::none)
            {
                ++im.unmatchedRoutes;
                im.note ("Modulation not rebuilt: a source on the amount of " + S + " -> " + D);
            }
    // The source on the amount plays through its own mapping and power (bipolar: around its middle,
    // its swing shifted down by half, as vitalRouteParts reads it).
    const auto shapeFrom = [&] (EntryPart& part, int j)
    {
        const auto source = readVitalRouteEntry (im.settings, j);
        const auto mapping = source.mapping();
        part.auxShape = vitalRouteCurve (mapping ? &*mapping : nullptr, source.power, source.bipolar);
        // A bipolar source is written back one way, drawn as its mapping: no power carried.
        part.auxCarrier = playedVitalPower (source.power) == 0.0 || source.bipolar || ! bendsNoSegment (mapping ? &*mapping : nullptr)
                              ? 0.0f
                              : vitalPowerCarrier (source.power);
    };
    for (const auto& part : vitalRouteParts (im.settings, k, amountSources, [&] (int j) { return auxSource (j) != modsrc::none; }))
    {
        e.parts.push_back ({ part.from == 0 ? modsrc::none : auxSource (part.from), part.amount, part.knee, 0.0f, {}, 0.0f, false });
        e.parts.back().bypassed = bypassed;
        if (part.from != 0)
            shapeFrom (e.parts.back(), part.from);
        if (part.limited && ! bypassed)
            im.note ("Modulation " + S + " -> " + D + ": where the sources on its amount together take it past Vital's largest"
                     " amount, Vital holds it there and Nemra plays on (each source alone plays alike)");
    }
    if (const auto it = everySource.find (k); ! bypassed && it != everySource.end())
        for (const int j : it->second)
        {
            const auto& active = activeSources.count (k) > 0 ? activeSources.at (k) : std::vector<int>();
            if (std::find (active.begin(), active.end(), j) != active.end() || auxSource (j) == modsrc::none)
                continue;
            const auto alone = vitalSourcePart (entry.amount, 2.0 * readVitalRouteEntry (im.settings, j).amount);
            EntryPart part { auxSource (j), alone.amount, alone.knee, 0.0f, {}, 0.0f, true };
            part.bypassed = true;
            shapeFrom (part, j);
            e.parts.push_back (std::move (part));
        }
    std::erase_if (e.parts, [] (const EntryPart& part) { return std::abs (part.amount) < 1.0e-6; });
    if (e.parts.empty())
        return std::nullopt;

    e.own = ownSourceForVital (im.envLfo, S);
    if (e.own == modsrc::none || ! findVitalDest (im, D, e.dest) || e.dest.spec == nullptr)
    {
        ++im.unmatchedRoutes;
        im.note ("Modulation not rebuilt: " + S + " -> " + D);
        return std::nullopt;
    }

    // Vital modulates an oscillator's phase as it plays; the own phase is where a note starts.
    if (const int osc = namedInstance (D, "osc_", "_phase", 3); osc >= 0 && im.param (ModuleType::osc, osc, "enable") > 0.5f)
        im.note (vitalOscLabel (osc) + ": phase modulation by " + S + " not played (the phase sets only where a note starts)");

    e.bipolar = entry.bipolar;
    // A stereo route on a filter's cutoff moves the filter's stereo spread; elsewhere it plays
    // alike on both channels.
    const bool stereo = entry.stereo;
    e.filter = namedInstance (D, "filter_", "_cutoff", 2);
    e.spread = stereo && e.filter >= 0;
    if (stereo && ! e.spread)
        im.note ("Modulation played alike on both channels (Vital inverts it on the right): " + S + " -> " + D);
    if (e.spread)
        e.dest.dest = { im.registry.valueIndex (ModuleType::filt, e.filter, paramIndexInModule (ModuleType::filt, "stereo")), 0, -1 };
    e.span = e.dest.hi - e.dest.lo;
    // A stored value past the setting's range plays as its nearest end, as in Vital.
    e.base = std::clamp (im.number (D, e.dest.lo), std::min (e.dest.lo, e.dest.hi), std::max (e.dest.lo, e.dest.hi));
    e.power = entry.power;
    if (entry.line)
        e.line = *entry.line;
    e.shaped = isShapedLine (e.line);

    for (auto& part : e.parts)
        part.depth = e.spread ? 0.01f * vitalStereoCutoffRoute (part.amount)
                              : vitalRouteDepth (e.dest, e.base, part.amount, e.span, e.bipolar);
    // A part that moves its destination by nothing (a swing within one step of a law) plays
    // nothing, and reads its siblings as scaled no more.
    if (e.parts.size() > 1)
    {
        std::erase_if (e.parts, [] (const EntryPart& part) { return vitalPartMovesNothing (part.depth); });
        if (e.parts.empty())
            return std::nullopt;
    }
    return e;
}

/** Stage 2: the slots of a route's parts, from the next free one, and what each moves along. */
void takeSlots (Work& w, const EntryReading& e, AlongMoves& along)
{
    auto& im = w.im;
    const auto& D = e.destination;
    // The parts of one route that macros scale sweep one cutoff together where the macros rest: the
    // level and resonance the calibration takes along follow that travel, shared among the parts
    // by what each adds to it.
    double together = 0.0;
    bool shared = e.filter >= 0 && ! e.bipolar && ! e.spread;
    int playing = 0;
    for (const auto& part : e.parts)
    {
        if (part.bypassed)
            continue;
        ++playing;
        const bool macro = part.aux >= modsrc::macro1 && part.aux < modsrc::macro1 + kNumMacros;
        shared = shared && (part.aux == modsrc::none || macro) && part.knee >= 1.0 && ! part.auxShape && part.auxCarrier == 0.0f;
        if (shared)
            together += part.amount * (macro ? 0.01 * im.param (ModuleType::macro, part.aux - modsrc::macro1, "value") : 1.0);
    }
    shared = shared && playing > 1 && std::abs (together) > 1.0e-6;
    for (const auto& part : e.parts)
    {
        if (im.slotCount >= kMaxRoutes)
        {
            ++im.unmatchedRoutes;
            im.note ("Modulation not rebuilt: a source on the amount of " + e.source + " -> " + D);
            break;
        }
        const double a = part.amount;
        const int c = w.take (Role::route, e.entry);
        auto& slot = im.patch.modSlots[(size_t) c];
        slot = ModSlot();
        slot.source = e.own;
        slot.auxSource = part.aux;
        if (part.knee < 1.0)
        {
            slot.auxCurveOn = true;
            slot.auxCurve = part.auxShape ? vitalHeldCurve (&*part.auxShape, 1.0 / part.knee, false) : vitalAmountKneeCurve (part.knee);
        }
        else if (part.auxShape)
        {
            slot.auxCurveOn = true;
            slot.auxCurve = *part.auxShape;
        }
        im.param (ModuleType::mod, c, "auxCurve") = part.auxCarrier;
        im.param (ModuleType::mod, c, "bypass") = part.bypassed ? 1.0f : 0.0f;
        slot.dest = e.dest.dest.paramIndex;
        slot.fxId = e.dest.dest.fxId;
        slot.fxParam = e.dest.dest.fxParam;

        std::optional<Curve> mapping;
        if (e.source == "note_in_octave")
            mapping = noteInOctaveCurve (e.line, e.shaped);
        else if (e.shaped)
            mapping = curveFromVitalLine (e.line);

        im.param (ModuleType::mod, c, "amount") = vitalRouteDepthPercent (part.depth);
        im.param (ModuleType::mod, c, "bipolar") = e.bipolar ? 1.0f : 0.0f;
        readVitalRouteShape (slot, im.param (ModuleType::mod, c, "curve"), mapping ? &*mapping : nullptr, e.power, e.bipolar);
        if (part.bypassed)
            continue; // it plays nothing, and moves nothing along

        // Vital spreads the channels' cutoffs further than the own filter's spread of an octave each
        // way: the route plays its way up to there and holds.
        if (const double reach = vitalStereoCutoffReach (a); e.spread && part.aux == modsrc::none && std::abs (reach) > 100.0)
        {
            slot.curve = vitalHeldCurve (slot.curveOn ? &slot.curve : nullptr, std::abs (reach) / 100.0, e.bipolar);
            slot.curveOn = true;
            im.note ("Modulation " + e.source + " -> " + D + ": Vital's stereo route takes the two channels' cutoffs up to "
                     + juce::String (std::abs (a) * kVitalCutoffSwing * (e.bipolar ? 1.0 : 2.0) / 12.0, 1) + " octaves apart; the filter's stereo"
                     " spread holds them within an octave each way");
        }

        if (e.filter >= 0 && im.filterCalibrated[(size_t) e.filter] && ! e.bipolar && ! e.spread)
        {
            const double from = playedCutoff (im, e.filter);
            if (shared)
                along.sweeps.push_back ({ c, e.filter, from, std::clamp (from + together * e.span, e.dest.lo, e.dest.hi), a / together });
            else
                along.sweeps.push_back ({ c, e.filter, from, std::clamp (from + a * e.span, e.dest.lo, e.dest.hi) });
        }
        const int blendOsc = namedInstance (D, "osc_", "_unison_blend", 3), spreadOsc = namedInstance (D, "osc_", "_stereo_spread", 3);
        if (const int osc = std::max (blendOsc, spreadOsc); osc >= 0)
        {
            const auto prefix = "osc_" + juce::String (osc + 1) + "_";
            VitalUnisonPoint start { im.number (prefix + "unison_blend", 0.8), im.number (prefix + "stereo_spread", 1.0) };
            (blendOsc >= 0 ? start.blend : start.spread) = e.base;
            const auto moved = [&] (double by) {
                auto p = start;
                (blendOsc >= 0 ? p.blend : p.spread) += by;
                return p;
            };
            along.unison.push_back ({ c, osc, e.bipolar ? moved (-0.5 * a * e.span) : start,
                                      e.bipolar ? moved (0.5 * a * e.span) : moved (a * e.span) });
        }
        const auto playing = std::count_if (e.parts.begin(), e.parts.end(), [] (const EntryPart& p) { return ! p.bypassed; });
        if ((D == "chorus_dry_wet" || D == "chorus_mod_depth") && playing == 1 && part.aux == modsrc::none)
            along.chorus.push_back ({ c, e.base, a * e.span, e.bipolar, D == "chorus_mod_depth" });
        if (const bool scaled = playing > 1 || part.aux != modsrc::none; vitalImportFollowsLaw (D, false, e.spread))
            along.laws.push_back ({ c, e.source, D, e.base, a * e.span, e.bipolar, scaled });
    }
}

/** Stage 3: Vital's unison plays at one voice's level whatever its blend and spread, the own one
    does not: a route on them takes the unison's level law along on the oscillator's level. */
void addUnisonLevels (Work& w, const std::vector<UnisonMove>& moves)
{
    auto& im = w.im;
    for (const auto& route : moves)
    {
        const int voices = roundToIntChecked (im.param (ModuleType::osc, route.osc, "unison"));
        if (im.slotCount >= kMaxRoutes || voices < 2 || im.param (ModuleType::osc, route.osc, "enable") < 0.5f)
            continue;
        const auto prefix = "osc_" + juce::String (route.osc + 1) + "_";
        const VitalUnisonPoint stored { im.number (prefix + "unison_blend", 0.8), im.number (prefix + "stereo_spread", 1.0) };
        const float depth = vitalUnisonLevelFollow (im.param (ModuleType::osc, route.osc, "level"), voices, im.number ("stereo_routing", 1.0),
                                                    stored, route.from, route.to);
        if (std::abs (depth) < 0.001f)
            continue;
        const int n = w.take (Role::unisonLevel, w.entries[(size_t) route.slot]);
        im.patch.modSlots[(size_t) n] = im.patch.modSlots[(size_t) route.slot];
        im.patch.modSlots[(size_t) n].dest = im.registry.valueIndex (ModuleType::osc, route.osc, paramIndexInModule (ModuleType::osc, "level"));
        for (const char* id : { "bipolar", "curve" })
            im.param (ModuleType::mod, n, id) = im.param (ModuleType::mod, route.slot, id);
        im.param (ModuleType::mod, n, "amount") = std::clamp (100.0f * depth, -100.0f, 100.0f);
    }
}

/** Stage 4: where envelopes hold a calibrated filter's cutoff while notes are held, the filter
    takes the calibration of that cutoff: its resonance, and the level the oscillators were not
    given. The cutoff each filter is held at. */
std::array<double, 2> holdFilterCalibrations (Work& w)
{
    auto& im = w.im;
    std::array<double, 2> held {};
    for (int f = 0; f < 2; ++f)
    {
        const auto prefix = "filter_" + juce::String (f + 1) + "_";
        const double cutoff = playedCutoff (im, f);
        held[(size_t) f] = im.filterCalibrated[(size_t) f] ? vitalHeldCutoff (im.patch, f, cutoff) : cutoff;
        if (held[(size_t) f] == cutoff)
            continue;
        const double resonance = im.number (prefix + "resonance", 0.5);
        im.param (ModuleType::filt, f, "reso") = vitalImportedResonance (im, f, held[(size_t) f], resonance);
        const double db = vitalImportedGainDb (im, f, held[(size_t) f], resonance) - vitalImportedGainDb (im, f, cutoff, resonance);
        im.param (ModuleType::filt, f, "level") = (float) std::clamp (0.5 * std::pow (10.0, db / 40.0), 0.0, 1.0);
    }
    return held;
}

/** Stage 5: every law read where the filters rest, as the import read the values the routes start
    from: the routes whose own values do not move in a straight line with Vital's follow it. */
void followLaws (Work& w, const std::vector<LawMove>& moves)
{
    auto& im = w.im;
    std::map<juce::String, int> curvedRoutes;
    for (const auto& f : moves)
    {
        Dest dest;
        if (! findVitalDest (im, f.destination, dest) || dest.spec == nullptr)
            continue;
        const auto name = f.source + " -> " + f.destination;
        const auto result = followVitalLaw (w, f.slot, dest, f.base, f.travel, f.bipolar, vitalImportFollowsLaw (f.destination, f.scaled));
        if (result != Follow::straight)
            ++curvedRoutes[f.destination];
        if (result == Follow::followed && f.scaled)
            im.note ("Modulation " + name + ": its amount moved by another source, played straight between the ends of Vital's law");
        if (result == Follow::noSlot)
            im.note ("Modulation " + name + ": no free route left for the values Vital's law moves along with it");
    }
    for (const auto& [destination, count] : curvedRoutes)
        if (count > 1)
            im.note ("Modulations on " + destination + ": each follows Vital's law from the stored value alone (Vital adds them before the law)");
}

/** Stage 6: a route that sweeps the cutoff takes the calibration's change along on the filter's
    level (and resonance), in the slots the routes left free. */
void addCutoffSweeps (Work& w, const std::vector<CutoffSweep>& sweeps, const std::array<double, 2>& held)
{
    auto& im = w.im;
    auto& patch = im.patch;
    for (const auto& sweep : sweeps)
    {
        if (im.slotCount >= kMaxRoutes)
            break;
        // A cutoff route the law holds still sweeps nothing along.
        if (! (std::abs (im.param (ModuleType::mod, sweep.slot, "amount")) >= 0.01f))
            continue;
        const auto f = sweep.filter;
        const double resonance = im.number ("filter_" + juce::String (f + 1) + "_resonance", 0.5);
        // The level follows the cutoff's travel, which the cutoff route's own curve shapes.
        const auto& cutoffRoute = patch.modSlots[(size_t) sweep.slot];
        const float power = im.param (ModuleType::mod, sweep.slot, "curve");
        const auto travel = [&cutoffRoute, power] (double x) { return (double) routeInputAt (cutoffRoute, power, (float) x); };
        const double swept = vitalSweptShare (cutoffRoute.source, [&im] (int e, const char* id) { return (double) im.param (ModuleType::env, e, id); });
        const VitalCutoffSweep path { sweep.from, sweep.to, held[(size_t) f], vitalHeldRouteValue (patch, sweep.slot) };
        // A route from the cutoff route's source, on another of the filter's values.
        const auto follow = [&] (const char* id, float amount, bool bipolar, float curve)
        {
            const int n = w.take (Role::filterSweep, w.entries[(size_t) sweep.slot]);
            auto& slot = patch.modSlots[(size_t) n];
            slot = cutoffRoute;
            slot.dest = im.registry.valueIndex (ModuleType::filt, f, paramIndexInModule (ModuleType::filt, id));
            slot.fxId = 0;
            slot.fxParam = -1;
            im.param (ModuleType::mod, n, "amount") = amount;
            im.param (ModuleType::mod, n, "bipolar") = bipolar ? 1.0f : 0.0f;
            im.param (ModuleType::mod, n, "curve") = curve;
            return n;
        };
        const auto followCurve = [&] (const char* id, VitalSweepLevel&& along)
        {
            auto& slot = patch.modSlots[(size_t) follow (id, along.amount, along.bipolar, 0.0f)];
            slot.curveOn = true;
            slot.curve = std::move (along.curve);
        };

        auto level = vitalSweepLevel (im.filterDescriptor[(size_t) f], resonance, path, im.param (ModuleType::filt, f, "level"), swept, travel);
        const auto shareOf = [&sweep] (float amount) { return (float) std::clamp (amount * sweep.share, -100.0, 100.0); };
        level.amount = shareOf (level.amount);
        const bool levelMoves = std::abs (level.amount) >= 0.1f;
        if (levelMoves)
            followCurve ("level", std::move (level));

        // The resonance the calibration reads at each cutoff of the sweep (the state-variable
        // models' rows differ by cutoff; the dirty model's law does not).
        if (im.filterLadderPass[(size_t) f] < 0 && im.filterDescriptor[(size_t) f].model != 1 && im.slotCount < kMaxRoutes)
            if (auto reso = vitalSweepResonance (im.filterDescriptor[(size_t) f], resonance, path, travel); std::abs (reso.amount = shareOf (reso.amount)) >= 0.1f)
                followCurve ("reso", std::move (reso));

        // A fast sweep of the ladder also takes its resonance along, on the cutoff route's travel.
        const float reso = shareOf (vitalSweepResonanceAmount (im.filterDescriptor[(size_t) f], resonance, swept));
        if (levelMoves && reso >= 0.1f && im.slotCount < kMaxRoutes)
            follow ("reso", reso, false, power);
    }
}

/** The routes of the settings' entries, in their order, then what the import makes along with them. */
void readEntries (Work& w)
{
    auto& im = w.im;
    if (im.patch.modSlots.size() < (size_t) kNumModSlots)
        im.patch.modSlots.resize ((size_t) kNumModSlots);
    const auto* modulations = im.settings["modulations"].getArray();
    if (modulations == nullptr)
        return;

    const auto amountSources = vitalAmountSources (im.settings), everySource = vitalAmountSources (im.settings, true);
    AlongMoves along;
    for (int i = 0; i < modulations->size() && im.slotCount < kMaxRoutes; ++i)
        if (const auto entry = readEntry (w, i + 1, readVitalRouteEntry (im.settings, i + 1), amountSources, everySource))
            takeSlots (w, *entry, along);
    for (const auto& move : along.chorus)
        followChorusRoute (w, move.slot, move.onDepth, move.from, move.travel, move.bipolar);
    addUnisonLevels (w, along.unison);
    const auto held = holdFilterCalibrations (w);
    followLaws (w, along.laws);
    addCutoffSweeps (w, along.sweeps, held);
}


/** The routes from the note that play the key-tracked rates of the LFOs a route reads (`read`),
    or of those nothing reads. */
void addLfoKeytrackRoutes (Work& w, bool read)
{
    auto& im = w.im;
    const auto& rate = moduleInfo (ModuleType::lfo).specs[paramIndexInModule (ModuleType::lfo, "rate")];
    for (int l = 0; l < kNumLfos; ++l)
    {
        const auto prefix = vitalLfoPrefix (l);
        const bool envelope = std::find (im.envLfo.begin(), im.envLfo.end(), l) != im.envLfo.end();
        if (envelope || roundToIntChecked (im.number (prefix + "sync", 1.0)) != vitalKeytrack)
            continue;
        // An LFO nothing reads takes its rate's route too, from the slots the routes that play
        // leave, so that it keeps its key tracking, but goes unmentioned (a random generator
        // nothing reads keeps its rate of note 60).
        const auto source = (ModSource) (modsrc::lfo1 + l);
        const auto routed = std::any_of (im.patch.modSlots.begin(), im.patch.modSlots.begin() + im.slotCount,
                                         [source] (const ModSlot& slot) { return slot.source == source || slot.auxSource == source; });
        if (routed != read || (! routed && l >= 8))
            continue;

        const auto label = "LFO " + juce::String (l + 1) + ": Vital's key-tracked rate ";
        if (im.slotCount >= 64)
        {
            if (routed)
                im.note (label + "not played (no modulation slot left): it runs at the rate of note 60");
            continue;
        }

        const double semitones = vitalLfoKeytrackSemitones (im, prefix);
        const int n = w.take (Role::lfoKeytrack, 0);
        auto& slot = im.patch.modSlots[(size_t) n];
        slot = ModSlot();
        slot.source = modsrc::note;
        slot.dest = im.registry.valueIndex (ModuleType::lfo, l, paramIndexInModule (ModuleType::lfo, "rate"));
        slot.curveOn = true;
        slot.curve = vitalKeytrackRateCurve (semitones);
        im.param (ModuleType::mod, n, "amount") = 100.0f;
        im.param (ModuleType::mod, n, "bipolar") = 0.0f;
        im.param (ModuleType::lfo, l, "rate") = 0.0f;

        // The notes whose rate lies past the LFO's top.
        int top = 128;
        while (top > 0 && 0.1 * vitalKeytrackHz (top - 1, semitones) > (double) rate.maxValue)
            --top;
        if (routed)
            im.note (label + "followed in steps of 32 samples, not at audio rate"
                     + (top < 128 ? "; held at 1000 Hz from note " + juce::String (top) + " up" : juce::String()));
    }
}


/** The routes from the note that play the filters' partial key tracking. */
void addFilterKeytrackRoutes (Work& w)
{
    auto& im = w.im;
    const int freq = paramIndexInModule (ModuleType::filt, "freq");
    for (const auto& route : im.keytrackRoutes)
    {
        if (im.slotCount >= 64)
        {
            // The cutoff keeps the offset the route would have made up at note 60.
            im.note ("Filter " + juce::String (route.filter + 1)
                     + ": Vital's key tracking not played (no modulation slot left): it plays the cutoff of note 0");
            continue;
        }
        const int n = w.take (Role::filterKeytrack, 0);
        auto& slot = im.patch.modSlots[(size_t) n];
        slot = ModSlot();
        slot.source = modsrc::note;
        slot.dest = im.registry.valueIndex (ModuleType::filt, route.filter, freq);
        im.param (ModuleType::mod, n, "amount") = (float) std::clamp (route.amount, -100.0, 100.0);
        im.param (ModuleType::mod, n, "bipolar") = 0.0f;
    }
}


/** Vital's velocity tracking: each playing oscillator's and the sample's level lowered, and a
    route from velocity that gives it back. */
void addVelocityRoutes (Work& w)
{
    auto& im = w.im;
    double v = im.number ("velocity_track", 0.0);
    if (! (v >= 0.0))
        return;
    v = std::min (v, 1.0);
    if (v <= 0.001)
        return;

    const double f = (1.0 - v) * (1.0 - v);
    // The oscillators, then the noise that plays Vital's sample: Vital's tracking scales the voice.
    for (int i = 0; i < 4; ++i)
    {
        const auto module = i < 3 ? ModuleType::osc : ModuleType::noise;
        const int instance = i < 3 ? i : 0;
        const auto& spec = moduleInfo (module).specs[paramIndexInModule (module, "level")];
        if (im.param (module, instance, "enable") <= 0.5f)
            continue;
        if (im.slotCount >= 64)
        {
            im.note ((i < 3 ? vitalOscLabel (i) : juce::String ("Noise")) + ": Vital's velocity tracking not played (no modulation slot left): it plays at full velocity");
            continue;
        }
        auto& level = im.param (module, instance, "level");
        const float before = level;
        level = (float) (f * before);

        const int n = w.take (Role::velocity, 0);
        auto& slot = im.patch.modSlots[(size_t) n];
        slot = ModSlot();
        slot.source = modsrc::velocity;
        slot.dest = im.registry.valueIndex (module, instance, paramIndexInModule (module, "level"));
        im.param (ModuleType::mod, n, "amount") = (toNormalised (spec, before) - toNormalised (spec, level)) * 100.0f;
        im.param (ModuleType::mod, n, "bipolar") = 0.0f;
    }
}


} // namespace

VitalRoutePlan planVitalRoutes (const VitalImport& state)
{
    Work w (state);
    readEntries (w);
    addLfoKeytrackRoutes (w, true);
    addFilterKeytrackRoutes (w);
    addVelocityRoutes (w);
    addLfoKeytrackRoutes (w, false); // the unread LFOs' routes play nothing: last

    VitalRoutePlan plan;
    const auto& registry = state.registry;
    for (int n = state.slotCount; n < w.im.slotCount; ++n)
    {
        VitalPlannedRoute route;
        route.role = w.roles[(size_t) n];
        route.entry = w.entries[(size_t) n];
        route.slot = w.im.patch.modSlots[(size_t) n];
        route.amount = w.im.param (ModuleType::mod, n, "amount");
        route.bipolar = w.im.param (ModuleType::mod, n, "bipolar");
        route.curve = w.im.param (ModuleType::mod, n, "curve");
        route.auxCurve = w.im.param (ModuleType::mod, n, "auxCurve");
        route.bypassed = w.im.param (ModuleType::mod, n, "bypass") > 0.5f;
        route.followed = w.followed[(size_t) n];
        plan.routes.push_back (std::move (route));
    }
    for (size_t i = 0; i < w.im.patch.values.size() && i < state.patch.values.size() && i < registry.params.size(); ++i)
        if (registry.params[i].module != ModuleType::mod && w.im.patch.values[i] != state.patch.values[i])
            plan.values.emplace_back ((int) i, w.im.patch.values[i]);
    for (const auto& note : w.im.notes)
        if (! state.notes.contains (note))
            plan.notes.add (note);
    plan.unmatched = w.im.unmatchedRoutes - state.unmatchedRoutes;
    return plan;
}

void applyVitalRoutePlan (VitalImport& im, const VitalRoutePlan& plan)
{
    auto& patch = im.patch;
    if (patch.modSlots.size() < (size_t) kNumModSlots)
        patch.modSlots.resize ((size_t) kNumModSlots);
    for (const auto& route : plan.routes)
    {
        if (im.slotCount >= kMaxRoutes)
            break;
        const int n = im.slotCount++;
        patch.modSlots[(size_t) n] = route.slot;
        im.param (ModuleType::mod, n, "amount") = route.amount;
        im.param (ModuleType::mod, n, "bipolar") = route.bipolar;
        im.param (ModuleType::mod, n, "curve") = route.curve;
        im.param (ModuleType::mod, n, "auxCurve") = route.auxCurve;
        im.param (ModuleType::mod, n, "bypass") = route.bypassed ? 1.0f : 0.0f;
    }
    for (const auto& [index, value] : plan.values)
        patch.values[(size_t) index] = value;
    for (const auto& note : plan.notes)
        im.note (note);
    im.unmatchedRoutes += plan.unmatched;
}

juce::String vitalSourceName (ModSource source)
{
    if (source >= modsrc::env1 && source < modsrc::env1 + 4)
        return "env_" + juce::String (source - modsrc::env1 + 1);
    if (source >= modsrc::lfo1 && source < modsrc::lfo1 + 8)
        return "lfo_" + juce::String (source - modsrc::lfo1 + 1);
    if (source == modsrc::lfo1 + 8)
        return "random_1";
    if (source == modsrc::lfo1 + 9)
        return "random_2";
    if (source >= modsrc::macro1 && source < modsrc::macro1 + 4)
        return "macro_control_" + juce::String (source - modsrc::macro1 + 1);

    switch (source)
    {
        case modsrc::velocity: return "velocity";
        case modsrc::note: return "note";
        case modsrc::releaseVelocity: return "lift";
        case modsrc::modWheel: return "mod_wheel";
        case modsrc::pitchBend: return "pitch_wheel";
        case modsrc::aftertouch: return "aftertouch";
        case modsrc::noteOnRand1: return "random";
        case modsrc::mpeY: return "slide";
        default: return {};
    }
}

ModSource ownSourceForVital (const std::array<int, 2>& envStandIn, const juce::String& name)
{
    const int n = trailingNumber (name);
    if (name.startsWith ("env_"))
    {
        if ((n == 5 || n == 6) && envStandIn[(size_t) (n - 5)] >= 0)
            return (ModSource) (modsrc::lfo1 + envStandIn[(size_t) (n - 5)]);
        return n >= 1 && n <= 4 ? (ModSource) n : modsrc::none;
    }
    if (name.startsWith ("lfo_"))
        return n >= 1 && n <= 8 ? (ModSource) (4 + n) : modsrc::none;
    if (name.startsWith ("random_"))
        return n >= 1 && n <= 2 ? (ModSource) (12 + n) : modsrc::none;
    if (name.startsWith ("macro_control_"))
        return n >= 1 && n <= 4 ? (ModSource) (21 + n) : modsrc::none;

    static const std::pair<const char*, ModSource> exact[] = {
        { "velocity", modsrc::velocity },     { "note", modsrc::note },           { "note_in_octave", modsrc::note },
        { "aftertouch", modsrc::aftertouch }, { "mod_wheel", modsrc::modWheel },  { "pitch_wheel", modsrc::pitchBend },
        { "random", modsrc::noteOnRand1 },    { "lift", modsrc::releaseVelocity }, { "slide", modsrc::mpeY },
    };
    for (const auto& [text, source] : exact)
        if (name == text)
            return source;
    return modsrc::none;
}

Curve vitalAmountKneeCurve (double knee)
{
    Curve curve;
    curve.setPoints ({ { 0.0f, 0.0f, 0.0f, 0 }, { (float) std::clamp (knee, 1.0e-6, 1.0), 1.0f, 0.0f, 0 }, { 1.0f, 1.0f, 0.0f, 0 } });
    return curve;
}

double vitalAmountKnee (const Curve& curve)
{
    const auto& p = curve.points;
    const bool knee = p.size() == 3 && p[0].x == 0.0f && p[0].y == 0.0f && p[1].x > 0.0f && p[1].x <= 1.0f && p[1].y == 1.0f
                      && p[2].x == 1.0f && p[2].y == 1.0f
                      && std::all_of (p.begin(), p.end(), [] (const CurvePoint& q) { return q.bend == 0.0f && q.step == 0; });
    return knee ? (double) p[1].x : -1.0;
}

double vitalPowerCurve (double x, double power) noexcept
{
    if (std::abs (power) < 1.0e-9)
        return x;
    return std::expm1 (-power * x) / std::expm1 (-power);
}

float vitalPowerCarrier (double power) noexcept
{
    return std::isfinite (power) ? (float) std::clamp (10.0 * power, -10.0 * kVitalMaxPower, 10.0 * kVitalMaxPower) : 0.0f;
}

double playedVitalPower (double power) noexcept
{
    const double p = 0.1 * (double) vitalPowerCarrier (power);
    return std::abs (p) <= kVitalStraightPower ? 0.0 : p;
}

namespace
{

double playedPower (double power) { return playedVitalPower (power); }

/** Where a mapping value m (0..1) comes out after the power p, as an own curve's height: one way
    sign (m) x vitalPowerCurve (|m|); both ways the same of 2m - 1, shifted back to 0..1. */
double bentHeight (double m, double p, bool bipolar)
{
    const double w = bipolar ? 2.0 * m - 1.0 : m;
    const double bent = std::copysign (vitalPowerCurve (std::abs (w), p), w);
    return bipolar ? 0.5 + 0.5 * bent : bent;
}

/** The mapping value whose bentHeight is y. */
double unbentValue (double y, double p, bool bipolar)
{
    const double bent = bipolar ? 2.0 * y - 1.0 : y;
    const double size = std::min (std::abs (bent), 1.0);
    const double w = std::copysign (std::abs (p) < 1.0e-9 ? size : std::log1p (size * std::expm1 (-p)) / -p, bent);
    return bipolar ? 0.5 + 0.5 * w : w;
}

/** Vital bends a line segment only past this power. */
constexpr double kVitalSegmentStraight = 0.01;

} // namespace


std::optional<Curve> vitalRouteCurve (const Curve* mapping, double power, bool bipolar)
{
    const double p = playedPower (power);
    if (mapping == nullptr && p == 0.0)
        return std::nullopt;
    if (p == 0.0)
        return *mapping; // a bipolar route shifts the mapping's value, bent by nothing

    std::vector<CurvePoint> knots;
    if (mapping != nullptr && mapping->points.size() >= 2)
        knots = mapping->points;
    else
        knots = { { 0.0f, 0.0f, 0.0f, 0 }, { 1.0f, 1.0f, 0.0f, 0 } };

    // Each bent segment in as many stretches as the line holds beside the others.
    const auto bentSegments = (int) std::count_if (knots.begin(), knots.end() - 1, [] (const CurvePoint& q) {
        return q.step == 0 && std::abs (vitalPowerOfBend (q.bend)) >= kVitalSegmentStraight;
    });
    const int bentSteps = bentSegments == 0 ? 1
                                            : std::clamp (((int) kVitalMaxLinePoints - 1 - (int) knots.size()) / bentSegments + 1, 1,
                                                          kVitalBentSteps);

    std::vector<CurvePoint> out;
    for (size_t i = 0; i + 1 < knots.size(); ++i)
    {
        const auto& a = knots[i];
        const auto& b = knots[i + 1];
        const double segmentPower = vitalPowerOfBend (a.bend);
        const bool held = a.step != 0;
        const bool bent = ! held && std::abs (segmentPower) >= kVitalSegmentStraight && b.x > a.x;
        // The mapping's value along the segment's way t.
        const auto valueAt = [&] (double t)
        {
            const double way = bent ? std::expm1 (segmentPower * t) / std::expm1 (segmentPower) : t;
            return held ? (double) a.y : (double) a.y + ((double) b.y - (double) a.y) * way;
        };
        // One own segment from t0 to t1: its bend the one whose own law meets the bent value
        // halfway (exact where the mapping goes straight: a power bends a straight stretch into
        // one segment of its law).
        const auto piece = [&] (double t0, double t1)
        {
            const double y0 = bentHeight (valueAt (t0), p, bipolar), y1 = bentHeight (valueAt (t1), p, bipolar);
            const double half = (bentHeight (valueAt (0.5 * (t0 + t1)), p, bipolar) - y0) / (y1 - y0);
            float bend = 0.0f;
            if (! held && std::abs (y1 - y0) > 1.0e-9 && half > 0.0 && half < 1.0)
                bend = vitalBendForPower (2.0 * std::log (1.0 / half - 1.0));
            out.push_back ({ (float) ((double) a.x + ((double) b.x - (double) a.x) * t0), (float) y0, bend, a.step });
        };
        const int steps = bent ? bentSteps : 1;
        for (int j = 0; j < steps; ++j)
        {
            const double t0 = (double) j / steps, t1 = (double) (j + 1) / steps;
            const double m0 = valueAt (t0), m1 = valueAt (t1);
            // A bipolar stretch that crosses the middle bends back from it: two pieces.
            if (bipolar && ! held && (m0 - 0.5) * (m1 - 0.5) < 0.0)
            {
                const double share = (0.5 - (double) a.y) / ((double) b.y - (double) a.y);
                const double tc = bent ? std::log1p (share * std::expm1 (segmentPower)) / segmentPower : share;
                piece (t0, std::clamp (tc, t0, t1));
                piece (std::clamp (tc, t0, t1), t1);
            }
            else
                piece (t0, t1);
        }
    }
    const auto& last = knots.back();
    out.push_back ({ last.x, (float) bentHeight (last.y, p, bipolar), 0.0f, last.step });
    Curve curve;
    curve.setPoints (std::move (out));
    return curve;
}

void readVitalRouteShape (ModSlot& route, float& curveAmount, const Curve* mapping, double power, bool bipolar)
{
    // The carrier tells the export the power again where the curve comes back from the mapping
    // under it; a curve of bent segments under a power goes back as its own mapping, powerless.
    curveAmount = playedPower (power) == 0.0 || ! bendsNoSegment (mapping) ? 0.0f : vitalPowerCarrier (power);
    if (auto curve = vitalRouteCurve (mapping, power, bipolar))
    {
        route.curveOn = true;
        route.curve = std::move (*curve);
    }
}

std::optional<VitalRouteShape> vitalRouteShapeOf (const ModSlot& route, float curveAmount, bool bipolar)
{
    const auto& points = route.curve.points;
    if (! route.curveOn || points.size() < 2 || ! std::isfinite (curveAmount))
        return std::nullopt;
    const double p = playedPower (0.1 * (double) curveAmount);

    // The mapping through the curve's points, unbent: straight between them under a power (what
    // the import draws of a bent segment comes back as its straight stretches).
    Curve mapping;
    std::vector<CurvePoint> knots;
    for (const auto& q : points)
        knots.push_back ({ q.x, (float) unbentValue (q.y, p, bipolar), p == 0.0 ? q.bend : 0.0f, q.step });
    mapping.points = knots;
    const bool straight = knots.size() >= 2 && std::all_of (knots.begin(), knots.end(), [] (const CurvePoint& q) {
        return std::abs (q.y - q.x) <= 1.0e-6f && q.bend == 0.0f && q.step == 0;
    });

    const auto rebuilt = vitalRouteCurve (straight ? nullptr : &mapping, 0.1 * (double) curveAmount, bipolar);
    const auto& again = rebuilt ? rebuilt->points : mapping.points;
    if (again.size() != points.size())
        return std::nullopt;
    for (size_t i = 0; i < points.size(); ++i)
        if (std::abs (again[i].x - points[i].x) > 1.0e-5f || std::abs (again[i].y - points[i].y) > 1.0e-5f
            || std::abs (again[i].bend - points[i].bend) > 1.0e-5f || again[i].step != points[i].step)
            return std::nullopt;
    VitalRouteShape shape;
    shape.power = p;
    if (! straight)
        shape.mapping = std::move (mapping);

    // One bent segment over the whole way plays, one way, as the Vital power of opposite sign.
    if (const auto& k = knots; p == 0.0 && ! bipolar && k.size() == 2 && k[0].x == 0.0f && k[0].y == 0.0f && k[1].x == 1.0f
                               && k[1].y == 1.0f && k[0].step == 0 && k[0].bend != 0.0f)
        if (const double power = -vitalPowerOfBend (k[0].bend); std::abs (power) <= kVitalMaxPower)
            if (const auto segment = vitalRouteCurve (nullptr, power, false);
                segment && std::abs (segment->points[0].bend - k[0].bend) <= 1.0e-5f)
                return VitalRouteShape { std::nullopt, playedPower (power) };
    return shape;
}

double vitalPowerOfRoute (const ModSlot& route, float curveAmount, bool bipolar, double* off)
{
    if (off != nullptr)
        *off = 0.0;
    if (route.curveOn)
    {
        if (const auto shape = vitalRouteShapeOf (route, curveAmount, bipolar))
            return shape->power;
        return std::isfinite (curveAmount) ? playedPower (0.1 * (double) curveAmount) : 0.0;
    }
    if (curveAmount == 0.0f || ! std::isfinite (curveAmount))
        return 0.0;

    // The power nearest the own bend x^(2^(-0.03 c)) over the source.
    constexpr int kPoints = 64;
    const auto distance = [curveAmount] (double power)
    {
        double sum = 0.0;
        for (int i = 0; i <= kPoints; ++i)
        {
            const float x = (float) i / kPoints;
            const double d = (double) shapeRouteInput (x, nullptr, curveAmount) - vitalPowerCurve (x, power);
            sum += d * d;
        }
        return sum / (kPoints + 1);
    };
    const double power = playedPower (goldenMinimum (distance, -kVitalMaxPower, kVitalMaxPower, 60));
    if (off != nullptr)
        *off = std::sqrt (distance (power));
    return power;
}

bool vitalFollowsRouteLaw (const juce::String& destination)
{
    return ! (destination.startsWith ("chorus_") || destination.endsWith ("_unison_detune") || destination.endsWith ("_unison_blend")
              || destination.endsWith ("_stereo_spread"));
}

VitalRouteReach vitalRouteReach (const juce::var& settings, const juce::String& destination, double span)
{
    VitalRouteReach reach;
    const auto* modulations = settings["modulations"].getArray();
    if (modulations == nullptr)
        return reach;
    const auto amountSources = vitalAmountSources (settings);
    for (int i = 0; i < modulations->size(); ++i)
    {
        const int k = i + 1;
        const auto entry = readVitalRouteEntry (settings, k);
        const auto& source = entry.source;
        if (entry.destination != destination || ! vitalRoutePlays (settings, k, amountSources))
            continue;

        // The source anywhere from 0 to 1, the amount anywhere the sources on it take it.
        const double a = entry.amount;
        const bool bipolar = entry.bipolar;
        const auto [lo, hi] = vitalRouteAmountRange (settings, k, amountSources);
        reach.up += (bipolar ? 0.5 * std::max (std::abs (lo), std::abs (hi)) : std::max (hi, 0.0)) * span;
        reach.down += (bipolar ? -0.5 * std::max (std::abs (lo), std::abs (hi)) : std::min (lo, 0.0)) * span;
        for (const auto& part : vitalRouteParts (settings, k, amountSources))
            reach.apart += (bipolar ? 0.5 * std::abs (part.amount) : std::max (part.amount, 0.0)) * span;
        reach.sources.addIfNotAlreadyThere (source);
        if (! source.startsWith ("macro_control_") || amountSources.count (k) > 0)
        {
            reach.moving = true;
            continue;
        }

        // The own route's input: the macro through the route's mapping, or its power.
        const float macro = (float) std::clamp (readVitalNumber (settings, source, 0.0), 0.0, 1.0);
        ModSlot route;
        float curve = 0.0f;
        const auto mapping = entry.mapping();
        readVitalRouteShape (route, curve, mapping ? &*mapping : nullptr, entry.power, bipolar);
        const double shaped = routeInputAt (route, curve, macro);
        reach.fixed += a * span * (bipolar ? shaped - 0.5 : shaped);
    }
    return reach;
}


juce::String vitalRouteKey (int k, const char* suffix)
{
    return "modulation_" + juce::String (k) + "_" + suffix;
}

juce::String vitalAmountDestination (int k)
{
    return vitalRouteKey (k, "amount");
}

std::optional<Curve> VitalRouteEntry::mapping() const
{
    if (! line || ! isShapedLine (*line))
        return std::nullopt;
    // Vital holds a line's last point past its end where several stand at one place; the own
    // curve holds the first of them there: the last height goes on to the end as a point of its own.
    auto curve = curveFromVitalLine (*line);
    if (auto& p = curve.points; p.size() >= 2 && p.back().x < 1.0f && p[p.size() - 2].x == p.back().x)
        p.push_back ({ 1.0f, p.back().y, 0.0f, 0 });
    return curve;
}

VitalRouteEntry readVitalRouteEntry (const juce::var& settings, int k)
{
    VitalRouteEntry out;
    const auto* modulations = settings["modulations"].getArray();
    if (modulations == nullptr || k < 1 || k > modulations->size())
        return out;
    const auto& entry = modulations->getReference (k - 1);
    out.source = entry["source"].toString();
    out.destination = entry["destination"].toString();
    out.amount = vitalRouteAmount (settings, k);
    out.bipolar = readVitalNumber (settings, vitalRouteKey (k, "bipolar"), 0.0) > 0.5;
    out.stereo = readVitalNumber (settings, vitalRouteKey (k, "stereo"), 0.0) > 0.5;
    out.bypass = readVitalNumber (settings, vitalRouteKey (k, "bypass"), 0.0) > 0.5;
    out.power = readVitalNumber (settings, vitalRouteKey (k, "power"), 0.0);
    if (const auto& mapping = entry["line_mapping"]; mapping.getDynamicObject() != nullptr && ! mapping.isArray())
        out.line = readVitalLfoShape (mapping);
    out.amountOf = vitalAmountRoute (out.destination).value_or (0);
    return out;
}

void writeVitalRouteEntry (juce::DynamicObject& settings, juce::Array<juce::var>& modulations, int k, const VitalRouteEntry& entry,
                           const Curve* mapping)
{
    if (k < 1 || k > modulations.size() + 1)
        return;
    if (k == modulations.size() + 1)
        modulations.add (juce::var (new juce::DynamicObject()));
    if (auto* object = modulations.getReference (k - 1).getDynamicObject())
    {
        object->setProperty ("source", entry.source);
        object->setProperty ("destination", entry.destination);
        if (mapping != nullptr)
            object->setProperty ("line_mapping", writeVitalLfoShape (*mapping, "Nemra"));
        else
            object->removeProperty ("line_mapping");
    }
    if (entry.source.isNotEmpty())
        writeVitalRouteSettings (settings, k, entry);
}

void writeVitalRouteSettings (juce::DynamicObject& settings, int k, const VitalRouteEntry& entry)
{
    setVitalSetting (settings, vitalRouteKey (k, "amount"), entry.amount);
    setVitalSetting (settings, vitalRouteKey (k, "bipolar"), entry.bipolar ? 1.0 : 0.0);
    setVitalSetting (settings, vitalRouteKey (k, "power"), entry.power);
    setVitalSetting (settings, vitalRouteKey (k, "stereo"), entry.stereo ? 1.0 : 0.0);
    setVitalSetting (settings, vitalRouteKey (k, "bypass"), entry.bypass ? 1.0 : 0.0);
}

VitalAmountSources vitalAmountSources (const juce::var& settings, bool withBypassed)
{
    VitalAmountSources out;
    const auto* modulations = settings["modulations"].getArray();
    for (int i = 0; modulations != nullptr && i < modulations->size(); ++i)
    {
        const auto entry = readVitalRouteEntry (settings, i + 1);
        if (entry.amountOf > 0 && entry.source.isNotEmpty() && std::abs (entry.amount) > 1.0e-6 && (withBypassed || ! entry.bypass))
            out[entry.amountOf].push_back (i + 1);
    }
    return out;
}

bool vitalRoutePlays (const juce::var& settings, int k, const VitalAmountSources& amountSources)
{
    const auto entry = readVitalRouteEntry (settings, k);
    if (entry.source.isEmpty() || entry.bypass)
        return false;
    return std::abs (entry.amount) > 1.0e-6 || amountSources.count (k) > 0;
}

double vitalRouteAmount (const juce::var& settings, int k)
{
    // Vital clamps an amount past its -1..1, infinite ones too.
    if (const auto& stored = settings[juce::Identifier (routeKey (k, "amount"))]; stored.isDouble() && std::isinf ((double) stored))
        return (double) stored > 0.0 ? 1.0 : -1.0;
    const double a = readVitalNumber (settings, routeKey (k, "amount"), 0.0);
    return std::isfinite (a) ? std::clamp (a, -1.0, 1.0) : 0.0;
}

std::pair<double, double> vitalRouteAmountRange (const juce::var& settings, int k, const VitalAmountSources& amountSources)
{
    const double a = vitalRouteAmount (settings, k);
    double lo = a, hi = a;
    if (const auto it = amountSources.find (k); it != amountSources.end())
        for (const int j : it->second)
        {
            // A bipolar source swings the amount both ways around where it stands.
            const auto source = readVitalRouteEntry (settings, j);
            const double swing = 2.0 * source.amount;
            if (source.bipolar)
                lo -= 0.5 * std::abs (swing), hi += 0.5 * std::abs (swing);
            else
                (swing < 0.0 ? lo : hi) += swing;
        }
    return { std::max (lo, -1.0), std::min (hi, 1.0) };
}

VitalRoutePart vitalSourcePart (double from, double reach)
{
    // Up to Vital's largest amount, held there from the knee.
    const bool clamped = std::abs (from + reach) > 1.0;
    const double held = clamped ? std::clamp (from + reach, -1.0, 1.0) - from : reach;
    return { 0, held, clamped ? held / reach : 1.0 };
}

std::vector<VitalRoutePart> vitalRouteParts (const juce::var& settings, int k, const VitalAmountSources& amountSources,
                                             const std::function<bool (int)>& usable)
{
    // A bipolar source on the amount swings it both ways: from half its swing below, as a one-way
    // source would from there.
    double own = vitalRouteAmount (settings, k);
    if (const auto it = amountSources.find (k); it != amountSources.end())
        for (const int j : it->second)
            if (const auto source = readVitalRouteEntry (settings, j); source.bipolar && (! usable || usable (j)))
                own -= source.amount;
    std::vector<VitalRoutePart> parts { { 0, own } };
    double lo = own, hi = own; // what the parts add together, at their ends
    if (const auto it = amountSources.find (k); it != amountSources.end())
        for (const int j : it->second)
        {
            if (usable && ! usable (j))
                continue;
            const double swing = 2.0 * vitalRouteAmount (settings, j);
            if (parts.size() == 1 && parts[0].from == 0)
            {
                // The first source: its part reaches Vital's largest amount, with the route's own
                // where it stands apart, at the knee and holds it from there.
                const bool folds = vitalAmountFolds (own, swing);
                const double from = folds ? 0.0 : own;
                auto part = vitalSourcePart (from, folds ? own + swing : swing);
                part.from = j;
                if (folds)
                    parts[0] = part;
                else
                    parts.push_back (part);
                lo = std::min (from, from + part.amount);
                hi = std::max (from, from + part.amount);
                continue;
            }
            // A further source plays as it plays alone on the route's own amount.
            auto part = vitalSourcePart (own, swing);
            part.from = j;
            (swing < 0.0 ? lo : hi) += part.amount;
            parts.push_back (part);
        }
    // Together the sources may take the amount further than Vital's clamp lets them.
    if (lo < -1.0 - 1.0e-9 || hi > 1.0 + 1.0e-9)
        for (auto& part : parts)
            part.limited = part.from != 0;
    return parts;
}

bool isVitalModulated (const juce::var& settings, const juce::String& vitalName)
{
    const auto* modulations = settings["modulations"].getArray();
    if (modulations == nullptr)
        return false;

    const auto amountSources = vitalAmountSources (settings);
    for (int i = 0; i < modulations->size(); ++i)
        if (modulations->getReference (i)["destination"].toString() == vitalName && vitalRoutePlays (settings, i + 1, amountSources))
            return true;
    return false;
}


VitalRouteInput vitalRouteInput (const ModSlot& route, float power)
{
    constexpr int kGrid = 64;
    VitalRouteInput input;
    auto& xs = input.xs;
    if (! route.curveOn)
    {
        for (int i = 0; i <= kGrid; ++i)
            xs.push_back ({ (float) i / kGrid, 0.0f, 0.0f, 0 });
    }
    else
    {
        const auto& points = route.curve.points;
        if (points.empty() || points.front().x > 0.0f)
            xs.push_back ({ 0.0f, 0.0f, 0.0f, 0 });
        for (size_t i = 0; i < points.size(); ++i)
        {
            xs.push_back ({ points[i].x, 0.0f, 0.0f, points[i].step });
            const float next = i + 1 < points.size() ? points[i + 1].x : 1.0f;
            // Every segment is read as finely as the grid reads a route without a curve (a curve of
            // points that near each other is read at them alone: the export draws the mapping the
            // import follows a law along through the points it read).
            const int between = std::max (1, (int) std::ceil (kGrid * (double) (next - points[i].x) - 1.0e-3));
            if (points[i].step == 0 && next > points[i].x)
                for (int k = 1; k < between; ++k)
                    xs.push_back ({ points[i].x + (next - points[i].x) * (float) k / (float) between, 0.0f, 0.0f, 0 });
        }
        if (xs.back().x < 1.0f)
            xs.push_back ({ 1.0f, 0.0f, 0.0f, 0 });
    }
    for (const auto& p : xs)
        input.shaped.push_back (routeInputAt (route, power, p.x));
    return input;
}

std::optional<VitalFollowedRoute> vitalFollowLaw (const Dest& dest, double base, double travel, bool bipolar, const VitalRouteInput& input,
                                                  double depth)
{
    const auto main = lawPath ([&dest] (double v) { return dest.target (v); }, base, travel, bipolar, input);
    double off = 0.0;
    for (size_t i = 0; i < main.size(); ++i)
        off = std::max (off, std::abs (main[i] - depth * (bipolar ? input.shaped[i] - 0.5 : input.shaped[i])));
    if (! (off > 1.0e-3))
        return std::nullopt;
    return vitalFollowedRoute (input.xs, main);
}

VitalFollowedRoute vitalFollowedRoute (const std::vector<CurvePoint>& xs, const std::vector<double>& path)
{
    VitalFollowedRoute out;
    const auto [lo, hi] = std::minmax_element (path.begin(), path.end());
    const double lowest = std::min (*lo, 0.0), highest = std::max (*hi, 0.0);
    out.bipolar = lowest < -1.0e-6 && highest > 1.0e-6;
    const double reach = out.bipolar ? 2.0 * std::max (-lowest, highest) : (highest > -lowest ? highest : lowest);
    const double amount = std::clamp (reach, -1.0, 1.0);
    out.amount = (float) (100.0 * amount);
    if (std::abs (amount) < 1.0e-9)
        return out;
    auto points = xs;
    for (size_t i = 0; i < points.size(); ++i)
        points[i].y = (float) std::clamp ((out.bipolar ? 0.5 : 0.0) + path[i] / amount, 0.0, 1.0);
    out.curve.setPoints (std::move (points));
    return out;
}


constexpr double kCutoffSwing = kVitalCutoffSwing;

double vitalStereoCutoffReach (double amount) noexcept
{
    // The own filter's stereo spread s moves the left cutoff down by 2 (s - 0.5) octaves and the
    // right one up by as much.
    const double route = -100.0 * amount * kCutoffSwing / 24.0;
    return std::isnan (route) ? 0.0 : route;
}

float vitalStereoCutoffRoute (double amount) noexcept
{
    return (float) std::clamp (vitalStereoCutoffReach (amount), -100.0, 100.0);
}

Curve vitalHeldCurve (const Curve* curve, double reach, bool bipolar)
{
    constexpr int kGrid = 64;
    std::vector<float> xs;
    for (int i = 0; i <= kGrid; ++i)
        xs.push_back ((float) i / kGrid);
    if (curve != nullptr)
        for (const auto& q : curve->points)
            xs.push_back (q.x);
    std::sort (xs.begin(), xs.end());
    xs.erase (std::unique (xs.begin(), xs.end()), xs.end());
    const double middle = bipolar ? 0.5 : 0.0;
    std::vector<CurvePoint> points;
    for (const float x : xs)
    {
        const double y = curve != nullptr ? (double) curve->valueAt (x) : (double) x;
        points.push_back ({ x, (float) std::clamp (middle + reach * (y - middle), 0.0, 1.0), 0.0f, 0 });
    }
    Curve held;
    held.setPoints (std::move (points));
    return held;
}

std::optional<double> vitalHeldReach (const ModSlot& route, float curveAmount, bool bipolar)
{
    const auto& points = route.curve.points;
    if (! route.curveOn || points.size() < 2 || ! std::isfinite (curveAmount))
        return std::nullopt;
    const auto shape = vitalRouteCurve (nullptr, 0.1 * (double) curveAmount, bipolar);
    const double middle = bipolar ? 0.5 : 0.0;
    // The reach at the point inside the range that the shape takes furthest from the middle.
    double reach = 0.0, furthest = 0.0;
    for (const auto& q : points)
    {
        const double y = shape ? (double) shape->valueAt (q.x) : (double) q.x;
        if (q.y > 0.0f && q.y < 1.0f && std::abs (y - middle) > furthest)
            furthest = std::abs (y - middle), reach = ((double) q.y - middle) / (y - middle);
    }
    if (! (reach > 1.0))
        return std::nullopt;
    const auto again = vitalHeldCurve (shape ? &*shape : nullptr, reach, bipolar).points;
    if (again.size() != points.size())
        return std::nullopt;
    for (size_t i = 0; i < points.size(); ++i)
        if (std::abs (again[i].x - points[i].x) > 1.0e-5f || std::abs (again[i].y - points[i].y) > 1.0e-5f || points[i].bend != 0.0f
            || points[i].step != 0)
            return std::nullopt;
    return reach;
}

double vitalStereoCutoffAmount (double routeAmount) noexcept
{
    const double amount = -24.0 * routeAmount / (100.0 * kCutoffSwing);
    return std::isnan (amount) ? 0.0 : std::clamp (amount, -1.0, 1.0);
}

} // namespace nemra

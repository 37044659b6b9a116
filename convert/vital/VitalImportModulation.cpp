#include "convert/ConvertHelpers.h"
#include "convert/ImportSafety.h"
#include "convert/vital/VitalDistortion.h"
#include "convert/vital/VitalFilters.h"
#include "convert/vital/VitalImport.h"
#include "convert/vital/VitalModulation.h"
#include "convert/vital/VitalReaders.h"
#include "convert/vital/VitalShapes.h"
#include "engine/EngineConfig.h"
#include "engine/VoiceModulation.h"
#include "model/SafeValueTree.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <tuple>
#include <vector>

namespace nemra
{

namespace
{

constexpr int kMaxRoutes = 64;

/** Vital draws y from 0 at the top: the identity mapping runs from (0, 1) to (1, 0), straight. */
bool isShapedLine (const VitalLine& line)
{
    if (line.xs.size() < 2)
        return false;
    const bool identity = line.xs.size() == 2 && line.xs[0] < 0.001f && line.ys[0] > 0.999f && line.xs[1] > 0.999f
                          && line.ys[1] < 0.001f && std::abs (line.powers[0]) < 0.001f;
    return ! identity;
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

/** Where the own route of `slot` is read along its source: its own curve's points (their steps
    kept) and points between them, or an even grid through its power. */
std::vector<CurvePoint> routePositions (const ModSlot& route)
{
    constexpr int kGrid = 64, kBetween = 8;
    std::vector<CurvePoint> xs;
    if (! route.curveOn)
    {
        for (int i = 0; i <= kGrid; ++i)
            xs.push_back ({ (float) i / kGrid, 0.0f, 0.0f, 0 });
        return xs;
    }
    const auto& points = route.curve.points;
    if (points.empty() || points.front().x > 0.0f)
        xs.push_back ({ 0.0f, 0.0f, 0.0f, 0 });
    for (size_t i = 0; i < points.size(); ++i)
    {
        xs.push_back ({ points[i].x, 0.0f, 0.0f, points[i].step });
        const float next = i + 1 < points.size() ? points[i + 1].x : 1.0f;
        if (points[i].step == 0)
            for (int k = 1; k < kBetween; ++k)
                xs.push_back ({ points[i].x + (next - points[i].x) * (float) k / kBetween, 0.0f, 0.0f, 0 });
    }
    if (xs.back().x < 1.0f)
        xs.push_back ({ 1.0f, 0.0f, 0.0f, 0 });
    return xs;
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
Follow followVitalLaw (VitalImport& im, int slot, const Dest& dest, double base, double travel, bool bipolar, bool write = true)
{
    auto& route = im.patch.modSlots[(size_t) slot];
    const float power = im.param (ModuleType::mod, slot, "curve");
    const auto xs = routePositions (route);
    std::vector<double> shaped;
    for (const auto& p : xs)
        shaped.push_back (routeInputAt (route, power, p.x));
    const auto vitalAt = [&] (size_t i) { return base + (bipolar ? shaped[i] - 0.5 : shaped[i]) * travel; };

    // The path of a law in own normalised offsets from the value at base.
    const auto pathOf = [&] (const std::function<double (double)>& n)
    {
        std::vector<double> path;
        const double from = n (base);
        for (size_t i = 0; i < xs.size(); ++i)
        {
            const double step = n (vitalAt (i)) - from;
            path.push_back (std::isfinite (step) ? step : 0.0);
        }
        return path;
    };

    auto result = Follow::straight;
    const auto main = pathOf ([&dest] (double v) { return vitalRouteTarget (*dest.spec, dest.lo, dest.hi, dest.toOwn, dest.beyond, dest.straight, v); });
    const double amount = 0.01 * im.param (ModuleType::mod, slot, "amount");
    double off = 0.0;
    for (size_t i = 0; i < xs.size(); ++i)
        off = std::max (off, std::abs (main[i] - amount * (bipolar ? shaped[i] - 0.5 : shaped[i])));
    if (off > 1.0e-3)
    {
        result = Follow::followed;
        if (write)
        {
            auto followed = vitalFollowedRoute (xs, main);
            route.curveOn = true;
            route.curve = std::move (followed.curve);
            im.param (ModuleType::mod, slot, "amount") = followed.amount;
            im.param (ModuleType::mod, slot, "bipolar") = followed.bipolar ? 1.0f : 0.0f;
        }
    }

    for (const auto& along : dest.along)
    {
        const auto path = pathOf ([&along, &dest] (double v)
                                  { return (double) toNormalised (*along.spec, constrain (*along.spec, (float) along.toOwn (std::clamp (v, dest.lo, dest.hi)))); });
        if (std::none_of (path.begin(), path.end(), [] (double v) { return std::abs (v) > 1.0e-4; }))
            continue;
        result = Follow::followed;
        if (! write)
            continue;
        if (im.slotCount >= std::min (kMaxRoutes, (int) im.patch.modSlots.size()))
            return Follow::noSlot;
        const int n = im.slotCount++;
        auto followed = vitalFollowedRoute (xs, path);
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

} // namespace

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
    const auto key = [] (int k, const char* suffix) { return "modulation_" + juce::String (k) + "_" + suffix; };
    const auto amountSources = vitalAmountSources (settings);
    for (int i = 0; i < modulations->size(); ++i)
    {
        const int k = i + 1;
        const auto& entry = modulations->getReference (i);
        const auto source = entry["source"].toString();
        if (entry["destination"].toString() != destination || ! vitalRoutePlays (settings, k, amountSources))
            continue;

        // The source anywhere from 0 to 1, the amount anywhere the sources on it take it.
        const double a = readVitalNumber (settings, key (k, "amount"), 0.0);
        const bool bipolar = readVitalNumber (settings, key (k, "bipolar"), 0.0) > 0.5;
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
        VitalLine line;
        if (const auto& mapping = entry["line_mapping"]; mapping.getDynamicObject() != nullptr && ! mapping.isArray())
            line = readVitalLfoShape (mapping);
        const double shaped = isShapedLine (line)
                                  ? curveFromVitalLine (line).valueAt (macro)
                                  : shapeRouteInput (macro, nullptr, (float) std::clamp (-10.0 * readVitalNumber (settings, key (k, "power"), 0.0), -100.0, 100.0));
        reach.fixed += a * span * (bipolar ? shaped - 0.5 : shaped);
    }
    return reach;
}

void importVitalModulations (VitalImport& im)
{
    auto& patch = im.patch;
    if (patch.modSlots.size() < (size_t) kNumModSlots)
        patch.modSlots.resize ((size_t) kNumModSlots);

    const auto* modulations = im.settings["modulations"].getArray();
    if (modulations == nullptr)
        return;

    const auto key = [] (int k, const char* suffix) { return "modulation_" + juce::String (k) + "_" + suffix; };
    const auto bypassed = [&] (int k) { return im.number (key (k, "bypass"), 0.0) > 0.5; };

    // One-way routes on a calibrated filter's cutoff: their slot, the filter and the sweep in Vital notes.
    struct Sweep
    {
        int slot, filter;
        double from, to;
    };
    std::vector<Sweep> sweeps;
    // Routes on a unison's blend or stereo spread: their slot, the oscillator, and where the route
    // takes the blend and spread from and to.
    struct UnisonRoute
    {
        int slot, osc;
        VitalUnisonPoint from, to;
    };
    std::vector<UnisonRoute> unisonRoutes;
    // Routes on the chorus's mix or depth: their slot, Vital's value and its travel, bipolar, on the depth.
    std::vector<std::tuple<int, double, double, bool, bool>> chorusRoutes;
    // Routes whose own values follow their Vital parameter's law: their slot, that parameter,
    // where it rests and how far the route moves it.
    struct Followed
    {
        int slot;
        juce::String source, destination;
        double base, travel;
        bool bipolar, scaled; // scaled: its amount moved by another source (not followed)
    };
    std::vector<Followed> followed;

    const auto amountSources = vitalAmountSources (im.settings);

    for (int i = 0; i < modulations->size() && im.slotCount < kMaxRoutes; ++i)
    {
        const int k = i + 1;
        const auto& entry = modulations->getReference (i);
        const auto S = entry["source"].toString();
        const auto D = entry["destination"].toString();
        if (S.isEmpty() || D.isEmpty() || D.startsWith ("modulation_"))
            continue;

        // A source on the amount at aj moves it by up to 2 aj (Vital's amount runs from -1 to 1):
        // a route scaled by that source, beside the plain route of the own amount (vitalRouteParts).
        const auto auxSource = [&] (int j) { return ownSourceForVital (im.envLfo, modulations->getReference (j - 1)["source"].toString()); };
        if (const auto it = amountSources.find (k); it != amountSources.end())
            for (const int j : it->second)
                if (auxSource (j) == modsrc::none)
                {
                    ++im.unmatchedRoutes;
                    im.note ("Modulation not rebuilt: a source on the amount of " + S + " -> " + D);
                }
        struct Part
        {
            ModSource aux;
            double amount;
        };
        std::vector<Part> parts;
        for (const auto& part : vitalRouteParts (im.settings, k, amountSources, [&] (int j) { return auxSource (j) != modsrc::none; }))
            parts.push_back ({ part.from == 0 ? modsrc::none : auxSource (part.from), part.amount });

        if (bypassed (k))
            continue;
        std::erase_if (parts, [] (const Part& part) { return std::abs (part.amount) < 1.0e-6; });
        if (parts.empty())
            continue;

        const auto src = ownSourceForVital (im.envLfo, S);
        Dest dest;
        if (src == modsrc::none || ! findVitalDest (im, D, dest) || dest.spec == nullptr)
        {
            ++im.unmatchedRoutes;
            im.note ("Modulation not rebuilt: " + S + " -> " + D);
            continue;
        }

        // Vital modulates an oscillator's phase as it plays; the own phase is where a note starts.
        if (const int osc = namedInstance (D, "osc_", "_phase", 3); osc >= 0 && im.param (ModuleType::osc, osc, "enable") > 0.5f)
            im.note (vitalOscLabel (osc) + ": phase modulation by " + S + " not played (the phase sets only where a note starts)");

        const bool bipolar = im.number (key (k, "bipolar"), 0.0) > 0.5;
        // A stereo route on a filter's cutoff moves the filter's stereo spread; elsewhere it
        // plays alike on both channels.
        const bool stereo = im.number (key (k, "stereo"), 0.0) > 0.5;
        const int filter = namedInstance (D, "filter_", "_cutoff", 2);
        const bool spread = stereo && filter >= 0;
        if (stereo && ! spread)
            im.note ("Modulation played alike on both channels (Vital inverts it on the right): " + S + " -> " + D);
        if (spread)
        {
            const int index = im.registry.valueIndex (ModuleType::filt, filter, paramIndexInModule (ModuleType::filt, "stereo"));
            dest.dest = { index, 0, -1 };
        }
        const double span = dest.hi - dest.lo;
        const double base = im.number (D, dest.lo);
        const auto n = [&dest] (double v) { return vitalRouteTarget (*dest.spec, dest.lo, dest.hi, dest.toOwn, dest.beyond, dest.straight, v); };

        VitalLine line;
        if (const auto& mapping = entry["line_mapping"]; mapping.getDynamicObject() != nullptr && ! mapping.isArray())
            line = readVitalLfoShape (mapping);
        const bool shaped = isShapedLine (line);

        for (const auto& part : parts)
        {
            if (im.slotCount >= kMaxRoutes)
            {
                ++im.unmatchedRoutes;
                im.note ("Modulation not rebuilt: a source on the amount of " + S + " -> " + D);
                break;
            }
            const double a = part.amount;
            const float d = spread ? 0.01f * vitalStereoCutoffRoute (a) : vitalRouteDepth (n, base, a, span, bipolar);

            const int c = im.slotCount;
            auto& slot = patch.modSlots[(size_t) c];
            slot = ModSlot();
            slot.source = src;
            slot.auxSource = part.aux;
            slot.dest = dest.dest.paramIndex;
            slot.fxId = dest.dest.fxId;
            slot.fxParam = dest.dest.fxParam;

            if (S == "note_in_octave")
            {
                slot.curveOn = true;
                slot.curve = noteInOctaveCurve (line, shaped);
            }
            else if (shaped)
            {
                slot.curveOn = true;
                slot.curve = curveFromVitalLine (line);
            }

            im.param (ModuleType::mod, c, "amount") = std::clamp (100.0f * d, -100.0f, 100.0f);
            im.param (ModuleType::mod, c, "bipolar") = bipolar ? 1.0f : 0.0f;
            im.param (ModuleType::mod, c, "curve")
                = (float) std::clamp (-10.0 * im.number (key (k, "power"), 0.0), -100.0, 100.0);
            ++im.slotCount;

            if (filter >= 0 && im.filterCalibrated[(size_t) filter] && ! bipolar && ! spread)
                sweeps.push_back ({ c, filter, base, std::clamp (base + a * span, dest.lo, dest.hi) });
            const int blendOsc = namedInstance (D, "osc_", "_unison_blend", 3), spreadOsc = namedInstance (D, "osc_", "_stereo_spread", 3);
            if (const int osc = std::max (blendOsc, spreadOsc); osc >= 0)
            {
                const auto prefix = "osc_" + juce::String (osc + 1) + "_";
                VitalUnisonPoint start { im.number (prefix + "unison_blend", 0.8), im.number (prefix + "stereo_spread", 1.0) };
                (blendOsc >= 0 ? start.blend : start.spread) = base;
                const auto moved = [&] (double by) {
                    auto p = start;
                    (blendOsc >= 0 ? p.blend : p.spread) += by;
                    return p;
                };
                unisonRoutes.push_back ({ c, osc, bipolar ? moved (-0.5 * a * span) : start, bipolar ? moved (0.5 * a * span) : moved (a * span) });
            }
            if ((D == "chorus_dry_wet" || D == "chorus_mod_depth") && parts.size() == 1 && part.aux == modsrc::none)
                chorusRoutes.emplace_back (c, base, a * span, bipolar, D == "chorus_mod_depth");
            if (! spread && vitalFollowsRouteLaw (D))
                followed.push_back ({ c, S, D, base, a * span, bipolar, parts.size() > 1 || part.aux != modsrc::none });
        }
    }
    for (const auto& [slot, from, travel, bipolar, onDepth] : chorusRoutes)
        followVitalChorusRoute (im, slot, onDepth, from, travel, bipolar, kMaxRoutes);

    // Vital's unison plays at one voice's level whatever its blend and spread, the own one does
    // not: a route on them takes the unison's level law along on the oscillator's level.
    for (const auto& route : unisonRoutes)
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
        const int n = im.slotCount++;
        patch.modSlots[(size_t) n] = patch.modSlots[(size_t) route.slot];
        patch.modSlots[(size_t) n].dest = im.registry.valueIndex (ModuleType::osc, route.osc, paramIndexInModule (ModuleType::osc, "level"));
        for (const char* id : { "bipolar", "curve" })
            im.param (ModuleType::mod, n, id) = im.param (ModuleType::mod, route.slot, id);
        im.param (ModuleType::mod, n, "amount") = std::clamp (100.0f * depth, -100.0f, 100.0f);
    }

    // Where envelopes hold a calibrated filter's cutoff while notes are held, the filter takes the
    // calibration of that cutoff: its resonance, and the level the oscillators were not given.
    std::array<double, 2> held {};
    for (int f = 0; f < 2; ++f)
    {
        const auto prefix = "filter_" + juce::String (f + 1) + "_";
        const double cutoff = im.number (prefix + "cutoff", 60.0);
        held[(size_t) f] = im.filterCalibrated[(size_t) f] ? vitalHeldCutoff (patch, f, cutoff) : cutoff;
        if (held[(size_t) f] == cutoff)
            continue;
        const double resonance = im.number (prefix + "resonance", 0.5);
        im.param (ModuleType::filt, f, "reso") = vitalImportedResonance (im, f, held[(size_t) f], resonance);
        const double db = vitalImportedGainDb (im, f, held[(size_t) f], resonance) - vitalImportedGainDb (im, f, cutoff, resonance);
        im.param (ModuleType::filt, f, "level") = (float) std::clamp (0.5 * std::pow (10.0, db / 40.0), 0.0, 1.0);
    }

    // Every law read where the filters rest, as the import read the values the routes start from.
    std::map<juce::String, int> curvedRoutes;
    for (const auto& f : followed)
    {
        Dest dest;
        if (! findVitalDest (im, f.destination, dest) || dest.spec == nullptr)
            continue;
        const auto name = f.source + " -> " + f.destination;
        const auto result = followVitalLaw (im, f.slot, dest, f.base, f.travel, f.bipolar, ! f.scaled);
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

    // A route that sweeps the cutoff takes the calibration's change along on the filter's level,
    // in the slots the routes left free.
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
            const int n = im.slotCount++;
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
        const bool levelMoves = std::abs (level.amount) >= 0.1f;
        if (levelMoves)
            followCurve ("level", std::move (level));

        // The resonance the calibration reads at each cutoff of the sweep (the state-variable
        // models' rows differ by cutoff; the dirty model's law does not).
        if (im.filterLadderPass[(size_t) f] < 0 && im.filterDescriptor[(size_t) f].model != 1 && im.slotCount < kMaxRoutes)
            if (auto reso = vitalSweepResonance (im.filterDescriptor[(size_t) f], resonance, path, travel); std::abs (reso.amount) >= 0.1f)
                followCurve ("reso", std::move (reso));

        // A fast sweep of the ladder also takes its resonance along, on the cutoff route's travel.
        const float reso = vitalSweepResonanceAmount (im.filterDescriptor[(size_t) f], resonance, swept);
        if (levelMoves && reso >= 0.1f && im.slotCount < kMaxRoutes)
            follow ("reso", reso, false, power);
    }
}

} // namespace nemra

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
    const int slots = std::min (64, (int) ex.patch.modSlots.size());
    for (int m = 0; m < slots; ++m)
    {
        const auto& slot = ex.patch.modSlots[(size_t) m];
        if (slot.source == modsrc::note && slot.auxSource == modsrc::none && slot.dest == rate && slot.curveOn
            && ex.value (ModuleType::mod, m, "amount") == 100.0f && ! ex.on (ModuleType::mod, m, "bipolar")
            && vitalKeytrackSemitones (slot.curve).has_value())
            return m;
    }
    return -1;
}

/** A route through a Vital parameter's law: the law, where the document holds that parameter and
    the Vital amount that plays the route's travel. */
struct ThroughLaw
{
    Law law;
    double x0 = 0.0, amount = 0.0;
    bool bipolar = false, beyondReach = false;
};

/** How the import reads a route back: along its law's path, straight between the law's ends (a
    plain route beside one that a source on its Vital amount scales), or as a route scaled by an aux
    source, which a source on a Vital amount plays: it swings the amount by twice its own (so the
    amount found runs from -2 to 2), and the route goes straight between the law's ends. */
enum class ReadBack
{
    followed,
    straight,
    scaled,
};

/** The law and Vital amount of slot m; false when its destination has no Vital law. Without
    `drawn` the route's drawn curve is passed over (the route as it goes between its ends). */
bool throughLaw (const VitalExport& ex, int m, ThroughLaw& out, ReadBack readBack = ReadBack::followed, bool drawn = true)
{
    auto slot = ex.patch.modSlots[(size_t) m];
    slot.curveOn = slot.curveOn && drawn;
    if (! findVitalLaw ({ slot.dest, slot.fxId, slot.fxParam }, ex.laws, out.law))
        return false;
    const auto& law = out.law;
    const auto& spec = *paramRegistry().params[(size_t) slot.dest].spec;
    // Vital modulates from the value the document holds, as the import reads it back.
    const auto written = ex.settings->getProperty (juce::Identifier (law.name));
    out.x0 = written.isDouble() ? (double) written : (float) invertCurve (law.toOwn, ex.patch.values[(size_t) slot.dest], law.lo, law.hi);
    const auto n = [&spec, &law] (double y) { return (double) normalisedForVital (spec, law, y); };
    const double swing = readBack == ReadBack::scaled ? 2.0 : 1.0;
    const auto fit = vitalAmountThroughLaw (n, out.x0, swing * (law.hi - law.lo), slot, ex.value (ModuleType::mod, m, "amount"),
                                            ex.on (ModuleType::mod, m, "bipolar"), ex.value (ModuleType::mod, m, "curve"),
                                            { readBack == ReadBack::followed && vitalFollowsRouteLaw (law.name), law.straight });
    out.amount = swing * fit.amount;
    out.bipolar = fit.bipolar;
    out.beyondReach = fit.beyondReach;
    return true;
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

/** Writes the rate of own LFO l (0..7) under the keys of the Vital LFO it becomes, and how the
    route laws read it. */
void writeLfoRate (VitalExport& ex, int l)
{
    static constexpr double syncedBeats[] = { 128, 64, 32, 16, 8, 4, 2, 1, 0.5, 0.25, 0.125, 0.0625, 0.03125, 0.015625, 0.0078125 };
    const auto prefix = vitalLfoPrefix (l);
    auto& law = ex.laws.lfoRates[(size_t) l];
    const double rate = ex.value (lfo, l, "rate");
    if (const int slot = keytrackRouteSlot (ex, l); slot >= 0)
    {
        const double semitones = *vitalKeytrackSemitones (ex.patch.modSlots[(size_t) slot].curve);
        ex.set (prefix + "sync", vitalKeytrack);
        ex.set (prefix + "keytrack_transpose", std::round (semitones));
        ex.set (prefix + "keytrack_tune", semitones - std::round (semitones));
        law = VitalLfoRate::none;
    }
    else if (! ex.on (lfo, l, "beatSync"))
    {
        const bool tenfold = ex.on (lfo, l, "rate10x");
        ex.set (prefix + "sync", 0.0);
        ex.set (prefix + "frequency", frequencyOf (rate * (tenfold ? 10.0 : 1.0)));
        law = tenfold ? VitalLfoRate::tenfold : VitalLfoRate::free;
    }
    else
    {
        const int step = std::clamp (toIntChecked (std::floor (14.0 * std::pow (std::max (0.01 * rate, 0.0), 0.25))), 0, 14);
        ex.set (prefix + "sync", ex.on (lfo, l, "triplets") ? 3.0 : (ex.on (lfo, l, "dotted") ? 2.0 : 1.0));
        ex.set (prefix + "tempo", vitalTempoIndex (syncedBeats[step]));
        law = VitalLfoRate::synced;
    }
}

} // namespace

void exportVitalLfos (VitalExport& ex)
{
    for (int l = 0; l < 8; ++l)
    {
        const auto prefix = vitalLfoPrefix (l);
        const auto& shape = ex.patch.lfoShapes[(size_t) l];
        const auto& name = ex.patch.lfoShapeNames[(size_t) l];
        ex.lfos.add (writeVitalLfoShape (shape.points.size() >= 2 ? shape : defaultLfoCurve(), name.isEmpty() ? "Nemra" : name));
        writeLfoRate (ex, l);

        const int mode = roundToIntChecked (ex.value (lfo, l, "mode"));
        ex.set (prefix + "sync_type", mode == 1 ? 1.0 : (mode == 2 ? 2.0 : 0.0));
        ex.set (prefix + "phase", ex.value (lfo, l, "phase") / 360.0);
        ex.set (prefix + "delay_time", ex.value (lfo, l, "delay"));
        ex.set (prefix + "fade_time", ex.value (lfo, l, "rise"));
        if (const float smooth = ex.value (lfo, l, "smooth"); smooth > 0.0f)
            ex.set (prefix + "smooth_time", vitalLfoSmoothTime (smooth));
    }

    // The random generators run free at the rate's number of Hz (ten times it on the tenfold
    // range); a synced or key-tracked rate's number is not one, so routes on it have no Vital law.
    for (int l = 8; l < 10; ++l)
    {
        const auto prefix = vitalLfoPrefix (l);
        const bool tenfold = ex.on (lfo, l, "rate10x");
        ex.set (prefix + "style", ex.value (lfo, l, "smooth") > 1.0f ? 2.0 : 1.0);
        ex.set (prefix + "sync", 0.0);
        ex.set (prefix + "frequency", frequencyOf (ex.value (lfo, l, "rate") * (tenfold ? 10.0 : 1.0)));
        ex.laws.lfoRates[(size_t) l] = ex.on (lfo, l, "beatSync") || keytrackRouteSlot (ex, l) >= 0
                                           ? VitalLfoRate::none
                                           : (tenfold ? VitalLfoRate::tenfold : VitalLfoRate::free);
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

/** Writes the sound's routes as Vital modulations, one slot at a time: the routes the import makes
    again from others are passed over; every other route goes through its Vital law; a route that
    an aux source scales is written as Vital files store one, the route and the aux source on its
    amount, so that it holds still where the aux source is at 0. */
class RouteWriter
{
public:
    explicit RouteWriter (VitalExport& e) : ex (e), unisonLevels (unisonLevelRoutes (e))
    {
        for (int l = 0; l < 8; ++l)
            keytrackSlots[(size_t) l] = keytrackRouteSlot (ex, l);
    }

    void write (int m)
    {
        const auto& slot = ex.patch.modSlots[(size_t) m];
        const double amount = ex.value (ModuleType::mod, m, "amount");
        if (slot.source == modsrc::none || ! (std::abs (amount) >= 0.01) || madeByImport (m))
            return;

        const auto name = vitalSourceName (slot.source);
        const bool scaled = slot.auxSource != modsrc::none;
        if (scaled && ! plainAux (m))
        {
            ex.note ("A route scaled by a shaped or inverted aux source left out (Vital scales a route's amount by a plain source only)");
            return;
        }

        // A route on a filter's stereo spread is Vital's stereo route on that filter's cutoff.
        if (const int f = stereoSpreadFilter (slot); f >= 0 && name.isNotEmpty())
        {
            const double vital = scaled ? 2.0 * vitalStereoCutoffAmount (0.5 * amount) : vitalStereoCutoffAmount (amount);
            place (m, { name, "filter_" + juce::String (f + 1) + "_cutoff", vital, ex.on (ModuleType::mod, m, "bipolar"), power (m), true });
            return;
        }

        // A route that no Vital amount moves (its law holds still there) is no Vital route.
        ThroughLaw through;
        if (name.isEmpty() || ! throughLaw (ex, m, through, scaled ? ReadBack::scaled : ReadBack::followed) || std::abs (through.amount) < 1.0e-6)
        {
            ex.note ("A modulation route with no Vital counterpart left out");
            return;
        }
        if (! scaled)
            readStraightBesideScaled (m, through);
        if (through.beyondReach)
            ex.note ("A route's amount beyond what a Vital route moves, written at Vital's largest");
        if (place (m, { name, through.law.name, through.amount, through.bipolar, power (m), false }))
            recordSweep (m, through);
    }

    /** Empty entries up to Vital's 64. */
    void fillToEnd()
    {
        while (ex.modulations.size() < kVitalRoutes)
            appendEntry ({}, {});
    }

private:
    static constexpr int kVitalRoutes = 64;

    /** A Vital route: its source and destination names, amount (the whole swing of a route that an
        aux source scales), switches and power. */
    struct VitalRoute
    {
        juce::String source, destination;
        double amount;
        bool bipolar;
        double power;
        bool stereo;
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
    };

    /** A one-way route on a calibrated filter's cutoff as written, for the filter routes the
        import makes along it. */
    struct Sweep
    {
        ModSource source, aux;
        int filter, slot;
        double from, to;
    };

    /** A level route the import adds beside a route on a unison's blend or width. */
    struct UnisonLevel
    {
        ModSource source, aux;
        bool bipolar;
        float curve;
        int level;
        double amount;
    };

    double power (int m) const { return -0.1 * ex.value (ModuleType::mod, m, "curve"); }

    /** Whether the import keeps a Vital route of amount `host` apart from the route that a source
        on its amount at half `swing` plays (as written, in single precision). */
    static bool keepsApart (double host, double swing)
    {
        return ! vitalAmountFolds ((float) host, 2.0 * (double) (float) (0.5 * swing));
    }

    /** Plain slot m as the import reads it back when the next route from its source to its place is
        one an aux source scales, written on m's amount: straight between the law's ends. */
    void readStraightBesideScaled (int m, ThroughLaw& through) const
    {
        const auto& slot = ex.patch.modSlots[(size_t) m];
        for (int j = m + 1; j < std::min (kVitalRoutes, (int) ex.patch.modSlots.size()); ++j)
        {
            const auto& other = ex.patch.modSlots[(size_t) j];
            if (other.source != slot.source || other.dest != slot.dest || other.fxId != slot.fxId || other.fxParam != slot.fxParam)
                continue;
            ThroughLaw straight, partner;
            if (other.auxSource != modsrc::none && plainAux (j) && ! madeByImport (j) && throughLaw (ex, m, straight, ReadBack::straight)
                && throughLaw (ex, j, partner, ReadBack::scaled) && std::abs (partner.amount) >= 1.0e-6 && straight.bipolar == partner.bipolar
                && power (m) == power (j) && keepsApart (straight.amount, partner.amount))
                through = straight;
            return;
        }
    }

    /** An aux source that Vital can put on a route's amount: one with a Vital name, played as it is. */
    bool plainAux (int m) const
    {
        return vitalSourceName (ex.patch.modSlots[(size_t) m].auxSource).isNotEmpty() && ! ex.patch.modSlots[(size_t) m].auxCurveOn
               && ex.value (ModuleType::mod, m, "auxCurve") == 0.0f && ex.value (ModuleType::mod, m, "auxInvert") < 0.5f;
    }

    /** Slot m is a route the import makes again from another: a filter's level or resonance along
        a cutoff or resonance route, a level beside a unison route, an LFO's key-tracked rate. */
    bool madeByImport (int m) const
    {
        const auto& slot = ex.patch.modSlots[(size_t) m];
        const double amount = ex.value (ModuleType::mod, m, "amount");
        const bool bipolar = ex.on (ModuleType::mod, m, "bipolar");
        return alongCutoffSweep (slot, amount, bipolar) || alongResonance (slot)
               || alongUnison (slot, amount, bipolar, ex.value (ModuleType::mod, m, "curve"))
               || std::find (keytrackSlots.begin(), keytrackSlots.end(), m) != keytrackSlots.end();
    }

    bool alongCutoffSweep (const ModSlot& slot, double amount, bool bipolar) const
    {
        const auto& registry = paramRegistry();
        for (const auto& sweep : sweeps)
        {
            const auto f = (size_t) sweep.filter;
            if (sweep.source != slot.source || sweep.aux != slot.auxSource)
                continue;
            const double resonance = ex.settings->getProperty ("filter_" + juce::String (sweep.filter + 1) + "_resonance");
            const double swept = vitalSweptShare (slot.source, [this] (int e, const char* id) { return (double) ex.value (ModuleType::env, e, id); });
            const VitalCutoffSweep path { sweep.from, sweep.to, vitalHeldCutoff (ex.patch, sweep.filter, sweep.from),
                                          vitalHeldRouteValue (ex.patch, sweep.slot) };
            if (slot.dest == registry.valueIndex (ModuleType::filt, sweep.filter, paramIndexInModule (ModuleType::filt, "reso")))
            {
                if (! bipolar && std::abs (vitalSweepResonanceAmount (ex.filterDesc[f], resonance, swept) - amount) < 0.01)
                    return true;
                const auto rebuilt = vitalSweepResonance (ex.filterDesc[f], resonance, path);
                if (std::abs (rebuilt.amount - amount) < 0.01 && rebuilt.bipolar == bipolar)
                    return true;
                continue;
            }
            if (slot.dest != registry.valueIndex (ModuleType::filt, sweep.filter, paramIndexInModule (ModuleType::filt, "level")))
                continue;
            const auto rebuilt = vitalSweepLevel (ex.filterDesc[f], resonance, path, ex.value (ModuleType::filt, sweep.filter, "level"), swept);
            if (std::abs (rebuilt.amount - amount) < 0.01 && rebuilt.bipolar == bipolar)
                return true;
        }
        return false;
    }

    /** A route on a calibrated filter's level from the source of a route on its resonance. */
    bool alongResonance (const ModSlot& slot) const
    {
        const auto& registry = paramRegistry();
        for (int f = 0; f < 2; ++f)
        {
            const auto at = [&registry, f] (const char* id) { return registry.valueIndex (ModuleType::filt, f, paramIndexInModule (ModuleType::filt, id)); };
            if (! ex.filterCalibrated[(size_t) f] || slot.fxParam >= 0 || slot.dest != at ("level"))
                continue;
            for (const auto& other : ex.patch.modSlots)
                if (other.source == slot.source && other.auxSource == slot.auxSource && other.fxParam < 0 && other.dest == at ("reso"))
                    return true;
        }
        return false;
    }

    bool alongUnison (const ModSlot& slot, double amount, bool bipolar, float curve) const
    {
        return std::any_of (unisonLevels.begin(), unisonLevels.end(), [&] (const UnisonLevel& f) {
            return f.level == slot.dest && f.source == slot.source && f.aux == slot.auxSource && f.bipolar == bipolar && f.curve == curve
                   && std::abs (f.amount - amount) < 1.0;
        });
    }

    /** The level routes the import adds beside the sound's routes on a unison's blend or width,
        as it reads those routes back. */
    static std::vector<UnisonLevel> unisonLevelRoutes (const VitalExport& ex)
    {
        const auto& registry = paramRegistry();
        std::vector<UnisonLevel> out;
        const int slots = std::min (kVitalRoutes, (int) ex.patch.modSlots.size());
        for (int m = 0; m < slots; ++m)
        {
            const auto& slot = ex.patch.modSlots[(size_t) m];
            for (int i = 0; i < 3 && slot.source != modsrc::none; ++i)
            {
                const bool blend = slot.dest == registry.valueIndex (ModuleType::osc, i, paramIndexInModule (ModuleType::osc, "uniBlend"));
                const bool width = slot.dest == registry.valueIndex (ModuleType::osc, i, paramIndexInModule (ModuleType::osc, "uniWidth"));
                const int voices = roundToIntChecked (ex.value (ModuleType::osc, i, "unison"));
                if ((! blend && ! width) || voices < 2)
                    continue;
                // As the import reads the route back: from the Vital values written, moved by the
                // Vital route the route is written as; a drawn route also as the import made it
                // of a Vital route between the same ends (its curve is not written).
                for (const bool drawn : { true, false })
                {
                    if (! drawn && ! slot.curveOn)
                        break;
                    ThroughLaw through;
                    if (throughLaw (ex, m, through, slot.auxSource != modsrc::none ? ReadBack::scaled : ReadBack::followed, drawn))
                        addUnisonLevels (ex, m, i, blend, voices, through, out);
                }
            }
        }
        return out;
    }

    /** The level routes the import adds beside route m on oscillator i's unison blend (else its
        width) of that many voices, read back as the Vital route `through`. */
    static void addUnisonLevels (const VitalExport& ex, int m, int i, bool blend, int voices, const ThroughLaw& through,
                                 std::vector<UnisonLevel>& out)
    {
        const auto& registry = paramRegistry();
        const auto& slot = ex.patch.modSlots[(size_t) m];
        const auto prefix = "osc_" + juce::String (i + 1) + "_";
        const auto written = [&ex] (const juce::String& key, double otherwise)
        {
            const auto v = ex.settings->getProperty (juce::Identifier (key));
            return v.isDouble() ? (double) v : otherwise;
        };
        const VitalUnisonPoint stored { written (prefix + "unison_blend", vitalUnisonBlendForOwn (ex.value (ModuleType::osc, i, "uniBlend"))),
                                        written (prefix + "stereo_spread", 0.01 * ex.value (ModuleType::osc, i, "uniWidth")) };
        const double travel = through.amount * (through.law.hi - through.law.lo);
        const auto moved = [&] (double by) {
            auto p = stored;
            (blend ? p.blend : p.spread) = through.x0 + by;
            return p;
        };
        const bool bipolar = ex.on (ModuleType::mod, m, "bipolar");
        const auto from = through.bipolar ? moved (-0.5 * travel) : moved (0.0), to = through.bipolar ? moved (0.5 * travel) : moved (travel);

        // The import follows the level it holds then: the oscillator's, or its level at full
        // velocity where Vital's velocity tracking comes in as a velocity route after it.
        const int levelIndex = registry.valueIndex (ModuleType::osc, i, paramIndexInModule (ModuleType::osc, "level"));
        const auto& levelSpec = *registry.params[(size_t) levelIndex].spec;
        std::vector<float> levels { ex.value (ModuleType::osc, i, "level") };
        for (int v = 0; v < std::min (kVitalRoutes, (int) ex.patch.modSlots.size()); ++v)
        {
            const auto& velocity = ex.patch.modSlots[(size_t) v];
            if (velocity.source == modsrc::velocity && velocity.auxSource == modsrc::none && velocity.dest == levelIndex && ! velocity.curveOn
                && ! ex.on (ModuleType::mod, v, "bipolar") && ex.value (ModuleType::mod, v, "curve") == 0.0f)
                levels.push_back (fromNormalised (levelSpec, toNormalised (levelSpec, levels.front()) + 0.01f * ex.value (ModuleType::mod, v, "amount")));
        }
        for (const float level : levels)
            out.push_back ({ slot.source, slot.auxSource, bipolar, ex.value (ModuleType::mod, m, "curve"), levelIndex,
                             100.0 * vitalUnisonLevelFollow (level, voices, 1.0, stored, from, to) });
    }

    /** Appends a Vital modulation entry; returns its number (from 1). */
    int appendEntry (const juce::String& source, const juce::String& destination)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("source", source);
        entry->setProperty ("destination", destination);
        ex.modulations.add (juce::var (entry));
        return ex.modulations.size();
    }

    int addRoute (const VitalRoute& route)
    {
        const int number = appendEntry (route.source, route.destination);
        ex.modulationCount = number;
        const auto prefix = "modulation_" + juce::String (number) + "_";
        ex.set (prefix + "amount", route.amount);
        ex.set (prefix + "bipolar", route.bipolar ? 1.0 : 0.0);
        ex.set (prefix + "power", route.power);
        if (route.stereo)
            ex.set (prefix + "stereo", 1.0);
        return number;
    }

    /** Writes slot m as the Vital route: plain, or, when an aux source scales it, that source on the
        amount of a route from the same source to the same place (one written before that the
        import keeps apart from it, or a new one at 0). False when no entries are left. */
    bool place (int m, const VitalRoute& route)
    {
        const auto& slot = ex.patch.modSlots[(size_t) m];
        const int left = kVitalRoutes - ex.modulations.size();
        if (slot.auxSource == modsrc::none)
        {
            if (left < 1)
                return noRoom();
            const int number = addRoute (route);
            hosts.push_back ({ slot.source, slot.dest, slot.fxId, slot.fxParam, route.destination, number, (float) route.amount,
                               route.bipolar, route.stereo, route.power });
            return true;
        }

        // The aux source swings the amount by twice its own amount.
        const auto onAmount = (float) (0.5 * route.amount);
        auto host = std::find_if (hosts.rbegin(), hosts.rend(), [&] (const Host& h)
        {
            return h.source == slot.source && h.dest == slot.dest && h.fxId == slot.fxId && h.fxParam == slot.fxParam
                   && h.destination == route.destination && h.bipolar == route.bipolar && h.stereo == route.stereo && h.power == route.power
                   && (h.scalers > 0 || h.amount == 0.0f || keepsApart (h.amount, route.amount));
        });
        if (left < (host != hosts.rend() ? 1 : 2))
            return noRoom();
        if (host == hosts.rend())
        {
            auto bare = route;
            bare.amount = 0.0;
            hosts.push_back ({ slot.source, slot.dest, slot.fxId, slot.fxParam, route.destination, addRoute (bare), 0.0f,
                               route.bipolar, route.stereo, route.power });
            host = hosts.rbegin();
        }
        ++host->scalers;
        addRoute ({ vitalSourceName (slot.auxSource), "modulation_" + juce::String (host->number) + "_amount", onAmount, false, 0.0, false });
        return true;
    }

    bool noRoom()
    {
        ex.note ("Modulation routes past Vital's 64 left out");
        return false;
    }

    void recordSweep (int m, const ThroughLaw& through)
    {
        const auto& slot = ex.patch.modSlots[(size_t) m];
        const auto& law = through.law;
        for (int f = 0; f < 2; ++f)
            if (ex.filterCalibrated[(size_t) f] && ! through.bipolar && law.name == "filter_" + juce::String (f + 1) + "_cutoff")
                sweeps.push_back ({ slot.source, slot.auxSource, f, m, through.x0,
                                    std::clamp (through.x0 + through.amount * (law.hi - law.lo), law.lo, law.hi) });
    }

    VitalExport& ex;
    std::vector<UnisonLevel> unisonLevels;
    std::array<int, 8> keytrackSlots {};
    std::vector<Sweep> sweeps;
    std::vector<Host> hosts;
};

} // namespace

void exportVitalRoutes (VitalExport& ex)
{
    RouteWriter writer (ex);
    for (int m = 0; m < std::min (64, (int) ex.patch.modSlots.size()); ++m)
        writer.write (m);
    writer.fillToEnd();
}

} // namespace nemra

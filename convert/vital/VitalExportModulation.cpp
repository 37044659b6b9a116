#include "convert/ConvertHelpers.h"
#include "convert/ImportSafety.h"
#include "convert/vital/VitalCompressor.h"
#include "convert/vital/VitalDistortion.h"
#include "convert/vital/VitalExport.h"
#include "convert/vital/VitalFilters.h"
#include "convert/vital/VitalImport.h"
#include "convert/vital/VitalModulation.h"
#include "convert/vital/VitalReaders.h"
#include "convert/vital/VitalShapes.h"
#include "engine/EngineConfig.h"
#include "engine/VoiceModulation.h"
#include "fx/DelayFx.h"
#include "fx/ReverbFx.h"
#include "fx/FxUnit.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace nemra
{

namespace
{

constexpr ModuleType lfo = ModuleType::lfo;

double noteOfHz (double hz)
{
    return 69.0 + 12.0 * std::log2 (std::max (hz, 1.0) / 440.0);
}

double frequencyOf (double hz)
{
    return std::clamp (std::log2 (std::max (0.008, hz)), -7.0, 9.0);
}

/** The unit's value of the parameter with that id; 0 when it has none. */
double fxValue (const fx::FxUnit& unit, const char* id)
{
    const int index = fxParamIndex (unit, id);
    return index >= 0 ? (double) unit.values[(size_t) index].load (std::memory_order_relaxed) : 0.0;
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

/** Writes one unit's keys; returns Vital's effect index, -1 for kinds Vital lacks. */
int writeEffect (VitalExport& ex, const fx::FxUnit& u)
{
    const auto v = [&u] (const char* id) { return fxValue (u, id); };
    switch (u.kind)
    {
        case FxType::Chorus:
        {
            const double depth = std::clamp (v ("depth") / 6.0, 0.0, 1.0);
            const auto [feedback, delayMs] = vitalChorusFeedbackAndDelayForOwn (depth, v ("feedback"), std::max (v ("delay1"), v ("delay2")));
            ex.set ("chorus_dry_wet", vitalChorusMixForOwnMix (v ("wet"), vitalChorusWetGain (depth, feedback)));
            ex.set ("chorus_mod_depth", depth);
            ex.set ("chorus_delay_2", std::log2 (std::max (delayMs, 0.1) / 1000.0));
            ex.set ("chorus_feedback", feedback);
            ex.set ("chorus_sync", 0.0);
            ex.set ("chorus_frequency", std::log2 (std::max (v ("rate"), 0.01)));
            return 0;
        }

        case FxType::Compressor:
        {
            const auto vital = vitalCompressorForOwn (u);
            ex.set ("compressor_enabled_bands", vital.enabledBands);
            // The single band plays the middle band's downward settings only, the low and high
            // band modes the middle band and the one they name.
            const int mode = vital.enabledBands;
            const bool single = mode == VitalCompressor::singleBand;
            for (size_t b = 0; b < 3; ++b)
            {
                if ((b != 1 && single) || (b == 2 && mode == VitalCompressor::lowBand) || (b == 0 && mode == VitalCompressor::highBand))
                    continue;
                const auto& band = vital.bands[b];
                const auto key = "compressor_" + juce::String (vitalCompressorBandNames[b]) + "_";
                ex.set (key + "upper_threshold", band.upperThreshold);
                ex.set (key + "upper_ratio", band.upperRatio);
                ex.set (key + "gain", band.gain);
                if (! single)
                {
                    ex.set (key + "lower_threshold", band.lowerThreshold);
                    ex.set (key + "lower_ratio", band.lowerRatio);
                }
            }
            ex.set ("compressor_attack", vital.attack);
            ex.set ("compressor_release", vital.release);
            ex.set ("compressor_mix", vital.mix);
            return 1;
        }

        case FxType::Delay:
            ex.set ("delay_dry_wet", vitalMixForOwnMix (v ("wet")));
            ex.set ("delay_feedback", 0.01 * v ("feedback"));
            if (const double spread = vitalDelaySpreadForOwnBandwidth (v ("bw")); spread < 1.0)
            {
                ex.set ("delay_filter_cutoff", noteOfHz (v ("freq")));
                ex.set ("delay_filter_spread", spread);
            }
            if (v ("bpm") > 0.5)
            {
                // A synced time is a step code: at 60 BPM its seconds are the beats it plays. An
                // offset of 1.5 or 2/3 is Vital's dotted or triplet note.
                const double offset = v ("offsetL");
                const int sync = std::abs (offset - 1.5) < 0.001 ? vitalDotted : (std::abs (offset - 2.0 / 3.0) < 0.001 ? vitalTriplet : vitalTempo);
                const double beats = fx::delayTimeSeconds ((float) v ("timeL"), (float) offset, true, 60.0) / vitalSyncLength (sync);
                ex.set ("delay_sync", sync);
                ex.set ("delay_tempo", vitalTempoIndex (beats));
            }
            else
            {
                ex.set ("delay_sync", 0.0);
                ex.set ("delay_frequency", std::log2 (1.0 / std::max (0.001, v ("timeL"))));
            }
            return 2;

        case FxType::Distortion:
        {
            const int mode = roundToIntChecked (v ("mode"));
            const double mix = std::clamp (0.01 * v ("wet"), 0.0, 1.0);
            const double level = distortionWetLevel (mode, v ("drive"), mix, v ("level"));
            const double fullScale = vitalFullScaleInRack (ex.settings->getProperty ("volume"), ex.value (ModuleType::global, 0, "masterVol"));
            const auto vital = vitalDistortionForOwn (mode, v ("drive"), level, fullScale);
            ex.set ("distortion_type", vital.type);
            ex.set ("distortion_drive", vital.drive);
            ex.set ("distortion_mix", mix);
            return 3;
        }

        case FxType::Equalizer:
        {
            // A pass type is Vital's pass mode, its Q the resonance the import reads back.
            const auto outerBand = [&ex, &v] (const char* name, const char* own)
            {
                const auto key = [name] (const char* k) { return "eq_" + juce::String (name) + "_" + k; };
                const auto id = [own] (const char* p) { return std::string (p) + own; };
                ex.set (key ("gain"), v (id ("gain").c_str()));
                ex.set (key ("cutoff"), noteOfHz (v (id ("freq").c_str())));
                const bool pass = roundToIntChecked (v (id ("type").c_str())) == 2;
                ex.set (key ("mode"), pass ? 1.0 : 0.0);
                if (pass)
                    ex.set (key ("resonance"), invertVitalSetting ([] (double x) { return (float) ownEqPassResonanceForVital (x); },
                                                                   v (id ("reso").c_str()), 0.0, 1.0));
            };
            outerBand ("low", "1");
            outerBand ("high", "2");
            return 4;
        }

        case FxType::Filter:
        {
            const auto& spec = moduleInfo (ModuleType::filt).specs[paramIndexInModule (ModuleType::filt, "type")];
            const int type = std::clamp (roundToIntChecked (v ("type")), 0, spec.numChoices - 1);
            int model = 0, style = 0;
            double blend = 0.0;
            const juce::String label (juce::CharPointer_UTF8 (spec.choiceLabels[type]));
            vitalFilterModel (label, model, style, blend);
            // The morph's position is a state-variable blend between two passes.
            if (label == "L/B/H 12" || label == "L/B/H 24")
            {
                style = label == "L/B/H 24" ? 1 : 0;
                blend = vitalSvfBlendForMorph (v ("var"));
                // The import reads a blend this near a whole pass (as written, in single
                // precision) as that pass: write the pass.
                if (const double written = (float) blend; std::abs (written - std::round (written)) <= kVitalWholeBlendTolerance)
                    blend = std::round (written);
            }
            ex.set ("filter_fx_model", model);
            ex.set ("filter_fx_style", style);
            ex.set ("filter_fx_blend", blend);
            // The import calibrates the resonance of the models it knows: write what reads back.
            const double cutoff = vitalCutoffFor ((float) v ("freq"), 0.0);
            VitalFilterDesc desc;
            ex.set ("filter_fx_cutoff", cutoff);
            ex.set ("filter_fx_resonance", ownFilterForVital (model, style, blend, desc) ? vitalResonanceFor (desc, cutoff, v ("reso"), true, blend == 1.0)
                                                                                         : 0.01 * v ("reso"));
            ex.set ("filter_fx_mix", 0.01 * v ("wet"));
            return 5;
        }

        case FxType::Flanger:
            ex.set ("flanger_dry_wet", 0.01 * v ("wet"));
            ex.set ("flanger_feedback", 0.01 * v ("feedback"));
            ex.set ("flanger_mod_depth", 0.01 * v ("depth"));
            return 6;

        case FxType::Phaser:
        {
            ex.set ("phaser_dry_wet", 0.01 * v ("wet"));
            const auto [centre, depth] = vitalPhaserForOwn (v ("freq"), v ("depth"));
            ex.set ("phaser_mod_depth", depth);
            ex.set ("phaser_center", centre);
            ex.set ("phaser_phase_offset", 1.0 - std::clamp (v ("phase") / 360.0, 0.0, 1.0));
            return 7;
        }

        case FxType::Reverb:
        {
            // Vital's decay time that lasts as long as the own reverb with all its knobs.
            const double decay = vitalReverbDecayForSeconds (fx::estimateReverbDecay (
                roundToIntChecked (v ("type")), (float) v ("size"), (float) v ("feedback"), (float) v ("delay"), (float) v ("modeAmt")));
            ex.set ("reverb_dry_wet", vitalReverbMixForOwnMix (v ("wet"), decay));
            ex.set ("reverb_decay_time", decay);
            ex.set ("reverb_size", 0.5);
            return 8;
        }

        default:
            return -1;
    }
}

/** Vital's EQ middle band from an own Equalizer's first band: Vital's notch where its gain and
    Q are the ones the import gives a notch, else a peak. */
void writeEqBand (VitalExport& ex, const fx::FxUnit& u)
{
    const double gain = fxValue (u, "gain1"), q = fxValue (u, "reso1");
    const auto resonanceFor = [q] (bool notch)
    { return invertVitalSetting ([notch] (double x) { return vitalEqBandQ (x, notch); }, q, 0.0, 1.0); };
    const double notchResonance = resonanceFor (true);
    const bool notch = std::abs (vitalEqBandQ (notchResonance, true) - q) < 1.0e-3 && std::abs (vitalEqNotchGain (notchResonance) - gain) < 1.0e-3;
    ex.set ("eq_band_cutoff", noteOfHz (fxValue (u, "freq1")));
    ex.set ("eq_band_mode", notch ? 1.0 : 0.0);
    ex.set ("eq_band_resonance", notch ? notchResonance : resonanceFor (false));
    if (! notch)
        ex.set ("eq_band_gain", gain);

    // The band has no second band and no level of its own (the mix does nothing on an Equalizer).
    if (roundToIntChecked (fxValue (u, "type2")) == 2 || std::abs (fxValue (u, "gain2")) > 1.0e-3)
        ex.note ("A second Equalizer written as Vital's EQ middle band, its high band left out");
    if (std::abs (fxValue (u, "level") - 0.5) > 1.0e-4)
        ex.note ("A second Equalizer written as Vital's EQ middle band, its level left out");
}

/** Rank of the order among the orderings of 0..8 (0 for 0, 1, ..., 8). */
double chainOrderRank (const std::vector<int>& order)
{
    std::vector<int> left { 0, 1, 2, 3, 4, 5, 6, 7, 8 };
    double rank = 0.0, factorial = 40320.0; // 8!
    for (size_t l = 0; l < order.size() && ! left.empty(); ++l)
    {
        const auto it = std::find (left.begin(), left.end(), order[l]);
        rank += (double) (it - left.begin()) * factorial;
        left.erase (it);
        factorial /= (double) std::max<size_t> (1, 8 - l);
    }
    return rank;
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

void exportVitalEffects (VitalExport& ex)
{
    static const char* const prefixes[] = { "chorus", "compressor", "delay", "distortion", "eq", "filter_fx", "flanger", "phaser", "reverb" };

    bool bandWritten = false;
    for (const auto& node : ex.patch.racks[0])
    {
        if (node.unit == nullptr)
            continue;
        // A second Equalizer whose first band peaks plays Vital's middle band, as the import
        // makes it: the band, not the outer bands again. The band is on with the EQ, and one.
        const bool eqWritten = std::find (ex.effectOrder.begin(), ex.effectOrder.end(), 4) != ex.effectOrder.end();
        if (node.unit->kind == FxType::Equalizer && eqWritten && roundToIntChecked (fxValue (*node.unit, "type1")) == 1)
        {
            if (bandWritten)
                ex.note ("A third Equalizer left out (Vital's EQ has one middle band)");
            else if ((fxValue (*node.unit, "enable") > 0.5) != ((double) ex.settings->getProperty ("eq_on") > 0.5))
                ex.note ("A second Equalizer left out: Vital's EQ middle band is on and off with its EQ");
            else
            {
                writeEqBand (ex, *node.unit);
                bandWritten = true;
            }
            continue;
        }
        const int index = writeEffect (ex, *node.unit);
        if (index < 0)
            continue;
        ex.set (juce::String (prefixes[index]) + "_on", fxValue (*node.unit, "enable") > 0.5 ? 1.0 : 0.0);
        if (std::find (ex.effectOrder.begin(), ex.effectOrder.end(), index) == ex.effectOrder.end())
            ex.effectOrder.push_back (index);
    }

    for (int i = 0; i < 9; ++i)
        if (std::find (ex.effectOrder.begin(), ex.effectOrder.end(), i) == ex.effectOrder.end())
            ex.effectOrder.push_back (i);
    ex.set ("effect_chain_order", chainOrderRank (ex.effectOrder));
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

#include "convert/hive/HiveExport.h"

#include "convert/ConvertHelpers.h"
#include "convert/ExportPreparation.h"
#include "convert/ImportSafety.h"
#include "convert/PlayedRoutes.h"
#include "convert/hive/HiveEffects.h"
#include "convert/hive/HiveImport.h"
#include "convert/hive/HiveModulation.h"
#include "convert/hive/HiveTables.h"
#include "engine/EngineConfig.h"
#include "engine/sample/Wavetable.h"
#include "factory/PatchKit.h"
#include "fx/FxType.h"
#include "model/ParamTables.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <span>
#include <vector>

namespace nemra
{

namespace
{

constexpr ModuleType osc = ModuleType::osc;
constexpr ModuleType filt = ModuleType::filt;
constexpr ModuleType route = ModuleType::route;
constexpr ModuleType global = ModuleType::global;

constexpr const char* kSectionOrder[] = { "Ctrl",   "ARP",    "SEQ",    "VCC",     "AmpEnv1", "ModEnv1", "AmpEnv2",
                                          "ModEnv2", "LFO1",  "LFO2",   "Osc1",    "Osc2",    "Filter1", "Filter2",
                                          "Distort", "Chorus", "Phaser", "EQ",     "Delay",   "Reverb",  "Comp" };

/** Hive's synced LFO lengths in beats, by "Sync" index 0..23. */
constexpr double kSyncBeats[] = { 0.0625, 0.125, 0.25, 0.5, 1, 2, 4, 0.1875, 0.375, 0.75, 1.5, 3,
                                  1.0 / 6, 1.0 / 3, 2.0 / 3, 4.0 / 3, 8.0 / 3, 8, 12, 16, 20, 24, 28, 32 };

/** Hive sub wave per own sub shape (Sine, RoundRect, Triangle, Saw, Square, Pulse). */
constexpr int kSubWaves[] = { 1, 5, 3, 2, 5, 4 };

juce::String twoDecimals (double value)
{
    if (! std::isfinite (value))
        value = 0.0;
    char buffer[64];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, 2);
    juce::String text (buffer, (size_t) (result.ptr - buffer));
    return text == "-0.00" ? juce::String ("0.00") : text;
}

juce::String whole (double value)
{
    return juce::String (roundToIntChecked (value));
}

/** Text that cannot end the metadata comment, hide the sections or start an encoded block. */
juce::String commentText (juce::String text)
{
    text = text.removeCharacters ("'\r").replaceCharacter ('\n', ' ');
    for (;;)
    {
        const auto safe = text.replace ("*/", "* /").replace ("//", "/ /").replace ("$$$$", "$$$");
        if (safe == text)
            return text;
        text = safe;
    }
}

/** What plays as the sub oscillator of Hive's oscillator 1 and 2. The import puts the first
    sub on oscillator C and the second on the own sub when oscillators A and B are taken. */
enum class SubSource
{
    none,
    oscC,
    ownSub
};
using SubPlan = std::array<SubSource, 2>;

/** The Hive wave number that plays the table: the basic wave it is, else the nearest. */
int hiveWave (const std::shared_ptr<const dsp::Wavetable>& table)
{
    const int basic = hiveBasicWaveNumber (table);
    return basic >= 0 ? basic : nearestHiveWave (table);
}

/** Everything one export works with. */
struct HiveWriter
{
    const Patch& p;
    juce::StringArray& notes;
    SubPlan subs {};
    HiveSections sections {};
    std::array<double, 2> gain {};
    std::array<bool, 2> filterOff {};
    bool serial = false;
    double relA = 0, relB = 0;
    std::array<double, 2> relSub {}, subScale { 1.0, 1.0 };

    float v (ModuleType module, int instance, const char* id) const { return patchParam (p, module, instance, id); }
    bool on (ModuleType module, int instance, const char* id) const { return v (module, instance, id) > 0.5f; }
    void put (const juce::String& section, const juce::String& key, const juce::String& value) { setHiveValue (sections, section, key, value); }

    void filter (int n);
    std::pair<bool, bool> filterInputs (int routeInstance);
    double pathGainDb (bool toF1, bool toF2) const;
    void oscillator (int k);
    void subOscillator (int k);
    void balance();
    void lfo (int n);
    void matrix();
    void voice();
    void effects (double headroom);
    juce::String text() const;
};

void HiveWriter::filter (int n)
{
    const auto F = "Filter" + juce::String (n);
    const int f = n - 1;
    put (F, "Volume", "100.00");

    if (! on (filt, f, "enable"))
    {
        put (F, "Type", "0");
        filterOff[(size_t) f] = true;
        return;
    }

    const auto& typeSpec = moduleInfo (filt).specs[paramIndexInModule (filt, "type")];
    const int typeIndex = std::clamp (roundToIntChecked (v (filt, f, "type")), 0, typeSpec.numChoices - 1);
    const juce::String name (juce::CharPointer_UTF8 (typeSpec.choiceLabels[typeIndex]));

    int T = 1;
    if (name.startsWith ("MG Low 24") || name == "Low 24" || name == "MG Ladder" || name == "Low 18" || name == "MG Low 18")
        T = 1;
    else if (name.contains ("Low"))
        T = 2;
    else if (name.startsWith ("Band"))
        T = 3;
    else if (name.startsWith ("High"))
        T = 4;
    else if (name.startsWith ("Notch"))
        T = 5;
    else if (name.startsWith ("Peak"))
        T = 6;
    else if (name.startsWith ("Cmb") || name.startsWith ("Comb"))
        T = 7;
    else
        addNoteOnce (notes, "Filter " + juce::String (n) + ": " + name + " written as Hive's 24 dB low pass");

    put (F, "Type", juce::String (T));
    put (F, "Cutoff", twoDecimals (invertCurve ([T] (double k) { return hiveCutoffCurve (T, k); }, v (filt, f, "freq"), 0.0, 150.0)));

    double r = v (filt, f, "reso");
    if (T <= 4)
    {
        const auto table = hiveResonanceTable (T);
        const std::span<const double, 12> columns (table);
        r = invertCurve ([columns] (double k) { return hiveKnobLookup (columns.first<6>(), k); }, r, 0.0, 100.0);
        // The gain of the knob as written, which is what the import reads.
        gain[(size_t) f] = hiveKnobLookup (columns.last<6>(), twoDecimals (std::clamp (r, 0.0, 100.0)).getDoubleValue());
    }
    put (F, "Res", twoDecimals (std::clamp (r, 0.0, 100.0)));
    put (F, "Env", "0.00");
    put (F, "Mod", "0.00");
    put (F, "Key", on (filt, f, "keyTrack") ? "100.00" : "0.00");
}

std::pair<bool, bool> HiveWriter::filterInputs (int routeInstance)
{
    if (on (route, routeInstance, "dest"))
    {
        if (filterOff[0])
            return { true, false };
        if (filterOff[1])
            return { false, true };
        addNoteOnce (notes, "An oscillator Nemra plays past the filters goes through filter 1 in Hive");
        return { true, false };
    }

    const float b = v (route, routeInstance, "filterBal");
    return { b < 50.0f, b > -50.0f };
}

/** The loudness in dB Hive's filters add on the way the inputs take, as the import counts it. */
double HiveWriter::pathGainDb (bool toF1, bool toF2) const
{
    const double p1 = gain[0] + (serial ? gain[1] : 0.0);
    const double p2 = gain[1];
    return toF1 && toF2 ? 0.5 * p1 + 0.5 * p2 : (toF1 ? p1 : p2);
}

void HiveWriter::oscillator (int k)
{
    const auto S = "Osc" + juce::String (k);
    const int slot = k - 1;
    const bool isOn = on (osc, slot, "enable");
    const int V = std::clamp (roundToIntChecked (v (osc, slot, "unison")), 1, 16);
    const double U = V < 2 ? 0.0 : hiveUnisonDb (V);
    const auto [toF1, toF2] = filterInputs (hiveroute::oscA + slot);
    const double G = pathGainDb (toF1, toF2);
    const double rel = isOn ? v (osc, slot, "level") * std::pow (10.0, -(G + U) / 20.0) : 0.0;
    (k == 1 ? relA : relB) = rel;

    int wave = 1;
    if (roundToIntChecked (v (osc, slot, "type")) == 0)
    {
        const auto& table = p.oscSources[(size_t) slot].wavetable;
        wave = hiveWave (table);
        if (isOn && table != nullptr && table->frameCount > 1)
            addNoteOnce (notes, "Wavetables written as the nearest of Hive's own waves");
    }
    else if (isOn)
    {
        addNoteOnce (notes, juce::String ("Oscillator ") + (k == 1 ? "A" : "B") + ": written as a saw (Hive has no sampler)");
    }

    put (S, "Wave", juce::String (wave));
    put (S, "Volume", twoDecimals (std::clamp (100.0 * rel, 0.0, 100.0)));
    put (S, "Pan", twoDecimals (std::clamp (2.0 * v (osc, slot, "pan"), -100.0, 100.0)));
    // Whole octaves of "Semi" are written in "Octave", as the import reads them.
    const int semi = roundToIntChecked ((double) v (osc, slot, "semi") + v (osc, slot, "coarse"));
    put (S, "Octave", juce::String (roundToIntChecked (v (osc, slot, "octave")) + semi / 12));
    put (S, "Semi", juce::String (semi % 12));
    put (S, "Unison", juce::String (V));
    // A single voice plays no spread: it is written as the import leaves it, at the init values.
    const auto spread = [this, slot, V] (const char* id)
    { return V < 2 ? moduleInfo (osc).specs[paramIndexInModule (osc, id)].defaultValue : v (osc, slot, id); };
    const double detune = 2.0 * spread ("uniDetune");
    put (S, "Detune", twoDecimals (std::clamp (100.0 * detune * detune, 0.0, 100.0)));
    put (S, "Width", twoDecimals (std::clamp ((double) spread ("uniWidth"), 0.0, 100.0)));
    put (S, "Trigger", v (osc, slot, "randPhase") > 50.0f ? "1" : "2");
    put (S, "Vibrato", "0.00");
    put ("Filter1", "inO" + juce::String (k), toF1 ? "1" : "0");
    put ("Filter2", "inO" + juce::String (k), toF2 ? "1" : "0");

    subOscillator (k);
}

void HiveWriter::subOscillator (int k)
{
    const auto S = "Osc" + juce::String (k);
    const auto host = (size_t) k - 1;
    if (subs[host] == SubSource::none)
    {
        put (S, "SubVol", "0.00");
        put ("Filter1", "inS" + juce::String (k), "0");
        put ("Filter2", "inS" + juce::String (k), "0");
        return;
    }

    // Each sub in the own slot the import will put it on: oscillator C plays its Hive wave at its
    // level; the own sub plays the wave whose shape and phase it has, at the wave's level factor.
    int wave = 1, routeInstance = hiveroute::sub;
    double level = 0.0, pitch = 0.0, factor = 1.0;
    if (subs[host] == SubSource::oscC)
    {
        if (roundToIntChecked (v (osc, 2, "type")) == 0)
            wave = hiveWave (p.oscSources[2].wavetable);
        else
            addNoteOnce (notes, "Oscillator C: written as a saw (Hive has no sampler)");
        level = v (osc, 2, "level");
        pitch = 12.0 * v (osc, 2, "octave") + v (osc, 2, "semi") + v (osc, 2, "coarse") + v (osc, 2, "fine") / 100.0;
        routeInstance = hiveroute::oscA + 2;
        addNoteOnce (notes, "Oscillator C written as the sub oscillator of Hive's oscillator 1");
    }
    else
    {
        const auto sub = ModuleType::sub;
        const int shape = std::clamp (roundToIntChecked (v (sub, 0, "shape")), 0, 5);
        wave = kSubWaves[shape] - 1;
        if (host == 1)
        {
            const auto distance = [this] (int w) { return std::abs (hiveOwnSubShape (w).phase - v (ModuleType::sub, 0, "phase")); };
            int best = -1;
            for (int w = 0; w <= 4; ++w)
                if (hiveOwnSubShape (w).shape == shape && (best < 0 || distance (w) < distance (best)))
                    best = w;
            wave = best >= 0 ? best : wave;
            factor = hiveOwnSubShape (wave).levelFactor;
        }
        level = v (sub, 0, "level");
        pitch = 12.0 * v (sub, 0, "octave") + v (sub, 0, "coarse");
    }

    const int o = (int) host;
    const double hostPitch = 12.0 * roundToIntChecked (v (osc, o, "octave")) + roundToIntChecked ((double) v (osc, o, "semi") + v (osc, o, "coarse"));
    const auto [s1, s2] = filterInputs (routeInstance);
    relSub[host] = level / factor * std::pow (10.0, -pathGainDb (s1, s2) / 20.0);
    subScale[host] = std::max (1.0, factor);

    put (S, "SubWave", juce::String (wave + 1));
    put (S, "SubVol", twoDecimals (std::clamp (100.0 * level / factor, 0.0, 100.0)));
    put (S, "SubTune", twoDecimals (std::clamp (pitch - hostPitch, -24.0, 24.0)));
    put ("Filter1", "inS" + juce::String (k), s1 ? "1" : "0");
    put ("Filter2", "inS" + juce::String (k), s2 ? "1" : "0");
}

void HiveWriter::balance()
{
    // A sub the import plays louder than its Hive volume keeps its volume below 100 too. When
    // it is the loudest, its volume is the largest two-decimal one the import does not clamp,
    // and the other volumes follow it.
    double peak = std::max ({ relA, relB, relSub[0] * subScale[0], relSub[1] * subScale[1], 0.0 });
    for (size_t h = 0; h < 2; ++h)
        if (subScale[h] > 1.0 && relSub[h] * subScale[h] >= peak && peak > 0.0)
            peak = relSub[h] / (std::floor (10000.0 / subScale[h]) / 10000.0);
    if (! (peak > 0.0))
    {
        put ("main", "CcOp", "100.00");
        return;
    }

    put ("Osc1", "Volume", twoDecimals (100.0 * relA / peak));
    put ("Osc2", "Volume", twoDecimals (100.0 * relB / peak));
    for (int k = 1; k <= 2; ++k)
        if (subs[(size_t) k - 1] != SubSource::none)
            put ("Osc" + juce::String (k), "SubVol", twoDecimals (100.0 * relSub[(size_t) k - 1] / peak));

    const double master = v (global, 0, "masterVol");
    const double m = master * peak * 1336.6878351372293;
    put ("main", "CcOp", twoDecimals (std::clamp (m, 0.0, 200.0)));
    if (m > 224.40369086039266)
    {
        const double db = 20.0 * std::log10 (master * peak * 6.683439175686146);
        notes.add ("About " + juce::String ((int) std::nearbyint (db)) + " dB quieter in Hive, with its volume at maximum");
    }
}

void HiveWriter::lfo (int n)
{
    const auto L = "LFO" + juce::String (n);
    const int i = n - 1;
    const auto lfoModule = ModuleType::lfo;

    if (! on (lfoModule, i, "beatSync"))
    {
        put (L, "Sync", "-2");
        const double f = (double) v (lfoModule, i, "rate") * (on (lfoModule, i, "rate10x") ? 10.0 : 1.0);
        put (L, "Rate", twoDecimals (std::clamp (std::log2 (std::max (0.03, f)), -5.0, 5.0)));
    }
    else
    {
        const double rate = std::max (0.0, (double) v (lfoModule, i, "rate"));
        const int division = std::clamp ((int) std::floor (14.0 * std::pow (rate * 0.01, 0.25)), 0, 14);
        const double m = on (lfoModule, i, "triplets") ? 2.0 / 3.0 : (on (lfoModule, i, "dotted") ? 1.5 : 1.0);
        const double beats = std::exp2 (7.0 - division) * m;

        int best = 0;
        for (int s = 1; s < (int) std::size (kSyncBeats); ++s)
            if (std::abs (std::log (kSyncBeats[s] / beats)) < std::abs (std::log (kSyncBeats[best] / beats)))
                best = s;
        put (L, "Sync", juce::String (best));
        put (L, "Rate", "0.00");
    }

    const int mode = roundToIntChecked (v (lfoModule, i, "mode"));
    put (L, "Trig", mode == 0 ? "1" : (mode == 2 ? "2" : "0"));
    put (L, "Wave", v (lfoModule, i, "type") <= 3.5f ? "0" : (v (lfoModule, i, "smooth") > 1.0f ? "7" : "6"));
    put (L, "Phse", twoDecimals (v (lfoModule, i, "phase") * 0.2777777777777778));
}

/** For each route, whether it is the Fixed route the import adds beside a played route from the
    key (kHiveKeyFollowOffset): on the same destination through the same aux source, unipolar and
    straight, at that share of the key's amount. Its KeyFollow row carries it. */
std::vector<bool> keyFollowOffsets (const std::vector<PlayedRoute>& routes)
{
    std::vector<bool> offset (routes.size());
    for (const auto& key : routes)
    {
        if (key.route.source != modsrc::note || ! key.bipolar || ! key.plays())
            continue;
        const double share = kHiveKeyFollowOffset * key.amount;
        for (size_t j = 0; j < routes.size(); ++j)
        {
            const auto& r = routes[j];
            const auto& s = r.route;
            if (! offset[j] && s.source == modsrc::fixed && r.plays() && ! r.bipolar && r.bend == 0.0f && ! s.curveOn
                && r.auxBend == 0.0f && ! s.auxCurveOn && ! r.auxInvert && s.auxSource == key.route.auxSource
                && s.dest == key.route.dest && s.fxId == key.route.fxId && s.fxParam == key.route.fxParam
                && std::abs (r.amount - share) <= 1.0e-5 * std::max (1.0, std::abs (share)))
            {
                offset[j] = true;
                break;
            }
        }
    }
    return offset;
}

/** The matrix row a route takes: its Hive source, "Via" and target with the depth divisor, or
    the note that leaves it out. */
struct HiveRow
{
    int source = -1, via = 0;
    juce::String target;
    double q = 1.0;
    juce::String leftOut;
};

HiveRow rowOf (const PlayedRoute& r)
{
    HiveRow row;
    const auto& slot = r.route;
    if (r.bypassed)
    {
        row.leftOut = "Bypassed modulation routes left out (Hive has no bypass)";
        return row;
    }
    if (r.routeParam >= 0)
    {
        row.leftOut = routeOnRouteNote (r.routeParam);
        return row;
    }

    row.source = exportHiveModSource (slot.source);
    if (row.source < 0 || slot.dest < 0 || ! exportHiveModDestination (slot.dest, row.target, row.q))
    {
        row.leftOut = "Modulation routes Hive has no counterpart for left out";
        return row;
    }

    // The import reads "Via" as the route's aux source, its depth unscaled.
    const bool scaled = slot.auxSource != modsrc::none;
    row.via = scaled ? exportHiveModSource (slot.auxSource) : 0;
    if (row.via < 0)
        row.leftOut = "Modulation routes scaled by a source Hive lacks left out";
    else if (scaled && r.auxInvert)
        row.leftOut = "Modulation routes scaled by an inverted source left out (Hive cannot invert one)";
    return row;
}

void HiveWriter::matrix()
{
    // Rows from the routes as they play; a route with no row is named in a note, except one
    // that plays nothing at all.
    const auto routes = readPlayedRoutes (p);
    const auto offsets = keyFollowOffsets (routes);
    const auto takesRow = [&routes, &offsets] (size_t k) { return std::abs (routes[k].amount) >= 0.01f && ! offsets[k]; };

    // The import leaves out a Hive oscillator written silent, at volume 0 with no row on its
    // volume: the rows on its other settings would not come back, and move nothing heard.
    std::array<bool, 2> silent {};
    for (size_t o = 0; o < 2; ++o)
    {
        const auto volume = "Osc" + juce::String ((int) o + 1) + ":Volume";
        silent[o] = sections["Osc" + juce::String ((int) o + 1)].contains ("Volume=0.00");
        for (size_t k = 0; k < routes.size() && silent[o]; ++k)
            if (takesRow (k))
                if (const auto row = rowOf (routes[k]); row.leftOut.isEmpty() && row.target == volume)
                    silent[o] = false;
    }

    int rows = 0;
    bool past = false;
    for (size_t k = 0; k < routes.size(); ++k)
    {
        if (! takesRow (k))
            continue;
        const auto& r = routes[k];
        const auto& slot = r.route;
        const auto row = rowOf (r);
        if (row.leftOut.isNotEmpty())
        {
            addNoteOnce (notes, row.leftOut);
            continue;
        }
        if ((row.target.startsWith ("Osc1:") && silent[0]) || (row.target.startsWith ("Osc2:") && silent[1]))
            continue;

        if (rows == 12)
        {
            past = true;
            continue;
        }

        if (r.bend != 0.0f || slot.curveOn)
            addNoteOnce (notes, "Modulation curves written straight (Hive's matrix has none)");
        if (slot.auxSource != modsrc::none && (r.auxBend != 0.0f || slot.auxCurveOn))
            addNoteOnce (notes, "Curves of the sources scaling modulation routes written straight (Hive's matrix has none)");

        // The import plays a row of a bipolar source at twice its depth, and its route holds
        // -100..100: a depth past what it reads back is written at the deepest it does.
        const double depth = (double) r.amount / (r.bipolar ? 2.0 * row.q : row.q);
        const double deepest = std::min (100.0, 100.0 / ((isBipolarHiveSource (slot.source) ? 2.0 : 1.0) * row.q));
        const auto written = twoDecimals (std::clamp (depth, -deepest, deepest));
        if (written != twoDecimals (depth))
            addNoteOnce (notes, "Modulation " + juce::String (modSourceName (slot.source)) + " -> " + row.target + ": depth "
                                    + twoDecimals (depth) + " written at " + written + ", the deepest Nemra reads back from Hive's "
                                    + kHiveSourceNames[(size_t) row.source]);

        const auto M = "MM" + juce::String (++rows);
        put (M, "Active", "1");
        put (M, "Source", juce::String (row.source));
        put (M, "Via", juce::String (row.via));
        put (M, "Dest1", row.target);
        put (M, "Depth1", written);
        put (M, "Dest2", "none:assigned");
        put (M, "Depth2", "0.00");
    }

    if (past)
        addNoteOnce (notes, routesPastCountNote ("Hive", 12));
    for (int r = rows + 1; r <= 12; ++r)
        put ("MM" + juce::String (r), "Active", "0");
}

void HiveWriter::voice()
{
    put ("VCC", "Voices", juce::String (std::clamp (roundToIntChecked (v (global, 0, "poly")), 1, 16)));
    put ("VCC", "Mode", ! on (global, 0, "mono") ? "0" : (on (global, 0, "legato") ? "2" : "1"));
    const double porta = v (global, 0, "portaTime");
    put ("VCC", "Porta", twoDecimals (porta > 0.0005 ? hiveTimeKnob (porta) : 0.0));
    put ("VCC", "PB", whole (v (global, 0, "bendUp")));
    put ("VCC", "PBD", whole (-v (global, 0, "bendDown")));
    put ("VCC", "Trsp", "0");
    put ("ARP", "OnOff", "0");
    put ("SEQ", "Mode", "0");
    put ("Ctrl", "Engine", "0");
}

void HiveWriter::effects (double headroom)
{
    std::vector<std::pair<juce::String, juce::String>> written; // section and kind, the last unit's
    for (const auto& node : p.racks[0])
    {
        if (node.unit == nullptr)
            continue;

        const juce::String kind (fx::fxTypeName (node.unit->kind));
        const auto section = exportHiveEffect (*node.unit, headroom);
        if (section.name.isEmpty())
        {
            addNoteOnce (notes, kind + " has no Hive counterpart");
            continue;
        }

        for (const auto& [key, value] : section.values)
            put (section.name, key, twoDecimals (value));
        for (const auto& name : section.limited)
            addNoteOnce (notes, kind + " " + name + " beyond Hive's reach, written at its nearest");
        std::erase_if (written, [&section] (const auto& w) { return w.first == section.name; });
        written.emplace_back (section.name, kind);
    }

    if (written.empty())
        return;
    notes.add ("Effects carry their settings; switch them on in Hive's effect grid");

    // The file has no effect grid: the import takes a section only when it plays and differs
    // from Hive's defaults.
    H2pPreset preset;
    if (! parseH2pText (text(), preset))
        return;
    for (const auto& [section, kind] : written)
        if (! hiveFxSectionTaken (preset, section) || importHiveEffects (preset, headroom, section).empty())
            addNoteOnce (notes, kind + ": Nemra reads Hive's " + section + " section back as no effect (it is silent or at Hive's defaults)");
}

juce::String HiveWriter::text() const
{
    juce::StringArray lines { "/*@Meta", "", "Author:", "'" + commentText (p.author) + "'", "", "Description:",
                              "'" + commentText (p.description) + "'", "", "*/", "",
                              "#AM=Hive", "#Vers=200", "#Endian=little", "#nm=" + juce::String ((int) kHiveSourceNames.size()) };
    for (const char* name : kHiveSourceNames)
        lines.add ("#ms=" + juce::String (name));
    lines.addArray ({ "#nv=5", "#mv=Gate", "#mv=Amp Envelope 1", "#mv=Mod Envelope 1", "#mv=Amp Envelope 2", "#mv=Mod Envelope 2" });

    const auto section = [this, &lines] (const juce::String& name)
    {
        if (const auto it = sections.find (name); it != sections.end())
        {
            lines.add ("#cm=" + name);
            lines.addArray (it->second);
        }
    };

    section ("main");
    for (const char* name : kSectionOrder)
        section (name);
    for (int r = 1; r <= 12; ++r)
        section ("MM" + juce::String (r));

    return lines.joinIntoString ("\n") + "\n";
}

} // namespace

void setHiveValue (HiveSections& sections, const juce::String& section, const juce::String& key, const juce::String& value)
{
    auto& lines = sections[section];
    const auto line = key + "=" + value;
    for (auto& existing : lines)
        if (existing.startsWith (key + "="))
        {
            existing = line;
            return;
        }
    lines.add (line);
}

double hiveTimeKnob (double seconds)
{
    return invertCurve (hiveTimeCurve, seconds, 0.0, 100.0);
}

void writeHiveEnvelope (HiveSections& sections, const Patch& patch, const juce::String& section, int e)
{
    // The import reads every Hive attack as 1.3 times the knob's time.
    const int i = e - 1;
    const auto env = ModuleType::env;
    const double sustain = patchParam (patch, env, i, "sustain");
    setHiveValue (sections, section, "Atk", twoDecimals (hiveTimeKnob (patchParam (patch, env, i, "attack") / 1.3)));
    setHiveValue (sections, section, "Dec", twoDecimals (hiveTimeKnob (patchParam (patch, env, i, "decay"))));
    setHiveValue (sections, section, "Sus", twoDecimals (std::clamp (100.0 * sustain * sustain, 0.0, 100.0)));
    setHiveValue (sections, section, "Rel", twoDecimals (hiveTimeKnob (patchParam (patch, env, i, "release"))));
    setHiveValue (sections, section, "Vel", "0.00");
}

namespace
{

/** The sections of everything but the effects; `cSilent` when oscillator C would be a silent sub. */
HiveWriter writeSound (const Patch& prepared, juce::StringArray& notes, SubPlan subs, bool cSilent)
{
    HiveWriter w { prepared, notes, subs };

    w.filter (1);
    w.filter (2);
    w.serial = ! w.on (route, hiveroute::filter1, "dest") && w.on (filt, 1, "enable");
    w.put ("Filter2", "inF", w.serial ? "1" : "0");
    w.oscillator (1);
    w.oscillator (2);
    w.balance();

    if (w.on (osc, 2, "enable") && subs[0] != SubSource::oscC)
        notes.add (cSilent ? "Oscillator C not written (silent as the sub oscillator of Hive's oscillator 1)"
                           : "Oscillator C not written (Hive has two)");
    if (w.on (ModuleType::noise, 0, "enable"))
        notes.add ("Noise oscillator not written");

    writeHiveEnvelope (w.sections, prepared, "AmpEnv1", 1);
    writeHiveEnvelope (w.sections, prepared, "AmpEnv2", 1);
    writeHiveEnvelope (w.sections, prepared, "ModEnv1", 2);
    writeHiveEnvelope (w.sections, prepared, "ModEnv2", 3);
    w.lfo (1);
    w.lfo (2);
    w.matrix();
    w.voice();
    return w;
}

/** True when the import puts every sounding sub where the export reads it back from: a first
    sub on oscillator C, a second on the own sub. */
bool subsComeBack (const H2pPreset& written, SubPlan subs)
{
    const auto layout = hiveLayout (written);
    for (size_t h = 0; h < 2; ++h)
        if (subs[h] != SubSource::none && layout.subActive[h] && ! (h == 0 ? layout.subSlot[h] == 2 : layout.subOnSub[h]))
            return false;
    return true;
}

} // namespace

juce::String hivePresetText (const Patch& sound, juce::StringArray& notes)
{
    // Hive has one section for each kind of effect it plays (one for its phaser and flanger).
    const auto section = [] (const fx::FxUnit& unit)
    {
        const auto name = exportHiveEffect (unit, 1.0).name;
        return name.isEmpty() ? name : name + " section";
    };
    const auto prepared = busEffectsToMainChain (prepareForExport (sound, notes, false), "Hive", section, notes);

    // Oscillator C and the sub oscillator become Hive's subs. A sub the written file leaves silent
    // is not written: the import places none. With both, a second sub would take the place of an
    // oscillator Hive leaves off, so the sub oscillator alone is written then.
    const bool cEnabled = patchParam (prepared, osc, 2, "enable") > 0.5f;
    bool cOn = cEnabled;
    bool subOn = patchParam (prepared, ModuleType::sub, 0, "enable") > 0.5f;
    const auto plan = [&cOn, &subOn]
    {
        return SubPlan { cOn ? SubSource::oscC : (subOn ? SubSource::ownSub : SubSource::none),
                         cOn && subOn ? SubSource::ownSub : SubSource::none };
    };

    if (cOn || subOn)
    {
        juce::StringArray trial;
        H2pPreset text;
        const auto planned = plan();
        if (parseH2pText (writeSound (prepared, trial, planned, false).text(), text))
        {
            const auto layout = hiveLayout (text);
            for (size_t h = 0; h < 2; ++h)
                if (! layout.subActive[h] && planned[h] != SubSource::none)
                    (planned[h] == SubSource::oscC ? cOn : subOn) = false;
        }
    }

    SubPlan subs = plan();
    if (subs[1] != SubSource::none)
    {
        juce::StringArray trial;
        H2pPreset text;
        if (parseH2pText (writeSound (prepared, trial, subs, false).text(), text) && ! subsComeBack (text, subs))
            subs = { SubSource::ownSub, SubSource::none };
    }

    auto w = writeSound (prepared, notes, subs, cEnabled && ! cOn);
    H2pPreset written;
    const bool parsed = parseH2pText (w.text(), written);

    // The shaper curves the import makes depend on the headroom it finds in the other sections.
    w.effects (parsed ? hiveHeadroom (written) : 1.0);
    return w.text();
}

bool exportHivePreset (const Patch& sound, const juce::File& file, juce::StringArray& notes, juce::String& error)
{
    const auto text = hivePresetText (sound, notes);
    if (! file.getParentDirectory().createDirectory() || ! file.replaceWithText (text, false, false, "\r\n"))
    {
        error = "could not write " + file.getFullPathName();
        return false;
    }
    return true;
}

} // namespace nemra

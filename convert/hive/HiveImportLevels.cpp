#include "convert/ConvertHelpers.h"
#include "engine/EngineConfig.h"
#include "convert/ImportSafety.h"
#include "convert/hive/HiveImport.h"
#include "model/ParamTables.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace nemra
{

namespace
{

constexpr ModuleType filt = ModuleType::filt;
constexpr ModuleType osc = ModuleType::osc;
constexpr ModuleType route = ModuleType::route;

/** Own filter per Hive filter type 1..10, and the word of the note for the approximated ones. */
struct HiveFilterType
{
    const char* ownName;
    const char* noteWord;
};

constexpr HiveFilterType kFilterTypes[] = {
    { nullptr, nullptr }, { "MG Low 24", nullptr }, { "Low 12", nullptr }, { "Band 12", nullptr },
    { "High 12", nullptr }, { "Notch 12", nullptr }, { "Peak 12", nullptr }, { "Cmb +", "comb" },
    { "Dist.Comb 1 LP", "dissonant" }, { "Reverb", "reverb" }, { "Ring Mod", "sideband" },
};

constexpr const char* kEnvelopeSections[] = { "AmpEnv1", "ModEnv1", "ModEnv2", "AmpEnv2" };

void importFilter (HiveImport& hive, int n)
{
    const auto F = "Filter" + juce::String (n);
    const int f = n - 1;
    const int T = std::clamp (hive.integer (F, "Type", 1), 0, 10);

    hive.set (filt, f, "enable", T >= 1 ? 1 : 0);
    if (T == 0)
        return;

    hive.set (filt, f, "type", filterTypeByName (kFilterTypes[T].ownName));

    const double c = hive.number (F, "Cutoff", 150.0);
    const double r = hive.number (F, "Res", 0.0);
    hive.set (filt, f, "freq", hiveCutoffCurve (T, c));

    if (T <= 4)
    {
        const auto table = hiveResonanceTable (T);
        const std::span<const double, 12> columns (table);
        hive.set (filt, f, "reso", std::clamp (hiveKnobLookup (columns.first<6>(), r), 0.0, 100.0));
        hive.resGainDb[(size_t) f] = hiveKnobLookup (columns.last<6>(), r);
    }
    else
    {
        hive.set (filt, f, "reso", std::clamp (r, 0.0, 100.0));
        if (kFilterTypes[T].noteWord != nullptr)
            addNoteOnce (hive.notes, F + ": Hive's " + kFilterTypes[T].noteWord + " filter approximated");
    }

    const auto freq = hive.destination (filt, f, "freq");

    if (const double k = hive.number (F, "Key", 0.0); std::abs (k) > 0.1)
    {
        hive.set (filt, f, "freq", std::clamp (hiveCutoffCurve (T, c) - 0.00432 * k, 0.0, 1.0));
        addHiveRoute (hive, modsrc::note, freq, 0.9144 * k, false);
    }

    if (const double e = hive.number (F, "Env", 0.0); std::abs (e) > 0.01)
    {
        const int env = std::clamp (hive.integer (F, "EnvNo", 0), 0, 1);
        addHiveRoute (hive, (ModSource) (modsrc::env1 + 1 + env), freq, 0.72 * e, false);
    }

    if (const double m = hive.number (F, "Mod", 0.0); std::abs (m) > 0.01)
    {
        const int lfo = std::clamp (hive.integer (F, "LFONo", 0), 0, 1);
        addHiveRoute (hive, (ModSource) (modsrc::lfo1 + lfo), freq, 1.44 * m, true);
    }
}

} // namespace

double hiveFilterLevel (double volume, double gainDb)
{
    return 0.5 * std::sqrt (std::pow (10.0, std::clamp (gainDb, -12.0, 12.0) / 20.0) * std::clamp (volume, 0.0, 100.0) / 100.0);
}

void importHiveFilters (HiveImport& hive)
{
    importFilter (hive, 1);
    importFilter (hive, 2);

    const bool filter2On = hive.get (filt, 1, "enable") > 0.5f;
    const double volume1 = hive.number ("Filter1", "Volume", 100.0);
    const double volume2 = hive.number ("Filter2", "Volume", 100.0);
    const bool fed = hive.on ("Filter2", "inF", 0.0) && filter2On;
    hive.series = fed && volume2 >= volume1;

    if (hive.series)
    {
        hive.set (route, hiveroute::filter1, "dest", 0);
        if (volume1 > 5.0)
            hive.notes.add ("Filter 1's own output beside the series path not rebuilt (Nemra sends filter 1 into filter 2 only)");
    }
    else if (fed && volume2 > 5.0)
    {
        hive.notes.add ("Filter 2 after filter 1 not rebuilt (Nemra sends filter 1 out on its own, the louder path here)");
    }

    for (int f = 0; f < 2; ++f)
    {
        const auto F = "Filter" + juce::String (f + 1);
        const auto i = (size_t) f;
        hive.filterVolume[i] = hive.number (F, "Volume", 100.0);
        hive.filterGain[i] = hive.number (F, "Gain", 0.0);
        hive.levelModulated[i] = hive.get (filt, f, "enable") > 0.5f && ! (f == 0 && hive.series)
                              && (isHiveModulated (hive, F + ":Volume") || isHiveModulated (hive, F + ":Gain"));
        if (hive.levelModulated[i])
            hive.set (filt, f, "level", hiveFilterLevel (hive.filterVolume[i], hive.filterGain[i]));
        hive.volumeDb[i] = 20.0 * std::log10 (std::max (0.001, hive.filterVolume[i] / 100.0));
    }
}

double hivePathGainDb (const HiveImport& hive, int routeInstance)
{
    if (hive.get (route, routeInstance, "dest") > 0.5f)
        return 0.0;

    const auto own = [&hive] (int f)
    {
        const auto i = (size_t) f;
        return hive.levelModulated[i] ? 0.0 : hive.volumeDb[i] + hive.filterGain[i];
    };

    const double p2 = own (1) + hive.resGainDb[1];
    const double p1 = hive.series ? hive.resGainDb[0] + hive.filterGain[0] + p2 : own (0) + hive.resGainDb[0];
    const double b = hive.get (route, routeInstance, "filterBal");
    return (0.5 + 0.005 * b) * p2 + (0.5 - 0.005 * b) * p1;
}

void balanceHiveLevels (HiveImport& hive)
{
    struct Level
    {
        ModuleType module;
        int instance;
        int routeInstance;
        double unisonDb;
        double value = 0.0;
    };

    std::array<Level, 5> levels { {
        { osc, 0, hiveroute::oscA, hive.unisonDb[0] },
        { osc, 1, hiveroute::oscA + 1, hive.unisonDb[1] },
        { osc, 2, hiveroute::oscA + 2, hive.unisonDb[2] },
        { ModuleType::sub, 0, hiveroute::sub, 0.0 },
        { ModuleType::noise, 0, hiveroute::noise, 0.0 },
    } };

    double g = 1.0;
    for (auto& l : levels)
    {
        l.value = std::pow (10.0, (hivePathGainDb (hive, l.routeInstance) + l.unisonDb) / 20.0) * hive.get (l.module, l.instance, "level");
        if (std::isfinite (l.value))
            g = std::max (g, l.value);
    }

    hive.headroom = g;
    for (const auto& l : levels)
        hive.set (l.module, l.instance, "level", l.value / g);
}

void importHiveEnvelopes (HiveImport& hive)
{
    for (int i = 0; i < 4; ++i)
    {
        const juce::String E = kEnvelopeSections[i];
        hive.set (ModuleType::env, i, "attack", 1.3 * hiveTimeCurve (hive.number (E, "Atk", 0.0)));
        hive.set (ModuleType::env, i, "decay", hiveTimeCurve (hive.number (E, "Dec", 50.0)));
        hive.set (ModuleType::env, i, "sustain", std::sqrt (std::clamp (hive.number (E, "Sus", 100.0) / 100.0, 0.0, 1.0)));
        hive.set (ModuleType::env, i, "release", hiveTimeCurve (hive.number (E, "Rel", 20.0)));
    }

    if (hive.get (filt, 1, "enable") > 0.5f)
    {
        for (const char* const key : { "Atk", "Dec", "Sus", "Rel" })
        {
            if (std::abs (hive.number ("AmpEnv1", key, 0.0) - hive.number ("AmpEnv2", key, 0.0)) > 1.0)
            {
                hive.notes.add ("Amp Env 2 (filter 2's amplitude) taken as Amp Env 1");
                break;
            }
        }
    }

    const double v = hive.number ("AmpEnv1", "Vel", 0.0) / 100.0;
    if (v > 0.01)
    {
        const double f = (1.0 - v) * (1.0 - v);
        const int levelIndex = paramIndexInModule (osc, "level");
        const auto& spec = oscParamSpecs[levelIndex];

        for (int slot = 0; slot < 3; ++slot)
        {
            if (hive.get (osc, slot, "enable") <= 0.5f)
                continue;
            const float before = hive.get (osc, slot, "level");
            hive.set (osc, slot, "level", f * before);
            const float after = hive.get (osc, slot, "level");
            addHiveRoute (hive, modsrc::velocity, hive.destination (osc, slot, "level"),
                          100.0 * ((double) toNormalised (spec, before) - (double) toNormalised (spec, after)), false);
        }
    }
}

void importHiveMasterVolume (HiveImport& hive)
{
    hive.set (ModuleType::global, 0, "masterVol",
              std::clamp (0.0007481178280472167 * hive.headroom * hive.number ("main", "CcOp", 100.0), 0.0, 1.0));
}

} // namespace nemra

#include "convert/ConvertHelpers.h"
#include "convert/ImportSafety.h"
#include "convert/vital/VitalImport.h"
#include "convert/vital/VitalReaders.h"
#include "convert/vital/VitalShapes.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace nemra
{

void importVitalLfos (VitalImport& im)
{
    const auto* shapes = im.settings["lfos"].getArray();

    for (int k = 1; k <= 8; ++k)
    {
        const int l = k - 1;
        const auto prefix = "lfo_" + juce::String (k) + "_";
        const int sync = roundToIntChecked (im.number (prefix + "sync", 1.0));
        if (sync != 0 && sync != 4)
        {
            double beats = vitalTempoBeats (roundToIntChecked (im.number (prefix + "tempo", 7.0)));
            if (sync == 2)
                beats *= 1.5;
            else if (sync == 3)
                beats *= 2.0 / 3.0;
            im.param (ModuleType::lfo, l, "beatSync") = 1.0f;
            im.param (ModuleType::lfo, l, "rate") = beats > 0.0 ? vitalSyncedRate (beats) : 0.0f;
        }
        else
        {
            im.param (ModuleType::lfo, l, "beatSync") = 0.0f;
            im.param (ModuleType::lfo, l, "rate")
                = (float) std::clamp (std::pow (2.0, im.number (prefix + "frequency", 1.0)), 0.0, 100.0);
        }

        const int m = roundToIntChecked (im.number (prefix + "sync_type", 0.0));
        im.param (ModuleType::lfo, l, "mode") = m == 1 ? 1.0f : (m == 2 || m == 3 ? 2.0f : 0.0f);
        im.param (ModuleType::lfo, l, "phase") = (float) std::clamp (360.0 * im.number (prefix + "phase", 0.0), 0.0, 360.0);
        im.param (ModuleType::lfo, l, "delay") = (float) std::clamp (im.number (prefix + "delay_time", 0.0), 0.0, 4.0);
        im.param (ModuleType::lfo, l, "rise") = (float) std::clamp (im.number (prefix + "fade_time", 0.0), 0.0, 4.0);

        if (shapes != nullptr && shapes->size() > l)
        {
            const auto& element = shapes->getReference (l);
            const auto line = readVitalLfoShape (element);
            if (line.xs.size() >= 2)
            {
                im.patch.lfoShapes[(size_t) l] = curveFromVitalLine (line);
                im.patch.lfoShapeNames[(size_t) l] = element["name"].toString();
            }
        }
    }
}

void importVitalRandomLfos (VitalImport& im)
{
    for (int k = 1; k <= 2; ++k)
    {
        const int l = k + 7;
        const auto prefix = "random_" + juce::String (k) + "_";
        im.param (ModuleType::lfo, l, "type") = 4.0f;
        if (roundToIntChecked (im.number (prefix + "sync", 1.0)) != 0)
        {
            im.param (ModuleType::lfo, l, "beatSync") = 1.0f;
            im.param (ModuleType::lfo, l, "rate") = vitalSyncedRate (
                std::max (1.0 / 128.0, vitalTempoBeats (roundToIntChecked (im.number (prefix + "tempo", 8.0)))));
        }
        else
        {
            im.param (ModuleType::lfo, l, "beatSync") = 0.0f;
            im.param (ModuleType::lfo, l, "rate")
                = (float) std::clamp (std::pow (2.0, im.number (prefix + "frequency", 1.0)), 0.0, 100.0);
        }
        if (roundToIntChecked (im.number (prefix + "style", 0.0)) != 1)
            im.param (ModuleType::lfo, l, "smooth") = 50.0f;
    }
}

void placeVitalExtraEnvelopes (VitalImport& im)
{
    std::set<juce::String> used;
    if (const auto* modulations = im.settings["modulations"].getArray())
        for (int i = 0; i < modulations->size(); ++i)
        {
            const auto source = modulations->getReference (i)["source"].toString();
            const auto prefix = "modulation_" + juce::String (i + 1) + "_";
            if (source.isNotEmpty() && std::abs (im.number (prefix + "amount", 0.0)) > 1.0e-6 && ! im.flag (prefix + "bypass"))
                used.insert (source);
        }

    std::vector<int> free;
    if (used.count ("random_2") == 0)
        free.push_back (9);
    if (used.count ("random_1") == 0)
        free.push_back (8);
    for (int k = 8; k >= 1; --k)
        if (used.count ("lfo_" + juce::String (k)) == 0)
            free.push_back (k - 1);

    const auto& info = moduleInfo (ModuleType::lfo);
    for (int e = 0; e < 2 && ! free.empty(); ++e)
    {
        const auto name = "env_" + juce::String (5 + e);
        if (used.count (name) == 0)
            continue;

        const int j = free.front();
        free.erase (free.begin());
        im.envLfo[(size_t) e] = j;

        const auto prefix = name + "_";
        const double delay = readVitalEnvTime (im.settings, prefix, "delay", 0.0);
        const double attack = readVitalEnvTime (im.settings, prefix, "attack", 0.1495);
        const double hold = readVitalEnvTime (im.settings, prefix, "hold", 0.0);
        const double decay = readVitalEnvTime (im.settings, prefix, "decay", 1.0);
        const double sustain = std::clamp (im.number (prefix + "sustain", 1.0), 0.0, 1.0);
        const auto attackPower = (float) im.number (prefix + "attack_power", 0.0);
        const auto decayPower = (float) im.number (prefix + "decay_power", -2.0);
        const double total = std::max (0.002, delay + attack + hold + decay);

        VitalLine line;
        const auto add = [&line] (double x, double y, float power)
        {
            line.xs.push_back ((float) x);
            line.ys.push_back ((float) y);
            line.powers.push_back (power);
        };
        if (delay > 0.0)
            add (0.0, 1.0, 0.0f);
        add (delay / total, 1.0, attackPower);
        if (hold > 0.0)
            add ((delay + attack) / total, 0.0, 0.0f);
        add ((delay + attack + hold) / total, 0.0, -decayPower);
        add (1.0, 1.0 - sustain, 0.0f);

        for (int p = 0; p < info.numParams; ++p)
            importedParam (im.patch, ModuleType::lfo, j, p) = info.specs[p].defaultValue;
        im.param (ModuleType::lfo, j, "mode") = 2.0f;
        im.param (ModuleType::lfo, j, "beatSync") = 0.0f;
        im.param (ModuleType::lfo, j, "rate") = (float) std::clamp (1.0 / total, 0.0, 100.0);
        im.patch.lfoShapes[(size_t) j] = curveFromVitalLine (line);
        im.patch.lfoShapeNames[(size_t) j] = "Env " + juce::String (5 + e);
    }
}

} // namespace nemra

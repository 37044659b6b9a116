#include "convert/ConvertHelpers.h"
#include "convert/ImportSafety.h"
#include "convert/vital/VitalImport.h"
#include "convert/vital/VitalReaders.h"
#include "convert/vital/VitalShapes.h"
#include "engine/EngineConfig.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace nemra
{

double vitalLfoKeytrackSemitones (const VitalImport& im, const juce::String& prefix)
{
    return im.number (prefix + "keytrack_transpose", -12.0) + im.number (prefix + "keytrack_tune", 0.0);
}

namespace
{

/** The rate of own LFO l from the Vital LFO or random generator it plays: free in Hz, a synced
    note (its dotted and triplet notes as such; a tempo of length 0 gives `stoppedRate`), or
    key-tracked: ten times the rate of note 60 until a route from the note plays it
    (the route plan). */
void importVitalLfoRate (VitalImport& im, int l, double tempo, float stoppedRate)
{
    const auto prefix = vitalLfoPrefix (l);
    const int sync = roundToIntChecked (im.number (prefix + "sync", 1.0));
    im.param (ModuleType::lfo, l, "dotted") = sync == vitalDotted ? 1.0f : 0.0f;
    im.param (ModuleType::lfo, l, "triplets") = sync == vitalTriplet ? 1.0f : 0.0f;
    if (sync == vitalKeytrack)
    {
        const double semitones = vitalLfoKeytrackSemitones (im, prefix);
        im.param (ModuleType::lfo, l, "beatSync") = 0.0f;
        im.param (ModuleType::lfo, l, "rate10x") = 1.0f;
        im.param (ModuleType::lfo, l, "rate") = (float) std::clamp (0.1 * vitalKeytrackHz (60.0, semitones), 0.0, 100.0);
    }
    else if (sync != vitalSeconds)
    {
        const double beats = vitalTempoBeats (roundToIntChecked (im.number (prefix + "tempo", tempo)));
        im.param (ModuleType::lfo, l, "beatSync") = 1.0f;
        im.param (ModuleType::lfo, l, "rate") = beats > 0.0 ? vitalSyncedRate (beats) : stoppedRate;
    }
    else
    {
        // Rates past the own knob's top of 100 Hz, stored or reached by the own routes, play on
        // its tenfold range. The routes a source on an amount makes each reach apart, as the
        // export writes them back.
        const double frequency = im.number (prefix + "frequency", 1.0);
        const double hz = std::pow (2.0, frequency);
        const bool fast = std::pow (2.0, frequency + vitalRouteReach (im.settings, prefix + "frequency", 16.0).apart) > 100.0;
        im.param (ModuleType::lfo, l, "beatSync") = 0.0f;
        im.param (ModuleType::lfo, l, "rate10x") = fast ? 1.0f : 0.0f;
        im.param (ModuleType::lfo, l, "rate") = (float) std::clamp (fast ? 0.1 * hz : hz, 0.0, 100.0);
    }
}

} // namespace

void importVitalLfos (VitalImport& im)
{
    const auto* shapes = im.settings["lfos"].getArray();

    for (int l = 0; l < 8; ++l)
    {
        const auto prefix = vitalLfoPrefix (l);
        importVitalLfoRate (im, l, 7.0, 0.0f);

        const int m = roundToIntChecked (im.number (prefix + "sync_type", 0.0));
        im.param (ModuleType::lfo, l, "mode") = m == 1 ? 1.0f : (m == 2 || m == 3 ? 2.0f : 0.0f);
        im.param (ModuleType::lfo, l, "phase") = (float) std::clamp (360.0 * im.number (prefix + "phase", 0.0), 0.0, 360.0);
        im.param (ModuleType::lfo, l, "delay") = (float) std::clamp (im.number (prefix + "delay_time", 0.0), 0.0, 4.0);
        im.param (ModuleType::lfo, l, "rise") = (float) std::clamp (im.number (prefix + "fade_time", 0.0), 0.0, 4.0);
        if (im.number (prefix + "smooth_mode", 1.0) > 0.5)
            im.param (ModuleType::lfo, l, "smooth") = ownLfoSmoothForVital (im.number (prefix + "smooth_time", -7.5));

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
    for (int l = 8; l < 10; ++l)
    {
        const auto prefix = vitalLfoPrefix (l);
        im.param (ModuleType::lfo, l, "type") = 4.0f;
        importVitalLfoRate (im, l, 8.0, vitalSyncedRate (1.0 / 128.0));
        if (roundToIntChecked (im.number (prefix + "style", 0.0)) != 1)
            im.param (ModuleType::lfo, l, "smooth") = 50.0f;
    }
}

void placeVitalExtraEnvelopes (VitalImport& im, const std::set<juce::String>* readSources)
{
    std::set<juce::String> used;
    if (readSources != nullptr)
        used = *readSources;
    else if (const auto* modulations = im.settings["modulations"].getArray())
    {
        // A bypassed route is read back as one: it reads its source too.
        const auto amountSources = vitalAmountSources (im.settings);
        for (int i = 0; i < modulations->size(); ++i)
            if (vitalRoutePlays (im.settings, i + 1, amountSources) || readVitalRouteEntry (im.settings, i + 1).bypass)
                used.insert (modulations->getReference (i)["source"].toString());
    }

    // Each envelope takes its own random generator's place (envelope 5 the first's, 6 the
    // second's) where no route reads that generator, else the last LFO no route reads: where one
    // envelope goes does not hang on the other.
    std::vector<int> free;
    for (int k = 8; k >= 1; --k)
        if (used.count ("lfo_" + juce::String (k)) == 0)
            free.push_back (k - 1);

    const auto& info = moduleInfo (ModuleType::lfo);
    for (int e = 0; e < 2; ++e)
    {
        const auto name = "env_" + juce::String (5 + e);
        if (used.count (name) == 0)
            continue;

        // The LFO the export drew this envelope on holds its name: the envelope goes there again.
        auto place = std::find_if (free.begin(), free.end(), [&im, e] (int k)
                                   { return im.patch.lfoShapeNames[(size_t) k] == "Env " + juce::String (5 + e); });
        int j = -1;
        if (place != free.end())
            j = *place;
        else if (used.count ("random_" + juce::String (1 + e)) == 0)
            j = 8 + e;
        else if (! free.empty())
            j = free.front();
        if (j < 0)
            continue;
        free.erase (std::remove (free.begin(), free.end(), j), free.end());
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

void settleVitalEnvelopeLfos (VitalImport& im)
{
    if (im.envLfo[0] < 0 && im.envLfo[1] < 0)
        return;
    // The Vital sources of the routes the import makes: a route it leaves out reads no LFO.
    // Named as the file names them: an envelope's LFO may sit where the file has another source.
    std::set<juce::String> read;
    const auto* modulations = im.settings["modulations"].getArray();
    const auto sourceOf = [modulations] (int entry)
    {
        return modulations != nullptr && entry >= 1 && entry <= modulations->size()
                   ? modulations->getReference (entry - 1)["source"].toString() : juce::String();
    };
    for (const auto& route : planVitalRoutes (im).routes)
    {
        if (route.role != VitalPlannedRoute::Role::route || route.entry < 1)
            continue;
        read.insert (sourceOf (route.entry));
        if (route.slot.auxSource != modsrc::none && modulations != nullptr)
            for (int i = 0; i < modulations->size(); ++i)
                if (modulations->getReference (i)["destination"].toString() == "modulation_" + juce::String (route.entry) + "_amount")
                    read.insert (sourceOf (i + 1));
    }

    // Placed again, from the LFOs as the file holds them, where they would take others.
    VitalImport placed = im;
    const auto& info = moduleInfo (ModuleType::lfo);
    Patch fresh;
    for (const int l : im.envLfo)
        if (l >= 0)
        {
            for (int p = 0; p < info.numParams; ++p)
                importedParam (placed.patch, ModuleType::lfo, l, p) = importedParam (fresh, ModuleType::lfo, l, p);
            placed.patch.lfoShapes[(size_t) l] = fresh.lfoShapes[(size_t) l];
            placed.patch.lfoShapeNames[(size_t) l] = fresh.lfoShapeNames[(size_t) l];
        }
    placed.envLfo = { -1, -1 };
    importVitalLfos (placed);
    importVitalRandomLfos (placed);
    placeVitalExtraEnvelopes (placed, &read);
    if (placed.envLfo == im.envLfo)
        return;
    for (int l = 0; l < kNumLfos; ++l)
    {
        for (int p = 0; p < info.numParams; ++p)
            importedParam (im.patch, ModuleType::lfo, l, p) = importedParam (placed.patch, ModuleType::lfo, l, p);
        im.patch.lfoShapes[(size_t) l] = placed.patch.lfoShapes[(size_t) l];
        im.patch.lfoShapeNames[(size_t) l] = placed.patch.lfoShapeNames[(size_t) l];
    }
    im.envLfo = placed.envLfo;
}

} // namespace nemra

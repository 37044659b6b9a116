#include "convert/hive/HiveImport.h"

#include "convert/ConvertHelpers.h"
#include "engine/EngineConfig.h"
#include "convert/ImportSafety.h"
#include "convert/hive/HiveTables.h"
#include "engine/sample/Wavetable.h"
#include "model/ContentLocations.h"
#include "model/ParamTables.h"
#include "model/SafeText.h"

#include <algorithm>
#include <cmath>

namespace nemra
{

namespace
{

constexpr ModuleType osc = ModuleType::osc;
constexpr ModuleType sub = ModuleType::sub;
constexpr ModuleType noise = ModuleType::noise;
constexpr ModuleType route = ModuleType::route;
constexpr ModuleType global = ModuleType::global;

/** Own oscillator slots tried for a Hive sub: C, then A, then B. */
constexpr int kSubSlotOrder[] = { 2, 0, 1 };

constexpr HiveOwnSubShape kOwnSubShapes[] = {
    { 0, 0.7234, 270 }, { 3, 0.997, 270 }, { 2, 0.9335, 0 }, { 4, 1.6696, 270 }, { 4, 1.6696, 90 },
    { 5, 1.491, 123 }, { 5, 0.904, 166 }, { 0, 0.7234, 270 }, { 0, 0.7234, 270 }, { 3, 1.555, 270 },
};

juce::String oscSection (int n)
{
    return "Osc" + juce::String (n);
}

void setTable (HiveImport& hive, int slot, const std::shared_ptr<const dsp::Wavetable>& table)
{
    auto& source = hive.patch.oscSources[(size_t) slot];
    source.wavetable = table;
    source.tableName = table != nullptr ? juce::String (table->name) : juce::String();
    source.tableEmbedded = true;
}

void importOscillator (HiveImport& hive, int n)
{
    const auto S = oscSection (n);
    const int h = n - 1;
    const int W = hive.integer (S, "Wave", 1);
    const double v = hivePercent (hive.number (S, "Volume", 100.0));
    const bool audible = v > 0.0 || isHiveModulated (hive, S + ":Volume");
    const auto O = (std::int64_t) hive.integer (S, "Octave", 0);
    const auto s = (std::int64_t) hive.integer (S, "Semi", 0);
    const bool toF1 = hive.on ("Filter1", "inO" + juce::String (n), 1.0);
    const bool toF2 = hive.on ("Filter2", "inO" + juce::String (n), 0.0);
    const double pan = std::clamp (hive.number (S, "Pan", 0.0) / 2.0, -50.0, 50.0);

    if (W == 7 || W == 8)
    {
        hive.set (osc, h, "enable", 0);
        if (! ((toF1 || toF2) && audible))
            return;

        if (hive.noiseUsed)
        {
            hive.notes.add (S + ": a second noise oscillator not rebuilt");
            return;
        }

        hive.noiseUsed = true;
        hive.noiseFrom[(size_t) h] = true;
        hive.set (noise, 0, "enable", 1);
        hive.set (noise, 0, "noiseType", W == 7 ? 1 : 2);
        hive.set (noise, 0, "level", std::clamp (v, 0.0, 1.0));
        hive.set (noise, 0, "pan", pan);
        setHiveRouting (hive, hiveroute::noise, toF1, toF2);
        return;
    }

    const bool on = audible && (toF1 || toF2);
    hive.oscOn[(size_t) h] = hive.slotUsed[(size_t) h] = on;
    hive.set (osc, h, "enable", on ? 1 : 0);
    hive.set (osc, h, "type", 0);

    std::shared_ptr<const dsp::Wavetable> table;
    const auto& fileName = hive.chunks.wavetableNames[(size_t) h];

    if (W == 3 && isHiveModulated (hive, S + ":PWidth"))
    {
        table = hivePulseWidthTable();
        hive.set (osc, h, "wtPos", 128.5);
        hive.set (osc, h, "wtSmooth", 1);
    }
    else if (W >= 9 && fileName.isNotEmpty())
    {
        juce::String reason;
        table = hiveOscillatorTable (fileName, hive.wavetableFolder, hive.integer (S, "Wt2Dn", 1),
                                     hive.number (S, "Wt2Dp", 0.0) / 100.0, hive.on (S, "WtARev", 0.0),
                                     hive.on (S, "WtACyc", 0.0), reason, &hive.wavetableWork);
        if (table != nullptr)
        {
            hive.set (osc, h, "wtPos", std::clamp (hive.number (S, "WtAPos", 0.0) * 2.55 + 1.0, 1.0, 256.0));
            hive.set (osc, h, "wtSmooth", hive.on (S, "WtItpl", 1.0) ? 1 : 0);
            hive.autoMode[(size_t) h] = std::clamp (hive.integer (S, "WtAAMde", 0), 0, 3);
        }
        else
        {
            addNoteOnce (hive.notes, S + ": Hive wavetable " + fileName + " not loaded (" + reason + "), played as a sine");
        }
    }

    if (table == nullptr)
        table = hiveBasicWave (W < 9 ? W : 0);

    hive.table[(size_t) h] = table;
    hive.wtPos[(size_t) h] = hive.get (osc, h, "wtPos");
    hive.wtSmooth[(size_t) h] = hive.get (osc, h, "wtSmooth");
    setTable (hive, h, table);

    hive.set (osc, h, "level", std::clamp (v, 0.0, 1.0));
    hive.set (osc, h, "pan", pan);

    const std::int64_t t = hive.transpose + s;
    const std::int64_t q = t / 12;
    hive.set (osc, h, "octave", (double) std::clamp<std::int64_t> (q + O, -4, 4));
    hive.set (osc, h, "semi", (double) (t - 12 * q));

    const int u = std::clamp (hive.integer (S, "Unison", 1), 1, 16);
    hive.set (osc, h, "unison", u);
    if (u > 1)
    {
        hive.unisonDb[(size_t) h] = hiveUnisonDb (u);
        hive.set (osc, h, "uniDetune", hiveDetuneCurve (hive.number (S, "Detune", 0.0)));
        hive.set (osc, h, "uniWidth", std::clamp (hive.number (S, "Width", 50.0), 0.0, 100.0));
        hive.set (osc, h, "uniBlend", 100);
    }

    hive.set (osc, h, "randPhase", hive.integer (S, "Trigger", 2) == 2 ? 0 : 100);
    hive.set (osc, h, "phase", 0);
    setHiveRouting (hive, hiveroute::oscA + h, toF1, toF2);
}

void placeNoiseSub (HiveImport& hive, int n)
{
    const auto S = oscSection (n);
    const int h = n - 1;

    if (hive.noiseUsed)
    {
        hive.notes.add (S + ": a noise sub beside another noise not rebuilt");
        return;
    }

    hive.noiseUsed = true;
    hive.set (noise, 0, "enable", 1);
    hive.set (noise, 0, "noiseType", hive.subWave[(size_t) h] == 7 ? 1 : 2);
    hive.set (noise, 0, "level", std::clamp (hive.subLevel[(size_t) h], 0.0, 1.0));
    setHiveRouting (hive, hiveroute::noise, hive.subToF1[(size_t) h], hive.subToF2[(size_t) h]);
    hive.subLevelDest[(size_t) h] = hive.destination (noise, 0, "level");
    hive.subPlaced[(size_t) h] = true;
}

void placeToneSub (HiveImport& hive, int n)
{
    const auto S = oscSection (n);
    const int h = n - 1;
    const auto hi = (size_t) h;
    const int wave = hive.subWave[hi];
    const double pitch = hive.subPitch[hi];
    const bool free = hive.integer (S, "Trigger", 2) == 2;

    for (const int slot : kSubSlotOrder)
    {
        if (hive.slotUsed[(size_t) slot])
            continue;

        hive.slotUsed[(size_t) slot] = true;
        hive.subSlot[hi] = slot;

        auto table = wave == 9 ? hive.table[hi] : hiveBasicWave (wave);
        if (table == nullptr)
            table = hiveBasicWave (0);

        for (int p = 0; p < kNumOscParams; ++p)
            importedParam (hive.patch, osc, slot, p) = oscParamSpecs[p].defaultValue;
        hive.unisonDb[(size_t) slot] = 0.0;
        setTable (hive, slot, table);

        const double f = std::floor (pitch);
        const double octave = std::clamp (std::floor (f / 12.0), -4.0, 4.0);
        hive.set (osc, slot, "enable", 1);
        hive.set (osc, slot, "type", 0);
        hive.set (osc, slot, "level", std::clamp (hive.subLevel[hi], 0.0, 1.0));
        hive.set (osc, slot, "octave", octave);
        hive.set (osc, slot, "semi", std::clamp (f - 12.0 * octave, -12.0, 12.0));
        hive.set (osc, slot, "fine", (pitch - f) * 100.0);
        hive.set (osc, slot, "unison", 1);
        hive.set (osc, slot, "randPhase", free ? 0 : 100);
        hive.set (osc, slot, "phase", 90);
        if (wave == 9)
        {
            hive.set (osc, slot, "wtPos", hive.wtPos[hi]);
            hive.set (osc, slot, "wtSmooth", hive.wtSmooth[hi]);
        }

        setHiveRouting (hive, hiveroute::oscA + slot, hive.subToF1[hi], hive.subToF2[hi]);
        hive.subLevelDest[hi] = hive.destination (osc, slot, "level");
        hive.subPlaced[hi] = true;
        return;
    }

    if (hive.ownSubUsed)
        return;

    hive.ownSubUsed = hive.subOnSub[hi] = hive.subPlaced[hi] = true;
    const auto& shape = hiveOwnSubShape (wave);
    const double o = std::clamp (std::floor (pitch / 12.0), -4.0, 4.0);
    hive.set (sub, 0, "enable", 1);
    hive.set (sub, 0, "shape", shape.shape);
    hive.set (sub, 0, "level", hive.subLevel[hi] * shape.levelFactor);
    hive.set (sub, 0, "phase", shape.phase);
    hive.set (sub, 0, "octave", o);
    hive.set (sub, 0, "coarse", pitch - 12.0 * o);
    setHiveRouting (hive, hiveroute::sub, hive.subToF1[hi], hive.subToF2[hi]);
    hive.subLevelDest[hi] = hive.destination (sub, 0, "level");
    if (wave == 5 || wave == 6 || wave == 9)
        hive.notes.add (S + ": its sub approximated on Nemra's sub oscillator");
}

} // namespace

//==============================================================================
float HiveImport::get (ModuleType module, int instance, const char* id) const
{
    const int index = paramIndexInModule (module, id);
    jassert (index >= 0);
    return index >= 0 ? patch.getParam (module, instance, index) : 0.0f;
}

void HiveImport::set (ModuleType module, int instance, const char* id, double value)
{
    const int index = paramIndexInModule (module, id);
    jassert (index >= 0);
    if (index >= 0)
        setImportedParam (patch, module, instance, index, value);
}

ModDestination HiveImport::destination (ModuleType module, int instance, const char* id) const
{
    return paramDestination (module, instance, paramIndexInModule (module, id));
}

void setHiveRouting (HiveImport& hive, int routeInstance, bool toFilter1, bool toFilter2)
{
    hive.set (route, routeInstance, "dest", 0);
    hive.set (route, routeInstance, "filterBal", toFilter1 && toFilter2 ? 0.0 : (toFilter2 ? 100.0 : -100.0));
}

double hiveModDepth (const HiveImport& hive, const juce::String& target)
{
    for (int i = 1; i <= 12; ++i)
    {
        const auto M = "MM" + juce::String (i);
        if (hive.integer (M, "Active", 0) == 0)
            continue;

        for (const char* const slot : { "1", "2" })
        {
            if (hive.preset.getString (M, juce::String ("Dest") + slot) != target)
                continue;
            const double depth = hive.number (M, juce::String ("Depth") + slot, 0.0);
            if (std::abs (depth) >= 0.01)
                return depth;
        }
    }
    return 0.0;
}

bool isHiveModulated (const HiveImport& hive, const juce::String& target)
{
    return hiveModDepth (hive, target) != 0.0;
}

int addHiveRoute (HiveImport& hive, ModSource source, ModDestination destination, double amount, bool bipolar,
                  ModSource aux)
{
    const bool toEffect = destination.paramIndex < 0 && destination.fxId != 0 && destination.fxParam >= 0;
    if (hive.slotCount >= 64 || source == 0 || ! (std::abs (amount) >= 0.01) || (destination.paramIndex < 0 && ! toEffect))
        return -1;

    const int index = hive.slotCount++;
    auto& slot = hive.patch.modSlots[(size_t) index];
    slot = ModSlot();
    slot.source = source;
    slot.auxSource = aux;
    slot.dest = destination.paramIndex;
    slot.fxId = destination.fxId;
    slot.fxParam = destination.fxParam;
    hive.set (ModuleType::mod, index, "amount", std::clamp (amount, -100.0, 100.0));
    hive.set (ModuleType::mod, index, "bipolar", bipolar ? 1 : 0);
    return index;
}

double hiveUnisonDb (int voices)
{
    static constexpr double counts[] = { 1, 2, 3, 4, 6, 8, 12, 16 };
    static constexpr double dbs[] = { 0, 6.9, 7.6, 6.9, 5.7, 4.4, 4.3, 5.0 };

    const double u = std::clamp ((double) voices, 1.0, 16.0);
    int j = 0;
    while (j < 6 && u > counts[j + 1])
        ++j;
    return dbs[j] + (dbs[j + 1] - dbs[j]) * (u - counts[j]) / (counts[j + 1] - counts[j]);
}

void importHiveOscillators (HiveImport& hive)
{
    importOscillator (hive, 1);
    importOscillator (hive, 2);
}

void importHiveSubs (HiveImport& hive)
{
    for (int n = 1; n <= 2; ++n)
    {
        const auto S = oscSection (n);
        const auto h = (size_t) n - 1;
        hive.subLevel[h] = hivePercent (hive.number (S, "SubVol", 0.0));
        hive.subToF1[h] = hive.on ("Filter1", "inS" + juce::String (n), 1.0);
        hive.subToF2[h] = hive.on ("Filter2", "inS" + juce::String (n), 0.0);
        hive.subActive[h] = (hive.subLevel[h] > 0.0 || isHiveModulated (hive, S + ":SubVol")) && (hive.subToF1[h] || hive.subToF2[h]);

        const int subWave = hive.integer (S, "SubWave", 1);
        hive.subWave[h] = subWave <= 0 ? std::clamp (hive.integer (S, "Wave", 1), 0, 9) : std::clamp (subWave - 1, 0, 8);

        const double pitch = 12.0 * hive.number (S, "Octave", 0.0) + hive.number (S, "Semi", 0.0) + hive.transpose
                           + hive.number (S, "SubTune", -12.0);
        hive.subPitch[h] = std::clamp (pitch, -1.0e6, 1.0e6);
    }

    const auto isNoise = [&hive] (int h) { return hive.subWave[(size_t) h] == 7 || hive.subWave[(size_t) h] == 8; };
    const auto needsOscillator = [&hive] (int h) { const int w = hive.subWave[(size_t) h]; return w == 5 || w == 6 || w == 9; };

    for (int h = 0; h < 2; ++h)
        if (hive.subActive[(size_t) h] && isNoise (h))
            placeNoiseSub (hive, h + 1);

    for (const bool first : { true, false })
        for (int h = 0; h < 2; ++h)
            if (hive.subActive[(size_t) h] && ! isNoise (h) && needsOscillator (h) == first)
                placeToneSub (hive, h + 1);
}

void importHiveVoice (HiveImport& hive)
{
    const int mode = hive.integer ("VCC", "Mode", 0);
    hive.set (global, 0, "mono", mode == 1 || mode == 2 ? 1 : 0);
    hive.set (global, 0, "legato", mode == 2 ? 1 : 0);
    if (mode == 3)
        hive.notes.add ("Duo voice mode played polyphonic");

    hive.set (global, 0, "poly", std::clamp (hive.integer ("VCC", "Voices", 8), 1, 32));

    const double porta = hive.number ("VCC", "Porta", 0.0);
    hive.set (global, 0, "portaTime", porta > 0.01 ? std::clamp (hiveTimeCurve (porta), 0.0, 8.0) : 0.0);
    hive.set (global, 0, "bendUp", std::clamp (hive.number ("VCC", "PB", 2.0), 0.0, 24.0));
    hive.set (global, 0, "bendDown", -std::clamp (hive.number ("VCC", "PBD", 2.0), 0.0, 24.0));
}

const HiveOwnSubShape& hiveOwnSubShape (int wave)
{
    return kOwnSubShapes[(size_t) std::clamp (wave, 0, 9)];
}

HiveLayout hiveLayout (const H2pPreset& preset)
{
    HiveImport hive (preset);
    hive.patch = makeInitPatch();
    hive.patch.modSlots.resize ((size_t) kNumModSlots);
    importHiveOscillators (hive);
    importHiveSubs (hive);
    importHiveFilters (hive);
    balanceHiveLevels (hive);
    return { hive.headroom, hive.subActive, hive.subSlot, hive.subOnSub };
}

double hiveHeadroom (const H2pPreset& preset)
{
    return hiveLayout (preset).headroom;
}

//==============================================================================
bool importHiveText (const juce::String& text, const juce::String& name, const juce::File& wavetableFolder, Patch& out,
                     juce::String& error)
{
    H2pPreset preset;
    if (! parseH2pText (text, preset))
    {
        error = "not a Hive preset";
        return false;
    }

    HiveImport hive (preset);
    hive.chunks = readHiveChunks (text);
    hive.wavetableFolder = wavetableFolder;
    hive.wavetableWork.root = wavetableFolder;

    hive.patch = makeInitPatch();
    auto& patch = hive.patch;
    patch.name = name;
    patch.author = preset.author;
    patch.description = preset.description;
    patch.category = preset.categories.upToFirstOccurrenceOf (",", false, false)
                         .upToFirstOccurrenceOf (":", false, false)
                         .trim();
    patch.source = "Hive";
    patch.modSlots.resize ((size_t) kNumModSlots);

    hive.transpose = (int) std::clamp (roundToIntChecked (hive.number ("VCC", "Trsp", 0.0)), -1'000'000, 1'000'000);

    importHiveOscillators (hive);
    importHiveSubs (hive);
    importHiveFilters (hive);
    balanceHiveLevels (hive);
    importHiveEnvelopes (hive);
    importHiveLfos (hive);
    importHiveVoice (hive);
    importHiveMasterVolume (hive);
    importHiveEffectChain (hive);
    importHiveMatrix (hive);

    for (const auto& note : hive.notes)
        patch.notes.add (note);
    out = std::move (patch);
    return true;
}

bool importHiveText (const juce::String& text, const juce::String& name, Patch& out, juce::String& error)
{
    return importHiveText (text, name, ContentLocations::instance().hiveWavetableFolder(), out, error);
}

bool importHivePreset (const juce::File& file, Patch& out, juce::String& error)
{
    juce::MemoryBlock bytes;
    if (! isSafeRegularFile (file, kMaxHivePresetBytes) || ! file.loadFileAsData (bytes) || bytes.isEmpty())
    {
        error = "could not read " + file.getFileName();
        return false;
    }

    const auto text = textFromFileBytes (bytes);
    return importHiveText (text, file.getFileNameWithoutExtension(), out, error);
}

juce::File hivePresetFolder()
{
    return ContentLocations::instance().hivePresetFolder();
}

} // namespace nemra

/*
 * Translates modulation sources and targets between Hive's names and the patch's own, in both
 * directions. On import a source position is looked up in the preset's own name list, and a target
 * text is split at its colon and handed to the oscillator, filter, envelope, LFO or effect case,
 * which appends destinations with their scale factors. These depend on how the oscillators, subs
 * and effects were placed, so that state in HiveImport must be complete before targets are
 * resolved. Export uses smaller tables and gives back one Hive name per source or parameter.
 */
#include "convert/hive/HiveModulation.h"

#include "convert/ConvertHelpers.h"
#include "convert/hive/HiveImport.h"
#include "fx/FxUnit.h"
#include "model/ParamRegistry.h"
#include "model/ParamTables.h"

#include <algorithm>
#include <cstring>

namespace nemra
{

// exportHiveModSource returns positions in this list, so entries must not be moved: Velocity is 16
// and LFO 1 is 29.
const std::array<const char*, 41> kHiveSourceNames = {
    "none",          "ModWhl",           "PitchW",           "CtrlA",           "CtrlB",
    "X1",            "Y1",               "X2",               "Y2",              "X3",
    "Y3",            "X4",               "Y4",               "Sequencer",       "SeqMod",
    "Gate",          "Velocity",         "Pressure",         "KeyFollow",       "KeyFollow2",
    "Alternate",     "Random",           "Constant",         "ModNoise",        "Amp Envelope 1",
    "Mod Envelope 1", "Amp Envelope 2",  "Mod Envelope 2",   "Vibrato LFO",     "LFO 1",
    "LFO 2",         "Shape Sequencer A", "Shape Sequencer B", "Shape Sequencer C", "Shape Sequencer D",
    "Function 1 Envelope", "Function 1 Rising", "Function 1 Still", "Function 2 Envelope", "Function 2 Falling",
    "Function 2 Moving",
};

namespace
{

constexpr ModuleType osc = ModuleType::osc;
constexpr ModuleType filt = ModuleType::filt;

struct SourceName
{
    const char* name;
    ModSource source;
};

// Several names may lead to one source, as both key follows do. The second amp envelope comes
// after the mod envelopes, in the same order as kEnvelopeSections. Names that are absent, such as
// the shape sequencers, resolve to 0.
constexpr SourceName kImportSources[] = {
    { "ModWhl", modsrc::modWheel },       { "PitchW", modsrc::pitchBend },     { "Velocity", modsrc::velocity },
    { "Pressure", modsrc::aftertouch },   { "KeyFollow", modsrc::note },       { "KeyFollow2", modsrc::note },
    { "Random", modsrc::noteOnRand1 },    { "Amp Envelope 1", modsrc::env1 },  { "Mod Envelope 1", modsrc::env1 + 1 },
    { "Mod Envelope 2", modsrc::env1 + 2 }, { "Amp Envelope 2", modsrc::env1 + 3 }, { "LFO 1", modsrc::lfo1 },
    { "LFO 2", modsrc::lfo1 + 1 },        { "Vibrato LFO", modsrc::lfo1 + 2 }, { "Constant", modsrc::fixed },
    { "CtrlA", modsrc::macro1 },          { "CtrlB", modsrc::macro1 + 1 },
};

// Separate from the import table so that each source has a single name: the key is written as
// KeyFollow. Every name here must also stand in kHiveSourceNames, or exportHiveModSource would
// return a position past its end.
constexpr SourceName kExportSources[] = {
    { "Amp Envelope 1", modsrc::env1 }, { "Mod Envelope 1", modsrc::env1 + 1 }, { "Mod Envelope 2", modsrc::env1 + 2 },
    { "LFO 1", modsrc::lfo1 },          { "LFO 2", modsrc::lfo1 + 1 },          { "Velocity", modsrc::velocity },
    { "KeyFollow", modsrc::note },      { "ModWhl", modsrc::modWheel },         { "PitchW", modsrc::pitchBend },
    { "Pressure", modsrc::aftertouch }, { "CtrlA", modsrc::macro1 },            { "CtrlB", modsrc::macro1 + 1 },
    { "Random", modsrc::noteOnRand1 },
};

// The index is the envelope instance in the patch, on import and on export.
constexpr const char* kEnvelopeSections[] = { "AmpEnv1", "ModEnv1", "ModEnv2", "AmpEnv2" };
// Hive key first, own parameter id second.
constexpr const char* kEnvelopeKeys[][2] = { { "Atk", "attack" }, { "Dec", "decay" }, { "Sus", "sustain" }, { "Rel", "release" } };

struct FxMixTarget
{
    const char* text;
    FxType kind;
    const char* param;
};

constexpr FxMixTarget kFxMixTargets[] = {
    { "Reverb:Mix", FxType::Reverb, "wet" },     { "Delay:Mix", FxType::Delay, "wet" },
    { "Delay:FeedBck", FxType::Delay, "feedback" }, { "Chorus:Wet", FxType::Chorus, "wet" },
    { "Phaser:Wet", FxType::Phaser, "wet" },
};

/** Destination of the first collected unit of the kind that has the parameter. */
bool effectTarget (const HiveImport& hive, FxType kind, const char* param, double factor, std::vector<HiveTarget>& out)
{
    // Searches what importHiveEffectChain collected. Without a fitting unit the result is false,
    // and the matrix import reports the target as not rebuilt.
    for (const auto& unit : hive.effects)
    {
        if (unit == nullptr || unit->kind != kind)
            continue;
        if (const int index = fxParamIndex (*unit, param); index >= 0)
        {
            // An effect parameter is addressed by unit id and parameter index, with -1 in the
            // first field.
            out.push_back ({ { -1, (std::int32_t) unit->id, index }, factor });
            return true;
        }
    }
    return false;
}

// The result says whether the key is known, not whether something was added: Volume of an
// oscillator that is off, with no noise taken from it, returns true and leaves the list empty.
bool oscillatorTarget (const HiveImport& hive, int n, const juce::String& key, std::vector<HiveTarget>& out)
{
    const auto h = (size_t) n - 1;
    const int slot = n - 1;
    const bool on = hive.oscOn[h];
    const auto add = [&out, &hive] (ModuleType module, int instance, const char* id, double factor)
    { out.push_back ({ hive.destination (module, instance, id), factor }); };

    if (key == "Volume" || key == "Pan")
    {
        const char* id = key == "Volume" ? "level" : "pan";
        if (on)
            add (osc, slot, id, 1.0);
        // Noise that came from this oscillator follows its volume and pan, so one Hive target can
        // give two destinations.
        if (hive.noiseFrom[h])
            add (ModuleType::noise, 0, id, 1.0);
        return true;
    }

    if (key == "Detune" || key == "Width" || key == "Phase")
    {
        if (on)
            add (osc, slot, key == "Detune" ? "uniDetune" : (key == "Width" ? "uniWidth" : "phase"), 1.0);
        return true;
    }

    if (key == "Tune")
    {
        // A depth of 64 becomes 12 on coarse. The sub gets the same factor, wherever it was
        // placed, and so stays in tune with its oscillator.
        if (on)
            add (osc, slot, "coarse", 0.1875);
        if (hive.subSlot[h] >= 0)
            add (osc, hive.subSlot[h], "coarse", 0.1875);
        else if (hive.subOnSub[h])
            add (ModuleType::sub, 0, "coarse", 0.1875);
        return true;
    }

    if (key == "WtAPos")
    {
        if (on)
            add (osc, slot, "wtPos", 1.0);
        // The sub shares the wavetable position only with wave 9, the same condition as in
        // importAutoScan.
        if (hive.subSlot[h] >= 0 && hive.subWave[h] == 9)
            add (osc, hive.subSlot[h], "wtPos", 1.0);
        return true;
    }

    if (key == "SubVol")
    {
        // subLevelDest is read only when the sub was placed in the patch.
        if (hive.subPlaced[h])
            out.push_back ({ hive.subLevelDest[h], 1.0 });
        return true;
    }

    if (key == "PWidth")
    {
        // Pulse width lives on the wavetable position and has an effect with wave 3 alone, at half
        // the depth. For another wave the target is accepted without a destination.
        if (on && hive.integer ("Osc" + juce::String (n), "Wave", 1) == 3)
            add (osc, slot, "wtPos", 0.5);
        return true;
    }

    return false;
}

bool filterTarget (const HiveImport& hive, int n, const juce::String& key, double depth, std::vector<HiveTarget>& out)
{
    const int f = n - 1;
    if (key == "Cutoff" || key == "Res")
    {
        out.push_back ({ hive.destination (filt, f, key == "Cutoff" ? "freq" : "reso"), key == "Cutoff" ? 1.08 : 1.0 });
        return true;
    }

    // Needs levelModulated for this filter, otherwise the target is reported as unmatched. The
    // depth check protects the division below.
    if ((key == "Volume" || key == "Gain") && hive.levelModulated[(size_t) f] && std::abs (depth) >= 0.01)
    {
        const double V = hive.filterVolume[(size_t) f];
        const double G = hive.filterGain[(size_t) f];
        // Level does not follow Volume and Gain linearly, so the level is computed with and
        // without the full depth applied. A Gain depth of 50 counts as 12 more gain.
        const double after = key == "Volume" ? hiveFilterLevel (V + depth, G) : hiveFilterLevel (V, G + 0.24 * depth);
        // Dividing by the depth makes depth times factor equal to 100 times the level change. If a
        // depth of 50 lifts the level from 0.5 to 0.7, the factor is 0.4 and the amount 20.
        out.push_back ({ hive.destination (filt, f, "level"), (after - hiveFilterLevel (V, G)) * 100.0 / depth });
        return true;
    }

    return false;
}

} // namespace

ModSource importHiveModSource (const HiveImport& hive, int position)
{
    // Positions refer to the list stored in this preset and not to kHiveSourceNames, so a preset
    // with another order still resolves by name.
    const auto& names = hive.preset.sourceNames;
    if (position < 0 || position >= names.size())
        return 0;

    for (const auto& entry : kImportSources)
        if (names[position] == entry.name)
            return entry.source;
    return 0;
}

bool isBipolarHiveSource (ModSource source)
{
    return source == modsrc::lfo1 || source == modsrc::lfo1 + 1 || source == modsrc::lfo1 + 2 || source == modsrc::note
        || source == modsrc::pitchBend;
}

bool importHiveModTarget (const HiveImport& hive, const juce::String& target, double depth, std::vector<HiveTarget>& out)
{
    // Cleared before any return, so the caller can reuse one list and never sees the targets of an
    // earlier row.
    out.clear();
    const auto section = target.upToFirstOccurrenceOf (":", false, false);
    const auto key = target.fromFirstOccurrenceOf (":", false, false);

    if (section == "Osc1" || section == "Osc2")
        return oscillatorTarget (hive, section.getLastCharacter() - '0', key, out);

    if (section == "Filter1" || section == "Filter2")
        return filterTarget (hive, section.getLastCharacter() - '0', key, depth, out);

    for (int e = 0; e < 4; ++e)
    {
        if (section != kEnvelopeSections[e])
            continue;
        for (const auto& k : kEnvelopeKeys)
            if (key == k[0])
            {
                out.push_back ({ hive.destination (ModuleType::env, e, k[1]), 1.0 });
                return true;
            }
        // The section matched but the key did not, and no later case handles envelope sections.
        return false;
    }

    if ((section == "LFO1" || section == "LFO2") && key == "Rate")
    {
        out.push_back ({ hive.destination (ModuleType::lfo, section.getLastCharacter() - '1', "rate"), 1.0 });
        return true;
    }

    if (target == "Distort:Amount")
    {
        // From Type 3 on the target is accepted without a destination, so no route is made and
        // nothing is reported.
        if (hive.integer ("Distort", "Type", 0) >= 3)
            return true;
        const double A = std::clamp (hive.number ("Distort", "Amount", 0.0), 0.0, 60.0);
        // The factor grows as Amount nears 60: 1 at 0, 2 at 30 and 60 at 60, where the lower bound
        // of 1 prevents a division by zero.
        return effectTarget (hive, FxType::Distortion, "drive", 60.0 / std::max (60.0 - A, 1.0), out);
    }

    for (const auto& row : kFxMixTargets)
        if (target == row.text)
            return effectTarget (hive, row.kind, row.param, 1.0, out);

    return false;
}

int exportHiveModSource (ModSource source)
{
    for (const auto& entry : kExportSources)
        if (entry.source == source)
        {
            // Compares the text, since equal names in the two tables need not share an address.
            const auto it = std::find_if (kHiveSourceNames.begin(), kHiveSourceNames.end(),
                                          [&entry] (const char* name) { return std::strcmp (name, entry.name) == 0; });
            return (int) (it - kHiveSourceNames.begin());
        }
    return -1;
}

bool exportHiveModDestination (int valueIndex, juce::String& target, double& divisor)
{
    const auto& registry = paramRegistry();
    // An index outside the registry is refused before it is used, with target and divisor left as
    // they were.
    if (valueIndex < 0 || valueIndex >= (int) registry.params.size())
        return false;

    const auto& info = registry.params[(size_t) valueIndex];
    const int i = info.instance;
    const juce::String id (info.spec->id);
    // Stays 1 except for the cutoff. It may be written even when the result is false, so it counts
    // only on success.
    divisor = 1.0;

    switch (info.module)
    {
        case ModuleType::filt:
            if (id == "freq" || id == "reso")
            {
                target = "Filter" + juce::String (i + 1) + (id == "freq" ? ":Cutoff" : ":Res");
                // Undoes the factor of filterTarget: an own amount of 54 on the cutoff is a Hive
                // depth of 50.
                divisor = id == "freq" ? 1.08 : 1.0;
                return true;
            }
            return false;

        case ModuleType::osc:
            // Hive targets exist here for two oscillators, so modulation of later slots, where an
            // import may have put a sub, is refused.
            if (i > 1)
                return false;
            for (const auto& [own, hive] : { std::pair { "level", "Volume" }, { "pan", "Pan" }, { "uniDetune", "Detune" } })
                if (id == own)
                {
                    target = "Osc" + juce::String (i + 1) + ":" + hive;
                    return true;
                }
            return false;

        case ModuleType::env:
            // The fourth envelope is left out although it has a section name; kExportSources stops
            // at the third as well.
            if (i > 2)
                return false;
            for (const auto& k : kEnvelopeKeys)
                if (id == k[1])
                {
                    target = juce::String (kEnvelopeSections[i]) + ":" + k[0];
                    return true;
                }
            return false;

        case ModuleType::lfo:
            // Only the rates of the first two LFOs can be written, the same targets that
            // importHiveModTarget accepts.
            if (i > 1 || id != "rate")
                return false;
            target = "LFO" + juce::String (i + 1) + ":Rate";
            return true;

        default:
            return false;
    }
}

} // namespace nemra

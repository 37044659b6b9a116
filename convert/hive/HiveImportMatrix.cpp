/*
 * Turns a Hive preset's effects and its modulation matrix into effect units and routes of the
 * patch. importHiveEffectChain collects the units, from the effect grid when it could be read and
 * otherwise by judging each section's settings, and leaves them in hive.effects. importHiveMatrix
 * then walks the matrix rows, resolves source and targets through the HiveModulation functions and
 * adds a route per target. The chain has to be built first, because effect targets are looked up
 * in hive.effects. What cannot be carried over ends up in hive.notes.
 */
#include "convert/ConvertHelpers.h"
#include "convert/ImportSafety.h"
#include "convert/hive/HiveImport.h"
#include "convert/hive/HiveModulation.h"
#include "fx/FxRack.h"

#include <algorithm>
#include <cmath>

namespace nemra
{

namespace
{

/** A Hive effect section taken without a grid: its level key and the defaults it is compared with. */
struct FxSelection
{
    const char* section;
    // Null for a section with always set, which hiveFxSectionTaken tests before it reads the key.
    const char* levelKey;
    double levelDefault;
    // An empty list means that the level alone decides.
    std::initializer_list<std::pair<const char*, double>> defaults;
    bool always;
};

// The order here is also the order of the effects in the chain when there is no grid.
const FxSelection kFxSelections[] = {
    { "Distort", "Mix", 100.0, { { "Type", 0 }, { "Amount", 5.6 }, { "Tone", 44 }, { "Mix", 100 }, { "Rate", 0 }, { "Crush", 0 } }, false },
    { "Chorus", "Wet", 0.0, { { "Type", 0 }, { "Rate", 11.5 }, { "Depth", 16.5 }, { "Wet", 18.5 } }, false },
    { "Phaser", "Wet", 100.0, { { "Type", 0 }, { "Rate", 50 }, { "FB", 0 }, { "Stereo", 0 }, { "Phase", 0 }, { "Wet", 100 } }, false },
    { "EQ", nullptr, 0.0, {}, true },
    { "Delay", "Mix", 50.0,
      { { "Mode", 2 }, { "LDelay", 6 }, { "RDelay", 7 }, { "Width", 100 }, { "Mix", 50 }, { "FeedBck", 38.5 }, { "HP", 42 }, { "LP", 20 } }, false },
    { "Reverb", "Mix", 0.0, {}, false },
    { "Comp", "Mix", 100.0, { { "Amount", 50.5 }, { "Attack", 5 }, { "Release", 250 }, { "Mix", 100 }, { "Output", 4.2 } }, false },
};

void append (FxUnitList& list, const FxUnitList& units)
{
    list.insert (list.end(), units.begin(), units.end());
}

/** Depth of a Hive filter's envelope or LFO, or an oscillator's vibrato, scaled by a matrix source. */
void addSectionDepth (HiveImport& hive, const juce::String& target, const juce::String& key, double depth, ModSource src)
{
    if (target.startsWith ("Filter"))
    {
        // Callers pass only Filter1, Filter2, Osc1 or Osc2, so the last character gives the index.
        const int f = target.getLastCharacter() - '1';
        const auto freq = hive.destination (ModuleType::filt, f, "freq");
        // EnvNo 0 or 1 picks the second or third envelope, where the two mod envelopes live. The
        // matrix source goes in as the route's second source and scales it.
        if (key == "Env")
            addHiveRoute (hive, (ModSource) (modsrc::env1 + 1 + std::clamp (hive.integer (target, "EnvNo", 0), 0, 1)), freq,
                          1.728 * depth, false, src);
        else
            addHiveRoute (hive, (ModSource) (modsrc::lfo1 + std::clamp (hive.integer (target, "LFONo", 0), 0, 1)), freq,
                          3.456 * depth, true, src);
        return;
    }

    // Same split as in importVibrato, with the same vibrato LFO, so that the matrix moves the main
    // oscillator and its sub together.
    const auto h = (size_t) (target.getLastCharacter() - '1');
    const auto vibrato = (ModSource) (modsrc::lfo1 + 2);
    if (hive.oscOn[h])
        addHiveRoute (hive, vibrato, hive.destination (ModuleType::osc, (int) h, "fine"), depth, true, src);
    if (hive.subSlot[h] >= 0)
        addHiveRoute (hive, vibrato, hive.destination (ModuleType::osc, hive.subSlot[h], "fine"), depth, true, src);
    else if (hive.subOnSub[h])
        addHiveRoute (hive, vibrato, hive.destination (ModuleType::sub, 0, "coarse"), depth / 64.0, true, src);
}

} // namespace

bool hiveFxDiffers (const H2pPreset& preset, const juce::String& section,
                    std::initializer_list<std::pair<const char*, double>> defaults)
{
    // Keys the preset lacks are passed over and do not count as a difference. An empty list yields
    // false, which is why hiveFxSectionTaken checks for it separately.
    return std::any_of (defaults.begin(), defaults.end(), [&] (const auto& entry)
    {
        return preset.has (section, entry.first) && std::abs (preset.getDouble (section, entry.first, 0.0) - entry.second) > 0.01;
    });
}

// A section counts as used when its level is above 0.5 and some setting was moved from its
// default. Chorus with Wet 30 is taken, but with Wet 18.5 and the other defaults untouched it is
// not. A section not in the table is never taken.
bool hiveFxSectionTaken (const H2pPreset& preset, const juce::String& section)
{
    for (const auto& selection : kFxSelections)
        if (section == selection.section)
            return selection.always
                || (preset.getDouble (section, selection.levelKey, selection.levelDefault) > 0.5
                    && (selection.defaults.size() == 0 || hiveFxDiffers (preset, section, selection.defaults)));
    return false;
}

void importHiveEffectChain (HiveImport& hive)
{
    FxUnitList list;

    if (hive.chunks.gridRead)
    {
        // With a grid the chain follows the grid's order and leaves out disabled entries.
        for (const auto& entry : hive.chunks.grid)
            if (entry.enabled)
                append (list, importHiveEffects (hive.preset, hive.headroom, entry.name));
    }
    else
    {
        // Kept apart so that the loop below can tell distortion units from the others, whatever
        // kind they have.
        FxUnitList distortion;
        for (const auto& selection : kFxSelections)
        {
            const juce::String S (selection.section);
            if (! hiveFxSectionTaken (hive.preset, S))
                continue;

            const auto units = importHiveEffects (hive.preset, hive.headroom, S);
            if (S == "Distort")
                distortion = units;
            append (list, units);
        }

        // Distortion that would not be heard: either Amount is at most 2 with no Crush and no
        // Rate, or Mix is zero.
        const bool neutral = (hive.number ("Distort", "Amount", 0.0) <= 2.0 && hive.number ("Distort", "Crush", 0.0) <= 0.0
                              && hive.number ("Distort", "Rate", 0.0) <= 0.0)
                          || hive.number ("Distort", "Mix", 100.0) <= 0.0;

        bool switchedOff = false;
        for (const auto& unit : list)
        {
            const bool isDistortion = std::find (distortion.begin(), distortion.end(), unit) != distortion.end();
            // Whether a section was really on is unknown here, so only audible distortion and the
            // compressor, equalizer and utility units stay on. The rest keep their settings but
            // are disabled, and a note tells the user.
            const bool keep = isDistortion ? ! neutral
                                           : (unit->kind == FxType::Compressor || unit->kind == FxType::Equalizer
                                              || unit->kind == FxType::Utility);
            if (! keep)
            {
                setFxParamByName (*unit, "enable", 0.0f);
                switchedOff = true;
            }
        }

        if (switchedOff)
            hive.notes.add ("Effects imported switched off (this preset's effect grid could not be read): switch on the ones the preset uses");
    }

    // importHiveMatrix finds the units for targets such as Reverb:Mix in this list.
    hive.effects = list;
    for (auto& node : fx::fxTreeFromList (list))
        hive.patch.racks[0].push_back (std::move (node));
}

void importHiveMatrix (HiveImport& hive)
{
    int unmatched = 0;
    std::vector<HiveTarget> targets;

    for (int k = 1; k <= 12; ++k)
    {
        const auto M = "MM" + juce::String (k);
        if (hive.integer (M, "Active", 0) == 0)
            continue;

        const int sourcePosition = hive.integer (M, "Source", 0);
        const ModSource src = importHiveModSource (hive, sourcePosition);
        const int via = hive.integer (M, "Via", 0);
        // Via 0 or below means no second source, which a route expresses as 0.
        const ModSource aux = via >= 1 ? importHiveModSource (hive, via) : 0;

        for (const char* const j : { "1", "2" })
        {
            const auto dest = hive.preset.getString (M, juce::String ("Dest") + j);
            const double depth = hive.number (M, juce::String ("Depth") + j, 0.0);
            // The negated test also drops a depth that is not a number. Tiny depths must not get
            // further, as filterTarget divides by the depth.
            if (dest.isEmpty() || dest == "none:assigned" || ! (std::abs (depth) >= 0.01))
                continue;

            const auto target = dest.upToFirstOccurrenceOf (":", false, false);
            const auto key = dest.fromFirstOccurrenceOf (":", false, false);
            // These targets are depths of other modulations and not parameters, so they become a
            // second route scaled by the matrix source.
            const bool filterDepth = (target == "Filter1" || target == "Filter2") && (key == "Env" || key == "Mod");
            const bool vibratoDepth = (target == "Osc1" || target == "Osc2") && key == "Vibrato";

            if (filterDepth || vibratoDepth)
            {
                // The matrix source already takes the route's second source, which leaves no place
                // for a Via.
                if (src == 0 || aux != 0)
                {
                    ++unmatched;
                    addNoteOnce (hive.notes, "Modulation not rebuilt: " + dest + " through a second source");
                }
                else
                {
                    addSectionDepth (hive, target, key, depth, src);
                }
                continue;
            }

            // On success targets may still be empty, when the preset's oscillator or sub is not in
            // the patch. Then no route is added and nothing is counted as unmatched.
            if (src == 0 || ! importHiveModTarget (hive, dest, depth, targets))
            {
                ++unmatched;
                const auto& names = hive.preset.sourceNames;
                // A negative position has no name, and one past the preset's list shows as a
                // question mark.
                const juce::String name = sourcePosition < 0 ? juce::String() : (sourcePosition < names.size() ? names[sourcePosition] : "?");
                addNoteOnce (hive.notes, "Modulation not rebuilt: " + name + " -> " + dest);
                continue;
            }

            const bool bipolar = isBipolarHiveSource (src);
            for (const auto& t : targets)
            {
                // Depth 50 from KeyFollow to a cutoff gives 2 * 50 * 1.08 = 108, while from
                // velocity it gives 54.
                const double a = (bipolar ? 2.0 : 1.0) * depth * t.factor;
                addHiveRoute (hive, src, t.destination, a, bipolar, aux);
                // For that 108 the fixed route gets about 9.78. It carries the same second source,
                // so that the offset is scaled along with the key route.
                if (src == modsrc::note)
                    addHiveRoute (hive, modsrc::fixed, t.destination, kHiveKeyFollowOffset * a, false, aux);
            }
        }
    }

    if (unmatched > 0)
        hive.notes.add (juce::String (unmatched) + " modulation target(s) have no counterpart");
    if (hive.slotCount > 63)
        hive.notes.add ("More modulations than Nemra's matrix holds");
}

} // namespace nemra

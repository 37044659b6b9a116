#pragma once

#include "convert/hive/H2pPreset.h"
#include "convert/hive/HiveEffects.h"
#include "convert/hive/UhmScript.h"
#include "model/ModRouting.h"
#include "model/Patch.h"

#include <juce_core/juce_core.h>

#include <array>
#include <initializer_list>
#include <memory>
#include <utility>

namespace nemra
{

namespace dsp
{
class Wavetable;
}

/** Largest Hive preset file that is read. */
constexpr std::int64_t kMaxHivePresetBytes = std::int64_t (16) << 20;

/** Own route instances of the oscillators, noise, sub and filters. */
namespace hiveroute
{
constexpr int oscA = 0, noise = 3, sub = 4, filter1 = 5, filter2 = 6;
}

/** The working state of one Hive import. */
struct HiveImport
{
    explicit HiveImport (const H2pPreset& p) : preset (p) {}

    const H2pPreset& preset;
    HiveChunks chunks;
    juce::File wavetableFolder;
    UhmBudget wavetableWork; // shared by every table the preset loads
    Patch patch;
    juce::StringArray notes;
    int slotCount = 0;
    int transpose = 0;

    std::array<bool, 2> oscOn {};
    std::array<bool, 3> slotUsed {};
    std::array<std::shared_ptr<const dsp::Wavetable>, 2> table;
    std::array<double, 2> wtPos {}, wtSmooth {};
    std::array<int, 2> autoMode {};
    std::array<double, 3> unisonDb {};
    bool noiseUsed = false;
    std::array<bool, 2> noiseFrom {};

    std::array<double, 2> subLevel {}, subPitch {};
    std::array<bool, 2> subToF1 {}, subToF2 {}, subActive {};
    std::array<int, 2> subWave {};
    std::array<int, 2> subSlot { -1, -1 };
    std::array<bool, 2> subOnSub {}, subPlaced {};
    std::array<ModDestination, 2> subLevelDest {};
    bool ownSubUsed = false;

    std::array<double, 2> resGainDb {};
    bool series = false;
    std::array<double, 2> filterVolume { 100.0, 100.0 }, filterGain {};
    std::array<bool, 2> levelModulated {};
    std::array<double, 2> volumeDb {};
    double headroom = 1.0;
    FxUnitList effects; // every unit the effect step made, flat, in rack order

    // Parameter access by id; every write goes through the parameter's spec.
    float get (ModuleType module, int instance, const char* id) const;
    void set (ModuleType module, int instance, const char* id, double value);
    ModDestination destination (ModuleType module, int instance, const char* id) const;

    // Preset values of a section.
    double number (const juce::String& section, const juce::String& key, double fallback) const { return preset.getDouble (section, key, fallback); }
    int integer (const juce::String& section, const juce::String& key, int fallback) const { return preset.getInt (section, key, fallback); }
    bool on (const juce::String& section, const juce::String& key, double fallback) const { return number (section, key, fallback) != 0.0; }
};

/** Opens a ".h2p" file as an own sound. */
bool importHivePreset (const juce::File& file, Patch& out, juce::String& error);

/** The whole conversion of a Hive preset text; the name becomes the patch name. Wavetable files
    come from the Hive wavetable folder (or the given one). The output changes only on success. */
bool importHiveText (const juce::String& text, const juce::String& name, Patch& out, juce::String& error);
bool importHiveText (const juce::String& text, const juce::String& name, const juce::File& wavetableFolder, Patch& out,
                     juce::String& error);

/** The factor by which the import of the preset lowers the oscillator levels (its headroom). */
double hiveHeadroom (const H2pPreset& preset);

/** Where the import of a preset puts its sources: the headroom, and per Hive sub oscillator
    whether it sounds, the own slot that plays it (-1 none) and whether the own sub plays it. */
struct HiveLayout
{
    double headroom = 1.0;
    std::array<bool, 2> subActive {};
    std::array<int, 2> subSlot { -1, -1 };
    std::array<bool, 2> subOnSub {};
};
HiveLayout hiveLayout (const H2pPreset& preset);

/** The own sub oscillator's shape, level factor and phase that play Hive sub wave 0..9. */
struct HiveOwnSubShape
{
    int shape;
    double levelFactor;
    double phase;
};
const HiveOwnSubShape& hiveOwnSubShape (int wave);

/** Route instance output: into the filters with the balance the two switches ask for. */
void setHiveRouting (HiveImport& hive, int routeInstance, bool toFilter1, bool toFilter2);

/** The depth of the first active Hive matrix slot aimed at the target ("Osc1:Volume"); 0 when none. */
double hiveModDepth (const HiveImport& hive, const juce::String& target);
bool isHiveModulated (const HiveImport& hive, const juce::String& target);

/** Writes the next of the first 64 modulation slots; -1 (nothing written) when they are used
    up, the source is none, the amount is below 0.01 in magnitude or the destination is empty. */
int addHiveRoute (HiveImport& hive, ModSource source, ModDestination destination, double amount, bool bipolar,
                  ModSource aux = 0);

/** Level compensation in dB of an oscillator slot playing u unison voices. */
double hiveUnisonDb (int voices);

/** The level an own filter gets when the Hive preset modulates its volume or gain. */
double hiveFilterLevel (double volume, double gainDb);

/** The loudness in dB the Hive filter path adds to a route instance's signal. */
double hivePathGainDb (const HiveImport& hive, int routeInstance);

// Steps of the import, in the driver's order.
void importHiveOscillators (HiveImport& hive);
void importHiveSubs (HiveImport& hive);
void importHiveFilters (HiveImport& hive);
void balanceHiveLevels (HiveImport& hive);
void importHiveEnvelopes (HiveImport& hive);
void importHiveLfos (HiveImport& hive);
void importHiveVoice (HiveImport& hive);
void importHiveMasterVolume (HiveImport& hive);
void importHiveEffectChain (HiveImport& hive);
void importHiveMatrix (HiveImport& hive);

/** True when the section holds one of the keys with a value more than 0.01 from its default. */
bool hiveFxDiffers (const H2pPreset& preset, const juce::String& section,
                    std::initializer_list<std::pair<const char*, double>> defaults);

/** Whether the import of a preset without an effect grid takes the effect section: its level
    above 0.5 and a setting off Hive's defaults (the EQ always). */
bool hiveFxSectionTaken (const H2pPreset& preset, const juce::String& section);

/** Folder of Hive presets: documents/u-he/Hive.data/Presets/Hive. */
juce::File hivePresetFolder();

} // namespace nemra

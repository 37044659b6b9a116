#pragma once

// The exporter's working object, shared by the module writers of the Serum 2 export sources.

#include "convert/serum2/SerumExport.h"
#include "model/ContentLocations.h"
#include "model/Patch.h"

#include <initializer_list>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nemra::serumexport
{

/** Chooses the module a Serum 2 key is written into; null leaves the parameter out. */
using ModulePicker = std::function<cbor::Value* (const std::string& key)>;

/** An Array of `count` nulls. */
cbor::Value nulls (int count);

/** The Serum 2 kind (0 Wavetable .. 4 Multisample) of an oscillator; other types count as 0. */
int oscillatorKind (const Patch& patch, int osc);

/** The sub-module name of a kind ("WTOsc" ...), without the oscillator number. */
const char* oscillatorKindModule (int kind);

/** Where an oscillator key goes for a kind: the kind's sub-module, "Oscillator", the first
    kind's sub-module that takes it, or null. */
const char* oscillatorModuleFor (int kind, const std::string& key);

/** The Serum 2 slot (0..63) of each of the sound's slots, -1 for none. A used slot below 64 keeps
    its number; a used slot past it takes, in slot order, the lowest slot below 64 that no used
    slot takes, -1 once none is left. A route on a route's setting, which the export leaves out,
    takes no slot. An unused slot below 64 keeps its number unless a moved slot took it. */
std::array<int, kNumModSlots> serumSlotPlaces (const Patch& patch);

class Writer
{
public:
    Writer (const Patch& p, cbor::Value& root, juce::StringArray& n)
        : patch (p), payload (root), notes (n), slotPlaces (serumSlotPlaces (p))
    {
    }

    /** Every module writer, in the order later writers rely on. */
    void writeAll();

    const Patch& patch;
    cbor::Value& payload;
    juce::StringArray& notes;
    std::array<std::vector<std::shared_ptr<fx::FxUnit>>, kNumFxRacks> rackUnits;
    juce::StringArray keptReferences; // paths written back as Serum 2 references, for one note
    const std::array<int, kNumModSlots> slotPlaces; // serumSlotPlaces of the sound

    /** Every parameter of the module instance with a Serum 2 key goes where the picker says. */
    void writeParams (ModuleType type, int instance, const ModulePicker& pick, const juce::String& label);

    /** The parameters whose keys are in `names` into payload[prefix + instance]. */
    void writeSimple (ModuleType type, int instance, const std::string& prefix, const std::set<std::string>& names,
                      const juce::String& label);

    void writeOscillator (int index);
    void writeWavetable (cbor::Value& module, const OscSource& source, bool useDefault);
    void writeSampleData (cbor::Value& module, const OscSource& source);
    void writeNoise();

    /** In place of missing content: the Serum 2 reference the import kept for this stored path,
        written over `erased` and the reference members; false (nothing written) when none. */
    bool writeKeptReference (cbor::Value& module, const KeptReference& kept, const juce::String& path, ContentKind kind,
                             std::initializer_list<const char*> erased);
    void writeSub();
    void writeLfos();
    void writeMacros();
    void writeScalars();
    void writeSlots();
    void writeGlobal();
    void writeSequencers();
    void writeRacks();

    /** Serum 2's module type, key and module number of a modulation destination; false when
        Serum 2 has no such target. */
    bool serumDestination (int valueIndex, std::uint32_t fxId, int fxParam, std::string& type, std::string& key,
                           int& moduleId) const;
};

} // namespace nemra::serumexport

#pragma once

// The exporter's working object, shared by the module writers of the Serum 2 export sources.

#include "convert/serum2/SerumExport.h"
#include "model/Patch.h"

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

class Writer
{
public:
    Writer (const Patch& p, cbor::Value& root, juce::StringArray& n) : patch (p), payload (root), notes (n) {}

    /** Every module writer, in the order later writers rely on. */
    void writeAll();

    const Patch& patch;
    cbor::Value& payload;
    juce::StringArray& notes;
    std::array<std::vector<std::shared_ptr<fx::FxUnit>>, kNumFxRacks> rackUnits;

    /** Every parameter of the module instance with a Serum 2 key goes where the picker says. */
    void writeParams (ModuleType type, int instance, const ModulePicker& pick, const juce::String& label);

    /** The parameters whose keys are in `names` into payload[prefix + instance]. */
    void writeSimple (ModuleType type, int instance, const std::string& prefix, const std::set<std::string>& names,
                      const juce::String& label);

    void writeOscillator (int index);
    void writeNoise();
    void writeSub();
    void writeLfos();
    void writeMacros();
    void writeScalars();
    void writeSlots();
    void writeGlobal();
    void writeSequencers();
    void writeRacks();
};

} // namespace nemra::serumexport

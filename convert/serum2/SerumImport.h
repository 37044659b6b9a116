#pragma once

#include "convert/serum2/SerumPresetFile.h"
#include "model/ContentLocations.h"
#include "model/Patch.h"

#include <juce_core/juce_core.h>

#include <array>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace nemra::dsp
{
struct SampleBuffer;
}

namespace nemra
{

/** The working record of one Serum 2 import. */
struct SerumImportContext
{
    const cbor::Value& root;  // the payload Map
    Patch& patch;             // the patch being filled (not the caller's)
    std::set<std::string> ignored; // "Label.kKey" or "Label.kKey=text", sorted and unique
    std::array<std::vector<std::shared_ptr<fx::FxUnit>>, kNumFxRacks> rackUnits; // null: not imported

    /** Appends an import note unless the same text is there already. */
    void note (const juce::String& text);
};

/** Reads a Serum 2 preset into `out`. On failure returns false with `error` set and leaves `out`
    as it was. Any thread: keeps no state between calls. */
bool importSerumPreset (const juce::File& file, Patch& out, juce::String& error);

/** The import of a decoded file: what importSerumPreset does after reading it; `fileName` names
    a sound without a name. */
bool importSerumPresetData (const SerumPresetFile& file, const juce::String& fileName, Patch& out, juce::String& error);

/** Applies every module of the payload to the patch in the fixed order, then the ignored note. */
void importSerumModules (SerumImportContext& context);

/** Writes the values of one plainParams Map (may be null) into a module instance. */
void readSerumPlainParams (SerumImportContext& context, ModuleType type, int instance, const cbor::Value* params,
                           const char* label);

/** A Serum 2 curve object into a breakpoint curve, its first kMaxCurvePoints points; false, with
    the curve untouched, below two points. */
bool importSerumCurve (const cbor::Value& object, Curve& out);

/** Serum 2 parameter key to parameter index, per module type; built once, read-only. */
using SerumKeyTable = std::unordered_map<std::string, int>;
const SerumKeyTable& serumKeyTable (ModuleType type);
void buildSerumKeyTables();

/** Keys dropped without being listed when a module does not know them. */
const std::set<std::string>& serumSilentKeys();

// Sound sources
void importSerumOscillator (SerumImportContext& context);
void importSerumWavetable (SerumImportContext& context, int osc, const cbor::Value* module);
void importSerumSample (SerumImportContext& context, int osc, const cbor::Value* module);
void importSerumMultiSample (SerumImportContext& context, int osc, const cbor::Value* module);
void importSerumNoise (SerumImportContext& context);

/** The audio of an embedded-audio object ("data", "sampleRate", "table_name"); null when it holds none. */
std::shared_ptr<dsp::SampleBuffer> decodeSerumEmbeddedAudio (const cbor::Value* object, const juce::String& name);
/** The audio of an embedded "data" member at the rate; null when it holds none. */
std::shared_ptr<dsp::SampleBuffer> decodeSerumEmbeddedAudio (const cbor::Value* data, const cbor::Value* sampleRate,
                                                             const juce::String& name);

// Effects
void importSerumFxRack (SerumImportContext& context);
std::shared_ptr<fx::FxUnit> importSerumEffect (SerumImportContext& context, const cbor::Value& element);

/** Most levels of splitter bands (the rack itself counts as one) and entries of one rack. */
constexpr int kMaxSerumRackLevels = 4;
constexpr int kMaxSerumRackEntries = 99;

// Modulation
void importSerumLfos (SerumImportContext& context);
void importSerumPointModBuses (SerumImportContext& context);
void importSerumMacros (SerumImportContext& context);
void importSerumModSlots (SerumImportContext& context);
ModDestination findSerumTarget (SerumImportContext& context, const cbor::Value& slot);
ModSource mapSerumModSource (int serumNumber);
cbor::Value dropSerumCurveKeys (cbor::Value params);

// Arpeggiator and clips
void importSerumSequencers (SerumImportContext& context);
std::vector<SeqNote> importSerumClipNotes (const cbor::Value* clip, bool arpPattern);

/** The members of a wavetable (Tables), sample (Samples) or noise (Noises) sub-module that name
    and shape its content from Serum 2's library, the relative and the absolute path first. */
const std::vector<std::string>& serumReferenceMembers (ContentKind kind);

/** The reference members of the sub-module that are texts or finite numbers, kept as read for
    content that is not on this machine. */
KeptReference keepSerumReference (const cbor::Value& module, ContentKind kind);

namespace serum
{
/** Member readers for the import: a missing object or member reads as absent. */
const cbor::Value* member (const cbor::Value* object, const char* key);
const cbor::Value* mapMember (const cbor::Value* object, const char* key);
const cbor::Value* plainParams (const cbor::Value* module);
/** The number of a Bool, Integer or Float member; not finite counts as absent. */
std::optional<double> number (const cbor::Value* value);
double numberOr (const cbor::Value* value, double fallback);
/** The text of a Text member, else empty. */
juce::String text (const cbor::Value* value);
/** A Map with members, an Array or NumberArray with elements. */
bool hasContent (const cbor::Value* value);
/** The Map member prefix + instance number of the payload, or null. */
const cbor::Value* indexedModule (const cbor::Value& root, const char* prefix, int instance);
/** Audio and data from a file play through filters and mixers: what is not finite becomes 0. */
void zeroNonFinite (std::vector<float>& values);
/** Path text to file name: backslashes as slashes, after the last slash, extension kept or not. */
juce::String fileNameOf (const juce::String& path, bool withoutExtension);
} // namespace serum

} // namespace nemra

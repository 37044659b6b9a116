/*
 * Builds a Serum 2 preset by overwriting the decoded built-in start state with the values of a
 * prepared patch, then encoding the tree together with a separate header. exportSerumPreset drives
 * this: it decodes, prepares the patch, runs Writer::writeAll, adds the document members, sorts
 * the keys and writes the file. The writer's methods share one payload tree, one patch and one
 * list of notes, so whatever they leave untouched keeps its start state value. Racks must be
 * written before modulation slots, and sorting comes after the last key is added.
 */
#include "convert/serum2/SerumExport.h"

#include "convert/ExportPreparation.h"
#include "convert/serum2/SerumExportWriter.h"
#include "convert/serum2/SerumPresetFile.h"
#include "engine/EngineConfig.h"
#include "fx/FxType.h"
#include "model/ContentLocations.h"

namespace nemra
{

namespace serumexport
{

namespace
{

// Each call gives a fresh map with the value Float 0.0 under each key, for interface values that
// only need a neutral entry.
cbor::Value mapOfZeros (std::initializer_list<const char*> keys)
{
    auto m = cbor::Value::map();
    for (const char* key : keys)
        m[key] = cbor::Value (0.0);
    return m;
}

cbor::Value arrayOf (int count, const cbor::Value& item)
{
    auto a = cbor::Value::array();
    a.items.assign ((std::size_t) count, item);
    return a;
}

} // namespace

// Walks the specs of a module type and lets `pick` choose the payload module for each Serum 2 key.
// A null from `pick` leaves the parameter out, which is how callers restrict a module to the keys
// it takes and how writeGlobal splits one module over two.
void Writer::writeParams (ModuleType type, int instance, const ModulePicker& pick, const juce::String& label)
{
    const auto& info = moduleInfo (type);
    for (int i = 0; i < info.numParams; ++i)
    {
        const ParamSpec& spec = info.specs[i];
        // A parameter without a Serum 2 key has no place in the tree and is passed over without a
        // note.
        if (spec.serumKey == nullptr)
            continue;
        if (auto* module = pick (std::string (spec.serumKey)))
            writeSerumParamValue (notes, *module, spec, patch.getParam (type, instance, i), label);
    }
}

void Writer::writeSimple (ModuleType type, int instance, const std::string& prefix, const std::set<std::string>& names,
                          const juce::String& label)
{
    // The reference stays good through the loop because writeParams adds keys inside this module
    // only, never a new one beside it. Instances count from 0 here but from 1 in the labels: the
    // first filter is "VoiceFilter0" and its notes say "Filter 1".
    auto& module = payload[prefix + std::to_string (instance)];
    writeParams (type, instance, [&] (const std::string& key) { return names.count (key) != 0 ? &module : nullptr; },
                 label);
}

void Writer::writeAll()
{
    for (int i = 0; i < kNumOscillators; ++i)
        writeOscillator (i);
    writeNoise();
    writeSub();
    // Comes after the oscillators, noise and sub, so the references gathered by then share one
    // note.
    if (! keptReferences.isEmpty())
        notes.add ("Kept as references to Serum 2 content not on this machine: " + keptReferences.joinIntoString (", "));

    for (int i = 0; i < 2; ++i)
        writeSimple (ModuleType::filt, i, "VoiceFilter", serumFilterNames(), "Filter " + juce::String (i + 1));
    for (int i = 0; i < 4; ++i)
        writeSimple (ModuleType::env, i, "Env", serumEnvelopeNames(), "Envelope " + juce::String (i + 1));

    writeLfos();
    writeMacros();

    for (int i = 0; i < 7; ++i)
        writeSimple (ModuleType::route, i, "RoutingSlot", serumRoutingNames(), "Routing");

    writeGlobal();
    writeScalars();
    writeRacks(); // before the slots, which address effects by their place in rackUnits
    writeSlots();
    writeSequencers();

    if (patch.sequencer.chord.on)
        notes.add ("Chords on one key not carried over");
    if (! patch.morphSetData.isEmpty())
        notes.add ("Morph corners not carried over");
}

// Spreads the global parameters over Global0 and VoicePanel0; a key found in both name sets goes
// to Global0, the same preference serumDestination has. The point modulation buses and their
// assignments follow.
void Writer::writeGlobal()
{
    // Looked up afresh for each key: adding a missing module may move the others.
    writeParams (ModuleType::global, 0,
                 [&] (const std::string& key) -> cbor::Value*
                 {
                     if (serumGlobalNames().count (key) != 0)
                         return &payload["Global0"];
                     return serumVoicePanelNames().count (key) != 0 ? &payload["VoicePanel0"] : nullptr;
                 },
                 "Global");

    // The sixteen bus parameters must lie next to each other from pointBus1 on, since bus b is
    // read at firstBus + b. Bus 3, for example, goes to LFOPointModBus3, and serumDestination
    // reverses the same sum.
    static const int firstBus = paramIndexInModule (ModuleType::global, "pointBus1");
    for (int b = 0; b < 16; ++b)
        payload["LFOPointModBus" + std::to_string (b)]["plainParams"]["kParamValue"]
            = cbor::Value ((double) patch.getParam (ModuleType::global, 0, firstBus + b));

    // Without point modulations the payload's assignments stay as they are; otherwise the whole
    // array is replaced, not extended.
    if (patch.pointMods.empty())
        return;

    auto assignments = cbor::Value::array();
    for (const auto& mod : patch.pointMods)
    {
        auto entry = cbor::Value::map();
        entry["busID"] = cbor::Value (mod.bus);
        entry["lfoID"] = cbor::Value (mod.lfo);
        entry["lfoType"] = cbor::Value (0);
        entry["pointID"] = cbor::Value (mod.point);
        entry["target"] = cbor::Value (mod.target);
        assignments.items.push_back (std::move (entry));
    }
    payload["lfoPointModAssignments"] = std::move (assignments);
}

} // namespace serumexport

juce::File serumPresetFolder()
{
    auto folder = ContentLocations::instance().serum2PresetFolder();
    // The fallback under the user's documents applies only when no folder is given. "Presets" is
    // appended in both cases, and nothing is created on disk here.
    if (folder == juce::File())
        folder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                     .getChildFile ("Xfer")
                     .getChildFile ("Serum 2 Presets");
    return folder.getChildFile ("Presets");
}

void writeSerumDocument (cbor::Value& payload, const Patch& patch)
{
    payload["GranularOsc"] = serumexport::arrayOf (3, serumexport::mapOfZeros ({ "kUIParamDisplayXYInput" }));
    payload["MultiSampleOsc"] = serumexport::arrayOf (3, serumexport::mapOfZeros ({ "kUIParamMultiSampleOverviewMouseTag" }));
    payload["Osc"] = serumexport::arrayOf (5, serumexport::mapOfZeros ({ "kUIParamAutoSyncSlicing",
                                                                        "kUIParamShowMarkerAnimations",
                                                                        "kUIParamZoomToStartEnd" }));
    payload["SpectralOsc"] = serumexport::arrayOf (3, serumexport::mapOfZeros ({ "kUIParamDisplayXYInput",
                                                                                "kUIParamShowWaveformDisplay" }));
    payload["WTOsc"] = serumexport::arrayOf (3, serumexport::mapOfZeros ({ "kUIParamWTOverviewMouseTag" }));

    // The reference is used up before the next top-level key is added, because adding one may move
    // the other modules.
    auto& clipPlayer = payload["ClipPlayer"];
    clipPlayer["kUIParamPianoRollNotePreview"] = cbor::Value (1.0);
    clipPlayer["kUIParamPreviewClip"] = cbor::Value (0.0);
    // A selected clip already in the payload wins, so this has to run after writeAll; the zero
    // only fills a gap.
    if (clipPlayer.find ("kUIParamSelectedClip") == nullptr)
        clipPlayer["kUIParamSelectedClip"] = cbor::Value (0.0);

    payload["Filter"]["kUIParamMixOrGain"] = cbor::Value (0.0);
    payload["SerumGUI"]["kUIParamShowKeyboard"] = cbor::Value (1.0);
    payload["SerumGUI"]["kUIParamShowMidiOut"] = cbor::Value (0.0);
    payload["arpBankDisplayName"] = cbor::Value ("");
    payload["clipBankDisplayName"] = cbor::Value ("");
    payload["fileType"] = cbor::Value ("SerumPreset");
    payload["presetName"] = serumText (patch.name.isEmpty() ? juce::String ("Nemra") : patch.name);
    payload["presetAuthor"] = serumText (patch.author);
    payload["presetDescription"] = serumText (patch.description);

    // The category becomes the only tag; an empty one gives an empty array, which still replaces
    // the tags of the start state.
    auto tags = cbor::Value::array();
    if (patch.category.isNotEmpty())
        tags.items.push_back (serumText (patch.category));
    payload["tags"] = std::move (tags);
}

// Works on copies throughout and touches the disk only in the final step, so a failure to decode
// leaves an existing file as it was. Notes may already have been added when writing fails.
bool exportSerumPreset (const Patch& patch, const juce::File& file, juce::StringArray& notes, juce::String& error)
{
    const auto& startBytes = serumStartState();
    SerumPresetFile start;
    juce::String decodeError;
    if (! decodeSerumPresetFile (startBytes.getData(), startBytes.getSize(), start, decodeError))
    {
        error = "Serum 2's start state: " + decodeError;
        return false;
    }

    // A copy, since the header of `start` is still needed further down.
    cbor::Value payload = start.data;
    payload.erase ("component");

    juce::StringArray removed;
    // Effects are judged by whether their kind has a foreign tag, the same test filterSerumRack
    // applies later. The removed names are collected separately so that they get their own
    // wording, which says that the level is kept.
    const Patch prepared = dropUnsupportedEffects (prepareForExport (patch, notes, true),
                                                   [] (FxType kind) { return fx::fxForeignTag (kind) != nullptr; },
                                                   removed);
    for (const auto& name : removed)
        notes.add (name + " has no Serum counterpart (left out, its level kept)");

    // The order matters: writeSerumDocument looks for a clip selection that is already there, and
    // keys added after sortKeys would be out of order.
    serumexport::Writer writer (prepared, payload, notes);
    writer.writeAll();
    writeSerumDocument (payload, prepared);
    payload.sortKeys();

    // The var takes shared ownership of the object, so the raw pointer is good for as long as
    // headerVar lives and must not be deleted.
    auto* header = new juce::DynamicObject();
    const juce::var headerVar (header);
    header->setProperty ("fileType", "SerumPreset");
    header->setProperty ("presetAuthor", prepared.author);
    header->setProperty ("presetDescription", prepared.description);
    header->setProperty ("presetName", prepared.name.isEmpty() ? juce::String ("Nemra") : prepared.name);
    // Taken over from the start state's header; a property missing there becomes a void var.
    for (const char* name : { "product", "productVersion", "url", "vendor", "version" })
        header->setProperty (name, start.header.getProperty (name, juce::var()));
    juce::Array<juce::var> tags;
    if (prepared.category.isNotEmpty())
        tags.add (prepared.category);
    header->setProperty ("tags", tags);

    // The checks run from left to right. An empty encoding has to stop here, because
    // replaceWithData deletes the target when it is given no bytes. A parent folder that already
    // exists counts as success.
    const auto bytes = encodeSerumPresetFile (headerVar, payload);
    if (bytes.isEmpty() || ! file.getParentDirectory().createDirectory()
        || ! file.replaceWithData (bytes.getData(), bytes.getSize()))
    {
        error = "could not write " + file.getFullPathName();
        return false;
    }
    return true;
}

} // namespace nemra

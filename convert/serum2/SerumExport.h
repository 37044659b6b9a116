#pragma once

#include "convert/serum2/Cbor.h"
#include "fx/FxRack.h"
#include "model/Curve.h"
#include "model/ParamSpec.h"
#include "model/SequencerSettings.h"

#include <juce_core/juce_core.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace nemra
{

struct Patch;

namespace dsp
{
struct SampleBuffer;
}

/** Saves the sound as a Serum 2 preset, on top of the built-in start state. What Serum 2 cannot
    hold is appended to `notes` (never cleared). False with `error` set when the start state is
    damaged or the file cannot be written. The sound itself is not changed. */
bool exportSerumPreset (const Patch& patch, const juce::File& file, juce::StringArray& notes, juce::String& error);

/** Serum 2's preset folder ("Presets" inside its content folder). */
juce::File serumPresetFolder();

/** The bytes of the built-in start state: a complete default Serum 2 preset file. */
const juce::MemoryBlock& serumStartState();

/** The document-level members: interface values, file type, name, author, description, tags. */
void writeSerumDocument (cbor::Value& payload, const Patch& patch);

// Serum 2 parameter keys ------------------------------------------------------------------------

/** Fills `names` (cleared first) with "kParam" + each non-empty word of the blank-separated list. */
void splitSerumParamNames (std::set<std::string>& names, const char* words);

/** The set splitSerumParamNames makes of the words. */
std::set<std::string> serumParamNames (const char* words);

const std::set<std::string>& serumFilterNames();
const std::set<std::string>& serumEnvelopeNames();
const std::set<std::string>& serumRoutingNames();
const std::set<std::string>& serumVoicePanelNames();
const std::set<std::string>& serumGlobalNames();

const std::set<std::string>& serumOscillatorNames();
/** The keys of an oscillator kind's sub-module (0 Wavetable .. 4 Multisample; others as 0). */
const std::set<std::string>& serumOscKindNames (int kind);
const std::set<std::string>& serumNoiseNames();
const std::set<std::string>& serumSubNames();
const std::set<std::string>& serumLfoNames();
const std::set<std::string>& serumMacroNames();
const std::set<std::string>& serumModSlotNames();

/** The keys an effect module of this tag takes; empty for an unknown tag. */
const std::set<std::string>& serumFxNames (const std::string& tag);

/** Serum 2's type number of an effect tag; 0 when unknown. */
int serumFxTypeNumber (const std::string& tag);

/** Serum 2's number of a modulation source; -1 when it has none. */
int serumSourceNumber (std::uint8_t source);

/** The rack without entries Serum 2 cannot hold (units shared); their kinds' names are added
    to `dropped` once each. Entries without a unit vanish silently. */
std::vector<FxNode> filterSerumRack (const std::vector<FxNode>& rack, juce::StringArray& dropped);

/** One unit as an entry of a Serum 2 "FX" array; choices Serum 2 lacks become notes. */
cbor::Value writeSerumEffect (juce::StringArray& notes, const fx::FxUnit& unit);

/** Module name + "." + key to the number Serum 2 addresses the parameter by inside its module. */
std::map<std::string, int> serumParamIds();

/** The identifier of a parameter of a Serum 2 module type ("Env", "kParamAttack"); 0 when unknown. */
int serumParamId (const std::string& moduleType, const std::string& key);

/** Writes one plain value into the module's "plainParams" under the spec's Serum 2 key: a keyed
    choice as its key's text, anything else as a Float. A choice Serum 2 lacks is not written
    and gives the note label + ": " + name + " " + choice + " has no Serum counterpart" (once). */
void writeSerumParamValue (juce::StringArray& notes, cbor::Value& module, const ParamSpec& spec, float value,
                           const juce::String& label);

/** A breakpoint curve as a Serum 2 curve object. */
cbor::Value writeSerumCurve (const Curve& curve);

/** The sample's channels, each a NumberArray (left, then right when present). */
cbor::Value serumAudioData (const dsp::SampleBuffer& sample);

/** A Text of the string's UTF-8 bytes. */
cbor::Value serumText (const juce::String& text);

/** A Float 1.0 or 0.0. */
cbor::Value serumFlag (bool on);

/** The notes of a clip or pattern as Serum 2 note maps. */
cbor::Value writeSerumClipNotes (const std::vector<SeqNote>& notes);

} // namespace nemra

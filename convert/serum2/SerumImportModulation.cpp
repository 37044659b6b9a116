/*
 * Imports LFOs, point modulation, macros and the 64 modulation slots from the payload into the
 * patch. A slot's source numbers are turned into this system's sources by display name, and its
 * target texts into either a parameter index or an effect id with a parameter. Targets on effects
 * are found through context.rackUnits, so the racks must be imported first. Point assignments
 * likewise need the LFO shapes in place. What has no counterpart is dropped, in many cases with a
 * note.
 */
#include "convert/serum2/SerumImport.h"

#include "convert/ImportSafety.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nemra
{

using namespace serum;
using Kind = cbor::Value::Kind;

namespace
{

constexpr int kLfoType = 9;
constexpr int kLfoTypePath = 1;
constexpr int kGlobalPointBus1 = 43;
constexpr int kNumSerumMacros = 8;
constexpr int kNumSerumModSlots = 64;

/** Serum 2's source numbers 0 to 60, by the display names of this system's sources. */
constexpr const char* kSerumSourceNames[] = {
    "None", "Mod Wheel", "Env 1", "Env 2", "Env 3", "Env 4",
    "LFO 1", "LFO 2", "LFO 3", "LFO 4", "LFO 5", "LFO 6", "LFO 7", "LFO 8", "LFO 9", "LFO 10",
    "Velocity", "Note", "Aftertouch", "Poly Aftertouch", "Noise", "Note-On Rand 1", "Note-On Rand 2",
    "Note-On Alt 1", "Note-On Alt 2",
    "Macro 1", "Macro 2", "Macro 3", "Macro 4", "Macro 5", "Macro 6", "Macro 7", "Macro 8",
    "Pitch Bend", "MPE X", "MPE Y", "MPE Z", "Release Velocity", "Fixed",
    "None", "None", "None", "None", "None", "None", "None", "None", "None", "None", // clip and arp note attributes
    "Osc A", "Osc B", "Osc C", "Sub", "Filter 1", "Filter 2", "Active Voices", "Voice Mod 1", "Voice Mod 2",
    "Voice Index", "Note-On Rand (Discrete)", "Note-On Rand (Discrete)",
};

// Covers the ten "None" entries at 39 to 48 of the name table, so the two must be changed
// together.
bool isNoteAttribute (double serumNumber)
{
    return serumNumber >= 39.0 && serumNumber <= 48.0;
}

// Callers pass -1 as the fallback for ids, so that a missing id fails their range check.
int truncatedOr (const cbor::Value* value, int fallback)
{
    const auto n = number (value);
    return n ? toIntChecked (*n) : fallback;
}

struct TargetModule
{
    const char* type;
    ModuleType module;
};

// All five oscillator kinds lead to the same module type and therefore share one key table.
constexpr TargetModule kTargetModules[] = {
    { "WTOsc", ModuleType::osc },      { "SampleOsc", ModuleType::osc }, { "GranularOsc", ModuleType::osc },
    { "SpectralOsc", ModuleType::osc }, { "MultiSampleOsc", ModuleType::osc }, { "VoiceFilter", ModuleType::filt },
    { "Env", ModuleType::env },        { "LFO", ModuleType::lfo },       { "Macro", ModuleType::macro },
    { "ModSlot", ModuleType::mod },    { "RoutingSlot", ModuleType::route },
};

} // namespace

// Number 7 reads "LFO 2" from the table and returns the source with exactly that display name.
// Renaming a source without changing the table would make its imports come out as none.
ModSource mapSerumModSource (int serumNumber)
{
    if (serumNumber < 0 || serumNumber >= (int) std::size (kSerumSourceNames))
        return modsrc::none;

    for (int s = 0; s < kNumModSources; ++s)
        if (std::strcmp (modSourceName (s), kSerumSourceNames[serumNumber]) == 0)
            return (ModSource) s;
    return modsrc::none;
}

// Takes a copy, so the payload keeps both keys. They are removed because the slot import reads
// them itself as curve switches, and readSerumPlainParams should neither apply nor list them.
cbor::Value dropSerumCurveKeys (cbor::Value params)
{
    params.erase ("kParamMainCurveData");
    params.erase ("kParamAuxCurveData");
    return params;
}

void importSerumLfos (SerumImportContext& context)
{
    auto& patch = context.patch;
    for (int i = 0; i < kNumLfos; ++i)
    {
        const auto* lfo = indexedModule (context.root, "LFO", i);
        if (lfo == nullptr)
            continue;

        readSerumPlainParams (context, ModuleType::lfo, i, plainParams (lfo), "LFO");

        if (const auto* data = mapMember (lfo, "curveData"); data != nullptr && data->size() > 0)
        {
            Curve curve;
            curve.reset();
            // The patch's shape is replaced only when the curve was read; otherwise the LFO keeps
            // the one it had, along with its loop point.
            if (importSerumCurve (*data, curve))
            {
                patch.lfoShapes[(std::size_t) i] = std::move (curve);
                if (const auto* loop = member (data, "loopbackPointNum"))
                {
                    const int n = truncatedOr (loop, -1);
                    const int points = (int) patch.lfoShapes[(std::size_t) i].points.size();
                    // The loop point must lie before the last point: with 4 points, 2 is kept and
                    // 3 becomes -1.
                    patch.lfoLoopBack[(std::size_t) i] = n >= 0 && n < points - 1 ? n : -1;
                }
            }
        }

        // Written even when the member is missing, which leaves the name empty.
        patch.lfoShapeNames[(std::size_t) i] = text (member (lfo, "curveDisplayName"));

        if (patch.getParam (ModuleType::lfo, i, kLfoType) == (float) kLfoTypePath)
            context.note ("LFO " + juce::String (i + 1) + ": path mode is approximated");
    }
}

void importSerumPointModBuses (SerumImportContext& context)
{
    auto& patch = context.patch;
    for (int i = 0; i < kNumPointBuses; ++i)
        if (const auto value = number (member (plainParams (indexedModule (context.root, "LFOPointModBus", i)), "kParamValue")))
            patch.param (ModuleType::global, 0, kGlobalPointBus1 + i) = (float) std::clamp (*value, -1.0, 1.0);

    const auto* list = member (&context.root, "lfoPointModAssignments");
    if (list == nullptr || list->kind != Kind::Array)
        return;

    for (const auto& item : list->items)
    {
        const int bus = truncatedOr (member (&item, "busID"), -1);
        const int lfo = truncatedOr (member (&item, "lfoID"), -1);
        const int point = truncatedOr (member (&item, "pointID"), -1);
        const int target = truncatedOr (member (&item, "target"), 0);
        const auto lfoType = number (member (&item, "lfoType"));

        // The range of `lfo` has to be tested before its shape is indexed further down in the same
        // condition. A point must exist in the imported shape, so an LFO with 3 points takes
        // points 0 to 2.
        if (bus < 0 || bus >= kNumPointBuses || lfo < 0 || lfo >= kNumLfos || target < 0 || target > 2
            || (lfoType && *lfoType > 0.5) || point < 0
            || point >= (int) patch.lfoShapes[(std::size_t) lfo].points.size())
            continue;

        patch.pointMods.push_back ({ bus, lfo, point, target });
    }

    // Runs once over the complete list, since the limits apply to a bus and to the patch as a
    // whole.
    if (const int dropped = capPointMods (patch.pointMods); dropped > 0)
        context.note ("Point modulation: " + juce::String (dropped) + " repeated or excess assignments left out (at most "
                      + juce::String (kMaxPointModsPerBus) + " a bus, " + juce::String (kMaxPointMods) + " in all)");
}

void importSerumMacros (SerumImportContext& context)
{
    for (int i = 0; i < kNumSerumMacros; ++i)
    {
        const auto* macro = indexedModule (context.root, "Macro", i);
        if (macro == nullptr)
            continue;

        readSerumPlainParams (context, ModuleType::macro, i, plainParams (macro), "Macro");
        // An empty name does not replace the one the patch already has.
        if (const auto name = text (member (macro, "name")); name.isNotEmpty())
            context.patch.macroNames[(std::size_t) i] = name;
    }
}

// Returns a destination with either a parameter index or an effect id and parameter set; one left
// at its defaults means no target. The key is looked up in the same tables that
// readSerumPlainParams uses, so a parameter that can be imported can also be modulated.
ModDestination findSerumTarget (SerumImportContext& context, const cbor::Value& slot)
{
    ModDestination result;
    const auto typeText = text (member (&slot, "destModuleTypeString"));
    const auto nameText = text (member (&slot, "destModuleParamName"));
    const auto type = typeText.toStdString();
    const auto name = nameText.toStdString();
    const int id = truncatedOr (member (&slot, "destModuleID"), 0);

    if (type.empty() || type == "None")
        return result;

    if (type.size() >= 2 && type[0] == 'F' && type[1] == 'X')
    {
        // The number holds rack and position: 203 is rack 2, position 3. The tests run from left
        // to right, so the sign and the rack are checked before the rack's list is touched, and a
        // null entry ends in the note below.
        const int rack = id / 100;
        const int position = id % 100;
        if (id >= 0 && rack < kNumFxRacks && position < (int) context.rackUnits[(std::size_t) rack].size())
            if (const auto& unit = context.rackUnits[(std::size_t) rack][(std::size_t) position])
                if (const int p = fx::findFxParamByForeignKey (unit->kind, name); p >= 0)
                {
                    result.fxId = (std::int32_t) unit->id;
                    result.fxParam = p;
                    return result;
                }
        context.note ("Modulation target not found: " + typeText + "." + nameText);
        return result;
    }

    if (type == "LFOPointModBus")
    {
        // The bus number alone decides the target; the parameter name is not read.
        if (id >= 0 && id < kNumPointBuses)
            result.paramIndex = paramRegistry().valueIndex (ModuleType::global, 0, kGlobalPointBus1 + id);
        return result;
    }

    ModuleType module;
    int instance = id;
    if (type == "Oscillator")
    {
        // Numbers 0 to 2 are oscillators, 3 is the noise and higher ones the sub, which matches
        // "Oscillator4" in the module import. A negative number stays an oscillator instance and
        // is dropped by the range check below.
        module = id <= 2 ? ModuleType::osc : (id == 3 ? ModuleType::noise : ModuleType::sub);
        instance = id <= 2 ? id : 0;
    }
    else if (type == "NoiseOsc" || type == "SubOsc" || type == "Global" || type == "VoicePanel")
    {
        // These modules are imported as instance 0, so the number in the slot is not used.
        module = type == "NoiseOsc" ? ModuleType::noise : (type == "SubOsc" ? ModuleType::sub : ModuleType::global);
        instance = 0;
    }
    else
    {
        const auto* entry = std::find_if (std::begin (kTargetModules), std::end (kTargetModules),
                                          [&] (const TargetModule& t) { return type == t.type; });
        if (entry == std::end (kTargetModules))
        {
            context.note ("Modulation of " + typeText + " is not supported yet");
            return result;
        }
        module = entry->module;
    }

    // Must come before valueIndex, which is given the instance as it stands.
    if (instance < 0 || instance >= moduleInfo (module).instances)
        return result;

    const auto& table = serumKeyTable (module);
    if (const auto found = table.find (name); found != table.end())
        result.paramIndex = paramRegistry().valueIndex (module, instance, found->second);
    else
        context.note ("Modulation target not supported: " + typeText + "." + nameText);
    return result;
}

void importSerumModSlots (SerumImportContext& context)
{
    for (int i = 0; i < kNumSerumModSlots; ++i)
    {
        const auto* module = indexedModule (context.root, "ModSlot", i);
        if (module == nullptr)
            continue;

        // A slot keeps its number, so a target of type "ModSlot" still names the right slot.
        auto& slot = context.patch.modSlots[(std::size_t) i];
        bool mainCurve = false;
        bool auxCurve = false;
        if (const auto* params = plainParams (module))
        {
            mainCurve = numberOr (member (params, "kParamMainCurveData"), 0.0) > 0.5;
            auxCurve = numberOr (member (params, "kParamAuxCurveData"), 0.0) > 0.5;
            // Parameters are read before the source is looked at, so a slot without a source still
            // gets its values, but no target or curves.
            const auto rest = dropSerumCurveKeys (*params);
            readSerumPlainParams (context, ModuleType::mod, i, &rest, "ModSlot");
        }

        const auto* sourceMember = member (module, "source");
        const auto sources = sourceMember != nullptr ? sourceMember->asFloats() : std::vector<float>();
        if (sources.empty())
            continue;

        const auto truncated = [] (float v) { return toIntChecked (v); };
        // The first number is the main source and the second, if present, the auxiliary one.
        slot.source = mapSerumModSource (truncated (sources[0]));
        slot.auxSource = sources.size() > 1 ? mapSerumModSource (truncated (sources[1])) : modsrc::none;
        if (isNoteAttribute (truncated (sources[0])) || (sources.size() > 1 && isNoteAttribute (sources[1])))
            context.note ("Clip / arp note-attribute modulation is not supported yet");

        const auto target = findSerumTarget (context, *module);
        // All three fields are copied together, so a slot without a target gets the defaults in
        // each of them.
        slot.dest = target.paramIndex;
        slot.fxId = target.fxId;
        slot.fxParam = target.fxParam;

        if (const auto* flex = member (module, "flex"); flex != nullptr && flex->kind == Kind::Array)
        {
            // The places are fixed: entry 0 is the main curve and entry 1 the auxiliary one, even
            // if only the latter is switched on. A curve whose switch is off is not read, and one
            // that importSerumCurve refuses turns its slot switch off.
            if (mainCurve && flex->items.size() > 0 && hasContent (&flex->items[0]))
                slot.curveOn = importSerumCurve (flex->items[0], slot.curve);
            if (auxCurve && flex->items.size() > 1 && hasContent (&flex->items[1]))
                slot.auxCurveOn = importSerumCurve (flex->items[1], slot.auxCurve);
        }
    }
}

} // namespace nemra

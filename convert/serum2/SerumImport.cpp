/*
 * Fills a Patch from a decoded Serum 2 payload, a tree of values looked up by text keys. The file
 * entry point decodes and hands over to the data entry point, which runs the module importers on a
 * local patch through one shared SerumImportContext. Plain parameters go through a table per
 * module type, from Serum key to parameter index. Keys and choice names without a match collect in
 * the context and become one note at the end. Later importers read what earlier ones stored, so
 * their order matters.
 */
#include "convert/serum2/SerumImport.h"

#include "convert/ImportSafety.h"
#include "model/SafeValueTree.h"
#include "model/SafeText.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace nemra
{

// ------------------------------------------------------------------------------ member readers

namespace serum
{

const cbor::Value* member (const cbor::Value* object, const char* key)
{
    return object != nullptr ? object->find (key) : nullptr;
}

// A member of another kind comes back as null just like a missing one, so calls can be nested
// without checks in between, as in plainParams (mapMember (sub, "SubOsc4")).
const cbor::Value* mapMember (const cbor::Value* object, const char* key)
{
    const auto* m = member (object, key);
    return m != nullptr && m->kind == cbor::Value::Kind::Map ? m : nullptr;
}

const cbor::Value* plainParams (const cbor::Value* module)
{
    return mapMember (module, "plainParams");
}

std::optional<double> number (const cbor::Value* value)
{
    if (value == nullptr)
        return std::nullopt;

    switch (value->kind)
    {
        case cbor::Value::Kind::Bool:
        case cbor::Value::Kind::Integer:
        case cbor::Value::Kind::Float:
        {
            const double v = value->asNumber (0.0);
            if (std::isfinite (v))
                return v;
            return std::nullopt;
        }
        default: return std::nullopt;
    }
}

double numberOr (const cbor::Value* value, double fallback)
{
    return number (value).value_or (fallback);
}

juce::String text (const cbor::Value* value)
{
    if (value == nullptr || value->kind != cbor::Value::Kind::Text)
        return {};
    return textFromUtf8 (value->text);
}

bool hasContent (const cbor::Value* value)
{
    if (value == nullptr)
        return false;
    switch (value->kind)
    {
        case cbor::Value::Kind::Map:
        case cbor::Value::Kind::Array:
        case cbor::Value::Kind::NumberArray: return value->size() > 0;
        default: return false;
    }
}

const cbor::Value* indexedModule (const cbor::Value& root, const char* prefix, int instance)
{
    return mapMember (&root, (prefix + std::to_string (instance)).c_str());
}

void zeroNonFinite (std::vector<float>& values)
{
    for (auto& v : values)
        if (! std::isfinite (v))
            v = 0.0f;
}

juce::String fileNameOf (const juce::String& path, bool withoutExtension)
{
    // "Drums\Kick.v2.wav" gives "Kick.v2.wav", and without its extension "Kick.v2", since only the
    // last dot counts. A path without a slash is taken whole.
    const auto name = path.replaceCharacter ('\\', '/').fromLastOccurrenceOf ("/", false, false);
    return withoutExtension && name.containsChar ('.') ? name.upToLastOccurrenceOf (".", false, false) : name;
}

} // namespace serum

// ----------------------------------------------------------------------------------- context

void SerumImportContext::note (const juce::String& text)
{
    addNoteOnce (patch.notes, text);
}

// ---------------------------------------------------------------------------------- key tables

namespace
{

// Parameters whose spec has no Serum key are not entered, so no payload key reaches them through
// these tables. The reference is not const, yet imports on several threads share it: nothing may
// write to it after the build.
std::array<SerumKeyTable, kNumModuleTypes>& keyTables()
{
    // Built once behind the static's thread-safe initialisation, read-only afterwards.
    static std::array<SerumKeyTable, kNumModuleTypes> tables = [] {
        std::array<SerumKeyTable, kNumModuleTypes> t;
        for (int m = 0; m < kNumModuleTypes; ++m)
        {
            const auto& info = moduleInfo ((ModuleType) m);
            for (int p = 0; p < info.numParams; ++p)
                if (const char* key = info.specs[p].serumKey; key != nullptr)
                    t[(std::size_t) m].emplace (key, p); // a repeated key stays with its first parameter
        }
        return t;
    }();
    return tables;
}

} // namespace

void buildSerumKeyTables()
{
    keyTables();
}

const SerumKeyTable& serumKeyTable (ModuleType type)
{
    return keyTables()[(std::size_t) type];
}

const std::set<std::string>& serumSilentKeys()
{
    static const std::set<std::string> keys { "kParamDefaultMode", "kParamProgram", "kParamUseUltraOnRender",
                                              "kParamYAxisAssignment", "kParamMidiOut" };
    return keys;
}

// ------------------------------------------------------------------------------- plain values

void readSerumPlainParams (SerumImportContext& context, ModuleType type, int instance, const cbor::Value* params,
                           const char* label)
{
    if (params == nullptr || params->kind != cbor::Value::Kind::Map)
        return;

    const auto& table = serumKeyTable (type);
    const auto& info = moduleInfo (type);

    for (const auto& [key, value] : params->members)
    {
        // The found index serves both the spec and the patch. Unknown keys are listed without the
        // instance number, so the same key in "Env0" and "Env3" makes one entry.
        const auto found = table.find (key);
        if (found == table.end())
        {
            if (serumSilentKeys().count (key) == 0)
                context.ignored.insert (std::string (label) + "." + key);
            continue;
        }

        const auto& spec = info.specs[found->second];
        if (value.kind == cbor::Value::Kind::Text)
        {
            // A choice is stored as its index. An unknown name leaves the parameter at its present
            // value.
            const int choice = spec.findChoice (value.text);
            if (choice >= 0)
                context.patch.param (type, instance, found->second) = constrain (spec, (float) choice);
            else
                context.ignored.insert (std::string (label) + "." + key + "=" + value.text);
        }
        else if (const auto n = serum::number (&value))
        {
            // A plain cast of a double beyond float's range is undefined, hence clampToFloat
            // before constrain. A value that is neither text nor a finite number changes nothing
            // and is not listed.
            context.patch.param (type, instance, found->second) = constrain (spec, clampToFloat (*n));
        }
    }
}

bool importSerumCurve (const cbor::Value& object, Curve& out)
{
    const auto* xs = object.find ("xVals");
    const auto* ys = object.find ("yVals");
    if (xs == nullptr || ys == nullptr)
        return false;

    const auto x = xs->asFloats();
    const auto y = ys->asFloats();
    const auto* bendsMember = object.find ("curveVals");
    const auto bends = bendsMember != nullptr ? bendsMember->asFloats() : std::vector<float>();

    // Coordinates without a partner are dropped: 5 x values and 4 y values give 4 points.
    const std::size_t n = std::min ({ x.size(), y.size(), kMaxCurvePoints });
    if (n < 2)
        return false;

    // NaN fails both comparisons of the clamp and lands on the low end.
    const auto clamp = [] (float v, float lo, float hi) { return v > lo ? std::min (v, hi) : lo; };

    std::vector<CurvePoint> points (n);
    for (std::size_t i = 0; i < n; ++i)
    {
        points[i].x = clamp (x[i], 0.0f, 1.0f);
        // The y axis is turned over: a stored 0.25 becomes 0.75. Bends go from 0..1 to -1..1, so
        // 0.75 becomes 0.5, and a point without a bend gets 0, the same as a stored 0.5.
        points[i].y = clamp (1.0f - y[i], 0.0f, 1.0f);
        points[i].bend = i < bends.size() ? clamp (2.0f * bends[i] - 1.0f, -1.0f, 1.0f) : 0.0f;
    }
    out.setPoints (std::move (points));
    return true;
}

// -------------------------------------------------------------------------------- module order

namespace
{

const cbor::Value* rootModule (const SerumImportContext& context, const std::string& key)
{
    return serum::mapMember (&context.root, key.c_str());
}

void importPlainModules (SerumImportContext& context, const char* prefix, int count, ModuleType type)
{
    for (int i = 0; i < count; ++i)
        if (const auto* module = serum::indexedModule (context.root, prefix, i))
            readSerumPlainParams (context, type, i, serum::plainParams (module), prefix);
}

// A missing or empty object leaves the curve and its switch alone. Otherwise the switch follows
// the result: on if the curve was read, off if importSerumCurve refused it.
void importScalarCurve (const cbor::Value* scalars, const char* key, Curve& curve, bool& on)
{
    const auto* object = serum::mapMember (scalars, key);
    if (object != nullptr && object->size() > 0)
        on = importSerumCurve (*object, curve);
}

} // namespace

// Two orders must hold. Point modulation follows the LFOs, because its assignments are checked
// against the point counts of the imported shapes. Modulation slots follow the effect racks,
// because effect targets are looked up in context.rackUnits, which importSerumFxRack fills.
void importSerumModules (SerumImportContext& context)
{
    importSerumOscillator (context);
    importSerumNoise (context);

    if (const auto* sub = rootModule (context, "Oscillator4"))
    {
        // Both maps feed the one sub instance, so a key present in both ends with the value from
        // "SubOsc4", read second.
        readSerumPlainParams (context, ModuleType::sub, 0, serum::plainParams (sub), "Oscillator(Sub)");
        readSerumPlainParams (context, ModuleType::sub, 0, serum::plainParams (serum::mapMember (sub, "SubOsc4")),
                              "SubOsc");
    }

    importPlainModules (context, "VoiceFilter", 2, ModuleType::filt);
    importPlainModules (context, "Env", 4, ModuleType::env);
    importSerumLfos (context);
    importSerumPointModBuses (context);
    importSerumMacros (context);
    importPlainModules (context, "RoutingSlot", 7, ModuleType::route);
    // Global0 and VoicePanel0 share global instance 0; for a key in both, VoicePanel0 wins.
    readSerumPlainParams (context, ModuleType::global, 0, serum::plainParams (rootModule (context, "Global0")), "Global");
    readSerumPlainParams (context, ModuleType::global, 0, serum::plainParams (rootModule (context, "VoicePanel0")),
                          "VoicePanel");

    if (const auto* scalars = rootModule (context, "scalars"))
    {
        importScalarCurve (scalars, "velo", context.patch.velocityCurve, context.patch.velocityCurveOn);
        importScalarCurve (scalars, "note", context.patch.noteCurve, context.patch.noteCurveOn);
    }

    importSerumFxRack (context);
    importSerumModSlots (context);
    importSerumSequencers (context);

    // Has to come after the last importer that reads parameters, effects included, or its entries
    // would be missing from the note.
    if (! context.ignored.empty())
    {
        juce::StringArray entries;
        for (const auto& entry : context.ignored)
            entries.add (textFromUtf8 (entry));
        context.patch.notes.add ("Ignored Serum parameters: " + entries.joinIntoString (", "));
    }
}

// -------------------------------------------------------------------------------------- entry

bool importSerumPresetData (const SerumPresetFile& file, const juce::String& fileName, Patch& out, juce::String& error)
{
    if (file.data.kind != cbor::Value::Kind::Map)
    {
        error = "Serum 2 data is not a map";
        return false;
    }

    try
    {
        // Filled locally and moved to `out` as the last step, so running out of memory halfway
        // cannot leave the caller a half-filled patch.
        Patch patch;
        patch.source = "Serum 2";

        // The payload goes before the file header. A Text member counts even when empty: an empty
        // "presetName" hides the header's name, and the sound then takes the file name.
        const auto metadata = [&] (const char* key)
        {
            if (const auto* m = file.data.find (key); m != nullptr && m->kind == cbor::Value::Kind::Text)
                return serum::text (m);
            if (auto* header = file.header.getDynamicObject())
                return header->getProperty (key).toString();
            return juce::String();
        };
        patch.name = metadata ("presetName");
        patch.author = metadata ("presetAuthor").trim();
        patch.description = metadata ("presetDescription");

        // Holds references to file.data and the local patch, so it must not outlive either.
        SerumImportContext context { file.data, patch, {}, {} };
        importSerumModules (context);

        if (patch.name.isEmpty())
            patch.name = fileName;

        out = std::move (patch);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        error = "out of memory";
        return false;
    }
}

bool importSerumPreset (const juce::File& file, Patch& out, juce::String& error)
{
    SerumPresetFile decoded;
    if (! readSerumPresetFile (file, decoded, error))
        return false;

    return importSerumPresetData (decoded, file.getFileNameWithoutExtension(), out, error);
}

} // namespace nemra

/*
 * Builds and edits patches in code, from the init patch to oscillator tables, LFO shapes, mod
 * routes and effect units. Parameter lists reach the patch through setParam, which constrains each
 * value by its spec, while the writable patchParam and setMacro store past that check. A route is
 * made in two steps: findFreeModSlot picks the slot, then the slot's source and destination are
 * filled in and setModAmount writes its amount and polarity as ordinary mod parameters. addEffect
 * returns the unit it put in the rack, and addFxModulation needs that unit, so the effect comes
 * before its route.
 */
#include "factory/PatchKit.h"

#include "engine/sample/BuiltinWavetables.h"
#include "engine/EngineConfig.h"
#include "engine/sample/SampleImport.h"
#include "fx/FxFactory.h"
#include "fx/FxType.h"
#include "model/ContentLocations.h"
#include "model/ParamTables.h"

#include <algorithm>
#include <cstring>

namespace nemra
{

namespace
{

constexpr int kKitModSlots = 64; // routes placed in code use the slots the host can see

struct ModSlotParams
{
    int amount = paramIndexInModule (ModuleType::mod, "amount");
    int bipolar = paramIndexInModule (ModuleType::mod, "bipolar");
};

// The two indexes are looked up by name on the first call and kept, so adding further routes costs
// no string search.
const ModSlotParams& modSlotParams()
{
    static const ModSlotParams params;
    return params;
}

void setParam (Patch& patch, ModuleType module, int instance, int index, float value)
{
    const auto& info = moduleInfo (module);
    patch.param (module, instance, index) = constrain (info.specs[index], value);
}

/** The curve bend (-1..1) of a curvature, as the shape editor stores it. */
float bendFor (float curvature)
{
    // Percent 50 is a straight segment: 0 gives -1, 50 gives 0 and 100 gives 1.
    return 0.02f * (bendPercentFor (curvature) - 50.0f);
}

} // namespace

Patch newPatch (const juce::String& name, const juce::String& category)
{
    Patch p = makeInitPatch();
    p.name = name;
    p.category = category;
    p.author = "Nemra";
    p.source = "Nemra";
    return p;
}

void setParams (Patch& patch, ModuleType module, int instance, const ParamList& params)
{
    for (const auto& [index, value] : params)
        setParam (patch, module, instance, index, value);
}

Patch& setOscParams (Patch& patch, int osc, const ParamList& params)
{
    setParams (patch, ModuleType::osc, osc, params);
    return patch;
}

Patch& setLfoParams (Patch& patch, int lfo, const ParamList& params)
{
    setParams (patch, ModuleType::lfo, lfo, params);
    return patch;
}

float& patchParam (Patch& patch, ModuleType module, int instance, const char* id)
{
    return patch.param (module, instance, paramIndexInModule (module, id));
}

float patchParam (const Patch& patch, ModuleType module, int instance, const char* id)
{
    return patch.getParam (module, instance, paramIndexInModule (module, id));
}

int findFreeModSlot (const Patch& patch)
{
    const int count = std::min ((int) patch.modSlots.size(), kKitModSlots);
    for (int i = 0; i < count; ++i)
    {
        const auto& slot = patch.modSlots[(size_t) i];
        // An effect target counts only with both a unit id and a parameter, so a slot holding just
        // one of them is still free, whereas a source or a dest alone keeps the slot taken.
        const bool fxTarget = slot.fxId != 0 && slot.fxParam >= 0;
        if (slot.source == modsrc::none && slot.dest < 0 && ! fxTarget)
            return i;
    }
    return -1;
}

void setModAmount (Patch& patch, int slot, ModSource source, float amount, bool bipolar)
{
    // A source that is bipolar by nature overrides a false argument. An amount of 30 is stored as
    // 60; 70 becomes 140 and is clamped to 100.
    if (bipolar || isBipolarModSource (source))
    {
        amount *= 2.0f;
        bipolar = true;
    }
    setParam (patch, ModuleType::mod, slot, modSlotParams().amount, std::clamp (amount, -100.0f, 100.0f));
    setParam (patch, ModuleType::mod, slot, modSlotParams().bipolar, bipolar ? 1.0f : 0.0f);
}

int addModulation (Patch& patch, ModSource source, ModuleType module, int instance, int parameter, float amount,
                   bool bipolar, ModSource aux)
{
    const int slot = findFreeModSlot (patch);
    if (slot < 0)
        return -1;

    auto& s = patch.modSlots[(size_t) slot];
    s.source = source;
    s.auxSource = aux;
    s.dest = paramRegistry().valueIndex (module, instance, parameter);
    // Wipes a half-filled effect target, which findFreeModSlot accepts as free, so the route has
    // one destination.
    s.fxId = 0;
    s.fxParam = -1;
    setModAmount (patch, slot, source, amount, bipolar);
    return slot;
}

int addFxModulation (Patch& patch, ModSource source, const std::shared_ptr<fx::FxUnit>& unit, int parameter,
                     float amount, bool bipolar)
{
    if (unit == nullptr)
        return -1;
    const int slot = findFreeModSlot (patch);
    if (slot < 0)
        return -1;

    auto& s = patch.modSlots[(size_t) slot];
    s.source = source;
    s.dest = -1;
    // The slot keeps the unit's id and no pointer, so it neither owns the unit nor keeps it alive.
    s.fxId = (std::int32_t) unit->id;
    s.fxParam = parameter;
    setModAmount (patch, slot, source, amount, bipolar);
    return slot;
}

void setLfoShape (Patch& patch, int lfo, Shape shape, const juce::String& name)
{
    patch.lfoShapes[(size_t) lfo].setPoints (std::move (shape));
    patch.lfoShapeNames[(size_t) lfo] = name;
}

void setMacro (Patch& patch, int index, const juce::String& name, float value)
{
    static const int valueIndex = paramIndexInModule (ModuleType::macro, "value");
    patch.macroNames[(size_t) index] = name;
    patch.param (ModuleType::macro, index, valueIndex) = value;
}

Shape decayShape()
{
    // A bend belongs to the point where its segment starts, so the closing point carries 0.
    return { { 0.0f, 1.0f, -bendFor (5.5f), 0 }, { 1.0f, 0.0f, 0.0f, 0 } };
}

Shape rampUpShape()
{
    return { { 0.0f, 0.0f, 0.0f, 0 }, { 1.0f, 1.0f, 0.0f, 0 } };
}

Shape rampDownShape()
{
    return { { 0.0f, 1.0f, 0.0f, 0 }, { 1.0f, 0.0f, 0.0f, 0 } };
}

Shape triangleShape()
{
    return { { 0.0f, 0.0f, 0.0f, 0 }, { 0.5f, 1.0f, 0.0f, 0 }, { 1.0f, 0.0f, 0.0f, 0 } };
}

Shape sineShape()
{
    const float c = bendFor (1.75f);
    // The first and last points share y = 0.5, so repeated cycles join without a jump. The bend
    // changes sign from each quarter to the next.
    return { { 0.0f, 0.5f, -c, 0 },
             { 0.25f, 1.0f, c, 0 },
             { 0.5f, 0.5f, -c, 0 },
             { 0.75f, 0.0f, c, 0 },
             { 1.0f, 0.5f, 0.0f, 0 } };
}

Shape stepShape (const std::vector<float>& values)
{
    // Has to come before values.back(), which needs at least one element.
    if (values.empty())
        return { { 1.0f, 0.0f, 0.0f, 0 } };

    Shape shape;
    const auto n = (float) values.size();
    for (size_t i = 0; i < values.size(); ++i)
        shape.push_back ({ (float) i / n, values[i], 0.0f, 1 });
    // Repeats the last value at x = 1 so the final step lasts its full width: {0.2, 0.8} gives (0,
    // 0.2), (0.5, 0.8) and (1, 0.8).
    shape.push_back ({ 1.0f, values.back(), 0.0f, 0 });
    return shape;
}

std::shared_ptr<fx::FxUnit> addEffect (Patch& patch, FxType kind, const FxParamList& params, int rack)
{
    auto unit = fx::createFx (kind, fx::nextFxId());
    if (unit == nullptr)
        return nullptr;

    for (const auto& [id, value] : params)
    {
        const int index = fx::findFxParam (kind, id.c_str());
        if (index >= 0)
            unit->setParam (index, value);
    }

    FxNode node;
    // The node and the caller share one unit, so a later setParam through the returned pointer
    // changes the effect in the patch.
    node.unit = unit;
    node.bands.resize ((size_t) fx::splitterBandCount (kind));
    patch.racks[(size_t) std::clamp (rack, 0, kNumFxRacks - 1)].push_back (std::move (node));
    return unit;
}

void setOscBuiltinTable (Patch& patch, int osc, const std::string& name)
{
    auto table = dsp::builtin::getWavetable (name);
    if (table == nullptr)
        return;

    // Only the table fields change here; the caller still has to enable the oscillator and pick
    // its type, as PresetBuilder::wavetable does.
    auto& source = patch.oscSources[(size_t) osc];
    source.wavetable = std::move (table);
    source.tableName = juce::String (name);
    source.tablePath = "nemra:" + juce::String (name);
    source.tableEmbedded = false;
    source.tableMorph = 0;
}

bool loadOscTableFile (Patch& patch, int osc, const juce::File& file)
{
    auto table = dsp::loadWavetableFile (file);
    if (table == nullptr)
        return false;

    auto& source = patch.oscSources[(size_t) osc];
    source.wavetable = std::move (table);
    source.tableName = file.getFileNameWithoutExtension();
    source.tablePath = ContentLocations::instance().makeRelative (ContentKind::Tables, file);
    source.tableEmbedded = false;
    source.tableMorph = 0; // reloads take the file's own interpolation, as this load did
    return true;
}

int indexOfName (const char* const* names, int count, const char* name)
{
    if (names == nullptr || name == nullptr)
        return -1;
    for (int i = 0; i < count; ++i)
        if (names[i] != nullptr && std::strcmp (names[i], name) == 0)
            return i;
    return -1;
}

int filterTypeIndex (const char* name)
{
    static const int type = paramIndexInModule (ModuleType::filt, "type");
    const auto& spec = filtParamSpecs[type];
    // The label's position is also the value the choice parameter stores, so callers can write the
    // result straight to "type".
    return indexOfName (spec.choiceLabels, spec.numChoices, name);
}

int warpModeIndex (const char* name)
{
    static const int mode = paramIndexInModule (ModuleType::osc, "warpMode");
    const auto& spec = oscParamSpecs[mode];
    return indexOfName (spec.choiceLabels, spec.numChoices, name);
}

} // namespace nemra

/*
 * Builds the effect racks of a patch from the payload's "FXRack" maps. Each list entry becomes one
 * effect unit or a null, and the flat list is then turned into a tree in which splitters hold
 * bands of further effects. The flat list stays in context.rackUnits, where the modulation import
 * later finds effects by position. Splitters nested too deep are therefore removed from both the
 * tree and the list.
 */
#include "convert/serum2/SerumImport.h"

#include "convert/ImportSafety.h"
#include "engine/sample/SampleImport.h"
#include "fx/FxFactory.h"
#include "model/ContentLocations.h"
#include "model/SafeValueTree.h"
#include "model/SafeText.h"

#include <algorithm>
#include <cmath>

namespace nemra
{

using namespace serum;
using Kind = cbor::Value::Kind;

namespace
{

constexpr int kFilterType = 3;
constexpr int kHyperUnison = 5;

bool isFxTag (const std::string& key)
{
    return key.size() >= 2 && key[0] == 'F' && key[1] == 'X';
}

// The tag comes from the payload and labels the ignored entries. Unlike the module reader, this
// one has no silent keys: each key the effect kind does not know is listed.
void readEffectParams (SerumImportContext& context, fx::FxUnit& unit, const std::string& tag, const cbor::Value* params)
{
    if (params == nullptr)
        return;

    for (const auto& [key, value] : params->members)
    {
        const int index = fx::findFxParamByForeignKey (unit.kind, key);
        if (index < 0)
        {
            context.ignored.insert (tag + "." + key);
            continue;
        }

        if (value.kind == Kind::Text)
        {
            const int choice = unit.specs[index].findChoice (value.text);
            if (choice >= 0)
                unit.setParam (index, (float) choice);
            else
                context.ignored.insert (tag + "." + key + "=" + value.text);
        }
        else if (const auto n = number (&value))
        {
            unit.setParam (index, clampToFloat (*n));
        }
    }
}

/** Serum 2's unison voices as the dimension effect's count: halves up, 5 and 7 to the next even count. */
int hyperUnison (const cbor::Value* params)
{
    const auto u = number (member (params, "kParamUnison"));
    if (! u)
        return 4;

    // Values within a billionth of a whole number count as whole, so 3.0000000001 stays 3 instead
    // of being raised to 4. Then 2.5 gives 3, 5 gives 6, 16 is limited to 8 and 0 becomes 1.
    int v;
    if (std::abs (*u - std::round (*u)) >= 0.000000001)
        v = toIntChecked (std::ceil (*u));
    else
    {
        v = toIntChecked (std::round (*u));
        v = v == 5 ? 6 : (v == 7 ? 8 : v);
    }
    return std::clamp (v, 1, 8);
}

// Embedded audio comes first; the paths are tried only when it is missing or decodes to nothing.
// With neither audio nor a path the unit is left without an impulse and no note is made.
void importImpulse (SerumImportContext& context, fx::FxUnit& unit, const cbor::Value& module)
{
    const auto relative = text (member (&module, "relativePathToIR"));
    const auto absolute = text (member (&module, "pathToIR"));

    if (const auto* embedded = member (&module, "embeddedIR"))
    {
        unit.impulse = decodeSerumEmbeddedAudio (embedded, member (&module, "sampleRate"), "Embedded IR");
    }

    if (unit.impulse != nullptr || (relative.isEmpty() && absolute.isEmpty()))
        return;

    const auto file = ContentLocations::instance().resolveInside (ContentKind::Impulses, relative, absolute);
    if (! isSafeRegularFile (file))
    {
        context.note ("Impulse response not found: " + (relative.isNotEmpty() ? relative : absolute));
        return;
    }

    if (auto loaded = dsp::loadSampleFile (file))
    {
        // The path is set on a copy, so the buffer that loadSampleFile returned keeps its own. The
        // relative path is preferred over the full one.
        auto copy = std::make_shared<dsp::SampleBuffer> (*loaded);
        copy->path = (relative.isNotEmpty() ? relative : file.getFullPathName()).toStdString();
        unit.impulse = std::move (copy);
    }
}

/** Leaves out splitters whose bands would lie deeper than the rack levels allow; the units
    left out are collected. */
bool pruneDeepSplitters (std::vector<FxNode>& rack, int level, std::vector<const fx::FxUnit*>& leftOut)
{
    bool pruned = false;
    for (auto& node : rack)
    {
        if (node.bands.empty())
            continue;

        // The rack is level 1 and the limit is 4, so splitters at levels 1 to 3 keep their bands,
        // while one at level 4 is removed because its bands would be level 5. Plain effects at
        // level 4 stay.
        if (level >= kMaxSerumRackLevels)
        {
            // Starts with the splitter's own unit so that it is listed whatever collectFxUnits
            // adds. The pointers are only compared later, so a repeated one does no harm.
            std::vector<std::shared_ptr<fx::FxUnit>> units { node.unit };
            collectFxUnits (std::vector<FxNode> { node }, units);
            for (const auto& u : units)
                leftOut.push_back (u.get());
            // Emptied rather than erased, which keeps the loop over the rack valid.
            node = FxNode();
            pruned = true;
            continue;
        }

        // The call stands before the "or": the other way round, the first pruned band would stop
        // the later ones from being checked.
        for (auto& band : node.bands)
            pruned = pruneDeepSplitters (band, level + 1, leftOut) || pruned;
    }
    return pruned;
}

} // namespace

std::shared_ptr<fx::FxUnit> importSerumEffect (SerumImportContext& context, const cbor::Value& element)
{
    const cbor::Value::Member* effect = nullptr;
    for (const auto& m : element.members)
        if (isFxTag (m.first) && m.second.kind == Kind::Map)
        {
            effect = &m;
            break;
        }
    if (effect == nullptr)
        return nullptr;

    const auto& tag = effect->first;
    const auto& module = effect->second;

    // The returned kind may be used only when this flag is set.
    bool found = false;
    const auto kind = fx::fxTypeFromForeignTag (tag, found);
    if (! found)
    {
        context.note ("Unknown effect: " + textFromUtf8 (tag));
        return nullptr;
    }

    // The fresh id is what a modulation slot stores to point at this effect.
    auto unit = fx::createFx (kind, fx::nextFxId());
    const auto* params = plainParams (&module);
    readEffectParams (context, *unit, tag, params);

    switch (kind)
    {
        case FxType::Distortion:
        {
            // Curves beside the tag go before those inside its module. Entry 0 shapes A and entry
            // 1 shapes B; an empty entry leaves that shaper as created.
            const auto* flex = member (&element, "flex");
            if (flex == nullptr)
                flex = member (&module, "flex");
            if (flex != nullptr && flex->kind == Kind::Array)
            {
                if (flex->items.size() > 0 && hasContent (&flex->items[0]))
                    importSerumCurve (flex->items[0], unit->shaperA);
                if (flex->items.size() > 1 && hasContent (&flex->items[1]))
                    importSerumCurve (flex->items[1], unit->shaperB);
            }
            break;
        }
        case FxType::Flanger:
        case FxType::Phaser:
        case FxType::Chorus:
            if (const auto* phase = member (&module, "lfophasor"))
                unit->extra = { clampToFloat (numberOr (phase, 0.0)) };
            break;
        case FxType::Filter:
            if (toIntChecked (unit->values[kFilterType].load()) == unit->specs[kFilterType].findChoice ("PZ_SVF"))
                context.note ("Pole/zero FX filter is approximated");
            break;
        case FxType::HyperDimension:
        {
            if (const auto* lfo = member (&module, "lfo"); lfo != nullptr && lfo->kind == Kind::Array)
            {
                std::vector<float> joined;
                for (const auto& item : lfo->items)
                {
                    // Stops once the total is already too long. Four arrays of 4 give 16 and are
                    // taken; any other total leaves `extra` alone.
                    if (joined.size() > 16)
                        break;
                    const auto values = item.kind == Kind::NumberArray ? item.numbers : item.asFloats();
                    joined.insert (joined.end(), values.begin(), values.end());
                }
                if (joined.size() == 16)
                {
                    zeroNonFinite (joined);
                    unit->extra = std::move (joined);
                }
            }
            // Set after readEffectParams, so the converted count replaces any raw value written
            // there.
            unit->setParam (kHyperUnison, (float) hyperUnison (params));
            break;
        }
        case FxType::Convolve: importImpulse (context, *unit, module); break;
        default: break;
    }

    return unit;
}

void importSerumFxRack (SerumImportContext& context)
{
    for (int r = 0; r < kNumFxRacks; ++r)
    {
        const auto* rack = mapMember (&context.root, ("FXRack" + std::to_string (r)).c_str());
        const auto* list = member (rack, "FX");
        if (list == nullptr || list->kind != Kind::Array)
            continue;

        auto& units = context.rackUnits[(std::size_t) r];
        bool tooMuch = list->items.size() > (std::size_t) kMaxSerumRackEntries;
        for (std::size_t i = 0; i < list->items.size() && i < (std::size_t) kMaxSerumRackEntries; ++i)
        {
            const auto& element = list->items[i];
            // Entries that cannot be imported still take a place as null. Dropping them would
            // shift the positions that modulation targets count by. The limit of 99 entries keeps
            // positions within the two digits a target number has for them.
            units.push_back (element.kind == Kind::Map ? importSerumEffect (context, element) : nullptr);
        }

        auto tree = fx::fxTreeFromList (units);
        std::vector<const fx::FxUnit*> leftOut;
        if (pruneDeepSplitters (tree, 1, leftOut))
        {
            tooMuch = true;
            // Cleared here too, so a modulation slot cannot point at an effect that is no longer
            // in the tree.
            for (auto& unit : units)
                if (std::find (leftOut.begin(), leftOut.end(), unit.get()) != leftOut.end())
                    unit = nullptr;
        }
        if (tooMuch)
            context.note ("Effect rack too deep: some effects left out");

        context.patch.racks[(std::size_t) r] = std::move (tree);
    }
}

} // namespace nemra

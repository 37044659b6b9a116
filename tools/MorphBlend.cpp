/*
 * Builds a patch of its own from a merged patch, four corner weights and a set of parameter
 * values. It copies the merged patch, clones its effects and blends the wavetables and LFO shapes
 * that are flagged as differing between corners. Effects that are practically absent are then
 * removed, and last the modulation slots are packed. That order matters: packing checks which
 * effects are left, so routes to removed ones disappear with them.
 */
#include "tools/MorphBlend.h"

#include "engine/sample/Wavetable.h"
#include "fx/FxRack.h"
#include "model/ParamRegistry.h"

#include <algorithm>

namespace nemra
{

namespace
{

// Corners at or below this weight add nothing to a blended wavetable and don't affect its frame
// count.
constexpr float kAudibleWeight = 1.0e-4f;
constexpr float kAbsentPresence = 0.002f;
constexpr float kFullPresence = 0.998f;
constexpr int kLfoBlendPoints = 129;
constexpr int kModAmountParam = 0; // `amount` leads the `mod` module

/** Removes units that are practically absent (with their bands) and rounds near-full
    presence up to 1. */
void pruneRack (std::vector<FxNode>& rack)
{
    // Removing a node takes its bands along, so only the nodes that stay are searched further.
    // Nodes without a unit are kept. A presence of 0.001 is removed, 0.999 becomes 1 and 0.5 stays
    // as it is.
    rack.erase (std::remove_if (rack.begin(), rack.end(),
                                [] (const FxNode& node)
                                {
                                    return node.unit != nullptr
                                           && node.unit->presence.load (std::memory_order_relaxed) < kAbsentPresence;
                                }),
                rack.end());

    for (auto& node : rack)
    {
        if (node.unit != nullptr && node.unit->presence.load (std::memory_order_relaxed) > kFullPresence)
            node.unit->presence.store (1.0f, std::memory_order_relaxed);
        for (auto& band : node.bands)
            pruneRack (band);
    }
}

/** Keeps the slots that still act, in order, from position 0; the rest become empty slots with
    default `mod` parameters. Slots aimed at effects follow their units to the new ids. */
void compactModSlots (Patch& patch, const FxIdPairs& pairs)
{
    const auto& registry = paramRegistry();
    const int numModParams = moduleInfo (ModuleType::mod).numParams;
    // A snapshot, so the copying below reads the old parameters whatever has already been written
    // to lower slots.
    const auto source = patch.values;

    // Collected from the racks as they are now, so units that pruning removed are not found.
    std::vector<std::shared_ptr<fx::FxUnit>> units;
    for (const auto& rack : patch.racks)
        collectFxUnits (rack, units);
    auto unitExists = [&units] (std::uint32_t id)
    { return std::any_of (units.begin(), units.end(), [id] (const auto& u) { return u->id == id; }); };

    std::vector<ModSlot> slots ((size_t) kNumModSlots);
    int next = 0;
    const int count = std::min ((int) patch.modSlots.size(), kNumModSlots);

    for (int t = 0; t < count; ++t)
    {
        ModSlot slot = patch.modSlots[(size_t) t];
        // A slot aims either at a patch parameter (dest of 0 or more) or at an effect, which needs
        // both a unit id and a parameter index.
        const bool hasDestination = slot.dest >= 0 || (slot.fxId != 0 && slot.fxParam >= 0);
        // An amount of exactly 0 drops the route, even if its source and destination are set.
        if (slot.source == 0 || ! hasDestination
            || source[(size_t) registry.valueIndex (ModuleType::mod, t, kModAmountParam)] == 0.0f)
            continue;

        if (slot.dest < 0)
        {
            const auto oldId = (std::uint32_t) slot.fxId;
            // Searches from the back, so the latest pair wins if an old id occurs twice. The route
            // is dropped when its unit was not cloned or no longer exists.
            const auto pair = std::find_if (pairs.rbegin(), pairs.rend(), [oldId] (const auto& p) { return p.first == oldId; });
            if (pair == pairs.rend() || ! unitExists (pair->second))
                continue;
            slot.fxId = (std::int32_t) pair->second;
        }

        // The parameters are stored by slot number, so they must move with the slot. If slots 0, 3
        // and 5 survive, they become 0, 1 and 2 in that order.
        slots[(size_t) next] = slot;
        for (int p = 0; p < numModParams; ++p)
            patch.values[(size_t) registry.valueIndex (ModuleType::mod, next, p)]
                = source[(size_t) registry.valueIndex (ModuleType::mod, t, p)];
        ++next;
    }

    // Without this, the slots behind the last kept one would hold parameters of routes that were
    // moved or dropped.
    for (int r = next; r < kNumModSlots; ++r)
        for (int p = 0; p < numModParams; ++p)
        {
            const auto index = (size_t) registry.valueIndex (ModuleType::mod, r, p);
            patch.values[index] = registry.params[index].defaultValue;
        }

    patch.modSlots = std::move (slots);
}

} // namespace

Patch makeMorphBlend (const Patch& merged, const MorphData& data, const std::array<float, 4>& weights,
                      const std::vector<float>& values)
{
    Patch out = merged;
    // Copies only as many values as both lists hold; parameters beyond a shorter list keep the
    // merged patch's values.
    std::copy_n (values.begin(), std::min (values.size(), out.values.size()), out.values.begin());

    FxIdPairs pairs;
    // Needs units of its own, because pruneRack changes their presence and would otherwise alter
    // those of `merged`. The clones get new ids, and the pairs let compactModSlots redirect the
    // routes.
    out.racks = cloneFxRacks (merged.racks, &pairs);
    out.name = "Morph";
    out.source = "Nemra";

    for (size_t u = 0; u < (size_t) kNumOscillators; ++u)
    {
        if (! data.oscCrossfade[u])
            continue;
        auto& source = out.oscSources[u];
        source.wavetable = blendCornerWavetables (data.oscTables[u], weights);
        source.tableName = "Morph blend";
        source.tablePath = {};
        source.tableEmbedded = true;
        source.tableMorph = 0;
    }

    for (size_t l = 0; l < (size_t) kNumLfos; ++l)
    {
        if (! data.lfoShapeDiffers[l])
            continue;

        // 129 points make 128 equal segments, with the ends exactly at 0 and 1 and point 64 at
        // 0.5.
        std::vector<CurvePoint> points ((size_t) kLfoBlendPoints);
        for (int i = 0; i < kLfoBlendPoints; ++i)
        {
            const float x = (float) i / (float) (kLfoBlendPoints - 1);
            float y = 0.0f;
            // Two corners at weight 0.5 with heights 0.2 and 0.8 give 0.5. The clamp below covers
            // weights that add up to more than 1.
            for (size_t k = 0; k < 4; ++k)
                y += weights[k] * data.lfoShapes[l][k].valueAt (x);
            points[(size_t) i] = { x, std::clamp (y, 0.0f, 1.0f), 0.0f, 0 };
        }
        out.lfoShapes[l].setPoints (std::move (points));
        out.lfoShapeNames[l] = "Morph";
    }

    for (auto& rack : out.racks)
        pruneRack (rack);

    compactModSlots (out, pairs);
    return out;
}

std::shared_ptr<const dsp::Wavetable> blendCornerWavetables (
    const std::array<std::shared_ptr<const dsp::Wavetable>, 4>& tables, const std::array<float, 4>& weights)
{
    constexpr int size = dsp::Wavetable::frameSize;

    // The longest table that counts sets the length. The minimum of 1 yields a single silent frame
    // when no corner contributes.
    int frameCount = 1;
    for (size_t k = 0; k < 4; ++k)
        if (weights[k] > kAudibleWeight && tables[k] != nullptr)
            frameCount = std::max (frameCount, (int) tables[k]->frameCount);

    std::vector<float> frames ((size_t) frameCount * (size_t) size, 0.0f);

    for (size_t k = 0; k < 4; ++k)
    {
        if (! (weights[k] > kAudibleWeight) || tables[k] == nullptr)
            continue;

        const auto& table = *tables[k];
        const int last = std::max (0, (int) table.frameCount - 1);
        const float w = weights[k];

        for (int j = 0; j < frameCount; ++j)
        {
            // Stretches each table over the full length. A 3-frame table in a 5-frame result puts
            // frame 1 at position 0.5, halfway between its first two frames, and frame 4 exactly
            // on its last. A table with one frame is repeated.
            const double position = frameCount > 1 ? (double) j * last / (frameCount - 1) : 0.0;
            const int i = std::min (last, (int) position);
            const int i2 = std::min (last, i + 1);
            const float t = (float) (position - i);
            const float* a = table.frame (i);
            const float* b = table.frame (i2);
            float* out = frames.data() + (size_t) j * (size_t) size;
            // Adds up the corners without normalizing, so the level follows the sum of the
            // weights.
            for (int s = 0; s < size; ++s)
                out[s] += w * (a[s] + t * (b[s] - a[s]));
        }
    }

    return dsp::makeWavetable (std::move (frames), frameCount, "Morph blend", false);
}

} // namespace nemra

/*
 * Builds the default sound and makes copies of sounds. A plain copy of a Patch shares its effect
 * units through shared pointers, so duplicatePatch starts from one, replaces the racks through
 * cloneFxRacks and uses the id pairs gathered on the way to re-aim the modulation slots. Rack
 * walks are recursive and take a node's own unit before its bands. Parameter values lie in one
 * flat array whose layout comes from the parameter registry, so its size and order must match that
 * registry.
 */
#include "model/Patch.h"

#include "engine/sample/Wavetable.h"
#include "fx/FxFactory.h"

#include <algorithm>
#include <unordered_set>

namespace nemra
{

Patch::Patch()
{
    // The array gets one entry per registry parameter because param and getParam index it without
    // a check.
    const auto& registry = paramRegistry();
    values.resize (registry.params.size());
    for (size_t i = 0; i < registry.params.size(); ++i)
        values[i] = registry.params[i].defaultValue;

    lfoShapes.fill (defaultLfoCurve());
    lfoLoopBack.fill (-1);
    modSlots.resize ((size_t) kNumModSlots);
    // patchToValueTree leaves out names equal to this text and the reader relies on this
    // constructor to bring them back, so it must match macroDefaultName in PatchTree.cpp.
    for (int i = 0; i < kNumMacros; ++i)
        macroNames[(size_t) i] = "Macro " + juce::String (i + 1);
}

// The temporary is an rvalue, so the inner assignment picks the defaulted move and does not
// recurse. The target changes only once the full copy exists.
Patch& Patch::operator= (const Patch& other)
{
    // Copy-constructed, then moved in: JUCE's MemoryBlock assignment copies an empty block
    // with memcpy from and to null (undefined behaviour); its copy constructor does not.
    if (this != &other)
        *this = Patch (other);
    return *this;
}

float& Patch::param (ModuleType module, int instance, int index)
{
    return values[(size_t) paramRegistry().valueIndex (module, instance, index)];
}

float Patch::getParam (ModuleType module, int instance, int index) const
{
    return values[(size_t) paramRegistry().valueIndex (module, instance, index)];
}

Patch makeInitPatch()
{
    Patch p;
    p.name = "Init";
    p.source = "Nemra";
    for (auto& osc : p.oscSources)
    {
        // The table path stays empty, which makes writeOsc embed the frames when this sound is
        // saved.
        osc.wavetable = defaultWavetable();
        osc.tableName = "Basic Saw";
    }
    return p;
}

const std::shared_ptr<const dsp::Wavetable>& defaultWavetableInstance()
{
    // A function-local static is built once, even when several threads make the first call
    // together.
    static const std::shared_ptr<const dsp::Wavetable> table = dsp::makeDefaultWavetable();
    return table;
}

std::shared_ptr<const dsp::Wavetable> defaultWavetable()
{
    return defaultWavetableInstance();
}

Curve defaultLfoCurve()
{
    Curve c;
    // patchToValueTree omits an LFO whose shape text equals this one's, so changing these points
    // also changes what saved sounds without that LFO node read back as.
    c.setPoints ({ { 0.0f, 0.0f, 0.0f, 0 }, { 0.5f, 1.0f, 0.0f, 0 }, { 1.0f, 0.0f, 0.0f, 0 } });
    return c;
}

namespace
{

/** A new unit of the source's kind with a fresh id and the source's settings. */
std::shared_ptr<fx::FxUnit> cloneUnit (const fx::FxUnit& src)
{
    auto unit = fx::createFx (src.kind, fx::nextFxId());
    if (unit == nullptr)
        return nullptr;

    // The smaller count keeps both the read and the write inside their units' parameters.
    const int count = std::min (unit->paramCount, src.paramCount);
    for (int i = 0; i < count; ++i)
        unit->setParam (i, src.values[(size_t) i].load (std::memory_order_relaxed));

    unit->impulse = src.impulse;
    unit->shaperA = src.shaperA;
    unit->shaperB = src.shaperB;
    unit->extra = src.extra;
    unit->bypassed.store (src.bypassed.load (std::memory_order_relaxed), std::memory_order_relaxed);
    unit->presence.store (src.presence.load (std::memory_order_relaxed), std::memory_order_relaxed);
    unit->seed = src.seed;
    return unit;
}

} // namespace

std::vector<FxNode> cloneFxRack (const std::vector<FxNode>& rack, FxIdPairs* pairs)
{
    std::vector<FxNode> out;
    out.reserve (rack.size());
    for (const auto& node : rack)
    {
        FxNode copy;
        if (node.unit != nullptr)
        {
            // A unit that cannot be created leaves a node without one. The node and its bands are
            // still added, so node positions match the source rack.
            copy.unit = cloneUnit (*node.unit);
            if (copy.unit != nullptr && pairs != nullptr)
                pairs->emplace_back (node.unit->id, copy.unit->id);
        }
        copy.bands.reserve (node.bands.size());
        for (const auto& band : node.bands)
            copy.bands.push_back (cloneFxRack (band, pairs));
        out.push_back (std::move (copy));
    }
    return out;
}

FxRackArray cloneFxRacks (const FxRackArray& racks, FxIdPairs* pairs)
{
    FxRackArray out;
    for (size_t i = 0; i < racks.size(); ++i)
        out[i] = cloneFxRack (racks[i], pairs);
    return out;
}

Patch duplicatePatch (const Patch& source)
{
    Patch copy (source);
    FxIdPairs pairs;
    copy.racks = cloneFxRacks (source.racks, &pairs);

    for (auto& slot : copy.modSlots)
    {
        if (slot.dest >= 0 || slot.fxId == 0)
            continue;

        const auto oldId = (std::uint32_t) slot.fxId;
        // Searched from the end, so the newest clone wins when one unit stands in several places.
        const auto match = std::find_if (pairs.rbegin(), pairs.rend(),
                                         [oldId] (const auto& pair) { return pair.first == oldId; });
        // Without a match the slot is reset to source 0; its amount and options in the value array
        // stay.
        if (match != pairs.rend())
            slot.fxId = (std::int32_t) match->second;
        else
            slot = ModSlot {};
    }
    return copy;
}

void collectFxUnits (const std::vector<FxNode>& rack, std::vector<std::shared_ptr<fx::FxUnit>>& out)
{
    for (const auto& node : rack)
    {
        // Nodes without a unit add nothing, so a position in the list can differ from the node's
        // position.
        if (node.unit != nullptr)
            out.push_back (node.unit);
        for (const auto& band : node.bands)
            collectFxUnits (band, out);
    }
}

int capPointMods (std::vector<PointMod>& mods)
{
    const auto valid = [] (const PointMod& m)
    {
        return m.bus >= 0 && m.bus < kNumPointBuses && m.lfo >= 0 && m.lfo < kNumLfos && m.point >= 0 && m.target >= 0
               && m.target <= 2;
    };
    const auto key = [] (const PointMod& m)
    {
        // Packs the four fields into separate bits: bus 0..3, target 4..5, LFO 6..9, point from 10
        // up. Point 3, LFO 2, target 1, bus 5 gives 3072 + 128 + 16 + 5 = 3221.
        return ((std::uint64_t) m.point << 10) | ((std::uint64_t) m.lfo << 6) | ((std::uint64_t) m.target << 4)
               | (std::uint64_t) m.bus;
    };

    std::unordered_set<std::uint64_t> seen;
    std::array<int, kNumPointBuses> perBus {};
    std::vector<PointMod> kept;
    kept.reserve (std::min<std::size_t> (mods.size(), kMaxPointMods));

    for (const auto& m : mods)
    {
        // The validity test must come first, since the bus then indexes perBus. The insert comes
        // last, so a key is recorded only for an assignment that is kept.
        if (! valid (m) || (int) kept.size() >= kMaxPointMods
            || perBus[(std::size_t) m.bus] >= kMaxPointModsPerBus || ! seen.insert (key (m)).second)
            continue;
        ++perBus[(std::size_t) m.bus];
        kept.push_back (m);
    }

    // Counted before the move, which leaves the size of kept unspecified.
    const int dropped = (int) (mods.size() - kept.size());
    mods = std::move (kept);
    return dropped;
}

} // namespace nemra

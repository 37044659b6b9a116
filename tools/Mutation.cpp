/*
 * Makes a random variation by changing a duplicate of the patch. Continuous parameters move first
 * by Gaussian steps, then choices and a new route may follow, then the effect racks drift, and a
 * last check makes sure that something can sound. One generator feeds all these steps in a fixed
 * order, so adding, removing or reordering a draw changes what later steps produce for the same
 * seed. The step table and the parameter indexes are built once from the registry and shared by
 * all calls. Registry parameters are guarded by the caller's lock test, effect parameters by the
 * locks inside their units.
 */
#include "tools/Mutation.h"

#include "engine/EngineConfig.h"
#include "engine/SynthEngine.h"
#include "fx/FxType.h"
#include "model/MorphData.h"
#include "tools/ToolRandom.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace nemra
{

namespace
{

// Ties a step row to its switch in MutationOptions. A parameter without a row keeps none, which
// counts as switched off.
enum class Group : std::uint8_t
{
    none,
    oscillators,
    filters,
    envelopes,
    lfos,
    macros,
    routing,
};

/** How high a parameter may be pushed: 1, or its own value when that is higher than a cap. */
enum class Ceiling : std::uint8_t
{
    one,
    resonance, // 0.85
    longTime,  // 4 s (envelope decay and release)
    attack,    // 1.5 s
};

// A row is matched by module type and parameter id, so it covers all instances of that module. The
// step scales the Gaussian draw at amount 1, in normalised units.
struct StepRow
{
    ModuleType module;
    const char* id;
    Group group;
    float step;
    Ceiling ceiling = Ceiling::one;
};

// Step sizes (normalised) of the parameter pass; other parameters are not moved by it.
constexpr StepRow kSteps[] = {
    { ModuleType::osc, "level", Group::oscillators, 0.08f },
    { ModuleType::osc, "uniBlend", Group::oscillators, 0.25f },
    { ModuleType::osc, "uniSpan", Group::oscillators, 0.2f },
    { ModuleType::osc, "uniWarp", Group::oscillators, 0.2f },
    { ModuleType::osc, "uniWarp2", Group::oscillators, 0.2f },
    { ModuleType::osc, "uniWtPos", Group::oscillators, 0.2f },
    { ModuleType::osc, "phase", Group::oscillators, 0.2f },
    { ModuleType::osc, "wtPos", Group::oscillators, 0.45f },
    { ModuleType::osc, "warp", Group::oscillators, 0.35f },
    { ModuleType::osc, "warp2", Group::oscillators, 0.35f },
    { ModuleType::osc, "warpVar", Group::oscillators, 0.3f },
    { ModuleType::osc, "warp2Var", Group::oscillators, 0.3f },
    { ModuleType::sub, "level", Group::oscillators, 0.08f },
    { ModuleType::noise, "level", Group::oscillators, 0.06f },
    { ModuleType::noise, "colourFilter", Group::oscillators, 0.25f },
    { ModuleType::filt, "freq", Group::filters, 0.22f },
    { ModuleType::filt, "reso", Group::filters, 0.25f, Ceiling::resonance },
    { ModuleType::filt, "drive", Group::filters, 0.3f },
    { ModuleType::filt, "var", Group::filters, 0.3f },
    { ModuleType::filt, "wet", Group::filters, 0.1f },
    { ModuleType::env, "attack", Group::envelopes, 0.12f, Ceiling::attack },
    { ModuleType::env, "hold", Group::envelopes, 0.12f },
    { ModuleType::env, "decay", Group::envelopes, 0.12f, Ceiling::longTime },
    { ModuleType::env, "release", Group::envelopes, 0.12f, Ceiling::longTime },
    { ModuleType::env, "sustain", Group::envelopes, 0.2f },
    { ModuleType::env, "atkCurve", Group::envelopes, 0.15f },
    { ModuleType::env, "decCurve", Group::envelopes, 0.15f },
    { ModuleType::env, "relCurve", Group::envelopes, 0.15f },
    { ModuleType::lfo, "rate", Group::lfos, 0.12f },
    { ModuleType::lfo, "smooth", Group::lfos, 0.2f },
    { ModuleType::lfo, "phase", Group::lfos, 0.2f },
    { ModuleType::macro, "value", Group::macros, 0.3f },
    { ModuleType::mod, "amount", Group::routing, 0.25f },
};

// Warp modes a structural change may pick, by their index in the warp mode list.
constexpr std::array<float, 22> kWarpModes = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 16, 17, 19, 20, 22, 25, 29, 31, 32, 57 };

// Sources of the new route: LFO 1 to 3, Env 2, Env 3, Velocity, Note-On Rand 1.
constexpr std::array<ModSource, 7> kRouteSources = { modsrc::lfo1,     (ModSource) (modsrc::lfo1 + 1),
                                                     (ModSource) (modsrc::lfo1 + 2), (ModSource) (modsrc::env1 + 1),
                                                     (ModSource) (modsrc::env1 + 2), modsrc::velocity,
                                                     modsrc::noteOnRand1 };

// Effect parameters that never drift (stereo image, timing and pitch).
constexpr const char* kNeverDrift[] = { "balance", "width", "stereo", "phase", "offsetL", "offsetR", "timeL",
                                        "timeR",   "pitch", "shift",  "fine",  "time",    "carrier" };

// A new route goes only into the first 64 slots, even when the patch has more.
constexpr int kNewRouteSlots = 64;
// The drift loop starts here. Wet is drifted separately with a smaller step, while level and
// enable are left alone.
constexpr int kFirstDriftParam = 3; // 0 wet, 1 level, 2 enable

// One entry per registry parameter, at the same index. The defaults describe a parameter that no
// row names, which the parameter pass skips.
struct StepInfo
{
    float step = 0.0f; // 0: not moved by the parameter pass
    Group group = Group::none;
    float ceiling = 1.0f;
    bool ownCeiling = false; // the ceiling is max (cap, own value)
};

/** The step table spread over the registry, built once. */
const std::vector<StepInfo>& stepTable()
{
    // The language guarantees that a local static is initialised once even with concurrent first
    // calls, so mutations on several threads can share the table.
    static const std::vector<StepInfo> table = []
    {
        const auto& registry = paramRegistry();
        std::vector<StepInfo> steps (registry.params.size());
        for (size_t i = 0; i < registry.params.size(); ++i)
        {
            const auto& info = registry.params[i];
            for (const auto& row : kSteps)
            {
                if (row.module != info.module || std::strcmp (row.id, info.spec->id) != 0)
                    continue;
                auto& s = steps[i];
                s.step = row.step;
                s.group = row.group;
                switch (row.ceiling)
                {
                    case Ceiling::one: break;
                    case Ceiling::resonance: s.ceiling = 0.85f; s.ownCeiling = true; break;
                    // The limit in seconds is converted to this parameter's normalised scale,
                    // because the parameter pass clamps there. The resonance cap is already
                    // normalised.
                    case Ceiling::longTime: s.ceiling = toNormalised (*info.spec, 4.0f); s.ownCeiling = true; break;
                    case Ceiling::attack: s.ceiling = toNormalised (*info.spec, 1.5f); s.ownCeiling = true; break;
                }
            }
        }
        return steps;
    }();
    return table;
}

// Discrete parameters are left out of both the Gaussian pass and the effect drift, as a small step
// between choices has no meaning. Only the structural step changes some of them.
bool isStepped (const ParamSpec& spec)
{
    return spec.scaling == ParamScaling::integer || spec.scaling == ParamScaling::choice
           || spec.scaling == ParamScaling::toggle;
}

bool groupOn (Group group, const MutationOptions& o)
{
    switch (group)
    {
        case Group::oscillators: return o.oscillators;
        case Group::filters: return o.filters;
        case Group::envelopes: return o.envelopes;
        case Group::lfos: return o.lfos;
        case Group::macros: return o.macros;
        case Group::routing: return o.modulation;
        case Group::none: break;
    }
    return false;
}

// A route needs a source and a target. The target is either a registry parameter or an effect
// parameter given by unit id and index, where id 0 means no unit.
bool slotInUse (const ModSlot& slot)
{
    return slot.source != modsrc::none && (slot.dest >= 0 || (slot.fxId != 0 && slot.fxParam >= 0));
}

/** Parameter indexes of the structural step, looked up once. */
struct Indexes
{
    // These are positions within a module, not registry indexes; Mutator::at combines them with an
    // instance number.
    int oscEnable = paramIndexInModule (ModuleType::osc, "enable");
    int warpMode = paramIndexInModule (ModuleType::osc, "warpMode");
    int warp = paramIndexInModule (ModuleType::osc, "warp");
    int warp2Mode = paramIndexInModule (ModuleType::osc, "warp2Mode");
    int warp2 = paramIndexInModule (ModuleType::osc, "warp2");
    int unison = paramIndexInModule (ModuleType::osc, "unison");
    int wtPos = paramIndexInModule (ModuleType::osc, "wtPos");
    int subEnable = paramIndexInModule (ModuleType::sub, "enable");
    int noiseEnable = paramIndexInModule (ModuleType::noise, "enable");
    int filtEnable = paramIndexInModule (ModuleType::filt, "enable");
    int filtType = paramIndexInModule (ModuleType::filt, "type");
    int filtFreq = paramIndexInModule (ModuleType::filt, "freq");
    int modAmount = paramIndexInModule (ModuleType::mod, "amount");
    int modOut = paramIndexInModule (ModuleType::mod, "out");
};

const Indexes& indexes()
{
    static const Indexes i;
    return i;
}

// Changes the patch in place. It keeps references to the patch, the options and the lock test, so
// all three must outlive it.
class Mutator
{
public:
    // The arithmetic wraps modulo 2^32, which is well defined for unsigned values. The multiplier
    // is odd, so different seeds give different starting values; seed 0 gives 12345.
    Mutator (Patch& p, const MutationOptions& o, const ParamLockTest& lockTest)
        : patch (p), options (o), isLocked (lockTest), random (12345u - o.seed * 1640531535u),
          amount (std::clamp (o.amount, 0.0f, 1.0f))
    {
    }

    void run()
    {
        // The order matters: a structural change may replace a warp amount that this pass has just
        // moved, and a new route's amount is not moved again.
        parameterPass();
        if (options.structure)
            structuralChanges();
        if (options.effects)
        {
            FxDriftContext context { random, amount };
            for (const auto& rack : patch.racks)
                driftFxRack (rack, context);
        }
        keepASoundSource();
    }

private:
    // Calling an empty std::function would throw, so it is tested first and counts as nothing
    // locked.
    bool locked (int index) const { return isLocked && isLocked (index); }

    int at (ModuleType module, int instance, int param) const
    {
        return paramRegistry().valueIndex (module, instance, param);
    }

    float& value (int index) { return patch.values[(size_t) index]; }

    // Takes a plain value, not a normalised one, and a full registry index. The parameter's own
    // constraint is applied before storing.
    void set (int index, float plain)
    {
        value (index) = constrain (*paramRegistry().params[(size_t) index].spec, plain);
    }

    void parameterPass()
    {
        const auto& registry = paramRegistry();
        const auto& steps = stepTable();
        // The smaller of the two sizes keeps the loop inside both arrays.
        const int count = std::min ((int) patch.values.size(), (int) registry.params.size());

        for (int i = 0; i < count; ++i)
        {
            if (locked (i) || isExemptFromMorph (i))
                continue;
            const auto& info = registry.params[(size_t) i];
            // The amount of an idle modulation slot is left as it is. For this module the instance
            // number is the slot index.
            if (info.module == ModuleType::mod && ! slotInUse (patch.modSlots[(size_t) info.instance]))
                continue;
            const auto& s = steps[(size_t) i];
            // A skipped parameter takes no random draw, so locking one or switching a group off
            // shifts the draws of those after it.
            if (s.step <= 0.0f || ! groupOn (s.group, options) || isStepped (*info.spec))
                continue;

            const float n = toNormalised (*info.spec, value (i));
            // A resonance of 0.8 with g = 1, step 0.25 and amount 0.3 would reach 0.875 and stops
            // at 0.85. One that is already at 0.9 gets 0.9 as its ceiling, so it may fall but not
            // rise, and is not pulled down to the cap.
            const float ceiling = s.ownCeiling ? std::max (s.ceiling, n) : 1.0f;
            const float g = random.gaussian();
            const float moved = std::clamp (n + g * s.step * amount, 0.0f, ceiling);
            value (i) = fromNormalised (*info.spec, moved);
        }
    }

    // Each change has a chance that grows with the amount. At 0.3 it is 7.5 % for each warp mode,
    // 6 % for unison, 4.5 % for a filter type and 18 % for a new route. Disabled oscillators and
    // filters are passed over.
    void structuralChanges()
    {
        const auto& ix = indexes();

        if (options.oscillators)
        {
            for (int o = 0; o < kNumOscillators; ++o)
            {
                if (value (at (ModuleType::osc, o, ix.oscEnable)) < 0.5f)
                    continue;

                // Both warp stages of the oscillator go through the same steps, each with its own
                // mode and amount.
                for (const auto& [modeParam, amountParam] : { std::pair { ix.warpMode, ix.warp }, std::pair { ix.warp2Mode, ix.warp2 } })
                {
                    const int mode = at (ModuleType::osc, o, modeParam);
                    if (locked (mode))
                        continue;
                    if (! (random.uniform() < 0.25f * amount))
                        continue;
                    // Picks from the whole list, so the present mode can come up again.
                    set (mode, kWarpModes[pickIndex (kWarpModes.size())]);

                    const int warp = at (ModuleType::osc, o, amountParam);
                    // A locked amount keeps its value although the mode beside it has already
                    // changed.
                    if (locked (warp))
                        continue;
                    // The amount lands between 0.15 and 0.65, so a newly picked mode does not
                    // start at zero.
                    set (warp, std::min (1.0f, 0.15f + 0.5f * random.uniform()));
                }

                const int unison = at (ModuleType::osc, o, ix.unison);
                if (! locked (unison) && random.uniform() < 0.2f * amount)
                {
                    const int step = random.uniform() < 0.5f ? 2 : -2;
                    // Moves by two voices within 1 to 9, so an odd count stays odd: 7 becomes 5 or
                    // 9, and 9 stays at 9 on an upward step. From 2, a downward step is held at 1.
                    set (unison, (float) std::clamp (truncateParam (value (unison)) + step, 1, 9));
                }
            }
        }

        if (options.filters)
        {
            for (int f = 0; f < 2; ++f)
            {
                const int type = at (ModuleType::filt, f, ix.filtType);
                if (locked (type) || ! (value (at (ModuleType::filt, f, ix.filtEnable)) > 0.5f))
                    continue;
                if (random.uniform() < 0.15f * amount)
                {
                    const int step = random.uniform() < 0.5f ? 1 : -1;
                    // Moves to a neighbouring type in the list; at either end a step outwards
                    // leaves the type as it was.
                    set (type, (float) std::clamp (truncateParam (value (type)) + step, 0, 107));
                }
            }
        }

        if (options.modulation && random.uniform() < 0.6f * amount)
            addRoute();
    }

    // Fills the first free slot with a random source, target and amount. With no free slot or no
    // enabled oscillator or filter to aim at, it returns before changing anything.
    void addRoute()
    {
        const auto& ix = indexes();
        const int slots = std::min ((int) patch.modSlots.size(), kNewRouteSlots);
        int slot = -1;
        // Free means that there is no source. A slot with a source but no target is not in use for
        // the parameter pass, yet it is not taken here.
        for (int s = 0; s < slots && slot < 0; ++s)
            if (patch.modSlots[(size_t) s].source == modsrc::none)
                slot = s;
        if (slot < 0)
            return;

        std::vector<int> candidates;
        for (int o = 0; o < kNumOscillators; ++o)
        {
            if (value (at (ModuleType::osc, o, ix.oscEnable)) > 0.5f)
            {
                candidates.push_back (at (ModuleType::osc, o, ix.wtPos));
                candidates.push_back (at (ModuleType::osc, o, ix.warp));
            }
        }
        for (int f = 0; f < 2; ++f)
            if (value (at (ModuleType::filt, f, ix.filtEnable)) > 0.5f)
                candidates.push_back (at (ModuleType::filt, f, ix.filtFreq));
        if (candidates.empty())
            return;

        auto& s = patch.modSlots[(size_t) slot];
        // Clears what a slot without a source may still hold, such as an effect target, before the
        // new route is written.
        s = ModSlot {};
        s.source = kRouteSources[pickIndex (kRouteSources.size())];
        s.dest = candidates[pickIndex (candidates.size())];
        const float sign = random.uniform() < 0.5f ? 1.0f : -1.0f;
        // The size runs from 15 up to 15 + 35 * amount, so at amount 0.3 it lies between 15 and
        // 25.5, with either sign equally likely.
        set (at (ModuleType::mod, slot, ix.modAmount), sign * (15.0f + 35.0f * amount * random.uniform()));
        // The amount and output are stored among the patch values, not in the slot, so resetting
        // the slot does not reset them.
        set (at (ModuleType::mod, slot, ix.modOut), 100.0f);
    }

    /** floor (n u) for one uniform draw, kept below n. */
    size_t pickIndex (size_t n)
    {
        // The minimum catches a product that rounds up to n. n must not be 0, because n - 1 would
        // wrap round; addRoute returns early on an empty candidate list for this reason.
        return std::min ((size_t) ((float) n * random.uniform()), n - 1);
    }

    // No earlier step switches a source off, so this acts only on a patch that came in without an
    // enabled oscillator, sub or noise. It then turns on the first oscillator.
    void keepASoundSource()
    {
        const auto& ix = indexes();
        for (int o = 0; o < kNumOscillators; ++o)
            if (value (at (ModuleType::osc, o, ix.oscEnable)) > 0.5f)
                return;
        if (value (at (ModuleType::sub, 0, ix.subEnable)) > 0.5f || value (at (ModuleType::noise, 0, ix.noiseEnable)) > 0.5f)
            return;
        value (at (ModuleType::osc, 0, ix.oscEnable)) = 1.0f;
    }

    Patch& patch;
    const MutationOptions& options;
    const ParamLockTest& isLocked;
    ToolRandom random;
    const float amount;
};

// An earlier suffix is replaced, so suffixes do not pile up: "Pad ~12" with seed 1345 becomes "Pad
// ~345". The number is not padded, so seed 2007 gives "~7".
juce::String mutationName (const juce::String& name, std::uint32_t seed)
{
    const int cut = name.lastIndexOf (" ~");
    const auto stem = cut >= 0 ? name.substring (0, cut) : name;
    return stem + " ~" + juce::String (seed % 1000u);
}

bool neverDrifts (const char* id)
{
    return std::any_of (std::begin (kNeverDrift), std::end (kNeverDrift),
                        [id] (const char* fixed) { return std::strcmp (fixed, id) == 0; });
}

/** One Gaussian step of an effect parameter; a feedback stays below 0.85 unless already above. */
void driftParam (FxDriftContext& context, fx::FxUnit& unit, int index, float step, bool isFeedback)
{
    const auto& spec = unit.specs[index];
    const float n = toNormalised (spec, unit.values[(size_t) index].load (std::memory_order_relaxed));
    // With step 0.2, amount 0.3 and g = 1.5 the move is 0.09: an ordinary parameter goes from 0.5
    // to 0.59, while a feedback of 0.8 stops at 0.85 instead of 0.89.
    const float top = isFeedback ? std::max (0.85f, n) : 1.0f;
    const float g = context.random.gaussian();
    unit.setParam (index, fromNormalised (spec, std::clamp (n + g * step * context.amount, 0.0f, top)));
}

/** The copies of the effect units carry the originals' morph locks, so locked effect parameters
    keep their values through the drift. Both racks have the same shape. */
void copyFxLocks (const Patch& from, Patch& to)
{
    // Units are paired by their position in the two lists, which holds only while both racks are
    // collected in the same order.
    std::vector<std::shared_ptr<fx::FxUnit>> original, copy;
    for (size_t r = 0; r < from.racks.size(); ++r)
    {
        collectFxUnits (from.racks[r], original);
        collectFxUnits (to.racks[r], copy);
    }
    for (size_t u = 0; u < std::min (original.size(), copy.size()); ++u)
        if (original[u] != nullptr && copy[u] != nullptr)
            for (size_t k = 0; k < copy[u]->morphLocks.size(); ++k)
                copy[u]->morphLocks[k].store (original[u]->morphLocks[k].load (std::memory_order_relaxed),
                                              std::memory_order_relaxed);
}

} // namespace

Patch mutatePatch (const Patch& source, const MutationOptions& options, const ParamLockTest& isLocked)
{
    Patch result = duplicatePatch (source);
    // Must come before the run, since the drift reads the locks from the copied units.
    copyFxLocks (source, result);
    Mutator (result, options, isLocked).run();
    result.name = mutationName (source.name, options.seed);
    return result;
}

// Splitters and units without specs return before any draw, so they do not affect the random
// sequence.
void driftFxUnit (FxDriftContext& context, fx::FxUnit& unit)
{
    if (fx::isSplitter (unit.kind) || unit.specs == nullptr)
        return;

    // Keeps the index inside the fixed-size value and lock arrays.
    const int count = std::min (unit.paramCount, fx::kMaxFxParams);
    if (unit.kind != FxType::Utility)
    {
        for (int i = kFirstDriftParam; i < count; ++i)
        {
            const auto& spec = unit.specs[i];
            if (isStepped (spec) || unit.morphLocks[(size_t) i].load (std::memory_order_relaxed) != 0
                || neverDrifts (spec.id))
                continue;
            driftParam (context, unit, i, 0.2f, std::strcmp (spec.id, "feedback") == 0);
        }
    }

    // Wet comes last and moves by 0.08 instead of 0.2. For a Utility it is the only parameter that
    // drifts.
    if (count > 0 && unit.morphLocks[0].load (std::memory_order_relaxed) == 0)
        driftParam (context, unit, 0, 0.08f, false);
}

// The walking order decides which draws a unit receives, so moving a node changes the result for
// the same seed. A splitter's own parameters stay put, but the units in its bands still drift.
void driftFxRack (const std::vector<FxNode>& rack, FxDriftContext& context)
{
    for (const auto& node : rack)
    {
        if (node.unit != nullptr)
            driftFxUnit (context, *node.unit);
        for (const auto& band : node.bands)
            driftFxRack (band, context);
    }
}

} // namespace nemra

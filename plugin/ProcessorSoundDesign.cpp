/*
 * Derives new sounds by mutating, crossing or randomising patches. Each of these operations first
 * leaves morph mode, which turns the heard blend into the static sound, and then pushes an undo
 * entry, so undo returns to that static sound. Variations and breeding fill the corners and switch
 * morph mode back on through rebuildMorph, while a single mutation or random sound goes directly
 * to applyPatch. A freeze capture only reads state and changes nothing.
 */
#include "plugin/NemraProcessor.h"

#include "model/MorphData.h"
#include "tools/RandomSound.h"

#include <algorithm>

// Shared by all processor instances in the process, so two of them randomising in the same
// millisecond still draw different counter values.
std::atomic<std::int32_t> NemraProcessor::randomSeedCounter { 1 };

namespace
{
constexpr std::uint32_t kVariationSeedStep = 7919u;
constexpr std::uint32_t kRandomSeedStep = 7919u;
constexpr std::uint32_t kTimeSeedFactor = 1640531535u;

bool isStepped (const nemra::ParamSpec& spec)
{
    return spec.scaling == nemra::ParamScaling::integer || spec.scaling == nemra::ParamScaling::choice
           || spec.scaling == nemra::ParamScaling::toggle;
}
} // namespace

// The returned test reads the flags at the moment it is called, not when it is made, and holds
// this, so it must not outlive the processor.
nemra::ParamLockTest NemraProcessor::lockTest() const
{
    return [this] (int index) { return store.lockFlag (index) != nemra::kParamFree; };
}

// Overwrites every corner: A takes the current sound and the others take mutations of it, not of
// each other.
void NemraProcessor::generateVariations (const nemra::MutationOptions& options)
{
    setMorphMode (false);
    pushUndo();

    auto base = currentSound();
    base.morphSetData.reset();

    nemra::MorphCorner a;
    a.loaded = true;
    a.patch = base;
    a.name = base.name;
    a.source = getCurrentPresetFile().getFullPathName();
    storeCorner (0, std::move (a));

    const auto locked = lockTest();
    for (int i = 1; i < nemra::kNumMorphCorners; ++i)
    {
        auto variation = options;
        variation.seed = options.seed * 31u + (std::uint32_t) i * kVariationSeedStep;
        // The spread grows with the corner: factors 1.0, 1.3 and 1.6 for i = 1, 2 and 3. An amount
        // of 0.5 gives 0.5, 0.65 and 0.8; an amount of 0.8 gives 0.8 and then 1.0 twice through
        // the clamp.
        variation.amount = std::clamp ((0.7f + 0.3f * (float) i) * options.amount, 0.0f, 1.0f);

        nemra::MorphCorner corner;
        corner.loaded = true;
        corner.patch = nemra::mutatePatch (base, variation, locked);
        corner.name = "Variation " + juce::String (i);
        storeCorner (i, std::move (corner));
    }

    // Back to corner A: the first thing heard is the sound from before the call.
    setMorphXY (0.0f, 0.0f, true, true);
    // Edit locks are cleared only after the loop, because the lock test given to mutatePatch reads
    // the flags live. They must be gone before rebuildMorph, which would hold those parameters
    // still.
    clearEditLocks();
    morphOn.store (true);
    rebuildMorph();
}

void NemraProcessor::mutateCurrent (const nemra::MutationOptions& options)
{
    setMorphMode (false);
    pushUndo();
    applyPatch (nemra::mutatePatch (getPatch(), options, lockTest()), true, false);
}

// Crosses corner A with one partner and writes children into the remaining corners; both parents
// stay in place. Without corner A nothing happens, and without a partner it falls back to
// generateVariations.
void NemraProcessor::breed (const nemra::MutationOptions& options)
{
    std::array<nemra::MorphCorner, nemra::kNumMorphCorners> snapshot;
    {
        const juce::ScopedLock lock (patchLock);
        snapshot = corners;
    }
    if (! snapshot[0].loaded)
        return;

    int partner = -1;
    // The partner is the first loaded corner in this order, so corner 3 wins over 1 and 2.
    for (const int k : { 3, 1, 2 })
    {
        if (snapshot[(size_t) k].loaded)
        {
            partner = k;
            break;
        }
    }
    if (partner < 0)
    {
        generateVariations (options);
        return;
    }

    setMorphMode (false);
    pushUndo();

    juce::Random random ((juce::int64) ((std::uint64_t) options.seed * 977u + 13u));
    const auto& registry = *store.registry;
    const auto& parentA = snapshot[0].patch;
    const auto& parentB = snapshot[(size_t) partner].patch;
    // Either parent may hold fewer values than the store; parameters past the shortest list keep
    // corner A's value.
    const auto count = std::min ({ (size_t) store.count, parentA.values.size(), parentB.values.size() });

    for (int i = 1; i < nemra::kNumMorphCorners; ++i)
    {
        if (i == partner)
            continue;

        // Only values are bred; everything else of a child is corner A's.
        auto child = nemra::duplicatePatch (parentA);
        for (size_t j = 0; j < count; ++j)
        {
            if (store.lockFlag ((int) j) != nemra::kParamFree || nemra::isExemptFromMorph ((int) j))
                continue;
            const float a = parentA.values[j];
            const float b = parentB.values[j];
            if (! (a < b || a > b)) // equal, or not comparable
                continue;

            const auto& info = registry.params[j];
            const float r = random.nextFloat();
            // Stepped values have nothing meaningful between them, so the child takes one parent's
            // value whole, with even odds. Parameters of the mod module are treated the same way.
            if (isStepped (*info.spec) || info.module == nemra::ModuleType::mod)
            {
                child.values[j] = r < 0.5f ? a : b;
            }
            else
            {
                // Stretching the random number past both ends gives each parent's exact value a
                // real chance: r = 0.05 becomes -0.04 and clamps to 0 (A), r = 0.95 becomes 1.04
                // and clamps to 1 (B), and r = 0.5 stays 0.5.
                const float t = std::clamp (1.2f * r - 0.1f, 0.0f, 1.0f);
                const float na = nemra::toNormalised (*info.spec, a);
                const float nb = nemra::toNormalised (*info.spec, b);
                // Mixing in the normalised range follows the parameter's own scaling: positions
                // 0.2 and 0.6 with t = 0.5 give 0.4, which is then turned back into a real value.
                child.values[j] = nemra::fromNormalised (*info.spec, na + t * (nb - na));
            }
        }
        child.name = "Breed " + juce::String (i);

        nemra::MorphCorner corner;
        corner.loaded = true;
        corner.name = child.name;
        corner.patch = std::move (child);
        storeCorner (i, std::move (corner));
    }

    clearEditLocks();
    morphOn.store (true);
    rebuildMorph();
}

void NemraProcessor::randomize (int category)
{
    setMorphMode (false);
    pushUndo();

    // fetch_add returns the old value, so the first call in the process gets 1 and the next 7920.
    // Unsigned arithmetic lets the seed wrap around without undefined behaviour.
    const auto counter = (std::uint32_t) randomSeedCounter.fetch_add ((std::int32_t) kRandomSeedStep);
    const auto seed = counter - (std::uint32_t) juce::Time::getMillisecondCounter() * kTimeSeedFactor;
    auto sound = nemra::makeRandomSound ((int) seed, category);
    {
        const juce::ScopedLock lock (patchLock);
        // The random sound belongs to no preset file, so the previous file must not stay on as its
        // source.
        currentPresetFile = juce::File();
    }
    applyPatch (std::move (sound), true, false);
}

nemra::FreezeCapture NemraProcessor::captureFreeze() const
{
    nemra::FreezeCapture capture;
    capture.sampleRate = sampleRate;
    capture.rootNote = lastNoteOn.load();
    capture.name = "Freeze " + juce::Time::getCurrentTime().formatted ("%H-%M-%S");
    readFreezeRings (capture.audio);
    return capture;
}

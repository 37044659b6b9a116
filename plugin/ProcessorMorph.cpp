/*
 * Blends several stored patches, the corners, into one playable sound steered by a pad position.
 * Corner contents are written under patchLock, and a change made in morph mode then runs
 * rebuildMorph, which copies the corners, weighs them by the pad, builds a merged patch with its
 * MorphData and hands it to applyPatch. Lock flags in the store decide which parameters stay out
 * of the merge. Code that turns morph mode on sets morphOn before rebuilding, and the methods that
 * change corners raise cornerVersion at the end.
 */
#include "plugin/NemraProcessor.h"

#include "model/MorphSetChunk.h"
#include "convert/PresetFormats.h"
#include "model/PresetFile.h"
#include "tools/MorphBlend.h"
#include "tools/MorphBuilder.h"

#include <cmath>

namespace
{
constexpr int kMorphVoices = 64;
constexpr float kPadTolerance = 0.02f;

bool isCorner (int corner) noexcept
{
    return corner >= 0 && corner < nemra::kNumMorphCorners;
}

/** A pad coordinate: clamped to 0..1, NaN as 0. */
float padValue (float v) noexcept
{
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}
} // namespace

std::array<nemra::MorphCornerInfo, nemra::kNumMorphCorners> NemraProcessor::getMorphCorners() const
{
    std::array<nemra::MorphCornerInfo, nemra::kNumMorphCorners> info;
    const juce::ScopedLock lock (patchLock);
    for (size_t k = 0; k < info.size(); ++k)
        info[k] = { corners[k].loaded, corners[k].name, corners[k].source };
    return info;
}

// The lock covers only the loaded flags; the pad position and the engine's published values are
// read from atomics or the store after it is released.
std::array<float, nemra::kNumMorphCorners> NemraProcessor::getMorphWeights() const
{
    std::array<bool, nemra::kNumMorphCorners> loaded {};
    {
        const juce::ScopedLock lock (patchLock);
        for (size_t k = 0; k < loaded.size(); ++k)
            loaded[k] = corners[k].loaded;
    }
    const float x = store.value (morphXIndex);
    const float y = store.value (morphYIndex);

    // The engine's weights of its last block, while the pad has not moved away from them.
    const auto& published = engine.publishedMorph;
    std::array<float, nemra::kNumMorphCorners> weights {};
    float loadedSum = 0.0f;
    for (size_t k = 0; k < weights.size(); ++k)
    {
        weights[k] = published[k].load (std::memory_order_relaxed);
        if (loaded[k])
            loadedSum += weights[k];
    }
    // Slots 4 and 5 hold the pad position that the published weights belong to.
    const float engineX = published[4].load (std::memory_order_relaxed);
    const float engineY = published[5].load (std::memory_order_relaxed);
    // The sum shows whether the published weights still fit the loaded corners: if a corner that
    // had weight 0.25 was just cleared, the others add up to 0.75 and the weights are worked out
    // afresh from the pad.
    if (std::abs (engineX - x) < kPadTolerance && std::abs (engineY - y) < kPadTolerance && loadedSum > 0.99f
        && loadedSum < 1.01f)
        return weights;

    return nemra::morphCornerWeights (x, y, loaded);
}

juce::StringArray NemraProcessor::getMorphNotes() const
{
    const juce::ScopedLock lock (patchLock);
    return morphNotes;
}

void NemraProcessor::setMorphMode (bool on)
{
    if (on == morphOn.load())
        return;

    if (on)
    {
        bool haveA = false;
        {
            const juce::ScopedLock lock (patchLock);
            haveA = corners[0].loaded;
        }
        // Corner A must be filled while morphOn is still false, so that it receives the plain
        // current sound.
        if (! haveA)
            storeCorner (0, cornerFromCurrentSound());
        pushUndo();
        // rebuildMorph keeps each parameter that has a lock flag at its present value, so leftover
        // edit locks would hold those parameters out of the new morph.
        clearEditLocks();
        morphOn.store (true);
        rebuildMorph();
        return;
    }

    // The blend as heard becomes the current, static sound.
    auto heard = currentSound();
    {
        // The blend has to be taken before this point: currentSound merges morphData only while
        // morphOn is set, and dropMorphMode clears both.
        const juce::ScopedLock lock (patchLock);
        dropMorphMode (true);
    }
    applyPatch (std::move (heard), true, false);
}

// Works on a copy of the corners, so the long build runs without patchLock. It does not check
// morphOn; callers do that or set it first.
void NemraProcessor::rebuildMorph()
{
    std::array<nemra::MorphCorner, nemra::kNumMorphCorners> snapshot;
    std::array<bool, nemra::kNumMorphCorners> loaded {};
    {
        const juce::ScopedLock lock (patchLock);
        snapshot = corners;
    }
    for (size_t k = 0; k < loaded.size(); ++k)
        loaded[k] = snapshot[k].loaded;

    const auto weights = nemra::morphCornerWeights (store.value (morphXIndex), store.value (morphYIndex), loaded);
    float filterRate = 0.0f;
    {
        const juce::ScopedLock lock (engineLock);
        filterRate = engine.getOversampledRate();
    }
    auto result = nemra::buildMorph (snapshot, weights, sampleRate, blockSize, filterRate, kMorphVoices);

    // Locked parameters and the ones morphing never touches keep what they are now.
    auto& values = result.patch.values;
    // The second bound covers a merged patch with fewer values than the store has parameters.
    for (int i = 0; i < store.count && i < (int) values.size(); ++i)
        if (store.lockFlag (i) != nemra::kParamFree || nemra::isExemptFromMorph (i))
            values[(size_t) i] = store.value (i);

    {
        // The new morph data goes in before applyPatch, because applyPatch calls rebuildEngine and
        // the engine must not be rebuilt against the previous merge.
        const juce::ScopedLock lock (patchLock);
        morphData = std::move (result.data);
        morphNotes = std::move (result.notes);
    }
    applyPatch (std::move (result.patch), true, false);
    cornerVersion.fetch_add (1);
}

// A single click passes true for both flags; a drag passes beginGesture on its first call and
// endGesture on its last. Without a host parameter the value goes straight into the store and no
// gesture is sent.
void NemraProcessor::setMorphXY (float x, float y, bool beginGesture, bool endGesture)
{
    for (const auto& [index, value] : { std::pair { morphXIndex, padValue (x) }, std::pair { morphYIndex, padValue (y) } })
    {
        if (auto* parameter = getHostParameter (index))
        {
            if (beginGesture)
                parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (value); // both run 0..1 linearly
            if (endGesture)
                parameter->endChangeGesture();
        }
        else
        {
            store.set (index, value);
        }
    }
}

bool NemraProcessor::loadCorner (int corner, const juce::File& file, juce::String& error)
{
    if (! isCorner (corner))
        return false;

    nemra::Patch loaded;
    // Nothing has been changed yet, so a file that fails to load leaves corners and sound as they
    // were.
    if (! nemra::loadPresetFile (file, loaded, error))
        return false;
    loaded.morphSetData.reset(); // a preset's own morph set never nests into a corner

    bool fillA = false;
    {
        const juce::ScopedLock lock (patchLock);
        // Example: with morph mode off and no corner loaded, a file dropped on corner 1 first puts
        // the current sound into corner A. Two corners are then loaded, so morph mode is switched
        // on below and blends between the old sound and the new one.
        fillA = corner != 0 && ! corners[0].loaded && ! morphOn.load();
    }
    if (fillA)
        storeCorner (0, cornerFromCurrentSound());

    nemra::MorphCorner content;
    content.loaded = true;
    content.name = loaded.name.isNotEmpty() ? loaded.name : file.getFileNameWithoutExtension();
    content.source = file.getFullPathName();
    content.patch = std::move (loaded);
    storeCorner (corner, std::move (content));

    if (morphOn.load())
        rebuildMorph();
    else if (loadedCornerCount() > 1)
        setMorphMode (true);
    cornerVersion.fetch_add (1);
    return true;
}

// Unlike loadCorner, this neither fills corner A nor switches morph mode on; it only rebuilds a
// morph that is already running. The source stays empty because no file is involved.
void NemraProcessor::setCorner (int corner, nemra::Patch newPatch)
{
    if (! isCorner (corner))
        return;

    newPatch.morphSetData.reset();
    nemra::MorphCorner content;
    content.loaded = true;
    content.name = newPatch.name;
    content.patch = std::move (newPatch);
    storeCorner (corner, std::move (content));

    if (morphOn.load())
        rebuildMorph();
    cornerVersion.fetch_add (1);
}

void NemraProcessor::captureIntoCorner (int corner)
{
    if (! isCorner (corner))
        return;

    auto content = cornerFromCurrentSound();
    // In morph mode the captured sound is the blend at the heard weights, which no preset file
    // holds, so the source is cleared. Corner 2 gets the name "Blend C".
    if (morphOn.load())
    {
        content.name = juce::String ("Blend ") + (char) ('A' + corner);
        content.source.clear();
    }
    storeCorner (corner, std::move (content));

    if (morphOn.load())
        rebuildMorph();
    cornerVersion.fetch_add (1);
}

void NemraProcessor::clearCorner (int corner)
{
    if (! isCorner (corner))
        return;

    bool onlyThisOne = false;
    {
        const juce::ScopedLock lock (patchLock);
        onlyThisOne = corners[(size_t) corner].loaded;
    }
    // When the last loaded corner goes, morph mode is left first, while that corner is still
    // there, so the blend as heard stays on as the static sound.
    if (morphOn.load() && onlyThisOne && loadedCornerCount() <= 1)
        setMorphMode (false);

    storeCorner (corner, nemra::MorphCorner {});
    if (morphOn.load())
        rebuildMorph();
    cornerVersion.fetch_add (1);
}

// A block that cannot be read changes nothing. Locks and pad position are restored before
// rebuildMorph, which reads both from the store; locked parameters keep the values the store has
// by then, so loadPatch applies the patch before calling this.
void NemraProcessor::restoreMorphState (const juce::MemoryBlock& block)
{
    nemra::MorphSet set;
    if (! nemra::readMorphSet (block, set))
        return;

    bool anyLoaded = false;
    {
        const juce::ScopedLock lock (patchLock);
        corners = set.corners;
        for (const auto& c : corners)
            anyLoaded = anyLoaded || c.loaded;
    }

    for (int i = 0; i < store.count; ++i)
        store.setLockFlag (i, nemra::kParamFree);
    store.lockVersion.fetch_add (1);
    // The saved list may come from a different parameter count; parameters beyond its end stay
    // free.
    const int locks = std::min (store.count, (int) set.locked.size());
    for (int i = 0; i < locks; ++i)
    {
        if (set.locked[(size_t) i] != 0)
        {
            store.setLockFlag (i, nemra::kParamLockedByUser);
            store.lockVersion.fetch_add (1);
        }
    }

    store.set (morphXIndex, padValue (set.x));
    store.set (morphYIndex, padValue (set.y));

    // A set saved in morph mode but with no loaded corner comes back with morph mode off.
    if (set.morphOn && anyLoaded)
    {
        morphOn.store (true);
        rebuildMorph();
    }
    else if (morphOn.load())
    {
        // The restored set is not morphing: the engine stops evaluating the old merge.
        {
            const juce::ScopedLock lock (patchLock);
            dropMorphMode (false);
        }
        rebuildEngine();
    }
    cornerVersion.fetch_add (1);
}

void NemraProcessor::unlockAll()
{
    for (int i = 0; i < store.count; ++i)
        store.setLockFlag (i, nemra::kParamFree);
    store.lockVersion.fetch_add (1);

    // The shared pointer keeps the effect units alive after the lock is released, even if
    // morphData is replaced meanwhile.
    std::shared_ptr<nemra::MorphData> data;
    {
        const juce::ScopedLock lock (patchLock);
        data = morphData;
    }
    if (data != nullptr)
        for (const auto& fxUnit : data->fxUnits)
            if (fxUnit.unit != nullptr)
                for (auto& flag : fxUnit.unit->morphLocks)
                    flag.store (0, std::memory_order_relaxed);
    cornerVersion.fetch_add (1);
}

// Locks set by the user survive; only those with the edit flag are freed.
void NemraProcessor::clearEditLocks()
{
    for (int i = 0; i < store.count; ++i)
        if (store.lockFlag (i) == nemra::kParamLockedByEdit)
            store.setLockFlag (i, nemra::kParamFree);
    store.lockVersion.fetch_add (1);
}

nemra::MorphCorner NemraProcessor::cornerFromCurrentSound()
{
    nemra::MorphCorner content;
    content.loaded = true;
    content.patch = currentSound();
    content.patch.morphSetData.reset();
    content.name = content.patch.name;
    content.source = getCurrentPresetFile().getFullPathName();
    return content;
}

// Does no range check, no rebuild and no version count: callers pass a valid index and do the rest
// themselves.
void NemraProcessor::storeCorner (int corner, nemra::MorphCorner content)
{
    const juce::ScopedLock lock (patchLock);
    corners[(size_t) corner] = std::move (content);
}

int NemraProcessor::loadedCornerCount() const
{
    const juce::ScopedLock lock (patchLock);
    int count = 0;
    for (const auto& c : corners)
        count += c.loaded ? 1 : 0;
    return count;
}

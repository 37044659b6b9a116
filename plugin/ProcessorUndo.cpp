/*
 * Takes snapshots of the current sound, puts whole patches into effect and keeps the undo history.
 * The store holds the live parameter values and patch holds the rest, guarded by patchLock, so a
 * snapshot joins the two. New sounds pass through applyPatch, which writes the store, swaps the
 * patch, rebuilds the engine and then tells the host. Undo and redo move sounds between two stacks
 * and use the same path.
 */
#include "plugin/NemraProcessor.h"

#include "tools/MorphBlend.h"

nemra::Patch NemraProcessor::getPatch() const
{
    auto snapshot = [this]
    {
        const juce::ScopedLock lock (patchLock);
        return nemra::Patch (patch);
    }();
    snapshot.morphSetData.reset();

    // The store holds the live values (in morph mode, the ones the morph last wrote).
    snapshot.values.resize ((size_t) store.count);
    for (int i = 0; i < store.count; ++i)
        snapshot.values[(size_t) i] = store.value (i);
    return snapshot;
}

nemra::Patch NemraProcessor::currentSound() const
{
    auto snapshot = getPatch();
    // Shared ownership lets the blend be built after the lock is released, even if another thread
    // drops the morph data.
    std::shared_ptr<nemra::MorphData> data;
    {
        const juce::ScopedLock lock (patchLock);
        if (morphOn.load())
            data = morphData;
    }
    if (data == nullptr)
        return nemra::duplicatePatch (snapshot);

    // The merged patch with the live (morphed) values, frozen at the heard weights.
    auto blend = nemra::makeMorphBlend (snapshot, *data, getMorphWeights(), snapshot.values);
    blend.name = snapshot.name;
    return blend;
}

// Old values are recorded first, because quantiseIntoStore overwrites them and only parameters
// that really changed are reported to the host. The rebuild and publish calls come after the store
// and patch are both new, and run outside patchLock.
void NemraProcessor::applyPatch (nemra::Patch newPatch, bool notifyHost, bool resetPlayback)
{
    std::vector<float> before ((size_t) store.count);
    for (int i = 0; i < store.count; ++i)
        before[(size_t) i] = store.value (i);

    if (resetPlayback)
    {
        engine.requestAllNotesOff();
        resetGeneratorsPending.store (true);
    }

    newPatch.morphSetData.reset();
    quantiseIntoStore (newPatch.values);
    {
        const juce::ScopedLock lock (patchLock);
        patch = std::move (newPatch);
    }

    rebuildEngine();
    publishSequencer();
    publishProgramName();
    patchVersion.fetch_add (1);

    if (! notifyHost)
        return;

    for (int i = 0; i < store.count; ++i)
    {
        // Entries are null for parameters that the host does not see.
        auto* parameter = hostParameters[(size_t) i];
        const float now = store.value (i);
        const float was = before[(size_t) i];
        if (parameter != nullptr && (now < was || now > was)) // NaN compares as unchanged
            parameter->sendValueChangedMessageToListeners (parameter->getValue());
    }
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

void NemraProcessor::editPatch (const std::function<void (nemra::Patch&)>& edit)
{
    // A structural edit works on the sound as heard, outside morph mode.
    setMorphMode (false);
    {
        const juce::ScopedLock lock (patchLock);
        // The callback runs under patchLock and changes the patch only; unlike applyPatch, no
        // parameter values are written to the store here. No undo entry is pushed either.
        edit (patch);
    }
    rebuildEngine();
    publishSequencer();
    publishProgramName();
    patchVersion.fetch_add (1);
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

// Morph mode stays on and the engine is not rebuilt, as only the sequencer settings change.
void NemraProcessor::editSequencer (const std::function<void (nemra::SequencerSettings&)>& edit)
{
    {
        const juce::ScopedLock lock (patchLock);
        edit (patch.sequencer);
    }
    publishSequencer();
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

void NemraProcessor::replacePatch (nemra::Patch newPatch)
{
    pushUndo();
    redoStack.clear();
    loadPatch (std::move (newPatch), true);
}

// Call this before a change, since it stores the sound as it is now. The oldest entry falls out
// beyond kMaxUndo, and the redo entries go because they no longer follow from the new state.
void NemraProcessor::pushUndo()
{
    undoStack.push_back (currentSound());
    if ((int) undoStack.size() > kMaxUndo)
        undoStack.erase (undoStack.begin());
    redoStack.clear();
}

void NemraProcessor::undoCheckpoint()
{
    undoCheckpointAt (juce::Time::getMillisecondCounterHiRes());
}

void NemraProcessor::undoCheckpointAt (double nowMs)
{
    // A run of quick edits shares the entry made at its start: calls within the interval after the
    // last checkpoint add nothing.
    if (nowMs - lastCheckpointMs < kCheckpointIntervalMs)
        return;
    lastCheckpointMs = nowMs;
    if (morphOn.load())
        return;
    pushUndo();
}

void NemraProcessor::undo()
{
    stepHistory (undoStack, redoStack);
}

void NemraProcessor::redo()
{
    // No trimming here: every redo entry came from an undo, so the undo stack stays in bounds.
    stepHistory (redoStack, undoStack);
}

// Example: with undo holding A, B and C being heard, an undo moves C to the redo stack, leaves A
// on the undo stack and applies B. An empty stack changes nothing, not even morph mode.
void NemraProcessor::stepHistory (std::vector<nemra::Patch>& from, std::vector<nemra::Patch>& to)
{
    if (from.empty())
        return;

    // Must come before dropMorphMode, or the entry would lose the blend.
    auto heard = currentSound();
    {
        const juce::ScopedLock lock (patchLock);
        if (morphOn.load())
            dropMorphMode (false);
    }
    to.push_back (std::move (heard));

    auto target = std::move (from.back());
    from.pop_back();
    applyPatch (std::move (target), true, false);
}

// The caller holds patchLock, which guards morphData, and must follow with applyPatch or
// rebuildEngine so that the engine stops using the old merge. The corners themselves are kept.
void NemraProcessor::dropMorphMode (bool clearLocks)
{
    morphOn.store (false);
    morphData.reset();

    if (clearLocks)
        clearEditLocks();
    cornerVersion.fetch_add (1);
}

#pragma once

#include "engine/ParamStore.h"
#include "engine/SynthEngine.h"
#include "model/MorphSet.h"
#include "model/Patch.h"
#include "plugin/NemraParameter.h"
#include "plugin/ShortMidiQueue.h"
#include "plugin/sequencer/ChordPlayer.h"
#include "engine/sequencer/NoteEngine.h"
#include "model/SequencerSettings.h"
#include "tools/Freeze.h"
#include "tools/Mutation.h"
#include "update/UpdateManager.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace nemra
{
struct MorphData;
} // namespace nemra

/** The plug-in's audio processor: host parameters on the parameter store, the audio callback
    (note generators in front of the engine), the current patch with its state chunk, preset
    files and undo.

    Threads: processBlock runs on the audio thread and takes no lock, allocates nothing and
    frees nothing. Everything that changes the sound structurally runs on a message-side
    thread and goes through the patch lock; the audio thread sees it through the store, the
    engine's configuration mailbox and the published sequencer snapshot. */
class NemraProcessor final : public juce::AudioProcessor,
                             private juce::Timer,
                             private juce::MidiKeyboardState::Listener
{
public:
    static constexpr int kMaxUndo = 40;
    static constexpr double kCheckpointIntervalMs = 400.0;
    static constexpr int kScopeSize = 2048;
    static constexpr int kMonoChunk = 256;
    static constexpr int kMidiBytes = 32768; // MIDI room of one block, reserved up front
    static constexpr int kStateVersion = 3;

    NemraProcessor();
    ~NemraProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "Nemra"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool supportsMPE() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    void reset() override {}
    /** Makes the editor; set by the plug-in target, so this library links without the GUI. */
    static inline std::function<juce::AudioProcessorEditor* (NemraProcessor&)> editorFactory;
    bool hasEditor() const override { return editorFactory != nullptr; }
    juce::AudioProcessorEditor* createEditor() override { return editorFactory != nullptr ? editorFactory (*this) : nullptr; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    /** The current patch's name from a published copy: never waits on the patch lock, so
        hosts may call it from any thread. */
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** The 100 ms housekeeping: retired configurations, string buffers, quality changes. */
    void timerCallback() override;

    //==============================================================================
    /** The host parameter of a registry index, or null when the host does not see it. */
    NemraParameter* getHostParameter (int registryIndex) const noexcept;

    /** Compiles the current patch and hands the configuration to the engine. */
    void rebuildEngine();
    /** Publishes an immutable copy of the current sequencer settings for the audio thread. */
    void publishSequencer();
    /** Allocates the string buffers the engine asks for, with processing suspended. */
    void pollEngineChanges();

    /** The newest `count` (at most 2,048) scope samples, oldest first. */
    void readScope (float* destination, int count) const;
    /** The freeze rings' content, oldest first, as two channels; no channels when nothing
        was recorded. Safe against a concurrent prepareToPlay. */
    void readFreezeRings (juce::AudioBuffer<float>& destination) const;

    //==============================================================================
    // Patch edits, undo and redo (message thread).
    nemra::Patch getPatch() const;
    void applyPatch (nemra::Patch newPatch, bool notifyHost, bool resetPlayback);
    void editPatch (const std::function<void (nemra::Patch&)>& edit);
    void editSequencer (const std::function<void (nemra::SequencerSettings&)>& edit);
    void replacePatch (nemra::Patch newPatch);
    void pushUndo();
    void undoCheckpoint();
    /** undoCheckpoint at a given high-resolution millisecond time. */
    void undoCheckpointAt (double nowMs);
    void undo();
    void redo();
    bool canUndo() const noexcept { return ! undoStack.empty(); }
    bool canRedo() const noexcept { return ! redoStack.empty(); }
    int getUndoDepth() const noexcept { return (int) undoStack.size(); }
    int getRedoDepth() const noexcept { return (int) redoStack.size(); }

    /** The sound as heard, as an independent patch: in morph mode the blend at the pad
        position, else a deep copy of the patch snapshot. */
    nemra::Patch currentSound() const;

    //==============================================================================
    // Morph corners and morph mode (message thread). Corner indexes are 0..3 (A..D); other
    // indexes are ignored.
    std::array<nemra::MorphCornerInfo, nemra::kNumMorphCorners> getMorphCorners() const;
    /** The corner weights at the pad position: the engine's own while the pad has moved less
        than 0.02 since its last block, else computed from the position. */
    std::array<float, nemra::kNumMorphCorners> getMorphWeights() const;
    /** On: corner A takes the current sound when empty, then the morph is built. Off: the
        blend as heard becomes the current sound; the corners stay. */
    void setMorphMode (bool on);
    /** Merges the corners at the pad position and applies the merge; locked and exempt
        parameters keep their live values. */
    void rebuildMorph();
    /** Moves the pad (values clamped to 0..1, NaN as 0) through the host parameters. */
    void setMorphXY (float x, float y, bool beginGesture, bool endGesture);
    /** Reads a preset file of any supported format into a corner; false with the reader's error
        when it cannot be read. A second loaded corner switches morph mode on. */
    bool loadCorner (int corner, const juce::File& file, juce::String& error);
    void setCorner (int corner, nemra::Patch newPatch);
    /** The sound as heard into a corner ("Blend A" .. "Blend D" in morph mode). */
    void captureIntoCorner (int corner);
    void clearCorner (int corner);
    /** Restores corners, user locks, pad position and morph mode from a "NEMM" block; a block
        that does not read changes nothing. */
    void restoreMorphState (const juce::MemoryBlock& block);
    /** Clears every parameter lock and the morph locks of the morphed effect units. */
    void unlockAll();
    /** What the last morph rebuild noted about the blend. */
    juce::StringArray getMorphNotes() const;

    //==============================================================================
    // Sound design (message thread). Each sound-changing operation pushes one undo entry.
    /** Corner A = the current sound, B to D = three mutations of it; morph mode on, pad at A. */
    void generateVariations (const nemra::MutationOptions& options);
    /** The current sound (the blend in morph mode) replaced by a mutation of it. */
    void mutateCurrent (const nemra::MutationOptions& options);
    /** Children of corner A and its partner (D, else B, else C) fill the other two corners. */
    void breed (const nemra::MutationOptions& options);
    /** A random sound of the category (negative: any) replaces the current sound. */
    void randomize (int category);
    /** The freeze rings' content with the rate, the last note and a name from the time of day. */
    nemra::FreezeCapture captureFreeze() const;

    /** Seeds of `randomize`, shared by every processor of the process. */
    static std::atomic<std::int32_t> randomSeedCounter;

    //==============================================================================
    // Presets and state (message thread).
    void loadPatch (nemra::Patch newPatch, bool notifyHost);
    bool loadPreset (const juce::File& file, juce::String& error);
    bool savePreset (const juce::File& file);
    juce::File getCurrentPresetFile() const;
    juce::StringArray getImportNotes() const;
    nemra::SequencerSettings getSequencerSettings() const;
    /** The "NEMM" block of the corners, morph mode, pad position and user locks. */
    juce::MemoryBlock encodeMorphState() const;

    /** `updateManager` when set, else the process-wide update manager; null while that one
        is being built or the library is unloading. */
    nemra::UpdateManager* getUpdateManager() const noexcept;

    //==============================================================================
    // Saves for other synths (message thread): one runs at a time per processor, whichever
    // editor started it and whether or not an editor is open.
    /** Marks a save for `synth` (a non-empty name) as running; false, changing nothing, while
        one runs. */
    bool beginSynthExport (const juce::String& synth)
    {
        if (exportingFor.isNotEmpty())
            return false;
        exportingFor = synth;
        return true;
    }
    /** Marks the running save as ended. */
    void endSynthExport() { exportingFor = {}; }
    /** The synth the running save is for; empty when none runs. */
    const juce::String& runningSynthExport() const noexcept { return exportingFor; }

    /** Processors constructed and not yet destroyed in this process. */
    static int liveInstanceCount() noexcept { return liveInstances.load(); }

    //==============================================================================
    // Read directly by the editor; no lock needed.
    std::atomic<std::int32_t> sequencerVersion { 0 };
    std::atomic<std::int32_t> patchVersion { 0 };
    std::atomic<std::int32_t> cornerVersion { 0 };
    juce::MidiKeyboardState keyboardState;
    nemra::ParamStore store;
    nemra::SynthEngine engine { store };
    nemra::NoteEngine noteEngine;
    nemra::ChordPlayer chordPlayer;
    /** Wheels and keyboard of the editor; stamped messages are taken at the next block. */
    nemra::EditorMidiCollector midiCollector;
    std::atomic<bool> morphOn { false };
    std::atomic<std::int32_t> lastNoteOn { 60 };
    std::atomic<double> hostBpm { 120.0 };
    /** Replaces the process-wide update manager for this processor (null: use that one). */
    nemra::UpdateManager* updateManager = nullptr;

private:
    void buildHostParameters();
    void publishProgramName();
    /** Leaves morph mode without applying the blend; patch lock held by the caller. */
    void dropMorphMode (bool clearLocks);
    /** Every temporary (edit) lock back to free, with one lockVersion bump. */
    void clearEditLocks();
    /** The lock test of the sound-design tools: a parameter whose lock byte is set. */
    nemra::ParamLockTest lockTest() const;
    nemra::MorphCorner cornerFromCurrentSound();
    void storeCorner (int corner, nemra::MorphCorner content);
    int loadedCornerCount() const;
    /** undo and redo: the sound as heard goes onto `to`, the newest entry of `from` is applied. */
    void stepHistory (std::vector<nemra::Patch>& from, std::vector<nemra::Patch>& to);
    void quantiseIntoStore (const std::vector<float>& values) noexcept;
    void resizeFreezeRings (double rate);

    // Audio thread.
    const nemra::SequencerSettings* acquireSequencer() noexcept;
    void copyHostMidi (const juce::MidiBuffer& hostMidi) noexcept;
    void addToBlockMidi (const juce::MidiMessage& message, int position) noexcept;
    void renderMono (float* out, int numSamples, const nemra::TransportInfo& transport) noexcept;
    void writeRings (const float* left, const float* right, int numSamples) noexcept;

    // juce::MidiKeyboardState::Listener: editor keys go to the collector.
    void handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void handleNoteOff (juce::MidiKeyboardState*, int channel, int note, float velocity) override;

    // Sequencer snapshots: every published one stays in `retiredSnapshots` (message side,
    // under the patch lock) until it is neither the latest nor the one the audio thread
    // announced in `audioSequencer`, so the audio thread never frees one.
    std::atomic<const nemra::SequencerSettings*> sequencerSnapshot { nullptr };
    std::atomic<const nemra::SequencerSettings*> audioSequencer { nullptr };
    std::vector<std::shared_ptr<const nemra::SequencerSettings>> retiredSnapshots;
    bool generatorsActive = false;
    std::atomic<bool> resetGeneratorsPending { false };

    juce::CriticalSection patchLock;
    juce::CriticalSection engineLock;
    nemra::Patch patch;
    juce::File currentPresetFile;
    std::array<nemra::MorphCorner, nemra::kNumMorphCorners> corners;
    std::shared_ptr<nemra::MorphData> morphData;
    juce::StringArray morphNotes;
    std::vector<nemra::Patch> undoStack, redoStack;
    double lastCheckpointMs = 0.0;

    juce::MidiBuffer blockMidi;
    juce::MidiBuffer monoMidi;
    std::vector<NemraParameter*> hostParameters;
    double sampleRate = 44100.0;
    int blockSize = 512;
    // Set once the host has prepared the processor: until then the timer never re-prepares the
    // engine (it would race the host's first prepareToPlay and suspend its first blocks).
    std::atomic<bool> hostPrepared { false };

    // Freeze rings: written by the audio thread; `freezeLock` guards their hand-over between
    // prepareToPlay and message-side readers (never taken on the audio thread).
    mutable std::mutex freezeLock;
    std::unique_ptr<std::atomic<float>[]> freezeLeft, freezeRight;
    int freezeLength = 0;
    std::atomic<std::int32_t> freezeWritePos { 0 };
    std::atomic<std::int32_t> freezeCount { 0 };
    std::array<std::atomic<float>, kScopeSize> scope {};
    std::atomic<std::int32_t> scopeWritePos { 0 };

    // Host notes for the on-screen keyboard, applied by the timer.
    nemra::ShortMidiQueue hostNotes;
    bool applyingHostNotes = false;

    juce::SpinLock programNameLock;
    juce::String programName;

    int arpOnIndex = -1, clipOnIndex = -1, morphXIndex = -1, morphYIndex = -1;
    juce::String exportingFor;

    static std::atomic<int> liveInstances;

    JUCE_DECLARE_WEAK_REFERENCEABLE (NemraProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NemraProcessor)
};

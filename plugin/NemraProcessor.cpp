/*
 * Runs the synth inside the host. The constructor fills the patch and the store, compiles the
 * first engine configuration and publishes the sequencer settings before it starts the listener
 * and the timer. Each audio block gathers host and editor MIDI in blockMidi, passes it through the
 * chord player and note engine as needed, renders, and records the output in the freeze and scope
 * rings. Message-side code reaches the audio thread through atomics, queues and published
 * snapshots, while the timer does work that must allocate, free or suspend processing.
 */
#include "plugin/NemraProcessor.h"

#include "engine/EngineConfig.h"
#include "factory/FactoryInstaller.h"
#include "model/ContentLocations.h"
#include "tools/LabTools.h"
#include "tools/SoundIndex.h"

#include <algorithm>
#include <cmath>

std::atomic<int> NemraProcessor::liveInstances { 0 };

namespace
{
constexpr std::uint8_t kNoteOnStatus = 0x90;

int globalIndex (const nemra::ParamStore& store, const char* id)
{
    return store.registry->indexOf (id);
}
} // namespace

NemraProcessor::NemraProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    // Both buffers get their full room here and again in prepareToPlay, because the audio thread
    // fills them and must not make them grow.
    blockMidi.ensureSize ((size_t) kMidiBytes);
    monoMidi.ensureSize ((size_t) kMidiBytes);

    // The string lookups happen once, here; processBlock then reads the switches by index.
    arpOnIndex = globalIndex (store, "global.arpOn");
    clipOnIndex = globalIndex (store, "global.clipOn");
    morphXIndex = globalIndex (store, "global.morphX");
    morphYIndex = globalIndex (store, "global.morphY");

    // fetch_add returns the count before the addition, so 0 marks the first live instance. This
    // undoes the stopAll of an earlier last instance in the same process.
    if (liveInstances.fetch_add (1) == 0)
        nemra::LabJob::allowAll();

    buildHostParameters();

    patch = nemra::makeInitPatch();
    quantiseIntoStore (patch.values);
    publishProgramName();

    rebuildEngine();
    publishSequencer();

    // Callbacks start last, since the timer and the listener use the engine, the queues and the
    // patch set up above.
    keyboardState.addListener (this);
    startTimer (100);

    // The factory library is written once per installation, in the background.
    FactoryInstaller::startIfNeeded (nemra::ContentLocations::instance().userFolder().getChildFile ("Presets"));
}

NemraProcessor::~NemraProcessor()
{
    // Callbacks end before anything else is torn down, as they touch members of this object.
    stopTimer();
    keyboardState.removeListener (this);
    if (liveInstances.fetch_sub (1) == 1)
    {
        // The last instance: nothing may run code of this library once the host unloads it.
        // Each stop asks, then waits until the thread has ended; none gives up into a kill.
        nemra::SoundIndex::shutdown();
        FactoryInstaller::shutdown();
        nemra::LabJob::stopAll();
    }
}

nemra::UpdateManager* NemraProcessor::getUpdateManager() const noexcept
{
    return updateManager != nullptr ? updateManager : nemra::UpdateManager::instance();
}

//==============================================================================
void NemraProcessor::buildHostParameters()
{
    const auto& params = store.registry->params;
    // The table keeps one slot per registry entry, so a registry index works directly; entries
    // skipped below stay null.
    hostParameters.assign (params.size(), nullptr);

    std::unique_ptr<juce::AudioProcessorParameterGroup> group;
    std::string groupId;

    for (size_t i = 0; i < params.size(); ++i)
    {
        const auto& info = params[i];
        // Of the mod modules, only parameter 0 of instances 0 to 63 reaches the host. Instance 3
        // shows its index 0 but not its index 1, and instance 64 shows nothing.
        if (info.module == nemra::ModuleType::mod && ! (info.instance < 64 && info.index == 0))
            continue;

        const auto key = nemra::moduleIdPrefix (info.module, info.instance);
        // A group closes as soon as the key changes, so the registry must list a module's
        // parameters next to each other. A module split in two would produce two groups with the
        // same ID.
        if (group == nullptr || key != groupId)
        {
            if (group != nullptr)
                addParameterGroup (std::move (group));

            auto name = nemra::moduleDisplayName (info.module, info.instance);
            if (name.empty())
                name = "Global";
            groupId = key;
            group = std::make_unique<juce::AudioProcessorParameterGroup> (juce::String::fromUTF8 (key.c_str()),
                                                                          juce::String::fromUTF8 (name.c_str()),
                                                                          " | ");
        }

        auto parameter = std::make_unique<NemraParameter> (store, (int) i);
        // The raw pointer is taken before ownership moves to the group. It stays valid because the
        // group ends up in this processor's parameter tree.
        hostParameters[i] = parameter.get();
        group->addChild (std::move (parameter));
    }

    // The loop hands over a group only when the next one begins, which leaves the final one to add
    // here.
    if (group != nullptr)
        addParameterGroup (std::move (group));
}

NemraParameter* NemraProcessor::getHostParameter (int registryIndex) const noexcept
{
    if (registryIndex < 0 || registryIndex >= (int) hostParameters.size())
        return nullptr;
    return hostParameters[(size_t) registryIndex];
}

void NemraProcessor::quantiseIntoStore (const std::vector<float>& values) noexcept
{
    store.setAll (values);
}

const juce::String NemraProcessor::getProgramName (int)
{
    const juce::SpinLock::ScopedLockType lock (programNameLock);
    return programName;
}

void NemraProcessor::publishProgramName()
{
    // Declared before the spin lock, so the old name swapped into it is released after the lock is
    // gone. The patch lock is also dropped first, which keeps the time a getProgramName caller can
    // wait down to one swap.
    juce::String name;
    {
        const juce::ScopedLock lock (patchLock);
        name = patch.name;
    }
    const juce::SpinLock::ScopedLockType lock (programNameLock);
    std::swap (programName, name);
}

//==============================================================================
void NemraProcessor::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    sampleRate = newSampleRate;
    blockSize = std::max (1, maximumExpectedSamplesPerBlock);

    {
        // The timer also works on the engine under this lock, from another thread if the host
        // prepares off the message thread.
        const juce::ScopedLock lock (engineLock);
        engine.prepare (sampleRate, blockSize);
    }
    noteEngine.prepare (sampleRate);
    chordPlayer.prepare (sampleRate);

    resizeFreezeRings (sampleRate);

    blockMidi.ensureSize ((size_t) kMidiBytes);
    monoMidi.ensureSize ((size_t) kMidiBytes);

    // The configuration is compiled from sampleRate and blockSize, so this must follow their
    // assignment above.
    rebuildEngine();
    hostPrepared.store (true);
}

void NemraProcessor::resizeFreezeRings (double rate)
{
    // Eight seconds of audio: 48,000 Hz gives 384,000 samples. A NaN, tiny or huge rate fails the
    // range test and gives length 0, which turns freeze recording off.
    const double samples = rate * 8.0;
    const int length = samples >= 1.0 && samples < 1.0e8 ? (int) samples : 0;
    // Preparing again at the same rate keeps what was recorded.
    if (length == freezeLength)
        return;

    std::unique_ptr<std::atomic<float>[]> left, right;
    if (length > 0)
    {
        // Allocating and clearing happen outside freezeLock, so a reader waits only for the swap.
        left.reset (new std::atomic<float>[(size_t) length]);
        right.reset (new std::atomic<float>[(size_t) length]);
        for (int i = 0; i < length; ++i)
        {
            left[(size_t) i].store (0.0f, std::memory_order_relaxed);
            right[(size_t) i].store (0.0f, std::memory_order_relaxed);
        }
    }

    {
        const std::lock_guard<std::mutex> lock (freezeLock);
        std::swap (freezeLeft, left);
        std::swap (freezeRight, right);
        freezeLength = length;
        freezeWritePos.store (0);
        freezeCount.store (0);
    }
    // The old rings are freed here, after no reader can hold them any more.
}

void NemraProcessor::readFreezeRings (juce::AudioBuffer<float>& destination) const
{
    const std::lock_guard<std::mutex> lock (freezeLock);
    const int length = freezeLength;
    const int count = std::min (freezeCount.load(), length);
    const int writePos = freezeWritePos.load();

    if (length <= 0 || count <= 0)
    {
        destination.setSize (0, 0);
        return;
    }

    destination.setSize (2, count);
    for (int k = 0; k < count; ++k)
    {
        // Starts count samples behind the write position; adding length keeps the sum from going
        // negative. With length 10, writePos 3 and a full ring, k = 0 reads slot 3, the oldest,
        // and k = 9 reads slot 2, the newest.
        const auto i = (size_t) ((writePos + length - count + k) % length);
        destination.setSample (0, k, freezeLeft[i].load (std::memory_order_relaxed));
        destination.setSample (1, k, freezeRight[i].load (std::memory_order_relaxed));
    }
}

void NemraProcessor::readScope (float* destination, int count) const
{
    if (count <= 0 || destination == nullptr)
        return;
    count = std::min (count, kScopeSize);
    // Pairs with the release store in writeRings, so the samples written before that position are
    // visible. With end 10 and count 100 the copy runs from slot 1958 over the wrap to slot 9.
    const int end = scopeWritePos.load (std::memory_order_acquire);
    for (int k = 0; k < count; ++k)
        destination[k] = scope[(size_t) ((end - count + k + kScopeSize) % kScopeSize)].load (std::memory_order_relaxed);
}

bool NemraProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Mono and stereo are the layouts processBlock has a render path for.
    const auto output = layouts.getMainOutputChannelSet();
    return output == juce::AudioChannelSet::stereo() || output == juce::AudioChannelSet::mono();
}

//==============================================================================
void NemraProcessor::rebuildEngine()
{
    engine.releaseRetiredConfigs();

    std::shared_ptr<const nemra::EngineConfig> config;
    {
        // The patch lock covers compiling and the engine lock covers the hand-over, one after the
        // other and not nested here. Morph data goes in only while morph mode is on.
        const juce::ScopedLock lock (patchLock);
        config = nemra::makeEngineConfig (patch, sampleRate, blockSize,
                                          morphOn.load() ? std::shared_ptr<const nemra::MorphData> (morphData) : nullptr);
    }
    {
        const juce::ScopedLock lock (engineLock);
        engine.setConfig (std::move (config));
    }
    // A new configuration can need voice buffers, so this is checked at once instead of at the
    // next timer tick.
    pollEngineChanges();
}

void NemraProcessor::publishSequencer()
{
    const juce::ScopedLock lock (patchLock);
    auto snapshot = std::make_shared<const nemra::SequencerSettings> (patch.sequencer);

    // Publishing must come before audioSequencer is read below, and both use the default
    // sequentially consistent order. If the audio thread announces an old pointer after that read,
    // its second look at sequencerSnapshot shows the new one and it retries. The raw pointer owns
    // nothing; retiredSnapshots keeps even the latest snapshot alive.
    sequencerSnapshot.store (snapshot.get());
    retiredSnapshots.push_back (std::move (snapshot));

    // The audio thread announces the snapshot it reads before using it and checks that it is
    // still the published one, so every snapshot other than the latest and the announced one
    // is free to go.
    const auto* latest = sequencerSnapshot.load();
    const auto* inUse = audioSequencer.load();
    std::erase_if (retiredSnapshots, [&] (const auto& s) { return s.get() != latest && s.get() != inUse; });

    sequencerVersion.fetch_add (1);
}

void NemraProcessor::pollEngineChanges()
{
    const juce::ScopedLock lock (engineLock);
    if (! engine.needsVoiceAllocation())
        return;

    // Suspending takes the callback lock, so no block is running while the buffers change. A
    // suspension that was already in place, such as the one in timerCallback, is left for its
    // owner to lift.
    const bool wasSuspended = isSuspended();
    if (! wasSuspended)
        suspendProcessing (true);
    engine.allocateVoiceBuffers();
    if (! wasSuspended)
        suspendProcessing (false);
}

void NemraProcessor::timerCallback()
{
    engine.releaseRetiredConfigs();
    pollEngineChanges();

    if (hostPrepared.load() && engine.needsReprepare())
    {
        // Processing stays suspended over both steps, so no block renders between the new
        // preparation and the configuration that belongs to it.
        suspendProcessing (true);
        {
            const juce::ScopedLock lock (engineLock);
            engine.prepare (sampleRate, blockSize);
        }
        rebuildEngine();
        suspendProcessing (false);
    }

    // processNextMidiEvent calls handleNoteOn and handleNoteOff before it returns. Without this
    // flag they would queue the host's notes as editor notes, and each would sound a second time.
    applyingHostNotes = true;
    hostNotes.popAll ([this] (const juce::MidiMessage& m) { keyboardState.processNextMidiEvent (m); });
    applyingHostNotes = false;
}

void NemraProcessor::handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    if (! applyingHostNotes)
        midiCollector.addMessageToQueue (juce::MidiMessage::noteOn (channel, note, velocity));
}

void NemraProcessor::handleNoteOff (juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    if (! applyingHostNotes)
        midiCollector.addMessageToQueue (juce::MidiMessage::noteOff (channel, note, velocity));
}

//==============================================================================
const nemra::SequencerSettings* NemraProcessor::acquireSequencer() noexcept
{
    // Announces a pointer, then checks that it is still the published one. If a new snapshot came
    // in between, the announced one may already be freed, so the loop announces the newer one and
    // must not read the old.
    const nemra::SequencerSettings* settings = sequencerSnapshot.load();
    for (;;)
    {
        audioSequencer.store (settings);
        const auto* again = sequencerSnapshot.load();
        if (again == settings)
            return settings;
        settings = again;
    }
}

void NemraProcessor::addToBlockMidi (const juce::MidiMessage& message, int position) noexcept
{
    // The buffer's storage was reserved in advance; an event that would not fit is dropped
    // rather than growing it on the audio thread.
    const int bytes = message.getRawDataSize();
    // The buffer stores a 4-byte position and a 2-byte size with each event, so a 3-byte note
    // takes 9 bytes. The test counts them all.
    if (blockMidi.data.size() + bytes + (int) (sizeof (std::int32_t) + sizeof (std::uint16_t)) > kMidiBytes)
        return;
    blockMidi.addEvent (message.getRawData(), bytes, position);
}

void NemraProcessor::copyHostMidi (const juce::MidiBuffer& hostMidi) noexcept
{
    blockMidi.clear();
    for (const auto event : hostMidi)
    {
        const int size = event.numBytes;
        // Unlike addToBlockMidi, which skips one message, this stops at the first event that does
        // not fit, so the block keeps an unbroken start of the host's stream.
        if (blockMidi.data.size() + size + (int) (sizeof (std::int32_t) + sizeof (std::uint16_t)) > kMidiBytes)
            break;
        blockMidi.addEvent (event.data, size, event.samplePosition);

        if (size <= 3) // short messages only: a MidiMessage of them needs no heap
        {
            const auto message = event.getMessage();
            if (message.isNoteOnOrOff() || message.isAllNotesOff())
                hostNotes.push (message);
        }
    }
}

void NemraProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& hostMidi)
{
    juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    // 1. Transport.
    nemra::TransportInfo transport;
    // Whatever the host does not report keeps its default in transport, while hostBpm holds the
    // last tempo received.
    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            if (const auto bpm = position->getBpm())
            {
                transport.bpm = *bpm;
                hostBpm.store (*bpm, std::memory_order_relaxed);
            }
            if (const auto ppq = position->getPpqPosition())
                transport.ppqPosition = *ppq;
            transport.playing = position->getIsPlaying();
        }
    }

    // 2, 3. Host MIDI (its notes also go to the on-screen keyboard), then the editor's.
    copyHostMidi (hostMidi);
    midiCollector.takeMessages ([this] (const juce::MidiMessage& m) { addToBlockMidi (m, 0); });

    // 4. Note-generator reset.
    if (resetGeneratorsPending.exchange (false))
    {
        noteEngine.reset();
        chordPlayer.reset();
    }

    // 5 - 8. Sequencer snapshot, chord player, arpeggiator and clips.
    const auto* settings = acquireSequencer();
    const bool arpOn = store.value (arpOnIndex) > 0.5f;
    const bool clipOn = store.value (clipOnIndex) > 0.5f;

    if (settings != nullptr)
    {
        // With chords switched off, the player still runs while it holds chords or has events
        // waiting, so notes it started can end.
        if (settings->chord.on || chordPlayer.getHeldChords() > 0 || chordPlayer.hasPendingEvents())
            chordPlayer.process (blockMidi, numSamples, *settings);

        // generatorsActive still holds the previous block's state. When both switches go off, the
        // note engine therefore gets one more block in which it sees them off; the block after
        // that skips it.
        if (arpOn || clipOn || generatorsActive)
            noteEngine.process (blockMidi, numSamples, transport, *settings, arpOn, clipOn);
    }
    generatorsActive = arpOn || clipOn;
    // Withdraws the announcement, after which publishSequencer may free the snapshot. settings
    // must not be read below this line.
    audioSequencer.store (nullptr);

    // 9. The last note that reaches the engine.
    for (const auto event : blockMidi)
        if (event.numBytes >= 3 && (event.data[0] & 0xf0) == kNoteOnStatus && event.data[2] > 0)
            lastNoteOn.store (event.data[1], std::memory_order_relaxed);

    // 10. Rendering.
    if (numChannels >= 2)
    {
        engine.render (buffer.getWritePointer (0), buffer.getWritePointer (1), numSamples, blockMidi, transport);
        for (int c = 2; c < numChannels; ++c)
            buffer.clear (c, 0, numSamples);
    }
    else if (numChannels == 1)
    {
        renderMono (buffer.getWritePointer (0), numSamples, transport);
    }

    // 11, 12. Freeze and scope rings.
    if (numChannels >= 1)
        writeRings (buffer.getReadPointer (0), buffer.getReadPointer (numChannels >= 2 ? 1 : 0), numSamples);

    // 13. The plug-in produces no MIDI.
    hostMidi.clear();
}

void NemraProcessor::renderMono (float* out, int numSamples, const nemra::TransportInfo& transport) noexcept
{
    float left[kMonoChunk];
    float right[kMonoChunk];

    // The engine renders two channels, so mono goes through fixed stack buffers in pieces: 600
    // samples become 256, 256 and 88.
    for (int start = 0; start < numSamples; start += kMonoChunk)
    {
        const int length = std::min (kMonoChunk, numSamples - start);
        const bool first = start == 0;
        const bool last = start + length >= numSamples;

        // Events before the block belong to the first chunk, events past its end to the last.
        monoMidi.clear();
        for (const auto event : blockMidi)
        {
            const int position = event.samplePosition;
            // Each event lands in exactly one chunk, with its position made relative. In a block
            // of 600, position 300 goes to the second chunk at 44, and a stray 700 goes to the
            // last, clamped to 88.
            if ((position >= start || first) && (position < start + length || last))
                monoMidi.addEvent (event.data, event.numBytes, std::clamp (position - start, 0, length));
        }

        engine.render (left, right, length, monoMidi, transport);
        // Averaging keeps a sound that is equal on both sides at its own level.
        for (int i = 0; i < length; ++i)
            out[start + i] = (left[i] + right[i]) * 0.5f;
    }
}

namespace
{

/** Writes n values into a ring of atomics from `pos` in at most two runs (no per-sample wrap
    test) and returns the position after them. */
template <typename Value>
int writeRing (std::atomic<float>* ring, int size, int pos, int n, const Value& value) noexcept
{
    // Needs a size above 0 and pos from 0 to size - 1, or run would not advance the loop. With
    // size 2048, pos 2000 and n 100, the runs are 48 and 52 samples, and 52 is returned.
    for (int i = 0; i < n;)
    {
        const int run = std::min (n - i, size - pos);
        for (int k = 0; k < run; ++k)
            ring[pos + k].store (value (i + k), std::memory_order_relaxed);
        i += run;
        pos += run;
        if (pos >= size)
            pos = 0;
    }
    return pos;
}

} // namespace

void NemraProcessor::writeRings (const float* left, const float* right, int numSamples) noexcept
{
    if (freezeLength > 0)
    {
        // Only the last freezeLength samples of a block longer than the ring survive.
        const int skip = std::max (0, numSamples - freezeLength);
        const int n = numSamples - skip;
        int pos = freezeWritePos.load (std::memory_order_relaxed);
        // Moving on by the skipped samples leaves the position where writing the whole block would
        // have. With a ring of 100, pos 10 and a block of 150, writing starts at 60, covers 100
        // samples and ends at 60 again.
        pos = (pos + skip) % freezeLength;
        // Both rings share one position, so it is taken over only after the right channel;
        // updating it here would shift the two apart.
        writeRing (freezeLeft.get(), freezeLength, pos, n, [left, skip] (int i) { return left[skip + i]; });
        pos = writeRing (freezeRight.get(), freezeLength, pos, n, [right, skip] (int i) { return right[skip + i]; });
        // Stored after the samples with release order, so a reader that sees the new position also
        // sees the audio before it.
        freezeWritePos.store (pos, std::memory_order_release);
        // The count grows until the ring is full and then stays at freezeLength. Adding in 64 bits
        // keeps a very long block from overflowing.
        const auto count = std::min ((std::int64_t) freezeCount.load (std::memory_order_relaxed) + numSamples,
                                     (std::int64_t) freezeLength);
        freezeCount.store ((std::int32_t) count, std::memory_order_release);
    }

    const int skip = std::max (0, numSamples - kScopeSize);
    // The scope holds the average of both channels. For mono output both pointers are the same
    // channel, so the average is that channel unchanged.
    const int pos = writeRing (scope.data(), kScopeSize,
                               (scopeWritePos.load (std::memory_order_relaxed) + skip) % kScopeSize, numSamples - skip,
                               [left, right, skip] (int i) { return (left[skip + i] + right[skip + i]) * 0.5f; });
    scopeWritePos.store (pos, std::memory_order_release);
}

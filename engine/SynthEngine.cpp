/*
 * Renders MIDI chunk by chunk into stereo and exchanges configurations with the message thread
 * without locking the audio thread. A chunk first adopts a waiting configuration and refreshes the
 * parameter cache, then alternates events with voice sub-blocks that add into oversampled buses;
 * these are downsampled, run through the effect racks at the host rate and mixed to the output. A
 * replaced configuration goes into a ring that `releaseRetiredConfigs` empties, so the audio
 * thread doesn't delete it. `prepare` has to come before the first audible render. The allocation
 * queries combine the store, the routing and bits published by the last chunk.
 */
#include "engine/SynthEngine.h"

#include "engine/MorphFilterBank.h"
#include "engine/sample/SampleSource.h"
#include "engine/dsp/ShaperTable.h"
#include "engine/sample/Wavetable.h"
#include "fx/FxRack.h"
#include "fx/FxUnit.h"
#include "model/MorphData.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>

namespace nemra
{

namespace
{

// Left channels are even and each right channel follows its left: `downsampleBuses` and
// `runEffectRacks` reach the partner as channel + 1.
enum BusChannel
{
    mainL = 0, mainR, directL, directR, bus1L, bus1R, bus2L, bus2R
};

/** Bus destinations of `bus1Dest` and `bus2Dest`. */
constexpr int kDestDirect = 1;
constexpr int kDestOtherBus = 2;

/** Quality 0..3 as 2x stages, lowered until the oversampled rate is at most 200 kHz. */
int oversamplingStagesFor (int quality, double sampleRate) noexcept
{
    // Quality 3 at 48 kHz: 8 x 48000 = 384000 is over the limit, 4 x 48000 = 192000 is not, so 2
    // stages remain. At 96 kHz only 1 does.
    int stages = std::clamp (quality, 0, 3);
    while (stages > 0 && (double) (1 << stages) * sampleRate > kMaxOversampledRate)
        --stages;
    return stages;
}

int globalIndex (const ParamRegistry& registry, const char* id)
{
    // Builds a string and so may allocate: the constructor looks the indices up once and the audio
    // thread works with the stored numbers.
    return registry.indexOf (std::string ("global.") + id);
}

void addScaled (float* target, const float* source, float gain, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        target[i] += gain * source[i];
}

/** The effect units of a configuration for the host rate, its morph filter bank for the
    voice rate. Processing is stopped. */
void prepareConfig (const EngineConfig& config, double sampleRate, int maxBlockSize, float voiceRate)
{
    for (const auto& unit : config.units)
        unit->prepare (sampleRate, maxBlockSize);
    if (config.morph != nullptr && config.morph->filterBank != nullptr)
        config.morph->filterBank->prepare (voiceRate);
}

} // namespace


SynthEngine::SynthEngine (ParamStore& storeToUse)
    : store (&storeToUse), registry (storeToUse.registry)
{
    for (auto& region : oscPlayingRegions)
        region.store (-1, std::memory_order_relaxed); // none triggered yet
    const auto& r = *registry;
    globals.masterVol = globalIndex (r, "masterVol");
    globals.directVol = globalIndex (r, "directVol");
    globals.bus1Vol = globalIndex (r, "bus1Vol");
    globals.bus2Vol = globalIndex (r, "bus2Vol");
    globals.bus1Dest = globalIndex (r, "bus1Dest");
    globals.bus2Dest = globalIndex (r, "bus2Dest");
    globals.quality = globalIndex (r, "quality");
    globals.morphX = globalIndex (r, "morphX");
    globals.morphY = globalIndex (r, "morphY");
    globals.morphGlide = globalIndex (r, "morphGlide");
    globals.morphAuto = globalIndex (r, "morphAuto");
    globals.morphSync = globalIndex (r, "morphSync");
    globals.morphCurve = globalIndex (r, "morphCurve");
    globals.morphLockFx = globalIndex (r, "morphLockFx");
    const int typeParam = paramIndexInModule (ModuleType::osc, "type");
    const int enableParam = paramIndexInModule (ModuleType::osc, "enable");
    for (int i = 0; i < kNumOscillators; ++i)
    {
        globals.oscType[(size_t) i] = r.valueIndex (ModuleType::osc, i, typeParam);
        globals.oscEnable[(size_t) i] = r.valueIndex (ModuleType::osc, i, enableParam);
    }

    fillVoiceParamIndices();

    // Tables built on first use are built here, so that the audio thread never builds them.
    warmModelOscillatorTables();
    warmSourceOscillatorTables();
    (void) dsp::shaperTable();
    (void) dsp::sincTable();
    (void) dsp::subOscillatorWavetable();
    (void) routeSlotParamIndices();

    const auto count = (size_t) store->count;
    // The first chunk overwrites these two caches: `parameterCacheValid` starts false, which makes
    // `refreshParameterCache` load every parameter.
    plainValues.assign (count, 0.0f);
    normValues.assign (count, 0.0f);
    counterSnapshot.assign (count, 0);
    // Reserved here because `adoptPendingConfig` resizes it on the audio thread; that resize
    // doesn't allocate while there are at most kVoiceModReserve destinations.
    modValues.reserve (kVoiceModReserve);
    heldNotes.reserve (128);

    voices.reserve (kNumVoices);
    for (int k = 0; k < kNumVoices; ++k)
        voices.push_back (std::make_unique<SynthVoice> (k));

    // An empty configuration plays from the start, so that `config` and `playedConfig` are not
    // null before the first `setConfig`; `render`, `prepare` and `modulatedInAnyConfig`
    // dereference them unchecked.
    auto empty = std::make_shared<EngineConfig>();
    compileModRouting (empty->routing, {}, store->count);
    currentHandle = new EngineConfigHandle { std::move (empty) };
    config = currentHandle->config.get();
    playedConfig.store (config);
}

SynthEngine::~SynthEngine()
{
    // A handle sits in one place at a time, the mailbox, the ring or the current slot, so each is
    // deleted once here. Rendering must have ended before.
    delete pendingConfig.exchange (nullptr);
    for (auto*& slot : retiredConfigs)
    {
        delete slot;
        slot = nullptr;
    }
    delete currentHandle;
}

// ---------------------------------------------------------------------------------------------
// Message thread

void SynthEngine::prepare (double newSampleRate, int newMaxBlockSize)
{
    sampleRate = newSampleRate;
    maxBlockSize = std::max (newMaxBlockSize, 1);

    // Kept as read, not clamped or lowered, because `needsReprepare` compares it with the store's
    // value. If it held the stages left after the rate limit, quality 3 at 48 kHz would ask for a
    // new prepare forever.
    preparedQuality = truncateParam (store->value (globals.quality));
    oversamplingStages = preparedQuality < 0 ? 0 : oversamplingStagesFor (preparedQuality, sampleRate);
    oversampledRate = (float) ((double) (1 << oversamplingStages) * sampleRate);

    const auto factor = (size_t) 1 << oversamplingStages;
    for (int k = 0; k < kNumBusChannels; ++k)
    {
        // A block of 512 at 2 stages gives 512 x 4 + 8 = 2056 floats. `assign` also zeroes them,
        // which is what allows `busWritten` to be set to 0 below.
        busBuffers[(size_t) k].assign ((size_t) maxBlockSize * factor + 8, 0.0f);
        busOutputs[(size_t) k].assign ((size_t) maxBlockSize + 8, 0.0f);
        oversamplers[(size_t) k].prepare (oversamplingStages, maxBlockSize);
    }
    // Voices render at most kSubBlockSize host samples at a time, so 32 x 4 + 8 = 136 floats are
    // enough at 2 stages, whatever the block size.
    for (auto& buffer : scratch)
        buffer.assign ((size_t) kSubBlockSize * factor + 8, 0.0f);

    for (auto& voice : voices)
        prepareVoice (*voice);
    for (auto& lfo : monoLfos)
        lfo.prepare ((float) sampleRate);

    // The configuration waiting in the mailbox is prepared too: it may have been built for
    // the rate or block size before this one.
    prepareConfig (*config, sampleRate, maxBlockSize, oversampledRate);
    if (auto* pending = pendingConfig.load (std::memory_order_acquire))
        prepareConfig (*pending->config, sampleRate, maxBlockSize, oversampledRate);

    for (auto& voice : voices)
        voice->stop();
    for (auto& oversampler : oversamplers)
        oversampler.reset();
    busWritten = 0;
    heldNotes.clear();
    sustainedNotes.fill (false);
}

void SynthEngine::setConfig (std::shared_ptr<const EngineConfig> newConfig)
{
    // Done before the handle is published: the audio thread may adopt the configuration at its
    // next chunk and must not allocate then. Only oscillators with a sample source need this.
    if (newConfig != nullptr)
        for (int i = 0; i < kNumOscillators; ++i)
            if (newConfig->sampleSources[(size_t) i] != nullptr)
                for (auto& voice : playable())
                    if (! voice->spectralPrepared (i))
                        voice->prepareSpectral (i, oversampledRate);

    auto* handle = newConfig != nullptr ? new EngineConfigHandle { std::move (newConfig) } : nullptr;
    // Whichever thread gets a handle out of the exchange owns it, so one returned here was not
    // adopted and can be deleted. A null configuration just withdraws the waiting one; the one
    // being played stays.
    delete pendingConfig.exchange (handle, std::memory_order_acq_rel);
}

std::shared_ptr<const EngineConfig> SynthEngine::makeConfig (const Patch& patch, std::shared_ptr<const MorphData> morph) const
{
    return makeEngineConfig (patch, sampleRate, maxBlockSize, std::move (morph));
}

void SynthEngine::releaseRetiredConfigs()
{
    // The mutex only keeps callers of this method apart; the audio thread takes no lock. The
    // acquire below pairs with the release of `retiredWrite` in `adoptPendingConfig`, so the slots
    // up to `write` are filled when they are read.
    const std::lock_guard<std::mutex> lock (retiredMutex);
    const int write = retiredWrite.load (std::memory_order_acquire);
    int read = retiredRead.load (std::memory_order_relaxed);
    while (read != write)
    {
        delete retiredConfigs[(size_t) read];
        retiredConfigs[(size_t) read] = nullptr;
        read = (read + 1) % kRetiredConfigSlots;
    }
    // Published after the slots are emptied, because from here on the audio thread may fill them
    // again.
    retiredRead.store (write, std::memory_order_release);
}

bool SynthEngine::needsStringAllocation() const
{
    // The first voice answers for all playable ones, since `allocateStringBuffers` serves them
    // together.
    for (int i = 0; i < kNumOscillators; ++i)
        if (truncateParam (store->value (globals.oscType[(size_t) i])) == 5
            && store->value (globals.oscEnable[(size_t) i]) > 0.5f && voices.front()->stringBuffersEmpty (i))
            return true;
    return false;
}

void SynthEngine::allocateStringBuffers()
{
    // Unlike the query above, this ignores the enable switch, so it covers at least what the query
    // reports.
    for (int i = 0; i < kNumOscillators; ++i)
        if (truncateParam (store->value (globals.oscType[(size_t) i])) == 5)
            for (auto& voice : playable())
                if (voice->stringBuffersEmpty (i))
                    voice->allocateStringBuffers (i, oversampledRate, 25.0f);
}

bool SynthEngine::modulatedInAnyConfig (int index) const
{
    // The played and the waiting configuration stay alive until this thread releases them.
    auto modulated = [index] (const EngineConfig* c)
    {
        // Maps a parameter to its destination in the routing; a negative entry, or an index past
        // the end of the table, means no route moves it.
        const auto& destOfParam = c->routing.destIndexOfParam;
        return (size_t) index < destOfParam.size() && destOfParam[(size_t) index] >= 0;
    };
    const auto* pending = pendingConfig.load (std::memory_order_acquire);
    return modulated (playedConfig.load (std::memory_order_acquire)) || (pending != nullptr && modulated (pending->config.get()));
}

std::uint32_t SynthEngine::wantedFilterDelays() const
{
    // Starts from the slots that ran a delay model in the last chunk, since the store alone can't
    // show what modulation or a voice selected. Bit 0 is the first filter, so a result of 2 means
    // the second one only.
    std::uint32_t wanted = playingFilterDelays.load (std::memory_order_relaxed);
    for (int k = 0; k < 2; ++k)
    {
        const int typeIndex = registry->valueIndex (ModuleType::filt, k, vp.filt.type);
        const int enableIndex = registry->valueIndex (ModuleType::filt, k, vp.filt.enable);
        // The store holds the unmodulated value: a filter switched off there can still be switched
        // on by a route, so it is skipped only when no route moves its switch.
        if (store->value (enableIndex) <= 0.5f && ! modulatedInAnyConfig (enableIndex))
            continue;
        if (dsp::MultimodeFilter::typeUsesDelays (truncateParam (store->value (typeIndex))) || modulatedInAnyConfig (typeIndex))
            wanted |= 1u << k;
    }
    return wanted;
}

std::uint32_t SynthEngine::wantedOscStates() const
{
    std::uint32_t wanted = playingOscStates.load (std::memory_order_relaxed);
    for (int i = 0; i < kNumOscillators; ++i)
    {
        const int typeIndex = globals.oscType[(size_t) i];
        const int enableIndex = globals.oscEnable[(size_t) i];
        if (store->value (enableIndex) <= 0.5f && ! modulatedInAnyConfig (enableIndex))
            continue;
        if (modulatedInAnyConfig (typeIndex))
        {
            // A modulated type can land on either group, so both bits are set. For the second
            // oscillator (i = 1) that is 3 << 2 = 12, bits 2 and 3.
            wanted |= 3u << (2 * i);
            continue;
        }
        const int kind = std::clamp (truncateParam (store->value (typeIndex)), 0, 8);
        if (isSourceOscillatorKind (kind))
            wanted |= 1u << (2 * i);
        else if (isModelOscillatorKind (kind))
            wanted |= 2u << (2 * i);
    }
    return wanted;
}

bool SynthEngine::needsOscStateAllocation() const
{
    const auto wanted = wantedOscStates();
    const auto& voice = *voices.front();
    for (int i = 0; i < kNumOscillators; ++i)
        if ((((wanted >> (2 * i)) & 1u) != 0 && ! voice.hasSourceState (i))
            || (((wanted >> (2 * i)) & 2u) != 0 && ! voice.hasModelState (i)))
            return true;
    return false;
}

void SynthEngine::allocateOscStates()
{
    const auto wanted = wantedOscStates();
    // States are only added here; unlike the filter delays, they are not released when a kind is
    // no longer wanted.
    for (auto& voice : playable())
        for (int i = 0; i < kNumOscillators; ++i)
        {
            if (((wanted >> (2 * i)) & 1u) != 0)
                voice->ensureSourceState (i);
            if (((wanted >> (2 * i)) & 2u) != 0)
                voice->ensureModelState (i);
        }
}

bool SynthEngine::needsVoiceAllocation() const
{
    return needsStringAllocation() || needsFilterAllocation() || needsOscStateAllocation();
}

void SynthEngine::allocateVoiceBuffers()
{
    allocateOscStates();
    allocateStringBuffers();
    allocateFilterBuffers();
}

bool SynthEngine::needsFilterAllocation() const
{
    const auto wanted = wantedFilterDelays();
    // Compares for difference, not just for a lack: memory that is held but no longer wanted also
    // reports true, and `allocateFilterBuffers` then releases it.
    for (int k = 0; k < 2; ++k)
        if (((wanted >> k) & 1u) != (voices.front()->filters[(size_t) k].delaysReady() ? 1u : 0u))
            return true;
    return false;
}

void SynthEngine::allocateFilterBuffers()
{
    const auto wanted = wantedFilterDelays();
    for (auto& voice : playable())
        for (int k = 0; k < 2; ++k)
        {
            auto& filter = voice->filters[(size_t) k];
            if (((wanted >> k) & 1u) != 0)
            {
                if (! filter.delaysReady())
                    filter.allocateDelays();
            }
            else if (filter.delaysReady())
            {
                filter.releaseDelays();
            }
        }
}

bool SynthEngine::needsReprepare() const
{
    return truncateParam (store->value (globals.quality)) != preparedQuality;
}

void SynthEngine::setPlayableVoices (int count) noexcept
{
    // At least 1, so that the first voice, which the allocation queries inspect, is always among
    // those the allocations serve.
    playableVoices = std::clamp (count, 1, kNumVoices);
}

// ---------------------------------------------------------------------------------------------
// Audio thread

void SynthEngine::render (float* left, float* right, int numSamples, const juce::MidiBuffer& midi,
                          const TransportInfo& hostTransport) noexcept
{
    // A negative count would turn into a huge size in the casts below.
    numSamples = std::max (numSamples, 0);

    if (busBuffers.front().empty())
    {
        // Not prepared: no buffers to render into.
        std::fill_n (left, (size_t) numSamples, 0.0f);
        std::fill_n (right, (size_t) numSamples, 0.0f);
        return;
    }

    // A block of zero samples comes through here too: no voice renders, but a waiting
    // configuration is adopted and the events are handled.
    if (numSamples <= maxBlockSize)
    {
        renderChunk (left, right, numSamples, midi.cbegin(), midi.cend(), 0, hostTransport);
        return;
    }

    // Events before the block go to the first chunk and events at or past its end to the
    // last one, as they would in a block rendered whole.
    TransportInfo chunkTransport = hostTransport;
    // 1200 samples with a maximum of 512 become chunks of 512, 512 and 176.
    for (int start = 0; start < numSamples; start += maxBlockSize)
    {
        const int length = std::min (maxBlockSize, numSamples - start);
        const auto first = start == 0 ? midi.cbegin() : midi.findNextSamplePosition (start);
        const auto end = start + length >= numSamples ? midi.cend() : midi.findNextSamplePosition (start + length);

        // Events keep their position in the whole block, so the chunk start goes along as the
        // offset: an event at 600 falls on sample 88 of the chunk that starts at 512.
        renderChunk (left + start, right + start, length, first, end, start, chunkTransport);
        // The effect racks see the position at each chunk's own start. 512 samples at 48 kHz and
        // 120 bpm advance it by 512 / 48000 x 2 = 0.0213 quarter notes.
        chunkTransport.ppqPosition += (double) length / sampleRate * chunkTransport.bpm / 60.0;
    }
}

void SynthEngine::renderChunk (float* left, float* right, int n, juce::MidiBufferIterator event,
                               juce::MidiBufferIterator endEvent, int eventOffset,
                               const TransportInfo& chunkTransport) noexcept
{
    // The one place where the configuration changes, so the whole chunk plays a single one. It
    // comes before the cache refresh, which sizes `modValues` by the new routing.
    adoptPendingConfig();

    // The exchange consumes the request; one that arrives during this chunk waits for the next.
    if (allNotesOffRequest.exchange (false))
        allNotesOff();

    transport = chunkTransport;
    if (observer != nullptr)
        observer->chunkStarted (n, transport);

    refreshParameterCache();
    chunkWavetablePositions.fill (0.0f);
    chunkWavetableVoices.fill (0);

    // The buses are all zero here: downsampleBuses clears what the last chunk wrote.
    noteStarted = false;

    int m = 0;
    while (m < n)
    {
        // Events that are due are handled before the samples at m, and a late one (a position
        // before m) is handled now.
        for (; event != endEvent && (*event).samplePosition - eventOffset <= m; ++event)
            handleEvent (*event, m);

        // A sub-block ends at the next event, the chunk end or 32 samples, whichever is first.
        // With n = 100 and an event at 40 the lengths are 32, 8, 32 and 28. The lower bound m + 1
        // makes every pass advance.
        const int e = event == endEvent ? n : std::min (n, std::max (m + 1, (*event).samplePosition - eventOffset));
        const int end = std::min (m + kSubBlockSize, e);
        renderVoices (m, end - m);
        if (observer != nullptr)
            observer->subBlockRendered (m, end - m);
        m = end;
    }
    // What is left lies at or past the chunk end. It takes effect on the voices from the next
    // chunk on.
    for (; event != endEvent; ++event)
        handleEvent (*event, n);

    // Handed to the message thread, whose `wantedFilterDelays` and `wantedOscStates` start from
    // these bits. The gathering copies are then cleared, so that a model no longer played drops
    // out after one chunk.
    playingFilterDelays.store (chunkFilterDelays, std::memory_order_relaxed);
    playingOscStates.store (chunkOscStates, std::memory_order_relaxed);
    chunkFilterDelays = 0;
    chunkOscStates = 0;

    downsampleBuses (n);
    runEffectRacks (n);
    writeOutput (left, right, n);

    float pl = 0.0f, pr = 0.0f;
    for (int j = 0; j < n; ++j)
    {
        pl = std::max (pl, std::abs (left[j]));
        pr = std::max (pr, std::abs (right[j]));
    }
    // The meters jump up at once and fall by a tenth per chunk: after a peak of 1.0, silent chunks
    // give 0.9, 0.81 and so on. The fall in seconds therefore depends on the chunk length.
    peakLeft.store (std::max (0.9f * peakLeft.load (std::memory_order_relaxed), pl), std::memory_order_relaxed);
    peakRight.store (std::max (0.9f * peakRight.load (std::memory_order_relaxed), pr), std::memory_order_relaxed);

    int active = 0;
    const SynthVoice* newest = nullptr;
    for (const auto& voice : voices)
    {
        active += voice->active ? 1 : 0;
        if (voice->active && (newest == nullptr || voice->noteOnSequence > newest->noteOnSequence))
            newest = voice.get();
    }
    activeVoiceCount.store (active, std::memory_order_relaxed);
    for (size_t i = 0; i < chunkWavetablePositions.size(); ++i)
        oscWavetablePositions[i].store (chunkWavetablePositions[i], std::memory_order_relaxed);
    for (int j = 0; j < kNumLfos; ++j)
    {
        double phase = 0.0;
        if (newest != nullptr)
            phase = monoLfoDone[(size_t) j] ? monoLfos[(size_t) j].phase : newest->lfos[(size_t) j].phase;
        // The finite test comes first because `std::clamp` hands a NaN through.
        lfoPhases[(size_t) j].store (std::isfinite (phase) ? (float) std::clamp (phase, 0.0, 1.0) : 0.0f, std::memory_order_relaxed);
    }
    for (int e = 0; e < kNumEnvelopes; ++e)
        envLevels[(size_t) e].store (newest != nullptr ? std::clamp (newest->envelopes[(size_t) e].level, 0.0f, 1.0f) : 0.0f,
                                     std::memory_order_relaxed);

    // Advanced after rendering, so that during a chunk both clocks hold the time of its first
    // sample.
    syncClock += (double) n / sampleRate;
    freeClock += (double) n / sampleRate;
}

void SynthEngine::adoptPendingConfig() noexcept
{
    // The room for the replaced handle is checked before a new one is taken, since the audio
    // thread could not delete the old one itself. One slot stays free to tell full from empty, so
    // 64 slots hold 63 handles.
    const int write = retiredWrite.load (std::memory_order_relaxed);
    const int next = (write + 1) % kRetiredConfigSlots;
    if (next == retiredRead.load (std::memory_order_acquire))
        return; // ring full: keep playing the current configuration

    // A plain load keeps the usual chunk, with nothing waiting, from doing an exchange. The handle
    // is tested again after the exchange because the message thread may withdraw it in between.
    if (pendingConfig.load (std::memory_order_relaxed) == nullptr)
        return;
    auto* handle = pendingConfig.exchange (nullptr, std::memory_order_acq_rel);
    if (handle == nullptr)
        return;

    // Clears offsets left by earlier routing, which would otherwise go on acting on a parameter
    // that the new routing doesn't address.
    for (const auto& unit : handle->config->units)
        unit->modOffsets.fill (0.0f);

    // The slot is filled before the release store publishes the new write index, so the message
    // thread doesn't read it too early.
    retiredConfigs[(size_t) write] = currentHandle;
    retiredWrite.store (next, std::memory_order_release);
    currentHandle = handle;
    config = handle->config.get();
    playedConfig.store (config, std::memory_order_release);

    const auto destinations = config->routing.destinations.size();
    const auto routes = config->routing.routes.size();
    // The voices' modulation data is laid out by the destinations and routes of the played
    // configuration, so its size has to follow at once.
    for (auto& voice : voices)
        voice->resizeModulation (destinations, routes);
    modValues.resize (destinations, 0.0f);
}

void SynthEngine::refreshParameterCache() noexcept
{
    // Every writer stores its value before it bumps the version, so an unchanged version
    // means unchanged values; a write racing with this scan bumps it again for the next one.
    const auto version = store->version.load (std::memory_order_acquire);
    auto reload = [this] (int i)
    {
        const float v = store->value (i);
        if (! parameterCacheValid || ! (v == plainValues[(size_t) i]))
        {
            // Both forms are cached together: unmodulated reads take the plain value, while
            // `modulatedValue` adds its sums to the normalised one and converts back.
            plainValues[(size_t) i] = v;
            normValues[(size_t) i] = toNormalised (*registry->params[(size_t) i].spec, v);
            return true;
        }
        return false;
    };
    if (! parameterCacheValid)
    {
        // Everything, after taking the changed bits (writes racing with the scan set them again).
        for (int w = 0; w < store->changedWordCount; ++w)
            store->takeChanged (w);
        for (int i = 0; i < store->count; ++i)
            reload (i);
        ++valueChanges;
        parameterCacheValid = true;
        cachedVersion = version;
    }
    else if (version != cachedVersion)
    {
        // Only the values written since the last refresh (the morph's own write-backs set no
        // bit: the engine already holds them).
        bool changed = false;
        // `bits &= bits - 1` drops the lowest set bit each time: bits 3 and 5 of word 1 reload
        // indices 67 and 69. `reload` stands left of the `||` so that it always runs; skipped, its
        // value would stay stale, as its bit is already taken.
        for (int w = 0; w < store->changedWordCount; ++w)
            for (auto bits = store->takeChanged (w); bits != 0; bits &= bits - 1)
                changed = reload (64 * w + std::countr_zero (bits)) || changed;
        valueChanges += changed ? 1 : 0;
        cachedVersion = version;
    }

    const auto destinations = config->routing.destinations.size();
    if (modValues.size() != destinations)
        modValues.resize (destinations, 0.0f);
}

void SynthEngine::handleEvent (const juce::MidiMessageMetadata& event, int position) noexcept
{
    // Short messages live inside juce::MidiMessage without allocating; longer ones (SysEx)
    // are of no interest to the engine.
    if (event.numBytes <= 0 || event.numBytes > 3)
        return;

    const auto message = event.getMessage();
    if (observer != nullptr)
        observer->eventHandled (message, position);
    handleMidiEvent (message, position);
}

float SynthEngine::effectiveValue (int index) const noexcept
{
    // After the voice loop `modValues` holds the sums of the last sub-block, so the rack and
    // output gains read through here are constant over a chunk.
    return modulatedValue (index, modValues);
}

void SynthEngine::downsampleBuses (int n) noexcept
{
    // Bus channels in stereo pairs: a pair that both play runs through one vector.
    for (int k = 0; k < kNumBusChannels; k += 2)
    {
        std::array<bool, 2> runs {};
        for (int c = 0; c < 2; ++c)
        {
            // A silent bus with settled filters stays exactly silent: skip its filtering.
            const auto bus = (size_t) (k + c);
            // Set by `getBusBuffer`; a bus without this bit is known to be zero and needs no scan.
            const bool written = (busWritten & (1u << bus)) != 0;
            const float* in = busBuffers[bus].data();
            const int length = n << oversamplers[bus].getStages();
            // Silent input alone is no reason to skip: while the filters still hold signal, their
            // tail has to be played out.
            runs[(size_t) c] = ! (oversamplers[bus].isClear()
                                  && (! written || std::all_of (in, in + length, [] (float v) { return v == 0.0f; })));
            if (! runs[(size_t) c])
            {
                std::fill_n (busOutputs[bus].data(), (size_t) std::max (n, 0), 0.0f);
                if (written)
                    std::fill_n (busBuffers[bus].data(), (size_t) std::max (length, 0), 0.0f);
            }
        }

        const auto l = (size_t) k, r = (size_t) k + 1;
        if (runs[0] && runs[1])
            dsp::Oversampler::downsamplePair (oversamplers[l], oversamplers[r], busBuffers[l].data(), busBuffers[r].data(),
                                              busOutputs[l].data(), busOutputs[r].data(), n);
        else if (runs[0] || runs[1])
        {
            const auto bus = runs[0] ? l : r;
            oversamplers[bus].downsample (busBuffers[bus].data(), busOutputs[bus].data(), n);
        }

        for (int c = 0; c < 2; ++c)
        {
            if (! runs[(size_t) c])
                continue;
            const auto bus = (size_t) (k + c);
            float* out = busOutputs[bus].data();
            // Cleared only after both channels were downsampled from it. Voices add into these
            // buffers, so anything left would sound again in the next chunk.
            if ((busWritten & (1u << bus)) != 0)
                std::fill_n (busBuffers[bus].data(), (size_t) std::max (n << oversamplers[bus].getStages(), 0), 0.0f);

            // Tests just the two ends, a fixed cost for any block length. On a hit the filter
            // state is reset as well, since it could carry the bad value into later chunks.
            if (n > 0 && ! (std::isfinite (out[0]) && std::isfinite (out[n - 1])))
            {
                oversamplers[bus].reset();
                std::fill_n (out, (size_t) n, 0.0f);
            }

            for (int j = 0; j < n; ++j)
                out[j] *= kBusGain;
        }
    }
    // Every bus marked as written was zeroed on one of the paths above, so the next chunk starts
    // with clear buses.
    busWritten = 0;
}

void SynthEngine::runEffectRacks (int n) noexcept
{
    auto bus = [this] (int k) { return busOutputs[(size_t) k].data(); };
    auto runRack = [&] (int rack, int channel)
    {
        const fx::FxContext context { sampleRate, transport.bpm, transport.ppqPosition,
                                      transport.playing, noteStarted, keyFrequency };
        fx::processFxRack (config->racks[(size_t) rack], bus (channel), bus (channel + 1), n, context);
    };
    auto addBus = [&] (int to, int from, float gain)
    {
        addScaled (bus (to), bus (from), gain, n);
        addScaled (bus (to + 1), bus (from + 1), gain, n);
    };

    // A volume of 0.5 is unity gain. A destination other than Direct or the other bus means Main.
    const float g1 = 2.0f * effectiveValue (globals.bus1Vol);
    const float g2 = 2.0f * effectiveValue (globals.bus2Vol);
    const int d1 = truncateParam (effectiveValue (globals.bus1Dest));
    const int d2 = truncateParam (effectiveValue (globals.bus2Dest));

    // A bus that feeds the other must run its rack first, so that its output passes through the
    // other's rack as well. If both name each other, bus 2 feeds bus 1 and bus 1 goes to Main.
    if (d2 == kDestOtherBus)
    {
        runRack (2, bus2L);
        addBus (bus1L, bus2L, g2);
        runRack (1, bus1L);
        addBus (d1 == kDestDirect ? directL : mainL, bus1L, g1); // the pair cannot feed each other
    }
    else
    {
        runRack (1, bus1L);
        addBus (d1 == kDestDirect ? directL : d1 == kDestOtherBus ? bus2L : mainL, bus1L, g1);
        runRack (2, bus2L);
        addBus (d2 == kDestDirect ? directL : mainL, bus2L, g2);
    }

    // Last, because either bus may have been added to Main above. Direct passes through no rack of
    // its own and joins in `writeOutput`.
    runRack (0, mainL);
}

void SynthEngine::writeOutput (float* left, float* right, int n) noexcept
{
    // Unity is 0.25 for the master and 0.5 for the direct volume. The master gain also scales the
    // direct signal.
    const float gain = 4.0f * effectiveValue (globals.masterVol);
    const float gd = 2.0f * effectiveValue (globals.directVol);

    auto mix = [&] (float* out, const float* mainBus, const float* directBus)
    {
        for (int j = 0; j < n; ++j)
        {
            const float v = gain * (mainBus[j] + gd * directBus[j]);
            // Tested per sample, so one bad value costs a single zero and doesn't reach the host
            // or the peak meters.
            out[j] = std::isfinite (v) ? v : 0.0f;
        }
    };
    mix (left, busOutputs[mainL].data(), busOutputs[directL].data());
    mix (right, busOutputs[mainR].data(), busOutputs[directR].data());
}

} // namespace nemra

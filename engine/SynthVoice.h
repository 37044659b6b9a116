#pragma once

#include "engine/osc/ModelOscillators.h"
#include "engine/filter/MultimodeFilter.h"
#include "engine/osc/NoiseSubOsc.h"
#include "engine/osc/OscCommon.h"
#include "engine/osc/SourceOscillators.h"
#include "engine/VoiceModulation.h"
#include "model/Patch.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace nemra
{

/** Reserve of each per-voice modulation vector, so that following a configuration's route
    and destination counts does not allocate. */
constexpr std::size_t kVoiceModReserve = 256;

/** Samples kept per filter for the warp sources "Filter 1" and "Filter 2". */
constexpr int kFilterScopeSize = 256; // the longest sub-block: 32 host samples at 8x

/** One of the engine's 64 preallocated voices. Created by the engine constructor and never
    freed while the engine lives; everything here runs on the audio thread except the
    constructor, `prepare` and the buffer allocations, which run with processing stopped or
    before a configuration that needs them is handed over. The engine renders it
    (SynthEngine::startVoice, renderVoice). */
class SynthVoice
{
public:
    explicit SynthVoice (int index);

    /** Sets the rates of the voice's states: the oversampled rate for envelopes, oscillators,
        noise and filters, the base rate for its LFOs. String lines and spectral states that
        exist are made again for the new rate. */
    void prepare (float oversampledRate, double baseRate);

    /** Silences the voice at once: inactive, envelopes idle at level 0. */
    void stop() noexcept;

    /** Note-off: releasing, with every envelope that is neither idle nor releasing entering
        its release from its current level. */
    void release (float velocity) noexcept;

    /** Follows the routing of the active configuration: `modSums` to its destination count,
        `routeSmooth` and `routeValues` to its route count, new entries 0. */
    void resizeModulation (std::size_t destinations, std::size_t routes);

    /** True while the string model of oscillator osc has no lines. */
    bool stringBuffersEmpty (int osc) const noexcept;

    /** Allocates the string lines of oscillator osc for a rate and lowest frequency. Message
        thread, processing suspended. */
    void allocateStringBuffers (int osc, float rate, float lowestFrequency);

    /** True once the spectral state of oscillator osc is prepared. */
    bool spectralPrepared (int osc) const noexcept;

    /** Prepares the spectral state of oscillator osc for a rate. Message thread. */
    void prepareSpectral (int osc, float rate);

    /** The kind-specific states of oscillator osc exist only once a kind of their group is
        used: the sample-based kinds (Sample, Granular, Spectral, Multisample) and the model
        kinds (Physical, Additive, FM4, VA). The ensure calls create them at the voice's rate.
        Allocate: message thread, processing stopped or suspended. */
    bool hasSourceState (int osc) const noexcept { return sourceOsc[(size_t) osc] != nullptr; }
    bool hasModelState (int osc) const noexcept { return modelOsc[(size_t) osc] != nullptr; }
    void ensureSourceState (int osc);
    void ensureModelState (int osc);

    std::int32_t voiceIndex = 0;
    bool active = false;
    bool releasing = false;
    std::int32_t note = 60;
    std::int32_t channel = 1;
    float velocity = 0.8f;
    float releaseVelocity = 0.5f;
    std::uint64_t noteOnSequence = 0;
    float pitch = 60.0f;
    float glideStart = 60.0f;
    float glideTarget = 60.0f;
    float glideProgress = 1.0f;
    float glideTime = 0.0f;
    bool startedNotRendered = false;
    float restartGlideFrom = 60.0f;
    float noteOnRandom1 = 0.0f;
    float noteOnRandom2 = 0.0f;
    std::array<float, kNumModSlots> slotRandom {};
    float alternate = 0.0f;
    float voiceStep = 0.0f;
    float randomDetune = 0.0f;   // cents
    float panOffset = 0.0f;
    float envTimeScale = 1.0f;
    float cutoffFactor = 1.0f;
    float cutoffOffset = 0.0f;
    float voiceMod1 = 0.5f;
    float voiceMod2 = 0.5f;
    float polyAftertouch = 0.0f;

    std::array<Envelope, kNumEnvelopes> envelopes {};
    std::array<VoiceLfo, kNumLfos> lfos {};

    std::array<dsp::OscVoiceState, kNumOscillators> oscStates {};
    std::array<std::unique_ptr<SourceOscillatorState>, kNumOscillators> sourceOsc;
    std::array<std::unique_ptr<ModelOscillatorState>, kNumOscillators> modelOsc;
    std::array<bool, kNumOscillators> oscJustStarted {};
    std::array<std::int32_t, kNumOscillators> oscLastKind { -1, -1, -1 };

    NoiseOscillator noise;
    float subPhase = 0.0f;
    std::array<dsp::MultimodeFilter, 2> filters;

    std::vector<float> modSums;
    std::uint32_t modGroups = 0; // parameter groups with a nonzero sum in modSums (SynthEngine::modGroupBit)
    struct PitchCache
    {
        float note = std::numeric_limits<float>::quiet_NaN();
        float concert = 0.0f;
        float frequency = 0.0f;
    };
    std::array<PitchCache, kNumOscillators> oscPitchCache {}; // an oscillator's last note and its frequency
    std::vector<float> routeSmooth;
    std::vector<float> routeValues;

    std::array<std::array<float, kFilterScopeSize>, 2> filterScope {};
    std::array<float, kNumOscillators> lastOsc {};
    std::array<float, 2> lastFilter {};
    float lastNoise = 0.0f;
    float lastSub = 0.0f;

    float sampleRate = 44100.0f;   // oversampled rate of envelopes, oscillators and filters
    double lfoSampleRate = 44100.0;
};

} // namespace nemra

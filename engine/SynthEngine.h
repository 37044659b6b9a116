#pragma once

#include "engine/EngineConfig.h"
#include "engine/dsp/Oversampler.h"
#include "engine/ParamStore.h"
#include "engine/SynthVoice.h"
#include "engine/VoiceModulation.h"
#include "model/Curve.h"
#include "model/ModRouting.h"
#include "model/SequencerSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace nemra
{

struct MorphData;

constexpr int kNumVoices = 64;
constexpr int kNumBusChannels = 8;       // Main L/R, Direct L/R, Bus 1 L/R, Bus 2 L/R
constexpr int kSubBlockSize = 32;        // host samples per voice sub-block at most
constexpr int kRetiredConfigSlots = 64;
constexpr int kNumScratchBuffers = 33;
constexpr int kNumMorphFadeGroups = 5;   // oscillators A, B, C, noise, sub
constexpr int kMaxPointScratch = 1024;
constexpr double kMaxOversampledRate = 200000.0;

/** Gain of every bus between the downsampler and the effect racks. */
constexpr float kBusGain = 0.35313436f;

/** One configuration in the engine's mailbox, current slot or retired ring. The raw pointer
    to a handle is what moves between the threads, so the audio thread never touches a
    reference count it could drop to zero. */
struct EngineConfigHandle
{
    std::shared_ptr<const EngineConfig> config;
};

/** Test hook: sees the chunk and sub-block boundaries and the events as the render loop
    handles them. Called on the rendering thread; must not allocate. */
class RenderObserver
{
public:
    virtual ~RenderObserver() = default;
    virtual void chunkStarted (int numSamples, const TransportInfo& transport) {}
    virtual void eventHandled (const juce::MidiMessage& message, int position) {}
    /** After the voices of a sub-block [offset, offset + count) rendered (host samples). */
    virtual void subBlockRendered (int offset, int count) {}
};

/** Turns MIDI into stereo audio: 64 voices, the configuration hand-over, eight buses with
    their downsamplers and the three effect racks. `render` and everything under it runs on
    the audio thread without locks or allocation; everything else runs on the message thread
    (`prepare` only while rendering is stopped or suspended). */
class SynthEngine
{
public:
    explicit SynthEngine (ParamStore& store);
    ~SynthEngine();

    SynthEngine (const SynthEngine&) = delete;
    SynthEngine& operator= (const SynthEngine&) = delete;

    /** Rate, block size (at least 1) and the oversampling of the store's `quality`; sizes
        every buffer, prepares voices and the current configuration's effect units, and
        silences everything. */
    void prepare (double sampleRate, int maxBlockSize);

    /** Renders numSamples into both channels, overwriting them, in chunks of at most the
        prepared block size; silence before the first prepare. Audio thread. */
    void render (float* left, float* right, int numSamples, const juce::MidiBuffer& midi,
                 const TransportInfo& transport) noexcept;

    /** Hands a configuration to the audio thread (a configuration still waiting is released
        here). Prepares the spectral states its samples need first. */
    void setConfig (std::shared_ptr<const EngineConfig> config);

    /** makeEngineConfig at the engine's prepared rate and block size: the form to use for the
        live engine, so that no playing effect unit is re-prepared. */
    std::shared_ptr<const EngineConfig> makeConfig (const Patch& patch, std::shared_ptr<const MorphData> morph) const;

    /** Frees the configurations the audio thread has retired. */
    void releaseRetiredConfigs();

    bool needsStringAllocation() const;
    void allocateStringBuffers();

    /** True when a voice filter slot lacks the delay memory its type needs (an enabled
        delay-based type in the store, a modulated type, or a delay-based model the audio
        thread has just tried to run), or holds memory no longer needed. */
    bool needsFilterAllocation() const;

    /** Gives every voice's filter slots the delay memory they need and releases the rest.
        Allocates: processing stopped or suspended. */
    void allocateFilterBuffers();

    /** True when an oscillator uses a sample-based or model kind (in the store, through a
        modulated type, or as the voices last played it) whose per-voice states do not exist
        yet. */
    bool needsOscStateAllocation() const;

    /** Creates the per-voice states of those kinds. Allocates: processing stopped or suspended. */
    void allocateOscStates();

    /** Any of the three allocations above is due. */
    bool needsVoiceAllocation() const;

    /** String lines, filter delay memory and oscillator states: what the patch needs now.
        Allocates: processing stopped or suspended. */
    void allocateVoiceBuffers();

    /** True when the store's `quality` differs from the one of the last prepare. */
    bool needsReprepare() const;

    /** Notes take only the first count voices (clamped to 1..64; 64 until set), and the buffer
        allocations above give only those voices what the patch needs: for a caller that knows
        how many voices can ever sound. Message thread, before the first render. */
    void setPlayableVoices (int count) noexcept;

    /** Any thread: all notes stop at the start of the next chunk. */
    void requestAllNotesOff() noexcept { allNotesOffRequest.store (true); }

    /** Test hook; null to remove. Set only while not rendering. */
    void setRenderObserver (RenderObserver* newObserver) noexcept { observer = newObserver; }

    double getSampleRate() const noexcept { return sampleRate; }
    int getMaxBlockSize() const noexcept { return maxBlockSize; }
    int getOversamplingStages() const noexcept { return oversamplingStages; }
    float getOversampledRate() const noexcept { return oversampledRate; }

    /** The configuration the audio thread plays. Rendering thread (or while not rendering). */
    const EngineConfig& currentConfig() const noexcept { return *config; }

    /** Oversampled voice bus k (kNumBusChannels, in bus order); voices add into it during a
        chunk. */
    float* getBusBuffer (int k) noexcept
    {
        busWritten |= 1u << k;
        return busBuffers[(size_t) k].data();
    }

    /** Whether a disabled filter is left out of a voice's routing, its input going on where its
        output would (the default), or runs as a pass-through: the reference for tests. */
    static void leaveOutDisabledFilters (bool leaveOut) noexcept;

    /** Voice k (0..63), for inspection. */
    const SynthVoice& getVoice (int k) const noexcept { return *voices[(size_t) k]; }

    /** The engine-level modulation sums of the last sub-block, one per routing destination. */
    const std::vector<float>& getModValues() const noexcept { return modValues; }

    const std::array<float, 4>& getCornerWeights() const noexcept { return cornerWeights; }
    int getDominantCorner() const noexcept { return dominantCorner; }
    const std::array<float, kNumMorphFadeGroups>& getFadeGains() const noexcept { return fadeGains; }

    // Read by the GUI at any time (relaxed).
    std::array<std::atomic<float>, 6> publishedMorph {};            // weights A..D, smoothed X, Y
    std::atomic<std::int32_t> activeVoiceCount { 0 };
    std::atomic<float> peakLeft { 0.0f };
    std::atomic<float> peakRight { 0.0f };
    std::array<std::atomic<float>, kNumOscillators> oscPlayPositions {};
    /** Per oscillator the wavetable position (1..256, modulated) of the newest voice that played
        its table in the last chunk; 0 when none did. */
    std::array<std::atomic<float>, kNumOscillators> oscWavetablePositions {};
    std::array<std::atomic<std::int32_t>, kNumOscillators> oscPlayingRegions {}; // -1 until one sounds
    std::array<std::atomic<float>, kNumModSlots> routeLevels {};
    /** After each chunk, from the newest sounding voice (a mono LFO from its shared state):
        each LFO's phase 0..1 and each envelope's level 0..1; 0 while no voice sounds. */
    std::array<std::atomic<float>, kNumLfos> lfoPhases {};
    std::array<std::atomic<float>, kNumEnvelopes> envLevels {};

private:
    // Gathered per chunk from the newest voice playing each table, then published.
    std::array<float, kNumOscillators> chunkWavetablePositions {};
    std::array<std::uint64_t, kNumOscillators> chunkWavetableVoices {};

    struct GlobalParams
    {
        int masterVol, directVol, bus1Vol, bus2Vol, bus1Dest, bus2Dest, quality;
        int morphX, morphY, morphGlide, morphAuto, morphSync, morphCurve, morphLockFx;
        std::array<int, kNumOscillators> oscType, oscEnable;
    };

    void renderChunk (float* left, float* right, int n, juce::MidiBufferIterator firstEvent,
                      juce::MidiBufferIterator endEvent, int eventOffset, const TransportInfo& chunkTransport) noexcept;
    void adoptPendingConfig() noexcept;
    void refreshParameterCache() noexcept;
    void handleEvent (const juce::MidiMessageMetadata& event, int position) noexcept;
    void downsampleBuses (int n) noexcept;
    void runEffectRacks (int n) noexcept;
    void writeOutput (float* left, float* right, int n) noexcept;

    /** The modulated value of a parameter when the engine-level routing moves it, else its
        cached plain value. */
    float effectiveValue (int index) const noexcept;

    /** Value indices of what the voices read: module-relative parameter indices, and absolute
        indices for the global parameters. */
    struct VoiceParamIndices
    {
        struct Osc
        {
            int enable, type, level, pan, octave, semi, fine, coarse, pitchTrack, bendTrack, pitchMode, ratio,
                hzOffset, unison, uniDetune, uniBlend, uniWidth, uniRange, uniMode, uniStack, uniWarp, uniWarp2,
                uniWtPos, wtPos, wtSmooth, warp, warpVar, warpMode, warp2, warp2Var, warp2Mode, phase, randPhase,
                phaseMemory, keyMin, keyMax, velMin, velMax;
        } osc;
        struct Sub
        {
            int enable, level, pan, octave, coarse, pitchTrack, shape, phase, contPhase, keyMin, keyMax, velMin, velMax;
        } sub;
        struct Noise
        {
            int enable, level, pan, pitchTrack, pitch, fine, phase, randPhase, oneShot, noiseType, stereo,
                colourFilter, keyMin, keyMax, velMin, velMax;
        } noise;
        struct Filt
        {
            int enable, type, freq, reso, drive, var, wet, stereo, level, keyTrack, clean;
        } filt;
        struct Env
        {
            int attack, hold, decay, sustain, release, atkCurve, decCurve, relCurve, start, end, slopeTime,
                slopeLevel, slopeCurve;
        } env;
        struct Lfo
        {
            int rate, beatSync, rate10x, triplets, dotted, smooth, rise, delay, phase, type, mode, mono, direction,
                anchored;
        } lfo;
        struct Route
        {
            int dest, filterBal, bus1, bus2, viaEnv;
        } route;
        struct Global
        {
            int masterTuning, amp, portaTime, portaCurve, bendUp, bendDown, mono, legato, portaAlways, portaScaled,
                transpose, poly, limitSameNote, voicePriority, concertPitch, rndDetune, rndPan, rndEnv, rndCutoff,
                envScale, lfoScale, voiceCount, voice1Detune;
            std::array<int, kNumPointBuses> pointBus;
        } global;
    };

    /** How an LFO is evaluated: per voice, as a mono LFO, or as a free LFO while no voice
        sounds. */
    enum class LfoUse
    {
        voice,
        mono,
        engineFree,
    };

    /** The voices notes can take (setPlayableVoices). */
    auto playable() const noexcept { return std::span (voices.data(), (size_t) playableVoices); }

    /** Filter slots (bits 0 and 1) whose delay memory is wanted now. */
    std::uint32_t wantedFilterDelays() const;

    /** Oscillator state groups wanted now: bit 2i the sample-based states of oscillator i,
        bit 2i + 1 its model states. */
    std::uint32_t wantedOscStates() const;

    /** True when a parameter is modulated in the played or in the waiting configuration. */
    bool modulatedInAnyConfig (int index) const;

    /** Fills `vp` from the registry (constructor). */
    void fillVoiceParamIndices();

    // Notes and voice allocation (VoiceAllocation.cpp).
    void handleMidiEvent (const juce::MidiMessage& message, int samplePosition) noexcept;
    void noteOn (int note, float velocity, int channel) noexcept;
    void noteOff (int note, float velocity, int channel) noexcept;
    void releaseNote (int note, float velocity) noexcept;
    SynthVoice& findVoice (int note) noexcept;
    int transposedNote (int note) const noexcept;
    void allNotesOff() noexcept;

    // Voice side (SynthVoice.cpp).
    void prepareVoice (SynthVoice& voice);
    void startVoice (SynthVoice& voice, int note, float velocity, int channel, bool legato, float glideFrom) noexcept;
    void renderVoices (int offset, int count) noexcept;
    void renderVoice (SynthVoice& voice, int count, int busOffset, int renderCount) noexcept;
    void renderVoiceFilter (SynthVoice& voice, int k, float* left, float* right, int n, float voicePitch) noexcept;

    /** What an oscillator's parameters give a voice, before the voice's pitch and pan. */
    struct OscFrame
    {
        int kind = 0;
        bool enabled = false, pitchTrack = false, bendTrack = false;
        float keyMin = 0.0f, keyMax = 0.0f, velMin = 0.0f, velMax = 0.0f;
        float fine = 0.0f, octave = 0.0f, semi = 0.0f, coarse = 0.0f;
        int pitchMode = 0;
        float ratio = 0.0f, hzOffset = 0.0f, panBase = 0.0f;
        int dependsOn = 0; // oscillators read by FM-like warps
        dsp::OscRenderSettings settings;
    };
    template <typename Read>
    void readOscFrame (OscFrame& frame, int osc, const Read& param) const noexcept;
    /** Bit of the parameter group a voice reads through its own modulation (see `modGroups`). */
    static std::uint32_t modGroupBit (ModuleType module, int instance) noexcept
    {
        switch (module)
        {
            case ModuleType::osc:    return 1u << instance;        // 0..2
            case ModuleType::noise:  return 1u << 3;
            case ModuleType::sub:    return 1u << 4;
            case ModuleType::route:  return 1u << (5 + instance);  // 5..11
            case ModuleType::filt:   return 1u << (12 + instance); // 12, 13
            case ModuleType::global: return 1u << 14;
            case ModuleType::env:    return 1u << (15 + instance); // 15..18
            default:                 return 1u << 19;              // LFOs, macros and the rest
        }
    }

    // Routing of a voice's signals in one sub-block (SynthVoice.cpp).
    static constexpr int kNumRoutings = 7; // oscillators A-C, noise, sub, filter 1, filter 2
    static constexpr int kMaxBusTerms = 32;
    struct RouteFrame
    {
        int dest = 0;
        bool viaEnv = false;
        float bus1 = 0.0f, bus2 = 0.0f, toFilter1 = 0.5f, toFilter2 = 0.5f;
    };
    /** A signal pair bound for a bus pair (0 Main, 1 Direct, 2 Bus 1, 3 Bus 2). */
    struct BusTerm
    {
        const float* left;
        const float* right;
        int bus;
        float gain;
        bool viaEnvelope;
    };
    struct VoiceRouting
    {
        std::array<const RouteFrame*, kNumRoutings> routes {}; // shared or own
        std::array<RouteFrame, kNumRoutings> own;               // of routings this voice modulates
        std::array<bool, 2> enabled {}, bypass {}, scopeWritten {};
        std::array<float*, 2> scope {}; // of the voice's filters, written here for one left out
        int d1 = 0, d2 = 0, n = 0, busOffset = 0;
        float ampGain = 0.0f;
        const float* envelope = nullptr;
        std::array<BusTerm, kMaxBusTerms> terms;
        int termCount = 0;
    };
    void addRouting (VoiceRouting& routing, int index, const float* left, const float* right, float scale,
                     bool filterOutput) noexcept;
    void addFilterInput (VoiceRouting& routing, int filter, const float* left, const float* right, float gain) noexcept;
    void addBusTerm (VoiceRouting& routing, const float* left, const float* right, int bus, float gain,
                     bool viaEnvelope) noexcept;
    void flushBusTerms (VoiceRouting& routing) noexcept;
    float nextRandom() noexcept;
    /** Mix buffer k (0..11) of the voice being rendered, zeroed for n samples on its first use
        in the sub-block. */
    float* mixBuffer (int k, int n) noexcept;

    // Modulation (VoiceModulation.cpp).

    /** The plain value of a parameter of a module instance with the modulation sums of a voice
        (`modSums`) or of the engine (`modValues`) added in normalised units. */
    float modulatedParam (ModuleType module, int instance, int param, const std::vector<float>& mod) const noexcept
    {
        return modulatedValue (registry->valueIndex (module, instance, param), mod);
    }

    /** The value of a module instance's parameter as voice v reads it: through its modulation
        sums only when a route moves that parameter group for the voice (`modGroups`). */
    float voiceParam (const SynthVoice& v, ModuleType module, int instance, int param) const noexcept
    {
        const int index = registry->valueIndex (module, instance, param);
        return (v.modGroups & modGroupBit (module, instance)) != 0 ? modulatedValue (index, v.modSums)
                                                                   : plainValues[(size_t) index];
    }

    float modulatedValue (int index, const std::vector<float>& mod) const noexcept
    {
        const auto& destOfParam = config->routing.destIndexOfParam;
        if ((size_t) index < destOfParam.size())
        {
            const int d = destOfParam[(size_t) index];
            if (d >= 0 && (size_t) d < mod.size() && mod[(size_t) d] != 0.0f)
                return fromNormalised (*registry->params[(size_t) index].spec, normValues[(size_t) index] + mod[(size_t) d]);
        }
        return plainValues[(size_t) index];
    }
    double lfoRateHz (int lfo, const std::vector<float>& mod) const noexcept;
    float lfoTimeSeconds (float value, bool sync) const noexcept;
    float evaluateFreeLfo (int lfo, int count) noexcept;
    void fillLfoParams (LfoParams& params, VoiceLfo& state, int lfo, const std::vector<float>& mod, LfoUse use) noexcept;
    void prepareGlobalModulation (int count, int activeVoices) noexcept;
    void runVoiceModulation (SynthVoice& voice, int count, int renderCount, float* ampEnvelope) noexcept;
    void runVoiceEnvelopes (SynthVoice& voice, int renderCount, float* ampEnvelope) noexcept;
    void applyEngineModulation (int count, const SynthVoice* newest) noexcept;
    bool isMonoLfo (int lfo) const noexcept;

    // Morph (EngineMorph.cpp).
    void updateMorph (int n) noexcept;
    bool morphLockTest (int index) noexcept;
    bool morphFadeWaits (int index, float value, bool started, std::array<bool, kNumMorphFadeGroups>& fading) const noexcept;
    void applyMorphValue (int index, float value) noexcept;

    ParamStore* const store;
    const ParamRegistry* const registry;
    GlobalParams globals {};
    VoiceParamIndices vp {};

    std::atomic<EngineConfigHandle*> pendingConfig { nullptr };
    std::atomic<const EngineConfig*> playedConfig { nullptr }; // `config`, for the message thread
    EngineConfigHandle* currentHandle = nullptr;
    const EngineConfig* config = nullptr;
    std::array<EngineConfigHandle*, kRetiredConfigSlots> retiredConfigs {};
    std::atomic<std::int32_t> retiredWrite { 0 };
    std::atomic<std::int32_t> retiredRead { 0 };
    std::mutex retiredMutex;

    double sampleRate = 44100.0;
    std::int32_t maxBlockSize = 512;
    std::int32_t oversamplingStages = 1;
    float oversampledRate = 88200.0f;
    std::int32_t preparedQuality = -1;

    std::vector<float> plainValues;
    std::vector<float> normValues;
    bool parameterCacheValid = false;      // plainValues and normValues hold the store as of cachedVersion
    std::int32_t cachedVersion = 0;
    std::vector<float> modValues;

    std::vector<std::unique_ptr<SynthVoice>> voices;
    int playableVoices = kNumVoices;
    std::uint64_t noteOnCounter = 0;
    std::int32_t noteAlternate = 0;
    std::int32_t voiceStepCounter = 0;
    float modWheel = 0.0f;
    float pitchBend = 0.0f;
    float channelPressure = 0.0f;
    bool sustainDown = false;
    std::array<bool, 128> sustainedNotes {};
    std::vector<std::int32_t> heldNotes;
    float lastNote = 60.0f;
    float keyFrequency = 261.6f;
    bool noteStarted = false;
    std::array<VoiceLfo, kNumLfos> monoLfos {};
    std::array<bool, kNumLfos> monoLfoDone {};
    std::array<float, kNumModSources> globalSources {};

    std::array<std::vector<float>, kNumBusChannels> busBuffers;
    std::uint32_t busWritten = 0; // buses that may hold signal; the others are all zero
    std::uint32_t chunkFilterDelays = 0;                 // filter slots that ran a delay model in this chunk
    std::atomic<std::uint32_t> playingFilterDelays { 0 }; // the same, as of the last chunk
    std::uint32_t chunkOscStates = 0;                     // oscillator state groups enabled kinds used in this chunk
    std::atomic<std::uint32_t> playingOscStates { 0 };    // the same, as of the last chunk
    std::array<std::vector<float>, kNumBusChannels> busOutputs;
    std::array<dsp::Oversampler, kNumBusChannels> oversamplers;
    std::array<std::vector<float>, kNumScratchBuffers> scratch;
    std::array<CurvePoint, kMaxPointScratch> pointScratch {};
    std::uint32_t mixWritten = 0; // mix buffers of the voice being rendered that hold signal
    std::array<OscFrame, kNumOscillators> sharedOsc;   // of the voices that don't modulate them
    std::array<bool, kNumOscillators> sharedOscReady {}; // read in this sub-block
    std::array<RouteFrame, kNumRoutings> sharedRoutes {};
    std::uint32_t sharedRoutesReady = 0;                 // bit per routing read
    /** What the shared frames were read from: they hold while all of it stays the same. */
    struct SharedFrameInputs
    {
        std::uint64_t valueChanges = ~std::uint64_t { 0 };
        const EngineConfig* config = nullptr;
        std::array<float, kNumMorphFadeGroups> fadeGains {};
        std::array<float, 4> cornerWeights {};
    } sharedInputs;
    std::uint64_t valueChanges = 0; // counts changes of plainValues
    OscFrame voiceOscFrame;                              // of a voice that modulates the oscillator
    VoiceRouting voiceRouting;                           // of the voice being rendered
    std::array<dsp::OscRenderSettings, kNumOscillators> voiceOscSettings;

    const MorphData* lastMorph = nullptr;
    std::array<float, 4> cornerWeights { 1.0f, 0.0f, 0.0f, 0.0f };
    std::int32_t dominantCorner = 0;
    float morphSmoothedX = 0.0f;
    float morphSmoothedY = 0.0f;
    double morphAutoPhase = 0.0;
    bool morphStarted = false;
    std::vector<std::int32_t> counterSnapshot;
    std::array<float, kNumMorphFadeGroups> fadeGains { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };

    TransportInfo transport;
    double syncClock = 0.0;
    double freeClock = 0.0;
    double subBlockTime = 0.0;
    std::atomic<bool> allNotesOffRequest { false };
    std::uint32_t randomState = 0x1234567u;
    std::array<std::int32_t, kNumOscillators> oscStartCounters {};

    RenderObserver* observer = nullptr;
};

// truncateParam (a parameter value as an int) is in engine/ModelOscillators.h.

} // namespace nemra

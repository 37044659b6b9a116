#pragma once

#include "engine/osc/GranularOsc.h"
#include "engine/osc/MultiSampleOsc.h"
#include "engine/osc/SampleOsc.h"
#include "engine/osc/SampleOscCommon.h"
#include "engine/osc/SpectralOsc.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace nemra
{

/** Oscillator kinds ("type") that play recorded material. */
constexpr int kOscKindSample = 1;
constexpr int kOscKindGranular = 2;
constexpr int kOscKindSpectral = 3;
constexpr int kOscKindMultisample = 4;

constexpr bool isSourceOscillatorKind (int kind) noexcept
{
    return kind >= kOscKindSample && kind <= kOscKindMultisample;
}

/** The states of the sample-based kinds of one main oscillator of a voice, all kinds at once. */
struct SourceOscillatorState
{
    dsp::SampleOscVoiceState sample;
    dsp::GranularVoice granular;
    dsp::SpectralOscState spectral;
    dsp::MultiSampleOscState multisample;

    /** Sets the rendering rate of every kind (the render call sets it again from its context)
        and re-prepares a spectral state that was prepared at another rate. Allocates; only
        while processing is suspended. */
    void prepare (float oversampledRate);

    /** Message thread: allocates the spectral state for a rate (see dsp::SpectralOscState for
        when it may run). */
    void prepareSpectral (float oversampledRate) { spectral.prepare (oversampledRate); }

    bool spectralPrepared() const noexcept { return spectral.isPrepared(); }
};

/** The oscillator parameters the sample-based kinds read, as the voice's modulated plain values;
    the defaults are the parameters' defaults. */
struct SourceOscParams
{
    // Scan, window and loop (Sample, Granular, Spectral)
    float scanRate = 100.0f, scanRange = 0.0f, reverse = 0.0f, scanBpmSync = 0.0f, scanBpmRate = 3.0f,
          scanTempoLock = 0.0f, baseTempo = 120.0f, scanKeyTrack = 0.0f;
    float start = 0.0f, end = 100.0f, loopStart = 0.0f, loopEnd = 100.0f, loopXfade = 0.0f, loopMode = 0.0f,
          relativeLoop = 0.0f, linkLoop = 0.0f, exitLoop = 0.0f;
    float uniSpan = 0.0f, uniRandStart = 0.0f;
    // Slicing (Sample)
    float sliceMode = 0.0f, slicePlaySingle = 0.0f, singleSlice = 1.0f, sliceRoot = 4.0f, sliceToEnd = 0.0f;
    // Granular
    float manualPos = 0.0f, position = 0.0f;
    float density = 3.90625f, densityMode = 0.0f, densityTriplet = 0.0f, densityDotted = 0.0f;
    float grainLength = 0.625f, lengthMode = 0.0f, lengthTriplet = 0.0f, lengthDotted = 0.0f, lengthKeyTrack = 0.0f;
    float windowAmt = 100.0f, windowSkew = 0.0f, windowShape = 0.0f;
    float randOffset = 0.0f, randDir = 0.0f, randPitch = 0.0f, randLength = 0.0f, randPan = 0.0f, randLevel = 0.0f,
          randWindow = 0.0f, randSkew = 0.0f, randWarp = 0.0f, randWarp2 = 0.0f;
    float grainReverse = 0.0f, jumpStart = 1.0f, loopGrains = 0.0f, maxGrains = 0.0f, spawnPattern = 0.0f;
    // Spectral
    float specCut = 0.0f, specMix = 100.0f, specLow = 10.0f, specHigh = 22050.0f, specLoHiPost = 0.0f,
          specLoHiSmooth = 0.0f, phaseLock = 0.0f, transients = 0.0f;
    // Multisample
    float timbre = 0.0f, msEnvOverride = 0.0f, msDelay = 0.0f, msAttack = 0.0005f, msHold = 0.0f, msDecay = 1.0f,
          msSustain = 1.0f, msRelease = 0.015f, msVelOverride = 0.0f, msVelTrack = 100.0f, msRandPhase = 0.0f;
};

/** One parameter the sample-based kinds read: its index in the oscillator module's table, its
    member and the kinds (bit 1 << kind) that read it. */
struct SourceOscParamField
{
    int index = -1;
    float SourceOscParams::*member = nullptr;
    std::uint8_t kinds = 0;
};

inline constexpr int kSourceOscParamCount = 72;

/** The table of parameters read by the sample-based kinds, built on first use. */
const std::array<SourceOscParamField, kSourceOscParamCount>& sourceOscParamFields();

/** Builds the process-wide tables of the sample-based kinds so that the audio thread never
    builds them. Called by the engine constructor; any thread, any number of times. */
void warmSourceOscillatorTables();

/** The parameters kind reads, from the oscillator's modulated values: read (int index) returns
    the value of the parameter at that index of the oscillator module's table. The others keep
    their defaults. */
template <typename ReadParam>
SourceOscParams readSourceOscParams (int kind, ReadParam&& read)
{
    SourceOscParams params;
    const auto mask = (std::uint8_t) (1u << (kind & 7));
    for (const SourceOscParamField& field : sourceOscParamFields())
        if ((field.kinds & mask) != 0 && field.index >= 0)
            params.*field.member = (float) read (field.index);
    return params;
}

/** What the voice and the configuration supply to one call besides the parameters. */
struct SourceOscContext
{
    int oscIndex = 0;                  // 0..2
    int kind = kOscKindSample;         // 1..4
    float oscNote = 60.0f;             // the oscillator's note in semitones
    float voicePitch = 60.0f;          // the voice's pitch in semitones
    std::int32_t note = 60;            // the voice's MIDI note
    float velocity = 0.8f;             // 0..1
    bool released = false;             // the voice's `releasing`
    std::uint64_t noteOnSequence = 0;
    std::uint32_t startCounter = 0;    // this oscillator's entry of the engine's oscStartCounters
    double tempo = 120.0;              // the transport tempo; 1 or below counts as 120
    float sampleRate = 44100.0f;       // the oversampled rate
    const dsp::SampleSource* source = nullptr;                 // kinds 1..3
    const dsp::MultiSampleInstrument* instrument = nullptr;    // kind 4
    const float* slices = nullptr;     // the configuration's slice starts of this oscillator, ascending
    int sliceCount = 0;
    const SampledCurve* spectralCurve = nullptr;               // the spectral-filter curve when on
};

/** The engine's reports of this oscillator for the editor; either may be null. */
struct SourceOscReports
{
    std::atomic<float>* playPosition = nullptr;        // kinds 1..3
    std::atomic<std::int32_t>* playingRegion = nullptr; // kind 4
};

/** Scan speed in source frames per output sample before pitch and rate ratios: "Scan Rate",
    "Scan Range", "Reverse", "Sample Length To BPM" and "Lock Scan Rate". */
float sourceScanSpeed (const SourceOscParams& params, const dsp::SampleSource& source, double tempo) noexcept;

/** The Sample fields of the record (play step, window, loop and slice). Returns false when the
    played key selects no slice: the oscillator is then silent for the sub-block. */
bool fillSampleFields (SampleSlotRender& record, const SourceOscParams& params, const SourceOscContext& context) noexcept;

/** The Granular fields of the record (grain step, scan, density and length, randoms). */
void fillGranularFields (SampleSlotRender& record, const SourceOscParams& params, const SourceOscContext& context) noexcept;

/** The Spectral fields of the record. */
void fillSpectralFields (SampleSlotRender& record, const SourceOscParams& params, const SourceOscContext& context) noexcept;

/** The Multisample fields of the record. */
void fillMultiSampleFields (SampleSlotRender& record, const SourceOscParams& params, const SourceOscContext& context) noexcept;

/** Renders sample-based oscillator context.oscIndex of context.kind for n samples at the
    oversampled rate: adds into left and right, clears mono (may be null) and writes its
    unpanned, level-free sum. Runs the kind's note-on set-up first (seed as for the model
    oscillators) when justStarted is set or lastKind differs, then clears justStarted and sets
    lastKind. Does nothing but clear mono when the kind's content is missing, the spectral state
    is not prepared or the key selects no slice (the flags are then left alone, so that the
    set-up runs once it plays). Updates the reports. Audio thread; allocates nothing. */
void renderSourceOscillator (SourceOscillatorState& state, const SourceOscContext& context,
                             const SourceOscParams& params, const dsp::OscRenderSettings& settings, bool& justStarted,
                             std::int32_t& lastKind, const float* const* sources, float* left, float* right,
                             float* mono, int n, const SourceOscReports& reports) noexcept;

} // namespace nemra

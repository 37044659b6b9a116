#pragma once

#include "engine/osc/SampleOscCommon.h"
#include "engine/sample/SampleSource.h"

#include <array>
#include <cstdint>

namespace nemra::dsp
{

inline constexpr int kMaxGrains = 160;
inline constexpr int kGrainWindowShapes = 10;
inline constexpr float kMinGrainLength = 16.0f; // samples
inline constexpr float kMinSpawnInterval = 8.0f; // samples

/** One grain slot of a granular voice. */
struct Grain
{
    double position = 0.0;      // read position in source frames (level 0)
    float increment = 0.0f;     // frames per output sample, negative for a reversed grain
    float windowPhase = 0.0f;   // 0..1; the grain ends when it reaches 1
    float windowStep = 0.0f;    // 1 / length
    float gainL = 0.0f;
    float gainR = 0.0f;
    float gainMono = 0.0f;
    float windowAmount = 1.0f;
    float windowSkew = 0.0f;
    float warp1Offset = 0.0f;
    float warp2Offset = 0.0f;
    float lastOut = 0.0f;       // previous mono output, read by "PD (Self)"
    std::int32_t unison = 0;    // the unison voice that spawned it
    std::int32_t startOffset = 0; // first sample of the current block it plays
    bool active = false;
    float filter[kWarpFilterStates] {};
};

/** The granular oscillator of one main oscillator of a voice. */
struct GranularVoice
{
    std::array<Grain, kMaxGrains> grains {};
    std::array<float, kMaxUnison> random {};         // -1 <= r < 1, drawn at start
    std::array<float, kMaxUnison> countdown {};      // samples since the last spawn, per unison voice
    std::array<float, kMaxUnison> spawnOffset {};    // per unison voice, samples
    std::array<float, kMaxUnison> positionOffset {}; // random start offsets, fractions of the window
    double scanPos = 0.0;        // frames
    double direction = 1.0;      // +1 or -1
    bool finished = false;       // a one-shot window has been left: no more scanning or spawning
    bool firstBlock = true;
    std::int32_t frames = 0;     // the sample length
    std::int32_t activeGrains = 0;
    std::uint32_t rng = 0x9e3779b9u;
    float sampleRate = 44100.0f; // rendering rate, set by the voice
};

/** Play window and loop of the granular settings in frames ("Start"/"End", loop points; no slices). */
SampleWindow samplePlayWindow (const SampleSource& source, const SampleSlotRender& settings) noexcept;

/** Window shape value (0 "Hann" .. 9 "Exp Dec Rev", others as "Hann") at phase 0..1 with skew -1..1,
    faded towards 1 by 1 - amount. */
float grainWindow (std::uint8_t shape, float phase, float skew, float amount) noexcept;

/** Gain of every grain for a spawn interval and grain length (output samples), from the overlap. */
float grainOverlapGain (float spawnInterval, float grainLength) noexcept;

/** Note start: random table and generator from seed, scan position, cleared grains and timers;
    randomOffsetRange (fraction of the play window) scatters the unison voices' start offsets. */
void startGranularOsc (GranularVoice& voice, const SampleSource& source, const SampleSlotRender& settings,
                       std::uint32_t seed, float randomOffsetRange) noexcept;

/** Starts a grain for unison voice j of the block's unison table, `delay` samples (fractional)
    late, playing from sample `sampleIndex` of the block. Nothing happens when the 160 slots or
    "Max Grains" are used up. */
void spawnGrain (GranularVoice& voice, const SampleSource& source, const SampleSlotRender& settings,
                 const UnisonTable& unison, int j, float delay, int sampleIndex) noexcept;

/** Renders n samples: adds into left and right; mono (may be null) is cleared and receives the
    level-free mono signal. sources are the voice's eight per-sample warp source buffers (entries
    or the table may be null). Audio thread: allocates nothing. */
void renderGranularOsc (GranularVoice& voice, const SampleSource& source, const SampleSlotRender& settings,
                        const float* const* sources, float* left, float* right, float* mono, int n) noexcept;

/** Scan position as a fraction of the sample, 0 for an empty sample. */
float granularPlayFraction (const GranularVoice& voice) noexcept;

} // namespace nemra::dsp

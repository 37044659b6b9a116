#pragma once

#include "engine/sample/MultiSampleInstrument.h"
#include "engine/osc/SampleOscCommon.h"

#include <array>
#include <cstdint>

namespace nemra::dsp
{

/** Amplitude envelope of one playing region. */
struct RegionEnvelope
{
    enum Stage : std::uint8_t
    {
        delayStage = 0,
        attackStage = 1,
        holdStage = 2,
        decayStage = 3,
        sustainStage = 4,
        releaseStage = 5,
        doneStage = 6,
    };

    std::uint8_t stage = doneStage;
    float level = 0.0f;
    float time = 0.0f;          // seconds spent in the stage
    float releaseLevel = 0.0f;  // level when the release began
};

/** One region started by a key press, with its unison read positions. */
struct RegionVoice
{
    std::int32_t region = -1;                              // index into the instrument's regions
    std::array<double, kMaxUnison> positions {};          // read positions in frames
    std::array<float, kMaxUnison> lastOut {};             // read by "PD (Self)"
    std::array<std::array<float, kWarpFilterStates>, kMaxUnison> filters {};
    float gain = 0.0f;
    float gainL = 1.0f;
    float gainR = 1.0f;
    RegionEnvelope envelope;
    bool finished = true;
};

/** Samples of one envelope block; longer render calls are split into blocks of this size. */
constexpr std::int32_t kRegionEnvelopeBlock = 512;

/** The multisample oscillator of one main oscillator of a voice. */
struct MultiSampleOscState
{
    std::array<RegionVoice, kMaxRegionVoices> voices {};
    std::int32_t voiceCount = 0;
    std::array<float, kMaxUnison> random {};  // -1 <= r < 1, drawn at note start
    float sampleRate = 44100.0f;              // rendering rate, set by the voice
    std::array<float, kRegionEnvelopeBlock> envelopeLevels {};
};

/** Note start: draws the random table from seed, starts the regions that match key, velocity
    (0..1) and the round-robin counter (at most kMaxRegionVoices), with their velocity gain,
    pan and start positions; randomStart (0..1) scatters the unison start positions. */
void startMultiSampleOsc (MultiSampleOscState& state, const MultiSampleInstrument& instrument, int note,
                          float velocity, std::uint32_t counter, std::uint32_t seed, const SampleSlotRender& settings,
                          float randomStart) noexcept;

/** Velocity gain of a region for a velocity 0..1 (override, curve or "amp_veltrack"). */
float regionVelocityGain (const SampleRegion& region, const SampleSlotRender& settings, float velocity) noexcept;

/** Advances the envelope by dt seconds and returns its level for this sample. Times come from the
    region, or from the settings with envelopeOverride; a released key starts the release unless
    the region is "one_shot". */
float advanceRegionEnvelope (RegionEnvelope& envelope, const SampleRegion& region, const SampleSlotRender& settings,
                             float dt) noexcept;

/** Renders n samples of every playing region: adds into left and right; mono (may be null) is
    cleared and receives the level-free mono signal. sources are the voice's eight warp source
    buffers (entries may be null; the table may be null). Returns the number of region voices. */
int renderMultiSampleOsc (MultiSampleOscState& state, const MultiSampleInstrument& instrument,
                          const SampleSlotRender& settings, const float* const* sources, float* left, float* right,
                          float* mono, std::int32_t n) noexcept;

/** Index of the first playing region, -1 when none was started. */
std::int32_t firstPlayingRegion (const MultiSampleOscState& state) noexcept;

} // namespace nemra::dsp

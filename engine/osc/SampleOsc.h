#pragma once

#include "engine/osc/SampleOscCommon.h"
#include "engine/sample/SampleSource.h"

#include <array>
#include <cstdint>

namespace nemra::dsp
{

/** One unison voice of the sample oscillator. */
struct SampleUnisonVoice
{
    double position = 0.0;     // read position in frames of level 0
    std::int32_t direction = 1; // +1 or -1
    bool looped = false;       // has entered its loop
    bool stopped = false;      // finished; silent until the next start
    float lastOut = 0.0f;      // previous mono output sample, read by "PD (Self)"
    float filter[kWarpFilterStates] {};
};

/** The sample oscillator of one main oscillator of a voice. */
struct SampleOscVoiceState
{
    std::array<SampleUnisonVoice, kMaxUnison> voices {};
    std::array<float, kMaxUnison> random {}; // -1 <= r < 1, drawn at start ("Random" detune)
    std::int32_t length = 0;                 // frames of the source, written by every render
    float sampleRate = 44100.0f;             // rendering rate, set by the voice
};

/** Play window ("Start"/"End" or the selected slice) and loop of the settings, in frames. */
SampleWindow sampleOscWindow (const SampleSource& source, const SampleSlotRender& settings) noexcept;

/** Note start: random table from seed, every unison voice placed in the window; randomStart
    scatters and span spreads the start positions (fractions of the window). */
void startSampleOsc (SampleOscVoiceState& state, const SampleSource& source, const SampleSlotRender& settings,
                     std::uint32_t seed, float randomStart, float span) noexcept;

/** Source level read at a playback speed (frames of level 0 per output sample, FM widening
    included): halves the speed until it is at most 1.05 or the last level is reached. */
int sampleOscLevel (float speed, int levelCount) noexcept;

/** Renders n samples: adds into left and right; mono (may be null) is cleared and receives the
    level-free mono signal. sources are the voice's eight per-sample warp source buffers (entries
    may be null; the table itself may be null). */
void renderSampleOsc (SampleOscVoiceState& state, const SampleSource& source, const SampleSlotRender& settings,
                      const float* const* sources, float* left, float* right, float* mono, std::int32_t n) noexcept;

/** Position of unison voice 0 as a fraction of the source length; 0 for an empty source. */
float samplePlayFraction (const SampleOscVoiceState& state) noexcept;

} // namespace nemra::dsp

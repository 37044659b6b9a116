#pragma once

#include "engine/dsp/StopGate.h"
#include "model/Patch.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace nemra
{

/** One note of an offline render. */
struct RenderNote
{
    std::int32_t note = 60;   // MIDI note (the patch's transpose applies); notes outside 0..127 are not sent
    float velocity = 100.0f;  // MIDI units; truncated and clamped to 1..127 when sent
    double start = 0.0;       // note-on time in seconds
    double length = 1.0;      // seconds from note-on to note-off
};

/** Levels of a buffer in decibels. */
struct LoudnessStats
{
    float rmsDb = -200.0f;
    float peakDb = -200.0f;
    float balanceDb = 0.0f; // positive when the left channel is louder
};

/** Plays the notes through a private engine on a copy of the patch (with its own effect units)
    and returns ceil (sampleRate x seconds) samples, at least one, of stereo audio. Any thread but
    the audio thread; shares nothing with a live engine. It runs with denormals flushed to zero
    whatever the calling thread had set, and gives the thread its own flags back. `shouldAbort`,
    when given, is asked before the render starts, between the steps of the engine's set-up and
    before every block, and so are the calling thread's stop gates (dsp::ScopedStopGate); once
    one says stop the render stops and the rest stays silent (refused at its start, it makes
    silence without rendering). */
juce::AudioBuffer<float> renderPatch (const Patch& patch, const std::vector<RenderNote>& notes, double seconds,
                                      double sampleRate, int blockSize, double bpm,
                                      const std::function<bool()>& shouldAbort = {});

/** renderPatch calls made in this process so far, on any thread (tests count renders by the
    difference of two readings). A render that a stop gate refuses at its start is not counted. */
std::uint64_t renderPatchCount() noexcept;

/** RMS over all channels, peak and the channel 0 / channel 1 balance of samples [start, end);
    an end below 0 means the end of the buffer. Silence measures -200 dB. */
LoudnessStats measureLoudness (const juce::AudioBuffer<float>& buffer, int start, int end);

/** Renders the notes (the standard phrase, 48 and 55 at velocity 100 for 1.6 s, when empty)
    for 2.2 s at 44.1 kHz, measures the first 1.6 s and scales the patch's `masterVol` (0.02 to
    1) so that neither target is exceeded. Returns the levels after the trim (estimated from the
    applied gain); a silent patch is left alone. */
LoudnessStats measureAndTrimLevel (Patch& patch, float targetRmsDb, float targetPeakDb,
                                   const std::vector<RenderNote>& notes);

} // namespace nemra

/*
 * Plays notes through a throwaway engine as fast as it can, and measures or trims the level of the
 * result. renderPatch sets up store, engine, configuration and voices in that order, then turns
 * the notes into MIDI block by block and renders into one stereo buffer. measureAndTrimLevel
 * renders a phrase this way, passes it to measureLoudness and changes the master volume of the
 * caller's patch.
 */
#include "engine/OfflineRender.h"

#include "engine/EngineConfig.h"
#include "engine/ParamStore.h"
#include "engine/SynthEngine.h"
#include "engine/dsp/DspHelpers.h"
#include "engine/sequencer/NoteEngine.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <memory>

namespace nemra
{

namespace
{

constexpr double kTrimSeconds = 2.2;
constexpr double kTrimSampleRate = 44100.0;
constexpr int kTrimBlockSize = 512;
constexpr double kTrimBpm = 120.0;
constexpr int kTrimMeasuredSamples = 70560; // the first 1.6 s, the held part of the phrase

std::atomic<std::uint64_t> renderCount { 0 };

int globalIndex (const char* id)
{
    return paramRegistry().indexOf (std::string ("global.") + id);
}

/** Frames of a render: ceil (rate x seconds), at least one. */
int renderFrames (double sampleRate, double seconds)
{
    // A part frame rounds up: 0.5 s at 11025 Hz is 5512.5, so 5513 frames. The negated test sends
    // NaN to one frame as well, and the upper bound keeps the cast to int in range.
    const double frames = std::ceil (sampleRate * seconds);
    if (! (frames >= 1.0))
        return 1;
    return frames < (double) INT_MAX ? (int) frames : INT_MAX;
}

} // namespace

juce::AudioBuffer<float> renderPatch (const Patch& patch, const std::vector<RenderNote>& notes, double seconds,
                                      double sampleRate, int blockSize, double bpm,
                                      const std::function<bool()>& shouldAbort)
{
    const dsp::ScopedFlushDenormals flushDenormals;
    const auto stop = [&shouldAbort] { return (shouldAbort && shouldAbort()) || dsp::ScopedStopGate::stopRequested(); };
    const int frames = renderFrames (sampleRate, seconds);
    juce::AudioBuffer<float> buffer (2, frames);
    buffer.clear();
    if (stop())
        return buffer;

    renderCount.fetch_add (1, std::memory_order_relaxed);
    // makeEngineConfig prepares effect units in place, so the render needs units of its own to
    // leave the caller's patch untouched.
    const Patch copy = duplicatePatch (patch);
    // A block size of 0 would keep the render loop from advancing.
    blockSize = std::max (blockSize, 1);

    // Declared before the engine, which is built on it, so that it is destroyed after it.
    auto store = std::make_unique<ParamStore>();
    store->setAll (copy.values);

    const bool arpOn = copy.values[(size_t) globalIndex ("arpOn")] > 0.5f;
    const bool clipOn = copy.values[(size_t) globalIndex ("clipOn")] > 0.5f;

    // The engine's set-up takes as long as many blocks: a stop is asked between its steps too.
    auto engine = std::make_unique<SynthEngine> (*store);
    // A note takes the first free voice or steals one, so n note-ons never reach past the
    // first n voices; the note engine may add notes of its own.
    if (! arpOn && ! clipOn)
        engine->setPlayableVoices ((int) std::count_if (notes.begin(), notes.end(), [] (const RenderNote& q)
                                                        { return q.note >= 0 && q.note <= 127; }));
    engine->prepare (sampleRate, blockSize);
    if (stop())
        return buffer;
    // Without morph data the engine plays the patch's own values.
    engine->setConfig (makeEngineConfig (copy, sampleRate, blockSize, nullptr));
    if (stop())
    {
        engine->releaseRetiredConfigs();
        return buffer;
    }
    if (engine->needsVoiceAllocation())
        engine->allocateVoiceBuffers();

    auto noteEngine = std::make_unique<NoteEngine>();
    noteEngine->prepare (sampleRate);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    for (int t = 0; t < frames; t += blockSize)
    {
        if (stop())
            break;

        // The last block may be short: 1000 frames in blocks of 512 give 512 and 488.
        const int u = std::min (frames - t, blockSize);
        const double blockStart = t;
        const double blockEnd = (double) t + u;

        midi.clear();
        for (const RenderNote& q : notes)
        {
            if (q.note < 0 || q.note > 127)
                continue;
            // Times are rounded to whole samples and tested against half-open blocks, so an event
            // on a boundary goes only to the later block. A start of 0.5 s at 44.1 kHz is sample
            // 22050, which for blocks of 512 lies 34 samples into the block starting at 22016.
            // Events before 0 or past the end are not sent.
            const double s = std::round (sampleRate * q.start);
            const double e = std::round ((q.start + q.length) * sampleRate);
            if (blockStart <= s && s < blockEnd)
            {
                const int velocity = std::clamp (truncateParam (q.velocity), 1, 127);
                midi.addEvent (juce::MidiMessage::noteOn (1, q.note, (juce::uint8) velocity), (int) (s - blockStart));
            }
            if (blockStart <= e && e < blockEnd)
                midi.addEvent (juce::MidiMessage::noteOff (1, q.note, (juce::uint8) 64), (int) (e - blockStart));
        }

        // The position is in beats: one second at 120 bpm is beat 2.
        const TransportInfo transport { bpm, blockStart / sampleRate * bpm / 60.0, true };
        // The note engine works on the MIDI buffer before the synth engine reads it, so this order
        // matters.
        if (arpOn || clipOn)
            noteEngine->process (midi, u, transport, copy.sequencer, arpOn, clipOn);

        engine->render (buffer.getWritePointer (0, t), buffer.getWritePointer (1, t), u, midi, transport);
    }

    engine->releaseRetiredConfigs();
    return buffer;
}

std::uint64_t renderPatchCount() noexcept
{
    return renderCount.load (std::memory_order_relaxed);
}

LoudnessStats measureLoudness (const juce::AudioBuffer<float>& buffer, int start, int end)
{
    const int length = buffer.getNumSamples();
    if (end < 0 || end > length)
        end = length;
    // A start beyond the end gives an empty range, which measures as silence.
    start = std::clamp (start, 0, end);

    const int channels = buffer.getNumChannels();
    double sum = 0.0;
    float peak = 0.0f;
    double channelSums[2] = { 0.0, 0.0 };
    for (int c = 0; c < channels; ++c)
    {
        const float* x = buffer.getReadPointer (c);
        double channelSum = 0.0;
        for (int i = start; i < end; ++i)
        {
            channelSum += (double) x[i] * (double) x[i];
            peak = std::max (peak, std::abs (x[i]));
        }
        sum += channelSum;
        // Only the first two channels enter the balance, while RMS and peak cover all of them.
        if (c < 2)
            channelSums[c] = channelSum;
    }
    if (channels == 1)
        channelSums[1] = channelSums[0]; // a mono buffer is balanced

    // An empty range would divide 0 by 0, so the count becomes 1.
    double count = (double) channels * (double) (end - start);
    if (count < 2.0)
        count = 1.0;

    LoudnessStats stats;
    // The floors differ because the RMS works on power and the peak on amplitude: 1e-20 and 1e-10
    // both come out at -200 dB.
    stats.rmsDb = (float) (10.0 * std::log10 (sum / count + 1e-20));
    stats.peakDb = (float) (20.0 * std::log10 ((double) peak + 1e-10));
    stats.balanceDb = (float) (10.0 * std::log10 ((channelSums[0] + 1e-20) / (channelSums[1] + 1e-20)));
    return stats;
}

LoudnessStats measureAndTrimLevel (Patch& patch, float targetRmsDb, float targetPeakDb,
                                   const std::vector<RenderNote>& notes)
{
    static const std::vector<RenderNote> standardPhrase { { 48, 100.0f, 0.0, 1.6 }, { 55, 100.0f, 0.0, 1.6 } };

    const auto buffer = renderPatch (patch, notes.empty() ? standardPhrase : notes, kTrimSeconds, kTrimSampleRate,
                                     kTrimBlockSize, kTrimBpm);
    LoudnessStats m = measureLoudness (buffer, 0, kTrimMeasuredSamples);
    if (m.peakDb < -90.0f)
        return m;

    // The smaller gain wins. Measured at -24 dB RMS and -6 dB peak, targets of -18 and -3 allow 6
    // and 3 dB, so 3 dB is used.
    const float gainDb = std::min (targetPeakDb - m.peakDb, targetRmsDb - m.rmsDb);
    float& masterVol = patch.values[(size_t) globalIndex ("masterVol")];
    const float old = masterVol;
    const float updated = std::clamp (old * std::pow (10.0f, gainDb * 0.05f), 0.02f, 1.0f);
    masterVol = updated;

    // Taken from the clamped volume, not from gainDb: a volume of 0.5 asked for +12 dB stops at 1
    // and gains only about 6 dB. The lower bound on old avoids a division by zero.
    const float applied = 20.0f * std::log10 (updated / std::max (old, 0.000001f));
    m.rmsDb += applied;
    m.peakDb += applied;
    return m;
}

} // namespace nemra

/*
 * Times chopping a file, loading a groove and detecting a key, all on the same synthetic drum
 * loop. The file benchmarks get their WAV from one shared folder, which writes a file when it is
 * first asked for, ahead of the timed loop. The key benchmark computes its samples directly in
 * memory.
 */
#include "tools/Flip.h"
#include "tools/FlipAnalysis.h"
#include "tools/Groove.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdint>
#include <memory>

namespace flipBench
{

namespace
{

using namespace nemra;

constexpr double kRate = 48000.0;

/** A drum-like loop at 120 BPM: a decaying noise burst every eighth note with a low thump on the
    beats, deterministic. `channel` 1 gets a slightly different mix. */
float loopSample (std::int64_t i, int channel)
{
    // The value depends on the index and channel alone, so blocks can be computed separately and
    // still join without a seam.
    const double t = (double) i / kRate;
    const double eighth = std::fmod (t, 0.25);
    const double beat = std::fmod (t, 0.5);
    // Hashes the index instead of keeping generator state; unsigned overflow simply wraps. The low
    // 16 bits then map to [-1, 1).
    std::uint32_t h = (std::uint32_t) i * 2654435761u + (std::uint32_t) channel * 40503u;
    h ^= h >> 15;
    const double noise = (double) (h & 0xffff) / 32768.0 - 1.0;
    const double burst = 0.4 * noise * std::exp (-eighth / 0.02);
    // The sine restarts from zero on each beat, when the previous thump has decayed to about 0.002
    // of its level. With peaks of 0.5 here and 0.4 for the burst, the sum stays within 0.9 and
    // does not clip in the 16-bit file.
    const double thump = 0.5 * std::sin (6.283185307179586 * 55.0 * beat) * std::exp (-beat / 0.08);
    return (float) ((channel == 0 ? 1.0 : 0.8) * burst + thump);
}

/** Writes `seconds` of the loop as a 16-bit stereo WAV at 48 kHz, one second at a time. */
bool writeLoop (const juce::File& file, double seconds)
{
    juce::WavAudioFormat wav;
    auto* stream = new juce::FileOutputStream (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, kRate, 2, 16, {}, 0));
    // The writer owns the stream only once it has been created; on failure the stream is still
    // ours to delete.
    if (writer == nullptr)
    {
        delete stream;
        return false;
    }
    const auto total = (std::int64_t) (seconds * kRate);
    juce::AudioBuffer<float> block (2, (int) kRate);
    for (std::int64_t done = 0; done < total; done += block.getNumSamples())
    {
        // Shortens the last block when the length is not a whole number of seconds.
        const int count = (int) std::min<std::int64_t> (block.getNumSamples(), total - done);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < count; ++i)
                block.setSample (c, i, loopSample (done + i, c));
        if (! writer->writeFromAudioSampleBuffer (block, 0, count))
            return false;
    }
    return true;
}

/** A private folder holding the benchmark's audio files, removed at exit. */
struct LoopFiles
{
    LoopFiles()
    {
        // This call only picks an unused name; the folder itself is made by the next line.
        folder = juce::File::createTempFile ("nemra-flip-bench");
        folder.createDirectory();
    }
    ~LoopFiles() { folder.deleteRecursively(); }

    // Files are keyed by name alone: a later call with the same name returns the existing file,
    // even if it asks for another length. Repeated calls of a benchmark function therefore do not
    // write the loop again.
    juce::File get (const char* name, double seconds)
    {
        const auto file = folder.getChildFile (name);
        if (! file.existsAsFile())
            writeLoop (file, seconds);
        return file;
    }

    juce::File folder;
};

LoopFiles& files()
{
    // Built on first use, so a run that selects none of the file benchmarks creates no folder.
    static LoopFiles instance;
    return instance;
}

void chopFileBench (benchmark::State& state, const char* name, double seconds)
{
    const auto file = files().get (name, seconds);
    for (auto _ : state)
    {
        ChopResult result;
        juce::String error;
        if (! chopFile (file, 120.0, result, error, 0))
            state.SkipWithError (error.toRawUTF8());
        benchmark::DoNotOptimize (result.chops.data());
    }
}

void BM_ChopFile30Seconds (benchmark::State& state)
{
    chopFileBench (state, "Break 30s.wav", 30.0);
}
BENCHMARK (BM_ChopFile30Seconds)->Unit (benchmark::kMillisecond)->UseRealTime();

void BM_ChopFile10Minutes (benchmark::State& state)
{
    chopFileBench (state, "Set 10min.wav", 600.0);
}
// The fixed count replaces the library's own search for an iteration count, which would repeat
// this long run until a minimum time is reached.
BENCHMARK (BM_ChopFile10Minutes)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);

void BM_LoadGrooveEightBars (benchmark::State& state)
{
    // At 120 BPM, 16 s are 32 beats, or eight bars of four.
    const auto file = files().get ("Groove 8 bars.wav", 16.0);
    for (auto _ : state)
    {
        Groove groove;
        juce::String error;
        if (! loadGroove (file, 120.0, groove, error))
            state.SkipWithError (error.toRawUTF8());
        benchmark::DoNotOptimize (groove.steps.data());
    }
}
BENCHMARK (BM_LoadGrooveEightBars)->Unit (benchmark::kMillisecond)->UseRealTime();

void BM_DetectKey30Seconds (benchmark::State& state)
{
    std::vector<float> mono ((size_t) (30.0 * kRate));
    // The two channels are averaged here, outside the timed loop, so only the detection is
    // measured.
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = 0.5f * loopSample ((std::int64_t) i, 0) + 0.5f * loopSample ((std::int64_t) i, 1);
    for (auto _ : state)
    {
        int key = -1, tonic = -1;
        bool minor = false;
        detectKey (mono, kRate, key, minor, tonic);
        benchmark::DoNotOptimize (key);
    }
}
BENCHMARK (BM_DetectKey30Seconds)->Unit (benchmark::kMillisecond)->UseRealTime();

} // namespace

} // namespace flipBench

#include "engine/sample/BuiltinWavetables.h"
#include "engine/sample/SampleImport.h"
#include "engine/sample/SampleSource.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace contentBench
{

namespace
{

constexpr int kFrameSize = nemra::dsp::Wavetable::frameSize;

// A mono float WAV of `frames` cycles whose timbre moves from frame to frame; deleted at exit.
struct TableFile
{
    explicit TableFile (int frames)
        : file (juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getNonexistentChildFile ("nemra-bench-table", ".wav"))
    {
        juce::AudioBuffer<float> buffer (1, frames * kFrameSize);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float x = static_cast<float> (i % kFrameSize) / kFrameSize;
            const float morph = static_cast<float> (i / kFrameSize) / static_cast<float> (frames);
            buffer.setSample (0, i, std::sin (6.2831853f * x) + morph * std::sin (6.2831853f * 7.0f * x + morph));
        }
        juce::WavAudioFormat wav;
        auto stream = file.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, 1, 32, {}, 0));
        stream.release();
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }

    ~TableFile() { file.deleteFile(); }

    juce::File file;
};

// A full 256-frame table read as it is.
void BM_LoadWavetableFile256Frames (benchmark::State& state)
{
    static const TableFile source (256);
    for (auto _ : state)
        benchmark::DoNotOptimize (nemra::dsp::loadWavetableFile (source.file, nullptr, 0));
}
BENCHMARK (BM_LoadWavetableFile256Frames)->Unit (benchmark::kMillisecond);

// Eight frames filled out to 256 with interpolation mode 1 (crossfade) to 4 (spectral, aligned).
void BM_LoadWavetableFileInterpolated (benchmark::State& state)
{
    static const TableFile source (8);
    const auto mode = static_cast<std::int32_t> (state.range (0));
    for (auto _ : state)
        benchmark::DoNotOptimize (nemra::dsp::loadWavetableFile (source.file, nullptr, mode));
}
BENCHMARK (BM_LoadWavetableFileInterpolated)->DenseRange (1, 4)->Unit (benchmark::kMillisecond);

// Levels, peaks and slices of a 60 s stereo sample at 48 kHz. The source is dropped after each
// iteration, so the next call builds it again.
void BM_SampleSource60sStereo (benchmark::State& state)
{
    auto sample = std::make_shared<nemra::dsp::SampleBuffer>();
    sample->sampleRate = 48000.0;
    const int frames = 60 * 48000;
    sample->left.resize (frames);
    sample->right.resize (frames);
    juce::Random random (3);
    for (int i = 0; i < frames; ++i)
    {
        const float envelope = std::exp (-static_cast<float> (i % 24000) / 4000.0f);   // a hit every 0.5 s
        sample->left[static_cast<size_t> (i)] = envelope * (random.nextFloat() * 2.0f - 1.0f);
        sample->right[static_cast<size_t> (i)] = envelope * (random.nextFloat() * 2.0f - 1.0f);
    }
    const std::shared_ptr<const nemra::dsp::SampleBuffer> shared = sample;
    for (auto _ : state)
        benchmark::DoNotOptimize (nemra::dsp::getSampleSource (shared, true));
}
BENCHMARK (BM_SampleSource60sStereo)->Unit (benchmark::kMillisecond);

// Generating each built-in table from its recipe, bypassing the cache.
void BM_BuiltinWavetable (benchmark::State& state)
{
    const auto& name = nemra::dsp::builtin::names()[static_cast<size_t> (state.range (0))];
    state.SetLabel (name);
    for (auto _ : state)
        benchmark::DoNotOptimize (nemra::dsp::builtin::generate (name));
}
BENCHMARK (BM_BuiltinWavetable)->DenseRange (0, 24)->Unit (benchmark::kMillisecond);

} // namespace

} // namespace contentBench

/*
 * Times saving and loading a preset file, once with a plain patch and once with a large embedded
 * wavetable and stereo sample. Both benchmarks get their patch from the same builder and work on a
 * temporary file that is removed when they end. The content argument selects the patch, and the
 * resulting file size is reported beside the time.
 */
#include "engine/sample/SampleImport.h"
#include "engine/sample/Wavetable.h"
#include "convert/PresetFormats.h"
#include "model/PresetFile.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace presetBench
{

namespace
{

/** The init patch, with a 256-frame embedded table on oscillator A and a 10 s stereo sample on
    oscillator B when `withContent` is set. */
nemra::Patch benchPatch (bool withContent)
{
    auto patch = nemra::makeInitPatch();
    patch.name = "Bench";
    patch.values[10] = 0.5f;
    if (! withContent)
        return patch;

    constexpr int frames = nemra::dsp::Wavetable::maxFrames;
    constexpr int size = nemra::dsp::Wavetable::frameSize;
    std::vector<float> table ((size_t) frames * size);
    for (size_t i = 0; i < table.size(); ++i)
    {
        const float x = (float) (i % size) / size;
        // The frame number sets the level of the fifth harmonic: of 256 frames, frame 0 is a pure
        // sine and frame 128 adds the harmonic at 0.5.
        const float morph = (float) (i / size) / frames;
        table[i] = std::sin (6.2831853f * x) + morph * std::sin (6.2831853f * 5.0f * x);
    }
    patch.oscSources[0].wavetable = nemra::dsp::makeWavetable (std::move (table), frames, "Sweep", false);
    patch.oscSources[0].tableName = "Sweep";

    constexpr int length = 10 * 44100;
    std::vector<float> left (length), right (length);
    // A fixed seed gives the same noise in each run. It must not be zero, because the shifts and
    // XORs below would then yield zero for ever.
    std::uint32_t noise = 0x9e3779b9u;
    for (int i = 0; i < length; ++i)
    {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        // The upper 24 bits scale to 0 up to just under 2, so n lies in the range from -1 up to
        // but not including 1.
        const float n = (float) (noise >> 8) * 0x1.0p-23f - 1.0f;
        left[(size_t) i] = 0.5f * std::sin (0.0627f * (float) i) + 0.1f * n;
        // A slightly different pitch and inverted noise keep the two channels from being
        // identical.
        right[(size_t) i] = 0.5f * std::sin (0.0631f * (float) i) - 0.1f * n;
    }
    patch.oscSources[1].sample = nemra::dsp::makeSampleBuffer (std::move (left), std::move (right), 44100.0, "Loop");
    patch.oscSources[1].sampleRef = { "Loop", "", true };
    return patch;
}

// Owns a path, not an open file: the constructor picks an unused name, and the destructor deletes
// whatever was written there.
struct TempPreset
{
    TempPreset()
        : file (juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getNonexistentChildFile ("nemra-bench-preset", ".nemrapreset"))
    {
    }
    ~TempPreset() { file.deleteFile(); }

    juce::File file;
};

void writePreset (benchmark::State& state)
{
    const auto patch = benchPatch (state.range (0) != 0);
    TempPreset temp;
    // All iterations write to the same path, so those after the first replace an existing file.
    for (auto _ : state)
        benchmark::DoNotOptimize (nemra::writePresetFile (patch, temp.file));
    state.counters["fileBytes"] = (double) temp.file.getSize();
}

void readPreset (benchmark::State& state)
{
    TempPreset temp;
    // The file is written once before timing starts, so the loop measures loading alone.
    nemra::writePresetFile (benchPatch (state.range (0) != 0), temp.file);
    for (auto _ : state)
    {
        // A fresh patch per iteration means its construction and destruction are part of the
        // measured time.
        nemra::Patch patch;
        juce::String error;
        benchmark::DoNotOptimize (nemra::loadPresetFile (temp.file, patch, error));
    }
    state.counters["fileBytes"] = (double) temp.file.getSize();
}

} // namespace

BENCHMARK (writePreset)->ArgName ("content")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (readPreset)->ArgName ("content")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

} // namespace presetBench

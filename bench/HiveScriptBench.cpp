#include "convert/hive/UhmScript.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{

// A heavy wavetable script: 256 frames, three filtered waves, a spectrum and a spectral blend.
void BM_UhmScript256FramesFiltered(benchmark::State& state)
{
    const juce::String script =
        "NumFrames=256\n"
        "Seed=3\n"
        "Wave \"lowpass(2*phase - 1, 0.2 + 0.8*table, 0.5)\"\n"
        "Wave blend=add \"0.5 * bandpass(rand*2 - 1, table, 0.7)\"\n"
        "Wave target=aux1 \"highpass(sin(2*pi*phase*(1 + 7*table)), 0.5, 0.2)\"\n"
        "Spectrum blend=multiply \"1 / (1 + index * table)\"\n"
        "Interpolate start=0 end=255 type=spectral\n"
        "Normalize base=all\n";

    for (auto _ : state)
    {
        std::vector<float> frames;
        int count = 0;
        juce::String error;
        const bool ok = nemra::runUhmScript(script, {}, frames, count, error, 0);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(frames.data());
    }
}
BENCHMARK(BM_UhmScript256FramesFiltered)->Unit(benchmark::kMillisecond);

} // namespace

#include "convert/hive/HiveImport.h"
#include "model/Patch.h"

namespace
{

juce::String nameChunkBlock (const std::string& name)
{
    std::vector<std::uint8_t> b = { 'c', 'b', 'M', 'A', 0x70, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    for (int i = 0; i < 624; ++i)
        b.push_back (i < (int) name.size() ? (std::uint8_t) name[(size_t) i] : 0);
    juce::String data;
    for (const auto x : b)
        data << juce::String::charToString ((juce::juce_wchar) ('a' + (x >> 4)))
             << juce::String::charToString ((juce::juce_wchar) ('a' + (x & 15)));
    return "$$$$" + juce::String ((int) b.size()) + "?!" + data + "=";
}

// Importing a preset whose first oscillator names a heavy wavetable script.
void BM_HiveImportWithHeavyScript(benchmark::State& state)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("hive-bench", "", false);
    folder.createDirectory();
    folder.getChildFile ("Heavy.uhm").replaceWithText (
        "NumFrames=256\n"
        "Wave \"lowpass(2*phase - 1, 0.2 + 0.8*table, 0.5)\"\n"
        "Wave blend=add \"0.5 * bandpass(rand*2 - 1, table, 0.7)\"\n"
        "Spectrum blend=multiply \"1 / (1 + index * table)\"\n"
        "Interpolate start=0 end=255 type=spectral\n");

    const auto text = "#AM=Hive\n#cm=Osc1\nWave=12\nWt2Dn=4\nWt2Dp=50\n#cm=Filter1\nType=1\nRes=40\n"
                      "#cm=LFO1\nSync=4\n// Section for ugly compressed binary Data\n" + nameChunkBlock ("Heavy.uhm");

    for (auto _ : state)
    {
        nemra::Patch patch;
        juce::String error;
        const bool ok = nemra::importHiveText (text, "Bench", folder, patch, error);
        benchmark::DoNotOptimize(ok);
    }
    folder.deleteRecursively();
}
BENCHMARK(BM_HiveImportWithHeavyScript)->Unit(benchmark::kMillisecond);

} // namespace

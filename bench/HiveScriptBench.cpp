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

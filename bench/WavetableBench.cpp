#include "engine/sample/Wavetable.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace wavetableBench
{

namespace
{

// Building the band-limited levels of a full 256-frame table (the cost of an import).
void BM_MakeWavetable256Frames(benchmark::State& state)
{
    constexpr int frames = 256;
    constexpr int size = nemra::dsp::Wavetable::frameSize;
    std::vector<float> source((size_t) frames * size);
    for (int f = 0; f < frames; ++f)
        for (int i = 0; i < size; ++i)
            source[(size_t) (f * size + i)] = std::sin(6.2831853f * (float) i / size * (1.0f + (float) f / 16.0f));

    for (auto _ : state)
    {
        auto table = nemra::dsp::makeWavetable(source, frames, "Bench", false);
        benchmark::DoNotOptimize(table);
    }
}
BENCHMARK(BM_MakeWavetable256Frames)->Unit(benchmark::kMillisecond);

} // namespace

} // namespace wavetableBench

/*
 * Registers one benchmark per filter type, plus one for downsampling at 1 to 3 stages, while
 * namespace-scope constants are initialised, before the benchmarks run. Each filter run keeps a
 * single filter object and feeds it successive 64-sample blocks of repeatable noise. Buffers and
 * noise are prepared ahead of the timed loop, but the copy into the work buffers is timed too.
 */
#include "engine/filter/MultimodeFilter.h"
#include "engine/dsp/Oversampler.h"
#include "model/ParamTables.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace filterBench
{

// Per-sample cost of every filter type at the default quality (2x of 48 kHz), in voice-sized
// sub-blocks of 64 samples. Each benchmark is named after its type number and label; the
// "per_frame" counter is the time of one stereo sample.

namespace
{

constexpr float kRate = 96000.0f;
constexpr int kBlock = 64;

// Repeatable xorshift noise in [-0.5, 0.5). The seed must not be zero: zero stays zero under the
// shifts, and every sample would then be -0.5.
std::vector<float> noise (std::size_t n, std::uint32_t seed)
{
    std::vector<float> v (n);
    for (auto& x : v)
    {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        x = 0.5f * ((float) (seed >> 8) * (1.0f / 8388608.0f) - 1.0f);
    }
    return v;
}

void runFilterType (benchmark::State& state, int type)
{
    nemra::dsp::MultimodeFilter filter;
    filter.prepare (kRate);

    nemra::dsp::FilterSettings settings;
    settings.type = type;
    settings.resonance = 0.5f;
    settings.drive = 0.3f;
    settings.variation = 0.5f;

    const auto sourceL = noise (kBlock * 64, 1), sourceR = noise (kBlock * 64, 2);
    std::vector<float> left (kBlock), right (kBlock);
    std::size_t offset = 0;
    int block = 0;

    for (auto _ : state)
    {
        // The filter overwrites its buffers, so each pass needs fresh input; otherwise it would
        // filter its own output again. The offset wraps after 64 blocks, at 4096 samples.
        std::copy_n (sourceL.begin() + (std::ptrdiff_t) offset, kBlock, left.begin());
        std::copy_n (sourceR.begin() + (std::ptrdiff_t) offset, kBlock, right.begin());
        offset = (offset + kBlock) % sourceL.size();
        settings.cutoffHz = 1000.0f + 500.0f * (float) (block++ % 8); // a moving cutoff, as under modulation
        filter.process (left.data(), right.data(), kBlock, settings);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }
    // Total frames divided by time, then inverted: 1000 iterations in 0.64 ms are 64,000 frames,
    // or 10 ns each.
    state.counters["per_frame"] = benchmark::Counter ((double) state.iterations() * kBlock,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void runOversampler (benchmark::State& state)
{
    const int stages = (int) state.range (0);
    nemra::dsp::Oversampler oversampler;
    oversampler.prepare (stages, 256);
    // The input is longer than the output by a factor of two per stage: 3 stages read 2048 samples
    // to give 256.
    const auto input = noise ((std::size_t) (256 << stages), 3);
    std::vector<float> output (256);
    for (auto _ : state)
    {
        oversampler.downsample (input.data(), output.data(), 256);
        benchmark::DoNotOptimize (output.data());
    }
    state.counters["per_frame"] = benchmark::Counter ((double) state.iterations() * 256,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

[[maybe_unused]] const bool registered = []
{
    // The labels of this entry are indexed by type number below, so it must hold one for each
    // filter type.
    const auto& typeSpec = nemra::filtParamSpecs[1];
    for (int type = 0; type < nemra::dsp::kNumFilterTypes; ++type)
    {
        std::string number = std::to_string (type);
        // Pads to three digits, so 7 becomes 007 and names sort in type order. A number above 999
        // would make the unsigned count wrap.
        number.insert (0, 3 - number.size(), '0');
        const std::string name = "Filter/" + number + " " + typeSpec.choiceLabels[type];
        benchmark::RegisterBenchmark (name.c_str(), runFilterType, type);
    }
    benchmark::RegisterBenchmark ("Oversampler/downsample", runOversampler)->DenseRange (1, 3);
    return true;
}();

} // namespace

} // namespace filterBench

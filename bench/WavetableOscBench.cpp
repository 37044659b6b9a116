#include "engine/sample/Wavetable.h"
#include "engine/osc/WavetableOsc.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace wavetableOscBench
{

namespace
{

using namespace nemra::dsp;

// A 64-frame table whose frames move from a sine towards a bright pulse; variant shifts the
// pulse width so that the four morph tables differ.
std::shared_ptr<const Wavetable> benchTable(int variant)
{
    constexpr int frames = 64;
    constexpr int size = Wavetable::frameSize;
    std::vector<float> data((size_t) frames * size);
    for (int f = 0; f < frames; ++f)
    {
        const float mix = (float) f / (frames - 1);
        const float width = 0.2f + 0.15f * (float) variant;
        for (int i = 0; i < size; ++i)
        {
            const float x = (float) i / size;
            const float sine = std::sin(6.2831853f * x);
            const float pulse = x < width ? 1.0f : -1.0f;
            data[(size_t) (f * size + i)] = sine + mix * (pulse - sine);
        }
    }
    return makeWavetable(std::move(data), frames, "Bench", true);
}

// Nanoseconds per output sample of one oscillator of one voice, rendered in sub-blocks of
// 32 host samples. Arguments: unison voices, morph tables (0 or 4), oversampling factor (1, 2),
// lanes of the unwarped-voice kernel (8 falls back to 4 on a CPU without AVX2).
void BM_WavetableOsc(benchmark::State& state)
{
    const int unison = (int) state.range(0);
    const bool morph = state.range(1) == 4;
    const int oversampling = (int) state.range(2);
    const float rate = 48000.0f * (float) oversampling;
    const int block = 32 * oversampling;
    setWavetableKernelLanes((int) state.range(3));

    static const auto own = benchTable(0);
    static const std::array<std::shared_ptr<const Wavetable>, 4> corners { benchTable(0), benchTable(1),
                                                                           benchTable(2), benchTable(3) };

    OscRenderSettings settings;
    settings.increment = 220.0f / rate;
    settings.unisonCount = unison;
    settings.detune = 0.2f;
    settings.framePos = 20.3f;
    settings.smoothFrames = true;
    settings.uniWtPos = 0.2f;
    if (morph)
    {
        for (int c = 0; c < 4; ++c)
        {
            settings.morphTables[(size_t) c] = corners[(size_t) c].get();
            settings.morphWeights[(size_t) c] = 0.25f;
        }
        settings.morphCount = 4;
        settings.morphPos = 0.3f;
    }

    OscVoiceState voice;
    voice.sampleRate = rate;
    initOscVoice(voice, unison, 0.0f, 1.0f, 7, true);
    std::vector<float> left((size_t) block), right((size_t) block), mono((size_t) block);

    for (auto _ : state)
    {
        renderWavetableOsc(voice, settings, *own, nullptr, nullptr, left.data(), right.data(), mono.data(), block);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    setWavetableKernelLanes(8);
    // Seconds per output sample, shown with an SI prefix ("14n" is 14 ns).
    state.counters["perSample"] = benchmark::Counter((double) block, benchmark::Counter::kIsIterationInvariantRate
                                                                         | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WavetableOsc)
    ->ArgNames({ "unison", "morph", "os", "lanes" })
    ->ArgsProduct({ { 1, 4, 16 }, { 0, 4 }, { 1, 2 }, { 4, 8 } });

// Nanoseconds per output sample of 16 unison voices through one warp (at amount 0.4, "Uni Warp"
// 0.5; "FM" from a sine), at 96 kHz in sub-blocks of 64 samples. Arguments: warp kind, lanes
// (1 is the sample loop).
void BM_WavetableOscWarped(benchmark::State& state)
{
    constexpr int block = 64;
    constexpr float rate = 96000.0f;
    static const auto table = benchTable(0);
    std::vector<float> modulator((size_t) block);
    for (int i = 0; i < block; ++i)
        modulator[(size_t) i] = std::sin(0.1f * (float) i);
    const float* sources[kWarpSourceSlots] = { modulator.data() };

    OscRenderSettings settings;
    settings.increment = 220.0f / rate;
    settings.unisonCount = 16;
    settings.detune = 0.2f;
    settings.framePos = 20.3f;
    settings.smoothFrames = true;
    settings.warp1 = { (WarpKind) state.range(0), 0, 0.4f, 0.0f };
    settings.uniWarp = 0.5f;
    setWavetableKernelLanes((int) state.range(1));

    OscVoiceState voice;
    voice.sampleRate = rate;
    initOscVoice(voice, 16, 0.0f, 1.0f, 7, true);
    std::vector<float> left((size_t) block), right((size_t) block), mono((size_t) block);
    for (auto _ : state)
    {
        renderWavetableOsc(voice, settings, *table, nullptr, sources, left.data(), right.data(), mono.data(), block);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    setWavetableKernelLanes(8);
    state.counters["perSample"] = benchmark::Counter((double) block, benchmark::Counter::kIsIterationInvariantRate
                                                                         | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WavetableOscWarped)
    ->ArgNames({ "warp", "lanes" })
    ->ArgsProduct({ { (int) WarpKind::sync, (int) WarpKind::bendUp, (int) WarpKind::oddEven, (int) WarpKind::tube,
                      (int) WarpKind::fm },
                    { 1, 8 } });

} // namespace

} // namespace wavetableOscBench

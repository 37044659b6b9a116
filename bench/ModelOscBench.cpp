#include "engine/osc/ModelOscillators.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace modelOscBench
{

namespace
{

using namespace nemra;

constexpr float benchRate = 96000.0f;
constexpr int benchBlock = 64; // one sub-block of 32 host samples at 2x oversampling

// Nanoseconds per output sample of one model oscillator of one voice with 4 unison voices,
// rendered through the voice's dispatch. Each row is one kind; VA rows are one per mode, the
// additive row moves its tilt every block so that the table is rebuilt as often as the cache
// lets it.
void runModelOsc(benchmark::State& state, int kind, int vaMode)
{
    warmModelOscillatorTables();
    ModelOscillatorState osc;
    osc.prepare(benchRate);
    osc.allocateStringBuffers(benchRate, kStringLowestHz);

    dsp::OscRenderSettings settings;
    settings.increment = 220.0f / benchRate;
    settings.unisonCount = 4;
    settings.detune = 0.3f;
    ModelOscSettings model;
    model.va.mode = vaMode;
    model.va.ctrlA = 0.4f;
    model.va.ctrlB = 0.3f;
    model.va.waveMix = 0.2f;
    model.string.decay = 1.0f; // keeps ringing through the run
    model.fm.level3 = 0.3f;
    model.fm.level4 = 0.2f;
    model.fm.feedback = 0.3f;

    std::vector<float> left(benchBlock), right(benchBlock), mono(benchBlock);
    bool justStarted = true;
    std::int32_t lastKind = -1;
    float tilt = 0.0f;

    for (auto _ : state)
    {
        if (kind == kOscKindAdditive)
        {
            tilt += 0.001f;
            model.additive.tilt = tilt > 1.0f ? (tilt = 0.0f) : tilt;
        }
        renderModelOscillator(osc, 0, kind, settings, model, 1, justStarted, lastKind, left.data(), right.data(),
                              mono.data(), benchBlock);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    // Seconds per output sample, shown with an SI prefix ("14n" is 14 ns).
    state.counters["perSample"] = benchmark::Counter((double) benchBlock, benchmark::Counter::kIsIterationInvariantRate
                                                                              | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(runModelOsc, vaClassic, kOscKindVa, 0);
BENCHMARK_CAPTURE(runModelOsc, vaNoise, kOscKindVa, 1);
BENCHMARK_CAPTURE(runModelOsc, vaFm, kOscKindVa, 2);
BENCHMARK_CAPTURE(runModelOsc, vaAmSync, kOscKindVa, 3);
BENCHMARK_CAPTURE(runModelOsc, vaSawPwm, kOscKindVa, 4);
BENCHMARK_CAPTURE(runModelOsc, vaHardFm, kOscKindVa, 5);
BENCHMARK_CAPTURE(runModelOsc, vaVowel, kOscKindVa, 6);
BENCHMARK_CAPTURE(runModelOsc, additiveMovingTilt, kOscKindAdditive, 0);
BENCHMARK_CAPTURE(runModelOsc, fm, kOscKindFm, 0);
BENCHMARK_CAPTURE(runModelOsc, string, kOscKindPhysical, 0);

} // namespace

} // namespace modelOscBench

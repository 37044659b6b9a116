#include "engine/osc/SourceOscillators.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace sourceOscBench
{

namespace
{

using namespace nemra;

constexpr float benchRate = 96000.0f;
constexpr int benchBlock = 64; // one sub-block of 32 host samples at 2x oversampling

std::shared_ptr<const dsp::SampleBuffer> benchSample (bool stereo)
{
    auto buffer = std::make_shared<dsp::SampleBuffer>();
    buffer->sampleRate = 48000.0;
    for (int i = 0; i < 480000; ++i)
        buffer->left.push_back (0.5f * (float) std::sin (0.0576 * i) + 0.2f * (float) std::sin (0.31 * i));
    if (stereo)
        buffer->right = buffer->left;
    return buffer;
}

// Renders sub-blocks through the voice's dispatch from a note start on; reports seconds per
// output sample, shown with an SI prefix ("14n" is 14 ns).
void run (benchmark::State& state, SourceOscillatorState& osc, const SourceOscContext& context,
          const SourceOscParams& params, const dsp::OscRenderSettings& settings)
{
    std::vector<float> left (benchBlock), right (benchBlock), mono (benchBlock);
    bool justStarted = true;
    std::int32_t lastKind = -1;
    for (auto _ : state)
    {
        renderSourceOscillator (osc, context, params, settings, justStarted, lastKind, nullptr, left.data(), right.data(),
                                mono.data(), benchBlock, {});
        benchmark::DoNotOptimize (left.data());
        benchmark::ClobberMemory();
    }
    state.counters["perSample"] = benchmark::Counter ((double) benchBlock, benchmark::Counter::kIsIterationInvariantRate
                                                                               | benchmark::Counter::kInvert);
}

// Nanoseconds per output sample of one Sample oscillator of one voice through the voice's
// dispatch: stereo sample, forward loop with crossfade, a low-pass warp.
void sampleOsc (benchmark::State& state)
{
    auto sample = benchSample (true);
    auto source = dsp::getSampleSource (sample, true);
    SourceOscillatorState osc;
    osc.prepare (benchRate);
    SourceOscContext context;
    context.kind = kOscKindSample;
    context.source = source.get();
    context.sampleRate = benchRate;
    context.oscNote = 67.0f;
    SourceOscParams params;
    params.loopMode = 1.0f;
    params.loopStart = 10.0f;
    params.loopEnd = 90.0f;
    params.loopXfade = 20.0f;
    dsp::OscRenderSettings settings;
    settings.unisonCount = (int) state.range (0);
    settings.detune = 0.3f;
    settings.warp1 = { dsp::WarpKind::lowpass, dsp::kNoWarpSource, 0.6f, 0.0f };

    run (state, osc, context, params, settings);
}

// Nanoseconds per output sample of one Multisample oscillator with 8 playing regions (mono
// samples with continuous loops).
void multiSampleOsc (benchmark::State& state)
{
    auto sample = benchSample (false);
    dsp::MultiSampleInstrument instrument;
    for (int i = 0; i < 8; ++i)
    {
        dsp::SampleRegion region;
        region.sample = sample;
        region.source = dsp::getSampleSource (sample, false);
        region.loopMode = 3;
        region.loopStart = 10000 * (i + 1);
        region.loopEnd = 200000;
        region.loopCrossfade = 0.05f;
        region.tune = 3.0f * (float) i;
        instrument.regions.push_back (region);
    }

    SourceOscillatorState osc;
    osc.prepare (benchRate);
    SourceOscContext context;
    context.kind = kOscKindMultisample;
    context.instrument = &instrument;
    context.sampleRate = benchRate;
    SourceOscParams params;
    dsp::OscRenderSettings settings;

    run (state, osc, context, params, settings);
}

} // namespace

BENCHMARK (sampleOsc)->Arg (1)->Arg (16);
BENCHMARK (multiSampleOsc);

} // namespace sourceOscBench

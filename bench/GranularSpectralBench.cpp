#include "engine/osc/GranularOsc.h"
#include "engine/osc/SpectralOsc.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace granularSpectralBench
{

namespace
{

using namespace nemra;
using namespace nemra::dsp;

// Two seconds of a stereo tone with a few partials at 44.1 kHz.
const SampleSource& benchSource()
{
    static const auto source = []
    {
        auto buffer = std::make_shared<SampleBuffer>();
        for (int i = 0; i < 88200; ++i)
        {
            const double t = (double) i / 44100.0;
            float x = 0.0f;
            for (int k = 1; k <= 6; ++k)
                x += (float) (std::sin (6.283185307179586 * 220.0 * k * t) / k);
            buffer->left.push_back (0.3f * x);
        }
        buffer->right = buffer->left;
        return getSampleSource (buffer, true);
    }();
    return *source;
}

void setPerSampleCounter (benchmark::State& state, int block)
{
    // Seconds per output sample, shown with an SI prefix ("14n" is 14 ns).
    state.counters["perSample"] = benchmark::Counter ((double) block, benchmark::Counter::kIsIterationInvariantRate
                                                                          | benchmark::Counter::kInvert);
}

// Granular at the densest "Grains" setting: 30 grains per grain length and unison voice (160
// grains at most), 100 ms grains with random pitch, pan and warp, an "LPF" warp, 44.1 kHz.
// Argument: unison voices.
void BM_GranularOsc (benchmark::State& state)
{
    const int unison = (int) state.range (0);
    constexpr float rate = 44100.0f;
    constexpr int block = 32;
    const auto& source = benchSource();

    SampleSlotRender s;
    s.unisonCount = unison;
    s.detune = 0.2f;
    s.grainStep = 1.0f;
    s.scanStep = 0.5f;
    s.loopMode = 1;
    s.grainLength = 0.1f * rate;
    s.spawnInterval = s.grainLength / 30.0f;
    s.randomPitch = 0.2f;
    s.randomPan = 0.5f;
    s.randomWarp = 0.2f;
    s.warp1 = { WarpKind::lowpass, kNoWarpSource, 0.6f, 0.0f };

    GranularVoice voice;
    voice.sampleRate = rate;
    startGranularOsc (voice, source, s, 7, 0.1f);
    std::vector<float> left (block), right (block), mono (block);
    for (int i = 0; i < 300; ++i) // reach the steady grain count
        renderGranularOsc (voice, source, s, nullptr, left.data(), right.data(), mono.data(), block);

    for (auto _ : state)
    {
        renderGranularOsc (voice, source, s, nullptr, left.data(), right.data(), mono.data(), block);
        benchmark::DoNotOptimize (left.data());
        benchmark::ClobberMemory();
    }
    state.counters["grains"] = (double) voice.activeGrains;
    setPerSampleCounter (state, block);
}
BENCHMARK (BM_GranularOsc)->ArgName ("unison")->Arg (1)->Arg (4)->Arg (16);

// Spectral resynthesis of the stereo source with detuned unison (8 phase tracks at most),
// a "Smear" warp and smooth band limits. Arguments: unison voices, oversampling factor (1, 2).
void BM_SpectralOsc (benchmark::State& state)
{
    const int unison = (int) state.range (0);
    const int oversampling = (int) state.range (1);
    const float rate = 44100.0f * (float) oversampling;
    const int block = 32 * oversampling;
    const auto& source = benchSource();

    SampleSlotRender s;
    s.unisonCount = unison;
    s.detune = 0.2f;
    s.pitchRatio = 1.2f;
    s.scanStep = 1.0f / (float) oversampling;
    s.loopMode = 1;
    s.lowHighSmooth = true;
    s.warp1 = { WarpKind::smear, kNoWarpSource, 0.5f, 0.0f };

    SpectralOscState spectral;
    spectral.prepare (rate);
    spectral.start (source, s, 7, 0.0f);
    std::vector<float> left ((size_t) block), right ((size_t) block), mono ((size_t) block);

    for (auto _ : state)
    {
        spectral.render (source, s, nullptr, left.data(), right.data(), mono.data(), block);
        benchmark::DoNotOptimize (left.data());
        benchmark::ClobberMemory();
    }
    setPerSampleCounter (state, block);
}
BENCHMARK (BM_SpectralOsc)->ArgNames ({ "unison", "os" })->ArgsProduct ({ { 1, 8 }, { 1, 2 } });

} // namespace

} // namespace granularSpectralBench

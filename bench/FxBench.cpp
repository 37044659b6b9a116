/*
 * Drives one effect unit per benchmark with a repeatable signal and relates the processing time to
 * the length of the audio. runFxKind creates and prepares a unit, then hands it to runUnit, which
 * holds the timed loop. Convolution has its own set-up function but ends in the same loop, so its
 * figure compares directly with the others. Creating and preparing a unit is not timed.
 */
#include "engine/sample/SampleBuffer.h"
#include "fx/FxFactory.h"
#include "fx/FxType.h"
#include "fx/FxUnit.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace fxBench
{

// Cost of each effect kind at its defaults, stereo at 48 kHz in 512-sample blocks. The
// "rt_fraction" counter is the share of real time the kind takes, shown as CPU time per second
// of audio (7.5ms is 0.75 %).

namespace
{

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

void runUnit (benchmark::State& state, nemra::fx::FxUnit& unit)
{
    std::vector<float> sourceL (kBlock * 64), sourceR (kBlock * 64);
    // The xorshift state must start non-zero, or it would stay at zero and give a constant signal.
    std::uint32_t x = 0x2545f491u;
    for (std::size_t i = 0; i < sourceL.size(); ++i)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // The top 24 bits scale to [0, 1) and shift to [-0.5, 0.5); a float holds 24 bits exactly.
        sourceL[i] = (float) (x >> 8) * 0x1.0p-24f - 0.5f;
        sourceR[i] = 0.7f * sourceL[(i * 7) % sourceL.size()];
    }

    std::vector<float> left (kBlock), right (kBlock);
    const nemra::fx::FxContext context { kRate };
    std::size_t offset = 0;

    for (auto _ : state)
    {
        // The unit processes in place, so the input is copied in anew for each block; without this
        // the effect would be applied repeatedly to its own output. The source repeats after 64
        // blocks, about 0.68 s.
        std::copy_n (sourceL.begin() + (std::ptrdiff_t) offset, kBlock, left.begin());
        std::copy_n (sourceR.begin() + (std::ptrdiff_t) offset, kBlock, right.begin());
        offset = (offset + kBlock) % sourceL.size();
        unit.process (left.data(), right.data(), kBlock, context);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }

    // Seconds of audio divided by CPU time, then inverted. A block lasts about 10.67 ms, so 80
    // microseconds of work per block gives 0.0075, shown as 7.5m.
    state.counters["rt_fraction"] = benchmark::Counter ((double) state.iterations() * kBlock / kRate,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void runFxKind (benchmark::State& state, nemra::FxType kind)
{
    auto unit = nemra::fx::createFx (kind, nemra::fx::nextFxId());
    // The block size given here is the one runUnit later passes to process.
    unit->prepare (kRate, kBlock);
    runUnit (state, *unit);
}

// Without an impulse the convolution passes the dry signal: measure it with a 2 s stereo
// impulse of decaying noise instead.
void runConvolve (benchmark::State& state)
{
    auto sample = std::make_shared<nemra::dsp::SampleBuffer>();
    sample->sampleRate = kRate;
    std::uint32_t x = 12345u;
    for (int i = 0; i < (int) (2.0 * kRate); ++i)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Falls to exp(-6), about 0.0025 or -52 dB, by the end of the 2 s, so the cut-off tail is
        // faint.
        const float decay = std::exp (-3.0f * (float) i / (float) kRate);
        sample->left.push_back (decay * ((float) (x >> 8) * 0x1.0p-24f - 0.5f));
        // One draw serves both channels: the left takes the upper 24 bits and the right the lower
        // 16. The shared bits are the least significant ones on the left, so the channels sound
        // different.
        sample->right.push_back (decay * ((float) (x & 0xffffu) * 0x1.0p-16f - 0.5f));
    }

    auto unit = nemra::fx::createFx (nemra::FxType::Convolve, nemra::fx::nextFxId());
    // The impulse is set before prepare, the last call ahead of the timed loop that could build
    // anything from it.
    unit->impulse = sample;
    unit->prepare (kRate, kBlock);
    runUnit (state, *unit);
}

} // namespace

// The second argument becomes the name suffix, as in runFxKind/Reverb, and the third is passed on
// as the kind.
BENCHMARK_CAPTURE (runFxKind, Reverb, nemra::FxType::Reverb);
BENCHMARK_CAPTURE (runFxKind, Tape, nemra::FxType::Tape);
BENCHMARK_CAPTURE (runFxKind, PitchShifter, nemra::FxType::PitchShifter);
BENCHMARK_CAPTURE (runFxKind, Distortion, nemra::FxType::Distortion);
BENCHMARK_CAPTURE (runFxKind, Bitcrusher, nemra::FxType::Bitcrusher);
BENCHMARK_CAPTURE (runFxKind, Compressor, nemra::FxType::Compressor);
BENCHMARK_CAPTURE (runFxKind, TransientShaper, nemra::FxType::TransientShaper);
BENCHMARK_CAPTURE (runFxKind, Utility, nemra::FxType::Utility);
BENCHMARK_CAPTURE (runFxKind, Delay, nemra::FxType::Delay);
BENCHMARK_CAPTURE (runFxKind, Equalizer, nemra::FxType::Equalizer);
BENCHMARK_CAPTURE (runFxKind, Filter, nemra::FxType::Filter);
// The explicit name puts this beside the captured kinds, so a name filter on runFxKind selects it
// as well.
BENCHMARK (runConvolve)->Name ("runFxKind/Convolve");
BENCHMARK_CAPTURE (runFxKind, GranularDelay, nemra::FxType::GranularDelay);
BENCHMARK_CAPTURE (runFxKind, Chorus, nemra::FxType::Chorus);
BENCHMARK_CAPTURE (runFxKind, Flanger, nemra::FxType::Flanger);
BENCHMARK_CAPTURE (runFxKind, Phaser, nemra::FxType::Phaser);
BENCHMARK_CAPTURE (runFxKind, HyperDimension, nemra::FxType::HyperDimension);
BENCHMARK_CAPTURE (runFxKind, Bode, nemra::FxType::Bode);
BENCHMARK_CAPTURE (runFxKind, Vocoder, nemra::FxType::Vocoder);

} // namespace fxBench

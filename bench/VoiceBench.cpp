#include "engine/SynthEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace voiceBench
{

namespace
{

using namespace nemra;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

/** An engine on the init patch at 48 kHz, 512-sample blocks, at a quality (0..3), with
    polyphony 64 and an amp envelope that sustains at full level. */
struct BenchEngine
{
    explicit BenchEngine (int quality, int unison = 1)
    {
        auto patch = makeInitPatch();
        patch.values[(size_t) store.registry->indexOf ("oscA.unison")] = (float) unison;
        store.setAll (patch.values);
        store.set (store.registry->indexOf ("global.quality"), (float) quality);
        store.set (store.registry->indexOf ("global.poly"), 64.0f);
        engine.prepare (kRate, kBlock);
        engine.setConfig (engine.makeConfig (patch, nullptr));
        render (juce::MidiBuffer());
        engine.releaseRetiredConfigs();
    }

    void render (const juce::MidiBuffer& midi)
    {
        engine.render (left.data(), right.data(), kBlock, midi, transport);
        benchmark::DoNotOptimize (left.data());
    }

    static juce::MidiBuffer notes (int count)
    {
        juce::MidiBuffer midi;
        for (int k = 0; k < count; ++k)
            midi.addEvent (juce::MidiMessage::noteOn (1, 36 + k, (juce::uint8) 100), 0);
        return midi;
    }

    ParamStore store;
    SynthEngine engine { store };
    std::vector<float> left = std::vector<float> (kBlock), right = std::vector<float> (kBlock);
    TransportInfo transport;
};

/** The quality and the oversampling it gives at 48 kHz ("Insane" is limited to 4x there). */
std::string qualityLabel (int quality, const SynthEngine& engine)
{
    return "quality " + std::to_string (quality) + " (" + std::to_string (1 << engine.getOversamplingStages()) + "x)";
}

// Held voices of the init patch, one 512-sample block per iteration. "rtf" is the real-time
// factor: seconds of rendering per second of audio (below 1 keeps up with real time).
void BM_VoicesRealTime (benchmark::State& state)
{
    const int voices = (int) state.range (0);
    const int quality = (int) state.range (1);
    BenchEngine bench (quality);
    bench.render (BenchEngine::notes (voices));
    const juce::MidiBuffer none;

    for (auto _ : state)
        bench.render (none);

    const double audioSeconds = (double) state.iterations() * kBlock / kRate;
    state.counters["rtf"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel (std::to_string (voices) + " voices, " + qualityLabel (quality, bench.engine));
}
BENCHMARK (BM_VoicesRealTime)
    ->ArgsProduct ({ { 1, 8, 64 }, { 0, 1, 2, 3 } })
    ->Unit (benchmark::kMicrosecond);

// One held voice of the init patch with oscillator A at 16 unison voices, quality High (2x).
void BM_UnisonVoice (benchmark::State& state)
{
    BenchEngine bench (1, (int) state.range (0));
    bench.render (BenchEngine::notes (1));
    const juce::MidiBuffer none;

    for (auto _ : state)
        bench.render (none);

    const double audioSeconds = (double) state.iterations() * kBlock / kRate;
    state.counters["rtf"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_UnisonVoice)->ArgName ("unison")->Arg (16)->Unit (benchmark::kMicrosecond);

// The block in which 8 note-ons arrive at once (voice starts plus their first sub-blocks); the
// time per iteration is that block alone, "worstMs" the slowest one seen.
void BM_EightNoteOnsInOneBlock (benchmark::State& state)
{
    const int quality = (int) state.range (0);
    BenchEngine bench (quality);
    const juce::MidiBuffer eight = BenchEngine::notes (8);
    juce::MidiBuffer allOff;
    allOff.addEvent (juce::MidiMessage::allNotesOff (1), 0);

    double worst = 0.0;
    for (auto _ : state)
    {
        bench.render (allOff);
        const auto start = std::chrono::steady_clock::now();
        bench.render (eight);
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime (seconds);
        worst = std::max (worst, seconds);
    }

    state.counters["worstMs"] = 1000.0 * worst;
    state.counters["blockMs"] = 1000.0 * kBlock / kRate;
    state.SetLabel (qualityLabel (quality, bench.engine));
}
BENCHMARK (BM_EightNoteOnsInOneBlock)->DenseRange (0, 3)->UseManualTime()->Unit (benchmark::kMicrosecond);

} // namespace

} // namespace voiceBench

#include "engine/sequencer/NoteEngine.h"

#include <benchmark/benchmark.h>

namespace noteEngineBench
{

namespace
{

using namespace nemra;

SequencerSettings busySettings()
{
    SequencerSettings s;
    s.monoClips = false;
    s.clipOctave = 0;   // launch keys 24..35
    s.arpOctave = -1;   // reserved keys 12..23
    s.arpKeyMin = 36;
    s.arpKeyMax = 96;

    for (int i = 0; i < kNumArpSlots; ++i)
    {
        auto& a = s.arps[(size_t) i];
        a.shape = i == 11 ? kArpShapePattern : i;
        a.rate = 0.55f;
        a.gate = 80.0f;
        a.range = i % 3;
        a.shift = 12;
        for (int k = 0; k < 16; ++k)
        {
            SeqNote n;
            n.start = k * 0.25;
            n.length = 0.2;
            n.note = k % 5;
            n.velocity = 0.8f;
            a.pattern.push_back (n);
        }
    }

    for (int c = 0; c < kNumClipSlots; ++c)
    {
        auto& clip = s.clips[(size_t) c];
        clip.playMode = c % 9 == 7 ? 0 : c % 9; // every mode but One Shot, which would end
        clip.launchQuant = 0;
        clip.rate = 0.5f + 0.08f * (float) (c % 3);
        for (int k = 0; k < 16; ++k)
        {
            SeqNote n;
            n.start = k * 0.25;
            n.length = 0.2;
            n.note = 40 + (k * 7 + c) % 70; // partly inside the arp range, partly above it
            n.velocity = 0.7f;
            clip.notes.push_back (n);
        }
    }
    return s;
}

// One 512-sample block at 48 kHz and 120 BPM with twelve clips running, four held keys and
// the arpeggiator stepping through its twelve configured slots (one active at a time).
void BM_NoteEngineProcess512(benchmark::State& state)
{
    auto settings = busySettings();
    NoteEngine engine;
    engine.prepare (48000.0);
    juce::MidiBuffer midi;
    midi.ensureSize (8192);
    TransportInfo transport;
    transport.playing = true;
    const double beatsPerBlock = 512.0 * 2.0 / 48000.0;

    for (int key = 24; key < 36; ++key)
        midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);
    for (int key : { 60, 64, 67, 71 })
        midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 1);
    engine.process (midi, 512, transport, settings, true, true);

    std::int64_t block = 0;
    for (auto _ : state)
    {
        ++block;
        settings.activeArp = (int) ((block / 64) % kNumArpSlots);
        transport.ppqPosition = (double) block * beatsPerBlock;
        midi.clear();
        engine.process (midi, 512, transport, settings, true, true);
        benchmark::DoNotOptimize (midi.data.getRawDataPointer());
    }
    state.counters["clips"] = (double) __builtin_popcount (engine.getPlayingClips());
}
BENCHMARK(BM_NoteEngineProcess512)->Unit(benchmark::kMicrosecond);

} // namespace

} // namespace noteEngineBench

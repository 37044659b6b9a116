/*
 * Times the sound analysis on synthetic input: fingerprinting a tone, scanning a folder of presets
 * into an index, searching an index, and rebuilding a sound from a WAV file. One harmonic tone
 * generator feeds the fingerprint, the search query and the WAV file. The index and match
 * benchmarks work in temporary folders, which have to be filled before the timed loop and are
 * deleted after it. Set-up stands outside the loop or between PauseTiming and ResumeTiming, so it
 * stays out of the reported time.
 */
#include "engine/OfflineRender.h"
#include "model/ContentLocations.h"
#include "model/PresetFile.h"
#include "tools/SoundFingerprint.h"
#include "tools/SoundIndex.h"
#include "tools/SoundMatch.h"

#include <benchmark/benchmark.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace soundAnalysisBench
{

namespace
{

using namespace nemra;

std::vector<float> harmonicTone (double hz, double seconds, double rate)
{
    // The length is cut to whole samples: 1.6 s at 44,100 Hz gives 70,560, the count that
    // BM_FindSimilar passes as a literal.
    std::vector<float> v ((size_t) (seconds * rate));
    for (size_t i = 0; i < v.size(); ++i)
    {
        const double t = (double) i / rate;
        double s = 0.0;
        for (int h = 1; h <= 6; ++h)
            s += std::sin (2.0 * std::numbers::pi * hz * h * t) / h;
        // The partials at 1/h sum to at most 2.45, so the factor 0.3 keeps peaks below 0.74. The
        // ramp reaches full level after 10 ms, which is 441 samples at 44,100 Hz.
        v[i] = (float) (0.3 * s * std::min (1.0, t / 0.01));
    }
    return v;
}

void BM_Fingerprint (benchmark::State& state)
{
    const auto mono = harmonicTone (220.0, 1.6, 44100.0);
    for (auto _ : state)
        benchmark::DoNotOptimize (computeSoundFingerprint (mono.data(), (int) mono.size(), 44100.0, true));
}
BENCHMARK (BM_Fingerprint)->Unit (benchmark::kMillisecond);

/** A documents folder whose own presets are the factory presets when they are installed, else
    24 generated ones. */
struct IndexFolder
{
    IndexFolder()
    {
        documents = juce::File::createTempFile ("nemra-index-bench");
        const auto presets = documents.getChildFile ("Nemra").getChildFile ("Presets");
        presets.createDirectory();
        const auto factory = ContentLocations::instance().userFolder().getChildFile ("Presets").getChildFile ("Factory");
        const auto installed = factory.findChildFiles (juce::File::findFiles, true, "*.nemrapreset");
        // The search goes through subfolders but the copies land in one folder, so files of the
        // same name replace each other. The count below is taken from that folder and so matches
        // what is there to scan.
        for (const auto& file : installed)
            file.copyFileTo (presets.getChildFile (file.getFileName()));
        // Runs only when no factory preset was found. Preset 0 gets octave -2, the filter off and
        // frequency 0.2; preset 23 gets octave 1, the filter on and 0.89.
        for (int i = 0; installed.isEmpty() && i < 24; ++i)
        {
            Patch patch = makeInitPatch();
            patch.values[(size_t) paramRegistry().indexOf ("oscA.octave")] = (float) (i % 5 - 2);
            patch.values[(size_t) paramRegistry().indexOf ("filt1.enable")] = (float) (i % 2);
            patch.values[(size_t) paramRegistry().indexOf ("filt1.freq")] = 0.2f + 0.03f * (float) i;
            patch.values[(size_t) paramRegistry().indexOf ("env1.attack")] = 0.002f * (float) i;
            writePresetFile (patch, presets.getChildFile ("Generated " + juce::String (i) + ".nemrapreset"));
        }
        count = presets.getNumberOfChildFiles (juce::File::findFiles, "*.nemrapreset");
        locations = std::make_unique<ContentLocations> (documents);
    }

    ~IndexFolder() { documents.deleteRecursively(); }

    juce::File documents;
    int count = 0;
    std::unique_ptr<ContentLocations> locations;
};

void BM_IndexFirstScan (benchmark::State& state)
{
    IndexFolder folder;
    for (auto _ : state)
    {
        state.PauseTiming();
        // With the index file gone and a new SoundIndex, each iteration starts without results
        // from the one before.
        folder.locations->userFolder().getChildFile (SoundIndex::fileName).deleteFile();
        SoundIndex index (*folder.locations);
        state.ResumeTiming();
        index.run();
    }
    state.counters["presets/s"] = benchmark::Counter ((double) folder.count * (double) state.iterations(),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK (BM_IndexFirstScan)->Unit (benchmark::kMillisecond)->Iterations (1);

void BM_IndexScanUnchanged (benchmark::State& state)
{
    IndexFolder folder;
    SoundIndex index (*folder.locations);
    // This run does the first scan outside the timing, so the loop meets presets that have not
    // changed since.
    index.run();
    for (auto _ : state)
        index.run();
}
BENCHMARK (BM_IndexScanUnchanged)->Unit (benchmark::kMillisecond);

void BM_FindSimilar (benchmark::State& state)
{
    const auto documents = juce::File::createTempFile ("nemra-search-bench");
    ContentLocations locations (documents);
    documents.getChildFile ("Nemra").createDirectory();

    juce::Random random (11);
    juce::String text = juce::String (SoundIndex::header) + "\r\n";
    for (int i = 0; i < 5000; ++i)
    {
        SoundIndex::Entry entry;
        entry.path = "/presets/P" + juce::String (i) + ".nemrapreset";
        entry.modified = i;
        for (float& db : entry.fingerprint.bandDb)
            db = -60.0f * random.nextFloat();
        entry.fingerprint.attack = -3.0f + random.nextFloat();
        entry.fingerprint.flux = random.nextFloat();
        entry.fingerprint.valid = true;
        text << soundIndexLine (entry) << "\r\n";
    }
    // The entries name made-up preset paths, so the index is filled from the text with load() and
    // not by a scan.
    SoundIndex index (locations);
    index.indexFile().replaceWithText (text);
    index.load();

    const auto query = computeSoundFingerprint (harmonicTone (330.0, 1.6, 44100.0).data(), 70560, 44100.0, true);
    for (auto _ : state)
        benchmark::DoNotOptimize (index.findSimilar (query, {}, 40));
    documents.deleteRecursively();
}
BENCHMARK (BM_FindSimilar)->Unit (benchmark::kMicrosecond);

void BM_MatchPitchedTone (benchmark::State& state)
{
    const auto folder = juce::File::createTempFile ("nemra-match-bench");
    folder.createDirectory();
    const auto file = folder.getChildFile ("Tone.wav");
    {
        const auto samples = harmonicTone (196.0, 3.0, 44100.0);
        juce::WavAudioFormat wav;
        auto* stream = new juce::FileOutputStream (file);
        // The writer owns the stream once it is created; on failure the stream is still the
        // caller's to delete. The enclosing block ends before the loop so that the writer's
        // destructor completes the WAV header and closes the file.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, 44100.0, 1, 24, {}, 0));
        if (writer == nullptr)
            delete stream;
        else
        {
            const float* channels[] = { samples.data() };
            writer->writeFromFloatArrays (channels, 1, (int) samples.size());
        }
    }

    for (auto _ : state)
    {
        MatchSource source;
        juce::String error;
        if (loadMatchSource (file, source, error))
            benchmark::DoNotOptimize (rebuildFromMatch (source));
    }
    folder.deleteRecursively();
}
BENCHMARK (BM_MatchPitchedTone)->Unit (benchmark::kMillisecond)->Iterations (1);

} // namespace

} // namespace soundAnalysisBench

// The Lab's sound search: `searchFile` reading, mixing and fingerprinting a dropped stereo file of
// 5 seconds and one of 10 minutes (of which it reads the first seconds) on the view's job, then
// searching an empty index with the result on the message thread.

#include "gui/lab/LabToolViews.h"
#include "model/ContentLocations.h"
#include "plugin/NemraProcessor.h"
#include "tools/SoundIndex.h"

#include <benchmark/benchmark.h>

#include <juce_audio_formats/juce_audio_formats.h>

namespace juce
{
// The Linux message loop's single step (juce_events); public headers do not declare it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace labSearchBench
{

namespace
{

void startGuiRuntime()
{
    static auto* runtime = new juce::ScopedJuceInitialiser_GUI(); // never destroyed: see SoundPanelsBench
    (void) runtime;
}

/** A stereo 16-bit WAV file of a decaying chord. */
juce::File stereoFile (double seconds)
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("nemra-bench-search-" + juce::String ((int) seconds) + ".wav");
    const double rate = 44100.0;
    const int total = (int) (seconds * rate);
    juce::WavAudioFormat wav;
    file.deleteFile();
    auto* stream = new juce::FileOutputStream (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, rate, 2, 16, {}, 0));
    if (writer == nullptr)
    {
        delete stream;
        return {};
    }
    juce::AudioBuffer<float> block (2, 65536);
    for (int done = 0; done < total; done += block.getNumSamples())
    {
        const int n = std::min (block.getNumSamples(), total - done);
        for (int i = 0; i < n; ++i)
        {
            const double t = (done + i) / rate;
            const double beat = std::fmod (t, 2.0);
            const float v = (float) (0.4 * std::exp (-2.0 * beat)
                                     * (std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t)
                                        + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 330.0 * t)));
            block.setSample (0, i, v);
            block.setSample (1, i, 0.8f * v);
        }
        writer->writeFromAudioSampleBuffer (block, 0, n);
    }
    return file;
}

void searchFile (benchmark::State& state)
{
    startGuiRuntime();
    const auto file = stereoFile ((double) state.range (0));
    const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("nemra-bench-search-index");
    nemra::ContentLocations locations (root);
    nemra::SoundIndex index (locations);
    NemraProcessor proc;
    nemra::gui::UiContext ui (proc);
    nemra::gui::LabPage::SearchView view (ui);
    view.index = &index;
    for (auto _ : state)
    {
        // The reading and fingerprinting on the view's job, its result back and the search.
        view.searchFile (file);
        while (view.job.isBusy())
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::yield();
        benchmark::DoNotOptimize (view.queryPrint.valid);
    }
    root.deleteRecursively();
    file.deleteFile();
}
BENCHMARK (searchFile)->Arg (5)->Arg (600)->Unit (benchmark::kMillisecond);

} // namespace

} // namespace labSearchBench

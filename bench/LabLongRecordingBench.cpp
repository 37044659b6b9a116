// How long the message thread is held when a Lab tool takes a 10-minute recording: the drop
// itself (the view's file callback, as the drop zone calls it) and then every message the
// message thread dispatches until the view's job has delivered (its progress, its result). The
// counters are the drop's time, the longest single message (each in wall-clock time and in the
// message thread's own CPU time, which other load on the machine does not inflate), and the whole
// wait, in milliseconds; the goal is no hold above 100 ms. Files: a 16-bit stereo WAV and an MP3 of a
// drum pattern, 600 s at 44.1 kHz, written once per run into a private temporary folder.

#include "gui/lab/LabToolViews.h"
#include "plugin/NemraProcessor.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <ctime>
#include <functional>
#include <vector>

namespace juce
{
// The Linux message loop's single step (juce_events); public headers do not declare it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace labLongRecordingBench
{

namespace
{

constexpr int kRate = 44100;
constexpr double kSeconds = 600.0;

void startGuiRuntime()
{
    static auto* runtime = new juce::ScopedJuceInitialiser_GUI(); // never destroyed: see SoundPanelsBench
    (void) runtime;
}

/** A drum pattern at 120 BPM: a noise burst every eighth note, a low thump on the beats. */
float drumSample (std::int64_t i, int channel)
{
    const double t = (double) i / kRate;
    const double eighth = std::fmod (t, 0.25), beat = std::fmod (t, 0.5);
    std::uint32_t h = (std::uint32_t) i * 2654435761u + (std::uint32_t) channel * 40503u;
    h ^= h >> 15;
    const double noise = (double) (h & 0xffff) / 32768.0 - 1.0;
    return (float) (0.4 * noise * std::exp (-eighth / 0.02) + 0.5 * std::sin (6.283185307179586 * 55.0 * beat) * std::exp (-beat / 0.08));
}

/** The run's recordings, in a private folder removed at exit. */
struct Recordings
{
    Recordings()
    {
        folder = juce::File::createTempFile ("nemra-lab-recordings");
        folder.createDirectory();
    }
    ~Recordings() { folder.deleteRecursively(); }
    juce::File folder;
};

juce::File recording (int format, const char* name)
{
    static Recordings recordings;
    const auto file = recordings.folder.getChildFile (name);
    if (file.existsAsFile())
        return file;
    SF_INFO info {};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = format;
    SNDFILE* out = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    if (out == nullptr)
        return {};
    std::vector<float> block ((size_t) kRate * 2);
    for (std::int64_t done = 0; done < (std::int64_t) (kSeconds * kRate); done += kRate)
    {
        for (int i = 0; i < kRate; ++i)
            for (int c = 0; c < 2; ++c)
                block[(size_t) (2 * i + c)] = drumSample (done + i, c);
        sf_writef_float (out, block.data(), kRate);
    }
    sf_close (out);
    return file;
}

juce::File wavRecording() { return recording (SF_FORMAT_WAV | SF_FORMAT_PCM_16, "Drums 10min.wav"); }
juce::File mp3Recording() { return recording (SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "Drums 10min.mp3"); }

double now()
{
    return juce::Time::getMillisecondCounterHiRes();
}

/** The calling thread's CPU time in milliseconds: a hold measured by it does not grow when
    other programs share the machine. */
double threadCpuMs()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec * 1.0e-6;
}

/** The longest stretch of one step on the message thread, in wall-clock and in its own CPU time. */
struct Hold
{
    double wall = 0.0, cpu = 0.0;
    template <typename Step>
    bool measure (Step&& step)
    {
        const double w = now(), c = threadCpuMs();
        const bool did = step();
        if (did)
        {
            wall = std::max (wall, now() - w);
            cpu = std::max (cpu, threadCpuMs() - c);
        }
        return did;
    }
};

/** Drops the file on a view and dispatches messages until `busy` is false; records the drop's
    time, the longest message and the whole time. */
void measureDrop (benchmark::State& state, const juce::File& file, const std::function<void (const juce::File&)>& drop,
                  const std::function<bool()>& busy)
{
    Hold dropped, message;
    double longestWhole = 0.0;
    for (auto _ : state)
    {
        const double start = now();
        dropped.measure ([&] { drop (file); return true; });
        const double deadline = now() + 120000.0;
        while (busy() && now() < deadline)
            if (! message.measure ([] { return juce::dispatchNextMessageOnSystemQueue (true); }))
                juce::Thread::sleep (1);
        // The messages the result leaves behind (the finished bar's ticks).
        for (int i = 0; i < 50; ++i)
            if (! message.measure ([] { return juce::dispatchNextMessageOnSystemQueue (true); }))
                break;
        longestWhole = std::max (longestWhole, now() - start);
        if (busy())
            state.SkipWithError ("the job did not finish in time");
    }
    state.counters["dropMs"] = dropped.wall;
    state.counters["dropCpuMs"] = dropped.cpu;
    state.counters["longestMessageMs"] = message.wall;
    state.counters["longestMessageCpuMs"] = message.cpu;
    state.counters["wholeMs"] = longestWhole;
}

/** A tool view over a processor, as the Lab page makes it. */
template <typename View>
struct Rig
{
    Rig()
    {
        startGuiRuntime();
        view = std::make_unique<View> (ui);
        view->setSize (1348, 812);
    }
    NemraProcessor proc;
    nemra::gui::UiContext ui { proc };
    std::unique_ptr<View> view;
};

void grooveDrop (benchmark::State& state, const juce::File& file)
{
    Rig<nemra::gui::LabPage::GrooveView> rig;
    auto& v = *rig.view;
    measureDrop (state, file, v.zone.onFile, [&v] { return v.job.isBusy(); });
    state.counters["loaded"] = v.loaded ? 1.0 : 0.0;
}

void flipDrop (benchmark::State& state, const juce::File& file)
{
    Rig<nemra::gui::LabPage::FlipView> rig;
    auto& v = *rig.view;
    measureDrop (state, file, v.zone.onFile, [&v] { return v.job.isBusy(); });
    state.counters["loaded"] = v.loaded ? 1.0 : 0.0;
}

void searchDrop (benchmark::State& state, const juce::File& file)
{
    Rig<nemra::gui::LabPage::SearchView> rig;
    auto& v = *rig.view;
    measureDrop (state, file, v.zone.onFile, [&v] { return v.job.isBusy(); });
    state.counters["loaded"] = v.queryPrint.valid ? 1.0 : 0.0;
}

void matchDrop (benchmark::State& state, const juce::File& file)
{
    Rig<nemra::gui::LabPage::MatchView> rig;
    auto& v = *rig.view;
    measureDrop (state, file, v.zone.onFile, [&v] { return v.job.isBusy(); });
    state.counters["loaded"] = v.hasResult ? 1.0 : 0.0;
}

void labGrooveDropWav (benchmark::State& s) { grooveDrop (s, wavRecording()); }
void labGrooveDropMp3 (benchmark::State& s) { grooveDrop (s, mp3Recording()); }
void labFlipDropWav (benchmark::State& s) { flipDrop (s, wavRecording()); }
void labFlipDropMp3 (benchmark::State& s) { flipDrop (s, mp3Recording()); }
void labSearchDropWav (benchmark::State& s) { searchDrop (s, wavRecording()); }
void labSearchDropMp3 (benchmark::State& s) { searchDrop (s, mp3Recording()); }
void labMatchDropWav (benchmark::State& s) { matchDrop (s, wavRecording()); }
void labMatchDropMp3 (benchmark::State& s) { matchDrop (s, mp3Recording()); }

BENCHMARK (labGrooveDropWav)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);
BENCHMARK (labGrooveDropMp3)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);
BENCHMARK (labFlipDropWav)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);
BENCHMARK (labFlipDropMp3)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);
BENCHMARK (labSearchDropWav)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);
BENCHMARK (labSearchDropMp3)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);
BENCHMARK (labMatchDropWav)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
BENCHMARK (labMatchDropMp3)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);

} // namespace

} // namespace labLongRecordingBench

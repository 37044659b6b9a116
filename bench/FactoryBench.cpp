#include "engine/OfflineRender.h"
#include "factory/FactoryInstaller.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace factoryBench
{

namespace
{

juce::File benchFolder()
{
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("nemra-factory-bench-XXXXXX").getFullPathName().toStdString();
    return ::mkdtemp (pattern.data()) != nullptr ? juce::File (pattern) : juce::File();
}

void BM_BuildFactoryLibrary (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (nemra::buildFactoryLibrary());
}
BENCHMARK (BM_BuildFactoryLibrary)->Unit (benchmark::kMillisecond);

/** One preset's trim renders and file write. */
void BM_WriteFactoryPreset (benchmark::State& state)
{
    const auto folder = benchFolder();
    const auto library = nemra::buildFactoryLibrary();
    const auto& source = library[(size_t) state.range (0)];
    for (auto _ : state)
    {
        auto entry = source;
        entry.patch = nemra::duplicatePatch (source.patch);
        benchmark::DoNotOptimize (entry.write (folder));
    }
    state.SetLabel (source.name.toStdString());
    folder.deleteRecursively();
}
BENCHMARK (BM_WriteFactoryPreset)->Arg (0)->Arg (34)->Unit (benchmark::kMillisecond);

/** A whole installation into an empty folder: wall time, and the process's peak memory. */
void BM_InstallFactoryLibrary (benchmark::State& state)
{
    const auto folder = benchFolder();
    int written = 0;
    for (auto _ : state)
        written = nemra::installFactoryPresets (folder.getChildFile ("Presets"), {}, {});

    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    state.counters["presets"] = written;
    state.counters["peak_MB"] = (double) usage.ru_maxrss / 1024.0;
    folder.deleteRecursively();
}
BENCHMARK (BM_InstallFactoryLibrary)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();

using Clock = std::chrono::steady_clock;

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

/** Builds the tables every engine builds on first use, as the processor's own engine has done
    before it starts the installer. */
void warmEngineTables()
{
    (void) nemra::renderPatch (nemra::makeInitPatch(), {}, 0.05, 44100.0, 512, 120.0);
}

/** How soon the installer answers a stop: it starts installing into a folder and is asked to
    stop after a random time within the first range(1) ms of its run (range(0) stops, a fixed
    seed); measured from the request to the end of its thread. An early stop lands in the first
    categories' table generation, renders and writes; a stop over the whole install anywhere.
    Counters: the worst, 90th percentile and median latency in ms. */
void BM_FactoryInstallStop (benchmark::State& state)
{
    warmEngineTables();
    const auto folder = benchFolder();
    const auto presets = folder.getChildFile ("Presets");
    std::mt19937 random (1);
    std::uniform_int_distribution<int> delayMs (0, (int) state.range (1));
    std::vector<double> latencies;
    int ranOut = 0;

    for (auto _ : state)
    {
        for (int stop = 0; stop < (int) state.range (0); ++stop)
        {
            FactoryInstaller installer (presets);
            installer.startThread (juce::Thread::Priority::low);
            std::this_thread::sleep_for (std::chrono::milliseconds (delayMs (random)));
            const auto asked = Clock::now();
            installer.signalThreadShouldExit();
            while (installer.isThreadRunning())
                std::this_thread::yield();
            if (presets.getChildFile ("Factory/.version").existsAsFile())
            {
                ++ranOut; // the install ended before the request: nothing measured
                presets.getChildFile ("Factory/.version").deleteFile();
                continue;
            }
            latencies.push_back (millisecondsSince (asked));
        }
    }

    std::sort (latencies.begin(), latencies.end());
    const auto at = [&latencies] (double fraction)
    { return latencies.empty() ? 0.0 : latencies[(size_t) (fraction * (double) (latencies.size() - 1))]; };
    state.counters["stops"] = (double) latencies.size();
    state.counters["ran_out"] = ranOut;
    state.counters["worst_ms"] = latencies.empty() ? 0.0 : latencies.back();
    state.counters["p90_ms"] = at (0.9);
    state.counters["median_ms"] = at (0.5);
    folder.deleteRecursively();
}
BENCHMARK (BM_FactoryInstallStop)->Args ({ 60, 4000 })->Args ({ 16, 15000 })->Unit (benchmark::kMillisecond)
    ->Iterations (1)->UseRealTime();

/** The longest stretch of a whole installation in which it asks for no stop (between two
    questions of its cancel check, which the tables and renders ask too): a bound on the
    latency of a stop wherever it comes. */
void BM_FactoryInstallLongestUnaskedStretch (benchmark::State& state)
{
    warmEngineTables();
    const auto folder = benchFolder();
    double longest = 0.0;
    for (auto _ : state)
    {
        auto last = Clock::now();
        nemra::installFactoryPresets (folder.getChildFile ("Presets"), {}, [&last, &longest]
        {
            longest = std::max (longest, millisecondsSince (last));
            last = Clock::now();
            return false;
        });
    }
    state.counters["longest_ms"] = longest;
    folder.deleteRecursively();
}
BENCHMARK (BM_FactoryInstallLongestUnaskedStretch)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();

} // namespace

} // namespace factoryBench

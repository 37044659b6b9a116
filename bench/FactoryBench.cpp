#include "factory/FactoryInstaller.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>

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

} // namespace

} // namespace factoryBench

// The plug-in as a host runs it: the built VST3 bundle in the headless host, the init patch
// with eight held notes at 44.1 kHz in 256-sample blocks. One iteration renders one second
// of audio, so the time per iteration is the CPU time per second of audio.

#include "host/HeadlessHost.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace hostBench
{

namespace
{

constexpr double kRate = 44100.0;
constexpr int kBlock = 256;

void hostedInitPatch (benchmark::State& state)
{
    // JUCE lives for this run only: a function-level static would be torn down after JUCE's own
    // list of objects deleted at shutdown, which is gone by then.
    const juce::ScopedJuceInitialiser_GUI runtime;
    const int quality = (int) state.range (0); // 0: 1x ("Draft"), 1: 2x ("High")

    juce::String error;
    auto plugin = nemra::host::loadPlugin (juce::File (NEMRA_VST3_BUNDLE), kRate, kBlock, error);
    if (plugin == nullptr)
    {
        state.SkipWithError (error.toRawUTF8());
        return;
    }

    juce::AudioProcessorParameter* qualityParam = nullptr;
    for (auto* param : plugin->getParameters())
        if (param->getName (64) == "Quality")
            qualityParam = param;
    if (qualityParam == nullptr)
    {
        state.SkipWithError ("no Quality parameter");
        return;
    }
    qualityParam->setValueNotifyingHost ((float) quality / 3.0f);
    nemra::host::render (*plugin, {}, kBlock, kBlock);
    std::this_thread::sleep_for (std::chrono::milliseconds (400)); // the plug-in re-prepares on its timer

    const int numSamples = (int) kRate;
    nemra::host::render (*plugin, nemra::host::heldNotes ({ 48, 52, 55, 59, 60, 64, 67, 71 }), kBlock, kBlock);
    for (auto _ : state)
    {
        auto audio = nemra::host::render (*plugin, {}, numSamples, kBlock);
        benchmark::DoNotOptimize (audio.getReadPointer (0));
    }
    state.SetLabel (juce::String (qualityParam->getText (qualityParam->getValue(), 32) + ", per second of audio").toStdString());
}

} // namespace

BENCHMARK (hostedInitPatch)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();

} // namespace hostBench

#pragma once

// The built VST3 bundle in the headless host: the shared fixture of the hosted-bundle tests.

#include "host/HeadlessHost.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>

namespace nemra::test
{

class HostedBundle : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { runtime = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    static void TearDownTestSuite() { runtime.reset(); }

    static std::unique_ptr<juce::AudioPluginInstance> load (double rate, int block)
    {
        juce::String error;
        auto plugin = nemra::host::loadPlugin (juce::File (NEMRA_VST3_BUNDLE), rate, block, error);
        EXPECT_NE (plugin, nullptr) << error;
        return plugin;
    }

    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> runtime;
};

/** The parameters a host shows and automates: the plug-in's own and the wrapper's "Bypass",
    without the wrapper's MIDI-controller parameters. */
inline juce::Array<juce::AudioProcessorParameter*> automatableParameters (juce::AudioPluginInstance& plugin)
{
    juce::Array<juce::AudioProcessorParameter*> result;
    for (auto* p : plugin.getParameters())
        if (p->isAutomatable())
            result.add (p);
    return result;
}

/** Every sample finite and either zero or normal. */
inline ::testing::AssertionResult cleanAudio (const juce::AudioBuffer<float>& audio)
{
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const float x = audio.getSample (c, i);
            if (! std::isfinite (x))
                return ::testing::AssertionFailure() << "non-finite sample " << x << " at " << i << " in channel " << c;
            if (x != 0.0f && std::abs (x) < FLT_MIN)
                return ::testing::AssertionFailure() << "denormal " << x << " at " << i << " in channel " << c;
        }
    return ::testing::AssertionSuccess();
}

} // namespace nemra::test

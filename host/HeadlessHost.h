#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>
#include <memory>

namespace nemra::host
{

/** Loads the first plug-in class of a VST3 bundle and prepares it with all buses enabled.
    Needs a juce::ScopedJuceInitialiser_GUI alive on the calling (message) thread. Returns
    null with an error text when the bundle cannot be loaded. */
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle, double sampleRate, int blockSize,
                                                        juce::String& error);

/** Called before each block with the block's first sample and length, e.g. for automation. */
using BlockCallback = std::function<void (int blockStart, int blockLength)>;

/** Renders numSamples through a prepared plug-in in blocks of at most blockSize samples,
    feeding the events of `midi` (sample positions from the start) to the blocks they fall in.
    JUCE's VST3 hosting hands controller, channel-pressure and pitch-bend changes (the plug-in's
    MIDI mapping) over at the first sample of a block, so a block also ends before each of them:
    they land at their own sample positions, as in a host with sample-accurate automation.
    The result has the plug-in's output channel count. */
juce::AudioBuffer<float> render (juce::AudioPluginInstance& plugin, const juce::MidiBuffer& midi, int numSamples,
                                 int blockSize, const BlockCallback& beforeBlock = {});

/** A short phrase of the demo render, about 3.5 s: a rising arpeggio under a rising mod wheel,
    then a held chord that bends up a whole tone and back. */
juce::MidiBuffer demoPhrase (double sampleRate);

/** Notes held from the first sample to the end (velocity 100, channel 1). */
juce::MidiBuffer heldNotes (const std::vector<int>& notes);

/** Writes a 24-bit WAV file, replacing any file of that name. */
bool writeWav (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& file, juce::String& error);

} // namespace nemra::host

/*
 * Runs a VST3 plug-in offline: loadPlugin creates and prepares an instance, render pushes MIDI
 * through it block by block, and writeWav stores the resulting audio. demoPhrase and heldNotes
 * build MIDI input for render, with positions counted in samples from the start. Failures in
 * loading and writing are reported through a return value and an error text.
 */
#include "host/HeadlessHost.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>

namespace nemra::host
{

namespace
{

/** Controllers, channel pressure and pitch bend: a VST3 plug-in receives them as parameter
    changes of its MIDI mapping, not as events. */
bool isMappedMessage (const juce::uint8* data, int numBytes)
{
    // The low four bits of a status byte hold the channel, so 0xb3 counts as 0xb0, a controller.
    // Empty data gives 0 and is not mapped.
    const int kind = numBytes > 0 ? (data[0] & 0xf0) : 0;
    return kind == 0xb0 || kind == 0xd0 || kind == 0xe0;
}

} // namespace

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle, double sampleRate, int blockSize,
                                                        juce::String& error)
{
    if (! bundle.exists())
    {
        error = "no plug-in at " + bundle.getFullPathName();
        return nullptr;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    if (types.isEmpty())
    {
        error = "no VST3 plug-in class in " + bundle.getFullPathName();
        return nullptr;
    }

    auto plugin = format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
    if (plugin == nullptr)
    {
        // The format's own error text is kept when it gave one.
        if (error.isEmpty())
            error = "cannot create " + types[0]->name;
        return nullptr;
    }

    // Buses are enabled before prepareToPlay, so the plug-in prepares for the channel layout that
    // render will use.
    plugin->enableAllBuses();
    plugin->setRateAndBufferSizeDetails (sampleRate, blockSize);
    plugin->prepareToPlay (sampleRate, blockSize);
    return plugin;
}

juce::AudioBuffer<float> render (juce::AudioPluginInstance& plugin, const juce::MidiBuffer& midi, int numSamples,
                                 int blockSize, const BlockCallback& beforeBlock)
{
    const int outputs = plugin.getTotalNumOutputChannels();
    // JUCE processes in place, so one buffer must hold the larger of the input and output channel
    // counts.
    const int channels = std::max (outputs, plugin.getTotalNumInputChannels());
    // A block of 0 samples would never advance the loop below.
    blockSize = std::max (1, blockSize);

    juce::AudioBuffer<float> result (outputs, numSamples);
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer blockMidi;

    for (int start = 0, length = 0; start < numSamples; start += length)
    {
        length = std::min (blockSize, numSamples - start);
        // A MidiBuffer iterates in time order, so the first match is the nearest cut. With start
        // 0, blockSize 256 and a controller at 100, this block has 100 samples and the next starts
        // at 100. The test is strictly greater than start, or that next block would get length 0.
        for (const auto event : midi)
            if (event.samplePosition > start && event.samplePosition < start + length
                && isMappedMessage (event.data, event.numBytes))
            {
                length = event.samplePosition - start;
                break;
            }

        if (beforeBlock)
            beforeBlock (start, length);

        blockMidi.clear();
        // The half-open range puts an event into one block only, at a position relative to it: 130
        // becomes 30 in a block starting at 100.
        for (const auto event : midi)
            if (event.samplePosition >= start && event.samplePosition < start + length)
                blockMidi.addEvent (event.data, event.numBytes, event.samplePosition - start);

        // The buffer gets the exact block length without reallocating when it shrinks. Clearing it
        // removes the previous output, so the plug-in's inputs are silent.
        block.setSize (channels, length, false, false, true);
        block.clear();
        plugin.processBlock (block, blockMidi);

        for (int c = 0; c < outputs; ++c)
            result.copyFrom (c, start, block, c, 0, length);
    }
    return result;
}

juce::MidiBuffer demoPhrase (double sampleRate)
{
    juce::MidiBuffer midi;
    const auto at = [sampleRate] (double seconds) { return (int) std::lround (seconds * sampleRate); };

    const int arpeggio[] = { 48, 55, 60, 64, 67, 72, 67, 64 };
    // Notes start every 0.2 s and last 0.18 s, so the arpeggio is over at 1.58 s, before the chord
    // at 1.7 s. Events may be added in any order, as MidiBuffer sorts them by position.
    for (int i = 0; i < 8; ++i)
    {
        midi.addEvent (juce::MidiMessage::noteOn (1, arpeggio[i], (juce::uint8) 100), at (0.2 * i));
        midi.addEvent (juce::MidiMessage::noteOff (1, arpeggio[i]), at (0.2 * i + 0.18));
    }
    for (const int note : { 48, 60, 64, 67 })
    {
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 90), at (1.7));
        midi.addEvent (juce::MidiMessage::noteOff (1, note), at (3.0));
    }

    // The mod wheel rises through the arpeggio and falls back under the chord; the chord bends
    // up a whole tone and back.
    for (int step = 0; step <= 32; ++step)
    {
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, step * 127 / 32), at (0.05 * step));
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 127 - step * 127 / 32), at (1.7 + 0.01 * step));
    }
    for (int step = 0; step <= 25; ++step)
    {
        // Runs from the centre, 8192, to the maximum, 16383, at step 25. The return mirrors it:
        // 16383 + 8192 - up starts at 16383 and ends at 8192.
        const int up = 8192 + step * 8191 / 25;
        midi.addEvent (juce::MidiMessage::pitchWheel (1, up), at (2.1 + 0.01 * step));
        midi.addEvent (juce::MidiMessage::pitchWheel (1, 16383 + 8192 - up), at (2.6 + 0.01 * step));
    }
    return midi;
}

juce::MidiBuffer heldNotes (const std::vector<int>& notes)
{
    juce::MidiBuffer midi;
    for (const int note : notes)
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
    return midi;
}

bool writeWav (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& file, juce::String& error)
{
    // A JUCE file output stream appends to an existing file, so the old one has to go first.
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
    {
        error = "cannot write " + file.getFullPathName();
        return false;
    }

    juce::WavAudioFormat wav;
    // The writer takes the stream over only on success; after a failure the unique_ptr still
    // closes it.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), 24, {}, 0));
    if (writer == nullptr)
    {
        error = "cannot write " + file.getFullPathName();
        return false;
    }
    stream.release(); // the writer owns the stream now

    if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
    {
        error = "cannot write " + file.getFullPathName();
        return false;
    }
    return true;
}

} // namespace nemra::host

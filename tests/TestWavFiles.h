#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace nemra::test
{

/** Writes the audio as a WAV file of `bits` bits, over any earlier file: all its channels, or the
    first `channels` of them when that is 1 or more. False when it cannot be written. */
inline bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits = 16,
                          int channels = 0)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile(); // the output stream would append to it
    const int count = channels > 0 ? std::min (channels, audio.getNumChannels()) : audio.getNumChannels();
    juce::WavAudioFormat wav;
    auto* stream = new juce::FileOutputStream (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, rate, (unsigned int) count, bits, {}, 0));
    if (writer == nullptr)
    {
        delete stream; // the writer owns the stream only when it was made
        return false;
    }
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

/** Writes a mono 16-bit WAV of one 2048-sample sine cycle (a one-frame wavetable); false when
    the file cannot be written. */
inline bool writeSineTableFile (const juce::File& file)
{
    juce::AudioBuffer<float> cycle (1, 2048);
    for (int i = 0; i < cycle.getNumSamples(); ++i)
        cycle.setSample (0, i, 0.8f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * i / cycle.getNumSamples()));
    return writeWavFile (file, cycle, 44100.0, 16, 1);
}

/** A mono 24-bit WAV file of a quiet sine of the given length and rate. */
inline bool writeSineWav (const juce::File& file, int frames, double rate)
{
    juce::AudioBuffer<float> buffer (1, frames);
    for (int i = 0; i < frames; ++i)
        buffer.setSample (0, i, 0.5f * std::sin (0.05f * (float) i));
    return writeWavFile (file, buffer, rate, 24, 1);
}

} // namespace nemra::test

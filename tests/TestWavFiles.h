#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

namespace nemra::test
{

/** Writes the first channel of the audio as a mono WAV file; false when it cannot be written. */
inline bool writeMonoWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    file.getParentDirectory().createDirectory();
    juce::WavAudioFormat wav;
    auto* stream = new juce::FileOutputStream (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, rate, 1, bits, {}, 0));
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
    return writeMonoWav (file, cycle, 44100.0, 16);
}

/** A mono 24-bit WAV file of a quiet sine of the given length and rate. */
inline bool writeSineWav (const juce::File& file, int frames, double rate)
{
    juce::AudioBuffer<float> buffer (1, frames);
    for (int i = 0; i < frames; ++i)
        buffer.setSample (0, i, 0.5f * std::sin (0.05f * (float) i));
    return writeMonoWav (file, buffer, rate, 24);
}

/** Writes a buffer as a 16-bit WAV at `rate` (one channel per buffer channel); false when the
    file cannot be written. */
inline bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::WavAudioFormat wav;
    auto* stream = new juce::FileOutputStream (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream, rate, (unsigned int) audio.getNumChannels(), 16, {}, 0));
    if (writer == nullptr)
    {
        delete stream;
        return false;
    }
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

} // namespace nemra::test

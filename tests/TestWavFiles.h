#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

namespace nemra::test
{

/** Writes a mono 16-bit WAV of one 2048-sample sine cycle (a one-frame wavetable); false when
    the file cannot be written. */
inline bool writeSineTableFile (const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    juce::AudioBuffer<float> cycle (1, 2048);
    for (int i = 0; i < cycle.getNumSamples(); ++i)
        cycle.setSample (0, i, 0.8f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * i / cycle.getNumSamples()));

    juce::WavAudioFormat wav;
    auto* stream = new juce::FileOutputStream (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, 44100.0, 1, 16, {}, 0));
    if (writer == nullptr)
    {
        delete stream; // the writer owns the stream only when it was made
        return false;
    }
    return writer->writeFromAudioSampleBuffer (cycle, 0, cycle.getNumSamples());
}

} // namespace nemra::test

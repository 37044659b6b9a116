#pragma once

#include "engine/sample/AudioFileDecoder.h"
#include "engine/sample/SampleBuffer.h"
#include "engine/sample/Wavetable.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nemra::dsp
{

// Frame size and interpolation mode from a wavetable file's "clm " chunk.
struct ClmInfo
{
    std::int32_t frameSize = 2048;
    std::int32_t interpolation = 0;   // 0 none, 1 crossfade, 2 spectral, 3/4 spectral with phase alignment
    bool found = false;
};

// The process-wide format manager (WAV, AIFF, FLAC, Ogg Vorbis, MP3), made on first use. Its
// readers trust what a file declares: files from outside go through the loaders below, which
// decode with decodeAudioFile (engine/AudioFileDecoder.h).
juce::AudioFormatManager& audioFormatManager();

// Decodes an audio file into a sample (at most 28,800,000 frames, two channels), the format
// chosen by the file's content; `options` may limit it further and follow its progress
// (engine/AudioFileDecoder.h).
// Null when the file cannot be read as audio; `error` (optional) then says why.
std::shared_ptr<SampleBuffer> loadSampleFile (const juce::File& file, std::string* error = nullptr,
                                              const DecodeOptions& options = {});

// Loads an audio file as a wavetable. `interpolation` < 0 takes the file's own mode,
// 0..4 forces one (larger counts as 4). Null on failure, with "cannot read " + path in `error`.
std::shared_ptr<const Wavetable> loadWavetableFile (const juce::File& file,
                                                    std::string* error = nullptr,
                                                    std::int32_t interpolation = -1);

// A new sample from its channels (right empty for mono); root 60, no loop, no path.
std::shared_ptr<SampleBuffer> makeSampleBuffer (std::vector<float> left,
                                                std::vector<float> right,
                                                double sampleRate,
                                                std::string name);

ClmInfo readClmChunk (const juce::File& file);

// Cuts audio into frames of `frameSize` samples (at least 16; 1..256 frames), resamples each
// to 2048 samples, interpolates between them with `interpolation` and builds the table.
std::shared_ptr<const Wavetable> makeWavetableFromAudio (const float* data,
                                                         std::int32_t numSamples,
                                                         std::int32_t frameSize,
                                                         std::int32_t interpolation,
                                                         std::string name);

// Resamples one cycle of `size` samples to 2048 samples (four-point cubic, circular).
void resampleFrame (const float* in, std::int32_t size, float* out);

// The frames to build a table from: 2..255 frames with a mode of 1..4 become 256
// interpolated frames; anything else is copied. `outCount` receives the frame count.
std::vector<float> interpolateFrames (const std::vector<float>& frames,
                                      std::int32_t count,
                                      std::int32_t mode,
                                      std::int32_t& outCount);

// MIDI note (0..127) named after the last '_' or ' ' of a file name ("Piano_C3" is 60), or -1.
std::int32_t rootNoteFromFileName (const juce::String& name);

} // namespace nemra::dsp

#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nemra::dsp
{

// The container an audio file's first bytes announce.
enum class AudioFileKind
{
    unknown,
    wav,        // "RIFF" or "RF64" ... "WAVE"
    aiff,       // "FORM" ... "AIFF" or "AIFC"
    flac,       // "fLaC"
    oggVorbis,  // "OggS"
    mp3         // an ID3v2 tag or an MPEG audio frame header
};

AudioFileKind audioFileKind (const std::uint8_t* head, std::size_t size) noexcept;

// Audio decoded from a file, with the sampler data of its metadata.
struct DecodedAudio
{
    std::vector<float> channels[2];   // the file's first one or two channels
    int numChannels = 0;
    double sampleRate = 0.0;
    std::int32_t unityNote = -1;      // root note from the file's sampler data, -1 when none
    std::int32_t loopStart = -1;      // first loop of a WAV file's "smpl" chunk, -1 when none
    std::int32_t loopEnd = -1;
};

// What a caller may add to a decode: a limit in seconds of the file's own rate (the first
// `maxSeconds` of the audio, rounded up to whole frames; 0 for none), and a function called
// between blocks with the part of the audio decoded so far (0..1, of the frames the file
// declares or the limit, whichever is less). When it returns false the decode stops there and
// fails with "decoding stopped: " and the file's path.
struct DecodeOptions
{
    double maxSeconds = 0.0;
    std::function<bool (double fraction)> progress;
};

// Decodes at most `maxChannels` (1 or 2) channels and `maxFrames` frames of a regular file.
// The format comes from the file's first bytes, never from its name; WAV and AIFF files are
// walked chunk by chunk first and rejected when their audio runs past the end of the file.
// Memory grows with the audio actually decoded, never with sizes the file declares.
// False with an error naming the file when it is no audio file this can read.
bool decodeAudioFile (const juce::File& file, int maxChannels, std::int64_t maxFrames, DecodedAudio& out,
                      std::string& error, const DecodeOptions& options = {});

} // namespace nemra::dsp

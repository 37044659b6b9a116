#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nemra::dsp
{

// One or two channels of 32-bit float audio with its playback metadata.
// Held by std::shared_ptr and never changed once it has been handed to a
// patch: the playback caches key on the object's identity.
struct SampleBuffer
{
    std::vector<float> left;         // first channel; its size is the length in frames
    std::vector<float> right;        // second channel, same length; empty when mono
    double sampleRate = 44100.0;     // frames per second of the recording
    float rootNote = 60.0f;          // MIDI note at which the sample plays at its own pitch
    std::string name;                // display name (file name without extension)
    std::string path;                // full path of the source file, or empty
    std::int32_t loopStart = -1;     // loop start frame from the file's metadata, -1 when none
    std::int32_t loopEnd = -1;       // loop end frame from the file's metadata, -1 when none
};

} // namespace nemra::dsp

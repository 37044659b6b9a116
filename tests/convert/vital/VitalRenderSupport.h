#pragma once

// Renders made the way Vital's reference renders were made, and reading those renders back.

#include "engine/OfflineRender.h"
#include "engine/sample/AudioFileDecoder.h"
#include "model/Patch.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace nemra::test
{

constexpr double kVitalRenderRate = 48000.0;
constexpr int kVitalRenderBlock = 512;
constexpr double kVitalLeadInSeconds = 2.0; // one bar at 120 BPM

/** Renders the notes a bar after the sound starts, at 120 BPM, and cuts that bar off, as Vital's
    renders are made: free-running LFOs have run for the bar when the notes begin. */
inline juce::AudioBuffer<float> renderAfterLeadIn (const Patch& patch, std::vector<RenderNote> notes, double seconds)
{
    for (auto& n : notes)
        n.start += kVitalLeadInSeconds;
    const auto rendered = renderPatch (patch, notes, kVitalLeadInSeconds + seconds, kVitalRenderRate, kVitalRenderBlock, 120.0);
    const int skip = (int) std::lround (kVitalLeadInSeconds * kVitalRenderRate);
    juce::AudioBuffer<float> out (rendered.getNumChannels(), std::max (1, rendered.getNumSamples() - skip));
    for (int c = 0; c < out.getNumChannels(); ++c)
        out.copyFrom (c, 0, rendered, c, skip, out.getNumSamples());
    return out;
}

/** Rounds to the step of 24-bit samples, as Vital's FLAC renders store them (not clipped at full
    scale: the level compared is the sound's, not the file's). */
inline void roundTo24Bits (juce::AudioBuffer<float>& buffer)
{
    constexpr float steps = 8388608.0f; // 2^23
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (float *x = buffer.getWritePointer (c), *end = x + buffer.getNumSamples(); x != end; ++x)
            *x = std::nearbyint (*x * steps) / steps;
}

/** Reads a render file (any format the decoder reads) of one or two channels at 48 kHz, at most
    10 s of it; false with the reason when it does not decode or plays at another rate. */
inline bool decodeRender (const juce::File& file, juce::AudioBuffer<float>& out, std::string& error)
{
    dsp::DecodedAudio audio;
    if (! dsp::decodeAudioFile (file, 2, (std::int64_t) kVitalRenderRate * 10, audio, error))
        return false;
    if (audio.numChannels < 1 || audio.sampleRate != kVitalRenderRate)
    {
        error = "not a render at 48 kHz";
        return false;
    }
    out.setSize (audio.numChannels, std::max (1, (int) audio.channels[0].size()));
    out.clear();
    for (int c = 0; c < audio.numChannels; ++c)
        out.copyFrom (c, 0, audio.channels[c].data(), (int) audio.channels[c].size());
    return true;
}

} // namespace nemra::test

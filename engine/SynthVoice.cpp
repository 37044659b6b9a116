#include "engine/SynthVoice.h"

#include "engine/SynthEngine.h"

namespace nemra
{

SynthVoice::SynthVoice (int index) : voiceIndex (index)
{
    modSums.reserve (kVoiceModReserve);
    routeSmooth.reserve (kVoiceModReserve);
    routeValues.reserve (kVoiceModReserve);
}

void SynthVoice::prepare (float oversampledRate, double baseRate)
{
    sampleRate = oversampledRate;
    lfoSampleRate = baseRate;
}

void SynthVoice::stop() noexcept
{
    active = false;
    releasing = false;
}

void SynthVoice::resizeModulation (std::size_t destinations, std::size_t routes)
{
    modSums.resize (destinations, 0.0f);
    routeSmooth.resize (routes, 0.0f);
    routeValues.resize (routes, 0.0f);
}

bool SynthVoice::stringBuffersEmpty (int) const noexcept
{
    return false; // stub: no string model yet
}

void SynthVoice::allocateStringBuffers (int, float, float)
{
    // stub: no string model yet
}

bool SynthVoice::spectralPrepared (int) const noexcept
{
    return true; // stub: no spectral oscillator yet
}

void SynthVoice::prepareSpectral (int, float)
{
    // stub: no spectral oscillator yet
}

// ---------------------------------------------------------------------------------------------
// The voice side of the engine.

void SynthEngine::prepareVoice (SynthVoice& voice)
{
    voice.prepare (oversampledRate, sampleRate);
}

void SynthEngine::renderVoices (int offset, int count) noexcept
{
    subBlockTime = (double) (offset + count) / sampleRate;
    updateMorph (count);

    // Stub: the engine-level modulation sources, mono LFOs and `modValues` are computed here
    // before the voices, and the engine-level and effect-parameter routes applied after them.

    const auto destinations = config->routing.destinations.size();
    const auto routes = config->routing.routes.size();
    for (auto& voice : voices)
    {
        if (! voice->active)
            continue;
        if (voice->modSums.size() != destinations || voice->routeValues.size() != routes)
            voice->resizeModulation (destinations, routes);
        renderVoice (*voice, count, offset << oversamplingStages, count << oversamplingStages);
    }
}

void SynthEngine::renderVoice (SynthVoice& voice, int, int, int) noexcept
{
    // Stub: the voice renders nothing yet.
    voice.startedNotRendered = false;
}

void SynthEngine::handleMidiEvent (const juce::MidiMessage&, int) noexcept
{
    // Stub: notes and controllers are handled with the voice allocation.
}

} // namespace nemra

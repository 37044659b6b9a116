#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nemra
{

/** Reserve of each per-voice modulation vector, so that following a configuration's route
    and destination counts does not allocate. */
constexpr std::size_t kVoiceModReserve = 256;

/** One of the engine's 64 preallocated voices. Created by the engine constructor and never
    freed while the engine lives; everything here runs on the audio thread except the
    constructor, `prepare` and the buffer allocations, which run with processing stopped or
    before a configuration that needs them is handed over.

    This is the part of the voice that the engine frame uses; the oscillator, envelope, LFO
    and filter states come with the voice renderer. */
class SynthVoice
{
public:
    explicit SynthVoice (int index);

    /** Sets the rates of the voice's states: the oversampled rate for envelopes, oscillators
        and filters, the base rate for its LFOs. Allocates only for buffers already allocated. */
    void prepare (float oversampledRate, double baseRate);

    /** Silences the voice at once: inactive, envelopes idle. */
    void stop() noexcept;

    /** Follows the routing of the active configuration: `modSums` to its destination count,
        `routeSmooth` and `routeValues` to its route count, new entries 0. */
    void resizeModulation (std::size_t destinations, std::size_t routes);

    /** True while the string model of oscillator osc has no buffers. (Stub until the string
        model exists: nothing needs allocating.) */
    bool stringBuffersEmpty (int osc) const noexcept;

    /** Allocates the string model of oscillator osc for a rate and lowest frequency. Message
        thread, processing suspended. (Stub until the string model exists.) */
    void allocateStringBuffers (int osc, float rate, float lowestFrequency);

    /** True once the spectral state of oscillator osc is prepared. (Stub until the spectral
        oscillator exists: always prepared.) */
    bool spectralPrepared (int osc) const noexcept;

    /** Prepares the spectral state of oscillator osc for a rate. Message thread. (Stub until
        the spectral oscillator exists.) */
    void prepareSpectral (int osc, float rate);

    std::int32_t voiceIndex = 0;
    bool active = false;
    bool releasing = false;
    std::int32_t note = 60;
    std::int32_t channel = 1;
    float velocity = 0.8f;
    float releaseVelocity = 0.5f;
    std::uint64_t noteOnSequence = 0;
    bool startedNotRendered = false;

    std::vector<float> modSums;
    std::vector<float> routeSmooth;
    std::vector<float> routeValues;

    float sampleRate = 44100.0f;   // oversampled rate of envelopes, oscillators and filters
    double lfoSampleRate = 44100.0;
};

} // namespace nemra

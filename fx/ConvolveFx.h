#pragma once

#include "engine/dsp/DelayLine.h"
#include "fx/FxDsp.h"
#include "fx/FxUnit.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace juce::dsp
{
class Convolution;
class ConvolutionMessageQueue;
}

namespace nemra::dsp
{
struct SampleBuffer;
}

namespace nemra::fx
{

/** The plain parameter values an impulse is reshaped from. */
struct ImpulseShape
{
    float size = 100.0f;    // percent of the original length, 10..1000
    float attack = 0.0f;    // fade-in, seconds
    float decay = 40.0f;    // seconds; the decay is exp (-2.4 t / decay)
    float damp = 0.0f;      // percent
    float irGain = -18.0f;  // dB

    bool operator== (const ImpulseShape&) const = default;
};

/** The impulse as the convolution gets it: stretched by size / 100 (at most 20 s), faded in,
    decayed, progressively damped and scaled; two channels at the sample's own rate (a mono
    sample feeds both). Empty when the sample has fewer than 2 frames or no usable rate.
    Allocates; never on the audio thread. */
juce::AudioBuffer<float> shapeImpulse (const dsp::SampleBuffer& sample, const ImpulseShape& shape);

/** The one-pole tone filter after the convolution for a tone of -100..100: a high-pass that
    thins the tail above 0, a low-pass with a small gain loss that darkens it below 0, nothing
    within 0.01 of 0. */
struct ConvolveTone
{
    bool active = false;
    bool highPass = true;
    float cornerHz = 0.0f;
    float gain = 1.0f;
};

ConvolveTone convolveTone (float tone) noexcept;

/** Convolution with the unit's impulse sample, reshaped from the impulse parameters, with a
    pre-delay before and a tone filter after it.

    Reshaping and loading run off the audio thread, in onPrepare and refreshImpulse; a new
    convolution reaches the audio thread through a lock-free mailbox and is crossfaded in over
    50 ms, and the one it replaces goes back to the builder through a retired ring. Every
    convolution shares one loader thread, which lives while some unit has built a convolution:
    the last such unit to go stops it (asks, then waits until it has ended), so no loader
    thread runs on once nothing can use it. */
class ConvolveFx final : public FxUnit
{
public:
    explicit ConvolveFx (std::uint32_t id);
    ~ConvolveFx() override;

    void reset() override;
    void process (float* left, float* right, int numSamples, const FxContext& context) override;
    void onPrepare (int maxBlockSize) override;
    void refreshImpulse() override;

    /** How many times an impulse was reshaped and loaded. */
    int impulseBuilds() const noexcept { return builds; }

    /** Samples each pre-delay line holds. */
    int preDelayCapacity() const noexcept { return preDelayL.size(); }

private:
    using Convolution = juce::dsp::Convolution;
    static constexpr int numRetiredSlots = 4;

    std::unique_ptr<Convolution> rebuildImpulse();
    void adoptPending() noexcept;
    bool retireFading() noexcept;
    void collectRetired() noexcept;
    void processConvolution (float* left, float* right, int n) noexcept;

    // The loader every convolution of the unit was made on; goes after them. Builder side.
    std::shared_ptr<juce::dsp::ConvolutionMessageQueue> loader;

    // Audio side: owned by whichever thread runs the unit.
    std::unique_ptr<Convolution> active;
    std::unique_ptr<Convolution> fading;   // the replaced convolution while it fades out
    int fadePosition = 0;
    int fadeLength = 1;
    bool activeUsed = false;               // has processed audio since built or reset
    bool resetPending = false;
    juce::AudioBuffer<float> fadeBuffer;
    dsp::DelayLine preDelayL, preDelayR;
    OnePoleLowPass toneL, toneR;

    // Hand-over between the builder and the audio thread.
    std::atomic<Convolution*> pending { nullptr };
    std::array<std::atomic<Convolution*>, numRetiredSlots> retired {};
    std::atomic<bool> hasImpulse { false };

    // Builder side: what the loaded impulse was made from.
    std::shared_ptr<const dsp::SampleBuffer> builtImpulse;
    ImpulseShape builtShape;
    bool built = false;
    int builds = 0;
};

} // namespace nemra::fx

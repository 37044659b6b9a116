#include "fx/ConvolveFx.h"

#include "engine/sample/SampleBuffer.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <thread>

namespace nemra::fx
{

namespace
{

enum Param
{
    kWet = 0, kLevel = 1,
    kSize = 3, kTone, kMinPhase, kPreDelay, kPreSync, kAttack, kDecay, kDamp, kIrGain
};

constexpr double kMaxImpulseSeconds = 20.0;
constexpr double kFadeSeconds = 0.05;

// Corner frequencies (Hz) of the tone filter at tone 0, 6.25, ... 100 and at 0, -6.25, ... -100,
// and the gain of the darkening side.
constexpr std::array<float, 17> brightCorners { 6.8f, 10.6f, 16.8f, 26.4f, 41.5f, 65.3f, 102.8f, 162.2f, 256.0f,
                                                407.5f, 655.4f, 1072.9f, 1810.2f, 3218.8f, 6274.4f, 14386.8f, 47348.0f };
constexpr std::array<float, 17> darkCorners { 95000.0f, 59425.0f, 37246.0f, 23427.0f, 14780.0f, 9357.0f, 5945.0f,
                                              3790.0f, 2422.0f, 1552.5f, 994.7f, 640.9f, 416.1f, 273.2f, 182.0f,
                                              123.3f, 84.8f };
constexpr std::array<float, 17> darkGains { 1.0f, 0.999f, 0.999f, 0.999f, 0.998f, 0.998f, 0.997f, 0.995f, 0.992f,
                                            0.987f, 0.978f, 0.963f, 0.937f, 0.895f, 0.829f, 0.726f, 0.564f };

/** The loader thread and queue that every convolution shares. Each unit that builds a
    convolution holds it, and it goes with the last of them: JUCE's queue then asks its thread
    to stop and waits until it has ended (its loop sleeps 10 ms between looks), so no loader
    thread is left running once the last processor and its units are gone, as when the host
    unloads the library. Builder threads only. */
std::shared_ptr<juce::dsp::ConvolutionMessageQueue> sharedLoaderQueue()
{
    static std::mutex lock;
    static std::weak_ptr<juce::dsp::ConvolutionMessageQueue> shared;
    const std::lock_guard<std::mutex> guard (lock);
    auto queue = shared.lock();
    if (queue == nullptr)
    {
        queue = std::make_shared<juce::dsp::ConvolutionMessageQueue>();
        shared = queue;
    }
    return queue;
}

/** The loader queue takes one writer at a time. A convolution writes to it when an impulse is
    loaded (builder threads) and when it is reset (the audio thread), so writers take this flag
    first: builders wait for it, the audio thread only tries once per block. */
std::atomic<bool> queueWriter { false };

struct ScopedQueueWriter
{
    ScopedQueueWriter()
    {
        while (queueWriter.exchange (true, std::memory_order_acquire))
            std::this_thread::yield();
    }

    ~ScopedQueueWriter() { queueWriter.store (false, std::memory_order_release); }
};

bool tryBeginQueueWrite() noexcept
{
    return ! queueWriter.exchange (true, std::memory_order_acquire);
}

void endQueueWrite() noexcept
{
    queueWriter.store (false, std::memory_order_release);
}

/** A convolution with the impulse loaded and prepared: prepare runs the queued load on this
    thread, so the engine is complete when it returns and processing never installs one. */
std::unique_ptr<juce::dsp::Convolution> makeConvolution (juce::dsp::ConvolutionMessageQueue& loader,
                                                         juce::AudioBuffer<float>&& ir, double irRate,
                                                         double rate, int maxBlockSize)
{
    using juce::dsp::Convolution;
    auto convolution = std::make_unique<Convolution> (loader);
    {
        const ScopedQueueWriter writer;
        convolution->loadImpulseResponse (std::move (ir), irRate, Convolution::Stereo::yes,
                                          Convolution::Trim::no, Convolution::Normalise::no);
    }
    convolution->prepare ({ rate, (juce::uint32) std::max (maxBlockSize, 1), 2 });
    return convolution;
}

bool usableRate (double rate) noexcept
{
    return std::isfinite (rate) && rate >= 1.0 && rate <= 1.0e6;
}

} // namespace

juce::AudioBuffer<float> shapeImpulse (const dsp::SampleBuffer& sample, const ImpulseShape& shape)
{
    const auto frames = (std::int64_t) sample.left.size();
    const double rate = sample.sampleRate;
    if (frames < 2 || ! usableRate (rate))
        return {};

    const double stretch = std::clamp ((double) shape.size * 0.01, 0.1, 10.0);
    const auto length = (int) std::max<std::int64_t> (
        2, std::min ((std::int64_t) (kMaxImpulseSeconds * rate), (std::int64_t) ((double) frames * stretch)));

    const double gain = std::pow (10.0, 0.05 * shape.irGain + 0.075) * std::pow (stretch, -0.4);
    const double decayRate = -2.4 / std::max ((double) shape.decay, 0.001);
    const double damping = 2.0 * shape.damp * 0.01;
    const double attack = shape.attack;

    const bool stereo = sample.right.size() == sample.left.size();
    juce::AudioBuffer<float> out (2, length);

    for (int channel = 0; channel < 2; ++channel)
    {
        const float* in = (channel == 1 && stereo) ? sample.right.data() : sample.left.data();
        float* dest = out.getWritePointer (channel);
        double s = 0.0;

        for (int j = 0; j < length; ++j)
        {
            const double p = j / stretch;
            const auto i = (std::int64_t) p;
            double v = 0.0;
            if (i + 1 < frames)
                v = in[i] + (p - (double) i) * (in[i + 1] - in[i]);

            const double t = j / rate;
            if (attack > 0.0 && t < attack)
                v *= t / attack;
            v *= std::exp (t * decayRate);
            s = (s - v) * std::clamp (t * damping, 0.0, 0.98) + v;
            dest[j] = (float) (s * gain);
        }
    }
    return out;
}

ConvolveTone convolveTone (float tone) noexcept
{
    ConvolveTone result;
    const float a = std::abs (tone);
    if (! (a > 0.01f))
        return result;

    const float h = std::clamp (a * 0.16f, 0.0f, 16.0f);
    const int i = std::min ((int) h, 15);
    const float f = h - (float) i;
    const bool bright = tone >= 0.0f;
    const auto& corners = bright ? brightCorners : darkCorners;

    result.active = true;
    result.highPass = bright;
    result.cornerHz = corners[(size_t) i] * std::pow (corners[(size_t) i + 1] / corners[(size_t) i], f);
    result.gain = bright ? 1.0f : darkGains[(size_t) i] + f * (darkGains[(size_t) i + 1] - darkGains[(size_t) i]);
    return result;
}

ConvolveFx::ConvolveFx (std::uint32_t id_)
    : FxUnit (FxType::Convolve, id_)
{
}

ConvolveFx::~ConvolveFx()
{
    delete pending.exchange (nullptr);
    collectRetired();
}

void ConvolveFx::collectRetired() noexcept
{
    for (auto& slot : retired)
        delete slot.exchange (nullptr, std::memory_order_acquire);
}

std::unique_ptr<juce::dsp::Convolution> ConvolveFx::rebuildImpulse()
{
    const auto sample = impulse;
    hasImpulse.store (sample != nullptr, std::memory_order_relaxed);

    const auto plain = [this] (int index) { return values[(size_t) index].load (std::memory_order_relaxed); };
    const ImpulseShape shape { plain (kSize), plain (kAttack), plain (kDecay), plain (kDamp), plain (kIrGain) };

    // The held reference keeps the sample alive, so a new sample can never share its address.
    if (built && sample == builtImpulse && shape == builtShape)
        return {};
    if (sample == nullptr)
        return {};

    auto ir = shapeImpulse (*sample, shape);
    if (ir.getNumSamples() == 0)
        return {}; // too short or no usable rate: the loaded impulse stays

    builtImpulse = sample;
    builtShape = shape;
    built = true;
    ++builds;
    if (loader == nullptr)
        loader = sharedLoaderQueue();
    return makeConvolution (*loader, std::move (ir), sample->sampleRate, sampleRate, maxBlockSize);
}

void ConvolveFx::onPrepare (int newMaxBlockSize)
{
    // Nothing processes the unit while it is prepared: the audio-side state is ours here.
    delete pending.exchange (nullptr, std::memory_order_acquire);
    collectRetired();
    fading.reset();
    active.reset();

    fadeBuffer.setSize (2, (std::max (newMaxBlockSize, 1) + 3) / 4 * 4);
    fadeLength = std::max (1, (int) (kFadeSeconds * sampleRate));
    fadePosition = fadeLength;

    const int preDelaySize = 4 + (int) (2.6 * sampleRate);
    preDelayL.prepare (preDelaySize);
    preDelayR.prepare (preDelaySize);

    built = false;
    active = rebuildImpulse();
    activeUsed = false;
    resetPending = false;
}

void ConvolveFx::refreshImpulse()
{
    collectRetired();

    if (! prepared)
    {
        hasImpulse.store (impulse != nullptr, std::memory_order_relaxed);
        return; // prepare builds it for the rate it will run at
    }

    if (auto next = rebuildImpulse())
        delete pending.exchange (next.release(), std::memory_order_acq_rel);
}

void ConvolveFx::reset()
{
    preDelayL.clear();
    preDelayR.clear();
    toneL.clear();
    toneR.clear();
    fadePosition = fadeLength; // a fading convolution is dropped
    resetPending = resetPending || activeUsed;
}

bool ConvolveFx::retireFading() noexcept
{
    for (auto& slot : retired)
    {
        Convolution* expected = nullptr;
        if (slot.compare_exchange_strong (expected, fading.get(), std::memory_order_release, std::memory_order_relaxed))
        {
            (void) fading.release();
            return true;
        }
    }
    return false;
}

void ConvolveFx::adoptPending() noexcept
{
    if (fading != nullptr && (fadePosition < fadeLength || ! retireFading()))
        return; // one transition at a time

    auto* next = pending.exchange (nullptr, std::memory_order_acq_rel);
    if (next == nullptr)
        return;

    if (active != nullptr)
    {
        fading = std::move (active);
        fadePosition = resetPending ? fadeLength : 0; // a convolution waiting for its reset is not heard again
    }
    active.reset (next);
    activeUsed = false;
    resetPending = false;
}

void ConvolveFx::processConvolution (float* left, float* right, int n) noexcept
{
    if (resetPending)
    {
        if (! tryBeginQueueWrite())
        {
            // A builder is loading an impulse; the reset is tried again next block.
            std::fill (left, left + n, 0.0f);
            std::fill (right, right + n, 0.0f);
            return;
        }
        active->reset();
        endQueueWrite();
        resetPending = false;
        activeUsed = false;
    }

    const bool crossfade = fading != nullptr && fadePosition < fadeLength;
    float* oldL = fadeBuffer.getWritePointer (0);
    float* oldR = fadeBuffer.getWritePointer (1);
    if (crossfade)
    {
        std::memcpy (oldL, left, sizeof (float) * (size_t) n);
        std::memcpy (oldR, right, sizeof (float) * (size_t) n);
    }

    float* channels[] = { left, right };
    juce::dsp::AudioBlock<float> block (channels, 2, (size_t) n);
    active->process (juce::dsp::ProcessContextReplacing<float> (block));
    activeUsed = true;

    if (crossfade)
    {
        float* oldChannels[] = { oldL, oldR };
        juce::dsp::AudioBlock<float> oldBlock (oldChannels, 2, (size_t) n);
        fading->process (juce::dsp::ProcessContextReplacing<float> (oldBlock));

        const float step = 1.0f / (float) fadeLength;
        for (int i = 0; i < n; ++i)
        {
            const float f = std::min ((float) (fadePosition + i + 1) * step, 1.0f);
            left[i] = oldL[i] + f * (left[i] - oldL[i]);
            right[i] = oldR[i] + f * (right[i] - oldR[i]);
        }
        fadePosition += n;
    }
}

void ConvolveFx::process (float* left, float* right, int n, const FxContext&)
{
    if (n <= 0)
        return;

    std::memcpy (dryL.data(), left, sizeof (float) * (size_t) n);
    std::memcpy (dryR.data(), right, sizeof (float) * (size_t) n);

    adoptPending();

    const float level = modulatedValue (kLevel);
    if (active == nullptr || ! hasImpulse.load (std::memory_order_relaxed))
    {
        resetPending = resetPending || activeUsed; // no stale tail when the impulse comes back
        mixDryWet (dryL.data(), dryR.data(), left, right, n, 0.0f, level, 0);
        return;
    }

    const double preDelay = modulatedValue (kPreDelay) * sampleRate;
    if (preDelay >= 0.5)
    {
        const auto delay = (float) (1.0 + preDelay);
        for (int i = 0; i < n; ++i)
        {
            preDelayL.write (left[i]);
            left[i] = preDelayL.readLinear (delay);
            preDelayR.write (right[i]);
            right[i] = preDelayR.readLinear (delay);
        }
    }

    processConvolution (left, right, n);

    const auto tone = convolveTone (modulatedValue (kTone));
    if (tone.active)
    {
        const double g = std::min (std::numbers::pi * tone.cornerHz / sampleRate, 8.0);
        const auto k = (float) (g / (1.0 + g));
        for (int i = 0; i < n; ++i)
        {
            const float lowL = toneL.process (left[i], k);
            const float lowR = toneR.process (right[i], k);
            left[i] = (tone.highPass ? left[i] - lowL : lowL) * tone.gain;
            right[i] = (tone.highPass ? right[i] - lowR : lowR) * tone.gain;
        }
    }

    mixDryWet (dryL.data(), dryR.data(), left, right, n, modulatedValue (kWet), level, 0);
}

} // namespace nemra::fx

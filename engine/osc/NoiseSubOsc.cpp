/*
 * Generates the noise and sub signals of a voice. A noise note begins with start, which sets the
 * generator seeds and read position and clears the filter memory; a render call then picks sample
 * playback or a generator, writes both channels and runs the colour filter over them in place.
 * What has to carry over from one block to the next stays in the oscillator's members, so blocks
 * must be rendered in order. The sub oscillator keeps no state of its own and advances a phase
 * held by the caller.
 */
#include "engine/osc/NoiseSubOsc.h"

#include "engine/dsp/DspHelpers.h"
#include "engine/osc/OscCommon.h"
#include "engine/sample/SampleBuffer.h"
#include "engine/sample/SampleSource.h"
#include "engine/osc/VaOscillator.h"
#include "engine/sample/Wavetable.h"

#include <algorithm>
#include <cmath>

namespace nemra::dsp
{

float prewarpTan (float frequency, float rate) noexcept
{
    // The cap keeps the argument of tan below pi / 2, where tan runs to infinity. A NaN frequency
    // fails the comparison and ends up at 5.
    const float f = frequency >= 5.0f ? std::min (frequency, 0.49f * rate) : 5.0f;
    return std::tan (3.14159265358979f * f / rate);
}

void noiseSubPanGains (float pan, float& left, float& right) noexcept
{
    // Pan 0 gives 1 on both sides; pan 1 gives left 0 and right 2 * 0.82784 = 1.6557.
    left = (1.0f - pan) * (1.0f + 0.17215802f * pan);
    right = (1.0f + pan) * (1.0f - 0.17215802f * pan);
}

} // namespace nemra::dsp

namespace nemra
{

namespace
{

// Xorshift maps 0 to 0, so a generator seeded with 0 would never leave it; a fixed non-zero value
// takes its place.
constexpr std::uint32_t nonZeroState (std::uint32_t x) noexcept
{
    return x != 0 ? x : 0x9e3779b9u;
}

/** Bipolar white value -1..1 of a generator state's top 24 bits. */
float bipolarOf (std::uint32_t state) noexcept
{
    return (float) (state >> 8) * 0x1.0p-23f - 1.0f;
}

} // namespace

float noiseRateRatio (float pitch, float fine, bool pitchTrack, float voicePitch) noexcept
{
    // The lower half covers a far wider range: pitch 0 gives 2^-15.7, almost a standstill, while
    // pitch 1 gives 2^4 = 16. Both slopes meet at ratio 1.
    const float k = pitch < 0.5f ? 31.4f : 8.0f;
    float r = std::exp2 (k * (pitch - 0.5f) + fine / 12.0f);
    // Key 60 leaves the ratio alone; key 72 doubles it.
    if (pitchTrack)
        r *= std::exp2 ((voicePitch - 60.0f) / 12.0f);
    return r;
}

void NoiseOscillator::start (std::uint64_t noteOnSequence, float startPercent, float randomPercent,
                             std::int32_t frameCount) noexcept
{
    // Seeds use the low 32 bits of the sequence and wrap modulo 2^32, so the same number repeats
    // the same noise and the same random start.
    const auto sequence = (std::uint32_t) noteOnSequence;
    leftState = nonZeroState (747796405u * sequence - 1403630843u);
    dsp::xorshift32 (leftState);
    rightState = nonZeroState (12345u - 1640531535u * sequence);

    const float u = (float) (leftState >> 8) * 0x1.0p-24f;
    // Start 50, random 20 and u = 0.5 give 0.5 + 0.1 = 0.6, which is frame 28800 of 48000. A
    // fraction of 1 lands on the end, where renderSample wraps to 0 or, for a one-shot, finishes
    // at once.
    const float fraction = std::clamp (0.01f * startPercent + 0.01f * randomPercent * u, 0.0f, 1.0f);
    readPosition = frameCount > 0 ? (double) fraction * (double) frameCount : 0.0;

    finished = false;
    pink = {};
    brown = {};
    colourState = {};
}

void NoiseOscillator::render (int type, const dsp::SampleBuffer* sample, const dsp::SampleOctaves* octaves,
                              float rateRatio, bool oneShot, float stereo, float colour, float* left, float* right,
                              int n) noexcept
{
    if (n <= 0)
        return;

    type = std::clamp (type, (int) noiseSample, (int) noiseGeiger);
    // This has to follow the clamp, because a type below 0 becomes the sample type and may still
    // come without a sample.
    if (type == noiseSample && sample == nullptr)
        type = noiseWhite;

    if (type == noiseSample)
        renderSample (*sample, octaves, rateRatio, oneShot, left, right, n);
    else
        renderGenerated (type, stereo, left, right, n);

    applyColour (colour, left, right, n);
}

void NoiseOscillator::renderGenerated (int type, float stereo, float* left, float* right, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const std::uint32_t a = dsp::xorshift32 (leftState) >> 8;
        // Steps even at stereo 0, so the right generator's sequence does not depend on the stereo
        // setting.
        dsp::xorshift32 (rightState);
        const float wl = (float) a * 0x1.0p-23f - 1.0f;
        const float wr = wl + stereo * (bipolarOf (rightState) - wl);

        if (type == noiseGeiger)
        {
            // About 0.15 % of samples click, some 66 per second at 44100 Hz. The two thresholds
            // mark the same draws, 2 * 0.0015 - 1 = -0.997, so at stereo 0 both channels click
            // together.
            left[i] = (float) a * 0x1.0p-24f < 0.0015000105f ? -0.9f : 0.0f;
            right[i] = wr < -0.997f ? -0.9f : 0.0f;
            continue;
        }

        float* out[2] = { left, right };
        const float w[2] = { wl, wr };
        for (int c = 0; c < 2; ++c)
        {
            switch (type)
            {
                case noisePink:
                {
                    // Sums three one-pole low-passes and a little direct white noise to get a
                    // falling spectrum; the pole nearest 1 has the lowest corner.
                    auto& b = pink[(size_t) c];
                    b[0] = 0.99765f * b[0] + 0.099046f * w[c];
                    b[1] = 0.963f * b[1] + 0.2965164f * w[c];
                    b[2] = 0.57f * b[2] + 1.0526913f * w[c];
                    out[c][i] = 0.0802f * (b[0] + b[1] + b[2] + 0.1848f * w[c]);
                    break;
                }
                case noiseBrown:
                {
                    float& s = brown[(size_t) c];
                    // The factor 0.998 leaks the running sum so that it stays bounded: a constant
                    // input of 1 would settle at 0.01996 / 0.002 = 9.98.
                    s = 0.998f * s + 0.01996f * w[c];
                    if (std::abs (s) < dsp::kFlushThreshold)
                    {
                        s = 0.0f;
                        out[c][i] = 0.0f;
                    }
                    else
                    {
                        out[c][i] = 0.895f * s;
                    }
                    break;
                }
                default:
                    out[c][i] = 0.6f * w[c];
                    break;
            }
        }
    }
}

void NoiseOscillator::renderSample (const dsp::SampleBuffer& sample, const dsp::SampleOctaves* octaves,
                                    float rateRatio, bool oneShot, float* left, float* right, int n) noexcept
{
    const auto frames = (std::int32_t) sample.left.size();
    // A finished one-shot stays silent until start clears the flag, even if oneShot is switched
    // off meanwhile.
    if (frames <= 3 || finished)
    {
        std::fill_n (left, n, 0.0f);
        std::fill_n (right, n, 0.0f);
        return;
    }

    const double step = (double) rateRatio * sample.sampleRate / (double) sampleRate;

    // Far above the root the player reads a halved copy: copy L - 1 at position p / 2^L.
    const std::vector<float>* dataLeft = &sample.left;
    const std::vector<float>* dataRight = sample.right.empty() ? &sample.left : &sample.right;
    double scale = 1.0;
    // The margin above 1 makes the level at least 1, so level - 1 is a valid index. A step of 3
    // has log2 1.585, hence level 2 and scale 0.25, and the copy is read 0.75 frames apart; a step
    // of exactly 2 stays at level 1.
    if (step > 1.0001 && octaves != nullptr && ! octaves->octaves.empty())
    {
        const int copies = (int) octaves->octaves.size();
        const int level = std::min ((int) std::ceil (std::log2 (step) - 0.0001), copies);
        const dsp::SampleBuffer& copy = octaves->octaves[(size_t) level - 1];
        if (! copy.left.empty())
        {
            dataLeft = &copy.left;
            dataRight = copy.right.empty() ? &copy.left : &copy.right;
            scale = 1.0 / (double) (1 << level);
        }
    }
    const auto lengthLeft = (std::int32_t) dataLeft->size();
    const auto lengthRight = (std::int32_t) dataRight->size();

    // Counts in frames of the full-length sample whichever copy is read, so the copy can change
    // between blocks while the position stays valid.
    double p = readPosition;
    for (int i = 0; i < n; ++i)
    {
        if (p >= (double) frames)
        {
            if (oneShot)
            {
                finished = true;
                std::fill (left + i, left + n, 0.0f);
                std::fill (right + i, right + n, 0.0f);
                break;
            }
            // A large step can pass the end by more than one length, which a single subtraction
            // would not undo.
            p = std::fmod (p, (double) frames);
        }
        const double q = p * scale;
        const auto index = (std::int32_t) q;
        const auto frac = (float) (q - (double) index);
        left[i] = dsp::readSinc (dataLeft->data(), lengthLeft, index, frac);
        right[i] = dsp::readSinc (dataRight->data(), lengthRight, index, frac);
        p += step;
    }
    readPosition = p;
}

void NoiseOscillator::applyColour (float colour, float* left, float* right, int n) noexcept
{
    if (std::abs (colour - 0.5f) <= 0.01f)
        return;

    const bool lowpass = colour < 0.5f;
    // Colour 0.25 gives a low-pass at 20000 * 2^-5 = 625 Hz, 0.75 a high-pass at 20 * 2^5 = 640
    // Hz.
    const float fc = lowpass ? 20000.0f * std::exp2 (-20.0f * (0.5f - colour)) : 20.0f * std::exp2 (10.0f * (2.0f * colour - 1.0f));
    const float g = dsp::prewarpTan (fc, sampleRate);
    const float a = g / (1.0f + g);

    float* channels[2] = { left, right };
    for (int c = 0; c < 2; ++c)
    {
        float z = colourState[(size_t) c];
        float* x = channels[c];
        for (int i = 0; i < n; ++i)
        {
            // One-pole trapezoidal filter: the state moves twice as far as the output, in line
            // with the prewarped g. The high-pass is the input minus the low-pass.
            const float v = x[i] - z;
            const float lp = z + a * v;
            z = dsp::flushTiny (z + 2.0f * a * v);
            x[i] = lowpass ? lp : x[i] - lp;
        }
        colourState[(size_t) c] = z;
    }
}

void renderSubOscillator (float& phase, int shape, float increment, float* out, int n) noexcept
{
    const dsp::Wavetable& table = *dsp::subOscillatorWavetable();
    const int level = dsp::mipLevelForIncrement (increment);
    // The silent path leaves phase where it was.
    if (level < 0 || n <= 0)
    {
        std::fill_n (out, std::max (n, 0), 0.0f);
        return;
    }

    const auto& mip = table.levels[(size_t) level];
    const float* cycle = mip.cycle (std::clamp (shape, 0, table.frameCount - 1));
    const int size = mip.tableSize;

    for (int i = 0; i < n; ++i)
    {
        out[i] = dsp::cubicRead (cycle, size, phase);
        phase += increment;
        if (phase >= 1.0f)
            phase -= 1.0f;
    }
}

} // namespace nemra

/*
 * Models plucked strings as feedback delay loops. A pluck writes one period of shaped noise and
 * sine into each circular line, and rendering then sends it round through a fractional read, a
 * one-pole low-pass, an optional allpass chain and a loop gain before writing it back. The string
 * count and random detunes fixed at the pluck are reused by each block, so start has to run before
 * render makes sound. A block works on copies of the loop state, which are flushed and stored
 * again at its end.
 */
#include "engine/osc/StringOscillator.h"

#include "engine/dsp/DspHelpers.h"
#include "engine/osc/VaOscillator.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace nemra::dsp
{

namespace
{

constexpr float piF = 3.14159265358979f;

// The floor on the increment keeps the period, its reciprocal, finite: 0.00001 gives at most
// 100000 samples. An offset of 12 semitones doubles the increment.
float stringIncrement(const OscRenderSettings& settings, int k, int count, const float* randoms) noexcept
{
    return std::max(0.00001f, settings.increment * std::exp2(unisonSemitones(settings, k, count, randoms) / 12.0f));
}

int roundHalfAway(float x) noexcept
{
    return (int) std::round(x);
}

/** Flushes the n samples written last before write, which are the only ones of the delay line that
    have not been flushed yet. */
void flushWritten(std::vector<float>& buffer, int write, int n) noexcept
{
    const auto flush = [](float* x, float* end)
    {
        for (; x != end; ++x)
            *x = flushTiny(*x);
    };
    const int length = (int) buffer.size();
    // A negative from means the block wrapped. With length 100, write 10 and n 30, from is -20, so
    // 80..99 are flushed first and then 0..9. A block longer than the line covers each slot once.
    const int from = write - std::min(n, length);
    if (from < 0)
        flush(buffer.data() + from + length, buffer.data() + length);
    flush(buffer.data() + std::max(from, 0), buffer.data() + write);
}

} // namespace

void StringOscillator::allocate(float rate, float lowestHz)
{
    sampleRate = rate;
    // At 48000 Hz and 20 Hz this is 2400 + 16 = 2416 samples. The spare samples leave room for the
    // margins of 8 in start and 4 in render.
    const int length = (int) std::ceil(rate / std::max(5.0f, lowestHz)) + 16;
    for (auto& line : strings)
    {
        line = Line {};
        line.buffer.assign((size_t) length, 0.0f);
    }
}

void StringOscillator::start(const OscRenderSettings& settings, const StringSettings& string, std::uint32_t seed) noexcept
{
    if (!isAllocated())
        return;

    // The low bit is set because a xorshift generator started at zero would return zero forever.
    noise = lowbias32(seed) | 1u;
    fillUnisonRandoms(randoms.data(), seed ^ 0x51AFu);
    // Render takes its string count from here, not from later settings, so a unison change during
    // a note does not run strings that were not plucked.
    count = std::clamp(settings.unisonCount, 1, maxStrings);

    const int length = delayLength();
    const float h = std::clamp(string.excitation, 0.0f, 1.0f);
    // Excitation moves the burst from a soft sine arc to bright noise. At 0 the noise is smoothed
    // with 0.03 and has gain 0.25; at 1 the smoothing factor is 1, so the noise passes unfiltered
    // and the sine is gone.
    const float smoothing = 0.03f + 0.97f * h * h;
    const float noiseGain = 0.25f + 0.75f * h;
    const float sineGain = 1.0f - h;
    const float pick = 0.02f + 0.46f * std::clamp(string.position, 0.0f, 1.0f);

    for (int k = 0; k < count; ++k)
    {
        Line& line = strings[(size_t) k];
        std::fill(line.buffer.begin(), line.buffer.end(), 0.0f);
        line.lowpass = line.dcOut = line.dcIn = 0.0f;
        line.apIn.fill(0.0f);
        line.apOut.fill(0.0f);

        const float inc = stringIncrement(settings, k, count, randoms.data());
        // The period is rounded to whole samples, so an increment of 0.01 gives 100. It stays 8
        // below the line length so that writeIndex is a valid slot, and at least 2 so that the
        // clamp of q below has a valid range.
        int period = std::min(roundHalfAway(std::min(1.0f / inc, 1.0e6f)), length - 8);
        period = period < 2 ? 2 : period;
        float* buffer = line.buffer.data();

        float r = 0.0f;
        for (int m = 0; m < period; ++m)
        {
            // Reading the random word as signed and scaling it by 2^-31 gives noise in -1..1.
            const float w = (float) (std::int32_t) xorshift32(noise) * 0x1.0p-31f;
            r += (w - r) * smoothing;
            buffer[m] = 0.8f * sineGain * std::sin(piF * (float) m / (float) period) + noiseGain * r;
        }

        const int q = std::clamp(roundHalfAway(pick * (float) period), 1, period - 1);
        // Subtracting a copy delayed by q weakens the harmonics that have a node at the pick
        // point. Position 0.2 gives pick 0.112, so a period of 100 uses q = 11. The loop runs
        // downward because buffer[i - q] must still hold its unfiltered value; the first q samples
        // stay as they are.
        for (int i = period - 1; i >= q; --i)
            buffer[i] -= buffer[i - q];

        // The low-pass and the allpass stages pass a constant at full gain, so an offset left in
        // the burst would circulate and fade only through the loop gain.
        float mean = 0.0f;
        for (int m = 0; m < period; ++m)
            mean += buffer[m];
        mean /= (float) period;
        // The small starting peak avoids a division by zero if the burst is flat. Otherwise each
        // string starts with a peak of 1, whatever the excitation and pick position.
        float peak = 0.000001f;
        for (int m = 0; m < period; ++m)
        {
            buffer[m] -= mean;
            peak = std::max(peak, std::abs(buffer[m]));
        }
        for (int m = 0; m < period; ++m)
            buffer[m] /= peak;

        // The first write lands just after the burst, so a read one period behind it begins at the
        // start of the burst.
        line.writeIndex = period;
    }
}

namespace
{

/** One string's loop for a block, in locals. */
struct LineRun
{
    float* buffer = nullptr;
    int write = 0;
    // Distance in samples, with a fraction, from the write position back to the read position;
    // render keeps it within 2..length - 4.
    float delay = 2.0f;
    float loopGain = 0.0f;
    float lowpass = 0.0f;
    float dcIn = 0.0f;
    float dcOut = 0.0f;
    float gL = 0.0f;
    float gR = 0.0f;
    float gM = 0.0f;
    std::array<float, StringOscillator::allpassStages> apIn {};
    std::array<float, StringOscillator::allpassStages> apOut {};
};

/** Iterations between a sample's delay read and its write in the pipelined renderLines. */
template <bool Stiff>
constexpr int skewDepth = (Stiff ? StringOscillator::allpassStages : 0) + 1;

/** Count strings side by side: each string runs the same operations in the same order as alone,
    and the outputs add up per sample in string order as they would string after string.
    With skew, the samples are software-pipelined: iteration t runs the delay read and low-pass
    of sample t, allpass stage st of sample t - 1 - st and the write and output of sample
    t - skewDepth, so that no stage waits on another of the same iteration. Writes then lag
    reads by skewDepth samples, so every delay must be at least skewDepth + 2; without skew,
    each sample runs through all its stages before the next starts. */
template <int Count, bool Stiff>
void renderLines(std::array<LineRun, StringOscillator::maxStrings>& lines, int length, float a, float g,
                 float* left, float* right, float* mono, int n, bool skew) noexcept
{
    constexpr int stages = Stiff ? StringOscillator::allpassStages : 0;
    constexpr int depth = skewDepth<Stiff>;

    std::array<LineRun, Count> run;
    // Write slot of the sample being read. With skew it runs ahead of line.write by up to depth
    // samples, so the read distance still refers to the sample's own slot.
    std::array<int, Count> readWrite {};
    for (int k = 0; k < Count; ++k)
    {
        run[(size_t) k] = lines[(size_t) k];
        readWrite[(size_t) k] = run[(size_t) k].write;
    }
    // pipe[k][s]: the value handed from stage s (0 = low-pass, then the allpass stages) to the next.
    std::array<std::array<float, stages + 1>, Count> pipe {};

    // Runs the stages of iteration t; guarded, only those of samples from..to-1.
    auto step = [&](auto guarded, int t, int from, int to)
    {
        constexpr bool guard = decltype(guarded)::value;
        // Within an iteration the stages run from last to first: write, allpass chain, then read.
        // Each one thus takes the pipe value left by the previous iteration before it is
        // overwritten.
        const int o = t - depth;
        if (! guard || (o >= from && o < to))
        {
            float l = left[o];
            float r = right[o];
            float m = mono != nullptr ? mono[o] : 0.0f;
            for (int k = 0; k < Count; ++k)
            {
                LineRun& line = run[(size_t) k];
                const float y = pipe[(size_t) k][stages];
                line.buffer[line.write] = y;
                line.write = line.write + 1 == length ? 0 : line.write + 1;

                // This DC blocker shapes the output alone. The line receives the unblocked y, so
                // the blocker adds no phase shift to the loop and does not affect its tuning.
                const float out = y - line.dcIn + 0.995f * line.dcOut;
                line.dcIn = y;
                line.dcOut = out;
                l += out * line.gL;
                r += out * line.gR;
                m += out * line.gM;
            }
            left[o] = l;
            right[o] = r;
            if (mono != nullptr)
                mono[o] = m;
        }
        if constexpr (Stiff)
        {
            // Going down through the stages lets each one read pipe[k][st] before stage st - 1
            // replaces it with the next sample's value.
            for (int st = stages - 1; st >= 0; --st)
            {
                if (guard && (t - 1 - st < from || t - 1 - st >= to))
                    continue;
                for (int k = 0; k < Count; ++k)
                {
                    LineRun& line = run[(size_t) k];
                    const float y = pipe[(size_t) k][(size_t) st];
                    const float out = g * y + line.apIn[(size_t) st] - g * line.apOut[(size_t) st];
                    line.apIn[(size_t) st] = y;
                    line.apOut[(size_t) st] = out;
                    pipe[(size_t) k][(size_t) st + 1] = out;
                }
            }
        }
        if (! guard || (t >= from && t < to))
        {
            for (int k = 0; k < Count; ++k)
            {
                LineRun& line = run[(size_t) k];
                const float* buffer = line.buffer;
                int& w = readWrite[(size_t) k];
                // With length 100, w 10 and delay 20.25, p becomes 89.75, which reads a quarter of
                // slot 89 and three quarters of slot 90.
                float p = (float) w - line.delay;
                if (p < 0.0f)
                    p += (float) length;
                int j = (int) p;
                const float f = p - (float) j;
                // Adding length to a tiny negative p can round to exactly length, which has to map
                // to slot 0.
                j = j >= length ? j - length : j;
                const int next = j + 1 == length ? 0 : j + 1;
                const float x = buffer[j] + f * (buffer[next] - buffer[j]);
                w = w + 1 == length ? 0 : w + 1;

                line.lowpass += (x - line.lowpass) * a;
                pipe[(size_t) k][0] = line.lowpass * line.loopGain;
            }
        }
    };

    if (skew)
    {
        // For n below depth the unguarded loop is empty, and the guarded loops handle samples that
        // enter and leave the pipe together.
        const int steady = std::max(n, depth);
        int t = 0;
        for (; t < depth; ++t)
            step(std::true_type {}, t, 0, n);
        for (; t < steady; ++t)
            step(std::false_type {}, t, 0, n);
        // No new samples are read here; the last depth iterations drain the pipe so that nothing
        // is left in it between blocks.
        for (; t < n + depth; ++t)
            step(std::true_type {}, t, 0, n);
    }
    else
    {
        // The range i..i + 1 lets each stage run once for sample i, so its write is done before
        // the next read. Very short delays need this.
        for (int i = 0; i < n; ++i)
            for (int t = i; t <= i + depth; ++t)
                step(std::true_type {}, t, i, i + 1);
    }

    for (int k = 0; k < Count; ++k)
        lines[(size_t) k] = run[(size_t) k];
}

template <bool Stiff>
void renderLines(std::array<LineRun, StringOscillator::maxStrings>& lines, int count, int length, float a, float g,
                 float* left, float* right, float* mono, int n) noexcept
{
    // One short string switches all of them to the unskewed path. The limit is 7 samples with the
    // allpass stages and 3 without.
    bool skew = true;
    for (int k = 0; k < count; ++k)
        skew = skew && lines[(size_t) k].delay >= (float) (skewDepth<Stiff> + 2);

    switch (count)
    {
        case 1: renderLines<1, Stiff>(lines, length, a, g, left, right, mono, n, skew); break;
        case 2: renderLines<2, Stiff>(lines, length, a, g, left, right, mono, n, skew); break;
        case 3: renderLines<3, Stiff>(lines, length, a, g, left, right, mono, n, skew); break;
        default: renderLines<4, Stiff>(lines, length, a, g, left, right, mono, n, skew); break;
    }
}

} // namespace

void StringOscillator::render(const OscRenderSettings& settings, const StringSettings& string, float* left,
                              float* right, float* mono, int n) noexcept
{
    // Clearing comes before the early return, so mono holds silence even when no string is
    // running.
    if (mono != nullptr)
        std::fill_n(mono, n, 0.0f);
    if (!isAllocated() || count < 1)
        return;

    const float c = std::clamp(string.brightness, 0.0f, 1.0f);
    const float a = 0.08f + 0.92f * c * c;
    // Low-frequency delay of the one-pole filter. Brightness 0.5 gives a = 0.31 and about 2.23
    // samples.
    const float lowpassDelay = (1.0f - a) / a;
    const float s = std::clamp(string.stiffness, 0.0f, 1.0f);
    const float g = -0.65f * s;
    const bool stiff = string.stiffness > 0.001f;
    // Each allpass stage delays low frequencies by (1 - g) / (1 + g) samples. At full stiffness g
    // is -0.65, which makes about 4.71 per stage and 18.9 for the four.
    const float allpassDelay = stiff ? 4.0f * (1.0f + 0.65f * s) / (1.0f - 0.65f * s) : 0.0f;
    // Decay time in seconds, from 0.05 to 20 on an exponential scale; a setting of 0.5 gives 1
    // second.
    const float decayTime = 0.05f * std::pow(400.0f, std::clamp(string.decay, 0.0f, 1.0f));

    const int length = delayLength();
    const int used = std::min(count, maxStrings);
    const UnisonVoiceGains gains(settings, used);

    std::array<LineRun, maxStrings> runs;
    for (int k = 0; k < used; ++k)
    {
        const Line& line = strings[(size_t) k];
        LineRun& run = runs[(size_t) k];
        const float inc = stringIncrement(settings, k, used, randoms.data());
        // The filters' own delay is taken off the period so that the whole loop stays in tune: a
        // period of 100 at brightness 0.5 without stiffness reads 97.77 samples back. Where the
        // floor of 2 applies, the loop is longer than the period and sounds flat.
        float delay = 1.0f / inc - lowpassDelay - allpassDelay;
        run.delay = delay < 2.0f ? 2.0f : std::min(delay, (float) (length - 4));
        // Gain per trip that brings the string down by 60 dB after decayTime. At 100 Hz and 1
        // second there are 100 trips, so each one multiplies by 10^-0.03, about 0.933.
        run.loopGain = flushTiny(std::pow(10.0f, -3.0f / (inc * sampleRate * decayTime)));
        run.gL = gains.left[(size_t) k];
        run.gR = gains.right[(size_t) k];
        run.gM = gains.mono[(size_t) k];
        run.buffer = strings[(size_t) k].buffer.data();
        run.write = line.writeIndex;
        run.lowpass = line.lowpass;
        run.dcIn = line.dcIn;
        run.dcOut = line.dcOut;
        run.apIn = line.apIn;
        run.apOut = line.apOut;
    }

    if (stiff)
        renderLines<true>(runs, used, length, a, g, left, right, mono, n);
    else
        renderLines<false>(runs, used, length, a, g, left, right, mono, n);

    // Within a block the loop may pass through denormals, never beyond it: the states it keeps
    // and what it wrote to the delay line are flushed once here.
    for (int k = 0; k < used; ++k)
    {
        Line& line = strings[(size_t) k];
        const LineRun& run = runs[(size_t) k];
        line.writeIndex = run.write;
        line.lowpass = flushTiny(run.lowpass);
        line.dcIn = flushTiny(run.dcIn);
        line.dcOut = flushTiny(run.dcOut);
        for (int st = 0; st < allpassStages; ++st)
        {
            line.apIn[(size_t) st] = flushTiny(run.apIn[(size_t) st]);
            line.apOut[(size_t) st] = flushTiny(run.apOut[(size_t) st]);
        }
        // run.write has already moved on by n, so the n slots behind it are the ones this block
        // wrote.
        flushWritten(line.buffer, run.write, n);
    }
}

} // namespace nemra::dsp

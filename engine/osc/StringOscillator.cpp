#include "engine/osc/StringOscillator.h"

#include "engine/dsp/DspHelpers.h"
#include "engine/osc/VaOscillator.h"

#include <algorithm>
#include <cmath>

namespace nemra::dsp
{

namespace
{

constexpr float piF = 3.14159265358979f;

float stringIncrement(const OscRenderSettings& settings, int k, int count, const float* randoms) noexcept
{
    return std::max(0.00001f, settings.increment * std::exp2(unisonSemitones(settings, k, count, randoms) / 12.0f));
}

int roundHalfAway(float x) noexcept
{
    return (int) std::round(x);
}

} // namespace

void StringOscillator::allocate(float rate, float lowestHz)
{
    sampleRate = rate;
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

    noise = lowbias32(seed) | 1u;
    fillUnisonRandoms(randoms.data(), seed ^ 0x51AFu);
    count = std::clamp(settings.unisonCount, 1, maxStrings);

    const int length = delayLength();
    const float h = std::clamp(string.excitation, 0.0f, 1.0f);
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
        int period = std::min(roundHalfAway(std::min(1.0f / inc, 1.0e6f)), length - 8);
        period = period < 2 ? 2 : period;
        float* buffer = line.buffer.data();

        float r = 0.0f;
        for (int m = 0; m < period; ++m)
        {
            const float w = (float) (std::int32_t) xorshift32(noise) * 0x1.0p-31f;
            r += (w - r) * smoothing;
            buffer[m] = 0.8f * sineGain * std::sin(piF * (float) m / (float) period) + noiseGain * r;
        }

        const int q = std::clamp(roundHalfAway(pick * (float) period), 1, period - 1);
        for (int i = period - 1; i >= q; --i)
            buffer[i] -= buffer[i - q];

        float mean = 0.0f;
        for (int m = 0; m < period; ++m)
            mean += buffer[m];
        mean /= (float) period;
        float peak = 0.000001f;
        for (int m = 0; m < period; ++m)
        {
            buffer[m] -= mean;
            peak = std::max(peak, std::abs(buffer[m]));
        }
        for (int m = 0; m < period; ++m)
            buffer[m] /= peak;

        line.writeIndex = period;
    }
}

void StringOscillator::render(const OscRenderSettings& settings, const StringSettings& string, float* left,
                              float* right, float* mono, int n) noexcept
{
    if (mono != nullptr)
        std::fill_n(mono, n, 0.0f);
    if (!isAllocated() || count < 1)
        return;

    const float c = std::clamp(string.brightness, 0.0f, 1.0f);
    const float a = 0.08f + 0.92f * c * c;
    const float lowpassDelay = (1.0f - a) / a;
    const float s = std::clamp(string.stiffness, 0.0f, 1.0f);
    const float g = -0.65f * s;
    const int stages = string.stiffness > 0.001f ? allpassStages : 0;
    const float allpassDelay = stages > 0 ? 4.0f * (1.0f + 0.65f * s) / (1.0f - 0.65f * s) : 0.0f;
    const float decayTime = 0.05f * std::pow(400.0f, std::clamp(string.decay, 0.0f, 1.0f));

    const int length = delayLength();
    const UnisonVoiceGains gains(settings, count);

    for (int k = 0; k < count; ++k)
    {
        Line& line = strings[(size_t) k];
        const float inc = stringIncrement(settings, k, count, randoms.data());
        float delay = 1.0f / inc - lowpassDelay - allpassDelay;
        delay = delay < 2.0f ? 2.0f : std::min(delay, (float) (length - 4));
        const float loopGain = std::pow(10.0f, -3.0f / (inc * sampleRate * decayTime));
        const float gL = gains.left[(size_t) k];
        const float gR = gains.right[(size_t) k];
        const float gM = gains.mono[(size_t) k];

        float* buffer = line.buffer.data();
        int write = line.writeIndex;
        float lowpass = line.lowpass;
        float dcIn = line.dcIn;
        float dcOut = line.dcOut;

        for (int i = 0; i < n; ++i)
        {
            float r = (float) write - delay;
            if (r < 0.0f)
                r += (float) length;
            int j = (int) r;
            const float f = r - (float) j;
            j = j >= length ? j - length : j;
            const int next = j + 1 == length ? 0 : j + 1;
            const float x = buffer[j] + f * (buffer[next] - buffer[j]);

            lowpass += (x - lowpass) * a;
            float y = lowpass * loopGain;
            for (int st = 0; st < stages; ++st)
            {
                const float out = g * y + line.apIn[(size_t) st] - g * line.apOut[(size_t) st];
                line.apIn[(size_t) st] = y;
                line.apOut[(size_t) st] = out;
                y = out;
            }

            y = flushTiny(y);
            buffer[write] = y;
            write = write + 1 == length ? 0 : write + 1;

            const float o = y - dcIn + 0.995f * dcOut;
            dcIn = y;
            dcOut = o;
            left[i] += o * gL;
            right[i] += o * gR;
            if (mono != nullptr)
                mono[i] += o * gM;
        }

        line.writeIndex = write;
        line.lowpass = lowpass;
        line.dcIn = dcIn;
        line.dcOut = dcOut;
    }
}

} // namespace nemra::dsp

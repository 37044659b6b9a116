#include "engine/osc/AdditiveOscillator.h"

#include "engine/osc/VaOscillator.h"

#include <algorithm>
#include <cmath>

namespace nemra::dsp
{

void AdditiveOscillator::start(const OscRenderSettings&, float phase, float phaseRandom, std::uint32_t seed) noexcept
{
    fillUnisonRandoms(randoms.data(), seed);
    std::uint32_t h = lowbias32(seed ^ 0xADD1u);
    for (auto& p : phases)
        p = nextStartPhase(h, phase, phaseRandom);
    cachedCount = -1;
}

void AdditiveOscillator::buildTable(const AdditiveSettings& s, float maxIncrement) noexcept
{
    const int allowed = std::max(1, (int) (0.45f / std::max(maxIncrement, 0.000001f)));
    const int count = std::clamp(std::min(s.partials, allowed), 1, maxPartials);

    if (count == cachedCount && std::abs(s.tilt - cached.tilt) < 0.002f
        && std::abs(s.oddEven - cached.oddEven) < 0.004f && std::abs(s.formant - cached.formant) < 0.002f)
        return;
    cached = s;
    cachedCount = count;

    const float t = std::clamp(s.tilt, 0.0f, 1.0f);
    const float e = t < 0.5f ? 2.0f * t : 1.0f + 4.0f * (t - 0.5f);
    const float oddGain = std::clamp(1.0f - std::max(s.oddEven, 0.0f), 0.0f, 1.0f);
    const float evenGain = std::clamp(1.0f + std::min(s.oddEven, 0.0f), 0.0f, 1.0f);
    const bool formant = s.formant > 0.001f;
    const float centre = 2.0f + 46.0f * s.formant * s.formant;
    const float width = 1.6f + 13.8f * s.formant * s.formant;

    const float* sine = sineTable().data();
    std::fill(table.begin(), table.end(), 0.0f);
    for (int n = 1; n <= count; ++n)
    {
        float a = std::pow((float) n, -e);
        if (n >= 2)
            a *= (n % 2 == 1) ? oddGain : evenGain;
        if (formant)
        {
            const float u = ((float) n - centre) / width;
            a *= 1.0f + 6.0f * std::exp(-u * u);
        }
        if (a == 0.0f)
            continue;
        for (int j = 0; j < tableSize; ++j)
            table[(size_t) j] += a * sine[(4 * n * j) & (kSineTableSize - 1)];
    }

    float peak = 0.000001f;
    for (int j = 0; j < tableSize; ++j)
        peak = std::max(peak, std::abs(table[(size_t) j]));
    for (int j = 0; j < tableSize; ++j)
        table[(size_t) j] /= peak;
    table[tableSize] = table[0];
}

void AdditiveOscillator::render(const OscRenderSettings& settings, const AdditiveSettings& additive, float* left,
                                float* right, float* mono, int n) noexcept
{
    const int count = std::clamp(settings.unisonCount, 1, kMaxUnison);
    std::array<float, kMaxUnison> increments {};
    float highest = 0.0f;
    for (int k = 0; k < count; ++k)
    {
        increments[(size_t) k] = settings.increment * std::exp2(unisonSemitones(settings, k, count, randoms.data()) / 12.0f);
        highest = std::max(highest, increments[(size_t) k]);
    }
    buildTable(additive, 1.01f * highest);

    const UnisonVoiceGains gains(settings, count);
    if (mono != nullptr)
        std::fill_n(mono, n, 0.0f);

    for (int k = 0; k < count; ++k)
    {
        const float gL = gains.left[(size_t) k];
        const float gR = gains.right[(size_t) k];
        const float gM = gains.mono[(size_t) k];
        const double inc = (double) increments[(size_t) k];
        double phase = phases[(size_t) k];
        for (int i = 0; i < n; ++i)
        {
            const double pos = phase * tableSize;
            const int j = (int) pos;
            const float y = table[(size_t) j] + (float) (pos - (double) j) * (table[(size_t) j + 1] - table[(size_t) j]);
            left[i] += y * gL;
            right[i] += y * gR;
            if (mono != nullptr)
                mono[i] += y * gM;
            phase = advancePhase(phase, inc);
        }
        phases[(size_t) k] = phase;
    }
}

} // namespace nemra::dsp

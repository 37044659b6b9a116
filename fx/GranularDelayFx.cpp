#include "fx/GranularDelayFx.h"

#include "engine/dsp/DspHelpers.h"
#include "fx/FxDsp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace nemra::fx
{

namespace
{

enum Param
{
    kWet = 0, kLevel = 1,
    kTime = 3, kGrain, kPitch, kSpray, kFeedback, kDensity
};

} // namespace

GranularDelayFx::GranularDelayFx (std::uint32_t id_)
    : FxUnit (FxType::GranularDelay, id_)
{
}

void GranularDelayFx::onPrepare (int)
{
    const int size = 12 + (int) std::floor (3.0 * sampleRate);
    lineL.prepare (size);
    lineR.prepare (size);
}

void GranularDelayFx::reset()
{
    lineL.clear();
    lineR.clear();
    for (auto& g : grains)
        g.active = false;
}

int GranularDelayFx::activeGrains() const noexcept
{
    return (int) std::count_if (grains.begin(), grains.end(), [] (const Grain& g) { return g.active; });
}

float GranularDelayFx::nextRandom() noexcept
{
    return dsp::unipolarRandom (random);
}

void GranularDelayFx::process (float* left, float* right, int n, const FxContext&)
{
    std::memcpy (dryL.data(), left, sizeof (float) * (size_t) n);
    std::memcpy (dryR.data(), right, sizeof (float) * (size_t) n);

    const auto rate = (float) sampleRate;
    const float ratio = std::exp2 (modulatedValue (kPitch) / 12.0f);
    const float grainLength = std::max (modulatedValue (kGrain) * rate, 64.0f);
    const float interval = grainLength / (0.2f + 0.038f * modulatedValue (kDensity));
    const float baseDelay = modulatedValue (kTime) * rate;
    const float spray = modulatedValue (kSpray) / 100.0f;
    const float feedback = 0.0045f * modulatedValue (kFeedback);
    const auto maxDelay = (float) (lineL.size() - 3);
    constexpr float pi = std::numbers::pi_v<float>;

    for (int i = 0; i < n; ++i)
    {
        spawnAccumulator += 1.0f;
        if (spawnAccumulator >= interval)
        {
            spawnAccumulator -= interval;
            const auto free = std::find_if (grains.begin(), grains.end(), [] (const Grain& g) { return ! g.active; });
            if (free != grains.end())
            {
                const float u1 = nextRandom();
                const float u2 = nextRandom();
                *free = { true, 0.0f, grainLength, baseDelay * (1.0f + spray * u1), 1.4f * u2 - 0.7f };
            }
        }

        float outL = 0.0f, outR = 0.0f;
        for (auto& g : grains)
        {
            if (! g.active)
                continue;

            const float window = std::sin (pi * g.position / g.length);
            const float d = std::min (std::max (g.delay - g.position * (ratio - 1.0f), 2.0f), maxDelay);
            outL += lineL.readLinear (d) * window * (1.0f - g.pan);
            outR += lineR.readLinear (d) * window * (1.0f + g.pan);

            g.position += 1.0f;
            if (g.position >= g.length)
                g.active = false;
        }

        lineL.write (dsp::flushTiny (left[i] + feedback * outL));
        lineR.write (dsp::flushTiny (right[i] + feedback * outR));
        left[i] = 0.5f * outL;
        right[i] = 0.5f * outR;
    }

    mixDryWet (dryL.data(), dryR.data(), left, right, n, modulatedValue (kWet), modulatedValue (kLevel), 0);
}

} // namespace nemra::fx

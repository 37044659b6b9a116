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

// What the lines hold saturates from +12 dBFS towards +17 dBFS: up to four grains, each weighted
// by up to 1.7, can add up what they read.
constexpr float kLoopKnee = 4.0f;
constexpr float kLoopSpan = 3.0f;

// A pass round the loop keeps at most 90 % of its energy (-0.46 dB), whatever the grains add up to.
constexpr float kLoopGainCeiling = 0.9f;

// Grains read the lowest frequencies alike (their delays differ by less than a period), where no
// energy measure of the whole return sees them grow: below this the return is cut.
constexpr double kReturnLowCutHz = 10.0;
constexpr float kLowCutFrom = 0.95f;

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
    for (auto& l : limiters)
        l.prepare (sampleRate, kLoopGainCeiling);
}

void GranularDelayFx::reset()
{
    lineL.clear();
    lineR.clear();
    for (auto& g : grains)
        g.active = false;
    for (auto& l : limiters)
        l.reset();
    for (auto& f : returnLowCut)
        f.clear();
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

    // Grains that read alike add up: their evenly spaced windows sum to about overlap x 2 / pi
    // (at most 0.36 more, and at least one window's peak), each weighted by at most 1.7. Only
    // from here on can a pass round the loop reach the ceiling.
    const float overlap = std::min (grainLength / interval, (float) maxGrains);
    const float mostGain = feedback * 1.7f * std::max (1.0f, overlap * (2.0f / pi) + 0.36f);
    const bool limited = mostGain * mostGain >= kLoopGainCeiling;
    if (! limited)
        for (auto& l : limiters)
            l.reset();

    // The lowest frequencies, read alike by all grains, come back on average at feedback x
    // overlap x 2 / pi: from where that nears unity they are cut.
    const bool lowCut = limited && feedback * overlap * (2.0f / pi) >= kLowCutFrom;
    if (! lowCut)
        for (auto& f : returnLowCut)
            f.clear();
    const float lowCutCoeff = onePoleCoefficient (kReturnLowCutHz, rate);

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
        float readL = 0.0f, readR = 0.0f, weightL = 0.0f, weightR = 0.0f;
        for (auto& g : grains)
        {
            if (! g.active)
                continue;

            const float window = std::sin (pi * g.position / g.length);
            const float d = std::min (std::max (g.delay - g.position * (ratio - 1.0f), 2.0f), maxDelay);
            const float a = lineL.readLinear (d);
            const float b = lineR.readLinear (d);
            outL += a * window * (1.0f - g.pan);
            outR += b * window * (1.0f + g.pan);
            if (limited)
            {
                const float wl = window * (1.0f - g.pan), wr = window * (1.0f + g.pan);
                readL += wl * wl * a * a;
                readR += wr * wr * b * b;
                weightL += wl * wl;
                weightR += wr * wr;
            }

            g.position += 1.0f;
            if (g.position >= g.length)
                g.active = false;
        }

        float returnL = feedback * outL, returnR = feedback * outR;
        if (limited)
        {
            limiters[0].add (returnL, readL, weightL);
            limiters[1].add (returnR, readR, weightR);
            returnL *= limiters[0].gain();
            returnR *= limiters[1].gain();
        }
        if (lowCut)
        {
            returnL -= returnLowCut[0].process (returnL, lowCutCoeff);
            returnR -= returnLowCut[1].process (returnR, lowCutCoeff);
        }
        lineL.write (dsp::flushTiny (saturateLoop (left[i] + returnL, kLoopKnee, kLoopSpan)));
        lineR.write (dsp::flushTiny (saturateLoop (right[i] + returnR, kLoopKnee, kLoopSpan)));
        left[i] = 0.5f * outL;
        right[i] = 0.5f * outR;
    }

    mixDryWet (dryL.data(), dryR.data(), left, right, n, modulatedValue (kWet), modulatedValue (kLevel), 0);
}

} // namespace nemra::fx

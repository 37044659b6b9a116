/*
 * Gives an effect its parameter slots, scratch buffers and dry/wet law. Construction fills the
 * slots from the kind's records; setParam then stores constrained values as relaxed atomics, and
 * modulatedValue reads them back with the modulation offset applied. prepare has to come before
 * processing, because the dry buffers are empty until then.
 */
#include "fx/FxUnit.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace nemra::fx
{

FxUnit::FxUnit (FxType kind_, std::uint32_t id_)
    : seed (static_cast<std::int32_t> (id_)), kind (kind_), id (id_)
{
    int count = 0;
    specs = fxTypeParams (kind, count);
    paramCount = std::min (count, kMaxFxParams);

    // Slots past paramCount hold 0, and the i < paramCount test keeps a null specs from being read
    // when a kind has no records.
    for (int i = 0; i < kMaxFxParams; ++i)
        values[(size_t) i].store (i < paramCount ? specs[i].defaultValue : 0.0f, std::memory_order_relaxed);
}

void FxUnit::prepare (double newSampleRate, int newMaxBlockSize)
{
    sampleRate = newSampleRate;
    maxBlockSize = newMaxBlockSize;

    const auto size = (size_t) std::max (newMaxBlockSize, 0);
    dryL.assign (size, 0.0f);
    dryR.assign (size, 0.0f);
    rackDryL.assign (size, 0.0f);
    rackDryR.assign (size, 0.0f);

    // The unit's own buffers are sized from the rate stored above and then cleared by reset, so
    // this order has to stay.
    onPrepare (newMaxBlockSize);
    reset();
    prepared = true;
}

void FxUnit::setParam (int index, float value) noexcept
{
    if (index < 0 || index >= paramCount)
        return;

    values[(size_t) index].store (constrain (specs[index], value), std::memory_order_relaxed);
    changeCounts[(size_t) index].fetch_add (1, std::memory_order_relaxed);
}

float FxUnit::modulatedValue (int index) const noexcept
{
    if (index < 0 || index >= kMaxFxParams)
        return 0.0f;

    const float plain = values[(size_t) index].load (std::memory_order_relaxed);
    const float offset = modOffsets[(size_t) index];

    // A zero offset skips the round trip through normalised space and returns the stored value
    // exactly; a slot without a record has no spec to convert with.
    if (offset == 0.0f || index >= paramCount)
        return plain;

    const auto& spec = specs[index];
    return fromNormalised (spec, toNormalised (spec, plain) + offset);
}

void FxUnit::mixDryWet (const float* dryL, const float* dryR, float* wetL, float* wetR, int n,
                        float mixPercent, float level, int law) noexcept
{
    float dry = 0.0f, wet = 0.0f;
    mixLawGains (law, mixPercent * 0.01f, dry, wet);

    // Level 0.5 is unity gain and 1.0 is four times. At level 0.5, 50 percent and law 0, the
    // output is 0.75 dry + 0.5 wet.
    const float g = 4.0f * level * level;
    const float gd = g * dry;
    const float gw = g * wet;

    for (int i = 0; i < n; ++i)
    {
        wetL[i] = gd * dryL[i] + gw * wetL[i];
        wetR[i] = gd * dryR[i] + gw * wetR[i];
    }
}

void mixLawGains (int law, float mix, float& dry, float& wet) noexcept
{
    const float x = std::clamp (mix, 0.0f, 1.0f);
    constexpr float halfPi = std::numbers::pi_v<float> * 0.5f;

    switch (law)
    {
        case 0:
        {
            const float s = std::sin (x * halfPi);
            wet = s * s;
            dry = 1.0f - wet * wet;
            break;
        }
        case 1:
            wet = 1.0f - std::cos (x * halfPi);
            dry = 1.0f - x * x + 0.0092f * std::sin (x * std::numbers::pi_v<float>);
            break;
        case 2:
            wet = std::min (2.0f * x, 1.0f);
            dry = std::min (2.0f - 2.0f * x, 1.0f);
            break;
        case 3:
        {
            const float s = std::sin (x * halfPi);
            wet = s * s;
            dry = 1.0f - wet;
            break;
        }
        default:
            wet = x;
            dry = 1.0f - x;
            break;
    }
}

std::uint32_t nextFxId() noexcept
{
    static std::atomic<std::uint32_t> counter { 1 };
    return counter.fetch_add (1, std::memory_order_relaxed);
}

float syncedDelayTime (double lengthInBeats) noexcept
{
    // Clamped as a double first: a NaN or huge length never reaches the integer step.
    double step = std::round (std::log2 (std::max (lengthInBeats, 0.001)) + 7.0);
    // The negated test also catches NaN, which passes through std::max and fails the comparison.
    if (! (step >= 0.0))
        step = 0.0;
    step = std::min (step, 11.0);

    // One beat gives step 7 and about 0.083; 16 beats give step 11 and about 0.501.
    const double r = step / 15.552;
    return static_cast<float> (0.001 + 1.999 * r * r * r * r);
}

} // namespace nemra::fx

#include "fx/TransientShaperFx.h"

#include "fx/FxDsp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nemra::fx
{

namespace
{

constexpr int kWet = 0;
constexpr int kLevel = 1;
constexpr int kAttack = 3;
constexpr int kSustain = 4;
constexpr int kSpeed = 5;

/** log10 of an envelope, -9 when it is not positive. */
inline float envelopeLog (float e) noexcept
{
    return e > 0.0f ? std::log10 (e + 1e-9f) : -9.0f;
}

} // namespace

void TransientShaperFx::process (float* left, float* right, int n, const FxContext&)
{
    if (n <= 0)
        return;

    std::memcpy (dryL.data(), left, sizeof (float) * (size_t) n);
    std::memcpy (dryR.data(), right, sizeof (float) * (size_t) n);

    const float attack = modulatedValue (kAttack);
    const float sustain = modulatedValue (kSustain);
    const float e = 0.2f + 0.02f * modulatedValue (kSpeed);
    const auto rate = (float) sampleRate;
    const float fast = std::exp (-1.0f / ((0.0005f / e) * rate));
    const float mid = std::exp (-1.0f / ((0.02f / e) * rate));
    const float slow = std::exp (-1.0f / ((0.2f / e) * rate));

    for (int i = 0; i < n; ++i)
    {
        const float r = std::max (std::abs (left[i]), std::abs (right[i]));
        slowEnv = r + (slowEnv - r) * (slowEnv < r ? mid : slow);
        fastEnv = r + (fastEnv - r) * (fastEnv < r ? fast : mid);

        // F - S has the sign of the difference of the logs (20 log10, -180 for silence).
        const float dl = 0.29999998f * (envelopeLog (fastEnv) - envelopeLog (slowEnv));
        const float gainDb = std::clamp (dl > 0.0f ? dl * attack : -dl * sustain, -24.0f, 24.0f);
        const float gain = decibelsToGain (gainDb);
        left[i] *= gain;
        right[i] *= gain;
    }

    // Silence would otherwise leave both envelopes decaying in the denormal range, and since
    // a reset keeps them, a non-finite input would stick in them for good.
    fastEnv = std::isfinite (fastEnv) ? dsp::flushTiny (fastEnv) : 0.0f;
    slowEnv = std::isfinite (slowEnv) ? dsp::flushTiny (slowEnv) : 0.0f;

    mixDryWet (dryL.data(), dryR.data(), left, right, n, modulatedValue (kWet), modulatedValue (kLevel), 0);
}

} // namespace nemra::fx

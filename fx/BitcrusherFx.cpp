/*
 * Lowers the sample rate and amplitude resolution of a stereo block in place, then mixes it with
 * the dry copy. One counter times both channels, and its count and the held samples carry into the
 * next block.
 */
#include "fx/BitcrusherFx.h"

#include "fx/FxDsp.h"

#include <cmath>
#include <cstring>

namespace nemra::fx
{

namespace
{

constexpr int kWet = 0;
constexpr int kLevel = 1;
constexpr int kBits = 3;
constexpr int kDownsample = 4;
constexpr int kJitter = 5;

} // namespace

void BitcrusherFx::process (float* left, float* right, int n, const FxContext&)
{
    if (n <= 0)
        return;

    // Copied first, because the loop overwrites the input.
    std::memcpy (dryL.data(), left, sizeof (float) * (size_t) n);
    std::memcpy (dryR.data(), right, sizeof (float) * (size_t) n);

    // At 2 bits, half is 2 and step 0.5, so 0.3 becomes round (0.6) * 0.5 = 0.5.
    const float levels = std::exp2 (modulatedValue (kBits));
    const float half = levels * 0.5f;
    const float step = 2.0f / levels;
    const float period = modulatedValue (kDownsample);
    const float jitter = modulatedValue (kJitter);

    for (int i = 0; i < n; ++i)
    {
        counter += 1.0f;
        const float u = dsp::unipolarRandom (rng);
        const float threshold = period * (1.0f + jitter * (0.01f * u - 0.005f));

        if (counter >= threshold)
        {
            // Drops any remainder: without jitter, a period of 2.5 captures every third sample.
            counter = 0.0f;
            holdL = std::round (half * left[i]) * step;
            holdR = std::round (half * right[i]) * step;
        }
        left[i] = holdL;
        right[i] = holdR;
    }

    mixDryWet (dryL.data(), dryR.data(), left, right, n, modulatedValue (kWet), modulatedValue (kLevel), 0);
}

} // namespace nemra::fx

/*
 * Works out the oscillator frequency, free or locked to the tempo, and reads a saved start phase.
 */
#include "fx/FxLfo.h"

#include "model/ParamSpec.h"

#include <algorithm>

namespace nemra::fx
{

double lfoRateHz (float rate, bool sync, double bpm) noexcept
{
    if (! sync)
        return rate;

    const float n = ! (rate > 0.0f) ? 0.0f : std::min (rate / 20.0f, 1.0f);
    const auto r = (int) std::clamp (roundHalfAway (std::pow (n, 0.25f) * 30.0f), 0.0f, 30.0f);
    const int s = 30 - r;
    constexpr double lengths[] = { 1.0, 4.0 / 3.0, 1.5 };
    // Rate 1.25 gives n = 0.0625, r = 15 and s = 15, so 0.125 x 2^5 x 1 = 4 beats, or 0.5 Hz at
    // 120 BPM.
    const double beats = 0.125 * std::exp2 ((double) (s / 3)) * lengths[s % 3];
    const double tempo = ! (bpm > 20.0) ? 20.0 : bpm;
    return tempo / 60.0 / beats;
}

double storedPhase (const std::vector<float>& extra, std::size_t index) noexcept
{
    if (index >= extra.size() || ! std::isfinite (extra[index]))
        return 0.0;
    return wrapPhase (extra[index]);
}

} // namespace nemra::fx

#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

// The modulation effects' oscillator: a triangle whose phase stops while the input is silent.
namespace nemra::fx
{

/** Oscillator rate in Hz. Free: the Rate value itself. Synced: Rate 0..20 picks one of 31 note
    lengths, 128 beats (0) to 1/8 beat (20), each octave straight, 4/3 and dotted, at the
    tempo (at least 20 BPM). */
double lfoRateHz (float rate, bool sync, double bpm) noexcept;

/** frac (p): 0..1, also for negative p. */
inline double wrapPhase (double p) noexcept
{
    return p - std::floor (p);
}

/** Distance m = |frac (p) - 0.5| (0..0.5) of a phase from the triangle's middle; the triangle
    is 1 - 4m (-1 at phase 0, +1 at phase 0.5). */
inline float triangleDistance (double phase) noexcept
{
    return (float) std::abs (wrapPhase (phase) - 0.5);
}

/** A start phase stored with a unit: extra[index] wrapped into 0..1; 0 when the vector is
    shorter or the value is not finite. */
double storedPhase (const std::vector<float>& extra, std::size_t index) noexcept;

constexpr std::int32_t kSilenceCountMax = 1 << 30;

/** Samples of silence after which the oscillators stop (53 ms). */
inline std::int32_t silenceLimit (double rate) noexcept
{
    return (std::int32_t) std::floor (0.053 * rate);
}

/** Samples since the input was last audible (a magnitude of at least 1e-6), up to 2^30. */
struct SilenceCounter
{
    std::int32_t count = kSilenceCountMax;

    void update (float magnitude) noexcept
    {
        if (magnitude >= 0.000001f)
            count = 0;
        else if (count < kSilenceCountMax)
            ++count;
    }

    bool isSounding (std::int32_t limit) const noexcept { return count < limit; }
};

/** Triangle oscillator that stands still during silence longer than the limit and, when sound
    returns, waits a pause before it continues from the same phase. A restart begins silent, so
    the first sound also starts with the pause. */
struct PausingLfo
{
    double phase = 0.0;
    SilenceCounter silence;
    std::int32_t pause = 0;

    void restart (double startPhase) noexcept
    {
        phase = startPhase;
        silence.count = kSilenceCountMax;
        pause = 0;
    }

    /** One sample: magnitude is |left| + |right| of the input, step the phase increment. */
    void advance (float magnitude, double step, std::int32_t limit, std::int32_t pauseLength) noexcept
    {
        const bool wasSilent = silence.count >= limit;
        silence.update (magnitude);
        if (wasSilent && silence.count == 0)
            pause = pauseLength;

        if (pause > 0)
            --pause;
        else if (silence.isSounding (limit))
            phase = wrapPhase (phase + step);
    }
};

} // namespace nemra::fx

#pragma once

#include <cmath>
#include <cstdint>
#include <random>

namespace nemra
{

/** The random source of the sound-design tools: a standard MT19937 with its standard seeding
    and hand-written draws, so the same seed gives the same results with every standard library
    (the library distributions are not portable). One per request; not thread-safe. */
class ToolRandom
{
public:
    explicit ToolRandom (std::uint32_t seed) : engine (seed) {}

    /** The next raw engine output. */
    std::uint32_t next() noexcept { return (std::uint32_t) engine(); }

    /** Uniform in [0, 1): (output >> 8) * 2^-24. */
    float uniform() noexcept { return (float) (next() >> 8) * 0x1.0p-24f; }

    /** Uniform in [a, b): a + u (b - a). */
    float range (float a, float b) noexcept { return a + uniform() * (b - a); }

    /** True with probability p: p > u. */
    bool chance (float p) noexcept { return p > uniform(); }

    /** Uniform integer in [a, b] (a <= b) by the unbiased multiply-and-shift draw. */
    std::int32_t integer (std::int32_t a, std::int32_t b) noexcept
    {
        const std::uint32_t n = (std::uint32_t) ((std::int64_t) b - (std::int64_t) a + 1);
        if (n == 0) // the whole 32-bit range
            return (std::int32_t) ((std::uint32_t) a + next());

        const std::uint32_t threshold = (std::uint32_t) (0u - n) % n; // (2^32 - n) mod n
        for (;;)
        {
            const std::uint64_t m = (std::uint64_t) next() * n;
            if ((std::uint32_t) m >= threshold)
                return (std::int32_t) ((std::int64_t) a + (std::int64_t) (m >> 32));
        }
    }

    /** Uniform index into a list of `count` entries (count >= 1). */
    std::int32_t pick (std::int32_t count) noexcept { return integer (0, count - 1); }

    /** Standard normal by the polar method; the second value of each pair is kept for the
        next call. */
    float gaussian() noexcept
    {
        if (hasSpare)
        {
            hasSpare = false;
            return spare;
        }

        double p = 0.0, q = 0.0, s = 0.0;
        do
        {
            p = 2.0 * (double) uniform() - 1.0;
            q = 2.0 * (double) uniform() - 1.0;
            s = p * p + q * q;
        } while (s >= 1.0 || p == 0.0 || q == 0.0);

        const double f = std::sqrt (-2.0 * std::log (s) / s);
        spare = (float) (f * q);
        hasSpare = true;
        return (float) (f * p);
    }

private:
    std::mt19937 engine;
    float spare = 0.0f;
    bool hasSpare = false;
};

} // namespace nemra

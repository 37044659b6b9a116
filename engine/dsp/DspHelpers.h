#pragma once

#include <cmath>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace nemra::dsp
{

/** Recursive states and delay writes are set to 0 below this magnitude (denormal guard). */
constexpr float kFlushThreshold = 1e-20f;

inline float flushTiny (float v) noexcept
{
    return std::abs (v) < kFlushThreshold ? 0.0f : v;
}

/** While it lives, the calling thread's floating-point unit flushes denormal results to zero
    and reads denormal inputs as zero; its destructor gives the thread back the control and
    status register it found. Every entry that runs the engine, an effect unit or a filter off
    the audio thread holds one for its whole run, whatever flags its caller had set (denormal
    arithmetic is very slow on many processors). Any thread; real-time safe. */
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals() noexcept : saved (readControl()) { writeControl (saved | kFlushBits); }
    ~ScopedFlushDenormals() { writeControl (saved); }

    ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;

private:
#if defined(__x86_64__) || defined(__i386__)
    static constexpr std::uint64_t kFlushBits = 0x8040; // MXCSR: flush to zero (bit 15), denormals are zero (bit 6)
    static std::uint64_t readControl() noexcept { return _mm_getcsr(); }
    static void writeControl (std::uint64_t value) noexcept { _mm_setcsr ((unsigned int) value); }
#elif defined(__aarch64__)
    static constexpr std::uint64_t kFlushBits = std::uint64_t (1) << 24; // FPCR.FZ
    static std::uint64_t readControl() noexcept
    {
        std::uint64_t value;
        asm volatile ("mrs %0, fpcr" : "=r"(value));
        return value;
    }
    static void writeControl (std::uint64_t value) noexcept { asm volatile ("msr fpcr, %0" : : "r"(value)); }
#else
    static constexpr std::uint64_t kFlushBits = 0;
    static std::uint64_t readControl() noexcept { return 0; }
    static void writeControl (std::uint64_t) noexcept {}
#endif

    std::uint64_t saved;
};

/** Rational tanh approximation; saturates at about 1.0307 beyond |x| = 4.97. */
inline float fastTanh (float x) noexcept
{
    x = x < -4.97f ? -4.97f : (x > 4.97f ? 4.97f : x);
    const float x2 = x * x;
    return x * (27.0f + x2) / (27.0f + 9.0f * x2);
}

/** quickTan's rational in double arithmetic: D is double, or a vector of doubles whose lanes
    each round as the scalar does. Always inlined, so a vector D never crosses a call. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
template <typename D>
[[gnu::always_inline]] inline D quickTanRational (const D& d) noexcept
{
    const D z = d * d;
    const D p = 1.0 + z * (-0.14035087719298245 + z * (0.0043343653250774 + z * (-3.9313971202516095e-05
                + z * 8.400421197118823e-08)));
    const D q = 1.0 + z * (-0.47368421052631576 + z * (0.02889576883384933 + z * (-0.00048159614723082214
                + z * (2.2681137232220826e-06 + z * -1.5273493085670588e-09))));
    return d * p / q;
}
#pragma GCC diagnostic pop

/** tan x rounded to float, for |x| <= 0.49 pi: a rational function of x (from tan's continued
    fraction) worked out in double stays within 4e-14 of tan x there, so the float is the correctly
    rounded value, which std::tan of a float misses by one ulp now and then. It inlines and costs a
    fraction of std::tan. Beyond 0.49 pi the error grows. */
inline float quickTan (float x) noexcept
{
    return (float) quickTanRational ((double) x);
}

/** Trapezoidal (zero-delay feedback) state-variable filter. All zero is silence. */
struct SvfState
{
    float ic1 = 0.0f;
    float ic2 = 0.0f;
    float low = 0.0f;
    float band = 0.0f;
    float high = 0.0f;

    void clear() noexcept { *this = SvfState(); }

    /** One step at g = tan(pi fc / fs) with damping k (2 = no resonance); drive > 0 saturates
        the band output. Returns the high-pass output; low, band and high stay in the state. */
    [[gnu::always_inline]] float tick (float in, float g, float k, float drive) noexcept
    {
        const float f = 1.0f + g * (g + k);
        float b = (ic1 + g * (in - ic2)) / f;
        const float l = ic2 + ic1 * g / f + (in - ic2) * g * g / f;

        if (drive > 0.0f)
        {
            const float gain = 1.0f + 3.0f * drive;
            float r = b * gain;
            r = r < -4.97f ? -4.97f : (r > 4.97f ? 4.97f : r);
            const float r2 = r * r;
            b = r * (27.0f + r2) / ((27.0f + 9.0f * r2) * gain);
        }

        ic1 = flushTiny (2.0f * b - ic1);
        ic2 = flushTiny (2.0f * l - ic2);
        low = l;
        band = b;
        high = in - k * b - l;
        return high;
    }
};

/** Whether the processor runs AVX2 code; asked once, at the first call. */
inline bool cpuHasAvx2() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0;
    }();
    return has;
#else
    return false;
#endif
}

} // namespace nemra::dsp

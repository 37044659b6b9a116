#include <gtest/gtest.h>

#include "engine/dsp/DelayLine.h"
#include "engine/dsp/DspHelpers.h"
#include "engine/filter/FilterMath.h"
#include "engine/filter/MultimodeFilter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <vector>

namespace dspHelpersTests
{

using namespace nemra::dsp;

namespace
{

TEST (DspHelpers, FastTanhSaturatesAtTheClamp)
{
    const struct { float x; float y; } cases[] = {
        { 0.0f, 0.0f }, { 3.0f, 1.0f }, { -3.0f, -1.0f }, { 1.0f, 28.0f / 36.0f },
        { 10.0f, fastTanh (4.97f) }, { -100.0f, -fastTanh (4.97f) },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (fastTanh (c.x), c.y) << c.x;
    EXPECT_NEAR (fastTanh (10.0f), 1.0307f, 1e-4f);
}

TEST (DspHelpers, SvfFirstStepMatchesTheClosedForm)
{
    // From a silent state: band = g in / f, low = g^2 in / f; a driven band is
    // r (27 + r^2) / (27 + 9 r^2 + 27 r^2 drive + 81 drive) with r = clamp ((1 + 3 drive) band).
    const struct { float in, g, k, drive; } cases[] = {
        { 1.0f, 0.3f, 2.0f, 0.0f }, { 0.5f, 1.2f, 0.1f, 0.0f }, { 2.0f, 0.8f, 0.5f, 0.4f }, { 30.0f, 2.0f, 0.01f, 1.0f },
    };
    for (const auto& c : cases)
    {
        SvfState s;
        const float high = s.tick (c.in, c.g, c.k, c.drive);
        const float f = 1.0f + c.g * (c.g + c.k);
        float band = c.g * c.in / f;
        const float low = c.g * c.g * c.in / f;
        if (c.drive > 0.0f)
        {
            const float r = std::clamp ((1.0f + 3.0f * c.drive) * band, -4.97f, 4.97f);
            band = r * (27.0f + r * r) / (27.0f + 9.0f * r * r + 27.0f * r * r * c.drive + 81.0f * c.drive);
        }
        EXPECT_NEAR (s.low, low, 1e-5f * std::abs (low) + 1e-7f);
        EXPECT_NEAR (s.band, band, 1e-5f * std::abs (band) + 1e-7f);
        EXPECT_NEAR (high, c.in - c.k * band - low, 1e-5f * std::abs (c.in) + 1e-6f);
        EXPECT_EQ (high, s.high);
        EXPECT_NEAR (s.ic1, 2.0f * s.band, 1e-6f);
        EXPECT_NEAR (s.ic2, 2.0f * low, 1e-6f);
    }
}

TEST (DspHelpers, SvfSettlesOnDcAndFlushesTinyStates)
{
    SvfState s;
    for (int i = 0; i < 2000; ++i)
        s.tick (1.0f, 0.1f, 2.0f, 0.0f);
    EXPECT_NEAR (s.low, 1.0f, 1e-5f);
    EXPECT_NEAR (s.band, 0.0f, 1e-5f);
    EXPECT_NEAR (s.high, 0.0f, 1e-5f);

    SvfState tiny;
    tiny.tick (1e-25f, 0.5f, 1.0f, 0.0f);
    EXPECT_EQ (tiny.ic1, 0.0f);
    EXPECT_EQ (tiny.ic2, 0.0f);
}

TEST (DspHelpers, QuickTanIsTanRoundedToFloat)
{
    // Every cutoff tan a filter asks for, 5 Hz at 192 kHz up to 0.49 pi, is the double tan rounded.
    const float lo = kPi * 5.0f / 192000.0f, hi = 0.49f * kPi;
    int mismatches = 0;
    for (int i = 0; i <= 200000; ++i)
    {
        const float x = lo * std::pow (hi / lo, (float) i / 200000.0f);
        mismatches += quickTan (x) != (float) std::tan ((double) x) ? 1 : 0;
    }
    EXPECT_EQ (mismatches, 0);
    const float cases[] = { 0.0f, -0.3f, -1.5f, 1e-30f };
    for (float x : cases)
        EXPECT_EQ (quickTan (x), (float) std::tan ((double) x)) << x;
}

TEST (DspHelpers, FormantLanesStepAsSeparateSvfs)
{
    // Five resonant lanes and three idle ones: each lane's band is the state-variable filter's,
    // to the bit, and the idle lanes stay silent.
    FormantBank bank;
    std::array<SvfState, FormantBank::kLanes> svfs {};
    std::array<float, FormantBank::kLanes> g {}, k {}, band {};
    const float tans[] = { 0.02f, 0.11f, 0.3f, 0.9f, 2.5f }, dampings[] = { 0.002f, 0.05f, 0.4f, 1.0f, 4.0f };
    std::copy (std::begin (tans), std::end (tans), g.begin());
    std::copy (std::begin (dampings), std::end (dampings), k.begin());
    std::uint32_t seed = 12345;
    for (int n = 0; n < 4000; ++n)
    {
        seed = seed * 1664525u + 1013904223u;
        const float x = n < 3000 ? (float) (seed >> 8) / 8388608.0f - 1.0f : 0.0f; // noise, then a tail
        bank.tick (x, g, k, band);
        for (std::size_t i = 0; i < band.size(); ++i)
        {
            svfs[i].tick (x, g[i], k[i], 0.0f);
            ASSERT_EQ (band[i], svfs[i].band) << "lane " << i << " sample " << n;
        }
    }
    for (std::size_t i = 5; i < band.size(); ++i)
        EXPECT_EQ (band[i], 0.0f);
}

// ---------------------------------------------------------------------------------------------

TEST (DelayLine, PrepareRoundsUpToAPowerOfTwo)
{
    const struct { int request, size; } cases[] = { { 0, 1 }, { 1, 1 }, { 5, 8 }, { 5745, 8192 }, { 8192, 8192 }, { 12012, 16384 } };
    for (const auto& c : cases)
    {
        DelayLine d;
        d.prepare (c.request);
        EXPECT_EQ (d.size(), c.size) << c.request;
    }
}

TEST (DelayLine, ReadsAddressTheWritePositionMinusTheDelay)
{
    DelayLine d;
    d.prepare (64);
    for (int i = 0; i < 100; ++i) // a ramp 0..99, wrapped past the end
        d.write ((float) i);

    const struct { float delay; float linear; float cubic; } cases[] = {
        { 1.0f, 99.0f, 98.0f },     // cubic is limited to delay 2
        { 2.5f, 97.5f, 97.5f },     // Catmull-Rom reproduces a ramp
        { 10.25f, 89.75f, 89.75f },
        { 0.0f, 99.0f, 98.0f },
        { 1000.0f, 99.0f - 60.0f, 99.0f - 59.0f }, // limited to size - 3 and size - 4
    };
    for (const auto& c : cases)
    {
        EXPECT_FLOAT_EQ (d.readLinear (c.delay), c.linear) << c.delay;
        EXPECT_FLOAT_EQ (d.readCubic (c.delay), c.cubic) << c.delay;
    }
}

/** Writes `offset` zeros and clears, then writes `writes` values and clears again. */
template <typename Line>
bool onlyZerosAfterClear (Line& line, int offset, int writes, const float* data, int size)
{
    for (int i = 0; i < offset; ++i)
        line.write (0.0f);
    line.clear();
    for (int i = 0; i < writes; ++i)
        line.write (1.0f + (float) i);
    line.clear();
    return std::all_of (data, data + size, [] (float v) { return v == 0.0f; });
}

/** clear() only zeroes what was written since the last clear; the result must equal a full clear. */
TEST (DelayLine, ClearAfterAnyNumberOfWritesLeavesOnlyZeros)
{
    const struct { int offset; int writes; } cases[] = {
        { 0, 0 }, { 0, 1 }, { 0, 63 }, { 40, 30 }, { 63, 2 }, { 10, 64 }, { 10, 65 }, { 5, 1000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "offset " << c.offset << " writes " << c.writes);
        DelayLine d;
        d.prepare (64);
        EXPECT_TRUE (onlyZerosAfterClear (d, c.offset, c.writes, d.data(), d.size()));

        FractionalDelay f;
        f.prepare (50);
        EXPECT_TRUE (onlyZerosAfterClear (f, c.offset, c.writes, f.data(), f.getLength()));
    }
}

/** prepare() gives only zeros at write position 0 whether it keeps the buffer (same size) or
    takes a new one, also from memory a released line filled. */
TEST (DelayLine, PrepareAfterUseLeavesOnlyZeros)
{
    const struct { int first, second; bool release; } cases[] = {
        { 64, 64, false }, { 64, 200, false }, { 200, 64, false }, { 1 << 20, 1 << 20, true }, { 1 << 20, 1 << 19, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.first << " then " << c.second);
        DelayLine d;
        d.prepare (c.first);
        for (int i = 0; i < d.size() + 3; ++i)
            d.write (1.0f + (float) i);
        if (c.release)
            d.release();
        d.prepare (c.second);
        EXPECT_EQ (d.writePosition(), 0u);
        EXPECT_TRUE (std::all_of (d.data(), d.data() + d.size(), [] (float v) { return v == 0.0f; }));
    }
}

TEST (FractionalDelay, ReadsWrapAndClampLikeTheDelayLine)
{
    FractionalDelay f;
    f.prepare (40);
    for (int i = 0; i < 57; ++i)
        f.write ((float) i);

    const struct { float delay; float linear; float cubic; } cases[] = {
        { 1.0f, 56.0f, 55.0f }, { 3.5f, 53.5f, 53.5f }, { 20.75f, 36.25f, 36.25f }, { 500.0f, 56.0f - 36.0f, 56.0f - 36.0f },
    };
    for (const auto& c : cases)
    {
        EXPECT_FLOAT_EQ (f.readLinear (c.delay), c.linear) << c.delay;
        EXPECT_FLOAT_EQ (f.readCubic (c.delay), c.cubic) << c.delay;
    }
}

} // namespace

} // namespace dspHelpersTests

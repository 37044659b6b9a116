/*
 * Builds wavetables from simple waveforms and checks the band-limited copies, called levels, that
 * are made for higher playback speeds. The tests cover the fixed list of levels, the choice of a
 * level for a phase increment, the harmonics and offset kept in each level, and the two built-in
 * tables. Expected values come from a second route where possible: referenceLevel() works out the
 * level from its formula, and a separate FFT of the source frame predicts the bins of each level.
 */
#include "engine/dsp/RealFft.h"
#include "engine/sample/Wavetable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace wavetableTests
{

using namespace nemra::dsp;

namespace
{

constexpr int frameSize = Wavetable::frameSize;

// The level by its defining formula: from ceil(2 log2(1024 / b) - 0.0001) on, the first level
// whose largest harmonic is at most b = 0.5 / |increment|.
int referenceLevel(float increment)
{
    const float x = std::abs(increment);
    // Written as a negated comparison so that NaN, which fails every comparison, also ends here.
    if (!(x < 0.5f))
        return -1;
    // The lower bound avoids a division by zero. An increment of 0 gives b = 5e8, which the next
    // test turns into level 0.
    const float b = 0.5f / std::max(x, 1e-9f);
    if (b >= 1024.0f)
        return 0;
    const auto& specs = mipLevelTable();
    const int last = (int) specs.size() - 1;
    // For b = 45.1 the logarithm doubled is 9.01, which rounds up to level 10 with 32 harmonics,
    // although the 45 of level 9 would also fit. The start is thus part of the definition, and a
    // plain search for the first fitting level would differ.
    int i = std::clamp((int) std::ceil(2.0f * std::log2(1024.0f / b) - 0.0001f), 0, last);
    // Needed because the harmonic counts are rounded. For b = 90.6 the formula gives level 7,
    // whose 91 harmonics are too many, so the loop moves on to level 8 with 64.
    while (i < last && (float) specs[(size_t) i].maxHarmonic > b)
        ++i;
    return i;
}

std::vector<float> sineFrame(float amplitude)
{
    std::vector<float> frame(frameSize);
    for (int i = 0; i < frameSize; ++i)
        frame[(size_t) i] = amplitude * (float) std::sin(2.0 * std::numbers::pi * i / frameSize);
    return frame;
}

// Naive (full-band) saw with a DC offset of 0.25.
std::vector<float> sawFrame()
{
    std::vector<float> frame(frameSize);
    for (int i = 0; i < frameSize; ++i)
        frame[(size_t) i] = 1.25f - 2.0f * (float) i / frameSize;
    return frame;
}

// Copies one cycle without its guard samples. The pointer from cycle() already lies past the guard
// in front, so index 0 is the first real sample.
std::vector<float> levelCycle(const Wavetable::MipLevel& level, int frame)
{
    const float* c = level.cycle(frame);
    return { c, c + level.tableSize };
}

// Harmonics fall by about the square root of 2 per row, so two rows span an octave. Both rows of a
// pair share a table of four times the larger count, as 724 does with 1024, until the size stops
// shrinking at 64.
TEST(Wavetable, LevelTableRows)
{
    const LevelSpec expected[] = { { 1024, 4096 }, { 724, 4096 }, { 512, 2048 }, { 362, 2048 }, { 256, 1024 },
                                   { 181, 1024 },  { 128, 512 },  { 91, 512 },   { 64, 256 },   { 45, 256 },
                                   { 32, 128 },    { 23, 128 },   { 16, 64 },    { 11, 64 },    { 8, 64 },
                                   { 6, 64 },      { 4, 64 },     { 3, 64 },     { 2, 64 },     { 1, 64 } };
    const auto& table = mipLevelTable();
    ASSERT_EQ(table.size(), std::size(expected));
    for (size_t i = 0; i < table.size(); ++i)
    {
        EXPECT_EQ(table[i].maxHarmonic, expected[i].maxHarmonic) << "row " << i;
        EXPECT_EQ(table[i].tableSize, expected[i].tableSize) << "row " << i;
    }
}

TEST(Wavetable, MipLevelForIncrement)
{
    // An increment of 1/1024 leaves room for 512 harmonics and gives level 2. At 0.49 the formula
    // would give 20, which is held at the last level, 19. From 0.5 on, in either direction, and
    // for NaN the result is -1.
    const struct { float increment; int level; } cases[] = {
        { 0.0f, 0 },         { 1.0f / 2048, 0 }, { 1.0f / 1024, 2 }, { 0.5f / 1000, 1 }, { 0.5f / 724, 2 },
        { 0.5f / 45.1f, 10 }, { 0.5f / 3.5f, 17 }, { 0.49f, 19 },     { 0.5f, -1 },       { 0.75f, -1 },
        { -0.5f, -1 },       { std::nanf(""), -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(mipLevelForIncrement(c.increment), c.level) << "increment " << c.increment;

    // The formula exactly, also on both sides of every level's first increment.
    const auto& table = mipLevelTable();
    // Positive floats sort in the same order as their bit patterns read as unsigned integers.
    // Searching over the bits therefore finds the exact float at which a level begins. The pattern
    // of 0.5 is the open upper end and is never evaluated itself.
    const auto half = std::bit_cast<std::uint32_t>(0.5f);
    for (int level = 1; level < (int) table.size(); ++level)
    {
        std::uint32_t lo = 0, hi = half; // smallest float with referenceLevel >= level
        while (lo < hi)
        {
            const std::uint32_t mid = lo + (hi - lo) / 2;
            if (referenceLevel(std::bit_cast<float>(mid)) >= level)
                hi = mid;
            else
                lo = mid + 1;
        }
        // Covers the two floats below the boundary and the two from it on. Subtracting 2 cannot
        // wrap, because any level above 0 begins at an increment greater than 1/2048.
        for (std::uint32_t bits = lo - 2; bits <= lo + 1; ++bits)
        {
            const float x = std::bit_cast<float>(bits);
            ASSERT_EQ(mipLevelForIncrement(x), referenceLevel(x)) << "increment " << x;
            ASSERT_EQ(mipLevelForIncrement(-x), referenceLevel(x)) << "increment " << -x;
        }
    }
    // Steps by a factor, not a fixed amount, so that small increments are covered as densely as
    // large ones, with about fifty thousand points in total.
    for (float x = 1e-7f; x < 0.5f; x *= 1.0003f)
        ASSERT_EQ(mipLevelForIncrement(x), referenceLevel(x)) << "increment " << x;

    // A level never carries a harmonic at or above half the sample rate (except the last,
    // which holds the fundamental alone), and the sign of the increment does not matter.
    for (float increment = 1.0f / 4096; increment < 0.5f; increment *= 1.01f)
    {
        const int level = mipLevelForIncrement(increment);
        ASSERT_GE(level, 0);
        ASSERT_EQ(mipLevelForIncrement(-increment), level);
        if (level < (int) table.size() - 1)
        {
            ASSERT_LE((float) table[(size_t) level].maxHarmonic, 0.5f / increment) << "increment " << increment;
        }
    }
}

TEST(Wavetable, FrameCountAndLengthAreClamped)
{
    // Frame counts are held between 1 and 256, and the samples are fitted to the count kept. With
    // 5000 samples and one frame, all beyond 2048 are cut; with 100 samples, the rest of the frame
    // is zero.
    const struct { int requested, kept; size_t samples; } cases[] = {
        { 0, 1, 100 }, { -4, 1, 5000 }, { 3, 3, 2 * frameSize + 10 }, { 300, 256, 10 },
    };
    for (const auto& c : cases)
    {
        const auto table = makeWavetable(std::vector<float>(c.samples, 0.5f), c.requested, "T", false);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->name, "T");
        EXPECT_EQ(table->frameCount, c.kept) << "requested " << c.requested;
        ASSERT_EQ(table->frames.size(), (size_t) c.kept * frameSize);
        for (size_t i = 0; i < table->frames.size(); ++i)
            ASSERT_EQ(table->frames[i], i < c.samples ? 0.5f : 0.0f) << "sample " << i;
        ASSERT_EQ(table->levels.size(), mipLevelTable().size());
        // Each frame takes four samples more than its cycle: one guard in front and three behind.
        for (const auto& level : table->levels)
            ASSERT_EQ(level.data.size(), (size_t) (level.tableSize + 4) * (size_t) c.kept);
    }
}

// Compares the spectrum of each level with that of the source frame. Harmonics up to the level's
// limit must keep their amplitude, and those above must vanish.
TEST(Wavetable, LevelsOfASawAreBandLimited)
{
    const auto table = makeWavetable(sawFrame(), 1, "Saw", false);
    const auto& specs = mipLevelTable();

    // Order 11 means 2^11 = 2048 samples, the length of one frame, which gives 1025 bins from DC
    // to half the sample rate.
    RealFft analysis(11);
    std::vector<RealFft::Complex> source(frameSize / 2 + 1);
    analysis.forward(table->frame(0), source.data());

    for (size_t j = 0; j < table->levels.size(); ++j)
    {
        const auto& level = table->levels[j];
        const int S = level.tableSize;
        ASSERT_EQ(S, specs[j].tableSize);
        ASSERT_EQ(level.maxHarmonic, specs[j].maxHarmonic);
        ASSERT_EQ(level.stride, S + 4);

        // Guard samples wrap the cycle.
        const float* c = level.cycle(0);
        EXPECT_EQ(c[-1], c[S - 1]);
        EXPECT_EQ(c[S], c[0]);
        EXPECT_EQ(c[S + 1], c[1]);
        EXPECT_EQ(c[S + 2], c[2]);

        RealFft fft(RealFft::orderForSize(S));
        std::vector<RealFft::Complex> bins(S / 2 + 1);
        fft.forward(levelCycle(level, 0).data(), bins.data());

        // 1023 is the last harmonic below the source frame's own half sample rate. It matters for
        // level 0, whose listed 1024 would otherwise include that bin; the other levels are
        // limited by maxHarmonic.
        const int limit = std::min({ level.maxHarmonic, S / 2 - 1, 1023 });
        // Bins of this transform grow with its length, so the source bins are scaled to the size
        // of the level. Bin 0 is compared too, which shows that the saw's offset stays when DC
        // removal is off.
        const float scale = (float) S / frameSize;
        for (int k = 0; k <= S / 2; ++k)
        {
            // Amplitudes relative to a harmonic's full amplitude (S/2 per unit).
            const float got = std::abs(bins[(size_t) k]) / (S / 2.0f);
            const float want = k <= limit ? std::abs(source[(size_t) k] * scale) / (S / 2.0f) : 0.0f;
            ASSERT_NEAR(got, want, 2e-5f) << "level " << j << " harmonic " << k;
        }
    }
    // The saw is full-band, so level 0 really carries harmonic 1023.
    EXPECT_GT(std::abs(source[1023]), 0.1f);
}

TEST(Wavetable, SineKeepsItsAmplitudeAtEveryLevel)
{
    // Even the last level holds the fundamental, so a sine has to come through all of them
    // unchanged. Only the number of samples per cycle differs, from 4096 down to 64.
    const auto table = makeWavetable(sineFrame(1.0f), 1, "Sine", true);
    EXPECT_FLOAT_EQ(table->peak, 1.0f);
    for (const auto& level : table->levels)
    {
        const auto cycle = levelCycle(level, 0);
        for (int i = 0; i < level.tableSize; ++i)
            ASSERT_NEAR(cycle[(size_t) i], std::sin(2.0 * std::numbers::pi * i / level.tableSize), 1e-5)
                << "size " << level.tableSize << " sample " << i;
    }
}

TEST(Wavetable, DcRemovalAndPeak)
{
    // A constant frame is pure DC, so removing it leaves silence in the levels. The peak is 0.5 in
    // both cases because it describes the source frames, not the levels.
    const struct { bool removeDC; float level; } cases[] = { { true, 0.0f }, { false, 0.5f } };
    for (const auto& c : cases)
    {
        const auto table = makeWavetable(std::vector<float>(frameSize, 0.5f), 1, "Flat", c.removeDC);
        EXPECT_FLOAT_EQ(table->peak, 0.5f);
        for (const auto& level : table->levels)
            for (float s : level.data)
                ASSERT_NEAR(s, c.level, 1e-6f) << "removeDC " << c.removeDC;
    }

    // Frames are peak-scanned together; a silent table reports 1.
    std::vector<float> frames(2 * frameSize, 0.0f);
    // Lies in the second frame and is negative, so the peak must look past the first frame and use
    // absolute values.
    frames[frameSize + 7] = -0.75f;
    EXPECT_FLOAT_EQ(makeWavetable(frames, 2, "Two", false)->peak, 0.75f);
    // No samples at all still give one frame, filled with zeros.
    const auto silent = makeWavetable({}, 1, "Silent", true);
    EXPECT_FLOAT_EQ(silent->peak, 1.0f);
    for (const auto& level : silent->levels)
        for (float s : level.data)
            ASSERT_EQ(s, 0.0f);
}

TEST(Wavetable, FramesAreBandLimitedSeparately)
{
    std::vector<float> frames = sineFrame(0.5f);
    const auto saw = sawFrame();
    frames.insert(frames.end(), saw.begin(), saw.end());
    const auto table = makeWavetable(frames, 2, "Mixed", false);
    // Level 10 has 128 samples per cycle and up to 32 harmonics. If the frames were filtered as
    // one long signal, the saw would spoil the sine in frame 0.
    const auto& level = table->levels[10];
    const auto first = levelCycle(level, 0);
    for (int i = 0; i < level.tableSize; ++i)
        ASSERT_NEAR(first[(size_t) i], 0.5 * std::sin(2.0 * std::numbers::pi * i / level.tableSize), 1e-5);
    // At sample 3 of 128 the saw is near 1.2 and the sine near 0.07, so two frames with the same
    // content cannot pass.
    EXPECT_GT(std::abs(levelCycle(level, 1)[3] - first[3]), 0.1f);
}

TEST(Wavetable, DefaultTable)
{
    const auto table = makeDefaultWavetable();
    EXPECT_EQ(table->name, "Default");
    ASSERT_EQ(table->frameCount, 1);
    ASSERT_EQ(table->frames.size(), (size_t) frameSize);
    // Exact comparison works because i / 1024 has no rounding error in a float for these values.
    // The frame itself keeps its small offset; only the levels checked below have it removed.
    for (int i = 0; i < frameSize; ++i)
        ASSERT_EQ(table->frames[(size_t) i], 1.0f - (float) i / 1024.0f);
    EXPECT_EQ(table->frames[0], 1.0f);
    EXPECT_FLOAT_EQ(table->peak, 1.0f);

    // DC (the ramp's mean of 1/2048) is removed from every level.
    for (const auto& level : table->levels)
    {
        double sum = 0.0;
        for (float s : levelCycle(level, 0))
            sum += s;
        EXPECT_NEAR(sum / level.tableSize, 0.0, 1e-6) << "size " << level.tableSize;
    }
}

TEST(Wavetable, SubTable)
{
    const auto& sub = subOscillatorWavetable();
    ASSERT_NE(sub, nullptr);
    // Compares addresses: each call must return the same shared table, not a new one.
    EXPECT_EQ(&sub, &subOscillatorWavetable());
    EXPECT_EQ(sub->name, "Sub");
    ASSERT_EQ(sub->frameCount, 6);

    auto mean = [&](int f)
    {
        double sum = 0.0;
        for (int i = 0; i < frameSize; ++i)
            sum += sub->frame(f)[i];
        return sum / frameSize;
    };
    auto peak = [&](int f)
    {
        float p = 0.0f;
        for (int i = 0; i < frameSize; ++i)
            p = std::max(p, std::abs(sub->frame(f)[i]));
        return p;
    };

    // Sine: starts at 0, peaks at 0.881 a quarter cycle in.
    EXPECT_NEAR(sub->frame(0)[0], 0.0f, 1e-6f);
    // Sample 512 is a quarter of the 2048-sample cycle.
    EXPECT_NEAR(sub->frame(0)[512], 0.881f, 1e-6f);
    EXPECT_NEAR(peak(0), 0.881f, 1e-6f);
    // Saw and Pulse keep their offsets (no DC removal), also in the levels.
    EXPECT_NEAR(mean(3), -0.09923053 * 0.881, 1e-4);
    EXPECT_NEAR(mean(5), 0.34982312 * 0.881, 1e-3);
    double levelSum = 0.0;
    // Level 12 keeps 16 harmonics in 64 samples. Dropping harmonics does not change the mean, so
    // it must still equal that of the full frame.
    const auto& level = sub->levels[12];
    for (float s : levelCycle(level, 3))
        levelSum += s;
    EXPECT_NEAR(levelSum / level.tableSize, mean(3), 1e-4);
    // Triangle and Square are symmetric about zero.
    EXPECT_NEAR(mean(2), 0.0, 1e-4);
    EXPECT_NEAR(mean(4), 0.0, 1e-4);
    // Triangle peaks a quarter cycle in; Square sits at 0.8668 pi/4 for the first half, low for the second.
    EXPECT_NEAR(sub->frame(2)[512], peak(2), 1e-6f);
    // Samples 512 and 1536 lie in the middle of the high and the low half, away from the edges,
    // where the value is about 0.6 and -0.6.
    EXPECT_NEAR(sub->frame(4)[512], 0.8668 * std::numbers::pi / 4 * 0.881, 2e-3);
    EXPECT_NEAR(sub->frame(4)[1536], -0.8668 * std::numbers::pi / 4 * 0.881, 2e-3);
    // The table's peak is the largest over all six frames (the saw's overshoot).
    float largest = 0.0f;
    for (int f = 0; f < 6; ++f)
        largest = std::max(largest, peak(f));
    // Equality can be exact because both sides pick the largest of the same stored magnitudes
    // without further arithmetic.
    EXPECT_EQ(sub->peak, largest);
    EXPECT_EQ(largest, peak(3));

    // Frames are the shape generator's output; shapes outside 0..5 give "Pulse".
    for (int f = 0; f < 6; ++f)
    {
        const auto frame = makeSubShapeFrame(f);
        ASSERT_EQ(frame.size(), (size_t) frameSize);
        for (int i = 0; i < frameSize; ++i)
            ASSERT_EQ(frame[(size_t) i], sub->frame(f)[i]) << "shape " << f;
    }
    // The fallback holds on both sides of the valid range, so a negative shape gives the same
    // frame as one that is too large.
    EXPECT_EQ(makeSubShapeFrame(6), makeSubShapeFrame(5));
    EXPECT_EQ(makeSubShapeFrame(-1), makeSubShapeFrame(5));
}

} // namespace

} // namespace wavetableTests

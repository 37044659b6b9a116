/*
 * Tests the data prepared from a sample for playback: octave copies, a source with half-rate
 * levels and a double-rate level, peak bins and slice points, plus the cubic and sinc readers.
 * getSampleSource and getSampleOctaves build this data and cache it per sample object; the flag
 * passed to getSampleSource chooses between a quick source and a fully analysed one. Channels in a
 * source carry four zero frames at either end, so frame i is stored at index 4 + i, which many of
 * the index sums below rely on. Test signals are sines or constants whose level and value are
 * known in advance.
 */
#include "engine/sample/SampleSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <numeric>

namespace nemra::dsp
{
namespace sampleSourceTests
{
namespace
{

constexpr double kTwoPi = 6.283185307179586;

// A sine with a period of 100 frames. The right channel is the left one reversed, so the sides
// have equal length but different content, and the sample counts as stereo. The other fields keep
// their defaults.
std::shared_ptr<SampleBuffer> makeSample (int frames, bool stereo = false)
{
    auto s = std::make_shared<SampleBuffer>();
    s->left.resize (static_cast<size_t> (frames));
    for (int i = 0; i < frames; ++i)
        s->left[static_cast<size_t> (i)] = static_cast<float> (std::sin (kTwoPi * i / 100.0));
    if (stereo)
        s->right.assign (s->left.rbegin(), s->left.rend());
    return s;
}

// Level over the half-open range from..to, which must not be empty because its length is the
// divisor. A full-scale sine over whole periods gives sqrt (0.5), about 0.707.
double rms (const std::vector<float>& v, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double> (v[i]) * v[i];
    return std::sqrt (sum / static_cast<double> (to - from));
}

TEST (SampleOctaves, CopyCountFollowsLength)
{
    struct Case { int frames; size_t copies; };
    // 64 frames is the shortest length that gets a copy. 20000 frames give six: 10000, 5000, 2500,
    // 1250, 625 and 313.
    for (const auto& c : { Case { 63, 0 }, Case { 64, 1 }, Case { 20000, 6 } })
    {
        auto octaves = getSampleOctaves (makeSample (c.frames, true));
        if (c.copies == 0)
        {
            EXPECT_EQ (octaves, nullptr) << c.frames;
            continue;
        }
        ASSERT_NE (octaves, nullptr) << c.frames;
        ASSERT_EQ (octaves->octaves.size(), c.copies) << c.frames;
        size_t expected = static_cast<size_t> (c.frames);
        double rate = 44100.0;
        for (const auto& o : octaves->octaves)
        {
            // Odd lengths round up, so 625 becomes 313. The rate halves along with the length,
            // which keeps pitch and duration, and so the root note stays at 60.
            expected = (expected + 1) / 2;
            rate *= 0.5;
            EXPECT_EQ (o.left.size(), expected);
            EXPECT_EQ (o.right.size(), expected);
            EXPECT_DOUBLE_EQ (o.sampleRate, rate);
            EXPECT_EQ (o.rootNote, 60.0f);
            EXPECT_EQ (o.loopStart, -1);
        }
    }
    EXPECT_EQ (getSampleOctaves (nullptr), nullptr);
}

TEST (SampleOctaves, DecimatorKeepsLowBandAndRejectsUpperBand)
{
    // Whole cycles, so the circular filter sees a seamless signal.
    const auto tone = [] (double cyclesPerFrame)
    {
        std::vector<float> x (4096);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = static_cast<float> (std::sin (kTwoPi * cyclesPerFrame * static_cast<double> (i)));
        return x;
    };
    // 64 cycles in 4096 frames lie far below the new upper limit of 0.25 cycles per input frame,
    // so the level must survive.
    const auto low = decimateOctave (tone (64.0 / 4096.0));
    ASSERT_EQ (low.size(), 2048u);
    EXPECT_NEAR (rms (low, 0, low.size()), std::sqrt (0.5), 0.01);

    // 1800 / 4096 = 0.44 cycles per frame is above that limit and would fold back as a false low
    // tone. The filter has to bring it from 0.707 to below 0.01, about 37 dB down.
    const auto high = decimateOctave (tone (1800.0 / 4096.0));
    EXPECT_LT (rms (high, 0, high.size()), 0.01);

    EXPECT_EQ (decimateOctave (std::vector<float> (5, 1.0f)).size(), 3u);
}

TEST (SampleSource, LevelsAndGuards)
{
    struct Case { int frames; bool analyse; bool stereo; std::vector<int> lengths; };
    // Without analysis there is just the original level and no slices. With it each level is half
    // the one before, rounded up, as in 3125, 1563, 782. 100 frames get a single halving, and nine
    // million stop after two.
    const Case cases[] = {
        { 1, true, true, { 1 } },
        { 100, true, true, { 100, 50 } },
        { 100, false, false, { 100 } },
        { 100000, true, true, { 100000, 50000, 25000, 12500, 6250, 3125, 1563, 782 } },
        { 9'000'000, true, false, { 9'000'000, 4'500'000, 2'250'000 } },
    };
    for (const auto& c : cases)
    {
        auto source = getSampleSource (makeSample (c.frames, c.stereo), c.analyse);
        ASSERT_NE (source, nullptr);
        EXPECT_EQ (source->length, c.frames);
        EXPECT_EQ (source->stereo, c.stereo);
        EXPECT_EQ (source->slices.empty(), ! c.analyse);
        ASSERT_EQ (source->levels.size(), c.lengths.size()) << c.frames;
        for (size_t k = 0; k < c.lengths.size(); ++k)
        {
            const auto& level = source->levels[k];
            EXPECT_EQ (level.length, c.lengths[k]);
            EXPECT_EQ (level.right.empty(), ! c.stereo);
            // A mono source leaves right empty, so that channel is skipped here; the check before
            // the loop has already confirmed that it should be empty.
            for (const auto* channel : { &level.left, &level.right })
            {
                if (channel->empty())
                    continue;
                // Four zero frames before and four after let a reader touch the neighbours of an
                // edge frame without leaving the array.
                ASSERT_EQ (channel->size(), static_cast<size_t> (level.length) + 8);
                for (int g = 0; g < 4; ++g)
                {
                    EXPECT_EQ ((*channel)[static_cast<size_t> (g)], 0.0f);
                    EXPECT_EQ ((*channel)[channel->size() - 1 - static_cast<size_t> (g)], 0.0f);
                }
            }
        }
    }
    EXPECT_EQ (getSampleSource (nullptr, true), nullptr);
    // A buffer without frames is treated like a null one: no source is made.
    EXPECT_EQ (getSampleSource (std::make_shared<SampleBuffer>(), true), nullptr);
}

TEST (SampleSource, TwiceLevelOnlyForAnalysedSourcesUpToItsLength)
{
    struct Case { int frames; bool analyse; bool stereo; bool twice; };
    // kTwiceSourceFrames is the longest sample that still gets the double-rate level, so one frame
    // more goes without. A quick source has none whatever its length.
    const Case cases[] = {
        { 1, true, true, true },      { 100, true, false, true },
        { 100, false, false, false }, { kTwiceSourceFrames + 1, true, false, false },
    };
    for (const auto& c : cases)
    {
        auto source = getSampleSource (makeSample (c.frames, c.stereo), c.analyse);
        ASSERT_NE (source, nullptr);
        const auto& twice = source->twice;
        EXPECT_EQ (! twice.left.empty(), c.twice) << c.frames;
        if (! c.twice)
            continue;
        EXPECT_EQ (twice.length, 2 * c.frames);
        EXPECT_EQ (twice.right.empty(), ! c.stereo);
        ASSERT_EQ (twice.left.size(), static_cast<size_t> (twice.length) + 8);
        // Its even frames are the sample's.
        const auto& first = source->levels[0];
        // Doubling keeps the original frames and only computes those between: frame 10 is at 4 +
        // 10 in the first level and at 4 + 20 in the doubled one.
        for (int i = 0; i < c.frames; ++i)
            EXPECT_EQ (twice.left[static_cast<size_t> (4 + 2 * i)], first.left[static_cast<size_t> (4 + i)]) << i;
        for (int g = 0; g < 4; ++g)
        {
            EXPECT_EQ (twice.left[static_cast<size_t> (g)], 0.0f);
            EXPECT_EQ (twice.left[twice.left.size() - 1 - static_cast<size_t> (g)], 0.0f);
        }
    }
}

TEST (SampleSource, DoubledLevelKeepsTheTopOctave)
{
    // Tones at 0.05 to 0.41 of the rate come out at their level between the frames too; a tone at
    // 0.45 within 8 % of its amplitude.
    for (const double cycle : { 0.05, 0.2, 0.35, 0.41, 0.45 })
    {
        const int n = 20000;
        // doubleLevel takes a channel that already has its zero frames, plus the length without
        // them.
        std::vector<float> padded (static_cast<size_t> (n) + 8, 0.0f);
        for (int i = 0; i < n; ++i)
            padded[static_cast<size_t> (4 + i)] = static_cast<float> (std::sin (kTwoPi * cycle * i));
        const auto twice = doubleLevel (padded, n);
        ASSERT_EQ (twice.size(), static_cast<size_t> (2 * n) + 8);
        double worst = 0.0;
        // Output frame j stands at input time j / 2, hence the 0.5. The tone starts and stops
        // abruptly against the zero frames, which disturbs the filter there, so 2000 output frames
        // at each end are left out.
        for (int j = 2000; j < 2 * n - 2000; ++j)
            worst = std::max (worst, std::abs (twice[static_cast<size_t> (4 + j)] - std::sin (kTwoPi * cycle * 0.5 * j)));
        EXPECT_LT (worst, cycle < 0.42 ? 2.0e-3 : 0.08) << cycle;
    }
    // An empty level still gets its eight zero frames, so the layout is the same for any length.
    EXPECT_EQ (doubleLevel ({}, 0).size(), 8u);
}

TEST (SampleSource, HalvedLevelKeepsLowTone)
{
    auto source = getSampleSource (makeSample (20000), true);   // period 100 frames
    const auto& half = source->levels[1].left;
    // At half rate the period is 50 frames, so 1000 to 9000 covers 160 whole periods and stays
    // clear of both ends of the 10000 frames.
    EXPECT_NEAR (rms (half, 1000, 9000), std::sqrt (0.5), 0.01);
}

TEST (SampleSource, PeaksAndSanitisedFields)
{
    auto sample = std::make_shared<SampleBuffer>();
    // 2048 frames over 1024 bins makes two frames per bin, so frame 2047 falls in bin 1023. Bins
    // hold absolute peaks: -0.5 is stored as 0.5.
    sample->left.assign (2048, 0.0f);
    sample->left[0] = -0.5f;
    sample->left[3] = 0.25f;     // bin 1 (frames 2 and 3)
    sample->left[2047] = 0.75f;  // last bin
    // Values that are not finite must be replaced by 44100 and 60 in the source, or they would
    // spread into later pitch arithmetic.
    sample->sampleRate = std::numeric_limits<double>::quiet_NaN();
    sample->rootNote = std::numeric_limits<float>::infinity();

    auto source = getSampleSource (sample, false);
    ASSERT_EQ (source->peaks.size(), 1024u);
    EXPECT_EQ (source->peaks[0], 0.5f);
    EXPECT_EQ (source->peaks[1], 0.25f);
    EXPECT_EQ (source->peaks[2], 0.0f);
    EXPECT_EQ (source->peaks[1023], 0.75f);
    EXPECT_FALSE (source->stereo);
    EXPECT_EQ (source->sampleRate, 44100.0);
    EXPECT_EQ (source->rootNote, 60.0f);

    sample->sampleRate = -48000.0;
    // The source of the original object is already cached, and asking again would return it with
    // its old rate. A copy is a new object, so its negative rate is examined afresh.
    auto copy = std::make_shared<SampleBuffer> (*sample);
    EXPECT_EQ (getSampleSource (copy, false)->sampleRate, 44100.0);
}

TEST (SampleCaches, SameObjectSharedCopyRebuilt)
{
    auto sample = makeSample (5000);
    // Equal content in another object: the caches go by object and do not compare samples, so the
    // copy gets its own data.
    auto copy = std::make_shared<SampleBuffer> (*sample);

    auto source = getSampleSource (sample, true);
    EXPECT_EQ (getSampleSource (sample, true), source);
    EXPECT_EQ (getSampleSource (sample, false), source);   // a full source serves a quick request
    EXPECT_NE (getSampleSource (copy, true), source);

    auto octaves = getSampleOctaves (sample);
    EXPECT_EQ (getSampleOctaves (sample), octaves);
    EXPECT_NE (getSampleOctaves (copy), octaves);
}

TEST (SampleCaches, QuickSourceIsNotReturnedForAnalysis)
{
    auto sample = makeSample (5000);
    auto quick = getSampleSource (sample, false);
    ASSERT_EQ (quick->levels.size(), 1u);

    auto full = getSampleSource (sample, true);
    // The reverse of the sharing above: a quick source lacks the lower levels and slices, so a
    // request for analysis has to build a new one even while the quick one is held.
    EXPECT_NE (full, quick);
    EXPECT_GT (full->levels.size(), 1u);
    EXPECT_FALSE (full->slices.empty());
}

TEST (SampleCaches, ReusedAddressNeverServesAnotherSample)
{
    // Two samples built one after the other in the same storage: while the first one's
    // playback data is still held, the second must get its own.
    alignas (SampleBuffer) static unsigned char storage[sizeof (SampleBuffer)];
    // The storage is static, so the deleter may only run the destructor; a normal delete would try
    // to free memory that never came from the heap.
    const auto destroyOnly = [] (SampleBuffer* s) { s->~SampleBuffer(); };
    const auto makeAt = [&] (float value)
    {
        auto* s = new (storage) SampleBuffer();
        s->left.assign (4096, value);
        return std::shared_ptr<SampleBuffer> (s, destroyOnly);
    };

    auto first = makeAt (0.25f);
    // Held to the end of the test, so whatever the cache keeps for the first sample is still alive
    // when the second appears at the same address.
    auto firstSource = getSampleSource (first, true);
    std::weak_ptr<SampleBuffer> firstWeak = first;
    first.reset();
    // Neither the cache nor the source may own the sample. If one did, the first buffer would
    // still be alive and the next makeAt would construct over it.
    ASSERT_TRUE (firstWeak.expired());

    auto second = makeAt (-0.5f);
    ASSERT_EQ (static_cast<void*> (second.get()), static_cast<void*> (storage));
    auto secondSource = getSampleSource (second, true);
    ASSERT_NE (secondSource, nullptr);
    EXPECT_NE (secondSource, firstSource);
    // Index 104 is frame 100. Opposite signs in the two samples show at once whose data was
    // served, and the old source keeps its own values after its sample is gone.
    EXPECT_EQ (secondSource->levels[0].left[4 + 100], -0.5f);
    EXPECT_EQ (firstSource->levels[0].left[4 + 100], 0.25f);

    auto secondOctaves = getSampleOctaves (second);
    ASSERT_NE (secondOctaves, nullptr);
    // The octave cache is held to the same rule. The value has passed through the half-rate
    // filter, which keeps a constant level only to within rounding.
    EXPECT_NEAR (secondOctaves->octaves[0].left[500], -0.5f, 1e-5f);
    second.reset();
}

// The buffer dies on return and the source lives on with its own copy. left must not be empty,
// because there would be no source to dereference. Analysis is off, as the slice tests call
// detectSlices themselves.
std::shared_ptr<const SampleSource> sourceOf (std::vector<float> left)
{
    auto s = std::make_shared<SampleBuffer>();
    s->left = std::move (left);
    return getSampleSource (s, false);
}

TEST (DetectSlices, OnsetSpacingAndShortOrSilentSources)
{
    // Detection needs at least 2048 frames, four blocks of 512. Shorter or silent sources give the
    // single slice at 0, so the result is never empty here.
    EXPECT_EQ (detectSlices (*sourceOf (std::vector<float> (2047, 0.5f)), 0.5f), std::vector<float> { 0.0f });
    EXPECT_EQ (detectSlices (*sourceOf (std::vector<float> (100000, 0.0f)), 0.5f), std::vector<float> { 0.0f });

    // Silence with one-block bursts at block 10 and at 10 + gap.
    const auto bursts = [] (int gap)
    {
        std::vector<float> x (512 * 40, 0.0f);
        for (int block : { 10, 10 + gap })
            std::fill_n (x.begin() + 512 * block, 512, 0.8f);
        return x;
    };
    const float length = 512.0f * 40.0f;
    // Slices are fractions of the length. The first burst starts at frame 10 * 512 = 5120, which
    // is 0.25. A second one eight blocks later is too close and is dropped; nine blocks later, at
    // frame 9728 or 0.475, it counts.
    EXPECT_EQ (detectSlices (*sourceOf (bursts (8)), 0.5f), (std::vector<float> { 0.0f, 5120.0f / length }));
    EXPECT_EQ (detectSlices (*sourceOf (bursts (9)), 0.5f),
               (std::vector<float> { 0.0f, 5120.0f / length, 9728.0f / length }));
}

TEST (DetectSlices, ThresholdIsClampedAndResultIsOrdered)
{
    std::vector<float> x (512 * 200, 0.0f);
    // 17 bursts from block 5 to block 197, rising from 0.07 to 0.84, so the threshold has levels
    // to choose between. They stand 12 blocks apart, which is more than the nine that pass in the
    // spacing test.
    for (int block = 5; block < 200; block += 12)
        std::fill_n (x.begin() + 512 * block, 512, 0.05f + 0.004f * static_cast<float> (block));
    const auto source = sourceOf (x);

    // The threshold is held to 0 to 1 and NaN counts as 0, the most sensitive setting, which must
    // find at least as many slices as 1.
    EXPECT_EQ (detectSlices (*source, std::numeric_limits<float>::quiet_NaN()), detectSlices (*source, 0.0f));
    EXPECT_EQ (detectSlices (*source, -3.0f), detectSlices (*source, 0.0f));
    EXPECT_EQ (detectSlices (*source, 7.0f), detectSlices (*source, 1.0f));
    EXPECT_GE (detectSlices (*source, 0.0f).size(), detectSlices (*source, 1.0f).size());

    const auto slices = detectSlices (*source, 0.2f);
    EXPECT_GT (slices.size(), 1u);
    EXPECT_EQ (slices.front(), 0.0f);
    // Strictly rising and below 1 means that each slice has some length, including the last, which
    // runs to the end.
    for (size_t i = 1; i < slices.size(); ++i)
    {
        EXPECT_TRUE (std::isfinite (slices[i]));
        EXPECT_GT (slices[i], slices[i - 1]);
        EXPECT_LT (slices[i], 1.0f);
    }
}

TEST (SampleReaders, CubicEdgesAndExactFrames)
{
    // Five frames, 1, 2, 4, 8 and 16, between four zeros on either side. first points at frame 0,
    // so small negative offsets from it stay inside the vector.
    const std::vector<float> padded { 0, 0, 0, 0, 1, 2, 4, 8, 16, 0, 0, 0, 0 };
    const float* first = padded.data() + 4;
    const int n = 5;
    struct Case { double position; float expected; };
    // On a whole frame the reader returns that frame exactly. Positions well outside the sample,
    // and NaN, give 0 and must not be turned into an index.
    for (const auto& c : { Case { -1.5, 0.0f }, Case { 6.0, 0.0f }, Case { 6.5, 0.0f }, Case { 0.0, 1.0f },
                           Case { 2.0, 4.0f }, Case { 4.0, 16.0f },
                           Case { std::numeric_limits<double>::quiet_NaN(), 0.0f } })
        EXPECT_EQ (readCubic (first, n, c.position), c.expected) << c.position;

    // Between frames the curve passes the neighbours' average plus the Catmull-Rom correction.
    EXPECT_FLOAT_EQ (readCubic (first, n, 1.5), 2.8125f);
    // Half a frame before the start the curve is already rising from the zero frames: (9 * 1 - 2)
    // / 16 = 0.4375. The edge fades in instead of jumping.
    EXPECT_GT (readCubic (first, n, -0.5), 0.0f);
}

TEST (SampleReaders, SincTableRowsHaveUnitGain)
{
    const float* table = sincTable();
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (table) % 32, 0u);
    // The bound is inclusive: the table has one row more than kSincPhases.
    for (int row = 0; row <= kSincPhases; ++row)
    {
        const float* r = table + row * kSincTaps;
        // Taps that sum to 1 keep a constant signal at its level at any fraction. The start value
        // 0.0 makes the sum run in double.
        EXPECT_NEAR (std::accumulate (r, r + kSincTaps, 0.0), 1.0, 1e-6) << row;
    }
    // Row 0 is centred on tap 7; row 256 is the same kernel one tap later.
    const float* last = table + kSincPhases * kSincTaps;
    for (int m = 1; m <= 7; ++m)
        EXPECT_FLOAT_EQ (table[7 - m], table[7 + m]) << m;
    // The extra row stands for a fraction of a full frame, so it must equal row 0 moved on by one
    // tap, with nothing entering at tap 0.
    for (int k = 0; k + 1 < kSincTaps; ++k)
        EXPECT_NEAR (last[k + 1], table[k], 1e-6f) << k;
    EXPECT_EQ (last[0], 0.0f);
}

TEST (SampleReaders, SincReadsBetweenFramesAndWraps)
{
    const int n = 1024;
    std::vector<float> constant (n, 0.3f), tone (n);
    // 1024 / 64 = 16 whole periods, so the tone continues smoothly from the last frame to the
    // first and the expected sine also holds where the read wraps.
    for (int i = 0; i < n; ++i)
        tone[static_cast<size_t> (i)] = static_cast<float> (std::sin (kTwoPi * i / 64.0));

    // The kernel is centred on tap 7, so index 0 also needs the seven frames before it, taken from
    // the end of the table, and index n - 1 needs frames from the start. 3 is a partial overlap
    // and 500 has none.
    for (int index : { 0, 3, 500, n - 1 })
    {
        for (float frac : { 0.0f, 0.3f, 0.999f })
        {
            EXPECT_NEAR (readSinc (constant.data(), n, index, frac), 0.3f, 1e-5f);
            const double expected = std::sin (kTwoPi * (index + frac) / 64.0);
            EXPECT_NEAR (readSinc (tone.data(), n, index, frac), expected, 2e-3) << index << " " << frac;
        }
    }
}

} // namespace
} // namespace sampleSourceTests
} // namespace nemra::dsp

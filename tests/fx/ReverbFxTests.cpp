/*
 * Checks the reverb from two sides: the functions that turn its settings into a decay time, and
 * the audio that a factory-made unit renders. The audio tests build a unit with makeReverb, create
 * an impulse or fixed noise, run it through render in place and inspect the samples. One test pins
 * the decay estimate to literal numbers, and another compares a measured decay with that estimate,
 * so together they tie the sound to the tables. The signals are the same on every run, which
 * allows comparison bit for bit. The last test also drives a unit through a rack, to compare
 * skipped with continuous processing.
 */
#include <gtest/gtest.h>

#include "fx/FxFactory.h"
#include "fx/FxRack.h"
#include "fx/ReverbFx.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace reverbFxTests
{

namespace fx = nemra::fx;
using nemra::FxType;

namespace
{

constexpr double kRate = 44100.0;
constexpr int kBlock = 512;

// Parameter indices as setParam takes them. The enum is unscoped so that its names convert to int
// inside the braced index and value pairs.
enum Param
{
    wet = 0, type = 3, size = 4, decay = 5, preDelay = 6, dampSpin = 8, highCut = 10, chorusDepth = 14
};

// Both channels must have the same length: render and measuredDecay take the count from left and
// index right with it.
struct Stereo
{
    std::vector<float> left, right;
};

/** A reverb at Mix 100 (wet only, unity level) with the given parameter values. */
std::shared_ptr<fx::FxUnit> makeReverb (std::initializer_list<std::pair<int, float>> params)
{
    auto unit = fx::createFx (FxType::Reverb, fx::nextFxId());
    // Set before the caller's list, so a test that passes its own wet value would override it.
    unit->setParam (wet, 100.0f);
    for (const auto& [index, value] : params)
        unit->setParam (index, value);
    // The parameters are in place before prepare, and kBlock is the largest block that render
    // passes on.
    unit->prepare (kRate, kBlock);
    return unit;
}

/** Runs the signal through the unit in blocks, in place. */
void render (fx::FxUnit& unit, Stereo& s)
{
    const fx::FxContext context;
    for (std::size_t at = 0; at < s.left.size(); at += kBlock)
    {
        // The last block may be shorter: 0.3 s is 13230 samples, so 25 blocks of 512 are followed
        // by one of 430.
        const auto n = (int) std::min<std::size_t> (kBlock, s.left.size() - at);
        unit.process (s.left.data() + at, s.right.data() + at, n, context);
    }
}

// The duration must give at least one sample, because the first one is written without a check.
Stereo impulse (double seconds)
{
    Stereo s { std::vector<float> ((std::size_t) (seconds * kRate)), {} };
    s.left[0] = 1.0f;
    // Copied after the impulse is written, so that both channels carry it.
    s.right = s.left;
    return s;
}

// A xorshift generator with a fixed non-zero seed: each call yields the same samples, on which the
// stored hashes depend. A seed of 0 would stay 0 for good.
Stereo noise (double seconds)
{
    Stereo s { std::vector<float> ((std::size_t) (seconds * kRate)), std::vector<float> ((std::size_t) (seconds * kRate)) };
    std::uint32_t x = 12345u;
    for (std::size_t i = 0; i < s.left.size(); ++i)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // The upper 24 bits fit a float exactly. Scaling gives 0 up to just under 1, and the shift
        // centres that on zero.
        s.left[i] = (float) (x >> 8) * 0x1.0p-24f - 0.5f;
        // The right channel differs from the left wherever the left is not zero, so identical
        // outputs must come from the reverb and not from the input.
        s.right[i] = (i % 7 == 0) ? -s.left[i] : 0.3f * s.left[i];
    }
    return s;
}

/** Time for the backward-integrated energy of the response to fall from -5 to -25 dB,
    extrapolated to 60 dB. */
double measuredDecay (const Stereo& s)
{
    // One element more than the samples, left at 0, so the backward sum needs no special case at
    // the end.
    std::vector<double> energy (s.left.size() + 1, 0.0);
    for (std::size_t i = s.left.size(); i-- > 0;)
        energy[i] = energy[i + 1] + (double) s.left[i] * s.left[i] + (double) s.right[i] * s.right[i];

    // First index at which the remaining energy is at or below the given level relative to the
    // total. The final element has no energy, hence minus infinity dB, which ends the search at
    // the latest. For an all-zero response the ratio is not a number, the comparison fails and the
    // index is 0.
    const auto firstBelow = [&] (double db) {
        std::size_t i = 0;
        while (i < energy.size() && 10.0 * std::log10 (energy[i] / energy[0]) > db)
            ++i;
        return (double) i;
    };
    // The span covers 20 dB, so three times it gives 60 dB. With -5 dB at sample 4410 and -25 dB
    // at 30870, the span is 0.6 s and the result 1.8 s.
    return (firstBelow (-25.0) - firstBelow (-5.0)) / kRate * 3.0;
}

} // namespace

TEST (ReverbSettings, DecayEstimatesFollowTheCharacterTables)
{
    struct Case
    {
        const char* what;
        int type;
        float size, dampSpin, decay, mode, expected;
    };
    // Size 27.5 expects the geometric mean of 0.82 and 2.71, about 1.49, where a linear blend
    // would give 1.765. Hall expects the root of the summed squares of 1.35 and 2.85, about 3.15.
    // The last two rows fix what type numbers outside 0 to 5 fall back to.
    const Case cases[] = {
        { "plate at its defaults", 0, 35, 25, 31.25f, 70, 2.71f },
        { "plate at size 0", 0, 0, 25, 31.25f, 70, 0.38f },
        { "plate at size 100", 0, 100, 25, 31.25f, 70, 11.9f },
        { "plate between breakpoints is geometric", 0, 27.5f, 25, 31.25f, 70, std::sqrt (0.82f * 2.71f) },
        { "plate spin 100 shortens by 0.66", 0, 100, 100, 31.25f, 70, 11.9f * 0.66f },
        { "hall joins size and decay", 1, 35, 25, 31.25f, 70, std::sqrt (1.35f * 1.35f + 2.85f * 2.85f) },
        { "vintage with short decay, size 0", 2, 0, 25, 4.9f, 70, 0.55f },
        { "vintage with short decay, size 100", 2, 100, 25, 4.9f, 70, 0.55f },
        { "vintage at size 35", 2, 35, 25, 31.25f, 70, 1.67f },
        { "basin at mode 80", 3, 70, 25, 31.25f, 80, 0.4f },
        { "basin below mode 80", 3, 90, 25, 31.25f, 79, 33.0f },
        { "nitrous at decay 0", 4, 35, 25, 0, 70, 0.61f },
        { "nitrous at decay 250 is capped", 4, 35, 25, 250, 70, 300.0f },
        { "shimmer with spin 0", 5, 100, 0, 31.25f, 70, 0.2f },
        { "shimmer with spin 100 at size 0", 5, 0, 100, 31.25f, 70, 4.7f },
        { "type 9 is shimmer", 9, 35, 0, 31.25f, 70, 0.2f },
        { "type -1 is plate", -1, 35, 25, 31.25f, 70, 2.71f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (fx::estimateReverbDecay (c.type, c.size, c.dampSpin, c.decay, c.mode), c.expected, 0.001f)
            << c.what;
}

TEST (ReverbSettings, DecayStaysWithinItsRangeOverTheWholeGrid)
{
    // 523,908 combinations. The float steps are exact in binary, so each loop does reach its upper
    // end. The assertions stop at the first failure instead of printing thousands.
    for (int t = 0; t <= 5; ++t)
        for (float sz = 0; sz <= 100; sz += 5)
            for (float spin = 0; spin <= 100; spin += 10)
                for (float dec = 0; dec <= 250; dec += 12.5f)
                    for (float mode = 0; mode <= 100; mode += 20)
                        for (float rate : { 0.0f, 52.0f, 100.0f })
                        {
                            const auto s = fx::computeReverbSettings (t, sz, spin, dec, mode, 20.0f, rate);
                            ASSERT_TRUE (s.decayTime >= 0.05f && s.decayTime <= 300.0f)
                                << t << " " << sz << " " << spin << " " << dec << " " << mode << " " << rate << ": " << s.decayTime;
                            ASSERT_TRUE (std::isfinite (s.damping) && s.damping >= 0.0f);
                            ASSERT_TRUE (std::isfinite (s.gainDb) && std::isfinite (s.stereoWidth) && std::isfinite (s.earlyTime));
                            ASSERT_EQ (s.monoOutput, t == 4);
                        }
}

TEST (ReverbFx, NitrousChannelsAreIdenticalWhilePlateIsStereo)
{
    for (const int character : { 0, 4 })
    {
        auto unit = makeReverb ({ { type, (float) character }, { preDelay, 0.0f } });
        auto s = noise (0.5);
        render (*unit, s);

        // Counts exact inequality. For Plate the bound is half of the 22050 samples, as equal
        // samples such as a silent lead-in do not count.
        int differing = 0;
        for (std::size_t i = 0; i < s.left.size(); ++i)
            differing += s.left[i] != s.right[i];

        if (character == 4)
            EXPECT_EQ (differing, 0);
        else
            EXPECT_GT (differing, (int) s.left.size() / 2);
    }
}

// Every sample of each character's response to noise, to the bit: the chorus-moved reads
// (depth above 0 for Vintage, Basin, Nitrous, Shimmer) and the fixed ones, over more than a
// line's length so the reads cross the wrap of the buffers.
TEST (ReverbFx, EveryCharacterRendersTheSameSamples)
{
    struct Case
    {
        int character;
        float depth;
        std::uint64_t hash;
    };
    // Vintage appears twice, at depth 82 and at 0, so that its fixed reads have a hash too. An
    // intended change of the sound needs new values here.
    const Case cases[] = {
        { 0, 82.0f, 0x9d0567523a7ab991ull }, { 1, 82.0f, 0x651490d7e456a692ull },
        { 2, 82.0f, 0x64025b9764eb19e8ull }, { 3, 82.0f, 0xcb5ae901fabd8b6eull },
        { 4, 82.0f, 0x38ba730acc74a749ull }, { 5, 82.0f, 0x3ea2866864ab612eull },
        { 2, 0.0f, 0x0c1da54fd7b19652ull },
    };
    for (const auto& c : cases)
    {
        auto unit = makeReverb ({ { type, (float) c.character }, { chorusDepth, c.depth } });
        auto s = noise (0.8);
        render (*unit, s);

        std::uint64_t hash = 14695981039346656037ull; // FNV-1a over the sample bits
        // Left is hashed completely before right, so swapped channels change the result as well.
        for (const auto* channel : { &s.left, &s.right })
            for (const float v : *channel)
            {
                // Hashing the bit pattern tells apart values that compare equal, such as 0.0 and
                // -0.0.
                std::uint32_t bits;
                std::memcpy (&bits, &v, sizeof (bits));
                hash = (hash ^ bits) * 1099511628211ull;
            }
        EXPECT_EQ (hash, c.hash) << "character " << c.character << ", depth " << c.depth << std::hex << ", hash 0x" << hash;
    }
}

// The first sound comes after the pre-delay, or for Plate and Nitrous after their early time
// (the pre-delay tops up the first line to it).
TEST (ReverbFx, OnsetFollowsPreDelayAndEarlyTime)
{
    struct Case
    {
        int type;
        float size, preDelaySeconds, expectedMs;
    };
    // The pre-delay is given in seconds, the expectation in milliseconds. Plate at Size 0 with 0.1
    // s expects 16.6 + 100 = 116.6.
    const Case cases[] = {
        { 1, 35, 0.0f, 0.0f },      // Hall: the diffused input reaches the output at once
        { 1, 35, 0.05f, 50.0f },
        { 0, 0, 0.0f, 16.6f },      // Plate early time at Size 0
        { 0, 100, 0.0f, 54.4f },
        { 0, 0, 0.1f, 116.6f },
        { 4, 35, 0.0f, 112.0f },    // Nitrous early time
    };

    for (const auto& c : cases)
    {
        auto unit = makeReverb ({ { type, (float) c.type }, { size, c.size }, { preDelay, c.preDelaySeconds } });
        auto s = impulse (0.3);
        render (*unit, s);

        std::size_t onset = 0;
        // Stops as soon as either channel reaches 1e-7. A silent response runs to the end, sample
        // 13230, far from the latest expected onset near 5142, and so fails.
        while (onset < s.left.size() && std::abs (s.left[onset]) < 1e-7f && std::abs (s.right[onset]) < 1e-7f)
            ++onset;
        EXPECT_NEAR ((double) onset, c.expectedMs * kRate / 1000.0, 4.0) << "type " << c.type << ", size " << c.size;
    }
}

TEST (ReverbFx, ImpulseResponseDecaysAtTheEstimatedTime)
{
    struct Case
    {
        int type;
        float size;
    };
    for (const auto& c : { Case { 0, 35 }, Case { 1, 35 }, Case { 2, 35 }, Case { 3, 10 }, Case { 4, 0 } })
    {
        auto unit = makeReverb ({ { type, (float) c.type }, { size, c.size }, { dampSpin, 50.0f }, { highCut, 0.0f } });
        // 31.25 and 70 stand for the decay and mode that makeReverb was not given here, so they
        // must match the unit's defaults.
        const float expected = fx::estimateReverbDecay (c.type, c.size, 50.0f, 31.25f, 70.0f);
        // At 2.5 decay times the tail is about 150 dB down, so cutting it off there hardly affects
        // the energy sum.
        auto s = impulse (2.5 * expected + 0.5);
        render (*unit, s);
        EXPECT_NEAR (measuredDecay (s), expected, 0.2 * expected) << "type " << c.type;
    }
}

TEST (ReverbFx, ResetSilencesEveryCharacter)
{
    for (int character = 0; character <= 5; ++character)
    {
        // With 0.2 s of pre-delay, 8820 samples of noise are still waiting when reset is called. A
        // line left uncleared would sound in the very next block.
        auto unit = makeReverb ({ { type, (float) character }, { preDelay, 0.2f } });
        auto s = noise (0.4);
        render (*unit, s);
        unit->reset();

        Stereo silence { std::vector<float> (kBlock), std::vector<float> (kBlock) };
        render (*unit, silence);
        for (int i = 0; i < kBlock; ++i)
            ASSERT_TRUE (silence.left[(size_t) i] == 0.0f && silence.right[(size_t) i] == 0.0f) << "type " << character;
    }
}

TEST (ReverbFx, ARackSkipsTheDeadTailAndResumesAsIfItHadRun)
{
    // The same reverb twice: one in a rack, which skips it on silent input once its tail has
    // died, one processed throughout. A burst, a long silence, a second burst: the two agree
    // within -100 dBFS, the chorus and shimmer clocks included.
    const auto burst = noise (0.05);
    const double silentSeconds = 11.0;
    for (int character = 0; character <= 5; ++character)
    {
        SCOPED_TRACE (testing::Message() << "type " << character);
        const std::initializer_list<std::pair<int, float>> params {
            { type, (float) character }, { size, 0.0f }, { decay, 0.0f }, { dampSpin, 0.0f },
            { preDelay, 0.03f }, { chorusDepth, 80.0f } };
        // A rack of one node without child chains. The unit is a separate object from plain, built
        // from the same values.
        const std::vector<nemra::FxNode> rack { { makeReverb (params), {} } };
        auto plain = makeReverb (params);

        Stereo input { std::vector<float> ((std::size_t) ((2.0 * 0.05 + silentSeconds + 1.0) * kRate)), {} };
        input.right = input.left;
        const auto secondAt = (std::size_t) ((0.05 + silentSeconds) * kRate);
        for (std::size_t i = 0; i < burst.left.size(); ++i)
            for (const std::size_t at : { std::size_t (0), secondAt })
            {
                input.left[at + i] = burst.left[i];
                input.right[at + i] = burst.right[i];
            }

        Stereo skipped = input, processed = input;
        bool rested = false;
        const fx::FxContext context;
        for (std::size_t at = 0; at < input.left.size(); at += kBlock)
        {
            const auto n = (int) std::min<std::size_t> (kBlock, input.left.size() - at);
            fx::processFxRack (rack, skipped.left.data() + at, skipped.right.data() + at, n, context);
            // Assigned for each block that ends before the second burst, so it keeps the last
            // answer from the silent gap.
            if (at + (std::size_t) n < secondAt)
                rested = rack[0].unit->restsOnSilence (0); // asks without moving any clock
        }
        render (*plain, processed);

        EXPECT_TRUE (rested);
        float difference = 0.0f, peak = 0.0f;
        for (std::size_t i = 0; i < input.left.size(); ++i)
        {
            difference = std::max ({ difference, std::abs (skipped.left[i] - processed.left[i]),
                                     std::abs (skipped.right[i] - processed.right[i]) });
            peak = std::max (peak, std::abs (processed.left[i]));
        }
        EXPECT_LT (difference, 1.0e-5f); // -100 dBFS
        // Two silent outputs would also agree, so the test demands an audible signal too.
        EXPECT_GT (peak, 0.01f);
    }
}

} // namespace reverbFxTests

/*
 * Measures the compressor, transient shaper and utility units from outside, by comparing output
 * with input as level differences in dB, as delays, or sample by sample. The helpers build a unit,
 * run a stereo pair through it in blocks and return the processed copy, so that the untouched
 * input stays available for comparison. Level checks skip the early part of the signal, where
 * detectors and filters are still settling. Delay and matrix checks depend on the exact position
 * of samples in time.
 */
#include <gtest/gtest.h>

#include "TestSignals.h"

#include "fx/CompressorFx.h"
#include "fx/FxFactory.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace dynamicsFxTests
{

namespace fx = nemra::fx;
using nemra::FxType;

namespace
{

constexpr double kRate = 44100.0;
constexpr int kBlock = 512;

// Parameter indices for the compressor. The suffixes L, M and H stand for the low, middle and high
// band in multiband mode. Index 0, which some tests write as a plain number, is the Mix.
enum CompressorParam
{
    compThresh = 3, compRatio = 4, compMakeup = 7, compMultiband = 8, compXLow = 9, compXHigh = 10,
    compGainL = 12, compGainM = 13, compGainH = 14, compRatioL = 18, compRatioM = 19, compRatioH = 20, compWetDry = 27
};

enum TransientParam
{
    shapeAttack = 3, shapeSustain = 4
};

enum UtilityParam
{
    utilPolL = 3, utilPolR = 4, utilLpf = 5, utilHpf = 6, utilMonoBass = 7, utilBassFreq = 8, utilWidth = 9, utilBalance = 10
};

using Params = std::initializer_list<std::pair<int, float>>;

struct Stereo
{
    std::vector<float> left, right;
};

/** A prepared unit of the kind with the given parameters (its own Mix unless set). */
std::shared_ptr<fx::FxUnit> makeUnit (FxType kind, Params params)
{
    auto unit = fx::createFx (kind, fx::nextFxId());
    // Unlike the helper of the same name in the distortion tests, this one does not force Mix to
    // 100, so tests of the defaults see the unit's own value. Parameters go in before prepare.
    for (const auto& [index, value] : params)
        unit->setParam (index, value);
    unit->prepare (kRate, kBlock);
    return unit;
}

// Takes the signal by value, processes that copy in place and returns it, so the caller's input
// survives. The loop looks only at the left length, so both channels must be equally long.
Stereo process (fx::FxUnit& unit, Stereo s)
{
    const fx::FxContext context;
    for (std::size_t at = 0; at < s.left.size(); at += kBlock)
        unit.process (s.left.data() + at, s.right.data() + at, (int) std::min<std::size_t> (kBlock, s.left.size() - at), context);
    return s;
}

/** Left output for the same signal on both channels. */
std::vector<float> processMono (fx::FxUnit& unit, const std::vector<float>& signal)
{
    return process (unit, { signal, signal }).left;
}

std::vector<float> sine (double hz, int n, float amplitude)
{
    return nemra::test::sine (hz, kRate, n, amplitude);
}

using nemra::test::rmsDb;

/** Output level over input level in dB, measured over the second half. */
double gainDb (fx::FxUnit& unit, const std::vector<float>& input)
{
    const auto from = input.size() / 2;
    // A ratio of RMS levels ignores a delay in the unit, so a steady signal needs no alignment
    // here.
    return rmsDb (processMono (unit, input), from) - rmsDb (input, from);
}

} // namespace

TEST (CompressorFx, SingleBandGainFollowsThresholdRatioAndMakeup)
{
    // Square waves keep the peak level constant; the period of 20 samples sits far above the
    // DC blocker.
    const auto square = [] (float amplitude)
    {
        std::vector<float> v (44100);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = (i / 10) % 2 == 0 ? amplitude : -amplitude;
        return v;
    };
    const float minus30 = std::pow (10.0f, -1.5f), minus40 = 0.01f;
    // With a threshold of 0.125, or -18.06 dB, and ratio 4, a full-scale input is cut by 18.06 *
    // (1 - 1/4) = 13.55 dB. Makeup 31 multiplies by 32: 0.01 becomes 0.32, a gain of 30.1 dB,
    // while 0.1 would become 3.2 and is clamped to 1, which leaves 20 dB. In the last case, 0.5 is
    // below a threshold of 0 dB, so nothing happens.
    const struct { Params params; float amplitude; double expectedDb, tolerance; } cases[] = {
        { {}, minus30, 0.0, 0.1 },                          // defaults: below -18.06 dB, unity
        { {}, 1.0f, -60.0 * std::log10 (2.0) * 0.75, 0.1 }, // 0 dBFS: 18.06 dB over, ratio 4
        { { { compMakeup, 31.0f } }, minus40, 20.0 * std::log10 (32.0), 0.1 },
        { { { compMakeup, 31.0f } }, 0.1f, 20.0, 0.1 },     // clamped to -1..1
        { { { compThresh, 0.0f }, { compRatio, 2.0f } }, 0.5f, 0.0, 0.1 },
    };
    for (const auto& c : cases)
    {
        auto unit = makeUnit (FxType::Compressor, c.params);
        EXPECT_NEAR (gainDb (*unit, square (c.amplitude)), c.expectedDb, c.tolerance) << c.amplitude;
    }

    // A -30 dBFS sine at the defaults.
    auto unit = makeUnit (FxType::Compressor, {});
    EXPECT_NEAR (gainDb (*unit, sine (1000.0, 44100, minus30)), 0.0, 0.1);
}

TEST (CompressorFx, RatioAtTheTopIsALimiterDelayedBy63Samples)
{
    // Quiet noise stays below the ceiling (1.1682 x 0.125 at the default threshold).
    auto unit = makeUnit (FxType::Compressor, { { compRatio, 100.0f } });
    std::vector<float> input (8192);
    std::uint32_t x = 7u;
    for (auto& v : input)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // 24 random bits times 2^-27 span 0 to 0.125, so the noise lies within 0.0625 of zero,
        // well under the ceiling of about 0.146. The limiter should then do nothing but delay it.
        v = (float) (x >> 8) * 0x1.0p-27f - 0.0625f;
    }
    const auto out = processMono (*unit, input);

    int bestLag = -1;
    double bestError = 1e9;
    // Finds the delay by trying each lag and keeping the one with the smallest summed difference.
    // Noise suits this because it does not resemble a shifted copy of itself, whereas a sine would
    // match at each whole period. Starting at 4096 keeps i - lag inside the input.
    for (int lag = 0; lag < 128; ++lag)
    {
        double error = 0.0;
        for (std::size_t i = 4096; i < out.size(); ++i)
            error += std::abs (out[i] - input[i - (std::size_t) lag]);
        if (error < bestError)
        {
            bestError = error;
            bestLag = lag;
        }
    }
    EXPECT_EQ (bestLag, fx::CompressorFx::kLimiterLatency);
    // The delay starts out empty, so the last sample before the first delayed input must be
    // exactly 0.
    EXPECT_EQ (out[fx::CompressorFx::kLimiterLatency - 1], 0.0f);

    // A loud tone is held near the ceiling: 1.1682 at threshold 0, 1.32 at most with makeup.
    for (const auto& [makeup, ceiling] : { std::pair { 1.0f, 1.1682f * 1.02f }, { 31.0f, 1.32f * 1.02f } })
    {
        auto loud = makeUnit (FxType::Compressor, { { compRatio, 1000.0f }, { compThresh, 0.0f }, { compMakeup, makeup } });
        const auto limited = processMono (*loud, sine (2000.0, 16384, 4.0f));
        float peak = 0.0f;
        for (std::size_t i = 8192; i < limited.size(); ++i)
            peak = std::max (peak, std::abs (limited[i]));
        EXPECT_LT (peak, ceiling) << makeup;
        // Dividing by 1.02 takes the headroom back out of the upper bound, so the peak must reach
        // 90 % of the nominal ceiling, about 1.05 for the first case. This rejects a limiter that
        // simply turns everything down.
        EXPECT_GT (peak, 0.9f * ceiling / 1.02f) << makeup;
    }
}

TEST (CompressorFx, CompensatedMixKeepsDryAndLimitedAligned)
{
    // The frequency matters: 63 samples hold about 2.14 cycles of 1500 Hz, so dry and delayed
    // signals are clearly out of phase. At 1400 Hz they would hold exactly 2 cycles, and the
    // missing compensation would not show. The level of 0.1 stays below the ceiling, so only
    // timing can cause an error.
    const auto input = sine (1500.0, 8192, 0.1f);
    for (const auto& [compensated, aligned] : { std::pair { 1.0f, true }, { 0.0f, false } })
    {
        auto unit = makeUnit (FxType::Compressor, { { compRatio, 100.0f }, { 0, 50.0f }, { compWetDry, compensated } });
        const auto out = processMono (*unit, input);
        float error = 0.0f;
        for (std::size_t i = 4096; i < out.size(); ++i)
            error = std::max (error, std::abs (out[i] - input[i - fx::CompressorFx::kLimiterLatency]));
        // Checks both directions. Without compensation, an equal sum of the direct and the delayed
        // tone misses the delayed input by about 0.043, well over the limit of 0.01.
        EXPECT_EQ (error < 0.01f, aligned) << error;
    }
}

TEST (CompressorFx, MultibandAppliesBandGainsAtOrderedCrossovers)
{
    // Band ratios 0 and no upward slope leave only the band gains: low -24 dB, high -12 dB.
    const struct { float xLow, xHigh; double hz, expectedDb; } cases[] = {
        { 300, 5000, 50, -24 }, { 5000, 300, 50, -24 }, // swapped crossovers: 300 Hz and 5000 Hz
        { 5000, 300, 1000, 0 }, { 5000, 300, 18000, -12 },
        { 1000, 1000, 100, -24 }, { 1000, 1000, 10000, -12 }, // 1000 Hz and 1010 Hz
    };
    for (const auto& c : cases)
    {
        auto unit = makeUnit (FxType::Compressor, { { compMultiband, 1.0f }, { compXLow, c.xLow }, { compXHigh, c.xHigh },
                                                    { compRatioL, 0.0f }, { compRatioM, 0.0f }, { compRatioH, 0.0f },
                                                    { compGainL, -24.0f }, { compGainM, 0.0f }, { compGainH, -12.0f } });
        // The probe tones lie far from the crossovers because neighbouring bands overlap there.
        // The tolerance of 0.4 dB covers what still leaks in. Equal crossovers must leave the low
        // and high bands working on their own sides.
        EXPECT_NEAR (gainDb (*unit, sine (c.hz, 44100, 0.1f)), c.expectedDb, 0.4) << c.xLow << " " << c.xHigh << " " << c.hz;
    }
}

TEST (CompressorFx, DcBlockerRemovesAnOffsetEvenWithTheMixAtZero)
{
    auto unit = makeUnit (FxType::Compressor, { { 0, 0.0f } });
    const auto out = processMono (*unit, std::vector<float> (22050, 0.5f));
    // With Mix at 0 the output is the dry signal, so an offset that still disappears shows that
    // the blocker also acts on the dry path. Half a second gives it time to decay.
    EXPECT_LT (std::abs (out.back()), 0.001f);
}

TEST (TransientShaperFx, AttackAndSustainShapeAHit)
{
    // A hit: silence, then a tone whose envelope decays from 0.5 with a 50 ms time constant.
    std::vector<float> hit (22050, 0.0f);
    // 300 Hz makes exactly 30 cycles in the 4410 samples of silence, so the tone begins at a zero
    // crossing and the hit has no extra click.
    for (std::size_t i = 4410; i < hit.size(); ++i)
        hit[i] = 0.5f * (float) (std::exp (-(double) (i - 4410) / 2205.0) * std::sin (2.0 * std::numbers::pi * 300.0 * (double) i / kRate));

    const auto windowDb = [&hit] (const std::vector<float>& out, std::size_t from, std::size_t to)
    {
        double in = 0.0, o = 0.0;
        for (std::size_t i = from; i < to; ++i)
        {
            in += (double) hit[i] * hit[i];
            o += (double) out[i] * out[i];
        }
        // The ratio of energies in the same window of output and input. The input must not be
        // silent there, or this would divide by zero, so both windows lie after the start of the
        // hit.
        return 10.0 * std::log10 (o / in);
    };
    // The first window covers about 5 ms from the start of the hit, the second 150 to 200 ms after
    // it, when the envelope has fallen to about 5 % of its start or less.
    constexpr std::size_t onset = 4410, onsetEnd = 4410 + 220, tail = 4410 + 6615, tailEnd = 4410 + 8820;

    // Each control must move its own window and leave the other within 0.5 dB. With both at 0 the
    // unit must pass the hit unchanged and without delay.
    const struct { float attack, sustain; double onsetLow, onsetHigh, tailLow, tailHigh; } cases[] = {
        { 0, 0, -0.001, 0.001, -0.001, 0.001 },
        { 100, 0, 6.0, 24.0, -0.5, 0.5 },
        { -100, 0, -24.0, -6.0, -0.5, 0.5 },
        { 0, 100, -0.5, 0.5, 1.0, 24.0 },
    };
    for (const auto& c : cases)
    {
        auto unit = makeUnit (FxType::TransientShaper, { { shapeAttack, c.attack }, { shapeSustain, c.sustain } });
        const auto out = processMono (*unit, hit);
        const double onsetDb = windowDb (out, onset, onsetEnd);
        const double tailDb = windowDb (out, tail, tailEnd);
        EXPECT_GE (onsetDb, c.onsetLow) << c.attack << " " << c.sustain;
        EXPECT_LE (onsetDb, c.onsetHigh) << c.attack << " " << c.sustain;
        EXPECT_GE (tailDb, c.tailLow) << c.attack << " " << c.sustain;
        EXPECT_LE (tailDb, c.tailHigh) << c.attack << " " << c.sustain;
    }
}

// With the filters off the utility is a 2 x 2 matrix from (l, r) to (left, right).
TEST (UtilityFx, StereoControlsFormTheirMatrix)
{
    // Width scales the side signal: at 200 %, left = (l + r) / 2 + 2 * (l - r) / 2 = 1.5 l - 0.5
    // r. Balance only lowers the opposite side. The last case fixes the order, because inverting r
    // before the mono sum gives l - r on both outputs, while inverting after it would give them
    // opposite signs.
    const struct { Params params; float ll, lr, rl, rr; } cases[] = {
        { {}, 1, 0, 0, 1 },
        { { { utilWidth, 0.0f } }, 0.5f, 0.5f, 0.5f, 0.5f },
        { { { utilWidth, 200.0f } }, 1.5f, -0.5f, -0.5f, 1.5f },
        { { { utilBalance, 100.0f } }, 0, 0, 0, 1 },
        { { { utilBalance, -100.0f } }, 1, 0, 0, 0 },
        { { { utilBalance, 50.0f } }, 0.5f, 0, 0, 1 },
        { { { utilPolL, 1.0f } }, -1, 0, 0, 1 },
        { { { utilPolR, 1.0f }, { utilWidth, 0.0f } }, 0.5f, -0.5f, 0.5f, -0.5f },
    };
    // The two channels differ in frequency and level, so a wrong cross term or a swapped channel
    // cannot go unnoticed.
    Stereo input { sine (440.0, 2048, 0.5f), sine (170.0, 2048, 0.3f) };
    for (const auto& c : cases)
    {
        auto unit = makeUnit (FxType::Utility, c.params);
        const auto out = process (*unit, input);
        for (std::size_t i = 0; i < input.left.size(); ++i)
        {
            const float l = input.left[i], r = input.right[i];
            ASSERT_NEAR (out.left[i], c.ll * l + c.lr * r, 1e-6f) << i;
            ASSERT_NEAR (out.right[i], c.rl * l + c.rr * r, 1e-6f) << i;
        }
        // Equal matrix rows must give identical channels, and below, a zero row must give true
        // silence. Both are checked exactly, beyond the tolerance used above.
        if (c.ll == c.rl && c.lr == c.rr)
        {
            EXPECT_EQ (out.left, out.right);
        }
        if (c.ll == 0 && c.lr == 0)
        {
            for (const float v : out.left)
                ASSERT_EQ (v, 0.0f);
        }
    }
}

TEST (UtilityFx, FiltersAndMonoBass)
{
    // 8000 Hz is four octaves above 500 Hz, where a slope of 12 dB per octave gives -48 dB. 40 Hz
    // is a decade below 400 Hz, where 24 dB per octave gives about -80 dB. The bounds are set on
    // either side of these values.
    const struct { Params params; double hz; double lowDb, highDb; } cases[] = {
        { { { utilHpf, 400.0f } }, 40.0, -100.0, -60.0 },
        { { { utilHpf, 400.0f } }, 5000.0, -0.1, 0.1 },
        { { { utilLpf, 500.0f } }, 8000.0, -60.0, -40.0 },
        { { { utilLpf, 500.0f } }, 50.0, -0.1, 0.1 },
        { { { utilLpf, 19950.0f } }, 15000.0, -0.01, 0.01 }, // off above 19900
    };
    for (const auto& c : cases)
    {
        auto unit = makeUnit (FxType::Utility, c.params);
        const double db = gainDb (*unit, sine (c.hz, 22050, 0.5f));
        EXPECT_GE (db, c.lowDb) << c.hz;
        EXPECT_LE (db, c.highDb) << c.hz;
    }

    // Mono bass: a low tone on the left only is shared by both sides; a high one stays left.
    for (const auto& [hz, shared] : { std::pair { 40.0, true }, { 4000.0, false } })
    {
        auto unit = makeUnit (FxType::Utility, { { utilMonoBass, 1.0f }, { utilBassFreq, 200.0f } });
        const auto out = process (*unit, { sine (hz, 22050, 0.5f), std::vector<float> (22050, 0.0f) });
        const double difference = rmsDb (out.left, 11025) - rmsDb (out.right, 11025);
        // The comparison with the flag works both ways: the low tone must come out within 1 dB on
        // both sides, and the high one must differ by at least that much.
        EXPECT_EQ (std::abs (difference) < 1.0, shared) << hz << " " << difference;
    }
}

} // namespace dynamicsFxTests

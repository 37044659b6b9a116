/*
 * Runs the distortion and bitcrusher units on constants, ramps, sines and noise, and compares the
 * output with table values, closed formulas or a computed hold pattern. The helpers chain
 * together: a unit is built from index and value pairs, prepared, fed in blocks, and then reduced
 * to a last sample or a peak. Units keep their state between blocks and calls, so tests that look
 * for a steady level read only the late part of the output. Tests of sample holds check from the
 * first sample instead, because the hold counter's starting phase is part of what they pin down.
 */
#include <gtest/gtest.h>

#include "TestSignals.h"

#include "fx/DistortionFx.h"
#include "fx/FxFactory.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <tuple>
#include <vector>

namespace distortionFxTests
{

namespace fx = nemra::fx;
using nemra::FxType;

namespace
{

constexpr double kRate = 44100.0;
constexpr int kBlock = 512;

// Parameter indices for the distortion unit. The enum is unscoped so that its names convert to the
// int keys of the parameter lists. Index 3 is also the first index of the bitcrusher enum below,
// so a name only makes sense together with the matching FxType.
enum DistortionParam
{
    distMode = 3, distDrive = 4, distPrePost = 5, distFreq = 6, distBw = 7, distType = 8, distStages = 9, distBias = 10
};

// Values for distMode, covering only the modes that tests refer to by name. The full range is 0 to
// 18, which the noise test at the end walks through by number.
enum DistortionMode
{
    tube = 0, hardClip = 2, linearFold = 5, sineFold = 6, downsample = 8, xShaper = 11, xShaperAsym = 12, bitcrush = 18
};

enum BitcrusherParam
{
    crushBits = 3, crushDownsample = 4, crushJitter = 5
};

/** A prepared unit at Mix 100 and unity level with the given parameters. */
std::shared_ptr<fx::FxUnit> makeUnit (FxType kind, std::initializer_list<std::pair<int, float>> params)
{
    auto unit = fx::createFx (kind, fx::nextFxId());
    unit->setParam (0, 100.0f);
    // Runs after Mix is set to 100, so a list that contains index 0 would override that value.
    // Everything is set before prepare, so the unit starts on these settings instead of changing
    // to them during the signal.
    for (const auto& [index, value] : params)
        unit->setParam (index, value);
    unit->prepare (kRate, kBlock);
    return unit;
}

/** Runs the signal through the unit on both channels in blocks; returns the left output. */
std::vector<float> run (fx::FxUnit& unit, std::vector<float> left)
{
    // The right channel gets its own copy because processing is in place. It is dropped
    // afterwards, since both channels carry the same input.
    std::vector<float> right = left;
    const fx::FxContext context;
    // The min shortens the last block when the length is not a multiple of kBlock, which keeps the
    // pointers inside the vectors.
    for (std::size_t at = 0; at < left.size(); at += kBlock)
        unit.process (left.data() + at, right.data() + at, (int) std::min<std::size_t> (kBlock, left.size() - at), context);
    return left;
}

std::vector<float> sine (double hz, int n, float amplitude)
{
    return nemra::test::sine (hz, kRate, n, amplitude);
}

/** The unit's settled output for a constant input: the static transfer curve at that level,
    since the half-band resamplers have unity gain at DC. */
float settledOutput (fx::FxUnit& unit, float level)
{
    // 4096 samples give the filters time to settle, and only the last one is read. The same unit
    // can therefore be measured again at another level, as the XShaper test does, without the
    // earlier level showing in the result.
    return run (unit, std::vector<float> (4096, level)).back();
}

float peakOf (const std::vector<float>& v, std::size_t from)
{
    // Starts at 0, so a start index at or past the end yields 0.
    float peak = 0.0f;
    for (std::size_t i = from; i < v.size(); ++i)
        peak = std::max (peak, std::abs (v[i]));
    return peak;
}

} // namespace

TEST (DistortionFx, MeasuredCurvesHaveTheirTellingValues)
{
    constexpr int tubeFamily = 0, softClipFamily = 1, diode2Family = 4, rectifyFamily = 9;
    const auto at = [] (int family, int point, float x)
    {
        // The tables cover -3 to 3 in steps of 0.01 with x = 0 at index 300, so -1.5 reads entry
        // 150 and 3 reads entry 600. Rounding matters because x * 100 in float can land just below
        // a whole number, and truncation would then read the neighbouring entry.
        return fx::DistortionFx::measuredCurve (family, point)[(int) std::lround (x * 100.0f) + 300];
    };
    // The chosen points tell the families apart: tube is flat from 1 to 3, rectify gives the same
    // negative value for both signs, and the second diode family is exactly 0 at its lowest drive
    // point, hence the zero tolerance.
    const struct { int family, point; float x, expected, tolerance; } cases[] = {
        { tubeFamily, 0, 0.5f, 0.251f, 0.0005f }, { tubeFamily, 0, 1.0f, 0.293f, 0.0005f },
        { tubeFamily, 0, 3.0f, 0.293f, 0.0005f }, { tubeFamily, 0, -1.5f, -0.293f, 0.0005f },
        { softClipFamily, 11, 0.5f, 0.364f, 0.0005f }, { softClipFamily, 11, 3.0f, 0.424f, 0.0005f },
        { rectifyFamily, 6, 3.0f, -0.293f, 0.002f }, { rectifyFamily, 6, -3.0f, -0.293f, 0.002f },
        { diode2Family, 0, 2.0f, 0.0f, 0.0f }, { diode2Family, 0, -2.0f, 0.0f, 0.0f },
        { diode2Family, 5, 3.0f, 0.167f, 0.001f }, { diode2Family, 5, -3.0f, -0.199f, 0.001f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (at (c.family, c.point, c.x), c.expected, c.tolerance) << c.family << " " << c.point << " " << c.x;

    // Every family passes through the origin, and all but Soft Clip stay within the ceiling
    // of about 0.293.
    for (int f = 0; f < fx::DistortionFx::kCurveFamilies; ++f)
    {
        for (int p = 0; p < fx::DistortionFx::kCurveDrivePoints; ++p)
        {
            const float* curve = fx::DistortionFx::measuredCurve (f, p);
            EXPECT_NEAR (curve[300], 0.0f, 1e-6f) << f << " " << p;
            float peak = 0.0f;
            for (int i = 0; i < fx::DistortionFx::kCurveValues; ++i)
                peak = std::max (peak, std::abs (curve[i]));
            EXPECT_LE (peak, f == softClipFamily ? 0.4241f : 0.2931f) << f << " " << p;
        }
    }
}

// The static curve of a mode, measured through the whole unit (oversampling included) with a
// constant input.
TEST (DistortionFx, ModesShapeAConstantInput)
{
    // The folds show both sides of a turn. At drive 11 the input becomes 1.89 * 0.05 = 0.0945,
    // still on the first slope, so the output is 0.0945. At drive 20 it becomes 0.415, past the
    // turn at 0.29, and comes back to 0.165. The sine fold's argument is about 3.38, just past pi,
    // so a positive input gives about -0.068. Bitcrush rounds 1.3 / 0.5 = 2.6 to 3 steps, which
    // shows that 1.5 is not clamped to 1.
    const struct { int mode; float drive, input, expected; } cases[] = {
        { tube, 0, 0.5f, 0.251f },
        { hardClip, 0, 0.2f, 0.2f },
        { hardClip, 0, 2.0f, 0.293f },
        { hardClip, 0, -2.0f, -0.293f },
        { linearFold, 11, 0.05f, 0.29f - 1.16f * std::abs (0.862069f * 1.89f * 0.05f - 0.25f) }, // analytic, gain 1.89
        { linearFold, 20, 0.05f, 0.29f - 1.16f * std::abs (0.862069f * 8.3f * 0.05f - 0.25f) },
        { sineFold, 50, 0.05f, 0.293f * std::sin (20.38f * std::pow (0.05f, 0.6f)) },
        { sineFold, 50, -0.05f, -0.293f * std::sin (20.38f * std::pow (0.05f, 0.6f)) },
        { xShaper, 50, 0.6f, 0.6f }, // default diagonal shapes: identity, clamped beyond 1
        { xShaper, 50, -1.7f, -1.0f },
        { xShaperAsym, 0, -0.4f, -0.4f },
        { bitcrush, 100, 0.3f, 0.5f }, // 1 bit: multiples of 0.5
        { bitcrush, 100, 0.2f, 0.0f },
        { bitcrush, 100, -0.8f, -1.0f },
        { bitcrush, 100, 1.3f, 1.5f },
    };
    for (const auto& c : cases)
    {
        auto unit = makeUnit (FxType::Distortion, { { distMode, (float) c.mode }, { distDrive, c.drive } });
        EXPECT_NEAR (settledOutput (*unit, c.input), c.expected, 1e-4f) << c.mode << " drive " << c.drive << " in " << c.input;
    }

    // Drive 9 reads the measured fold curves, which bend less than the analytic fold at 11.
    auto measured = makeUnit (FxType::Distortion, { { distMode, (float) linearFold }, { distDrive, 9.0f } });
    // The analytic fold gives 0.0945 for this input at drive 11, so a bound of 0.08 separates the
    // two.
    EXPECT_LT (settledOutput (*measured, 0.05f), 0.08f);
}

TEST (DistortionFx, SmallSignalGainIsWhatAQuietInputGets)
{
    // Modes whose curve has a slope at 0, on the table's drive points and between them, and the
    // analytic linear fold; the modes without a slope give 0.
    constexpr int softClip = 1, stompBox = 15, sineShaper = 14;
    const struct { int mode; float drive; } cases[] = {
        { hardClip, 0 },    { hardClip, 62 },   { hardClip, 100 }, { stompBox, 0 },    { stompBox, 37.5f },
        { stompBox, 100 },  { sineShaper, 0 },  { sineShaper, 55 }, { linearFold, 5 }, { linearFold, 40 },
        { linearFold, 100 }, { softClip, 77.5f }, { tube, 25 },      { sineFold, 5 },
    };
    for (const auto& c : cases)
    {
        auto unit = makeUnit (FxType::Distortion, { { distMode, (float) c.mode }, { distDrive, c.drive } });
        const float gain = fx::DistortionFx::smallSignalGain (c.mode, c.drive);
        // An input of 1e-4 keeps to the part of the curve around 0 where output over input is the
        // slope. The tolerance is relative, 0.2 % of the gain, so that high and low gains are held
        // to the same accuracy.
        EXPECT_NEAR (settledOutput (*unit, 1.0e-4f) / 1.0e-4f, gain, 2e-3f * gain) << c.mode << " drive " << c.drive; // resamplers' DC ripple
    }
    EXPECT_NEAR (fx::DistortionFx::smallSignalGain (hardClip, 100), 12.0f, 1e-4f);
    // Drive beyond 100 is clamped, so 150 must give the same gain as 100.
    EXPECT_NEAR (fx::DistortionFx::smallSignalGain (hardClip, 150), 12.0f, 1e-4f);
    // Modes -1 and 19 lie just outside the valid range and must return 0 like the modes without a
    // slope.
    for (const int mode : { (int) downsample, (int) xShaper, 13, (int) bitcrush, -1, 19 })
        EXPECT_EQ (fx::DistortionFx::smallSignalGain (mode, 50), 0.0f) << mode;
}

TEST (DistortionFx, XShaperCrossfadesFromTheFirstDrawnShapeToTheSecond)
{
    // Built by hand instead of with makeUnit, because the second shape has to be drawn before
    // prepare.
    auto unit = fx::createFx (FxType::Distortion, fx::nextFxId());
    unit->setParam (0, 100.0f);
    unit->setParam (distMode, (float) xShaper);
    unit->setParam (distDrive, 25.0f);
    unit->shaperB.setPoints ({ { 0.0f, 0.0f }, { 1.0f, 0.0f } }); // flat zero
    unit->prepare (kRate, kBlock);                                // the shapes are taken over here

    // Drive 25 weighs the identity shape by 0.75 and the flat one by 0.25, so 0.8 becomes 0.6. The
    // negative input must give -0.6, although the points are drawn only from 0 to 1.
    EXPECT_NEAR (settledOutput (*unit, 0.8f), 0.75f * 0.8f, 1e-4f);
    EXPECT_NEAR (settledOutput (*unit, -0.8f), -0.75f * 0.8f, 1e-4f);
}

TEST (DistortionFx, TubeAtDriveZeroClipsASineNearTheCeiling)
{
    auto unit = makeUnit (FxType::Distortion, { { distMode, (float) tube }, { distDrive, 0.0f } });
    const auto out = run (*unit, sine (441.0, 8192, 1.0f));
    // The window around the curve's 0.293 ceiling leaves room for overshoot, because band-limiting
    // a flattened sine makes it ripple past its flat tops.
    const float peak = peakOf (out, 4096);
    EXPECT_GT (peak, 0.28f);
    EXPECT_LT (peak, 0.32f);
}

TEST (DistortionFx, DownsampleHoldsEachValueForItsPeriod)
{
    std::vector<float> ramp (2048);
    // Each ramp value occurs once, so a held output value identifies the input sample it was taken
    // from.
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float) i / 4096.0f;

    for (const auto& [drive, period] : { std::pair { 0.0f, 1 }, { 100.0f, 89 }, { 50.0f, 23 } })
    {
        auto unit = makeUnit (FxType::Distortion, { { distMode, (float) downsample }, { distDrive, drive } });
        const auto out = run (*unit, ramp);
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            // The hold takes the input when the counter reaches the period: samples P-1, 2P-1, ...
            const std::size_t taken = (i + 1) / (std::size_t) period * (std::size_t) period;
            const float expected = taken == 0 ? 0.0f : ramp[taken - 1];
            ASSERT_FLOAT_EQ (out[i], expected) << "drive " << drive << " sample " << i;
        }
    }
}

TEST (DistortionFx, FilterTypeMovesFromLowPassToHighPass)
{
    // A 5 kHz tone in the linear part of Hard Clip, with the filter near 200 Hz before the shaper.
    const float cutoff = nemra::hzToCutoff (200.0f);
    // With distPrePost at 1 or 2 the filter acts, and at 0 it must be out of the path even though
    // the type is low-pass. The -80 dB lower bounds also reject a silent output, whose level would
    // be minus infinity.
    for (const auto& [prePost, type, lowDb, highDb] : { std::tuple { 1, 0.0f, -80.0f, -20.0f }, { 1, 100.0f, -1.0f, 1.0f },
                                                        { 2, 0.0f, -80.0f, -20.0f }, { 0, 0.0f, -0.5f, 0.5f } })
    {
        auto unit = makeUnit (FxType::Distortion, { { distMode, (float) hardClip }, { distDrive, 0.0f },
                                                    { distPrePost, (float) prePost }, { distFreq, cutoff }, { distType, type } });
        const float gainDb = 20.0f * std::log10 (peakOf (run (*unit, sine (5000.0, 8192, 0.1f)), 4096) / 0.1f);
        EXPECT_GT (gainDb, lowDb) << prePost << " " << type;
        EXPECT_LT (gainDb, highDb) << prePost << " " << type;
    }
}

TEST (DistortionFx, StagesAndBiasDoNotChangeTheSound)
{
    const auto input = sine (220.0, 4096, 0.8f);
    auto plain = makeUnit (FxType::Distortion, { { distMode, 13.0f }, { distDrive, 60.0f } });
    auto changed = makeUnit (FxType::Distortion, { { distMode, 13.0f }, { distDrive, 60.0f }, { distStages, 16.0f }, { distBias, -1.0f } });
    // Compared for exact equality. Each run gets a fresh unit, since leftover state from an
    // earlier run would make the outputs differ.
    EXPECT_EQ (run (*plain, input), run (*changed, input));
}

TEST (BitcrusherFx, OneBitRoundsToMinusOneZeroOrOne)
{
    auto unit = makeUnit (FxType::Bitcrusher, { { crushBits, 1.0f }, { crushDownsample, 1.0f }, { crushJitter, 0.0f } });
    const auto input = sine (97.0, 2048, 1.4f);
    const auto out = run (*unit, input);
    // One bit here means steps of 1, unlike the distortion's bitcrush mode with its steps of 0.5.
    // The amplitude of 1.4 keeps the rounded result within -1 to 1.
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ (out[i], std::round (input[i])) << i;
}

TEST (BitcrusherFx, HoldsForTheDownsampleCountRoundedUp)
{
    std::vector<float> ramp (1024);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float) i / 2048.0f; // exact at 24 bits

    for (const auto& [downsampleBy, hold] : { std::pair { 1.0f, 1 }, { 4.0f, 4 }, { 2.5f, 3 } })
    {
        auto unit = makeUnit (FxType::Bitcrusher, { { crushBits, 24.0f }, { crushDownsample, downsampleBy }, { crushJitter, 0.0f } });
        const auto out = run (*unit, ramp);
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            // A downsample value of 2.5 holds for 3 samples: at sample 7, 8 / 3 * 3 = 6, so the
            // output is still ramp[5].
            const std::size_t taken = (i + 1) / (std::size_t) hold * (std::size_t) hold;
            ASSERT_EQ (out[i], taken == 0 ? 0.0f : ramp[taken - 1]) << downsampleBy << " " << i;
        }
    }
}

TEST (BitcrusherFx, JitterMovesEachHoldByUpToHalf)
{
    std::vector<float> ramp (8192);
    // Starts at i + 1 so that no input sample is 0. A zero in the output then can only mean that
    // nothing has been taken yet.
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float) (i + 1) / 16384.0f;
    auto unit = makeUnit (FxType::Bitcrusher, { { crushBits, 24.0f }, { crushDownsample, 8.0f }, { crushJitter, 100.0f } });
    const auto out = run (*unit, ramp);

    // A run is recorded only when the value changes, so the last run, cut off by the end of the
    // buffer, does not count. If the output never changed, these starting values would fail the
    // final checks.
    int shortest = 1000, longest = 0, length = 0;
    for (std::size_t i = 1; i < out.size(); ++i)
    {
        ++length;
        if (out[i] != out[i - 1])
        {
            if (out[i - 1] != 0.0f) // skip the run before the first take
            {
                shortest = std::min (shortest, length);
                longest = std::max (longest, length);
            }
            length = 0;
        }
    }
    // A hold of 8 moved by up to half its length lies between 4 and 12. The last check makes sure
    // that the jitter really varies the length.
    EXPECT_GE (shortest, 4);
    EXPECT_LE (longest, 12);
    EXPECT_LT (shortest, longest);
}

TEST (DistortionFx, EveryModeStaysFiniteOnLoudNoise)
{
    std::vector<float> input (4096);
    // Xorshift needs a nonzero seed, since zero would stay zero. The fixed seed repeats the same
    // noise in each run. The top 24 bits times 2^-21 span 0 to 8 before 4 is subtracted.
    std::uint32_t x = 12345u;
    for (auto& v : input)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = (float) (x >> 8) * 0x1.0p-21f - 4.0f; // -4 .. 4, beyond the measured range
    }

    for (int mode = 0; mode < 19; ++mode)
        for (const float drive : { 0.0f, 37.0f, 100.0f })
            for (const int prePost : { 0, 1, 2 })
            {
                auto unit = makeUnit (FxType::Distortion, { { distMode, (float) mode }, { distDrive, drive },
                                                            { distPrePost, (float) prePost }, { distBw, 0.075f } });
                for (const float v : run (*unit, input))
                    ASSERT_TRUE (std::isfinite (v)) << mode << " " << drive << " " << prePost;
            }
}

} // namespace distortionFxTests

/*
 * Tests the equaliser and filter units, partly through the sound they produce and partly through
 * the settings they derive from their parameters. Parameters are looked up by their text id and
 * set before the unit is prepared. Audio then runs through in place, in blocks, so each test keeps
 * a copy of its input. Responses are measured one sine at a time, while noise, different in each
 * channel, checks that a neutral setting returns the input.
 */
#include <gtest/gtest.h>

#include "fx/EqFx.h"
#include "fx/FxDsp.h"
#include "fx/FilterFx.h"
#include "fx/FxType.h"
#include "model/ParamSpec.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace eqFilterFxTests
{

namespace fx = nemra::fx;
using nemra::FxType;

namespace
{

constexpr double kRate = 44100.0;
constexpr int kBlock = 256;

std::vector<float> noise (int n, std::uint32_t seed)
{
    std::vector<float> v ((size_t) n);
    // The same seed gives the same samples each time, so failures can be repeated. Seeds must not
    // be 0, because a xorshift generator never leaves that state.
    for (auto& x : v)
        x = 0.5f * fx::bipolarNoise (fx::xorshift32 (seed));
    return v;
}

/** Runs both channels through the unit in blocks, in place. */
void run (fx::FxUnit& unit, std::vector<float>& left, std::vector<float>& right, const fx::FxContext& context = {})
{
    // The loop goes by the left length, so the right channel must be at least as long. The last
    // block may be shorter than kBlock.
    for (size_t i = 0; i < left.size(); i += kBlock)
    {
        const int n = (int) std::min<size_t> (kBlock, left.size() - i);
        unit.process (left.data() + i, right.data() + i, n, context);
    }
}

/** Steady-state gain in dB of the unit for a sine of the given frequency. */
double sineGainDb (fx::FxUnit& unit, double hz)
{
    const int n = (int) kRate;
    std::vector<float> left ((size_t) n), right;
    for (int i = 0; i < n; ++i)
        left[(size_t) i] = (float) std::sin (2.0 * std::numbers::pi * hz * i / kRate);
    right = left;
    const auto input = left;
    // Clears what an earlier measurement left in the filters, so one unit can be probed at several
    // frequencies in a row. The unit must already be prepared.
    unit.reset();
    run (unit, left, right);

    double in = 0.0, out = 0.0;
    // Only the second half second counts, after the filter's start-up response has died away.
    // Input and output are summed over the same samples, so the sine's own level cancels out.
    for (int i = n / 2; i < n; ++i)
    {
        in += (double) input[(size_t) i] * input[(size_t) i];
        out += (double) left[(size_t) i] * left[(size_t) i];
    }
    return 10.0 * std::log10 (out / in);
}

int param (FxType kind, const char* id)
{
    const int index = fx::findFxParam (kind, id);
    // Reports an unknown id by name. This is an EXPECT because the ASSERT macros of GoogleTest
    // return without a value, which a function returning int does not allow.
    EXPECT_GE (index, 0) << id;
    return index;
}

} // namespace

TEST (EqFx, DefaultsPassTheSignalAndTheMixDoesNothing)
{
    // Tries both ends of the Mix range, since the output must equal the input at either one. The
    // small tolerance allows for rounding in the filters.
    for (const float wet : { 100.0f, 0.0f })
    {
        fx::EqFx eq (1);
        eq.setParam (param (FxType::Equalizer, "wet"), wet);
        eq.prepare (kRate, kBlock);

        const auto inL = noise (8192, 1), inR = noise (8192, 2);
        auto left = inL, right = inR;
        run (eq, left, right);

        for (size_t i = 0; i < left.size(); ++i)
        {
            ASSERT_NEAR (left[i], inL[i], 1e-5f) << "wet " << wet << " at " << i;
            ASSERT_NEAR (right[i], inR[i], 1e-5f) << "wet " << wet << " at " << i;
        }
    }
}

TEST (EqFx, QFollowsTheBandShape)
{
    struct Case
    {
        float reso;
        bool shelf;
        float q;
    };
    // The expected values fit 0.1 + 20 * r^4 for peaks and 0.4 + 1.73 * r^3 for shelves, with r =
    // reso / 100. At 60 that gives 0.1 + 2.592 = 2.692 and 0.4 + 0.37368 = 0.77368. A reso of 150
    // is held to the value for 100.
    const Case cases[] = {
        { 60.0f, true, 0.77368f }, { 60.0f, false, 2.692f }, { 0.0f, false, 0.1f },
        { 0.0f, true, 0.4f }, { 100.0f, true, 2.13f }, { 100.0f, false, 20.1f }, { 150.0f, false, 20.1f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (fx::EqFx::bandQ (c.reso, c.shelf), c.q, 1e-4f) << c.reso << " " << c.shelf;
}

// Each choice of each band designs the filter it names: measured at one frequency, the gain
// matches the cookbook response of that type.
TEST (EqFx, BandTypesShapeTheResponse)
{
    struct Case
    {
        const char* what;
        float type1, freq1, gain1, reso1;
        float type2, freq2, gain2, reso2;
        double probeHz;
        double expectedDb;
        double toleranceDb;
    };
    // Type 0 is the shelf, 1 the peak and 2 the pass filter, which is a high pass in the first
    // band and a low pass in the second. The band not under test stays a shelf with 0 dB gain,
    // which is flat. A second-order pass filter has a gain of Q at its corner, so Q 0.1, from a
    // reso of 0, gives 20 * log10 (0.1) = -20 dB.
    const Case cases[] = {
        { "low shelf +6 dB, far below", 0, 200, 6, 60, 0, 2050, 0, 60, 30, 6.0, 0.3 },
        { "low shelf +6 dB, far above", 0, 200, 6, 60, 0, 2050, 0, 60, 8000, 0.0, 0.1 },
        { "low peak +12 dB at its centre", 1, 1000, 12, 60, 0, 2050, 0, 60, 1000, 12.0, 0.1 },
        { "high pass Q 0.1 at its corner", 2, 1000, 0, 0, 0, 2050, 0, 60, 1000, -20.0, 0.1 },
        { "high shelf -6 dB, far above", 0, 210, 0, 60, 0, 2050, -6, 60, 16000, -6.0, 0.4 },
        { "high peak -9 dB at its centre", 0, 210, 0, 60, 1, 3000, -9, 60, 3000, -9.0, 0.1 },
        { "low pass Q 0.1 at its corner", 0, 210, 0, 60, 2, 1000, 0, 0, 1000, -20.0, 0.1 },
    };

    for (const auto& c : cases)
    {
        fx::EqFx eq (1);
        // Must keep the same order as the ids below, because the two arrays are paired by
        // position. The case struct lists type first, while here it comes last in each band.
        const float values[] = { c.freq1, c.gain1, c.reso1, c.type1, c.freq2, c.gain2, c.reso2, c.type2 };
        const char* ids[] = { "freq1", "gain1", "reso1", "type1", "freq2", "gain2", "reso2", "type2" };
        for (int i = 0; i < 8; ++i)
            eq.setParam (param (FxType::Equalizer, ids[i]), values[i]);
        eq.prepare (kRate, kBlock);
        EXPECT_NEAR (sineGainDb (eq, c.probeHz), c.expectedDb, c.toleranceDb) << c.what;
    }
}

TEST (EqFx, LevelScalesTheOutput)
{
    fx::EqFx eq (1);
    eq.setParam (param (FxType::Equalizer, "level"), 1.0f);
    eq.prepare (kRate, kBlock);
    // Level 1 is a gain of 4, or 12.04 dB, and not unity.
    EXPECT_NEAR (sineGainDb (eq, 500.0), 20.0 * std::log10 (4.0), 0.01);
}

TEST (FilterFx, KeyTrackingScalesTheCutoffByThePlayedNote)
{
    fx::FilterFx filter (1);
    fx::FxContext context;
    context.keyFrequencyHz = 440.0f;
    const float base = nemra::cutoffToHz (0.5f);

    // A played note is present in the context, yet the cutoff must stay at its base value as long
    // as key tracking is off.
    EXPECT_FLOAT_EQ (filter.blockSettings (context).cutoffHz, base);

    filter.setParam (param (FxType::Filter, "keyTrack"), 1.0f);
    // Compares the ratio to the base cutoff, so the check covers only the factor added by the
    // note.
    EXPECT_NEAR (filter.blockSettings (context).cutoffHz / base, 16.95, 0.01);
}

TEST (FilterFx, SettingsComeFromTheParameters)
{
    fx::FilterFx filter (1);
    filter.setParam (param (FxType::Filter, "type"), 17.0f);
    filter.setParam (param (FxType::Filter, "reso"), 40.0f);
    filter.setParam (param (FxType::Filter, "drive"), 20.0f);
    filter.setParam (param (FxType::Filter, "var"), 70.0f);
    filter.setParam (param (FxType::Filter, "stereo"), 30.0f);
    filter.setParam (param (FxType::Filter, "wet"), 60.0f);
    filter.setParam (param (FxType::Filter, "level"), 0.25f);
    filter.setParam (param (FxType::Filter, "clean"), 1.0f);

    // Settings can be read without calling prepare. Percentages arrive as fractions, so 40 becomes
    // 0.4, while level passes through unscaled. The equal-power flag is expected although no
    // parameter here sets it.
    const auto s = filter.blockSettings ({});
    EXPECT_EQ (s.type, 17);
    EXPECT_FLOAT_EQ (s.resonance, 0.4f);
    EXPECT_FLOAT_EQ (s.drive, 0.2f);
    EXPECT_FLOAT_EQ (s.variation, 0.7f);
    EXPECT_FLOAT_EQ (s.stereo, 0.3f);
    EXPECT_FLOAT_EQ (s.mix, 0.6f);
    EXPECT_TRUE (s.equalPowerMix);
    EXPECT_FLOAT_EQ (s.level, 0.25f);
    EXPECT_TRUE (s.clean);
}

TEST (FilterFx, MixZeroReturnsTheInputAtUnityLevel)
{
    fx::FilterFx filter (1);
    filter.setParam (param (FxType::Filter, "wet"), 0.0f);
    // A strong resonance would show up clearly if any of the filtered signal reached the output at
    // Mix 0.
    filter.setParam (param (FxType::Filter, "reso"), 80.0f);
    filter.prepare (kRate, kBlock);

    const auto inL = noise (4096, 3), inR = noise (4096, 4);
    auto left = inL, right = inR;
    run (filter, left, right);

    for (size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_NEAR (left[i], inL[i], 1e-6f) << i;
        ASSERT_NEAR (right[i], inR[i], 1e-6f) << i;
    }
}

TEST (FilterFx, FullMixFiltersTheSignal)
{
    fx::FilterFx filter (1);
    // Frequency is stored as a normalised cutoff, so the value in Hz has to be converted first.
    // Mix and type keep their defaults.
    filter.setParam (param (FxType::Filter, "freq"), nemra::hzToCutoff (500.0f));
    filter.prepare (kRate, kBlock);

    // The default type is a low-pass: a tone well above the cutoff loses most of its level.
    EXPECT_LT (sineGainDb (filter, 8000.0), -20.0);
    // The tone well below the cutoff must pass, which rules out a filter that merely lowers the
    // whole signal.
    EXPECT_GT (sineGainDb (filter, 100.0), -3.0);
}

} // namespace eqFilterFxTests

#include <gtest/gtest.h>

#include "TestSignals.h"

#include "fx/BodeFx.h"
#include "fx/ChorusFx.h"
#include "fx/FlangerFx.h"
#include "fx/FxDsp.h"
#include "fx/FxFactory.h"
#include "fx/FxLfo.h"
#include "fx/HyperDimensionFx.h"
#include "fx/PhaserFx.h"
#include "fx/VocoderFx.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <vector>

namespace modulationFxTests
{

namespace fx = nemra::fx;
using nemra::FxType;

namespace
{

constexpr int kBlock = 512;
constexpr double kRate = 44100.0;

std::shared_ptr<fx::FxUnit> makeUnit (FxType kind, std::initializer_list<std::pair<int, float>> params)
{
    auto unit = fx::createFx (kind, fx::nextFxId());
    for (const auto& [index, value] : params)
        unit->setParam (index, value);
    unit->prepare (kRate, kBlock);
    return unit;
}

/** Runs both channels through the unit in blocks, in place. */
void run (fx::FxUnit& unit, std::vector<float>& left, std::vector<float>& right)
{
    const fx::FxContext context;
    for (std::size_t at = 0; at < left.size(); at += kBlock)
    {
        const auto n = (int) std::min<std::size_t> (kBlock, left.size() - at);
        unit.process (left.data() + at, right.data() + at, n, context);
    }
}

std::vector<float> sine (double hz, std::size_t length)
{
    return nemra::test::sine (hz, kRate, (int) length);
}

/** Uniform noise in -0.5..0.5 from the effects' own generator. */
std::vector<float> noise (std::size_t length, std::uint32_t x)
{
    std::vector<float> v (length);
    std::generate (v.begin(), v.end(), [&x] { return 0.5f * fx::bipolarNoise (fx::xorshift32 (x)); });
    return v;
}

} // namespace

TEST (ModulationFx, LfoRateFreeOrSyncedToNoteLengths)
{
    struct Case
    {
        float rate;
        bool sync;
        double bpm;
        double hz;
    };
    const Case cases[] = {
        { 20.0f, true, 120.0, 16.0 },         // 1/8 beat
        { 0.0f, true, 120.0, 2.0 / 128.0 },   // 128 beats
        { 17.5f, true, 120.0, 12.0 },         // 1/8 x 4/3 beat
        { 15.2f, true, 120.0, 2.0 / 0.1875 }, // dotted 1/8
        { 13.1f, true, 120.0, 8.0 },          // 1/4 beat
        { 20.0f, true, 5.0, 20.0 / 60.0 * 8.0 }, // the tempo counts as at least 20 BPM
        { 5.0f, false, 120.0, 5.0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (fx::lfoRateHz (c.rate, c.sync, c.bpm), c.hz, 1e-9) << c.rate << " " << c.sync << " " << c.bpm;
}

// The oscillator stops after 53 ms of silence; when sound returns it holds for the pause and
// continues from the same phase. A restart begins silent, so the first sound also waits.
TEST (ModulationFx, LfoStopsInSilenceAndPausesWhenSoundReturns)
{
    const double step = 0x1.0p-20; // exact sums
    const std::int32_t limit = fx::silenceLimit (kRate);
    const std::int32_t pause = 926;
    ASSERT_EQ (limit, 2337);

    fx::PausingLfo lfo;
    lfo.restart (0.5);
    const auto feed = [&] (int samples, float magnitude) {
        for (int i = 0; i < samples; ++i)
            lfo.advance (magnitude, step, limit, pause);
    };

    feed (pause, 0.1f);
    EXPECT_EQ (lfo.phase, 0.5);
    feed (1000, 0.1f);
    EXPECT_EQ (lfo.phase, 0.5 + 1000 * step);

    feed (5000, 0.0f); // runs on for 53 ms of silence, then stands
    const double stopped = 0.5 + (1000 + limit - 1) * step;
    EXPECT_EQ (lfo.phase, stopped);

    feed (pause, 0.1f);
    EXPECT_EQ (lfo.phase, stopped);
    feed (10, 0.1f);
    EXPECT_EQ (lfo.phase, stopped + 10 * step);

    feed (100, 0.0f); // a short gap neither stops nor pauses it
    feed (10, 0.1f);
    EXPECT_EQ (lfo.phase, stopped + 120 * step);
}

// A unit whose `extra` starts with 0.25 restarts at that phase on every reset.
TEST (ModulationFx, OscillatorRestartsAtStoredPhase)
{
    struct Case
    {
        FxType kind;
        std::function<double (fx::FxUnit&)> phase;
    };
    const Case cases[] = {
        { FxType::Chorus, [] (fx::FxUnit& u) { return dynamic_cast<fx::ChorusFx&> (u).lfoPhase(); } },
        { FxType::Flanger, [] (fx::FxUnit& u) { return dynamic_cast<fx::FlangerFx&> (u).lfoPhase(); } },
        { FxType::Phaser, [] (fx::FxUnit& u) { return dynamic_cast<fx::PhaserFx&> (u).lfoPhase(); } },
    };
    for (const auto& c : cases)
    {
        auto unit = fx::createFx (c.kind, fx::nextFxId());
        unit->setParam (3, 20.0f);
        unit->extra = { 0.25f };
        unit->prepare (kRate, kBlock);
        EXPECT_EQ (c.phase (*unit), 0.25);

        auto left = noise (22050, 7), right = noise (22050, 8);
        run (*unit, left, right);
        EXPECT_NE (c.phase (*unit), 0.25) << (int) c.kind;
        unit->reset();
        EXPECT_EQ (c.phase (*unit), 0.25) << (int) c.kind;
    }
}

// Rate 0 (not synced): Depth 50 holds the sweep at its middle, a fixed delay of
// rate x (0.0001219 + 0.001752) samples on the left; the right channel, half a cycle on, sits
// at the shortest delay. Without feedback the output is 0.75 x input + 0.5 x the previous tap.
TEST (ModulationFx, FlangerAtRateZeroIsAFixedDelayPlacedByDepth)
{
    auto unit = makeUnit (FxType::Flanger, { { 0, 100.0f }, { 3, 0.0f }, { 5, 50.0f }, { 6, 0.0f }, { 7, 180.0f } });
    std::vector<float> left (2048, 0.0f);
    left[0] = 1.0f;
    auto right = left;
    run (*unit, left, right);

    const auto check = [] (const std::vector<float>& y, double delay, const char* channel) {
        EXPECT_NEAR (y[0], 0.75f, 1e-6f) << channel;
        double sum = 0.0, moment = 0.0;
        for (std::size_t i = 1; i < y.size(); ++i)
        {
            sum += y[i];
            moment += (double) i * y[i];
        }
        EXPECT_NEAR (sum, 0.5, 1e-5) << channel;
        EXPECT_NEAR (moment / sum, 1.0 + delay, 1e-3) << channel;
    };
    check (left, kRate * (0.0001219 + 0.001752), "left");
    check (right, kRate * 0.0001219, "right");
}

// One stage is two first-order allpasses: at the frequency where they turn the phase by 180
// degrees the output is 0.75 - 0.5 = 0.25 of the input. Depth 2 at 1 puts the single stage at
// 4 x g, at 0 at g, with g = 1131 Hz for Freq 600.
TEST (ModulationFx, PhaserSingleStageSitsAtSpreadMultiple)
{
    struct Case
    {
        float depth2;
        double stageHz;
    };
    for (const auto& c : { Case { 1.0f, 4.0 * 1131.0 }, Case { 0.0f, 1131.0 } })
    {
        // pi f / rate stands in for the tangent, so the 180-degree point lies a little lower.
        const double notchHz = kRate * std::atan (std::numbers::pi * c.stageHz / kRate) / std::numbers::pi;
        for (const double hz : { notchHz, 0.5 * notchHz })
        {
            auto unit = makeUnit (FxType::Phaser, { { 0, 100.0f }, { 5, 0.0f }, { 6, c.depth2 }, { 7, 600.0f },
                                                    { 8, 0.0f }, { 9, 1.0f } });
            auto left = sine (hz, (std::size_t) kRate), right = left;
            run (*unit, left, right);

            double power = 0.0;
            for (std::size_t i = left.size() / 2; i < left.size(); ++i)
                power += (double) left[i] * left[i];
            const double amplitude = std::sqrt (2.0 * power / (double) (left.size() / 2));
            if (hz == notchHz)
                EXPECT_NEAR (amplitude, 0.25, 0.003) << c.depth2;
            else
                EXPECT_GT (amplitude, 0.5) << c.depth2;
        }
    }
}

TEST (ModulationFx, ChorusFilterCorrection)
{
    struct Case
    {
        float filter;
        double rate;
        float hz;
    };
    const Case cases[] = {
        { 1000.0f, 44100.0, 875.4f }, { 100.0f, 44100.0, 96.8f }, { 50.0f, 44100.0, 48.4f },
        { 250.0f, 44100.0, 232.0f }, { 707.10678f, 44100.0, 707.10678f * (0.897f + 0.8754f) / 2.0f },
        { 4000.0f, 44100.0, 3360.0f }, { 20000.0f, 44100.0, 16800.0f }, { 20000.0f, 32000.0, 14400.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (fx::chorusFilterHz (c.filter, c.rate), c.hz, 0.05f) << c.filter << " at " << c.rate;
}

// Depth 0 and no feedback: both voices are the input delayed by Delay 1 plus 0.10204 ms and
// one sample, through the output filter.
TEST (ModulationFx, ChorusVoicesDelayByDelayKnobPlusBaseOffset)
{
    auto unit = makeUnit (FxType::Chorus, { { 0, 100.0f }, { 5, 10.0f }, { 6, 10.0f }, { 7, 0.0f }, { 8, 0.0f },
                                            { 9, 20000.0f } });
    auto left = sine (200.0, 8192), right = left;
    run (*unit, left, right);

    const double delay = 10.0 * kRate / 1000.0 + 0.00010204 * kRate + 1.0;
    for (std::size_t i = 4096; i < left.size(); ++i)
    {
        const auto expected = (float) std::sin (2.0 * std::numbers::pi * 200.0 * ((double) i - delay) / kRate);
        ASSERT_NEAR (left[i], expected, 0.015f) << i;
        ASSERT_NEAR (right[i], expected, 0.015f) << i;
    }
}

// Unison 0 or 1: the Hyper stage is only the level law (Mix has no effect); Dimension Mix 0
// leaves that untouched.
TEST (ModulationFx, HyperWithOneVoiceIsThePlainLevelLaw)
{
    struct Case
    {
        float unison, level, mix;
    };
    for (const auto& c : { Case { 1, 0.5f, 50 }, Case { 1, 0.25f, 100 }, Case { 0, 1.0f, 0 } })
    {
        auto unit = makeUnit (FxType::HyperDimension, { { 0, c.mix }, { 1, c.level }, { 5, c.unison } });
        const auto inL = noise (4096, 1), inR = noise (4096, 2);
        auto left = inL, right = inR;
        run (*unit, left, right);
        const float gain = 4.0f * c.level * c.level;
        for (std::size_t i = 0; i < left.size(); ++i)
        {
            ASSERT_EQ (left[i], inL[i] * gain) << i;
            ASSERT_EQ (right[i], inR[i] * gain) << i;
        }
    }
}

TEST (ModulationFx, DimensionAddsToLeftWhatItTakesFromRight)
{
    auto unit = makeUnit (FxType::HyperDimension, { { 5, 1.0f }, { 8, 100.0f } });
    const auto inL = noise (22050, 3), inR = noise (22050, 4);
    auto left = inL, right = inR;
    run (*unit, left, right);

    double added = 0.0;
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_NEAR (left[i] - inL[i], inR[i] - right[i], 1e-6f) << i;
        added += std::abs (left[i] - inL[i]);
    }
    EXPECT_GT (added / (double) left.size(), 0.01);
}

TEST (ModulationFx, HyperVoicePhasesComeFromSeedOrStoredValues)
{
    fx::HyperDimensionFx a (fx::nextFxId()), b (fx::nextFxId()), c (fx::nextFxId());
    b.seed = a.seed;
    b.seedVoicePhases();
    c.seedVoicePhases();
    EXPECT_EQ (a.voicePhases(), b.voicePhases());
    EXPECT_NE (a.voicePhases(), c.voicePhases());
    for (const float p : a.voicePhases())
    {
        EXPECT_GE (p, 0.0f);
        EXPECT_LT (p, 1.0f);
    }

    std::array<float, 16> stored {};
    for (std::size_t i = 0; i < stored.size(); ++i)
        stored[i] = 0.05f * (float) i;
    c.extra.assign (stored.begin(), stored.end());
    c.prepare (kRate, kBlock);
    EXPECT_EQ (c.voicePhases(), stored);

    // Sound moves the voices; a reset puts them back. Fifteen values are not a stored set.
    auto left = noise (8192, 5), right = noise (8192, 6);
    c.process (left.data(), right.data(), kBlock, {});
    EXPECT_NE (c.voicePhases(), stored);
    c.reset();
    EXPECT_EQ (c.voicePhases(), stored);
    c.extra.pop_back();
    c.reset();
    a.seed = c.seed;
    a.seedVoicePhases();
    EXPECT_EQ (c.voicePhases(), a.voicePhases());
}

TEST (ModulationFx, FactoryMakesEachKindsOwnClass)
{
    const std::pair<FxType, std::function<bool (fx::FxUnit*)>> cases[] = {
        { FxType::Flanger, [] (fx::FxUnit* u) { return dynamic_cast<fx::FlangerFx*> (u) != nullptr; } },
        { FxType::Phaser, [] (fx::FxUnit* u) { return dynamic_cast<fx::PhaserFx*> (u) != nullptr; } },
        { FxType::Chorus, [] (fx::FxUnit* u) { return dynamic_cast<fx::ChorusFx*> (u) != nullptr; } },
        { FxType::HyperDimension, [] (fx::FxUnit* u) { return dynamic_cast<fx::HyperDimensionFx*> (u) != nullptr; } },
        { FxType::Bode, [] (fx::FxUnit* u) { return dynamic_cast<fx::BodeFx*> (u) != nullptr; } },
        { FxType::Vocoder, [] (fx::FxUnit* u) { return dynamic_cast<fx::VocoderFx*> (u) != nullptr; } },
    };
    for (const auto& [kind, isOwnClass] : cases)
        EXPECT_TRUE (isOwnClass (fx::createFx (kind, fx::nextFxId()).get())) << (int) kind;
}

} // namespace modulationFxTests

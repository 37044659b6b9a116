#include <gtest/gtest.h>

#include "AllocationCounter.h"

#include "fx/FxFactory.h"
#include "fx/FxType.h"
#include "fx/FxUnit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace fxKindsTests
{

namespace fx = nemra::fx;
using nemra::FxType;

namespace
{

constexpr int kBlock = 512;

enum class Setting
{
    defaults,
    minimum,
    maximum
};

/** Feeds seconds of white noise through a unit in 512-sample blocks; false at the first
    non-finite sample. Counts the heap calls made by process. */
bool runNoise (fx::FxUnit& unit, double rate, double seconds, long& allocations)
{
    std::vector<float> left (kBlock), right (kBlock);
    std::uint32_t x = 0x9e3779b9u;
    const auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return (float) (x >> 8) * 0x1.0p-23f - 1.0f;
    };

    fx::FxContext context;
    context.sampleRate = rate;
    context.playing = true;
    const auto blocks = (int) (seconds * rate / kBlock);

    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < kBlock; ++i)
        {
            left[(size_t) i] = 0.5f * next();
            right[(size_t) i] = 0.5f * next();
        }
        context.noteStarted = (b % 40) == 0;
        allocations += nemra::test::allocationsDuring ([&] { unit.process (left.data(), right.data(), kBlock, context); });
        context.ppqPosition += kBlock / rate * 2.0;

        for (int i = 0; i < kBlock; ++i)
            if (! std::isfinite (left[(size_t) i]) || ! std::isfinite (right[(size_t) i]))
                return false;
    }
    return true;
}

enum class Held
{
    sine,
    saw,
    noise
};

struct LoopSetting
{
    const char* name;
    FxType kind;
    std::vector<std::pair<const char*, float>> params;
    float hz; // of the held sine; the saw is an octave below
};

struct Render
{
    std::vector<double> secondDb; // level of each second, both channels, dBFS
    double peakDb = -300.0;
    bool finite = true;
};

/** A -6 dBFS signal held for `hold` seconds and then `tail` seconds of silence, at 48 kHz in
    512-sample blocks, through a unit at Mix 100 and unity level. */
Render renderHeld (const LoopSetting& setting, Held held, int hold, int tail)
{
    constexpr double rate = 48000.0;
    constexpr int second = 48000;
    auto unit = fx::createFx (setting.kind, fx::nextFxId());
    unit->setParam (0, 100.0f);
    for (const auto& [id, value] : setting.params)
        unit->setParam (fx::findFxParam (setting.kind, id), value);
    unit->prepare (rate, kBlock);

    Render r;
    std::vector<double> power ((std::size_t) (hold + tail), 0.0);
    std::vector<float> left (kBlock), right (kBlock);
    std::uint32_t x = 0x9e3779b9u, y = 0x2545f491u;
    double phase = 0.0;
    const fx::FxContext context { rate };
    const int total = (hold + tail) * second;
    for (int at = 0; at < total; at += kBlock)
    {
        const int n = std::min (kBlock, total - at);
        for (int i = 0; i < n; ++i)
        {
            float l = 0.0f, rt = 0.0f;
            if (at + i < hold * second)
            {
                if (held == Held::noise)
                {
                    l = 0.5f * fx::bipolarNoise (fx::xorshift32 (x));
                    rt = 0.5f * fx::bipolarNoise (fx::xorshift32 (y));
                }
                else
                {
                    l = rt = held == Held::sine ? 0.5f * (float) std::sin (2.0 * std::numbers::pi * phase) : (float) phase - 0.5f;
                    phase += setting.hz / (held == Held::saw ? 2.0 : 1.0) / rate;
                    phase -= std::floor (phase);
                }
            }
            left[(size_t) i] = l;
            right[(size_t) i] = rt;
        }
        unit->process (left.data(), right.data(), n, context);
        for (int i = 0; i < n; ++i)
        {
            const double a = left[(size_t) i], b = right[(size_t) i];
            r.finite = r.finite && std::isfinite (a) && std::isfinite (b);
            r.peakDb = std::max (r.peakDb, 20.0 * std::log10 (std::max ({ std::abs (a), std::abs (b), 1e-15 })));
            power[(size_t) ((at + i) / second)] += 0.5 * (a * a + b * b);
        }
    }
    for (const double p : power)
        r.secondDb.push_back (10.0 * std::log10 (p / second + 1e-30));
    return r;
}

const char* heldName (Held held)
{
    return held == Held::sine ? "sine" : (held == Held::saw ? "saw" : "noise");
}

} // namespace

// Every kind, at its defaults and with every parameter at its minimum or maximum, stays finite
// on noise and never touches the heap while processing.
TEST (FxKinds, EveryKindStaysFiniteWithoutAllocating)
{
    for (int k = 0; k < fx::kNumFxTypes; ++k)
    {
        for (const double rate : { 44100.0, 96000.0 })
        {
            for (const auto setting : { Setting::defaults, Setting::minimum, Setting::maximum })
            {
                auto unit = fx::createFx ((FxType) k, fx::nextFxId());
                ASSERT_NE (unit, nullptr) << k;
                ASSERT_EQ ((int) unit->kind, k);

                if (setting != Setting::defaults)
                    for (int p = 0; p < unit->paramCount; ++p)
                        if (p != 2) // keep the unit enabled
                            unit->setParam (p, setting == Setting::minimum ? unit->specs[p].minValue
                                                                           : unit->specs[p].maxValue);

                unit->prepare (rate, kBlock);
                long allocations = 0;
                const double seconds = setting == Setting::defaults ? 10.0 : 3.0;
                EXPECT_TRUE (runNoise (*unit, rate, seconds, allocations))
                    << fx::fxTypeName ((FxType) k) << " at " << rate << " Hz, setting " << (int) setting;
                EXPECT_EQ (allocations, 0) << fx::fxTypeName ((FxType) k) << " at " << rate << " Hz";
            }
        }
    }
}

TEST (FxKinds, FactoryMakesEachKindWithItsTableAndNothingAbove21)
{
    for (int k = 0; k < fx::kNumFxTypes; ++k)
    {
        const auto id = fx::nextFxId();
        auto unit = fx::createFx ((FxType) k, id);
        ASSERT_NE (unit, nullptr);
        int count = 0;
        fx::fxTypeParams ((FxType) k, count);
        EXPECT_EQ ((int) unit->kind, k);
        EXPECT_EQ (unit->id, id);
        EXPECT_EQ (unit->paramCount, count);
        for (int p = 0; p < count; ++p)
            EXPECT_EQ (unit->values[(size_t) p].load(), unit->specs[p].defaultValue) << k << " " << p;
    }
    EXPECT_EQ (fx::createFx ((FxType) 22, 1), nullptr);
}

// Loops at the top of their knobs, under a held -6 dBFS sine (on the loop's own pitch where it has
// one), saw or noise: the 20th second is no louder than the 10th (+1 dB), nothing exceeds +24 dBFS
// or turns non-finite, and once the input stops no second of the tail is louder than its first.
TEST (FxKinds, LoopsAtTheTopOfTheirKnobsStayBounded)
{
    const LoopSetting settings[] = {
        { "Delay, 480 samples", FxType::Delay, { { "feedback", 100 }, { "bpm", 0 }, { "hq", 0 }, { "timeL", 0.0110113f }, { "timeR", 0.0110113f } }, 100 },
        { "Delay, 8 samples", FxType::Delay, { { "feedback", 100 }, { "bpm", 0 }, { "hq", 0 }, { "timeL", 0.001f }, { "timeR", 0.001f } }, 6000 },
        { "Granular Delay", FxType::GranularDelay, { { "feedback", 100 }, { "density", 100 } }, 220 },
        { "Granular Delay, long grains read alike", FxType::GranularDelay, { { "feedback", 100 }, { "density", 100 }, { "grain", 0.5f }, { "spray", 0 } }, 220 },
        { "Pitch Shifter", FxType::PitchShifter, { { "feedback", 100 } }, 220 },
        { "Pitch Shifter, +24 in 10 ms", FxType::PitchShifter, { { "feedback", 100 }, { "shift", 24 }, { "window", 10 } }, 220 },
        { "Bode, one sideband at 0.1 Hz", FxType::Bode, { { "feedback", 100 }, { "shift", 1 }, { "range", 10 }, { "balance", -100 } }, 220 },
        { "Shimmer, size 35", FxType::Reverb, { { "type", 5 }, { "feedback", 100 } }, 220 },
        { "Shimmer, size 100, decay 250", FxType::Reverb, { { "type", 5 }, { "size", 100 }, { "feedback", 100 }, { "delay", 250 } }, 220 },
    };
    constexpr int hold = 20, tail = 10;
    for (const auto& setting : settings)
    {
        for (const auto held : { Held::sine, Held::saw, Held::noise })
        {
            const auto r = renderHeld (setting, held, hold, tail);
            const std::string what = std::string (setting.name) + ", " + heldName (held);
            EXPECT_TRUE (r.finite) << what;
            EXPECT_LE (r.peakDb, 24.0) << what;
            EXPECT_LE (r.secondDb[19], r.secondDb[9] + 1.0) << what;
            const double firstOfTail = r.secondDb[hold];
            for (int s = hold + 1; s < hold + tail; ++s)
                EXPECT_LE (r.secondDb[(size_t) s], firstOfTail + 0.1) << what << ", second " << s;
        }
    }
}

// Below the top of their knobs (feedback and density up to 90 %, the Shimmer's spin up to its
// default 25) the loops play held noise as they did before they were bounded: levels of 8 s of
// -6 dBFS noise as the unbounded loops rendered them.
TEST (FxKinds, LoopsBelowTheTopPlayAsBefore)
{
    struct Case
    {
        LoopSetting setting;
        double levelDb;
    };
    const Case cases[] = {
        { { "Delay, 480 samples", FxType::Delay, { { "feedback", 90 }, { "bpm", 0 }, { "hq", 0 }, { "timeL", 0.0110113f }, { "timeR", 0.0110113f } }, 0 }, -3.603 },
        { { "Delay, 8 samples", FxType::Delay, { { "feedback", 90 }, { "bpm", 0 }, { "hq", 0 }, { "timeL", 0.001f }, { "timeR", 0.001f } }, 0 }, -3.580 },
        { { "Delay, ping-pong through the loop filter", FxType::Delay, { { "feedback", 90 }, { "mode", 1 }, { "bw", 0.75f } }, 0 }, -26.663 },
        { { "Granular Delay", FxType::GranularDelay, { { "feedback", 90 }, { "density", 90 } }, 0 }, -14.316 },
        { { "Granular Delay, -24", FxType::GranularDelay, { { "feedback", 90 }, { "density", 90 }, { "pitch", -24 } }, 0 }, -13.719 },
        { { "Pitch Shifter", FxType::PitchShifter, { { "feedback", 90 } }, 0 }, -7.892 },
        { { "Pitch Shifter, +24 in 10 ms", FxType::PitchShifter, { { "feedback", 90 }, { "shift", 24 }, { "window", 10 } }, 0 }, -6.652 },
        { { "Bode", FxType::Bode, { { "feedback", 90 }, { "shift", 1 }, { "range", 0.1f } }, 0 }, -4.532 },
        { { "Shimmer, size 35", FxType::Reverb, { { "type", 5 }, { "feedback", 25 } }, 0 }, -27.918 },
        { { "Shimmer, size 100", FxType::Reverb, { { "type", 5 }, { "size", 100 }, { "feedback", 25 } }, 0 }, -28.922 },
    };
    for (const auto& c : cases)
    {
        const auto r = renderHeld (c.setting, Held::noise, 8, 0);
        double power = 0.0;
        for (const double db : r.secondDb)
            power += std::pow (10.0, db / 10.0);
        const double levelDb = 10.0 * std::log10 (power / (double) r.secondDb.size());
        EXPECT_NEAR (levelDb, c.levelDb, 0.1) << c.setting.name;
    }
}

} // namespace fxKindsTests

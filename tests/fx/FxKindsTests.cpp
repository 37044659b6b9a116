#include <gtest/gtest.h>

#include "AllocationCounter.h"

#include "fx/FxFactory.h"
#include "fx/FxType.h"
#include "fx/FxUnit.h"

#include <cmath>
#include <cstdint>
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

} // namespace fxKindsTests

/*
 * Checks the common base of the effect units through the factory, the static helpers and a small
 * recording subclass. Units come out of createFx unprepared, with values taken from the parameter
 * table of their kind; setParam then stores constrained values, and modulatedValue combines a
 * stored value with its offset on reading. Calling prepare sizes the dry buffers and runs the
 * subclass hooks. The remaining tests feed tables of inputs and expected results to the mix laws,
 * the id counter and the synced delay time.
 */
#include <gtest/gtest.h>

#include "fx/FxFactory.h"
#include "fx/FxUnit.h"
#include "fx/SplitterFx.h"

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace fxUnitTests
{

using nemra::FxType;
namespace fx = nemra::fx;

namespace
{

/** Records the order of the prepare hooks. */
class HookFx final : public fx::FxUnit
{
public:
    HookFx() : FxUnit (FxType::Delay, 7) {}

    void process (float*, float*, int, const fx::FxContext&) override {}
    // Reading the size of dryL inside the hook shows whether the buffers already have their new
    // length when a subclass prepares.
    void onPrepare (int block) override { calls += "prepare" + std::to_string (block) + " sized" + std::to_string (dryL.size()) + ";"; }
    void reset() override { calls += "reset;"; }

    // Grows with every prepare and reset and is not cleared, so the test compares it before
    // preparing a second time.
    std::string calls;
};

} // namespace

TEST (FxUnit, NewUnitsHoldTheirKindsDefaults)
{
    for (int k = 0; k < fx::kNumFxTypes; ++k)
    {
        SCOPED_TRACE (k);
        const auto kind = static_cast<FxType> (k);
        auto unit = fx::createFx (kind, 1234);
        ASSERT_NE (unit, nullptr);

        int count = 0;
        const auto* specs = fx::fxTypeParams (kind, count);
        EXPECT_EQ (unit->kind, kind);
        EXPECT_EQ (unit->id, 1234u);
        EXPECT_EQ (unit->seed, 1234);
        // Compares pointers: the unit refers to the shared table of its kind and holds no copy.
        EXPECT_EQ (unit->specs, specs);
        EXPECT_EQ (unit->paramCount, count);
        // Until prepare runs, a unit reports 44100 Hz and 512 samples but has no buffers, so these
        // figures do not mean it can process.
        EXPECT_FALSE (unit->prepared);
        EXPECT_EQ (unit->sampleRate, 44100.0);
        EXPECT_EQ (unit->maxBlockSize, 512);
        EXPECT_EQ (unit->presence.load(), 1.0f);
        EXPECT_FALSE (unit->bypassed.load());
        EXPECT_EQ (unit->impulse, nullptr);
        EXPECT_TRUE (unit->extra.empty());
        EXPECT_TRUE (unit->dryL.empty());
        EXPECT_TRUE (unit->rackDryL.empty());
        EXPECT_EQ (unit->shaperA.points.size(), 2u);
        EXPECT_EQ (unit->shaperB.points.size(), 2u);

        // Walks all the slots, not just those in use: the ones past the kind's count must read 0.
        for (int i = 0; i < fx::kMaxFxParams; ++i)
        {
            EXPECT_EQ (unit->values[(size_t) i].load(), i < count ? specs[i].defaultValue : 0.0f) << i;
            EXPECT_EQ (unit->changeCounts[(size_t) i].load(), 0);
            EXPECT_EQ (unit->modOffsets[(size_t) i], 0.0f);
            EXPECT_EQ (unit->morphLocks[(size_t) i].load(), 0);
        }
    }
}

TEST (FxUnit, FactoryMakesSplittersAndNothingAbove21)
{
    EXPECT_EQ (fx::createFx (static_cast<FxType> (22), 1), nullptr);
    EXPECT_EQ (fx::createFx (static_cast<FxType> (255), 1), nullptr);

    auto splitter = fx::createFx (FxType::SplitterLMH, 5);
    ASSERT_NE (splitter, nullptr);
    EXPECT_EQ (splitter->kind, FxType::SplitterLMH);
    // The kind field alone would not show which class was built, so the cast checks the concrete
    // type behind the base pointer.
    EXPECT_NE (dynamic_cast<fx::SplitterUnit*> (splitter.get()), nullptr);
}

TEST (FxUnit, SetParamConstrainsAndCountsOnlyThatSlot)
{
    struct Case { FxType kind; int index; float value; float stored; };
    // Stepped parameters round to the nearest whole number with halves going up (2.5 gives 3), and
    // results stay in range (99 gives 8, 150 gives 100). Continuous ones such as the Delay's 0.25
    // are stored as given.
    const Case cases[] = {
        { FxType::Distortion, 2, 0.7f, 1.0f },
        { FxType::Bitcrusher, 2, 0.3f, 0.0f },
        { FxType::Reverb, 0, 150.0f, 100.0f },
        { FxType::Reverb, 0, -5.0f, 0.0f },
        { FxType::HyperDimension, 5, 2.5f, 3.0f },
        { FxType::HyperDimension, 5, 99.0f, 8.0f },
        { FxType::Reverb, 3, 4.4f, 4.0f },
        { FxType::Compressor, 27, 0.5f, 1.0f },
        { FxType::Delay, 4, 0.25f, 0.25f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (fx::fxTypeName (c.kind)) + " " + std::to_string (c.index));
        auto unit = fx::createFx (c.kind, 1);
        unit->setParam (c.index, c.value);
        EXPECT_EQ (unit->values[(size_t) c.index].load(), c.stored);

        for (int i = 0; i < fx::kMaxFxParams; ++i)
            EXPECT_EQ (unit->changeCounts[(size_t) i].load(), i == c.index ? 1 : 0) << i;

        // Setting the same value again still raises the count to 2: it counts calls, not
        // differences in value.
        unit->setParam (c.index, c.value);
        EXPECT_EQ (unit->changeCounts[(size_t) c.index].load(), 2);
    }

    // Slots without a record are left alone.
    auto unit = fx::createFx (FxType::Bitcrusher, 1);
    for (int index : { -1, 6, 31, 32, 1000 })
        unit->setParam (index, 1.0f);
    for (int i = 0; i < fx::kMaxFxParams; ++i)
        EXPECT_EQ (unit->changeCounts[(size_t) i].load(), 0);
}

TEST (FxUnit, ModulatedValue)
{
    auto delay = fx::createFx (FxType::Delay, 1);
    // Compares bit patterns because converting to the 0..1 scale and back could alter the last
    // bits of a value that has no modulation.
    for (int i = 0; i < delay->paramCount; ++i)
        EXPECT_EQ (std::bit_cast<std::uint32_t> (delay->modulatedValue (i)),
                   std::bit_cast<std::uint32_t> (delay->values[(size_t) i].load()))
            << "offset 0 leaves parameter " << i << " bit for bit";

    struct Case { float mix; float offset; float expected; };
    // Offsets add on the 0..1 scale of the parameter: 20 of 100 is 0.2, plus 0.3 gives 0.5, or 50.
    // Sums outside 0..1 stop at the ends, so 0.2 - 0.5 gives 0.
    const Case cases[] = {
        { 100.0f, 0.5f, 100.0f },
        { 20.0f, 0.3f, 50.0f },
        { 20.0f, -0.5f, 0.0f },
    };
    for (const auto& c : cases)
    {
        delay->setParam (0, c.mix);
        delay->modOffsets[0] = c.offset;
        EXPECT_NEAR (delay->modulatedValue (0), c.expected, 1.0e-4f) << c.mix << " + " << c.offset;
    }

    // Integer and toggle kinds come back rounded.
    auto hyper = fx::createFx (FxType::HyperDimension, 1);
    hyper->modOffsets[5] = 0.1f;   // 4 of 0..8 is 0.5; 0.6 gives 4.8 -> 5
    EXPECT_EQ (hyper->modulatedValue (5), 5.0f);
    hyper->setParam (2, 0.0f);
    hyper->modOffsets[2] = 0.6f;
    EXPECT_EQ (hyper->modulatedValue (2), 1.0f);

    // An index without a parameter yields 0 and must not reach the arrays.
    EXPECT_EQ (hyper->modulatedValue (-1), 0.0f);
    EXPECT_EQ (hyper->modulatedValue (32), 0.0f);
}

TEST (FxUnit, MixLawGains)
{
    struct Case { int law; float mix; float dry; float wet; };
    // Law 2 keeps one side at full gain while the other fades: at mix 0.25 dry is 1 and wet 2 x
    // 0.25 = 0.5. Law 4 is linear, and the unknown law 9 gives the same gains. Mixes outside 0..1
    // are limited first, so 1.7 acts as 1.
    const Case cases[] = {
        { 0, 0.5f, 0.75f, 0.5f },
        { 0, 0.0f, 1.0f, 0.0f },
        { 0, 1.0f, 0.0f, 1.0f },
        { 1, 0.0f, 1.0f, 0.0f },
        { 1, 0.5f, 0.75f + 0.0092f, 1.0f - 0.70710678f },
        { 2, 0.25f, 1.0f, 0.5f },
        { 2, 0.75f, 0.5f, 1.0f },
        { 3, 0.5f, 0.5f, 0.5f },
        { 4, 0.3f, 0.7f, 0.3f },
        { 9, 0.3f, 0.7f, 0.3f },
        { 4, 1.7f, 0.0f, 1.0f },
        { 4, -1.0f, 1.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        // Starts outside the range of the expected gains, so an output left unwritten fails.
        float dry = -1.0f, wet = -1.0f;
        fx::mixLawGains (c.law, c.mix, dry, wet);
        EXPECT_NEAR (dry, c.dry, 1.0e-6f) << "law " << c.law << " mix " << c.mix;
        EXPECT_NEAR (wet, c.wet, 1.0e-6f) << "law " << c.law << " mix " << c.mix;
    }
}

TEST (FxUnit, MixDryWetEndpoints)
{
    const std::vector<float> dryL { 0.1f, -0.7f, 0.33f, 1.0f };
    const std::vector<float> dryR { -0.2f, 0.5f, 0.0f, -1.0f };
    const std::vector<float> inL { 0.4f, 0.25f, -0.9f, 0.6f };
    const std::vector<float> inR { 0.3f, -0.1f, 0.8f, -0.05f };

    for (int law = 0; law <= 4; ++law)
    {
        SCOPED_TRACE (law);
        auto wetL = inL, wetR = inR;
        // The wet buffers are also the output. Equality is exact here: at mix 0 no trace of the
        // wet input or rounding may remain.
        fx::FxUnit::mixDryWet (dryL.data(), dryR.data(), wetL.data(), wetR.data(), 4, 0.0f, 0.5f, law);
        EXPECT_EQ (wetL, dryL) << "mix 0 at level 0.5 is the dry signal";
        EXPECT_EQ (wetR, dryR);

        // The first call overwrote the wet buffers, so they are refilled before the next one.
        wetL = inL;
        wetR = inR;
        fx::FxUnit::mixDryWet (dryL.data(), dryR.data(), wetL.data(), wetR.data(), 4, 100.0f, 1.0f, law);
        for (size_t i = 0; i < 4; ++i)
        {
            // Level 1 is a gain of 4 and level 0.5 is unity, which fits 4 x level x level: 4 x
            // 0.25 = 1.
            EXPECT_NEAR (wetL[i], 4.0f * inL[i], 1.0e-6f);
            EXPECT_NEAR (wetR[i], 4.0f * inR[i], 1.0e-6f);
        }
    }
}

TEST (FxUnit, PrepareSizesBuffersThenHooksThenReset)
{
    HookFx unit;
    unit.prepare (48000.0, 64);
    EXPECT_EQ (unit.calls, "prepare64 sized64;reset;");
    EXPECT_TRUE (unit.prepared);
    EXPECT_EQ (unit.sampleRate, 48000.0);
    EXPECT_EQ (unit.maxBlockSize, 64);
    for (const auto* v : { &unit.dryL, &unit.dryR, &unit.rackDryL, &unit.rackDryR })
        EXPECT_EQ (*v, std::vector<float> (64, 0.0f));

    // Preparing again must also shrink: the 64 samples from before go away. Cast directly to an
    // unsigned size, -5 would become a huge length.
    unit.prepare (44100.0, -5);
    EXPECT_TRUE (unit.dryL.empty()) << "a negative block size sizes nothing";
}

TEST (FxUnit, IdsAreConsecutiveAndNeverZero)
{
    const auto a = fx::nextFxId();
    const auto b = fx::nextFxId();
    // Only a lower bound is checked, since the counter is shared and earlier callers may have
    // drawn ids.
    EXPECT_GE (a, 1u);
    EXPECT_EQ (b, a + 1);
}

TEST (FxUnit, SyncedDelayTime)
{
    struct Case { double beats; float expected; };
    // The expected times follow 0.001 + 1.999 x (step / 15.552)^4. One beat is step 7, and each
    // doubling adds a step, so 16 beats is step 11: 0.001 + 1.999 x 0.2503 = 0.5013. Longer times,
    // even infinity, stay at step 11, while zero, negative and NaN beats give the shortest time,
    // 0.001.
    const Case cases[] = {
        { 1.0, 0.0830f },
        { 0.0, 0.001f },
        { -3.0, 0.001f },
        { 1000.0, 0.5013f },
        { 16.0, 0.5013f },                                       // step 11
        { 0.5, 0.001f + 1.999f * std::pow (6.0f / 15.552f, 4.0f) },
        { std::numeric_limits<double>::quiet_NaN(), 0.001f },
        { std::numeric_limits<double>::infinity(), 0.5013f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (fx::syncedDelayTime (c.beats), c.expected, 1.0e-4f) << c.beats;
}

} // namespace fxUnitTests

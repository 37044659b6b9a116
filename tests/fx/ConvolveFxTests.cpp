/*
 * Exercises the convolution effect from its pure functions up to the running unit. The shaping
 * tests hold shapeImpulse against formulas written out here, and the click test then takes
 * shapeImpulse's result as the reference for the unit's output. A unit gets its sample through the
 * impulse pointer; prepare builds the convolution from it and refreshImpulse picks up later edits,
 * so the tests that need a wet signal assign impulse before prepare. The last tests cover heap use
 * while playing, the shared loader thread and refreshes during playback.
 */
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "TestSupport.h"

#include "engine/sample/SampleBuffer.h"
#include "fx/ConvolveFx.h"
#include "fx/FxType.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace convolveFxTests
{

namespace fx = nemra::fx;
using nemra::FxType;
using nemra::dsp::SampleBuffer;

namespace
{

// Sample counts quoted below, such as 2205 for the 50 ms crossfade, follow from this rate.
constexpr double kRate = 44100.0;
constexpr int kBlock = 512;

// Looks the parameter up by its text id. The fatal assertion returns only from this helper, so an
// unknown id marks the test as failed and leaves the unit unchanged while the caller runs on.
void set (fx::FxUnit& unit, const char* id, float value)
{
    const int index = fx::findFxParam (FxType::Convolve, id);
    ASSERT_GE (index, 0) << id;
    unit.setParam (index, value);
}

/** A short stereo impulse whose channels differ: a decaying alternating tail. */
std::shared_ptr<const SampleBuffer> makeImpulse (int frames = 64, double rate = kRate, bool stereo = true)
{
    auto s = std::make_shared<SampleBuffer>();
    s->sampleRate = rate;
    for (int i = 0; i < frames; ++i)
    {
        // Left runs 1, -0.45, 0.81 and so on, right 0.3, 0.24, 0.192. A mono impulse leaves the
        // right vector empty instead of copying the left.
        s->left.push_back ((i % 2 == 0 ? 1.0f : -0.5f) * std::pow (0.9f, (float) i));
        if (stereo)
            s->right.push_back (0.3f * std::pow (0.8f, (float) i));
    }
    return s;
}

/** A Convolve unit at 44.1 kHz with the wet signal only, at unity level, IR gain 0 dB. */
void makeWetOnly (fx::ConvolveFx& unit)
{
    // Size, attack, decay and damping keep their defaults. The click test depends on those
    // defaults matching the shape { 100, 0, 40, 0 } it compares with.
    set (unit, "wet", 100.0f);
    set (unit, "irGain", 0.0f);
}

/** Feeds a click (1 left, 0.5 right) and silence; returns n samples of each channel. */
std::pair<std::vector<float>, std::vector<float>> clickResponse (fx::FxUnit& unit, size_t n)
{
    // Both vectors start as zeros and are processed in place. n must be at least 1 for the click
    // to have a place. The unequal click levels make a swap or mix of the channels visible.
    std::vector<float> left (n), right (n);
    left[0] = 1.0f;
    right[0] = 0.5f;
    for (size_t i = 0; i < n; i += kBlock)
        unit.process (left.data() + i, right.data() + i, (int) std::min<size_t> (kBlock, n - i), {});
    return { left, right };
}

// Linux shows each thread of the process as a directory here. The number includes threads that
// have nothing to do with the effect, so it only means something against an earlier count.
int threadCount()
{
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}

} // namespace

TEST (ConvolveImpulse, ReshapesBySizeDecayAttackAndGain)
{
    // At 1000 Hz a sample index is a time in milliseconds, which is why the formulas below use j /
    // 1000 as seconds.
    const auto sample = makeImpulse (100, 1000.0);
    const auto& x = sample->left;
    // A fixed gain of 1.5 dB, about 1.189, that is expected even at an impulse gain of 0 dB.
    const double unity = std::pow (10.0, 0.075);

    struct Case
    {
        const char* what;
        fx::ImpulseShape shape;
        int length;
        // The sample and the gain come in as arguments because a lambda converts to a plain
        // function pointer only when it captures nothing.
        double (*expected) (const std::vector<float>& x, int j, double unity);
    };
    const Case cases[] = {
        { "size 100: the sample, decayed", { 100.0f, 0.0f, 40.0f, 0.0f, 0.0f }, 100,
          [] (const std::vector<float>& x, int j, double u) {
              // Linear interpolation needs a right-hand neighbour, so the last frame comes out as
              // 0. Decay 40 gives exp(-2.4 t / 40), which is the 0.06 here.
              return j + 1 < (int) x.size() ? x[(size_t) j] * u * std::exp (-0.06 * j / 1000.0) : 0.0;
          } },
        { "size 200: twice as long, scaled by 2^-0.4", { 200.0f, 0.0f, 40.0f, 0.0f, 0.0f }, 200,
          [] (const std::vector<float>& x, int j, double u) {
              // At double length, even positions fall on a source frame and odd ones midway
              // between two: j = 5 averages frames 2 and 3. From j = 198 on the right-hand
              // neighbour is missing and the result is 0.
              const int i = j / 2;
              const double v = i + 1 < (int) x.size() ? (j % 2 == 0 ? x[(size_t) i] : 0.5 * (x[(size_t) i] + x[(size_t) i + 1])) : 0.0;
              return v * u * std::pow (2.0, -0.4) * std::exp (-0.06 * j / 1000.0);
          } },
        { "attack 0.05 s fades in, decay 1 s, gain -6 dB", { 100.0f, 0.05f, 1.0f, 0.0f, -6.0f }, 100,
          [] (const std::vector<float>& x, int j, double u) {
              // The fade is linear, so j = 25 is at half level and from j = 50 on it stays at 1.
              // The -6 dB appear as 10^-0.3, about 0.501.
              const double t = j / 1000.0;
              const double v = j + 1 < (int) x.size() ? x[(size_t) j] : 0.0;
              return v * std::min (t / 0.05, 1.0) * std::exp (-2.4 * t) * u * std::pow (10.0, -0.3);
          } },
    };

    for (const auto& c : cases)
    {
        const auto out = fx::shapeImpulse (*sample, c.shape);
        // Channel and sample counts are asserted first, since a shorter buffer would make the
        // reads in the loop go out of range.
        ASSERT_EQ (out.getNumChannels(), 2) << c.what;
        ASSERT_EQ (out.getNumSamples(), c.length) << c.what;
        for (int j = 0; j < c.length; ++j)
            ASSERT_NEAR (out.getSample (0, j), c.expected (x, j, unity), 1e-5) << c.what << " at " << j;
    }
}

TEST (ConvolveImpulse, LengthIsCappedAtTwentySeconds)
{
    const auto sample = makeImpulse (2500, 100.0); // 25 s
    // 20 s at 100 Hz are 2000 frames. At size 10 the 2500 frames shrink to 250, which shows that
    // the cap applies to the resized length: cutting the source to 2000 first would give 200.
    EXPECT_EQ (fx::shapeImpulse (*sample, { 100.0f, 0.0f, 40.0f, 0.0f, 0.0f }).getNumSamples(), 2000);
    EXPECT_EQ (fx::shapeImpulse (*sample, { 10.0f, 0.0f, 40.0f, 0.0f, 0.0f }).getNumSamples(), 250);
}

TEST (ConvolveImpulse, MonoFeedsBothChannelsAndStereoKeepsThem)
{
    const fx::ImpulseShape shape;
    const auto mono = fx::shapeImpulse (*makeImpulse (32, kRate, false), shape);
    const auto stereo = fx::shapeImpulse (*makeImpulse (32, kRate, true), shape);
    for (int j = 0; j < 32; ++j)
    {
        // Exact equality is intended: a mono sample must yield two identical channels, and the
        // presence of a right channel must not alter the left one, for instance through a shared
        // normalisation.
        EXPECT_EQ (mono.getSample (1, j), mono.getSample (0, j));
        EXPECT_EQ (stereo.getSample (0, j), mono.getSample (0, j));
    }
    EXPECT_NE (stereo.getSample (1, 0), stereo.getSample (0, 0));
}

TEST (ConvolveImpulse, DampingLowPassesTheTailMoreOverTime)
{
    // An alternating sample (the highest frequency) keeps its level undamped; with damping its
    // level falls as the one-pole closes, down to 0.98 feedback after 0.49 s at 100 %.
    auto sample = std::make_shared<SampleBuffer>();
    sample->sampleRate = 1000.0;
    for (int i = 0; i < 1000; ++i)
        sample->left.push_back (i % 2 == 0 ? 1.0f : -1.0f);

    const auto damped = fx::shapeImpulse (*sample, { 100.0f, 0.0f, 40.0f, 100.0f, 0.0f });
    const auto undamped = fx::shapeImpulse (*sample, { 100.0f, 0.0f, 40.0f, 0.0f, 0.0f });
    // The filter starts fully open, so the first sample is untouched. The later checks compare
    // against the undamped result at the same index, so the decay common to both cancels out. With
    // feedback 0.98 a one-pole passes an alternating signal at 0.02 / 1.98, about 0.01, which is
    // under the 0.02 limit.
    EXPECT_EQ (damped.getSample (0, 0), undamped.getSample (0, 0));
    EXPECT_LT (std::abs (damped.getSample (0, 100)), 0.7f * std::abs (undamped.getSample (0, 100)));
    EXPECT_LT (std::abs (damped.getSample (0, 800)), 0.02f * std::abs (undamped.getSample (0, 800)));
}

TEST (ConvolveImpulse, UnusableSamplesGiveNothing)
{
    auto sample = std::make_shared<SampleBuffer>();
    sample->left = { 1.0f };
    EXPECT_EQ (fx::shapeImpulse (*sample, {}).getNumSamples(), 0) << "one frame";

    // Three frames are enough to interpolate, so here only the rate can be the reason for an empty
    // result. NaN is listed because it compares false with everything and would slip past a plain
    // "rate <= 0" test.
    for (const double rate : { 0.0, -44100.0, std::nan (""), 1.0e12 })
    {
        sample->left = { 1.0f, 0.5f, 0.25f };
        sample->sampleRate = rate;
        EXPECT_EQ (fx::shapeImpulse (*sample, {}).getNumSamples(), 0) << rate;
    }
}

TEST (ConvolveTone, CornerAndGainFollowTheTables)
{
    struct Case
    {
        float tone;
        bool active, highPass;
        float cornerHz, gain;
    };
    // Tone within 0.01 of zero switches the filter off; positive values select a high-pass and
    // negative ones a low-pass. The last two rows lie midway between table points: the corner is
    // then the geometric mean, about 8.5 Hz for 6.8 and 10.6, while the gain is the arithmetic
    // one.
    const Case cases[] = {
        { 0.0f, false, true, 0.0f, 1.0f },
        { 0.01f, false, true, 0.0f, 1.0f },
        { -0.01f, false, true, 0.0f, 1.0f },
        { 100.0f, true, true, 47348.0f, 1.0f },
        { -100.0f, true, false, 84.8f, 0.564f },
        { 50.0f, true, true, 256.0f, 1.0f },
        { -50.0f, true, false, 2422.0f, 0.992f },
        { 3.125f, true, true, std::sqrt (6.8f * 10.6f), 1.0f },        // halfway, in the logarithm
        { -96.875f, true, false, std::sqrt (123.3f * 84.8f), 0.645f },  // gain halfway, linear
    };
    for (const auto& c : cases)
    {
        const auto t = fx::convolveTone (c.tone);
        EXPECT_EQ (t.active, c.active) << c.tone;
        // For an inactive filter the corner and gain carry no meaning, so the figures in those
        // rows are not compared.
        if (! c.active)
            continue;
        EXPECT_EQ (t.highPass, c.highPass) << c.tone;
        EXPECT_NEAR (t.cornerHz, c.cornerHz, c.cornerHz * 1e-4f) << c.tone;
        EXPECT_NEAR (t.gain, c.gain, 1e-5f) << c.tone;
    }
}

TEST (ConvolveFx, WithoutImpulsePassesTheDrySignalScaledByTheLevel)
{
    fx::ConvolveFx unit (1);
    // Wet, pre-delay and tone are moved away from neutral on purpose. With no impulse assigned,
    // only the level of 0.25 may show in the output.
    set (unit, "wet", 100.0f);
    set (unit, "level", 0.25f);
    set (unit, "preDelay", 0.3f);
    set (unit, "tone", -80.0f);
    unit.prepare (kRate, kBlock);

    std::vector<float> left (kBlock), right (kBlock);
    for (int i = 0; i < kBlock; ++i)
    {
        left[(size_t) i] = std::sin (0.01f * (float) i);
        right[(size_t) i] = std::cos (0.02f * (float) i);
    }
    const auto inL = left, inR = right;
    unit.process (left.data(), right.data(), kBlock, {});
    for (int i = 0; i < kBlock; ++i)
    {
        EXPECT_FLOAT_EQ (left[(size_t) i], 0.25f * inL[(size_t) i]);
        EXPECT_FLOAT_EQ (right[(size_t) i], 0.25f * inR[(size_t) i]);
    }
}

// A click through the unit returns the reshaped impulse, unchanged by tone 0, and a pre-delay
// moves it by its length in samples, up to 2.5 s.
TEST (ConvolveFx, ClickReturnsTheReshapedImpulseAfterThePreDelay)
{
    const auto sample = makeImpulse();
    // The same shape the wet-only unit has, so both go through identical reshaping and only the
    // convolution is under test.
    const auto shaped = fx::shapeImpulse (*sample, { 100.0f, 0.0f, 40.0f, 0.0f, 0.0f });

    for (const float preDelay : { 0.0f, 0.01f, 2.5f })
    {
        fx::ConvolveFx unit (1);
        makeWetOnly (unit);
        set (unit, "preDelay", preDelay);
        unit.impulse = sample;
        unit.prepare (kRate, kBlock);
        // 2.5 s are 110250 samples, and 131072 is the next power of two. The capacity is the same
        // for each pre-delay, so moving the knob later needs no larger buffer.
        EXPECT_EQ (unit.preDelayCapacity(), 131072);

        const auto offset = (size_t) std::lround (preDelay * kRate);
        // 128 samples cover the 64 of the impulse and 64 more that must be silent again. The click
        // directly follows prepare, so the first impulse has to be in place at full level, with no
        // fade-in.
        const auto [left, right] = clickResponse (unit, offset + 128);
        for (size_t i = 0; i < left.size(); ++i)
        {
            const bool inside = i >= offset && i < offset + 64;
            ASSERT_NEAR (left[i], inside ? shaped.getSample (0, (int) (i - offset)) : 0.0f, 1e-5f) << preDelay << " at " << i;
            ASSERT_NEAR (right[i], inside ? 0.5f * shaped.getSample (1, (int) (i - offset)) : 0.0f, 1e-5f) << preDelay << " at " << i;
        }
    }
}

TEST (ConvolveFx, RefreshRebuildsOnlyWhenTheImpulseOrItsSettingsChange)
{
    fx::ConvolveFx unit (1);
    unit.impulse = makeImpulse();
    unit.refreshImpulse();
    EXPECT_EQ (unit.impulseBuilds(), 0) << "nothing is built before prepare";

    unit.prepare (kRate, kBlock);
    EXPECT_EQ (unit.impulseBuilds(), 1);
    unit.refreshImpulse();
    unit.refreshImpulse();
    EXPECT_EQ (unit.impulseBuilds(), 1) << "unchanged";

    // Modulation goes into a separate offset, and refreshImpulse looks at the base values only.
    // Otherwise a moving modulator would cause a rebuild on each refresh.
    unit.modOffsets[(size_t) fx::findFxParam (FxType::Convolve, "decay")] = 0.3f;
    set (unit, "tone", 50.0f);
    set (unit, "preDelay", 0.1f);
    unit.refreshImpulse();
    EXPECT_EQ (unit.impulseBuilds(), 1) << "modulation, tone and pre-delay do not reshape";

    int expected = 1;
    for (const char* id : { "size", "attack", "decay", "damp", "irGain" })
    {
        // Halving and adding 0.01 changes any value except 0.02, including a value of 0, which
        // becomes 0.01. The second refresh shows that one edit costs one build.
        set (unit, id, unit.values[(size_t) fx::findFxParam (FxType::Convolve, id)].load() * 0.5f + 0.01f);
        unit.refreshImpulse();
        unit.refreshImpulse();
        EXPECT_EQ (unit.impulseBuilds(), ++expected) << id;
    }

    // A new sample object with the same content is a new impulse.
    unit.impulse = makeImpulse();
    unit.refreshImpulse();
    EXPECT_EQ (unit.impulseBuilds(), ++expected);

    // Too short an impulse is ignored; removing the impulse builds nothing either.
    auto single = std::make_shared<SampleBuffer>();
    single->left = { 1.0f };
    unit.impulse = single;
    unit.refreshImpulse();
    unit.impulse = nullptr;
    unit.refreshImpulse();
    EXPECT_EQ (unit.impulseBuilds(), expected);

    unit.prepare (48000.0, kBlock);
    EXPECT_EQ (unit.impulseBuilds(), expected) << "no impulse to build for the new rate";
}

// A refreshed impulse replaces the playing one within the 50 ms crossfade; taking it over,
// crossfading, retiring the old one and a reset on the audio thread make no heap calls.
TEST (ConvolveFx, RefreshedImpulseTakesOverWithoutHeapCalls)
{
    fx::ConvolveFx unit (1);
    makeWetOnly (unit);
    unit.impulse = makeImpulse();
    unit.prepare (kRate, kBlock);

    const auto blockPeak = [&unit] (long& heapCalls) {
        // The buffers are allocated outside the counted lambda, so heapCalls sees process alone.
        // The value returned is the first output sample, the click times the impulse's first
        // frame; the 64-frame impulse ends inside the block and adds nothing to the next one.
        std::vector<float> left (kBlock), right (kBlock);
        left[0] = 1.0f;
        heapCalls += nemra::test::allocationsDuring ([&] { unit.process (left.data(), right.data(), kBlock, {}); });
        return left[0];
    };

    long heapCalls = 0;
    const float before = blockPeak (heapCalls);
    EXPECT_NEAR (before, (float) std::pow (10.0, 0.075), 1e-4);

    set (unit, "irGain", -6.0f);
    unit.refreshImpulse();
    float after = 0.0f;
    // Only the last click is judged. It comes 3584 samples in, so a 2205-sample crossfade must
    // have begun by sample 1379 for it to be over.
    for (int b = 0; b < 8; ++b) // 4096 samples: past the 2205-sample crossfade
        after = blockPeak (heapCalls);
    EXPECT_NEAR (after, before * std::pow (10.0f, -0.3f), 1e-4);

    unit.reset();
    after = blockPeak (heapCalls);
    // Reset must keep the newest impulse: falling back to the first one would bring the level up
    // to about 1.19 again instead of 0.596.
    EXPECT_NEAR (after, before * std::pow (10.0f, -0.3f), 1e-4);
    EXPECT_EQ (heapCalls, 0);
}

TEST (ConvolveFx, ResetClearsTheTail)
{
    fx::ConvolveFx unit (1);
    makeWetOnly (unit);
    unit.impulse = makeImpulse (20000);
    unit.prepare (kRate, kBlock);

    clickResponse (unit, kBlock);
    unit.reset();
    std::vector<float> left (kBlock), right (kBlock);
    unit.process (left.data(), right.data(), kBlock, {});
    // The comparison is exact because the impulse has decayed to roughly 1e-24 by sample 512, and
    // a tolerance would let a leftover tail pass.
    for (int i = 0; i < kBlock; ++i)
        ASSERT_EQ (left[(size_t) i], 0.0f) << i;
}

// Every convolution loads on one loader thread, which is stopped (not left running into the
// host's unloading of the library) once the last unit that built one is gone.
TEST (ConvolveFx, UnitsShareOneLoaderThreadThatGoesWithTheLast)
{
    const int before = threadCount();
    {
        std::vector<std::unique_ptr<fx::ConvolveFx>> units;
        for (int i = 0; i < 12; ++i)
        {
            units.push_back (std::make_unique<fx::ConvolveFx> ((std::uint32_t) i + 1));
            units.back()->impulse = makeImpulse();
            units.back()->prepare (kRate, kBlock);
        }
        // Twelve prepared units add one thread between them, not twelve.
        EXPECT_EQ (threadCount(), before + 1);
        units.resize (1);
        EXPECT_EQ (threadCount(), before + 1) << "kept while a unit still holds a convolution";
    }
    // The stop has waited for the thread's end; the system lists the task a moment longer.
    EXPECT_TRUE (nemra::test::waitUntil ([&] { return threadCount() == before; }));
}

// The configuration builder refreshes a unit that the audio thread is playing.
TEST (ConvolveFx, RefreshWhileProcessingStaysSound)
{
    fx::ConvolveFx unit (1);
    makeWetOnly (unit);
    unit.impulse = makeImpulse (4096);
    unit.prepare (kRate, kBlock);

    // The builder refreshes once every dozen blocks, whatever the machine's speed.
    std::atomic<bool> done { false };
    std::atomic<int> blocksDone { 0 };
    std::thread builder ([&] {
        for (int i = 0; i < 30 && ! done.load(); ++i)
        {
            // The gain cycles through -10 to -1 dB and differs from the previous round each time,
            // so no refresh is skipped as unchanged.
            set (unit, "irGain", (float) (i % 10) - 10.0f);
            unit.refreshImpulse();
            // Round i waits for block 12 (i + 1). The thirtieth needs block 360 of 400, so the
            // rounds fit into the playback; the done flag also ends the wait.
            while (blocksDone.load() < (i + 1) * 12 && ! done.load())
                std::this_thread::yield();
        }
    });

    std::vector<float> left (kBlock), right (kBlock);
    bool finite = true;
    for (int b = 0; b < 400; ++b)
    {
        for (int i = 0; i < kBlock; ++i)
            left[(size_t) i] = right[(size_t) i] = (i % 64 == 0) ? 0.5f : 0.0f;
        unit.process (left.data(), right.data(), kBlock, {});
        // Eight resets, the first after block 0, fall among the refreshes, so a reset can meet an
        // impulse that is being taken over.
        if (b % 50 == 0)
            unit.reset();
        for (int i = 0; i < kBlock; ++i)
            finite = finite && std::isfinite (left[(size_t) i]) && std::isfinite (right[(size_t) i]);
        ++blocksDone;
    }
    done = true;
    builder.join();
    EXPECT_TRUE (finite);
    // prepare accounts for one build, so two prove that at least one refresh got through. A higher
    // bound would depend on thread scheduling.
    EXPECT_GE (unit.impulseBuilds(), 2);
}

} // namespace convolveFxTests

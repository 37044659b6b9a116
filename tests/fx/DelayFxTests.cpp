/*
 * Tests the delay and the granular delay mostly by what comes out for a known input: clicks for
 * echo positions, noise for the tap mode and a sine for pitch. The time calculation is checked
 * first on its own, and the sample positions expected later follow from it. In each test
 * parameters are set before prepare, then the signal is run through in place, block by block.
 * Consecutive runs on one unit continue from its state until reset is called.
 */
#include <gtest/gtest.h>

#include "fx/DelayFx.h"
#include "fx/FxDsp.h"
#include "fx/FxType.h"
#include "fx/FxUnit.h"
#include "fx/GranularDelayFx.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace delayFxTests
{

namespace fx = nemra::fx;
using nemra::FxType;

namespace
{

constexpr int kBlock = 512;

// The id is resolved for the unit's own kind, so both effects share this helper. A failed lookup
// ends only the helper, not the test that called it.
void set (fx::FxUnit& unit, const char* id, float value)
{
    const int index = fx::findFxParam (unit.kind, id);
    ASSERT_GE (index, 0) << id;
    unit.setParam (index, value);
}

// Overwrites both vectors with the output; right must be at least as long as left. The last block
// may be shorter: 8000 samples are 15 blocks of 512 and one of 320.
void run (fx::FxUnit& unit, std::vector<float>& left, std::vector<float>& right, const fx::FxContext& context = {})
{
    for (size_t i = 0; i < left.size(); i += kBlock)
    {
        const int n = (int) std::min<size_t> (kBlock, left.size() - i);
        unit.process (left.data() + i, right.data() + i, n, context);
    }
}

// The seed must not be 0, because a xorshift generator stays at 0 from there.
std::vector<float> noise (size_t n, std::uint32_t seed)
{
    std::vector<float> v ((size_t) n);
    for (auto& x : v)
        x = 0.5f * fx::bipolarNoise (fx::xorshift32 (seed));
    return v;
}

/** Only the wet signal at unity, unsynced, no glide from a short start. */
void makeWetUnsynced (fx::DelayFx& delay)
{
    set (delay, "wet", 100.0f);
    set (delay, "bpm", 0.0f);
    // With the glide on, the delay would start near 7 samples and the echoes would not fall at
    // fixed positions.
    set (delay, "hq", 0.0f);
}

} // namespace

TEST (DelayTime, SecondsFromKnobOffsetAndTempo)
{
    struct Case
    {
        float time, offset;
        bool sync;
        double bpm;
        double seconds;
    };
    // Unsynced, the knob is multiplied by the offset and 0.0010113 s is subtracted afterwards, so
    // 0.001 would turn negative and lands on the floor. Synced, the knob picks a power of two of a
    // beat, and the offset scales the result: 0.5 s times 1.5 is 0.75 s. Tempos below 20 BPM, and
    // NaN, count as 20, where a beat lasts 3 s.
    const Case cases[] = {
        { 0.0773f, 1.0f, false, 120.0, 0.0762887 },
        { 0.0773f, 1.5f, false, 120.0, 0.0773 * 1.5 - 0.0010113 },
        { 0.001f, 1.0f, false, 120.0, 0.0001587 },     // the floor: 7 samples at 44.1 kHz
        { 0.0773f, 1.0f, true, 120.0, 0.5 },           // step 7: one beat
        { 0.0773f, 1.5f, true, 120.0, 0.75 },
        { 0.0773f, 1.0f, true, 10.0, 3.0 },            // tempo raised to 20 BPM
        { 0.0773f, 1.0f, true, std::nan (""), 3.0 },
        { 0.001f, 1.0f, true, 120.0, 0.5 / 128.0 },    // step 0
        { 0.5f, 1.0f, true, 120.0, 8.0 },              // step 11: 16 beats
    };
    for (const auto& c : cases)
        EXPECT_NEAR (fx::delayTimeSeconds (c.time, c.offset, c.sync, c.bpm), c.seconds, 1e-7)
            << c.time << " " << c.offset << " " << c.sync << " " << c.bpm;

    // Every step from 1/128 beat to 16 beats, through the knob value that picks it.
    for (int k = 0; k <= 11; ++k)
    {
        // A round trip: syncedDelayTime turns a length in beats into a knob value, which must lead
        // back to that length. For k = 9 that is 4 beats, or 2 s at 120 BPM.
        const float knob = fx::syncedDelayTime (std::exp2 (k - 7));
        EXPECT_NEAR (fx::delayTimeSeconds (knob, 1.0f, true, 120.0), 0.5 * std::exp2 (k - 7), 1e-9) << "step " << k;
    }
}

// Impulse responses of the routings: a click in, the echoes out at their sample positions.
TEST (DelayFx, RoutingsPlaceTheEchoes)
{
    struct Echo
    {
        int channel;
        int index;
        float value;
    };
    // With 3364 samples of delay the first echo is at 3363 and the next at 3363 + 3364 = 6727,
    // halved by the 50 % feedback. For 0.2 s the delay is 8775 samples and the echo at 8774. The
    // right time is not set, so the right-hand positions rest on its default. In ping-pong a left
    // click of 1 gives 0.5 left, 0.5 right, then 0.25 left.
    struct Case
    {
        const char* what;
        float mode;
        bool sync, link;
        float timeL;
        float clickL, clickR;
        size_t length;
        std::vector<Echo> echoes;
    };
    // Unsynced 0.0773 s is 3364 samples; the input lines are read one sample earlier.
    const std::vector<Case> cases = {
        { "normal", 0, false, false, 0.0773f, 1, 1, 8000, { { 0, 3363, 1.0f }, { 0, 6727, 0.5f }, { 1, 3363, 1.0f }, { 1, 6727, 0.5f } } },
        { "normal, left longer", 0, false, false, 0.2f, 1, 1, 9000, { { 0, 8774, 1.0f }, { 1, 3363, 1.0f }, { 1, 6727, 0.5f } } },
        { "link ignores Time L", 0, false, true, 0.2f, 1, 1, 8000, { { 0, 3363, 1.0f }, { 0, 6727, 0.5f }, { 1, 3363, 1.0f }, { 1, 6727, 0.5f } } },
        { "synced one beat", 0, true, false, 0.0773f, 1, 0, 40000, { { 0, 22050, 1.0f } } },
        { "ping-pong", 1, false, false, 0.0773f, 1, 0, 12000, { { 0, 3363, 0.5f }, { 1, 6727, 0.5f }, { 0, 10091, 0.25f } } },
    };

    for (const auto& c : cases)
    {
        fx::DelayFx delay (1);
        makeWetUnsynced (delay);
        set (delay, "mode", c.mode);
        set (delay, "bpm", c.sync ? 1.0f : 0.0f);
        set (delay, "link", c.link ? 1.0f : 0.0f);
        set (delay, "timeL", c.timeL);
        set (delay, "feedback", 50.0f);
        delay.prepare (44100.0, kBlock);

        const size_t n = c.length;
        std::vector<float> left (n), right (n);
        left[0] = c.clickL;
        right[0] = c.clickR;
        run (delay, left, right);

        std::vector<float> expected[2] = { std::vector<float> (n), std::vector<float> (n) };
        // Samples not listed stay 0, so a stray echo fails the comparison as well. An index beyond
        // the case's length throws here instead of writing out of bounds.
        for (const auto& e : c.echoes)
            expected[e.channel].at ((size_t) e.index) = e.value;

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& out = ch == 0 ? left : right;
            for (size_t i = 0; i < n; ++i)
                ASSERT_NEAR (out[i], expected[ch][i], 1e-6f) << c.what << ", channel " << ch << ", sample " << i;
        }
    }
}

TEST (DelayFx, LoopFilterEngagesOnlyForNarrowQ)
{
    struct Case
    {
        float bw;
        bool filtered;
    };
    // The switch lies between 5.3 and 5.4. Above it the first echo must be exactly 1, which shows
    // the filter is bypassed and not merely wide open.
    for (const auto& c : { Case { 6.75f, false }, Case { 5.4f, false }, Case { 5.3f, true }, Case { 0.75f, true } })
    {
        fx::DelayFx delay (1);
        makeWetUnsynced (delay);
        set (delay, "bw", c.bw);
        delay.prepare (44100.0, kBlock);

        std::vector<float> left (4000), right (4000);
        left[0] = 1.0f;
        run (delay, left, right);
        if (c.filtered)
            EXPECT_LT (left[3363], 0.9f) << c.bw;
        else
            EXPECT_EQ (left[3363], 1.0f) << c.bw;
    }
}

TEST (DelayFx, HighQualityWaitsForSoundThenGlides)
{
    fx::DelayFx delay (1);
    delay.prepare (44100.0, kBlock);

    // Silence must leave the glide at its starting point, the 7-sample floor, however long it
    // lasts.
    std::vector<float> left (2000), right (2000);
    run (delay, left, right);
    const float start = 0.0001587f * 44100.0f;
    EXPECT_FLOAT_EQ (delay.glidedLeft(), start);
    EXPECT_FLOAT_EQ (delay.glidedRight(), start);

    left.assign (1000, 0.0f);
    right.assign (1000, 0.0f);
    // One quiet sample is enough to set the glide off.
    left[0] = 0.01f;
    run (delay, left, right);

    const float target = 22050.0f; // synced by default: one beat at 120 BPM
    const double remaining = (target - delay.glidedLeft()) / (target - start);
    // The distance to the target shrinks exponentially with a time constant of 0.0226 s, about 997
    // samples, so after 1000 samples roughly 0.367 of it is left.
    EXPECT_NEAR (remaining, std::exp (-1000.0 / (0.0226 * 44100.0)), 1e-3);

    delay.reset();
    left.assign (100, 0.0f);
    right.assign (100, 0.0f);
    run (delay, left, right);
    EXPECT_FLOAT_EQ (delay.glidedLeft(), start) << "a reset starts the glide again";
}

TEST (DelayFx, TapDelayGivesIdenticalChannels)
{
    fx::DelayFx delay (1);
    set (delay, "wet", 100.0f);
    set (delay, "mode", 2.0f);
    set (delay, "timeL", 0.02f);
    delay.prepare (44100.0, kBlock);

    // Different seeds make the inputs differ, so equal outputs can only come from the tap mode.
    // The wet setting of 100 matters, as any dry signal would keep the channels apart.
    auto left = noise (44100, 5), right = noise (44100, 6);
    run (delay, left, right);
    EXPECT_EQ (left, right);
}

// The gate opens only once the input (with its 20 ms hold) has lasted as long as the left delay.
TEST (DelayFx, TapDelayGateNeedsInputLongerThanTheLeftDelay)
{
    struct Case
    {
        size_t burst;
        bool heard;
    };
    // The left delay is 3364 samples and the hold 882. A burst of 2400 lasts 3282 with its hold,
    // just too short, while 4000 is longer than the delay even without it.
    for (const auto& c : { Case { 100, false }, Case { 2400, false }, Case { 4000, true } })
    {
        fx::DelayFx delay (1);
        makeWetUnsynced (delay);
        set (delay, "mode", 2.0f);
        delay.prepare (44100.0, kBlock);

        auto left = noise (20000, 7);
        std::fill (left.begin() + (std::ptrdiff_t) c.burst, left.end(), 0.0f);
        auto right = left;
        run (delay, left, right);

        float peak = 0.0f;
        for (const float x : left)
            peak = std::max (peak, std::abs (x));
        // The peak is compared with exactly 0, so a closed gate has to output true silence, not
        // just a low level.
        EXPECT_EQ (peak > 0.0f, c.heard) << "burst of " << c.burst << " samples, peak " << peak;
    }
}

TEST (GranularDelayFx, DenseLongGrainsNeverRunOutOfSlots)
{
    fx::GranularDelayFx granular (1);
    set (granular, "density", 100.0f);
    set (granular, "grain", 0.5f);
    granular.prepare (48000.0, kBlock);

    std::vector<float> left (kBlock), right (kBlock);
    int most = 0;
    // Runs for about 3 s, six times the grain length, so the overlap has settled. Grains are
    // started on silent input too, which is why zeros suffice.
    for (int b = 0; b < 48000 * 3 / kBlock; ++b)
    {
        granular.process (left.data(), right.data(), kBlock, {});
        most = std::max (most, granular.activeGrains());
    }
    // The lower bound proves that grains really overlap at this setting, and the upper one limits
    // how many slots they may occupy.
    EXPECT_GE (most, 4);
    EXPECT_LE (most, 5);
}

// At +12 semitones a grain reads the buffer at twice the speed: the tone comes out an octave up.
TEST (GranularDelayFx, PitchShiftsTheGrains)
{
    const auto crossingsInFirstGrain = [] (float pitch) {
        fx::GranularDelayFx granular (1);
        set (granular, "wet", 100.0f);
        // Lowest density keeps the next grain out of the measured stretch; no spray and no
        // feedback make the grain's content predictable.
        set (granular, "density", 0.0f);
        set (granular, "grain", 0.1f);
        set (granular, "spray", 0.0f);
        set (granular, "feedback", 0.0f);
        set (granular, "pitch", pitch);
        granular.prepare (48000.0, kBlock);

        const size_t n = 30000;
        std::vector<float> left (n), right;
        for (size_t i = 0; i < n; ++i)
            left[i] = (float) std::sin (2.0 * std::numbers::pi * 500.0 * (double) i / 48000.0);
        right = left;
        run (granular, left, right);

        // Grain length 4800, interval 24000: the first grain plays samples 24000..28799.
        int crossings = 0;
        // Skips 200 samples at each end of the grain. Counting sign changes makes the result
        // independent of the grain's level.
        for (size_t i = 24200; i < 28600; ++i)
            crossings += (left[i - 1] < 0.0f) != (left[i] < 0.0f);
        return crossings;
    };

    const int unshifted = crossingsInFirstGrain (0.0f);
    // A sine crosses zero twice per period, so 500 Hz over 4400 samples gives about 91 crossings.
    // The octave doubles that; the tolerance of 2 covers where the window cuts the wave.
    EXPECT_NEAR (unshifted, 2 * 500 * 4400 / 48000, 2);
    EXPECT_NEAR (crossingsInFirstGrain (12.0f), 2 * unshifted, 2);
}

} // namespace delayFxTests

/*
 * Runs the granular oscillator on made-up sources, a sine or a run of ones, and checks grain
 * windows, overlap gain, pitch, direction, panning, spawn timing and scan looping. A typical test
 * takes the neutral settings, overrides the fields it is about, starts a fresh voice and then
 * renders blocks or spawns one grain by hand. The voice carries its grains, scan position and
 * random values from call to call, so it is started before anything is rendered or spawned from
 * it.
 */
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "engine/osc/GranularOsc.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace granularOscTests
{

using namespace nemra;
using namespace nemra::dsp;

namespace
{

// The rate is fixed at 44100 Hz, so 441 Hz has a period of exactly 100 frames. Without stereo the
// right channel stays empty.
std::shared_ptr<const SampleSource> sineSource (float hz, int frames, bool stereo = false)
{
    auto buffer = std::make_shared<SampleBuffer>();
    for (int i = 0; i < frames; ++i)
        buffer->left.push_back (0.5f * std::sin (6.283185307f * hz * (float) i / 44100.0f));
    if (stereo)
        buffer->right = buffer->left;
    return getSampleSource (buffer, true);
}

// With every frame at 1, the output shows a grain's window and gains alone, wherever in the sample
// it reads.
std::shared_ptr<const SampleSource> constantSource (int frames)
{
    auto buffer = std::make_shared<SampleBuffer>();
    buffer->left.assign ((size_t) frames, 1.0f);
    return getSampleSource (buffer, true);
}

// One centred unison voice at full level, grains at the sample's own pitch, no scanning.
SampleSlotRender granularSettings()
{
    SampleSlotRender s;
    s.level = 1.0f;
    s.unisonCount = 1;
    s.grainStep = 1.0f;
    s.scanStep = 0.0f;
    // So long an interval, in samples, keeps a second grain out of the short renders here; tests
    // that need overlapping grains lower it.
    s.spawnInterval = 1.0e9f;
    s.grainLength = 1000.0f;
    s.windowAmount = 1.0f;
    return s;
}

struct Rendered
{
    std::vector<float> left, right, mono;
};

Rendered render (GranularVoice& voice, const SampleSource& source, const SampleSlotRender& s, int n,
                 const float* const* sources = nullptr)
{
    Rendered out { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
    renderGranularOsc (voice, source, s, sources, out.left.data(), out.right.data(), out.mono.data(), n);
    return out;
}

// Frequency of a tone from its rising zero crossings between samples `from` and the end.
float crossingFrequency (const std::vector<float>& x, int from, float rate)
{
    int first = -1, last = -1, count = 0;
    for (size_t i = (size_t) from + 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            if (first < 0)
                first = (int) i;
            last = (int) i;
            ++count;
        }
    // A run of count crossings spans count - 1 periods: crossings at 100, 200 and 300 give 2 *
    // 44100 / 200 = 441 Hz. Fewer than two leave no span to divide by, so the result is 0.
    return count < 2 ? 0.0f : (float) (count - 1) * rate / (float) (last - first);
}

const Grain* firstActive (const GranularVoice& voice)
{
    for (const auto& g : voice.grains)
        if (g.active)
            return &g;
    return nullptr;
}

// The grain that unison voice 0 spawns right after the note start.
Grain spawnOne (const SampleSource& source, const SampleSlotRender& s)
{
    GranularVoice voice;
    startGranularOsc (voice, source, s, 9, 0.0f);
    UnisonTable unison;
    // The table is built from the started voice's random values and the spawn needs the finished
    // table, so these calls keep their order.
    sampleUnisonTable (unison, s, voice.random.data());
    spawnGrain (voice, source, s, unison, 0, 0.0f, 0);
    const Grain* g = firstActive (voice);
    // Returned by value because the voice ends with this function. If nothing was spawned a
    // default Grain comes back, so callers assert that active is set before reading the rest.
    return g != nullptr ? *g : Grain {};
}

} // namespace

TEST (GrainWindow, ShapesAmountAndSkew)
{
    // At phase 0.25 shape 0 gives 0.5 - 0.5 * cos(pi / 2) = 0.5 and shape 1 gives 1 - (2 * 0.25 -
    // 1)^2 = 0.75. The amount mixes the window with a constant 1, so a window value of 0 at amount
    // 0.5 becomes 0.5.
    const struct
    {
        int shape;
        float phase, skew, amount, expected;
    } cases[] = {
        { 0, 0.5f, 0.0f, 1.0f, 1.0f },                  // "Hann" peaks in the middle
        { 0, 0.0f, 0.0f, 1.0f, 0.0f },
        { 0, 0.25f, 0.0f, 1.0f, 0.5f },
        { 1, 0.25f, 0.0f, 1.0f, 0.75f },                // "Welch"
        { 2, 0.5f, 0.0f, 1.0f, 1.0f },                  // "Gaussian"
        { 2, 0.0f, 0.0f, 1.0f, std::exp (-19.53125f * 0.25f) },
        { 3, 0.5f, 0.0f, 1.0f, 1.0f },                  // "Blackman-Harris"
        { 4, 0.5f, 0.0f, 1.0f, 1.0f },                  // "Sinc" at its centre
        { 4, 0.625f, 0.0f, 1.0f, 0.0f },                // first zero of the sinc
        { 5, 0.125f, 0.0f, 1.0f, 0.5f },                // "Tukey"
        { 5, 0.6f, 0.0f, 1.0f, 1.0f },
        { 6, 0.25f, 0.0f, 1.0f, 0.5f },                 // "Triangle"
        { 7, 0.1f, 0.0f, 1.0f, 0.4f },                  // "Trapezoid"
        { 7, 0.5f, 0.0f, 1.0f, 1.0f },
        { 8, 0.5f, 0.0f, 1.0f, std::exp (-2.5f) },     // "Exp Dec"
        { 9, 0.5f, 0.0f, 1.0f, std::exp (-2.5f) },     // "Exp Dec Rev"
        { 200, 0.5f, 0.0f, 1.0f, 1.0f },                // unknown shapes are "Hann"
        { 0, 0.0f, 0.0f, 0.0f, 1.0f },                  // amount 0: no window
        { 0, 0.0f, 0.0f, 0.5f, 0.5f },
        { 0, 0.95f, 1.0f, 1.0f, 1.0f },                 // skew 1 moves the peak to 0.95
        { 0, 0.05f, -1.0f, 1.0f, 1.0f },                // skew -1 to 0.05
        { 0, 1.5f, 0.0f, 1.0f, 0.0f },                  // phase clamped
    };
    for (const auto& c : cases)
        EXPECT_NEAR (grainWindow ((std::uint8_t) c.shape, c.phase, c.skew, c.amount), c.expected, 2e-5f)
            << "shape " << c.shape << " phase " << c.phase << " skew " << c.skew;
}

TEST (GrainOverlapGain, TableAndTail)
{
    // Between two table entries the gain is interpolated on a log scale: 9 grains lie log(9/8) /
    // log(10/8) = 0.53 of the way from the value for 8 to the one for 10. Above 100 grains a
    // formula takes the excess, here 150 - 100 = 50; at an excess of 0 it gives the same 0.2091 as
    // the row for 100, so the gain does not jump there.
    const struct
    {
        float interval, length, expected;
    } cases[] = {
        { 100.0f, 100.0f, 1.0f },
        { 100.0f, 50.0f, 1.0f },       // less than one grain at a time counts as one
        { 100.0f, 200.0f, 0.5953f },
        { 100.0f, 150.0f, 0.5953f },   // the overlap is rounded up
        { 100.0f, 1600.0f, 0.4351f },
        { 100.0f, 900.0f, 0.5011f + (float) (std::log (9.0 / 8.0) / std::log (10.0 / 8.0)) * (0.4809f - 0.5011f) },
        { 100.0f, 10000.0f, 0.2091f },
        { 100.0f, 15000.0f, 1.0f / std::sqrt (0.254f * 50.0f + 22.87f) },
        { 1.0f, 16.0f, 0.5953f },      // intervals below 8 samples count as 8
    };
    for (const auto& c : cases)
        EXPECT_NEAR (grainOverlapGain (c.interval, c.length), c.expected, 1e-5f) << c.interval << " " << c.length;
}

// On a source of ones the output is the window itself. Sample 8 of 16 is at phase 0.5, and from
// sample 16 on there is silence because the next grain is 1e9 samples away.
TEST (GranularOsc, ZeroGrainLengthGivesSixteenSampleGrains)
{
    const auto source = constantSource (4000);
    auto s = granularSettings();
    s.grainLength = 0.0f;
    GranularVoice voice;
    startGranularOsc (voice, *source, s, 1, 0.0f);
    const auto out = render (voice, *source, s, 32);

    EXPECT_GT (out.left[8], 0.99f); // Hann peak half-way through the grain
    for (int i = 16; i < 32; ++i)
        EXPECT_EQ (out.left[(size_t) i], 0.0f) << i;
    EXPECT_EQ (firstActive (voice), nullptr);
}

TEST (GranularOsc, GrainsPlayAtTheirPitch)
{
    const struct
    {
        float grainStep, expected;
    } cases[] = { { 1.0f, 441.0f }, { 2.0f, 882.0f }, { 0.5f, 220.5f } };
    const auto source = sineSource (441.0f, 44100);
    for (const auto& c : cases)
    {
        auto s = granularSettings();
        s.grainStep = c.grainStep;
        s.spawnInterval = 256.0f;
        s.grainLength = 1024.0f;
        // Overlapping grains then read the same frames at the same moment and add in phase;
        // another scan speed would add shifted copies and could disturb the crossings.
        s.scanStep = c.grainStep; // grains follow the tape: each continues where the last left off
        GranularVoice voice;
        startGranularOsc (voice, *source, s, 3, 0.0f);
        const auto out = render (voice, *source, s, 8192);
        // Measuring starts one grain length in, when 1024 / 256 = 4 grains overlap and the fade-in
        // is over.
        EXPECT_NEAR (crossingFrequency (out.left, 1024, 44100.0f), c.expected, 1.0f) << c.grainStep;
    }
}

TEST (GranularOsc, DirectionOfGrains)
{
    // A randomDirection of 1 flips the grain for certain, so combined with reverse the two flips
    // cancel and it runs forward.
    const struct
    {
        bool reverse;
        float randomDirection;
        bool backward;
    } cases[] = { { false, 0.0f, false }, { true, 0.0f, true }, { false, 1.0f, true }, { true, 1.0f, false } };
    const auto source = constantSource (10000);
    for (const auto& c : cases)
    {
        auto s = granularSettings();
        s.grainStep = 1.5f;
        s.grainLength = 200.0f;
        s.position = 0.5f;
        s.reverseGrains = c.reverse;
        s.randomDirection = c.randomDirection;
        const Grain g = spawnOne (*source, s);
        ASSERT_TRUE (g.active);
        EXPECT_FLOAT_EQ (g.increment, c.backward ? -1.5f : 1.5f);
        // A backward grain starts at the far end of the frames it will cover: 200 samples at 1.5
        // frames each make 300, so it begins at 5300 and runs down.
        EXPECT_DOUBLE_EQ (g.position, c.backward ? 5000.0 + 300.0 : 5000.0);
    }
}

TEST (GranularOsc, PanLawIsReplacedPerGrain)
{
    const struct
    {
        float pan, gainL, gainR;
    } cases[] = { { 0.0f, 1.0f, 1.0f }, { 1.0f, 0.0f, 1.6556840f }, { -1.0f, 1.6556840f, 0.0f } };
    const auto source = constantSource (1000);
    for (const auto& c : cases)
    {
        auto s = granularSettings();
        s.pan = c.pan;
        const Grain g = spawnOne (*source, s);
        ASSERT_TRUE (g.active);
        EXPECT_NEAR (g.gainL, c.gainL, 1e-5f) << c.pan;
        EXPECT_NEAR (g.gainR, c.gainR, 1e-5f) << c.pan;
        EXPECT_FLOAT_EQ (g.gainMono, 1.0f);
    }
}

TEST (GranularOsc, SpawnPatternsSpreadTheUnisonVoices)
{
    // With a 100-sample interval and long grains, each unison voice's first grain shows by its
    // window phase when it started.
    const struct
    {
        int pattern;
        float starts[4];
    } cases[] = {
        { 0, { 0.0f, 0.0f, 0.0f, 0.0f } },           // "Together"
        { 1, { 0.0f, 25.0f, 50.0f, 75.0f } },        // "Even": a quarter interval apart
        { 2, { 0.0f, 6.25f, 25.0f, 56.25f } },       // "Exp"
    };
    const auto source = constantSource (20000);
    for (const auto& c : cases)
    {
        auto s = granularSettings();
        s.unisonCount = 4;
        s.spawnInterval = 100.0f;
        s.grainLength = 10000.0f;
        s.spawnPattern = c.pattern;
        GranularVoice voice;
        startGranularOsc (voice, *source, s, 4, 0.0f);
        // Ninety samples lie past the latest expected start, 75, but short of a whole interval,
        // and no grain of 10000 samples has ended by then.
        render (voice, *source, s, 90);

        float firstPlayed[4] = { -1.0f, -1.0f, -1.0f, -1.0f };
        // windowPhase / windowStep is the number of samples a grain has played, and the maximum
        // picks each voice's oldest grain. One that has played 65 samples by sample 90 started at
        // 25. A voice without a grain keeps -1 and fails the check with a start of 91.
        for (const auto& g : voice.grains)
            if (g.active)
                firstPlayed[g.unison] = std::max (firstPlayed[g.unison], g.windowPhase / g.windowStep);
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR (90.0f - firstPlayed[j], c.starts[j], 1.01f) << "pattern " << c.pattern << " voice " << j;
    }
}

TEST (GranularOsc, MaxGrainsLimitsTheActiveGrains)
{
    const struct
    {
        int maxGrains, expected;
    } cases[] = { { 0, kMaxGrains }, { 3, 3 }, { 200, kMaxGrains } };
    const auto source = constantSource (100000);
    for (const auto& c : cases)
    {
        auto s = granularSettings();
        s.spawnInterval = 1.0f; // raised to 8 samples
        // No grain ends within the 1600 samples, so the count grows until a limit stops it. A
        // limit of 0, or one above kMaxGrains, ends up at kMaxGrains.
        s.grainLength = 1.0e6f;
        s.maxGrains = c.maxGrains;
        GranularVoice voice;
        startGranularOsc (voice, *source, s, 5, 0.0f);
        render (voice, *source, s, 8 * 200);
        render (voice, *source, s, 1);
        EXPECT_EQ (voice.activeGrains, c.expected) << c.maxGrains;
    }
}

TEST (GranularOsc, ScanLoopsAndOneShotEnd)
{
    const auto source = constantSource (1000);
    const struct
    {
        int loopMode;
        bool bounces, finishes;
    } cases[] = { { 0, false, true }, { 1, false, false }, { 3, true, false } };
    for (const auto& c : cases)
    {
        auto s = granularSettings();
        s.scanStep = 1.0f;
        s.loopMode = c.loopMode;
        s.loopStart = 0.25f;
        s.loopEnd = 0.5f;
        s.spawnInterval = 64.0f;
        s.grainLength = 64.0f;
        GranularVoice voice;
        startGranularOsc (voice, *source, s, 6, 0.0f);

        // A scan from frame 0 reaches 500 after 500 samples and then turns every 250, which makes
        // eleven turns in 3200 samples; asking for ten leaves room for one.
        int reversals = 0;
        double lowest = 1e9, highest = -1e9;
        for (int block = 0; block < 100; ++block)
        {
            // Comparing the direction around a block sees one turn at most, which is enough
            // because 32 samples cannot cross the 250-frame loop.
            const double before = voice.direction;
            render (voice, *source, s, 32);
            reversals += voice.direction != before ? 1 : 0;
            if (block >= 20)
            {
                lowest = std::min (lowest, voice.scanPos);
                highest = std::max (highest, voice.scanPos);
            }
        }
        EXPECT_EQ (voice.finished, c.finishes) << c.loopMode;
        if (c.finishes)
        {
            EXPECT_DOUBLE_EQ (voice.scanPos, 1000.0);
            EXPECT_EQ (voice.activeGrains, 0); // playing grains ran out, no new ones
        }
        else
        {
            EXPECT_GE (lowest, 250.0);
            EXPECT_LE (highest, 500.0);
        }
        // 3200 samples over a 250-frame loop: "Fwd/Rev Loop" turns at every end.
        EXPECT_EQ (reversals >= 10, c.bounces) << c.loopMode << " " << reversals;
    }
}

TEST (GranularOsc, PlayWindowIgnoresSlices)
{
    const auto source = constantSource (1000);
    auto s = granularSettings();
    s.start = 0.7f;
    s.end = 0.2f;
    s.sliceStart = 0.9f;
    s.sliceEnd = 1.0f;
    s.loopMode = 1;
    s.loopStart = 0.3f;
    s.loopEnd = 0.305f; // 5 frames: too short to loop
    // start and end are given in reverse and come back sorted: 0.2 and 0.7 of 1000 frames are 200
    // and 700. The slice from 900 to 1000 has no influence.
    const SampleWindow w = samplePlayWindow (*source, s);
    EXPECT_NEAR (w.start, 200.0, 1e-3);
    EXPECT_NEAR (w.end, 700.0, 1e-3);
    EXPECT_FALSE (w.loopActive);
}

TEST (GranularOsc, RenderAllocatesNothing)
{
    const auto source = sineSource (300.0f, 30000, true);
    auto s = granularSettings();
    s.unisonCount = 16;
    s.detune = 0.3f;
    s.scanStep = 0.7f;
    s.spawnInterval = 40.0f;
    s.grainLength = 3000.0f;
    s.spawnPattern = 3;
    s.loopMode = 3;
    s.loopStart = 0.2f;
    s.loopEnd = 0.6f;
    s.loopGrains = true;
    s.randomPitch = 12.0f;
    s.randomLength = 1.0f;
    s.randomPan = 1.0f;
    s.randomDirection = 0.5f;
    s.randomWarp = 0.5f;
    s.warp1 = { WarpKind::fm, 0, 0.3f, 0.0f };
    s.warp2 = { WarpKind::lowpass, kNoWarpSource, 0.4f, 0.0f };
    std::vector<float> modulator (64, 0.25f);
    const float* sources[kWarpSourceSlots] = { modulator.data() };

    GranularVoice voice;
    voice.sampleRate = 88200.0f;
    std::vector<float> left (64), right (64), mono (64);
    const long allocations = nemra::test::allocationsDuring ([&]
    {
        // The note start is counted along with the rendering, while the buffers above are made
        // before counting begins.
        startGranularOsc (voice, *source, s, 11, 0.3f);
        for (int block = 0; block < 200; ++block)
            renderGranularOsc (voice, *source, s, sources, left.data(), right.data(), mono.data(), 64);
    });
    EXPECT_EQ (allocations, 0);
    // With 16 unison voices, more than 16 grains means that at least one voice has overlapping
    // grains.
    EXPECT_GT (voice.activeGrains, 16);
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE (std::isfinite (left[(size_t) i]) && std::isfinite (right[(size_t) i]));
}

} // namespace granularOscTests

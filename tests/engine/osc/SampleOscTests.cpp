#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "engine/osc/SampleOsc.h"

#include <cmath>
#include <memory>
#include <vector>

namespace sampleOscTests
{

using namespace nemra;
using namespace nemra::dsp;

namespace
{

// A mono sample whose frame i holds the value i: a read at any position inside it returns the
// position itself, so outputs show where the oscillator read.
std::shared_ptr<const SampleSource> rampSource (int frames, bool stereo = false)
{
    auto buffer = std::make_shared<SampleBuffer>();
    for (int i = 0; i < frames; ++i)
        buffer->left.push_back ((float) i);
    if (stereo)
        buffer->right = buffer->left;
    return getSampleSource (buffer, true);
}

// One centred unison voice at full level: left, right and mono outputs equal the read value.
SampleSlotRender plainSettings()
{
    SampleSlotRender s;
    s.level = 1.0f;
    s.unisonCount = 1;
    s.step = 1.0f;
    return s;
}

struct Rendered
{
    std::vector<float> left, right, mono;
};

Rendered render (SampleOscVoiceState& state, const SampleSource& source, const SampleSlotRender& s, int n)
{
    Rendered out { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
    renderSampleOsc (state, source, s, nullptr, out.left.data(), out.right.data(), out.mono.data(), n);
    return out;
}

} // namespace

TEST (SampleUnisonTable, GainsSpreadAndDetune)
{
    const struct
    {
        int count;
        float blend, width;
        int voice;
        float mono, left, right, spread;
    } cases[] = {
        { 1, 0.75f, 1.0f, 0, 1.0f, 1.0f, 1.0f, 0.0f },
        // Two voices are both centre voices with weight 1, sides +1 and -1: full width sends
        // voice 0 right only and voice 1 left only.
        { 2, 0.0f, 1.0f, 0, 0.8073f, 0.0f, 0.8073f * 1.0f, -1.0f },
        { 2, 0.0f, 1.0f, 1, 0.8073f, (0.3201106f + 0.0835394f) * 2.0f, 0.0f, 1.0f },
        // Three voices with blend 0: centre weight 1, outer weight 0.04447; no width, equal sides.
        { 3, 0.0f, 0.0f, 1, 1.1057f, 0.43843216f, 0.55285f * 0.79304f, 0.0f },
        { 3, 0.0f, 0.0f, 0, 0.04447f * 1.1057f, 0.04447f * 0.43843216f, 0.04447f * 0.55285f * 0.79304f, -1.0f },
        { 3, 0.0f, 0.0f, 2, 0.04447f * 1.1057f, 0.04447f * 0.43843216f, 0.04447f * 0.55285f * 0.79304f, 1.0f },
    };

    for (const auto& c : cases)
    {
        OscRenderSettings s;
        s.unisonCount = c.count;
        s.blend = c.blend;
        s.width = c.width;
        UnisonTable t;
        sampleUnisonTable (t, s, nullptr);
        SCOPED_TRACE (testing::Message() << "count " << c.count << " voice " << c.voice);
        EXPECT_EQ (t.count, c.count);
        EXPECT_NEAR (t.mono[c.voice], c.mono, 1e-4f);
        EXPECT_NEAR (t.left[c.voice], c.left, 1e-4f);
        EXPECT_NEAR (t.right[c.voice], c.right, 1e-4f);
        EXPECT_NEAR (t.spread[c.voice], c.spread, 1e-6f);
    }

    // Counts are clamped; detune spans the range and adds the stack interval.
    OscRenderSettings s;
    s.unisonCount = 40;
    s.detune = 1.0f;
    s.detuneRange = 2.0f;
    s.stackMode = 1; // "12 (1x)": 0, 12, 0, 12, ...
    UnisonTable t;
    sampleUnisonTable (t, s, nullptr);
    EXPECT_EQ (t.count, 16);
    EXPECT_FLOAT_EQ (t.detune[0], -2.0f);
    EXPECT_FLOAT_EQ (t.detune[15], 2.0f + 12.0f);
}

TEST (SampleOutputWarps, FiltersShapersAndModulation)
{
    const float rate = 44100.0f;
    auto warp = [] (WarpKind kind, float amount) { return WarpSetting { kind, kNoWarpSource, amount, 0.0f }; };

    // "LPF" fully open at 44.1 kHz is bypassed; "HPF" at amount 0 filters at 41.8 Hz.
    WarpFilterCoefs coefs;
    setupWarpFilters (coefs, warp (WarpKind::lowpass, 1.0f), warp (WarpKind::highpass, 0.0f), rate);
    EXPECT_FALSE (coefs.lowpassOn);
    EXPECT_TRUE (coefs.highpassOn);
    const float t = std::tan (3.14159265f * 41.8f / rate);
    EXPECT_NEAR (coefs.highpass, t / (1.0f + t), 1e-7f);

    // With two low passes the second slot's coefficient wins.
    setupWarpFilters (coefs, warp (WarpKind::lowpass, 0.0f), warp (WarpKind::lowpass, 0.5f), rate);
    EXPECT_TRUE (coefs.lowpassOn);
    const float t2 = std::tan (3.14159265f * 41.8f * 32.0f / rate);
    EXPECT_NEAR (coefs.lowpass, t2 / (1.0f + t2), 1e-6f);

    const float m = 0.5f;
    const float source[1] = { m };
    const struct
    {
        WarpSetting slot;
        const float* buffer;
        float expected;
    } cases[] = {
        { warp (WarpKind::am, 0.7f), nullptr, 0.8f },  // no source: unchanged
        { warp (WarpKind::rm, 0.7f), nullptr, 0.8f },
        { warp (WarpKind::rm, 0.0f), source, 0.8f },   // amount 0: unchanged
        { warp (WarpKind::rm, 1.0f), source, 2.0f * 0.8f * m },
        { warp (WarpKind::am, 1.0f), source, 0.8f * (1.0f + 2.0f * m) },
        { warp (WarpKind::hardClip, 1.0f), nullptr, 1.0f },
        { warp (WarpKind::pd, 1.0f), source, 0.8f },   // modulation kinds are not applied here
    };
    for (const auto& c : cases)
    {
        float state[kWarpFilterStates] {};
        const WarpFilterCoefs none;
        EXPECT_NEAR (applyOutputWarps (0.8f, c.slot, warp (WarpKind::off, 0.0f), c.buffer, nullptr, 0, none, state, 0),
                     c.expected, 1e-6f)
            << "kind " << (int) c.slot.kind;
    }

    // The high pass removes a constant and keeps its state per channel; tiny states flush to 0.
    setupWarpFilters (coefs, warp (WarpKind::highpass, 0.5f), warp (WarpKind::off, 0.0f), rate);
    float state[kWarpFilterStates] {};
    float y = 1.0f;
    for (int k = 0; k < 20000; ++k)
        y = applyOutputWarps (1.0f, warp (WarpKind::highpass, 0.5f), warp (WarpKind::off, 0.0f), nullptr, nullptr, 0,
                              coefs, state, 1);
    EXPECT_NEAR (y, 0.0f, 1e-4f);
    EXPECT_EQ (state[0], 0.0f);
    EXPECT_EQ (state[1], 0.0f);
    EXPECT_NE (state[3], 0.0f);
}

TEST (SampleOsc, PlayWindowAndLoop)
{
    auto source = rampSource (1000);
    const struct
    {
        const char* what;
        float start, end, loopStart, loopEnd;
        int loopMode;
        bool relative, exitOnRelease, released;
        float sliceStart, sliceEnd;
        double wStart, wEnd, wLoopStart, wLoopEnd;
        bool loopActive;
    } cases[] = {
        { "either order", 0.7f, 0.2f, 0.0f, 1.0f, 0, false, false, false, 0, 0, 200, 700, 200, 700, false },
        { "empty window widened", 0.5f, 0.5f, 0.0f, 1.0f, 0, false, false, false, 0, 0, 500, 502, 500, 502, false },
        { "relative loop", 0.5f, 1.0f, 0.0f, 1.0f, 1, true, false, false, 0, 0, 500, 1000, 500, 1000, true },
        { "loop limited to window", 0.2f, 0.7f, 0.9f, 0.1f, 1, false, false, false, 0, 0, 200, 700, 200, 700, true },
        { "6-frame loop ignored", 0.0f, 1.0f, 0.5f, 0.506f, 1, false, false, false, 0, 0, 0, 1000, 500, 506, false },
        { "exit loop on release", 0.0f, 1.0f, 0.0f, 1.0f, 1, false, true, true, 0, 0, 0, 1000, 0, 1000, false },
        { "held key keeps loop", 0.0f, 1.0f, 0.0f, 1.0f, 1, false, true, false, 0, 0, 0, 1000, 0, 1000, true },
        { "slice replaces window", 0.0f, 1.0f, 0.0f, 1.0f, 1, false, false, false, 0.25f, 0.5f, 250, 500, 250, 500, true },
    };

    for (const auto& c : cases)
    {
        SampleSlotRender s;
        s.start = c.start;
        s.end = c.end;
        s.loopStart = c.loopStart;
        s.loopEnd = c.loopEnd;
        s.loopMode = c.loopMode;
        s.relativeLoop = c.relative;
        s.exitLoopOnRelease = c.exitOnRelease;
        s.released = c.released;
        s.sliceStart = c.sliceStart;
        s.sliceEnd = c.sliceEnd;
        const SampleWindow w = sampleOscWindow (*source, s);
        SCOPED_TRACE (c.what);
        EXPECT_NEAR (w.start, c.wStart, 1e-3);
        EXPECT_NEAR (w.end, c.wEnd, 1e-3);
        EXPECT_NEAR (w.loopStart, c.wLoopStart, 1e-3);
        EXPECT_NEAR (w.loopEnd, c.wLoopEnd, 1e-3);
        EXPECT_EQ (w.loopActive, c.loopActive);
    }
}

TEST (SampleOsc, LevelFollowsSpeed)
{
    const struct
    {
        float speed;
        int levels, expected;
    } cases[] = {
        { 0.5f, 8, 0 }, { 1.05f, 8, 0 }, { 2.5f, 8, 2 }, { 2.5f, 2, 1 }, { 2.5f, 1, 0 }, { -2.5f, 8, 2 },
        // "FM" at amount 1 widens by 5: a step of 0.3 reads level 1.
        { fmBandLimitFactor (WarpKind::fm, 1.0f, WarpKind::off, 0.0f) * 0.3f, 8, 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (sampleOscLevel (c.speed, c.levels), c.expected) << c.speed << " over " << c.levels;
}

TEST (SampleOsc, KeepsTheTopOctaveNearTheRoot)
{
    // A tone at 0.34 of the sample's rate (15 kHz at 44.1 kHz) read at 44.1 / 48 of a frame a
    // sample, and at 0.75, keeps its level within 0.2 dB: the cubic reads the sample at twice its
    // rate (on the sample itself it would lose 1.5 dB).
    auto buffer = std::make_shared<SampleBuffer>();
    for (int i = 0; i < 40000; ++i)
        buffer->left.push_back ((float) std::sin (2.0 * 3.141592653589793 * 0.34 * i));
    const auto source = getSampleSource (buffer, true);
    for (const float step : { 0.91875f, 0.75f })
    {
        SampleOscVoiceState state;
        auto s = plainSettings();
        s.step = step;
        const auto out = render (state, *source, s, 30000);
        double sum = 0.0;
        for (int i = 5000; i < 25000; ++i)
            sum += (double) out.left[(size_t) i] * out.left[(size_t) i];
        EXPECT_NEAR (10.0 * std::log10 (sum / 20000.0 * 2.0), 0.0, 0.2) << step;
    }
}

TEST (SampleOsc, StartPositions)
{
    auto source = rampSource (1000);
    SampleSlotRender s;
    s.unisonCount = 16;
    s.step = 1.0f;
    s.start = 0.2f;
    s.end = 0.8f;
    SampleOscVoiceState state;

    // Span 1 spreads the voices evenly: voice i at frac(i / 15) of the window, so 0 and 15 meet.
    startSampleOsc (state, *source, s, 7, 0.0f, 1.0f);
    for (int i = 0; i < 15; ++i)
        EXPECT_NEAR (state.voices[(size_t) i].position, 200.0 + 600.0 * i / 15.0, 1e-3) << i;
    EXPECT_NEAR (state.voices[15].position, 200.0, 1e-3);
    EXPECT_EQ (state.length, 1000);

    // Backwards play starts every voice at the window's end.
    s.step = -1.0f;
    startSampleOsc (state, *source, s, 7, 0.0f, 0.0f);
    for (const auto& v : state.voices)
    {
        EXPECT_EQ (v.direction, -1);
        EXPECT_NEAR (v.position, 799.0, 1e-3);
    }

    // Seed 0 draws like 0x9e3779b9; random starts stay inside the window.
    SampleOscVoiceState other;
    startSampleOsc (state, *source, s, 0, 1.0f, 0.0f);
    startSampleOsc (other, *source, s, 0x9e3779b9u, 1.0f, 0.0f);
    EXPECT_EQ (state.random, other.random);
    for (const auto& v : state.voices)
    {
        EXPECT_GE (v.position, 199.0);
        EXPECT_LE (v.position, 800.0);
    }
}

TEST (SampleOsc, OneShotPlaysTheWindowAndStops)
{
    auto source = rampSource (1000);
    SampleSlotRender s = plainSettings();
    s.start = 0.7f;
    s.end = 0.2f;
    SampleOscVoiceState state;
    startSampleOsc (state, *source, s, 1, 0.0f, 0.0f);

    const Rendered out = render (state, *source, s, 600);
    for (int k = 0; k < 500; k += 37)
        EXPECT_NEAR (out.mono[(size_t) k], 200.0f + (float) k, 1e-2f) << k;
    for (int k = 500; k < 600; ++k)
        ASSERT_EQ (out.mono[(size_t) k], 0.0f) << k;
    EXPECT_EQ (out.left, out.mono);
    EXPECT_EQ (out.right, out.mono);
    EXPECT_TRUE (state.voices[0].stopped);
    EXPECT_NEAR (samplePlayFraction (state), 0.7f, 1e-4f);

    // A loop shorter than 8 frames is ignored: the voice plays on to the end and stops.
    s.start = 0.0f;
    s.end = 1.0f;
    s.loopMode = 1;
    s.loopStart = 0.5f;
    s.loopEnd = 0.506f;
    startSampleOsc (state, *source, s, 1, 0.0f, 0.0f);
    const Rendered tail = render (state, *source, s, 1100);
    EXPECT_NEAR (tail.mono[999], 999.0f, 1e-2f);
    EXPECT_EQ (tail.mono[1000], 0.0f);
    EXPECT_TRUE (state.voices[0].stopped);
}

TEST (SampleOsc, LoopModes)
{
    // Loop 375..625 in a 1000-frame ramp, played forward from 0 at one frame per sample.
    const struct
    {
        int mode;
        float at700, at900;
    } cases[] = {
        { 0, 700.0f, 900.0f }, // one-shot
        { 1, 450.0f, 400.0f }, // forward: wraps to the loop start
        { 2, 550.0f, 600.0f }, // reverse: turns at the end, wraps backward
        { 3, 550.0f, 400.0f }, // forward/reverse: turns at both ends
        { 4, 450.0f, 400.0f }, // tailed: like forward
    };

    auto source = rampSource (1000);
    for (const auto& c : cases)
    {
        SampleSlotRender s = plainSettings();
        s.loopMode = c.mode;
        s.loopStart = 0.375f;
        s.loopEnd = 0.625f;
        SampleOscVoiceState state;
        startSampleOsc (state, *source, s, 1, 0.0f, 0.0f);
        const Rendered out = render (state, *source, s, 1000);
        EXPECT_NEAR (out.mono[700], c.at700, 1e-3f) << "mode " << c.mode;
        EXPECT_NEAR (out.mono[900], c.at900, 1e-3f) << "mode " << c.mode;
    }
}

TEST (SampleOsc, LoopCrossfadeBlendsEqualPower)
{
    auto source = rampSource (1000);
    SampleSlotRender s = plainSettings();
    s.loopMode = 1;
    s.loopStart = 0.375f;
    s.loopEnd = 0.625f;
    s.loopCrossfade = 1.0f; // half the loop: 125 frames before its end
    SampleOscVoiceState state;
    startSampleOsc (state, *source, s, 1, 0.0f, 0.0f);
    const Rendered out = render (state, *source, s, 700);

    EXPECT_NEAR (out.mono[500], 500.0f, 1e-3f);
    EXPECT_NEAR (out.mono[550], 300.0f * std::sqrt (0.4f) + 550.0f * std::sqrt (0.6f), 1e-2f);
    EXPECT_NEAR (out.mono[600], 350.0f * std::sqrt (0.8f) + 600.0f * std::sqrt (0.2f), 1e-2f);
    EXPECT_NEAR (out.mono[650], 400.0f, 1e-3f); // wrapped: outside the fade
}

// A voice that starts beyond the loop is not caught by it; at the window's end it holds the last
// frame, but inside a slice it stops.
TEST (SampleOsc, VoiceBeyondTheLoopHoldsOrStopsAtSliceEnd)
{
    auto source = rampSource (1000);
    for (const bool sliced : { false, true })
    {
        SampleSlotRender s = plainSettings();
        s.unisonCount = 2;
        s.blend = 0.0f;
        s.loopMode = 1;
        s.loopStart = 0.0f;
        s.loopEnd = 0.15f;
        if (sliced)
        {
            s.sliceStart = 0.1f;
            s.sliceEnd = 0.2f;
        }
        else
        {
            s.start = 0.1f;
            s.end = 0.2f;
        }
        SampleOscVoiceState state;
        startSampleOsc (state, *source, s, 1, 0.0f, 0.9f); // voice 1 starts at 190
        render (state, *source, s, 80);

        SCOPED_TRACE (sliced ? "slice" : "window");
        EXPECT_FALSE (state.voices[1].looped);
        EXPECT_EQ (state.voices[1].stopped, sliced);
        if (! sliced)
        {
            EXPECT_NEAR (state.voices[1].position, 199.0, 1e-3);
        }
        EXPECT_TRUE (state.voices[0].looped); // voice 0 started inside the loop
        EXPECT_FALSE (state.voices[0].stopped);
    }
}

TEST (SampleOsc, RenderAllocatesNothing)
{
    auto source = rampSource (50000, true);
    SampleSlotRender s = plainSettings();
    s.unisonCount = 16;
    s.step = 1.7f;
    s.loopMode = 3;
    s.loopStart = 0.1f;
    s.loopEnd = 0.9f;
    s.loopCrossfade = 0.3f;
    s.warp1 = { WarpKind::fm, 0, 0.5f, 0.0f };
    s.warp2 = { WarpKind::lowpass, kNoWarpSource, 0.4f, 0.0f };
    s.uniWarp = 0.5f;
    std::vector<float> modulator (256, 0.25f);
    const float* sources[kWarpSourceSlots] = { modulator.data() };
    std::vector<float> left (256), right (256), mono (256);
    SampleOscVoiceState state;
    state.sampleRate = 88200.0f;
    startSampleOsc (state, *source, s, 3, 0.5f, 0.5f);

    EXPECT_EQ (nemra::test::allocationsDuring ([&] {
                   for (int block = 0; block < 40; ++block)
                       renderSampleOsc (state, *source, s, sources, left.data(), right.data(), mono.data(), 256);
               }),
               0);
    for (float v : left)
        ASSERT_TRUE (std::isfinite (v));
}

} // namespace sampleOscTests

/*
 * Tests a sample player from the choice of regions at note start to the rendered blocks. Most
 * tests fill an instrument with ramp regions, call start and then render with the same settings,
 * and check the output or the voice state; the gain and envelope tests call their functions
 * directly. Because frame i of the ramp holds i, an output value divided by the gain is the read
 * position. The voice state carries over between renders, so a start must come before the first
 * render and again after a region is edited.
 */
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "engine/osc/MultiSampleOsc.h"

#include <cmath>
#include <memory>
#include <vector>

namespace multiSampleOscTests
{

using namespace nemra;
using namespace nemra::dsp;

namespace
{

// A region over the whole keyboard playing a mono ramp (frame i holds i), so that read
// positions show in the output. Its rate is the fixture's output rate.
SampleRegion rampRegion (int frames = 4000)
{
    // The region keeps both the buffer and a source made from it, so code that swaps the buffer
    // must renew both, as the pitch test does.
    auto buffer = std::make_shared<SampleBuffer>();
    buffer->sampleRate = 1000.0;
    for (int i = 0; i < frames; ++i)
        buffer->left.push_back ((float) i);
    SampleRegion r;
    r.sample = buffer;
    r.source = getSampleSource (buffer, false);
    // At the fixture's 1000 Hz this release lasts 10 samples, so a released voice is over well
    // within one test block.
    r.ampegRelease = 0.01f;
    return r;
}

// The default note 60 equals the fixture's default key. With equal source and output rates, a
// region then advances exactly one frame per output sample.
SampleSlotRender plainSettings (float note = 60.0f)
{
    SampleSlotRender s;
    s.level = 1.0f;
    s.note = note;
    return s;
}

// The buffers hold 512 samples, so n in render must not exceed that.
struct Fixture
{
    MultiSampleInstrument instrument;
    MultiSampleOscState state;
    std::vector<float> left = std::vector<float> (512), right = std::vector<float> (512), mono = std::vector<float> (512);

    Fixture() { state.sampleRate = 1000.0f; }

    void start (const SampleSlotRender& s, std::uint32_t counter = 0, float velocity = 1.0f, int key = 60)
    {
        startMultiSampleOsc (state, instrument, key, velocity, counter, 11, s, 0.0f);
    }

    // Left and right are cleared first, but mono is not. Tests that expect silence in mono
    // therefore depend on the renderer overwriting it, for example when a silent note follows a
    // sounding one.
    int render (const SampleSlotRender& s, int n)
    {
        std::fill (left.begin(), left.end(), 0.0f);
        std::fill (right.begin(), right.end(), 0.0f);
        return renderMultiSampleOsc (state, instrument, s, nullptr, left.data(), right.data(), mono.data(), n);
    }
};

} // namespace

TEST (MultiSampleOsc, RoundRobinFollowsTheCounter)
{
    Fixture f;
    f.instrument.regions.push_back (rampRegion());
    // The position counts from 1 while the counter starts at 0, so position 2 of 3 sounds for
    // counters 1 and 4.
    f.instrument.regions.back().seqLength = 3;
    f.instrument.regions.back().seqPosition = 2;

    for (std::uint32_t counter = 0; counter < 7; ++counter)
    {
        f.start (plainSettings(), counter);
        const bool sounds = counter % 3 == 1;
        EXPECT_EQ (f.state.voiceCount, sounds ? 1 : 0) << counter;
        f.render (plainSettings(), 64);
        // Sample 63 is checked because the ramp's first frame is 0 and would look silent even in a
        // sounding voice.
        EXPECT_EQ (f.mono[63] != 0.0f, sounds) << counter;
    }
}

TEST (MultiSampleOsc, AtMostEightRegionsStart)
{
    Fixture f;
    // All nine regions match the key, one more than may start. The voices must hold regions 0
    // upwards in instrument order, so the last one is left out.
    for (int i = 0; i < 9; ++i)
        f.instrument.regions.push_back (rampRegion (100 + i));
    f.start (plainSettings());
    ASSERT_EQ (f.state.voiceCount, kMaxRegionVoices);
    for (int i = 0; i < kMaxRegionVoices; ++i)
        EXPECT_EQ (f.state.voices[(size_t) i].region, i);
    EXPECT_EQ (firstPlayingRegion (f.state), 0);

    f.instrument.regions.front().releaseTrigger = true;
    // Key 60 now lies below this region's range, so the first region to play is index 1.
    f.instrument.regions.front().loKey = 61;
    f.start (plainSettings());
    EXPECT_EQ (firstPlayingRegion (f.state), 1);
}

TEST (MultiSampleOsc, VelocityGain)
{
    SampleRegion r;
    SampleSlotRender s;
    // r and s are captured by reference, so each later change to them applies to the next call.
    const auto gain = [&] (float velocity) { return regionVelocityGain (r, s, velocity); };

    EXPECT_NEAR (gain (0.5f), 0.25f, 1e-6f);            // amp_veltrack 100: a^2
    r.ampVeltrack = 0.0f;
    EXPECT_FLOAT_EQ (gain (0.1f), 1.0f);
    r.ampVeltrack = -100.0f;                            // softer notes louder
    EXPECT_NEAR (gain (1.0f), std::pow (1.0f / 127.0f, 2.0f), 1e-7f);
    EXPECT_NEAR (gain (0.0f), 1.0f, 1e-6f);

    // ampVeltrack is still -100, so these results also show that a curve takes its place. Velocity
    // 0.25 is 31.75 on the 127 scale, and 31.75 / 64 * 0.5 gives 0.248.
    r.velCurve = { { 64, 0.5f }, { 127, 1.0f } };       // implicit (0, 0) first
    EXPECT_NEAR (gain (0.25f), 0.248f, 0.001f);
    EXPECT_NEAR (gain (96.0f / 127.0f), 0.5f + 0.5f * 32.0f / 63.0f, 1e-5f);
    r.velCurve = { { 64, 0.5f } };                      // past the last point: its gain
    EXPECT_FLOAT_EQ (gain (1.0f), 0.5f);

    // The curve is still set and would give 0.248 here. Only the tight 1e-6 tolerance tells that
    // apart from the expected 0.25.
    s.velocityOverride = true;                          // the oscillator's own tracking wins
    s.velocityTrack = 0.5f;
    EXPECT_NEAR (gain (0.25f), 0.25f, 1e-6f);
    s.velocityTrack = -1.0f;
    EXPECT_FLOAT_EQ (gain (0.25f), 1.0f);
}

TEST (MultiSampleOsc, EnvelopeStages)
{
    const float dt = 1.0f / 1024.0f; // exact sums of stage times
    SampleRegion r;
    r.ampegDelay = 5.0f * dt;
    r.ampegAttack = 4.0f * dt;
    r.ampegHold = 3.0f * dt;
    r.ampegDecay = 0.1f;
    r.ampegSustain = 50.0f;
    r.ampegRelease = 0.05f;
    SampleSlotRender s;
    RegionEnvelope env;
    // No note is started here, so the test puts the envelope into its first stage itself.
    env.stage = RegionEnvelope::delayStage;

    std::vector<float> levels;
    for (int k = 0; k < 400; ++k)
        levels.push_back (advanceRegionEnvelope (env, r, s, dt));

    for (int k = 0; k < 5; ++k)
        EXPECT_EQ (levels[(size_t) k], 0.0f) << k;   // delay
    // Index k is the level at time k * dt. The attack starts at index 5 and takes 4 steps, so
    // index 6 is a quarter of the way up, index 9 is the top, and the hold runs out at 5 + 4 + 3 =
    // 12.
    EXPECT_NEAR (levels[6], 0.25f, 1e-4f);          // attack ramp
    EXPECT_EQ (levels[9], 1.0f);                    // attack done
    EXPECT_EQ (levels[12], 1.0f);                   // hold
    EXPECT_LT (levels[20], 1.0f);                   // decay
    EXPECT_GT (levels[20], 0.5f);
    // The decay of 0.1 s is about 102 steps, long past by now. The exact comparison needs the
    // level to settle on the sustain value, 50 percent, and not merely approach it.
    EXPECT_EQ (levels[399], 0.5f);                  // sustain
    EXPECT_EQ (env.stage, RegionEnvelope::sustainStage);

    // Release from the current level, down to done.
    s.released = true;
    const float first = advanceRegionEnvelope (env, r, s, dt);
    // The first released call already includes one step of decay: 0.5 * exp(-0.135) is about
    // 0.437.
    EXPECT_NEAR (first, 0.5f * std::exp (-6.9f * dt / 0.05f), 1e-6f);
    for (int k = 0; k < 1000; ++k)
        advanceRegionEnvelope (env, r, s, dt);
    EXPECT_EQ (env.stage, RegionEnvelope::doneStage);

    // The override takes the oscillator's times, and squares its sustain.
    s.released = false;
    s.envelopeOverride = true;
    s.attack = 0.0f;
    s.decay = 0.0f;
    s.sustain = 0.5f;
    env = RegionEnvelope();
    env.stage = RegionEnvelope::delayStage;
    // The region still has its delay and hold, yet the level is 1 at once and 0.25 on the next
    // step, so neither applies under the override.
    EXPECT_EQ (advanceRegionEnvelope (env, r, s, dt), 1.0f);
    EXPECT_EQ (advanceRegionEnvelope (env, r, s, dt), 0.25f);
}

TEST (MultiSampleOsc, OneShotIgnoresTheRelease)
{
    const struct
    {
        std::uint8_t loopMode;
        bool keepsPlaying;
    } cases[] = { { 0, false }, { 1, false }, { 2, true }, { 3, false } };

    for (const auto& c : cases)
    {
        Fixture f;
        f.instrument.regions.push_back (rampRegion());
        f.instrument.regions.back().loopMode = c.loopMode;
        f.instrument.regions.back().loopStart = 100;
        f.instrument.regions.back().loopEnd = 199;
        SampleSlotRender s = plainSettings();
        f.start (s);
        f.render (s, 100);
        s.released = true;
        // These 200 samples outlast the 10-sample release, so the next short block shows only
        // whether the voice survived it. By the end, an unlooped voice has read about 310 of 4000
        // frames and cannot have stopped for lack of sample.
        f.render (s, 200);
        f.render (s, 10);
        EXPECT_EQ (f.mono[9] != 0.0f, c.keepsPlaying) << "loop_mode " << (int) c.loopMode;
        EXPECT_EQ (f.state.voices[0].finished, ! c.keepsPlaying) << "loop_mode " << (int) c.loopMode;
    }
}

TEST (MultiSampleOsc, PitchFromNoteTuneAndRates)
{
    const struct
    {
        float note;
        std::int32_t transpose;
        float tune, keytrack;
        double sourceRate;
        double framesPerSample;
    } cases[] = {
        { 60.0f, 0, 0.0f, 100.0f, 1000.0, 1.0 },
        { 72.0f, 0, 0.0f, 100.0f, 1000.0, 2.0 },
        { 48.0f, 0, 0.0f, 100.0f, 1000.0, 0.5 },
        { 60.0f, 12, 0.0f, 100.0f, 1000.0, 2.0 },
        { 60.0f, 0, 1200.0f, 100.0f, 1000.0, 2.0 },
        { 72.0f, 0, 0.0f, 0.0f, 1000.0, 1.0 },   // pitch_keytrack 0: every key at the root pitch
        { 60.0f, 0, 0.0f, 100.0f, 2000.0, 2.0 }, // a sample at twice the output rate
    };

    // Keys stay at 60 in start, so the pitch changes come from the note in the settings, the
    // region's tuning and the ratio of the rates. Both the final position and sample 50 are
    // checked, which ties the position to what is heard.
    for (const auto& c : cases)
    {
        Fixture f;
        SampleRegion r = rampRegion();
        auto buffer = std::make_shared<SampleBuffer> (*r.sample);
        buffer->sampleRate = c.sourceRate;
        r.sample = buffer;
        r.source = getSampleSource (buffer, false);
        r.transpose = c.transpose;
        r.tune = c.tune;
        r.pitchKeytrack = c.keytrack;
        f.instrument.regions.push_back (r);

        const SampleSlotRender s = plainSettings (c.note);
        f.start (s);
        f.render (s, 100);
        EXPECT_NEAR (f.state.voices[0].positions[0], 100.0 * c.framesPerSample, 1e-3) << c.note << " " << c.tune;
        // Full velocity at the key centre: the region gain is 2.828427.
        EXPECT_NEAR (f.mono[50], 50.0f * (float) c.framesPerSample * 2.828427f, 0.01f);
    }
}

TEST (MultiSampleOsc, EndsLoopsAndOffsets)
{
    Fixture f;
    f.instrument.regions.push_back (rampRegion (1000));
    // This reference points into the vector, so no region may be added while it is in use.
    SampleRegion& r = f.instrument.regions.back();
    r.offset = 100;
    r.end = 300;
    const SampleSlotRender s = plainSettings();
    f.start (s);
    EXPECT_EQ (f.state.voices[0].positions[0], 100.0);
    f.render (s, 256);
    // Reading starts at frame 100 and the end is exclusive, so 200 samples sound: sample 199 reads
    // frame 299 and sample 200 is silent.
    EXPECT_NEAR (f.mono[199], 299.0f * 2.828427f, 1e-3f);
    EXPECT_EQ (f.mono[200], 0.0f);
    EXPECT_TRUE (f.state.voices[0].finished);

    // A continuous loop (inclusive end) keeps the voice inside it.
    r.end = 0;
    r.loopMode = 3;
    r.loopStart = 200;
    r.loopEnd = 299;
    f.start (s);
    // The 2048 samples pass through the 100-frame loop many times. Starting at 100, the position
    // wraps to 200 + 1948 % 100 = 248.
    for (int block = 0; block < 8; ++block)
        f.render (s, 256);
    EXPECT_FALSE (f.state.voices[0].finished);
    EXPECT_GE (f.state.voices[0].positions[0], 200.0);
    EXPECT_LT (f.state.voices[0].positions[0], 300.0);

    // A loop that reaches past the region's end is not used.
    r.end = 250;
    // With the loop ignored, frames 100 to 249 last 150 samples, so one block is enough to finish
    // the voice.
    f.start (s);
    f.render (s, 256);
    EXPECT_TRUE (f.state.voices[0].finished);
}

TEST (MultiSampleOsc, RenderAllocatesNothing)
{
    Fixture f;
    for (int i = 0; i < 8; ++i)
    {
        f.instrument.regions.push_back (rampRegion (20000));
        f.instrument.regions.back().loopMode = 3;
        f.instrument.regions.back().loopStart = 1000;
        f.instrument.regions.back().loopEnd = 9000;
        f.instrument.regions.back().loopCrossfade = 0.5f;
    }
    SampleSlotRender s = plainSettings (67.0f);
    s.unisonCount = 16;
    s.warp1 = { WarpKind::fm, 0, 0.5f, 0.0f };
    s.warp2 = { WarpKind::highpass, kNoWarpSource, 0.3f, 0.0f };
    std::vector<float> modulator (1024, 0.25f);
    // Slot 0 feeds the first warp, and the other slots are null. The modulator is as long as the
    // block, 1024 samples.
    const float* sources[kWarpSourceSlots] = { modulator.data() };
    std::vector<float> left (1024), right (1024), mono (1024);
    f.state.sampleRate = 48000.0f;
    startMultiSampleOsc (f.state, f.instrument, 60, 0.7f, 0, 5, s, 0.3f);

    // The buffers and the note start are set up before the counted call, so only rendering has to
    // be free of allocations.
    EXPECT_EQ (nemra::test::allocationsDuring ([&] {
                   for (int block = 0; block < 10; ++block)
                       renderMultiSampleOsc (f.state, f.instrument, s, sources, left.data(), right.data(), mono.data(), 1024);
               }),
               0);
    for (float v : left)
        ASSERT_TRUE (std::isfinite (v));
}

} // namespace multiSampleOscTests

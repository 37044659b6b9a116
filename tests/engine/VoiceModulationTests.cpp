/*
 * Checks the parts that turn notes and controllers into modulation: envelopes, LFOs, modulation
 * routes and the movement of curve points. Envelopes and LFOs keep state, so those tests start
 * one, step it through blocks of known length and compare its level, stage or phase with values
 * worked out by hand. Routes and point curves are computed by free functions from what they are
 * given, apart from the smoothing state that the caller passes in. Sample rates are mostly low and
 * round, so that stage ends and phases fall on predictable samples.
 */
#include "engine/VoiceModulation.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace voiceModulationTests
{

namespace
{

using namespace nemra;

constexpr float kRate = 1024.0f; // stage times of 1/8 s are 128 exact steps

EnvelopeParams adsr (float attack, float decay, float sustainLevel, float release)
{
    EnvelopeParams p;
    p.attack = attack;
    p.decay = decay;
    // The value is taken as the level itself: with 0.25 the envelope rests at 0.25. Squaring a
    // user's sustain setting has to happen before it gets here. The fields not set here keep their
    // defaults.
    p.sustain = sustainLevel;
    p.release = release;
    return p;
}

/** Runs an envelope for n samples and returns its last level. */
float run (Envelope& env, const EnvelopeParams& p, int n)
{
    // Starting from the stored level makes a run of 0 samples return the present level and leave
    // the envelope untouched.
    float level = env.level;
    for (int i = 0; i < n; ++i)
        level = env.process (p);
    return level;
}

// ---------------------------------------------------------------------------------------------

TEST (CurveShape, EndsAreFixedAndSmallCurvaturesAreStraight)
{
    for (float c : { -20.0f, -3.52f, 0.00005f, 5.47f, 55.0f })
    {
        EXPECT_NEAR (dsp::curveShape (0.0f, c), 0.0f, 1e-6f) << c;
        EXPECT_NEAR (dsp::curveShape (1.0f, c), 1.0f, 1e-6f) << c;
    }
    // So small a curvature takes the straight branch, which gives back the input unchanged, hence
    // the exact comparison.
    EXPECT_EQ (dsp::curveShape (0.3f, 0.00005f), 0.3f);
    EXPECT_GT (dsp::curveShape (0.3f, 5.0f), 0.3f) << "positive curvature rises fast";
    EXPECT_LT (dsp::curveShape (0.3f, -5.0f), 0.3f);
    EXPECT_NEAR (dsp::bendToCurvature (66.6f), 3.52f, 0.01f);
}

TEST (Envelope, StagesFollowTheirTimesAndLevels)
{
    Envelope env;
    env.prepare (kRate);

    // Zero attack: level 1 at the first sample.
    auto p = adsr (0.0f, 0.125f, 0.25f, 0.125f);
    env.start (0.0f);
    EXPECT_EQ (env.process (p), 1.0f);
    EXPECT_EQ (env.stage, Envelope::decay);

    // Zero decay as well: straight to the sustain level.
    p.decay = 0.0f;
    env.start (0.0f);
    EXPECT_EQ (env.process (p), 0.25f);
    EXPECT_EQ (env.stage, Envelope::sustain);
    EXPECT_EQ (env.level, 0.25f);

    // Sustain 0.5 (a level of 0.5 squared) holds at 0.25.
    EXPECT_FLOAT_EQ (run (env, p, 1000), 0.25f);

    // A changed sustain is followed by 0.2 % of the distance per sample.
    p.sustain = 0.5f;
    // The distance is 0.5 - 0.25, so the first step adds 0.0005 and gives 0.2505. The sustain
    // glides to its new level and does not jump.
    EXPECT_FLOAT_EQ (env.process (p), 0.25f + 0.002f * 0.25f);

    // The release reaches the end level 0 and idles after 128 samples.
    env.noteOff();
    EXPECT_EQ (env.stage, Envelope::release);
    // 0.125 s at 1024 Hz is 128 samples, so the stage must still be running after 127 and end on
    // exactly the next one.
    run (env, p, 127);
    EXPECT_EQ (env.stage, Envelope::release);
    run (env, p, 1);
    EXPECT_EQ (env.stage, Envelope::idle);
    EXPECT_EQ (env.level, 0.0f);
}

TEST (Envelope, AttackHoldDecaySlopeAndEndLevel)
{
    Envelope env;
    env.prepare (kRate);
    // Each stage lasts 128 samples. The level rises to 1, holds, decays to 0.5, slopes to 0.1 and
    // stays there. The end level of 0.25 lies above that, so this release rises.
    EnvelopeParams p = adsr (0.125f, 0.125f, 0.5f, 0.125f);
    p.hold = 0.125f;
    p.slopeTime = 0.125f;
    p.slopeLevel = 0.1f;
    p.endLevel = 0.25f;

    env.start (0.0f);
    EXPECT_EQ (run (env, p, 64), 0.5f) << "straight attack halfway";
    run (env, p, 64);
    EXPECT_EQ (env.stage, Envelope::hold);
    EXPECT_EQ (env.level, 1.0f);
    run (env, p, 128);
    EXPECT_EQ (env.stage, Envelope::decay);
    run (env, p, 128);
    EXPECT_EQ (env.stage, Envelope::slope) << "a slope time makes the decay end in the slope";
    EXPECT_EQ (env.slopeStartLevel, 0.5f);
    run (env, p, 128);
    EXPECT_EQ (env.stage, Envelope::sustain);
    EXPECT_FLOAT_EQ (run (env, p, 100), 0.1f) << "the sustain holds the slope level";

    env.noteOff();
    run (env, p, 128);
    EXPECT_EQ (env.stage, Envelope::idle);
    EXPECT_EQ (env.level, 0.25f) << "envelopes 2 to 4 release to their end level";

    // A restart from the current level rises from there.
    env.start (env.level);
    EXPECT_GT (env.process (p), 0.25f);
}

TEST (Envelope, RunningABlockGivesTheLevelsOfProcessing)
{
    // The stages last 0.16 s in all and the release 0.06 s. In both sizes the 30 blocks before the
    // note-off therefore reach the sustain, and the 10 after it are enough to become idle.
    EnvelopeParams p = adsr (0.05f, 0.07f, 0.3f, 0.06f);
    p.hold = 0.01f;
    p.attackCurve = 3.0f;
    p.decayCurve = 5.47f;
    p.releaseCurve = -2.0f;
    p.slopeTime = 0.03f;
    p.slopeLevel = 0.6f;
    p.slopeCurve = 1.5f;
    p.endLevel = 0.1f;

    // Curved stages step exp multiplicatively through a block: within 1e-5 (-100 dB) of the per-sample
    // levels, over short blocks and over the longest sub-block (256 samples at 8x).
    for (const int size : { 7, 256 })
    {
        // The second envelope is the per-sample reference. The first runs whole blocks and writes
        // out each level, and the third runs them without an output buffer.
        Envelope a, b, c;
        for (Envelope* env : { &a, &b, &c })
        {
            env->prepare (size == 7 ? kRate : 8.0f * kRate);
            env->start (0.2f);
        }
        std::vector<float> levels ((size_t) size);
        for (int block = 0; block < 40; ++block)
        {
            if (block == 30)
                for (Envelope* env : { &a, &b, &c })
                    env->noteOff();
            a.run (p, levels.data(), size);
            for (int i = 0; i < size; ++i)
                ASSERT_NEAR (levels[(size_t) i], b.process (p), 1.0e-5f) << size << " " << block << " " << i;
            // Without a buffer only the last level is returned, and here it has to match the
            // reference exactly. This has to come after the loop above, which brings the reference
            // to the end of the block.
            ASSERT_EQ (c.run (p, nullptr, size), b.level) << block;
            ASSERT_EQ (a.stage, b.stage) << block;
            ASSERT_EQ (c.stage, b.stage) << block;
        }
        EXPECT_EQ (a.stage, Envelope::idle) << size;
    }

    // In closed form (an envelope nothing reads) the stages end in the same blocks and the
    // levels stay within float rounding of the exact ones.
    Envelope exact, closed;
    for (Envelope* env : { &exact, &closed })
    {
        env->prepare (kRate);
        env->start (0.2f);
    }
    for (int block = 0; block < 40; ++block)
    {
        if (block == 30)
            for (Envelope* env : { &exact, &closed })
                env->noteOff();
        const float level = exact.run (p, nullptr, 7);
        // The last argument selects the closed form. Only the level at the end of each block is
        // compared. A block of 7 does not divide the stage lengths evenly, so stages also end
        // inside a block.
        ASSERT_NEAR (closed.run (p, nullptr, 7, true), level, 1.0e-5f) << block;
        ASSERT_EQ (closed.stage, exact.stage) << block;
    }
}

// ---------------------------------------------------------------------------------------------

LfoParams sawParams (double rate)
{
    LfoParams p;
    p.rate = rate;
    // Static because the parameters keep only a pointer to the curve, which has to outlive this
    // function. The ramp goes from 0 to 1, so the output of the LFO is its phase and can be
    // predicted directly.
    static const SampledCurve ramp { { 0.0f, 1.0f }, 1 };
    p.shape = &ramp;
    return p;
}

TEST (VoiceLfo, DelayRestsThenRiseFadesIn)
{
    VoiceLfo lfo;
    lfo.prepare (1024.0f); // blocks of 8 samples are 1/128 s
    lfo.start (1, 0);

    LfoParams p = sawParams (3.3);
    p.phaseOffset = 0.25f; // rests at 0.25 of the ramp
    p.delay = 1.0f;
    p.rise = 1.0f;

    // The delay of 1 s is 128 blocks. Until it is over the output stays on the value of the ramp
    // at the phase offset.
    for (int block = 0; block < 128; ++block)
        ASSERT_EQ (lfo.advance (p, 8), 0.25f) << block;

    // From 1 s on the moving wave fades in linearly over 1 s.
    for (int block = 1; block <= 128; ++block)
    {
        const float out = lfo.advance (p, 8);
        const float g = (float) block / 128.0f;
        // The phase is read after advance, so it belongs to the end of the block, as does the
        // output. The offset is not part of it and has to be added and wrapped here. After 64
        // blocks the output is halfway between the resting value and this one.
        const float moving = (float) std::fmod (lfo.phase + 0.25, 1.0);
        ASSERT_NEAR (out, 0.25f + g * (moving - 0.25f), 1e-4f) << block;
    }
    const float out = lfo.advance (p, 8);
    EXPECT_NEAR (out, (float) std::fmod (lfo.phase + 0.25, 1.0), 1e-5f);
}

TEST (VoiceLfo, EnvelopeModeStopsOrLoopsBack)
{
    VoiceLfo lfo;
    lfo.prepare (1000.0f);
    LfoParams p = sawParams (1.0);
    p.mode = LfoMode::envelope;

    lfo.start (1, 0);
    // At 1 Hz and 1000 samples per second a call moves the phase by 0.01, so 300 calls would be
    // three cycles. The first one ends the LFO.
    for (int i = 0; i < 300; ++i)
        lfo.advance (p, 10);
    EXPECT_TRUE (lfo.finished);
    EXPECT_EQ (lfo.advance (p, 10), 1.0f) << "holds the end value";

    p.loopBack = 0.25f;
    lfo.start (1, 0);
    for (int i = 0; i < 300; ++i)
    {
        lfo.advance (p, 10);
        ASSERT_FALSE (lfo.finished);
        // The first pass starts at phase 0 and takes about 100 calls, so it is left out. After
        // that the phase may only run between the loop point at 0.25 and the end.
        if (i > 100)
        {
            ASSERT_GE (lfo.phase, 0.25) << i;
        }
    }
}

TEST (VoiceLfo, DirectionsAndSampleAndHold)
{
    struct Case
    {
        std::uint8_t direction;
        float firstCycle, secondCycle; // values at phase 0.25 of cycles 0 and 1
    };
    const Case cases[] = { { lfoForward, 0.25f, 0.25f }, { lfoReverse, 0.75f, 0.75f }, { lfoPingPong, 0.25f, 0.75f } };
    for (const auto& c : cases)
    {
        VoiceLfo lfo;
        lfo.prepare (1000.0f);
        lfo.start (7, 2);
        LfoParams p = sawParams (1.0);
        p.direction = c.direction;
        // 250 samples reach phase 0.25 of cycle 0, and 1000 more the same phase of cycle 1.
        // Reverse reads the ramp at 1 - 0.25 = 0.75, and ping-pong does so only in the second
        // cycle.
        EXPECT_NEAR (lfo.advance (p, 250), c.firstCycle, 1e-5f);
        EXPECT_NEAR (lfo.advance (p, 1000), c.secondCycle, 1e-5f);
    }

    // S&H draws one value per wrap and holds it in between.
    VoiceLfo lfo;
    lfo.prepare (1000.0f);
    lfo.start (7, 2);
    LfoParams p = sawParams (1.0);
    p.type = lfoSampleHold;
    // The calls end at phases 0.01, 0.51, 1.01 and 1.11, so only the third one crosses a wrap and
    // draws a new value. The one before it is kept in previousRandom.
    const float start = lfo.advance (p, 10);
    EXPECT_EQ (lfo.advance (p, 500), start);
    const float next = lfo.advance (p, 500);
    EXPECT_NE (next, start);
    EXPECT_EQ (lfo.previousRandom, start);
    EXPECT_EQ (lfo.advance (p, 100), next);
}

TEST (VoiceLfo, ChaoticTypesStayFiniteAndMovingAtAnyRateAndSubBlock)
{
    // A note held 20 s: in its last two seconds the output is finite, inside 0..1 and still moves,
    // however the voice splits it into sub-blocks.
    constexpr float rate = 48000.0f;
    for (const std::uint8_t type : { lfoLorenz, lfoRossler })
        for (const double hz : { 0.5, 5.0, 50.0, 500.0, 5000.0, 10000.0 })
            for (const int block : { 1, 32, 512 })
            {
                SCOPED_TRACE (testing::Message() << (type == lfoLorenz ? "Lorenz " : "Rossler ") << hz << " Hz, blocks of " << block);
                VoiceLfo lfo;
                lfo.prepare (rate);
                lfo.start (3, 1);
                LfoParams p;
                p.type = type;
                p.rate = hz;
                // The length is cut to whole samples before the integer division. Blocks of 512
                // give 1875 calls, of which the last 187 are measured.
                const int calls = (int) (20.0f * rate) / block, lastTwoSeconds = (int) (2.0f * rate) / block;
                float low = 1.0f, high = 0.0f;
                for (int i = 0; i < calls; ++i)
                {
                    const float out = lfo.advance (p, block);
                    // Written as two comparisons that must hold, so that a NaN, for which both are
                    // false, fails as well.
                    ASSERT_TRUE (out >= 0.0f && out <= 1.0f) << out << " at call " << i;
                    if (i >= calls - lastTwoSeconds)
                        low = std::min (low, out), high = std::max (high, out);
                }
                // The range check above covers only the output, so the state of the oscillator is
                // examined on its own.
                for (const float v : type == lfoLorenz ? lfo.lorenz : lfo.rossler)
                    EXPECT_TRUE (std::isfinite (v));
                // An orbit that had settled on a fixed point would still be finite and in range;
                // only the spread shows that it moves.
                EXPECT_GT (high - low, 0.1f);
            }
}

TEST (VoiceLfo, SeedsDifferPerLfoAndNoteAndRepeat)
{
    // The pair of numbers given to start decides the random values: the same pair repeats them,
    // and another second number changes them. At the start the previous and the held value are
    // equal.
    VoiceLfo a, b, c;
    a.start (5, 0);
    b.start (5, 1);
    c.start (5, 0);
    EXPECT_NE (a.heldRandom, b.heldRandom);
    EXPECT_EQ (a.heldRandom, c.heldRandom);
    EXPECT_EQ (a.previousRandom, a.heldRandom);
    EXPECT_GE (a.lorenz[0], 0.1f);
    EXPECT_LT (a.lorenz[0], 0.2f);
}

TEST (VoiceLfo, ShapeSourcesInOrder)
{
    LfoParams p;
    // Each step adds a source that takes precedence over those before it, which stay set: first
    // the triangle, then a table, then points, and finally a morph.
    EXPECT_EQ (lfoShapeValue (p, 0.25f), 0.5f) << "no table: triangle";

    const SampledCurve flat { { 0.3f, 0.3f }, 1 };
    p.shape = &flat;
    EXPECT_EQ (lfoShapeValue (p, 0.25f), 0.3f);

    const CurvePoint points[] = { { 0.0f, 0.9f, 0.0f, 0 }, { 1.0f, 0.9f, 0.0f, 0 } };
    p.points = points;
    p.pointCount = 2;
    EXPECT_FLOAT_EQ (lfoShapeValue (p, 0.25f), 0.9f);

    const SampledCurve empty;
    p.morphCount = 4;
    p.morphShapes = { &flat, &empty, nullptr, nullptr };
    p.morphWeights = { 0.5f, 0.5f, 0.0f, 0.0f };
    // In a morph the empty table counts as 0.25 at phase 0.25, which is the phase itself and not
    // the 0.5 of the triangle. The sum is 0.15 + 0.125 = 0.275. The two null shapes have weight 0.
    EXPECT_FLOAT_EQ (lfoShapeValue (p, 0.25f), 0.5f * 0.3f + 0.5f * 0.25f);
}

TEST (VoiceLfo, SmoothingTimeFollowsTheBreakpoints)
{
    EXPECT_FLOAT_EQ (lfoSmoothingTime (0.0f), 0.0025f);
    EXPECT_FLOAT_EQ (lfoSmoothingTime (0.5f), 0.0097f);
    EXPECT_FLOAT_EQ (lfoSmoothingTime (1.0f), 2.4205f);
    // The geometric mean is about 0.0786, whereas a straight line between the two breakpoints
    // would give 0.0817.
    EXPECT_NEAR (lfoSmoothingTime (0.825f), std::sqrt (0.0595f * 0.1038f), 1e-6f) << "geometric in between";
}

TEST (LfoRates, FreeAndSyncedRatesAndTimes)
{
    EXPECT_DOUBLE_EQ (lfoRateHz (2.0f, false, false, false, false, 100.0f, 120.0), 2.0);
    // The first flag multiplies the rate by ten and the scale divides it as a percentage: 2 * 10 /
    // 0.5 = 40. In the next line a scale of 1 % is raised to 0.1, so the rate is 2 / 0.1 = 20.
    EXPECT_DOUBLE_EQ (lfoRateHz (2.0f, true, false, false, false, 50.0f, 120.0), 40.0);
    EXPECT_DOUBLE_EQ (lfoRateHz (2.0f, false, false, false, false, 1.0f, 120.0), 20.0) << "scale at least 0.1";

    // Synced: the rate picks one of 15 divisions from 128 beats to 1/128.
    struct Case
    {
        float rate;
        bool triplets, dotted;
        double hz; // at 120 bpm
    };
    // At 120 bpm there are 2 beats per second. Each index halves the length, so index 0 is 128
    // beats, index 7 is one and index 14 is 1/128, or 256 Hz. Triplets make the rate 1.5 times as
    // fast and dotted notes 1.5 times as slow.
    const Case cases[] = {
        { 0.0f, false, false, 2.0 / 128.0 },
        { 6.25f, false, false, 2.0 },      // g = 0.5: index 7, one beat
        { 6.25f, true, false, 3.0 },
        { 6.25f, false, true, 2.0 / 1.5 },
        { 100.0f, false, false, 256.0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (lfoRateHz (c.rate, false, true, c.triplets, c.dotted, 100.0f, 120.0), c.hz, 1e-9) << c.rate;

    // Zero stays zero even when synced and does not pick the shortest division. Times run opposite
    // to rates: the largest setting, 4, gives the longest division, 128 beats or 128 s at 60 bpm.
    EXPECT_EQ (lfoTimeSeconds (0.0f, true, 120.0), 0.0f);
    EXPECT_EQ (lfoTimeSeconds (1.5f, false, 120.0), 1.5f);
    EXPECT_FLOAT_EQ (lfoTimeSeconds (2.0f, true, 120.0), 0.5f) << "x / 4 = 0.5: index 7, one beat";
    EXPECT_FLOAT_EQ (lfoTimeSeconds (4.0f, true, 60.0), 128.0f);
}

// ---------------------------------------------------------------------------------------------

struct RouteCase
{
    const char* name;
    ModSource source;
    float value;
    RouteSlotValues slot;
    float expected;
};

TEST (RouteContribution, SourceCurveBipolarAndAmounts)
{
    // Amount and out are percentages that multiply: a source of 0.5 with out at 50 gives 0.25.
    auto slotWith = [] (float amount, float out, float bipolar, float curve)
    {
        RouteSlotValues s;
        s.amount = amount;
        s.out = out;
        s.bipolar = bipolar;
        s.curve = curve;
        return s;
    };

    const RouteCase cases[] = {
        { "full scale", modsrc::modWheel, 1.0f, slotWith (100.0f, 100.0f, 0.0f, 0.0f), 1.0f },
        { "negative amount", modsrc::modWheel, 1.0f, slotWith (-100.0f, 100.0f, 0.0f, 0.0f), -1.0f },
        { "half out", modsrc::modWheel, 0.5f, slotWith (100.0f, 50.0f, 0.0f, 0.0f), 0.25f },
        { "bend at rest, bipolar", modsrc::pitchBend, 0.0f, slotWith (100.0f, 100.0f, 1.0f, 0.0f), 0.0f },
        { "bend at rest", modsrc::pitchBend, 0.0f, slotWith (100.0f, 100.0f, 0.0f, 0.0f), 0.5f },
        { "curve +100", modsrc::modWheel, 0.5f, slotWith (100.0f, 100.0f, 0.0f, 100.0f), std::pow (0.5f, 0.125f) },
        { "curve -100", modsrc::modWheel, 0.5f, slotWith (100.0f, 100.0f, 0.0f, -100.0f), std::pow (0.5f, 8.0f) },
        { "no curve, no clamp", modsrc::modWheel, 1.5f, slotWith (100.0f, 100.0f, 0.0f, 0.0f), 1.5f },
    };

    for (const auto& c : cases)
    {
        // Every source but the one under test is 0, so a route that read the wrong entry would
        // show up, save in the rows that expect 0.
        std::array<float, kNumModSources> sources {};
        sources[c.source] = c.value;
        ModRoute route;
        route.source = c.source;
        EXPECT_FLOAT_EQ (routeContribution (route, c.slot, sources.data(), 0.0f, nullptr, 32, 48000.0), c.expected) << c.name;
    }
}

TEST (RouteContribution, AuxDiscreteRandomBypassAndSmoothing)
{
    std::array<float, kNumModSources> sources {};
    sources[modsrc::modWheel] = 0.8f;
    sources[modsrc::macro1] = 0.25f;

    RouteSlotValues slot;
    slot.amount = 100.0f;
    ModRoute route;
    route.source = modsrc::modWheel;
    route.auxSource = modsrc::macro1;
    EXPECT_FLOAT_EQ (routeContribution (route, slot, sources.data(), 0.0f, nullptr, 32, 48000.0), 0.8f * 0.25f);
    slot.auxInvert = 1.0f;
    // Inverting the second source turns its 0.25 into 0.75, so the result is 0.6 and no longer
    // 0.2.
    EXPECT_FLOAT_EQ (routeContribution (route, slot, sources.data(), 0.0f, nullptr, 32, 48000.0), 0.8f * 0.75f);

    // The invert flag is still set, but with no second source it has no effect and the result is
    // the plain 0.4.
    route.auxSource = modsrc::none;
    route.source = modsrc::noteOnRandDiscrete;
    EXPECT_FLOAT_EQ (routeContribution (route, slot, sources.data(), 0.4f, nullptr, 32, 48000.0), 0.4f)
        << "Note-On Rand (Discrete) reads the slot's own random value";

    slot.bypass = 1.0f;
    float state = 0.3f;
    EXPECT_EQ (routeContribution (route, slot, sources.data(), 0.4f, &state, 32, 48000.0), 0.0f);
    // A bypassed route returns 0 at once and leaves its smoothing state alone, so it goes on from
    // there when the bypass is lifted.
    EXPECT_EQ (state, 0.3f);

    // Rise 10 is a 20 ms time constant: a step from 0 to 1 reaches 1 - 1/e after 20 ms.
    slot.bypass = 0.0f;
    slot.smoothRise = 10.0f;
    route.source = modsrc::modWheel;
    sources[modsrc::modWheel] = 1.0f;
    state = 0.0f;
    float y = 0.0f;
    for (int block = 0; block < 30; ++block) // 30 x 32 samples = 20 ms at 48 kHz
        y = routeContribution (route, slot, sources.data(), 0.0f, &state, 32, 48000.0);
    EXPECT_NEAR (y, 1.0f - std::exp (-1.0f), 1e-4f);
    // The state is the last output, carried by the caller from one block to the next.
    EXPECT_EQ (state, y);
}

TEST (PointModulation, MovesCopiesAndKeepsXOrdered)
{
    const std::vector<CurvePoint> points { { 0.0f, 0.0f, 0.0f, 0 }, { 0.5f, 1.0f, 0.0f, 0 }, { 1.0f, 0.0f, 0.0f, 0 } };
    std::array<CurvePoint, 8> scratch {};
    std::array<float, kNumPointBuses> buses {};

    // Each entry names its bus first and then, in the last two fields, the point and what is
    // moved: 0 for x, 1 for y and 2 for bend.
    const std::vector<PointMod> mods { { 0, 0, 1, 0 }, { 1, 0, 1, 1 }, { 2, 0, 2, 2 }, { 3, 0, 7, 1 } };
    // A return of 0 means that there is no modulated copy; otherwise the number of points written
    // to scratch is returned.
    EXPECT_EQ (applyPointModulation (points, mods, buses, scratch.data(), 8), 0) << "all buses at 0";

    buses[0] = 0.8f;  // x of the middle point past its neighbour: clamped to 1
    buses[1] = 0.5f;  // y clamped to 1
    buses[2] = -0.3f; // bend of the last point
    buses[3] = 0.5f;  // point 7 does not exist
    // The entry for point 7 is skipped, as there are only three. x would be 0.5 + 0.8 = 1.3 and
    // stops at the next point's 1, and a bend is moved by twice its bus, here to -0.6.
    ASSERT_EQ (applyPointModulation (points, mods, buses, scratch.data(), 8), 3);
    EXPECT_EQ (scratch[1].x, 1.0f);
    EXPECT_EQ (scratch[1].y, 1.0f);
    EXPECT_FLOAT_EQ (scratch[2].bend, -0.6f);
    EXPECT_EQ (points[1].x, 0.5f) << "the configuration's points stay as they are";

    buses[0] = -0.8f;
    ASSERT_EQ (applyPointModulation (points, mods, buses, scratch.data(), 8), 3);
    // 0.5 - 0.8 = -0.3 stops at the previous point's 0. Each call starts from the original points:
    // had it gone on from the 1 left in scratch, the result would be 0.2.
    EXPECT_EQ (scratch[1].x, 0.0f) << "not before the previous point";
}

} // namespace

} // namespace voiceModulationTests

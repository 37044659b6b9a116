/*
 * Pins the arithmetic shared by the oscillators to tables of worked values. The tests go from
 * decoding a warp choice, through unison detune, stacking and gains and the start state of a
 * voice, to the phase warps, shapers, band-limit factors and interpolated reads that shape a
 * sample. Nearly all of it is plain functions of their arguments, so cases can be added in any
 * order. The exceptions are the settings object, which the gain tests change between calls, and
 * the voice states, where one result is compared with or copied from another.
 */
#include <gtest/gtest.h>

#include "engine/osc/OscCommon.h"
#include "engine/dsp/ShaperTable.h"
#include "model/ModRouting.h"
#include "model/ParamTables.h"

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace oscCommonTests
{

using namespace nemra::dsp;

namespace
{

// Looks the parameter up by its id text. A miss records a failure without stopping the test and
// returns the first entry, so that the reference stays valid; checks that follow then run on the
// wrong parameter.
const nemra::ParamSpec& oscSpec(const char* id)
{
    for (const auto& spec : nemra::oscParamSpecs)
        if (std::strcmp(spec.id, id) == 0)
            return spec;
    ADD_FAILURE() << "no osc parameter " << id;
    return nemra::oscParamSpecs[0];
}

} // namespace

// Every "Warp Mode" label decodes to the kind and source its name promises; the choices without
// a source run through the codes 0..32, 37, 40..63 in order.
TEST(OscCommon, WarpChoicesFollowTheirLabels)
{
    const auto& spec = oscSpec("warpMode");
    // Fatal, because the loop below indexes choiceLabels up to kWarpChoiceCount and a shorter list
    // would be read out of bounds.
    ASSERT_EQ(spec.numChoices, kWarpChoiceCount);

    const struct
    {
        // Includes the space and the bracket, so that "FM (" cannot also match "FME (" or "FML (".
        const char* prefix;
        WarpKind kind;
    } groups[] = { { "FM (", WarpKind::fm },  { "FME (", WarpKind::fme },   { "FML (", WarpKind::fml },
                   { "PD (", WarpKind::pd },  { "AM (", WarpKind::am },     { "RM (", WarpKind::rm },
                   { "Mask (", WarpKind::mask }, { "Vocode (", WarpKind::vocode } };
    // The position in this list is the expected source number, 0 to 5. The order is therefore part
    // of the test.
    const char* sourceNames[] = { "Osc)", "Osc 2)", "Noise)", "Sub)", "Filter 1)", "Filter 2)" };

    // The code that the next choice without a source must have. Grouped choices do not advance it.
    int nextPlainCode = 0;
    for (int choice = 0; choice < kWarpChoiceCount; ++choice)
    {
        const std::string label = spec.choiceLabels[choice];
        const WarpChoice decoded = warpChoice(choice);
        SCOPED_TRACE(label);

        bool grouped = false;
        for (const auto& group : groups)
        {
            // rfind from position 0 acts as a starts-with test. "PD (Self)" shares the "PD ("
            // prefix but names no other source, so it is counted among the plain codes.
            if (label.rfind(group.prefix, 0) != 0 || label == "PD (Self)")
                continue;
            grouped = true;
            const std::string suffix = label.substr(std::strlen(group.prefix));
            // Stays -1 when the suffix matches no known name, which then differs from a decoded
            // source of 0 to 5.
            int source = -1;
            for (int s = 0; s < 6; ++s)
                if (suffix == sourceNames[s])
                    source = s;
            EXPECT_EQ(decoded.kind, group.kind);
            EXPECT_EQ(decoded.source, source);
            EXPECT_TRUE(warpReadsSource(decoded.kind));
        }
        if (grouped)
            continue;

        EXPECT_EQ(decoded.source, -1);
        EXPECT_EQ((int) decoded.kind, nextPlainCode);
        EXPECT_FALSE(warpReadsSource(decoded.kind));
        // Steps over the two gaps in the plain codes: after 32 comes 37, and after 37 comes 40.
        nextPlainCode = nextPlainCode == 32 ? 37 : (nextPlainCode == 37 ? 40 : nextPlainCode + 1);
    }
    // The counter ends one past the last code, so a missing or additional plain choice shows up
    // here. The plain codes number 33 + 1 + 24 = 58.
    EXPECT_EQ(nextPlainCode, 64);

    for (int outside : { -1, 106, 1000 })
    {
        EXPECT_EQ(warpChoice(outside).kind, WarpKind::off);
        EXPECT_EQ(warpChoice(outside).source, -1);
    }
}

TEST(OscCommon, DetuneOffsets)
{
    // The first three voices have values; the remaining slots are zero.
    const float randoms[kMaxUnison] = { 0.3f, -0.7f, 0.1f };
    // Voices sit evenly on -1..1, so voice 1 of 5 is at -0.5 and voice 3 at 0.5. "Exp" squares the
    // distance and keeps the sign, giving -0.25; "Inv" takes its root, giving 0.7071.
    const struct
    {
        int i, n;
        std::uint8_t mode;
        const float* random;
        float expected;
    } cases[] = {
        { 0, 1, 0, nullptr, 0.0f },           // a single voice is never detuned
        { 0, 1, 4, randoms, 0.0f },
        { 0, 2, 0, nullptr, -1.0f },          // "Linear"
        { 1, 2, 0, nullptr, 1.0f },
        { 1, 5, 0, nullptr, -0.5f },
        { 4, 5, 1, nullptr, 1.0f },           // "Super" reaches 1 at the outer voices
        { 0, 5, 1, nullptr, -1.0f },
        { 2, 5, 1, nullptr, 0.0f },
        { 1, 5, 2, nullptr, -0.25f },         // "Exp"
        { 3, 5, 3, nullptr, 0.70710678f },    // "Inv"
        { 1, 3, 4, randoms, -0.7f },          // "Random" takes the voice's table
        { 1, 3, 4, nullptr, 0.0f },           // ... and falls back to the position without one
        { 0, 3, 9, nullptr, -1.0f },          // unknown modes act as "Linear"
    };
    for (const auto& c : cases)
        EXPECT_NEAR(unisonDetuneOffset(c.i, c.n, c.mode, c.random), c.expected, 1e-5f)
            << "voice " << c.i << " of " << c.n << ", mode " << (int) c.mode;

    // "Super" keeps its polynomial between the ends: 0.5 * p(0.5).
    const float d = 0.5f;
    // The coefficients add up to 1, which is why the outer voices reach exactly 1. At 0.5 the
    // polynomial is about 0.702, so the voice lands at 0.351, nearer the centre than the linear
    // 0.5.
    const float superHalf = 0.5f * (0.64708f + d * (-0.06821f + d * (0.52014f + d * (-0.56433f + 0.46532f * d))));
    EXPECT_NEAR(unisonDetuneOffset(3, 5, 1, nullptr), superHalf, 1e-6f);
}

TEST(OscCommon, StackIntervals)
{
    // Intervals are in semitones and a pattern repeats when there are more voices than entries:
    // mode 25 has nine, so voice 9 is back at 0 and voice 15 at -24.
    const struct
    {
        std::uint8_t mode;
        int n;
        // Needs at least n entries, since the loop below indexes it by voice.
        std::vector<float> expected;
    } cases[] = {
        { 0, 4, { 0, 0, 0, 0 } },
        { 1, 1, { 0 } },                        // a single voice is never stacked
        { 1, 4, { 0, 12, 0, 12 } },             // "12 (1x)"
        { 6, 8, { 0, 7, 12, 19, 24, 31, 36, 0 } },
        { 7, 4, { 0, -12, -12, 0 } },           // "Center-12", even count: the two middle voices
        { 7, 5, { 0, 0, -12, 0, 0 } },          // odd count: only the middle voice
        { 8, 3, { 0, -24, 0 } },
        { 10, 10, { 0, 24, 24, 0, 12, 12, 24, 0, 12, 0 } },
        { 17, 9, { 0, 14, 7, 3, 10, 19, 22, 15, 26 } }, // "Minor 9"
        { 24, 9, { 0, 7, 12, 19, 24, 31, -24, -17, -12 } },
        { 25, 16, { 0, 5, 12, 17, 24, 29, -24, -19, -12, 0, 5, 12, 17, 24, 29, -24 } },
        { 26, 4, { 0, 0, 0, 0 } },              // above the list
    };
    // Compared exactly, because whole semitones have no rounding error in a float.
    for (const auto& c : cases)
        for (int i = 0; i < c.n; ++i)
            EXPECT_EQ(unisonStackInterval(i, c.n, c.mode), c.expected[(size_t) i])
                << "mode " << (int) c.mode << ", voice " << i << " of " << c.n;
}

TEST(OscCommon, UnisonGainsSingleVoiceIsThePanLaw)
{
    OscRenderSettings s;
    for (float pan : { -1.0f, -0.3f, 0.0f, 0.5f, 1.0f })
    {
        s.pan = pan;
        // unisonGains writes one value per voice to each pointer, so for a count of 1 the address
        // of a single float is enough.
        float m = 0, l = 0, r = 0;
        s.unisonGains(1, &m, &l, &r);
        EXPECT_FLOAT_EQ(m, 1.0f);
        // At pan 0.5 this gives 1.0861 * 0.5 = 0.543 on the left and 0.9139 * 1.5 = 1.371 on the
        // right.
        EXPECT_NEAR(l, (1.0f + 0.17215802f * pan) * (1.0f - pan), 1e-6f);
        EXPECT_NEAR(r, (1.0f - 0.17215802f * pan) * (1.0f + pan), 1e-6f);
    }
    s.pan = 0.0f;
    float m = 0, l = 0, r = 0;
    s.unisonGains(1, &m, &l, &r);
    EXPECT_FLOAT_EQ(l, 1.0f);
    EXPECT_FLOAT_EQ(r, 1.0f);
}

TEST(OscCommon, UnisonGainsTwoVoices)
{
    OscRenderSettings s;
    s.width = 1.0f;
    for (float blend : { 0.0f, 0.75f, 1.0f }) // two voices ignore the blend
    {
        s.blend = blend;
        float m[2], l[2], r[2];
        s.unisonGains(2, m, l, r);
        EXPECT_NEAR(m[0], 0.8073f, 1e-6f);
        EXPECT_NEAR(m[1], 0.8073f, 1e-6f);
        // Full width: voice 0 (side +1) only right, voice 1 (side -1) only left.
        EXPECT_NEAR(l[0], 0.0f, 1e-6f);
        // Half the mono gain, doubled by the full side position: the whole 0.8073 lands in one
        // channel.
        EXPECT_NEAR(r[0], 0.40365f * 2.0f, 1e-5f);
        EXPECT_NEAR(r[1], 0.0f, 1e-6f);
        EXPECT_NEAR(l[1], 0.8073f * 0.5f * 2.0f, 1e-5f);
    }

    s.width = 0.0f; // no width: left equals right
    float m[2], l[2], r[2];
    s.unisonGains(2, m, l, r);
    for (int i = 0; i < 2; ++i)
        EXPECT_NEAR(l[i], r[i], 1e-6f);
}

TEST(OscCommon, UnisonGainsCentreSideAndMirror)
{
    OscRenderSettings s;
    s.blend = 0.0f;
    s.width = 0.0f;
    float m[3], l[3], r[3];
    s.unisonGains(3, m, l, r);
    // 1.1057 is the overall scale for three voices, applied on top of the centre and side weights.
    // At blend 0 the side voices are left with only about 0.049.
    EXPECT_NEAR(m[1], 1.1057f, 1e-5f);           // centre weight 1 at blend 0
    EXPECT_NEAR(m[0], 0.04447f * 1.1057f, 1e-6f); // side weight
    EXPECT_NEAR(m[2], m[0], 1e-7f);

    s.blend = 1.0f;
    s.unisonGains(3, m, l, r);
    EXPECT_NEAR(m[1], (1.0f - 0.5549f) * 1.1057f, 1e-5f);
    // Raising the blend trades the centre for the sides: at blend 1 the centre is about 0.492 and
    // each side voice about 0.655, so the sides are now louder.
    EXPECT_NEAR(m[0], (0.04447f + 1.2868f - 0.7392f) * 1.1057f, 1e-5f);

    // Larger counts fall by 0.97157 per voice. At full width a side +1 voice sounds only right and
    // a side -1 voice only left (each with its mono gain); sides alternate from the first voice
    // and mirror about the centre.
    s.width = 1.0f;
    s.blend = 0.5f;
    const struct
    {
        int n;
        // One character per voice: '+' sounds right, '-' sounds left and '0' is the centre.
        // Mirrored voices have opposite signs, as voices 0 and 6 do in the layout of seven, which
        // keeps the image balanced.
        const char* sides;
    } layouts[] = { { 4, "+-+-" }, { 7, "+-+0-+-" }, { 16, "+-+-+-+-+-+-+-+-" } };
    for (const auto& layout : layouts)
    {
        const int n = layout.n;
        float mm[kMaxUnison], ll[kMaxUnison], rr[kMaxUnison];
        s.unisonGains(n, mm, ll, rr);
        // The side weight uses the square of the blend, 0.5 * 0.5. Blends of 0 and 1 cannot show
        // this, since they equal their squares.
        const float b = 0.25f;
        // The falloff counts from three voices. The weight comes to about 0.354 for three and,
        // after one factor of 0.97157, about 0.344 for four.
        const float side = (0.04447f + 1.2868f * b - 0.7392f * b * b) * 1.1057f * std::pow(0.97157f, (float) (n - 3));
        EXPECT_NEAR(mm[0], side, 1e-5f) << n;
        for (int i = 0; i < n; ++i)
        {
            SCOPED_TRACE(testing::Message() << "n " << n << " voice " << i);
            // The silent channel must be exactly zero, while the sounding one may carry rounding
            // error.
            switch (layout.sides[i])
            {
                case '+':
                    EXPECT_EQ(ll[i], 0.0f);
                    EXPECT_NEAR(rr[i], mm[i], 1e-6f);
                    break;
                case '-':
                    EXPECT_EQ(rr[i], 0.0f);
                    EXPECT_NEAR(ll[i], mm[i], 1e-6f);
                    break;
                default:
                    // Equality alone would also hold for a silent voice, so the next check
                    // requires the centre voice to sound.
                    EXPECT_NEAR(ll[i], rr[i], 1e-6f);
                    EXPECT_GT(ll[i], 0.0f);
            }
        }
    }
}

TEST(OscCommon, InitOscVoiceRandomsAndPhases)
{
    OscVoiceState a;
    OscVoiceState b;
    initOscVoice(a, 4, 0.1f, 0.5f, 0, true);
    // Seed 0 draws the same numbers as this constant, so both states must match in their randoms
    // and in their phases.
    initOscVoice(b, 4, 0.1f, 0.5f, 0x9e3779b9u, true);
    // Collects the randoms to prove that all of them differ; a repeated value would make the set
    // smaller than kMaxUnison.
    std::set<float> distinct;
    for (int i = 0; i < kMaxUnison; ++i)
    {
        EXPECT_EQ(a.random[(size_t) i], b.random[(size_t) i]);
        EXPECT_EQ(a.voices[(size_t) i].phase, b.voices[(size_t) i].phase);
        EXPECT_GE(a.random[(size_t) i], -1.0f);
        EXPECT_LT(a.random[(size_t) i], 1.0f);
        // The random share stays below randomAmount: 0.1 <= phase < 0.6, all 16 slots set.
        EXPECT_GE(a.voices[(size_t) i].phase, 0.1 - 1e-7);
        EXPECT_LT(a.voices[(size_t) i].phase, 0.6);
        distinct.insert(a.random[(size_t) i]);
    }
    EXPECT_EQ(distinct.size(), (size_t) kMaxUnison);

    // Without "Rand Phase" every voice starts at frac("Phase" / 360), and the table is still
    // drawn (the same as with a random phase: the table comes first).
    OscVoiceState c;
    // Leaves traces in slots beyond the single voice in use, to show that the reset clears the
    // whole array and not just the active part.
    c.voices[3].lastOut = 0.5f;
    c.voices[3].filter1 = 0.25f;
    c.voices[15].filter2 = 0.25f;
    // A start of 1.25 cycles wraps to 0.25. The random amount is 0, so the phases are exact and
    // can be compared without a range.
    initOscVoice(c, 1, 1.25f, 0.0f, 0, true);
    // The seed is the same as for a, and the table matches although voice count, phase and random
    // amount differ.
    EXPECT_EQ(c.random, a.random);
    for (const auto& v : c.voices)
    {
        EXPECT_DOUBLE_EQ(v.phase, 0.25);
        EXPECT_EQ(v.lastOut, 0.0f);
        EXPECT_EQ(v.filter1, 0.0f);
        EXPECT_EQ(v.filter2, 0.0f);
    }

    // Without a reset only the randoms change.
    OscVoiceState d = c;
    d.voices[2].phase = 0.75;
    // The phase and random amount passed here would move the voices if they were used. With the
    // reset off, the 0.75 set above has to survive while the new seed changes the table.
    initOscVoice(d, 1, 0.0f, 1.0f, 12345, false);
    EXPECT_DOUBLE_EQ(d.voices[2].phase, 0.75);
    EXPECT_NE(d.random, c.random);
}

TEST(OscCommon, PhaseWarps)
{
    // One segment needs two nodes, here 0 and 0.5, so the curve halves its input.
    nemra::SampledCurve halfCurve; // y = 0.5 x
    halfCurve.segments = 1;
    halfCurve.values = { 0.0f, 0.5f };

    // Traced examples: full sync multiplies the phase by 16, so 0.3 becomes 4.8 and wraps to 0.8.
    // Pulse width 0.5 squeezes the cycle into its first half, so 0.25 reads 0.5 and 0.6 rests at
    // 0. Mirror at 0.5 would reach 1 and is held just below it, inside the cycle.
    const struct
    {
        WarpKind kind;
        float x, a;
        // The remap kinds blend from the plain phase to this curve by the amount: with halfCurve,
        // 0.6 maps to 0.3, and amount 0.5 gives the midpoint 0.45. Without a curve, remap1, remap2
        // and remap4 leave the phase as it is.
        const nemra::SampledCurve* curve;
        float expected;
    } cases[] = {
        { WarpKind::off, 0.3f, 1.0f, nullptr, 0.3f },
        { WarpKind::sync, 0.3f, 0.0f, nullptr, 0.3f },
        { WarpKind::sync, 0.3f, 1.0f, nullptr, 0.8f },          // frac(16 x)
        { WarpKind::bendUp, 0.3f, 0.0f, nullptr, 0.3f },
        { WarpKind::bendUp, 0.25f, 1.0f / 3.0f, nullptr, 0.125f }, // exponent 2: 0.5 (0.5)^2
        { WarpKind::bendDown, 0.75f, 1.0f / 3.0f, nullptr, 1.0f - 0.5f * std::sqrt(0.5f) },
        { WarpKind::bendUpDown, 0.4f, 0.5f, nullptr, 0.4f },
        { WarpKind::pwm, 0.25f, 0.5f, nullptr, 0.5f },
        { WarpKind::pwm, 0.6f, 0.5f, nullptr, 0.0f },
        { WarpKind::asymUp, 0.5f, 1.0f / 3.0f, nullptr, 0.25f },
        { WarpKind::asymUpDown, 0.5f, 0.5f, nullptr, 0.5f },
        { WarpKind::flip, 0.3f, 0.5f, nullptr, 0.3f },           // output stage only
        { WarpKind::mirror, 0.3f, 0.5f, nullptr, 0.6f },
        { WarpKind::mirror, 0.8f, 0.5f, nullptr, 0.4f },
        { WarpKind::mirror, 0.5f, 0.5f, nullptr, 0.99999f },
        { WarpKind::remap1, 0.6f, 1.0f, nullptr, 0.6f },        // no curve: unchanged
        { WarpKind::remap2, 0.6f, 1.0f, nullptr, 0.6f },
        { WarpKind::remap4, 0.6f, 1.0f, nullptr, 0.6f },
        { WarpKind::remap1, 0.6f, 1.0f, &halfCurve, 0.3f },
        { WarpKind::remap1, 0.6f, 0.5f, &halfCurve, 0.45f },
        { WarpKind::remap2, 0.6f, 1.0f, &halfCurve, 0.55f },    // 0.5 + 0.5 * 0.5 * 0.2
        { WarpKind::remap4, 0.6f, 1.0f, &halfCurve, 0.55f },    // (0.5 * 0.4 + 2) / 4
        { WarpKind::remap3, 0.5f, 1.0f, nullptr, 0.5f },        // needs no curve
        { WarpKind::remap3, 0.25f, 1.0f, nullptr, 0.5f - 0.5f * std::cos(3.14159265f * 0.25f) },
        { WarpKind::quantize, 0.7f, 1.0f, nullptr, 0.5f },
        { WarpKind::phaseDisperse, 0.3f, 0.0f, nullptr, 0.3f },
        { WarpKind::phaseDisperse, 0.25f, 1.0f, nullptr, 0.5f }, // 0.25 + 0.25 sin(pi / 2)
        { WarpKind::skew, 0.3f, 0.5f, nullptr, 0.3f },
        { WarpKind::skew, 0.25f, 1.0f, nullptr, 0.5f * 0.25f / 0.99f },
        { WarpKind::tube, 0.3f, 1.0f, nullptr, 0.3f },
        { WarpKind::fm, 0.3f, 1.0f, nullptr, 0.3f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR(warpPhase(c.kind, c.x, c.a, 0.0f, c.curve), c.expected, 2e-6f)
            << "kind " << (int) c.kind << " x " << c.x << " a " << c.a;
}

TEST(OscCommon, QuantizeSteps)
{
    // The step count falls by powers of two, from 2^11 at amount 0 through 2^6 at 0.5 to 2^1 at 1.
    for (const auto& [amount, steps] : { std::pair { 0.0f, 2048 }, std::pair { 1.0f, 2 }, std::pair { 0.5f, 64 } })
    {
        std::set<float> values;
        // 8192 inputs put four on each step at the finest setting, so no step is missed, and the
        // set then counts the distinct outputs.
        for (int i = 0; i < 8192; ++i)
            values.insert(warpPhase(WarpKind::quantize, (float) i / 8192.0f, amount, 0.0f, nullptr));
        EXPECT_EQ(values.size(), (size_t) steps) << "amount " << amount;
    }
}

TEST(OscCommon, Shapers)
{
    // The table kinds read their own curve of the shaper table.
    const std::pair<WarpKind, int> tableKinds[] = { { WarpKind::softClip, 0 }, { WarpKind::diode1, 1 },
                                                    { WarpKind::diode2, 2 },   { WarpKind::asym, 4 },
                                                    { WarpKind::stompBox, 5 }, { WarpKind::tapeSat, 6 },
                                                    { WarpKind::softSat, 7 } };
    // Exact equality, because these kinds must pass the table value through unchanged. Curve 3 is
    // not in the list: zeroSquare adds its own handling of sign and small values and is checked
    // below.
    for (const auto& [kind, curve] : tableKinds)
        for (float y : { -0.8f, -0.1f, 0.3f, 0.9f })
            EXPECT_EQ(applyShaper(kind, y, 0.6f), shaperTableLookup(curve, y, 0.6f)) << (int) kind;

    const float pi = 3.14159265f;
    // zeroSquare reads its curve at the magnitude of y, but not below 1/64, and then restores the
    // sign, so 0.001 reads the entry for 0.0156. For sineShaper the amount sets the drive: 10^1.8
    // is about 63.1, which takes 0.1 to 6.31 radians, just past a full turn.
    const struct
    {
        WarpKind kind;
        float y, a, expected;
    } cases[] = {
        { WarpKind::tube, 0.5f, 0.0f, 0.5f },
        { WarpKind::tube, 0.5f, 1.0f, 1.0f },
        { WarpKind::hardClip, 0.5f, 0.0f, 0.5f },
        { WarpKind::hardClip, 0.5f, 1.0f, 1.0f },
        { WarpKind::hardClip, -2.0f, 0.0f, -1.0f },
        { WarpKind::linearFold, 0.0f, 0.0f, 0.0f },
        { WarpKind::linearFold, 0.5f, 0.0f, -0.5f },
        { WarpKind::linearFold, 3.0f, 0.0f, 1.0f },
        { WarpKind::sineFold, 1.0f, 0.0f, 1.0f },
        { WarpKind::sineFold, 0.5f, 0.0f, std::sin(pi / 4.0f) },
        { WarpKind::zeroSquare, 0.5f, 0.3f, shaperTableLookup(3, 0.5f, 0.3f) },
        { WarpKind::zeroSquare, -0.5f, 0.3f, -shaperTableLookup(3, 0.5f, 0.3f) },
        { WarpKind::zeroSquare, 0.001f, 0.3f, std::abs(shaperTableLookup(3, 1.0f / 64.0f, 0.3f)) }, // sign of y
        { WarpKind::rectify, 0.3f, 0.0f, -0.3f },
        { WarpKind::rectify, -0.3f, 0.0f, -0.3f },
        { WarpKind::rectify, 0.3f, 1.0f, -1.0f },
        { WarpKind::sineShaper, pi / 2.0f, 0.0f, 1.0f },
        { WarpKind::sineShaper, 0.1f, 1.0f, std::sin(std::pow(10.0f, 1.8f) * 0.1f) },
        { WarpKind::pwm, 0.7f, 1.0f, 0.7f }, // not a shaper
    };
    for (const auto& c : cases)
        EXPECT_NEAR(applyShaper(c.kind, c.y, c.a), c.expected, 2e-5f) << "kind " << (int) c.kind << " y " << c.y;
}

TEST(OscCommon, BandLimitFactors)
{
    // The factor says how much faster than normal a warp can run through the cycle: pulse width
    // 0.5 plays it in half the time and gives 2, and at 1 the factor is held at 200 where it would
    // otherwise grow without limit. Two-way kinds are neutral at 0.5, so bendUpDown already gives
    // 4 at amount 0 while asymUpDown gives 1 at 0.5.
    const struct
    {
        WarpKind kind;
        float a, expected;
    } cases[] = {
        { WarpKind::off, 1.0f, 1.0f },        { WarpKind::sync, 1.0f, 16.0f },
        { WarpKind::bendUp, 1.0f, 4.0f },     { WarpKind::asymDown, 0.5f, 2.5f },
        { WarpKind::bendUpDown, 0.0f, 4.0f }, { WarpKind::asymUpDown, 0.5f, 1.0f },
        { WarpKind::pwm, 0.5f, 2.0f },        { WarpKind::pwm, 1.0f, 200.0f },
        { WarpKind::mirror, 1.0f, 8.0f },     { WarpKind::remap1, 0.0f, 2.0f },
        { WarpKind::remap2, 1.0f, 2.0f },     { WarpKind::remap3, 1.0f, 1.0f },
        { WarpKind::remap4, 0.3f, 4.0f },     { WarpKind::quantize, 1.0f, 1.0f },
        { WarpKind::skew, 0.5f, 1.0f },       { WarpKind::skew, 1.0f, 0.5f / 0.02f },
        { WarpKind::phaseDisperse, 1.0f, 1.0f }, { WarpKind::fm, 1.0f, 1.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR(warpBandLimitFactor(c.kind, c.a), c.expected, 1e-4f) << (int) c.kind << " a " << c.a;

    EXPECT_FLOAT_EQ(fmBandLimitFactor(WarpKind::off, 1.0f, WarpKind::pd, 1.0f), 1.0f);
    // Amount 0.5 gives 1 + 4 * 0.5 = 3; the second slot's 0.25 is not added on top.
    EXPECT_FLOAT_EQ(fmBandLimitFactor(WarpKind::fm, 0.5f, WarpKind::fml, 0.25f), 3.0f);
    // Sync contributes nothing here, although its own factor is 16 in the table above. The 5 comes
    // from the fme slot alone.
    EXPECT_FLOAT_EQ(fmBandLimitFactor(WarpKind::sync, 1.0f, WarpKind::fme, 1.0f), 5.0f);
}

TEST(OscCommon, CubicReadInterpolatesGuardedCycles)
{
    constexpr int n = 64;
    // Room for one guard value before the cycle and three after it. A cubic read uses neighbours
    // on both sides, so these let it run at either end without wrapping the index.
    float guarded[n + 4];
    // Shifted by one so that cycle[-1] is the leading guard.
    float* cycle = guarded + 1;
    for (int i = -1; i < n + 3; ++i)
        cycle[i] = std::sin(6.2831853f * (float) i / n);

    for (int i = 0; i <= n; ++i) // exact at the nodes, the top end reading the guard
        EXPECT_NEAR(cubicRead(cycle, n, (float) i / n), cycle[i], 1e-6f) << i;
    for (int i = 0; i < 400; ++i)
    {
        // Steps of 64 / 400 = 0.16 of a table sample, so most reads fall between the nodes and
        // test the interpolation itself.
        const float x = (float) i / 400.0f;
        EXPECT_NEAR(cubicRead(cycle, n, x), std::sin(6.2831853f * x), 2e-4f) << x;
    }

    float ramp[8] = { -1, 0, 1, 2, 3, 4, 5, 6 }; // linear data is reproduced exactly
    // With ramp + 1 as the cycle, entry i holds i. Phase 0.3 of 4 is position 1.2, read from
    // entries 0 to 3, so the result equals the position.
    EXPECT_NEAR(cubicRead(ramp + 1, 4, 0.3f), 1.2f, 1e-6f);
}

} // namespace oscCommonTests

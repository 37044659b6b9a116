/*
 * Checks how Vital's JSON line shapes and settings turn into curves, rates, times and samples, and
 * how curves are written back. A shape goes from JSON through readVitalLfoShape to a VitalLine and
 * on through curveFromVitalLine to a Curve, while writeVitalLfoShape goes the other way.
 * evalVitalLine computes heights straight from the line, so it also serves as the measure for the
 * converted curve. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "convert/vital/VitalShapes.h"
#include "tests/convert/vital/VitalTestSupport.h"

using namespace nemra;
using namespace nemra::test;

TEST (VitalShapes, ReadsPointPairsAndPadsPowers)
{
    // Seven numbers make three x, y pairs; the last, 0.7, has no partner and is dropped. The
    // single power is padded with zeros to one per point.
    const auto line = readVitalLfoShape (json (R"({"points":[0,1,0.5,0,1,1,0.7],"powers":[2],"smooth":true})"));
    EXPECT_EQ (line.xs, (std::vector<float> { 0.0f, 0.5f, 1.0f }));
    EXPECT_EQ (line.ys, (std::vector<float> { 1.0f, 0.0f, 1.0f }));
    EXPECT_EQ (line.powers, (std::vector<float> { 2.0f, 0.0f, 0.0f }));
    EXPECT_TRUE (line.smooth);

    // Surplus powers are dropped to match the two points, and a missing "smooth" reads as false.
    const auto cut = readVitalLfoShape (json (R"({"points":[0,0,1,1],"powers":[1,2,3,4]})"));
    EXPECT_EQ (cut.powers, (std::vector<float> { 1.0f, 2.0f }));
    EXPECT_FALSE (cut.smooth);
}

TEST (VitalShapes, KeepsVitalsFirstHundredPointsWithTheirPowers)
{
    for (const int count : { 150, 30000 })
    {
        const auto line = readVitalLfoShape (countedLine (count, 0.5));
        ASSERT_EQ (line.xs.size(), kVitalMaxLinePoints) << count;
        ASSERT_EQ (line.ys.size(), kVitalMaxLinePoints) << count;
        ASSERT_EQ (line.powers.size(), kVitalMaxLinePoints) << count;
        // The heights are i / count, so point 57 of 150 must read 0.38. Thinning the line out to
        // fit the limit, instead of keeping its first points, would fail here.
        for (const size_t i : { size_t (0), size_t (57), kVitalMaxLinePoints - 1 })
        {
            EXPECT_EQ (line.ys[i], (float) ((double) i / count)) << count << " point " << i;
            EXPECT_EQ (line.powers[i], (float) i) << count << " point " << i;
        }
    }

    // Fewer powers than points: the points past the last power get 0.
    auto few = countedLine (150, 0.5);
    // The var holds its array by reference, so resizing through this pointer shortens the powers
    // inside the line itself. Powers 0 to 39 remain, and index 40 is the first padded one.
    few.getDynamicObject()->getProperty ("powers").getArray()->resize (40);
    const auto padded = readVitalLfoShape (few);
    ASSERT_EQ (padded.powers.size(), kVitalMaxLinePoints);
    EXPECT_EQ (padded.powers[39], 39.0f);
    EXPECT_EQ (padded.powers[40], 0.0f);
}

TEST (VitalShapes, TheTextOfLongLinesIsCutToWhatVitalKeeps)
{
    // Gives "0,1,2" for 3. A shorter list is always the start of a longer one, so the expected cut
    // can be built with a smaller count.
    const auto numbers = [] (int count)
    {
        std::string list;
        for (int i = 0; i < count; ++i)
            list += (i > 0 ? "," : "") + std::to_string (i);
        return list;
    };
    // A point takes two numbers and a power one, so the limits in list items are 200 and 100.
    const std::string points = numbers (2 * (int) kVitalMaxLinePoints), powers = numbers ((int) kVitalMaxLinePoints);
    struct Case
    {
        std::string text, cut;
    };
    const auto kept = [] (const std::string& text) { return Case { text, text }; };
    // The cut resumes at the closing bracket, so white space or a comma before it goes too, while
    // the space after an opening bracket stays. Where an array and a string come first, they use
    // two of the 200 items and leave room for 198 numbers.
    const Case cases[] = {
        // Cut past Vital's points and powers, each key wherever it stands.
        { R"({"a":{"points":[)" + numbers (30000) + R"(],"powers" : [ )" + numbers (500) + R"( ]}})",
          R"({"a":{"points":[)" + points + R"(],"powers" : [ )" + powers + "]}}" },
        // Keys as the parser reads them: escapes undone, any white space before the colon.
        { R"({"p\u006fints":[)" + numbers (300) + "]}", R"({"p\u006fints":[)" + points + "]}" },
        { "{\"points\"\v\f:[" + numbers (300) + ",]}", "{\"points\"\v\f:[" + points + "]}" },
        // Items that are arrays or strings count as one; brackets inside strings are text.
        { R"({"points":[[1,2],"],[",)" + numbers (400) + "]}", R"({"points":[[1,2],"],[",)" + numbers (198) + "]}" },
        // Within the limits, elsewhere, or not an array: as it was.
        kept (R"({"points":[)" + numbers (200) + R"(],"powers":[1,2]})"),
        kept (R"({"name":"points","x":[)" + numbers (300) + R"(],"points":7,"p\"oints":[1]})"),
        // Text the parser refuses, wherever: as it was, for the parser to refuse. A key in single
        // quotes, a broken word or a number too long past the cut, brackets that do not match.
        kept (R"({'points':[)" + numbers (300) + "]}"),
        kept (R"({"points":[)" + numbers (249) + ",tru," + numbers (50) + "]}"),
        kept (R"({"points":[)" + numbers (300) + ",1234567890123456789]}"),
        kept (R"({"points":[)" + numbers (300) + R"(},"x":[3]})"),
        kept (R"({"points":[)" + numbers (250) + ",[2},5]}"),
        // Cut off in the middle: no more than was there.
        kept (R"({"points":[1,2)"),
        kept (R"({"points)"),
    };
    // Only the start of the text goes into the message, as some cases hold 30000 numbers.
    for (const auto& c : cases)
        EXPECT_EQ (vitalTextWithLinesCut (c.text), c.cut) << c.text.substr (0, 80);
}

TEST (VitalShapes, CurveFlipsHeightsAndBendsAsVitalsSegments)
{
    VitalLine line;
    line.xs = { 0.0f, 0.5f, 1.0f };
    // Heights are first held to 0..1 and then flipped: -0.2 becomes 0 and then 1, 1.3 becomes 1
    // and then 0, and 0.25 becomes 0.75.
    line.ys = { -0.2f, 1.3f, 0.25f };
    line.powers = { 15.0f, -3.0f, 0.0f };
    const auto curve = curveFromVitalLine (line);
    ASSERT_EQ (curve.points.size(), 3u);
    EXPECT_FLOAT_EQ (curve.points[0].y, 1.0f);
    EXPECT_FLOAT_EQ (curve.points[1].y, 0.0f);
    EXPECT_FLOAT_EQ (curve.points[2].y, 0.75f);
    // Each segment bends as Vital bends it, strong powers too (a bend of a tenth of the power did
    // not); the power written back is the segment's.
    VitalLine inside = line;
    // With all heights within range nothing is clamped, so the curve and the line can be compared
    // directly.
    inside.ys = { 0.0f, 1.0f, 0.25f };
    const auto bent = curveFromVitalLine (inside);
    for (const float x : { 0.05f, 0.2f, 0.45f, 0.55f, 0.8f })
        EXPECT_NEAR (bent.valueAt (x), evalVitalLine (inside, x), 2.0e-4) << x;
    // The tolerance grows with the power: 0.003 for -30, but 0.00005 for 0.5.
    for (const double power : { -30.0, -10.0, -3.0, 0.5, 8.0, 10.0 })
        EXPECT_NEAR (vitalPowerOfBend (vitalBendForPower (power)), power, 1.0e-4 * std::abs (power)) << power;

    // One point makes no segment, so a two-point curve from x = 0 to a height of 1 stands in for
    // it.
    VitalLine one;
    one.xs = { 0.3f };
    one.ys = { 0.3f };
    one.powers = { 0.0f };
    const auto fallback = curveFromVitalLine (one);
    ASSERT_EQ (fallback.points.size(), 2u);
    EXPECT_EQ (fallback.points[0].x, 0.0f);
    EXPECT_EQ (fallback.points[1].y, 1.0f);
}

TEST (VitalShapes, WritesDefaultCurveAndReadsWrittenCurveBack)
{
    // Heights are flipped on writing too, so a curve rising from 0 to 1 is stored as 1 falling to
    // 0. Comparing text also pins the key order and the number format.
    const auto written = writeVitalLfoShape (Curve(), "Shape");
    EXPECT_EQ (toJson (written, true),
               R"({"name": "Shape", "num_points": 2, "points": [0.0, 1.0, 1.0, 0.0], "powers": [0.0, 0.0], "smooth": false})");

    Curve curve;
    curve.setPoints ({ { 0.0f, 0.2f, 0.5f, 1 }, { 0.4f, 0.9f, -0.25f, 0 }, { 1.0f, 0.1f, 0.0f, 0 } });
    const auto back = curveFromVitalLine (readVitalLfoShape (writeVitalLfoShape (curve, "x")));
    ASSERT_EQ (back.points.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_NEAR (back.points[i].x, curve.points[i].x, 1e-6);
        EXPECT_NEAR (back.points[i].y, curve.points[i].y, 1e-6);
        EXPECT_NEAR (back.points[i].bend, curve.points[i].bend, 1e-6);
        // The written shape has no key for steps, so the first point's step of 1 is lost on the
        // way.
        EXPECT_EQ (back.points[i].step, 0);
    }
}

TEST (VitalShapes, EvaluatesLinesWithPowers)
{
    VitalLine line;
    line.xs = { 0.2f, 0.6f, 1.0f };
    line.ys = { 1.0f, 0.0f, 0.5f };
    line.powers = { 0.0f, 4.0f, 0.0f };
    EXPECT_FLOAT_EQ (evalVitalLine (VitalLine {}, 0.5f), 0.0f);
    // Before the first point its height of 1 holds, which flips to 0.
    EXPECT_FLOAT_EQ (evalVitalLine (line, 0.1f), 0.0f);
    EXPECT_FLOAT_EQ (evalVitalLine (line, 0.4f), 0.5f);
    // x = 0.8 is halfway from 0.6 to 1.0, and the power of the point that starts the segment bends
    // it: t is about 0.119, so the height is 0.06 and the flipped value 0.94.
    const double t = (std::exp (4.0 * 0.5) - 1.0) / (std::exp (4.0) - 1.0);
    EXPECT_NEAR (evalVitalLine (line, 0.8f), 1.0 - 0.5 * t, 1e-6);
    EXPECT_FLOAT_EQ (evalVitalLine (line, 1.0f), 0.5f);
}

TEST (VitalShapes, SyncedRates)
{
    // The rate falls as beats grow, but not in proportion: 1/128 of a beat gives about 14 times
    // the rate of one beat, not 128 times. Tolerances follow the size of the rate, so the tiny one
    // is still tested.
    const struct { double beats; float rate; float tolerance; } cases[] = {
        { 1.0, 8.2363143f, 1e-5f }, { 3.0, 2.3819828f, 1e-5f }, { 0.3, 21.202266f, 1e-4f },
        { 1000.0, 0.00016269f, 1e-8f }, { 1.0 / 128.0, 115.07f, 0.01f }, { 2.0 * 1.5, 2.3819828f, 1e-5f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (vitalSyncedRate (c.beats), c.rate, c.tolerance) << c.beats;
}

TEST (VitalShapes, RateInHzOfLfoBlocks)
{
    // Unsynced, the frequency setting is a power of two, so 3 gives 8 Hz. Synced, tempo 7 is 2
    // beats, or 1 Hz at 120 BPM. Zero beats gives 256 Hz instead of a division by zero, and a null
    // sync counts as missing, so the frequency beside it is ignored.
    const struct { const char* settings; float hz; } cases[] = {
        { R"({})", 0.125f },
        { R"({"chorus_tempo":0})", 256.0f },
        { R"({"chorus_sync":0,"chorus_frequency":3})", 8.0f },
        { R"({"chorus_sync":0.5})", 1.0f },
        { R"({"chorus_sync":1,"chorus_tempo":7})", 1.0f },
        { R"({"chorus_sync":2,"chorus_tempo":7})", 2.0f / 3.0f }, // dotted: 3 beats
        { R"({"chorus_sync":3,"chorus_tempo":7})", 1.5f },        // triplet: 4/3 beats
        { R"({"chorus_sync":4,"chorus_tempo":7})", 1.0f },        // key-tracked: played as tempo
        { R"({"chorus_sync":null,"chorus_frequency":3})", 0.125f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (vitalRateHz (json (c.settings), "chorus_"), c.hz) << c.settings;
}

TEST (VitalShapes, SettingReaders)
{
    // 1e999 is too large for a double, so "e" falls back to the default like null and missing
    // keys, while the numeric string "3.5" is parsed.
    const auto s = json (R"({"a":2.5,"b":true,"c":"3.5","d":null,"e":1e999,"f":0.5,"t":2})");
    EXPECT_EQ (readVitalNumber (s, "a", 7), 2.5);
    EXPECT_EQ (readVitalNumber (s, "b", 7), 1.0);
    EXPECT_EQ (readVitalNumber (s, "c", 7), 3.5);
    EXPECT_EQ (readVitalNumber (s, "d", 7), 7.0);
    EXPECT_EQ (readVitalNumber (s, "e", 7), 7.0);
    EXPECT_EQ (readVitalNumber (s, "missing", 7), 7.0);
    EXPECT_EQ (readVitalNumber (juce::var(), "a", 7), 7.0);
    EXPECT_TRUE (readVitalFlag (s, "b"));
    EXPECT_FALSE (readVitalFlag (s, "f"));
    EXPECT_FALSE (readVitalFlag (s, "d"));
    // Times are the setting to the fourth power, at most 32: 2 gives 16, and 2.5 would give about
    // 39. The default is raised as well, so 0.5 gives 0.0625.
    EXPECT_EQ (readVitalEnvTime (s, "", "t", 0), 16.0);
    EXPECT_EQ (readVitalEnvTime (s, "", "a", 0), 32.0);
    EXPECT_EQ (readVitalEnvTime (s, "", "missing", 0.5), 0.0625);

    EXPECT_NEAR (midiNoteToHz (60), 261.6256, 1e-3);
    // Indexes outside the table are held to its ends.
    EXPECT_EQ (vitalTempoBeats (-3), 0.0);
    EXPECT_EQ (vitalTempoBeats (4), 16.0);
    EXPECT_EQ (vitalTempoBeats (99), 0.0625);
}

TEST (VitalShapes, DecodesSixteenBitSamples)
{
    // Samples are divided by 32768, so the lowest value reaches -1 exactly and the highest stays
    // just below 1.
    const auto samples = decodeVitalSamples (shortsBase64 ({ 0, 16384, -32768, 32767 }));
    EXPECT_EQ (samples, (std::vector<float> { 0.0f, 0.5f, -1.0f, 32767.0f / 32768.0f }));

    // The length is passed because the text starts with a zero byte. Bytes 00 40 are 16384 in
    // little-endian order, hence 0.5, and the odd third byte is dropped.
    const auto oddBytes = juce::Base64::toBase64 ("\x00\x40\x01", 3);
    EXPECT_EQ (decodeVitalSamples (oddBytes), (std::vector<float> { 0.5f }));

    // A bad character after valid text yields nothing, not the part before it.
    EXPECT_TRUE (decodeVitalSamples (shortsBase64 ({ 1, 2, 3, 4 }) + "!!!!").empty());
    EXPECT_TRUE (decodeVitalSamples ({}).empty());
}

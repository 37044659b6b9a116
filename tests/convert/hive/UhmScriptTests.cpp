/*
 * Runs .uhm scripts from text and checks the frames they leave: parsing of lines and comments,
 * each command, imports, and the accounting of work. The run helper bundles the outputs of
 * runUhmScript, and the tests then look at single samples or at the peak of a frame. Many scripts
 * write a constant or the frame number, so that one sample shows where a frame came from. The last
 * tests concern the budget, a count that goes down as commands run and ends the script once it
 * falls below zero.
 */
#include "convert/hive/UhmScript.h"

#include "TestSupport.h"
#include "TestWavFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace nemra
{
namespace uhmScriptTests
{
namespace
{

constexpr int N = UhmScript::frameSize;

struct Run
{
    bool ok = false;
    std::vector<float> frames;
    int count = 0;
    juce::String error;

    // Does not check its range: frame must be below count and i below N. After a failed run there
    // are no frames to read.
    float at (int frame, int i) const { return frames[(size_t) frame * N + (size_t) i]; }

    float peak (int frame) const
    {
        float p = 0.0f;
        for (int i = 0; i < N; ++i)
            p = std::max (p, std::abs (at (frame, i)));
        return p;
    }
};

// On failure the result keeps its defaults, a count of 0 and no frames, because the runner leaves
// its outputs alone. Passing a budget lets the caller read what is left of it afterwards.
Run run (const juce::String& text, const juce::File& folder = {}, UhmBudget* budget = nullptr)
{
    Run r;
    r.ok = runUhmScript (text, folder, r.frames, r.count, r.error, 0, budget);
    return r;
}

TEST (UhmScript, FrameCount)
{
    // The count is held within 1 to 256, and a script that never sets it gets 256. Text that is
    // not a number acts like 0 and so ends up as 1.
    const struct { const char* text; int frames; } cases[] = {
        { "NumFrames=64", 64 }, { "numframes=0", 1 }, { "numframes=999", 256 }, { "numframes = 12", 12 },
        { "", 256 }, { "numframes=-5", 1 }, { "numframes=x", 1 },
    };

    for (const auto& c : cases)
    {
        const auto r = run (c.text);
        ASSERT_TRUE (r.ok) << c.text;
        EXPECT_EQ (r.count, c.frames) << c.text;
        EXPECT_EQ (r.frames.size(), (size_t) c.frames * N) << c.text;
        // Frames that no command has written are silent.
        EXPECT_EQ (r.peak (c.frames - 1), 0.0f);
    }
}

TEST (UhmScript, LineParsing)
{
    UhmCommand c;
    // Command names come out in lower case and options are found in any case, but option values
    // keep their spelling. Options may follow the quoted text, "=" inside the quotes belongs to
    // the formula, and a word without "=" is dropped.
    ASSERT_TRUE (parseUhmLine ("  Wave  start = 3 End=  9 blend=Add junk \"sin(x) = 1\" tail=2 ", c));
    EXPECT_EQ (c.name, "wave");
    EXPECT_TRUE (c.hasFormula);
    EXPECT_EQ (c.formula, "sin(x) = 1");
    EXPECT_EQ (c.intOption ("START", -1), 3);
    EXPECT_EQ (c.intOption ("end", -1), 9);
    EXPECT_EQ (c.option ("blend"), "Add");
    EXPECT_EQ (c.option ("tail"), "2");
    EXPECT_FALSE (c.has ("junk"));

    ASSERT_TRUE (parseUhmLine ("NumFrames=64", c));
    EXPECT_EQ (c.name, "numframes");
    EXPECT_EQ (c.value, "64");

    // A quote that is never closed runs to the end of the line.
    ASSERT_TRUE (parseUhmLine ("import \"a b.wav", c));
    EXPECT_EQ (c.formula, "a b.wav");

    EXPECT_FALSE (parseUhmLine ("   \t ", c));

    // Blanks around "=" go in one pass however many there are.
    const auto blanks = juce::String::repeatedString (" ", 300'000);
    ASSERT_TRUE (parseUhmLine ("move to" + blanks + "=" + blanks + "7 start" + blanks + "=2", c));
    EXPECT_EQ (c.intOption ("to", -1), 7);
    EXPECT_EQ (c.intOption ("start", -1), 2);
}

TEST (UhmScript, CommentsAndQuotes)
{
    // "//" inside the quotes is formula text, after them a comment; typographic quotes read as plain.
    auto r = run (juce::String::fromUTF8 ("wave start=0 end=0 \"1\" // end=5\n"
                                          "wave start=1 end=1 \xe2\x80\x9c" "0.25\xe2\x80\x9d\n"
                                          "/* wave \"9\" */ wave start=2 end=2 \"2\"\n"
                                          "wave start=3 end=3 \"3\" /* unterminated\n"
                                          "wave \"4\""));
    ASSERT_TRUE (r.ok) << r.error;
    EXPECT_EQ (r.at (0, 100), 1.0f);
    EXPECT_EQ (r.at (1, 100), 0.25f);
    EXPECT_EQ (r.at (2, 100), 2.0f);
    EXPECT_EQ (r.at (3, 100), 3.0f);
    EXPECT_EQ (r.peak (4), 0.0f);
    EXPECT_EQ (r.peak (5), 0.0f);

    // The slashes are kept as part of the formula, so it fails as a whole and is not cut down to a
    // valid "1".
    r = run ("wave \"1//2\"");
    EXPECT_FALSE (r.ok);
    EXPECT_EQ (r.error, "cannot read \"1//2\"");

    // A comment opener formed where a comment was removed counts as well.
    r = run ("wave start=0 end=0 \"1\"\n//*x*/*\nwave \"5\"*/\nwave start=1 end=1 \"7\"");
    ASSERT_TRUE (r.ok) << r.error;
    EXPECT_EQ (r.at (1, 0), 7.0f);
    EXPECT_EQ (r.peak (2), 0.0f);
}

TEST (UhmScript, WaveWritesItsRangeOnly)
{
    auto r = run ("wave start=0 end=3 \"sin(2*pi*phase)\"");
    ASSERT_TRUE (r.ok);
    ASSERT_EQ (r.count, 256);
    for (int f = 0; f < 4; ++f)
        EXPECT_FLOAT_EQ (r.at (f, 512), 1.0f);
    for (int f = 4; f < 256; ++f)
        ASSERT_EQ (r.peak (f), 0.0f) << f;

    // Positions come from the unclipped ends; frames outside 0..255 are left out.
    r = run ("wave end=300 \"table\"");
    // table is the position between start and end, here 0/300 for frame 0 and 255/300 for frame
    // 255.
    EXPECT_EQ (r.at (0, 0), 0.0f);
    EXPECT_FLOAT_EQ (r.at (255, 0), 255.0f / 300.0f);

    // A reversed range runs from frame 10 down to 5. Frame 8 is two of five steps along, so table
    // is 0.4 and the sample 1.4.
    r = run ("wave start=10 end=5 \"table + 1\"");
    EXPECT_FLOAT_EQ (r.at (10, 0), 1.0f);
    EXPECT_FLOAT_EQ (r.at (5, 0), 2.0f);
    EXPECT_FLOAT_EQ (r.at (8, 0), 1.4f);
    EXPECT_EQ (r.peak (4), 0.0f);
    EXPECT_EQ (r.peak (11), 0.0f);

    // The distance between these ends is 4294967295, too large for a 32-bit int, and frame 0 lies
    // 2147483648 steps into it.
    r = run ("wave start=-2147483648 end=2147483647 \"table\"");
    ASSERT_TRUE (r.ok);
    EXPECT_NEAR (r.at (0, 0), 2147483648.0 / 4294967295.0, 1e-7);
    EXPECT_NEAR (r.at (255, 0), 2147483903.0 / 4294967295.0, 1e-7);
}

TEST (UhmScript, WaveBlendsDirectionsAndState)
{
    // Adding 0 keeps the 0.5. An unknown blend name acts as replace, and x is the value already
    // there, so the last line gives 1.5 and not 2.
    auto r = run ("numframes=1\nwave \"0.5\"\nwave blend=add \"0\"\nwave blend=foo \"x * 3\"");
    EXPECT_EQ (r.at (0, 7), 1.5f);

    r = run ("numframes=1\nwave \"index\"\nwave \"main_fi(frame, index - 1) + 1000 * main\"");
    EXPECT_EQ (r.at (0, 0), 2047.0f + 0.0f);      // index -1 wraps to the old last sample
    EXPECT_EQ (r.at (0, 1), 2047.0f + 1000.0f);   // sample 0 is already new
    EXPECT_EQ (r.at (0, 2), 2047.0f + 1000.0f + 2000.0f);

    // y is the sample written just before. Going backward, the last sample comes first and gets 1,
    // and the count reaches N at sample 0.
    r = run ("numframes=1\nwave direction=Backward \"y + 1\"");
    EXPECT_EQ (r.at (0, N - 1), 1.0f);
    EXPECT_EQ (r.at (0, 0), (float) N);

    // With a filter the first pass runs y up to 2,048 before the second writes.
    r = run ("numframes=1\nwave \"y + 1 + 0 * lowpass(x, 0.5, 0)\"");
    EXPECT_EQ (r.at (0, 0), (float) N + 1.0f);

    // a is already in the frame and b is blended into it. divide is not a plain quotient: 0.5 by
    // 0.5 gives 0.25, not 1. max compares magnitudes but keeps the sign, so -0.75 wins over 0.25.
    const struct { const char* blend; float a, b, out; } blends[] = {
        { "add", 0.5f, 0.25f, 0.75f }, { "sub", 0.5f, 0.25f, 0.25f }, { "multiply", 0.5f, -0.5f, -0.25f },
        { "multiplyabs", 0.5f, -0.5f, 0.25f }, { "divide", 0.5f, -0.5f, -0.25f }, { "divide", 0.5f, 0.5f, 0.25f },
        { "divideabs", -0.5f, 0.5f, -0.25f }, { "min", 0.5f, -0.25f, -0.25f }, { "max", 0.5f, -0.25f, 0.5f },
        { "MAX", -0.75f, 0.25f, -0.75f }, { "replace", 0.5f, 0.125f, 0.125f },
    };
    for (const auto& b : blends)
    {
        r = run ("numframes=1\nwave \"" + juce::String (b.a) + "\"\nwave blend=" + b.blend + " \"" + juce::String (b.b) + "\"");
        EXPECT_FLOAT_EQ (r.at (0, 3), b.out) << b.blend;
    }
}

TEST (UhmScript, SpectrumAndPhase)
{
    // By default spectrum starts at harmonic 1. Both sines vanish, but the constant 0.5, which
    // sits in bin 0, stays.
    auto r = run ("numframes=1\nwave \"0.5 + sin(2*pi*phase) + 0.3 * sin(6*pi*phase)\"\nspectrum \"0\"");
    for (int i = 0; i < N; i += 97)
        EXPECT_NEAR (r.at (0, i), 0.5, 1e-5);

    // With lowest=0 the constant is cleared as well.
    r = run ("numframes=1\nwave \"0.5 + sin(2*pi*phase)\"\nspectrum lowest=0 \"0\"");
    EXPECT_LT (r.peak (0), 1e-5f);

    // Phase 0 turns the sine into a cosine of the same amplitude.
    r = run ("numframes=1\nwave \"sin(2*pi*phase)\"\nphase \"0\"");
    EXPECT_NEAR (r.at (0, 0), 1.0, 1e-4);
    EXPECT_NEAR (r.at (0, 512), 0.0, 1e-4);

    // A harmonic written by magnitude; a negative magnitude flips its sign.
    r = run ("numframes=1\nspectrum \"select(index == 2, -0.5, 0)\"");
    // Sample 256 is a quarter of a cycle for harmonic 2, where a sine peaks, so the magnitude of
    // -0.5 shows directly.
    EXPECT_NEAR (r.at (0, 256), -0.5, 1e-4);
}

TEST (UhmScript, Normalize)
{
    // -6 dB is 10^(-6/20) = 0.5011872. Each frame gets its own gain here, so a quiet and a loud
    // one end up equal, while the silent third frame must stay silent.
    auto r = run ("numframes=3\nwave start=0 end=0 \"0.1*sin(2*pi*phase)\"\nwave start=1 end=1 \"3*sin(2*pi*phase)\"\n"
                  "normalize metric=peak db=-6");
    EXPECT_NEAR (r.peak (0), 0.5011872, 1e-6);
    EXPECT_NEAR (r.peak (1), 0.5011872, 1e-6);
    EXPECT_EQ (r.peak (2), 0.0f);

    // With base=all a single gain is taken from the loudest frame, so the second stays at half the
    // level of the first.
    r = run ("numframes=2\nwave start=0 end=0 \"sin(2*pi*phase)\"\nwave start=1 end=1 \"0.5*sin(2*pi*phase)\"\n"
             "normalize metric=PEAK base=all db=-6");
    EXPECT_NEAR (r.peak (0), 0.5011872, 1e-6);
    EXPECT_NEAR (r.peak (1), 0.5011872 / 2, 1e-6);

    // Peak-to-peak starts from 0, so an all-positive frame measures 0 to its maximum.
    r = run ("numframes=1\nwave \"0.5\"\nnormalize metric=ptp");
    // A span of 0.5 is brought to 2, the span of a wave from -1 to 1, which makes the gain 4.
    EXPECT_FLOAT_EQ (r.at (0, 9), 2.0f);

    // With no options the measure is RMS and the target that of a full sine, 1/sqrt(2), so this
    // sine is left as it is.
    r = run ("numframes=1\nwave \"sin(2*pi*phase)\"\nnormalize");
    double sum = 0;
    for (int i = 0; i < N; ++i)
        sum += (double) r.at (0, i) * r.at (0, i);
    EXPECT_NEAR (std::sqrt (sum / N), 0.7071067811865476, 1e-6);

    // The target is 2/pi, the mean magnitude of a full sine, raised by 6 dB, a factor of 10^0.3.
    // The measure ignores the sign but the sample keeps it.
    r = run ("numframes=1\nwave \"-0.25\"\nnormalize metric=average db=6");
    EXPECT_NEAR (r.at (0, 0), -0.6366197723675814 * std::pow (10.0, 0.3), 1e-6);
}

TEST (UhmScript, MoveAndInterpolate)
{
    // Source and destination overlap. The frames have to be copied out before any is written, or
    // the 1 from frame 0 would spread through all of them.
    auto r = run ("wave start=0 end=4 \"frame + 1\"\nmove start=0 end=3 to=1");
    for (int f = 0; f < 5; ++f)
        EXPECT_EQ (r.at (f, 0), f == 0 ? 1.0f : (float) f) << f;

    // The reversed range stores frames 3 to 0 at 10 to 13 of aux1, and the second move adds them
    // to the main table at 20. Frame 10 of the main table stays silent because the first move went
    // to aux1.
    r = run ("wave start=0 end=3 \"frame + 1\"\nmove start=3 end=0 to=10 target=aux1\nmove source=aux1 start=10 end=13 to=20 blend=add");
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ (r.at (20 + j, 0), 4.0f - j);
    EXPECT_EQ (r.peak (10), 0.0f);

    // The first move maps each frame onto itself through the extremes of int and must neither
    // overflow nor change anything. In the second, source -1 does not exist, so 254 stays silent
    // and only frame 0 arrives, at 255.
    r = run ("wave start=0 end=0 \"1\"\nmove start=-2147483648 end=2147483647 to=-2147483648\nmove start=-1 end=0 to=254");
    EXPECT_EQ (r.peak (254), 0.0f);
    EXPECT_EQ (r.at (255, 0), 1.0f);

    // Each frame between takes the nearer end. The middle is 127.5, so 127 still copies the first
    // frame and 128 the last.
    r = run ("wave start=0 end=0 \"1\"\nwave start=255 end=255 \"-1\"\ninterpolate start=0 end=255 type=switch");
    for (int f = 1; f < 128; ++f)
        ASSERT_EQ (r.at (f, 5), 1.0f) << f;
    for (int f = 128; f < 255; ++f)
        ASSERT_EQ (r.at (f, 5), -1.0f) << f;

    // Neighbouring ends have nothing between them, and the ends themselves are never written.
    r = run ("wave start=0 end=0 \"1\"\ninterpolate start=0 end=1");
    EXPECT_EQ (r.peak (1), 0.0f);

    // Without a range it spans the whole table, here frames 0 to 4, in steps of a quarter.
    r = run ("numframes=5\nwave start=0 end=0 \"1\"\nwave start=4 end=4 \"-1\"\ninterpolate");
    EXPECT_FLOAT_EQ (r.at (1, 0), 0.5f);
    EXPECT_FLOAT_EQ (r.at (2, 0), 0.0f);
    EXPECT_FLOAT_EQ (r.at (3, 0), -0.5f);

    // A spectral blend moves the magnitude of a harmonic half way.
    r = run ("numframes=3\nwave start=0 end=0 \"sin(2*pi*phase)\"\nwave start=2 end=2 \"0.5*sin(2*pi*phase)\"\n"
             "interpolate type=spectral");
    // The two magnitudes are 1 and 0.5, so the middle frame gets 0.75.
    EXPECT_NEAR (r.peak (1), 0.75, 1e-4);

    r = run ("numframes=3\nwave start=0 end=0 \"0.5 + sin(2*pi*phase)\"\nwave start=2 end=2 \"sin(2*pi*phase)\"\n"
             "interpolate type=zerophase");
    EXPECT_NEAR (r.at (1, 0), 0.0, 1e-4);  // sine phase, no DC
    EXPECT_NEAR (r.at (1, 512), 1.0, 1e-4);
}

TEST (UhmScript, RandomNumbersAreSeeded)
{
    const auto a = run ("numframes=2\nseed=5\nwave \"rand + rands + randf\"");
    const auto b = run ("numframes=2\nseed=5\nwave \"rand + rands + randf\"");
    const auto c = run ("numframes=2\nseed=6\nwave \"rand + rands + randf\"");
    EXPECT_EQ (a.frames, b.frames);
    EXPECT_NE (a.frames, c.frames);

    std::mt19937 g (0);
    const double first = uhmRandom (g);
    EXPECT_GE (first, 0.0);
    EXPECT_LT (first, 1.0);

    std::mt19937 h (0);
    const std::uint64_t x = h(), y = h();
    // Two 32-bit draws form one 53-bit number: 21 bits of the first below all 32 of the second.
    // Dividing by 2^53 keeps the result below 1. The order of the draws matters, since swapping
    // them would change what every seeded script produces.
    EXPECT_EQ (first, (double) ((y << 21) + (x >> 11)) / 9007199254740992.0);
}

TEST (UhmScript, Envelope)
{
    const auto r = run ("numframes=1\nenvelope curve=quad l0=0 l1=1 l2=0.5 t1=0.5 t2=0.5\nwave \"env(phase * 2)\"");
    EXPECT_NEAR (r.at (0, 256), 0.25, 1e-6); // time 0.25: half of segment 1, squared
    // Time 0.75 is half way through the second segment, from 1 down to 0.5. The squared curve has
    // covered a quarter of the drop by then, giving 0.875.
    EXPECT_NEAR (r.at (0, 768), 1.0 - 0.5 * 0.25, 1e-6);
    EXPECT_NEAR (r.at (0, 1536), 0.5, 1e-6); // after the last segment
}

TEST (UhmScript, ErrorsEndTheRun)
{
    // Markers that must survive: although the first line of the script works, a run that fails
    // later hands over nothing.
    std::vector<float> frames { 1.0f };
    int count = 7;
    juce::String error;
    EXPECT_FALSE (runUhmScript ("wave start=0 end=0 \"1\"\nwave \"\"", {}, frames, count, error, 0));
    EXPECT_EQ (error, "cannot read \"\"");
    EXPECT_EQ (count, 7);
    EXPECT_EQ (frames.size(), 1u);

    // Commands that are unknown or lack their quoted text are skipped.
    auto r = run ("wave start=0 end=0\nfoo \"x\"\nimport\ninfo \"anything\"\nexport \"x\"\nwave start=0 end=0 \"1\"");
    EXPECT_TRUE (r.ok);
    EXPECT_EQ (r.at (0, 0), 1.0f);

    // Non-finite samples leave the run as 0.
    r = run ("numframes=1\nwave \"1 / (index - 3)\"\nwave start=0 end=0 blend=add \"0\"");
    // Index 3 divides by 0 and is infinite. Its neighbour, 1 / (4 - 3), passes through unchanged.
    EXPECT_EQ (r.at (0, 3), 0.0f);
    EXPECT_EQ (r.at (0, 4), 1.0f);
}

TEST (UhmScript, ImportsFromTheFolder)
{
    const auto folder = test::makeTempFolder ("uhm-import");
    folder.getChildFile ("sub").createDirectory();
    folder.getChildFile ("sub/two.uhm").replaceWithText ("numframes=2\nwave \"frame + 1\"");
    folder.getChildFile ("self.uhm").replaceWithText ("numframes=1\nimport \"self.uhm\" blend=add\nwave blend=add \"1\"");

    // start and end choose rows of the imported table, and from is the first destination. The
    // second import takes only row 1, the value 2, to frame 20. In the third, row -1 would go to
    // frame -1 and drops out, rows 0 and 1 go to frames 0 and 1, and rows 2 to 5 do not exist in a
    // two-frame script. Backslashes and differing case still find the file.
    auto r = run ("import \"sub\\two.uhm\" from=10\nimport \"SUB/Two.uhm\" start=1 from=20\nimport \"sub/two.uhm\" start=-1 end=5 from=-1",
                  folder);
    ASSERT_TRUE (r.ok) << r.error;
    EXPECT_EQ (r.at (10, 0), 1.0f);
    EXPECT_EQ (r.at (11, 0), 2.0f);
    EXPECT_EQ (r.at (20, 0), 2.0f);
    EXPECT_EQ (r.peak (21), 0.0f);
    EXPECT_EQ (r.at (0, 0), 1.0f); // rows whose source or destination is negative are left out
    EXPECT_EQ (r.at (1, 0), 2.0f);
    EXPECT_EQ (r.peak (2), 0.0f);

    // Runs at depth 4 skip their imports: the four nested runs each add 1.
    r = run ("import \"self.uhm\"", folder);
    ASSERT_TRUE (r.ok) << r.error;
    EXPECT_EQ (r.at (0, 0), 4.0f);

    r = run ("import \"missing.wav\"", folder);
    EXPECT_FALSE (r.ok);
    EXPECT_EQ (r.error, "import missing.wav: not found: " + folder.getChildFile ("missing.wav").getFullPathName());

    const auto outside = folder.getParentDirectory().getChildFile ("outside.uhm");
    // Three ways out of the folder: straight up, by absolute path, and down first and then up
    // twice.
    for (const auto& path : { juce::String ("../outside.uhm"), outside.getFullPathName(), juce::String ("sub/../../outside.uhm") })
    {
        r = run ("import \"" + path + "\"", folder);
        EXPECT_FALSE (r.ok) << path;
        EXPECT_TRUE (r.error.startsWith ("import " + path + ": not found: ")) << r.error;
    }

    folder.deleteRecursively();
}

TEST (UhmScript, WorkBudgetStopsHeavyScripts)
{
    const auto folder = test::makeTempFolder ("uhm-budget");
    // Each run starts 20 more. The depth limit alone would still allow 1 + 20 + 400 + 8000 runs,
    // so it takes the budget to stop this.
    folder.getChildFile ("bomb.uhm").replaceWithText (juce::String::repeatedString ("import \"bomb.uhm\"\n", 20));

    auto r = run ("import \"bomb.uhm\"", folder);
    EXPECT_FALSE (r.ok);
    // Only contained, because each import on the way up may put its own prefix before the message.
    EXPECT_TRUE (r.error.contains (kUhmBudgetError)) << r.error;

    UhmBudget small;
    // Each of the two lines evaluates 256 * 2048 = 524,288 samples, so together they pass a
    // million even at one unit per sample.
    small.work = 1'000'000;
    r = run ("wave \"sin(x)\"\nwave \"sin(x)\"", {}, &small);
    EXPECT_FALSE (r.ok);
    EXPECT_EQ (r.error, kUhmBudgetError);

    folder.deleteRecursively();
}

// What a script spends beyond its commands: the run, its bytes and its lines.
std::int64_t runOverhead (const juce::String& text)
{
    // Bytes are counted in UTF-8, not characters, and the lines are those left by prepareUhmLines,
    // so a change there moves this figure too.
    return uhmwork::run + (std::int64_t) text.getNumBytesAsUTF8() * uhmwork::scriptByte
         + (std::int64_t) prepareUhmLines (text).size() * uhmwork::line;
}

TEST (UhmScript, EveryCommandSpendsTheWorkItDoes)
{
    using namespace uhmwork;
    // 64 bits wide, so that the products in the table are not computed in int.
    constexpr std::int64_t F = N;           // samples of a frame
    // Bins from the constant up to half the sample rate, both included, which makes 1025.
    constexpr std::int64_t B = N / 2 + 1;   // bins of a frame
    // Work spent by one line under 8 frames.
    const struct { const char* line; std::int64_t work; } cases[] = {
        { "normalize", 2 * 8 * F * sample },                     // measured, then scaled
        { "normalize start=2 end=3 base=all", 2 * 2 * F * sample },
        { "move start=0 end=3 to=1", 2 * 4 * F * sample },       // copied out, blended in
        { "move start=0 end=3 to=254", 2 * 2 * F * sample },     // only destinations inside the table
        { "move to=300", 0 },
        { "interpolate start=0 end=5", 6 * F * sample },         // four frames written from two copied ends
        { "interpolate start=0 end=5 type=switch", 6 * F * sample },
        { "interpolate start=0 end=5 type=spectral", 6 * F * sample + setup + 6 * transform + 2 * 4 * B * bin },
        { "interpolate start=0 end=1", 0 },
        { "seed=3", seed },
        { "wave \"0\"", setup + 8 * F * (node + sample) },
        { "wave start=300 end=400 \"0\"", setup },
        { "wave \"sin(x) + lowpass(x, 0.5, 0.5) ^ 2\"",                   // a filter: two passes
          setup + 8 * F * (2 * (6 * node + 2 * callNode + filterNode) + sample) },
        { "spectrum \"0\"", setup + 8 * (1024 * node + 2 * transform + B * bin) },
        { "envelope l0=1 t1=2", 0 },
    };
    for (const auto& c : cases)
    {
        const auto text = juce::String ("numframes=8\n") + c.line;
        UhmBudget budget;
        const auto r = run (text, {}, &budget);
        ASSERT_TRUE (r.ok) << c.line << ": " << r.error;
        // The budget counts down, so the work spent is the starting amount less what is left.
        EXPECT_EQ (kUhmWorkBudget - budget.work, runOverhead (text) + c.work) << c.line;
    }

    // 1,000 normalize lines (10 KB) ask for more than a load may do, and stop at the first line over.
    const auto normalizeLines = juce::String::repeatedString ("normalize\n", 1000);
    const std::int64_t perLine = 2 * 256 * F * sample;
    UhmBudget budget;
    const auto r = run (normalizeLines, {}, &budget);
    EXPECT_FALSE (r.ok);
    EXPECT_EQ (r.error, kUhmBudgetError);
    const std::int64_t available = kUhmWorkBudget - runOverhead (normalizeLines);
    // The quotient is the number of lines that fit. The line that goes over is charged as well,
    // hence the one added.
    EXPECT_EQ (kUhmWorkBudget - budget.work, runOverhead (normalizeLines) + (available / perLine + 1) * perLine);

    for (const auto* heavy : { "move start=0 end=255\n", "interpolate start=0 end=255\n", "seed=1\n",
                               "interpolate start=0 end=255 type=switch\n" })
    {
        // Far more repeats than the budget allows, so the run has to break off early and not work
        // through them all.
        const auto lines = juce::String::repeatedString (heavy, 200'000);
        EXPECT_EQ (run (lines).error, kUhmBudgetError) << heavy;
    }
}

TEST (UhmScript, EachKindOfWorkAloneAndMixedExhaustsOneBudget)
{
    const auto folder = test::makeTempFolder ("uhm-work");
    // One silent frame, so importing it costs little beyond starting a run.
    folder.getChildFile ("Empty.uhm").replaceWithText ("numframes=1");
    ASSERT_TRUE (test::writeSineTableFile (folder.getChildFile ("Cycle.wav")));

    // Each line repeated until a budget of 50 million units (some 50 ms of work) runs out.
    constexpr std::int64_t limit = 50'000'000;
    // Some lines are chosen to isolate one cost: the unknown command does nothing, and the
    // spectrum at 300 to 400 lies outside the table and pays only for preparing its formula.
    const struct { const char* kind; const char* line; } cases[] = {
        { "lines", "foo bar=1\n" },
        { "formula setup", "spectrum start=300 end=400 \"0\"\n" },
        { "seed", "seed=1\n" },
        { "wave", "wave \"sin(x)\"\n" },
        { "spectrum", "spectrum \"x\"\n" },
        { "phase", "phase \"x\"\n" },
        { "normalize", "normalize\n" },
        { "move", "move start=0 end=255\n" },
        { "interpolate", "interpolate start=0 end=255\n" },
        { "switch", "interpolate start=0 end=255 type=switch\n" },
        { "spectral", "interpolate start=0 end=255 type=spectral\n" },
        { "import script", "import \"Empty.uhm\"\n" },
        { "import audio", "import \"Cycle.wav\" blend=add\n" },
    };

    for (const auto& c : cases)
    {
        UhmBudget budget;
        budget.root = folder;
        budget.work = limit;
        // With 40,000 repeats, a line passes the limit once it costs more than 50,000,000 / 40,000
        // = 1250 units, its share of the overhead included.
        const auto r = run (juce::String::repeatedString (c.line, 40'000), folder, &budget);
        EXPECT_FALSE (r.ok) << c.kind;
        EXPECT_TRUE (r.error.endsWith (kUhmBudgetError)) << c.kind << ": " << r.error;
        EXPECT_LT (budget.work, 0) << c.kind;
    }

    // Three kinds, each well within the budget alone, exhaust it together.
    const juce::String parts[] = { juce::String::repeatedString ("normalize\n", 10),
                                   juce::String::repeatedString ("seed=1\n", 500),
                                   juce::String::repeatedString ("import \"Empty.uhm\"\n", 4) };
    juce::String mixed;
    for (const auto& part : parts)
    {
        // A fresh budget for each part, so none of them is charged for the one before.
        UhmBudget budget;
        budget.root = folder;
        budget.work = limit;
        const auto r = run (part, folder, &budget);
        EXPECT_TRUE (r.ok) << part.substring (0, 20) << r.error;
        EXPECT_GT (budget.work, 0);
        // Each part ends in a line break, so they can be joined without running two commands
        // together.
        mixed << part;
    }
    // Full again, but now shared by the three parts, which shows that all kinds of work draw on
    // one count and not on limits of their own.
    UhmBudget budget;
    budget.root = folder;
    budget.work = limit;
    const auto r = run (mixed, folder, &budget);
    EXPECT_FALSE (r.ok);
    EXPECT_TRUE (r.error.endsWith (kUhmBudgetError)) << r.error;

    folder.deleteRecursively();
}

} // namespace
} // namespace uhmScriptTests
} // namespace nemra

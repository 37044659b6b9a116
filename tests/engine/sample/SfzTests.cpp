/*
 * Checks the SFZ reader from single note names and text lines up to whole instruments, then the
 * choice of regions for a played note. The first two tests call parseSfzNote and tokenizeSfz
 * directly; the others use a fixture that puts one real WAV into a temporary folder, since a
 * region whose sample cannot be found is dropped from the instrument. Text goes through parse()
 * and files through loadSfzFile(), and both report into the fixture's list of notes. Only parse()
 * empties that list, so a test that calls loadSfzFile() and then checks the notes depends on what
 * ran before it.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"

#include "engine/sample/MultiSampleInstrument.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/stat.h>

#include <limits>

namespace sfzTests
{

using namespace nemra::dsp;

namespace
{

using Tokens = std::vector<std::pair<std::string, std::string>>;

// Octave -1 starts at 0, so c4 is (4 + 1) * 12 = 60 and a0 is 12 + 9 = 21. Names and plain numbers
// differ past the top: g#9 would be 128 and gives -1, while the number 200 is clamped to 127.
// Negative numbers and unreadable text give -1.
TEST (SfzNote, NamesAndNumbers)
{
    const std::pair<const char*, int> cases[] = {
        { "c4", 60 }, { "C#4", 61 }, { "db4", 61 }, { "cs4", 61 }, { "bb3", 58 }, { "c-1", 0 },
        { " a0 ", 21 }, { "g9", 127 }, { "g#9", -1 }, { "cb-1", -1 }, { "60", 60 }, { "200", 127 },
        { "-1", -1 }, { "-5", -1 }, { "h4", -1 }, { "c", -1 }, { "c4x", -1 }, { "", -1 }, { "sample", -1 },
    };

    for (const auto& [text, expected] : cases)
        EXPECT_EQ (parseSfzNote (text), expected) << text;
}

// A value runs on until the next opcode or header, which is how "my file.wav" keeps its blank.
// Headers and opcode names come out in lower case, and a header is a pair with an empty value,
// just as "pan=" is; the angle brackets in the name tell them apart.
TEST (SfzTokenizer, HeadersOpcodesAndValuesWithBlanks)
{
    const std::pair<const char*, Tokens> cases[] = {
        { "<region> sample=my file.wav lokey=50",
          { { "<region>", "" }, { "sample", "my file.wav" }, { "lokey", "50" } } },
        { "< Group >Key=c4 <region>", { { "<group>", "" }, { "key", "c4" }, { "<region>", "" } } },
        { "sample=a=b.wav x=1", { { "sample", "a=b.wav" }, { "x", "1" } } },
        { "stray text lovel=1", { { "lovel", "1" } } },
        { "sample=a<b.wav", { { "sample", "a<b.wav" } } },   // no closing ">": the rest is value
        { "<region", {} },
        { "pan=", { { "pan", "" } } },
    };

    for (const auto& [line, expected] : cases)
        EXPECT_EQ (tokenizeSfz (line), expected) << line;
}

//==============================================================================
class SfzTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = nemra::test::makeTempFolder ("nemra_sfz");
        ASSERT_TRUE (dir.createDirectory());
        writeWav (dir.getChildFile ("a.wav"));
    }

    void TearDown() override { dir.deleteRecursively(); }

    // Returns void because the ASSERT_ macros leave the function with a plain return.
    static void writeWav (const juce::File& file, int frames = 100)
    {
        // Lets callers name files in folders that do not exist yet, such as samples/a/b.wav.
        file.getParentDirectory().createDirectory();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
        ASSERT_NE (stream, nullptr);
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        // The writer owns the stream once it has been created, so the unique_ptr has to let go or
        // the stream would be deleted twice. Releasing before the null check above would leak the
        // stream if no writer was made.
        stream.release();
        juce::AudioBuffer<float> buffer (1, frames);
        for (int i = 0; i < frames; ++i)
            buffer.setSample (0, i, 0.5f * std::sin (0.1f * static_cast<float> (i)));
        // The file is complete only when the writer is destroyed at the end of this function,
        // which is when the WAV header gets its final length.
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, frames));
    }

    // Resolves sample paths against the temporary folder. Clearing the notes first means that a
    // test may parse several texts and compare the messages of the last one alone. The null check
    // is an EXPECT_ because ASSERT_ cannot be used in a function that returns a value.
    std::shared_ptr<MultiSampleInstrument> parse (const char* text)
    {
        notes.clear();
        auto instrument = parseSfz (text, dir, "Test", notes);
        EXPECT_NE (instrument, nullptr);
        return instrument;
    }

    juce::File dir;
    juce::StringArray notes;
};

// The narrowest level that sets an opcode wins, and a new header clears its own level and those
// below it. Tune shows both: the master's 7 is replaced by 5 in the first group and is back at 7
// after the second group header.
TEST_F (SfzTest, HeaderLevelsMerge)
{
    const auto inst = parse ("pan=99 sample=a.wav\n"   // before any header: ignored
                             "<global> volume=-6 pan=10\n"
                             "<master> tune=7\n"
                             "<group> volume=-3 tune=5\n"
                             "<region> sample=a.wav\n"
                             "<group> lokey=40\n"
                             "<region> sample=a.wav transpose=2\n"
                             "<curve> volume=-20\n"
                             "<global> hivel=100\n"
                             "<region> sample=a.wav\n");
    ASSERT_EQ (inst->regions.size(), 3u);
    EXPECT_EQ (inst->name, "Test");

    const auto& r1 = inst->regions[0];   // group over master over global
    EXPECT_EQ (r1.volume, -3.0f);
    EXPECT_EQ (r1.pan, 10.0f);
    EXPECT_EQ (r1.tune, 5.0f);

    const auto& r2 = inst->regions[1];   // new group: previous group gone, master and global kept
    EXPECT_EQ (r2.volume, -6.0f);
    EXPECT_EQ (r2.tune, 7.0f);
    EXPECT_EQ (r2.loKey, 40);
    EXPECT_EQ (r2.transpose, 2);

    const auto& r3 = inst->regions[2];   // new global: master and group gone, unknown header ignored
    // A leak would show in this value: -20 if the curve line had counted, -6 if the first global
    // had survived.
    EXPECT_EQ (r3.volume, 0.0f);
    EXPECT_EQ (r3.pan, 0.0f);
    EXPECT_EQ (r3.tune, 0.0f);
    EXPECT_EQ (r3.loKey, 0);
    EXPECT_EQ (r3.hiVel, 100);
    EXPECT_TRUE (notes.isEmpty());
}

TEST_F (SfzTest, KeySetsRangeAndCentre)
{
    const auto inst = parse ("<region> sample=a.wav key=c4\n"
                             "<region> sample=a.wav key=c4 lokey=50\n"
                             "<region> sample=a.wav key=zz pitch_keycenter=a4\n");
    ASSERT_EQ (inst->regions.size(), 3u);

    // The columns are loKey, hiKey and pitchKeycenter. A key sets all three, and lokey=50 then
    // moves the lower end alone. The unreadable key=zz leaves the full range 0 to 127, and the
    // centre of a4, 69, still applies.
    const int expected[][3] = { { 60, 60, 60 }, { 50, 60, 60 }, { 0, 127, 69 } };

    for (size_t i = 0; i < 3; ++i)
    {
        const auto& r = inst->regions[i];
        EXPECT_EQ (r.loKey, expected[i][0]) << i;
        EXPECT_EQ (r.hiKey, expected[i][1]) << i;
        EXPECT_EQ (r.pitchKeycenter, static_cast<float> (expected[i][2])) << i;
    }
}

TEST_F (SfzTest, DefaultPathWithBackslashesAndComments)
{
    writeWav (dir.getChildFile ("samples/a/b.wav"));
    const auto file = dir.getChildFile ("Piano.sfz");
    // The default path is joined to the sample name as plain text, so its own trailing backslash
    // supplies the separator. The blank after that backslash must be trimmed, or the result would
    // be "samples/ a/b.wav".
    file.replaceWithText ("// a comment line\n"
                          "#define $X 1\n"
                          "<control> default_path=samples\\ \n"
                          "<region> sample=a\\b.wav // trailing comment\n"
                          "<region> sample=a//b.wav\n"   // not a comment: follows a non-blank
                          "  // <region> sample=gone.wav\n");

    const auto inst = loadSfzFile (file, notes);
    ASSERT_NE (inst, nullptr);
    EXPECT_EQ (inst->name, "Piano");
    ASSERT_EQ (inst->regions.size(), 2u);
    // Paths keep their spelling apart from the turned backslashes and the prefix, so the doubled
    // slash survives in the second region although both name the same file.
    EXPECT_EQ (inst->regions[0].path, "samples/a/b.wav");
    EXPECT_EQ (inst->regions[1].path, "samples/a//b.wav");
    EXPECT_EQ (inst->regions[0].sample, inst->regions[1].sample);   // one cached sample
    ASSERT_NE (inst->regions[0].sample, nullptr);
    // 100 is the default frame count of writeWav().
    EXPECT_EQ (inst->regions[0].sample->left.size(), 100u);
    ASSERT_NE (inst->regions[0].source, nullptr);
    EXPECT_EQ (inst->regions[0].source->length, 100);
    EXPECT_TRUE (notes.isEmpty()) << notes.joinIntoString ("\n");
}

TEST_F (SfzTest, MissingSamplesAreNoted)
{
    // A single missing file is named without a total line after it.
    auto inst = parse ("<region> sample=gone1.wav\n");
    EXPECT_TRUE (inst->regions.empty());
    EXPECT_EQ (notes, juce::StringArray ({ "Multisample: missing sample gone1.wav" }));

    // Four files are missing here. The first three are named, and the fourth appears only in the
    // total. Backslashes are already turned in the message, as in sub/g1.wav.
    inst = parse ("<region> lokey=1\n"   // no sample: skipped silently
                  "<region> sample=sub\\g1.wav\n<region> sample=g2.wav\n<region> sample=a.wav\n"
                  "<region> sample=g3.wav\n<region> sample=C:\\g4.wav\n");
    EXPECT_EQ (inst->regions.size(), 1u);
    EXPECT_EQ (notes, juce::StringArray ({ "Multisample: missing sample sub/g1.wav",
                                           "Multisample: missing sample g2.wav",
                                           "Multisample: missing sample g3.wav",
                                           "Multisample: 4 samples missing in total" }));
}

TEST_F (SfzTest, TextThatIsNotSfz)
{
    // Text without a usable region still gives an instrument, only an empty one, because parse()
    // expects a non-null result. The last text has a region header but no sample.
    for (const char* text : { "", "hello world\nthis is = not sfz", "\x01\x02<<>>==\t=<>", "<region>\n<group>" })
    {
        const auto inst = parse (text);
        EXPECT_TRUE (inst->regions.empty()) << text;
        EXPECT_TRUE (notes.isEmpty()) << text;
    }

    // A file that does not exist gives null instead of an empty instrument, and adds no note.
    EXPECT_EQ (loadSfzFile (dir.getChildFile ("none.sfz"), notes), nullptr);
    EXPECT_TRUE (notes.isEmpty());
}

// Opening a FIFO for reading blocks until something opens it for writing. Nothing does so here, so
// a loader that opened one would hang this test instead of failing it.
TEST_F (SfzTest, FifosAreNeverOpened)
{
    const auto fifoSfz = dir.getChildFile ("pipe.sfz");
    const auto fifoWav = dir.getChildFile ("pipe.wav");
    ASSERT_EQ (::mkfifo (fifoSfz.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (::mkfifo (fifoWav.getFullPathName().toRawUTF8(), 0600), 0);

    EXPECT_EQ (loadSfzFile (fifoSfz, notes), nullptr);
    EXPECT_EQ (cachedSample (fifoWav), nullptr);

    // Within an instrument the FIFO is treated like a file that is not there, with the usual note.
    const auto inst = parse ("<region> sample=pipe.wav");
    EXPECT_TRUE (inst->regions.empty());
    EXPECT_EQ (notes, juce::StringArray ({ "Multisample: missing sample pipe.wav" }));
}

// Each case adds opcodes to one region and checks the fields that result. Values that are not
// finite or not numbers leave the default, numbers out of range move to the nearest limit, and
// trailing text such as "dB" is ignored.
TEST_F (SfzTest, OpcodeValuesAreReadAndClamped)
{
    struct Case
    {
        const char* opcodes;
        std::function<bool (const SampleRegion&)> check;
    };

    // The limit for offset=1e30. Converting a float beyond the int range is undefined in C++, so
    // the value has to be limited before it is converted.
    constexpr auto intMax = std::numeric_limits<std::int32_t>::max();

    // Whole-number fields drop the fraction, so transpose=3.9 gives 3. The spellings loopstart and
    // loop_start fill the same field, and the later 10 replaces the 5. Mode and trigger names
    // match in any mix of case.
    const Case cases[] = {
        { "volume=inf tune=nan pan=-nan", [] (auto& r) { return r.volume == 0 && r.tune == 0 && r.pan == 0; } },
        { "volume=1e999 pitch_keytrack=50.5", [] (auto& r) { return r.volume == 0 && r.pitchKeytrack == 50.5f; } },
        { "pan=500 amp_veltrack=-300", [] (auto& r) { return r.pan == 100 && r.ampVeltrack == -100; } },
        { "volume=abc tune=+12.5dB", [] (auto& r) { return r.volume == 0 && r.tune == 12.5f; } },
        { "offset=1e30 end=-7.9", [=] (auto& r) { return r.offset == intMax && r.end == -1; } },
        { "offset=-5 transpose=3.9", [] (auto& r) { return r.offset == 0 && r.transpose == 3; } },
        { "seq_length=0 seq_position=-4", [] (auto& r) { return r.seqLength == 1 && r.seqPosition == 1; } },
        { "loopstart=5 loop_start=10 loopend=90", [] (auto& r) { return r.loopStart == 10 && r.loopEnd == 90; } },
        { "lovel=300 hivel=-2", [] (auto& r) { return r.loVel == 127 && r.hiVel == 0; } },
        { "ampeg_attack=-1 ampeg_sustain=250 ampeg_release=.5",
          [] (auto& r) { return r.ampegAttack == 0 && r.ampegSustain == 100 && r.ampegRelease == 0.5f; } },
        { "loop_mode=ONE_SHOT trigger=Release", [] (auto& r) { return r.loopMode == 2 && r.releaseTrigger; } },
        { "loop_mode=loop_sustain trigger=attack", [] (auto& r) { return r.loopMode == 4 && ! r.releaseTrigger; } },
        { "loop_mode=bogus group=3 off_by=4", [] (auto& r) { return r.loopMode == 0 && r.group == 3 && r.offBy == 4; } },
        { "", [] (auto& r) {
              // With no opcodes the defaults show: loVel starts at 1, not 0, and -1 stands for a
              // loop start or end that was not given.
              return r.loVel == 1 && r.hiVel == 127 && r.ampegSustain == 100 && r.ampegRelease == 0.001f
                     && r.loopStart == -1 && r.end == -1 && r.velCurve.empty(); } },
    };

    for (const auto& c : cases)
    {
        // The joined string is a temporary that lives until the end of this statement, which is
        // long enough for parse() to read its raw pointer.
        const auto inst = parse ((juce::String ("<region> sample=a.wav ") + c.opcodes).toRawUTF8());
        ASSERT_EQ (inst->regions.size(), 1u) << c.opcodes;
        EXPECT_TRUE (c.check (inst->regions[0])) << c.opcodes;
    }
}

// Points come out sorted by velocity whatever their order in the text, and a point at 127 with
// gain 1 is added when none is given. A gain of 7 is limited to 1, and a point whose gain is nan
// is dropped.
TEST_F (SfzTest, VelocityCurvePoints)
{
    const std::pair<const char*, std::vector<std::pair<int, float>>> cases[] = {
        { "amp_velcurve_64=0.5", { { 64, 0.5f }, { 127, 1.0f } } },
        { "amp_velcurve_127=0.8 amp_velcurve_1=0.1", { { 1, 0.1f }, { 127, 0.8f } } },
        { "amp_velcurve_20=nan amp_velcurve_30=7", { { 30, 1.0f }, { 127, 1.0f } } },
    };

    for (const auto& [opcodes, expected] : cases)
    {
        const auto inst = parse ((juce::String ("<region> sample=a.wav ") + opcodes).toRawUTF8());
        ASSERT_EQ (inst->regions.size(), 1u);
        std::vector<std::pair<int, float>> points;
        for (const auto& p : inst->regions[0].velCurve)
            points.emplace_back (p.velocity, p.gain);
        EXPECT_EQ (points, expected) << opcodes;
    }
}

// A region plays when key, velocity and sequence position all match. Velocity is scaled by 127 and
// rounded, so 1.0 gives 127, which fits region 0 (from 64) and not region 3 (up to 63). Region 2
// waits for a release and so is in none of the expected lists.
TEST_F (SfzTest, RegionSelection)
{
    const auto inst = parse ("<region> sample=a.wav lokey=60 hikey=62 lovel=64\n"      // 0
                             "<region> sample=a.wav seq_length=3 seq_position=2\n"     // 1
                             "<region> sample=a.wav trigger=release\n"                 // 2
                             "<region> sample=a.wav hivel=63\n");                      // 3
    ASSERT_EQ (inst->regions.size(), 4u);

    struct Case
    {
        int note;
        float velocity;
        std::uint32_t counter;
        std::vector<int> expected;
    };

    // The NaN row must act as a low velocity: region 3 starts and region 0 does not. Its counter
    // of 2 also keeps region 1 out, as 2 mod 3 plays position 3.
    const Case cases[] = {
        { 61, 1.0f, 0, { 0 } },
        { 61, 0.5f, 0, { 0 } },            // 63.5 rounds away from zero to 64
        { 61, 0.49f, 1, { 1, 3 } },        // 62.2 gives 62; counter mod 3 = 1 plays position 2
        { 200, 1.0f, 4, { 1 } },           // key clamped to 127
        { 61, 0.0f, 7, { 1, 3 } },         // velocity at least 1
        { 61, std::numeric_limits<float>::quiet_NaN(), 2, { 3 } },
    };

    for (const auto& c : cases)
    {
        // The result goes into a fixed array, and only the first n entries count. The rest stay 0,
        // which is also a valid region index.
        std::array<int, kMaxRegionVoices> out {};
        const int n = selectRegions (*inst, c.note, c.velocity, c.counter, out);
        EXPECT_EQ (std::vector<int> (out.begin(), out.begin() + n), c.expected) << c.note << " " << c.velocity;
    }

    // Works on a copy so that the parsed instrument keeps its source. Note 61 at full velocity
    // with counter 0 matched region 0 alone in the first case, so nothing is left to start.
    auto withoutSource = *inst;   // a region without playback data never starts
    withoutSource.regions[0].source = nullptr;
    std::array<int, kMaxRegionVoices> out {};
    EXPECT_EQ (selectRegions (withoutSource, 61, 1.0f, 0, out), 0);
}

// Builds random SFZ text from valid and broken pieces and checks that the fields of each resulting
// region stay in range. The fixed seed makes a failure repeatable.
TEST_F (SfzTest, RandomTextKeepsRegionsInRange)
{
    const char* headers[] = { "<region>", "<group>", "<global>", "<master>", "<control>", "<curve>", "", "<" };
    const char* names[] = { "key", "lokey", "hikey", "lovel", "hivel", "pitch_keycenter", "amp_velcurve_9",
                            "amp_velcurve_", "offset", "end", "seq_length", "seq_position", "pan", "volume",
                            "tune", "transpose", "loop_start", "default_path", "sample" };
    const char* values[] = { "c#4", "-5", "1e40", "-1e40", "nan", "inf", "200", "0.5", "", "g9", "abc", "-nan",
                             "99999999999", "a.wav", "a.wav // x", "\\", "<", "=" };
    juce::Random random (1234);
    const auto pick = [&random] (const auto& list) { return list[random.nextInt (static_cast<int> (std::size (list)))]; };
    size_t regions = 0;

    for (int round = 0; round < 200; ++round)
    {
        juce::String text;
        // nextInt (8) gives 0 to 7, and the test counts down before each pass, so the body runs
        // exactly that many times. A round may therefore parse empty text.
        for (int line = random.nextInt (8); --line >= 0;)
        {
            text << pick (headers) << " sample=a.wav";
            for (int k = random.nextInt (5); --k >= 0;)
                text << " " << pick (names) << "=" << pick (values);
            text << "\n";
        }

        const auto inst = parse (text.toRawUTF8());
        regions += inst->regions.size();

        for (const auto& r : inst->regions)
        {
            ASSERT_NE (r.sample, nullptr) << text;
            // Bounds the outer ends only. A region with loKey above hiKey would pass, as the two
            // are not compared.
            EXPECT_TRUE (r.loKey >= 0 && r.hiKey <= 127 && r.pitchKeycenter >= 0 && r.pitchKeycenter <= 127) << text;
            EXPECT_TRUE (r.loVel >= 0 && r.hiVel <= 127 && r.seqLength >= 1 && r.seqPosition >= 1 && r.offset >= 0) << text;
            EXPECT_TRUE (std::isfinite (r.pan) && std::isfinite (r.volume) && std::isfinite (r.tune)) << text;
            for (const auto& p : r.velCurve)
                EXPECT_TRUE (p.velocity >= 0 && p.velocity <= 127 && p.gain >= 0 && p.gain <= 1) << text;
        }
    }

    EXPECT_GT (regions, 50u);    // the generator reaches the region reader
}

// All nine regions match the note, so the limit alone decides. The first eight are taken in file
// order, and the ninth is dropped.
TEST_F (SfzTest, AtMostEightRegionsStart)
{
    juce::String text;
    for (int i = 0; i < 9; ++i)
        text << "<region> sample=a.wav\n";

    const auto inst = parse (text.toRawUTF8());
    ASSERT_EQ (inst->regions.size(), 9u);
    std::array<int, kMaxRegionVoices> out {};
    ASSERT_EQ (selectRegions (*inst, 60, 1.0f, 0, out), 8);
    EXPECT_EQ (out[7], 7);
}

} // namespace

} // namespace sfzTests

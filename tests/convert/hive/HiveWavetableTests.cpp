/*
 * Checks how Hive wavetables are read from audio files and .uhm scripts, along with the built-in
 * basic waves and the choice of frame groups for an oscillator. The fixture tests write their own
 * input into a temporary folder and read it back at one of three levels: readWavetableFrames for
 * raw frames, loadHiveWavetable for a named and levelled table, hiveOscillatorTable for a group
 * picked out of such a table. Failures are checked as exact error texts, since the same text has
 * to come through each level. The built-in waves need no files and are compared by value.
 */
#include "convert/hive/HiveTables.h"
#include "convert/hive/HiveWavetable.h"

#include "engine/sample/Wavetable.h"
#include "TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace nemra
{
namespace hiveWavetableTests
{
namespace
{

// Length of each frame the readers give back, even when the source was cut into shorter cycles
// such as 512 samples.
constexpr int N = 2048;

// Takes one vector per channel. The first vector's size sets the sample count, so the others must
// be at least as long. At 32 bits JUCE writes float samples, which lets a NaN reach the file.
void writeWav (const juce::File& file, const std::vector<std::vector<float>>& channels, int bits = 32)
{
    file.getParentDirectory().createDirectory();
    // JUCE's FileOutputStream appends to an existing file, so an older one has to go first.
    file.deleteFile();
    auto* stream = new juce::FileOutputStream (file);
    juce::WavAudioFormat wav;
    // The WAV header gets its final sizes when the writer is destroyed, so the file is complete
    // once this function returns.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream, 44100.0, (unsigned int) channels.size(), bits, {}, 0));
    if (writer == nullptr)
    {
        // The writer owns the stream only if it was created; after a failure the stream still
        // belongs to this function.
        delete stream;
        FAIL() << "no writer";
    }
    std::vector<const float*> data;
    for (const auto& c : channels)
        data.push_back (c.data());
    writer->writeFromFloatArrays (data.data(), (int) data.size(), (int) channels[0].size());
}

// Sums in double to keep rounding well under the 1e-5 tolerance used below. A sine of amplitude 1
// gives about 0.7071.
double frameRms (const float* s)
{
    double sum = 0;
    for (int i = 0; i < N; ++i)
        sum += (double) s[i] * s[i];
    return std::sqrt (sum / N);
}

class HiveWavetableTest : public ::testing::Test
{
protected:
    void SetUp() override { root = test::makeTempFolder ("hive-wt"); }
    void TearDown() override { root.deleteRecursively(); }

    juce::File root;
};

TEST (HiveWavetable, FrameSizeFromName)
{
    // The tag is matched without regard to case, and the last one counts, so "A-WT64-WT256" gives
    // 256. A tag followed by a letter, by 500 or by more digits than an int holds falls back to
    // 2048, as does a name without a tag.
    const struct { const char* name; int size; } cases[] = {
        { "Saw-WT512", 512 }, { "Saw-wt512", 512 }, { "Saw-WT64", 64 }, { "Saw-WT1024", 1024 }, { "Saw-WTx", 2048 },
        { "Saw-WT500", 2048 }, { "Saw", 2048 }, { "A-WT64-WT256", 256 }, { "Saw-WT99999999999", 2048 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (hiveFrameSizeFromName (c.name), c.size) << c.name;
}

TEST_F (HiveWavetableTest, AudioFilesAreCutIntoFrames)
{
    // Three cycles of 512 samples holding 0, 0.25 and 0.5. Each is flat, so stretching it to 2048
    // samples leaves the value in its middle unchanged.
    std::vector<float> ramp (512 * 3);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float) (i / 512) * 0.25f;
    writeWav (root.getChildFile ("Saw-WT512.wav"), { ramp });
    // Where file names ignore case this replaces the file above. Both hold the same samples, so
    // both cases still pass.
    writeWav (root.getChildFile ("Saw-wt512.wav"), { ramp });
    // 3000 samples hold one whole frame of 2048; the 952 left over do not make a second.
    writeWav (root.getChildFile ("Saw-WTx.wav"), { std::vector<float> (3000, 0.5f) });
    // 300 frames of input, cut down to the table limit of 256.
    writeWav (root.getChildFile ("Long.wav"), { std::vector<float> ((size_t) N * 300, 0.25f) });

    std::vector<float> left (N, 0.5f), right (N, -0.5f);
    // Must come out as a finite number. The channels hold 0.5 and -0.5, so the expected 0.5 also
    // shows that the left one is read and not the mean, which would be 0.
    left[7] = std::numeric_limits<float>::quiet_NaN();
    writeWav (root.getChildFile ("Stereo.wav"), { left, right });

    // Despite its name, sample0 is compared with sample 1000 of the first frame, and
    // lastFrameSample with sample 1000 of the last. That lies well away from the cycle edges,
    // where resampling could mix neighbouring values.
    const struct { const char* name; int frames; float sample0; float lastFrameSample; } cases[] = {
        { "Saw-WT512.wav", 3, 0.0f, 0.5f },
        { "Saw-wt512.wav", 3, 0.0f, 0.5f },
        { "Saw-WTx.wav", 1, 0.5f, 0.5f },
        { "Long.wav", 256, 0.25f, 0.25f },
        { "Stereo.wav", 1, 0.5f, 0.5f },
    };

    for (const auto& c : cases)
    {
        std::vector<float> frames;
        int count = 0;
        juce::String error;
        ASSERT_TRUE (readWavetableFrames (root.getChildFile (c.name), frames, count, error, 0)) << c.name << error;
        EXPECT_EQ (count, c.frames) << c.name;
        // Has to stop the test on a mismatch, because the next lines index by count.
        ASSERT_EQ (frames.size(), (size_t) count * N);
        EXPECT_NEAR (frames[1000], c.sample0, 1e-6) << c.name;
        EXPECT_NEAR (frames[(size_t) (count - 1) * N + 1000], c.lastFrameSample, 1e-6) << c.name;
        for (float s : frames)
            ASSERT_TRUE (std::isfinite (s)) << c.name;
    }
}

TEST_F (HiveWavetableTest, ScriptsWithInvalidUtf8Run)
{
    // Overlong forms in an option once reached juce::String through the script file's text.
    std::string script = "NumFrames=2\nwave start=0 end=1 blend=";
    for (int i = 0; i < 2000; ++i)
        script += "\xe0\x80\xaf\xc0";
    script += " \"0.5\"\n";
    // The bytes go to disk raw, as a juce::String would have to decode them first. Each repeat is
    // a three-byte overlong form followed by a lead byte that has no continuation.
    const auto file = root.getChildFile ("Bad.uhm");
    ASSERT_TRUE (file.replaceWithData (script.data(), script.size()));

    std::vector<float> frames;
    int count = 0;
    juce::String error;
    ASSERT_TRUE (readWavetableFrames (file, frames, count, error, 0)) << error;
    EXPECT_EQ (count, 2);
    EXPECT_EQ (frames[100], 0.5f);
}

TEST_F (HiveWavetableTest, ReadErrors)
{
    root.getChildFile ("notes.wav").replaceWithText ("not audio at all");
    root.getChildFile ("bad.uhm").replaceWithText ("wave \"2x\"");

    // A file that cannot be decoded is reported by name, a missing one by its full path, and a bad
    // script by the formula it could not read.
    const struct { const char* name; juce::String error; } cases[] = {
        { "notes.wav", "cannot read notes.wav" },
        { "missing.wav", "not found: " + root.getChildFile ("missing.wav").getFullPathName() },
        { "bad.uhm", "cannot read \"2x\"" },
    };

    for (const auto& c : cases)
    {
        std::vector<float> frames { 3.0f };
        // A marker value: a failed read must leave the caller's count as it was.
        int count = 9;
        juce::String error;
        EXPECT_FALSE (readWavetableFrames (root.getChildFile (c.name), frames, count, error, 0));
        EXPECT_EQ (error, c.error);
        EXPECT_EQ (count, 9);

        EXPECT_EQ (loadHiveWavetable (c.name, root, error), nullptr);
        EXPECT_EQ (error, c.error);
    }
}

TEST_F (HiveWavetableTest, LoadNormalisesAndNames)
{
    // A sine times sqrt(2) has an RMS equal to its factor, so the frames measure 0.1, 0.45 and,
    // for the unwritten third, 0. The loudest is brought to 0.9, a gain of 2, and the same gain
    // takes the first to 0.2. The balance between frames is therefore kept.
    root.getChildFile ("Sawtooth.uhm").replaceWithText ("numframes=3\n"
                                                        "wave start=0 end=0 \"0.1 * sqrt(2) * sin(2*pi*phase)\"\n"
                                                        "wave start=1 end=1 \"0.45 * sqrt(2) * sin(2*pi*phase)\"\n");
    juce::String error;
    const auto table = loadHiveWavetable ("Sawtooth.uhm", root, error);
    ASSERT_NE (table, nullptr) << error;
    EXPECT_EQ (table->name, "Hive Sawtooth");
    ASSERT_EQ (table->frameCount, 3);
    EXPECT_NEAR (frameRms (table->frame (0)), 0.2, 1e-5);
    EXPECT_NEAR (frameRms (table->frame (1)), 0.9, 1e-5);
    EXPECT_EQ (frameRms (table->frame (2)), 0.0);

    // With no loudest frame to scale by, the table must still load and stay at zero.
    root.getChildFile ("Silent.uhm").replaceWithText ("numframes=2");
    const auto silent = loadHiveWavetable ("Silent.uhm", root, error);
    ASSERT_NE (silent, nullptr);
    EXPECT_EQ (frameRms (silent->frame (0)), 0.0);
}

TEST_F (HiveWavetableTest, PathsStayInsideTheFolder)
{
    // The allowed folder is one level below root, and outside.wav lies next to it. A path that
    // escaped would therefore find a real file.
    const auto tables = root.getChildFile ("Wavetables");
    writeWav (tables.getChildFile ("a/b.wav"), { std::vector<float> (N, 0.5f) });
    writeWav (root.getChildFile ("outside.wav"), { std::vector<float> (N, 0.5f) });

    const struct { const char* path; bool found; } cases[] = {
        { "a\\b.wav", true }, { "a/b.wav", true }, { "A/B.WAV", true }, { "./a//b.wav", true },
        { "a/../a/b.wav", true }, { "../outside.wav", false }, { "a/../../outside.wav", false },
        { "c:\\x\\b.wav", false },
    };

    for (const auto& c : cases)
    {
        juce::String error;
        const auto table = loadHiveWavetable (c.path, tables, error);
        EXPECT_EQ (table != nullptr, c.found) << c.path << " " << error;
        if (! c.found)
        {
            EXPECT_TRUE (error.startsWith ("not found: ")) << error;
        }
    }

    juce::String error;
    // Absolute paths follow the same rule: refused outside the folder, accepted inside it.
    EXPECT_EQ (loadHiveWavetable (root.getChildFile ("outside.wav").getFullPathName(), tables, error), nullptr);
    EXPECT_EQ (error, "not found: " + root.getChildFile ("outside.wav").getFullPathName());
    EXPECT_NE (loadHiveWavetable (tables.getChildFile ("a/b.wav").getFullPathName(), tables, error), nullptr);

    // Imports from a script stay inside the same folder.
    tables.getChildFile ("a/imp.uhm").replaceWithText ("import \"../../outside.wav\"");
    EXPECT_EQ (loadHiveWavetable ("a/imp.uhm", tables, error), nullptr);
    EXPECT_TRUE (error.startsWith ("import ../../outside.wav: not found: ")) << error;
    // Import paths start at the script's own folder, here "a", so this one goes up to the tables
    // folder and back down without leaving it.
    tables.getChildFile ("a/imp2.uhm").replaceWithText ("import \"..\\a\\B.wav\"");
    EXPECT_NE (loadHiveWavetable ("a/imp2.uhm", tables, error), nullptr) << error;
}

TEST (HiveTables, BasicWaves)
{
    const auto sine = hiveBasicWave (0);
    EXPECT_EQ (sine->name, "Hive Sine");
    EXPECT_NEAR (sine->frame (0)[0], 0.0, 1e-6);
    // A quarter of the way through the cycle the value is -2/pi: this sine starts downwards and
    // does not reach 1.
    EXPECT_NEAR (sine->frame (0)[512], -0.6366198, 1e-6);

    const auto pulse = hiveBasicWave (3);
    const auto square = hiveBasicWave (4);
    for (int i = 0; i < N; ++i)
        ASSERT_EQ (pulse->frame (0)[i], -square->frame (0)[i]);

    const char* names[] = { "Hive Sine", "Hive Sawtooth", "Hive Triangle", "Hive Pulse", "Hive Square", "Hive Half", "Hive Narrow" };
    for (int n = 0; n < 7; ++n)
    {
        const auto wave = hiveBasicWave (n);
        EXPECT_EQ (wave->name, names[n]);
        EXPECT_EQ (wave->frameCount, 1);
        double mean = 0;
        for (int i = 0; i < N; ++i)
            mean += wave->frame (0)[i];
        EXPECT_NEAR (mean / N, 0.0, 1e-6) << n;
    }
    // Numbers outside 0 to 6 are clamped to the nearest end.
    EXPECT_EQ (hiveBasicWave (9), hiveBasicWave (6));
    EXPECT_EQ (hiveBasicWave (-2), hiveBasicWave (0));
    // The wave is 1.4 for 683 samples and -0.7 for the other 1365. As 2048 is not divisible by 3,
    // a mean of 0.7 / 2048 remains and is taken off each sample.
    EXPECT_NEAR (hiveBasicWave (5)->frame (0)[0], 1.4 - (1.4 * 683 - 0.7 * 1365) / 2048.0, 1e-6);
}

TEST (HiveTables, PulseWidth)
{
    const auto table = hivePulseWidthTable();
    EXPECT_EQ (table->name, "Hive Pulse Width");
    ASSERT_EQ (table->frameCount, 129);
    for (int i = 0; i < N; ++i)
    {
        // Frame 32 of 128 is low for a quarter of the cycle. Levels of -1 and 1 would have a mean
        // of 0.5, and removing it gives -1.5 and 0.5. At either end the wave is constant, so
        // removing the mean leaves silence.
        ASSERT_EQ (table->frame (32)[i], i < 512 ? -1.5f : 0.5f) << i;
        ASSERT_EQ (table->frame (0)[i], 0.0f);
        ASSERT_EQ (table->frame (128)[i], 0.0f);
        ASSERT_EQ (table->frame (64)[i], i < 1024 ? -1.0f : 1.0f);
    }
}

TEST_F (HiveWavetableTest, OscillatorTableGroups)
{
    // 64 frames, each a constant equal to its number / 64.
    root.getChildFile ("Steps.uhm").replaceWithText ("numframes=64\nwave \"frame / 64\"");
    root.getChildFile ("Full.uhm").replaceWithText ("wave \"sin(2*pi*phase) * (frame + 1) / 256\"");

    juce::String reason;
    const auto loaded = hiveOscillatorTable ("Steps.uhm", root, 0, 0.0, false, false, reason);
    ASSERT_NE (loaded, nullptr) << reason;
    ASSERT_EQ (loaded->frameCount, 64);
    const double scale = loaded->frame (63)[0] / (63.0 / 64.0); // the load's loudness gain
    const auto level = [scale] (double frame) { return scale * frame / 64.0; };

    // Four groups of 16 frames, and position 0.5 of the way from group 0 to group 3 is 1.5. The
    // result is the even mix of frames 16 to 31 with frames 32 to 47.
    const auto blended = hiveOscillatorTable ("Steps.uhm", root, 4, 0.5, false, false, reason);
    ASSERT_EQ (blended->frameCount, 16);
    EXPECT_EQ (blended->name, "Hive Steps");
    for (int h = 0; h < 16; ++h)
        EXPECT_NEAR (blended->frame (h)[0], (level (16 + h) + level (32 + h)) / 2, 1e-5) << h;

    // Position 1 selects the last group, frames 48 to 63, and the first flag reverses it, so it
    // begins with frame 63.
    const auto last = hiveOscillatorTable ("Steps.uhm", root, 4, 1.0, true, false, reason);
    ASSERT_EQ (last->frameCount, 16);
    for (int h = 0; h < 16; ++h)
        EXPECT_NEAR (last->frame (h)[0], level (63 - h), 1e-5) << h;

    // The second flag appends a copy of the first frame, so that a sweep can end where it began.
    const auto cycled = hiveOscillatorTable ("Steps.uhm", root, 1, 0.0, false, true, reason);
    ASSERT_EQ (cycled->frameCount, 65);
    EXPECT_EQ (cycled->frame (64)[0], cycled->frame (0)[0]);

    // A table already at 256 frames has no room for the closing copy and keeps its count.
    const auto full = hiveOscillatorTable ("Full.uhm", root, 1, 0.0, false, true, reason);
    EXPECT_EQ (full->frameCount, 256);

    EXPECT_EQ (hiveOscillatorTable ("None.uhm", root, 1, 0.0, false, false, reason), nullptr);
    EXPECT_EQ (reason, "not found: " + root.getChildFile ("None.uhm").getFullPathName());
}

TEST (HiveTables, NearestBasicWave)
{
    EXPECT_EQ (nearestHiveWave (nullptr), 1);
    // The pulse (3) is the square (4) turned upside down, and it is reported as the square.
    const struct { int wave; int nearest; } cases[] = { { 0, 0 }, { 1, 1 }, { 4, 4 }, { 3, 4 }, { 2, 2 } };
    for (const auto& c : cases)
        EXPECT_EQ (nearestHiveWave (hiveBasicWave (c.wave)), c.nearest) << c.wave;
}

} // namespace
} // namespace hiveWavetableTests
} // namespace nemra

/*
 * Tests the import of audio files as samples and as wavetables, and the helpers that cut, resample
 * and interpolate frames. The fixture writes real WAV and AIFF files into a temporary folder,
 * patches their bytes where a test needs extra chunks or damage, and hands them to the loaders.
 * The tests further down skip the disk and feed generated sines straight to the frame functions.
 * Expected values are mostly the same sines computed at another length, so exact comparison marks
 * a plain copy and a tolerance marks interpolation.
 */
#include "engine/sample/SampleImport.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace nemra::dsp
{
namespace sampleImportTests
{
namespace
{

constexpr double kTwoPi = 6.283185307179586;

// Computes in double and rounds once to float, so two calls with equal arguments give identical
// samples and can be compared with EXPECT_EQ. Whole cycle counts join seamlessly at the ends. Zero
// samples give an empty vector, as the loop with its division is not entered.
std::vector<float> sineCycles (int samples, double cycles, double phase = 0.0)
{
    std::vector<float> x (static_cast<size_t> (samples));
    for (int i = 0; i < samples; ++i)
        x[static_cast<size_t> (i)] = static_cast<float> (std::sin (kTwoPi * cycles * i / samples + phase));
    return x;
}

// Gives each test its own folder, created before the body and deleted after it. The file helpers
// return paths inside it, so a returned file is only usable within the same test.
class SampleImportFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = nemra::test::makeTempFolder ("nemra-import");
        // A fatal failure here keeps the test body from running without a folder.
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    // 32-bit float WAV (or AIFF when the name ends in .aif) with optional metadata.
    juce::File write (const juce::String& name, const std::vector<std::vector<float>>& channels, double rate = 48000.0,
                      const juce::StringPairArray& metadata = {})
    {
        auto file = folder.getChildFile (name);
        file.deleteFile();   // output streams append
        std::unique_ptr<juce::AudioFormat> format;
        if (name.endsWithIgnoreCase (".aif"))
            format = std::make_unique<juce::AiffAudioFormat>();
        else
            format = std::make_unique<juce::WavAudioFormat>();
        auto stream = file.createOutputStream();
        // WAV is written as 32-bit samples, so floats come back unchanged and can be compared
        // exactly. AIFF gets 24 bits, which rounds them; the AIFF cases therefore look only at
        // metadata.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format->createWriterFor (stream.get(), rate, static_cast<unsigned> (channels.size()),
                                     name.endsWithIgnoreCase (".aif") ? 24 : 32, metadata, 0));
        EXPECT_NE (writer, nullptr);
        // The writer has taken over the stream and deletes it, so the unique_ptr has to let go or
        // the stream would be deleted twice.
        stream.release();
        // The first channel sets the length for the whole file, so the channels must be equally
        // long.
        const auto frames = static_cast<int> (channels[0].size());
        // The buffer keeps at least one sample even for an empty channel; the write below still
        // uses the true count, so a file with zero frames can be made.
        juce::AudioBuffer<float> buffer (static_cast<int> (channels.size()), std::max (frames, 1));
        for (size_t c = 0; c < channels.size(); ++c)
            buffer.copyFrom (static_cast<int> (c), 0, channels[c].data(), frames);
        writer->writeFromAudioSampleBuffer (buffer, 0, frames);
        // The writer is destroyed on return, which completes the header and closes the file before
        // the caller opens it.
        return file;
    }

    juce::File writeBytes (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        auto file = folder.getChildFile (name);
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    }

    // A mono WAV with extra RIFF chunks appended after the audio.
    juce::File writeWithChunks (const juce::String& name, const std::vector<float>& samples,
                                const std::vector<std::pair<std::string, std::string>>& chunks)
    {
        auto file = write (name, { samples });
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        for (const auto& [id, body] : chunks)
        {
            // A RIFF chunk is a four-byte id, a little-endian 32-bit size and the body. Exactly
            // four bytes are taken from id, so shorter names need padding, as in "clm ".
            bytes.append (id.data(), 4);
            const auto size = static_cast<juce::uint32> (body.size());
            const juce::uint8 sizeBytes[4] = { juce::uint8 (size), juce::uint8 (size >> 8), juce::uint8 (size >> 16),
                                               juce::uint8 (size >> 24) };
            bytes.append (sizeBytes, 4);
            bytes.append (body.data(), body.size());
            // Chunks start at even offsets. An odd body gets one zero byte that its size field
            // does not count: "abc" takes 4 + 4 + 3 + 1 = 12 bytes and states size 3.
            if ((size & 1) != 0)
                bytes.append ("\0", 1);
        }
        // The RIFF size at bytes 4 to 7 counts what follows it, which is the file minus 8 bytes.
        // It is rewritten because the appended chunks would otherwise lie beyond the end that the
        // header states.
        const auto riffSize = static_cast<juce::uint32> (bytes.getSize() - 8);
        for (int i = 0; i < 4; ++i)
            bytes[4 + i] = static_cast<char> ((riffSize >> (8 * i)) & 0xff);
        return writeBytes (name, bytes);
    }

    juce::File folder;
};

TEST (RootNoteFromFileName, Names)
{
    struct Case { const char* name; int note; };
    // C3 is 60, so a note is 12 * (octave + 2) + semitone: A-1 gives 12 + 9 = 21 and G#7 gives 108
    // + 8 = 116. The result must fit 0 to 127, which rules out C9 (132) and C#-10. The name must
    // end in the note, apart from white space, so "C3x" gives nothing, and a letter without an
    // octave is no note either.
    const Case cases[] = {
        { "Piano_C3", 60 }, { "Bass A-1", 21 }, { "Pad_Db3", 61 }, { "Lead_C3x", -1 },
        { "Kick_G#7", 116 }, { "Kick_C9", -1 }, { "Keys_bb2", 58 }, { "My Pad_C-2", 0 },
        { "NoNote", -1 }, { "Pad_C", -1 }, { "Pad_C#-10", -1 }, { "Pad_E4\t", 76 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (rootNoteFromFileName (c.name), c.note) << c.name;
}

TEST_F (SampleImportFiles, SampleKeepsRateNamePathAndChannels)
{
    const auto left = sineCycles (1000, 3.0);
    auto differing = left;
    // One changed sample is enough to make the file true stereo; the twin file further down has
    // equal channels and loads as mono with an empty right side.
    differing[999] += 0.5f;

    auto stereo = loadSampleFile (write ("Stereo.wav", { left, differing }, 96000.0));
    ASSERT_NE (stereo, nullptr);
    EXPECT_EQ (stereo->left, left);
    EXPECT_EQ (stereo->right, differing);
    EXPECT_EQ (stereo->sampleRate, 96000.0);
    EXPECT_EQ (stereo->name, "Stereo");
    EXPECT_EQ (stereo->path, folder.getChildFile ("Stereo.wav").getFullPathName().toStdString());
    // The file has neither a note in its name nor metadata, so the defaults apply: root 60, and -1
    // for both loop points.
    EXPECT_EQ (stereo->rootNote, 60.0f);
    EXPECT_EQ (stereo->loopStart, -1);
    EXPECT_EQ (stereo->loopEnd, -1);

    auto identical = loadSampleFile (write ("Twin.wav", { left, left }));
    ASSERT_NE (identical, nullptr);
    EXPECT_EQ (identical->left, left);
    EXPECT_TRUE (identical->right.empty());

    // The content decides the format, whatever the extension.
    auto renamed = write ("Renamed.wav", { left });
    ASSERT_TRUE (renamed.moveFileTo (folder.getChildFile ("Renamed.bin")));
    auto fromStream = loadSampleFile (folder.getChildFile ("Renamed.bin"));
    ASSERT_NE (fromStream, nullptr);
    EXPECT_EQ (fromStream->left, left);
}

TEST_F (SampleImportFiles, RootNoteAndLoopsFromMetadata)
{
    struct Case { const char* file; const char* unityNote; float root; };
    // The order of precedence is file name, then metadata, then 60. "Tone_A2" gives 12 * 4 + 9 =
    // 57 despite the stored 48, and a stored -5 is out of range and falls back to 60.
    const Case cases[] = {
        { "Tone.wav", "48", 48.0f },
        { "Tone_A2.wav", "48", 57.0f },       // the file name wins
        { "Tone.wav", nullptr, 60.0f },
        { "Tone.aif", "-5", 60.0f },
        { "Tone.aif", "50", 50.0f },
    };
    for (const auto& c : cases)
    {
        juce::StringPairArray metadata;
        // Without a note no loop is stored either, so the null case also covers a file with no
        // metadata at all.
        if (c.unityNote != nullptr)
        {
            metadata.set ("MidiUnityNote", c.unityNote);
            metadata.set ("NumSampleLoops", "1");
            metadata.set ("Loop0Start", "100");
            metadata.set ("Loop0End", "900");
        }
        auto sample = loadSampleFile (write (c.file, { sineCycles (1000, 2.0) }, 44100.0, metadata));
        ASSERT_NE (sample, nullptr) << c.file;
        EXPECT_EQ (sample->rootNote, c.root) << c.file << " " << (c.unityNote ? c.unityNote : "-");
        // Loop points are checked for WAV alone; the AIFF cases cover just the root note.
        if (juce::String (c.file).endsWith (".wav"))
        {
            EXPECT_EQ (sample->loopStart, c.unityNote != nullptr ? 100 : -1);
            EXPECT_EQ (sample->loopEnd, c.unityNote != nullptr ? 900 : -1);
        }
    }
}

TEST_F (SampleImportFiles, DamagedFilesFailWithAnError)
{
    juce::MemoryBlock good;
    // 4000 mono samples of four bytes make 16000 bytes of audio, which the sizes cut off below
    // refer to.
    write ("Good.wav", { sineCycles (4000, 5.0) }).loadFileAsData (good);

    const auto cut = [&] (size_t size) { return juce::MemoryBlock (good.getData(), size); };
    auto hugeSize = good;
    // The scan starts after the 12-byte RIFF header and stops where an id and its size field would
    // no longer fit in the block.
    for (size_t i = 12; i + 8 <= hugeSize.getSize(); ++i)
        if (std::memcmp (static_cast<const char*> (hugeSize.getData()) + i, "data", 4) == 0)
        {
            // Little-endian for 0x7ffffff0, just under 2^31: a data size far beyond the bytes
            // present, which the loader must reject instead of trying to allocate or read that
            // much.
            const char huge[4] = { '\xf0', '\xff', '\xff', '\x7f' };
            hugeSize.copyFrom (huge, static_cast<int> (i + 4), 4);
            break;
        }
    juce::MemoryBlock garbage (3000);
    // A fixed seed yields the same bytes on each run, so a failure can be repeated.
    juce::Random random (7);
    for (size_t i = 0; i < garbage.getSize(); ++i)
        garbage[i] = static_cast<char> (random.nextInt (256));

    struct Case { const char* name; juce::MemoryBlock bytes; };
    // The 30-byte cut ends inside the header, since 12 bytes of RIFF header and a minimal format
    // chunk of 24 already need 36. Dropping 8000 bytes removes half of the audio while the header
    // still states the full size; such a file is refused, not loaded in part.
    const Case cases[] = {
        { "Empty.wav", {} },
        { "Text.wav", juce::MemoryBlock ("not audio at all", 16) },
        { "Garbage.wav", garbage },
        { "HeaderOnly.wav", cut (30) },
        { "HalfData.wav", cut (good.getSize() - 8000) },
        { "HugeSize.wav", hugeSize },
    };
    for (const auto& c : cases)
    {
        const auto file = writeBytes (c.name, c.bytes);
        std::string error;
        EXPECT_EQ (loadSampleFile (file, &error), nullptr) << c.name;
        EXPECT_FALSE (error.empty()) << c.name;
        EXPECT_NE (error.find (file.getFullPathName().toStdString()), std::string::npos) << error;
        // Cleared so that the text of the first loader cannot stand in for that of the second.
        error.clear();
        EXPECT_EQ (loadWavetableFile (file, &error), nullptr) << c.name;
        EXPECT_FALSE (error.empty()) << c.name;
    }

    // A folder is a path that exists but cannot be read as a file; it must give the same message
    // as a missing one.
    for (const auto& file : { folder, folder.getChildFile ("Missing.wav") })
    {
        std::string error;
        EXPECT_EQ (loadSampleFile (file, &error), nullptr);
        EXPECT_EQ (loadWavetableFile (file, &error), nullptr);
        EXPECT_EQ (error, "cannot read " + file.getFullPathName().toStdString());
    }
}

TEST_F (SampleImportFiles, ClmChunkReading)
{
    // The body is a std::string because one case holds a zero byte. That case passes its length,
    // 13, explicitly; built from the bare literal it would end at the zero.
    struct Case { std::string body; bool found; int frameSize; int interpolation; };
    // After the "<!>" mark comes the frame size, held to 16 to 65536 even when the number
    // overflows, and 2048 if absent. The interpolation mode is the first digit of the next number,
    // at most 4: "30000000" gives 3 and "9" gives 4. Without the mark, or with an oversized body,
    // the chunk counts as not found and the defaults stay.
    const Case cases[] = {
        { "<!>2048 10000000 wavetable", true, 2048, 1 },
        { "<!>256", true, 256, 0 },
        { "<!>8", true, 16, 0 },
        { "<!>15", true, 16, 0 },
        { "<!>100000", true, 65536, 0 },
        { "<!>99999999999999999999 9", true, 65536, 4 },
        { "<!>2048 30000000", true, 2048, 3 },
        { std::string ("<!>512 2\0junk", 13), true, 512, 2 },
        { "<!>", true, 2048, 0 },
        { "2048 10000000", false, 2048, 0 },
        { "<!>1024 " + std::string (5000, 'x'), false, 2048, 0 },   // too large: skipped
    };
    for (const auto& c : cases)
    {
        // An odd-sized chunk first: its pad byte must be skipped.
        const auto file = writeWithChunks ("Clm.wav", std::vector<float> (64, 0.0f), { { "junk", "abc" }, { "clm ", c.body } });
        const auto info = readClmChunk (file);
        EXPECT_EQ (info.found, c.found) << c.body.substr (0, 30);
        EXPECT_EQ (info.frameSize, c.frameSize) << c.body.substr (0, 30);
        EXPECT_EQ (info.interpolation, c.interpolation) << c.body.substr (0, 30);
    }

    // The chunk id is in place here, but the file opens with RIFX instead of RIFF, so the search
    // must not begin.
    EXPECT_FALSE (readClmChunk (writeBytes ("NotRiff.wav", juce::MemoryBlock ("RIFX....WAVEclm ", 16))).found);
    EXPECT_FALSE (readClmChunk (folder.getChildFile ("Missing.wav")).found);
}

TEST_F (SampleImportFiles, WavetableFrameCounts)
{
    // interpolation is the caller's argument: -1 leaves the choice to the file, and 0 or more
    // overrides it.
    struct Case { int samples; const char* clm; int interpolation; int frames; };
    // Without a clm chunk 4096 samples still count as a single cycle, while 5000 are cut into 5000
    // / 2048 = 2 frames. With one, the clamped size divides the length: "<!>8" becomes 16 and 2048
    // / 16 = 128. Interpolation raises 3 frames to 256. An empty file still gives one frame.
    const Case cases[] = {
        { 600, nullptr, 0, 1 },
        { 4096, nullptr, 0, 1 },
        { 5000, nullptr, 0, 2 },
        { 2048, "<!>256", 0, 8 },
        { 2048, "<!>8", 0, 128 },
        { 2048, "<!>100000", 0, 1 },
        { 6144, "<!>2048 30000000", -1, 256 },   // the file asks for interpolation
        { 6144, "<!>2048 30000000", 0, 3 },      // the caller forces none
        { 6144, "<!>2048", 9, 256 },             // above 4 counts as 4
        { 0, nullptr, -1, 1 },
    };
    for (const auto& c : cases)
    {
        const auto samples = sineCycles (c.samples, 1.0);
        const auto file = c.clm != nullptr ? writeWithChunks ("Table.wav", samples, { { "clm ", c.clm } })
                                           : write ("Table.wav", { samples });
        std::string error;
        auto table = loadWavetableFile (file, &error, c.interpolation);
        ASSERT_NE (table, nullptr) << error;
        EXPECT_EQ (table->frameCount, c.frames) << c.samples << " " << (c.clm ? c.clm : "");
        EXPECT_EQ (table->name, "Table");
    }
}

TEST_F (SampleImportFiles, ShortFileIsStretchedToOneCycle)
{
    // 600 samples are below one frame, so they are treated as one cycle and stretched to 2048
    // rather than padded. The sine keeps its amplitude of 1, so import does not normalise.
    auto table = loadWavetableFile (write ("Cycle.wav", { sineCycles (600, 1.0) }));
    ASSERT_NE (table, nullptr);
    const auto expected = sineCycles (2048, 1.0);
    for (int i = 0; i < 2048; i += 37)
        EXPECT_NEAR (table->frames[static_cast<size_t> (i)], expected[static_cast<size_t> (i)], 1e-4f) << i;
}

TEST (MakeWavetableFromAudio, FramesAndPadding)
{
    const auto audio = sineCycles (5000, 1.0);
    // 5000 / 2048 leaves two whole frames; the last 904 samples are dropped. Frames already 2048
    // long are copied bit for bit, hence the exact comparison.
    auto two = makeWavetableFromAudio (audio.data(), 5000, 2048, 0, "Two");
    EXPECT_EQ (two->frameCount, 2);
    EXPECT_EQ (two->name, "Two");
    EXPECT_EQ (std::vector<float> (two->frames.begin() + 2048, two->frames.end()),
               std::vector<float> (audio.begin() + 2048, audio.begin() + 4096));

    // A size of 4 or -7 is raised to 16, which would give 312 frames; the count is capped at 256.
    EXPECT_EQ (makeWavetableFromAudio (audio.data(), 5000, 4, 0, "Tiny")->frameCount, 256);   // 16 at least
    EXPECT_EQ (makeWavetableFromAudio (audio.data(), 5000, -7, 0, "Neg")->frameCount, 256);

    // One frame longer than the audio: the audio is padded with silence, then resampled.
    auto padded = makeWavetableFromAudio (audio.data(), 1024, 4096, 0, "Pad");
    ASSERT_EQ (padded->frameCount, 1);
    // 4096 samples shrink to 2048, so output j reads input 2 * j: 256 reads sample 512, and 1500
    // reads 3000, which is in the silence after sample 1023.
    EXPECT_NEAR (padded->frames[256], audio[512], 1e-6f);
    EXPECT_EQ (padded->frames[1500], 0.0f);

    auto huge = makeWavetableFromAudio (audio.data(), 100, 1 << 30, 0, "Huge");
    EXPECT_EQ (huge->frameCount, 1);
    EXPECT_EQ (makeWavetableFromAudio (nullptr, 0, 2048, 0, "Empty")->frameCount, 1);
}

TEST (ResampleFrame, CopiesStretchesAndHitsKnots)
{
    std::vector<float> out (2048);
    const auto exact = sineCycles (2048, 3.0);
    // Equal lengths must take no part in interpolation, so the output is identical.
    resampleFrame (exact.data(), 2048, out.data());
    EXPECT_EQ (out, exact);

    const auto quarter = sineCycles (512, 1.0);
    resampleFrame (quarter.data(), 512, out.data());
    const auto target = sineCycles (2048, 1.0);
    for (int j = 0; j < 2048; ++j)
    {
        // The read position moves by 512 / 2048 = 0.25 per output, so each fourth output falls on
        // an input sample and must equal it exactly; output 400 is input 100. The three between
        // are interpolated and checked against a true sine.
        if (j % 4 == 0)
        {
            EXPECT_EQ (out[static_cast<size_t> (j)], quarter[static_cast<size_t> (j / 4)]);
        }
        EXPECT_NEAR (out[static_cast<size_t> (j)], target[static_cast<size_t> (j)], 1e-4f) << j;
    }

    // Longer cycles are decimated by interpolation: every second input sample.
    const auto longer = sineCycles (4096, 1.0);
    resampleFrame (longer.data(), 4096, out.data());
    EXPECT_EQ (out[100], longer[200]);
}

// Joins frames without gaps, the layout interpolateFrames expects. Each entry must hold 2048
// samples, or frameAt would cut at the wrong places.
std::vector<float> framesOf (const std::vector<std::vector<float>>& list)
{
    std::vector<float> out;
    for (const auto& f : list)
        out.insert (out.end(), f.begin(), f.end());
    return out;
}

// The caller must ensure that (index + 1) * 2048 samples exist.
std::vector<float> frameAt (const std::vector<float>& frames, int index)
{
    return { frames.begin() + index * 2048, frames.begin() + (index + 1) * 2048 };
}

TEST (InterpolateFrames, CrossfadeEndsAndMiddle)
{
    const auto in = framesOf ({ sineCycles (2048, 1.0), sineCycles (2048, 2.0), sineCycles (2048, 3.0) });
    // Starts at 0 so that the assertion proves the function wrote the output count.
    int count = 0;
    const auto out = interpolateFrames (in, 3, 1, count);
    ASSERT_EQ (count, 256);
    ASSERT_EQ (out.size(), 256u * 2048u);
    // Output i sits at input position i * 2 / 255, so outputs 0 and 255 fall exactly on the first
    // and last input and are unchanged.
    EXPECT_EQ (frameAt (out, 0), frameAt (in, 0));
    EXPECT_EQ (frameAt (out, 255), frameAt (in, 2));
    const float t = 2.0f * 127.0f / 255.0f;   // position 0.996 between input frames 0 and 1
    for (int k = 0; k < 2048; k += 101)
        EXPECT_NEAR (out[127 * 2048 + static_cast<size_t> (k)], (1.0f - t) * in[static_cast<size_t> (k)] + t * in[2048 + static_cast<size_t> (k)], 1e-6f);
}

TEST (InterpolateFrames, LeftAloneOutsideTwoTo255OrModeZero)
{
    struct Case { int count; int mode; };
    // One frame has no partner to blend with, 256 frames are already the full number, and mode 0
    // switches interpolation off. The input then comes back as it was, and the count is still
    // written.
    for (const auto& c : { Case { 1, 2 }, Case { 256, 1 }, Case { 256, 4 }, Case { 5, 0 } })
    {
        std::vector<float> in (static_cast<size_t> (c.count) * 2048, 0.25f);
        int count = 0;
        EXPECT_EQ (interpolateFrames (in, c.count, c.mode, count), in);
        EXPECT_EQ (count, c.count);
    }
}

TEST (InterpolateFrames, SpectralModesMorphMagnitudeAndAlignPhases)
{
    // Two cosines (phase pi/2) of the same harmonic with different levels.
    auto a = sineCycles (2048, 4.0, kTwoPi / 4.0);
    auto b = a;
    for (auto& v : b)
        v *= 0.5f;
    const auto in = framesOf ({ a, b });

    for (int mode : { 2, 3, 4 })
    {
        int count = 0;
        const auto out = interpolateFrames (in, 2, mode, count);
        ASSERT_EQ (count, 256);
        // Mode 4 turns every partial into a sine at zero phase; modes 2 and 3 keep harmonic 4's phase.
        const auto expectedFirst = mode == 4 ? sineCycles (2048, 4.0) : a;
        for (int k = 0; k < 2048; k += 31)
        {
            EXPECT_NEAR (out[static_cast<size_t> (k)], expectedFirst[static_cast<size_t> (k)], 1e-4f) << mode << " " << k;
            // The last output must match the second input frame, which has half the level, under
            // the same phase rule as the first.
            EXPECT_NEAR (out[255 * 2048 + static_cast<size_t> (k)], 0.5f * expectedFirst[static_cast<size_t> (k)], 1e-4f);
        }
        // Output 128 has weight 128 / 255 = 0.502 on the half-level frame, so the peak is about
        // 0.749. Harmonic 4 has 512 samples per cycle and its crest falls on a sample in sine and
        // cosine phase alike, so the search finds the true peak.
        float peak = 0.0f;   // halfway the magnitude is halfway
        for (int k = 0; k < 2048; ++k)
            peak = std::max (peak, std::abs (out[static_cast<size_t> (128 * 2048 + k)]));
        EXPECT_NEAR (peak, 1.0f - 0.5f * 128.0f / 255.0f, 1e-3f) << mode;
    }
}

TEST (MakeSampleBuffer, FieldsAndRateGuard)
{
    auto sample = makeSampleBuffer ({ 1.0f, 2.0f }, {}, 22050.0, "Embedded");
    EXPECT_EQ (sample->left, (std::vector<float> { 1.0f, 2.0f }));
    EXPECT_TRUE (sample->right.empty());
    EXPECT_EQ (sample->sampleRate, 22050.0);
    EXPECT_EQ (sample->name, "Embedded");
    EXPECT_TRUE (sample->path.empty());
    EXPECT_EQ (sample->rootNote, 60.0f);
    EXPECT_EQ (sample->loopStart, -1);

    // Zero, negative, NaN and infinite rates are replaced by 44100, so later code can divide by
    // the rate.
    for (double rate : { 0.0, -1.0, std::nan (""), HUGE_VAL })
        EXPECT_EQ (makeSampleBuffer ({ 1.0f }, {}, rate, "x")->sampleRate, 44100.0);
}

} // namespace
} // namespace sampleImportTests
} // namespace nemra::dsp

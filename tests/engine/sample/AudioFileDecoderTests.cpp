// Audio files from outside: hostile containers, every format against JUCE's own readers of
// valid files, and a seeded fuzz pass over the sample and wavetable loaders.

#include "AllocationCounter.h"
#include "TestSignals.h"
#include "TestSupport.h"

#include "engine/sample/AudioFileDecoder.h"
#include "engine/sample/MultiSampleInstrument.h"
#include "engine/sample/SampleImport.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <sndfile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace nemra::dsp
{
namespace audioFileDecoderTests
{
namespace
{

using Bytes = std::vector<std::uint8_t>;

// Consumes two digits at a time from the front, so an odd digit left at the end is dropped.
// std::stoi throws on a pair that does not start with a hex digit. An empty string gives an empty
// vector.
Bytes fromHex (const char* hex)
{
    Bytes out;
    for (std::string text (hex); text.size() >= 2; text.erase (0, 2))
        out.push_back (static_cast<std::uint8_t> (std::stoi (text.substr (0, 2), nullptr, 16)));
    return out;
}

// Writes the low byte first whatever the host's byte order, as RIFF wants: 44100 is 0xAC44 and
// becomes 44 AC 00 00.
void append32 (Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back (static_cast<std::uint8_t> (v >> (8 * i)));
}

// Copies exactly four characters and no terminator, so the tag must have at least four. Short
// names carry their padding space, as in "fmt " and "cue ".
void appendTag (Bytes& b, const char* tag)
{
    b.insert (b.end(), tag, tag + 4);
}

/** A mono 16-bit WAV of `frames` frames with `extra` chunks between "fmt " and "data". */
Bytes wavWith (const Bytes& extra, int frames = 64)
{
    Bytes b;
    appendTag (b, "RIFF");
    // The size is not known yet. This zero holds the place and is overwritten once the last sample
    // has been written.
    append32 (b, 0);
    appendTag (b, "WAVE");
    appendTag (b, "fmt ");
    append32 (b, 16);
    // Two 16-bit fields share one 32-bit word. The low half goes out first, so the format tag is
    // in the low half and the channel count in the high half.
    append32 (b, 1 | (1u << 16));   // PCM, one channel
    append32 (b, 44100);
    append32 (b, 88200);
    append32 (b, 2 | (16u << 16));  // block align 2, 16 bits
    // The bytes go in exactly as given, so the caller supplies the tag and size as well. A false
    // size in there reaches the loader unchanged and hides the data chunk behind it.
    b.insert (b.end(), extra.begin(), extra.end());
    appendTag (b, "data");
    append32 (b, static_cast<std::uint32_t> (frames * 2));
    for (int i = 0; i < frames; ++i)
    {
        // A ramp: the default 64 frames end at 63 * 300 = 18900. From 110 frames on the product
        // exceeds the 16-bit range and no longer fits the sample.
        const auto v = static_cast<std::int16_t> (i * 300);
        b.push_back (static_cast<std::uint8_t> (v));
        b.push_back (static_cast<std::uint8_t> (v >> 8));
    }
    // RIFF does not count its own tag and size field, which are eight bytes. With no extra chunk
    // and 64 frames the file is 44 + 128 = 172 bytes and the size is 164.
    const auto riff = static_cast<std::uint32_t> (b.size() - 8);
    for (int i = 0; i < 4; ++i)
        b[4 + (size_t) i] = static_cast<std::uint8_t> (riff >> (8 * i));
    return b;
}

/** A "smpl" chunk: unity note, then `declaredLoops` in the header and one real loop record. */
Bytes smplChunk (std::uint32_t unityNote, std::uint32_t declaredLoops, std::uint32_t start, std::uint32_t end)
{
    Bytes b;
    appendTag (b, "smpl");
    // Nine header words take 36 bytes and one loop record of six words takes 24. The chunk size
    // stays truthful at 60 even when the loop count is not.
    append32 (b, 36 + 24);
    // The order is fixed by the chunk format: the third word is the sample period in nanoseconds
    // (1e9 / 44100, cut to 22675), the fourth the unity note and the eighth the loop count.
    for (const std::uint32_t v : { 0u, 0u, 22675u, unityNote, 0u, 0u, 0u, declaredLoops, 0u })
        append32 (b, v);
    // The third and fourth words are the loop's first and last frame. A zero in the second word
    // marks a plain forward loop.
    for (const std::uint32_t v : { 0u, 0u, start, end, 0u, 0u })
        append32 (b, v);
    return b;
}

/** A "cue " chunk declaring `declaredPoints` with room for one. */
Bytes cueChunk (std::uint32_t declaredPoints)
{
    Bytes b;
    appendTag (b, "cue ");
    // The size covers the count word and one 24-byte point, so it is 28 whatever count is
    // declared.
    append32 (b, 4 + 24);
    append32 (b, declaredPoints);
    for (int i = 0; i < 6; ++i)
        append32 (b, 0);
    return b;
}

/** 2000 frames of a 441 Hz tone written by libsndfile (the only MP3 encoder at hand). */
Bytes sndfileBytes (const juce::File& file, int format, int channels)
{
    SF_INFO info {};
    info.samplerate = 44100;
    info.channels = channels;
    info.format = format;
    SNDFILE* out = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    EXPECT_NE (out, nullptr) << sf_strerror (nullptr);
    if (out == nullptr)
        return {};
    std::vector<float> frames (2000 * (size_t) channels);
    // The buffer is interleaved, so i / channels is the frame number. In stereo, entries 6 and 7
    // both belong to frame 3, and both channels carry the same tone.
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = 0.5f * (float) std::sin (2.0 * 3.141592653589793 * 441.0 * (double) (i / (size_t) channels) / 44100.0);
    sf_writef_float (out, frames.data(), 2000);
    // Closing flushes the encoder and completes the header, so it has to come before the file is
    // read back.
    sf_close (out);

    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return Bytes (static_cast<const std::uint8_t*> (bytes.getData()),
                  static_cast<const std::uint8_t*> (bytes.getData()) + bytes.getSize());
}

// Gives each test its own temporary folder and the means to fill it, either with raw bytes or
// through a JUCE writer. Files stay until TearDown, so a test can load one again later.
class AudioFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = nemra::test::makeTempFolder ("nemra-audio");
        // A fatal failure here makes GoogleTest skip the test body, so no test writes into a
        // folder that does not exist.
        ASSERT_TRUE (folder.isDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    // Replaces the content of an existing file, so a name can be used again within a test.
    juce::File put (const juce::String& name, const Bytes& bytes)
    {
        auto file = folder.getChildFile (name);
        file.replaceWithData (bytes.data(), bytes.size());
        return file;
    }

    /** Writes a file with one of JUCE's writers (the formats the loaders read before). */
    juce::File writeWithJuce (juce::AudioFormat& format, const juce::String& name, int bits, int channels,
                              const juce::StringPairArray& metadata = {}, int quality = 0)
    {
        auto file = folder.getChildFile (name);
        // A JUCE output stream opened on an existing file continues at its end, which would put
        // the new audio behind the old.
        file.deleteFile();
        auto stream = file.createOutputStream();
        // The writer takes over the stream only if it is created. Until then the unique_ptr still
        // owns it, so the early return below does not leak it.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (stream.get(), 48000.0, (unsigned) channels, bits, metadata, quality));
        EXPECT_NE (writer, nullptr) << name;
        if (writer == nullptr)
            return file;
        // The writer now deletes the stream, and letting go here prevents a second delete. The
        // writer itself is destroyed on return, which completes the file before the caller opens
        // it.
        stream.release();
        juce::AudioBuffer<float> audio (channels, 3000);
        // Each channel has its own frequency, so swapped or duplicated channels show up in a
        // comparison. The peak is at most 0.6 + 0.06, which keeps integer formats from clipping.
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 3000; ++i)
                audio.setSample (c, i, 0.6f * (float) std::sin (0.01 * (c + 1) * i) + 0.01f * (float) (i % 7));
        writer->writeFromAudioSampleBuffer (audio, 0, 3000);
        return file;
    }

    juce::File folder;
};

TEST (AudioFileKind, FromTheFirstBytes)
{
    struct Case
    {
        const char* hex;
        AudioFileKind kind;
    };
    const Case cases[] = {
        { "524946460000000057415645", AudioFileKind::wav },
        { "524636340000000057415645", AudioFileKind::wav },
        { "52494646000000004156492020", AudioFileKind::unknown },   // RIFF, but not WAVE
        { "464f524d0000000041494646", AudioFileKind::aiff },
        { "464f524d0000000041494643", AudioFileKind::aiff },
        { "664c6143", AudioFileKind::flac },
        // "OggS", a page header with one segment, then the first packet.
        { "4f67675300020000000000000000000000000000000000000000011e0176", AudioFileKind::unknown },
        { "4f67675300020000000000000000000000000000000000000000011e" "01766f72626973", AudioFileKind::oggVorbis },
        { "4f67675300020000000000000000000000000000000000000000011e" "4f70757348656164", AudioFileKind::unknown },
        { "494433", AudioFileKind::mp3 },
        { "fffb9064", AudioFileKind::mp3 },
        { "ffe3d775", AudioFileKind::mp3 },
        { "ffeb9064", AudioFileKind::unknown },   // reserved version
        { "fff99064", AudioFileKind::unknown },   // layer 0
        { "fffbf064", AudioFileKind::unknown },   // bad bitrate index
        { "", AudioFileKind::unknown },
    };
    // The hex text is printed with a failure, since it is the only thing that identifies a row.
    for (const auto& c : cases)
    {
        const auto bytes = fromHex (c.hex);
        EXPECT_EQ (audioFileKind (bytes.data(), bytes.size()), c.kind) << c.hex;
    }
}

TEST_F (AudioFiles, HostileFilesFailFastWithBoundedMemory)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        // One flag serves both loaders: a file either loads as a sample and as a wavetable, or as
        // neither.
        bool loads;
    };
    const Case cases[] = {
        { "CueCount.wav", fromHex ("524946461000000057415645637565202828282" "8ffffff7f"), false },
        { "SmplSize.wav", fromHex ("5249464614000000574156457" "36d706c000000f0000000000000000000"), false },
        { "Frame.mp3", fromHex ("ffe3d775005a00086a00086a006a"), false },
        { "Frame.wav", fromHex ("ffe3d775005a00086a00086a006a"), false },
        { "ChunkPastEnd.wav", wavWith (fromHex ("4c495354ffffff7f")), false },
        // Valid files carrying huge counts in their metadata: the counts are not trusted.
        { "LoopCount.wav", wavWith (smplChunk (48, 0x7fffffff, 10, 50)), true },
        { "CuePoints.wav", wavWith (cueChunk (0x7fffffff)), true },
    };
    for (const auto& c : cases)
    {
        const auto file = put (c.name, c.bytes);
        std::string sampleError, tableError;
        std::shared_ptr<SampleBuffer> sample;
        std::shared_ptr<const Wavetable> table;
        // Both loads count towards one limit of 8 MiB. Reserving 24-byte loop records for a
        // declared 0x7fffffff would take about 51 GB, so a loader that believed the count would be
        // far over it.
        const auto bytes = nemra::test::heapBytesDuring ([&] {
            sample = loadSampleFile (file, &sampleError);
            table = loadWavetableFile (file, &tableError);
        });
        EXPECT_LT (bytes, 8ll << 20) << c.name;
        EXPECT_EQ (sample != nullptr, c.loads) << c.name << ": " << sampleError;
        EXPECT_EQ (table != nullptr, c.loads) << c.name << ": " << tableError;
        if (! c.loads)
        {
            // Both loaders must give this same text with the full path, so a change to the wording
            // in one has to be made in the other.
            EXPECT_EQ (sampleError, "cannot read " + file.getFullPathName().toStdString()) << c.name;
            EXPECT_EQ (tableError, sampleError) << c.name;
        }
        else
        {
            // 64 is the default frame count of wavWith.
            EXPECT_EQ (sample->left.size(), 64u) << c.name;
        }

        // An instrument naming it loses that region and says so; nothing else happens.
        juce::StringArray notes;
        const auto instrument = parseSfz ("<region> sample=" + juce::String (c.name), folder, "Hostile", notes);
        // The instrument exists even when its only region was dropped. A null here would mean that
        // one bad sample had failed the whole parse.
        ASSERT_NE (instrument, nullptr);
        EXPECT_EQ (instrument->regions.size(), c.loads ? 1u : 0u) << c.name;
        EXPECT_EQ (notes.isEmpty(), c.loads) << c.name;
    }

    // The file is still in the folder from the loop above. Passing the bounded-memory check is not
    // enough: the one real loop record has to be read despite the false count in front of it.
    const auto looped = loadSampleFile (folder.getChildFile ("LoopCount.wav"));
    ASSERT_NE (looped, nullptr);
    EXPECT_EQ (looped->rootNote, 48.0f);
    EXPECT_EQ (looped->loopStart, 10);
    EXPECT_EQ (looped->loopEnd, 50);
}

TEST_F (AudioFiles, ValidFilesReadAsJucesReadersReadThem)
{
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    // These are the keys JUCE's WAV writer turns into a "smpl" chunk. Loop keys carry the loop's
    // index, and the count has to agree with the loops given.
    juce::StringPairArray sampler;
    sampler.set ("MidiUnityNote", "48");
    sampler.set ("NumSampleLoops", "1");
    sampler.set ("Loop0Start", "100");
    sampler.set ("Loop0End", "900");
    juce::StringPairArray root50;
    root50.set ("MidiUnityNote", "50");

    struct Case
    {
        juce::AudioFormat* format;
        const char* name;
        int bits;
        int channels;
        juce::StringPairArray metadata;
        float tolerance;
        // A file without a root note is expected to report 60, and one without a loop -1 for both
        // ends.
        float root;
        int loopStart;
        int loopEnd;
    };
    // The 32-bit WAV holds floats, so nothing is scaled on the way and the match must be exact.
    // The other rows allow for rounding when integers or decoded values become floats.
    const Case cases[] = {
        { &wav, "W8.wav", 8, 1, sampler, 1.0e-6f, 48.0f, 100, 900 },
        { &wav, "W16.wav", 16, 2, sampler, 1.0e-6f, 48.0f, 100, 900 },
        { &wav, "W24.wav", 24, 2, sampler, 1.0e-6f, 48.0f, 100, 900 },
        { &wav, "W32.wav", 32, 1, sampler, 0.0f, 48.0f, 100, 900 },
        { &wav, "Plain.wav", 16, 1, {}, 1.0e-6f, 60.0f, -1, -1 },
        { &aiff, "A16.aif", 16, 2, root50, 1.0e-6f, 50.0f, -1, -1 },
        { &aiff, "A24.aif", 24, 1, {}, 1.0e-6f, 60.0f, -1, -1 },
        { &flac, "F16.flac", 16, 2, {}, 1.0e-6f, 60.0f, -1, -1 },
        { &flac, "F24.flac", 24, 1, {}, 1.0e-6f, 60.0f, -1, -1 },
        { &ogg, "V.ogg", 16, 2, {}, 1.0e-6f, 60.0f, -1, -1 },
    };
    for (const auto& c : cases)
    {
        const auto file = writeWithJuce (*c.format, c.name, c.bits, c.channels, c.metadata);
        // The reader owns the released stream, and the true flag has it deleted if no reader can
        // be made.
        std::unique_ptr<juce::AudioFormatReader> reference (
            c.format->createReaderFor (file.createInputStream().release(), true));
        ASSERT_NE (reference, nullptr) << c.name;
        const auto frames = (int) reference->lengthInSamples;
        juce::AudioBuffer<float> expected ((int) reference->numChannels, frames);
        reference->read (&expected, 0, frames, 0, true, true);

        std::string error;
        const auto sample = loadSampleFile (file, &error);
        ASSERT_NE (sample, nullptr) << c.name << ": " << error;
        EXPECT_EQ (sample->sampleRate, reference->sampleRate) << c.name;
        // Fatal, because the loop below indexes both buffers up to this length.
        ASSERT_EQ ((int) sample->left.size(), frames) << c.name;
        // A mono file leaves the right channel empty. It is not a copy of the left.
        EXPECT_EQ (sample->right.size(), c.channels == 2 ? (size_t) frames : 0u) << c.name;
        // Keeps the largest error over all frames and channels, so a bad file gives one failure
        // with a useful number and not thousands.
        float worst = 0.0f;
        for (int i = 0; i < frames; ++i)
        {
            worst = std::max (worst, std::abs (sample->left[(size_t) i] - expected.getSample (0, i)));
            if (c.channels == 2)
                worst = std::max (worst, std::abs (sample->right[(size_t) i] - expected.getSample (1, i)));
        }
        EXPECT_LE (worst, c.tolerance) << c.name;
        EXPECT_EQ (sample->rootNote, c.root) << c.name;
        EXPECT_EQ (sample->loopStart, c.loopStart) << c.name;
        EXPECT_EQ (sample->loopEnd, c.loopEnd) << c.name;

        const auto table = loadWavetableFile (file, &error, 0);
        ASSERT_NE (table, nullptr) << c.name << ": " << error;
        EXPECT_EQ (table->frameCount, 1) << c.name;   // 3000 samples: one cycle
    }
}

TEST_F (AudioFiles, Mp3DecodesToItsOwnLength)
{
    // The encoder's delay and padding are taken off (gapless decoding).
    const auto bytes = sndfileBytes (folder.getChildFile ("Made.mp3"), SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2);
    ASSERT_FALSE (bytes.empty());
    for (const char* name : { "Tone.mp3", "Tone.wav" })   // the content decides, not the name
    {
        std::string error;
        const auto sample = loadSampleFile (put (name, bytes), &error);
        ASSERT_NE (sample, nullptr) << name << ": " << error;
        EXPECT_EQ (sample->sampleRate, 44100.0);
        // Exactly the number of frames that went into the encoder. A decoder that kept the added
        // delay and padding would return more.
        EXPECT_EQ (sample->left.size(), 2000u);
        // The tone makes 441 * 2000 / 44100 = 20 whole cycles in the buffer, so its spectral peak
        // is sharp and a few hertz of tolerance is enough.
        EXPECT_NEAR (nemra::test::peakFrequency (sample->left.data(), 2000, 44100.0), 441.0, 5.0);
    }
}

TEST_F (AudioFiles, ASecondsLimitReadsOnlyThatMuchAtTheFilesOwnRate)
{
    // 3 s of a mono 16-bit WAV at each rate; a limit of 1.25 s takes 1.25 s of frames at that
    // rate, whatever the frame limit allows.
    for (const int rate : { 22050, 44100, 96000 })
    {
        SF_INFO info {};
        info.samplerate = rate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        const auto file = folder.getChildFile ("Long" + juce::String (rate) + ".wav");
        SNDFILE* out = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
        ASSERT_NE (out, nullptr);
        // Only lengths are checked, so a constant level will do.
        std::vector<float> frames ((size_t) rate * 3, 0.25f);
        sf_writef_float (out, frames.data(), (sf_count_t) frames.size());
        sf_close (out);

        DecodedAudio audio;
        std::string error;
        DecodeOptions options;
        options.maxSeconds = 1.25;
        ASSERT_TRUE (decodeAudioFile (file, 2, 10'000'000, audio, error, options)) << error;
        // A part of a frame is rounded up: 1.25 s at 22050 Hz is 27562.5 frames and gives 27563.
        // The other two rates come out whole, at 55125 and 120000.
        EXPECT_EQ (audio.channels[0].size(), (size_t) std::ceil (1.25 * rate)) << rate;
        // The frame limit still holds when it is the smaller.
        ASSERT_TRUE (decodeAudioFile (file, 2, 1000, audio, error, options)) << error;
        // The same DecodedAudio held a longer result a moment ago, so this also shows that a
        // decode replaces the content and does not add to it.
        EXPECT_EQ (audio.channels[0].size(), 1000u) << rate;
        // Without a limit the whole file.
        ASSERT_TRUE (decodeAudioFile (file, 2, 10'000'000, audio, error)) << error;
        EXPECT_EQ (audio.channels[0].size(), (size_t) rate * 3) << rate;
    }
}

TEST_F (AudioFiles, ProgressIsReportedAndAFalseAnswerStopsTheDecode)
{
    SF_INFO info {};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const auto file = folder.getChildFile ("Progress.wav");
    SNDFILE* out = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    ASSERT_NE (out, nullptr);
    std::vector<float> frames (44100 * 2 * 4, 0.25f);
    sf_writef_float (out, frames.data(), 44100 * 4);
    sf_close (out);

    // The callback holds a reference to this vector, so it has to outlive the decode.
    std::vector<double> seen;
    DecodeOptions options;
    options.progress = [&seen] (double fraction)
    {
        seen.push_back (fraction);
        return true;
    };
    DecodedAudio audio;
    std::string error;
    ASSERT_TRUE (decodeAudioFile (file, 2, 10'000'000, audio, error, options)) << error;
    EXPECT_EQ (audio.channels[0].size(), 44100u * 4);
    // Four seconds of audio must bring at least four reports, which rules out a decoder that reads
    // the whole file in one go.
    ASSERT_GE (seen.size(), 4u);
    // The first report comes before any progress has been made, so a caller can stop the decode at
    // the very start.
    EXPECT_EQ (seen.front(), 0.0);
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_GE (seen[i], seen[i - 1]);
    // The last report need not be exactly 1.0, since it may come before the final block has been
    // read.
    EXPECT_GT (seen.back(), 0.9);
    EXPECT_LE (seen.back(), 1.0);

    // Stopped after the second block: nothing is returned, and the error says why.
    int calls = 0;
    // Answers true twice and false on the third call. The count is checked afterwards to be still
    // 3, so a decoder that asked again after the refusal would fail.
    options.progress = [&calls] (double) { return ++calls < 3; };
    EXPECT_FALSE (decodeAudioFile (file, 2, 10'000'000, audio, error, options));
    EXPECT_EQ (calls, 3);
    // The audio still held 176400 frames from the decode above, so an empty channel proves that a
    // stopped decode clears its output. The channel entry itself must remain, as it is indexed
    // here.
    EXPECT_TRUE (audio.channels[0].empty());
    // Searching backwards from position 0 can only match at the start, so this is a prefix test
    // and leaves the rest of the message free.
    EXPECT_EQ (error.rfind ("decoding stopped: ", 0), 0u) << error;
}

TEST_F (AudioFiles, ACompressedFileIsNotTakenAtItsWord)
{
    // A FLAC stream header declaring 2^31 frames in front of 2000 real ones.
    auto bytes = sndfileBytes (folder.getChildFile ("Made.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1);
    // Guards the writes below, which reach index 25.
    ASSERT_GT (bytes.size(), 26u);
    // The total frame count is a 36-bit big-endian field: the low half of byte 21, then bytes 22
    // to 25. The high half of byte 21 belongs to the bit depth and is kept. With 0x80 in byte 22
    // and zeros elsewhere the field reads 0x080000000, which is 2^31.
    bytes[21] &= 0xf0;
    bytes[22] = 0x80;
    bytes[23] = bytes[24] = bytes[25] = 0;
    const auto file = put ("Huge.flac", bytes);

    std::shared_ptr<SampleBuffer> sample;
    std::string error;
    const auto heap = nemra::test::heapBytesDuring ([&] { sample = loadSampleFile (file, &error); });
    ASSERT_NE (sample, nullptr) << error;
    EXPECT_EQ (sample->left.size(), 2000u);
    // Sizing a float buffer from the declared count would take 8 GiB.
    EXPECT_LT (heap, 8ll << 20);
}

// --------------------------------------------------------------------------------- fuzzing

void mutate (Bytes& b, nemra::test::XorShift& rng)
{
    static const std::uint32_t huge[] = { 0x7fffffff, 0xffffffff, 0xf0000000, 0x28282828, 0x00ffffff };
    const auto value = huge[rng.below (5)];
    const bool bigEndian = rng.below (2) == 0;
    std::uint8_t word[4];
    // Both byte orders are needed because WAV stores sizes low byte first while AIFF and FLAC
    // store them high byte first. 0x00ffffff becomes 00 ff ff ff or ff ff ff 00.
    for (int i = 0; i < 4; ++i)
        word[i] = static_cast<std::uint8_t> (value >> (8 * (bigEndian ? 3 - i : i)));

    switch (rng.below (5))
    {
        // Flips one to eight single bits. The same bit can be drawn twice and so return to its old
        // value.
        case 0:
            for (int i = 0, n = 1 + (int) rng.below (8); i < n && ! b.empty(); ++i)
                b[rng.below (b.size())] ^= static_cast<std::uint8_t> (1u << rng.below (8));
            break;
        // Truncates to any length from nothing up to the full size.
        case 1: b.resize (rng.below (b.size() + 1)); break;
        case 2:
            // Overwrites four bytes without moving the others, which can hit a size or count
            // field. The last start is size - 4, so the word always fits: with 5 bytes it is 0 or
            // 1. Shorter buffers are left alone.
            if (b.size() > 4)
                std::copy (word, word + 4, b.begin() + (std::ptrdiff_t) rng.below (b.size() - 3));
            break;
        // Pushes the later bytes back by four, so offsets and sizes stored earlier no longer fit.
        // The end is a possible position too.
        case 3: b.insert (b.begin() + (std::ptrdiff_t) rng.below (b.size() + 1), word, word + 4); break;
        default:
        {
            const auto from = rng.below (b.size());
            const auto length = rng.below (std::min<std::size_t> (256, b.size() - from) + 1);
            b.erase (b.begin() + (std::ptrdiff_t) from, b.begin() + (std::ptrdiff_t) (from + length));
        }
    }
}

TEST_F (AudioFiles, FuzzedFilesNeitherCrashNorAllocateAbsurdly)
{
    // Seeds: small valid files of every format and the hostile inputs.
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    std::vector<Bytes> seeds = {
        wavWith (smplChunk (48, 1, 10, 50)),
        wavWith (cueChunk (1)),
        fromHex ("524946461000000057415645637565202828282" "8ffffff7f"),
        fromHex ("5249464614000000574156457" "36d706c000000f0000000000000000000"),
        fromHex ("ffe3d775005a00086a00086a006a"),
    };
    for (const auto& file : { writeWithJuce (aiff, "Seed.aif", 16, 2), writeWithJuce (flac, "Seed.flac", 16, 2),
                              writeWithJuce (ogg, "Seed.ogg", 16, 1), writeWithJuce (wav, "Seed.wav", 24, 2) })
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        const auto* p = static_cast<const std::uint8_t*> (block.getData());
        // Keeps each round cheap. Longer files are cut, such as the 24-bit stereo WAV with its
        // 18000 bytes of samples, so that seed already declares more data than it has.
        seeds.emplace_back (p, p + std::min<size_t> (block.getSize(), 8192));
    }
    seeds.push_back (sndfileBytes (folder.getChildFile ("Seed.mp3"), SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1));
    // One name for all formats, since the loaders go by content. Each round overwrites the file.
    const auto target = folder.getChildFile ("Fuzz.wav");

    // In this style the child process runs the test binary anew up to the statement, and is not
    // just forked from a process that may have other threads. The seeds are therefore built again
    // in the child.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // The rounds run in a child process, so a crash there becomes a failed expectation and the
    // address space limit does not touch the other tests. The block has to end the child itself
    // with code 0 to pass.
    EXPECT_EXIT (
        {
            nemra::test::limitAddressSpace (std::uint64_t (4) << 30);
            const auto before = nemra::test::vmField ("VmPeak:");
            nemra::test::XorShift rng { 0x9e3779b9u };
            for (int round = 0, rounds = nemra::test::fuzzRounds (2500); round < rounds; ++round)
            {
                // A copy, so changes do not pile up in the seeds. The ten seeds take turns, and
                // 2500 rounds use each one 250 times.
                auto bytes = seeds[(size_t) round % seeds.size()];
                for (int i = 0, n = 1 + (int) rng.below (3); i < n; ++i)
                    mutate (bytes, rng);
                target.replaceWithData (bytes.data(), bytes.size());

                std::string error;
                const auto sample = loadSampleFile (target, &error);
                // A null result must come with an error text. A sample must have a left channel, a
                // right channel that is empty or equally long, and a finite positive rate. Writing
                // the rate test as a negated comparison makes NaN fail as well.
                if (sample == nullptr ? error.empty()
                                      : (sample->left.empty() || (! sample->right.empty() && sample->right.size() != sample->left.size())
                                         || ! (sample->sampleRate > 0.0) || ! std::isfinite (sample->sampleRate)))
                    nemra::test::fuzzFail ("a sample without an error, or an inconsistent one");
                // Otherwise the text left by a failed sample load would hide a wavetable failure
                // that gave no reason.
                error.clear();
                // The last argument runs through -1 to 4: round 0 gives -1, round 5 gives 4 and
                // round 6 starts over.
                const auto table = loadWavetableFile (target, &error, round % 6 - 1);
                if (table == nullptr ? error.empty() : (table->frameCount < 1 || table->frameCount > 256))
                    nemra::test::fuzzFail ("a wavetable without an error, or an inconsistent one");
            }
            if (nemra::test::vmField ("VmPeak:") > before + (std::uint64_t (256) << 20))
                nemra::test::fuzzFail ("address space grew by more than 256 MB");
            std::fflush (nullptr);
            std::_Exit (0);
        },
        ::testing::ExitedWithCode (0), "");
}

} // namespace
} // namespace audioFileDecoderTests
} // namespace nemra::dsp

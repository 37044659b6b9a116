/*
 * Decodes WAV, AIFF, FLAC, Ogg Vorbis and MP3 files into float channels through libsndfile, which
 * reads through callbacks over one open descriptor. decodeAudioFile picks the container from the
 * first 64 bytes, walks the chunks of WAV and AIFF files, opens the decoder and accepts it only
 * when libsndfile reports the same container. The header read and the chunk walk use explicit
 * offsets, so the shared read position is still 0 when libsndfile takes it over. Once the output
 * has been reset, a failure at any stage clears it again and names the path in the error.
 */
#include "engine/sample/AudioFileDecoder.h"

#include "model/ContentLocations.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace nemra::dsp
{

namespace
{

// Long enough for the deepest signature, the Vorbis packet behind an Ogg page header: 27 +
// segments + 7 bytes fit for up to 30 segments.
constexpr std::size_t kHeadBytes = 64;
// Bounds the walk, so a file made of countless tiny chunks ends as damaged instead of being read
// to its end.
constexpr int kMaxChunksBeforeAudio = 4096;
constexpr sf_count_t kDecodeBlockSamples = 65536;      // interleaved samples per read

// The top byte is cast first because a promoted int cannot hold 128 or more shifted left by 24.
std::uint32_t littleEndian32 (const std::uint8_t* p) noexcept
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t> (p[3]) << 24);
}

std::uint32_t bigEndian32 (const std::uint8_t* p) noexcept
{
    return (static_cast<std::uint32_t> (p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// Compares exactly four bytes, so the caller must have checked that four are readable at p.
bool tagIs (const std::uint8_t* p, const char* tag) noexcept
{
    return std::memcmp (p, tag, 4) == 0;
}

// An open regular file read through pread, so the decoder never sees anything but its bytes.
struct FileSource
{
    // Stays -1 until the open succeeds, so an early return closes nothing.
    int fd = -1;
    sf_count_t size = 0;
    // Moved by the seek and read callbacks alone; readAt takes its own offset and leaves it as it
    // is.
    sf_count_t position = 0;

    ~FileSource()
    {
        if (fd >= 0)
            ::close (fd);
    }

    // Repeats pread because it may deliver less than asked. The result is short at the end of the
    // file or on an error, so callers compare it with the count they wanted.
    std::int64_t readAt (std::int64_t offset, void* destination, std::int64_t count) const noexcept
    {
        std::int64_t done = 0;
        auto* bytes = static_cast<char*> (destination);
        while (done < count)
        {
            const auto n = ::pread (fd, bytes + done, static_cast<size_t> (count - done), offset + done);
            if (n <= 0)
                break;
            done += n;
        }
        return done;
    }
};

sf_count_t sourceLength (void* user)
{
    return static_cast<FileSource*> (user)->size;
}

// Returns -1 and keeps the old position when the target would overflow or be negative. A target
// past the end is accepted, and the next read then yields 0. With size 100, SEEK_END and -20 give
// 80.
sf_count_t sourceSeek (sf_count_t offset, int whence, void* user)
{
    auto& source = *static_cast<FileSource*> (user);
    const sf_count_t base = whence == SEEK_CUR ? source.position : (whence == SEEK_END ? source.size : 0);
    if ((offset > 0 && base > std::numeric_limits<sf_count_t>::max() - offset) || base + offset < 0)
        return -1;
    source.position = base + offset;
    return source.position;
}

// Clips the request to the size taken when the file was opened, so bytes appended later are not
// read.
sf_count_t sourceRead (void* destination, sf_count_t count, void* user)
{
    auto& source = *static_cast<FileSource*> (user);
    if (count <= 0 || source.position >= source.size)
        return 0;
    const auto done = source.readAt (source.position, destination, std::min (count, source.size - source.position));
    source.position += done;
    return done;
}

// Fills the write slot of the callback table; the decoder is opened for reading only.
sf_count_t sourceWrite (const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t sourceTell (void* user)
{
    return static_cast<FileSource*> (user)->position;
}

// A cut-off audio chunk is kept apart from other damage so that the caller can report truncation.
enum class Walk
{
    audioInside,
    audioPastEnd,
    damaged
};

// Walks the chunks of a RIFF/RF64 or FORM container up to its audio chunk: every chunk before
// it must lie inside the file, and the audio chunk must fit in what is left.
Walk walkChunks (const FileSource& source, bool bigEndian, const char* audioTag, bool rf64)
{
    // Skips the container tag, its 4-byte size and the form type.
    std::int64_t position = 12;
    for (int chunk = 0; chunk < kMaxChunksBeforeAudio; ++chunk)
    {
        std::uint8_t header[8];
        if (position > source.size - 8 || source.readAt (position, header, 8) != 8)
            return Walk::damaged;
        // Held in 64 bits, so adding a size near 4 GiB to the position cannot overflow.
        const std::int64_t size = bigEndian ? bigEndian32 (header + 4) : littleEndian32 (header + 4);
        const std::int64_t body = position + 8;
        if (tagIs (header, audioTag))
        {
            if (rf64 && size == 0xffffffff)   // the real size is in the "ds64" chunk
                return Walk::audioInside;
            return size <= source.size - body ? Walk::audioInside : Walk::audioPastEnd;
        }
        if (size > source.size - body)
            return Walk::damaged;
        // Chunk bodies are padded to an even length: a chunk at 12 with size 5 has its body at 20
        // and its successor at 26, not 25.
        position = body + size + (size & 1);
    }
    return Walk::damaged;
}

// Compares libsndfile's own detection with the kind found from the first bytes. Ogg must also hold
// Vorbis, since the container can carry other codecs.
bool formatMatches (AudioFileKind kind, int format) noexcept
{
    const int container = format & SF_FORMAT_TYPEMASK;
    switch (kind)
    {
        case AudioFileKind::wav:       return container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX
                                              || container == SF_FORMAT_RF64;
        case AudioFileKind::aiff:      return container == SF_FORMAT_AIFF;
        case AudioFileKind::flac:      return container == SF_FORMAT_FLAC;
        case AudioFileKind::oggVorbis: return container == SF_FORMAT_OGG && (format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS;
        case AudioFileKind::mp3:       return container == SF_FORMAT_MPEG;
        case AudioFileKind::unknown:   break;
    }
    return false;
}

// Loop points arrive unsigned; without the cap, values above 2147483647 would turn negative and
// could look like the -1 that means no loop.
std::int32_t toInt32Saturated (unsigned int value) noexcept
{
    return static_cast<std::int32_t> (std::min<unsigned int> (value, std::numeric_limits<std::int32_t>::max()));
}

struct SndfileCloser
{
    void operator() (SNDFILE* file) const noexcept { sf_close (file); }
};

} // namespace

// Each test checks the size before touching the bytes, so a short or empty head gives unknown.
AudioFileKind audioFileKind (const std::uint8_t* head, std::size_t size) noexcept
{
    if (size >= 12 && (tagIs (head, "RIFF") || tagIs (head, "RF64")) && tagIs (head + 8, "WAVE"))
        return AudioFileKind::wav;
    if (size >= 12 && tagIs (head, "FORM") && (tagIs (head + 8, "AIFF") || tagIs (head + 8, "AIFC")))
        return AudioFileKind::aiff;
    if (size >= 4 && tagIs (head, "fLaC"))
        return AudioFileKind::flac;
    // An Ogg page header has 27 bytes, the last being the number of segment table entries that
    // follow. With one entry the packet starts at 28 and 35 bytes are needed.
    if (size >= 27 && tagIs (head, "OggS"))
    {
        // The first page holds the Vorbis identification packet.
        const std::size_t packet = 27 + static_cast<std::size_t> (head[26]);
        return packet + 7 <= size && std::memcmp (head + packet, "\x01vorbis", 7) == 0 ? AudioFileKind::oggVorbis
                                                                                      : AudioFileKind::unknown;
    }
    if (size >= 3 && std::memcmp (head, "ID3", 3) == 0)
        return AudioFileKind::mp3;
    // Eleven set bits open an MPEG frame. The reserved field values are refused below, which keeps
    // much unrelated data out: ff fb 90 reads as version 3, layer 1, bitrate 9, rate 0 and passes.
    if (size >= 4 && head[0] == 0xff && (head[1] & 0xe0) == 0xe0)
    {
        const int version = (head[1] >> 3) & 3, layer = (head[1] >> 1) & 3;
        const int bitrate = head[2] >> 4, rate = (head[2] >> 2) & 3;
        if (version != 1 && layer != 0 && bitrate != 15 && rate != 3)   // MPEG 1, 2 or 2.5, layer I to III
            return AudioFileKind::mp3;
    }
    return AudioFileKind::unknown;
}

bool decodeAudioFile (const juce::File& file, int maxChannels, std::int64_t maxFrames, DecodedAudio& out,
                      std::string& error, const DecodeOptions& options)
{
    out = {};
    const auto path = file.getFullPathName().toStdString();
    // Also drops audio already decoded, so a stopped decode leaves no partial result behind.
    const auto fail = [&] (const char* prefix) {
        error = prefix + path;
        out = {};
        return false;
    };

    // Declared before the decoder and therefore destroyed after it: libsndfile keeps a pointer to
    // it until sf_close.
    FileSource source;
    if (! isSafeRegularFile (file))
        return fail ("cannot read ");
    source.fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    // Checks the opened descriptor as well, since the path could name another file by the time it
    // is opened.
    struct stat status {};
    if (source.fd < 0 || ::fstat (source.fd, &status) != 0 || ! S_ISREG (status.st_mode)
        || status.st_size > kMaxContentFileBytes)
        return fail ("cannot read ");
    source.size = status.st_size;

    std::uint8_t head[kHeadBytes] = {};
    const auto headSize = static_cast<std::size_t> (source.readAt (0, head, kHeadBytes));
    const auto kind = audioFileKind (head, headSize);
    if (kind == AudioFileKind::unknown)
        return fail ("cannot read ");

    if (kind == AudioFileKind::wav || kind == AudioFileKind::aiff)
    {
        const auto walk = kind == AudioFileKind::wav ? walkChunks (source, false, "data", tagIs (head, "RF64"))
                                                     : walkChunks (source, true, "SSND", false);
        if (walk == Walk::audioPastEnd)
            return fail ("truncated audio file: ");
        if (walk == Walk::damaged)
            return fail ("cannot read ");
    }

    SF_VIRTUAL_IO io { sourceLength, sourceSeek, sourceRead, sourceWrite, sourceTell };
    SF_INFO info {};
    std::unique_ptr<SNDFILE, SndfileCloser> decoder (sf_open_virtual (&io, SFM_READ, &info, &source));
    if (decoder == nullptr || ! formatMatches (kind, info.format) || info.channels < 1)
        return fail ("cannot read ");

    // Six channels with maxChannels 2 give 2; a maxChannels of 0 still gives 1.
    out.numChannels = std::clamp (std::min (info.channels, maxChannels), 1, 2);
    out.sampleRate = info.samplerate;

    if (kind == AudioFileKind::wav || kind == AudioFileKind::aiff)
    {
        SF_INSTRUMENT instrument {};
        if (sf_command (decoder.get(), SFC_GET_INSTRUMENT, &instrument, sizeof (instrument)) == SF_TRUE)
        {
            out.unityNote = instrument.basenote;
            // A "smpl" chunk's first loop; libsndfile reports its end one past the file's
            // (inclusive) end frame, which is what the loaders have always used.
            if (kind == AudioFileKind::wav && instrument.loop_count > 0)
            {
                out.loopStart = toInt32Saturated (instrument.loops[0].start);
                out.loopEnd = toInt32Saturated (instrument.loops[0].end - 1u);
            }
        }
    }

    // A declared length is only a hint: room is made for at most one frame per byte of an
    // uncompressed file and four per byte of a compressed one (more than common encoders
    // reach), and the buffers grow with what is really decoded.
    const bool uncompressed = kind == AudioFileKind::wav || kind == AudioFileKind::aiff;
    auto limit = std::max<std::int64_t> (maxFrames, 0);
    if (options.maxSeconds > 0.0 && info.samplerate > 0)
    {
        // Frames at the file's own rate; no double beyond the int64 range is converted.
        const double frames = std::ceil (options.maxSeconds * (double) info.samplerate);
        // The time limit can only lower maxFrames: 1.5 seconds at 44100 Hz give 66150 frames.
        if (frames < (double) limit)
            limit = static_cast<std::int64_t> (frames);
    }
    // A 1000-byte file declaring a billion frames reserves 1000 per channel as WAV and 4000 as
    // FLAC.
    const auto room = std::min<sf_count_t> (limit, source.size * (uncompressed ? 1 : 4));
    const auto reserve = std::clamp<sf_count_t> (info.frames, 0, room);
    for (int c = 0; c < out.numChannels; ++c)
        out.channels[c].reserve (static_cast<std::size_t> (reserve));

    // Sized for all channels of the file, not just the kept ones, because libsndfile delivers
    // whole frames. Stereo gives 32768 frames per block.
    const sf_count_t blockFrames = std::max<sf_count_t> (1, kDecodeBlockSamples / info.channels);
    std::vector<float> interleaved (static_cast<std::size_t> (blockFrames * info.channels));
    const auto expected = info.frames > 0 ? std::min<std::int64_t> (info.frames, limit) : limit;
    for (std::int64_t total = 0; total < limit;)
    {
        // Asked before each read, so the first call reports 0. The cap at 1 covers files that
        // yield more frames than they declare.
        if (options.progress && ! options.progress (expected > 0 ? std::min (1.0, (double) total / (double) expected) : 0.0))
            return fail ("decoding stopped: ");
        // The last request is trimmed to the limit: 40000 stereo frames are read as 32768 and
        // 7232.
        const auto got = sf_readf_float (decoder.get(), interleaved.data(), std::min<sf_count_t> (blockFrames, limit - total));
        if (got <= 0)
            break;
        for (int c = 0; c < out.numChannels; ++c)
        {
            auto& channel = out.channels[c];
            const auto start = channel.size();
            channel.resize (start + static_cast<std::size_t> (got));
            for (sf_count_t i = 0; i < got; ++i)
                channel[start + static_cast<std::size_t> (i)] = interleaved[static_cast<std::size_t> (i * info.channels + c)];
        }
        total += got;
    }

    // A decoder error after some audio has arrived keeps that audio and succeeds; only an error
    // with nothing decoded fails. An empty file without an error succeeds with empty channels.
    if (out.channels[0].empty() && sf_error (decoder.get()) != SF_ERR_NO_ERROR)
        return fail ("cannot read ");
    return true;
}

} // namespace nemra::dsp

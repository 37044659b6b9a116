/*
 * Reads and writes a container made of a short binary preamble, a JSON header and a zstd frame
 * that holds one CBOR document. Reading goes from file to bytes to decodeUnchecked, which tests
 * the stated header length and payload size before it relies on them, while the public functions
 * around it turn std::bad_alloc into an ordinary failure. Writing runs the other way round inside
 * out: the document is encoded and framed first, because the header must carry a hash of the
 * finished frame.
 */
#include "convert/serum2/SerumPresetFile.h"

#include "model/ContentLocations.h"
#include "model/SafeJson.h"

#include <juce_cryptography/juce_cryptography.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace nemra
{

namespace
{

constexpr char kMagic[] = "XferJson";
constexpr std::size_t kMagicSize = 8;
// 8 + 1 + 8 + 4 + 4. The JSON text lies between the first 17 of these bytes and the last 8.
constexpr std::size_t kFixedBytes = 25; // magic, zero, header length, payload size, the word 2

/** Blocks of the written frame hold at most this many bytes. */
constexpr std::size_t kBlockBytes = 0x20000;

/** How far a frame may expand, and what any frame may expand to. */
constexpr std::size_t kMaxExpansion = 64;
constexpr std::size_t kMinPayloadLimit = std::size_t (32) << 20;

/** A header beyond these bounds is taken as no header at all. */
const JsonLimits kHeaderLimits { 64, std::size_t (1) << 20 };

std::uint64_t readLittleEndian (const std::uint8_t* p, int numBytes) noexcept
{
    std::uint64_t v = 0;
    for (int i = numBytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

void appendLittleEndian (juce::MemoryOutputStream& out, std::uint64_t v, int numBytes)
{
    for (int i = 0; i < numBytes; ++i)
        out.writeByte ((char) (std::uint8_t) (v >> (8 * i)));
}

bool decodeUnchecked (const std::uint8_t* bytes, std::size_t size, SerumPresetFile& out, juce::String& error)
{
    // 17 bytes reach to the end of the header length, so the read at offset 9 stays inside the
    // input.
    if (size < 17 || std::memcmp (bytes, kMagic, kMagicSize) != 0 || bytes[kMagicSize] != 0)
    {
        error = "not a Serum 2 file (missing XferJson header)";
        return false;
    }

    const std::uint64_t headerLength = readLittleEndian (bytes + 9, 8);
    // The size is tested first so that the unsigned subtraction cannot wrap, and the length from
    // the file is never added to anything before it is bounded. With 100 bytes the header may take
    // at most 75.
    if (size < kFixedBytes || headerLength > size - kFixedBytes)
    {
        error = "truncated header";
        return false;
    }

    const auto headerSize = (std::size_t) headerLength;
    const std::string_view headerText (reinterpret_cast<const char*> (bytes + 17), headerSize);
    // The result is not looked at, so an unusable header does not stop the document from being
    // decoded.
    parseJsonSafely (headerText, out.header, kHeaderLimits); // void when invalid, too deep or too large

    const std::uint8_t* frame = bytes + 17 + headerSize + 8;
    const std::size_t frameSize = size - kFixedBytes - headerSize;

    std::uint64_t payloadSize = readLittleEndian (bytes + 17 + headerSize, 4);
    // A size stated by the frame itself wins over the field before it. On an error the field
    // stands and ZSTD_decompress reports the fault.
    const auto stated = ZSTD_getFrameContentSize (frame, frameSize);
    if (stated != ZSTD_CONTENTSIZE_UNKNOWN && stated != ZSTD_CONTENTSIZE_ERROR)
        payloadSize = stated;

    const std::size_t limit = serumPayloadLimit (frameSize);
    if (payloadSize == 0 || payloadSize > limit)
    {
        error = "bad payload size";
        return false;
    }

    // Left uninitialised: only the pages that zstd writes take memory, however much the file states.
    auto payload = std::make_unique_for_overwrite<std::uint8_t[]> ((std::size_t) payloadSize);
    // The frame may hold less than stated, so the decoder below gets `produced` bytes and not
    // payloadSize. A frame that holds more fails here, as the buffer is full.
    const std::size_t produced = ZSTD_decompress (payload.get(), (std::size_t) payloadSize, frame, frameSize);
    if (ZSTD_isError (produced))
    {
        error = juce::String ("zstd: ") + ZSTD_getErrorName (produced);
        return false;
    }

    std::string cborError;
    const bool decoded = cbor::decode (payload.get(), produced, out.data, &cborError, limit);
    // The document outlives this buffer, so its values must not point into it.
    payload.reset();
    if (! decoded)
    {
        out.data = cbor::Value();
        error = juce::String ("cbor: ") + cborError;
        return false;
    }

    return true;
}

} // namespace

std::size_t serumPayloadLimit (std::size_t frameBytes) noexcept
{
    // Dividing the limit avoids an overflow in the product. Frames above 4 MiB get the full 256
    // MiB, a 1 MiB frame gets 64 MiB, and frames up to 512 KiB get the 32 MiB floor.
    const std::size_t expanded = frameBytes > kMaxSerumPayloadBytes / kMaxExpansion ? kMaxSerumPayloadBytes
                                                                                    : frameBytes * kMaxExpansion;
    return std::clamp (expanded, kMinPayloadLimit, kMaxSerumPayloadBytes);
}

bool decodeSerumPresetFile (const void* bytes, std::size_t size, SerumPresetFile& out, juce::String& error)
{
    try
    {
        // Null input is passed on as size 0 and so fails the first length test.
        return decodeUnchecked (static_cast<const std::uint8_t*> (bytes), bytes == nullptr ? 0 : size, out, error);
    }
    catch (const std::bad_alloc&)
    {
        out.data = cbor::Value();
        error = "out of memory";
        return false;
    }
}

bool readSerumPresetFile (const juce::File& file, SerumPresetFile& out, juce::String& error)
{
    try
    {
        juce::MemoryBlock bytes;
        if (! isSafeRegularFile (file, kMaxSerumFileBytes) || ! file.loadFileAsData (bytes))
        {
            error = "cannot read " + file.getFullPathName();
            return false;
        }
        return decodeSerumPresetFile (bytes.getData(), bytes.getSize(), out, error);
    }
    catch (const std::bad_alloc&)
    {
        error = "cannot read " + file.getFullPathName();
        return false;
    }
}

juce::MemoryBlock encodeSerumPresetFile (const juce::var& header, const cbor::Value& data)
{
    try
    {
        const auto payload = cbor::encode (data);

        juce::MemoryOutputStream frame;
        // The start of a zstd frame whose content size follows in 4 bytes.
        frame.write ("\x28\xB5\x2F\xFD\xA0", 5);
        appendLittleEndian (frame, payload.size(), 4);
        std::size_t offset = 0;
        // The loop body runs at least once, since an empty payload still needs one block marked as
        // last. 300000 bytes give blocks of 131072, 131072 and 37856.
        do
        {
            const std::size_t blockSize = std::min (kBlockBytes, payload.size() - offset);
            const bool last = offset + blockSize == payload.size();
            appendLittleEndian (frame, (blockSize << 3) | (last ? 1u : 0u), 3); // raw block
            frame.write (payload.data() + offset, blockSize);
            offset += blockSize;
        } while (offset < payload.size());

        std::vector<juce::String> names;
        if (auto* object = header.getDynamicObject())
            for (const auto& property : object->getProperties())
                names.push_back (property.name.toString());
        // "hash" is added when the header lacks it, so it is written once; a hash already in the
        // header is replaced by that of the new frame.
        if (std::find (names.begin(), names.end(), "hash") == names.end())
            names.push_back ("hash");
        std::sort (names.begin(), names.end(),
                   [] (const juce::String& a, const juce::String& b) { return a.compare (b) < 0; });

        auto members = std::make_unique<juce::DynamicObject>();
        for (const auto& name : names)
            members->setProperty (name, name == "hash" ? juce::var (juce::MD5 (frame.getData(), frame.getDataSize()).toHexString())
                                                       : header.getDynamicObject()->getProperty (name));
        // release() hands the object to the reference-counting var, which then owns it.
        const auto json = toJson (juce::var (members.release()), true);
        const auto jsonBytes = json.getNumBytesAsUTF8();

        juce::MemoryOutputStream out;
        out.write (kMagic, kMagicSize);
        out.writeByte (0);
        appendLittleEndian (out, jsonBytes, 8);
        out.write (json.toRawUTF8(), jsonBytes);
        appendLittleEndian (out, payload.size(), 4);
        appendLittleEndian (out, 2, 4);
        out.write (frame.getData(), frame.getDataSize());
        return out.getMemoryBlock();
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
}

} // namespace nemra

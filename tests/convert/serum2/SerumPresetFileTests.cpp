/*
 * Checks that Serum 2 preset files are written byte for byte as expected and read back, with
 * broken or oversized input refused by an exact message. Tests build input either through
 * encodeSerumPresetFile or by hand with serumContainer around a zstd frame, then decode it and
 * compare the CBOR document through describe or the error text. The layout they rely on is a
 * 9-byte magic, an 8-byte little-endian header length, the JSON header, 8 more bytes, then the
 * frame, which therefore starts at 25 plus the header length. The tests share no state; the last
 * one works in its own temporary folder.
 */
#include <gtest/gtest.h>

#include <juce_cryptography/juce_cryptography.h>

#include "convert/serum2/SerumPresetFile.h"
#include "TestSupport.h"
#include "convert/serum2/SerumTestSupport.h"

#include <sys/stat.h>

namespace serumPresetFileTests
{

using namespace nemra;
using namespace nemra::test;
using cbor::Value;

namespace
{

Bytes toBytes (const juce::MemoryBlock& block)
{
    const auto* p = static_cast<const std::uint8_t*> (block.getData());
    return Bytes (p, p + block.getSize());
}

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    // The returned var takes a reference to this reference-counted object, so nothing here deletes
    // it.
    auto* o = new juce::DynamicObject();
    for (const auto& m : members)
        o->setProperty (m.first, m.second);
    return juce::var (o);
}

// Gives "ok" on success, so a broken file that is wrongly accepted shows up as a mismatch with the
// expected message.
juce::String decodeError (const Bytes& file)
{
    SerumPresetFile out;
    juce::String error;
    return decodeSerumPresetFile (file.data(), file.size(), out, error) ? juce::String ("ok") : error;
}

/** The three bytes of each block header in the written frame, in order, skipping the blocks' bytes. */
std::vector<Bytes> blockHeaders (const Bytes& file)
{
    // The length is little-endian in bytes 9 to 16, so the loop starts at the highest byte and
    // shifts down to the lowest.
    std::uint64_t headerLength = 0;
    for (int i = 7; i >= 0; --i)
        headerLength = (headerLength << 8) | file[9 + (std::size_t) i];
    std::vector<Bytes> headers;
    // The extra 9 skips the encoder's frame header: 4 bytes of magic, 1 descriptor byte and 4 of
    // content size. Frames with another header size can't be walked this way.
    for (std::size_t at = 25 + headerLength + 9; at + 3 <= file.size();)
    {
        headers.push_back (Bytes (file.begin() + (std::ptrdiff_t) at, file.begin() + (std::ptrdiff_t) at + 3));
        // A block header is a 24-bit little-endian number with the last-block flag in bit 0, the
        // type in bits 1 and 2 and the size above them. Bytes 01 00 10 make 0x100001, which
        // shifted by 3 is 131072. Only for raw blocks is that size also the number of bytes to
        // skip.
        at += 3 + ((file[at] | (file[at + 1] << 8) | (file[at + 2] << 16)) >> 3);
    }
    return headers;
}

} // namespace

TEST (SerumPresetFile, WritesTheExactContainer)
{
    Value doc = Value::map();
    doc["a"] = Value (1);
    const std::string json = "{\"hash\": \"8453ced56632c4d0dd4837ce1be41d19\"}";
    // The block header 0x21 is 4 << 3 with the last-block bit set, announcing the 4 payload bytes
    // after it: a one-pair map, the text "a" and the number 1.
    Bytes expected = serumContainer (json, 4, bytes ({ 0x28, 0xB5, 0x2F, 0xFD, 0xA0, 4, 0, 0, 0, 0x21, 0, 0, 0xA1, 0x61, 0x61, 1 }));

    EXPECT_EQ (toBytes (encodeSerumPresetFile (object ({}), doc)), expected);
    // A void header must give the same file as an empty object, holding nothing but the hash.
    EXPECT_EQ (toBytes (encodeSerumPresetFile (juce::var(), doc)), expected);
    // 25 fixed bytes, 44 of JSON and a 16-byte frame.
    EXPECT_EQ (expected.size(), 85u);
}

TEST (SerumPresetFile, CutsThePayloadIntoRawBlocks)
{
    // A byte string of n bytes encodes in n + 5 bytes.
    const auto fileFor = [] (std::size_t payloadSize)
    {
        Value doc;
        doc.kind = Value::Kind::Bytes;
        // The 5 bytes are the CBOR head, one type byte and a 4-byte length, which holds only for
        // strings of 65536 bytes or more.
        doc.bytes.assign (payloadSize - 5, 0x5A);
        return toBytes (encodeSerumPresetFile ({}, doc));
    };

    EXPECT_EQ (blockHeaders (fileFor (131072)), std::vector<Bytes> { bytes ({ 0x01, 0x00, 0x10 }) });
    // One byte past the 131072-byte block limit, the first block loses its last flag and a second
    // carries the remaining byte: 1 << 3 | 1 is 9.
    EXPECT_EQ (blockHeaders (fileFor (131073)), (std::vector<Bytes> { bytes ({ 0x00, 0x00, 0x10 }), bytes ({ 0x09, 0, 0 }) }));
    EXPECT_EQ (blockHeaders (fileFor (262144 + 7)).size(), 3u);

    const auto file = fileFor (131073);
    EXPECT_EQ (file.back(), 0x5A);
    SerumPresetFile out;
    juce::String error;
    ASSERT_TRUE (decodeSerumPresetFile (file.data(), file.size(), out, error)) << error;
    EXPECT_EQ (out.data.bytes.size(), 131068u);
}

TEST (SerumPresetFile, HeaderMembersAreSortedWithOneFreshHash)
{
    Value doc = Value::map();
    doc["z"] = Value (std::vector<float> { 0.25f, -1.0f });
    doc["list"] = Value::array();
    doc["list"].items = { Value ("x"), Value (2.5), Value() };
    // The caller's hash is stale on purpose: it must be replaced, not kept or written twice.
    const auto header = object ({ { "a", 1 }, { "Z", "zed" }, { "hash", "stale" } });
    const auto file = toBytes (encodeSerumPresetFile (header, doc));

    SerumPresetFile out;
    juce::String error;
    ASSERT_TRUE (decodeSerumPresetFile (file.data(), file.size(), out, error)) << error;
    auto* members = out.header.getDynamicObject();
    ASSERT_NE (members, nullptr);
    ASSERT_EQ (members->getProperties().size(), 3);
    // Sorting goes by character code, so the capital "Z" comes before "a".
    EXPECT_EQ (members->getProperties().getName (0).toString(), "Z");
    EXPECT_EQ (members->getProperties().getName (1).toString(), "a");
    EXPECT_EQ (members->getProperties().getName (2).toString(), "hash");
    EXPECT_EQ ((int) out.header["a"], 1);

    // Reading just the lowest length byte is enough because this header is shorter than 256 bytes.
    const auto jsonLength = (std::size_t) file[9];
    const auto frameStart = 25 + jsonLength;
    // The hash covers the compressed frame alone, from its magic to the end of the file, not the
    // JSON or the fields before it.
    EXPECT_EQ (out.header["hash"].toString(), juce::MD5 (file.data() + frameStart, file.size() - frameStart).toHexString());
    EXPECT_EQ (describe (out.data), describe (doc));
}

TEST (SerumPresetFile, ReadsAnyStandardFrame)
{
    const Value doc = [] {
        Value v = Value::map();
        v["Osc"] = Value (std::vector<int> (3000, 7));
        v["name"] = Value ("pad");
        return v;
    }();
    const auto payload = cbor::encode (doc);

    struct Case
    {
        const char* what;
        std::string header;
        std::uint32_t sizeField;
        Bytes frame;
    };
    // The header is optional for reading: text that can't be parsed, or is nested too deeply,
    // leaves a void header while the document still decodes. The deep and odd number cases must
    // fail this way without exhausting the stack or stopping the load.
    const Case cases[] = {
        { "content size stated, the container's ignored", "{\"presetName\": \"P\"}", 5, zstdFrame (payload, true) },
        { "no content size: the container's", "{\"presetName\": \"P\"}", (std::uint32_t) payload.size(), zstdFrame (payload, false) },
        { "header not JSON", "{presetName", 0, zstdFrame (payload, true) },
        { "header too deep", std::string (65, '[') + std::string (65, ']'), 0, zstdFrame (payload, true) },
        { "empty header", "", 0, zstdFrame (payload, true, 19) },
        { "nesting behind a single-quoted string", "['\"'," + std::string (60000, '['), 0, zstdFrame (payload, true) },
        { "header ends inside a number", "[-", 0, zstdFrame (payload, true) },
        { "19-digit integer", "[1234567890123456789]", 0, zstdFrame (payload, true) },
        { "exponent past JUCE's int", "[1e99999999999]", 0, zstdFrame (payload, true) },
    };
    for (const auto& c : cases)
    {
        const auto file = serumContainer (c.header, c.sizeField, c.frame);
        SerumPresetFile out;
        juce::String error;
        ASSERT_TRUE (decodeSerumPresetFile (file.data(), file.size(), out, error)) << c.what << ": " << error;
        EXPECT_EQ (describe (out.data), describe (doc)) << c.what;
        // rfind with position 0 is a starts-with test, so the two cases opening with {" expect a
        // parsed header and the rest a void one.
        EXPECT_EQ (out.header["presetName"].toString(), c.header.rfind ("{\"", 0) == 0 ? "P" : "") << c.what;
        EXPECT_EQ (out.header.isVoid(), c.header.rfind ("{\"", 0) != 0) << c.what;
    }
}

TEST (SerumPresetFile, RefusesBrokenContainers)
{
    const auto payload = bytes ({ 0xA1, 0x61, 0x61, 0x01 });
    const auto framed = zstdFrame (payload, false);
    Bytes thousand (1000, 0x01);
    thousand[0] = 0x99; // an array of 999 ones
    thousand[1] = 0x03;
    thousand[2] = 0xE7;

    Bytes wrongZero = serumContainer ("{}", 4, framed);
    wrongZero[8] = 1;
    Bytes first16 (wrongZero.begin(), wrongZero.begin() + 16);
    // The magic is whole again here, so this case is refused for its length: 16 bytes end one
    // short of the header length field.
    first16[8] = 0;
    Bytes hugeLength = serumContainer ("", 4, framed);
    // With all bits set, adding 25 to the length wraps round to 24 in 64 bits, so a plain sum
    // compared with the file size would pass.
    for (int i = 9; i < 17; ++i)
        hugeLength[(std::size_t) i] = 0xFF;
    Bytes shortHeader = serumContainer ("{}", 4, {});
    // The cut at 20 falls after the 2 header bytes, which end at 19, but before the frame start at
    // 27.
    shortHeader.resize (20);

    struct Case
    {
        Bytes file;
        const char* error;
    };
    const Case cases[] = {
        { Bytes (16, 0), "not a Serum 2 file (missing XferJson header)" },
        { first16, "not a Serum 2 file (missing XferJson header)" },
        { Bytes (40, 'X'), "not a Serum 2 file (missing XferJson header)" },
        { wrongZero, "not a Serum 2 file (missing XferJson header)" },
        { hugeLength, "truncated header" },
        { shortHeader, "truncated header" },
        { serumContainer ("{}", 0, framed), "bad payload size" },
        { serumContainer ("{}", (256u << 20) + 1, framed), "bad payload size" },
        // 31 bytes stating 256 MiB, more than a 6-byte frame may expand to.
        { serumContainer ("", 256u << 20, bytes ({ 0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x38 })), "bad payload size" },
        // A few hundred bytes of zero runs: an array of nine million zeros is more than the document may take.
        { serumContainer ("{}", 9'000'005, zeroRunFrame (arrayHead (9'000'000), 9'000'000)), "cbor: document too large" },
        { serumContainer ("{}", 999, zstdFrame (thousand, false)), "zstd: Destination buffer is too small" },
        { serumContainer ("{}", 4, bytes ({ 1, 2, 3, 4, 5, 6 })), "zstd: Src size is incorrect" },
        { serumContainer ("{}", 2, zstdFrame (bytes ({ 0x82, 0x01 }), true)), "cbor: unexpected end" },
        { serumContainer ("{}", 1, zstdFrame (bytes ({ 0xFF }), true)), "cbor: unsupported simple value" },
    };
    for (std::size_t i = 0; i < std::size (cases); ++i)
        EXPECT_EQ (decodeError (cases[i].file), juce::String (cases[i].error)) << "case " << i;
}

TEST (SerumPresetFile, SmallFilesCannotAskForMuchMemory)
{
    // The limit is 64 times the frame size, held between 32 and 256 MiB: a 1 MiB frame gets 64
    // MiB. SIZE_MAX checks that the multiplication can't overflow.
    const struct { std::size_t frame, limit; } cases[] = {
        { 0, 32u << 20 }, { 6, 32u << 20 }, { 512u << 10, 32u << 20 }, { 1u << 20, 64u << 20 },
        { 4u << 20, 256u << 20 }, { 100u << 20, 256u << 20 }, { SIZE_MAX, 256u << 20 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (serumPayloadLimit (c.frame), c.limit) << c.frame;

    // A million zeros from a few hundred bytes still decode: real embedded tables are this size.
    const auto file = serumContainer ("{}", 1'000'005, zeroRunFrame (arrayHead (1'000'000), 1'000'000));
    EXPECT_LT (file.size(), 200u);
    SerumPresetFile out;
    juce::String error;
    ASSERT_TRUE (decodeSerumPresetFile (file.data(), file.size(), out, error)) << error;
    EXPECT_EQ (out.data.kind, Value::Kind::NumberArray);
    EXPECT_EQ (out.data.size(), 1'000'000u);
}

TEST (SerumPresetFile, ReadsOnlyRegularFiles)
{
    const auto folder = makeTempFolder ("serum-file");
    const auto written = folder.getChildFile ("A.SerumPreset");
    Value doc = Value::map();
    doc["x"] = Value ("y");
    const auto block = encodeSerumPresetFile (object ({ { "presetName", "A" } }), doc);
    ASSERT_TRUE (written.replaceWithData (block.getData(), block.getSize()));

    SerumPresetFile out;
    juce::String error;
    ASSERT_TRUE (readSerumPresetFile (written, out, error)) << error;
    EXPECT_EQ (out.header["presetName"].toString(), "A");
    EXPECT_EQ (describe (out.data), "{x:\"y\"}");

    const auto fifo = folder.getChildFile ("Pipe.SerumPreset");
    // Opening a pipe that has no writer normally blocks, so the reader has to turn it away without
    // waiting on it.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    // A missing file, a pipe and a folder all give the same message, and the earlier success must
    // not leave its empty error behind.
    for (const auto& file : { folder.getChildFile ("Missing.SerumPreset"), fifo, folder })
    {
        EXPECT_FALSE (readSerumPresetFile (file, out, error));
        EXPECT_EQ (error, "cannot read " + file.getFullPathName());
    }
    folder.deleteRecursively();
}

} // namespace serumPresetFileTests

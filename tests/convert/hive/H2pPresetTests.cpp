/*
 * Checks how preset text becomes an H2pPreset and how the binary block inside it is unpacked into
 * effect grid slots and wavetable names. The helpers build raw chunks byte by byte and encode them
 * as a block, so a test can spoil a count, a size or a length before readHiveChunks sees the text.
 * The decoding test feeds literal block text to decodeHiveBinary, where an empty result means the
 * block was refused. The parsing tests go through parseH2pText first and then read single values
 * by section and key.
 */
#include "convert/hive/H2pPreset.h"

#include "HiveTestSupport.h"
#include "model/SafeText.h"

#include <gtest/gtest.h>

#include <vector>

namespace nemra
{
namespace h2pPresetTests
{
namespace
{

using test::Bytes;
using test::put32;
using test::putTag;

juce::String encodeBlock (const Bytes& bytes)
{
    return test::encodeHiveBlock (bytes);
}

// The default payload size is one that readHiveChunks takes as a wavetable name. A test passes
// another size, such as 100, to get a chunk the reader must step over.
Bytes nameChunk (const std::string& name, std::uint32_t payload = 624)
{
    return test::hiveNameChunk (name, payload);
}

// The count in the header is independent of the entries that follow, so a test can announce more
// or fewer than it writes. An entry is 48 bytes, with the name at the front and the enabled flag
// at byte 8: entry 1 is "FX1" and on, entry 0 is "FX0" and off.
Bytes gridChunk (std::uint32_t count, int entries)
{
    Bytes b;
    putTag (b, "DIRG");
    put32 (b, 0);
    put32 (b, count);
    for (int j = 0; j < entries; ++j)
    {
        const auto name = "FX" + std::to_string (j);
        for (size_t i = 0; i < 48; ++i)
            b.push_back (i < name.size() ? (std::uint8_t) name[i] : (i == 8 ? (std::uint8_t) (j % 2) : 0));
    }
    return b;
}

TEST (H2pPreset, DecodesTheBinaryBlock)
{
    // Two letters make a byte, with a as 0 and b as 1, so bb is 0x11. Entries between ? and ! are
    // chunks called by q, r and so on, and a number repeats the chunk before it: ab3 gives four
    // bytes of 1. The output must match the declared length, so 4?aa:bb!qr yields nothing because
    // only two bytes come out. The closing = may be absent, but half a byte, an unknown chunk or a
    // length above 4194304 empties the result.
    const struct { const char* text; Bytes bytes; } cases[] = {
        { "$$$$3?!aabbcc=", { 0x00, 0x11, 0x22 } },
        { "$$$$2?aa:bb!qr=", { 0x00, 0x11 } },
        { "$$$$4?aa:bb!qr=", {} },
        { "$$$$4?!ab3=", { 1, 1, 1, 1 } },
        { "$$$$ 4 ?\n!a b\r\n3\t", { 1, 1, 1, 1 } },
        { "$$$$2?aa:bb!qs=", {} },
        { "$$$$1?!aaa=", {} },
        { "$$$$1?!a", {} },
        { "$$$$0?!=", {} },
        { "$$$$4194305?!aa=", {} },
        { "$$$$2?!aa9=", {} },
        { "$$$$2?!aa#=", {} },
        { "$$$$2?a!aa=", {} },
        { "$$$$2?ax!aa=", {} },
        { "$$$$2!aa?=", {} },
        { "$$$$3?!aa99999999999999999999999=", {} },
        { "$$$$1?:!aaq3=", { 0 } }, // an empty entry becomes the last chunk and repeats nothing
        { "$$$$1?!ab=junk", { 1 } },
        { "no marker", {} },
    };

    for (const auto& c : cases)
        EXPECT_EQ (decodeHiveBinary (c.text), c.bytes) << c.text;

    // A huge repeat of a long chunk is refused without spinning or allocating it.
    EXPECT_TRUE (decodeHiveBinary ("$$$$4194304?aaaaaaaaaaaaaaaa!q9999999999=").empty());
}

TEST (H2pPreset, ParsesSectionsSourcesAndMetadata)
{
    const juce::String text =
        "/*@Meta\nAuthor:\n'Some One'\nDescription:'two\nlines'\nCategories:'Pad, Ambient'\n*/\n"
        "#AM=Hive\r\n#Vers=1\n"
        "Ignored=1\n"
        "#cm=Osc1\n  Volume=100.00  \nA=B=C\nVolume=55\n#note=x\n"
        "#ms=none\n#ms=LFO1\n"
        "#cm=\nLost=1\n"
        "#cm=VCC\rVoices=8\n"
        "// Section for ugly compressed binary Data\n#cm=Late\nKey=1\n$$$$1?!aa=";

    // The text mixes three kinds of line end, repeats Volume, and puts entries before the first
    // section, under an empty section name and after the binary data comment. Only Osc1 and VCC
    // may survive, and the later Volume wins.
    H2pPreset p;
    ASSERT_TRUE (parseH2pText (text, p));
    EXPECT_EQ (p.author, "Some One");
    EXPECT_EQ (p.description, "two\nlines");
    EXPECT_EQ (p.categories, "Pad, Ambient");
    EXPECT_EQ (p.getString ("Osc1", "Volume"), "55");
    EXPECT_EQ (p.getString ("Osc1", "A"), "B=C");
    EXPECT_EQ (p.getDouble ("VCC", "Voices", 0), 8.0);
    EXPECT_EQ (p.sourceNames, juce::StringArray ({ "none", "LFO1" }));
    EXPECT_FALSE (p.has ("Osc1", "#note"));
    EXPECT_FALSE (p.has ("", "Lost"));
    EXPECT_FALSE (p.has ("", "Ignored"));
    EXPECT_FALSE (p.has ("Late", "Key"));
    EXPECT_EQ (p.sections.size(), 2u);

    H2pPreset q;
    // A preset needs both the #AM=Hive line, in exactly that case, and at least one section.
    EXPECT_FALSE (parseH2pText ("#cm=Osc1\nVolume=1", q));
    EXPECT_FALSE (parseH2pText ("#AM=Hive\nVolume=1", q));
    EXPECT_FALSE (parseH2pText ("#AM=hive\n#cm=Osc1\nVolume=1", q));

    // A quote left open until the end of the comment costs only the author, not the whole preset.
    ASSERT_TRUE (parseH2pText ("/*@Meta\nAuthor:'x\n*/\n#AM=Hive\n#cm=A\nk=v", q));
    EXPECT_EQ (q.author, "");
}

TEST (H2pPreset, NumbersReadLikeTextFieldsWithSafeEnds)
{
    H2pPreset p;
    ASSERT_TRUE (parseH2pText ("#AM=Hive\n#cm=S\na= 12.7\nb=x\nc=nan\nd=1e999\ne=99999999999\nf=-inf\ng=-3.5e1\n"
                               "h=1e99999999999\ni=-1234567890123456789012\nj=2e-99999999999", p));
    // The default of 7 is for missing keys only: a key with unreadable text gives 0. The integer
    // reader stops at the first character that is no digit, so 1e999 is 1 and -3.5e1 is -3, and it
    // clamps at the ends of the int range.
    const struct { const char* key; double d; int i; } cases[] = {
        { "a", 12.7, 12 }, { "b", 0, 0 }, { "c", 0, 0 }, { "d", 0, 1 },
        { "e", 99999999999.0, 2147483647 }, { "f", 0, 0 }, { "g", -35, -3 },
        { "h", 0, 1 }, { "i", -1234567890123456789012.0, -2147483647 - 1 }, { "j", 0, 2 }, // beyond JUCE's readers
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (p.getDouble ("S", c.key, 7), c.d) << c.key;
        EXPECT_EQ (p.getInt ("S", c.key, 7), c.i) << c.key;
    }
    EXPECT_EQ (p.getDouble ("S", "missing", 7), 7);
    EXPECT_EQ (p.getInt ("Nope", "a", -4), -4);
}

TEST (H2pPreset, InvalidUtf8InASectionLineIsReplaced)
{
    // Overlong forms in a "#cm=" line once made juce::String copy past its allocation.
    std::string bytes = "#AM=Hive\n#cm=";
    // Each of the three bytes is replaced on its own, which makes 3000 x 3 = 9000 characters in
    // the section name.
    for (int i = 0; i < 3000; ++i)
        bytes += "\xe0\x80\xaf";
    bytes += "\nk=v\n#cm=S\nv=2\n";

    H2pPreset p;
    ASSERT_TRUE (parseH2pText (textFromFileBytes (bytes.data(), bytes.size()), p));
    ASSERT_EQ (p.sections.size(), 2u);
    // The other section is called "S", so the name that is not one character long is the replaced
    // one, whichever of them the container puts first.
    const auto& replaced = p.sections.begin()->first.length() == 1 ? std::prev (p.sections.end())->first
                                                                   : p.sections.begin()->first;
    EXPECT_EQ (replaced.length(), 9000);
    EXPECT_TRUE (replaced.containsOnly (juce::String::fromUTF8 ("\xef\xbf\xbd")));
    EXPECT_EQ (p.getInt ("S", "v", 0), 2);
}

TEST (H2pPreset, ReadsGridAndWavetableNames)
{
    // The reader takes the smallest of the announced count, the entries present and 16. A count of
    // 0 leaves gridRead false even though entries follow.
    const struct { std::uint32_t count; int entries; size_t read; } grids[] = {
        { 20, 20, 16 }, { 20, 3, 3 }, { 2, 5, 2 }, { 0, 4, 0 },
    };
    for (const auto& g : grids)
    {
        const auto chunks = readHiveChunks (encodeBlock (gridChunk (g.count, g.entries)));
        ASSERT_EQ (chunks.grid.size(), g.read) << g.count;
        EXPECT_EQ (chunks.gridRead, g.read > 0);
        if (g.read > 1)
        {
            EXPECT_EQ (chunks.grid[1].name, "FX1");
            EXPECT_TRUE (chunks.grid[1].enabled);
            EXPECT_FALSE (chunks.grid[0].enabled);
        }
    }

    Bytes block = gridChunk (1, 1);
    // The chunk of another size takes no slot, while "No File Loaded" takes the first and leaves
    // it blank. The third name finds both slots used and is dropped.
    for (const auto& part : { nameChunk ("skip me", 100), nameChunk ("No File Loaded"), nameChunk ("Analog\\Saw.wav"),
                              nameChunk ("Third.wav") })
        block.insert (block.end(), part.begin(), part.end());

    auto chunks = readHiveChunks ("#AM=Hive\n" + encodeBlock (block));
    EXPECT_TRUE (chunks.gridRead);
    EXPECT_EQ (chunks.wavetableNames[0], "");
    EXPECT_EQ (chunks.wavetableNames[1], "Analog\\Saw.wav");

    // A payload size that points past the block searches on for the next tag.
    Bytes broken = nameChunk ("First.uhm");
    broken[4] = 0xff;
    broken[5] = 0xff;
    const auto second = nameChunk ("Second.uhm");
    broken.insert (broken.end(), second.begin(), second.end());
    chunks = readHiveChunks (encodeBlock (broken));
    EXPECT_EQ (chunks.wavetableNames[0], "Second.uhm");
    EXPECT_EQ (chunks.wavetableNames[1], "");

    // A chunk cut short reads the name up to the block's end.
    Bytes cut = nameChunk ("Cut.wav");
    // The name starts at byte 16 of the chunk, so five letters of it are left.
    cut.resize (16 + 5);
    chunks = readHiveChunks (encodeBlock (cut));
    EXPECT_EQ (chunks.wavetableNames[0], "Cut.w");

    chunks = readHiveChunks ("no block");
    EXPECT_FALSE (chunks.gridRead);
    EXPECT_EQ (chunks.wavetableNames[0], "");
}

} // namespace
} // namespace h2pPresetTests
} // namespace nemra

/*
 * Sends the same awkward texts through the Vital, Spire and Serum 2 readers and requires one
 * result from all of them. What the Vital and Spire readers return also goes through a native
 * save, and the Vital sound is exported and read again, so a text that breaks at a later stage
 * shows up as well. The second test fixes the messages given when JSON is refused.
 */
#include "StrictJson.h"
#include "TestSupport.h"
#include "convert/serum2/SerumPresetFile.h"
#include "convert/spire/SpireImport.h"
#include "convert/vital/VitalExport.h"
#include "convert/vital/VitalImport.h"
#include "model/Patch.h"
#include "model/PresetFile.h"
#include "model/SafeJson.h"
#include "model/SafeText.h"
#include "model/SafeValueTree.h"

#include <gtest/gtest.h>

#include <string>

namespace nemra
{
namespace textThroughJsonTests
{
namespace
{

/** Text as it stands inside a JSON string, and the text every reader must make of it. */
struct TextCase
{
    const char* what;
    // Holds no surrounding quotes; quoted adds them. A doubled backslash in the table below is a
    // single one in the JSON.
    std::string json;
    std::string text;
};

// The smile is U+1F600, which JSON escapes must write as the pair D83D DE00: 0x10000 + (0x3D <<
// 10) + 0x200. U+FFFD is the replacement character. Both must stand before kCases, which is built
// from them.
const std::string kSmile = "\xf0\x9f\x98\x80", kFffd = "\xef\xbf\xbd";

// A lone half of a pair is no character, and a NUL would end a juce::String early, so these become
// U+FFFD. Other control characters such as BEL are kept.
const TextCase kCases[] = {
    { "escaped pair", "A \\uD83D\\uDE00 B", "A " + kSmile + " B" },
    { "raw character above U+FFFF", "A " + kSmile + " B", "A " + kSmile + " B" },
    { "lone high half", "A \\uD83D B", "A " + kFffd + " B" },
    { "lone low half", "A \\uDE00 B", "A " + kFffd + " B" },
    { "BEL", "A \\u0007 B", "A \x07 B" },
    { "NUL", "A \\u0000 B", "A " + kFffd + " B" },
    { "quote, backslash and tab", "A \\\"q\\\" \\\\ \\t B", "A \"q\" \\ \t B" },
};

// Decodes as UTF-8 explicitly, since the plain juce::String constructor for char pointers expects
// ASCII.
juce::String text (const std::string& utf8)
{
    return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
}

juce::String quoted (const TextCase& c)
{
    return "\"" + text (c.json) + "\"";
}

/** The texts a native save keeps of an imported sound, after a save and a read. */
Patch nativeRoundTrip (const Patch& patch)
{
    const auto data = patchToData (patch);
    Patch back;
    juce::String error;
    // An EXPECT because ASSERT macros cannot be used in a function that returns a value. After a
    // failure the caller gets the patch as far as it was filled.
    EXPECT_TRUE (patchFromData (data.getData(), data.getSize(), back, error)) << error;
    return back;
}

/** The header text of a Serum 2 file's bytes, and the bytes with another header text. */
std::string serumHeader (const juce::MemoryBlock& file)
{
    // The header's length is a 64-bit little-endian number at byte 9, and its text starts at byte
    // 17.
    const auto* bytes = static_cast<const char*> (file.getData());
    return std::string (bytes + 17, (std::size_t) juce::ByteOrder::littleEndianInt64 (bytes + 9));
}

juce::MemoryBlock withSerumHeader (const juce::MemoryBlock& file, const juce::String& header)
{
    const auto old = serumHeader (file);
    juce::MemoryOutputStream out;
    // Keeps the first 9 bytes, writes the new length and text, then copies what followed the old
    // header: with 30 bytes of old header that is everything from byte 47. The length counts UTF-8
    // bytes, not characters.
    out.write (file.getData(), 9);
    out.writeInt64 ((juce::int64) header.getNumBytesAsUTF8());
    out.write (header.toRawUTF8(), header.getNumBytesAsUTF8());
    out.write (static_cast<const char*> (file.getData()) + 17 + old.size(), file.getSize() - 17 - old.size());
    return out.getMemoryBlock();
}

} // namespace

TEST (TextThroughJson, EveryReaderGivesValidTextThatSurvivesSavesAndExports)
{
    const auto folder = test::makeTempFolder ("text-json");

    for (const auto& c : kCases)
    {
        SCOPED_TRACE (c.what);
        const auto expected = text (c.text);
        juce::String error;

        // Vital: the keys are written with escapes of their own and must still match.
        const auto vital = "{\"\\u0061uthor\": " + quoted (c) + ", \"macro\\u0031\": " + quoted (c)
                           + ", \"comments\": " + quoted (c) + ", \"settings\": {}}";
        Patch fromVital;
        ASSERT_TRUE (importVitalJson (vital, "Name", fromVital, error)) << error;
        EXPECT_EQ (fromVital.author, expected);
        EXPECT_EQ (fromVital.macroNames[0], expected);
        EXPECT_EQ (fromVital.description, expected);
        EXPECT_TRUE (isStrictUtf8 (fromVital.author.toRawUTF8(), fromVital.author.getNumBytesAsUTF8()));

        auto saved = nativeRoundTrip (fromVital);
        EXPECT_EQ (saved.author, expected);
        EXPECT_EQ (saved.macroNames[0], expected);

        // The export writes standard JSON that reads back to the same texts.
        saved.name = expected;
        const auto file = folder.getChildFile ("Export.vital");
        juce::StringArray notes;
        ASSERT_TRUE (exportVitalPreset (saved, file, notes, error)) << error;
        const auto written = file.loadFileAsString();
        EXPECT_TRUE (test::isStrictJson (textView (written)));
        Patch again;
        ASSERT_TRUE (importVitalPreset (file, again, error)) << error;
        EXPECT_EQ (again.author, expected);
        EXPECT_EQ (again.macroNames[0], expected);
        juce::var document;
        ASSERT_TRUE (parseJsonSafely (written, document));
        EXPECT_EQ (document["preset_name"].toString(), expected);

        // Spire.
        const auto spire = "{\"\\u0061uthor\": " + quoted (c) + ", \"notes\": " + quoted (c) + ", \"tags\": [" + quoted (c)
                           + "], \"parameters\": {\"mix_osc1\": 1}}";
        Patch fromSpire;
        ASSERT_TRUE (importSpireJson (spire, "Name", fromSpire, error)) << error;
        EXPECT_EQ (fromSpire.author, expected);
        EXPECT_EQ (fromSpire.description, expected);
        // The first tag becomes the category, so the text is also checked as an array element.
        EXPECT_EQ (fromSpire.category, expected);
        EXPECT_EQ (nativeRoundTrip (fromSpire).category, expected);

        // Serum 2's header, written and read.
        auto* members = new juce::DynamicObject();
        members->setProperty ("presetAuthor", expected);
        const auto serum = encodeSerumPresetFile (juce::var (members), cbor::Value::map());
        EXPECT_TRUE (test::isStrictJson (serumHeader (serum)));
        // Reads the encoder's own header, then one with the case's raw escapes over the same
        // remaining bytes. The encoder alone would not produce forms such as a lone half.
        for (const auto& bytes : { serum, withSerumHeader (serum, "{\"presetAuthor\": " + quoted (c) + "}") })
        {
            SerumPresetFile decoded;
            ASSERT_TRUE (decodeSerumPresetFile (bytes.getData(), bytes.getSize(), decoded, error)) << error;
            EXPECT_EQ (decoded.header["presetAuthor"].toString(), expected);
        }
    }
    folder.deleteRecursively();
}

TEST (TextThroughJson, RefusedJsonSaysWhy)
{
    // The 300 brackets are never closed, yet the message must name the depth, so the limit has to
    // stop the parser before it reaches the end.
    const auto deep = "{\"settings\": " + juce::String::repeatedString ("[", 300) + "}";
    struct Case
    {
        juce::String json, vital, spire;
    };
    // Column 29 is the closing brace found where the value of "parameters" should begin. The last
    // case is valid JSON that lacks the member each importer looks for, so its message does not
    // blame the JSON.
    const Case cases[] = {
        { deep, "not a Vital preset: not valid JSON (nested deeper than 256)",
          "Not a Spire preset: not valid JSON (nested deeper than 256)" },
        { "{\"settings\": {\"parameters\": {\"volume\": 1e99999999999}}}",
          "not a Vital preset: not valid JSON (a number cut off or out of range)",
          "Not a Spire preset: not valid JSON (a number cut off or out of range)" },
        { "{\"settings\": {\"parameters\": }}", "not a Vital preset: not valid JSON (Syntax error at line 1, column 29)",
          "Not a Spire preset: not valid JSON (Syntax error at line 1, column 29)" },
        { "{\"other\": {}}", "not a Vital preset (no settings)", "Not a Spire preset (no parameters)" },
    };

    for (const auto& c : cases)
    {
        Patch out;
        juce::String error;
        EXPECT_FALSE (importVitalJson (c.json, "Name", out, error));
        EXPECT_EQ (error, c.vital);
        // Uses the same error string again, so the Spire importer must replace the Vital message
        // rather than add to it.
        EXPECT_FALSE (importSpireJson (c.json, "Name", out, error));
        EXPECT_EQ (error, c.spire);
    }
}

} // namespace textThroughJsonTests
} // namespace nemra

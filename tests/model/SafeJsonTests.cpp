/*
 * Checks how text enters and leaves juce::var through a guard around JUCE's JSON code. Tables of
 * cases cover the scan for nesting, size and number length, the error messages, and the conversion
 * of parsed values to numbers and flags. The later tests follow text in both directions: broken
 * UTF-8 and lone surrogates become U+FFFD on reading, and written JSON must pass a strict checker
 * and read back to the same cleaned text.
 */
#include "model/SafeJson.h"

#include "StrictJson.h"
#include "model/SafeText.h"
#include "model/SafeValueTree.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace nemra
{
namespace safeJsonTests
{
namespace
{

// The deepest open bracket is compared with the limit, so {"a": [1, {"b": 2}]} needs 3 and fails
// with 2. Closers with nothing open, as in ]]]][, neither fail the text nor use up depth.
TEST (SafeJson, DepthCountsOnlyBracketsOutsideStrings)
{
    // The text is a std::string because one case holds a zero byte: built with length 5, it keeps
    // the brackets after the zero, which must not count.
    struct Case { std::string text; int maxDepth; bool within; };
    const Case cases[] = {
        { "[]", 1, true },
        { "[[]]", 1, false },
        { "{\"a\": [1, {\"b\": 2}]}", 3, true },
        { "{\"a\": [1, {\"b\": 2}]}", 2, false },
        { "[\"[[[[\"]", 1, true },
        { "[\"\\\"[[[\"]", 1, true },   // escaped quote keeps the string open
        { "\"\\\\\" [[", 1, false },     // escaped backslash closes it
        { "]]]][", 1, true },
        { "['\"', [[]]]", 2, false },     // JUCE reads single-quoted strings too
        { "['\\'', [[]]]", 2, false },   // escaped quote inside them
        { "[\"'\", [[]]]", 2, false },   // a single quote inside a double-quoted string
        { std::string ("[\0[[[", 5), 1, true }, // the parser's text ends at a zero byte
    };

    for (const auto& c : cases)
        EXPECT_EQ (isJsonDepthWithin (c.text, c.maxDepth), c.within) << c.text;
}

TEST (SafeJson, DeepSizedAndBrokenTextFailsWithoutParsing)
{
    // Starts with a value, so that the isVoid check below proves a failed parse clears the result.
    juce::var result (5);
    juce::String error;

    const std::string deep (100000, '[');
    EXPECT_FALSE (parseJsonSafely (std::string_view (deep), result, {}, &error));
    EXPECT_TRUE (result.isVoid());
    EXPECT_EQ (error, "not valid JSON (nested deeper than 256)");

    JsonLimits small;
    // [1,2,3] has 7 bytes, so it fails on size although its depth is fine.
    small.maxBytes = 4;
    EXPECT_FALSE (parseJsonSafely (std::string_view ("[1,2,3]"), result, small, &error));
    EXPECT_EQ (error, "not valid JSON (larger than 4 bytes)");
    EXPECT_EQ (jsonTooLargeError (std::size_t (64) << 20), "not valid JSON (larger than 64 MB)");

    // This text is within the limits and fails in the parser, whose own message is wrapped in the
    // same prefix. Column 7 is the closing brace, counted from 1.
    EXPECT_FALSE (parseJsonSafely (juce::String ("{\"a\": }"), result, {}, &error));
    EXPECT_EQ (error, "not valid JSON (Syntax error at line 1, column 7)");

    ASSERT_TRUE (parseJsonSafely (juce::String ("{\"a\": [1, 2.5]}"), result));
    EXPECT_EQ ((double) result["a"][1], 2.5);
}

TEST (SafeJson, SingleQuotedStringsDoNotHideNesting)
{
    // A value '"' once made the guard skip every bracket after it, and JUCE's parser overflowed
    // the stack on the nesting.
    const std::string text = "['\"'," + std::string (60000, '[');
    juce::var result;
    juce::String error;
    // Counted correctly, the text is 60,001 levels deep: the first bracket plus the 60,000 after
    // the quoted value.
    EXPECT_FALSE (isJsonDepthWithin (text, 256));
    EXPECT_FALSE (parseJsonSafely (std::string_view (text), result, {}, &error));
    EXPECT_EQ (error, "not valid JSON (nested deeper than 256)");
}

// Integers are judged by their count of digits, not by their value: 18 digits pass, while 19 are
// refused even when they are zeros followed by a 1. Exponents drop leading zeros first, so
// e-0000000000000005 is read as -5.
TEST (SafeJson, NumbersJuceCannotReadAreRefusedBeforeParsing)
{
    // A value of 0 means the number isn't compared, because the text is refused or because just
    // its acceptance matters.
    struct Case { std::string text; bool ok; double value; };
    const Case cases[] = {
        { "[123456789012345678]", true, 123456789012345678.0 },
        { "[-123456789012345678]", true, -123456789012345678.0 },
        { "[1234567890123456789]", false, 0 },             // 19 digits overflow JUCE's int64
        { "[0000000000000000001]", false, 0 },
        { "[1.5e999999999]", true, std::numeric_limits<double>::infinity() },
        { "[1e99999999999]", false, 0 },                   // overflows JUCE's int exponent
        { "[1e-0000000000000005]", true, 1.0e-5 },          // leading zeros are not digits of it
        { "[0.12345678901234567890123456789]", true, 0 },
        { "[- 5]", true, -5.0 },
        { "{\"settings\":{\"volume\":-", false, 0 },     // ends inside a number
        { "{\"settings\":{\"volume\":- \n", false, 0 },
        { std::string ("[-\0 5]", 6), false, 0 },
        { "[\"-\", '1234567890123456789']", true, 0 },      // text, not numbers
    };

    for (const auto& c : cases)
    {
        juce::var result;
        juce::String error;
        EXPECT_EQ (isJsonTextSafe (c.text, 256), c.ok) << c.text;
        EXPECT_EQ (parseJsonSafely (std::string_view (c.text), result, {}, &error), c.ok) << c.text;
        if (c.ok && c.value != 0)
        {
            EXPECT_EQ ((double) result[0], c.value) << c.text;
        }
        // The exact message shows that the number check refused the text, not a syntax error in
        // JUCE's parser.
        if (! c.ok)
        {
            EXPECT_EQ (error, "not valid JSON (a number cut off or out of range)") << c.text;
        }
    }
}

TEST (SafeJson, ValuesReadAsJuceConvertsThemWithoutItsTextReader)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // An empty optional means there is no finite number to use, which is not the same as 0.0:
    // "text" reads as 0, but "nan" reads as nothing. The flag is decided separately, so NaN is
    // true because it isn't zero, and "Yes" is true although its number is 0.
    struct Case { juce::var value; std::optional<double> number; bool flag; };
    const Case cases[] = {
        { juce::var (2.5), 2.5, true },
        { juce::var (0), 0.0, false },
        { juce::var (nan), std::nullopt, true },
        { juce::var (true), 1.0, true },
        { juce::var(), 0.0, false },
        { juce::var (" 12.5dB"), 12.5, true },
        { juce::var ("1e99999999999"), std::nullopt, true },       // JUCE's exponent overflows here
        { juce::var ("-2147483648"), -2147483648.0, true },        // and its int negation here
        { juce::var ("nan"), std::nullopt, false },
        { juce::var ("Yes"), 0.0, true },
        { juce::var ("text"), 0.0, false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (jsonNumber (c.value), c.number) << c.value.toString();
        EXPECT_EQ (jsonFlag (c.value), c.flag) << c.value.toString();
    }
}

TEST (SafeJson, InvalidUtf8IsReplacedBeforeJuceSeesIt)
{
    juce::var result;
    // The literal is split after \xaf because the hex escape would otherwise take the b as another
    // digit. The lone \xc3 stands right before the closing quote, which must still end the string.
    const std::string text = "{\"name\": \"a\xc0\xaf" "b\xc3\"}";
    ASSERT_TRUE (parseJsonSafely (std::string_view (text), result));
    EXPECT_EQ (result["name"].toString(), juce::String::fromUTF8 ("a\xef\xbf\xbd\xef\xbf\xbd" "b\xef\xbf\xbd"));
}

TEST (SafeJson, EscapedSurrogatesAreJoinedAndLoneHalvesReplacedInStringsAndKeys)
{
    // U+1F600, which the pair D83D DE00 encodes: 0x10000 + 0x3D * 0x400 + 0x200.
    const std::string smile = "\xf0\x9f\x98\x80", fffd = "\xef\xbf\xbd";
    struct Case { std::string escaped, text; };
    const Case cases[] = {
        { "\\uD83D\\uDE00", smile },
        { "\\ud83d\\ude00!", smile + "!" },
        { smile, smile },                                  // raw
        { "\\uD83Dx", fffd + "x" },                      // lone high
        { "\\uDE00", fffd },                             // lone low
        { "\\uDE00\\uD83D", fffd + fffd },             // a pair the wrong way round
        { "\\uD83D\\uD83D\\uDE00", fffd + smile },
        { "\\uD83D\\u0041", fffd + "A" },
        { "\\u0007", "\x07" },                          // BEL
        { "a\\u0000b", "a" + fffd + "b" },                // NUL, which JUCE refuses
        { "\\\\uD83D", "\\uD83D" },                   // an escaped backslash, no escape
        { "\\u00e9\\/", "\xc3\xa9/" },
    };

    for (const auto& c : cases)
    {
        // Puts each case into a property name, a double-quoted value and a single-quoted one,
        // since escapes must decode alike in these places.
        const auto json = "{\"k" + c.escaped + "\": \"v" + c.escaped + "\", \"single\": ['" + c.escaped + "']}";
        juce::var result;
        juce::String error;
        ASSERT_TRUE (parseJsonSafely (std::string_view (json), result, {}, &error)) << json << " " << error;
        const auto expected = [&] (const char* first) { return juce::String::fromUTF8 ((first + c.text).c_str()); };
        // Access by index reads the name as stored; the lookup by Identifier below then checks
        // that an equal name built elsewhere finds it.
        const auto& properties = result.getDynamicObject()->getProperties();
        EXPECT_EQ (properties.getName (0).toString(), expected ("k")) << json;
        EXPECT_EQ (properties.getValueAt (0).toString(), expected ("v")) << json;
        EXPECT_EQ (result.getProperty (juce::Identifier (expected ("k")), {}).toString(), expected ("v")) << json;
        EXPECT_EQ (result["single"][0].toString(), expected ("")) << json;
        const auto value = properties.getValueAt (0).toString();
        // The raw bytes are checked too, because a surrogate half stored as its own three-byte
        // sequence is not valid UTF-8.
        EXPECT_TRUE (isStrictUtf8 (value.toRawUTF8(), value.getNumBytesAsUTF8())) << json;
    }
}

TEST (SafeJson, WrittenTextIsStandardJsonThatReadsBack)
{
    struct Case { std::string text, json; };
    const Case cases[] = {
        { "say \"hi\" \\ /", R"("say \"hi\" \\ /")" },
        { "\x07\x08\t\n\x0c\r\x1f\x7f", R"("\u0007\b\t\n\f\r\u001f\u007f")" },
        { "\xc3\xa9\xe2\x82\xac", R"("\u00e9\u20ac")" },
        { "\xf0\x9f\x98\x80", R"("\ud83d\ude00")" },
        { "\xed\xa0\xbd\xed\xb8\x80", R"("\ud83d\ude00")" },     // the halves JUCE once read from a pair
        { "\xed\xa0\xbd", R"("\ufffd\ufffd\ufffd")" },               // a lone half
    };

    for (const auto& c : cases)
    {
        const auto value = juce::String::fromUTF8 (c.text.data(), (int) c.text.size());
        const auto written = toJson (value, true);
        EXPECT_EQ (written, juce::String (c.json)) << c.json;
        // JUCE's parser also accepts text that isn't standard JSON, such as single quotes, so
        // reading back would not prove the output standard.
        EXPECT_TRUE (test::isStrictJson (textView (written))) << c.json;

        juce::var object (new juce::DynamicObject());
        object.getDynamicObject()->setProperty (juce::Identifier (value), value);
        juce::var back;
        ASSERT_TRUE (parseJsonSafely (toJson (object, false), back)) << c.json;
        // The text is expected back in its cleaned form, not byte for byte: two surrogate halves
        // return as one character, and a lone half as three U+FFFD.
        const auto expected = textFromUtf8 (c.text);
        EXPECT_EQ (back.getDynamicObject()->getProperties().getName (0).toString(), expected) << c.json;
        EXPECT_EQ (back.getDynamicObject()->getProperties().getValueAt (0).toString(), expected) << c.json;
    }

    // Layout and numbers stay JUCE's.
    juce::var document;
    // 9007199254740993 is 2^53 + 1, which a double can't hold, so it comes out unchanged only if
    // it stays an integer.
    ASSERT_TRUE (parseJsonSafely (std::string_view (R"({"a": [1, -2.5, 0.1, 1e-7, 123456789.125, 9007199254740993,
        true, false, null, [], {}, [[{"b": "c"}]]], "empty": {}, "text": "plain"})"), document));
    // JSON text can't express NaN, so it is added after the parse. The strict check below then
    // requires a valid token in its place.
    document.getDynamicObject()->setProperty ("nan", std::numeric_limits<double>::quiet_NaN());
    for (const bool oneLine : { true, false })
    {
        EXPECT_EQ (toJson (document, oneLine), juce::JSON::toString (document, oneLine, 15)) << oneLine;
        EXPECT_TRUE (test::isStrictJson (textView (toJson (document, oneLine)))) << oneLine;
    }
    // JSON has no undefined value, so it has to be written as null.
    EXPECT_EQ (toJson (juce::var::undefined(), true), "null");
}

} // namespace
} // namespace safeJsonTests
} // namespace nemra

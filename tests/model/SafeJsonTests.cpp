#include "model/SafeJson.h"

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

TEST (SafeJson, DepthCountsOnlyBracketsOutsideStrings)
{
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
    juce::var result (5);
    juce::String error;

    const std::string deep (100000, '[');
    EXPECT_FALSE (parseJsonSafely (std::string_view (deep), result, {}, &error));
    EXPECT_TRUE (result.isVoid());
    EXPECT_EQ (error, "JSON nesting too deep");

    JsonLimits small;
    small.maxBytes = 4;
    EXPECT_FALSE (parseJsonSafely (std::string_view ("[1,2,3]"), result, small, &error));
    EXPECT_EQ (error, "JSON text too large");

    EXPECT_FALSE (parseJsonSafely (juce::String ("{\"a\": }"), result, {}, &error));
    EXPECT_TRUE (error.startsWith ("bad JSON"));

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
    EXPECT_FALSE (isJsonDepthWithin (text, 256));
    EXPECT_FALSE (parseJsonSafely (std::string_view (text), result, {}, &error));
    EXPECT_EQ (error, "JSON nesting too deep");
}

TEST (SafeJson, NumbersJuceCannotReadAreRefusedBeforeParsing)
{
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
        if (! c.ok)
        {
            EXPECT_EQ (error, "bad JSON: a number is cut off or too long") << c.text;
        }
    }
}

TEST (SafeJson, ValuesReadAsJuceConvertsThemWithoutItsTextReader)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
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
    const std::string text = "{\"name\": \"a\xc0\xaf" "b\xc3\"}";
    ASSERT_TRUE (parseJsonSafely (std::string_view (text), result));
    EXPECT_EQ (result["name"].toString(), juce::String::fromUTF8 ("a\xef\xbf\xbd\xef\xbf\xbd" "b\xef\xbf\xbd"));
}

} // namespace
} // namespace safeJsonTests
} // namespace nemra

#include "model/SafeJson.h"

#include <gtest/gtest.h>

#include <string>

namespace nemra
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

} // namespace
} // namespace nemra

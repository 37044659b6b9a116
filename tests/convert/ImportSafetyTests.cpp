/*
 * Pins down how numbers from imported files are made fit for use: conversions to integers that are
 * defined for every double, JSON numbers that fall back when absent or not finite, and notes
 * without repeats.
 */
#include "convert/ImportSafety.h"

#include <gtest/gtest.h>

#include <limits>

namespace nemra
{
namespace importSafetyTests
{
namespace
{

TEST (ImportSafety, CheckedIntegerConversions)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // The fallback is for NaN alone, which has no nearest integer. Infinities and values out of
    // range go to the nearest limit instead, so 1e300 gives the largest int although its fallback
    // is 0.
    struct Case { double in; int fallback; int truncated; int rounded; };
    const Case cases[] = {
        { 2.7, 0, 2, 3 },
        { -2.7, 0, -2, -3 },
        { 2.5, 0, 2, 3 },
        { nan, 7, 7, 7 },
        { inf, 0, std::numeric_limits<int>::max(), std::numeric_limits<int>::max() },
        { -inf, 0, std::numeric_limits<int>::min(), std::numeric_limits<int>::min() },
        { 1e300, 0, std::numeric_limits<int>::max(), std::numeric_limits<int>::max() },
        { 2147483647.4, 0, std::numeric_limits<int>::max(), std::numeric_limits<int>::max() },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (toIntChecked (c.in, c.fallback), c.truncated) << c.in;
        EXPECT_EQ (roundToIntChecked (c.in, c.fallback), c.rounded) << c.in;
    }

    EXPECT_EQ (toInt64Checked (nan, -1), -1);
    EXPECT_EQ (toInt64Checked (1e30), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ (toInt64Checked (-3.9), -3);
}

// A bool counts as a number, but text does not, even when it reads "12". A value that is no object
// has no members, so it gives the fallback too.
TEST (ImportSafety, FiniteOrAbsentNumbers)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("int", 3);
    object->setProperty ("double", 0.25);
    object->setProperty ("bool", true);
    object->setProperty ("nan", std::numeric_limits<double>::quiet_NaN());
    object->setProperty ("inf", std::numeric_limits<double>::infinity());
    object->setProperty ("text", "12");
    // The var takes shared ownership of the object, so nothing here deletes it.
    const juce::var json (object);

    EXPECT_EQ (finiteNumberOr (json, "int", -1), 3.0);
    EXPECT_EQ (finiteNumberOr (json, "double", -1), 0.25);
    EXPECT_EQ (finiteNumberOr (json, "bool", -1), 1.0);
    EXPECT_EQ (finiteNumberOr (json, "nan", -1), -1.0);
    EXPECT_EQ (finiteNumberOr (json, "inf", -1), -1.0);
    EXPECT_EQ (finiteNumberOr (json, "text", -1), -1.0);
    EXPECT_EQ (finiteNumberOr (json, "missing", -1), -1.0);
    EXPECT_EQ (finiteNumberOr (juce::var (5), "int", -1), -1.0);
}

TEST (ImportSafety, NotesKeepEachTextOnceInOrder)
{
    juce::StringArray notes;
    addNoteOnce (notes, "b");
    addNoteOnce (notes, "a");
    addNoteOnce (notes, "b");
    EXPECT_EQ (notes, juce::StringArray ({ "b", "a" }));
}

} // namespace
} // namespace importSafetyTests
} // namespace nemra

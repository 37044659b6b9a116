#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace nemra
{

/** The double truncated toward zero to an int: NaN gives the fallback, values beyond the int
    range saturate at its ends (a plain conversion would be undefined behaviour). */
inline int toIntChecked (double value, int fallback = 0) noexcept
{
    if (std::isnan (value))
        return fallback;
    if (value >= 2147483647.0)
        return std::numeric_limits<int>::max();
    if (value <= -2147483648.0)
        return std::numeric_limits<int>::min();
    return (int) value;
}

/** As toIntChecked, rounded to the nearest integer (halves away from zero). */
inline int roundToIntChecked (double value, int fallback = 0) noexcept
{
    return std::isnan (value) ? fallback : toIntChecked (std::round (value), fallback);
}

/** As toIntChecked for 64-bit integers. */
inline std::int64_t toInt64Checked (double value, std::int64_t fallback = 0) noexcept
{
    if (std::isnan (value))
        return fallback;
    if (value >= 9223372036854775807.0)
        return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return (std::int64_t) value;
}

/** A number read from outside JSON: the value when it is an int, int64, double or bool and
    finite; nothing when it is absent, of another kind (text, array, object) or not finite. */
inline std::optional<double> finiteNumber (const juce::var& value) noexcept
{
    if (value.isInt() || value.isInt64() || value.isBool())
        return (double) value;

    if (value.isDouble())
    {
        const double d = value;
        if (std::isfinite (d))
            return d;
    }

    return std::nullopt;
}

/** The finite number under the key of a JSON object, else the fallback. */
inline double finiteNumberOr (const juce::var& object, const juce::Identifier& key, double fallback) noexcept
{
    if (auto* o = object.getDynamicObject())
        if (auto n = finiteNumber (o->getProperty (key)))
            return *n;

    return fallback;
}

/** Notes on what an import or export approximated or left out: each text once, in order. */
inline void addNoteOnce (juce::StringArray& notes, const juce::String& text)
{
    notes.addIfNotAlreadyThere (text);
}

} // namespace nemra

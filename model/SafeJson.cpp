#include "model/SafeJson.h"

#include "model/SafeText.h"
#include "model/SafeValueTree.h"

#include <cmath>

#include <limits>

namespace nemra
{
namespace
{

// juce::JSON::parse reads the integer digits of a number into an int64 (19 digits overflow) and
// the exponent of a decimal number into an int (10 significant digits overflow).
constexpr int kMaxIntegerDigits = 18;
constexpr int kMaxExponentDigits = 9;

enum class JsonFault { none, tooDeep, badNumber };

bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

bool isBlank (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

/** One bounded pass over the text as juce::JSON::parse reads it: strings in either quote kind
    with backslash escapes, the text ending at its first zero byte. Finds nesting deeper than
    maxDepth and numbers JUCE cannot read safely: a '-' not followed by a digit (JUCE then reads
    past the end of a text that stops there), too many integer digits, too long an exponent. */
JsonFault scanJson (std::string_view text, int maxDepth, bool checkNumbers) noexcept
{
    const std::size_t n = std::min (text.size(), text.find ('\0'));
    int depth = 0;

    for (std::size_t i = 0; i < n;)
    {
        const char c = text[i];

        if (c == '"' || c == '\'')
        {
            for (++i; i < n;)
            {
                const char s = text[i];
                i += s == '\\' ? 2 : 1;
                if (s == c)
                    break;
            }
            continue;
        }

        if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return JsonFault::tooDeep;
            ++i;
            continue;
        }

        if (c == ']' || c == '}')
        {
            if (depth > 0)
                --depth;
            ++i;
            continue;
        }

        if (! checkNumbers || (c != '-' && ! isDigit (c)))
        {
            ++i;
            continue;
        }

        if (c == '-')
        {
            for (++i; i < n && isBlank (text[i]);)
                ++i;
            if (i >= n || ! isDigit (text[i]))
                return JsonFault::badNumber;
        }

        int digits = 0;
        for (; i < n && isDigit (text[i]); ++i)
            if (++digits > kMaxIntegerDigits)
                return JsonFault::badNumber;

        if (i < n && text[i] == '.')
            for (++i; i < n && isDigit (text[i]);)
                ++i;

        if (i < n && (text[i] == 'e' || text[i] == 'E'))
        {
            ++i;
            if (i < n && (text[i] == '+' || text[i] == '-'))
                ++i;
            for (; i < n && text[i] == '0';)
                ++i;
            for (digits = 0; i < n && isDigit (text[i]); ++i)
                if (++digits > kMaxExponentDigits)
                    return JsonFault::badNumber;
        }
    }

    return JsonFault::none;
}

} // namespace

bool isJsonDepthWithin (std::string_view text, int maxDepth) noexcept
{
    return scanJson (text, maxDepth, false) != JsonFault::tooDeep;
}

bool isJsonTextSafe (std::string_view text, int maxDepth) noexcept
{
    return scanJson (text, maxDepth, true) == JsonFault::none;
}

bool parseJsonSafely (std::string_view text, juce::var& result, const JsonLimits& limits, juce::String* error)
{
    result = juce::var();

    auto fail = [error] (const juce::String& why)
    {
        if (error != nullptr)
            *error = why;
        return false;
    };

    if (text.size() > limits.maxBytes || text.size() > (std::size_t) std::numeric_limits<int>::max() / 4)
        return fail ("JSON text too large");

    // JUCE parses exactly these bytes: the checks below see what its parser will.
    const auto valid = isStrictUtf8 (text.data(), text.size()) ? std::string() : toValidUtf8 (text);
    const std::string_view checked = valid.empty() ? text : std::string_view (valid);

    switch (scanJson (checked, limits.maxDepth, true))
    {
        case JsonFault::tooDeep: return fail ("JSON nesting too deep");
        case JsonFault::badNumber: return fail ("bad JSON: a number is cut off or too long");
        case JsonFault::none: break;
    }

    juce::var parsed;
    const auto outcome = juce::JSON::parse (textFromUtf8 (checked), parsed);

    if (outcome.failed())
        return fail ("bad JSON: " + outcome.getErrorMessage());

    result = std::move (parsed);
    return true;
}

bool parseJsonSafely (const juce::String& text, juce::var& result, const JsonLimits& limits, juce::String* error)
{
    return parseJsonSafely (std::string_view (text.toRawUTF8(), text.getNumBytesAsUTF8()), result, limits, error);
}

std::optional<double> jsonNumber (const juce::var& value)
{
    const double d = value.isString() ? leadingFiniteNumber (textView (value.toString())).value_or (std::numeric_limits<double>::quiet_NaN()) : (double) value;
    return std::isfinite (d) ? std::optional<double> (d) : std::nullopt;
}

bool jsonFlag (const juce::var& value)
{
    if (! value.isString())
        return (bool) value;

    const auto text = value.toString().trim();
    return leadingInt (textView (text)) != 0 || text.equalsIgnoreCase ("true") || text.equalsIgnoreCase ("yes");
}

} // namespace nemra

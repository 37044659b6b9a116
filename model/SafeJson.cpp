#include "model/SafeJson.h"

#include "model/SafeText.h"
#include "model/SafeValueTree.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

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

int hexDigit (char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/** The code unit of a \uXXXX escape at text[i], or -1 when there is none. */
int unicodeEscape (std::string_view text, std::size_t i) noexcept
{
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u')
        return -1;

    int unit = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k)
    {
        const int d = hexDigit (text[k]);
        if (d < 0)
            return -1;
        unit = unit * 16 + d;
    }
    return unit;
}

bool isHighSurrogate (int unit) noexcept { return unit >= 0xd800 && unit <= 0xdbff; }
bool isLowSurrogate (int unit) noexcept { return unit >= 0xdc00 && unit <= 0xdfff; }

/** juce::JSON::parse reads each \uXXXX escape as a character of its own (an escaped pair
    becomes two lone halves) and refuses \u0000. Inside the strings of the text (found as
    scanJson finds them), an escaped pair is written as its character and a lone half or a
    \u0000 as U+FFFD, so that every string and key JUCE reads is valid text. Nothing when
    there is no such escape. */
std::optional<std::string> joinSurrogateEscapes (std::string_view text)
{
    const std::size_t n = std::min (text.size(), text.find ('\0'));
    std::optional<std::string> out;
    std::size_t copied = 0; // text before this is in `out`

    const auto replace = [&] (std::size_t from, std::size_t to, std::uint32_t c)
    {
        if (! out)
            out.emplace().reserve (text.size());
        out->append (text.substr (copied, from - copied));
        appendUtf8 (*out, c);
        copied = to;
    };

    for (std::size_t i = 0; i < n;)
    {
        const char quote = text[i++];
        if (quote != '"' && quote != '\'')
            continue;

        while (i < n)
        {
            const char c = text[i];
            if (c == quote)
            {
                ++i;
                break;
            }
            if (c != '\\')
            {
                ++i;
                continue;
            }

            const int unit = unicodeEscape (text.substr (0, n), i);
            if (unit < 0 || (unit != 0 && ! isHighSurrogate (unit) && ! isLowSurrogate (unit)))
            {
                i += 2;
                continue;
            }

            if (const int low = isHighSurrogate (unit) ? unicodeEscape (text.substr (0, n), i + 6) : -1; isLowSurrogate (low))
            {
                replace (i, i + 12, 0x10000 + ((std::uint32_t) (unit - 0xd800) << 10) + (std::uint32_t) (low - 0xdc00));
                i += 12;
            }
            else
            {
                replace (i, i + 6, 0xfffd);
                i += 6;
            }
        }
    }

    if (out)
        out->append (text.substr (copied));
    return out;
}

juce::String megabytesOrBytes (std::size_t bytes)
{
    return bytes % (std::size_t (1) << 20) == 0 ? juce::String ((juce::int64) (bytes >> 20)) + " MB"
                                                 : juce::String ((juce::int64) bytes) + " bytes";
}

/** The character of the well-formed UTF-8 sequence of more than one byte at text[i] (within the
    first n bytes) and the sequence's length; length 0 when there is none there. */
std::pair<std::uint32_t, std::size_t> multiByteCharacter (std::string_view text, std::size_t n, std::size_t i) noexcept
{
    const auto lead = (std::uint8_t) text[i];
    std::size_t length = 0;
    std::uint32_t c = 0, lowest = 0;
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2, c = lead & 0x1fu, lowest = 0x80;
    else if (lead >= 0xe0 && lead <= 0xef)
        length = 3, c = lead & 0x0fu, lowest = 0x800;
    else if (lead >= 0xf0 && lead <= 0xf4)
        length = 4, c = lead & 0x07u, lowest = 0x10000;
    if (length == 0 || i + length > n)
        return { 0, 0 };
    for (std::size_t k = 1; k < length; ++k)
    {
        const auto b = (std::uint8_t) text[i + k];
        if ((b & 0xc0) != 0x80)
            return { 0, 0 };
        c = (c << 6) | (b & 0x3fu);
    }
    if (c < lowest || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
        return { 0, 0 };
    return { c, length };
}

/** Reads JSON text as juce::JSON::parse reads it once parseJsonSafely has checked it (its depth
    and numbers, invalid UTF-8 and escaped surrogates and zeros mended), without building values,
    and copies it except for the items an array of a cut's key holds past the cut. */
class CutReader
{
public:
    CutReader (std::string_view whole, std::span<const JsonArrayCut> cutKeys, int depthLimit)
        : text (whole), n (std::min (whole.size(), whole.find ('\0'))), cuts (cutKeys), maxDepth (depthLimit)
    {
        // JUCE's parser skips every character that juce::CharacterFunctions::isWhitespace (the
        // locale's iswspace) calls white space.
        for (std::uint32_t c = 1; c < 128; ++c)
            space[c] = juce::CharacterFunctions::isWhitespace ((juce::juce_wchar) c) ? kSpace : kNoSpace;
        for (std::uint32_t c = 0xc2; c <= 0xf4; ++c)
            space[c] = kMaybeSpace;
    }

    std::optional<std::string> read()
    {
        // Like juce::JSON::parse: an object or an array, or nothing at all. What follows is not
        // parsed, but parseJsonSafely checks its depth and numbers too.
        skipSpace();
        if (i >= n)
            return std::string (text);
        if ((text[i] != '{' && text[i] != '[') || ! value (0) || scanJson (text.substr (i, n - i), maxDepth, true) != JsonFault::none)
            return std::nullopt;
        out.append (text.substr (copied));
        return std::move (out);
    }

private:
    std::string_view text;
    std::size_t n; // the text the parser reads: up to its first zero byte
    std::span<const JsonArrayCut> cuts;
    int maxDepth;
    // Per byte: white space, none, or the lead of a character that may be.
    static constexpr std::uint8_t kNoSpace = 0, kSpace = 1, kMaybeSpace = 2;
    std::array<std::uint8_t, 256> space {};
    std::size_t i = 0;
    std::string out, key;
    std::size_t copied = 0; // the text before this is in `out` or left out
    bool leaving = false;   // within the items an array leaves out

    void skipSpace()
    {
        while (i < n)
        {
            const auto kind = space[(std::uint8_t) text[i]];
            if (kind == kSpace)
            {
                ++i;
                continue;
            }
            if (kind == kNoSpace)
                return;
            // Invalid UTF-8 becomes U+FFFD for the parser, which is no white space.
            const auto [character, length] = multiByteCharacter (text, n, i);
            if (length == 0 || ! juce::CharacterFunctions::isWhitespace ((juce::juce_wchar) character))
                return;
            i += length;
        }
    }

    bool value (int depth)
    {
        skipSpace();
        if (i >= n)
            return false;
        switch (text[i])
        {
            case '{': return depth < maxDepth && object (depth + 1);
            case '[': return depth < maxDepth && array (depth + 1, 0);
            case '"': case '\'': return string (nullptr);
            case 't': return word ("true");
            case 'f': return word ("false");
            case 'n': return word ("null");
            case '-': return number();
            default: return isDigit (text[i]) && number();
        }
    }

    bool word (std::string_view w)
    {
        if (n - i < w.size() || text.substr (i, w.size()) != w)
            return false;
        i += w.size();
        return true;
    }

    /** A number as JUCE reads it: digits, then (when a '.' or an exponent follows) as far as
        CharacterFunctions::readDoubleValue reads, which leaves an exponent without digits unread.
        The container then wants white space and a separator. parseJsonSafely's checks first: a
        '-' followed by blanks and a digit, the integer digits and the exponent bounded. */
    bool number()
    {
        if (text[i] == '-')
        {
            for (++i; i < n && isBlank (text[i]);)
                ++i;
            if (i >= n || ! isDigit (text[i]))
                return false;
        }
        for (int digits = 0; i < n && isDigit (text[i]); ++i)
            if (++digits > kMaxIntegerDigits)
                return false;
        if (i < n && text[i] == '.')
            for (++i; i < n && isDigit (text[i]);)
                ++i;
        if (i < n && (text[i] == 'e' || text[i] == 'E'))
        {
            std::size_t j = i + 1;
            if (j < n && (text[j] == '+' || text[j] == '-'))
                ++j;
            if (j < n && isDigit (text[j]))
            {
                while (j < n && text[j] == '0')
                    ++j;
                for (int digits = 0; j < n && isDigit (text[j]); ++j)
                    if (++digits > kMaxExponentDigits)
                        return false;
                i = j;
            }
        }
        return true;
    }

    /** The string whose quote is at text[i], read to its end; `decoded` (when given) gets its
        text as the parser reads it, escapes undone. False when it does not end. */
    bool string (std::string* decoded)
    {
        const char quote = text[i++];
        if (decoded != nullptr)
            decoded->clear();
        while (i < n)
        {
            const char c = text[i];
            if (c == quote)
            {
                ++i;
                return true;
            }
            if (c != '\\')
            {
                if (decoded != nullptr)
                    decoded->push_back (c);
                ++i;
                continue;
            }
            if (i + 1 >= n)
                return false;
            const char escaped = text[i + 1];
            if (escaped != 'u')
            {
                if (decoded != nullptr)
                    decoded->push_back (unescaped (escaped));
                i += 2;
                continue;
            }
            const int unit = unicodeEscape (text.substr (0, n), i);
            if (unit < 0)
                return false;
            // parseJsonSafely joins an escaped surrogate pair, and makes a lone half or a zero U+FFFD.
            const int low = isHighSurrogate (unit) ? unicodeEscape (text.substr (0, n), i + 6) : -1;
            if (decoded != nullptr)
                appendUtf8 (*decoded, isLowSurrogate (low) ? 0x10000 + ((std::uint32_t) (unit - 0xd800) << 10) + (std::uint32_t) (low - 0xdc00)
                                      : (unit == 0 || isHighSurrogate (unit) || isLowSurrogate (unit) ? 0xfffdu : (std::uint32_t) unit));
            i += isLowSurrogate (low) ? 12 : 6;
        }
        return false;
    }

    static char unescaped (char c) noexcept
    {
        switch (c)
        {
            case 'a': return '\a';
            case 'b': return '\b';
            case 'f': return '\f';
            case 'n': return '\n';
            case 'r': return '\r';
            case 't': return '\t';
            default: return c; // a quote, a backslash, a slash or any other character: itself
        }
    }

    std::size_t itemsKept (std::string_view name) const noexcept
    {
        for (const auto& cut : cuts)
            if (cut.key == name)
                return cut.items;
        return 0;
    }

    bool object (int depth)
    {
        ++i;
        for (;;)
        {
            skipSpace();
            if (i >= n)
                return false;
            if (text[i] == '}')
            {
                ++i;
                return true;
            }
            // A name in double quotes, not empty.
            const std::size_t start = i;
            if (text[i] != '"' || ! string (&key) || i - start == 2)
                return false;
            skipSpace();
            if (i >= n || text[i] != ':')
                return false;
            ++i;
            const std::size_t keep = itemsKept (key);
            skipSpace();
            const bool read = keep > 0 && i < n && text[i] == '[' ? depth < maxDepth && array (depth + 1, keep) : value (depth);
            if (! read)
                return false;
            skipSpace();
            if (i < n && text[i] == ',')
            {
                ++i;
                continue;
            }
            if (i < n && text[i] == '}')
            {
                ++i;
                return true;
            }
            return false;
        }
    }

    /** The array at text[i]; its items past the first `keep` (when not 0) are left out of the copy. */
    bool array (int depth, std::size_t keep)
    {
        ++i;
        bool leaves = false;
        for (std::size_t items = 0;; ++i)
        {
            skipSpace();
            if (i >= n)
                return false;
            if (text[i] == ']')
                break;
            // A number, the common item of a long array, without the dispatch.
            if (! (isDigit (text[i]) ? number() : value (depth)))
                return false;
            skipSpace();
            if (i >= n)
                return false;
            if (text[i] == ']')
                break;
            if (text[i] != ',')
                return false;
            if (++items == keep && ! leaving)
            {
                out.append (text.substr (copied, i - copied));
                leaving = leaves = true;
            }
        }
        if (leaves)
        {
            copied = i;
            leaving = false;
        }
        ++i;
        return true;
    }
};

} // namespace

juce::String jsonTooLargeError (std::size_t maxBytes)
{
    return "not valid JSON (larger than " + megabytesOrBytes (maxBytes) + ")";
}

bool isJsonDepthWithin (std::string_view text, int maxDepth) noexcept
{
    return scanJson (text, maxDepth, false) != JsonFault::tooDeep;
}

bool isJsonTextSafe (std::string_view text, int maxDepth) noexcept
{
    return scanJson (text, maxDepth, true) == JsonFault::none;
}

std::optional<std::string> jsonTextWithArraysCut (std::string_view text, std::span<const JsonArrayCut> cuts, int maxDepth)
{
    return CutReader (text, cuts, maxDepth).read();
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
        return fail (jsonTooLargeError (std::min (limits.maxBytes, (std::size_t) std::numeric_limits<int>::max() / 4)));

    // JUCE parses exactly these bytes: the checks below see what its parser will.
    const auto valid = isStrictUtf8 (text.data(), text.size()) ? std::string() : toValidUtf8 (text);
    const std::string_view checked = valid.empty() ? text : std::string_view (valid);

    switch (scanJson (checked, limits.maxDepth, true))
    {
        case JsonFault::tooDeep: return fail ("not valid JSON (nested deeper than " + juce::String (limits.maxDepth) + ")");
        case JsonFault::badNumber: return fail ("not valid JSON (a number cut off or out of range)");
        case JsonFault::none: break;
    }

    const auto joined = joinSurrogateEscapes (checked);
    juce::var parsed;
    const auto outcome = juce::JSON::parse (textFromUtf8 (joined ? std::string_view (*joined) : checked), parsed);

    if (outcome.failed())
    {
        // JUCE says "LINE:COLUMN: error: WHAT".
        const auto message = outcome.getErrorMessage();
        const auto where = message.upToFirstOccurrenceOf (": error: ", false, false);
        const auto what = message.fromFirstOccurrenceOf (": error: ", false, false);
        return fail ("not valid JSON (" + (what.isEmpty() ? message
                                                          : what + " at line " + where.upToFirstOccurrenceOf (":", false, false)
                                                                + ", column " + where.fromFirstOccurrenceOf (":", false, false))
                     + ")");
    }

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


namespace
{

void appendHexUnit (std::string& out, std::uint32_t unit)
{
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += digits[(unit >> shift) & 0xf];
}

void appendJsonString (std::string& out, const juce::String& text)
{
    const auto raw = textView (text);
    const auto valid = isStrictUtf8 (raw.data(), raw.size()) ? std::string() : toValidUtf8 (raw);
    const auto bytes = valid.empty() ? raw : std::string_view (valid);
    const auto* p = reinterpret_cast<const std::uint8_t*> (bytes.data());

    out += '"';
    for (std::size_t i = 0; i < bytes.size();)
    {
        // Well-formed UTF-8 from here on.
        std::uint32_t c = p[i];
        std::size_t length = 1;
        if (c >= 0xf0)
            c &= 0x07, length = 4;
        else if (c >= 0xe0)
            c &= 0x0f, length = 3;
        else if (c >= 0xc0)
            c &= 0x1f, length = 2;
        for (std::size_t k = 1; k < length; ++k)
            c = (c << 6) | (p[i + k] & 0x3f);
        i += length;

        switch (c)
        {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c >= 0x20 && c < 0x7f)
                    out += (char) c;
                else if (c < 0x10000)
                    appendHexUnit (out, c);
                else
                {
                    appendHexUnit (out, 0xd800 + ((c - 0x10000) >> 10));
                    appendHexUnit (out, 0xdc00 + ((c - 0x10000) & 0x3ff));
                }
                break;
        }
    }
    out += '"';
}

/** Writes the value in juce::JSON::toString's layout: on one line with ", " between members, or
    one member a line, indented by two spaces a level, lines ending with CR LF. */
void appendJson (std::string& out, const juce::var& value, int indent, bool allOnOneLine)
{
    const int inner = indent + 2;
    const auto member = [&] (int i, int count, auto&& write)
    {
        if (! allOnOneLine)
            out.append ((std::size_t) inner, ' ');
        write();
        if (i < count - 1)
            out += allOnOneLine ? ", " : ",\r\n";
        else if (! allOnOneLine)
            out += "\r\n";
    };

    if (value.isString())
        appendJsonString (out, value.toString());
    else if (const auto* array = value.getArray())
    {
        out += '[';
        if (! array->isEmpty())
        {
            if (! allOnOneLine)
                out += "\r\n";
            for (int i = 0; i < array->size(); ++i)
                member (i, array->size(), [&] { appendJson (out, array->getReference (i), inner, allOnOneLine); });
            if (! allOnOneLine)
                out.append ((std::size_t) indent, ' ');
        }
        out += ']';
    }
    else if (auto* object = value.getDynamicObject())
    {
        out += '{';
        if (! allOnOneLine)
            out += "\r\n";
        const auto& properties = object->getProperties();
        for (int i = 0; i < properties.size(); ++i)
            member (i, properties.size(), [&]
            {
                appendJsonString (out, properties.getName (i).toString());
                out += ": ";
                appendJson (out, *properties.getVarPointerAt (i), inner, allOnOneLine);
            });
        if (! allOnOneLine)
            out.append ((std::size_t) indent, ' ');
        out += '}';
    }
    else if (value.isUndefined() || value.isObject() || value.isMethod() || value.isBinaryData())
        out += "null";
    else
        out += juce::JSON::toString (value).toStdString(); // null, true, false and JUCE's numbers
}

} // namespace

juce::String toJson (const juce::var& value, bool allOnOneLine)
{
    std::string out;
    appendJson (out, value, 0, allOnOneLine);
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

} // namespace nemra

/*
 * Parses text by recursive descent without building anything; only pass or fail comes out. The
 * methods share the cursor i and move it past what they accept, and value picks the method from
 * the next character. A false from value, string or number ends the whole check, so they need not
 * put the cursor back. The text is viewed, not copied, so it must outlive the checker, which
 * serves one check.
 */
#pragma once

// A strict JSON checker (RFC 8259) for what the project writes: one value, only JSON's
// whitespace, strings of well-formed UTF-8 without raw control characters, only JSON's escapes,
// surrogate escapes only as high-low pairs, numbers in JSON's grammar.
#include "model/SafeText.h"

#include <cstddef>
#include <string_view>

namespace nemra::test
{

class StrictJsonChecker
{
public:
    explicit StrictJsonChecker (std::string_view t) : text (t) {}

    bool check()
    {
        // Done first, so string can go byte by byte: in UTF-8 no byte of a longer character equals
        // a quote or backslash.
        if (! isStrictUtf8 (text.data(), text.size()))
            return false;
        blanks();
        if (! value (0))
            return false;
        blanks();
        return i == text.size();
    }

private:
    std::string_view text;
    // Stays at or below text.size(), which the substr call in word needs, as it throws beyond
    // that.
    std::size_t i = 0;

    bool at (char c) const { return i < text.size() && text[i] == c; }
    bool take (char c) { return at (c) ? (++i, true) : false; }

    void blanks()
    {
        while (at (' ') || at ('\t') || at ('\n') || at ('\r'))
            ++i;
    }

    bool word (std::string_view w)
    {
        if (text.substr (i, w.size()) != w)
            return false;
        i += w.size();
        return true;
    }

    bool digits()
    {
        const auto start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i > start;
    }

    bool number()
    {
        take ('-');
        // A leading zero stands alone: in 01 the 1 is left over and fails in the caller.
        if (! take ('0') && ! (i < text.size() && text[i] >= '1' && text[i] <= '9' && digits()))
            return false;
        if (take ('.') && ! digits())
            return false;
        if (take ('e') || take ('E'))
        {
            if (! take ('+'))
                take ('-');
            return digits();
        }
        return true;
    }

    // Four hex digits as a value from 0 to 0xffff, or -1 on failure: 00e9 gives 14 * 16 + 9 = 233.
    int hexUnit()
    {
        if (i + 4 > text.size())
            return -1;
        int unit = 0;
        for (int k = 0; k < 4; ++k)
        {
            const char c = text[i++];
            const int d = c >= '0' && c <= '9' ? c - '0' : (c >= 'a' && c <= 'f' ? c - 'a' + 10 : (c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1));
            if (d < 0)
                return -1;
            unit = unit * 16 + d;
        }
        return unit;
    }

    bool string()
    {
        if (! take ('"'))
            return false;
        while (i < text.size())
        {
            // Unsigned, since bytes from 0x80 up could be negative as char and fail the control
            // character test.
            const auto c = (unsigned char) text[i++];
            if (c == '"')
                return true;
            if (c < 0x20)
                return false;
            if (c != '\\')
                continue;
            if (i >= text.size())
                return false;
            const char e = text[i++];
            if (e == 'u')
            {
                const int unit = hexUnit();
                if (unit < 0 || (unit >= 0xdc00 && unit <= 0xdfff))
                    return false;
                if (unit >= 0xd800 && unit <= 0xdbff)
                {
                    if (! word ("\\u"))
                        return false;
                    const int low = hexUnit();
                    if (low < 0xdc00 || low > 0xdfff)
                        return false;
                }
            }
            else if (std::string_view ("\"\\/bfnrt").find (e) == std::string_view::npos)
                return false;
        }
        return false;
    }

    bool value (int depth)
    {
        // Bounds the recursion: the outermost value has depth 0 and one at depth 1001 fails.
        if (depth > 1000 || i >= text.size())
            return false;
        const char c = text[i];
        if (c == '{' || c == '[')
        {
            const char close = c == '{' ? '}' : ']';
            ++i;
            blanks();
            // An empty container can end only here, so [1,] fails: after the comma a value is
            // required.
            if (take (close))
                return true;
            for (;;)
            {
                if (c == '{')
                {
                    if (! string())
                        return false;
                    blanks();
                    if (! take (':'))
                        return false;
                    blanks();
                }
                if (! value (depth + 1))
                    return false;
                blanks();
                if (take (close))
                    return true;
                if (! take (','))
                    return false;
                blanks();
            }
        }
        if (c == '"')
            return string();
        if (c == 't')
            return word ("true");
        if (c == 'f')
            return word ("false");
        if (c == 'n')
            return word ("null");
        // Anything else must be a number, so a stray bracket or NaN fails here.
        return number();
    }
};

/** True when the text is one JSON value as RFC 8259 has it, read strictly. */
inline bool isStrictJson (std::string_view text)
{
    return StrictJsonChecker (text).check();
}

} // namespace nemra::test

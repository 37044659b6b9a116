/*
 * Turns bytes from outside, which may be damaged, into juce::String text made only of well-formed
 * UTF-8. Every route ends in stringOfValidUtf8: bytes that already pass isStrictUtf8 go there
 * directly, others first through the mended copy toValidUtf8 builds. Both functions judge a
 * sequence with the same sequenceLength, so they agree on what is well formed. File bytes are
 * first sorted by their byte order mark, and UTF-16 has a converter of its own. No state is kept
 * between calls.
 */
#include "model/SafeText.h"

#include "model/ContentLocations.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace nemra
{
namespace
{

constexpr std::string_view kReplacement = "\xef\xbf\xbd"; // U+FFFD

// juce::String takes its byte count as an int; a longer text is cut at a whole character.
constexpr std::size_t kMaxTextBytes = std::size_t (1) << 30;

/** The length of the well-formed UTF-8 sequence at p (1 to 4), or 0 when it is ill-formed; then
    `skip` is the length of its maximal ill-formed part (at least 1), which one U+FFFD replaces. */
std::size_t sequenceLength (const std::uint8_t* p, std::size_t left, std::size_t& skip) noexcept
{
    const std::uint8_t lead = p[0];
    skip = 1;

    if (lead < 0x80)
        return 1;

    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xbf; // range of the second byte

    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0;      // overlong
        else if (lead == 0xed)
            high = 0x9f;     // surrogates
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;      // overlong
        else if (lead == 0xf4)
            high = 0x8f;     // past U+10FFFF
    }
    else
        return 0;            // a continuation byte, C0, C1 or F5..FF

    // skip grows with each byte that fits, so E2 82 followed by 41 gives 0 with skip 2: one U+FFFD
    // stands for both bytes and reading resumes at 41. A wrong second byte leaves skip at 1.
    for (std::size_t i = 1; i < length; ++i)
    {
        if (i >= left)
            return 0;

        const std::uint8_t b = p[i];
        const bool ok = i == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xbf);
        if (! ok)
            return 0;

        skip = i + 1;
    }

    return length;
}

} // namespace

// The leading byte's high bits tell the length and each further byte carries six bits: U+20AC
// becomes E2 82 AC. Nothing is checked here, so callers pair up or replace surrogates first.
void appendUtf8 (std::string& out, std::uint32_t c)
{
    if (c < 0x80)
        out += (char) c;
    else if (c < 0x800)
    {
        out += (char) (0xc0 | (c >> 6));
        out += (char) (0x80 | (c & 0x3f));
    }
    else if (c < 0x10000)
    {
        out += (char) (0xe0 | (c >> 12));
        out += (char) (0x80 | ((c >> 6) & 0x3f));
        out += (char) (0x80 | (c & 0x3f));
    }
    else
    {
        out += (char) (0xf0 | (c >> 18));
        out += (char) (0x80 | ((c >> 12) & 0x3f));
        out += (char) (0x80 | ((c >> 6) & 0x3f));
        out += (char) (0x80 | (c & 0x3f));
    }
}

namespace
{

/** The character of a surrogate pair written as two three-byte sequences (ED A0..AF xx ED B0..BF xx,
    as JUCE encodes the two halves it reads from an escaped pair), or 0 when p holds none. */
std::uint32_t encodedSurrogatePair (const std::uint8_t* p, std::size_t left) noexcept
{
    // The length test must come first, since the tests after it read up to p[5].
    if (left < 6 || p[0] != 0xed || p[1] < 0xa0 || p[1] > 0xaf || (p[2] & 0xc0) != 0x80
        || p[3] != 0xed || p[4] < 0xb0 || p[4] > 0xbf || (p[5] & 0xc0) != 0x80)
        return 0;

    const std::uint32_t high = ((std::uint32_t) (p[1] & 0x0f) << 6) | (p[2] & 0x3f); // offset from U+D800
    const std::uint32_t low = ((std::uint32_t) (p[4] & 0x0f) << 6) | (p[5] & 0x3f);  // offset from U+DC00
    // ED A0 BD ED B8 80 gives the offsets 0x3D and 0x200, so the result is 0x10000 + 0xF400 +
    // 0x200 = U+1F600. The sum is at least 0x10000, which leaves 0 free to mean "no pair".
    return 0x10000 + (high << 10) + low;
}

/** UTF-16 in the given byte order as UTF-8; unpaired surrogates and an odd last byte become U+FFFD. */
std::string utf16ToUtf8 (const std::uint8_t* p, std::size_t size, bool bigEndian)
{
    std::string out;
    // A two-byte unit takes at most three bytes in UTF-8, hence half as much again.
    out.reserve (size + size / 2);

    auto unit = [p, bigEndian] (std::size_t i) -> std::uint32_t
    {
        return bigEndian ? (std::uint32_t) ((p[i] << 8) | p[i + 1]) : (std::uint32_t) ((p[i + 1] << 8) | p[i]);
    };

    std::size_t i = 0;
    // Reads whole units only. The size is tested before each character, so the text can pass
    // kMaxTextBytes by at most three bytes and still fits an int.
    for (; i + 1 < size && out.size() < kMaxTextBytes; i += 2)
    {
        const auto u = unit (i);

        if (u >= 0xd800 && u <= 0xdbff && i + 3 < size)
        {
            const auto v = unit (i + 2);
            if (v >= 0xdc00 && v <= 0xdfff)
            {
                appendUtf8 (out, 0x10000 + ((u - 0xd800) << 10) + (v - 0xdc00));
                // With the loop's own step this passes all four bytes of the pair.
                i += 2;
                continue;
            }
        }

        // A high half without a low half after it also ends here; the unit that follows is then
        // read on its own.
        if (u >= 0xd800 && u <= 0xdfff)
            out += kReplacement;
        else
            appendUtf8 (out, u);
    }

    if (i < size && out.size() < kMaxTextBytes)
        out += kReplacement;

    return out;
}

// The cast to int relies on the callers keeping the length near kMaxTextBytes at most.
juce::String stringOfValidUtf8 (std::string_view valid)
{
    return valid.empty() ? juce::String() : juce::String::fromUTF8 (valid.data(), (int) valid.size());
}

} // namespace

bool isStrictUtf8 (const void* data, std::size_t size) noexcept
{
    const auto* p = static_cast<const std::uint8_t*> (data);
    std::size_t skip = 0;

    for (std::size_t i = 0; i < size;)
    {
        if (p[i] < 0x80)
        {
            ++i;
            continue;
        }

        const auto n = sequenceLength (p + i, size - i, skip);
        if (n == 0)
            return false;
        i += n;
    }

    return true;
}

std::string toValidUtf8 (std::string_view bytes)
{
    const auto* p = reinterpret_cast<const std::uint8_t*> (bytes.data());
    const std::size_t size = bytes.size();
    std::string out;
    out.reserve (std::min (size, kMaxTextBytes));
    std::size_t skip = 0;

    for (std::size_t i = 0; i < size;)
    {
        // Has to run before sequenceLength, which refuses surrogates. A lone half such as ED A0 BD
        // finds no pair here and becomes three U+FFFD, as each of its bytes fails by itself.
        if (const auto c = encodedSurrogatePair (p + i, size - i); c != 0)
        {
            if (out.size() + 4 > kMaxTextBytes)
                break;
            appendUtf8 (out, c);
            i += 6;
            continue;
        }

        const auto n = sequenceLength (p + i, size - i, skip);
        const std::size_t adds = n != 0 ? n : kReplacement.size();
        // Stopping before the limit is crossed, not after, keeps the last character whole.
        if (out.size() + adds > kMaxTextBytes)
            break;

        if (n != 0)
        {
            out.append (reinterpret_cast<const char*> (p + i), n);
            i += n;
        }
        else
        {
            out += kReplacement;
            i += skip;
        }
    }

    return out;
}

juce::String textFromUtf8 (const void* data, std::size_t size)
{
    if (data == nullptr || size == 0)
        return {};

    const std::string_view bytes (static_cast<const char*> (data), size);

    // Text that is already valid is converted without a second copy. A longer one goes through
    // toValidUtf8 even when valid, because that is where it is cut.
    if (size <= kMaxTextBytes && isStrictUtf8 (data, size))
        return stringOfValidUtf8 (bytes);

    return stringOfValidUtf8 (toValidUtf8 (bytes));
}

juce::String textFromUtf8 (std::string_view bytes)
{
    return textFromUtf8 (bytes.data(), bytes.size());
}

juce::String textFromCString (const char* text)
{
    return text != nullptr ? textFromUtf8 (text, std::strlen (text)) : juce::String();
}

juce::String textFromFileBytes (const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*> (data);
    if (p == nullptr || size == 0)
        return {};

    // The UTF-16 marks are FE FF for big endian and FF FE for little endian. The converter's
    // output is well formed by construction, so it skips the check.
    if (size >= 2 && ((p[0] == 0xfe && p[1] == 0xff) || (p[0] == 0xff && p[1] == 0xfe)))
        return stringOfValidUtf8 (utf16ToUtf8 (p + 2, size - 2, p[0] == 0xfe));

    if (size >= 3 && p[0] == 0xef && p[1] == 0xbb && p[2] == 0xbf)
        return textFromUtf8 (p + 3, size - 3);

    return textFromUtf8 (p, size);
}

juce::String textFromFileBytes (const juce::MemoryBlock& bytes)
{
    return textFromFileBytes (bytes.getData(), bytes.getSize());
}

bool readTextFile (const juce::File& file, juce::String& text, std::int64_t maxBytes)
{
    text = {};
    juce::MemoryBlock bytes;

    // The file is tested before it is loaded, so one that is refused for its size is not read into
    // memory.
    if (! isSafeRegularFile (file, maxBytes) || ! file.loadFileAsData (bytes))
        return false;

    text = textFromFileBytes (bytes);
    return true;
}

juce::String readTextFileOrEmpty (const juce::File& file, std::int64_t maxBytes)
{
    juce::String text;
    // The result can be ignored because readTextFile empties the text before it tries anything. An
    // empty file and a failed read look the same to the caller.
    readTextFile (file, text, maxBytes);
    return text;
}

} // namespace nemra

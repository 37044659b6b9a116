/*
 * Reads a Hive preset text in two independent ways. parseH2pText goes through the readable lines
 * and fills a map of sections, each a map of keys to text, which the H2pPreset getters then look
 * up and convert. readHiveChunks instead has decodeHiveBinary unpack the encoded block after the
 * "$$$$" marker into bytes, then searches those for tagged chunks with the grid entries and
 * wavetable names. Lengths and counts read from the text are checked against the data or a limit
 * before they are used.
 */
#include "convert/hive/H2pPreset.h"

#include "model/SafeValueTree.h"
#include "model/SafeText.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace nemra
{

namespace
{

// The view borrows the string's own buffer, so the string must outlive it and stay unchanged
// meanwhile; a temporary may be passed only within one expression.
std::string_view viewOf (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

/** The text between the first single quote after "label:" and the next one; empty when any is missing. */
juce::String metaValue (const juce::String& comment, const juce::String& label)
{
    const int at = comment.indexOf (label + ":");
    if (at < 0)
        return {};
    const int open = comment.indexOfChar (at + label.length() + 1, '\'');
    if (open < 0)
        return {};
    const int close = comment.indexOfChar (open + 1, '\'');
    return close < 0 ? juce::String() : comment.substring (open + 1, close);
}

// Zero bytes count as blank too, so they are dropped along with the whitespace.
bool isBlankByte (std::uint8_t c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0;
}

// Letters a to p stand for 0 to 15.
int pairNibble (std::uint8_t c) noexcept
{
    return c >= 'a' && c <= 'p' ? c - 'a' : -1;
}

/** Position of a dictionary letter in "qrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", or -1. */
int dictionaryLetter (std::uint8_t c) noexcept
{
    if (c >= 'q' && c <= 'z')
        return c - 'q';
    if (c >= 'A' && c <= 'Z')
        return 10 + (c - 'A');
    return -1;
}

// Two letters make one byte, high half first: "cd" gives 2 * 16 + 3 = 35. Bytes are appended, and
// those decoded before a bad pair stay in `out` on failure. Empty text succeeds and adds nothing.
bool decodePairs (std::string_view text, std::vector<std::uint8_t>& out)
{
    if (text.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 2)
    {
        const int hi = pairNibble ((std::uint8_t) text[i]);
        const int lo = pairNibble ((std::uint8_t) text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back ((std::uint8_t) (hi * 16 + lo));
    }
    return true;
}

// Lowest byte first. There is no bounds check: the caller must know that four bytes exist from
// `at`.
std::uint32_t readU32 (const std::vector<std::uint8_t>& b, std::uint64_t at) noexcept
{
    return (std::uint32_t) b[at] | ((std::uint32_t) b[at + 1] << 8) | ((std::uint32_t) b[at + 2] << 16)
         | ((std::uint32_t) b[at + 3] << 24);
}

/** First offset at or after `from` where the four tag bytes start; -1 when none. */
std::int64_t findTag (const std::vector<std::uint8_t>& b, const char* tag, std::uint64_t from)
{
    if (from >= b.size())
        return -1;
    const auto it = std::search (b.begin() + (std::ptrdiff_t) from, b.end(), tag, tag + 4);
    return it == b.end() ? -1 : (std::int64_t) (it - b.begin());
}

/** Bytes as characters of the same codes, up to a zero byte, at most maxBytes, within the block. */
juce::String byteName (const std::vector<std::uint8_t>& b, std::uint64_t at, std::uint64_t maxBytes)
{
    juce::String name;
    for (std::uint64_t i = at; i < b.size() && i < at + maxBytes && b[i] != 0; ++i)
        name += juce::String::charToString ((juce::juce_wchar) b[i]);
    return name;
}

} // namespace

//==============================================================================
const juce::String* H2pPreset::find (const juce::String& section, const juce::String& key) const
{
    // The returned pointer refers into the map, so it holds only while that entry exists.
    const auto s = sections.find (section);
    if (s == sections.end())
        return nullptr;
    const auto k = s->second.find (key);
    return k == s->second.end() ? nullptr : &k->second;
}

bool H2pPreset::has (const juce::String& section, const juce::String& key) const
{
    return find (section, key) != nullptr;
}

// A missing key and an empty value both give empty text; has() tells them apart.
juce::String H2pPreset::getString (const juce::String& section, const juce::String& key) const
{
    const auto* v = find (section, key);
    return v != nullptr ? *v : juce::String();
}

double H2pPreset::getDouble (const juce::String& section, const juce::String& key, double fallback) const
{
    const auto* v = find (section, key);
    if (v == nullptr)
        return fallback;
    return leadingFiniteDouble (viewOf (*v)); // not getDoubleValue, whose exponent overflows
}

int H2pPreset::getInt (const juce::String& section, const juce::String& key, int fallback) const
{
    const auto* v = find (section, key);
    return v != nullptr ? leadingInt (viewOf (*v)) : fallback;
}

//==============================================================================
bool parseH2pText (const juce::String& text, H2pPreset& out)
{
    if (! text.contains ("#AM=Hive"))
        return false;

    // Filled locally and moved out at the end, so a failed parse leaves `out` as it was.
    H2pPreset preset;

    const int metaStart = text.indexOf ("/*@Meta");
    if (metaStart >= 0)
    {
        const int metaEnd = text.indexOf (metaStart, "*/");
        const auto comment = metaEnd >= 0 ? text.substring (metaStart, metaEnd) : text.substring (metaStart);
        preset.author = metaValue (comment, "Author");
        preset.description = metaValue (comment, "Description");
        preset.categories = metaValue (comment, "Categories");
    }

    // Stops before the text that follows this heading, so none of it is taken for keys. `bytes`
    // views `body`, which therefore has to stay alive through the loop.
    const auto body = text.upToFirstOccurrenceOf ("// Section for ugly", false, false);
    const auto bytes = viewOf (body);

    juce::String section;
    std::map<juce::String, juce::String>* current = nullptr;
    bool stored = false;

    for (size_t start = 0; start < bytes.size();)
    {
        // Either character ends a line; a CR LF pair just yields an extra empty line, which no
        // branch below takes.
        auto end = bytes.find_first_of ("\r\n", start);
        if (end == std::string_view::npos)
            end = bytes.size();
        const auto line = textFromUtf8 (bytes.substr (start, end - start)).trim();
        start = end + 1;

        if (line.startsWith ("#cm="))
        {
            section = line.substring (4);
            // A repeated section name goes on filling the same map, and an empty one suspends
            // storing until the next named section. The pointer stays good because std::map does
            // not move its elements on insertion.
            current = section.isNotEmpty() ? &preset.sections[section] : nullptr;
        }
        else if (line.startsWith ("#ms="))
        {
            preset.sourceNames.add (line.substring (4));
        }
        else if (current != nullptr && ! line.startsWithChar ('#') && line.containsChar ('='))
        {
            (*current)[line.upToFirstOccurrenceOf ("=", false, false)] = line.fromFirstOccurrenceOf ("=", false, false);
            // Only the first equals sign splits, so "A=b=c" stores "b=c" under "A"; a repeated key
            // keeps its last value.
            stored = true;
        }
    }

    if (! stored)
        return false;

    out = std::move (preset);
    return true;
}

// Layout after the marker: decimal size, '?', dictionary entries split by ':', '!', then codes up
// to '='. For example "4?ab:cd!q2r=" has the entries {1} and {35}; q writes 1, the 2 repeats it
// twice more and r writes 35, giving the 4 bytes 1, 1, 1, 35. Any error returns an empty vector.
std::vector<std::uint8_t> decodeHiveBinary (const juce::String& text)
{
    const int marker = text.indexOf ("$$$$");
    if (marker < 0)
        return {};

    const auto encoded = text.substring (marker + 4);
    std::string bytes;
    // Blanks go first, so a line break may fall even inside a number or a letter pair.
    for (const char c : viewOf (encoded))
        if (! isBlankByte ((std::uint8_t) c))
            bytes += c;

    size_t pos = 0;
    std::int64_t size = 0;
    // Clamping to one past the maximum keeps a long run of digits from overflowing and still fails
    // the check below.
    while (pos < bytes.size() && bytes[pos] >= '0' && bytes[pos] <= '9')
        size = std::min<std::int64_t> (size * 10 + (bytes[pos++] - '0'), kMaxHiveBinaryBytes + 1);

    if (pos == 0 || pos >= bytes.size() || bytes[pos] != '?' || size < 1 || size > kMaxHiveBinaryBytes)
        return {};

    const auto bang = bytes.find ('!', pos + 1);
    if (bang == std::string::npos)
        return {};

    std::vector<std::vector<std::uint8_t>> dictionary;
    {
        const std::string_view entries (bytes.data() + pos + 1, bang - pos - 1);
        size_t from = 0;
        while (true)
        {
            const auto colon = entries.find (':', from);
            // An empty entry is kept as well, so that later letters still point at their own
            // entries.
            dictionary.emplace_back();
            if (! decodePairs (entries.substr (from, colon == std::string_view::npos ? std::string_view::npos : colon - from),
                               dictionary.back()))
                return {};
            if (colon == std::string_view::npos)
                break;
            from = colon + 1;
        }
    }

    const auto limit = (size_t) size;
    std::vector<std::uint8_t> out;
    out.reserve (limit);
    // What a following count repeats: the latest single byte or dictionary entry.
    std::vector<std::uint8_t> last;

    for (size_t i = bang + 1; i < bytes.size();)
    {
        const auto c = (std::uint8_t) bytes[i];

        if (c == '=')
            break;

        if (const int hi = pairNibble (c); hi >= 0)
        {
            const int lo = i + 1 < bytes.size() ? pairNibble ((std::uint8_t) bytes[i + 1]) : -1;
            if (lo < 0 || out.size() >= limit)
                return {};
            last.assign (1, (std::uint8_t) (hi * 16 + lo));
            out.push_back (last[0]);
            i += 2;
        }
        else if (const int k = dictionaryLetter (c); k >= 0)
        {
            // `out` never grows past `limit`, so the subtraction cannot wrap.
            if (k >= (int) dictionary.size() || dictionary[(size_t) k].size() > limit - out.size())
                return {};
            last = dictionary[(size_t) k];
            out.insert (out.end(), last.begin(), last.end());
            ++i;
        }
        else if (c >= '0' && c <= '9')
        {
            std::uint64_t count = 0;
            for (; i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9'; ++i)
                count = std::min<std::uint64_t> (count * 10 + (std::uint64_t) (bytes[i] - '0'), (std::uint64_t) limit + 1);

            // Nothing to repeat yet, or an empty entry; the digits are already consumed, so the
            // loop moves on.
            if (last.empty())
                continue;
            // Dividing avoids an overflowing product: with 6 bytes left and a 2-byte `last`, at
            // most 3 copies fit.
            if (count > (limit - out.size()) / last.size())
                return {};
            for (std::uint64_t r = 0; r < count; ++r)
                out.insert (out.end(), last.begin(), last.end());
        }
        else
        {
            return {};
        }
    }

    // Output shorter than the declared size is rejected as a whole.
    return out.size() == limit ? out : std::vector<std::uint8_t>();
}

// When decoding fails the block is empty, both searches find nothing and gridRead stays false.
HiveChunks readHiveChunks (const juce::String& text)
{
    HiveChunks chunks;
    const auto block = decodeHiveBinary (text);
    const auto size = (std::uint64_t) block.size();

    if (const auto q = findTag (block, "DIRG", 0); q >= 0 && size >= (std::uint64_t) q + 12)
    {
        const std::uint32_t count = readU32 (block, (std::uint64_t) q + 8);
        for (std::uint32_t j = 0; j < count && j < 16; ++j)
        {
            // Entries are 48 bytes apart, starting 12 bytes after the tag: a name of up to 8
            // bytes, then a byte whose lowest bit is the flag.
            const std::uint64_t entry = (std::uint64_t) q + 12 + 48 * (std::uint64_t) j;
            if (size < entry + 12)
                break;
            chunks.grid.push_back ({ byteName (block, entry, 8), (block[entry + 8] & 1) != 0 });
        }
    }

    int taken = 0;
    for (auto d = findTag (block, "cbMA", 0); d >= 0 && size >= (std::uint64_t) d + 16 && taken < 2;)
    {
        const auto at = (std::uint64_t) d;
        const std::uint64_t payload = readU32 (block, at + 4);
        // Chunks with another payload size are passed over without using up one of the two places.
        if (payload == 624)
        {
            const auto name = byteName (block, at + 16, 260);
            if (name != "No File Loaded")
                chunks.wavetableNames[(size_t) taken] = name;
            // Counted even when no file is loaded, so a second name keeps the second place.
            ++taken;
        }

        // Steps over the payload, so tag bytes inside it are not taken for a chunk. If no tag
        // stands there, the search resumes just past the current one. Either way `d` moves
        // forward, and the 64-bit sum cannot wrap for a 32-bit payload.
        const std::uint64_t next = at + 16 + payload;
        if (size >= at + payload + 20 && std::equal (block.begin() + (std::ptrdiff_t) next, block.begin() + (std::ptrdiff_t) next + 4, "cbMA"))
            d = (std::int64_t) next;
        else
            d = findTag (block, "cbMA", at + 4);
    }

    chunks.gridRead = ! chunks.grid.empty();
    return chunks;
}

} // namespace nemra

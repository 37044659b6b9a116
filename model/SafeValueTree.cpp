/*
 * Unpacks zlib data, rebuilds value trees from JUCE's binary form and converts loose text and
 * properties to numbers. TreeReader moves one cursor over the bytes: node() reads a name, its
 * properties through value() and its children by calling itself, and the first mismatch makes the
 * whole result an invalid tree. Number text goes through std::from_chars, and its outcome is
 * sorted into cases that each public function answers in its own way. The property readers choose
 * the conversion by the type the var holds, and use the text functions for strings.
 */
#include "model/SafeValueTree.h"

#include "model/SafeText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace nemra
{

juce::MemoryBlock deflateZlib (const void* data, std::size_t size)
{
    juce::MemoryOutputStream out (256);
    {
        // The inner scope destroys the compressor before `out` is copied, so nothing is still held
        // back in it.
        juce::GZIPCompressorOutputStream zip (out, 6, 15);
        if (size > 0)
            zip.write (data, size);
        zip.flush();
    }
    return out.getMemoryBlock();
}

bool inflateZlib (const void* data, std::size_t size, std::size_t maxBytes, juce::MemoryBlock& out)
{
    // Empty input counts as success with an empty result.
    out.reset();
    if (data == nullptr || size == 0)
        return true;

    juce::MemoryInputStream source (data, size, false);
    juce::GZIPDecompressorInputStream zip (&source, false, juce::GZIPDecompressorInputStream::zlibFormat);
    juce::MemoryOutputStream result (out, false);

    constexpr int chunk = 1 << 16;
    juce::HeapBlock<char> buffer (chunk);
    std::size_t total = 0;

    // Output is taken in pieces of at most 64 KiB, so memory grows with what really inflates, up
    // to maxBytes.
    while (total < maxBytes)
    {
        const auto want = (int) std::min<std::size_t> ((std::size_t) chunk, maxBytes - total);
        const int got = zip.read (buffer.get(), want);
        if (got <= 0)
            break;
        result.write (buffer.get(), (std::size_t) got);
        total += (std::size_t) got;
    }

    // The stream may have made the block larger than what was written; this leaves exactly the
    // counted bytes.
    result.flush();
    out.setSize (total);

    if (total < maxBytes)
        return true;

    // Exactly maxBytes bytes have come out, which may or may not be the end, so one more byte is
    // asked for. With a limit of 100, a stream of 100 bytes gives true and one of 101 gives false.
    char probe = 0;
    return zip.read (&probe, 1) <= 0;
}

namespace
{

// Markers of juce::var's binary form.
enum : std::uint8_t
{
    markerInt = 1,
    markerBoolTrue = 2,
    markerBoolFalse = 3,
    markerDouble = 4,
    markerString = 5,
    markerInt64 = 6,
    markerArray = 7,
    markerBinary = 8,
};

/** Reads the binary form as juce::ValueTree::readFromStream and juce::var::readFromStream
    consume it, refusing anything that they would read differently from how it was written.
    Type and property names must be valid UTF-8; a text value that is not is mended
    (textFromUtf8), so the tree holds only valid text. */
class TreeReader
{
public:
    // Neither the bytes nor the limits are copied, so both must outlive the reader. Null data
    // counts as no bytes, which read() refuses.
    TreeReader (const void* data, std::size_t size, const ValueTreeLimits& l)
        : pos (static_cast<const std::uint8_t*> (data)), left (data != nullptr ? size : 0), limits (l)
    {
    }

    juce::ValueTree read()
    {
        juce::ValueTree tree;
        // The root has depth 1, so a maxDepth of 64 allows 64 levels of nodes. Bytes left after
        // the root refuse the tree as well.
        return node (1, tree) && left == 0 ? tree : juce::ValueTree();
    }

private:
    // pos and left change together, in skip() only, so pos + left stays the end of the data.
    const std::uint8_t* pos;
    std::size_t left;
    const ValueTreeLimits& limits;
    // Running totals for the whole tree, not for one level; they are not lowered when a node ends.
    int nodes = 0;
    int values = 0;

    // Moves nothing when fewer than n bytes remain.
    bool skip (std::size_t n)
    {
        if (n > left)
            return false;
        pos += n;
        left -= n;
        return true;
    }

    /** InputStream::readCompressedInt; negative counts and sizes are refused. */
    bool count (int& out)
    {
        if (left == 0)
            return false;
        // The low seven bits say how many bytes follow, lowest first, and the top bit is the sign.
        // 300 is stored as 02 2C 01, since 0x2C + 0x01 * 256 = 300; a single 00 is 0.
        const std::uint8_t sizeByte = *pos;
        skip (1);
        const int numBytes = sizeByte & 0x7f;
        if (numBytes > 4 || (std::size_t) numBytes > left)
            return false;

        std::uint32_t v = 0;
        for (int i = 0; i < numBytes; ++i)
            v |= (std::uint32_t) pos[i] << (8 * i);
        skip ((std::size_t) numBytes);

        if (v > 0x7fffffffu || ((sizeByte & 0x80) != 0 && v != 0))
            return false;
        out = (int) v;
        return true;
    }

    // Neither checks `left` nor moves the cursor: the caller makes sure the bytes are there first
    // and skips them afterwards.
    std::uint64_t littleEndian (int numBytes) const noexcept
    {
        std::uint64_t v = 0;
        for (int i = 0; i < numBytes; ++i)
            v |= (std::uint64_t) pos[i] << (8 * i);
        return v;
    }

    /** InputStream::readString: bytes up to a zero byte, which must be there. Strict UTF-8:
        JUCE's own check accepts overlong forms, which juce::String mishandles. */
    bool name (juce::Identifier& out)
    {
        if (left == 0)
            return false;
        // The search is bounded by `left`, so a name without its zero byte is refused and nothing
        // is read past the data.
        const auto* end = static_cast<const std::uint8_t*> (std::memchr (pos, 0, left));
        if (end == nullptr || end == pos || ! isStrictUtf8 (pos, (std::size_t) (end - pos)))
            return false;
        out = juce::Identifier (textFromUtf8 (pos, (std::size_t) (end - pos)));
        return skip ((std::size_t) (end - pos) + 1);
    }

    bool value (int depth, juce::var& out)
    {
        // Counted before anything is read, so empty values and array elements use up the limit
        // too.
        if (++values > limits.maxValues)
            return false;

        int numBytes = 0;
        if (! count (numBytes))
            return false;
        // Size 0 is how a void value is stored: `out` stays void and no marker follows.
        if (numBytes == 0)
            return true;
        if (left == 0)
            return false;

        const std::uint8_t marker = *pos;
        skip (1);
        // The stored size includes the marker byte. An int therefore has size 5 and payload 4.
        const auto payload = (std::size_t) numBytes - 1;

        switch (marker)
        {
            case markerInt:
                if (payload != 4 || left < 4)
                    return false;
                out = (int) (std::uint32_t) littleEndian (4);
                return skip (4);
            case markerInt64:
                if (payload != 8 || left < 8)
                    return false;
                out = (juce::int64) littleEndian (8);
                return skip (8);
            case markerDouble:
            {
                if (payload != 8 || left < 8)
                    return false;
                const auto bits = littleEndian (8);
                double d;
                // The bits are taken over as they are, so a NaN or infinity can enter the tree;
                // the property readers below answer those with the fallback.
                std::memcpy (&d, &bits, sizeof (d));
                out = d;
                return skip (8);
            }
            case markerBoolTrue:
            case markerBoolFalse:
                out = marker == markerBoolTrue;
                return payload == 0;
            case markerString:
                if (payload > left)
                    return false;
                // A zero byte ends the text, but the cursor still passes the whole payload.
                out = textFromUtf8 (pos, payload);
                return skip (payload);
            case markerArray:
            {
                // Elements are one level deeper than the array, so an array in a node at depth
                // maxDepth is refused.
                if (depth >= limits.maxDepth || payload > left)
                    return false;
                // Taken before the element count is read, because the payload includes that count.
                const std::size_t before = left;
                int n = 0;
                // An element takes at least one byte, so a count above `left` cannot be true and
                // is refused before the loop.
                if (! count (n) || (std::size_t) n > left)
                    return false;
                juce::Array<juce::var> elements;
                for (int i = 0; i < n; ++i)
                {
                    juce::var element;
                    if (! value (depth + 1, element))
                        return false;
                    elements.add (std::move (element));
                }
                out = std::move (elements);
                // Elements are checked against all remaining bytes while they are read; this makes
                // sure that together they filled the array's payload, no more and no less.
                return before - left == payload;
            }
            case markerBinary:
                if (payload > left)
                    return false;
                out = juce::MemoryBlock (pos, payload);
                return skip (payload);
            default:
                // An unknown marker does not cost the tree: its payload is passed over and the
                // value stays void.
                return skip (payload);
        }
    }

    bool node (int depth, juce::ValueTree& out)
    {
        juce::Identifier type;
        if (depth > limits.maxDepth || ++nodes > limits.maxNodes || ! name (type))
            return false;
        juce::ValueTree tree (type);

        int numProps = 0;
        // A coarse bound that stops an absurd count before the loop; name() and value() still
        // check each property.
        if (! count (numProps) || (std::size_t) numProps > left)
            return false;
        for (int i = 0; i < numProps; ++i)
        {
            juce::Identifier property;
            juce::var v;
            if (! name (property) || ! value (depth, v))
                return false;
            // A name that occurs twice keeps its later value. The nullptr means no undo manager.
            tree.setProperty (property, std::move (v), nullptr);
        }

        // Each child takes at least 4 bytes.
        int numChildren = 0;
        // Those four bytes are a one-letter type name, its zero byte and two zero counts. With 40
        // bytes left, at most 10 children are possible.
        if (! count (numChildren) || (std::size_t) numChildren > left / 4)
            return false;
        for (int i = 0; i < numChildren; ++i)
        {
            juce::ValueTree child;
            if (! node (depth + 1, child))
                return false;
            tree.appendChild (child, nullptr);
        }

        out = std::move (tree);
        return true;
    }
};

} // namespace

bool isSafeValueTreeData (const void* data, std::size_t size, const ValueTreeLimits& limits)
{
    // Builds the whole tree and drops it, so a caller that needs the tree saves a pass by calling
    // readSafeValueTree itself.
    return readSafeValueTree (data, size, limits).isValid();
}

namespace
{

const char* skipBlanks (const char* p, const char* end) noexcept
{
    while (p != end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
        ++p;
    return p;
}

/** The start of the number after blanks and an optional '+' (which from_chars does not take). */
const char* numberStart (std::string_view text) noexcept
{
    const char* end = text.data() + text.size();
    const char* p = skipBlanks (text.data(), end);
    // The '+' is passed only when no second sign follows: "+5" reads as 5, while "+-5" stays at
    // the '+', where from_chars finds no number.
    if (p != end && *p == '+' && p + 1 != end && *(p + 1) != '-' && *(p + 1) != '+')
        ++p;
    return p;
}

/** For number text that from_chars found out of range: true when it is too large, false when
    it is too small. */
bool tooLarge (const char* first, const char* last) noexcept
{
    // With an exponent its sign decides: 1e999 is too large, 1e-999 too small. Without one, a
    // nonzero digit before the point means too large.
    const char* e = std::find_if (first, last, [] (char c) { return c == 'e' || c == 'E'; });
    if (e != last)
        return e + 1 == last || *(e + 1) != '-';

    for (const char* p = first; p != last && *p != '.'; ++p)
        if (*p >= '1' && *p <= '9')
            return true;
    return false;
}

} // namespace

int leadingInt (std::string_view text)
{
    const char* end = text.data() + text.size();
    const char* p = numberStart (text);
    // Parsing into the wider type first lets 3000000000 be read and then clamped to 2147483647.
    // Reading stops at the first character that does not fit, so "12.7" gives 12.
    long long v = 0;
    const auto r = std::from_chars (p, end, v);

    if (r.ec == std::errc::invalid_argument)
        return 0;
    // The value does not fit long long either and from_chars has not stored one, so the sign is
    // taken from the text.
    if (r.ec == std::errc::result_out_of_range)
        return *p == '-' ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
    return (int) std::clamp<long long> (v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

namespace
{

// Keeps apart what a plain 0 would hide, since the callers treat the cases differently. notFinite
// is text such as "inf" or "nan", which from_chars accepts.
enum class Leading { none, finite, tooLarge, notFinite };

/** The leading number: `v` is the value when finite, 0 when there is none or it underflows,
    the sign when it is too large. */
Leading readLeading (std::string_view text, double& v) noexcept
{
    const char* end = text.data() + text.size();
    const char* p = numberStart (text);
    v = 0.0;
    const auto r = std::from_chars (p, end, v, std::chars_format::general);

    if (r.ec == std::errc::invalid_argument)
        return (v = 0.0), Leading::none;
    if (r.ec == std::errc::result_out_of_range)
    {
        if (! tooLarge (p, r.ptr))
            return (v = 0.0), Leading::finite;
        v = *p == '-' ? -1.0 : 1.0;
        return Leading::tooLarge;
    }
    return std::isfinite (v) ? Leading::finite : Leading::notFinite;
}

} // namespace

double leadingDouble (std::string_view text)
{
    double v = 0.0;
    switch (readLeading (text, v))
    {
        case Leading::finite: return v;
        // Here v is just the sign: "-1e999" gives -1 times the largest double.
        case Leading::tooLarge: return v * std::numeric_limits<double>::max();
        case Leading::none:
        case Leading::notFinite: break;
    }
    return 0.0;
}

std::optional<double> leadingFiniteNumber (std::string_view text)
{
    double v = 0.0;
    switch (readLeading (text, v))
    {
        case Leading::finite: return v;
        case Leading::none: return 0.0;
        case Leading::tooLarge:
        case Leading::notFinite: break;
    }
    return std::nullopt;
}

double leadingFiniteDouble (std::string_view text)
{
    return leadingFiniteNumber (text).value_or (0.0);
}

namespace
{

// A void value counts as missing, so properties that TreeReader left void (size 0 or an unknown
// marker) give the fallback. The pointer refers into the tree.
const juce::var* findProperty (const juce::ValueTree& tree, const juce::Identifier& name)
{
    const auto* v = tree.getPropertyPointer (name);
    return v == nullptr || v->isVoid() || v->isUndefined() ? nullptr : v;
}

// Compares as double before casting, because casting a value outside the int range is undefined.
// NaN would pass both tests, so callers check isfinite first.
int clampToInt (double v) noexcept
{
    if (v <= (double) std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    if (v >= (double) std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    return (int) v;
}

} // namespace

int readInt (const juce::ValueTree& tree, const juce::Identifier& name, int fallback)
{
    const auto* v = findProperty (tree, name);
    if (v == nullptr)
        return fallback;
    if (v->isInt() || v->isBool())
        return (int) *v;
    if (v->isInt64())
        return (int) std::clamp<juce::int64> ((juce::int64) *v, std::numeric_limits<int>::min(),
                                              std::numeric_limits<int>::max());
    if (v->isDouble())
        return std::isfinite ((double) *v) ? clampToInt ((double) *v) : fallback;
    // The temporary string lives until the call returns, so the view into it stays valid. "12 dB"
    // gives 12, and text without a number gives 0, not the fallback.
    if (v->isString())
        return leadingInt (textView (v->toString()));
    return 0;
}

double readDouble (const juce::ValueTree& tree, const juce::Identifier& name, double fallback)
{
    const auto* v = findProperty (tree, name);
    if (v == nullptr)
        return fallback;
    if (v->isInt() || v->isBool() || v->isInt64())
        return (double) *v;
    if (v->isDouble())
        return std::isfinite ((double) *v) ? (double) *v : fallback;
    if (v->isString())
        return leadingDouble (textView (v->toString()));
    return 0.0;
}

float readFloat (const juce::ValueTree& tree, const juce::Identifier& name, float fallback)
{
    // The fallback goes through the clamp too, which leaves any float value as it was. A stored
    // 1e300 becomes the largest float.
    return clampToFloat (readDouble (tree, name, (double) fallback));
}

bool readBool (const juce::ValueTree& tree, const juce::Identifier& name, bool fallback)
{
    const auto* v = findProperty (tree, name);
    if (v == nullptr)
        return fallback;
    if (v->isString())
    {
        // Trimmed so that " yes " matches. Text goes by its leading integer, so "0.5" is false.
        const auto text = v->toString().trim();
        return leadingInt (textView (text)) != 0 || text.equalsIgnoreCase ("true") || text.equalsIgnoreCase ("yes");
    }
    if (v->isDouble() && ! std::isfinite ((double) *v))
        return fallback;
    return v->isInt() || v->isInt64() || v->isBool() || v->isDouble() ? (bool) *v : false;
}

juce::ValueTree readSafeValueTree (const void* data, std::size_t size, const ValueTreeLimits& limits)
{
    // A new reader for each call starts the node and value totals at zero.
    return TreeReader (data, size, limits).read();
}

} // namespace nemra

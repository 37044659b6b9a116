/*
 * Turns CBOR bytes into a tree of Value nodes and back, and supplies the lookups and edits on that
 * tree. Decoding starts at decode, whose Decoder advances one cursor through the bytes while
 * readItem, readArray and readMap recurse into each other. The cursor, the memory budget and the
 * first error are shared by the whole descent, and a false return unwinds it at once. Memory is
 * paid for through spend before it is reserved, so a short input cannot claim a huge allocation by
 * declaring a large length. Encoding is the recursive writeValue, which appends to one output
 * vector and tracks no budget or depth.
 */
#include "convert/serum2/Cbor.h"

#include "convert/ImportSafety.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace nemra::cbor
{

// ------------------------------------------------------------------------------------ Value

Value::Value (const std::vector<int>& ints) : kind (Kind::NumberArray), numbersAreIntegers (true)
{
    numbers.reserve (ints.size());
    for (const int i : ints)
        numbers.push_back ((float) i);
}

// numbersAreIntegers keeps its default of false, so these elements are encoded as single floats
// even when they hold whole numbers.
Value::Value (std::vector<float>&& floats) : kind (Kind::NumberArray), numbers (std::move (floats)) {}

// Linear scan in stored order, so with repeated keys the earliest member wins. Decoded maps can
// hold repeats, because readMap appends without looking for an existing key.
const Value* Value::find (const std::string& key) const noexcept
{
    if (kind != Kind::Map)
        return nullptr;

    for (const auto& m : members)
        if (m.first == key)
            return &m.second;

    return nullptr;
}

Value* Value::find (const std::string& key) noexcept
{
    // Casting const away is sound here because this overload only runs on a non-const Value.
    return const_cast<Value*> (std::as_const (*this).find (key));
}

// Insertion may reallocate members, so a reference from an earlier call on the same map must not
// be used after a new key has been added. Assigning the empty map discards whatever the value held
// before.
Value& Value::operator[] (const std::string& key)
{
    if (kind != Kind::Map)
        *this = map();

    for (auto& m : members)
        if (m.first == key)
            return m.second;

    members.emplace_back (key, Value());
    return members.back().second;
}

void Value::erase (const std::string& key)
{
    // remove_if keeps the survivors in their stored order, so erasing a key does not disturb the
    // order in which the rest is encoded.
    members.erase (std::remove_if (members.begin(), members.end(), [&] (const Member& m) { return m.first == key; }),
                   members.end());
}

// Stability matters when keys repeat: the member that find returned before the sort is still the
// first of its key afterwards. A NumberArray holds plain floats, so the recursion has nothing to
// do there.
void Value::sortKeys()
{
    if (kind == Kind::Map)
    {
        // std::string compares as unsigned bytes, a prefix before its extensions.
        std::stable_sort (members.begin(), members.end(),
                          [] (const Member& a, const Member& b) { return a.first < b.first; });
        for (auto& m : members)
            m.second.sortKeys();
    }
    else if (kind == Kind::Array)
    {
        for (auto& item : items)
            item.sortKeys();
    }
}

double Value::asNumber (double fallback) const noexcept
{
    switch (kind)
    {
        case Kind::Bool: return boolValue ? 1.0 : 0.0;
        case Kind::Integer: return (double) intValue;
        case Kind::Float: return floatValue;
        default: return fallback;
    }
}

// Elements of an Array that are not numbers become 0 instead of being skipped, so indices in the
// result match those in the array. For example, 1, "x", true gives 1, 0, 1.
std::vector<float> Value::asFloats() const
{
    if (kind == Kind::NumberArray)
        return numbers;

    std::vector<float> out;
    if (kind == Kind::Array)
    {
        out.reserve (items.size());
        for (const auto& item : items)
            out.push_back ((float) item.asNumber (0.0));
    }
    return out;
}

const std::string& Value::asString() const noexcept
{
    // The static string gives the returned reference something that outlives the call when the
    // value is not a Text.
    static const std::string empty;
    return kind == Kind::Text ? text : empty;
}

std::size_t Value::size() const noexcept
{
    switch (kind)
    {
        case Kind::Array: return items.size();
        case Kind::Map: return members.size();
        case Kind::NumberArray: return numbers.size();
        default: return 0;
    }
}

// ---------------------------------------------------------------------------------- decoding

namespace
{

constexpr std::uint8_t kBreak = 0xFF;

// Widens a 16-bit float: 1 sign bit, 5 exponent bits with bias 15, 10 mantissa bits. The 25 is
// that bias plus the 10 mantissa bits, since the mantissa is taken as a whole number with its
// implicit 1024 added. For example, 0x3C00 has exponent 15 and mantissa 0, giving 1024 * 2^-10 =
// 1. Exponent 0 has no implicit bit, so 0x0001 is 2^-24.
double halfToDouble (std::uint16_t h) noexcept
{
    const int exponent = (h >> 10) & 0x1F;
    const int mantissa = h & 0x3FF;
    double v;
    if (exponent == 0)
        v = std::ldexp ((double) mantissa, -24);
    else if (exponent == 31)
        v = mantissa == 0 ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
    else
        v = std::ldexp ((double) (mantissa + 1024), exponent - 25);
    return (h & 0x8000) != 0 ? -v : v;
}

// Gives every map key a text form, since members are looked up by string: integer 7 becomes "7"
// and 1.5 becomes "1.500000". Kinds without a text form here, such as Bool, Null or Bytes, all
// become the empty string and so share one key.
std::string keyText (const Value& key)
{
    switch (key.kind)
    {
        case Value::Kind::Text: return key.text;
        case Value::Kind::Integer: return std::to_string (key.intValue);
        case Value::Kind::Float:
        {
            // Fixed notation with six decimals, as C's "%f" in the "C" locale; 1e308 needs 309 digits.
            char buffer[400];
            const auto result = std::to_chars (buffer, buffer + sizeof (buffer), key.floatValue,
                                               std::chars_format::fixed, 6);
            // to_chars writes no terminating zero, so the string is built from the end pointer it
            // returns.
            return result.ec == std::errc() ? std::string (buffer, result.ptr) : std::string();
        }
        default: return {};
    }
}

} // namespace

// Keeps the earliest message, and returns false so that callers can fail and return in one
// statement.
bool Decoder::fail (const char* message)
{
    if (error.empty())
        error = message;
    return false;
}

bool Decoder::spend (std::uint64_t bytes)
{
    // Comparing in 64 bits before the cast means the amount cannot be truncated where size_t is
    // narrower. A refused amount leaves the budget unchanged.
    if (bytes > budget)
        return fail ("document too large");
    budget -= (std::size_t) bytes;
    return true;
}

// Charges only the added capacity, so over the life of a vector the total paid follows the room it
// holds. A full vector of 4 floats grows to 8 and pays 16 bytes. Doubling keeps the number of
// reallocations low, and the max with 1 gets an empty vector started.
template <typename T>
bool Decoder::makeRoom (std::vector<T>& v)
{
    if (v.size() < v.capacity())
        return true;
    const std::size_t grown = std::max<std::size_t> (1, 2 * v.capacity());
    if (! spend ((std::uint64_t) (grown - v.capacity()) * sizeof (T)))
        return false;
    v.reserve (grown);
    return true;
}

bool Decoder::readBigEndian (int numBytes, std::uint64_t& out)
{
    // The length is checked before any byte is consumed, so the cursor cannot run past the end.
    if (left() < (std::size_t) numBytes)
        return fail ("unexpected end");

    out = 0;
    for (int i = 0; i < numBytes; ++i)
        out = (out << 8) | *pos++;
    return true;
}

// Decodes the low five bits of an item's head: below 24 they are the argument itself, 24 to 27
// announce 1, 2, 4 or 8 following bytes, and 31 marks an indefinite length. Thus 25 gives 1 << 1 =
// 2 bytes, and 01 F4 reads as 500. The values 28 to 30 are refused.
bool Decoder::readArgument (int additional, std::uint64_t& argument, bool& indefinite)
{
    indefinite = false;
    if (additional < 24)
    {
        argument = (std::uint64_t) additional;
        return true;
    }
    if (additional <= 27)
        return readBigEndian (1 << (additional - 24), argument);
    if (additional == 31)
    {
        indefinite = true;
        argument = 0;
        return true;
    }
    return fail ("bad additional info");
}

// Reads one item with everything nested in it and leaves the cursor just after it. `out` must be a
// fresh Value, because only the fields of the kind found are set and strings are appended to what
// is there.
bool Decoder::readItem (Value& out, int depth)
{
    // The root is depth 0, so depth 64 is still accepted. Tags count as a level too, which bounds
    // the recursion even for a long chain of tags with no container.
    if (depth > kMaxDepth)
        return fail ("nesting too deep");
    if (pos >= end)
        return fail ("unexpected end");

    // Taken before the head byte is consumed, so it counts that byte as well. An array head
    // declaring 3 elements with only 2 bytes behind it passes the length check, then fails with
    // "unexpected end" at the third element.
    const std::size_t bytesFromItem = left(); // what an array's declared length is checked against
    const std::uint8_t initial = *pos++;
    const int major = initial >> 5;
    const int additional = initial & 0x1F;

    // Handled before readArgument because here the low bits select a constant or a float width,
    // not a length or a number.
    if (major == 7)
    {
        std::uint64_t bits = 0;
        switch (additional)
        {
            case 20:
            case 21:
                out.kind = Value::Kind::Bool;
                out.boolValue = additional == 21;
                return true;
            case 22: out.kind = Value::Kind::Null; return true;
            // A simple value held in the next byte: the byte is skipped unread and the item
            // becomes Null.
            case 24:
                if (pos >= end)
                    return fail ("unexpected end");
                ++pos;
                out.kind = Value::Kind::Null;
                return true;
            case 25:
                if (! readBigEndian (2, bits))
                    return false;
                out.kind = Value::Kind::Float;
                out.floatValue = halfToDouble ((std::uint16_t) bits);
                return true;
            case 26:
            {
                if (! readBigEndian (4, bits))
                    return false;
                const auto word = (std::uint32_t) bits;
                float f;
                std::memcpy (&f, &word, sizeof (f));
                out.kind = Value::Kind::Float;
                out.floatValue = f;
                return true;
            }
            case 27:
                if (! readBigEndian (8, bits))
                    return false;
                out.kind = Value::Kind::Float;
                std::memcpy (&out.floatValue, &bits, sizeof (bits));
                return true;
            default:
                // Also catches a break byte (0xFF) where an item is expected. Indefinite
                // containers look for the break themselves before calling readItem, so one that
                // arrives here is misplaced.
                if (additional >= 28)
                    return fail ("unsupported simple value");
                out.kind = Value::Kind::Undefined; // 23 and the unassigned simple values 0 to 19
                return true;
        }
    }

    std::uint64_t argument = 0;
    bool indefinite = false;
    if (! readArgument (additional, argument, indefinite))
        return false;

    switch (major)
    {
        case 0:
            out.kind = Value::Kind::Integer;
            out.intValue = (std::int64_t) argument; // above 2^63 - 1 the bit pattern stays
            return true;
        case 1:
            out.kind = Value::Kind::Integer;
            // A negative integer is stored as -1 - n, which in two's complement is the inverted
            // bits: argument 0 gives -1 and argument 99 gives -100.
            out.intValue = (std::int64_t) ~argument;
            return true;
        case 2:
            out.kind = Value::Kind::Bytes;
            return readString (argument, indefinite, major, out.text, out.bytes);
        case 3:
            out.kind = Value::Kind::Text;
            return readString (argument, indefinite, major, out.text, out.bytes);
        case 4: return readArray (out, argument, indefinite, bytesFromItem, depth);
        case 5: return readMap (out, argument, indefinite, depth);
        default:
            // A tag: its number is dropped and the tagged item stands in its place, one level down.
            return readItem (out, depth + 1);
    }
}

bool Decoder::readString (std::uint64_t length, bool indefinite, int majorType, std::string& text,
                          std::vector<std::uint8_t>& bytes)
{
    const auto append = [&] (std::size_t n)
    {
        if (majorType == 3)
            text.append (reinterpret_cast<const char*> (pos), n);
        else
            bytes.insert (bytes.end(), pos, pos + n);
        pos += n;
    };

    if (! indefinite)
    {
        // The length is compared with the remaining input before it is charged, so a false length
        // is reported as such and not as an oversized document.
        if (length > left())
            return fail ("string too long");
        if (! spend (length))
            return false;
        append ((std::size_t) length);
        return true;
    }

    for (;;)
    {
        if (pos >= end)
            return fail ("unterminated string");

        const std::uint8_t head = *pos++;
        if (head == kBreak)
            return true;

        const int additional = head & 0x1F;
        // Chunks must have the major type of the string they belong to and a definite length, so
        // chunkIndefinite below stays false.
        if ((head >> 5) != majorType || additional == 31)
            return fail ("bad string chunk");

        std::uint64_t chunk = 0;
        bool chunkIndefinite = false;
        if (! readArgument (additional, chunk, chunkIndefinite))
            return false;
        if (chunk > left())
            return fail ("string chunk too long");
        if (! spend (chunk))
            return false;
        append ((std::size_t) chunk);
    }
}

// Starts out packing numbers as floats and switches to Value nodes at the first element of another
// kind. A declared length lets all the room be paid for and reserved at once, while an indefinite
// array grows through makeRoom.
bool Decoder::readArray (Value& out, std::uint64_t length, bool indefinite, std::size_t available, int depth)
{
    out.kind = Value::Kind::NumberArray;
    out.numbers.clear();

    if (! indefinite)
    {
        // Each element needs at least one byte, so a longer array cannot be complete. The bound
        // also keeps the multiplication by the element size small.
        if (length > available)
            return fail ("array length exceeds data");
        // Every element takes at least the room of a packed number.
        if (! spend (length * sizeof (float)))
            return false;
        out.numbers.reserve ((std::size_t) length);
    }

    bool allIntegers = true;
    std::uint64_t count = 0;

    for (;; ++count)
    {
        if (indefinite)
        {
            if (pos >= end)
                return fail ("unterminated array");
            if (*pos == kBreak)
            {
                ++pos;
                break;
            }
        }
        else if (count == length)
        {
            break;
        }

        // Read into a local first, since its kind decides whether it is packed or kept as a node.
        Value element;
        if (! readItem (element, depth + 1))
            return false;

        const bool isNumber = element.kind == Value::Kind::Integer || element.kind == Value::Kind::Float;
        if (out.kind == Value::Kind::NumberArray && isNumber)
        {
            if (indefinite && ! makeRoom (out.numbers))
                return false;
            allIntegers = allIntegers && element.kind == Value::Kind::Integer;
            out.numbers.push_back ((float) element.asNumber (0.0));
            continue;
        }

        if (out.kind == Value::Kind::NumberArray)
        {
            // The first element that is not a number: what was packed becomes nodes.
            const std::uint64_t room = indefinite ? out.numbers.size() + 1 : length;
            if (! spend (room * sizeof (Value)))
                return false;

            out.kind = Value::Kind::Array;
            out.items.reserve ((std::size_t) room);
            // The packed floats no longer know their own kinds, so one flag decides for all of
            // them: 1, 2, "a" gives two Integers before the text, but 1, 2.5, "a" gives two
            // Floats.
            for (const float f : out.numbers)
                out.items.push_back (allIntegers ? Value (toInt64Checked (f)) : Value ((double) f));
            out.numbers.clear();
            out.numbers.shrink_to_fit();
        }
        else if (! makeRoom (out.items))
        {
            return false;
        }
        out.items.push_back (std::move (element));
    }

    // An empty array stays a NumberArray but does not claim to hold integers.
    out.numbersAreIntegers = out.kind == Value::Kind::NumberArray && allIntegers && count > 0;
    return true;
}

bool Decoder::readMap (Value& out, std::uint64_t length, bool indefinite, int depth)
{
    out.kind = Value::Kind::Map;
    out.members.clear();

    for (std::uint64_t count = 0;; ++count)
    {
        if (indefinite)
        {
            if (pos >= end)
                return fail ("unterminated map");
            if (*pos == kBreak)
            {
                ++pos;
                return true;
            }
        }
        else if (count == length)
        {
            return true;
        }

        Value key;
        if (! readItem (key, depth + 1) || ! makeRoom (out.members))
            return false;

        // Bytes of a converted key are charged here because its text was made by keyText, not read
        // from the input.
        auto name = keyText (key);
        if (key.kind != Value::Kind::Text && ! spend (name.size())) // a text key was paid for as it was read
            return false;
        // The member is appended first and its value decoded in place. The reference from back()
        // stays valid, as the nested read only fills that value and does not touch this members
        // vector.
        out.members.emplace_back (std::move (name), Value());
        if (! readItem (out.members.back().second, depth + 1))
            return false;
    }
}

bool decode (const std::uint8_t* data, std::size_t size, Value& out, std::string* error, std::size_t budgetBytes)
{
    out = Value();
    Decoder decoder (data, size, budgetBytes);
    if (decoder.readItem (out, 0))
        return true;

    // The error string is written only on failure; after a success it keeps its previous content.
    if (error != nullptr)
        *error = decoder.error;
    return false;
}

// ---------------------------------------------------------------------------------- encoding

void writeHead (std::vector<std::uint8_t>& out, int majorType, std::uint64_t argument)
{
    const auto initial = (std::uint8_t) (majorType << 5);
    int numBytes;
    if (argument < 24)
    {
        out.push_back ((std::uint8_t) (initial | argument));
        return;
    }
    if (argument <= 0xFF)
    {
        out.push_back (initial | 24);
        numBytes = 1;
    }
    else if (argument <= 0xFFFF)
    {
        out.push_back (initial | 25);
        numBytes = 2;
    }
    else if (argument <= 0xFFFFFFFFu)
    {
        out.push_back (initial | 26);
        numBytes = 4;
    }
    else
    {
        out.push_back (initial | 27);
        numBytes = 8;
    }

    for (int i = numBytes - 1; i >= 0; --i)
        out.push_back ((std::uint8_t) (argument >> (8 * i)));
}

namespace
{

void writeInteger (std::vector<std::uint8_t>& out, std::int64_t v)
{
    if (v >= 0)
        writeHead (out, 0, (std::uint64_t) v);
    else
        writeHead (out, 1, ~(std::uint64_t) v);
}

void writeSingle (std::vector<std::uint8_t>& out, float f)
{
    std::uint32_t bits;
    std::memcpy (&bits, &f, sizeof (bits));
    out.push_back (0xFA);
    for (int i = 3; i >= 0; --i)
        out.push_back ((std::uint8_t) (bits >> (8 * i)));
}

} // namespace

void writeFloat (std::vector<std::uint8_t>& out, double value)
{
    // The range test has to come before the cast, because converting a finite double beyond the
    // float range is undefined. The round trip then decides the width: 0.5 survives and takes 5
    // bytes, while 0.1 does not and takes 9.
    constexpr double floatMax = (double) std::numeric_limits<float>::max();
    if (! std::isfinite (value) || (std::abs (value) <= floatMax && (double) (float) value == value))
    {
        writeSingle (out, (float) value);
        return;
    }

    std::uint64_t bits;
    std::memcpy (&bits, &value, sizeof (bits));
    out.push_back (0xFB);
    for (int i = 7; i >= 0; --i)
        out.push_back ((std::uint8_t) (bits >> (8 * i)));
}

void writeText (std::vector<std::uint8_t>& out, int majorType, const std::string& text)
{
    writeHead (out, majorType, text.size());
    out.insert (out.end(), text.begin(), text.end());
}

// Children are written straight after their container's head, in stored order, so the head's count
// must equal the number of items that follow. Map keys go out as text, so a key decoded from
// integer 7 is encoded as "7".
void writeValue (std::vector<std::uint8_t>& out, const Value& value)
{
    using Kind = Value::Kind;
    switch (value.kind)
    {
        case Kind::Null: out.push_back (0xF6); break;
        case Kind::Undefined: out.push_back (0xF7); break;
        case Kind::Bool: out.push_back (value.boolValue ? 0xF5 : 0xF4); break;
        case Kind::Integer: writeInteger (out, value.intValue); break;
        case Kind::Float: writeFloat (out, value.floatValue); break;
        case Kind::Text: writeText (out, 3, value.text); break;
        case Kind::Bytes:
            writeHead (out, 2, value.bytes.size());
            out.insert (out.end(), value.bytes.begin(), value.bytes.end());
            break;
        case Kind::Array:
            writeHead (out, 4, value.items.size());
            for (const auto& item : value.items)
                writeValue (out, item);
            break;
        case Kind::Map:
            writeHead (out, 5, value.members.size());
            for (const auto& m : value.members)
            {
                writeText (out, 3, m.first);
                writeValue (out, m.second);
            }
            break;
        // Shares major type 4 with Array; only the in-memory form differs. The flag restores
        // integer encoding, so an array decoded from 1, 2, 3 is written as integers again and not
        // as three 5-byte floats.
        case Kind::NumberArray:
            writeHead (out, 4, value.numbers.size());
            for (const float f : value.numbers)
            {
                if (value.numbersAreIntegers)
                    writeInteger (out, toInt64Checked (std::nearbyint ((double) f))); // ties to even
                else
                    writeSingle (out, f);
            }
            break;
    }
}

std::vector<std::uint8_t> encode (const Value& value)
{
    std::vector<std::uint8_t> out;
    writeValue (out, value);
    return out;
}

} // namespace nemra::cbor

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

/** The CBOR documents inside Serum 2 preset files: a value tree and its own codec. Not a general
    CBOR library: tags are dropped, map keys are always text, and arrays of numbers are kept as
    packed single-precision floats. */
namespace nemra::cbor
{

struct Value
{
    enum class Kind : std::uint8_t
    {
        Null = 0,
        Undefined = 1,
        Bool = 2,
        Integer = 3,
        Float = 4,
        Text = 5,
        Bytes = 6,
        Array = 7,       // at least one element is not a number
        Map = 8,
        NumberArray = 9, // every element is a number, or the array is empty
    };

    using Member = std::pair<std::string, Value>;

    Kind kind = Kind::Null;
    bool boolValue = false;
    std::int64_t intValue = 0;
    double floatValue = 0.0;
    std::string text;                 // UTF-8 bytes, not validated
    std::vector<std::uint8_t> bytes;
    std::vector<Value> items;         // Array
    std::vector<Member> members;      // Map, in stored order; keys may repeat
    std::vector<float> numbers;       // NumberArray
    bool numbersAreIntegers = false;  // every element of the NumberArray came from an integer

    Value() = default;
    template <typename Int, std::enable_if_t<std::is_integral_v<Int> && ! std::is_same_v<Int, bool>, int> = 0>
    explicit Value (Int v) : kind (Kind::Integer), intValue ((std::int64_t) v) {}
    explicit Value (double v) : kind (Kind::Float), floatValue (v) {}
    explicit Value (std::string s) : kind (Kind::Text), text (std::move (s)) {}
    explicit Value (const char* s) : Value (std::string (s)) {}
    /** A NumberArray of the ints (as floats) with numbersAreIntegers set. */
    explicit Value (const std::vector<int>& ints);
    /** A NumberArray taking over the floats, numbersAreIntegers clear. */
    explicit Value (std::vector<float>&& floats);
    Value (bool) = delete;   // no silent bool-to-Integer

    static Value array() { Value v; v.kind = Kind::Array; return v; }
    static Value map() { Value v; v.kind = Kind::Map; return v; }

    /** The value of the first member with this key, for a Map; null otherwise. */
    const Value* find (const std::string& key) const noexcept;
    Value* find (const std::string& key) noexcept;

    /** The first member with this key, appended as Null when missing. A value that is not a Map
        becomes an empty Map first. */
    Value& operator[] (const std::string& key);

    /** Removes every member with this key. */
    void erase (const std::string& key);

    /** Orders map members by key (bytes, unsigned; stable), in this value and every value below. */
    void sortKeys();

    /** Bool as 1 or 0, Integer and Float as their value, anything else the fallback. */
    double asNumber (double fallback) const noexcept;

    /** The numbers of a NumberArray, the elements of an Array as asNumber (0) gives them,
        nothing for other kinds. */
    std::vector<float> asFloats() const;

    /** The text of a Text, else an empty string. */
    const std::string& asString() const noexcept;

    /** Elements of an Array or NumberArray, members of a Map; 0 otherwise. */
    std::size_t size() const noexcept;
};

/** The largest nesting of arrays, maps and tags that decodes. */
constexpr int kMaxDepth = 64;

/** The most memory one decoded document may take by default: the room of its elements, members
    and packed numbers and the bytes of its strings, each counted before it is taken. */
constexpr std::size_t kMaxDocumentBytes = std::size_t (256) << 20;

struct Decoder
{
    const std::uint8_t* pos = nullptr;
    const std::uint8_t* end = nullptr;
    std::string error;          // the first failure
    std::size_t budget = 0;     // bytes the document may still take

    Decoder (const std::uint8_t* data, std::size_t size, std::size_t budgetBytes = kMaxDocumentBytes) noexcept
        : pos (data), end (data + size), budget (budgetBytes)
    {
    }

    bool readItem (Value& out, int depth);

    /** A definite string of `length` bytes, or, when indefinite, its chunks up to the break,
        into `text` (major type 3) or `bytes` (major type 2). */
    bool readString (std::uint64_t length, bool indefinite, int majorType, std::string& text,
                     std::vector<std::uint8_t>& bytes);

private:
    bool fail (const char* message);
    std::size_t left() const noexcept { return (std::size_t) (end - pos); }
    bool readBigEndian (int numBytes, std::uint64_t& out);
    bool readArgument (int additional, std::uint64_t& argument, bool& indefinite);
    /** `available`: the bytes from the array's head on; a longer declared length is refused. */
    bool readArray (Value& out, std::uint64_t length, bool indefinite, std::size_t available, int depth);
    bool readMap (Value& out, std::uint64_t length, bool indefinite, int depth);
    /** Takes bytes from the budget; fails with "document too large" when they are not there. */
    bool spend (std::uint64_t bytes);
    /** Room for one more element, the growth paid for first. */
    template <typename T>
    bool makeRoom (std::vector<T>& v);
};

/** Decodes the first item of the bytes into `out` (reset to Null first), taking at most
    `budgetBytes` of memory for it. Bytes after it are ignored. On failure `out` is partly filled
    and `error` (when given) says why. */
bool decode (const std::uint8_t* data, std::size_t size, Value& out, std::string* error = nullptr,
             std::size_t budgetBytes = kMaxDocumentBytes);

/** The value in CBOR, definite lengths, shortest heads, no tags. */
std::vector<std::uint8_t> encode (const Value& value);

void writeHead (std::vector<std::uint8_t>& out, int majorType, std::uint64_t argument);

/** 0xFA and a single float when the double survives the narrowing (or is not finite), else 0xFB
    and the double. */
void writeFloat (std::vector<std::uint8_t>& out, double value);

void writeText (std::vector<std::uint8_t>& out, int majorType, const std::string& text);

void writeValue (std::vector<std::uint8_t>& out, const Value& value);

} // namespace nemra::cbor

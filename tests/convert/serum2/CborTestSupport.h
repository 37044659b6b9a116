/*
 * Builds byte strings for tests and turns decoded values into short text, so that a test can
 * compare a whole tree with one string. Bytes go through cbor::decode into a Value, which describe
 * walks recursively; a failed decode comes back as text as well.
 */
#pragma once

#include "convert/serum2/Cbor.h"

#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace nemra::test
{

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes (std::initializer_list<int> values)
{
    Bytes b;
    for (const int v : values)
        b.push_back ((std::uint8_t) v);
    return b;
}

// Without a format, std::to_chars gives the shortest digits that read back to the same value of
// that type. Keeping the type matters: 0.1f prints 0.1, but the same number widened to double
// prints 0.10000000149011612.
template <typename Number>
std::string shortest (Number v)
{
    char buffer[64];
    const auto end = std::to_chars (buffer, buffer + sizeof (buffer), v).ptr;
    return std::string (buffer, end);
}

/** A compact, exact text form of a value: Integer 5, Float f1.5, Text "a", Bytes h'0102',
    Array (..), NumberArray [..] with a trailing i when integer-flagged, Map {key:value,..}. */
inline std::string describe (const cbor::Value& v)
{
    using Kind = cbor::Value::Kind;
    std::string s;
    switch (v.kind)
    {
        case Kind::Null: return "null";
        case Kind::Undefined: return "undefined";
        case Kind::Bool: return v.boolValue ? "true" : "false";
        case Kind::Integer: return std::to_string (v.intValue);
        case Kind::Float: return s.append ("f").append (shortest (v.floatValue));
        case Kind::Text: return s.append ("\"").append (v.text).append ("\"");
        case Kind::Bytes:
            s = "h'";
            for (const auto b : v.bytes)
            {
                static const char* digits = "0123456789abcdef";
                s += digits[b >> 4];
                s += digits[b & 15];
            }
            return s + "'";
        case Kind::Array:
            s = "(";
            // The opening bracket is already in s, so a size above 1 means an item came before and
            // a comma is due.
            for (const auto& item : v.items)
                s.append (s.size() > 1 ? "," : "").append (describe (item));
            return s + ")";
        case Kind::NumberArray:
            s = "[";
            for (const float f : v.numbers)
                s.append (s.size() > 1 ? "," : "").append (shortest (f));
            return s + "]" + (v.numbersAreIntegers ? "i" : "");
        case Kind::Map:
            s = "{";
            for (const auto& m : v.members)
                s.append (s.size() > 1 ? "," : "").append (m.first).append (":").append (describe (m.second));
            return s + "}";
    }
    return "?";
}

// Text values are quoted, so no described value starts with error: and a refusal cannot pass for a
// result.
inline std::string describeBytes (const Bytes& data)
{
    cbor::Value v;
    std::string error;
    return cbor::decode (data.data(), data.size(), v, &error) ? describe (v) : "error: " + error;
}

} // namespace nemra::test

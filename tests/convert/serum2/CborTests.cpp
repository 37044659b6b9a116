/*
 * Checks the CBOR decoder, its limits, the encoder and the operations of Value. Decoder tests run
 * tables of raw bytes through describeBytes, so results and refusal messages are compared in the
 * same way. Encoder tests go from a Value to exact bytes, and one document is sent through both.
 * The bracket kind and the trailing i in the expected text matter, as they show the form in which
 * an array was stored.
 */
#include <gtest/gtest.h>

#include "convert/serum2/Cbor.h"
#include "convert/serum2/CborTestSupport.h"

#include <cmath>
#include <limits>

namespace cborTests
{

using namespace nemra;
using namespace nemra::test;
using cbor::Value;

namespace
{

// Puts count copies of one head byte before tail. With 0x81, an array of one item, or 0xC1, a tag,
// this builds nesting: two copies of 0x81 before 0x80 give an empty array inside two arrays.
Bytes repeated (int byte, std::size_t count, Bytes tail)
{
    Bytes b (count, (std::uint8_t) byte);
    for (const auto t : tail)
        b.push_back (t);
    return b;
}

/** How describeBytes shows an empty array inside `depth` arrays of one item each. */
std::string nestedArrays (std::size_t depth)
{
    std::string text (depth, '(');
    text += "[]";
    text.append (depth, ')');
    return text;
}

} // namespace

TEST (Cbor, DecodesEachKindAsTheTreeHoldsIt)
{
    struct Case
    {
        Bytes input;
        const char* expected;
    };
    // An array of numbers alone is packed as floats; one item of another kind turns it into nodes.
    // Hence the 0.1 read before the true shows float's rounding, while the 0.1 after it keeps
    // double precision. Map keys that are not text become text: 0xF9 0x38 0x00 is the half float
    // 0.5 and gives 0.500000, and the array key 0x80 gives an empty name. Repeated keys are both
    // kept, in order.
    const Case cases[] = {
        { bytes ({ 0x83, 1, 2, 3 }), "[1,2,3]i" },
        { bytes ({ 0x82, 1, 0xF9, 0x3E, 0 }), "[1,1.5]" },
        { bytes ({ 0x82, 1, 0x61, 0x61 }), "(1,\"a\")" },
        { bytes ({ 0x82, 0xF9, 0x3E, 0, 0x61, 0x61 }), "(f1.5,\"a\")" },
        { bytes ({ 0x83, 0xFB, 0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A, 0xF5, 0xFB, 0x3F, 0xB9, 0x99, 0x99, 0x99,
                   0x99, 0x99, 0x9A }),
          "(f0.10000000149011612,true,f0.1)" }, // packed numbers passed through single precision
        { bytes ({ 0x80 }), "[]" },
        { bytes ({ 0x9F, 0x20, 0x18, 0x64, 0xFF }), "[-1,100]i" },
        { bytes ({ 0xC1, 0x1A, 0, 0, 0, 5 }), "5" },
        { bytes ({ 0xD9, 0xD9, 0xF7, 0x1F }), "0" },  // tagged, integer head with AI 31
        { bytes ({ 0x3F }), "-1" },
        { bytes ({ 0x1B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF }), "-1" }, // above 2^63 - 1: bit pattern
        { bytes ({ 0x3B, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF }), "-9223372036854775808" },
        { bytes ({ 0xF8, 0x20 }), "null" },
        { bytes ({ 0xE0 }), "undefined" },
        { bytes ({ 0xF7 }), "undefined" },
        { bytes ({ 0xF4 }), "false" },
        { bytes ({ 0xF9, 0x00, 0x01 }), "f5.960464477539063e-08" },
        { bytes ({ 0xF9, 0xFC, 0x00 }), "f-inf" },
        { bytes ({ 0xF9, 0x7E, 0x00 }), "fnan" },
        { bytes ({ 0xFA, 0x47, 0xC3, 0x50, 0x00 }), "f1e+05" },
        { bytes ({ 0x43, 1, 2, 0xFF }), "h'0102ff'" },
        { bytes ({ 0x5F, 0x41, 1, 0x42, 2, 3, 0xFF }), "h'010203'" },
        { bytes ({ 0x7F, 0x61, 0x61, 0x62, 0x62, 0x63, 0xFF }), "\"abc\"" },
        { bytes ({ 0xA4, 0x07, 0xF6, 0xF9, 0x38, 0x00, 0xF6, 0x22, 1, 0x80, 2 }), "{7:null,0.500000:null,-3:1,:2}" },
        { bytes ({ 0xBF, 0x61, 0x41, 0xF5, 0x61, 0x41, 0xF4, 0xFF }), "{A:true,A:false}" },
        { bytes ({ 0x01, 0xFF, 0xFF }), "1" }, // what follows the first item is ignored
    };
    for (std::size_t i = 0; i < std::size (cases); ++i)
        EXPECT_EQ (describeBytes (cases[i].input), cases[i].expected) << "case " << i;
}

TEST (Cbor, RefusesMalformedInputWithItsReason)
{
    struct Case
    {
        Bytes input;
        std::string expected;
    };
    // 0x9A with 0xFFFFFFFF claims over four billion items in five bytes and is refused for its
    // length. A smaller shortfall can get the plain message: 0x82 0x01 claims two items, holds one
    // and gives unexpected end. Chunks of an indefinite string need its own major type and a
    // definite length, so 0x41 or a second 0x7F inside 0x7F is refused. The nesting limit is 65
    // levels and a tag uses one: a tag, 63 arrays and the empty one still decode.
    const Case cases[] = {
        { {}, "error: unexpected end" },
        { bytes ({ 0xFF }), "error: unsupported simple value" },
        { bytes ({ 0xFC }), "error: unsupported simple value" },
        { bytes ({ 0x9A, 0xFF, 0xFF, 0xFF, 0xFF }), "error: array length exceeds data" },
        { bytes ({ 0x9B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0 }), "error: array length exceeds data" },
        { bytes ({ 0x84, 0x01, 0x02 }), "error: array length exceeds data" },
        { bytes ({ 0x7F, 0x41, 0x61, 0x62, 0x62, 0x63, 0xFF }), "error: bad string chunk" },
        { bytes ({ 0x7F, 0x7F, 0xFF, 0xFF }), "error: bad string chunk" },
        { bytes ({ 0x7F, 0x61, 0x61, 0x62, 0x62, 0x63 }), "error: unterminated string" },
        { bytes ({ 0x7F, 0x7C }), "error: bad additional info" },
        { bytes ({ 0x7F, 0x78 }), "error: unexpected end" },
        { bytes ({ 0x7F, 0x65, 0x61 }), "error: string chunk too long" },
        { bytes ({ 0x62, 0x61 }), "error: string too long" },
        { bytes ({ 0x5B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF }), "error: string too long" },
        { bytes ({ 0x1C }), "error: bad additional info" },
        { bytes ({ 0x82, 0x01 }), "error: unexpected end" },
        { bytes ({ 0x19, 0x01 }), "error: unexpected end" },
        { bytes ({ 0xFB, 0, 0, 0 }), "error: unexpected end" },
        { bytes ({ 0xF8 }), "error: unexpected end" },
        { bytes ({ 0x9F, 0x01 }), "error: unterminated array" },
        { bytes ({ 0xBF, 0x61, 0x61, 0x01 }), "error: unterminated map" },
        { bytes ({ 0xA2, 0x61, 0x61, 0x01 }), "error: unexpected end" },
        { bytes ({ 0xC1 }), "error: unexpected end" },
        { repeated (0x81, 64, { 0x80 }), nestedArrays (64) }, // 65 arrays decode
        { repeated (0x81, 65, { 0x80 }), "error: nesting too deep" },
        { repeated (0xC1, 1, repeated (0x81, 63, { 0x80 })), nestedArrays (63) },
        { repeated (0xC1, 1, repeated (0x81, 64, { 0x80 })), "error: nesting too deep" },
        { repeated (0xA1, 1, repeated (0x81, 65, { 0x80 })), "error: nesting too deep" }, // keys nest too
        { repeated (0xC1, 100000, { 0x01 }), "error: nesting too deep" },
    };
    for (std::size_t i = 0; i < std::size (cases); ++i)
        EXPECT_EQ (describeBytes (cases[i].input), cases[i].expected) << "case " << i;
}

TEST (Cbor, ABudgetBoundsTheDocumentsMemory)
{
    // Four million numbers pack into one array of 16 MB; the same count of nulls would be a node each.
    Bytes numbers { 0x9F };
    numbers.insert (numbers.end(), 4'000'010, 0x01);
    numbers.push_back (0xFF);
    Value packed;
    ASSERT_TRUE (cbor::decode (numbers.data(), numbers.size(), packed));
    EXPECT_EQ (packed.size(), 4'000'010u);

    // A number array that turns mixed at its end: its numbers become nodes and count as such.
    numbers.back() = 0xF6;
    // The null has just overwritten the break byte, so the array needs a new one; otherwise the
    // input could fail for a reason other than its size.
    numbers.push_back (0xFF);
    std::string error;
    EXPECT_FALSE (cbor::decode (numbers.data(), numbers.size(), packed, &error));
    EXPECT_EQ (error, "document too large");

    // A definite array takes 4 bytes a number, a text its bytes: exactly that budget is enough.
    const auto zeros = [] (std::uint32_t n)
    {
        // The count goes high byte first: 1'000'000 is 0x000F4240. Each zero byte after it is a
        // complete item, the integer 0.
        Bytes b { 0x9A, (std::uint8_t) (n >> 24), (std::uint8_t) (n >> 16), (std::uint8_t) (n >> 8), (std::uint8_t) n };
        b.resize (b.size() + n, 0x00);
        return b;
    };
    Bytes text { 0x79, 0x03, 0xE8 };
    text.resize (text.size() + 1000, 'a');
    // Each limit is tried at its exact size and one byte below. In the indefinite case three
    // numbers end with room for four, 16 bytes; the earlier rooms are not added on, as 1 + 2 + 4
    // numbers would take 28.
    const struct { Bytes input; std::size_t budget; bool fits; } cases[] = {
        { zeros (1'000'000), 4'000'000, true },
        { zeros (1'000'000), 3'999'999, false },
        { text, 1000, true },
        { text, 999, false },
        { bytes ({ 0x9F, 0x00, 0x00, 0x00, 0xFF }), 16, true }, // an indefinite array doubles its room: 1, 2, 4
        { bytes ({ 0x9F, 0x00, 0x00, 0x00, 0xFF }), 15, false },
    };
    for (std::size_t i = 0; i < std::size (cases); ++i)
    {
        Value out;
        // error still holds the message of an earlier decode, so without this a refusal that set
        // none could pass.
        error.clear();
        EXPECT_EQ (cbor::decode (cases[i].input.data(), cases[i].input.size(), out, &error, cases[i].budget), cases[i].fits)
            << "case " << i;
        if (! cases[i].fits)
        {
            EXPECT_EQ (error, "document too large") << "case " << i;
        }
    }
}

TEST (Cbor, EncodesShortestHeadsAndFloatsThatKeepTheValue)
{
    struct Case
    {
        Value value;
        Bytes expected;
    };
    // The flag makes the encoder write the floats as integers. Halves go to the even neighbour,
    // 2.5 to 2 and 3.5 to 4, and values out of range are clamped to the ends of int64, which gives
    // the 0x3B and 0x1B items.
    Value integerFlagged (std::vector<float> { 2.5f, 3.5f, -1.0e30f, 1.0e30f });
    integerFlagged.numbersAreIntegers = true;
    // The head grows with the number: 23 fits in the first byte, 24 needs one more, 256 two, 65536
    // four and 2^32 eight. A double is written as a float if that loses nothing, so 0.5 takes 0xFA
    // and 0.1 takes 0xFB. The half form is not used, although 0.5 would fit it.
    const Case cases[] = {
        { Value (-1), bytes ({ 0x20 }) },
        { Value (23), bytes ({ 0x17 }) },
        { Value (24), bytes ({ 0x18, 0x18 }) },
        { Value (256), bytes ({ 0x19, 0x01, 0x00 }) },
        { Value (65536), bytes ({ 0x1A, 0, 1, 0, 0 }) },
        { Value (std::int64_t (1) << 32), bytes ({ 0x1B, 0, 0, 0, 1, 0, 0, 0, 0 }) },
        { Value (std::numeric_limits<std::int64_t>::min()), bytes ({ 0x3B, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF }) },
        { Value (0.1), bytes ({ 0xFB, 0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A }) },
        { Value (0.5), bytes ({ 0xFA, 0x3F, 0x00, 0x00, 0x00 }) },
        { Value (std::numeric_limits<double>::infinity()), bytes ({ 0xFA, 0x7F, 0x80, 0, 0 }) },
        { Value (1.0e39), bytes ({ 0xFB, 0x48, 0x07, 0x82, 0x87, 0xF4, 0x9C, 0x4A, 0x1D }) }, // beyond float's range
        { Value (std::vector<int> { 1, 2, 3 }), bytes ({ 0x83, 1, 2, 3 }) },
        { Value (std::vector<float> { 1.0f, 1.5f }), bytes ({ 0x82, 0xFA, 0x3F, 0x80, 0, 0, 0xFA, 0x3F, 0xC0, 0, 0 }) },
        { integerFlagged, bytes ({ 0x84, 0x02, 0x04, 0x3B, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x1B, 0x7F,
                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF }) },
        { Value ("ab"), bytes ({ 0x62, 0x61, 0x62 }) },
        { Value::array(), bytes ({ 0x80 }) },
    };
    for (const auto& c : cases)
        EXPECT_EQ (cbor::encode (c.value), c.expected) << describe (c.value);

    // b is added before a, and the bytes must keep that order: the encoder does not sort.
    Value doc = Value::map();
    doc["b"] = Value (1);
    doc["a"] = Value::array();
    doc["a"].items.push_back (Value());
    doc["a"].items.push_back (Value ("x"));
    EXPECT_EQ (cbor::encode (doc), bytes ({ 0xA2, 0x61, 0x62, 0x01, 0x61, 0x61, 0x82, 0xF6, 0x61, 0x78 }));
    // The inner array holds a null and a text, so it reads back as nodes. An empty one would not
    // match here: it is decoded as [] but built as ().
    EXPECT_EQ (describeBytes (cbor::encode (doc)), describe (doc));
}

TEST (Cbor, ValueOperations)
{
    Value text ("abc");
    EXPECT_EQ (text.asString(), "abc");
    EXPECT_EQ (text.find ("x"), nullptr);
    // Indexing a text replaces it with a map, and the missing key is added as null.
    text["k"];
    EXPECT_EQ (describe (text), "{k:null}");

    Value doc = Value::map();
    doc["osc"] = Value (1);
    doc["A"] = Value (1);
    doc["Osc2"] = Value::map();
    doc["Osc2"]["z"] = Value (0);
    doc["Osc2"]["y"] = Value (0);
    doc["Osc"] = Value::array();
    doc["Osc"].items.push_back (Value::map());
    doc["Osc"].items[0]["b"] = Value (0);
    doc["Osc"].items[0]["a"] = Value (0);
    // Added to members directly, because indexing with A would return the entry that is already
    // there.
    doc.members.emplace_back ("A", Value (2));
    // The order is by character code, so capitals come before osc, and Osc before Osc2. It reaches
    // into nested maps, even those inside arrays, and equal keys keep their order, A:1 before A:2.
    doc.sortKeys();
    EXPECT_EQ (describe (doc), "{A:1,A:2,Osc:({a:0,b:0}),Osc2:{y:0,z:0},osc:1}");
    ASSERT_NE (doc.find ("A"), nullptr);
    EXPECT_EQ (doc.find ("A")->intValue, 1);
    // find gave the first A, but erase takes out both, which leaves three of five members.
    doc.erase ("A");
    EXPECT_EQ (doc.size(), 3u);
    EXPECT_EQ (doc.find ("A"), nullptr);

    Value mixed = Value::array();
    mixed.items = { Value (2), Value (0.5), Value ("t"), Value::map() };
    // What is not a number becomes 0 instead of being skipped, so the other items keep their
    // positions.
    EXPECT_EQ (mixed.asFloats(), (std::vector<float> { 2.0f, 0.5f, 0.0f, 0.0f }));
    EXPECT_EQ (Value (std::vector<int> { 4 }).asFloats(), std::vector<float> { 4.0f });
    EXPECT_TRUE (Value (7).asFloats().empty());
    EXPECT_EQ (Value (7).asNumber (-1), 7.0);
    EXPECT_EQ (Value ("7").asNumber (-1), -1.0);
    EXPECT_EQ (Value (7).asString(), "");
    EXPECT_EQ (Value (7).size(), 0u);
}

} // namespace cborTests

/*
 * Damages valid CBOR values and valid preset containers at random and checks that the decoders
 * either refuse the result or give something consistent. The two fuzz loops share a Mutator: each
 * round copies a seed, mutates the copy a few times and decodes it. An accepted CBOR value must
 * survive being encoded and decoded again, while a refused container must carry one of the known
 * error texts. inBoundedChild runs a loop in a child process with limited memory, and returning
 * from the loop counts as a pass, so a failed check has to go through fuzzFail.
 */
#include <gtest/gtest.h>

#include "convert/serum2/SerumPresetFile.h"
#include "TestSupport.h"
#include "convert/serum2/SerumTestSupport.h"

#include <cstdio>
#include <random>

namespace serumFuzzTests
{

using namespace nemra;
using namespace nemra::test;
using cbor::Value;

namespace
{

/** A small document shaped like a Serum 2 sound: modules of plain parameters, tables, texts. */
Value seedDocument()
{
    Value doc = Value::map();
    auto& osc = doc["Oscillator0"];
    osc["plainParams"]["kParamVolume"] = Value (0.75);
    osc["plainParams"]["kParamType"] = Value ("kOsc_WT");
    osc["table"] = Value (std::vector<float> (64, 0.25f));
    osc["ints"] = Value (std::vector<int> { 1, -2, 300, 70000 });
    // The osc reference is finished with here, before doc gains another member, since growing the
    // member storage could leave it dangling.
    auto& fx = doc["FXRack0"]["FX"];
    fx = Value::array();
    fx.items = { Value ("FXReverb"), Value (1.0e300), Value(), Value (std::int64_t (-1) << 40) };
    doc["name"] = Value ("fuzz");
    doc["bytes"].kind = Value::Kind::Bytes;
    doc["bytes"].bytes = { 0, 1, 2 };
    return doc;
}

// The fixed seed makes a run repeatable with the same standard library. Each draw advances the one
// generator, so adding or moving a call of below changes the cases after it.
struct Mutator
{
    std::mt19937 rng { 0x5e12a2u };

    // Gives 0 to n - 1. Zero needs its own answer because n - 1 would wrap to the largest size_t.
    std::size_t below (std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t> (0, n - 1) (rng); }

    void mutate (Bytes& b)
    {
        // Heads that claim far more than is there, deep nesting, and little-endian sizes of the container.
        static const Bytes pieces[] = {
            bytes ({ 0x9B, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF }), bytes ({ 0x5A, 0xFF, 0xFF, 0xFF, 0xF0 }),
            bytes ({ 0xBB, 0, 0, 0, 1, 0, 0, 0, 0 }), bytes ({ 0x9F }), bytes ({ 0x7F, 0x61 }), bytes ({ 0xFF }),
            bytes ({ 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF }), bytes ({ 0xFF, 0xFF, 0xFF, 0x0F }),
            bytes ({ 0, 0, 0, 0x10 }), bytes ({ 0xFA, 0x7F, 0xC0, 0, 0 }), Bytes (70, 0x81), Bytes (70, 0xC6),
        };

        switch (below (5))
        {
            case 0:
                for (std::size_t i = 0, n = 1 + below (8); i < n && ! b.empty(); ++i)
                    b[below (b.size())] ^= (std::uint8_t) (1u << below (8));
                break;
            // Cuts to between 0 and the present size, so 10 bytes become 0 to 10; the other cases
            // must therefore cope with an empty buffer.
            case 1: b.resize (below (b.size() + 1)); break;
            case 2:
            {
                const auto& p = pieces[below (std::size (pieces))];
                // The + 1 allows insertion at the very end, and also into an empty buffer.
                b.insert (b.begin() + (std::ptrdiff_t) below (b.size() + 1), p.begin(), p.end());
                break;
            }
            case 3:
            {
                const auto& p = pieces[below (std::size (pieces))];
                // The piece must be strictly shorter than the buffer: with 10 bytes and a piece of
                // 9, below (1) gives offset 0 and the last byte stays.
                if (b.size() > p.size())
                    std::copy (p.begin(), p.end(), b.begin() + (std::ptrdiff_t) below (b.size() - p.size()));
                break;
            }
            default:
                if (! b.empty())
                {
                    const auto from = below (b.size());
                    const auto length = below (b.size() - from + 1);
                    // A copy is needed because vector::insert must not be given iterators into the
                    // vector it changes.
                    const Bytes slice (b.begin() + (std::ptrdiff_t) from, b.begin() + (std::ptrdiff_t) (from + length));
                    b.insert (b.begin() + (std::ptrdiff_t) below (b.size() + 1), slice.begin(), slice.end());
                }
                break;
        }
    }
};

/** What decoding gave, encoded and decoded again, must describe the same. */
void checkRoundTrip (const Value& decoded)
{
    const auto again = cbor::encode (decoded);
    Value back;
    std::string error;
    if (! cbor::decode (again.data(), again.size(), back, &error))
        test::fuzzFail ("re-encoded value does not decode: " + error);
    if (describe (back) != describe (decoded))
        test::fuzzFail ("round trip changed " + describe (decoded) + " into " + describe (back));
}

void fuzzCbor (int rounds)
{
    const std::vector<Bytes> seeds = {
        cbor::encode (seedDocument()),
        bytes ({ 0x83, 1, 2, 3 }),
        bytes ({ 0x82, 1, 0xF9, 0x3E, 0 }),
        bytes ({ 0x82, 1, 0x61, 0x61 }),
        bytes ({ 0xA2, 0x07, 0xF6, 0xF9, 0x38, 0x00, 0xF6 }),
        bytes ({ 0x7F, 0x61, 0x61, 0x62, 0x62, 0x63, 0xFF }),
        bytes ({ 0xC1, 0x1A, 0, 0, 0, 5 }),
        bytes ({ 0x9F, 0x20, 0xFB, 0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A, 0xF8, 0x20, 0xE0, 0xFF }),
    };

    Mutator m;
    for (int round = 0; round < rounds; ++round)
    {
        auto b = seeds[(std::size_t) round % seeds.size()];
        for (std::size_t i = 0, n = 1 + m.below (4); i < n; ++i)
            m.mutate (b);

        Value v;
        // A refusal is a valid outcome here; only accepted values are checked further.
        if (cbor::decode (b.data(), b.size(), v))
            checkRoundTrip (v);
    }
}

void fuzzContainer (int rounds)
{
    const auto payload = cbor::encode (seedDocument());
    const auto written = encodeSerumPresetFile (juce::var(), seedDocument());
    const std::vector<Bytes> seeds = {
        Bytes (static_cast<const std::uint8_t*> (written.getData()),
               static_cast<const std::uint8_t*> (written.getData()) + written.getSize()),
        serumContainer ("{\"presetName\": \"a\"}", 0, zstdFrame (payload, true)),
        serumContainer ("{\"presetName\": \"a\"}", (std::uint32_t) payload.size(), zstdFrame (payload, false)),
        serumContainer ("", (std::uint32_t) payload.size(), zstdFrame (payload, false, 1)),
    };
    // These are prefixes, matched with startsWith, so the detail after "zstd: " and "cbor: " may
    // vary.
    const char* const errors[] = { "not a Serum 2 file (missing XferJson header)", "truncated header", "bad payload size",
                                   "zstd: ", "cbor: " };

    Mutator m;
    for (int round = 0; round < rounds; ++round)
    {
        auto b = seeds[(std::size_t) round % seeds.size()];
        for (std::size_t i = 0, n = 1 + m.below (3); i < n; ++i)
            m.mutate (b);

        SerumPresetFile out;
        juce::String error;
        if (decodeSerumPresetFile (b.data(), b.size(), out, error))
            continue;
        if (std::none_of (std::begin (errors), std::end (errors), [&] (const char* e) { return error.startsWith (e); }))
            test::fuzzFail ("unexpected error: " + error.toStdString());
    }
}

void inBoundedChild (void (*body) (int), int rounds)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // The threadsafe style starts the test binary again for the child, so the limit and the peak
    // belong to this run alone. The peak is read after the limit is set and before body, so only
    // growth during body counts against the 1 GB. _Exit skips static destructors and exit handlers
    // and need not flush, hence the fflush before it.
    EXPECT_EXIT (
        {
            // Allocations that fail under the limit go unnoticed, so the check is on the peak.
            limitAddressSpace (std::uint64_t (4) << 30);
            const auto before = vmField ("VmPeak:");
            body (test::fuzzRounds (rounds));
            if (vmField ("VmPeak:") > before + (std::uint64_t (1) << 30))
                test::fuzzFail ("address space grew by more than 1 GB");
            std::fflush (nullptr);
            std::_Exit (0);
        },
        ::testing::ExitedWithCode (0), "");
}

} // namespace

TEST (SerumFuzz, CborDecodesSafelyAndRoundTrips)
{
    inBoundedChild (fuzzCbor, 300000);
}

TEST (SerumFuzz, ContainerRefusesDamageWithItsErrors)
{
    inBoundedChild (fuzzContainer, 80000);
}

} // namespace serumFuzzTests

/*
 * Feeds damaged bytes to the readers of patch and morph set data and checks that they refuse or
 * mend them without crashing, using absurd amounts of memory or changing the caller's patch. Small
 * builders put together JUCE's binary tree format byte by byte, so a test can lie about one count
 * or size while the rest stays well formed. The fixed cases call the bounded tree reader directly,
 * and some also go through patchFromData. The fuzz loop damages valid data with a seeded generator
 * and runs in a child process, which keeps its memory limit away from the other tests.
 */
#include <gtest/gtest.h>

#include "engine/sample/SampleImport.h"
#include "engine/sample/Wavetable.h"
#include "fx/FxFactory.h"
#include "model/MorphSetChunk.h"
#include "model/PatchTree.h"
#include "model/PresetFile.h"
#include "model/SafeValueTree.h"
#include "TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace presetFuzzTests
{

using namespace nemra;

namespace
{

using Bytes = std::vector<std::uint8_t>;

Bytes treeBytes (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    const auto* p = static_cast<const std::uint8_t*> (out.getData());
    return Bytes (p, p + out.getDataSize());
}

Bytes concat (std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& p : parts)
        all.insert (all.end(), p.begin(), p.end());
    return all;
}

// The format ends each name with a zero byte, so the + 1 copies the terminator too.
Bytes text (const char* s)
{
    return Bytes (s, s + std::strlen (s) + 1);
}

/** Compressed int as juce::OutputStream writes it, or a raw 4-byte count with the sign bit. */
Bytes count (std::uint32_t v, bool negative = false)
{
    // The first byte gives the number of value bytes, with its top bit as the sign, and the value
    // follows lowest byte first. Four value bytes are written even for small numbers: count (1) is
    // 04 01 00 00 00. The fixed length of five is what the size sums in these tests rely on.
    return { (std::uint8_t) (negative ? 0x84 : 4), (std::uint8_t) v, (std::uint8_t) (v >> 8), (std::uint8_t) (v >> 16),
             (std::uint8_t) (v >> 24) };
}

/** A chain of nodes, each the only child of the one before: depth + 1 nodes. */
Bytes nestedNodes (int depth)
{
    // Type name, no properties, one child: 8 bytes per level. The last node has zero children and
    // closes the chain, so depth 0 gives a single leaf. Building the bytes in a loop avoids
    // recursion, which matters at a depth of 100000.
    const auto link = concat ({ text ("A"), { 0 }, count (1) });
    Bytes b;
    for (int i = 0; i < depth; ++i)
        b.insert (b.end(), link.begin(), link.end());
    return concat ({ b, text ("A"), { 0 }, { 0 } });
}

/** A root whose one property holds arrays nested `depth` deep. */
Bytes nestedArrays (int depth)
{
    // A lone 0 is a value of size zero, which JUCE reads as void. Each pass wraps the value in a
    // one-element array whose size counts the type byte 7 and the contents. The first pass has 5 +
    // 1 bytes of contents, so it writes a size of 7 and yields 12 bytes.
    Bytes v { 0 };
    for (int i = 0; i < depth; ++i)
    {
        const auto inner = concat ({ count (1), v });
        v = concat ({ count (1 + (std::uint32_t) inner.size()), { 7 }, inner });
    }
    return concat ({ text ("R"), count (1), text ("p"), v, { 0 } });
}

/** Where a structured fault goes: node `node` (depth-first) of the tree gets one. */
struct Fault
{
    // The two count kinds put a false number in place of the true one. The two size kinds add a
    // property that claims more or fewer bytes than it has. The last kind adds a well-formed chain
    // of nodes, so depth is its only fault.
    enum Kind
    {
        childCount,
        propertyCount,
        binarySize,
        textSize,
        deepChild,
    };
    Kind kind;
    // Counted from 0 in the order the nodes are written, each parent before its children.
    int node;
    // A count or a byte size, except for deepChild, which reduces it modulo 5000 to get a depth.
    std::uint32_t value;
};

/** The tree in juce::ValueTree's binary form, with the fault written in at its node. */
void writeWithFault (const juce::ValueTree& tree, const Fault& fault, int& counter, juce::MemoryOutputStream& out)
{
    // The counter is shared by the whole recursion and must go up once per node, before the
    // children are written. Otherwise fault.node would point at a different node.
    const bool here = counter++ == fault.node;
    const auto raw = [&] (const Bytes& b) { out.write (b.data(), b.size()); };

    out.writeString (tree.getType().toString());
    // The extra property is included in the announced count, so a reader gets as far as its false
    // size and does not stumble earlier.
    const bool extraProperty = here && (fault.kind == Fault::binarySize || fault.kind == Fault::textSize);
    if (here && fault.kind == Fault::propertyCount)
        raw (count (fault.value));
    else
        out.writeCompressedInt (tree.getNumProperties() + (extraProperty ? 1 : 0));
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        out.writeString (tree.getPropertyName (i).toString());
        tree.getProperty (tree.getPropertyName (i)).writeToStream (out);
    }
    if (extraProperty)
    {
        out.writeString ("x");
        raw (count (fault.value));
        // Type byte 8 marks binary data and 5 marks text. Just four bytes follow, the three
        // letters and their zero, whatever the size claims.
        out.writeByte (fault.kind == Fault::binarySize ? 8 : 5);
        out.writeString ("abc");
    }

    if (here && fault.kind == Fault::childCount)
        raw (count (fault.value));
    else
        out.writeCompressedInt (tree.getNumChildren() + (here && fault.kind == Fault::deepChild ? 1 : 0));
    // The chain goes ahead of the real children and is already part of the child count. The values
    // used by fuzzFor give depths of 3647, 455, 2215, 3575 and 300, all beyond the 64 levels the
    // reader accepts.
    if (here && fault.kind == Fault::deepChild)
        raw (nestedNodes ((int) (fault.value % 5000)));
    for (const auto& c : tree)
        writeWithFault (c, fault, counter, out);
}

Bytes faultyTree (const juce::ValueTree& tree, const Fault& fault)
{
    juce::MemoryOutputStream out;
    int counter = 0;
    writeWithFault (tree, fault, counter, out);
    const auto* p = static_cast<const std::uint8_t*> (out.getData());
    return Bytes (p, p + out.getDataSize());
}

// The bytes are compressed correctly first, so a refusal is down to the tree inside and not to a
// broken zlib stream.
bool decodes (const Bytes& raw, juce::String& error)
{
    const auto compressed = deflateZlib (raw.data(), raw.size());
    Patch out;
    return patchFromData (compressed.getData(), compressed.getSize(), out, error);
}

/** A small patch that uses every kind of node. */
Patch fuzzPatch()
{
    Patch p = makeInitPatch();
    p.name = "Seed";
    p.values[100] = 0.5f;
    // Two samples per channel keep the data short, so random damage hits names, counts and sizes
    // more often than audio.
    p.oscSources[1].sample = dsp::makeSampleBuffer ({ 0.1f, 0.2f }, { 0.2f, 0.1f }, 44100.0, "s");
    p.oscSources[2].remapOn = true;
    p.lfoShapeNames[0] = "L";
    p.pointMods = { { 1, 2, 1, 0 } };
    p.noteCurveOn = true;
    auto splitter = fx::createFx (FxType::SplitterLH, fx::nextFxId());
    auto delay = fx::createFx (FxType::Delay, fx::nextFxId());
    delay->setParam (0, 20.0f);
    p.racks[0] = { { splitter, { { { delay, {} } }, {} } } };
    p.modSlots[0].source = modsrc::lfo1;
    p.modSlots[0].dest = 3;
    p.modSlots[1].source = modsrc::env1;
    // The delay sits inside a branch of the splitter, so resolving this slot means searching
    // nested racks as well.
    p.modSlots[1].fxId = (std::int32_t) delay->id;
    p.modSlots[1].fxParam = 0;
    p.macroNames[0] = "M";
    p.sequencer.arps[0].pattern = { { 0.0, 0.5, 60, 0.5f, false, 0, 0.5f } };
    p.sequencer.chord.on = true;
    return p;
}

void mutate (Bytes& b, test::XorShift& rng)
{
    // The counts step down from 2147483647 to 1048575, so a limit that stops the first but is too
    // loose can still be caught by the last.
    static const Bytes huge[] = { count (0x7fffffff), count (0x0fffffff), count (0x00ffffff), count (0x000fffff) };
    static const Bytes deep = nestedNodes (200);

    // Six kinds of damage: flipped bits, a cut end, a huge count inserted, a huge count written
    // over existing bytes, a deep chain inserted, and a stretch removed. Inserting shifts whatever
    // follows, while overwriting keeps the length.
    switch (rng.below (6))
    {
        case 0:
            for (int i = 0, n = 1 + (int) rng.below (8); i < n && ! b.empty(); ++i)
                b[rng.below (b.size())] ^= (std::uint8_t) (1u << rng.below (8));
            break;
        // The + 1 makes the full size a possible result, next to every shorter one down to zero.
        case 1: b.resize (rng.below (b.size() + 1)); break;
        case 2:
        {
            const auto& h = huge[rng.below (4)];
            b.insert (b.begin() + (std::ptrdiff_t) rng.below (b.size() + 1), h.begin(), h.end());
            break;
        }
        case 3:
            // A count takes five bytes. The last possible start is size - 6, so the copy ends
            // inside the buffer; with 6 bytes the start can only be 0.
            if (b.size() > 5)
            {
                const auto& h = huge[rng.below (4)];
                std::copy (h.begin(), h.end(), b.begin() + (std::ptrdiff_t) rng.below (b.size() - 5));
            }
            break;
        case 4: b.insert (b.begin() + (std::ptrdiff_t) rng.below (b.size() + 1), deep.begin(), deep.end()); break;
        default:
        {
            const auto from = rng.below (b.size());
            // Removes at most 64 bytes and never more than remain after the start. The + 1 lets
            // both zero and that maximum come up.
            const auto length = rng.below (std::min<std::size_t> (64, b.size() - from) + 1);
            b.erase (b.begin() + (std::ptrdiff_t) from, b.begin() + (std::ptrdiff_t) (from + length));
        }
    }
}

void fuzzFor (int rounds)
{
    const auto patch = fuzzPatch();
    const auto tree = patchToValueTree (patch);
    const auto raw = treeBytes (tree);
    int numNodes = 0;
    {
        // A dry run: node -1 matches nothing, so a plain tree is written and thrown away, and the
        // counter ends as the number of nodes. The loop needs it to draw a node index that exists.
        juce::MemoryOutputStream ignored;
        writeWithFault (tree, { Fault::childCount, -1, 0 }, numNodes, ignored);
    }
    const auto data = patchToData (patch);
    const Bytes compressed (static_cast<const std::uint8_t*> (data.getData()),
                            static_cast<const std::uint8_t*> (data.getData()) + data.getSize());

    MorphSet set;
    set.corners[0] = { true, patch, "A", "a.nemrapreset" };
    set.corners[2] = { true, Patch(), "C", "" };
    set.locked.assign (8, 1);
    const auto morph = writeMorphSet (set);
    const Bytes morphBytes (static_cast<const std::uint8_t*> (morph.getData()),
                            static_cast<const std::uint8_t*> (morph.getData()) + morph.getSize());

    // The constant seed gives the same inputs on each run with the same number of rounds, so a
    // failure can be repeated.
    test::XorShift rng { 0x2545f491u };
    for (int round = 0; round < rounds; ++round)
    {
        // Rounds take turns between plain tree bytes, compressed patch data and morph set data.
        Bytes b = round % 3 == 0 ? raw : (round % 3 == 1 ? compressed : morphBytes);
        // About half of the tree rounds get one precise fault at a random node. The other rounds
        // get one to three random mutations.
        if (round % 3 == 0 && rng.below (2) == 0)
        {
            static constexpr std::uint32_t values[] = { 0x7fffffff, 0x0fffffff, 0x00ffffff, 0x000fffff, 300 };
            const Fault fault { (Fault::Kind) rng.below (5), (int) rng.below ((std::size_t) numNodes),
                                values[rng.below (5)] };
            b = faultyTree (tree, fault);
        }
        else
        {
            for (int i = 0, n = 1 + (int) rng.below (3); i < n; ++i)
                mutate (b, rng);
        }

        if (round % 3 == 2)
        {
            MorphSet out;
            readMorphSet (juce::MemoryBlock (b.data(), b.size()), out);
            // The lock list may be as long as the parameter list or the input in bytes, whichever
            // is greater. Anything longer would have been sized by a count that the data cannot
            // back up.
            if (out.locked.size() > std::max (paramRegistry().params.size(), b.size()))
                test::fuzzFail ("lock count");
            continue;
        }

        // Damaged tree bytes are compressed again so that the damage reaches the tree reader. Data
        // that was already compressed is passed on as it is, which puts the zlib stage to the
        // test.
        const auto block = round % 3 == 0 ? deflateZlib (b.data(), b.size()) : juce::MemoryBlock (b.data(), b.size());
        Patch out;
        out.name = "Current";
        juce::String error;
        // Success is accepted, since a mutation can leave a readable tree. After a failure the old
        // name must still be there and the message must be one of these two.
        if (! patchFromData (block.getData(), block.getSize(), out, error)
            && (out.name != "Current" || (error != "corrupt patch data" && error != "not an Nemra patch")))
            test::fuzzFail ("failed read changed the patch or gave another error");
    }
}

} // namespace

// --------------------------------------------------------------------------- bounded pre-parser

TEST (SafeValueTree, AcceptsEveryValueKindAndReadsLikeJuce)
{
    juce::ValueTree root ("Root");
    juce::Array<juce::var> inner { 1, "x" };
    // An array inside an array with a void element at the end, so both nesting and a value of size
    // zero have to be read.
    juce::Array<juce::var> outer { juce::var (inner), 2.5, juce::var() };
    root.setProperty ("int", 7, nullptr);
    // The cast binds before the shift, so the shift is done in 64 bits and the result does not fit
    // an int.
    root.setProperty ("int64", (juce::int64) 1 << 40, nullptr);
    root.setProperty ("double", -0.5, nullptr);
    root.setProperty ("yes", true, nullptr);
    root.setProperty ("no", false, nullptr);
    root.setProperty ("text", juce::String::fromUTF8 ("\xe2\x82\xac uro"), nullptr);
    root.setProperty ("empty", "", nullptr);
    root.setProperty ("binary", juce::var (juce::MemoryBlock ("\0\1\2", 3)), nullptr);
    root.setProperty ("array", outer, nullptr);
    juce::ValueTree kid ("Kid");
    kid.appendChild (juce::ValueTree ("Grandchild"), nullptr);
    root.appendChild (kid, nullptr);

    const auto raw = treeBytes (root);
    ASSERT_TRUE (isSafeValueTreeData (raw.data(), raw.size()));
    EXPECT_TRUE (readSafeValueTree (raw.data(), raw.size()).isEquivalentTo (root));

    // Depth counts nodes: 64 levels pass, 65 do not.
    for (const auto& [data, safe] : { std::pair { nestedNodes (63), true }, std::pair { nestedNodes (64), false },
                                      std::pair { nestedArrays (10), true }, std::pair { nestedArrays (64), false } })
        EXPECT_EQ (isSafeValueTreeData (data.data(), data.size()), safe) << data.size();
}

TEST (SafeValueTree, RefusesWhatJuceWouldTrust)
{
    // Puts one raw value into an otherwise correct tree, so the value is the only thing to refuse.
    const auto prop = [] (Bytes value) { return concat ({ text ("R"), count (1), text ("p"), value, { 0 } }); };
    const auto valid = treeBytes (juce::ValueTree ("R"));

    struct Case
    {
        const char* what;
        Bytes data;
    };
    // A count can be wrong without being huge: three children are announced where the bytes hold
    // one. The five-byte count has a length byte of 5, one more than a 32-bit value needs. The
    // bytes 0xc0 0xaf spell a slash in two bytes where one is enough, which UTF-8 forbids. The
    // trailing case is a whole tree plus one byte, so the reader must also use up its input.
    const Case cases[] = {
        { "huge child count", concat ({ text ("R"), { 0 }, count (0x7fffffff) }) },
        { "child count beyond the bytes", concat ({ text ("R"), { 0 }, count (3), text ("A"), { 0, 0 } }) },
        { "huge property count", concat ({ text ("R"), count (0x7fffffff), text ("p"), { 0 } }) },
        { "huge binary", prop (concat ({ count (0x7fffffff), { 8 }, { 1, 2 } })) },
        { "huge text", prop (concat ({ count (0x40000000), { 5 }, text ("x") })) },
        { "huge array", prop (concat ({ count (7), { 7 }, count (0x7fffffff) })) },
        { "deep nodes", nestedNodes (100000) },
        { "deep arrays", nestedArrays (100) },
        { "negative count", concat ({ text ("R"), count (1, true), text ("p"), { 0 }, { 0 } }) },
        { "five-byte count", concat ({ text ("R"), { 5, 1, 0, 0, 0, 0 } }) },
        { "int of wrong size", prop ({ 9, 1, 1, 2, 3, 4, 5, 6, 7, 8 }) },
        { "empty property name", concat ({ text ("R"), count (1), { 0 }, { 0 }, { 0 } }) },
        { "empty child type", concat ({ text ("R"), { 0 }, count (1), { 0 }, { 0 }, { 0 } }) },
        { "invalid UTF-8", concat ({ Bytes { 'R', 0xff, 0 }, { 0, 0 } }) },
        { "overlong UTF-8 in a type", concat ({ Bytes { 'R', 0xc0, 0xaf, 0 }, { 0, 0 } }) }, // JUCE's check takes these
        { "invalid UTF-8 in a property name", concat ({ text ("R"), count (1), Bytes { 'p', 0xc0, 0xaf, 0 }, { 0 }, { 0 } }) },
        { "unterminated type", Bytes { 'R' } },
        { "trailing bytes", concat ({ valid, { 0 } }) },
        { "nothing", Bytes {} },
    };
    for (const auto& c : cases)
    {
        EXPECT_FALSE (isSafeValueTreeData (c.data.data(), c.data.size())) << c.what;
        juce::String error;
        EXPECT_FALSE (decodes (c.data, error)) << c.what;
        // A well-formed tree with a foreign root gives a different message, so this text shows
        // that the refusal came before the root type was looked at.
        EXPECT_EQ (error, "corrupt patch data") << c.what;
    }
}

TEST (SafeValueTree, DamagedTextValuesAreMendedNotRefused)
{
    // The replacement character U+FFFD in UTF-8.
    const std::string fffd = "\xef\xbf\xbd";
    // The size covers the type byte and the text but no terminating zero, so the reader must take
    // the end of the text from the size.
    const auto textValue = [] (Bytes utf8) { return concat ({ count ((std::uint32_t) utf8.size() + 1), { 5 }, utf8 }); };
    struct Case
    {
        const char* what;
        Bytes bytes;
        std::string text;
    };
    // The overlong sequence and the lone surrogate give one replacement character per byte, while
    // the sequence cut off at the end gives one in total. The two surrogate halves D83D and DE00
    // are joined into one character: 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
    const Case cases[] = {
        { "overlong", { 'a', 0xe0, 0x80, 0xaf }, "a" + fffd + fffd + fffd },
        { "surrogate pair in two halves", { 'N', 0xed, 0xa0, 0xbd, 0xed, 0xb8, 0x80 }, "N\xf0\x9f\x98\x80" },
        { "lone half", { 0xed, 0xa0, 0xbd, '!' }, fffd + fffd + fffd + "!" },
        { "cut off", { 'x', 0xe2, 0x82 }, "x" + fffd },
    };

    // The array size below is the text value plus 6, for one type byte and a five-byte element
    // count. In the cut-off case the text value takes 5 + 1 + 3 = 9 bytes, so the array size is
    // 15.
    for (const auto& c : cases)
    {
        // As a property and as an array element.
        const auto array = concat ({ count ((std::uint32_t) textValue (c.bytes).size() + 6), { 7 }, count (1), textValue (c.bytes) });
        const auto raw = concat ({ text ("R"), count (2), text ("p"), textValue (c.bytes), text ("a"), array, { 0 } });
        const auto tree = readSafeValueTree (raw.data(), raw.size());
        ASSERT_TRUE (tree.isValid()) << c.what;
        const auto expected = juce::String::fromUTF8 (c.text.data(), (int) c.text.size());
        EXPECT_EQ (tree["p"].toString(), expected) << c.what;
        EXPECT_EQ (tree["a"][0].toString(), expected) << c.what;
    }
}

TEST (SafeValueTree, InflationIsCapped)
{
    // The cap is inclusive, so 10000 zeros fit a cap of 10000. With 9999 the call fails but the
    // output still holds what was inflated up to the cap, so a caller must go by the result and
    // not by the size.
    const Bytes zeros (10000, 0);
    const auto block = deflateZlib (zeros.data(), zeros.size());
    juce::MemoryBlock out;
    EXPECT_TRUE (inflateZlib (block.getData(), block.getSize(), 10000, out));
    EXPECT_EQ (out.getSize(), 10000u);
    EXPECT_FALSE (inflateZlib (block.getData(), block.getSize(), 9999, out));
    EXPECT_EQ (out.getSize(), 9999u);
    // A zlib stream ends with a four-byte checksum, and losing just that is not treated as an
    // error.
    EXPECT_TRUE (inflateZlib (block.getData(), block.getSize() - 4, 20000, out)); // no trailer: what inflated
    EXPECT_LE (out.getSize(), 10000u);
}

TEST (SafeValueTree, NumbersFromText)
{
    struct Case
    {
        const char* text;
        int integer;
        double real;
    };
    // Reading stops at the first character that does not fit. The integer form ends at a dot or an
    // exponent, so 1e3 gives 1 as an int and 1000.0 as a double. Values out of range are clamped,
    // and text with no number at its start, such as nan or +-1, gives 0.
    const Case cases[] = {
        { "42", 42, 42.0 },     { "  -7.9x", -7, -7.9 }, { "+3", 3, 3.0 },       { "abc", 0, 0.0 },
        { "", 0, 0.0 },         { "1e3", 1, 1000.0 },    { ".5", 0, 0.5 },       { "nan", 0, 0.0 },
        { "inf", 0, 0.0 },      { "+-1", 0, 0.0 },       { "1e999", 1, std::numeric_limits<double>::max() },
        { "-1e999", -1, -std::numeric_limits<double>::max() }, { "1e-999", 1, 0.0 },
        { "99999999999", std::numeric_limits<int>::max(), 99999999999.0 },
        { "-99999999999", std::numeric_limits<int>::min(), -99999999999.0 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (leadingInt (c.text), c.integer) << c.text;
        EXPECT_EQ (leadingDouble (c.text), c.real) << c.text;
        // Overflow becomes 0 here and not the largest double: 1e999 is clamped by leadingDouble
        // but gives 0.0 from leadingFiniteDouble.
        EXPECT_EQ (leadingFiniteDouble (c.text), std::abs (c.real) < std::numeric_limits<double>::max() ? c.real : 0.0) << c.text;
    }
    EXPECT_EQ (leadingFiniteDouble ("-1e99999999999"), 0.0); // JUCE's reader overflows its exponent here

    // A property may hold another type than the one asked for. Numbers beyond the target range are
    // clamped, so 2 to the power of 40 reads as the largest int. NaN and a missing property give
    // the caller's default, and the text for a flag is accepted with a capital letter and outer
    // spaces.
    juce::ValueTree node ("N");
    node.setProperty ("big", 1.0e300, nullptr);
    node.setProperty ("nan", std::numeric_limits<double>::quiet_NaN(), nullptr);
    node.setProperty ("wide", (juce::int64) 1 << 40, nullptr);
    node.setProperty ("yes", " Yes ", nullptr);
    EXPECT_EQ (readInt (node, "big", 0), std::numeric_limits<int>::max());
    EXPECT_EQ (readInt (node, "nan", 5), 5);
    EXPECT_EQ (readInt (node, "wide", 0), std::numeric_limits<int>::max());
    EXPECT_EQ (readFloat (node, "big", 0.0f), std::numeric_limits<float>::max());
    EXPECT_EQ (readInt (node, "missing", -1), -1);
    EXPECT_TRUE (readBool (node, "yes", false));
}

// ------------------------------------------------------------------------------------ fuzzing

TEST (PresetFuzz, MutatedInputNeitherCrashesNorAllocatesAbsurdly)
{
    // In this style the child starts the test program anew, and does not carry on from a bare fork
    // of a process that may have threads.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // The address space is limited to 8 GB, and its peak may grow by at most 1 GB over the value
    // read before fuzzing. Both need a process of their own, since the limit would stay in force
    // for later tests and a peak does not go down again. _Exit skips destructors and exit
    // handlers, so buffered output is flushed by hand first.
    EXPECT_EXIT (
        {
            // Allocations that fail under the limit go unnoticed, so the check is on the peak.
            test::limitAddressSpace (std::uint64_t (8) << 30);
            const auto before = test::vmField ("VmPeak:");
            fuzzFor (test::fuzzRounds (6000));
            if (test::vmField ("VmPeak:") > before + (std::uint64_t (1) << 30))
                test::fuzzFail ("address space grew by more than 1 GB");
            std::fflush (nullptr);
            std::_Exit (0);
        },
        ::testing::ExitedWithCode (0), "");
}

} // namespace presetFuzzTests

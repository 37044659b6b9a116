/*
 * Checks the binary form of a morph set by writing it, reading it back and feeding it damaged
 * blocks. A block is a 17-byte header, four corner records, a lock count and the lock bytes, and
 * several tests assemble these by hand. A wrong tag or a bad corner size makes readMorphSet fail
 * and leave its target as it was, while a block that simply ends early can still be read. Targets
 * prefilled by sentinel show which of the two happened.
 */
#include <gtest/gtest.h>

#include "model/MorphSetChunk.h"
#include "model/PatchTree.h"
#include "model/PresetFile.h"

#include <cstring>

namespace morphSetChunkTests
{

using namespace nemra;

namespace
{

// Takes ints so that characters and numbers can be mixed in one list; each value is cut to a
// single byte.
juce::MemoryBlock bytes (std::initializer_list<int> values)
{
    juce::MemoryBlock block;
    for (int v : values)
    {
        const auto b = (std::uint8_t) v;
        block.append (&b, 1);
    }
    return block;
}

// Writes 17 bytes: the four-letter tag, a four-byte version, the on flag, then x and y as floats.
// Corner records must follow directly.
juce::MemoryBlock header (std::uint8_t morphOn = 0)
{
    auto block = bytes ({ 'N', 'E', 'M', 'M', 1, 0, 0, 0, morphOn });
    const float xy[2] = { 0.25f, 0.75f };
    block.append (xy, sizeof (xy));
    return block;
}

/** A loaded corner record with the given size field and payload. */
juce::MemoryBlock cornerRecord (std::uint64_t size, const juce::MemoryBlock& payload)
{
    // The loaded flag, then the zero-terminated name A. The size field is written as given and
    // need not match the payload, which lets a test claim a wrong size.
    auto block = bytes ({ 1, 'A', 0, 0 });
    block.append (&size, 8);
    block.append (payload.getData(), payload.getSize());
    return block;
}

// Differs from a default set in several fields, so both a partial overwrite and a missing reset
// can be seen.
MorphSet sentinel()
{
    MorphSet s;
    s.morphOn = true;
    s.x = 0.5f;
    s.locked = { 1, 1 };
    s.corners[3].loaded = true;
    s.corners[3].name = "D";
    return s;
}

void expectSentinel (const MorphSet& s)
{
    EXPECT_TRUE (s.morphOn);
    EXPECT_EQ (s.x, 0.5f);
    EXPECT_EQ (s.locked, (std::vector<std::uint8_t> { 1, 1 }));
    EXPECT_EQ (s.corners[3].name, "D");
}

} // namespace

TEST (MorphSetChunk, EmptySetIsTwentyFiveBytes)
{
    // 25 bytes are the 17-byte header, one zero flag for each of four corners and a four-byte lock
    // count of zero.
    const auto block = writeMorphSet (MorphSet());
    const auto expected = bytes ({ 'N', 'E', 'M', 'M', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 });
    EXPECT_EQ (block, expected);

    // Reading into a filled set shows that success replaces the old locks and corners and doesn't
    // merge with them.
    MorphSet read = sentinel();
    ASSERT_TRUE (readMorphSet (block, read));
    EXPECT_FALSE (read.morphOn);
    EXPECT_TRUE (read.locked.empty());
    for (const auto& c : read.corners)
        EXPECT_FALSE (c.loaded);
}

TEST (MorphSetChunk, CornersRoundTripWithoutNestedMorphSets)
{
    MorphSet set;
    set.morphOn = true;
    set.x = 0.3f;
    // Negative zero equals zero in a comparison, so the sign bit is checked separately to show
    // that the float survives bit for bit.
    set.y = -0.0f;
    set.locked.assign (paramRegistry().params.size(), 0);
    set.locked[7] = 1;
    set.corners[1].loaded = true;
    set.corners[1].name = juce::String::fromUTF8 ("Bright \xc3\xa9");
    set.corners[1].source = "/presets/Bright.nemrapreset";
    set.corners[1].patch.name = "Bright";
    set.corners[1].patch.values[11] = 0.75f;
    // The corner's patch carries a morph set of its own. It must be gone after the round trip, or
    // sets could nest inside sets.
    set.corners[1].patch.morphSetData = writeMorphSet (MorphSet());
    set.corners[3].loaded = true;
    set.corners[3].patch.name = "Dark";

    auto block = writeMorphSet (set);
    std::memset (static_cast<char*> (block.getData()) + 4, 2, 1); // version 2 reads the same

    MorphSet read;
    ASSERT_TRUE (readMorphSet (block, read));
    EXPECT_TRUE (read.morphOn);
    EXPECT_EQ (read.x, 0.3f);
    EXPECT_TRUE (std::signbit (read.y));
    EXPECT_EQ (read.locked, set.locked);
    EXPECT_FALSE (read.corners[0].loaded);
    ASSERT_TRUE (read.corners[1].loaded);
    EXPECT_EQ (read.corners[1].name, set.corners[1].name);
    EXPECT_EQ (read.corners[1].source, set.corners[1].source);
    EXPECT_EQ (read.corners[1].patch.name, "Bright");
    EXPECT_EQ (read.corners[1].patch.values[11], 0.75f);
    EXPECT_EQ (read.corners[1].patch.morphSetData.getSize(), 0u);
    EXPECT_TRUE (read.corners[3].loaded);
    EXPECT_TRUE (read.corners[3].name.isEmpty());
    EXPECT_EQ (read.corners[3].patch.name, "Dark");
}

TEST (MorphSetChunk, ShortAndTruncatedBlocks)
{
    // 12 bytes: the flag from the ninth byte, x from a partial float reads 0.
    auto twelve = bytes ({ 'N', 'E', 'M', 'M', 9, 0, 0, 0, 1, 0x80, 0x3f, 0x40 });
    MorphSet read = sentinel();
    ASSERT_TRUE (readMorphSet (twelve, read));
    EXPECT_TRUE (read.morphOn);
    EXPECT_EQ (read.x, 0.0f);
    EXPECT_EQ (read.y, 0.0f);
    // What the block doesn't contain reads as empty, so the sentinel's locks and last corner are
    // cleared and not kept.
    EXPECT_TRUE (read.locked.empty());
    EXPECT_FALSE (read.corners[3].loaded);

    // The first block is 11 bytes, one less than the block accepted above. The second is long
    // enough but has a wrong last letter in its tag.
    for (const auto& block : { bytes ({ 'N', 'E', 'M', 'M', 1, 0, 0, 0, 1, 0, 0 }),
                               bytes ({ 'N', 'E', 'M', 'X', 1, 0, 0, 0, 1, 0, 0, 0, 0 }) })
    {
        MorphSet untouched = sentinel();
        EXPECT_FALSE (readMorphSet (block, untouched));
        expectSentinel (untouched);
    }
}

TEST (MorphSetChunk, CornerSizesAreChecked)
{
    Patch p;
    p.name = "Corner";
    const auto data = patchToData (p);

    struct Case
    {
        std::uint64_t size;
        juce::MemoryBlock payload;
        bool ok;
        bool loaded;
    };
    // Seven more bytes follow the payload, so a size of 8 too many is the first that overruns the
    // block. The all-ones size would wrap around if it were added to an offset. Five bytes that
    // are not a patch have a valid size, so the read succeeds and keeps the name but leaves the
    // corner not loaded.
    const Case cases[] = {
        { 0, data, false, false },
        { data.getSize() + 8, data, false, false }, // one byte more than the block holds
        { ~std::uint64_t (0), data, false, false },
        { data.getSize(), data, true, true },
        { 5, juce::MemoryBlock ("xxxxx", 5), true, false },
    };
    for (const auto& c : cases)
    {
        auto block = header();
        block.append (cornerRecord (c.size, c.payload).getData(), cornerRecord (c.size, c.payload).getSize());
        // Three corner flags and the four-byte lock count make up the seven bytes.
        block.append ("\0\0\0\0\0\0\0", 7); // corners B..D not loaded, no locks

        MorphSet read = sentinel();
        EXPECT_EQ (readMorphSet (block, read), c.ok) << c.size;
        if (! c.ok)
        {
            expectSentinel (read);
            continue;
        }
        EXPECT_EQ (read.corners[0].loaded, c.loaded);
        EXPECT_EQ (read.corners[0].name, "A");
        EXPECT_EQ (read.corners[0].patch.name, c.loaded ? "Corner" : "");
        EXPECT_FALSE (read.corners[3].loaded);
    }
}

TEST (MorphSetChunk, LockCountsAreBounded)
{
    const auto registrySize = paramRegistry().params.size();
    struct Case
    {
        std::int32_t count;
        int following;
        size_t expected;
    };
    // The count is capped at the registry size or the bytes that follow, whichever is larger. So
    // 0x7fffffff with three bytes gives registrySize entries and not a huge allocation, while
    // registrySize + 10 is kept when enough bytes are there. A negative count gives no locks.
    const Case cases[] = {
        { 5, 2, 5 },
        { -3, 2, 0 },
        { (std::int32_t) registrySize + 10, 0, registrySize },
        { 0x7fffffff, 3, registrySize },
        { (std::int32_t) registrySize + 10, (int) registrySize + 20, registrySize + 10 },
    };
    for (const auto& c : cases)
    {
        auto block = header (1);
        // Four corner flags of zero, so the lock count comes directly after them.
        block.append ("\0\0\0\0", 4);
        block.append (&c.count, 4);
        // The bytes are all 1, so counting ones shows how many entries came from the block; the
        // rest must be filled with 0.
        const std::vector<std::uint8_t> following ((size_t) c.following, 1);
        block.append (following.data(), following.size());

        MorphSet read;
        ASSERT_TRUE (readMorphSet (block, read));
        ASSERT_EQ (read.locked.size(), c.expected) << c.count;
        const auto ones = (size_t) std::count (read.locked.begin(), read.locked.end(), 1);
        EXPECT_EQ (ones, std::min (c.expected, (size_t) c.following)) << c.count;
    }
}

} // namespace morphSetChunkTests

/*
 * Turns a MorphSet into a flat little-endian block and back. The writer puts a fixed header first,
 * then for each corner a loaded byte followed, for loaded corners only, by two zero-terminated
 * texts and a length-prefixed patch, and last the lock bytes. The reader walks the same order
 * through a Reader that tracks its position, so a field added or moved on one side has to change
 * on the other too. Results build up in a local set that replaces the caller's only at the end.
 */
#include "model/MorphSetChunk.h"

#include "model/PresetFile.h"
#include "model/SafeText.h"

#include <algorithm>
#include <cstring>

namespace nemra
{

namespace
{

constexpr char kMagic[4] = { 'N', 'E', 'M', 'M' };
constexpr int kMorphSetVersion = 1;

/** Little-endian reads that give 0 (or empty text) past the end of the block. */
class Reader
{
public:
    explicit Reader (const juce::MemoryBlock& block)
        : data (static_cast<const std::uint8_t*> (block.getData())), size (block.getSize())
    {
    }

    std::size_t remaining() const noexcept { return size - pos; }
    const std::uint8_t* current() const noexcept { return data + pos; }

    void skip (std::size_t n) noexcept { pos += std::min (n, remaining()); }

    std::uint64_t readUnsigned (int bytes) noexcept
    {
        if (remaining() < (std::size_t) bytes)
        {
            // A short read gives up the rest of the block as well, so later fields read as 0
            // instead of picking up shifted bytes.
            pos = size;
            return 0;
        }
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= (std::uint64_t) data[pos + (std::size_t) i] << (8 * i);
        pos += (std::size_t) bytes;
        return v;
    }

    std::int32_t readInt32() noexcept { return (std::int32_t) (std::uint32_t) readUnsigned (4); }

    float readFloat() noexcept
    {
        const auto bits = (std::uint32_t) readUnsigned (4);
        float f;
        std::memcpy (&f, &bits, sizeof (f));
        return f;
    }

    /** Bytes up to and excluding the next zero byte (or the end), which is consumed. */
    juce::String readText()
    {
        const auto* start = current();
        const auto* end = static_cast<const std::uint8_t*> (std::memchr (start, 0, remaining()));
        const auto length = end != nullptr ? (std::size_t) (end - start) : remaining();
        // The extra byte steps over the terminator; when none was found, skip stops at the end.
        skip (length + 1);

        return textFromUtf8 (start, length); // damaged text is mended
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
};

} // namespace

juce::MemoryBlock writeMorphSet (const MorphSet& set)
{
    juce::MemoryOutputStream out (256);
    out.write (kMagic, 4);
    out.writeInt (kMorphSetVersion);
    out.writeByte (set.morphOn ? 1 : 0);
    out.writeFloat (set.x);
    out.writeFloat (set.y);

    for (const auto& corner : set.corners)
    {
        out.writeByte (corner.loaded ? 1 : 0);
        if (! corner.loaded)
            continue;

        out.writeString (corner.name);
        out.writeString (corner.source);
        // The set is const, so the nested morph data is dropped from a copy.
        Patch copy (corner.patch);
        copy.morphSetData.reset();
        const auto data = patchToData (copy);
        out.writeInt64 ((juce::int64) data.getSize());
        out << data;
    }

    out.writeInt ((int) set.locked.size());
    if (! set.locked.empty())
        out.write (set.locked.data(), set.locked.size());
    return out.getMemoryBlock();
}

bool readMorphSet (const juce::MemoryBlock& block, MorphSet& out)
{
    if (block.getSize() < 12 || std::memcmp (block.getData(), kMagic, 4) != 0)
        return false;

    Reader in (block);
    in.skip (4);
    in.readInt32(); // version: any value reads the same

    MorphSet set;
    set.morphOn = in.readUnsigned (1) != 0;
    set.x = in.readFloat();
    set.y = in.readFloat();

    for (auto& corner : set.corners)
    {
        corner.loaded = in.readUnsigned (1) != 0;
        if (! corner.loaded)
            continue;

        corner.name = in.readText();
        corner.source = in.readText();
        const auto size = in.readUnsigned (8);
        // Comparing with the remaining bytes before use also makes the narrowing to size_t below
        // lossless.
        if (size == 0 || size > in.remaining())
            return false;

        juce::String error;
        corner.loaded = patchFromData (in.current(), (std::size_t) size, corner.patch, error);
        // Skipped even when the patch failed to decode, so the next corner starts at the right
        // byte.
        in.skip ((std::size_t) size);
    }

    // The count comes from outside: never more entries than the registry has or bytes remain.
    const std::int32_t count = in.readInt32();
    if (count > 0)
    {
        // With a count of 1000, 600 registry parameters and 10 bytes left, 600 entries are made:
        // 10 are copied and the others stay 0.
        const auto bound = std::max (paramRegistry().params.size(), in.remaining());
        set.locked.assign (std::min ((std::size_t) count, bound), 0);
        const auto available = std::min (set.locked.size(), in.remaining());
        std::memcpy (set.locked.data(), in.current(), available);
    }

    out = std::move (set);
    return true;
}

} // namespace nemra

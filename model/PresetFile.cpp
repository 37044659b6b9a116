/*
 * Converts patches to and from bytes and preset files. Saving turns the patch into a value tree,
 * compresses it and puts an eight-byte header in front. Loading checks the header's first four
 * bytes, skips all eight, then inflates and decodes the rest.
 */
#include "model/PresetFile.h"

#include "model/ContentLocations.h"
#include "model/PatchTree.h"
#include "model/SafeValueTree.h"

#include <cstring>

namespace nemra
{

namespace
{

constexpr char kMagic[4] = { 'N', 'E', 'M', 'R' };

} // namespace

bool loadNativePreset (const juce::File& file, Patch& out, juce::String& error)
{
    juce::MemoryBlock bytes;
    const bool read = isSafeRegularFile (file, kMaxPresetFileBytes) && file.loadFileAsData (bytes);

    // The size test comes first: it keeps memcmp within the block and the later size - 8 from
    // wrapping round. Exactly 8 bytes pass with 0 bytes of patch data.
    if (! read || bytes.getSize() < 8 || std::memcmp (bytes.getData(), kMagic, 4) != 0)
    {
        error = "not an Nemra preset: " + file.getFileName();
        return false;
    }

    // Decoded into a local, so a failure midway cannot leave the caller's patch half filled.
    Patch patch;
    if (! patchFromData (static_cast<const char*> (bytes.getData()) + 8, bytes.getSize() - 8, patch, error))
        return false;

    if (patch.name.isEmpty())
        patch.name = file.getFileNameWithoutExtension();
    out = std::move (patch);
    return true;
}

juce::MemoryBlock patchToData (const Patch& patch)
{
    juce::MemoryOutputStream out (256);
    {
        // 15 window bits select a zlib header, which inflateZlib reads back.
        juce::GZIPCompressorOutputStream zip (out, 6, 15);
        patchToValueTree (patch).writeToStream (zip);
        zip.flush();
    }
    return out.getMemoryBlock();
}

bool patchFromData (const void* data, std::size_t size, Patch& out, juce::String& error)
{
    juce::MemoryBlock raw;
    const auto tree = inflateZlib (data, size, kMaxPatchDataBytes, raw)
                          ? readSafeValueTree (raw.getData(), raw.getSize())
                          : juce::ValueTree();

    if (! tree.isValid())
    {
        error = "corrupt patch data";
        return false;
    }
    return patchFromValueTree (tree, out, error);
}

bool writePresetFile (const Patch& patch, const juce::File& file)
{
    const auto data = patchToData (patch);
    juce::MemoryOutputStream out (data.getSize() + 8);
    out.write (kMagic, 4);
    // Four little-endian bytes, 03 00 00 00 for version 3, so patch data starts at offset 8.
    out.writeInt (kPresetFileVersion);
    out << data;
    return replaceFileContent (file, out.getData(), out.getDataSize());
}

juce::String presetFileWildcard()
{
    return "*.nemrapreset;*.SerumPreset;*.serumpreset;*.spf2;*.vital;*.h2p";
}

} // namespace nemra

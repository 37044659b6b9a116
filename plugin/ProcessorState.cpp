#include "plugin/NemraProcessor.h"

#include "model/MorphSetChunk.h"
#include "convert/PresetFormats.h"
#include "model/PresetFile.h"
#include "model/SafeText.h"

#include <cstring>

namespace
{
constexpr char kStateMagic[4] = { 'N', 'E', 'M', 'S' };
constexpr std::size_t kStateHeaderBytes = 8; // magic and version
constexpr std::size_t kSizeFieldBytes = 8;
constexpr std::size_t kMinStateBytes = 16;
constexpr std::size_t kMaxPathBytes = 32768;
} // namespace

void NemraProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    // Hosts may ask from any thread: every field of the current sound is read under the
    // patch lock (the snapshot takes it itself).
    juce::String path;
    bool anyCorner = false;
    {
        const juce::ScopedLock lock (patchLock);
        path = currentPresetFile.getFullPathName();
        for (const auto& corner : corners)
            anyCorner = anyCorner || corner.loaded;
    }

    auto snapshot = getPatch();
    if (anyCorner)
        snapshot.morphSetData = encodeMorphState();
    const auto data = nemra::patchToData (snapshot);

    juce::MemoryOutputStream out (destination, false);
    out.write (kStateMagic, 4);
    out.writeInt (kStateVersion);
    out.write (path.toRawUTF8(), path.getNumBytesAsUTF8());
    out.writeByte (0);
    out.writeInt64 ((juce::int64) data.getSize());
    out.write (data.getData(), data.getSize());
}

void NemraProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Outside input: every field is checked before anything changes.
    if (data == nullptr || sizeInBytes < (int) kMinStateBytes)
        return;
    const auto* bytes = static_cast<const char*> (data);
    const auto size = (std::size_t) sizeInBytes;
    if (std::memcmp (bytes, kStateMagic, 4) != 0)
        return;

    // The version (bytes 4..7) is not interpreted. The path must end with a zero byte that
    // leaves room for the size field.
    const std::size_t pathStart = kStateHeaderBytes;
    const std::size_t scanEnd = std::min (size - kSizeFieldBytes, pathStart + kMaxPathBytes);
    const auto* zero = pathStart < scanEnd ? static_cast<const char*> (std::memchr (bytes + pathStart, 0, scanEnd - pathStart))
                                           : nullptr;
    if (zero == nullptr)
        return;

    const auto pathBytes = (std::size_t) (zero - (bytes + pathStart));
    std::size_t offset = pathStart + pathBytes + 1;
    if (size - offset < kSizeFieldBytes)
        return;

    const auto dataSize = (std::int64_t) juce::ByteOrder::littleEndianInt64 (bytes + offset);
    offset += kSizeFieldBytes;
    if (dataSize <= 0 || (std::uint64_t) dataSize > (std::uint64_t) (size - offset))
        return;

    nemra::Patch decoded;
    juce::String error;
    if (! nemra::patchFromData (bytes + offset, (std::size_t) dataSize, decoded, error))
        return;

    // The path is only shown and used to step through its folder; it must be absolute and
    // valid text to be kept at all.
    juce::String path;
    if (nemra::isStrictUtf8 (bytes + pathStart, (std::size_t) pathBytes))
        path = nemra::textFromUtf8 (bytes + pathStart, (std::size_t) pathBytes);
    {
        const juce::ScopedLock lock (patchLock);
        currentPresetFile = path.isNotEmpty() && juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    }

    loadPatch (std::move (decoded), false);
}

void NemraProcessor::loadPatch (nemra::Patch newPatch, bool notifyHost)
{
    // applyPatch drops the patch's morph set: keep it to bring the corners back afterwards.
    const auto morphSet = newPatch.morphSetData;
    {
        const juce::ScopedLock lock (patchLock);
        if (morphOn.load())
            dropMorphMode (true);
    }
    applyPatch (std::move (newPatch), notifyHost, true);
    if (! morphSet.isEmpty())
        restoreMorphState (morphSet);
}

bool NemraProcessor::loadPreset (const juce::File& file, juce::String& error)
{
    nemra::Patch loaded;
    if (! nemra::loadPresetFile (file, loaded, error))
        return false;

    {
        const juce::ScopedLock lock (patchLock);
        currentPresetFile = file;
    }
    loadPatch (std::move (loaded), true);
    return true;
}

bool NemraProcessor::savePreset (const juce::File& file)
{
    auto snapshot = getPatch();

    // An own sound keeps its name; an imported or unnamed one takes the file's name.
    if (snapshot.name.isEmpty() || snapshot.source != "Nemra")
        snapshot.name = file.getFileNameWithoutExtension();
    if (snapshot.imported.isEmpty() && snapshot.source.isNotEmpty() && snapshot.source != "Nemra")
        snapshot.imported = snapshot.source;
    snapshot.source = "Nemra";
    if (morphOn.load())
        snapshot.morphSetData = encodeMorphState();

    if (! nemra::writePresetFile (snapshot, file))
        return false;

    {
        const juce::ScopedLock lock (patchLock);
        currentPresetFile = file;
        patch.name = snapshot.name;
        patch.source = snapshot.source;
        patch.imported = snapshot.imported;
    }
    publishProgramName();
    return true;
}

juce::File NemraProcessor::getCurrentPresetFile() const
{
    const juce::ScopedLock lock (patchLock);
    return currentPresetFile;
}

juce::StringArray NemraProcessor::getImportNotes() const
{
    const juce::ScopedLock lock (patchLock);
    return patch.notes;
}

nemra::SequencerSettings NemraProcessor::getSequencerSettings() const
{
    const juce::ScopedLock lock (patchLock);
    return patch.sequencer;
}

juce::MemoryBlock NemraProcessor::encodeMorphState() const
{
    nemra::MorphSet set;
    {
        const juce::ScopedLock lock (patchLock);
        set.corners = corners;
        set.morphOn = morphOn.load();
    }
    set.x = store.value (morphXIndex);
    set.y = store.value (morphYIndex);
    set.locked.resize ((size_t) store.count);
    for (int i = 0; i < store.count; ++i)
        set.locked[(size_t) i] = store.lockFlag (i) == nemra::kParamLockedByUser ? 1 : 0;
    return nemra::writeMorphSet (set);
}

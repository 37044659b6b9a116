#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace nemra
{

enum class ContentKind : std::int32_t
{
    Tables = 0,
    Noises = 1,
    Samples = 2,
    Impulses = 3,
    Multisamples = 4,
};

constexpr int kNumContentKinds = 5;

/** Folder name of a content kind inside the content roots ("Tables", "Noises", ...); empty for unknown kinds. */
const char* contentFolderName (ContentKind kind) noexcept;

/** Largest content file (audio or text) that is opened when its path comes from a preset or an SFZ file. */
constexpr std::int64_t kMaxContentFileBytes = std::int64_t (1) << 30;

/** True when the file is a regular file (after following links) of at most maxBytes bytes.
    FIFOs, devices, sockets and folders fail, so opening the file cannot block. Call it before
    opening any file whose path came from outside input. */
bool isSafeRegularFile (const juce::File& file, std::int64_t maxBytes = kMaxContentFileBytes);

/** Replaces the file's content with the bytes in one step: they go to a new hidden file beside
    it (".<name>.<process>-<count>.tmp", no extension that a reader of some file type lists),
    which is renamed over the file once every byte is written. Whoever reads the file, and a
    writer that stops or dies midway, sees the old content or the new, never part of it. Creates
    no folders; false, the old file untouched and no temporary file left, when it could not
    write. Any thread. */
bool replaceFileContent (const juce::File& file, const void* data, std::size_t size);

/** Makes the folder ready as a private one of this user: created with mode 0700 when missing
    (its parent folders as needed); false when it is a link or no folder, belongs to another
    user, or its mode cannot be made 0700. */
bool preparePrivateFolder (const juce::File& folder);

/** The file for a path read from outside input when the path is absolute on this platform
    (begins with "/"); the empty file for relative, home-relative and Windows paths, which
    juce::File must never be built from. */
juce::File fileFromAbsolutePath (const juce::String& path);

/** Where content files (wavetables, samples, noises, impulses, multisamples) live: the system's
    own folder and the other synthesizers' folders under the user's documents. */
class ContentLocations
{
public:
    /** The process-wide service, over the user's documents folder. */
    static ContentLocations& instance();

    /** Points the process-wide service at another documents folder; only before its first use.
        Returns false, changing nothing, once instance() has been built. */
    static bool setInstanceDocumentsFolder (const juce::File& documentsFolder);

    /** A service over another documents folder (used by tests). */
    explicit ContentLocations (const juce::File& documentsFolder);

    juce::File userFolder() const;
    juce::File serum2PresetFolder() const;

    /** Hive's wavetables and wavetable scripts: documents/u-he/Hive.data/Wavetables. */
    juce::File hiveWavetableFolder() const;

    /** Hive's presets: documents/u-he/Hive.data/Presets/Hive (it need not exist). */
    juce::File hivePresetFolder() const;

    /** Vital's folder: documents/Vital (it need not exist). */
    juce::File vitalFolder() const;

    /** Folders searched for a kind, in order, whether they exist or not. */
    juce::Array<juce::File> foldersFor (ContentKind kind) const;

    /** Path relative to the first folder of the kind holding the file ("/" separators), else the full path. */
    juce::String makeRelative (ContentKind kind, const juce::File& file) const;

    /** Slashes made forward, blanks trimmed, leading "/" and "./" removed. */
    static juce::String normaliseRelative (const juce::String& text);

    /** Walks the "/"-separated relative text from the folder ("." and empty pieces skipped, ".." goes up).
        The empty file when the folder is the empty file. */
    static juce::File childOf (const juce::File& folder, const juce::String& relative);

    /** Finds a content file from a stored relative and absolute path; the empty file when nothing is found. */
    juce::File resolve (ContentKind kind, const juce::String& relative, const juce::String& absolute) const;

    /** As resolve, for paths read from other programs' files: the relative path only where it stays
        below one of the kind's folders, the absolute path only inside one of them; anything else
        (".." out of them, paths elsewhere, Windows paths) falls through to the name look-up. */
    juce::File resolveInside (ContentKind kind, const juce::String& relative, const juce::String& absolute) const;

    /** Case-insensitive look-up by file name in the kind's folders; the first folder wins. */
    juce::File findByName (ContentKind kind, const juce::String& name) const;

    /** Folders holding Spire factory presets. */
    juce::Array<juce::File> findSpireFactoryPresets() const;

private:
    /** The name look-up of resolve: the last part of the normalised relative path, else of the absolute one. */
    juce::File findByPathName (ContentKind kind, const juce::String& normalisedRelative, const juce::String& absolute) const;

    using NameIndex = std::unordered_map<std::string, juce::File>;

    juce::CriticalSection lock;
    juce::File serum2Folder;
    juce::File serumFolder;
    juce::File hiveDataFolder;
    juce::File ownFolder;
    juce::File documentsFolder;
    mutable std::array<std::unique_ptr<NameIndex>, kNumContentKinds> indexes;

    JUCE_DECLARE_NON_COPYABLE (ContentLocations)
};

} // namespace nemra

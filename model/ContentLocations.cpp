/*
 * Finds content files such as tables, samples and impulses in a set of folders below one documents
 * folder, and holds the file helpers this needs. A saved reference is tried as a relative path,
 * then as an absolute path, and last by bare file name in an index that is built on first use. The
 * process-wide instance takes its documents folder once, so setInstanceDocumentsFolder has to run
 * before the first call of instance. One lock guards the name indexes and is also taken by the
 * folder getters.
 */
#include "model/ContentLocations.h"

#include <atomic>
#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nemra
{

namespace
{

bool hasContentExtension (ContentKind kind, const juce::File& file)
{
    // Linux file names are case-sensitive: extensions are compared in lower case here.
    const auto ext = file.getFileExtension().toLowerCase();

    if (kind == ContentKind::Multisamples)
        return ext == ".sfz";

    return ext == ".wav" || ext == ".flac" || ext == ".aif" || ext == ".aiff" || ext == ".ogg" || ext == ".mp3";
}

// Text without a slash comes back whole, and text ending in a slash gives an empty string, which
// findByPathName takes as having no name.
juce::String afterLastSlash (const juce::String& text)
{
    return text.fromLastOccurrenceOf ("/", false, false);
}

} // namespace

const char* contentFolderName (ContentKind kind) noexcept
{
    switch (kind)
    {
        case ContentKind::Tables:       return "Tables";
        case ContentKind::Noises:       return "Noises";
        case ContentKind::Samples:      return "Samples";
        case ContentKind::Impulses:     return "Impulses";
        case ContentKind::Multisamples: return "Multisamples";
    }

    // Reached only by a value outside the enumeration. Leaving out a default case lets the
    // compiler warn when a new kind is not handled.
    return "";
}

// Makes sure that folder is a real directory, owned by the effective user and open to that user
// alone. A missing folder is created along with its parents; an existing one with mode 0755, for
// example, is narrowed to 0700.
bool preparePrivateFolder (const juce::File& folder)
{
    if (folder == juce::File())
        return false;
    const auto* path = folder.getFullPathName().toRawUTF8();
    struct stat info {};
    // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
    // test below even if it points to a directory.
    if (::lstat (path, &info) != 0)
    {
        // The second lstat fills info for the new folder, as the checks below apply to both cases.
        if (! folder.getParentDirectory().createDirectory() || ::mkdir (path, 0700) != 0 || ::lstat (path, &info) != 0)
            return false;
    }
    if (! S_ISDIR (info.st_mode) || info.st_uid != ::geteuid())
        return false;
    return (info.st_mode & 0777) == 0700 || ::chmod (path, 0700) == 0;
}

// Writes the data to a temporary file and renames it over the target, so a reader opening the
// target finds the old content or the new, not a half-written mix. On failure the target is left
// as it was.
bool replaceFileContent (const juce::File& file, const void* data, std::size_t size)
{
    static std::atomic<std::uint32_t> counter { 0 };
    // Null data is accepted with size 0, which produces an empty file.
    if (file == juce::File() || (data == nullptr && size > 0))
        return false;

    // The temporary file sits in the same folder because rename works only within one file system.
    // The process id and the counter keep parallel writers apart: process 123 first writes a.txt
    // through .a.txt.123-0.tmp.
    const auto temporary = file.getSiblingFile ("." + file.getFileName() + "." + juce::String ((int) ::getpid()) + "-"
                                                + juce::String (counter.fetch_add (1)) + ".tmp");
    // The pointer refers to the string inside temporary, which therefore has to outlive its uses.
    const auto* temporaryPath = temporary.getFullPathName().toRawUTF8();
    // O_EXCL makes the call fail if the name already exists, so no existing file is overwritten
    // here.
    const int descriptor = ::open (temporaryPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (descriptor < 0)
        return false;

    const auto* bytes = static_cast<const char*> (data);
    std::size_t done = 0;
    while (done < size)
    {
        // write may take only part of the data or be interrupted by a signal; the loop goes on
        // from done, and EINTR just repeats the call.
        const auto wrote = ::write (descriptor, bytes + done, size - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            break;
        done += (std::size_t) wrote;
    }

    // Some write errors surface only at close, so its result counts before the rename.
    const bool closed = ::close (descriptor) == 0;
    if (done == size && closed && ::rename (temporaryPath, file.getFullPathName().toRawUTF8()) == 0)
        return true;
    ::unlink (temporaryPath);
    return false;
}

bool isSafeRegularFile (const juce::File& file, std::int64_t maxBytes)
{
    const auto path = file.getFullPathName();

    if (path.isEmpty())
        return false;

    struct stat info {};

    // stat follows symbolic links, so a link to a regular file passes. Folders, pipes and devices
    // do not, and a size of exactly maxBytes still does.
    if (::stat (path.toRawUTF8(), &info) != 0)
        return false;

    return S_ISREG (info.st_mode) && static_cast<std::int64_t> (info.st_size) <= maxBytes;
}

juce::File fileFromAbsolutePath (const juce::String& path)
{
    // The empty File returned for any other path is turned down by isSafeRegularFile, so callers
    // need no check of their own.
    if (! path.startsWithChar ('/'))
        return {};

    return juce::File (path);
}

namespace
{
    // Hands the chosen documents folder from the setter to the first call of instance. Once built
    // is set, the choice is final.
    struct InstanceFolder
    {
        std::mutex lock;
        juce::File documents;
        bool built = false;
    };

    InstanceFolder& instanceFolder()
    {
        // A local static is created on first use, so the setter works even during static
        // initialisation.
        static InstanceFolder folder;
        return folder;
    }
}

bool ContentLocations::setInstanceDocumentsFolder (const juce::File& documentsFolder)
{
    auto& folder = instanceFolder();
    const std::lock_guard<std::mutex> guard (folder.lock);

    if (folder.built)
        return false;

    folder.documents = documentsFolder;
    return true;
}

ContentLocations& ContentLocations::instance()
{
    // The lambda runs once, on the first call. It sets built and reads the folder under the same
    // lock as the setter, so a setter that returned true has had its folder used. An empty folder
    // selects the user's documents folder.
    static ContentLocations service ([]
    {
        auto& folder = instanceFolder();
        const std::lock_guard<std::mutex> guard (folder.lock);
        folder.built = true;
        return folder.documents != juce::File()
                   ? folder.documents
                   : juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    }());
    return service;
}

ContentLocations::ContentLocations (const juce::File& documents)
    : serum2Folder (documents.getChildFile ("Xfer").getChildFile ("Serum 2 Presets")),
      serumFolder (documents.getChildFile ("Xfer").getChildFile ("Serum Presets")),
      hiveDataFolder (documents.getChildFile ("u-he").getChildFile ("Hive.data")),
      ownFolder (documents.getChildFile ("Nemra")),
      documentsFolder (documents)
{
}

juce::File ContentLocations::userFolder() const
{
    const juce::ScopedLock sl (lock);
    return ownFolder;
}

juce::File ContentLocations::serum2PresetFolder() const
{
    const juce::ScopedLock sl (lock);
    return serum2Folder;
}

juce::File ContentLocations::hiveWavetableFolder() const
{
    const juce::ScopedLock sl (lock);
    return hiveDataFolder.getChildFile ("Wavetables");
}

juce::File ContentLocations::hivePresetFolder() const
{
    const juce::ScopedLock sl (lock);
    return hiveDataFolder.getChildFile ("Presets").getChildFile ("Hive");
}

juce::File ContentLocations::vitalFolder() const
{
    const juce::ScopedLock sl (lock);
    return documentsFolder.getChildFile ("Vital");
}

// The order matters: resolve and resolveInside return the first match, and makeRelative measures
// from the first folder that contains the file. For noises the narrow folder therefore stands
// before the Samples folder that encloses it.
juce::Array<juce::File> ContentLocations::foldersFor (ContentKind kind) const
{
    const juce::ScopedLock sl (lock);

    switch (kind)
    {
        case ContentKind::Tables:
            return { serum2Folder.getChildFile ("Tables"), serumFolder.getChildFile ("Tables"),
                     ownFolder.getChildFile ("Tables") };
        case ContentKind::Noises:
            return { serum2Folder.getChildFile ("Samples").getChildFile ("Factory Non-Tonal").getChildFile ("Noises"),
                     serumFolder.getChildFile ("Noises"), serum2Folder.getChildFile ("Samples"),
                     ownFolder.getChildFile ("Noises") };
        case ContentKind::Samples:
            return { serum2Folder.getChildFile ("Samples"), ownFolder.getChildFile ("Samples") };
        case ContentKind::Impulses:
            return { serum2Folder.getChildFile ("Impulses"), ownFolder.getChildFile ("Impulses") };
        case ContentKind::Multisamples:
            return { serum2Folder.getChildFile ("Multisamples"), ownFolder.getChildFile ("Multisamples") };
    }

    return {};
}

juce::String ContentLocations::makeRelative (ContentKind kind, const juce::File& file) const
{
    // A noise in the first folder becomes plain "x.wav" rather than a longer path from the
    // enclosing Samples folder. A file outside all the folders keeps its full path.
    for (const auto& folder : foldersFor (kind))
        if (file.isAChildOf (folder))
            return file.getRelativePathFrom (folder).replaceCharacter ('\\', '/');

    return file.getFullPathName();
}

juce::String ContentLocations::normaliseRelative (const juce::String& text)
{
    auto r = text.replaceCharacter ('\\', '/').trim();

    // Removing one prefix can uncover another, so this repeats until none is left: "\.\Pads\A.wav"
    // becomes "/./Pads/A.wav", then "./Pads/A.wav", then "Pads/A.wav". Any ".." is left for
    // childOf.
    for (;;)
    {
        if (r.startsWith ("./"))
            r = r.substring (2);
        else if (r.startsWithChar ('/'))
            r = r.substring (1);
        else
            return r;
    }
}

// Walks the pieces one at a time, so "Pads/../A.wav" ends at A.wav directly in folder. Enough ".."
// pieces lead out of folder, which is why resolveInside tests the result.
juce::File ContentLocations::childOf (const juce::File& folder, const juce::String& relative)
{
    if (folder.getFullPathName().isEmpty())
        return {};

    auto current = folder;

    // The empty last argument means that quote characters in a name are ordinary characters.
    for (const auto& piece : juce::StringArray::fromTokens (relative, "/", ""))
    {
        if (piece.isEmpty() || piece == ".")
            continue;

        if (piece == "..")
            current = current.getParentDirectory();
        else // joined by hand: getChildFile would read a piece such as "~x" as a home folder
            current = juce::File (juce::File::addTrailingSeparator (current.getFullPathName()) + piece);
    }

    return current;
}

juce::File ContentLocations::resolve (ContentKind kind, const juce::String& relative, const juce::String& absolute) const
{
    const auto r = normaliseRelative (relative);

    if (r.isNotEmpty())
        for (const auto& folder : foldersFor (kind))
            if (auto f = childOf (folder, r); isSafeRegularFile (f))
                return f;

    // Windows paths ("C:\...", "\...") are not absolute here and fall through to the name look-up.
    if (auto f = fileFromAbsolutePath (absolute); isSafeRegularFile (f))
        return f;

    return findByPathName (kind, r, absolute);
}

// Follows the same steps as resolve, but accepts a relative or absolute match only below one of
// the folders of this kind.
juce::File ContentLocations::resolveInside (ContentKind kind, const juce::String& relative,
                                            const juce::String& absolute) const
{
    const auto folders = foldersFor (kind);
    const auto r = normaliseRelative (relative);

    if (r.isNotEmpty())
        for (const auto& folder : folders)
            if (auto f = childOf (folder, r); f.isAChildOf (folder) && isSafeRegularFile (f))
                return f;

    // juce::File removes ".." from an absolute path, so the test below sees where it really points.
    if (auto f = fileFromAbsolutePath (absolute); isSafeRegularFile (f))
        for (const auto& folder : folders)
            if (f.isAChildOf (folder))
                return f;

    return findByPathName (kind, r, absolute);
}

juce::File ContentLocations::findByPathName (ContentKind kind, const juce::String& r, const juce::String& absolute) const
{
    auto name = afterLastSlash (r);

    // The absolute path is the second choice. "C:\Packs\Kick.wav" turns into "C:/Packs/Kick.wav"
    // and yields "Kick.wav".
    if (name.isEmpty())
        name = afterLastSlash (normaliseRelative (absolute));

    if (name.isEmpty())
        return {};

    return findByName (kind, name);
}

juce::File ContentLocations::findByName (ContentKind kind, const juce::String& name) const
{
    const auto k = static_cast<int> (kind);

    // The kind is used as an array index below, so a value outside the enumeration must stop here.
    if (k < 0 || k >= kNumContentKinds)
        return {};

    // Held during the whole scan, so two threads cannot build the same index. foldersFor takes
    // this lock again, which works because a juce::CriticalSection is re-entrant.
    const juce::ScopedLock sl (lock);
    auto& index = indexes[static_cast<size_t> (k)];

    if (index == nullptr)
    {
        // Set even if the scan finds nothing, so an empty result is not scanned for again at the
        // next look-up.
        index = std::make_unique<NameIndex>();

        for (const auto& folder : foldersFor (kind))
        {
            if (! folder.isDirectory())
                continue;

            // Searches subfolders as well and follows symbolic links, but not round in circles.
            for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles,
                                                                    juce::File::FollowSymlinks::noCycles))
            {
                const auto& file = entry.getFile();

                if (hasContentExtension (kind, file) && isSafeRegularFile (file))
                    index->emplace (file.getFileName().toLowerCase().toStdString(), file);
            }
        }
    }

    // The name is lowered just like the keys, so "KICK.WAV" finds "Kick.wav".
    const auto found = index->find (name.toLowerCase().toStdString());
    return found != index->end() ? found->second : juce::File();
}

juce::Array<juce::File> ContentLocations::findSpireFactoryPresets() const
{
    // Linux has no program-files folder: only the documents-folder candidate is searched.
    juce::Array<juce::File> result;
    const auto spire = documentsFolder.getChildFile ("Reveal Sound").getChildFile ("Spire");

    // The result holds the folder itself, not the files in it, and is empty if the folder does not
    // exist.
    if (spire.isDirectory())
        result.add (spire);

    return result;
}

} // namespace nemra

/*
 * Fetches a signed update notice, downloads the installer it names and keeps the outcome in a
 * small text file between runs. Public calls change the state under statusLock and queue the slow
 * work, which one low-priority thread, started with the first job, runs in order. A notice is
 * stored only if its signature holds and its version is newer than the running one, and the state
 * becomes Ready only after the installer's size and SHA-512 matched it. queueLock guards the jobs
 * and the worker, while streamLock guards the pointer through which the destructor cancels a
 * running transfer.
 */
#include "update/UpdateManager.h"

#include "model/ContentLocations.h"
#include "model/SafeJson.h"
#include "model/SafeText.h"
#include "update/UpdateCrypto.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <string_view>

namespace nemra
{
namespace
{

constexpr int kNotesMax = 12;
constexpr int kNoteLength = 300;
constexpr int kReadPiece = 65536;
constexpr int kWriteBuffer = 16384;
constexpr std::int64_t kFirstRunSeconds = 600;
constexpr std::int64_t kMaxStateFileBytes = 1 << 20;
constexpr const char* kInstallStampName = ".nemra-installed";

// Reads digits up to the first other character, so "7b" gives 7 and an empty part gives 0.
// Stopping above a twentieth of the 64-bit maximum keeps the next multiplication by ten from
// overflowing.
std::int64_t leadingValue (const juce::String& part)
{
    std::int64_t value = 0;
    for (auto p = part.getCharPointer(); juce::CharacterFunctions::isDigit (*p); ++p)
    {
        value = value * 10 + (*p - '0');
        if (value > std::numeric_limits<std::int64_t>::max() / 20)
            break; // absurdly long numbers compare as equal-large
    }
    return value;
}

// Empty parts are kept: "1..2" gives "1", "" and "2", and an empty version gives one empty part.
juce::StringArray splitVersion (const juce::String& version)
{
    juce::StringArray parts;
    int start = 0;
    for (;;)
    {
        const auto dot = version.indexOfChar (start, '.');
        parts.add (version.substring (start, dot < 0 ? version.length() : dot));
        if (dot < 0)
            return parts;
        start = dot + 1;
    }
}

/** The legal file name of the last path component of an address; empty when it names none. */
juce::String installerName (const juce::String& url)
{
    // The query and fragment go first, because either may contain a slash: "a/setup.run?x=b/c"
    // must give "setup.run", not "c". An address that ends in a slash gives an empty name.
    auto path = url.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
    auto name = juce::File::createLegalFileName (path.fromLastOccurrenceOf ("/", false, false));
    if (name.isEmpty() || name == "." || name == "..")
        return {};
    return name;
}

/** Regular file, not a link, and its size. */
std::optional<std::int64_t> regularFileSize (const juce::File& file)
{
    struct stat info {};
    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return std::nullopt;
    return (std::int64_t) info.st_size;
}

/** The folder's creation time where the file system records it. */
std::optional<std::int64_t> birthTime (const juce::File& folder)
{
    struct statx info {};
    // statx can succeed without supplying a creation time; the returned mask tells whether the
    // field was filled in.
    if (::statx (AT_FDCWD, folder.getFullPathName().toRawUTF8(), 0, STATX_BTIME, &info) != 0
        || (info.stx_mask & STATX_BTIME) == 0)
        return std::nullopt;
    return (std::int64_t) info.stx_btime.tv_sec;
}

std::optional<std::int64_t> parseSeconds (const juce::String& text)
{
    const auto trimmed = text.trim();
    // Eighteen digits always fit in a signed 64-bit integer, so the conversion cannot overflow.
    // Signs and inner spaces are refused.
    if (trimmed.isEmpty() || trimmed.length() > 18 || ! trimmed.containsOnly ("0123456789"))
        return std::nullopt;
    return trimmed.getLargeIntValue();
}

} // namespace

//==============================================================================
int compareVersions (const juce::String& a, const juce::String& b)
{
    // Parts compare as numbers, so "1.10" is newer than "1.9". An index past the end of a
    // StringArray gives an empty string, which counts as 0, so "1.2" equals "1.2.0".
    const auto pa = splitVersion (a), pb = splitVersion (b);
    for (int i = 0; i < std::max (pa.size(), pb.size()); ++i)
    {
        const auto va = leadingValue (pa[i]), vb = leadingValue (pb[i]);
        if (va != vb)
            return va < vb ? -1 : 1;
    }
    return 0;
}

bool decodeBase64Url (const juce::String& text, juce::MemoryBlock& bytes)
{
    bytes.reset();
    if (text.isEmpty() || ! text.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"))
        return false;

    // The JUCE decoder expects the standard alphabet and padding, so the two URL-safe characters
    // are swapped and "=" is added up to a multiple of four: six characters get two.
    auto standard = text.replaceCharacter ('-', '+').replaceCharacter ('_', '/');
    while (standard.length() % 4 != 0)
        standard << "=";

    juce::MemoryOutputStream out (bytes, false);
    if (! juce::Base64::convertFromBase64 (out, standard))
    {
        out.flush();
        bytes.reset();
        return false;
    }
    // The stream may have grown the block beyond what it wrote; flushing trims it to the decoded
    // length, which the caller reads as the payload or signature size.
    out.flush();
    return true;
}

bool decodeHexKey (const juce::String& text, std::array<std::uint8_t, 32>& key)
{
    // The length and alphabet are checked before the first write, so a refused text leaves the key
    // untouched. Each pair of digits then makes one byte: "1f" becomes 31.
    if (text.length() != 64 || ! text.containsOnly ("0123456789abcdefABCDEF"))
        return false;
    for (int i = 0; i < 32; ++i)
        key[(size_t) i] = (std::uint8_t) text.substring (i * 2, i * 2 + 2).getHexValue32();
    return true;
}

std::optional<std::int64_t> jsonInteger (const juce::var& value)
{
    if (value.isInt() || value.isInt64())
        return (std::int64_t) static_cast<juce::int64> (value);
    if (value.isDouble())
    {
        const double d = value;
        // JSON numbers may arrive as doubles. The limit lies just below 2^53, up to which a double
        // holds whole numbers exactly; 5.0 gives 5, while 5.5 gives no value.
        if (std::isfinite (d) && std::floor (d) == d && std::abs (d) <= 9.0e15)
            return (std::int64_t) d;
    }
    return std::nullopt;
}

// Hashes the file in pieces and asks shouldStop before each one. An empty result stands for a stop
// or a failure and can never equal a 128-character digest, so a plain comparison by the caller
// fails as it should.
juce::String sha512HexOfFile (const juce::File& file, const std::function<bool()>& shouldStop)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};

    crypto::Sha512 sha;
    juce::HeapBlock<char> buffer ((size_t) kReadPiece);
    for (;;)
    {
        if (shouldStop && shouldStop())
            return {};
        const auto got = in.read (buffer.get(), kReadPiece);
        if (got < 0)
            return {};
        if (got == 0)
            break;
        sha.update (buffer.get(), (size_t) got);
    }
    // A read error can look like the end of the file, so the stream's status is checked before the
    // digest of a partly read file could be returned.
    if (in.getStatus().failed())
        return {};
    return sha.finishHex();
}

// The token is a base64url payload, one dot and a base64url signature over the decoded payload
// bytes. The signature is checked before the payload is read as text or JSON, and every failure
// returns the same default-constructed notice.
UpdateManager::Notice parseUpdateNotice (const juce::String& tokenText, const std::array<std::uint8_t, 32>& key,
                                         const juce::String& siteUrl)
{
    const UpdateManager::Notice invalid;
    const auto token = tokenText.trim();
    if (token.length() > UpdateManager::kMaxTokenLength)
        return invalid;

    const auto dot = token.indexOfChar ('.');
    // Refuses a token without a dot (-1), with an empty payload (0) or with a second dot.
    if (dot <= 0 || token.lastIndexOfChar ('.') != dot)
        return invalid;

    juce::MemoryBlock payload, signature;
    if (! decodeBase64Url (token.substring (0, dot), payload)
        || ! decodeBase64Url (token.substring (dot + 1), signature)
        || signature.getSize() != crypto::kEd25519SignatureBytes
        || ! crypto::verifyEd25519 (static_cast<const std::uint8_t*> (signature.getData()), key.data(),
                                    payload.getData(), payload.getSize()))
        return invalid;

    const auto* text = static_cast<const char*> (payload.getData());
    if (! isStrictUtf8 (text, payload.getSize()))
        return invalid;

    juce::var json;
    if (! parseJsonSafely (std::string_view (text, payload.getSize()), json) || ! json.isObject())
        return invalid;

    // A missing property reads as a void var, which fails the type tests below, so presence needs
    // no check of its own.
    const auto v = jsonInteger (json["v"]);
    const auto size = jsonInteger (json["size"]);
    const auto& typ = json["typ"];
    const auto& version = json["version"];
    const auto& url = json["url"];
    const auto& sha = json["sha512"];
    const auto& date = json["date"];
    const auto* notes = json["notes"].getArray();

    if (! v || *v != 1 || ! typ.isString() || typ.toString() != "update")
        return invalid;
    if (! size || *size < 1 || *size > UpdateManager::kMaxInstallerBytes)
        return invalid;
    if (! version.isString() || version.toString().isEmpty() || ! version.toString().containsOnly ("0123456789."))
        return invalid;
    // Every address starts with an empty prefix, so an empty siteUrl has to be refused explicitly
    // or this test would accept any host.
    if (! url.isString() || siteUrl.isEmpty() || ! url.toString().startsWith (siteUrl)
        || installerName (url.toString()).isEmpty())
        return invalid;
    if (! sha.isString() || sha.toString().length() != 128 || ! sha.toString().containsOnly ("0123456789abcdef"))
        return invalid;
    if (! date.isString() || notes == nullptr)
        return invalid;

    UpdateManager::Notice result;
    result.valid = true;
    result.version = version.toString();
    result.url = url.toString();
    result.sha512 = sha.toString();
    result.date = date.toString();
    result.size = *size;
    for (const auto& note : *notes)
    {
        // Surplus notes are dropped rather than making the notice invalid. Entries that are not
        // strings are skipped and do not count towards the limit.
        if (result.notes.size() >= kNotesMax)
            break;
        if (note.isString())
            result.notes.add (note.toString().substring (0, kNoteLength));
    }
    return result;
}

//==============================================================================
class UpdateManager::Worker final : public juce::Thread
{
public:
    explicit Worker (UpdateManager& m) : juce::Thread ("Nemra update"), owner (m) {}

    // Jobs run without queueLock, so callers can queue more meanwhile. The running count rises
    // under the same lock that removes the job; otherwise waitUntilIdle could see an empty queue
    // and no running job just before the work starts.
    void run() override
    {
        while (! threadShouldExit())
        {
            std::function<void()> job;
            {
                const std::lock_guard lock (owner.queueLock);
                if (! owner.queue.empty())
                {
                    job = std::move (owner.queue.front());
                    owner.queue.pop_front();
                    ++owner.runningJobs;
                }
            }
            if (job == nullptr)
            {
                // A notify that arrives between the queue check and this wait is remembered by the
                // thread's event, so a job queued in that gap still wakes the loop.
                wait (-1);
                continue;
            }
            job();
            const std::lock_guard lock (owner.queueLock);
            --owner.runningJobs;
        }
    }

private:
    UpdateManager& owner;
};

//==============================================================================
UpdateManager::UpdateManager (Config c) : config (std::move (c))
{
    const std::lock_guard lock (statusLock);
    loadState();
}

UpdateManager::~UpdateManager()
{
    // This flag must be set first: from here on enqueue accepts no job, fetch publishes no stream
    // and file hashing stops at its next piece.
    cancelled = true;

    std::unique_ptr<Worker> stopping;
    {
        const std::lock_guard lock (queueLock);
        // The worker is moved out so that it can be joined without queueLock, which its loop needs
        // in order to finish; joining under the lock would deadlock.
        stopping = std::move (worker);
    }
    if (stopping != nullptr)
        stopping->signalThreadShouldExit();
    {
        // With the flag already set, fetch either sees it under this lock and gives up, or has
        // published its stream, which is cancelled here. The lock also keeps that stream alive
        // during the call.
        const std::lock_guard lock (streamLock);
        if (currentStream != nullptr)
            currentStream->cancel();
    }
    if (stopping != nullptr)
    {
        // A wait of -1 has no limit: juce::Thread kills a thread only when a timed wait runs out.
        stopping->notify();
        stopping->stopThread (-1);
    }

    const std::lock_guard lock (queueLock);
    queue.clear();
}

std::int64_t UpdateManager::currentTime() const
{
    return config.now != nullptr ? config.now() : juce::Time::currentTimeMillis() / 1000;
}

UpdateManager::Status UpdateManager::getStatus() const
{
    const std::lock_guard lock (statusLock);
    return { state, notice, progress, message };
}

void UpdateManager::checkIfDue()
{
    {
        const std::lock_guard lock (statusLock);
        // Only an Idle manager checks by itself, and more than the full interval must have passed.
        // Setting busy under the same lock as the test means that two quick callers queue one
        // check.
        if (! canCheck() || busy || state != Idle || currentTime() - lastCheck <= kCheckIntervalSeconds)
            return;
        busy = true;
    }
    enqueue ([this] { runCheck (false); });
}

// Ignores the interval and also runs from Failed or Available. The state changes before the job is
// queued, so getStatus shows Checking at once.
void UpdateManager::checkNow()
{
    {
        const std::lock_guard lock (statusLock);
        if (! canCheck() || busy || state == Downloading || state == Ready)
            return;
        busy = true;
        state = Checking;
        message.clear();
    }
    enqueue ([this] { runCheck (true); });
}

void UpdateManager::downloadAsync()
{
    {
        const std::lock_guard lock (statusLock);
        if (! notice.valid || state == Downloading || state == Ready)
            return;
        // Entering Downloading under the lock turns a second call away. A check may still be
        // running ahead of this job; it sees the state and leaves it alone.
        state = Downloading;
        progress = 0.0f;
        message.clear();
    }
    enqueue ([this] { runDownload(); });
}

void UpdateManager::skipVersion()
{
    const std::lock_guard lock (statusLock);
    // Later checks and the next start compare their notice with this text, so only this exact
    // version is passed over. Clearing the token keeps the skipped notice out of the state file.
    if (notice.valid)
        skippedVersion = notice.version;
    noticeToken.clear();
    state = Idle;
    message.clear();
    writeStateLocked();
}

// Hashes the installer again right before it is revealed, because the file may have changed on
// disk since it was found ready. The notice is copied first so that statusLock is not held during
// the hashing.
bool UpdateManager::startInstaller()
{
    Notice known;
    {
        const std::lock_guard lock (statusLock);
        known = notice;
    }
    if (! installerVerifies (known))
    {
        const std::lock_guard lock (statusLock);
        state = Failed;
        message = kMessageInstallerChanged;
        return false;
    }
    return config.revealInstaller != nullptr && config.revealInstaller (installerFileFor (known));
}

// Returns true once per version. The version is stored before returning, so neither the step from
// Available to Ready nor a restart repeats the announcement.
bool UpdateManager::takeAnnouncement()
{
    const std::lock_guard lock (statusLock);
    if ((state != Available && state != Ready) || ! notice.valid || notice.version == announcedVersion)
        return false;
    announcedVersion = notice.version;
    writeStateLocked();
    return true;
}

void UpdateManager::tourDone()
{
    const std::lock_guard lock (statusLock);
    tourSeen = config.currentVersion;
    writeStateLocked();
}

// Returns 0 when the tour was seen in this major.minor version or a later one, 1 when it was seen
// in an older one or an earlier installation shows, and 2 otherwise. Seen "1.2.3" with current
// "1.2.9" compares "1.2" with "1.2" and gives 0; with current "1.3.0" it gives 1.
int UpdateManager::tourState() const
{
    juce::String seen;
    {
        const std::lock_guard lock (statusLock);
        seen = tourSeen;
    }

    if (seen.isNotEmpty())
    {
        const auto majorMinor = [] (const juce::String& v)
        { return v.containsChar ('.') ? v.upToLastOccurrenceOf (".", false, false) : v; };
        return compareVersions (majorMinor (seen), majorMinor (config.currentVersion)) < 0 ? 1 : 0;
    }

    const auto now = currentTime();
    for (const auto& marker : config.installMarkers)
    {
        if (! marker.isDirectory())
            continue;

        auto created = birthTime (marker);
        if (! created)
        {
            // No creation time on this file system: the first sighting is stamped instead.
            const auto stamp = marker.getChildFile (kInstallStampName);
            // A missing or linked stamp takes the fallback size, which is above 64, and so is not
            // read. Such a stamp, or one without a plain number, is replaced by the current time,
            // and the folder then has age 0.
            if (regularFileSize (stamp).value_or (kMaxStateFileBytes + 1) <= 64)
                created = parseSeconds (readTextFileOrEmpty (stamp, 64));
            if (! created)
            {
                stamp.replaceWithText (juce::String (now));
                created = now;
            }
        }
        // One folder older than the limit is enough: at 601 seconds it counts as an earlier
        // installation, at 600 it does not yet.
        if (now - *created > kFirstRunSeconds)
            return 1;
    }
    return 2;
}

// Gives an empty File for an invalid notice, an unusable name or an unset download folder; callers
// must test for that before using the path.
juce::File UpdateManager::installerFileFor (const Notice& n) const
{
    const auto name = n.valid ? installerName (n.url) : juce::String();
    if (name.isEmpty() || config.downloadFolder == juce::File())
        return {};
    return config.downloadFolder.getChildFile (name);
}

bool UpdateManager::installerVerifies (const Notice& n) const
{
    const auto file = installerFileFor (n);
    // The cheap size test avoids hashing a file that cannot match. A missing file gives an empty
    // optional, which differs from every size and so fails here too.
    if (file == juce::File() || regularFileSize (file) != n.size)
        return false;
    return sha512HexOfFile (file, [this] { return cancelled.load(); }) == n.sha512;
}

bool UpdateManager::waitUntilIdle (int timeoutMs) const
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    for (;;)
    {
        {
            const std::lock_guard lock (queueLock);
            // The queue is looked at before the deadline, so a timeout of 0 still reports an idle
            // manager correctly.
            if (queue.empty() && runningJobs == 0)
                return true;
        }
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        juce::Thread::sleep (5);
    }
}

//==============================================================================
void UpdateManager::enqueue (std::function<void()> job)
{
    const std::lock_guard lock (queueLock);
    // Tested under queueLock: once the destructor has taken the worker away, a late call must not
    // start a new thread.
    if (cancelled)
        return;
    queue.push_back (std::move (job));
    if (worker == nullptr)
    {
        worker = std::make_unique<Worker> (*this);
        worker->startThread (juce::Thread::Priority::low);
    }
    worker->notify();
}

// Returns true only for status 200 and a reader that returns true. The stream lives on this stack
// frame, so its pointer is published and withdrawn under streamLock.
bool UpdateManager::fetch (const juce::String& address, const std::function<bool (juce::WebInputStream&)>& read)
{
    juce::WebInputStream stream (juce::URL (address), false);
    stream.withConnectionTimeout (kConnectTimeoutMs).withNumRedirectsToFollow (2);
    {
        const std::lock_guard lock (streamLock);
        if (cancelled)
            return false;
        currentStream = &stream;
    }

    const bool ok = stream.connect (nullptr) && stream.getStatusCode() == 200 && ! cancelled && read (stream);

    const std::lock_guard lock (streamLock);
    // The pointer is cleared before the stream goes out of scope, otherwise the destructor could
    // cancel a dead object.
    currentStream = nullptr;
    return ok;
}

// Runs on the worker. Network access, parsing and hashing happen without statusLock, and the
// result is then applied in one locked step. The manual flag only decides whether a failed fetch
// leaves a message.
void UpdateManager::runCheck (bool manual)
{
    {
        const std::lock_guard lock (statusLock);
        if (state == Idle || state == Failed)
            state = Checking;
    }

    juce::String token;
    bool fetched = false;
    if (! cancelled)
    {
        juce::MemoryBlock body;
        fetched = fetch (config.noticeUrl, [&body] (juce::WebInputStream& in)
        {
            juce::HeapBlock<char> buffer ((size_t) kReadPiece);
            // Reading goes on until the body exceeds the limit, so that an oversized answer can be
            // told from one that just fits; it then counts as not fetched.
            while (body.getSize() <= (size_t) kMaxNoticeBodyBytes)
            {
                const auto got = in.read (buffer.get(), kReadPiece);
                if (got <= 0)
                    break;
                body.append (buffer.get(), (size_t) got);
            }
            return body.getSize() <= (size_t) kMaxNoticeBodyBytes;
        });

        juce::var json;
        if (fetched && parseJsonSafely (std::string_view (static_cast<const char*> (body.getData()), body.getSize()), json)
            && json["notice"].isString())
            token = json["notice"].toString().trim();
    }

    // An answer without a usable notice leaves the token empty, which parses as invalid and so
    // means that there is no update.
    const auto parsed = parseUpdateNotice (token, config.publicKey, config.siteUrl);
    const bool newer = parsed.valid && compareVersions (parsed.version, config.currentVersion) > 0;
    const int found = newer ? (installerVerifies (parsed) ? Ready : Available) : Idle;

    const std::lock_guard lock (statusLock);
    // The time moves only after a successful fetch, so an unreachable server does not use up the
    // interval.
    if (fetched)
        lastCheck = currentTime();
    if (state == Downloading)
    {
        // A download started meanwhile owns the state.
    }
    else if (newer && parsed.version != skippedVersion)
    {
        notice = parsed;
        noticeToken = token;
        state = found;
        message.clear();
    }
    else if (state == Checking)
    {
        state = Idle;
        message = manual && ! fetched ? juce::String (kMessageUnreachable) : juce::String();
    }
    busy = false;
    writeStateLocked();
}

bool UpdateManager::prepareDownloadFolder() const
{
    return preparePrivateFolder (config.downloadFolder);
}

void UpdateManager::runDownload()
{
    Notice target;
    {
        const std::lock_guard lock (statusLock);
        target = notice;
        state = Downloading;
    }

    // A matching installer from an earlier run is used as it is, without network access.
    if (installerVerifies (target))
    {
        const std::lock_guard lock (statusLock);
        state = Ready;
        progress = 1.0f;
        message.clear();
        return;
    }

    const auto installer = installerFileFor (target);
    // Data for "setup.run" goes to "setup.part" and takes the final name only after the length and
    // digest have matched.
    const auto part = installer.withFileExtension ("part");
    std::int64_t received = 0;
    juce::String digest;
    bool written = false;

    if (installer != juce::File() && prepareDownloadFolder())
    {
        // FileOutputStream appends to an existing file, so leftovers of an earlier attempt would
        // end up in front of the new data.
        part.deleteFile();
        auto out = std::make_unique<juce::FileOutputStream> (part, (size_t) kWriteBuffer);
        if (out->openedOk())
        {
            crypto::Sha512 sha;
            bool writeOk = true;
            fetch (target.url, [&] (juce::WebInputStream& in)
            {
                juce::HeapBlock<char> buffer ((size_t) kReadPiece);
                while (! cancelled && received <= target.size)
                {
                    // Never more than one byte past the expected size.
                    const auto wanted = (int) std::min<std::int64_t> (kReadPiece, target.size + 1 - received);
                    // With a size of 100, the first request asks for 101 bytes. If exactly 100
                    // arrive, the next asks for 1 and meets the end; if 101 arrive, the loop ends
                    // and the length test below fails.
                    const auto got = in.read (buffer.get(), wanted);
                    if (got <= 0)
                        break;
                    if (! out->write (buffer.get(), (size_t) got))
                    {
                        writeOk = false;
                        break;
                    }
                    sha.update (buffer.get(), (size_t) got);
                    received += got;

                    const std::lock_guard lock (statusLock);
                    progress = (float) std::min (1.0, (double) received / (double) target.size);
                }
                return true;
            });
            // The last bytes may still be in the stream's buffer, so a full disk can show up only
            // in this flush; the status is read after it.
            out->flush();
            written = writeOk && out->getStatus().wasOk();
            digest = sha.finishHex();
        }
    }

    // The move comes last in the chain, so it happens only when everything before it holds. The
    // output stream is already closed, as its block has ended.
    const bool ok = written && received == target.size && digest == target.sha512 && part.moveFileTo (installer);
    if (! ok)
        part.deleteFile();

    const std::lock_guard lock (statusLock);
    if (ok)
    {
        state = Ready;
        progress = 1.0f;
        message.clear();
    }
    else
    {
        state = Failed;
        // For a size of 100, stopping at 40 bytes reports an incomplete download, while 100 bytes
        // with another digest, or 101 bytes, report a mismatch.
        message = received >= target.size ? kMessageMismatch : kMessageIncomplete;
    }
}

//==============================================================================
juce::String UpdateManager::siteHost() const
{
    const auto host = juce::URL (config.siteUrl.isNotEmpty() ? config.siteUrl : config.noticeUrl).getDomain();
    return host.isNotEmpty() ? host : juce::String ("the update server");
}

// The constructor calls this with statusLock held. A missing, linked or oversized state file
// leaves the cleared values, and a check time of 0 makes the next check due.
void UpdateManager::loadState()
{
    lastCheck = 0;
    skippedVersion.clear();
    announcedVersion.clear();
    tourSeen.clear();

    const auto size = regularFileSize (config.stateFile);
    if (! size || *size > kMaxStateFileBytes)
        return;

    juce::String storedToken;
    for (const auto& line : juce::StringArray::fromLines (readTextFileOrEmpty (config.stateFile, kMaxStateFileBytes)))
    {
        if (! line.containsChar ('='))
            continue;
        const auto key = line.upToFirstOccurrenceOf ("=", false, false).trim();
        // Splitting at the first "=" keeps later ones in the value. Unknown keys are ignored, and
        // of a repeated key the last line counts.
        const auto value = line.fromFirstOccurrenceOf ("=", false, false).trim();
        if (key == "update_checked")
            lastCheck = parseSeconds (value).value_or (0);
        else if (key == "update_skipped")
            skippedVersion = value;
        else if (key == "update_announced")
            announcedVersion = value;
        else if (key == "update_notice")
            storedToken = value;
        else if (key == "tour_seen")
            tourSeen = value;
    }

    if (! config.keyValid || storedToken.isEmpty())
        return;
    // The file stores the signed token, not its fields, so a restored notice passes the same
    // checks as a fetched one. It is dropped once the running version has caught up with it.
    auto stored = parseUpdateNotice (storedToken, config.publicKey, config.siteUrl);
    if (stored.valid && compareVersions (stored.version, config.currentVersion) > 0 && stored.version != skippedVersion)
    {
        // installerVerifies takes no lock of its own, so it can be called while statusLock is
        // held.
        state = installerVerifies (stored) ? Ready : Available;
        notice = std::move (stored);
        noticeToken = storedToken;
    }
}

// The caller must hold statusLock. The whole file is rewritten each time, so a new value needs a
// line here and a matching key in loadState.
void UpdateManager::writeStateLocked() const
{
    if (config.stateFile == juce::File())
        return;

    juce::String text;
    text << "update_checked=" << juce::String (lastCheck) << "\r\n"
         << "update_skipped=" << skippedVersion << "\r\n"
         << "update_announced=" << announcedVersion << "\r\n"
         << "update_notice=" << noticeToken << "\r\n"
         << "tour_seen=" << tourSeen << "\r\n";

    config.stateFile.getParentDirectory().createDirectory();
    config.stateFile.replaceWithText (text, false, false, nullptr);
}

} // namespace nemra

#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace nemra
{

/** The product's version, shown by the editor and compared with update notices. */
inline constexpr const char* kProductVersion = "2.0.0";

/** -1, 0 or 1: both versions split at "."; part by part the leading digits' value (0 when
    none; a missing part counts 0); the first difference decides. */
int compareVersions (const juce::String& a, const juce::String& b);

/** Base64url without padding: false for empty text or any character outside A-Z, a-z, 0-9,
    "-" and "_"; otherwise the standard decoder's result. */
bool decodeBase64Url (const juce::String& text, juce::MemoryBlock& bytes);

/** True only for exactly 64 hexadecimal characters, decoded pairwise into `key`. */
bool decodeHexKey (const juce::String& text, std::array<std::uint8_t, 32>& key);

/** The value as a whole number: an int, an int64, or a whole double within +-9e15. */
std::optional<std::int64_t> jsonInteger (const juce::var& value);

/** SHA-512 of a regular file's contents as lower-case hexadecimal, read in 65,536-byte pieces;
    empty when the file cannot be read, or when `shouldStop` (asked before each piece) said stop. */
juce::String sha512HexOfFile (const juce::File& file, const std::function<bool()>& shouldStop = {});

/** Finds, downloads and verifies newer versions of the plug-in and remembers what the user has
    seen. Network and file work runs on one worker thread, "Nemra update", fed by a job queue;
    every public operation may be called from any thread and returns at once, except
    startInstaller, which verifies the installer on the caller's thread. */
class UpdateManager
{
public:
    struct Config
    {
        juce::String noticeUrl;
        /** Installer addresses must begin with this (scheme, host and "/"); empty accepts none. */
        juce::String siteUrl;
        std::array<std::uint8_t, 32> publicKey {};
        /** False leaves the service dormant: no check ever runs. */
        bool keyValid = false;
        juce::String currentVersion = kProductVersion;
        juce::File stateFile;
        /** A private per-user folder; created with mode 0700, refused when it is a link. */
        juce::File downloadFolder;
        /** Folders whose age tells a first run from an update. */
        juce::Array<juce::File> installMarkers;
        /** Seconds since 1970. */
        std::function<std::int64_t()> now;
        /** Shows the verified installer to the user; never runs it. */
        std::function<bool (const juce::File&)> revealInstaller;
    };

    struct Notice
    {
        bool valid = false;
        juce::String version, url, sha512, date;
        std::int64_t size = 0;
        juce::StringArray notes;
    };

    enum State : int
    {
        Idle = 0,
        Checking = 1,
        Available = 2,
        Downloading = 3,
        Ready = 4,
        Failed = 5,
    };

    struct Status
    {
        int state = Idle;
        Notice notice;
        float progress = 0.0f;
        juce::String message;
    };

    static constexpr std::int64_t kCheckIntervalSeconds = 71999;
    static constexpr std::int64_t kMaxInstallerBytes = 536870912;
    static constexpr int kMaxTokenLength = 16384;
    static constexpr int kMaxNoticeBodyBytes = 65536;
    static constexpr int kConnectTimeoutMs = 10000;

    static constexpr const char* kMessageUnreachable = "Could not reach the update server.";
    static constexpr const char* kMessageIncomplete =
        "The download did not finish. Check the internet connection and try again.";
    static constexpr const char* kMessageMismatch =
        "The downloaded file did not match the update notice, so it was deleted. Try again later.";
    static constexpr const char* kMessageInstallerChanged =
        "The downloaded installer is missing or changed. Download it again.";

    /** Builds the manager and loads its state file. */
    explicit UpdateManager (Config config);
    /** Cancels the running job and waits until the worker has ended, however long that takes (a
        stop that gave up would kill it): a transfer is cancelled at once, the installer's hash
        stops between pieces, and a download cut short leaves no file behind. */
    ~UpdateManager();

    /** The process-wide manager; null while it is being built and once the library is
        unloading. */
    static UpdateManager* instance();

    Status getStatus() const;
    /** Queues a check when the key is valid and an address is known, nothing is busy, the state
        is Idle and the last successful check is more than 71,999 s old. Failures stay silent. */
    void checkIfDue();
    /** Queues a check unless the key is invalid or no address is known, a check is busy or the
        state is Downloading or Ready. A failed fetch ends Idle with kMessageUnreachable. */
    void checkNow();
    /** Queues the download of a known valid notice's installer, unless one runs or is Ready. */
    void downloadAsync();
    /** Forgets the known notice's version for good: state Idle, state file written. */
    void skipVersion();
    /** Verifies the installer again and reveals it to the user; false (state Failed) when it
        is missing or changed. Runs on the caller's thread. */
    bool startInstaller();
    /** True once per version while a newer version is Available or Ready. */
    bool takeAnnouncement();
    void tourDone();
    /** 0 nothing to show, 1 what's new, 2 first run. */
    int tourState() const;
    /** Whether the maker's key is valid, so checks can run at all. */
    bool hasValidKey() const noexcept { return config.keyValid; }
    /** Whether the build has both what a check needs: the maker's key and a notice address. */
    bool canCheck() const noexcept { return config.keyValid && config.noticeUrl.isNotEmpty(); }
    /** The host name of the maker's site ("the update server" when none is configured). */
    juce::String siteHost() const;

    /** The installer file of a notice inside the download folder; the empty file when the
        notice's address names no usable file. */
    juce::File installerFileFor (const Notice& notice) const;
    /** True when the notice is valid and its installer exists with its size and digest; false
        once the manager is being destroyed (the hash stops). */
    bool installerVerifies (const Notice& notice) const;
    /** Waits until the queue is empty and no job runs; false on time-out. */
    bool waitUntilIdle (int timeoutMs) const;

private:
    class Worker;

    void loadState();
    void writeStateLocked() const;
    void enqueue (std::function<void()> job);
    void runCheck (bool manual);
    void runDownload();
    /** GET with the stream registered for cancellation; `read` runs only on status 200. */
    bool fetch (const juce::String& address, const std::function<bool (juce::WebInputStream&)>& read);
    bool prepareDownloadFolder() const;
    std::int64_t currentTime() const;

    const Config config;

    mutable std::mutex statusLock;
    std::int64_t lastCheck = 0;
    juce::String skippedVersion, announcedVersion, tourSeen;
    int state = Idle;
    Notice notice;
    juce::String noticeToken;
    float progress = 0.0f;
    juce::String message;
    bool busy = false;

    mutable std::mutex queueLock;
    std::deque<std::function<void()>> queue;
    std::unique_ptr<Worker> worker;
    int runningJobs = 0;

    std::mutex streamLock;
    juce::WebInputStream* currentStream = nullptr;

    std::atomic<bool> cancelled { false };

    JUCE_DECLARE_NON_COPYABLE (UpdateManager)
};

/** Parses and verifies a notice token against the maker's key; every failure gives an invalid
    notice with empty fields. `siteUrl` is the prefix installer addresses must begin with. */
UpdateManager::Notice parseUpdateNotice (const juce::String& token, const std::array<std::uint8_t, 32>& key,
                                         const juce::String& siteUrl);

/** The plug-in's own configuration: build settings, NEMRA_UPDATE_URL and NEMRA_UPDATE_STATE. */
UpdateManager::Config pluginConfig();

/** Owns the process-wide manager; deleted when the framework shuts down. */
class UpdateHolder final : public juce::DeletedAtShutdown
{
public:
    UpdateHolder();
    ~UpdateHolder() override;

    std::unique_ptr<UpdateManager> manager;
};

} // namespace nemra

/*
 * Drives the updater from check to installer against a local HTTP server, with signed notices, a
 * temporary folder and a clock the tests control. The fixture serves an installer of random bytes
 * and signs notices that name its size and digest. A test sets up the notice and the state file
 * first and then creates a `Manager`, because a new manager picks up the saved state. It starts
 * the work, waits in settle(), and looks at the status, the files on disk and the number of
 * requests. Some tests hold back the server's reply to observe a manager that is still busy.
 */
#include "update/UpdateCrypto.h"
#include "update/UpdateManager.h"
#include "UpdateTestSupport.h"
#include "TestSupport.h"

#include "plugin/NemraProcessor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace updateManagerTests
{

namespace
{

using Manager = nemra::UpdateManager;
using nemra::test::LocalHttpServer;
using nemra::test::TestSigner;

// The starting time of the test clock, in whole seconds.
constexpr std::int64_t kStart = 1'800'000'000;

class UpdateManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = nemra::test::makeTempFolder ("nemra-update");
        ASSERT_NE (folder, juce::File());

        // A fixed seed gives the same 200,000 bytes in each run, so size and digest are the same
        // too.
        juce::Random random (42);
        installer.setSize (200000);
        for (size_t i = 0; i < installer.getSize(); ++i)
            installer[i] = (char) random.nextInt (256);
        // The digest is taken from the bytes served below. Tests that serve a damaged body keep
        // this digest in the notice, which is how the mismatch arises.
        nemra::crypto::Sha512 sha;
        sha.update (installer.getData(), installer.getSize());
        installerSha = sha.finishHex();
        server.set ("/files/Nemra-2.1.0.pkg", 200, installer);
    }

    void TearDown() override { folder.deleteRecursively(); }

    Manager::Config config()
    {
        Manager::Config c;
        c.noticeUrl = server.url ("/latest.json");
        c.siteUrl = server.url ("/");
        c.publicKey = signer.publicKey;
        c.keyValid = true;
        c.currentVersion = "2.0.0";
        c.stateFile = folder.getChildFile ("config/state.txt");
        c.downloadFolder = folder.getChildFile ("cache/update");
        // Reads `clock` at each call, so a test can move time forward under a living manager. The
        // callbacks capture the fixture, so a manager must not outlive it.
        c.now = [this] { return clock; };
        // Records the file instead of showing it, which lets tests count how often an installer
        // was revealed.
        c.revealInstaller = [this] (const juce::File& f) { revealed.add (f); return true; };
        return c;
    }

    // Builds and signs the notice for one version, with the real installer's digest unless another
    // is given. The same version has to produce the same text each time, since
    // CheckFindsNewerVersionsOnly compares the stored notice with a freshly made one.
    juce::String token (const juce::String& version, const juce::String& sha = {})
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("v", 1);
        o->setProperty ("typ", "update");
        o->setProperty ("size", (juce::int64) installer.getSize());
        o->setProperty ("version", version);
        o->setProperty ("url", server.url ("/files/Nemra-" + version + ".pkg"));
        o->setProperty ("sha512", sha.isNotEmpty() ? sha : installerSha);
        o->setProperty ("date", "2026-12-01");
        o->setProperty ("notes", juce::Array<juce::var> { "Better" });
        // The `var` takes a counted reference to the object, so nothing needs deleting here.
        return signer.token (juce::JSON::toString (juce::var (o), true));
    }

    void serveNotice (const juce::String& version, const juce::String& sha = {})
    {
        server.set ("/latest.json", 200, "{\"notice\": \"" + token (version, sha) + "\"}");
    }

    // Waits up to 15 seconds for the background work to end, then returns the state. A timeout
    // marks the test as failed but does not stop it, so the caller's own checks still run.
    static int settle (Manager& m)
    {
        EXPECT_TRUE (m.waitUntilIdle (15000));
        return m.getStatus().state;
    }

    // Returns the text after "key=" from the state file. "<missing>" tells an absent key from one
    // stored without a value. Matching includes the "=", so a key that merely begins the same way
    // is not taken.
    juce::String stateValue (const juce::String& key) const
    {
        for (const auto& line : juce::StringArray::fromLines (folder.getChildFile ("config/state.txt").loadFileAsString()))
            if (line.startsWith (key + "="))
                return line.fromFirstOccurrenceOf ("=", false, false);
        return "<missing>";
    }

    // Replaces the whole state file. The folder is created first because several tests delete
    // everything between cases.
    void writeState (const juce::String& text) const
    {
        folder.getChildFile ("config").createDirectory();
        folder.getChildFile ("config/state.txt").replaceWithText (text);
    }

    juce::File folder;
    // Declared before `server`, so it is destroyed after it and a reply handler still waiting on
    // it does not lose it.
    juce::WaitableEvent release; // holds the server's replies back while set up so
    LocalHttpServer server;
    TestSigner signer;
    juce::MemoryBlock installer;
    juce::String installerSha;
    std::int64_t clock = kStart;
    juce::Array<juce::File> revealed;
};

TEST_F (UpdateManagerTest, CheckFindsNewerVersionsOnly)
{
    struct Case
    {
        const char* version;
        const char* skipped;
        bool installerPresent;
        int expected;
    };
    const Case cases[] = {
        { "2.1.0", "", false, Manager::Available },
        { "2.1.0", "", true, Manager::Ready },
        { "2.0.0", "", false, Manager::Idle },
        { "1.9.9", "", false, Manager::Idle },
        { "2.1.0", "2.1.0", false, Manager::Idle },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.version + juce::String (" skipped ") + c.skipped);
        // Each case starts from an empty folder; otherwise an installer or notice from the case
        // before would change the result.
        folder.deleteRecursively();
        writeState (juce::String ("update_skipped=") + c.skipped + "\r\n");
        if (c.installerPresent)
        {
            // An installer with the right bytes is already in the download folder, so the check
            // goes straight to Ready without a download.
            folder.getChildFile ("cache/update").createDirectory();
            folder.getChildFile ("cache/update/Nemra-2.1.0.pkg").replaceWithData (installer.getData(), installer.getSize());
        }
        serveNotice (c.version);

        Manager m (config());
        m.checkNow();
        EXPECT_EQ (settle (m), c.expected);
        const auto status = m.getStatus();
        EXPECT_EQ (status.message, "");
        // The time of the check is saved in each case, also when nothing newer was found.
        EXPECT_EQ (stateValue ("update_checked"), juce::String (kStart));
        if (c.expected != Manager::Idle)
        {
            EXPECT_EQ (status.notice.version, c.version);
            EXPECT_EQ (status.notice.notes, juce::StringArray ("Better"));
            EXPECT_EQ (stateValue ("update_notice"), token (c.version));
        }
    }
}

TEST_F (UpdateManagerTest, FailedDueChecksStaySilent)
{
    struct Case
    {
        const char* what;
        int status;
        juce::String body;
        bool fetched;
    };
    const Case cases[] = {
        { "not found", 404, "{}", false },
        { "body too large", 200, "{\"notice\": \"" + juce::String::repeatedString ("A", 65536) + "\"}", false },
        { "broken JSON", 200, "{\"notice\": ", true },
        { "deep JSON", 200, juce::String::repeatedString ("[", 60000), true },
        { "deep JSON behind a single-quoted string", 200, "['\"'," + juce::String::repeatedString ("[", 60000), true },
        { "ends inside a number", 200, "{\"notice\": -", true },
        { "no notice", 200, "{\"other\": 1}", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A last check at second 5 lies far in the past, so the check is due.
        writeState ("update_checked=5\r\n");
        server.set ("/latest.json", c.status, c.body);

        Manager m (config());
        m.checkIfDue();
        EXPECT_EQ (settle (m), Manager::Idle);
        EXPECT_EQ (m.getStatus().message, "");
        // The check time moves on whenever a reply was fetched, even an unusable one. A failed
        // transfer leaves it at 5, so the next due check can try again.
        EXPECT_EQ (stateValue ("update_checked"), c.fetched ? juce::String (kStart) : "5");
    }
}

TEST_F (UpdateManagerTest, FailedManualCheckSaysSo)
{
    server.set ("/latest.json", 500, "{}");
    // Same failure as a due check, but the user asked for this one, so a message appears while the
    // state still returns to Idle.
    Manager m (config());
    m.checkNow();
    EXPECT_EQ (settle (m), Manager::Idle);
    EXPECT_EQ (m.getStatus().message, Manager::kMessageUnreachable);

    // An unreachable server (nothing listens on the port any more) says the same.
    auto c = config();
    c.noticeUrl = "http://127.0.0.1:1/latest.json";
    Manager unreachable (c);
    unreachable.checkNow();
    EXPECT_EQ (settle (unreachable), Manager::Idle);
    EXPECT_EQ (unreachable.getStatus().message, Manager::kMessageUnreachable);
}

TEST_F (UpdateManagerTest, DownloadVerifiesSizeAndDigest)
{
    // The signed size stays 200,000 while the bodies have 199,999, 200,000 and 200,001 bytes. Only
    // the short one counts as incomplete; an extra byte is reported as a mismatch, like altered
    // content.
    juce::MemoryBlock shortBody (installer.getData(), installer.getSize() - 1);
    juce::MemoryBlock wrongBody (installer);
    wrongBody[1000] = (char) (wrongBody[1000] ^ 0x55);
    juce::MemoryBlock longBody (installer);
    longBody.append ("x", 1);

    struct Case
    {
        const char* what;
        juce::MemoryBlock body;
        int expected;
        juce::String message;
    };
    const Case cases[] = {
        { "right bytes", installer, Manager::Ready, "" },
        { "one byte short", shortBody, Manager::Failed, Manager::kMessageIncomplete },
        { "wrong bytes", wrongBody, Manager::Failed, Manager::kMessageMismatch },
        { "one byte more", longBody, Manager::Failed, Manager::kMessageMismatch },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        folder.deleteRecursively();
        serveNotice ("2.1.0");
        server.set ("/files/Nemra-2.1.0.pkg", 200, c.body);

        Manager m (config());
        m.checkNow();
        ASSERT_EQ (settle (m), Manager::Available);
        m.downloadAsync();
        EXPECT_EQ (settle (m), c.expected);

        const auto status = m.getStatus();
        EXPECT_EQ (status.message, c.message);
        const auto downloads = folder.getChildFile ("cache/update");
        // The partial file must be gone after success and after failure, and the final name may
        // exist only once the bytes have been verified.
        EXPECT_FALSE (downloads.getChildFile ("Nemra-2.1.0.part").exists());
        EXPECT_EQ (downloads.getChildFile ("Nemra-2.1.0.pkg").existsAsFile(), c.expected == Manager::Ready);
        if (c.expected == Manager::Ready)
        {
            EXPECT_EQ (status.progress, 1.0f);
            struct stat info {};
            ASSERT_EQ (::stat (downloads.getFullPathName().toRawUTF8(), &info), 0);
            // The download folder is open to its owner alone, so other accounts on the machine
            // cannot swap the installer.
            EXPECT_EQ (info.st_mode & 0777, 0700u);
        }
    }
}

TEST_F (UpdateManagerTest, DownloadRefusesALinkedFolder)
{
    const auto elsewhere = folder.getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());
    folder.getChildFile ("cache").createDirectory();
    // The download folder is now a link to another place. The download has to fail before the
    // first request, and nothing may be written through the link.
    ASSERT_TRUE (elsewhere.createSymbolicLink (folder.getChildFile ("cache/update"), true));

    serveNotice ("2.1.0");
    Manager m (config());
    m.checkNow();
    ASSERT_EQ (settle (m), Manager::Available);
    m.downloadAsync();
    EXPECT_EQ (settle (m), Manager::Failed);
    EXPECT_EQ (server.requestsFor ("/files/Nemra-2.1.0.pkg"), 0);
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (UpdateManagerTest, InstallerIsVerifiedAgainAndRevealedNeverRun)
{
    serveNotice ("2.1.0");
    Manager m (config());
    m.checkNow();
    settle (m);
    m.downloadAsync();
    ASSERT_EQ (settle (m), Manager::Ready);

    const auto file = folder.getChildFile ("cache/update/Nemra-2.1.0.pkg");
    EXPECT_TRUE (m.startInstaller());
    EXPECT_EQ (revealed, juce::Array<juce::File> { file });

    // The file changes after it was verified, so the digest has to be computed again at the moment
    // of starting. The count below stays at 1: the changed file is not revealed.
    file.appendText ("tampered");
    EXPECT_FALSE (m.startInstaller());
    EXPECT_EQ (m.getStatus().state, Manager::Failed);
    EXPECT_EQ (m.getStatus().message, Manager::kMessageInstallerChanged);
    EXPECT_EQ (revealed.size(), 1);
}

TEST_F (UpdateManagerTest, QueueingRules)
{
    serveNotice ("2.1.0");

    // Due checks: at most one every 20 hours.
    writeState ("update_checked=" + juce::String (kStart) + "\r\n");
    {
        Manager m (config());
        // 19 hours are 68,400 s, short of the 72,000 s that make 20 hours. The second attempt
        // falls exactly on the limit and goes through.
        clock = kStart + 19 * 3600;
        m.checkIfDue();
        settle (m);
        EXPECT_EQ (server.requestsFor ("/latest.json"), 0);
        clock = kStart + 72000;
        m.checkIfDue();
        EXPECT_EQ (settle (m), Manager::Available);
        EXPECT_EQ (server.requestsFor ("/latest.json"), 1);
        m.checkIfDue(); // not Idle any more
        settle (m);
        EXPECT_EQ (server.requestsFor ("/latest.json"), 1);
    }

    // A second manual check while one is busy does nothing.
    {
        // Holds the reply until `release` is signalled, which keeps the manager in Checking while
        // the extra calls are made. The wait ends by itself after 10 seconds.
        server.beforeReply = [this] (const juce::String&) { release.wait (10000); };
        // Removes the notice and check time saved by the block above, so the new manager starts at
        // Idle.
        folder.getChildFile ("config/state.txt").deleteFile();
        Manager m (config());
        m.checkNow();
        EXPECT_EQ (m.getStatus().state, Manager::Checking);
        m.checkNow();
        m.checkIfDue();
        release.signal();
        settle (m);
        server.beforeReply = nullptr;
        // Counts run on through the whole test: one request from the first block and one from this
        // block, although three checks were asked for.
        EXPECT_EQ (server.requestsFor ("/latest.json"), 2);
    }

    // Downloads need a valid notice; checks wait while a download runs or is ready.
    {
        folder.getChildFile ("config/state.txt").deleteFile();
        Manager m (config());
        // No check has supplied a notice yet, so there is nothing to download and no request goes
        // out.
        m.downloadAsync();
        settle (m);
        EXPECT_EQ (m.getStatus().state, Manager::Idle);
        EXPECT_EQ (server.requestsFor ("/files/Nemra-2.1.0.pkg"), 0);

        m.checkNow();
        settle (m);
        // Set only after the check has finished, so that it is the download that gets held back.
        server.beforeReply = [this] (const juce::String&) { release.wait (10000); };
        m.downloadAsync();
        EXPECT_EQ (m.getStatus().state, Manager::Downloading);
        m.checkNow();
        m.downloadAsync();
        release.signal();
        EXPECT_EQ (settle (m), Manager::Ready);
        server.beforeReply = nullptr;
        m.checkNow();
        settle (m);
        // The third request is this block's first check. Those made during the download and in
        // Ready added none, and the second downloadAsync() did not fetch the file again.
        EXPECT_EQ (server.requestsFor ("/latest.json"), 3);
        EXPECT_EQ (server.requestsFor ("/files/Nemra-2.1.0.pkg"), 1);
    }

    // Without a key the service stays dormant.
    auto c = config();
    c.keyValid = false;
    Manager dormant (c);
    dormant.checkNow();
    dormant.checkIfDue();
    settle (dormant);
    EXPECT_EQ (server.requestsFor ("/latest.json"), 3);
}

TEST_F (UpdateManagerTest, StateSurvivesARestart)
{
    serveNotice ("2.1.0");
    {
        Manager m (config());
        m.checkNow();
        ASSERT_EQ (settle (m), Manager::Available);
        // The announcement can be taken once per version. The mark is saved, so the manager
        // created below, which stands for a restart, does not announce it again.
        EXPECT_TRUE (m.takeAnnouncement());
        EXPECT_FALSE (m.takeAnnouncement());
        m.tourDone();
    }
    {
        Manager m (config());
        const auto status = m.getStatus();
        EXPECT_EQ (status.state, Manager::Available);
        EXPECT_EQ (status.notice.version, "2.1.0");
        EXPECT_FALSE (m.takeAnnouncement());
        EXPECT_EQ (m.tourState(), 0);

        // Skipping drops the stored notice and remembers the version, while the announcement and
        // tour entries remain.
        m.skipVersion();
        EXPECT_EQ (m.getStatus().state, Manager::Idle);
        EXPECT_EQ (stateValue ("update_skipped"), "2.1.0");
        EXPECT_EQ (stateValue ("update_notice"), "");
        EXPECT_EQ (stateValue ("update_announced"), "2.1.0");
        EXPECT_EQ (stateValue ("tour_seen"), "2.0.0");
    }
    const auto lines = juce::StringArray::fromTokens (folder.getChildFile ("config/state.txt").loadFileAsString(), "\n", "");
    // Splitting at line feeds leaves one empty piece after the last line, hence 6 pieces for 5
    // lines.
    EXPECT_EQ (lines.size(), 6); // five lines, each ending with CR LF
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE (lines[i].endsWith ("\r")) << i;

    Manager afterSkip (config());
    EXPECT_EQ (afterSkip.getStatus().state, Manager::Idle);
}

TEST_F (UpdateManagerTest, TourState)
{
    const auto marker = folder.getChildFile ("marker");
    struct Case
    {
        const char* seen;
        const char* current;
        bool marker;
        std::int64_t markerAge;
        int expected;
    };
    // A patch step such as 2.0.0 to 2.0.1 gives 0, and so does going back to an older version; a
    // minor or major step gives 1.
    const Case cases[] = {
        { "2.0.0", "2.0.1", false, 0, 0 }, { "1.9.0", "2.0.0", false, 0, 1 }, { "2.0.0", "2.1.0", false, 0, 1 },
        { "2.1.0", "2.0.0", false, 0, 0 }, { "", "2.0.0", false, 0, 2 },       { "", "2.0.0", true, 1000, 1 },
        { "", "2.0.0", true, 0, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.seen) + " / " + c.current);
        // Recreated for each case, so its time on disk is the present.
        marker.deleteRecursively();
        if (c.marker)
            marker.createDirectory();
        writeState (juce::String ("tour_seen=") + c.seen + "\r\n");

        auto cfg = config();
        cfg.currentVersion = c.current;
        cfg.installMarkers = { folder.getChildFile ("missing"), marker };
        const auto realNow = juce::Time::currentTimeMillis() / 1000;
        // The marker's age is made by moving the clock, not the file: with 1000 the marker looks
        // 1,000 seconds old and the result is 1, with 0 it looks brand new and the result is 2.
        // Real time is needed here because file times follow it.
        cfg.now = [realNow, c] { return realNow + c.markerAge; };
        EXPECT_EQ (Manager (cfg).tourState(), c.expected);
    }
}

TEST_F (UpdateManagerTest, ShutDownCancelsARunningTransfer)
{
    // The server holds its reply until the test releases it, after the manager is gone: a shut-down
    // that waited for the transfer instead of cancelling it would let the hold time out.
    juce::WaitableEvent asked, answered;
    std::atomic<bool> heldUntilReleased { false };
    server.beforeReply = [&] (const juce::String&)
    {
        asked.signal();
        // wait() returns false on a timeout, so this records whether the reply was freed by the
        // signal or merely ran out of time.
        heldUntilReleased = release.wait (60000);
        answered.signal();
    };
    serveNotice ("2.1.0");
    {
        Manager m (config());
        m.checkNow();
        // Without this the manager could be destroyed before its request reached the server, and
        // nothing would be cancelled.
        ASSERT_TRUE (asked.wait (60000)); // the transfer is running
    }
    release.signal();
    // The handler uses local variables of this test, so it must have finished before they go out
    // of scope.
    ASSERT_TRUE (answered.wait (60000));
    EXPECT_TRUE (heldUntilReleased.load());
    server.beforeReply = nullptr;
}

TEST (UpdateService, ProcessorUsesItsOwnManagerOrTheProcessWideOne)
{
    auto* shared = nemra::UpdateManager::instance();
    ASSERT_NE (shared, nullptr);
    EXPECT_EQ (nemra::UpdateManager::instance(), shared);

    NemraProcessor processor;
    EXPECT_EQ (processor.getUpdateManager(), shared);

    Manager own (Manager::Config {});
    // A manager set on the processor takes precedence over the shared one, which lets a test use
    // its own.
    processor.updateManager = &own;
    EXPECT_EQ (processor.getUpdateManager(), &own);

    // Built without a maker key, the plug-in's service never checks.
    const auto config = nemra::pluginConfig();
    EXPECT_EQ (config.currentVersion, "2.0.0");
    EXPECT_TRUE (config.downloadFolder.getFullPathName().endsWith ("/.cache/Nemra/update"));
}

} // namespace

} // namespace updateManagerTests

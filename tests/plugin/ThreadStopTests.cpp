// The threads the plug-in starts are stopped by asking them and then waiting until they have
// ended: none is ever killed, however long its current step takes.
#include "ProcessState.h"
#include "TestSupport.h"
#include "engine/sample/BuiltinWavetables.h"
#include "factory/FactoryInstaller.h"
#include "factory/PresetBuilder.h"
#include "model/ContentLocations.h"
#include "model/PresetFile.h"
#include "tools/LabTools.h"
#include "tools/SoundIndex.h"
#include "update/UpdateManager.h"
#include "update/UpdateTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace threadStopTests
{

namespace
{

using namespace nemra;

/** What JUCE logs while it lives; juce::Thread logs "!! killing thread by force !!" before it
    kills a thread whose stop ran out of time. */
class LogCapture final : public juce::Logger
{
public:
    LogCapture() { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger (nullptr); }

    juce::String text() const
    {
        const juce::ScopedLock sl (lock);
        return lines.joinIntoString ("\n");
    }

private:
    void logMessage (const juce::String& message) override
    {
        const juce::ScopedLock sl (lock);
        lines.add (message);
    }

    juce::CriticalSection lock;
    juce::StringArray lines;
};

/** A stop run on a thread of its own, so that several wait at once. */
class Stopper
{
public:
    explicit Stopper (std::function<void()> stop)
        : thread ([this, stop = std::move (stop)] { stop(); returned = true; })
    {
    }

    ~Stopper() { thread.join(); }

    std::atomic<bool> returned { false };

private:
    std::thread thread;
};

/** Holds the built-in table cache until `release`: generates a table the cache does not keep
    yet under a gate that waits at the first frame, with the cache locked. */
class TableCacheHold
{
public:
    TableCacheHold (juce::WaitableEvent& releaseEvent) : release (releaseEvent)
    {
        dsp::builtin::releaseUnusedWavetables();
        thread = std::thread ([this]
        {
            const dsp::ScopedStopGate gate ([this]
            {
                if (! holding.exchange (true))
                {
                    held.signal();
                    release.wait();
                }
                return false;
            });
            for (const auto& name : dsp::builtin::names())
                if (dsp::builtin::getWavetable (name) != nullptr && holding)
                    break;
            held.signal(); // every table kept already: nothing to hold
        });
    }

    ~TableCacheHold() { thread.join(); }

    juce::WaitableEvent held;
    std::atomic<bool> holding { false };

private:
    juce::WaitableEvent& release;
    std::thread thread;
};

/** Lets every hold go and waits for the Lab job when a check ends the test early. */
struct LetGo
{
    juce::WaitableEvent& release;

    ~LetGo()
    {
        release.signal();
        test::settleLabJobs();
    }
};

bool onThread (const char* name)
{
    const auto* thread = juce::Thread::getCurrentThread();
    return thread != nullptr && thread->getThreadName() == name;
}

// Each thread is held in a step that does not answer a stop for longer than any time-out a
// stop could plausibly be given (13 s), then let go: the installer and the sound index wait for
// the table cache, a Lab job and the update worker for the test. Every stop waits until its
// thread has let go and ended; none gives up and kills it.
TEST (PluginThreads, AStopWaitsForABusyThreadAndNeverKillsIt)
{
    constexpr int kHoldMs = 13000;
    const test::CleanHome home;
    juce::ScopedJuceInitialiser_GUI runtime;
    const LogCapture log;

    const auto presets = ContentLocations::instance().userFolder().getChildFile ("Presets");
    const auto factory = presets.getChildFile ("Factory");
    ASSERT_TRUE (factory.deleteRecursively());
    {
        // A preset whose built-in table the sound index asks the cache for when it reads it.
        PresetBuilder held ("Pad", "PD - Held");
        held.wavetable (0, "Glass", 0.5f, 1.0f);
        ASSERT_TRUE (presets.createDirectory());
        ASSERT_TRUE (writePresetFile (held.patch, presets.getChildFile ("Held.nemrapreset")));
    }

    test::LocalHttpServer server;
    server.set ("/notice", 200, juce::String ("{}"));
    juce::WaitableEvent release (true), jobHeld, updateHeld;
    UpdateManager::Config config;
    config.noticeUrl = server.url ("/notice");
    config.keyValid = true;
    config.now = [&]
    {
        // The worker asks the time once a check has fetched the notice.
        if (onThread ("Nemra update"))
        {
            updateHeld.signal();
            release.wait();
        }
        return std::int64_t (0);
    };
    auto updates = std::make_unique<UpdateManager> (config);

    {
        const TableCacheHold cache (release);
        const LetGo letGo { release };
        ASSERT_TRUE (cache.held.wait (60000));
        ASSERT_TRUE (cache.holding);

        FactoryInstaller::startIfNeeded (presets);
        ASSERT_NE (FactoryInstaller::current(), nullptr);
        // Its next step builds the first category, whose first preset asks for a table.
        EXPECT_TRUE (test::waitUntil ([&] { return factory.isDirectory(); }));

        auto& index = SoundIndex::instance();
        index.start();
        // Its next step reads the first preset, which asks for a table.
        EXPECT_TRUE (test::waitUntil ([&] { return ! index.entries().empty(); }));

        {
            const auto token = std::make_shared<LabJob>();
            ASSERT_TRUE (juce::Thread::launch ([token, &release, &jobHeld]
            {
                jobHeld.signal();
                release.wait();
            }));
        }
        ASSERT_TRUE (jobHeld.wait (60000));

        updates->checkNow();
        ASSERT_TRUE (updateHeld.wait (60000));

        {
            const Stopper installerStop ([] { FactoryInstaller::shutdown(); });
            const Stopper indexStop ([] { SoundIndex::shutdown(); });
            const Stopper jobStop ([] { LabJob::stopAll(); });
            const Stopper updateStop ([&updates] { updates.reset(); });

            juce::Thread::sleep (kHoldMs);
            // These two are held for certain; the installer and the index almost always.
            EXPECT_FALSE (jobStop.returned);
            EXPECT_FALSE (updateStop.returned);
            release.signal();
        }
    }

    EXPECT_FALSE (log.text().contains ("killing thread by force")) << log.text();
    EXPECT_EQ (FactoryInstaller::current(), nullptr) << "stopped before its end, and deleted";
    EXPECT_FALSE (factory.getChildFile (".version").exists());
    EXPECT_FALSE (SoundIndex::instance().isThreadRunning());
    EXPECT_EQ (LabJob::running(), 0);
}

} // namespace

} // namespace threadStopTests

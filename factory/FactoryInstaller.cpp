#include "factory/FactoryInstaller.h"

#include "engine/OfflineRender.h"
#include "engine/sample/BuiltinWavetables.h"
#include "fx/FxFactory.h"
#include "fx/FxType.h"
#include "model/ContentLocations.h"
#include "model/PresetFile.h"
#include "model/SafeText.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

namespace nemra
{
namespace
{

constexpr float kBoostCeilingVolume = 0.999f;
constexpr float kSilentPeakDb = -90.0f;
constexpr float kSmallestBoostDb = 0.5f;
constexpr std::int64_t kMaxMarkerBytes = 4096;

juce::File factoryFolderOf (const juce::File& presetsFolder)
{
    return presetsFolder.getChildFile ("Factory");
}

/** A decimal integer at the start of the text: optional sign, digits up to the first other
    character; no digits is 0. */
std::int64_t leadingInteger (const juce::String& text)
{
    auto p = text.getCharPointer();
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = (p.getAndAdvance() == '-');
    std::int64_t value = 0;
    for (; juce::CharacterFunctions::isDigit (*p); ++p)
        value = std::min<std::int64_t> (value * 10 + (*p - '0'), (std::int64_t) 1 << 40);
    return negative ? -value : value;
}

} // namespace

float factoryRmsTarget (const juce::String& category)
{
    for (const char* loud : { "Drum", "Drumkit", "Hit", "Loop" })
        if (category == loud)
            return -16.0f;
    return -18.0f;
}

float factoryBoostLevel (float gapDb)
{
    if (! (gapDb > kSmallestBoostDb))
        return 0.0f;
    return std::clamp (0.5f * std::pow (10.0f, gapDb / 40.0f), 0.5f, 1.0f);
}

bool needsFactoryInstall (const juce::File& presetsFolder)
{
    const auto marker = factoryFolderOf (presetsFolder).getChildFile (".version");
    juce::String text;
    if (! readTextFile (marker, text, kMaxMarkerBytes))
        return true;
    return leadingInteger (text.trim()) < kFactoryLibraryVersion;
}

bool FactoryPreset::write (const juce::File& categoryFolder, const std::function<bool()>& shouldStop)
{
    // A stop cuts the render short; a render cut short measures wrong, so nothing is written.
    const auto stopped = [&shouldStop] { return shouldStop != nullptr && shouldStop(); };
    const dsp::ScopedStopGate gate (stopped);

    const float rmsTarget = factoryRmsTarget (category);
    auto stats = measureAndTrimLevel (patch, rmsTarget, kFactoryPeakCeilingDb, {});
    if (stopped())
        return false;

    // The main volume is at its ceiling and the preset is still short of the targets: a Utility
    // at the end of the Main rack makes up the rest (at most +12 dB).
    const float volume = patchParam (patch, ModuleType::global, 0, "masterVol");
    if (volume >= kBoostCeilingVolume && stats.peakDb > kSilentPeakDb)
    {
        const float gap = std::min (rmsTarget - stats.rmsDb, kFactoryPeakCeilingDb - stats.peakDb);
        if (const float level = factoryBoostLevel (gap); level > 0.0f)
        {
            if (auto unit = fx::createFx (FxType::Utility, fx::nextFxId()))
            {
                unit->setParam (fx::findFxParam (FxType::Utility, "level"), level);
                FxNode node;
                node.unit = std::move (unit);
                patch.racks[0].push_back (std::move (node));
                stats = measureAndTrimLevel (patch, rmsTarget, kFactoryPeakCeilingDb, {});
                if (stopped())
                    return false;
            }
        }
    }

    categoryFolder.createDirectory();
    const auto file = categoryFolder.getChildFile (juce::File::createLegalFileName (name) + ".nemrapreset");
    return writePresetFile (patch, file);
}

namespace
{

/** Writes the entries into their category folders, counting on from `done` of `total`; asks
    `stop` before each one. False when it stopped. */
bool writeEntries (const juce::File& factory, FactoryLibrary& entries, int& done, int total, int& written,
                   const FactoryProgress& progress, const std::function<bool()>& stop)
{
    for (auto& entry : entries)
    {
        if (stop())
            return false;
        if (entry.write (factory.getChildFile (entry.category), stop))
            ++written;
        ++done;
        if (progress != nullptr)
            progress (done, total);
    }
    return true;
}

void writeVersionMarker (const juce::File& factory)
{
    const auto text = std::to_string (kFactoryLibraryVersion);
    replaceFileContent (factory.getChildFile (".version"), text.data(), text.size());
}

} // namespace

int installFactoryLibrary (const juce::File& presetsFolder, FactoryLibrary library, const FactoryProgress& progress,
                           const FactoryCancel& cancel)
{
    const auto factory = factoryFolderOf (presetsFolder);
    factory.createDirectory();

    const auto stop = [&cancel] { return cancel != nullptr && cancel(); };
    int done = 0, written = 0;
    if (! writeEntries (factory, library, done, (int) library.size(), written, progress, stop) || stop())
        return written; // the last preset was cut short: the next start installs again
    writeVersionMarker (factory);
    return written;
}

int installFactoryPresets (const juce::File& presetsFolder, const FactoryProgress& progress, const FactoryCancel& cancel)
{
    const auto factory = factoryFolderOf (presetsFolder);
    factory.createDirectory();

    // One category at a time: its presets and the built-in tables only they hold are let go
    // before the next one is built.
    const auto stop = [&cancel] { return cancel != nullptr && cancel(); };
    int done = 0, written = 0;
    for (auto* addCategory : factoryCategoryRecipes())
    {
        if (stop())
            return written;
        FactoryLibrary category;
        bool cutShort = false;
        {
            // Building a category is mostly generating the built-in tables its presets use
            // first; they stop between frames. A category that lost a table is not written.
            const dsp::ScopedStopGate gate (stop);
            addCategory (category);
            cutShort = gate.stoppedAny();
        }
        const bool finished = ! cutShort && writeEntries (factory, category, done, kFactoryPresetCount, written,
                                                          progress, stop);
        category.clear();
        dsp::builtin::releaseUnusedWavetables();
        if (! finished)
            return written;
    }
    if (stop())
        return written;
    writeVersionMarker (factory);
    return written;
}

FactoryInstallLock::FactoryInstallLock (const juce::File& presetsFolder)
{
    if (! presetsFolder.createDirectory())
        return;
    const auto path = presetsFolder.getChildFile (".NemraFactoryInstall.lock").getFullPathName();
    descriptor = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor >= 0 && ::flock (descriptor, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (descriptor);
        descriptor = -1;
    }
}

FactoryInstallLock::~FactoryInstallLock()
{
    if (descriptor >= 0)
        ::close (descriptor); // releases the lock
}

} // namespace nemra

//==============================================================================
namespace
{
std::atomic<FactoryInstaller*> processInstaller { nullptr };
}

FactoryInstaller::FactoryInstaller (const juce::File& folder)
    : juce::Thread ("Nemra factory presets"), presetsFolder (folder)
{
}

FactoryInstaller::~FactoryInstaller()
{
    stop();
    auto* self = this;
    processInstaller.compare_exchange_strong (self, nullptr);
}

void FactoryInstaller::stop()
{
    // A wait of -1 has no limit: juce::Thread kills a thread only when a timed wait runs out.
    stopThread (-1);
}

void FactoryInstaller::run()
{
    {
        // Another process installing: skip without waiting; a later process finds the marker.
        const nemra::FactoryInstallLock lock (presetsFolder);
        if (lock.isHeld() && ! threadShouldExit() && nemra::needsFactoryInstall (presetsFolder))
            nemra::installFactoryPresets (presetsFolder, {}, [this] { return threadShouldExit(); });
    }
    ranToEnd.store (! threadShouldExit());
}

void FactoryInstaller::startIfNeeded (const juce::File& presetsFolder)
{
    if (processInstaller.load() != nullptr || ! nemra::needsFactoryInstall (presetsFolder))
        return;

    auto installer = std::make_unique<FactoryInstaller> (presetsFolder);
    FactoryInstaller* expected = nullptr;
    if (! processInstaller.compare_exchange_strong (expected, installer.get()))
        return;
    installer.release()->startThread (juce::Thread::Priority::low);
}

void FactoryInstaller::shutdown()
{
    auto* installer = processInstaller.load();
    if (installer == nullptr)
        return;
    installer->stop();
    // A run cut short goes with its installer, so the next processor starts the install again.
    // Its thread has ended, so nothing of it runs on when it is deleted.
    if (! installer->ranToEnd.load())
        delete installer;
}

FactoryInstaller* FactoryInstaller::current() noexcept
{
    return processInstaller.load();
}

#include "factory/FactoryInstaller.h"

#include "engine/OfflineRender.h"
#include "fx/FxFactory.h"
#include "fx/FxType.h"
#include "model/PresetFile.h"
#include "model/SafeText.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>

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
    const float rmsTarget = factoryRmsTarget (category);
    auto stats = measureAndTrimLevel (patch, rmsTarget, kFactoryPeakCeilingDb, {});

    // The main volume is at its ceiling and the preset is still short of the targets: a Utility
    // at the end of the Main rack makes up the rest (at most +12 dB).
    const float volume = patchParam (patch, ModuleType::global, 0, "masterVol");
    if (volume >= kBoostCeilingVolume && stats.peakDb > kSilentPeakDb)
    {
        const float gap = std::min (rmsTarget - stats.rmsDb, kFactoryPeakCeilingDb - stats.peakDb);
        if (const float level = factoryBoostLevel (gap); level > 0.0f)
        {
            if (shouldStop != nullptr && shouldStop())
                return false;
            if (auto unit = fx::createFx (FxType::Utility, fx::nextFxId()))
            {
                unit->setParam (fx::findFxParam (FxType::Utility, "level"), level);
                FxNode node;
                node.unit = std::move (unit);
                patch.racks[0].push_back (std::move (node));
                stats = measureAndTrimLevel (patch, rmsTarget, kFactoryPeakCeilingDb, {});
            }
        }
    }

    categoryFolder.createDirectory();
    const auto file = categoryFolder.getChildFile (juce::File::createLegalFileName (name) + ".nemrapreset");
    return writePresetFile (patch, file);
}

int installFactoryLibrary (const juce::File& presetsFolder, FactoryLibrary library, const FactoryProgress& progress,
                           const FactoryCancel& cancel)
{
    const auto factory = factoryFolderOf (presetsFolder);
    factory.createDirectory();

    const auto stop = [&cancel] { return cancel != nullptr && cancel(); };
    const int count = (int) library.size();
    int written = 0;
    for (int i = 0; i < count; ++i)
    {
        if (stop())
            return written;
        auto& entry = library[(size_t) i];
        if (entry.write (factory.getChildFile (entry.category), stop))
            ++written;
        if (progress != nullptr)
            progress (i + 1, count);
    }

    if (stop())
        return written; // the last preset was cut short: the next start installs again
    factory.getChildFile (".version").replaceWithText (juce::String (kFactoryLibraryVersion), false, false, nullptr);
    return written;
}

int installFactoryPresets (const juce::File& presetsFolder, const FactoryProgress& progress, const FactoryCancel& cancel)
{
    return installFactoryLibrary (presetsFolder, buildFactoryLibrary (cancel), progress, cancel);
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
    stopThread (kStopTimeoutMs);
    auto* self = this;
    processInstaller.compare_exchange_strong (self, nullptr);
}

void FactoryInstaller::run()
{
    // Another process installing: skip without waiting; a later process finds the marker.
    const nemra::FactoryInstallLock lock (presetsFolder);
    if (! lock.isHeld() || threadShouldExit())
        return;
    if (nemra::needsFactoryInstall (presetsFolder))
        nemra::installFactoryPresets (presetsFolder, {}, [this] { return threadShouldExit(); });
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

FactoryInstaller* FactoryInstaller::current() noexcept
{
    return processInstaller.load();
}

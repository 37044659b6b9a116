#pragma once

#include "factory/FactoryLibrary.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

namespace nemra
{

/** Version of the factory library; an installation marked below it is written again. */
constexpr int kFactoryLibraryVersion = 3;

/** RMS target of the loudness trim: -16 dB for drums, hits and loops, -18 dB otherwise. */
float factoryRmsTarget (const juce::String& category);
constexpr float kFactoryPeakCeilingDb = -4.0f;

/** The Utility `level` that adds `gapDb` (at most +12 dB), or 0 when the gap is 0.5 dB or less. */
float factoryBoostLevel (float gapDb);

/** True when "<presets>/Factory/.version" is missing or its trimmed text reads below 3. */
bool needsFactoryInstall (const juce::File& presetsFolder);

using FactoryProgress = std::function<void (int done, int total)>;
using FactoryCancel = std::function<bool()>;

/** Writes every entry into "<presets>/Factory/<category>/<name>.nemrapreset", reporting progress
    after each one (written or not) and asking `cancel` before each one and between a preset's
    renders. When the loop runs to the end the ".version" marker is written, even if some files
    failed. Returns the number of files written. */
int installFactoryLibrary (const juce::File& presetsFolder, FactoryLibrary library, const FactoryProgress& progress,
                           const FactoryCancel& cancel);

/** installFactoryLibrary of the whole built-in library, built one category at a time: each
    category's presets, and the built-in tables that only they hold, are let go before the next
    category is built. Progress counts to kFactoryPresetCount. `cancel` is also asked between the
    frames of every built-in table a category's presets generate; a category cut short so is
    not written. */
int installFactoryPresets (const juce::File& presetsFolder, const FactoryProgress& progress, const FactoryCancel& cancel);

/** A non-blocking, per-user exclusive lock on a file in the presets folder; held while the
    object lives. Other processes (and other holders in this one) fail to take it. */
class FactoryInstallLock
{
public:
    explicit FactoryInstallLock (const juce::File& presetsFolder);
    ~FactoryInstallLock();

    bool isHeld() const noexcept { return descriptor >= 0; }

private:
    int descriptor = -1;

    JUCE_DECLARE_NON_COPYABLE (FactoryInstallLock)
};

} // namespace nemra

/** Installs the factory library once in the background at low priority. At most one exists per
    process. The last processor to go stops it (shutdown); one whose run ended on its own stays
    until the framework shuts down. A stop asks the thread and then waits until it has ended,
    however long that takes (a stop that gave up would kill the thread mid-step): every step of
    the install answers a stop within a fraction of a second, a file being written is finished
    first, and a preset whose renders were cut short is not written. */
class FactoryInstaller final : public juce::Thread,
                               public juce::DeletedAtShutdown
{
public:
    explicit FactoryInstaller (const juce::File& presetsFolder);

    /** Stops the thread (see the class) before anything of the installer goes. */
    ~FactoryInstaller() override;

    void run() override;

    /** Starts the process's installer when the folder needs an installation and none exists in
        the process yet. Message thread. */
    static void startIfNeeded (const juce::File& presetsFolder);

    /** Stops the process's installer and waits until its thread has ended. An installer stopped
        before its run ended is deleted, so the next startIfNeeded starts over (the marker is
        written only after the last preset). Message thread. */
    static void shutdown();

    /** The process's installer, or null. */
    static FactoryInstaller* current() noexcept;

private:
    /** Asks the thread to stop and waits, without a limit, until it has ended. */
    void stop();

    const juce::File presetsFolder;
    std::atomic<bool> ranToEnd { false }; // the run ended without being asked to stop
};

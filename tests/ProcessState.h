#pragma once

// Process-wide state that tests share when one process runs many of them (the test programs run
// as a whole, filtered or shuffled): each guard makes the state as the process started when it is
// made, and again when it goes, so that no test sees what another left behind.
#include "TestSupport.h"
#include "model/ContentLocations.h"
#include "tools/LabTools.h"

#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nemra::test
{

namespace detail
{

struct PrivateHome
{
    juce::File folder;
    std::function<void (const juce::File&)> extras;
};

inline PrivateHome& privateHome()
{
    static PrivateHome home;
    return home;
}

inline void writeHomeContent()
{
    const auto& home = privateHome();
    // Marked as installed, so constructing a processor does not render the factory library in
    // the background; the installer's own tests remove the marker.
    const auto factory = home.folder.getChildFile ("Documents/Nemra/Presets/Factory");
    factory.createDirectory();
    factory.getChildFile (".version").replaceWithText ("3");
    if (home.extras != nullptr)
        home.extras (home.folder);
}

} // namespace detail

/** Points HOME and the process's content locations at a fresh private folder, before anything
    reads them, and writes its starting content: the factory presets marked as installed, then
    what `extras` adds for this program. Returns the folder; none, changing nothing, when it
    could not be made. */
inline juce::File makePrivateHome (const char* prefix, std::function<void (const juce::File&)> extras = {})
{
    const auto folder = makeTempFolder (prefix);
    if (folder == juce::File())
        return {};

    ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    ::unsetenv ("XDG_DOCUMENTS_DIR");
    ::unsetenv ("XDG_CONFIG_HOME");
    ::unsetenv ("XDG_CACHE_HOME");
    ContentLocations::setInstanceDocumentsFolder (folder.getChildFile ("Documents"));
    detail::privateHome() = { folder, std::move (extras) };
    detail::writeHomeContent();
    return folder;
}

/** Puts the private home back as makePrivateHome left it: everything in it goes, the starting
    content is written again. Does nothing in a process without a private home. */
inline void resetPrivateHome()
{
    const auto& folder = detail::privateHome().folder;
    if (folder == juce::File())
        return;
    for (const auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        child.deleteRecursively();
    detail::writeHomeContent();
}

/** Puts a piece of process-wide state as the process started, by `reset`, when made and again
    when it goes. */
template <void (*reset)()>
class CleanState
{
public:
    CleanState() { reset(); }
    ~CleanState() { reset(); }
    CleanState (const CleanState&) = delete;
    CleanState& operator= (const CleanState&) = delete;
};

/** For a test that writes into the private home (the user folder, the other synthesizers'
    folders, settings) or needs it as the process started. */
using CleanHome = CleanState<resetPrivateHome>;

/** Stops every Lab job, waits until none runs, then lets jobs run again: the last processor of
    an earlier test has asked every job to stop. */
inline void settleLabJobs()
{
    LabJob::stopAll();
    LabJob::allowAll();
}

/** For a test of Lab jobs: no job runs and none is asked to stop. */
using CleanLabJobs = CleanState<settleLabJobs>;

/** Removes environment variables while it lives and puts back those that were set. */
class ScopedUnsetEnvironment
{
public:
    explicit ScopedUnsetEnvironment (std::initializer_list<const char*> names)
    {
        for (const char* name : names)
        {
            const char* value = std::getenv (name);
            saved.emplace_back (name, value != nullptr ? std::optional<std::string> (value) : std::nullopt);
            ::unsetenv (name);
        }
    }

    ~ScopedUnsetEnvironment()
    {
        for (const auto& [name, value] : saved)
            if (value.has_value())
                ::setenv (name.c_str(), value->c_str(), 1);
    }

    ScopedUnsetEnvironment (const ScopedUnsetEnvironment&) = delete;
    ScopedUnsetEnvironment& operator= (const ScopedUnsetEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

} // namespace nemra::test

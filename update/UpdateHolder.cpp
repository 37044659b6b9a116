#include "update/UpdateManager.h"

#include "model/ContentLocations.h"
#include "model/SafeText.h"

#include <cstdlib>

// The maker's values come from the build (cmake -DNEMRA_UPDATE_PUBLIC_KEY=... and so on).
// Without a public key the service stays dormant.
#ifndef NEMRA_UPDATE_PUBLIC_KEY
 #define NEMRA_UPDATE_PUBLIC_KEY ""
#endif
#ifndef NEMRA_UPDATE_NOTICE_URL
 #define NEMRA_UPDATE_NOTICE_URL ""
#endif
#ifndef NEMRA_UPDATE_SITE_URL
 #define NEMRA_UPDATE_SITE_URL ""
#endif

namespace nemra
{
namespace
{

/** A path from the environment: absolute as given, relative to the working folder otherwise. */
juce::File fileFromEnvironment (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) ? juce::File (path)
                                             : juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

juce::File userCacheFolder()
{
    const auto* xdg = std::getenv ("XDG_CACHE_HOME");
    if (xdg != nullptr && juce::File::isAbsolutePath (xdg))
        return juce::File (xdg);
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".cache");
}

// The lock lives from library start to library exit; `lockAlive` says whether it may be used.
std::atomic<bool> lockAlive { false };
std::atomic<UpdateHolder*> currentHolder { nullptr };
bool holderUnderConstruction = false;

struct HolderLock
{
    HolderLock() { lockAlive = true; }
    ~HolderLock() { lockAlive = false; }
    juce::CriticalSection section;
};

HolderLock holderLock;

} // namespace

UpdateManager::Config pluginConfig()
{
    UpdateManager::Config config;

    const auto* noticeUrl = std::getenv ("NEMRA_UPDATE_URL");
    config.noticeUrl = noticeUrl != nullptr ? textFromCString (noticeUrl) : juce::String (NEMRA_UPDATE_NOTICE_URL);
    config.siteUrl = NEMRA_UPDATE_SITE_URL;
    config.keyValid = decodeHexKey (NEMRA_UPDATE_PUBLIC_KEY, config.publicKey);
    config.currentVersion = kProductVersion;

    const auto appData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Nemra");
    const auto* statePath = std::getenv ("NEMRA_UPDATE_STATE");
    config.stateFile = statePath != nullptr && *statePath != 0 ? fileFromEnvironment (textFromCString (statePath))
                                                               : appData.getChildFile ("state.txt");
    config.downloadFolder = userCacheFolder().getChildFile ("Nemra").getChildFile ("update");
    config.installMarkers = { appData, ContentLocations::instance().userFolder() };
    config.now = [] { return juce::Time::currentTimeMillis() / 1000; };
    // Linux has no installer to start: the verified package's folder is opened instead.
    config.revealInstaller = [] (const juce::File& file) { return file.getParentDirectory().startAsProcess(); };
    return config;
}

UpdateHolder::UpdateHolder() : manager (std::make_unique<UpdateManager> (pluginConfig())) {}

UpdateHolder::~UpdateHolder()
{
    if (lockAlive)
    {
        const juce::ScopedLock lock (holderLock.section);
        if (currentHolder == this)
            currentHolder = nullptr;
    }
    manager.reset();
}

UpdateManager* UpdateManager::instance()
{
    if (auto* holder = currentHolder.load())
        return holder->manager.get();
    if (! lockAlive)
        return nullptr;

    const juce::ScopedLock lock (holderLock.section);
    if (auto* holder = currentHolder.load())
        return holder->manager.get();
    if (holderUnderConstruction)
        return nullptr; // called from inside the holder's own construction

    holderUnderConstruction = true;
    auto* holder = new UpdateHolder();
    holderUnderConstruction = false;
    currentHolder = holder;
    return holder->manager.get();
}

} // namespace nemra

// Every test process runs with a private home folder, so no test reads or writes the real
// user's documents, settings or factory presets (the hosted bundle reads HOME too).
#include "TestSupport.h"

#include "model/ContentLocations.h"

#include <cstdlib>

namespace testEnvironment
{

namespace
{

juce::File& testHome()
{
    static juce::File home;
    return home;
}

void writeFactoryMarker (const juce::File& home)
{
    const auto factory = home.getChildFile ("Documents/Nemra/Presets/Factory");
    factory.createDirectory();
    factory.getChildFile (".version").replaceWithText ("3");
}

struct PrivateHome
{
    PrivateHome()
    {
        auto home = nemra::test::makeTempFolder ("nemra-home");
        if (home == juce::File())
            return;

        testHome() = home;
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::unsetenv ("XDG_DOCUMENTS_DIR");
        ::unsetenv ("XDG_CONFIG_HOME");
        ::unsetenv ("XDG_CACHE_HOME");
        nemra::ContentLocations::setInstanceDocumentsFolder (home.getChildFile ("Documents"));
        // Without DISPLAY, JUCE connects to ":0.0", which may be another run's virtual display
        // that goes away mid-test; a name no server answers keeps such a test headless.
        if (const char* display = std::getenv ("DISPLAY"); display == nullptr || *display == 0)
            ::setenv ("DISPLAY", ":none", 1);
        // Marked as installed, so constructing a processor does not render the factory library
        // in the background; the installer's own tests remove the marker.
        writeFactoryMarker (home);
        std::atexit ([] { testHome().deleteRecursively(); });
    }
};

const PrivateHome privateHome;

} // namespace

} // namespace testEnvironment

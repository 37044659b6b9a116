// Every test process runs with a private home folder, so no test reads or writes the real
// user's documents, settings or factory presets (the hosted bundle reads HOME too).
#include "ProcessState.h"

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

struct PrivateHome
{
    PrivateHome()
    {
        testHome() = nemra::test::makePrivateHome ("nemra-home");
        if (testHome() == juce::File())
            return;

        // Without DISPLAY, JUCE connects to ":0.0", which may be another run's virtual display
        // that goes away mid-test; a name no server answers keeps such a test headless.
        if (const char* display = std::getenv ("DISPLAY"); display == nullptr || *display == 0)
            ::setenv ("DISPLAY", ":none", 1);
        std::atexit ([] { testHome().deleteRecursively(); });
    }
};

const PrivateHome privateHome;

} // namespace

} // namespace testEnvironment

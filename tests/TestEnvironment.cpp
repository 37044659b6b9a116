// Every test process runs with a private home folder, so no test reads or writes the real
// user's documents, settings or factory presets (the hosted bundle reads HOME too).
#include "TestSupport.h"

#include "model/ContentLocations.h"

#include <cstdlib>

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
        auto home = nemra::test::makeTempFolder ("nemra-home");
        if (home == juce::File())
            return;

        testHome() = home;
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::unsetenv ("XDG_DOCUMENTS_DIR");
        ::unsetenv ("XDG_CONFIG_HOME");
        ::unsetenv ("XDG_CACHE_HOME");
        nemra::ContentLocations::setInstanceDocumentsFolder (home.getChildFile ("Documents"));
        std::atexit ([] { testHome().deleteRecursively(); });
    }
};

const PrivateHome privateHome;

} // namespace

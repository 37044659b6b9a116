// Benchmarks run with a private home folder, so the hosted plug-in never writes into the real
// user's folders; it is marked as installed, so no factory installation runs in the background.
#include <juce_core/juce_core.h>

#include <cstdlib>

namespace benchEnvironment
{

namespace
{

struct PrivateBenchHome
{
    PrivateBenchHome()
    {
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("nemra-bench-home-XXXXXX").getFullPathName().toStdString();
        if (::mkdtemp (pattern.data()) == nullptr)
            std::abort(); // never fall back to the real home
        home = juce::File (pattern);
        ::setenv ("HOME", pattern.c_str(), 1);
        ::unsetenv ("XDG_CONFIG_HOME");
        ::unsetenv ("XDG_CACHE_HOME");
        const auto factory = home.getChildFile ("Documents/Nemra/Presets/Factory");
        factory.createDirectory();
        factory.getChildFile (".version").replaceWithText ("3");
    }

    ~PrivateBenchHome() { home.deleteRecursively(); }

    juce::File home;
};

const PrivateBenchHome privateBenchHome;

} // namespace

} // namespace benchEnvironment

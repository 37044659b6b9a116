// The processor's state chunk, the bytes a host hands back from every saved session: what a
// processor saves after reading them, a fresh processor reads and saves byte for byte.
#include "fuzz/FuzzSupport.h"
#include "model/ContentLocations.h"
#include "plugin/NemraProcessor.h"

#include <juce_events/juce_events.h>

#include <climits>
#include <cstdlib>

namespace
{

juce::MemoryBlock stateOf (NemraProcessor& processor)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // A home of this process: a processor installs the factory library into the user's folder
    // on first use, and the last one to go stops that install again.
    const auto home = nemra::fuzz::scratchFolder().getChildFile ("home");
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    ::unsetenv ("XDG_DOCUMENTS_DIR");
    ::unsetenv ("XDG_CONFIG_HOME");
    ::unsetenv ("XDG_CACHE_HOME");
    if (! nemra::ContentLocations::setInstanceDocumentsFolder (home.getChildFile ("Documents")))
        std::abort();

    // The processor's timer wants the message manager; it lives as long as the process.
    static juce::ScopedJuceInitialiser_GUI* runtime = new juce::ScopedJuceInitialiser_GUI();
    (void) runtime;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) INT_MAX)
        return 0;

    NemraProcessor first;
    first.setStateInformation (data, (int) size);
    const auto saved = stateOf (first);

    NemraProcessor fresh;
    fresh.setStateInformation (saved.getData(), (int) saved.getSize());
    if (stateOf (fresh) != saved)
        std::abort();
    return 0;
}

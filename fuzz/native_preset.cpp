// The native preset reader (also the host's state chunk): bytes after the file's magic. What it
// reads is valid text that a native save keeps.
#include "fuzz/FuzzSupport.h"
#include "model/Patch.h"
#include "model/PresetFile.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    nemra::Patch patch;
    juce::String error;
    if (nemra::patchFromData (data, size, patch, error))
        nemra::fuzz::checkNativeRoundTrip (patch);
    return 0;
}

// The native preset reader (also the host's state chunk): bytes after the file's magic.
#include "model/Patch.h"
#include "model/PresetFile.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    nemra::Patch patch;
    juce::String error;
    nemra::patchFromData (data, size, patch, error);
    return 0;
}

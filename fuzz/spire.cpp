// The Spire preset reader over a file's bytes, as importSpirePreset reads them.
#include "convert/spire/SpireImport.h"
#include "model/Patch.h"
#include "model/SafeText.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    nemra::Patch patch;
    juce::String error;
    nemra::importSpireJson (nemra::textFromUtf8 (data, size), "fuzz", patch, error);
    return 0;
}

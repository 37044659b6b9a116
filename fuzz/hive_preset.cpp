// The Hive preset reader over a file's bytes, as importHivePreset reads them. What it reads is
// valid text that a native save keeps.
#include "convert/hive/H2pPreset.h"
#include "convert/hive/HiveImport.h"
#include "fuzz/FuzzSupport.h"
#include "model/Patch.h"
#include "model/SafeText.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto text = nemra::textFromFileBytes (data, size);
    nemra::H2pPreset preset;
    nemra::parseH2pText (text, preset);

    nemra::Patch patch;
    juce::String error;
    if (nemra::importHiveText (text, "fuzz", nemra::fuzz::scratchFolder(), patch, error))
        nemra::fuzz::checkNativeRoundTrip (patch);
    return 0;
}

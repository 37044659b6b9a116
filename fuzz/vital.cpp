// The Vital preset reader over a file's bytes, as importVitalPreset reads them. What it reads is
// valid text that a native save keeps.
#include "convert/vital/VitalImport.h"
#include "fuzz/FuzzSupport.h"
#include "model/Patch.h"
#include "model/SafeText.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    nemra::Patch patch;
    juce::String error;
    if (nemra::importVitalJson (nemra::textFromFileBytes (data, size), "fuzz", patch, error))
        nemra::fuzz::checkNativeRoundTrip (patch);
    return 0;
}

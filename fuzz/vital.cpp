// The Vital preset reader over a file's bytes, as importVitalPreset reads them.
#include "convert/vital/VitalImport.h"
#include "model/Patch.h"
#include "model/SafeText.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    nemra::Patch patch;
    juce::String error;
    nemra::importVitalJson (nemra::textFromFileBytes (data, size), "fuzz", patch, error);
    return 0;
}

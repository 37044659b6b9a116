// The Serum 2 reader: container (JSON header, zstd frame, CBOR) and the import of its document.
// What it reads is valid text that a native save keeps.
#include "convert/serum2/SerumImport.h"
#include "convert/serum2/SerumPresetFile.h"
#include "fuzz/FuzzSupport.h"
#include "model/Patch.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    nemra::SerumPresetFile file;
    juce::String error;
    if (! nemra::decodeSerumPresetFile (data, size, file, error))
        return 0;

    nemra::Patch patch;
    if (nemra::importSerumPresetData (file, "fuzz", patch, error))
        nemra::fuzz::checkNativeRoundTrip (patch);
    return 0;
}

/*
 * Picks the reader for a preset file from its lower-cased extension alone, not from its contents,
 * and returns that reader's result and error unchanged.
 */
#include "convert/PresetFormats.h"

#include "convert/hive/HiveImport.h"
#include "convert/serum2/SerumImport.h"
#include "convert/spire/SpireImport.h"
#include "convert/vital/VitalImport.h"
#include "model/PresetFile.h"

namespace nemra
{

bool loadPresetFile (const juce::File& file, Patch& out, juce::String& error)
{
    const auto extension = file.getFileExtension().toLowerCase();

    if (extension == ".nemrapreset")
        return loadNativePreset (file, out, error);

    if (extension == ".h2p")
        return importHivePreset (file, out, error);

    if (extension == ".spf2")
        return importSpirePreset (file, out, error);

    if (extension == ".serumpreset")
        return importSerumPreset (file, out, error);

    if (extension == ".vital")
        return importVitalPreset (file, out, error);

    // No reader has run here, so `out` is untouched; a file without an extension ends up here too.
    error = "unsupported preset type: " + extension;
    return false;
}

} // namespace nemra

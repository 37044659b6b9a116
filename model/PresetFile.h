#pragma once

#include "model/Patch.h"

#include <juce_core/juce_core.h>

#include <cstddef>

namespace nemra
{

/** Version written into native preset files (never inspected when reading). */
constexpr int kPresetFileVersion = 3;

/** Writes "NEMR", the version and the patch data, replacing the file's content in one step
    (replaceFileContent): a reader, or a writer stopped midway, never sees part of a preset.
    Creates no folders; false when the file could not be written. */
bool writePresetFile (const Patch& patch, const juce::File& file);

/** Reads a native preset file ("NEMR", the version and the patch data). On failure the error
    is set and `out` is left as it was. Any preset file by its extension: loadPresetFile
    (convert/PresetFormats.h). */
bool loadNativePreset (const juce::File& file, Patch& out, juce::String& error);

/** The patch value tree's binary form in a zlib stream (level 6). */
juce::MemoryBlock patchToData (const Patch& patch);

/** Decodes patch data into `out` ("corrupt patch data" when no valid tree comes out). */
bool patchFromData (const void* data, std::size_t size, Patch& out, juce::String& error);

/** "*.nemrapreset;*.SerumPreset;*.serumpreset;*.spf2;*.vital;*.h2p" */
juce::String presetFileWildcard();

} // namespace nemra

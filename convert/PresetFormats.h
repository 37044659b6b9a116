#pragma once

#include "model/Patch.h"

#include <juce_core/juce_core.h>

namespace nemra
{

/** Opens any supported preset file by its extension (any letter case): the native reader or
    the converter of that format. On failure the error is set and, for native files, `out` is
    left as it was. */
bool loadPresetFile (const juce::File& file, Patch& out, juce::String& error);

} // namespace nemra

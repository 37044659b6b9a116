#pragma once

#include <juce_core/juce_core.h>

namespace nemra
{

struct Patch;

/** Spire preset files larger than this are refused before they are parsed. */
constexpr std::int64_t kMaxSpirePresetBytes = std::int64_t (8) << 20;

/** Opens a Spire preset (".spf2") as a patch named after the file. On failure returns false with
    "Cannot read " + the file's name or "Not a Spire preset (no parameters)" and leaves `out`
    unchanged. What does not carry over is listed in the patch's import notes. Runs on the
    caller's thread; a preset with a driven shaper renders three seconds offline. */
bool importSpirePreset (const juce::File& file, Patch& out, juce::String& error);

/** As importSpirePreset for the file's text and the patch name. */
bool importSpireJson (const juce::String& json, const juce::String& name, Patch& out, juce::String& error);

} // namespace nemra

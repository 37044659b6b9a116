#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string_view>

namespace nemra
{

/** Bounds for JSON read from outside input (presets, themes, update notices). */
struct JsonLimits
{
    int maxDepth = 256;                          // nested arrays and objects
    std::size_t maxBytes = std::size_t (64) << 20;
};

/** True when no array or object of the JSON text nests deeper than maxDepth. Brackets inside
    strings (with their escapes) do not count. Says nothing else about the text's validity. */
bool isJsonDepthWithin (std::string_view text, int maxDepth) noexcept;

/** Parses outside JSON only after checking its size and nesting depth (juce::JSON::parse
    recurses without a limit). Returns false, with `result` void, for text that is too large,
    too deep or not JSON; `error` (when given) then says which. */
bool parseJsonSafely (std::string_view text, juce::var& result, const JsonLimits& limits = {},
                      juce::String* error = nullptr);

bool parseJsonSafely (const juce::String& text, juce::var& result, const JsonLimits& limits = {},
                      juce::String* error = nullptr);

} // namespace nemra

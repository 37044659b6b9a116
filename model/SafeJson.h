#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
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
    strings do not count; strings are read as juce::JSON::parse reads them (either quote kind,
    backslash escapes, the text ending at a zero byte). Says nothing else about the text's validity. */
bool isJsonDepthWithin (std::string_view text, int maxDepth) noexcept;

/** isJsonDepthWithin, and every number is one JUCE's parser reads safely: a '-' is followed by a
    digit (JUCE reads past the end of a text that stops inside a number), at most 18 integer
    digits (more overflow its int64) and at most 9 significant exponent digits (more overflow
    its int). One bounded pass over the text. */
bool isJsonTextSafe (std::string_view text, int maxDepth) noexcept;

/** Parses outside JSON only after checking its size, nesting depth and numbers (juce::JSON::parse
    recurses without a limit and overflows on long numbers); invalid UTF-8 is replaced first
    (textFromUtf8). Returns false, with `result` void, for text that is too large, too deep, has
    a number JUCE cannot read or is not JSON; `error` (when given) then says which. */
bool parseJsonSafely (std::string_view text, juce::var& result, const JsonLimits& limits = {},
                      juce::String* error = nullptr);

bool parseJsonSafely (const juce::String& text, juce::var& result, const JsonLimits& limits = {},
                      juce::String* error = nullptr);

/** The number a JSON value stands for, as `(double) value` reads it but without JUCE's text
    reader (whose exponent overflows): text gives its leading number; nothing when the value is
    not finite. */
std::optional<double> jsonNumber (const juce::var& value);

/** The truth a JSON value stands for, as `(bool) value` reads it but without JUCE's text reader:
    text is true when its leading integer is not 0 or it is "true" or "yes" (any case). */
bool jsonFlag (const juce::var& value);

} // namespace nemra

#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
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

/** Arrays that jsonTextWithArraysCut shortens: the value of every object member named `key`. */
struct JsonArrayCut
{
    std::string_view key; // as the parser reads it, escapes undone
    std::size_t items = 0; // items kept (an array or object within counts as one)
};

/** The JSON text with every array held by a member of one of the cuts' keys shortened to the cut's
    first items (the separators and items past them left out, the closing bracket kept) and
    nothing else changed. The whole text is read as parseJsonSafely reads it, the parts left out
    too, in one bounded pass that builds no values: none when parseJsonSafely would refuse the text
    at that depth (its size is not checked). A text of nothing but white space comes back as it is. */
std::optional<std::string> jsonTextWithArraysCut (std::string_view text, std::span<const JsonArrayCut> cuts, int maxDepth);

/** The one way JSON text becomes a juce::var. Parses outside JSON only after checking its size,
    nesting depth and numbers (juce::JSON::parse recurses without a limit and overflows on long
    numbers); invalid UTF-8 is replaced first (textFromUtf8). In every string and key an escaped
    surrogate pair becomes its character and a lone half or a \u0000 becomes U+FFFD. Returns
    false, with `result` void, for text that is too large, too deep, has a number JUCE cannot read
    or is not JSON; `error` (when given) then says which: "not valid JSON (nested deeper than 256)"
    and the like. */
bool parseJsonSafely (std::string_view text, juce::var& result, const JsonLimits& limits = {},
                      juce::String* error = nullptr);

bool parseJsonSafely (const juce::String& text, juce::var& result, const JsonLimits& limits = {},
                      juce::String* error = nullptr);

/** The refusal of JSON text longer than maxBytes, as parseJsonSafely words it. */
juce::String jsonTooLargeError (std::size_t maxBytes);

/** The one way a juce::var becomes JSON text: standard JSON (RFC 8259) in juce::JSON::toString's
    layout (on one line, or indented with CR LF line ends) and with its numbers. '"' and '\\'
    are escaped, control characters as \b \f \n \r \t or \u00XX, every character beyond
    ASCII as \uXXXX (a surrogate pair above U+FFFF); invalid text is mended first (toValidUtf8).
    Values JSON cannot hold (undefined, methods, binary data, objects other than
    juce::DynamicObject) are written as null. */
juce::String toJson (const juce::var& value, bool allOnOneLine);

/** The number a JSON value stands for, as `(double) value` reads it but without JUCE's text
    reader (whose exponent overflows): text gives its leading number; nothing when the value is
    not finite. */
std::optional<double> jsonNumber (const juce::var& value);

/** The truth a JSON value stands for, as `(bool) value` reads it but without JUCE's text reader:
    text is true when its leading integer is not 0 or it is "true" or "yes" (any case). */
bool jsonFlag (const juce::var& value);

} // namespace nemra

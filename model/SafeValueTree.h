#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace nemra
{

/** Bounds for value trees read from outside input (preset files, host state). */
struct ValueTreeLimits
{
    int maxDepth = 64;         // nodes and nested arrays together
    int maxNodes = 1 << 18;    // all nodes of the tree
    int maxValues = 1 << 21;   // properties and array elements together
};

/** Largest inflated patch data (the value tree's binary form). */
constexpr std::size_t kMaxPatchDataBytes = std::size_t (256) << 20;

/** Largest native preset file that is read. */
constexpr std::int64_t kMaxPresetFileBytes = std::int64_t (256) << 20;

/** A zlib stream (RFC 1950, deflate level 6, 15-bit window) of the bytes. */
juce::MemoryBlock deflateZlib (const void* data, std::size_t size);

/** Inflates a zlib stream into `out`, at most maxBytes bytes. A corrupt or truncated stream
    gives whatever inflated before the damage. Returns false when the stream holds more than
    maxBytes bytes (out then holds the first maxBytes). */
bool inflateZlib (const void* data, std::size_t size, std::size_t maxBytes, juce::MemoryBlock& out);

/** The tree of bytes in juce::ValueTree's binary stream form, read as
    juce::ValueTree::readFromStream reads it but only when they are exactly one tree within the
    limits: every count fits the bytes that remain, no empty type or property name, type and
    property names are valid UTF-8, sizes agree with their markers, and nothing is left over;
    an invalid tree otherwise. A text value that is not valid UTF-8 is mended (toValidUtf8):
    damaged text never costs the tree. */
juce::ValueTree readSafeValueTree (const void* data, std::size_t size, const ValueTreeLimits& limits = {});

/** True when readSafeValueTree reads the bytes as a tree. */
bool isSafeValueTreeData (const void* data, std::size_t size, const ValueTreeLimits& limits = {});

// Numbers from outside text and outside trees. No locale, no undefined conversions.

/** The leading integer of the text after blanks (optional sign, digits); 0 when there is none.
    Values beyond the int range are clamped to it. */
int leadingInt (std::string_view text);

/** The leading decimal number of the text after blanks; 0 when there is none or it is not
    finite. Values beyond the double range are clamped to it. */
double leadingDouble (std::string_view text);

/** The leading number as juce::String::getDoubleValue reads it, without its overflow on long
    exponents: 0 when there is none, nothing when it is beyond the double range or not finite
    (where JUCE gives infinity or NaN). */
std::optional<double> leadingFiniteNumber (std::string_view text);

/** leadingFiniteNumber, 0 for nothing. */
double leadingFiniteDouble (std::string_view text);

/** The double clamped to the float range (NaN stays NaN). */
inline float clampToFloat (double v) noexcept
{
    constexpr double limit = 3.4028234663852886e38;
    return (float) (v < -limit ? -limit : (v > limit ? limit : v));
}

inline std::string_view textView (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

/** Property readers. A missing property gives the fallback; any other value converts as
    juce::var does (text through its leading number, binary data and arrays as 0), except that
    a double that is not finite gives the fallback and values beyond the target's range are
    clamped to it. */
int readInt (const juce::ValueTree& tree, const juce::Identifier& name, int fallback);
double readDouble (const juce::ValueTree& tree, const juce::Identifier& name, double fallback);
float readFloat (const juce::ValueTree& tree, const juce::Identifier& name, float fallback);
bool readBool (const juce::ValueTree& tree, const juce::Identifier& name, bool fallback);

} // namespace nemra

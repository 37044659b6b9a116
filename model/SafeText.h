#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nemra
{

/** True when the bytes are well-formed UTF-8: no overlong form, no surrogate, nothing past
    U+10FFFF and no sequence cut off (zero bytes are allowed). JUCE's own check accepts overlong
    forms, which juce::String then copies past its allocation. */
bool isStrictUtf8 (const void* data, std::size_t size) noexcept;

/** The bytes as well-formed UTF-8: a surrogate pair encoded as two three-byte sequences (what
    JUCE makes of an escaped pair) becomes its character, each other maximal ill-formed part is
    replaced by U+FFFD (EF BF BD). Valid input comes back unchanged. */
std::string toValidUtf8 (std::string_view bytes);

/** Appends the UTF-8 form of a character (at most U+10FFFF, no surrogate). */
void appendUtf8 (std::string& out, std::uint32_t c);

/** The one way outside bytes become a juce::String: the bytes are read as UTF-8 through
    toValidUtf8, so JUCE never sees text it mishandles. Zero bytes stay as they are (JUCE's text
    ends at the first). */
juce::String textFromUtf8 (const void* data, std::size_t size);
juce::String textFromUtf8 (std::string_view bytes);

/** A C string from outside (an environment variable) as text; empty for nullptr. */
juce::String textFromCString (const char* text);

/** The bytes of a text file as text, as juce::String::createStringFromData reads them: a UTF-8
    byte order mark is dropped, a UTF-16 one (either byte order) reads the rest as UTF-16 (unpaired
    surrogates replaced by U+FFFD); everything ends up through textFromUtf8. */
juce::String textFromFileBytes (const void* data, std::size_t size);
juce::String textFromFileBytes (const juce::MemoryBlock& bytes);

/** Reads a regular file of at most maxBytes bytes as text (textFromFileBytes). False, with
    `text` empty, when it is missing, not a regular file, larger or unreadable. */
bool readTextFile (const juce::File& file, juce::String& text, std::int64_t maxBytes = std::int64_t (16) << 20);

/** The text of a file read by readTextFile, or an empty text. */
juce::String readTextFileOrEmpty (const juce::File& file, std::int64_t maxBytes = std::int64_t (16) << 20);

} // namespace nemra

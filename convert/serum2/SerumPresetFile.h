#pragma once

#include "convert/serum2/Cbor.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace nemra
{

/** A Serum 2 preset file: "XferJson", a JSON header, and a zstd frame holding one CBOR document. */
struct SerumPresetFile
{
    juce::var header;   // the parsed JSON header; void when it is not valid JSON
    cbor::Value data;   // the document (a Map in every Serum 2 file)
};

/** Largest CBOR document that is decompressed. */
constexpr std::size_t kMaxSerumPayloadBytes = std::size_t (256) << 20;

/** The most a frame of this many bytes may decompress to, which is also the most memory its
    decoded document may take: 64 times the frame, at least 32 MiB, at most kMaxSerumPayloadBytes.
    Real presets stay far below it; a small file cannot ask for much. */
std::size_t serumPayloadLimit (std::size_t frameBytes) noexcept;

/** Largest preset file that is read: the largest document plus room for its header and frame. */
constexpr std::int64_t kMaxSerumFileBytes = std::int64_t (kMaxSerumPayloadBytes) + (std::int64_t (16) << 20);

/** Decodes a whole file's bytes. On failure returns false with the reason in `error`; `out` may
    then be partly filled and is not to be used. Never throws. */
bool decodeSerumPresetFile (const void* bytes, std::size_t size, SerumPresetFile& out, juce::String& error);

/** Reads and decodes a file: only a regular file of at most kMaxSerumFileBytes, else
    "cannot read " + its full path. Never throws. */
bool readSerumPresetFile (const juce::File& file, SerumPresetFile& out, juce::String& error);

/** The bytes of a file holding the header's members plus "hash" (sorted by name) and the document
    as given, in a frame of raw blocks. Empty only when memory runs out. */
juce::MemoryBlock encodeSerumPresetFile (const juce::var& header, const cbor::Value& data);

} // namespace nemra

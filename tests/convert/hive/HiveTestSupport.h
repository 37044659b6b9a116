#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

namespace nemra::test
{

using Bytes = std::vector<std::uint8_t>;

/** A Hive binary block: "$$$$", the size, an empty dictionary and the bytes as letter pairs. */
inline juce::String encodeHiveBlock (const Bytes& bytes)
{
    juce::String data;
    for (const auto b : bytes)
        data << juce::String::charToString ((juce::juce_wchar) ('a' + (b >> 4)))
             << juce::String::charToString ((juce::juce_wchar) ('a' + (b & 15)));
    return "$$$$" + juce::String ((int) bytes.size()) + "?!" + data + "=";
}

inline void put32 (Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back ((std::uint8_t) (v >> (8 * i)));
}

inline void putTag (Bytes& b, const char* tag)
{
    for (int i = 0; i < 4; ++i)
        b.push_back ((std::uint8_t) tag[i]);
}

/** A "cbMA" chunk whose payload starts with the name. */
inline Bytes hiveNameChunk (const std::string& name, std::uint32_t payload = 624)
{
    Bytes b;
    putTag (b, "cbMA");
    put32 (b, payload);
    put32 (b, 0);
    put32 (b, 0);
    for (std::uint32_t i = 0; i < payload; ++i)
        b.push_back (i < name.size() ? (std::uint8_t) name[i] : 0);
    return b;
}

/** The block naming the two oscillators' wavetable files. */
inline juce::String hiveWavetableBlock (const std::string& osc1, const std::string& osc2)
{
    auto b = hiveNameChunk (osc1.empty() ? "No File Loaded" : osc1);
    const auto second = hiveNameChunk (osc2.empty() ? "No File Loaded" : osc2);
    b.insert (b.end(), second.begin(), second.end());
    return encodeHiveBlock (b);
}

} // namespace nemra::test

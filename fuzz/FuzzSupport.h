#pragma once

// Shared by the fuzz targets: a private scratch folder and the bytes as a string view.
#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nemra::fuzz
{

inline std::string_view view (const std::uint8_t* data, std::size_t size)
{
    return { reinterpret_cast<const char*> (data), size };
}

/** An empty folder of this process, made once (scripts and wavetables resolve inside it). */
inline const juce::File& scratchFolder()
{
    static const juce::File folder = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("nemra-fuzz", "");
        f.createDirectory();
        return f;
    }();
    return folder;
}

} // namespace nemra::fuzz

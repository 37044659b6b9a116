#pragma once

#include "convert/vital/VitalReaders.h"
#include "model/SafeJson.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace nemra::test
{

/** JSON text read as the project reads it; void when it does not parse. */
inline juce::var parseJson (const juce::String& text)
{
    juce::var result;
    parseJsonSafely (text, result);
    return result;
}

inline juce::var json (const char* text)
{
    return parseJson (juce::String::fromUTF8 (text));
}

inline juce::String floatsBase64 (const std::vector<float>& samples)
{
    juce::MemoryOutputStream out;
    for (float s : samples)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &s, 4);
        out.writeInt ((int) bits); // little-endian
    }
    return juce::Base64::toBase64 (out.getData(), out.getDataSize());
}

/** The floats of a keyframe's "wave_data". */
inline std::vector<float> decodeFrame (const juce::var& keyframe)
{
    const auto bytes = decodeVitalBase64 (keyframe["wave_data"].toString());
    std::vector<float> frame (bytes.getSize() / 4);
    std::memcpy (frame.data(), bytes.getData(), frame.size() * 4);
    return frame;
}

inline juce::String shortsBase64 (const std::vector<std::int16_t>& samples)
{
    juce::MemoryOutputStream out;
    for (auto s : samples)
        out.writeShort (s);
    return juce::Base64::toBase64 (out.getData(), out.getDataSize());
}

/** Harmonic h of a 2048-sample cycle. */
inline std::vector<float> sineFrame (int harmonic = 1, float amplitude = 1.0f, double phase = 0.0)
{
    std::vector<float> frame (2048);
    for (int i = 0; i < 2048; ++i)
        frame[(size_t) i] = amplitude * (float) std::sin (2.0 * 3.14159265358979323846 * harmonic * i / 2048.0 + phase);
    return frame;
}

inline juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : properties)
        o->setProperty (key, value);
    return juce::var (o);
}

inline juce::var array (std::initializer_list<juce::var> items)
{
    return juce::var (juce::Array<juce::var> (items));
}

inline juce::var waveKeyframe (double position, const std::vector<float>& frame)
{
    return object ({ { "position", position }, { "wave_data", floatsBase64 (frame) } });
}

/** A wavetable object of one group: the source component followed by the modifiers. */
inline juce::var wavetableOf (juce::var source, std::initializer_list<juce::var> modifiers = {},
                              bool removeDc = true, bool normalise = true)
{
    juce::Array<juce::var> components { source };
    for (const auto& m : modifiers)
        components.add (m);
    return object ({ { "name", "Test" },
                     { "remove_all_dc", removeDc },
                     { "full_normalize", normalise },
                     { "groups", array ({ object ({ { "components", components } }) }) } });
}

} // namespace nemra::test

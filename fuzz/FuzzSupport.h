#pragma once

// Shared by the fuzz targets: a private scratch folder, the bytes as a string view, and the
// invariant that text read from a file is valid and survives a native save.
#include "model/Patch.h"
#include "model/PresetFile.h"
#include "model/SafeText.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

/** Aborts unless the text is valid UTF-8. */
inline void checkValidText (const juce::String& text)
{
    if (! isStrictUtf8 (text.toRawUTF8(), text.getNumBytesAsUTF8()))
        std::abort();
}

/** The texts of a sound that its file carries: names, author, description and the like. */
inline juce::StringArray patchTexts (const Patch& p)
{
    juce::StringArray texts { p.name, p.author, p.description, p.category, p.source, p.imported };
    for (const auto& name : p.macroNames)
        texts.add (name);
    for (const auto& name : p.lfoShapeNames)
        texts.add (name);
    for (const auto& osc : p.oscSources)
        texts.addArray ({ osc.tableName, osc.tablePath });
    for (const auto& arp : p.sequencer.arps)
        texts.add (arp.name);
    for (const auto& clip : p.sequencer.clips)
        texts.add (clip.name);
    return texts;
}

/** Aborts unless every text of the sound is valid UTF-8 and reads back the same after a native
    save. */
inline void checkNativeRoundTrip (const Patch& patch)
{
    const auto texts = patchTexts (patch);
    for (const auto& text : texts)
        checkValidText (text);

    const auto data = patchToData (patch);
    Patch back;
    juce::String error;
    if (! patchFromData (data.getData(), data.getSize(), back, error) || patchTexts (back) != texts)
        std::abort();
}

} // namespace nemra::fuzz

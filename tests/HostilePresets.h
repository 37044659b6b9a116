#pragma once

#include <juce_core/juce_core.h>

namespace nemra::test
{

/** Small preset files of each format that must fail to load: JSON nested past the guard behind
    a single-quoted string, a Serum 2 header that ends inside a number and one whose zstd frame
    states a 256 MiB payload, and a native file with nothing after its magic. */
inline juce::Array<juce::File> writeHostilePresets (const juce::File& folder)
{
    const auto deep = juce::String::repeatedString ("[", 100'000);
    const unsigned char statedPayload[] = { 'X', 'f', 'e', 'r', 'J', 's', 'o', 'n', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                            0, 0, 0x10, 0x02, 0, 0, 0, 0x28, 0xb5, 0x2f, 0xfd, 0, 0x58, 0x09, 0, 0, 0xa0 };
    const char endsInNumber[] = "XferJson\0\x0f\0\0\0\0\0\0\0{\"presetName\":-";

    juce::Array<juce::File> files;
    const auto add = [&] (const char* name, const void* bytes, size_t size)
    {
        const auto file = folder.getChildFile (name);
        file.replaceWithData (bytes, size);
        files.add (file);
    };
    const auto vital = "{\"preset_name\":'\"',\"settings\":" + deep;
    add ("Deep.vital", vital.toRawUTF8(), vital.getNumBytesAsUTF8());
    add ("Deep.spf2", deep.toRawUTF8(), deep.getNumBytesAsUTF8());
    add ("Payload.SerumPreset", statedPayload, sizeof (statedPayload));
    add ("Number.SerumPreset", endsInNumber, sizeof (endsInNumber) - 1);
    add ("Empty.nemrapreset", "NEMR", 4);
    return files;
}

} // namespace nemra::test

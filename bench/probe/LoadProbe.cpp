// Loads one preset file through loadPresetFile and prints "ok" or the error; run by
// scripts/measure-loads.sh once per file under /usr/bin/time for its time and peak memory.
//   nemra_load_probe FILE [DOCUMENTS_FOLDER]
#include "model/ContentLocations.h"
#include "convert/PresetFormats.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: nemra_load_probe FILE [DOCUMENTS_FOLDER]\n";
        return 2;
    }
    if (argc > 2)
        nemra::ContentLocations::setInstanceDocumentsFolder (juce::File (juce::String::fromUTF8 (argv[2])));

    nemra::Patch patch;
    juce::String error;
    const bool ok = nemra::loadPresetFile (juce::File (juce::String::fromUTF8 (argv[1])), patch, error);
    std::cout << (ok ? juce::String ("ok") : "error: " + error.substring (0, 80)) << "\n";
    return 0;
}

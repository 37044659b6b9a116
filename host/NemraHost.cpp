// nemra_host: loads the Nemra VST3 bundle without a display, plays a short phrase on the
// init patch and writes it to a WAV file.
//
//   nemra_host [--plugin BUNDLE] [--out FILE.wav] [--rate HZ] [--block SAMPLES]
//   nemra_host [--plugin BUNDLE] --editor-png FILE.png
//
// The bundle defaults to ~/.vst3/Nemra.vst3, the output to nemra-demo.wav in the current folder.
// With --editor-png it opens the plug-in's editor in a window instead, lets it run for about a
// second and writes what the display shows (needs an X display, e.g. under xvfb-run -a).

#include "host/EditorWindow.h"
#include "host/HeadlessHost.h"

#include <charconv>
#include <iostream>
#include <string>
#include <string_view>

namespace
{

bool parseNumber (std::string_view text, double& out)
{
    const auto* end = text.data() + text.size();
    const auto result = std::from_chars (text.data(), end, out);
    return result.ec == std::errc() && result.ptr == end;
}

int usage()
{
    std::cerr << "usage: nemra_host [--plugin BUNDLE] [--out FILE.wav] [--rate HZ] [--block SAMPLES]\n"
                 "       nemra_host [--plugin BUNDLE] --editor-png FILE.png\n";
    return 2;
}

} // namespace

int main (int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;

    auto bundle = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3/Nemra.vst3");
    auto output = juce::File::getCurrentWorkingDirectory().getChildFile ("nemra-demo.wav");
    double sampleRate = 44100.0;
    double blockSize = 256.0;
    juce::File editorPng;

    for (int i = 1; i < argc; ++i)
    {
        const std::string_view option (argv[i]);
        if (i + 1 >= argc)
            return usage();
        const std::string_view value (argv[++i]);

        if (option == "--plugin")
            bundle = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (std::string (value)));
        else if (option == "--out")
            output = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (std::string (value)));
        else if (option == "--editor-png")
            editorPng = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (std::string (value)));
        else if (option == "--rate")
        {
            if (! parseNumber (value, sampleRate) || sampleRate < 8000.0 || sampleRate > 384000.0)
                return usage();
        }
        else if (option == "--block")
        {
            if (! parseNumber (value, blockSize) || blockSize < 1.0 || blockSize > 8192.0)
                return usage();
        }
        else
            return usage();
    }

    juce::String error;
    auto plugin = nemra::host::loadPlugin (bundle, sampleRate, (int) blockSize, error);
    if (plugin == nullptr)
    {
        std::cerr << "nemra_host: " << error << "\n";
        return 1;
    }

    if (editorPng != juce::File())
    {
        nemra::host::ignoreXErrors();
        if (! nemra::host::writeEditorPng (*plugin, editorPng, 1000, error))
        {
            std::cerr << "nemra_host: " << error << "\n";
            return 1;
        }
        std::cout << editorPng.getFullPathName() << "\n";
        return 0;
    }

    const int numSamples = (int) (sampleRate * 3.5);
    const auto audio = nemra::host::render (*plugin, nemra::host::demoPhrase (sampleRate), numSamples, (int) blockSize);
    plugin->releaseResources();

    if (! nemra::host::writeWav (audio, sampleRate, output, error))
    {
        std::cerr << "nemra_host: " << error << "\n";
        return 1;
    }

    const float peak = audio.getMagnitude (0, audio.getNumSamples());
    std::cout << "Rendered " << plugin->getName() << " (" << bundle.getFullPathName() << "), peak "
              << juce::Decibels::toString (juce::Decibels::gainToDecibels (peak)) << "\n"
              << "Wrote " << output.getFullPathName() << "\n";
    return 0;
}

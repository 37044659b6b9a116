#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

namespace nemra::test
{

/** A fresh private folder under the temporary folder. mkdtemp makes the name unique across
    processes, which matters because CTest runs the tests in parallel. */
inline juce::File makeTempFolder (const char* prefix)
{
    auto pattern = (juce::File::getSpecialLocation (juce::File::tempDirectory)
                        .getChildFile (juce::String (prefix) + "-XXXXXX"))
                       .getFullPathName()
                       .toStdString();
    if (::mkdtemp (pattern.data()) == nullptr)
        return {};
    return juce::File (pattern);
}

} // namespace nemra::test

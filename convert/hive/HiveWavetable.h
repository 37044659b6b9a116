#pragma once

#include "convert/hive/UhmScript.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace nemra
{

namespace dsp
{
class Wavetable;
}

/** Reads a wavetable file (a ".uhm" script or audio with frames back to back) into frames of
    2,048 samples, 1 to 256 of them. Depth is the import nesting depth (0 for direct callers).
    With no budget the read gets one of its own, rooted at the file's folder. */
bool readWavetableFrames (const juce::File& file, std::vector<float>& frames, int& frameCount, juce::String& error,
                          int depth, UhmBudget* budget = nullptr);

/** A table from a path relative to the Hive wavetable folder (either separator), loudest frame
    at an RMS of 0.9, named "Hive " + the file's name; empty with the error on failure. */
std::shared_ptr<const dsp::Wavetable> loadHiveWavetable (const juce::String& relativePath, juce::String& error);

/** As above under another wavetable folder, spending the budget when one is given (its root
    must be that folder), else one of its own. */
std::shared_ptr<const dsp::Wavetable> loadHiveWavetable (const juce::String& relativePath, const juce::File& root,
                                                         juce::String& error, UhmBudget* budget = nullptr);

/** The frame size that an audio wavetable's file name asks for with "-WT<n>"; 2,048 otherwise. */
int hiveFrameSizeFromName (const juce::String& fileNameWithoutExtension);

/** The file a path from a preset or script names, kept inside root: "\" reads as "/", relative
    paths start at base (a folder inside root), ".." and absolute paths may not leave root, and
    after an exact miss each component is matched ignoring case. False, with the path that was
    asked for in `file`, when the path leaves root; a file inside root that does not exist is
    returned as the exact path. */
bool resolveInsideFolder (const juce::File& root, const juce::File& base, const juce::String& path, juce::File& file);

} // namespace nemra

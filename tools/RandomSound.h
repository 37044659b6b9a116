#pragma once

#include "model/Patch.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace nemra
{

constexpr int kNumRandomSoundCategories = 9;

/** "Bass", "Lead", "Pad", "Pluck", "Keys", "Bell", "Brass", "Atmosphere", "Sequence" for
    0 to 8; "Sound" for anything else. */
const char* randomSoundCategoryName (int category) noexcept;

/** One random patch of a category (negative: a category drawn from the seed; otherwise the
    category modulo 9), named "<category> <low 16 bits of the seed in hex>". The same seed,
    category and user tables give the same patch. Any thread but the audio thread. */
Patch generateRandomSound (int seed, int category);

/** generateRandomSound with the given user tables in place of the scanned ones. */
Patch generateRandomSound (int seed, int category, const std::vector<juce::File>& userTables);

/** Up to six candidates from the seed (seed + i x 104729), each rendered, trimmed to -18 dB RMS
    and -3 dB peak and scored; stops at the first candidate scoring 0 or more and returns the
    best one (the earlier on ties). Renders offline on the caller's thread. */
Patch makeRandomSound (int seed, int category);

/** The regular "*.wav" files (any letter case) in and below `folder`, sorted by path; empty when
    the folder does not exist. */
std::vector<juce::File> findWavetableFiles (const juce::File& folder);

/** findWavetableFiles of the "Tables" folder in the Serum 2 presets folder, scanned once per
    process (the user tables the generator may load). */
const std::vector<juce::File>& userWavetableFiles();

} // namespace nemra

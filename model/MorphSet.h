#pragma once

#include "model/Patch.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <vector>

namespace nemra
{

constexpr int kNumMorphCorners = 4; // A, B, C, D

/** One stored sound on a corner of the morph pad. */
struct MorphCorner
{
    bool loaded = false;
    Patch patch;         // its own morph-set data is always empty
    juce::String name;
    juce::String source; // path of the preset file it came from, or empty
};

/** A corner as the editor shows it: the corner without its patch. */
struct MorphCornerInfo
{
    bool loaded = false;
    juce::String name;
    juce::String source;
};

/** The four corners with morph mode, pad position and user locks: the "NEMM" block's content. */
struct MorphSet
{
    std::array<MorphCorner, kNumMorphCorners> corners;
    bool morphOn = false;
    float x = 0.0f;
    float y = 0.0f;
    std::vector<std::uint8_t> locked; // one per registry parameter; 1 = locked by the user
};

} // namespace nemra

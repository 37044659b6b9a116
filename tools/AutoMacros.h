#pragma once

#include "model/Patch.h"

#include <juce_core/juce_core.h>

namespace nemra
{

/** What the automatic macros made: per macro (Brightness, Space, Motion, Dirt) its name, the
    notes on what it moves and its starting value 0..100. */
struct AutoMacros
{
    juce::String name[4];
    juce::StringArray notes[4];
    float value[4] {};
};

/** Gives the sound four macros on macros 1 to 4 (Brightness, Space, Motion, Dirt) made of
    routes to its own parameters and effects, or to effects and an LFO it adds, each checked by
    rendering; existing routes of those macros are baked into the sound first. The macros start
    where the sound is the sound that came in. About twenty offline renders; ends early when Lab
    jobs are cancelled. */
Patch makeAutoMacros (const Patch& source, AutoMacros& out);

} // namespace nemra

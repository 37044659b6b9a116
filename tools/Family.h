#pragma once

#include "model/Patch.h"

#include <array>

namespace nemra
{

/** "Pluck", "Pad", "Bass", "Lead" for roles 0 to 3 (below 0 "Pluck", above 3 "Lead"). */
juce::String familyRoleName (int role);

/** Unison spread of an oscillator in semitones: range x detune^1.25. */
float unisonSpread (const Patch& patch, int osc);

/** Sets the oscillator's detune so that its spread is `spread` semitones at its range. */
void setUnisonSpread (Patch& patch, int osc, float spread);

/** The source turned into the role's instrument at a strength (0.35 to 1), level-trimmed. */
Patch makeFamilyMember (const Patch& source, int role, float strength);

/** A pluck, a pad, a bass and a lead of the source, each the strength that strays least from the
    source's colour. Ends early when Lab jobs are cancelled. */
std::array<Patch, 4> makeFamily (const Patch& source);

} // namespace nemra

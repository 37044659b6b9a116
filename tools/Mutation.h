#pragma once

#include "fx/FxRack.h"
#include "model/Patch.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace nemra
{

class ToolRandom;

/** What a mutation may change, how far, and its seed (variations, mutation, breeding). */
struct MutationOptions
{
    float amount = 0.3f;     // 0..1
    bool oscillators = true; // oscillators, sub and noise
    bool filters = true;
    bool envelopes = true;
    bool lfos = true;
    bool effects = true;
    bool modulation = true;  // route amounts (and the new route of a structural change)
    bool macros = false;
    bool structure = false;  // choices too: warp modes, unison, filter types, a new route
    std::uint32_t seed = 1;
};

/** True for a registry index that must keep its value. An empty function locks nothing. */
using ParamLockTest = std::function<bool (int registryIndex)>;

/** What an effect drift draws from: the call's generator and the mutation amount. */
struct FxDriftContext
{
    ToolRandom& random;
    float amount = 0.0f;
};

/** A random variation of `source`: Gaussian steps on the continuous parameters of the enabled
    groups, optional structural changes and effect drift, named "<name> ~<seed mod 1000>". The
    result depends only on the source, the options and the lock test; its effect units are new.
    Any thread; allocates. */
Patch mutatePatch (const Patch& source, const MutationOptions& options, const ParamLockTest& isLocked);

/** Drifts the continuous parameters of one effect unit (not splitters; a Utility only in its
    mix), skipping parameters locked in the unit. */
void driftFxUnit (FxDriftContext& context, fx::FxUnit& unit);

/** driftFxUnit over a rack, depth first: each node's unit, then the nodes of its bands. */
void driftFxRack (const std::vector<FxNode>& rack, FxDriftContext& context);

} // namespace nemra

#pragma once

#include "model/Patch.h"
#include "tools/Mutation.h"

#include <cstdint>

namespace nemra
{

/** What an evolution may change and how far: amount 0 (subtle) to 1 (madness). */
struct EvolveOptions
{
    float amount = 0.3f;
    bool keepAttackRelease = false;
    bool keepRhythm = false;
    bool keepPitch = false;
    bool keepOscillators = false;
    bool keepFilter = false;
    bool keepEffects = false;
    int seed = 1;
};

/** The mutation options of one evolution step. */
MutationOptions evolveMutationOptions (const EvolveOptions& options, std::uint32_t seed);

/** One evolution: a mutation that leaves the kept aspects, the main volume and the noise alone,
    with filter cutoffs, warps and effect mixes held within reach of the source, and at the far
    end of the amount a chance of new VA oscillators and filter types. Deterministic. */
Patch evolveOnce (const Patch& source, const EvolveOptions& options, std::uint32_t seed);

/** Up to eight evolutions, the first that is not noisier or brighter than the source beyond the
    amount's tolerance (else the closest), matched to the source's loudness and name. Renders up to
    nine times; ends early when Lab jobs are cancelled. */
Patch evolvePatch (const Patch& source, const EvolveOptions& options);

} // namespace nemra

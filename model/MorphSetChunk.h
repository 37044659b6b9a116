#pragma once

#include "model/MorphSet.h"

#include <juce_core/juce_core.h>

namespace nemra
{

/** The "NEMM" block: version 1, morph switch, pad position, the four corners (each with its
    patch data, without nested morph sets) and the lock bytes. */
juce::MemoryBlock writeMorphSet (const MorphSet& set);

/** Reads a "NEMM" block into `out`. False, with `out` untouched, for a block under 12 bytes,
    another magic, or a loaded corner whose size is 0 or runs past the block. A corner whose
    patch does not decode reads as not loaded. */
bool readMorphSet (const juce::MemoryBlock& block, MorphSet& out);

} // namespace nemra

#pragma once

#include "fx/FxUnit.h"

#include <memory>
#include <vector>

namespace nemra
{

/** One entry of an effect rack. A splitter holds one rack per band (2, or 3 for
    SplitterLMH); other entries hold none. Copies share the units. */
struct FxNode
{
    std::shared_ptr<fx::FxUnit> unit;
    std::vector<std::vector<FxNode>> bands;
};

} // namespace nemra

namespace nemra::fx
{

/** Runs the block in place through the rack's units in order, splitters through their
    band racks. A unit whose output is not finite anywhere in the block is reset and its
    block silenced. Audio thread: no allocation, no locks. */
void processFxRack (const std::vector<FxNode>& rack, float* left, float* right, int numSamples,
                    const FxContext& context) noexcept;

/** The rack flattened depth first: each entry's unit (empty ones included), then the units of
    its bands in band order. Writes every splitter's band counts into its parameters 5 onwards.
    Only the bands of the splitter's kind are taken; further band racks are left out. */
std::vector<std::shared_ptr<FxUnit>> fxListFromTree (const std::vector<FxNode>& rack);

/** The tree rebuilt from a flat list and its splitters' band counts; every splitter gets
    exactly its kind's number of bands. */
std::vector<FxNode> fxTreeFromList (const std::vector<std::shared_ptr<FxUnit>>& list);

} // namespace nemra::fx

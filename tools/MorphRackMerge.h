#pragma once

#include "fx/FxRack.h"
#include "model/Curve.h"
#include "model/MorphData.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace nemra
{

/** Per corner: the corner's effect unit id -> the id of the merged unit that took its place. */
using FxIdMap = std::unordered_map<std::uint32_t, std::uint32_t>;

/** One merged rack position: which node of each corner it holds and the merged unit. */
struct FxMergeEntry
{
    std::array<int, 4> nodeIndex { -1, -1, -1, -1 };         // the corner's node index, -1 absent
    std::string signature;
    std::shared_ptr<fx::FxUnit> merged;
    std::array<std::shared_ptr<fx::FxUnit>, 4> cornerUnits;   // empty where absent
    std::array<const FxNode*, 4> cornerNodes {};              // null where absent
    std::vector<std::vector<FxMergeEntry>> bands;             // entries of each splitter band
};

/** 64-bit FNV-1a over the points, four 32-bit words per point: x, y, bend and 1.0f / 0.0f for
    the step flag, each word XORed in whole. */
std::uint64_t fxCurveHash (const Curve& curve) noexcept;

/** Which units may merge: the kind, plus the Distortion mode (and shaper curve hashes for the
    X-Shaper modes), the Reverb or Filter type, or the Convolve impulse; "-" without a unit. */
std::string fxUnitSignature (const FxNode& node);

/** Aligns one rack position of the corners (null for corners that are not loaded) by a longest
    common subsequence of the signatures and creates the merged units, splitter bands
    recursively. Entries whose template node has no unit are left out. */
std::vector<FxMergeEntry> alignFxRacks (const std::array<const std::vector<FxNode>*, 4>& racks);

/** Builds the merged rack from aligned entries: presences, merged parameter values at the
    given weights, MorphFxUnit entries appended to `fxUnits` and the corners' id maps. */
std::vector<FxNode> buildMergedFxRack (const std::vector<FxMergeEntry>& entries, const std::array<bool, 4>& loaded,
                                       const std::array<float, 4>& weights, std::vector<MorphFxUnit>& fxUnits,
                                       std::array<FxIdMap, 4>& idMaps);

/** alignFxRacks then buildMergedFxRack. */
std::vector<FxNode> mergeFxRacks (const std::array<const std::vector<FxNode>*, 4>& racks,
                                  const std::array<bool, 4>& loaded, const std::array<float, 4>& weights,
                                  std::vector<MorphFxUnit>& fxUnits, std::array<FxIdMap, 4>& idMaps);

} // namespace nemra

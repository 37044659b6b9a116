/*
 * Merges the effect racks of four corners into one rack in two passes. Alignment reduces each node
 * to a signature string, folds the corners one after another into a common entry list and clones
 * one unit per entry. The build pass walks those entries, writes parameter values and presences
 * into the clones and records what has to follow the corner weights. Splitter bands go through
 * both passes recursively. The entries hold raw pointers into the corner racks, which stay valid
 * only while those racks are alive and unchanged.
 */
#include "tools/MorphRackMerge.h"

#include "engine/sample/SampleBuffer.h"
#include "fx/FxType.h"
#include "model/Patch.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace nemra
{

namespace
{

// Taken to be the same index for every effect kind, since it is read and written without looking
// at the kind.
constexpr int kEnableParam = 2;

/** A parameter value truncated to an integer, as text; "0" when the kind lacks it. */
std::string truncatedParam (const fx::FxUnit& unit, const char* id)
{
    const int index = fx::findFxParam (unit.kind, id);
    const float v = index >= 0 ? unit.values[(size_t) index].load (std::memory_order_relaxed) : 0.0f;
    // The cast drops the fraction, so 11.7 gives "11". NaN and infinity become 0 because
    // converting them to an integer is undefined.
    return std::to_string (std::isfinite (v) ? (long long) v : 0LL);
}

/** A new unit with a fresh id carrying everything else of the source, as a rack clone does. */
std::shared_ptr<fx::FxUnit> cloneUnit (const std::shared_ptr<fx::FxUnit>& unit)
{
    // cloneFxRack works on whole racks, so the unit travels in a one-node rack without bands; the
    // bands are merged separately.
    std::vector<FxNode> single (1);
    single.front().unit = unit;
    return cloneFxRack (single).front().unit;
}

// Marks parameters with discrete values. They take part in the merge as plain values with the vote
// flag set, while the others are blended in normalised form.
bool isVoted (const ParamSpec& spec) noexcept
{
    return spec.scaling == ParamScaling::integer || spec.scaling == ParamScaling::choice
           || spec.scaling == ParamScaling::toggle;
}

/** Longest-common-subsequence alignment of the entries with one more corner's signatures.
    On a tie the corner's node goes first. */
void alignCorner (std::vector<FxMergeEntry>& entries, int corner, const std::vector<std::string>& signatures)
{
    const size_t n = entries.size();
    const size_t m = signatures.size();
    // L (i, j) is the length of the longest common subsequence of the entries from i on and the
    // signatures from j on. The extra row and column stay 0 and stand for a side that has run out.
    std::vector<int> table ((n + 1) * (m + 1), 0);
    auto L = [&] (size_t i, size_t j) -> int& { return table[i * (m + 1) + j]; };

    // Runs backwards because each cell needs the cells after it in both directions.
    for (size_t i = n; i-- > 0;)
        for (size_t j = m; j-- > 0;)
            L (i, j) = entries[i].signature == signatures[j] ? L (i + 1, j + 1) + 1
                                                              : std::max (L (i + 1, j), L (i, j + 1));

    std::vector<FxMergeEntry> out;
    out.reserve (n + m);
    size_t i = 0, j = 0;
    while (i < n || j < m)
    {
        // Walks the table forwards. Entries A, B against signatures B, A have a common length of 1
        // either way, so the tie puts the corner's B first, then the shared A, then the old B:
        // three entries in all.
        if (i < n && j < m && entries[i].signature == signatures[j] && L (i, j) == L (i + 1, j + 1) + 1)
        {
            entries[i].nodeIndex[(size_t) corner] = (int) j;
            out.push_back (std::move (entries[i]));
            ++i;
            ++j;
        }
        else if (i < n && (j == m || L (i, j + 1) < L (i + 1, j)))
        {
            // Reached when the corner has run out, or when taking its node now would shorten the
            // remaining match.
            out.push_back (std::move (entries[i]));
            ++i;
        }
        else
        {
            FxMergeEntry entry;
            entry.nodeIndex[(size_t) corner] = (int) j;
            entry.signature = signatures[j];
            out.push_back (std::move (entry));
            ++j;
        }
    }
    entries = std::move (out);
}

} // namespace

// Hashes the bit patterns, so the order of the points counts and 0.0 differs from -0.0. A curve
// without points returns the starting constant.
std::uint64_t fxCurveHash (const Curve& curve) noexcept
{
    std::uint64_t hash = 14695981039346656037ull;
    auto mix = [&hash] (float word)
    {
        hash ^= (std::uint64_t) std::bit_cast<std::uint32_t> (word);
        hash *= 1099511628211ull;
    };

    for (const auto& p : curve.points)
    {
        mix (p.x);
        mix (p.y);
        mix (p.bend);
        mix (p.step != 0 ? 1.0f : 0.0f);
    }
    return hash;
}

// Nodes of different corners share a merged unit only if these strings are equal, so whatever is
// left out here may differ between the corners of one entry.
std::string fxUnitSignature (const FxNode& node)
{
    if (node.unit == nullptr)
        return "-";

    const auto& unit = *node.unit;
    std::string s = std::to_string ((int) unit.kind);
    auto append = [&s] (const std::string& part)
    {
        s += ':';
        s += part;
    };

    switch (unit.kind)
    {
        case FxType::Distortion:
        {
            const auto mode = truncatedParam (unit, "mode");
            append (mode);
            // In these two modes units merge only when both curves hash alike; in the other modes,
            // units that differ just in their curves still match.
            if (mode == "11" || mode == "12")
            {
                append (std::to_string (fxCurveHash (unit.shaperA)));
                append (std::to_string (fxCurveHash (unit.shaperB)));
            }
            break;
        }
        case FxType::Reverb:
        case FxType::Filter:
            append (truncatedParam (unit, "type"));
            break;
        case FxType::Convolve:
            if (unit.impulse != nullptr)
            {
                // Path, name and left channel length stand for the impulse, so no samples are
                // compared.
                append (unit.impulse->path);
                s += '|';
                s += unit.impulse->name;
                s += '|';
                s += std::to_string (unit.impulse->left.size());
            }
            else
            {
                append ("-");
            }
            break;
        default:
            break;
    }
    return s;
}

// The first rack that is not null seeds the list and each later one is aligned with the union so
// far, so corner order affects the result. Racks A, B and B, C give A, B, C, where B holds node
// index 1 for the first corner and 0 for the second.
std::vector<FxMergeEntry> alignFxRacks (const std::array<const std::vector<FxNode>*, 4>& racks)
{
    std::vector<FxMergeEntry> entries;
    bool first = true;

    for (int k = 0; k < 4; ++k)
    {
        const auto* rack = racks[(size_t) k];
        if (rack == nullptr)
            continue;

        std::vector<std::string> signatures;
        signatures.reserve (rack->size());
        for (const auto& node : *rack)
            signatures.push_back (fxUnitSignature (node));

        if (first)
        {
            for (size_t j = 0; j < signatures.size(); ++j)
            {
                FxMergeEntry entry;
                entry.nodeIndex[(size_t) k] = (int) j;
                entry.signature = signatures[j];
                entries.push_back (std::move (entry));
            }
            first = false;
        }
        else
        {
            alignCorner (entries, k, signatures);
        }
    }

    std::vector<FxMergeEntry> result;
    result.reserve (entries.size());
    for (auto& entry : entries)
    {
        const FxNode* templateNode = nullptr;
        // The lowest corner that has the node becomes the template. What the build pass does not
        // overwrite in the merged unit comes from it.
        for (size_t k = 0; k < 4; ++k)
        {
            if (entry.nodeIndex[k] < 0)
                continue;
            entry.cornerNodes[k] = &(*racks[k])[(size_t) entry.nodeIndex[k]];
            entry.cornerUnits[k] = entry.cornerNodes[k]->unit;
            if (templateNode == nullptr)
                templateNode = entry.cornerNodes[k];
        }

        if (templateNode == nullptr || templateNode->unit == nullptr)
            continue;

        // Later writes go to this clone, so the corners' own units stay as they are.
        entry.merged = cloneUnit (templateNode->unit);
        if (entry.merged == nullptr)
            continue;

        // The kind is part of the signature, so the corners of an entry agree on it. A corner with
        // fewer bands than this counts as absent in the bands it lacks.
        const int bandCount = fx::splitterBandCount (templateNode->unit->kind);
        for (int band = 0; band < bandCount; ++band)
        {
            std::array<const std::vector<FxNode>*, 4> bandRacks {};
            for (size_t k = 0; k < 4; ++k)
            {
                const auto* node = entry.cornerNodes[k];
                if (node != nullptr && node->bands.size() > (size_t) band)
                    bandRacks[k] = &node->bands[(size_t) band];
            }
            entry.bands.push_back (alignFxRacks (bandRacks));
        }
        result.push_back (std::move (entry));
    }
    return result;
}

// Needs entries with a merged unit, as alignFxRacks leaves them. Nested calls append to the same
// lists, so the units of a splitter's bands come before the splitter itself in fxUnits.
std::vector<FxNode> buildMergedFxRack (const std::vector<FxMergeEntry>& entries, const std::array<bool, 4>& loaded,
                                       const std::array<float, 4>& weights, std::vector<MorphFxUnit>& fxUnits,
                                       std::array<FxIdMap, 4>& idMaps)
{
    std::vector<FxNode> rack;
    rack.reserve (entries.size());

    for (const auto& entry : entries)
    {
        auto& merged = *entry.merged;

        MorphFxUnit morph;
        morph.unit = entry.merged;
        int lead = -1;

        for (size_t k = 0; k < 4; ++k)
        {
            const auto& unit = entry.cornerUnits[k];
            if (unit == nullptr)
                continue;

            // Done before the playing test, so the id of a disabled or bypassed unit can be
            // translated too.
            idMaps[k][unit->id] = merged.id;

            const bool playing = loaded[k] && unit->values[kEnableParam].load (std::memory_order_relaxed) > 0.5f
                                 && ! unit->bypassed.load (std::memory_order_relaxed);
            morph.presence[k] = playing ? 1.0f : 0.0f;
            // The lead is the lowest corner in which the unit plays. Without one, the merged unit
            // keeps the template's values and gets presence 0.
            if (playing && lead < 0)
                lead = (int) k;
        }

        if (lead >= 0)
        {
            // Corners where the unit is off are expressed by presence 0, so the merged unit itself
            // must be on even if the template was disabled or bypassed.
            merged.setParam (kEnableParam, 1.0f);
            merged.bypassed.store (false, std::memory_order_relaxed);

            const auto& leadUnit = *entry.cornerUnits[(size_t) lead];
            const bool splitter = fx::isSplitter (merged.kind);

            for (int i = 0; i < merged.paramCount; ++i)
            {
                if (i == kEnableParam || (splitter && i >= 5 && i <= 7))
                    continue;

                MorphFxParam param;
                param.index = i;
                param.vote = isVoted (merged.specs[i]);

                for (size_t k = 0; k < 4; ++k)
                {
                    // A corner without a playing unit borrows the lead's value, so only the
                    // presence changes towards it. Presence 1 also implies that the corner's unit
                    // is not null.
                    const auto& source = morph.presence[k] == 1.0f ? *entry.cornerUnits[k] : leadUnit;
                    param.plain[k] = source.values[(size_t) i].load (std::memory_order_relaxed);
                    param.values[k] = param.vote ? param.plain[k] : toNormalised (merged.specs[i], param.plain[k]);
                }

                bool differs = false;
                // Only loaded corners can make a parameter morph.
                for (size_t k = 0; k < 4; ++k)
                    differs = differs || (loaded[k] && param.values[k] != param.values[(size_t) lead]);

                if (differs)
                {
                    merged.setParam (i, param.evaluate (merged, weights));
                    morph.params.push_back (param);
                }
                else
                {
                    // Equal values need no morph entry, and the plain value is written without a
                    // round trip through the normalised range.
                    merged.setParam (i, param.plain[(size_t) lead]);
                }
            }
        }

        // With weights 0.5, 0.2, 0.2, 0.1 and the unit playing in corners 0 and 2, the presence is
        // 0.7.
        float presence = 0.0f;
        for (size_t k = 0; k < 4; ++k)
            presence += morph.presence[k] * weights[k];
        merged.presence.store (presence, std::memory_order_relaxed);

        FxNode node;
        node.unit = entry.merged;
        for (const auto& band : entry.bands)
            node.bands.push_back (buildMergedFxRack (band, loaded, weights, fxUnits, idMaps));

        // A unit with no morphing parameter and the same presence in all corners needs no record.
        // Presences 1, 1, 1, 0 do need one, even with equal parameters.
        const auto& p = morph.presence;
        if (! morph.params.empty() || p[0] != p[1] || p[0] != p[2] || p[0] != p[3])
            fxUnits.push_back (std::move (morph));

        rack.push_back (std::move (node));
    }
    return rack;
}

std::vector<FxNode> mergeFxRacks (const std::array<const std::vector<FxNode>*, 4>& racks,
                                  const std::array<bool, 4>& loaded, const std::array<float, 4>& weights,
                                  std::vector<MorphFxUnit>& fxUnits, std::array<FxIdMap, 4>& idMaps)
{
    return buildMergedFxRack (alignFxRacks (racks), loaded, weights, fxUnits, idMaps);
}

} // namespace nemra

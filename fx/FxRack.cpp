/*
 * Runs a chain of effect units in place over a stereo block, and converts the chain between its
 * tree form and a flat list. Splitters make the tree: runUnit() has one divide the block, calls
 * processFxRack() again for the chain of each band in use, and merges the bands. For the list,
 * appendList() stores the length of each band's chain in the splitter's parameters, and readRack()
 * relies on those counts to rebuild the nesting.
 */
#include "fx/FxRack.h"

#include "fx/SplitterFx.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nemra::fx
{

namespace
{

constexpr int kEnable = 2;
// Bands 0 to 2 use 5 to 7 for their counts and 8 to 10 for their bypass switches; a fourth band
// would make the two ranges overlap.
constexpr int kFirstBandCount = 5;
constexpr int kFirstBandBypass = 8;

bool allFinite (const float* x, int n) noexcept
{
    // x * 0 is 0 for every finite sample and NaN otherwise; summing keeps the loop branch-free.
    float acc = 0.0f;
    for (int i = 0; i < n; ++i)
        acc += x[i] * 0.0f;
    return acc == 0.0f;
}

/** Below this every sample of a block counts as silence (-160 dBFS). */
constexpr float kSilence = 1.0e-8f;

bool isSilent (const float* left, const float* right, int n) noexcept
{
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
        peak = std::max (peak, std::max (std::abs (left[i]), std::abs (right[i])));
    return peak < kSilence; // NaN never counts as silence
}

void runUnit (const FxNode& node, float* left, float* right, int n, const FxContext& context) noexcept
{
    auto& unit = *node.unit;

    if (auto* splitter = dynamic_cast<SplitterUnit*> (&unit))
    {
        splitter->splitBands (left, right, n);

        const int bands = std::min ((int) node.bands.size(), splitterBandCount (unit.kind));
        // A bypassed band skips its chain but still takes part in the merge, so its share of the
        // sound is kept.
        for (int b = 0; b < bands; ++b)
            if (! (unit.modulatedValue (kFirstBandBypass + b) > 0.5f))
                processFxRack (node.bands[(size_t) b], splitter->bandLeft (b), splitter->bandRight (b), n, context);

        splitter->mergeBands (left, right, n);
    }
    else if (! (n > 0 && isSilent (left, right, n) && unit.restsOnSilence (n)))
    {
        // Silent input is still processed unless the unit reports that it rests, so a tail can
        // ring out.
        unit.process (left, right, n, context);
    }
}

void appendList (const std::vector<FxNode>& rack, std::vector<std::shared_ptr<FxUnit>>& out)
{
    for (const auto& node : rack)
    {
        out.push_back (node.unit);

        if (node.unit == nullptr || ! isSplitter (node.unit->kind))
            continue;

        const int bands = splitterBandCount (node.unit->kind);
        // Each band gets a count, 0 when the node has no chain for it, so that no older count can
        // mislead readRack().
        for (int b = 0; b < bands; ++b)
        {
            const auto size = (size_t) b < node.bands.size() ? node.bands[(size_t) b].size() : 0;
            node.unit->setParam (kFirstBandCount + b, (float) size);
        }

        // Depth first: a two-band splitter S with chains A, B and C, followed by D, becomes S, A,
        // B, C, D with counts 2 and 1.
        for (int b = 0; b < bands && (size_t) b < node.bands.size(); ++b)
            appendList (node.bands[(size_t) b], out);
    }
}

/** Number of entries a stored band count asks for: negatives and NaN count as 0. */
size_t bandEntries (const FxUnit& unit, int band) noexcept
{
    const float v = unit.values[(size_t) (kFirstBandCount + band)].load (std::memory_order_relaxed);
    return v >= 1.0f ? (size_t) std::min (v, 1.0e6f) : 0;
}

std::vector<FxNode> readRack (const std::vector<std::shared_ptr<FxUnit>>& list, size_t& pos, size_t count)
{
    std::vector<FxNode> rack;

    // pos is shared by the whole recursion, so an entry is taken just once; a count larger than
    // what is left ends the rack early.
    for (size_t read = 0; read < count && pos < list.size(); ++read)
    {
        FxNode node;
        node.unit = list[pos++];

        if (node.unit != nullptr && isSplitter (node.unit->kind))
        {
            const int bands = splitterBandCount (node.unit->kind);
            node.bands.resize ((size_t) bands);
            for (int b = 0; b < bands; ++b)
                node.bands[(size_t) b] = readRack (list, pos, bandEntries (*node.unit, b));
        }

        rack.push_back (std::move (node));
    }

    return rack;
}

} // namespace

void processFxRack (const std::vector<FxNode>& rack, float* left, float* right, int n,
                    const FxContext& context) noexcept
{
    if (n < 0)
        return;

    for (const auto& node : rack)
    {
        if (node.unit == nullptr)
            continue;

        auto& unit = *node.unit;
        if (unit.bypassed.load (std::memory_order_relaxed))
            continue;

        if (unit.modulatedValue (kEnable) < 0.5f)
            continue;

        const float presence = unit.presence.load (std::memory_order_relaxed);
        if (! (presence > 0.0005f))
            continue;

        // Without dry buffers of at least n samples the unit plays at full strength instead of
        // being faded.
        const bool blend = presence < 0.9995f && unit.rackDryL.size() >= (size_t) n
                           && unit.rackDryR.size() >= (size_t) n;
        if (blend)
        {
            std::memcpy (unit.rackDryL.data(), left, sizeof (float) * (size_t) n);
            std::memcpy (unit.rackDryR.data(), right, sizeof (float) * (size_t) n);
        }

        runUnit (node, left, right, n, context);

        // A NaN or infinity could live on in the unit's feedback state, so the unit is cleared and
        // its output for this block becomes silence.
        if (n > 0 && ! (allFinite (left, n) && allFinite (right, n)))
        {
            unit.reset();
            std::fill (left, left + n, 0.0f);
            std::fill (right, right + n, 0.0f);
        }

        if (blend)
        {
            const float* dl = unit.rackDryL.data();
            const float* dr = unit.rackDryR.data();
            for (int i = 0; i < n; ++i)
            {
                // Presence 0.25 with dry 1.0 and processed 0.2 gives 1.0 - 0.8 x 0.25 = 0.8.
                left[i] = dl[i] + (left[i] - dl[i]) * presence;
                right[i] = dr[i] + (right[i] - dr[i]) * presence;
            }
        }
    }
}

std::vector<std::shared_ptr<FxUnit>> fxListFromTree (const std::vector<FxNode>& rack)
{
    std::vector<std::shared_ptr<FxUnit>> out;
    appendList (rack, out);
    return out;
}

std::vector<FxNode> fxTreeFromList (const std::vector<std::shared_ptr<FxUnit>>& list)
{
    size_t pos = 0;
    return readRack (list, pos, list.size());
}

} // namespace nemra::fx

/*
 * Blends the settings of four corners according to a position in a unit square. morphCornerWeights
 * turns the position into four weights and moves the share of corners that are not loaded onto
 * loaded ones; the evaluate methods then combine the stored corner values with those weights.
 * Continuous values are averaged in normalised form and converted by their spec, while others are
 * settled by a vote, a threshold or a maximum. A corner at practically full weight skips the
 * averaging, so its stored plain value returns without a conversion round trip.
 */
#include "model/MorphData.h"

#include "engine/sample/SampleSource.h"
#include "engine/sample/Wavetable.h"
#include "fx/FxUnit.h"
#include "model/ParamRegistry.h"

#include <algorithm>
#include <cstring>

namespace nemra
{

namespace
{

constexpr float kFullWeight = 0.999999f;   // a corner this heavy plays its own value exactly
constexpr float kVoteMargin = 1.0e-6f;     // a later vote must win by more than this
constexpr float kAudibleWeight = 1.0e-4f;  // corners at or below this weight do not count

/** Clamps to 0..1; NaN gives 0. */
float clampUnit (float v) noexcept
{
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

/** The first corner whose weight is at least kFullWeight, or -1. */
int fullWeightCorner (const std::array<float, 4>& weights) noexcept
{
    for (int k = 0; k < 4; ++k)
        if (weights[(size_t) k] >= kFullWeight)
            return k;
    return -1;
}

float weightedSum (const std::array<float, 4>& values, const std::array<float, 4>& weights) noexcept
{
    float sum = 0.0f;
    for (size_t k = 0; k < 4; ++k)
        sum += weights[k] * values[k];
    return sum;
}

/** The `average` rule: a full-weight corner's plain value, else the weighted normalised sum
    converted by the spec (weights are not renormalised). */
float averageValue (const ParamSpec& spec, const std::array<float, 4>& values, const std::array<float, 4>& plain,
                    const std::array<float, 4>& weights) noexcept
{
    const int full = fullWeightCorner (weights);
    if (full >= 0)
        return plain[(size_t) full];
    return fromNormalised (spec, weightedSum (values, weights));
}

// The index is not checked, so it must be a valid value index of the registry.
const ParamSpec& registrySpec (int index) noexcept
{
    return *paramRegistry().params[(size_t) index].spec;
}

} // namespace

// ---------------------------------------------------------------------------------------------

std::array<float, 4> morphCornerWeights (float x, float y, const std::array<bool, 4>& loaded) noexcept
{
    x = clampUnit (x);
    y = clampUnit (y);

    // Corner 0 sits at (0,0), 1 at (1,0), 2 at (0,1) and 3 at (1,1). Position (0.25, 0.5) gives
    // 0.375, 0.125, 0.375, 0.125.
    std::array<float, 4> w { (1.0f - x) * (1.0f - y), x * (1.0f - y), (1.0f - x) * y, x * y };

    // With nothing loaded, corner 0 takes the full weight, so the weights still sum to 1.
    if (! (loaded[0] || loaded[1] || loaded[2] || loaded[3]))
        return { 1.0f, 0.0f, 0.0f, 0.0f };

    // Vertical neighbour first, then the horizontal one, then the diagonal one.
    static constexpr int kNeighbours[4][3] = { { 2, 1, 3 }, { 3, 0, 2 }, { 0, 3, 1 }, { 1, 2, 0 } };

    // Weight is moved, not dropped, which keeps the sum. In the example above, a missing corner 2
    // gives its 0.375 to corner 0, which then has 0.75. Receivers are always loaded, so no share
    // is moved twice.
    for (int k = 0; k < 4; ++k)
    {
        if (loaded[(size_t) k] || w[(size_t) k] == 0.0f)
            continue;

        for (const int n : kNeighbours[k])
        {
            if (loaded[(size_t) n])
            {
                w[(size_t) n] += w[(size_t) k];
                w[(size_t) k] = 0.0f;
                break;
            }
        }
    }
    return w;
}

// Corners with exactly equal values pool their weights. Values 0, 1, 1, 0 with weights 0.4, 0.3,
// 0.3, 0 elect 1 by 0.6 to 0.4, although corner 0 is the heaviest. If no weight is positive, the
// first value is returned.
float voteCornerValue (const float values[4], const float weights[4]) noexcept
{
    float best = -1.0f;
    float result = values[0];

    for (int k = 0; k < 4; ++k)
    {
        if (! (weights[k] > 0.0f))
            continue;

        float score = 0.0f;
        for (int j = 0; j < 4; ++j)
            if (values[j] == values[k])
                score += weights[j];

        // On a tie the lower-numbered corner stays, and the margin stops rounding noise in the
        // sums from flipping the result.
        if (score > best + kVoteMargin)
        {
            best = score;
            result = values[k];
        }
    }
    return result;
}

bool isExemptFromMorph (int index) noexcept
{
    // The ids are resolved to value indexes once, on the first call; later calls only scan nine
    // integers.
    static const std::array<std::int32_t, 9> exempt = []
    {
        static constexpr const char* kIds[] = { "quality",   "s1Compat",  "morphX",    "morphY",     "morphGlide",
                                                "morphAuto", "morphSync", "morphCurve", "morphLockFx" };
        const auto& info = moduleInfo (ModuleType::global);
        std::array<std::int32_t, 9> indexes {};
        for (size_t i = 0; i < indexes.size(); ++i)
        {
            indexes[i] = -1;
            for (int p = 0; p < info.numParams; ++p)
                if (std::strcmp (info.specs[p].id, kIds[i]) == 0)
                    indexes[i] = paramRegistry().valueIndex (ModuleType::global, 0, p);
        }
        return indexes;
    }();

    // An id that was not found stays -1 in the list, so a negative index has to be refused before
    // the search.
    return index >= 0 && std::find (exempt.begin(), exempt.end(), index) != exempt.end();
}

// ---------------------------------------------------------------------------------------------

float MorphParam::evaluate (const std::array<float, 4>& weights) const noexcept
{
    switch (rule)
    {
        case MorphRule::vote:
            return voteCornerValue (values, weights);

        case MorphRule::anyOn:
            return weightedSum (values, weights) > kAudibleWeight ? 1.0f : 0.0f;

        case MorphRule::maximum:
        {
            bool found = false;
            float best = values[0];
            for (size_t k = 0; k < 4; ++k)
            {
                // The first audible corner replaces the starting value even when it is lower.
                // Otherwise a silent corner 0 holding 0.9 would beat an audible 0.2.
                if (weights[k] > kAudibleWeight && (! found || values[k] > best))
                {
                    best = values[k];
                    found = true;
                }
            }
            return best;
        }

        case MorphRule::average:
            break;
    }
    return averageValue (registrySpec (index), values, plain, weights);
}

// Mode and amount are blended together because an amount belongs to its mode. The mode is elected,
// and the amount shrinks towards normalised 0 as another mode gains weight, so it is near zero
// where the mode switches.
void MorphLinkedParam::evaluate (const std::array<float, 4>& weights, float& mode, float& amount) const noexcept
{
    const int full = fullWeightCorner (weights);
    if (full >= 0)
    {
        mode = modes[(size_t) full];
        amount = amountsPlain[(size_t) full];
        return;
    }

    mode = voteCornerValue (modes, weights);

    float winWeight = 0.0f, winSum = 0.0f, rivalWeight = 0.0f;
    for (size_t k = 0; k < 4; ++k)
    {
        if (modes[k] == mode)
        {
            winWeight += weights[k];
            winSum += weights[k] * amounts[k];
            continue;
        }

        // Rivals are weighed as groups too, so two corners sharing a losing mode count with their
        // combined weight.
        float group = 0.0f;
        for (size_t j = 0; j < 4; ++j)
            if (modes[j] == modes[k])
                group += weights[j];
        rivalWeight = std::max (rivalWeight, group);
    }

    float fade = 1.0f;
    if (rivalWeight > kVoteMargin)
    {
        // With 0.6 against 0.4 the margin is 1/3, t is 0.833 and the smoothstep gives a fade of
        // about 0.93. Equal weights give 0, and a margin of 0.4 or more leaves the amount
        // unreduced.
        const float margin = winWeight > kVoteMargin ? (winWeight - rivalWeight) / winWeight : 0.0f;
        const float t = std::clamp (2.5f * margin, 0.0f, 1.0f);
        fade = t * t * (3.0f - 2.0f * t);
    }

    // Only corners with the winning mode contribute, rescaled to their own total: amounts 0.8 and
    // 0.2 at weights 0.4 and 0.2 average to 0.6.
    const float normalised = winWeight > kVoteMargin ? winSum / winWeight : 0.0f;
    amount = fromNormalised (registrySpec (amountIndex), fade * normalised);
}

float MorphFxParam::evaluate (const fx::FxUnit& unit, const std::array<float, 4>& weights) const noexcept
{
    if (vote)
        return voteCornerValue (values, weights);

    // Averaging needs the unit's spec, so an index outside its parameters falls back to the first
    // corner's plain value and never reads specs out of range.
    if (index < 0 || index >= unit.paramCount)
        return plain[0];

    return averageValue (unit.specs[index], values, plain, weights);
}

// ---------------------------------------------------------------------------------------------

MorphData::MorphData()
{
    for (auto& lfo : lfoLoopX)
        lfo.fill (-1.0f);
}

} // namespace nemra

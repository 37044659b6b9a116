#pragma once

#include "model/ModRouting.h"
#include "model/Patch.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace nemra::dsp
{
class Wavetable;
struct SampleBuffer;
struct SampleOctaves;
} // namespace nemra::dsp

namespace nemra::fx
{
class FxUnit;
}

namespace nemra
{

struct MorphFilterBank; // engine/MorphFilterBank.h

/** How a morphed patch parameter follows the corner weights. */
enum class MorphRule : std::uint8_t
{
    average = 0, // weighted average in normalised space
    vote = 1,    // weighted vote among the corners' plain values
    anyOn = 2,   // 1 when any weighted corner is on
    maximum = 3, // largest plain value among the weighted corners
};

/** One patch parameter whose value differs between the corners. */
struct MorphParam
{
    std::int32_t index = 0;                    // registry value index
    MorphRule rule = MorphRule::average;
    std::array<float, 4> values {};            // normalised for `average`, else plain
    std::array<float, 4> plain {};             // plain per corner

    /** The plain value at these weights. Audio thread: no allocation, no lock. */
    float evaluate (const std::array<float, 4>& weights) const noexcept;
};

/** A discrete mode parameter voted together with its continuous amount
    (`warpMode` with `warp`, `warp2Mode` with `warp2`). */
struct MorphLinkedParam
{
    std::int32_t modeIndex = 0;
    std::int32_t amountIndex = 0;
    std::array<float, 4> modes {};             // plain mode per corner
    std::array<float, 4> amounts {};           // normalised amount per corner
    std::array<float, 4> amountsPlain {};      // plain amount per corner

    /** The voted plain mode and the plain amount, faded towards 0 while the vote is
        contested. Audio thread: no allocation, no lock. */
    void evaluate (const std::array<float, 4>& weights, float& mode, float& amount) const noexcept;
};

/** One effect parameter whose value differs between the corners. */
struct MorphFxParam
{
    std::int32_t index = 0;                    // parameter index within the unit, 0..31
    bool vote = false;                         // integer, choice or toggle parameter
    std::array<float, 4> values {};            // normalised per corner, plain when `vote`
    std::array<float, 4> plain {};             // plain per corner

    /** The plain value at these weights; the unit supplies the parameter's spec.
        Audio thread: no allocation, no lock. */
    float evaluate (const fx::FxUnit& unit, const std::array<float, 4>& weights) const noexcept;
};

/** One merged effect unit whose presence or parameters differ between the corners. */
struct MorphFxUnit
{
    std::shared_ptr<fx::FxUnit> unit;          // also held by the merged patch's racks
    std::array<float, 4> presence {};          // 1 where the corner plays this unit
    std::vector<MorphFxParam> params;
};

/** The compiled morph of four corner sounds. Made by buildMorph, immutable afterwards
    (only the filter bank's filters and the effect units change, on the audio thread). */
struct MorphData
{
    std::array<bool, 4> loaded {};
    std::vector<MorphParam> params;
    std::vector<MorphLinkedParam> linkedParams;

    std::array<std::array<std::shared_ptr<const dsp::Wavetable>, 4>, kNumOscillators> oscTables;
    std::array<bool, kNumOscillators> oscCrossfade {};

    std::array<std::array<SampledCurve, 4>, kNumLfos> lfoShapes;       // 2048 segments
    std::array<bool, kNumLfos> lfoShapeDiffers {};

    std::array<std::array<std::int32_t, 4>, 2> filterTypes {};
    std::array<std::int32_t, 2> filterTypeCount { 1, 1 };
    std::array<std::array<std::int32_t, 4>, 2> filterTypeSlot {};
    std::shared_ptr<MorphFilterBank> filterBank;                       // null unless needed

    std::vector<MorphFxUnit> fxUnits;

    std::array<std::array<SampledCurve, 4>, kNumOscillators> remapTables; // 1024 segments
    std::array<std::array<bool, 4>, kNumOscillators> remapOn {};
    std::array<bool, kNumOscillators> remapDiffers {};

    std::array<std::array<float, 4>, kNumLfos> lfoLoopX;               // -1: no loop-back
    std::array<bool, kNumLfos> lfoLoopDiffers {};

    std::array<SampledCurve, 4> velocityTables, noteTables;            // 512 segments
    std::array<bool, 4> velocityOn {}, noteOn {};
    bool velocityDiffers = false;
    bool noteDiffers = false;

    std::array<std::shared_ptr<const dsp::SampleBuffer>, 4> noiseSamples;
    std::array<std::shared_ptr<const dsp::SampleOctaves>, 4> noiseOctaves;
    bool noiseDiffers = false;

    MorphData();
};

/** What buildMorph returns. */
struct MorphBuildResult
{
    Patch patch;                        // the merged patch
    std::shared_ptr<MorphData> data;
    juce::StringArray notes;            // what the merge changed
};

/** Corners are A = 0 (left, top), B = 1 (right, top), C = 2 (left, bottom), D = 3 (right, bottom).
    Bilinear weights of x and y (clamped to 0..1); the weight of a corner that is not loaded
    moves to its first loaded neighbour (vertical, horizontal, diagonal). No corner loaded
    gives {1, 0, 0, 0}. */
std::array<float, 4> morphCornerWeights (float x, float y, const std::array<bool, 4>& loaded) noexcept;

/** The corner value with the largest summed weight of equal values; ties go to the earlier
    corner, no positive weight gives values[0]. */
float voteCornerValue (const float values[4], const float weights[4]) noexcept;

inline float voteCornerValue (const std::array<float, 4>& values, const std::array<float, 4>& weights) noexcept
{
    return voteCornerValue (values.data(), weights.data());
}

/** True for the global parameters that morphing, morph rebuilding and mutation never change:
    `quality`, `s1Compat`, `morphX`, `morphY`, `morphGlide`, `morphAuto`, `morphSync`,
    `morphCurve` and `morphLockFx`. */
bool isExemptFromMorph (int index) noexcept;

} // namespace nemra

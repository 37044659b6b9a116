#pragma once

#include "engine/dsp/DspHelpers.h"
#include "engine/dsp/Oversampler.h"
#include "fx/FxUnit.h"
#include "model/ModRouting.h"

#include <array>
#include <cstdint>
#include <vector>

namespace nemra::fx
{

/** Waveshaper of 19 modes at twice the sample rate (Downsample runs at the base rate), most
    of them read from a table of measured transfer curves, with an optional state-variable
    filter before or after the shaper. */
class DistortionFx final : public FxUnit
{
public:
    explicit DistortionFx (std::uint32_t id);

    void onPrepare (int maxBlockSize) override;
    void reset() override;
    void process (float* left, float* right, int numSamples, const FxContext& context) override;

    // The measured curve table: 15 families x 12 drive points x 601 values over x = -3..3.
    static constexpr int kCurveFamilies = 15;
    static constexpr int kCurveDrivePoints = 12;
    static constexpr int kCurveValues = 601;
    static constexpr std::array<float, kCurveDrivePoints> kCurveDrives { 0, 5, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100 };

    /** The 601 values of a family at a drive point (value i for x = (i - 300) / 100). */
    static const float* measuredCurve (int family, int drivePoint) noexcept;

    /** Gain of a mode's shaper for quiet input (the slope of its curve at 0) at a drive (0..100,
        clamped): what a block of that mode and drive plays a quiet signal at, before the level.
        0 for the modes whose shaper has no such slope (Downsample, Overdrive, the X-Shapers,
        Bitcrush). */
    static float smallSignalGain (int mode, float drive) noexcept;

private:
    struct Overdrive
    {
        float envelope = 0.0f;
        dsp::SvfState highPass;
    };

    /** Per-block selection of the curves, fold gains and overdrive coefficients. */
    void updateBlockValues (int mode, float drive) noexcept;
    /** The measured curve between curveLo and curveHi at v. */
    float tableShape (float v) const noexcept;
    float overdriveShape (float x, Overdrive& od) const noexcept;
    /** The drawn shapes, crossfaded from shapeA to shapeB by amount. */
    float xShape (float x, bool asymmetric, float amount) const noexcept;
    /** One filter step; the type moves from low-pass (0) through band-pass (50) to high-pass (100). */
    static float filterStep (dsp::SvfState& s, float x, float g, float k, float type) noexcept;

    std::array<dsp::HalfBandFilter, 4> halfBands; // up left, up right, down left, down right
    std::vector<float> work;
    std::array<dsp::SvfState, 2> filters;
    std::array<float, 2> holdValue {};
    std::array<float, 2> holdCounter {};
    SampledCurve shapeA, shapeB;
    std::int32_t curveTable = -1;
    const float* curveLo = nullptr;
    const float* curveHi = nullptr;
    float curveMix = 0.0f;
    float sineFold = 0.0f;
    float linearFold = 0.0f;
    float odMaxGain = 1.0f;
    float odGain = 1.0f;
    float odG = 0.0f;
    float odAttack = 0.0f;
    float odRelease = 0.0f;
    std::array<Overdrive, 2> overdrive;
};

} // namespace nemra::fx

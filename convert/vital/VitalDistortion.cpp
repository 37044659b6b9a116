#include "convert/vital/VitalDistortion.h"

#include "convert/ConvertHelpers.h"
#include "convert/ImportSafety.h"
#include "convert/vital/VitalImport.h"
#include "engine/EngineConfig.h"
#include "engine/dsp/DspHelpers.h"
#include "fx/DistortionFx.h"
#include "fx/FxFactory.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace nemra
{

namespace
{

// Vital's distortion multiplies its input by the drive's gain G and shapes it against its full
// scale r (an input of r·u gives r·s(u)): soft clip tanh, hard clip a clamp at ±1, linear fold
// a triangle with its peaks at u = ±1, sine fold sin(π/2 u). Each plays as the own mode whose
// curve has that shape around its knee; the own curves top out at a ceiling c (0.293, the linear
// fold 0.29), so the own drive puts the knee where Vital's is (a slope of k·G/r at 0, k the
// curve's own slope for a knee at 1: c, or c·π/2 for the sine) and the level scales the ceiling
// to r (4 level² = r / c). Where the drive is below the own range, the curve stays at its gentlest
// and the level takes the rest of the gain; above it, the curve stays at its hardest. The Stomp
// Box plays the soft clip: its knee is a little fuller than tanh, and 0.35 dB less level gives
// Vital's loudness at 0 and 12 dB. The sine shaper plays the sine fold up to its first peak and
// holds there, where Vital folds back (the import says so past 3 dB).
//
// Bit crush and downsample have no gain: their drive sets the step and the hold. Vital rounds to
// a step of ((drive + 30) / 60)^2 of its full scale (measured on the plateaus of its renders: 0.249
// at 0 dB, 0.484 at 12 dB), so at -30 dB nothing is crushed. The own crush, rounding at twice the
// rate, plays Vital's brightness at 0 and 12 dB with 0.7 of that step; its finest step (2^-16 at
// drive 0) is no crush. The hold keeps its earlier law.
struct TypeLaw
{
    const char* mode;
    double slope, level; // shapers: own slope per unit of G/r, 4 level² per unit of r
    double a, b;         // lo-fi types: own drive a + b·dB
};

constexpr double kCeiling = 0.293;
constexpr double kFoldCeiling = 0.29;
constexpr double kCrushStepDrive = 1.0 / 0.15; // own drive per bit of the crush step
constexpr double kCrushFinestBits = 16.0;      // the own crush step at drive 0 is 2^-16
constexpr double kCrushStepShare = 0.7;        // own step per Vital step
constexpr double kFullScale = 0.25 * std::numbers::sqrt2; // Vital's full scale in the rack at an even volume

const TypeLaw kTypes[] = {
    { "Stomp Box", kCeiling, 0.96 / kCeiling, 0, 0 },
    { "Hard Clip", kCeiling, 1.0 / kCeiling, 0, 0 },
    { "Linear Fold", kFoldCeiling, 1.0 / kFoldCeiling, 0, 0 },
    { "Sine Shaper", kCeiling * std::numbers::pi / 2.0, 1.0 / kCeiling, 0, 0 },
    { "Bitcrush", 0, 0, 0, 0 },
    { "Downsample", 0, 0, 17.0, 2.4 },
};
constexpr int kBitCrush = 4, kDownsample = 5;

/** Own modes that export as a Vital type besides the ones the import makes. */
const std::pair<const char*, int> kOtherModes[] = { { "Soft Clip", 0 }, { "Sine Fold", 3 } };

int modeOf (int type) { return distortionTypeByName (kTypes[type].mode); }

double gainOf (int mode, double drive) { return (double) fx::DistortionFx::smallSignalGain (mode, (float) drive); }

/** The own drive of the crush step at Vital drive v: the step is a share of the full scale. */
double crushDrive (double v, double fullScale)
{
    const double share = (v + 30.0) / 60.0;
    const double step = kCrushStepShare * share * share * fullScale;
    return step > 0.0 ? std::max (0.0, (kCrushFinestBits + std::log2 (step)) * kCrushStepDrive) : 0.0;
}

/** The inverse of crushDrive: the own finest step is Vital's -30 dB. */
double crushVitalDrive (double drive, double fullScale)
{
    if (! (drive > 0.0))
        return -30.0;
    const double step = std::exp2 (drive / kCrushStepDrive - kCrushFinestBits);
    return 60.0 * std::sqrt (step / (kCrushStepShare * fullScale)) - 30.0;
}

/** Gain of an own Distortion at level 0.5 for a 220 Hz sine of amplitude 0.25 (RMS out / in). */
double ownDistortionGain (int mode, double drive, double wetPercent)
{
    const dsp::ScopedFlushDenormals flushDenormals;
    constexpr double rate = 48000.0;
    constexpr int block = 512, blocks = 8;
    auto unit = fx::createFx (FxType::Distortion, 0);
    unit->prepare (rate, block);
    setFxParamByName (*unit, "mode", (float) mode);
    setFxParamByName (*unit, "drive", (float) drive);
    setFxParamByName (*unit, "wet", (float) wetPercent);
    setFxParamByName (*unit, "level", 0.5f);

    std::vector<float> left ((size_t) block), right ((size_t) block);
    double in = 0.0, out = 0.0;
    const fx::FxContext context { rate };
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < block; ++i)
        {
            const int n = b * block + i;
            left[(size_t) i] = right[(size_t) i] = 0.25f * (float) std::sin (2.0 * std::numbers::pi * 220.0 * n / rate);
        }
        if (b >= blocks / 2)
            for (float x : left)
                in += (double) x * x;
        unit->process (left.data(), right.data(), block, context);
        if (b >= blocks / 2)
            for (float x : left)
                out += (double) x * x;
    }
    return in > 0.0 ? std::sqrt (out / in) : 1.0;
}

} // namespace

OwnDistortionForVital ownDistortionForVital (int type, double drive, double fullScale)
{
    type = std::clamp (type, 0, 5);
    const auto& law = kTypes[type];
    OwnDistortionForVital own;
    own.mode = modeOf (type);
    const double v = std::isfinite (drive) ? std::clamp (drive, -30.0, 30.0) : 0.0;
    const double r = std::isfinite (fullScale) ? std::clamp (fullScale, 1.0e-3, 10.0) : kFullScale;
    if (type == kBitCrush)
    {
        own.drive = std::clamp (crushDrive (v, r), 0.0, 100.0);
        return own;
    }
    if (type == kDownsample)
    {
        own.drive = std::clamp (law.a + law.b * v, 0.0, 100.0);
        return own;
    }

    const double target = law.slope * std::pow (10.0, v / 20.0) / r;
    double wet = law.level * r; // 4 level²
    const double gentlest = gainOf (own.mode, 0.0);
    if (target <= gentlest)
    {
        own.drive = 0.0;
        wet *= target / gentlest;
    }
    else if (target >= gainOf (own.mode, 100.0))
        own.drive = 100.0;
    else
    {
        double lo = 0.0, hi = 100.0;
        for (int i = 0; i < 40; ++i)
        {
            const double mid = 0.5 * (lo + hi);
            (gainOf (own.mode, mid) < target ? lo : hi) = mid;
        }
        own.drive = 0.5 * (lo + hi);
    }
    own.level = std::clamp (0.5 * std::sqrt (wet), 0.0, 1.0);
    return own;
}

VitalDistortionForOwn vitalDistortionForOwn (int mode, double drive, double level, double fullScale)
{
    VitalDistortionForOwn vital;
    for (int t = 0; t < 6; ++t)
        if (mode == modeOf (t))
            vital.type = t;
    for (const auto& [name, t] : kOtherModes)
        if (mode == distortionTypeByName (name))
            vital.type = t;

    const double r = std::isfinite (fullScale) ? std::clamp (fullScale, 1.0e-3, 10.0) : kFullScale;
    const double d = std::clamp (drive, 0.0, 100.0);
    double v = 0.0;
    if (vital.type == kBitCrush)
        v = crushVitalDrive (d, r);
    else if (vital.type == kDownsample)
        v = (d - kTypes[kDownsample].a) / kTypes[kDownsample].b;
    else
    {
        const auto& law = kTypes[vital.type];
        double gain = gainOf (mode, d);
        // At the gentlest curve a lower level stands for a lower drive (the Tube's level is
        // Vital's wet gain instead).
        if (d <= 0.0 && level > 0.0 && mode != distortionTypeByName ("Tube"))
            gain *= std::min (1.0, 4.0 * level * level / (law.level * r));
        v = gain > 0.0 ? 20.0 * std::log10 (gain * r / law.slope) : -30.0;
    }
    vital.drive = std::clamp (v, -30.0, 30.0);
    return vital;
}

double vitalDistortionWetGain (int mode, double level, double fullScale)
{
    if (mode != distortionTypeByName ("Tube") || ! std::isfinite (level))
        return 1.0;
    const double r = std::isfinite (fullScale) ? std::clamp (fullScale, 1.0e-3, 10.0) : kFullScale;
    return 4.0 * level * level * kCeiling / r;
}

double vitalFullScaleInRack (double vitalVolumeSetting, double ownMainVolume) noexcept
{
    // Vital's full scale sits 3 dB above its volume's gain at the output (where its renders clip
    // and fold); the own output is 4 times the main volume over the rack.
    const double volume = std::pow (10.0, (std::sqrt (std::max (vitalVolumeSetting, 0.0)) - 83.0) / 20.0);
    return ownMainVolume > 1.0e-6 ? 0.25 * std::numbers::sqrt2 * volume / ownMainVolume : 0.25 * std::numbers::sqrt2;
}

double vitalFullScaleInRack (const VitalImport& im)
{
    const int index = im.registry.valueIndex (ModuleType::global, 0, paramIndexInModule (ModuleType::global, "masterVol"));
    return vitalFullScaleInRack (im.number ("volume", 5473.0), (double) im.patch.values[(size_t) index]);
}

double distortionLevelAtMix (int mode, double drive, double mix, double wetLevel)
{
    if (mix >= 1.0)
        return wetLevel;
    const double wet = ownDistortionGain (mode, drive, 100.0) * 4.0 * wetLevel * wetLevel;
    const double wanted = (1.0 - mix) + mix * wet;
    const double own = ownDistortionGain (mode, drive, 100.0 * mix);
    return own > 1.0e-6 ? std::clamp (0.5 * std::sqrt (wanted / own), 0.05, 1.0) : wetLevel;
}

double distortionWetLevel (int mode, double drive, double mix, double level)
{
    if (mix >= 1.0 || mix <= 0.0)
        return level;
    const double own = ownDistortionGain (mode, drive, 100.0 * mix);
    const double wet = (4.0 * level * level * own - (1.0 - mix)) / mix;
    const double full = ownDistortionGain (mode, drive, 100.0);
    return wet > 0.0 && full > 1.0e-6 ? 0.5 * std::sqrt (wet / full) : level;
}

} // namespace nemra

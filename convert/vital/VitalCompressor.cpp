#include "convert/vital/VitalCompressor.h"

#include "convert/ConvertHelpers.h"
#include "fx/CompressorFx.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace nemra
{

namespace
{

using fx::CompressorFx;

// How much louder than the own multiband's detector Vital reads each band (low, mid, high), in dB;
// fitted on Vital's renders of Init's chord through each band mode and setting.
constexpr std::array<double, 3> kVitalBandLevelDb { 13.0, 15.75, 19.0 };
// The same for the own single band's peak detector against Vital's single band.
constexpr double kVitalSingleLevelDb = 9.25;
// The own single band's attack and release in ms at Vital's 0.5; each 1/6 of Vital's range doubles them.
constexpr double kSingleAttackMs = 0.5, kSingleReleaseMs = 50.0;
// The own multiband's attack and release values at Vital's 0.5: Vital's gain falls at once on a
// note after silence, which its upward compression has lifted.
constexpr double kMultiAttack = 3.0, kMultiRelease = 90.0;
// The own ratio that leaves the band ratios Vital's, short of the limiter.
constexpr float kMultiRatio = 99.0f;
// Vital's multiband detector reads each band lower the slower its attack (its level and
// brightness rise with the attack while the own detector, smoothing the band's power, holds): by
// (0.6, 2.4, 3.5) dB at attack 0.66, fitted on Vital's renders at 0.5 and 0.66, and along
// (e^(2.5 (a - 0.5)) - 1) / (e^0.4 - 1) of that at other attacks, which gives Vital's level at
// attack 0.2 (1.4 dB under 0.5's).
constexpr std::array<double, 3> kAttackReadingDb { 0.6, 2.4, 3.5 };
// Vital's crossovers as the own multiband plays them, and the own crossovers' far ends, where the
// low band mode (split at the low crossover only) and the high band mode (at the high one) put
// the crossover they do not use.
constexpr float kLowCrossoverHz = 128.5f, kHighCrossoverHz = 2500.0f, kLowestHz = 20.0f, kHighestHz = 18000.0f;
// How far in dB a multiband band's own threshold (0..200, 0.24 dB a step) reaches either way of
// the common knob's.
constexpr double kBandReachDb = 24.0;
// Band gains the export writes stay within this many dB either way.
constexpr double kGainLimitDb = 30.0;

constexpr std::array<const char*, 3> kSuffixes { "L", "M", "H" };

double attackReadingDb (int band, double attack)
{
    const double a = std::isfinite (attack) ? std::clamp (attack, 0.0, 1.0) : 0.5;
    return kAttackReadingDb[(size_t) band] * std::expm1 (2.5 * (a - 0.5)) / std::expm1 (0.4);
}

double ownTime (double vital, double base)
{
    return base * std::exp2 ((vital - 0.5) * 6.0);
}

double vitalTime (double own, double base)
{
    return std::clamp (0.5 + std::log2 (std::max (own, 1.0e-6) / base) / 6.0, 0.0, 1.0);
}

// Vital's envelope times grow by e per eighth of its range, from e^-4 to e^4 of their base.
double ownSingleTime (double vital, double base)
{
    return base * std::exp (8.0 * (std::clamp (vital, 0.0, 1.0) - 0.5));
}

double vitalSingleTime (double own, double base)
{
    return std::clamp (0.5 + std::log (std::max (own, 1.0e-6) / base) / 8.0, 0.0, 1.0);
}

float value (const fx::FxUnit& unit, const char* id)
{
    const int index = fxParamIndex (unit, id);
    return index >= 0 ? unit.values[(size_t) index].load (std::memory_order_relaxed) : 0.0f;
}

std::string id (const char* name, int band)
{
    return std::string (name) + kSuffixes[(size_t) band];
}

/** The own output gain (make-up times level) in dB. */
double outputGainDb (const fx::FxUnit& unit)
{
    const double level = value (unit, "level");
    const double gain = (double) CompressorFx::makeupGain (value (unit, "makeup")) * 4.0 * level * level;
    return gain > 0.0 ? 20.0 * std::log10 (gain) : -kGainLimitDb;
}

/** Sets the make-up and level for a gain in dB: make-up above unity, level below. */
void setOutputGain (fx::FxUnit& unit, double db)
{
    const double gain = std::pow (10.0, 0.05 * db);
    setFxParamByName (unit, "makeup", CompressorFx::makeupForGain ((float) gain));
    setFxParamByName (unit, "level", (float) (gain >= 1.0 ? 0.5 : 0.5 * std::sqrt (gain)));
}

} // namespace

void setOwnCompressorForVital (fx::FxUnit& unit, const VitalCompressor& vital)
{
    setFxParamByName (unit, "wet", (float) (100.0 * vital.mix));

    if (vital.enabledBands == VitalCompressor::singleBand)
    {
        const auto& band = vital.bands[1];
        setFxParamByName (unit, "multiband", 0);
        setFxParamByName (unit, "thresh", (float) (1.0 - std::pow (10.0, (band.upperThreshold - kVitalSingleLevelDb) / 60.0)));
        const double ratio = band.upperRatio < 1.0 ? 1.0 / (1.0 - band.upperRatio) : (double) kMultiRatio;
        setFxParamByName (unit, "ratio", (float) std::clamp (ratio, 1.0, (double) kMultiRatio));
        setFxParamByName (unit, "attack", (float) ownSingleTime (vital.attack, kSingleAttackMs));
        setFxParamByName (unit, "release", (float) ownSingleTime (vital.release, kSingleReleaseMs));
        setOutputGain (unit, band.gain);
        return;
    }

    setFxParamByName (unit, "multiband", 1);
    setFxParamByName (unit, "ratio", kMultiRatio);
    setFxParamByName (unit, "below", 1);
    setFxParamByName (unit, "makeup", 1);
    setFxParamByName (unit, "level", 0.5f);
    setFxParamByName (unit, "attack", (float) ownTime (vital.attack, kMultiAttack));
    setFxParamByName (unit, "release", (float) ownTime (vital.release, kMultiRelease));

    // A two-band mode's third band holds only what lies beyond 18 kHz or below 20 Hz: it passes
    // at the middle band's gain, uncompressed.
    auto bands = vital.bands;
    const bool lowMode = vital.enabledBands == VitalCompressor::lowBand, highMode = vital.enabledBands == VitalCompressor::highBand;
    setFxParamByName (unit, "xLow", highMode ? kLowestHz : kLowCrossoverHz);
    setFxParamByName (unit, "xHigh", lowMode ? kHighestHz : kHighCrossoverHz);
    if (lowMode || highMode)
    {
        auto& unused = bands[lowMode ? 2 : 0];
        unused = bands[1];
        unused.upperRatio = unused.lowerRatio = 0.0;
    }

    // The own thresholds in dB. The common knob centres them; a band reaches kBandReachDb either
    // way of it. Where a band that plays lies beyond reach of their mean, the knob sits midway
    // between the farthest two that play, which meet it halfway: the thresholds read back from
    // them lie within reach and put the knob where it was. (A two-band mode's third band presses
    // and lifts nothing.)
    const size_t silent = lowMode ? 2 : (highMode ? 0 : bands.size());
    std::array<double, 3> down {}, atKnobZero {};
    double centre = 0.0, lowest = HUGE_VAL, highest = -HUGE_VAL;
    for (size_t b = 0; b < 3; ++b)
    {
        down[b] = bands[b].upperThreshold - kVitalBandLevelDb[b] + attackReadingDb ((int) b, vital.attack);
        atKnobZero[b] = CompressorFx::bandThresholdDb ((int) b, 0.0f, 100.0f) - down[b];
        centre += atKnobZero[b] / 3.0;
        if (b != silent)
            lowest = std::min (lowest, atKnobZero[b]), highest = std::max (highest, atKnobZero[b]);
    }
    if (highest - centre > kBandReachDb || centre - lowest > kBandReachDb)
        centre = 0.5 * (lowest + highest);
    const auto thresh = (float) std::clamp (centre / 120.0, 0.0, 1.0);
    setFxParamByName (unit, "thresh", thresh);

    const float slope = CompressorFx::downwardSlope (kMultiRatio, 1.0f);
    for (int b = 0; b < 3; ++b)
    {
        const auto& band = bands[(size_t) b];
        const double atKnob = CompressorFx::bandThresholdDb (b, thresh, 100.0f);
        setFxParamByName (unit, id ("thresh", b), (float) (100.0 + (down[(size_t) b] - atKnob) / 0.24));
        // The band lifts below its lower threshold and presses above its upper one, with nothing
        // between them: a lower threshold above the upper one is played at the upper one, where
        // the export writes both.
        setFxParamByName (unit, id ("dead", b), (float) std::max (0.0, band.upperThreshold - band.lowerThreshold));
        setFxParamByName (unit, id ("ratio", b), (float) (band.upperRatio / slope));
        setFxParamByName (unit, id ("below", b), (float) ((band.lowerRatio + 1.03) / 2.06));
        setFxParamByName (unit, id ("gain", b), (float) band.gain);
    }
}

VitalCompressor vitalCompressorForOwn (const fx::FxUnit& unit)
{
    VitalCompressor vital;
    vital.mix = std::clamp (0.01 * value (unit, "wet"), 0.0, 1.0);
    const double gainDb = outputGainDb (unit);
    const float ratio = std::max (value (unit, "ratio"), 1.0f);

    if (value (unit, "multiband") <= 0.5f || ratio >= CompressorFx::kLimiterRatio)
    {
        vital.enabledBands = VitalCompressor::singleBand;
        auto& band = vital.bands[1];
        band.upperThreshold = CompressorFx::thresholdDb (std::clamp (value (unit, "thresh"), 0.0f, 1.0f)) + kVitalSingleLevelDb;
        band.upperRatio = 1.0 - 1.0 / std::min ((double) ratio, (double) kMultiRatio);
        band.gain = std::clamp (gainDb, -kGainLimitDb, kGainLimitDb);
        vital.attack = vitalSingleTime (value (unit, "attack"), kSingleAttackMs);
        vital.release = vitalSingleTime (value (unit, "release"), kSingleReleaseMs);
        return vital;
    }

    if (value (unit, "xHigh") >= kHighestHz)
        vital.enabledBands = VitalCompressor::lowBand;
    else if (value (unit, "xLow") <= kLowestHz)
        vital.enabledBands = VitalCompressor::highBand;

    vital.attack = vitalTime (value (unit, "attack"), kMultiAttack);
    vital.release = vitalTime (value (unit, "release"), kMultiRelease);
    const float thresh = value (unit, "thresh"), below = value (unit, "below");
    for (int b = 0; b < 3; ++b)
    {
        auto& band = vital.bands[(size_t) b];
        band.upperThreshold = CompressorFx::bandThresholdDb (b, thresh, value (unit, id ("thresh", b).c_str()))
                              + kVitalBandLevelDb[(size_t) b] - attackReadingDb (b, vital.attack);
        band.lowerThreshold = band.upperThreshold - value (unit, id ("dead", b).c_str());
        band.upperRatio = CompressorFx::downwardSlope (ratio, value (unit, id ("ratio", b).c_str()));
        band.lowerRatio = CompressorFx::upwardSlope (below, value (unit, id ("below", b).c_str()));
        band.gain = std::clamp (value (unit, id ("gain", b).c_str()) + gainDb, -kGainLimitDb, kGainLimitDb);
    }
    return vital;
}

} // namespace nemra

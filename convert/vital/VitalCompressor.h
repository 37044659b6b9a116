#pragma once

#include <array>

namespace nemra
{

namespace fx
{
class FxUnit;
}

/** One band of Vital's compressor: thresholds in dB, ratios 0..1 (1 presses all the way to the
    upper threshold; the lower ratio lifts what is below the lower threshold), make-up gain in dB. */
struct VitalCompressorBand
{
    double upperThreshold = 0.0, lowerThreshold = 0.0, upperRatio = 0.0, lowerRatio = 0.0, gain = 0.0;
};

/** Vital's compressor settings. The single band plays the middle band's ("band") upper threshold,
    upper ratio and gain; it lifts nothing below its lower threshold. */
struct VitalCompressor
{
    static constexpr int multiband = 0, lowBand = 1, highBand = 2, singleBand = 3;

    int enabledBands = multiband;
    std::array<VitalCompressorBand, 3> bands {}; // "low", "band", "high"
    double attack = 0.5, release = 0.5, mix = 1.0;
};

/** Vital's names of the bands, low to high, as in "compressor_" + name + "_gain". */
inline constexpr std::array<const char*, 3> vitalCompressorBandNames { "low", "band", "high" };

/** Sets an own Compressor to play Vital's compressor: the single band as the own single band
    (downward only, as Vital's), the other modes as the own multiband; the low band mode splits
    at the low crossover only (the low band's settings below, the middle band's above), the high
    band mode at the high one (the middle band's below, the high band's above). */
void setOwnCompressorForVital (fx::FxUnit& unit, const VitalCompressor& vital);

/** The Vital compressor an own Compressor plays: the inverse of setOwnCompressorForVital on what it
    sets. The own single band and the limiter are Vital's single band; a multiband whose high
    crossover is at its top is the low band mode, one whose low crossover is at its bottom the
    high band mode. */
VitalCompressor vitalCompressorForOwn (const fx::FxUnit& unit);

} // namespace nemra

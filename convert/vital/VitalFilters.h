#pragma once

#include "model/Curve.h"
#include "model/ModRouting.h"
#include "model/Patch.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace nemra
{

/** A Vital filter as the calibration tables see it: the own type that stands for it, Vital's
    model (0..4), style (0 12 dB, 1 24 dB) and blend class (0 low, 1 band, 2 high). */
struct VitalFilterDesc
{
    std::int32_t ownType = 0;
    std::int32_t model = 0;
    std::int32_t style = 0;
    std::int32_t blend = 0;
};

/** 30 blocks (model * 2 + style) * 3 + blend of 7 cutoff rows (notes 36, 48 ... 108) by 6
    resonance columns (0, 0.1, 0.4, 0.7, 0.95, 1). */
constexpr int kVitalFilterTableSize = 1260;

/** Own resonance (0..100) that sounds like Vital's resonance. */
extern const std::array<float, kVitalFilterTableSize> vitalResonanceTable;

/** Level of Vital's filter over the own one, in dB. */
extern const std::array<float, kVitalFilterTableSize> vitalLevelTable;

/** Bilinear read of one of the two tables at a Vital cutoff note and resonance (both clamped
    to the table's range). */
float vitalFilterTable (const VitalFilterDesc& desc, const float* table, double cutoff, double resonance) noexcept;

/** Level of Vital's filter over the own one in dB at a cutoff note: the level table (for the
    dirty low pass its law), and for the four-pole ladder the fall it shows towards the top.
    `swept` (0..1) takes the four-pole ladder's rows from those of a cutoff held there (0) towards
    those of a fast sweep through it (1). */
float vitalFilterLevelDb (const VitalFilterDesc& desc, double cutoff, double resonance, double swept = 0.0) noexcept;

/** What Vital's analog 12 dB high pass as a voice filter plays under vitalFilterLevelDb, in dB (0
    for every other filter): the filter effect keeps the table's rows, on which its own law stands. */
double vitalVoiceHighPassDb (const VitalFilterDesc& desc, double cutoff, double resonance) noexcept;

/** Vital's four-pole ladder in its notch style (model 2, style 2) plays its 24 dB low pass at the
    low end of its blend (within kVitalWholeBlendTolerance of 0), as its 24 dB style does but for
    the make-up of its drive (vitalLadderNotchDriveDb): the own "MG Ladder", which its descriptor
    (own type "MG Ladder", model 2, style 1, blend class 0) calibrates as the ladder taps, the level
    less what the own "MG Ladder" plays above the taps at the same resonance. */
bool isVitalLadderNotchLowPass (int model, int style, double blend) noexcept;
VitalFilterDesc vitalLadderNotchLowPass();

/** The level of Vital's ladder in its notch style over its 24 dB style at a drive (dB): its make-up
    takes back more of what the drive adds. */
double vitalLadderNotchDriveDb (double drive) noexcept;

/** Vital's dirty low pass (model 1, blend class 0) in `style` (0 12 dB on the own "Low 12", 1 24 dB
    on the own low/peak/high morph at its low pass): the own resonance (0..100) that rings as it
    does at `resonance` (0..1), and its level over the own filter's in dB at a cutoff note and
    resonance, which vitalFilterLevelDb gives for it. */
bool isVitalDirtyLowPass (const VitalFilterDesc& desc) noexcept;
float vitalDirtyResonance (int style, double resonance) noexcept;
double vitalDirtyLevelDb (int style, double cutoff, double resonance) noexcept;

/** How far a route from `source` sweeps a cutoff fast (1) rather than holding it (0), for
    vitalFilterLevelDb: 1 for an envelope that settles within 0.5 s (attack, hold and decay) at a
    sustain of 0, falling to 0 at 1.5 s or at full sustain; 0 for every other source.
    `envelopeValue` reads an own envelope's (0..3) setting by its id. */
double vitalSweptShare (ModSource source, const std::function<double (int envelope, const char* id)>& envelopeValue);

/** The own resonance (0..100) that a sweep with `swept` (vitalSweptShare) adds at its top on Vital's
    four-pole ladder: swept open fast, Vital's ladder lowers its pass band against its peak, which
    the own ladder does with more feedback. 0 for every other filter and below resonance 0.1. */
float vitalSweepResonanceAmount (const VitalFilterDesc& desc, double resonance, double swept) noexcept;

/** The value (0..1) at which route `slot` of a sound rests while a note is held: a one-way route
    from an own envelope, without an aux source, at the envelope's sustain through the route's
    curve; 0 for every other route. */
double vitalHeldRouteValue (const Patch& patch, int slot);

/** The Vital cutoff note at which filter `filter` (0, 1) of a sound sits while a note is held:
    `cutoff`, its cutoff as a Vital note, moved by what the routes on its cutoff hold there
    (vitalHeldRouteValue); within 8 to 136. */
double vitalHeldCutoff (const Patch& patch, int filter, double cutoff);

/** A one-way route's sweep of a calibrated filter's cutoff, in Vital notes: from the filter's
    cutoff to where the route's full value takes it, while the filter sits at `held`
    (vitalHeldCutoff) with the route at `rest` (vitalHeldRouteValue) during a held note. */
struct VitalCutoffSweep
{
    double from = 60.0, to = 60.0, held = 60.0, rest = 0.0;
};

/** The own route on a calibrated filter's level that keeps its calibration while a one-way route
    sweeps the cutoff: its amount (-100..100), whether it is bipolar (the level moves both ways),
    and the curve it follows over the route's travel (0 where the route's value is 0, 1 at its full
    value, taken through `travel` from the route's source). It is 0 where the route rests during a
    held note, so `resting`, the filter's own level, holds the calibration there. `swept` is the
    route's vitalSweptShare. */
struct VitalSweepLevel
{
    float amount = 0.0f;
    bool bipolar = false;
    Curve curve;
};
VitalSweepLevel vitalSweepLevel (const VitalFilterDesc& desc, double resonance, const VitalCutoffSweep& sweep, float resting,
                                 double swept, const std::function<double (double)>& travel = {});

/** The own route on a calibrated filter's resonance that keeps its calibration while a one-way
    route sweeps the cutoff: the resonance the calibration reads at each cutoff of the sweep (the
    state-variable models' rows differ by cutoff), 0 where the route rests during a held note. */
VitalSweepLevel vitalSweepResonance (const VitalFilterDesc& desc, double resonance, const VitalCutoffSweep& sweep,
                                     const std::function<double (double)>& travel = {});

/** The own low/band/high morph's position (`var`, 0..100) and the gain in dB that make it play
    a Vital state-variable blend (0 low, 1 band, 2 high pass): Vital mixes the two neighbouring
    passes at equal power in each of its `stages` (1 for 12 dB, 2 for 24 dB), the morph
    crossfades them linearly. */
struct VitalBlendMix
{
    double var = 0.0;
    double gainDb = 0.0;
};
VitalBlendMix vitalSvfBlendMix (double blend, int stages) noexcept;

/** The inverse of vitalSvfBlendMix: Vital's blend (0..2) for the morph's position (0..100). */
double vitalSvfBlendForMorph (double var) noexcept;

/** Vital's filter effect against its voice filters: its state-variable models (0, 1, 3) ring at
    resonance x as the voice filters do at vitalFxFilterResonance (x) (a whole band pass its own
    way), and play vitalFxFilterGainDb quieter, on the own morph between passes (`morph`) or on a
    fixed type; the other models as the voice filters. */
double vitalFxFilterResonance (int model, double resonance, bool wholeBand = false) noexcept;
double vitalFxFilterGainDb (int model, bool morph) noexcept;

/** The own resonance (0..100) that rings as Vital's four-pole ladder at `resonance` (0..1) away
    from its low pass: between its passes on the own low/band/high morph, at its band pass on the
    own "Band 24" (`bandPass`). */
float vitalLadderPassResonance (double resonance, bool bandPass) noexcept;

/** Vital's two-pole ladder at its band pass on the own "L/B/H 12": the morph's position (`var`,
    0..100) and own resonance (0..100) at a Vital resonance. */
struct VitalMorphPlace
{
    double var = 50.0, resonance = 0.0;
};
VitalMorphPlace vitalTwoPoleLadderBand (double resonance) noexcept;

/** The gain in dB that brings the own low/band/high morph (at vitalLadderPassResonance) to the
    level of Vital's four-pole ladder blended between its passes (0 low, 1 band, 2 high pass) at a
    cutoff note and resonance (0..1). */
double vitalLadderBlendGainDb (double blend, double cutoff, double resonance) noexcept;

/** Vital's notch style (2) of its state-variable models (0, 1, 3) on the own "Notch 12": the own
    resonance (0..100) at a Vital cutoff note and resonance, and its level over the own one in dB.
    Vital's blend of its notch style sits at 1, where its renders show the notch. */
bool isVitalNotchStyle (int model, int style) noexcept;
float vitalNotchResonance (double cutoff, double resonance) noexcept;
double vitalNotchGainDb() noexcept;
constexpr double kVitalNotchBlend = 1.0;

/** Vital's digital state-variable filter (model 3) in its 12 dB style mixes its low and band pass
    in equal parts at blend 1 - sqrt(1/2), its high and band pass at 1 + sqrt(1/2). At resonance 0
    its damping makes a double pole at the cutoff, so either mix is a one-pole low or high pass at
    the cutoff, sqrt(1/2) as loud (-3.01 dB): the own 6 dB filters. */
constexpr int kVitalOnePoleModel = 3;
constexpr double kVitalOnePoleBlendOffset = 0.70710678118654752;
constexpr double kVitalOnePoleGainDb = -3.0102999566398120;
double vitalOnePoleBlend (bool highPass) noexcept;

/** Whether Vital's filter settings play that one-pole pass (the blend within
    kVitalOnePoleTolerance of it, resonance at most kVitalOnePoleTolerance, where its damping
    has moved less than 0.1 per mille), and which: true for the high pass. */
constexpr double kVitalOnePoleTolerance = 0.01;
std::optional<bool> vitalOnePolePass (int model, int style, double blend, double resonance) noexcept;

/** Own filter `drive` (0..100) per dB of a Vital filter model's drive. */
double vitalDriveFactor (int model) noexcept;

/** Vital model, style and blend for an own filter type name; false (all 0) when Vital has
    no counterpart. */
bool vitalFilterModel (const juce::String& ownTypeName, int& model, int& style, double& blend);

/** The calibrated own filter for Vital models 0..4 in styles 0 and 1; false for the rest. */
bool ownFilterForVital (int model, int style, double blend, VitalFilterDesc& out);

/** Vital tracks a filter's cutoff by its key track k times the note's distance from note 60.
    Short of a whole key track (k not 0 or 1) the own filter's cutoff stands k x this many
    semitones lower, and a route from the Note source on it plays k. */
constexpr double kVitalKeytrackSpan = 60.0;

/** The amount (percent) of that route for a key track k. */
double vitalPartialKeytrackRoute (double keytrack);

/** The key track (single precision) that a route of that amount from the Note source on a cutoff
    plays; none where it is no partial key track (at 0, or 1 and past it). */
std::optional<double> vitalPartialKeytrack (float routeAmount);

/** The Vital envelope power (-12..12 in steps of 0.5) of a segment (0 attack, 1 decay,
    2 release) that the import reads back as the bend nearest the own curve bend percent
    (vitalEnvelopeBend; the first of the nearest). */
double fitVitalEnvelopePower (double sustain, int segment, double ownCurve);

} // namespace nemra

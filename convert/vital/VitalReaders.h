#pragma once

#include <juce_core/juce_core.h>

#include <optional>

#include <utility>
#include <vector>

namespace nemra
{

/** A drawn Vital shape: point positions, heights (0 top, 1 bottom), one power per point (the
    curvature of the segment it starts) and the smooth flag. */
struct VitalLine
{
    std::vector<float> xs;
    std::vector<float> ys;
    std::vector<float> powers;
    bool smooth = false;
};

/** A settings value: the default when absent, null or not a finite number; otherwise the value
    as JUCE converts it (true/false as 1/0, text parsed). */
double readVitalNumber (const juce::var& settings, const juce::String& key, double fallback);

/** While one lives, readVitalNumber on its thread keeps the keys of these settings whose stored
    number is not finite and that it read as their default. */
class VitalDefaultedNumbers
{
public:
    explicit VitalDefaultedNumbers (const juce::var& settings);
    ~VitalDefaultedNumbers();
    VitalDefaultedNumbers (const VitalDefaultedNumbers&) = delete;
    VitalDefaultedNumbers& operator= (const VitalDefaultedNumbers&) = delete;

    bool contains (const juce::String& key) const { return keys.contains (key); }

private:
    friend double readVitalNumber (const juce::var&, const juce::String&, double);
    const juce::DynamicObject* object;
    VitalDefaultedNumbers* outer;
    juce::StringArray keys;
};

/** The route k of a Vital destination "modulation_k_amount" in the form Vital writes it (k from 1,
    in decimal without leading zeros); none for any other text. */
std::optional<int> vitalAmountRoute (const juce::String& destination);

/** False when absent or null, else whether the value is above 0.5. */
bool readVitalFlag (const juce::var& settings, const juce::String& key);

/** A Vital envelope time: the value to the fourth power in seconds, clamped to 0..32. */
double readVitalEnvTime (const juce::var& settings, const juce::String& prefix, const juce::String& key,
                         double fallback);

double midiNoteToHz (double note) noexcept;

/** Length in beats of Vital tempo index 0..12 (clamped): 0, 32 bars, 16 bars ... 1/64 bar. */
double vitalTempoBeats (int index) noexcept;

/** Vital's time modes ("sync") of an LFO, a random generator, a delay or a modulated effect. */
enum VitalSync : int
{
    vitalSeconds = 0,
    vitalTempo = 1,
    vitalDotted = 2,
    vitalTriplet = 3,
    vitalKeytrack = 4, // an LFO's rate follows the note
};

/** How much longer a time mode plays a tempo's note: 1.5 dotted, 2/3 triplet, else 1. */
double vitalSyncLength (int sync) noexcept;

/** Vital bends its glide's progress p by its "portamento_slope" s as its other powers do,
    (e^(s p) - 1) / (e^s - 1); the own "Porta Curve" J bends it as (1 - e^(-0.07 J p)) /
    (1 - e^(-0.07 J)). J = -s / 0.07, within -100..100; and back. */
float ownGlideCurveForVital (double slope) noexcept;
double vitalGlideSlope (float curve) noexcept;

/** Vital's dry/wet mix x (0..1) as the mix percent of an own effect's equal-power-like law
    (dry 1 - sin^4, wet sin^2) with the same wet to dry ratio as Vital's, whose dry and wet are
    cos and sin of x quarter turns. */
double ownMixForVitalMix (double x) noexcept;

/** The inverse of ownMixForVitalMix: the Vital mix for an own mix percent. */
double vitalMixForOwnMix (double percent) noexcept;

/** Vital's dry (and wet) gain at mix x over the own law's at ownMixForVitalMix (x). */
double vitalMixGainRatio (double x) noexcept;

/** The own delay's loop band pass `bw` for Vital's delay filter spread (0..1, clamped): a band
    pass at Vital's cutoff whose Q falls from 0.5 at spread 0 by 6.3 octaves per unit of spread.
    Spreads wider than the own loop filter's widest band give 6.75, the filter off. */
double ownDelayBandwidthForVitalSpread (double spread) noexcept;

/** The inverse of ownDelayBandwidthForVitalSpread: 1 when the own loop filter is off. */
double vitalDelaySpreadForOwnBandwidth (double bw) noexcept;

/** Vital's chorus wet over the own Chorus's at modulation depth d (0..1) and feedback f: see the
    law in VitalReaders.cpp. */
double vitalChorusWetGain (double depth, double feedback) noexcept;

/** The share (1 at depth 0, 0 from depth 0.15) of Vital's still chorus voices, which add as a
    resonant comb, in the own Chorus at Vital's modulation depth. */
double vitalChorusStillShare (double depth) noexcept;

/** The own Chorus's voice delay (ms, both voices), feedback (percent) and wet high pass (Hz)
    at Vital's depth and feedback, from the delay and high pass the swept voices play: moved
    towards the still voices' comb by its share. */
struct OwnChorusVoices
{
    double delayMs = 7.8125, feedback = 14.8, highPassHz = 98.0;
};
OwnChorusVoices ownChorusVoicesForVital (double depth, double feedback, double delayMs, double highPassHz) noexcept;

/** The inverse of ownChorusVoicesForVital for the export: Vital's feedback and longer delay (ms)
    for the own feedback and delay at Vital's depth; Vital's defaults where the still comb is all. */
std::pair<double, double> vitalChorusFeedbackAndDelayForOwn (double depth, double feedback, double delayMs) noexcept;

/** The own Chorus's wet filter for Vital's chorus band at cutoff note c and spread s (0..1): Vital
    filters its voices with a one-pole low pass at note c + 96 s and a one-pole high pass at c - 96 s.
    A top in hearing plays as the own low pass that is as bright (see the law in VitalReaders.cpp;
    `highPassLeftOut` where the bottom is above the floor); else the bottom plays as the own high
    pass, no lower than the floor of 98 Hz the swept voices play at Vital's defaults. */
struct OwnChorusFilter
{
    bool highPass = true;
    double hz = 98.0;
    bool highPassLeftOut = false;
    bool belowLaw = false; // a top lower than the own low pass can follow
};
OwnChorusFilter ownChorusFilterForVital (double cutoff, double spread) noexcept;

/** The inverse of ownChorusFilterForVital for the export: Vital's cutoff note and spread for the own
    filter's mode (high pass or low pass) and its frequency in Hz, the other edge out of hearing; a
    high pass as the one ownChorusVoicesForVital moves to it at Vital's depth (Vital's defaults where
    the still comb is all). */
std::pair<double, double> vitalChorusBandForOwn (bool highPass, double hz, double depth) noexcept;

/** The own Chorus's low pass (Hz) as dark as Vital's filter band plays: a lower one is written as it. */
constexpr double kChorusDarkestLowPassHz = 2000.0;

/** The own Chorus's mix percent and level that play Vital's chorus mix x (0..1) with Vital's wet
    `wetGain` times the own wet. */
std::pair<double, double> ownChorusMix (double x, double wetGain) noexcept;

/** The inverse of ownChorusMix: Vital's mix for an own mix percent at the same wet gain. */
double vitalChorusMixForOwnMix (double percent, double wetGain) noexcept;

/** Vital's flanger mix (quarter turns of dry against the delayed signal) and the gain besides
    for the own Flanger's mix percent and level: the own wet is 0.75 of the dry plus 0.5 of the
    delayed signal, mixed with the dry by its mix law. */
std::pair<double, double> vitalFlangerMixForOwn (double percent, double level) noexcept;

/** The inverse: the own Flanger's mix percent and level for Vital's flanger mix x. Past the own
    mix 100 (x above 0.374, where the own delayed signal stands at 2/3 of its dry) the own mix 100
    at Vital's level, its notches shallower. */
std::pair<double, double> ownFlangerMixForVital (double x) noexcept;

/** Vital's flanger centre note and modulation depth (0..1) for the own Flanger's Depth (0..100).
    Vital sweeps its delay by a triangle around the centre's period, on the far side of 0.5 ms
    (depth 1 reaches 0.5 ms); the own one sweeps from 0.12 ms up by 3.5 ms at Depth 100. Both
    longest delays meet, Vital's shortest at 0.5 ms (where the own top passes it); the sweep's
    centre and width where the own top stays under 0.5 ms. */
std::pair<double, double> vitalFlangerSweepForOwn (double depth) noexcept;

/** The inverse: the own Depth whose longest delay is Vital's at its centre note and depth. */
double ownFlangerDepthForVital (double centre, double depth) noexcept;

/** The own Phaser's Freq (20..18000) and Depth (0..100) that play Vital's phaser sweep of a
    centre note and a depth in semitones either way: see the law in VitalReaders.cpp. */
struct OwnPhaserSweep
{
    double freq = 600.0, depth = 50.0;
};
OwnPhaserSweep ownPhaserForVital (double centre, double depth) noexcept;

/** The inverse of ownPhaserForVital: Vital's centre note and depth. */
std::pair<double, double> vitalPhaserForOwn (double freq, double depth) noexcept;

/** How the own Hall plays Vital's reverb. */
struct OwnReverbForVital
{
    double size = 65.0;  // the Hall's Size
    double decay = 0.0;  // the Hall's Decay knob
    double wetGain = 1.0; // wet beyond what the Hall's longest decay holds
    bool darker = false;   // a short decay's Hall small enough to play its tail darker
};

/** The own Hall for Vital's reverb at decay time d and size s (0..1, clamped): Size 60 from s 0.5
    up, 8 less per 0.1 below; the Hall lasts 0.705 / 2.4 / 3.0 / 8.4 / 15.2 / 71.6 s at d -1.38 /
    0.58 / 1.0 / 2.62 / 3.11 / 6.0 (log-linear between and on past the ends), 2.5 halvings per unit of s above
    0.5 (doublings below). A short decay takes a smaller Hall, whose shortest decay is at most 0.9
    of it. The wet is Vital's, 0.5 dB less per 0.1 of s below 0.5, 0.25 dB more per unit of d above
    3.11, 0.7 dB less at d 0.58 (none from 1.0) and 2.8 dB less at -1.38 and below; a decay past the
    Hall's longest raises it by 1 dB per doubling it misses. */
OwnReverbForVital ownReverbForVital (double decayTime, double size) noexcept;

/** The Vital decay time (size 0.5) of an own reverb that lasts the given seconds (-6..6). */
double vitalReverbDecayForSeconds (double seconds) noexcept;

/** The single-precision Vital decay time (at Vital's size `vitalSize`) whose Hall
    (ownReverbForVital) has this Size and Decay knob; none when no decay time makes that Hall. */
std::optional<double> vitalDecayOfHall (float size, float decay, double vitalSize = 0.5);

/** The Vital size whose Hall has this Size knob where the decay does not shrink it: 0.5 from Size
    60 up, less below (a smaller Vital room takes a smaller Hall). */
double vitalSizeOfHall (float size) noexcept;

/** Own mix percent and level for Vital's reverb mix x with its wet raised by wetGain: the own dry
    gain is Vital's cos, the own wet Vital's sin times wetGain. */
std::pair<double, double> ownReverbMixAndLevel (double x, double wetGain) noexcept;

/** The inverse of the import's reverb mix: Vital's mix for an own mix percent of a reverb that
    the import would make from decay time d at Vital's size `size`. */
double vitalReverbMixForOwnMix (double percent, double decayTime, double size = 0.5) noexcept;

/** Vital's reverb fully wet on Init's saw (note 48 held 3.5 s) at size 0.5, by decay time
    (-3..6): the decay time whose tail, 0.4-0.6 s after the note-off, falls that many dB below
    the held note's level; its level in dB against the dry saw; how its wet follows its dry in
    their sum (c in dry^2 + wet^2 + 2 c dry wet); its mean spectral centroid with its input's
    low pass at note 110. See the tables in VitalReaders.cpp. */
double vitalReverbDecayForTailDrop (double dropDb) noexcept;
double vitalReverbWetDb (double decayTime) noexcept;
double vitalReverbCorrelation (double decayTime) noexcept;
double vitalReverbCentroidHz (double decayTime) noexcept;

/** The note of Vital's reverb input low pass (60..130) that plays its centroid at that ratio to
    the one at note 110. */
double vitalReverbPreHighForBrightness (double ratio) noexcept;

/** The own Hall's High Cut (0..100) that darkens it as Vital's reverb input low pass at that note
    does (none from note 110 up); vitalPreHighForOwnHighCut is its inverse below note 110. */
double ownReverbHighCutForVital (double preHighCutoff) noexcept;
double vitalPreHighForOwnHighCut (double highCut) noexcept;

/** Vital's mix (0..1) and the gain of its whole output at which one of its effects plays an own
    unit's dry and wet gains (its mix law's at its mix times 4 level^2, the wet in Vital's wet's
    terms): Vital mixes linearly (dry 1 - m, wet m) or, with `quarterTurns`, by the cos and sin
    of m quarter turns. */
std::pair<double, double> vitalMixAndGainForOwn (double dry, double wet, bool quarterTurns) noexcept;

/** The own mix percent and level (0..1) at which a unit of mix law `law` plays Vital's dry and
    wet gains at mix m (as above), its wet `wetScale` times Vital's wet gain; the inverse of
    vitalMixAndGainForOwn where its gain is 1. */
std::pair<double, double> ownMixAndLevelForVital (int law, double mix, bool quarterTurns, double wetScale) noexcept;

/** The own Equalizer's Q percent (`reso1`/`reso2` of a pass type) that plays Vital's EQ low or
    high band in its pass mode at resonance x (0..1, clamped): Vital's Q is 0.5 + 15.5 x^6. */
double ownEqPassResonanceForVital (double x) noexcept;

/** Value at x (0..1) of a line, upward (1 - height); 0 for a line without points. */
float evalVitalLine (const VitalLine& line, float x) noexcept;

/** As evalVitalLine, searching from the cursor onward and leaving it at the segment found:
    for lines whose positions ascend, read at ascending x starting from cursor 1. */
float evalVitalLine (const VitalLine& line, float x, size_t& cursor) noexcept;

/** Standard Base64 to bytes; empty when the text does not decode. */
juce::MemoryBlock decodeVitalBase64 (const juce::String& text);

/** Base64 of little-endian signed 16-bit samples, as floats (sample / 32768). */
std::vector<float> decodeVitalSamples (const juce::String& text);

} // namespace nemra

#pragma once

#include "convert/vital/VitalFilters.h"
#include "convert/vital/VitalRoutePlan.h"
#include "model/Patch.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <vector>

namespace nemra
{

/** Reads a ".vital" preset; false with "could not read <file name>" or the JSON error. */
bool importVitalPreset (const juce::File& file, Patch& out, juce::String& error);

/** Builds a patch from Vital preset JSON. On failure `out` is untouched and `error` says
    "not a Vital preset (no settings)". Notes on what was approximated go to the patch's notes. */
bool importVitalJson (const juce::String& json, const juce::String& name, Patch& out, juce::String& error);

/** Own oscillator `warp` amount for a Vital distortion type and amount. Vital's frequency
    modulations (types 7 to 9) are phase modulations, played by the own "PD" warps. */
double vitalWarpAmount (int type, double amount) noexcept;

/** The own noise level of Vital's sample at level 1 when the noise plays it, before its filter
    path's gain (the level goes as the square of Vital's). */
constexpr double kVitalSampleOnNoiseLevel = 40.0 / 47.0;

/** How far from the middle a filter balance is written to Vital's one filter alone (filter 1
    below -50, filter 2 above 50); nearer the middle, to both filters. */
constexpr double kVitalOneFilterBalance = 50.0;

/** The level change in dB of a source's way through the filters, each changing the level by its
    gain in `filterDb`, at a filter balance (-100 filter 1 .. 100 filter 2): filter 1's way takes
    filter 2 after it when `serial`. Vital's filters each take the whole source, the own ones its
    share by the balance: the change holds that split, as Vital plays the balance (the nearer
    filter alone, or both filters from a balance of 0). */
double vitalFilterPathDb (const std::array<double, 2>& filterDb, bool serial, double balance) noexcept;

/** Loudness in dB that Vital's unison of that many voices adds at a blend (0..1), stereo spread
    (-1..1) and output stereo routing (0..1), as the own unison plays it. */
double vitalUnisonGainDb (int voices, double blend, double spread = 1.0, double routing = 1.0);

/** Vital's blend (0..1) and stereo spread (-1..1) of a unison. */
struct VitalUnisonPoint
{
    double blend = 0.8, spread = 1.0;
};

/** The own route depth (normalised) on an oscillator's level at `level` that keeps its unison at
    Vital's level while a route moves Vital's blend or spread from `from` to `to` (the level being
    the one `base` plays at). */
float vitalUnisonLevelFollow (float level, int voices, double routing, VitalUnisonPoint base, VitalUnisonPoint from, VitalUnisonPoint to);

/** The own unison that plays Vital's: Vital sets its outer voices range x detune^2 cents off the
    centre and the inner ones at |position|^power of that; the own modes Linear, Super and Exp play
    the powers 1, 1.5 and 2. The own blend in percent puts the side voices as far under the centre
    as Vital's blend (0..1) does. */
struct OwnUnison
{
    double detune = 0.0, range = 2.0, blend = 0.0;
    int mode = 0;
    double power = 1.0; // the power the mode plays
};
OwnUnison ownUnisonForVital (double detune, double range, double power, double blend) noexcept;

/** The inverses: Vital's detune (with the range written as the own one), power and blend. */
double vitalUnisonDetuneForOwn (double detune) noexcept;
double vitalUnisonPowerForOwnMode (int mode) noexcept;
double vitalUnisonBlendForOwn (double blend) noexcept;

/** Gains of Vital's output stage for a centred (mid) and a side signal at a stereo routing (0..1):
    it turns the stereo image by (1 - routing) x 45 degrees, L' = L cos a + R sin a and R' = R cos a
    + L sin a, so routing 1 leaves it and 0 plays both channels' sum in each. */
struct VitalStereoRouting
{
    double centre = 1.0, side = 1.0;
};
VitalStereoRouting vitalStereoRouting (double routing) noexcept;

/** The own Chorus's mix percent and level for Vital's chorus mix x at depth d in a preset's
    settings: ownChorusMix at Vital's wet gain for d and the settings' feedback, through Vital's
    stereo routing. */
std::pair<double, double> ownChorusMixForVital (const juce::var& settings, double x, double depth);

/** Both own chorus voices start from Vital's longer delay, swept 6 own depth units per unit of
    Vital's depth, and the wet is high-passed at 98 Hz where Vital's filter band is open (at its
    defaults; a higher bottom of the band high-passes there, a top in hearing low-passes instead:
    ownChorusFilterForVital); fitted on Vital's renders at its defaults, fully wet and at depth
    0.305; near depth 0 they move to the still voices' comb (ownChorusVoicesForVital). The mix and
    level: ownChorusMixForVital. */
constexpr double kChorusDepthPerVital = 6.0;

/** Label of oscillator 0..2 in notes: "Osc A" ... "Osc C". */
juce::String vitalOscLabel (int index);

/** The key prefix of the Vital LFO or random generator own LFO 0..9 plays: "lfo_1_" ...
    "lfo_8_", "random_1_", "random_2_". */
juce::String vitalLfoPrefix (int lfo);

struct VitalImport;
/** The semitones a key-tracked Vital LFO or random generator (its key prefix) moves the note's pitch by. */
double vitalLfoKeytrackSemitones (const VitalImport& im, const juce::String& prefix);

/** The state of one import, shared by its steps. */
struct VitalImport
{
    struct KeytrackRoute
    {
        int filter = 0;
        double amount = 0.0;
    };

    juce::var root;
    juce::var settings;
    Patch patch;
    const ParamRegistry& registry;
    juce::StringArray notes;
    int lastOnOsc = 0;
    std::array<double, 3> unisonGainDb {};
    std::array<bool, 3> morphSpread {};
    std::array<int, 3> sampleWarp {};
    int sampleOsc = -1;
    bool sampleOnNoise = false;
    std::array<bool, 2> filterCalibrated {};
    std::array<bool, 2> filterLbh {};
    std::array<VitalFilterDesc, 2> filterDescriptor {};
    std::array<int, 2> filterLadderPass { -1, -1 }; // Vital's four-pole ladder between its passes (0) or at its band pass (1)
    std::array<double, 2> filterGainDb {};
    std::array<double, 2> filterLadderBlend { -1.0, -1.0 }; // the blend Vital's four-pole ladder plays at its level (-1: none)
    std::array<bool, 2> filterNotch {};                     // Vital's notch style played on the own notch
    std::array<double, 2> filterCutoffOffset {}; // semitones taken off the cutoff for key tracking
    bool filterSerial = false;
    std::vector<KeytrackRoute> keytrackRoutes;
    float levelScale = 1.0f;
    std::array<double, 3> oscLevelGain { 1.0, 1.0, 1.0 }; // what normalising multiplied each level by
    double noiseLevelGain = 1.0;
    std::array<int, 2> envLfo { -1, -1 };
    std::map<int, std::shared_ptr<fx::FxUnit>> fxByVitalIndex;
    int slotCount = 0;
    int unmatchedRoutes = 0;
    bool tables = true; // false: the wavetables are not rebuilt nor the sample decoded (a reading for the routes only)

    VitalImport();

    double number (const juce::String& key, double fallback) const;
    bool flag (const juce::String& key) const;
    bool modulated (const juce::String& key) const { return isVitalModulated (settings, key); }

    /** The patch's value of a parameter instance, by the parameter's id. */
    float& param (ModuleType module, int instance, const char* id);

    void note (const juce::String& text);
};

/** Everything of the settings but the routes, in the import's order: oscillators, sample, filters,
    levels, envelopes, LFOs, macros, voice settings and effects. */
void readVitalSettings (VitalImport&);

/** What the import reads of a Vital document's settings before its routes, without rebuilding
    the wavetables or decoding the sample: what the routes of those settings are read against. */
VitalImport vitalRouteContext (const juce::var& settings);

/** The import steps, in the order readVitalSettings runs them. */
void importVitalOscillators (VitalImport&);
void importVitalSample (VitalImport&);
void importVitalSampleWarps (VitalImport&);
void importVitalFilters (VitalImport&);
void normaliseVitalLevels (VitalImport&);
void importVitalEnvelopes (VitalImport&);
void importVitalLfos (VitalImport&);
void importVitalRandomLfos (VitalImport&);
void placeVitalExtraEnvelopes (VitalImport&, const std::set<juce::String>* readSources = nullptr);

/** Envelopes 5 and 6 on the LFOs that no route the import makes reads: placed again where a route
    the import leaves out kept an LFO from them (the export, which writes only the routes made,
    then leaves the file's choice as it was). */
void settleVitalEnvelopeLfos (VitalImport&);
void importVitalEffects (VitalImport&);

/** Blends this close to 0, 1 or 2 play as the pure low, band or high pass. */
constexpr double kVitalWholeBlendTolerance = 0.01;

/** Own filter type for a Vital model that is not calibrated. */
int vitalFilterType (int model, int style, double blend);

/** How the own low/band/high morph plays a Vital filter blend: its type, position (`var`) and the
    gain in dB to add to the filter's calibration. */
struct VitalBlendMorph
{
    int ownType = 0;
    double var = 0.0;
    double gainDb = 0.0;
    bool ladderLevelOnly = false; // Vital's four-pole ladder blend, played at its level only
    double ownResonance = -1.0;   // the own resonance it rings at, where it has one of its own (else -1)
};

/** The morph for a blend that stands between two passes (more than 0.01 from 0, 1 or 2) or is
    routed, for Vital models 0..4 in styles 0 and 1; false for the rest. `blend` is where it plays,
    `stored` the file's value (they differ by the share of routes from sources that stay put): the
    morph sits at the stored blend's place, and its routes take it on through vitalBlendPlace. */
bool vitalBlendMorph (int model, int style, double blend, double stored, double cutoff, double resonance, bool routed,
                      VitalBlendMorph& out);

/** The own filter that plays one of Vital's voice filters, as the import makes it. */
struct VitalVoiceFilter
{
    int type = 0;
    float var = 0.0f, reso = 0.0f, drive = 0.0f;
    double gainDb = 0.0; // Vital's level over the own filter's
    VitalFilterDesc desc;
    bool calibrated = false, lbh = false, notch = false;
    int ladderPass = -1;      // as VitalImport::filterLadderPass
    double ladderBlend = -1.0; // as VitalImport::filterLadderBlend
};

/** The own filter for Vital's model, style, blend (`stored` as the file holds it, `blend` where
    routes from sources that stay put move it), cutoff note (within 8..136), resonance and drive;
    `blendRouted` when a route moves the blend. The export writes each filter as settings that give
    its own filter back through this. */
VitalVoiceFilter vitalVoiceFilter (int model, int style, double stored, double blend, double cutoff, double resonance, double drive,
                                   bool blendRouted);

/** The own morph's position (`var`) and the gain in dB to add to the filter's calibration that
    play a Vital model's blend (0..2) at a cutoff note and resonance: Vital's equal-power mix of
    the state-variable models' passes, the four-pole ladder's level between its passes. */
VitalBlendMix vitalBlendPlace (int model, int style, double blend, double cutoff, double resonance);

/** The own resonance (0..100) of a calibrated filter at a Vital cutoff note and resonance: the
    resonance table, or the dirty low pass's law. */
float vitalFilterResonance (const VitalFilterDesc& desc, double cutoff, double resonance);

/** The own filter effect that plays Vital's filter effect: its type, resonance (0..100), morph
    position (`var`, -1 where it keeps its own) and level (-1 where it keeps its own). */
struct OwnFxFilter
{
    int type = 0;
    double resonance = 0.0, var = -1.0, level = -1.0;
    bool ladderLevelOnly = false; // Vital's four-pole ladder between its passes, played at its level
};
OwnFxFilter ownFxFilterForVital (int model, int style, double blend, double cutoff, double resonance);

/** The own resonance of calibrated filter `filter` (0, 1) of an import at a Vital cutoff and
    resonance: its calibration, or the law of Vital's four-pole ladder away from its low pass. */
float vitalImportedResonance (const VitalImport& im, int filter, double cutoff, double resonance);
float vitalFilterGainDb (const VitalFilterDesc& desc, double cutoff, double resonance);

/** The part of calibrated filter `filter`'s (0, 1) level in dB that moves with its cutoff and
    resonance: its calibration, and Vital's four-pole ladder blended between its passes. */
double vitalImportedGainDb (const VitalImport& im, int filter, double cutoff, double resonance);

/** Own curve bend percent (0..100 in quarter steps) whose curve best matches the target. */
float fitCurveBend (const std::function<double (double)>& target);

/** The powers of envelope 1's segments that the import reads Vital's powers as, past whose reach
    it reads them as they are: -12..12 in quarter steps. */
constexpr double kVitalPowerReach = 12.0, kVitalPowerStep = 0.25;
constexpr int kVitalPowerSteps = 96;

/** Envelope 1's own bend for Vital's power of a segment (0 attack, 1 decay, 2 release) heard as
    amplitude, the decay's at a sustain (0..1) that no route moves (50 above 0.999). */
float vitalEnvelopeBend (int segment, double power, double sustain);

/** Envelope 1's own decay bend for Vital's decay power, at a stored sustain (0..1) that routes
    take anywhere from `lowest` to `highest` (as the own sustain, which is Vital's). Vital's decay
    runs from 1 to the sustain it plays along its power, so its shape follows the routes; the own
    bend does not. With no travel: the bend fitted at the stored sustain (50 above 0.999), as
    ever. Otherwise that bend stays when it plays the decay at every sustain of the travel within
    kVitalDecayToleranceDb of the own bend that plays that sustain best; else the bend whose
    largest such distance is least, where that is within it; else the fitted bend again, with
    `followsRoutes` false. */
struct VitalDecayBend
{
    float bend = 50.0f;
    bool followsRoutes = true;
};
VitalDecayBend vitalDecayBend (double power, double sustain, double lowest, double highest);

/** Envelope 1's decay bend as the import reads it from Vital settings at a decay power: over the
    travel the routes on its sustain give it (vitalDecayBend), with the Vital sources of those
    routes, and whether they move the sustain at all. */
struct VitalEnvelopeOneDecay : VitalDecayBend
{
    juce::StringArray sources;
    bool routed = false;
};
VitalEnvelopeOneDecay vitalEnvelopeOneDecay (const juce::var& settings, double power);

/** How far in dB (the mean level of an eighth of the decay, where Vital's is above -60 dB) a
    shared decay bend may play any sustain of a route's travel from the bend that plays that
    sustain best: about the least level step heard, so that no sustain the route reaches decays
    audibly apart from a bend fitted to it alone. */
constexpr double kVitalDecayToleranceDb = 1.0;

bool isSpreadableSpectralMorph (int type) noexcept;

/** The own Q (reso1 of the own Equalizer) of Vital's EQ middle band at a resonance (0..1), as a
    peak or, with `notch`, as Vital's notch mode. */
double vitalEqBandQ (double resonance, bool notch);

/** The own middle band's gain in dB of Vital's notch at a resonance (0..1). */
double vitalEqNotchGain (double resonance);

/** Vital's EQ middle band as a peak within this many dB either way is read as flat: no band. */
constexpr double kVitalEqBandFlatDb = 0.1;

} // namespace nemra

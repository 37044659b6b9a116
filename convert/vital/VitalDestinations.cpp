#include "convert/vital/VitalDestinations.h"

#include "convert/ConvertHelpers.h"
#include "convert/ImportSafety.h"
#include "convert/vital/VitalDistortion.h"
#include "convert/vital/VitalFilters.h"
#include "convert/vital/VitalImport.h"
#include "convert/vital/VitalReaders.h"
#include "convert/vital/VitalShapes.h"
#include "engine/EngineConfig.h"
#include "factory/PatchKit.h"
#include "fx/FxUnit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>

namespace nemra
{

namespace
{

double mtof (double note)
{
    return midiNoteToHz (note);
}

double times100 (double x) { return 100.0 * x; }
double same (double x) { return x; }
double framePosition (double x) { return 1.0 + x * 255.0 / 256.0; }
double degrees (double x) { return 360.0 * x; }
double cutoffNote (double x) { return hzToCutoff ((float) mtof (x)); }
double envelopeTime (double x) { return x * x * x * x; }
double rateLaw (double x) { return std::exp2 (x); }
double ownUnisonDetune (double x) { return ownUnisonForVital (x, 2.0, 1.5, 0.8).detune; }
double ownUnisonBlend (double x) { return ownUnisonForVital (0.0, 2.0, 1.5, x).blend; }

constexpr double kEnvelopeTop = 2.37842;

/** Synced own LFO rate for a Vital tempo index (one of thirteen, worked out once). */
double tempoRate (double x)
{
    static const auto rates = []
    {
        std::array<double, 13> r {};
        for (int k = 0; k < 13; ++k)
            r[(size_t) k] = vitalSyncedRate (std::max (vitalTempoBeats (k), 1.0 / 128.0));
        return r;
    }();
    return rates[(size_t) std::clamp (roundToIntChecked (x), 0, 12)];
}

/** A Vital level x is the own level x squared, times the gain the import gave the level. */
std::function<double (double)> levelLaw (double gain)
{
    return [gain] (double x) { return gain * x * x; };
}

/** Fills a module destination. */
void setModuleDest (const VitalImport& im, Dest& out, ModuleType module, int instance, const char* id, double lo,
                    double hi, std::function<double (double)> law)
{
    const int p = paramIndexInModule (module, id);
    const int index = im.registry.valueIndex (module, instance, p);
    out.dest = { index, 0, -1 };
    out.spec = im.registry.params[(size_t) index].spec;
    out.lo = lo;
    out.hi = hi;
    out.toOwn = std::move (law);
}

/** An own module value that the import sets along with a destination. */
DestAlong moduleAlong (const VitalImport& im, ModuleType module, int instance, const char* id, std::function<double (double)> law)
{
    const int index = im.registry.valueIndex (module, instance, paramIndexInModule (module, id));
    return { { index, 0, -1 }, im.registry.params[(size_t) index].spec, std::move (law) };
}

/** A Vital pan as the own pan, narrowed as the import narrows it for the stereo routing. */
std::function<double (double)> panLaw (const VitalImport& im)
{
    const auto routing = vitalStereoRouting (im.number ("stereo_routing", 1.0));
    const double width = std::abs (routing.centre - 1.0) < 1.0e-6 ? 1.0 : routing.side / routing.centre;
    return [width] (double x) { return width * 50.0 * x; };
}

/** An oscillator's or the noise's level, whose own normalised value is sqrt (gain) x the Vital
    level: routes past 0 and 1 go on in that straight line, and the engine clamps their sum. */
void setLevelDest (const VitalImport& im, Dest& out, ModuleType module, int instance, double gain)
{
    setModuleDest (im, out, module, instance, "level", 0, 1, levelLaw (gain));
    out.beyond = std::sqrt (std::max (gain, 0.0));
    out.straight = true;
}

/** A rate destination of own LFO `lfo` (0..9): a free rate for "_frequency", a synced one for
    "_tempo"; none for a key-tracked LFO, whose rate follows the note. */
bool lfoRateDest (const VitalImport& im, int lfo, bool tempo, Dest& out)
{
    // An LFO that plays Vital's envelope 5 or 6 stands for no Vital LFO's rate.
    if (std::find (im.envLfo.begin(), im.envLfo.end(), lfo) != im.envLfo.end())
        return false;
    const bool synced = patchParam (im.patch, ModuleType::lfo, lfo, "beatSync") > 0.5f;
    if (synced != tempo || roundToIntChecked (im.number (vitalLfoPrefix (lfo) + "sync", 1.0)) == vitalKeytrack)
        return false;
    if (tempo)
        setModuleDest (im, out, ModuleType::lfo, lfo, "rate", 0, 12, tempoRate);
    else if (patchParam (im.patch, ModuleType::lfo, lfo, "rate10x") > 0.5f)
        setModuleDest (im, out, ModuleType::lfo, lfo, "rate", -7, 9, [] (double x) { return 0.1 * rateLaw (x); });
    else
        setModuleDest (im, out, ModuleType::lfo, lfo, "rate", -7, 9, rateLaw);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Module destinations. `n` is the instance number the Vital name carries (from 1).

using Make = bool (*) (const VitalImport&, int n, Dest&);

/** Oscillator n, unless it plays Vital's sample (it then stands for an oscillator Vital does not play). */
bool oscillator (const VitalImport& im, int n)
{
    return n - 1 != im.sampleOsc;
}

template <const char* id, int lo, int hi, double (*law) (double)>
bool oscRow (const VitalImport& im, int n, Dest& out)
{
    if (! oscillator (im, n))
        return false;
    setModuleDest (im, out, ModuleType::osc, n - 1, id, lo, hi, law);
    return true;
}

constexpr char kWtPos[] = "wtPos", kCoarse[] = "coarse", kFine[] = "fine", kUniDetune[] = "uniDetune", kUniBlend[] = "uniBlend",
               kPhase[] = "phase";

bool oscLevel (const VitalImport& im, int n, Dest& out)
{
    if (! oscillator (im, n))
        return false;
    setLevelDest (im, out, ModuleType::osc, n - 1, im.oscLevelGain[(size_t) (n - 1)]);
    return true;
}

bool oscPan (const VitalImport& im, int n, Dest& out)
{
    if (! oscillator (im, n))
        return false;
    setModuleDest (im, out, ModuleType::osc, n - 1, "pan", -1, 1, panLaw (im));
    return true;
}

bool oscStereoSpread (const VitalImport& im, int n, Dest& out)
{
    if (! oscillator (im, n))
        return false;
    // The output's stereo routing narrows the width as it narrows the stored one.
    const auto turn = vitalStereoRouting (im.number ("stereo_routing", 1.0));
    const double narrowing = turn.side / turn.centre;
    setModuleDest (im, out, ModuleType::osc, n - 1, "uniWidth", -1, 1, [narrowing] (double x) { return 100.0 * narrowing * x; });
    return true;
}

bool oscWarp (const VitalImport& im, int n, Dest& out)
{
    if (! oscillator (im, n))
        return false;
    const int t = roundToIntChecked (im.number ("osc_" + juce::String (n) + "_distortion_type", 0.0));
    setModuleDest (im, out, ModuleType::osc, n - 1, "warp", 0, 1, [t] (double x) { return vitalWarpAmount (t, x); });
    return true;
}

bool oscSpectralMorph (const VitalImport& im, int n, Dest& out)
{
    if (! oscillator (im, n) || ! im.morphSpread[(size_t) (n - 1)])
        return false;
    setModuleDest (im, out, ModuleType::osc, n - 1, "wtPos", 0, 1, [] (double x) { return 255.0 * x + 1.0; });
    return true;
}

bool sampleLevel (const VitalImport& im, int, Dest& out)
{
    if (im.sampleOsc >= 0)
        setLevelDest (im, out, ModuleType::osc, im.sampleOsc, im.oscLevelGain[(size_t) im.sampleOsc]);
    else if (im.sampleOnNoise)
        setLevelDest (im, out, ModuleType::noise, 0, im.noiseLevelGain * kVitalSampleOnNoiseLevel);
    else
        return false;
    return true;
}

// An oscillator that plays the sample takes its pan and transpose as an oscillator's.
bool samplePan (const VitalImport& im, int, Dest& out)
{
    if (im.sampleOsc >= 0)
        setModuleDest (im, out, ModuleType::osc, im.sampleOsc, "pan", -1, 1, panLaw (im));
    else if (im.sampleOnNoise)
        setModuleDest (im, out, ModuleType::noise, 0, "pan", -1, 1, panLaw (im));
    else
        return false;
    return true;
}

bool sampleTranspose (const VitalImport& im, int, Dest& out)
{
    if (im.sampleOsc < 0)
        return false;
    setModuleDest (im, out, ModuleType::osc, im.sampleOsc, "coarse", -48, 48, same);
    return true;
}

/** Vital adds the voice's transpose and tune to every oscillator's: a route on them moves the
    first playing oscillator's coarse or fine and takes the others along. */
template <bool tune>
bool voicePitch (const VitalImport& im, int, Dest& out)
{
    const char* id = tune ? "fine" : "coarse";
    const auto law = tune ? std::function<double (double)> (times100) : std::function<double (double)> (same);
    bool first = true;
    for (int i = 0; i < 3; ++i)
    {
        if (patchParam (im.patch, ModuleType::osc, i, "enable") < 0.5f)
            continue;
        if (first)
            setModuleDest (im, out, ModuleType::osc, i, id, tune ? -1 : -48, tune ? 1 : 48, law);
        else
            out.along.push_back (moduleAlong (im, ModuleType::osc, i, id, law));
        first = false;
    }
    return ! first;
}

bool filterCutoff (const VitalImport& im, int n, Dest& out)
{
    const double offset = im.filterCutoffOffset[(size_t) (n - 1)];
    setModuleDest (im, out, ModuleType::filt, n - 1, "freq", 8, 136, [offset] (double x) { return cutoffNote (x - offset); });
    out.beyond = vitalCutoffPerSemitone();
    return true;
}

bool filterResonance (const VitalImport& im, int n, Dest& out)
{
    const int f = n - 1;
    const auto prefix = "filter_" + juce::String (n) + "_";
    if (im.filterCalibrated[(size_t) f])
    {
        // The calibration read where envelopes hold the cutoff, and the level it gives the filter
        // against the resonance the import read it at.
        const double fc = vitalHeldCutoff (im.patch, f, im.number (prefix + "cutoff", 60.0));
        const auto desc = im.filterDescriptor[(size_t) f];
        const int pass = im.filterLadderPass[(size_t) f];
        setModuleDest (im, out, ModuleType::filt, f, "reso", 0, 1, [desc, pass, fc] (double x)
                       { return pass >= 0 ? vitalLadderPassResonance (x, pass == 1) : vitalFilterResonance (desc, fc, x); });
        const double from = vitalImportedGainDb (im, f, fc, im.number (prefix + "resonance", 0.5));
        const double resting = patchParam (im.patch, ModuleType::filt, f, "level");
        out.along.push_back (moduleAlong (im, ModuleType::filt, f, "level", [&im, f, fc, from, resting] (double x)
                                          { return resting * std::pow (10.0, (vitalImportedGainDb (im, f, fc, x) - from) / 40.0); }));
    }
    else if (im.filterNotch[(size_t) f])
    {
        const double fc = im.number (prefix + "cutoff", 60.0);
        setModuleDest (im, out, ModuleType::filt, f, "reso", 0, 1, [fc] (double x) { return vitalNotchResonance (fc, x); });
    }
    else
        setModuleDest (im, out, ModuleType::filt, f, "reso", 0, 1, times100);
    return true;
}

bool filterDrive (const VitalImport& im, int n, Dest& out)
{
    const double k = vitalDriveFactor (roundToIntChecked (im.number ("filter_" + juce::String (n) + "_model", 0.0)));
    setModuleDest (im, out, ModuleType::filt, n - 1, "drive", 0, 20, [k] (double x) { return k * x; });
    return true;
}

bool filterMix (const VitalImport& im, int n, Dest& out)
{
    setModuleDest (im, out, ModuleType::filt, n - 1, "wet", 0, 1, times100);
    return true;
}

bool filterBlend (const VitalImport& im, int n, Dest& out)
{
    const int f = n - 1;
    if (! im.filterLbh[(size_t) f])
        return false;
    // Vital's mix of its passes on the morph, and the level it gives the filter against the
    // stored blend's, where envelopes hold the cutoff.
    const auto prefix = "filter_" + juce::String (n) + "_";
    const int model = roundToIntChecked (im.number (prefix + "model", 0.0)), style = roundToIntChecked (im.number (prefix + "style", 0.0));
    const double fc = vitalHeldCutoff (im.patch, f, im.number (prefix + "cutoff", 60.0)), resonance = im.number (prefix + "resonance", 0.5);
    const auto place = [=] (double x) { return vitalBlendPlace (model, style, x, fc, resonance); };
    setModuleDest (im, out, ModuleType::filt, f, "var", 0, 2, [place] (double x) { return place (x).var; });
    const double from = place (im.number (prefix + "blend", 0.0)).gainDb;
    const double resting = patchParam (im.patch, ModuleType::filt, f, "level");
    out.along.push_back (moduleAlong (im, ModuleType::filt, f, "level", [place, from, resting] (double x)
                                      { return resting * std::pow (10.0, (place (x).gainDb - from) / 40.0); }));
    return true;
}

template <const char* id>
bool envelopeTimeRow (const VitalImport& im, int n, Dest& out)
{
    setModuleDest (im, out, ModuleType::env, n - 1, id, 0, kEnvelopeTop, envelopeTime);
    return true;
}

constexpr char kAttack[] = "attack", kHold[] = "hold", kDecay[] = "decay", kRelease[] = "release";

/** As the import writes sustain: linear on envelope 1, the square root of Vital's on the others. */
bool envelopeSustain (const VitalImport& im, int n, Dest& out)
{
    if (n == 1)
        setModuleDest (im, out, ModuleType::env, 0, "sustain", 0, 1, same);
    else
        setModuleDest (im, out, ModuleType::env, n - 1, "sustain", 0, 1, [] (double x) { return std::sqrt (std::max (x, 0.0)); });
    return true;
}

template <bool tempo>
bool lfoRate (const VitalImport& im, int n, Dest& out)
{
    return lfoRateDest (im, n - 1, tempo, out);
}

/** Vital's random generators 1 and 2 are own LFOs 9 and 10. */
template <bool tempo>
bool randomRate (const VitalImport& im, int n, Dest& out)
{
    return lfoRateDest (im, n + 7, tempo, out);
}

bool macroValue (const VitalImport& im, int n, Dest& out)
{
    setModuleDest (im, out, ModuleType::macro, n - 1, "value", 0, 1, times100);
    return true;
}

bool volume (const VitalImport& im, int, Dest& out)
{
    // As the import sets the main volume: raised by what the levels were lowered by, and
    // by the stereo routing's centre.
    const double scale = im.levelScale, centre = vitalStereoRouting (im.number ("stereo_routing", 1.0)).centre;
    setModuleDest (im, out, ModuleType::global, 0, "masterVol", 0, 7399.4404, [scale, centre] (double x)
    {
        const double volume = std::clamp (std::pow (10.0, (std::sqrt (std::max (x, 0.0)) - 83.0) / 20.0) * scale, 0.0, 1.0);
        return std::abs (centre - 1.0) < 1.0e-6 ? volume : std::clamp (volume * centre, 0.0, 1.0);
    });
    return true;
}

/** A Vital module parameter: its name, with '#' for the instance number (1 .. count), the own
    parameter id it lands on, and how the import builds it. The order is the reverse lookup's
    preference. */
struct ModuleRow
{
    const char* name;
    int count;
    const char* id;
    Make make;
    int first = 0; // the own instance of number 1
};

const ModuleRow kModuleRows[] = {
    { "osc_#_wave_frame", 3, "wtPos", oscRow<kWtPos, 0, 256, framePosition> },
    { "osc_#_level", 3, "level", oscLevel },
    { "osc_#_pan", 3, "pan", oscPan },
    { "osc_#_transpose", 3, "coarse", oscRow<kCoarse, -48, 48, same> },
    { "osc_#_tune", 3, "fine", oscRow<kFine, -1, 1, times100> },
    { "osc_#_unison_detune", 3, "uniDetune", oscRow<kUniDetune, 0, 10, ownUnisonDetune> },
    { "osc_#_unison_blend", 3, "uniBlend", oscRow<kUniBlend, 0, 1, ownUnisonBlend> },
    { "osc_#_stereo_spread", 3, "uniWidth", oscStereoSpread },
    { "osc_#_distortion_amount", 3, "warp", oscWarp },
    { "osc_#_phase", 3, "phase", oscRow<kPhase, 0, 1, degrees> },
    { "osc_#_spectral_morph_amount", 3, "wtPos", oscSpectralMorph },
    { "sample_level", 0, "level", sampleLevel },
    { "sample_pan", 0, "pan", samplePan },
    { "sample_transpose", 0, "coarse", sampleTranspose },
    { "filter_#_cutoff", 2, "freq", filterCutoff },
    { "filter_#_resonance", 2, "reso", filterResonance },
    { "filter_#_drive", 2, "drive", filterDrive },
    { "filter_#_mix", 2, "wet", filterMix },
    { "filter_#_blend", 2, "var", filterBlend },
    { "env_#_attack", 4, "attack", envelopeTimeRow<kAttack> },
    { "env_#_hold", 4, "hold", envelopeTimeRow<kHold> },
    { "env_#_decay", 4, "decay", envelopeTimeRow<kDecay> },
    { "env_#_release", 4, "release", envelopeTimeRow<kRelease> },
    { "env_#_sustain", 4, "sustain", envelopeSustain },
    { "lfo_#_frequency", 8, "rate", lfoRate<false> },
    { "lfo_#_tempo", 8, "rate", lfoRate<true> },
    { "random_#_frequency", 2, "rate", randomRate<false>, 8 },
    { "random_#_tempo", 2, "rate", randomRate<true>, 8 },
    { "macro_control_#", 4, "value", macroValue },
    { "volume", 0, "masterVol", volume },
    // Last: the reverse lookup takes an oscillator's own rows first.
    { "voice_transpose", 0, "coarse", voicePitch<false> },
    { "voice_tune", 0, "fine", voicePitch<true> },
};

// ---------------------------------------------------------------------------------------------
// Effect destinations, by the importer's effect index.

/** The own reverb mix the import gives Vital's reverb mix x, with the wet gain of the reverb's settings. */
double reverbMix (const juce::var& settings, double x)
{
    const auto hall = ownReverbForVital (readVitalNumber (settings, "reverb_decay_time", 0.0), readVitalNumber (settings, "reverb_size", 0.5));
    return ownReverbMixAndLevel (x, hall.wetGain).first;
}

double reverbDecay (const juce::var& settings, double x)
{
    return ownReverbForVital (x, readVitalNumber (settings, "reverb_size", 0.5)).decay;
}

/** The own mix and level of the filter effect at Vital's mix x and cutoff note: Vital mixes its
    dry and wet linearly, the wet as loud as the level the import gives that filter says. */
std::pair<double, double> filterMixAndLevel (const juce::var& settings, double x, double cutoff)
{
    const auto own = ownFxFilterForVital (roundToIntChecked (readVitalNumber (settings, "filter_fx_model", 0.0)),
                                          roundToIntChecked (readVitalNumber (settings, "filter_fx_style", 0.0)),
                                          readVitalNumber (settings, "filter_fx_blend", 0.0), cutoff,
                                          readVitalNumber (settings, "filter_fx_resonance", 0.5));
    return ownMixAndLevelForVital (0, x, false, own.level >= 0.0 ? 4.0 * own.level * own.level : 1.0);
}

struct EffectRow
{
    const char* name;
    int vitalIndex;
    const char* id;
    double lo, hi;
    std::function<double (const juce::var&, double)> toOwn; // settings, Vital value
};

const std::vector<EffectRow>& effectRows()
{
    using S = const juce::var&;
    static const std::vector<EffectRow> rows = {
        { "chorus_dry_wet", 0, "wet", 0, 1, [] (S s, double x) { return ownChorusMixForVital (s, x, readVitalNumber (s, "chorus_mod_depth", 0.5)).first; } },
        { "chorus_mod_depth", 0, "depth", 0, 1, [] (S, double x) { return 6.0 * x; } },
        { "compressor_mix", 1, "wet", 0, 1, [] (S, double x) { return 100.0 * x; } },
        { "delay_dry_wet", 2, "wet", 0, 1, [] (S, double x) { return ownMixForVitalMix (x); } },
        { "delay_feedback", 2, "feedback", -1, 1, [] (S, double x) { return std::abs (x) * 100.0; } },
        { "distortion_mix", 3, "wet", 0, 1, [] (S, double x) { return 100.0 * x; } },
        // The drive's law depends on the rack level of Vital's full scale (below).
        { "distortion_drive", 3, "drive", -30, 30, nullptr },
        { "distortion_filter_cutoff", 3, "freq", 8, 136, [] (S, double x) { return cutoffNote (x); } },
        { "flanger_dry_wet", 6, "wet", 0, 1, [] (S, double x) { return 100.0 * x; } },
        { "phaser_dry_wet", 7, "wet", 0, 1, [] (S, double x) { return 100.0 * x; } },
        { "phaser_center", 7, "freq", 8, 136, [] (S s, double x) { return ownPhaserForVital (x, readVitalNumber (s, "phaser_mod_depth", 24.0)).freq; } },
        { "reverb_dry_wet", 8, "wet", 0, 1, reverbMix },
        { "reverb_decay_time", 8, "delay", -6, 6, reverbDecay },
        { "filter_fx_cutoff", 5, "freq", 8, 136, [] (S, double x) { return cutoffNote (x); } },
        { "filter_fx_mix", 5, "wet", 0, 1, [] (S s, double x) { return filterMixAndLevel (s, x, readVitalNumber (s, "filter_fx_cutoff", 60.0)).first; } },
        { "eq_low_cutoff", 4, "freq1", 8, 136, [] (S, double x) { return mtof (x); } },
        { "eq_high_cutoff", 4, "freq2", 8, 136, [] (S, double x) { return mtof (x); } },
        { "eq_low_gain", 4, "gain1", -15, 15, [] (S, double x) { return x; } },
        { "eq_high_gain", 4, "gain2", -15, 15, [] (S, double x) { return x; } },
        { "eq_band_cutoff", 9, "freq1", 8, 136, [] (S, double x) { return mtof (x); } },
        { "eq_band_gain", 9, "gain1", -15, 15, [] (S, double x) { return x; } },
        // The band's Q law depends on the band mode, read when the lookup is made (below).
        { "eq_band_resonance", 9, "reso1", 0, 1, nullptr },
    };
    return rows;
}

/** The effect values the import sets along with a Vital effect parameter: the delay's and the
    reverb's level with their mix, the reverb's size, mix and level with its decay time, the
    distortion's level with its mix and its drive, the filter effect's resonance, mix and level
    with its cutoff and its level with its mix, the EQ notch's depth with its resonance. */
void effectAlong (const VitalImport& im, const fx::FxUnit& unit, const juce::String& name, Dest& out)
{
    const auto at = [&unit, &out] (const char* id, std::function<double (double)> law)
    {
        if (const int p = fxParamIndex (unit, id); p >= 0)
            out.along.push_back ({ { -1, (std::int32_t) unit.id, p }, &unit.specs[p], std::move (law) });
    };
    const double size = im.number ("reverb_size", 0.5), decay = im.number ("reverb_decay_time", 0.0);
    if (name == "delay_dry_wet")
        at ("level", [] (double x) { return 0.5 * std::sqrt (vitalMixGainRatio (x)); });
    else if (name == "reverb_dry_wet")
    {
        const double wetGain = ownReverbForVital (decay, size).wetGain;
        at ("level", [wetGain] (double x) { return ownReverbMixAndLevel (x, wetGain).second; });
    }
    else if (name == "reverb_decay_time")
    {
        const double mix = im.number ("reverb_dry_wet", 0.25);
        at ("size", [size] (double x) { return ownReverbForVital (x, size).size; });
        at ("wet", [size, mix] (double x) { return ownReverbMixAndLevel (mix, ownReverbForVital (x, size).wetGain).first; });
        at ("level", [size, mix] (double x) { return ownReverbMixAndLevel (mix, ownReverbForVital (x, size).wetGain).second; });
    }
    else if (name == "distortion_mix" || name == "distortion_drive")
    {
        const int type = std::clamp (roundToIntChecked (im.number ("distortion_type", 0.0)), 0, 5);
        const double drive = im.number ("distortion_drive", 0.0), mix = std::clamp (im.number ("distortion_mix", 1.0), 0.0, 1.0);
        const double fullScale = vitalFullScaleInRack (im);
        if (name == "distortion_mix")
        {
            const auto own = ownDistortionForVital (type, drive, fullScale);
            at ("level", [own] (double x) { return distortionLevelAtMix (own.mode, own.drive, std::clamp (x, 0.0, 1.0), own.level); });
        }
        else
            at ("level", [type, mix, fullScale] (double x)
            {
                const auto own = ownDistortionForVital (type, x, fullScale);
                return distortionLevelAtMix (own.mode, own.drive, mix, own.level);
            });
    }
    else if (name == "filter_fx_cutoff")
    {
        const int model = roundToIntChecked (im.number ("filter_fx_model", 0.0)), style = roundToIntChecked (im.number ("filter_fx_style", 0.0));
        const double blend = im.number ("filter_fx_blend", 0.0), resonance = im.number ("filter_fx_resonance", 0.5);
        const auto own = [=] (double x) { return ownFxFilterForVital (model, style, blend, x, resonance); };
        at ("reso", [own] (double x) { return own (x).resonance; });
        if (own (60.0).level >= 0.0)
        {
            const double mix = im.number ("filter_fx_mix", 1.0);
            const juce::var settings = im.settings;
            at ("wet", [settings, mix] (double x) { return filterMixAndLevel (settings, mix, x).first; });
            at ("level", [settings, mix] (double x) { return filterMixAndLevel (settings, mix, x).second; });
        }
    }
    else if (name == "filter_fx_mix")
    {
        const juce::var settings = im.settings;
        const double cutoff = im.number ("filter_fx_cutoff", 60.0);
        at ("level", [settings, cutoff] (double x) { return filterMixAndLevel (settings, x, cutoff).second; });
    }
    else if (name == "eq_band_resonance" && im.number ("eq_band_mode", 0.0) > 0.5)
        at ("gain1", [] (double x) { return vitalEqNotchGain (x); });
}

bool effectDest (const VitalImport& im, const EffectRow& row, Dest& out)
{
    const auto it = im.fxByVitalIndex.find (row.vitalIndex);
    if (it == im.fxByVitalIndex.end() || it->second == nullptr)
        return false;
    const auto& unit = *it->second;
    const int p = fxParamIndex (unit, row.id);
    if (p < 0)
        return false;

    const juce::String name (row.name);
    out.dest = { -1, (std::int32_t) unit.id, p };
    out.spec = &unit.specs[p];
    out.lo = row.lo;
    out.hi = row.hi;
    if (row.toOwn == nullptr && row.vitalIndex == 3)
    {
        // Within the own mode's range the drive moves linearly with Vital's dB.
        const auto settings = im.settings;
        const double fullScale = vitalFullScaleInRack (im);
        out.toOwn = [settings, fullScale] (double x)
        {
            const int type = std::clamp (roundToIntChecked (readVitalNumber (settings, "distortion_type", 0.0)), 0, 5);
            return ownDistortionForVital (type, x, fullScale).drive;
        };
    }
    else if (row.toOwn == nullptr)
    {
        const bool notch = im.number ("eq_band_mode", 0.0) > 0.5;
        out.toOwn = [notch] (double x)
        {
            const double b = std::clamp (x, 0.0, 1.0);
            return notch ? 53.0 + 40.0 * b * b * b : 39.0 + 40.0 * std::pow (b, 2.5);
        };
    }
    else if (name == "eq_band_gain" && im.number ("eq_band_mode", 0.0) > 0.5)
    {
        // The notch's depth follows its resonance, not the gain.
        const double depth = unit.values[(size_t) p].load (std::memory_order_relaxed);
        out.toOwn = [depth] (double) { return depth; };
    }
    else
    {
        const auto settings = im.settings;
        const auto law = row.toOwn;
        out.toOwn = [settings, law] (double x) { return law (settings, x); };
    }
    effectAlong (im, unit, name, out);
    return true;
}

// ---------------------------------------------------------------------------------------------

/** Where a Vital name stands in the tables: a module row with its instance number, or an effect row. */
struct Entry
{
    const ModuleRow* module = nullptr;
    int number = 0;
    const EffectRow* effect = nullptr;
};

juce::String rowName (const char* pattern, int number)
{
    return juce::String (pattern).replace ("#", juce::String (number));
}

const std::map<juce::String, Entry>& entries()
{
    static const std::map<juce::String, Entry> map = []
    {
        std::map<juce::String, Entry> m;
        for (const auto& row : kModuleRows)
        {
            if (row.count == 0)
                m.emplace (row.name, Entry { &row, 0, nullptr });
            for (int n = 1; n <= row.count; ++n)
                m.emplace (rowName (row.name, n), Entry { &row, n, nullptr });
        }
        for (const auto& row : effectRows())
            m.emplace (row.name, Entry { nullptr, 0, &row });
        return m;
    }();
    return map;
}

} // namespace

float Dest::target (double v) const
{
    return vitalRouteTarget (*spec, lo, hi, toOwn, beyond, straight, v);
}

float vitalRouteTarget (const ParamSpec& spec, double lo, double hi, const std::function<double (double)>& toOwn,
                        double beyond, bool straight, double v)
{
    if (straight && std::isfinite (v))
        return toNormalised (spec, constrain (spec, (float) toOwn (lo))) + (float) ((v - lo) * beyond);
    const double x = v < lo ? lo : std::min (v, hi);
    const float inside = toNormalised (spec, constrain (spec, (float) toOwn (x)));
    if (! std::isfinite (v) || x == v)
        return inside;
    // An end of the law that is also an end of the own range goes on in a straight line: the
    // engine clamps the sum of the routes there, as Vital clamps its sum at the end of its range.
    if (beyond == 0.0 && (inside <= 0.0f || inside >= 1.0f))
    {
        const auto at = [&] (double y) { return (double) toNormalised (spec, constrain (spec, (float) toOwn (y))); };
        return inside + (float) ((v - x) * (at (hi) - at (lo)) / (hi - lo));
    }
    return inside + (float) ((v - x) * beyond);
}

double vitalCutoffPerSemitone()
{
    return 1.0 / (12.0 * std::log2 ((double) cutoffToHz (1.0f) / (double) cutoffToHz (0.0f)));
}

bool findVitalDest (const VitalImport& im, const juce::String& name, Dest& out)
{
    const auto& map = entries();
    const auto it = map.find (name);
    if (it == map.end())
        return false;
    if (it->second.effect != nullptr)
        return effectDest (im, *it->second.effect, out);
    return it->second.module->make (im, it->second.number, out);
}

juce::StringArray vitalDestNames (int paramIndex)
{
    juce::StringArray names;
    const auto& registry = paramRegistry();
    if (paramIndex < 0 || (size_t) paramIndex >= registry.params.size())
        return names;
    const auto& info = registry.params[(size_t) paramIndex];
    for (const auto& row : kModuleRows)
    {
        if (std::string_view (row.id) != info.spec->id)
            continue;
        if (row.count == 0)
            names.add (row.name);
        else if (const int n = info.instance - row.first + 1; n >= 1 && n <= row.count)
            names.add (rowName (row.name, n));
    }
    return names;
}

juce::String vitalDestName (const VitalImport& im, int paramIndex)
{
    for (const auto& name : vitalDestNames (paramIndex))
    {
        Dest dest;
        if (findVitalDest (im, name, dest) && dest.dest.paramIndex == paramIndex && dest.dest.fxParam < 0)
            return name;
    }
    return {};
}

juce::StringArray vitalEffectDestNames (int vitalEffect, const char* paramId)
{
    juce::StringArray names;
    for (const auto& row : effectRows())
        if (row.vitalIndex == vitalEffect && std::string_view (row.id) == paramId)
            names.add (row.name);
    return names;
}

juce::String vitalEffectDestName (const VitalImport& im, int vitalEffect, const char* paramId)
{
    for (const auto& row : effectRows())
    {
        Dest dest;
        if (row.vitalIndex == vitalEffect && std::string_view (row.id) == paramId && effectDest (im, row, dest))
            return row.name;
    }
    return {};
}

} // namespace nemra

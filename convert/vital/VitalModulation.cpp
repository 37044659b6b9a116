#include "convert/vital/VitalModulation.h"

#include "convert/ConvertHelpers.h"
#include "convert/ImportSafety.h"
#include "convert/vital/VitalDistortion.h"
#include "convert/vital/VitalExport.h"
#include "convert/vital/VitalFilters.h"
#include "convert/vital/VitalImport.h"
#include "convert/vital/VitalReaders.h"
#include "convert/vital/VitalShapes.h"
#include "engine/EngineConfig.h"
#include "engine/VoiceModulation.h"
#include "factory/PatchKit.h"
#include "fx/FxUnit.h"
#include "model/Patch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace nemra
{

namespace
{

/** The number the name ends with ("-" before the digits makes it negative); 0 without digits,
    saturating far outside any instance range. */
int trailingNumber (const juce::String& name)
{
    int start = name.length();
    while (start > 0 && juce::CharacterFunctions::isDigit (name[start - 1]))
        --start;
    if (start == name.length())
        return 0;

    std::int64_t n = 0;
    for (int i = start; i < name.length() && n < std::numeric_limits<int>::max(); ++i)
        n = n * 10 + (name[i] - '0');
    n = std::min<std::int64_t> (n, std::numeric_limits<int>::max());
    return (int) (start > 0 && name[start - 1] == '-' ? -n : n);
}

/** The decimal digit at a position of the name, -1 when there is none. */
int digitAt (const juce::String& name, int position)
{
    const auto c = position < name.length() ? name[position] : 0;
    return c >= '0' && c <= '9' ? (int) (c - '0') : -1;
}

double mtof (double note)
{
    return midiNoteToHz (note);
}

double envelopeTime (double x)
{
    return x * x * x * x;
}

/** Synced own LFO rate for a Vital tempo index. */
double tempoRate (double x)
{
    const int k = std::clamp (roundToIntChecked (x), 0, 12);
    return vitalSyncedRate (std::max (vitalTempoBeats (k), 1.0 / 128.0));
}

struct LawRow
{
    ModuleType module;
    const char* param;
    const char* prefix;
    const char* suffix;
    double lo, hi;
    double (*toOwn) (double);
};

double times100 (double x) { return 100.0 * x; }
double times50 (double x) { return 50.0 * x; }
double same (double x) { return x; }
double framePosition (double x) { return 1.0 + x * 255.0 / 256.0; }
double degrees (double x) { return 360.0 * x; }
double cutoffNote (double x) { return hzToCutoff ((float) mtof (x)); }

/** A Vital cutoff note as the own cutoff of a filter whose key tracking adds `offset` semitones. */
std::function<double (double)> cutoffLaw (double offset)
{
    return [offset] (double x) { return cutoffNote (x - offset); };
}
/** The own normalised cutoff per semitone. */
double cutoffPerSemitone()
{
    return 1.0 / (12.0 * std::log2 ((double) cutoffToHz (1.0f) / (double) cutoffToHz (0.0f)));
}

double rateLaw (double x) { return std::exp2 (x); }
double ownUnisonDetune (double x) { return ownUnisonForVital (x, 2.0, 1.5, 0.8).detune; }
double ownUnisonBlend (double x) { return ownUnisonForVital (0.0, 2.0, 1.5, x).blend; }

/** A Vital level x is the own level x squared, times the gain the import gave the level. */
std::function<double (double)> levelLaw (double gain)
{
    return [gain] (double x) { return gain * x * x; };
}

constexpr double kEnvelopeTop = 2.37842;

// The oscillator level law carries the export's level factor and is made apart.
const LawRow kLawRows[] = {
    { ModuleType::osc, "pan", "osc_", "_pan", -1, 1, times50 },
    { ModuleType::osc, "fine", "osc_", "_tune", -1, 1, times100 },
    { ModuleType::osc, "coarse", "osc_", "_transpose", -48, 48, same },
    { ModuleType::osc, "wtPos", "osc_", "_wave_frame", 0, 256, framePosition },
    { ModuleType::osc, "phase", "osc_", "_phase", 0, 1, degrees },
    { ModuleType::filt, "reso", "filter_", "_resonance", 0, 1, times100 },
    { ModuleType::filt, "wet", "filter_", "_mix", 0, 1, times100 },
    { ModuleType::osc, "uniDetune", "osc_", "_unison_detune", 0, 10, ownUnisonDetune },
    { ModuleType::osc, "uniBlend", "osc_", "_unison_blend", 0, 1, ownUnisonBlend },
    { ModuleType::osc, "uniWidth", "osc_", "_stereo_spread", -1, 1, times100 },
    { ModuleType::env, "attack", "env_", "_attack", 0, kEnvelopeTop, envelopeTime },
    { ModuleType::env, "hold", "env_", "_hold", 0, kEnvelopeTop, envelopeTime },
    { ModuleType::env, "decay", "env_", "_decay", 0, kEnvelopeTop, envelopeTime },
    { ModuleType::env, "release", "env_", "_release", 0, kEnvelopeTop, envelopeTime },
    { ModuleType::macro, "value", "macro_control_", "", 0, 1, times100 },
};

/** The Vital effect parameters a modulation may reach, by the importer's effect index. */
struct EffectRow
{
    const char* name;
    int vitalIndex;
    const char* id;
    double lo, hi;
    std::function<double (const juce::var&, double)> toOwn; // settings, Vital value
};

/** The own mix the import gives Vital's reverb mix x, with the wet gain of the reverb's settings. */
double reverbMix (const juce::var& settings, double x)
{
    const auto hall = ownReverbForVital (readVitalNumber (settings, "reverb_decay_time", 0.0), readVitalNumber (settings, "reverb_size", 0.5));
    return ownReverbMixAndLevel (x, hall.wetGain).first;
}

double reverbDecay (const juce::var& settings, double x)
{
    return ownReverbForVital (x, readVitalNumber (settings, "reverb_size", 0.5)).decay;
}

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
        { "filter_fx_mix", 5, "wet", 0, 1, [] (S, double x) { return 100.0 * x; } },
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
    distortion's level with its mix and its drive, the filter effect's resonance and level with
    its cutoff, the EQ notch's depth with its resonance. */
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
            at ("level", [own] (double x) { return own (x).level; });
    }
    else if (name == "eq_band_resonance" && im.number ("eq_band_mode", 0.0) > 0.5)
        at ("gain1", [] (double x) { return vitalEqNotchGain (x); });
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

/** A Vital pan as the own pan, narrowed as the import narrows it for the stereo routing. */
std::function<double (double)> panLaw (const VitalImport& im)
{
    const auto routing = vitalStereoRouting (im.number ("stereo_routing", 1.0));
    const double width = std::abs (routing.centre - 1.0) < 1.0e-6 ? 1.0 : routing.side / routing.centre;
    return [width] (double x) { return width * 50.0 * x; };
}

/** An own module value that the import sets along with a destination. */
DestAlong moduleAlong (const VitalImport& im, ModuleType module, int instance, const char* id, std::function<double (double)> law)
{
    const int index = im.registry.valueIndex (module, instance, paramIndexInModule (module, id));
    return { { index, 0, -1 }, im.registry.params[(size_t) index].spec, std::move (law) };
}

/** An oscillator's or the noise's level, whose own normalised value is sqrt (gain) x the Vital
    level: routes past 0 and 1 go on in that straight line, and the engine clamps their sum. */
void setLevelDest (const VitalImport& im, Dest& out, ModuleType module, int instance, double gain)
{
    setModuleDest (im, out, module, instance, "level", 0, 1, levelLaw (gain));
    out.beyond = std::sqrt (std::max (gain, 0.0));
    out.straight = true;
}

bool oscillatorDest (const VitalImport& im, const juce::String& name, Dest& out)
{
    const int n = digitAt (name, 4);
    // An oscillator that plays Vital's sample stands for an oscillator Vital does not play.
    if (n < 1 || n > 3 || n - 1 == im.sampleOsc)
        return false;
    const int i = n - 1;
    const auto suffix = name.substring (6);
    const auto prefix = "osc_" + juce::String (n) + "_";

    if (suffix == "wave_frame")
        setModuleDest (im, out, ModuleType::osc, i, "wtPos", 0, 256, framePosition);
    else if (suffix == "level")
        setLevelDest (im, out, ModuleType::osc, i, im.oscLevelGain[(size_t) i]);
    else if (suffix == "pan")
        setModuleDest (im, out, ModuleType::osc, i, "pan", -1, 1, panLaw (im));
    else if (suffix == "transpose")
        setModuleDest (im, out, ModuleType::osc, i, "coarse", -48, 48, same);
    else if (suffix == "tune")
        setModuleDest (im, out, ModuleType::osc, i, "fine", -1, 1, times100);
    else if (suffix == "unison_detune")
        setModuleDest (im, out, ModuleType::osc, i, "uniDetune", 0, 10, ownUnisonDetune);
    else if (suffix == "unison_blend")
        setModuleDest (im, out, ModuleType::osc, i, "uniBlend", 0, 1, ownUnisonBlend);
    else if (suffix == "stereo_spread")
    {
        // The output's stereo routing narrows the width as it narrows the stored one.
        const auto turn = vitalStereoRouting (im.number ("stereo_routing", 1.0));
        const double narrowing = turn.side / turn.centre;
        setModuleDest (im, out, ModuleType::osc, i, "uniWidth", -1, 1, [narrowing] (double x) { return 100.0 * narrowing * x; });
    }
    else if (suffix == "distortion_amount")
    {
        const int t = roundToIntChecked (im.number (prefix + "distortion_type", 0.0));
        setModuleDest (im, out, ModuleType::osc, i, "warp", 0, 1, [t] (double x) { return vitalWarpAmount (t, x); });
    }
    else if (suffix == "phase")
        setModuleDest (im, out, ModuleType::osc, i, "phase", 0, 1, degrees);
    else if (suffix == "spectral_morph_amount" && im.morphSpread[(size_t) i])
        setModuleDest (im, out, ModuleType::osc, i, "wtPos", 0, 1, [] (double x) { return 255.0 * x + 1.0; });
    else
        return false;
    return true;
}

bool filterDest (const VitalImport& im, const juce::String& name, Dest& out)
{
    const int n = digitAt (name, 7);
    const int f = n - 1;
    const auto suffix = name.substring (9);
    const auto prefix = "filter_" + juce::String (n) + "_";

    if (suffix == "cutoff")
    {
        setModuleDest (im, out, ModuleType::filt, f, "freq", 8, 136, cutoffLaw (im.filterCutoffOffset[(size_t) f]));
        out.beyond = cutoffPerSemitone();
    }
    else if (suffix == "resonance" && im.filterCalibrated[(size_t) f])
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
    else if (suffix == "resonance" && im.filterNotch[(size_t) f])
    {
        const double fc = im.number (prefix + "cutoff", 60.0);
        setModuleDest (im, out, ModuleType::filt, f, "reso", 0, 1, [fc] (double x) { return vitalNotchResonance (fc, x); });
    }
    else if (suffix == "resonance")
        setModuleDest (im, out, ModuleType::filt, f, "reso", 0, 1, times100);
    else if (suffix == "drive")
    {
        const double k = vitalDriveFactor (roundToIntChecked (im.number (prefix + "model", 0.0)));
        setModuleDest (im, out, ModuleType::filt, f, "drive", 0, 20, [k] (double x) { return k * x; });
    }
    else if (suffix == "mix")
        setModuleDest (im, out, ModuleType::filt, f, "wet", 0, 1, times100);
    else if (suffix == "blend" && im.filterLbh[(size_t) f])
    {
        // Vital's mix of its passes on the morph, and the level it gives the filter against the
        // stored blend's, where envelopes hold the cutoff.
        const int model = roundToIntChecked (im.number (prefix + "model", 0.0)), style = roundToIntChecked (im.number (prefix + "style", 0.0));
        const double fc = vitalHeldCutoff (im.patch, f, im.number (prefix + "cutoff", 60.0)), resonance = im.number (prefix + "resonance", 0.5);
        const auto place = [=] (double x) { return vitalBlendPlace (model, style, x, fc, resonance); };
        setModuleDest (im, out, ModuleType::filt, f, "var", 0, 2, [place] (double x) { return place (x).var; });
        const double from = place (im.number (prefix + "blend", 0.0)).gainDb;
        const double resting = patchParam (im.patch, ModuleType::filt, f, "level");
        out.along.push_back (moduleAlong (im, ModuleType::filt, f, "level", [place, from, resting] (double x)
                                          { return resting * std::pow (10.0, (place (x).gainDb - from) / 40.0); }));
    }
    else
        return false;
    return true;
}

bool envelopeDest (const VitalImport& im, const juce::String& name, Dest& out)
{
    const int n = digitAt (name, 4);
    if (n < 1 || n > 4)
        return false;
    const int e = n - 1;
    const auto suffix = name.substring (6);
    for (const char* id : { "attack", "hold", "decay", "release" })
        if (suffix == id)
        {
            setModuleDest (im, out, ModuleType::env, e, id, 0, kEnvelopeTop, envelopeTime);
            return true;
        }
    if (suffix != "sustain")
        return false;
    if (e == 0)
        setModuleDest (im, out, ModuleType::env, e, "sustain", 0, 1, same);
    else
        setModuleDest (im, out, ModuleType::env, e, "sustain", 0, 1, [] (double x) { return std::sqrt (std::max (x, 0.0)); });
    return true;
}

/** A rate destination of own LFO `lfo` (0..9): a free rate for "_frequency", a synced one for
    "_tempo"; none for a key-tracked LFO, whose rate follows the note. */
bool lfoRateDest (const VitalImport& im, int lfo, bool tempo, Dest& out)
{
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

bool effectDest (const VitalImport& im, const juce::String& name, Dest& out)
{
    for (const auto& row : effectRows())
    {
        if (name != row.name)
            continue;
        const auto it = im.fxByVitalIndex.find (row.vitalIndex);
        if (it == im.fxByVitalIndex.end() || it->second == nullptr)
            return false;
        const auto& unit = *it->second;
        const int p = fxParamIndex (unit, row.id);
        if (p < 0)
            return false;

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
    return false;
}

} // namespace

juce::String vitalSourceName (ModSource source)
{
    if (source >= modsrc::env1 && source < modsrc::env1 + 4)
        return "env_" + juce::String (source - modsrc::env1 + 1);
    if (source >= modsrc::lfo1 && source < modsrc::lfo1 + 8)
        return "lfo_" + juce::String (source - modsrc::lfo1 + 1);
    if (source == modsrc::lfo1 + 8)
        return "random_1";
    if (source == modsrc::lfo1 + 9)
        return "random_2";
    if (source >= modsrc::macro1 && source < modsrc::macro1 + 4)
        return "macro_control_" + juce::String (source - modsrc::macro1 + 1);

    switch (source)
    {
        case modsrc::velocity: return "velocity";
        case modsrc::note: return "note";
        case modsrc::releaseVelocity: return "lift";
        case modsrc::modWheel: return "mod_wheel";
        case modsrc::pitchBend: return "pitch_wheel";
        case modsrc::aftertouch: return "aftertouch";
        case modsrc::noteOnRand1: return "random";
        case modsrc::mpeY: return "slide";
        default: return {};
    }
}

ModSource ownSourceForVital (const std::array<int, 2>& envStandIn, const juce::String& name)
{
    const int n = trailingNumber (name);
    if (name.startsWith ("env_"))
    {
        if ((n == 5 || n == 6) && envStandIn[(size_t) (n - 5)] >= 0)
            return (ModSource) (modsrc::lfo1 + envStandIn[(size_t) (n - 5)]);
        return n >= 1 && n <= 4 ? (ModSource) n : modsrc::none;
    }
    if (name.startsWith ("lfo_"))
        return n >= 1 && n <= 8 ? (ModSource) (4 + n) : modsrc::none;
    if (name.startsWith ("random_"))
        return n >= 1 && n <= 2 ? (ModSource) (12 + n) : modsrc::none;
    if (name.startsWith ("macro_control_"))
        return n >= 1 && n <= 4 ? (ModSource) (21 + n) : modsrc::none;

    static const std::pair<const char*, ModSource> exact[] = {
        { "velocity", modsrc::velocity },     { "note", modsrc::note },           { "note_in_octave", modsrc::note },
        { "aftertouch", modsrc::aftertouch }, { "mod_wheel", modsrc::modWheel },  { "pitch_wheel", modsrc::pitchBend },
        { "random", modsrc::noteOnRand1 },    { "lift", modsrc::releaseVelocity }, { "slide", modsrc::mpeY },
    };
    for (const auto& [text, source] : exact)
        if (name == text)
            return source;
    return modsrc::none;
}

bool findVitalLaw (const ModDestination& dest, const VitalLawContext& context, Law& law)
{
    const auto& registry = paramRegistry();
    if (dest.paramIndex < 0 || (size_t) dest.paramIndex >= registry.params.size())
        return false;

    const auto& info = registry.params[(size_t) dest.paramIndex];
    const std::string_view id (info.spec->id);
    const auto number = juce::String (info.instance + 1);

    // Vital's sample voice has a level and a pan, and, when an oscillator plays it, a transpose.
    if (info.module == ModuleType::osc && info.instance == context.sampleOsc)
    {
        const double factor = context.levelFactors[(size_t) info.instance];
        if (id == "level")
            law = { "sample_level", 0, 1, levelLaw (factor), std::sqrt (std::max (factor, 0.0)), true };
        else if (id == "pan")
            law = { "sample_pan", -1, 1, times50 };
        else if (id == "coarse")
            law = { "sample_transpose", -48, 48, same };
        else
            return false;
        return true;
    }
    if (info.module == ModuleType::noise)
    {
        if (! context.noiseIsSample)
            return false;
        if (id == "level")
            law = { "sample_level", 0, 1, levelLaw (context.noiseLevelFactor), std::sqrt (std::max (context.noiseLevelFactor, 0.0)), true };
        else if (id == "pan")
            law = { "sample_pan", -1, 1, times50 };
        else
            return false;
        return true;
    }
    if (info.module == ModuleType::osc && id == "level")
    {
        const double factor = context.levelFactors[(size_t) info.instance];
        law = { "osc_" + number + "_level", 0, 1, levelLaw (factor), std::sqrt (std::max (factor, 0.0)), true };
        return true;
    }
    if (info.module == ModuleType::lfo && id == "rate")
    {
        const auto name = vitalLfoPrefix (info.instance);
        switch (context.lfoRates[(size_t) info.instance])
        {
            case VitalLfoRate::free: law = { name + "frequency", -7, 9, rateLaw }; return true;
            case VitalLfoRate::tenfold: law = { name + "frequency", -7, 9, [] (double x) { return 0.1 * rateLaw (x); } }; return true;
            case VitalLfoRate::synced: law = { name + "tempo", 0, 12, tempoRate }; return true;
            case VitalLfoRate::none: return false;
        }
    }
    if (info.module == ModuleType::filt && id == "freq")
    {
        law = { "filter_" + number + "_cutoff", 8, 136, cutoffLaw (context.cutoffOffsets[(size_t) info.instance]), cutoffPerSemitone() };
        return true;
    }

    if (info.module == ModuleType::filt && id == "reso" && context.resonanceLaws[(size_t) info.instance])
    {
        law = { "filter_" + number + "_resonance", 0, 1, context.resonanceLaws[(size_t) info.instance] };
        return true;
    }
    if (info.module == ModuleType::filt && id == "drive")
    {
        law = { "filter_" + number + "_drive", 0, 20, [k = context.driveFactors[(size_t) info.instance]] (double x) { return k * x; } };
        return true;
    }
    if (info.module == ModuleType::osc && id == "warp")
    {
        if (! context.warpLaws[(size_t) info.instance])
            return false;
        law = { "osc_" + number + "_distortion_amount", 0, 1, context.warpLaws[(size_t) info.instance] };
        return true;
    }
    if (info.module == ModuleType::env && id == "sustain")
    {
        // As the import writes sustain: linear on envelope 1, the square root of Vital's on the others.
        if (info.instance == 0)
            law = { "env_1_sustain", 0, 1, same };
        else
            law = { "env_" + number + "_sustain", 0, 1, [] (double x) { return std::sqrt (std::max (x, 0.0)); } };
        return true;
    }

    // Vital has four macros.
    if (info.module == ModuleType::macro && info.instance >= 4)
        return false;

    for (const auto& row : kLawRows)
        if (row.module == info.module && id == row.param)
        {
            law = { row.prefix + number + row.suffix, row.lo, row.hi, row.toOwn };
            return true;
        }
    return false;
}

float normalisedForVital (const ParamSpec& spec, const Law& law, double v)
{
    jassert (law.toOwn != nullptr);
    return vitalRouteTarget (spec, law.lo, law.hi, law.toOwn, law.beyond, law.straight, v);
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

VitalFollowedRoute vitalFollowedRoute (const std::vector<CurvePoint>& xs, const std::vector<double>& path)
{
    VitalFollowedRoute out;
    const auto [lo, hi] = std::minmax_element (path.begin(), path.end());
    const double lowest = std::min (*lo, 0.0), highest = std::max (*hi, 0.0);
    out.bipolar = lowest < -1.0e-6 && highest > 1.0e-6;
    const double reach = out.bipolar ? 2.0 * std::max (-lowest, highest) : (highest > -lowest ? highest : lowest);
    const double amount = std::clamp (reach, -1.0, 1.0);
    out.amount = (float) (100.0 * amount);
    if (std::abs (amount) < 1.0e-9)
        return out;
    auto points = xs;
    for (size_t i = 0; i < points.size(); ++i)
        points[i].y = (float) std::clamp ((out.bipolar ? 0.5 : 0.0) + path[i] / amount, 0.0, 1.0);
    out.curve.setPoints (std::move (points));
    return out;
}

namespace
{

constexpr int kFitPoints = 64;

/** The own route amount (percent) the import gives Vital amount a on a law resting at x0 over a
    range of `span`, in its single precision. */
double importedDepth (const std::function<double (double)>& n, double x0, double a, double span, bool bipolar)
{
    return std::clamp (100.0f * vitalRouteDepth (n, x0, a, span, bipolar), -100.0f, 100.0f);
}

/** Amounts -1..1 on a grid. */
constexpr int kGrid = 256;
double gridAmount (int k) noexcept
{
    return -1.0 + 2.0 * k / kGrid;
}

/** The stretch of amounts around the nearest on the grid (or `seed`, where that is as near) over
    which `distance` holds exactly still: a law that steps (a synced rate) plays one route over such
    a stretch. */
struct AmountStretch
{
    int best = 0; // the grid's nearest
    double lo = 0.0, hi = 0.0;

    /** The amount that stands for the stretch: its middle in single precision, which reads back
        into it; 0 when the stretch holds 0 (the law holds still there, so it plays no route). */
    double middleOrZero() const noexcept { return lo <= 0.0 && hi >= 0.0 ? 0.0 : (double) (float) (0.5 * (lo + hi)); }
};

AmountStretch nearestStretch (const std::function<double (double)>& distance, double seed = std::numeric_limits<double>::quiet_NaN())
{
    std::vector<double> d (kGrid + 1);
    AmountStretch out;
    for (int k = 0; k <= kGrid; ++k)
        if ((d[(size_t) k] = distance (gridAmount (k))) < d[(size_t) out.best])
            out.best = k;
    double least = d[(size_t) out.best], inside = gridAmount (out.best);
    if (std::isfinite (seed))
        if (const double atSeed = distance (seed); atSeed <= least)
            least = atSeed, inside = seed;

    const auto edge = [&] (double in, double outside)
    {
        for (int i = 0; i < 40; ++i)
        {
            const double mid = 0.5 * (in + outside);
            (distance (mid) == least ? in : outside) = mid;
        }
        return in;
    };
    // Out from the inside point along the grid while the distance holds, then to the edge between.
    double in = inside;
    int k = (int) std::ceil ((inside + 1.0) * kGrid / 2.0) - 1;
    for (; k >= 0 && d[(size_t) k] == least; --k)
        in = gridAmount (k);
    out.lo = k >= 0 ? edge (in, gridAmount (k)) : -1.0;
    in = inside;
    k = (int) std::floor ((inside + 1.0) * kGrid / 2.0) + 1;
    for (; k <= kGrid && d[(size_t) k] == least; ++k)
        in = gridAmount (k);
    out.hi = k <= kGrid ? edge (in, gridAmount (k)) : 1.0;
    return out;
}

/** The routes the import makes of Vital amounts on a law resting at x0 over a range of `span`,
    read on the grid it follows a law on: through the law's path where it follows the law, else
    straight with the depth at the law's end. */
class LawRoutes
{
public:
    LawRoutes (const std::function<double (double)>& normalised, double x0, double span, float power, bool bipolar, bool followed)
        : n (normalised), base (x0), range (span), from (normalised (x0)), bothWays (bipolar), follows (followed)
    {
        for (int i = 0; i <= kFitPoints; ++i)
        {
            const float x = (float) i / kFitPoints;
            xs.push_back ({ x, 0.0f, 0.0f, 0 });
            input.push_back (shapeRouteInput (x, nullptr, power) - (bipolar ? 0.5 : 0.0));
        }
        path.resize (xs.size());
        played.resize (xs.size());
    }

    /** Whether the import follows the law along the route of Vital amount a: it does where the
        law's path strays from the straight route of the depth at its end. */
    bool followsAt (double a)
    {
        if (! follows)
            return false;
        const double depth = 0.01 * straightDepth (a);
        for (size_t i = 0; i < xs.size(); ++i)
        {
            const double step = n (base + a * range * input[i]) - from;
            if (std::abs ((std::isfinite (step) ? step : 0.0) - depth * input[i]) > 1.0e-3)
                return true;
        }
        return false;
    }

    /** What the import's route of Vital amount a adds at each point. */
    const std::vector<double>& play (double a)
    {
        if (! follows)
        {
            const double depth = straightDepth (a);
            for (size_t i = 0; i < xs.size(); ++i)
                played[i] = depth * input[i];
            return played;
        }
        for (size_t i = 0; i < xs.size(); ++i)
        {
            const double step = n (base + a * range * input[i]) - from;
            path[i] = std::isfinite (step) ? step : 0.0;
        }
        const auto followed = vitalFollowedRoute (xs, path);
        for (size_t i = 0; i < xs.size(); ++i)
            played[i] = std::abs (followed.amount) > 0.0f
                            ? (double) followed.amount * (followed.curve.valueAt (xs[i].x) - (followed.bipolar ? 0.5 : 0.0))
                            : 0.0;
        return played;
    }

    double distanceTo (const std::vector<double>& target, double a)
    {
        const auto& p = play (a);
        double sum = 0.0;
        for (size_t i = 0; i < p.size(); ++i)
            sum += (p[i] - target[i]) * (p[i] - target[i]);
        return sum;
    }

    /** On a law that steps, the amount that a route of amount a settles on: the middle of the
        stretch that plays a's route, then the middle of the stretch that plays the middle's,
        which that route, read back, gives again. */
    double settledStep (double a)
    {
        const std::vector<double> first = play (a);
        const double m = nearestStretch ([&] (double b) { return distanceTo (first, b); }, a).middleOrZero();
        const std::vector<double> second = play (m);
        return nearestStretch ([&] (double b) { return distanceTo (second, b); }, m).middleOrZero();
    }

private:
    double straightDepth (double a) const { return importedDepth (n, base, a, range, bothWays); }

    std::function<double (double)> n;
    double base, range, from;
    bool bothWays, follows;
    std::vector<CurvePoint> xs;
    std::vector<double> input, path, played;
};

/** The Vital amount of a route, one way or both (`bipolar`), whose route as the import makes it
    plays nearest the own contributions `wanted` (at the kFitPoints + 1 points of the grid the
    import follows a law on), and the squared distance left. */
std::pair<double, double> fitThroughLaw (const std::function<double (double)>& n, double x0, double span,
                                         const std::vector<double>& wanted, float power, bool bipolar, bool followed)
{
    LawRoutes routes (n, x0, span, power, bipolar, followed);
    const auto distance = [&] (double a) { return routes.distanceTo (wanted, a); };

    // The nearest amount on a grid; a law that steps plays one route over a stretch of amounts,
    // and a stretch narrower than the grid's step may lie nearer still between its neighbours.
    auto stretch = nearestStretch (distance);
    if (stretch.hi - stretch.lo > 1.0e-6)
    {
        constexpr int kFine = 512;
        const double from = gridAmount (std::max (stretch.best - 1, 0)), to = gridAmount (std::min (stretch.best + 1, kGrid));
        double least = distance (gridAmount (stretch.best)), nearer = std::numeric_limits<double>::quiet_NaN();
        for (int i = 1; i < kFine; ++i)
            if (const double a = from + (to - from) * i / kFine, d = distance (a); d < least)
                least = d, nearer = a;
        if (std::isfinite (nearer))
            stretch = nearestStretch (distance, nearer);
        const double amount = routes.settledStep (stretch.middleOrZero());
        return { amount, distance (amount) };
    }

    // Any other law plays one route per amount: golden section between the grid's neighbours,
    // then the single-precision value nearest.
    double lo = gridAmount (std::max (stretch.best - 1, 0)), hi = gridAmount (std::min (stretch.best + 1, kGrid));
    const double ratio = 0.5 * (std::sqrt (5.0) - 1.0);
    double u = hi - ratio * (hi - lo), v = lo + ratio * (hi - lo);
    double du = distance (u), dv = distance (v);
    for (int i = 0; i < 80; ++i)
    {
        if (du <= dv)
        {
            hi = v, v = u, dv = du;
            u = hi - ratio * (hi - lo);
            du = distance (u);
        }
        else
        {
            lo = u, u = v, du = dv;
            v = lo + ratio * (hi - lo);
            dv = distance (v);
        }
    }
    double amount = std::clamp (settleVitalSetting (distance, 0.0, 0.5 * (lo + hi)), -1.0, 1.0);
    // Where the nearest route is one a stretch of amounts plays (a synced rate held at its last
    // step), the amount that stretch settles on, as for a law that steps.
    const std::vector<double> nearest = routes.play (amount);
    if (const auto held = nearestStretch ([&] (double b) { return routes.distanceTo (nearest, b); }, amount); held.hi - held.lo > 1.0e-6)
        amount = routes.settledStep (amount);
    return { amount, distance (amount) };
}

/** How far a route's contributions reach up and down from where it rests (both 0 or more). */
std::pair<double, double> reachOf (const std::vector<double>& contributions)
{
    const auto [lo, hi] = std::minmax_element (contributions.begin(), contributions.end());
    return { std::max (*hi, 0.0), std::max (-*lo, 0.0) };
}

/** The Vital amount whose route, as the import makes it, comes nearest the own depth `amount`. */
VitalLawAmount nearestStraightAmount (const std::function<double (double)>& n, double x0, double span, double amount, bool bipolar,
                                      float power, bool followed)
{
    VitalLawAmount out;
    out.bipolar = bipolar;
    const auto routeAmount = [&] (double a) { return importedDepth (n, x0, a, span, bipolar); };
    out.amount = invertVitalSetting (routeAmount, amount, -1.0, 1.0);
    const auto off = [&] (double a) { return std::abs (routeAmount (a) - amount); };

    // A law that jumps (a synced rate) can lead the inversion to a jump past the depth where the
    // grid's nearest amount lies by it: the inversion between the grid's neighbours there. Where
    // the inversion is nearer than the grid's nearest (a step narrower than the grid's, or a law
    // that goes on where the grid's nearest lies on a stretch the clamp holds), its own stretch.
    auto stretch = nearestStretch (off);
    if (off (gridAmount (stretch.best)) < off (out.amount))
        if (const double near = invertVitalSetting (routeAmount, amount, gridAmount (std::max (stretch.best - 1, 0)),
                                                    gridAmount (std::min (stretch.best + 1, kGrid)));
            off (near) < off (out.amount))
            out.amount = near;
    if (off (out.amount) < off (gridAmount (stretch.best)))
        stretch = nearestStretch (off, out.amount);

    // A law that steps gives one depth over a stretch of amounts, whose edges may read back on the
    // other step: the amount its middle settles on as the import reads the route, which keeps the
    // depth; none where the stretch holds 0 (the law holds still there). A depth held out to the
    // end of the amounts keeps the reading above, unless that missed it (a law that turns back, as
    // a synced rate's first step), or, where the import plays the route straight, is the least
    // amount that reaches it: a route reaches no further in Vital than in the engine.
    const bool wide = stretch.hi - stretch.lo > 1.0e-6;
    const bool inside = stretch.lo > -1.0 && stretch.hi < 1.0;
    LawRoutes routes (n, x0, span, power, bipolar, followed);
    if (wide && stretch.middleOrZero() == 0.0)
        out.amount = 0.0;
    else if (wide && (inside || off (stretch.middleOrZero()) < off (out.amount)))
        out.amount = routes.settledStep (stretch.middleOrZero());
    else if (wide && ! routes.followsAt (out.amount))
    {
        const bool up = stretch.hi >= 1.0;
        const double edge = up ? stretch.lo : stretch.hi;
        auto held = (float) edge;
        while (off (held) > off (edge) && std::abs (held) < 1.0f)
            held = std::nextafter (held, up ? 1.0f : -1.0f);
        out.amount = held;
    }
    out.beyondReach = std::abs (out.amount) > 0.999 && std::abs (routeAmount (out.amount) - amount) > 0.5;
    return out;
}

/** The Vital amount whose route, as the import makes it, has the own depth `amount` (percent) at
    the law's end: what a route without a curve comes back from. A depth the import's single
    precision cannot give takes the amount found for the depth it gives instead, which the export
    of that route finds again. */
VitalLawAmount straightAmount (const std::function<double (double)>& n, double x0, double span, double amount, bool bipolar,
                               float power, bool followed)
{
    const auto routeAmount = [&] (double a) { return importedDepth (n, x0, a, span, bipolar); };
    auto out = nearestStraightAmount (n, x0, span, amount, bipolar, power, followed);
    if (const double given = routeAmount (out.amount); given != amount)
        if (const auto again = nearestStraightAmount (n, x0, span, given, bipolar, power, followed); routeAmount (again.amount) == given)
            out.amount = again.amount;
    return out;
}

} // namespace

VitalLawAmount vitalAmountThroughLaw (const std::function<double (double)>& n, double x0, double span, const ModSlot& route,
                                      double amount, bool bipolar, float power, VitalLawReading reading)
{
    if (! route.curveOn)
        return straightAmount (n, x0, span, amount, bipolar, power, reading.followed);

    VitalLawAmount out;
    out.bipolar = bipolar;
    // The drawn curve is not written: the route is read on the grid the import follows a law on,
    // and the Vital amount is the one whose route, as the import makes it, plays nearest there.
    // A route both ways may be a one-way Vital route that a law turns back.
    std::vector<double> wanted;
    for (int i = 0; i <= kFitPoints; ++i)
        wanted.push_back (amount * (route.curve.valueAt ((float) i / kFitPoints) - (bipolar ? 0.5 : 0.0)));
    const double size = std::inner_product (wanted.begin(), wanted.end(), wanted.begin(), 0.0);
    auto [fitted, left] = fitThroughLaw (n, x0, span, wanted, power, bipolar, reading.followed);
    if (left > 1.0e-12 * size)
        if (const auto [other, otherLeft] = fitThroughLaw (n, x0, span, wanted, power, ! bipolar, reading.followed); otherLeft < 0.5 * left)
            fitted = other, left = otherLeft, out.bipolar = ! bipolar;

    if (reading.heldToReach)
    {
        // Drawn, the route may jump where a Vital route ramps: the ramp that fits best can pass the
        // route's top, which the import would make room for by turning every level down. The law
        // goes straight, so the route's reach scales with the amount.
        LawRoutes routes (n, x0, span, power, out.bipolar, reading.followed);
        const auto reach = reachOf (wanted);
        const double up = reach.first, down = reach.second;
        const auto within = [&] (double a)
        {
            const auto [playedUp, playedDown] = reachOf (routes.play (a));
            return playedUp <= up * (1.0 + 1.0e-6) && playedDown <= down * (1.0 + 1.0e-6);
        };
        if (! within (fitted))
        {
            const auto [playedUp, playedDown] = reachOf (routes.play (fitted));
            double scale = 1.0;
            if (playedUp > up)
                scale = std::min (scale, up / playedUp);
            if (playedDown > down)
                scale = std::min (scale, down / playedDown);
            auto held = (float) (fitted * scale);
            while (held != 0.0f && ! within (held))
                held = std::nextafter (held, 0.0f);
            fitted = held;
        }
    }
    out.beyondReach = std::abs (fitted) > 0.999 && left > 1.0e-4 * size;

    // Where the import makes the fitted route straight, it comes back as a route without a curve:
    // the amount is the one such a route gives (the same route, however many amounts play it).
    if (LawRoutes routes (n, x0, span, power, out.bipolar, reading.followed); ! routes.followsAt (fitted))
    {
        fitted = straightAmount (n, x0, span, importedDepth (n, x0, fitted, span, out.bipolar), out.bipolar, power, reading.followed).amount;
    }
    out.amount = fitted;
    return out;
}

/** Semitones a Vital cutoff route moves the cutoff over its source's swing, per unit of amount. */
constexpr double kCutoffSwing = 136.0 - 8.0;

float vitalStereoCutoffRoute (double amount) noexcept
{
    // The own filter's stereo spread s moves the left cutoff down by 2 (s - 0.5) octaves and the
    // right one up by as much.
    const double route = -100.0 * amount * kCutoffSwing / 24.0;
    return std::isnan (route) ? 0.0f : (float) std::clamp (route, -100.0, 100.0);
}

double vitalStereoCutoffAmount (double routeAmount) noexcept
{
    const double amount = -24.0 * routeAmount / (100.0 * kCutoffSwing);
    return std::isnan (amount) ? 0.0 : std::clamp (amount, -1.0, 1.0);
}

bool findVitalDest (const VitalImport& im, const juce::String& name, Dest& out)
{
    if (name.startsWith ("osc_"))
        return oscillatorDest (im, name, out);

    if (name == "sample_level")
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
    if (name == "sample_pan" && im.sampleOsc >= 0)
    {
        setModuleDest (im, out, ModuleType::osc, im.sampleOsc, "pan", -1, 1, panLaw (im));
        return true;
    }
    if (name == "sample_transpose" && im.sampleOsc >= 0)
    {
        setModuleDest (im, out, ModuleType::osc, im.sampleOsc, "coarse", -48, 48, same);
        return true;
    }
    if (name == "sample_pan" && im.sampleOnNoise)
    {
        setModuleDest (im, out, ModuleType::noise, 0, "pan", -1, 1, panLaw (im));
        return true;
    }

    // Vital adds the voice's transpose and tune to every oscillator's: a route on them moves the
    // first playing oscillator's coarse or fine and takes the others along.
    if (name == "voice_transpose" || name == "voice_tune")
    {
        const bool tune = name == "voice_tune";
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
    if (name.startsWith ("filter_1_") || name.startsWith ("filter_2_"))
        return filterDest (im, name, out);
    if (name.startsWith ("env_"))
        return envelopeDest (im, name, out);

    const bool frequency = name.endsWith ("_frequency"), tempo = name.endsWith ("_tempo");
    if (name.startsWith ("lfo_") && (frequency || tempo))
    {
        const int n = digitAt (name, 4);
        return n >= 1 && n <= 8 && lfoRateDest (im, n - 1, tempo, out);
    }
    if (name.startsWith ("random_") && (frequency || tempo))
    {
        const int n = digitAt (name, 7);
        return n >= 1 && n <= 2 && lfoRateDest (im, n + 7, tempo, out);
    }
    if (name.startsWith ("macro_control_"))
    {
        const int n = trailingNumber (name);
        if (n < 1 || n > 4)
            return false;
        setModuleDest (im, out, ModuleType::macro, n - 1, "value", 0, 1, times100);
        return true;
    }
    if (name == "volume")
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
    return effectDest (im, name, out);
}

} // namespace nemra

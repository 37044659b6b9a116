/*
 * Turns a patch into a Vital preset document and writes it to disk. exportVitalPreset serialises
 * what vitalPresetDocument builds; the latter reduces the sound to what Vital can hold, then has
 * writeVitalDocument run the export steps on one VitalExport, which carries settings, routes,
 * sample and arrays from step to step. The document starts as the full table of defaults and the
 * steps overwrite entries in it, so the table goes in before them. A sound may be written up to
 * three times: to learn how far its routes push the levels, again with the levels scaled for that,
 * and once more when its main volume lies past Vital's top. The curve helpers settle values on the
 * float precision in which settings are stored.
 */
#include "convert/vital/VitalExport.h"

#include "convert/ConvertHelpers.h"
#include "convert/ExportPreparation.h"
#include "convert/ImportSafety.h"
#include "convert/vital/VitalImport.h"
#include "convert/vital/VitalShapes.h"
#include "engine/EngineConfig.h"
#include "factory/PatchKit.h"
#include "fx/FxType.h"
#include "model/ContentLocations.h"
#include "model/SafeJson.h"

#include <algorithm>
#include <cmath>

namespace nemra
{

namespace
{

// One row of defaults. In kSingleDefaults the key is the whole setting name; in the families of
// buildDefaults it is only the part after the number, so "attack" under "env_" and 3 becomes
// "env_3_attack".
struct DefaultSetting
{
    const char* key;
    float value;
};

// Keys that occur once; the numbered families follow in buildDefaults.
constexpr DefaultSetting kSingleDefaults[] = {
        { "beats_per_minute", 2.0f },
        { "bypass", 0.0f },
        { "chorus_cutoff", 60.0f },
        { "chorus_delay_1", -9.0f },
        { "chorus_delay_2", -7.0f },
        { "chorus_dry_wet", 0.5f },
        { "chorus_feedback", 0.4f },
        { "chorus_frequency", -3.0f },
        { "chorus_mod_depth", 0.5f },
        { "chorus_on", 0.0f },
        { "chorus_spread", 1.0f },
        { "chorus_sync", 1.0f },
        { "chorus_tempo", 4.0f },
        { "chorus_voices", 4.0f },
        { "compressor_attack", 0.5f },
        { "compressor_band_gain", 11.7f },
        { "compressor_band_lower_ratio", 0.8f },
        { "compressor_band_lower_threshold", -36.0f },
        { "compressor_band_upper_ratio", 0.857f },
        { "compressor_band_upper_threshold", -25.0f },
        { "compressor_enabled_bands", 0.0f },
        { "compressor_high_gain", 16.3f },
        { "compressor_high_lower_ratio", 0.8f },
        { "compressor_high_lower_threshold", -35.0f },
        { "compressor_high_upper_ratio", 1.0f },
        { "compressor_high_upper_threshold", -30.0f },
        { "compressor_low_gain", 16.3f },
        { "compressor_low_lower_ratio", 0.8f },
        { "compressor_low_lower_threshold", -35.0f },
        { "compressor_low_upper_ratio", 0.9f },
        { "compressor_low_upper_threshold", -28.0f },
        { "compressor_mix", 1.0f },
        { "compressor_on", 0.0f },
        { "compressor_release", 0.5f },
        { "delay_aux_frequency", 2.0f },
        { "delay_aux_sync", 1.0f },
        { "delay_aux_tempo", 9.0f },
        { "delay_dry_wet", 0.3334f },
        { "delay_feedback", 0.5f },
        { "delay_filter_cutoff", 60.0f },
        { "delay_filter_spread", 1.0f },
        { "delay_frequency", 2.0f },
        { "delay_on", 0.0f },
        { "delay_style", 0.0f },
        { "delay_sync", 1.0f },
        { "delay_tempo", 9.0f },
        { "distortion_drive", 0.0f },
        { "distortion_filter_blend", 0.0f },
        { "distortion_filter_cutoff", 80.0f },
        { "distortion_filter_order", 0.0f },
        { "distortion_filter_resonance", 0.5f },
        { "distortion_mix", 1.0f },
        { "distortion_on", 0.0f },
        { "distortion_type", 0.0f },
        { "effect_chain_order", 0.0f },
        { "eq_band_cutoff", 80.0f },
        { "eq_band_gain", 0.0f },
        { "eq_band_mode", 0.0f },
        { "eq_band_resonance", 0.4473f },
        { "eq_high_cutoff", 100.0f },
        { "eq_high_gain", 0.0f },
        { "eq_high_mode", 0.0f },
        { "eq_high_resonance", 0.3163f },
        { "eq_low_cutoff", 40.0f },
        { "eq_low_gain", 0.0f },
        { "eq_low_mode", 0.0f },
        { "eq_low_resonance", 0.3163f },
        { "eq_on", 0.0f },
        { "filter_fx_blend", 0.0f },
        { "filter_fx_blend_transpose", 42.0f },
        { "filter_fx_cutoff", 60.0f },
        { "filter_fx_drive", 0.0f },
        { "filter_fx_formant_resonance", 0.85f },
        { "filter_fx_formant_spread", 0.0f },
        { "filter_fx_formant_transpose", 0.0f },
        { "filter_fx_formant_x", 0.5f },
        { "filter_fx_formant_y", 0.5f },
        { "filter_fx_keytrack", 0.0f },
        { "filter_fx_mix", 1.0f },
        { "filter_fx_model", 0.0f },
        { "filter_fx_on", 0.0f },
        { "filter_fx_resonance", 0.5f },
        { "filter_fx_style", 0.0f },
        { "flanger_center", 64.0f },
        { "flanger_dry_wet", 0.5f },
        { "flanger_feedback", 0.5f },
        { "flanger_frequency", 2.0f },
        { "flanger_mod_depth", 0.5f },
        { "flanger_on", 0.0f },
        { "flanger_phase_offset", 0.33333334f },
        { "flanger_sync", 1.0f },
        { "flanger_tempo", 4.0f },
        { "legato", 0.0f },
        { "mod_wheel", 0.0f },
        { "mpe_enabled", 0.0f },
        { "oversampling", 1.0f },
        { "phaser_blend", 1.0f },
        { "phaser_center", 80.0f },
        { "phaser_dry_wet", 1.0f },
        { "phaser_feedback", 0.5f },
        { "phaser_frequency", -3.0f },
        { "phaser_mod_depth", 24.0f },
        { "phaser_on", 0.0f },
        { "phaser_phase_offset", 0.33333334f },
        { "phaser_sync", 1.0f },
        { "phaser_tempo", 3.0f },
        { "pitch_bend_range", 2.0f },
        { "pitch_wheel", 0.0f },
        { "polyphony", 8.0f },
        { "portamento_force", 0.0f },
        { "portamento_scale", 0.0f },
        { "portamento_slope", 0.0f },
        { "portamento_time", -10.0f },
        { "reverb_chorus_amount", 0.223607f },
        { "reverb_chorus_frequency", -2.0f },
        { "reverb_decay_time", 0.0f },
        { "reverb_delay", 0.0f },
        { "reverb_dry_wet", 0.25f },
        { "reverb_high_shelf_cutoff", 90.0f },
        { "reverb_high_shelf_gain", -1.0f },
        { "reverb_low_shelf_cutoff", 0.0f },
        { "reverb_low_shelf_gain", 0.0f },
        { "reverb_on", 0.0f },
        { "reverb_pre_high_cutoff", 110.0f },
        { "reverb_pre_low_cutoff", 0.0f },
        { "reverb_size", 0.5f },
        { "sample_bounce", 0.0f },
        { "sample_destination", 3.0f },
        { "sample_keytrack", 0.0f },
        { "sample_level", 0.70710677f },
        { "sample_loop", 1.0f },
        { "sample_on", 0.0f },
        { "sample_pan", 0.0f },
        { "sample_random_phase", 0.0f },
        { "sample_transpose", 0.0f },
        { "sample_transpose_quantize", 0.0f },
        { "sample_tune", 0.0f },
        { "stereo_mode", 0.0f },
        { "stereo_routing", 1.0f },
        { "velocity_track", 0.0f },
        { "view_spectrogram", 0.0f },
        { "voice_amplitude", 1.0f },
        { "voice_override", 0.0f },
        { "voice_priority", 4.0f },
        { "voice_transpose", 0.0f },
        { "voice_tune", 0.0f },
        { "volume", 5473.0405f },
};

// Builds the table by copying the single rows, expanding the numbered families and sorting the
// result by key. A setting missing here cannot be written later, since setVitalSetting accepts
// only keys the document already holds.
std::vector<std::pair<std::string, double>> buildDefaults()
{
    std::vector<std::pair<std::string, double>> table;
    for (const auto& s : kSingleDefaults)
        table.emplace_back (s.key, (double) s.value);

    // Appends each suffix once per instance, numbered from 1 as Vital's names are, where the
    // patch's own instances count from 0.
    const auto add = [&table] (const std::string& prefix, int instances, std::initializer_list<DefaultSetting> suffixes)
    {
        for (int n = 1; n <= instances; ++n)
            for (const auto& s : suffixes)
                table.emplace_back (prefix + std::to_string (n) + "_" + s.key, (double) s.value);
    };
    add ("env_", 6, { { "attack", 0.1495f }, { "attack_power", 0.0f }, { "decay", 1.0f }, { "decay_power", -2.0f },
                      { "delay", 0.0f }, { "hold", 0.0f }, { "release", 0.5476f }, { "release_power", -2.0f },
                      { "sustain", 1.0f } });
    add ("filter_", 2, { { "blend", 0.0f }, { "blend_transpose", 42.0f }, { "cutoff", 60.0f }, { "drive", 0.0f },
                         { "filter_input", 0.0f }, { "formant_resonance", 0.85f }, { "formant_spread", 0.0f },
                         { "formant_transpose", 0.0f }, { "formant_x", 0.5f }, { "formant_y", 0.5f }, { "keytrack", 0.0f },
                         { "mix", 1.0f }, { "model", 0.0f }, { "on", 0.0f }, { "resonance", 0.5f }, { "style", 0.0f } });
    add ("lfo_", 8, { { "delay_time", 0.0f }, { "fade_time", 0.0f }, { "frequency", 1.0f }, { "keytrack_transpose", -12.0f },
                      { "keytrack_tune", 0.0f }, { "phase", 0.0f }, { "smooth_mode", 1.0f }, { "smooth_time", -7.5f },
                      { "stereo", 0.0f }, { "sync", 1.0f }, { "sync_type", 0.0f }, { "tempo", 7.0f } });
    // These names end in their number and have no suffix, so they do not fit the pattern that add
    // builds.
    for (int n = 1; n <= 4; ++n)
        table.emplace_back ("macro_control_" + std::to_string (n), 0.0);
    add ("modulation_", 64, { { "amount", 0.0f }, { "bipolar", 0.0f }, { "bypass", 0.0f }, { "power", 0.0f }, { "stereo", 0.0f } });
    add ("osc_", 3, { { "detune_power", 1.5f }, { "detune_range", 2.0f }, { "distortion_amount", 0.5f },
                      { "distortion_phase", 0.5f }, { "distortion_spread", 0.0f }, { "distortion_type", 0.0f },
                      { "frame_spread", 0.0f }, { "level", 0.70710677f }, { "midi_track", 1.0f }, { "pan", 0.0f },
                      { "phase", 0.5f }, { "random_phase", 1.0f }, { "smooth_interpolation", 0.0f },
                      { "spectral_morph_amount", 0.5f }, { "spectral_morph_phase", 0.5f }, { "spectral_morph_spread", 0.0f },
                      { "spectral_morph_type", 0.0f }, { "spectral_unison", 1.0f }, { "stack_style", 0.0f },
                      { "stereo_spread", 1.0f }, { "transpose", 0.0f }, { "transpose_quantize", 0.0f }, { "tune", 0.0f },
                      { "unison_blend", 0.8f }, { "unison_detune", 4.472136f }, { "unison_voices", 1.0f },
                      { "view_2d", 1.0f }, { "wave_frame", 0.0f } });
    // These two settings differ between the oscillators, so they stay out of the family above:
    // only the first is on, and the destinations are 0, 1 and 3.
    for (int n = 1; n <= 3; ++n)
    {
        const auto prefix = "osc_" + std::to_string (n) + "_";
        table.emplace_back (prefix + "destination", n == 1 ? 0.0 : (n == 2 ? 1.0 : 3.0));
        table.emplace_back (prefix + "on", n == 1 ? 1.0 : 0.0);
    }
    add ("random_", 4, { { "frequency", 1.0f }, { "keytrack_transpose", -12.0f }, { "keytrack_tune", 0.0f },
                         { "stereo", 0.0f }, { "style", 0.0f }, { "sync", 1.0f }, { "sync_type", 0.0f }, { "tempo", 8.0f } });

    // setVitalSetting finds a key by binary search with the same string comparison, so the rows
    // must be in this order.
    std::sort (table.begin(), table.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    return table;
}

} // namespace

// Built on the first call and kept for the rest of the run, so the reference stays valid and
// callers may hold on to it.
const std::vector<std::pair<std::string, double>>& vitalDefaultSettings()
{
    static const auto table = buildDefaults();
    return table;
}

// Writes one number into the settings. It only replaces a value: the key must already be there,
// which is why writeVitalDocument fills in the defaults first.
void setVitalSetting (juce::DynamicObject& settings, const juce::String& key, double value)
{
    const juce::Identifier id (key);
    // A misspelt key stops a debug build here; in a release build the value is dropped and the
    // document stays as it was.
    jassert (settings.hasProperty (id));
    if (! settings.hasProperty (id))
        return;

    // Infinity and NaN have no place in a JSON number, so such a value falls back to the key's
    // default, or to 0 for a key outside the table.
    if (! std::isfinite (value))
    {
        const auto& table = vitalDefaultSettings();
        const auto k = key.toStdString();
        const auto it = std::lower_bound (table.begin(), table.end(), k, [] (const auto& row, const std::string& x) { return row.first < x; });
        value = it != table.end() && it->first == k ? it->second : 0.0;
    }
    // Rounded to float and widened again, so the document holds exactly the value that a float can
    // carry. The values settleVitalSetting picks are floats already and pass through unchanged.
    settings.setProperty (id, (double) (float) value);
}

// Rounding x to float can move f(x) away from the target, so this tries the nearest float and two
// neighbours on each side, five in all, and returns the one whose f comes closest. On a tie the
// earlier candidate stays, which favours the rounded x itself.
double settleVitalSetting (const std::function<double (double)>& f, double target, double x)
{
    float best = (float) x;
    double bestDistance = std::abs (f (best) - target);
    for (const float direction : { 1.0f, -1.0f })
    {
        // Each direction starts again from x; otherwise the downward pass would only walk back
        // over the floats already tried.
        float candidate = (float) x;
        for (int step = 0; step < 2; ++step)
        {
            // Moves to the adjacent float, the smallest change the stored setting can show.
            candidate = std::nextafter (candidate, direction * HUGE_VALF);
            const double distance = std::abs (f (candidate) - target);
            if (distance < bestDistance)
                best = candidate, bestDistance = distance;
        }
    }
    return best;
}

// Finds the setting in lo..hi at which f gives the target: invertCurve supplies a first solution
// and settleVitalSetting refines it to the best float nearby.
double invertVitalSetting (const std::function<double (double)>& f, double target, double lo, double hi)
{
    // A target out of reach is the end it lies beyond: where f holds its end value over a stretch,
    // the setting found is the one that value read back gives.
    const double a = f (lo), b = f (hi);
    // The ends are sorted because f may fall as well as rise: with f running from 1 at lo to 0 at
    // hi, a target of 1.2 becomes 1. If an end is not finite there is no usable bound, and the
    // target stays as given.
    if (std::isfinite (a) && std::isfinite (b))
        target = std::clamp (target, std::min (a, b), std::max (a, b));
    // Settling steps up to two floats to either side and may leave the range when x is at an end.
    // f is then read at the end itself, and the outer clamp brings the result back to it.
    const auto clamped = [&f, lo, hi] (double x) { return f (std::clamp (x, lo, hi)); };
    return std::clamp (settleVitalSetting (clamped, target, invertCurve (f, target, lo, hi)), lo, hi);
}

juce::File vitalFolder()
{
    return ContentLocations::instance().vitalFolder();
}

VitalExport::VitalExport (Patch working, juce::StringArray& notesOut)
    : patch (std::move (working)), notes (notesOut)
{
}

float VitalExport::value (ModuleType module, int instance, const char* id) const
{
    return patchParam (patch, module, instance, id);
}

void VitalExport::note (const juce::String& text)
{
    addNoteOnce (notes, text);
}

// Names the source as the document must refer to it. An LFO listed in envelopeLfos goes by
// envelope 5 or 6 instead: with envelopeLfos[1] at 2, the source lfo1 + 2 is "env_6". A negative
// entry means that envelope stands for no LFO.
juce::String VitalExport::sourceName (ModSource source) const
{
    for (int e = 0; e < 2; ++e)
        if (envelopeLfos[(size_t) e] >= 0 && source == modsrc::lfo1 + envelopeLfos[(size_t) e])
            return "env_" + juce::String (5 + e);
    return vitalSourceName (source);
}

// Packs the samples as 16-bit little-endian words, the byte order writeShort uses on every
// platform, and encodes them as Base64 text. The stream is sized for two bytes per sample.
juce::String vitalSamplesBase64 (const std::vector<std::int16_t>& samples)
{
    juce::MemoryOutputStream out (samples.size() * 2);
    for (auto s : samples)
        out.writeShort (s);
    return juce::Base64::toBase64 (out.getData(), out.getDataSize());
}

// Fills the sample object with one second of noise at 44100 Hz. The generator starts from the
// given seed, so equal seeds give equal samples and repeated exports do not differ here.
void setVitalWhiteNoise (juce::DynamicObject& sample, int seed)
{
    juce::Random random (seed);
    std::vector<std::int16_t> samples (44100);
    // Maps a random number from 0 up to but not including 1 onto -32000 to 32000: 0 gives -32000
    // and 0.5 gives 0. That stays inside the 16-bit range, so the cast cannot overflow.
    for (auto& s : samples)
        s = (std::int16_t) std::fma (2.0f * random.nextFloat(), 32000.0f, -32000.0f);
    sample.setProperty ("samples", vitalSamplesBase64 (samples));
    sample.setProperty ("length", (int) samples.size());
    sample.setProperty ("sample_rate", 44100);
    sample.setProperty ("name", "White Noise");
}

namespace
{

/** The main volume Vital's top volume plays as the import reads it (86 dB on its scale, 3 dB up). */
const double kVitalLoudestMain = std::pow (10.0, 0.15);

/** The sound's main volume as the export writes it: past its top on the voices' amp above its middle. */
double mainVolume (const Patch& sound)
{
    // The amp counts only above its middle: at 0.5 or below the factor is 1, and at 0.75 it is
    // 1.5, so a main volume of 1 is written as 1.5.
    return patchParam (sound, ModuleType::global, 0, "masterVol") * std::max (1.0, 2.0 * patchParam (sound, ModuleType::global, 0, "amp"));
}

} // namespace

// Vital's volume setting is the square of a level on a scale where 83 stands for a main volume of
// 1. A main volume of 1 gives d = 3 and v = 83, so 6889 is written.
void writeVitalVolume (VitalExport& ex)
{
    // The import plays a main volume past its top on the voices' amp above its middle; Vital's
    // lowest volume (0) plays 83 dB down, as the import reads it.
    const double main = mainVolume (ex.patch) * ex.outputGain;
    // Silence has no logarithm; -1000 stands in for it and falls into the lowest case on the next
    // line.
    const double d = main > 0.0 ? 20.0 * std::log10 (main) + 3.0 : -1000.0;
    // Below -80 the sum would be negative and its square would rise again: d = -90 would give -10
    // and be written as 100. The upper limit of 86 is reached at kVitalLoudestMain, about 1.41;
    // anything louder is cut to it, which vitalPresetDocument tries to avoid beforehand.
    const double v = d < -80.0 ? 0.0 : std::min (d + 80.0, 86.0);
    ex.set ("volume", v * v);
}

namespace
{

void writeVoiceSettings (VitalExport& ex)
{
    constexpr auto global = ModuleType::global;
    // A mono patch is written as a single voice whatever its voice count says; otherwise the count
    // is held to 1 to 32.
    ex.set ("polyphony", ex.on (global, 0, "mono") ? 1.0 : std::clamp ((double) ex.value (global, 0, "poly"), 1.0, 32.0));
    ex.set ("legato", ex.value (global, 0, "legato"));
    // The setting is the base-2 logarithm of the time, so 0.25 is written as -2. Times up to 0.002
    // keep the default of -10, about 0.001, which also keeps a time of 0 out of the logarithm.
    if (const float porta = ex.value (global, 0, "portaTime"); porta > 0.002f)
        ex.set ("portamento_time", std::log2 ((double) porta));
    ex.set ("portamento_slope", vitalGlideSlope (ex.value (global, 0, "portaCurve")));
    // The table has a single bend range, so the upward one is written and the downward one has no
    // place.
    ex.set ("pitch_bend_range", ex.value (global, 0, "bendUp"));

    writeVitalVolume (ex);
}

// The plain equal scale: thirteen steps from 0 to 12 semitones, both ends of the octave included.
// The returned var shares ownership of the object by reference count, so nothing has to delete it.
juce::var tuning()
{
    juce::Array<juce::var> scale;
    for (int i = 0; i <= 12; ++i)
        scale.add ((double) i);
    auto* o = new juce::DynamicObject();
    o->setProperty ("default", true);
    o->setProperty ("mapping_name", juce::String());
    o->setProperty ("reference_midi_note", 0.0);
    o->setProperty ("scale", scale);
    o->setProperty ("scale_start_midi_note", 60);
    o->setProperty ("tuning_name", juce::String());
    return juce::var (o);
}

} // namespace

namespace
{

/** The sound with its oscillators' and noise's levels (and, with `routes`, the routes on them) 1/g
    as loud, and its main volume (past its top on the voices' amp) g times as loud: as the import
    reads a document whose level routes take the levels' top to g. */
Patch scaledUnderLevels (Patch sound, double g, bool routes = true)
{
    // The sound is a copy, so the caller's patch is untouched. A g below 1 works the other way
    // round, raising the levels and lowering the main volume.
    const auto& registry = paramRegistry();
    std::vector<int> levels;
    for (int i = 0; i < 3; ++i)
        levels.push_back (registry.valueIndex (ModuleType::osc, i, paramIndexInModule (ModuleType::osc, "level")));
    levels.push_back (registry.valueIndex (ModuleType::noise, 0, paramIndexInModule (ModuleType::noise, "level")));
    for (const int index : levels)
        sound.values[(size_t) index] = (float) (sound.values[(size_t) index] / g);
    // Without routes the loop ends before its first pass. A slot with fxParam set addresses an
    // effect's parameter, so its dest is not compared with the levels' value indices.
    for (int m = 0; routes && m < (int) sound.modSlots.size(); ++m)
        if (const auto& slot = sound.modSlots[(size_t) m];
            slot.fxParam < 0 && std::find (levels.begin(), levels.end(), slot.dest) != levels.end())
            patchParam (sound, ModuleType::mod, m, "amount") = (float) (patchParam (sound, ModuleType::mod, m, "amount") / g);

    // The main volume as the export writes it (the voices' amp counts above its middle), set as
    // the import sets it.
    auto& main = patchParam (sound, ModuleType::global, 0, "masterVol");
    // Both are references into the copy, so the present voices factor and the wanted product are
    // worked out before either is overwritten.
    auto& amp = patchParam (sound, ModuleType::global, 0, "amp");
    const double voices = std::max (1.0, 2.0 * amp), whole = main * voices * g;
    // While the product fits under the present amp, only the main volume moves: main 0.5, amp 0.75
    // and g 1.2 give voices 1.5 and whole 0.9, so main becomes 0.6 and the product is kept.
    if (whole <= voices)
        main = (float) (whole / voices);
    else
    {
        // Beyond that the main volume goes to its top and the amp carries the rest: main 0.8, amp
        // 0.5 and g 2 give whole 1.6, so amp 0.8 and main 1. The amp ends at 1, so a product past
        // 2 is held at 2.
        const double past = std::clamp (whole, 1.0, 2.0);
        amp = (float) (0.5 * past);
        main = (float) std::min (whole / past, 1.0);
    }
    return sound;
}

/** The Vital document of a sound prepared for it. The route writer writes the routes as they play
    (readPlayedRoutes); the other steps read the slots with each route's out in its amount and
    without the routes that play nothing (withRoutesAsPlayed). Velocity tracking is written as
    given. */
juce::var writeVitalDocument (const Patch& sound, double velocityTrack, juce::StringArray& notes)
{
    VitalExport ex (withRoutesAsPlayed (sound), notes);
    // Read from the sound as given, not from ex.patch, whose amounts already include each route's
    // out. Routes on another route's settings are skipped here; vitalPresetDocument leaves the
    // note about them.
    for (auto& route : readPlayedRoutes (sound))
        if (route.routeParam < 0)
            ex.routes.push_back (std::move (route));

    // The defaults go in before any step runs, because setVitalSetting ignores a key that is not
    // yet present.
    ex.settings = new juce::DynamicObject();
    for (const auto& [key, number] : vitalDefaultSettings())
        ex.settings->setProperty (juce::Identifier (key), number);

    exportVitalFilters (ex);
    // The second filter takes its input from the first only when it is enabled and the dest of
    // route instance 5 is below 0.5.
    ex.serial = ex.value (ModuleType::route, 5, "dest") < 0.5f && ex.on (ModuleType::filt, 1, "enable");
    ex.set ("filter_2_filter_input", ex.serial ? 1.0 : 0.0);
    ex.sample = new juce::DynamicObject();
    exportVitalOscillators (ex);
    exportVitalNoise (ex);
    if (ex.on (ModuleType::sub, 0, "enable"))
        notes.add ("Sub oscillator not written (Vital has none beside its three)");
    exportVitalEnvelopes (ex);
    exportVitalLfos (ex);
    ex.top = new juce::DynamicObject();
    exportVitalMacros (ex);
    writeVoiceSettings (ex);
    ex.set ("velocity_track", velocityTrack);
    exportVitalEffects (ex);
    exportVitalRoutes (ex);
    exportVitalDecayUnderRoutes (ex);

    // Reached without sample data, the document still gets a playable sample: the noise made from
    // seed 4.
    if (! ex.sample->hasProperty ("samples"))
        setVitalWhiteNoise (*ex.sample, 4);

    // These entries do not depend on the sound. The seed is fixed, so writing the same sound again
    // gives the same values.
    for (int i = 0; i < 3; ++i)
    {
        ex.customWarps.add (writeVitalLfoShape (defaultLfoCurve(), "Triangle"));
        auto* seed = new juce::DynamicObject();
        seed->setProperty ("seed", 4);
        ex.randomValues.add (juce::var (seed));
    }

    // These values are not in the table of defaults, so setVitalSetting would refuse them and they
    // are set directly. Storing an array copies it, so the steps that fill the arrays must be done
    // by now.
    auto& s = *ex.settings;
    s.setProperty ("custom_warps", ex.customWarps);
    s.setProperty ("random_values", ex.randomValues);
    s.setProperty ("wavetables", ex.wavetables);
    s.setProperty ("lfos", ex.lfos);
    s.setProperty ("modulations", ex.modulations);
    s.setProperty ("sample", juce::var (ex.sample.get()));

    auto& t = *ex.top;
    const auto& w = ex.patch;
    t.setProperty ("tuning", tuning());
    t.setProperty ("author", w.author);
    t.setProperty ("comments", w.description);
    t.setProperty ("preset_name", w.name);
    t.setProperty ("preset_style", w.category);
    t.setProperty ("synth_version", "1.5.5");
    t.setProperty ("settings", juce::var (ex.settings.get()));
    // The var holds its own reference to the object, so the document outlives ex.
    return juce::var (ex.top.get());
}

} // namespace

// Prepares the sound, leaves out effects without a counterpart, brings the bus effects to the main
// chain and then writes the document, repeating the last step where levels or main volume need
// rescaling. What could not be carried over is reported in notes.
juce::var vitalPresetDocument (const Patch& sound, juce::StringArray& notes)
{
    juce::StringArray dropped;
    // Relies on the order of the enum: the kinds up to and including Filter count as known to
    // Vital. A kind added before Filter would be taken as supported without further notice.
    const auto vitalHasIt = [] (FxType kind) { return (int) kind <= (int) FxType::Filter; };
    const auto withEffects = dropUnsupportedEffects (prepareForExport (sound, notes, true), vitalHasIt, dropped);
    for (const auto& name : dropped)
        addNoteOnce (notes, name + " has no Vital counterpart (left out, its level kept)");

    // Vital has one chain of one effect of each kind.
    const auto effectOfKind = [&vitalHasIt] (const fx::FxUnit& unit)
    { return vitalHasIt (unit.kind) ? juce::String (fx::fxTypeName (unit.kind)) : juce::String(); };
    const auto supported = busEffectsToMainChain (withEffects, "Vital", effectOfKind, notes);

    // No route on a route's own settings is written: it moves nothing.
    for (const auto& route : readPlayedRoutes (supported))
        if (route.routeParam >= 0)
            addNoteOnce (notes, routeOnRouteNote (route.routeParam));

    // The import makes room under each level for the top the routes on it reach: where the routes
    // written take that past 1, it scales the levels down and the main volume up by as much. The
    // sound is then written so scaled, which reads back as itself.
    const int before = notes.size();
    // Velocity tracking as the import makes it is taken out first: its routes scale with nothing.
    auto voiced = supported;
    // Taken from the copy before anything is scaled, then passed unchanged to each write below.
    const double velocityTrack = takeVitalVelocityTrack (voiced);
    auto written = voiced;
    auto document = writeVitalDocument (written, velocityTrack, notes);
    // The first document is read back only to learn g. With g = 1.25, a level of 0.8 is written as
    // 0.64 and a main volume of 0.5 as 0.625. The small margin keeps rounding alone from causing a
    // second write.
    if (const double g = vitalRouteContext (document["settings"]).levelScale; g > 1.0 + 1.0e-6)
    {
        notes.removeRange (before, notes.size() - before);
        written = scaledUnderLevels (voiced, g);
        document = writeVitalDocument (written, velocityTrack, notes);
    }

    // A main volume past Vital's loudest: where the import made room under the loudest level (its
    // top at 1), the levels written k times as loud come back as they are, the main volume k times
    // as loud. The routes on the levels are fitted to the law of the levels so read back: they keep
    // their own amounts.
    const double main = mainVolume (written);
    // A main volume of 1.6 against about 1.41 gives k of about 1.13. The factor just above 1 puts
    // the lowered main volume slightly under the limit, so rounding does not push it back over.
    if (const double k = main / kVitalLoudestMain * (1.0 + 1.0e-6); k > 1.0)
    {
        // This attempt keeps its notes apart, so that a rejected one leaves notes and document as
        // they were.
        juce::StringArray raisedNotes (notes);
        raisedNotes.removeRange (before, raisedNotes.size() - before);
        auto raised = writeVitalDocument (scaledUnderLevels (written, 1.0 / k, false), velocityTrack, raisedNotes);
        // The attempt holds only if the import would scale the levels back by this same k; a
        // smaller scale would leave the balance of levels and main volume changed. Otherwise the
        // earlier document stays, with its volume cut at Vital's top by writeVitalVolume.
        if (std::abs (vitalRouteContext (raised["settings"]).levelScale / k - 1.0) < 1.0e-5)
        {
            notes = raisedNotes;
            document = raised;
        }
    }
    return document;
}

// Builds the document first, so notes are filled even when the write fails. error is set only on
// failure and otherwise left alone.
bool exportVitalPreset (const Patch& sound, const juce::File& file, juce::StringArray& notes, juce::String& error)
{
    const auto text = toJson (vitalPresetDocument (sound, notes), true);
    // A folder that already exists counts as success. The text goes out as UTF-8 without a byte
    // order mark and with CRLF line ends.
    if (! file.getParentDirectory().createDirectory() || ! file.replaceWithText (text, false, false, "\r\n"))
    {
        error = "could not write " + file.getFullPathName();
        return false;
    }
    return true;
}

} // namespace nemra

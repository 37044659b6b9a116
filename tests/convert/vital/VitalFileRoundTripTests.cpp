#include <gtest/gtest.h>

#include "convert/vital/VitalExport.h"
#include "convert/vital/VitalImport.h"
#include "engine/EngineConfig.h"
#include "factory/PatchKit.h"
#include "model/Patch.h"
#include "tests/TestSupport.h"
#include "tests/convert/vital/VitalTestSupport.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace vitalFileRoundTripTests
{

using namespace nemra;
using namespace nemra::test;

namespace
{

/** Init as a Vital document: every key Vital writes. */
const juce::String& initText()
{
    static const juce::String text = []
    {
        juce::StringArray notes;
        return toJson (vitalPresetDocument (makeInitPatch(), notes), true);
    }();
    return text;
}

/** The draws of a random file's settings from one generator. Each draw is taken apart: the
    operands of an expression are evaluated in no fixed order. */
struct SettingDraws
{
    juce::Random& random;
    juce::DynamicObject& settings;

    double uniform (double lo, double hi) const
    {
        const double r = random.nextDouble();
        return lo + r * (hi - lo);
    }
    void set (const juce::String& key, double value) const { settings.setProperty (juce::Identifier (key), value); }
    bool chance (int percent) const { return random.nextInt (100) < percent; }
    int whole (int lo, int hi) const { return lo + random.nextInt (hi - lo + 1); }

    /** What a hand-edited or broken file holds for a setting of range lo..hi (whole steps when
        `whole`): an end, past an end, between two steps, a huge or tiny number, the number as text,
        null, an array, or nothing at all; void for nothing. */
    juce::var wild (double lo, double hi, bool whole) const
    {
        const int kind = random.nextInt (10);
        const double span = std::max (hi - lo, 1.0);
        const double past = 1.0 + random.nextDouble() * 2.0;
        switch (kind)
        {
            case 0: return chance (50) ? lo : hi;
            case 1: return chance (50) ? lo - past * span : hi + past * span;
            case 2: return whole ? (double) this->whole ((int) lo, (int) hi - 1) + 0.5 : uniform (lo, hi);
            case 3: return chance (50) ? (chance (50) ? 1.0e30 : -1.0e30) : (chance (50) ? 1.0e-30 : -1.0e-30);
            case 4: return juce::String (uniform (lo, hi));
            case 5: return juce::var();
            case 6: return juce::var (juce::Array<juce::var> { uniform (lo, hi) });
            case 7: return juce::var::undefined();
            default: return whole ? (double) this->whole ((int) lo, (int) hi) : uniform (lo, hi);
        }
    }
};

/** A random Vital file on Init: oscillators, the sample, filters and effects on at random, their
    settings across their ranges, and up to ten routes from common sources to common destinations
    (some pairs on one destination), amounts -1 to 1, one way or both ways. */
juce::var randomVitalFile (int seed)
{
    juce::Random random (seed);
    auto document = parseJson (initText());
    auto* s = document["settings"].getDynamicObject();
    const SettingDraws draw { random, *s };

    for (int k = 1; k <= 3; ++k)
    {
        const auto p = "osc_" + juce::String (k) + "_";
        draw.set (p + "on", k == 1 || draw.chance (50) ? 1.0 : 0.0);
        draw.set (p + "level", draw.chance (20) ? draw.uniform (0.0, 0.1) : draw.uniform (0.0, 1.0));
        draw.set (p + "pan", draw.chance (30) ? draw.uniform (-1.0, 1.0) : 0.0);
        draw.set (p + "transpose", draw.whole (-24, 24));
        draw.set (p + "tune", draw.uniform (-1.0, 1.0));
        draw.set (p + "wave_frame", draw.uniform (0.0, 256.0));
        draw.set (p + "destination", draw.whole (0, 4));
        if (draw.chance (40))
        {
            draw.set (p + "unison_voices", draw.whole (2, 16));
            draw.set (p + "unison_detune", draw.uniform (0.0, 10.0));
            draw.set (p + "unison_blend", draw.uniform (0.0, 1.0));
            draw.set (p + "stereo_spread", draw.uniform (0.0, 1.0));
        }
        else if (draw.chance (30))
            draw.set (p + "stereo_spread", draw.uniform (0.0, 1.0));
        if (draw.chance (30))
        {
            static const int types[] = { 1, 3, 4, 5, 6, 7, 8, 10, 11 };
            draw.set (p + "distortion_type", types[random.nextInt ((int) std::size (types))]);
            draw.set (p + "distortion_amount", draw.uniform (0.0, 1.0));
        }
        draw.set (p + "random_phase", draw.chance (50) ? 1.0 : draw.uniform (0.0, 1.0));
    }

    if (draw.chance (40))
    {
        draw.set ("sample_on", 1.0);
        draw.set ("sample_level", draw.uniform (0.0, 1.0));
        draw.set ("sample_pan", draw.chance (30) ? draw.uniform (-1.0, 1.0) : 0.0);
        draw.set ("sample_transpose", draw.chance (30) ? draw.whole (-24, 24) : 0);
        draw.set ("sample_tune", draw.chance (30) ? draw.uniform (-1.0, 1.0) : 0.0);
        draw.set ("sample_keytrack", draw.chance (50) ? 1.0 : 0.0);
        draw.set ("sample_loop", draw.chance (70) ? 1.0 : 0.0);
        draw.set ("sample_destination", draw.whole (0, 4));
    }

    for (int k = 1; k <= 2; ++k)
    {
        const auto p = "filter_" + juce::String (k) + "_";
        if (! draw.chance (50))
            continue;
        draw.set (p + "on", 1.0);
        draw.set (p + "model", draw.whole (0, 7));
        draw.set (p + "style", draw.whole (0, 3));
        draw.set (p + "blend", draw.chance (50) ? 0.0 : draw.uniform (0.0, 2.0));
        draw.set (p + "cutoff", draw.uniform (20.0, 130.0));
        draw.set (p + "resonance", draw.uniform (0.0, 1.0));
        draw.set (p + "drive", draw.chance (50) ? 0.0 : draw.uniform (0.0, 20.0));
        draw.set (p + "mix", draw.chance (70) ? 1.0 : draw.uniform (0.0, 1.0));
        draw.set (p + "keytrack", draw.chance (30) ? draw.uniform (-1.0, 1.0) : 0.0);
    }
    draw.set ("filter_2_filter_input", draw.chance (30) ? 1.0 : 0.0);

    for (int k = 1; k <= 6; ++k)
    {
        const auto p = "env_" + juce::String (k) + "_";
        for (const char* id : { "attack", "decay", "release" })
            draw.set (p + id, draw.uniform (0.0, 2.0));
        draw.set (p + "sustain", draw.uniform (0.0, 1.0));
    }
    for (int k = 1; k <= 8; ++k)
    {
        const auto p = "lfo_" + juce::String (k) + "_";
        static const int syncs[] = { 0, 0, 1, 1, 2, 3, 4 };
        draw.set (p + "sync", syncs[random.nextInt ((int) std::size (syncs))]);
        draw.set (p + "frequency", draw.uniform (-4.0, 5.0));
        draw.set (p + "tempo", draw.whole (1, 12));
    }
    for (int k = 1; k <= 2; ++k)
    {
        const auto p = "random_" + juce::String (k) + "_";
        draw.set (p + "sync", draw.chance (20) ? 4 : draw.whole (0, 1));
        draw.set (p + "frequency", draw.uniform (-4.0, 5.0));
        draw.set (p + "tempo", draw.whole (1, 12));
    }
    for (int k = 1; k <= 4; ++k)
        draw.set ("macro_control_" + juce::String (k), draw.uniform (0.0, 1.0));

    static const char* const effects[] = { "chorus", "compressor", "delay", "distortion", "eq", "filter_fx", "flanger", "phaser", "reverb" };
    for (const auto* effect : effects)
        draw.set (juce::String (effect) + "_on", draw.chance (25) ? 1.0 : 0.0);
    draw.set ("chorus_dry_wet", draw.uniform (0.0, 1.0));
    draw.set ("delay_dry_wet", draw.uniform (0.0, 1.0));
    draw.set ("delay_feedback", draw.uniform (0.0, 0.9));
    draw.set ("distortion_type", draw.whole (0, 5));
    draw.set ("distortion_drive", draw.uniform (-10.0, 20.0));
    draw.set ("distortion_mix", draw.uniform (0.0, 1.0));
    draw.set ("eq_low_gain", draw.uniform (-12.0, 12.0));
    draw.set ("eq_high_gain", draw.uniform (-12.0, 12.0));
    draw.set ("eq_low_mode", draw.chance (30) ? 1.0 : 0.0);
    draw.set ("eq_high_mode", draw.chance (30) ? 1.0 : 0.0);
    draw.set ("eq_low_resonance", draw.uniform (0.0, 1.0));
    draw.set ("eq_high_resonance", draw.uniform (0.0, 1.0));
    draw.set ("eq_band_gain", draw.uniform (-12.0, 12.0));
    draw.set ("filter_fx_model", draw.whole (0, 5));
    draw.set ("filter_fx_blend", draw.chance (50) ? 0.0 : draw.uniform (0.0, 2.0));
    draw.set ("filter_fx_cutoff", draw.uniform (30.0, 120.0));
    draw.set ("filter_fx_resonance", draw.uniform (0.0, 0.9));
    draw.set ("flanger_dry_wet", draw.uniform (0.0, 1.0));
    draw.set ("phaser_dry_wet", draw.uniform (0.0, 1.0));
    draw.set ("reverb_dry_wet", draw.uniform (0.0, 1.0));
    draw.set ("reverb_decay_time", draw.uniform (-2.0, 4.0));
    if (draw.chance (20))
        draw.set ("stereo_routing", draw.uniform (0.0, 1.0));
    if (draw.chance (20))
        draw.set ("velocity_track", draw.uniform (0.0, 1.0));
    draw.set ("volume", draw.uniform (3000.0, 7000.0));

    static const char* const sources[] = { "env_1", "env_2", "env_3", "env_4", "env_5", "env_6", "lfo_1", "lfo_2", "lfo_3", "lfo_4",
                                           "lfo_5", "lfo_6", "lfo_7", "lfo_8", "macro_control_1", "macro_control_2", "macro_control_3",
                                           "macro_control_4", "velocity", "note", "aftertouch", "mod_wheel", "random", "random_1", "random_2" };
    static const char* const destinations[] = {
        "osc_1_level", "osc_2_level", "osc_3_level", "osc_1_pan", "osc_2_tune", "osc_1_transpose", "osc_1_wave_frame",
        "osc_2_wave_frame", "osc_1_distortion_amount", "osc_1_unison_detune", "osc_2_unison_blend", "osc_1_stereo_spread",
        "sample_level", "sample_pan", "sample_transpose", "filter_1_cutoff", "filter_2_cutoff", "filter_1_resonance", "filter_1_mix",
        "filter_1_drive", "env_1_attack", "env_1_decay", "env_1_sustain", "env_1_release", "env_2_decay", "env_2_release",
        "env_3_attack", "env_3_decay", "env_2_sustain", "lfo_1_frequency", "lfo_2_tempo", "macro_control_4", "volume",
        "delay_dry_wet", "reverb_dry_wet", "distortion_drive", "chorus_dry_wet", "eq_low_gain", "filter_fx_cutoff",
        "random_1_frequency", "lfo_3_frequency", "lfo_4_tempo", "env_1_hold", "filter_2_resonance",
    };
    juce::Array<juce::var> modulations;
    const int routes = random.nextInt (11);
    for (int r = 0; r < routes; ++r)
    {
        const auto* source = sources[random.nextInt ((int) std::size (sources))];
        // Now and then a second route on the destination before it.
        const bool pair = r > 0 && draw.chance (25);
        // Now and then a source on the amount of a route before it (now and then a second one),
        // whose own amount is then at times 0, as Vital files store a route that a source scales.
        const bool onAmount = r > 0 && draw.chance (15);
        const int target = onAmount ? random.nextInt (r) + 1 : 0;
        const auto destination = onAmount ? "modulation_" + juce::String (target) + "_amount"
                                          : (pair ? modulations.getReference (r - 1)["destination"].toString()
                                                  : juce::String (destinations[random.nextInt ((int) std::size (destinations))]));
        auto entry = object ({ { "source", source }, { "destination", destination } });
        // Now and then a drawn mapping, a jump in it at times.
        if (! onAmount && draw.chance (10))
        {
            const double at = draw.uniform (0.1, 0.9), low = draw.uniform (0.0, 1.0), high = draw.uniform (0.0, 1.0);
            const auto points = draw.chance (50) ? array ({ 0.0, 1.0 - low, at, 1.0 - low, at, 1.0 - high, 1.0, 1.0 - high })
                                            : array ({ 0.0, 1.0, at, 1.0 - low, 1.0, 0.0 });
            const int count = points.size() / 2;
            entry.getDynamicObject()->setProperty ("line_mapping", object ({ { "name", "Drawn" }, { "num_points", count }, { "points", points },
                                                                             { "powers", array ({ 0.0, 0.0, 0.0, 0.0 }) }, { "smooth", false } }));
        }
        modulations.add (entry);
        const auto p = "modulation_" + juce::String (r + 1) + "_";
        draw.set (p + "amount", onAmount ? draw.uniform (-0.5, 0.5) : draw.uniform (-1.0, 1.0));
        draw.set (p + "bipolar", draw.chance (30) ? 1.0 : 0.0);
        draw.set (p + "power", draw.chance (20) ? draw.uniform (-5.0, 5.0) : 0.0);
        if (onAmount && ! modulations.getReference (target - 1)["destination"].toString().startsWith ("modulation_") && draw.chance (40))
            draw.set ("modulation_" + juce::String (target) + "_amount", 0.0);
    }
    while (modulations.size() < 64)
        modulations.add (object ({ { "source", "" }, { "destination", "" } }));
    s->setProperty ("modulations", modulations);
    return document;
}

/** A wider random Vital file: randomVitalFile's settings (its routes dropped) with more of Vital's
    settings drawn across their ranges and now and then at their ends, and up to 64 routes: from
    every source Vital names (and some the import does not know) onto the destinations the import
    maps, onto any number of the settings, and onto routes' amounts (a route on its own amount,
    chains of them, routes whose own amount is then 0), with drawn mappings (jumps, powers,
    smoothing), powers, both ways, stereo and bypassed routes; now and then an entry emptied among
    them and entries past Vital's 64. */
juce::var wideRandomVitalFile (int seed)
{
    auto document = randomVitalFile (seed);
    juce::Random random (0x71de5eedLL + seed);
    auto* s = document["settings"].getDynamicObject();
    const SettingDraws draw { random, *s };

    // Vital's ranges; a family of instances is named by its prefix and count.
    struct Range
    {
        const char* prefix;
        int instances; // 0: the prefix is the whole key
        const char* suffix;
        double lo, hi;
        bool whole = false;
    };
    static const Range ranges[] = {
        { "env_", 6, "delay", 0, 1.4142 }, { "env_", 6, "attack", 0, 2.3784 }, { "env_", 6, "hold", 0, 2.3784 },
        { "env_", 6, "decay", 0, 2.3784 }, { "env_", 6, "release", 0, 2.3784 }, { "env_", 6, "sustain", 0, 1 },
        { "env_", 6, "attack_power", -20, 20 }, { "env_", 6, "decay_power", -20, 20 }, { "env_", 6, "release_power", -20, 20 },
        { "lfo_", 8, "frequency", -7, 9 }, { "lfo_", 8, "tempo", 0, 12, true }, { "lfo_", 8, "sync", 0, 4, true },
        { "lfo_", 8, "sync_type", 0, 5, true }, { "lfo_", 8, "phase", 0, 1 }, { "lfo_", 8, "fade_time", 0, 8 },
        { "lfo_", 8, "delay_time", 0, 4 }, { "lfo_", 8, "stereo", -0.5, 0.5 }, { "lfo_", 8, "smooth_mode", 0, 1, true },
        { "lfo_", 8, "smooth_time", -10, 4 }, { "lfo_", 8, "keytrack_transpose", -60, 36, true }, { "lfo_", 8, "keytrack_tune", -1, 1 },
        { "random_", 4, "frequency", -7, 9 }, { "random_", 4, "tempo", 0, 12, true }, { "random_", 4, "sync", 0, 4, true },
        { "random_", 4, "style", 0, 3, true }, { "random_", 4, "stereo", 0, 1, true }, { "random_", 4, "sync_type", 0, 1, true },
        { "random_", 4, "keytrack_transpose", -60, 36, true }, { "random_", 4, "keytrack_tune", -1, 1 },
        { "osc_", 3, "on", 0, 1, true }, { "osc_", 3, "level", 0, 1 }, { "osc_", 3, "pan", -1, 1 }, { "osc_", 3, "transpose", -48, 48, true },
        { "osc_", 3, "tune", -1, 1 }, { "osc_", 3, "wave_frame", 0, 256 }, { "osc_", 3, "unison_voices", 1, 16, true },
        { "osc_", 3, "unison_detune", 0, 10 }, { "osc_", 3, "unison_blend", 0, 1 }, { "osc_", 3, "stereo_spread", 0, 1 },
        { "osc_", 3, "detune_power", -5, 5 }, { "osc_", 3, "detune_range", 0, 48 }, { "osc_", 3, "distortion_type", 0, 12, true },
        { "osc_", 3, "distortion_amount", 0, 1 }, { "osc_", 3, "distortion_phase", 0, 1 }, { "osc_", 3, "distortion_spread", -0.5, 0.5 },
        { "osc_", 3, "spectral_morph_type", 0, 11, true }, { "osc_", 3, "spectral_morph_amount", 0, 1 },
        { "osc_", 3, "frame_spread", -128, 128 }, { "osc_", 3, "phase", 0, 1 }, { "osc_", 3, "random_phase", 0, 1 },
        { "osc_", 3, "destination", 0, 4, true }, { "osc_", 3, "midi_track", 0, 1, true }, { "osc_", 3, "stack_style", 0, 10, true },
        { "filter_", 2, "on", 0, 1, true }, { "filter_", 2, "model", 0, 7, true }, { "filter_", 2, "style", 0, 3, true },
        { "filter_", 2, "cutoff", 8, 136 }, { "filter_", 2, "resonance", 0, 1 }, { "filter_", 2, "drive", 0, 20 },
        { "filter_", 2, "blend", 0, 2 }, { "filter_", 2, "mix", 0, 1 }, { "filter_", 2, "keytrack", -1, 1 },
        { "filter_", 2, "formant_x", 0, 1 }, { "filter_", 2, "formant_y", 0, 1 }, { "filter_", 2, "formant_transpose", -12, 12 },
        { "filter_", 2, "formant_resonance", 0.3, 1 }, { "filter_", 2, "formant_spread", -1, 1 }, { "filter_", 2, "blend_transpose", 0, 84 },
        { "filter_fx_on", 0, "", 0, 1, true }, { "filter_fx_model", 0, "", 0, 7, true }, { "filter_fx_style", 0, "", 0, 3, true },
        { "filter_fx_cutoff", 0, "", 8, 136 }, { "filter_fx_resonance", 0, "", 0, 1 }, { "filter_fx_drive", 0, "", 0, 20 },
        { "filter_fx_blend", 0, "", 0, 2 }, { "filter_fx_mix", 0, "", 0, 1 }, { "filter_fx_keytrack", 0, "", -1, 1 },
        { "filter_fx_formant_x", 0, "", 0, 1 }, { "filter_fx_formant_y", 0, "", 0, 1 },
        { "chorus_on", 0, "", 0, 1, true }, { "chorus_cutoff", 0, "", 8, 136 }, { "chorus_delay_1", 0, "", -10, -5.64 },
        { "chorus_delay_2", 0, "", -10, -5.64 }, { "chorus_dry_wet", 0, "", 0, 1 }, { "chorus_feedback", 0, "", -0.95, 0.95 },
        { "chorus_frequency", 0, "", -6, 3 }, { "chorus_mod_depth", 0, "", 0, 1 }, { "chorus_spread", 0, "", 0, 1 },
        { "chorus_sync", 0, "", 0, 3, true }, { "chorus_tempo", 0, "", 0, 10, true }, { "chorus_voices", 0, "", 1, 4, true },
        { "compressor_on", 0, "", 0, 1, true }, { "compressor_attack", 0, "", 0, 1 }, { "compressor_release", 0, "", 0, 1 },
        { "compressor_mix", 0, "", 0, 1 }, { "compressor_enabled_bands", 0, "", 0, 3, true },
        { "compressor_low_upper_threshold", 0, "", -80, 0 }, { "compressor_low_lower_threshold", 0, "", -80, 0 },
        { "compressor_low_upper_ratio", 0, "", 0, 1 }, { "compressor_low_lower_ratio", 0, "", -1, 1 }, { "compressor_low_gain", 0, "", -30, 30 },
        { "compressor_band_upper_threshold", 0, "", -80, 0 }, { "compressor_band_lower_threshold", 0, "", -80, 0 },
        { "compressor_band_upper_ratio", 0, "", 0, 1 }, { "compressor_band_lower_ratio", 0, "", -1, 1 }, { "compressor_band_gain", 0, "", -30, 30 },
        { "compressor_high_upper_threshold", 0, "", -80, 0 }, { "compressor_high_lower_threshold", 0, "", -80, 0 },
        { "compressor_high_upper_ratio", 0, "", 0, 1 }, { "compressor_high_lower_ratio", 0, "", -1, 1 }, { "compressor_high_gain", 0, "", -30, 30 },
        { "delay_on", 0, "", 0, 1, true }, { "delay_dry_wet", 0, "", 0, 1 }, { "delay_feedback", 0, "", -1, 1 }, { "delay_frequency", 0, "", -2, 9 },
        { "delay_aux_frequency", 0, "", -2, 9 }, { "delay_style", 0, "", 0, 3, true }, { "delay_filter_cutoff", 0, "", 8, 136 },
        { "delay_filter_spread", 0, "", 0, 1 }, { "delay_sync", 0, "", 0, 3, true }, { "delay_tempo", 0, "", 4, 12, true },
        { "distortion_on", 0, "", 0, 1, true }, { "distortion_drive", 0, "", -30, 30 }, { "distortion_mix", 0, "", 0, 1 },
        { "distortion_type", 0, "", 0, 5, true }, { "distortion_filter_order", 0, "", 0, 2, true }, { "distortion_filter_cutoff", 0, "", 8, 136 },
        { "distortion_filter_resonance", 0, "", 0, 1 }, { "distortion_filter_blend", 0, "", -1, 1 },
        { "eq_on", 0, "", 0, 1, true }, { "eq_low_cutoff", 0, "", 8, 136 }, { "eq_low_gain", 0, "", -15, 15 }, { "eq_low_resonance", 0, "", 0, 1 },
        { "eq_low_mode", 0, "", 0, 1, true }, { "eq_band_cutoff", 0, "", 8, 136 }, { "eq_band_gain", 0, "", -15, 15 },
        { "eq_band_resonance", 0, "", 0, 1 }, { "eq_band_mode", 0, "", 0, 1, true }, { "eq_high_cutoff", 0, "", 8, 136 },
        { "eq_high_gain", 0, "", -15, 15 }, { "eq_high_resonance", 0, "", 0, 1 }, { "eq_high_mode", 0, "", 0, 1, true },
        { "flanger_on", 0, "", 0, 1, true }, { "flanger_center", 0, "", 8, 136 }, { "flanger_dry_wet", 0, "", 0, 1 },
        { "flanger_feedback", 0, "", -1, 1 }, { "flanger_frequency", 0, "", -5, 2 }, { "flanger_mod_depth", 0, "", 0, 1 },
        { "flanger_phase_offset", 0, "", 0, 1 }, { "flanger_sync", 0, "", 0, 3, true }, { "flanger_tempo", 0, "", 0, 10, true },
        { "phaser_on", 0, "", 0, 1, true }, { "phaser_blend", 0, "", 0, 2 }, { "phaser_center", 0, "", 8, 136 }, { "phaser_dry_wet", 0, "", 0, 1 },
        { "phaser_feedback", 0, "", 0, 1 }, { "phaser_frequency", 0, "", -5, 2 }, { "phaser_mod_depth", 0, "", 0, 48 },
        { "phaser_phase_offset", 0, "", 0, 1 }, { "phaser_sync", 0, "", 0, 3, true }, { "phaser_tempo", 0, "", 0, 10, true },
        { "reverb_on", 0, "", 0, 1, true }, { "reverb_chorus_amount", 0, "", 0, 1 }, { "reverb_chorus_frequency", 0, "", -8, 3 },
        { "reverb_decay_time", 0, "", -6, 6 }, { "reverb_delay", 0, "", 0, 0.3 }, { "reverb_dry_wet", 0, "", 0, 1 },
        { "reverb_high_shelf_cutoff", 0, "", 0, 128 }, { "reverb_high_shelf_gain", 0, "", -6, 0 }, { "reverb_low_shelf_cutoff", 0, "", 0, 128 },
        { "reverb_low_shelf_gain", 0, "", -6, 0 }, { "reverb_pre_high_cutoff", 0, "", 0, 128 }, { "reverb_pre_low_cutoff", 0, "", 0, 128 },
        { "reverb_size", 0, "", 0, 1 },
        { "sample_on", 0, "", 0, 1, true }, { "sample_level", 0, "", 0, 1 }, { "sample_pan", 0, "", -1, 1 },
        { "sample_transpose", 0, "", -48, 48, true }, { "sample_tune", 0, "", -1, 1 }, { "sample_destination", 0, "", 0, 4, true },
        { "macro_control_", 4, "", 0, 1 },
        { "volume", 0, "", 0, 7399.4404 }, { "stereo_routing", 0, "", 0, 1 }, { "velocity_track", 0, "", -1, 1 },
        { "portamento_time", 0, "", -10, 4 }, { "portamento_slope", 0, "", -8, 8 }, { "polyphony", 0, "", 1, 32, true },
        { "pitch_bend_range", 0, "", 0, 48, true }, { "voice_tune", 0, "", -1, 1 }, { "voice_transpose", 0, "", -48, 48, true },
        { "legato", 0, "", 0, 1, true }, { "mod_wheel", 0, "", 0, 1 }, { "pitch_wheel", 0, "", -1, 1 },
        { "effect_chain_order", 0, "", 0, 362879, true },
    };
    // How far this file strays from the narrower draws: the share of the settings drawn again;
    // now and then a file as a hand or a broken writer leaves it, its values anywhere and of any
    // kind, keys missing and keys unknown. Those draws, the LFOs' shapes and routes repeated come
    // from a generator of their own, so that a file that draws none of them is as it was.
    juce::Random moreRandom (0x3a11de5eLL + seed);
    const SettingDraws more { moreRandom, *s };
    const int stray = draw.whole (5, 40);
    const bool wild = more.chance (30);
    for (const auto& r : ranges)
        for (int n = 1; n <= std::max (r.instances, 1); ++n)
        {
            if (! draw.chance (stray))
                continue;
            const auto key = r.instances == 0 ? juce::String (r.prefix) : r.prefix + juce::String (n) + (*r.suffix != 0 ? "_" + juce::String (r.suffix) : "");
            if (wild && more.chance (40))
            {
                if (const auto value = more.wild (r.lo, r.hi, r.whole); value.isUndefined())
                    s->removeProperty (juce::Identifier (key));
                else
                    s->setProperty (juce::Identifier (key), value);
                continue;
            }
            const bool end = draw.chance (10);
            const double value = end ? (draw.chance (50) ? r.lo : r.hi) : (r.whole ? (double) draw.whole ((int) r.lo, (int) r.hi) : draw.uniform (r.lo, r.hi));
            draw.set (key, value);
        }
    if (wild)
        for (int i = 0; i < more.whole (0, 3); ++i)
            more.set ("unknown_" + juce::String (more.whole (1, 99)), more.uniform (-1.0e6, 1.0e6));

    // Now and then the LFOs' drawn shapes: 1 to 400 points, jumps, powers up to 50 either way.
    if (more.chance (30))
        if (auto* shapes = s->getProperty ("lfos").getArray())
            for (auto& shape : *shapes)
            {
                if (! more.chance (50))
                    continue;
                const int count = more.chance (70) ? more.whole (1, 12) : more.whole (13, 400);
                std::vector<double> xs;
                for (int i = 0; i < count; ++i)
                    xs.push_back (count == 1 ? 0.0 : (i == 0 ? 0.0 : (i == count - 1 ? 1.0 : more.uniform (0.0, 1.0))));
                std::sort (xs.begin(), xs.end());
                juce::Array<juce::var> points, powers;
                for (size_t i = 0; i < xs.size(); ++i)
                {
                    points.add (i > 0 && more.chance (15) ? xs[i - 1] : xs[i]);
                    points.add (more.chance (20) ? (more.chance (50) ? 0.0 : 1.0) : more.uniform (0.0, 1.0));
                    powers.add (more.chance (40) ? 0.0 : more.uniform (-50.0, 50.0));
                }
                shape = object ({ { "name", "Drawn" }, { "num_points", count }, { "points", points }, { "powers", powers },
                                  { "smooth", more.chance (15) } });
            }

    static const char* const sources[] = { "env_1", "env_2", "env_3", "env_4", "env_5", "env_6", "lfo_1", "lfo_2", "lfo_3", "lfo_4", "lfo_5",
                                           "lfo_6", "lfo_7", "lfo_8", "random_1", "random_2", "random", "macro_control_1", "macro_control_2",
                                           "macro_control_3", "macro_control_4", "velocity", "note", "note_in_octave", "aftertouch",
                                           "mod_wheel", "pitch_wheel", "lift", "slide" };
    static const char* const unknownSources[] = { "random_3", "random_4", "stereo" };
    // The destinations the import maps, and every number key of the settings but the routes' own.
    static const auto mapped = []
    {
        juce::StringArray names;
        const auto family = [&names] (const char* prefix, int instances, std::initializer_list<const char*> suffixes)
        {
            for (int n = 1; n <= instances; ++n)
                for (const auto* suffix : suffixes)
                    names.add (prefix + juce::String (n) + (*suffix != 0 ? "_" + juce::String (suffix) : ""));
        };
        family ("osc_", 3, { "level", "pan", "transpose", "tune", "wave_frame", "unison_detune", "unison_blend", "stereo_spread",
                             "distortion_amount", "phase", "spectral_morph_amount" });
        family ("filter_", 2, { "cutoff", "resonance", "drive", "mix", "blend" });
        family ("env_", 6, { "attack", "hold", "decay", "release", "sustain" });
        family ("lfo_", 8, { "frequency", "tempo" });
        family ("random_", 4, { "frequency", "tempo" });
        family ("macro_control_", 4, { "" });
        for (const auto* name : { "sample_level", "sample_pan", "sample_transpose", "voice_transpose", "voice_tune", "volume", "chorus_dry_wet",
                                  "chorus_mod_depth", "compressor_mix", "delay_dry_wet", "delay_feedback", "distortion_mix", "distortion_drive",
                                  "distortion_filter_cutoff", "flanger_dry_wet", "phaser_dry_wet", "phaser_center", "reverb_dry_wet",
                                  "reverb_decay_time", "filter_fx_cutoff", "filter_fx_mix", "eq_low_cutoff", "eq_high_cutoff", "eq_low_gain",
                                  "eq_high_gain", "eq_band_cutoff", "eq_band_gain", "eq_band_resonance" })
            names.add (name);
        return names;
    }();
    static const auto anyKey = []
    {
        juce::StringArray names;
        for (const auto& [key, value] : vitalDefaultSettings())
            if (! juce::String (key).startsWith ("modulation_"))
                names.add (key);
        return names;
    }();

    // A drawn mapping as Vital stores it: 2 to 8 points from x 0 to 1 (a point at the x of the one
    // before is a jump), y from 0 at the top, a power per point, now and then smoothed.
    const auto drawnLine = [&]
    {
        const int count = draw.whole (2, 8);
        std::vector<double> xs { 0.0 };
        for (int i = 1; i + 1 < count; ++i)
            xs.push_back (draw.uniform (0.0, 1.0));
        xs.push_back (1.0);
        std::sort (xs.begin(), xs.end());
        for (size_t i = 1; i + 1 < xs.size(); ++i)
            if (draw.chance (25))
                xs[i] = xs[i - 1];
        juce::Array<juce::var> points, powers;
        for (const double x : xs)
        {
            const bool end = draw.chance (15);
            const double y = end ? (draw.chance (50) ? 0.0 : 1.0) : draw.uniform (0.0, 1.0);
            points.add (x);
            points.add (y);
            powers.add (draw.chance (50) ? 0.0 : draw.uniform (-10.0, 10.0));
        }
        return object ({ { "name", "Drawn" }, { "num_points", count }, { "points", points }, { "powers", powers }, { "smooth", draw.chance (15) } });
    };

    for (int k = 1; k <= 64; ++k)
        for (const char* suffix : { "amount", "bipolar", "bypass", "power", "stereo" })
            draw.set ("modulation_" + juce::String (k) + "_" + suffix, 0.0);
    const int routes = draw.chance (25) ? draw.whole (40, 64) : draw.whole (1, 39);
    juce::Array<juce::var> modulations;
    std::set<int> scaled; // the routes a source on their amount scales
    for (int k = 1; k <= routes; ++k)
    {
        const bool known = draw.chance (95);
        juce::String source = known ? sources[random.nextInt ((int) std::size (sources))]
                                    : unknownSources[random.nextInt ((int) std::size (unknownSources))];
        // On a route's amount (now and then its own), beside a route before it, on a mapped
        // destination or on any setting.
        const int kind = random.nextInt (100);
        juce::String destination;
        if (kind < 20)
        {
            const int target = draw.chance (10) ? k : draw.whole (1, routes);
            scaled.insert (target);
            destination = "modulation_" + juce::String (target) + "_amount";
        }
        else if (kind < 30 && k > 1)
            destination = modulations.getReference (draw.whole (1, k - 1) - 1)["destination"].toString();
        else if (kind < 80)
            destination = mapped[random.nextInt (mapped.size())];
        else
            destination = anyKey[random.nextInt (anyKey.size())];
        // Mostly the module the route moves plays: switched on, a rate synced or free as its key.
        if (kind >= 20 && draw.chance (70))
        {
            // "osc_2_unison_blend": module "osc_", instance "osc_2_".
            const auto module = destination.startsWith ("filter_fx_") ? juce::String ("filter_fx_") : destination.upToFirstOccurrenceOf ("_", true, false);
            const auto instance = module + destination.substring (module.length()).upToFirstOccurrenceOf ("_", true, false);
            static const char* const switched[] = { "osc_", "filter_", "sample_", "chorus_", "compressor_", "delay_", "distortion_",
                                                    "eq_", "filter_fx_", "flanger_", "phaser_", "reverb_" };
            if (std::find (std::begin (switched), std::end (switched), module) != std::end (switched))
                draw.set ((module == "osc_" || module == "filter_" ? instance : module) + "on", 1.0);
            if ((module == "lfo_" || module == "random_") && destination.endsWith ("_tempo"))
                draw.set (instance + "sync", draw.whole (1, 3));
            if ((module == "lfo_" || module == "random_") && destination.endsWith ("_frequency"))
                draw.set (instance + "sync", 0.0);
            if (module == "osc_" && destination.contains ("_unison_") && (double) s->getProperty (juce::Identifier (instance + "unison_voices")) < 2.0)
                draw.set (instance + "unison_voices", draw.whole (2, 16));
        }
        // Now and then the source and destination of a route before it, routed again.
        if (k > 1 && more.chance (6))
        {
            const auto& before = modulations.getReference (more.whole (1, k - 1) - 1);
            destination = before["destination"].toString();
            source = before["source"].toString();
        }
        auto entry = object ({ { "source", source }, { "destination", destination } });
        if (draw.chance (20))
            entry.getDynamicObject()->setProperty ("line_mapping", drawnLine());
        modulations.add (entry);

        const auto p = "modulation_" + juce::String (k) + "_";
        const int amountKind = random.nextInt (100);
        const double amount = amountKind < 10 ? 0.0 : (amountKind < 15 ? (amountKind < 13 ? 1.0 : -1.0) : draw.uniform (-1.0, 1.0));
        draw.set (p + "amount", amount);
        draw.set (p + "bipolar", draw.chance (30) ? 1.0 : 0.0);
        draw.set (p + "power", draw.chance (30) ? draw.uniform (-10.0, 10.0) : 0.0);
        draw.set (p + "stereo", draw.chance (10) ? 1.0 : 0.0);
        draw.set (p + "bypass", draw.chance (5) ? 1.0 : 0.0);
        if (wild && more.chance (10))
        {
            const juce::Identifier key (p + (more.chance (50) ? "amount" : "power"));
            if (const auto value = more.wild (-1.0, 1.0, false); value.isUndefined())
                s->removeProperty (key);
            else
                s->setProperty (key, value);
        }
    }
    // A route that a source scales is at times stored at 0, playing only through that source.
    for (const int k : scaled)
        if (draw.chance (30))
            draw.set ("modulation_" + juce::String (k) + "_amount", 0.0);

    // Now and then a chain of sources on amounts, three or four deep, ending on a level, a pan or a
    // cutoff, its amounts at 0, at Vital's ends or anywhere.
    if (more.chance (15) && modulations.size() <= 60)
    {
        static const char* const ends[] = { "osc_1_level", "osc_2_pan", "filter_1_cutoff", "sample_level", "osc_3_pan", "filter_2_cutoff" };
        const int depth = more.whole (3, 4);
        juce::String destination = ends[more.whole (0, (int) std::size (ends) - 1)];
        for (int d = 0; d < depth; ++d)
        {
            modulations.add (object ({ { "source", sources[more.whole (0, (int) std::size (sources) - 1)] }, { "destination", destination } }));
            const int k = modulations.size();
            const auto p = "modulation_" + juce::String (k) + "_";
            const int kind = more.whole (0, 9);
            more.set (p + "amount", kind == 0 ? 0.0 : (kind == 1 ? 1.0 : (kind == 2 ? -1.0 : more.uniform (-1.0, 1.0))));
            more.set (p + "bipolar", more.chance (30) ? 1.0 : 0.0);
            more.set (p + "stereo", more.chance (10) ? 1.0 : 0.0);
            destination = "modulation_" + juce::String (k) + "_amount";
        }
    }
    // Now and then an entry emptied among the others (its settings kept), and entries past
    // Vital's 64, which it never reads.
    if (more.chance (8) && modulations.size() > 1)
        modulations.set (more.whole (0, modulations.size() - 1), object ({ { "source", "" }, { "destination", "" } }));
    while (modulations.size() < 64)
        modulations.add (object ({ { "source", "" }, { "destination", "" } }));
    if (more.chance (5))
        for (int k = 65, extra = more.whole (65, 70); k <= extra; ++k)
        {
            modulations.add (object ({ { "source", sources[more.whole (0, (int) std::size (sources) - 1)] }, { "destination", "filter_1_cutoff" } }));
            more.set ("modulation_" + juce::String (k) + "_amount", more.uniform (-1.0, 1.0));
        }
    s->setProperty ("modulations", modulations);
    return document;
}

Patch importText (const juce::String& text)
{
    Patch p;
    juce::String error;
    EXPECT_TRUE (importVitalJson (text, "Trip", p, error)) << error;
    return p;
}

juce::String cycle (const juce::String& text)
{
    juce::StringArray notes;
    return toJson (vitalPresetDocument (importText (text), notes), true);
}

/** What moved between two exports: each number of the settings (beyond a share of 1e-5 of its
    size), each route's source and destination, the sample and the wavetables (bit for bit). */
std::string exportDifferences (const juce::var& a, const juce::var& b)
{
    std::string out;
    const auto& x = a["settings"];
    const auto& y = b["settings"];
    for (const auto& property : x.getDynamicObject()->getProperties())
    {
        if (! property.value.isDouble() && ! property.value.isInt())
            continue;
        const double u = property.value, v = y[property.name];
        if (! (std::abs (u - v) <= 1.0e-5 * std::max (1.0, std::abs (u))))
            out += "  " + property.name.toString().toStdString() + ": " + std::to_string (u) + " -> " + std::to_string (v) + "\n";
    }
    const auto* p = x["modulations"].getArray();
    const auto* q = y["modulations"].getArray();
    for (int i = 0; p != nullptr && q != nullptr && i < std::min (p->size(), q->size()); ++i)
    {
        const auto route = [] (const juce::var& m) { return (m["source"].toString() + " -> " + m["destination"].toString()).toStdString(); };
        if (route (p->getReference (i)) != route (q->getReference (i)))
            out += "  modulation " + std::to_string (i + 1) + ": " + route (p->getReference (i)) + "  vs  " + route (q->getReference (i)) + "\n";
    }
    for (const char* key : { "samples", "name", "sample_rate" })
        if (x["sample"][key].toString() != y["sample"][key].toString())
            out += std::string ("  sample ") + key + " differs\n";
    for (int t = 0; t < 3; ++t)
        if (toJson (x["wavetables"][t], true) != toJson (y["wavetables"][t], true))
            out += "  wavetable " + std::to_string (t + 1) + " differs\n";
    return out;
}

/** A route of a Vital file, with a drawn mapping when `mapping` holds one. */
struct FileRoute
{
    const char* source;
    const char* destination;
    double amount, bipolar = 0.0, power = 0.0;
    juce::var mapping = {};
    double stereo = 0.0;
};

/** A drawn Vital mapping through the points (x, y pairs, y from 0 at the top). */
juce::var drawnMapping (std::initializer_list<juce::var> points)
{
    const auto xy = array (points);
    juce::Array<juce::var> powers;
    for (int i = 0; i < xy.size() / 2; ++i)
        powers.add (0.0);
    return object ({ { "name", "Drawn" }, { "num_points", xy.size() / 2 }, { "points", xy }, { "powers", powers }, { "smooth", false } });
}

/** Vital's mapping that holds the route's top for the source's first 11/12 and drops it to 0 past
    them. */
juce::var jumpMapping()
{
    return drawnMapping ({ 0.0, 0.0, 0.917, 0.0, 0.917, 1.0, 1.0, 1.0 });
}

/** Init as a Vital file with some settings set and the routes given. */
juce::var initWith (const std::vector<std::pair<const char*, double>>& settings, const std::vector<FileRoute>& routes)
{
    auto file = parseJson (initText());
    auto* s = file["settings"].getDynamicObject();
    for (const auto& [key, value] : settings)
        s->setProperty (key, value);
    juce::Array<juce::var> modulations;
    for (const auto& r : routes)
    {
        modulations.add (object ({ { "source", r.source }, { "destination", r.destination } }));
        if (! r.mapping.isVoid())
            modulations.getReference (modulations.size() - 1).getDynamicObject()->setProperty ("line_mapping", r.mapping);
        const auto prefix = "modulation_" + juce::String (modulations.size()) + "_";
        s->setProperty (prefix + "amount", r.amount);
        s->setProperty (prefix + "bipolar", r.bipolar);
        s->setProperty (prefix + "power", r.power);
        s->setProperty (prefix + "stereo", r.stereo);
    }
    s->setProperty ("modulations", modulations);
    return file;
}

} // namespace

constexpr int kShards = 8;

class VitalFileRoundTrip : public ::testing::TestWithParam<int>
{
};

/** With NEMRA_VITAL_MOVED set to a folder, a file that moved on its second cycle is written there:
    the file drawn, its first export and its second ("<kind>-<seed>-v.vital", "-e1", "-e2"). */
void keepMovedFile (const juce::String& kind, int seed, const juce::String& drawn, const juce::String& once, const juce::String& twice)
{
    const char* folder = std::getenv ("NEMRA_VITAL_MOVED");
    if (folder == nullptr)
        return;
    const juce::File dir (juce::String::fromUTF8 (folder));
    dir.createDirectory();
    const auto name = kind.trim().isEmpty() ? juce::String ("narrow") : kind.trim();
    dir.getChildFile (name + "-" + juce::String (seed) + "-v.vital").replaceWithText (drawn);
    dir.getChildFile (name + "-" + juce::String (seed) + "-e1.vital").replaceWithText (once);
    dir.getChildFile (name + "-" + juce::String (seed) + "-e2.vital").replaceWithText (twice);
}

/** Drawn files known to move still on their second cycle, with what moves: each prints what moved
    instead of failing, and fails once it holds (drop it then). */
struct KnownMover
{
    const char* kind;
    int seed;
    const char* what;
};
const std::vector<KnownMover> kKnownMovers = {};

const char* knownMover (const juce::String& kind, int seed)
{
    for (const auto& m : kKnownMovers)
        if (kind.trim() == juce::String (m.kind).trim() && seed == m.seed)
            return m.what;
    return nullptr;
}

/** Checks that a drawn file settled (no differences), or, for a known mover, prints what moved. */
void expectSettled (const juce::String& kind, int seed, const std::string& differences)
{
    if (const char* known = knownMover (kind, seed))
    {
        EXPECT_FALSE (differences.empty()) << kind << "seed " << seed << " settles now: drop it from the known movers";
        if (! differences.empty())
            std::printf ("pending (%s): %sseed %d moved on the second cycle:\n%s", known, kind.toRawUTF8(), seed, differences.c_str());
        return;
    }
    EXPECT_TRUE (differences.empty()) << kind << "seed " << seed << " moved on the second cycle:\n" << differences;
}

/** Whether the files a generator draws for the seeds of one shard (seed modulo the shard count)
    settle after their first import: export (import (V)) is a fixed point of import and export, value
    for value and route for route. */
void expectFilesSettle (juce::var (*draw) (int), int shard, int rounds, const char* kind)
{
    for (int round = 0; round < fuzzRounds (rounds); ++round)
    {
        const int seed = 1 + shard + round * kShards;
        auto file = draw (seed);
        if (std::getenv ("NEMRA_NO_ROUTES") != nullptr)
            file["settings"].getDynamicObject()->setProperty ("modulations", juce::Array<juce::var>());
        const auto drawn = toJson (file, true);
        const auto once = cycle (drawn);
        const auto twice = cycle (once);
        auto differences = exportDifferences (parseJson (once), parseJson (twice));
        if (std::getenv ("NEMRA_SOUND_TRIP") != nullptr)
            if (const auto moved = importDifferences (importText (drawn), importText (once)); ! moved.empty())
                differences += "  sound:\n" + moved;
        if (! differences.empty())
            keepMovedFile (kind, seed, drawn, once, twice);
        expectSettled (kind, seed, differences);
    }
}

TEST_P (VitalFileRoundTrip, SettlesAfterTheFirstImport)
{
    expectFilesSettle (randomVitalFile, GetParam(), 10, "");
}

TEST_P (VitalFileRoundTrip, WideFilesSettleAfterTheFirstImport)
{
    expectFilesSettle (wideRandomVitalFile, GetParam(), 6, "wide ");
}

INSTANTIATE_TEST_SUITE_P (Shards, VitalFileRoundTrip, ::testing::Range (0, kShards));

TEST (VitalFileRoundTrip, FilesThatMovedOnALongerSearchSettle)
{
    // Files past the suite's count that moved: routes written on levels taking their top past 1
    // (the import scales the levels under it) or under a main volume past Vital's loudest, a part on
    // a route's amount that moves a synced rate by less than a step, a source on a tempo route's
    // amount held at Vital's clamp, a route drawn through a law that a later route moves (an LFO
    // rate onto its tenfold range) or that a power plays along it, a bypassed route on a rate a later
    // route moves or of no amount (on a synced rate at its last step), a Hall of a Vital room
    // smaller than 0.5.
    const struct
    {
        juce::var (*draw) (int);
        const char* kind;
        std::vector<int> seeds;
    } moved[] = { { wideRandomVitalFile, "wide ", { 80, 82, 101, 118, 165, 209, 217, 222, 224, 231, 237, 360, 365, 386, 412, 427, 447, 450, 452, 454, 473 } },
                  { randomVitalFile, "", { 449, 454 } } };
    for (const auto& files : moved)
        for (const int seed : files.seeds)
        {
            const auto drawn = toJson (files.draw (seed), true);
            const auto once = cycle (drawn), twice = cycle (once);
            const auto differences = exportDifferences (parseJson (once), parseJson (twice));
            if (! differences.empty())
                keepMovedFile (files.kind, seed, drawn, once, twice);
            expectSettled (files.kind, seed, differences);
        }
}

TEST (VitalFileRoundTrip, TheSampleKeepsItsSettingsAndRoutes)
{
    // Vital's sample on the oscillator after the last one playing, and on the noise when all three
    // play: the export writes it back with its settings and its routes, and a route on an
    // oscillator Vital does not play is not moved onto the sample.
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, double>> settings;
        std::vector<FileRoute> routes;
        std::vector<std::pair<const char*, const char*>> written;          // the routes the export writes back
    };
    const Case cases[] = {
        { "on oscillator C",
          { { "osc_1_on", 1 }, { "osc_2_on", 1 }, { "osc_3_on", 0 }, { "sample_on", 1 }, { "sample_level", 0.6 }, { "sample_transpose", 5 },
            { "sample_tune", 0.2 }, { "sample_keytrack", 1 }, { "sample_loop", 0 }, { "sample_destination", 3 } },
          { { "lfo_1", "sample_level", 0.3 }, { "macro_control_1", "sample_level", -0.25 }, { "lfo_2", "osc_3_level", 0.4 } },
          { { "lfo_1", "sample_level" }, { "macro_control_1", "sample_level" } } },
        { "on the noise",
          { { "osc_1_on", 1 }, { "osc_2_on", 1 }, { "osc_3_on", 1 }, { "sample_on", 1 }, { "sample_level", 0.5 }, { "sample_pan", 0.4 },
            { "sample_transpose", -7 }, { "sample_tune", -0.3 }, { "sample_keytrack", 1 }, { "sample_loop", 0 }, { "sample_destination", 1 } },
          { { "lfo_1", "sample_pan", 0.3 }, { "lfo_2", "sample_level", -0.4 } },
          { { "lfo_1", "sample_pan" }, { "lfo_2", "sample_level" } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = initWith (c.settings, c.routes);
        const auto once = parseJson (cycle (toJson (file, true)));
        const auto& written = once["settings"];
        EXPECT_EQ (written["sample"]["samples"].toString(), file["settings"]["sample"]["samples"].toString());
        for (const auto& [key, value] : c.settings)
        {
            if (! juce::String (key).startsWith ("osc_"))
            {
                EXPECT_NEAR ((double) written[key], value, 1.0e-4) << key;
            }
        }
        for (size_t i = 0; i < c.written.size(); ++i)
        {
            EXPECT_EQ (written["modulations"][(int) i]["source"].toString(), juce::String (c.written[i].first)) << i;
            EXPECT_EQ (written["modulations"][(int) i]["destination"].toString(), juce::String (c.written[i].second)) << i;
            EXPECT_NEAR ((double) written[juce::Identifier ("modulation_" + juce::String ((int) i + 1) + "_amount")], c.routes[i].amount, 1.0e-4) << i;
        }
        EXPECT_EQ (written["modulations"][(int) c.written.size()]["source"].toString(), "");
        EXPECT_EQ (exportDifferences (once, parseJson (cycle (toJson (once, true)))), "");
    }
}

TEST (VitalFileRoundTrip, ARouteOnASyncedRateKeepsItsSteps)
{
    // A synced rate steps through Vital's tempo lengths, and its first (length 0) plays as the
    // shortest: the route comes back reaching the same lengths at both ends of its source, whether
    // or not another source moves its amount, and settles there.
    struct Case
    {
        const char* name;
        double tempo, amount, power;
        bool bipolar;
        const char* source;
        const char* scaler; // a source on the route's amount
        double scale;
    };
    const Case cases[] = {
        { "both ways, scaled", 5, 0.7043, 3.202, true, "note", "macro_control_2", -0.026 },
        { "both ways", 5, 0.7043, 3.202, true, "note", "", 0.0 },
        { "one way past the top, scaled", 7, 0.7952, 0.0, false, "random_1", "velocity", -0.4462 },
        { "one way down", 9, -0.43, 0.0, false, "lfo_1", "", 0.0 },
    };
    const auto reached = [] (double tempo, double amount, bool bipolar, double input)
    {
        return std::clamp ((int) std::lround (tempo + amount * 12.0 * (bipolar ? input - 0.5 : input)), 0, 12);
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<FileRoute> routes { { c.source, "lfo_2_tempo", c.amount, c.bipolar ? 1.0 : 0.0, c.power } };
        if (*c.scaler != 0)
            routes.push_back ({ c.scaler, "modulation_1_amount", c.scale });
        const auto file = initWith ({ { "lfo_2_sync", 2.0 }, { "lfo_2_tempo", c.tempo } }, routes);

        const auto once = parseJson (cycle (toJson (file, true)));
        const auto& written = once["settings"];
        ASSERT_EQ (written["modulations"][0]["destination"].toString(), "lfo_2_tempo");
        const double amount = written["modulation_1_amount"];
        const bool bipolar = (double) written["modulation_1_bipolar"] > 0.5;
        for (const double input : { 0.0, 1.0 })
            EXPECT_EQ (reached (c.tempo, amount, bipolar, input), reached (c.tempo, c.amount, c.bipolar, input)) << amount;
        EXPECT_EQ (exportDifferences (once, parseJson (cycle (toJson (once, true)))), "");
    }
}

TEST (VitalFileRoundTrip, VoiceFiltersComeBackAsImported)
{
    // The export writes each voice filter the import made as Vital settings that the import reads
    // back as that filter, value for value: a morph on the model whose blend law gives its place,
    // a drive on a model that reaches it, a resonance the calibration reads back, a type that only
    // another style of a model gives.
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, double>> settings;
        std::vector<FileRoute> routes = {};
    };
    const auto filter = [] (double model, double style, double blend, double resonance, double drive = 0.0)
    {
        return std::vector<std::pair<const char*, double>> { { "filter_2_on", 1 },           { "filter_2_model", model },
                                                             { "filter_2_style", style },     { "filter_2_blend", blend },
                                                             { "filter_2_resonance", resonance }, { "filter_2_drive", drive },
                                                             { "filter_2_cutoff", 67.3 } };
    };
    const Case cases[] = {
        { "the analog model between its band and high pass", filter (0, 0, 1.5158, 0.42) },
        { "the digital 24 dB model between its low and band pass", filter (3, 1, 0.61, 0.3) },
        { "the dirty model between its passes, driven", filter (1, 0, 1.23, 0.2, 3) },
        { "the four-pole ladder between its passes", filter (2, 1, 0.7, 0.5) },
        { "the diode between its passes", filter (4, 1, 0.8, 0.35) },
        { "a drive past the analog model's reach", filter (3, 0, 0, 0.3, 12) },
        { "a band pass driven past the digital model's reach", filter (1, 0, 1, 0.3, 18) },
        { "the ladder's notch style at its low pass", filter (2, 2, 0, 0.6, 8) },
        { "the ladder's dual notch style, read as its loud ladder", filter (2, 3, 0, 0.4, 5) },
        { "the digital dual notch style past the analog resonance", filter (3, 3, 0, 0.9, 10) },
        { "the diode's notch style past its calibrated resonance", filter (4, 2, 0, 0.95) },
        { "the ladder's notch style at its notch", filter (2, 2, 1, 0.7) },
        { "a routed blend at a whole pass", filter (0, 0, 1, 0.3), { { "lfo_1", "filter_2_blend", 0.3 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto read = importText (toJson (initWith (c.settings, c.routes), true));
        juce::StringArray notes;
        const auto once = toJson (vitalPresetDocument (read, notes), true);
        EXPECT_EQ (importDifferences (read, importText (once)), "");
        EXPECT_EQ (exportDifferences (parseJson (once), parseJson (cycle (once))), "");
    }
}

TEST (VitalFileRoundTrip, AFilterEffectBlendNearAWholePassSettles)
{
    // The import plays a blend within 0.01 of a whole pass as that pass: one just outside comes
    // back where it was, one at the edge as the pass, and neither moves again.
    for (const double blend : { 0.005, 0.011, 0.989, 1.985, 1.99, 1.995 })
        for (const int model : { 0, 3 })
        {
            SCOPED_TRACE (juce::String (blend) + " model " + juce::String (model));
            const auto file = initWith ({ { "filter_fx_on", 1.0 }, { "filter_fx_model", model }, { "filter_fx_blend", blend } }, {});
            const auto once = parseJson (cycle (toJson (file, true)));
            EXPECT_NEAR ((double) once["settings"]["filter_fx_blend"], blend, 0.0101);
            EXPECT_EQ (exportDifferences (once, parseJson (cycle (toJson (once, true)))), "");
        }
}

TEST (VitalFileRoundTrip, FilesThatMovedOnceSettle)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, double>> settings;
        std::vector<FileRoute> routes;
    };
    const Case cases[] = {
        // The import plays the drive at its top: a route up from there moves nothing.
        { "a route on a drive read at its top",
          { { "filter_1_on", 1 }, { "filter_1_model", 4 }, { "filter_1_style", 3 }, { "filter_1_drive", 18.87 }, { "filter_1_blend", 1.07 },
            { "filter_1_cutoff", 105.3 } },
          { { "velocity", "filter_1_drive", 0.117, 0, 0 } } },
        // The unison's level follows a route on its spread from the level at full velocity.
        { "a unison spread route beside velocity tracking",
          { { "osc_2_on", 1 }, { "osc_1_level", 0.23 }, { "osc_2_level", 0.54 }, { "osc_1_unison_voices", 8 }, { "osc_2_unison_voices", 4 },
            { "velocity_track", 0.82 } },
          { { "random", "osc_1_stereo_spread", -0.25, 1, 0 }, { "macro_control_2", "osc_1_level", 0.85, 0, 0 } } },
        // A route on a unison's blend that passes its end.
        { "a unison blend route past its end",
          { { "osc_2_on", 1 }, { "osc_2_level", 0.68 }, { "osc_2_unison_voices", 7 }, { "osc_2_unison_blend", 0.952 }, { "osc_2_stereo_spread", 0.44 } },
          { { "lfo_4", "osc_2_unison_blend", -0.52, 1, 1.17 } } },
        // A drawn jump on a level: the ramp written for it reaches no higher than the jump, so the
        // import makes the same room for it.
        { "a drawn jump on a loud level", { { "osc_1_level", 0.7 } }, { { "lfo_1", "osc_1_level", 1.0, 0, 0, jumpMapping() } } },
        { "a drawn jump on a quiet level", { { "osc_1_level", 0.3 } }, { { "lfo_1", "osc_1_level", 1.0, 0, 0, jumpMapping() } } },
        { "a drawn jump half way", { { "osc_1_level", 0.6 } }, { { "lfo_1", "osc_1_level", 0.5, 0, 0, jumpMapping() } } },
        { "a drawn jump under a quiet level", { { "osc_1_level", 0.035 } }, { { "lfo_1", "osc_1_level", 1.0, 0, 0, jumpMapping() } } },
        // A drawn route the import reads straight between its law's ends (a unison's blend).
        { "a drawn route on a unison's blend",
          { { "osc_2_on", 1 }, { "osc_2_unison_voices", 4 } },
          { { "macro_control_2", "osc_2_unison_blend", 0.808, 0, 3.757, drawnMapping ({ 0.0, 1.0, 0.1887, 0.5404, 1.0, 0.0 }) } } },
        // Synced rates: a drawn route held at the last step, a step narrower than the fit's grid,
        // and a drawn route beside one a source on its amount scales (both read straight).
        { "a drawn route past a synced rate's last step",
          { { "lfo_4_sync", 2 }, { "lfo_4_tempo", 8 } },
          { { "mod_wheel", "lfo_4_tempo", 0.524, 0, 0, drawnMapping ({ 0.0, 0.55, 0.342, 0.55, 0.342, 0.0412, 1.0, 0.0412 }) } } },
        { "a narrow step of a synced rate", { { "lfo_2_sync", 3 }, { "lfo_2_tempo", 9 } }, { { "random_1", "lfo_2_tempo", -0.624 } } },
        { "a drawn route on a synced rate beside a scaled one",
          { { "lfo_2_sync", 1 }, { "lfo_2_tempo", 9 } },
          { { "note", "lfo_2_tempo", 0.1798, 0, 0, drawnMapping ({ 0.0, 1.0, 0.1583, 0.2648, 1.0, 0.0 }) }, { "env_2", "modulation_1_amount", -0.2297 } } },
        // A free LFO rate that a source on a route's amount takes past 100 Hz, beside the route's
        // own amount down: the own routes reach there apart, as the export writes them back.
        { "an LFO rate a scaled route takes past 100 Hz",
          { { "lfo_1_sync", 0 }, { "lfo_1_frequency", 2.5 } },
          { { "lfo_2", "lfo_1_frequency", -0.6 }, { "macro_control_1", "modulation_1_amount", 0.5 } } },
        // A cutoff route that the cutoff's end holds still takes no filter routes along.
        { "a cutoff route held still",
          { { "filter_2_on", 1 }, { "filter_2_model", 3 }, { "filter_2_blend", 1.868 }, { "filter_2_cutoff", 93.48 }, { "filter_2_keytrack", -0.835 },
            { "filter_2_resonance", 0.325 } },
          { { "env_4", "filter_2_cutoff", 0.0857, 0, -1.743 } } },
        // A compressor band's threshold further from the others' than the own bands reach apart
        // (below its lower threshold or not); in the high band mode, from the middle band's.
        { "a compressor band's upper threshold below its lower one",
          { { "compressor_on", 1 }, { "compressor_band_upper_threshold", -73.94 } }, {} },
        { "the low band's upper threshold below its lower one",
          { { "compressor_on", 1 }, { "compressor_low_upper_threshold", -73.94 } }, {} },
        { "the high band's upper threshold below its lower one",
          { { "compressor_on", 1 }, { "compressor_high_upper_threshold", -73.94 } }, {} },
        { "a compressor band's thresholds far below the others'",
          { { "compressor_on", 1 }, { "compressor_band_upper_threshold", -73.94 }, { "compressor_band_lower_threshold", -80 } }, {} },
        { "the high band mode's high band far below its middle band",
          { { "compressor_on", 1 }, { "compressor_enabled_bands", 2 }, { "compressor_high_upper_threshold", -73.94 } }, {} },
        // The EQ's middle band, flat, under a route on its gain that the export leaves out.
        { "a flat EQ middle band under a route on its gain",
          { { "eq_on", 1 }, { "eq_band_resonance", 0.694 } }, { { "lfo_1", "eq_band_gain", 0.5 } } },
        // The chorus's longer delay shorter than Init's first, the first delay the longer or not.
        { "a chorus's delays both under Init's first",
          { { "chorus_on", 1 }, { "chorus_delay_1", -9.2 }, { "chorus_delay_2", -10 } }, {} },
        { "a chorus's second delay the longer, under Init's first",
          { { "chorus_on", 1 }, { "chorus_delay_1", -9.4 }, { "chorus_delay_2", -9.02 } }, {} },
        // Envelope 1's steep decay power over a low sustain: the bend it comes back as gives it back.
        { "a steep decay power over a low sustain", { { "env_1_decay_power", -10.4 }, { "env_1_sustain", 0.256 } }, {} },
        // A sine fold's drive past the own top under Vital's lowest volume.
        { "a sine fold under the main volume at 0",
          { { "distortion_on", 1 }, { "distortion_type", 3 }, { "distortion_drive", 12 }, { "volume", 0 } }, {} },
        // Synced tempo routes: a source on the amount that moves it within one step, beside routes
        // the export leaves out; a drawn route whose amounts play one route over a stretch.
        { "a source on a synced route's amount that moves it within a step",
          {}, { { "lfo_5", "lfo_1_tempo", 1 }, { "env_3", "modulation_1_amount", -0.02 } } },
        { "a source on a synced route's amount, the route past the tempo's end",
          { { "lfo_4_tempo", 12 } }, { { "macro_control_4", "modulation_2_amount", 0.3 }, { "lfo_5", "lfo_4_tempo", -1 } } },
        // A route its law clamps or steps past a small amount, a source on its amount: written past
        // the amount that would fold into the source's route, where it plays the same.
        { "a source on a synced route's amount, the route clamped at the tempo's end",
          { { "lfo_8_tempo", 11 } }, { { "velocity", "modulation_2_amount", -0.2 }, { "lfo_2", "lfo_8_tempo", 1 } } },
        { "a source on a drawn drive route's amount, the route clamped at the drive's top",
          { { "filter_2_on", 1 }, { "filter_2_model", 1 }, { "filter_2_style", 1 }, { "filter_2_blend", 0.5 }, { "filter_2_drive", 13 } },
          { { "lfo_1", "modulation_2_amount", -1 }, { "lfo_5", "filter_2_drive", 1, 0, 0, drawnMapping ({ 0.0, 0.0, 1.0, 1.0 }) } } },
        { "a drawn route on a synced tempo",
          { { "lfo_7_tempo", 6 } }, { { "env_3", "lfo_7_tempo", 0.72, 0, 5.63, drawnMapping ({ 0.0, 1.0, 0.0, 0.0, 0.0, 0.65, 1.0, 1.0 }) } } },
        // A transpose route beside a voice transpose near its end.
        { "a transpose route beside a voice transpose near its end",
          { { "osc_2_on", 1 }, { "voice_transpose", -47 } }, { { "lfo_1", "osc_2_transpose", -0.3 } } },
        // A route at 0 that a source scales, written after another route: its parts come back in place.
        { "a scaled route at 0 after another route",
          {}, { { "lfo_3", "filter_1_cutoff", -1 }, { "macro_control_4", "filter_2_mix", 1 }, { "lfo_2", "modulation_4_amount", 1 },
                { "lfo_3", "filter_1_cutoff", 0 } } },
        // Envelope 5 on a free LFO whose rate a scaled route moves.
        { "envelope 5 on the random generator a scaled route moves",
          {}, { { "env_2", "random_2_frequency", -1 }, { "env_5", "eq_band_gain", -1 }, { "lfo_1", "modulation_1_amount", 1 } } },
        // A drawn route on a cutoff, whose resonance route the import makes along.
        { "a drawn cutoff route", { { "filter_2_on", 1 } }, { { "slide", "filter_2_cutoff", 0.15, 0, 0, drawnMapping ({ 0.0, 1.0, 1.0, 0.1 }) } } },
        // A drawn route on a unison's blend, whose level route the import makes along.
        { "a drawn route on a unison's blend under a narrowed stereo routing",
          { { "osc_2_level", 0.3 }, { "osc_2_on", 1 }, { "osc_2_stereo_spread", 0.5 }, { "osc_2_unison_voices", 5 }, { "stereo_routing", 0.5 } },
          { { "env_3", "osc_2_unison_blend", 1, 1, 0, drawnMapping ({ 0.0, 1.0, 1.0, 0.1, 1.0, 1.0 }) } } },
        // Stepped and curved laws with sources on their routes' amounts, one source routed twice.
        { "an LFO's tempo routed twice from one source, a source on the second's amount",
          {}, { { "lfo_6", "lfo_5_tempo", 0.3 }, { "lfo_6", "lfo_5_tempo", 0.2 }, { "note", "modulation_2_amount", 0.25 } } },
        { "a macro on an LFO's tempo, a source on its amount",
          {}, { { "macro_control_3", "lfo_8_tempo", 0.4 }, { "lfo_2", "modulation_1_amount", 0.3 } } },
        { "a unison's blend route, one source twice on its amount",
          { { "osc_1_unison_voices", 4 } },
          { { "lfo_5", "osc_1_unison_blend", 0.1 }, { "lfo_3", "modulation_1_amount", -0.3 }, { "lfo_3", "modulation_1_amount", 0.2 } } },
        { "a sustain routed twice from one source, a source on the second's amount",
          {}, { { "slide", "env_2_sustain", 0.3 }, { "slide", "env_2_sustain", 0.4, 1 }, { "env_4", "modulation_2_amount", 0.2 } } },
        { "pressure and the pitch wheel on route amounts",
          {}, { { "lfo_1", "filter_1_cutoff", 0.2 }, { "aftertouch", "modulation_1_amount", 0.2038 }, { "lfo_2", "filter_2_cutoff", 0.2 },
                { "pitch_wheel", "modulation_3_amount", 0.2038 } } },
        // A stereo cutoff route past what the filter's spread plays, a source on its amount.
        { "a stereo cutoff route with a source on its amount",
          {}, { { "pitch_wheel", "filter_1_cutoff", 0.7868, 0, 0, {}, 1 }, { "velocity", "modulation_1_amount", 0.5816 } } },
        // A one-way cutoff route with a source on its amount under a partial key track: the key
        // track comes back as one, not as a route from the note.
        { "a scaled cutoff route under a partial key track",
          { { "filter_1_on", 1 }, { "filter_1_keytrack", 0.5 } },
          { { "aftertouch", "filter_1_cutoff", 0.9521 }, { "random_1", "modulation_1_amount", 0.6278 } } },
        // A transpose past the oscillator's reach: its nearest, then held.
        { "a transpose far past Vital's range", { { "osc_1_transpose", 128 } }, {} },
        { "a voice transpose far past Vital's range", { { "voice_transpose", -200 } }, {} },
        // Two sources on one amount that pass Vital's largest together.
        { "two sources on an amount past Vital's largest together",
          { { "filter_1_on", 1 } }, { { "lfo_1", "filter_1_cutoff", 0.4 }, { "macro_control_1", "modulation_1_amount", 0.5 },
                                      { "macro_control_2", "modulation_1_amount", 0.2 } } },
        // A powered route on the chorus's mix, read along the chorus's law: written back at its
        // own power and amount.
        { "a powered route on the chorus's mix beside a bipolar one",
          { { "chorus_on", 1 }, { "chorus_dry_wet", 0.2341 } },
          { { "random", "chorus_dry_wet", 0.2077, 1 }, { "lfo_2", "chorus_dry_wet", -0.4566, 0, -2.976 } } },
        // A cutoff stored far below its range under a macro route: the route from the range's end.
        { "a cutoff stored far past its range under a route", { { "filter_1_on", 1 }, { "filter_1_cutoff", -1.0e300 }, { "macro_control_1", 1 } },
          { { "macro_control_1", "filter_1_cutoff", 0.4 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto once = cycle (toJson (initWith (c.settings, c.routes), true));
        EXPECT_EQ (exportDifferences (parseJson (once), parseJson (cycle (once))), "");
    }
}

TEST (VitalFileRoundTrip, VoiceSettingsComeBackAsImported)
{
    // The sound a file imports as comes back from its export setting for setting (import (E1) is
    // import (V)), and E1 settles; E1 writes the settings given as `written` as V holds them.
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, double>> settings;
        std::vector<std::pair<const char*, double>> written = {};
    };
    const Case cases[] = {
        // The routing narrows only the unisons the file holds: not an oscillator that is off, nor
        // the one that plays the sample.
        { "a narrowed stereo routing beside an oscillator off and the sample",
          { { "stereo_routing", 0.4 }, { "osc_1_unison_voices", 4 }, { "osc_1_stereo_spread", 0.7 }, { "osc_3_on", 0 }, { "sample_on", 1 } } },
        // Levels scaled down for a loud unison: an oscillator that is off keeps its own level.
        { "levels scaled beside an oscillator off", { { "osc_1_level", 1.0 }, { "osc_1_unison_voices", 3 }, { "osc_1_unison_blend", 0.2 } } },
        // Envelope 1's powers between the fit's steps.
        { "envelope 1's powers between steps",
          { { "env_1_attack_power", 3.3 }, { "env_1_decay_power", -7.3 }, { "env_1_sustain", 0.4 }, { "env_1_release_power", 5.7 } } },
        // Velocity tracking comes back as itself, after the route of a partial key track.
        { "velocity tracking beside a partial key track",
          { { "osc_2_on", 1 }, { "osc_2_level", 0.4 }, { "velocity_track", 0.6 }, { "filter_2_on", 1 }, { "filter_2_keytrack", 0.38 } },
          { { "velocity_track", 0.6 }, { "osc_2_level", 0.4 } } },
        // ... and on the sample played by the noise, which it scales too.
        { "velocity tracking with the sample on the noise",
          { { "osc_2_on", 1 }, { "osc_3_on", 1 }, { "sample_on", 1 }, { "sample_level", 0.6 }, { "velocity_track", 0.85 } },
          { { "velocity_track", 0.85 }, { "sample_level", 0.6 } } },
        // Vital's loudest main volume over levels scaled down: the levels take what it cannot.
        { "a loud main volume over levels scaled down",
          { { "osc_1_level", 1.0 }, { "osc_1_unison_voices", 3 }, { "osc_1_unison_blend", 0.2 }, { "volume", 7300 } } },
        // Vital's lowest main volume, which the import plays 83 dB down.
        { "the main volume at Vital's lowest", { { "volume", 0 } }, { { "volume", 0 } } },
        // Warps by the sample, on an oscillator and on the noise.
        { "frequency modulation by the sample on an oscillator",
          { { "osc_1_distortion_type", 9 }, { "osc_1_distortion_amount", 0.6 }, { "sample_on", 1 } }, { { "osc_1_distortion_type", 9 } } },
        { "ring modulation by the sample on the noise",
          { { "osc_2_on", 1 }, { "osc_3_on", 1 }, { "osc_1_distortion_type", 12 }, { "osc_1_distortion_amount", 0.7 }, { "sample_on", 1 } },
          { { "osc_1_distortion_type", 12 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto drawn = toJson (initWith (c.settings, {}), true);
        const auto once = cycle (drawn);
        EXPECT_EQ (importDifferences (importText (drawn), importText (once)), "");
        EXPECT_EQ (exportDifferences (parseJson (once), parseJson (cycle (once))), "");
        for (const auto& [key, value] : c.written)
            EXPECT_NEAR ((double) parseJson (once)["settings"][key], value, 1.0e-5) << key;
    }
}

TEST (VitalFileRoundTrip, ARouteScaledByASourceComesBackAsStored)
{
    // A source on a route's amount scales the route. The export writes it as Vital files store it:
    // the route (at 0 where it plays only scaled) and the source on its amount, so E1 holds still
    // where the source is at 0; Nemra reads E1 as it read V, and E1 settles. Where the source takes
    // the amount past Vital's largest, the import holds the route there from the source's knee on;
    // on a level, where the import made room for the route, E1's route reaches less than Vital's
    // largest amount, so its source draws the knee as its mapping.
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, double>> settings;
        std::vector<FileRoute> routes;
    };
    const Case cases[] = {
        { "a level, the route at 0", { { "osc_1_level", 0.64 } }, { { "lfo_1", "osc_1_level", 0.0 }, { "macro_control_1", "modulation_1_amount", 0.59 } } },
        { "a unison's level, the route at 0",
          { { "osc_1_level", 0.64 }, { "osc_1_unison_voices", 5 } },
          { { "lfo_1", "osc_1_level", 0.0 }, { "macro_control_1", "modulation_1_amount", 0.59 } } },
        { "levels and the sample, beside the macro's own routes",
          { { "osc_2_on", 1 }, { "sample_on", 1 }, { "osc_1_level", 0.64 }, { "osc_2_level", 0.5 }, { "sample_level", 0.4 } },
          { { "lfo_1", "osc_1_level", 0.0 }, { "lfo_1", "osc_2_level", 0.0 }, { "lfo_1", "sample_level", 0.0 },
            { "macro_control_1", "modulation_1_amount", 0.59 }, { "macro_control_1", "modulation_2_amount", 0.51 },
            { "macro_control_1", "modulation_3_amount", 0.43 }, { "macro_control_1", "osc_1_level", 0.2 },
            { "macro_control_1", "osc_2_level", 0.15 }, { "macro_control_1", "sample_level", -0.1 } } },
        { "a level, the route's own amount kept", { { "osc_1_level", 0.5 } }, { { "lfo_1", "osc_1_level", 0.3 }, { "mod_wheel", "modulation_1_amount", 0.2 } } },
        { "a cutoff, the route at 0",
          { { "filter_1_on", 1 }, { "filter_1_cutoff", 60 } },
          { { "lfo_1", "filter_1_cutoff", 0.0 }, { "macro_control_1", "modulation_1_amount", 0.59 } } },
        { "a cutoff, a small amount folded in",
          { { "filter_1_on", 1 }, { "filter_1_cutoff", 60 } },
          { { "lfo_1", "filter_1_cutoff", 0.05 }, { "macro_control_1", "modulation_1_amount", 0.3 } } },
        { "a cutoff, two sources on the amount",
          { { "filter_1_on", 1 }, { "filter_1_cutoff", 70 } },
          { { "lfo_1", "filter_1_cutoff", 0.0 }, { "macro_control_1", "modulation_1_amount", 0.3 }, { "mod_wheel", "modulation_1_amount", -0.2 } } },
        { "a cutoff, both ways, two sources beside the route's own amount",
          { { "filter_1_on", 1 }, { "filter_1_cutoff", 70 } },
          { { "lfo_2", "filter_1_cutoff", 0.4, 1 }, { "velocity", "modulation_1_amount", 0.25 }, { "aftertouch", "modulation_1_amount", 0.1 } } },
        { "a decay time, the route at 0", { { "env_2_decay", 0.8 } }, { { "env_3", "env_2_decay", 0.0 }, { "velocity", "modulation_1_amount", 0.4 } } },
        { "an attack time, the route's own amount kept", { { "env_1_attack", 0.5 } }, { { "lfo_3", "env_1_attack", -0.3, 0, 2.0 }, { "mod_wheel", "modulation_1_amount", 0.3 } } },
    };
    const auto scalers = [] (const juce::var& file)
    {
        int count = 0;
        for (const auto& m : *file["settings"]["modulations"].getArray())
            count += m["destination"].toString().startsWith ("modulation_") ? 1 : 0;
        return count;
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto v = initWith (c.settings, c.routes);
        auto read = importText (toJson (v, true));
        juce::StringArray notes;
        const auto once = parseJson (toJson (vitalPresetDocument (read, notes), true));
        EXPECT_EQ (exportDifferences (once, parseJson (cycle (toJson (once, true)))), "");
        // An oscillator that is off keeps no level in the file.
        auto readBack = importText (toJson (once, true));
        for (int i = 0; i < 3; ++i)
            if (patchParam (read, ModuleType::osc, i, "enable") < 0.5f)
                patchParam (readBack, ModuleType::osc, i, "level") = patchParam (read, ModuleType::osc, i, "level");
        EXPECT_EQ (importDifferences (read, readBack), "");
        EXPECT_EQ (scalers (once), scalers (v));

        // A route V stores at 0 comes back at 0: nothing of it plays while its sources rest at 0.
        const auto& written = once["settings"];
        for (int k = 1; k <= (int) c.routes.size(); ++k)
        {
            const auto& entry = written["modulations"][k - 1];
            const auto destination = entry["destination"].toString();
            if (destination.startsWith ("modulation_"))
            {
                const double host = written[juce::Identifier (destination)];
                const auto& original = c.routes[(size_t) destination.substring (11).getIntValue() - 1];
                if (original.amount == 0.0)
                {
                    EXPECT_EQ (host, 0.0) << destination;
                }
            }
        }
    }
}

TEST (VitalFileRoundTrip, TheSampleOnAnOscillatorKeepsItsPanAndPitchRoutes)
{
    // The oscillator that plays Vital's sample takes its pan, narrowed once by the stereo routing as
    // every oscillator's pan, and the routes on its pan and transpose; the export writes them back.
    struct Case
    {
        const char* name;
        int osc; // the oscillator that plays the sample
        double routing, pan;
    };
    const Case cases[] = {
        { "on oscillator B", 1, 1.0, 0.2 },
        { "on oscillator C, narrowed", 2, 0.5, -0.4 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto turn = vitalStereoRouting (c.routing);
        const double width = turn.side / turn.centre;
        const std::vector<FileRoute> routes { { "lfo_1", "sample_pan", 0.3 }, { "lfo_2", "sample_transpose", -0.25, 1.0 } };
        const auto file = initWith ({ { "osc_1_on", 1 }, { "osc_2_on", c.osc == 2 ? 1.0 : 0.0 }, { "osc_3_on", 0 }, { "sample_on", 1 },
                                      { "sample_pan", c.pan }, { "sample_transpose", 7 }, { "stereo_routing", c.routing } },
                                    routes);

        const auto p = importText (toJson (file, true));
        EXPECT_NEAR (patchParam (p, ModuleType::osc, c.osc, "pan"), 50.0 * width * c.pan, 1.0e-4);
        // Own route amounts: the pan's 0.3 of Vital's -1..1, narrowed; the transpose's 0.25 of 96
        // semitones each way, on the coarse's 128.
        const auto& registry = paramRegistry();
        const struct { ModSource source; const char* id; double amount; } own[] = {
            { modsrc::lfo1, "pan", 30.0 * width }, { modsrc::lfo1 + 1, "coarse", -100.0 * 24.0 / 128.0 } };
        for (const auto& o : own)
        {
            const int dest = registry.valueIndex (ModuleType::osc, c.osc, paramIndexInModule (ModuleType::osc, o.id));
            const auto slot = std::find_if (p.modSlots.begin(), p.modSlots.end(),
                                            [&] (const ModSlot& m) { return m.source == o.source && m.dest == dest; });
            ASSERT_NE (slot, p.modSlots.end()) << o.id;
            EXPECT_NEAR (patchParam (p, ModuleType::mod, (int) (slot - p.modSlots.begin()), "amount"), o.amount, 1.0e-3) << o.id;
        }

        const auto once = parseJson (cycle (toJson (file, true)));
        const auto& written = once["settings"];
        EXPECT_NEAR ((double) written["sample_pan"], width * c.pan, 1.0e-5);
        EXPECT_NEAR ((double) written["sample_transpose"], 7.0, 1.0e-9);
        for (int i = 0; i < 2; ++i)
        {
            EXPECT_EQ (written["modulations"][i]["source"].toString(), juce::String (routes[(size_t) i].source)) << i;
            EXPECT_EQ (written["modulations"][i]["destination"].toString(), juce::String (routes[(size_t) i].destination)) << i;
        }
        EXPECT_NEAR ((double) written["modulation_1_amount"], 0.3 * width, 1.0e-4);
        EXPECT_NEAR ((double) written["modulation_2_amount"], -0.25, 1.0e-4);
        EXPECT_EQ ((double) written["modulation_2_bipolar"], 1.0);
        EXPECT_EQ (exportDifferences (once, parseJson (cycle (toJson (once, true)))), "");
    }
}

TEST (VitalFileRoundTrip, ARouteOnEnvelopeOnesSustainKeepsItsDecay)
{
    // Vital bends envelope 1's decay towards the sustain its routes give it; the own decay keeps
    // one bend. Where one bend plays every sustain of the routes' travel within 1 dB of that
    // sustain's best, the import takes it; else it keeps the bend of the stored sustain and says
    // so. The export gives the power back: a second round trip moves nothing.
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, double>> settings;
        std::vector<FileRoute> routes;
        float bend; // decCurve as imported
        bool noted; // the bend of the stored sustain, with the note
    };
    const Case cases[] = {
        // Init's decay power (-12) from 0.5 down to 0 over the notes: no bend follows it there.
        { "a short decay, note down to 0", { { "env_1_sustain", 0.5 }, { "env_1_decay", 0.3 } }, { { "note", "env_1_sustain", -1.0 } }, 94.5f, true },
        { "Init's decay, note down to 0", { { "env_1_sustain", 0.5 } }, { { "note", "env_1_sustain", -1.0 } }, 94.5f, true },
        { "both ways", { { "env_1_sustain", 0.5 }, { "env_1_decay_power", -2.0 } }, { { "lfo_1", "env_1_sustain", 0.6, 1.0 } }, 66.0f, false },
        { "both ways, a source on its amount",
          { { "env_1_sustain", 0.4 }, { "env_1_decay_power", -2.0 } },
          { { "lfo_1", "env_1_sustain", 0.4, 1.0 }, { "velocity", "modulation_1_amount", -0.3 } }, 66.0f, false },
        { "no route", { { "env_1_sustain", 0.5 }, { "env_1_decay_power", -2.0 } }, {}, 63.0f, false },
    };
    const int decCurve = paramRegistry().valueIndex (ModuleType::env, 0, paramIndexInModule (ModuleType::env, "decCurve"));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = toJson (initWith (c.settings, c.routes), true);
        const auto imported = importText (file);
        EXPECT_EQ (imported.values[(size_t) decCurve], c.bend);
        const auto said = imported.notes.joinIntoString ("\n");
        EXPECT_EQ (said.contains ("Envelope 1: the decay keeps its shape for the stored sustain"), c.noted) << said;
        if (c.noted)
        {
            EXPECT_TRUE (imported.notes.contains ("Envelope 1: the decay keeps its shape for the stored sustain; in Vital it bends "
                                                  "towards the sustain that the route from note moves it to")) << said;
            EXPECT_EQ (c.bend, importText (toJson (initWith (c.settings, {}), true)).values[(size_t) decCurve]);
        }

        const auto once = cycle (file);
        if (c.routes.empty()) // as ever
        {
            EXPECT_EQ ((double) parseJson (once)["settings"]["env_1_decay_power"], fitVitalEnvelopePower (0.5, 1, c.bend));
        }
        EXPECT_EQ (exportDifferences (parseJson (once), parseJson (cycle (once))), "");
    }

    // An own sound with a route on envelope 1's sustain settles too.
    auto sound = makeInitPatch();
    patchParam (sound, ModuleType::env, 0, "sustain") = 0.6f;
    patchParam (sound, ModuleType::env, 0, "decCurve") = 72.0f;
    sound.modSlots[0].source = modsrc::velocity;
    sound.modSlots[0].dest = paramRegistry().valueIndex (ModuleType::env, 0, paramIndexInModule (ModuleType::env, "sustain"));
    patchParam (sound, ModuleType::mod, 0, "amount") = -40.0f;
    juce::StringArray notes;
    const auto first = toJson (vitalPresetDocument (sound, notes), true);
    EXPECT_EQ (exportDifferences (parseJson (first), parseJson (cycle (first))), "");
}


} // namespace vitalFileRoundTripTests

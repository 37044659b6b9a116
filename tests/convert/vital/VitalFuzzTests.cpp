/*
 * Feeds generated JSON to the Vital wavetable readers and to the preset importer, and checks that
 * what comes out is finite, in range and bounded in size. One generator, started from a seed,
 * supplies the draws of a round, so the seed alone fixes its input. The first test rebuilds a
 * wavetable, then goes on drawing from the same generator for a morph, a modifier, an LFO line and
 * sample data. The second fills a settings object with random keys and modulations, writes it as
 * text and imports it. Adding, removing or reordering a draw changes what follows it for a given
 * seed.
 */
#include <gtest/gtest.h>

#include "convert/vital/VitalImport.h"
#include "convert/vital/VitalModifiers.h"
#include "convert/vital/VitalShapes.h"
#include "convert/vital/VitalWarps.h"
#include "convert/vital/VitalWavetable.h"
#include "engine/sample/SampleImport.h"
#include "tests/TestSupport.h"
#include "tests/convert/vital/VitalTestSupport.h"

#include <limits>

namespace vitalFuzzTests
{

using namespace nemra;
using namespace nemra::test;

namespace
{

/** Random JSON for the wavetable readers: known keys with values of any kind, extreme numbers
    and Base64 texts of random bytes. */
class VarMaker
{
public:
    explicit VarMaker (juce::int64 seed) : random (seed) {}

    // One draw in four takes a listed extreme and one in four a whole number from -300 to 299,
    // stored as an integer rather than a double. The remaining half scale a mantissa between -0.5
    // and 0.5 by a power of ten from -2 to 5, so they stay within 50000 either way.
    juce::var number()
    {
        static const double extremes[] = { 0.0, -1.0, 1.0, 0.5, 256.0, 1.0e300, -1.0e300, 1.0e-300, 2047.0, 65536.0,
                                           std::numeric_limits<double>::infinity(),
                                           -std::numeric_limits<double>::infinity(),
                                           std::numeric_limits<double>::quiet_NaN() };
        switch (random.nextInt (4))
        {
            case 0: return extremes[random.nextInt ((int) std::size (extremes))];
            case 1: return random.nextInt (600) - 300;
            default:
            {
                // Drawn one by one: the operands of * are evaluated in no fixed order.
                const double mantissa = random.nextDouble() - 0.5;
                return mantissa * std::pow (10.0, random.nextInt (8) - 2);
            }
        }
    }

    juce::var base64()
    {
        // Half of the blocks hold 0 to 63 bytes, the others 0 to 8999, so empty data and odd byte
        // counts turn up too.
        juce::MemoryBlock bytes ((size_t) random.nextInt (random.nextBool() ? 64 : 9000));
        random.fillBitsRandomly (bytes.getData(), bytes.getSize());
        auto text = juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
        // The asterisk lies outside the Base64 alphabet, so about one text in eight is malformed
        // wherever it held an A. A text without that letter stays valid.
        if (random.nextInt (8) == 0)
            text = text.replaceCharacter ('A', '*');
        return text;
    }

    // Depth limits the recursion: from depth 2 on the draw covers just the five cases without
    // nesting, so a value holds at most two containers inside each other. Raising the 5 would let
    // the nesting run on.
    juce::var anything (int depth = 0)
    {
        switch (random.nextInt (depth > 1 ? 5 : 7))
        {
            case 0: return {};
            case 1: return random.nextBool();
            case 2: return "text";
            case 3: return base64();
            case 4: return number();
            // The elements of a braced list are evaluated from left to right, so these draws keep
            // a fixed order, unlike the arguments of an ordinary call.
            case 5: return array ({ anything (depth + 1), number(), number() });
            default: return object ({ { "points", anything (depth + 1) } });
        }
    }

    // With mostlyNumber, three draws in four go straight to number() and the rest to anything(),
    // which yields a number in one case of seven itself: 3/4 + 1/4 * 1/7, about 79 in 100. Without
    // it the short circuit skips the first draw altogether.
    juce::var value (bool mostlyNumber = true)
    {
        return mostlyNumber && random.nextInt (4) != 0 ? number() : anything();
    }

    // Points are a flat list, two entries for each of 0 to 11 points, and the powers are drawn
    // without regard to that count, so the two lists seldom match in length.
    juce::var line()
    {
        juce::Array<juce::var> points, powers;
        const int count = random.nextInt (12);
        // The bound is drawn again at each check, but that matters just at the end: with a count
        // of 3 the list gets 6 entries, or 7 if the draw at i = 6 gives 1. An odd length leaves
        // the last point without its second half.
        for (int i = 0; i < 2 * count + random.nextInt (2); ++i)
            points.add (value());
        // Here too the bound is redrawn on each pass, so going on gets less likely as i grows:
        // more than half of the lists end with fewer than four powers, and 13 is the most
        // possible.
        for (int i = 0; i < random.nextInt (14); ++i)
            powers.add (value());
        return object ({ { "points", points }, { "powers", powers }, { "smooth", value (false) } });
    }

    juce::var keyframe()
    {
        auto k = object ({ { "position", value() } });
        // The pointer refers to the object that k holds, so properties set through it appear in
        // the returned value.
        auto* o = k.getDynamicObject();
        static const char* keys[] = { "wave_data", "start_position", "fold_boost", "horizontal_power", "vertical_power",
                                      "phase", "mix", "cutoff", "shape", "left_position", "right_position" };
        // Apart from the position, each key is present in about one keyframe in three, so readers
        // meet many combinations of missing keys. The string_view makes the comparison go by
        // characters; comparing the bare pointers would go by address.
        for (const auto* key : keys)
            if (random.nextInt (3) == 0)
                o->setProperty (key, std::string_view (key) == "wave_data" ? base64() : value());
        if (random.nextInt (3) == 0)
            o->setProperty ("line", line());
        // A whole line is generated and just its points are kept; the discarded powers still use
        // up draws.
        if (random.nextInt (3) == 0)
            o->setProperty ("points", line()["points"]);
        return k;
    }

    juce::var component (bool source)
    {
        // Both lists hold a name that belongs in the other position, "Wave Folder" among the
        // sources and "Wave Source" among the modifiers, and a source can also have an empty type.
        static const char* sources[] = { "Wave Source", "Line Source", "Audio File Source", "Wave Folder", "" };
        static const char* modifiers[] = { "Wave Folder", "Wave Warp", "Phase Shift", "Frequency Filter", "Wave Window",
                                           "Slew Limiter", "Wave Source" };
        juce::Array<juce::var> keyframes;
        // The count is drawn once, in the initialiser, and gives 0 to 3 keyframes, so a component
        // without keyframes is among the cases.
        for (int i = random.nextInt (4); i > 0; --i)
            keyframes.add (keyframe());
        // The 5 and 7 are the lengths of the two lists above and have to change with them: too
        // small and the last names are never drawn, too large and the read runs past the end.
        auto c = object ({ { "type", source ? sources[random.nextInt (5)] : modifiers[random.nextInt (7)] },
                           { "keyframes", keyframes } });
        auto* o = c.getDynamicObject();
        static const char* keys[] = { "interpolation_style", "interpolation", "window_size", "style", "window_shape",
                                      "horizontal_asymmetric", "vertical_asymmetric", "normalize" };
        for (const auto* key : keys)
            if (random.nextInt (3) == 0)
                o->setProperty (key, value());
        if (random.nextInt (2) == 0)
            o->setProperty ("audio_file", base64());
        return c;
    }

    juce::var wavetable()
    {
        juce::Array<juce::var> groups;
        // Counting down to 0 inclusive gives one to three groups, so the list of groups is never
        // empty.
        for (int g = random.nextInt (3); g >= 0; --g)
        {
            // Each group starts with one source, followed by up to two modifiers.
            juce::Array<juce::var> components { component (true) };
            for (int c = random.nextInt (3); c > 0; --c)
                components.add (component (false));
            groups.add (object ({ { "components", components } }));
        }
        return object ({ { "groups", groups }, { "remove_all_dc", value (false) }, { "full_normalize", value (false) } });
    }

    juce::Random random;
};

// Stops at the first NaN or infinity; a table without samples counts as finite.
bool allFinite (const dsp::Wavetable& table)
{
    for (float s : table.frames)
        if (! std::isfinite (s))
            return false;
    return true;
}

} // namespace

TEST (VitalFuzz, GeneratedWavetablesGiveFiniteTables)
{
    // 2 to the 11th is 2048, the frame length used below. The transform is built once and shared
    // by the rounds.
    dsp::RealFft fft (11);
    int rounds = 0;
    for (juce::int64 seed = 1; rounds < test::fuzzRounds (20); ++seed, ++rounds)
    {
        VarMaker make (seed);
        // Puts the seed into failure messages. As each round makes its own VarMaker, that seed is
        // enough to generate the same input again.
        SCOPED_TRACE (seed);

        juce::StringArray notes;
        auto table = rebuildVitalWavetable (make.wavetable(), notes, "Osc A");
        // The list of notes must stay bounded however many values of a document are unusable.
        EXPECT_LE (notes.size(), 64);
        // A document that yields no table is an accepted outcome. A sine then stands in, so the
        // steps below still have a table to work on.
        if (table == nullptr)
            table = dsp::makeWavetableFromAudio (sineFrame().data(), 2048, 2048, 0, "Sine");
        ASSERT_TRUE (allFinite (*table));

        // The table was checked just before, so a failure after this switch points to the one
        // warp, skew or morph applied here. The amounts come from number() and can be NaN,
        // infinite or 1e300.
        switch (make.random.nextInt (3))
        {
            case 0: bakeVitalFormantWarp (table, make.number()); break;
            case 1: bakeVitalSkew (table, make.number()); break;
            default:
            {
                // Drawn one by one: the order in which a call's arguments are evaluated is unspecified.
                const int kind = make.random.nextInt (12);
                const double amount = make.number();
                const bool flag = make.random.nextBool();
                bakeVitalSpectralMorph (table, kind, amount, flag);
                break;
            }
        }
        ASSERT_TRUE (allFinite (*table));

        std::vector<float> frames (table->frames);
        // Brings the copy to 256 frames of 2048 samples, 524288 values: a shorter table is padded
        // with zeros, a longer one cut. The table itself stays as it was.
        frames.resize (256 * 2048);
        applyVitalModifier (make.component (false), frames, fft);
        for (float s : frames)
            ASSERT_TRUE (std::isfinite (s));

        const auto line = readVitalLfoShape (make.line());
        // The generator draws powers and points independently, so equal lengths are the reader's
        // doing: a line with three points and one power must still come back with one power for
        // each x.
        EXPECT_EQ (line.powers.size(), line.xs.size());
        for (const auto& p : curveFromVitalLine (line).points)
            ASSERT_TRUE (std::isfinite (p.x) && std::isfinite (p.y) && std::isfinite (p.bend));

        // The range is half open: -1 may occur, +1 may not. A NaN fails too, since both
        // comparisons with it are false. Malformed Base64 may give any number of samples,
        // including none.
        for (float s : decodeVitalSamples (make.base64().toString()))
            ASSERT_TRUE (s >= -1.0f && s < 1.0f);
    }
    // Keeps the test from passing without having run a single round.
    EXPECT_GT (rounds, 0);
}

namespace
{

/** Every key the importer reads, with values of random kinds. */
juce::String randomSettingsKey (juce::Random& random)
{
    // These names are used as they stand; the lists after them hold the endings for families whose
    // running number is drawn below.
    static const char* const fixed[] = {
        "polyphony", "legato", "portamento_time", "portamento_slope", "pitch_bend_range", "volume", "voice_transpose", "voice_tune",
        "velocity_track", "macro_control_1", "sample_on", "sample_level", "sample_pan", "sample_keytrack", "sample_loop",
        "sample_transpose", "sample_tune", "sample_destination", "effect_chain_order", "filter_2_filter_input",
        "chorus_on", "chorus_dry_wet", "chorus_sync", "chorus_tempo", "chorus_frequency", "chorus_mod_depth",
        "chorus_feedback", "chorus_delay_1", "chorus_cutoff", "compressor_on", "compressor_low_upper_threshold",
        "compressor_attack", "compressor_mix", "compressor_enabled_bands", "delay_on", "delay_sync", "delay_tempo",
        "delay_frequency", "delay_style", "delay_feedback", "delay_filter_cutoff", "distortion_on", "distortion_type",
        "distortion_drive", "distortion_filter_order", "distortion_filter_cutoff", "eq_on", "eq_low_mode", "eq_low_cutoff",
        "eq_band_gain", "eq_band_mode", "eq_band_resonance", "eq_band_cutoff", "filter_fx_on", "filter_fx_model",
        "filter_fx_style", "filter_fx_blend", "filter_fx_cutoff", "filter_fx_resonance", "flanger_on", "flanger_sync",
        "phaser_on", "phaser_mod_depth", "phaser_center", "phaser_feedback", "reverb_on", "reverb_decay_time",
        "reverb_size", "reverb_pre_high_cutoff",
    };
    static const char* const osc[] = { "on", "level", "pan", "transpose", "tune", "midi_track", "wave_frame",
                                       "unison_voices", "unison_detune", "detune_range", "unison_blend", "stereo_spread",
                                       "phase", "random_phase", "distortion_type", "distortion_amount",
                                       "spectral_morph_type", "spectral_morph_amount", "destination", "transpose_quantize" };
    static const char* const filter[] = { "on", "model", "style", "blend", "resonance", "cutoff", "keytrack", "drive", "mix" };
    static const char* const env[] = { "attack", "hold", "decay", "release", "sustain", "attack_power", "decay_power",
                                       "release_power", "delay" };
    static const char* const lfo[] = { "sync", "tempo", "frequency", "sync_type", "phase", "delay_time", "fade_time", "style",
                                       "keytrack_transpose", "keytrack_tune", "smooth_mode", "smooth_time" };

    // Each name's draws are taken one by one: the operands of + are evaluated in no fixed order.
    const auto numbered = [&random] (const char* prefix, int count)
    { return prefix + juce::String (1 + random.nextInt (count)); };
    // The arrays reach this lambda as bare pointers, so each caller passes the length along with
    // std::size.
    const auto pick = [&random] (const char* const* names, int count) { return juce::String (names[random.nextInt (count)]); };
    switch (random.nextInt (6))
    {
        // The head is stored before the ending is drawn, which fixes the order of the two draws: 2
        // and then "level" give "osc_2_level".
        case 0: { const auto head = numbered ("osc_", 3); return head + "_" + pick (osc, (int) std::size (osc)); }
        case 1: { const auto head = numbered ("filter_", 2); return head + "_" + pick (filter, (int) std::size (filter)); }
        case 2: { const auto head = numbered ("env_", 6); return head + "_" + pick (env, (int) std::size (env)); }
        case 3:
        {
            const auto head = random.nextBool() ? numbered ("lfo_", 8) : numbered ("random_", 2);
            return head + "_" + pick (lfo, (int) std::size (lfo));
        }
        case 4:
        {
            // These endings bring their own underscore, so the head is joined without another one.
            // "_amount" is listed twice and so comes up in two draws of five.
            static const char* const suffixes[] = { "_amount", "_amount", "_bypass", "_bipolar", "_power" };
            const auto head = numbered ("modulation_", 6);
            return head + pick (suffixes, 5);
        }
        default: return fixed[random.nextInt ((int) std::size (fixed))];
    }
}

/** Modulation entries over the names the import knows, some of them amount modulators, some
    with mapping lines, some of any kind. */
juce::var randomModulations (VarMaker& make)
{
    // Names past the numbers that randomSettingsKey draws, such as "lfo_9" and "random_3", sit
    // beside an empty name and one without a number, so that unknown sources are met as well.
    static const char* const sources[] = { "env_1", "env_5", "env_6", "lfo_3", "lfo_9", "random_1", "random_3",
                                           "macro_control_2", "note_in_octave", "velocity", "slide", "", "lfo" };
    static const char* const destinations[] = {
        "osc_1_level", "osc_2_wave_frame", "osc_3_unison_detune", "osc_1_distortion_amount", "osc_2_spectral_morph_amount",
        "sample_level", "sample_pan", "filter_1_cutoff", "filter_2_resonance", "filter_1_blend", "filter_2_drive",
        "env_2_sustain", "env_6_attack", "lfo_1_frequency", "lfo_2_tempo", "random_2_tempo", "macro_control_3",
        "volume", "distortion_drive", "reverb_decay_time", "eq_band_resonance", "delay_feedback", "modulation_1_amount",
        "modulation_2_amount", "modulation_x_amount", "osc_9_tune", "voice_transpose", "voice_tune", "chorus_mod_depth",
        "chorus_dry_wet", "",
    };
    juce::Array<juce::var> list;
    // Gives one to eight entries. Destinations are drawn without regard to that length, so
    // "modulation_2_amount" can appear in a list with a single entry.
    for (int i = make.random.nextInt (8); i >= 0; --i)
    {
        auto entry = object ({ { "source", make.random.nextInt (6) == 0 ? make.anything() : juce::var (sources[make.random.nextInt ((int) std::size (sources))]) },
                               { "destination", destinations[make.random.nextInt ((int) std::size (destinations))] } });
        // About a third of the entries carry a mapping, half of those a generated line and the
        // other half a value of any kind.
        if (make.random.nextInt (3) == 0)
            entry.getDynamicObject()->setProperty ("line_mapping", make.random.nextBool() ? make.line() : make.anything());
        list.add (entry);
    }
    return list;
}

} // namespace

TEST (VitalFuzz, GeneratedPresetsImportWithParametersInRange)
{
    const auto& registry = paramRegistry();
    int rounds = 0;
    for (juce::int64 seed = 1; rounds < test::fuzzRounds (2500); ++seed, ++rounds)
    {
        VarMaker make (seed);
        SCOPED_TRACE (seed);
        auto* settings = new juce::DynamicObject();
        // Up to 59 keys are drawn. A key drawn again replaces its earlier value, so the object may
        // hold fewer.
        for (int i = make.random.nextInt (60); i > 0; --i)
            settings->setProperty (randomSettingsKey (make.random), make.value());
        if (make.random.nextInt (4) == 0)
            settings->setProperty ("wavetables", array ({ make.wavetable() }));
        // The rate may come out as zero, negative, huge or no number at all.
        if (make.random.nextInt (3) == 0)
            settings->setProperty ("sample", object ({ { "samples", make.base64() }, { "sample_rate", make.value() } }));
        if (make.random.nextInt (3) == 0)
            settings->setProperty ("lfos", array ({ make.line(), make.anything() }));
        if (make.random.nextInt (2) == 0)
            settings->setProperty ("modulations", randomModulations (make));
        // Wrapping the raw pointer in a var hands it to JUCE's reference counting, which frees the
        // settings together with the document.
        const auto document = object ({ { "settings", juce::var (settings) }, { "author", make.anything() } });

        Patch patch;
        juce::String error;
        if (! importVitalJson (toJson (document, true), "Fuzz", patch, error))
        {
            // A refusal is fine as long as it is one of these two messages. JSON has no notation
            // for infinity or NaN, which number() can draw, so a document may be turned down as
            // invalid. The patch of a refused document is not looked at.
            EXPECT_TRUE (error == "not a Vital preset (no settings)" || error.startsWith ("not a Vital preset: not valid JSON ("))
                << error;
            continue;
        }
        // Values and registry entries are matched by index, so both must keep the same order.
        // Whatever the document held, each value has to lie within the limits of its own
        // parameter, ends included.
        for (size_t i = 0; i < registry.params.size(); ++i)
        {
            const auto& info = registry.params[i];
            const float v = patch.values[i];
            ASSERT_TRUE (std::isfinite (v)) << info.id;
            ASSERT_GE (v, info.spec->minValue) << info.id;
            ASSERT_LE (v, info.spec->maxValue) << info.id;
        }
        for (size_t slot = 0; slot < patch.modSlots.size(); ++slot)
        {
            const auto& route = patch.modSlots[slot];
            // Slots without a source are free and carry nothing to check.
            if (route.source == modsrc::none)
                continue;
            ASSERT_LT (slot, 64u);
            // A used route must have a target, either a parameter index from 0 up or a nonzero
            // effect id; one with neither would lead nowhere.
            ASSERT_TRUE (route.dest >= 0 || route.fxId != 0);
            for (const auto& point : route.curve.points)
                ASSERT_TRUE (std::isfinite (point.x) && std::isfinite (point.y) && std::isfinite (point.bend));
        }
    }
    EXPECT_GT (rounds, 0);
}

} // namespace vitalFuzzTests

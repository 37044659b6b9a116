#include "SpireTestSupport.h"

#include "convert/spire/SpireTables.h"
#include "model/ParamRegistry.h"
#include "model/ParamSpec.h"

#include <cmath>

namespace nemra
{
namespace spireImportTests
{
namespace
{

using test::importSpire;
using test::param;
using test::SpireParams;

constexpr auto osc = ModuleType::osc;
constexpr auto filt = ModuleType::filt;
constexpr auto env = ModuleType::env;
constexpr auto lfo = ModuleType::lfo;
constexpr auto global = ModuleType::global;

int usedSlots (const Patch& p)
{
    int n = 0;
    for (const auto& s : p.modSlots)
        n += s.source != 0 ? 1 : 0;
    return n;
}

class SpireFiles : public ::testing::Test
{
protected:
    void SetUp() override { folder = test::makeTempFolder ("spire"); }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File write (const juce::String& name, const juce::String& text)
    {
        auto file = folder.getChildFile (name);
        file.replaceWithText (text);
        return file;
    }

    juce::File folder;
};

TEST_F (SpireFiles, UnreadableAndForeignFilesFailWithoutTouchingThePatch)
{
    juce::String huge = "{\"parameters\":{\"x\":\"";
    huge << juce::String::repeatedString ("a", (int) kMaxSpirePresetBytes) << "\"}}";
    const juce::String kBadNumber = "Not a Spire preset: not valid JSON (a number cut off or out of range)";

    struct Case
    {
        juce::File file;
        juce::String error;
    };
    const Case cases[] = {
        { write ("x.spf2", {}), "Cannot read x.spf2" },
        { folder.getChildFile ("missing.spf2"), "Cannot read missing.spf2" },
        { folder, "Cannot read " + folder.getFileName() },
        { write ("array.spf2", "{\"parameters\":[]}"), "Not a Spire preset (no parameters)" },
        { write ("number.spf2", "{\"parameters\":3}"), "Not a Spire preset (no parameters)" },
        { write ("top.spf2", "[{\"parameters\":{}}]"), "Not a Spire preset (no parameters)" },
        { write ("none.spf2", "{\"params\":{}}"), "Not a Spire preset (no parameters)" },
        { write ("text.spf2", "not json"), "Not a Spire preset: not valid JSON (Expected '{' or '[' at line 1, column 1)" },
        { write ("deep.spf2", "{\"parameters\":{\"a\":" + juce::String::repeatedString ("[", 100000) + "}}"),
          "Not a Spire preset: not valid JSON (nested deeper than 256)" },
        { write ("huge.spf2", huge), "Not a Spire preset: not valid JSON (larger than 8 MB)" },
        { write ("quoted.spf2", "{\"parameters\":{\"a\":['\"'," + juce::String::repeatedString ("[", 60000) + "}}"),
          "Not a Spire preset: not valid JSON (nested deeper than 256)" },
        { write ("cut.spf2", "{\"parameters\":{\"a\":-"), kBadNumber },
        { write ("long.spf2", "{\"parameters\":{\"a\":1234567890123456789}}"), kBadNumber },
        { write ("exponent.spf2", "{\"parameters\":{\"a\":1e99999999999}}"), kBadNumber },
    };

    for (const auto& c : cases)
    {
        Patch out;
        out.name = "Current";
        const auto before = patchToValueTree (out);
        juce::String error;
        EXPECT_FALSE (importSpirePreset (c.file, out, error)) << c.file.getFileName();
        EXPECT_EQ (error, c.error);
        EXPECT_TRUE (patchToValueTree (out).isEquivalentTo (before));
    }
}

TEST_F (SpireFiles, PresetLoaderOpensSpireFilesInAnyLetterCase)
{
    const auto file = write ("Big Bass.SPF2", test::spireJson ({ { "mix_osc1", "1" } }, "\"tags\":[\"Bass\",\"Dark\"]"));
    Patch out;
    juce::String error;
    ASSERT_TRUE (loadPresetFile (file, out, error)) << error;
    EXPECT_EQ (out.name, "Big Bass");
    EXPECT_EQ (out.source, "Spire");
    EXPECT_EQ (out.category, "Bass");
}

TEST (SpireImport, EmptyParametersGiveTheQuietInitPatch)
{
    Patch patch;
    juce::String error;
    ASSERT_TRUE (importSpireJson ("{\"parameters\":{}}", "Empty", patch, error));
    EXPECT_EQ (patch.name, "Empty");
    EXPECT_EQ (patch.source, "Spire");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (param (patch, osc, i, "enable"), 0.0f);
    for (const auto& rack : patch.racks)
        EXPECT_TRUE (rack.empty());
    EXPECT_EQ (patch.modSlots.size(), 128u);
    EXPECT_EQ (usedSlots (patch), 0);
    EXPECT_TRUE (patch.notes.isEmpty());
    EXPECT_EQ (param (patch, global, 0, "arpOn"), 0.0f);
    test::expectNativeRoundTrip (patch);

    // Every stored value lies within its parameter's range.
    const auto& registry = paramRegistry();
    for (size_t i = 0; i < patch.values.size(); ++i)
        EXPECT_EQ (patch.values[i], constrain (*registry.params[i].spec, patch.values[i])) << registry.params[i].id;
}

TEST (SpireImport, MetadataAndValueKinds)
{
    struct Case
    {
        juce::String extra;
        juce::String category, author, description;
    };
    const auto init = makeInitPatch();
    const Case cases[] = {
        { "\"tags\":[\"Bass\"],\"author\":\"Someone\",\"notes\":\"  Line one\\nMod 1 - Cut\\n\"", "Bass", "Someone",
          "Line one\nMod 1 - Cut" },
        { "\"tags\":[]", init.category, {}, {} },
        { "\"tags\":\"Lead\"", init.category, {}, {} },
    };
    for (const auto& c : cases)
    {
        Patch patch;
        juce::String error;
        ASSERT_TRUE (importSpireJson (test::spireJson ({}, c.extra), "Meta", patch, error));
        EXPECT_EQ (patch.category, c.category);
        EXPECT_EQ (patch.author, c.author);
        EXPECT_EQ (patch.description, c.description);
    }

    // Numeric text, booleans, other kinds and values no float holds.
    const auto p = importSpire ({ { "macro1", "\"0.25\"" },
                                  { "macro2", "true" },
                                  { "macro3", "[1]" },
                                  { "macro4", "1e999" } });
    EXPECT_FLOAT_EQ (param (p, ModuleType::macro, 0, "value"), 25.0f);
    EXPECT_FLOAT_EQ (param (p, ModuleType::macro, 1, "value"), 100.0f);
    EXPECT_FLOAT_EQ (param (p, ModuleType::macro, 2, "value"), 0.0f);
    EXPECT_FLOAT_EQ (param (p, ModuleType::macro, 3, "value"), 0.0f);

    // Numeric text is read without JUCE's number reader (its exponent overflows).
    const auto q = importSpire ({ { "macro1", "\"1e99999999999\"" }, { "macro2", "\"0.5e0\"" } });
    EXPECT_FLOAT_EQ (param (q, ModuleType::macro, 0, "value"), 0.0f);
    EXPECT_FLOAT_EQ (param (q, ModuleType::macro, 1, "value"), 50.0f);
}

TEST (SpireImport, MixerPlacesFourOscillators)
{
    const auto wave = [] (int row) { return test::num (row / 1000.0 + 0.0005); };

    // Oscillator 4 is plain noise: it plays on the noise oscillator, the rest by level.
    {
        const auto p = importSpire ({ { "mix_osc1", "0.5" }, { "mix_osc2", "0.8" }, { "mix_osc3", "0.7" }, { "mix_osc4", "0.6" },
                                      { "osc1_wave", wave (1) }, { "osc2_wave", wave (2) }, { "osc3_wave", wave (3) },
                                      { "osc4_type", "0.0015" } });
        EXPECT_EQ (param (p, osc, 0, "vaWave"), 2.0f);
        EXPECT_EQ (param (p, osc, 1, "vaWave"), 3.0f);
        EXPECT_EQ (param (p, osc, 2, "vaWave"), 1.0f);
        EXPECT_EQ (param (p, ModuleType::noise, 0, "enable"), 1.0f);
        EXPECT_EQ (param (p, ModuleType::noise, 0, "noiseType"), 1.0f);
        EXPECT_EQ (param (p, ModuleType::sub, 0, "enable"), 0.0f);
        EXPECT_TRUE (p.notes.isEmpty());
    }

    // Only oscillator 2 is a plain Classic saw: it becomes the sub oscillator.
    {
        const auto p = importSpire ({ { "mix_osc1", "0.5" }, { "mix_osc2", "0.9" }, { "mix_osc3", "0.7" }, { "mix_osc4", "0.6" },
                                      { "osc1_type", "0.0025" }, { "osc3_type", "0.0025" }, { "osc4_type", "0.0025" },
                                      { "osc1_ctrlA", "0.5" }, { "osc3_ctrlA", "0.5" }, { "osc4_ctrlA", "0.5" },
                                      { "osc1_wave", wave (1) }, { "osc3_wave", wave (3) }, { "osc4_wave", wave (4) } });
        EXPECT_EQ (param (p, ModuleType::sub, 0, "enable"), 1.0f);
        EXPECT_EQ (param (p, ModuleType::sub, 0, "shape"), 3.0f);
        EXPECT_EQ (param (p, osc, 0, "vaWave"), 3.0f);
        EXPECT_EQ (param (p, osc, 1, "vaWave"), 4.0f);
        EXPECT_EQ (param (p, osc, 2, "vaWave"), 1.0f);
        EXPECT_TRUE (p.notes.isEmpty());
    }

    // Four FM oscillators: the quietest is left out.
    {
        SpireParams params { { "mix_osc1", "0.9" }, { "mix_osc2", "0.8" }, { "mix_osc3", "0.5" }, { "mix_osc4", "0.7" } };
        for (int n = 1; n <= 4; ++n)
        {
            params.push_back ({ "osc" + std::to_string (n) + "_type", "0.0025" });
            params.push_back ({ "osc" + std::to_string (n) + "_ctrlA", "0.5" });
            params.push_back ({ "osc" + std::to_string (n) + "_wave", wave (n) });
        }
        const auto p = importSpire (params);
        EXPECT_EQ (p.notes, juce::StringArray ("Spire oscillator 3 was left out: Nemra plays three oscillators plus noise and sub"));
        EXPECT_EQ (param (p, osc, 0, "vaWave"), 1.0f);
        EXPECT_EQ (param (p, osc, 1, "vaWave"), 2.0f);
        EXPECT_EQ (param (p, osc, 2, "vaWave"), 4.0f);
    }

    // Equal levels keep Spire's order; a silent oscillator plays only when its amplitude is raised.
    {
        const auto p = importSpire ({ { "mix_osc1", "0.6" }, { "mix_osc2", "0.6" }, { "mix_osc3", "0.03" },
                                      { "osc1_wave", wave (1) }, { "osc2_wave", wave (2) } });
        EXPECT_EQ (param (p, osc, 0, "vaWave"), 1.0f);
        EXPECT_EQ (param (p, osc, 1, "vaWave"), 2.0f);
        EXPECT_EQ (param (p, osc, 2, "enable"), 0.0f);

        const auto raised = importSpire ({ { "mix_osc3", "0.03" }, { "env1_target1", "0.0035" }, { "env1_amt1", "0.6" } });
        EXPECT_EQ (param (raised, osc, 0, "enable"), 1.0f);
    }
}

TEST (SpireImport, OscillatorPitchAndUnison)
{
    struct Case
    {
        const char* fine;
        float cents;
    };
    const Case fines[] = { { "0.5", 0.0f }, { "0.45", -3.354f }, { "0", -98.99f }, { "0.72", 17.424f } };
    for (const auto& c : fines)
        EXPECT_NEAR (param (importSpire ({ { "mix_osc1", "1" }, { "osc1_fine", c.fine } }), osc, 0, "fine"), c.cents, 1e-3) << c.fine;

    const auto plain = importSpire ({ { "mix_osc1", "1" } });
    EXPECT_EQ (param (plain, osc, 0, "type"), 8.0f);
    EXPECT_EQ (param (plain, osc, 0, "fine"), 0.0f);
    EXPECT_EQ (param (plain, osc, 0, "octave"), -4.0f);
    EXPECT_EQ (param (plain, osc, 0, "semi"), -11.0f);
    EXPECT_EQ (param (plain, osc, 0, "coarse"), -12.0f);
    EXPECT_EQ (param (plain, osc, 0, "pitchTrack"), 0.0f);
    EXPECT_EQ (param (plain, osc, 0, "randPhase"), 100.0f);

    const auto keyed = importSpire ({ { "mix_osc1", "1" }, { "osc1_key", "1" }, { "osc1_oct", "0.5" }, { "osc1_note", "0.5" },
                                      { "osc1_phase", "0.25" }, { "osc1_ucnt", "0.0025" }, { "osc1_udet", "0" },
                                      { "osc1_uoct", "0.0015" }, { "osc1_type", "0.0065" }, { "osc1_ctrlA", "0.3" } });
    EXPECT_EQ (param (keyed, osc, 0, "coarse"), 0.0f);
    EXPECT_EQ (param (keyed, osc, 0, "octave"), 0.0f);
    EXPECT_EQ (param (keyed, osc, 0, "semi"), 0.0f);
    EXPECT_EQ (param (keyed, osc, 0, "vaMode"), 6.0f);
    EXPECT_FLOAT_EQ (param (keyed, osc, 0, "vaA"), 30.0f);
    EXPECT_FLOAT_EQ (param (keyed, osc, 0, "vaB"), 50.0f);
    EXPECT_FLOAT_EQ (param (keyed, osc, 0, "phase"), 90.0f);
    EXPECT_EQ (param (keyed, osc, 0, "randPhase"), 50.0f);
    EXPECT_EQ (param (keyed, osc, 0, "unison"), 3.0f);
    EXPECT_EQ (param (keyed, osc, 0, "uniRange"), 2.0f);
    EXPECT_EQ (param (keyed, osc, 0, "uniDetune"), 0.0f);
    EXPECT_EQ (param (keyed, osc, 0, "uniStack"), 9.0f);
    EXPECT_EQ (param (keyed, osc, 0, "uniBlend"), 100.0f);

    // Three voices at full width and phase class 2 raise the level by 4.93 dB before the
    // routing step normalises the path (filters off: gain 1.5 through the serial law).
    const float g = std::pow (10.0f, 4.93f / 20.0f);
    const auto loud = importSpire ({ { "mix_osc1", "0.3" }, { "osc1_ucnt", "0.0025" }, { "osc1_phase", "0.25" } });
    const float P = (1000.0f * 0.3f - 30.0f) / 970.0f;
    EXPECT_NEAR (param (loud, osc, 0, "level"), 1.5f * g * P, 1e-5);
}

TEST (SpireImport, SubOscillatorPitch)
{
    SpireParams params { { "mix_osc1", "0.9" }, { "mix_osc2", "0.8" }, { "mix_osc3", "0.7" }, { "mix_osc4", "0.6" },
                         { "osc4_ctrlA", "1" }, { "osc4_ctrlB", "0.5" }, { "osc4_note", "0.7" }, { "osc4_fine", "0.45" },
                         { "osc4_oct", "0.3" } };
    for (int n = 1; n <= 3; ++n)
        params.push_back ({ "osc" + std::to_string (n) + "_type", "0.0045" });
    const auto p = importSpire (params);
    EXPECT_EQ (param (p, ModuleType::sub, 0, "enable"), 1.0f);
    EXPECT_EQ (param (p, ModuleType::sub, 0, "shape"), 4.0f);
    EXPECT_EQ (param (p, ModuleType::sub, 0, "octave"), -2.0f);
    EXPECT_NEAR (param (p, ModuleType::sub, 0, "coarse"), 5.0f - 0.03354f - 12.0f, 1e-4);
    EXPECT_EQ (param (p, ModuleType::sub, 0, "pitchTrack"), 0.0f);
}

TEST (SpireImport, FilterModelsAndFallbacks)
{
    const auto acid = importSpire ({ { "flt1_type", "0.0025" }, { "flt1_mode", "0.0035" }, { "flt1_cut", "0.5" } });
    EXPECT_EQ (param (acid, filt, 0, "enable"), 1.0f);
    EXPECT_EQ ((int) param (acid, filt, 0, "type"), filterTypeIndex ("MG Low 24"));
    EXPECT_NEAR (cutoffToHz (param (acid, filt, 0, "freq")), 679.68f, 0.01f);
    EXPECT_FLOAT_EQ (param (acid, filt, 0, "reso"), 0.0f);
    EXPECT_NEAR (param (acid, filt, 0, "level"), 0.4931397f, 1e-6);
    EXPECT_EQ (param (acid, filt, 1, "enable"), 0.0f);
    EXPECT_TRUE (acid.notes.isEmpty());

    const auto shaper = importSpire ({ { "flt1_type", "1" }, { "flt1_cut", "0.25" }, { "flt1_res", "0.4" }, { "flt_keytrack", "0.8" } });
    EXPECT_EQ ((int) param (shaper, filt, 0, "type"), filterTypeIndex ("MG Dirty"));
    EXPECT_NEAR (cutoffToHz (param (shaper, filt, 0, "freq")), 700.0f, 0.01f);
    EXPECT_FLOAT_EQ (param (shaper, filt, 0, "reso"), 10.0f);
    EXPECT_FLOAT_EQ (param (shaper, filt, 0, "drive"), 40.0f);
    EXPECT_EQ (param (shaper, filt, 0, "keyTrack"), 1.0f);
    EXPECT_EQ (shaper.notes, juce::StringArray ("Spire's shaper filter is approximated with a driven filter"));

    const auto high = importSpire ({ { "flt1_type", "1" }, { "flt1_cut", "0.75" } });
    EXPECT_EQ ((int) param (high, filt, 0, "type"), filterTypeIndex ("High 12"));
    EXPECT_NEAR (cutoffToHz (param (high, filt, 0, "freq")), 700.0f, 0.01f);

    const auto comb = importSpire ({ { "flt1_type", "0.0055" }, { "flt1_mode", "0.0035" }, { "flt1_res", "0.3" } });
    EXPECT_EQ ((int) param (comb, filt, 0, "type"), filterTypeIndex ("Cmb -"));
    EXPECT_FLOAT_EQ (param (comb, filt, 0, "reso"), 30.0f);
    EXPECT_EQ (comb.notes, juce::StringArray ("Spire's comb filter is approximated with Nemra's comb"));

    // Filter 2's cutoff follows filter 1 through the link: it reads cut1 + cut2 - 0.5.
    const auto cutoff2 = [] (SpireParams params)
    {
        params.push_back ({ "flt2_type", "0.0025" });
        return param (importSpire (params), filt, 1, "freq");
    };
    EXPECT_FLOAT_EQ (cutoff2 ({ { "flt_link", "1" }, { "flt1_cut", "0.6" }, { "flt2_cut", "0.7" } }), cutoff2 ({ { "flt2_cut", "0.8" } }));
    EXPECT_FLOAT_EQ (cutoff2 ({ { "flt_link", "1" }, { "flt1_cut", "0.2" }, { "flt2_cut", "0.2" } }), cutoff2 ({}));
    EXPECT_NE (cutoff2 ({ { "flt2_cut", "0.8" } }), cutoff2 ({}));
}

TEST (SpireImport, FilterRouting)
{
    // Serial, both filters on, balance 0.5, filter 2 at level 0.5: a half-wet filter 2.
    const auto serial = importSpire ({ { "flt1_type", "0.0055" }, { "flt2_type", "0.0055" }, { "flt_balance", "0.5" }, { "mix_osc1", "1" } });
    EXPECT_FLOAT_EQ (param (serial, filt, 1, "level"), 0.5f);
    EXPECT_FLOAT_EQ (param (serial, filt, 1, "wet"), 50.0f);
    EXPECT_EQ (param (serial, ModuleType::route, 5, "dest"), 0.0f);
    EXPECT_EQ (param (serial, ModuleType::route, 6, "dest"), 1.0f);
    EXPECT_EQ (param (serial, ModuleType::route, 0, "dest"), 0.0f);

    // Parallel with two full oscillators at mixto 0.5: both paths reach 2, the levels are halved
    // back to 1 and the main volume carries the factor.
    const auto parallel = importSpire ({ { "flt1_type", "0.0055" }, { "flt2_type", "0.0055" }, { "flt_rout", "1" },
                                         { "mix_osc1", "1" }, { "mix_osc2", "1" } });
    EXPECT_FLOAT_EQ (param (parallel, osc, 0, "level"), 1.0f);
    EXPECT_FLOAT_EQ (param (parallel, osc, 1, "level"), 1.0f);
    EXPECT_FLOAT_EQ (param (parallel, ModuleType::route, 0, "filterBal"), 0.0f);
    EXPECT_EQ (param (parallel, ModuleType::route, 5, "dest"), 1.0f);
    EXPECT_NEAR (param (parallel, global, 0, "masterVol"), 2.0f * 0.0612f * 0.5f * 2.0f, 1e-6);

    // Both filters off, serial: the law (a, e b) gives 1.5 for mixto 0.5 and balance 0.5.
    const auto off = importSpire ({ { "mix_osc1", "0.515" } });
    EXPECT_FLOAT_EQ (param (off, osc, 0, "level"), 0.75f);
    EXPECT_NEAR (param (off, ModuleType::route, 0, "filterBal"), 200.0f / 3.0f - 100.0f, 1e-4);
    EXPECT_EQ (param (off, ModuleType::route, 5, "dest"), 0.0f);
}

TEST (SpireImport, EnvelopesAndVoicing)
{
    const auto p = importSpire ({ { "env1_sus", "0.25" }, { "env1_dec", "0.5" }, { "env1_dec_crv", "1" },
                                  { "env2_rel", "1" }, { "env2_rel_crv", "1" }, { "env3_slt", "0.5" }, { "env3_sll", "0.25" },
                                  { "mode", "0.0015" }, { "glide", "0.1" }, { "poly", "0.0035" }, { "bend_up", "0.0125" },
                                  { "bend_dn", "1" }, { "pitch_shift", "0.55" }, { "boost", "1" } });
    EXPECT_FLOAT_EQ (param (p, env, 0, "sustain"), 0.5f);
    EXPECT_NEAR (param (p, env, 0, "decay"), 1.229f * 5.985f, 1e-4);
    EXPECT_EQ (param (p, env, 1, "decay"), 0.0f);
    EXPECT_EQ (param (p, env, 1, "release"), 32.0f); // 25.85 s x 3.896 is held to the range
    EXPECT_NEAR (param (p, env, 2, "slopeTime"), 1.229f * 0.979f, 1e-4);
    EXPECT_FLOAT_EQ (param (p, env, 2, "slopeLevel"), 0.5f);
    EXPECT_EQ (param (p, env, 3, "slopeTime"), param (makeInitPatch(), env, 3, "slopeTime"));
    EXPECT_NEAR (param (p, env, 0, "attack"), 0.0004f * 0.985f, 1e-7);
    EXPECT_EQ (param (p, global, 0, "mono"), 1.0f);
    EXPECT_EQ (param (p, global, 0, "legato"), 1.0f);
    EXPECT_EQ (param (p, global, 0, "portaAlways"), 0.0f);
    EXPECT_NEAR (param (p, global, 0, "portaTime"), 0.011f, 1e-6);
    EXPECT_EQ (param (p, global, 0, "poly"), 4.0f);
    EXPECT_EQ (param (p, global, 0, "bendUp"), 12.0f);
    EXPECT_EQ (param (p, global, 0, "bendDown"), -24.0f); // row 36 held to the range
    EXPECT_EQ (param (p, global, 0, "transpose"), 6.0f);
    EXPECT_NEAR (param (p, global, 0, "masterVol"), 0.1224f, 1e-6);
}

TEST (SpireImport, VelocityRoutes)
{
    const auto none = importSpire ({ { "mix_osc1", "1" }, { "velocity", "0.5" } });
    EXPECT_EQ (usedSlots (none), 0);

    const auto full = importSpire ({ { "mix_osc1", "0.515" }, { "mix_osc2", "0.515" }, { "velocity", "1" } });
    ASSERT_EQ (usedSlots (full), 2);
    const auto& slot = full.modSlots[0];
    EXPECT_EQ (slot.source, modsrc::velocity);
    EXPECT_EQ (slot.dest, paramRegistry().indexOf ("oscA.level"));
    EXPECT_TRUE (slot.curveOn);
    EXPECT_EQ (slot.curve.points.size(), 19u);
    EXPECT_EQ (param (full, osc, 0, "level"), 0.0f);
    EXPECT_NEAR (param (full, ModuleType::mod, 0, "amount"), 100.0f * std::sqrt (0.75f), 1e-4);
    EXPECT_EQ (full.modSlots[1].dest, paramRegistry().indexOf ("oscB.level"));

    const auto soft = importSpire ({ { "mix_osc1", "0.515" }, { "velocity", "0.25" } });
    EXPECT_FLOAT_EQ (param (soft, osc, 0, "level"), 0.75f);
    EXPECT_NEAR (param (soft, ModuleType::mod, 0, "amount"), 100.0f * (std::sqrt (0.375f) - std::sqrt (0.75f)), 1e-4);
}

TEST (SpireImport, MacroValuesAndNames)
{
    Patch patch;
    juce::String error;
    const auto notes = "\"notes\":\"Mod 2 - Wobble\\nmod 3-Tone - dark\\nMod 4 Plain\\nMod 12 - Twelve\"";
    ASSERT_TRUE (importSpireJson (test::spireJson ({ { "macro2", "0.4" } }, notes), "M", patch, error));
    EXPECT_FLOAT_EQ (param (patch, ModuleType::macro, 1, "value"), 40.0f);
    EXPECT_EQ (patch.macroNames[0], "Twelve");
    EXPECT_EQ (patch.macroNames[1], "Wobble");
    EXPECT_EQ (patch.macroNames[2], "Tone - dark");
    EXPECT_EQ (patch.macroNames[3], "");
}

TEST (SpireImport, LfoRatesShapesAndPhase)
{
    const auto p = importSpire ({ { "lfo1_rate", "0.74" }, { "lfo1_phase", "0.02" }, { "lfo1_fadein", "0.5" },
                                  { "lfo2_rate", "0.72" }, { "lfo2_phase", "0.25" }, { "lfo2_form", "0.0025" }, { "lfo2_mono", "1" },
                                  { "lfo3_sync", "1" }, { "lfo3_time", "0.0105" }, { "lfo3_fadein", "0.5" }, { "lfo3_form", "0.0045" },
                                  { "lfo4_sync", "1" }, { "lfo4_fadein", "0.9" }, { "lfo4_form", "0.0105" } });
    EXPECT_NEAR (param (p, lfo, 0, "rate"), 5.6987f, 1e-4);
    EXPECT_EQ (param (p, lfo, 0, "beatSync"), 0.0f);
    EXPECT_EQ (param (p, lfo, 0, "mode"), 1.0f);
    EXPECT_EQ (param (p, lfo, 0, "phase"), 0.0f);
    EXPECT_NEAR (param (p, lfo, 0, "rise"), 1.229f, 1e-5);
    EXPECT_EQ (p.lfoShapes[0].points.size(), 33u);
    EXPECT_EQ (p.lfoShapeNames[0], "Spire Sin");

    EXPECT_NEAR (param (p, lfo, 1, "rate"), 5.0363f, 1e-4);
    EXPECT_EQ (param (p, lfo, 1, "mode"), 0.0f);
    EXPECT_FLOAT_EQ (param (p, lfo, 1, "phase"), 90.0f);
    EXPECT_EQ (param (p, lfo, 1, "mono"), 1.0f);
    ASSERT_EQ (p.lfoShapes[1].points.size(), 3u);
    EXPECT_EQ (p.lfoShapes[1].points[0].step, 1);

    EXPECT_EQ (param (p, lfo, 2, "beatSync"), 1.0f);
    EXPECT_FLOAT_EQ (param (p, lfo, 2, "rate"), 100.0f * std::pow (7.5f / 14.0f, 4.0f));
    EXPECT_EQ (param (p, lfo, 2, "type"), 4.0f);
    EXPECT_EQ (param (p, lfo, 2, "smooth"), 60.0f);
    EXPECT_EQ (p.lfoShapeNames[2], "Spire S&G");

    EXPECT_EQ (p.lfoShapes[3].points.size(), 49u);
    EXPECT_EQ (p.lfoShapeNames[3], "Spire Bass_1");
    EXPECT_EQ (p.notes, juce::StringArray ("LFO fade-in on a synced LFO is not imported"));

    // Absent free rates read as knob positions 0.74 (LFOs) and 0.5 (steppers).
    const auto absent = importSpire ({});
    EXPECT_NEAR (param (absent, lfo, 0, "rate"), 5.6987f, 1e-4);
}

TEST (SpireImport, StepperCurves)
{
    SpireParams params { { "stp1_stop", "0.0035" }, { "stp1_rate", "0.5" } };
    for (int s = 1; s <= 4; ++s)
    {
        params.push_back ({ "stp1_hold" + std::to_string (s), "1" });
        params.push_back ({ "stp1_start" + std::to_string (s), test::num (0.2 * s) });
    }
    params.push_back ({ "stp2_start", "0.0025" });
    params.push_back ({ "stp2_stop", "0.0015" });
    params.push_back ({ "stp2_loop", "1" });
    params.push_back ({ "stp2_mode", "0.0015" });
    params.push_back ({ "stp2_time", "0.0105" });
    params.push_back ({ "stp2_rep3", "0.34" });
    params.push_back ({ "stp2_rtrg", "1" });

    const auto p = importSpire (params);
    const auto& points = p.lfoShapes[4].points;
    ASSERT_EQ (points.size(), 5u);
    const float xs[] = { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f };
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_FLOAT_EQ (points[i].x, xs[i]);
        EXPECT_NEAR (points[i].y, i < 4 ? 0.2f * (float) (i + 1) : 0.2f, 1e-6);
    }
    EXPECT_EQ (p.lfoShapeNames[4], "Spire Stepper 1");
    EXPECT_NEAR (param (p, lfo, 4, "rate"), 1.6297f / 4.0f, 1e-5);
    EXPECT_EQ (param (p, lfo, 4, "mode"), 1.0f);

    // Loop from step 3 to 2: only step 3, ramping, repeated twice.
    const auto& ramp = p.lfoShapes[5].points;
    ASSERT_EQ (ramp.size(), 5u);
    EXPECT_FLOAT_EQ (ramp[0].y, 1.0f);
    EXPECT_FLOAT_EQ (ramp[1].x, 0.4995f);
    EXPECT_FLOAT_EQ (ramp[1].y, 0.0f);
    EXPECT_FLOAT_EQ (ramp[2].x, 0.5f);
    EXPECT_EQ (param (p, lfo, 5, "beatSync"), 1.0f);
    EXPECT_FLOAT_EQ (param (p, lfo, 5, "rate"), 100.0f * std::pow (7.5f / 14.0f, 4.0f));
    EXPECT_EQ (param (p, lfo, 5, "mode"), 0.0f);
}

TEST (SpireImport, Arpeggiator)
{
    const auto off = importSpire ({ { "arp_mode", "0.005" } });
    EXPECT_EQ (off.sequencer.arps[0], makeInitPatch().sequencer.arps[0]);

    const auto p = importSpire ({ { "arp_on", "1" }, { "arp_mode", "0.0035" }, { "arp_speed", "0.0165" },
                                  { "arp_length", "0" }, { "arp_octave", "0.0025" }, { "arp_swing", "1" } });
    const auto& a = p.sequencer.arps[0];
    EXPECT_EQ (a.shape, 4);
    EXPECT_FLOAT_EQ (a.rate, 0.5192308f);
    EXPECT_TRUE (a.sync);
    EXPECT_FALSE (a.triplets);
    EXPECT_FALSE (a.dotted);
    EXPECT_EQ (a.gate, 1.0f);
    EXPECT_EQ (a.range, 2);
    EXPECT_EQ (a.shift, 12);
    EXPECT_EQ (param (p, global, 0, "arpOn"), 1.0f);
    EXPECT_EQ (param (p, global, 0, "swing"), 87.5f);

    const auto step = importSpire ({ { "arp_on", "1" }, { "arp_mode", "0.0085" }, { "arp_speed", "0.0115" }, { "arp_length", "1" } });
    EXPECT_EQ (step.sequencer.arps[0].shape, 0);
    EXPECT_TRUE (step.sequencer.arps[0].dotted);
    EXPECT_FLOAT_EQ (step.sequencer.arps[0].rate, 0.11538462f * 2 + 0.05769231f);
    EXPECT_EQ (step.sequencer.arps[0].gate, 100.0f);
    EXPECT_EQ (step.notes, juce::StringArray ("The arp's step sequence (per-step transposition) is approximated with an up arpeggio"));
}

} // namespace
} // namespace spireImportTests
} // namespace nemra

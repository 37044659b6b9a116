/*
 * Checks the conversion of Hive preset text into a patch against expected values worked out
 * beforehand. Whole-import tests pass a short body through the fixture's import and read back
 * parameters, routes, effect units and notes. Stage tests instead parse a preset, wrap it in a
 * HiveImport, give that an init patch and then call a single stage, sometimes setting by hand the
 * state that earlier stages would leave. The notes matter as much as the values, since they tell
 * the user what could not be rebuilt.
 */
#include "convert/hive/HiveImport.h"
#include "convert/hive/HiveModulation.h"

#include "convert/ConvertHelpers.h"
#include "engine/EngineConfig.h"
#include "engine/sample/Wavetable.h"
#include "model/ParamTables.h"
#include "convert/PresetFormats.h"
#include "model/PresetFile.h"
#include "HiveTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

#include <unistd.h>

namespace nemra
{
namespace hiveImportTests
{
namespace
{

constexpr ModuleType osc = ModuleType::osc;
constexpr ModuleType filt = ModuleType::filt;
constexpr ModuleType lfo = ModuleType::lfo;
constexpr ModuleType env = ModuleType::env;
constexpr ModuleType global = ModuleType::global;

// Uses EXPECT because gtest's ASSERT macros return without a value and so work only in void
// functions; a failed parse still returns a preset.
H2pPreset parsed (const juce::String& body)
{
    H2pPreset p;
    EXPECT_TRUE (parseH2pText ("#AM=Hive\n" + body, p));
    return p;
}

// Looks the parameter up by its id within the module, so the tests do not depend on the order of
// parameters.
float value (const Patch& p, ModuleType m, int instance, const char* id)
{
    return p.getParam (m, instance, paramIndexInModule (m, id));
}

/** The import of "#AM=Hive" and the body, with wavetables from a temporary folder. */
class HiveImportTest : public ::testing::Test
{
protected:
    void SetUp() override { tables = test::makeTempFolder ("hive-import"); }
    void TearDown() override { tables.deleteRecursively(); }

    // The leading main section fixes the output level at CcOp=100, the basis of the masterVol
    // figures below. A body can repeat the section to override it.
    Patch import (const juce::String& body)
    {
        Patch p;
        juce::String error;
        EXPECT_TRUE (importHiveText ("#AM=Hive\n#cm=main\nCcOp=100\n" + body, "Test", tables, p, error)) << error;
        return p;
    }

    /** The routes written, as (source, destination value index, amount, bipolar). */
    struct Route
    {
        int source;
        int dest;
        float amount;
        bool bipolar;
    };

    // Skips empty slots. A position in the result therefore equals the slot number only while the
    // used slots have no gap, which holds where tests also read modSlots directly.
    static std::vector<Route> routes (const Patch& p)
    {
        std::vector<Route> out;
        for (int i = 0; i < kNumModSlots; ++i)
            if (p.modSlots[(size_t) i].source != 0)
                out.push_back ({ p.modSlots[(size_t) i].source, p.modSlots[(size_t) i].dest,
                                 p.getParam (ModuleType::mod, i, 0), p.getParam (ModuleType::mod, i, 2) > 0.5f });
        return out;
    }

    // Gives the value index that a mod slot stores as its destination, for comparison with
    // Route::dest.
    static int dest (ModuleType m, int instance, const char* id)
    {
        return paramDestination (m, instance, paramIndexInModule (m, id)).paramIndex;
    }

    juce::File tables;
};

TEST_F (HiveImportTest, FileAndTextErrors)
{
    // An empty file is reported in the same words as a missing one.
    const auto empty = tables.getChildFile ("x.h2p");
    empty.create();
    Patch out;
    // The name is a marker: it must still be there after all the failed imports below.
    out.name = "Before";
    juce::String error;
    EXPECT_FALSE (importHivePreset (empty, out, error));
    EXPECT_EQ (error, "could not read x.h2p");
    EXPECT_FALSE (importHivePreset (tables.getChildFile ("missing.h2p"), out, error));
    EXPECT_EQ (error, "could not read missing.h2p");

    const auto huge = tables.getChildFile ("huge.h2p");
    huge.replaceWithText ("#AM=Hive\n#cm=Osc1\nWave=1\n");
    // Stretches the file to one byte over the limit. Its text is a valid preset, so only the size
    // can be the reason for the refusal.
    ASSERT_EQ (::truncate (huge.getFullPathName().toRawUTF8(), kMaxHivePresetBytes + 1), 0);
    EXPECT_FALSE (importHivePreset (huge, out, error));
    EXPECT_EQ (error, "could not read huge.h2p");

    // The three texts lack the "#AM=Hive" line, lack a section around the key, and are empty.
    for (const char* text : { "#cm=Osc1\nWave=1", "#AM=Hive\nWave=1", "" })
    {
        EXPECT_FALSE (importHiveText (text, "x", out, error)) << text;
        EXPECT_EQ (error, "not a Hive preset");
    }
    EXPECT_EQ (out.name, "Before");

    // A UTF-16 file with its byte-order mark reads like UTF-8.
    const auto wide = tables.getChildFile ("Wide.h2p");
    wide.replaceWithText ("/*@Meta\nAuthor:'A'\n*/\n#AM=Hive\n#cm=VCC\nVoices=3\n", true, true);
    ASSERT_TRUE (importHivePreset (wide, out, error)) << error;
    // An import from a file takes the patch name from the file name without its extension.
    EXPECT_EQ (out.name, "Wide");
    EXPECT_EQ (out.author, "A");
    EXPECT_EQ (out.source, "Hive");
    EXPECT_EQ (value (out, global, 0, "poly"), 3.0f);

    // The preset loader sends ".h2p" files here.
    Patch loaded;
    ASSERT_TRUE (loadPresetFile (wide, loaded, error)) << error;
    EXPECT_EQ (loaded.name, "Wide");
    EXPECT_EQ (loaded.source, "Hive");

    // Overlong UTF-8 in a "#cm=" line (a 9 KB file once corrupted the heap) reads as U+FFFD.
    std::string bytes = "/*@Meta\nAuthor:'A\xc0\xaf'\n*/\n#AM=Hive\n#cm=VCC\nVoices=2\n#cm=";
    // Three bytes 3000 times make up the 9 KB.
    for (int i = 0; i < 3000; ++i)
        bytes += "\xe0\x80\xaf";
    bytes += "\nx=1\n";
    const auto overlong = tables.getChildFile ("Overlong.h2p");
    ASSERT_TRUE (overlong.replaceWithData (bytes.data(), bytes.size()));
    ASSERT_TRUE (importHivePreset (overlong, out, error)) << error;
    EXPECT_EQ (value (out, global, 0, "poly"), 2.0f);
    // The bytes C0 and AF are replaced one by one, so the author ends in two replacement
    // characters, written here as EF BF BD.
    EXPECT_EQ (out.author, juce::String::fromUTF8 ("A\xef\xbf\xbd\xef\xbf\xbd"));
}

TEST_F (HiveImportTest, TextFieldsAndVoiceSettings)
{
    // The category is the first entry, cut at a comma or a colon and trimmed: "Bass:Sub, Lead"
    // gives "Bass".
    const struct { const char* categories; const char* category; } categories[] = {
        { "Pad, Ambient", "Pad" }, { "Bass:Sub, Lead", "Bass" }, { "", "" }, { " Keys ", "Keys" },
    };
    for (const auto& c : categories)
    {
        const auto p = import ("/*@Meta\nCategories:'" + juce::String (c.categories) + "'\n*/\n");
        EXPECT_EQ (p.category, c.category);
    }

    // Voices is held between 1 and 32, with 8 when absent and 1 for NaN. PB=30 is cut to 24, and
    // PBD, written as a positive number, is stored as a negative bend. Mode=2 sets legato on top
    // of mono.
    const struct { const char* vcc; int poly; float bendUp, bendDown, mono, legato; } voices[] = {
        { "Voices=0", 1, 2, -2, 0, 0 }, { "Voices=64", 32, 2, -2, 0, 0 }, { "PBD=12\nPB=30", 8, 24, -12, 0, 0 },
        { "Mode=1", 8, 2, -2, 1, 0 }, { "Mode=2", 8, 2, -2, 1, 1 }, { "Voices=nan", 1, 2, -2, 0, 0 },
    };
    for (const auto& v : voices)
    {
        const auto p = import ("#cm=VCC\n" + juce::String (v.vcc));
        EXPECT_EQ (value (p, global, 0, "poly"), v.poly) << v.vcc;
        EXPECT_EQ (value (p, global, 0, "bendUp"), v.bendUp) << v.vcc;
        EXPECT_EQ (value (p, global, 0, "bendDown"), v.bendDown) << v.vcc;
        EXPECT_EQ (value (p, global, 0, "mono"), v.mono) << v.vcc;
        EXPECT_EQ (value (p, global, 0, "legato"), v.legato) << v.vcc;
    }

    auto p = import ("#cm=VCC\nMode=3\nPorta=50");
    EXPECT_TRUE (p.notes.contains ("Duo voice mode played polyphonic"));
    // The time curve gives 0.848 at 50, the same figure that the mod envelope attack scales by 1.3
    // in the envelope test.
    EXPECT_NEAR (value (p, global, 0, "portaTime"), 0.848, 1e-6);
    // A tiny setting gives exactly zero rather than a very short glide.
    EXPECT_EQ (value (import ("#cm=VCC\nPorta=0.005"), global, 0, "portaTime"), 0.0f);
}

TEST_F (HiveImportTest, OscillatorPitchUnisonAndLevels)
{
    // Transposition and semitones are summed, then split into octaves and a remainder with the
    // same sign: 7 + 7 = 14 gives 1 and 2, while -14 gives -1 and -2. A half rounds up, so 2.5
    // becomes 3. Octaves stop at 4 while the remainder is kept. In the last row the sum is
    // 2148483647, just past the range of a 32-bit int, so it has to be formed in a wider type.
    const struct { const char* body; float octave, semi; } pitches[] = {
        { "#cm=VCC\nTrsp=2.5", 0, 3 }, { "#cm=VCC\nTrsp=2.4", 0, 2 },
        { "#cm=VCC\nTrsp=7\n#cm=Osc1\nSemi=7", 1, 2 }, { "#cm=VCC\nTrsp=-7\n#cm=Osc1\nSemi=-7", -1, -2 },
        { "#cm=Osc1\nSemi=-13", -1, -1 }, { "#cm=Osc1\nOctave=9\nSemi=12", 4, 0 },
        { "#cm=VCC\nTrsp=1e300\n#cm=Osc1\nSemi=2147483647", 4, 11 }, // (2147483647 + 1000000) mod 12
    };
    for (const auto& c : pitches)
    {
        const auto p = import (c.body);
        EXPECT_EQ (value (p, osc, 0, "octave"), c.octave) << c.body;
        EXPECT_EQ (value (p, osc, 0, "semi"), c.semi) << c.body;
    }

    auto p = import ("#cm=Osc1\nUnison=40\nDetune=25\nWidth=70\nVolume=50\nPan=40\nTrigger=1");
    // Unison stops at 16 voices, and pan is halved because Hive's full side of 100 corresponds to
    // 50 here.
    EXPECT_EQ (value (p, osc, 0, "unison"), 16.0f);
    EXPECT_FLOAT_EQ (value (p, osc, 0, "uniDetune"), 0.25f);
    EXPECT_EQ (value (p, osc, 0, "uniWidth"), 70.0f);
    EXPECT_EQ (value (p, osc, 0, "uniBlend"), 100.0f);
    EXPECT_EQ (value (p, osc, 0, "pan"), 20.0f);
    EXPECT_EQ (value (p, osc, 0, "randPhase"), 100.0f);
    EXPECT_EQ (value (p, osc, 0, "phase"), 0.0f);
    EXPECT_EQ (p.oscSources[0].tableName, "Hive Sawtooth");
    EXPECT_TRUE (p.oscSources[0].tableEmbedded);
    // 16 voices add 5 dB to the level, within the headroom.
    EXPECT_NEAR (value (p, osc, 0, "level"), std::pow (10.0, 5.0 / 20.0) * 0.5, 1e-6);
    // The raised level is 1.778 x 0.5 = 0.889, still below 1, so the master keeps the value that
    // CcOp=100 gives.
    EXPECT_NEAR (value (p, global, 0, "masterVol"), 0.0748118, 1e-6);

    const auto init = makeInitPatch();
    // With one voice there is nothing to spread, so Detune is ignored and the unison settings keep
    // their init values.
    p = import ("#cm=Osc1\nUnison=1\nDetune=90");
    EXPECT_EQ (value (p, osc, 0, "uniDetune"), value (init, osc, 0, "uniDetune"));
    EXPECT_EQ (value (p, osc, 0, "uniBlend"), value (init, osc, 0, "uniBlend"));
    EXPECT_EQ (value (p, osc, 0, "randPhase"), 0.0f);

    // The level correction does not rise steadily with the voice count: 5 voices get 6.3 dB but 16
    // get only 5.
    EXPECT_DOUBLE_EQ (hiveUnisonDb (5), 6.3);
    EXPECT_DOUBLE_EQ (hiveUnisonDb (1), 0.0);
    EXPECT_DOUBLE_EQ (hiveUnisonDb (16), 5.0);
}

TEST_F (HiveImportTest, OscillatorsSwitchedOnOnlyWhenHeard)
{
    auto p = import ("#cm=Osc1\nVolume=0\n#cm=Osc2\nWave=4\n#cm=Filter1\ninO2=0");
    // A silent oscillator is switched off but still receives its table.
    EXPECT_EQ (value (p, osc, 0, "enable"), 0.0f);
    EXPECT_EQ (value (p, osc, 0, "level"), 0.0f);
    EXPECT_EQ (p.oscSources[0].tableName, "Hive Sawtooth");
    EXPECT_EQ (value (p, ModuleType::route, 0, "dest"), 0.0f);
    EXPECT_EQ (value (p, osc, 1, "enable"), 0.0f); // reaches no filter

    // A route onto the volume can raise it from zero, so this oscillator has to stay on.
    p = import ("#cm=Osc1\nVolume=0\n#cm=MM1\nActive=1\nDest1=Osc1:Volume\nDepth1=40");
    EXPECT_EQ (value (p, osc, 0, "enable"), 1.0f);

    // A second noise is not rebuilt; both slots are off.
    p = import ("#cm=Osc1\nWave=7\nVolume=80\nPan=-200\n#cm=Osc2\nWave=8\n#cm=Filter2\ninO2=1");
    EXPECT_EQ (value (p, osc, 0, "enable"), 0.0f);
    EXPECT_EQ (value (p, osc, 1, "enable"), 0.0f);
    EXPECT_EQ (value (p, ModuleType::noise, 0, "enable"), 1.0f);
    EXPECT_EQ (value (p, ModuleType::noise, 0, "noiseType"), 1.0f);
    EXPECT_NEAR (value (p, ModuleType::noise, 0, "level"), 0.8, 1e-6);
    // Pan is limited to -100 before it is halved, so -200 ends at -50.
    EXPECT_EQ (value (p, ModuleType::noise, 0, "pan"), -50.0f);
    EXPECT_TRUE (p.notes.contains ("Osc2: a second noise oscillator not rebuilt")) << p.notes.joinIntoString ("|");

    // A noise reaching no filter is dropped quietly.
    p = import ("#cm=Osc1\nWave=8\n#cm=Filter1\ninO1=0");
    EXPECT_EQ (value (p, ModuleType::noise, 0, "enable"), 0.0f);
    EXPECT_TRUE (p.notes.isEmpty());

    // A modulated pulse width plays the pulse-width table.
    p = import ("#cm=Osc1\nWave=3\n#cm=MM2\nActive=1\nDest2=Osc1:PWidth\nDepth2=-20");
    EXPECT_EQ (p.oscSources[0].tableName, "Hive Pulse Width");
    // Positions run from 1 to 256, and the middle is 50 x 2.55 + 1 = 128.5.
    EXPECT_EQ (value (p, osc, 0, "wtPos"), 128.5f);
    EXPECT_EQ (value (p, osc, 0, "wtSmooth"), 1.0f);
    EXPECT_EQ (import ("#cm=Osc1\nWave=3").oscSources[0].tableName, "Hive Pulse");
}

TEST_F (HiveImportTest, WavetableOscillators)
{
    tables.getChildFile ("Scan.uhm").replaceWithText ("numframes=8\nwave \"sin(2*pi*phase) * (frame + 1) / 8\"");
    const auto block = test::hiveWavetableBlock ("Scan.uhm", "Gone.wav");

    auto p = import ("#cm=Osc1\nWave=12\nWtAPos=25\nWtItpl=0\nWtAAMde=2\n#cm=Osc2\nWave=10\n#cm=Filter1\ninO2=1\n" + block);
    EXPECT_EQ (p.oscSources[0].tableName, "Hive Scan");
    EXPECT_EQ (p.oscSources[0].wavetable->frameCount, 8);
    // The position is a share of the 1 to 256 scale and does not depend on the table's 8 frames:
    // 25 gives 64.75.
    EXPECT_NEAR (value (p, osc, 0, "wtPos"), 25 * 2.55 + 1, 1e-4);
    EXPECT_EQ (value (p, osc, 0, "wtSmooth"), 0.0f);
    EXPECT_EQ (p.oscSources[1].tableName, "Hive Sine");
    // A missing table costs only a note and a sine in its place; the import itself goes on.
    const juce::String missing = "Osc2: Hive wavetable Gone.wav not loaded (not found: "
                               + tables.getChildFile ("Gone.wav").getFullPathName() + "), played as a sine";
    EXPECT_TRUE (p.notes.contains (missing)) << p.notes.joinIntoString ("|");

    // Auto-scan mode 2 at 25 %: LFO 6 retriggered at 1 / 0.75 Hz with a ramp, a route of 75.
    EXPECT_EQ (value (p, lfo, 5, "mode"), 0.0f);
    EXPECT_EQ (value (p, lfo, 5, "beatSync"), 0.0f);
    // Only 75 % of the table is left to scan, so the ramp is shortened to 0.75 s, about 1.333 Hz,
    // and the route covers just that remainder.
    EXPECT_NEAR (value (p, lfo, 5, "rate"), 1.0 / 0.75, 1e-5);
    EXPECT_EQ (p.lfoShapeNames[5], "Auto scan");
    // Two points make one straight ramp.
    ASSERT_EQ (p.lfoShapes[5].points.size(), 2u);
    const auto r = routes (p);
    ASSERT_EQ (r.size(), 1u);
    EXPECT_EQ (r[0].source, modsrc::lfo1 + 5);
    EXPECT_EQ (r[0].dest, dest (osc, 0, "wtPos"));
    EXPECT_FLOAT_EQ (r[0].amount, 75.0f);

    // From 100 % nothing is left to scan. No route is written, and the rate formula would divide
    // by zero here.
    EXPECT_TRUE (routes (import ("#cm=Osc1\nWave=12\nWtAPos=100\nWtAAMde=2\n" + block)).empty());

    // "No File Loaded" plays the sine without a note; so does a table with no name.
    p = import ("#cm=Osc1\nWave=12\n" + test::hiveWavetableBlock ("", ""));
    EXPECT_EQ (p.oscSources[0].tableName, "Hive Sine");
    EXPECT_TRUE (p.notes.isEmpty());
}

TEST_F (HiveImportTest, SubOscillators)
{
    // Both subs active as sines while both oscillators play: sub 1 on slot C, sub 2 on the own sub.
    auto p = import ("#cm=Osc1\nSubVol=50\nSubWave=1\n#cm=Osc2\nSubVol=40\nSubWave=1\n#cm=Filter1\ninO2=1\ninS2=1");
    EXPECT_EQ (value (p, osc, 2, "enable"), 1.0f);
    EXPECT_EQ (p.oscSources[2].tableName, "Hive Sine");
    // The two places for a sine sub need different start phases, 90 degrees on an oscillator slot
    // and 270 on the own sub.
    EXPECT_EQ (value (p, osc, 2, "phase"), 90.0f);
    EXPECT_EQ (value (p, osc, 2, "octave"), -1.0f);
    EXPECT_EQ (value (p, ModuleType::sub, 0, "enable"), 1.0f);
    EXPECT_EQ (value (p, ModuleType::sub, 0, "shape"), 0.0f);
    EXPECT_EQ (value (p, ModuleType::sub, 0, "phase"), 270.0f);
    // The own sub also needs its level scaled by 0.7234, so 40 % becomes about 0.289.
    EXPECT_NEAR (value (p, ModuleType::sub, 0, "level"), 0.4 * 0.7234, 1e-6);

    p = import ("#cm=Osc1\nSubVol=50\nSubTune=-12.5");
    // The tuning is split so that semitones and cents point upwards: -24 + 11 + 0.5 = -12.5. This
    // differs from the oscillator pitch, whose remainder keeps the sign of the sum.
    EXPECT_EQ (value (p, osc, 2, "octave"), -2.0f);
    EXPECT_EQ (value (p, osc, 2, "semi"), 11.0f);
    EXPECT_FLOAT_EQ (value (p, osc, 2, "fine"), 50.0f);

    // A sub following a wavetable oscillator goes before a sine sub and plays the table.
    tables.getChildFile ("T.uhm").replaceWithText ("numframes=4\nwave \"sin(2*pi*phase)\"");
    // Sub 1 comes first in the text, yet sub 2 gets slot C: the own sub cannot play a wavetable,
    // while a sine fits in either place.
    p = import ("#cm=Osc1\nSubVol=50\nSubWave=1\n#cm=Osc2\nWave=10\nWtAPos=40\nSubVol=50\nSubWave=0\n"
                "#cm=Filter1\ninO2=1\ninS2=1\n" + test::hiveWavetableBlock ("", "T.uhm"));
    EXPECT_EQ (p.oscSources[2].tableName, "Hive T");
    EXPECT_NEAR (value (p, osc, 2, "wtPos"), 40 * 2.55 + 1, 1e-4);
    EXPECT_EQ (value (p, ModuleType::sub, 0, "enable"), 1.0f); // the sine sub lands on the own sub

    // A noise sub takes the noise oscillator unless a noise oscillator has it.
    p = import ("#cm=Osc1\nSubVol=30\nSubWave=8");
    EXPECT_EQ (value (p, ModuleType::noise, 0, "noiseType"), 1.0f);
    EXPECT_NEAR (value (p, ModuleType::noise, 0, "level"), 0.3, 1e-6);
    // There is one noise module and the oscillator's noise comes first, so the sub's noise is left
    // out with a note.
    p = import ("#cm=Osc1\nWave=7\nSubVol=30\nSubWave=9");
    EXPECT_TRUE (p.notes.contains ("Osc1: a noise sub beside another noise not rebuilt"));
}

TEST_F (HiveImportTest, Filters)
{
    auto p = import ("#cm=Filter1\nType=1\nRes=50\nCutoff=12.5\n#cm=Filter2\nType=11\nRes=140");
    EXPECT_EQ (value (p, filt, 0, "type"), 3.0f);
    EXPECT_FLOAT_EQ (value (p, filt, 0, "reso"), 22.0f);
    EXPECT_FLOAT_EQ (value (p, filt, 0, "freq"), 0.065f);
    // Type 11 shares its filter with type 10, which is why it adds a note. Its resonance of 140 is
    // cut to 100.
    EXPECT_EQ (value (p, filt, 1, "type"), 76.0f);
    EXPECT_EQ (value (p, filt, 1, "reso"), 100.0f);
    EXPECT_TRUE (p.notes.contains ("Filter2: Hive's sideband filter approximated"));

    // Pairs of Hive's type number and the patch's own; the numbers follow no formula, so each pair
    // is checked.
    const struct { int type; int own; } types[] = {
        { 2, 5 }, { 3, 12 }, { 4, 9 }, { 5, 16 }, { 6, 14 }, { 7, 39 }, { 8, 90 }, { 9, 82 }, { 10, 76 },
    };
    for (const auto& t : types)
        EXPECT_EQ (value (import ("#cm=Filter1\nType=" + juce::String (t.type)), filt, 0, "type"), (float) t.own) << t.type;

    p = import ("#cm=Filter1\nType=0\n#cm=Filter2\nType=0");
    EXPECT_EQ (value (p, filt, 0, "enable"), 0.0f);

    // Resonance gain, key tracking, envelope and LFO depths.
    H2pPreset preset;
    ASSERT_TRUE (parseH2pText ("#AM=Hive\n#cm=Filter1\nType=1\nRes=95\nKey=50\nEnv=-30\nEnvNo=1\nMod=10\nLFONo=5\n"
                               "#cm=Filter2\nType=7\nKey=0.05", preset));
    // The stage is called directly because resGainDb belongs to the import state and cannot be
    // read from a finished patch. The init patch goes in first, so parameters the stage leaves
    // alone have their usual values.
    HiveImport hive (preset);
    hive.patch = makeInitPatch();
    importHiveFilters (hive);

    H2pPreset half;
    ASSERT_TRUE (parseH2pText ("#AM=Hive\n#cm=Filter1\nType=1\nRes=50", half));
    HiveImport halfHive (half);
    halfHive.patch = makeInitPatch();
    importHiveFilters (halfHive);
    // Together with the 7.15 dB at resonance 95 below, this fixes the slope: 4.05 dB over 45
    // points, or 0.09 dB per point.
    EXPECT_NEAR (halfHive.resGainDb[0], 3.1, 1e-12);

    EXPECT_FLOAT_EQ (hive.get (filt, 0, "reso"), 37.0f);
    EXPECT_NEAR (hive.resGainDb[0], 7.15, 1e-12);
    EXPECT_EQ (hive.resGainDb[1], 0.0);
    EXPECT_NEAR (hive.get (filt, 0, "freq"), 1.0 - 0.216, 1e-6);
    const auto r = routes (hive.patch);
    // Filter 1 writes key tracking, envelope and LFO routes in that order. Filter 2's Key=0.05 is
    // too small to use up a slot.
    ASSERT_EQ (r.size(), 3u);
    EXPECT_EQ (r[0].source, modsrc::note);
    // One semitone is 0.72 % of the cutoff range, so 50 % tracking over 127 notes gives 0.5 x 127
    // x 0.72 = 45.72.
    EXPECT_NEAR (r[0].amount, 45.72, 1e-4);
    EXPECT_EQ (r[0].dest, dest (filt, 0, "freq"));
    // EnvNo counts from zero and the first envelope belongs to the amplifier, so EnvNo=1 means the
    // third. The amount is -30 x 0.72 = -21.6.
    EXPECT_EQ (r[1].source, modsrc::env1 + 2);
    EXPECT_NEAR (r[1].amount, -21.6, 1e-4);
    // LFONo=5 is out of range and ends at the second LFO. A bipolar route spans both directions,
    // hence twice the factor: 10 x 1.44 = 14.4.
    EXPECT_EQ (r[2].source, modsrc::lfo1 + 1);
    EXPECT_NEAR (r[2].amount, 14.4, 1e-4);
    EXPECT_TRUE (r[2].bipolar);
}

TEST_F (HiveImportTest, FilterPathsAndLevels)
{
    // Equal volumes with filter 2 fed by filter 1: the series path.
    auto p = import ("#cm=Filter2\nType=2\ninF=1");
    EXPECT_EQ (value (p, ModuleType::route, hiveroute::filter1, "dest"), 0.0f);
    EXPECT_TRUE (p.notes.contains ("Filter 1's own output beside the series path not rebuilt (Nemra sends filter 1 into filter 2 only)"));

    // Filter 1's own output is now the louder path at 80 against 50, so its route keeps the init
    // destination and the series connection is given up.
    p = import ("#cm=Filter1\nVolume=80\n#cm=Filter2\nType=2\ninF=1\nVolume=50");
    EXPECT_EQ (value (p, ModuleType::route, hiveroute::filter1, "dest"), value (makeInitPatch(), ModuleType::route, hiveroute::filter1, "dest"));
    EXPECT_TRUE (p.notes.contains ("Filter 2 after filter 1 not rebuilt (Nemra sends filter 1 out on its own, the louder path here)"));

    // Plain settings leave the levels and the headroom alone.
    p = import ("#cm=Osc1\nVolume=70");
    EXPECT_NEAR (value (p, osc, 0, "level"), 0.7, 1e-6);
    EXPECT_NEAR (value (p, global, 0, "masterVol"), 0.0748118, 1e-6);

    // Resonance gain of +6.02 dB doubles a full level: levels halve, the master doubles.
    p = import ("#cm=Osc1\nVolume=100\n#cm=Osc2\nVolume=50\n#cm=Filter1\ninO2=1\nGain=6.0206");
    // A gain of 6.0206 dB is a factor of 2, so the levels 1.0 and 0.5 would become 2.0 and 1.0.
    // Both are divided by the peak of 2 to fit the range, and the master takes over that factor.
    // The balance between the oscillators is unchanged.
    EXPECT_NEAR (value (p, osc, 0, "level"), 1.0, 1e-4);
    EXPECT_NEAR (value (p, osc, 1, "level"), 0.5, 1e-4);
    EXPECT_NEAR (value (p, global, 0, "masterVol"), 2 * 0.0748118, 1e-5);

    // A modulated filter volume stays on the filter's level.
    p = import ("#cm=Filter1\nVolume=25\nGain=3\n#cm=MM3\nActive=1\nDest1=Filter1:Volume\nDepth1=10");
    // Folding the volume into the oscillator levels would leave the route nothing to move. Full
    // volume without gain sits at 0.5, which leaves room above for gain.
    EXPECT_NEAR (value (p, filt, 0, "level"), hiveFilterLevel (25, 3), 1e-6);
    EXPECT_NEAR (hiveFilterLevel (100, 0), 0.5, 1e-12);
}

TEST_F (HiveImportTest, EnvelopesVelocityAndMaster)
{
    auto p = import ("#cm=AmpEnv1\nAtk=0\nSus=25\nDec=10\nRel=100\n#cm=ModEnv2\nAtk=50\n#cm=main\nCcOp=50");
    // Even a zero attack keeps a short time, 1.3 x 0.0005.
    EXPECT_FLOAT_EQ (value (p, env, 0, "attack"), 0.00065f);
    // Sustain goes through a square root: 0.25 becomes 0.5.
    EXPECT_FLOAT_EQ (value (p, env, 0, "sustain"), 0.5f);
    EXPECT_FLOAT_EQ (value (p, env, 0, "decay"), 0.018f);
    EXPECT_FLOAT_EQ (value (p, env, 0, "release"), 16.03f);
    // ModEnv2 lands on envelope index 2, since index 0 holds the amplitude envelope and index 1
    // ModEnv1.
    EXPECT_FLOAT_EQ (value (p, env, 2, "attack"), 1.3f * 0.848f);
    EXPECT_FLOAT_EQ (value (p, env, 1, "release"), 0.064f);
    // The second main section wins over the one that import adds, and half of CcOp=100 gives half
    // the master.
    EXPECT_NEAR (value (p, global, 0, "masterVol"), 0.0374059, 1e-6);

    // The second amplitude envelope has no place of its own. A difference of 1 passes without a
    // note, and a difference of 2 is reported.
    p = import ("#cm=Filter2\nType=1\n#cm=AmpEnv1\nRel=30\n#cm=AmpEnv2\nRel=31");
    EXPECT_FALSE (p.notes.contains ("Amp Env 2 (filter 2's amplitude) taken as Amp Env 1"));
    p = import ("#cm=Filter2\nType=1\n#cm=AmpEnv1\nRel=30\n#cm=AmpEnv2\nRel=32");
    EXPECT_TRUE (p.notes.contains ("Amp Env 2 (filter 2's amplitude) taken as Amp Env 1"));

    p = import ("#cm=AmpEnv1\nVel=100\n#cm=Osc1\nVolume=64\n#cm=Osc2\nVolume=0");
    // At full velocity sensitivity the fixed level drops to zero and the route supplies all of it.
    // The silent Osc2 gets no route.
    EXPECT_EQ (value (p, osc, 0, "level"), 0.0f);
    const auto r = routes (p);
    ASSERT_EQ (r.size(), 1u);
    EXPECT_EQ (r[0].source, modsrc::velocity);
    EXPECT_EQ (r[0].dest, dest (osc, 0, "level"));
    EXPECT_NEAR (r[0].amount, 80.0, 1e-4); // 100 x sqrt (0.64)
}

TEST_F (HiveImportTest, Lfos)
{
    // Synced rates lie on a fourth-power curve divided into 14 steps. Adding a half aims at the
    // middle of a step, so rounding cannot slip into the next: step 7 is 100 x (7.5 / 14)^4, about
    // 8.24.
    const double oneBeat = 100 * std::pow (7.5 / 14, 4);
    // Negative Sync values pick a base in Hz and Rate doubles it per unit. Sync=-3 with Rate=4 is
    // 10 x 2^4 = 160 Hz, stored as 16 with the tenfold switch; Sync=-1 with Rate=1 is 0.1 x 2 =
    // 0.2 Hz. Values beyond either end use the last entry, as -9 does. For synced rates Rate=1
    // moves to a faster step, so Sync=5 then equals Sync=4.
    const struct { const char* body; float rate, beatSync, rate10x, triplets, dotted; } rates[] = {
        { "Rate=0", 1, 0, 0, 0, 0 },
        { "Sync=-3\nRate=4", 16, 0, 1, 0, 0 },
        { "Sync=-9", 10, 0, 0, 0, 0 },
        { "Sync=-1\nRate=1", 0.2f, 0, 0, 0, 0 },
        { "Sync=4", (float) oneBeat, 1, 0, 0, 0 },
        { "Sync=5\nRate=1", (float) oneBeat, 1, 0, 0, 0 },
        { "Sync=12", (float) (100 * std::pow (9.5 / 14, 4)), 1, 0, 1, 0 },
        { "Sync=9", (float) (100 * std::pow (8.5 / 14, 4)), 1, 0, 0, 1 },
        { "Sync=40", (float) (100 * std::pow (2.5 / 14, 4)), 1, 0, 0, 0 },
    };
    for (const auto& c : rates)
    {
        const auto p = import ("#cm=LFO1\n" + juce::String (c.body));
        EXPECT_FLOAT_EQ (value (p, lfo, 0, "rate"), c.rate) << c.body;
        EXPECT_EQ (value (p, lfo, 0, "beatSync"), c.beatSync) << c.body;
        EXPECT_EQ (value (p, lfo, 0, "rate10x"), c.rate10x) << c.body;
        EXPECT_EQ (value (p, lfo, 0, "triplets"), c.triplets) << c.body;
        EXPECT_EQ (value (p, lfo, 0, "dotted"), c.dotted) << c.body;
    }

    // Trigger values 0 and 1 swap places in the patch's numbering, and an unknown 5 falls back to
    // mode 0. Phase is a percentage of 360 degrees, limited to one full turn.
    const struct { const char* body; float mode, phase; } modes[] = {
        { "Trig=0", 1, 0 }, { "Trig=2", 2, 0 }, { "Trig=1", 0, 0 }, { "Trig=5\nPhse=50", 0, 180 }, { "Phse=150", 0, 360 },
    };
    for (const auto& c : modes)
    {
        const auto p = import ("#cm=LFO2\n" + juce::String (c.body));
        EXPECT_EQ (value (p, lfo, 1, "mode"), c.mode) << c.body;
        EXPECT_EQ (value (p, lfo, 1, "phase"), c.phase) << c.body;
    }

    const auto init = makeInitPatch();
    auto p = import ("#cm=LFO1\nWave=7\n#cm=LFO2\nWave=4");
    // Wave 7 uses a built-in type, so the drawn shape and its name stay as in the init patch. Wave
    // 4 is drawn instead, starting with a stepped point at full height.
    EXPECT_EQ (value (p, lfo, 0, "type"), 4.0f);
    EXPECT_EQ (value (p, lfo, 0, "smooth"), 60.0f);
    EXPECT_EQ (p.lfoShapes[0].points.size(), init.lfoShapes[0].points.size());
    EXPECT_EQ (p.lfoShapeNames[0], init.lfoShapeNames[0]);
    EXPECT_EQ (p.lfoShapeNames[1], "Hive LFO");
    ASSERT_EQ (p.lfoShapes[1].points.size(), 3u);
    EXPECT_EQ (p.lfoShapes[1].points[0].y, 1.0f);
    EXPECT_EQ (p.lfoShapes[1].points[0].step, 1);

    p = import ("#cm=LFO1\nWave=1");
    // Five points with the peak at the second and the trough at the fourth; heights run from 0 to
    // 1.
    ASSERT_EQ (p.lfoShapes[0].points.size(), 5u);
    EXPECT_FLOAT_EQ (p.lfoShapes[0].points[1].y, 1.0f);
    EXPECT_FLOAT_EQ (p.lfoShapes[0].points[3].y, 0.0f);
    EXPECT_EQ (import ("#cm=LFO1\nWave=2").lfoShapes[0].points.size(), 65u);
}

TEST_F (HiveImportTest, Vibrato)
{
    auto p = import ("#cm=VLFO\nRate=4\nDly=300");
    EXPECT_FLOAT_EQ (value (p, lfo, 2, "rate"), 20.0f);
    EXPECT_EQ (value (p, lfo, 2, "delay"), 4.0f);
    EXPECT_EQ (value (p, lfo, 2, "mode"), 1.0f);
    EXPECT_EQ (p.lfoShapeNames[2], "Vibrato");
    // The vibrato LFO is set up even when the preset has no section for it.
    EXPECT_FLOAT_EQ (value (import (""), lfo, 2, "rate"), 5.0f);

    // Oscillator 2 plays on its slot with its sub on the own sub oscillator (slot C holds sub 1).
    p = import ("#cm=Osc1\nSubVol=50\n#cm=Osc2\nVibrato=20\nSubVol=50\n#cm=Filter1\ninO2=1\ninS2=1");
    const auto r = routes (p);
    ASSERT_EQ (r.size(), 2u);
    EXPECT_EQ (r[0].source, modsrc::lfo1 + 2);
    EXPECT_EQ (r[0].dest, dest (osc, 1, "fine"));
    EXPECT_FLOAT_EQ (r[0].amount, 20.0f);
    EXPECT_TRUE (r[0].bipolar);
    // The sub has to follow its oscillator's vibrato, but on its coarse tuning, which spans more
    // per percent: 20 / 64 = 0.3125.
    EXPECT_EQ (r[1].dest, dest (ModuleType::sub, 0, "coarse"));
    EXPECT_FLOAT_EQ (r[1].amount, 0.3125f);

    // A negative vibrato depth writes no route.
    EXPECT_TRUE (routes (import ("#cm=Osc1\nVibrato=-20")).empty());
}

TEST_F (HiveImportTest, RoutesStopAtTheSixtyFourthSlot)
{
    H2pPreset preset;
    // The reader refuses a preset without any section, so this one is there only to get past it.
    ASSERT_TRUE (parseH2pText ("#AM=Hive\n#cm=x\ny=1", preset));
    HiveImport hive (preset);
    hive.patch = makeInitPatch();
    const auto d = paramDestination (osc, 0, 2);
    // An empty source and a negligible amount both return -1 and use no slot, so the loop below
    // still starts at 0.
    EXPECT_EQ (addHiveRoute (hive, 0, d, 50, false), -1);
    EXPECT_EQ (addHiveRoute (hive, modsrc::velocity, d, 0.005, false), -1);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (addHiveRoute (hive, modsrc::velocity, d, 500, true, modsrc::modWheel), i);
    // The patch has a slot 64, but the importer must not use it.
    EXPECT_EQ (addHiveRoute (hive, modsrc::velocity, d, 50, false), -1);
    EXPECT_EQ (hive.patch.getParam (ModuleType::mod, 3, 0), 100.0f);
    EXPECT_EQ (hive.patch.modSlots[3].auxSource, modsrc::modWheel);
    EXPECT_EQ (hive.patch.modSlots[64].source, 0);
}

/** "#ms=" lines of Hive's 41 modulation sources. */
juce::String sourceList()
{
    juce::String text;
    for (const char* name : kHiveSourceNames)
        text << "#ms=" << name << "\n";
    return text;
}

/** A grid of (name, enabled) entries as the encoded block carries it. */
juce::String gridBlock (const std::vector<std::pair<std::string, bool>>& entries)
{
    test::Bytes b;
    test::putTag (b, "DIRG");
    test::put32 (b, 0);
    test::put32 (b, (std::uint32_t) entries.size());
    for (const auto& [name, enabled] : entries)
    {
        for (size_t i = 0; i < 48; ++i)
            b.push_back (i < name.size() && i < 8 ? (std::uint8_t) name[i] : (i == 8 ? (std::uint8_t) (enabled ? 1 : 0) : 0));
    }
    return "// Section for ugly compressed binary Data\n" + test::encodeHiveBlock (b);
}

std::vector<FxType> rackKinds (const Patch& p)
{
    std::vector<FxType> out;
    std::vector<std::shared_ptr<fx::FxUnit>> units;
    collectFxUnits (p.racks[0], units);
    for (const auto& u : units)
        out.push_back (u->kind);
    return out;
}

// Value 2 of a unit is its on switch in these tests. The checked access throws for a missing unit
// instead of reading past the list.
bool enabled (const Patch& p, size_t index)
{
    std::vector<std::shared_ptr<fx::FxUnit>> units;
    collectFxUnits (p.racks[0], units);
    return units.at (index)->values[2].load() > 0.5f;
}

TEST_F (HiveImportTest, EffectsFollowTheGrid)
{
    auto p = import ("#cm=Delay\nMix=40\n#cm=Distort\nAmount=30\n#cm=Reverb\nMix=50\n"
                     + gridBlock ({ { "Delay", true }, { "Distort", false }, { "Reverb", true } }));
    // An entry the grid marks as off is left out altogether rather than imported switched off.
    EXPECT_EQ (rackKinds (p), (std::vector<FxType> { FxType::Delay, FxType::Reverb }));
    EXPECT_TRUE (enabled (p, 0));
    EXPECT_TRUE (enabled (p, 1));
    EXPECT_FALSE (p.notes.joinIntoString ("|").contains ("switched off"));

    // The distortion's splitter takes its units into its band.
    p = import ("#cm=Distort\nMix=60\nAmount=20\n" + gridBlock ({ { "Distort", true } }));
    // The rack holds a single entry, with the distortion and its companion inside the splitter's
    // first band, so counting rack entries would miss them.
    ASSERT_EQ (p.racks[0].size(), 1u);
    EXPECT_EQ (p.racks[0][0].unit->kind, FxType::SplitterLH);
    EXPECT_EQ (p.racks[0][0].bands.at (0).size(), 2u);
}

TEST_F (HiveImportTest, EffectsWithoutAGrid)
{
    const juce::String note ("Effects imported switched off (this preset's effect grid could not be read): switch on the ones the preset uses");

    // Listed keys all at their defaults: not imported although the level is up.
    auto p = import ("#cm=Chorus\nType=0\nRate=11.5\nDepth=16.5\nWet=18.5\n#cm=Reverb\nMix=1");
    EXPECT_EQ (rackKinds (p), (std::vector<FxType> { FxType::Reverb }));

    p = import ("#cm=Distort\nAmount=10\nTone=50\n#cm=Phaser\nWet=60\n#cm=EQ\nMidG=3\n#cm=Delay\nMix=30\n#cm=Reverb\nMix=20\n"
                "#cm=Comp\nAmount=70");
    // The compressor section brings a utility unit with it, which makes seven units from six
    // sections.
    EXPECT_EQ (rackKinds (p), (std::vector<FxType> { FxType::Distortion, FxType::Phaser, FxType::Equalizer, FxType::Delay,
                                                      FxType::Reverb, FxType::Compressor, FxType::Utility }));
    // Without the grid only the distortion, the equaliser and the compressor pair come in switched
    // on. The single note covers all the others.
    const bool on[] = { true, false, true, false, false, true, true };
    for (size_t i = 0; i < std::size (on); ++i)
        EXPECT_EQ (enabled (p, i), on[i]) << i;
    EXPECT_EQ (p.notes.indexOf (note), p.notes.size() - 1);
    EXPECT_EQ (p.notes.size(), 1);

    // A neutral distortion is switched off, its tone equaliser with it.
    p = import ("#cm=Distort\nAmount=1\nTone=80");
    EXPECT_EQ (rackKinds (p), (std::vector<FxType> { FxType::Distortion, FxType::Equalizer }));
    EXPECT_FALSE (enabled (p, 0));
    EXPECT_FALSE (enabled (p, 1));
}

TEST_F (HiveImportTest, ModulationSourcesAndTargets)
{
    H2pPreset preset;
    ASSERT_TRUE (parseH2pText ("#AM=Hive\n" + sourceList() + "#cm=Distort\nAmount=30", preset));
    HiveImport hive (preset);
    hive.patch = makeInitPatch();

    // A result of 0 means no counterpart, which also covers positions outside the list such as -1.
    // Note the crossing at the envelopes: 26 gives 4 and 27 gives 3.
    const std::pair<int, int> sources[] = { { 1, modsrc::modWheel }, { 18, modsrc::note }, { 19, modsrc::note }, { 24, 1 },
                                            { 25, 2 },  { 26, 4 },  { 27, 3 },  { 28, modsrc::lfo1 + 2 }, { 22, modsrc::fixed },
                                            { 4, modsrc::macro1 + 1 }, { 21, modsrc::noteOnRand1 }, { 40, 0 }, { 41, 0 }, { -1, 0 }, { 5, 0 } };
    for (const auto& [position, own] : sources)
        EXPECT_EQ (importHiveModSource (hive, position), own) << position;

    std::vector<HiveTarget> out;
    // These flags are normally left by the oscillator stage. A target follows whatever module
    // really plays, here the noise.
    hive.noiseFrom[0] = true;
    ASSERT_TRUE (importHiveModTarget (hive, "Osc1:Volume", 10, out));
    ASSERT_EQ (out.size(), 1u);
    EXPECT_EQ (out[0].destination.paramIndex, dest (ModuleType::noise, 0, "level"));
    // True with an empty list means the target is known but has nothing to act on, so no note is
    // due; false means it cannot be rebuilt. The list is also cleared of the earlier result.
    EXPECT_TRUE (importHiveModTarget (hive, "Osc2:Pan", 10, out));
    EXPECT_TRUE (out.empty());

    hive.oscOn[0] = true;
    hive.subSlot[0] = 2;
    ASSERT_TRUE (importHiveModTarget (hive, "Osc1:Tune", 10, out));
    // Tuning moves the oscillator and its sub together. The sub is found through subSlot, or on
    // the own sub when subSlot is -1 and subOnSub is set.
    ASSERT_EQ (out.size(), 2u);
    EXPECT_EQ (out[1].destination.paramIndex, dest (osc, 2, "coarse"));
    EXPECT_DOUBLE_EQ (out[1].factor, 0.1875);
    hive.subSlot[0] = -1;
    hive.subOnSub[0] = true;
    ASSERT_TRUE (importHiveModTarget (hive, "Osc1:Tune", 10, out));
    EXPECT_EQ (out[1].destination.paramIndex, dest (ModuleType::sub, 0, "coarse"));

    // Filter gain is normally folded into the oscillator levels, so it can be a target only once
    // levelModulated keeps it on the filter.
    EXPECT_FALSE (importHiveModTarget (hive, "Filter2:Gain", 10, out));
    hive.levelModulated[1] = true;
    ASSERT_TRUE (importHiveModTarget (hive, "Filter2:Gain", 10, out));
    // Level follows the square root of gain, so the factor depends on the depth. Depth 10 means
    // 2.4 dB: the level rises from 0.5 to 0.574, and a factor of 0.741 times 10 gives the 7.41 %
    // needed.
    EXPECT_NEAR (out[0].factor, (0.5 * std::sqrt (std::pow (10.0, 2.4 / 20)) - 0.5) * 10, 1e-9);
    ASSERT_TRUE (importHiveModTarget (hive, "ModEnv2:Rel", 10, out));
    EXPECT_EQ (out[0].destination.paramIndex, dest (env, 2, "release"));

    // Effect targets are resolved against the units already built, so the effects have to be
    // imported before the matrix.
    EXPECT_FALSE (importHiveModTarget (hive, "Distort:Amount", 10, out));
    hive.effects = importHiveEffects (preset, 1.0, "Distort");
    ASSERT_TRUE (importHiveModTarget (hive, "Distort:Amount", 10, out));
    EXPECT_DOUBLE_EQ (out[0].factor, 2.0);
    EXPECT_EQ (out[0].destination.fxId, (int) hive.effects.back()->id);
    hive.effects = importHiveEffects (parsed ("#cm=Phaser\nType=1"), 1.0, "Phaser");
    EXPECT_FALSE (importHiveModTarget (hive, "Phaser:Wet", 10, out));

    for (const char* unknown : { "Osc1", "Osc1:Shape", "Filter1:Drive", "LFO3:Rate", "AmpEnv1:Vel", "Comp:Mix" })
        EXPECT_FALSE (importHiveModTarget (hive, unknown, 10, out)) << unknown;
}

TEST_F (HiveImportTest, MatrixRoutes)
{
    const auto sources = sourceList();
    auto p = import (sources + "#cm=MM1\nActive=1\nSource=18\nDest1=Osc1:Volume\nDepth1=50\nDest2=none:assigned\nDepth2=30\n"
                               "#cm=MM2\nActive=0\nSource=1\nDest1=Osc1:Pan\nDepth1=50\n"
                               "#cm=MM3\nActive=1\nSource=1\nDest1=Filter1:Env\nDepth1=10\nDest2=Filter2:Cutoff\nDepth2=0.001");
    auto r = routes (p);
    // Source 18 takes two routes, the note itself and a constant that shifts its centre by 100 x
    // 11.5 / 127 = 9.055. The unassigned target, the inactive section and the tiny depth add none.
    ASSERT_EQ (r.size(), 3u);
    EXPECT_EQ (r[0].source, modsrc::note);
    EXPECT_EQ (r[0].dest, dest (osc, 0, "level"));
    EXPECT_FLOAT_EQ (r[0].amount, 100.0f);
    EXPECT_TRUE (r[0].bipolar);
    EXPECT_EQ (r[1].source, modsrc::fixed);
    EXPECT_FLOAT_EQ (r[1].amount, 9.055118f);
    EXPECT_FALSE (r[1].bipolar);
    // A modulated envelope depth becomes a second envelope route to the cutoff, with the real
    // source as its auxiliary.
    EXPECT_EQ (r[2].source, 2);
    EXPECT_EQ (r[2].dest, dest (filt, 0, "freq"));
    EXPECT_FLOAT_EQ (r[2].amount, 17.28f);
    EXPECT_EQ (p.modSlots[2].auxSource, modsrc::modWheel);
    EXPECT_TRUE (p.notes.isEmpty());

    // That auxiliary place is already taken by Source, so a Via on the same target cannot be kept.
    p = import (sources + "#cm=MM1\nActive=1\nSource=1\nVia=16\nDest1=Filter1:Env\nDepth1=10");
    EXPECT_TRUE (routes (p).empty());
    EXPECT_TRUE (p.notes.contains ("Modulation not rebuilt: Filter1:Env through a second source"));

    // Vibrato depth and an effect target.
    p = import (sources + "#cm=Osc1\nVibrato=20\n#cm=Reverb\nMix=30\n"
                          "#cm=MM1\nActive=1\nSource=17\nDest1=Osc1:Vibrato\nDepth1=40\nDest2=Reverb:Mix\nDepth2=-20");
    r = routes (p);
    // The first route is the fixed vibrato depth; the matrix adds the other two.
    ASSERT_EQ (r.size(), 3u);
    EXPECT_EQ (r[1].source, modsrc::lfo1 + 2);
    EXPECT_EQ (p.modSlots[1].auxSource, modsrc::aftertouch);
    EXPECT_FLOAT_EQ (r[1].amount, 40.0f);
    // An effect parameter has no index among the patch values, so dest is -1 and the unit's id
    // names the target.
    EXPECT_EQ (p.modSlots[2].dest, -1);
    EXPECT_EQ (p.modSlots[2].fxId, (int) p.racks[0][0].unit->id);
    EXPECT_FLOAT_EQ (r[2].amount, -20.0f);
}

TEST_F (HiveImportTest, MatrixNotes)
{
    const auto sources = sourceList();
    auto p = import (sources + "#cm=MM1\nActive=1\nSource=13\nDest1=Osc1:Volume\nDepth1=50\n"
                               "#cm=MM2\nActive=1\nSource=1\nDest1=Osc1:Shape\nDepth1=50\n"
                               "#cm=MM3\nActive=1\nSource=13\nDest1=Osc1:Volume\nDepth1=20\n"
                               "#cm=MM4\nActive=1\nSource=99\nDest1=Osc1:Volume\nDepth1=20\n");
    // Equal notes appear once, yet the closing count includes each lost target: sections 1 and 3
    // share a line but count as two. A source outside the list is shown as a question mark.
    EXPECT_EQ (p.notes, juce::StringArray ({ "Modulation not rebuilt: Sequencer -> Osc1:Volume", "Modulation not rebuilt: ModWhl -> Osc1:Shape",
                                             "Modulation not rebuilt: ? -> Osc1:Volume", "4 modulation target(s) have no counterpart" }));

    // Both targets of one section count separately.
    p = import (sources + "#cm=MM1\nActive=1\nSource=13\nDest1=Osc1:Volume\nDepth1=50\nDest2=Osc2:Volume\nDepth2=50");
    EXPECT_TRUE (p.notes.contains ("2 modulation target(s) have no counterpart"));

    H2pPreset preset;
    ASSERT_TRUE (parseH2pText ("#AM=Hive\n" + sources + "#cm=MM1\nActive=1\nSource=1\nDest1=Filter1:Cutoff\nDepth1=50", preset));
    HiveImport hive (preset);
    hive.patch = makeInitPatch();
    // Pretends that earlier stages have used all 64 slots; the matrix then writes nothing and
    // leaves a single note.
    hive.slotCount = 64;
    importHiveMatrix (hive);
    EXPECT_EQ (hive.patch.modSlots[0].source, 0);
    EXPECT_EQ (hive.notes, juce::StringArray ("More modulations than Nemra's matrix holds"));
}

} // namespace
} // namespace hiveImportTests
} // namespace nemra

/*
 * Checks the way from a Patch to Hive preset text and back. The first half sets a few parameters
 * on a silent sound, exports it and compares single keys of the text and the notes that report
 * what Hive cannot hold. The round trip tests then run export, import and export again, and demand
 * that the result stops changing after the first cycle. Text is compared by section and key,
 * patches by the differences function, which lists what is unequal so that a failure names it. The
 * helpers for reading text expect plain line feeds; only the file on disk has carriage returns.
 */
#include "convert/hive/HiveExport.h"

#include "convert/ConvertHelpers.h"
#include "convert/hive/HiveImport.h"
#include "convert/hive/HiveModulation.h"
#include "convert/PlayedRoutes.h"
#include "engine/EngineConfig.h"
#include "factory/PatchKit.h"
#include "fx/FxFactory.h"
#include "model/ContentLocations.h"
#include "tools/RandomSound.h"
#include "factory/FactoryLibrary.h"
#include "fx/FxRack.h"
#include "model/ParamRegistry.h"
#include "tests/convert/ExportTestSupport.h"
#include "HiveTestSupport.h"
#include "ProcessState.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace nemra
{
namespace hiveExportTests
{
namespace
{

constexpr ModuleType osc = ModuleType::osc;
constexpr ModuleType filt = ModuleType::filt;
constexpr ModuleType lfo = ModuleType::lfo;
constexpr ModuleType env = ModuleType::env;
constexpr ModuleType route = ModuleType::route;
constexpr ModuleType global = ModuleType::global;

// Hands out a reference into the patch, so tests assign through it. Values go in as they are,
// including some outside a parameter's usual range.
float& at (Patch& p, ModuleType m, int instance, const char* id)
{
    return patchParam (p, m, instance, id);
}

using test::silentSound;

juce::StringArray lines (const juce::String& text)
{
    juce::StringArray out;
    // The empty quote set matters: with quote characters given, an apostrophe in the author or
    // description would join lines. Empty lines are kept, which the tests that count line numbers
    // rely on.
    out.addTokens (text, "\n", "");
    return out;
}

/** The lines of a section of the text; empty when it is absent. */
juce::StringArray section (const juce::String& text, const juce::String& name)
{
    juce::StringArray out;
    bool inside = false;
    for (const auto& line : lines (text))
    {
        // Compares the whole line, so asking for MM1 does not also collect MM10 to MM12. Another
        // section header ends the collecting.
        if (line.startsWith ("#cm="))
            inside = line == "#cm=" + name;
        else if (inside && line.isNotEmpty())
            out.add (line);
    }
    return out;
}

juce::String value (const juce::String& text, const juce::String& name, const juce::String& key)
{
    for (const auto& line : section (text, name))
        if (line.startsWith (key + "="))
            return line.fromFirstOccurrenceOf ("=", false, false);
    return "<none>";
}

juce::String exportText (const Patch& p, juce::StringArray& notes)
{
    return hivePresetText (p, notes);
}

juce::String exportText (const Patch& p)
{
    juce::StringArray notes;
    return hivePresetText (p, notes);
}

// A failed import is recorded but does not stop the test, and the caller gets the patch in
// whatever state it was left.
Patch importText (const juce::String& text)
{
    Patch p;
    juce::String error;
    EXPECT_TRUE (importHiveText (text, "Round trip", juce::File(), p, error)) << error;
    return p;
}

int paramIndex (ModuleType m, const char* id)
{
    return paramIndexInModule (m, id);
}

TEST (HiveExport, TextOfASilentSound)
{
    const test::CleanHome home;
    const auto folder = ContentLocations::instance().hivePresetFolder().getChildFile ("Nemra Hive Bank");
    const auto file = folder.getChildFile ("Silent.h2p");
    juce::StringArray notes;
    juce::String error;
    ASSERT_TRUE (exportHivePreset (silentSound(), file, notes, error)) << error;
    EXPECT_TRUE (error.isEmpty());
    EXPECT_TRUE (notes.isEmpty()) << notes.joinIntoString ("|");

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto raw = bytes.toString();
    EXPECT_TRUE (raw.startsWith ("/*@Meta\r\n\r\nAuthor:\r\n'"));
    EXPECT_TRUE (raw.endsWith ("\r\n"));
    EXPECT_EQ (raw.length(), (int) bytes.getSize()); // plain ASCII, no byte-order mark
    // Both counts are equal only if a carriage return stands before each line feed.
    int lineFeeds = 0, crlf = 0;
    for (int i = 0; i < raw.length(); ++i)
        if (raw[i] == '\n')
            ++lineFeeds, crlf += (i > 0 && raw[i - 1] == '\r') ? 1 : 0;
    EXPECT_EQ (lineFeeds, crlf);

    const auto text = raw.replace ("\r\n", "\n");
    const auto all = lines (text);
    // Later checks count from this line, because the length of the comment before it depends on
    // the author and description.
    const int start = all.indexOf ("#AM=Hive");
    ASSERT_GT (start, 0);
    EXPECT_EQ (all.joinIntoString ("\n", 0, start), "/*@Meta\n\nAuthor:\n''\n\nDescription:\n''\n\n*/\n");
    EXPECT_EQ (all.joinIntoString ("|", start, 4), "#AM=Hive|#Vers=200|#Endian=little|#nm=41");
    // The 41 names announced by #nm fill start + 4 to start + 44, so checking the first, second
    // and last of them also catches a name too many or too few. The five #mv lines after #nv work
    // the same way.
    EXPECT_EQ (all[start + 4], "#ms=none");
    EXPECT_EQ (all[start + 5], "#ms=ModWhl");
    EXPECT_EQ (all[start + 44], "#ms=Function 2 Moving");
    EXPECT_EQ (all.joinIntoString ("|", start + 45, 8),
               "#nv=5|#mv=Gate|#mv=Amp Envelope 1|#mv=Mod Envelope 1|#mv=Amp Envelope 2|#mv=Mod Envelope 2|#cm=main|CcOp=100.00");

    juce::StringArray order;
    for (const auto& line : all)
        if (line.startsWith ("#cm="))
            order.add (line.substring (4));
    // The order is fixed, and all twelve matrix rows are present even when unused. Effect sections
    // are missing because this sound has no effects.
    EXPECT_EQ (order.joinIntoString (" "), "main Ctrl ARP SEQ VCC AmpEnv1 ModEnv1 AmpEnv2 ModEnv2 LFO1 LFO2 Osc1 Osc2 Filter1 Filter2 "
                                           "MM1 MM2 MM3 MM4 MM5 MM6 MM7 MM8 MM9 MM10 MM11 MM12");
    for (int r = 1; r <= 12; ++r)
        EXPECT_EQ (section (text, "MM" + juce::String (r)), juce::StringArray ("Active=0"));
    EXPECT_EQ (value (text, "Osc1", "Volume"), "0.00");
    EXPECT_EQ (value (text, "Osc2", "Volume"), "0.00");
    EXPECT_EQ (value (text, "Osc1", "SubVol"), "0.00");
    EXPECT_EQ (section (text, "VCC").joinIntoString ("|"), "Voices=8|Mode=0|Porta=0.00|PB=2|PBD=2|Trsp=0");

    // The written file opens as a Hive preset.
    Patch back;
    ASSERT_TRUE (importHivePreset (file, back, error)) << error;
    // The text itself holds no sound name, so the import has to take it from the file name.
    EXPECT_EQ (back.name, "Silent");
}

TEST (HiveExport, FiltersAndRouting)
{
    auto p = silentSound();
    at (p, osc, 0, "enable") = 1;
    at (p, filt, 1, "enable") = 1;
    at (p, filt, 1, "type") = (float) filterTypeByName ("Ring Mod");
    at (p, filt, 1, "keyTrack") = 1;
    juce::StringArray notes;
    auto text = exportText (p, notes);
    // Filter 1 is off but still gets a section, with type 0 and both oscillators as inputs, so
    // that the sound has a way through. The sub inputs are 0 because no sub oscillator plays.
    EXPECT_EQ (section (text, "Filter1"), juce::StringArray ({ "Volume=100.00", "Type=0", "inO1=1", "inS1=0", "inO2=1", "inS2=0" }));
    EXPECT_EQ (value (text, "Filter2", "Type"), "1");
    EXPECT_EQ (value (text, "Filter2", "Key"), "100.00");
    // A filter type Hive lacks falls back to type 1 and says so. The index 0 also checks that this
    // is the first note.
    EXPECT_EQ (notes.indexOf ("Filter 2: Ring Mod written as Hive's 24 dB low pass"), 0);

    // Cutoff and resonance through Hive's knob curves; a filter 1 feeding filter 2 runs in series.
    p = silentSound();
    at (p, osc, 0, "enable") = 1;
    at (p, filt, 0, "enable") = 1;
    at (p, filt, 0, "type") = (float) filterTypeByName ("High 24");
    // Starting from Hive's own curve at knob 80 means the export has to invert the curve and land
    // on 80.00 again.
    at (p, filt, 0, "freq") = (float) hiveCutoffCurve (4, 80.0);
    at (p, filt, 0, "reso") = 30;
    at (p, filt, 1, "enable") = 1;
    at (p, filt, 1, "type") = (float) filterTypeByName ("Comb 2");
    at (p, route, hiveroute::filter1, "dest") = 0;
    text = exportText (p);
    EXPECT_EQ (value (text, "Filter1", "Type"), "4");
    EXPECT_EQ (value (text, "Filter1", "Cutoff"), "80.00");
    const auto table = hiveResonanceTable (4);
    // The resonance knob is checked by reading it back through the table instead of against a
    // fixed number. The tolerance leaves room for the two decimals in the text.
    EXPECT_NEAR (hiveKnobLookup (std::span<const double, 6> (table.data(), 6), value (text, "Filter1", "Res").getDoubleValue()), 30.0, 0.1);
    EXPECT_EQ (value (text, "Filter2", "Type"), "7");
    EXPECT_EQ (value (text, "Filter2", "inF"), "1");

    // Oscillator A, B and the sub past the filters with both on: filter 1, one note.
    p = silentSound();
    for (int i = 0; i < 2; ++i)
    {
        at (p, osc, i, "enable") = 1;
        // Destinations 1 and 2 both lead past the filters. Two oscillators and the sub use them
        // here, yet the sentence about it may appear only once in the notes.
        at (p, route, hiveroute::oscA + i, "dest") = 2;
        at (p, filt, i, "enable") = 1;
    }
    at (p, ModuleType::sub, 0, "enable") = 1;
    at (p, route, hiveroute::sub, "dest") = 1;
    notes.clear();
    text = exportText (p, notes);
    EXPECT_EQ (value (text, "Filter1", "inO1"), "1");
    EXPECT_EQ (value (text, "Filter2", "inO1"), "0");
    EXPECT_EQ (value (text, "Filter1", "inS1"), "1");
    EXPECT_EQ (notes, juce::StringArray ("An oscillator Nemra plays past the filters goes through filter 1 in Hive"));

    // The filter balance picks the inputs.
    const std::pair<float, const char*> balances[] = { { -100, "10" }, { -50, "10" }, { -49, "11" }, { 49, "11" }, { 50, "01" }, { 100, "01" } };
    // The two digits are oscillator A's inputs to filter 1 and filter 2. Hive's inputs are on or
    // off, so a balance from -49 to 49 feeds both, and 50 or more to one side feeds that filter
    // alone.
    for (const auto& [b, inputs] : balances)
    {
        at (p, route, hiveroute::oscA, "dest") = 0;
        at (p, route, hiveroute::oscA, "filterBal") = b;
        text = exportText (p);
        EXPECT_EQ (value (text, "Filter1", "inO1") + value (text, "Filter2", "inO1"), inputs) << b;
    }
}

TEST (HiveExport, OscillatorsSubAndLevels)
{
    auto p = silentSound();
    at (p, osc, 0, "enable") = 1;
    at (p, osc, 0, "semi") = 2;
    at (p, osc, 0, "coarse") = 3;
    at (p, osc, 0, "octave") = -1;
    at (p, osc, 0, "pan") = 30;
    at (p, osc, 0, "unison") = 4;
    at (p, osc, 0, "uniDetune") = 0.25f;
    at (p, osc, 0, "uniWidth") = -5;
    at (p, osc, 0, "randPhase") = 100;
    at (p, osc, 0, "level") = 0.8f;
    at (p, ModuleType::sub, 0, "enable") = 1;
    at (p, ModuleType::sub, 0, "octave") = -1;
    at (p, ModuleType::sub, 0, "coarse") = 5;
    at (p, ModuleType::sub, 0, "shape") = 3;
    at (p, ModuleType::sub, 0, "level") = 0.2f;
    at (p, osc, 1, "enable") = 1;
    at (p, osc, 1, "type") = 1;
    at (p, osc, 1, "level") = 0.1f;
    at (p, ModuleType::noise, 0, "enable") = 1;
    at (p, global, 0, "masterVol") = 0.3f;

    juce::StringArray notes;
    const auto text = exportText (p, notes);
    // Semitones and coarse tune add up, 2 + 3 = 5, while the octave stays separate. Pan doubles
    // from 30 to 60, detune goes from 0.25 to 25 %, and the negative width is held at 0.
    EXPECT_EQ (section (text, "Osc1").joinIntoString ("|", 0, 11),
               "Wave=1|Volume=100.00|Pan=60.00|Octave=-1|Semi=5|Unison=4|Detune=25.00|Width=0.00|Trigger=1|Vibrato=0.00|SubWave=2");
    // The sub's tuning is relative to its oscillator. Both sit at -12 + 5 = -7 semitones here,
    // which leaves no difference to write.
    EXPECT_EQ (value (text, "Osc1", "SubTune"), "0.00");
    EXPECT_EQ (value (text, "Osc2", "Wave"), "1");
    // Levels relative to the loudest source after taking out the unison loudness.
    const double relA = 0.8 * std::pow (10.0, -6.9 / 20.0);
    // relA is 0.8 x 0.452 = 0.3615, the loudest source, and so becomes 100. The sub is then 100 x
    // 0.2 / 0.3615 = 55.33 and oscillator B 27.66. The tolerance covers rounding to two decimals.
    EXPECT_NEAR (value (text, "Osc1", "SubVol").getDoubleValue(), 100.0 * 0.2 / relA, 0.006);
    EXPECT_NEAR (value (text, "Osc2", "Volume").getDoubleValue(), 100.0 * 0.1 / relA, 0.006);
    // The main volume takes up the loudness that scaling to 100 removed from the sources: 0.3 x
    // 0.3615 x 1336.69 is about 144.96.
    EXPECT_NEAR (value (text, "main", "CcOp").getDoubleValue(), 0.3 * relA * 1336.6878351372293, 0.006);
    EXPECT_TRUE (notes.contains ("Oscillator B: written as a saw (Hive has no sampler)"));
    EXPECT_TRUE (notes.contains ("Noise oscillator not written"));

    // Too loud for Hive's volume.
    auto loud = silentSound();
    at (loud, osc, 0, "enable") = 1;
    at (loud, osc, 0, "level") = 1;
    at (loud, global, 0, "masterVol") = 0.5f;
    notes.clear();
    // The sound would need 1 x 0.5 x 1336.69 = 668, and Hive's volume ends at 200. 20 x log10 (668
    // / 200) is 10.5 dB, which the note gives as about 10.
    EXPECT_EQ (value (exportText (loud, notes), "main", "CcOp"), "200.00");
    EXPECT_EQ (notes, juce::StringArray ("About 10 dB quieter in Hive, with its volume at maximum"));
}

TEST (HiveExport, EnvelopesLfosAndVoice)
{
    auto p = silentSound();
    // The import stretches attacks by 1.3, so the export has to divide by it. An attack built from
    // the curve at 40 must therefore be written as 40.00, not as a longer time.
    at (p, env, 0, "attack") = (float) (1.3 * hiveTimeCurve (40.0));
    at (p, env, 0, "sustain") = 0.5f;
    at (p, env, 1, "attack") = (float) (1.3 * hiveTimeCurve (25.0));
    at (p, env, 2, "decay") = (float) hiveTimeCurve (70.0);
    at (p, lfo, 0, "beatSync") = 0;
    at (p, lfo, 0, "rate") = 2;
    at (p, lfo, 0, "rate10x") = 1;
    at (p, lfo, 0, "type") = 4;
    at (p, lfo, 0, "smooth") = 50;
    at (p, lfo, 0, "mode") = 2;
    at (p, lfo, 0, "phase") = 90;
    at (p, lfo, 1, "beatSync") = 1;
    at (p, lfo, 1, "rate") = (float) (100.0 * std::pow (7.5 / 14.0, 4.0)); // one beat
    at (p, global, 0, "mono") = 1;
    at (p, global, 0, "legato") = 1;
    at (p, global, 0, "poly") = 32;
    at (p, global, 0, "portaTime") = (float) hiveTimeCurve (30.0);
    at (p, global, 0, "bendDown") = -12;

    auto text = exportText (p);
    EXPECT_EQ (value (text, "AmpEnv1", "Atk"), "40.00");
    // Sustain is squared on the way to Hive: 0.5 becomes 0.25, written as 25.00.
    EXPECT_EQ (value (text, "AmpEnv1", "Sus"), "25.00");
    EXPECT_EQ (value (text, "AmpEnv1", "Vel"), "0.00");
    // Hive has an amplifier envelope for each oscillator and Nemra's first envelope drives both,
    // so the two sections must be the same.
    EXPECT_EQ (section (text, "AmpEnv2"), section (text, "AmpEnv1"));
    EXPECT_EQ (value (text, "ModEnv1", "Atk"), "25.00"); // the import's 1.3 on every attack
    EXPECT_EQ (value (text, "ModEnv2", "Dec"), "70.00");
    // Phase is written as a share of the cycle: 90 of 360 degrees is 25.00.
    EXPECT_EQ (section (text, "LFO1").joinIntoString ("|"), "Sync=-2|Rate=4.32|Trig=2|Wave=7|Phse=25.00");
    EXPECT_EQ (section (text, "LFO2").joinIntoString ("|"), "Sync=4|Rate=0.00|Trig=1|Wave=0|Phse=0.00");
    // 32 voices are held at Hive's 16, mono with legato becomes mode 2, and the downward bend
    // loses its sign.
    EXPECT_EQ (section (text, "VCC").joinIntoString ("|"), "Voices=16|Mode=2|Porta=30.00|PB=2|PBD=12|Trsp=0");

    // Synced divisions: 2^(7 - l) beats, triplet and dotted.
    struct SyncCase
    {
        int division;
        bool triplets, dotted;
        const char* sync;
    };
    // A division of 7 is one beat, 5 is four beats and 8 half a beat. Triplet and dotted times
    // have numbers of their own on Hive's list, so the flags choose the entry along with the
    // division.
    const SyncCase syncs[] = { { 7, true, false, "14" }, { 8, false, true, "9" }, { 0, false, false, "23" }, { 14, false, false, "0" },
                               { 5, false, false, "6" }, { 6, true, false, "15" } };
    for (const auto& s : syncs)
    {
        // Rate maps to divisions by a fourth power. The extra 0.5 aims at the middle of a step,
        // where float rounding cannot tip the value into the division next to it.
        at (p, lfo, 1, "rate") = (float) (100.0 * std::pow ((s.division + 0.5) / 14.0, 4.0));
        at (p, lfo, 1, "triplets") = s.triplets ? 1.0f : 0.0f;
        at (p, lfo, 1, "dotted") = s.dotted ? 1.0f : 0.0f;
        EXPECT_EQ (value (exportText (p), "LFO2", "Sync"), s.sync) << s.division;
    }
}

TEST (HiveExport, MatrixRows)
{
    auto p = silentSound();
    const int freq = paramIndex (filt, "freq");
    p.racks[0].push_back ({ fx::createFx (FxType::Delay, fx::nextFxId()), {} });
    // A route to an effect parameter has no matrix target in Hive. Together with the two from the
    // fourth envelope and the one to fine tune it must produce a single note.
    addFxModulation (p, modsrc::lfo1, p.racks[0][0].unit, 0, 50);
    addModulation (p, (ModSource) (modsrc::env1 + 3), filt, 0, freq, 30);
    addModulation (p, (ModSource) (modsrc::env1 + 3), filt, 1, freq, 30);
    addModulation (p, modsrc::modWheel, osc, 0, paramIndex (osc, "fine"), 30);
    // At this depth the text would show 0.00, so the route takes no row and MM1 goes to LFO 2.
    addModulation (p, modsrc::lfo1, filt, 0, freq, 0.005f);
    // One route more than Hive has rows. Twelve are written and the last one is reported in the
    // notes.
    for (int i = 0; i < 13; ++i)
        addModulation (p, modsrc::lfo1 + 1, filt, 0, freq, 54);
    // Slot 5 holds the first of the thirteen LFO 2 routes, after one effect route and four others.
    // Bipolar, its amount of 54 needs a depth of only 54 / 2 / 1.08 = 25, which is why MM1 differs
    // from MM2.
    patchParam (p, ModuleType::mod, 5, "bipolar") = 1;

    juce::StringArray notes;
    const auto text = exportText (p, notes);
    EXPECT_EQ (section (text, "MM1").joinIntoString ("|"), "Active=1|Source=30|Via=0|Dest1=Filter1:Cutoff|Depth1=25.00|Dest2=none:assigned|Depth2=0.00");
    // Depth 50 of LFO 2, which the import reads back at twice its depth, as deep as it reads.
    EXPECT_EQ (value (text, "MM2", "Depth1"), "46.30");
    // The unipolar routes would need 54 / 1.08 = 50, but the import doubles the depth and a route
    // holds at most 100, so they stop at 100 / 2 / 1.08 = 46.30.
    EXPECT_EQ (value (text, "MM12", "Active"), "1");
    EXPECT_EQ (section (text, "MM13").size(), 0);
    EXPECT_EQ (notes, juce::StringArray ({ "Modulation routes Hive has no counterpart for left out",
                                           "Modulation LFO 2 -> Filter1:Cutoff: depth 50.00 written at 46.30, the deepest Nemra "
                                           "reads back from Hive's LFO 2",
                                           "Modulation routes past Hive's 12 left out",
                                           "Effects carry their settings; switch them on in Hive's effect grid" }))
        << notes.joinIntoString ("|");
}

TEST (HiveExport, EffectSections)
{
    auto p = silentSound();
    const auto add = [&p] (FxType kind, std::initializer_list<std::pair<const char*, float>> values)
    {
        // Parameters that are not listed keep the values createFx gives them, so the expected
        // rates and the damping below come from those defaults.
        auto unit = fx::createFx (kind, fx::nextFxId());
        for (const auto& [id, v] : values)
            setFxParamByName (*unit, id, v);
        p.racks[0].push_back ({ unit, {} });
    };
    add (FxType::Chorus, { { "wet", 20 }, { "depth", 10 } });
    add (FxType::Reverb, { { "wet", 30 }, { "size", 55 } });
    add (FxType::Tape, {});
    add (FxType::Chorus, { { "wet", 40 }, { "depth", 26.086834f } });
    add (FxType::Phaser, { { "wet", 80 }, { "feedback", 30 } });
    add (FxType::Tape, {});

    // Each knob is the one whose import gives the unit's value: chorus wet 0.35 x Wet (at most 35),
    // reverb wet 54 x Mix^0.48 and size -30 ln (1 - Decay), phaser wet Wet / 2 (Wet at most 100).
    juce::StringArray notes;
    const auto text = exportText (p, notes);
    // Hive has one section for each kind, and with two choruses in the rack it is the later one
    // that is written. Its wet of 40 would need 40 / 0.35 = 114, so the knob stops at 100.
    EXPECT_EQ (section (text, "Chorus").joinIntoString ("|"), "Wet=100.00|Depth=100.00|Rate=9.69");
    // Both knobs invert the formulas above: (30 / 54)^(1 / 0.48) = 0.2939 for the mix and 1 -
    // e^(-55 / 30) = 0.8401 for the decay.
    EXPECT_EQ (section (text, "Reverb").joinIntoString ("|"), "Mix=29.39|Decay=84.01|Pre=0.00|Damp=31.03");
    EXPECT_EQ (section (text, "Phaser").joinIntoString ("|"), "Type=0.00|Wet=100.00|FB=30.00|Rate=22.22");
    EXPECT_TRUE (section (text, "Delay").isEmpty());
    // Two Tape units give one line: a note is not repeated for a second unit of the same kind.
    EXPECT_EQ (notes, juce::StringArray ({ "Tape has no Hive counterpart", "Chorus mix beyond Hive's reach, written at its nearest",
                                           "Phaser mix beyond Hive's reach, written at its nearest",
                                           "Effects carry their settings; switch them on in Hive's effect grid" }))
        << notes.joinIntoString ("|");
}

TEST (HiveExport, CommentCannotHideTheSections)
{
    auto p = silentSound();
    p.author = "Jo's */ //x $$$$ \r\nname";
    p.description = "Line one\nLine two's // Section for ugly $$$$3?!aa=";
    juce::StringArray notes;
    const auto text = exportText (p, notes);
    H2pPreset preset;
    ASSERT_TRUE (parseH2pText (text, preset));
    // The apostrophe is dropped, the comment signs are split by a space, four dollar signs shrink
    // to three, and the line break becomes a space.
    EXPECT_EQ (preset.author, "Jos * / / /x $$$  name");
    EXPECT_EQ (preset.description, "Line one Line twos / / Section for ugly $$$3?!aa=");
    EXPECT_EQ (preset.getString ("VCC", "Voices"), "8");
    EXPECT_EQ (preset.getString ("MM12", "Active"), "0");
    // No run of four dollar signs may be left, or the decoder would take part of the description
    // for a block.
    EXPECT_TRUE (decodeHiveBinary (text).empty());
    EXPECT_EQ (lines (text).indexOf ("*/"), 8);
}

TEST (HiveExport, UnwritableFolderKeepsTheNotes)
{
    const auto folder = test::makeTempFolder ("hive-export");
    // A plain file stands where the path needs a folder, so the write has to fail whatever rights
    // the user running the test has.
    const auto blocker = folder.getChildFile ("file");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    const auto target = blocker.getChildFile ("Bank").getChildFile ("Sound.h2p");

    auto p = silentSound();
    at (p, osc, 2, "enable") = 1;
    juce::StringArray notes { "Earlier" };
    juce::String error;
    EXPECT_FALSE (exportHivePreset (p, target, notes, error));
    EXPECT_EQ (error, "could not write " + target.getFullPathName());
    // Notes are added to the caller's list instead of replacing it, and they stay there when
    // writing the file fails.
    EXPECT_EQ (notes, juce::StringArray ({ "Earlier", "Oscillator C written as the sub oscillator of Hive's oscillator 1" }));
    folder.deleteRecursively();
}

/** A sound that uses what Hive carries: two filters, envelopes, LFOs, matrix rows and effects. */
Patch handMadeSound()
{
    auto p = silentSound();
    for (int i = 0; i < 2; ++i)
    {
        at (p, osc, i, "enable") = 1;
        at (p, filt, i, "enable") = 1;
    }
    at (p, osc, 1, "level") = 0.4f;
    at (p, osc, 1, "unison") = 5;
    at (p, osc, 1, "uniDetune") = 0.3f;
    at (p, osc, 1, "semi") = 7;
    at (p, filt, 0, "freq") = 0.6f;
    at (p, filt, 0, "reso") = 40;
    at (p, filt, 1, "type") = (float) filterTypeByName ("Notch 12");
    // Balance 0 sends oscillator B into both filters, so both of its filter inputs are on in the
    // exported text.
    at (p, route, hiveroute::oscA + 1, "filterBal") = 0;
    at (p, env, 0, "attack") = 0.05f;
    at (p, env, 1, "decay") = 0.8f;
    at (p, lfo, 0, "beatSync") = 1;
    at (p, lfo, 0, "rate") = 30;
    at (p, lfo, 1, "rate") = 3;
    at (p, global, 0, "mono") = 1;
    addModulation (p, modsrc::env1 + 1, filt, 0, paramIndex (filt, "freq"), 40);
    addModulation (p, modsrc::lfo1, osc, 1, paramIndex (osc, "pan"), 30);
    addModulation (p, modsrc::modWheel, env, 2, paramIndex (env, "release"), -25);
    // The four effects keep the settings createFx gives them. Some of these may come back as no
    // effect, which the comparison has to allow for.
    for (const auto kind : { FxType::Distortion, FxType::Delay, FxType::Reverb, FxType::Compressor })
        p.racks[0].push_back ({ fx::createFx (kind, fx::nextFxId()), {} });
    return p;
}

TEST (HiveRoundTrip, SettlesAfterTheFirstCycle)
{
    // The hand-made sound covers features on purpose, the three random ones combine them in ways
    // nobody chose.
    std::vector<Patch> sounds { handMadeSound() };
    for (const int seed : { 1, 2, 3 })
        sounds.push_back (makeRandomSound (seed, -1));

    for (const auto& sound : sounds)
    {
        juce::StringArray notes;
        // The first trip may lose what Hive cannot hold, so only the second and third texts have
        // to be equal byte for byte.
        const auto first = exportText (sound, notes);
        const auto second = exportText (importText (first));
        const auto third = exportText (importText (second));

        // Settled: byte-identical.
        EXPECT_EQ (second, third) << sound.name;

        // The first trip keeps what Hive holds, in its own quantisation. Known losses: effect
        // sections left at Hive's defaults (without an effect grid the import leaves them out);
        // volumes and main volume are compared as their product.
        const juce::StringArray effectSections { "Distort", "Chorus", "Phaser", "EQ", "Delay", "Reverb", "Comp" };
        // AmpEnv2 is left out because it is written as a copy of AmpEnv1, and the matrix rows are
        // covered only by the comparison of the second and third texts.
        juce::StringArray names { "VCC", "AmpEnv1", "ModEnv1", "ModEnv2", "LFO1", "LFO2", "Filter1", "Filter2", "Osc1", "Osc2" };
        names.addArray (effectSections);
        for (const auto& name : names)
        {
            const juce::String S (name);
            for (const auto& line : section (first, S))
            {
                const auto key = line.upToFirstOccurrenceOf ("=", false, false);
                // A change in the loudest source moves level between these volumes and the main
                // volume, so they cannot be compared one by one. An effect section is passed over
                // only when it is wholly missing from the second text.
                if (key == "SubVol" || key == "Volume" || (effectSections.contains (S) && section (second, S).isEmpty()))
                    continue;
                // Values are written with two decimals, so 0.011 allows one step in the last place
                // and a little float error. A key missing from the second text reads as 0 and
                // shows up unless the first value was about 0 as well.
                EXPECT_NEAR (value (second, S, key).getDoubleValue(), line.fromFirstOccurrenceOf ("=", false, false).getDoubleValue(), 0.011)
                    << sound.name << " " << S << ":" << key;
            }
        }
        // The allowed error grows with the main volume, since a small rounding of the oscillator
        // volume is multiplied by it: at 100 the products may differ by 0.02 x 100 + 0.01 = 2.01.
        for (const char* oscillator : { "Osc1", "Osc2" })
            for (const char* key : { "Volume", "SubVol" })
                EXPECT_NEAR (value (first, oscillator, key).getDoubleValue() * value (first, "main", "CcOp").getDoubleValue(),
                             value (second, oscillator, key).getDoubleValue() * value (second, "main", "CcOp").getDoubleValue(),
                             0.02 * value (first, "main", "CcOp").getDoubleValue() + 0.01) << sound.name << " " << oscillator << " " << key;
    }
}

TEST (HiveRoundTrip, RandomSoundsExportAndImport)
{
    for (int seed = 100; seed < 112; ++seed)
    {
        const auto sound = generateRandomSound (seed, -1);
        juce::StringArray notes;
        const auto text = exportText (sound, notes);
        Patch back;
        juce::String error;
        ASSERT_TRUE (importHiveText (text, "Random", juce::File(), back, error)) << seed << ": " << error;
        // Finding the last matrix row shows that the text was written to its end.
        ASSERT_EQ (lines (text).indexOf ("#cm=MM12") > 0, true);
    }
}

// Gives 0 for an id the unit does not have, without failing the test.
double fxValue (const fx::FxUnit& unit, const char* id)
{
    const int index = fxParamIndex (unit, id);
    return index >= 0 ? (double) unit.values[(size_t) index].load() : 0.0;
}

/** What differs between two sounds in what Hive can hold: every parameter value, the routes
    (effect targets by their place in the rack) and the Main rack's units with their shaper
    curves. Values within a millionth of their size count as equal. */
juce::StringArray differences (const Patch& a, const Patch& b)
{
    juce::StringArray out;
    // The tolerance is relative above 1 and absolute below, so 1000 may differ by 0.001 while
    // values near 0 may differ by 0.000001.
    const auto near = [] (double x, double y) { return std::abs (x - y) <= 1.0e-6 * std::max (1.0, std::abs (x)); };

    const auto& registry = paramRegistry();
    // This loop also covers the amount and polarity of the routes, since those are parameters of
    // the mod module. The route loop further down only has to compare sources and targets.
    for (size_t v = 0; v < registry.params.size(); ++v)
        if (! near (a.values[v], b.values[v]))
            out.add (juce::String (registry.params[v].id) + " " + juce::String (a.values[v]) + " / " + juce::String (b.values[v]));

    const auto ua = fx::fxListFromTree (a.racks[0]), ub = fx::fxListFromTree (b.racks[0]);
    // Units get new ids each time they are created, so ids of two patches cannot be compared. The
    // position in the rack can, and -1 for no unit makes two routes without an effect target
    // equal.
    const auto place = [] (const std::vector<std::shared_ptr<fx::FxUnit>>& units, std::int32_t id)
    {
        for (size_t i = 0; i < units.size(); ++i)
            if ((std::int32_t) units[i]->id == id)
                return (int) i;
        return -1;
    };
    for (size_t k = 0; k < a.modSlots.size() && k < b.modSlots.size(); ++k)
    {
        const auto &sa = a.modSlots[k], &sb = b.modSlots[k];
        if (sa.source != sb.source || sa.auxSource != sb.auxSource || sa.dest != sb.dest || sa.fxParam != sb.fxParam
            || place (ua, sa.fxId) != place (ub, sb.fxId))
            out.add ("route " + juce::String ((int) k));
    }

    // Leaves early, because pairing units by index makes no sense with different counts and would
    // read past the end of the shorter list.
    if (ua.size() != ub.size())
        return out.add ("effect count " + juce::String ((int) ua.size()) + " / " + juce::String ((int) ub.size())), out;
    for (size_t i = 0; i < ua.size(); ++i)
    {
        const auto &x = *ua[i], &y = *ub[i];
        const juce::String name (fx::fxTypeName (x.kind));
        if (x.kind != y.kind)
        {
            out.add ("effect " + juce::String ((int) i) + " kind");
            // Units of different kinds have different parameters, so comparing their values would
            // only bury the real difference.
            continue;
        }
        for (int j = 0; j < x.paramCount; ++j)
            if (const float vx = x.values[(size_t) j], vy = y.values[(size_t) j]; ! near (vx, vy))
                out.add (name + " " + x.specs[j].id + " " + juce::String (vx) + " / " + juce::String (vy));
        for (const auto& [cx, cy] : { std::pair (&x.shaperA, &y.shaperA), std::pair (&x.shaperB, &y.shaperB) })
        {
            // Different sizes settle the matter before the loop, which would otherwise index past
            // the shorter curve. Heights get a wider tolerance than positions, 0.00001.
            bool same = cx->points.size() == cy->points.size();
            for (size_t q = 0; same && q < cx->points.size(); ++q)
                same = near (cx->points[q].x, cy->points[q].x) && std::abs (cx->points[q].y - cy->points[q].y) <= 1.0e-5;
            if (! same)
                out.add (name + " shaper curve");
        }
    }
    return out;
}

/** The text without the effect sections that a note names as read back as no effect. */
juce::String withoutSectionsNotReadBack (const juce::String& text, const juce::StringArray& notes)
{
    juce::StringArray left;
    bool skip = false;
    for (const auto& line : lines (text))
    {
        // The decision made at a section header holds until the next one, so a section goes with
        // all its lines. Lines before the first header are kept.
        if (line.startsWith ("#cm="))
            skip = notes.joinIntoString ("\n").contains ("Nemra reads Hive's " + line.substring (4) + " section back as no effect");
        if (! skip)
            left.add (line);
    }
    return left.joinIntoString ("\n");
}

TEST (HiveRoundTrip, EffectKnobsSettle)
{
    // Each unit at several settings, alone behind oscillator A: the first trip brings back the
    // values Hive reaches (`kept`) and saves the same file again, the second changes nothing, and
    // a value Hive cannot come near gets its note.
    struct Case
    {
        FxType kind;
        std::vector<std::pair<const char*, float>> values;
        std::vector<const char*> kept;
        const char* note;
    };
    const int shaper = distortionTypeByName ("X-Shaper");
    // A value missing from `kept` is one that Hive cannot hold: a chorus wet of 80 lies beyond 35,
    // for example, and comes back at the limit. With an empty list the unit still has to return as
    // the same kind and the file has to settle. The time 0.022357 with offset 1.5 is exactly one
    // of Hive's dotted times, so both survive.
    const Case cases[] = {
        { FxType::Chorus, { { "wet", 10 }, { "depth", 5 }, { "rate", 1.5f } }, { "wet", "depth", "rate" }, nullptr },
        { FxType::Chorus, { { "wet", 20 }, { "rate", 12 } }, { "wet" }, "Chorus rate beyond Hive's reach, written at its nearest" },
        { FxType::Chorus, { { "wet", 35 }, { "depth", 26.086834f } }, { "wet", "depth" }, nullptr },
        { FxType::Chorus, { { "wet", 80 }, { "depth", 13 } }, { "depth" }, "Chorus mix beyond Hive's reach, written at its nearest" },
        { FxType::Phaser, { { "wet", 20 }, { "feedback", 30 }, { "rate", 0.7f } }, { "wet", "feedback", "rate" }, nullptr },
        { FxType::Flanger, { { "wet", 40 }, { "feedback", 60 }, { "rate", 3 } }, { "wet", "feedback", "rate" }, nullptr },
        { FxType::Phaser, { { "wet", 50 }, { "feedback", 100 } }, { "wet", "feedback" }, nullptr },
        { FxType::Phaser, { { "wet", 90 }, { "feedback", 10 } }, { "feedback" }, "Phaser mix beyond Hive's reach, written at its nearest" },
        { FxType::Delay, { { "wet", 3 }, { "feedback", 20 } }, { "wet", "feedback" }, nullptr },
        { FxType::Delay, { { "wet", 50 }, { "feedback", 60 }, { "mode", 1 }, { "timeL", 0.022357f }, { "offsetL", 1.5f } },
          { "wet", "feedback", "mode", "timeL", "offsetL" }, nullptr },
        { FxType::Delay, { { "wet", 30 }, { "feedback", 40 }, { "freq", 2000 }, { "bw", 3 } }, { "wet", "feedback", "freq", "bw" }, nullptr },
        { FxType::Delay, { { "wet", 100 }, { "feedback", 95 } }, { "wet", "feedback" }, nullptr },
        { FxType::Delay, { { "wet", 30 }, { "feedback", 40 }, { "freq", 1200 }, { "bw", 4.3f } }, { "wet", "feedback" }, nullptr }, // open band
        { FxType::Delay, { { "wet", 100 }, { "feedback", 95 }, { "freq", 300 }, { "bw", 2 } }, { "wet", "freq", "bw" },
          "Delay feedback beyond Hive's reach, written at its nearest" },
        { FxType::Reverb, { { "wet", 10 }, { "size", 5 }, { "preDelay", 0.1f }, { "highCut", 60 } }, { "wet", "size", "preDelay", "highCut" }, nullptr },
        { FxType::Reverb, { { "wet", 20 }, { "highCut", 95 } }, { "wet" }, "Reverb damping beyond Hive's reach, written at its nearest" },
        { FxType::Reverb, { { "wet", 54 }, { "size", 100 } }, { "wet", "size" }, nullptr },
        { FxType::Reverb, { { "wet", 90 }, { "size", 60 } }, { "size" }, "Reverb mix beyond Hive's reach, written at its nearest" },
        { FxType::Distortion, { { "drive", 30 }, { "wet", 100 } }, { "wet" }, nullptr },
        { FxType::Distortion, { { "drive", 55 }, { "wet", 40 } }, {}, nullptr },
        { FxType::Distortion, { { "drive", 1.5f }, { "wet", 99.7f } }, {}, nullptr },
        { FxType::Distortion, { { "drive", 0 }, { "mode", (float) shaper }, { "wet", 80 } }, {}, nullptr },
        { FxType::Compressor, { { "wet", 60 } }, { "wet" }, nullptr },
        { FxType::Equalizer, { { "gain1", 3 }, { "gain2", -6 } }, { "gain1", "gain2" }, nullptr },
    };

    for (const auto& c : cases)
    {
        auto sound = silentSound();
        at (sound, osc, 0, "enable") = 1;
        auto unit = fx::createFx (c.kind, fx::nextFxId());
        for (const auto& [id, v] : c.values)
            setFxParamByName (*unit, id, v);
        // The mode alone does not define this unit; without curves of its own there would be no
        // Hive shape for the export to recognise.
        if (c.kind == FxType::Distortion && fxValue (*unit, "mode") == shaper)
            hiveShaperCurves (0, { { 24.0, &unit->shaperA }, { 60.0, &unit->shaperB } }, 0.45, 0.6);
        sound.racks[0].push_back ({ unit, {} });
        const auto label = juce::String (fx::fxTypeName (c.kind)) + " " + juce::String (c.values[0].second) + " "
                         + juce::String (c.values.back().second);

        juce::StringArray notes;
        const auto saved = exportText (sound, notes);
        const auto first = importText (saved);
        // Both texts are filtered by the notes of the first export, because only that one knows
        // which sections will be gone from the second.
        EXPECT_EQ (withoutSectionsNotReadBack (exportText (first), notes), withoutSectionsNotReadBack (saved, notes)) << label;
        const auto back = fx::fxListFromTree (first.racks[0]);
        // The import can put a splitter, an equaliser or a Utility around the unit, so it is
        // searched for by kind and not taken from the front.
        const auto same = std::find_if (back.begin(), back.end(), [&c] (const auto& u) { return u->kind == c.kind; });
        ASSERT_NE (same, back.end()) << label;
        for (const char* id : c.kept)
            EXPECT_NEAR (fxValue (**same, id), fxValue (*unit, id), std::max (0.1, 0.001 * fxValue (*unit, id))) << label << " " << id; // a step of the knob
        // Without an expected note the search is for an empty string, so a case with nullptr does
        // not forbid other notes.
        EXPECT_EQ (notes.indexOf (c.note != nullptr ? c.note : "") >= 0, c.note != nullptr) << label << ": " << notes.joinIntoString ("|");

        // From here on nothing may be lost: the patch from the second trip is compared in full,
        // and its text without leaving out any section.
        const auto second = importText (exportText (first));
        EXPECT_EQ (differences (first, second).joinIntoString ("\n"), "") << label;
        EXPECT_EQ (exportText (second), exportText (first)) << label;
    }
}

TEST (HiveRoundTrip, SubOscillatorsComeBackWhereTheImportPutThem)
{
    // Oscillator C and the sub oscillator are Hive's subs: the first returns on oscillator C, the
    // second on the sub oscillator while oscillators A and B both play; with one of them off the
    // sub oscillator alone is written.
    struct Case
    {
        bool c, sub, b;
        int subShape;
        float subPhase;
        bool cBack, subBack;
        const char* note;
    };
    // In the first row the sub oscillator plays alone and so comes back on oscillator C. In the
    // last one oscillator B is off, which leaves one sub to write: the sub oscillator takes it and
    // oscillator C is reported as not written.
    const Case cases[] = {
        { false, true, true, 3, 0, true, false, nullptr },
        { true, false, true, 0, 0, true, false, "Oscillator C written as the sub oscillator of Hive's oscillator 1" },
        { true, true, true, 4, 270, true, true, "Oscillator C written as the sub oscillator of Hive's oscillator 1" },
        { true, true, true, 2, 0, true, true, nullptr },
        { true, true, false, 0, 0, false, false, "Oscillator C not written (Hive has two)" },
    };

    for (const auto& c : cases)
    {
        auto sound = silentSound();
        at (sound, osc, 0, "enable") = 1;
        // Hive tunes a sub relative to its oscillator. With oscillator A moved up by 3 semitones,
        // the pitches below come back right only if both directions allow for that.
        at (sound, osc, 0, "semi") = 3;
        at (sound, osc, 0, "level") = 1;
        at (sound, osc, 1, "enable") = c.b ? 1.0f : 0.0f;
        at (sound, osc, 1, "octave") = 1;
        at (sound, osc, 2, "enable") = c.c ? 1.0f : 0.0f;
        at (sound, osc, 2, "level") = 0.3f;
        at (sound, osc, 2, "octave") = -1;
        at (sound, osc, 2, "fine") = 25;
        at (sound, filt, 0, "enable") = 1;
        at (sound, filt, 0, "reso") = 60;
        at (sound, ModuleType::sub, 0, "enable") = c.sub ? 1.0f : 0.0f;
        at (sound, ModuleType::sub, 0, "shape") = (float) c.subShape;
        at (sound, ModuleType::sub, 0, "phase") = c.subPhase;
        at (sound, ModuleType::sub, 0, "level") = 0.9f;
        at (sound, ModuleType::sub, 0, "octave") = -1;
        const auto label = juce::String ((int) (&c - cases));

        juce::StringArray notes;
        const auto first = importText (exportText (sound, notes));
        // Oscillator C plays after the import whenever the sub oscillator was written, even in the
        // last row, where its own sound did not come back.
        EXPECT_EQ (patchParam (first, osc, 2, "enable") > 0.5f, c.cBack || c.sub) << label;
        EXPECT_EQ (patchParam (first, ModuleType::sub, 0, "enable") > 0.5f, c.subBack) << label;
        if (c.note != nullptr)
        {
            EXPECT_TRUE (notes.contains (c.note)) << label << ": " << notes.joinIntoString ("|");
        }
        if (c.c && c.cBack)
        {
            // One octave down and 25 cents up is -12 + 0.25 = -11.75 semitones. The sum is
            // compared because the import may divide the pitch differently among octave, semitones
            // and fine tune.
            EXPECT_NEAR (patchParam (first, osc, 2, "octave") * 12 + patchParam (first, osc, 2, "semi") + patchParam (first, osc, 2, "fine") / 100,
                         -11.75, 1e-4) << label;
        }
        if (c.subBack)
        {
            EXPECT_NEAR (patchParam (first, ModuleType::sub, 0, "octave") * 12 + patchParam (first, ModuleType::sub, 0, "coarse"), -12, 1e-4) << label;
            EXPECT_EQ (patchParam (first, ModuleType::sub, 0, "shape"), (float) c.subShape) << label;
            EXPECT_EQ (patchParam (first, ModuleType::sub, 0, "phase"), c.subPhase == 270 ? 270.0f : 90.0f * (c.subShape == 4)) << label;
        }
        // Levels against oscillator A's keep their ratio through Hive's volumes and filter gain.
        if (c.subBack)
        {
            // Oscillator A's level was set to 1, so the ratio has to equal the sub's own 0.9.
            // Single levels may change, since the main volume takes part of them.
            EXPECT_NEAR (patchParam (first, ModuleType::sub, 0, "level") / patchParam (first, osc, 0, "level"), 0.9f, 0.002) << label;
        }
        if (c.c && c.cBack)
        {
            EXPECT_NEAR (patchParam (first, osc, 2, "level") / patchParam (first, osc, 0, "level"), 0.3f, 0.002) << label;
        }

        EXPECT_EQ (differences (first, importText (exportText (first))).joinIntoString ("\n"), "") << label;
    }
}

TEST (HiveRoundTrip, SoundsSettleAfterTheFirstCycle)
{
    // Random sounds and the factory library, Nemra -> Hive -> Nemra -> Hive -> Nemra: the second
    // file equals the first, but for the effect sections a note names (without an effect grid
    // the import leaves out a section that is silent or at Hive's defaults), and the second
    // import equals the first.
    std::vector<Patch> sounds;
    // The factor spreads the 24 seeds out and keeps them apart from the small seeds used in the
    // tests above.
    for (int seed = 1; seed <= 24; ++seed)
        sounds.push_back (generateRandomSound (seed * 7919, -1));
    const auto library = buildFactoryLibrary();
    for (const auto& entry : library)
        sounds.push_back (entry.patch);

    for (const auto& sound : sounds)
    {
        juce::StringArray notes;
        const auto saved = exportText (sound, notes);
        const auto first = importText (saved);
        const auto again = exportText (first);
        // The notes come from the first export and are applied to both texts, so a section dropped
        // by the import is ignored on both sides and anything else has to match.
        EXPECT_EQ (withoutSectionsNotReadBack (again, notes), withoutSectionsNotReadBack (saved, notes)) << sound.name;
        EXPECT_EQ (differences (first, importText (again)).joinIntoString ("\n"), "") << sound.name;
    }
}

TEST (HiveRoundTrip, DeepRowsAndKeyFollowSaveAgainTheSame)
{
    // A row the import reads back at twice its depth (LFO 1 on a pan, LFO 2 on a unison detune)
    // is written no deeper than the route it makes holds, with a note; the KeyFollow route and
    // the Fixed route the import adds beside it come back as one row; a route on an oscillator
    // that is off, which the import would not bring back, moves nothing heard and takes no row.
    auto p = silentSound();
    at (p, osc, 0, "enable") = 1;
    at (p, osc, 0, "unison") = 4;
    const int detune = paramIndex (osc, "uniDetune");
    // The import doubles this depth, so 70 would become 140. The most a route can hold is 100,
    // hence 50.00 in the file.
    addModulation (p, modsrc::lfo1, osc, 0, paramIndex (osc, "pan"), 70);
    addModulation (p, modsrc::lfo1 + 1, osc, 0, detune, 67);
    // Oscillator B is off, so this route must leave no trace in the file: no row and no note.
    addModulation (p, (ModSource) (modsrc::env1 + 1), osc, 1, paramIndex (osc, "pan"), 40);
    const int key = addModulation (p, modsrc::note, osc, 0, detune, 20, true);
    const int offset = addModulation (p, modsrc::fixed, osc, 0, detune, 0);
    // Set after the KeyFollow route because it is computed from that route's amount. The export
    // recognises the pair by this exact ratio and folds both routes into one row.
    patchParam (p, ModuleType::mod, offset, "amount") = (float) (kHiveKeyFollowOffset * patchParam (p, ModuleType::mod, key, "amount"));

    juce::StringArray notes;
    const auto saved = exportText (p, notes);
    // Five lines reach as far as the first depth. An inactive row has just one line, and joining
    // past its end does no harm.
    const auto row = [] (const juce::String& text, int r) { return section (text, "MM" + juce::String (r)).joinIntoString ("|", 0, 5); };
    EXPECT_EQ (row (saved, 1), "Active=1|Source=29|Via=0|Dest1=Osc1:Pan|Depth1=50.00");
    EXPECT_EQ (row (saved, 2), "Active=1|Source=30|Via=0|Dest1=Osc1:Detune|Depth1=50.00");
    EXPECT_EQ (row (saved, 3), "Active=1|Source=18|Via=0|Dest1=Osc1:Detune|Depth1=20.00");
    // Five routes went in and three rows came out: the Fixed route is part of row 3 and the one on
    // oscillator B was dropped.
    EXPECT_EQ (row (saved, 4), "Active=0");
    EXPECT_EQ (notes, juce::StringArray ({ "Modulation LFO 1 -> Osc1:Pan: depth 70.00 written at 50.00, the deepest Nemra reads back from Hive's LFO 1",
                                           "Modulation LFO 2 -> Osc1:Detune: depth 67.00 written at 50.00, the deepest Nemra reads back from Hive's LFO 2" }))
        << notes.joinIntoString ("|");

    // The import makes the KeyFollow pair again; saved again, the file is the same, with no note.
    const auto back = importText (saved);
    int fixedRoutes = 0;
    // Counts Fixed routes on oscillator A's detune. Exactly one is expected: none would mean the
    // KeyFollow offset was lost, two that it was added twice.
    for (const auto& r : readPlayedRoutes (back))
        fixedRoutes += r.route.source == modsrc::fixed && r.route.dest == paramRegistry().valueIndex (osc, 0, detune) ? 1 : 0;
    EXPECT_EQ (fixedRoutes, 1);
    notes.clear();
    EXPECT_EQ (exportText (back, notes), saved);
    // The depths were already brought within reach by the first export, so the second has nothing
    // left to report.
    EXPECT_TRUE (notes.isEmpty()) << notes.joinIntoString ("|");
}


} // namespace
} // namespace hiveExportTests
} // namespace nemra

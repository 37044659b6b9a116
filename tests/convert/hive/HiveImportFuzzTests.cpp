/*
 * Edits a working Hive preset at random and feeds the result to the import code, which may reject
 * the text but may not break its limits. One test drives the text reader, the binary block decoder
 * and the chunk reader and checks the sizes they return; the other runs the whole import into a
 * patch and passes each accepted one to withinSpecs. Both draw from a generator with a fixed seed,
 * so a failing round comes back on the next run.
 */
#include "convert/hive/H2pPreset.h"
#include "convert/hive/HiveImport.h"

#include "HiveTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <random>

namespace nemra
{
namespace hiveImportFuzzTests
{
namespace
{


// Many sections are filled in on purpose: an edit can only disturb a converter that the unedited
// text already reaches.
const char* const kSeedPreset =
    "/*@Meta\nAuthor:'Fuzz'\nCategories:'Lead, Mono'\n*/\n#AM=Hive\n#Vers=1\n"
    "#cm=main\nCcOp=100\n"
    "#cm=VCC\nMode=2\nVoices=8\nTrsp=1\nPorta=30\nPB=2\nPBD=12\n"
    "#cm=Osc1\nWave=12\nVolume=80\nSemi=7\nUnison=4\nDetune=30\nSubVol=50\nSubWave=0\nVibrato=10\nWtAPos=20\nWtAAMde=3\nWt2Dn=2\nWt2Dp=50\n"
    "#cm=Osc2\nWave=3\nVolume=60\nOctave=-1\nSubVol=40\nSubWave=7\nSubTune=-12.5\n"
    "#cm=Filter1\nType=1\nCutoff=80\nRes=60\nKey=30\nEnv=40\nEnvNo=1\nMod=-20\ninO2=1\ninS2=1\n"
    "#cm=Filter2\nType=7\ninF=1\nVolume=100\nGain=6\n"
    "#cm=AmpEnv1\nAtk=10\nDec=40\nSus=70\nRel=30\nVel=50\n#cm=AmpEnv2\nAtk=50\n"
    "#cm=ModEnv1\nAtk=1\n#cm=LFO1\nSync=4\nRate=0.5\nWave=2\nTrig=2\nPhse=25\n#cm=LFO2\nSync=-2\nWave=7\n"
    "#cm=VLFO\nRate=3\nDly=20\n"
    "#cm=MM1\nActive=1\nSource=1\nDest1=Osc2:PWidth\nDepth1=30\nDest2=Filter1:Volume\nDepth2=-10\n"
    "#cm=Distort\nType=1\nAmount=20\nMix=70\nTone=80\n#cm=Delay\nMix=40\nLP=90\n#cm=Comp\nAmount=80\nOutput=10\n"
    "#cm=Reverb\nMix=30\nDecay=100\n#cm=EQ\nMidG=4\n"
    "#cm=MM2\nActive=1\nSource=2\nVia=3\nDest1=Distort:Amount\nDepth1=40\nDest2=Osc1:Vibrato\nDepth2=20\n"
    "#cm=MM3\nActive=1\nSource=3\nDest1=Filter1:Env\nDepth1=40\nDest2=Reverb:Mix\nDepth2=-20\n"
    "#ms=none\n#ms=LFO1\n#ms=KeyFollow\n#ms=ModWhl\n";

// Number extremes, section markers and block tags that random characters would hardly ever spell.
const char* const kTokens[] = {
    "=", "\n", "\r", "#cm=", "#ms=", "#AM=Hive", "nan", "inf", "-inf", "1e999", "-1e308", "99999999999", "-2147483649",
    "0.0001", "Wave", "Volume", "Sync", "Type", "Unison", "Voices", "Osc1", "Filter2", "LFO1", "MM", "Active=1",
    "$$$$", "?!", "cbMA", "DIRG", "// Section for ugly", "*/", "/*@Meta", "'", ":", "9", "q", "z",
};

// Applies one to six edits, each to the result of the one before. No statement draws twice from
// the generator, so the sequence does not depend on the order in which a compiler evaluates
// operands.
juce::String mutate (const juce::String& seed, std::mt19937& rng)
{
    auto text = seed;
    for (int m = 0, n = 1 + (int) (rng() % 6); m < n; ++m)
    {
        // The added 1 allows a position at the very end and keeps the divisor above zero once the
        // text is empty.
        const int at = (int) (rng() % (unsigned) (text.length() + 1));
        switch (rng() % 4)
        {
            case 0: text = text.substring (0, at) + kTokens[rng() % std::size (kTokens)] + text.substring (at); break;
            case 1: text = text.substring (0, at) + text.substring (at + 1 + (int) (rng() % 8)); break;
            // The code runs from 1 to 0x2fff, so it is never the zero that would end the string.
            case 2: text = text.substring (0, at) + juce::String::charToString ((juce::juce_wchar) (1 + rng() % 0x2fff)) + text.substring (at + 1); break;
            default:
            {
                const int from = (int) (rng() % (unsigned) (text.length() + 1));
                // Copies up to 39 characters from elsewhere, which can repeat keys or whole
                // section headers.
                text = text.substring (0, at) + text.substring (from, from + (int) (rng() % 40)) + text.substring (at);
                break;
            }
        }
    }
    return text;
}

// Stops at the first violation and describes it in what, which stays untouched on success.
bool withinSpecs (const Patch& p, juce::String& what)
{
    const auto& registry = paramRegistry();
    for (size_t i = 0; i < p.values.size(); ++i)
    {
        const float v = p.values[i];
        // A value is in range when constraining it changes nothing; the finite test comes first to
        // catch NaN and infinity.
        if (! std::isfinite (v) || constrain (*registry.params[i].spec, v) != v)
        {
            what = juce::String (registry.params[i].id) + " = " + juce::String (v);
            return false;
        }
    }
    std::vector<std::shared_ptr<fx::FxUnit>> units;
    collectFxUnits (p.racks[0], units);
    for (const auto& unit : units)
        for (int i = 0; i < unit->paramCount; ++i)
            if (! std::isfinite (unit->values[(size_t) i].load()))
            {
                what = juce::String (fx::fxTypeName (unit->kind)) + " parameter " + juce::String (i);
                return false;
            }
    // A negative dest with a non-zero fxId marks a route into an effect, whose unit must exist in
    // the rack.
    for (const auto& slot : p.modSlots)
        if (slot.dest < 0 && slot.fxId != 0
            && std::none_of (units.begin(), units.end(), [&slot] (const auto& u) { return (int) u->id == slot.fxId; }))
        {
            what = "route to a missing effect unit";
            return false;
        }
    // The patch has more slots than the importer may fill; source 0 marks an empty one.
    for (size_t s = 64; s < p.modSlots.size(); ++s)
        if (p.modSlots[s].source != 0)
        {
            what = "route beyond slot 64";
            return false;
        }
    return true;
}

TEST (HiveImportFuzz, ReaderTakesAnyText)
{
    std::mt19937 rng (0x4172);
    test::Bytes block = test::hiveNameChunk ("Scan.uhm");
    const auto seed = juce::String (kSeedPreset) + "// Section for ugly compressed binary Data\n" + test::encodeHiveBlock (block);

    for (int round = 0, rounds = test::fuzzRounds (10000); round < rounds; ++round)
    {
        const auto text = mutate (seed, rng);
        H2pPreset preset;
        // Rejection is a valid outcome, but an accepted preset needs at least one section.
        if (parseH2pText (text, preset))
        {
            ASSERT_FALSE (preset.sections.empty());
        }

        // The binary readers search the raw text themselves, so they run even when the parser has
        // refused it.
        const auto bytes = decodeHiveBinary (text);
        ASSERT_LE (bytes.size(), (size_t) kMaxHiveBinaryBytes);
        const auto chunks = readHiveChunks (text);
        ASSERT_LE (chunks.grid.size(), 16u);
        for (const auto& entry : chunks.grid)
            ASSERT_LE (entry.name.length(), 8);
        for (const auto& name : chunks.wavetableNames)
            ASSERT_LE (name.length(), 260);
    }
}

TEST (HiveImportFuzz, ImportsStayWithinTheParameterSpecs)
{
    const auto tables = test::makeTempFolder ("hive-fuzz");
    tables.getChildFile ("Scan.uhm").replaceWithText ("numframes=16\nwave \"sin(2*pi*phase*(1+frame))\"");
    std::mt19937 rng (0x1e1e);
    auto block = test::hiveNameChunk ("Scan.uhm");
    const auto second = test::hiveNameChunk ("../Escape.wav");
    block.insert (block.end(), second.begin(), second.end());
    const test::Bytes grid { 'D', 'I', 'R', 'G', 0, 0, 0, 0, 2, 0, 0, 0 };
    block.insert (block.end(), grid.begin(), grid.end());
    // Each grid entry takes 48 bytes: the name from byte 0, the enabled flag 1 at byte 8, and
    // zeros elsewhere.
    for (const char* name : { "Delay", "Distort" })
        for (size_t i = 0; i < 48; ++i)
            block.push_back (i < std::strlen (name) ? (std::uint8_t) name[i] : (i == 8 ? 1 : 0));
    const auto seed = juce::String (kSeedPreset) + "// Section for ugly compressed binary Data\n" + test::encodeHiveBlock (block);

    {
        // The seed itself reaches the effects and the matrix.
        Patch out;
        juce::String error;
        ASSERT_TRUE (importHiveText (seed, "Seed", tables, out, error));
        std::vector<std::shared_ptr<fx::FxUnit>> units;
        collectFxUnits (out.racks[0], units);
        EXPECT_GE (units.size(), 4u);
        EXPECT_TRUE (std::any_of (out.modSlots.begin(), out.modSlots.end(), [] (const ModSlot& s) { return s.fxId != 0; }));
    }

    int imported = 0;
    for (int round = 0, rounds = test::fuzzRounds (1500); round < rounds; ++round)
    {
        const auto text = mutate (seed, rng);
        Patch out;
        juce::String error;
        if (! importHiveText (text, "Fuzz", tables, out, error))
        {
            // Damaged text has one permitted way to fail; values that make no sense must be
            // constrained, not reported.
            ASSERT_EQ (error, "not a Hive preset");
            continue;
        }

        ++imported;
        juce::String what;
        ASSERT_TRUE (withinSpecs (out, what)) << what << "\n" << text;
    }
    // Without this the test would also pass if every round were rejected.
    EXPECT_GT (imported, 0);
    tables.deleteRecursively();
}

} // namespace
} // namespace hiveImportFuzzTests
} // namespace nemra

/*
 * Checks the stored form of a patch: trees and texts are written, read back and compared, and
 * hand-built trees feed the reader input that the writer would not produce. Out-of-range values
 * are clamped, unusable nodes are dropped and older trees are converted by their version. A wrong
 * root makes the read fail, while a missing file or unknown table leaves a note and the read goes
 * on. Effects are stored by rack and position, so each read creates units with new ids and
 * modulation links have to be resolved again. The locale tests change process-wide state, which a
 * scope object puts back.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "TestWavFiles.h"

#include "engine/sample/BuiltinWavetables.h"
#include "engine/sample/SampleBuffer.h"
#include "engine/sample/SampleImport.h"
#include "engine/sample/Wavetable.h"
#include "fx/FxFactory.h"
#include "model/PatchTree.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <clocale>
#include <locale>

namespace patchTreeTests
{

using namespace nemra;

namespace
{

const juce::Identifier kRoot ("NemraPatch");

int paramIndex (const char* id)
{
    return paramRegistry().indexOf (id);
}

// A failed read marks the test as failed but does not stop it; the caller then works on a default
// patch.
Patch readTree (const juce::ValueTree& tree)
{
    Patch p;
    juce::String error;
    EXPECT_TRUE (patchFromValueTree (tree, p, error)) << error;
    return p;
}

juce::ValueTree child (const juce::String& type, std::initializer_list<std::pair<const char*, juce::var>> props)
{
    juce::ValueTree node { juce::Identifier (type) };
    for (const auto& [name, value] : props)
        node.setProperty (name, value, nullptr);
    return node;
}

// Version 0 leaves the property out, which is how the oldest trees look. A ValueTree is a handle
// to a shared node, so the children are attached and not copied; build new ones for each root.
juce::ValueTree rootWith (std::initializer_list<juce::ValueTree> children, int version = kPatchTreeVersion)
{
    juce::ValueTree root (kRoot);
    if (version > 0)
        root.setProperty ("version", version, nullptr);
    for (const auto& c : children)
        root.appendChild (c, nullptr);
    return root;
}

// Looks at direct children only. With no match it returns an invalid tree, whose properties read
// as empty or 0.
juce::ValueTree firstOfType (const juce::ValueTree& tree, const char* type)
{
    return tree.getChildWithName (type);
}

int countOfType (const juce::ValueTree& tree, const char* type)
{
    int n = 0;
    for (const auto& c : tree)
        n += c.hasType (type) ? 1 : 0;
    return n;
}

// The end value is left out: ramp (4) gives 0, 0.25, 0.5, 0.75.
std::vector<float> ramp (size_t n, float scale = 1.0f)
{
    std::vector<float> v (n);
    for (size_t i = 0; i < n; ++i)
        v[i] = scale * (float) i / (float) n;
    return v;
}

struct CommaDecimal : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
};

/** A comma-decimal C and C++ locale while the object lives. */
struct ScopedCommaLocale
{
    ScopedCommaLocale()
    {
        // Which locales are installed differs between machines, and std::locale throws for an
        // unknown name. Making a named locale global also switches the C library, so number
        // functions of both kinds are affected.
        for (const char* name : { "de_DE.UTF-8", "fr_FR.UTF-8" })
        {
            try
            {
                std::locale::global (std::locale (name));
                return;
            }
            catch (const std::runtime_error&)
            {
            }
        }
        // The locale owns the facet and deletes it. Such a locale has no name, so only the C++
        // side is certain to use the comma here.
        std::locale::global (std::locale (std::locale::classic(), new CommaDecimal));
    }

    // Goes back to the classic locale and not to the one found at construction, so tests are
    // expected to start in the classic one.
    ~ScopedCommaLocale()
    {
        std::locale::global (std::locale::classic());
        std::setlocale (LC_ALL, "C");
    }
};

// Removes the folder with its contents in the destructor, so this also happens when an ASSERT
// leaves the test early.
class TempFolder
{
public:
    TempFolder() : folder (test::makeTempFolder ("nemra-tree")) {}
    ~TempFolder() { folder.deleteRecursively(); }

    juce::File folder;
};

// ASSERT needs a function that returns void, and it leaves this helper only; the calling test
// carries on after a failed write.
void writeWav (const juce::File& file, int frames, double rate)
{
    ASSERT_TRUE (test::writeSineWav (file, frames, rate));
}

} // namespace

// ------------------------------------------------------------------------------------ curve text

TEST (PatchTree, CurveTextIsFixedAndLocaleFree)
{
    const juce::String straight ("v2;0.000000,0.000000,0.0000,0;1.000000,1.000000,0.0000,0;");
    Curve bent;
    bent.setPoints ({ { 0.0f, 0.25f, -0.00001f, 1 }, { 1.0f, 0.5f, 0.0f, 0 } });

    const auto check = [&]
    {
        EXPECT_EQ (curveToString (Curve()), straight);
        // Positions and levels have six decimals and the bend has four. A bend of -0.00001 rounds
        // to zero but keeps its minus sign, and the text must show that in both locales.
        EXPECT_EQ (curveToString (bent), "v2;0.000000,0.250000,-0.0000,1;1.000000,0.500000,0.0000,0;");
        Curve c;
        // The points are given out of order on purpose: reading sorts them by x, so the one at 0
        // comes first.
        ASSERT_TRUE (curveFromString ("v2;0.5,0.2,0.3,1;0,0,0,0;", c));
        ASSERT_EQ (c.points.size(), 2u);
        EXPECT_EQ (c.points[0].x, 0.0f);
        EXPECT_EQ (c.points[0].step, 0);
        EXPECT_EQ (c.points[1].x, 0.5f);
        EXPECT_EQ (c.points[1].y, 0.2f);
        EXPECT_EQ (c.points[1].bend, 0.3f);
        EXPECT_EQ (c.points[1].step, 1);
    };

    check();
    // From here to the end of the test the decimal mark is a comma, which is also the field
    // separator. Locale-dependent formatting would write 0,250000 and so create an extra field.
    ScopedCommaLocale comma;
    check();
}

TEST (PatchTree, CurveTextRejectsFewerThanTwoPointsAndConvertsTheOlderForm)
{
    Curve c;
    // Holds a curve other than the default, so a failed read that cleared or partly filled it
    // would be noticed.
    c.setPoints ({ { 0.0f, 1.0f, 0.0f, 0 }, { 1.0f, 0.0f, 0.0f, 0 } });
    const auto before = curveToString (c);
    for (const char* text : { "v2;0.5,0.5;", "", "v2;", "0.5;1;" })
        EXPECT_FALSE (curveFromString (text, c)) << text;
    EXPECT_EQ (curveToString (c), before);

    // Older form: unsorted points, bend measured along the segment's direction.
    ASSERT_TRUE (curveFromString ("1,0,0;0,1,0.5;", c));
    ASSERT_EQ (c.points.size(), 2u);
    EXPECT_EQ (c.points[0].x, 0.0f);
    // The formula maps 50 percent to a bend of 0 and 100 percent to 0.02 * 50 = 1. The same old
    // bend of 0.5 gets a positive sign on this falling segment and a negative one on the rising
    // segment below.
    EXPECT_FLOAT_EQ (c.points[0].bend, 0.02f * (bendPercentFor (3.5f) - 50.0f)); // falling: -0.5 -> t = -3.5
    ASSERT_TRUE (curveFromString ("0,0,0.5;1,1,0;", c));
    EXPECT_FLOAT_EQ (c.points[0].bend, -0.02f * (bendPercentFor (3.5f) - 50.0f));
}

TEST (PatchTree, CurveTextKeepsItsFirstPointsUpToTheLimit)
{
    // Stacked at one x, so the kept points stay in the order of the text; y numbers them.
    constexpr int count = (int) kMaxCurvePoints + 1000;
    juce::String text ("v2;"), kept;
    for (int i = 0; i < count; ++i)
    {
        // At this moment the text holds the prefix and exactly the permitted number of points,
        // which is what the curve should write back after reading the longer text.
        if (i == (int) kMaxCurvePoints)
            kept = text;
        text << "0.500000," << fixedText ((double) i / count, 6) << ",0.0000,0;";
    }

    Curve c;
    ASSERT_TRUE (curveFromString (text, c));
    EXPECT_EQ (c.points.size(), kMaxCurvePoints);
    EXPECT_EQ (curveToString (c), kept);
}

TEST (PatchTree, PointModText)
{
    // The first entry has all four fields, and each is clamped to its nearest limit: 20 to 15, 12
    // to 9, -3 to 0 and 5 to 2. The other entries have too few fields and are dropped. Reading
    // text thus clamps where capPointMods would remove.
    const auto mods = pointModsFromString ("20,12,-3,5;1,2,3;x");
    ASSERT_EQ (mods.size(), 1u);
    EXPECT_EQ (mods[0].bus, 15);
    EXPECT_EQ (mods[0].lfo, 9);
    EXPECT_EQ (mods[0].point, 0);
    EXPECT_EQ (mods[0].target, 2);
    EXPECT_EQ (pointModsToString ({ { 1, 2, 3, 1 }, { 0, 0, 0, 0 } }), "1,2,3,1;0,0,0,0;");

    // A stored list keeps what the engine would play: repeats merged, within the caps.
    EXPECT_EQ (pointModsFromString (juce::String::repeatedString ("1,2,3,1;", 50'000)).size(), 1u);
    juce::String many;
    for (int i = 0; i < 2 * kMaxPointMods; ++i)
        many << i % kNumPointBuses << ",0," << i << ",0;";
    EXPECT_EQ (pointModsFromString (many).size(), (std::size_t) kMaxPointMods);
}

// ---------------------------------------------------------------------------------- parameters

TEST (PatchTree, OnlyChangedParametersAreWrittenAndReadValuesAreConstrained)
{
    Patch p;
    const int octave = paramIndex ("oscA.octave");
    const int volume = paramIndex ("global.masterVol");
    ASSERT_GE (octave, 0);
    ASSERT_GE (volume, 0);
    p.values[(size_t) octave] = 2.0f;
    // Not a number differs from every default, yet it must not be written. The single child
    // expected below is the octave, and on reading the volume falls back to its default.
    p.values[(size_t) volume] = std::numeric_limits<float>::quiet_NaN();

    const auto params = firstOfType (patchToValueTree (p), "Params");
    ASSERT_EQ (params.getNumChildren(), 1);
    EXPECT_EQ (params.getChild (0)["id"].toString(), "oscA.octave");
    EXPECT_EQ ((double) params.getChild (0)["v"], 2.0);

    struct Case
    {
        juce::var stored;
        float expected;
    };
    // Stored values are rounded to whole steps, halves away from zero, and then limited: 2.5 gives
    // 3, -2.5 gives -3 and 99 gives 4. Text is read up to its first non-numeric part, so "1.4 oct"
    // becomes 1.4 and then 1, and "abc" becomes 0.
    const Case cases[] = { { 2.5, 3.0f }, { -2.5, -3.0f }, { 99.0, 4.0f }, { "1.4 oct", 1.0f }, { "abc", 0.0f } };
    for (const auto& c : cases)
    {
        auto paramsNode = child ("Params", {});
        paramsNode.appendChild (child ("P", { { "id", "oscA.octave" }, { "v", c.stored } }), nullptr);
        // An unknown id is skipped without an error, since readTree expects success.
        paramsNode.appendChild (child ("P", { { "id", "noSuch.param" }, { "v", 1.0 } }), nullptr);
        const auto read = readTree (rootWith ({ paramsNode }));
        EXPECT_EQ (read.values[(size_t) octave], c.expected) << c.stored.toString();
        EXPECT_EQ (read.values[(size_t) volume], paramRegistry().params[(size_t) volume].defaultValue);
    }
}

TEST (PatchTree, WrongRootFailsAndLeavesThePatchAlone)
{
    Patch out;
    // A name set beforehand shows that a refused tree does not reset the caller's patch.
    out.name = "Keep";
    juce::String error;
    EXPECT_FALSE (patchFromValueTree (juce::ValueTree ("Other"), out, error));
    EXPECT_EQ (error, "not an Nemra patch");
    EXPECT_EQ (out.name, "Keep");
}

TEST (PatchTree, RootTextsAndDefaults)
{
    // A bare root with no properties and no children is a valid patch: the missing source text and
    // oscillator tables get their defaults.
    const auto read = readTree (juce::ValueTree (kRoot));
    EXPECT_EQ (read.source, "Nemra");
    EXPECT_TRUE (read.name.isEmpty());
    for (const auto& osc : read.oscSources)
        EXPECT_EQ (osc.wavetable, defaultWavetable());

    Patch p;
    p.name = "A";
    p.source = "Serum 2";
    const auto tree = patchToValueTree (p);
    EXPECT_FALSE (tree.hasProperty ("imported"));
    EXPECT_EQ ((int) tree["version"], 3);
    EXPECT_EQ (tree.getNumChildren(), 1 + 3 + 1 + 3); // Params, Osc x3, Noise, Rack x3
    EXPECT_EQ (readTree (tree).source, "Serum 2");
}

// -------------------------------------------------------------------------------- oscillators

TEST (PatchTree, EmbeddedTablesNeedEnoughFloats)
{
    struct Case
    {
        int frames;
        size_t floats;
        int expectedFrames; // 0: data ignored, default table
    };
    // A frame takes 2048 floats and the frame count is limited to 1 to 256. Two frames need 4096,
    // so 4000 floats are refused and 5000 are accepted with the rest ignored. A count of 300
    // becomes 256, which needs 524,288 floats, so 2048 are too few.
    const Case cases[] = { { 2, 4000, 0 }, { 2, 5000, 2 }, { 0, 2048, 1 }, { 1000, 256 * 2048, 256 }, { 300, 2048, 0 } };

    for (const auto& c : cases)
    {
        const auto data = ramp (c.floats);
        const auto tree = rootWith ({ child ("Osc", { { "index", 1 }, { "table", "Ramp" }, { "frames", c.frames },
                                                      { "tableData", gzipFloats (data.data(), data.size()) } }) });
        const auto read = readTree (tree);
        const auto& osc = read.oscSources[1];
        ASSERT_NE (osc.wavetable, nullptr);
        if (c.expectedFrames == 0)
        {
            EXPECT_EQ (osc.wavetable, defaultWavetable()) << c.frames << " " << c.floats;
            EXPECT_FALSE (osc.tableEmbedded);
            continue;
        }
        EXPECT_EQ (osc.wavetable->frameCount, c.expectedFrames);
        EXPECT_TRUE (osc.tableEmbedded);
        EXPECT_EQ (osc.wavetable->name, "Ramp");
        // The remainder keeps the index inside a table of one frame. Both sides use the same
        // index, so the stored float must come back exactly.
        EXPECT_EQ (osc.wavetable->frames[4095 % osc.wavetable->frames.size()], data[4095 % osc.wavetable->frames.size()]);
    }
}

// The init sound's table has no path, so it is written embedded; reading it back gives the
// shared default table again (built without DC), not a copy with the ramp's DC in its levels.
TEST (PatchTree, EmbeddedDefaultTableReadsBackAsTheSharedDefault)
{
    const auto init = makeInitPatch();
    Patch read;
    juce::String error;
    ASSERT_TRUE (patchFromValueTree (patchToValueTree (init), read, error)) << error;
    for (const auto& osc : read.oscSources)
    {
        // Pointer equality: a separate table with equal samples would fail here.
        EXPECT_EQ (osc.wavetable, defaultWavetable());
        EXPECT_TRUE (osc.tableEmbedded);
        EXPECT_EQ (osc.tableName, "Basic Saw");
    }
}

TEST (PatchTree, OscNodesOutsideTheSlotsAreIgnored)
{
    // Index 3 is one past the last oscillator. The second node has no index and must not be taken
    // for oscillator 0.
    const auto read = readTree (rootWith ({ child ("Osc", { { "index", 3 }, { "table", "X" } }),
                                            child ("Osc", { { "table", "Y" } }) }));
    for (const auto& osc : read.oscSources)
        EXPECT_TRUE (osc.tableName.isEmpty());
}

TEST (PatchTree, MultisampleFromStoredSfzText)
{
    // The instrument is built from the text stored in the node, so the file named by the path need
    // not exist. The sample it refers to is missing, which costs a note but not the multisample
    // object.
    auto osc = child ("Osc", { { "index", 2 } });
    osc.appendChild (child ("Multisample", { { "name", "Keys" }, { "path", "Multisamples/nemra-no-such.sfz" },
                                             { "sfz", "<region> sample=nemra-no-such.wav" } }),
                     nullptr);
    const auto read = readTree (rootWith ({ osc }));
    const auto& o = read.oscSources[2];
    EXPECT_NE (o.multisample, nullptr);
    EXPECT_EQ (o.multisampleRef.name, "Keys");
    EXPECT_EQ (o.sfzText, "<region> sample=nemra-no-such.wav");
    EXPECT_FALSE (read.notes.isEmpty()); // the loader's note on the missing sample

    // Child 0 holds the parameters and children 1 to 3 the oscillators, so child 3 is oscillator
    // index 2. The relative path has to be written back unchanged.
    const auto written = patchToValueTree (read).getChild (3).getChildWithName ("Multisample");
    EXPECT_EQ (written["path"].toString(), "Multisamples/nemra-no-such.sfz");
}

TEST (PatchTree, TablePathsGiveBuiltinsOrNotes)
{
    const auto name = dsp::builtin::names().front();
    // The prefix selects a built-in table by name. An unknown name or a missing file leaves the
    // oscillator without a table, unlike an oscillator with no path, which gets the default one.
    // Notes follow the order of the nodes.
    const auto read = readTree (rootWith ({
        child ("Osc", { { "index", 0 }, { "tablePath", juce::String ("nemra:") + name } }),
        child ("Osc", { { "index", 1 }, { "tablePath", "nemra:NoSuchTable" } }),
        child ("Osc", { { "index", 2 }, { "tablePath", "Tables/nemra-missing-table.wav" } }),
    }));

    // Both sides must be the same object, so a second request for a built-in table does not build
    // another.
    EXPECT_EQ (read.oscSources[0].wavetable, dsp::builtin::getWavetable (name));
    EXPECT_EQ (read.oscSources[1].wavetable, nullptr);
    EXPECT_EQ (read.oscSources[2].wavetable, nullptr);
    EXPECT_EQ (read.notes, juce::StringArray ("Unknown built-in wavetable: nemra:NoSuchTable",
                                              "Missing wavetable: Tables/nemra-missing-table.wav"));

    // A built-in table is stored by name only; the default table has no path and is embedded.
    const auto tree = patchToValueTree (read);
    const auto osc0 = tree.getChild (1);
    EXPECT_FALSE (osc0.hasProperty ("tableData"));
    const auto fresh = patchToValueTree (readTree (juce::ValueTree (kRoot)));
    EXPECT_EQ ((int) fresh.getChild (1)["frames"], 1);
    EXPECT_TRUE (fresh.getChild (1).hasProperty ("tableData"));
}

// ------------------------------------------------------------------------------ modulation slots

TEST (PatchTree, ModNodesAreClampedAndLinkedToEffects)
{
    auto delay = fx::createFx (FxType::Delay, fx::nextFxId());
    Patch p;
    // The empty node puts the delay at index 1. Links are stored as rack and index, so a gap that
    // was skipped in writing or reading would shift the link.
    p.racks[1] = { FxNode {}, FxNode { delay, {} } };
    p.modSlots[5].source = modsrc::lfo1;
    p.modSlots[5].fxId = (std::int32_t) delay->id;
    p.modSlots[5].fxParam = fx::findFxParam (FxType::Delay, "wet");
    p.modSlots[6].source = modsrc::env1;
    p.modSlots[6].fxId = (std::int32_t) delay->id;
    p.modSlots[6].fxParam = -1; // unknown parameter: written without a destination
    p.modSlots[7].source = modsrc::velocity;
    p.modSlots[7].dest = paramIndex ("oscA.octave");
    p.modSlots[7].curveOn = true;

    const auto tree = patchToValueTree (p);
    const auto read = readTree (tree);
    const auto& unit = read.racks[1][1].unit;
    ASSERT_NE (unit, nullptr);
    // The read unit has a new id, so the slot can be right only if its link was resolved from the
    // position and not copied as a number.
    EXPECT_NE (unit->id, delay->id);
    EXPECT_EQ (read.modSlots[5].fxId, (std::int32_t) unit->id);
    EXPECT_EQ (read.modSlots[5].fxParam, p.modSlots[5].fxParam);
    EXPECT_EQ (read.modSlots[6].source, modsrc::env1);
    EXPECT_EQ (read.modSlots[6].fxId, 0);
    EXPECT_EQ (read.modSlots[7].dest, p.modSlots[7].dest);
    EXPECT_TRUE (read.modSlots[7].curveOn);

    struct Case
    {
        std::initializer_list<std::pair<const char*, juce::var>> props;
        int slot;
        int source;
        int dest;
        bool linked;
    };
    // Slot 128 is one past the last and is ignored. Source 70 is limited to 57 and -4 to 0, and an
    // unknown parameter id gives no destination. The last three rows differ in the index: 0 is a
    // gap, 9 is past the end and 1 is the delay, so only that row links.
    const Case cases[] = {
        { { { "slot", 128 }, { "source", 3 } }, -1, 0, -1, false },
        { { { "slot", 1 }, { "source", 70 }, { "aux", -4 } }, 1, 57, -1, false },
        { { { "slot", 1 }, { "source", -4 }, { "dest", "noSuch.id" } }, 1, 0, -1, false },
        { { { "slot", 2 }, { "source", 5 }, { "fxRack", 1 }, { "fxIndex", 0 }, { "fxParam", "wet" } }, 2, 5, -1, false },
        { { { "slot", 2 }, { "source", 5 }, { "fxRack", 1 }, { "fxIndex", 9 }, { "fxParam", "wet" } }, 2, 5, -1, false },
        { { { "slot", 2 }, { "source", 5 }, { "fxRack", 1 }, { "fxIndex", 1 }, { "fxParam", "wet" } }, 2, 5, -1, true },
    };
    for (const auto& c : cases)
    {
        auto rack = child ("Rack", { { "index", 1 } });
        rack.appendChild (child ("FX", { { "type", -1 } }), nullptr);
        rack.appendChild (child ("FX", { { "type", (int) FxType::Delay } }), nullptr);
        // The modulation node stands before the rack it refers to, so links can be resolved only
        // once the racks have been read.
        const auto r = readTree (rootWith ({ child ("Mod", c.props), rack }));
        if (c.slot < 0)
        {
            for (const auto& s : r.modSlots)
                EXPECT_EQ (s.source, 0);
            continue;
        }
        const auto& s = r.modSlots[(size_t) c.slot];
        EXPECT_EQ (s.source, c.source);
        EXPECT_EQ (s.dest, c.dest);
        EXPECT_EQ (s.fxId != 0, c.linked);
        EXPECT_EQ (s.auxSource, 0);
    }
}

TEST (PatchTree, OldRoutesBecomeBipolar)
{
    struct Case
    {
        int version; // 0: absent
        const char* source;
        int modSource;
        float amount;
        float bipolar;
        float expectedAmount;
        float expectedBipolar;
    };
    // Only native trees without a version are converted. A pitch bend route of -30 becomes bipolar
    // with twice the amount, -60. A bipolar LFO route of 60 would become 120 and is held at 100,
    // while a unipolar one stays as it is. Another source, or version 2 or 3, is left alone.
    const Case cases[] = {
        { 0, "Nemra", modsrc::pitchBend, -30.0f, 0.0f, -60.0f, 1.0f },
        { 0, "Nemra", modsrc::lfo1, 60.0f, 1.0f, 100.0f, 1.0f },
        { 0, "Nemra", modsrc::lfo1, 30.0f, 0.0f, 30.0f, 0.0f },
        { 0, "Serum 2", modsrc::pitchBend, -30.0f, 0.0f, -30.0f, 0.0f },
        { 2, "Nemra", modsrc::pitchBend, -30.0f, 0.0f, -30.0f, 0.0f },
        { 3, "Nemra", modsrc::pitchBend, -30.0f, 0.0f, -30.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        auto params = child ("Params", {});
        // Ids count modulation slots from 1, so "mod4" belongs to slot index 3.
        params.appendChild (child ("P", { { "id", "mod4.amount" }, { "v", c.amount } }), nullptr);
        params.appendChild (child ("P", { { "id", "mod4.bipolar" }, { "v", c.bipolar } }), nullptr);
        auto root = rootWith ({ params, child ("Mod", { { "slot", 3 }, { "source", c.modSource } }) }, c.version);
        root.setProperty ("source", c.source, nullptr);

        const auto read = readTree (root);
        EXPECT_EQ (read.getParam (ModuleType::mod, 3, 0), c.expectedAmount) << c.version << c.source << c.modSource;
        EXPECT_EQ (read.getParam (ModuleType::mod, 3, 2), c.expectedBipolar) << c.version << c.source << c.modSource;
    }
}

TEST (PatchTree, OldHyperDimensionUnisonIsRemapped)
{
    // Indexed by the old value: 5 becomes 6 and 7 becomes 8, and the others stay.
    const float expected[] = { 0, 1, 2, 3, 4, 6, 6, 8, 8 };
    const int unison = fx::findFxParam (FxType::HyperDimension, "unison");
    // Stops the test if the parameter has moved or is missing, because the result is used as an
    // array index below.
    ASSERT_EQ (unison, 5);

    // Version 2 trees are remapped and version 3 trees are not. This limit is separate from that
    // of the modulation routes, which version 2 already leaves alone.
    for (int version : { 2, 3 })
        for (int n = 0; n <= 8; ++n)
        {
            auto rack = child ("Rack", { { "index", 2 } });
            // Effect parameters are stored as properties named "p_" followed by the parameter id.
            rack.appendChild (child ("FX", { { "type", (int) FxType::HyperDimension }, { "p_unison", n } }), nullptr);
            const auto read = readTree (rootWith ({ rack }, version));
            const float v = read.racks[2][0].unit->values[(size_t) unison].load();
            EXPECT_EQ (v, version < 3 ? expected[n] : (float) n) << version << " " << n;
        }
}

// ------------------------------------------------------------------ LFOs, curves, macros, misc

TEST (PatchTree, OptionalNodesAppearOnlyWhenChanged)
{
    Patch p;
    auto tree = patchToValueTree (p);
    for (const char* type : { "LFO", "PointMods", "Curve", "Mod", "Macro", "MorphSet", "Sequencer" })
        EXPECT_EQ (countOfType (tree, type), 0) << type;

    p.lfoShapeNames[4] = "Named";
    // This equals the default name of index 2 and is not written. "Macro 04" differs from the
    // default "Macro 4", so exactly one node appears.
    p.macroNames[2] = "Macro 3";
    p.macroNames[3] = "Macro 04";
    p.noteCurveOn = true;
    p.morphSetData.append ("NEMM", 4);
    p.sequencer.arps[3].gate = 50.0f;
    tree = patchToValueTree (p);
    EXPECT_EQ ((int) firstOfType (tree, "LFO")["index"], 4);
    // An LFO node is written for the name alone, and then carries the untouched loop value as
    // well.
    EXPECT_EQ ((int) firstOfType (tree, "LFO")["loopBack"], -1);
    EXPECT_EQ (countOfType (tree, "Macro"), 1);
    EXPECT_EQ (firstOfType (tree, "Macro")["name"].toString(), "Macro 04");
    EXPECT_EQ (firstOfType (tree, "Curve")["kind"].toString(), "note");

    const auto read = readTree (tree);
    EXPECT_EQ (read.lfoShapeNames[4], "Named");
    EXPECT_EQ (read.macroNames[3], "Macro 04");
    EXPECT_EQ (read.morphSetData, p.morphSetData);
    EXPECT_EQ (read.sequencer, p.sequencer);
}

TEST (PatchTree, CurveNodeKinds)
{
    const juce::String shape ("v2;0,1,0,0;1,0,0,0;");
    struct Case
    {
        juce::var kind;
        bool velocity;
    };
    // Only the exact text "velocity" selects the velocity curve. Other text, different capitals or
    // no kind at all select the note curve.
    for (const auto& c : { Case { "velocity", true }, Case { "note", false }, Case { "Note", false }, Case { {}, false } })
    {
        auto node = child ("Curve", { { "shape", shape } });
        if (! c.kind.isVoid())
            node.setProperty ("kind", c.kind, nullptr);
        const auto read = readTree (rootWith ({ node }));
        // The switch is not stored separately: a curve node being present turns its curve on.
        EXPECT_EQ (read.velocityCurveOn, c.velocity) << c.kind.toString();
        EXPECT_EQ (read.noteCurveOn, ! c.velocity) << c.kind.toString();
        // The short text is parsed and written once more to get the expected value, because
        // writing always uses fixed decimals: 1 becomes 1.000000.
        EXPECT_EQ (curveToString (c.velocity ? read.velocityCurve : read.noteCurve), curveToString ([&]
        {
            Curve x;
            curveFromString (shape, x);
            return x;
        }()));
    }
}

TEST (PatchTree, LfoNodes)
{
    // Index 10 is past the last LFO, so its name goes nowhere. The other node's shape has a single
    // point and is refused, which keeps the default curve, but its loop value is still taken.
    const auto read = readTree (rootWith ({ child ("LFO", { { "index", 10 }, { "name", "X" } }),
                                            child ("LFO", { { "index", 1 }, { "shape", "v2;0,0;" }, { "loopBack", 7 } }) }));
    EXPECT_EQ (curveToString (read.lfoShapes[1]), curveToString (defaultLfoCurve()));
    EXPECT_EQ (read.lfoLoopBack[1], 7);
    for (const auto& name : read.lfoShapeNames)
        EXPECT_TRUE (name.isEmpty());
}

// ----------------------------------------------------------------------- samples (patch content)

TEST (PatchTreeContent, EmbeddedSamples)
{
    const auto stereo = dsp::makeSampleBuffer (ramp (300), ramp (300, -1.0f), 48000.0, "Hit");
    stereo->rootNote = 62.5f;
    // The path is empty, so the writer has no file to refer to and stores the samples in the node.
    SampleRef ref { "Hit", "", false };

    juce::ValueTree node ("Sample");
    writeSample (node, stereo, ref);
    EXPECT_TRUE (node.hasProperty ("right"));

    SampleRef readRef;
    juce::StringArray notes;
    const auto read = readSample (node, ContentKind::Samples, readRef, notes);
    ASSERT_NE (read, nullptr);
    EXPECT_TRUE (readRef.embedded);
    // Compared for exact equality, which holds because the compression loses nothing.
    EXPECT_EQ (read->left, stereo->left);
    EXPECT_EQ (read->right, stereo->right);
    EXPECT_EQ (read->sampleRate, 48000.0);
    EXPECT_EQ (read->rootNote, 62.5f);

    // Unequal channels read as mono; absent rate and root take their defaults.
    const auto shortRight = ramp (10);
    // Ten samples against 300 on the left. A right channel of another length is dropped, not
    // padded.
    node.setProperty ("right", gzipFloats (shortRight.data(), shortRight.size()), nullptr);
    node.removeProperty ("rate", nullptr);
    node.removeProperty ("root", nullptr);
    const auto mono = readSample (node, ContentKind::Samples, readRef, notes);
    EXPECT_TRUE (mono->right.empty());
    EXPECT_EQ (mono->sampleRate, 44100.0);
    EXPECT_EQ (mono->rootNote, 60.0f);

    juce::ValueTree monoNode ("Noise");
    writeSample (monoNode, dsp::makeSampleBuffer (ramp (5), {}, 44100.0, "n"), { "n", "", true });
    EXPECT_FALSE (monoNode.hasProperty ("right"));
    // Neither the dropped channel nor the missing rate and root counts as a problem worth a note.
    EXPECT_TRUE (notes.isEmpty());
}

TEST (PatchTreeContent, FileSamplesAreReferencedNotEmbedded)
{
    TempFolder temp;
    const auto wav = temp.folder.getChildFile ("Tone.wav");
    writeWav (wav, 400, 22050.0);
    auto sample = dsp::loadSampleFile (wav);
    ASSERT_NE (sample, nullptr);
    // Set by hand after loading, so the 48 read back below must come from the node. The sample
    // rate is not stored and comes from the file.
    sample->rootNote = 48.0f;

    juce::ValueTree node ("Sample");
    writeSample (node, sample, { "Tone", wav.getFullPathName(), false });
    EXPECT_EQ (node.getNumProperties(), 3); // name, path, root

    SampleRef ref;
    juce::StringArray notes;
    const auto read = readSample (node, ContentKind::Samples, ref, notes);
    ASSERT_NE (read, nullptr);
    EXPECT_EQ (read->left.size(), 400u);
    EXPECT_EQ (read->sampleRate, 22050.0);
    EXPECT_EQ (read->rootNote, 48.0f);
    EXPECT_FALSE (ref.embedded);

    wav.deleteFile();
    // The same node that worked above now gives no sample and one note, which names the full path.
    EXPECT_EQ (readSample (node, ContentKind::Samples, ref, notes), nullptr);
    EXPECT_EQ (notes, juce::StringArray ("Missing file: " + wav.getFullPathName()));

    juce::ValueTree empty ("Sample");
    writeSample (empty, nullptr, {});
    EXPECT_EQ (readSample (empty, ContentKind::Samples, ref, notes), nullptr);
    // A node with neither path nor data also gives no sample, but silently: the one note is still
    // that of the deleted file.
    EXPECT_EQ (notes.size(), 1);
}

TEST (PatchTreeContent, FloatBlocks)
{
    // Negative zero and the smallest denormal show that floats are stored bit for bit. The check
    // uses memcmp because == treats -0.0 and 0.0 as equal.
    const std::vector<float> data { 1.5f, -0.0f, std::numeric_limits<float>::denorm_min(), 3.0e38f };
    const auto block = gzipFloats (data.data(), data.size());
    ASSERT_GE (block.getSize(), 2u);
    // These two bytes open a zlib stream, not a gzip file, whatever the name of the function
    // suggests. Stored blocks depend on this format.
    EXPECT_EQ ((std::uint8_t) block[0], 0x78);
    EXPECT_EQ ((std::uint8_t) block[1], 0x9c);
    const auto back = gunzipFloats (block);
    ASSERT_EQ (back.size(), data.size());
    EXPECT_EQ (std::memcmp (back.data(), data.data(), data.size() * 4), 0);

    // Six bytes make one float of 1.0 and a remainder of two, which is dropped.
    const char partial[] = { 0, 0, (char) 0x80, 0x3f, 1, 2 };
    EXPECT_EQ (gunzipFloats (deflateZlib (partial, sizeof (partial))), std::vector<float> { 1.0f });
    EXPECT_TRUE (gunzipFloats (juce::var ("text")).empty());
    EXPECT_TRUE (gunzipFloats (juce::var (juce::MemoryBlock ("junk", 4))).empty());

    // The allowance of one read: a block beyond it gives nothing and uses it up.
    DecodeBudget budget { 3 };
    EXPECT_TRUE (gunzipFloats (block, budget).empty());
    EXPECT_EQ (budget.floatsLeft, 0);
    budget.floatsLeft = 10;
    EXPECT_EQ (gunzipFloats (block, budget, 2).size(), 2u);
    EXPECT_EQ (budget.floatsLeft, 8);
}

// ------------------------------------------------------------------------------- effect racks

TEST (PatchTreeContent, RacksRoundTripWithNestingPresenceAndGaps)
{
    auto unit = [] (FxType kind) { return fx::createFx (kind, fx::nextFxId()); };
    auto chorus = unit (FxType::Chorus);
    chorus->setParam (0, 33.0f);
    chorus->bypassed = true;
    chorus->presence = 0.5f;
    chorus->shaperA.setPoints ({ { 0.0f, 0.2f, 0.0f, 0 }, { 1.0f, 0.8f, 0.0f, 0 } });
    chorus->extra = { 1.0f, 2.0f };
    auto faint = unit (FxType::Reverb);
    // So close to 1 that it is not written at all; reading then gives exactly 1.
    faint->presence = 0.99995f;

    // The middle band is empty and the last one ends with a gap. Both must be stored, or the bands
    // and nodes behind them would move up.
    const std::vector<FxNode> rack {
        { unit (FxType::SplitterLMH), { { { chorus, {} } }, {}, { { faint, {} }, { nullptr, {} } } } },
        { unit (FxType::Utility), {} },
    };

    juce::ValueTree node ("Rack");
    writeFxRack (node, rack);
    const auto splitter = node.getChild (0);
    EXPECT_EQ (countOfType (splitter, "Band"), 3);
    const auto utility = node.getChild (1);
    // A unit with nothing changed writes no parameters.
    EXPECT_EQ (utility.getNumProperties(), 2); // type, typeName
    EXPECT_EQ (utility["typeName"].toString(), "Utility");
    EXPECT_FALSE (splitter.getChild (2).getChild (0).hasProperty ("presence"));
    EXPECT_EQ ((int) splitter.getChild (2).getChild (1)["type"], -1);

    juce::StringArray notes;
    const auto read = readFxRack (node, notes);
    ASSERT_EQ (read.size(), 2u);
    ASSERT_EQ (read[0].bands.size(), 3u);
    const auto& c = read[0].bands[0][0].unit;
    ASSERT_NE (c, nullptr);
    EXPECT_NE (c->id, chorus->id);
    EXPECT_EQ (c->values[0].load(), 33.0f);
    EXPECT_TRUE (c->bypassed.load());
    EXPECT_EQ (c->presence.load(), 0.5f);
    EXPECT_EQ (curveToString (c->shaperA), curveToString (chorus->shaperA));
    EXPECT_EQ (c->extra, chorus->extra);
    EXPECT_TRUE (read[0].bands[1].empty());
    EXPECT_EQ (read[0].bands[2][0].unit->presence.load(), 1.0f);
    EXPECT_EQ (read[0].bands[2][1].unit, nullptr);

    // Reading one tree twice gives different ids, so two patches loaded from it cannot mix up
    // their modulation targets.
    const auto again = readFxRack (node, notes);
    EXPECT_NE (again[1].unit->id, read[1].unit->id);
}

TEST (PatchTreeContent, StoredPresenceAndTypesAreChecked)
{
    struct Case
    {
        juce::var type;
        juce::var presence;
        bool hasUnit;
        float expected;
    };
    // Presence is limited to 0 to 1 and may be numeric text. Types 22 and -1 give a node without a
    // unit. The text "x" converts to 0, which is a valid type, and its missing presence reads as
    // 1.
    const Case cases[] = { { 6, 1.7, true, 1.0f }, { 6, -0.2, true, 0.0f }, { 6, "0.25", true, 0.25f },
                           { 22, 0.5, false, 0.0f }, { -1, 0.5, false, 0.0f }, { "x", {}, true, 1.0f } };
    for (const auto& c : cases)
    {
        juce::ValueTree node ("Rack");
        auto fx = child ("FX", { { "type", c.type } });
        if (! c.presence.isVoid())
            fx.setProperty ("presence", c.presence, nullptr);
        fx.appendChild (child ("Band", {}), nullptr);
        // A child of another type is skipped and takes no place in the rack, so the size stays 1.
        node.appendChild (child ("Other", {}), nullptr);
        node.appendChild (fx, nullptr);

        juce::StringArray notes;
        const auto rack = readFxRack (node, notes);
        ASSERT_EQ (rack.size(), 1u);
        // Bands are kept even when the type gives no unit.
        EXPECT_EQ (rack[0].bands.size(), 1u);
        EXPECT_EQ (rack[0].unit != nullptr, c.hasUnit) << c.type.toString();
        if (rack[0].unit != nullptr)
        {
            EXPECT_EQ (rack[0].unit->presence.load(), c.expected) << c.presence.toString();
        }
    }
}

// ----------------------------------------------------------------------------- sequencer tree

TEST (SequencerTree, OnlyChangedRecordsAreWritten)
{
    SequencerSettings s;
    s.arps[3].gate = 50.0f;
    const auto node = writeSequencerSettings (s);
    // The counts pin the stored layout: a property added to the writer fails here. Of the twelve
    // arps only the changed one gets a node, and it leaves out its empty pattern.
    EXPECT_EQ (node.getNumProperties(), 8);
    ASSERT_EQ (node.getNumChildren(), 1);
    const auto arp = node.getChild (0);
    EXPECT_TRUE (arp.hasType ("Arp"));
    EXPECT_EQ ((int) arp["index"], 3);
    EXPECT_EQ (arp.getNumProperties(), 33);
    EXPECT_FALSE (arp.hasProperty ("pattern"));
    // Shapes and play modes are stored by name and not by number, so renaming one changes what old
    // trees mean.
    EXPECT_EQ (arp["shape"].toString(), "Up");
    EXPECT_EQ (arp["playMode"].toString(), "Normal");

    SequencerSettings read;
    // Set to something else first, to show that an empty node brings back the defaults and does
    // not keep earlier settings.
    read.activeArp = 5;
    readSequencerSettings (juce::ValueTree ("Sequencer"), read);
    EXPECT_EQ (read, SequencerSettings());

    readSequencerSettings (node, read);
    EXPECT_EQ (read, s);
}

TEST (SequencerTree, FullRecordsRoundTrip)
{
    SequencerSettings s;
    s.chord.on = true;
    s.chord.shape = { 0, 3, 7, 10 };
    s.chord.strum = 120.5f;
    s.arps[0].shape = 17;
    s.arps[0].transposeShape = 19;
    s.arps[0].playMode = 8;
    s.arps[0].name = "Rise";
    // The fractions here come through a fixed number of decimals unchanged, which is what lets the
    // whole settings be compared with ==. A value such as 100/127 would come back rounded.
    s.arps[0].pattern = { { 0.0, 0.25, 60, 0.5f, false, 0, 0.5f }, { 0.5, 0.125, 67, 1.0f, true, 2, 0.25f } };
    s.arps[0].patternLength = 2.5;
    s.clips[11].notes = { { 1.0, 2.0, 48, 0.75f, false, 1, 0.5f } };
    s.clips[11].span = 3;
    s.clips[11].regionEnd = 8.0;
    s.activeArp = 11;
    s.spanClip = 4;
    s.monoClips = false;
    s.clipOctave = 1;

    SequencerSettings read;
    readSequencerSettings (writeSequencerSettings (s), read);
    EXPECT_EQ (read, s);
}

TEST (SequencerTree, ReadingClamps)
{
    // Three of these are pulled into range: 20 to 11, -5 to -1 and -1 to 0. The low key limit is
    // not clamped and stays at -9.
    auto node = child ("Sequencer", { { "activeArp", 20 }, { "spanClip", -5 }, { "selectedClip", -1 }, { "arpKeyMin", -9 } });
    // Index 12 is past the last arp and the next node has no index. Neither may reach a slot, so
    // arp 0 must still equal a fresh one.
    node.appendChild (child ("Arp", { { "index", 12 }, { "gate", 1.0 } }), nullptr);
    node.appendChild (child ("Arp", { { "gate", 2.0 } }), nullptr);
    // An unknown shape name falls back to index 0, while known names give their index.
    node.appendChild (child ("Arp", { { "index", 1 }, { "shape", "Wobble" }, { "transposeShape", "RandOnce" },
                                      { "playMode", "Rand No Dup" } }), nullptr);
    node.appendChild (child ("Clip", { { "index", 0 }, { "span", 9 } }), nullptr);

    SequencerSettings s;
    readSequencerSettings (node, s);
    EXPECT_EQ (s.activeArp, 11);
    EXPECT_EQ (s.spanClip, -1);
    EXPECT_EQ (s.selectedClip, 0);
    EXPECT_EQ (s.arpKeyMin, -9);
    EXPECT_EQ (s.arps[0], ArpSlot());
    EXPECT_EQ (s.arps[1].shape, 0);
    EXPECT_EQ (s.arps[1].transposeShape, 17);
    EXPECT_EQ (s.arps[1].playMode, 4);
    EXPECT_EQ (s.clips[0].span, 3);

    struct Case
    {
        juce::var shape;
        std::vector<std::int32_t> intervals;
        juce::var strum;
        float expectedStrum;
    };
    // Blank parts are skipped, only the first eight intervals are kept and each is limited, 60 to
    // 48 and -40 to -36. Empty text gives the single interval 0, but a missing property gives the
    // default 0, 4, 7. The strum is limited to 0 to 250.
    const Case cases[] = {
        { "0, 3, ,7", { 0, 3, 7 }, 300.0, 250.0f },
        { "1,2,3,4,5,6,7,8,9,10", { 1, 2, 3, 4, 5, 6, 7, 8 }, -1.0, 0.0f },
        { "60,-40", { 48, -36 }, "12.5", 12.5f },
        { "", { 0 }, {}, 0.0f },
        { {}, { 0, 4, 7 }, {}, 0.0f },
    };
    for (const auto& c : cases)
    {
        auto seq = child ("Sequencer", {});
        auto chord = child ("Chord", { { "size", 9 }, { "inversion", -7 } });
        if (! c.shape.isVoid())
            chord.setProperty ("shape", c.shape, nullptr);
        if (! c.strum.isVoid())
            chord.setProperty ("strum", c.strum, nullptr);
        seq.appendChild (chord, nullptr);
        // The same settings are used for each case, so the last row also shows that a missing
        // shape replaces the one left by the row before.
        readSequencerSettings (seq, s);
        EXPECT_EQ (s.chord.shape, c.intervals) << c.shape.toString();
        EXPECT_EQ (s.chord.strum, c.expectedStrum);
        EXPECT_EQ (s.chord.size, 5);
        EXPECT_EQ (s.chord.inversion, -2);
    }
}

TEST (SequencerTree, NoteListText)
{
    const std::vector<SeqNote> notes { { 0.0, 0.25, 60, 100.0f / 127.0f, false, 0, 0.5f } };
    const auto check = [&]
    {
        // 100/127 is 0.787401..., and five decimals keep 0.78740.
        EXPECT_EQ (writeNoteList (notes), "0.000000,0.250000,60,0.78740,0,0,0.5000");
        // One note takes 39 characters and two are joined by a single separator with none at the
        // end, so 79.
        EXPECT_EQ (writeNoteList ({ notes[0], notes[0] }).length(), 2 * 39 + 1);
        // The number of fields decides. Three fields or none drop the entry, and four are enough,
        // with the rest taking defaults. "x,y,z,w" has four, so it is kept as a note of zeros.
        const auto read = readNoteList ("1,0.5,64;1,0.5,64,0.8;2.5,1,-3,1,7,2,0.25;;x,y,z,w");
        ASSERT_EQ (read.size(), 3u);
        EXPECT_EQ (read[0], (SeqNote { 1.0, 0.5, 64, 0.8f, false, 0, 0.5f }));
        EXPECT_EQ (read[1], (SeqNote { 2.5, 1.0, -3, 1.0f, true, 2, 0.25f }));
        EXPECT_EQ (read[2], (SeqNote { 0.0, 0.0, 0, 0.0f, false, 0, 0.5f }));
    };
    check();
    // The same checks under a decimal comma: fields must still split at commas and decimals at
    // points.
    ScopedCommaLocale comma;
    check();
}

} // namespace patchTreeTests

/*
 * Checks that a patch saved to disk comes back the same, and that a file which cannot be read
 * leaves the caller's patch as it was. One helper builds a patch with data in many parts of the
 * tree, while the fixture supplies a private folder and a way to wrap chosen bytes in the native
 * header. The tests go through writePresetFile and loadPresetFile and compare whole patches as
 * value trees. Error messages are compared word for word, so rewording one means changing its case
 * here.
 */
#include <gtest/gtest.h>

#include "engine/sample/SampleImport.h"
#include "engine/sample/Wavetable.h"
#include "fx/FxFactory.h"
#include "model/PatchTree.h"
#include "convert/PresetFormats.h"
#include "model/PresetFile.h"
#include "TestSupport.h"

#include <cstring>

namespace presetFileTests
{

using namespace nemra;

namespace
{

class PresetFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A folder of its own: test processes run side by side.
        folder = test::makeTempFolder ("nemra-presets");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // its folder.
        ASSERT_TRUE (folder.isDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File fileWith (const juce::String& name, const juce::MemoryBlock& content) const
    {
        // JUCE's replaceWithData deletes the file when given zero bytes, so a case with an empty
        // block tests a missing file, not an empty one. The result is checked with EXPECT because
        // ASSERT cannot be used in a function that returns a value.
        const auto f = folder.getChildFile (name);
        EXPECT_TRUE (f.replaceWithData (content.getData(), content.getSize()));
        return f;
    }

    // The layout is four magic bytes, a 32-bit little-endian version, then the payload with no
    // length field. The payload is written as given, so the caller decides whether it is
    // compressed, cut short or junk.
    static juce::MemoryBlock nativeBytes (int version, const juce::MemoryBlock& payload)
    {
        juce::MemoryOutputStream out;
        out.write ("NEMR", 4);
        out.writeInt (version);
        out << payload;
        return out.getMemoryBlock();
    }

    juce::File folder;
};

// Takes a fresh id on each call, so a modulation slot can name one unit among several.
std::shared_ptr<fx::FxUnit> unit (FxType kind)
{
    return fx::createFx (kind, fx::nextFxId());
}

/** A patch that touches every part of the tree. */
Patch richPatch()
{
    Patch p = makeInitPatch();
    p.name = "Glass Pad";
    p.author = "Tester";
    p.description = "Round trip, ü";
    p.category = "Pad";
    p.imported = "Vital";
    p.values[(size_t) paramRegistry().indexOf ("oscA.octave")] = 2.0f;
    // This value has no short decimal form, so storage that rounds would fail the bitwise
    // comparison after loading.
    p.values[(size_t) paramRegistry().indexOf ("global.masterVol")] = 0.123456789f;
    p.param (ModuleType::mod, 0, 0) = 40.0f;

    // Two frames of 2048 samples. The phase grows with the square of the index, so the frames
    // differ and a swapped or lost frame would be noticed.
    std::vector<float> frames (2 * 2048);
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = std::sin (0.001f * (float) (i * i));
    p.oscSources[0].wavetable = dsp::makeWavetable (frames, 2, "Chirp", false);
    p.oscSources[0].tableName = "Chirp";
    // The test does not create the file named by tablePath, so the frames compared after loading
    // have to come from the preset itself.
    p.oscSources[0].tableEmbedded = true;
    p.oscSources[0].tablePath = "Tables/Chirp.wav";
    p.oscSources[0].tableMorph = 2;

    auto& b = p.oscSources[1];
    b.sample = dsp::makeSampleBuffer ({ 0.1f, 0.2f, -0.3f }, { 0.3f, 0.2f, 0.1f }, 96000.0, "Hit");
    b.sampleRef = { "Hit", "", true };
    b.slices = { 0.0f, 0.5f };
    b.remapOn = true;
    b.remap.setPoints ({ { 0.0f, 1.0f, 0.25f, 0 }, { 1.0f, 0.0f, 0.0f, 0 } });
    b.spectralFilterOn = true;
    b.multisampleRef = { "Keys", "Multisamples/keys.sfz", false };

    p.noiseSample = dsp::makeSampleBuffer ({ 0.5f, -0.5f }, {}, 44100.0, "Air");
    p.noiseSampleRef = { "Air", "", false };
    p.lfoShapes[1].setPoints ({ { 0.0f, 0.3f, 0.1f, 1 }, { 0.7f, 0.9f, 0.0f, 0 }, { 1.0f, 0.3f, 0.0f, 0 } });
    p.lfoLoopBack[1] = 1;
    p.lfoShapeNames[1] = "Wobble";
    p.pointMods = { { 1, 1, 2, 1 } };
    p.velocityCurveOn = true;
    p.velocityCurve.setPoints ({ { 0.0f, 0.1f, 0.0f, 0 }, { 1.0f, 1.0f, -0.5f, 0 } });

    auto delay = unit (FxType::Delay);
    delay->setParam (0, 25.0f);
    delay->bypassed = true;
    auto hyper = unit (FxType::HyperDimension);
    hyper->setParam (5, 6.0f);
    hyper->presence = 0.25f;
    // The splitter has two branches, one with a distortion and one empty, so nesting and an empty
    // branch both have to survive the round trip.
    p.racks[0] = { { delay, {} }, { unit (FxType::SplitterLH), { { { unit (FxType::Distortion), {} } }, {} } } };
    p.racks[1] = { { hyper, {} } };
    // A rack entry may have no unit, so code that walks the racks must check the pointer.
    p.racks[2] = { { nullptr, {} } };

    p.modSlots[0].source = modsrc::lfo1;
    p.modSlots[0].dest = paramRegistry().indexOf ("oscA.octave");
    p.modSlots[1].source = modsrc::env1;
    p.modSlots[1].auxSource = modsrc::modWheel;
    // The slot names its effect by id and not by rack position, so hyper has to exist before this
    // line.
    p.modSlots[1].fxId = (std::int32_t) hyper->id;
    p.modSlots[1].fxParam = 5;
    p.modSlots[1].auxCurveOn = true;
    p.macroNames[2] = "Brightness";
    p.morphSetData.append ("NEMM....", 8);

    p.sequencer.activeArp = 2;
    p.sequencer.arps[2].gate = 50.0f;
    p.sequencer.arps[2].pattern = { { 0.0, 0.25, 60, 0.5f, false, 0, 0.5f } };
    p.sequencer.clips[0].notes = { { 1.0, 1.0, 64, 0.25f, true, 1, 0.75f } };
    p.sequencer.chord.on = true;
    p.sequencer.chord.shape = { 0, 3, 7, 10 };
    return p;
}

TEST_F (PresetFile, WriteThenReadGivesTheSamePatch)
{
    const auto original = richPatch();
    const auto file = folder.getChildFile ("Glass.nemrapreset");
    ASSERT_TRUE (writePresetFile (original, file));

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    // Version 3 in little-endian order, then 0x78 0x9c, which opens a zlib stream at the default
    // compression level. The size check comes first so that memcmp has ten bytes to read.
    const std::uint8_t header[] = { 'N', 'E', 'M', 'R', 3, 0, 0, 0, 0x78, 0x9c };
    ASSERT_GT (bytes.getSize(), sizeof (header));
    EXPECT_EQ (std::memcmp (bytes.getData(), header, sizeof (header)), 0);

    Patch loaded;
    juce::String error;
    ASSERT_TRUE (loadPresetFile (file, loaded, error)) << error;
    EXPECT_TRUE (error.isEmpty());

    ASSERT_EQ (loaded.values.size(), original.values.size());
    // Comparing bits catches even a change in the last place of a float. The size check above
    // keeps memcmp inside both arrays.
    EXPECT_EQ (std::memcmp (loaded.values.data(), original.values.data(), loaded.values.size() * sizeof (float)), 0);
    EXPECT_TRUE (patchToValueTree (loaded).isEquivalentTo (patchToValueTree (original)));
    EXPECT_EQ (loaded.name, "Glass Pad");
    EXPECT_EQ (loaded.description, original.description);
    EXPECT_EQ (loaded.oscSources[0].wavetable->frames, original.oscSources[0].wavetable->frames);
    EXPECT_EQ (loaded.oscSources[1].sample->right, original.oscSources[1].sample->right);
    EXPECT_EQ (loaded.noiseSample->left, original.noiseSample->left);
    EXPECT_EQ (loaded.sequencer, original.sequencer);
    EXPECT_EQ (loaded.morphSetData, original.morphSetData);
    ASSERT_EQ (loaded.racks[1].size(), 1u);
    // The slot is compared with the loaded unit's own id, not the original one, so loading may
    // hand out new ids as long as the slot follows.
    EXPECT_EQ (loaded.modSlots[1].fxId, (std::int32_t) loaded.racks[1][0].unit->id);
    EXPECT_EQ (loaded.racks[1][0].unit->values[5].load(), 6.0f);
    EXPECT_TRUE (loaded.notes.isEmpty()) << loaded.notes.joinIntoString ("\n");
}

TEST_F (PresetFile, FailuresLeaveThePatchUntouched)
{
    // Compressed tree data without the file header, usable as a payload for nativeBytes or as
    // wrong content for the other formats.
    const auto valid = patchToData (richPatch());
    juce::ValueTree otherRoot ("SomethingElse");
    juce::MemoryOutputStream otherTree;
    otherRoot.writeToStream (otherTree);

    struct Case
    {
        juce::String name;
        juce::MemoryBlock content;
        juce::String error;
    };
    // The extension picks the reader before the content counts, so valid data named x.WAV is
    // refused by type. Pad has 7 bytes, one short of the 8-byte header; Pad2 is long enough but
    // has the wrong magic. Junk is no zlib stream and Cut ends halfway. Root unpacks to a proper
    // tree with the wrong root type, hence its different message.
    const Case cases[] = {
        { "x.WAV", valid, "unsupported preset type: .wav" },
        { "noextension", valid, "unsupported preset type: " },
        { "Pad.nemrapreset", juce::MemoryBlock ("NEMR\3\0\0", 7), "not an Nemra preset: Pad.nemrapreset" },
        { "Pad2.nemrapreset", juce::MemoryBlock ("RMEN\3\0\0\0xxxx", 12), "not an Nemra preset: Pad2.nemrapreset" },
        { "Junk.nemrapreset", nativeBytes (3, juce::MemoryBlock ("not zlib at all", 15)), "corrupt patch data" },
        { "Cut.nemrapreset", nativeBytes (3, juce::MemoryBlock (valid.getData(), valid.getSize() / 2)), "corrupt patch data" },
        { "Root.nemrapreset", nativeBytes (3, deflateZlib (otherTree.getData(), otherTree.getDataSize())), "not an Nemra patch" },
        { "x.SerumPreset", valid, "not a Serum 2 file (missing XferJson header)" },
        { "x.h2p", valid, "not a Hive preset" },
        { "Empty.H2P", juce::MemoryBlock(), "could not read Empty.H2P" },
        { "x.spf2", juce::MemoryBlock(), "Cannot read x.spf2" },
        { "y.SPF2", valid, "Not a Spire preset: not valid JSON (Expected '{' or '[' at line 1, column 1)" },
    };

    for (const auto& c : cases)
    {
        // Name and one value are set by hand, so a reader that resets the patch before it fails is
        // caught as well.
        Patch out;
        out.name = "Current";
        out.values[3] = 0.5f;
        const auto before = patchToValueTree (out);

        // Starting from old text shows that a failure replaces the message and does not append to
        // it.
        juce::String error ("previous");
        EXPECT_FALSE (loadPresetFile (fileWith (c.name, c.content), out, error)) << c.name;
        EXPECT_EQ (error, c.error) << c.name;
        EXPECT_TRUE (patchToValueTree (out).isEquivalentTo (before)) << c.name;
    }

    // A file that does not exist gets the same message as one with a bad header.
    Patch out;
    juce::String error;
    EXPECT_FALSE (loadPresetFile (folder.getChildFile ("Missing.nemrapreset"), out, error));
    EXPECT_EQ (error, "not an Nemra preset: Missing.nemrapreset");
}

TEST_F (PresetFile, ExtensionCaseVersionFieldAndNames)
{
    // An empty stored name makes the loader use the file name without its extension. A stored name
    // wins over the file name.
    Patch unnamed;
    unnamed.name = "";
    const auto data = patchToData (unnamed);
    Patch named;
    named.name = "Kept";
    const auto namedData = patchToData (named);

    struct Case
    {
        const char* file;
        int version;
        const juce::MemoryBlock* payload;
        const char* expectedName;
    };
    // Versions 0 and 7 load just as 3 does. The extension matches in different letter cases, while
    // the name taken from the file keeps its own: pad.NEMRAPRESET gives pad.
    const Case cases[] = {
        { "Pad.NemraPreset", 3, &data, "Pad" },
        { "pad.NEMRAPRESET", 7, &data, "pad" },
        { "Zero.nemrapreset", 0, &data, "Zero" },
        { "Other.nemrapreset", 3, &namedData, "Kept" },
    };
    for (const auto& c : cases)
    {
        Patch out;
        juce::String error;
        ASSERT_TRUE (loadPresetFile (fileWith (c.file, nativeBytes (c.version, *c.payload)), out, error)) << c.file << error;
        EXPECT_EQ (out.name, c.expectedName);
    }
}

TEST_F (PresetFile, WritingNeedsAnExistingFolder)
{
    // Writing does not create parent folders, and the next check shows that a failed write leaves
    // not even the first of them behind.
    EXPECT_FALSE (writePresetFile (Patch(), folder.getChildFile ("no/such/folder/x.nemrapreset")));
    EXPECT_FALSE (folder.getChildFile ("no").exists());
    EXPECT_EQ (presetFileWildcard(), "*.nemrapreset;*.SerumPreset;*.serumpreset;*.spf2;*.vital;*.h2p");
}

} // namespace

} // namespace presetFileTests

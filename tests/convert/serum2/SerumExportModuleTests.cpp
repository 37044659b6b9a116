/*
 * Exports patches, reads the result back as a CBOR tree and checks in which module, key and value
 * each setting ends up. The fixture tests change a patch and call exportAndRead, and the fixture's
 * notes list what an export could not carry over. The effect and filter tests call single
 * functions directly, with a note list of their own. Module numbers start at 0: oscillators 0 to 2
 * are the main ones, 3 is the noise and 4 the sub oscillator.
 */
#include "convert/serum2/SerumExportTestSupport.h"
#include "convert/serum2/SerumExportWriter.h"

#include "engine/sample/SampleBuffer.h"
#include "engine/sample/Wavetable.h"
#include "fx/FxType.h"
#include "fx/FxUnit.h"

#include <gtest/gtest.h>

namespace nemra
{
namespace serumExportModuleTests
{
namespace
{

using namespace test::serum;
using test::describe;

// Finds OscillatorN, or for a sub-module the child that repeats the number, such as WTOsc1 inside
// Oscillator1. The result refers into doc, which must outlive it.
const cbor::Value& oscModule (const cbor::Value& doc, int osc, const std::string& sub)
{
    const auto& o = member (doc, "Oscillator" + std::to_string (osc));
    return sub.empty() ? o : member (o, sub + std::to_string (osc));
}

// Both channels hold a constant, so tests look at counts and names rather than at audio. Without
// stereo the right channel stays empty, and the sample is exported as one channel. Zero frames
// give a sample that exists but holds nothing.
std::shared_ptr<const dsp::SampleBuffer> makeSample (int frames, double rate, float root, bool stereo)
{
    auto sample = std::make_shared<dsp::SampleBuffer>();
    sample->left.assign ((std::size_t) frames, 0.25f);
    if (stereo)
        sample->right.assign ((std::size_t) frames, -0.25f);
    sample->sampleRate = rate;
    sample->rootNote = root;
    sample->name = "Hit";
    return sample;
}

void setOsc (Patch& patch, int osc, const char* id, float value)
{
    patchParam (patch, ModuleType::osc, osc, id) = value;
}

// Three oscillators take three paths: off with no table keeps the default reference, on with no
// table embeds a default one, and on with a table and a path is stored by reference.
TEST_F (SerumExportTest, WavetablesByReferenceEmbeddedOrKept)
{
    auto patch = newPatch ("Tables", "");
    const auto start = startState();
    for (int osc = 0; osc < 3; ++osc)
        patch.oscSources[(std::size_t) osc] = {};
    setOsc (patch, 0, "enable", 0.0f);
    setOsc (patch, 1, "enable", 1.0f);
    setOsc (patch, 2, "enable", 1.0f);
    patch.oscSources[2].wavetable = dsp::makeWavetable (std::vector<float> (3 * 2048, 0.5f), 3, "X", false);
    patch.oscSources[2].tablePath = "S2 Tables/X.wav";
    patch.oscSources[2].remapOn = true;
    const auto doc = exportAndRead (patch).data;

    const auto& kept = oscModule (doc, 0, "WTOsc");
    EXPECT_EQ (member (kept, "relativePathToWT").asString(), "S2 Tables/Default Shapes.wav");
    EXPECT_EQ (describe (member (kept, "numFrames")), "18432");
    EXPECT_EQ (describe (member (kept, "flex")), "{}");

    // A module holds either the embedded data or a path with its size, so the keys of the other
    // form must be gone. One frame is 2048 values here, and numFrames in the reference form counts
    // values too: 3 * 2048 = 6144.
    const auto& embedded = oscModule (doc, 1, "WTOsc");
    EXPECT_EQ (member (embedded, "embeddedWTData").numbers.size(), 2048u);
    EXPECT_EQ (member (embedded, "tableDisplayName").asString(), "Default");
    EXPECT_EQ (describe (member (embedded, "interpolateAfterLoad")), "0");
    EXPECT_EQ (embedded.find ("relativePathToWT"), nullptr);
    EXPECT_EQ (embedded.find ("numFrames"), nullptr);

    const auto& reference = oscModule (doc, 2, "WTOsc");
    EXPECT_EQ (member (reference, "relativePathToWT").asString(), "S2 Tables/X.wav");
    EXPECT_EQ (describe (member (reference, "numFrames")), "6144");
    EXPECT_EQ (describe (member (reference, "sampleRate")), "44100");
    EXPECT_EQ (describe (member (reference, "numChannels")), "1");
    EXPECT_EQ (reference.find ("tableDisplayName"), nullptr);
    EXPECT_EQ (reference.find ("embeddedWTData"), nullptr);
    // remapOn puts the remap curve in flex, which stays an empty map in the first oscillator.
    EXPECT_EQ (describe (member (member (reference, "flex"), "numPoints")), "1");

    // The flag wins over the path: the table still has its path, but all three frames are now
    // embedded.
    patch.oscSources[2].tableEmbedded = true;
    const auto doc2 = exportAndRead (patch).data;
    EXPECT_EQ (member (oscModule (doc2, 2, "WTOsc"), "embeddedWTData").numbers.size(), 3u * 2048u);
    EXPECT_EQ (member (oscModule (doc2, 2, "WTOsc"), "tableDisplayName").asString(), "X");
}

TEST_F (SerumExportTest, SamplesAndNoise)
{
    struct Case
    {
        float root;
        const char* baseNote;
        const char* detune; // nullptr: no "baseDetune"
    };
    // The root is split into the nearest note and cents: 60.25 is 60 plus 25, and 60.5 rounds up
    // to 61 minus 50. For 60.004 the rest is 0.4 cents, and the key is left out.
    for (const Case c : { Case { 60.004f, "60", nullptr }, Case { 60.25f, "60", "25" }, Case { 60.5f, "61", "-50" } })
    {
        auto patch = newPatch ("Sample", "");
        setOsc (patch, 0, "enable", 1.0f);
        setOsc (patch, 0, "type", 1.0f);
        patch.oscSources[0].sample = makeSample (100, 44100.0, c.root, true);
        const auto doc = exportAndRead (patch).data;
        const auto& module = oscModule (doc, 0, "SampleOsc");
        EXPECT_EQ (describe (member (module, "baseNote")), c.baseNote) << c.root;
        if (c.detune == nullptr)
            EXPECT_EQ (module.find ("baseDetune"), nullptr);
        else
            EXPECT_NEAR (member (module, "baseDetune").floatValue, std::stod (c.detune), 1.0e-3);
        // With the audio embedded, the module must carry no path, trim, gain or reverse key beside
        // it.
        for (const char* erased : { "gain", "trimHead", "trimTail", "reversed", "samplePath", "samplePathRelative" })
            EXPECT_EQ (module.find (erased), nullptr) << erased;
        EXPECT_EQ (describe (member (module, "numChannels")), "2");
        EXPECT_EQ (member (member (module, "embedded_audio"), "data").size(), 2u);
        EXPECT_EQ (member (member (module, "embedded_audio"), "table_name").asString(), "Hit");
        EXPECT_EQ (describe (member (plainParams (oscModule (doc, 0, "")), "kParamType")), "\"kOsc_Sample\"");
    }

    auto patch = newPatch ("Noise", "");
    patchParam (patch, ModuleType::noise, 0, "enable") = 1.0f;
    patch.noiseSample = makeSample (1000, 48000.0, 60.0f, false);
    const auto doc = exportAndRead (patch).data;
    const auto& noise = member (member (doc, "Oscillator3"), "NoiseOsc3");
    EXPECT_EQ (describe (member (noise, "numChannels")), "1");
    EXPECT_EQ (describe (member (noise, "numFrames")), "1000");
    EXPECT_EQ (describe (member (noise, "sampleRate")), "48000");
    // The frame count times 2^32: 1000 * 4294967296 = 4294967296000.
    EXPECT_EQ (describe (member (noise, "boundary64")), "4294967296000");
    EXPECT_EQ (describe (member (noise, "loopback64")), "0");
    EXPECT_EQ (member (noise, "embeddedNoiseData").size(), 1u);
    EXPECT_EQ (noise.find ("relativePathToNoiseSample"), nullptr);
    // Has to be checked before the next export, which is expected to add this very note.
    EXPECT_FALSE (notes.contains ("Noise: Serum plays its own default noise sample"));

    // A sample without frames counts as none: the default reference stays and a note says so.
    patch.noiseSample = makeSample (0, 48000.0, 60.0f, false);
    const auto kept = exportAndRead (patch).data;
    EXPECT_EQ (member (member (member (kept, "Oscillator3"), "NoiseOsc3"), "relativePathToNoiseSample").asString(),
               "Organics/AC hum1.wav");
    EXPECT_TRUE (notes.contains ("Noise: Serum plays its own default noise sample"));
}

// One oscillator's settings are spread over several sub-modules, and its type does not decide them
// all: A is granular, so its warp lands in GranularOsc, yet its warpVar lands in WTOsc. The two
// random phase settings of B share the key kParamRandomPhase and differ only by module, so they
// need different values here.
TEST_F (SerumExportTest, OscillatorParametersFindTheirSubModules)
{
    auto patch = newPatch ("Kinds", "");
    setOsc (patch, 0, "type", 2.0f); // Granular
    setOsc (patch, 0, "warp", 30.0f);
    setOsc (patch, 0, "warpVar", 40.0f);
    setOsc (patch, 1, "type", 4.0f); // Multisample
    setOsc (patch, 1, "enable", 1.0f);
    setOsc (patch, 1, "msRandPhase", 12.0f);
    setOsc (patch, 1, "randPhase", 34.0f);
    patch.oscSources[1].sfzText = "<region> sample=a.wav";
    setOsc (patch, 2, "type", 4.0f); // Multisample, off
    // C has a text and a path but is off, so neither is exported and no note is due; B, which is
    // on, gets both the text and the note.
    setOsc (patch, 2, "enable", 0.0f);
    patch.oscSources[2].sfzText = "<region> sample=b.wav";
    patch.oscSources[2].multisampleRef.path = "Keys/B.sfz";
    patch.oscSources[0].slices = { 0.0f, 0.5f };
    patchParam (patch, ModuleType::sub, 0, "level") = 0.25f;
    const auto doc = exportAndRead (patch).data;

    EXPECT_EQ (describe (member (plainParams (oscModule (doc, 0, "WTOsc")), "kParamWarpVar")), "f40");
    EXPECT_EQ (describe (member (plainParams (oscModule (doc, 0, "GranularOsc")), "kParamWarp")), "f30");
    EXPECT_EQ (plainParams (oscModule (doc, 0, "WTOsc")).find ("kParamWarp"), nullptr);
    EXPECT_EQ (describe (member (oscModule (doc, 0, ""), "sliceMarkers")), "[0,0.5]");

    EXPECT_EQ (describe (member (plainParams (oscModule (doc, 1, "MultiSampleOsc")), "kParamRandomPhase")), "f12");
    EXPECT_EQ (describe (member (plainParams (oscModule (doc, 1, "WTOsc")), "kParamRandomPhase")), "f34");
    EXPECT_EQ (member (oscModule (doc, 1, "MultiSampleOsc"), "embedded_sfz").asString(), "<region> sample=a.wav");
    EXPECT_TRUE (notes.contains ("Oscillator B: the multisample plays only when its files are in Serum's library"));
    EXPECT_FALSE (notes.contains ("Oscillator A: the multisample plays only when its files are in Serum's library"));
    EXPECT_FALSE (notes.contains ("Oscillator C: the multisample plays only when its files are in Serum's library"));
    EXPECT_EQ (oscModule (doc, 2, "MultiSampleOsc").find ("embedded_sfz"), nullptr);
    EXPECT_EQ (oscModule (doc, 2, "MultiSampleOsc").find ("sfzPathRelative"), nullptr);

    EXPECT_EQ (describe (member (plainParams (member (doc, "Oscillator4")), "kParamVolume")), "f0.25");
}

// The splitter tree of rack 0 must come out as one flat list, each splitter followed by the
// contents of its first band and then of its second. Rack 1 checks single effects, and rack 2
// stays empty but still gets its list.
TEST_F (SerumExportTest, RacksAndEffects)
{
    auto patch = newPatch ("Racks", "");
    auto split = addEffect (patch, FxType::SplitterLH, {}, 0);
    ASSERT_NE (split, nullptr);
    // outer refers into rack 0, and adding to that rack could move the node; the later effects go
    // to rack 1.
    auto& outer = patch.racks[0].back();
    auto delay = unit (FxType::Delay);
    FxNode inner { unit (FxType::SplitterLH), {} };
    inner.bands = { { FxNode { unit (FxType::Chorus), {} } },
                    { FxNode { unit (FxType::Chorus), {} } } };
    outer.bands = { { FxNode { delay, {} }, inner, FxNode {} },
                    { FxNode { unit (FxType::Reverb), {} } } };
    auto eq = addEffect (patch, FxType::Equalizer, { { "type1", 2.0f }, { "wet", 50.0f } }, 1);
    auto hyper = addEffect (patch, FxType::HyperDimension, { { "unison", 4.0f } }, 1);
    auto distortion = addEffect (patch, FxType::Distortion, {}, 1);
    // With two points shaper A is a curve. With one, shaper B comes out as an empty map, so that
    // each shaper keeps its place in flex.
    distortion->shaperA.points = { { 0.0f, 0.0f, 0.0f, 0 }, { 1.0f, 1.0f, 0.0f, 0 } };
    distortion->shaperB.points = { { 0.0f, 0.0f, 0.0f, 0 } };
    addEffect (patch, FxType::Delay, { { "mode", 2.0f } }, 1);
    const auto doc = exportAndRead (patch).data;

    // A separate writer fills a scratch map so that rackUnits can be read: its six units match the
    // six entries of the flat list.
    auto scratch = cbor::Value::map();
    serumexport::Writer writer (patch, scratch, notes);
    writer.writeRacks();
    EXPECT_EQ (writer.rackUnits[0].size(), 6u);
    EXPECT_TRUE (writer.rackUnits[2].empty());

    const auto& main = member (member (doc, "FXRack0"), "FX");
    std::string kinds;
    for (const auto& entry : main.items)
        kinds += describe (member (entry, "type")) + " ";
    // 13 is the splitter, 4 the delay, 3 a chorus and 6 the reverb: outer splitter, delay, inner
    // splitter, its two choruses, then the outer second band.
    EXPECT_EQ (kinds, "13 4 13 3 3 6 ");
    // A band counts its direct children. The first holds the delay and the inner splitter, so 2:
    // the choruses are counted by the inner splitter, and the empty node is neither written nor
    // counted.
    EXPECT_EQ (describe (member (plainParams (member (main.items[0], "FXSplit")), "kParamModuleCount1")), "f2");
    EXPECT_EQ (describe (member (plainParams (member (main.items[0], "FXSplit")), "kParamModuleCount2")), "f1");
    EXPECT_EQ (describe (member (plainParams (member (main.items[2], "FXSplit")), "kParamModuleCount1")), "f1");
    EXPECT_EQ (describe (member (main.items[1], "kUIParamMixOrGain")), "f0");
    EXPECT_EQ (member (member (doc, "FXRack2"), "FX").size(), 0u);

    const auto& bus = member (member (doc, "FXRack1"), "FX");
    ASSERT_EQ (bus.size(), 4u);
    const auto& eqParams = plainParams (member (bus.items[0], "FXEQ"));
    // The equalizer was given a wet of 50, but its module must not carry the key.
    EXPECT_EQ (eqParams.find ("kParamWet"), nullptr);
    EXPECT_EQ (describe (member (eqParams, "kParamType1")), "f2");
    EXPECT_EQ (describe (member (plainParams (member (bus.items[1], "FXHyperD")), "kParamUnison")), "f3.000001");
    const auto& flex = member (bus.items[2], "flex");
    ASSERT_EQ (flex.size(), 2u);
    EXPECT_EQ (describe (member (flex.items[0], "numPoints")), "1");
    EXPECT_EQ (describe (flex.items[1]), "{}");
    EXPECT_EQ (plainParams (member (bus.items[2], "FXDistortion")).find ("kParamDistBias"), nullptr);
    EXPECT_EQ (describe (member (plainParams (member (bus.items[3], "FXDelay")), "kParamMode")), "f2");
    for (const auto& note : notes)
        EXPECT_FALSE (note.contains ("counterpart")) << note;
}

TEST (SerumEffect, HyperDimensionUnisonAndConvolveImpulse)
{
    juce::StringArray notes;
    // The stored unison is one less than the patch's, not below zero, plus 0.000001: 4 gives
    // 3.000001, while 0 and 1 both give 0.000001.
    for (const auto& [unison, expected] : { std::pair { 0.0f, 0.000001 }, std::pair { 1.0f, 0.000001 },
                                           std::pair { 4.0f, 3.000001 } })
    {
        auto hyper = unit (FxType::HyperDimension);
        hyper->setParam (fx::findFxParam (FxType::HyperDimension, "unison"), unison);
        const auto entry = writeSerumEffect (notes, *hyper);
        EXPECT_DOUBLE_EQ (member (plainParams (member (entry, "FXHyperD")), "kParamUnison").floatValue, expected);
    }

    auto convolve = unit (FxType::Convolve);
    convolve->impulse = makeSample (48000, 48000.0, 60.0f, true);
    const auto entry = writeSerumEffect (notes, *convolve);
    const auto& module = member (entry, "FXConv");
    EXPECT_EQ (describe (member (module, "numChannels")), "2");
    EXPECT_EQ (describe (member (module, "numFrames")), "48000");
    EXPECT_EQ (describe (member (module, "sampleRate")), "48000");
    EXPECT_EQ (member (module, "embeddedIR").size(), 2u);
    EXPECT_EQ (describe (member (entry, "type")), "11");

    // Without an impulse the key is left out altogether, and that must not raise a note.
    auto bare = unit (FxType::Convolve);
    EXPECT_EQ (member (writeSerumEffect (notes, *bare), "FXConv").find ("embeddedIR"), nullptr);
    EXPECT_TRUE (notes.isEmpty());

    // 0 is also the number of the first effect kind, so a zero alone does not tell that a tag is
    // unknown.
    EXPECT_EQ (serumFxTypeNumber ("FXNothing"), 0);
    EXPECT_TRUE (serumFxNames ("FXNothing").empty());
}

TEST (SerumEffect, EveryTaggedKindKeepsItsNumber)
{
    juce::StringArray notes;
    // The number stored for an effect is the enum's own value, so a kind inserted before
    // SplitterMS would shift the numbers after it. The tag must name the map that holds the
    // settings and lead back to the same number.
    for (int kind = 0; kind <= (int) FxType::SplitterMS; ++kind)
    {
        const auto entry = writeSerumEffect (notes, *unit ((FxType) kind));
        const std::string tag = fx::fxForeignTag ((FxType) kind);
        EXPECT_EQ (describe (member (entry, "type")), std::to_string (kind)) << tag;
        EXPECT_EQ (serumFxTypeNumber (tag), kind);
        EXPECT_EQ (describe (member (entry, "kUIParamMixOrGain")), "f0") << tag;
        EXPECT_EQ (member (entry, tag).kind, cbor::Value::Kind::Map) << tag;
    }
    EXPECT_TRUE (notes.isEmpty());
}

// Reverb type 5 has no match, so a note is due, but exporting twice must still leave just one.
TEST_F (SerumExportTest, ShimmerNoteOnceAcrossExports)
{
    auto patch = newPatch ("Shimmer", "");
    addEffect (patch, FxType::Reverb, { { "type", 5.0f } }, 0);
    exportAndRead (patch);
    exportAndRead (patch);
    EXPECT_EQ (notes.size(), 1) << notes.joinIntoString ("|");
    EXPECT_TRUE (notes[0].endsWith ("Shimmer has no Serum counterpart"));
}

// Empty nodes vanish silently, while refused kinds are named. Tape is in the rack twice but must
// be listed once.
TEST (SerumRackFilter, RefusedKindsAndEmptyEntries)
{
    std::vector<FxNode> rack { FxNode {}, FxNode { unit (FxType::Tape), {} },
                               FxNode { unit (FxType::Chorus), {} },
                               FxNode { unit (FxType::Tape), {} } };
    juce::StringArray dropped;
    const auto kept = filterSerumRack (rack, dropped);
    ASSERT_EQ (kept.size(), 1u);
    EXPECT_EQ (kept[0].unit, rack[2].unit);
    EXPECT_EQ (dropped.joinIntoString ("|"), fx::fxTypeName (FxType::Tape));
}

// The routes cover sources without a match, destinations in several modules, destinations that do
// not exist, and slots beyond the 64 the format has. A refused route leaves its slot empty instead
// of closing the gap, so the slot numbers from the helpers still hold after the export.
TEST_F (SerumExportTest, ModulationSlots)
{
    auto patch = newPatch ("Slots", "");
    const int cutoff = paramIndexInModule (ModuleType::filt, "freq");
    const int s3 = addModulation (patch, modsrc::macro1 + 2, ModuleType::filt, 0, cutoff, 20.0f);
    addModulation (patch, modsrc::macro1 + 11, ModuleType::filt, 0, cutoff, 20.0f);
    // The tenth macro is passed as the second source here, and that is enough to draw a note.
    addModulation (patch, modsrc::env1, ModuleType::filt, 1, cutoff, 20.0f, false, modsrc::macro1 + 9);
    const int bus = addModulation (patch, modsrc::lfo1, ModuleType::global, 0,
                                   paramIndexInModule (ModuleType::global, "pointBus3"), 10.0f);
    const int wt = addModulation (patch, modsrc::lfo1, ModuleType::osc, 1, paramIndexInModule (ModuleType::osc, "wtPos"), 10.0f);
    const int sub = addModulation (patch, modsrc::lfo1, ModuleType::sub, 0, paramIndexInModule (ModuleType::sub, "level"), 10.0f);
    addModulation (patch, modsrc::lfo1, ModuleType::global, 0, paramIndexInModule (ModuleType::global, "morphX"), 10.0f);
    // The chorus goes first so that the reverb sits at position 1 of rack 1; its module ID below
    // is then 1 * 100 + 1 = 101.
    addEffect (patch, FxType::Chorus, {}, 1);
    auto reverb = addEffect (patch, FxType::Reverb, {}, 1);
    const int fxSlot = addFxModulation (patch, modsrc::lfo1 + 1, reverb, fx::findFxParam (FxType::Reverb, "size"), 10.0f);
    auto tape = addEffect (patch, FxType::Tape, {}, 1);
    const int tapeSlot = addFxModulation (patch, modsrc::lfo1, tape, 0, 10.0f);
    patch.modSlots[(std::size_t) s3].auxCurveOn = true;
    patch.modSlots[(std::size_t) s3].auxCurve.points = { { 0.0f, 0.0f, 0.0f, 0 }, { 1.0f, 1.0f, 0.0f, 0 } };
    // Filled by hand, as the helper picks its own slot. dest is an index over the parameters of
    // all modules, so the cutoff's index within the filter has to be converted.
    for (const int beyond : { 70, 90 })
    {
        patch.modSlots[(std::size_t) beyond].source = modsrc::lfo1;
        patch.modSlots[(std::size_t) beyond].dest = paramRegistry().valueIndex (ModuleType::filt, 0, cutoff);
    }
    const auto doc = exportAndRead (patch).data;

    const auto slot = [&] (int i) -> const cbor::Value& { return member (doc, "ModSlot" + std::to_string (i)); };
    // Comparing bytes also shows that both parts are integers: 0x82 is an array of two, 0x18 0x1B
    // is 27 and 0x00 is 0.
    EXPECT_EQ (encoded (member (slot (s3), "source")), test::bytes ({ 0x82, 0x18, 0x1B, 0x00 }));
    EXPECT_EQ (member (slot (s3), "destModuleTypeString").asString(), "VoiceFilter");
    EXPECT_EQ (member (slot (s3), "destModuleParamName").asString(), "kParamFreq");
    EXPECT_EQ (describe (member (slot (s3), "destModuleParamID")), "3");
    // Just the auxiliary curve was switched on, so the main flag is 0 and the first place in flex
    // is an empty map.
    EXPECT_EQ (describe (member (plainParams (slot (s3)), "kParamMainCurveData")), "f0");
    EXPECT_EQ (describe (member (plainParams (slot (s3)), "kParamAuxCurveData")), "f1");
    const auto& flex = member (slot (s3), "flex");
    ASSERT_EQ (flex.size(), 2u);
    EXPECT_EQ (describe (flex.items[0]), "{}");
    EXPECT_EQ (describe (member (flex.items[1], "numPoints")), "1");

    EXPECT_EQ (plainParams (slot (s3 + 1)).size(), 0u);
    EXPECT_TRUE (notes.contains ("Modulation from Macro 12 left out (Serum has no such source)"));
    EXPECT_TRUE (notes.contains ("Modulation from Macro 10 left out (Serum has no such source)"));

    EXPECT_EQ (describe (member (slot (bus), "destModuleTypeString")), "\"LFOPointModBus\"");
    EXPECT_EQ (describe (member (slot (bus), "destModuleParamName")), "\"kParamValue\"");
    EXPECT_EQ (describe (member (slot (bus), "destModuleID")), "2");
    EXPECT_EQ (describe (member (slot (wt), "destModuleTypeString")), "\"WTOsc\"");
    EXPECT_EQ (describe (member (slot (wt), "destModuleID")), "1");
    EXPECT_EQ (describe (member (slot (wt), "destModuleParamID")), "6");
    EXPECT_EQ (describe (member (slot (sub), "destModuleTypeString")), "\"Oscillator\"");
    EXPECT_EQ (describe (member (slot (sub), "destModuleID")), "4");
    EXPECT_EQ (describe (member (slot (fxSlot), "destModuleTypeString")), "\"FXReverb\"");
    EXPECT_EQ (describe (member (slot (fxSlot), "destModuleID")), "101");
    EXPECT_EQ (describe (member (slot (fxSlot), "source")), "[7,0]i");
    EXPECT_TRUE (notes.contains ("Modulation of targets Serum does not have left out"));
    // Two routes lack a target, morphX and the one on the tape effect, yet the note must appear
    // once.
    EXPECT_EQ (count (notes, "Modulation of targets Serum does not have left out"), 1);
    EXPECT_EQ (plainParams (slot (tapeSlot)).size(), 0u);

    // The routes in slots 70 and 90 take the first free slots.
    EXPECT_EQ (count (notes, "Modulation beyond Serum's 64 slots left out"), 0);
    EXPECT_EQ (doc.find ("ModSlot70"), nullptr);
    // Slots emptied by refused routes are not reused, so the two moved routes follow the tape slot
    // directly. Both have the same source and destination, so this does not show which came first.
    for (const int moved : { tapeSlot + 1, tapeSlot + 2 })
    {
        EXPECT_EQ (member (slot (moved), "destModuleTypeString").asString(), "VoiceFilter");
        EXPECT_EQ (describe (member (slot (moved), "source")), "[6,0]i");
    }
}

TEST_F (SerumExportTest, LfoShapesMacrosAndScalars)
{
    auto patch = newPatch ("Shapes", "");
    // One point does not make a curve, so LFO0 gets an empty map and no name. The second shape is
    // usable but has an empty name, which is exported as Custom.
    patch.lfoShapes[0].points = { { 0.5f, 0.5f, 0.0f, 0 } };
    setLfoShape (patch, 1, { { 0.0f, 0.0f, 0.0f, 0 }, { 0.5f, 1.0f, 0.0f, 0 }, { 1.0f, 0.0f, 0.0f, 0 } }, "");
    patch.lfoLoopBack[1] = 1;
    setLfoShape (patch, 2, triangleShape(), "Tri");
    setMacro (patch, 2, "Tone", 0.4f);
    setMacro (patch, 9, "Hidden", 0.9f);
    // The switch decides, not the points: the velocity curve is off and comes out empty, while the
    // note curve is on and is written.
    patch.velocityCurveOn = false;
    patch.velocityCurve.points = { { 0.0f, 0.0f, 0.0f, 0 }, { 1.0f, 0.5f, 0.0f, 0 } };
    patch.noteCurveOn = true;
    patch.noteCurve.points = { { 0.0f, 0.0f, 0.0f, 0 }, { 1.0f, 1.0f, 0.0f, 0 } };
    const auto doc = exportAndRead (patch).data;

    EXPECT_EQ (describe (member (member (doc, "LFO0"), "curveData")), "{}");
    EXPECT_EQ (member (doc, "LFO0").find ("curveDisplayName"), nullptr);
    EXPECT_EQ (member (member (doc, "LFO1"), "curveDisplayName").asString(), "Custom");
    // The key is written for LFO1, whose loop-back was set above; LFO2, where it was not, must
    // lack it.
    EXPECT_EQ (describe (member (member (member (doc, "LFO1"), "curveData"), "loopbackPointNum")), "1");
    EXPECT_EQ (member (member (doc, "LFO2"), "curveDisplayName").asString(), "Tri");
    EXPECT_EQ (member (member (doc, "LFO2"), "curveData").find ("loopbackPointNum"), nullptr);
    EXPECT_NE (plainParams (member (doc, "LFO4")).find ("kParamRate"), nullptr);

    EXPECT_EQ (member (member (doc, "Macro2"), "name").asString(), "Tone");
    EXPECT_NEAR (member (plainParams (member (doc, "Macro2")), "kParamValue").floatValue, 0.4, 1.0e-6);
    // Index 9 is the tenth macro: though it was given a name and a value, it must leave no module.
    EXPECT_EQ (doc.find ("Macro9"), nullptr);
    EXPECT_EQ (doc.find ("Macro8"), nullptr);

    EXPECT_EQ (describe (member (member (doc, "scalars"), "velo")), "{}");
    EXPECT_EQ (describe (member (member (member (doc, "scalars"), "note"), "numPoints")), "1");
}

} // namespace
} // namespace serumExportModuleTests
} // namespace nemra

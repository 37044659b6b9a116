/*
 * Checks the Serum 2 export from both ends. Most of the fixture tests set a few values in a fresh
 * patch, export it, read the file back and compare single members of the header and the CBOR
 * document, together with the notes on what could not be carried over. The plain tests call the
 * writers for parameters, curves, names and audio directly. Expected values are given as described
 * text where the content matters and as raw bytes where the number's type and width matter too.
 */
#include "convert/serum2/SerumExportTestSupport.h"
#include "TestSupport.h"
#include "engine/EngineConfig.h"
#include "engine/sample/SampleBuffer.h"
#include "factory/PatchKit.h"
#include "fx/FxType.h"
#include "model/ContentLocations.h"
#include "model/ParamTables.h"
#include "tools/RandomSound.h"

#include <gtest/gtest.h>

#include <cmath>

namespace nemra
{
namespace serumExportTests
{
namespace
{

using namespace test::serum;
using test::Bytes;
using test::describe;

// Walks the whole tree: the keys of a map must not fall from one to the next, and the values of
// maps and the items of arrays are checked in the same way. A value with neither passes. Two equal
// neighbours pass as well, since the comparison asks for greater.
bool sortedEverywhere (const cbor::Value& v)
{
    // Starts at 1 and looks back, so an empty map needs no size() - 1, which would wrap around.
    for (std::size_t i = 1; i < v.members.size(); ++i)
        if (v.members[i - 1].first > v.members[i].first)
            return false;
    for (const auto& m : v.members)
        if (! sortedEverywhere (m.second))
            return false;
    for (const auto& item : v.items)
        if (! sortedEverywhere (item))
            return false;
    return true;
}

// The index goes straight into the table, so the id must be one that the module has.
const ParamSpec& specOf (ModuleType module, const char* id)
{
    return moduleInfo (module).specs[paramIndexInModule (module, id)];
}

TEST (SerumStartState, DecodesToTheDefaultPreset)
{
    const auto start = startState();
    EXPECT_EQ (start.header["product"].toString(), "Serum2");
    EXPECT_EQ (start.header["productVersion"].toString(), "2.1.2");
    EXPECT_EQ (start.header["vendor"].toString(), "Xfer Records");
    EXPECT_EQ ((double) start.header["version"], 10.0);
    EXPECT_EQ (start.header["component"].toString(), "processor");

    const auto& doc = start.data;
    // FA marks a single float, here 50.0, which fits it exactly. The 66.6 below has no exact
    // single form and is expected as FB with eight bytes. The frame count is an integer: 19 48 00
    // is 0x4800, or 18432.
    EXPECT_EQ (encoded (plain (doc, "Env0", "kParamCurve1")), test::bytes ({ 0xFA, 0x42, 0x48, 0x00, 0x00 }));
    EXPECT_EQ (encoded (plain (doc, "Env3", "kParamCurve2")),
               test::bytes ({ 0xFB, 0x40, 0x50, 0xA6, 0x66, 0x66, 0x66, 0x66, 0x67 }));
    EXPECT_EQ (encoded (member (member (member (doc, "Oscillator0"), "WTOsc0"), "numFrames")), test::bytes ({ 0x19, 0x48, 0x00 }));
    EXPECT_EQ (describe (member (member (doc, "PitchQuantizer0"), "scale")), "[0,2,0,2,0,0,2,0,2,0,2,0]i");
    EXPECT_EQ (describe (member (doc, "tags")), "(\"Wavetable\",\"Poly\")");
    EXPECT_EQ (describe (member (member (doc, "Oscillator3"), "NoiseOsc3")),
               "{detuneFactor:f0.4758218478413068,numChannels:1,numFrames:78241,plainParams:{},"
               "relativePathToNoiseSample:\"Organics/AC hum1.wav\",sampleRate:44100}");
    EXPECT_EQ (member (doc, "url").asString(), start.header["url"].toString().toStdString());
    // Tries low and high numbers of the module families. An empty plainParams map is enough to
    // pass, since just its presence is asked for.
    for (const char* module : { "ArpClip11", "MidiClip0", "ModSlot63", "LFOPointModBus15", "Macro7", "RoutingSlot6",
                                "FXRack2", "LFO9", "RetriggerState0", "VoicePanel0" })
        EXPECT_NE (member (doc, module).find ("plainParams"), nullptr) << module;
    // Macro7 is there and Macro8 is not, so the macros run from 0 to 7.
    EXPECT_EQ (member (doc, "Macro8").kind, cbor::Value::Kind::Null);
}

TEST_F (SerumExportTest, HeaderAndDocumentMembers)
{
    // With no name the preset is called "Nemra", and with no category its tag list is empty, as
    // checked below.
    auto patch = newPatch ("", "");
    patch.author = "Ann";
    const auto start = startState();
    // Put in before the export to show that the exporter adds to the list it gets and does not
    // clear it.
    notes.add ("earlier");
    const auto file = exportAndRead (patch);

    auto* header = file.header.getDynamicObject();
    ASSERT_NE (header, nullptr);
    juce::StringArray names;
    for (const auto& property : header->getProperties())
        names.add (property.name.toString());
    // The properties are joined in the order they were read, so this pins the header's order as
    // well as its members. The start state's header also has a component, which must be gone here
    // and from the document.
    EXPECT_EQ (names.joinIntoString (","), "fileType,hash,presetAuthor,presetDescription,presetName,product,"
                                           "productVersion,tags,url,vendor,version");
    EXPECT_EQ (file.header["presetName"].toString(), "Nemra");
    EXPECT_EQ (file.header["presetAuthor"].toString(), "Ann");
    EXPECT_EQ (file.header["tags"].size(), 0);
    EXPECT_EQ (file.header["version"], start.header["version"]);

    const auto& doc = file.data;
    EXPECT_EQ (member (doc, "presetName").asString(), "Nemra");
    EXPECT_EQ (member (doc, "presetDescription").kind, cbor::Value::Kind::Text);
    EXPECT_EQ (member (doc, "tags").size(), 0u);
    EXPECT_EQ (doc.find ("component"), nullptr);
    EXPECT_TRUE (sortedEverywhere (doc));
    // These members must come through the export just as the start state holds them, whatever the
    // patch says.
    for (const char* untouched : { "lockOversampling", "lockTuning", "mpeConfig", "mpeEnabled", "mpePitchBendRange",
                                   "PitchQuantizer0", "RetriggerState0", "product", "productVersion", "url", "vendor",
                                   "version" })
        EXPECT_EQ (describe (member (doc, untouched)), describe (member (start.data, untouched))) << untouched;
    EXPECT_EQ (describe (member (doc, "mpePitchBendRange")), "48");

    EXPECT_EQ (describe (member (doc, "ClipPlayer")),
               "{kUIParamPianoRollNotePreview:f1,kUIParamPreviewClip:f0,kUIParamSelectedClip:f0}");
    EXPECT_EQ (describe (member (doc, "SerumGUI")), "{kUIParamShowKeyboard:f1,kUIParamShowMidiOut:f0}");
    EXPECT_EQ (member (doc, "Osc").size(), 5u);
    EXPECT_EQ (member (doc, "fileType").asString(), "SerumPreset");
    EXPECT_EQ (notes[0], "earlier");
}

TEST_F (SerumExportTest, NamedSoundWithCategory)
{
    auto patch = newPatch ("Glass Pad", "Pad");
    const auto file = exportAndRead (patch);
    EXPECT_EQ (file.header["presetName"].toString(), "Glass Pad");
    EXPECT_EQ (file.header["tags"][0].toString(), "Pad");
    // The category takes the place of the start state's two tags, "Wavetable" and "Poly"; it is
    // not added to them.
    EXPECT_EQ (describe (member (file.data, "tags")), "(\"Pad\")");
    EXPECT_EQ (member (file.data, "presetName").asString(), "Glass Pad");
}

TEST_F (SerumExportTest, FiltersEnvelopesAndRoutings)
{
    auto patch = newPatch ("Simple", "");
    patchParam (patch, ModuleType::filt, 0, "enable") = 1.0f;
    // A type Serum lacks: the export must leave kParamType out and say so in a note. The note
    // counts filters from 1 while the module name counts from 0, so index 0 is "Filter 1" and
    // VoiceFilter0.
    patchParam (patch, ModuleType::filt, 0, "type") = (float) filterTypeIndex ("K35");
    patchParam (patch, ModuleType::filt, 1, "type") = 0.0f;
    patchParam (patch, ModuleType::env, 2, "attack") = 0.25f;
    patchParam (patch, ModuleType::env, 0, "slopeTime") = 0.5f;
    patchParam (patch, ModuleType::route, 3, "dest") = 2.0f;
    const auto doc = exportAndRead (patch).data;

    EXPECT_TRUE (notes.contains ("Filter 1: Type K35 has no Serum counterpart"));
    EXPECT_FALSE (hasPlain (doc, "VoiceFilter0", "kParamType"));
    // A switch is written as the single float 1.0, not as a CBOR boolean.
    EXPECT_EQ (encoded (plain (doc, "VoiceFilter0", "kParamEnable")), test::bytes ({ 0xFA, 0x3F, 0x80, 0x00, 0x00 }));
    EXPECT_EQ (plain (doc, "VoiceFilter1", "kParamType").asString(), filtParamSpecs[paramIndexInModule (ModuleType::filt, "type")].serumChoiceKeys[0]);
    EXPECT_EQ (describe (plain (doc, "Env2", "kParamAttack")), "f0.25");
    // slopeTime was changed on this envelope, yet the number of keys must stay that of the known
    // envelope names.
    EXPECT_EQ (member (member (doc, "Env0"), "plainParams").size(), serumEnvelopeNames().size());
    EXPECT_EQ (plain (doc, "RoutingSlot3", "kParamRoutingDest").asString(), "kRoutingDestDirect");
    EXPECT_EQ (member (member (doc, "RoutingSlot0"), "plainParams").size(), 5u);
}

TEST (SerumParamValue, ChoicesNumbersAndMissingCounterparts)
{
    const auto& priority = specOf (ModuleType::global, "voicePriority");
    struct Case
    {
        float value;
        const char* key;
    };
    // Uneven input must still end at a valid choice. 2.5 gives "Low" where 2.0 gives "High" in
    // GlobalSettingsAndPointBuses, so a half goes up; 99 is held to the end of the list; -0.4 and
    // NaN both come out as "New".
    for (const Case c : { Case { 2.5f, "Low" }, Case { -0.4f, "New" }, Case { 99.0f, "Velocity" },
                          Case { std::nanf (""), "New" } })
    {
        juce::StringArray notes;
        auto module = cbor::Value::map();
        writeSerumParamValue (notes, module, priority, c.value, "Global");
        EXPECT_EQ (describe (module), std::string ("{plainParams:{kParamVoicePriority:\"") + c.key + "\"}}") << c.value;
        EXPECT_TRUE (notes.isEmpty());
    }

    const auto& filterType = specOf (ModuleType::filt, "type");
    juce::StringArray notes;
    auto module = cbor::Value::map();
    // A huge value is held to the list too and lands on K35. As that has no counterpart, not even
    // an empty plainParams map may be made; the swingDiv write below then creates it in the same
    // module.
    writeSerumParamValue (notes, module, filterType, 1.0e9f, "Filter 2");
    EXPECT_EQ (notes.joinIntoString ("|"), "Filter 2: Type K35 has no Serum counterpart");
    EXPECT_EQ (module.find ("plainParams"), nullptr);

    const auto& swingDiv = specOf (ModuleType::global, "swingDiv");
    writeSerumParamValue (notes, module, swingDiv, 2.0f, "Global");
    // This parameter goes out as a number and not as the name of a choice: 2.0 in a single float.
    EXPECT_EQ (encoded (member (member (module, "plainParams"), "kParamSwingDiv")), test::bytes ({ 0xFA, 0x40, 0x00, 0x00, 0x00 }));

    int count = 0;
    const ParamSpec* reverb = fx::fxTypeParams (FxType::Reverb, count);
    const int type = fx::findFxParam (FxType::Reverb, "type");
    // The result is used as an index below, so a negative one has to stop the test here.
    ASSERT_GE (type, 0);
    // Written twice on purpose. The list already holds the K35 note, and a total of two means the
    // second pass added no repeat.
    for (int pass = 0; pass < 2; ++pass)
        writeSerumParamValue (notes, module, reverb[type], 5.0f, "Reverb");
    EXPECT_EQ (notes.size(), 2);
    EXPECT_TRUE (notes[1].startsWith ("Reverb: ")) << notes[1];
    EXPECT_TRUE (notes[1].endsWith (" Shimmer has no Serum counterpart")) << notes[1];
}

// The expected values show three conversions. Heights are turned over, so y 0.25 becomes 0.75.
// Bends move from -1..1 to 0..1, so 0 becomes 0.5, and a NaN bend becomes 0. numPoints is one less
// than the number of points: three points give 2, a single one gives 0.
TEST (SerumCurve, PointsBendsAndCount)
{
    Curve two;
    two.points = { { 0.0f, 0.0f, 0.0f, 0 }, { 1.0f, 1.0f, 0.0f, 1 } };
    EXPECT_EQ (describe (writeSerumCurve (two)), "{curveVals:[0.5,0.5],numPoints:1,xVals:[0,1],yVals:[1,0]}");

    Curve bent;
    bent.points = { { 0.0f, 0.25f, -1.0f, 0 }, { 0.5f, 1.0f, 1.0f, 0 }, { 1.0f, 0.0f, std::nanf (""), 0 } };
    EXPECT_EQ (describe (writeSerumCurve (bent)), "{curveVals:[0,1,0],numPoints:2,xVals:[0,0.5,1],yVals:[0.75,0,1]}");

    Curve one;
    one.points = { { 0.5f, 0.5f, 0.0f, 0 } };
    EXPECT_EQ (describe (member (writeSerumCurve (one), "numPoints")), "0");
}

TEST (SerumParamNames, SetsAndIdentifiers)
{
    // Two names may share an identifier: kParamAttack and kParamStart are both 0.
    EXPECT_EQ (serumParamId ("Env", "kParamAttack"), 0);
    EXPECT_EQ (serumParamId ("Env", "kParamStart"), 0);
    EXPECT_EQ (serumParamId ("Env", "kParamCurve3"), 7);
    EXPECT_EQ (serumParamId ("VoicePanel", "kParamGlobalScalingLfoTime"), 59);
    EXPECT_EQ (serumParamId ("Oscillator", "kParamUnisonWarp"), 31);
    EXPECT_EQ (serumParamId ("FXSplit3", "kParamFreq2"), 2);
    EXPECT_EQ (serumParamId ("WTOsc", "kParamRandomPhase"), 9);
    EXPECT_EQ (serumParamIds().size(), 209u);

    const auto& panel = serumVoicePanelNames();
    EXPECT_EQ (panel.size(), 62u);
    // The numbered voice names count from 1 to 8, so voice 0 and voice 9 must be unknown.
    EXPECT_EQ (panel.count ("kParamVoiceCount"), 1u);
    EXPECT_EQ (panel.count ("kParamVoice8FilterCutoff"), 1u);
    EXPECT_EQ (panel.count ("kParamVoice0Detune"), 0u);
    EXPECT_EQ (panel.count ("kParamVoice9Pan"), 0u);
    EXPECT_EQ (serumFilterNames().size(), 13u);
    EXPECT_EQ (serumGlobalNames().count ("kParamKey"), 0u);

    // The old content must go, the double and trailing spaces must not yield empty names, and the
    // repeated A counts once. What is left is A and B, with kParam put in front.
    std::set<std::string> names { "old" };
    splitSerumParamNames (names, "A  B A ");
    EXPECT_EQ (names, (std::set<std::string> { "kParamA", "kParamB" }));
}

TEST (SerumAudio, ChannelsAsNumberArrays)
{
    // An empty right channel gives one array; once right is filled, the same buffer gives two,
    // left first.
    dsp::SampleBuffer mono;
    mono.left = { 0.5f, -0.25f };
    EXPECT_EQ (describe (serumAudioData (mono)), "([0.5,-0.25])");
    mono.right = { 1.0f, 0.0f };
    EXPECT_EQ (describe (serumAudioData (mono)), "([0.5,-0.25],[1,0])");
}

TEST_F (SerumExportTest, GlobalSettingsAndPointBuses)
{
    auto patch = newPatch ("Global", "");
    patchParam (patch, ModuleType::global, 0, "masterVol") = 0.5f;
    patchParam (patch, ModuleType::global, 0, "voice3Cutoff") = 40.0f;
    patchParam (patch, ModuleType::global, 0, "voicePriority") = 2.0f;
    patchParam (patch, ModuleType::global, 0, "key") = 5.0f;
    patchParam (patch, ModuleType::global, 0, "scale") = 3.0f;
    // The patch counts point buses from 1 and the document from 0, so pointBus3 is read back from
    // LFOPointModBus2. The voice cutoff above keeps its number 3 in both.
    patchParam (patch, ModuleType::global, 0, "pointBus3") = -0.5f;
    // Four different numbers, so a swapped field would show: bus 2, LFO 4, point 3, target 1. The
    // lfoType of 0 in the result is added by the export.
    patch.pointMods.push_back ({ 2, 4, 3, 1 });
    auto doc = exportAndRead (patch).data;

    EXPECT_EQ (describe (plain (doc, "Global0", "kParamMasterVolume")), "f0.5");
    EXPECT_EQ (plain (doc, "Global0", "kParamVoicePriority").asString(), "High");
    EXPECT_EQ (describe (plain (doc, "VoicePanel0", "kParamVoice3FilterCutoff")), "f40");
    // Key and scale were set above but must not turn up under these names; kParamKey is not among
    // the global names either.
    EXPECT_FALSE (hasPlain (doc, "Global0", "kParamKey"));
    EXPECT_FALSE (hasPlain (doc, "Global0", "kParamScale"));
    EXPECT_FALSE (hasPlain (doc, "VoicePanel0", "kParamKey"));
    EXPECT_FALSE (hasPlain (doc, "Global0", "nemraArpEnable"));
    EXPECT_EQ (describe (plain (doc, "LFOPointModBus2", "kParamValue")), "f-0.5");
    // A bus that was not set is still written, with the value 0.
    EXPECT_EQ (describe (plain (doc, "LFOPointModBus15", "kParamValue")), "f0");
    EXPECT_EQ (describe (member (doc, "lfoPointModAssignments")), "({busID:2,lfoID:4,lfoType:0,pointID:3,target:1})");

    doc = exportAndRead (newPatch ("None", "")).data;
    // Without assignments the member is left out altogether, not written as an empty list.
    EXPECT_EQ (doc.find ("lfoPointModAssignments"), nullptr);
    EXPECT_EQ (describe (plain (doc, "LFOPointModBus0", "kParamValue")), "f0");
}

TEST_F (SerumExportTest, DefaultSequencersWriteOnlyTheHeaders)
{
    auto patch = newPatch ("Seq", "");
    // A name is the sole change to these two slots. It must be written, but must not cause the
    // slot's parameters or clip content to be written as well.
    patch.sequencer.clips[4].name = "Hook";
    patch.sequencer.arps[7].name = "Run";
    const auto doc = exportAndRead (patch).data;
    EXPECT_EQ (describe (member (doc, "Arp0")),
               "{activeClip:-1,plainParams:{kParamActiveClipID:f0,kParamEnabled:f0,kParamKeyZoneMax:f127,"
               "kParamKeyZoneMin:f0,kParamMidiSelectOctave:f-1}}");
    EXPECT_EQ (describe (member (doc, "ClipPlayer0")),
               "{plainParams:{kParamEnabled:f0,kParamMidiSelectOctave:f-2,kParamMonoClipTrigger:f1,"
               "kParamSpanKeyboardClip:f-1}}");
    EXPECT_EQ (describe (member (member (doc, "ClipPlayer"), "kUIParamSelectedClip")), "f0");
    for (int i = 0; i < 12; ++i)
    {
        // Slots 7 and 4 carry names and are compared on their own after the loop.
        if (i != 7)
        {
            EXPECT_EQ (describe (member (doc, "ArpClip" + std::to_string (i))), "{clip:{},plainParams:{}}");
        }
        if (i != 4)
        {
            EXPECT_EQ (describe (member (doc, "MidiClip" + std::to_string (i))), "{clip:{},plainParams:{}}");
        }
    }
    EXPECT_EQ (describe (member (doc, "MidiClip4")), "{clip:{},name:\"Hook\",plainParams:{}}");
    EXPECT_EQ (describe (member (doc, "ArpClip7")), "{clip:{},name:\"Run\",plainParams:{}}");
}

TEST_F (SerumExportTest, ArpeggiatorAndClipSlots)
{
    auto patch = newPatch ("Seq", "");
    patchParam (patch, ModuleType::global, 0, "arpOn") = 1.0f;
    auto& seq = patch.sequencer;
    // The selected slot is stored as a share of the last index: 3 becomes 3/11, about 0.2727. That
    // has no exact single form, hence the eight-byte float expected below. Slot 0 gives 0, as the
    // test before shows.
    seq.selectedClip = 3;
    seq.arps[1].shape = 2;
    seq.arps[1].wrapMode = 2;
    seq.arps[1].patternLength = 2.0;
    seq.arps[1].pattern = { { 0.5, 0.25, 62, 0.9f, false, 1, 0.3f } };

    const double playTimes[] = { 1.0, 16.0, 32.0 };
    // The playback time is stored as an index and not in beats: 1 gives 3 and 16 gives 11, while
    // 32 gives 3 again.
    const int expectedIndex[] = { 3, 11, 3 };
    for (int i = 0; i < 3; ++i)
    {
        seq.clips[(std::size_t) i].playModeTime = playTimes[i];
        seq.clips[(std::size_t) i].span = 7;
    }
    seq.clips[5].notes = { { 1.0, 0.5, 60, 0.75f, true, 0, 0.5f } };
    seq.clips[5].regionStart = 1.0;
    const auto doc = exportAndRead (patch).data;

    EXPECT_EQ (describe (plain (doc, "Arp0", "kParamEnabled")), "f1");
    EXPECT_EQ (encoded (member (member (doc, "ClipPlayer"), "kUIParamSelectedClip")),
               test::bytes ({ 0xFB, 0x3F, 0xD1, 0x74, 0x5D, 0x17, 0x45, 0xD1, 0x74 }));
    EXPECT_EQ (plain (doc, "ArpClip1", "kParamShape").asString(), "UpDown");
    EXPECT_EQ (plain (doc, "ArpClip1", "kParamRangeWrapMode").asString(), "Normal");
    // A slot with content gets its full set of parameters, 30 here and 11 for the MIDI clip below,
    // where an untouched slot has an empty map.
    EXPECT_EQ (member (member (doc, "ArpClip1"), "plainParams").size(), 30u);
    const auto& arpClip = member (member (doc, "ArpClip1"), "clip");
    EXPECT_EQ (describe (member (arpClip, "regionStartBeats")), "f0");
    // The region's end comes from patternLength, 2 beats, counted from a start of 0.
    EXPECT_EQ (describe (member (arpClip, "regionEndBeats")), "f2");
    const auto& strummed = member (arpClip, "notes").items.at (0);
    EXPECT_EQ (describe (strummed), "{attributes:[0.3,1,0,0,0,0.5,0,0.503937],channel:0,expressionEvents:(null,null,null,null,null),"
                                    "length:f0.25,noteNum:62,strumType:\"Up\",timeStamp:f0.5}");
    const auto attributes = encoded (member (strummed, "attributes"));
    // One byte for the array's head, then a marker and four bytes for each float: 41 in all.
    // Doubles would make it longer though the described text looked the same.
    EXPECT_EQ (attributes.size(), 1u + 8u * 5u); // eight single floats

    for (int i = 0; i < 3; ++i)
    {
        const auto module = "MidiClip" + std::to_string (i);
        EXPECT_EQ (describe (plain (doc, module, "kParamPlaybackModeTime")), "f" + std::to_string (expectedIndex[i])) << i;
        EXPECT_EQ (plain (doc, module, "kParamSpanKeyboardMode").asString(), "Offset");
    }
    EXPECT_EQ (member (member (doc, "MidiClip5"), "plainParams").size(), 11u);
    const auto& clip = member (member (doc, "MidiClip5"), "clip");
    EXPECT_EQ (describe (member (clip, "regionStartBeats")), "f1");
    const auto& muted = member (clip, "notes").items.at (0);
    EXPECT_EQ (describe (member (muted, "muted")), "f1");
    // Strum 0 leaves the member out, where strum 1 gave "Up" above. In the same way, muted is
    // written just for a muted note, as the plain note below shows.
    EXPECT_EQ (muted.find ("strumType"), nullptr);
    EXPECT_EQ (describe (member (muted, "attributes")).substr (0, 6), "[0.75,");

    SeqNote plainNote { 0.0, 1.0, 60, 0.5f, false, 0, 0.5f };
    const auto notesValue = writeSerumClipNotes ({ plainNote });
    EXPECT_EQ (notesValue.items.at (0).find ("muted"), nullptr);
    EXPECT_EQ (describe (writeSerumClipNotes ({})), "()");
}

TEST_F (SerumExportTest, DroppedEffectsChordsAndMorphNotes)
{
    auto patch = newPatch ("Fx", "");
    addEffect (patch, FxType::Tape, {}, 0);
    // A second Tape with a different last argument, to see whether the same loss is noted twice.
    addEffect (patch, FxType::Tape, {}, 1);
    addEffect (patch, FxType::Reverb, {}, 0);
    patch.sequencer.chord.on = true;
    patch.morphSetData.append ("NEMM", 4);
    exportAndRead (patch);

    const auto tape = juce::String (fx::fxTypeName (FxType::Tape)) + " has no Serum counterpart (left out, its level kept)";
    // indexOf finds the first match, and the two places after it are taken by the chord and morph
    // notes. So Tape is noted once, and those two close the list in this order.
    EXPECT_EQ (notes.indexOf (tape), notes.size() - 3);
    EXPECT_EQ (notes.strings.getLast(), "Morph corners not carried over");
    EXPECT_EQ (notes[notes.size() - 2], "Chords on one key not carried over");
}

TEST_F (SerumExportTest, UnwritableTargetFails)
{
    // A plain file where the path needs a folder: "Sub" cannot be created below it, so the write
    // fails whatever rights the user has.
    const auto blocker = folder.getChildFile ("blocker");
    // Nothing has been exported yet in this test, so the folder has to be made before the blocker
    // can go into it.
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    const auto target = blocker.getChildFile ("Sub").getChildFile ("X.SerumPreset");
    juce::String error;
    notes.add ("kept");
    EXPECT_FALSE (exportSerumPreset (newPatch ("X", ""), target, notes, error));
    EXPECT_EQ (error, "could not write " + target.getFullPathName());
    // A failed export must leave the earlier notes in place too.
    EXPECT_EQ (notes[0], "kept");
}

TEST_F (SerumExportTest, RandomSoundsExportWithoutChange)
{
    for (int seed = 1; seed <= 6; ++seed)
    {
        const auto patch = generateRandomSound (seed * 7919, -1);
        // Copied before the export so that a change to the patch would show. The values are
        // compared one by one, the modulation slots just by their number.
        const auto valuesBefore = patch.values;
        const auto slotsBefore = patch.modSlots.size();
        const auto file = exportAndRead (patch, "Random.SerumPreset");
        EXPECT_EQ (patch.values, valuesBefore) << seed;
        EXPECT_EQ (patch.modSlots.size(), slotsBefore);
        EXPECT_TRUE (sortedEverywhere (file.data)) << seed;
        // Holds as long as the sound has a name, since an empty one would be read back as "Nemra".
        EXPECT_EQ (member (file.data, "presetName").asString(), patch.name.toStdString());
    }
}

} // namespace
} // namespace serumExportTests
} // namespace nemra

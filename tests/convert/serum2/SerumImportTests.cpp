/*
 * Checks the Serum 2 import against small documents built by hand, with exact expected results.
 * The helpers map, list, numbers and plain assemble a cbor::Value in the shape of a preset
 * payload, importDocument turns it into a Patch, and param and ignoredNote read results back. Some
 * tests go through encodeSerumPresetFile and loadPresetFile to cover the way from a file, and
 * others call a single step such as importSerumCurve or importSerumFxRack. Tests that need real
 * files put them in temporary or content folders and delete them at the end.
 */
#include <gtest/gtest.h>

#include "ProcessState.h"
#include "TestSupport.h"
#include "TestWavFiles.h"
#include "convert/serum2/SerumImport.h"
#include "engine/sample/MultiSampleInstrument.h"
#include "engine/sample/SampleBuffer.h"
#include "engine/sample/Wavetable.h"
#include "model/ContentLocations.h"
#include "convert/PresetFormats.h"
#include "model/PresetFile.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace serumImportTests
{

using namespace nemra;
using cbor::Value;

namespace
{

using Members = std::vector<std::pair<std::string, Value>>;

Value map (Members members)
{
    Value v = Value::map();
    // Members are appended directly, not through operator[], so a key given twice stays there
    // twice and in order; the clamping cases rely on that. Moving the values out is fine because
    // members was taken by value.
    for (auto& [key, value] : members)
        v.members.emplace_back (key, std::move (value));
    return v;
}

Value list (std::vector<Value> items)
{
    Value v = Value::array();
    v.items = std::move (items);
    return v;
}

Value numbers (std::vector<float> values)
{
    return Value (std::move (values));
}

Value plain (Members params)
{
    return map ({ { "plainParams", map (std::move (params)) } });
}

int paramIndex (ModuleType module, const char* id)
{
    const auto& info = moduleInfo (module);
    for (int i = 0; i < info.numParams; ++i)
        if (std::strcmp (info.specs[i].id, id) == 0)
            return i;
    // Index 0 lets the caller go on with a valid position after the failure is recorded.
    ADD_FAILURE() << "no parameter " << id;
    return 0;
}

float param (const Patch& patch, ModuleType module, int instance, const char* id)
{
    return patch.getParam (module, instance, paramIndex (module, id));
}

Patch importDocument (const Value& document, juce::var header = {})
{
    SerumPresetFile file;
    file.header = std::move (header);
    file.data = document;
    Patch patch;
    juce::String error;
    // A fatal ASSERT cannot be used in a function that returns a value, so after a failed import
    // the caller still gets the patch as it was left. "File" is the name a patch takes when the
    // payload and the header give none.
    EXPECT_TRUE (importSerumPresetData (file, "File", patch, error)) << error;
    return patch;
}

juce::String ignoredNote (const Patch& patch)
{
    // Returns the first note with this beginning, or an empty text when no parameter was ignored,
    // which tests can compare with "".
    for (const auto& n : patch.notes)
        if (n.startsWith ("Ignored Serum parameters: "))
            return n;
    return {};
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

} // namespace

// ------------------------------------------------------------------------------------- entry

TEST (SerumImport, InvalidUtf8InTextsIsReplaced)
{
    // A lone lead byte at the end of a CBOR text once made juce::String read past its end.
    const std::string lone = "\xc3";
    // Broken bytes are placed in four kinds of text: an effect tag, the author, a choice value and
    // a parameter name.
    const auto effect = map ({ { "FX" + lone, plain ({}) } });
    const auto document = map ({
        { "presetAuthor", Value ("A" + lone) },
        { "VoiceFilter0", plain ({ { "kParamType", Value ("F" + lone) }, { "kUnknown\xe0\x80", Value (1) } }) },
        { "FXRack0", map ({ { "FX", list ({ effect }) } }) },
    });
    const auto folder = test::makeTempFolder ("serum-text");
    const auto file = folder.getChildFile ("Text.SerumPreset");
    // Going through a real file covers the container, the CBOR decoder and loadPresetFile as well
    // as the import.
    const auto bytes = encodeSerumPresetFile (juce::var(), document);
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    Patch patch;
    juce::String error;
    ASSERT_TRUE (loadPresetFile (file, patch, error)) << error;
    // These are the UTF-8 bytes of U+FFFD. Each bad byte gets a replacement of its own: the lone
    // lead byte gives one, and the two bytes after kUnknown give two.
    const auto fffd = juce::String::fromUTF8 ("\xef\xbf\xbd");
    EXPECT_EQ (patch.author, "A" + fffd);
    EXPECT_EQ (ignoredNote (patch), "Ignored Serum parameters: VoiceFilter.kParamType=F" + fffd + ", VoiceFilter.kUnknown" + fffd + fffd);
    EXPECT_TRUE (patch.notes.contains ("Unknown effect: FX" + fffd)) << patch.notes.joinIntoString ("\n");
    folder.deleteRecursively();
}

TEST (SerumImport, EntryFailuresLeaveThePatchAndNamesComeFromTheFile)
{
    // A patch with a name of its own shows whether a failed import has touched it.
    Patch current;
    current.name = "Current";
    juce::String error;
    SerumPresetFile notMap;
    notMap.data = list ({ Value (1) });
    EXPECT_FALSE (importSerumPresetData (notMap, "File", current, error));
    EXPECT_EQ (error, "Serum 2 data is not a map");
    EXPECT_EQ (current.name, "Current");

    const auto missing = juce::File ("/nonexistent-nemra/Pad.SerumPreset");
    EXPECT_FALSE (importSerumPreset (missing, current, error));
    EXPECT_EQ (error, "cannot read " + missing.getFullPathName());
    EXPECT_EQ (current.name, "Current");

    // juce::var holds the object by reference count and releases it, so the header is not deleted
    // by hand.
    auto* header = new juce::DynamicObject();
    header->setProperty ("presetAuthor", "  Bob  ");
    header->setProperty ("presetDescription", " x ");
    const auto fromHeader = importDocument (Value::map(), juce::var (header));
    // With no presetName in the payload or the header, the name passed to the import is used. The
    // author is trimmed, while the description keeps its spaces.
    EXPECT_EQ (fromHeader.name, "File");
    EXPECT_EQ (fromHeader.author, "Bob");
    EXPECT_EQ (fromHeader.description, " x ");
    EXPECT_EQ (fromHeader.source, "Serum 2");
    EXPECT_TRUE (fromHeader.notes.isEmpty());

    // Both spellings of the extension reach the importer; the payload's name wins over the header's.
    const auto folder = test::makeTempFolder ("serum-import");
    auto* named = new juce::DynamicObject();
    named->setProperty ("presetName", "Header name");
    const auto bytes = encodeSerumPresetFile (juce::var (named), map ({ { "presetName", Value ("Lead") } }));
    for (const char* fileName : { "A.SerumPreset", "b.serumpreset" })
    {
        const auto file = folder.getChildFile (fileName);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        Patch loaded;
        ASSERT_TRUE (loadPresetFile (file, loaded, error)) << error;
        EXPECT_EQ (loaded.name, "Lead");
        EXPECT_EQ (loaded.source, "Serum 2");
    }
    folder.deleteRecursively();
}

TEST (SerumImport, PlainValuesAreClampedRoundedAndMatchedToChoices)
{
    struct Case
    {
        const char* module;
        Members params;
        ModuleType type;
        const char* id;
        float expected;
    };
    // Sustain is limited to 0 to 1, also for infinity. Octaves round halves away from zero: 2.5
    // gives 3 and -2.5 gives -3. Repeated keys are applied in turn, so kOneShot replaces
    // kPingPong, but NaN is skipped and leaves the earlier 0.25. A choice matches by its Serum key
    // or by its shown name, as "One-shot" does, and a text that matches nothing leaves the filter
    // type at 1.
    const Case cases[] = {
        { "Env0", { { "kParamSustain", Value (5.0) } }, ModuleType::env, "sustain", 1.0f },
        { "Env0", { { "kParamSustain", Value (-1.0e300) } }, ModuleType::env, "sustain", 0.0f },
        { "Env0", { { "kParamSustain", Value (std::numeric_limits<double>::infinity()) } }, ModuleType::env, "sustain", 1.0f },
        { "Env0", { { "kParamSustain", Value (0.25) }, { "kParamSustain", Value ((double) kNaN) } }, ModuleType::env, "sustain", 0.25f },
        { "Oscillator0", { { "kParamOctave", Value (2.5) } }, ModuleType::osc, "octave", 3.0f },
        { "Oscillator0", { { "kParamOctave", Value (-2.5) } }, ModuleType::osc, "octave", -3.0f },
        { "Oscillator0", { { "kParamLoopMode", Value ("kPingPong") } }, ModuleType::osc, "loopMode", 3.0f },
        { "Oscillator0", { { "kParamLoopMode", Value ("kPingPong") }, { "kParamLoopMode", Value ("kOneShot") } }, ModuleType::osc, "loopMode", 0.0f },
        { "Oscillator0", { { "kParamLoopMode", Value ("kPingPong") }, { "kParamLoopMode", Value ("One-shot") } }, ModuleType::osc, "loopMode", 0.0f },
        { "VoiceFilter1", { { "kParamType", Value ("Foo") } }, ModuleType::filt, "type", 1.0f },
    };
    for (const auto& c : cases)
    {
        const auto patch = importDocument (map ({ { c.module, plain (c.params) } }));
        // Takes the instance from the last character of the module name, so '1' in VoiceFilter1
        // gives 1; cases can therefore use instances 0 to 9 only.
        const int instance = c.module[std::strlen (c.module) - 1] - '0';
        EXPECT_EQ (param (patch, c.type, instance, c.id), c.expected) << c.module << " " << c.id;
    }

    // Ignored parameters are reported in one note, sorted, without instance numbers and without
    // repeats, so kUnknown in both filters appears a single time. kParamMidiOut and the attack
    // given as a list are not reported.
    const auto patch = importDocument (map ({
        { "VoiceFilter0", plain ({ { "kParamType", Value ("Foo") }, { "kUnknown", Value (1) } }) },
        { "VoiceFilter1", plain ({ { "kUnknown", Value (2) } }) },
        { "Env2", plain ({ { "kParamMidiOut", Value (1) }, { "kOther", Value (1) }, { "kParamAttack", list ({}) } }) },
    }));
    EXPECT_EQ (ignoredNote (patch), "Ignored Serum parameters: Env.kOther, VoiceFilter.kParamType=Foo, VoiceFilter.kUnknown");
    EXPECT_EQ (patch.notes.size(), 1);
}

TEST (SerumImport, CurveObjects)
{
    Curve curve;
    // The shorter list sets the number of points, two here. Serum's y runs opposite to that of
    // Curve, so yVals of 1 and 0 become 0 and 1.
    ASSERT_TRUE (importSerumCurve (map ({ { "xVals", numbers ({ 0.0f, 0.5f, 1.0f }) }, { "yVals", numbers ({ 1.0f, 0.0f }) } }), curve));
    ASSERT_EQ (curve.points.size(), 2u);
    EXPECT_EQ (curve.points[0].x, 0.0f);
    EXPECT_EQ (curve.points[0].y, 0.0f);
    EXPECT_EQ (curve.points[1].x, 0.5f);
    EXPECT_EQ (curve.points[1].y, 1.0f);

    // The expected bends fit 2 * v - 1 limited to -1 to 1: 0.75 gives 0.5, -0.3 gives -1.6 and so
    // -1, and 2.0 gives 3 and so 1.
    ASSERT_TRUE (importSerumCurve (map ({ { "xVals", numbers ({ 0.0f, 0.5f, 1.0f }) }, { "yVals", numbers ({ 0.0f, 0.0f, 0.0f }) },
                                          { "curveVals", numbers ({ 0.75f, -0.3f, 2.0f }) } }),
                                   curve));
    EXPECT_EQ (curve.points[0].bend, 0.5f);
    EXPECT_EQ (curve.points[1].bend, -1.0f);
    EXPECT_EQ (curve.points[2].bend, 1.0f);

    // A curve of more points keeps its first ones (stacked at one x, they keep their order).
    const std::vector<float> xs (kMaxCurvePoints + 10, 0.5f);
    std::vector<float> ys;
    for (size_t i = 0; i < xs.size(); ++i)
        ys.push_back ((float) i / (float) xs.size());
    ASSERT_TRUE (importSerumCurve (map ({ { "xVals", numbers (xs) }, { "yVals", numbers (ys) } }), curve));
    ASSERT_EQ (curve.points.size(), kMaxCurvePoints);
    // y rises with the index in the input, so this value identifies the last kept point as number
    // kMaxCurvePoints - 1, with its y inverted.
    EXPECT_EQ (curve.points.back().y, 1.0f - ys[kMaxCurvePoints - 1]);

    // One point is too few for a curve, and without yVals there are no points at all. Both calls
    // fail and must leave the curve from the step above in place.
    const auto before = curve.points.size();
    EXPECT_FALSE (importSerumCurve (map ({ { "xVals", numbers ({ 0.5f }) }, { "yVals", numbers ({ 0.5f }) } }), curve));
    EXPECT_FALSE (importSerumCurve (map ({ { "xVals", numbers ({ 0.0f, 1.0f }) } }), curve));
    EXPECT_EQ (curve.points.size(), before);

    // In a whole import the same failure is not an error: the velocity curve stays off and has as
    // many points as in a new Patch.
    const auto onePoint = map ({ { "xVals", numbers ({ 0.5f }) }, { "yVals", numbers ({ 0.5f }) } });
    Patch reference;
    const auto patch = importDocument (map ({ { "scalars", map ({ { "velo", onePoint } }) } }));
    EXPECT_FALSE (patch.velocityCurveOn);
    EXPECT_EQ (patch.velocityCurve.points.size(), reference.velocityCurve.points.size());
}

// ----------------------------------------------------------------------------------- sources

TEST (SerumImport, WavetablesFromEmbeddedDataOrFiles)
{
    const auto oscillator = [] (bool enabled, Members wavetable)
    {
        return map ({ { "plainParams", map ({ { "kParamEnable", Value (enabled ? 1 : 0) } }) },
                      { "WTOsc0", map (std::move (wavetable)) } });
    };
    // One wavetable frame is 2048 samples, so frames (3) holds 6144 values.
    const auto frames = [] (int n) { return numbers (std::vector<float> ((std::size_t) n * 2048, 0.25f)); };

    struct Case
    {
        Members wavetable;
        bool enabled;
        int tableFrames; // 0: no table
        const char* name;
        int mode;
        const char* note;
    };
    // The 15 samples of the first case are too few for a table, so the path is tried and a note
    // says it was not found; the disabled oscillator of the second case gets no note. The name can
    // come from tableDisplayName or from the last part of the path without its extension, with
    // backslashes accepted as separators, and is "Embedded" when neither is given.
    // interpolateAfterLoad 7 turns 3 frames into 256.
    const Case cases[] = {
        { { { "embeddedWTData", numbers (std::vector<float> (15, 0.1f)) }, { "relativePathToWT", Value ("S2 Tables/X.wav") } },
          true, 0, "", 0, "Wavetable not found: S2 Tables/X.wav" },
        { { { "relativePathToWT", Value ("S2 Tables/Y.wav") } }, false, 0, "", 0, nullptr },
        { { { "embeddedWTData", frames (3) }, { "relativePathToWT", Value ("S2 Tables\\Pads\\Glass.wav") } }, true, 3, "Glass", 0, nullptr },
        { { { "embeddedWTData", frames (3) } }, true, 3, "Embedded", 0, nullptr },
        { { { "embeddedWTData", frames (3) }, { "tableDisplayName", Value ("Mine") } }, true, 3, "Mine", 0, nullptr },
        { { { "embeddedWTData", frames (3) }, { "interpolateAfterLoad", Value (7) } }, true, 256, "Embedded", 7, nullptr },
    };
    for (std::size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        const auto patch = importDocument (map ({ { "Oscillator0", oscillator (c.enabled, c.wavetable) } }));
        const auto& source = patch.oscSources[0];
        EXPECT_EQ (source.wavetable != nullptr ? source.wavetable->frameCount : 0, c.tableFrames) << i;
        if (c.tableFrames > 0)
        {
            EXPECT_EQ (source.tableName, c.name) << i;
            EXPECT_TRUE (source.tableEmbedded) << i;
        }
        EXPECT_EQ (source.tableMorph, c.mode) << i;
        // Comparing the joined notes also shows that no further note was added, and that the cases
        // with a null text have none at all.
        EXPECT_EQ (patch.notes.joinIntoString ("|"), c.note != nullptr ? c.note : "") << i;
    }
}

TEST (SerumImport, SamplesAreAdjustedOnTheirOwnCopy)
{
    // Neighbouring values differ by 0.001, so a shifted, cut or reversed copy can be told apart.
    // With 200 values the left channel stays below 0.2, and the right one starts at 0.5, so the
    // channels cannot be confused either.
    const auto ramp = [] (int n, float from)
    {
        std::vector<float> v ((std::size_t) n);
        for (int i = 0; i < n; ++i)
            v[(std::size_t) i] = from + 0.001f * (float) i;
        return v;
    };
    // The default right channel is one value shorter than the left, which makes the import drop
    // it; a stereo case has to pass 200.
    const auto sampleOsc = [&] (Members extra, double rate, int rightLength = 199)
    {
        Members module { { "embedded_audio", map ({ { "data", list ({ numbers (ramp (200, 0.0f)), numbers (ramp (rightLength, 0.5f)) }) },
                                                    { "sampleRate", Value (rate) },
                                                    { "table_name", Value ("Hit.wav") } }) } };
        for (auto& e : extra)
            module.push_back (std::move (e));
        return map ({ { "Oscillator0", map ({ { "plainParams", map ({ { "kParamType", Value ("kOsc_Sample") } }) },
                                              { "SampleOsc0", map (std::move (module)) },
                                              { "sliceMarkers", numbers ({ 0.5f, 0.1f, kNaN, 0.3f, 7.0f }) } }) } });
    };

    // baseNote loses its fraction before the detune in cents is added: 61 + 50 / 100 = 61.5. A
    // trimHead of 100 beyond a trimTail of 50 names no frames, so the trim is ignored and all 200
    // samples stay.
    auto patch = importDocument (sampleOsc ({ { "baseNote", Value (61.9) }, { "baseDetune", Value (50) },
                                              { "trimHead", Value (100) }, { "trimTail", Value (50) } },
                                            48000.0));
    const auto& source = patch.oscSources[0];
    ASSERT_NE (source.sample, nullptr);
    EXPECT_TRUE (source.sample->right.empty()); // the right channel was one sample short
    EXPECT_EQ (source.sample->left.size(), 200u);
    EXPECT_FLOAT_EQ (source.sample->rootNote, 61.5f);
    EXPECT_EQ (source.sample->sampleRate, 48000.0);
    EXPECT_EQ (source.sampleRef.name, "Hit.wav");
    EXPECT_TRUE (source.sampleRef.embedded);
    // The markers come in as 0.5, 0.1, NaN, 0.3 and 7.0: they are sorted, NaN is dropped and 7.0
    // is limited to 1.
    EXPECT_EQ (source.slices, (std::vector<float> { 0.1f, 0.3f, 0.5f, 1.0f }));

    // The trim keeps samples 10 to 19, and the reversal then gives them as 19 down to 10. A gain
    // of 0.5 leaves the sample values alone, a rate of 1.0e9 is replaced by 44100, and without a
    // baseNote the root is 60.
    patch = importDocument (sampleOsc ({ { "trimHead", Value (10) }, { "trimTail", Value (20) }, { "reversed", Value (1) },
                                         { "gain", Value (0.5) } },
                                       1.0e9));
    ASSERT_NE (patch.oscSources[0].sample, nullptr);
    const auto& trimmed = *patch.oscSources[0].sample;
    const auto head = ramp (20, 0.0f);
    EXPECT_EQ (trimmed.left, (std::vector<float> (head.rbegin(), head.rbegin() + 10)));
    EXPECT_EQ (trimmed.sampleRate, 44100.0);
    EXPECT_EQ (trimmed.rootNote, 60.0f);

    // A stereo sample keeps the frames the trim names of both channels.
    patch = importDocument (sampleOsc ({ { "trimHead", Value (10) }, { "trimTail", Value (20) } }, 44100.0, 200));
    ASSERT_NE (patch.oscSources[0].sample, nullptr);
    const auto& stereo = *patch.oscSources[0].sample;
    const auto left = ramp (20, 0.0f), right = ramp (20, 0.5f);
    EXPECT_EQ (stereo.left, (std::vector<float> (left.begin() + 10, left.end())));
    EXPECT_EQ (stereo.right, (std::vector<float> (right.begin() + 10, right.end())));
    // The module gives no loop points, and both ends are then -1.
    EXPECT_EQ (stereo.loopStart, -1);
    EXPECT_EQ (stereo.loopEnd, -1);
}

TEST (SerumImport, PathsFromTheFileStayInsideTheContentFolders)
{
    const test::CleanHome home;
    auto& content = ContentLocations::instance();
    const auto tables = content.foldersFor (ContentKind::Tables)[0];
    const auto outside = test::makeTempFolder ("serum-outside");
    // Far.wav is a real file, so when it is refused the reason is its place and not its absence.
    ASSERT_TRUE (test::writeSineWav (outside.getChildFile ("Far.wav"), 2048, 44100.0));
    ASSERT_TRUE (test::writeSineWav (tables.getChildFile ("Near.wav"), 4096, 44100.0));

    struct Case
    {
        juce::String relative, absolute;
        bool found;
    };
    // An absolute path is accepted if it lies in the content folder. The fourth path begins with
    // that folder but climbs out of it again, so comparing the beginning of the text would not be
    // enough. The fifth takes twelve steps up; extra steps do no harm on Unix, where the parent of
    // the root is the root itself, and substring (1) drops the leading slash to make the rest
    // relative.
    const Case cases[] = {
        { "Near.wav", "", true },
        { "", tables.getChildFile ("Near.wav").getFullPathName(), true },
        { "", outside.getChildFile ("Far.wav").getFullPathName(), false },
        { "", tables.getFullPathName() + "/../../../../" + outside.getFileName() + "/Far.wav", false },
        { juce::String::repeatedString ("../", 12) + outside.getFullPathName().substring (1) + "/Far.wav", "", false },
        { "C:\\Tables\\Nowhere.wav", "C:\\Tables\\Nowhere.wav", false },
    };
    for (const auto& c : cases)
    {
        const auto file = content.resolveInside (ContentKind::Tables, c.relative, c.absolute);
        EXPECT_EQ (file.existsAsFile(), c.found) << c.relative << c.absolute;
        if (c.found)
        {
            EXPECT_EQ (file, tables.getChildFile ("Near.wav"));
        }
    }

    // The same rule through a whole import: the file exists, but the oscillator gets no table.
    const auto patch = importDocument (map ({ { "Oscillator0", map ({ { "WTOsc0", map ({ { "pathToWT", Value (outside.getChildFile ("Far.wav").getFullPathName().toStdString()) } }) } }) } }));
    EXPECT_EQ (patch.oscSources[0].wavetable, nullptr);
    outside.deleteRecursively();
    tables.getChildFile ("Near.wav").deleteFile();
}

// ----------------------------------------------------------------------------------- effects

TEST (SerumImport, EffectRacksKeepSerumPositions)
{
    const auto effect = [] (const char* tag, Members params = {}) { return map ({ { tag, plain (std::move (params)) } }); };

    Patch patch;
    // An effect target is named by its position in the rack: destModuleID 2 is the third entry of
    // FXRack0, counting the unknown FXFoo at position 1. The 305 of the second slot leads to no
    // reverb.
    const auto document = map ({
        { "FXRack0", map ({ { "FX", list ({ effect ("FXReverb"), effect ("FXFoo"), effect ("FXDelay") }) } }) },
        { "FXRack1", map ({ { "FX", list ({ effect ("FXSplit", { { "kParamModuleCount1", Value (2) }, { "kParamModuleCount2", Value (1) } }),
                                            effect ("FXReverb"), effect ("FXDelay"), effect ("FXChorus"), effect ("FXComp") }) } }) },
        { "ModSlot0", map ({ { "source", numbers ({ 6.0f, 16.0f }) }, { "destModuleTypeString", Value ("FXDelay") },
                             { "destModuleID", Value (2) }, { "destModuleParamName", Value ("kParamWet") } }) },
        { "ModSlot1", map ({ { "source", numbers ({ 2.0f }) }, { "destModuleTypeString", Value ("FXReverb") },
                             { "destModuleID", Value (305) }, { "destModuleParamName", Value ("kParamWet") } }) },
    });
    SerumImportContext context { document, patch, {}, {} };
    // Racks come before slots, because a slot stores the id of the unit that was made for its
    // target.
    importSerumFxRack (context);
    importSerumModSlots (context);

    EXPECT_TRUE (patch.notes.contains ("Unknown effect: FXFoo"));
    ASSERT_EQ (context.rackUnits[0].size(), 3u);
    EXPECT_NE (context.rackUnits[0][0], nullptr);
    // The unknown effect leaves an entry without a unit, here and in patch.racks, so the delay
    // keeps position 2 and the slot that names it still finds it.
    EXPECT_EQ (context.rackUnits[0][1], nullptr);
    ASSERT_NE (context.rackUnits[0][2], nullptr);
    ASSERT_EQ (patch.racks[0].size(), 3u);
    EXPECT_EQ (patch.racks[0][1].unit, nullptr);
    EXPECT_EQ (patch.modSlots[0].fxId, (std::int32_t) context.rackUnits[0][2]->id);
    EXPECT_EQ (patch.modSlots[0].source, modsrc::lfo1);
    EXPECT_EQ (patch.modSlots[0].auxSource, modsrc::velocity);
    // A target that is not found leaves fxId at 0 and adds a note; the import goes on.
    EXPECT_EQ (patch.modSlots[1].fxId, 0);
    EXPECT_TRUE (patch.notes.contains ("Modulation target not found: FXReverb.kParamWet"));

    // The splitter takes the next 2 + 1 entries of the flat list into its bands: reverb and delay,
    // then chorus. The compressor follows it on the main path, so five entries in the file become
    // two in the rack.
    const auto& bus1 = patch.racks[1];
    ASSERT_EQ (bus1.size(), 2u);
    ASSERT_EQ (bus1[0].bands.size(), 2u);
    EXPECT_EQ (bus1[0].bands[0].size(), 2u);
    EXPECT_EQ (bus1[0].bands[1].size(), 1u);
    EXPECT_EQ (bus1[1].unit->kind, FxType::Compressor);
}

TEST (SerumImport, RacksAreBoundedInDepthAndLength)
{
    // Each splitter claims one following entry, so the eight of them nest and the reverb would sit
    // at the bottom.
    std::vector<Value> nested;
    for (int i = 0; i < 8; ++i)
        nested.push_back (map ({ { "FXSplit", plain ({ { "kParamModuleCount1", Value (1) } }) } }));
    nested.push_back (map ({ { "FXReverb", plain ({}) } }));
    // If kMaxSerumRackEntries is raised past 150, this list has to grow with it for the length
    // check below to hold.
    std::vector<Value> longRack (150, map ({ { "FXDelay", plain ({}) } }));

    Patch patch;
    const auto document = map ({ { "FXRack0", map ({ { "FX", list (nested) } }) }, { "FXRack1", map ({ { "FX", list (longRack) } }) } });
    SerumImportContext context { document, patch, {}, {} };
    importSerumFxRack (context);

    int levels = 1;
    // Counts levels by following the first band of the first entry until a rack is empty or its
    // first entry has no bands. The outer rack is level 1, so the count starts there.
    for (const auto* rack = &patch.racks[0]; ! rack->empty() && ! (*rack)[0].bands.empty(); rack = &(*rack)[0].bands[0])
        ++levels;
    EXPECT_EQ (levels, kMaxSerumRackLevels);
    // Nine effects are in the file, eight splitters and the reverb; six positions stay without a
    // unit because they lie too deep.
    EXPECT_EQ (std::count (context.rackUnits[0].begin(), context.rackUnits[0].end(), nullptr), 6);
    EXPECT_EQ (patch.racks[1].size(), (std::size_t) kMaxSerumRackEntries);
    EXPECT_TRUE (patch.notes.contains ("Effect rack too deep: some effects left out"));
}

TEST (SerumImport, HyperDimensionUnisonRule)
{
    // The count is raised to the next one allowed: 2.2 gives 3, 5 gives 6 and 7 gives 8, while 3
    // stays. 0 becomes 1 and 12 becomes 8. The empty text means that kParamUnison is left out,
    // which gives 4.
    const std::pair<const char*, int> cases[] = { { "5", 6 }, { "7", 8 }, { "2.2", 3 }, { "0", 1 }, { "12", 8 }, { "3", 3 }, { "", 4 } };
    for (const auto& [text, expected] : cases)
    {
        Members params;
        if (*text != 0)
            params.emplace_back ("kParamUnison", Value (std::atof (text)));
        Patch patch;
        const auto document = map ({});
        SerumImportContext context { document, patch, {}, {} };
        // Calls the step for a single effect directly, without a rack around it. Position 5 in the
        // unit's values, read below, holds the unison count.
        const auto unit = importSerumEffect (context, map ({ { "FXHyperD", plain (params) } }));
        ASSERT_NE (unit, nullptr);
        EXPECT_EQ (unit->values[5].load(), (float) expected) << text;
    }
}

// -------------------------------------------------------------------------------- modulation

TEST (SerumImport, RepeatedPointModulationIsMergedWithANote)
{
    const auto shape = map ({ { "curveData", map ({ { "xVals", numbers ({ 0.0f, 0.5f, 1.0f }) },
                                                    { "yVals", numbers ({ 0.0f, 1.0f, 0.0f }) } }) } });
    // 50000 copies of one assignment: one is kept, and the other 49999 are counted in a single
    // note instead of getting one each.
    std::vector<Value> assignments (50'000, map ({ { "busID", Value (2) }, { "lfoID", Value (0) }, { "pointID", Value (1) },
                                                   { "target", Value (1) } }));
    const auto patch = importDocument (map ({ { "LFO0", shape }, { "lfoPointModAssignments", list (std::move (assignments)) } }));
    EXPECT_EQ (patch.pointMods, (std::vector<PointMod> { { 2, 0, 1, 1 } }));
    EXPECT_TRUE (patch.notes.contains ("Point modulation: 49999 repeated or excess assignments left out (at most 256 a bus, 1024 in all)"))
        << patch.notes.joinIntoString ("\n");
}

TEST (SerumImport, LfoShapesPointModulationAndSlots)
{
    // The shape has four points, so the valid point indices are 0 to 3; the checks on loop back
    // and on point assignments depend on that.
    const auto shape = [] (Value loopback)
    {
        return map ({ { "curveData", map ({ { "xVals", numbers ({ 0.0f, 0.3f, 0.6f, 1.0f }) },
                                            { "yVals", numbers ({ 0.0f, 1.0f, 0.0f, 1.0f }) },
                                            { "loopbackPointNum", std::move (loopback) } }) } });
    };
    const auto patch = importDocument (map ({
        { "LFO0", shape (Value (3)) },
        { "LFO1", shape (Value (2)) },
        { "LFO2", shape (Value (-5)) },
        { "LFOPointModBus3", plain ({ { "kParamValue", Value (1.7) } }) },
        { "lfoPointModAssignments", list ({ map ({ { "busID", Value (1) }, { "lfoID", Value (0) }, { "pointID", Value (3) } }),
                                            map ({ { "busID", Value (1) }, { "lfoID", Value (0) }, { "pointID", Value (4) } }),
                                            map ({ { "busID", Value (1) }, { "lfoID", Value (0) }, { "pointID", Value (1) },
                                                   { "lfoType", Value (1) } }) }) },
        { "Macro2", map ({ { "name", Value ("Tone") } }) },
        { "ModSlot0", map ({ { "source", numbers ({ 41.0f }) } }) },
        { "ModSlot1", map ({ { "plainParams", map ({ { "kParamMainCurveData", Value (1) }, { "kParamAmount", Value (50) } }) },
                             { "source", numbers ({ 2.0f }) }, { "destModuleTypeString", Value ("Oscillator") },
                             { "destModuleID", Value (3) }, { "destModuleParamName", Value ("kParamEnable") },
                             { "flex", list ({ map ({ { "xVals", numbers ({ 0.0f, 0.2f, 0.4f, 0.7f, 1.0f }) },
                                                      { "yVals", numbers ({ 1.0f, 0.5f, 0.5f, 0.2f, 0.0f }) } }) }) } }) },
        { "ModSlot2", map ({ { "source", numbers ({ 25.0f }) }, { "destModuleTypeString", Value ("Macro") },
                             { "destModuleID", Value (2) }, { "destModuleParamName", Value ("kParamValue") } }) },
        { "ModSlot3", map ({ { "source", numbers ({ 1.0f }) }, { "destModuleTypeString", Value ("LFOPointModBus") },
                             { "destModuleID", Value (3) }, { "destModuleParamName", Value ("anything") } }) },
        { "ModSlot4", map ({ { "source", numbers ({ 1.0f }) }, { "destModuleTypeString", Value ("Env") }, { "destModuleID", Value (9) },
                             { "destModuleParamName", Value ("kParamAttack") } }) },
        { "ModSlot5", map ({ { "source", numbers ({ 1.0f }) }, { "destModuleTypeString", Value ("Lyre") } }) },
    }));

    // Loopback point 3 is the last point, with nothing after it to loop, and -5 is outside the
    // shape, so both become -1. Point 2 is kept as it is.
    EXPECT_EQ (patch.lfoLoopBack[0], -1);
    EXPECT_EQ (patch.lfoLoopBack[1], 2);
    EXPECT_EQ (patch.lfoLoopBack[2], -1);
    EXPECT_EQ (patch.lfoShapes[0].points.size(), 4u);
    // The document counts buses from 0 and the parameter ids count from 1, so LFOPointModBus3 is
    // pointBus4. Its value of 1.7 is limited to 1.
    EXPECT_EQ (patch.getParam (ModuleType::global, 0, paramIndex (ModuleType::global, "pointBus4")), 1.0f);
    // One of the three assignments is left: point 4 does not exist in a shape of four points, and
    // the one with lfoType 1 is left out too.
    ASSERT_EQ (patch.pointMods.size(), 1u);
    EXPECT_EQ (patch.pointMods[0].point, 3);
    EXPECT_EQ (patch.macroNames[2], "Tone");
    // A macro that the document does not name is called by its number, counted from 1.
    EXPECT_EQ (patch.macroNames[3], "Macro 4");

    const auto& registry = paramRegistry();
    // Source 41 has no counterpart in the patch, so the slot gets no source and a note says why.
    EXPECT_EQ (patch.modSlots[0].source, modsrc::none);
    EXPECT_TRUE (patch.notes.contains ("Clip / arp note-attribute modulation is not supported yet"));
    EXPECT_EQ (patch.modSlots[1].source, modsrc::env1);
    // Oscillator 3 is the noise oscillator, which is a module type of its own here with a single
    // instance 0; kParamEnable is its parameter 0.
    EXPECT_EQ (patch.modSlots[1].dest, registry.valueIndex (ModuleType::noise, 0, 0));
    EXPECT_TRUE (patch.modSlots[1].curveOn);
    EXPECT_EQ (patch.modSlots[1].curve.points.size(), 5u);
    EXPECT_EQ (param (patch, ModuleType::mod, 1, "amount"), 50.0f);
    EXPECT_EQ (patch.modSlots[2].source, modsrc::macro1);
    EXPECT_EQ (patch.modSlots[2].dest, registry.valueIndex (ModuleType::macro, 2, 0));
    // For a point bus the parameter name of the target does not matter: "anything" still leads to
    // the value of the bus.
    EXPECT_EQ (patch.modSlots[3].dest, registry.valueIndex (ModuleType::global, 0, paramIndex (ModuleType::global, "pointBus4")));
    // Env 9 does not exist and Lyre is not supported; in both slots the destination is -1.
    EXPECT_EQ (patch.modSlots[4].dest, -1);
    EXPECT_EQ (patch.modSlots[5].dest, -1);
    EXPECT_TRUE (patch.notes.contains ("Modulation of Lyre is not supported yet"));
    EXPECT_EQ (ignoredNote (patch), "");
}

// -------------------------------------------------------------------------------- sequencers

TEST (SerumImport, ArpeggiatorAndClipSettings)
{
    // An empty document shows the defaults: arp off, slot 0 and the full key range.
    const auto empty = importDocument (Value::map());
    EXPECT_EQ (param (empty, ModuleType::global, 0, "arpOn"), 0.0f);
    EXPECT_EQ (empty.sequencer.activeArp, 0);
    EXPECT_EQ (empty.sequencer.arpKeyMin, 0);
    EXPECT_EQ (empty.sequencer.arpKeyMax, 127);
    EXPECT_EQ (empty.sequencer.arpOctave, -1);

    // 14 and -3 are limited to the slots 0 to 11, and 2.9 loses its fraction instead of being
    // rounded.
    for (const auto& [clipId, expected] : { std::pair { 14.0, 11 }, { -3.0, 0 }, { 2.9, 2 } })
        EXPECT_EQ (importDocument (map ({ { "Arp0", plain ({ { "kParamActiveClipID", Value (clipId) } }) } })).sequencer.activeArp,
                   expected);
    // The selected clip is stored as a fraction of the range and not as an index, so 0.5 becomes
    // slot 6.
    EXPECT_EQ (importDocument (map ({ { "ClipPlayer", map ({ { "kUIParamSelectedClip", Value (0.5) } }) } })).sequencer.selectedClip, 6);

    const auto patch = importDocument (map ({
        { "ClipPlayer0", plain ({ { "kParamEnabled", Value (1) } }) },
        { "ArpClip3", map ({ { "plainParams", map ({ { "kParamGate", Value (500) }, { "kParamOffset", Value (-2.5) },
                                                     { "kParamTransposeRange", Value (40) } }) },
                             { "clip", map ({ { "regionStartBeats", Value (2) } }) } }) },
        { "MidiClip0", map ({ { "plainParams", map ({ { "kParamPlaybackModeTime", Value (20) }, { "kParamBeatSync", Value (0) } }) },
                              { "clip", map ({ { "regionStartBeats", Value (2) }, { "regionEndBeats", Value (1) },
                                               { "notes", list ({ map ({ { "noteNum", Value (200) } }) }) } }) } }) },
        { "MidiClip1", plain ({ { "kParamPlaybackModeTime", Value (-1) }, { "kParamBeatSync", Value (0) } }) },
    }));
    // Gate 500 is limited to 200 and range 40 to 8, and offset -2.5 rounds away from zero to -3.
    // The retrigger rate is not in the document, so 7 is the value used in its absence.
    const auto& arp = patch.sequencer.arps[3];
    EXPECT_EQ (arp.gate, 200.0f);
    EXPECT_EQ (arp.offset, -3);
    EXPECT_EQ (arp.range, 8);
    EXPECT_EQ (arp.retrigRate, 7);
    EXPECT_EQ (arp.patternLength, 2.0);
    const auto& clip = patch.sequencer.clips[0];
    // The times 20 and -1, both given with beat sync off, end up at the limits of 64 and 0.25.
    EXPECT_EQ (clip.playModeTime, 64.0);
    EXPECT_EQ (clip.regionStart, 2.0);
    // The given end of 1 lies before the start of 2, so the end is moved to 0.0625 after the
    // start, which keeps the region from being empty.
    EXPECT_EQ (clip.regionEnd, 2.0625);
    ASSERT_EQ (clip.notes.size(), 1u);
    EXPECT_EQ (clip.notes[0].note, 127);
    EXPECT_EQ (patch.sequencer.clips[1].playModeTime, 0.25);
    EXPECT_EQ (param (patch, ModuleType::global, 0, "clipOn"), 1.0f);
    // Messages count clips from 1. Both clips have beat sync off, but MidiClip1 holds no notes and
    // no message is added for it.
    EXPECT_TRUE (patch.notes.contains ("Clip 1 plays at a free (Hz) rate: approximated with the synced speed"));
    EXPECT_FALSE (patch.notes.contains ("Clip 2 plays at a free (Hz) rate: approximated with the synced speed"));
}

TEST (SerumImport, ClipNotes)
{
    const auto clip = map ({ { "notes", list ({
        map ({ { "timeStamp", Value (1.0) }, { "length", Value (0) }, { "noteNum", Value (-40) } }),
        map ({ { "timeStamp", Value ((double) kNaN) }, { "strumType", Value ("Down") }, { "attributes", numbers ({ 0.3f }) } }),
        map ({ { "timeStamp", Value (1.0) }, { "strumType", Value ("down") }, { "attributes", numbers ({ 1.4f }) } }),
        Value (5),
    }) } });

    // With true the notes are read as an arp pattern, limited to -24 to 24 and with velocity 0.5
    // where none is given. With false they are clip notes, limited to 0 to 127 and with velocity
    // 0.787.
    const auto pattern = importSerumClipNotes (&clip, true);
    ASSERT_EQ (pattern.size(), 4u);
    // Sorted by start, equal starts in file order: the NaN start and the plain member start at 0.
    EXPECT_EQ (pattern[0].strumKind, 2);
    // The single attribute sets both the strum amount and the velocity.
    EXPECT_FLOAT_EQ (pattern[0].strumAmount, 0.3f);
    EXPECT_FLOAT_EQ (pattern[0].velocity, 0.3f);
    EXPECT_EQ (pattern[1].velocity, 0.5f);
    // This is the first entry of the list, sorted behind the two that start at 0. Its length of 0
    // is raised to 0.001 and its note of -40 to -24.
    EXPECT_EQ (pattern[2].length, 0.001);
    EXPECT_EQ (pattern[2].note, -24);
    // Strum names are matched with their case: "Down" gives 2, while "down" is not recognised and
    // gives 1. The velocity of 1.4 is limited to 1.
    EXPECT_EQ (pattern[3].strumKind, 1);
    EXPECT_EQ (pattern[3].velocity, 1.0f);

    const auto notes = importSerumClipNotes (&clip, false);
    EXPECT_FLOAT_EQ (notes[1].velocity, 0.787f);
    EXPECT_EQ (notes[2].note, 0);
    EXPECT_TRUE (importSerumClipNotes (nullptr, false).empty());
}

TEST (SerumImport, FixedParameterPositions)
{
    // Pins parameters to their positions, so that inserting one in front of them is noticed here.
    // Code that uses a bare index, as the slot test above does with parameter 0 of the noise
    // module, would otherwise read a different parameter.
    const std::tuple<ModuleType, int, const char*> fixed[] = {
        { ModuleType::osc, 0, "enable" },     { ModuleType::osc, 1, "type" },    { ModuleType::osc, 115, "msRandPhase" },
        { ModuleType::lfo, 9, "type" },       { ModuleType::global, 41, "arpOn" }, { ModuleType::global, 42, "clipOn" },
        { ModuleType::global, 43, "pointBus1" }, { ModuleType::noise, 0, "enable" },
    };
    for (const auto& [module, index, id] : fixed)
        EXPECT_STREQ (moduleInfo (module).specs[index].id, id);
    // A source number without a counterpart, such as 61, maps to none.
    EXPECT_EQ (mapSerumModSource (38), modsrc::fixed);
    EXPECT_EQ (mapSerumModSource (60), modsrc::noteOnRandDiscrete);
    EXPECT_EQ (mapSerumModSource (61), modsrc::none);
}

TEST (SerumImport, EmbeddedSfzIsTriedAgainstEachMultisampleFolder)
{
    const test::CleanHome home;
    auto& content = ContentLocations::instance();
    const auto folders = content.foldersFor (ContentKind::Multisamples);
    // A second folder is needed, because the sample is placed there and not in the first.
    ASSERT_GE (folders.size(), 2);
    // Keys exists in the first folder but has no c3.wav, so the import has to go on to the second
    // folder to find the sample.
    ASSERT_TRUE (folders[0].getChildFile ("Keys").createDirectory());
    ASSERT_TRUE (test::writeSineWav (folders[1].getChildFile ("Keys/c3.wav"), 500, 44100.0));
    const auto outside = test::makeTempFolder ("serum-sfz");
    ASSERT_TRUE (test::writeSineWav (outside.getChildFile ("far.wav"), 500, 44100.0));

    const auto oscillator = [] (const std::string& sfz)
    {
        // embedded_sfz carries the instrument text itself, while sfzPathRelative gives the folder
        // its sample paths start from: Keys, so c3.wav is looked up as Keys/c3.wav.
        return map ({ { "Oscillator0", map ({ { "plainParams", map ({ { "kParamEnable", Value (1) }, { "kParamType", Value ("kOsc_MultiSample") } }) },
                                              { "MultiSampleOsc0", map ({ { "plainParams", map ({ { "kParamRandomPhase", Value (30) } }) },
                                                                          { "sfzPathRelative", Value ("Keys\\Keys.sfz") },
                                                                          { "embedded_sfz", Value (sfz) } }) } }) } });
    };

    auto patch = importDocument (oscillator ("<region> sample=c3.wav"));
    const auto& source = patch.oscSources[0];
    ASSERT_NE (source.multisample, nullptr);
    EXPECT_EQ (source.multisample->regions.size(), 1u);
    // The name is the last part of the path without its extension, with the backslash taken as a
    // separator.
    EXPECT_EQ (source.multisampleRef.name, "Keys");
    EXPECT_EQ (source.sfzText, "<region> sample=c3.wav");
    EXPECT_TRUE (patch.notes.isEmpty()) << patch.notes.joinIntoString ("|"); // the first folder's miss is not reported
    // kParamRandomPhase of the multisample module is written to both parameters.
    EXPECT_EQ (param (patch, ModuleType::osc, 0, "randPhase"), 30.0f);
    EXPECT_EQ (param (patch, ModuleType::osc, 0, "msRandPhase"), 30.0f);

    // A sample path that leaves the content folders counts as missing.
    patch = importDocument (oscillator ("<region> sample=" + outside.getChildFile ("far.wav").getFullPathName().toStdString()));
    // Either no instrument or one without regions is accepted here, but the note that follows is
    // required.
    EXPECT_TRUE (patch.oscSources[0].multisample == nullptr || patch.oscSources[0].multisample->regions.empty());
    EXPECT_TRUE (patch.notes.contains ("Multisample not found: Keys\\Keys.sfz"));

    outside.deleteRecursively();
    folders[0].getChildFile ("Keys").deleteRecursively();
    folders[1].getChildFile ("Keys").deleteRecursively();
}

} // namespace serumImportTests

/*
 * Checks the conversion of a Nemra patch to a Vital preset and back. A test builds a patch,
 * changes parameters through one accessor, exports to a JSON document in memory and compares
 * settings and collected notes with expected numbers. The round-trip tests send the document
 * through its JSON text into the importer, export again and ask that the values stay put. Some
 * tests also render audio, since settings can match a table while the sound does not. The tests
 * share helpers but no patches.
 */
#include <gtest/gtest.h>

#include "convert/ConvertHelpers.h"
#include "convert/ExportPreparation.h"
#include "convert/vital/VitalCompressor.h"
#include "convert/vital/VitalDistortion.h"
#include "convert/vital/VitalExport.h"
#include "convert/vital/VitalFilters.h"
#include "convert/vital/VitalImport.h"
#include "convert/vital/VitalReaders.h"
#include "convert/vital/VitalWavetable.h"
#include "engine/EngineConfig.h"
#include "engine/OfflineRender.h"
#include "engine/sample/SampleBuffer.h"
#include "engine/sample/SampleImport.h"
#include "engine/VoiceModulation.h"
#include "engine/sample/Wavetable.h"
#include "factory/PatchKit.h"
#include "fx/DistortionFx.h"
#include "fx/FxFactory.h"
#include "fx/FxUnit.h"
#include "model/ContentLocations.h"
#include "tests/convert/ExportTestSupport.h"
#include "tests/ProcessState.h"
#include "tests/TestSupport.h"
#include "tests/convert/vital/VitalTestSupport.h"
#include "tools/RandomSound.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

namespace vitalExportTests
{

using namespace nemra;
using namespace nemra::test;

namespace
{

constexpr ModuleType osc = ModuleType::osc;
constexpr ModuleType filt = ModuleType::filt;
constexpr ModuleType env = ModuleType::env;
constexpr ModuleType lfo = ModuleType::lfo;
constexpr ModuleType route = ModuleType::route;
constexpr ModuleType global = ModuleType::global;

// Hands out a reference into the patch, so the tests both read and assign parameters through it.
// Instances count from 0: oscillator A, LFO 1 and macro 1 are all instance 0. Among the route
// module's instances, 0 to 2 belong to the oscillators and 3 to the noise. The reference must not
// outlive the patch.
float& at (Patch& p, ModuleType m, int instance, const char* id)
{
    return patchParam (p, m, instance, id);
}

// Notes are added to the caller's list, which is not emptied first: a test that reuses a list has
// to clear it, or it sees the notes of both exports.
juce::var exportDocument (const Patch& p, juce::StringArray& notes)
{
    return vitalPresetDocument (p, notes);
}

// For tests that look at the document alone; the notes are dropped with the local list.
juce::var exportDocument (const Patch& p)
{
    juce::StringArray notes;
    return vitalPresetDocument (p, notes);
}

// Asks for a double, not just for a number: an integer fails here even where its value is right,
// and so does a missing key, which reads as a void value. The check does not stop the test, so
// after a failure the returned number may be a plain 0.
double setting (const juce::var& document, const juce::String& key)
{
    const auto& v = document["settings"][juce::Identifier (key)];
    EXPECT_TRUE (v.isDouble()) << key;
    return v;
}

// JUCE keeps an object's properties in the order they were set, so the joined names also test the
// order in which the export writes them. Anything that is not an object gives an empty list.
juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    if (auto* o = object.getDynamicObject())
        for (const auto& property : o->getProperties())
            keys.add (property.name.toString());
    return keys;
}

// Builds a table whose samples tell where they came from: the frame adds 1/256 per step and the
// position 1/65536, so sample 5 of frame 4 is 0.015625 + 0.0000763. Comparing the same position in
// two tables therefore shows which frame was picked. 2048 is the frame length throughout.
std::shared_ptr<const dsp::Wavetable> rampTable (int frames)
{
    std::vector<float> samples ((size_t) frames * 2048);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (float) (i / 2048) / 256.0f + (float) (i % 2048) / 65536.0f;
    return dsp::makeWavetableFromAudio (samples.data(), (int) samples.size(), 2048, 0, "Ramp");
}

/** The texts around their first difference. */
std::string firstDifference (const juce::String& a, const juce::String& b)
{
    const auto x = a.toStdString(), y = b.toStdString();
    // The four-iterator form of mismatch stops at the end of the shorter text, so texts that
    // differ only in length are handled too, with i at the shorter one's end.
    const auto i = (size_t) (std::mismatch (x.begin(), x.end(), y.begin(), y.end()).first - x.begin());
    // The offset is unsigned, so the subtraction is made only where it cannot wrap. The start does
    // not exceed i, which lies within both texts, so neither substr begins past its text's end. Up
    // to 80 characters before the difference and 40 from it on are shown.
    const size_t from = i > 80 ? i - 80 : 0;
    return x.substr (from, i + 40 - from) + "\n  vs\n" + y.substr (from, i + 40 - from);
}

// Goes through the JSON text rather than handing the object over, so the way numbers are printed
// and parsed is part of the round trip. A failed import is reported with its error but does not
// end the test.
Patch importDocument (const juce::var& document)
{
    Patch p;
    juce::String error;
    EXPECT_TRUE (importVitalJson (toJson (document, true), "Round trip", p, error)) << error;
    return p;
}

} // namespace

TEST (VitalExport, DefaultSettingsTable)
{
    const auto& table = vitalDefaultSettings();
    ASSERT_EQ (table.size(), 775u);
    // Strictly rising keys rule out duplicates as well as disorder. The document test further down
    // compares the settings with this table row by row, so the order here is also the order of the
    // file.
    for (size_t i = 1; i < table.size(); ++i)
        ASSERT_LT (table[i - 1].first, table[i].first) << table[i].first;

    // The literals with an f are single-precision numbers widened to double, and the comparison is
    // exact: a row holding 0.70710678 as a double would fail against 0.70710677f.
    const std::pair<const char*, double> values[] = {
        { "volume", 5473.0405f },     { "sample_level", 0.70710677f }, { "osc_1_on", 1 },      { "osc_2_on", 0 },
        { "osc_1_destination", 0 },   { "osc_2_destination", 1 },      { "osc_3_destination", 3 }, { "env_6_release", 0.5476f },
        { "lfo_8_tempo", 7 },         { "random_4_tempo", 8 },         { "modulation_64_stereo", 0 }, { "polyphony", 8 },
        { "osc_3_unison_detune", 4.472136f }, { "flanger_phase_offset", 0.33333334f }, { "macro_control_4", 0 },
    };
    for (const auto& [key, value] : values)
    {
        const auto it = std::find_if (table.begin(), table.end(), [&] (const auto& row) { return row.first == key; });
        ASSERT_NE (it, table.end()) << key;
        EXPECT_EQ (it->second, value) << key;
    }

    // A number JSON cannot hold writes the key's default.
    auto* settings = new juce::DynamicObject();
    // The var takes a reference to the counted object, which keeps it alive for the calls below
    // and frees it at the end of the test; the raw pointer alone would do neither.
    juce::var keep (settings);
    settings->setProperty ("volume", 1.0);
    // The key holds 1.0 at this point, so a call that merely left it alone would be caught. NaN
    // and infinity are tried apart, since a check for one does not have to catch the other.
    setVitalSetting (*settings, "volume", std::nan (""));
    EXPECT_EQ ((double) settings->getProperty ("volume"), (double) 5473.0405f);
    setVitalSetting (*settings, "volume", HUGE_VAL);
    EXPECT_EQ ((double) settings->getProperty ("volume"), (double) 5473.0405f);
}

TEST (VitalExport, DocumentOfASilentSound)
{
    const test::CleanHome home;
    auto sound = silentSound();
    sound.name = "Silent";
    sound.author = "Me";
    sound.category = "Pad";
    // Macro instance 1 is the second macro, so its name has to turn up as macro2 and its 40
    // percent as macro_control_2 at 0.4.
    setMacro (sound, 1, "Cutoff", 40.0f);
    const auto file = vitalFolder().getChildFile ("Nemra Vital Bank").getChildFile ("Presets").getChildFile ("Silent.vital");
    juce::StringArray notes;
    juce::String error;
    ASSERT_TRUE (exportVitalPreset (sound, file, notes, error)) << error;
    EXPECT_TRUE (notes.isEmpty()) << notes.joinIntoString ("|");
    EXPECT_EQ (vitalFolder(), ContentLocations::instance().userFolder().getSiblingFile ("Vital"));

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto text = bytes.toString();
    // The start is checked as raw text because a parser would hide what matters here: the space
    // after colons and commas, the single line, and the macro names standing first.
    EXPECT_TRUE (text.startsWith ("{\"macro1\": \"Macro 1\", \"macro2\": \"Cutoff\", \"macro3\": \"Macro 3\""));
    EXPECT_FALSE (text.containsChar ('\n'));
    EXPECT_FALSE (text.contains ("null"));

    const auto document = test::parseJson (text);
    EXPECT_EQ (keysOf (document).joinIntoString (" "),
               "macro1 macro2 macro3 macro4 tuning author comments preset_name preset_style synth_version settings");
    EXPECT_EQ (document["preset_name"].toString() + document["author"].toString() + document["preset_style"].toString(), "SilentMePad");
    EXPECT_EQ (document["synth_version"].toString(), "1.5.5");
    EXPECT_EQ (toJson (document["tuning"], true),
               "{\"default\": true, \"mapping_name\": \"\", \"reference_midi_note\": 0.0, \"scale\": [0.0, 1.0, 2.0, 3.0, 4.0, 5.0, "
               "6.0, 7.0, 8.0, 9.0, 10.0, 11.0, 12.0], \"scale_start_midi_note\": 60, \"tuning_name\": \"\"}");

    // The settings: the defaults' keys in their order, then the six lists and objects.
    const auto keys = keysOf (document["settings"]);
    // 775 default rows plus the six entries that follow them. The count is asserted first because
    // the loop below indexes the keys by table row.
    ASSERT_EQ (keys.size(), 781);
    const auto& table = vitalDefaultSettings();
    for (int i = 0; i < 775; ++i)
        ASSERT_EQ (keys[i], juce::String (table[(size_t) i].first)) << i;
    EXPECT_EQ (keys.joinIntoString (" ", 775, 6), "custom_warps random_values wavetables lfos modulations sample");
    // Keys sort by character code, where the digit 0 comes before the underscore, so modulation_10
    // stands ahead of modulation_1. Sorting by number would break the order of the file.
    EXPECT_LT (keys.indexOf ("modulation_10_amount"), keys.indexOf ("modulation_1_amount"));
    EXPECT_EQ (setting (document, "macro_control_2"), (double) 0.4f); // Vital keeps single precision

    const auto& settings = document["settings"];
    EXPECT_EQ (settings["custom_warps"].size(), 3);
    EXPECT_EQ (settings["custom_warps"][0]["name"].toString(), "Triangle");
    EXPECT_EQ (toJson (settings["random_values"], true), "[{\"seed\": 4}, {\"seed\": 4}, {\"seed\": 4}]");
    EXPECT_EQ (settings["wavetables"].size(), 3);
    EXPECT_EQ (settings["lfos"].size(), 8);
    ASSERT_EQ (settings["modulations"].size(), 64);
    // All 64 slots are written even though the sound has no route; a free slot holds two empty
    // strings rather than being left out.
    EXPECT_EQ (toJson (settings["modulations"][63], true), "{\"source\": \"\", \"destination\": \"\"}");

    // Nothing supplied a sample: one second of white noise from JUCE's generator seeded with 4.
    const auto& sample = settings["sample"];
    EXPECT_EQ (keysOf (sample).joinIntoString (" "), "samples length sample_rate name");
    EXPECT_EQ ((int) sample["length"], 44100);
    EXPECT_TRUE (sample["sample_rate"].isInt());
    EXPECT_EQ (sample["name"].toString(), "White Noise");
    const auto noise = decodeVitalBase64 (sample["samples"].toString());
    // One second of 16-bit mono: 44100 samples at two bytes each.
    ASSERT_EQ (noise.getSize(), 88200u);
    // The generator is rebuilt step by step to pin the bytes: a 48-bit state, its upper 32 bits
    // read as a fraction, and the fraction spread from -32000 to 32000. From the seed 4 the first
    // state is 100859615679, its upper part 1538995, the fraction 0.000358 and the value
    // -31977.07, which the cast cuts to -31977.
    std::uint64_t s = 4;
    for (int i = 0; i < 3; ++i)
    {
        s = (s * 0x5deece66dULL + 11) & ((1ULL << 48) - 1);
        const float r = std::min ((float) (std::uint32_t) (s >> 16) / 4294967296.0f, 0.99999988f);
        // fma rounds once, after the sum. A product and a sum rounded apart could land on the
        // other side of a whole number, and the cast would then cut to a different sample.
        const auto expected = (std::int16_t) std::fma (2.0f * r, 32000.0f, -32000.0f);
        // Samples are stored low byte first. They are put together by hand so that the check does
        // not depend on the byte order of the machine it runs on.
        const auto* b = static_cast<const std::uint8_t*> (noise.getData()) + 2 * i;
        EXPECT_EQ ((std::int16_t) (b[0] | (b[1] << 8)), expected) << i;
    }

    // The file opens as a Vital preset.
    Patch back;
    ASSERT_TRUE (importVitalPreset (file, back, error)) << error;
    EXPECT_EQ (back.macroNames[1], "Cutoff");
    // Two levels above the file is the bank folder, so this removes the folders made for the
    // export along with the preset.
    file.getParentDirectory().getParentDirectory().deleteRecursively();
}

// One parameter per row on an otherwise silent sound. The volume is a square: 83 x 83 = 6889 at
// the top, 0 at the bottom. The glide time is a power of two, so 0.5 becomes -1, while 0.002 lands
// on -10 rather than on its own logarithm of -8.97. Polyphony stops at 32, and mono writes a
// single voice.
TEST (VitalExport, VoiceSettings)
{
    struct Case
    {
        const char* id;
        float value;
        const char* key;
        double expected;
    };
    const Case cases[] = {
        { "masterVol", 0.0f, "volume", 0.0 },          { "masterVol", 1.0f, "volume", 6889.0 },
        { "portaTime", 0.002f, "portamento_time", -10.0 }, { "portaTime", 0.5f, "portamento_time", -1.0 },
        { "poly", 64.0f, "polyphony", 32.0 },          { "poly", 3.0f, "polyphony", 3.0 },
        { "mono", 1.0f, "polyphony", 1.0 },            { "bendUp", 7.0f, "pitch_bend_range", 7.0 },
        { "legato", 1.0f, "legato", 1.0 },
        // The import plays a main volume past its top on the voices' amp above its middle.
        { "amp", 0.7f, "volume", 5458.46 },            { "amp", 0.3f, "volume", 5035.15 },
    };
    for (const auto& c : cases)
    {
        auto p = silentSound();
        at (p, global, 0, c.id) = c.value;
        // The string_view compares characters; comparing the pointers would depend on whether
        // equal literals share storage. The amp rows get the looser 0.01 because their expected
        // volumes are given to two decimals.
        EXPECT_NEAR (setting (exportDocument (p), c.key), c.expected, c.id == std::string_view ("amp") ? 0.01 : 1.0e-9) << c.id << " " << c.value;
    }
}

TEST (VitalExport, WavetableObjects)
{
    const auto big = rampTable (256);
    auto object = writeVitalWavetable (big.get(), "Ramp");
    EXPECT_EQ (keysOf (object).joinIntoString (" "), "name author full_normalize remove_all_dc version groups");
    const auto& component = object["groups"][0]["components"][0];
    EXPECT_EQ (toJson (component, true).upToFirstOccurrenceOf ("\"keyframes\"", false, false),
               "{\"type\": \"Wave Source\", \"interpolation\": 1, \"interpolation_style\": 1, ");
    const auto& keys = component["keyframes"];
    ASSERT_EQ (keys.size(), 64);
    // Frame and position are both derived from the key's index and rounded separately: key 8 takes
    // frame 8 x 255 / 63 = 32.4, so 32, but stands at 8 x 256 / 63 = 32.5, so 33. Taking the
    // position from the rounded frame would give 32 instead.
    const std::pair<int, int> picks[] = { { 0, 0 }, { 1, 4 }, { 8, 32 }, { 62, 251 }, { 63, 255 } };
    const int positions[] = { 0, 4, 33, 252, 256 };
    for (size_t i = 0; i < std::size (picks); ++i)
    {
        const auto& key = keys[picks[i].first];
        EXPECT_TRUE (key["position"].isInt());
        EXPECT_EQ ((int) key["position"], positions[i]);
        const auto frame = decodeFrame (key);
        ASSERT_EQ (frame.size(), 2048u);
        // An exact comparison: the samples of a picked frame have to come through unchanged,
        // without rescaling or blending with a neighbouring frame.
        EXPECT_EQ (frame[5], big->frames[(size_t) picks[i].second * 2048 + 5]) << picks[i].first;
    }

    object = writeVitalWavetable (rampTable (2).get(), "Two");
    // With two frames nothing is thinned out, and the keys span the whole range: the last frame
    // lies at 256 here just as it does in the table of 256 frames.
    EXPECT_EQ ((int) object["groups"][0]["components"][0]["keyframes"][1]["position"], 256);
    EXPECT_EQ (object["groups"][0]["components"][0]["keyframes"].size(), 2);

    // Vital brings a table to full scale only where the table is there already, so that a table
    // short of it (or past it) plays and reads back at its own level.
    const struct { float amplitude; double offset; bool full; } scales[] = {
        { 1.0f, 0.0, true }, { 1.0f, 0.3, true }, { 0.97f, 0.0, false }, { 1.2f, 0.0, false },
    };
    for (const auto& c : scales)
    {
        // The second row carries a constant offset of 0.3, yet it counts as full scale and reads
        // back with a peak of 1.0, not 1.3. The offset is gone by the end of the trip and does not
        // count towards the level.
        auto frame = sineFrame (1, c.amplitude);
        for (auto& x : frame)
            x += (float) c.offset;
        const auto sine = dsp::makeWavetableFromAudio (frame.data(), 2048, 2048, 0, "Sine");
        object = writeVitalWavetable (sine.get(), "Sine");
        EXPECT_EQ ((bool) object["full_normalize"], c.full) << c.amplitude;
        juce::StringArray notes;
        const auto back = rebuildVitalWavetable (object, notes, "Osc A");
        ASSERT_NE (back, nullptr);
        EXPECT_NEAR (*std::max_element (back->frame (0), back->frame (0) + 2048), c.amplitude, 1.0e-6) << c.amplitude;
    }

    // Without a table the export still writes a playable object, a single-frame saw under the name
    // Nemra, instead of an empty one.
    object = writeVitalWavetable (nullptr, {});
    EXPECT_EQ (object["name"].toString(), "Nemra");
    const auto& saw = object["groups"][0]["components"][0]["keyframes"];
    ASSERT_EQ (saw.size(), 1);
    const auto data = saw[0]["wave_data"].toString();
    EXPECT_TRUE (data.startsWith ("AACAPwDAfz8AgH8/"));
    // 2048 floats are 8192 bytes. Base64 turns each started group of three bytes into four
    // characters, 2731 x 4 = 10924, and the two bytes in the last group call for one equals sign
    // at the end.
    EXPECT_EQ (data.length(), 10924);
    EXPECT_TRUE (data.endsWith ("="));
    EXPECT_EQ (decodeFrame (saw[0])[2047], -0.9990234375f);
}

// The three oscillators take different paths: A with unison and a warp that Vital lacks, sent out
// directly; B with a table position and a sync warp into filter 2; C with a sample into both
// filters. One document then shows the level, pitch, detune, destination and sample rules side by
// side, and later edits move the roles around.
TEST (VitalExport, Oscillators)
{
    auto p = silentSound();
    for (int i = 0; i < 3; ++i)
        at (p, osc, i, "enable") = 1;
    at (p, osc, 0, "unison") = 2;
    at (p, osc, 0, "uniBlend") = 75;
    at (p, osc, 0, "uniDetune") = 0.1f;
    at (p, osc, 0, "level") = 0.5f;
    at (p, osc, 0, "octave") = 1;
    at (p, osc, 0, "semi") = 2;
    at (p, osc, 0, "coarse") = -3;
    at (p, osc, 0, "pitchTrack") = 0;
    at (p, osc, 0, "warpMode") = 2; // Bend +
    at (p, route, 0, "dest") = 2;    // Direct
    p.oscSources[1].wavetable = rampTable (2);
    at (p, osc, 1, "wtPos") = 2;
    at (p, osc, 1, "warpMode") = 1; // Sync
    at (p, osc, 1, "warp") = 0.4f;
    at (p, route, 1, "dest") = 0;
    at (p, route, 1, "filterBal") = 80;
    at (p, route, 2, "dest") = 0;
    at (p, route, 2, "filterBal") = 0;
    for (int i : { 2 })
    {
        at (p, osc, i, "type") = 1;
        auto sample = std::make_shared<dsp::SampleBuffer>();
        // The second sample lies past full scale on purpose: it has to come back as -1.0, held at
        // the limit and not wrapped to the other sign, while 0.5 and 0.25 return exactly.
        sample->left = { 0.5f, -1.5f, 0.25f };
        sample->sampleRate = 48000.0;
        sample->name = "Hit";
        p.oscSources[(size_t) i].sample = sample;
    }

    juce::StringArray notes;
    auto document = exportDocument (p, notes);
    // Exactly one note: moving the sample oscillator to Vital's sample voice loses nothing here
    // and so goes unmentioned.
    EXPECT_EQ (notes, juce::StringArray ("Oscillator A: its warp has no Vital counterpart"));
    // Two own voices, panned apart, play 0.8073 of one voice's amplitude each; Vital's two play one
    // voice's power.
    const double factor = 1.0 / 0.8073;
    // Vital squares its level, so the export writes the root: 0.5 x 0.8073 = 0.4037, whose root is
    // 0.6353.
    EXPECT_NEAR (setting (document, "osc_1_level"), std::sqrt (0.5 / factor), 1.0e-6);
    EXPECT_EQ (setting (document, "osc_1_destination"), 4.0);
    EXPECT_EQ (setting (document, "osc_1_transpose"), 12.0 + 2.0 - 3.0 + 12.0); // keyboard off: an octave up
    EXPECT_EQ (setting (document, "osc_1_midi_track"), 0.0);
    // Vital's outer voices range x detune^2 cents off: the own 0.1^1.25 x 2 semitones.
    EXPECT_NEAR (2.0 * std::pow (setting (document, "osc_1_unison_detune"), 2.0), 200.0 * std::pow (0.1, 1.25), 1.0e-4);
    // This range is the factor 2 in the check above. Worked through, 0.1^1.25 is 0.0562, times 200
    // is 11.25 cents; divided by 2 that leaves 5.62, and its root, about 2.371, is the detune
    // written.
    EXPECT_EQ (setting (document, "osc_1_detune_range"), 2.0);
    EXPECT_EQ (setting (document, "osc_1_unison_blend"), 1.0);
    EXPECT_EQ (setting (document, "osc_1_distortion_type"), 0.0);
    EXPECT_EQ (setting (document, "osc_1_wave_frame"), 0.0); // a one-frame table
    EXPECT_EQ (setting (document, "osc_2_wave_frame"), (double) (256.0f / 255.0f));
    EXPECT_EQ (setting (document, "osc_2_destination"), 1.0);
    EXPECT_EQ (setting (document, "osc_2_distortion_type"), 1.0);
    // The stored amount is read through vitalWarpAmount instead of being compared with a constant,
    // so what is tested is that the export undoes that law at 0.4.
    EXPECT_NEAR (vitalWarpAmount (1, setting (document, "osc_2_distortion_amount")), 0.4, 1.0e-6);

    // The sample oscillator became Vital's sample voice and writes a saw table of its own.
    EXPECT_EQ (setting (document, "osc_3_on"), 0.0);
    EXPECT_EQ (setting (document, "sample_on"), 1.0);
    EXPECT_EQ (setting (document, "sample_destination"), 2.0);
    const auto& sample = document["settings"]["sample"];
    EXPECT_EQ (sample["name"].toString(), "Hit");
    EXPECT_EQ ((double) sample["sample_rate"], 48000.0);
    EXPECT_EQ (decodeVitalSamples (sample["samples"].toString()), (std::vector<float> { 0.5f, -1.0f, 0.25f }));
    EXPECT_EQ (document["settings"]["wavetables"][2]["name"].toString(), "Init");

    // A second sample oscillator is written as a saw; a disabled one writes its table and "on" only.
    p.oscSources[1].sample = p.oscSources[2].sample;
    // Vital has one sample voice, and the first sample oscillator in order gets it: now B takes
    // it, and C, which had it a moment ago, falls back to a saw. That is why osc_2 is off while
    // osc_3 is on.
    at (p, osc, 1, "type") = 1;
    at (p, osc, 0, "enable") = 0;
    at (p, osc, 0, "level") = 0.1f;
    notes.clear();
    document = exportDocument (p, notes);
    EXPECT_TRUE (notes.contains ("Oscillator C: this oscillator type is written as a saw")) << notes.joinIntoString ("|");
    EXPECT_EQ (setting (document, "osc_2_on"), 0.0);
    EXPECT_EQ (setting (document, "osc_3_on"), 1.0);
    EXPECT_EQ (setting (document, "osc_1_on"), 0.0);
    // A is disabled, so its new level of 0.1 is not written and the key keeps its default.
    EXPECT_EQ (setting (document, "osc_1_level"), (double) 0.70710677f);

    // The noise takes the sample voice only when no oscillator did.
    p = silentSound();
    at (p, ModuleType::noise, 0, "enable") = 1;
    at (p, ModuleType::noise, 0, "level") = 0.25f;
    document = exportDocument (p);
    EXPECT_NEAR (setting (document, "sample_level"), std::sqrt (0.25 / kVitalSampleOnNoiseLevel), 1.0e-7);
    EXPECT_EQ (setting (document, "sample_destination"), 3.0);
    // Guards against the noise's own samples being replaced by the stock ones that a silent sound
    // is given.
    EXPECT_NE (document["settings"]["sample"]["samples"], exportDocument (silentSound())["settings"]["sample"]["samples"]);

    // Its level comes back (where the import plays the sample on the noise: all three oscillators
    // play), past the filters and through a filter that changes the level.
    for (int i = 0; i < 3; ++i)
        at (p, osc, i, "enable") = 1;
    at (p, filt, 0, "enable") = 1;
    at (p, filt, 0, "reso") = 70;
    for (const float dest : { 1.0f, 0.0f })
    {
        at (p, route, 3, "dest") = dest;
        EXPECT_NEAR (patchParam (importDocument (exportDocument (p)), ModuleType::noise, 0, "level"), 0.25f, 1.0e-6f) << dest;
    }
}

TEST (VitalExport, GeneratedNoiseIsWrittenAsTheNoisePlays)
{
    // A noise of a generated type is written as a second of itself as the voices play it (at the
    // sound's quality, through its colour filter), so that Vital's sample and the import of it
    // play the noise's level and colour; a stereo spread is named. Measured over the held note:
    // the level (where the imported sample's playback loses up to 1 dB of a full-band noise's top
    // octave) and the level under 500 Hz (one pole), where it plays the noise exactly.
    const struct
    {
        int type;
        float colour, quality, stereo;
    } cases[] = {
        { 1, 50, 1, 0 }, { 2, 50, 1, 0 }, { 3, 20, 2, 0 }, { 4, 50, 0, 0 }, { 1, 30, 3, 40 }, { 0, 50, 1, 0 },
    };
    // Renders the patch and returns its level over the full band and below 500 Hz, in dB. Both are
    // sums and not means, so they carry meaning only as differences between renders measured
    // alike. The window runs from sample 14400 to 62400, which is 0.3 to 1.3 s of a note held for
    // 1.5 s, clear of its start and its end.
    const auto levels = [] (const Patch& p)
    {
        const auto audio = renderPatch (p, { { 48, 100.0f, 0.0, 1.5 } }, 1.5, 48000.0, 512, 120.0);
        // The coefficient of a one-pole low pass at 500 Hz: exp (-2 pi x 500 / 48000) is about
        // 0.937.
        const double a = std::exp (-2.0 * std::numbers::pi * 500.0 / 48000.0);
        double sum = 0.0, low = 0.0;
        for (int c = 0; c < audio.getNumChannels(); ++c)
        {
            double y = 0.0;
            for (int i = 0; i < 62400; ++i)
            {
                const double x = audio.getSample (c, i);
                // The filter runs from sample 0, long before the window opens, so its start from y
                // = 0 has died away by the time anything is summed. Moving this line into the
                // condition would put that settling into the measurement.
                y = a * y + (1.0 - a) * x;
                if (i >= 14400)
                {
                    sum += x * x;
                    low += y * y;
                }
            }
        }
        return std::pair { 10.0 * std::log10 (sum), 10.0 * std::log10 (low) };
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.type);
        auto p = makeInitPatch();
        // Init's oscillator is turned off so that the noise is all there is to measure.
        at (p, osc, 0, "enable") = 0;
        at (p, ModuleType::noise, 0, "enable") = 1;
        at (p, ModuleType::noise, 0, "level") = 0.5f;
        at (p, ModuleType::noise, 0, "noiseType") = (float) c.type;
        at (p, ModuleType::noise, 0, "colourFilter") = c.colour;
        at (p, ModuleType::noise, 0, "stereo") = c.stereo;
        at (p, global, 0, "quality") = c.quality;
        at (p, route, 3, "dest") = 1;
        juce::StringArray notes;
        const auto document = exportDocument (p, notes);
        // Types 0 and 1 share the name White. The stereo note is expected for the one row with a
        // spread above 0 and must be missing from the others, hence the comparison of two truth
        // values.
        EXPECT_EQ (document["settings"]["sample"]["name"].toString(),
                   juce::String (c.type == 2 ? "Pink" : c.type == 3 ? "Brown" : c.type == 4 ? "Geiger" : "White") + " Noise");
        EXPECT_EQ (notes.contains ("Noise: written in one channel (Vital's sample plays the same noise on both sides, without its stereo)"),
                   c.stereo > 0.0f);
        const auto [level, low] = levels (p);
        const auto [backLevel, backLow] = levels (importDocument (document));
        EXPECT_NEAR (backLevel, level, 1.1);
        EXPECT_NEAR (backLow, low, 0.5);
    }
}

TEST (VitalExport, NoiseTransposeStaysWithinVitals)
{
    // The import reads the noise's pitch as 0.5 + n / 376.8 below the middle: a pitch below
    // Vital's lowest transpose is written there, with a note.
    const struct { float pitch; double transpose; bool noted; } cases[] = {
        { 1.0f, 48, false }, { 0.5f, 0, false }, { 0.3727f, -48, false }, { 0.3f, -48, true }, { 0.0f, -48, true },
    };
    auto p = silentSound();
    at (p, ModuleType::noise, 0, "enable") = 1;
    at (p, ModuleType::noise, 0, "noiseType") = 0;
    auto sample = std::make_shared<dsp::SampleBuffer>();
    sample->left = { 0.5f, -0.5f, 0.25f };
    p.noiseSample = sample;
    // By the import's law a pitch of 0.3727 is 0.1273 x 376.8 = 47.97 semitones down, written as a
    // whole -48 and still in reach, so without a note. 0.3 would be 75.4 down and 0.0 would be
    // 188.4; both are held at -48 and noted.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.pitch);
        at (p, ModuleType::noise, 0, "pitch") = c.pitch;
        juce::StringArray notes;
        const auto document = exportDocument (p, notes);
        EXPECT_EQ (setting (document, "sample_transpose"), c.transpose);
        EXPECT_EQ (notes.contains ("Noise: its pitch below Vital's lowest sample transpose, written at -48 semitones"), c.noted)
            << notes.joinIntoString ("|");
    }
}

TEST (VitalExport, FiltersAndEnvelopes)
{
    struct Case
    {
        float hz;
        bool keyTrack;
        double cutoff;
    };
    // Cutoffs are note numbers, with 69 at 440 Hz. 20 Hz is note 15.49 and is written 28 higher
    // when the filter tracks the keyboard, giving 43.49. 20 kHz would pass 136 that way, and 5 Hz
    // without tracking lies under 8, so both are held at the ends of Vital's range.
    for (const auto& c : { Case { 20.0f, true, 43.49 }, Case { 20000.0f, true, 136.0 }, Case { 5.0f, false, 8.0 } })
    {
        auto p = silentSound();
        at (p, filt, 0, "enable") = 1;
        at (p, filt, 0, "freq") = hzToCutoff (c.hz);
        at (p, filt, 0, "keyTrack") = c.keyTrack ? 1.0f : 0.0f;
        EXPECT_NEAR (setting (exportDocument (p), "filter_1_cutoff"), c.cutoff, 0.01) << c.hz;
    }

    auto p = silentSound();
    at (p, osc, 0, "enable") = 1;
    at (p, filt, 1, "enable") = 1;
    at (p, filt, 1, "type") = (float) filterTypeByName ("Low 6");
    at (p, filt, 1, "reso") = 40;
    at (p, filt, 1, "freq") = hzToCutoff (440.0f);
    at (p, filt, 1, "drive") = 2.9f;
    // Balance 100 sends the oscillator wholly into filter 2, which is why that filter's level can
    // be made up in the oscillator's own level further down.
    at (p, route, 0, "filterBal") = 100;
    at (p, env, 0, "attack") = 16;
    at (p, env, 1, "sustain") = 0.5f;
    at (p, env, 1, "decCurve") = 70;
    juce::StringArray notes;
    const auto document = exportDocument (p, notes);
    EXPECT_EQ (notes, juce::StringArray ("Filter 2: Low 6 written as Vital's analog low pass"));
    EXPECT_EQ (setting (document, "filter_1_on"), 0.0);
    // Three settings that should each be 0 are added into one check. That works as long as none of
    // them can go negative and cancel another.
    EXPECT_EQ (setting (document, "filter_2_model") + setting (document, "filter_2_style") + setting (document, "filter_2_blend"), 0.0);
    EXPECT_NEAR (setting (document, "filter_2_drive"), 10.0, 1.0e-5); // 0.29 per dB of the analog model
    EXPECT_NEAR (setting (document, "filter_2_cutoff"), 69.0, 1.0e-4);

    // The resonance Vital needs to sound like the own one, and its level into the oscillator's.
    VitalFilterDesc low12;
    ASSERT_TRUE (ownFilterForVital (0, 0, 0.0, low12));
    const double r = setting (document, "filter_2_resonance");
    // Instead of expecting a fixed resonance, the test reads the written one back through the
    // calibration table at note 69 and asks for the own 40. A recalibrated table therefore does
    // not call for new numbers here.
    EXPECT_NEAR (vitalFilterTable (low12, vitalResonanceTable.data(), 69.0, r), 40.0, 0.01);
    const double db = vitalFilterTable (low12, vitalLevelTable.data(), 69.0, r);
    const double level = at (p, osc, 0, "level");
    // The filter's level at that resonance, db, is divided out of the oscillator's level. The
    // quotient is held between 0 and 1, as Vital cannot go louder, and its root is written because
    // Vital squares the level.
    EXPECT_NEAR (setting (document, "osc_1_level"), std::sqrt (std::clamp (level / std::pow (10.0, 0.05 * db), 0.0, 1.0)), 1.0e-6);

    // An attack is stored as its fourth root, 2^4 = 16, but a sustain as its square, 0.5 x 0.5 =
    // 0.25. The bend of a decay is written with its sign turned.
    EXPECT_EQ (setting (document, "env_1_attack"), 2.0);
    EXPECT_EQ (setting (document, "env_2_sustain"), 0.25);
    EXPECT_EQ (setting (document, "env_2_decay_power"), -dsp::bendToCurvature (70.0f));
    EXPECT_EQ (setting (document, "env_1_decay_power"), fitVitalEnvelopePower (1.0, 1, 50.0));
}

TEST (VitalExport, LfosAndEffects)
{
    auto p = silentSound();
    // The first four LFOs try the ends of the rate scales. Synced rates 0 and 100 reach tempo 1
    // and 12. Free rates are written as powers of two and held at the ends: 100 with rate10x is
    // 1000, whose logarithm is 9.97, yet 9 is written.
    at (p, lfo, 0, "beatSync") = 1;
    at (p, lfo, 0, "rate") = 0;
    at (p, lfo, 1, "beatSync") = 1;
    at (p, lfo, 1, "rate") = 100;
    at (p, lfo, 1, "triplets") = 1;
    at (p, lfo, 2, "beatSync") = 0;
    at (p, lfo, 2, "rate") = 0.001f;
    at (p, lfo, 3, "beatSync") = 0;
    at (p, lfo, 3, "rate") = 100;
    at (p, lfo, 3, "rate10x") = 1;
    at (p, lfo, 3, "mode") = 2;
    // LFO instance 8 has no place among Vital's eight LFOs and is written as random_1 instead.
    // With smoothing set it gets style 2, while random_2, from the untouched instance 9, gets
    // style 1.
    at (p, lfo, 8, "smooth") = 30;
    setLfoShape (p, 4, rampUpShape(), "Up");
    auto document = exportDocument (p);
    EXPECT_EQ (setting (document, "lfo_1_tempo"), 1.0);
    EXPECT_EQ (setting (document, "lfo_1_sync"), 1.0);
    EXPECT_EQ (setting (document, "lfo_2_tempo"), 12.0);
    EXPECT_EQ (setting (document, "lfo_2_sync"), 3.0);
    EXPECT_NEAR (setting (document, "lfo_3_frequency"), -6.966, 0.001);
    EXPECT_EQ (setting (document, "lfo_4_frequency"), 9.0);
    EXPECT_EQ (setting (document, "lfo_4_sync_type"), 2.0);
    EXPECT_EQ (setting (document, "random_1_style"), 2.0);
    EXPECT_EQ (setting (document, "random_2_style"), 1.0);
    EXPECT_EQ (document["settings"]["lfos"][4]["name"].toString(), "Up");
    EXPECT_EQ (document["settings"]["lfos"][5]["name"].toString(), "Nemra");

    // No effects: Vital's own order and every effect off.
    const char* const prefixes[] = { "chorus", "compressor", "delay", "distortion", "eq", "filter_fx", "flanger", "phaser", "reverb" };
    EXPECT_EQ (setting (document, "effect_chain_order"), 0.0);
    for (const char* prefix : prefixes)
        EXPECT_EQ (setting (document, juce::String (prefix) + "_on"), 0.0) << prefix;

    // Reverb then Delay (synced), a Distortion in a mode Vital lacks, and an effect Vital lacks.
    const auto add = [&p] (FxType kind)
    {
        auto unit = fx::createFx (kind, fx::nextFxId());
        p.racks[0].push_back ({ unit, {} });
        // The rack holds the same shared unit, so parameters set on the returned pointer still
        // count after the unit has been added.
        return unit;
    };
    add (FxType::Reverb);
    auto delay = add (FxType::Delay);
    setFxParamByName (*delay, "bpm", 1);
    setFxParamByName (*delay, "timeL", fx::syncedDelayTime (2.0));
    auto distortion = add (FxType::Distortion);
    setFxParamByName (*distortion, "mode", 0);   // Tube: its quiet gain read on the soft clip's knee
    setFxParamByName (*distortion, "drive", 85);
    setFxParamByName (*distortion, "enable", 0);
    add (FxType::Bode);
    juce::StringArray notes;
    document = exportDocument (p, notes);
    EXPECT_EQ (notes, juce::StringArray ("Bode has no Vital counterpart (left out, its level kept)"));
    // The chain order is one number that ranks a permutation of the nine effects listed in
    // prefixes. Each place counts the unused effects ahead of the chosen one and multiplies by a
    // falling factorial: reverb 8 x 8!, delay 2 x 7!, distortion 2 x 6!, so 322560 + 10080 + 1440
    // = 334080. The switched-off distortion still takes its place in the order.
    EXPECT_EQ (setting (document, "effect_chain_order"), 332640.0 + 2.0 * 720.0); // 8, 2, 3, then the rest
    EXPECT_EQ (setting (document, "reverb_on") + setting (document, "delay_on"), 2.0);
    EXPECT_EQ (setting (document, "distortion_on"), 0.0);
    EXPECT_EQ (setting (document, "distortion_type"), 0.0);
    EXPECT_NEAR (setting (document, "distortion_drive"),
                 20.0 * std::log10 (fx::DistortionFx::smallSignalGain (0, 85) * 0.25 * std::numbers::sqrt2 / 0.293), 1.0e-5);
    EXPECT_EQ (setting (document, "delay_sync"), 1.0);
    EXPECT_EQ (vitalTempoBeats ((int) setting (document, "delay_tempo")), 2.0);

    p.racks[0].clear();
    add (FxType::Reverb);
    add (FxType::Delay);
    EXPECT_EQ (setting (exportDocument (p), "effect_chain_order"), 332640.0);

    // Index 8 is one beat and a step down doubles it, so 128 beats is index 1. Lengths in between
    // round on the logarithm: 0.75 comes to 8.4 and 1.5 to 7.4, so 8 and 7. A 128th of a beat
    // would be 15 and is held at 12. Zero has no logarithm and falls back to 7.
    const std::pair<double, int> tempos[] = { { 128.0, 1 }, { 4.0, 6 }, { 1.0, 8 }, { 0.75, 8 }, { 1.5, 7 }, { 1.0 / 128.0, 12 }, { 0.0, 7 } };
    for (const auto& [beats, index] : tempos)
        EXPECT_EQ (vitalTempoIndex (beats), index) << beats;
}

TEST (VitalExport, WhatNemraDoesNotHearIsNotHeardAndWhatItSendsArrives)
{
    // Each case edits Init (a saw on oscillator A) and names keys of the document and notes it
    // must hold. Vital plays an oscillator with its on switch set, at its destination: 3 through
    // the effects, 4 past them; Vital's warps read an oscillator only while it is on.
    struct Case
    {
        const char* name;
        std::function<void (Patch&)> edit;
        std::vector<std::pair<const char*, double>> keys;
        std::vector<juce::String> notes;       // each among the notes
        double louder = -1.0;                 // dB the main volume stands above Init's, where not negative
    };
    // Builds an edit, not an effect: the unit is created when the edit runs, so a patch gets one
    // of its own with a new id. Rack 0 is the main chain, racks 1 and 2 are the buses.
    const auto unit = [] (int rack, FxType kind, std::vector<std::pair<const char*, float>> values = {})
    {
        return [=] (Patch& p)
        {
            auto u = fx::createFx (kind, fx::nextFxId());
            for (const auto& [id, value] : values)
                setFxParamByName (*u, id, value);
            p.racks[(size_t) rack].push_back ({ u, {} });
        };
    };
    // The order counts: a runs before b, so an edit that works on a unit already in the rack has
    // to be the second one.
    const auto both = [] (std::function<void (Patch&)> a, std::function<void (Patch&)> b)
    { return [=] (Patch& p) { a (p); b (p); }; };
    const auto set = [] (ModuleType m, int instance, const char* id, float value)
    { return [=] (Patch& p) { at (p, m, instance, id) = value; }; };
    // Acts on the last unit of the main rack, so it has to follow an edit that adds one; calling
    // back() on an empty rack is undefined.
    const auto bypassed = [] (Patch& p) { p.racks[0].back().unit->bypassed = true; };
    const auto toNone = set (route, 0, "dest", 3), toDirect = set (route, 0, "dest", 2);
    const auto send1 = set (route, 0, "bus1", 100), send2 = set (route, 0, "bus2", 100);
    // B's warp reads A's wave, so A has to stay on in Vital even when A itself is not to be heard.
    // The case that uses this with an output of None expects A on at level 0.
    const auto fmFromA = [] (Patch& p)
    {
        at (p, osc, 1, "enable") = 1;
        at (p, osc, 1, "warpMode") = (float) warpModeIndex ("FM (Osc)");
    };
    // The send's own knob stays where Init has it, and the macro, standing at 100, opens it
    // through a route. The effect then has to be mixed for the top that the route reaches, not for
    // the knob.
    const auto macroOnSend = [] (Patch& p)
    {
        at (p, ModuleType::macro, 0, "value") = 100;
        addModulation (p, modsrc::macro1, route, 0, paramIndexInModule (route, "bus1"), 100);
    };
    const auto noiseToFilters = both (both (set (ModuleType::noise, 0, "enable", 1), set (route, 3, "dest", 0)),
                                      both (set (filt, 0, "enable", 1), set (filt, 1, "enable", 1)));
    const auto written = [] (const char* effect) { return juce::String (effect) + " on Bus 1 written in the main chain, mixed as its send plays"; };
    const Case cases[] = {
        { "Output None", toNone, { { "osc_1_on", 0 } }, {} },
        { "Output None, its wave read by B's FM", both (toNone, fmFromA), { { "osc_1_on", 1 }, { "osc_1_level", 0 }, { "osc_2_on", 1 } }, {} },
        { "the noise out Direct", both (set (ModuleType::noise, 0, "enable", 1), set (route, 3, "dest", 2)), { { "sample_destination", 4 } }, {} },
        { "the noise into filter 2", both (noiseToFilters, set (route, 3, "filterBal", 60)), { { "sample_destination", 1 } },
          { "Noise: its filter balance 60 written as filter 2 alone, at its share" } },
        { "the noise into both filters", both (noiseToFilters, set (route, 3, "filterBal", -50)), { { "sample_destination", 2 } },
          { "Noise: its filter balance -50 written as both filters at equal shares" } },
        // Filter 1 off passes its share on unfiltered, Vital's filter that is off nothing.
        { "A shared with filter 2, filter 1 off", both (set (filt, 1, "enable", 1), set (route, 0, "filterBal", 0)), { { "osc_1_destination", 3 } },
          { "Oscillator A: written past the filters at the share filter 1, which is off, passes on; its share through filter 2 not written" } },
        { "A mostly into filter 2, filter 1 off", both (set (filt, 1, "enable", 1), set (route, 0, "filterBal", 60)), { { "osc_1_destination", 1 } },
          { "Oscillator A: its share into filter 1, which is off and passes it on, not written (Vital's passes nothing)" } },
        { "A into filter 1, off, feeding filter 2", both (set (filt, 1, "enable", 1), set (route, 5, "dest", 0)), { { "osc_1_destination", 1 } }, {} },
        { "the noise out None", both (set (ModuleType::noise, 0, "enable", 1), set (route, 3, "dest", 3)), { { "sample_on", 0 } }, {} },
        { "a bypassed Reverb", both (unit (0, FxType::Reverb, { { "wet", 100 } }), bypassed), { { "reverb_on", 0 } }, {}, 0.0 },
        { "a Reverb off, then one that plays", both (unit (0, FxType::Reverb, { { "enable", 0 } }), unit (0, FxType::Reverb, { { "wet", 100 } })),
          { { "reverb_on", 1 }, { "reverb_dry_wet", 1 } }, {} },
        { "a Chorus on bus 2, A out Direct", both (toDirect, both (send2, unit (2, FxType::Chorus))),
          { { "chorus_on", 1 }, { "osc_1_destination", 3 } }, { "Chorus on Bus 2 written in the main chain, mixed as its send plays" } },
        { "A out None, sent into a full Reverb", both (toNone, both (send1, unit (1, FxType::Reverb, { { "wet", 100 } }))),
          { { "osc_1_on", 1 }, { "osc_1_destination", 3 }, { "reverb_on", 1 }, { "reverb_dry_wet", 1 } }, { written ("Reverb") } },
        { "a macro route drives the send", both (macroOnSend, unit (1, FxType::Reverb, { { "wet", 100 } })), { { "reverb_on", 1 } },
          { written ("Reverb"), "Routes on the sends into Bus 1 left out (its effects mixed as the sends play at the top the routes reach)" } },
        { "the Main Reverb off, one on bus 1", both (unit (0, FxType::Reverb, { { "enable", 0 } }), both (send1, unit (1, FxType::Reverb))),
          { { "reverb_on", 1 } }, { written ("Reverb") } },
        { "a send into an empty bus", send1, {}, { "Bus 1 plays no effect: the level its sends add kept in the main volume" }, 6.0 },
        { "a send into a Bitcrusher", both (send1, unit (1, FxType::Bitcrusher)), {},
          { "Bitcrusher has no Vital counterpart (left out, its level kept)", "Bus 1 plays no effect: the level its sends add kept in the main volume" }, 6.0 },
        { "a Reverb then a Delay on bus 1", both (send1, both (unit (1, FxType::Reverb, { { "wet", 100 } }), unit (1, FxType::Delay, { { "wet", 100 } }))),
          { { "reverb_on", 1 }, { "delay_on", 1 } },
          { "Bus 1's Reverb and Delay written in series in the main chain, their mixes solved together: each also plays on the dry sound the others pass" } },
    };
    // The root of the volume setting moves dB for dB, so its constant offset drops out when two of
    // these values are subtracted.
    const auto volumeDb = [] (const juce::var& document) { return std::sqrt (setting (document, "volume")); };
    const double initVolume = volumeDb (exportDocument (makeInitPatch()));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = makeInitPatch();
        c.edit (p);
        juce::StringArray notes;
        const auto document = exportDocument (p, notes);
        for (const auto& [key, value] : c.keys)
            EXPECT_NEAR (setting (document, key), value, 1.0e-6) << key;
        // Notes are looked up one by one instead of being compared as a list, so a case states the
        // notes it is about and others beside them do not fail it.
        for (const auto& note : c.notes)
            EXPECT_TRUE (notes.contains (note)) << note << "\n in: " << notes.joinIntoString ("|");
        // No edit may end in the general note for lost routes. This matters for the macro case,
        // whose route is to be named by a note of its own.
        EXPECT_FALSE (notes.contains ("A modulation route with no Vital counterpart left out"));
        // The default of -1 means that the level is not checked. The 6 dB rows follow from a send
        // at 100 into a bus that adds a full copy of the dry sound: twice the amplitude is 6.02
        // dB.
        if (c.louder >= 0.0)
        {
            EXPECT_NEAR (volumeDb (document) - initVolume, c.louder, 0.3);
        }
    }
}

TEST (VitalExport, EffectsPlayInVitalAsInNemra)
{
    // Init with one effect at its defaults but for the mix (a Filter of type 1), in the Main rack
    // or on bus 1 sent at 100: the file holds Vital's settings that play it (a reverb's decay time
    // whose tail falls as far as the own Plate's, the input low pass of its brightness; the mix
    // that plays the own dry and wet gains, which Vital mixes linearly for its filter and by
    // quarter turns for its delay and reverb) and the main volume that makes up the rest. Vital
    // played these files (Init's saw, note 48 held 3.5 s) at the level over the held note and of
    // the tail 0.4-0.6 s after the note-off given here, in dB.
    const struct
    {
        FxType kind;
        int rack;
        float wet;
        std::vector<std::pair<const char*, double>> keys;
        double volumeDb, level, tail;
    } cases[] = {
        { FxType::Reverb, 0, 25, { { "reverb_decay_time", 0.66 }, { "reverb_dry_wet", 0.0583 }, { "reverb_pre_high_cutoff", 101.07 } }, 70.838, -18.81, -50.36 },
        { FxType::Reverb, 0, 50, { { "reverb_decay_time", 0.66 }, { "reverb_dry_wet", 0.2471 }, { "reverb_pre_high_cutoff", 101.07 } }, 69.248, -20.30, -39.54 },
        { FxType::Reverb, 0, 100, { { "reverb_decay_time", 0.66 }, { "reverb_dry_wet", 1.0 }, { "reverb_pre_high_cutoff", 101.07 } }, 66.711, -26.24, -33.63 },
        { FxType::Reverb, 1, 100, { { "reverb_decay_time", 0.66 }, { "reverb_dry_wet", 0.3502 }, { "reverb_pre_high_cutoff", 101.07 } }, 72.498, -17.18, -33.47 },
        { FxType::Filter, 0, 25, { { "filter_fx_mix", 0.1349 } }, 72.029, -18.37, -200.0 },
        { FxType::Filter, 0, 50, { { "filter_fx_mix", 0.4099 } }, 73.042, -18.51, -200.0 },
        { FxType::Delay, 0, 50, { { "delay_dry_wet", 0.3743 } }, 70.057, -22.23, -28.15 },
        { FxType::Delay, 1, 50, { { "delay_dry_wet", 0.1772 } }, 76.160, -14.74, -28.18 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (fx::fxTypeName (c.kind)) + " " + juce::String (c.rack) + " " + juce::String (c.wet));
        auto p = makeInitPatch();
        auto unit = fx::createFx (c.kind, fx::nextFxId());
        setFxParamByName (*unit, "wet", c.wet);
        if (c.kind == FxType::Filter)
            setFxParamByName (*unit, "type", 1);
        p.racks[(size_t) c.rack].push_back ({ unit, {} });
        if (c.rack == 1)
            at (p, route, 0, "bus1") = 100;
        const auto document = exportDocument (p);
        // The tolerance goes by size: the cutoff near 101 is in semitones and may be off by 1,
        // while the decay exponents and mixes get 0.02.
        for (const auto& [key, value] : c.keys)
            EXPECT_NEAR (setting (document, key), value, std::abs (value) > 10.0 ? 1.0 : 0.02) << key;
        EXPECT_NEAR (std::sqrt (setting (document, "volume")), c.volumeDb, 0.1);

        // Renders the own patch, not the exported one, and holds it against the levels listed for
        // Vital. Samples 14400 to 168000 are 0.3 to 3.5 s, the held note without its start; 187200
        // to 196800 are 3.9 to 4.1 s, which is 0.4 to 0.6 s after the note ends at 3.5 s.
        const auto audio = renderPatch (p, { { 48, 100.0f, 0.0, 3.5 } }, 4.1, 48000.0, 512, 120.0);
        EXPECT_NEAR (measureLoudness (audio, 14400, 168000).rmsDb, c.level, 1.5);
        const double tail = measureLoudness (audio, 187200, 196800).rmsDb;
        // A listed tail of -200 stands for silence. A difference in dB says nothing between two
        // near-silent tails, so there the own tail just has to lie below -100; the audible ones
        // must agree within 3 dB.
        EXPECT_TRUE (c.tail <= -150.0 ? tail < -100.0 : std::abs (tail - c.tail) < 3.0) << tail;
    }
}

TEST (VitalExport, AFilterEffectsDriveLeftOutIsNamed)
{
    // A drive of 0 is the control: with nothing to lose the note has to stay away, so writing it
    // for any filter effect would fail.
    for (const float drive : { 0.0f, 50.0f })
    {
        auto p = makeInitPatch();
        auto unit = fx::createFx (FxType::Filter, fx::nextFxId());
        setFxParamByName (*unit, "drive", drive);
        p.racks[0].push_back ({ unit, {} });
        juce::StringArray notes;
        vitalPresetDocument (p, notes);
        EXPECT_EQ (notes.joinIntoString ("\n").contains ("Filter effect: its drive left out"), drive > 0.0f) << drive;
    }
}

TEST (VitalExport, SecondEqualizerIsTheMiddleBandOnlyWhereItCarriesIt)
{
    // From Vital's EQ with a middle band: the EQ, then the band's unit (a peak, on, band 2 flat).
    const auto vital = R"({"settings":{"eq_on":1,"eq_band_gain":6,"eq_band_cutoff":70}})";
    // Unit 0 is the Equalizer with the outer bands and unit 1 the one that holds the middle band;
    // the cases address them by these positions.
    const auto setOn = [] (int unit, const char* id, float value)
    { return [=] (Patch& p) { setFxParamByName (*p.racks[0][(size_t) unit].unit, id, value); }; };
    // Adds a plain peak, the same kind as the imported middle band, so the reason for leaving it
    // out is its place as the third unit and not its shape.
    const auto thirdPeak = [] (Patch& p)
    {
        auto unit = fx::createFx (FxType::Equalizer, fx::nextFxId());
        setFxParamByName (*unit, "type1", 1);
        setFxParamByName (*unit, "gain1", -9);
        p.racks[0].push_back ({ unit, {} });
    };
    const struct
    {
        const char* what;
        std::function<void (Patch&)> change;
        double eqOn, bandGain; // the middle band's gain written, 0 when left out
        const char* note;
    } cases[] = {
        { "as imported", [] (Patch&) {}, 1, 6, nullptr },
        { "wet 40 (an Equalizer's mix is fixed at 100)", setOn (1, "wet", 40), 1, 6, nullptr },
        { "both off", [&] (Patch& p) { setOn (0, "enable", 0) (p); setOn (1, "enable", 0) (p); }, 0, 0, nullptr },
        { "band off", setOn (1, "enable", 0), 1, 0, nullptr },
        { "band bypassed", [] (Patch& p) { p.racks[0][1].unit->bypassed = true; }, 1, 0, nullptr },
        { "EQ off: the band alone, beside flat outer bands", setOn (0, "enable", 0), 1, 6, nullptr },
        { "band 2 gain", setOn (1, "gain2", 3), 1, 6, "A second Equalizer written as Vital's EQ middle band, its high band left out" },
        { "band 2 low pass", setOn (1, "type2", 2), 1, 6, "A second Equalizer written as Vital's EQ middle band, its high band left out" },
        { "level", setOn (1, "level", 0.6f), 1, 6, "A second Equalizer written as Vital's EQ middle band, its level left out" },
        { "a third", thirdPeak, 1, 6, "A third Equalizer left out (Vital's EQ has one middle band)" },
    };
    // Switching off the unit of the outer bands leaves eq_on at 1 as long as the middle band still
    // plays; the switch goes to 0 when neither unit does. A middle band that is off or bypassed
    // shows as a gain of 0 while the EQ stays on.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto p = importDocument (test::parseJson (vital));
        // The cases index unit 1 directly, so a wrong count has to end the test here instead of
        // reading past the end of the rack.
        ASSERT_EQ (p.racks[0].size(), 2u);
        c.change (p);
        juce::StringArray notes;
        const auto document = exportDocument (p, notes);
        // All notes joined have to equal the one expected, so a surplus note fails as well. A null
        // note asks for an empty list.
        EXPECT_EQ (notes.joinIntoString ("\n"), juce::String (c.note != nullptr ? c.note : ""));
        EXPECT_EQ (setting (document, "eq_on"), c.eqOn);
        EXPECT_NEAR (setting (document, "eq_band_gain"), c.bandGain, 1.0e-6);
        // With the band left out its cutoff has no bearing on the sound, so it is not looked at.
        if (c.bandGain != 0.0)
        {
            EXPECT_NEAR (setting (document, "eq_band_cutoff"), 70.0, 1.0e-4);
        }
    }
}

TEST (VitalExport, NotesSayWhatWasNotCarriedOver)
{
    // Each case edits Init and lists every note its export gives. Where `sameAs` is set, the
    // document equals the one of Init edited by it: what the notes name was all that was lost,
    // and nothing they name was written.
    struct Case
    {
        const char* name;
        std::function<void (Patch&)> edit;
        std::vector<const char*> notes;
        std::function<void (Patch&)> sameAs = nullptr;
    };
    // Makes an edit that adds one unit to the main rack. The unit is created on each run, so a
    // case and the edit it is compared with do not share one.
    const auto effect = [] (FxType kind, std::vector<std::pair<const char*, float>> values)
    {
        return [=] (Patch& p)
        {
            auto unit = fx::createFx (kind, fx::nextFxId());
            for (const auto& [id, value] : values)
                setFxParamByName (*unit, id, value);
            p.racks[0].push_back ({ unit, {} });
        };
    };
    const auto both = [] (std::function<void (Patch&)> a, std::function<void (Patch&)> b)
    { return [=] (Patch& p) { a (p); b (p); }; };
    // A short sample on oscillator i with the three pitch controls that the transpose is summed
    // from: octave 4, semi 12 and coarse 0.5 make 60.5 semitones, which is held at 48.
    const auto sampleAt = [] (int i, float octave, float semi, float coarse)
    {
        return [=] (Patch& p)
        {
            auto sample = std::make_shared<dsp::SampleBuffer>();
            sample->left = { 0.5f, -0.5f, 0.25f };
            p.oscSources[(size_t) i].sample = sample;
            at (p, osc, i, "enable") = 1;
            at (p, osc, i, "type") = 1;
            at (p, osc, i, "octave") = octave;
            at (p, osc, i, "semi") = semi;
            at (p, osc, i, "coarse") = coarse;
        };
    };
    // A pan route with a second source that scales it. Where that source has no Vital counterpart
    // the whole route goes, not just the scaling: writing the route unscaled would move the pan by
    // more than it should, and the comparison with a plain Init would fail.
    const auto scaledBy = [] (ModSource aux)
    {
        return [=] (Patch& p)
        {
            const int m = addModulation (p, modsrc::lfo1, osc, 0, paramIndexInModule (osc, "pan"), 30);
            p.modSlots[(size_t) m].auxSource = aux;
        };
    };
    const auto onItsOwnAmount = [] (Patch& p)
    {
        // The first route added to Init takes slot 0, so aiming at the amount of mod instance 0
        // makes the route point at itself. The assert guards that assumption: with another slot
        // the case would test something else.
        const int m = addModulation (p, modsrc::env1 + 2, ModuleType::mod, 0, paramIndexInModule (ModuleType::mod, "amount"), 40);
        ASSERT_EQ (m, 0);
    };
    // A route that rises steeply and holds: no power draws it, Vital's mapping does.
    const auto drawnCutoffRoute = [] (Patch& p)
    {
        at (p, filt, 0, "enable") = 1;
        const int m = addModulation (p, modsrc::lfo1, filt, 0, paramIndexInModule (filt, "freq"), 50);
        p.modSlots[(size_t) m].curveOn = true;
        p.modSlots[(size_t) m].curve.setPoints ({ { 0.0f, 0.0f, 0.0f, 0 }, { 0.2f, 1.0f, 0.0f, 0 }, { 1.0f, 1.0f, 0.0f, 0 } });
    };
    // A macro on an LFO's level route that holds it from a third of the macro on: the import's room
    // for the level keeps Vital's route below its largest amount.
    const auto kneeOnLevel = [] (Patch& p)
    {
        const int m = addModulation (p, modsrc::lfo1, osc, 0, paramIndexInModule (osc, "level"), 40);
        p.modSlots[(size_t) m].auxSource = modsrc::macro1;
        p.modSlots[(size_t) m].auxCurveOn = true;
        p.modSlots[(size_t) m].auxCurve = vitalAmountKneeCurve (0.35);
    };
    // The note takes envelope 1's sustain from 0.5 down to 0: no one bend plays Vital's decay over it.
    const auto decayUnderSustainRoute = [] (Patch& p)
    {
        at (p, ModuleType::env, 0, "sustain") = 0.5f;
        at (p, ModuleType::env, 0, "decCurve") = 94.5f;
        addModulation (p, modsrc::note, ModuleType::env, 0, paramIndexInModule (ModuleType::env, "sustain"), -100);
    };
    // A shape Vital would cut at its 100th point.
    const auto longLfoShape = [] (Patch& p)
    {
        // The points alternate between 0 and 1, so dropping some of them changes the drawing
        // visibly. Dividing by 149 puts the last of the 150 points exactly at 1.
        std::vector<CurvePoint> points;
        for (int i = 0; i < 150; ++i)
            points.push_back ({ (float) i / 149.0f, (float) (i % 2), 0.0f, 0 });
        p.lfoShapes[0].setPoints (std::move (points));
    };
    const auto reverb20 = effect (FxType::Reverb, { { "wet", 20 } });
    const auto shelf9 = effect (FxType::Equalizer, { { "type1", 0 }, { "gain1", 9 } });
    const auto delay = effect (FxType::Delay, { { "feedback", 30 } });
    const Case cases[] = {
        { "Init", [] (Patch&) {}, {} },
        { "two Reverbs", both (reverb20, effect (FxType::Reverb, { { "wet", 90 } })),
          { "A second Reverb left out (Vital has one of each effect)" }, reverb20 },
        { "three Delays, the later ones off (nothing of them is heard)",
          both (delay, both (effect (FxType::Delay, { { "enable", 0 } }), effect (FxType::Delay, { { "enable", 0 }, { "feedback", 80 } }))),
          {}, delay },
        { "two shelving Equalizers", both (shelf9, effect (FxType::Equalizer, { { "type1", 0 }, { "gain1", -9 } })),
          { "A second Equalizer left out (Vital's EQ has one low and one high band)" }, shelf9 },
        { "a flat peak as the middle band", both (shelf9, effect (FxType::Equalizer, { { "type1", 1 }, { "gain1", 0.05f }, { "reso1", 70 } })),
          {}, shelf9 },
        { "the sample an octave past Vital's highest transpose", sampleAt (0, 4, 12, 0.5f),
          { "Oscillator A: its pitch above Vital's highest sample transpose, written at 48 semitones" }, sampleAt (0, 4, 0, 0) },
        { "the sample below Vital's lowest transpose", sampleAt (1, -4, 0, -3),
          { "Oscillator B: its pitch below Vital's lowest sample transpose, written at -48 semitones" }, sampleAt (1, -4, 0, 0) },
        { "the sample at Vital's lowest transpose", sampleAt (2, -3, -12, 0), {} },
        { "a route scaled by poly aftertouch", scaledBy (modsrc::polyAftertouch),
          { "A route scaled by an aux source with no Vital counterpart left out" }, [] (Patch&) {} },
        { "a route on its own amount", onItsOwnAmount, { "A route on a route's Amount left out (routes do not move routes in Nemra)" },
          [] (Patch&) {} },
        { "a drawn route, drawn as Vital's mapping", drawnCutoffRoute, {} },
        { "a level route held from its knee: the knee drawn as its source's mapping", kneeOnLevel, {} },
        { "a decay no bend follows under a sustain route", decayUnderSustainRoute,
          { "Envelope 1: its decay bends in Vital towards the sustain its routes move it to (the own decay keeps one bend)" } },
        { "an LFO shape of more points than Vital's line holds", longLfoShape, { "LFO 1: its shape of 150 points written through Vital's 100" } },
    };
    // Starts from a new Init on each call, so the two documents compared below differ by their
    // edits alone. The result is text, so the comparison takes in the keys, their order and the
    // printed form of the numbers.
    const auto exported = [] (const std::function<void (Patch&)>& edit, juce::StringArray& notes)
    {
        auto p = makeInitPatch();
        edit (p);
        return toJson (exportDocument (p, notes), true);
    };
    // The samples at the low end bracket the limit: octave -3 with semi -12 is -48 exactly and
    // gives no note, while octave -4 with coarse -3 is -51 and does. The limit itself is in range.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::StringArray notes;
        const auto document = exported (c.edit, notes);
        EXPECT_EQ (notes, juce::StringArray (c.notes.data(), (int) c.notes.size()));
        // Vital stores a line's points as one flat list of x and y, so 200 numbers are 100 points.
        EXPECT_LE (parseJson (document)["settings"]["lfos"][0]["points"].size(), 200);
        // The notes of the second export are set aside because only the documents have to match.
        // If part of something reported as left out had been written after all, the texts would
        // differ here.
        if (c.sameAs != nullptr)
        {
            juce::StringArray ignored;
            const auto same = exported (c.sameAs, ignored);
            EXPECT_TRUE (document == same) << firstDifference (document, same);
        }
    }
}

TEST (VitalExport, ModulationRoutes)
{
    auto p = silentSound();
    at (p, osc, 0, "enable") = 1;
    at (p, filt, 0, "enable") = 1;
    const int pan = paramIndexInModule (osc, "pan");
    const int wet = paramIndexInModule (filt, "wet");
    const int first = addModulation (p, modsrc::lfo1, osc, 0, pan, 30);
    const int second = addModulation (p, modsrc::lfo1 + 1, osc, 0, pan, 30, true);
    at (p, ModuleType::mod, second, "amount") = 30;                                          // bipolar, the same stored amount
    addModulation (p, modsrc::env1 + 1, filt, 0, paramIndexInModule (filt, "freq"), 0.005f); // too small
    addModulation (p, modsrc::polyAftertouch, osc, 0, pan, 20);                              // no Vital source
    addModulation (p, modsrc::macro1, ModuleType::sub, 0, 1, 20);                            // no Vital parameter
    // The sixth route to be added, yet it is written as modulation_3: routes that are left out
    // take up no slot and the later ones close up. The import finds it in slot 2 for the same
    // reason.
    const int aux = addModulation (p, modsrc::modWheel, filt, 0, wet, -25, false, modsrc::velocity);
    at (p, ModuleType::mod, aux, "curve") = 40;
    at (p, ModuleType::mod, first, "curve") = 0;
    auto unit = fx::createFx (FxType::Chorus, fx::nextFxId());
    setFxParamByName (*unit, "filter", 20000.0f); // open: Vital's filter band holds it
    p.racks[0].push_back ({ unit, {} });
    addFxModulation (p, modsrc::lfo1, unit, 3, 50); // effect parameters have no law

    juce::StringArray notes;
    const auto document = exportDocument (p, notes);
    // One note stands for the poly aftertouch, sub oscillator and chorus routes together: the same
    // text is not entered again for a further route.
    EXPECT_EQ (notes, juce::StringArray ({ "A modulation route with no Vital counterpart left out" }));
    const auto& list = document["settings"]["modulations"];
    ASSERT_EQ (list.size(), 64);
    // The aux source is a source on the route's amount, which it carries.
    const char* const expected[][2] = { { "lfo_1", "osc_1_pan" }, { "lfo_2", "osc_1_pan" }, { "mod_wheel", "filter_1_mix" },
                                        { "velocity", "modulation_3_amount" }, { "", "" } };
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (list[i]["source"].toString(), expected[i][0]) << i;
        EXPECT_EQ (list[i]["destination"].toString(), expected[i][1]) << i;
    }

    // The amount spans as much of the destination as the own route, one way or both ways.
    const double unipolar = setting (document, "modulation_1_amount");
    EXPECT_NEAR (unipolar, 0.3, 1.0e-6);
    EXPECT_NEAR (setting (document, "modulation_2_amount"), 0.3, 1.0e-6);
    EXPECT_EQ (setting (document, "modulation_2_bipolar"), 1.0);
    // An amount runs from -1 to 1 and is thus two units wide, so a source on modulation_4 at its
    // full value adds twice that setting to the amount of modulation_3. Together the two must give
    // the own -25 percent at full velocity.
    EXPECT_NEAR (setting (document, "modulation_3_amount") + 2.0 * setting (document, "modulation_4_amount"), -0.25, 1.0e-6);
    EXPECT_GT (setting (document, "modulation_3_power"), 0.0); // the own curve 40 bends up

    // Imported back, the routes carry the same amounts.
    const auto back = importDocument (document);
    const int amount = paramIndexInModule (ModuleType::mod, "amount");
    EXPECT_NEAR (back.getParam (ModuleType::mod, 0, amount), 30.0f, 1.0e-3);
    EXPECT_NEAR (back.getParam (ModuleType::mod, 1, amount), 30.0f, 1.0e-3);
    EXPECT_NEAR (back.getParam (ModuleType::mod, 2, amount), -25.0f, 1.0e-3);
    EXPECT_EQ (back.modSlots[2].auxSource, modsrc::velocity);
}

TEST (VitalExport, RepeatedExportsAndUnwritableFolders)
{
    auto p = silentSound();
    at (p, ModuleType::sub, 0, "enable") = 1;
    at (p, osc, 0, "enable") = 1;
    at (p, osc, 0, "warpMode") = 2;
    juce::StringArray notes;
    // The same list goes through both exports. The warp note is entered once, while the sub
    // oscillator's note appears once per export, which the expected list below spells out in
    // order.
    exportDocument (p, notes);
    exportDocument (p, notes);
    EXPECT_EQ (notes, juce::StringArray ({ "Oscillator A: its warp has no Vital counterpart",
                                           "Sub oscillator not written (Vital has none beside its three)",
                                           "Sub oscillator not written (Vital has none beside its three)" }));

    const auto folder = makeTempFolder ("vital-export");
    const auto blocker = folder.getChildFile ("file");
    // A plain file stands where the export needs a folder, so making the path fails whatever
    // rights the user has; a write-protected folder would not stop an administrator.
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    const auto target = blocker.getChildFile ("Presets").getChildFile ("Sound.vital");
    notes = { "Earlier" };
    juce::String error;
    EXPECT_FALSE (exportVitalPreset (p, target, notes, error));
    EXPECT_EQ (error, "could not write " + target.getFullPathName());
    // The earlier entry is kept and the two notes of this export follow it, even though nothing
    // was written to disk.
    EXPECT_EQ (notes.size(), 3);
    folder.deleteRecursively();
}

namespace
{

/** A sound that uses what Vital carries. */
Patch handMadeSound()
{
    auto p = silentSound();
    p.name = "Hand made";
    for (int i = 0; i < 2; ++i)
    {
        at (p, osc, i, "enable") = 1;
        at (p, filt, i, "enable") = 1;
    }
    p.oscSources[0].wavetable = rampTable (8);
    p.oscSources[0].tableName = "Ramp";
    at (p, osc, 0, "wtPos") = 3;
    at (p, osc, 0, "warpMode") = 1;
    at (p, osc, 0, "warp") = 0.3f;
    at (p, osc, 1, "level") = 0.4f;
    at (p, osc, 1, "unison") = 5;
    at (p, osc, 1, "uniDetune") = 0.3f;
    at (p, osc, 1, "semi") = 7;
    at (p, osc, 1, "pitchTrack") = 0;
    at (p, filt, 0, "freq") = 0.6f;
    at (p, filt, 0, "reso") = 40;
    at (p, filt, 1, "type") = (float) filterTypeByName ("High 24");
    at (p, route, 1, "dest") = 0;
    at (p, route, 1, "filterBal") = 0;
    at (p, env, 0, "attack") = 0.05f;
    at (p, env, 1, "decay") = 0.8f;
    at (p, env, 1, "sustain") = 0.3f;
    at (p, lfo, 0, "beatSync") = 1;
    at (p, lfo, 0, "rate") = 31.640625f; // one of the synced steps
    at (p, lfo, 1, "beatSync") = 0;
    at (p, lfo, 1, "rate") = 3;
    at (p, global, 0, "poly") = 6;
    setMacro (p, 0, "Bright", 30.0f);
    setLfoShape (p, 1, rampDownShape(), "Down");
    // Slots are filled in the order of these calls and the round-trip test addresses them by
    // number: 0 the filter cutoff, 1 the pan, 2 the release, 3 the level, and 4 the route added
    // near the end. A new call belongs after them.
    addModulation (p, modsrc::env1 + 1, filt, 0, paramIndexInModule (filt, "freq"), 30);
    addModulation (p, modsrc::lfo1, osc, 1, paramIndexInModule (osc, "pan"), 30);
    addModulation (p, modsrc::modWheel, env, 2, paramIndexInModule (env, "release"), -25);
    addModulation (p, modsrc::macro1, osc, 0, paramIndexInModule (osc, "level"), 20);
    // The order of this list fixes the indexes used below: unit 5 is the Filter and unit 8 the
    // Equalizer. One of each of the nine kinds that Vital has is in the chain, so the whole chain
    // goes through the trip.
    for (const auto kind : { FxType::Distortion, FxType::Delay, FxType::Reverb, FxType::Compressor, FxType::Chorus,
                             FxType::Filter, FxType::Phaser, FxType::Flanger, FxType::Equalizer })
        p.racks[0].push_back ({ fx::createFx (kind, fx::nextFxId()), {} });
    setFxParamByName (*p.racks[0][5].unit, "reso", 60);
    setFxParamByName (*p.racks[0][5].unit, "freq", 0.55f);
    setFxParamByName (*p.racks[0][8].unit, "gain1", 4);
    setFxParamByName (*p.racks[0][8].unit, "type2", 2); // low pass
    setFxParamByName (*p.racks[0][8].unit, "reso2", 55);
    setFxParamByName (*p.racks[0][5].unit, "type", (float) filterTypeByName ("L/B/H 12"));
    setFxParamByName (*p.racks[0][5].unit, "var", 70);

    // What Vital cannot hold.
    at (p, ModuleType::sub, 0, "enable") = 1;
    // Macro instance 5 and LFO instance 8 lie past Vital's four macros and eight LFOs, and a
    // synced rate of 50 falls between two steps.
    setMacro (p, 5, "Six", 70.0f);
    setLfoShape (p, 8, rampUpShape(), "Up");
    at (p, lfo, 2, "beatSync") = 1;
    at (p, lfo, 2, "rate") = 50;
    at (p, lfo, 2, "triplets") = 1;
    // The aux source turns into a second Vital route, one that moves the amount of the first. On
    // import the two have to become one slot again, which the round-trip test checks in slot 4.
    addModulation (p, modsrc::lfo1 + 2, osc, 1, paramIndexInModule (osc, "fine"), 10, false, modsrc::modWheel);
    p.racks[1].push_back ({ fx::createFx (FxType::Flanger, fx::nextFxId()), {} });
    return p;
}

float modValue (const Patch& p, int slot, const char* id)
{
    return p.getParam (ModuleType::mod, slot, paramIndexInModule (ModuleType::mod, id));
}

} // namespace

TEST (VitalRoundTrip, SettlesAfterTheFirstCycle)
{
    // The hand-made sound holds features chosen one by one; the random ones add combinations that
    // nobody picked. Their seeds are fixed, so a failure can be repeated.
    std::vector<Patch> sounds { handMadeSound() };
    for (const int seed : { 1, 2, 3 })
        sounds.push_back (makeRandomSound (seed, -1));

    for (const auto& sound : sounds)
    {
        SCOPED_TRACE (sound.name);
        juce::StringArray notes;
        // The first export may drop what Vital cannot hold, so it is not compared byte for byte.
        // From the second on the input has already been through Vital's form, and the third must
        // then equal the second.
        const auto first = exportDocument (sound, notes);
        const auto second = exportDocument (importDocument (first));
        const auto third = exportDocument (importDocument (second));

        // Settled: the same bytes, the wavetables' frames too (each written back as it was read).
        const auto settled = toJson (second, true), again = toJson (third, true);
        EXPECT_TRUE (settled == again) << firstDifference (settled, again);
        // With the variable set, a sound that did not settle leaves its three stages behind as
        // presets, so they can be compared outside the test. Without it, or when the texts agree,
        // nothing is written.
        if (const char* folder = std::getenv ("NEMRA_VITAL_MOVED"); folder != nullptr && settled != again)
        {
            const juce::File dir (juce::String::fromUTF8 (folder));
            dir.createDirectory();
            dir.getChildFile (sound.name + "-e1.vital").replaceWithText (toJson (first, true));
            dir.getChildFile (sound.name + "-e2.vital").replaceWithText (settled);
            dir.getChildFile (sound.name + "-e3.vital").replaceWithText (again);
        }

        // The first trip keeps what Vital holds. Known losses: envelope times under the import's
        // floors, the curves of envelopes 2 to 4 read back as bend percents, and route amounts
        // beyond what the Vital parameter's range reaches.
        auto* a = first["settings"].getDynamicObject();
        // The object belongs to the document in first, which stays in scope, so the raw pointer is
        // valid for the whole loop.
        for (const auto& property : a->getProperties())
        {
            const auto key = property.name.toString();
            // Strings, lists and integers are passed over, as the tolerance below has a meaning
            // for doubles alone.
            if (! property.value.isDouble())
                continue;
            const double before = property.value, after = second["settings"][property.name];
            // Envelope times are stored as fourth roots, so 0.18 stands for about 0.001. Shorter
            // times may be raised by the import's floor and would not come back as they were.
            const bool flooredTime = key.startsWith ("env_") && (key.endsWith ("_attack") || key.endsWith ("_decay") || key.endsWith ("_release"))
                                     && before < 0.18;
            // An amount at either end may already have been cut to fit Vital's range, so it cannot
            // be expected to return.
            const bool unreachable = key.endsWith ("_amount") && key.startsWith ("modulation_") && std::abs (before) > 0.9999;
            if (flooredTime || unreachable)
                continue;
            // The tolerance is absolute up to 1 and relative above it: a mix of 0.5 may move by
            // 0.00001, a volume of 5000 by 0.05.
            EXPECT_NEAR (after, before, 1.0e-5 * std::max (1.0, std::abs (before))) << key;
        }
    }

    // Against the sound prepared for export: what Vital holds comes back; the known losses are
    // the sub oscillator, macros 5 to 16, the shapes of LFO 9 and 10, synced LFO rates between
    // the steps and the bus racks, each with its note or left silent.
    const auto sound = handMadeSound();
    juce::StringArray notes;
    // What comes back is held against a prepared copy and not the raw sound, so changes made by
    // the preparation do not count as losses of the trip. The notes from this extra call are
    // cleared, or they would stand in front of the export's own.
    const auto prepared = prepareForExport (sound, notes, true);
    notes.clear();
    const auto back = importDocument (exportDocument (sound, notes));
    const auto sweep = [] (const char* effect)
    {
        return juce::String (effect) + ": its sweep follows the host's song position in Vital, not its start phase where sound starts "
                                       "(a held note meets another part of the sweep)";
    };
    juce::StringArray expected ("Sub oscillator not written (Vital has none beside its three)");
    expected.add ("Chorus: its low pass under 2 kHz written as Vital's filter band at 2 kHz's, as dark as Vital's 6 dB one plays: "
                  "brighter in Vital (fully wet, a saw's centroid 1.7x at 1 kHz, 3.7x at 300 Hz, its channels up to 2.7 dB apart)");
    expected.add (sweep ("Phaser"));
    expected.add (sweep ("Flanger"));
    // The whole list has to match in its order, so a loss without a note and a note without a
    // place in the list both show here.
    EXPECT_EQ (notes, expected);

    struct Kept
    {
        ModuleType module;
        int instance;
        const char* id;
        double tolerance;
    };
    const Kept kept[] = {
        { osc, 1, "semi", 0 },       { osc, 1, "pitchTrack", 0 }, { osc, 0, "wtPos", 1.0e-4 }, { osc, 0, "warp", 1.0e-4 },
        { osc, 1, "unison", 0 },     { osc, 1, "uniDetune", 1.0e-5 }, { filt, 0, "freq", 1.0e-5 }, { filt, 0, "reso", 0.01 },
        { filt, 1, "type", 0 },      { env, 0, "attack", 1.0e-5 }, { env, 1, "decay", 1.0e-5 }, { env, 1, "sustain", 1.0e-5 },
        { lfo, 0, "rate", 1.0e-4 },  { lfo, 1, "rate", 1.0e-4 },   { ModuleType::macro, 0, "value", 1.0e-4 },
        { global, 0, "poly", 0 },
    };
    // A tolerance of 0 marks whole numbers and switches, which have to return exactly. Continuous
    // values pass through roots, logarithms or printed text on the way and get a little room.
    for (const auto& k : kept)
        EXPECT_NEAR (patchParam (back, k.module, k.instance, k.id), patchParam (prepared, k.module, k.instance, k.id), k.tolerance)
            << k.id << " " << k.instance;
    EXPECT_EQ (back.macroNames[0], "Bright");
    EXPECT_EQ (back.lfoShapeNames[1], "Down");
    EXPECT_EQ (back.lfoShapes[1].points.size(), prepared.lfoShapes[1].points.size());
    // The count is asserted before a unit is looked up by index. The Delay at index 1 shows that
    // the order of the chain survived along with its length.
    ASSERT_EQ (back.racks[0].size(), 9u);
    EXPECT_EQ (back.racks[0][1].unit->kind, FxType::Delay);
    // The list passes over slot 2, the release route. The other routes have to keep their slot
    // number as well as source, destination and amount.
    const int routes[][2] = { { 0, modsrc::env1 + 1 }, { 1, modsrc::lfo1 }, { 3, modsrc::macro1 }, { 4, modsrc::lfo1 + 2 } };
    for (const auto& [slot, source] : routes)
    {
        EXPECT_EQ (back.modSlots[(size_t) slot].source, source) << slot;
        EXPECT_EQ (back.modSlots[(size_t) slot].dest, prepared.modSlots[(size_t) slot].dest) << slot;
        EXPECT_NEAR (modValue (back, slot, "amount"), modValue (prepared, slot, "amount"), 0.01) << slot;
    }

    EXPECT_LT (patchParam (back, ModuleType::sub, 0, "enable"), 0.5f);
    // These checks confirm the losses: macro 6 is no longer at 70, LFO 9 has no shape name, and
    // LFO 3 keeps its triplets while its rate has moved off 50. If the export came to carry one of
    // them, the test would say so.
    EXPECT_NE (patchParam (back, ModuleType::macro, 5, "value"), 70.0f);
    EXPECT_TRUE (back.lfoShapeNames[8].isEmpty());
    EXPECT_EQ (patchParam (back, lfo, 2, "triplets"), 1.0f);
    EXPECT_NE (patchParam (back, lfo, 2, "rate"), 50.0f);
    EXPECT_EQ (back.modSlots[4].auxSource, modsrc::modWheel);
    EXPECT_TRUE (back.racks[1].empty());
}

TEST (VitalRoundTrip, SettingLawsAreFixedPoints)
{
    // A Vital file read and written again keeps the EQ's pass modes with their resonance, its
    // middle band as a peak or a notch, the filter effect's blend between its passes and its whole band pass with their resonance, a short
    // reverb, dotted and triplet notes of LFOs and the delay, an LFO's smoothing, the glide's slope and
    // a chorus partly in its still voices' comb.
    const char* const cases[] = {
        R"("eq_on":1,"eq_low_mode":1,"eq_low_cutoff":55,"eq_low_resonance":0.316,"eq_high_mode":1,"eq_high_cutoff":105.54,"eq_high_resonance":0.8)",
        R"("eq_on":1,"eq_low_mode":0,"eq_high_mode":1,"eq_high_resonance":1)",
        R"("eq_on":1,"eq_low_mode":1,"eq_low_resonance":0.6,"eq_band_mode":0,"eq_band_gain":6,"eq_band_cutoff":70,"eq_band_resonance":0.6)",
        R"("eq_on":1,"eq_band_mode":1,"eq_band_cutoff":75,"eq_band_resonance":0.9)",
        R"("filter_fx_on":1,"filter_fx_model":0,"filter_fx_style":0,"filter_fx_cutoff":71.2,"filter_fx_resonance":0.5,"filter_fx_blend":0.46)",
        R"("filter_fx_on":1,"filter_fx_model":0,"filter_fx_style":0,"filter_fx_cutoff":71.2,"filter_fx_resonance":0.5,"filter_fx_blend":1.333)",
        R"("filter_fx_on":1,"filter_fx_model":3,"filter_fx_style":1,"filter_fx_cutoff":90,"filter_fx_resonance":0.7,"filter_fx_blend":1.7)",
        R"("filter_fx_on":1,"filter_fx_model":0,"filter_fx_style":0,"filter_fx_cutoff":60,"filter_fx_resonance":0.3,"filter_fx_blend":2)",
        R"("filter_fx_on":1,"filter_fx_model":0,"filter_fx_style":0,"filter_fx_cutoff":60.72,"filter_fx_resonance":0.5,"filter_fx_blend":1)",
        R"("reverb_on":1,"reverb_dry_wet":1,"reverb_decay_time":-1.38,"reverb_size":0.5)",
        R"("lfo_1_sync":2,"lfo_1_tempo":9,"lfo_2_sync":3,"lfo_2_tempo":6)",
        R"("delay_on":1,"delay_sync":2,"delay_tempo":9)",
        R"("delay_on":1,"delay_sync":3,"delay_tempo":8)",
        R"("lfo_1_smooth_time":-3)",
        R"("portamento_time":-2,"portamento_slope":3.5)",
        R"("chorus_on":1,"chorus_mod_depth":0.075,"chorus_feedback":0.3,"chorus_delay_2":-6.5,"chorus_dry_wet":0.4)",
    };
    // Each text holds the settings under test alone, and the rest take their defaults on import.
    // Switches and modes that an effect needs in order to play are in the text as well, so they
    // are checked along with the values.
    for (const char* settings : cases)
    {
        SCOPED_TRACE (settings);
        // The text is parsed here apart from the import, to get the names and numbers that must
        // come back. Whole numbers in it are cast to double, since the export writes its settings
        // as doubles.
        const auto source = test::parseJson (juce::String (R"({"settings":{)") + settings + "}}");
        Patch p;
        juce::String error;
        ASSERT_TRUE (importVitalJson (juce::String (R"({"settings":{)") + settings + "}}", "Trip", p, error)) << error;
        const auto back = exportDocument (p);
        for (const auto& property : source["settings"].getDynamicObject()->getProperties())
            EXPECT_NEAR (setting (back, property.name.toString()), (double) property.value, 1.0e-5) << property.name.toString();
    }
}

TEST (VitalRoundTrip, DistortionTypeAndDriveComeBack)
{
    // The laws both ways, for every type at negative, small and large drives, at full and partial
    // mix, within the drives the own curves reach (the hard clip's top is 23.2 dB, the Stomp Box's
    // 20.5, the sine shaper's 11; the downsample holds nothing below -7.1 dB).
    const double fullScale = 0.25 * std::numbers::sqrt2;
    const struct { int type; std::vector<double> drives; } cases[] = {
        { 0, { -30, -14.4, -3, 0, 12, 20 } }, { 1, { -30, -14.4, 0, 0.9, 12, 23 } }, { 2, { -14.4, -1, 0, 6, 24, 30 } },
        { 3, { -30, -14.4, -6, 0, 6, 10.5 } }, { 4, { -30, -14.4, 0, 12, 30 } },     { 5, { -7, 0, 12, 30 } },
    };
    for (const auto& c : cases)
        for (const double drive : c.drives)
            for (const double mix : { 1.0, 0.6 })
            {
                SCOPED_TRACE (juce::String (c.type) + " at " + juce::String (drive) + " mix " + juce::String (mix));
                // Vital's type and drive become an own mode, drive and level. The level is then
                // fitted to the mix, and the wet level that results goes into the inverse law
                // together with the own drive. Type and drive have to survive at a partial mix
                // just as at a full one.
                const auto own = ownDistortionForVital (c.type, drive, fullScale);
                const auto level = (float) distortionLevelAtMix (own.mode, own.drive, mix, own.level);
                const auto back = vitalDistortionForOwn (own.mode, (float) own.drive, distortionWetLevel (own.mode, (float) own.drive, mix, level), fullScale);
                EXPECT_EQ (back.type, c.type);
                EXPECT_NEAR (back.drive, drive, 1.0e-3);
            }

    // Through the documents, where the main volume sets Vital's full scale.
    const struct { int type; double drive, mix; } trips[] = { { 3, -14.4, 1.0 }, { 1, 0.9, 0.6 }, { 4, 12, 1.0 } };
    for (const auto& t : trips)
    {
        SCOPED_TRACE (juce::String (t.type) + " at " + juce::String (t.drive));
        auto document = exportDocument (makeInitPatch());
        // The var refers to its object, so setting properties through this pointer changes the
        // document itself. It has to happen before the document is passed to the import.
        auto* settings = document["settings"].getDynamicObject();
        settings->setProperty ("distortion_on", 1.0);
        settings->setProperty ("distortion_type", t.type);
        settings->setProperty ("distortion_drive", t.drive);
        settings->setProperty ("distortion_mix", t.mix);
        settings->setProperty ("volume", 5035.15); // a quieter main volume than the export's own
        const auto back = exportDocument (importDocument (document));
        EXPECT_EQ (setting (back, "distortion_type"), (double) t.type);
        EXPECT_NEAR (setting (back, "distortion_drive"), t.drive, 1.0e-3);
        EXPECT_NEAR (setting (back, "distortion_mix"), t.mix, 1.0e-6);
    }
}

TEST (VitalExport, TubeWetPlaysAtTheOwnCeiling)
{
    // Vital's soft clip tops out at its full scale, the own Tube at 0.293 x 4 level²: Vital's mix
    // and main volume play the own dry and that wet. A Tube at level 0 keeps the mix it had.
    const auto volumeDb = [] (const juce::var& document) { return std::sqrt (setting (document, "volume")) - 83.0; };
    // Init without an effect is the reference for the gains below. The lambda takes 83 off the
    // root, so that 6889 reads as 0 dB; the constant cancels again when two volumes are
    // subtracted.
    const double plain = volumeDb (exportDocument (makeInitPatch()));
    const double fullScale = vitalFullScaleInRack (setting (exportDocument (makeInitPatch()), "volume"),
                                                   patchParam (makeInitPatch(), ModuleType::global, 0, "masterVol"));
    const struct { float wet, level, drive; } cases[] = { { 100, 0.5f, 25 }, { 50, 0.7f, 60 }, { 25, 0.3f, 0 }, { 100, 0.0f, 25 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.wet) + " " + juce::String (c.level));
        auto p = makeInitPatch();
        auto unit = fx::createFx (FxType::Distortion, fx::nextFxId());
        setFxParamByName (*unit, "mode", 0);
        setFxParamByName (*unit, "drive", c.drive);
        setFxParamByName (*unit, "wet", c.wet);
        setFxParamByName (*unit, "level", c.level);
        p.racks[0].push_back ({ unit, {} });
        const auto document = exportDocument (p);
        // Vital's mix and main volume are two unknowns fixed by two equations: the dry share times
        // this gain gives the own dry, 1 - mix, and the wet share times it gives the own wet. At
        // wet 100 the dry is 0, so the mix is 1 and the volume alone carries the wet gain; at wet
        // 50 the dry product is 0.5.
        const double gain = std::pow (10.0, (volumeDb (document) - plain) / 20.0);
        const double written = setting (document, "distortion_mix");
        const double mix = 0.01 * c.wet;
        // At level 0 the wet gain would be 0, which no finite number of dB expresses. This row
        // therefore has results of its own, a full mix and Init's volume, and skips the equations
        // below.
        if (c.level <= 0.0f)
        {
            EXPECT_EQ (written, 1.0);
            EXPECT_NEAR (gain, 1.0, 1.0e-4);
            continue;
        }
        const double level = distortionWetLevel (0, c.drive, mix, c.level);
        // The level enters squared: a wet level of 0.5 gives 4 x 0.25 x 0.293 = 0.293, which is
        // then set against Vital's full scale.
        EXPECT_NEAR (vitalDistortionWetGain (0, level, fullScale), 4.0 * level * level * 0.293 / fullScale, 1.0e-12);
        EXPECT_NEAR ((1.0 - written) * gain, 1.0 - mix, 1.0e-3);
        EXPECT_NEAR (written * gain, mix * vitalDistortionWetGain (0, level, fullScale), 1.0e-3);
    }
    // Only the Tube: the other modes keep their laws.
    EXPECT_EQ (vitalDistortionWetGain (distortionTypeByName ("Stomp Box"), 0.7, fullScale), 1.0);
}

TEST (VitalRoundTrip, CalibratedFiltersComeBack)
{
    // Vital's filters whose calibration has rows or laws of their own (the 24 dB low passes near
    // resonance 0, the two-pole ladder towards full resonance, the analog drive, the dirty 24 dB
    // low pass, the notch style): Vital -> own -> Vital gives the settings back, and the own sound
    // again is the same.
    const struct { int model, style; double cutoff, resonance, drive; } cases[] = {
        { 0, 1, 100.0, 0.0, 0.0 },   { 0, 1, 89.5, 0.136, 17.8 }, { 3, 1, 120.0, 0.05, 3.0 }, { 1, 1, 70.0, 0.1, 4.0 },
        { 2, 0, 60.0, 0.9, 2.0 },    { 2, 0, 60.0, 1.0, 0.0 },    { 0, 0, 84.0, 0.4, 6.0 },     { 0, 2, 85.45, 0.672, 0.0 },
    };
    for (const auto& c : cases)
    {
        // The preset is put together as text with one oscillator on to feed the filter. The
        // oscillator's level of 0.6 is checked as well, because the correction for the filter's
        // level goes through it and has to cancel over the trip.
        const auto text = R"({"settings":{"osc_1_on":1,"osc_1_level":0.6,"filter_1_on":1,"filter_1_model":)" + juce::String (c.model)
                          + R"(,"filter_1_style":)" + juce::String (c.style) + R"(,"filter_1_cutoff":)" + juce::String (c.cutoff)
                          + R"(,"filter_1_resonance":)" + juce::String (c.resonance) + R"(,"filter_1_drive":)" + juce::String (c.drive) + "}}";
        Patch own;
        juce::String error;
        ASSERT_TRUE (importVitalJson (text, "Filter", own, error)) << error;
        const auto document = exportDocument (own);
        SCOPED_TRACE (text);
        EXPECT_NEAR (setting (document, "filter_1_resonance"), c.resonance, 1.0e-5);
        EXPECT_NEAR (setting (document, "filter_1_drive"), c.drive, 1.0e-5);
        EXPECT_NEAR (setting (document, "filter_1_cutoff"), c.cutoff, 1.0e-4);
        EXPECT_NEAR (setting (document, "osc_1_level"), 0.6, 1.0e-5);
        // The second import looks at the own side: Vital's settings could return within their
        // tolerance while the own parameters they stand for had moved.
        const auto again = importDocument (document);
        for (const char* id : { "type", "reso", "drive", "level" })
            EXPECT_NEAR (patchParam (again, filt, 0, id), patchParam (own, filt, 0, id), 1.0e-4) << id;
        EXPECT_NEAR (patchParam (again, osc, 0, "level"), patchParam (own, osc, 0, "level"), 1.0e-6);
    }
}

TEST (VitalRoundTrip, CompressorKeepsItsBandModeAndLaws)
{
    // Vital -> Nemra -> Vital keeps the band mode and every setting the mode plays.
    using Settings = std::vector<std::pair<std::string, double>>;
    // Mode 3 is the single-band mode, so the list names the keys of the middle band alone; those
    // of the outer bands play no part in it.
    const Settings single { { "compressor_enabled_bands", 3 }, { "compressor_band_upper_threshold", -30 },
                            { "compressor_band_upper_ratio", 0.6 }, { "compressor_band_gain", -4 },
                            { "compressor_attack", 0.3 }, { "compressor_release", 0.7 }, { "compressor_mix", 0.8 } };
    Settings multi { { "compressor_enabled_bands", 0 }, { "compressor_attack", 0.6 }, { "compressor_release", 0.4 }, { "compressor_mix", 1 } };
    // Rows are bands in the order of vitalCompressorBandNames and columns are the five keys below.
    // The loops append them after the four general settings, an order that the low band case
    // relies on.
    const double bands[3][5] = { { -50, -60, 0.7, 0.3, 5 }, { -20, -31, 0.95, 0.8, 11.7 }, { -45, -50, 0.2, -0.4, -12 } };
    const char* const keys[] = { "upper_threshold", "lower_threshold", "upper_ratio", "lower_ratio", "gain" };
    for (size_t b = 0; b < 3; ++b)
        for (size_t k = 0; k < 5; ++k)
            multi.push_back ({ std::string ("compressor_") + vitalCompressorBandNames[b] + "_" + keys[k], bands[b][k] });

    // The low band mode keeps its two bands.
    Settings low { { "compressor_enabled_bands", 1 }, { "compressor_release", 0.2 } };
    // Starting at index 4 passes over the general settings of multi, and ten entries are the five
    // keys of its first two bands. Keys 2 and 3 of each five are ratios and move by 0.1, the
    // others by 3: a threshold of -50 becomes -53, a ratio of 0.7 becomes 0.6. A further general
    // setting in multi would shift these indexes.
    for (size_t i = 0; i < 10; ++i)
        low.push_back ({ multi[4 + i].first, multi[4 + i].second - (i % 5 == 2 || i % 5 == 3 ? 0.1 : 3.0) });

    for (const auto& settings : { single, multi, low })
    {
        // A complete export serves as the base, and the settings of the case are laid over it. The
        // import therefore sees a full document, and a key that does not come back was changed by
        // the trip.
        auto document = exportDocument (silentSound());
        auto* s = document["settings"].getDynamicObject();
        s->setProperty ("compressor_on", 1.0);
        for (const auto& [key, value] : settings)
            s->setProperty (juce::Identifier (key), value);
        const auto back = exportDocument (importDocument (document));
        for (const auto& [key, value] : settings)
            EXPECT_NEAR (setting (back, key), value, 1.0e-4 * std::max (1.0, std::abs (value))) << key;
    }

    // Nemra -> Vital -> Nemra -> Vital settles after the first trip: an own single band (as the
    // factory sets it), a limiter, an own multiband, and one whose low crossover is at its bottom.
    for (const int kind : { 0, 1, 2, 3 })
    {
        SCOPED_TRACE (kind);
        auto p = silentSound();
        auto unit = fx::createFx (FxType::Compressor, fx::nextFxId());
        const std::vector<std::pair<const char*, float>> own[] = {
            { { "thresh", 0.4f }, { "ratio", 3.0f }, { "attack", 3.0f }, { "release", 80.0f }, { "makeup", 1.3f }, { "wet", 70.0f } },
            { { "thresh", 0.2f }, { "ratio", 1000.0f }, { "level", 0.4f } },
            { { "multiband", 1.0f }, { "thresh", 0.6f }, { "below", 0.5f }, { "gainL", 3.0f }, { "threshM", 80.0f }, { "deadH", 20.0f } },
            { { "multiband", 1.0f }, { "xLow", 20.0f }, { "ratioH", 0.5f }, { "makeup", 2.0f } },
        };
        for (const auto& [id, value] : own[kind])
            setFxParamByName (*unit, id, value);
        p.racks[0].push_back ({ unit, {} });
        const auto first = exportDocument (p);
        // The expected mode for each kind: 3 for the plain single band and the limiter, 0 for the
        // full multiband, and 2 for the one whose low crossover stands at its bottom, which leaves
        // the low band nothing to play.
        const double modes[] = { 3, 3, 0, 2 };
        EXPECT_EQ (setting (first, "compressor_enabled_bands"), modes[kind]);
        const auto second = exportDocument (importDocument (first));
        auto* a = first["settings"].getDynamicObject();
        for (const auto& property : a->getProperties())
        {
            // Other effects and the voice settings are tested elsewhere; here the compressor's
            // keys count, including those its mode does not play.
            if (property.name.toString().startsWith ("compressor_"))
            {
                EXPECT_NEAR ((double) second["settings"][property.name], (double) property.value, 1.0e-4 * std::max (1.0, std::abs ((double) property.value)))
                    << property.name.toString();
            }
        }
    }
}

/** Export and import again: the first import's sound, which the second must equal. */
std::pair<Patch, Patch> twoCycles (const Patch& sound)
{
    // The second trip starts from the first import and not from the sound itself. What Vital
    // cannot hold is gone by then, so a difference between the two results is drift and not a
    // known loss.
    auto first = importDocument (exportDocument (sound));
    auto second = importDocument (exportDocument (first));
    return { std::move (first), std::move (second) };
}

// Holds no state of its own; it hands the test a category number as its parameter.
class VitalRandomRoundTrip : public ::testing::TestWithParam<int>
{
};

TEST_P (VitalRandomRoundTrip, SettlesAfterTheFirstCycle)
{
    // The seeds of one category (seed modulo the category count): the first import is a fixed
    // point of export and import, value for value and route for route.
    const int category = GetParam();
    const int rounds = fuzzRounds (30);
    for (int round = 0; round < rounds; ++round)
    {
        // Steps of the category count keep the seeds of two categories apart: with five
        // categories, category 2 would take the seeds 2, 7 and 12. The seed printed on a failure
        // is therefore enough to tell the category and make the sound again.
        const int seed = category + round * kNumRandomSoundCategories;
        const auto sound = generateRandomSound (seed, category);
        juce::StringArray notes;
        const auto text = toJson (exportDocument (sound, notes), true);
        // No value is null (the Base64 of a wavetable may spell the word).
        for (const char* null : { ": null", ":null", ",null", "[null" })
            ASSERT_FALSE (text.contains (null)) << seed;
        const auto [first, second] = twoCycles (sound);
        const auto differences = importDifferences (first, second);
        // The differences arrive as text, so a failure lists what moved, next to the seed that
        // caused it.
        EXPECT_TRUE (differences.empty()) << "seed " << seed << " moved on the second cycle:\n" << differences;
    }
}

// Range leaves out its upper end, so there is one run per category from 0 to the count less one.
// GoogleTest builds test names from the lambda's result and accepts letters, digits and
// underscores, without repeats: a category name with a space in it would be refused.
INSTANTIATE_TEST_SUITE_P (Categories, VitalRandomRoundTrip, ::testing::Range (0, kNumRandomSoundCategories),
                          [] (const ::testing::TestParamInfo<int>& info) { return std::string (randomSoundCategoryName (info.param)); });

TEST (VitalRoundTrip, RoutesThroughLawsSettleAfterOneCycle)
{
    // Vital adds the routes on a frame before it clamps the sum at the table's end, as the engine
    // does: each route keeps its own straight amount, however far past the end the two reach.
    auto p = makeInitPatch();
    p.oscSources[0].wavetable = rampTable (64);
    at (p, osc, 0, "wtPos") = 200.0f;
    const int frame = paramIndexInModule (osc, "wtPos");
    // With the position already at 200, a macro route of 90 runs well past the end on its own, and
    // the swing of 40 comes on top. Fitting the two routes to the end one at a time would bend
    // them, which the checks for a straight amount would catch.
    const int macro = addModulation (p, modsrc::macro1, osc, 0, frame, 90);
    const int swing = addModulation (p, modsrc::lfo1, osc, 0, frame, 40, true);

    const auto document = exportDocument (p);
    EXPECT_NEAR (setting (document, "modulation_1_amount"), 0.9, 1.0e-5);
    EXPECT_NEAR (setting (document, "modulation_2_amount"), 0.8, 1.0e-5); // Vital swings half its amount each way

    const auto [first, second] = twoCycles (p);
    // Both routes return without a curve and at their own amounts, so the clamp at the table's end
    // was left to the sum and not drawn into either route.
    for (const int slot : { macro, swing })
    {
        EXPECT_FALSE (first.modSlots[(size_t) slot].curveOn) << slot;
        EXPECT_NEAR (modValue (first, slot, "amount"), modValue (p, slot, "amount"), 1.0e-3) << slot;
    }
    EXPECT_EQ (importDifferences (first, second), "");

    // A travel past what a Vital route moves (from 50 Hz an LFO's rate goes down to 2^-7 Hz only)
    // is written at Vital's largest, with a note; later cycles keep it, where Vital's range stops it.
    at (p, lfo, 0, "beatSync") = 0;
    at (p, lfo, 0, "rate") = 50;
    const int rate = addModulation (p, modsrc::env1 + 1, lfo, 0, paramIndexInModule (lfo, "rate"), -100);
    const juce::String clamped ("A route's amount beyond what a Vital route moves, written at Vital's largest");
    juce::StringArray notes;
    EXPECT_NEAR (setting (exportDocument (p, notes), "modulation_3_amount"), -1.0, 1.0e-6);
    EXPECT_TRUE (notes.contains (clamped)) << notes.joinIntoString ("|");
    const auto [once, twice] = twoCycles (p);
    // Where the range stops the route on its way, the import draws that stop as a curve. The
    // amount it then holds fits a Vital route, so the next export writes -1 again without the
    // note.
    EXPECT_TRUE (once.modSlots[(size_t) rate].curveOn);
    // The list is reused, so it has to be emptied before a missing note can mean anything.
    notes.clear();
    EXPECT_NEAR (setting (exportDocument (once, notes), "modulation_3_amount"), -1.0, 1.0e-6);
    EXPECT_FALSE (notes.contains (clamped)) << notes.joinIntoString ("|");
    EXPECT_EQ (importDifferences (once, twice), "");

    // A Vital route that its law's end stops on the way comes back with the same amount, not
    // with any other that stops there too.
    const auto vital = json (R"({"settings": {"lfo_1_sync": 0, "lfo_1_frequency": 5.643856, "random_1_sync": 0, "random_2_sync": 0, "modulation_1_amount": -0.9,
                                              "modulations": [{"source": "env_2", "destination": "lfo_1_frequency"}]}})");
    // 5.643856 is the base-2 logarithm of 50. From there, -0.9 of the 16 octaves between -7 and 9
    // would end at -8.76, so the route stops at -7 after about 88 percent of its way. Amounts
    // beyond about -0.79 stop there too, and the export has to find -0.9 among them.
    const auto stopped = importDocument (vital);
    ASSERT_TRUE (stopped.modSlots[0].curveOn);
    EXPECT_NEAR (setting (exportDocument (stopped), "modulation_1_amount"), -0.9, 1.0e-4);
    EXPECT_EQ (importDifferences (stopped, importDocument (exportDocument (stopped))), "");
}

} // namespace vitalExportTests

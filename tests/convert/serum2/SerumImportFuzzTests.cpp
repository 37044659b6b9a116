/*
 * Builds random but plausibly structured Serum 2 documents and checks that import turns each into
 * a patch with values in range. DocumentMaker grows a document from small generators for numbers,
 * texts, curves, notes and modules, all drawing from one random generator with a fixed seed. For
 * each document fuzzImport imports it, runs checkPatch, renders a duplicate and looks for samples
 * that are not finite, then saves and loads the patch in the native format. The test runs that
 * loop in a child process with limited memory, where returning from the loop counts as a pass.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "convert/serum2/SerumImport.h"
#include "engine/OfflineRender.h"
#include "model/PresetFile.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

namespace serumImportFuzzTests
{

using namespace nemra;
using cbor::Value;

namespace
{

/** Random Serum 2 documents made of the module and member names the importer reads, with
    hostile numbers (not finite, huge, halves), long lists and odd texts. */
struct DocumentMaker
{
    // One generator serves all members, so the order of draws decides the documents: an added draw
    // changes what is made after it, and a failing round needs the rounds before it to be
    // reproduced.
    std::mt19937 rng { 0x5e2u };

    // n must be at least 1, since the range would otherwise run from 0 to -1, which the
    // distribution does not allow.
    int below (int n) { return std::uniform_int_distribution<int> (0, n - 1) (rng); }
    bool chance (int percent) { return below (100) < percent; }

    double weird()
    {
        static constexpr double values[] = { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                             -std::numeric_limits<double>::infinity(), 1.0e300, -1.0e300, 2.5, -2.5, 0.0, 1.0,
                                             0.5, 1.0e9, -1.0e9, 14.0, 127.9, 4096.5 };
        // About 30 in 100 results are ordinary numbers from -300 to 300; the rest come evenly from
        // the 15 listed values, so NaN and the infinities make up about 14 in 100 (70 times 3 /
        // 15).
        return chance (30) ? std::uniform_real_distribution<double> (-300.0, 300.0) (rng) : values[below ((int) std::size (values))];
    }

    Value number()
    {
        const double v = weird();
        // Converting a double that is not finite or too large for int64_t is undefined, so the
        // integer form is kept to finite values below 1.0e9 in size. The conversion truncates:
        // 127.9 becomes 127 and -2.5 becomes -2, while 1.0e9 itself stays a double.
        return chance (20) && std::isfinite (v) && std::abs (v) < 1.0e9 ? Value ((std::int64_t) v) : Value (v);
    }

    Value floats (int maxLength)
    {
        static constexpr int lengths[] = { 0, 1, 2, 3, 15, 16, 2048, 4096 };
        int n = lengths[below ((int) std::size (lengths))];
        // Lengths above the cap collapse onto it: floats (64) gives 64 for both 2048 and 4096, and
        // floats (3) gives 3 for five of the eight entries. The cap is therefore a likely length
        // itself.
        n = std::min (n, maxLength);
        std::vector<float> v ((std::size_t) n);
        for (auto& f : v)
            f = chance (90) ? std::uniform_real_distribution<float> (-1.0f, 1.0f) (rng) : (float) weird();
        return Value (std::move (v));
    }

    Value text()
    {
        // The list mixes choice names, which may land in a path member, with paths that lead out
        // of the content folders. Reading /dev/zero never reaches an end, so an import that opened
        // it would show up as a hang or as exhausted memory.
        static const char* texts[] = { "", "Foo", "../../../../etc/passwd", "/dev/zero", "C:\\Tables\\X.wav", "S2 Tables/A.wav",
                                       "kOsc_Sample", "kOsc_MultiSample", "kOsc_Spectral", "Down", "Up", "One-shot",
                                       "<region> sample=/dev/zero", "<region> sample=../../x.wav" };
        return Value (texts[below ((int) std::size (texts))]);
    }

    Value any()
    {
        switch (below (5))
        {
            case 0: return text();
            case 1: return floats (64);
            case 2: return Value::map();
            default: return number();
        }
    }

    Value curve()
    {
        Value c = Value::map();
        // The lists are drawn independently, so they usually differ in length, the x values are
        // not sorted and either list may be empty.
        c["xVals"] = floats (64);
        c["yVals"] = floats (64);
        if (chance (50))
            c["curveVals"] = floats (64);
        if (chance (30))
            c["loopbackPointNum"] = number();
        return c;
    }

    Value params (ModuleType type)
    {
        Value p = Value::map();
        const auto& info = moduleInfo (type);
        // Draws up to 11 parameters with replacement; a name drawn again overwrites its earlier
        // value, so a module may have fewer members than draws.
        for (int i = 0, n = below (12); i < n; ++i)
        {
            const auto& spec = info.specs[below (info.numParams)];
            if (spec.serumChoiceKeys != nullptr && spec.numChoices > 0 && chance (50))
            {
                // The table of choice keys may hold a null entry, which is replaced by a random
                // text here.
                const char* key = spec.serumChoiceKeys[below (spec.numChoices)];
                p[spec.serumKey] = key != nullptr ? Value (key) : text();
            }
            else
            {
                p[spec.serumKey] = chance (85) ? number() : any();
            }
        }
        if (chance (20))
            p["kParamUnknown"] = number();
        return p;
    }

    Value fxParams (FxType kind)
    {
        Value p = Value::map();
        const auto& row = fx::fxTypeTable()[(std::size_t) kind];
        // paramCount is tested before each draw because below must not be called with 0.
        for (int i = 0, n = below (8); i < n && row.paramCount > 0; ++i)
            p[row.params[below (row.paramCount)].serumKey] = chance (90) ? number() : text();
        return p;
    }

    Value sequencerParams()
    {
        static const char* keys[] = { "kParamEnabled", "kParamActiveClipID", "kParamKeyZoneMin", "kParamKeyZoneMax",
                                      "kParamMidiSelectOctave", "kParamShape", "kParamRate", "kParamGate", "kParamChance",
                                      "kParamOffset", "kParamTransposeShift", "kParamTransposeRange", "kParamRetrigRate",
                                      "kParamPlaybackMode", "kParamPlaybackModeTime", "kParamLaunchQuantize",
                                      "kParamSpanKeyboardClip", "kParamSpanKeyboardMode", "kParamBeatSync", "kParamVeloTarget" };
        Value p = Value::map();
        for (int i = 0, n = below (10); i < n; ++i)
            p[keys[below ((int) std::size (keys))]] = chance (80) ? number() : text();
        return p;
    }

    Value clip()
    {
        Value c = Value::map();
        // Start and end are independent, so a region can be empty, run backwards or not be finite;
        // checkPatch expects the import to have put the end after the start.
        c["regionStartBeats"] = number();
        c["regionEndBeats"] = number();
        auto& notes = c["notes"] = Value::array();
        for (int i = 0, n = below (6); i < n; ++i)
        {
            Value note = Value::map();
            for (const char* key : { "timeStamp", "length", "noteNum", "muted" })
                if (chance (70))
                    note[key] = number();
            if (chance (50))
                note["attributes"] = floats (3);
            if (chance (30))
                note["strumType"] = text();
            notes.items.push_back (std::move (note));
        }
        if (chance (20))
            c["automation"] = Value::map();
        return c;
    }

    Value effect()
    {
        static constexpr FxType kinds[] = { FxType::Distortion, FxType::Flanger, FxType::Chorus, FxType::Reverb, FxType::Filter,
                                            FxType::HyperDimension, FxType::Convolve, FxType::SplitterLH, FxType::SplitterLMH,
                                            FxType::Delay };
        const auto kind = kinds[below ((int) std::size (kinds))];
        Value module = Value::map();
        module["plainParams"] = fxParams (kind);
        // Replaces any count fxParams may have drawn with a number that can be negative, not
        // finite or larger than the number of effects that follow.
        if (fx::isSplitter (kind))
            module["plainParams"]["kParamModuleCount1"] = number();
        // These members go on any kind of effect, so a reverb can also carry an impulse response
        // or LFO data.
        if (chance (50))
        {
            module["flex"] = Value::array();
            module["flex"].items = { curve(), curve() };
            module["lfophasor"] = number();
            module["lfo"] = Value::array();
            module["lfo"].items = { floats (16), floats (16) };
            module["embeddedIR"] = floats (4096);
            module["sampleRate"] = number();
            module["relativePathToIR"] = text();
        }
        Value element = Value::map();
        // A rack entry is a map with one member, named by the effect's tag. About one in twenty
        // gets a tag that stands for no known effect.
        element[chance (95) ? fx::fxForeignTag (kind) : "FXFoo"] = std::move (module);
        return element;
    }

    Value document()
    {
        Value doc = Value::map();
        // The returned reference points into doc, so it may be used only until the next member is
        // added to doc; each block below finishes with one module before it asks for another.
        const auto module = [&] (const std::string& key, ModuleType type) -> Value&
        {
            auto& m = doc[key];
            m["plainParams"] = params (type);
            return m;
        };

        for (int i = 0; i < 3; ++i)
            if (chance (70))
            {
                auto& osc = module ("Oscillator" + std::to_string (i), ModuleType::osc);
                // Written after the random parameters so that they cannot switch the oscillator
                // off.
                osc["plainParams"]["kParamEnable"] = Value (1);
                const auto n = std::to_string (i);
                auto& wt = osc["WTOsc" + n];
                wt["plainParams"] = params (ModuleType::osc);
                // The cap is above the longest listed length, so tables reach 4096 values, two
                // frames of 2048.
                wt["embeddedWTData"] = floats (1 << 20);
                wt["interpolateAfterLoad"] = number();
                wt["relativePathToWT"] = text();
                wt["flex"] = curve();
                // All three sources are filled whatever kParamType the oscillator drew, so data
                // that does not match the type is part of the test.
                for (const char* kind : { "SampleOsc", "GranularOsc", "SpectralOsc" })
                {
                    auto& s = osc[kind + n];
                    s["embedded_audio"]["data"] = Value::array();
                    s["embedded_audio"]["data"].items = { floats (4096), floats (4096) };
                    s["embedded_audio"]["sampleRate"] = number();
                    for (const char* key : { "baseNote", "baseDetune", "gain", "trimHead", "trimTail", "reversed" })
                        if (chance (60))
                            s[key] = number();
                    s["samplePathRelative"] = text();
                    s["flex"] = curve();
                }
                osc["MultiSampleOsc" + n]["embedded_sfz"] = text();
                osc["MultiSampleOsc" + n]["plainParams"]["kParamRandomPhase"] = number();
                osc["sliceMarkers"] = floats (64);
            }

        if (chance (60))
        {
            auto& noise = module ("Oscillator3", ModuleType::noise)["NoiseOsc3"];
            noise["plainParams"] = params (ModuleType::noise);
            noise["embeddedNoiseData"] = floats (4096);
            noise["sampleRate"] = number();
            noise["relativePathToNoiseSample"] = text();
        }
        if (chance (50))
            module ("Oscillator4", ModuleType::sub)["SubOsc4"]["plainParams"] = params (ModuleType::sub);

        for (int i = 0; i < 2; ++i)
            module ("VoiceFilter" + std::to_string (i), ModuleType::filt);
        for (int i = 0; i < 4; ++i)
            module ("Env" + std::to_string (i), ModuleType::env);
        for (int i = 0; i < 10; ++i)
            if (chance (40))
            {
                auto& lfo = module ("LFO" + std::to_string (i), ModuleType::lfo);
                lfo["curveData"] = curve();
                lfo["curveDisplayName"] = text();
            }
        for (int i = 0; i < 16; ++i)
            if (chance (20))
                doc["LFOPointModBus" + std::to_string (i)]["plainParams"]["kParamValue"] = number();
        auto& assignments = doc["lfoPointModAssignments"] = Value::array();
        for (int i = 0, n = below (5); i < n; ++i)
        {
            Value a = Value::map();
            for (const char* key : { "busID", "lfoID", "pointID", "target", "lfoType" })
                if (chance (80))
                    a[key] = chance (70) ? Value (below (20) - 2) : number();
            assignments.items.push_back (std::move (a));
        }
        for (int i = 0; i < 8; ++i)
            if (chance (30))
                module ("Macro" + std::to_string (i), ModuleType::macro)["name"] = text();
        for (int i = 0; i < 7; ++i)
            if (chance (30))
                module ("RoutingSlot" + std::to_string (i), ModuleType::route);
        module ("Global0", ModuleType::global);
        module ("VoicePanel0", ModuleType::global);
        doc["scalars"]["velo"] = curve();
        doc["scalars"]["note"] = curve();

        for (int r = 0; r < 3; ++r)
        {
            auto& list = doc["FXRack" + std::to_string (r)]["FX"] = Value::array();
            for (int i = 0, n = below (8); i < n; ++i)
                list.items.push_back (chance (95) ? effect() : Value (1));
        }

        static const char* targets[] = { "Oscillator", "WTOsc", "NoiseOsc", "VoiceFilter", "Env", "LFO", "Macro", "ModSlot",
                                         "RoutingSlot", "Global", "LFOPointModBus", "FXReverb", "FXDelay", "None", "Lyre" };
        for (int i = 0; i < 64; ++i)
            if (chance (15))
            {
                auto& slot = module ("ModSlot" + std::to_string (i), ModuleType::mod);
                slot["plainParams"]["kParamMainCurveData"] = number();
                slot["source"] = floats (3);
                slot["destModuleTypeString"] = Value (targets[below ((int) std::size (targets))]);
                // below (310) - 5 covers -5 to 304, so IDs can be negative or far beyond the
                // modules made above.
                slot["destModuleID"] = chance (70) ? Value (below (310) - 5) : number();
                slot["destModuleParamName"] = Value (chance (50) ? "kParamWet" : "kParamLevel");
                slot["flex"] = Value::array();
                slot["flex"].items = { curve(), curve() };
            }

        doc["Arp0"]["plainParams"] = sequencerParams();
        doc["ClipPlayer0"]["plainParams"] = sequencerParams();
        doc["ClipPlayer"]["kUIParamSelectedClip"] = number();
        for (int i = 0; i < 12; ++i)
        {
            if (chance (20))
            {
                auto& arp = doc["ArpClip" + std::to_string (i)];
                arp["plainParams"] = sequencerParams();
                arp["clip"] = clip();
            }
            if (chance (20))
            {
                auto& clipModule = doc["MidiClip" + std::to_string (i)];
                clipModule["plainParams"] = sequencerParams();
                clipModule["clip"] = clip();
            }
        }
        return doc;
    }
};

bool within (double v, double lo, double hi)
{
    // The checks below call this negated, so NaN and infinity count as out of range.
    return std::isfinite (v) && v >= lo && v <= hi;
}

void checkParams (const ParamSpec* specs, int count, const float* values, const std::string& where)
{
    // min and max allow for a spec whose minValue is the larger of the two.
    for (int i = 0; i < count; ++i)
        if (! within (values[i], std::min (specs[i].minValue, specs[i].maxValue), std::max (specs[i].minValue, specs[i].maxValue)))
            test::fuzzFail (where + " " + specs[i].id + " = " + std::to_string (values[i]));
}

void checkNotes (const std::vector<SeqNote>& notes, int lowNote, int highNote)
{
    // strumAmount need only be finite. The note range comes from the caller: -24 to 24 for arp
    // patterns, 0 to 127 for clips.
    for (const auto& n : notes)
        if (! within (n.start, 0.0, 4096.0) || ! within (n.length, 0.001, 4096.0) || n.note < lowNote || n.note > highNote
            || ! within (n.velocity, 0.0, 1.0) || ! std::isfinite (n.strumAmount))
            test::fuzzFail ("sequencer note");
}

void checkPatch (const Patch& patch)
{
    const auto& registry = paramRegistry();
    // Entries without a spec have no range to check and are skipped. patch.values runs parallel to
    // registry.params, so one index serves both.
    for (std::size_t i = 0; i < registry.params.size(); ++i)
        if (const auto* spec = registry.params[i].spec)
            checkParams (spec, 1, &patch.values[i], registry.params[i].id);

    for (const auto& rack : patch.racks)
    {
        std::vector<std::shared_ptr<fx::FxUnit>> units;
        collectFxUnits (rack, units);
        for (const auto& unit : units)
        {
            std::vector<float> values;
            for (int p = 0; p < unit->paramCount; ++p)
                values.push_back (unit->values[(std::size_t) p].load());
            checkParams (unit->specs, unit->paramCount, values.data(), fx::fxTypeName (unit->kind));
            for (const float e : unit->extra)
                if (! std::isfinite (e))
                    test::fuzzFail ("effect extra data");
        }
    }

    const auto& seq = patch.sequencer;
    if (! within (seq.activeArp, 0, 11) || ! within (seq.arpKeyMin, 0, 127) || ! within (seq.arpKeyMax, 0, 127)
        || ! within (seq.selectedClip, 0, 11) || ! within (seq.spanClip, -1, 11))
        test::fuzzFail ("sequencer header");
    for (const auto& arp : seq.arps)
    {
        if (! within (arp.rate, 0, 1) || ! within (arp.gate, 0, 200) || ! within (arp.chance, 0, 100) || ! within (arp.range, 0, 8)
            || ! within (arp.shift, -24, 24) || ! within (arp.patternLength, 0.0625, 4096) || ! within (arp.shape, 0, 19)
            || ! std::isfinite (arp.veloDecay) || ! std::isfinite (arp.veloTarget))
            test::fuzzFail ("arp slot");
        checkNotes (arp.pattern, -24, 24);
    }
    for (const auto& clip : seq.clips)
    {
        // The end may pass 4096 by 0.0625, because a start at the limit of 4096 still needs a
        // later end. The order test is written as a negated comparison so that NaN fails it as
        // well.
        if (! within (clip.rate, 0, 1) || ! within (clip.regionStart, 0, 4096) || ! (clip.regionEnd > clip.regionStart)
            || ! within (clip.regionEnd, 0, 4096.0625) || ! within (clip.playModeTime, 0.25, 64) || ! within (clip.playMode, 0, 8))
            test::fuzzFail ("clip slot");
        checkNotes (clip.notes, 0, 127);
    }
    for (const auto& source : patch.oscSources)
        for (const float s : source.slices)
            if (! within (s, 0, 1))
                test::fuzzFail ("slice");
}

void fuzzImport (int rounds)
{
    // Made once, outside the loop: a new maker in each round would give the same document every
    // time.
    DocumentMaker maker;
    for (int round = 0; round < rounds; ++round)
    {
        SerumPresetFile file;
        file.data = maker.document();

        Patch patch;
        juce::String error;
        // Import must succeed for every document, because document always returns a map; bad
        // members are expected to be clamped, replaced or left out.
        if (! importSerumPresetData (file, "Fuzz", patch, error))
            test::fuzzFail ("import failed: " + error.toStdString());
        checkPatch (patch);

        // The duplicate is rendered, not the original, so a value lost or spoiled in copying can
        // show here too.
        const auto copy = duplicatePatch (patch);
        const auto audio = renderPatch (copy, { RenderNote { 60, 100.0f, 0.0, 0.01 } }, 0.012, 44100.0, 256, 120.0);
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                if (! std::isfinite (audio.getSample (ch, i)))
                    test::fuzzFail ("rendered audio is not finite");

        // Only the success of loading is tested; the loaded patch is not compared with the saved
        // one.
        const auto data = patchToData (patch);
        Patch back;
        if (! patchFromData (data.getData(), data.getSize(), back, error))
            test::fuzzFail ("native save and load: " + error.toStdString());
    }
}

} // namespace

TEST (SerumImportFuzz, HostileDocumentsGiveSoundPatches)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // fflush must come before _Exit, which ends the child without running exit handlers. The peak
    // is not checked here, so growth is bounded by the 4 GB limit only.
    EXPECT_EXIT (
        {
            test::limitAddressSpace (std::uint64_t (4) << 30);
            fuzzImport (test::fuzzRounds (60));
            std::fflush (nullptr);
            std::_Exit (0);
        },
        ::testing::ExitedWithCode (0), "");
}

} // namespace serumImportFuzzTests

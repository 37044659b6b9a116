/*
 * Pins the contents of the parameter tables against literals written out here. The tests reach the
 * tables through moduleInfo, which gives a module's prefix, its row array and its row count. One
 * test fixes the sizes, one compares selected rows field by field, and one checks the choice lists
 * and then walks all the listed modules to prove that none was left out. The last applies general
 * rules to each row, so it also covers rows that no literal mentions.
 */
#include <gtest/gtest.h>

#include "model/ParamRegistry.h"
#include "model/ParamTables.h"

#include <cstring>
#include <set>
#include <string>

namespace paramTablesTests
{

using namespace nemra;

namespace
{

// Scans the module's rows and compares ids by content. The result points into the table itself,
// which lets callers compare array addresses, and it is null when no row has that id.
const ParamSpec* findSpec (ModuleType type, const char* id)
{
    const auto& info = moduleInfo (type);
    for (int i = 0; i < info.numParams; ++i)
        if (std::strcmp (info.specs[i].id, id) == 0)
            return &info.specs[i];
    return nullptr;
}

// The two walks over whole tables see only the modules named here, so a new ModuleType has to be
// added by hand to be covered by them.
constexpr ModuleType kAllModules[] = { ModuleType::osc, ModuleType::sub, ModuleType::noise, ModuleType::filt, ModuleType::env,
                                       ModuleType::lfo, ModuleType::macro, ModuleType::mod, ModuleType::route, ModuleType::global };

} // namespace

TEST (ParamTables, RowCounts)
{
    // Each row sets three sources side by side: the exported array and its count constant, what
    // moduleInfo reports, and a literal count that must be edited whenever rows are added or
    // removed.
    const struct { ModuleType type; const ParamSpec* specs; int count; int expected; } cases[] = {
        { ModuleType::osc, oscParamSpecs, kNumOscParams, 139 },
        { ModuleType::sub, subParamSpecs, kNumSubParams, 13 },
        { ModuleType::noise, noiseParamSpecs, kNumNoiseParams, 16 },
        { ModuleType::filt, filtParamSpecs, kNumFiltParams, 13 },
        { ModuleType::env, envParamSpecs, kNumEnvParams, 16 },
        { ModuleType::lfo, lfoParamSpecs, kNumLfoParams, 18 },
        { ModuleType::macro, macroParamSpecs, kNumMacroParams, 1 },
        { ModuleType::mod, modParamSpecs, kNumModParams, 13 },
        { ModuleType::route, routeParamSpecs, kNumRouteParams, 5 },
        { ModuleType::global, globalParamSpecs, kNumGlobalParams, 108 },
    };
    int total = 0;
    for (const auto& c : cases)
    {
        EXPECT_EQ (c.count, c.expected) << moduleInfo (c.type).prefix;
        // Compares addresses, so moduleInfo must hand out the exported array itself; a copy with
        // equal contents would fail.
        EXPECT_EQ (moduleInfo (c.type).specs, c.specs);
        EXPECT_EQ (moduleInfo (c.type).numParams, c.count);
        total += c.count;
    }
    // The sum also guards the list above: dropping a module from it, or changing one count, breaks
    // the total even if the remaining rows agree.
    EXPECT_EQ (total, 342);
}

TEST (ParamTables, SpotChecks)
{
    using S = ParamScaling;
    using U = ParamUnit;
    // Rows are found by position, so these cases fix the order as well as the contents: inserting
    // a row ahead of a checked one makes its id mismatch. Many defaults are round positions on
    // their curve. The density default 3.90625 is 1000 * 0.25^4, the LFO rate 6.25 is 100 * 0.5^4,
    // and the oscillator level 0.5625 is 0.75^2, which is shown as 75%.
    const struct
    {
        ModuleType type; int row; const char* id; const char* name; float min, max, def; S scaling; float skew; U unit; int flags; const char* serumKey;
    } cases[] = {
        { ModuleType::osc, 0, "enable", "Enable", 0, 1, 0, S::toggle, 1, U::plain, 3, "kParamEnable" },
        { ModuleType::osc, 2, "level", "Level", 0, 1, 0.5625f, S::squared, 1, U::levelPercent, 3, "kParamVolume" },
        { ModuleType::osc, 11, "ratio", "Ratio", -1, 64, 1, S::linear, 1, U::ratio, 3, "kParamPitchRatio" },
        { ModuleType::osc, 15, "uniDetune", "Uni Detune", 0, 1, 0.25f, S::power, 2, U::plain, 3, "kParamDetune" },
        { ModuleType::osc, 26, "wtPos", "WT Pos", 1, 256, 1, S::linear, 1, U::plain, 3, "kParamTablePos" },
        { ModuleType::osc, 46, "exitLoop", "Exit Loop On Release", 0, 1, 0, S::toggle, 1, U::plain, 7, "kParamLoopEndsAtRelease" },
        { ModuleType::osc, 59, "keyMax", "Key Max", 0, 127, 127, S::integer, 1, U::noteName, 7, "kParamKeyZoneMax" },
        { ModuleType::osc, 70, "density", "Density", 0, 1000, 3.90625f, S::power, 4, U::plain, 3, "kParamDensity" },
        { ModuleType::osc, 99, "specLow", "Freq Low", 10, 22050, 10, S::exponential, 1, U::hertz, 3, "kParamFreqLo" },
        { ModuleType::osc, 108, "msAttack", "MS Attack", 0, 32, 0.0005f, S::power, 5, U::time, 3, "kParamEnvAttack" },
        { ModuleType::osc, 111, "msSustain", "MS Sustain", 0, 1, 1, S::linear, 1, U::squaredPercent, 3, "kParamEnvSustain" },
        { ModuleType::osc, 115, "msRandPhase", "MS Rand Start", 0, 100, 0, S::linear, 1, U::percent, 3, "nemraMsRandomPhase" },
        { ModuleType::osc, 126, "fmRatio1", "Ratio 1", 0.25f, 16, 1, S::power, 2, U::ratio, 3, "nemraFmRatio1" },
        { ModuleType::osc, 138, "vaWaveMix", "Wave Mix", 0, 100, 0, S::linear, 1, U::percent, 3, "nemraVaWaveMix" },
        { ModuleType::sub, 2, "pan", "Pan", -50, 50, 0, S::linear, 1, U::pan, 3, "kParamPan" },
        { ModuleType::sub, 3, "octave", "Octave", -4, 4, 0, S::integer, 1, U::octaves, 3, "kParamOctave" },
        { ModuleType::sub, 12, "velMax", "Vel Max", 1, 127, 127, S::integer, 1, U::plain, 7, "kParamVelocityZoneMax" },
        { ModuleType::noise, 1, "level", "Level", 0, 1, 0.0625f, S::squared, 1, U::levelPercent, 3, "kParamVolume" },
        { ModuleType::noise, 4, "pitch", "Pitch", 0, 1, 0.5f, S::linear, 1, U::plain, 3, "kParamColor" },
        { ModuleType::noise, 11, "colourFilter", "Filter", 0, 100, 50, S::linear, 1, U::percent, 3, "kParamFilter" },
        { ModuleType::filt, 1, "type", "Type", 0, 107, 1, S::choice, 1, U::plain, 3, "kParamType" },
        { ModuleType::filt, 2, "freq", "Cutoff", 0, 1, 0.5f, S::linear, 1, U::cutoff, 3, "kParamFreq" },
        { ModuleType::filt, 8, "level", "Level", 0, 1, 0.5f, S::linear, 1, U::outputGain, 3, "kParamLevelOut" },
        { ModuleType::filt, 10, "clean", "Clean Mode", 0, 1, 0, S::toggle, 1, U::plain, 7, "kParamPad" },
        { ModuleType::env, 0, "attack", "Attack", 0, 32, 0.0005f, S::power, 5, U::time, 3, "kParamAttack" },
        { ModuleType::env, 4, "release", "Release", 0, 32, 0.015f, S::power, 5, U::time, 3, "kParamRelease" },
        { ModuleType::env, 6, "decCurve", "Dec Curve", 0, 100, 66.6f, S::linear, 1, U::plain, 3, "kParamCurve2" },
        { ModuleType::env, 15, "slopeCurve", "Slope Curve", 0, 100, 50, S::linear, 1, U::plain, 3, "nemraSlopeCurve" },
        { ModuleType::lfo, 0, "rate", "Rate", 0, 100, 6.25f, S::power, 4, U::plain, 3, "kParamRate" },
        { ModuleType::lfo, 13, "anchored", "Host", 0, 1, 1, S::toggle, 1, U::plain, 7, "kParamAnchored" },
        { ModuleType::lfo, 14, "gridX", "Grid X", 1, 64, 8, S::integer, 1, U::plain, 5, "kParamGridX" },
        { ModuleType::macro, 0, "value", "Value", 0, 100, 0, S::linear, 1, U::plain, 3, "kParamValue" },
        { ModuleType::mod, 0, "amount", "Amount", -100, 100, 0, S::linear, 1, U::percent, 3, "kParamAmount" },
        { ModuleType::mod, 1, "out", "Out", 0, 100, 100, S::linear, 1, U::percent, 3, "kParamOut" },
        { ModuleType::mod, 12, "delaySync", "Delay Sync", 0, 1, 0, S::toggle, 1, U::plain, 7, "kParamDelayBeatSync" },
        { ModuleType::route, 0, "dest", "Output", 0, 3, 1, S::choice, 1, U::plain, 7, "kParamRoutingDest" },
        { ModuleType::route, 1, "filterBal", "Filter Balance", -100, 100, -100, S::linear, 1, U::plain, 3, "kParamFilterBalance" },
        { ModuleType::route, 4, "viaEnv", "Via Env 1", 0, 1, 1, S::toggle, 1, U::plain, 7, "kParamViaEnv1" },
        { ModuleType::global, 0, "masterVol", "Main Vol", 0, 1, 0.25f, S::squared, 1, U::mainVolume, 3, "kParamMasterVolume" },
        { ModuleType::global, 6, "bendDown", "Bend Down", -24, 24, -2, S::integer, 1, U::semitones, 7, "kParamBendRangeDn" },
        { ModuleType::global, 11, "swing", "Swing", 12.5f, 87.5f, 50, S::linear, 1, U::percent, 7, "kParamSwing" },
        { ModuleType::global, 14, "directVol", "Direct Vol", 0, 2, 0.5f, S::squared, 1, U::busVolume, 3, "kParamDirectVol" },
        { ModuleType::global, 22, "quality", "Quality", 0, 3, 1, S::choice, 1, U::plain, 7, "kParamOversampling" },
        { ModuleType::global, 23, "concertPitch", "Concert Pitch", 400, 480, 440, S::linear, 1, U::hertz, 7, "kParamGlobalTuning" },
        { ModuleType::global, 36, "morphGlide", "Morph Time", 0, 20, 0.05f, S::power, 3, U::time, 7, "nemraMorphGlide" },
        { ModuleType::global, 58, "pointBus16", "Point Bus 16", -1, 1, 0, S::linear, 1, U::plain, 7, "nemraPointBus16" },
        { ModuleType::global, 59, "voiceCount", "Voice Steps", 1, 8, 8, S::integer, 1, U::plain, 5, "kParamVoiceCount" },
        { ModuleType::global, 102, "voice8Detune", "Voice 8 Detune", -100, 100, 0, S::linear, 1, U::cents, 5, "kParamVoice8Detune" },
        { ModuleType::global, 107, "voice8Mod2", "Voice 8 Mod 2", -100, 100, 0, S::linear, 1, U::plain, 5, "kParamVoice8Mod2" },
    };

    for (const auto& c : cases)
    {
        // The prefix is made a std::string first because + can't join two C strings. The trace
        // names the row in any failure below it.
        SCOPED_TRACE (std::string (moduleInfo (c.type).prefix) + "." + c.id);
        // Must come before the indexing: a fatal failure leaves the test at once, so a table that
        // has become too short is never read past its end.
        ASSERT_LT (c.row, moduleInfo (c.type).numParams);
        const auto& s = moduleInfo (c.type).specs[c.row];
        EXPECT_STREQ (s.id, c.id);
        EXPECT_STREQ (s.name, c.name);
        EXPECT_EQ (s.minValue, c.min);
        EXPECT_EQ (s.maxValue, c.max);
        // Compared exactly, with no tolerance, so a default such as 66.6f has to be the very same
        // float in the table.
        EXPECT_EQ (s.defaultValue, c.def);
        EXPECT_EQ (s.scaling, c.scaling);
        EXPECT_EQ (s.skew, c.skew);
        EXPECT_EQ (s.unit, c.unit);
        EXPECT_EQ (s.flags, c.flags);
        // Of the flag values in use, 3 and 7 contain the bit worth 2 and 5 does not, so 5 is the
        // one that makes a row not modulatable.
        EXPECT_EQ (s.isModulatable(), c.flags != 5);
        EXPECT_STREQ (s.serumKey, c.serumKey);
    }
}

TEST (ParamTables, ChoiceLists)
{
    // Every choice list: its size and a few labels with their Serum 2 keys (nullptr: the list has no keys).
    const struct { ModuleType type; const char* id; int count; int index; const char* label; const char* serumKey; } cases[] = {
        { ModuleType::osc, "type", 9, 8, "VA", "nemra_VA" },
        { ModuleType::osc, "pitchMode", 4, 3, "Step", "Step" },
        { ModuleType::osc, "uniMode", 5, 1, "Super", "kDetuneSuper" },
        { ModuleType::osc, "uniStack", 26, 25, "Fourths", "nemraFourths" },
        { ModuleType::osc, "warpMode", 106, 0, "Off", "kOff" },
        { ModuleType::osc, "warpMode", 106, 10, "Mirror", "kDLM" },
        { ModuleType::osc, "warpMode", 106, 105, "Vocode (Filter 2)", "kVocode_FILT2" },
        { ModuleType::osc, "warp2Mode", 106, 70, "Shepard", "nemra_Shepard" },
        { ModuleType::osc, "phaseMemory", 3, 2, "Per Voice", "kPerVoice" },
        { ModuleType::osc, "loopMode", 5, 3, "Fwd/Rev Loop", "kPingPong" },
        { ModuleType::osc, "scanBpmRate", 7, 3, "1 bar", nullptr },
        { ModuleType::osc, "sliceMode", 3, 2, "Manual", "Manual" },
        { ModuleType::osc, "densityMode", 3, 2, "BPM", "kDensityBPM" },
        { ModuleType::osc, "lengthMode", 3, 2, "Percent", "kLengthPercent" },
        { ModuleType::osc, "windowShape", 10, 9, "Exp Dec Rev", "kWindowExpDecRev" },
        { ModuleType::osc, "spawnPattern", 4, 2, "Exp", "kExponential" },
        { ModuleType::osc, "fmAlgo", 8, 2, "4>3>1 + 2>1", nullptr },
        { ModuleType::osc, "vaMode", 7, 6, "Vowel", nullptr },
        { ModuleType::osc, "vaWave", 49, 0, "Sine", nullptr },
        { ModuleType::osc, "vaWave", 49, 48, "Siren 2", nullptr },
        { ModuleType::sub, "shape", 6, 1, "RoundRect", "kRoundRect" },
        { ModuleType::noise, "noiseType", 5, 4, "Geiger", "Geiger" },
        { ModuleType::filt, "type", 108, 0, "MG Low 6", "MgL6" },
        { ModuleType::filt, "type", 108, 83, "French LP", "Scream" },
        { ModuleType::filt, "type", 108, 107, "K35", "K35" },
        { ModuleType::lfo, "type", 5, 4, "S&H", "RandomSH" },
        { ModuleType::lfo, "mode", 3, 2, "Envelope", "Envelope" },
        { ModuleType::lfo, "direction", 3, 2, "Ping-Pong", nullptr },
        { ModuleType::route, "dest", 4, 1, "Main", "kRoutingDestMaster" },
        { ModuleType::global, "swingDiv", 7, 6, "1/128", nullptr },
        { ModuleType::global, "bus1Dest", 3, 2, "Other Bus", nullptr },
        { ModuleType::global, "bus2Dest", 3, 0, "Main", nullptr },
        { ModuleType::global, "voicePriority", 5, 0, "Newest", "New" },
        { ModuleType::global, "quality", 4, 3, "Insane (8x)", nullptr },
        { ModuleType::global, "key", 13, 12, "B", nullptr },
        { ModuleType::global, "morphCurve", 3, 1, "Smooth", nullptr },
    };

    // A set, because one list can have several cases: the three "warpMode" rows leave a single
    // entry.
    std::set<std::string> listed;
    for (const auto& c : cases)
    {
        const auto name = std::string (moduleInfo (c.type).prefix) + "." + c.id;
        SCOPED_TRACE (name);
        listed.insert (name);
        // Looked up by id and not by position, so moving rows within a module doesn't disturb
        // these cases.
        const auto* s = findSpec (c.type, c.id);
        ASSERT_NE (s, nullptr);
        ASSERT_EQ (s->scaling, ParamScaling::choice);
        // Fatal on purpose: the indexes in the table are below their expected counts, so once the
        // count matches, reading the label at c.index stays within the declared number of choices.
        ASSERT_EQ (s->numChoices, c.count);
        ASSERT_NE (s->choiceLabels, nullptr);
        EXPECT_STREQ (s->choiceLabels[c.index], c.label);
        if (c.serumKey == nullptr)
        {
            // A list either has keys or has none at all, so a null key in a case means the whole
            // key array must be absent, not just that entry.
            EXPECT_EQ (s->serumChoiceKeys, nullptr);
        }
        else
        {
            ASSERT_NE (s->serumChoiceKeys, nullptr);
            EXPECT_STREQ (s->serumChoiceKeys[c.index], c.serumKey);
        }
    }

    // The table above names every choice row of every module.
    for (auto type : kAllModules)
    {
        const auto& info = moduleInfo (type);
        for (int i = 0; i < info.numParams; ++i)
        {
            if (info.specs[i].scaling == ParamScaling::choice)
            {
                // The count is 0 or 1, as a set holds no duplicates; 0 means that a choice row has
                // no case above. Adding a choice parameter therefore fails here until a case is
                // written for it.
                EXPECT_EQ (listed.count (std::string (info.prefix) + "." + info.specs[i].id), 1u) << info.specs[i].id;
            }
        }
    }

    // Both warp menus show one list.
    EXPECT_EQ (findSpec (ModuleType::osc, "warpMode")->choiceLabels, findSpec (ModuleType::osc, "warp2Mode")->choiceLabels);
    // Address equality shows that the arrays are shared, so an edit reaches both menus.
    // Dereferencing the lookups is fine at this point because the first loop has already asserted
    // that both ids exist.
    EXPECT_EQ (findSpec (ModuleType::osc, "warpMode")->serumChoiceKeys, findSpec (ModuleType::osc, "warp2Mode")->serumChoiceKeys);
}

TEST (ParamTables, RowInvariants)
{
    for (auto type : kAllModules)
    {
        const auto& info = moduleInfo (type);
        // Created anew for each module, since ids need to be unique only within one: "level" and
        // "type", for example, occur in several modules.
        std::set<std::string> ids;
        for (int i = 0; i < info.numParams; ++i)
        {
            const auto& s = info.specs[i];
            SCOPED_TRACE (std::string (info.prefix) + "." + s.id);
            // insert reports false in second when the id is already present, which is how a
            // duplicate shows up.
            EXPECT_TRUE (ids.insert (s.id).second);
            EXPECT_GT (std::strlen (s.name), 0u);
            EXPECT_GT (std::strlen (s.serumKey), 0u);
            // Together with the next check this rules out reversed ranges in the tables and
            // defaults that clamping would change. Equality is allowed, so a default may sit on
            // either end, as "keyMax" does at 127.
            EXPECT_LE (s.minValue, s.defaultValue);
            EXPECT_LE (s.defaultValue, s.maxValue);
            EXPECT_TRUE (s.flags == 3 || s.flags == 5 || s.flags == 7);
            if (s.scaling != ParamScaling::power)
            {
                // Rows of other scalings must carry the neutral 1, including logCurve, whose shape
                // also depends on skew.
                EXPECT_EQ (s.skew, 1.0f);
            }

            const bool isChoice = s.scaling == ParamScaling::choice;
            // Works in both directions: a choice row must have labels, and a row of another kind
            // must not.
            EXPECT_EQ (s.choiceLabels != nullptr, isChoice);
            if (! isChoice)
            {
                EXPECT_EQ (s.numChoices, 0);
                EXPECT_EQ (s.serumChoiceKeys, nullptr);
                // The remaining checks read the label array, which has just been required to be
                // null for this row.
                continue;
            }

            // One label per value of the range, none empty.
            EXPECT_EQ (s.minValue, 0.0f);
            // Both ends of the range count, hence the + 1: the filter type runs from 0 to 107 and
            // needs 108 labels. With the minimum at 0, a plain value is also its label's index.
            EXPECT_EQ ((float) s.numChoices, s.maxValue - s.minValue + 1.0f);
            for (int k = 0; k < s.numChoices; ++k)
            {
                EXPECT_GT (std::strlen (s.choiceLabels[k]), 0u) << k;
                // Keys are optional for a list, but once present they are read at the same indexes
                // as the labels, so the key array needs numChoices entries too.
                if (s.serumChoiceKeys != nullptr)
                {
                    EXPECT_GT (std::strlen (s.serumChoiceKeys[k]), 0u) << k;
                }
            }
        }
    }
}

} // namespace paramTablesTests

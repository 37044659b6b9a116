/*
 * Compares the effect type tables and their lookup functions with expected values written out
 * here. A kind's number is its index, in kKinds as in fx::fxTypeTable, so adding or moving a kind
 * means changing both together. Some tests walk through the kinds and check rules that hold for
 * each parameter record; others compare chosen records, choice lists and lookups, including failed
 * ones and kind numbers past the table. Floats are compared exactly, so an expected number must be
 * the very same float as the one in the table.
 */
#include <gtest/gtest.h>

#include "fx/FxType.h"
#include "model/ParamTables.h"

#include <cmath>
#include <cstring>
#include <string>

namespace fxTypeTests
{

using nemra::FxType;
using nemra::ParamScaling;
using nemra::ParamSpec;
using nemra::ParamUnit;
namespace fx = nemra::fx;

namespace
{

// The expected facts about one kind. The tag is null for a kind that has no foreign tag, count is
// its number of parameters, and wet is the default of parameter 0.
struct KindRow
{
    const char* name;
    const char* tag;
    int count;
    float wet;
};

// Rows must stay in the order of the kind numbers. More rows than kNumFxTypes would not compile;
// fewer would leave zero-filled rows at the end, with a null name and a count of 0.
const KindRow kKinds[fx::kNumFxTypes] = {
    { "Distortion", "FXDistortion", 11, 100.0f },
    { "Flanger", "FXFlanger", 8, 100.0f },
    { "Phaser", "FXPhaser", 11, 100.0f },
    { "Chorus", "FXChorus", 11, 50.0f },
    { "Delay", "FXDelay", 14, 30.0f },
    { "Compressor", "FXComp", 28, 100.0f },
    { "Reverb", "FXReverb", 16, 20.0f },
    { "Equalizer", "FXEQ", 11, 100.0f },
    { "Filter", "FXFilter", 11, 100.0f },
    { "Hyper/Dimension", "FXHyperD", 10, 50.0f },
    { "Bode", "FXBode", 15, 100.0f },
    { "Convolve", "FXConv", 12, 20.0f },
    { "Utility", "FXUtils", 11, 100.0f },
    { "Splitter L/H", "FXSplit", 11, 100.0f },
    { "Splitter L/M/H", "FXSplit3", 11, 100.0f },
    { "Splitter M/S", "FXSplitMS", 11, 100.0f },
    { "Granular Delay", nullptr, 9, 35.0f },
    { "Tape", nullptr, 8, 100.0f },
    { "Transient Shaper", nullptr, 6, 100.0f },
    { "Pitch Shifter", nullptr, 7, 50.0f },
    { "Vocoder", nullptr, 7, 100.0f },
    { "Bitcrusher", nullptr, 6, 100.0f },
};

// Makes a null pointer comparable and printable, since building a std::string from null is
// undefined. Two null tags then compare equal, while a null and an empty string stay different.
std::string text (const char* s)
{
    return s != nullptr ? s : "<null>";
}

} // namespace

TEST (FxTypeTable, KindsInTableOrderWithCountsWetDefaultsAndTags)
{
    for (int k = 0; k < fx::kNumFxTypes; ++k)
    {
        SCOPED_TRACE (k);
        const auto kind = static_cast<FxType> (k);
        const auto& row = kKinds[k];

        EXPECT_STREQ (fx::fxTypeName (kind), row.name);
        EXPECT_EQ (text (fx::fxForeignTag (kind)), text (row.tag));
        // The three splitters sit next to each other, at 13, 14 and 15.
        EXPECT_EQ (fx::isSplitter (kind), k >= 13 && k <= 15);

        // Starts at a value no table can have, so a call that left count unset would be noticed.
        int count = -1;
        const ParamSpec* specs = fx::fxTypeParams (kind, count);
        // Stops the test here on null, because specs[0] is read just below.
        ASSERT_NE (specs, nullptr);
        EXPECT_EQ (count, row.count);
        // No kind may have more than 32 parameters; the largest, the Compressor, has 28.
        EXPECT_LE (count, 32);
        EXPECT_EQ (specs[0].defaultValue, row.wet);

        const auto& info = fx::fxTypeTable()[(size_t) k];
        // The table entry and fxTypeParams must give the same array, not two copies with equal
        // contents.
        EXPECT_EQ (info.params, specs);
        EXPECT_EQ (info.paramCount, count);

        // Tags are looked up in reverse only where there is one; the last six kinds have none.
        if (row.tag != nullptr)
        {
            bool found = false;
            EXPECT_EQ (fx::fxTypeFromForeignTag (row.tag, found), kind);
            EXPECT_TRUE (found);
        }
    }
}

// The first three parameters are the same for each kind: 0 is Mix, 1 the output level and 2
// enable. Other tests address them by these bare numbers, such as setParam (2, 0.0f) to switch a
// unit off, so the positions must not move.
TEST (FxTypeTable, CommonParametersAndRecordInvariants)
{
    for (int k = 0; k < fx::kNumFxTypes; ++k)
    {
        SCOPED_TRACE (k);
        int count = 0;
        const ParamSpec* specs = fx::fxTypeParams (static_cast<FxType> (k), count);

        EXPECT_STREQ (specs[0].id, "wet");
        EXPECT_STREQ (specs[0].name, "Mix");
        EXPECT_EQ (specs[0].maxValue, 100.0f);
        EXPECT_STREQ (specs[0].serumKey, "kParamWet");
        EXPECT_STREQ (specs[1].id, "level");
        EXPECT_EQ (specs[1].unit, ParamUnit::outputGain);
        EXPECT_EQ (specs[1].defaultValue, 0.5f);
        EXPECT_STREQ (specs[1].serumKey, "kParamLevelOut");
        EXPECT_STREQ (specs[2].id, "enable");
        EXPECT_EQ (specs[2].scaling, ParamScaling::toggle);
        EXPECT_EQ (specs[2].defaultValue, 1.0f);
        EXPECT_STREQ (specs[2].serumKey, "kParamEnable");

        for (int i = 0; i < count; ++i)
        {
            const auto& s = specs[i];
            SCOPED_TRACE (s.id);
            EXPECT_EQ (s.flags, 3);
            EXPECT_NE (s.serumKey, nullptr);
            // Minimum, default and maximum must be in order, though a default may lie on either
            // end, as with a toggle that is on by default.
            EXPECT_LE (s.minValue, s.defaultValue);
            EXPECT_LE (s.defaultValue, s.maxValue);
            // A lookup returns a single index, so if two records of a kind shared an id, at least
            // one of them would fail here.
            EXPECT_EQ (fx::findFxParam (static_cast<FxType> (k), s.id), i) << "ids are unique";
            // Skew has a meaning for power scaling alone; elsewhere it must stay at the neutral 1.
            if (s.scaling != ParamScaling::power)
            {
                EXPECT_EQ (s.skew, 1.0f);
            }

            if (s.scaling == ParamScaling::choice)
            {
                // A choice value is an index into its labels, so the maximum is the last index:
                // the 19 distortion types run from 0 to 18.
                EXPECT_EQ (s.numChoices, (int) s.maxValue + 1);
                // The labels are read in the loop below, so a missing array has to end the test
                // first.
                ASSERT_NE (s.choiceLabels, nullptr);
                for (int c = 0; c < s.numChoices; ++c)
                    EXPECT_NE (s.choiceLabels[c], nullptr);
            }
            else
            {
                // Parameters that are not choices must carry neither a count nor labels, so either
                // field can tell the two sorts apart.
                EXPECT_EQ (s.numChoices, 0);
                EXPECT_EQ (s.choiceLabels, nullptr);
            }
        }
    }
}

TEST (FxTypeTable, SelectedRecords)
{
    // One expected record: index is its position in the parameter array of its kind, and label is
    // compared with the record's name field.
    struct Case
    {
        FxType kind;
        int index;
        const char* id;
        const char* label;
        float min, max, def;
        ParamScaling scaling;
        float skew;
        ParamUnit unit;
        const char* key;
    };

    // Picks records with different scalings, units and ranges. Some defaults are the geometric
    // mean of their range, which helps when checking a changed limit: the Phaser's 600 is the root
    // of 20 x 18000, the Delay's 848.52814 that of 40 x 18000, and Bode's 22.36068 that of 0.1 x
    // 5000.
    const Case cases[] = {
        { FxType::Distortion, 7, "bw", "Q", 0.075f, 7.575f, 1.95f, ParamScaling::power, 2.0f, ParamUnit::plain, "kParamBW" },
        { FxType::Flanger, 7, "phase", "Phase", 0.0f, 360.0f, 180.0f, ParamScaling::linear, 1.0f, ParamUnit::degrees, "kParamWidth" },
        { FxType::Phaser, 7, "freq", "Freq", 20.0f, 18000.0f, 600.0f, ParamScaling::exponential, 1.0f, ParamUnit::hertz, "kParamFreq" },
        { FxType::Chorus, 7, "depth", "Depth", 0.0f, 26.086834f, 26.086834f, ParamScaling::power, 2.0f, ParamUnit::plain, "kParamDepth" },
        { FxType::Chorus, 8, "feedback", "Feedback", 0.0f, 95.0f, 9.3347225f, ParamScaling::linear, 1.0f, ParamUnit::percent, "kParamFeedback" },
        { FxType::Delay, 4, "timeL", "Time L", 0.001f, 0.5f, 0.0773f, ParamScaling::power, 4.0f, ParamUnit::time, "kParamTimeL" },
        { FxType::Delay, 11, "freq", "Freq", 40.0f, 18000.0f, 848.52814f, ParamScaling::exponential, 1.0f, ParamUnit::hertz, "kParamFreq" },
        { FxType::Delay, 13, "hq", "High Quality", 0.0f, 1.0f, 1.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, "kParamHQ" },
        { FxType::Compressor, 4, "ratio", "Ratio", 1.0f, 1000000.0f, 4.0f, ParamScaling::reciprocal, 1.0f, ParamUnit::ratio, "kParamRatio" },
        { FxType::Compressor, 27, "compWetDry", "Compensated Mix", 0.0f, 1.0f, 1.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, "kParamCompensatedWetDry" },
        { FxType::Reverb, 6, "preDelay", "Pre Delay", 0.0f, 2.5f, 0.0f, ParamScaling::power, 5.0f, ParamUnit::time, "kParamPreDelay" },
        { FxType::Reverb, 15, "width", "Width", 0.0f, 100.0f, 20.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, "kParamWidth" },
        { FxType::Equalizer, 3, "freq1", "Freq L", 21.5f, 20000.0f, 210.0f, ParamScaling::exponential, 1.0f, ParamUnit::hertz, "kParamFreq1" },
        { FxType::Filter, 4, "freq", "Cutoff", 0.0f, 1.0f, 0.5f, ParamScaling::linear, 1.0f, ParamUnit::cutoff, "kParamFreq" },
        { FxType::HyperDimension, 5, "unison", "Unison", 0.0f, 8.0f, 4.0f, ParamScaling::integer, 1.0f, ParamUnit::plain, "kParamUnison" },
        { FxType::Bode, 4, "range", "Range", 0.1f, 5000.0f, 22.36068f, ParamScaling::exponential, 1.0f, ParamUnit::hertz, "kParamRange" },
        { FxType::Bode, 5, "delay", "Delay", 0.0005f, 5.0f, 0.0005f, ParamScaling::power, 5.0f, ParamUnit::time, "kParamDelayTime" },
        { FxType::Convolve, 11, "irGain", "IR Gain", -34.0f, 6.0f, -18.0f, ParamScaling::linear, 1.0f, ParamUnit::decibels, "kParamIpTrim" },
        { FxType::Utility, 9, "width", "Width", 0.0f, 800.0f, 100.0f, ParamScaling::power, 3.0f, ParamUnit::percent, "kParamWidth" },
        { FxType::SplitterMS, 7, "count3", "Band 3 Modules", 0.0f, 32.0f, 0.0f, ParamScaling::integer, 1.0f, ParamUnit::plain, "kParamModuleCount3" },
        { FxType::GranularDelay, 3, "time", "Time", 0.01f, 2.0f, 0.3f, ParamScaling::power, 2.0f, ParamUnit::time, "nemraTime" },
        { FxType::PitchShifter, 4, "fine", "Fine", -100.0f, 100.0f, 0.0f, ParamScaling::linear, 1.0f, ParamUnit::cents, "nemraFine" },
        { FxType::Vocoder, 6, "carrier", "Carrier", 24.0f, 72.0f, 48.0f, ParamScaling::integer, 1.0f, ParamUnit::noteName, "nemraCarrier" },
        { FxType::Bitcrusher, 4, "downsample", "Downsample", 1.0f, 64.0f, 4.0f, ParamScaling::exponential, 1.0f, ParamUnit::plain, "nemraDownsample" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (fx::fxTypeName (c.kind)) + " " + c.id);
        int count = 0;
        const ParamSpec* specs = fx::fxTypeParams (c.kind, count);
        // Guards the indexing below, should a kind lose parameters.
        ASSERT_LT (c.index, count);
        const auto& s = specs[c.index];
        EXPECT_STREQ (s.id, c.id);
        EXPECT_STREQ (s.name, c.label);
        EXPECT_EQ (s.minValue, c.min);
        EXPECT_EQ (s.maxValue, c.max);
        EXPECT_EQ (s.defaultValue, c.def);
        EXPECT_EQ (s.scaling, c.scaling);
        EXPECT_EQ (s.skew, c.skew);
        EXPECT_EQ (s.unit, c.unit);
        EXPECT_STREQ (s.serumKey, c.key);
    }
}

TEST (FxTypeTable, ChoiceListsAndSharedRecords)
{
    int count = 0;
    const ParamSpec* dist = fx::fxTypeParams (FxType::Distortion, count);
    // Must hold before entries 12 and 18 of the lists are read.
    ASSERT_EQ (dist[3].numChoices, 19);
    EXPECT_STREQ (dist[3].choiceLabels[12], "X-Shaper (Asym)");
    EXPECT_STREQ (dist[3].serumChoiceKeys[18], "nemraBitcrush");
    EXPECT_EQ (dist[5].serumChoiceKeys, nullptr) << "Off/Pre/Post has no foreign keys";

    const ParamSpec* reverb = fx::fxTypeParams (FxType::Reverb, count);
    // The label shown and the foreign key of one choice need not agree: entry 3 is Basin to the
    // user but kAbyss as a key. Renaming a label must therefore leave its key alone.
    EXPECT_STREQ (reverb[3].choiceLabels[3], "Basin");
    EXPECT_STREQ (reverb[3].serumChoiceKeys[3], "kAbyss");

    const ParamSpec* eq = fx::fxTypeParams (FxType::Equalizer, count);
    // The two band type lists differ at index 2, so the low and high bands cannot share one label
    // array.
    EXPECT_STREQ (eq[6].choiceLabels[2], "High Pass");
    EXPECT_STREQ (eq[10].choiceLabels[2], "Low Pass");

    // The Filter effect offers the voice filter's own type list, the same arrays.
    const ParamSpec* filter = fx::fxTypeParams (FxType::Filter, count);
    const ParamSpec& voiceType = nemra::filtParamSpecs[1];
    // Confirms that index 1 is still the type parameter before its arrays are compared with the
    // effect's.
    ASSERT_STREQ (voiceType.id, "type");
    EXPECT_EQ (filter[3].numChoices, 108);
    // These compare addresses, not text, so a copy of the list with the same labels would fail.
    EXPECT_EQ (filter[3].choiceLabels, voiceType.choiceLabels);
    EXPECT_EQ (filter[3].serumChoiceKeys, voiceType.serumChoiceKeys);
    EXPECT_EQ (filter[3].defaultValue, 0.0f) << "the effect's own default, not the voice filter's";

    int c13 = 0, c14 = 0, c15 = 0;
    // The three splitter kinds return one and the same array. That is why even the two-band kinds
    // have a parameter for a third band's count, and why the number of bands has to come from
    // splitterBandCount.
    EXPECT_EQ (fx::fxTypeParams (FxType::SplitterLH, c13), fx::fxTypeParams (FxType::SplitterLMH, c14));
    EXPECT_EQ (fx::fxTypeParams (FxType::SplitterLH, c13), fx::fxTypeParams (FxType::SplitterMS, c15));
    EXPECT_EQ (fx::splitterBandCount (FxType::SplitterLH), 2);
    EXPECT_EQ (fx::splitterBandCount (FxType::SplitterLMH), 3);
    EXPECT_EQ (fx::splitterBandCount (FxType::SplitterMS), 2);
    EXPECT_EQ (fx::splitterBandCount (FxType::Delay), 0);
}

TEST (FxTypeTable, LookupsByIdKeyAndTag)
{
    struct IdCase { FxType kind; const char* id; int expected; };
    // Ids match by exact case, and an empty or null id gives -1 like an unknown one.
    const IdCase ids[] = {
        { FxType::Delay, "wet", 0 },
        { FxType::Delay, "Wet", -1 },
        { FxType::Delay, "", -1 },
        { FxType::Delay, nullptr, -1 },
        { FxType::SplitterMS, "count3", 7 },
        { FxType::Compressor, "compWetDry", 27 },
    };
    for (const auto& c : ids)
        EXPECT_EQ (fx::findFxParam (c.kind, c.id), c.expected) << text (c.id);

    struct KeyCase { FxType kind; std::string key; int expected; };
    // Keys are looked up within one kind: kParamWidth is parameter 7 of the Flanger, though the
    // Reverb has it at 15. The whole string must match. The 12-character key has a zero byte after
    // kParamFreq, so a comparison that stopped at that byte would wrongly find parameter 9.
    const KeyCase keys[] = {
        { FxType::Reverb, "kParamFreq", 9 },
        { FxType::Tape, "kParamRate", -1 },
        { FxType::Tape, "nemraWow", 4 },
        { FxType::Flanger, "kParamWidth", 7 },
        { FxType::Reverb, "kParamFreq ", -1 },
        { FxType::Reverb, std::string ("kParamFreq\0x", 12), -1 },
        { FxType::Reverb, "", -1 },
    };
    for (const auto& c : keys)
        EXPECT_EQ (fx::findFxParamByForeignKey (c.kind, c.key), c.expected) << c.key;

    struct TagCase { std::string tag; FxType kind; bool found; };
    // A failed lookup returns Distortion, which is also a real kind, so the result means something
    // only when found is true. FXSplit is the start of FXSplit3, so both are tried to show that
    // tags are matched whole.
    const TagCase tags[] = {
        { "FXSplit3", FxType::SplitterLMH, true },
        { "FXSplit", FxType::SplitterLH, true },
        { "FXSplit3 ", FxType::Distortion, false },
        { "", FxType::Distortion, false },
        { "fxsplit3", FxType::Distortion, false },
    };
    for (const auto& c : tags)
    {
        // Starts as the opposite of the expected answer, so the call has to write it in both
        // cases.
        bool found = ! c.found;
        EXPECT_EQ (fx::fxTypeFromForeignTag (c.tag, found), c.kind) << c.tag;
        EXPECT_EQ (found, c.found) << c.tag;
    }
}

TEST (FxTypeTable, KindsAbove21GiveEmptyAnswers)
{
    for (int k : { 22, 23, 127, 255 })
    {
        SCOPED_TRACE (k);
        const auto kind = static_cast<FxType> (k);
        // Starts at 99 to show that count is set to 0 even when null is returned; a loop over the
        // parameters then does nothing.
        int count = 99;
        EXPECT_EQ (fx::fxTypeParams (kind, count), nullptr);
        EXPECT_EQ (count, 0);
        EXPECT_EQ (fx::findFxParam (kind, "wet"), -1);
        EXPECT_EQ (fx::findFxParamByForeignKey (kind, "kParamWet"), -1);
        EXPECT_EQ (fx::fxForeignTag (kind), nullptr);
        // The name of an unknown kind is an empty string and not null, unlike its tag, so it can
        // be printed without a check.
        ASSERT_NE (fx::fxTypeName (kind), nullptr);
        EXPECT_STREQ (fx::fxTypeName (kind), "");
        EXPECT_FALSE (fx::isSplitter (kind));
        EXPECT_EQ (fx::splitterBandCount (kind), 0);
    }
}

} // namespace fxTypeTests

/*
 * Holds the parameter records of each effect kind as compile-time arrays and answers lookups on
 * them by kind, by parameter id and by the keys and tags of a foreign format. kRows ties each
 * kind's name, tag and record array together in FxType order. On first use table() builds one
 * shared Table from kRows, giving the Filter kind the choice list found in filtParamSpecs, and
 * from then on it is only read. Functions that take a kind and read the table go through row(),
 * whose null for a kind past the end each of them turns into its own fallback. The splitter
 * helpers work from the kind alone.
 */
#include "fx/FxType.h"

#include "model/ParamTables.h"

#include <cstring>
#include <iterator>

namespace nemra::fx
{

namespace
{

// Goes into each record of the arrays below, so one edit here changes the flags of the parameters
// of all effect kinds together. The Filter copy made in makeTable keeps it too, since only the
// choice fields are replaced there.
constexpr std::uint8_t kFxParamFlags = 3;

// Parameter records of every kind; parameters 0 to 2 (wet, level, enable) are common to all.
constexpr const char* kDistortionModeLabels[] = { "Tube", "Soft Clip", "Hard Clip", "Diode 1", "Diode 2", "Linear Fold", "Sine Fold", "Zero-Square", "Downsample", "Asym", "Rectify", "X-Shaper", "X-Shaper (Asym)", "Overdrive", "Sine Shaper", "Stomp Box", "Tape Sat.", "Soft Sat.", "Bitcrush" };
// Parallel to kDistortionModeLabels: entry i here is the foreign spelling of label i, so the two
// arrays must be edited together and in the same order. Both hold 19 entries, for example
// "kLinFold" and "Linear Fold" at position 5. The size checks further down count parameter
// records, so they do not notice when these lists drift apart.
constexpr const char* kDistortionModeKeys[] = { "kTube", "kSoftClip", "kHardClip", "kDiode1", "kDiode2", "kLinFold", "kSinFold", "kZeroSquare", "kDownsample", "kAsym", "kRectify", "kXShaper", "kXShaperAsym", "kOverdrive", "kSineShaper", "kStompBox", "kTapeSat", "kSoftSat", "nemraBitcrush" };
// The position in the list is the parameter value: 0 is Off, 1 is Pre and 2 is Post. An entry put
// at the front would shift the meaning of existing values, so additions belong at the end,
// together with a higher upper limit and count in the prePost record.
constexpr const char* kDistortionPrePostLabels[] = { "Off", "Pre", "Post" };
// This list, like the delay and equalizer ones, has no matching key array, and its record passes
// null in the last field. Code reading choice keys has to allow for a choice parameter that has
// labels but no keys.
constexpr const char* kChorusFilterModeLabels[] = { "LPF", "HPF" };
constexpr const char* kDelayModeLabels[] = { "Normal", "Ping-Pong", "Tap->Delay" };
constexpr const char* kReverbTypeLabels[] = { "Plate", "Hall", "Vintage", "Basin", "Nitrous", "Shimmer" };
// Paired with kReverbTypeLabels by position, not by spelling: position 3 is "Basin" and "kAbyss",
// position 4 is "Nitrous" and "kSpace". Sorting either list, or matching a key to a label by its
// text, would select the wrong reverb type.
constexpr const char* kReverbTypeKeys[] = { "kPlate", "kHall", "kVintage", "kAbyss", "kSpace", "nemraShimmer" };
// The two equalizer bands need separate lists because value 2 means High Pass in the first band
// and Low Pass in the second. Values 0 and 1 mean the same in both.
constexpr const char* kEqualizerType1Labels[] = { "Shelf", "Peak", "High Pass" };
constexpr const char* kEqualizerType2Labels[] = { "Shelf", "Peak", "Low Pass" };

// In these arrays a record's position is its parameter index, which is what findFxParam returns.
// The three leading numbers are the lower limit, the upper limit and the default. A choice record
// with its own label list has an upper limit one below its label count: mode runs from 0 to 18
// over 19 labels. The default Q of 1.95 lies a quarter of the way up its range, 0.075 + 7.5 ×
// 0.25, which is where a squared curve is at half travel.
constexpr ParamSpec kDistortionParams[] = {
    { "wet", "Mix", 0.0f, 100.0f, 100.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamWet", nullptr, 0, nullptr },
    { "level", "Level", 0.0f, 1.0f, 0.5f, ParamScaling::linear, 1.0f, ParamUnit::outputGain, kFxParamFlags, "kParamLevelOut", nullptr, 0, nullptr },
    { "enable", "Enable", 0.0f, 1.0f, 1.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamEnable", nullptr, 0, nullptr },
    { "mode", "Mode", 0.0f, 18.0f, 0.0f, ParamScaling::choice, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamMode", kDistortionModeLabels, 19, kDistortionModeKeys },
    { "drive", "Drive", 0.0f, 100.0f, 25.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamDrive", nullptr, 0, nullptr },
    { "prePost", "Filter", 0.0f, 2.0f, 0.0f, ParamScaling::choice, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamPrePost", kDistortionPrePostLabels, 3, nullptr },
    { "freq", "Freq", 0.0f, 1.0f, 0.5f, ParamScaling::linear, 1.0f, ParamUnit::cutoff, kFxParamFlags, "kParamFreq", nullptr, 0, nullptr },
    { "bw", "Q", 0.075f, 7.575f, 1.95f, ParamScaling::power, 2.0f, ParamUnit::plain, kFxParamFlags, "kParamBW", nullptr, 0, nullptr },
    { "lphp", "Type", 0.0f, 100.0f, 0.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamLPHP", nullptr, 0, nullptr },
    { "stages", "Stages", 0.0f, 16.0f, 0.0f, ParamScaling::integer, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamNumStages", nullptr, 0, nullptr },
    { "bias", "Bias", -1.0f, 1.0f, 0.0f, ParamScaling::linear, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamDistBias", nullptr, 0, nullptr },
};
// Stops the build when a record is added or removed without this number being changed too, a
// reminder that later records have then moved to other indices. It counts only, so two swapped
// records still compile.
static_assert (std::size (kDistortionParams) == 11);

// Ids are unique within one kind but not across kinds: "rate", "bpm", "depth", "feedback" and
// "phase" here also occur in the phaser, where "feedback" is at index 8 instead of 6. An index is
// therefore meaningful only together with its kind.
constexpr ParamSpec kFlangerParams[] = {
    { "wet", "Mix", 0.0f, 100.0f, 100.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamWet", nullptr, 0, nullptr },
    { "level", "Level", 0.0f, 1.0f, 0.5f, ParamScaling::linear, 1.0f, ParamUnit::outputGain, kFxParamFlags, "kParamLevelOut", nullptr, 0, nullptr },
    { "enable", "Enable", 0.0f, 1.0f, 1.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamEnable", nullptr, 0, nullptr },
    { "rate", "Rate", 0.0f, 20.0f, 0.08f, ParamScaling::power, 4.0f, ParamUnit::hertz, kFxParamFlags, "kParamRate", nullptr, 0, nullptr },
    { "bpm", "BPM", 0.0f, 1.0f, 0.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamBeatSync", nullptr, 0, nullptr },
    { "depth", "Depth", 0.0f, 100.0f, 100.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamDepth", nullptr, 0, nullptr },
    { "feedback", "Feedback", 0.0f, 100.0f, 50.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamFeedback", nullptr, 0, nullptr },
    { "phase", "Phase", 0.0f, 360.0f, 180.0f, ParamScaling::linear, 1.0f, ParamUnit::degrees, kFxParamFlags, "kParamWidth", nullptr, 0, nullptr },
};
static_assert (std::size (kFlangerParams) == 8);

// The exponential ranges in these arrays start above zero, because a curve that grows by equal
// ratios cannot start from 0. The default of 600 for freq is the ratio midpoint of its range: 20 ×
// 30 = 600 and 600 × 30 = 18000. The depth and depth2 records use different scales, 0 to 100
// percent against a plain 0 to 1, so their values cannot be exchanged directly.
constexpr ParamSpec kPhaserParams[] = {
    { "wet", "Mix", 0.0f, 100.0f, 100.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamWet", nullptr, 0, nullptr },
    { "level", "Level", 0.0f, 1.0f, 0.5f, ParamScaling::linear, 1.0f, ParamUnit::outputGain, kFxParamFlags, "kParamLevelOut", nullptr, 0, nullptr },
    { "enable", "Enable", 0.0f, 1.0f, 1.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamEnable", nullptr, 0, nullptr },
    { "rate", "Rate", 0.0f, 20.0f, 0.08f, ParamScaling::power, 4.0f, ParamUnit::hertz, kFxParamFlags, "kParamRate", nullptr, 0, nullptr },
    { "bpm", "BPM", 0.0f, 1.0f, 0.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamBeatSync", nullptr, 0, nullptr },
    { "depth", "Depth", 0.0f, 100.0f, 50.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamDepth", nullptr, 0, nullptr },
    { "depth2", "Depth 2", 0.0f, 1.0f, 0.5f, ParamScaling::linear, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamDepth2", nullptr, 0, nullptr },
    { "freq", "Freq", 20.0f, 18000.0f, 600.0f, ParamScaling::exponential, 1.0f, ParamUnit::hertz, kFxParamFlags, "kParamFreq", nullptr, 0, nullptr },
    { "feedback", "Feedback", 0.0f, 100.0f, 80.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamFeedback", nullptr, 0, nullptr },
    { "poles", "Poles", 1.0f, 18.0f, 4.0f, ParamScaling::integer, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamNumPoles", nullptr, 0, nullptr },
    { "phase", "Phase", 0.0f, 360.0f, 180.0f, ParamScaling::linear, 1.0f, ParamUnit::degrees, kFxParamFlags, "kParamWidth", nullptr, 0, nullptr },
};
static_assert (std::size (kPhaserParams) == 11);

// The "filter" id is shown as "LPF" whatever filterMode holds, since a record's label is fixed
// text. Its default of 1000 is the ratio midpoint of 50 to 20000, a factor of 20 from either end.
// The default delay1 of 5 is a quarter of its range, and depth starts at its upper limit, so any
// modulation of depth from the default can only go down within the range.
constexpr ParamSpec kChorusParams[] = {
    { "wet", "Mix", 0.0f, 100.0f, 50.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamWet", nullptr, 0, nullptr },
    { "level", "Level", 0.0f, 1.0f, 0.5f, ParamScaling::linear, 1.0f, ParamUnit::outputGain, kFxParamFlags, "kParamLevelOut", nullptr, 0, nullptr },
    { "enable", "Enable", 0.0f, 1.0f, 1.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamEnable", nullptr, 0, nullptr },
    { "rate", "Rate", 0.0f, 20.0f, 0.08f, ParamScaling::power, 4.0f, ParamUnit::hertz, kFxParamFlags, "kParamRate", nullptr, 0, nullptr },
    { "bpm", "BPM", 0.0f, 1.0f, 0.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamBeatSync", nullptr, 0, nullptr },
    { "delay1", "Delay 1", 0.0f, 20.0f, 5.0f, ParamScaling::power, 2.0f, ParamUnit::plain, kFxParamFlags, "kParamDelay", nullptr, 0, nullptr },
    { "delay2", "Delay 2", 0.0f, 20.0f, 0.0f, ParamScaling::power, 2.0f, ParamUnit::plain, kFxParamFlags, "kParamDelay2", nullptr, 0, nullptr },
    { "depth", "Depth", 0.0f, 26.086834f, 26.086834f, ParamScaling::power, 2.0f, ParamUnit::plain, kFxParamFlags, "kParamDepth", nullptr, 0, nullptr },
    { "feedback", "Feedback", 0.0f, 95.0f, 9.3347225f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamFeedback", nullptr, 0, nullptr },
    { "filter", "LPF", 50.0f, 20000.0f, 1000.0f, ParamScaling::exponential, 1.0f, ParamUnit::hertz, kFxParamFlags, "kParamFilt", nullptr, 0, nullptr },
    { "filterMode", "Filter Mode", 0.0f, 1.0f, 0.0f, ParamScaling::choice, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamFiltMode", kChorusFilterModeLabels, 2, nullptr },
};
static_assert (std::size (kChorusParams) == 11);

// The left and right times have separate records with the same range and default, and link is off
// by default, so both sides start out equal but independent. The offsets are ratios centred on
// 1.0, from half to one and a half. The freq default is the square root of 40 × 18000, about
// 848.53, which is the middle of that range on an exponential scale.
constexpr ParamSpec kDelayParams[] = {
    { "wet", "Mix", 0.0f, 100.0f, 30.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamWet", nullptr, 0, nullptr },
    { "level", "Level", 0.0f, 1.0f, 0.5f, ParamScaling::linear, 1.0f, ParamUnit::outputGain, kFxParamFlags, "kParamLevelOut", nullptr, 0, nullptr },
    { "enable", "Enable", 0.0f, 1.0f, 1.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamEnable", nullptr, 0, nullptr },
    { "mode", "Mode", 0.0f, 2.0f, 0.0f, ParamScaling::choice, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamMode", kDelayModeLabels, 3, nullptr },
    { "timeL", "Time L", 0.001f, 0.5f, 0.0773f, ParamScaling::power, 4.0f, ParamUnit::time, kFxParamFlags, "kParamTimeL", nullptr, 0, nullptr },
    { "timeR", "Time R", 0.001f, 0.5f, 0.0773f, ParamScaling::power, 4.0f, ParamUnit::time, kFxParamFlags, "kParamTimeR", nullptr, 0, nullptr },
    { "offsetL", "Offset L", 0.5f, 1.5f, 1.0f, ParamScaling::linear, 1.0f, ParamUnit::ratio, kFxParamFlags, "kParamOffsetL", nullptr, 0, nullptr },
    { "offsetR", "Offset R", 0.5f, 1.5f, 1.0f, ParamScaling::linear, 1.0f, ParamUnit::ratio, kFxParamFlags, "kParamOffsetR", nullptr, 0, nullptr },
    { "bpm", "BPM", 0.0f, 1.0f, 1.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamBeatSync", nullptr, 0, nullptr },
    { "link", "Link", 0.0f, 1.0f, 0.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamLink", nullptr, 0, nullptr },
    { "feedback", "Feedback", 0.0f, 100.0f, 40.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamFeedback", nullptr, 0, nullptr },
    { "freq", "Freq", 40.0f, 18000.0f, 848.52814f, ParamScaling::exponential, 1.0f, ParamUnit::hertz, kFxParamFlags, "kParamFreq", nullptr, 0, nullptr },
    { "bw", "Q", 0.75f, 8.25f, 6.75f, ParamScaling::linear, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamBW", nullptr, 0, nullptr },
    { "hq", "High Quality", 0.0f, 1.0f, 1.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamHQ", nullptr, 0, nullptr },
};
static_assert (std::size (kDelayParams) == 14);

// Indices 3 to 11 hold the general settings, and from 12 on the records come in groups of three,
// low, mid and high: gain 12 to 14, threshold 15 to 17, ratio 18 to 20, below 21 to 23 and
// deadband 24 to 26. An extra record inside a group would break any lookup that adds a band number
// to the group's first index. The ranges of xLow and xHigh overlap from 300 to 5000, so the limits
// alone do not keep xLow below xHigh.
constexpr ParamSpec kCompressorParams[] = {
    { "wet", "Mix", 0.0f, 100.0f, 100.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamWet", nullptr, 0, nullptr },
    { "level", "Level", 0.0f, 1.0f, 0.5f, ParamScaling::linear, 1.0f, ParamUnit::outputGain, kFxParamFlags, "kParamLevelOut", nullptr, 0, nullptr },
    { "enable", "Enable", 0.0f, 1.0f, 1.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamEnable", nullptr, 0, nullptr },
    { "thresh", "Threshold", 0.0f, 1.0f, 0.5f, ParamScaling::linear, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamThresh", nullptr, 0, nullptr },
    { "ratio", "Ratio", 1.0f, 1000000.0f, 4.0f, ParamScaling::reciprocal, 1.0f, ParamUnit::ratio, kFxParamFlags, "kParamRatio", nullptr, 0, nullptr },
    { "attack", "Attack", 0.1f, 1000.0f, 90.0f, ParamScaling::power, 2.0f, ParamUnit::plain, kFxParamFlags, "kParamAttack", nullptr, 0, nullptr },
    { "release", "Release", 0.1f, 1000.0f, 90.0f, ParamScaling::power, 2.0f, ParamUnit::plain, kFxParamFlags, "kParamRelease", nullptr, 0, nullptr },
    { "makeup", "Gain", 1.0f, 31.0f, 1.0f, ParamScaling::power, 2.0f, ParamUnit::plain, kFxParamFlags, "kParamMakeup", nullptr, 0, nullptr },
    { "multiband", "Multiband", 0.0f, 1.0f, 0.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamMultiband", nullptr, 0, nullptr },
    { "xLow", "X-Low", 20.0f, 5000.0f, 128.5f, ParamScaling::exponential, 1.0f, ParamUnit::hertz, kFxParamFlags, "kParamXoverLow", nullptr, 0, nullptr },
    { "xHigh", "X-High", 300.0f, 18000.0f, 2500.0f, ParamScaling::exponential, 1.0f, ParamUnit::hertz, kFxParamFlags, "kParamXoverHi", nullptr, 0, nullptr },
    { "below", "Below", 0.0f, 1.0f, 0.0f, ParamScaling::linear, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamRatioBelow", nullptr, 0, nullptr },
    { "gainL", "L", -24.0f, 24.0f, 0.0f, ParamScaling::linear, 1.0f, ParamUnit::decibels, kFxParamFlags, "kParamGain0", nullptr, 0, nullptr },
    { "gainM", "M", -24.0f, 24.0f, 0.0f, ParamScaling::linear, 1.0f, ParamUnit::decibels, kFxParamFlags, "kParamGain1", nullptr, 0, nullptr },
    { "gainH", "H", -24.0f, 24.0f, 0.0f, ParamScaling::linear, 1.0f, ParamUnit::decibels, kFxParamFlags, "kParamGain2", nullptr, 0, nullptr },
    { "threshL", "Thresh L", 0.0f, 200.0f, 100.0f, ParamScaling::linear, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamThreshUD0", nullptr, 0, nullptr },
    { "threshM", "Thresh M", 0.0f, 200.0f, 100.0f, ParamScaling::linear, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamThreshUD1", nullptr, 0, nullptr },
    { "threshH", "Thresh H", 0.0f, 200.0f, 100.0f, ParamScaling::linear, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamThreshUD2", nullptr, 0, nullptr },
    { "ratioL", "Ratio L", 0.0f, 1.0f, 1.0f, ParamScaling::linear, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamRatio0", nullptr, 0, nullptr },
    { "ratioM", "Ratio M", 0.0f, 1.0f, 1.0f, ParamScaling::linear, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamRatio1", nullptr, 0, nullptr },
    { "ratioH", "Ratio H", 0.0f, 1.0f, 1.0f, ParamScaling::linear, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamRatio2", nullptr, 0, nullptr },
    { "belowL", "Below L", 0.0f, 1.0f, 1.0f, ParamScaling::linear, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamRatioBelow0", nullptr, 0, nullptr },
    { "belowM", "Below M", 0.0f, 1.0f, 1.0f, ParamScaling::linear, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamRatioBelow1", nullptr, 0, nullptr },
    { "belowH", "Below H", 0.0f, 1.0f, 1.0f, ParamScaling::linear, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamRatioBelow2", nullptr, 0, nullptr },
    { "deadL", "Deadband L", 0.0f, 30.0f, 7.85f, ParamScaling::linear, 1.0f, ParamUnit::decibels, kFxParamFlags, "kParamDeadband0", nullptr, 0, nullptr },
    { "deadM", "Deadband M", 0.0f, 30.0f, 12.29f, ParamScaling::linear, 1.0f, ParamUnit::decibels, kFxParamFlags, "kParamDeadband1", nullptr, 0, nullptr },
    { "deadH", "Deadband H", 0.0f, 30.0f, 5.61f, ParamScaling::linear, 1.0f, ParamUnit::decibels, kFxParamFlags, "kParamDeadband2", nullptr, 0, nullptr },
    { "compWetDry", "Compensated Mix", 0.0f, 1.0f, 1.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamCompensatedWetDry", nullptr, 0, nullptr },
};
// The count covers the nine general records from thresh to below, five groups of three band
// records, the three common ones and compWetDry: 3 + 9 + 15 + 1 = 28.
static_assert (std::size (kCompressorParams) == 28);

// Id, label and foreign key are three separate names, and several here differ: id "delay" is
// labelled "Decay" and has the key "kParamDelay", while id "damp" is labelled "Diffusion" and has
// the key "kParamFreqC". The lookups compare ids or keys and do not look at labels, so a label can
// be reworded freely, but a changed id or key stops being found. The reverb type and modeAmt are
// also distinct: the key "kParamMode" leads to modeAmt at index 12, not to the type at index 3.
constexpr ParamSpec kReverbParams[] = {
    { "wet", "Mix", 0.0f, 100.0f, 20.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamWet", nullptr, 0, nullptr },
    { "level", "Level", 0.0f, 1.0f, 0.5f, ParamScaling::linear, 1.0f, ParamUnit::outputGain, kFxParamFlags, "kParamLevelOut", nullptr, 0, nullptr },
    { "enable", "Enable", 0.0f, 1.0f, 1.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamEnable", nullptr, 0, nullptr },
    { "type", "Type", 0.0f, 5.0f, 0.0f, ParamScaling::choice, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamType", kReverbTypeLabels, 6, kReverbTypeKeys },
    { "size", "Size", 0.0f, 100.0f, 35.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamSize", nullptr, 0, nullptr },
    { "delay", "Decay", 0.0f, 250.0f, 31.25f, ParamScaling::power, 2.0f, ParamUnit::plain, kFxParamFlags, "kParamDelay", nullptr, 0, nullptr },
    { "preDelay", "Pre Delay", 0.0f, 2.5f, 0.0f, ParamScaling::power, 5.0f, ParamUnit::time, kFxParamFlags, "kParamPreDelay", nullptr, 0, nullptr },
    { "preSync", "Pre Delay BPM", 0.0f, 1.0f, 0.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamPreDelayBeatSync", nullptr, 0, nullptr },
    { "feedback", "Damp / Spin", 0.0f, 100.0f, 25.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamFeedback", nullptr, 0, nullptr },
    { "lowCut", "Low Cut", 0.0f, 100.0f, 0.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamFreq", nullptr, 0, nullptr },
    { "highCut", "High Cut", 0.0f, 100.0f, 35.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamFreqB", nullptr, 0, nullptr },
    { "damp", "Diffusion", 0.0f, 100.0f, 70.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamFreqC", nullptr, 0, nullptr },
    { "modeAmt", "Mode", 0.0f, 100.0f, 70.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamMode", nullptr, 0, nullptr },
    { "chorusRate", "Chorus Rate", 0.0f, 100.0f, 52.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamVintageScale", nullptr, 0, nullptr },
    { "chorusDepth", "Chorus Depth", 0.0f, 100.0f, 82.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamVintageScaleB", nullptr, 0, nullptr },
    { "width", "Width", 0.0f, 100.0f, 20.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamWidth", nullptr, 0, nullptr },
};
static_assert (std::size (kReverbParams) == 16);

// The bands are mirrored, freq, gain, reso and type at indices 3 to 6 and again at 7 to 10, so a
// band 2 parameter sits four places after its band 1 counterpart. The key "kParamGain1" also
// exists in the compressor, where it is the mid band gain at index 13, while here it is index 4.
// That is why key lookups take the kind as well.
constexpr ParamSpec kEqualizerParams[] = {
    { "wet", "Mix", 0.0f, 100.0f, 100.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamWet", nullptr, 0, nullptr },
    { "level", "Level", 0.0f, 1.0f, 0.5f, ParamScaling::linear, 1.0f, ParamUnit::outputGain, kFxParamFlags, "kParamLevelOut", nullptr, 0, nullptr },
    { "enable", "Enable", 0.0f, 1.0f, 1.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamEnable", nullptr, 0, nullptr },
    { "freq1", "Freq L", 21.5f, 20000.0f, 210.0f, ParamScaling::exponential, 1.0f, ParamUnit::hertz, kFxParamFlags, "kParamFreq1", nullptr, 0, nullptr },
    { "gain1", "Gain L", -24.0f, 24.0f, 0.0f, ParamScaling::linear, 1.0f, ParamUnit::decibels, kFxParamFlags, "kParamGain1", nullptr, 0, nullptr },
    { "reso1", "Q L", 0.0f, 100.0f, 60.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamReso1", nullptr, 0, nullptr },
    { "type1", "Type L", 0.0f, 2.0f, 0.0f, ParamScaling::choice, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamType1", kEqualizerType1Labels, 3, nullptr },
    { "freq2", "Freq H", 21.5f, 20000.0f, 2050.0f, ParamScaling::exponential, 1.0f, ParamUnit::hertz, kFxParamFlags, "kParamFreq2", nullptr, 0, nullptr },
    { "gain2", "Gain H", -24.0f, 24.0f, 0.0f, ParamScaling::linear, 1.0f, ParamUnit::decibels, kFxParamFlags, "kParamGain2", nullptr, 0, nullptr },
    { "reso2", "Q H", 0.0f, 100.0f, 60.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamReso2", nullptr, 0, nullptr },
    { "type2", "Type H", 0.0f, 2.0f, 0.0f, ParamScaling::choice, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamType2", kEqualizerType2Labels, 3, nullptr },
};
static_assert (std::size (kEqualizerParams) == 11);

// The type record is a template: its labels, count and keys are empty here and makeTable fills
// them in a copy. Code that wants the choices must therefore go through the table and not read
// this array. The 0 to 107 range is not replaced, so it has to be kept in step with the length of
// the voice filter's list by hand.
constexpr ParamSpec kFilterParams[] = {
    { "wet", "Mix", 0.0f, 100.0f, 100.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamWet", nullptr, 0, nullptr },
    { "level", "Level", 0.0f, 1.0f, 0.5f, ParamScaling::linear, 1.0f, ParamUnit::outputGain, kFxParamFlags, "kParamLevelOut", nullptr, 0, nullptr },
    { "enable", "Enable", 0.0f, 1.0f, 1.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamEnable", nullptr, 0, nullptr },
    { "type", "Type", 0.0f, 107.0f, 0.0f, ParamScaling::choice, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamType", nullptr, 0, nullptr },
    { "freq", "Cutoff", 0.0f, 1.0f, 0.5f, ParamScaling::linear, 1.0f, ParamUnit::cutoff, kFxParamFlags, "kParamFreq", nullptr, 0, nullptr },
    { "reso", "Res", 0.0f, 100.0f, 0.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamReso", nullptr, 0, nullptr },
    { "drive", "Drive", 0.0f, 100.0f, 0.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamDrive", nullptr, 0, nullptr },
    { "var", "Var", 0.0f, 100.0f, 0.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamVar", nullptr, 0, nullptr },
    { "stereo", "Pan", 0.0f, 100.0f, 50.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamStereo", nullptr, 0, nullptr },
    { "keyTrack", "Key Track", 0.0f, 1.0f, 0.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamKeyTrack", nullptr, 0, nullptr },
    { "clean", "Clean", 0.0f, 1.0f, 0.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamPad", nullptr, 0, nullptr },
};
// This number is also the size of Table::filterParams, whose extent is taken from the same array,
// so the copy in makeTable covers each record.
static_assert (std::size (kFilterParams) == 11);

// The records from index 7 on form a second stage with its own size, mix and level. dimWet starts
// at 0 while the common wet starts at 50, and dimLevel repeats the range, default and unit of the
// common level under a different key, so the two levels remain separate values.
constexpr ParamSpec kHyperDimensionParams[] = {
    { "wet", "Mix", 0.0f, 100.0f, 50.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamWet", nullptr, 0, nullptr },
    { "level", "Level", 0.0f, 1.0f, 0.5f, ParamScaling::linear, 1.0f, ParamUnit::outputGain, kFxParamFlags, "kParamLevelOut", nullptr, 0, nullptr },
    { "enable", "Enable", 0.0f, 1.0f, 1.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamEnable", nullptr, 0, nullptr },
    { "rate", "Rate", 0.0f, 100.0f, 40.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamRate", nullptr, 0, nullptr },
    { "detune", "Detune", 0.0f, 100.0f, 25.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamDetune", nullptr, 0, nullptr },
    { "unison", "Unison", 0.0f, 8.0f, 4.0f, ParamScaling::integer, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamUnison", nullptr, 0, nullptr },
    { "retrig", "Retrig", 0.0f, 1.0f, 0.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamRetrig", nullptr, 0, nullptr },
    { "dimSize", "Size", 0.0f, 100.0f, 50.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamDimESize", nullptr, 0, nullptr },
    { "dimWet", "Dimension Mix", 0.0f, 100.0f, 0.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamDimEWet", nullptr, 0, nullptr },
    { "dimLevel", "Dimension Level", 0.0f, 1.0f, 0.5f, ParamScaling::linear, 1.0f, ParamUnit::outputGain, kFxParamFlags, "kParamDimELevelOut", nullptr, 0, nullptr },
};
static_assert (std::size (kHyperDimensionParams) == 10);

// The shift, balance and dir records run from -100 to 100 with 0 in the centre, so code that
// assumes a lower limit of zero would misread them. The range default, 22.36068, is the square
// root of 0.1 × 5000 and so the middle on an exponential scale. The delay cannot go down to zero:
// its default is its lower limit, 0.0005.
constexpr ParamSpec kBodeParams[] = {
    { "wet", "Mix", 0.0f, 100.0f, 100.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamWet", nullptr, 0, nullptr },
    { "level", "Level", 0.0f, 1.0f, 0.5f, ParamScaling::linear, 1.0f, ParamUnit::outputGain, kFxParamFlags, "kParamLevelOut", nullptr, 0, nullptr },
    { "enable", "Enable", 0.0f, 1.0f, 1.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamEnable", nullptr, 0, nullptr },
    { "shift", "Shift", -100.0f, 100.0f, 0.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamShift", nullptr, 0, nullptr },
    { "range", "Range", 0.1f, 5000.0f, 22.36068f, ParamScaling::exponential, 1.0f, ParamUnit::hertz, kFxParamFlags, "kParamRange", nullptr, 0, nullptr },
    { "delay", "Delay", 0.0005f, 5.0f, 0.0005f, ParamScaling::power, 5.0f, ParamUnit::time, kFxParamFlags, "kParamDelayTime", nullptr, 0, nullptr },
    { "bpm", "BPM", 0.0f, 1.0f, 0.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamBeatSync", nullptr, 0, nullptr },
    { "feedback", "Feed", 0.0f, 100.0f, 0.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamFeedback", nullptr, 0, nullptr },
    { "balance", "Balance", -100.0f, 100.0f, 0.0f, ParamScaling::linear, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamDelayBalance", nullptr, 0, nullptr },
    { "dir", "Dir", -100.0f, 100.0f, 0.0f, ParamScaling::linear, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamOutputMix", nullptr, 0, nullptr },
    { "width", "Width", 0.0f, 100.0f, 100.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamOutputWidth", nullptr, 0, nullptr },
    { "blur", "Blur", 0.0f, 100.0f, 0.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamBlur", nullptr, 0, nullptr },
    { "mono", "Mono Input", 0.0f, 1.0f, 0.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamMonoInput", nullptr, 0, nullptr },
    { "retrig", "Retrig", 0.0f, 1.0f, 0.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamRetrig", nullptr, 0, nullptr },
    { "swap", "Swap", 0.0f, 1.0f, 0.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamSwapAB", nullptr, 0, nullptr },
};
static_assert (std::size (kBodeParams) == 15);

// The keys "kParamPredelay" and "kParamPredelayBeatSync" differ from the reverb's "kParamPreDelay"
// and "kParamPreDelayBeatSync" only in the case of one letter. Key comparison is by exact bytes,
// so copying the spelling from one array to the other would make the lookup fail. The size default
// of 100 percent is the ratio midpoint of 10 to 1000.
constexpr ParamSpec kConvolveParams[] = {
    { "wet", "Mix", 0.0f, 100.0f, 20.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamWet", nullptr, 0, nullptr },
    { "level", "Level", 0.0f, 1.0f, 0.5f, ParamScaling::linear, 1.0f, ParamUnit::outputGain, kFxParamFlags, "kParamLevelOut", nullptr, 0, nullptr },
    { "enable", "Enable", 0.0f, 1.0f, 1.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamEnable", nullptr, 0, nullptr },
    { "size", "Size", 10.0f, 1000.0f, 100.0f, ParamScaling::exponential, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamSize", nullptr, 0, nullptr },
    { "tone", "Tone", -100.0f, 100.0f, 0.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamTone", nullptr, 0, nullptr },
    { "minPhase", "Min Phase", 0.0f, 1.0f, 0.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamMinPhase", nullptr, 0, nullptr },
    { "preDelay", "Pre-Delay", 0.0f, 2.5f, 0.0f, ParamScaling::power, 5.0f, ParamUnit::time, kFxParamFlags, "kParamPredelay", nullptr, 0, nullptr },
    { "preSync", "Pre BPM", 0.0f, 1.0f, 0.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamPredelayBeatSync", nullptr, 0, nullptr },
    { "attack", "Attack", 0.0f, 1.0f, 0.0f, ParamScaling::power, 2.0f, ParamUnit::time, kFxParamFlags, "kParamAttack", nullptr, 0, nullptr },
    { "decay", "Decay", 0.0f, 40.0f, 40.0f, ParamScaling::power, 5.0f, ParamUnit::time, kFxParamFlags, "kParamDecay", nullptr, 0, nullptr },
    { "damp", "Damp", 0.0f, 100.0f, 0.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamDamping", nullptr, 0, nullptr },
    { "irGain", "IR Gain", -34.0f, 6.0f, -18.0f, ParamScaling::linear, 1.0f, ParamUnit::decibels, kFxParamFlags, "kParamIpTrim", nullptr, 0, nullptr },
};
static_assert (std::size (kConvolveParams) == 12);

// The two filter defaults sit at the outer ends of their ranges, the low-pass at 20000 and the
// high-pass at 1, so both start as wide open as they can go. The width default of 100 is an eighth
// of 800, which a cubed curve reaches at half travel because 0.5 × 0.5 × 0.5 = 0.125. The bassFreq
// default is the square root of 20 × 400, about 89.44.
constexpr ParamSpec kUtilityParams[] = {
    { "wet", "Mix", 0.0f, 100.0f, 100.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamWet", nullptr, 0, nullptr },
    { "level", "Level", 0.0f, 1.0f, 0.5f, ParamScaling::linear, 1.0f, ParamUnit::outputGain, kFxParamFlags, "kParamLevelOut", nullptr, 0, nullptr },
    { "enable", "Enable", 0.0f, 1.0f, 1.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamEnable", nullptr, 0, nullptr },
    { "polL", "Invert L", 0.0f, 1.0f, 0.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamPolarityL", nullptr, 0, nullptr },
    { "polR", "Invert R", 0.0f, 1.0f, 0.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamPolarityR", nullptr, 0, nullptr },
    { "lpf", "LPF", 50.0f, 20000.0f, 20000.0f, ParamScaling::exponential, 1.0f, ParamUnit::hertz, kFxParamFlags, "kParamLPF", nullptr, 0, nullptr },
    { "hpf", "HPF", 1.0f, 400.0f, 1.0f, ParamScaling::exponential, 1.0f, ParamUnit::hertz, kFxParamFlags, "kParamHPF", nullptr, 0, nullptr },
    { "monoBass", "Mono Bass", 0.0f, 1.0f, 0.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamLFMono", nullptr, 0, nullptr },
    { "bassFreq", "Bass Freq", 20.0f, 400.0f, 89.44272f, ParamScaling::exponential, 1.0f, ParamUnit::hertz, kFxParamFlags, "kParamLFXover", nullptr, 0, nullptr },
    { "width", "Width", 0.0f, 800.0f, 100.0f, ParamScaling::power, 3.0f, ParamUnit::percent, kFxParamFlags, "kParamWidth", nullptr, 0, nullptr },
    { "balance", "Pan", -100.0f, 100.0f, 0.0f, ParamScaling::linear, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamBalance", nullptr, 0, nullptr },
};
static_assert (std::size (kUtilityParams) == 11);

// One array serves all three splitter kinds, so each has the same indices whether it has two bands
// or three. The module counts at 5, 6 and 7 are written by position when a rack is flattened and
// are needed to rebuild the tree, so no record may be inserted before them. The bypass switches
// follow at 8 to 10, three places after the count of the same band. Each count has an upper limit
// of 32.
constexpr ParamSpec kSplitterParams[] = {
    { "wet", "Mix", 0.0f, 100.0f, 100.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamWet", nullptr, 0, nullptr },
    { "level", "Level", 0.0f, 1.0f, 0.5f, ParamScaling::linear, 1.0f, ParamUnit::outputGain, kFxParamFlags, "kParamLevelOut", nullptr, 0, nullptr },
    { "enable", "Enable", 0.0f, 1.0f, 1.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamEnable", nullptr, 0, nullptr },
    { "freq", "Split Freq", 20.0f, 16000.0f, 200.0f, ParamScaling::exponential, 1.0f, ParamUnit::hertz, kFxParamFlags, "kParamFreq", nullptr, 0, nullptr },
    { "freq2", "Split Freq 2", 20.0f, 16000.0f, 3000.0f, ParamScaling::exponential, 1.0f, ParamUnit::hertz, kFxParamFlags, "kParamFreq2", nullptr, 0, nullptr },
    { "count1", "Band 1 Modules", 0.0f, 32.0f, 0.0f, ParamScaling::integer, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamModuleCount1", nullptr, 0, nullptr },
    { "count2", "Band 2 Modules", 0.0f, 32.0f, 0.0f, ParamScaling::integer, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamModuleCount2", nullptr, 0, nullptr },
    { "count3", "Band 3 Modules", 0.0f, 32.0f, 0.0f, ParamScaling::integer, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamModuleCount3", nullptr, 0, nullptr },
    { "bypass1", "Band 1 Bypass", 0.0f, 1.0f, 0.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamBand1Bypass", nullptr, 0, nullptr },
    { "bypass2", "Band 2 Bypass", 0.0f, 1.0f, 0.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamBand2Bypass", nullptr, 0, nullptr },
    { "bypass3", "Band 3 Bypass", 0.0f, 1.0f, 0.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamBand3Bypass", nullptr, 0, nullptr },
};
// A change in this count affects three rows of kRows at once. Passing the check does not prove
// that the band counts still start at index 5, so that has to be looked at separately after an
// edit.
static_assert (std::size (kSplitterParams) == 11);

// For this kind and the ones after it the own parameters use keys starting with "nemra", while the
// three common ones keep the shared "kParam" keys. Their rows in kRows carry no foreign tag, yet
// findFxParamByForeignKey still works for them, as it is given the kind directly. The pitch record
// is linear, not integer, so fractions of a semitone fit the record.
constexpr ParamSpec kGranularDelayParams[] = {
    { "wet", "Mix", 0.0f, 100.0f, 35.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamWet", nullptr, 0, nullptr },
    { "level", "Level", 0.0f, 1.0f, 0.5f, ParamScaling::linear, 1.0f, ParamUnit::outputGain, kFxParamFlags, "kParamLevelOut", nullptr, 0, nullptr },
    { "enable", "Enable", 0.0f, 1.0f, 1.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamEnable", nullptr, 0, nullptr },
    { "time", "Time", 0.01f, 2.0f, 0.3f, ParamScaling::power, 2.0f, ParamUnit::time, kFxParamFlags, "nemraTime", nullptr, 0, nullptr },
    { "grain", "Grain", 0.01f, 0.5f, 0.08f, ParamScaling::power, 2.0f, ParamUnit::time, kFxParamFlags, "nemraGrain", nullptr, 0, nullptr },
    { "pitch", "Pitch", -24.0f, 24.0f, 0.0f, ParamScaling::linear, 1.0f, ParamUnit::semitones, kFxParamFlags, "nemraPitch", nullptr, 0, nullptr },
    { "spray", "Spray", 0.0f, 100.0f, 20.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "nemraSpray", nullptr, 0, nullptr },
    { "feedback", "Feedback", 0.0f, 100.0f, 40.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "nemraFeedback", nullptr, 0, nullptr },
    { "density", "Density", 0.0f, 100.0f, 50.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "nemraDensity", nullptr, 0, nullptr },
};
static_assert (std::size (kGranularDelayParams) == 9);

// Tone is bipolar with 0 in the centre, whereas drive, wow, flutter and hiss count up from 0.
// Drive, wow and flutter have defaults above zero, so a freshly added unit does not start from
// neutral settings, although hiss does start at 0.
constexpr ParamSpec kTapeParams[] = {
    { "wet", "Mix", 0.0f, 100.0f, 100.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamWet", nullptr, 0, nullptr },
    { "level", "Level", 0.0f, 1.0f, 0.5f, ParamScaling::linear, 1.0f, ParamUnit::outputGain, kFxParamFlags, "kParamLevelOut", nullptr, 0, nullptr },
    { "enable", "Enable", 0.0f, 1.0f, 1.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamEnable", nullptr, 0, nullptr },
    { "drive", "Drive", 0.0f, 100.0f, 30.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "nemraDrive", nullptr, 0, nullptr },
    { "wow", "Wow", 0.0f, 100.0f, 15.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "nemraWow", nullptr, 0, nullptr },
    { "flutter", "Flutter", 0.0f, 100.0f, 10.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "nemraFlutter", nullptr, 0, nullptr },
    { "hiss", "Hiss", 0.0f, 100.0f, 0.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "nemraHiss", nullptr, 0, nullptr },
    { "tone", "Tone", -100.0f, 100.0f, 0.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "nemraTone", nullptr, 0, nullptr },
};
static_assert (std::size (kTapeParams) == 8);

// Attack and sustain both run from -100 to 100 around a default of 0, so their sign carries
// meaning and must survive any conversion. Speed has no such centre and runs from 0 to 100.
constexpr ParamSpec kTransientShaperParams[] = {
    { "wet", "Mix", 0.0f, 100.0f, 100.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamWet", nullptr, 0, nullptr },
    { "level", "Level", 0.0f, 1.0f, 0.5f, ParamScaling::linear, 1.0f, ParamUnit::outputGain, kFxParamFlags, "kParamLevelOut", nullptr, 0, nullptr },
    { "enable", "Enable", 0.0f, 1.0f, 1.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamEnable", nullptr, 0, nullptr },
    { "attack", "Attack", -100.0f, 100.0f, 0.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "nemraAttack", nullptr, 0, nullptr },
    { "sustain", "Sustain", -100.0f, 100.0f, 0.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "nemraSustain", nullptr, 0, nullptr },
    { "speed", "Speed", 0.0f, 100.0f, 50.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "nemraSpeed", nullptr, 0, nullptr },
};
static_assert (std::size (kTransientShaperParams) == 6);

// The shift default is 12 semitones, not 0, and the mix default is 50 percent. The fine record is
// in cents, so its limits of -100 and 100 equal one semitone either way; a sum of the two needs
// fine divided by 100 first. The window has the plain unit, so nothing in the record tells a
// display which unit to print.
constexpr ParamSpec kPitchShifterParams[] = {
    { "wet", "Mix", 0.0f, 100.0f, 50.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamWet", nullptr, 0, nullptr },
    { "level", "Level", 0.0f, 1.0f, 0.5f, ParamScaling::linear, 1.0f, ParamUnit::outputGain, kFxParamFlags, "kParamLevelOut", nullptr, 0, nullptr },
    { "enable", "Enable", 0.0f, 1.0f, 1.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamEnable", nullptr, 0, nullptr },
    { "shift", "Pitch", -24.0f, 24.0f, 12.0f, ParamScaling::linear, 1.0f, ParamUnit::semitones, kFxParamFlags, "nemraShift", nullptr, 0, nullptr },
    { "fine", "Fine", -100.0f, 100.0f, 0.0f, ParamScaling::linear, 1.0f, ParamUnit::cents, kFxParamFlags, "nemraFine", nullptr, 0, nullptr },
    { "window", "Window", 10.0f, 200.0f, 60.0f, ParamScaling::linear, 1.0f, ParamUnit::plain, kFxParamFlags, "nemraWindow", nullptr, 0, nullptr },
    { "feedback", "Feedback", 0.0f, 100.0f, 0.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "nemraFeedback", nullptr, 0, nullptr },
};
static_assert (std::size (kPitchShifterParams) == 7);

// The id "shift" and the key "nemraShift" are shared with the pitch shifter, but the index here is
// 4 instead of 3 and the limits are 12 semitones instead of 24. A value or index moved between the
// two kinds would land on the wrong parameter or outside the range. The carrier is a whole number
// shown as a note name, with a default of 48 halfway between 24 and 72.
constexpr ParamSpec kVocoderParams[] = {
    { "wet", "Mix", 0.0f, 100.0f, 100.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamWet", nullptr, 0, nullptr },
    { "level", "Level", 0.0f, 1.0f, 0.5f, ParamScaling::linear, 1.0f, ParamUnit::outputGain, kFxParamFlags, "kParamLevelOut", nullptr, 0, nullptr },
    { "enable", "Enable", 0.0f, 1.0f, 1.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamEnable", nullptr, 0, nullptr },
    { "bands", "Bands", 4.0f, 32.0f, 16.0f, ParamScaling::integer, 1.0f, ParamUnit::plain, kFxParamFlags, "nemraBands", nullptr, 0, nullptr },
    { "shift", "Formant", -12.0f, 12.0f, 0.0f, ParamScaling::linear, 1.0f, ParamUnit::semitones, kFxParamFlags, "nemraShift", nullptr, 0, nullptr },
    { "release", "Release", 1.0f, 500.0f, 40.0f, ParamScaling::exponential, 1.0f, ParamUnit::plain, kFxParamFlags, "nemraRelease", nullptr, 0, nullptr },
    { "carrier", "Carrier", 24.0f, 72.0f, 48.0f, ParamScaling::integer, 1.0f, ParamUnit::noteName, kFxParamFlags, "nemraCarrier", nullptr, 0, nullptr },
};
static_assert (std::size (kVocoderParams) == 7);

// The bits record is linear, not integer, so values between whole bit depths are within its
// definition. The downsample default of 4 lies a third of the way along an exponential scale from
// 1 to 64, since 4 × 4 × 4 = 64.
constexpr ParamSpec kBitcrusherParams[] = {
    { "wet", "Mix", 0.0f, 100.0f, 100.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "kParamWet", nullptr, 0, nullptr },
    { "level", "Level", 0.0f, 1.0f, 0.5f, ParamScaling::linear, 1.0f, ParamUnit::outputGain, kFxParamFlags, "kParamLevelOut", nullptr, 0, nullptr },
    { "enable", "Enable", 0.0f, 1.0f, 1.0f, ParamScaling::toggle, 1.0f, ParamUnit::plain, kFxParamFlags, "kParamEnable", nullptr, 0, nullptr },
    { "bits", "Bits", 1.0f, 24.0f, 8.0f, ParamScaling::linear, 1.0f, ParamUnit::plain, kFxParamFlags, "nemraBits", nullptr, 0, nullptr },
    { "downsample", "Downsample", 1.0f, 64.0f, 4.0f, ParamScaling::exponential, 1.0f, ParamUnit::plain, kFxParamFlags, "nemraDownsample", nullptr, 0, nullptr },
    { "jitter", "Jitter", 0.0f, 100.0f, 0.0f, ParamScaling::linear, 1.0f, ParamUnit::percent, kFxParamFlags, "nemraJitter", nullptr, 0, nullptr },
};
static_assert (std::size (kBitcrusherParams) == 6);

// A plain constant form of a table row, whose members are passed to FxTypeInfo in this same order.
// The tag is null for kinds without a foreign counterpart, and params points to one of the static
// arrays above, so no row owns its records.
struct RowSource { const char* name; const char* tag; const ParamSpec* params; std::int32_t count; };

// Rows are found by the numeric value of FxType, so their order must match the enum exactly;
// nothing here checks that. Too many rows fail to compile, but a row left out would leave a zeroed
// entry at the end, with a null name and no parameters. The tags must stay distinct, because the
// search by tag stops at the first match. The three splitter rows share their records and differ
// in name and tag.
constexpr RowSource kRows[kNumFxTypes] = {
    { "Distortion", "FXDistortion", kDistortionParams, (std::int32_t) std::size (kDistortionParams) },
    { "Flanger", "FXFlanger", kFlangerParams, (std::int32_t) std::size (kFlangerParams) },
    { "Phaser", "FXPhaser", kPhaserParams, (std::int32_t) std::size (kPhaserParams) },
    { "Chorus", "FXChorus", kChorusParams, (std::int32_t) std::size (kChorusParams) },
    { "Delay", "FXDelay", kDelayParams, (std::int32_t) std::size (kDelayParams) },
    { "Compressor", "FXComp", kCompressorParams, (std::int32_t) std::size (kCompressorParams) },
    { "Reverb", "FXReverb", kReverbParams, (std::int32_t) std::size (kReverbParams) },
    { "Equalizer", "FXEQ", kEqualizerParams, (std::int32_t) std::size (kEqualizerParams) },
    { "Filter", "FXFilter", kFilterParams, (std::int32_t) std::size (kFilterParams) },
    { "Hyper/Dimension", "FXHyperD", kHyperDimensionParams, (std::int32_t) std::size (kHyperDimensionParams) },
    { "Bode", "FXBode", kBodeParams, (std::int32_t) std::size (kBodeParams) },
    { "Convolve", "FXConv", kConvolveParams, (std::int32_t) std::size (kConvolveParams) },
    { "Utility", "FXUtils", kUtilityParams, (std::int32_t) std::size (kUtilityParams) },
    { "Splitter L/H", "FXSplit", kSplitterParams, (std::int32_t) std::size (kSplitterParams) },
    { "Splitter L/M/H", "FXSplit3", kSplitterParams, (std::int32_t) std::size (kSplitterParams) },
    { "Splitter M/S", "FXSplitMS", kSplitterParams, (std::int32_t) std::size (kSplitterParams) },
    { "Granular Delay", nullptr, kGranularDelayParams, (std::int32_t) std::size (kGranularDelayParams) },
    { "Tape", nullptr, kTapeParams, (std::int32_t) std::size (kTapeParams) },
    { "Transient Shaper", nullptr, kTransientShaperParams, (std::int32_t) std::size (kTransientShaperParams) },
    { "Pitch Shifter", nullptr, kPitchShifterParams, (std::int32_t) std::size (kPitchShifterParams) },
    { "Vocoder", nullptr, kVocoderParams, (std::int32_t) std::size (kVocoderParams) },
    { "Bitcrusher", nullptr, kBitcrusherParams, (std::int32_t) std::size (kBitcrusherParams) },
};

// Position of "type" in kFilterParams, after wet, level and enable. If that array is reordered
// this has to move with it, otherwise makeTable would hang the filter list on another parameter.
constexpr int kFilterTypeIndex = 3;

// Keeps the finished rows together with the one set of records that cannot be a compile-time
// constant here, because its choice list is taken from another table when the program runs.
struct Table
{
    // A writable copy is needed because kFilterParams is constexpr and cannot be patched in place.
    // Both have the same extent, so indices and the parameter count are the same in either.
    std::array<ParamSpec, std::size (kFilterParams)> filterParams;
    std::array<FxTypeInfo, kNumFxTypes> rows;
};

/** The Filter effect's `type` offers the voice filter's own list (the same array, so menus
    that recognise that list by identity treat both alike). */
Table makeTable() noexcept
{
    Table t {};

    for (size_t i = 0; i < t.filterParams.size(); ++i)
        t.filterParams[i] = kFilterParams[i];

    // Searches the voice filter's records by id instead of by a fixed index, so this keeps working
    // when that table is reordered. If no record has the id "type", the copy keeps its null labels
    // and a count of 0. With several matches the last one would win, as the loop does not stop.
    for (const auto& voice : filtParamSpecs)
    {
        if (std::strcmp (voice.id, "type") == 0)
        {
            auto& type = t.filterParams[kFilterTypeIndex];
            // Copies the pointers, not the texts, which gives the effect the identical array that
            // menus compare by address. Labels, count and keys have to be taken together, since
            // the count is the length for both lists. Name, range, default and foreign key remain
            // those of the effect's own record.
            type.choiceLabels = voice.choiceLabels;
            type.numChoices = voice.numChoices;
            type.serumChoiceKeys = voice.serumChoiceKeys;
        }
    }

    // Fills each row in enum order, the Filter row included, which at this stage still points to
    // the unpatched kFilterParams.
    for (int k = 0; k < kNumFxTypes; ++k)
    {
        const auto& src = kRows[k];
        t.rows[(size_t) k] = { src.name, src.tag, src.params, src.count };
    }

    // Has to come after the loop above, which would otherwise put the plain records back. Only the
    // pointer changes; the count set by the loop still fits because both arrays have 11 records.
    t.rows[(size_t) FxType::Filter].params = t.filterParams.data();
    return t;
}

const Table& table() noexcept
{
    // Built on the first call and not at program start; the language guarantees that threads
    // arriving at the same time wait for a single construction. Later calls only return the
    // reference. The first caller bears the cost of building, which is worth knowing before
    // calling this from time-critical code.
    static const Table t = makeTable();
    return t;
}

// Gives the row of a kind, or null when its number is kNumFxTypes or higher, as can happen when a
// kind was cast from a stored integer. The range test comes first, so such a kind does not index
// the array. Callers have to check for null before reading a field.
const FxTypeInfo* row (FxType kind) noexcept
{
    const auto k = static_cast<int> (kind);
    return k < kNumFxTypes ? &table().rows[(size_t) k] : nullptr;
}

// Compares a C string that may be null with a std::string by exact bytes and case. Comparing
// lengths first keeps a prefix from matching: "FXSplit" has 7 characters and "FXSplit3" has 8, so
// the two splitter tags stay apart. It also keeps memcmp within both texts. A null pointer matches
// nothing, not even an empty string, which is what excludes kinds without a tag.
bool sameText (const char* a, const std::string& b) noexcept
{
    return a != nullptr && std::strlen (a) == b.size() && std::memcmp (a, b.data(), b.size()) == 0;
}

} // namespace

// Hands out the shared table by reference, indexed by the numeric value of FxType. Going through
// it, and not through kRows, is what gives the Filter row its list of types.
const std::array<FxTypeInfo, kNumFxTypes>& fxTypeTable() noexcept
{
    return table().rows;
}

// Sets count on each path, including the failing one, where it becomes 0 beside a null pointer. A
// loop up to count therefore does nothing for an unknown kind, without a separate null check.
const ParamSpec* fxTypeParams (FxType kind, int& count) noexcept
{
    const auto* r = row (kind);
    count = r != nullptr ? r->paramCount : 0;
    return r != nullptr ? r->params : nullptr;
}

// Returns the position of the first record whose id matches exactly, or -1 for an unknown id, a
// null id or a kind out of range. The same id can have another index in another kind: "bpm" is 4
// in the flanger and 8 in the delay. The search is a linear run of string comparisons, so the
// result is worth keeping when it is needed repeatedly. Check for -1 before using it as an index.
int findFxParam (FxType kind, const char* id) noexcept
{
    const auto* r = row (kind);
    if (r == nullptr || id == nullptr)
        return -1;

    for (int i = 0; i < r->paramCount; ++i)
        if (std::strcmp (r->params[i].id, id) == 0)
            return i;

    return -1;
}

// Same search and same -1 result as findFxParam, but over the foreign keys, and through sameText,
// so a record with a null key is passed over. The key must match in full and in case. For example
// "kParamBeatSync" gives 8 for the delay, while the reverb answers -1 because its only sync key is
// "kParamPreDelayBeatSync".
int findFxParamByForeignKey (FxType kind, const std::string& key) noexcept
{
    const auto* r = row (kind);
    if (r == nullptr)
        return -1;

    for (int i = 0; i < r->paramCount; ++i)
        if (sameText (r->params[i].serumKey, key))
            return i;

    return -1;
}

// Null has two meanings here, a kind out of range or a valid kind without a tag, such as Tape or
// Vocoder. Callers must test for it before making a std::string, which may not be built from a
// null pointer.
const char* fxForeignTag (FxType kind) noexcept
{
    const auto* r = row (kind);
    return r != nullptr ? r->foreignTag : nullptr;
}

// Reverse of fxForeignTag, done by scanning the rows from the first. Kinds without a tag cannot be
// returned, because sameText rejects their null pointer. The result is valid only when found is
// true.
FxType fxTypeFromForeignTag (const std::string& tag, bool& found) noexcept
{
    for (int k = 0; k < kNumFxTypes; ++k)
    {
        if (sameText (fxTypeTable()[(size_t) k].foreignTag, tag))
        {
            found = true;
            return static_cast<FxType> (k);
        }
    }

    // The failure value is an ordinary kind that a successful search for "FXDistortion" returns as
    // well, so found is the only way to tell the two cases apart. It is written on both paths, and
    // callers need not set it beforehand.
    found = false;
    return FxType::Distortion;
}

// Falls back to an empty text for a kind out of range, unlike fxForeignTag with its null, so the
// result can be shown or measured without a null test.
const char* fxTypeName (FxType kind) noexcept
{
    const auto* r = row (kind);
    return r != nullptr ? r->name : "";
}

// Lists the kinds that have band racks. A new splitter kind has to be added here, or
// splitterBandCount will report 0 bands for it.
bool isSplitter (FxType kind) noexcept
{
    return kind == FxType::SplitterLH || kind == FxType::SplitterLMH || kind == FxType::SplitterMS;
}

// Gives the number of band racks a kind owns, and so how many of the count parameters from index 5
// on apply: 5 to 7 for SplitterLMH, 5 and 6 for the other two splitters. Kinds that are not
// splitters give 0, so a loop over the bands is skipped for them.
int splitterBandCount (FxType kind) noexcept
{
    // Tested first because isSplitter accepts this kind too and the line below would then answer
    // 2, losing the third band.
    if (kind == FxType::SplitterLMH)
        return 3;

    return isSplitter (kind) ? 2 : 0;
}

} // namespace nemra::fx

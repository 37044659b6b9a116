/*
 * Turns effect racks into Serum 2 "FX" arrays. writeRacks filters each rack tree, flattens it into
 * rackUnits and has writeSerumEffect build one entry per unit; rackUnits then stays behind,
 * because modulation slots address an effect by its place in that list. An effect's foreign tag
 * ties the parts together: it selects the permitted parameter keys, the type number and the name
 * of the module inside the entry. Kinds without a tag are left out and named in a note.
 */
#include "convert/serum2/SerumExportWriter.h"

#include "convert/ImportSafety.h"
#include "engine/sample/SampleBuffer.h"
#include "fx/FxType.h"

#include <map>

namespace nemra
{

namespace
{

// Built once, on first use. The words get the "kParam" prefix from serumParamNames, so "Wet" in a
// list permits the key "kParamWet". FXFilter takes the same keys as the voice filters.
const std::map<std::string, std::set<std::string>>& fxNameSets()
{
    static const std::map<std::string, std::set<std::string>> sets {
        { "FXBode", serumParamNames ("BeatSync Blur DelayBalance DelayTime Enable Feedback LevelOut MonoInput OutputMix "
                                     "OutputWidth Range Retrig Shift SwapAB Wet") },
        { "FXChorus", serumParamNames ("BeatSync Delay Delay2 Depth Enable Feedback Filt FiltMode LevelOut Rate Wet") },
        { "FXComp", serumParamNames ("Attack CompensatedWetDry Deadband0 Deadband1 Deadband2 Enable Gain0 Gain1 Gain2 "
                                     "LevelOut Makeup Multiband Ratio Ratio0 Ratio1 Ratio2 RatioBelow RatioBelow0 "
                                     "RatioBelow1 RatioBelow2 Release Thresh ThreshUD0 ThreshUD1 ThreshUD2 Wet XoverHi "
                                     "XoverLow") },
        { "FXConv", serumParamNames ("Attack Damping Decay Enable IpTrim LevelOut MinPhase Predelay PredelayBeatSync Size "
                                     "Tone Wet") },
        { "FXDelay", serumParamNames ("BW BeatSync Enable Feedback Freq HQ LevelOut Link Mode OffsetL OffsetR TimeL TimeR "
                                      "Wet") },
        { "FXDistortion", serumParamNames ("BW Drive Enable Freq LPHP LevelOut Mode NumStages PrePost Wet") },
        { "FXEQ", serumParamNames ("Enable Freq1 Freq2 Gain1 Gain2 LevelOut Reso1 Reso2 Type1 Type2") },
        { "FXFilter", serumFilterNames() },
        { "FXFlanger", serumParamNames ("BeatSync Depth Enable Feedback LevelOut Rate Wet Width") },
        { "FXHyperD", serumParamNames ("Detune DimELevelOut DimESize DimEWet Enable LevelOut Rate Retrig Unison Wet") },
        { "FXPhaser", serumParamNames ("BeatSync Depth Depth2 Enable Feedback Freq LevelOut NumPoles Rate Wet Width") },
        { "FXReverb", serumParamNames ("Delay Enable Feedback Freq FreqB FreqC LevelOut Mode PreDelay PreDelayBeatSync Size "
                                       "Type VintageScale VintageScaleB Wet Width") },
        { "FXSplit", serumParamNames ("Band1Bypass Freq ModuleCount1 ModuleCount2") },
        { "FXSplit3", serumParamNames ("Freq Freq2 ModuleCount1 ModuleCount2 ModuleCount3") },
        { "FXSplitMS", serumParamNames ("ModuleCount1 ModuleCount2") },
        { "FXUtils", serumParamNames ("Balance Enable HPF LFMono LFXover LPF LevelOut PolarityL PolarityR Wet Width") },
    };
    return sets;
}

} // namespace

// The result refers to static storage, also for an unknown tag, so callers may keep the reference.
const std::set<std::string>& serumFxNames (const std::string& tag)
{
    static const std::set<std::string> none;
    const auto& sets = fxNameSets();
    const auto found = sets.find (tag);
    return found == sets.end() ? none : found->second;
}

// 0 is also the number of FXDistortion, so the result alone does not tell an unknown tag from a
// distortion.
int serumFxTypeNumber (const std::string& tag)
{
    static const std::map<std::string, int> numbers {
        { "FXDistortion", 0 }, { "FXFlanger", 1 }, { "FXPhaser", 2 }, { "FXChorus", 3 }, { "FXDelay", 4 },
        { "FXComp", 5 },       { "FXReverb", 6 },  { "FXEQ", 7 },     { "FXFilter", 8 }, { "FXHyperD", 9 },
        { "FXBode", 10 },      { "FXConv", 11 },   { "FXUtils", 12 }, { "FXSplit", 13 }, { "FXSplit3", 14 },
        { "FXSplitMS", 15 },
    };
    const auto found = numbers.find (tag);
    return found == numbers.end() ? 0 : found->second;
}

// Recurses through the bands of splitters and leaves the given rack unchanged. A splitter that is
// dropped takes the contents of its bands with it.
std::vector<FxNode> filterSerumRack (const std::vector<FxNode>& rack, juce::StringArray& dropped)
{
    std::vector<FxNode> kept;
    for (const auto& node : rack)
    {
        if (node.unit == nullptr)
            continue;
        if (fx::fxForeignTag (node.unit->kind) == nullptr)
        {
            addNoteOnce (dropped, fx::fxTypeName (node.unit->kind));
            continue;
        }

        // The node is new but points to the same unit, so a unit's id is still found after
        // filtering. A band whose effects are all dropped stays as an empty band, which keeps the
        // bands after it in position.
        FxNode copy;
        copy.unit = node.unit;
        for (const auto& band : node.bands)
            copy.bands.push_back (filterSerumRack (band, dropped));
        kept.push_back (std::move (copy));
    }
    return kept;
}

// Builds the module first, adds what certain kinds need beyond plain parameters, then wraps it in
// an entry under its tag. Values are loaded one at a time from the unit.
cbor::Value writeSerumEffect (juce::StringArray& notes, const fx::FxUnit& unit)
{
    const std::string tag = fx::fxForeignTag (unit.kind) != nullptr ? fx::fxForeignTag (unit.kind) : "";
    const juce::String label (fx::fxTypeName (unit.kind));
    const auto& names = serumFxNames (tag);

    auto module = cbor::Value::map();
    // Created up front so that the member exists even when no parameter is written.
    module["plainParams"] = cbor::Value::map();
    for (int i = 0; i < unit.paramCount; ++i)
    {
        const auto& spec = unit.specs[i];
        // Both conditions are needed: a spec may carry a key that the module of this tag does not
        // take.
        if (spec.serumKey != nullptr && names.count (spec.serumKey) != 0)
            writeSerumParamValue (notes, module, spec, unit.values[(std::size_t) i].load(), label);
    }

    switch (unit.kind)
    {
        case FxType::Flanger:
        case FxType::Phaser:
        case FxType::Chorus:
            // Only the first extra value is stored; without any, the member is left out.
            if (! unit.extra.empty())
                module["lfophasor"] = cbor::Value ((double) unit.extra.front());
            break;

        case FxType::HyperDimension:
        {
            // Index 5 is read only when the unit has that many parameters. The stored value is one
            // below the unit's, plus a small offset: 7 gives 6.000001, while 1 and 0 both give
            // 0.000001. Set after the loop, it replaces anything written there under this key.
            const int unison = unit.paramCount > 5 ? roundToIntChecked (unit.values[5].load()) : 0;
            module["plainParams"]["kParamUnison"] = cbor::Value (std::max (unison - 1, 0) + 0.000001);
            // Exactly sixteen values split into two arrays of eight, the first half first. Any
            // other size leaves "lfo" out.
            if (unit.extra.size() == 16)
            {
                auto lfo = cbor::Value::array();
                lfo.items.emplace_back (std::vector<float> (unit.extra.begin(), unit.extra.begin() + 8));
                lfo.items.emplace_back (std::vector<float> (unit.extra.begin() + 8, unit.extra.end()));
                module["lfo"] = std::move (lfo);
            }
            break;
        }

        case FxType::Convolve:
            // An impulse without a left channel counts as none, and the module then has no
            // embedded audio. The left channel also gives the frame count; an empty right channel
            // makes it mono.
            if (unit.impulse != nullptr && ! unit.impulse->left.empty())
            {
                const auto& ir = *unit.impulse;
                module["embeddedIR"] = serumAudioData (ir);
                module["numChannels"] = cbor::Value (ir.right.empty() ? 1 : 2);
                module["numFrames"] = cbor::Value ((std::int64_t) ir.left.size());
                module["sampleRate"] = cbor::Value ((std::int64_t) roundToIntChecked (ir.sampleRate));
            }
            break;

        default:
            break;
    }

    auto entry = cbor::Value::map();
    entry[tag] = std::move (module);
    if (unit.kind == FxType::Distortion)
    {
        // Holds two items, shaper A then shaper B, beside the module rather than inside it. A
        // curve with fewer than two points becomes an empty map, so that B keeps the second
        // position.
        auto flex = cbor::Value::array();
        for (const auto* curve : { &unit.shaperA, &unit.shaperB })
            flex.items.push_back (curve->points.size() >= 2 ? writeSerumCurve (*curve) : cbor::Value::map());
        entry["flex"] = std::move (flex);
    }
    entry["kUIParamMixOrGain"] = cbor::Value (0.0);
    entry["type"] = cbor::Value (serumFxTypeNumber (tag));
    return entry;
}

namespace serumexport
{

// Fills rackUnits as well as the payload, so it must run before serumDestination is asked about an
// effect.
void Writer::writeRacks()
{
    juce::StringArray dropped;
    for (int r = 0; r < kNumFxRacks; ++r)
    {
        // Filtering comes before flattening, so dropped effects take up no position. Counting them
        // would shift the module ids that serumDestination derives from this list.
        rackUnits[(std::size_t) r] = fx::fxListFromTree (filterSerumRack (patch.racks[(std::size_t) r], dropped));
        auto list = cbor::Value::array();
        for (const auto& unit : rackUnits[(std::size_t) r])
            if (unit != nullptr)
                list.items.push_back (writeSerumEffect (notes, *unit));
        // Replaces the start state's array even when the rack is empty, so no default effect
        // remains.
        payload["FXRack" + std::to_string (r)]["FX"] = std::move (list);
    }

    // `dropped` is shared by the racks and holds each name once, so a kind met in two racks still
    // gives a single note.
    for (const auto& name : dropped)
        notes.add (name + " has no Serum counterpart (left out)");
}

} // namespace serumexport

} // namespace nemra

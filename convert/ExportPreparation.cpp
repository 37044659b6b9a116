#include "convert/ExportPreparation.h"

#include "convert/ImportSafety.h"
#include "engine/EngineConfig.h"
#include "factory/PatchKit.h"
#include "engine/OfflineRender.h"
#include "engine/sample/SampleImport.h"
#include "fx/FxType.h"
#include "fx/FxUnit.h"
#include "tools/SoundMatch.h"

#include <algorithm>
#include <cmath>

namespace nemra
{

namespace
{

constexpr double kRate = 44100.0;
constexpr double kRenderSeconds = 2.4;
constexpr int kBlockSize = 512;
constexpr double kBpm = 120.0;
constexpr int kEnergySamples = 13230;      // the first 0.3 s
constexpr int kLevelMatchStart = 882;      // 20 ms
constexpr int kLevelMatchEnd = 88200;      // 2 s
// The level match's render ends with the whole block that holds kLevelMatchEnd: every block it
// plays is one of the full render's, so the samples it reads are the same.
constexpr int kLevelMatchFrames = (kLevelMatchEnd + kBlockSize - 1) / kBlockSize * kBlockSize;
constexpr int kFirstRebuiltKind = 5;       // Physical, Additive, FM4, VA
constexpr int kFreeSlotSearch = 64;
constexpr double kInverseC3Hz = 0.00764451286594286; // 1 / 130.8127826502993 Hz (note 48)

const char* const kOscLetters[] = { "A", "B", "C" };

juce::String oscKindName (int kind)
{
    const auto& spec = moduleInfo (ModuleType::osc).specs[paramIndexInModule (ModuleType::osc, "type")];
    return kind >= 0 && kind < spec.numChoices ? juce::String (spec.choiceLabels[kind]) : juce::String();
}

juce::String oscillatorName (int osc)
{
    return juce::String ("Oscillator ") + kOscLetters[osc];
}

/** Note 48 held for 2.2 s, rendered for `seconds`. A shorter render plays the longer one's
    blocks, but for its last, which may be cut short. */
juce::AudioBuffer<float> renderForExport (const Patch& patch, double seconds = kRenderSeconds)
{
    return renderPatch (patch, { { 48, 100.0f, 0.0, 2.2 } }, seconds, kRate, kBlockSize, kBpm);
}

/** RMS over samples [start, end) of every channel (end limited to the buffer); -1 when there is
    nothing to measure. */
double rmsOver (const juce::AudioBuffer<float>& buffer, int start, int end)
{
    end = std::min (end, buffer.getNumSamples());
    if (end <= start || buffer.getNumChannels() == 0)
        return -1.0;
    double sum = 0.0;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const float* x = buffer.getReadPointer (c);
        for (int i = start; i < end; ++i)
            sum += (double) x[i] * x[i];
    }
    return std::sqrt (sum / ((double) buffer.getNumChannels() * (end - start)));
}

void resetSlot (Patch& patch, int slot)
{
    if (patch.modSlots.size() < (size_t) kNumModSlots)
        patch.modSlots.resize ((size_t) kNumModSlots);
    patch.modSlots[(size_t) slot] = ModSlot();
}

bool slotIsEmpty (const ModSlot& slot)
{
    return slot.source == modsrc::none && slot.dest == -1 && (slot.fxId == 0 || slot.fxParam < 0);
}

/** An oscillator rebuilt as a wavetable of its own sound. */
struct RebuiltOscillator
{
    int osc = 0;
    juce::String tableName;
    std::shared_ptr<const dsp::Wavetable> table;
    double pitchOffset = 0.0; // semitones from note 48's pitch
    MatchSource analysis;
    juce::AudioBuffer<float> solo;
    double earlyRms = 0.0; // first 0.3 s of the solo render
};

/** The decay envelope settings of a rebuilt oscillator on envelope `env`. */
void setDecayEnvelope (Patch& patch, int env, const MatchSource& analysis, float release)
{
    patchParam (patch, ModuleType::env, env, "attack") = 0.0f;
    patchParam (patch, ModuleType::env, env, "hold") = 0.0f;
    patchParam (patch, ModuleType::env, env, "decay") = analysis.decay;
    patchParam (patch, ModuleType::env, env, "sustain") = std::sqrt (std::clamp (analysis.sustain, 0.0f, 1.0f));
    patchParam (patch, ModuleType::env, env, "release") = release;
    patchParam (patch, ModuleType::env, env, "decCurve") = analysis.decayCurve;
    patchParam (patch, ModuleType::env, env, "start") = 0.0f;
    patchParam (patch, ModuleType::env, env, "end") = 0.0f;
    patchParam (patch, ModuleType::env, env, "beatSync") = 0.0f;
}

} // namespace

Patch soloOscillator (const Patch& patch, int osc)
{
    Patch solo = duplicatePatch (patch);
    for (int other = 0; other < kNumOscillators; ++other)
        if (other != osc)
            patchParam (solo, ModuleType::osc, other, "enable") = 0.0f;
    patchParam (solo, ModuleType::sub, 0, "enable") = 0.0f;
    patchParam (solo, ModuleType::noise, 0, "enable") = 0.0f;
    patchParam (solo, ModuleType::filt, 0, "enable") = 0.0f;
    patchParam (solo, ModuleType::filt, 1, "enable") = 0.0f;
    patchParam (solo, ModuleType::route, osc, "dest") = 1.0f;

    for (auto& rack : solo.racks)
        rack.clear();
    for (auto& slot : solo.modSlots)
        slot = ModSlot();

    for (const char* id : { "octave", "semi", "fine", "coarse", "pan" })
        patchParam (solo, ModuleType::osc, osc, id) = 0.0f;
    patchParam (solo, ModuleType::osc, osc, "unison") = 1.0f;
    patchParam (solo, ModuleType::osc, osc, "level") = 0.5625f;

    patchParam (solo, ModuleType::env, 0, "attack") = 0.0f;
    patchParam (solo, ModuleType::env, 0, "hold") = 0.0f;
    patchParam (solo, ModuleType::env, 0, "decay") = 1.0f;
    patchParam (solo, ModuleType::env, 0, "sustain") = 1.0f;
    patchParam (solo, ModuleType::env, 0, "release") = 0.05f;

    patchParam (solo, ModuleType::global, 0, "portaTime") = 0.0f;
    patchParam (solo, ModuleType::global, 0, "arpOn") = 0.0f;
    patchParam (solo, ModuleType::global, 0, "clipOn") = 0.0f;
    patchParam (solo, ModuleType::global, 0, "masterVol") = 0.25f;
    solo.sequencer.chord.on = false;
    return solo;
}

void routeDecayToEnvelope (Patch& patch, int slot, int env, int osc, float level)
{
    resetSlot (patch, slot);
    auto& s = patch.modSlots[(size_t) slot];
    s.source = (ModSource) (modsrc::env1 + env);
    s.dest = paramRegistry().valueIndex (ModuleType::osc, osc, paramIndexInModule (ModuleType::osc, "level"));
    patchParam (patch, ModuleType::mod, slot, "amount") = std::sqrt (std::clamp (level, 0.0f, 1.0f)) * 100.0f;
    patchParam (patch, ModuleType::mod, slot, "out") = 100.0f;
    patchParam (patch, ModuleType::mod, slot, "bipolar") = 0.0f;
    patchParam (patch, ModuleType::mod, slot, "curve") = 0.0f;
    patchParam (patch, ModuleType::mod, slot, "outCurve") = 0.0f;
    patchParam (patch, ModuleType::osc, osc, "level") = 0.0f;
}

Patch prepareForExport (const Patch& patch, juce::StringArray& notes, bool moveDecays)
{
    Patch result = duplicatePatch (patch);
    std::vector<RebuiltOscillator> records;
    bool everySoundingRebuilt = true;
    double sustainedEnergy = 0.0, decayingEnergy = 0.0;

    for (int osc = 0; osc < kNumOscillators; ++osc)
    {
        const float typeValue = patchParam (patch, ModuleType::osc, osc, "type");
        const int kind = std::isfinite (typeValue) ? (int) std::lround (std::clamp (typeValue, -1.0f, 100.0f)) : 0;
        const bool on = patchParam (patch, ModuleType::osc, osc, "enable") > 0.5f;
        if (kind < kFirstRebuiltKind || kind > 8)
        {
            if (on)
                everySoundingRebuilt = false;
            continue;
        }

        patchParam (result, ModuleType::osc, osc, "type") = 0.0f;
        if (! on)
            continue;

        RebuiltOscillator record;
        record.osc = osc;
        record.tableName = oscKindName (kind) + " " + kOscLetters[osc];
        record.solo = renderForExport (soloOscillator (patch, osc));
        juce::String error;
        const bool analysed = analyseMatchBuffer (record.solo, kRate, oscKindName (kind), record.analysis, error);
        if (! analysed || ! (record.analysis.pitchHz > 0.0f) || record.analysis.cycles.empty())
        {
            addNoteOnce (notes, oscillatorName (osc) + ": " + oscKindName (kind)
                                    + " has no counterpart (its sound has no steady pitch to take as a wavetable)");
            everySoundingRebuilt = false;
            continue;
        }

        std::vector<float> frames;
        for (const auto& cycle : record.analysis.cycles)
            frames.insert (frames.end(), cycle.begin(), cycle.end());
        record.table = dsp::makeWavetableFromAudio (frames.data(), (std::int32_t) frames.size(), 2048, 0,
                                                    record.tableName.toStdString());
        if (record.table == nullptr)
        {
            everySoundingRebuilt = false;
            continue;
        }

        record.pitchOffset = 12.0 * std::log2 (record.analysis.pitchHz * kInverseC3Hz);
        record.earlyRms = std::max (0.0, rmsOver (record.solo, 0, kEnergySamples));
        (record.analysis.sustain >= 0.5f ? sustainedEnergy : decayingEnergy) += record.earlyRms * record.earlyRms;
        addNoteOnce (notes, oscillatorName (osc) + ": " + oscKindName (kind) + " written as a wavetable of its own sound");
        records.push_back (std::move (record));
    }

    if (records.empty())
        return result;

    // Envelope 1 takes the decay when every sounding oscillator decays by itself.
    const RebuiltOscillator* picked = nullptr;
    if (everySoundingRebuilt && decayingEnergy > 2.0 * sustainedEnergy)
    {
        for (const auto& record : records)
            if (record.analysis.sustain < 0.5f && (picked == nullptr || record.earlyRms > picked->earlyRms))
                picked = &record;
    }

    std::vector<int> envelopes (records.size(), -1), slots (records.size(), -1);
    if (picked != nullptr)
    {
        const float s = patchParam (result, ModuleType::env, 0, "sustain");
        const float d1 = patchParam (result, ModuleType::env, 0, "decay");
        const float da = picked->analysis.decay;
        patchParam (result, ModuleType::env, 0, "decay")
            = s * s > 0.999f ? da : 1.0f / (1.0f / std::max (da, 0.001f) + 1.0f / std::max (d1, 0.001f));
        patchParam (result, ModuleType::env, 0, "sustain") = std::sqrt (std::clamp (s * s * picked->analysis.sustain, 0.0f, 1.0f));
        patchParam (result, ModuleType::env, 0, "decCurve") = picked->analysis.decayCurve;
        notes.add ("Envelope 1 takes the decay the engine had on its own");
    }
    else if (moveDecays)
    {
        bool taken[4] = { true, false, false, false };
        for (const auto& slot : result.modSlots)
            for (int e = 1; e < 4; ++e)
                if (slot.source == modsrc::env1 + e || slot.auxSource == modsrc::env1 + e)
                    taken[e] = true;
        if (result.modSlots.size() < (size_t) kNumModSlots)
            result.modSlots.resize ((size_t) kNumModSlots);

        for (size_t r = 0; r < records.size(); ++r)
        {
            if (records[r].analysis.sustain >= 0.5f)
                continue;
            int env = -1, slot = -1;
            for (int e = 1; e < 4 && env < 0; ++e)
                if (! taken[e])
                    env = e;
            for (int s = 0; s < kFreeSlotSearch && slot < 0; ++s)
                if (slotIsEmpty (result.modSlots[(size_t) s]))
                    slot = s;

            const auto name = oscillatorName (records[r].osc);
            if (env >= 0 && slot >= 0)
            {
                taken[env] = true;
                result.modSlots[(size_t) slot].source = (ModSource) (modsrc::env1 + env);
                envelopes[r] = env;
                slots[r] = slot;
                addNoteOnce (notes, name + ": its decay rides on envelope " + juce::String (env + 1));
            }
            else
            {
                addNoteOnce (notes, name + ": its own decay not carried over (no envelope left free)");
            }
        }
    }

    for (size_t r = 0; r < records.size(); ++r)
    {
        const auto& record = records[r];
        const int osc = record.osc;
        const int env = envelopes[r];

        Patch test = soloOscillator (patch, osc);
        patchParam (test, ModuleType::osc, osc, "type") = 0.0f;
        test.oscSources[(size_t) osc].wavetable = record.table;
        patchParam (test, ModuleType::osc, osc, "wtPos") = 1.0f;
        patchParam (test, ModuleType::osc, osc, "coarse") = (float) record.pitchOffset;
        if (picked != nullptr)
        {
            patchParam (test, ModuleType::env, 0, "decay") = picked->analysis.decay;
            patchParam (test, ModuleType::env, 0, "sustain") = std::sqrt (std::clamp (picked->analysis.sustain, 0.0f, 1.0f));
            patchParam (test, ModuleType::env, 0, "decCurve") = picked->analysis.decayCurve;
        }
        else if (env >= 0)
        {
            setDecayEnvelope (test, env, record.analysis, patchParam (test, ModuleType::env, 0, "release"));
            routeDecayToEnvelope (test, 0, env, osc, patchParam (test, ModuleType::osc, osc, "level"));
        }

        const double soloRms = rmsOver (record.solo, kLevelMatchStart, kLevelMatchEnd);
        const double testRms = rmsOver (renderForExport (test, kLevelMatchFrames / kRate), kLevelMatchStart, kLevelMatchEnd);
        const double ratio = testRms > 1.0e-9 && soloRms >= 0.0 ? soloRms / testRms : 1.0;

        auto& source = result.oscSources[(size_t) osc];
        source.wavetable = record.table;
        source.tableName = record.tableName;
        source.tablePath = {};
        source.tableEmbedded = true;
        source.tableMorph = 0;
        patchParam (result, ModuleType::osc, osc, "wtPos") = 1.0f;
        float& coarse = patchParam (result, ModuleType::osc, osc, "coarse");
        coarse = (float) std::clamp ((double) coarse + record.pitchOffset, -64.0, 64.0);
        const float level = std::clamp ((float) (patchParam (result, ModuleType::osc, osc, "level") * ratio), 0.0f, 1.0f);

        if (env >= 0)
        {
            setDecayEnvelope (result, env, record.analysis, patchParam (result, ModuleType::env, 0, "release"));
            routeDecayToEnvelope (result, slots[r], env, osc, level);
        }
        else
        {
            patchParam (result, ModuleType::osc, osc, "level") = level;
        }
    }
    return result;
}

std::vector<FxNode> filterFxNodes (const std::vector<FxNode>& rack, const FxKindFilter& supported,
                                   juce::StringArray& names)
{
    std::vector<FxNode> kept;
    for (const auto& node : rack)
    {
        if (node.unit == nullptr)
            continue;
        if (supported && ! supported (node.unit->kind))
        {
            names.addIfNotAlreadyThere (fx::fxTypeName (node.unit->kind));
            continue;
        }
        FxNode copy { node.unit, {} };
        for (const auto& band : node.bands)
            copy.bands.push_back (filterFxNodes (band, supported, names));
        kept.push_back (std::move (copy));
    }
    return kept;
}

Patch dropUnsupportedEffects (const Patch& patch, const FxKindFilter& supported, juce::StringArray& dropped)
{
    Patch copy = patch;
    juce::StringArray names;
    for (auto& rack : copy.racks)
        rack = filterFxNodes (rack, supported, names);
    if (names.isEmpty())
        return patch;

    dropped.addArray (names);

    const std::vector<RenderNote> phrase { { 48, 100.0f, 0.05, 1.6 } };
    const float before = measureLoudness (renderPatch (duplicatePatch (patch), phrase, kRenderSeconds, kRate, kBlockSize, kBpm), 0, -1).rmsDb;
    const float after = measureLoudness (renderPatch (duplicatePatch (copy), phrase, kRenderSeconds, kRate, kBlockSize, kBpm), 0, -1).rmsDb;
    if (std::isfinite (before) && std::isfinite (after) && after > -100.0f)
    {
        const float d = std::clamp (before - after, -12.0f, 12.0f);
        float& masterVol = patchParam (copy, ModuleType::global, 0, "masterVol");
        masterVol = std::clamp (masterVol * std::pow (10.0f, d / 20.0f), 0.0f, 1.0f);
    }
    return copy;
}

} // namespace nemra

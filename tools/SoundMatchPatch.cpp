/*
 * Builds a patch from an analysed sound and tunes it by rendering it and comparing the result with
 * the recording. rebuildFromMatch runs makeMatchPatch and refineMatchEnvelope for each envelope
 * variant, scores both with matchScore, and then tries reverb on the winner. The search compares
 * dB envelopes, while the final choice compares fingerprints. Note, hold and release come from the
 * source, so a patch must be rendered with the same source values it was built from. That is why
 * each variant travels with its own copy of the source.
 */
#include "tools/SoundMatch.h"

#include "engine/EngineConfig.h"
#include "engine/OfflineRender.h"
#include "engine/sample/SampleImport.h"
#include "factory/PatchKit.h"
#include "tools/SoundFingerprint.h"

#include <algorithm>
#include <cmath>

namespace nemra
{

namespace
{

// Must not exceed kNumModSlots, to which addDirectRoute grows the slot list before indexing it.
constexpr int kFreeSlotSearch = 64;
constexpr int kCycleSize = 2048;

void setEnvelope (Patch& patch, int env, float attack, float hold, float decay, float sustain, float release)
{
    patchParam (patch, ModuleType::env, env, "attack") = attack;
    patchParam (patch, ModuleType::env, env, "hold") = hold;
    patchParam (patch, ModuleType::env, env, "decay") = decay;
    patchParam (patch, ModuleType::env, env, "sustain") = sustain;
    patchParam (patch, ModuleType::env, env, "release") = release;
}

/** The patch played for the source: its note held for the source's hold time, rendered for at
    most the source's length. */
juce::AudioBuffer<float> renderForSource (const MatchSource& source, const Patch& patch)
{
    const double hold = source.hold;
    const double length = (double) source.left.size() / source.sampleRate;
    // Stops soon after the release: hold 1 s and release 0.2 s in a 3 s sound render 1.45 s.
    // Rendering at the source's own rate makes the envelope frames of both line up one to one.
    const double seconds = std::min (length, hold + source.release + 0.2) + 0.05;
    return renderPatch (patch, { { source.note, 100.0f, 0.0, std::max (0.05, hold) } }, seconds, source.sampleRate, 512,
                        120.0);
}

std::vector<float> monoOf (const juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    std::vector<float> mono (buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
    if (buffer.getNumChannels() > 1)
    {
        const float* right = buffer.getReadPointer (1);
        for (int i = 0; i < n; ++i)
            mono[(size_t) i] = 0.5f * (mono[(size_t) i] + right[i]);
    }
    return mono;
}

/** One row of the envelope search. */
struct EnvelopeRow
{
    const char* id;
    // True: step is a factor, for times. False: step is added, for levels and curve.
    bool multiply;
    float step;
    float lowest;
    float highest;
};

constexpr EnvelopeRow kEnvelopeRows[] = {
    { "attack", true, 2.0f, 0.0005f, 2.0f },
    { "decay", true, 1.7f, 0.02f, 12.0f },
    { "decCurve", false, 20.0f, 0.0f, 100.0f },
    { "sustain", false, 0.12f, 0.0f, 1.0f },
    { "release", true, 1.7f, 0.02f, 4.0f },
};

} // namespace

void addDirectRoute (Patch& patch, ModSource source, ModuleType module, int instance, int param, float amount)
{
    if (patch.modSlots.size() < (size_t) kNumModSlots)
        patch.modSlots.resize ((size_t) kNumModSlots);

    for (int s = 0; s < kFreeSlotSearch; ++s)
    {
        auto& slot = patch.modSlots[(size_t) s];
        if (slot.source != modsrc::none)
            continue;
        // Cleared first, so nothing left in the slot carries over into the new route.
        slot = ModSlot();
        slot.source = source;
        // The slot stores an index over the whole registry, while `param` counts within its
        // module.
        slot.dest = paramRegistry().valueIndex (module, instance, param);
        patchParam (patch, ModuleType::mod, s, "amount") = amount;
        patchParam (patch, ModuleType::mod, s, "bipolar") = 0.0f;
        return;
    }
}

Patch makeMatchPatch (const MatchSource& source)
{
    Patch patch = makeInitPatch();
    patch.name = source.name + " Match";
    patch.category = "Match";
    patch.description = "Rebuilt from a sound by Sound Match: its own single cycles, its envelope and its movement.";
    patchParam (patch, ModuleType::osc, 0, "enable") = 1.0f;
    patchParam (patch, ModuleType::route, 0, "dest") = 1.0f;
    patchParam (patch, ModuleType::filt, 0, "enable") = 0.0f;
    // The analysis gives sustain as an amplitude and the patch stores its square root: 0.25
    // becomes 0.5. rebuildFromMatch squares it on the way back.
    setEnvelope (patch, 0, source.attack, 0.0f, source.decay, std::sqrt (std::clamp (source.sustain, 0.0f, 1.0f)),
                 source.release);

    auto& osc = patch.oscSources[0];
    // Without a pitch the recording itself is played. It already carries its own envelope, so
    // Envelope 1 is opened fully, and the noise, width and pitch drop steps are not reached.
    if (source.pitchHz == 0.0f || source.cycles.empty())
    {
        auto sample = dsp::makeSampleBuffer (source.left, source.right, source.sampleRate, source.name.toStdString());
        osc.sample = std::move (sample);
        osc.sampleRef = { source.name, {}, true };
        patchParam (patch, ModuleType::osc, 0, "type") = 1.0f;
        patchParam (patch, ModuleType::osc, 0, "loopMode") = 0.0f;
        patchParam (patch, ModuleType::env, 0, "attack") = 0.0005f;
        patchParam (patch, ModuleType::env, 0, "decay") = 1.0f;
        patchParam (patch, ModuleType::env, 0, "sustain") = 1.0f;
        return patch;
    }

    const juce::String tableName = source.name + " Match";
    std::vector<float> frames;
    frames.reserve (source.cycles.size() * kCycleSize);
    for (const auto& cycle : source.cycles)
    {
        frames.insert (frames.end(), cycle.begin(), cycle.end());
        // A short cycle is filled up with zeros, so the next one still starts on a multiple of
        // 2,048.
        frames.resize (frames.size() + (size_t) std::max (0, kCycleSize - (int) cycle.size()), 0.0f);
    }
    osc.wavetable = dsp::makeWavetableFromAudio (frames.data(), (std::int32_t) frames.size(), kCycleSize, 1,
                                                 tableName.toStdString());
    osc.tableName = tableName;
    osc.tablePath = {};
    osc.tableEmbedded = true;
    patchParam (patch, ModuleType::osc, 0, "type") = 0.0f;
    patchParam (patch, ModuleType::osc, 0, "wtPos") = 1.0f;

    // A single cycle has nothing to scan, and a scan of no length would divide by zero in the
    // rate.
    if (source.cycles.size() > 1 && source.scanStart < source.scanEnd)
    {
        const auto& lfo = moduleInfo (ModuleType::lfo);
        // Back to defaults first, so that the scan does not depend on what the starting patch sets
        // here.
        for (int i = 0; i < lfo.numParams; ++i)
            patch.param (ModuleType::lfo, 0, i) = lfo.specs[i].defaultValue;
        patchParam (patch, ModuleType::lfo, 0, "mode") = 2.0f;
        patchParam (patch, ModuleType::lfo, 0, "beatSync") = 0.0f;
        // One LFO pass lasts as long as the scan and begins with it: a scan of 2 s gives a rate of
        // 0.5.
        setLfoParams (patch, 0, { { paramIndexInModule (ModuleType::lfo, "rate"), (float) (1.0 / (source.scanEnd - source.scanStart)) },
                                  { paramIndexInModule (ModuleType::lfo, "delay"), (float) source.scanStart } });

        std::vector<CurvePoint> points;
        for (int i = 0; i <= 8; ++i)
        {
            const float x = (float) i / 8.0f;
            // Cycles of a one-shot were taken at squared times, so the curve reaches position x at
            // time x * x: the middle of the table at a quarter of the scan. This plays each cycle
            // near the moment it came from.
            points.push_back ({ source.oneShotScan ? x * x : x, x, 0.0f, 0 });
        }
        patch.lfoShapes[0].setPoints (std::move (points));
        patch.lfoShapeNames[0] = "Match scan";
        addDirectRoute (patch, modsrc::lfo1, ModuleType::osc, 0, paramIndexInModule (ModuleType::osc, "wtPos"), 100.0f);
    }

    if (source.noise > 0.08f)
    {
        patchParam (patch, ModuleType::noise, 0, "enable") = 1.0f;
        patchParam (patch, ModuleType::noise, 0, "noiseType") = source.noiseColour < 3000.0f ? 2.0f : 1.0f;
        // The root turns an energy ratio into a level ratio: noise 0.2 gives 0.39375 * sqrt (0.25)
        // = 0.197. The 0.05 floor keeps a share of 1 from dividing by zero.
        patchParam (patch, ModuleType::noise, 0, "level")
            = std::clamp (0.39375f * std::sqrt (source.noise / std::max (0.05f, 1.0f - source.noise)), 0.04f, 0.6f);
        patchParam (patch, ModuleType::route, 3, "dest") = 0.0f;
        // The filter was switched off above and comes on only with noise; a colour of 4,000 Hz
        // opens it to 8,000 Hz.
        patchParam (patch, ModuleType::filt, 0, "enable") = 1.0f;
        patchParam (patch, ModuleType::filt, 0, "type") = 1.0f;
        patchParam (patch, ModuleType::filt, 0, "freq") = hzToCutoff (std::min (18000.0f, 2.0f * source.noiseColour));
        patchParam (patch, ModuleType::filt, 0, "reso") = 0.0f;
    }

    // Width 0.5 gives a dimWet of 40; 0.15 would give 12 and is raised to 15.
    if (source.width > 0.12f)
        addEffect (patch, FxType::HyperDimension,
                   { { "wet", 0.0f }, { "dimWet", std::clamp (80.0f * source.width, 15.0f, 70.0f) }, { "dimSize", 50.0f } }, 0);

    if (source.pitchDrop > 0.5f)
    {
        // The second envelope starts at the top and falls to zero over twice the settling time:
        // 0.1 s gives a decay of 0.2 s.
        setEnvelope (patch, 1, 0.0f, 0.0f, std::clamp (2.0f * source.pitchDropTime, 0.01f, 2.0f), 0.0f, 0.0f);
        // env1 + 1 is that same second envelope as a modulation source. A drop of 12 semitones
        // gives an amount of 9.375.
        addDirectRoute (patch, (ModSource) (modsrc::env1 + 1), ModuleType::osc, 0, paramIndexInModule (ModuleType::osc, "coarse"),
                        std::clamp (0.78125f * source.pitchDrop, 0.0f, 100.0f));
    }
    return patch;
}

std::vector<float> renderMatchEnvelope (const MatchSource& source, const Patch& patch)
{
    const auto buffer = renderForSource (source, patch);
    std::vector<float> left (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
    std::vector<float> right (buffer.getReadPointer (1), buffer.getReadPointer (1) + buffer.getNumSamples());
    int hop = 0;
    return normaliseEnvelope (matchEnvelope (left, right, source.sampleRate, hop));
}

double envelopeDistance (const std::vector<float>& target, const std::vector<float>& candidate)
{
    if (target.empty() || candidate.empty())
        return 60.0;
    // Frames beyond the shorter envelope are not compared, so a difference in length costs
    // nothing.
    const size_t n = std::min (target.size(), candidate.size());
    double sum = 0.0, weights = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        // 60 frames of 5 ms are the first 0.3 s. A 3 dB error there and none in the next 60 frames
        // gives 360 / 180 = 2 dB.
        const double w = i < 60 ? 2.0 : 1.0;
        sum += w * std::abs ((double) target[i] - (double) candidate[i]);
        weights += w;
    }
    return sum / weights;
}

Patch refineMatchEnvelope (const MatchSource& source, const Patch& patch, double& error)
{
    int hop = 0;
    const auto target = normaliseEnvelope (matchEnvelope (source.left, source.right, source.sampleRate, hop));
    Patch best = patch;
    // The starting patch sets the mark and is returned unchanged if nothing beats it. Each try
    // costs a full render, at most 21 in all.
    error = envelopeDistance (target, renderMatchEnvelope (source, best));

    for (int pass = 0; pass < 2; ++pass)
    {
        for (const auto& row : kEnvelopeRows)
        {
            // An attack under 40 ms is finer than the 30 ms envelope windows can judge, so the
            // measured value is kept.
            if (row.id == std::string_view ("attack") && source.attack < 0.04f)
                continue;
            // The second pass takes finer steps: a factor of 2 becomes 1.41, an added 0.12 becomes
            // 0.06.
            const float step = pass == 0 ? row.step : (row.multiply ? std::sqrt (row.step) : 0.5f * row.step);
            for (const int direction : { 1, -1 })
            {
                const float value = patchParam (best, ModuleType::env, 0, row.id);
                float changed = row.multiply ? (direction > 0 ? value * step : value / step) : value + (float) direction * step;
                changed = std::clamp (changed, row.lowest, row.highest);
                // Already at its limit; rendering the same patch again would tell nothing.
                if (changed == value)
                    continue;

                Patch candidate = best;
                patchParam (candidate, ModuleType::env, 0, row.id) = changed;
                const double candidateError = envelopeDistance (target, renderMatchEnvelope (source, candidate));
                // Gains under 0.05 dB are ignored. After a gain the other direction is skipped,
                // since it would only undo the step.
                if (candidateError < error - 0.05)
                {
                    best = std::move (candidate);
                    error = candidateError;
                    break;
                }
            }
        }
    }
    return best;
}

float matchScore (const MatchSource& source, const Patch& patch)
{
    if (source.left.empty())
        return 0.0f;

    const auto rendered = monoOf (renderForSource (source, patch));
    std::vector<float> original (source.left);
    if (source.right.size() == source.left.size())
        for (size_t i = 0; i < original.size(); ++i)
            original[i] = 0.5f * (source.left[i] + source.right[i]);
    // The recording's tail beyond the rendered length is left out of the comparison.
    if (original.size() > rendered.size())
        original.resize (rendered.size());

    const auto a = computeSoundFingerprint (original.data(), (int) original.size(), source.sampleRate, false);
    const auto b = computeSoundFingerprint (rendered.data(), (int) rendered.size(), source.sampleRate, false);
    if (! a.valid || ! b.valid)
        return 0.0f;
    // Distance 0 scores 100, distance 1 about 55 and distance 2 about 30.
    return 100.0f * std::exp (-0.6f * a.distance (b, SearchWeights { 1.0f, 1.0f, 1.0f }));
}

Patch rebuildFromMatch (MatchSource& source)
{
    // The unpitched patch plays the recording itself, so there is no envelope to search and the
    // source stays as it was.
    if (source.pitchHz == 0.0f || source.cycles.empty())
        return makeMatchPatch (source);

    // The four values belong together: the hold decides when the release begins, so mixing
    // variants would play the note wrongly.
    struct Variant
    {
        float decay, level, release, hold;
    };
    const Variant variants[] = {
        { source.sustainedDecay, source.sustainedLevel, source.sustainedRelease, source.sustainedHold },
        { source.oneShotDecay, source.oneShotLevel, source.oneShotRelease, source.oneShotHold },
    };

    Patch bestPatch;
    MatchSource bestSource;
    float bestScore = -1.0f;
    bool haveBest = false;
    for (const auto& variant : variants)
    {
        MatchSource trial = source;
        trial.decay = variant.decay;
        trial.sustain = variant.level;
        trial.release = variant.release;
        trial.hold = variant.hold;
        double error = 0.0;
        Patch patch = refineMatchEnvelope (trial, makeMatchPatch (trial), error);
        const float score = matchScore (trial, patch);
        // The first variant needs only a valid score, the second a strictly better one, so a tie
        // goes to the sustained variant.
        if (haveBest ? score > bestScore : score > -1.0f)
        {
            bestPatch = std::move (patch);
            bestSource = std::move (trial);
            bestScore = score;
            haveBest = true;
        }
    }

    for (const float wet : { 18.0f, 32.0f })
    {
        Patch withReverb = bestPatch;
        addEffect (withReverb, FxType::Reverb, { { "wet", wet } }, 0);
        const float score = matchScore (bestSource, withReverb);
        // Reverb has to earn its place by more than one point: from 70, a score of 71 is not
        // enough.
        if (score > bestScore + 1.0f)
        {
            bestPatch = std::move (withReverb);
            bestScore = score;
        }
    }

    // Takes over the winner's hold along with the rest, so later renders play the note just as it
    // was scored.
    source = std::move (bestSource);
    source.attack = patchParam (bestPatch, ModuleType::env, 0, "attack");
    source.decay = patchParam (bestPatch, ModuleType::env, 0, "decay");
    source.decayCurve = patchParam (bestPatch, ModuleType::env, 0, "decCurve");
    source.release = patchParam (bestPatch, ModuleType::env, 0, "release");
    const float sustain = patchParam (bestPatch, ModuleType::env, 0, "sustain");
    // Back from the stored root to an amplitude: 0.5 becomes 0.25, as makeMatchPatch expects.
    source.sustain = sustain * sustain;
    return bestPatch;
}

} // namespace nemra

/*
 * Turns a patch into the form the audio thread reads: curves become tables, sources are shared by
 * pointer, slices are resolved, modulation is compiled and effect units are made ready.
 * makeEngineConfig does this in one pass over oscillators, noise, LFOs, key curves, routing and
 * racks. An oscillator's slices are worked out after its sample source, because automatic slicing
 * reads that source. The effect units are shared with the patch, so preparing them here changes
 * the very objects the patch holds.
 */
#include "engine/EngineConfig.h"

#include "engine/sample/MultiSampleInstrument.h"
#include "engine/sample/SampleSource.h"
#include "engine/sample/Wavetable.h"
#include "fx/FxUnit.h"
#include "model/MorphData.h"

#include <cmath>

namespace nemra
{

namespace
{

void sampleCurve (SampledCurve& table, const Curve& curve, std::int32_t segments)
{
    curve.sample (table.values, segments);
    table.segments = segments;
}

/** The slice list of oscillator c by its `sliceMode` (0 Off, 1 Auto, 2 Manual). */
std::vector<float> oscSlices (const Patch& patch, const OscSource& source, const dsp::SampleSource* playback, int c)
{
    static const int sliceModeParam = paramIndexInModule (ModuleType::osc, "sliceMode");
    static const int thresholdParam = paramIndexInModule (ModuleType::osc, "sliceThreshold");

    const float mode = patch.getParam (ModuleType::osc, c, sliceModeParam);
    std::vector<float> slices;

    // Written as a negated test so that a NaN mode also counts as off.
    if (! (mode >= 1.0f))
        return slices;

    // Manual mode with no slices of its own falls through to the automatic list.
    if (mode >= 2.0f && ! source.slices.empty())
        slices = source.slices;
    else if (playback != nullptr)
    {
        const float threshold = patch.getParam (ModuleType::osc, c, thresholdParam);
        // A threshold within 0.0001 of 0.5 reuses the list the source already carries; any other
        // value runs a detection.
        if (std::abs (threshold - 0.5f) >= 0.0001f)
            slices = dsp::detectSlices (*playback, threshold);
        else
            slices = playback->slices;
    }

    // A list that isn't empty must begin at 0: { 0.25, 0.5 } becomes { 0, 0.25, 0.5 }, while an
    // empty list stays empty.
    if (! slices.empty() && slices.front() > 0.0f)
        slices.insert (slices.begin(), 0.0f);
    return slices;
}

} // namespace

EngineConfig::EngineConfig() = default;
EngineConfig::~EngineConfig() = default;

int paramIndexInModule (ModuleType module, std::string_view id) noexcept
{
    const auto& info = moduleInfo (module);
    for (int i = 0; i < info.numParams; ++i)
        if (id == info.specs[i].id)
            return i;
    return -1;
}

std::shared_ptr<const EngineConfig> makeEngineConfig (const Patch& patch, double sampleRate, int maxBlockSize,
                                                      std::shared_ptr<const MorphData> morph)
{
    auto config = std::make_shared<EngineConfig>();
    config->morph = std::move (morph);

    for (int c = 0; c < kNumOscillators; ++c)
    {
        const auto& source = patch.oscSources[(size_t) c];
        const auto oc = (size_t) c;

        config->wavetables[oc] = source.wavetable != nullptr ? source.wavetable : defaultWavetableInstance();
        config->samples[oc] = source.sample;
        config->sampleSources[oc] = dsp::getSampleSource (source.sample, true);
        config->multisamples[oc] = source.multisample;

        config->spectralFilterOn[oc] = source.spectralFilterOn;
        if (source.spectralFilterOn)
            sampleCurve (config->spectralFilters[oc], source.spectralFilter, kSpectralFilterSegments);

        config->slices[oc] = oscSlices (patch, source, config->sampleSources[oc].get(), c);

        config->remapOn[oc] = source.remapOn;
        if (source.remapOn)
            sampleCurve (config->remaps[oc], source.remap, kRemapSegments);
    }

    config->noiseSample = patch.noiseSample;
    config->noiseOctaves = dsp::getSampleOctaves (patch.noiseSample);

    for (int i = 0; i < kNumLfos; ++i)
    {
        const auto& shape = patch.lfoShapes[(size_t) i];
        sampleCurve (config->lfoShapes[(size_t) i], shape, kLfoShapeSegments);

        const int k = patch.lfoLoopBack[(size_t) i];
        // Stores the x of the loop-back point, not its index; an index outside the curve gives -1.
        config->lfoLoopPositions[(size_t) i] = k >= 0 && (size_t) k < shape.points.size() ? shape.points[(size_t) k].x : -1.0f;
    }

    // Capped on a copy, since the patch is const.
    auto pointMods = patch.pointMods;
    capPointMods (pointMods);
    for (const auto& mod : pointMods)
    {
        const auto& points = patch.lfoShapes[(size_t) mod.lfo].points;
        // A curve of exactly 1024 points still takes point mods; one of 1025 drops them.
        if (mod.point < 0 || (size_t) mod.point >= points.size() || points.size() > (size_t) kMaxPointModPoints)
            continue;

        config->lfoPointMods[(size_t) mod.lfo].push_back (mod);
        // The points are copied once, with the first mod kept for this LFO, so an LFO without
        // point mods has an empty list here.
        if (config->lfoPoints[(size_t) mod.lfo].empty())
            config->lfoPoints[(size_t) mod.lfo] = points;
    }

    if (patch.velocityCurveOn)
        sampleCurve (config->velocityCurve, patch.velocityCurve, kKeyCurveSegments);
    if (patch.noteCurveOn)
        sampleCurve (config->noteCurve, patch.noteCurve, kKeyCurveSegments);

    compileModRouting (config->routing, patch.modSlots, (int) paramRegistry().params.size());

    config->racks = patch.racks;
    for (const auto& rack : config->racks)
        collectFxUnits (rack, config->units);

    for (const auto& unit : config->units)
    {
        // A unit prepared for 1024 samples at the same rate is kept for 512, but one prepared for
        // 256 is prepared again.
        if (! unit->prepared || unit->sampleRate != sampleRate || unit->maxBlockSize < maxBlockSize)
            unit->prepare (sampleRate, maxBlockSize);
        if (unit->kind == FxType::Convolve)
            unit->refreshImpulse();
    }

    return config;
}

} // namespace nemra

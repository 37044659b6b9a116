/*
 * Makes a varied version of a synth patch, with one amount controlling how far it may stray.
 * evolvePatch asks evolveOnce for candidates with different seeds, measures each against the
 * source and keeps the best score. evolveOnce mutates the patch around a mask of locked values,
 * then pulls chosen parameters and effects back towards the source, and at high amounts adds
 * random oscillator and filter changes. The order matters: the limits correct what the mutation
 * did, while the late random changes are not limited afterwards.
 */
#include "tools/Evolve.h"

#include "engine/EngineConfig.h"
#include "fx/FxType.h"
#include "fx/FxUnit.h"
#include "tools/LabTools.h"
#include "model/MorphData.h"
#include "tools/ToolRandom.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace nemra
{

namespace
{

// Distance between the seeds of successive candidates in evolvePatch.
constexpr std::uint32_t kCandidateSeedStep = 104729;
constexpr int kMaxCandidates = 8;

// Turns a module, instance and text id into the position in Patch::values, which is also the
// position in the lock mask.
int valueIndex (ModuleType module, int instance, const char* id)
{
    return paramRegistry().valueIndex (module, instance, paramIndexInModule (module, id));
}

const ParamSpec& specOf (ModuleType module, const char* id)
{
    return moduleInfo (module).specs[paramIndexInModule (module, id)];
}

void lock (std::vector<std::uint8_t>& mask, ModuleType module, int instances, std::initializer_list<const char*> ids)
{
    for (int i = 0; i < instances; ++i)
        for (const char* id : ids)
            mask[(size_t) valueIndex (module, i, id)] = 1;
}

// Builds one byte per patch value, where 1 means the mutation must leave it alone. Some locks
// follow the keep options, some always apply, and some are lifted as b, the clamped amount, grows.
std::vector<std::uint8_t> lockMask (const Patch& source, const EvolveOptions& options, float b)
{
    std::vector<std::uint8_t> mask (paramRegistry().params.size(), 0);
    if (options.keepPitch)
    {
        lock (mask, ModuleType::osc, kNumOscillators,
              { "octave", "semi", "fine", "coarse", "pitchMode", "ratio", "uniStack", "uniDetune", "uniRange" });
        lock (mask, ModuleType::sub, 1, { "octave", "coarse" });
        lock (mask, ModuleType::global, 1, { "transpose", "masterTuning" });
    }
    if (options.keepRhythm)
        lock (mask, ModuleType::lfo, kNumLfos, { "rate", "beatSync", "triplets", "dotted", "rate10x", "mode" });
    if (options.keepAttackRelease)
        lock (mask, ModuleType::env, 4, { "attack", "hold", "decay", "sustain", "release", "atkCurve", "decCurve", "relCurve" });

    // The main volume stays fixed so that candidates are compared at the source's setting;
    // evolvePatch adjusts it once at the end.
    lock (mask, ModuleType::global, 1, { "masterVol" });
    const auto& noise = moduleInfo (ModuleType::noise);
    for (int p = 0; p < noise.numParams; ++p)
        mask[(size_t) paramRegistry().valueIndex (ModuleType::noise, 0, p)] = 1;
    lock (mask, ModuleType::filt, 2, { "drive" });

    if (b < 0.7f)
        lock (mask, ModuleType::osc, kNumOscillators, { "uniWarp", "uniWarp2", "uniSpan", "uniWtPos", "randPhase" });

    for (int osc = 0; osc < kNumOscillators; ++osc)
    {
        const auto at = [&] (const char* id) { return source.values[(size_t) valueIndex (ModuleType::osc, osc, id)]; };
        // Values are stored as floats, so type 8 is recognised by a threshold and vaMode by
        // rounding. Oscillators of that type in mode 1 keep vaA and vaB.
        if (at ("type") > 7.5f && std::lround (at ("vaMode")) == 1)
        {
            mask[(size_t) valueIndex (ModuleType::osc, osc, "vaA")] = 1;
            mask[(size_t) valueIndex (ModuleType::osc, osc, "vaB")] = 1;
        }
    }
    return mask;
}

/** Holds a parameter within `rise` above and `fall` below the source on the normalised scale. */
void limitMove (Patch& result, const Patch& source, ModuleType module, int instance, const char* id, float rise, float fall)
{
    // Works on the normalised scale so one limit suits parameters of different ranges. With rise
    // 0.15, a move from 0.4 to 0.7 ends at 0.55. A value within the limits is not rewritten, which
    // avoids conversion rounding.
    const auto& spec = specOf (module, id);
    const auto index = (size_t) valueIndex (module, instance, id);
    const float from = toNormalised (spec, source.values[index]);
    const float to = toNormalised (spec, result.values[index]);
    if (to > from + rise)
        result.values[index] = fromNormalised (spec, from + rise);
    else if (to < from - fall)
        result.values[index] = fromNormalised (spec, from - fall);
}

float unitValue (const fx::FxUnit& unit, int index)
{
    return unit.values[(size_t) index].load();
}

// Compares effects slot by slot and skips a slot that is empty or whose kind changed, since its
// parameters would not correspond. Limits here are absolute steps in the parameter's own units,
// and they cap increases only: drive and wet may fall freely.
void limitEffects (Patch& result, const Patch& source, float b)
{
    for (int r = 0; r < kNumFxRacks; ++r)
    {
        const auto& before = source.racks[(size_t) r];
        const auto& after = result.racks[(size_t) r];
        for (size_t j = 0; j < std::min (before.size(), after.size()); ++j)
        {
            const auto& was = before[j].unit;
            const auto& unit = after[j].unit;
            if (was == nullptr || unit == nullptr || was->kind != unit->kind)
                continue;

            if (unit->kind == FxType::Distortion)
            {
                const int drive = fx::findFxParam (unit->kind, "drive");
                if (drive >= 0)
                    unit->setParam (drive, std::min (unitValue (*unit, drive), unitValue (*was, drive) + 10.0f * b));
            }
            // Below 0.7 the first six parameters are put back to the source's values.
            if (unit->kind == FxType::Bitcrusher && b < 0.7f)
                for (int p = 0; p < std::min (6, unit->paramCount); ++p)
                    unit->setParam (p, unitValue (*was, p));

            const int wet = fx::findFxParam (unit->kind, "wet");
            // The wet value may rise by 4 plus 10 times b, so by 9 at b = 0.5.
            if (wet >= 0)
                unit->setParam (wet, std::min (unitValue (*unit, wet), unitValue (*was, wet) + 4.0f + 10.0f * b));
        }
    }
}

// Rewrites some enabled oscillators and perhaps the first filter's type. The draws share one
// random sequence, so adding, removing or reordering a draw changes the outcome of existing seeds.
void madness (Patch& result, const EvolveOptions& options, float b, std::uint32_t seed)
{
    static constexpr int vaModes[] = { 0, 2, 3, 4, 5 };
    static constexpr int filterTypes[] = { 3, 13, 96, 97, 99, 100, 105, 106 };

    // Unsigned arithmetic wraps, so any seed is valid.
    ToolRandom random (17u - seed * 1640531535u);
    // Chance per oscillator: 0 at b = 0.85, rising to about 0.7 at b = 1.
    const float m = (b - 0.85f) * 4.6666665f;
    const auto set = [&] (ModuleType module, int instance, const char* id, float value) {
        result.values[(size_t) valueIndex (module, instance, id)] = value;
    };

    for (int osc = 0; osc < kNumOscillators; ++osc)
    {
        if (! (result.values[(size_t) valueIndex (ModuleType::osc, osc, "enable")] > 0.5f))
            continue;
        if (! (random.uniform() < m))
            continue;
        set (ModuleType::osc, osc, "type", 8.0f);
        // The min guards the last index in case the draw is exactly 1.
        set (ModuleType::osc, osc, "vaMode", (float) vaModes[std::min (4, (int) (5.0f * random.uniform()))]);
        set (ModuleType::osc, osc, "vaA", 10.0f + 60.0f * random.uniform());
        set (ModuleType::osc, osc, "vaB", 100.0f * random.uniform());
        set (ModuleType::osc, osc, "vaWave", (float) std::min (48, (int) (49.0f * random.uniform())));
        const float mix = random.uniform();
        // Half of the draws give no mix and the rest 25 to 50; a draw of 0.8 gives 40.
        set (ModuleType::osc, osc, "vaWaveMix", mix >= 0.5f ? 50.0f * mix : 0.0f);
    }

    if (! options.keepFilter && result.values[(size_t) valueIndex (ModuleType::filt, 0, "enable")] > 0.5f)
    {
        // The filter's chance climbs faster and reaches about 1 at b = 1.
        const float m2 = (b - 0.85f) * 6.6666665f;
        if (m2 > random.uniform())
            set (ModuleType::filt, 0, "type", (float) filterTypes[std::min (7, (int) (8.0f * random.uniform()))]);
    }
}

} // namespace

MutationOptions evolveMutationOptions (const EvolveOptions& options, std::uint32_t seed)
{
    const float b = std::clamp (options.amount, 0.0f, 1.0f);
    MutationOptions mutation;
    // Runs from 0.05 to 0.9. The exponent keeps low settings gentle: b = 0.3 gives about 0.23,
    // where a straight line would give about 0.31.
    mutation.amount = 0.05f + 0.85f * std::pow (b, 1.3f);
    mutation.oscillators = ! options.keepOscillators;
    mutation.filters = ! options.keepFilter;
    mutation.envelopes = ! options.keepAttackRelease;
    mutation.lfos = ! options.keepRhythm;
    mutation.effects = ! options.keepEffects;
    mutation.modulation = b > 0.3f;
    mutation.macros = b > 0.5f;
    mutation.structure = b > 0.6f;
    mutation.seed = seed;
    return mutation;
}

Patch evolveOnce (const Patch& source, const EvolveOptions& options, std::uint32_t seed)
{
    const float b = std::clamp (options.amount, 0.0f, 1.0f);
    const auto mask = lockMask (source, options, b);
    // The callback returns true for values to leave alone: those in the mask and those exempt from
    // morphing.
    Patch result = mutatePatch (source, evolveMutationOptions (options, seed),
                                [&mask] (int index) { return mask[(size_t) index] != 0 || isExemptFromMorph (index); });

    const float warpRise = 0.06f + 0.3f * b;
    for (int osc = 0; osc < kNumOscillators; ++osc)
    {
        // Warp may rise only a little, but a fall of 1.0 spans the whole normalised scale and so
        // sets no lower limit.
        limitMove (result, source, ModuleType::osc, osc, "warp", warpRise, 1.0f);
        limitMove (result, source, ModuleType::osc, osc, "warp2", warpRise, 1.0f);
    }
    for (int f = 0; f < 2; ++f)
        limitMove (result, source, ModuleType::filt, f, "freq", 0.04f + 0.2f * b, 0.05f + 0.2f * b);

    limitEffects (result, source, b);

    // keepOscillators skips the whole call, including its filter type change.
    if (b > 0.85f && ! options.keepOscillators)
        madness (result, options, b, seed);
    return result;
}

Patch evolvePatch (const Patch& source, const EvolveOptions& options)
{
    const float b = std::clamp (options.amount, 0.0f, 1.0f);
    const auto measured = measurePatch (source);
    // Tolerances for the score, both widening with the amount: tn goes from 0.02 to 0.12 and th
    // from 1.5 to 8.5.
    const float tn = 0.02f + 0.1f * b;
    const float th = 1.5f + 7.0f * b;

    Patch best;
    PatchMeasure bestMeasure;
    float bestScore = 1.0e9f;
    // Cancellation is checked before each candidate. If it comes before the first, the result is a
    // default Patch with the source's name.
    for (int i = 0; i < kMaxCandidates && ! LabJob::cancelled(); ++i)
    {
        Patch candidate = evolveOnce (source, options, (std::uint32_t) options.seed + (std::uint32_t) i * kCandidateSeedStep);
        const auto measure = measurePatch (candidate);
        const float score = candidateScore (measured, measure, tn, th);
        if (score < bestScore)
        {
            best = std::move (candidate);
            bestMeasure = measure;
            bestScore = score;
        }
        // A score of zero or less means the candidate is within tolerance, so no more are
        // rendered.
        if (score <= 0.0f)
            break;
    }

    // Skipped without two valid measurements or for a nearly silent result, where the gain would
    // become enormous.
    if (measured.valid && bestMeasure.valid && bestMeasure.loudnessDb > -100.0f)
    {
        float& volume = best.values[(size_t) valueIndex (ModuleType::global, 0, "masterVol")];
        // Converts the decibel difference to a gain. A result 6 dB too quiet is multiplied by
        // about 2, so 0.4 becomes about 0.8; the clamp means a large gap may not be fully closed.
        volume = std::clamp (volume * std::pow (10.0f, (measured.loudnessDb - bestMeasure.loudnessDb) / 20.0f), 0.0f, 1.0f);
    }
    best.name = source.name;
    return best;
}

} // namespace nemra

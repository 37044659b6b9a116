/*
 * Holds the per-voice states of four synthesis models and routes each render call to the one
 * chosen by the oscillator kind. The rate must be set by prepare before rendering, and Physical
 * also needs its string lines allocated, which modelOscillatorReady checks first. The caller owns
 * the justStarted and lastKind flags, which decide whether note-on set-up runs ahead of rendering.
 */
#include "engine/osc/ModelOscillators.h"

#include "engine/EngineConfig.h"

#include <algorithm>

namespace nemra
{

void warmModelOscillatorTables()
{
    dsp::ensureVaWaveTables();
    dsp::sineTable();
    // Calling the getter is enough, since its static table is built on the first call.
    modelOscParamIndices();
}

void ModelOscillatorState::prepare (float oversampledRate)
{
    additive.sampleRate = oversampledRate;
    fm.sampleRate = oversampledRate;
    va.sampleRate = oversampledRate;
    // Line sizes depend on the rate, so lines already in use are allocated again; otherwise the
    // rate is just recorded and no line memory is taken.
    if (string.isAllocated())
        string.allocate (oversampledRate, kStringLowestHz);
    else
        string.sampleRate = oversampledRate;
}

const ModelOscParamIndices& modelOscParamIndices()
{
    // Built once, on the first call; later calls only read it, so the parameter lookups by name
    // are not repeated.
    static const ModelOscParamIndices indices = []
    {
        auto at = [] (const char* id) { return paramIndexInModule (ModuleType::osc, id); };
        // The values are matched to the fields by position, so this order must follow the
        // declaration of ModelOscParamIndices exactly.
        return ModelOscParamIndices {
            at ("physDamp"),  at ("physBright"), at ("physExcite"), at ("physPos"),   at ("physBody"),
            at ("addPartials"), at ("addTilt"),  at ("addOddEven"), at ("addFormant"),
            at ("fmAlgo"),    at ("fmRatio1"),   at ("fmRatio2"),   at ("fmRatio3"),  at ("fmRatio4"),
            at ("fmLevel2"),  at ("fmLevel3"),   at ("fmLevel4"),   at ("fmFeedback"),
            at ("vaMode"),    at ("vaA"),        at ("vaB"),        at ("vaWave"),    at ("vaWaveMix"),
            at ("pitchTrack"), at ("phase"),     at ("randPhase"),
        };
    }();
    return indices;
}

bool modelOscillatorReady (const ModelOscillatorState& state, int kind) noexcept
{
    return isModelOscillatorKind (kind) && (kind != kOscKindPhysical || state.string.isAllocated());
}

bool renderModelOscillator (ModelOscillatorState& state, int oscIndex, int kind, const dsp::OscRenderSettings& settings,
                            const ModelOscSettings& model, std::uint64_t noteOnSequence, bool& justStarted,
                            std::int32_t& lastKind, float* left, float* right, float* mono, int n) noexcept
{
    if (! modelOscillatorReady (state, kind))
    {
        // Mono is cleared even when nothing plays, so that its reader gets silence and not the
        // previous block.
        if (mono != nullptr)
            std::fill_n (mono, n, 0.0f);
        return false;
    }

    // A change of kind during a note also needs set-up, because the newly chosen model still holds
    // state from an earlier use.
    const bool setUp = justStarted || lastKind != kind;
    // For example, sequence 2 and oscillator 1 give 13 * 2 + 101 = 127.
    const std::uint32_t seed = modelOscillatorSeed (noteOnSequence, oscIndex);

    switch (kind)
    {
        case kOscKindPhysical:
            if (setUp)
                state.string.start (settings, model.string, seed);
            state.string.render (settings, model.string, left, right, mono, n);
            break;
        case kOscKindAdditive:
            if (setUp)
                state.additive.start (settings, model.startPhase, model.phaseRandom, seed);
            state.additive.render (settings, model.additive, left, right, mono, n);
            break;
        case kOscKindFm:
            if (setUp)
                state.fm.start (settings, seed);
            state.fm.render (settings, model.fm, left, right, mono, n);
            break;
        default:
        {
            if (setUp)
                state.va.start (settings, model.startPhase, model.phaseRandom, seed);
            // The settings are const, so a copy takes the note frequency: an increment of 0.01 at
            // 96000 Hz gives 960 Hz.
            dsp::VaSettings va = model.va;
            va.noteHz = state.va.sampleRate * settings.increment;
            state.va.render (settings, va, left, right, mono, n);
            break;
        }
    }

    // Cleared only after a real render; the early return above keeps a pending set-up alive.
    justStarted = false;
    lastKind = kind;
    return true;
}

} // namespace nemra

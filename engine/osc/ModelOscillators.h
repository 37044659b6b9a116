#pragma once

#include "engine/osc/AdditiveOscillator.h"
#include "engine/osc/FmOscillator.h"
#include "engine/osc/StringOscillator.h"
#include "engine/osc/VaOscillator.h"

#include <climits>
#include <cmath>
#include <cstdint>

namespace nemra
{

/** A parameter value truncated towards zero; NaN gives 0 and the range is clamped to int. */
inline int truncateParam (float value) noexcept
{
    if (! (value == value))
        return 0;
    if (value >= (float) INT_MAX)
        return INT_MAX;
    if (value <= (float) INT_MIN)
        return INT_MIN;
    return (int) value;
}

/** Oscillator kinds ("type") rendered from a model. */
constexpr int kOscKindPhysical = 5;
constexpr int kOscKindAdditive = 6;
constexpr int kOscKindFm = 7;
constexpr int kOscKindVa = 8;

/** Lowest frequency the string lines are sized for. */
constexpr float kStringLowestHz = 25.0f;

constexpr bool isModelOscillatorKind (int kind) noexcept
{
    return kind >= kOscKindPhysical && kind <= kOscKindVa;
}

/** Builds the process-wide read-only tables of the model oscillators (the VA waves, the sine
    table, the parameter indices) so that the audio thread never builds them. Called by the
    engine constructor; any thread, any number of times. */
void warmModelOscillatorTables();

/** The model states of one main oscillator of a voice, all kinds at once. */
struct ModelOscillatorState
{
    dsp::StringOscillator string;
    dsp::AdditiveOscillator additive;
    dsp::FmOscillator fm;
    dsp::VaOscillator va;

    /** Sets the rendering rate of every kind; string lines already allocated are allocated
        again for it (and so cleared). Message thread, never while the voice renders. */
    void prepare (float oversampledRate);

    bool stringBuffersEmpty() const noexcept { return ! string.isAllocated(); }

    /** Message thread, never while the voice renders. */
    void allocateStringBuffers (float rate, float lowestHz) { string.allocate (rate, lowestHz); }
};

/** One sub-block's settings of a model oscillator; only the record of the kind being rendered
    is filled. `va.noteHz` is filled by renderModelOscillator. */
struct ModelOscSettings
{
    dsp::StringSettings string;
    dsp::AdditiveSettings additive;
    dsp::FmSettings fm;
    dsp::VaSettings va;
    float startPhase = 0.0f;  // "Phase" / 360 (Additive and VA set-up)
    float phaseRandom = 0.0f; // "Rand Phase" / 100 (Additive and VA set-up)
};

/** Indices in the oscillator module's parameter table of the parameters the model kinds read. */
struct ModelOscParamIndices
{
    int physDamp, physBright, physExcite, physPos, physBody;
    int addPartials, addTilt, addOddEven, addFormant;
    int fmAlgo, fmRatio1, fmRatio2, fmRatio3, fmRatio4, fmLevel2, fmLevel3, fmLevel4, fmFeedback;
    int vaMode, vaA, vaB, vaWave, vaWaveMix, pitchTrack, phase, randPhase;
};

const ModelOscParamIndices& modelOscParamIndices();

/** Builds the settings of kind from the oscillator's modulated parameters: read (int index)
    returns the value of the parameter at that index of the oscillator module's table. Reads
    only the parameters of that kind. */
template <typename ReadParam>
ModelOscSettings readModelOscSettings (int kind, ReadParam&& read)
{
    const ModelOscParamIndices& p = modelOscParamIndices();
    ModelOscSettings s;
    switch (kind)
    {
        case kOscKindPhysical:
            s.string = { 0.01f * read (p.physDamp), 0.01f * read (p.physBright), 0.01f * read (p.physExcite),
                         0.01f * read (p.physPos), 0.01f * read (p.physBody) };
            break;
        case kOscKindAdditive:
            s.additive = { truncateParam (std::round (read (p.addPartials))), 0.01f * read (p.addTilt),
                           0.01f * read (p.addOddEven), 0.01f * read (p.addFormant) };
            s.startPhase = read (p.phase) / 360.0f;
            s.phaseRandom = 0.01f * read (p.randPhase);
            break;
        case kOscKindFm:
            s.fm = { truncateParam (read (p.fmAlgo)), read (p.fmRatio1), read (p.fmRatio2), read (p.fmRatio3),
                     read (p.fmRatio4), 1.0f, 0.01f * read (p.fmLevel2), 0.01f * read (p.fmLevel3),
                     0.01f * read (p.fmLevel4), 0.01f * read (p.fmFeedback) };
            break;
        case kOscKindVa:
            s.va = { truncateParam (read (p.vaMode)), 0.01f * read (p.vaA), 0.01f * read (p.vaB),
                     truncateParam (read (p.vaWave)), 0.01f * read (p.vaWaveMix), 0.0f, read (p.pitchTrack) > 0.5f };
            s.startPhase = read (p.phase) / 360.0f;
            s.phaseRandom = 0.01f * read (p.randPhase);
            break;
        default:
            break;
    }
    return s;
}

/** Seed of a model oscillator's note-on set-up: 13 (noteOnSequence mod 2^32) + 101 oscIndex. */
constexpr std::uint32_t modelOscillatorSeed (std::uint64_t noteOnSequence, int oscIndex) noexcept
{
    return 13u * (std::uint32_t) noteOnSequence + 101u * (std::uint32_t) oscIndex;
}

/** True when the state can render kind: a model kind, and for Physical allocated string lines. */
bool modelOscillatorReady (const ModelOscillatorState& state, int kind) noexcept;

/** Renders model oscillator oscIndex (0..2) of kind for n samples at the oversampled rate:
    adds into left and right, clears mono (may be null) and writes its unpanned, level-free sum.
    Runs the kind's note-on set-up first when justStarted is set or lastKind differs, then
    clears justStarted and sets lastKind. When the state is not ready for kind it renders
    nothing, leaves both flags alone (so the set-up runs once it plays) and returns false.
    Audio thread; allocates nothing. */
bool renderModelOscillator (ModelOscillatorState& state, int oscIndex, int kind, const dsp::OscRenderSettings& settings,
                            const ModelOscSettings& model, std::uint64_t noteOnSequence, bool& justStarted,
                            std::int32_t& lastKind, float* left, float* right, float* mono, int n) noexcept;

} // namespace nemra

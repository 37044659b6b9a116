/*
 * Works out modulation one sub-block at a time: envelope levels, LFO values, the contribution of
 * each route, and the sums those add up to per destination. prepareGlobalModulation comes first,
 * since it fills globalSources and monoLfoDone and clears modValues. runVoiceModulation then
 * builds a voice's own sources and sums, and applyEngineModulation passes the newest voice's sums,
 * or the global routes when nothing sounds, on to the effects. LFO settings read the sums of the
 * previous sub-block and envelope settings the new ones, which breaks the circle of modulators
 * modulating each other.
 */
#include "engine/VoiceModulation.h"

#include "engine/EngineConfig.h"
#include "engine/SynthEngine.h"
#include "fx/FxUnit.h"
#include "model/MorphData.h"
#include "engine/osc/VaOscillator.h"
#include "model/ParamRegistry.h"

#include <algorithm>
#include <cmath>

namespace nemra::dsp
{

// An exponential bend that keeps 0 at 0 and 1 at 1. Positive curvature moves fast at first,
// negative moves late: at x = 0.5 a curvature of 2 gives about 0.73 and -2 about 0.27. Near zero
// curvature the formula tends to 0/0, so the straight line takes over.
float curveShape (float x, float curvature) noexcept
{
    if (std::abs (curvature) < 0.0001f)
        return x;
    return (1.0f - std::exp (-curvature * x)) / (1.0f - std::exp (-curvature));
}

} // namespace nemra::dsp

namespace nemra
{

namespace
{

// Written with comparisons that fail for NaN, so NaN comes out as 0.
float clamp01 (float x) noexcept
{
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

/** Fraction of a phase in 0..1. */
double fractionOf (double x) noexcept
{
    // Rounding down and not towards zero keeps negative phases in range: -0.25 gives 0.75.
    return x - std::floor (x);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Envelope

void Envelope::prepare (float rate) noexcept
{
    sampleRate = rate;
    secondsPerSample = 1.0f / rate;
}

// Leaves level as it is until the next process call. Passing the current level as startLevel lets
// a retriggered envelope rise from where it stands.
void Envelope::start (float startLevel) noexcept
{
    stage = attack;
    progress = 0.0f;
    attackStartLevel = startLevel;
}

// Release starts from the level reached so far, so a note-off in the middle of the attack does not
// jump. Once in release or idle, a further note-off is ignored and cannot restart the stage.
void Envelope::noteOff() noexcept
{
    if (stage == idle || stage == release)
        return;
    stage = release;
    progress = 0.0f;
    releaseStartLevel = level;
}

void Envelope::stop() noexcept
{
    stage = idle;
    level = 0.0f;
    progress = 0.0f;
}

// Begins a stage at progress 0 and records the level it departs from where the stage needs one.
// The stage actually entered can differ from newStage, because a decay without length is passed
// over.
void Envelope::enterStage (int newStage, const EnvelopeParams& params) noexcept
{
    stage = (std::uint8_t) newStage;
    progress = 0.0f;
    if (newStage == release)
        releaseStartLevel = level;
    // A decay time of zero lands on the sustain level at once and moves on to slope or sustain
    // within the same sample.
    if (newStage == decay && params.decay <= 0.0f)
    {
        level = params.sustain;
        stage = params.slopeTime <= 0.0f ? sustain : slope;
    }
    // Tests stage and not newStage, so that a slope reached by skipping the decay also gets its
    // start level, here the sustain level just set.
    if (stage == slope)
        slopeStartLevel = level;
}

// Advances one sample and returns the new level. A stage's overshoot past 1 is dropped, not
// carried into the next stage. run repeats this arithmetic in bulk, so a change here has to be
// made there as well.
float Envelope::process (const EnvelopeParams& params) noexcept
{
    // A stage of 0.01 s at 48000 Hz advances by 1/480 per sample. A time of zero or less gives 2,
    // which passes 1 from any progress, so the stage ends in its first sample.
    auto increment = [this] (float stageTime) { return stageTime > 0.0f ? secondsPerSample / stageTime : 2.0f; };

    switch (stage)
    {
        case attack:
            progress += increment (params.attack);
            if (progress >= 1.0f)
            {
                level = 1.0f;
                enterStage (params.hold > 0.0f ? hold : decay, params);
            }
            else
            {
                level = attackStartLevel + (1.0f - attackStartLevel) * dsp::curveShape (progress, params.attackCurve);
            }
            break;

        case hold:
            progress += increment (params.hold);
            level = 1.0f;
            if (progress >= 1.0f)
                enterStage (decay, params);
            break;

        case decay:
            progress += increment (params.decay);
            if (progress >= 1.0f)
            {
                level = params.sustain;
                enterStage (params.slopeTime <= 0.0f ? sustain : slope, params);
            }
            else
            {
                level = 1.0f - dsp::curveShape (progress, params.decayCurve) * (1.0f - params.sustain);
            }
            break;

        case sustain:
        {
            // The resting level is the slope's target when there is a slope, else the sustain
            // level. Closing 0.2 % of the gap per sample, a time constant of about 500 samples,
            // smooths changes to the setting while a note is held.
            const float target = params.slopeTime <= 0.0f ? params.sustain : params.slopeLevel;
            level += 0.002f * (target - level);
            break;
        }

        case release:
            progress += increment (params.release);
            if (progress >= 1.0f)
            {
                stage = idle;
                // The level stays at endLevel after the release, so an envelope can rest above
                // zero while idle; a negative end level is raised to 0.
                level = params.endLevel > 0.0f ? params.endLevel : 0.0f;
            }
            else
            {
                level = releaseStartLevel
                        + (params.endLevel - releaseStartLevel) * dsp::curveShape (progress, params.releaseCurve);
            }
            break;

        case slope:
            progress += increment (params.slopeTime);
            if (progress >= 1.0f)
            {
                // Ends exactly on slopeLevel, which is also the target of the sustain stage that
                // follows, so there is no step between the two.
                level = params.slopeLevel;
                stage = sustain;
                progress = 0.0f;
            }
            else
            {
                level = slopeStartLevel + (params.slopeLevel - slopeStartLevel) * dsp::curveShape (progress, params.slopeCurve);
            }
            break;

        default:
            break;
    }
    return level;
}

// Advances n samples and returns the last level, matching n calls of process apart from rounding.
// levels receives one value per sample and may be null when just the end level matters. closedForm
// permits a whole span to be covered in one step, and has an effect only without a buffer.
float Envelope::run (const EnvelopeParams& params, float* levels, int n, bool closedForm) noexcept
{
    // Inside the attack, decay, release and slope stages the level is from + (to - from) x the
    // curve of the progress, which is what process computes (the same operations in the same
    // order); the step, the curve's denominator and, without a level buffer, the levels before
    // the last are worked out once here. Stage ends and the other stages go through process.
    int i = 0;
    // One pass covers a stretch within a single stage; when a stage ends inside the block, the
    // next pass picks up the new stage at sample i.
    while (i < n)
    {
        float from = 0.0f, to = 0.0f, curvature = 0.0f, stageTime = 0.0f;
        switch (stage)
        {
            case attack:  from = attackStartLevel;  to = 1.0f;              curvature = params.attackCurve;  stageTime = params.attack;    break;
            case decay:   from = 1.0f;              to = params.sustain;    curvature = params.decayCurve;   stageTime = params.decay;     break;
            case release: from = releaseStartLevel; to = params.endLevel;   curvature = params.releaseCurve; stageTime = params.release;   break;
            case slope:   from = slopeStartLevel;   to = params.slopeLevel; curvature = params.slopeCurve;   stageTime = params.slopeTime; break;
            case idle:
                // An idle envelope holds its level. Filling starts at i because the release may
                // have ended earlier in this same block.
                if (levels != nullptr)
                    std::fill (levels + i, levels + n, level);
                return level;
            case sustain:
            {
                const float target = params.slopeTime <= 0.0f ? params.sustain : params.slopeLevel;
                float value = level;
                for (; i < n; ++i)
                {
                    // The gap shrinks until a step is too small to change the float, which can
                    // happen before the target is reached exactly.
                    const float next = value + 0.002f * (target - value);
                    if (next == value)
                        break; // settled: every further step leaves the level as it is
                    value = next;
                    if (levels != nullptr)
                        levels[i] = value;
                }
                level = value;
                // Covers the samples left after an early break; if the loop ran to the end, i
                // equals n and nothing is written.
                if (levels != nullptr)
                    std::fill (levels + i, levels + n, level);
                return level;
            }
            default:
                // The hold stage comes through here one sample at a time, and the switch is read
                // again after each, since process may have moved to the decay.
                process (params);
                if (levels != nullptr)
                    levels[i] = level;
                ++i;
                continue;
        }

        const float d = stageTime > 0.0f ? secondsPerSample / stageTime : 2.0f;
        const bool curved = std::abs (curvature) >= 0.0001f;
        const float denominator = curved ? 1.0f - std::exp (-curvature) : 1.0f;
        // Jumps over the rest of the block when it ends inside the stage: from progress 0.5, 64
        // samples of 0.001 lead to 0.564. One multiplication rounds differently from 64 additions,
        // so the caller has to ask for it. If the stage would end, the stepping below finds the
        // exact sample.
        if (closedForm && levels == nullptr && i < n)
        {
            const float last = progress + (float) (n - i) * d;
            if (last < 1.0f)
            {
                progress = last;
                const float shape = curved ? (1.0f - std::exp (-curvature * progress)) / denominator : progress;
                level = from + (to - from) * shape;
                return level;
            }
        }
        // The progress and level live in locals through the loops: stores into levels could
        // otherwise alias them.
        float p = progress;
        float value = level;
        if (levels != nullptr && std::abs (curvature) >= 0.05f)
        {
            // exp (-curvature x progress) by a multiplicative step from its value at the first
            // sample, in double so the chain adds no error a listener could hear; the progress
            // itself advances as in process. Gentler curves keep exp: their denominator is
            // small, and rounding differences in the numerator would grow by its inverse.
            // The chain first leaves (float) e in levels; a second pass turns those into levels
            // several samples at a time.
            double e = 0.0;
            // Progress grows by d per sample, so the exponential shrinks or grows by this constant
            // factor.
            const double ratio = std::exp (-(double) curvature * (double) d);
            bool anchored = false;
            // Samples before this index hold finished levels from an earlier stage, so the second
            // pass must not touch them.
            const int first = i;
            for (; i < n; ++i)
            {
                const float next = p + d;
                if (next >= 1.0f)
                    break;
                p = next;
                // The first value comes from exp itself at the real progress, and the later ones
                // are multiplied on from it.
                e = anchored ? e * ratio : (double) std::exp (-curvature * p);
                anchored = true;
                levels[i] = (float) e;
            }
            const float span = to - from;
            // Turns the stored exponentials into levels: (1 - e) / denominator is the curveShape
            // of that sample.
            for (int k = first; k < i; ++k)
                levels[k] = from + span * ((1.0f - levels[k]) / denominator);
            // If the stage ends on the very first sample nothing was written, and value keeps the
            // previous level.
            if (i > first)
                value = levels[i - 1];
        }
        else if (levels != nullptr && ! curved)
        {
            for (; i < n; ++i)
            {
                const float next = p + d;
                if (next >= 1.0f)
                    break;
                p = next;
                value = from + (to - from) * p;
                levels[i] = value;
            }
        }
        else if (levels == nullptr)
        {
            // Only the last level is wanted: the progress steps alone, the level follows once.
            const int last = n - 1;
            // Stops one short of the end so that the general loop below takes the last sample and
            // works out its level.
            for (; i < last; ++i)
            {
                const float next = p + d;
                if (next >= 1.0f)
                    break;
                p = next;
            }
        }
        // Takes what the faster loops left: gentle curves with a buffer, and the final sample
        // without one. After a break at the stage's end it breaks again at once, because p has not
        // moved.
        for (; i < n; ++i)
        {
            const float next = p + d;
            if (next >= 1.0f)
                break;
            p = next;
            if (levels != nullptr || i == n - 1)
            {
                const float shape = curved ? (1.0f - std::exp (-curvature * p)) / denominator : p;
                value = from + (to - from) * shape;
                if (levels != nullptr)
                    levels[i] = value;
            }
        }
        // The locals have to be written back before process runs, since it repeats the step that
        // passes 1 from progress. Without a buffer value may be out of date here, which does no
        // harm because the end of a stage sets level outright.
        progress = p;
        level = value;
        if (i < n)
        {
            process (params); // the stage ends in this sample
            if (levels != nullptr)
                levels[i] = level;
            ++i;
        }
    }
    return level;
}

// ---------------------------------------------------------------------------------------------
// LFO

float lfoShapeValue (const LfoParams& params, float p) noexcept
{
    // The sources are tried in order: four weighted corner shapes, then modulated points, then the
    // sampled shape, then a plain triangle. A corner without a table counts as a rising ramp.
    if (params.morphCount == 4)
    {
        float sum = 0.0f;
        for (int i = 0; i < 4; ++i)
        {
            const SampledCurve* table = params.morphShapes[(size_t) i];
            sum += params.morphWeights[(size_t) i] * (table != nullptr ? table->valueAt (p) : p);
        }
        return sum;
    }
    if (params.points != nullptr && params.pointCount > 0)
        return evaluateCurve (params.points, params.pointCount, p);
    if (params.shape != nullptr && params.shape->segments > 0)
        return params.shape->valueAt (p);
    // Triangle from 0 up to 1 and back: 0.25 gives 0.5, 0.5 gives 1 and 0.75 gives 0.5.
    return p < 0.5f ? 2.0f * p : 2.0f - 2.0f * p;
}

// Maps the smoothing amount 0..1 to a time constant in seconds, from 0.0025 to 2.4205. Amounts
// outside the range take the nearest end, and NaN takes the first entry.
float lfoSmoothingTime (float s) noexcept
{
    static constexpr float amounts[] = { 0.0f, 0.05f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f,
                                         0.7f, 0.8f, 0.85f, 0.9f, 0.95f, 0.975f, 1.0f };
    static constexpr float times[] = { 0.0025f, 0.0027f, 0.003f, 0.0036f, 0.0051f, 0.0065f, 0.0097f, 0.0152f,
                                       0.0268f, 0.0595f, 0.1038f, 0.2214f, 0.6949f, 1.4935f, 2.4205f };
    constexpr int count = (int) std::size (amounts);

    if (! (s > 0.0f))
        return times[0];
    if (s >= 1.0f)
        return times[count - 1];
    int i = 0;
    // The bound stops i at the last but one entry, so amounts[i + 1] and times[i + 1] stay inside
    // the tables.
    while (i + 2 < count && s >= amounts[i + 1])
        ++i;
    const float f = (s - amounts[i]) / (amounts[i + 1] - amounts[i]);
    // Interpolates by ratio, not by difference, since the times span three decades. An amount of
    // 0.55 lies midway between 0.0097 and 0.0152 and gives about 0.0121, their geometric mean.
    return times[i] * std::pow (times[i + 1] / times[i], f);
}

// Keeps the upper 24 bits, which a float holds exactly, so the result runs from 0 to just below 1
// and never rounds up to 1.
float VoiceLfo::drawRandom() noexcept
{
    return (float) (dsp::xorshift32 (randomState) >> 8) * 0x1.0p-24f;
}

// Resets the LFO for a new note. The seed depends on nothing but the note's sequence number and
// the LFO index k, so the same pair gives the same random series, and LFOs of one note get
// different seeds.
void VoiceLfo::start (std::uint64_t noteOnSequence, int k) noexcept
{
    const std::uint32_t h = 683129967u * (std::uint32_t) noteOnSequence;
    const std::uint32_t seed = h + 1u - 1640531535u * (std::uint32_t) k;
    // A xorshift generator never leaves the zero state, so a seed of zero is replaced.
    randomState = seed != 0 ? seed : 0x9e3779b9u;

    phase = 0.0;
    cycles = 0;
    elapsed = 0.0f;
    finished = false;
    smoothed = 0.0f;
    smoothInitialised = false;

    heldRandom = previousRandom = drawRandom();
    // The first coordinate starts between 0.1 and 0.2, so notes trace different paths. A Lorenz
    // state of all zeros would never move.
    lorenz = { 0.1f + 0.1f * drawRandom(), 0.0f, 0.0f };
    rossler = { 0.1f + 0.1f * drawRandom(), 0.0f, 0.0f };
}

// Moves one attractor on by c cycles of the LFO in four or more Euler steps.
void VoiceLfo::stepAttractor (int type, double c) noexcept
{
    // Half the cycles become the step size, so 0.01 cycles give 0.005. The cap of 0.02, reached at
    // 0.04 cycles per call, keeps the Euler steps from growing too coarse at high rates.
    const float h = (float) std::clamp (0.5 * c, 0.0, 0.02);
    if (type == lfoLorenz)
    {
        for (int step = 0; step < 4; ++step)
        {
            // Takes a copy of the state, so the three new coordinates are computed from the same
            // old ones.
            const auto [x, y, z] = lorenz;
            lorenz = { x + h * (10.0f * (y - x)), y + h * (x * (28.0f - z) - y), z + h * (x * y - (8.0f / 3.0f) * z) };
        }
    }
    else if (type == lfoRossler)
    {
        // Euler on the six-times-faster Rossler system escapes the attractor for steps from about
        // 0.015: longer steps are split into equal parts of at most 0.005 (up to four each).
        constexpr float maxStep = 0.005f;
        // A step of 0.012 is split into 3 parts of 0.004, which makes 12 small steps instead of 4.
        const int parts = h > maxStep ? (int) std::ceil (h / maxStep) : 1;
        const float hs = h / (float) parts;
        for (int step = 0; step < 4 * parts; ++step)
        {
            const auto [x, y, z] = rossler;
            rossler = { x + hs * (-6.0f * (y + z)), y + hs * (6.0f * (x + 0.2f * y)), z + hs * (6.0f * (0.2f + z * (x - 5.7f))) };
        }
    }
}

float VoiceLfo::valueAt (const LfoParams& params, double atPhase) const noexcept
{
    switch (params.type)
    {
        case lfoLorenz:
            // Centres the x coordinate on 0.5: -20 maps to 0 and 20 to 1, with anything beyond
            // clipped.
            return clamp01 (0.5f + 0.025f * lorenz[0]);
        case lfoRossler:
            return clamp01 (0.5f + rossler[0] / 24.0f);
        case lfoSampleHold:
            return heldRandom;
        default:
        {
            float p = (float) fractionOf (atPhase + (double) params.phaseOffset);
            // A fraction just below 1 in double can round to 1 as a float; it is taken as the
            // start of the cycle.
            if (p >= 1.0f)
                p = 0.0f;
            // A one-shot that has ended rests at phase 1, whose fraction is 0. Reading the end of
            // the shape instead keeps it from jumping back to the start value.
            if (finished && p == 0.0f)
                p = 1.0f;
            // Ping-pong plays odd-numbered cycles backwards, so cycles has to be kept in step with
            // the phase.
            if (params.direction == lfoReverse || (params.direction == lfoPingPong && (cycles & 1u) != 0))
                p = 1.0f - p;
            return lfoShapeValue (params, p);
        }
    }
}

// Moves the LFO on by count samples and returns its value at the end of that stretch. The order is
// delay and rise, phase, shape, then smoothing.
float VoiceLfo::advance (const LfoParams& params, int count) noexcept
{
    const float dt = (float) count / sampleRate;
    const float e0 = elapsed;
    elapsed += dt;

    float g = 0.0f; // rise factor; 0 during the delay
    // Tests the time before this stretch, so the one in which the delay runs out still counts
    // wholly as delay, and the phase does not move during it.
    if (e0 >= params.delay)
    {
        // With a delay of 0.1 s and a rise of 0.4 s, the factor is 0.5 at 0.3 s.
        g = params.rise > 0.0f ? clamp01 ((elapsed - params.delay) / params.rise) : 1.0f;

        if (! finished)
        {
            double t = phase + params.rate * (double) dt;
            // An infinite or NaN phase would stay that way through later additions, so it restarts
            // at 0.
            if (! std::isfinite (t))
                t = 0.0;

            if (params.mode == LfoMode::envelope)
            {
                if (t >= 1.0)
                {
                    const double b = params.loopBack;
                    // A loop point outside 0 to 0.999 means the shape plays once and then stays at
                    // its end.
                    if (b < 0.0 || b >= 0.999)
                    {
                        finished = true;
                        t = 1.0;
                    }
                    else
                    {
                        // Returns to the loop point and keeps the overshoot: with b = 0.25 and t =
                        // 1.1 the phase becomes 0.35. fmod also covers steps longer than the loop.
                        t = std::fmod (t - 1.0, 1.0 - b) + b;
                    }
                }
            }
            else
            {
                // Drops whole cycles at once so that the loop below runs at most 63 times. One
                // cycle is left over to make it draw a fresh random value: 100.3 counts 99 cycles
                // and goes on with 1.3.
                if (t >= 64.0)
                {
                    const double skipped = std::floor (t) - 1.0;
                    cycles += (std::uint64_t) std::min (skipped, 1.0e15);
                    t -= skipped;
                }
                int draws = 0;
                float last = heldRandom;
                float beforeLast = heldRandom;
                // One draw per completed cycle keeps the random series tied to the cycle count,
                // even when several cycles pass in one call.
                while (t >= 1.0)
                {
                    ++cycles;
                    beforeLast = last;
                    last = drawRandom();
                    ++draws;
                    t -= 1.0;
                }
                if (draws > 0)
                {
                    previousRandom = beforeLast;
                    heldRandom = last;
                }
            }

            phase = t;
            if (params.type == lfoLorenz || params.type == lfoRossler)
                stepAttractor (params.type, params.rate * (double) dt);
        }
    }
    const float f = valueAt (params, phase);

    float out = f;
    if (g < 1.0f)
    {
        // The value the output rests at during the delay and rises away from: the shape at phase
        // 0, with offset and direction applied, so the LFO leaves from where its cycle begins.
        float rest = 0.0f;
        if (params.type == lfoNormal || params.type == lfoPath)
        {
            float p = (float) fractionOf ((double) params.phaseOffset);
            if (params.direction == lfoReverse || (params.direction == lfoPingPong && (cycles & 1u) != 0))
                p = 1.0f - p;
            rest = lfoShapeValue (params, p);
        }
        else
        {
            rest = valueAt (params, phase);
        }
        out = rest + g * (f - rest);
    }

    if (params.smooth > 0.0f)
    {
        // One-pole smoothing worked out for the whole stretch, so the result hardly depends on how
        // long the stretches are; after one time constant about 63 % of a step is covered.
        const float a = std::exp (-dt / std::max (lfoSmoothingTime (params.smooth), 0.00001f));
        // The first value is taken over as it is, otherwise a new note would glide up from 0.
        if (! smoothInitialised)
        {
            smoothed = out;
            smoothInitialised = true;
        }
        smoothed = out + a * (smoothed - out);
        out = smoothed;
    }

    lastValue = out;
    return out;
}

double lfoRateHz (float rate, bool rate10x, bool beatSync, bool triplets, bool dotted, float lfoScale,
                  double bpm) noexcept
{
    // lfoScale is a percentage that stretches the cycle: 200 halves the rate. The floor of 0.1
    // avoids a division by zero and limits the speed-up to ten times.
    const double scale = std::max (0.01 * (double) lfoScale, 0.1);
    if (! beatSync)
        return (double) rate * (rate10x ? 10.0 : 1.0) / scale;

    static constexpr double beatTable[] = { 128.0, 64.0, 32.0, 16.0, 8.0, 4.0, 2.0, 1.0,
                                            1.0 / 2, 1.0 / 4, 1.0 / 8, 1.0 / 16, 1.0 / 32, 1.0 / 64, 1.0 / 128 };
    // The fourth root spreads 0..100 over the 15 divisions. A rate of 6.25 gives 0.5 and so entry
    // 7, one beat, which is 2 Hz at 120 bpm. The small addition stops rounding from dropping a
    // value just under a whole number to the entry below.
    const double g = std::pow ((double) clamp01 (0.01f * rate), 0.25);
    const int i = std::clamp ((int) std::floor (14.0 * g + 0.0001), 0, 14);
    double beats = beatTable[i];
    // Changes the length in beats, so at 120 bpm one beat runs at 3 Hz as a triplet and about 1.33
    // Hz dotted. With both switched on the factors cancel.
    if (triplets)
        beats *= 2.0 / 3.0;
    if (dotted)
        beats *= 1.5;
    return bpm / 60.0 / beats / scale;
}

// Gives the LFO's delay or rise in seconds. Without sync the value is already in seconds; with
// sync 0..4 picks a length in beats.
float lfoTimeSeconds (float value, bool sync, double bpm) noexcept
{
    if (! (value > 0.0f))
        return 0.0f;
    if (! sync)
        return value;

    static constexpr double divisions[] = { 0.0, 1.0 / 64, 1.0 / 32, 1.0 / 16, 1.0 / 8, 1.0 / 4, 1.0 / 2, 1.0,
                                            2.0, 4.0, 8.0, 16.0, 32.0, 64.0, 128.0 };
    // Rounds up, so a small value above zero still picks at least the shortest division. A value
    // of 2 gives 6.9999, entry 7, one beat or 0.5 s at 120 bpm.
    const int i = std::clamp ((int) std::ceil (14.0f * clamp01 (value / 4.0f) - 0.0001f), 0, 14);
    return (float) (divisions[i] * 60.0 / bpm);
}

// ---------------------------------------------------------------------------------------------
// Routes

const RouteSlotParamIndices& routeSlotParamIndices()
{
    // The ids are looked up on the first call and kept for the life of the program, so reading a
    // slot involves no string look-ups later on.
    static const RouteSlotParamIndices indices = []
    {
        auto at = [] (const char* id) { return paramIndexInModule (ModuleType::mod, id); };
        return RouteSlotParamIndices { at ("amount"), at ("out"), at ("bipolar"), at ("curve"), at ("auxCurve"),
                                       at ("auxInvert"), at ("bypass"), at ("smoothRise"), at ("smoothFall"),
                                       at ("smoothLink") };
    }();
    return indices;
}

RouteSlotValues readRouteSlot (const float* plainValues, const ParamRegistry& registry, int slot) noexcept
{
    const RouteSlotParamIndices& p = routeSlotParamIndices();
    const float* v = plainValues + registry.valueIndex (ModuleType::mod, slot, 0);
    return { v[p.amount], v[p.out], v[p.bipolar], v[p.curve], v[p.auxCurve], v[p.auxInvert], v[p.bypass],
             v[p.smoothRise], v[p.smoothFall], v[p.smoothLink] };
}

// Bends a route's input: a table wins over the power curve, and with neither the input passes
// unchanged and unclamped. A curve of 100 gives the exponent 0.125 and lifts 0.5 to about 0.92;
// negative curves push it down.
float shapeRouteInput (float x, const SampledCurve* table, float curve) noexcept
{
    if (table != nullptr)
        return table->valueAt (x);
    if (curve != 0.0f)
        return std::pow (clamp01 (x), std::exp2 (-0.03f * curve));
    return x;
}

float routeInputAt (const ModSlot& route, float power, float x) noexcept
{
    return route.curveOn ? route.curve.valueAt (x) : shapeRouteInput (x, nullptr, power);
}

namespace
{

float sourceValue (ModSource source, const float* sources, float slotRandom) noexcept
{
    // The discrete random source comes from the route slot's own number and not from the shared
    // array, so slots using it can differ within one note.
    const float x = source == modsrc::noteOnRandDiscrete ? slotRandom : sources[source];
    // Brings sources that run from -1 to 1 into 0..1, which the curves expect: -1 gives 0 and 0
    // gives 0.5.
    return isBipolarModSource (source) ? 0.5f + 0.5f * x : x;
}

} // namespace

// Turns one route's source into the offset for its destination, in the order curve, polarity,
// smoothing, aux, amount. smoothState may be null for a caller without state to keep, and the
// smoothing is then left out.
float routeContribution (const ModRoute& route, const RouteSlotValues& slot, const float* sources, float slotRandom,
                         float* smoothState, int count, double hostRate) noexcept
{
    if (slot.bypass > 0.5f)
        return 0.0f;

    float x = shapeRouteInput (sourceValue (route.source, sources, slotRandom), route.curveTable, slot.curve);
    // Bipolar routes swing around zero from -0.5 to 0.5, so the total travel equals that of a
    // unipolar route.
    float y = slot.bipolar > 0.5f ? x - 0.5f : x;

    if (smoothState != nullptr && (slot.smoothRise > 0.0f || slot.smoothFall > 0.0f))
    {
        const float previous = *smoothState;
        // Falling inputs use the rise time when the two are linked.
        const float t = y > previous ? slot.smoothRise : (slot.smoothLink > 0.5f ? slot.smoothRise : slot.smoothFall);
        // Squaring gives fine control over short times: a setting of 50 is 0.5 s and 100 is 2 s.
        // Zero turns smoothing off for that direction.
        const double tau = (double) t * (double) t * 0.0002;
        const float c = tau > 0.0 ? (float) std::exp (-(double) count / (tau * hostRate)) : 0.0f;
        y = y + c * (previous - y);
        *smoothState = y;
    }

    if (route.auxSource != modsrc::none)
    {
        float a = shapeRouteInput (sourceValue (route.auxSource, sources, slotRandom), route.auxCurveTable, slot.auxCurve);
        if (slot.auxInvert > 0.5f)
            a = 1.0f - a;
        // The aux source scales the smoothed value, so its own changes take effect at once.
        y *= a;
    }

    // Amount and out are percentages: 50 and 100 multiply to 0.5.
    return y * slot.amount * slot.out * 0.0001f;
}

// ---------------------------------------------------------------------------------------------
// Point modulation

int applyPointModulation (const std::vector<CurvePoint>& points, const std::vector<PointMod>& mods,
                          const std::array<float, kNumPointBuses>& busValues, CurvePoint* scratch,
                          int scratchSize) noexcept
{
    // Points beyond the scratch buffer's size are left out of the result.
    const int count = std::min ((int) points.size(), scratchSize);
    bool copied = false;
    bool changed = false;

    for (const PointMod& mod : mods)
    {
        if (mod.bus < 0 || mod.bus >= kNumPointBuses)
            continue;
        const float m = busValues[(size_t) mod.bus];
        if (m == 0.0f)
            continue;
        // Copies on the first bus that is not zero, so the common case without modulation costs
        // nothing and the source points are never altered.
        if (! copied)
        {
            std::copy_n (points.begin(), count, scratch);
            copied = true;
        }
        if (mod.point < 0 || mod.point >= count)
            continue;

        CurvePoint& p = scratch[mod.point];
        switch (mod.target)
        {
            case 0: p.x += m; break;
            case 1: p.y = std::clamp (p.y + m, 0.0f, 1.0f); break;
            // Bend spans -1 to 1, twice the range of y, so the same bus value moves it twice as
            // far.
            case 2: p.bend = std::clamp (p.bend + 2.0f * m, -1.0f, 1.0f); break;
            default: continue;
        }
        changed = true;
    }

    // Zero tells the caller that nothing moved and the prepared shape can be used as it stands.
    if (! changed)
        return 0;

    // Puts the points back in order from left to right, each one between its corrected left
    // neighbour and its right neighbour. With x at 0, 0.3 and 0.6, pushing the middle point by 0.5
    // gives 0.8, which is held back to 0.6.
    for (int i = 0; i < count; ++i)
    {
        const float lo = i > 0 ? scratch[i - 1].x : 0.0f;
        const float hi = i + 1 < count ? std::max (std::min (scratch[i + 1].x, 1.0f), lo) : 1.0f;
        float& x = scratch[i].x;
        x = x < lo ? lo : std::min (x, hi);
    }
    return count;
}

// ---------------------------------------------------------------------------------------------
// The engine's modulation: modulated reads, LFO set-up, global sources, per-voice sources,
// routes and envelopes, and the engine-level routes.

double SynthEngine::lfoRateHz (int lfo, const std::vector<float>& mod) const noexcept
{
    // The LFO's own settings include the sums in mod, while the global lfoScale is read
    // unmodulated.
    auto p = [&] (int index) { return modulatedParam (ModuleType::lfo, lfo, index, mod); };
    return nemra::lfoRateHz (p (vp.lfo.rate), p (vp.lfo.rate10x) > 0.5f, p (vp.lfo.beatSync) > 0.5f,
                             p (vp.lfo.triplets) > 0.5f, p (vp.lfo.dotted) > 0.5f,
                             plainValues[(size_t) vp.global.lfoScale], transport.bpm);
}

float SynthEngine::lfoTimeSeconds (float value, bool sync) const noexcept
{
    return nemra::lfoTimeSeconds (value, sync, transport.bpm);
}

bool SynthEngine::isMonoLfo (int lfo) const noexcept
{
    return plainValues[(size_t) registry->valueIndex (ModuleType::lfo, lfo, vp.lfo.mono)] >= 0.5f;
}

// Collects an LFO's settings for one advance call. A voice reads them with modulation; the
// engine's own LFOs take type, phase, smoothing and direction plain. For a free LFO it also
// overwrites the phase and cycle count in state, so state must be the one that is advanced next.
void SynthEngine::fillLfoParams (LfoParams& params, VoiceLfo& state, int j, const std::vector<float>& mod,
                                 LfoUse use) noexcept
{
    const float* plain = &plainValues[(size_t) registry->valueIndex (ModuleType::lfo, j, 0)];
    auto p = [&] (int index) { return modulatedParam (ModuleType::lfo, j, index, mod); };
    const bool voice = use == LfoUse::voice;
    const MorphData* morph = config->morph.get();

    params = LfoParams {};
    // Modulation can push the value past the last type, so it is clamped before the cast, as are
    // mode and direction.
    params.type = (std::uint8_t) std::clamp (truncateParam (voice ? p (vp.lfo.type) : plain[vp.lfo.type]), 0, 4);
    params.rate = lfoRateHz (j, mod);
    // Degrees become a fraction of the cycle: 90 gives 0.25.
    params.phaseOffset = (voice ? p (vp.lfo.phase) : plain[vp.lfo.phase]) / 360.0f;
    params.smooth = 0.01f * (voice ? p (vp.lfo.smooth) : plain[vp.lfo.smooth]);

    if (use == LfoUse::mono)
    {
        params.mode = LfoMode::free; // runs by its rate, never set from the clock
        params.direction = lfoForward;
    }
    else
    {
        params.mode = use == LfoUse::engineFree
                          ? LfoMode::free
                          : (LfoMode) std::clamp (truncateParam (p (vp.lfo.mode)), 0, 2);
        params.direction = (std::uint8_t) std::clamp (truncateParam (voice ? p (vp.lfo.direction) : plain[vp.lfo.direction]), 0, 2);
        params.loopBack = morph != nullptr && morph->lfoLoopDiffers[(size_t) j]
                              ? morph->lfoLoopX[(size_t) j][(size_t) dominantCorner]
                              : config->lfoLoopPositions[(size_t) j];
        if (voice)
        {
            const bool sync = p (vp.lfo.beatSync) > 0.5f;
            params.rise = lfoTimeSeconds (p (vp.lfo.rise), sync);
            params.delay = lfoTimeSeconds (p (vp.lfo.delay), sync);
        }
    }

    // Set in any case as the fallback; lfoShapeValue prefers corner shapes and modulated points
    // when they are filled in. Point modulation is considered only if the corners share one shape.
    params.shape = &config->lfoShapes[(size_t) j];
    if (morph != nullptr && morph->lfoShapeDiffers[(size_t) j])
    {
        params.morphCount = 4;
        for (int c = 0; c < 4; ++c)
        {
            params.morphShapes[(size_t) c] = &morph->lfoShapes[(size_t) j][(size_t) c];
            params.morphWeights[(size_t) c] = cornerWeights[(size_t) c];
        }
    }
    else if (! config->lfoPointMods[(size_t) j].empty())
    {
        std::array<float, kNumPointBuses> buses {};
        const auto& destOfParam = config->routing.destIndexOfParam;
        for (int b = 0; b < kNumPointBuses; ++b)
        {
            const int index = vp.global.pointBus[(size_t) b];
            const int d = (size_t) index < destOfParam.size() ? destOfParam[(size_t) index] : -1;
            // The bus parameter's own value plus its modulation. An index of -1 in the table means
            // no route targets the bus, and a sum vector too short for the index counts as no
            // modulation.
            buses[(size_t) b] = plainValues[(size_t) index] + (d >= 0 && (size_t) d < mod.size() ? mod[(size_t) d] : 0.0f);
        }
        const int count = applyPointModulation (config->lfoPoints[(size_t) j], config->lfoPointMods[(size_t) j], buses,
                                                pointScratch.data(), kMaxPointScratch);
        if (count > 0)
        {
            // Points into the engine's shared buffer, so the LFO has to be advanced before the
            // next call of this function overwrites it.
            params.points = pointScratch.data();
            params.pointCount = count;
        }
    }

    // Free LFOs of voices and of the engine follow the engine's clock, so all run in phase.
    if (params.mode == LfoMode::free && use != LfoUse::mono)
    {
        const bool sync = p (vp.lfo.beatSync) > 0.5f;
        double t = 0.0;
        // An anchored LFO takes its time from the song position: at 120 bpm beat 4 is 2 s, so it
        // returns to the same phase whenever that place is played.
        if (sync && transport.playing && p (vp.lfo.anchored) > 0.5f)
            t = 60.0 / transport.bpm * transport.ppqPosition + subBlockTime;
        else
            t = (sync ? syncClock : freeClock) + subBlockTime;
        // Elapsed cycles at the current rate: 2.75 becomes cycle 2 at phase 0.75.
        const double h = t * params.rate;
        // A negative song position gives a negative count, which must not be cast to unsigned, so
        // the count stops at 0. The phase still comes out right, since floor rounds down.
        const double whole = std::isfinite (h) ? std::clamp (std::floor (h), 0.0, 1.0e15) : 0.0;
        state.cycles = (std::uint64_t) whole;
        state.phase = std::isfinite (h) ? h - std::floor (h) : 0.0;
        // The phase is already where it should be, and a rate of zero keeps advance from moving it
        // a second time.
        params.rate = 0.0;
    }
}

float SynthEngine::evaluateFreeLfo (int lfo, int count) noexcept
{
    LfoParams params;
    // Borrows the mono state of this LFO, which is free for the purpose because the caller skips
    // LFOs that ran as mono in this sub-block.
    VoiceLfo& state = monoLfos[(size_t) lfo];
    fillLfoParams (params, state, lfo, modValues, LfoUse::engineFree);
    return state.advance (params, count);
}

// Fills the sources shared by the voices and runs the mono LFOs once per sub-block, so that every
// voice sees the same value. It has to come before the voices and applyEngineModulation, which
// read globalSources and monoLfoDone.
void SynthEngine::prepareGlobalModulation (int count, int active) noexcept
{
    globalSources.fill (0.0f);
    globalSources[modsrc::modWheel] = modWheel;
    globalSources[modsrc::pitchBend] = pitchBend;
    globalSources[modsrc::aftertouch] = channelPressure;
    for (int m = 0; m < kNumMacros; ++m)
        globalSources[(size_t) (modsrc::macro1 + m)] = 0.01f * plainValues[(size_t) registry->valueIndex (ModuleType::macro, m, 0)];
    globalSources[modsrc::fixed] = 1.0f;

    // The share of the polyphony in use: 4 active voices with poly at 8 give 0.5. Poly is taken as
    // at least 1 to avoid dividing by zero, and the clamp covers more voices sounding than poly
    // allows.
    globalSources[modsrc::activeVoices]
        = std::clamp ((float) active / std::max (plainValues[(size_t) vp.global.poly], 1.0f), 0.0f, 1.0f);

    for (int j = 0; j < kNumLfos; ++j)
    {
        const bool mono = isMonoLfo (j);
        monoLfoDone[(size_t) j] = mono;
        if (! mono)
            continue;
        LfoParams params;
        fillLfoParams (params, monoLfos[(size_t) j], j, modValues, LfoUse::mono);
        globalSources[(size_t) (modsrc::lfo1 + j)] = monoLfos[(size_t) j].advance (params, count);
    }

    // Cleared last, because the mono LFOs above still read the sums of the previous sub-block.
    // applyEngineModulation adds to the zeros left here.
    std::fill (modValues.begin(), modValues.end(), 0.0f);
}

// Builds one voice's sources, runs the routes into modSums and then advances the envelopes. count
// sets the time step of LFOs and route smoothing, n the number of envelope samples.
void SynthEngine::runVoiceModulation (SynthVoice& v, int count, int n, float* ampEnvelope) noexcept
{
    const EngineConfig& cfg = *config;
    const MorphData* morph = cfg.morph.get();
    if (cfg.routing.routes.empty())
    {
        // Without routes nothing reads the sources (voice LFOs run only for a route).
        v.modGroups = 0;
        runVoiceEnvelopes (v, n, ampEnvelope);
        return;
    }
    // A copy, so the values this voice adds do not leak into the voices that follow.
    std::array<float, kNumModSources> sources = globalSources;

    // Voice LFOs read the modulation of the previous sub-block.
    for (int j = 0; j < kNumLfos; ++j)
    {
        // Mono LFOs have already been advanced, and an LFO that no route reads is not run, so its
        // state stands still.
        if (monoLfoDone[(size_t) j] || cfg.routing.usedSources[(size_t) (modsrc::lfo1 + j)] == 0)
            continue;
        LfoParams params;
        VoiceLfo& lfo = v.lfos[(size_t) j];
        fillLfoParams (params, lfo, j, v.modSums, LfoUse::voice);
        sources[(size_t) (modsrc::lfo1 + j)] = lfo.advance (params, count);
    }

    // These are the levels at the end of the previous sub-block, as the envelopes run after the
    // routes.
    for (int e = 0; e < kNumEnvelopes; ++e)
        sources[(size_t) (modsrc::env1 + e)] = v.envelopes[(size_t) e].level;

    const SampledCurve* velocityTable = &cfg.velocityCurve;
    const SampledCurve* noteTable = &cfg.noteCurve;
    // Where the corners differ, the dominant one decides and there is no blending. A null table
    // means the value goes through unshaped.
    if (morph != nullptr && morph->velocityDiffers)
        velocityTable = morph->velocityOn[(size_t) dominantCorner] ? &morph->velocityTables[(size_t) dominantCorner] : nullptr;
    if (morph != nullptr && morph->noteDiffers)
        noteTable = morph->noteOn[(size_t) dominantCorner] ? &morph->noteTables[(size_t) dominantCorner] : nullptr;
    const float noteValue = (float) v.note / 127.0f;
    sources[modsrc::velocity] = velocityTable != nullptr ? velocityTable->valueAt (v.velocity) : v.velocity;
    sources[modsrc::note] = noteTable != nullptr ? noteTable->valueAt (noteValue) : noteValue;

    sources[modsrc::releaseVelocity] = v.releasing ? v.releaseVelocity : 0.0f;
    sources[modsrc::polyAftertouch] = v.polyAftertouch;
    sources[modsrc::noteOnRand1] = v.noteOnRandom1;
    sources[modsrc::noteOnRand2] = v.noteOnRandom2;
    sources[modsrc::noteOnAlt1] = v.alternate;
    sources[modsrc::noteOnAlt2] = 1.0f - v.alternate;
    sources[modsrc::voiceIndex] = v.voiceStep;
    sources[modsrc::voiceMod1] = v.voiceMod1;
    sources[modsrc::voiceMod2] = v.voiceMod2;
    for (int i = 0; i < kNumOscillators; ++i)
        sources[(size_t) (modsrc::oscA + i)] = v.lastOsc[(size_t) i];
    sources[modsrc::noise] = v.lastNoise;
    sources[modsrc::sub] = v.lastSub;
    sources[modsrc::filter1] = v.lastFilter[0];
    sources[modsrc::filter2] = v.lastFilter[1];

    // Routes into this sub-block's sums.
    std::fill (v.modSums.begin(), v.modSums.end(), 0.0f);
    const auto& routes = cfg.routing.routes;
    for (size_t k = 0; k < routes.size() && k < v.routeValues.size(); ++k)
    {
        const ModRoute& route = routes[k];
        const RouteSlotValues slot = readRouteSlot (plainValues.data(), *registry, route.slot);
        // Smoothing state belongs to the route's position in the list and the random value to its
        // slot, so the two indices must not be swapped.
        const float contribution = routeContribution (route, slot, sources.data(), v.slotRandom[(size_t) route.slot],
                                                      &v.routeSmooth[k], count, sampleRate);
        v.routeValues[k] = contribution;
        // A negative index becomes a huge unsigned number, so this one comparison rejects both bad
        // ends.
        if ((size_t) route.destIndex < v.modSums.size())
            v.modSums[(size_t) route.destIndex] += contribution;
    }

    std::uint32_t groups = 0;
    const auto& destinations = cfg.routing.destinations;
    for (size_t d = 0; d < v.modSums.size() && d < destinations.size(); ++d)
    {
        const int index = destinations[d].paramIndex;
        // Notes which module instances receive modulation in this sub-block. Contributions that
        // cancel to exactly zero set no bit.
        if (v.modSums[d] != 0.0f && (size_t) index < registry->params.size())
            groups |= modGroupBit (registry->params[(size_t) index].module, registry->params[(size_t) index].instance);
    }
    v.modGroups = groups;
    runVoiceEnvelopes (v, n, ampEnvelope);
}

// Advances the voice's envelopes by n samples. The amp envelope writes a level per sample into
// ampEnvelope; the others keep just their final level, which serves as a source in the next
// sub-block.
void SynthEngine::runVoiceEnvelopes (SynthVoice& v, int n, float* ampEnvelope) noexcept
{
    // With this sub-block's modulation; envelope 1 is the amp envelope.
    const EngineConfig& cfg = *config;
    // A percentage: 200 doubles the stage times, on top of the voice's own factor.
    const float timeScale = 0.01f * plainValues[(size_t) vp.global.envScale] * v.envTimeScale;
    for (int e = 0; e < kNumEnvelopes; ++e)
    {
        Envelope& env = v.envelopes[(size_t) e];
        float* levels = e == 0 ? ampEnvelope : nullptr;
        // An envelope no route reads can take the closed form, as a rounding difference reaches
        // nothing. The amp envelope is excluded because it is always used.
        const bool unread = e > 0 && cfg.routing.usedSources[(size_t) (modsrc::env1 + e)] == 0;
        auto p = [&] (int index) { return voiceParam (v, ModuleType::env, e, index); };
        EnvelopeParams params;

        // Idle and sustaining envelopes stay in their stage for the whole sub-block (a release
        // comes only with a note-off between sub-blocks) and read only the sustain levels.
        if (env.stage == Envelope::idle || env.stage == Envelope::sustain)
        {
            if (env.stage == Envelope::sustain)
            {
                const float sustainValue = p (vp.env.sustain);
                const float slopeLevel = p (vp.env.slopeLevel);
                // Levels are squared, which gives finer control near silence: a setting of 0.5
                // becomes 0.25.
                params.sustain = sustainValue * sustainValue;
                // In sustain the slope time serves only to choose which of the two levels is the
                // target.
                params.slopeTime = p (vp.env.slopeTime) * timeScale;
                params.slopeLevel = slopeLevel * slopeLevel;
            }
            env.run (params, levels, n);
            continue;
        }

        params.attack = p (vp.env.attack) * timeScale;
        params.hold = p (vp.env.hold) * timeScale;
        params.decay = p (vp.env.decay) * timeScale;
        const float sustainValue = p (vp.env.sustain);
        params.sustain = sustainValue * sustainValue;
        params.release = p (vp.env.release) * timeScale;
        params.attackCurve = dsp::bendToCurvature (p (vp.env.atkCurve));
        params.decayCurve = dsp::bendToCurvature (p (vp.env.decCurve));
        params.releaseCurve = dsp::bendToCurvature (p (vp.env.relCurve));
        // Start and end levels are read for the other envelopes only; the amp envelope keeps the
        // defaults of EnvelopeParams.
        if (e > 0)
        {
            const float start = p (vp.env.start);
            const float end = p (vp.env.end);
            params.startLevel = start * start;
            params.endLevel = end * end;
        }
        params.slopeTime = p (vp.env.slopeTime) * timeScale;
        const float slopeLevel = p (vp.env.slopeLevel);
        params.slopeLevel = slopeLevel * slopeLevel;
        params.slopeCurve = dsp::bendToCurvature (p (vp.env.slopeCurve));

        env.run (params, levels, n, unread);
    }
}

// Settles the modulation of the global and effect parameters for this sub-block. With a voice
// given, its sums stand for the engine; with null, routes that need no voice are worked out here.
void SynthEngine::applyEngineModulation (int count, const SynthVoice* newest) noexcept
{
    const EngineConfig& cfg = *config;
    const auto& routes = cfg.routing.routes;

    if (newest != nullptr)
    {
        std::copy_n (newest->modSums.begin(), std::min (newest->modSums.size(), modValues.size()), modValues.begin());
        // Relaxed order is enough because each level is a number on its own; a reader must not
        // conclude from it that other data is ready.
        for (size_t k = 0; k < routes.size() && k < newest->routeValues.size(); ++k)
            routeLevels[(size_t) routes[k].slot].store (newest->routeValues[k], std::memory_order_relaxed);
    }
    else
    {
        // Nothing sounds: the global routes, and free LFOs on the engine's clock, still move
        // the global parameters and the effects.
        std::array<bool, kNumLfos> freeLfo {};
        for (int j = 0; j < kNumLfos; ++j)
        {
            const float mode = plainValues[(size_t) registry->valueIndex (ModuleType::lfo, j, vp.lfo.mode)];
            // Just the free LFOs that some route reads are worked out: mono ones already have
            // their value, and other modes run from a note's start.
            if (monoLfoDone[(size_t) j] || truncateParam (mode) != (int) LfoMode::free
                || cfg.routing.usedSources[(size_t) (modsrc::lfo1 + j)] == 0)
                continue;
            freeLfo[(size_t) j] = true;
            globalSources[(size_t) (modsrc::lfo1 + j)] = evaluateFreeLfo (j, count);
        }

        // Tells whether a source has a value without a voice: the shared ones do, and so do LFOs
        // that ran as mono or were worked out just above.
        auto isGlobal = [&] (ModSource s)
        {
            if (! isVoiceModSource (s))
                return true;
            const int j = (int) s - modsrc::lfo1;
            return j >= 0 && j < kNumLfos && (monoLfoDone[(size_t) j] || freeLfo[(size_t) j]);
        };

        for (const ModRoute& route : routes)
        {
            // Stored as 0 first so that a route skipped below does not keep showing the level of
            // the last voice.
            routeLevels[(size_t) route.slot].store (0.0f, std::memory_order_relaxed);
            if (route.perVoice != 0 && ! (isGlobal (route.source) && isGlobal (route.auxSource)))
                continue;
            const RouteSlotValues slot = readRouteSlot (plainValues.data(), *registry, route.slot);
            if (slot.bypass > 0.5f)
                continue;
            // Without a voice there is no random draw and no smoothing state, so these
            // contributions follow their sources at once.
            const float contribution = routeContribution (route, slot, globalSources.data(), 0.0f, nullptr, count, sampleRate);
            if ((size_t) route.destIndex < modValues.size())
                modValues[(size_t) route.destIndex] += contribution;
            routeLevels[(size_t) route.slot].store (contribution, std::memory_order_relaxed);
        }
    }

    // Effect parameters follow the engine-level sums.
    for (const auto& unit : cfg.units)
        unit->modOffsets.fill (0.0f);
    const auto& destinations = cfg.routing.destinations;
    for (size_t d = 0; d < destinations.size() && d < modValues.size(); ++d)
    {
        const ModDestination& dest = destinations[d];
        // A paramIndex of -1 marks a destination that is not a synth parameter; it also needs an
        // effect id other than 0 and a parameter number from 0 to 31.
        if (dest.paramIndex != -1 || dest.fxId == 0 || dest.fxParam < 0 || dest.fxParam > 31)
            continue;
        for (const auto& unit : cfg.units)
            if (unit->id == (std::uint32_t) dest.fxId)
                unit->modOffsets[(size_t) dest.fxParam] += modValues[d];
    }
}

} // namespace nemra

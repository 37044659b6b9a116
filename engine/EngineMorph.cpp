/*
 * Moves the engine's parameters between four corner sounds, once per block of n samples. The X/Y
 * position is read, swept or smoothed, shaped, and turned into four corner weights, from which
 * each morphed parameter gets its value. Parameters edited by someone else are locked and left
 * alone, and switches that would be heard wait until the level of their sound source has faded
 * down. The change counters, fade gains and smoothed position persist from block to block, so
 * updateMorph has to see the blocks in order.
 */
#include "engine/SynthEngine.h"

#include "fx/FxUnit.h"
#include "model/MorphData.h"

#include <algorithm>
#include <cmath>

namespace nemra
{

namespace
{

constexpr float kFadeOpenThreshold = 0.02f;  // a waiting switch happens at or below this gain
constexpr float kFadeOutPerSecond = 100.0f;  // silent after 10 ms
constexpr float kFadeInPerSecond = 33.333336f; // open again after 30 ms
constexpr float kSteepScale = 0.50678366f;   // 0.5 / tanh(2.5): 0 and 1 stay fixed

enum MorphCurve
{
    linearCurve = 0,
    smoothCurve = 1,
    steepCurve = 2
};

float clampUnit (float v) noexcept
{
    // NaN fails the first comparison and so becomes 0.
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

float shapePosition (float v, int curve) noexcept
{
    // All three curves keep 0, 0.5 and 1 in place. For v = 0.25 linear gives 0.25, smooth about
    // 0.156 and steep about 0.07.
    switch (curve)
    {
        case linearCurve: return v;
        case steepCurve:  return 0.5f + kSteepScale * std::tanh (5.0f * (v - 0.5f));
        default:          return v * v * (3.0f - 2.0f * v);
    }
}

/** The sound source whose level fades while a morph switches this parameter: oscillators
    A, B, C (0..2), noise (3), sub (4); -1 for every other parameter. */
int fadeGroupOf (const ParamInfo& info) noexcept
{
    switch (info.module)
    {
        case ModuleType::osc:   return info.instance;
        case ModuleType::noise: return 3;
        case ModuleType::sub:   return 4;
        // A route shares the fade group of its own number; instances past the last group switch
        // without a fade.
        case ModuleType::route: return info.instance < kNumMorphFadeGroups ? info.instance : -1;
        default:                return -1;
    }
}

} // namespace

void SynthEngine::updateMorph (int n) noexcept
{
    const MorphData* morph = config->morph.get();
    if (morph == nullptr)
    {
        // Forgetting the morph makes a later one count as new, even if it is the same object.
        lastMorph = nullptr;
        fadeGains.fill (1.0f);
        return;
    }

    // A new morph takes the present change counts as its baseline, so edits made before it lock
    // nothing. Clearing morphStarted lets its first block jump to the position and switch without
    // fading.
    if (morph != lastMorph)
    {
        lastMorph = morph;
        morphStarted = false;
        for (int i = 0; i < store->count; ++i)
            counterSnapshot[(size_t) i] = store->changeCount (i);
    }

    float x = clampUnit (effectiveValue (globals.morphX));
    float y = clampUnit (effectiveValue (globals.morphY));
    const float glide = effectiveValue (globals.morphGlide);
    const bool autoSweep = effectiveValue (globals.morphAuto) > 0.5f;

    if (autoSweep)
    {
        // The glide time becomes the length of one sweep across X, at least 0.05 s. Synced, it is
        // rounded to whole beats: 0.6 s at 120 bpm is 1.2 beats, hence one beat or 0.5 s.
        double period = std::max (glide, 0.05f);
        if (effectiveValue (globals.morphSync) > 0.5f)
        {
            const double beats = std::round (period * transport.bpm / 60.0);
            period = std::max (beats, 1.0) * 60.0 / std::max (transport.bpm, 20.0);
        }
        // One phase cycle is a sweep there and back, hence twice the period. The triangle gives x
        // = 0.5 at phase 0.25 and again at 0.75.
        morphAutoPhase += (double) n / (2.0 * period * sampleRate);
        morphAutoPhase -= std::floor (morphAutoPhase);
        x = (float) (morphAutoPhase < 0.5 ? 2.0 * morphAutoPhase : 2.0 - 2.0 * morphAutoPhase);
    }

    // Keeps the state from before this block, since morphStarted is set below and the first
    // block's switches must not wait.
    const bool started = morphStarted;
    if (morphStarted && glide > 0.0005f && ! autoSweep)
    {
        // c is the share of the remaining distance kept over n samples, so the glide runs alike
        // for any block size. After the full glide time about 1.8 % (e^-4) is left.
        const float c = (float) std::exp (-4.0 * n / (sampleRate * glide));
        x += c * (morphSmoothedX - x);
        y += c * (morphSmoothedY - y);
    }
    else
    {
        morphStarted = true;
    }
    morphSmoothedX = x;
    morphSmoothedY = y;

    const int curve = truncateParam (effectiveValue (globals.morphCurve));
    const auto w = morphCornerWeights (shapePosition (x, curve), shapePosition (y, curve), morph->loaded);

    dominantCorner = 0;
    // The margin keeps rounding noise from deciding a tie: with four equal weights corner 0 stays
    // dominant.
    for (int k = 1; k < 4; ++k)
        if (w[(size_t) k] > w[(size_t) dominantCorner] + 0.000001f)
            dominantCorner = k;

    cornerWeights = w;
    for (size_t k = 0; k < 4; ++k)
        publishedMorph[k].store (w[k], std::memory_order_relaxed);
    publishedMorph[4].store (morphSmoothedX, std::memory_order_relaxed);
    publishedMorph[5].store (morphSmoothedY, std::memory_order_relaxed);

    std::array<bool, kNumMorphFadeGroups> fading {};

    for (const auto& p : morph->params)
    {
        if (p.index < 0 || p.index >= store->count || morphLockTest (p.index))
            continue;
        const float v = p.evaluate (w);
        // A waiting parameter keeps its old value and is asked again in the next block.
        if (p.rule == MorphRule::vote && morphFadeWaits (p.index, v, started, fading))
            continue;
        applyMorphValue (p.index, v);
    }

    for (const auto& q : morph->linkedParams)
    {
        if (q.modeIndex < 0 || q.modeIndex >= store->count || q.amountIndex < 0 || q.amountIndex >= store->count)
            continue;
        float mode = 0.0f, amount = 0.0f;
        q.evaluate (w, mode, amount);
        // Mode and amount have separate locks, and only the mode waits for a fade, so the amount
        // may move on before the mode switches.
        if (! morphLockTest (q.modeIndex) && ! morphFadeWaits (q.modeIndex, mode, started, fading))
            applyMorphValue (q.modeIndex, mode);
        if (! morphLockTest (q.amountIndex))
            applyMorphValue (q.amountIndex, amount);
    }

    const float seconds = (float) n / (float) sampleRate;
    // Gains move after the parameters, so a switch asked for at full level happens in a later
    // block. With 480 samples at 48 kHz the gain drops from 1 to 0 in one block, the switch
    // follows in the next, and then it climbs by a third per block.
    for (size_t g = 0; g < fadeGains.size(); ++g)
        fadeGains[g] = fading[g] ? std::max (fadeGains[g] - kFadeOutPerSecond * seconds, 0.0f)
                                 : std::min (fadeGains[g] + kFadeInPerSecond * seconds, 1.0f);

    if (effectiveValue (globals.morphLockFx) > 0.5f)
        return;

    for (const auto& fxUnit : morph->fxUnits)
    {
        if (fxUnit.unit == nullptr)
            continue;
        auto& unit = *fxUnit.unit;

        float presence = 0.0f;
        for (size_t k = 0; k < 4; ++k)
            presence += w[k] * fxUnit.presence[k];
        unit.presence.store (presence, std::memory_order_relaxed);

        for (const auto& r : fxUnit.params)
            if (r.index >= 0 && r.index < fx::kMaxFxParams && unit.morphLocks[(size_t) r.index].load (std::memory_order_relaxed) == 0)
                unit.values[(size_t) r.index].store (r.evaluate (unit, w), std::memory_order_relaxed);
    }
}

bool SynthEngine::morphLockTest (int index) noexcept
{
    const std::int32_t count = store->changeCount (index);
    if (count != counterSnapshot[(size_t) index])
    {
        // Remembering the new count means one edit locks once; if the lock is lifted later, the
        // same edit doesn't bring it back.
        counterSnapshot[(size_t) index] = count;
        store->lockEdited (index);
    }
    return store->lockFlag (index) != kParamFree;
}

bool SynthEngine::morphFadeWaits (int index, float value, bool started,
                                  std::array<bool, kNumMorphFadeGroups>& fading) const noexcept
{
    if (! started || value == plainValues[(size_t) index])
        return false;

    const int group = fadeGroupOf (registry->params[(size_t) index]);
    if (group < 0)
        return false;

    // Flagged even when the gain is already low enough, so the source stays faded through the
    // block in which the switch happens.
    fading[(size_t) group] = true;
    return fadeGains[(size_t) group] > kFadeOpenThreshold;
}

void SynthEngine::applyMorphValue (int index, float value) noexcept
{
    // An unchanged value writes nothing and leaves valueChanges as it was.
    if (value == plainValues[(size_t) index])
        return;
    plainValues[(size_t) index] = value;
    normValues[(size_t) index] = toNormalised (*registry->params[(size_t) index].spec, value);
    ++valueChanges;
    store->setFromMorph (index, value);
}

} // namespace nemra

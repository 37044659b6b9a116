/*
 * Works out the values that oscillator voices need for unison and warping. At note start a voice
 * gets its random table and phases; the unison functions then turn a voice index and count into
 * gains, detune and stacked intervals. For warps, a menu choice is decoded into a kind and a
 * source, and the constructor or prepare call of the matching stage turns the amount into
 * coefficients once, so that the work per sample stays small. Phase warps act on the read position
 * and shapers on the output value, while the band-limit functions estimate how far a warp widens
 * the spectrum.
 */
#include "engine/dsp/Random.h"
#include "engine/osc/OscCommon.h"

#include "engine/dsp/ShaperTable.h"
#include "model/ModRouting.h"
#include "model/ParamSpec.h"

#include <algorithm>
#include <cmath>

namespace nemra::dsp
{

namespace
{

constexpr float pi = 3.14159265358979f;

// Choice groups of six that listen to a source: first choice and kind.
struct SourceGroup
{
    std::int32_t first;
    WarpKind kind;
};

// The gaps between the groups, 57 and 70 to 93, are choices without a source, which warpChoice
// handles before it searches here.
constexpr SourceGroup sourceGroups[] = {
    { 33, WarpKind::fm }, { 39, WarpKind::fme }, { 45, WarpKind::fml }, { 51, WarpKind::pd },
    { 58, WarpKind::am }, { 64, WarpKind::rm },  { 94, WarpKind::mask }, { 100, WarpKind::vocode },
};

// "Uni Stack" cycles of modes 1..6 and 9..25 (modes 7 and 8 are the centre drops).
struct StackCycle
{
    // A length of 0 marks rows 0, 7 and 8, which unisonStackInterval must return from before it
    // takes the remainder by length.
    int length;
    // Semitones; explicitly signed, since plain char may be unsigned and some steps are negative.
    signed char steps[9];
};

// Indexed directly by stack mode, so the order of the rows matters.
constexpr StackCycle stackCycles[26] = {
    { 0, {} },
    { 2, { 0, 12 } },
    { 3, { 0, 12, 24 } },
    { 4, { 0, 12, 24, 36 } },
    { 3, { 0, 7, 12 } },
    { 5, { 0, 7, 12, 19, 24 } },
    { 7, { 0, 7, 12, 19, 24, 31, 36 } },
    { 0, {} },
    { 0, {} },
    { 9, { 0, 12, 12, 0, 12, 0, 12, 0, 12 } },
    { 9, { 0, 24, 24, 0, 12, 12, 24, 0, 12 } },
    { 9, { 0, 4, 7, 12, 16, 19, 24, 28, 31 } },
    { 9, { 0, 3, 7, 12, 15, 19, 24, 27, 31 } },
    { 9, { 0, 4, 7, 11, 12, 16, 19, 23, 24 } },
    { 9, { 0, 4, 7, 10, 12, 16, 19, 22, 24 } },
    { 9, { 0, 3, 7, 11, 12, 15, 19, 23, 24 } },
    { 9, { 0, 3, 7, 10, 12, 15, 19, 22, 24 } },
    { 9, { 0, 14, 7, 3, 10, 19, 22, 15, 26 } },
    { 9, { 0, 14, 7, 4, 11, 19, 23, 16, 26 } },
    { 9, { 0, 10, 14, 4, 7, 16, 19, 22, 26 } },
    { 9, { 0, 6, 3, 10, 12, 18, 15, 22, 24 } },
    { 9, { 0, 6, 3, 9, 12, 18, 15, 21, 24 } },
    { 9, { 0, 2, 7, 12, 14, 19, 24, 26, 31 } },
    { 9, { 0, 5, 7, 12, 17, 19, 24, 29, 31 } },
    { 9, { 0, 7, 12, 19, 24, 31, -24, -17, -12 } },
    { 9, { 0, 5, 12, 17, 24, 29, -24, -19, -12 } },
};

// 0.97157^(n - 3) for n = 3 .. kMaxUnison, worked out once at load.
const std::array<float, kMaxUnison + 1> unisonFalloff = []
{
    // Entries 0 to 2 stay 0; unisonGains uses fixed gains for those counts and does not read them.
    std::array<float, kMaxUnison + 1> table {};
    for (int n = 3; n <= kMaxUnison; ++n)
        table[(size_t) n] = std::pow(0.97157f, (float) (n - 3));
    return table;
}();

constexpr std::uint8_t centreDrop12 = 7;
constexpr std::uint8_t centreDrop24 = 8;

bool isCentreVoice(int i, int n) noexcept
{
    // An odd count has one centre voice, an even count two: voice 2 of 5, voices 1 and 2 of 4.
    return (n % 2 == 1) ? i == n / 2 : (i == n / 2 || i == n / 2 - 1);
}

// Side of voice i of n: 0 for the centre of an odd n; +1, -1 alternating from the first voice,
// mirrored about the centre.
float unisonSide(int i, int n) noexcept
{
    if (n % 2 == 1 && i == n / 2)
        return 0.0f;
    // j counts inwards from the nearer end. Five voices get +1, -1, 0, +1, -1 and four get +1, -1,
    // +1, -1, so the sides cancel out.
    const int j = i < n / 2 ? i : n - 1 - i;
    const float s = (j % 2 == 0) ? 1.0f : -1.0f;
    return i < n / 2 ? s : -s;
}

} // namespace

// The casts tie the order of WarpKind to the choice numbers: 0 to 32 map straight across and 70 to
// 93 map to 40 to 63. Inserting a kind in those ranges would shift the choices after it. Choice 60
// falls in the group from 58 and gives am with source 2; a source of -1 means none.
WarpChoice warpChoice(std::int32_t choice) noexcept
{
    if (choice < 0 || choice >= kWarpChoiceCount)
        return {};
    if (choice <= 32)
        return { (WarpKind) choice, -1 };
    if (choice == 57)
        return { WarpKind::pdSelf, -1 };
    if (choice >= 70 && choice <= 93)
        return { (WarpKind) (choice - 30), -1 };
    for (const auto& group : sourceGroups)
        if (choice >= group.first && choice < group.first + 6)
            return { group.kind, choice - group.first };
    // Reached only by a choice above 105 that is still below kWarpChoiceCount.
    return {};
}

// Fills n entries of each array, and entry 0 even when n is 0 or less. Pan affects left and right
// but not mono.
void OscRenderSettings::unisonGains(int n, float* mono, float* left, float* right) const noexcept
{
    const float p = pan;
    const float panL = (1.0f + 0.17215802f * p) * (1.0f - p);
    const float panR = (1.0f - 0.17215802f * p) * (1.0f + p);

    // A single voice ignores blend and width.
    if (n <= 1)
    {
        mono[0] = 1.0f;
        left[0] = panL;
        right[0] = panR;
        return;
    }

    const float b0 = std::clamp(blend, 0.0f, 1.0f);
    const float b = b0 * b0;
    // Blend moves level from the centre to the sides: at 0 the centre has 1 and the sides 0.04447,
    // at 1 they have 0.4451 and 0.59207.
    const float centreGain = 1.0f - 0.5549f * b;
    const float sideGain = 0.04447f + 1.2868f * b - 0.7392f * b * b;
    const float w = std::clamp(width, -1.0f, 1.0f);

    // c scales the mono gain and d is half of it. Both fall by about 2.8 % for each voice beyond
    // three, to make up for the larger sum.
    float c = 0.8073f;
    float d = 0.40365f;
    if (n >= 3)
    {
        // Counts beyond the table use the same formula directly, which keeps the index in range.
        const float e = n <= kMaxUnison ? unisonFalloff[(size_t) n] : std::pow(0.97157f, (float) (n - 3));
        c = 1.1057f * e;
        d = 0.55285f * e;
    }

    for (int i = 0; i < n; ++i)
    {
        // Both voices of a pair count as centre voices, so blend has no effect on them.
        const float u = n == 2 ? 1.0f : (isCentreVoice(i, n) ? centreGain : sideGain);
        // A negative width swaps the sides.
        const float x = unisonSide(i, n) * w;
        mono[i] = u * c;
        // The two formulas mirror each other because d = c / 2: at x = 0 both sides get 0.79304 d,
        // at x = 1 right gets 2 d and left 0, before pan.
        right[i] = u * d * (1.0f + x) * (0.79304f + 0.20696f * x) * panR;
        left[i] = mono[i] * (0.39652f - 0.10348f * x) * (1.0f - x) * panL;
    }
}

// Sets up every entry of state.voices whatever the unison count, so voices added during a note
// have a defined phase. Without resetPhases the random table is still redrawn, but phases, last
// outputs and filter memory carry on.
void initOscVoice(OscVoiceState& state, int /*unisonCount*/, float startPhase, float randomAmount,
                  std::uint32_t seed, bool resetPhases) noexcept
{
    // The table and the phases draw from this one sequence in turn, so changing the order of the
    // draws changes the sound of a given seed.
    std::uint32_t x = seed != 0 ? seed : 0x9e3779b9u;
    for (auto& r : state.random)
        r = bipolarRandom(x);

    if (!resetPhases)
        return;

    for (auto& voice : state.voices)
    {
        // With no random amount all voices start at the same phase.
        double r = 0.0;
        if (randomAmount > 0.0f)
            r = (double) (unipolarRandom(x) * randomAmount);
        // The sum can pass 1: start 0.9 plus 0.3 wraps to 0.2.
        voice.phase = wrapPhase((double) startPhase + r);
        voice.lastOut = 0.0f;
        voice.filter1 = 0.0f;
        voice.filter2 = 0.0f;
    }
}

// Bends the even spread of unisonPosition with odd curves, so voices on opposite sides stay
// mirrored except in the random mode.
float unisonDetuneOffset(int i, int n, std::uint8_t detuneMode, const float* random) noexcept
{
    if (n < 2)
        return 0.0f;
    const float c = unisonPosition(i, n);
    const float d = std::abs(c);
    switch (detuneMode)
    {
        case 1:
            // The coefficients add up to 1, so the outermost position 1 stays at 1, while 0.5
            // becomes about 0.351.
            return c * (0.64708f + d * (-0.06821f + d * (0.52014f + d * (-0.56433f + 0.46532f * d))));
        case 2:
            return c * d;
        case 3:
            return std::sin(c * pi * 0.5f);
        case 4:
            // Falls back to the even spread when there is no table or the index lies outside it.
            return random != nullptr && i >= 0 && i < kMaxUnison ? random[i] : c;
        default:
            return c;
    }
}

// Returns semitones. The first test also rejects a negative i, whose remainder would index before
// the row.
float unisonStackInterval(int i, int n, std::uint8_t stackMode) noexcept
{
    if (n < 2 || stackMode == 0 || stackMode > 25 || i < 0)
        return 0.0f;
    if (stackMode == centreDrop12 || stackMode == centreDrop24)
        return isCentreVoice(i, n) ? (stackMode == centreDrop12 ? -12.0f : -24.0f) : 0.0f;
    const auto& cycle = stackCycles[stackMode];
    // Voices beyond the cycle start it again: in mode 4, voice 4 takes step 4 % 3 = 1, which is 7.
    return (float) cycle.steps[i % cycle.length];
}

float bendPhase(float phase, float exponent) noexcept
{
    if (phase < 0.5f)
        return 0.5f * std::pow(2.0f * phase, exponent);
    return 1.0f - 0.5f * std::pow(2.0f * (1.0f - phase), exponent);
}

// Does the costly exp2 work once for many apply calls. The meaning of factor and limit depends on
// the kind, so each case here must agree with the same case in apply. The curve is kept as a
// pointer and has to outlive this object.
PhaseWarp::PhaseWarp(WarpKind k, float a, float v, const SampledCurve* c) noexcept
    : kind(k), amount(a), variation(v), curve(c)
{
    switch (kind)
    {
        case WarpKind::sync:
            factor = 1.0f + 15.0f * a * a * a;
            break;
        case WarpKind::bendUp:
        case WarpKind::asymUp:
            factor = std::exp2(3.0f * a);
            break;
        case WarpKind::bendDown:
        case WarpKind::asymDown:
            factor = std::exp2(-3.0f * a);
            break;
        case WarpKind::bendUpDown:
        case WarpKind::asymUpDown:
        case WarpKind::mirror:
            // Amount 0.5 is neutral with exponent 1; the ends give 1/8 and 8, the extremes of the
            // down and up kinds.
            factor = std::exp2(6.0f * (a - 0.5f));
            break;
        case WarpKind::pwm:
            // Apply divides by this width, so it must not reach 0 at full amount.
            factor = std::max(1.0f - a, 0.000001f);
            break;
        case WarpKind::quantize:
            // Number of phase steps: 2048 at amount 0, 64 at 0.5 and 2 at 1.
            factor = std::max(roundHalfAway(2048.0f * std::exp2(-10.0f * a)), 2.0f);
            break;
        case WarpKind::phaseDisperse:
            factor = 0.25f * a;
            // Angular rate of the added sine, from one cycle per period at variation 0 to eight at
            // 1.
            limit = 6.2831855f + 43.9823f * v;
            break;
        case WarpKind::skew:
        {
            const float g = a - 0.5f;
            // Splits the cycle at limit; factor is the remaining length, 1 - limit. Both stay
            // between 0.01 and 0.99, so neither division in apply meets a 0.
            limit = 0.5f + 0.98f * g;
            factor = 0.5f - 0.98f * g;
            break;
        }
        default:
            break;
    }
}

float PhaseWarp::apply(float x) const noexcept
{
    const float a = amount;
    switch (kind)
    {
        case WarpKind::sync:
            return wrapPhase(factor * x);
        case WarpKind::bendUp:
        case WarpKind::bendDown:
        case WarpKind::bendUpDown:
            return bendPhase(x, factor);
        case WarpKind::pwm:
            // Squeezes the whole cycle into the first part and holds phase 0 for the rest: with
            // width 0.5, x = 0.25 reads 0.5.
            return x >= factor ? 0.0f : x / factor;
        case WarpKind::asymUp:
        case WarpKind::asymDown:
        case WarpKind::asymUpDown:
            return std::pow(x, factor);
        case WarpKind::mirror:
        {
            // Runs forwards through the cycle, then backwards. The cap keeps the turning point
            // just short of 1.
            const float y = x < 0.5f ? 2.0f * x : 2.0f * (1.0f - x);
            return std::pow(std::min(y, 0.99999f), factor);
        }
        case WarpKind::remap1:
            return curve != nullptr ? x + a * (curve->valueAt(x) - x) : x;
        case WarpKind::remap2:
            if (curve == nullptr)
                return x;
            // Each half passes through the whole curve at half height, and amount blends from x to
            // the result.
            if (x < 0.5f)
                return x + a * (0.5f * curve->valueAt(2.0f * x) - x);
            return x + a * (0.5f + 0.5f * curve->valueAt(2.0f * x - 1.0f) - x);
        case WarpKind::remap3:
            return x + a * (0.5f - 0.5f * std::cos(pi * x) - x);
        case WarpKind::remap4:
        {
            if (curve == nullptr)
                return x;
            // f is the quarter that x lies in: x = 0.6 gives 4x = 2.4, so f = 2 and the curve is
            // read at 0.4.
            const float f = std::floor(4.0f * x);
            return x + a * ((curve->valueAt(4.0f * x - f) + f) * 0.25f - x);
        }
        case WarpKind::quantize:
            return std::floor(factor * x) / factor;
        case WarpKind::phaseDisperse:
            // The sine can push the phase below 0 or past 1, hence the wrap.
            return wrapPhase(x + factor * std::sin(limit * x));
        case WarpKind::skew:
            if (x < limit)
                return 0.5f * x / limit;
            return 0.5f + 0.5f * (x - limit) / factor;
        default:
            return x;
    }
}

// Works out the coefficients again on every call; a loop with fixed settings should keep a
// PhaseWarp.
float warpPhase(WarpKind kind, float x, float a, float v, const SampledCurve* curve) noexcept
{
    return PhaseWarp(kind, a, v, curve).apply(x);
}

float applyShaper(WarpKind kind, float y, float a) noexcept
{
    switch (kind)
    {
        case WarpKind::tube:
            // Leaves inputs of 1 and -1 unchanged and lifts what lies between: y = 0.5 at amount
            // 0.5 gives 0.5 / 0.75 = 0.667. The floor prevents 0 / 0 at full amount with silent
            // input.
            return y / std::max(a * std::abs(y) + 1.0f - a, 0.0001f);
        case WarpKind::softClip:
            // The first argument selects the curve, so the numbers 0 to 7 used here must match the
            // order in the shaper table.
            return shaperTableLookup(0, y, a);
        case WarpKind::hardClip:
            return std::clamp((1.0f + 4.0f * a * a * a) * y, -1.0f, 1.0f);
        case WarpKind::diode1:
            return shaperTableLookup(1, y, a);
        case WarpKind::diode2:
            return shaperTableLookup(2, y, a);
        case WarpKind::linearFold:
        {
            // Triangle folding with a gain from 1 to about 63; the offset of 0.25 makes input 0
            // give output 0.
            const float t = 0.25f * std::pow(10.0f, 1.8f * a) * y + 0.25f;
            return 4.0f * std::abs(t - std::floor(t) - 0.5f) - 1.0f;
        }
        case WarpKind::sineFold:
            return std::sin(std::pow(10.0f, 1.8f * a) * y * pi * 0.5f);
        case WarpKind::zeroSquare:
            // Looks up the magnitude, held at 1/64 or more, and then restores the sign.
            return std::copysign(shaperTableLookup(3, std::max(std::abs(y), 1.0f / 64.0f), a), y);
        case WarpKind::asym:
            return shaperTableLookup(4, y, a);
        case WarpKind::rectify:
            return -std::min(std::abs(y) * (1.0f + 20.0f * a * a), 1.0f);
        case WarpKind::sineShaper:
            return std::sin(std::pow(10.0f, 1.8f * a) * y);
        case WarpKind::stompBox:
            return shaperTableLookup(5, y, a);
        case WarpKind::tapeSat:
            return shaperTableLookup(6, y, a);
        case WarpKind::softSat:
            return shaperTableLookup(7, y, a);
        default:
            return y;
    }
}

// Estimates how much faster the warp reads the cycle at its steepest; kinds without a case count
// as 1. The formulas go with the factors in the PhaseWarp constructor and need to change along
// with them.
float warpBandLimitFactor(WarpKind kind, float a) noexcept
{
    switch (kind)
    {
        case WarpKind::sync:
            return 1.0f + 15.0f * a * a * a;
        case WarpKind::bendUp:
        case WarpKind::bendDown:
        case WarpKind::asymUp:
        case WarpKind::asymDown:
            return 1.0f + 3.0f * a;
        case WarpKind::bendUpDown:
        case WarpKind::asymUpDown:
            return 1.0f + 6.0f * std::abs(a - 0.5f);
        case WarpKind::pwm:
            return 1.0f / std::max(1.0f - a, 0.005f);
        case WarpKind::mirror:
            return 2.0f + 12.0f * std::abs(a - 0.5f);
        case WarpKind::remap1:
        case WarpKind::remap2:
            return 2.0f;
        case WarpKind::remap4:
            return 4.0f;
        case WarpKind::skew:
        {
            const float g = 0.98f * (a - 0.5f);
            // The shorter part is the steeper one. Amount 0.9 leaves 0.108 and gives about 4.6;
            // the floor of 0.02 limits the result to 25.
            return 0.5f / std::max(std::min(0.5f + g, 0.5f - g), 0.02f);
        }
        default:
            return 1.0f;
    }
}

// Takes the larger of the two stages, not their product: FM amounts 0.5 and 0.25 give max (3, 2) =
// 3.
float fmBandLimitFactor(WarpKind kind1, float amount1, WarpKind kind2, float amount2) noexcept
{
    const auto widens = [](WarpKind k) { return k == WarpKind::fm || k == WarpKind::fme || k == WarpKind::fml; };
    float factor = 1.0f;
    if (widens(kind1))
        factor = std::max(factor, 1.0f + 4.0f * amount1);
    if (widens(kind2))
        factor = std::max(factor, 1.0f + 4.0f * amount2);
    return factor;
}

// Clears both depths first, so the object can be prepared again with another kind. The source is
// not copied and must stay valid while the stage is in use.
void ModulationWarp::prepare(WarpKind k, float a, const float* sourceBuffer, float fmScale) noexcept
{
    kind = k;
    source = sourceBuffer;
    fmDepth = 0.0f;
    pdDepth = 0.0f;
    // The fourth power gives fine control at low amounts: 0.5 yields 1/16 of the full depth.
    const float a4 = a * a * a * a;
    switch (k)
    {
        case WarpKind::fm:
        case WarpKind::fme:
        case WarpKind::fml:
            if (source != nullptr)
                fmDepth = fmScale * a4;
            break;
        case WarpKind::pd:
            if (source != nullptr)
                pdDepth = 7.9f * a4;
            break;
        case WarpKind::pdSelf:
            pdDepth = 0.59f * a * a;
            break;
        default:
            break;
    }
    // FML keeps its clamp at zero depth; every other stage without depth does nothing.
    const bool clampsOnly = k == WarpKind::fml && source != nullptr;
    if (fmDepth == 0.0f && pdDepth == 0.0f && !clampsOnly)
        kind = WarpKind::off;
}

void OutputWarp::prepare(WarpKind k, float a, const float* sourceBuffer, float sampleRate) noexcept
{
    kind = k;
    amount = a;
    source = sourceBuffer;
    filterG = 0.0f;
    // Section of the cycle that grows and then shrinks: amount 0.25 gives 0 to 0.5, 0.5 the whole
    // cycle and 0.75 gives 0.5 to 1. It is empty at 0 and 1.
    flipStart = std::max(2.0f * a - 1.0f, 0.0f);
    flipEnd = std::min(2.0f * a, 1.0f);
    if (k == WarpKind::lowpass || k == WarpKind::highpass)
    {
        // Amount 0.5 gives 40.9 * 32 = 1309 Hz. Full amount would ask for 41882 Hz, so the cap
        // keeps tan below its pole at half the sample rate.
        const float f = std::min(40.9f * std::exp2(10.0f * a), 0.49f * sampleRate);
        const float g = std::tan(pi * f / sampleRate);
        filterG = g / (1.0f + g);
    }
}

} // namespace nemra::dsp

#pragma once

#include <array>
#include <cmath>
#include <cstdint>

namespace nemra
{
struct SampledCurve;
}

namespace nemra::dsp
{

class Wavetable;

// Engine code of a warp slot. The "Warp Mode" choices map onto these codes through
// warpChoice(); codes 40 and 43..65 pass through the table and sample renderers unchanged
// (the spectral oscillator interprets 44..65).
enum class WarpKind : std::uint8_t
{
    off = 0,
    sync = 1,
    bendUp = 2,
    bendDown = 3,
    bendUpDown = 4,
    pwm = 5,
    asymUp = 6,
    asymDown = 7,
    asymUpDown = 8,
    flip = 9,
    mirror = 10,
    remap1 = 11,
    remap2 = 12,
    remap3 = 13,
    remap4 = 14,
    quantize = 15,
    oddEven = 16,
    lowpass = 17,
    highpass = 18,
    tube = 19,
    softClip = 20,
    hardClip = 21,
    diode1 = 22,
    diode2 = 23,
    linearFold = 24,
    sineFold = 25,
    zeroSquare = 26,
    asym = 27,
    rectify = 28,
    sineShaper = 29,
    stompBox = 30,
    tapeSat = 31,
    softSat = 32,
    fm = 33,
    fme = 34,
    fml = 35,
    pd = 36,
    pdSelf = 37,
    am = 38,
    rm = 39,
    shepard = 40,
    phaseDisperse = 41,
    skew = 42,
    harmonicStretch = 43,
    spectralGate = 44,
    spectralComb = 45,
    robotize = 46,
    addHarmonics = 47,
    addSubharmonics = 48,
    smear = 49,
    shepardFilter = 50,
    shepardNarrow = 51,
    spread = 52,
    phaseTwist = 53,
    peakFollow = 54,
    peakHarmUp = 55,
    peakHarmDown = 56,
    peakHarmSweep = 57,
    peakOctaveUp = 58,
    peakOctaveDown = 59,
    spectralDetune = 60,
    spectralMirror = 61,
    spectralShift = 62,
    spectralPitch = 63,
    mask = 64,
    vocode = 65,
};

inline constexpr int kWarpChoiceCount = 106;
inline constexpr int kMaxUnison = 16;
inline constexpr int kWarpSourceSlots = 8;     // per-sample source buffers of a voice
inline constexpr std::uint8_t kNoWarpSource = 8; // WarpSetting::source of a slot without source

// A "Warp Mode" choice decoded: the kind code and, for kinds that listen to another
// signal, the source index 0..5 ("Osc", "Osc 2", "Noise", "Sub", "Filter 1", "Filter 2"),
// else -1.
struct WarpChoice
{
    WarpKind kind = WarpKind::off;
    std::int32_t source = -1;
};

// Choice index 0..105 to kind and source; any other index gives "Off" without source.
WarpChoice warpChoice(std::int32_t choice) noexcept;

constexpr bool warpReadsSource(WarpKind k) noexcept
{
    switch (k)
    {
        case WarpKind::fm: case WarpKind::fme: case WarpKind::fml: case WarpKind::pd:
        case WarpKind::am: case WarpKind::rm: case WarpKind::mask: case WarpKind::vocode:
            return true;
        default:
            return false;
    }
}

// Kinds applied to the read phase (warpPhase): 1..15, 41, 42.
constexpr bool isPhaseStageWarp(WarpKind k) noexcept
{
    const int c = (int) k;
    return (c >= 1 && c <= 15) || k == WarpKind::phaseDisperse || k == WarpKind::skew;
}

// Kinds applied to the phase increment or read offset: 33..37.
constexpr bool isModulationWarp(WarpKind k) noexcept
{
    const int c = (int) k;
    return c >= 33 && c <= 37;
}

// Kinds applied to the read value: 5, 9, 16..32, 38, 39.
constexpr bool isOutputStageWarp(WarpKind k) noexcept
{
    const int c = (int) k;
    return k == WarpKind::pwm || k == WarpKind::flip || (c >= 16 && c <= 32) || k == WarpKind::am
           || k == WarpKind::rm;
}

// The waveshaper kinds 19..32.
constexpr bool isShaperWarp(WarpKind k) noexcept
{
    const int c = (int) k;
    return c >= 19 && c <= 32;
}

// One warp slot of an oscillator.
struct WarpSetting
{
    WarpKind kind = WarpKind::off;
    std::uint8_t source = kNoWarpSource; // index into the voice's source buffers; 8 or more: none
    float amount = 0.0f;                 // 0..1
    float variation = 0.0f;              // 0..1, read by "Phase Disperse" only
};

// Settings of one oscillator for one sub-block, filled by the voice.
struct OscRenderSettings
{
    float increment = 0.0f; // cycles per sample of the unison centre
    float level = 0.5625f;
    float pan = 0.0f;       // -1..1
    float framePos = 0.0f;  // wavetable frame position in frames
    bool smoothFrames = false;
    WarpSetting warp1;
    WarpSetting warp2;
    std::int32_t unisonCount = 1;
    float detune = 0.25f;     // depth, "Uni Detune" ^ 1.25
    float detuneRange = 2.0f; // semitones
    float blend = 0.75f;
    float width = 1.0f;
    std::uint8_t detuneMode = 0; // 0 "Linear", 1 "Super", 2 "Exp", 3 "Inv", 4 "Random"
    std::uint8_t stackMode = 0;  // "Uni Stack" 0..25
    float uniWtPos = 0.0f;
    float uniWarp = 0.0f;
    float uniWarp2 = 0.0f;
    std::array<const Wavetable*, 4> morphTables {};
    std::array<float, 4> morphWeights {};
    std::int32_t morphCount = 0; // 0, or 4 when the morph supplies corner tables
    float morphPos = 0.0f;       // 0..1

    // Fills mono, left and right gains (pan law included) of n unison voices; each array
    // holds at least max(n, 1) entries.
    void unisonGains(int n, float* mono, float* left, float* right) const noexcept;
};

struct UnisonVoiceState
{
    double phase = 0.0;   // 0 <= phase < 1
    float lastOut = 0.0f; // previous output sample, read by "PD (Self)"
    float filter1 = 0.0f; // one-pole state of warp slot 1
    float filter2 = 0.0f; // one-pole state of warp slot 2
    float detuneSemitones = 0.0f; // the last detune of this voice and its ratio 2^(semitones / 12)
    float detuneRatio = 1.0f;
};

// Per oscillator of a voice.
struct OscVoiceState
{
    std::array<UnisonVoiceState, kMaxUnison> voices {};
    std::array<float, kMaxUnison> random {}; // -1 <= r < 1, drawn at note start
    float sampleRate = 44100.0f;              // the rendering rate
    float lastMono = 0.0f;                    // last sample of the mono output
};

// Note start: draws the 16 random values from seed (0 acts as 0x9e3779b9) and, when
// resetPhases is set, starts every unison voice at frac(startPhase + random share) with
// cleared output and filter memories. unisonCount is accepted for the callers' sake only.
void initOscVoice(OscVoiceState& state, int unisonCount, float startPhase, float randomAmount, std::uint32_t seed,
                  bool resetPhases) noexcept;

// Position -1..+1 of unison voice i of n (0 for n <= 1).
inline float unisonPosition(int i, int n) noexcept
{
    return n > 1 ? 2.0f * (float) i / (float) (n - 1) - 1.0f : 0.0f;
}

// Detune position of voice i of n for the "Uni Mode"; random holds 16 values or is null.
float unisonDetuneOffset(int i, int n, std::uint8_t detuneMode, const float* random) noexcept;

// Stack interval of voice i of n for the "Uni Stack" mode, in semitones.
float unisonStackInterval(int i, int n, std::uint8_t stackMode) noexcept;

float bendPhase(float phase, float exponent) noexcept;

// A phase-stage warp whose constants (exponent, slope, steps) are worked out once for its
// amount and variation; apply(x) is warpPhase(kind, x, amount, variation, curve).
struct PhaseWarp
{
    WarpKind kind = WarpKind::off;
    float amount = 0.0f;
    float variation = 0.0f;
    float factor = 0.0f; // the kind's constant
    float limit = 0.0f;  // a second one, for the kinds that split the cycle
    const SampledCurve* curve = nullptr;

    PhaseWarp() = default;
    PhaseWarp(WarpKind kind, float amount, float variation, const SampledCurve* curve) noexcept;
    float apply(float phase) const noexcept;
};

// Phase-stage warp of a read phase 0..1; kinds without a phase stage return the phase.
// The remap kinds 11, 12 and 14 need curve and leave the phase alone without one.
float warpPhase(WarpKind kind, float phase, float amount, float variation, const SampledCurve* curve) noexcept;

// The waveshaper curves of kinds 19..32 (other kinds return y).
float applyShaper(WarpKind kind, float y, float amount) noexcept;

// Widening of the read increment by a phase-stage slot, for the choice of band-limited level.
float warpBandLimitFactor(WarpKind kind, float amount) noexcept;

// Widening by frequency modulation: the largest 1 + 4a over the FM/FME/FML slots, at least 1.
// Pass the kinds as ModulationWarp::prepare leaves them, so that a slot without a source
// buffer does not widen.
float fmBandLimitFactor(WarpKind kind1, float amount1, WarpKind kind2, float amount2) noexcept;

// Wraps x into 0 <= x < 1; NaN and infinities give 0.
inline double wrapPhase(double x) noexcept
{
    x -= std::floor(x);
    return x < 1.0 ? x : 0.0;
}

inline float wrapPhase(float x) noexcept
{
    x -= std::floor(x);
    return x < 1.0f ? x : 0.0f;
}

// Catmull-Rom read of a guarded cycle of size N (readable from index -1 to N + 2) at
// position 0..1.
inline float cubicRead(const float* table, int size, float position) noexcept
{
    const float pos = (float) size * position;
    int i = (int) pos;
    i = i < 0 ? 0 : (i > size ? size : i);
    const float t = pos - (float) i;
    const float pm = table[i - 1];
    const float p0 = table[i];
    const float p1 = table[i + 1];
    const float p2 = table[i + 2];
    return p0
           + t * ((p1 - pm) * 0.5f
                  + t * ((pm - 2.5f * p0 + 2.0f * p1 - 0.5f * p2) + t * (1.5f * (p0 - p1) + 0.5f * (p2 - pm))));
}


// One slot's modulation stage (kinds 33..37), set up once per block and unison voice.
struct ModulationWarp
{
    WarpKind kind = WarpKind::off;
    const float* source = nullptr;
    float fmDepth = 0.0f; // FM/FME/FML: added to the increment per unit of source
    float pdDepth = 0.0f; // PD: 7.9 a^4, PD (Self): 0.59 a^2

    // fmScale is 88200 / sampleRate for the table renderers; sample-based renderers scale it by
    // their cycle length. source is the slot's buffer or null.
    void prepare(WarpKind k, float amount, const float* sourceBuffer, float fmScale) noexcept;

    bool active() const noexcept { return kind != WarpKind::off; }

    void apply(int sampleIndex, float lastOut, float& increment, float& offset) const noexcept
    {
        switch (kind)
        {
            case WarpKind::fm:
            case WarpKind::fme:
                increment += fmDepth * source[sampleIndex];
                break;
            case WarpKind::fml:
                increment += fmDepth * source[sampleIndex];
                increment = increment > 0.0f ? increment : 0.0f;
                break;
            case WarpKind::pd:
                offset += pdDepth * source[sampleIndex];
                break;
            case WarpKind::pdSelf:
                offset += pdDepth * lastOut;
                break;
            default:
                break;
        }
    }
};

// One slot's output stages (kinds 5, 9, 16..32, 38, 39), set up once per block and unison voice.
struct OutputWarp
{
    WarpKind kind = WarpKind::off;
    float amount = 0.0f;
    const float* source = nullptr; // AM/RM source buffer or null
    float filterG = 0.0f;          // one-pole coefficient G = g / (1 + g) of "LPF"/"HPF"
    float flipStart = 0.0f;        // "Flip" inverts raw phases in [flipStart, flipEnd)
    float flipEnd = 0.0f;

    // source is the slot's buffer or null; sampleRate is the rendering rate.
    void prepare(WarpKind k, float a, const float* sourceBuffer, float sampleRate) noexcept;

    bool hasPass1() const noexcept
    {
        return kind == WarpKind::oddEven || kind == WarpKind::flip || kind == WarpKind::pwm;
    }

    bool hasPass2() const noexcept
    {
        const int c = (int) kind;
        return (c >= 17 && c <= 32) || ((kind == WarpKind::am || kind == WarpKind::rm) && source != nullptr);
    }

    // Pass 1: "Odd/Even" (readOpposite gives the read at the warped phase + 0.5), "Flip" and the
    // "PWM" gate on the raw phase.
    template <typename ReadOpposite>
    float pass1(float y, float rawPhase, ReadOpposite&& readOpposite) const noexcept
    {
        switch (kind)
        {
            case WarpKind::oddEven:
                return y + (2.0f * amount - 1.0f) * readOpposite();
            case WarpKind::flip:
                return rawPhase >= flipStart && rawPhase < flipEnd ? -y : y;
            case WarpKind::pwm:
                return rawPhase >= 1.0f - amount ? 0.0f : y;
            default:
                return y;
        }
    }

    // Pass 2: one-pole filters (state is this slot's filter memory), shapers, AM and RM.
    float pass2(float y, float& state, int sampleIndex) const noexcept
    {
        switch (kind)
        {
            case WarpKind::lowpass:
            case WarpKind::highpass:
            {
                const float d = y - state;
                const float lp = state + filterG * d;
                state += 2.0f * filterG * d;
                return kind == WarpKind::lowpass ? lp : y - lp;
            }
            case WarpKind::am:
                return source != nullptr ? y * (1.0f + 2.0f * amount * source[sampleIndex]) : y;
            case WarpKind::rm:
                return source != nullptr ? y * ((1.0f - amount) + 2.0f * amount * source[sampleIndex]) : y;
            default:
                return applyShaper(kind, y, amount);
        }
    }
};

// Source buffer of a slot, or null when its kind reads none or its source index is 8 or more.
inline const float* warpSourceBuffer(const WarpSetting& warp, const float* const* sources) noexcept
{
    if (sources == nullptr || !warpReadsSource(warp.kind) || warp.source >= kWarpSourceSlots)
        return nullptr;
    return sources[warp.source];
}

} // namespace nemra::dsp

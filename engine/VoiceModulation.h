#pragma once

#include "model/Curve.h"
#include "model/ModRouting.h"
#include "model/Patch.h"

#include <array>
#include <cstdint>
#include <vector>

namespace nemra::dsp
{

/** The curvature curve (1 - e^(-c x)) / (1 - e^(-c)); x itself when |c| < 0.0001. */
float curveShape (float x, float curvature) noexcept;

} // namespace nemra::dsp

namespace nemra
{

constexpr int kNumEnvelopes = 4;

/** One sub-block's settings of an envelope: times in seconds, levels 0..1, curvatures as
    bendToCurvature gives them. */
struct EnvelopeParams
{
    float attack = 0.0f;
    float hold = 0.0f;
    float decay = 0.0f;
    float sustain = 1.0f;
    float release = 0.0f;
    float attackCurve = 0.0f;
    float decayCurve = 0.0f;
    float releaseCurve = 0.0f;
    float startLevel = 0.0f;
    float endLevel = 0.0f;
    float slopeTime = 0.0f;
    float slopeLevel = 0.0f;
    float slopeCurve = 0.0f;
};

/** Seven-stage envelope stepped once per sample at the voice rate. */
struct Envelope
{
    enum Stage : std::uint8_t
    {
        idle = 0,
        attack = 1,
        hold = 2,
        decay = 3,
        sustain = 4,
        release = 5,
        slope = 6,
    };

    std::uint8_t stage = idle;
    float sampleRate = 44100.0f;
    float secondsPerSample = 1.0f / 44100.0f;
    float progress = 0.0f;
    float level = 0.0f;
    float attackStartLevel = 0.0f;
    float releaseStartLevel = 0.0f;
    float slopeStartLevel = 0.0f;

    void prepare (float rate) noexcept;

    /** Attack from startLevel with progress 0. */
    void start (float startLevel) noexcept;

    /** Into the release stage unless idle or releasing already. */
    void noteOff() noexcept;

    /** Idle at level 0. */
    void stop() noexcept;

    /** Advances one sample and returns the level. */
    float process (const EnvelopeParams& params) noexcept;

    /** Advances n samples exactly as n calls of process would and returns the last level;
        writes every level into levels when it is not null (else only the last one is computed).
        With closedForm (and no levels), a stretch that stays inside a timed stage is one step
        of n x the per-sample progress: the progress then differs from the exact one in its last
        bits, which suits envelopes that nothing reads. */
    float run (const EnvelopeParams& params, float* levels, int n, bool closedForm = false) noexcept;

    void enterStage (int newStage, const EnvelopeParams& params) noexcept;

};

/** LFO modes of the "Mode" choice. */
enum class LfoMode : std::uint8_t
{
    retrigger = 0,
    free = 1,
    envelope = 2,
};

enum LfoType : std::uint8_t
{
    lfoNormal = 0,
    lfoPath = 1,
    lfoLorenz = 2,
    lfoRossler = 3,
    lfoSampleHold = 4,
};

enum LfoDirection : std::uint8_t
{
    lfoForward = 0,
    lfoReverse = 1,
    lfoPingPong = 2,
};

/** One evaluation's settings of an LFO. The tables and points are borrowed from the active
    configuration, its morph data or the engine's point scratch. */
struct LfoParams
{
    std::uint8_t type = lfoNormal;
    LfoMode mode = LfoMode::retrigger;
    std::uint8_t direction = lfoForward;
    double rate = 0.0;          // cycles per second
    float phaseOffset = 0.0f;   // cycles
    float rise = 0.0f;          // seconds
    float delay = 0.0f;         // seconds
    float smooth = 0.0f;        // 0..1
    float loopBack = -1.0f;     // shape x to loop back to in envelope mode, -1 none
    const SampledCurve* shape = nullptr;
    std::array<const SampledCurve*, 4> morphShapes {};
    std::array<float, 4> morphWeights {};
    std::int32_t morphCount = 0; // 0, or 4 with the corner shapes
    const CurvePoint* points = nullptr;
    std::int32_t pointCount = 0;
};

/** The shape value at phase p 0..1: the morph blend, the point-modulated points, the sampled
    table or, without any, the triangle. */
float lfoShapeValue (const LfoParams& params, float p) noexcept;

/** Smoothing time constant in seconds of an LFO "Smooth" amount 0..1. */
float lfoSmoothingTime (float smooth) noexcept;

/** State of one LFO of a voice (or of the engine for mono and free LFOs). */
struct VoiceLfo
{
    float sampleRate = 44100.0f; // the host rate
    double phase = 0.0;
    std::uint64_t cycles = 0;
    float elapsed = 0.0f;
    bool finished = false;
    float heldRandom = 0.5f;
    float previousRandom = 0.5f;
    float smoothed = 0.0f;
    bool smoothInitialised = false;
    float lastValue = 0.0f;
    std::array<float, 3> lorenz { 0.1f, 0.0f, 0.0f };
    std::array<float, 3> rossler { 0.1f, 0.0f, 0.0f };
    std::uint32_t randomState = 0x9e3779b9u;

    void prepare (float hostRate) noexcept { sampleRate = hostRate; }

    /** Note start of LFO k of a voice: seeds the generator from the note-on sequence and draws
        the held random value and the attractor starts. */
    void start (std::uint64_t noteOnSequence, int k) noexcept;

    /** One sub-block of count host samples; returns the output. */
    float advance (const LfoParams& params, int count) noexcept;

    /** Output of the type at a phase (without delay, rise or smoothing). */
    float valueAt (const LfoParams& params, double atPhase) const noexcept;

    /** Four Euler steps of the Lorenz (2) or Rossler (3) system for c cycles (the Rossler's
        longer steps split in parts). */
    void stepAttractor (int type, double c) noexcept;

private:
    float drawRandom() noexcept;
};

/** LFO rate in cycles per second: "Rate" (x10), or the beat division with triplets and dotted
    when synced, divided by the global "LFO Time Scale" (percent). */
double lfoRateHz (float rate, bool rate10x, bool beatSync, bool triplets, bool dotted, float lfoScale,
                  double bpm) noexcept;

/** Seconds of an LFO "Rise" or "Delay" value 0..4; synced values pick a beat division. */
float lfoTimeSeconds (float value, bool sync, double bpm) noexcept;

/** Plain values of a modulation slot's parameters. */
struct RouteSlotValues
{
    float amount = 0.0f;
    float out = 100.0f;
    float bipolar = 0.0f;
    float curve = 0.0f;
    float auxCurve = 0.0f;
    float auxInvert = 0.0f;
    float bypass = 0.0f;
    float smoothRise = 0.0f;
    float smoothFall = 0.0f;
    float smoothLink = 1.0f;
};

/** Indices of the slot parameters within the `mod` module. */
struct RouteSlotParamIndices
{
    int amount, out, bipolar, curve, auxCurve, auxInvert, bypass, smoothRise, smoothFall, smoothLink;
};

const RouteSlotParamIndices& routeSlotParamIndices();

/** The slot's values read from a plain value vector in registry order. */
RouteSlotValues readRouteSlot (const float* plainValues, const ParamRegistry& registry, int slot) noexcept;

/** Source x 0..1 through the slot's curve table, or the power curve of `curve`, or unchanged. */
float shapeRouteInput (float x, const SampledCurve* table, float curve) noexcept;

/** Where a slot's source at x comes out after its shaping: through its drawn curve when that is
    on, else through its power (the slot's `curve` parameter). */
float routeInputAt (const ModSlot& route, float power, float x) noexcept;

/** Contribution of one route in normalised units: the source (bipolar sources as 0.5 + 0.5 x),
    the curve, the bipolar offset, the smoothing (when smoothState is not null), the aux source
    and the amounts. sources holds the 58 source values; slotRandom serves Note-On Rand
    (Discrete). Returns 0 for a bypassed slot without touching the smoothing. */
float routeContribution (const ModRoute& route, const RouteSlotValues& slot, const float* sources, float slotRandom,
                         float* smoothState, int count, double hostRate) noexcept;

/** Applies the point modulations of one LFO to a copy of its points in scratch: busValues holds
    per bus the plain `pointBus` value plus its modulation. Returns the number of points written,
    or 0 when no modulation changed anything (the LFO then reads its sampled table). */
int applyPointModulation (const std::vector<CurvePoint>& points, const std::vector<PointMod>& mods,
                          const std::array<float, kNumPointBuses>& busValues, CurvePoint* scratch,
                          int scratchSize) noexcept;

} // namespace nemra

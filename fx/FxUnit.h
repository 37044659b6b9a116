#pragma once

#include "fx/FxType.h"
#include "model/Curve.h"
#include "model/ParamSpec.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace nemra::dsp
{
struct SampleBuffer;
}

namespace nemra::fx
{

constexpr int kMaxFxParams = 32;

/** What the engine passes to every effect with each block. */
struct FxContext
{
    double sampleRate = 44100.0;
    double bpm = 120.0;
    double ppqPosition = 0.0;
    bool playing = false;
    bool noteStarted = false;      // a note started in this block
    float keyFrequencyHz = 261.6f; // frequency of the last played note
};

/** Base of every effect. Parameter slots, presence, bypass and morph locks are written on the
    message thread and read on the audio thread; everything else belongs to the thread that
    owns the unit at the time (the configuration builder, then the audio thread). */
class FxUnit
{
public:
    FxUnit (FxType kind, std::uint32_t id);
    virtual ~FxUnit() = default;

    FxUnit (const FxUnit&) = delete;
    FxUnit& operator= (const FxUnit&) = delete;

    /** Clears all signal state; parameters are left alone. */
    virtual void reset() {}

    /** Processes one stereo block in place; numSamples is 0..maxBlockSize. Audio thread. */
    virtual void process (float* left, float* right, int numSamples, const FxContext& context) = 0;

    /** Asked by the rack, instead of process, for a block whose input is silent. A unit whose
        tail has died away (what process would give is silence within -100 dBFS) advances its
        clocks by the block as process would and returns true; the rack then leaves the silent
        block as it is. By default false: the block is processed. Audio thread. */
    virtual bool restsOnSilence (int numSamples) noexcept { return false; }

    /** Sizes the unit's own buffers for blocks of up to maxBlockSize samples. */
    virtual void onPrepare (int maxBlockSize) {}

    /** Stores rate and block size, sizes the scratch buffers, then onPrepare and reset. Allocates. */
    void prepare (double sampleRate, int maxBlockSize);

    /** Constrained by the slot's record, stored, and the slot's change counter bumped.
        Indexes outside 0..paramCount-1 are ignored. */
    void setParam (int index, float value) noexcept;

    /** Plain value with the slot's modulation offset added in normalised space. */
    float modulatedValue (int index) const noexcept;

    /** Recomputes the impulse response from `impulse`; only the convolution does anything. */
    virtual void refreshImpulse() {}

    /** The dry/wet law that ends every effect's block: wet = 4 level^2 (d dry + w wet),
        d and w from mixLawGains of mixPercent / 100. */
    static void mixDryWet (const float* dryL, const float* dryR, float* wetL, float* wetR, int n,
                           float mixPercent, float level, int law) noexcept;

    std::array<std::atomic<std::uint8_t>, kMaxFxParams> morphLocks {};
    std::atomic<float> presence { 1.0f };
    std::vector<float> rackDryL, rackDryR;
    std::int32_t seed;
    std::array<float, kMaxFxParams> modOffsets {};
    std::atomic<bool> bypassed { false };
    std::shared_ptr<const dsp::SampleBuffer> impulse;
    Curve shaperA, shaperB;
    std::vector<float> extra;

    const FxType kind;
    const std::uint32_t id;
    double sampleRate = 44100.0;
    std::int32_t maxBlockSize = 512;
    bool prepared = false;
    const ParamSpec* specs = nullptr;
    std::int32_t paramCount = 0;
    std::array<std::atomic<float>, kMaxFxParams> values {};
    std::array<std::atomic<std::int32_t>, kMaxFxParams> changeCounts {};
    std::vector<float> dryL, dryR;
};

/** Dry and wet gains of a law for a mix in 0..1 (clamped). Law 0 equal-power-like
    (sin^2 / 1 - sin^4), 1 flanger and phaser, 2 crossfade with a full middle, 3 sin^2 /
    cos^2, anything else linear. */
void mixLawGains (int law, float mix, float& dry, float& wet) noexcept;

/** Process-wide unit ids: 1, 2, 3, ... (never 0). */
std::uint32_t nextFxId() noexcept;

/** The Delay effect's time value for a note length in beats (1 is one beat). */
float syncedDelayTime (double lengthInBeats) noexcept;

} // namespace nemra::fx

#pragma once

#include "engine/dsp/DelayLine.h"
#include "fx/FxDsp.h"
#include "fx/FxUnit.h"

#include <array>

namespace nemra::fx
{

/** The five network settings a reverb character derives from the knobs. */
struct ReverbSettings
{
    float decayTime = 1.0f;   // seconds to fall by 60 dB, 0.05..300
    float damping = 0.0f;     // extra decay rate at 3 kHz, 1/s
    float earlyTime = 0.0f;   // ms of extra pre-delay wanted before the first line
    float gainDb = -4.0f;     // output gain before the character's offset
    float stereoWidth = 0.0f; // side multiplier
    bool monoOutput = false;  // no side signal at all (Nitrous)
};

/** Maps the knobs of a character (type 0..5) onto the network settings. Pure. */
ReverbSettings computeReverbSettings (int type, float size, float dampSpin, float decay, float mode,
                                      float width, float chorusRate) noexcept;

/** Decay time in seconds for the given knobs (type clamped to 0..5), at the default width and
    chorus rate. Used to search for a Size or Decay that gives a wanted time. */
float estimateReverbDecay (int type, float size, float dampSpin, float decay, float mode) noexcept;

/** Stereo reverb: pre-delay, four allpass diffusers on the mono sum, an eight-line feedback
    delay network with a Householder matrix and per-line damping, an optional pitched feedback
    path (Shimmer) and a low-cut/high-cut pair on the wet output. What the lines hold saturates
    well above ordinary levels, and above the default spin the pitched return adds no more
    energy than the network loses. */
class ReverbFx final : public FxUnit
{
public:
    explicit ReverbFx (std::uint32_t id);

    void reset() override;
    void process (float* left, float* right, int numSamples, const FxContext& context) override;
    void onPrepare (int maxBlockSize) override;

    /** True once the input and everything the network holds have stayed below -160 dBFS for
        longer than the longest path through it (the whole pre-delay line included). */
    bool restsOnSilence (int numSamples) noexcept override;

    static constexpr int numLines = 8;
    static constexpr int numDiffusers = 4;

private:
    std::array<dsp::DelayLine, numLines> lines;
    std::array<dsp::DelayLine, numDiffusers> diffusers;
    dsp::DelayLine preDelayL, preDelayR;
    dsp::DelayLine shimmerLine;
    std::array<OnePoleLowPass, numLines> damping;
    std::array<OnePoleLowPass, 2> lowCut;  // left, right
    std::array<OnePoleLowPass, 2> highCut; // left, right
    double modPhase = 0.0;
    double shimmerPhase = 0.0;
    std::int64_t quietSamples = 0; // samples since the input, a line or the output last reached -160 dBFS

    static constexpr int kBalanceStretch = 32;

    /** The Shimmer's return against the network's loss, above the default spin (see process). */
    struct ShimmerBalance
    {
        float added = 0.0f, cross = 0.0f, loss = 0.0f, energy = 0.0f; // smoothed
        float pendingAdded = 0.0f, pendingCross = 0.0f, pendingLoss = 0.0f, pendingEnergy = 0.0f; // of the open stretch, from earlier blocks
        int count = 0;     // samples of the open stretch
        float gain = 1.0f; // of the return

        /** Adds what a block ending inside a stretch summed. */
        void carry (float addedSum, float crossSum, float lossSum, float energySum) noexcept;
        /** Closes a stretch and works out the gain; leastDecay is the energy's least fall per sample. */
        void update (float addedSum, float crossSum, float lossSum, float energySum, float decay, float leastDecay) noexcept;
    } shimmerBalance;
    OnePoleLowPass shimmerLowCut;

    /** The chorus and shimmer clocks (and the shimmer line) moved on by a block, as process moves them. */
    void advanceClocks (int numSamples) noexcept;
};

} // namespace nemra::fx

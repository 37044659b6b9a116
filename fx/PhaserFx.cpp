/*
 * Shifts the phase of the input by an amount that depends on frequency and adds the result back to
 * it, so that parts in opposite phase thin out into notches that an oscillator moves. process
 * fills stageHz once per block, then for every sample advances the one lfo both channels share,
 * adds the fed-back last output to the input and calls runChain. runChain reads stageHz, so it has
 * to follow that set-up. Filter states and last outputs carry over from block to block until reset
 * clears them.
 */
#include "fx/PhaserFx.h"

#include "engine/dsp/DspHelpers.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace nemra::fx
{

namespace
{

enum Param
{
    kWet = 0, kLevel = 1,
    kRate = 3, kBpm, kDepth, kDepth2, kFreq, kFeedback, kPoles, kPhase
};

// Frequency multipliers of the stages, row n - 1 for n stages.
constexpr float kSpread[PhaserFx::kMaxStages][PhaserFx::kMaxStages] = {
    { 4 },
    { 2, 4 },
    { 0.5f, 2, 4 },
    { 0.25f, 0.5f, 2, 4 },
    { 0.25f, 0.5007f, 1.744f, 2.0045f, 4 },
    { 0.25f, 0.5015f, 1.4687f, 1.8529f, 1.9233f, 4 },
    { 0.2492f, 0.5091f, 0.6545f, 1.61f, 1.61f, 2.0331f, 4 },
    { 0.2491f, 0.5099f, 0.6535f, 1.6282f, 1.6282f, 1.6282f, 2.0352f, 4 },
    { 0.2488f, 0.53f, 0.6541f, 1.47f, 1.47f, 1.6f, 1.9235f, 1.98f, 4 },
    { 0.2484f, 0.5504f, 0.5504f, 0.6547f, 1.3466f, 1.3468f, 1.5884f, 1.9229f, 1.9242f, 4 },
    { 0.2482f, 0.5468f, 0.5983f, 0.6265f, 0.9067f, 1.34f, 1.34f, 1.5715f, 1.8946f, 1.8976f, 4 },
    { 0.248f, 0.5432f, 0.5983f, 0.5983f, 0.9067f, 1.3329f, 1.3332f, 1.5546f, 1.8664f, 1.871f, 1.873f, 4 },
    { 0.2465f, 0.4f, 0.5983f, 0.6966f, 0.6967f, 0.9067f, 1.3329f, 1.3332f, 1.3591f, 1.5546f, 1.8664f, 2.0985f, 4 },
    { 0.245f, 0.32f, 0.5f, 0.6966f, 0.6967f, 0.6967f, 0.8822f, 1.359f, 1.359f, 1.3598f, 1.5862f, 2.0985f, 2.0989f, 4 },
    { 0.243f, 0.2961f, 0.4764f, 0.6966f, 0.6967f, 0.6967f, 0.8822f, 1.359f, 1.359f, 1.359f, 1.3598f, 1.5862f, 2.0985f,
      2.0989f, 4 },
    { 0.2417f, 0.2961f, 0.4764f, 0.6966f, 0.6967f, 0.6967f, 0.8822f, 1.359f, 1.359f, 1.3591f, 1.3598f, 1.5862f, 2.0985f,
      2.0989f, 2.0991f, 4 },
    { 0.2417f, 0.2961f, 0.4764f, 0.6966f, 0.6967f, 0.6967f, 0.8822f, 1, 1.359f, 1.359f, 1.3591f, 1.3598f, 1.5862f,
      2.0985f, 2.0989f, 2.0991f, 4 },
    { 0.2417f, 0.2961f, 0.4764f, 0.6966f, 0.6967f, 0.6967f, 0.8822f, 1, 1, 1.359f, 1.359f, 1.3591f, 1.3598f, 1.5862f,
      2.0985f, 2.0989f, 2.0991f, 4 },
};

} // namespace

PhaserFx::PhaserFx (std::uint32_t id_)
    : FxUnit (FxType::Phaser, id_)
{
}

void PhaserFx::onPrepare (int)
{
    lfo.phase = storedPhase (extra, 0);
}

void PhaserFx::reset()
{
    chainL.fill ({});
    chainR.fill ({});
    lastL = lastR = 0.0f;
    lfo.restart (storedPhase (extra, 0));
}

// Sends one sample through the first `stages` pairs of sections and stores their new states;
// sections beyond those keep their old ones. `sweep` multiplies every stage frequency alike.
float PhaserFx::runChain (Chain& chain, float x, float sweep, int stages) noexcept
{
    const auto rate = (float) sampleRate;
    // The cap keeps w at or below 1.539, where c is 0.212. For w above 0, c stays between -1 and
    // 1, so the recursion dies away.
    const float maxHz = 0.49f * rate;
    const float piOverRate = std::numbers::pi_v<float> / rate;

    for (int k = 0; k < stages; ++k)
    {
        // pi f / rate stands in for tan (pi f / rate).
        const float w = std::min (sweep * stageHz[(std::size_t) k], maxHz) * piOverRate;
        const float c = (w - 1.0f) / (w + 1.0f);
        // One section turns the phase by up to 180 degrees, so the pair reaches 360 and passes 180
        // near the stage frequency.
        for (int s = 0; s < 2; ++s)
        {
            auto& section = chain[(std::size_t) (2 * k + s)];
            const float y = dsp::flushTiny (c * x + section.x1 - c * section.y1);
            section.x1 = x;
            section.y1 = y;
            x = y;
        }
    }
    return x;
}

void PhaserFx::process (float* left, float* right, int numSamples, const FxContext& context)
{
    std::copy_n (left, numSamples, dryL.data());
    std::copy_n (right, numSamples, dryR.data());

    const double rate = sampleRate;
    const double step = lfoRateHz (modulatedValue (kRate), modulatedValue (kBpm) > 0.5f, context.bpm) / rate;
    const float depth = modulatedValue (kDepth);
    // Cubed, so low settings move little: a depth of 100 gives 25, a depth of 50 gives 3.125.
    const float excursion = 0.000025f * depth * depth * depth;
    const float baseHz = 1131.0f * std::pow (std::max (modulatedValue (kFreq), 1.0f) / 600.0f, 0.982f);
    const float spread = modulatedValue (kDepth2);
    const int stages = std::clamp ((int) modulatedValue (kPoles), 1, kMaxStages);
    // A spread of 0 puts every stage at baseHz and 1 applies the table in full; 0.5 turns a
    // multiplier of 4 into 2.5.
    for (int k = 0; k < stages; ++k)
        stageHz[(std::size_t) k] = baseHz * (1.0f + spread * (kSpread[stages - 1][k] - 1.0f));
    // A setting of 100 gives 0.99, below the 1 at which a loop round unity-gain sections would
    // stop decaying.
    const float feedback = 0.0099f * modulatedValue (kFeedback);
    const double rightOffset = modulatedValue (kPhase) / 360.0;

    const std::int32_t limit = silenceLimit (rate);
    const auto pauseLength = (std::int32_t) std::floor (0.021 * rate);

    for (int i = 0; i < numSamples; ++i)
    {
        const float l = left[i];
        const float r = right[i];
        // The absolute values are summed, so channels of opposite sign cannot cancel into apparent
        // silence.
        lfo.advance (std::abs (l) + std::abs (r), step, limit, pauseLength);

        const float sweepL = 1.0f + excursion * (1.0f - 2.0f * triangleDistance (lfo.phase));
        const float sweepR = 1.0f + excursion * (1.0f - 2.0f * triangleDistance (lfo.phase + rightOffset));
        lastL = runChain (chainL, l + feedback * lastL, sweepL, stages);
        lastR = runChain (chainR, r + feedback * lastR, sweepR, stages);
        // Without feedback, parts in phase come out at 1.25 and parts in opposite phase at 0.25.
        left[i] = 0.75f * l + 0.5f * lastL;
        right[i] = 0.75f * r + 0.5f * lastR;
    }

    mixDryWet (dryL.data(), dryR.data(), left, right, numSamples, modulatedValue (kWet), modulatedValue (kLevel), 1);
}

} // namespace nemra::fx

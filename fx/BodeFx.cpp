#include "fx/BodeFx.h"

#include "engine/dsp/DspHelpers.h"
#include "fx/FxDsp.h"
#include "fx/FxLfo.h"
#include "model/ParamSpec.h"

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
    kShift = 3, kRange, kDelay, kBpm, kFeedback, kBalance, kDir, kWidth, kBlur, kMono, kRetrig, kSwap
};

// Two chains of 90-degree phase-difference allpasses.
constexpr float kChainA[4] = { 0.4794009f, 0.8762185f, 0.97659755f, 0.9974992f };
constexpr float kChainB[4] = { 0.1617585f, 0.7330289f, 0.94534963f, 0.99059916f };
constexpr float kBlurFactors[BodeFx::kBlurStages] = { 0.031f, 0.047f, 0.071f, 0.103f, 0.151f, 0.217f };
constexpr float kBlurGain = 0.6f;

// What the feedback lines hold saturates from +15.6 dBFS towards +21.6 dBFS.
constexpr float kLoopKnee = 6.0f;
constexpr float kLoopSpan = 6.0f;

// The band the return is limited to, as fractions of the sample rate: the Hilbert pair keeps its
// quadrature within 3.6 degrees from 0.00037 x rate to as far below Nyquist.
constexpr double kReturnLowCut = 0.0003;
constexpr double kReturnHighCut = 0.49;

} // namespace

BodeFx::BodeFx (std::uint32_t id_)
    : FxUnit (FxType::Bode, id_)
{
}

void BodeFx::onPrepare (int)
{
    for (auto& line : feedbackLines)
        line.prepare (12 + (int) std::floor (5.1 * sampleRate));
    for (auto& channel : blurLines)
        for (auto& line : channel)
            line.prepare (12 + (int) std::floor (0.03 * sampleRate));
}

void BodeFx::reset()
{
    hilbert.fill ({});
    for (auto& line : feedbackLines)
        line.clear();
    for (auto& channel : blurLines)
        for (auto& line : channel)
            line.clear();
    phase = 0.0;
    returnFilters.fill ({});
}

float BodeFx::processChannel (int channel, float input, float s, float c, const ChannelSetup& setup) noexcept
{
    auto& fbLine = feedbackLines[(std::size_t) channel];
    auto& h = hilbert[(std::size_t) channel];

    const float x = input + feedbackGain * fbLine.readLinear (delaySamples);

    const auto chain = [&h, x] (int first, const float* coefficients) noexcept {
        float v = x;
        for (int k = 0; k < 4; ++k)
        {
            auto& a = h.sections[(std::size_t) (first + k)];
            const float y = dsp::flushTiny (coefficients[k] * (v + a.y2) - a.x2);
            a.x2 = a.x1;
            a.x1 = v;
            a.y2 = a.y1;
            a.y1 = y;
            v = y;
        }
        return v;
    };

    // The one-sample delay belongs on chain A: only then are the two outputs in quadrature
    // (90 degrees apart) across the band.
    const float a = h.previousA;
    h.previousA = chain (0, kChainA);
    const float b = chain (4, kChainB);

    float first = c * a + s * b;
    float second = c * a - s * b;
    if (swapped)
        std::swap (first, second);

    float returned = first + (second - first) * balance;
    if (bandLimited)
    {
        auto& f = returnFilters[(std::size_t) channel];
        returned -= f.lowCut.process (returned, lowCutCoeff);
        returned = f.highCut.process (returned, highCutCoeff);
    }
    fbLine.write (dsp::flushTiny (saturateLoop (returned, kLoopKnee, kLoopSpan)));
    float out = first + (second - first) * (0.5f + 0.5f * setup.direction);

    if (blurOn)
    {
        for (int k = 0; k < kBlurStages; ++k)
        {
            auto& line = blurLines[(std::size_t) channel][(std::size_t) k];
            const float y = line.readLinear ((float) setup.blurDelays[(std::size_t) k]);
            const float v = out + kBlurGain * y;
            line.write (dsp::flushTiny (v));
            out = y - kBlurGain * v;
        }
    }
    return out;
}

void BodeFx::process (float* left, float* right, int numSamples, const FxContext& context)
{
    std::copy_n (left, numSamples, dryL.data());
    std::copy_n (right, numSamples, dryR.data());

    const double rate = sampleRate;
    const double step = modulatedValue (kShift) / 100.0 * modulatedValue (kRange) / rate;
    if (modulatedValue (kRetrig) > 0.5f && context.noteStarted)
        phase = 0.0;

    double seconds = modulatedValue (kDelay);
    if (modulatedValue (kBpm) > 0.5f)
        seconds *= 240.0 / (! (context.bpm > 20.0) ? 20.0 : context.bpm);
    delaySamples = (float) std::clamp (rate * seconds, 1.0, 5.0 * rate);

    feedbackGain = 0.0097f * modulatedValue (kFeedback);
    balance = 0.5f + 0.005f * modulatedValue (kBalance);

    // The return c A + (1 - 2 balance) s B gives up to sqrt (1 + (1 - 2 balance)^2) of what the
    // Hilbert pair took in where the pair falls out of quadrature, near 0 Hz and near Nyquist.
    // Where that lets a pass round the loop reach unity, the return is band-limited to where the
    // pair is in quadrature: the loop then stays below 0.98 at every frequency and oscillator
    // phase (0.976 at 100 %).
    const float sideband = 1.0f - 2.0f * balance;
    bandLimited = feedbackGain * feedbackGain * (1.0f + sideband * sideband) >= 1.0f;
    if (bandLimited)
    {
        lowCutCoeff = onePoleCoefficient (kReturnLowCut * rate, rate);
        highCutCoeff = onePoleCoefficient (kReturnHighCut * rate, rate);
    }
    else
    {
        returnFilters.fill ({});
    }
    const bool mono = modulatedValue (kMono) > 0.5f;
    swapped = modulatedValue (kSwap) > 0.5f;

    const float dir = modulatedValue (kDir) / 100.0f;
    const float width = modulatedValue (kWidth) / 100.0f;
    const float blur = modulatedValue (kBlur);
    blurLength = std::min (blur * blur * 0.0000058f * (float) rate, 0.06f * (float) rate);
    blurOn = blurLength > 8.0f;

    std::array<ChannelSetup, 2> setups;
    for (int ch = 0; ch < 2; ++ch)
    {
        auto& setup = setups[(std::size_t) ch];
        const float side = ch == 0 ? -1.0f : 1.0f;
        setup.direction = std::abs (dir) >= 0.999f ? dir : std::clamp (dir + side * width * (1.0f - std::abs (dir)), -1.0f, 1.0f);
        for (int k = 0; k < kBlurStages; ++k)
            setup.blurDelays[(std::size_t) k] = std::max (2, (int) roundHalfAway (blurLength * kBlurFactors[k] * (ch == 0 ? 1.0f : 1.02f)));
    }

    for (int i = 0; i < numSamples; ++i)
    {
        phase = wrapPhase (phase + step);
        const double angle = 2.0 * std::numbers::pi * phase;
        const auto s = (float) std::sin (angle);
        const auto c = (float) std::cos (angle);

        float l = left[i];
        float r = right[i];
        if (mono)
            l = r = (l + r) * 0.5f;

        left[i] = processChannel (0, l, s, c, setups[0]);
        right[i] = processChannel (1, r, s, c, setups[1]);
    }

    mixDryWet (dryL.data(), dryR.data(), left, right, numSamples, modulatedValue (kWet), modulatedValue (kLevel), 2);
}

} // namespace nemra::fx

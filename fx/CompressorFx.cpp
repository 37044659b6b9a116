/*
 * Reduces or raises level in one of three ways, chosen per block: a limiter once the ratio reaches
 * kLimiterRatio, otherwise three bands or a single band. Each path works in place on left and
 * right, after process has saved the dry signal, and takes its gain from the louder channel so
 * that both sides get the same gain. The dry/wet mix and the DC blocker then run for all three.
 * Envelopes, filter memories and delay lines carry over from block to block until reset.
 */
#include "fx/CompressorFx.h"

#include "fx/FxDsp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nemra::fx
{

namespace
{

constexpr int kWet = 0;
constexpr int kLevel = 1;
constexpr int kThresh = 3;
constexpr int kRatio = 4;
constexpr int kAttack = 5;
constexpr int kRelease = 6;
constexpr int kMakeup = 7;
constexpr int kMultiband = 8;
constexpr int kXLow = 9;
constexpr int kXHigh = 10;
constexpr int kBelow = 11;
constexpr int kGain0 = 12;   // gainL, gainM, gainH
constexpr int kThresh0 = 15; // threshL ...
constexpr int kRatio0 = 18;  // ratioL ...
constexpr int kBelow0 = 21;  // belowL ...
constexpr int kDead0 = 24;   // deadL ...
constexpr int kCompWetDry = 27;

constexpr float kLookAheadDelay = 64.0f; // read after the write: 63 samples behind the newest
constexpr float kButterworthQ = 0.70710677f;
constexpr std::array<float, 3> kBandBaseDb { 22.89f, 27.05f, 21.86f };

/** Smoothing coefficient of a time constant in ms. */
float timeCoefficient (float ms, double rate) noexcept
{
    // After ms milliseconds a smoother using this coefficient still has 1/e, about 37 %, of the
    // distance left. 10 ms at 48 kHz gives exp(-1/480), about 0.9979. Callers keep ms above zero.
    return (float) std::exp (-1.0 / ((double) ms * 0.001 * rate));
}

} // namespace

float CompressorFx::thresholdDb (float thresh) noexcept
{
    // A thresh of 0.9 gives 60 * log10(0.1) = -60 dB, and the floor is reached from 0.99 on. The
    // inner max keeps the logarithm finite at thresh = 1.
    return std::max (60.0f * std::log10 (std::max (1.0f - thresh, 0.000001f)), -120.0f);
}

float CompressorFx::bandThresholdDb (int band, float thresh, float bandThresh) noexcept
{
    // Band 1 with thresh 0.25 and bandThresh 50 gives 27.05 - 30 - 12 = -14.95 dB.
    return kBandBaseDb[(size_t) std::clamp (band, 0, 2)] - 120.0f * thresh + 0.24f * (bandThresh - 100.0f);
}

float CompressorFx::downwardSlope (float ratio, float bandRatio) noexcept
{
    // Ratio 4 with a band ratio of 1 takes off 0.75 dB per dB over the threshold; ratios under 1
    // count as 1 and give no reduction.
    return bandRatio * (1.0f - 1.0f / std::max (ratio, 1.0f));
}

float CompressorFx::upwardSlope (float below, float bandBelow) noexcept
{
    // The slope is zero at bandBelow = 0.5. With a positive below, higher values lift quiet
    // signals and lower values push them further down.
    return (2.06f * bandBelow - 1.03f) * below;
}

// Shared by makeupGain and makeupForGain so that they stay inverses: a makeup of 4 gives a gain of
// 4.1, and 4.1 gives 4 back.
constexpr float kMakeupPerUnit = 1.0333333f;

float CompressorFx::makeupGain (float makeup) noexcept
{
    return 1.0f + kMakeupPerUnit * (std::max (makeup, 1.0f) - 1.0f);
}

float CompressorFx::makeupForGain (float gain) noexcept
{
    return 1.0f + (std::max (gain, 1.0f) - 1.0f) / kMakeupPerUnit;
}

void CompressorFx::onPrepare (int)
{
    for (auto& d : delays)
        d.prepare (76);
    // A real crossover is at least 20 Hz, so -1 never matches and the next multiband block has to
    // design the filters again.
    designedLow = designedHigh = -1.0f; // the crossovers depend on the rate
}

void CompressorFx::reset()
{
    // Unity means no reduction; starting from zero would fade the limiter in from silence.
    limiterGain = 1.0f;
    singleEnv = 0.0f;
    bandEnv = {};
    bandGainDb = {};
    for (auto& channel : crossover)
        for (auto& s : channel)
            s.clear();
    for (auto& d : delays)
        d.clear();
    peakWindow = {};
    peakIndex = 0;
    dcLastOut = {};
    dcLastIn = {};
}

void CompressorFx::process (float* left, float* right, int n, const FxContext&)
{
    if (n <= 0)
        return;

    std::memcpy (dryL.data(), left, sizeof (float) * (size_t) n);
    std::memcpy (dryR.data(), right, sizeof (float) * (size_t) n);

    // The limiter takes precedence: at this ratio the multiband switch has no effect.
    const bool limiting = std::max (modulatedValue (kRatio), 1.0f) >= kLimiterRatio;

    if (limiting)
        processLimiter (left, right, n);
    else if (modulatedValue (kMultiband) > 0.5f)
        processMultiband (left, right, n);
    else
        processSingleBand (left, right, n);

    // The limiter's output is 63 samples late, so the dry signal goes through an equal delay;
    // mixing the two unaligned would cause comb filtering.
    if (limiting && modulatedValue (kCompWetDry) > 0.5f)
    {
        for (int c = 0; c < 2; ++c)
        {
            auto& line = delays[(size_t) (2 + c)];
            float* dry = c == 0 ? dryL.data() : dryR.data();
            for (int i = 0; i < n; ++i)
            {
                line.write (dry[i]);
                dry[i] = line.readLinear (kLookAheadDelay);
            }
        }
    }

    mixDryWet (dryL.data(), dryR.data(), left, right, n, modulatedValue (kWet), modulatedValue (kLevel), 4);

    // DC blocker, about 12 Hz.
    const auto c = (float) std::exp (-75.398224 / sampleRate);
    for (int ch = 0; ch < 2; ++ch)
    {
        float* io = ch == 0 ? left : right;
        float y1 = dcLastOut[(size_t) ch];
        float x1 = dcLastIn[(size_t) ch];
        for (int i = 0; i < n; ++i)
        {
            const float x = io[i];
            // A constant input makes x - x1 zero, so the output shrinks by the factor c each
            // sample and the offset dies away. It runs after the mix, so it filters the dry part
            // too.
            y1 = dsp::flushTiny ((x + y1 - x1) * c);
            x1 = x;
            io[i] = y1;
        }
        dcLastOut[(size_t) ch] = y1;
        dcLastIn[(size_t) ch] = x1;
    }
}

void CompressorFx::processSingleBand (float* left, float* right, int n) noexcept
{
    const float ratio = std::max (modulatedValue (kRatio), 1.0f);
    const float thrDb = thresholdDb (std::clamp (modulatedValue (kThresh), 0.0f, 1.0f));
    const float makeup = makeupGain (modulatedValue (kMakeup));
    const float attack = timeCoefficient (std::max (modulatedValue (kAttack), 0.01f), sampleRate);
    const float release = timeCoefficient (std::max (modulatedValue (kRelease), 0.01f), sampleRate);
    const float slope = 1.0f - 1.0f / ratio;

    for (int i = 0; i < n; ++i)
    {
        // 6.0206 * log2 equals 20 * log10. The small addend keeps silence finite, at about -240
        // dB.
        const float level = 6.0206f * std::log2 (std::max (std::abs (left[i]), std::abs (right[i])) + 1e-12f);
        const float over = std::max (level - thrDb, 0.0f);
        const float target = over * slope;
        // singleEnv is the gain reduction in positive dB, so attack applies while it grows and
        // release while it shrinks. With a threshold of -18 dB and ratio 4, a level of -6 dB is 12
        // dB over and the target is 9 dB.
        singleEnv = target + (singleEnv - target) * (singleEnv < target ? attack : release);
        const float gain = decibelsToGain (-singleEnv) * makeup;
        left[i] = std::clamp (left[i] * gain, -1.0f, 1.0f);
        right[i] = std::clamp (right[i] * gain, -1.0f, 1.0f);
    }

    singleEnv = dsp::flushTiny (singleEnv);
}

void CompressorFx::processLimiter (float* left, float* right, int n) noexcept
{
    const float thresh = std::clamp (modulatedValue (kThresh), 0.0f, 1.0f);
    // The added 0.0675 in the exponent puts the ceiling 1.35 dB above the threshold.
    const float ceiling = std::pow (10.0f, 0.05f * thresholdDb (thresh) + 0.0675f);
    // This makeup curve is steeper than makeupGain, so makeupForGain does not invert it: a makeup
    // of 2 gives 3.1 here.
    const float outGain = 1.0f + 2.1f * (std::max (modulatedValue (kMakeup), 1.0f) - 1.0f);
    const float release = timeCoefficient (std::max (0.44f * modulatedValue (kRelease), 0.1f), sampleRate);
    // A peak gets 64 gain updates before it leaves the delay, and 0.9248488 to the 64th is about
    // 0.0067, so the gain has almost reached its target by then. The value is per sample and does
    // not depend on the rate.
    constexpr float attack = 0.9248488f;
    constexpr int windowMask = (int) std::tuple_size_v<decltype (peakWindow)> - 1;

    for (int i = 0; i < n; ++i)
    {
        // The window spans the current sample and the 63 before it, matching the delay, so a peak
        // stays in view until it has been output. The index wraps by mask, which needs a
        // power-of-two window size.
        peakWindow[(size_t) peakIndex] = std::max (std::abs (left[i]), std::abs (right[i]));
        peakIndex = (peakIndex + 1) & windowMask;
        const float peak = *std::max_element (peakWindow.begin(), peakWindow.end());
        const float needed = peak > ceiling ? ceiling / peak : 1.0f;
        limiterGain = needed + (limiterGain - needed) * (needed < limiterGain ? attack : release);

        delays[0].write (left[i]);
        delays[1].write (right[i]);
        const float gain = limiterGain * outGain;
        left[i] = std::clamp (delays[0].readLinear (kLookAheadDelay) * gain, -1.32f, 1.32f);
        right[i] = std::clamp (delays[1].readLinear (kLookAheadDelay) * gain, -1.32f, 1.32f);
    }
}

void CompressorFx::designCrossovers (float low, float high) noexcept
{
    // Redesigning costs time in the audio path, so it is skipped while both frequencies are
    // exactly unchanged.
    if (low == designedLow && high == designedHigh)
        return;

    const auto fs = (float) sampleRate;
    for (auto& s : crossover)
    {
        designLinkwitzRiley (s[lowPass1a], s[lowPass1b], dsp::biquadLowPass, low, fs);
        designLinkwitzRiley (s[highPass1a], s[highPass1b], dsp::biquadHighPass, low, fs);
        designLinkwitzRiley (s[lowPass2a], s[lowPass2b], dsp::biquadLowPass, high, fs);
        designLinkwitzRiley (s[highPass2a], s[highPass2b], dsp::biquadHighPass, high, fs);
        dsp::designBiquad (s[allPass2].c, dsp::biquadAllPass, high, kButterworthQ, 0.0f, fs);
    }
    designedLow = low;
    designedHigh = high;
}

void CompressorFx::processMultiband (float* left, float* right, int n) noexcept
{
    const auto rate = (float) sampleRate;
    const float xLow = modulatedValue (kXLow);
    const float xHigh = modulatedValue (kXHigh);
    const float lo = std::min (xLow, xHigh);
    const float hi = std::max (xLow, xHigh);
    // The knobs may be crossed, so they are sorted first. If the upper one is less than 1 % above
    // the lower, it is moved there: 1000 and 1000 become 1000 and 1010 Hz.
    const float f1 = lo < 20.0f ? 20.0f : std::min (lo, 0.45f * rate);
    const float f2 = hi >= 1.01f * f1 ? std::min (hi, 0.45f * rate) : 1.01f * f1;
    designCrossovers (f1, f2);

    const float ratio = std::max (modulatedValue (kRatio), 1.0f);
    const float thresh = modulatedValue (kThresh);
    const float below = modulatedValue (kBelow);
    std::array<float, 3> down {}, up {}, downSlope {}, upSlope {}, bandGain {};
    for (int b = 0; b < 3; ++b)
    {
        down[(size_t) b] = bandThresholdDb (b, thresh, modulatedValue (kThresh0 + b));
        // Between the upward and downward thresholds lies a zone where the gain target is 0 dB.
        up[(size_t) b] = down[(size_t) b] - modulatedValue (kDead0 + b);
        downSlope[(size_t) b] = downwardSlope (ratio, modulatedValue (kRatio0 + b));
        upSlope[(size_t) b] = upwardSlope (below, modulatedValue (kBelow0 + b));
        bandGain[(size_t) b] = decibelsToGain (modulatedValue (kGain0 + b));
    }

    const float powerSmoothing = 1.0f - std::exp (-100.0f / rate);
    // The knob is scaled to about a hundredth of a millisecond per unit: 10 gives 0.1 ms, with a
    // floor of 0.01 ms. Release follows a power curve, where 100 gives about 19 ms.
    const float attack = std::exp (-1.0f / (std::max (std::max (modulatedValue (kAttack), 0.1f) * 0.000010000001f, 0.00001f) * rate));
    const float release = std::exp (-1.0f / (std::max (std::pow (std::max (modulatedValue (kRelease), 0.1f), 1.29f) * 0.000051000003f, 0.00001f) * rate));
    const float makeup = makeupGain (modulatedValue (kMakeup));

    for (int i = 0; i < n; ++i)
    {
        std::array<std::array<float, 3>, 2> bands; // [channel][low, mid, high]
        // The dry buffer is overwritten with the plain sum of the bands, so dry and wet share the
        // crossover's phase shift and do not cancel when mixed.
        for (int c = 0; c < 2; ++c)
        {
            auto& s = crossover[(size_t) c];
            const float x = c == 0 ? left[i] : right[i];
            auto& band = bands[(size_t) c];
            band[0] = s[allPass2].tick (s[lowPass1b].tick (s[lowPass1a].tick (x)));
            const float h = s[highPass1b].tick (s[highPass1a].tick (x));
            band[1] = s[lowPass2b].tick (s[lowPass2a].tick (h));
            band[2] = s[highPass2b].tick (s[highPass2a].tick (h));
            (c == 0 ? dryL : dryR)[(size_t) i] = band[0] + band[1] + band[2];
        }

        std::array<float, 3> gains;
        for (size_t b = 0; b < 3; ++b)
        {
            const float power = std::max (bands[0][b] * bands[0][b], bands[1][b] * bands[1][b]);
            bandEnv[b] += (power - bandEnv[b]) * powerSmoothing;
            // bandEnv holds power, so 3.0103 * log2 (10 * log10) gives dB.
            const float level = 3.0103f * std::log2 (bandEnv[b] + 1e-24f) - 0.91f;
            // With up at -30, down at -20, downSlope 0.75 and upSlope 0.5, a level of -10 targets
            // -7.5 dB, -25 targets 0 and -40 targets +5.
            const float target = level >= up[b] ? -std::max (level - down[b], 0.0f) * downSlope[b]
                                                 : std::clamp ((up[b] - level) * upSlope[b], -35.6f, 35.6f);
            // The gain is signed here, unlike singleEnv: falling gain uses attack, and rising
            // gain, upward boost included, uses release.
            bandGainDb[b] = target + (bandGainDb[b] - target) * (target < bandGainDb[b] ? attack : release);
            gains[b] = decibelsToGain (bandGainDb[b]) * bandGain[b];
        }

        for (int c = 0; c < 2; ++c)
        {
            const auto& band = bands[(size_t) c];
            const float y = (band[0] * gains[0] + band[1] * gains[1] + band[2] * gains[2]) * makeup;
            (c == 0 ? left : right)[i] = std::clamp (y, -1.0f, 1.0f);
        }
    }

    // Flushing once per block is enough to keep decaying states from lingering at tiny values.
    for (size_t b = 0; b < 3; ++b)
    {
        bandEnv[b] = dsp::flushTiny (bandEnv[b]);
        bandGainDb[b] = dsp::flushTiny (bandGainDb[b]);
    }
}

} // namespace nemra::fx

#include <gtest/gtest.h>

#include "TestSignals.h"

#include "fx/FxDsp.h"
#include "fx/FxFactory.h"
#include "fx/VocoderFx.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace bodeVocoderFxTests
{

namespace fx = nemra::fx;
using nemra::FxType;

namespace
{

constexpr int kBlock = 512;
constexpr double kRate = 44100.0;

enum BodeParam
{
    bodeShift = 3, bodeRange, bodeDelay, bodeBpm, bodeFeedback, bodeBalance, bodeDir, bodeWidth, bodeBlur
};

enum VocoderParam
{
    vocoderBands = 3, vocoderShift, vocoderRelease, vocoderCarrier
};

struct Stereo
{
    std::vector<float> left, right;
};

/** A unit of the kind at Mix 100 and unity level with the parameters set, run over the input
    in blocks. */
Stereo process (FxType kind, std::initializer_list<std::pair<int, float>> params, Stereo signal, double bpm = 120.0)
{
    auto unit = fx::createFx (kind, fx::nextFxId());
    unit->setParam (0, 100.0f);
    for (const auto& [index, value] : params)
        unit->setParam (index, value);
    unit->prepare (kRate, kBlock);

    fx::FxContext context;
    context.bpm = bpm;
    for (std::size_t at = 0; at < signal.left.size(); at += kBlock)
    {
        const auto n = (int) std::min<std::size_t> (kBlock, signal.left.size() - at);
        unit->process (signal.left.data() + at, signal.right.data() + at, n, context);
    }
    return signal;
}

std::vector<float> sine (double hz, std::size_t length)
{
    return nemra::test::sine (hz, kRate, (int) length, 0.5f);
}

/** Different uniform noise on the two channels, -0.5..0.5. */
Stereo noise (std::size_t length, std::uint32_t x)
{
    Stereo s { std::vector<float> (length), std::vector<float> (length) };
    for (std::size_t i = 0; i < length; ++i)
    {
        s.left[i] = 0.5f * fx::bipolarNoise (fx::xorshift32 (x));
        s.right[i] = 0.5f * fx::bipolarNoise (fx::xorshift32 (x));
    }
    return s;
}

/** Power at hz of the Hann-windowed signal from sample `from` on (Goertzel). */
double powerAt (const std::vector<float>& v, std::size_t from, double hz)
{
    const double w = 2.0 * std::numbers::pi * hz / kRate;
    const double k = 2.0 * std::cos (w);
    const auto n = (double) (v.size() - from);
    double s1 = 0.0, s2 = 0.0;
    for (std::size_t i = from; i < v.size(); ++i)
    {
        const double window = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * (double) (i - from) / n);
        const double s = v[i] * window + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

} // namespace

// Shift 100 % of a 200 Hz range on a 1 kHz tone: "first" is 1200 Hz and "second" 800 Hz.
// Dir -100 gives first on both channels, +100 second; Dir 0 at full Width splits them.
TEST (BodeFx, DirAndWidthPickTheSidebandPerChannel)
{
    struct Case
    {
        float dir, width;
        double leftHz, rightHz;
    };
    const Case cases[] = {
        { -100, 100, 1200, 1200 }, { 100, 100, 800, 800 }, { 0, 100, 1200, 800 },
    };
    const auto tone = sine (1000.0, 22050);
    for (const auto& c : cases)
    {
        const auto out = process (FxType::Bode, { { bodeShift, 100 }, { bodeRange, 200 }, { bodeDir, c.dir }, { bodeWidth, c.width } },
                                  { tone, tone });
        const auto check = [&] (const std::vector<float>& v, double hz) {
            const double wanted = powerAt (v, 4096, hz);
            const double other = powerAt (v, 4096, 2000.0 - hz);
            EXPECT_GT (wanted, 1000.0 * other) << "dir " << c.dir << " width " << c.width << " at " << hz;
            EXPECT_GT (wanted, 0.5 * powerAt (tone, 4096, 1000.0)) << "dir " << c.dir << " at " << hz;
        };
        check (out.left, c.leftHz);
        check (out.right, c.rightHz);
        if (c.leftHz == c.rightHz)
        {
            EXPECT_EQ (out.left, out.right) << c.dir;
        }
    }
}

// The feedback echo of an impulse arrives after the Delay: seconds, or bars of four beats when
// synced (0.25 at 120 BPM is 0.5 s).
TEST (BodeFx, FeedbackDelayFreeOrInBars)
{
    struct Case
    {
        bool sync;
        float delay;
        double bpm, seconds;
    };
    for (const auto& c : { Case { true, 0.25f, 120.0, 0.5 }, Case { true, 0.25f, 60.0, 1.0 }, Case { false, 0.3f, 120.0, 0.3 } })
    {
        Stereo impulse { std::vector<float> ((std::size_t) (1.2 * kRate), 0.0f), {} };
        impulse.left[0] = 1.0f;
        impulse.right = impulse.left;
        const auto out = process (FxType::Bode, { { bodeDelay, c.delay }, { bodeBpm, c.sync ? 1.0f : 0.0f }, { bodeFeedback, 50 } },
                                  impulse, c.bpm);

        const auto echoAt = (std::size_t) std::lround (c.seconds * kRate);
        double before = 0.0, echo = 0.0;
        for (std::size_t i = echoAt - 2000; i < echoAt; ++i)
            before += (double) out.left[i] * out.left[i];
        for (std::size_t i = echoAt; i < echoAt + 2000; ++i)
            echo += (double) out.left[i] * out.left[i];
        EXPECT_LT (before, 1e-6 * echo) << c.seconds;
        EXPECT_GT (echo, 0.1) << c.seconds; // about a quarter of the impulse's energy
    }
}

// Blur lengths of at most 8 samples (Blur 5 at 44.1 kHz) leave the smear off.
TEST (BodeFx, ShortBlurDoesNothing)
{
    const auto in = noise (8192, 11);
    const auto plain = process (FxType::Bode, { { bodeShift, 30 } }, in);
    EXPECT_EQ (process (FxType::Bode, { { bodeShift, 30 }, { bodeBlur, 5 } }, in).left, plain.left);
    EXPECT_NE (process (FxType::Bode, { { bodeShift, 30 }, { bodeBlur, 50 } }, in).left, plain.left);
}

TEST (VocoderFx, BandsSpacedGeometricallyFrom80HzTo12kHz)
{
    const float expected[] = { 80.0f, 425.1f, 2258.5f, 12000.0f };
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR (fx::vocoderBandHz (k, 4), expected[k], 0.1f) << k;
    EXPECT_NEAR (fx::vocoderBandHz (31, 32), 12000.0f, 0.01f);
}

// Both outputs are the same, and once the input stops the envelopes die away to silence: the
// carrier alone never reaches the output.
TEST (VocoderFx, EqualChannelsAndSilenceAfterInput)
{
    auto in = noise (3 * (std::size_t) kRate, 21);
    std::fill (in.left.begin() + (std::ptrdiff_t) kRate / 2, in.left.end(), 0.0f);
    std::fill (in.right.begin() + (std::ptrdiff_t) kRate / 2, in.right.end(), 0.0f);
    const auto out = process (FxType::Vocoder, { { vocoderRelease, 100 } }, in);

    EXPECT_EQ (out.left, out.right);
    const float loud = *std::max_element (out.left.begin(), out.left.begin() + (std::ptrdiff_t) kRate / 2);
    EXPECT_GT (loud, 0.05f);
    const auto tail = std::minmax_element (out.left.end() - (std::ptrdiff_t) kRate / 2, out.left.end());
    EXPECT_LT (std::max (-*tail.first, *tail.second), 1e-6f);
}

// A tone at a band's centre opens that band: the loudest carrier harmonic (note 48, 130.81 Hz)
// lies near it, or an octave higher with Formant +12.
TEST (VocoderFx, ToneOpensItsBandAndFormantMovesCarrierBands)
{
    struct Case
    {
        float shift;
        double bandHz;
    };
    for (const auto& c : { Case { 0, 2258.5 }, Case { 12, 4517.0 }, Case { 0, 425.1 } })
    {
        const double toneHz = c.shift == 0 ? c.bandHz : c.bandHz / 2.0;
        const auto tone = sine (toneHz, 22050);
        const auto out = process (FxType::Vocoder, { { vocoderBands, 4 }, { vocoderShift, c.shift } }, { tone, tone });

        const double carrierHz = 440.0 * std::exp2 ((48.0 - 69.0) / 12.0);
        double loudestHz = 0.0, loudest = 0.0;
        for (int h = 1; h * carrierHz < 16000.0; ++h)
        {
            const double p = powerAt (out.left, 8192, h * carrierHz);
            if (p > loudest)
            {
                loudest = p;
                loudestHz = h * carrierHz;
            }
        }
        EXPECT_NEAR (loudestHz / c.bandHz, 1.0, 0.1) << c.shift << " " << c.bandHz;
    }
}

} // namespace bodeVocoderFxTests

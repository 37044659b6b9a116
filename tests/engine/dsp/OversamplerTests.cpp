#include <gtest/gtest.h>

#include "engine/dsp/Oversampler.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace oversamplerTests
{

using namespace nemra::dsp;

namespace
{

constexpr double kPi = std::numbers::pi;

struct Design
{
    int n;
    double transition;
};

// The stage designs of the oversampler and the distortion effect's.
constexpr Design kDesigns[] = { { 12, 0.03 }, { 6, 0.12 }, { 4, 0.25 }, { 8, 0.06 } };

std::vector<float> sine (double cyclesPerSample, int n)
{
    std::vector<float> v ((std::size_t) n);
    for (int i = 0; i < n; ++i)
        v[(std::size_t) i] = (float) std::cos (2.0 * kPi * cyclesPerSample * i);
    return v;
}

/** Amplitude of the component at a frequency (cycles per sample) over v[from..]. */
double amplitudeAt (const std::vector<float>& v, double cyclesPerSample, std::size_t from)
{
    double c = 0.0, s = 0.0;
    for (std::size_t i = from; i < v.size(); ++i)
    {
        c += v[i] * std::cos (2.0 * kPi * cyclesPerSample * (double) i);
        s += v[i] * std::sin (2.0 * kPi * cyclesPerSample * (double) i);
    }
    return 2.0 * std::hypot (c, s) / (double) (v.size() - from);
}

/** |H| of the decimating filter at a frequency of the input rate, straight from the coefficients:
    0.5 (A_even (z^2) + z^-1 A_odd (z^2)) with first-order allpass sections (c + z^-1) / (1 + c z^-1). */
double decimatorGain (const std::vector<float>& coefficients, double cyclesPerSample)
{
    const std::complex<double> z1 = std::polar (1.0, -2.0 * kPi * cyclesPerSample); // z^-1
    const std::complex<double> z2 = z1 * z1;
    std::complex<double> even = 1.0, odd = 1.0;
    for (std::size_t j = 0; j < coefficients.size(); ++j)
    {
        const double c = coefficients[j];
        (j % 2 == 0 ? even : odd) *= (c + z2) / (1.0 + c * z2);
    }
    return std::abs (0.5 * (even + z1 * odd));
}

double dB (double gain)
{
    return 20.0 * std::log10 (gain);
}

TEST (HalfBandDesign, CoefficientsRiseBetweenZeroAndOne)
{
    EXPECT_TRUE (designHalfBand (0, 0.1).empty());
    EXPECT_TRUE (designHalfBand (-3, 0.1).empty());

    for (const auto& d : kDesigns)
    {
        const auto c = designHalfBand (d.n, d.transition);
        ASSERT_EQ (c.size(), (std::size_t) d.n);
        for (std::size_t i = 0; i < c.size(); ++i)
        {
            EXPECT_GT (c[i], 0.0);
            EXPECT_LT (c[i], 1.0);
            if (i > 0)
            {
                EXPECT_GT (c[i], c[i - 1]);
            }
        }
    }
}

TEST (HalfBandFilter, WithoutCoefficientsDuplicatesAndAverages)
{
    HalfBandFilter f;
    f.prepare (0, 0.1);
    const float in[] = { 1.0f, -2.0f, 4.0f };
    float up[6], down[1];
    f.upsample (in, up, 3);
    EXPECT_EQ (std::vector<float> (up, up + 6), (std::vector<float> { 1, 1, -2, -2, 4, 4 }));
    f.downsample (in, down, 1);
    EXPECT_EQ (down[0], -0.5f);
}

TEST (HalfBandFilter, ConstantConvergesAndLowSinePassesUpAndDownAtUnity)
{
    for (const auto& d : kDesigns)
    {
        SCOPED_TRACE (testing::Message() << d.n << " coefficients, transition " << d.transition);
        HalfBandFilter up, down;
        up.prepare (d.n, d.transition);
        down.prepare (d.n, d.transition);

        const int n = 8192;
        std::vector<float> high ((std::size_t) (2 * n)), out ((std::size_t) n);

        const std::vector<float> dc ((std::size_t) n, 0.7f);
        up.upsample (dc.data(), high.data(), n);
        EXPECT_NEAR (high.back(), 0.7f, 1e-5f);
        down.downsample (high.data(), out.data(), n);
        EXPECT_NEAR (out.back(), 0.7f, 1e-5f);

        up.reset();
        down.reset();
        const auto in = sine (0.05, n); // well below a quarter of the rate
        up.upsample (in.data(), high.data(), n);
        down.downsample (high.data(), out.data(), n);
        EXPECT_NEAR (dB (amplitudeAt (out, 0.05, n / 2)), 0.0, 0.1);
    }
}

/** In the transition band the measured attenuation matches the one the coefficients give; past
    the stop-band edge (a quarter of the rate plus half the transition) it is beyond 100 dB. */
TEST (HalfBandFilter, StopBandAttenuationFollowsTheCoefficients)
{
    for (const auto& d : kDesigns)
    {
        SCOPED_TRACE (testing::Message() << d.n << " coefficients, transition " << d.transition);
        for (const double f : { 0.25 + d.transition / 4.0, 0.25 + d.transition / 2.0 + 0.005 })
        {
            HalfBandFilter down;
            down.prepare (d.n, d.transition);
            const int n = 16384;
            const auto in = sine (f, 2 * n);
            std::vector<float> out ((std::size_t) n);
            down.downsample (in.data(), out.data(), n);

            const double expected = dB (decimatorGain (down.getCoefficients(), f));
            const double measured = dB (amplitudeAt (out, 2.0 * f, n / 2)); // folded to 2 f - 1
            if (expected > -80.0)
            {
                EXPECT_LT (expected, -30.0) << f;
                EXPECT_NEAR (measured, expected, 0.5) << f;
            }
            else
            {
                EXPECT_LT (expected, -100.0) << f;
                EXPECT_LT (measured, -100.0) << f;
            }
        }
    }
}

TEST (Oversampler, StagesDownsampleToTheBaseRate)
{
    const int block = 512;
    for (int stages = 0; stages <= 3; ++stages)
    {
        SCOPED_TRACE (testing::Message() << stages << " stages");
        Oversampler o;
        o.prepare (stages, block);
        const int factor = 1 << stages;
        const int blocks = 16;

        auto render = [&] (double cyclesPerBaseSample)
        {
            const auto in = sine (cyclesPerBaseSample / factor, block * factor * blocks);
            std::vector<float> out ((std::size_t) (block * blocks));
            for (int b = 0; b < blocks; ++b)
                o.downsample (in.data() + b * block * factor, out.data() + b * block, block);
            return out;
        };

        if (stages == 0)
        {
            const auto in = sine (0.1, block);
            std::vector<float> out ((std::size_t) block);
            o.downsample (in.data(), out.data(), block);
            EXPECT_EQ (out, in);
            continue;
        }

        EXPECT_NEAR (dB (amplitudeAt (render (0.02), 0.02, block * blocks / 2)), 0.0, 0.1);
        o.reset();
        // 0.7 of the base rate lies above its Nyquist frequency: it folds to 0.3 and must be gone.
        EXPECT_LT (dB (amplitudeAt (render (0.7), 0.3, block * blocks / 2)), -60.0);
    }
}

} // namespace

// After a signal, silence settles every stage back to exactly zero, so a silent input can be
// skipped without changing a sample.
TEST (Oversampler, SilenceSettlesToAClearState)
{
    Oversampler o;
    o.prepare (3, 64);
    EXPECT_TRUE (o.isClear());

    std::vector<float> in (64 * 8), out (64);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = (float) std::sin (0.01 * (double) i);
    o.downsample (in.data(), out.data(), 64);
    EXPECT_FALSE (o.isClear());

    std::fill (in.begin(), in.end(), 0.0f);
    int blocks = 0;
    while (! o.isClear() && blocks < 10000)
    {
        o.downsample (in.data(), out.data(), 64);
        ++blocks;
    }
    ASSERT_TRUE (o.isClear()) << "the filters never settled";
    o.downsample (in.data(), out.data(), 64);
    for (float v : out)
        EXPECT_EQ (v, 0.0f);
}

// A stereo pair run at once gives bit for bit what each channel gives on its own, at every
// stage count, across blocks and with tiny values that the output state flushes.
TEST (Oversampler, StereoPairMatchesTwoChannels)
{
    for (int stages = 0; stages <= 3; ++stages)
    {
        SCOPED_TRACE (testing::Message() << stages << " stages");
        Oversampler pairL, pairR, soloL, soloR;
        for (auto* o : { &pairL, &pairR, &soloL, &soloR })
            o->prepare (stages, 64);

        const int n = 37; // odd, shorter than the prepared block
        std::vector<float> inL ((std::size_t) (n << stages)), inR (inL.size());
        std::vector<float> outL ((std::size_t) n), outR (outL.size()), expectL (outL.size()), expectR (outL.size());
        for (int block = 0; block < 6; ++block)
        {
            const float scale = block == 5 ? 1.0e-30f : 1.0f;
            for (std::size_t i = 0; i < inL.size(); ++i)
            {
                inL[i] = scale * (float) std::sin (0.37 * (double) (i + 1) * (block + 1));
                inR[i] = scale * (float) std::cos (0.11 * (double) i * (block + 2));
            }
            Oversampler::downsamplePair (pairL, pairR, inL.data(), inR.data(), outL.data(), outR.data(), n);
            soloL.downsample (inL.data(), expectL.data(), n);
            soloR.downsample (inR.data(), expectR.data(), n);
            ASSERT_EQ (outL, expectL) << block;
            ASSERT_EQ (outR, expectR) << block;
            ASSERT_EQ (pairL.isClear(), soloL.isClear());
        }
    }
}

} // namespace oversamplerTests

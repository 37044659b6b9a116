/*
 * Checks a real FFT, a biquad coefficient designer and a waveshaping table against values from
 * theory, symmetry or stored numbers. The FFT tests push signals through the forward transform and
 * back, or compare single bins with hand-derived sums. The biquad tests turn designed coefficients
 * into a gain in dB and compare it at chosen frequencies, then confirm that out-of-range
 * parameters act like the limit itself. The table tests combine direct reads of grid points with
 * the clamped, interpolating lookup, so storage layout and lookup are checked against each other.
 */
#include "engine/filter/BiquadDesign.h"
#include "engine/dsp/RealFft.h"
#include "engine/dsp/ShaperTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace realFftTests
{

using namespace nemra::dsp;

namespace
{

// The order is the smallest power of two that holds n samples: 1000 and 1024 both need 2^10, while
// 1025 already needs 2^11. Sizes of zero or below give order 0 instead of failing.
TEST(RealFft, OrderForSize)
{
    const struct { int n, order; } cases[] = { { -5, 0 }, { 0, 0 }, { 1, 0 }, { 2, 1 }, { 3, 2 },
                                               { 1000, 10 }, { 1024, 10 }, { 1025, 11 } };
    for (const auto& c : cases)
        EXPECT_EQ(RealFft::orderForSize(c.n), c.order) << "n = " << c.n;
}

TEST(RealFft, InverseOfForwardReturnsInput)
{
    // Order 0 is the one-sample transform, the edge case where n / 2 is 0 and a single bin holds
    // everything.
    for (const int order : { 0, 1, 5, 11, 12 })
    {
        RealFft fft(order);
        const int n = 1 << order;
        ASSERT_EQ(fft.size(), n);

        // The input stays within -1 to 1, so a sample the inverse fails to write keeps its 99 and
        // is caught.
        std::vector<float> input((size_t) n), output((size_t) n, 99.0f);
        unsigned x = 12345;
        for (auto& s : input)
        {
            // A xorshift generator gives the same noise on each run. Its state must start
            // non-zero, since zero would only ever produce zero.
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            // The shift keeps 24 bits, which a float holds exactly; scaling by 2^-23 gives 0 to
            // just under 2, and subtracting 1 gives -1 to just under 1.
            s = (float) (x >> 8) * 0x1p-23f - 1.0f;
        }
        std::vector<RealFft::Complex> bins((size_t) n / 2 + 1);
        // The return value is the index of the last bin, n / 2, so the caller's array needs one
        // element more than that.
        EXPECT_EQ(fft.forward(input.data(), bins.data()), n / 2);
        fft.inverse(bins.data(), output.data());
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(output[(size_t) i], input[(size_t) i], 1e-5f) << "order " << order << " sample " << i;
    }
}

// The forward transform is a plain sum, so 256 ones give 256 in bin 0. The division by the size
// therefore has to happen in the inverse for the round trip to return 1.
TEST(RealFft, ConstantLandsInBinZeroUnscaled)
{
    RealFft fft(8);
    const int n = 256;
    std::vector<float> ones((size_t) n, 1.0f), back((size_t) n);
    std::vector<RealFft::Complex> bins((size_t) n / 2 + 1);
    fft.forward(ones.data(), bins.data());
    EXPECT_NEAR(bins[0].real(), (float) n, 1e-3f);
    EXPECT_NEAR(bins[0].imag(), 0.0f, 1e-3f);
    for (int k = 1; k <= n / 2; ++k)
        ASSERT_LT(std::abs(bins[(size_t) k]), 1e-3f) << "bin " << k;

    fft.inverse(bins.data(), back.data());
    for (float s : back)
        ASSERT_NEAR(s, 1.0f, 1e-5f);
}

TEST(RealFft, ComplexLayoutOfCosineAndSine)
{
    // cos gives (N/2, 0) in its bin, sin gives (0, -N/2); the Nyquist bin is real.
    RealFft fft(10);
    const int n = 1024;
    const int bin = 37;
    std::vector<float> signal((size_t) n);
    std::vector<RealFft::Complex> bins((size_t) n / 2 + 1);

    // Three components that each complete whole cycles in the block, so none leaks into
    // neighbouring bins: a cosine at bin 37, a half-amplitude sine at bin 74 and an alternating
    // sign at the Nyquist bin.
    for (int i = 0; i < n; ++i)
        signal[(size_t) i] = (float) (std::cos(2.0 * std::numbers::pi * bin * i / n)
                                      + 0.5 * std::sin(2.0 * std::numbers::pi * 2 * bin * i / n)
                                      + 0.25 * ((i & 1) ? -1.0 : 1.0));
    fft.forward(signal.data(), bins.data());

    for (int k = 0; k <= n / 2; ++k)
    {
        // A sinusoid shares its energy with a mirrored negative frequency, so amplitude 0.5 gives
        // 0.5 * 512 = 256, or n / 4. The Nyquist component has no mirror, so 0.25 * 1024 gives n /
        // 4 as well.
        RealFft::Complex expected {};
        if (k == bin)
            expected = { n / 2.0f, 0.0f };
        else if (k == 2 * bin)
            expected = { 0.0f, -n / 4.0f };
        else if (k == n / 2)
            expected = { n / 4.0f, 0.0f };
        ASSERT_NEAR(bins[(size_t) k].real(), expected.real(), 2e-3f) << "bin " << k;
        ASSERT_NEAR(bins[(size_t) k].imag(), expected.imag(), 2e-3f) << "bin " << k;
    }
}

// Magnitude response in dB of a biquad at frequency f.
double responseDb(const BiquadCoeffs& c, double f, double fs)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * f / fs);
    const std::complex<double> z2 = z1 * z1;
    // The leading 1 in the denominator means the coefficients are already divided by a0, and a1
    // and a2 carry the sign they have in the transfer function.
    const auto h = ((double) c.b0 + (double) c.b1 * z1 + (double) c.b2 * z2) / (1.0 + (double) c.a1 * z1 + (double) c.a2 * z2);
    return 20.0 * std::log10(std::abs(h));
}

TEST(DesignBiquad, ResponsesAtTellingFrequencies)
{
    constexpr float fs = 48000.0f;
    // The 10 kHz low-pass value follows from bilinear warping: tan(pi * 10 / 48) / tan(pi * 1 /
    // 48) is about 11.71, and 40 log10 of that is 42.74 dB. Shelves reach half their dB gain at
    // their own frequency. The notch accepts -200 to -40 dB, because coefficient rounding decides
    // its depth. Types 8 and -1 name no filter and must stay flat despite the 12 dB gain.
    const struct
    {
        int type;
        float frequency, q, gainDb;
        double probe, expectedDb, tolerance;
    } cases[] = {
        { biquadLowPass, 1000, 0.7071f, 0, 1000, -3.01, 0.02 },
        { biquadLowPass, 1000, 0.7071f, 0, 20, 0.0, 0.01 },
        { biquadLowPass, 1000, 0.7071f, 0, 10000, -42.738, 0.01 }, // Butterworth at the prewarped frequency
        { biquadHighPass, 1000, 0.7071f, 0, 1000, -3.01, 0.02 },
        { biquadHighPass, 1000, 0.7071f, 0, 15000, 0.0, 0.05 },
        { biquadBandPass, 2000, 4.0f, 0, 2000, 0.0, 0.01 },
        { biquadBandPass, 2000, 4.0f, 0, 200, -32.007, 0.01 },
        { biquadNotch, 2000, 1.0f, 0, 2000, -120.0, 80.0 },
        { biquadNotch, 2000, 1.0f, 0, 20, 0.0, 0.01 },
        { biquadPeak, 1000, 1.0f, 6.0f, 1000, 6.0, 0.01 },
        { biquadPeak, 1000, 1.0f, -9.0f, 1000, -9.0, 0.01 },
        { biquadPeak, 1000, 1.0f, 6.0f, 20, 0.0, 0.02 },
        { biquadLowShelf, 500, 0.7071f, 6.0f, 10, 6.0, 0.02 },
        { biquadLowShelf, 500, 0.7071f, 6.0f, 500, 3.0, 0.05 },
        { biquadLowShelf, 500, 0.7071f, 6.0f, 20000, 0.0, 0.02 },
        { biquadHighShelf, 2000, 0.7071f, -8.0f, 23000, -8.0, 0.05 },
        { biquadHighShelf, 2000, 0.7071f, -8.0f, 2000, -4.0, 0.05 },
        { biquadHighShelf, 2000, 0.7071f, -8.0f, 20, 0.0, 0.02 },
        { biquadAllPass, 1000, 0.7071f, 0, 100, 0.0, 1e-4 },
        { biquadAllPass, 1000, 0.7071f, 0, 1000, 0.0, 1e-4 },
        { biquadAllPass, 1000, 0.7071f, 0, 9000, 0.0, 1e-4 },
        { 8, 1000, 0.7071f, 12.0f, 1000, 0.0, 1e-9 },
        { -1, 1000, 0.7071f, 12.0f, 5000, 0.0, 1e-9 },
    };
    for (const auto& c : cases)
    {
        BiquadCoeffs coeffs;
        designBiquad(coeffs, c.type, c.frequency, c.q, c.gainDb, fs);
        EXPECT_NEAR(responseDb(coeffs, c.probe, fs), c.expectedDb, c.tolerance)
            << "type " << c.type << " probe " << c.probe;
    }
}

TEST(DesignBiquad, LimitsAndFlatPeak)
{
    // Exact comparison is intended: a limited parameter must lead to the very same arithmetic as
    // the limit value.
    auto same = [](const BiquadCoeffs& a, const BiquadCoeffs& b)
    { return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2; };
    BiquadCoeffs a, b;

    designBiquad(a, biquadLowPass, 0.0f, 0.7f, 0.0f, 44100.0f);
    designBiquad(b, biquadLowPass, 5.0f, 0.7f, 0.0f, 44100.0f);
    EXPECT_TRUE(same(a, b)) << "frequency below 5 Hz";

    designBiquad(a, biquadLowPass, 30000.0f, 0.7f, 0.0f, 44100.0f);
    designBiquad(b, biquadLowPass, 0.49f * 44100.0f, 0.7f, 0.0f, 44100.0f);
    EXPECT_TRUE(same(a, b)) << "frequency above 0.49 fs";

    designBiquad(a, biquadBandPass, 1000.0f, 0.0f, 0.0f, 44100.0f);
    designBiquad(b, biquadBandPass, 1000.0f, 0.025f, 0.0f, 44100.0f);
    EXPECT_TRUE(same(a, b)) << "q below 0.025";

    // At 0 dB the numerator equals the denominator, so poles and zeros cancel and the signal
    // passes unchanged.
    designBiquad(a, biquadPeak, 1000.0f, 2.0f, 0.0f, 44100.0f);
    EXPECT_FLOAT_EQ(a.b0, 1.0f);
    EXPECT_FLOAT_EQ(a.b1, a.a1);
    EXPECT_FLOAT_EQ(a.b2, a.a2);
}

// Table value of curve t, amount row, grid point k.
float point(int t, int row, int k)
{
    // Curves are outermost, then amount rows, then points along x. Nothing is clamped here, so
    // callers must keep all three indices in range.
    return shaperTable()[((size_t) t * shaperAmountCount + (size_t) row) * shaperPointCount + (size_t) k];
}

TEST(ShaperTable, MeetsTellingValues)
{
    const float xs[5] = { -1.0f, -0.5f, 0.0f, 0.5f, 1.0f };
    const float amounts[3] = { 0.0f, 0.5f, 1.0f };
    // Indexed by type, amount, then x. With a tolerance of 1e-6, a change in even the fourth
    // decimal of a table value fails.
    const float expected[8][3][5] = {
        { { -0.8194f, -0.5f, 0, 0.5f, 0.8193f }, { -0.9524f, -0.6555f, 0, 0.6555f, 0.9522f }, { -1.2682f, -1.0951f, 0, 1.0951f, 1.2679f } },
        { { -0.9699f, -0.5f, 0, 0.5f, 0.9698f }, { -0.924f, -0.8954f, -0.0001f, 0.8954f, 0.9237f }, { -0.9797f, -0.9718f, -0.0015f, 0.9718f, 0.9794f } },
        { { -0.906f, -0.5262f, 0, 0.5033f, 0.8254f }, { -0.6795f, -0.6793f, 0, 0.5694f, 0.5694f }, { -0.6795f, -0.6793f, 0, 0.5694f, 0.5694f } },
        { { -0.8894f, -0.4949f, 0, 0.4949f, 0.8893f }, { -0.9728f, -0.902f, -0.0732f, 0.902f, 0.9725f }, { -0.9817f, -0.9736f, -0.1335f, 0.9736f, 0.9814f } },
        { { -0.7809f, -0.5335f, 0, 0.5256f, 0.7355f }, { -0.9992f, -0.999f, 0, 0.8174f, 0.7423f }, { -0.9992f, -0.999f, 0, 0.6314f, 0.4781f } },
        { { -0.9699f, -0.5f, 0, 0.5f, 0.9698f }, { -0.9921f, -0.8776f, 0, 0.8776f, 0.9919f }, { -0.9927f, -0.8881f, 0, 0.8881f, 0.9925f } },
        { { -0.9699f, -0.5f, 0, 0.5f, 0.9698f }, { -0.9986f, -0.8407f, 0, 0.8407f, 0.9984f }, { -0.9988f, -0.8756f, 0, 0.8756f, 0.9985f } },
        { { -0.8592f, -0.5f, 0, 0.5f, 0.8591f }, { -0.9992f, -0.999f, 0, 0.999f, 0.999f }, { -0.9992f, -0.999f, 0, 0.999f, 0.999f } },
    };
    for (int t = 0; t < 8; ++t)
        for (int a = 0; a < 3; ++a)
            for (int i = 0; i < 5; ++i)
                EXPECT_NEAR(shaperTableLookup(t, xs[i], amounts[a]), expected[t][a][i], 1e-6f)
                    << "type " << t << " amount " << amounts[a] << " x " << xs[i];
}

TEST(ShaperTable, CurvesKeepTheirCharacter)
{

    for (int t = 0; t < shaperCurveCount; ++t)
    {
        for (int row = 0; row < shaperAmountCount; ++row)
        {
            for (int k = 0; k < shaperPointCount; ++k)
            {
                ASSERT_TRUE(std::isfinite(point(t, row, k)));
            }
            if (t == 4)
                continue; // folds back
            for (int k = 1; k < shaperPointCount; ++k)
            {
                // Equal neighbours are allowed because saturated curves run flat.
                ASSERT_GE(point(t, row, k), point(t, row, k - 1)) << "type " << t << " row " << row << " point " << k;
            }
        }
        // Drive rises with the amount: the output at x = 0.25 never falls from row to row.
        if (t != 4)
        {
            for (int row = 1; row < shaperAmountCount; ++row)
            {
                // Point 80 is x = (80 - 64) / 64 = 0.25, as x = 0 sits at point 64.
                ASSERT_GE(point(t, row, 80), point(t, row - 1, 80)) << "type " << t << " row " << row;
            }
        }
    }
    // Type 4 folds back above x = 0.5 at full amount.
    EXPECT_LT(shaperTableLookup(4, 1.0f, 1.0f), shaperTableLookup(4, 0.7f, 1.0f));
}

TEST(ShaperTable, LookupClampsAndInterpolates)
{
    // Out-of-range arguments clamp (NaN reads as 0).
    EXPECT_EQ(shaperTableLookup(-3, 0.5f, 0.5f), shaperTableLookup(0, 0.5f, 0.5f));
    EXPECT_EQ(shaperTableLookup(12, 0.5f, 0.5f), shaperTableLookup(7, 0.5f, 0.5f));
    EXPECT_EQ(shaperTableLookup(1, 7.0f, 0.5f), shaperTableLookup(1, 1.0f, 0.5f));
    EXPECT_EQ(shaperTableLookup(1, -7.0f, 0.5f), shaperTableLookup(1, -1.0f, 0.5f));
    EXPECT_EQ(shaperTableLookup(1, 0.5f, 3.0f), shaperTableLookup(1, 0.5f, 1.0f));
    EXPECT_EQ(shaperTableLookup(1, 0.5f, -3.0f), shaperTableLookup(1, 0.5f, 0.0f));
    // NaN fails every ordered comparison, so an ordinary clamp can let it through to the index
    // calculation. Equality also proves the result is not NaN, which never equals itself.
    EXPECT_EQ(shaperTableLookup(1, std::nanf(""), std::nanf("")), shaperTableLookup(1, 0.0f, 0.0f));

    // Between grid points and amount rows the lookup is linear in each direction.
    const float x = (80.25f - 64.0f) / 64.0f; // a quarter of the way from point 80 to 81
    const float amount = 0.0125f;             // a quarter of the way from row 1 (0.01) to row 2 (0.02)
    auto lerp = [](float a, float b, float f) { return a + f * (b - a); };
    // Interpolates along x within each row first, then between the two rows. The weights agree: x
    // lands at position 80.25, and 0.0125 / 0.01 = 1.25 lands a quarter past row 1.
    const float expected = lerp(lerp(point(6, 1, 80), point(6, 1, 81), 0.25f), lerp(point(6, 2, 80), point(6, 2, 81), 0.25f), 0.25f);
    EXPECT_NEAR(shaperTableLookup(6, x, amount), expected, 1e-6f);
}

} // namespace

} // namespace realFftTests

/*
 * Checks the built-in wavetables by name, waveform and spectrum. Tables come from getWavetable,
 * which hands out shared cached objects, or from generate, which builds a fresh one; the tests
 * compare pointers to tell the two apart and compare frames to show that the content agrees. Shape
 * checks copy one 2048-sample frame out with frameOf and, where the spectrum matters, pass it on
 * to harmonics. The last test bypasses the names and drives the spectral builder and the
 * normaliser directly.
 */
#include "engine/sample/BuiltinWavetables.h"

#include "engine/dsp/RealFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <set>

namespace nemra::dsp::builtin
{
namespace builtinWavetablesTests
{
namespace
{

constexpr double kPi = 3.14159265358979323846;

const std::vector<std::string> kExpectedNames {
    "Basic Shapes", "Warm Saw", "PWM Sweep", "Sync Saw", "Sync Square", "Harmonic Build", "Saw Harmonics",
    "Square Harmonics", "Odd Even", "Organ Drawbars", "Vowels", "Choir", "FM Bell", "FM Keys", "FM Growl",
    "Sine Fold", "Digital Steps", "Comb Saw", "Reese Phase", "Glass", "Metallic", "Breath", "Pluck Decay",
    "Growl Formant", "Sub Sine",
};

// Copies the frame, so the result stays valid after a temporary table pointer is gone. f must lie
// in 0 to frameCount - 1.
std::vector<float> frameOf (const Wavetable& table, int f)
{
    return { table.frame (f), table.frame (f) + Wavetable::frameSize };
}

// Harmonic magnitudes of one frame (amplitude units).
std::vector<float> harmonics (const std::vector<float>& frame)
{
    // Order 11 means 2^11 = 2048 samples in and 1025 bins out, from DC to bin 1024. In an
    // unnormalised transform a sine of amplitude A fills its bin with 1024 * A, hence the division
    // below.
    RealFft fft (11);
    std::vector<RealFft::Complex> bins (1025);
    fft.forward (frame.data(), bins.data());
    std::vector<float> out (bins.size());
    for (size_t i = 0; i < bins.size(); ++i)
        out[i] = std::abs (bins[i]) / 1024.0f;
    return out;
}

TEST (BuiltinWavetables, NamesAreTheTwentyFive)
{
    EXPECT_EQ (names(), kExpectedNames);
    // A set drops duplicates, so a size of 25 proves the expected names distinct.
    EXPECT_EQ (std::set<std::string> (kExpectedNames.begin(), kExpectedNames.end()).size(), 25u);
}

TEST (BuiltinWavetables, EveryTableHas64NormalisedZeroMeanFrames)
{
    for (const auto& name : kExpectedNames)
    {
        auto table = getWavetable (name);
        ASSERT_NE (table, nullptr) << name;
        EXPECT_EQ (table->name, name);
        ASSERT_EQ (table->frameCount, 64) << name;
        EXPECT_NEAR (table->peak, 0.97f, 1e-6f) << name;
        for (int f = 0; f < 64; ++f)
        {
            const auto frame = frameOf (*table, f);
            double sum = 0.0;
            float peak = 0.0f;
            for (float v : frame)
            {
                ASSERT_TRUE (std::isfinite (v)) << name;
                sum += v;
                peak = std::max (peak, std::abs (v));
            }
            // The peak is measured per frame: a quiet frame beside a loud one would fail here even
            // though the table's own peak is right.
            EXPECT_NEAR (peak, 0.97f, 1e-6f) << name << " frame " << f;
            EXPECT_NEAR (sum / 2048.0, 0.0, 1e-6) << name << " frame " << f;
        }
    }
}

TEST (BuiltinWavetables, UnknownNamesGiveNothingAndTablesAreShared)
{
    // Lookup is exact: a change of case, a trailing space or a prefix is enough to miss.
    for (const char* name : { "warm saw", "WARM SAW", "Warm saw", "", "Warm Saw ", "nemra:Warm Saw", "Default" })
        EXPECT_EQ (getWavetable (name), nullptr) << name;
    EXPECT_EQ (generate ("Sub sine"), nullptr);

    auto first = getWavetable ("Warm Saw");
    EXPECT_EQ (getWavetable ("Warm Saw"), first);
    EXPECT_NE (generate ("Warm Saw"), first);   // fresh build, same content
    EXPECT_EQ (generate ("Warm Saw")->frames, first->frames);
}

TEST (BuiltinWavetables, ReleasingDropsOnlyTablesNobodyHolds)
{
    const auto held = getWavetable ("Warm Saw");
    // The returned shared_ptr is a temporary that dies with this statement, so the weak pointer
    // can only stay alive through the cache.
    const std::weak_ptr<const Wavetable> unheld = getWavetable ("Sub Sine");
    ASSERT_FALSE (unheld.expired()); // kept by the cache alone

    releaseUnusedWavetables();
    EXPECT_EQ (getWavetable ("Warm Saw"), held);
    EXPECT_TRUE (unheld.expired());
    const auto again = getWavetable ("Sub Sine");
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (again->frames, generate ("Sub Sine")->frames);
    EXPECT_EQ (getWavetable ("Sub Sine"), again); // kept again
}

TEST (BuiltinWavetables, RecipeShapes)
{
    // "Sub Sine" and "Harmonic Build" start as a pure sine starting at 0.
    for (const char* name : { "Sub Sine", "Harmonic Build", "Basic Shapes" })
    {
        const auto frame = frameOf (*getWavetable (name), 0);
        for (int k = 0; k < 2048; k += 17)
            EXPECT_NEAR (frame[static_cast<size_t> (k)], 0.97 * std::sin (2.0 * kPi * k / 2048.0), 1e-4) << name << " " << k;
    }

    // "Harmonic Build" ends with harmonics 1..48 at 1/i and nothing above.
    const auto build = harmonics (frameOf (*getWavetable ("Harmonic Build"), 63));
    // Dividing by harmonic 1 cancels the gain that normalisation applied to the frame.
    for (int i = 2; i <= 48; ++i)
        EXPECT_NEAR (build[static_cast<size_t> (i)] / build[1], 1.0 / i, 1e-4) << i;
    for (int i = 49; i < 1024; i += 7)
        EXPECT_LT (build[static_cast<size_t> (i)], 1e-5f) << i;

    // "Digital Steps" ends as a five-level staircase (-1, -0.5, 0, 0.5, 1 before normalisation).
    const auto steps = frameOf (*getWavetable ("Digital Steps"), 63);
    // Sample 512 is a quarter cycle, the crest. Sample 180 has sin = 0.525 and lies on the 0.5
    // step, as do 150 (0.44) and 210 (0.60); 1868 and 1536 mirror 180 and 512 in the negative
    // half.
    const float top = steps[512];
    EXPECT_GT (top, 0.85f);
    EXPECT_NEAR (steps[0], 0.0f, 0.02f);
    EXPECT_NEAR (steps[180], 0.5f * top, 0.03f);
    EXPECT_NEAR (steps[150], steps[210], 0.03f);
    EXPECT_NEAR (steps[2048 - 180], -0.5f * top, 0.03f);
    EXPECT_NEAR (steps[1536], -top, 0.03f);

    // "Basic Shapes" ends as the 25 % pulse: high for the first quarter only.
    const auto pulse = frameOf (*getWavetable ("Basic Shapes"), 63);
    // An ideal zero-mean 25 % pulse scaled to 0.97 falls to -0.32, a swing of 1.29. The bound is
    // 1.09, which leaves room for ripple.
    EXPECT_GT (pulse[256] - pulse[1024], 1.5f * 0.97f * 0.75f);
    EXPECT_NEAR (pulse[1024], pulse[1800], 0.05f);
}

TEST (BuiltinWavetables, TimeDomainTablesAreBandLimitedWithTaper)
{
    // "PWM Sweep" frame 0 is a square: odd harmonics at 1/i, tapered above 760.
    const auto square = harmonics (frameOf (*getWavetable ("PWM Sweep"), 0));
    for (int i : { 3, 101, 501, 759 })
        EXPECT_NEAR (square[static_cast<size_t> (i)] / square[1], 1.0 / i, 0.02 / i) << i;
    for (int i : { 801, 901, 1001 })
    {
        // A raised cosine from 1 at harmonic 760 to 0 at 1024: 801 keeps 0.94 of its level, 901
        // keeps 0.45 and 1001 about 0.02.
        const double taper = 0.5 + 0.5 * std::cos (kPi * (i - 760) / 264.0);
        EXPECT_NEAR (square[static_cast<size_t> (i)] / square[1], taper / i, 0.05 / i) << i;
    }
    EXPECT_LT (square[1024], 1e-6f);
}

TEST (BuiltinWavetables, SpectralBuilderPhaseConventionAndNormalisation)
{
    auto table = buildSpectralTable ("Test", [] (double t, HarmonicArray& a, HarmonicArray& phase)
    {
        a[1] = t < 0.5 ? 1.0 : -1.0;
        phase[1] = kPi / 2.0;   // a cosine
        a[1023] = 0.001;        // tapered, but present
    }, 2);
    ASSERT_EQ (table->frameCount, 2);
    EXPECT_NEAR (table->frames[0], 0.97f, 1e-3f);
    // Frames lie back to back, so index 2048 is the first sample of frame 1. The negative sign
    // shows that normalising scales by the absolute peak and does not flip the frame.
    EXPECT_NEAR (table->frames[2048], -0.97f, 1e-3f);

    std::vector<float> constant (2048, 0.25f);
    // With true the mean is removed first, which leaves a peak of zero; the result must be exact
    // silence, not a division by zero.
    normaliseFrames (constant.data(), true);
    for (float v : constant)
        ASSERT_EQ (v, 0.0f);
    std::vector<float> offset (2048, -0.25f);
    // With false the offset stays and is scaled by 0.97 / 0.25 = 3.88, sign included.
    normaliseFrames (offset.data(), false);
    EXPECT_FLOAT_EQ (offset[5], -0.97f);
}

} // namespace
} // namespace builtinWavetablesTests
} // namespace nemra::dsp::builtin

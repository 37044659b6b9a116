#include <gtest/gtest.h>

#include "engine/osc/VaOscillator.h"
#include "engine/sample/Wavetable.h"
#include "model/ParamTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace vaOscillatorTests
{

using namespace nemra::dsp;

namespace
{

constexpr double twoPi = 6.283185307179586;
constexpr float rate = 88200.0f;

// Amplitude of sine harmonic n in one cycle of samples.
double sineHarmonic(const std::vector<float>& cycle, int n)
{
    double sum = 0.0;
    const double size = (double) cycle.size();
    for (size_t k = 0; k < cycle.size(); ++k)
        sum += cycle[k] * std::sin(twoPi * n * (double) k / size);
    return 2.0 * sum / size;
}

struct Output
{
    std::vector<float> left, right, mono;
};

// A fresh oscillator started at phase 0 without random phase, rendered in blocks of 64.
Output renderVa(const OscRenderSettings& settings, const VaSettings& va, int n, bool withMono = true)
{
    VaOscillator osc;
    osc.sampleRate = rate;
    osc.start(settings, 0.0f, 0.0f, 1234);
    Output out { std::vector<float>((size_t) n), std::vector<float>((size_t) n), std::vector<float>((size_t) n) };
    for (int i = 0; i < n; i += 64)
    {
        const int count = std::min(64, n - i);
        osc.render(settings, va, out.left.data() + i, out.right.data() + i, withMono ? out.mono.data() + i : nullptr,
                   count);
    }
    return out;
}

float peakOf(const float* x, int n)
{
    float p = 0.0f;
    for (int i = 0; i < n; ++i)
        p = std::max(p, std::abs(x[i]));
    return p;
}

OscRenderSettings noteSettings(float hz)
{
    OscRenderSettings s;
    s.increment = hz / rate;
    s.level = 1.0f;
    return s;
}

} // namespace

// One normalised one-frame table per "Wave" choice; indexes outside 0..48 clamp.
TEST(VaOscillator, WaveSet)
{
    ensureVaWaveTables();
    const auto& tables = vaWaveTables();
    ASSERT_EQ((int) tables.size(), 49);

    const nemra::ParamSpec* waveSpec = nullptr;
    for (const auto& spec : nemra::oscParamSpecs)
        if (std::strcmp(spec.id, "vaWave") == 0)
            waveSpec = &spec;
    ASSERT_NE(waveSpec, nullptr);
    EXPECT_EQ(waveSpec->numChoices, (int) tables.size());

    for (int i = 0; i < 49; ++i)
    {
        SCOPED_TRACE(i);
        ASSERT_NE(tables[(size_t) i], nullptr);
        EXPECT_EQ(tables[(size_t) i]->name, "VA wave");
        EXPECT_EQ(tables[(size_t) i]->frameCount, 1);
        EXPECT_FALSE(tables[(size_t) i]->levels.empty());
        EXPECT_NEAR(peakOf(tables[(size_t) i]->frame(0), Wavetable::frameSize), 1.0f, 1e-6f);
    }
    EXPECT_EQ(vaWaveTable(-5), tables[0]);
    EXPECT_EQ(vaWaveTable(99), tables[48]);
}

// Additive recipes give their harmonic amplitudes; anything outside 0..47 is "Siren 2".
TEST(VaOscillator, WaveRecipes)
{
    const struct
    {
        int index;
        int harmonic;
        double amplitude;
    } cases[] = {
        { 25, 1, 1.0 }, { 25, 2, 0.8 }, { 25, 4, 0.5 }, { 25, 5, 0.0 }, { 25, 8, 0.3 }, { 25, 9, 0.0 }, // "Organ 1"
        { 9, 2, 0.0 },  { 9, 3, std::pow(3.0, -1.3) },                                                  // "Bass 3"
        { 10, 2, 0.75 }, { 10, 5, 0.0 }, { 10, 6, 1.0 / 6.0 },                                          // "Bass 4"
        { 18, 1, 0.35 }, { 18, 3, 0.8 },                                                                // "Reed"
        { 19, 49, 0.0 }, { 19, 3, 0.4 * std::pow(3.0, -0.7) },                                          // "Buzz"
        { 48, 1, 1.0 }, { 48, 3, 0.5 }, { 48, 5, 0.3 }, { 48, 2, 0.0 },                                 // "Siren 2"
        { 60, 3, 0.5 }, { -1, 5, 0.3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "wave " << c.index << " harmonic " << c.harmonic);
        EXPECT_NEAR(sineHarmonic(generateVaWave(c.index), c.harmonic), c.amplitude, 1e-4);
    }

    // Phase shapes: "Triangle" peaks at a quarter, "Robot 1" holds five levels, "Parabola 4"
    // is silent in its second half.
    const auto triangle = generateVaWave(1);
    EXPECT_FLOAT_EQ(triangle[512], 1.0f);
    EXPECT_FLOAT_EQ(triangle[1536], -1.0f);
    for (float v : generateVaWave(36))
        EXPECT_EQ(v * 2.0f, std::round(v * 2.0f));
    const auto parabola = generateVaWave(6);
    EXPECT_EQ(peakOf(parabola.data() + 1024, 1024), 0.0f);
    EXPECT_FLOAT_EQ(parabola[512], 1.0f);
}

TEST(VaOscillator, SineTable)
{
    const auto& sine = sineTable();
    ASSERT_EQ(sine.size(), 4097u);
    EXPECT_EQ(sine[0], 0.0f);
    EXPECT_FLOAT_EQ(sine[1024], 1.0f);
    EXPECT_FLOAT_EQ(sine[3072], -1.0f);
    EXPECT_NEAR(sine[4096], 0.0f, 1e-6f);
}

TEST(VaOscillator, ModulatorRatios)
{
    const struct
    {
        int mode;
        float b;
        double ratio;
    } cases[] = {
        { 5, 0.45f, 1.5 * (1.0 + 19.7 * 0.000298) }, // "Hard FM": 1.50881
        { 5, 0.0f, 0.5 },
        { 5, 0.03f, 0.5 },                           // still on the exact step
        { 5, 0.0999f, 0.5 * (1.0 + 69.6 * 0.000298) },
        { 5, 1.0f, 6.0 },
        { 5, 2.0f, 6.0 },
        { 2, 0.5f, 4.0 },                            // "FM" 2^(4B)
        { 3, 1.0f, 64.0 },                           // "AM Sync" 2^(6B)
        { 0, 0.7f, 1.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " B " << c.b);
        EXPECT_NEAR(vaModulatorRatio(c.mode, c.b), c.ratio, 2e-5);
    }
    EXPECT_NEAR(vaModulatorRatio(5, 0.45f), 1.50881, 1e-5);
}

// Every mode plays a finite, audible, bounded signal, identical on left, right and mono for
// a centred single voice, and the same whether or not mono is asked for.
TEST(VaOscillator, EveryModePlays)
{
    for (int mode = 0; mode < 7; ++mode)
    {
        SCOPED_TRACE(mode);
        auto settings = noteSettings(220.0f);
        VaSettings va;
        va.mode = mode;
        va.ctrlA = 0.4f;
        va.ctrlB = 0.3f;
        va.noteHz = 220.0f;
        const auto out = renderVa(settings, va, 8192);
        for (float v : out.left)
            ASSERT_TRUE(std::isfinite(v));
        const float peak = peakOf(out.left.data() + 4096, 4096);
        EXPECT_GT(peak, 0.01f);
        EXPECT_LT(peak, 4.0f);
        EXPECT_EQ(out.left, out.mono);
        EXPECT_EQ(out.left, out.right);
        EXPECT_EQ(renderVa(settings, va, 8192, false).left, out.left);
    }
}

// "Wave Mix" 1 on "Classic" plays the selected wave alone: the "Sine" wave from phase 0 is
// -1.522 sin.
TEST(VaOscillator, WaveMixPlaysTheWave)
{
    auto settings = noteSettings(441.0f);
    VaSettings va;
    va.waveMix = 1.0f;
    const auto out = renderVa(settings, va, 1000);
    for (int i = 0; i < 1000; ++i)
        ASSERT_NEAR(out.mono[(size_t) i], -1.522 * std::sin(twoPi * i * 441.0 / rate), 2e-4) << i;
}

TEST(VaOscillator, SilentSettings)
{
    auto settings = noteSettings(220.0f);

    // "Classic" with "Ctrl A" 1 and "Ctrl B" 0: the saw part is scaled away and there is no pulse.
    VaSettings classic;
    classic.ctrlA = 1.0f;
    classic.ctrlB = 0.0f;
    EXPECT_EQ(peakOf(renderVa(settings, classic, 4096).mono.data(), 4096), 0.0f);

    // "Saw PWM" with "Ctrl B" 1 holds -1, which the DC blocker decays to silence.
    VaSettings pwm;
    pwm.mode = 4;
    pwm.ctrlB = 1.0f;
    const auto out = renderVa(settings, pwm, 60000);
    EXPECT_GT(peakOf(out.mono.data(), 64), 1.0f);
    EXPECT_LT(peakOf(out.mono.data() + 59000, 1000), 1e-6f);
}

// Unison counts clamp to 1..16: 20 voices render exactly what 16 do, 0 what 1 does.
TEST(VaOscillator, UnisonClamps)
{
    VaSettings va;
    va.mode = 0;
    auto settings = noteSettings(220.0f);
    settings.detune = 0.5f;

    const auto render = [&](int count)
    {
        settings.unisonCount = count;
        return renderVa(settings, va, 2048).left;
    };
    EXPECT_EQ(render(20), render(16));
    EXPECT_NE(render(15), render(16));
    EXPECT_EQ(render(0), render(1));
}

// Start phases: frac(phase + random share); without random share every voice starts at the
// phase; the noise states are never 0.
TEST(VaOscillator, StartPhases)
{
    VaOscillator osc;
    osc.start({}, 0.25f, 0.0f, 77);
    for (const auto& v : osc.voices)
    {
        EXPECT_EQ(v.phase, 0.25);
        EXPECT_EQ(v.phase2, 0.25);
        EXPECT_EQ(v.phase3, 0.125);
        EXPECT_NE(v.noise, 0u);
    }

    osc.start({}, 0.9f, 1.0f, 78);
    float spread = 0.0f;
    for (const auto& v : osc.voices)
    {
        EXPECT_GE(v.phase, 0.0);
        EXPECT_LT(v.phase, 1.0);
        spread = std::max(spread, (float) std::abs(v.phase - osc.voices[0].phase));
    }
    EXPECT_GT(spread, 0.1f);
    for (float r : osc.randoms)
    {
        EXPECT_GE(r, -1.0f);
        EXPECT_LE(r, 1.0f);
    }
}

} // namespace vaOscillatorTests

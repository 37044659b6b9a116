#include <gtest/gtest.h>

#include "TestSignals.h"

#include "engine/dsp/RealFft.h"
#include "fx/FxFactory.h"
#include "fx/FxUnit.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

namespace pitchTapeFxTests
{

namespace fx = nemra::fx;
using nemra::FxType;

namespace
{

constexpr int kBlock = 512;

enum PitchParam
{
    pitchShift = 3, pitchFine = 4, pitchWindow = 5
};

enum TapeParam
{
    tapeDrive = 3, tapeWow = 4, tapeFlutter = 5, tapeHiss = 6, tapeTone = 7
};

/** A unit of the kind at Mix 100 and unity level, prepared at the rate. */
std::shared_ptr<fx::FxUnit> makeUnit (FxType kind, double rate, std::initializer_list<std::pair<int, float>> params)
{
    auto unit = fx::createFx (kind, fx::nextFxId());
    unit->setParam (0, 100.0f);
    for (const auto& [index, value] : params)
        unit->setParam (index, value);
    unit->prepare (rate, kBlock);
    return unit;
}

/** Processes the same signal on both channels in blocks; returns the left output and checks
    that the right one matches where the effect treats the channels alike. */
std::vector<float> run (fx::FxUnit& unit, std::vector<float> left, std::vector<float>* rightOut = nullptr)
{
    std::vector<float> right = left;
    const fx::FxContext context;
    for (std::size_t at = 0; at < left.size(); at += kBlock)
    {
        const auto n = (int) std::min<std::size_t> (kBlock, left.size() - at);
        unit.process (left.data() + at, right.data() + at, n, context);
    }
    if (rightOut != nullptr)
        *rightOut = right;
    return left;
}

std::vector<float> sine (double hz, double rate, double seconds, float amplitude)
{
    return nemra::test::sine (hz, rate, (int) (rate * seconds), amplitude);
}

std::vector<float> noise (std::size_t n)
{
    std::vector<float> v (n);
    std::uint32_t x = 99u;
    for (auto& s : v)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s = (float) (x >> 8) * 0x1.0p-24f - 0.5f;
    }
    return v;
}

/** Share of the signal's energy (from sample `from` on, Hann window) within `halfWidth` Hz of hz. */
double energyShareNear (const std::vector<float>& v, double rate, std::size_t from, double hz, double halfWidth)
{
    constexpr int order = 15;
    nemra::dsp::RealFft fft (order);
    const int n = fft.size();
    std::vector<float> frame ((std::size_t) n);
    for (int i = 0; i < n; ++i)
        frame[(size_t) i] = v[from + (size_t) i] * (float) (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * i / n));

    std::vector<nemra::dsp::RealFft::Complex> bins ((std::size_t) n / 2 + 1);
    fft.forward (frame.data(), bins.data());

    double inside = 0.0, total = 0.0;
    for (std::size_t k = 1; k < bins.size(); ++k)
    {
        const double e = std::norm (bins[k]);
        total += e;
        if (std::abs ((double) k * rate / n - hz) <= halfWidth)
            inside += e;
    }
    return inside / total;
}

using nemra::test::rms;

} // namespace

// At pitch 0 the sweep stands still: after a reset only the second read point sounds, half a
// window plus 2 samples behind the input.
TEST (PitchShifterFx, PitchZeroAfterResetDelaysByHalfTheWindowPlusTwo)
{
    struct Case
    {
        double rate;
        float windowMs;
    };
    for (const auto& c : { Case { 44100.0, 60.0f }, Case { 96000.0, 60.0f }, Case { 48000.0, 10.0f }, Case { 44100.0, 200.0f } })
    {
        auto unit = makeUnit (FxType::PitchShifter, c.rate, { { pitchWindow, c.windowMs } });
        run (*unit, noise (4096)); // moves the sweep at the default +12
        unit->setParam (pitchShift, 0.0f);
        unit->reset();

        const auto input = noise (3 * (std::size_t) (c.rate * 0.2));
        const auto output = run (*unit, input);
        const auto delay = (std::size_t) std::lround (c.rate * c.windowMs / 1000.0 / 2.0 + 2.0);

        for (std::size_t i = 0; i < output.size(); ++i)
            ASSERT_NEAR (output[i], i < delay ? 0.0f : input[i - delay], 1e-5f) << c.rate << " Hz, " << c.windowMs << " ms, sample " << i;
    }
}

// The sweep's window jumps spread the shifted tone into lines 1/W apart around it.
TEST (PitchShifterFx, ShiftMovesASineByTheRatio)
{
    constexpr double rate = 48000.0;
    struct Case
    {
        float semitones, cents;
    };
    for (const auto& c : { Case { 12, 0 }, Case { -12, 0 }, Case { 7, 0 }, Case { 5, -100 }, Case { -24, 0 } })
    {
        auto unit = makeUnit (FxType::PitchShifter, rate, { { pitchShift, c.semitones }, { pitchFine, c.cents } });
        const auto output = run (*unit, sine (880.0, rate, 1.0, 0.5f));
        const double shifted = 880.0 * std::exp2 ((c.semitones + c.cents / 100.0) / 12.0);

        EXPECT_GT (energyShareNear (output, rate, 4800, shifted, 60.0), 0.8) << c.semitones << " st " << c.cents << " ct";
        EXPECT_LT (energyShareNear (output, rate, 4800, 880.0, 60.0), 0.02) << c.semitones << " st " << c.cents << " ct";
    }
}

TEST (TapeFx, ToneAboveZeroSoundsExactlyLikeToneZero)
{
    auto neutral = makeUnit (FxType::Tape, 44100.0, { { tapeTone, 0.0f }, { tapeHiss, 50.0f } });
    auto bright = makeUnit (FxType::Tape, 44100.0, { { tapeTone, 100.0f }, { tapeHiss, 50.0f } });
    const auto input = noise (20000);
    EXPECT_EQ (run (*neutral, input), run (*bright, input));
}

TEST (TapeFx, NegativeToneDarkensTowards1600Hz)
{
    constexpr double rate = 44100.0;
    const auto input = sine (6400.0, rate, 0.5, 0.01f);
    auto neutral = makeUnit (FxType::Tape, rate, { { tapeWow, 0.0f }, { tapeFlutter, 0.0f }, { tapeDrive, 0.0f } });
    auto dark = makeUnit (FxType::Tape, rate, { { tapeWow, 0.0f }, { tapeFlutter, 0.0f }, { tapeDrive, 0.0f }, { tapeTone, -100.0f } });

    const double open = rms (run (*neutral, input), 2000) / rms (input, 2000);
    const double darkened = rms (run (*dark, input), 2000) / rms (input, 2000);
    EXPECT_GT (open, 0.9);
    // A one-pole at 1600 Hz attenuates 6.4 kHz to about a quarter.
    EXPECT_NEAR (darkened, 1.0 / std::sqrt (1.0 + 16.0), 0.05);
}

// Quiet signals see the drive gain over its square root.
TEST (TapeFx, DriveSetsTheSmallSignalGain)
{
    constexpr double rate = 48000.0;
    const auto input = sine (200.0, rate, 0.5, 0.001f);
    for (const float drive : { 0.0f, 50.0f, 100.0f })
    {
        auto unit = makeUnit (FxType::Tape, rate, { { tapeDrive, drive } });
        const double gain = rms (run (*unit, input), 2000) / rms (input, 2000);
        EXPECT_NEAR (gain, std::sqrt (1.0 + 0.06 * drive), 0.01) << drive;
    }
}

TEST (TapeFx, HissIsWhiteNoiseOfPeakOneHundredthAfterTheTone)
{
    auto unit = makeUnit (FxType::Tape, 44100.0, { { tapeHiss, 100.0f }, { tapeTone, -100.0f } });
    std::vector<float> right;
    const auto left = run (*unit, std::vector<float> (44100), &right);

    float peak = 0.0f;
    double lagProduct = 0.0, energy = 0.0;
    for (std::size_t i = 1; i < left.size(); ++i)
    {
        peak = std::max ({ peak, std::abs (left[i]), std::abs (right[i]) });
        lagProduct += (double) left[i] * left[i - 1];
        energy += (double) left[i] * left[i];
    }
    EXPECT_LE (peak, 0.01f);
    EXPECT_GT (peak, 0.0099f);
    EXPECT_LT (std::abs (lagProduct / energy), 0.05); // not low-passed
    EXPECT_NE (left, right);                          // each channel draws its own numbers
}

} // namespace pitchTapeFxTests

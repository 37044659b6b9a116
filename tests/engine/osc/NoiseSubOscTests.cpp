/*
 * Renders blocks of noise and sub-oscillator output and compares them with closed-form sines,
 * exact samples or statistics. Most noise checks go through renderNoise, which builds a new
 * oscillator and runs prepare, start and render with a fixed default sequence, so two calls differ
 * only in the arguments under test and can be compared sample by sample. The rms, brightness and
 * lowBandShare helpers reduce a channel to one number where the exact samples are random. The last
 * tests read the start position and call the free helper functions directly, without rendering
 * noise.
 */
#include "engine/osc/NoiseSubOsc.h"

#include "engine/sample/SampleBuffer.h"
#include "engine/sample/SampleSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace noiseSubOscTests
{

namespace
{

using namespace nemra;

constexpr float kRate = 48000.0f;
// A multiple of 64, so the blocks in lowBandShare cover the whole render with no remainder.
// Statistical bounds below are sized for this length.
constexpr int kBlock = 4096;

struct Stereo
{
    // Sized up front because render writes kBlock values through raw pointers and cannot grow the
    // vectors.
    std::vector<float> left = std::vector<float> (kBlock), right = std::vector<float> (kBlock);
};

Stereo renderNoise (int type, float stereo, float colour, const dsp::SampleBuffer* sample = nullptr,
                    bool oneShot = false, float ratio = 1.0f, std::uint64_t sequence = 3)
{
    NoiseOscillator noise;
    noise.prepare (kRate);
    // The last argument is the sample's length in frames, which scales the start position. It is 0
    // when there is no sample.
    noise.start (sequence, 0.0f, 0.0f, sample != nullptr ? (int) sample->left.size() : 0);
    Stereo out;
    noise.render (type, sample, nullptr, ratio, oneShot, stereo, colour, out.left.data(), out.right.data(), kBlock);
    return out;
}

double rms (const std::vector<float>& x)
{
    // Accumulates in double so that thousands of small float squares keep their precision. An
    // empty vector would divide by zero.
    double s = 0.0;
    for (float v : x)
        s += (double) v * v;
    return std::sqrt (s / (double) x.size());
}

/** Mean of the squared first difference over the mean square: high for bright signals. */
double brightness (const std::vector<float>& x)
{
    // The sum starts at index 1 because the first sample has no predecessor. Independent samples
    // give about 2, a constant gives 0 and a signal alternating in sign gives 4.
    double d = 0.0;
    for (size_t i = 1; i < x.size(); ++i)
        d += (double) (x[i] - x[i - 1]) * (x[i] - x[i - 1]);
    // rms squared times the length is the total energy, so a change of level cancels out. A silent
    // input would give NaN.
    return d / (rms (x) * rms (x) * (double) x.size());
}

/** Energy of the sums of 64-sample blocks (the band below a few hundred Hz) over the energy. */
double lowBandShare (const std::vector<float>& x)
{
    double low = 0.0;
    for (size_t start = 0; start + 64 <= x.size(); start += 64)
    {
        // Fast content cancels within a block while slow content adds up. White noise scores about
        // 1; a constant c scores 64, since 64 blocks of (64c)^2 are divided by 4096c^2.
        double sum = 0.0;
        for (size_t i = start; i < start + 64; ++i)
            sum += x[i];
        low += sum * sum;
    }
    return low / (rms (x) * rms (x) * (double) x.size());
}

TEST (NoiseOscillator, GeneratedTypesAndStereo)
{
    // Type 0 is left out here because it plays a sample; it has its own test below.
    for (int type : { 1, 2, 3, 4 })
    {
        SCOPED_TRACE (type);
        const auto mono = renderNoise (type, 0.0f, 0.5f);
        EXPECT_EQ (mono.left, mono.right) << "stereo 0: both channels alike";
        EXPECT_GT (rms (mono.left), 0.0);
        for (float v : mono.left)
            ASSERT_LE (std::abs (v), 1.0f);

        const auto wide = renderNoise (type, 1.0f, 0.5f);
        EXPECT_NE (wide.left, wide.right);
        EXPECT_EQ (wide.left, mono.left) << "the left channel does not depend on the stereo amount";
    }

    // Geiger clicks at -0.9 about 0.15 % of the time; white noise is 0.6 times uniform.
    const auto geiger = renderNoise (4, 0.0f, 0.5f);
    // 0.15 % of 4096 samples is about 6 clicks, so the bounds of 1 to 29 leave wide room for the
    // random draw.
    int clicks = 0;
    for (float v : geiger.left)
    {
        ASSERT_TRUE (v == 0.0f || v == -0.9f);
        clicks += v != 0.0f ? 1 : 0;
    }
    EXPECT_GT (clicks, 0);
    EXPECT_LT (clicks, 30);
    // Uniform noise over -1..1 has an rms of 1 / sqrt(3), which scaled by 0.6 gives about 0.346.
    EXPECT_NEAR (rms (renderNoise (1, 0.0f, 0.5f).left), 0.6 / std::sqrt (3.0), 0.02);

    // Brown is darker than pink, pink darker than white.
    EXPECT_LT (brightness (renderNoise (3, 0.0f, 0.5f).left), brightness (renderNoise (2, 0.0f, 0.5f).left));
    EXPECT_LT (brightness (renderNoise (2, 0.0f, 0.5f).left), brightness (renderNoise (1, 0.0f, 0.5f).left));
}

TEST (NoiseOscillator, ColourFilterBands)
{
    const auto plain = renderNoise (1, 0.0f, 0.5f);
    // Exact equality shows that the filter is skipped, not merely close to flat: 0.509 is 0.009
    // from the middle.
    EXPECT_EQ (renderNoise (1, 0.0f, 0.509f).left, plain.left) << "within 0.01 of the middle: unfiltered";
    EXPECT_LT (brightness (renderNoise (1, 0.0f, 0.3f).left), 0.5 * brightness (plain.left)) << "low-passed";
    EXPECT_LT (lowBandShare (renderNoise (1, 0.0f, 0.8f).left), 0.3 * lowBandShare (plain.left)) << "high-passed";
}

TEST (NoiseOscillator, SampleTypePlaysTheSampleOrWhiteNoise)
{
    EXPECT_EQ (renderNoise (0, 0.0f, 0.5f).left, renderNoise (1, 0.0f, 0.5f).left) << "no sample: white noise";

    // A 100 Hz sine sample at the output rate, ratio 1: plays at its own pitch.
    dsp::SampleBuffer sine;
    sine.sampleRate = kRate;
    // One period is 480 frames, so the 4800 frames hold ten whole cycles. At ratio 1 the 4096
    // outputs end before the sample does.
    for (int i = 0; i < 4800; ++i)
        sine.left.push_back (std::sin (6.283185307f * 100.0f * (float) i / kRate));
    const auto looped = renderNoise (0, 0.0f, 0.5f, &sine);
    for (int i = 100; i < kBlock; i += 97)
        ASSERT_NEAR (looped.left[(size_t) i], std::sin (6.283185307f * 100.0f * (float) i / kRate), 0.02f) << i;
    EXPECT_EQ (looped.left, looped.right) << "mono sample on both channels";

    // One-shot at double speed: ends after 2400 output samples and stays silent.
    const auto shot = renderNoise (0, 0.0f, 0.5f, &sine, true, 2.0f);
    // Output 2000 reads frame 4000, a third of the way through a cycle, where the sine is about
    // 0.87. A zero here would mean that playback ended early.
    EXPECT_NE (shot.left[2000], 0.0f);
    for (int i = 2400; i < kBlock; ++i)
        ASSERT_EQ (shot.left[(size_t) i], 0.0f) << i;

    // A sample of three frames is silent.
    dsp::SampleBuffer tiny;
    // All frames are 1, so any read that got through would show up as a non-zero output.
    tiny.left = { 1.0f, 1.0f, 1.0f };
    for (float v : renderNoise (0, 0.0f, 0.5f, &tiny).left)
        ASSERT_EQ (v, 0.0f);
}

TEST (NoiseOscillator, HighRatiosReadTheOctaveCopies)
{
    auto sample = std::make_shared<dsp::SampleBuffer>();
    sample->sampleRate = kRate;
    for (int i = 0; i < 48000; ++i)
        sample->left.push_back (std::sin (6.283185307f * 50.0f * (float) i / kRate));
    const auto octaves = dsp::getSampleOctaves (sample);
    ASSERT_NE (octaves, nullptr);

    NoiseOscillator noise;
    noise.prepare (kRate);
    // The frame count has to match the sample built above. At ratio 4 the block covers 16384 of
    // the 48000 frames, so the loop end is not reached.
    noise.start (1, 0.0f, 0.0f, 48000);
    Stereo out;
    noise.render (0, sample.get(), octaves.get(), 4.0f, false, 0.0f, 0.5f, out.left.data(), out.right.data(), kBlock);
    // Four frames per output sample turn the 50 Hz sine into 200 Hz.
    for (int i = 100; i < kBlock; i += 89)
        ASSERT_NEAR (out.left[(size_t) i], std::sin (6.283185307f * 200.0f * (float) i / kRate), 0.03f) << i;
}

TEST (NoiseOscillator, StartPositionAndRatio)
{
    NoiseOscillator noise;
    noise.start (9, 25.0f, 0.0f, 1000);
    // The start is a percentage of the length: 25 % of 1000 frames is 250.
    EXPECT_DOUBLE_EQ (noise.readPosition, 250.0);
    noise.start (9, 90.0f, 100.0f, 1000);
    // The random share depends on the sequence, so only its range is checked: from the 90 % start
    // up to the end of the sample.
    EXPECT_LE (noise.readPosition, 1000.0);
    EXPECT_GE (noise.readPosition, 900.0);
    noise.start (9, 50.0f, 0.0f, 0);
    EXPECT_EQ (noise.readPosition, 0.0);

    // Rate 0.5 is the neutral middle. With the flag off, note 72 has no effect; with it on, 72
    // lies 12 semitones above 60 and doubles the ratio.
    EXPECT_FLOAT_EQ (noiseRateRatio (0.5f, 0.0f, false, 72.0f), 1.0f);
    EXPECT_FLOAT_EQ (noiseRateRatio (0.5f, 0.0f, true, 72.0f), 2.0f);
    EXPECT_FLOAT_EQ (noiseRateRatio (0.5f, 1.0f, false, 60.0f), std::exp2 (1.0f / 12.0f));
    // The rate scale is steeper below the middle: the full upper half spans 4 octaves, while going
    // down to 0.25 already drops 7.85.
    EXPECT_FLOAT_EQ (noiseRateRatio (1.0f, 0.0f, false, 60.0f), 16.0f);
    EXPECT_FLOAT_EQ (noiseRateRatio (0.25f, 0.0f, false, 60.0f), std::exp2 (-7.85f));
}

TEST (SubOscillator, PitchShapesAndSilenceAboveHalfTheRate)
{
    std::vector<float> out (kBlock);

    // A 110 Hz sine (at the table's own level).
    float phase = 0.0f;
    renderSubOscillator (phase, 0, 110.0f / kRate, out.data(), kBlock);
    // The peak is measured and then used as the sine's amplitude, so the check covers shape and
    // pitch without assuming the table's level.
    float peak = 0.0f;
    for (float v : out)
        peak = std::max (peak, std::abs (v));
    EXPECT_GT (peak, 0.5f);
    for (int i = 0; i < kBlock; i += 61)
        ASSERT_NEAR (out[(size_t) i], peak * std::sin (6.283185307f * 110.0f * (float) i / kRate), 0.01f) << i;
    // The render advances the caller's phase in cycles and wraps it: 110 * 4096 / 48000 = 9.387
    // cycles leaves 0.387.
    EXPECT_NEAR (phase, std::fmod (110.0 * kBlock / kRate, 1.0), 1e-3);

    // Every shape is a different, non-silent wave; shapes beyond the table use the last frame.
    std::vector<std::vector<float>> shapes;
    for (int shape = 0; shape <= 6; ++shape)
    {
        // Reset for each shape because the previous render moved it; otherwise shapes 5 and 6
        // would start at different points and could not be equal.
        phase = 0.25f;
        renderSubOscillator (phase, shape, 200.0f / kRate, out.data(), kBlock);
        EXPECT_GT (rms (out), 0.1) << shape;
        shapes.push_back (out);
    }
    for (int a = 0; a < 6; ++a)
        for (int b = a + 1; b < 6; ++b)
            EXPECT_NE (shapes[(size_t) a], shapes[(size_t) b]) << a << " " << b;
    EXPECT_EQ (shapes[6], shapes[5]);

    phase = 0.3f;
    // Filled with ones so that the zeros below prove the buffer is overwritten with silence, not
    // left alone.
    std::fill (out.begin(), out.end(), 1.0f);
    renderSubOscillator (phase, 0, 0.5f, out.data(), kBlock);
    for (float v : out)
        ASSERT_EQ (v, 0.0f);
    EXPECT_EQ (phase, 0.3f);
}

TEST (NoiseSubHelpers, PrewarpAndPanLaw)
{
    EXPECT_FLOAT_EQ (dsp::prewarpTan (1.0f, 48000.0f), std::tan (3.14159265f * 5.0f / 48000.0f)) << "at least 5 Hz";
    // The limit keeps the angle below pi / 2, where the tangent has its pole. The curve is so
    // steep there that the tolerance is wider.
    EXPECT_NEAR (dsp::prewarpTan (30000.0f, 48000.0f), std::tan (3.14159265f * 0.49f), 1e-3f) << "at most 0.49 x rate";
    EXPECT_FLOAT_EQ (dsp::prewarpTan (1000.0f, 48000.0f), std::tan (3.14159265f * 1000.0f / 48000.0f));

    float l = 0.0f, r = 0.0f;
    dsp::noiseSubPanGains (0.0f, l, r);
    EXPECT_EQ (l, 1.0f);
    EXPECT_EQ (r, 1.0f);
    dsp::noiseSubPanGains (1.0f, l, r);
    EXPECT_EQ (l, 0.0f);
    // At a hard pan one channel is silent and the other rises to about 1.656, above the centre
    // gain of 1.
    EXPECT_FLOAT_EQ (r, 2.0f * (1.0f - 0.17215802f));
    dsp::noiseSubPanGains (-1.0f, l, r);
    EXPECT_FLOAT_EQ (l, 2.0f * (1.0f - 0.17215802f));
    EXPECT_EQ (r, 0.0f);
}

} // namespace

} // namespace noiseSubOscTests

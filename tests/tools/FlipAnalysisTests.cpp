/*
 * Checks the audio measurements and name parsing used on loops: onsets, tempo, bar count, key,
 * brightness, noisiness and level. The signals are computed here from sines and a fixed-seed
 * noise, so the expected values follow from arithmetic and each run sees the same samples. Much of
 * the checking is on the edges, where a function must give its fallback value instead of a
 * measurement.
 */
#include "tools/FlipAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace flipAnalysisTests
{

namespace
{

using namespace nemra;

std::vector<float> sine (double hz, double seconds, double rate, float amplitude = 0.5f)
{
    std::vector<float> v ((size_t) (seconds * rate));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = amplitude * (float) std::sin (2.0 * std::numbers::pi * hz * (double) i / rate);
    return v;
}

// A linear congruential generator that relies on 32-bit wraparound. The top 24 bits divided by
// 2^23 give 0 to 2; taking off 1 and halving gives -0.5 to 0.5. The fixed seed keeps the flatness
// limits below repeatable.
std::vector<float> whiteNoise (int count)
{
    std::vector<float> v ((size_t) count);
    std::uint32_t state = 12345u;
    for (auto& x : v)
    {
        state = state * 1664525u + 1013904223u;
        x = (float) ((double) (state >> 8) / 8388608.0 - 1.0) * 0.5f;
    }
    return v;
}

TEST (FlipAnalysis, OnsetEnvelopeHopAndLength)
{
    struct Case { double rate; int hop; size_t values; };
    // The hop is 5 ms rounded down, but 32 samples at 4000 Hz, where 5 ms would be 20. The length
    // counts whole hops: 44100 / 220 = 200.45 gives 200.
    for (const auto& c : { Case { 48000.0, 240, 200 }, Case { 4000.0, 32, 125 }, Case { 44100.0, 220, 200 } })
    {
        int hop = 0;
        const auto env = onsetEnvelope (sine (440.0, 1.0, c.rate), c.rate, hop);
        EXPECT_EQ (hop, c.hop) << c.rate;
        EXPECT_EQ (env.size(), c.values) << c.rate;
        EXPECT_FLOAT_EQ (*std::max_element (env.begin(), env.end()), 1.0f);
    }

    // Silence has no peak to scale to 1, so the envelope must stay at zero and not become NaN.
    int hop = 0;
    const auto silent = onsetEnvelope (std::vector<float> (48000, 0.0f), 48000.0, hop);
    EXPECT_TRUE (std::all_of (silent.begin(), silent.end(), [] (float v) { return v == 0.0f; }));
}

TEST (FlipAnalysis, OnsetEnvelopeMarksAHit)
{
    std::vector<float> v (48000, 0.0f);
    for (int i = 24000; i < 26000; ++i)
        v[(size_t) i] = 0.8f * (float) std::sin (i * 0.3);
    int hop = 0;
    const auto env = onsetEnvelope (v, 48000.0, hop);
    // The peak belongs to the hop in which the sound starts: 24000 / 240 = 100.
    EXPECT_EQ (std::max_element (env.begin(), env.end()) - env.begin(), 24000 / hop);
}

TEST (FlipAnalysis, TempoFromName)
{
    struct Case { const char* name; double bpm; };
    // A number beside "bpm" counts on either side of it, with a point or a comma as the decimal
    // mark. A bare number counts only when it stands apart and is the sole candidate, so "beat120"
    // and "take 90 and 140" give 0. An out-of-range "10bpm" is passed over, which lets the 90
    // after it count.
    for (const auto& c : { Case { "Drums 92bpm", 92.0 }, Case { "loop_bpm-128", 128.0 }, Case { "funk 100 Am", 100.0 },
                           Case { "120 BPM", 120.0 }, Case { "bpm: 96.5", 96.5 }, Case { "beat120", 0.0 },
                           Case { "take 90 and 140", 0.0 }, Case { "10bpm", 0.0 }, Case { "10bpm loop 90", 90.0 },
                           Case { "Loop 87,5 BPM", 87.5 }, Case { "kit 300bpm", 0.0 }, Case { "", 0.0 },
                           Case { "99999999999999999999999999bpm", 0.0 }, Case { "x 1234 y", 0.0 } })
        EXPECT_DOUBLE_EQ (tempoFromName (c.name), c.bpm) << c.name;
}

TEST (FlipAnalysis, FitWholeBars)
{
    struct Case { double bpm; double seconds; double rate; int bars; };
    // A bar is four beats, 2 s at 120 BPM. The fit is looser for long audio than for short: 4.4 s
    // is 2.2 bars and passes as 2, while 3.8 s is 1.9 bars and fails. 59.9 and 200.1 BPM fail on
    // tempo although their lengths fit, and 17 bars fail where 16 pass.
    for (const auto& c : { Case { 120.0, 4.05, 44100.0, 2 }, Case { 120.0, 3.95, 44100.0, 2 }, Case { 120.0, 4.4, 44100.0, 2 },
                           Case { 120.0, 4.6, 44100.0, 0 }, Case { 120.0, 3.8, 44100.0, 0 }, Case { 59.9, 4.0, 44100.0, 0 },
                           Case { 200.1, 4.8, 44100.0, 0 }, Case { 120.0, 0.49, 44100.0, 0 }, Case { 120.0, 8.0, 48000.0, 4 },
                           Case { 60.0, 64.0, 1000.0, 16 }, Case { 60.0, 68.0, 1000.0, 0 }, Case { 120.0, 34.0, 1000.0, 0 },
                           Case { std::nan (""), 4.0, 44100.0, 0 } })
        EXPECT_EQ (fitWholeBars (c.bpm, (int) std::lround (c.seconds * c.rate), c.rate), c.bars) << c.bpm << " " << c.seconds;
}

TEST (FlipAnalysis, KeyOfASineIsOnlyItsTonic)
{
    // Starting values that are wrong for both results, so outputs left unwritten would fail. Pitch
    // classes count from C = 0, which makes A 9.
    int key = 5, tonic = 5;
    bool minor = true;
    detectKey (sine (440.0, 2.0, 44100.0), 44100.0, key, minor, tonic);
    EXPECT_EQ (key, -1);
    EXPECT_EQ (tonic, 9);

    detectKey (std::vector<float> (44100, 0.0f), 44100.0, key, minor, tonic);
    EXPECT_EQ (key, -1);
    EXPECT_EQ (tonic, -1);
}

TEST (FlipAnalysis, KeyOfTriads)
{
    // Sums sines of 0.2 each, so even four notes stay below full scale. Both lengths come to
    // 132300 samples, which keeps s[i] in range.
    const auto chord = [] (std::initializer_list<double> hz)
    {
        std::vector<float> v ((size_t) 3 * 44100, 0.0f);
        for (double f : hz)
        {
            const auto s = sine (f, 3.0, 44100.0, 0.2f);
            for (size_t i = 0; i < v.size(); ++i)
                v[i] += s[i];
        }
        return v;
    };
    struct Case { std::vector<float> audio; int key; bool minor; };
    const Case cases[] = { { chord ({ 261.63, 329.63, 392.0, 523.25 }), 0, false },   // C E G C
                           { chord ({ 220.0, 261.63, 329.63 }), 9, true } };            // A C E
    for (const auto& c : cases)
    {
        int key = -1, tonic = -1;
        bool minor = false;
        detectKey (c.audio, 44100.0, key, minor, tonic);
        EXPECT_EQ (key, c.key);
        EXPECT_EQ (minor, c.minor);
        EXPECT_EQ (tonic, c.key);
    }
}

TEST (FlipAnalysis, KeyNames)
{
    EXPECT_EQ (keyName (3, true), "Eb minor");
    EXPECT_EQ (keyName (0, false), "C major");
    EXPECT_EQ (keyName (11, false), "B major");
    // -1 is what detectKey reports for no key, so it must give an empty name, as must 12, one past
    // B.
    EXPECT_EQ (keyName (-1, false), "");
    EXPECT_EQ (keyName (12, true), "");
}

TEST (FlipAnalysis, SpectralCentroidFollowsBrightness)
{
    dsp::RealFft fft (11);
    const auto low = sine (200.0, 0.1, 44100.0), high = sine (4000.0, 0.1, 44100.0);
    const float lowHz = spectralCentroid (low, 0, 2048, 44100.0, fft);
    const float highHz = spectralCentroid (high, 0, 2048, 44100.0, fft);
    EXPECT_NEAR (lowHz, 200.0f, 60.0f);
    EXPECT_NEAR (highHz, 4000.0f, 300.0f);

    // 1000 Hz is the fallback when there is nothing to measure: 63 samples are too few, silence
    // has no spectrum to weigh, and the last range starts beyond the end of the audio.
    EXPECT_EQ (spectralCentroid (low, 0, 63, 44100.0, fft), 1000.0f);
    EXPECT_EQ (spectralCentroid (std::vector<float> (4096, 0.0f), 0, 4096, 44100.0, fft), 1000.0f);
    EXPECT_EQ (spectralCentroid (low, (int) low.size() + 10, (int) low.size() + 3000, 44100.0, fft), 1000.0f);
}

TEST (FlipAnalysis, SpectralFlatnessTellsNoiseFromTone)
{
    dsp::RealFft fft (11);
    const float noiseFlat = spectralFlatness (whiteNoise (4096), 0, 4096, 44100.0, fft);
    const float toneFlat = spectralFlatness (sine (1000.0, 0.1, 44100.0), 0, 4096, 44100.0, fft);
    EXPECT_GT (noiseFlat, 0.5f);
    EXPECT_LT (toneFlat, 0.1f);
    EXPECT_GE (toneFlat, 0.0f);

    // -1 means not measured and cannot be mistaken for a real flatness, which is 0 or more. The
    // range is cut to the audio before its length is judged.
    EXPECT_EQ (spectralFlatness (whiteNoise (4096), 0, 255, 44100.0, fft), -1.0f);
    EXPECT_EQ (spectralFlatness (whiteNoise (300), 100, 4000, 44100.0, fft), -1.0f); // 200 left
    EXPECT_EQ (spectralFlatness (std::vector<float> (4096, 0.0f), 0, 4096, 44100.0, fft), -1.0f);
}

TEST (FlipAnalysis, WindowRmsAndUpperMedian)
{
    const std::vector<float> half (100, 0.5f);
    // The constant signal has an RMS of 0.5 over any window, so these show that a range is clipped
    // to the audio: -10 becomes 0 and 200 becomes 100.
    EXPECT_DOUBLE_EQ (windowRms (half, -10, 50, 100), 0.5);
    EXPECT_DOUBLE_EQ (windowRms (half, 10, 200, 40), 0.5);
    // 15 samples are too few for a level, and so are the 10 that remain after index 90.
    EXPECT_EQ (windowRms (half, 0, 15, 100), -1.0);
    EXPECT_EQ (windowRms (half, 90, 200, 200), -1.0);

    // An even count takes the higher of the two middle values: 1 2 3 4 gives 3, not 2.5.
    EXPECT_EQ (upperMedian ({ 3, 1, 2, 4 }), 3.0f);
    EXPECT_EQ (upperMedian ({ 5, 1, 2 }), 2.0f);
    EXPECT_EQ (upperMedian ({}), -1.0f);
}

} // namespace

} // namespace flipAnalysisTests

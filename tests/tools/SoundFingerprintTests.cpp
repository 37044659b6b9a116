/*
 * Checks the numeric summary of a sound and the pitch detector on signals whose answers can be
 * worked out by hand. Sines, a stepped sine and seeded noise are turned into fingerprints, whose
 * fields are then compared with computed levels, times and bands. Distances between fingerprints
 * are tested apart from the analysis, partly by editing the bands of a copy. Input that is too
 * short, too quiet or not finite must yield an invalid fingerprint.
 */
#include "tools/SoundFingerprint.h"

#include "TestSignals.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace soundFingerprintTests
{

namespace
{

using namespace nemra;

constexpr double kRate = 44100.0;

// Gives the index of the loudest band; of equal bands the lowest wins.
int loudestBand (const SoundFingerprint& fp)
{
    return (int) (std::max_element (fp.bandDb.begin(), fp.bandDb.end()) - fp.bandDb.begin());
}

TEST (SoundFingerprint, ValidOnlyFromEightFramesOfAudibleSound)
{
    // Frames are 2048 samples long and start every 512, so 6144 samples give (6144 - 2048) / 512 =
    // 8 and one sample less rounds down to 7.
    EXPECT_FALSE (computeSoundFingerprint (test::sine (440.0, kRate, 6143).data(), 6143, kRate, true).valid);
    EXPECT_TRUE (computeSoundFingerprint (test::sine (440.0, kRate, 6144).data(), 6144, kRate, true).valid);

    const auto quiet = test::sine (440.0, kRate, 20000, 1.0e-5f); // frame RMS about 7e-6
    const auto fp = computeSoundFingerprint (quiet.data(), (int) quiet.size(), kRate, true);
    EXPECT_FALSE (fp.valid);
    // An invalid fingerprint keeps its fields at zero rather than half-filled.
    EXPECT_EQ (fp.attack, 0.0f);
    EXPECT_EQ (fp.bandDb[0], 0.0f);

    std::vector<float> broken = test::sine (440.0, kRate, 20000);
    // One NaN among 20000 samples is enough to reject the whole sound.
    broken[9000] = std::nanf ("");
    EXPECT_FALSE (computeSoundFingerprint (broken.data(), (int) broken.size(), kRate, false).valid);
}

TEST (SoundFingerprint, DistanceOfInvalidIdenticalAndUnweighted)
{
    const auto tone = test::sine (440.0, kRate, 30000);
    const auto other = test::sine (1800.0, kRate, 30000, 0.3f);
    const auto a = computeSoundFingerprint (tone.data(), (int) tone.size(), kRate, false);
    const auto b = computeSoundFingerprint (other.data(), (int) other.size(), kRate, false);
    const SoundFingerprint invalid;
    ASSERT_TRUE (a.valid && b.valid);

    const SearchWeights even { 1.0f, 1.0f, 1.0f };
    // Invalid fingerprints are 10 apart from everything, themselves included, so the validity
    // check comes before any comparison of fields.
    EXPECT_EQ (invalid.distance (invalid, even), 10.0f);
    EXPECT_EQ (invalid.distance (a, even), 10.0f);
    EXPECT_EQ (a.distance (invalid, even), 10.0f);

    for (const SearchWeights w : { even, SearchWeights { 0.0f, 2.0f, 0.5f }, SearchWeights { 0.0f, 0.0f, 0.0f } })
        EXPECT_EQ (a.distance (a, w), 0.0f);
    // Weights that add up to zero give a distance of 0, not a division by zero.
    EXPECT_EQ (a.distance (b, { 0.0f, 0.0f, 0.0f }), 0.0f);
    EXPECT_GT (a.distance (b, even), 0.5f);
    EXPECT_FLOAT_EQ (a.distance (b, even), b.distance (a, even));

    // Timbre alone: bands 7 dB apart everywhere are one unit apart.
    SoundFingerprint shifted = a;
    for (float& db : shifted.bandDb)
        db -= 7.0f;
    EXPECT_NEAR (a.distance (shifted, { 0.0f, 1.0f, 0.0f }), 1.0f, 1e-5f);
    // The distance is a weighted mean: only the timbre term differs, by one unit, so weights 1, 1
    // and 2 give 1 / (1 + 1 + 2) = 0.25.
    EXPECT_NEAR (a.distance (shifted, { 1.0f, 1.0f, 2.0f }), 0.25f, 1e-5f);
}

// A 1.6 s sound: quiet start, a held body, a loud tail. The body is frames 12 to 102 exactly,
// so it is level throughout; frame 103 would already reach into the loud tail.
TEST (SoundFingerprint, BodyOfAHeldSoundIsFramesTwelveToOneHundredTwo)
{
    auto sound = test::sine (1000.0, kRate, 70560);
    // The steps fall on frame starts: 6144 is 12 x 512 and 54272 is 106 x 512. Frame 102 starts at
    // 52224 and ends exactly at 54272.
    for (size_t i = 0; i < sound.size(); ++i)
        sound[i] *= i < 6144 ? 0.5f : (i < 54272 ? 1.0f : 3.0f);

    const auto fp = computeSoundFingerprint (sound.data(), (int) sound.size(), kRate, false);
    ASSERT_TRUE (fp.valid);
    EXPECT_LT (fp.levelWobbleDb, 0.02f);
    // Expected levels follow from the gains: 20 log10 (3) = 9.54 dB for the tail and 20 log10
    // (0.5) = -6.02 dB for the start.
    EXPECT_NEAR (fp.decayDb, 9.54f, 0.05f);  // loud tail over the body's end
    EXPECT_NEAR (fp.punchDb, -6.02f, 0.05f); // quiet start under the body's median
    // Attack is stored as a logarithm of seconds; 106 x 512 / 44100 is about 1.231 s, which gives
    // roughly 0.09.
    EXPECT_NEAR (fp.attack, std::log10 (106 * 512.0 / kRate + 0.001), 1e-4); // first frame inside the tail
    EXPECT_LT (fp.brightnessDrift, 0.01f);
    EXPECT_LT (fp.noisiness, 0.05f);
    EXPECT_EQ (fp.pitchHz, 0.0f) << "no alignment asked";
}

TEST (SoundFingerprint, AlignmentMovesMiddleCTwoBandsDown)
{
    const auto tone = test::sine (261.63, kRate, 70560);
    const auto plain = computeSoundFingerprint (tone.data(), (int) tone.size(), kRate, false);
    const auto aligned = computeSoundFingerprint (tone.data(), (int) tone.size(), kRate, true);
    EXPECT_EQ (loudestBand (plain), 4);
    EXPECT_EQ (loudestBand (aligned), 2);
    EXPECT_NEAR (aligned.pitchHz, 261.63f, 2.0f);
    // Band levels are relative to the loudest band, which is 0 dB, and are cut off at -60 dB.
    EXPECT_EQ (plain.bandDb[(size_t) loudestBand (plain)], 0.0f);
    EXPECT_EQ (*std::min_element (plain.bandDb.begin(), plain.bandDb.end()), -60.0f);
}

TEST (SoundFingerprint, NoiseIsFlatAndMoving)
{
    // The fixed seed gives the same noise on every run, so the thresholds below cannot fail by
    // chance.
    juce::Random random (7);
    std::vector<float> noise (70560);
    for (float& v : noise)
        v = random.nextFloat() * 2.0f - 1.0f;
    const auto fp = computeSoundFingerprint (noise.data(), (int) noise.size(), kRate, true);
    ASSERT_TRUE (fp.valid);
    EXPECT_GT (fp.noisiness, 0.4f);
    EXPECT_GT (fp.flux, 0.3f);
}

TEST (DetectPitchYin, TonesNoiseAndShortInput)
{
    for (const double hz : { 55.0, 220.0, 440.0, 1000.0 })
    {
        const auto tone = test::sine (hz, kRate, 4096);
        EXPECT_NEAR (detectPitchYin (tone.data(), 4096, kRate), hz, hz * 0.01) << hz;
    }

    juce::Random random (3);
    std::vector<float> noise (4096);
    for (float& v : noise)
        v = random.nextFloat() * 2.0f - 1.0f;
    // A result of 0 means that no pitch was found.
    EXPECT_EQ (detectPitchYin (noise.data(), 4096, kRate), 0.0f);

    // One period of 440 Hz takes about 100.2 samples, so this input does not hold even one.
    const auto shortTone = test::sine (440.0, kRate, 100);
    EXPECT_EQ (detectPitchYin (shortTone.data(), 100, kRate), 0.0f);
    EXPECT_EQ (detectPitchYin (nullptr, 0, kRate), 0.0f);
}

} // namespace

} // namespace soundFingerprintTests

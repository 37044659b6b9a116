/*
 * Checks the sound matching code in two stages: audio to a measured description, then description
 * to a playable patch. The helpers synthesise tones and noise with known pitch, decay and stereo
 * spread, so the expected values follow from the input and not from a recording. The analysis
 * tests feed those signals in and read the resulting `MatchSource`. The patch tests start from
 * such a source, analysed or filled in by hand, and look up parameters, modulation slots and
 * effect units in the built `Patch`. A slow, direct pitch search serves as the reference for
 * `detectPitchAutocorr`.
 */
#include "tools/SoundMatch.h"

#include "TestSupport.h"
#include "engine/EngineConfig.h"
#include "engine/sample/SampleBuffer.h"
#include "engine/sample/Wavetable.h"
#include "fx/FxType.h"
#include "fx/FxUnit.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace soundMatchTests
{

namespace
{

using namespace nemra;

// tone() and noise() synthesise at this rate. A test that passes another rate to the search shifts
// the apparent pitch: 200 Hz read at 96 kHz looks like about 435 Hz.
constexpr double kRate = 44100.0;

/** A tone of a few harmonics that eases off slightly (1 dB a second); `tau` > 0 makes it fall
    away like a pluck instead. */
std::vector<float> tone (double hz, double seconds, double tau = 0.0, float amplitude = 0.5f)
{
    std::vector<float> v ((size_t) (seconds * kRate));
    for (size_t i = 0; i < v.size(); ++i)
    {
        const double t = (double) i / kRate;
        double s = 0.0;
        // Harmonic h has amplitude 1 / h, so the sum cannot exceed 1 + 1/2 + 1/3 + 1/4 = 2.08;
        // times 0.6 and the default amplitude 0.5 the samples stay below 0.63.
        for (int h = 1; h <= 4; ++h)
            s += std::sin (2.0 * std::numbers::pi * hz * h * t) / h;
        const double fadeIn = std::min (1.0, t / 0.003);
        // With `tau` = 0.12 the level drops by 60 dB in about 0.83 s; without it the linear factor
        // is still 0.89 after one second.
        v[i] = (float) (amplitude * 0.6 * s * fadeIn * (tau > 0.0 ? std::exp (-t / tau) : 1.0 - 0.11 * t));
    }
    return v;
}

// White noise with the same slow fade as tone(). The seed fixes the sequence, so results repeat
// from run to run, and two seeds give two unrelated channels.
std::vector<float> noise (double seconds, int seed)
{
    juce::Random random (seed);
    std::vector<float> v ((size_t) (seconds * kRate));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = (float) (0.5 * (1.0 - 0.11 * (double) i / kRate)) * (random.nextFloat() * 2.0f - 1.0f);
    return v;
}

// Writes mono 24-bit audio and returns the file, or an empty File if no writer could be made. The
// writer completes the file when it goes out of scope, so the caller can read it straight away.
juce::File writeWav (const juce::File& folder, const juce::String& name, const std::vector<float>& samples)
{
    const auto file = folder.getChildFile (name);
    juce::WavAudioFormat wav;
    auto* stream = new juce::FileOutputStream (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, kRate, 1, 24, {}, 0));
    if (writer == nullptr)
    {
        // The writer owns the stream only if it was created; otherwise the stream has to be
        // deleted here.
        delete stream;
        return {};
    }
    const float* channels[] = { samples.data() };
    writer->writeFromFloatArrays (channels, 1, (int) samples.size());
    return file;
}

float envParam (const Patch& patch, int env, const char* id)
{
    return patch.getParam (ModuleType::env, env, paramIndexInModule (ModuleType::env, id));
}

// Returns the first slot with this source, or null. The pointer leads into the patch's own slot
// list, so it is good only while that list is neither resized nor destroyed.
const ModSlot* slotFrom (const Patch& patch, ModSource source)
{
    for (const auto& slot : patch.modSlots)
        if (slot.source == source)
            return &slot;
    return nullptr;
}

// The slot must belong to this very patch and not be null: the index is its distance from the
// patch's first slot.
int slotIndex (const Patch& patch, const ModSlot* slot)
{
    return (int) (slot - patch.modSlots.data());
}

TEST (SoundMatchAnalysis, FailuresSayWhy)
{
    const auto folder = test::makeTempFolder ("nemra-match");
    struct Case
    {
        juce::String file;
        std::vector<float> samples;
        const char* error;
    };
    // The short file has about 1,323 samples. The silent one lasts a full second, so its length
    // cannot be the reason it is refused.
    const Case cases[] = {
        { "short.wav", tone (440.0, 0.03), "Too short to match" },
        { "silent.wav", std::vector<float> (44100, 0.0f), "There is no sound in it" },
    };
    for (const auto& c : cases)
    {
        MatchSource source;
        juce::String error;
        EXPECT_FALSE (loadMatchSource (writeWav (folder, c.file, c.samples), source, error));
        EXPECT_EQ (error, c.error) << c.file;
    }

    MatchSource source;
    juce::String error;
    // No x.wav was written to the folder, so this reaches the read failure, whose message carries
    // the file name.
    EXPECT_FALSE (loadMatchSource (folder.getChildFile ("x.wav"), source, error));
    EXPECT_EQ (error, "Could not read x.wav");

    EXPECT_FALSE (analyseMatchBuffer (juce::AudioBuffer<float>(), kRate, "empty", source, error));
    EXPECT_EQ (error, "There is no sound in it");
    folder.deleteRecursively();
}

TEST (SoundMatchAnalysis, PitchNoteCentsAndText)
{
    struct Case
    {
        double cents;
        const char* text;
    };
    for (const Case c : { Case { 40.0, "A3 +40 ct" }, Case { 2.0, "A3" }, Case { -25.0, "A3 -25 ct" } })
    {
        MatchSource source;
        juce::String error;
        // The tone lies c.cents / 1200 octaves from 440 Hz; +40 cents gives about 450.3 Hz. The
        // note stays 69, written as A3, and the offset shows up in the text, except that 2 cents
        // is small enough to be left out.
        ASSERT_TRUE (analyseMatchSource (tone (440.0 * std::pow (2.0, c.cents / 1200.0), 1.0), {}, kRate, "Tone", source, error));
        EXPECT_EQ (source.note, 69);
        EXPECT_NEAR (source.cents, c.cents, 2.0);
        EXPECT_EQ (source.pitchText(), c.text);
        EXPECT_TRUE (source.sustained);
        EXPECT_EQ (source.cycles.size(), 16u);
        EXPECT_FALSE (source.oneShotScan);
        EXPECT_EQ (source.width, 0.0f) << "mono";
        EXPECT_TRUE (source.right.empty());
        EXPECT_LT (source.noise, 0.08f);
        EXPECT_EQ (source.overview.size(), 512u);
        EXPECT_EQ (source.cycles[0].size(), 2048u);
    }
}

/** The pitch search read straight off the normalised difference function of every lag. */
float plainPitchSearch (const float* x, int count, double sampleRate, float& clarity)
{
    // Clarity stays 0 on each early return, so "no pitch" is the pair 0 Hz and 0 clarity.
    clarity = 0.0f;
    // The lags span 1,500 down to 25 Hz, but at most half the window. At 44.1 kHz a count of 4,096
    // gives lags 29 to 1,764; a count of 60 gives 29 to 30, too few to search, and the result is
    // 0.
    const int minLag = std::max (2, (int) std::floor (sampleRate / 1500.0));
    const int maxLag = std::min ((int) std::floor (sampleRate / 25.0), count / 2);
    if (minLag + 2 >= maxLag)
        return 0.0f;

    // Each lag compares the same number of pairs, here 4,096 - 1,764 = 2,332, so the sums are
    // comparable and x[i + k] stays inside the window even at the longest lag.
    const int span = count - maxLag;
    std::vector<double> p ((size_t) maxLag + 1, 1.0);
    double total = 0.0;
    for (int k = 1; k <= maxLag; ++k)
    {
        double d = 0.0;
        for (int i = 0; i < span; ++i)
        {
            const double diff = (double) x[i] - (double) x[i + k];
            d += diff * diff;
        }
        total += d;
        // Divides the difference by the mean of all differences up to this lag, so lag 1 scores 1
        // and a true period dips towards 0. In silence `total` stays 0 and each lag scores 1,
        // which no threshold below accepts.
        p[(size_t) k] = total > 0.0 ? d * k / total : 1.0;
    }

    int k = -1;
    // The earliest dip below 0.2 wins and is followed down to its floor. Taking the deepest dip
    // instead could pick a multiple of the period and land an octave or more too low.
    for (int t = minLag; t <= maxLag; ++t)
        if (p[(size_t) t] < 0.2)
        {
            k = t;
            while (k + 1 <= maxLag && p[(size_t) k] > p[(size_t) k + 1])
                ++k;
            break;
        }
    if (k < 0)
    {
        // Nothing got below 0.2, so the lowest value decides, provided it is no higher than 0.35.
        int o = minLag;
        for (int t = minLag + 1; t <= maxLag; ++t)
            if (p[(size_t) t] < p[(size_t) o])
                o = t;
        if (p[(size_t) o] > 0.35)
            return 0.0f;
        k = o;
        // Prefers the earliest local minimum within 0.1 of the lowest one, again to favour the
        // shorter period: with 0.25 at lag 400 and a dip of 0.33 at lag 200, lag 200 is taken.
        for (int t = minLag + 1; t < maxLag; ++t)
            if (p[(size_t) t] <= p[(size_t) t - 1] && p[(size_t) t] <= p[(size_t) t + 1] && p[(size_t) t] <= p[(size_t) o] + 0.1)
            {
                k = t;
                break;
            }
    }
    // The parabola below needs a neighbour on both sides, and the last lag has none at k + 1.
    if (k == maxLag)
        return 0.0f;

    double lag = k;
    // Refines the lag with a parabola through three points. Values 0.3, 0.1, 0.2 give v = 0.3 and
    // a shift of 0.5 * 0.1 / 0.3 = 0.17 towards the lower neighbour. When v is almost 0 the points
    // are flat and the division is skipped.
    const double v = p[(size_t) k - 1] - 2.0 * p[(size_t) k] + p[(size_t) k + 1];
    if (std::abs (v) > 1.0e-12)
        lag += std::clamp (0.5 * (p[(size_t) k - 1] - p[(size_t) k + 1]) / v, -0.5, 0.5);
    clarity = (float) std::clamp (1.0 - p[(size_t) k], 0.0, 1.0);
    return (float) (sampleRate / lag);
}

TEST (SoundMatchAnalysis, PitchSearchGivesThePlainDifferenceFunctionsAnswerToTheBit)
{
    // Short periods settle early, long and noisy ones read every lag; the window lengths end the
    // last run of lags at different places.
    struct Case
    {
        std::vector<float> samples;
        double rate;
    };
    const auto mix = [] (float toneShare)
    {
        auto v = tone (180.0, 0.1);
        const auto hiss = noise (0.1, 3);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = toneShare * v[i] + (1.0f - toneShare) * hiss[i];
        return v;
    };
    const Case cases[] = {
        { tone (1400.0, 0.1), kRate },
        { tone (440.0, 0.1), kRate },
        { tone (130.8, 0.1), kRate },
        { tone (31.0, 0.1), kRate },
        { tone (25.5, 0.1), kRate },
        { tone (86.0, 0.1), kRate }, // its period just past the longest lag of 1,000 samples
        { tone (440.0, 0.1, 0.01), kRate },
        { tone (97.0, 0.1), 48000.0 },
        { tone (200.0, 0.2), 96000.0 },
        { noise (0.1, 1), kRate },
        { mix (0.3f), kRate },
        { mix (0.7f), kRate }, // found by the minimum, not the threshold
        { std::vector<float> (4096, 0.0f), kRate },
    };
    for (const auto& c : cases)
        for (const int count : { 4096, 4095, 3001, 1000, 123, 60, 10 })
        {
            ASSERT_LE ((size_t) count, c.samples.size());
            // Clarity is clamped to 0..1, so a leftover -1 would reveal a search that returned
            // without writing it.
            float clarity = -1.0f, expectedClarity = -1.0f;
            const float pitch = detectPitchAutocorr (c.samples.data(), count, c.rate, clarity);
            const float expected = plainPitchSearch (c.samples.data(), count, c.rate, expectedClarity);
            // Bit patterns are stricter than a float comparison, which would accept 0.0 for -0.0.
            // The order of the floating-point operations therefore matters on both sides.
            EXPECT_EQ (std::bit_cast<std::uint32_t> (pitch), std::bit_cast<std::uint32_t> (expected))
                << pitch << " vs " << expected << " (case " << (&c - cases) << ", " << count << " samples)";
            EXPECT_EQ (std::bit_cast<std::uint32_t> (clarity), std::bit_cast<std::uint32_t> (expectedClarity))
                << "case " << (&c - cases) << ", " << count << " samples";
        }
}

TEST (SoundMatchAnalysis, NoiseHasNoPitchButAnEnvelopeAndWidth)
{
    MatchSource source;
    juce::String error;
    ASSERT_TRUE (analyseMatchSource (noise (1.0, 1), noise (1.0, 2), kRate, "Hiss", source, error));
    EXPECT_EQ (source.pitchHz, 0.0f);
    EXPECT_TRUE (source.cycles.empty());
    // The noise amount is 0 although the source is nothing but noise. An unpitched source becomes
    // a sample patch, as UnpitchedSourceBecomesASamplePatch shows, and needs no noise layer.
    EXPECT_EQ (source.noise, 0.0f);
    EXPECT_EQ (source.noiseColour, 4000.0f);
    EXPECT_EQ (source.pitchText(), "");
    EXPECT_TRUE (source.sustained);
    EXPECT_GT (source.width, 0.9f) << "independent channels";
    EXPECT_EQ (source.right.size(), source.left.size());
}

TEST (SoundMatchAnalysis, PluckFallsAwayAsAOneShot)
{
    MatchSource source;
    juce::String error;
    ASSERT_TRUE (analyseMatchSource (tone (220.0, 1.5, 0.12), {}, kRate, "Pluck", source, error));
    // After 1.5 s the level has fallen by a factor of e^12.5, so nothing is held: sustain is 0,
    // and the ordinary decay and hold must equal the one-shot values.
    EXPECT_FALSE (source.sustained);
    EXPECT_TRUE (source.oneShotScan);
    EXPECT_EQ (source.sustain, 0.0f);
    EXPECT_EQ (source.decay, source.oneShotDecay);
    EXPECT_EQ (source.hold, source.oneShotHold);
    EXPECT_NEAR (source.pitchHz, 220.0f, 2.0f);
    EXPECT_LT (source.attack, 0.01f);
    ASSERT_GE (source.cycles.size(), 4u);
}

TEST (SoundMatchAnalysis, TrimsLeadingSilence)
{
    auto samples = std::vector<float> (22050, 0.0f);
    const auto body = tone (330.0, 0.5);
    samples.insert (samples.end(), body.begin(), body.end());
    MatchSource source;
    juce::String error;
    ASSERT_TRUE (analyseMatchSource (samples, {}, kRate, "Late", source, error));
    // The half second of zeros goes, but 2 ms stay ahead of the onset: 22,050 + 88 samples, give
    // or take 200.
    EXPECT_NEAR ((double) source.left.size(), body.size() + 0.002 * kRate, 200.0);
}

TEST (SoundMatchPatch, FirstBuildFromTheAnalysis)
{
    MatchSource source;
    source.name = "Voice";
    source.pitchHz = 220.0f;
    source.note = 57;
    source.cycles.assign (3, std::vector<float> (2048, 0.0f));
    for (int i = 0; i < 3; ++i)
        source.cycles[(size_t) i][10] = 1.0f - 0.25f * (float) i;
    source.scanStart = 0.05;
    source.scanEnd = 0.052; // a 2 ms scan: faster than LFO 1 can run
    source.sustain = 0.25f;
    source.noise = 0.09f;
    source.noiseColour = 2000.0f;
    source.width = 1.0f;
    source.pitchDrop = 24.0f;
    source.pitchDropTime = 0.1f;

    const Patch patch = makeMatchPatch (source);
    EXPECT_EQ (patch.name, "Voice Match");
    EXPECT_EQ (patch.category, "Match");
    ASSERT_NE (patch.oscSources[0].wavetable, nullptr);
    EXPECT_EQ (patch.oscSources[0].tableName, "Voice Match");
    EXPECT_TRUE (patch.oscSources[0].tableEmbedded);
    // The patch holds the square root of the measured sustain level: sqrt (0.25) = 0.5.
    EXPECT_FLOAT_EQ (envParam (patch, 0, "sustain"), 0.5f);

    const auto lfoParam = [&] (const char* id) { return patch.getParam (ModuleType::lfo, 0, paramIndexInModule (ModuleType::lfo, id)); };
    EXPECT_EQ (lfoParam ("mode"), 2.0f);
    // One pass in 2 ms would need 1 / 0.002 = 500 Hz.
    EXPECT_EQ (lfoParam ("rate"), 100.0f) << "limited to the rate's range";
    EXPECT_EQ (patch.lfoShapeNames[0], "Match scan");
    const auto* scan = slotFrom (patch, modsrc::lfo1);
    ASSERT_NE (scan, nullptr);
    EXPECT_EQ (scan->dest, paramRegistry().indexOf ("oscA.wtPos"));

    EXPECT_EQ (patch.getParam (ModuleType::noise, 0, paramIndexInModule (ModuleType::noise, "enable")), 1.0f);
    EXPECT_NEAR (patch.getParam (ModuleType::noise, 0, paramIndexInModule (ModuleType::noise, "level")), 0.124f, 0.001f);
    EXPECT_EQ (patch.getParam (ModuleType::noise, 0, paramIndexInModule (ModuleType::noise, "noiseType")), 2.0f);

    ASSERT_EQ (patch.racks[0].size(), 1u);
    const auto& dimension = *patch.racks[0][0].unit;
    EXPECT_EQ (dimension.kind, FxType::HyperDimension);
    EXPECT_EQ (dimension.values[(size_t) fx::findFxParam (FxType::HyperDimension, "dimWet")].load(), 70.0f);

    const auto* drop = slotFrom (patch, (ModSource) (modsrc::env1 + 1));
    // Must stop the test on null, because slotIndex() below subtracts this pointer. The drop of 24
    // turns into amount 18.75, and its time of 0.1 into a decay of 0.2.
    ASSERT_NE (drop, nullptr);
    EXPECT_EQ (drop->dest, paramRegistry().indexOf ("oscA.coarse"));
    EXPECT_FLOAT_EQ (patch.getParam (ModuleType::mod, slotIndex (patch, drop), 0), 18.75f);
    EXPECT_FLOAT_EQ (envParam (patch, 1, "decay"), 0.2f);

    // At the thresholds nothing is added; a late, slow scan is limited to LFO 1's delay range.
    source.noise = 0.08f;
    source.width = 0.12f;
    source.pitchDrop = 0.5f;
    // The scan lasts 15 - 5 = 10 s, hence the rate of 0.1 Hz, while its start at 5 s is cut to a
    // delay of 4.
    source.scanStart = 5.0;
    source.scanEnd = 15.0;
    const Patch plain = makeMatchPatch (source);
    EXPECT_EQ (plain.getParam (ModuleType::noise, 0, paramIndexInModule (ModuleType::noise, "enable")), 0.0f);
    EXPECT_TRUE (plain.racks[0].empty());
    EXPECT_EQ (slotFrom (plain, (ModSource) (modsrc::env1 + 1)), nullptr);
    EXPECT_EQ (plain.getParam (ModuleType::lfo, 0, paramIndexInModule (ModuleType::lfo, "delay")), 4.0f);
    EXPECT_FLOAT_EQ (plain.getParam (ModuleType::lfo, 0, paramIndexInModule (ModuleType::lfo, "rate")), 0.1f);
}

TEST (SoundMatchPatch, DirectRoutesUseTheFirstFreeSlotAmongSixtyFour)
{
    Patch patch = makeInitPatch();
    patch.modSlots.resize (10);
    addDirectRoute (patch, modsrc::velocity, ModuleType::osc, 0, 0, 150.0f);
    // The call itself grew the list from 10 slots to 128.
    ASSERT_EQ (patch.modSlots.size(), 128u);
    EXPECT_EQ (patch.modSlots[0].source, modsrc::velocity);
    EXPECT_EQ (patch.getParam (ModuleType::mod, 0, 0), 150.0f) << "stored unchanged";

    for (int s = 0; s < 64; ++s)
        patch.modSlots[(size_t) s].source = modsrc::velocity;
    const Patch before = patch;
    // Slots 64 to 127 are still free, yet they are not searched: the route is dropped and no
    // parameter value changes.
    addDirectRoute (patch, modsrc::lfo1, ModuleType::osc, 0, 0, 10.0f);
    EXPECT_EQ (slotFrom (patch, modsrc::lfo1), nullptr);
    EXPECT_EQ (patch.values, before.values);
}

TEST (SoundMatchPatch, EnvelopeDistanceWeightsTheStart)
{
    EXPECT_EQ (envelopeDistance ({}, { 1.0f }), 60.0);
    std::vector<float> a (100, 0.0f), b (80, 0.0f);
    for (int i = 60; i < 80; ++i)
        b[(size_t) i] = -6.0f;
    // The divisor fits 80 shared points, the first 60 weighing 2 and the last 20 weighing 1: 60 *
    // 2 + 20 = 140. The 20 points that only `a` has do not count.
    EXPECT_DOUBLE_EQ (envelopeDistance (a, b), 6.0 * 20.0 / 140.0);
    b[0] = -14.0f;
    // The 14 dB error at point 0 counts double, adding 28.
    EXPECT_DOUBLE_EQ (envelopeDistance (a, b), (6.0 * 20.0 + 28.0) / 140.0);
}

TEST (SoundMatchPatch, UnpitchedSourceBecomesASamplePatch)
{
    MatchSource source;
    juce::String error;
    ASSERT_TRUE (analyseMatchSource (noise (0.4, 5), {}, kRate, "Burst", source, error));
    // rebuildFromMatch() may write into the source it is given, so the original is kept for
    // comparison.
    const MatchSource before = source;

    const Patch patch = rebuildFromMatch (source);
    const Patch first = makeMatchPatch (before);
    EXPECT_EQ (patch.values, first.values);
    EXPECT_EQ (patch.name, "Burst Match");
    ASSERT_NE (patch.oscSources[0].sample, nullptr);
    EXPECT_EQ (patch.oscSources[0].sample->left, before.left);
    EXPECT_TRUE (patch.oscSources[0].sampleRef.embedded);
    EXPECT_EQ (patch.getParam (ModuleType::osc, 0, paramIndexInModule (ModuleType::osc, "type")), 1.0f);
    EXPECT_FLOAT_EQ (envParam (patch, 0, "attack"), 0.0005f);
    EXPECT_FLOAT_EQ (envParam (patch, 0, "decay"), 1.0f);
    EXPECT_FLOAT_EQ (envParam (patch, 0, "sustain"), 1.0f);
    EXPECT_FLOAT_EQ (envParam (patch, 0, "release"), before.release);
    EXPECT_EQ (slotFrom (patch, modsrc::lfo1), nullptr);
    EXPECT_TRUE (patch.racks[0].empty());

    EXPECT_EQ (source.left, before.left);
    EXPECT_EQ (source.release, before.release);
    EXPECT_EQ (source.decay, before.decay);
}

TEST (SoundMatchPatch, RebuildWithoutScanKeepsEveryCycleAndWritesTheEnvelopeBack)
{
    MatchSource source;
    juce::String error;
    ASSERT_TRUE (analyseMatchSource (tone (220.0, 0.6), {}, kRate, "Held", source, error));
    ASSERT_GT (source.pitchHz, 0.0f);
    // An empty scan range leaves nothing to sweep, so no LFO 1 route may appear.
    source.scanEnd = source.scanStart;
    const auto cycles = source.cycles;

    const Patch patch = rebuildFromMatch (source);
    EXPECT_EQ (slotFrom (patch, modsrc::lfo1), nullptr);
    const auto& table = patch.oscSources[0].wavetable;
    ASSERT_NE (table, nullptr);
    ASSERT_GE (table->frameCount, (int) cycles.size());
    // The step of 97 samples 22 points spread over the cycle. First and last frame must match
    // first and last cycle.
    for (int i = 0; i < 2048; i += 97)
    {
        EXPECT_NEAR (table->frame (0)[i], cycles.front()[(size_t) i], 1e-4f);
        EXPECT_NEAR (table->frame (table->frameCount - 1)[i], cycles.back()[(size_t) i], 1e-4f);
    }

    const float sustain = envParam (patch, 0, "sustain");
    // The way back from patch to source squares the sustain, undoing the square root taken when
    // the patch was built.
    EXPECT_FLOAT_EQ (source.sustain, sustain * sustain);
    EXPECT_FLOAT_EQ (source.attack, envParam (patch, 0, "attack"));
    EXPECT_FLOAT_EQ (source.decayCurve, envParam (patch, 0, "decCurve"));
    const float score = matchScore (source, patch);
    EXPECT_GT (score, 20.0f);
    EXPECT_LE (score, 100.0f);
    // An empty source has nothing to compare with and scores 0.
    EXPECT_EQ (matchScore (MatchSource(), patch), 0.0f);
}

} // namespace

} // namespace soundMatchTests

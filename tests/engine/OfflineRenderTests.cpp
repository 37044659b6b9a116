/*
 * Checks offline rendering of a patch with a list of notes, and the loudness measuring and level
 * trimming built on it. measureLoudness is tried first on synthetic buffers with known levels;
 * later tests then use it to tell sound from silence in rendered audio. The trimming tests compare
 * against a render measured separately, and the last ones pass a callback to renderPatch to watch
 * the thread's state or to stop early.
 */
#include "engine/OfflineRender.h"

#include "TestSupport.h"
#include "engine/filter/MultimodeFilter.h"
#include "model/ParamRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace offlineRenderTests
{

namespace
{

using namespace nemra;

int masterVolIndex()
{
    return paramRegistry().indexOf ("global.masterVol");
}

// At 48 kHz a 1 kHz sine takes 48 samples per period, so the default length holds 1000 whole
// periods and samples land on the peaks. That is why the tight limits on RMS and peak below can
// hold.
juce::AudioBuffer<float> sineBuffer (float leftGain, float rightGain, int n = 48000)
{
    juce::AudioBuffer<float> buffer (2, n);
    for (int i = 0; i < n; ++i)
    {
        const float s = (float) std::sin (6.283185307179586 * 1000.0 * i / 48000.0);
        buffer.setSample (0, i, leftGain * s);
        buffer.setSample (1, i, rightGain * s);
    }
    return buffer;
}

TEST (MeasureLoudness, SineSilenceAndBalance)
{
    // An end of -1 means the whole buffer. A full-scale sine has an RMS of 1 / √2, which is -3.01
    // dB.
    const auto full = measureLoudness (sineBuffer (1.0f, 1.0f), 0, -1);
    EXPECT_NEAR (full.rmsDb, -3.0103f, 0.01f);
    EXPECT_NEAR (full.peakDb, 0.0f, 0.001f);
    EXPECT_NEAR (full.balanceDb, 0.0f, 1e-4f);

    const auto silent = measureLoudness (sineBuffer (0.0f, 0.0f), 0, -1);
    // Silence reports a floor of -200 dB instead of minus infinity, and tests below use that value
    // as the sign of silence.
    EXPECT_FLOAT_EQ (silent.rmsDb, -200.0f);
    EXPECT_FLOAT_EQ (silent.peakDb, -200.0f);
    EXPECT_FLOAT_EQ (silent.balanceDb, 0.0f);

    EXPECT_GT (measureLoudness (sineBuffer (1.0f, 0.0f), 0, -1).balanceDb, 100.0f) << "only the left channel";
    // Balance is left over right in dB: half the gain on the right gives +6.02.
    EXPECT_NEAR (measureLoudness (sineBuffer (1.0f, 0.5f), 0, -1).balanceDb, 20.0f * std::log10 (2.0f), 0.01f);

    // A window: [start, end) with end past the buffer taken as its length, start clamped.
    auto buffer = sineBuffer (0.0f, 0.0f, 100);
    // The only non-zero sample is at index 10, 0.5 or -6.02 dB. The window from 10 to 11 contains
    // it and one starting at 11 does not.
    buffer.setSample (0, 10, 0.5f);
    EXPECT_NEAR (measureLoudness (buffer, 10, 11).peakDb, -6.0206f, 0.001f);
    EXPECT_FLOAT_EQ (measureLoudness (buffer, 11, 1000).peakDb, -200.0f);
    EXPECT_FLOAT_EQ (measureLoudness (buffer, 50, 20).peakDb, -200.0f) << "start beyond end: empty";
}

TEST (RenderPatch, LengthsAndNoteTimes)
{
    const Patch patch = makeInitPatch();
    // A length of zero still gives one sample.
    EXPECT_EQ (renderPatch (patch, {}, 0.0, 48000.0, 512, 120.0).getNumSamples(), 1);
    // The length is rounded up: 1.00001 s is 44100.44 samples, so 44101.
    EXPECT_EQ (renderPatch (patch, {}, 1.00001, 44100.0, 512, 120.0).getNumSamples(), 44101);

    // Note-on at 0.25 s: silent before, sounding after.
    const auto buffer = renderPatch (patch, { { 60, 100.0f, 0.25, 0.5 } }, 1.0, 48000.0, 512, 120.0);
    EXPECT_EQ (buffer.getNumChannels(), 2);
    // A note holds key, velocity, start and duration, so this one starts at sample 12000. That
    // lies inside a block of 512 (the block begins at 11776), and a note moved to the start of its
    // block would sound early and fail here.
    EXPECT_FLOAT_EQ (measureLoudness (buffer, 0, 12000).peakDb, -200.0f);
    EXPECT_GT (measureLoudness (buffer, 12000, 36000).peakDb, -20.0f);
    // The release comes at sample 36000; by 40000, 83 ms later, the sound must have died away.
    EXPECT_LT (measureLoudness (buffer, 40000, 48000).peakDb, -100.0f) << "released at 0.75 s";

    // A note-off at the very end is never sent; velocities below 1 still sound.
    const auto held = renderPatch (patch, { { 60, 0.5f, 0.0, 1.0 } }, 1.0, 48000.0, 512, 120.0);
    // The last 1000 samples still sound, because the note ends exactly where the render does.
    EXPECT_GT (measureLoudness (held, 47000, -1).peakDb, -40.0f);

    // Notes outside 0..127 are not sent.
    EXPECT_FLOAT_EQ (measureLoudness (renderPatch (patch, { { 200, 100.0f, 0.0, 0.5 } }, 0.5, 48000.0, 512, 120.0), 0, -1).peakDb,
                     -200.0f);
}

TEST (RenderPatch, SoundsTheSameWithVoicesOnlyForItsNotes)
{
    // Overlapping notes at polyphony 2 with long releases, so voices are both stolen and left
    // ringing, through a string model and a delay-based filter: what a render with few notes
    // allocates for only as many voices plays exactly as with all 64.
    Patch patch = makeInitPatch();
    auto set = [&patch] (const char* id, float value) { patch.values[(size_t) paramRegistry().indexOf (id)] = value; };
    set ("global.poly", 2.0f);
    set ("env1.release", 1.5f);
    set ("oscA.type", 5.0f);
    set ("filt1.enable", 1.0f);
    int combType = 0;
    // Searches for the first filter type that uses delays instead of fixing a number, so the test
    // survives a reordering of types. It relies on there being at least one.
    while (! dsp::MultimodeFilter::typeUsesDelays (combType))
        ++combType;
    set ("filt1.type", (float) combType);

    std::vector<RenderNote> notes;
    // Notes start 0.1 s apart and last 0.25 s, so up to three overlap where polyphony allows two.
    for (int k = 0; k < 6; ++k)
        notes.push_back ({ 48 + 5 * k, 100.0f, 0.1 * k, 0.25 });
    auto withUnsentNotes = notes;
    // Raises the count from 6 notes to 70 without changing what is heard, since the render ends at
    // 1.5 s.
    for (int k = 0; k < 64; ++k)
        withUnsentNotes.push_back ({ 60, 100.0f, 5.0, 1.0 }); // after the end: never sent

    const auto few = renderPatch (patch, notes, 1.5, 48000.0, 256, 120.0);
    const auto all = renderPatch (patch, withUnsentNotes, 1.5, 48000.0, 256, 120.0);
    // Without this, two silent renders would pass the comparison.
    EXPECT_GT (measureLoudness (few, 0, -1).peakDb, -40.0f);
    // Compared exactly, not within a tolerance. The assertion stops at the first difference, which
    // keeps a failure from printing thousands of lines.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < few.getNumSamples(); ++i)
            ASSERT_EQ (few.getSample (ch, i), all.getSample (ch, i)) << ch << " " << i;
}

TEST (RenderPatch, InitPatchLoudnessAtMiddleC)
{
    // The note lasts longer than the render, so no release enters the measurement.
    const auto buffer = renderPatch (makeInitPatch(), { { 60, 100.0f, 0.0, 2.0 } }, 1.0, 48000.0, 512, 120.0);
    const auto stats = measureLoudness (buffer, 0, -1);
    EXPECT_NEAR (stats.rmsDb, -18.8f, 0.5f);
    EXPECT_NEAR (stats.balanceDb, 0.0f, 0.01f);
}

TEST (RenderPatch, LeavesTheCallersPatchAlone)
{
    Patch patch = makeInitPatch();
    const auto before = patch.values;
    renderPatch (patch, { { 60, 100.0f, 0.0, 0.1 } }, 0.2, 48000.0, 256, 120.0);
    EXPECT_EQ (patch.values, before);
}

TEST (RenderPatch, CountsRenders)
{
    const Patch patch = makeInitPatch();
    // The counter also includes renders of other tests in the same process, so only the difference
    // counts: one direct render and one inside measureAndTrimLevel.
    const auto before = renderPatchCount();
    renderPatch (patch, {}, 0.01, 48000.0, 256, 120.0);
    Patch trimmed = makeInitPatch();
    measureAndTrimLevel (trimmed, -18.0f, -3.0f, {});
    EXPECT_EQ (renderPatchCount() - before, 2u);
}

TEST (MeasureAndTrimLevel, TrimsTowardsTheTighterTarget)
{
    Patch patch = makeInitPatch();
    // The same chord, length and window that trimming measures, or the levels compared below would
    // not agree. 70560 samples are 1.6 s at 44.1 kHz, so only the held part counts.
    const auto untrimmed = measureLoudness (renderPatch (patch, { { 48, 100.0f, 0.0, 1.6 }, { 55, 100.0f, 0.0, 1.6 } },
                                                         2.2, 44100.0, 512, 120.0),
                                            0, 70560);

    // The targets ask for 6 dB less RMS and 3 dB less peak. The lower gain meets both, so the
    // volume goes from 0.25 to about 0.125 and the peak drops by 6 dB as well.
    const auto trimmed = measureAndTrimLevel (patch, untrimmed.rmsDb - 6.0f, untrimmed.peakDb - 3.0f, {});
    const float newVol = patch.values[(size_t) masterVolIndex()];
    EXPECT_NEAR (newVol, 0.25f * std::pow (10.0f, -6.0f / 20.0f), 1e-4f) << "the RMS target is the tighter one";
    EXPECT_NEAR (trimmed.rmsDb, untrimmed.rmsDb - 6.0f, 0.01f);
    EXPECT_NEAR (trimmed.peakDb, untrimmed.peakDb - 6.0f, 0.01f);
    // Volume acts on both channels alike, so the balance stays.
    EXPECT_FLOAT_EQ (trimmed.balanceDb, untrimmed.balanceDb);

    // Limits: masterVol stays within 0.02 .. 1 and the reported levels follow the gain applied.
    struct Case
    {
        float gainDb;
        float expectedVol;
    };
    // 40 dB more would need a volume of 25, so it stops at 1, a gain of 12.04 dB. 60 dB less would
    // need 0.00025, so it stops at 0.02, which is -21.94 dB.
    for (const auto& c : { Case { 40.0f, 1.0f }, Case { -60.0f, 0.02f } })
    {
        Patch p = makeInitPatch();
        const auto stats = measureAndTrimLevel (p, untrimmed.rmsDb + c.gainDb, untrimmed.peakDb + c.gainDb, {});
        EXPECT_FLOAT_EQ (p.values[(size_t) masterVolIndex()], c.expectedVol);
        EXPECT_NEAR (stats.rmsDb, untrimmed.rmsDb + 20.0f * std::log10 (c.expectedVol / 0.25f), 0.01f);
    }

    // A silent patch is left alone.
    Patch silent = makeInitPatch();
    // With oscillator A off the init patch makes no sound, and no gain could reach a target from
    // silence.
    silent.values[(size_t) paramRegistry().indexOf ("oscA.enable")] = 0.0f;
    const auto stats = measureAndTrimLevel (silent, -18.0f, -6.0f, {});
    EXPECT_FLOAT_EQ (stats.peakDb, -200.0f);
    EXPECT_EQ (silent.values[(size_t) masterVolIndex()], 0.25f);
}

} // namespace

namespace
{

// A render flushes denormals whatever its caller set, and gives the caller its flags back: a
// dark, stiff string that dies out in 0.05 s, held for 4 s (the tail where a decaying loop
// would reach denormals), renders with flush-to-zero and denormals-are-zero set at every block
// for a caller that has them off, and not one of its samples is denormal.
TEST (RenderPatch, FlushesDenormalsWhateverTheCallerSet)
{
    if (! nemra::test::ScopedDenormalsOn::works)
        GTEST_SKIP() << "the thread's denormal flags are only set here on x86";

    nemra::Patch patch = nemra::makeInitPatch();
    for (const auto& [id, value] : { std::pair { "oscA.type", 5.0f }, { "oscA.physDamp", 0.0f }, { "oscA.physBright", 0.0f },
                                     { "oscA.physBody", 80.0f }, { "oscA.unison", 4.0f } })
        patch.values[(size_t) nemra::paramRegistry().indexOf (id)] = value;

    std::vector<bool> flushing;
    juce::AudioBuffer<float> audio;
    bool callerFlushesAfter = true;
    {
        const nemra::test::ScopedDenormalsOn denormalsOn;
        // The last argument is asked before blocks whether to stop. Here it serves as a probe: it
        // records the flags on the rendering thread and returns false, so the render runs to its
        // end.
        audio = nemra::renderPatch (patch, { { 36, 100.0f, 0.0, 4.0 } }, 4.0, 48000.0, 256, 120.0, [&flushing]
                                    {
                                        flushing.push_back (nemra::test::threadFlushesDenormals());
                                        return false;
                                    });
        // Must be read inside the scope: once denormalsOn is destroyed, the flags are no longer
        // the ones the render handed back.
        callerFlushesAfter = nemra::test::threadFlushesDenormals();
    }
    EXPECT_FALSE (callerFlushesAfter) << "the caller's flags come back";
    // 4 s at 48 kHz are 192,000 samples, or 750 blocks of 256, plus three earlier calls.
    EXPECT_EQ (flushing.size(), 753u) << "asked at the start, twice in the engine's set-up and before each of 750 blocks";
    EXPECT_EQ (std::count (flushing.begin(), flushing.end(), true), (std::ptrdiff_t) flushing.size());

    // The string has to sound at first; otherwise the search for denormals would pass on silence.
    EXPECT_GT (nemra::measureLoudness (audio, 0, 2400).peakDb, -40.0f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            ASSERT_NE (std::fpclassify (audio.getSample (ch, i)), FP_SUBNORMAL) << "channel " << ch << ", sample " << i;
}

TEST (RenderPatch, AbortLeavesTheRestSilent)
{
    int asked = 0;
    const auto buffer = nemra::renderPatch (nemra::makeInitPatch(), { { 60, 100.0f, 0.0, 1.0 } }, 1.0, 48000.0, 512, 120.0,
                                            [&] { return ++asked > 10; });
    // The first ten answers are false and the eleventh stops the render, so at most ten blocks of
    // 512, or 5120 samples, can hold sound.
    EXPECT_EQ (asked, 11) << "asked before every block until it said stop";
    // Stopping does not shorten the buffer: it keeps its full length, with silence after the last
    // rendered block.
    EXPECT_EQ (buffer.getNumSamples(), 48000);
    EXPECT_GT (nemra::measureLoudness (buffer, 0, 5120).peakDb, -30.0f);
    EXPECT_FLOAT_EQ (nemra::measureLoudness (buffer, 5120, -1).peakDb, -200.0f);
}

} // namespace

} // namespace offlineRenderTests

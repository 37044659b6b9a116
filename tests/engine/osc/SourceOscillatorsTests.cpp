/*
 * Checks the source oscillators, which play sample material, at two depths. The pure parameter
 * mappings (scan speed, slice choice, grain density and length) are called directly with tables of
 * inputs and expected numbers. Whole renders go through the Voice fixture, which keeps the
 * oscillator state, the start flag and the last kind between calls, so set-up, continuation and
 * kind changes can be followed over several blocks. The remaining cases compare the parameter
 * table with the struct defaults, count heap allocations while rendering, and check what a new
 * engine rate does to the spectral state.
 */
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "engine/osc/SourceOscillators.h"
#include "model/ParamTables.h"

#include <cmath>
#include <memory>
#include <vector>

namespace sourceOscillatorsTests
{

using namespace nemra;

namespace
{

// Builds a full-scale mono sine recorded at root 60. The frame count is truncated to a whole
// number, so one second at 48000 Hz gives 48000 frames. The rate matters only through i /
// fileRate, so the same hz sounds the same at different file rates.
std::shared_ptr<const dsp::SampleSource> sineSource (double fileRate, double hz, double seconds)
{
    auto buffer = std::make_shared<dsp::SampleBuffer>();
    buffer->sampleRate = fileRate;
    buffer->rootNote = 60.0f;
    const auto frames = (int) (fileRate * seconds);
    for (int i = 0; i < frames; ++i)
        buffer->left.push_back ((float) std::sin (2.0 * 3.141592653589793 * hz * i / fileRate));
    return dsp::getSampleSource (buffer, true);
}

// Gives a source whose length and rate matter but whose audio does not. The root note stays at the
// buffer's default, and the slice table below needs that default to be 60.
std::shared_ptr<const dsp::SampleSource> silentSource (int frames, double rate)
{
    auto buffer = std::make_shared<dsp::SampleBuffer>();
    buffer->sampleRate = rate;
    buffer->left.assign ((size_t) frames, 0.0f);
    return dsp::getSampleSource (buffer, false);
}

// Frequency from the rising zero crossings, interpolated between samples.
double measuredFrequency (const std::vector<float>& x, double rate)
{
    // Crossing positions are zero or more, so -1 can mark that none has been found yet.
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = 1; i < x.size(); ++i)
    {
        // The strict test on the left and the inclusive one on the right count a sample of exactly
        // zero once. They also keep the divisor below from being zero.
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            // Linear interpolation: with -0.25 followed by 0.75 the crossing lies at (i - 1) +
            // 0.25.
            const double at = (double) (i - 1) + (double) x[i - 1] / (double) (x[i - 1] - x[i]);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    // Crossings bound periods, so 5 crossings span 4 of them. Fewer than two give 0 instead of a
    // division by a zero span.
    return crossings < 2 ? 0.0 : (crossings - 1) * rate / (last - first);
}

// One oscillator of one voice rendered in sub-blocks through the dispatch.
struct Voice
{
    SourceOscillatorState state;
    SourceOscContext context;
    SourceOscParams params;
    dsp::OscRenderSettings settings;
    // This flag and lastKind are handed to the dispatch on each call and keep what it writes
    // there, so a second render() continues the same note unless a test sets the flag again.
    bool justStarted = true;
    std::int32_t lastKind = -1;
    std::atomic<float> playPosition { -1.0f };
    // -2 is neither a region index nor the -1 expected when no region matches, so a render that
    // stored nothing would show up.
    std::atomic<std::int32_t> playingRegion { -2 };
    std::vector<float> left, right, mono;

    Voice()
    {
        settings.level = 1.0f;
        // The state is prepared at 44100 Hz whatever the context's rate. Tests that render at
        // another rate set context.sampleRate themselves.
        state.prepare (44100.0f);
    }

    // Clears the three buffers and renders n samples in pieces, the last one shorter if needed:
    // 100 samples become 64 and 36. The buffers hold the latest call only, while the oscillator
    // state carries on from the call before.
    void render (int n, int block = 64)
    {
        left.assign ((size_t) n, 0.0f);
        right.assign ((size_t) n, 0.0f);
        mono.assign ((size_t) n, 0.0f);
        for (int k = 0; k < n; k += block)
        {
            const int count = std::min (block, n - k);
            renderSourceOscillator (state, context, params, settings, justStarted, lastKind, nullptr,
                                    left.data() + k, right.data() + k, mono.data() + k, count,
                                    { &playPosition, &playingRegion });
        }
    }
};

} // namespace

// A recorded 440 Hz sine with root 60 played at note 72 sounds an octave up, whatever the
// file's rate and the rendering rate.
TEST (SourceOscillators, SamplePlaysAtThePlayedPitch)
{
    const struct
    {
        double fileRate;
        float renderRate;
    } cases[] = { { 44100.0, 44100.0f }, { 48000.0, 44100.0f }, { 22050.0, 44100.0f }, { 96000.0, 88200.0f },
                  { 44100.0, 176400.0f } };

    for (const auto& c : cases)
    {
        Voice v;
        auto source = sineSource (c.fileRate, 440.0, 1.0);
        v.context.kind = kOscKindSample;
        v.context.source = source.get();
        v.context.oscNote = 72.0f;
        v.context.sampleRate = c.renderRate;
        // The longest stretch, 8192 samples at 44100 Hz, is about 0.19 s and reads about 0.37 s of
        // the file at double speed, so the one-second source does not run out. The shortest, at
        // 176400 Hz, still holds about 40 periods to measure.
        v.render (8192);
        const double hz = measuredFrequency (v.left, c.renderRate);
        // The tolerance is one percent of 880 Hz, far less than a semitone, so a mistaken rate
        // ratio between file and output would fail.
        EXPECT_NEAR (hz, 880.0, 8.8) << c.fileRate << " Hz file at " << c.renderRate;
        // The position starts at -1, so a value above 0 shows that the render published it.
        EXPECT_GT (v.playPosition.load(), 0.0f);
    }
}

TEST (SourceOscillators, ScanSpeed)
{
    // 48000 frames at 48000 Hz make exactly one second, so a synced speed is simply the window in
    // seconds divided by the target time.
    auto source = silentSource (48000, 48000.0);
    const struct
    {
        const char* what;
        // The rows give these in order. A scanRate of 100 means speed 1, and a range of 2
        // multiplies by 4, so 50 gives 2.0; a range of 7 multiplies by no more than that. An
        // eighth at 120 BPM lasts 0.25 s, hence 4.0, and half the window over a 2 s bar gives
        // 0.25. Tempo lock divides tempo by base, 60 / 120 = 0.5, and a base of 10 counts as 20,
        // giving 3.0.
        float scanRate, scanRange, reverse, sync, bpmRate, lock, baseTempo, start, end;
        double tempo;
        float expected;
    } cases[] = {
        { "plain", 100, 0, 0, 0, 3, 0, 120, 0, 100, 120, 1.0f },
        { "range", 50, 2, 0, 0, 3, 0, 120, 0, 100, 120, 2.0f },
        { "range clamped", 100, 7, 0, 0, 3, 0, 120, 0, 100, 120, 4.0f },
        { "reverse", 100, 0, 1, 0, 3, 0, 120, 0, 100, 120, -1.0f },
        // "1 bar" at 120 BPM: start..end lasts 2 s whatever the sample's length.
        { "bar sync", 100, 0, 0, 1, 3, 0, 120, 0, 100, 120, 0.5f },
        { "bar sync, half window", 100, 0, 0, 1, 3, 0, 120, 50, 100, 120, 0.25f },
        { "sync reversed", 100, 0, 1, 1, 3, 0, 120, 0, 100, 120, -0.5f },
        { "sync without tempo", 100, 0, 0, 1, 3, 0, 120, 0, 100, 0, 0.5f },
        { "1/8 sync", 100, 0, 0, 1, 9, 0, 120, 0, 100, 120, 4.0f },
        { "tempo lock", 100, 0, 0, 0, 3, 1, 120, 0, 100, 60, 0.5f },
        { "tempo lock, base below 20", 100, 0, 0, 0, 3, 1, 10, 0, 100, 60, 3.0f },
    };

    for (const auto& c : cases)
    {
        SourceOscParams p;
        p.scanRate = c.scanRate;
        p.scanRange = c.scanRange;
        p.reverse = c.reverse;
        p.scanBpmSync = c.sync;
        p.scanBpmRate = c.bpmRate;
        p.scanTempoLock = c.lock;
        p.baseTempo = c.baseTempo;
        p.start = c.start;
        p.end = c.end;
        EXPECT_NEAR (sourceScanSpeed (p, *source, c.tempo), c.expected, 1e-5f) << c.what;
    }
}

TEST (SourceOscillators, SlicePickedByKeyOrNumber)
{
    auto source = silentSource (48000, 48000.0);
    // Slice starts as fractions of the sample length. A slice ends where the next one starts, and
    // the last ends at 1.
    const float slices[] = { 0.0f, 0.25f, 0.5f, 0.75f };
    // The played key's slice is transposed only by the oscillator's own offsets (oscNote 65 over
    // voicePitch 62); otherwise the note plays against the sample's root (60).
    const float keyStep = std::exp2 (3.0f / 12.0f);
    // File and output both run at 48000 Hz, so the step is the pitch ratio alone: about 1.335 for
    // 5 semitones here and 1.189 for the 3 above.
    const float rootStep = std::exp2 (5.0f / 12.0f);

    const struct
    {
        const char* what;
        // singleSlice counts from 1: 3 selects 0.5 to 0.75, and 5 is past the four slices. In that
        // mode the key does not choose the slice, so note 30 still plays.
        float sliceMode, single, singleSlice, toEnd;
        int note;
        bool plays;
        float sliceStart, sliceEnd, step;
    } cases[] = {
        { "key 60 plays slice 0", 1, 0, 1, 0, 60, true, 0.0f, 0.25f, keyStep },
        { "key 61 plays slice 1", 1, 0, 1, 0, 61, true, 0.25f, 0.5f, keyStep },
        { "last slice ends at 1", 2, 0, 1, 0, 63, true, 0.75f, 1.0f, keyStep },
        { "key below the root", 1, 0, 1, 0, 59, false, 0, 0, 0 },
        { "key past the slices", 1, 0, 1, 0, 64, false, 0, 0, 0 },
        { "slice to end", 1, 0, 1, 1, 61, true, 0.25f, 1.0f, keyStep },
        { "single slice", 1, 1, 3, 0, 30, true, 0.5f, 0.75f, rootStep },
        { "single slice out of range", 1, 1, 5, 0, 60, false, 0, 0, 0 },
        { "slicing off", 0, 0, 1, 0, 10, true, 0.0f, 0.0f, rootStep },
    };

    for (const auto& c : cases)
    {
        // sliceRoot keeps its default, and the key rows hold only while that is 60, where key 60
        // maps to slice 0.
        SourceOscParams p;
        p.sliceMode = c.sliceMode;
        p.slicePlaySingle = c.single;
        p.singleSlice = c.singleSlice;
        p.sliceToEnd = c.toEnd;
        SourceOscContext context;
        context.source = source.get();
        context.sampleRate = 48000.0f;
        // The note picks the slice, while oscNote and voicePitch set only the step. They are kept
        // apart so that a mix-up between them changes the expected numbers.
        context.note = c.note;
        context.oscNote = 65.0f;
        context.voicePitch = 62.0f;
        context.slices = slices;
        context.sliceCount = 4;
        SampleSlotRender record;
        SCOPED_TRACE (c.what);
        // The return value says whether the voice sounds. When it is false the record is not
        // examined, so the zeros in those rows are fillers.
        ASSERT_EQ (fillSampleFields (record, p, context), c.plays);
        if (! c.plays)
            continue;
        EXPECT_FLOAT_EQ (record.sliceStart, c.sliceStart);
        EXPECT_FLOAT_EQ (record.sliceEnd, c.sliceEnd);
        EXPECT_NEAR (record.step, c.step, 1e-5f);
    }
}

TEST (SourceOscillators, GrainDensityAndLength)
{
    auto source = silentSource (48000, 48000.0);
    const float rate = 48000.0f;
    const struct
    {
        const char* what;
        float density, densityMode, grainLength, lengthMode, lengthKeyTrack, oscNote;
        // Both results are in output samples. At 120 BPM a beat is 24000 samples, so 1/64 of it is
        // 375; 30 grains per 0.3 s give 480. An interval of 1e9 stands for a density that spawns
        // no further grains. With key tracking, an octave above 60 halves 0.4 s to 0.2 s.
        float spawnInterval, grainLengthSamples;
    } cases[] = {
        // "BPM" density at D = 1 and 120 BPM: one grain every 1/64 beat.
        { "BPM density", 1000, 2, 0.1f, 0, 0, 60, rate * 0.5f / 64.0f, 0.1f * rate },
        // "Grains" at D = 1: 30 grains per grain length.
        { "30 per length", 1000, 0, 0.3f, 0, 0, 60, 0.3f * rate / 30.0f, 0.3f * rate },
        { "no density", 0, 0, 0.3f, 0, 0, 60, 1.0e9f, 0.3f * rate },
        { "free density", 4, 1, 0.3f, 0, 0, 60, rate / 4.0f, 0.3f * rate },
        { "free density 0", 0, 1, 0.3f, 0, 0, 60, 1.0e9f, 0.3f * rate },
        { "length 0 gives 16 samples", 1000, 1, 0.0f, 0, 0, 60, 48.0f, 16.0f },
        { "BPM length capped at 60 s", 1000, 1, 10.0f, 1, 0, 60, 48.0f, 60.0f * rate },
        // "Percent" length against a 0.1 s interval: a = 1 gives 8 intervals.
        { "percent length", 10, 1, 10.0f, 2, 0, 60, 0.1f * rate, 0.8f * rate },
        { "length key track", 4, 1, 0.4f, 0, 1, 72, rate / 4.0f, 0.2f * rate },
    };

    for (const auto& c : cases)
    {
        SourceOscParams p;
        p.density = c.density;
        p.densityMode = c.densityMode;
        p.grainLength = c.grainLength;
        p.lengthMode = c.lengthMode;
        p.lengthKeyTrack = c.lengthKeyTrack;
        // No tempo is set here, so the BPM density row depends on the context's default being 120.
        SourceOscContext context;
        context.source = source.get();
        context.sampleRate = rate;
        context.oscNote = c.oscNote;
        SampleSlotRender record;
        fillGranularFields (record, p, context);
        SCOPED_TRACE (c.what);
        // The tolerance is relative because the intervals run from 48 to 1e9, and neighbouring
        // floats near 1e9 are already 64 apart.
        EXPECT_NEAR (record.spawnInterval, c.spawnInterval, c.spawnInterval * 1e-4f);
        EXPECT_NEAR (record.grainLength, c.grainLengthSamples, c.grainLengthSamples * 1e-4f);
    }
}

TEST (SourceOscillators, MultisampleTimbreShiftsTheSelection)
{
    auto buffer = std::make_shared<dsp::SampleBuffer>();
    // A constant non-zero signal lets a single output sample tell whether a region is playing.
    buffer->left.assign (1000, 0.5f);
    dsp::MultiSampleInstrument instrument;
    for (const int key : { 60, 72 })
    {
        dsp::SampleRegion r;
        r.sample = buffer;
        r.source = dsp::getSampleSource (buffer, false);
        // One key per region: index 0 answers only to key 60 and index 1 only to key 72, so the
        // published index reveals which key was looked up.
        r.loKey = r.hiKey = key;
        instrument.regions.push_back (r);
    }

    const struct
    {
        float timbre;
        // Timbre is subtracted from the note before the lookup: 72 - 12 = 60 finds region 0, and
        // 12.4 still rounds to that key. -12 asks for key 84, which no region covers, so -1 is
        // expected.
        std::int32_t region;
    } cases[] = { { 0.0f, 1 }, { 12.0f, 0 }, { 12.4f, 0 }, { -12.0f, -1 } };

    for (const auto& c : cases)
    {
        Voice v;
        v.context.kind = kOscKindMultisample;
        v.context.instrument = &instrument;
        v.context.oscNote = 72.0f;
        v.params.timbre = c.timbre;
        v.render (64);
        EXPECT_EQ (v.playingRegion.load(), c.region) << c.timbre;
        EXPECT_EQ (v.mono[32] != 0.0f, c.region >= 0) << c.timbre;
    }
}

TEST (SourceOscillators, SetUpRuleAndSilence)
{
    auto source = sineSource (44100.0, 440.0, 0.5);
    Voice v;
    v.context.kind = kOscKindSample;
    v.context.source = source.get();
    v.context.noteOnSequence = 5;
    v.context.oscIndex = 2;
    v.render (64);
    // The first block ran the set-up, so it cleared the start flag and recorded the kind.
    EXPECT_FALSE (v.justStarted);
    EXPECT_EQ (v.lastKind, kOscKindSample);

    // The set-up used the seed 13 (sequence mod 2^32) + 101 index.
    dsp::SampleOscVoiceState expected;
    SampleSlotRender record;
    // Sequence 5 and index 2 give the seed 65 + 202 = 267. The comparison comes after 64 rendered
    // samples, so it also needs plain playback to leave the random state alone.
    dsp::startSampleOsc (expected, *source, record, 13u * 5u + 101u * 2u, 0.0f, 0.0f);
    EXPECT_EQ (v.state.sample.random, expected.random);

    // Later sub-blocks continue without a new set-up.
    const double position = v.state.sample.voices[0].position;
    v.render (64);
    // At the default note and rate the step is one frame per sample. A second set-up would put the
    // position back and lose the advance of 64.
    EXPECT_NEAR (v.state.sample.voices[0].position, position + 64.0, 1e-6);

    // A key outside the slices is silent and leaves the flags for when it plays.
    const float slices[] = { 0.0f, 0.5f };
    v.context.slices = slices;
    v.context.sliceCount = 2;
    v.params.sliceMode = 1.0f;
    v.context.note = 40;
    // Raised by hand, as for a new note. Key 40 lies below the slices, so the flag has to survive
    // the silent block; otherwise a later playable block would skip its set-up.
    v.justStarted = true;
    v.render (64);
    EXPECT_TRUE (v.justStarted);
    for (float x : v.left)
        ASSERT_EQ (x, 0.0f);

    // Missing content is silent too; a change of kind runs the new kind's set-up.
    v.params.sliceMode = 0.0f;
    // No instrument was given to this voice, so the multisample kind has nothing to play.
    v.context.kind = kOscKindMultisample;
    v.render (64);
    EXPECT_TRUE (v.justStarted);
    v.context.kind = kOscKindGranular;
    // With the flag lowered, only the change of kind can trigger the set-up. The granular frame
    // count equalling the source length then shows that it ran.
    v.justStarted = false;
    v.render (64);
    EXPECT_EQ (v.lastKind, kOscKindGranular);
    EXPECT_EQ (v.state.granular.frames, source->length);
}

TEST (SourceOscillators, ParamTableMatchesTheOscillatorModule)
{
    for (const auto& field : sourceOscParamFields())
    {
        // Both bounds are asserted before the index is used, so a bad entry ends the test instead
        // of reading outside oscParamSpecs.
        ASSERT_GE (field.index, 0);
        ASSERT_LT (field.index, kNumOscParams);
        const SourceOscParams defaults;
        EXPECT_FLOAT_EQ (defaults.*field.member, oscParamSpecs[field.index].defaultValue) << oscParamSpecs[field.index].id;
    }

    // Each kind reads its own parameters; the others keep their defaults.
    const SourceOscParams p = readSourceOscParams (kOscKindMultisample, [] (int index) { return 1000.0f + (float) index; });
    // The callback answers index i with 1000 + i. A field the kind reads therefore leaves its
    // default, and one it does not read stays equal to it.
    EXPECT_NE (p.timbre, SourceOscParams().timbre);
    EXPECT_NE (p.msRandPhase, SourceOscParams().msRandPhase);
    EXPECT_EQ (p.scanRate, SourceOscParams().scanRate);
    const SourceOscParams s = readSourceOscParams (kOscKindSample, [] (int index) { return 1000.0f + (float) index; });
    EXPECT_NE (s.sliceRoot, SourceOscParams().sliceRoot);
    EXPECT_EQ (s.density, SourceOscParams().density);
}

TEST (SourceOscillators, RenderAllocatesNothing)
{
    // Called ahead of the counted section, so that anything it allocates is not charged to the
    // render.
    warmSourceOscillatorTables();
    auto source = sineSource (48000.0, 220.0, 2.0);
    dsp::MultiSampleInstrument instrument;
    for (int i = 0; i < 8; ++i)
    {
        dsp::SampleRegion r;
        r.sample = std::make_shared<dsp::SampleBuffer>();
        r.source = source;
        instrument.regions.push_back (r);
    }

    for (const int kind : { kOscKindSample, kOscKindGranular, kOscKindSpectral, kOscKindMultisample })
    {
        Voice v;
        // The spectral buffers are allocated here, outside the count. Each kind gets a new Voice,
        // so its first counted block includes the set-up.
        v.state.prepareSpectral (88200.0f);
        v.context.kind = kind;
        v.context.source = source.get();
        v.context.instrument = &instrument;
        v.context.sampleRate = 88200.0f;
        v.settings.unisonCount = 8;
        v.params.density = 1000.0f;
        // The buffers are sized in advance and the dispatch is called directly, because
        // Voice::render() assigns its vectors and could allocate inside the count.
        v.left.assign (64, 0.0f);
        v.right.assign (64, 0.0f);
        v.mono.assign (64, 0.0f);
        EXPECT_EQ (nemra::test::allocationsDuring ([&] {
                       // 50 blocks make 3200 samples. A spectral frame at 88200 Hz is 4096 samples
                       // with a hop of 1024, so the run spans three hops and not just the quiet
                       // start.
                       for (int block = 0; block < 50; ++block)
                           renderSourceOscillator (v.state, v.context, v.params, v.settings, v.justStarted, v.lastKind,
                                                   nullptr, v.left.data(), v.right.data(), v.mono.data(), 64,
                                                   { &v.playPosition, &v.playingRegion });
                   }),
                   0)
            << "kind " << kind;
    }
}

// A new engine rate re-prepares a spectral state that was prepared, and leaves an unprepared
// one alone (its buffers are made when a configuration asks for them).
TEST (SourceOscillators, PrepareMovesAPreparedSpectralStateToTheNewRate)
{
    SourceOscillatorState prepared;
    prepared.prepareSpectral (88200.0f);
    // Asserted first, since the checks after the rate change mean nothing unless the state was
    // prepared before it.
    ASSERT_TRUE (prepared.spectralPrepared());
    prepared.prepare (176400.0f);
    EXPECT_TRUE (prepared.spectralPrepared());
    EXPECT_EQ (prepared.spectral.sampleRate, 176400.0f);

    SourceOscillatorState fresh;
    fresh.prepare (176400.0f);
    EXPECT_FALSE (fresh.spectralPrepared());
}

} // namespace sourceOscillatorsTests

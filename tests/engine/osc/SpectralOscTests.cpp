/*
 * Checks the spectral oscillator by playing known sines through it and measuring the result. A
 * state is prepared for an output rate, started on a source with a set of slot settings, then
 * rendered block by block; the settings are passed again with each block. The helpers build the
 * source and neutral settings, collect the left channel, and reduce it to a peak frequency or peak
 * level. Cases cover frame sizes, pitch and level, warps, side-chain masking, unison, loops and
 * ending, use before preparation, repeated preparation, and allocation during source changes.
 */
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "engine/dsp/RealFft.h"
#include "engine/osc/SpectralOsc.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace spectralOscTests
{

using namespace nemra;
using namespace nemra::dsp;

namespace
{

// Output rate for most cases. It gives frames of 2048 samples with a hop of 512, and the sample
// offsets used below depend on that.
constexpr float kRate = 44100.0f;

// The amplitude is 0.5, which the level checks use as their reference. A mono source leaves the
// right channel empty; the stereo variant copies the left one.
std::shared_ptr<const SampleSource> sineSource (float hz, int frames, double rate = 44100.0, bool stereo = false)
{
    auto buffer = std::make_shared<SampleBuffer>();
    buffer->sampleRate = rate;
    for (int i = 0; i < frames; ++i)
        buffer->left.push_back (0.5f * (float) std::sin (6.283185307179586 * hz * i / rate));
    if (stereo)
        buffer->right = buffer->left;
    return getSampleSource (buffer, true);
}

// One centred unison voice at full level, the sample scanned at its own speed and pitch.
SampleSlotRender spectralSettings()
{
    SampleSlotRender s;
    s.level = 1.0f;
    s.unisonCount = 1;
    s.pitchRatio = 1.0f;
    // One source frame per output sample. A source at another rate needs its own ratio here, while
    // pitchRatio moves pitch without changing the scan speed.
    s.scanStep = 1.0f;
    s.lowHz = 10.0f;
    s.highHz = 22050.0f;
    return s;
}

// Continues from wherever the state stands, so the caller must have called start() and a second
// call picks up where the first stopped. The mono buffer is only one block long and is overwritten
// each time. Side-chain pointers are passed unchanged for every block, so each must hold at least
// `block` samples.
std::vector<float> renderLeft (SpectralOscState& state, const SampleSource& source, const SampleSlotRender& s, int n,
                               const float* const* sources = nullptr, int block = 64)
{
    std::vector<float> left ((size_t) n), right ((size_t) n), mono ((size_t) block);
    for (int i = 0; i < n; i += block)
    {
        const int m = std::min (block, n - i);
        state.render (source, s, sources, left.data() + i, right.data() + i, mono.data(), m);
    }
    return left;
}

// Strongest frequency of 8192 samples from `from`, refined by parabolic interpolation.
float peakFrequency (const std::vector<float>& x, int from, float rate)
{
    constexpr int n = 8192;
    // The order 13 matches n, as 2^13 = 8192. The caller must supply that many samples after
    // `from`.
    RealFft fft (13);
    std::vector<float> windowed ((size_t) n);
    // A Hann window limits leakage, so the strongest bin and its two neighbours describe a single
    // partial.
    for (int i = 0; i < n; ++i)
        windowed[(size_t) i] = x[(size_t) (from + i)] * (0.5f - 0.5f * std::cos (6.2831853f * (float) i / n));
    std::vector<RealFft::Complex> bins (n / 2 + 1);
    fft.forward (windowed.data(), bins.data());
    int best = 1;
    // Leaving out bin 0 and bin n / 2 guarantees that both neighbours of the best bin exist.
    for (int k = 1; k < n / 2; ++k)
        if (std::abs (bins[(size_t) k]) > std::abs (bins[(size_t) best]))
            best = k;
    const float a = std::abs (bins[(size_t) best - 1]), b = std::abs (bins[(size_t) best]),
                c = std::abs (bins[(size_t) best + 1]);
    // A bin is about 5.4 Hz wide at 44100 Hz, too coarse for the tolerances below. The parabola
    // through three magnitudes supplies the fraction: 2, 4, 3 gives 0.5 * -1 / -3, about 0.17 of a
    // bin upwards.
    return ((float) best + 0.5f * (a - c) / (a - 2.0f * b + c)) * rate / n;
}

float peakLevel (const std::vector<float>& x, int from, int to)
{
    float peak = 0.0f;
    for (int i = from; i < to; ++i)
        peak = std::max (peak, std::abs (x[(size_t) i]));
    return peak;
}

} // namespace

// A steady source at ratio 1 plays at its own level.
constexpr float kSineGain = 1.0f;

TEST (SpectralOsc, FrameSizesFollowTheRates)
{
    // Output frames double with the rate, staying near 46 ms (2048 / 44100), until they reach
    // 8192; 384000 Hz gets no more than 176400 Hz does.
    const struct
    {
        double rate;
        int size;
    } outputs[] = { { 22050.0, 1024 }, { 44100.0, 2048 }, { 48000.0, 2048 }, { 88200.0, 4096 },
                    { 96000.0, 4096 }, { 176400.0, 8192 }, { 384000.0, 8192 } };
    for (const auto& c : outputs)
    {
        SpectralOscState state;
        state.prepare ((float) c.rate);
        EXPECT_EQ (state.size, c.size) << c.rate;
        EXPECT_EQ (state.hop, c.size / 4) << c.rate;
    }

    // Analysis frames follow the source's rate, not the output's, and stop at 4096, so a 192000 Hz
    // source uses the same size as a 96000 Hz one.
    const struct
    {
        double rate;
        int size;
    } analyses[] = { { 8000.0, 512 }, { 22050.0, 1024 }, { 44100.0, 2048 }, { 48000.0, 2048 },
                     { 96000.0, 4096 }, { 192000.0, 4096 } };
    for (const auto& c : analyses)
        EXPECT_EQ (SpectralOscState::analysisSizeForRate (c.rate), c.size) << c.rate;
}

TEST (SpectralOsc, SteadySineKeepsPitchAndLevelAtEverySourceRate)
{
    // The source plays at its own speed whatever its rate; the analysis size follows the source
    // rate and the bin magnitudes are rescaled to the output size.
    const struct
    {
        double rate;
        int analysisSize;
        float levelTolerance;
    } cases[] = { { 44100.0, 2048, 0.001f }, { 22050.0, 1024, 0.001f }, { 96000.0, 4096, 0.05f } };
    for (const auto& c : cases)
    {
        const auto source = sineSource (440.0f, (int) c.rate * 2, c.rate);
        SpectralOscState state;
        state.prepare (kRate);
        auto s = spectralSettings();
        // The 22050 Hz file advances 0.5 frames per output sample and the 96000 Hz one about 2.18,
        // which keeps each at its recorded speed.
        s.scanStep = (float) (c.rate / kRate);
        state.start (*source, s, 7, 0.0f);
        const auto out = renderLeft (state, *source, s, 30000);

        EXPECT_EQ (state.sourceSize, c.analysisSize);
        EXPECT_NEAR (peakFrequency (out, 4096, kRate), 440.0f, 0.5f) << c.rate;
        // The first 4096 samples, two frames, are skipped while the overlapping output builds up.
        // Each window of 1024 holds about ten periods, so its peak comes close to the true
        // amplitude, and a ripple between frames would show in some window.
        for (int from = 4096; from + 1024 <= 30000; from += 1024)
            ASSERT_NEAR (peakLevel (out, from, from + 1024), 0.5f * kSineGain, 0.5f * kSineGain * c.levelTolerance)
                << c.rate << " at " << from;
    }
}

TEST (SpectralOsc, OutputStartsOneHopAfterNoteOn)
{
    const auto source = sineSource (440.0f, 44100);
    SpectralOscState state;
    state.prepare (kRate);
    const auto s = spectralSettings();
    state.start (*source, s, 1, 0.0f);
    const auto out = renderLeft (state, *source, s, 1024, nullptr, 32);
    // The hop is 2048 / 4 = 512, and the samples before it must be exactly zero, not merely quiet.
    EXPECT_EQ (peakLevel (out, 0, 512), 0.0f);
    EXPECT_GT (peakLevel (out, 512, 1024), 0.01f);
}

TEST (SpectralOsc, PitchRatioAndPitchWarps)
{
    // A 440 Hz sine; remapping warps put the moved partial on an output bin centre.
    const float binW = kRate / 2048.0f;
    // Bins are about 21.53 Hz apart, so 880 Hz rounds to bin 41 at about 882.9 Hz. With a
    // tolerance of 1 Hz the rounding cannot be left out. The plain ratio rows expect unrounded
    // values, because there the partial keeps its exact frequency.
    const auto centre = [binW] (float hz) { return std::round (hz / binW) * binW; };
    const struct
    {
        float ratio;
        WarpKind kind;
        // A shift of 0.5 adds 1000 Hz to 440. The mirror at 0.25 sends f to 1e5 / f, about 227 Hz
        // before rounding to a bin.
        float amount, expected;
    } cases[] = {
        { 2.0f, WarpKind::off, 0.0f, 880.0f },
        { 0.5f, WarpKind::off, 0.0f, 220.0f },
        { 1.0f, WarpKind::peakOctaveUp, 1.0f, centre (880.0f) },
        { 1.0f, WarpKind::spectralPitch, 1.0f, centre (880.0f) },
        { 1.0f, WarpKind::peakOctaveDown, 1.0f, centre (220.0f) },
        { 1.0f, WarpKind::peakHarmUp, 1.0f, centre (880.0f) },
        { 1.0f, WarpKind::peakHarmDown, 1.0f, centre (220.0f) },
        { 1.0f, WarpKind::peakHarmSweep, 1.0f / 3.0f, centre (880.0f) },
        { 1.0f, WarpKind::spectralShift, 0.5f, centre (1440.0f) },
        { 1.0f, WarpKind::spectralMirror, 0.25f, centre (1.0e5f / 440.0f) },
    };
    const auto source = sineSource (440.0f, 44100 * 2);
    for (const auto& c : cases)
    {
        SpectralOscState state;
        state.prepare (kRate);
        auto s = spectralSettings();
        s.pitchRatio = c.ratio;
        s.warp1 = { c.kind, kNoWarpSource, c.amount, 0.0f };
        state.start (*source, s, 3, 0.0f);
        // The measurement reads samples 4096 to 12287, so 16384 are enough and the build-up stays
        // outside it.
        const auto out = renderLeft (state, *source, s, 16384);
        EXPECT_NEAR (peakFrequency (out, 4096, kRate), c.expected, 1.0f) << (int) c.kind << " ratio " << c.ratio;
    }
}

TEST (SpectralOsc, WarpEquivalences)
{
    const auto source = sineSource (440.0f, 44100 * 2);
    // Each run uses a new state with the same start arguments, so two runs can be compared sample
    // for sample. Here the warp goes in the second slot, where the pitch cases use the first.
    const auto run = [&] (WarpKind kind, float amount)
    {
        SpectralOscState state;
        state.prepare (kRate);
        auto s = spectralSettings();
        s.warp2 = { kind, kNoWarpSource, amount, 0.0f };
        state.start (*source, s, 3, 0.0f);
        return renderLeft (state, *source, s, 8192);
    };
    // Exact equality is intended: the two kinds must give the same output, not just a similar
    // pitch.
    EXPECT_EQ (run (WarpKind::peakOctaveUp, 0.6f), run (WarpKind::spectralPitch, 0.6f));
    // At amount 0 every warp is off except "Spectral Mirror" (mirror frequency 100 Hz).
    EXPECT_EQ (run (WarpKind::spectralGate, 0.0f), run (WarpKind::off, 0.0f));
    EXPECT_NE (run (WarpKind::spectralMirror, 0.0f), run (WarpKind::off, 0.0f));
}

TEST (SpectralOsc, MaskFollowsTheSideChain)
{
    // The side chain repeats one 64-sample block: a tone with a period of 64 samples.
    const auto source = sineSource (kRate / 64.0f, 44100 * 2);
    // A period of 64 samples fits a 2048-sample frame exactly 32 times, so source and side chain
    // share bin 32.
    std::vector<float> silence (64, 0.0f), tone (64);
    for (int i = 0; i < 64; ++i)
        tone[(size_t) i] = std::sin (6.2831853f * (float) i / 64.0f);
    const struct
    {
        const float* side;
        bool sounds;
    } cases[] = { { nullptr, false }, { silence.data(), false }, { tone.data(), true } };
    for (const auto& c : cases)
    {
        SpectralOscState state;
        state.prepare (kRate);
        auto s = spectralSettings();
        // The 2 is an index into the sources array, so the slot reads sources[2]. A null pointer
        // there has to mask everything, just as silence does.
        s.warp1 = { WarpKind::mask, 2, 1.0f, 0.0f };
        const float* sources[kWarpSourceSlots] = { nullptr, nullptr, c.side };
        state.start (*source, s, 3, 0.0f);
        // The default block of 64 matches the length of the side-chain buffers. The tone therefore
        // repeats without a phase jump, and no block reads past its end.
        const auto out = renderLeft (state, *source, s, 8192, sources);
        EXPECT_EQ (peakLevel (out, 4096, 8192) > 0.1f, c.sounds);
    }
}

TEST (SpectralOsc, UnisonAboveEightIsFoldedIn)
{
    // Without detune every voice plays the source phases: the output grows with the summed gains.
    const auto source = sineSource (440.0f, 44100 * 2);
    // Renders with zero detune so that the voices add in phase, then takes the peak after the
    // first two frames.
    const auto level = [&] (int unison)
    {
        SpectralOscState state;
        state.prepare (kRate);
        auto s = spectralSettings();
        s.unisonCount = unison;
        s.detune = 0.0f;
        state.start (*source, s, 3, 0.0f);
        return peakLevel (renderLeft (state, *source, s, 8192), 4096, 8192);
    };
    // Adds up the left gains from the unison table for the same settings, giving the level that
    // in-phase voices should reach.
    const auto gainSum = [] (int unison)
    {
        SampleSlotRender s = spectralSettings();
        s.unisonCount = unison;
        UnisonTable table;
        sampleUnisonTable (table, s, nullptr);
        float sum = 0.0f;
        for (int i = 0; i < table.count; ++i)
            sum += table.left[i];
        return sum;
    };
    const float single = level (1);
    // Comparing ratios to the single voice cancels the sine's own amplitude. The counts 5 and 8
    // lie within the limit of eight, 12 and 16 beyond it.
    for (int unison : { 5, 8, 12, 16 })
        EXPECT_NEAR (level (unison) / single, gainSum (unison) / gainSum (1), 0.002f) << unison;
}

TEST (SpectralOsc, RegionLoopsAndEnds)
{
    SampleSlotRender s = spectralSettings();
    s.loopMode = 1;
    s.loopStart = 0.5f;
    // Loop points are fractions of the length, so with 10000 frames this loop is 50 frames long
    // and the next one 100.
    s.loopEnd = 0.5f + 50.0f / 10000.0f;
    EXPECT_FALSE (spectralRegion (s, 10000).loopActive); // 50 frames: too short
    s.loopEnd = 0.5f + 100.0f / 10000.0f;
    EXPECT_TRUE (spectralRegion (s, 10000).loopActive);
    // Both flags are set together: leaving the loop takes the option and a released note.
    s.exitLoopOnRelease = true;
    s.released = true;
    EXPECT_FALSE (spectralRegion (s, 10000).loopActive);

    const auto source = sineSource (440.0f, 20000);
    SpectralOscState state;
    state.prepare (kRate);

    // A reverse scan from position 0 starts at the last frame.
    s = spectralSettings();
    s.scanStep = -1.0f;
    state.start (*source, s, 1, 0.0f);
    EXPECT_DOUBLE_EQ (state.position, 19999.0);

    // "Fwd/Rev Loop" turns at both loop ends.
    s = spectralSettings();
    s.loopMode = 3;
    // On 20000 frames the loop runs from 5000 to 10000, the bounds asserted below.
    s.loopStart = 0.25f;
    s.loopEnd = 0.5f;
    state.start (*source, s, 1, 0.0f);
    int reversals = 0;
    for (int block = 0; block < 400; ++block)
    {
        // Turns are about 5000 frames apart, so a 256-sample block cannot contain two, and
        // comparing the direction before and after it misses none.
        const double before = state.direction;
        renderLeft (state, *source, s, 256, nullptr, 256);
        reversals += state.direction != before ? 1 : 0;
        // The scan begins at 0, outside the loop. After 41 blocks, 10496 samples, it has entered,
        // and from then on it must stay inside.
        if (block > 40)
        {
            ASSERT_TRUE (state.position >= 5000.0 && state.position <= 10000.0) << state.position;
        }
    }
    // 102400 samples take about 10000 to reach the first turn and 5000 for each later one, roughly
    // 19 turns. The bound of 15 leaves room for turns that fall late.
    EXPECT_GE (reversals, 15);

    // A one-shot read ends once it has left the region by a frame size, and the output drains.
    s = spectralSettings();
    state.start (*source, s, 1, 0.0f);
    const auto out = renderLeft (state, *source, s, 30000);
    EXPECT_TRUE (state.ended);
    // The read ends near 20000 + 2048 samples, and the overlapped tail is gone well before 26000.
    EXPECT_EQ (peakLevel (out, 26000, 30000), 0.0f);
}

TEST (SpectralOsc, UnpreparedStateIsSilent)
{
    const auto source = sineSource (440.0f, 4000);
    SpectralOscState state;
    const auto s = spectralSettings();
    state.start (*source, s, 1, 0.0f);
    // Mono starts at 1 so that the zero expected below can come only from render() writing it;
    // leaving the buffer untouched would fail.
    std::vector<float> left (256, 0.0f), right (256, 0.0f), mono (256, 1.0f);
    state.render (*source, s, nullptr, left.data(), right.data(), mono.data(), 256);
    EXPECT_FALSE (state.isPrepared());
    // Peaks are not negative, so the sum is zero only when all three buffers are silent.
    EXPECT_EQ (peakLevel (left, 0, 256) + peakLevel (right, 0, 256) + peakLevel (mono, 0, 256), 0.0f);
}

TEST (SpectralOsc, PreparingAPreparedStateAtItsRateLeavesItPlaying)
{
    const auto source = sineSource (440.0f, 44100 * 2);
    const auto s = spectralSettings();
    SpectralOscState a, b;
    // Both states get the same history, so any later difference must come from the extra prepare()
    // on b.
    for (auto* state : { &a, &b })
    {
        state->prepare (kRate);
        state->start (*source, s, 5, 0.0f);
        renderLeft (*state, *source, s, 3000);
    }
    b.prepare (kRate);
    EXPECT_TRUE (b.isPrepared());
    // Exact equality shows that the repeated call kept the read position and the overlap still
    // waiting to be output.
    EXPECT_EQ (renderLeft (a, *source, s, 3000), renderLeft (b, *source, s, 3000));
}

TEST (SpectralOsc, RenderAllocatesNothingWithWarpsAndSampleChanges)
{
    const auto first = sineSource (440.0f, 44100 * 2, 44100.0, true);
    const auto second = sineSource (300.0f, 3000, 22050.0); // shorter than the read position
    std::vector<float> side (256);
    for (int i = 0; i < 256; ++i)
        side[(size_t) i] = std::sin (0.05f * (float) i);
    // Only slot 0 has a side chain, and both warps below use index 0. Its 256 samples match the
    // block size.
    const float* sources[kWarpSourceSlots] = { side.data() };

    SpectralOscState state;
    state.prepare (kRate);
    auto s = spectralSettings();
    s.unisonCount = 16;
    s.detune = 0.3f;
    s.lowHighSmooth = true;
    s.highHz = 8000.0f;
    std::vector<float> left (256), right (256), mono (256);
    const long allocations = nemra::test::allocationsDuring ([&]
    {
        // Walks the enum by value, so it covers the kinds declared from spectralGate to vocode, in
        // that order.
        for (int kind = (int) WarpKind::spectralGate; kind <= (int) WarpKind::vocode; ++kind)
        {
            s.warp1 = { (WarpKind) kind, 0, 0.7f, 0.3f };
            s.warp2 = { WarpKind::vocode, 0, 0.4f, 0.0f };
            // Alternates with the kind, so the low/high limits are exercised both before and after
            // the warp.
            s.lowHighPostWarp = (kind & 1) != 0;
            state.start (*first, s, (std::uint32_t) kind, 0.0f);
            for (int block = 0; block < 12; ++block)
                state.render (*first, s, sources, left.data(), right.data(), mono.data(), 256);
            // The source changes without a new start(). By then 12 * 256 = 3072 frames have been
            // scanned, beyond the 3000 frames of the second source, so the state must adapt to a
            // shorter, mono source with another analysis size, still without allocating.
            for (int block = 0; block < 12; ++block)
                state.render (*second, s, sources, left.data(), right.data(), mono.data(), 256);
            // Runs inside the counted lambda, so a passing assertion must not allocate either. A
            // failing one leaves only the lambda, and the checks after it still run.
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE (std::isfinite (left[(size_t) i]) && std::isfinite (right[(size_t) i])) << kind;
        }
    });
    EXPECT_EQ (allocations, 0);
    // 1024 is the analysis size for 22050 Hz, and 3000 the second source's length: the state ended
    // on the source passed to render(), not the one given to start().
    EXPECT_EQ (state.sourceSize, 1024);
    EXPECT_EQ (state.sourceLength, 3000);
}

} // namespace spectralOscTests

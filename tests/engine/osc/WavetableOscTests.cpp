/*
 * Checks the wavetable renderer by feeding it small tables with known content and comparing the
 * output with computed levels, spectra and phases, or with a second render. The table builders
 * make single-cycle waves or frames, a shared helper drives the renderer in blocks while one voice
 * state carries on from block to block, and the measuring helpers reduce a buffer to one number.
 * Stereo output is added to the buffers while mono overwrites them, so buffers compared with an
 * absolute level must start at zero. Constant frames make the result independent of phase, so one
 * sample is enough to read off a level. The kernel width is set apart from the render call and
 * stays set, so the test that changes it puts it back to 8.
 */
#include <gtest/gtest.h>

#include "AllocationCounter.h"

#include "engine/dsp/RealFft.h"
#include "engine/sample/Wavetable.h"
#include "engine/osc/WavetableOsc.h"
#include "model/ModRouting.h"


#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace wavetableOscTests
{

using namespace nemra::dsp;

namespace
{

constexpr double twoPi = 6.283185307179586;

// One cycle without its repeated end point: sample i is sin(2 pi i / frameSize), so index
// frameSize would be phase 0 again. The peak is 1, which lets a test read the output amplitude
// directly as the level.
std::shared_ptr<const Wavetable> sineTable()
{
    std::vector<float> frame(Wavetable::frameSize);
    for (int i = 0; i < Wavetable::frameSize; ++i)
        frame[(size_t) i] = (float) std::sin(twoPi * i / Wavetable::frameSize);
    return makeWavetable(std::move(frame), 1, "Sine", true);
}

// A falling ramp that starts at 1 and ends one step above -1, so the value at phase p is 1 - 2p:
// 0.4 at 0.3 and -0.2 at 0.6. Harmonic k has an amplitude in proportion to 1/k, which the aliasing
// test uses for its 8th harmonic.
std::shared_ptr<const Wavetable> sawTable()
{
    std::vector<float> frame(Wavetable::frameSize);
    for (int i = 0; i < Wavetable::frameSize; ++i)
        frame[(size_t) i] = 1.0f - 2.0f * (float) i / Wavetable::frameSize;
    return makeWavetable(std::move(frame), 1, "Saw", true);
}

// Frames that hold the constant 0.1 (f + 1) each (DC kept), so the output level names the frame.
std::shared_ptr<const Wavetable> levelTable(int frames, float scale = 1.0f)
{
    // With scale 1, four frames hold 0.1, 0.2, 0.3 and 0.4. With one frame the scale picks the
    // level, so levelTable(1, 9.0f) is a constant 0.9.
    std::vector<float> data((size_t) frames * Wavetable::frameSize);
    for (int f = 0; f < frames; ++f)
        std::fill_n(data.begin() + (long) f * Wavetable::frameSize, Wavetable::frameSize, 0.1f * (float) (f + 1) * scale);
    // The last argument is false here, unlike in the sine and saw tables, because these frames
    // consist of nothing but DC and would hold no signal without it.
    return makeWavetable(std::move(data), frames, "Levels", false);
}

struct Render
{
    std::vector<float> left, right, mono;
};

// Renders n samples in blocks of 64 from a fresh note.
Render render(const Wavetable& table, const OscRenderSettings& s, int n, OscVoiceState* state = nullptr,
              const float* const* sources = nullptr, const nemra::SampledCurve* curve = nullptr)
{
    // The fresh state is always prepared but only used when the caller passes none. A caller's
    // state is taken as it stands, so its sample rate and start phase must be set before the call,
    // and it can be inspected afterwards.
    OscVoiceState fresh;
    fresh.sampleRate = 48000.0f;
    initOscVoice(fresh, s.unisonCount, 0.0f, 0.0f, 1, true);
    OscVoiceState& st = state != nullptr ? *state : fresh;
    // The vectors are filled with zeros, which matters for left and right because the renderer
    // adds to them.
    Render r { std::vector<float>((size_t) n), std::vector<float>((size_t) n), std::vector<float>((size_t) n) };
    for (int start = 0; start < n; start += 64)
    {
        // The last block takes what is left: 100 samples are rendered as 64 and 36, so a run also
        // crosses a block boundary with the state carried over.
        const int count = std::min(64, n - start);
        const float* const* src = sources;
        // The sources cover the whole run but the renderer reads each block from index 0, so every
        // pointer is moved on by the block start. A null slot must stay null, since adding an
        // offset to it would turn an absent source into a bad pointer.
        const float* shifted[kWarpSourceSlots] = {};
        if (sources != nullptr)
        {
            for (int i = 0; i < kWarpSourceSlots; ++i)
                shifted[i] = sources[i] != nullptr ? sources[i] + start : nullptr;
            src = shifted;
        }
        renderWavetableOsc(st, s, table, curve, src, r.left.data() + start, r.right.data() + start,
                           r.mono.data() + start, count);
    }
    return r;
}

// The result is exactly 0 only when the samples contribute nothing, which is why tests of silence
// can compare with 0.0 instead of a tolerance. The vector must not be empty, as the sum is divided
// by its size.
double rms(const std::vector<float>& x)
{
    double sum = 0.0;
    for (float v : x)
        sum += (double) v * v;
    return std::sqrt(sum / (double) x.size());
}

// With signOfB at -1 the difference becomes |a + b|, which is 0 when b is the exact negative of a.
// b must be at least as long as a, since only the length of a is checked.
float maxDifference(const std::vector<float>& a, const std::vector<float>& b, float signOfB = 1.0f)
{
    float worst = 0.0f;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(a[i] - signOfB * b[i]));
    return worst;
}

// The increment is in cycles per sample, so a pitch in Hz has to be divided by the sample rate
// first. Level 1 keeps the output on the scale of the table, and everything else stays at its
// default.
OscRenderSettings plainSettings(float increment)
{
    OscRenderSettings s;
    s.increment = increment;
    s.level = 1.0f;
    return s;
}

} // namespace

TEST(WavetableOsc, SineHasItsPitchAndLevel)
{
    const auto table = sineTable();
    for (float level : { 1.0f, 0.3f })
    {
        OscRenderSettings s = plainSettings(440.0f / 48000.0f);
        s.level = level;
        // 65536 samples match the order 16 of the transform below and also cover the 48000 samples
        // of the one-second amplitude measurement.
        constexpr int n = 1 << 16;
        const Render r = render(*table, s, n);

        std::vector<float> windowed((size_t) n);
        // 440 Hz does not fit a whole number of cycles into 65536 samples, so a Hann window keeps
        // the leakage near the peak.
        for (int i = 0; i < n; ++i)
            windowed[(size_t) i] = r.left[(size_t) i] * (float) (0.5 - 0.5 * std::cos(twoPi * i / n));
        RealFft fft(16);
        std::vector<RealFft::Complex> bins((size_t) n / 2 + 1);
        fft.forward(windowed.data(), bins.data());
        // The search skips bin 0, the DC bin. One bin is 48000 / 65536 = 0.73 Hz wide and 440 Hz
        // falls at bin 600.7, so the nearest bin, 601, stands for 440.19 Hz, within the one-bin
        // tolerance.
        size_t peak = 1;
        for (size_t k = 1; k < bins.size(); ++k)
            if (std::abs(bins[k]) > std::abs(bins[peak]))
                peak = k;
        EXPECT_NEAR((double) peak * 48000.0 / n, 440.0, 48000.0 / n);

        // Amplitude at exactly 440 Hz over one second (440 whole cycles).
        std::complex<double> sum;
        for (int i = 0; i < 48000; ++i)
            sum += (double) r.left[(size_t) i] * std::polar(1.0, -twoPi * 440.0 * i / 48000.0);
        // A sine of amplitude L correlated over whole cycles sums to a magnitude of L * 48000 / 2,
        // hence the factor 2 / 48000. The tolerance scales with the level, so the quiet case is
        // checked as strictly as the loud one.
        EXPECT_NEAR(2.0 * std::abs(sum) / 48000.0, level, 0.01 * level);
        EXPECT_EQ(r.left, r.right); // centre pan: both sides alike
    }
}

// Note 100 (2637 Hz) at 44.1 kHz reads the 8-harmonic level (64 points per cycle), so no harmonic
// lies above Nyquist; what folds back is only the cubic read's error. Worst alias measured:
// -62.6 dB under the fundamental, the read's image of the 8th harmonic (56 f0, folded to 15.37 kHz).
TEST(WavetableOsc, SawAtHighNoteKeepsAliasingDown)
{
    const auto table = sawTable();
    const double sampleRate = 44100.0;
    const double f0 = 440.0 * std::pow(2.0, (100.0 - 69.0) / 12.0);
    // This is 2637 / 44100 = 0.0598 cycles per sample. Eight harmonics reach 0.478, just under the
    // limit of 0.5, while a ninth would lie at 0.538 and fold back.
    OscRenderSettings s = plainSettings((float) (f0 / sampleRate));
    // Passing a state replaces the helper's 48 kHz one, so the voice's sample rate agrees with the
    // rate used for the increment.
    OscVoiceState state;
    state.sampleRate = (float) sampleRate;
    constexpr int n = 1 << 16;
    const Render r = render(*table, s, n, &state);

    // Blackman-Harris window: side lobes under -92 dB.
    std::vector<float> windowed((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const double x = twoPi * i / n;
        const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
        windowed[(size_t) i] = (float) (r.left[(size_t) i] * w);
    }
    RealFft fft(16);
    std::vector<RealFft::Complex> bins((size_t) n / 2 + 1);
    fft.forward(windowed.data(), bins.data());

    const double binHz = sampleRate / n;
    // Returns the largest magnitude within three bins of a frequency, because a partial rarely
    // falls on a bin centre and its peak may sit in a neighbour. The bounds check keeps the search
    // inside the spectrum.
    const auto magnitudeNear = [&](double hz) {
        const long centre = std::lround(hz / binHz);
        double m = 0.0;
        for (long k = centre - 3; k <= centre + 3; ++k)
            if (k >= 0 && k < (long) bins.size())
                m = std::max(m, (double) std::abs(bins[(size_t) k]));
        return m;
    };
    const double fundamental = magnitudeNear(f0);
    double worstAlias = 0.0;
    // Starting at bin 8 leaves out DC and the width the window gives it.
    for (size_t k = 8; k < bins.size(); ++k)
    {
        const double hz = (double) k * binHz;
        // A bin belongs to the signal when it lies within 6 bins (about 4 Hz) of the nearest
        // harmonic; all others count as alias. The fold at 15373 Hz is nearest to the 6th harmonic
        // at 15822 Hz, 449 Hz away, so it is counted. Bins nearest to harmonic 0 are counted too,
        // which catches what folds down below half the fundamental.
        const double harmonic = std::round(hz / f0);
        if (harmonic >= 1.0 && std::abs(hz - harmonic * f0) <= 6.0 * binHz)
            continue;
        worstAlias = std::max(worstAlias, (double) std::abs(bins[k]));
    }
    // The ratio is taken against the fundamental measured through the same window, so the window's
    // gain cancels out.
    const double aliasDb = 20.0 * std::log10(worstAlias / fundamental);
    EXPECT_LT(aliasDb, -60.0);
    // The harmonics the level keeps are there: the 8th at about 1/8 of the fundamental.
    EXPECT_NEAR(magnitudeNear(8.0 * f0) / fundamental, 1.0 / 8.0, 0.02);
}

TEST(WavetableOsc, UnisonCountIsClamped)
{
    const auto table = sineTable();
    OscRenderSettings s = plainSettings(0.01f);
    // Detune makes the voices differ in pitch, so an extra or a missing voice changes the output.
    s.detune = 0.5f;
    const struct
    {
        int given, used;
    } cases[] = { { 0, 1 }, { -3, 1 }, { 17, 16 }, { 40, 16 } };
    for (const auto& c : cases)
    {
        // The raw count goes through render to both initOscVoice and the renderer, so both have to
        // cope with 0, negative and too large values. The outputs must then be equal bit for bit.
        s.unisonCount = c.given;
        const Render a = render(*table, s, 256);
        s.unisonCount = c.used;
        const Render b = render(*table, s, 256);
        EXPECT_EQ(a.left, b.left) << c.given;
    }
}

TEST(WavetableOsc, TooHighVoiceIsSilentAndFrozen)
{
    const auto table = sineTable();
    OscRenderSettings s = plainSettings(0.2f);
    s.unisonCount = 2;
    s.detune = 1.0f;
    s.detuneRange = 24.0f; // voice 0 two octaves down (0.05), voice 1 two octaves up (0.8)
    OscVoiceState state;
    // A start phase other than 0 tells a voice that was left alone from one that was reset.
    initOscVoice(state, 2, 0.25f, 0.0f, 1, true);
    const Render r = render(*table, s, 128, &state);
    EXPECT_DOUBLE_EQ(state.voices[1].phase, 0.25);
    // Voice 0 runs 128 * 0.05 = 6.4 cycles and so ends near 0.65. A whole number of cycles would
    // bring it back to 0.25 and hide the movement.
    EXPECT_NE(state.voices[0].phase, 0.25);
    EXPECT_GT(rms(r.mono), 0.01);
    EXPECT_DOUBLE_EQ(state.voices[2].phase, 0.25); // voices above the count are left alone

    // Warp widening counts: "Sync" at full amount (16x) lifts 0.04 past the top level.
    OscRenderSettings w = plainSettings(0.04f);
    w.warp1 = { WarpKind::sync, kNoWarpSource, 1.0f, 0.0f };
    OscVoiceState ws;
    initOscVoice(ws, 1, 0.5f, 0.0f, 1, true);
    // The pitch alone would be playable, but 0.04 * 16 = 0.64 cycles per sample is not. The lone
    // voice must then give exact zeros and keep its phase at 0.5.
    const Render silent = render(*table, w, 128, &ws);
    EXPECT_EQ(rms(silent.left), 0.0);
    EXPECT_DOUBLE_EQ(ws.voices[0].phase, 0.5);
}

TEST(WavetableOsc, FramePositionAndSmoothing)
{
    const auto four = levelTable(4);
    const auto single = levelTable(1);
    const struct
    {
        // Borrowed from the shared pointers above, which outlive the loop.
        const Wavetable* table;
        float framePos;
        bool smooth;
        float expected;
    } cases[] = {
        { four.get(), 2.5f, false, 0.4f },  // nearest frame, half away from zero: frame 3
        { four.get(), 2.4f, false, 0.3f },
        { four.get(), 2.5f, true, 0.35f },  // crossfade of frames 2 and 3
        { four.get(), 3.0f, true, 0.4f },
        { four.get(), 9.0f, true, 0.4f },   // clamped to the last frame
        { four.get(), -1.0f, false, 0.1f },
        { single.get(), 0.7f, true, 0.1f }, // one frame: nothing to crossfade
    };
    for (const auto& c : cases)
    {
        OscRenderSettings s = plainSettings(0.01f);
        s.framePos = c.framePos;
        s.smoothFrames = c.smooth;
        const Render r = render(*c.table, s, 64);
        EXPECT_NEAR(r.left[10], c.expected, 1e-5f) << c.framePos << (c.smooth ? " smooth" : "");
    }

    // "Uni WT Pos" spreads the frame position across the voices: with three voices at full spread
    // the outer voices read the first and last frames.
    OscRenderSettings s = plainSettings(0.01f);
    s.unisonCount = 3;
    s.width = 0.0f;
    // 1.5 is the middle of the four frames, so the voices read positions 0, 1.5 and 3, which hold
    // 0.1, 0.25 (half of 0.2 and half of 0.3) and 0.4.
    s.framePos = 1.5f;
    s.uniWtPos = 1.0f;
    s.smoothFrames = true;
    float m[3], l[3], rg[3];
    // The expected level uses the renderer's own unison gains, so this checks which frame each
    // voice reads and not the gain law. The arrays need one entry per voice.
    s.unisonGains(3, m, l, rg);
    const Render r = render(*four, s, 64);
    EXPECT_NEAR(r.mono[10], m[0] * 0.1f + m[1] * 0.25f + m[2] * 0.4f, 1e-5f);
}

TEST(WavetableOsc, MorphCornersBlend)
{
    // The own table is louder than every corner, so falling back to it cannot be mistaken for a
    // blend.
    const auto own = levelTable(1, 9.0f); // 0.9
    const auto a = levelTable(1, 1.0f);   // 0.1
    const auto b = levelTable(1, 2.0f);   // 0.2
    const auto c = levelTable(3, 1.0f);   // frames 0.1, 0.2, 0.3
    const auto d = levelTable(1, 4.0f);   // 0.4

    // A morph count of 0 plays the own table at full weight. Otherwise null corners and tiny
    // weights such as 0.00005 drop out, and the rest are not scaled up to fill the gap: the lone
    // corner with weight 0.5 gives 0.5 * 0.3 = 0.15. If nothing remains, the own table plays. The
    // morph position runs over a corner's whole frame range, so 0.5 on three frames reads the
    // middle one, 0.2.
    const struct
    {
        std::array<const Wavetable*, 4> tables;
        std::array<float, 4> weights;
        int morphCount;
        float morphPos;
        float expected;
        // The number of entries expected in the blend list. It catches a tiny weight that was
        // kept, whose effect on the level would be too small for the tolerance.
        int listed;
    } cases[] = {
        { { a.get(), b.get(), c.get(), d.get() }, { 0.25f, 0.25f, 0.25f, 0.25f }, 0, 0.0f, 0.9f, 1 },
        { { a.get(), b.get(), c.get(), d.get() }, { 0.5f, 0.5f, 0.0f, 0.0f }, 4, 0.0f, 0.15f, 2 },
        { { a.get(), b.get(), c.get(), d.get() }, { 0.5f, 0.49995f, 0.00005f, 0.0f }, 4, 0.0f, 0.14999f, 2 },
        { { a.get(), b.get(), c.get(), d.get() }, { 0.00005f, 0.00005f, 0.00005f, 0.00005f }, 4, 0.0f, 0.9f, 1 },
        { { nullptr, nullptr, c.get(), nullptr }, { 0.5f, 0.0f, 0.5f, 0.0f }, 4, 1.0f, 0.15f, 1 },
        { { a.get(), b.get(), c.get(), d.get() }, { 0.0f, 0.0f, 1.0f, 0.0f }, 4, 0.5f, 0.2f, 1 },
    };
    for (const auto& t : cases)
    {
        OscRenderSettings s = plainSettings(0.01f);
        s.morphTables = t.tables;
        s.morphWeights = t.weights;
        s.morphCount = t.morphCount;
        s.morphPos = t.morphPos;
        std::array<WeightedWavetable, 4> list;
        EXPECT_EQ(wavetableBlendList(s, *own, list), t.listed);
        const Render r = render(*own, s, 64);
        EXPECT_NEAR(r.left[5], t.expected, 1e-5f) << "weights " << t.weights[0] << ", " << t.weights[1];
    }
}

TEST(WavetableOsc, MonoIsUnpannedAndLevelFree)
{
    const auto table = levelTable(1, 5.0f); // constant 0.5
    OscRenderSettings s = plainSettings(0.01f);
    s.unisonCount = 2;
    s.pan = 0.7f;
    s.level = 0.3f;
    float m[2], l[2], r[2];
    s.unisonGains(2, m, l, r);
    OscVoiceState state;
    const Render out = render(*table, s, 100, &state);
    // The run is split into blocks of 64 and 36, so these samples lie on both sides of the
    // boundary.
    for (int i : { 0, 50, 99 })
    {
        // Mono carries the centre gains alone, without the 0.3 level, while left and right below
        // include both level and pan.
        EXPECT_NEAR(out.mono[(size_t) i], 0.5f * (m[0] + m[1]), 1e-5f);
        EXPECT_NEAR(out.left[(size_t) i], 0.5f * 0.3f * (l[0] + l[1]), 1e-5f);
        EXPECT_NEAR(out.right[(size_t) i], 0.5f * 0.3f * (r[0] + r[1]), 1e-5f);
    }
    // The state keeps the last mono sample of the final block, here sample 99.
    EXPECT_EQ(state.lastMono, out.mono[99]);

    // The mono buffer is overwritten, the stereo buffers added to; no mono buffer is fine.
    std::vector<float> left(16, 1.0f), right(16, 1.0f), mono(16, 7.0f);
    // The table is constant, so continuing from the used state gives the same level as sample 0 of
    // the earlier run and the sums below can be stated exactly.
    renderWavetableOsc(state, s, *table, nullptr, nullptr, left.data(), right.data(), mono.data(), 16);
    EXPECT_NEAR(mono[3], out.mono[0], 1e-5f);
    EXPECT_NEAR(left[3], 1.0f + out.left[0], 1e-5f);
    renderWavetableOsc(state, s, *table, nullptr, nullptr, left.data(), right.data(), nullptr, 16);
    // The buffer now holds its initial 1 plus two renders, which shows that leaving out mono does
    // not change what is added to the stereo output.
    EXPECT_NEAR(left[3], 1.0f + 2.0f * out.left[0], 1e-5f);
}

// Four frames of a few harmonics each, so that frame blends and cubic reads show.
std::shared_ptr<const Wavetable> harmonicTable(int variant)
{
    constexpr int frames = 4;
    std::vector<float> data((size_t) frames * Wavetable::frameSize);
    for (int f = 0; f < frames; ++f)
        for (int i = 0; i < Wavetable::frameSize; ++i)
        {
            const double x = twoPi * i / Wavetable::frameSize;
            // The middle harmonic is f + 2 + variant, so variant 0 has harmonics 2 to 5 over its
            // frames and variant 1 has 3 to 6. Neighbouring frames and the two tables therefore
            // differ, and a wrong frame or blend weight shows up.
            data[(size_t) (f * Wavetable::frameSize + i)] =
                (float) (std::sin(x) + 0.5 * std::sin((f + 2 + variant) * x) + 0.2 * std::cos(13.0 * x));
        }
    return makeWavetable(std::move(data), frames, "Harmonics", true);
}

// The vector kernels (4 and 8 lanes, which give the same bits) against the sample loop (1 lane),
// also with no mono buffer, whose last sample then still lands in lastMono: over odd lengths,
// negative increments, phases at the wrap, voices above the top level, morph blends, voices of
// which only some are warped ("PD (Self)" at amount 0 is no warp) and warps of every stage.
TEST(WavetableOsc, VectorKernelsMatchTheSampleLoop)
{
    const auto own = harmonicTable(0);
    const auto corner = harmonicTable(1);
    // Each run reads two blocks of n samples, so the modulator must hold twice the largest n in
    // the table: 2 * 256 = 512. A longer case needs a longer modulator.
    std::vector<float> modulator(512);
    for (size_t i = 0; i < modulator.size(); ++i)
        modulator[i] = (float) std::sin(0.05 * (double) i);
    nemra::SampledCurve curve;
    // A curve of 2 segments needs 3 values, one for each segment end.
    curve.segments = 2;
    curve.values = { 0.0f, 0.7f, 1.0f };

    const struct
    {
        int unison;
        float increment;
        double phase;
        int n;
        bool morph;
        std::uint8_t stackMode;
        WarpKind warp1, warp2; // at amount 0.3 with "Uni Warp" 1; slot 1 listens to the modulator
    } cases[] = {
        { 1, 0.01f, 0.0, 1, false, 0, WarpKind::off, WarpKind::off },
        { 1, 0.01f, 0.9999999999, 3, false, 0, WarpKind::off, WarpKind::off },
        { 3, -0.013f, 0.0, 13, false, 0, WarpKind::robotize, WarpKind::off },
        { 16, 0.0046f, 0.5, 64, false, 0, WarpKind::off, WarpKind::off },
        { 16, 0.3f, 0.25, 67, false, 1, WarpKind::off, WarpKind::off },
        { 5, 0.02f, 0.7, 29, true, 0, WarpKind::off, WarpKind::off },
        { 16, 0.0021f, 0.1, 256, true, 0, WarpKind::off, WarpKind::off },
        { 7, 0.011f, 0.3, 45, false, 0, WarpKind::pdSelf, WarpKind::off },
        { 4, 0.007f, 0.2, 130, false, 0, WarpKind::fm, WarpKind::sync },
        { 4, 0.007f, 0.2, 71, true, 0, WarpKind::pd, WarpKind::oddEven },
        { 3, 0.013f, 0.6, 100, false, 0, WarpKind::am, WarpKind::bendUp },
        { 2, -0.009f, 0.9, 100, false, 0, WarpKind::fml, WarpKind::lowpass },
        { 3, 0.005f, 0.4, 64, false, 0, WarpKind::remap1, WarpKind::flip },
        { 2, 0.005f, 0.4, 21, false, 0, WarpKind::pwm, WarpKind::tube },
    };
    for (const auto& c : cases)
    {
        OscRenderSettings s = plainSettings(c.increment);
        s.unisonCount = c.unison;
        s.stackMode = c.stackMode;
        s.smoothFrames = true;
        s.framePos = 1.37f;
        s.uniWtPos = 0.6f;
        s.pan = 0.3f;
        s.warp1 = { c.warp1, 0, c.warp1 == WarpKind::pdSelf ? 0.0f : 0.3f, 0.0f };
        s.warp2 = { c.warp2, kNoWarpSource, 0.3f, 0.0f };
        s.uniWarp = 1.0f;
        s.uniWarp2 = 1.0f;
        if (c.morph)
        {
            // The third corner is null although it has a weight of 0.1, and one table fills two
            // corners, so the blend has to skip an entry and take the same table twice.
            s.morphTables = { own.get(), corner.get(), nullptr, corner.get() };
            s.morphWeights = { 0.5f, 0.3f, 0.1f, 0.2f };
            s.morphCount = 4;
            s.morphPos = 0.4f;
        }

        // Every run begins with a copy of this state, so differences can come only from the kernel
        // width or the mono buffer.
        OscVoiceState start;
        start.sampleRate = 48000.0f;
        initOscVoice(start, c.unison, 0.0f, 0.0f, 3, true);
        // The phase is written as a double after initOscVoice, because 0.9999999999 rounded to a
        // float would be exactly 1 and the case just before the wrap would be lost.
        for (auto& v : start.voices)
            v.phase = c.phase;

        struct Result
        {
            std::vector<float> left, right, mono;
            OscVoiceState state;
        };
        // Renders two consecutive blocks with the given kernel width and returns the buffers
        // together with the final state, so the state left by each kernel can be compared too.
        const auto run = [&](int lanes, bool withMono)
        {
            setWavetableKernelLanes(lanes);
            // Left and right start at 0.1 and -0.1 instead of 0, so a kernel that overwrites where
            // the sample loop adds gives a different result.
            Result r { std::vector<float>((size_t) (2 * c.n), 0.1f), std::vector<float>((size_t) (2 * c.n), -0.1f),
                       std::vector<float>((size_t) (2 * c.n)), start };
            // The second block starts from the state the first one left, so an error in a stored
            // phase or filter value also reaches the audio.
            for (int b = 0; b < 2; ++b)
            {
                // Only slot 0 is filled, which is the slot warp 1 listens to; the remaining
                // pointers are null.
                const float* shifted[kWarpSourceSlots] = { modulator.data() + b * c.n };
                renderWavetableOsc(r.state, s, *own, &curve, shifted, r.left.data() + b * c.n,
                                   r.right.data() + b * c.n, withMono ? r.mono.data() + b * c.n : nullptr, c.n);
            }
            // The width stays in force after this call, so without the reset later renders would
            // run with whatever this run chose.
            setWavetableKernelLanes(8);
            return r;
        };
        const Result reference = run(1, true);
        const Result four = run(4, true);
        const Result eight = run(8, true);
        const Result noMono = run(8, false);

        const auto label = "unison " + std::to_string(c.unison) + ", n " + std::to_string(c.n) + ", warps "
                           + std::to_string((int) c.warp1) + " " + std::to_string((int) c.warp2);
        EXPECT_EQ(four.left, eight.left) << label;
        EXPECT_EQ(four.right, eight.right) << label;
        EXPECT_EQ(four.mono, eight.mono) << label;
        // The sample loop may round differently from the vector kernels, so it is compared with a
        // small tolerance, whereas 4 and 8 lanes must agree exactly.
        EXPECT_LT(maxDifference(eight.left, reference.left), 1e-6f) << label;
        EXPECT_LT(maxDifference(eight.right, reference.right), 1e-6f) << label;
        EXPECT_LT(maxDifference(eight.mono, reference.mono), 1e-6f) << label;
        EXPECT_GT(rms(eight.left), 0.01) << label;
        EXPECT_EQ(noMono.left, eight.left) << label;
        EXPECT_EQ(noMono.state.lastMono, eight.mono.back()) << label;
        // Goes over every voice slot and not just the sounding ones, so a kernel that touches
        // voices above the count is caught.
        for (int j = 0; j < kMaxUnison; ++j)
        {
            const auto& v4 = four.state.voices[(size_t) j];
            const auto& v8 = eight.state.voices[(size_t) j];
            const auto& v1 = reference.state.voices[(size_t) j];
            EXPECT_EQ(v4.phase, v8.phase) << label;
            EXPECT_EQ(v4.lastOut, v8.lastOut) << label;
            EXPECT_EQ(v4.filter1, v8.filter1) << label;
            EXPECT_EQ(v4.filter2, v8.filter2) << label;
            EXPECT_NEAR(v8.phase, v1.phase, 1e-12) << label;
            EXPECT_NEAR(v8.lastOut, v1.lastOut, 1e-6f) << label;
            EXPECT_NEAR(v8.filter2, v1.filter2, 1e-6f) << label;
        }
    }

    // A phase that is not a number starts the voice at 0 instead of sounding as one.
    OscVoiceState state;
    initOscVoice(state, 1, 0.0f, 0.0f, 3, true);
    state.voices[0].phase = std::numeric_limits<double>::quiet_NaN();
    std::vector<float> left(13), right(13);
    renderWavetableOsc(state, plainSettings(0.01f), *own, nullptr, nullptr, left.data(), right.data(), nullptr, 13);
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](float v) { return std::isfinite(v); }));
    // Thirteen steps from phase 0 end at about 0.13. The cast of 0.01f is needed: the float is
    // about 2e-10 away from 0.01, which is more than the tolerance of 1e-12.
    EXPECT_NEAR(state.voices[0].phase, 13.0 * (double) 0.01f, 1e-12);
}

// Output-stage and modulation warps measured against the plain read.
TEST(WavetableOsc, WarpsAgainstThePlainRead)
{
    const auto table = sawTable();
    const OscRenderSettings plain = plainSettings(0.0123f);
    const Render reference = render(*table, plain, 512);

    std::vector<float> modulator(512);
    for (size_t i = 0; i < modulator.size(); ++i)
        modulator[i] = (float) std::sin(0.05 * (double) i);
    // Slot 0 is null and slot 1 holds the modulator, so the cases can tell an absent source from
    // one that is present.
    const float* sources[kWarpSourceSlots] = { nullptr, modulator.data() };

    // How a warped render must relate to the plain one: equal within 1e-5, its negative within
    // 1e-6, exactly zero, or different by more than 0.05 in at least one sample.
    enum class Expect
    {
        same,
        negated,
        silent,
        changed
    };
    const struct
    {
        WarpKind kind;
        float amount;
        std::uint8_t source;
        Expect expect;
    } cases[] = {
        { WarpKind::flip, 0.5f, kNoWarpSource, Expect::negated }, // the whole cycle
        { WarpKind::flip, 0.0f, kNoWarpSource, Expect::same },
        { WarpKind::flip, 1.0f, kNoWarpSource, Expect::same },
        { WarpKind::flip, 0.75f, kNoWarpSource, Expect::changed },
        { WarpKind::oddEven, 0.5f, kNoWarpSource, Expect::same },
        { WarpKind::oddEven, 1.0f, kNoWarpSource, Expect::changed },
        { WarpKind::pwm, 1.0f, kNoWarpSource, Expect::silent },
        { WarpKind::pwm, 0.0f, kNoWarpSource, Expect::same },
        { WarpKind::fm, 1.0f, kNoWarpSource, Expect::same },  // no source buffer: nothing
        { WarpKind::fm, 1.0f, 0, Expect::same },              // slot 0 is absent
        { WarpKind::pd, 1.0f, kNoWarpSource, Expect::same },
        { WarpKind::am, 1.0f, kNoWarpSource, Expect::same },
        { WarpKind::am, 0.0f, 1, Expect::same },
        { WarpKind::rm, 0.0f, 1, Expect::same },
        { WarpKind::rm, 1.0f, 1, Expect::changed },
        { WarpKind::fm, 0.5f, 1, Expect::changed },
        { WarpKind::pd, 0.5f, 1, Expect::changed },
        { WarpKind::pdSelf, 0.0f, kNoWarpSource, Expect::same },
        { WarpKind::pdSelf, 0.8f, kNoWarpSource, Expect::changed },
        { WarpKind::shepard, 1.0f, kNoWarpSource, Expect::same }, // passed through by this renderer
        { WarpKind::spectralGate, 1.0f, kNoWarpSource, Expect::same },
        { WarpKind::vocode, 1.0f, 1, Expect::same },
        { WarpKind::tube, 0.0f, kNoWarpSource, Expect::same },
        { WarpKind::hardClip, 1.0f, kNoWarpSource, Expect::changed },
    };
    // Every case runs once in each warp slot with the other slot left at its default, so both
    // slots must behave alike.
    for (int slot = 1; slot <= 2; ++slot)
        for (const auto& c : cases)
        {
            OscRenderSettings s = plain;
            (slot == 1 ? s.warp1 : s.warp2) = { c.kind, c.source, c.amount, 0.0f };
            // No state is passed, so each render starts from a fresh voice as the reference did
            // and the two can be compared sample by sample.
            const Render r = render(*table, s, 512, nullptr, sources);
            SCOPED_TRACE(testing::Message() << "slot " << slot << " kind " << (int) c.kind << " amount " << c.amount);
            switch (c.expect)
            {
                case Expect::same: EXPECT_LT(maxDifference(r.left, reference.left), 1e-5f); break;
                case Expect::negated: EXPECT_LT(maxDifference(r.left, reference.left, -1.0f), 1e-6f); break;
                case Expect::silent: EXPECT_EQ(rms(r.left), 0.0); break;
                case Expect::changed: EXPECT_GT(maxDifference(r.left, reference.left), 0.05f); break;
            }
        }

    // "FM" and "FME" are the same modulation.
    OscRenderSettings fm = plain;
    fm.warp1 = { WarpKind::fm, 1, 0.6f, 0.0f };
    OscRenderSettings fme = fm;
    fme.warp1.kind = WarpKind::fme;
    // The comparison is exact, so the two kinds may not differ even in rounding.
    EXPECT_EQ(render(*table, fm, 512, nullptr, sources).left, render(*table, fme, 512, nullptr, sources).left);
}

// "FML" stops the phase where "FM" would run it backwards.
TEST(WavetableOsc, LinearFmClampsTheIncrementAtZero)
{
    const auto table = sineTable();
    std::vector<float> down(64, -1.0f);
    const float* sources[kWarpSourceSlots] = { down.data() };
    for (WarpKind kind : { WarpKind::fm, WarpKind::fml })
    {
        OscRenderSettings s = plainSettings(0.001f);
        s.warp1 = { kind, 0, 0.5f, 0.0f }; // adds 2 * 0.0625 * -1 per sample at 88.2 kHz
        OscVoiceState state;
        state.sampleRate = 88200.0f;
        initOscVoice(state, 1, 0.5f, 0.0f, 1, true);
        std::vector<float> left(64), right(64);
        renderWavetableOsc(state, s, *table, nullptr, sources, left.data(), right.data(), nullptr, 64);
        // For the unclamped kind the sum is 0.5 + 64 * (0.001 - 0.0625) = -3.436, which wraps to
        // 0.564. The clamped kind never moves from 0.5, and the two results are far enough apart
        // for the tolerance of 1e-4.
        const double expected = kind == WarpKind::fml ? 0.5 : wrapPhase(0.5 + 64.0 * (0.001 - 0.0625));
        EXPECT_NEAR(state.voices[0].phase, expected, 1e-4) << (int) kind;
    }

    // A source that is not finite cannot leave the phase outside 0..1.
    std::vector<float> broken(64, std::nanf(""));
    // One infinity among the NaN values covers both kinds of non-finite input in a single run.
    broken[10] = std::numeric_limits<float>::infinity();
    const float* brokenSources[kWarpSourceSlots] = { broken.data() };
    OscRenderSettings s = plainSettings(0.001f);
    s.warp1 = { WarpKind::fm, 0, 0.5f, 0.0f };
    OscVoiceState state;
    std::vector<float> left(64), right(64);
    renderWavetableOsc(state, s, *table, nullptr, brokenSources, left.data(), right.data(), nullptr, 64);
    // A phase that is NaN fails these checks as well, since every ordered comparison with NaN is
    // false.
    EXPECT_GE(state.voices[0].phase, 0.0);
    EXPECT_LT(state.voices[0].phase, 1.0);
}

TEST(WavetableOsc, OnePoleWarpFilters)
{
    const auto table = sineTable();
    const OscRenderSettings plain = plainSettings(440.0f / 48000.0f);
    // 4800 samples at 440 Hz are 44 whole cycles and the half measured below is 22, so both RMS
    // values are free of errors from partial cycles.
    const double reference = rms(render(*table, plain, 4800).left);
    const struct
    {
        WarpKind kind;
        float amount;
        // For a one-pole lowpass at 40.9 Hz, a 440 Hz sine passes at about 40.9 / 440 = 0.093,
        // inside the range 0.05 to 0.15.
        double low, high; // output RMS relative to the plain read
    } cases[] = {
        { WarpKind::lowpass, 0.0f, 0.05, 0.15 },  // 40.9 Hz corner
        { WarpKind::lowpass, 1.0f, 0.98, 1.02 },  // corner at 0.49 of the rate
        { WarpKind::highpass, 0.0f, 0.95, 1.01 },
        { WarpKind::highpass, 1.0f, 0.0, 0.05 },
    };
    for (const auto& c : cases)
    {
        OscRenderSettings s = plain;
        s.warp2 = { c.kind, kNoWarpSource, c.amount, 0.0f };
        const Render r = render(*table, s, 4800);
        // Only the second half is measured, so that the filter's start-up from its initial state
        // has died away.
        const double ratio = rms(std::vector<float>(r.left.begin() + 2400, r.left.end())) / reference;
        EXPECT_GT(ratio, c.low) << (int) c.kind << " " << c.amount;
        EXPECT_LT(ratio, c.high) << (int) c.kind << " " << c.amount;
    }
}

// The remap curve given to the renderer reaches "Remap 1": a curve y = 0.5 x halves the read phase.
TEST(WavetableOsc, RemapCurveIsUsed)
{
    const auto table = sawTable();
    nemra::SampledCurve half;
    half.segments = 1;
    half.values = { 0.0f, 0.5f };
    OscRenderSettings s = plainSettings(0.01f);
    s.warp1 = { WarpKind::remap1, kNoWarpSource, 1.0f, 0.0f };
    const Render withCurve = render(*table, s, 256, nullptr, nullptr, &half);
    const Render plain = render(*table, plainSettings(0.01f), 256);
    EXPECT_GT(withCurve.left[60], 0.3f); // phase 0.6 reads at 0.3, where the saw is near 0.4
    // Without the curve, phase 0.6 reads the saw at 1 - 1.2 = -0.2, so the sign alone tells the
    // two renders apart.
    EXPECT_LT(plain.left[60], -0.1f);
}

// A render with every feature on takes nothing from the allocator.
TEST(WavetableOsc, RenderAllocatesNothing)
{
    const auto table = sawTable();
    const auto corner = levelTable(8);
    std::vector<float> modulator(256, 0.25f);
    const float* sources[kWarpSourceSlots] = { modulator.data() };
    nemra::SampledCurve curve;
    curve.segments = 1;
    curve.values = { 0.0f, 1.0f };

    OscRenderSettings s = plainSettings(0.01f);
    s.unisonCount = 16;
    s.smoothFrames = true;
    s.warp1 = { WarpKind::fm, 0, 0.3f, 0.0f };
    s.warp2 = { WarpKind::lowpass, kNoWarpSource, 0.5f, 0.0f };
    s.morphTables = { corner.get(), table.get(), corner.get(), table.get() };
    s.morphWeights = { 0.25f, 0.25f, 0.25f, 0.25f };
    s.morphCount = 4;
    OscVoiceState state;
    // Tables, curve, state and buffers are created before counting begins, which leaves only the
    // renderer's own work inside the measured calls.
    std::vector<float> left(256), right(256), mono(256);

    // Each call renders and then switches warp 2 between the lowpass and "Odd/Even" kinds, so a
    // change of warp between blocks is covered as well.
    const auto renderBlock = [&] {
        renderWavetableOsc(state, s, *table, &curve, sources, left.data(), right.data(), mono.data(), 256);
        s.warp2.kind = s.warp2.kind == WarpKind::lowpass ? WarpKind::oddEven : WarpKind::lowpass;
    };
    // This first call keeps any one-time set-up out of the count. It leaves warp 2 on the odd/even
    // kind, so the four counted calls use each kind twice.
    renderBlock(); // warm-up
    EXPECT_EQ(nemra::test::allocationsDuring([&] {
                  for (int i = 0; i < 4; ++i)
                      renderBlock();
              }),
              0);
}

} // namespace wavetableOscTests

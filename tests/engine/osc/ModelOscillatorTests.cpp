/*
 * Checks the additive, FM and string oscillators on their own, against closed forms, a plain
 * reference loop or another split of the same render, and then the dispatch that chooses among
 * them and the VA model by kind. Most dispatch tests go through Voice, which keeps the oscillator
 * state together with the start flag and last kind that renderModelOscillator uses to decide when
 * a kind needs its set-up. A string needs delay lines before it can sound, so the string tests
 * allocate, start and render in that order.
 */
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "TestSupport.h"

#include "engine/osc/ModelOscillators.h"
#include "model/ParamTables.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace modelOscillatorTests
{

using namespace nemra;
using namespace nemra::dsp;

namespace
{

constexpr double twoPi = 6.283185307179586;

// Amplitude of sine harmonic n over the first size samples of x.
double sineHarmonic(const float* x, int size, int n)
{
    double sum = 0.0;
    for (int k = 0; k < size; ++k)
        sum += x[k] * std::sin(twoPi * n * k / size);
    // Over whole cycles a sine of amplitude A correlates with itself to A * size / 2, hence the
    // factor 2 / size. Other whole harmonics, and any cosine part, sum to zero.
    return 2.0 * sum / size;
}

double rms(const std::vector<float>& x, size_t from, size_t count)
{
    double sum = 0.0;
    for (size_t i = from; i < from + count; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt(sum / (double) count);
}

// Fundamental by the strongest normalised autocorrelation between 150 and 400 Hz.
double pitchOf(const std::vector<float>& x, double rate)
{
    // Half the buffer is compared with a shifted copy of itself, so x must hold at least twice the
    // longest lag; 8192 samples at 88200 Hz are plenty for a lag of 588.
    const int window = (int) x.size() / 2;
    double best = -2.0;
    int bestLag = 0;
    // At 88200 Hz the lags run from 220 to 588. A 220 Hz tone has a period of 400.9 samples and is
    // found at lag 401; its double period, 802, is out of range, so the octave below cannot win.
    for (int lag = (int) (rate / 400.0); lag <= (int) (rate / 150.0); ++lag)
    {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (int i = 0; i < window; ++i)
        {
            xy += (double) x[(size_t) i] * x[(size_t) (i + lag)];
            xx += (double) x[(size_t) i] * x[(size_t) i];
            yy += (double) x[(size_t) (i + lag)] * x[(size_t) (i + lag)];
        }
        // Dividing by both energies keeps a decaying tone comparable across lags. The tiny term
        // avoids 0 / 0 on silence, where r is 0 at every lag and the first lag wins, so a silent
        // input returns about 400 Hz and not 0.
        const double r = xy / std::sqrt(xx * yy + 1e-30);
        if (r > best)
        {
            best = r;
            bestLag = lag;
        }
    }
    return bestLag > 0 ? rate / bestLag : 0.0;
}

// The increment is in cycles per sample, 480 / 48000 = 0.01 for example, and is rounded to float,
// so exact references must start from this field and not from hz / rate.
OscRenderSettings noteSettings(double hz, float rate)
{
    OscRenderSettings s;
    s.increment = (float) (hz / rate);
    s.level = 1.0f;
    return s;
}

// Renders n samples of one kind through the dispatch in blocks of 64, keeping the voice's
// start flag and last kind.
struct Voice
{
    ModelOscillatorState state;
    bool justStarted = true;
    std::int32_t lastKind = -1;
    // The same number for every Voice lets two of them draw the same random phases, which the
    // comparison in KindChangeRunsTheSetUp depends on.
    std::uint64_t noteOnSequence = 3;

    explicit Voice(float rate) { state.prepare(rate); }

    std::vector<float> render(int kind, const OscRenderSettings& settings, const ModelOscSettings& model, int n,
                              bool* played = nullptr)
    {
        // mono starts at 1 so that a render which leaves it untouched cannot pass for silence; a
        // kind that is not ready is expected to turn it into zeros.
        std::vector<float> left((size_t) n), right((size_t) n), mono((size_t) n, 1.0f);
        for (int i = 0; i < n; i += 64)
        {
            const int count = std::min(64, n - i);
            // justStarted and lastKind are updated by the call, so they carry over from block to
            // block and from one render to the next, even when the kind changes.
            const bool ok = renderModelOscillator(state, 1, kind, settings, model, noteOnSequence, justStarted, lastKind,
                                                  left.data() + i, right.data() + i, mono.data() + i, count);
            if (played != nullptr)
                *played = ok;
        }
        return mono;
    }
};

} // namespace

// ---- Additive ------------------------------------------------------------------------------

// Harmonic amplitudes of the table relative to harmonic 1 for "Odd / Even" and "Tilt".
TEST(AdditiveOscillator, HarmonicAmplitudes)
{
    // Above 0, oddEven scales the odd harmonics from 3 up by 1 - oddEven: at 0.5, harmonic 3 falls
    // from 1 / 3 to 0.5 / 3. Below 0 it works on the even ones, and harmonic 1 stays in each case.
    // Tilt 0, 0.5 and 1 give amplitudes of 1, 1 / n and 1 / n^3.
    const struct
    {
        float oddEven, tilt;
        double expected[8];
    } cases[] = {
        { 1.0f, 0.5f, { 1, 1.0 / 2, 0, 1.0 / 4, 0, 1.0 / 6, 0, 1.0 / 8 } },      // only 1 and the even ones
        { -1.0f, 0.5f, { 1, 0, 1.0 / 3, 0, 1.0 / 5, 0, 1.0 / 7, 0 } },           // only the odd ones
        { 0.0f, 0.5f, { 1, 1.0 / 2, 1.0 / 3, 1.0 / 4, 1.0 / 5, 1.0 / 6, 1.0 / 7, 1.0 / 8 } },
        { 0.0f, 0.0f, { 1, 1, 1, 1, 1, 1, 1, 1 } },
        { 0.0f, 1.0f, { 1, 1.0 / 8, 1.0 / 27, 1.0 / 64, 1.0 / 125, 1.0 / 216, 1.0 / 343, 1.0 / 512 } },
        { 0.5f, 0.5f, { 1, 1.0 / 2, 0.5 / 3, 1.0 / 4, 0.5 / 5, 1.0 / 6, 0.5 / 7, 1.0 / 8 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "odd/even " << c.oddEven << " tilt " << c.tilt);
        AdditiveOscillator osc;
        osc.buildTable({ 8, c.tilt, c.oddEven, 0.0f }, 0.001f);
        // Dividing by harmonic 1 makes the comparison independent of how the table is scaled.
        const double first = sineHarmonic(osc.table.data(), 1024, 1);
        ASSERT_GT(first, 0.0);
        for (int n = 1; n <= 8; ++n)
            EXPECT_NEAR(sineHarmonic(osc.table.data(), 1024, n) / first, c.expected[n - 1], 1e-4) << "harmonic " << n;
        EXPECT_NEAR(sineHarmonic(osc.table.data(), 1024, 9), 0.0, 1e-5);
        // The extra entry repeats the first one, so interpolation past entry 1023 needs no wrap.
        EXPECT_EQ(osc.table[1024], osc.table[0]);
    }
}

// The harmonic count follows the highest increment; small control moves keep the table.
TEST(AdditiveOscillator, RebuildRules)
{
    // The expected counts equal 0.45 / increment rounded down and held between 1 and the 64
    // partials asked for: 0.45 / 0.0101 = 44.55 gives 44, 0.45 / 0.001 = 450 is cut to 64, and
    // 0.45 / 0.6 = 0.75 is raised to 1.
    const struct
    {
        float increment;
        int count;
    } counts[] = { { 0.2f, 2 }, { 0.0101f, 44 }, { 0.001f, 64 }, { 0.6f, 1 } };
    for (const auto& c : counts)
    {
        AdditiveOscillator osc;
        osc.buildTable({ 64, 0.5f, 0.0f, 0.0f }, c.increment);
        EXPECT_EQ(osc.cachedCount, c.count) << c.increment;
    }

    AdditiveOscillator osc;
    osc.buildTable({ 64, 0.5f, 0.0f, 0.0f }, 0.001f);
    const auto table = osc.table;
    osc.buildTable({ 64, 0.5015f, 0.003f, 0.0015f }, 0.001f);
    EXPECT_EQ(osc.table, table);
    // A change is measured from the values the table was built with, not from the last request. A
    // tilt of 0.503 is only 0.0015 from the 0.5015 just asked for but 0.003 from the built 0.5, so
    // it rebuilds; otherwise a slow sweep could drift away unnoticed.
    osc.buildTable({ 64, 0.503f, 0.0f, 0.0f }, 0.001f);
    EXPECT_NE(osc.table, table);
    EXPECT_EQ(osc.cached.tilt, 0.503f);
}

// ---- FM --------------------------------------------------------------------------------------

// Routings and carrier sums against closed forms of the operator sines (from phase 0).
TEST(FmOscillator, RoutingsAgainstClosedForms)
{
    constexpr float rate = 48000.0f;
    // A level acts in two ways. As a carrier it scales linearly, so Op 2 at 0.5 adds half a sine;
    // as a modulator it shifts the phase by 2 * level^2 cycles, so 0.5 gives 2 * 0.25 = 0.5
    // cycles. The sum is divided by the number of carriers in the routing, silent ones included,
    // which is why the third row divides by 3.
    const struct
    {
        const char* name;
        FmSettings fm;
        double (*expected)(double x); // x: carrier cycles at ratio 1
    } cases[] = {
        { "4>3>2>1 with Op 2 at 0 is a pure sine", { 0, 1.0f, 2.0f, 3.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f },
          [](double x) { return std::sin(twoPi * x); } },
        { "1+2+3+4 at full levels is the mean of four sines", { 7, 1.0f, 2.0f, 3.0f, 4.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f },
          [](double x)
          { return (std::sin(twoPi * x) + std::sin(twoPi * 2 * x) + std::sin(twoPi * 3 * x) + std::sin(twoPi * 4 * x)) / 4; } },
        { "4>3, 1, 2 with Op 3 silent", { 6, 1.0f, 2.0f, 3.0f, 1.0f, 1.0f, 0.5f, 0.0f, 0.0f, 0.0f },
          [](double x) { return (std::sin(twoPi * x) + 0.5 * std::sin(twoPi * 2 * x)) / 3; } },
        { "2+3+4>1 with Op 2 at 0.5", { 3, 1.0f, 2.0f, 3.0f, 1.0f, 1.0f, 0.5f, 0.0f, 0.0f, 0.0f },
          [](double x) { return std::sin(twoPi * (x + 0.5 * std::sin(twoPi * 2 * x))); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        FmOscillator osc;
        osc.sampleRate = rate;
        const auto settings = noteSettings(300.0, rate);
        osc.start(settings, 5);
        std::vector<float> left(512), right(512), mono(512);
        osc.render(settings, c.fm, left.data(), right.data(), mono.data(), 512);
        for (int i = 0; i < 512; ++i)
            ASSERT_NEAR(mono[(size_t) i], c.expected(i * (double) settings.increment), 2e-4) << i;
    }
}

// Unison clamps to 1..8 voices.
TEST(FmOscillator, UnisonClampsToEight)
{
    const auto render = [](int count)
    {
        FmOscillator osc;
        auto settings = noteSettings(200.0, 48000.0f);
        settings.unisonCount = count;
        settings.detune = 0.6f;
        osc.start(settings, 9);
        std::vector<float> left(1024), right(1024);
        osc.render(settings, FmSettings {}, left.data(), right.data(), nullptr, 1024);
        return left;
    };
    EXPECT_EQ(render(12), render(8));
    // A count of 7 must differ, or the equality above would also hold for a render that ignores
    // the count.
    EXPECT_NE(render(7), render(8));
}

// Unison voices with feedback carry their state from block to block: a render split into
// uneven blocks is the render in one block, for voice counts that fill whole and partial groups.
TEST(FmOscillator, UnisonStateCarriesAcrossBlocks)
{
    for (const int count : { 3, 7, 8 })
        for (const int algorithm : { 0, 3 })
        {
            SCOPED_TRACE(testing::Message() << count << " voices, algorithm " << algorithm);
            FmSettings fm { algorithm, 1.0f, 2.0f, 3.0f, 1.5f, 1.0f, 0.6f, 0.5f, 0.4f, 0.7f };
            auto settings = noteSettings(180.0, 48000.0f);
            settings.unisonCount = count;
            settings.detune = 0.5f;
            std::vector<float> whole(600), wholeRight(600), split(600), splitRight(600), mono(600);
            FmOscillator one, blocks;
            one.start(settings, 3);
            blocks.start(settings, 3);
            // This render passes no mono buffer and the split one does, so the comparison also
            // shows that the mono output has no effect on left and right.
            one.render(settings, fm, whole.data(), wholeRight.data(), nullptr, 600);
            int at = 0;
            // The block sizes add up to the 600 samples of the whole render.
            for (const int n : { 1, 255, 7, 337 })
            {
                blocks.render(settings, fm, split.data() + at, splitRight.data() + at, mono.data() + at, n);
                at += n;
            }
            EXPECT_EQ(split, whole);
            EXPECT_EQ(splitRight, wholeRight);
        }
}

// The oscillator against a plain render, sample by sample and voice by voice, of every routing:
// bit for bit with and without feedback (also switched between blocks, and a NaN one), alone and
// in unison.
TEST(FmOscillator, MatchesPlainRenderBitForBit)
{
    // Operators each operator hears (bit k: operator k + 1), per algorithm and operator 1..3.
    constexpr unsigned modulators[8][3] = { { 2, 4, 8 }, { 2, 12, 0 }, { 6, 0, 8 }, { 14, 0, 0 },
                                            { 2, 0, 8 }, { 8, 8, 8 }, { 0, 0, 8 }, { 0, 0, 0 } };
    // Bit k stands for operator k + 1, as in the table above: 5 means operators 1 and 3 are heard,
    // 15 all four. In the same way the modulator row { 2, 12, 0 } says that operator 1 hears 2,
    // operator 2 hears 3 and 4, and operator 3 hears none.
    constexpr unsigned carriers[8] = { 1, 1, 1, 1, 5, 7, 7, 15 };
    const float* sine = sineTable().data();
    // One value per block. The NaN block must still give ordinary numbers, because a NaN in the
    // output would compare unequal to everything, itself included.
    const float feedbacks[] = { 0.0f, std::numeric_limits<float>::quiet_NaN(), 0.35f, 0.0f, 1.0f, 0.6f };
    // The blocks cover 608 of the 1000 samples; the rest must keep their starting values, so a
    // write past the end of the last block shows up.
    const int blocks[] = { 1, 3, 100, 64, 200, 240 };

    for (const int algorithm : { 0, 1, 2, 3, 4, 5, 6, 7 })
        for (const int count : { 1, 3, 6 })
        {
            SCOPED_TRACE(testing::Message() << "algorithm " << algorithm << ", " << count << " voices");
            auto settings = noteSettings(310.0, 48000.0f);
            settings.unisonCount = count;
            settings.detune = 0.4f;
            FmSettings fm { algorithm, 1.0f, 2.5f, 0.5f, 3.7f, 1.0f, 0.7f, 0.55f, 0.8f, 0.0f };
            FmOscillator osc;
            osc.start(settings, 11);

            const UnisonVoiceGains gains(settings, count);
            struct Plain
            {
                double phase[4] {};
                float fb1 = 0.0f, fb2 = 0.0f;
            } plain[8];
            const float levels[4] = { 1.0f, fm.level2, fm.level3, fm.level4 };
            // Starting levels other than zero show that the render adds to left and right and does
            // not overwrite them.
            std::vector<float> left(1000, 0.25f), right(1000, -0.5f), mono(1000);
            std::vector<float> plainLeft = left, plainRight = right, plainMono = mono;
            int at = 0;
            for (size_t b = 0; b < std::size(blocks); ++b)
            {
                fm.feedback = feedbacks[b];
                osc.render(settings, fm, left.data() + at, right.data() + at, mono.data() + at, blocks[b]);
                // Operator 4 hears the sum of its last two outputs times a quarter of the
                // feedback, so at feedback 1 its phase moves by at most 0.25 * 2 = 0.5 cycles.
                const float feedback = fm.feedback * 0.25f;
                for (int i = at; i < at + blocks[b]; ++i)
                    for (int k = 0; k < count; ++k)
                    {
                        auto& v = plain[k];
                        // The pitch is worked out in float and widened only afterwards; doing it
                        // in double would give other bits. The random values come from the
                        // oscillator itself, which needs start to have run.
                        const double inc = (double) (settings.increment
                                                     * std::exp2(unisonSemitones(settings, k, count, osc.randoms.data()) / 12.0f));
                        const double ratios[4] = { fm.ratio1, fm.ratio2, fm.ratio3, fm.ratio4 };
                        float o[4];
                        o[3] = sineAt(sine, v.phase[3] + (double) (feedback * (v.fb1 + v.fb2)));
                        v.fb2 = v.fb1;
                        v.fb1 = o[3];
                        // Operators only hear higher-numbered ones, so going down from 3 to 1
                        // finds each modulator's output ready.
                        for (int op = 2; op >= 0; --op)
                        {
                            const unsigned heard = modulators[algorithm][op];
                            float sum = 0.0f;
                            bool first = true;
                            for (int from = op + 1; from < 4; ++from)
                                if ((heard & (1u << from)) != 0)
                                {
                                    // The depth is 2 * level^2 cycles, 0.98 for a level of 0.7.
                                    // The first term is taken as it is, not added to 0, so that
                                    // even a negative zero stays unchanged.
                                    const float term = 2.0f * levels[from] * levels[from] * o[from];
                                    sum = first ? term : sum + term;
                                    first = false;
                                }
                            o[op] = heard == 0 ? sineAt(sine, v.phase[op]) : sineAt(sine, v.phase[op] + (double) sum);
                        }
                        // Operator 1 is a carrier in all eight routings, at full level, so it
                        // starts the sum. Operators that are not carriers still add a zero, and
                        // the result is scaled by one over the carrier count, a half for mask 5.
                        float y = o[0];
                        for (int op = 1; op < 4; ++op)
                            y = y + ((carriers[algorithm] & (1u << op)) != 0 ? levels[op] : 0.0f) * o[op];
                        y = y * (1.0f / (float) std::popcount(carriers[algorithm]));
                        // Phases move on only after the output is taken, so the first sample is
                        // heard at the starting phase.
                        for (int op = 0; op < 4; ++op)
                            v.phase[op] = advancePhase(v.phase[op], ratios[op] * inc);
                        plainLeft[(size_t) i] += y * gains.left[(size_t) k];
                        plainRight[(size_t) i] += y * gains.right[(size_t) k];
                        plainMono[(size_t) i] += y * gains.mono[(size_t) k];
                    }
                at += blocks[b];
            }
            ASSERT_EQ(at, 608);
            EXPECT_EQ(left, plainLeft);
            EXPECT_EQ(right, plainRight);
            EXPECT_EQ(mono, plainMono);
        }
}

// ---- String ------------------------------------------------------------------------------------

TEST(StringOscillator, DelayLength)
{
    // Each length is one period of the lowest pitch plus 16 samples: 44100 / 25 + 16 = 1780. In
    // the last row 8836 - 16 = 8820 = 44100 / 5, so a lowest pitch of 1 Hz is treated as 5 Hz and
    // the buffer stays bounded.
    const struct
    {
        float rate, lowest;
        int length;
    } cases[] = { { 44100.0f, 25.0f, 1780 }, { 48000.0f, 25.0f, 1936 }, { 88200.0f, 25.0f, 3544 },
                  { 96000.0f, 25.0f, 3856 }, { 44100.0f, 1.0f, 8836 } };
    for (const auto& c : cases)
    {
        StringOscillator osc;
        EXPECT_FALSE(osc.isAllocated());
        osc.allocate(c.rate, c.lowest);
        EXPECT_EQ(osc.delayLength(), c.length) << c.rate;
        for (const auto& line : osc.strings)
            EXPECT_EQ((int) line.buffer.size(), c.length);
        EXPECT_EQ(osc.sampleRate, c.rate);
    }
}

// The level falls by 60 dB in the decay time (a bright string on a whole-sample period, so the
// loop holds nothing but the loop gain; the decay times are whole periods).
TEST(StringOscillator, DecayTime)
{
    constexpr float rate = 48000.0f;
    // Equal steps of decay multiply the time by equal factors: half the range is a factor of 20,
    // from 0.05 s to 1 s to 20 s.
    const struct
    {
        float decay;
        double seconds;
    } cases[] = { { 0.0f, 0.05 }, { 0.5f, 1.0 }, { 1.0f, 20.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.decay);
        StringOscillator osc;
        osc.allocate(rate, 25.0f);
        const auto settings = noteSettings(480.0, rate); // 100 samples per period
        const StringSettings string { c.decay, 1.0f, 0.5f, 0.2f, 0.0f };
        osc.start(settings, string, 11);

        // Ten whole periods of 100 samples, so the level does not depend on where in a period the
        // window begins. The first 1000 samples are skipped, and both windows are the same length,
        // so a ratio of 0.001 reads as -60 dB.
        const size_t window = 1000;
        const size_t from = 1000;
        const size_t later = from + (size_t) std::lround(c.seconds * rate);
        std::vector<float> left(later + window), right(later + window);
        osc.render(settings, string, left.data(), right.data(), nullptr, (int) left.size());
        EXPECT_NEAR(20.0 * std::log10(rms(left, later, window) / rms(left, from, window)), -60.0, 0.2);
    }
}

// Blocks of one sample run each sample's stages strictly in order; longer blocks overlap the
// stages of neighbouring samples. Every split of the same render must give the same bits, for
// stiff and plain strings, one or four strings, and a note too high to overlap.
TEST(StringOscillator, BlockSplitsRenderIdentically)
{
    constexpr float rate = 48000.0f;
    constexpr int total = 2000;
    const struct
    {
        double hz;
        int strings;
        float stiffness;
    } cases[] = { { 220.0, 1, 0.3f }, { 220.0, 4, 0.3f }, { 150.0, 3, 0.0f }, { 9000.0, 2, 0.5f }, { 9000.0, 1, 0.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.hz);
        SCOPED_TRACE(c.strings);
        auto settings = noteSettings(c.hz, rate);
        settings.unisonCount = c.strings;
        const StringSettings string { 0.6f, 0.5f, 0.5f, 0.2f, c.stiffness };

        std::vector<float> reference[3];
        // The whole render has to come first in this list, since it fills the reference the other
        // splits are compared with.
        for (const int block : { total, 1, 3, 5, 6, 256 })
        {
            StringOscillator osc;
            osc.allocate(rate, 25.0f);
            osc.start(settings, string, 7);
            std::vector<float> out[3] = { std::vector<float>(total, 0.25f), std::vector<float>(total, -0.5f),
                                          std::vector<float>(total) };
            for (int i = 0; i < total; i += block)
                osc.render(settings, string, out[0].data() + i, out[1].data() + i, out[2].data() + i,
                           std::min(block, total - i));
            if (block == total)
            {
                for (int ch = 0; ch < 3; ++ch)
                    reference[ch] = out[ch];
                // Without this check, two silent renders would count as a match.
                EXPECT_GT(rms(reference[2], 0, total), 0.01);
                continue;
            }
            // memcmp looks at the bits, so unlike == it also tells 0 from -0.
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_EQ(0, std::memcmp(out[ch].data(), reference[ch].data(), total * sizeof(float)))
                    << "block " << block << " channel " << ch;
        }
    }
}

TEST(StringOscillator, StartShapesTheBurst)
{
    StringOscillator osc;
    osc.allocate(44100.0f, 25.0f);
    auto settings = noteSettings(441.0, 44100.0f);
    settings.unisonCount = 6;
    osc.start(settings, {}, 3);
    EXPECT_EQ(osc.count, 4);
    for (const auto& line : osc.strings)
    {
        // After the start writeIndex is the length of the burst. A single sample could not have
        // both a peak of 1 and a mean of 0, so at least two are needed.
        ASSERT_GE(line.writeIndex, 2);
        float peak = 0.0f;
        double mean = 0.0;
        for (int m = 0; m < line.writeIndex; ++m)
        {
            peak = std::max(peak, std::abs(line.buffer[(size_t) m]));
            mean += line.buffer[(size_t) m];
        }
        // Peak and mean together fix the order of the steps: removing the mean after scaling would
        // move the peak away from 1.
        EXPECT_FLOAT_EQ(peak, 1.0f);
        EXPECT_NEAR(mean / line.writeIndex, 0.0, 1e-5);
        EXPECT_EQ(line.buffer[(size_t) line.writeIndex], 0.0f);
    }
}

// A string that has died out holds nothing but zeros and never passes through a denormal, even
// on a thread that leaves flush-to-zero off: its loop's states and delay writes are flushed after
// every block. Plain and stiff strings, dark and bright, one to four.
TEST(StringOscillator, DecayedLoopHoldsNoDenormals)
{
    if (!test::ScopedDenormalsOn::works)
        GTEST_SKIP() << "the thread's denormal flags are only set here on x86";
    const test::ScopedDenormalsOn denormalsOn;

    constexpr float rate = 96000.0f;
    // Two seconds are 40 decay times of 0.05 s. At 60 dB each that is 2400 dB, far below the
    // smallest normal float at about -759 dB, so the tail has to cross the denormal range or be
    // flushed before it.
    constexpr int total = 192000, block = 64;
    const struct
    {
        double hz;
        int strings;
        float brightness, stiffness;
    } cases[] = { { 220.0, 1, 0.0f, 0.0f }, { 55.0, 4, 0.3f, 0.8f }, { 3000.0, 2, 1.0f, 0.4f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.hz);
        auto settings = noteSettings(c.hz, rate);
        settings.unisonCount = c.strings;
        const StringSettings string { 0.0f, c.brightness, 0.5f, 0.2f, c.stiffness }; // dies out in 0.05 s
        StringOscillator osc;
        osc.allocate(rate, 25.0f);
        osc.start(settings, string, 5);

        std::vector<float> out[3] = { std::vector<float>(total), std::vector<float>(total), std::vector<float>(total) };
        for (int i = 0; i < total; i += block)
            osc.render(settings, string, out[0].data() + i, out[1].data() + i, out[2].data() + i, block);
        EXPECT_GT(rms(out[2], 0, 960), 0.01);
        for (int ch = 0; ch < 3; ++ch)
            for (int i = 0; i < total; ++i)
                ASSERT_NE(std::fpclassify(out[ch][(size_t) i]), FP_SUBNORMAL) << "channel " << ch << ", sample " << i;

        for (int k = 0; k < c.strings; ++k)
        {
            const auto& line = osc.strings[(size_t) k];
            EXPECT_TRUE(std::all_of(line.buffer.begin(), line.buffer.end(), [](float x) { return x == 0.0f; })) << k;
            EXPECT_EQ(line.lowpass, 0.0f) << k;
            EXPECT_EQ(line.dcIn, 0.0f) << k;
            EXPECT_EQ(line.dcOut, 0.0f) << k;
            for (int st = 0; st < StringOscillator::allpassStages; ++st)
            {
                EXPECT_EQ(line.apIn[(size_t) st], 0.0f) << k << " " << st;
                EXPECT_EQ(line.apOut[(size_t) st], 0.0f) << k << " " << st;
            }
        }
    }
}

// ---- Dispatch ----------------------------------------------------------------------------------

// A parameter 31.5 partials gives 32; choices truncate; FM operator 1 is always at full level.
TEST(ModelOscillators, SettingsFromParameters)
{
    const auto& p = modelOscParamIndices();
    // The struct is read as a run of ints starting at physDamp, so physDamp has to stay its first
    // member and every member has to be an int.
    const int* index = &p.physDamp;
    for (size_t i = 0; i < sizeof(p) / sizeof(int); ++i)
    {
        ASSERT_GE(index[i], 0) << "field " << i;
        ASSERT_LT(index[i], kNumOscParams) << "field " << i;
    }
    // Values are in the units of the parameters: percentages are divided by 100 and the phase by
    // 360, so 90 degrees becomes 0.25 cycles. The fractions are chosen to tell truncating from
    // rounding: 3.9 and 6.99 must give 3 and 6.
    std::vector<float> values(kNumOscParams, 0.0f);
    values[(size_t) p.addPartials] = 31.5f;
    values[(size_t) p.addTilt] = 25.0f;
    values[(size_t) p.addOddEven] = -40.0f;
    values[(size_t) p.phase] = 90.0f;
    values[(size_t) p.randPhase] = 30.0f;
    values[(size_t) p.vaWave] = 3.9f;
    values[(size_t) p.vaMode] = 6.99f;
    values[(size_t) p.vaB] = 45.0f;
    values[(size_t) p.pitchTrack] = 1.0f;
    values[(size_t) p.fmAlgo] = 5.5f;
    values[(size_t) p.fmRatio3] = 0.25f;
    values[(size_t) p.fmLevel4] = 80.0f;
    values[(size_t) p.physDamp] = 100.0f;
    values[(size_t) p.physBody] = 10.0f;
    const auto read = [&](int index) { return values[(size_t) index]; };

    const auto additive = readModelOscSettings(kOscKindAdditive, read);
    EXPECT_EQ(additive.additive.partials, 32);
    EXPECT_FLOAT_EQ(additive.additive.tilt, 0.25f);
    EXPECT_FLOAT_EQ(additive.additive.oddEven, -0.4f);
    EXPECT_FLOAT_EQ(additive.startPhase, 0.25f);
    EXPECT_FLOAT_EQ(additive.phaseRandom, 0.3f);

    const auto va = readModelOscSettings(kOscKindVa, read);
    EXPECT_EQ(va.va.wave, 3);
    EXPECT_EQ(va.va.mode, 6);
    EXPECT_FLOAT_EQ(va.va.ctrlB, 0.45f);
    EXPECT_TRUE(va.va.keyTrack);

    const auto fm = readModelOscSettings(kOscKindFm, read);
    EXPECT_EQ(fm.fm.algorithm, 5);
    EXPECT_EQ(fm.fm.level1, 1.0f);
    EXPECT_EQ(fm.fm.ratio3, 0.25f);
    EXPECT_FLOAT_EQ(fm.fm.level4, 0.8f);

    const auto string = readModelOscSettings(kOscKindPhysical, read);
    // physDamp ends up as the decay and physBody as the stiffness, which the names do not suggest.
    EXPECT_FLOAT_EQ(string.string.decay, 1.0f);
    EXPECT_FLOAT_EQ(string.string.stiffness, 0.1f);
}

// Every model kind at note 57 sounds at 220 Hz; Physical only once its lines exist, and its
// set-up waits until then.
TEST(ModelOscillators, EveryKindPlaysItsNote)
{
    constexpr float rate = 88200.0f;
    // Note 57 is twelve semitones below note 69, so 440 * 2^-1 = 220 Hz.
    const auto settings = noteSettings(440.0 * std::pow(2.0, (57 - 69) / 12.0), rate);
    for (int kind = kOscKindPhysical; kind <= kOscKindVa; ++kind)
    {
        SCOPED_TRACE(kind);
        Voice voice(rate);
        const ModelOscSettings model;
        bool played = false;
        if (kind == kOscKindPhysical)
        {
            // Without delay lines the call reports false, writes zeros and leaves justStarted set.
            // That last part matters: the set-up is still due when the lines arrive, and the
            // render below would otherwise start on an unexcited string.
            const auto before = voice.render(kind, settings, model, 1024, &played);
            EXPECT_FALSE(played);
            EXPECT_TRUE(voice.justStarted);
            EXPECT_TRUE(std::all_of(before.begin(), before.end(), [](float v) { return v == 0.0f; }));
            EXPECT_TRUE(voice.state.stringBuffersEmpty());
            voice.state.allocateStringBuffers(rate, kStringLowestHz);
        }
        const auto out = voice.render(kind, settings, model, 8192, &played);
        EXPECT_TRUE(played);
        EXPECT_FALSE(voice.justStarted);
        EXPECT_EQ(voice.lastKind, kind);
        // Two percent is 4.4 Hz, well above the error from whole-sample lags, since lags 401 and
        // 402 are about 0.55 Hz apart.
        EXPECT_NEAR(pitchOf(out, rate), 220.0, 220.0 * 0.02);
    }
    EXPECT_FALSE(modelOscillatorReady(ModelOscillatorState {}, 4));
}

// A string with stiffness keeps its pitch: the all-pass delay is taken out of the loop.
TEST(ModelOscillators, StiffStringKeepsItsPitch)
{
    constexpr float rate = 88200.0f;
    for (float stiffness : { 0.3f, 1.0f })
    {
        Voice voice(rate);
        voice.state.allocateStringBuffers(rate, kStringLowestHz);
        ModelOscSettings model;
        model.string.stiffness = stiffness;
        model.string.brightness = 0.8f;
        const auto out = voice.render(kOscKindPhysical, noteSettings(220.0, rate), model, 8192);
        // Delay left in the loop would lengthen the period and make the string flat, more so the
        // stiffer it is.
        EXPECT_NEAR(pitchOf(out, rate), 220.0, 220.0 * 0.02) << stiffness;
    }
}

// Switching a held note from Additive to VA runs the VA set-up at the next sub-block: the VA
// then plays exactly what a VA started with the note plays.
TEST(ModelOscillators, KindChangeRunsTheSetUp)
{
    constexpr float rate = 88200.0f;
    auto settings = noteSettings(330.0, rate);
    settings.unisonCount = 3;
    ModelOscSettings model;
    // A start phase and a random spread other than zero make a skipped set-up visible, because the
    // phases left at their old values would not match the reference.
    model.startPhase = 0.3f;
    model.phaseRandom = 0.5f;
    model.va.mode = 2;
    model.va.ctrlA = 0.5f;

    Voice reference(rate);
    const auto expected = reference.render(kOscKindVa, settings, model, 512);

    Voice voice(rate);
    voice.render(kOscKindAdditive, settings, model, 256);
    EXPECT_FALSE(voice.justStarted);
    EXPECT_EQ(voice.lastKind, kOscKindAdditive);
    const auto first = voice.render(kOscKindVa, settings, model, 256);
    // This block must go on from the first one. If the set-up ran again here, it would restart the
    // phases and repeat the opening in place of samples 256 to 511 of the reference.
    const auto second = voice.render(kOscKindVa, settings, model, 256);
    EXPECT_EQ(voice.lastKind, kOscKindVa);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), expected.begin()));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), expected.begin() + 256));
}

// Rendering, note set-ups, kind changes and additive table rebuilds allocate nothing.
TEST(ModelOscillators, AudioThreadAllocatesNothing)
{
    constexpr float rate = 88200.0f;
    // Shared tables are built here and the string lines allocated below, both before counting
    // starts, so that only the work done per block is measured.
    warmModelOscillatorTables();
    ModelOscillatorState state;
    state.prepare(rate);
    state.allocateStringBuffers(rate, kStringLowestHz);
    auto settings = noteSettings(220.0, rate);
    settings.unisonCount = 16;
    ModelOscSettings model;
    std::vector<float> left(256), right(256), mono(256);
    bool justStarted = true;
    std::int32_t lastKind = -1;

    const long allocations = test::allocationsDuring(
        [&]
        {
            for (int block = 0; block < 64; ++block)
            {
                const int kind = kOscKindPhysical + block / 16;
                // A tilt step of 0.01 is larger than the 0.003 that forces a rebuild in
                // RebuildRules, so the additive kind makes a new table in each of its blocks. The
                // kind itself changes every 16 blocks, and every fifth block is a note start.
                model.additive.tilt = 0.01f * (float) block;
                model.additive.partials = 20 + block;
                model.va.mode = block % 7;
                justStarted = block % 5 == 0;
                renderModelOscillator(state, 0, kind, settings, model, (std::uint64_t) block, justStarted, lastKind,
                                      left.data(), right.data(), mono.data(), 256);
            }
        });
    EXPECT_EQ(allocations, 0);
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](float v) { return std::isfinite(v); }));
}

// Preparing again re-allocates (and so clears) the lines that exist, for the new rate.
TEST(ModelOscillators, PrepareReallocatesStrings)
{
    ModelOscillatorState state;
    state.prepare(48000.0f);
    EXPECT_TRUE(state.stringBuffersEmpty());
    EXPECT_EQ(state.va.sampleRate, 48000.0f);
    state.allocateStringBuffers(48000.0f, kStringLowestHz);
    // A marked sample shows whether the lines are really cleared when the rate changes.
    state.string.strings[0].buffer[5] = 1.0f;
    state.prepare(96000.0f);
    // The new length follows from the new rate, 96000 / 25 + 16 = 3856, as in the DelayLength
    // table.
    EXPECT_EQ(state.string.delayLength(), 3856);
    EXPECT_EQ(state.string.strings[0].buffer[5], 0.0f);
    EXPECT_EQ(state.additive.sampleRate, 96000.0f);
    EXPECT_EQ(state.fm.sampleRate, 96000.0f);
}

} // namespace modelOscillatorTests

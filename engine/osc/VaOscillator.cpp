/*
 * Renders the VA oscillator in seven modes and builds the single-cycle waves it reads. Each wave
 * comes from a phase formula or a list of harmonic amplitudes, is scaled to peak 1 and is stored
 * once in shared tables. Starting a note makes sure those tables exist and seeds all voices;
 * render then works out the block's coefficients, picks a renderer by mode and adds one unison
 * voice after another to the outputs. The mode is a template argument, so the sample loop holds
 * just that mode's branch. Voice state carries over between blocks, and some of its fields mean
 * different things in different modes.
 */
#include "engine/osc/VaOscillator.h"

#include "engine/sample/Wavetable.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace nemra::dsp
{

namespace
{

constexpr double twoPiD = 6.283185307179586;
constexpr float piF = 3.14159265358979f;
constexpr float waveGain = -1.522f; // every VA wave sample used as audio
constexpr int waveSize = Wavetable::frameSize;
constexpr int maxHarmonic = 64;

using Spectrum = std::array<float, maxHarmonic + 1>;

// Shared by all oscillators. The entries are null until buildVaWaveTables has filled them, and
// they then own the tables that the renderers read through raw pointers.
std::array<std::shared_ptr<const Wavetable>, kVaWaveCount>& waveTableStorage() noexcept
{
    static std::array<std::shared_ptr<const Wavetable>, kVaWaveCount> tables;
    return tables;
}

// Sums sines that all start at phase 0, so the amplitudes alone decide the wave. Entry 0 is
// ignored, and zero harmonics are skipped to save a pass over the cycle.
std::vector<float> synthesise(const Spectrum& a)
{
    std::vector<float> out((size_t) waveSize, 0.0f);
    for (int n = 1; n <= maxHarmonic; ++n)
    {
        if (a[(size_t) n] == 0.0f)
            continue;
        for (int k = 0; k < waveSize; ++k)
            out[(size_t) k] += (float) std::sin(twoPiD * n * k / waveSize) * a[(size_t) n];
    }
    return out;
}

// Harmonic amplitudes of the additive wave index ("Siren 2" for any index without a recipe).
Spectrum waveSpectrum(int index)
{
    // Starts at zero, so recipes that set just a few harmonics leave the others silent.
    Spectrum a {};
    auto allN = [&a](auto amplitude)
    {
        for (int n = 1; n <= maxHarmonic; ++n)
            a[(size_t) n] = amplitude((float) n);
    };

    switch (index)
    {
        case 7: // "Bass 1"
            allN([](float n) { return std::pow(n, -1.6f); });
            for (int n = 3; n <= maxHarmonic; n += 2)
                a[(size_t) n] *= 1.4f;
            return a;
        case 8: // "Bass 2"
            allN([](float n) { return std::pow(n, -1.1f); });
            a[3] *= 2.2f;
            a[4] *= 1.8f;
            return a;
        case 9: // "Bass 3"
            for (int n = 1; n <= maxHarmonic; n += 2)
                a[(size_t) n] = std::pow((float) n, -1.3f);
            return a;
        case 10: // "Bass 4"
            allN([](float n) { return 1.0f / n; });
            // Only these three multiples of 5 are removed; harmonic 20 and those above it keep
            // their 1/n level.
            a[5] = a[10] = a[15] = 0.0f;
            a[2] *= 1.5f;
            return a;
        case 11: case 12: case 13: case 14: // "Keys 1".."Keys 4"
        {
            constexpr float widths[] = { 7.0f, 8.0f, 9.5f, 11.0f };
            const int j = index - 11;
            const float w = widths[j];
            const float e = -(1.2f + 0.15f * (float) j);
            // The sine factor cuts harmonics near multiples of w: a width of 7 removes 7, 14, 21
            // and so on, while 9.5 first reaches a zero on a whole harmonic at 19. The roll-off
            // steepens from -1.2 to -1.65 over the four waves.
            allN([w, e](float n) { return 1.5f * std::abs(std::sin(piF * n / w)) * std::pow(n, e); });
            return a;
        }
        case 15: case 16: case 17: // "Strings 1".."Strings 3"
        {
            constexpr float centres[] = { 3.0f, 6.0f, 11.0f };
            const float c = centres[index - 15];
            allN([c](float n)
                 {
                     // Two bumps ride on a 1/n slope, one at harmonic c and a wider, weaker one at
                     // 2.6 c. For c = 3 they sit at 3 and 7.8, and harmonic 3 is raised to about
                     // 3.5 times its 1/n level.
                     const float u = (n - c) / (0.6f * c);
                     const float v = (n - 2.6f * c) / c;
                     return (1.0f / n) * (1.0f + 2.5f * std::exp(-u * u) + 0.8f * std::exp(-v * v));
                 });
            return a;
        }
        case 18: // "Reed"
            allN([](float n) { return 1.0f / n; });
            a[1] = 0.35f;
            a[2] *= 2.0f;
            a[3] *= 2.4f;
            a[4] *= 2.2f;
            a[5] *= 1.6f;
            return a;
        case 19: // "Buzz"
            for (int n = 1; n <= 48; ++n)
                a[(size_t) n] = std::pow((float) n, -0.7f) * (n % 3 == 0 ? 0.4f : 1.0f);
            return a;
        case 20: case 21: // "Bellows 1", "Bellows 2"
        {
            const float d = index == 20 ? 0.3f : 0.18f;
            // These are the harmonic magnitudes of a pulse of width d, up to a constant factor. A
            // width of 0.3 cancels harmonics 10, 20, 30 and so on.
            allN([d](float n) { return std::abs(std::sin(n * piF * d)) / n; });
            return a;
        }
        case 22: case 23: case 24: // "Pluck 1".."Pluck 3"
        {
            constexpr float ds[] = { 0.2f, 0.125f, 0.08f };
            const float d = ds[index - 22];
            // As for a string plucked at fraction d of its length, harmonics with a node there
            // vanish: 0.2 removes each fifth and 0.125 each eighth.
            allN([d](float n) { return std::abs(std::sin(n * piF * d)) * std::pow(n, -1.2f); });
            return a;
        }
        case 25: // "Organ 1"
        {
            constexpr float v[] = { 1.0f, 0.8f, 0.6f, 0.5f, 0.0f, 0.3f, 0.0f, 0.3f };
            for (int n = 1; n <= 8; ++n)
                a[(size_t) n] = v[n - 1];
            return a;
        }
        case 26: // "Organ 2"
            a[1] = 1.0f;
            a[2] = 0.2f;
            a[3] = 0.9f;
            a[4] = 0.2f;
            a[5] = 0.6f;
            a[8] = 0.15f;
            a[10] = 0.3f;
            return a;
        case 27: // "Organ 3"
            a[1] = 0.6f;
            a[2] = 1.0f;
            a[4] = 0.7f;
            a[6] = 0.5f;
            a[8] = 0.6f;
            a[12] = 0.35f;
            a[16] = 0.25f;
            return a;
        case 28: case 29: // "Horn 1", "Horn 2"
        {
            const float c = index == 28 ? 6.0f : 9.0f;
            allN([c](float n)
                 {
                     // The bump is symmetric in pitch ratio, not in harmonic number: with c = 6,
                     // harmonics 3 and 12 get the same boost.
                     const float l = std::log(n / c);
                     return std::pow(n, -0.9f) * (0.3f + 2.0f * std::exp(-l * l * 4.938272f));
                 });
            return a;
        }
        case 30: case 31: case 32: case 33: case 34: case 35: // "Voice A".."Voice M"
        {
            struct Vowel
            {
                float f1, f2, f3, g2, g3, tilt;
            };
            constexpr Vowel vowels[] = {
                { 730.0f, 1090.0f, 2440.0f, 0.7f, 0.35f, 0.2f }, { 530.0f, 1840.0f, 2480.0f, 0.6f, 0.4f, 0.2f },
                { 270.0f, 2290.0f, 3010.0f, 0.5f, 0.45f, 0.1f }, { 570.0f, 840.0f, 2410.0f, 0.8f, 0.2f, 0.3f },
                { 300.0f, 870.0f, 2240.0f, 0.4f, 0.15f, 0.4f },  { 250.0f, 1000.0f, 2500.0f, 0.1f, 0.05f, 0.6f },
            };
            const Vowel& v = vowels[index - 30];
            a = vowelSpectrum(v.f1, v.f2, v.f3, v.g2, v.g3, v.tilt);
            if (index == 35)
                a[1] *= 2.0f;
            return a;
        }
        case 39: // "Synth 1"
            allN([](float n) { return std::abs(std::sin(n * piF / 4.0f)) / n; });
            return a;
        case 40: // "Synth 2"
            // A 1/n series plus a second one an octave higher at half level. Harmonic 2 gets 0.5 +
            // 0.5 = 1, as strong as the fundamental.
            for (int n = 1; n <= maxHarmonic; ++n)
                a[(size_t) n] = 1.0f / (float) n + (n % 2 == 0 ? 0.5f / ((float) n / 2.0f) : 0.0f);
            return a;
        case 41: // "Synth 3"
            allN([](float n)
                 {
                     const float u = (n - 8.0f) / 2.0f;
                     return (1.0f / n) * (1.0f + 3.0f * std::exp(-u * u));
                 });
            return a;
        case 42: // "Blend 1"
            allN([](float n) { return ((int) n % 2 == 1 ? 1.0f : 0.5f) / n; });
            return a;
        case 43: // "Blend 2"
            a[1] = 1.0f;
            for (int n = 3; n <= maxHarmonic; n += 2)
                a[(size_t) n] = 0.4f / (float) n;
            return a;
        case 47: // "Siren 1"
            for (int n = 1; n <= maxHarmonic; n += 2)
                a[(size_t) n] = 1.0f / (float) n;
            // Steps through 2, 6, 10 and so on, the odd harmonics of the octave above, which adds
            // a half-level square wave there.
            for (int n = 2; n <= maxHarmonic; n += 4)
                a[(size_t) n] += 0.5f / ((float) n / 2.0f);
            return a;
        default: // "Siren 2", also for any index outside 0..47
            a[1] = 1.0f;
            a[3] = 0.5f;
            a[5] = 0.3f;
            return a;
    }
}

// Phase shape of wave index; null for the additive waves.
float (*waveShape(int index))(double)
{
    // The indices without a case here are those that waveSpectrum has recipes for, plus those
    // outside the range. The null result is how generateVaWave tells the two kinds apart.
    switch (index)
    {
        case 0: return [](double x) { return (float) std::sin(twoPiD * x); };
        case 1: return [](double x) { return (float) (x < 0.25 ? 4.0 * x : (x < 0.75 ? 2.0 - 4.0 * x : 4.0 * x - 4.0)); };
        case 2:
            return [](double x)
            {
                // A triangle of height 0.5 that peaks together with the half-level sine, so the
                // sum still reaches 1 at x = 0.25.
                const double t = x < 0.25 ? 2.0 * x : (x < 0.75 ? 1.0 - 2.0 * x : 2.0 * x - 2.0);
                return (float) (0.5 * std::sin(twoPiD * x) + t);
            };
        case 3:
            return [](double x)
            {
                // Two parabolas stand in for the halves of a sine: the first goes 0, 1, 0 with its
                // top at x = 0.25, the second 0, -1, 0 with its bottom at 0.75.
                const double u = 4.0 * x - 1.0;
                const double v = 4.0 * x - 3.0;
                return (float) (x < 0.5 ? 1.0 - u * u : v * v - 1.0);
            };
        case 4: return [](double x) { return (float) (2.0 * x * x - 1.0); };
        case 5: return [](double x) { return (float) (2.0 * (2.0 * x - 1.0) * (2.0 * x - 1.0) - 1.0); };
        case 6:
            return [](double x)
            {
                const double u = 4.0 * x - 1.0;
                return (float) (x < 0.5 ? 1.0 - u * u : 0.0);
            };
        // Rounding twice the sine and halving it leaves five levels: -1, -0.5, 0, 0.5 and 1.
        case 36: return [](double x) { return (float) (std::round(2.0 * std::sin(twoPiD * x)) / 2.0); };
        // The product of harmonics 1 and 5 contains just harmonics 4 and 6, so the fundamental
        // itself is absent.
        case 37: return [](double x) { return (float) (std::sin(twoPiD * x) * std::sin(5.0 * twoPiD * x)); };
        case 38:
            return [](double x) { return std::sin(twoPiD * x + 2.0 * std::sin(3.0 * twoPiD * x)) > 0.0 ? 1.0f : -1.0f; };
        case 44: return [](double x) { return (float) std::sin(twoPiD * x + 1.5 * std::sin(2.0 * twoPiD * x)); };
        case 45: return [](double x) { return (float) std::sin(twoPiD * x + 3.0 * std::sin(twoPiD * x)); };
        case 46: return [](double x) { return (float) std::sin(twoPiD * x + 2.0 * std::sin(3.0 * twoPiD * x)); };
        default: return nullptr;
    }
}

// Has to run through ensureVaWaveTables, since it writes the shared entries without a lock of its
// own.
void buildVaWaveTables()
{
    auto& tables = waveTableStorage();
    for (int i = 0; i < kVaWaveCount; ++i)
    {
        auto samples = generateVaWave(i);
        // Starting slightly above zero keeps the division defined for a silent cycle. After it,
        // each wave peaks at 1 whatever the scale of its recipe.
        float peak = 1e-9f;
        for (float s : samples)
            peak = std::max(peak, std::abs(s));
        for (float& s : samples)
            s /= peak;
        tables[(size_t) i] = makeWavetable(std::move(samples), 1, "VA wave", true);
    }
}

// PolyBLEP residual of a unit step at phase 0 for phase t and increment d.
inline double blep(double t, double d) noexcept
{
    // The residual climbs from 0 to +1 just before phase 0, jumps to -1 there and returns to 0
    // within one increment. Adding it smooths an upward jump of 2, subtracting it a downward one,
    // and scaling it fits other heights.
    if (t < d)
    {
        const double x = t / d;
        return 2.0 * x - x * x - 1.0;
    }
    if (t > 1.0 - d)
    {
        const double x = (t - 1.0) / d;
        return x * x + 2.0 * x + 1.0;
    }
    return 0.0;
}

// Fractional part of a difference of two phases (-1 < x < 1).
inline double aboveZero(double x) noexcept
{
    return x < 0.0 ? x + 1.0 : x;
}

// Trapezoidal state-variable filter coefficients; the state is a pair of floats of a voice.
struct Svf
{
    float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f, k = 1.0f;

    static Svf make(float cutoff, float q, float sampleRate) noexcept
    {
        // The tangent below grows without limit as the cutoff nears half the sample rate, so the
        // cutoff stops at 0.45 of the rate.
        const float f = cutoff < 10.0f ? 10.0f : std::min(cutoff, 0.45f * sampleRate);
        const float g = std::tan(piF * f / sampleRate);
        Svf s;
        // k is the damping, 1 / q. The band-pass peaks at a gain of q, so callers multiply it by k
        // to bring the peak to 1.
        s.k = 1.0f / std::max(q, 0.3f);
        s.a1 = 1.0f / (1.0f + g * (g + s.k));
        s.a2 = g * s.a1;
        s.a3 = g * s.a2;
        return s;
    }

    // One step; returns the band-pass output, low-pass in lp.
    float step(float x, float& ic1, float& ic2, float& lp) const noexcept
    {
        // ic1 and ic2 are the integrator states, and both outputs must be computed from their old
        // values before either is updated. The high-pass follows as x - k * bp - lp.
        const float e = x - ic2;
        const float bp = a1 * ic1 + a2 * e;
        lp = ic2 + a2 * ic1 + a3 * e;
        ic1 = 2.0f * bp - ic1;
        ic2 = 2.0f * lp - ic2;
        return bp;
    }
};

// One band-limited level of a VA wave.
struct WaveLevel
{
    // Points into the table without owning it; the shared storage keeps the table alive.
    const float* cycle = nullptr;
    int size = 0;

    static WaveLevel of(const Wavetable& table, int level) noexcept
    {
        const auto& l = table.levels[(size_t) std::clamp(level, 0, (int) table.levels.size() - 1)];
        return { l.cycle(0), l.tableSize };
    }

    float read(double phase) const noexcept { return readCycle(cycle, size, phase); }
};

int levelFor(double increment) noexcept
{
    return std::max(0, (int) mipLevelForIncrement((float) increment));
}

// The values index voiceRenderers and match the number in VaSettings::mode, so a new mode needs
// the same position in both lists.
enum Mode
{
    classic = 0,
    noiseMode = 1,
    fmMode = 2,
    amSync = 3,
    sawPwm = 4,
    hardFm = 5,
    vowel = 6,
};

// Everything one unison voice needs for one block.
struct Block
{
    float a = 0.0f, b = 0.0f, mix = 0.0f;
    // inc drives the main phase, inc2 the second one; ratio2 is also used on its own to restart
    // the second phase in amSync.
    double inc = 0.0, inc2 = 0.0, ratio2 = 1.0;
    int slices = 1;
    bool highpass = false;
    Svf noiseSvf;
    std::array<Svf, 3> vowelSvf;
    WaveLevel carrier, modulator, mixWave;
    const float* sine = nullptr;
    float gL = 0.0f, gR = 0.0f, gM = 0.0f;
};

template <int mode>
void renderVoice(VaOscillator::Voice& v, const Block& b, float* left, float* right, float* mono, int n) noexcept
{
    // The phases live in locals during the loop and are stored back after it, so the next block
    // continues without a click.
    double t = v.phase;
    double s = v.phase2;
    double t3 = v.phase3;
    const double inc = b.inc;

    for (int i = 0; i < n; ++i)
    {
        float y = 0.0f;
        if constexpr (mode == classic)
        {
            // The saw falls by 2 at the wrap, which is why the residual is subtracted.
            const double saw = (2.0 * t - 1.0) - blep(t, inc);
            double pulse = 0.0;
            // At the end values the two edges would meet and the pulse would be a constant, so it
            // stays at 0 instead.
            if (b.b > 0.0f && b.b < 1.0f)
            {
                const double w = 1.0 - (double) b.b;
                // The pulse is high for the last b of the cycle, and the -2b term removes its
                // mean. With b = 0.25 the edge is at 0.75 and the levels are 1.5 and -0.5.
                pulse = (t >= w ? 2.0 : 0.0) - 2.0 * (double) b.b + blep(aboveZero(t - w), inc) - blep(t, inc);
            }
            y = (float) ((1.0 - (double) b.a) * saw + (double) b.a * pulse);
        }
        else if constexpr (mode == noiseMode)
        {
            const float w = (float) (std::int32_t) xorshift32(v.noise) * 0x1.0p-31f;
            // Three leaky integrators with different time constants and a little direct noise add
            // up to an approximately pink spectrum. Here s2..s4 hold the noise colour and s0, s1
            // the filter; the vowel mode uses s2..s5 as filter states.
            v.s2 = 0.99765f * v.s2 + 0.0990460f * w;
            v.s3 = 0.963f * v.s3 + 0.2965164f * w;
            v.s4 = 0.57f * v.s4 + 1.0526913f * w;
            const float pink = 0.36f * (v.s2 + v.s3 + v.s4 + 0.1848f * w);
            float lp = 0.0f;
            const float bp = b.noiseSvf.step(pink, v.s0, v.s1, lp);
            y = b.highpass ? pink - b.noiseSvf.k * bp - lp : lp;
        }
        else if constexpr (mode == fmMode)
        {
            const float m = sineAt(b.sine, s);
            // The modulation depth is in cycles: with a = 1 the sine shifts the carrier phase by
            // up to one full cycle either way.
            y = waveGain * b.carrier.read(t + (double) (b.a * m));
        }
        else if constexpr (mode == amSync)
        {
            const double d = b.inc2;
            const double sawS = (2.0 * s - 1.0) - blep(s, d);
            const double sq = (s >= 0.5 ? 1.0 : -1.0) + blep(aboveZero(s - 0.5), d) - blep(s, d);
            // A quarter-cycle offset turns the sine into a cosine, so the window is 0 at t = 0 and
            // 1 at t = 0.5. It closes just as the second phase is restarted, which hides the jump
            // of the sync.
            const float window = 0.5f - 0.5f * sineAt(b.sine, t + 0.25);
            y = window * (float) ((1.0 - (double) b.a) * sawS + (double) b.a * sq);
        }
        else if constexpr (mode == sawPwm)
        {
            // The cycle is cut into equal slices. k is the slice number and j the position in it;
            // the first b of each slice is held at -1 and the rest lets the saw through.
            const double x = (double) b.slices * t;
            const double k = (double) (int) x;
            const double j = x - k;
            const double saw = 2.0 * t - 1.0;
            double value = j >= (double) b.b ? saw : -1.0;
            // With b = 1 the output is constantly -1, so there are no edges to smooth.
            if (b.b < 1.0f)
            {
                const double d = (double) b.slices * inc;
                const int kk = (int) k;
                // The downward edge at a slice start needs the saw's height at the nearest
                // boundary: the coming one in the second half of a slice, otherwise the one just
                // passed. Boundary 0 counts as the last one, because the saw ends the previous
                // cycle at +1. With 4 slices, kk = 1 and j = 0.9, kh is 2 and h is 0.
                const int kh = j >= 0.5 ? kk + 1 : (kk > 0 ? kk : b.slices);
                const double h = 2.0 * kh / b.slices - 1.0;
                // The jump runs from -1 up to the saw, a height of saw + 1, and the residual is
                // made for a height of 2, hence the halves. With b = 0 both corrections cancel at
                // the inner slice boundaries and leave the one at the wrap.
                value += blep(aboveZero(j - (double) b.b), d) * (0.5 * saw + 0.5);
                value -= blep(j, d) * (0.5 * h + 0.5);
            }
            const float in = (float) value;
            // The average of the gated saw moves with b, so a DC blocker removes it.
            const float out = in - v.dcIn + 0.9995f * v.dcOut;
            v.dcIn = in;
            v.dcOut = out;
            y = 1.4f * out;
        }
        else if constexpr (mode == hardFm)
        {
            const float m = b.modulator.read(s);
            y = waveGain * b.carrier.read(t - (double) (b.a * m));
        }
        else
        {
            const float saw = (float) ((2.0 * t - 1.0) - blep(t, inc));
            float lp = 0.0f;
            const float band1 = b.vowelSvf[0].step(saw, v.s0, v.s1, lp);
            const float band2 = b.vowelSvf[1].step(saw, v.s2, v.s3, lp);
            const float band3 = b.vowelSvf[2].step(saw, v.s4, v.s5, lp);
            // Multiplying each band by its own k evens out the resonance peaks, so the weights 1,
            // 0.55 and 0.3 alone set the balance. The low-pass results are not used.
            y = 1.6f * (b.vowelSvf[0].k * band1 + 0.55f * b.vowelSvf[1].k * band2 + 0.3f * b.vowelSvf[2].k * band3);
        }

        if (b.mix > 0.0f)
        {
            // The phase has to belong to the wave that render puts in mixWave: the modulator in
            // fmMode, the following wave at half speed in hardFm, and otherwise the carrier.
            const double mixPhase = mode == fmMode ? s : (mode == hardFm ? t3 : t);
            y = (1.0f - b.mix) * y + b.mix * (waveGain * b.mixWave.read(mixPhase));
        }

        left[i] += b.gL * y;
        right[i] += b.gR * y;
        if (mono != nullptr)
            mono[i] += b.gM * y;

        t += inc;
        const bool wrapped = t >= 1.0;
        if (wrapped)
            t = wrapPhase(t);
        if (mode == amSync && wrapped)
            s = advancePhase(t * b.ratio2, 0.0);
        else
            s = advancePhase(s, b.inc2);
        t3 = advancePhase(t3, 0.5 * inc);
    }

    v.phase = t;
    v.phase2 = s;
    v.phase3 = t3;
}

using VoiceRenderer = void (*)(VaOscillator::Voice&, const Block&, float*, float*, float*, int) noexcept;

// The order must follow Mode, because render indexes this table with the clamped mode.
constexpr VoiceRenderer voiceRenderers[kVaModeCount] = {
    renderVoice<classic>, renderVoice<noiseMode>, renderVoice<fmMode>, renderVoice<amSync>,
    renderVoice<sawPwm>,  renderVoice<hardFm>,    renderVoice<vowel>,
};

} // namespace

const std::array<float, kSineTableSize + 1>& sineTable()
{
    static const std::array<float, kSineTableSize + 1> table = []
    {
        std::array<float, kSineTableSize + 1> t {};
        // The loop includes k = kSineTableSize, so the entry after the last repeats the start of
        // the cycle and interpolation can read one past without wrapping.
        for (int k = 0; k <= kSineTableSize; ++k)
            t[(size_t) k] = (float) std::sin(twoPiD * k / kSineTableSize);
        return t;
    }();
    return table;
}

void fillUnisonRandoms(float* values, std::uint32_t seed) noexcept
{
    std::uint32_t x = seed + 0x9E3779B9u;
    // Writes kMaxUnison values whatever the unison count, so the array must have that much room.
    // The low 16 bits of each hash map 0 to -1 and 65535 to +1, and the hash also leads to the
    // next value, which makes the set repeatable for a seed.
    for (int j = 0; j < kMaxUnison; ++j)
    {
        const std::uint32_t h = lowbias32(x);
        values[j] = (float) (h & 0xFFFFu) * (2.0f / 65535.0f) - 1.0f;
        x = h + 0x9E3779B9u;
    }
}

void ensureVaWaveTables()
{
    // Concurrent first callers wait until one of them has built the tables; later calls return at
    // once.
    static std::once_flag once;
    std::call_once(once, buildVaWaveTables);
}

const std::array<std::shared_ptr<const Wavetable>, kVaWaveCount>& vaWaveTables() noexcept
{
    return waveTableStorage();
}

const std::shared_ptr<const Wavetable>& vaWaveTable(int index) noexcept
{
    // An index outside the range gives the first or last wave, but the pointer is still null
    // before the tables are built.
    return waveTableStorage()[(size_t) std::clamp(index, 0, kVaWaveCount - 1)];
}

std::vector<float> sampleWaveShape(float (*shape)(double))
{
    std::vector<float> out((size_t) waveSize);
    // The phase runs from 0 up to, but not including, 1, since the cycle repeats from its first
    // sample.
    for (int i = 0; i < waveSize; ++i)
        out[(size_t) i] = shape((double) i / waveSize);
    return out;
}

std::vector<float> generateVaWave(int index)
{
    if (auto shape = waveShape(index))
        return sampleWaveShape(shape);
    return synthesise(waveSpectrum(index));
}

std::array<float, 65> vowelSpectrum(float f1, float f2, float f3, float g2, float g3, float tilt)
{
    std::array<float, 65> a {};
    for (int n = 1; n <= maxHarmonic; ++n)
    {
        // Formants are placed for a fundamental of 110 Hz. Harmonic 7 lies at 770 Hz, 40 Hz from a
        // first formant of 730, so d1 is 0.89 and that term gives about 0.75. Each divisor is the
        // distance in Hz at which a peak has fallen to 0.707.
        const float h = 110.0f * (float) n;
        const float d1 = (h - f1) / 45.0f;
        const float d2 = (h - f2) / 60.0f;
        const float d3 = (h - f3) / 80.0f;
        a[(size_t) n] = std::pow((float) n, -tilt)
                        * (1.0f / std::sqrt(1.0f + d1 * d1) + g2 / std::sqrt(1.0f + d2 * d2)
                           + g3 / std::sqrt(1.0f + d3 * d3));
    }
    return a;
}

double vaModulatorRatio(int mode, float ctrlB) noexcept
{
    const double b = (double) std::clamp(ctrlB, 0.0f, 1.0f);
    switch (mode)
    {
        case fmMode:
            // The ratio rises exponentially, from 1 to 16 here and from 1 to 64 for amSync.
            return std::exp2(4.0 * b);
        case amSync:
            return std::exp2(6.0 * b);
        case hardFm:
        {
            constexpr double ratios[] = { 0.5, 2.0 / 3.0, 1.0, 4.0 / 3.0, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0 };
            // The small addition keeps a float control just below a step from falling into the one
            // before: 0.7f is slightly under 0.7 but still selects step 7.
            const int j = std::clamp((int) std::floor(10.0 * b + 0.0001), 0, 10);
            // The first 30 percent or so of each step holds the exact ratio, then it drifts upward
            // by up to about 2 percent. With b = 0.75, j is 7 and the excess is 19.7, so the ratio
            // is 3 * 1.00587, about 3.018.
            return ratios[j] * (1.0 + std::max(0.0, 1000.0 * b - 100.0 * j - 30.3) * 0.000298);
        }
        default:
            return 1.0;
    }
}

void VaOscillator::start(const OscRenderSettings&, float phase, float phaseRandom, std::uint32_t seed)
{
    // The first note started builds all the tables here, which takes memory and time; later notes
    // just pass the check.
    ensureVaWaveTables();
    fillUnisonRandoms(randoms.data(), seed);
    std::uint32_t h = lowbias32(seed ^ 0x7A0Cu);
    // All voices are prepared, not just those in use, so a higher unison count during the note
    // finds them seeded.
    for (auto& v : voices)
    {
        const double p = nextStartPhase(h, phase, phaseRandom);
        v = Voice {};
        v.phase = v.phase2 = p;
        // phase3 advances at half speed, so it begins at half the phase.
        v.phase3 = 0.5 * p;
        v.noise = lowbias32(h ^ 0x9E37u) | 1u;
    }
}

void VaOscillator::render(const OscRenderSettings& settings, const VaSettings& va, float* left, float* right,
                          float* mono, int n) noexcept
{
    if (mono != nullptr)
        std::fill_n(mono, n, 0.0f);
    const auto& tables = vaWaveTables();
    // Without tables there is nothing to read, so the block stays silent; mono has already been
    // cleared.
    if (n <= 0 || tables[0] == nullptr)
        return;

    const int count = std::clamp(settings.unisonCount, 1, kMaxUnison);
    const UnisonVoiceGains gains(settings, count);

    const int mode = std::clamp(va.mode, 0, kVaModeCount - 1);
    Block b;
    b.a = std::clamp(va.ctrlA, 0.0f, 1.0f);
    b.b = std::clamp(va.ctrlB, 0.0f, 1.0f);
    b.mix = std::clamp(va.waveMix, 0.0f, 1.0f);
    b.ratio2 = vaModulatorRatio(mode, b.b);
    // Control A picks 1 to 4 slices: up to 0.25 gives 1, 0.5 gives 2 and 1 gives 4. The small
    // subtraction keeps exact quarters from rounding up to the next count.
    b.slices = std::clamp((int) std::ceil(4.0f * b.a - 0.0001f), 1, 4);
    b.sine = sineTable().data();
    const Wavetable& w1 = *vaWaveTable(va.wave);
    // Clamping before adding 1 avoids integer overflow for extreme values. For the last wave the
    // index is clamped again in vaWaveTable, so it is paired with itself.
    const Wavetable& w2 = *vaWaveTable(std::clamp(va.wave, -1, kVaWaveCount) + 1);

    if (mode == noiseMode)
    {
        b.highpass = b.a > 0.5f;
        float cutoff = va.noteHz;
        // Control A sweeps a low-pass up from 15 Hz in its lower half and a high-pass from 20 to
        // 20480 Hz in its upper half. With key tracking the note sets the cutoff, and A just
        // chooses the filter type.
        if (!va.keyTrack)
            cutoff = b.highpass ? 20.0f * std::exp2(20.0f * (b.a - 0.5f)) : 15.0f * std::exp2(21.7f * b.a);
        // The cube leaves fine control at low resonance; q runs from 0.707 to 14.707.
        b.noiseSvf = Svf::make(cutoff, 0.707f + 14.0f * b.b * b.b * b.b, sampleRate);
    }
    else if (mode == vowel)
    {
        constexpr float formants[5][3] = {
            { 730.0f, 1090.0f, 2440.0f }, { 530.0f, 1840.0f, 2480.0f }, { 270.0f, 2290.0f, 3010.0f },
            { 570.0f, 840.0f, 2410.0f },  { 300.0f, 870.0f, 2240.0f },
        };
        // A moves through five formant rows by interpolation: 0.6 gives z = 2 and f = 0.4.
        // Stopping z at 3 keeps row z + 1 valid, and A = 1 reaches the last row with f = 1.
        const int z = std::clamp((int) (4.0f * b.a), 0, 3);
        const float f = 4.0f * b.a - (float) z;
        // Moves all formants together by up to an octave down or up, with 0.5 leaving them
        // unshifted.
        const float shift = std::exp2(2.0f * b.b - 1.0f);
        for (int m = 0; m < 3; ++m)
        {
            const float fm = (formants[z][m] + f * (formants[z + 1][m] - formants[z][m])) * shift;
            // The bandwidth is 5 percent of the frequency plus 60 Hz, so a formant at 730 Hz is
            // 96.5 Hz wide and gets a q of about 7.6.
            b.vowelSvf[(size_t) m] = Svf::make(fm, fm / (0.05f * fm + 60.0f), sampleRate);
        }
    }

    const VoiceRenderer renderer = voiceRenderers[mode];
    for (int k = 0; k < count; ++k)
    {
        const float offset = unisonSemitones(settings, k, count, randoms.data());
        b.inc = std::max(1e-7, (double) settings.increment * std::exp2((double) offset / 12.0));
        b.inc2 = (mode == fmMode || mode == amSync || mode == hardFm) ? b.inc * b.ratio2 : b.inc;
        // Levels are chosen for each voice, since detuning changes how many harmonics fit below
        // half the sample rate.
        const int l1 = levelFor(b.inc);
        const int l2 = levelFor(b.inc2);
        b.carrier = WaveLevel::of(w1, l1);
        b.modulator = WaveLevel::of(w1, l2);
        // Must stay in step with mixPhase in renderVoice. The level for hardFm follows half the
        // increment, because that wave is read an octave lower.
        b.mixWave = mode == fmMode ? b.modulator : (mode == hardFm ? WaveLevel::of(w2, levelFor(0.5 * b.inc)) : b.carrier);
        b.gL = gains.left[(size_t) k];
        b.gR = gains.right[(size_t) k];
        b.gM = gains.mono[(size_t) k];
        renderer(voices[(size_t) k], b, left, right, mono, n);
    }
}

} // namespace nemra::dsp

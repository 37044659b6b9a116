/*
 * Synthesises the built-in wavetables by name and caches them. A recipe describes each frame
 * either as harmonic amplitudes and phases or as one cycle over phase x, with t running from 0 at
 * the first frame to 1 at the last. The two builders turn either form into frames limited to
 * harmonic 1023, centred and scaled to a common peak, and pass them to makeWavetable. getWavetable
 * looks up and generates under one mutex, and a generation that was asked to stop leaves nothing
 * in the cache.
 */
#include "engine/sample/BuiltinWavetables.h"

#include "engine/dsp/RealFft.h"
#include "engine/dsp/StopGate.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <map>
#include <mutex>

namespace nemra::dsp::builtin
{

namespace
{

constexpr int kFrameSize = Wavetable::frameSize;
// A real transform of N samples has N / 2 + 1 bins, from the constant term to the Nyquist bin.
constexpr int kBins = kFrameSize / 2 + 1;
constexpr int kMaxHarmonic = 1023;
// Samples per cycle for time-domain recipes. At this density only harmonics from 32768 - 1023 =
// 31745 upwards fold onto the ones that are kept, so hard edges alias very little.
constexpr int kOversampledSize = 32768;
constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

// Gain of harmonic c: 1 up to 760, then a half-cosine down towards 1024.
double harmonicTaper (int c)
{
    // The slope spans 264 harmonics: 892 gets 0.5 and 1024 would get 0. Fading out avoids the
    // stronger ringing of a sudden cut after 1023.
    return c <= 760 ? 1.0 : 0.5 + 0.5 * std::cos (kPi * (c - 760) / 264.0);
}

// Gives exactly 1 for the last frame; a single frame gets 0 instead of a division by zero.
double framePosition (int frame, int frameCount)
{
    return frameCount < 2 ? 0.0 : static_cast<double> (frame) / (frameCount - 1);
}

// Uses floor rather than truncation so negative input wraps too: -0.25 gives 0.75.
double frac (double u) { return u - std::floor (u); }
// Zero at u = 0 and rising, with the jump at half a cycle.
double saw (double u) { return 2.0 * frac (u + 0.5) - 1.0; }
// Plus for odd and minus for even harmonics: the sine series signs of a saw that jumps at half a
// cycle, as saw() does.
double alternating (int i) { return (i & 1) != 0 ? 1.0 : -1.0; }

// A fixed integer mix that relies on unsigned wraparound. The same input gives the same output, so
// the random-looking tables are identical on every run.
std::uint32_t hash32 (std::uint32_t v)
{
    v ^= v >> 15;
    v *= 0x2C1B3C6Du;
    v ^= v >> 12;
    v *= 0x297A2D39u;
    v ^= v >> 15;
    return v;
}

// The upper 24 bits divided by 2^24, so the result is at least 0 and below 1.
double unitRandom (std::uint32_t v) { return (hash32 (v) >> 8) / 16777216.0; }
std::uint32_t harmonicKey (std::uint32_t i) { return i * 0x85EBCA77u + 0xC1CF3FC3u; }

// Three resonance peaks: centres on the same frequency scale as the recipes' h, and linear gains.
struct Formants
{
    double f[3];
    double g[3];
};

// p must lie in 0..1, since a negative value could index before the rows; the callers clamp it. At
// p = 0.3, 4p = 1.2 picks row 1 with f = 0.2, so the first centre is 400 - 0.2 * 100 = 380.
// Capping k at 3 keeps row k + 1 valid at p = 1, where f becomes 1 and the last row comes out
// unchanged.
Formants formantsAt (double p)
{
    static constexpr double rows[5][6] = {
        { 800, 1150, 2900, 1, 0.63, 0.2 },
        { 400, 1700, 2600, 1, 0.35, 0.25 },
        { 300, 2100, 3000, 1, 0.25, 0.2 },
        { 450, 800, 2830, 1, 0.5, 0.12 },
        { 325, 700, 2530, 1, 0.4, 0.08 },
    };
    const int k = std::min (static_cast<int> (4.0 * p), 3);
    const double f = 4.0 * p - k;
    Formants out {};
    for (int j = 0; j < 3; ++j)
    {
        out.f[j] = rows[k][j] + f * (rows[k + 1][j] - rows[k][j]);
        out.g[j] = rows[k][j + 3] + f * (rows[k + 1][j + 3] - rows[k][j + 3]);
    }
    return out;
}

// Interpolation between seven random spectra across the table.
struct RandomStep
{
    int k;
    double f;
};

// Gives the step k and the share f of its successor: t = 0.5 gives k = 3, f = 0.5. At t = 1 the
// cap leaves k = 6 with f = 1.
RandomStep randomStep (double t)
{
    const int k = std::min (static_cast<int> (7.0 * t), 6);
    return { k, 7.0 * t - k };
}

double basicShape (int k, double x)
{
    switch (k)
    {
        case 0: return std::sin (kTwoPi * x);
        case 1: { const double d = frac (x + 0.25); return d < 0.5 ? 4.0 * d - 1.0 : 3.0 - 4.0 * d; }
        case 2: return saw (x);
        case 3: return frac (x) < 0.5 ? 1.0 : -1.0;
        default: return frac (x) < 0.25 ? 1.0 : -1.0;
    }
}

// Crossfades neighbouring shapes: t = 0.3 gives 1.2, which is 80% triangle and 20% saw.
double basicShapes (double x, double t)
{
    const int k = std::min (static_cast<int> (4.0 * t), 3);
    const double a = basicShape (k, x);
    return a + (4.0 * t - k) * (basicShape (k + 1, x) - a);
}

// A saw whose upper harmonics roll off where i * i * q reaches 1: at harmonic 512 for t = 0 and at
// harmonic 2 for t = 1, so the table darkens.
void warmSaw (double t, HarmonicArray& a, HarmonicArray&)
{
    const double q = std::pow (2.0, -2.0 - 16.0 * (1.0 - t));
    for (int i = 1; i <= kMaxHarmonic; ++i)
    {
        const double iq = static_cast<double> (i) * i * q;
        a[i] = alternating (i) / (i * std::sqrt (1.0 + iq * iq));
    }
}

// Harmonics enter one after another, the newest fading in: t = 0.05 gives m = 3.4, so 1 to 3 are
// full, the fourth has 0.4 / 4 and the rest are 0.
void harmonicBuild (double t, HarmonicArray& a, HarmonicArray&)
{
    const double m = 1.0 + 47.0 * t;
    for (int i = 1; i <= 48; ++i)
        a[i] = std::clamp (m - (i - 1), 0.0, 1.0) / i;
}

// The roll-off halves harmonic i = 2^(9.5t), moving from 1 to about 724, so the table opens from
// nearly a sine to a bright saw.
void sawHarmonics (double t, HarmonicArray& a, HarmonicArray&)
{
    const double q = std::pow (2.0, -28.5 * t);
    for (int i = 1; i <= kMaxHarmonic; ++i)
    {
        const double iq = std::pow (static_cast<double> (i), 3.0) * q;
        a[i] = alternating (i) / (i * (1.0 + iq * iq));
    }
}

// Same roll-off as sawHarmonics, on odd harmonics only; the equal signs put the square's edge at
// phase 0.
void squareHarmonics (double t, HarmonicArray& a, HarmonicArray&)
{
    const double q = std::pow (2.0, -28.5 * t);
    for (int i = 1; i <= kMaxHarmonic; i += 2)
    {
        const double iq = std::pow (static_cast<double> (i), 3.0) * q;
        a[i] = 1.0 / (i * (1.0 + iq * iq));
    }
}

// Even harmonics fade out by the middle of the table and return in the second half, while the odd
// ones above the first fall to 0.05. The fundamental is set apart and stays at 1.
void oddEven (double t, HarmonicArray& a, HarmonicArray&)
{
    a[1] = 1.0;
    for (int i = 2; i <= kMaxHarmonic; ++i)
    {
        const bool odd = (i & 1) != 0;
        const double g = t < 0.5 ? (odd ? 1.0 : 1.0 - 2.0 * t) : (odd ? 2.05 - 2.0 * t : 2.0 * t - 1.0);
        a[i] = g / i;
    }
}

// Each column is a drawbar with a level from 0 to 8, and each row a registration; neighbouring
// rows are interpolated.
void organDrawbars (double t, HarmonicArray& a, HarmonicArray&)
{
    static constexpr int harmonics[9] = { 1, 3, 2, 4, 6, 8, 10, 12, 16 };
    static constexpr double rows[6][9] = {
        { 8, 8, 8, 0, 0, 0, 0, 0, 0 },
        { 8, 6, 8, 0, 0, 0, 0, 0, 6 },
        { 8, 8, 8, 8, 0, 0, 0, 0, 0 },
        { 6, 8, 8, 6, 0, 0, 0, 0, 0 },
        { 8, 8, 8, 8, 8, 8, 8, 8, 8 },
        { 0, 0, 8, 8, 8, 0, 0, 8, 8 },
    };
    const int k = std::min (static_cast<int> (5.0 * t), 4);
    const double f = 5.0 * t - k;
    for (int j = 0; j < 9; ++j)
    {
        const double level = rows[k][j] + f * (rows[k + 1][j] - rows[k][j]);
        // One level step is 3 dB, so level 6 gives about 0.5. The formula would still yield 0.06
        // at level 0, hence the test that leaves closed bars silent.
        if (level / 8.0 > 0.01)
            a[harmonics[j]] += std::pow (10.0, 0.15 * (level - 8.0));
    }
}

// width is twice the squared standard deviation: 16200 stands for 90.
double gaussian (double h, double centre, double width)
{
    return std::exp (-(h - centre) * (h - centre) / width);
}

// Harmonics are weighed as if the fundamental were 130, up to harmonic 92. The peaks therefore sit
// at fixed harmonic numbers: the first centre, 800, falls near harmonic 6. The added 0.04 keeps
// the harmonics between the peaks from vanishing.
void vowels (double t, HarmonicArray& a, HarmonicArray&)
{
    const auto fm = formantsAt (std::clamp (t, 0.0, 1.0));
    for (int i = 1; 130.0 * i < 12000.0; ++i)
    {
        const double h = 130.0 * i;
        a[i] = std::pow (static_cast<double> (i), -0.7)
               * (fm.g[0] * gaussian (h, fm.f[0], 16200.0) + 0.04 + fm.g[1] * gaussian (h, fm.f[1], 28800.0)
                  + fm.g[2] * gaussian (h, fm.f[2], 64800.0));
    }
}

// Stays within the last two formant rows, since p runs only from 0.75 to 1. The random amplitude
// and phase factors depend on the harmonic but not on t, so frames change smoothly while the phase
// spread widens from 0.6 pi to 2 pi.
void choir (double t, HarmonicArray& a, HarmonicArray& phase)
{
    const auto fm = formantsAt (std::clamp (0.75 + 0.25 * t, 0.0, 1.0));
    for (int i = 1; 110.0 * i < 9000.0; ++i)
    {
        const double h = 110.0 * i;
        const auto key = harmonicKey (static_cast<std::uint32_t> (i));
        a[i] = (0.85 + 0.3 * unitRandom (key ^ 0x538453D7u)) * std::pow (static_cast<double> (i), -1.1)
               * (fm.g[0] * gaussian (h, fm.f[0], 28800.0) + fm.g[1] * gaussian (h, fm.f[1], 51200.0)
                  + fm.g[2] * gaussian (h, fm.f[2], 135200.0) + 0.06);
        phase[i] = unitRandom (key ^ 0xCC623A9Bu) * (0.6 * kPi + 1.4 * kPi * t);
    }
}

// Rounds a sine to steps of 1 / n, with n falling from 32 to 2; at n = 2 the values are -1, -0.5,
// 0, 0.5 and 1.
double digitalSteps (double x, double t)
{
    const double n = std::round (std::pow (2.0, 5.0 - 4.0 * t));
    return std::round (n * std::sin (kTwoPi * x)) / n;
}

// Peaks recur every q harmonics, q shrinking from 16 to 2. At t = 0 harmonics 1 and 17 are full
// and 9 gets 0.08; at t = 1 all even ones get 0.08.
void combSaw (double t, HarmonicArray& a, HarmonicArray&)
{
    const double q = 16.0 - 14.0 * t;
    for (int i = 1; i <= kMaxHarmonic; ++i)
        a[i] = (0.54 + 0.46 * std::cos (kTwoPi * (i - 1) / q)) * alternating (i) / i;
}

// Places partials on square numbers, 1, 4, 9 up to 961, each with a fainter neighbour one above
// that grows with t. The exponent rises from -1.5 to 0.3, so high partials go from weak to
// stronger than the first.
void glass (double t, HarmonicArray& a, HarmonicArray&)
{
    const double e = 1.8 * t - 1.5;
    for (int c = 1; c * c <= kMaxHarmonic; ++c)
    {
        const double level = std::pow (static_cast<double> (c), e);
        a[c * c] = level;
        if (c * c + 1 <= kMaxHarmonic)
            a[c * c + 1] = 0.25 * t * level;
    }
}

void metallic (double t, HarmonicArray& a, HarmonicArray&)
{
    static constexpr int partials[26] = { 1, 2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37,
                                          41, 43, 47, 53, 59, 61, 67, 71, 73, 79, 83, 89, 97 };
    const auto [k, f] = randomStep (t);
    const std::uint32_t seedA = 0xDAA66D13u + static_cast<std::uint32_t> (k) * 0x9E3779B1u;
    // The second seed equals the first seed of the next step, so the blend meets the same spectrum
    // from both sides of a step boundary.
    const std::uint32_t seedB = seedA + 0x9E3779B1u;
    for (std::uint32_t j = 0; j < 26; ++j)
    {
        const auto key = harmonicKey (j);
        const int p = partials[j];
        a[p] = ((1.0 - f) * unitRandom (seedA ^ key) + f * unitRandom (seedB ^ key)) / std::sqrt (static_cast<double> (p));
    }
}

// Noise-like amplitudes blended as in metallic, with a random phase per harmonic that does not
// depend on t, so neighbouring frames stay aligned.
void breath (double t, HarmonicArray& a, HarmonicArray& phase)
{
    const double e = 0.35 * t - 0.65;
    const auto [k, f] = randomStep (t);
    const std::uint32_t seedA = 0x5C5581D4u + static_cast<std::uint32_t> (k) * 0x9E3779B1u;
    const std::uint32_t seedB = seedA + 0x9E3779B1u;
    for (int i = 1; i <= kMaxHarmonic; ++i)
    {
        const auto key = harmonicKey (static_cast<std::uint32_t> (i));
        a[i] = std::pow (static_cast<double> (i), e)
               * ((1.0 - f) * unitRandom (seedA ^ key) + f * unitRandom (seedB ^ key) + 0.2);
        phase[i] = kTwoPi * unitRandom (key ^ 0x2F740F73u);
    }
    a[1] *= 3.0;
}

// A bump at harmonic m slides from about 724 down to 1. q times m cubed is 1 throughout, so the
// roll-off halves the level right at the bump and both move together.
void pluckDecay (double t, HarmonicArray& a, HarmonicArray&)
{
    const double m = std::pow (2.0, 9.5 * (1.0 - t));
    const double w = 1.0 + 0.25 * m;
    const double q = std::pow (2.0, -28.5 * (1.0 - t));
    for (int i = 1; i <= kMaxHarmonic; ++i)
    {
        const double z = (i - m) / w;
        a[i] = alternating (i) * (1.0 + 1.5 * std::exp (-0.5 * z * z))
               / (i * (1.0 + q * std::pow (static_cast<double> (i), 3.0)));
    }
}

// The peak lies where i * shift is 3: harmonic 3 at t = 0 and 42 at t = 1.
void growlFormant (double t, HarmonicArray& a, HarmonicArray&)
{
    const double shift = std::pow (14.0, -t);
    for (int i = 1; i <= kMaxHarmonic; ++i)
    {
        const double g = i == 1 ? 1.5 : ((i & 1) != 0 ? 1.0 : -0.6);
        const double octaves = std::log2 (i * shift / 3.0);
        a[i] = g * (std::exp (-6.0 * octaves * octaves) + 0.08) / std::sqrt (static_cast<double> (i));
    }
}

void subSine (double t, HarmonicArray& a, HarmonicArray&)
{
    a[1] = 1.0;
    a[2] = 0.35 * t;
    a[3] = 0.15 * t * t;
}

using SpectralRecipe = void (*) (double, HarmonicArray&, HarmonicArray&);
using TimeRecipe = double (*) (double, double);

struct Recipe
{
    const char* name;
    SpectralRecipe spectral;   // exactly one of the two is set
    TimeRecipe time;
};

// The names are the lookup keys of generate, and their order is the order names() returns. Time
// recipes receive (x, t) with x in 0..1, spectral ones t and two cleared arrays.
const Recipe recipes[] = {
    { "Basic Shapes", nullptr, basicShapes },
    { "Warm Saw", warmSaw, nullptr },
    { "PWM Sweep", nullptr, [] (double x, double t) { return frac (x) < 0.5 - 0.48 * t ? 1.0 : -1.0; } },
    { "Sync Saw", nullptr, [] (double x, double t) { return 2.0 * frac ((1.0 + 7.0 * t) * x) - 1.0; } },
    { "Sync Square", nullptr, [] (double x, double t) { return frac ((1.0 + 7.0 * t) * x) < 0.5 ? 1.0 : -1.0; } },
    { "Harmonic Build", harmonicBuild, nullptr },
    { "Saw Harmonics", sawHarmonics, nullptr },
    { "Square Harmonics", squareHarmonics, nullptr },
    { "Odd Even", oddEven, nullptr },
    { "Organ Drawbars", organDrawbars, nullptr },
    { "Vowels", vowels, nullptr },
    { "Choir", choir, nullptr },
    { "FM Bell", nullptr, [] (double x, double t) { return std::sin (kTwoPi * x + 7.0 * t * std::sin (6.0 * kPi * x)); } },
    { "FM Keys", nullptr, [] (double x, double t)
      { return std::sin (kTwoPi * x + (0.4 + 2.6 * t) * std::sin (kTwoPi * x)) + 0.12 * (1.0 - t) * std::sin (28.0 * kPi * x); } },
    { "FM Growl", nullptr, [] (double x, double t)
      { return std::sin (kTwoPi * x + (1.0 + 7.0 * t) * std::sin (4.0 * kPi * x + (0.5 + 2.0 * t) * std::sin (kTwoPi * x))); } },
    { "Sine Fold", nullptr, [] (double x, double t) { return std::sin ((kPi / 2.0 + 3.5 * kPi * t) * std::sin (kTwoPi * x)); } },
    { "Digital Steps", nullptr, digitalSteps },
    { "Comb Saw", combSaw, nullptr },
    { "Reese Phase", nullptr, [] (double x, double t) { return saw (x) + (0.7 + 0.3 * t) * saw (x + 0.5 * t); } },
    { "Glass", glass, nullptr },
    { "Metallic", metallic, nullptr },
    { "Breath", breath, nullptr },
    { "Pluck Decay", pluckDecay, nullptr },
    { "Growl Formant", growlFormant, nullptr },
    { "Sub Sine", subSine, nullptr },
};

} // namespace

namespace
{

struct TableCache
{
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const Wavetable>> tables;
};

TableCache& tableCache()
{
    static TableCache cache;
    return cache;
}

} // namespace

// Holds the lock while generating, so threads asking for the same name build it once, and requests
// for other tables wait meanwhile. Returns null for an unknown name or a stopped generation;
// neither is cached, so a later call tries again.
std::shared_ptr<const Wavetable> getWavetable (const std::string& name)
{
    auto& cache = tableCache();
    const std::lock_guard<std::mutex> lock (cache.mutex);
    if (const auto it = cache.tables.find (name); it != cache.tables.end())
        return it->second;

    // generate returns null for an unknown name as well, so the callback records whether a stop
    // was the reason.
    bool stopped = false;
    auto table = generate (name, [&stopped]
    {
        stopped = ScopedStopGate::stopRequested();
        return stopped;
    });
    if (stopped)
    {
        ScopedStopGate::noteStopped();
        return {};
    }
    if (table != nullptr)
        cache.tables[name] = table;
    return table;
}

void releaseUnusedWavetables()
{
    auto& cache = tableCache();
    const std::lock_guard<std::mutex> lock (cache.mutex);
    // A count of 1 means that only the cache holds the table. The lock keeps getWavetable from
    // handing out a copy between the test and the removal.
    std::erase_if (cache.tables, [] (const auto& entry) { return entry.second.use_count() == 1; });
}

// Bypasses the cache: each call with a known name builds anew, and the match must be exact.
std::shared_ptr<const Wavetable> generate (const std::string& name, const std::function<bool()>& shouldStop)
{
    for (const auto& recipe : recipes)
    {
        if (name != recipe.name)
            continue;
        if (recipe.spectral != nullptr)
            return buildSpectralTable (name, recipe.spectral, kBuiltinFrameCount, shouldStop);
        return buildTimeDomainTable (name, recipe.time, kBuiltinFrameCount, shouldStop);
    }
    return {};
}

const std::vector<std::string>& names()
{
    static const auto list = []
    {
        std::vector<std::string> out;
        for (const auto& recipe : recipes)
            out.emplace_back (recipe.name);
        return out;
    }();
    return list;
}

std::shared_ptr<const Wavetable> buildSpectralTable (std::string name, const SpectralGenerator& generator, int frameCount,
                                                    const std::function<bool()>& shouldStop)
{
    frameCount = std::clamp (frameCount, 1, Wavetable::maxFrames);
    RealFft fft (RealFft::orderForSize (kFrameSize));
    std::vector<RealFft::Complex> bins (kBins);
    std::vector<float> frames (static_cast<size_t> (frameCount) * kFrameSize);
    HarmonicArray amplitudes {}, phases {};

    for (int d = 0; d < frameCount; ++d)
    {
        if (shouldStop && shouldStop())
            return {};

        // Recipes write only the harmonics they use, and organDrawbars adds to what is there, so
        // values of the previous frame must go.
        amplitudes.fill (0.0);
        phases.fill (0.0);
        generator (framePosition (d, frameCount), amplitudes, phases);

        std::fill (bins.begin(), bins.end(), RealFft::Complex {});
        for (int c = 1; c <= kMaxHarmonic; ++c)
        {
            if (amplitudes[static_cast<size_t> (c)] == 0.0)
                continue;
            const auto magnitude = static_cast<float> (1024.0 * amplitudes[static_cast<size_t> (c)] * harmonicTaper (c));
            // A quarter turn back makes phase 0 a sine rather than a cosine, so harmonics without
            // a phase start at zero.
            const auto angle = static_cast<float> (phases[static_cast<size_t> (c)]) - 1.5707964f;
            bins[static_cast<size_t> (c)] = std::polar (magnitude, angle);
        }
        float* frame = frames.data() + static_cast<size_t> (d) * kFrameSize;
        fft.inverse (bins.data(), frame);
        normaliseFrames (frame, true);
    }
    return makeWavetable (std::move (frames), frameCount, std::move (name), true, shouldStop);
}

// Samples the cycle densely, transforms it and carries only harmonics 1 to 1023 into the small
// inverse transform. This band-limits shapes with jumps, which sampling at the frame size directly
// would alias.
std::shared_ptr<const Wavetable> buildTimeDomainTable (std::string name, const TimeDomainGenerator& generator, int frameCount,
                                                      const std::function<bool()>& shouldStop)
{
    frameCount = std::clamp (frameCount, 1, Wavetable::maxFrames);
    RealFft large (RealFft::orderForSize (kOversampledSize));
    RealFft small (RealFft::orderForSize (kFrameSize));
    std::vector<float> cycle (kOversampledSize);
    std::vector<RealFft::Complex> largeBins (kOversampledSize / 2 + 1);
    std::vector<RealFft::Complex> bins (kBins);
    std::vector<float> frames (static_cast<size_t> (frameCount) * kFrameSize);

    for (int d = 0; d < frameCount; ++d)
    {
        if (shouldStop && shouldStop())
            return {};

        const double t = framePosition (d, frameCount);
        for (int k = 0; k < kOversampledSize; ++k)
            cycle[static_cast<size_t> (k)] = static_cast<float> (generator (static_cast<double> (k) / kOversampledSize, t));
        large.forward (cycle.data(), largeBins.data());

        // Bin 0 stays zero, which drops the constant offset of shapes such as a narrow pulse.
        std::fill (bins.begin(), bins.end(), RealFft::Complex {});
        for (int c = 1; c <= kMaxHarmonic; ++c)
        {
            // The size ratio makes up for the forward transform having summed over the longer
            // cycle. The product is a double before the division, so the ratio does not truncate
            // to 0.
            const auto gain = static_cast<float> (harmonicTaper (c) * kFrameSize / kOversampledSize);
            bins[static_cast<size_t> (c)] = largeBins[static_cast<size_t> (c)] * gain;
        }
        float* frame = frames.data() + static_cast<size_t> (d) * kFrameSize;
        small.inverse (bins.data(), frame);
        normaliseFrames (frame, true);
    }
    return makeWavetable (std::move (frames), frameCount, std::move (name), true, shouldStop);
}

// Works in place on exactly one frame. The mean goes first because removing it shifts the peak
// that sets the gain.
void normaliseFrames (float* frame, bool removeDC)
{
    if (removeDC)
    {
        double sum = 0.0;
        for (int i = 0; i < kFrameSize; ++i)
            sum += frame[i];
        const auto mean = static_cast<float> (sum / kFrameSize);
        for (int i = 0; i < kFrameSize; ++i)
            frame[i] -= mean;
    }
    // The small floor avoids a division by zero; an all-zero frame stays zero.
    float peak = 1.0e-9f;
    for (int i = 0; i < kFrameSize; ++i)
        peak = std::max (peak, std::abs (frame[i]));
    // Each frame gets its own gain, so all reach the same peak: a peak of 1.94 gives 0.5.
    const float gain = 0.97f / peak;
    for (int i = 0; i < kFrameSize; ++i)
        frame[i] *= gain;
}

} // namespace nemra::dsp::builtin

/*
 * Measures a recorded sound so that a patch can be built from it. The loaders hand their channels
 * to analyseMatchSource, which trims them, takes a dB envelope, derives both envelope variants and
 * the attack from it, and then probes the pitch. Cycles, noise and pitch drop are measured only
 * once enough probes agree that there is a pitch; otherwise they keep their defaults. Probes go
 * through detectPitchAutocorr and cycles through extractCycleWith, which keeps its large transform
 * from one cycle to the next. Times count from the trimmed start, so the trim has to come first.
 */
#include "tools/SoundMatch.h"
#include "tools/LabTools.h"

#include "engine/dsp/DspHelpers.h"
#include "engine/dsp/RealFft.h"
#include "engine/sample/SampleImport.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#if defined(__x86_64__)
#include <emmintrin.h>
#if defined(__GNUC__)
#include <immintrin.h>
// Set only for x86-64 with GNU-style attributes, because the AVX2 function is compiled for that
// target inside a file otherwise built for the baseline.
#define NEMRA_MATCH_AVX2 1
#endif
#endif

namespace nemra
{

namespace
{

// Tied to the order 11 transform (2^11 = 2,048) that analyseMatchSource passes on; change one and
// the other has to follow.
constexpr int kCycleSize = 2048;
constexpr int kOverviewSize = 512;
// Also bounds the lowest pitch, as lags stop at half the window: 44.1 kHz reaches lag 1,764 (25
// Hz), but 96 kHz stops at lag 2,048, about 47 Hz.
constexpr int kMaxProbeWindow = 4096;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

int floorToInt (double v)
{
    // Clamped before the cast, since converting a double beyond the int range is undefined.
    // Negative values round down too: -0.5 gives -1.
    return (int) std::floor (std::clamp (v, -2.0e9, 2.0e9));
}

double semitonesBetween (double hz, double reference)
{
    // Positive when hz is the higher one: 880 against 440 gives 12. Both must be above zero.
    return 12.0 * std::log2 (hz / reference);
}

/** Pitch of the probe window around time t: W samples centred on t, kept inside the sound. */
float probePitch (const std::vector<float>& mono, double rate, double t, float& clarity)
{
    const int length = (int) mono.size();
    const int window = std::min (kMaxProbeWindow, length);
    // Near the ends the window slides inwards instead of shrinking, so a probe at 20 ms in a long
    // 44.1 kHz sound reads samples 0 to 4,095.
    const int start = std::clamp (floorToInt (rate * t) - window / 2, 0, std::max (0, length - window));
    const int count = std::min (window, length - start);
    clarity = 0.0f;
    return detectPitchAutocorr (mono.data() + start, count, rate, clarity);
}

// Must stay a multiple of 4, the widest register's lane count; it is also the length of the zero
// padding behind the window.
constexpr int kLagRun = 16;

/** d[j] = the sum over i < span of (s[i] - s[i + first + j])^2 for j < kLagRun, each sum taken in
    sample order (one lag per lane, so every sum is the plain loop's to the last bit). */
void sumSquaredDifferences (const double* s, int span, int first, double* d) noexcept
{
#if defined(__x86_64__)
    __m128d sums[kLagRun / 2];
    for (auto& sum : sums)
        sum = _mm_setzero_pd();
    for (int i = 0; i < span; ++i)
    {
        const __m128d xi = _mm_set1_pd (s[i]);
        // The furthest read is s[span + first + kLagRun - 2], so the caller has to provide samples
        // or padding up to there.
        const double* y = s + i + first;
        for (int j = 0; j < kLagRun / 2; ++j)
        {
            // Unaligned load, because y moves on by a single sample each round.
            const __m128d e = _mm_sub_pd (xi, _mm_loadu_pd (y + 2 * j));
            sums[j] = _mm_add_pd (sums[j], _mm_mul_pd (e, e));
        }
    }
    for (int j = 0; j < kLagRun / 2; ++j)
        _mm_storeu_pd (d + 2 * j, sums[j]);
#else
    std::fill (d, d + kLagRun, 0.0);
    for (int i = 0; i < span; ++i)
    {
        const double xi = s[i];
        const double* y = s + i + first;
        for (int j = 0; j < kLagRun; ++j)
        {
            const double e = xi - y[j];
            d[j] += e * e;
        }
    }
#endif
}

#if defined(NEMRA_MATCH_AVX2)
/** sumSquaredDifferences four lags to a register (no fused multiply-add, so the same sums). */
__attribute__ ((target ("avx2"))) void sumSquaredDifferencesAvx2 (const double* s, int span, int first,
                                                                  double* d) noexcept
{
    __m256d sums[kLagRun / 4];
    for (auto& sum : sums)
        sum = _mm256_setzero_pd();
    for (int i = 0; i < span; ++i)
    {
        const __m256d xi = _mm256_set1_pd (s[i]);
        const double* y = s + i + first;
        for (int j = 0; j < kLagRun / 4; ++j)
        {
            const __m256d e = _mm256_sub_pd (xi, _mm256_loadu_pd (y + 4 * j));
            sums[j] = _mm256_add_pd (sums[j], _mm256_mul_pd (e, e));
        }
    }
    for (int j = 0; j < kLagRun / 4; ++j)
        _mm256_storeu_pd (d + 4 * j, sums[j]);
}

// Asked once at start-up. The AVX2 version must not be called without it: a processor lacking
// those instructions would stop the program.
const bool hasAvx2 = dsp::cpuHasAvx2();
#endif

/** The normalised difference function of a window for lags 1..maxLag,
    p(k) = k d(k) / (d(1) + ... + d(k)) with d(k) the sum of (x[i] - x[i + k])^2 over the first
    count - maxLag samples. Lags are computed on demand, kLagRun at a time in one pass over the
    window: a search that settles at a short lag never pays for the long ones. */
class NormalisedDifference
{
public:
    NormalisedDifference (const float* x, int count, int maxLagToUse)
        : span (count - maxLagToUse), maxLag (maxLagToUse), samples ((size_t) count + kLagRun, 0.0),
          p ((size_t) maxLagToUse + 1, 1.0)
    {
        // Every lag is summed over the same span, which keeps the sums comparable. With count
        // 4,096 and maxLag 1,764 that is 2,332 samples.
        std::copy (x, x + count, samples.begin());
    }

    /** p(k) for 1 <= k <= maxLag. */
    double operator[] (int k)
    {
        // k must not exceed maxLag: computed stops there, so a larger k would keep this loop
        // running for ever.
        while (computed < k)
            computeRun();
        return p[(size_t) k];
    }

private:
    void computeRun()
    {
        // A run past maxLag reads into the zero padding; those lags are not kept.
        const int first = computed + 1;
        double d[kLagRun];
#if defined(NEMRA_MATCH_AVX2)
        if (hasAvx2)
            sumSquaredDifferencesAvx2 (samples.data(), span, first, d);
        else
#endif
            sumSquaredDifferences (samples.data(), span, first, d);

        // The last run is cut short: with maxLag 1,764 it starts at lag 1,761 and keeps four of
        // its sixteen sums.
        const int last = std::min (first + kLagRun - 1, maxLag);
        for (int k = first; k <= last; ++k)
        {
            // The total carries over between runs, so lags must be added in rising order without
            // gaps. With d(1) = 4 and d(2) = 2, p(1) = 1 and p(2) = 2 * 2 / 6 = 0.67.
            total += d[k - first];
            // A constant or silent window has a total of zero and reads 1, not periodic, instead
            // of dividing by zero.
            p[(size_t) k] = total > 0.0 ? d[k - first] * k / total : 1.0;
        }
        computed = last;
    }

    int span, maxLag;
    std::vector<double> samples; // the window, then kLagRun zeros
    std::vector<double> p;
    // d(1) + ... + d(computed).
    double total = 0.0;
    // The highest lag whose p is final; 0 before the first run.
    int computed = 0;
};

} // namespace

juce::String MatchSource::pitchText() const
{
    if (pitchHz == 0.0f)
        return {};
    // Octaves are numbered with middle C (note 60) as C3, so 440 Hz reads A3.
    auto text = juce::MidiMessage::getMidiNoteName (note, true, true, 3);
    const int c = (int) std::lround (cents);
    // Only the plus sign is added by hand; a negative number brings its own, as in " -40 ct".
    if (std::abs (c) >= 3)
        text << (c > 0 ? " +" : " ") << c << " ct";
    return text;
}

std::vector<float> matchEnvelope (const std::vector<float>& left, const std::vector<float>& right, double sampleRate,
                                  int& hop)
{
    // At 48 kHz the hop is 240 samples and the window 1,440. The floor of 16 keeps very low rates
    // from giving a hop of zero, by which the frame count is divided.
    hop = std::max (16, floorToInt (0.005 * sampleRate));
    const int window = std::max (hop, floorToInt (0.03 * sampleRate));
    const int length = (int) left.size();
    const bool stereo = right.size() == left.size() && ! right.empty();
    const int channels = stereo ? 2 : 1;

    // Running energy: any window's sum is the difference of two entries, whatever its length.
    // Doubles keep that difference accurate late in a long sound.
    std::vector<double> prefix ((size_t) length + 1, 0.0);
    for (int i = 0; i < length; ++i)
    {
        double e = (double) left[(size_t) i] * left[(size_t) i];
        if (stereo)
            e += (double) right[(size_t) i] * right[(size_t) i];
        prefix[(size_t) i + 1] = prefix[(size_t) i] + e;
    }

    // Whole hops only, so input shorter than one hop gives an empty envelope.
    const int frames = length / hop;
    std::vector<float> envelope ((size_t) frames);
    for (int j = 0; j < frames; ++j)
    {
        // Windows are centred on their hop but start no earlier than sample 0. At 48 kHz frames 0
        // to 2 therefore all read samples 0 to 1,439 and come out equal.
        const int a = std::max (0, j * hop + hop / 2 - window / 2);
        const int b = std::min (a + window, length);
        const double energy = prefix[(size_t) b] - prefix[(size_t) a];
        // Energy is averaged over the channels, so a mono sound and its two-channel copy read the
        // same. The small constant puts silence at -120 dB instead of minus infinity.
        envelope[(size_t) j] = (float) (10.0 * std::log10 (energy / std::max (1, (b - a) * channels) + 1.0e-12));
    }
    return envelope;
}

std::vector<float> normaliseEnvelope (std::vector<float> envelope)
{
    if (envelope.empty())
        return envelope;
    const float top = *std::max_element (envelope.begin(), envelope.end());
    // With a top of -12 dB, -12 becomes 0, -30 becomes -18 and -80 stops at -60.
    for (float& v : envelope)
        v = std::max (-60.0f, v - top);
    return envelope;
}

float detectPitchAutocorr (const float* x, int count, double sampleRate, float& clarity)
{
    clarity = 0.0f;
    if (x == nullptr || count <= 0 || ! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return 0.0f;

    const int minLag = std::max (2, floorToInt (sampleRate / 1500.0));
    // Half the count at most, so that at least as many samples are compared as the longest lag is
    // long.
    const int maxLag = std::min (floorToInt (sampleRate / 25.0), count / 2);
    if (minLag + 2 >= maxLag)
        return 0.0f;

    // Lags up to maxLag are all that the search below reads; a search that settles early reads
    // far fewer.
    NormalisedDifference p (x, count, maxLag);

    int k = -1;
    // Takes the first lag under 0.2, not the lowest of all: multiples of the period dip about as
    // deep, and choosing one would report the pitch an octave or more too low.
    for (int t = minLag; t <= maxLag; ++t)
    {
        if (p[t] < 0.2)
        {
            k = t;
            // The threshold is crossed on the way down, so walk on to the bottom of the dip.
            while (k + 1 <= maxLag && p[k] > p[k + 1])
                ++k;
            break;
        }
    }

    // No clear dip: accept a weaker one if the lowest value is at most 0.35.
    if (k < 0)
    {
        int o = minLag;
        for (int t = minLag + 1; t <= maxLag; ++t)
            if (p[t] < p[o])
                o = t;
        if (p[o] > 0.35)
            return 0.0f;

        k = o;
        // Again prefers the shorter period, now among local minima within 0.1 of the lowest: 0.32
        // at lag 100 wins over 0.25 at lag 200. It stops before maxLag because it reads the next
        // lag.
        for (int t = minLag + 1; t < maxLag; ++t)
        {
            if (p[t] <= p[t - 1] && p[t] <= p[t + 1] && p[t] <= p[o] + 0.1)
            {
                k = t;
                break;
            }
        }
    }

    // A minimum on the last lag may still be falling and has no right neighbour for the parabola
    // below.
    if (k == maxLag)
        return 0.0f;

    double lag = k;
    if (k > 1)
    {
        // Fits a parabola through three points to find the lag between samples. Values 0.3, 0.1,
        // 0.2 around lag 100 give 0.5 * 0.1 / 0.3 = 0.17, so 100.17. A straight line has no lowest
        // point and keeps the whole lag.
        const double v = p[k - 1] - 2.0 * p[k] + p[k + 1];
        if (std::abs (v) > 1.0e-12)
            lag += std::clamp (0.5 * (p[k - 1] - p[k + 1]) / v, -0.5, 0.5);
    }
    clarity = (float) std::clamp (1.0 - p[k], 0.0, 1.0);
    return (float) (sampleRate / lag);
}

namespace
{

/** extractCycle with its windowed transform kept in `big` from call to call (made anew when the
    size it needs changes). */
std::vector<float> extractCycleWith (const std::vector<float>& mono, int centre, double pitchHz, double sampleRate,
                                     dsp::RealFft& fft, std::unique_ptr<dsp::RealFft>& big, float& harmonicity)
{
    // 2^17, matching the upper order below; the window is held to a quarter of it so that the zero
    // padding still fits.
    constexpr int kMaxFft = 131072;
    harmonicity = 0.0f;
    std::vector<float> cycle ((size_t) kCycleSize, 0.0f);
    const int length = (int) mono.size();
    if (length == 0 || ! (pitchHz > 0.0) || ! (sampleRate > 0.0))
        return cycle;

    // About four periods, at least 256 samples: 440 Hz at 44.1 kHz gives 401. The cap of 1.0e9
    // keeps a tiny pitch from overflowing the int.
    const int window = std::min ({ std::max (256, (int) std::lround (std::min (4.0 * sampleRate / pitchHz, 1.0e9))),
                                   length, kMaxFft / 4 });
    const int start = std::clamp (centre - window / 2, 0, std::max (0, length - window));
    // Stays below half the sample rate and below the top bin of the 2,048-sample cycle; 440 Hz at
    // 44.1 kHz leaves 45 harmonics.
    const int harmonics = std::min (1023, floorToInt (0.45 * sampleRate / pitchHz));

    int order = dsp::RealFft::orderForSize (4 * window);
    order = std::clamp (order, 10, 17);
    if (big == nullptr || big->size() != 1 << order)
        big = std::make_unique<dsp::RealFft> (order);
    const int n = big->size();

    std::vector<float> frame ((size_t) n, 0.0f);
    double energyWindow = 0.0, energySignal = 0.0;
    for (int i = 0; i < window; ++i)
    {
        // Hann window; a single sample gets weight 1, as the formula would divide by zero.
        const double w = window > 1 ? 0.5 - 0.5 * std::cos (kTwoPi * i / (window - 1)) : 1.0;
        const double v = w * mono[(size_t) (start + i)];
        frame[(size_t) i] = (float) v;
        energyWindow += w * w;
        energySignal += v * v;
    }

    std::vector<dsp::RealFft::Complex> bins ((size_t) n / 2 + 1);
    big->forward (frame.data(), bins.data());

    std::vector<double> amplitude ((size_t) harmonics + 1, 0.0), phase ((size_t) harmonics + 1, 0.0);
    double harmonicEnergy = 0.0;
    const double binsPerHarmonic = pitchHz * n / sampleRate;
    for (int h = 1; h <= harmonics; ++h)
    {
        // Each harmonic collects the bins within 0.3 of its spacing. At 20.4 bins per harmonic the
        // first one takes bins 15 to 26, which leaves a gap before the second for noise to fall
        // into.
        const int lo = std::max (1, (int) std::ceil ((h - 0.3) * binsPerHarmonic));
        const int hi = std::min (n / 2, (int) ((h + 0.3) * binsPerHarmonic));
        double power = 0.0, strongest = -1.0;
        for (int b = lo; b <= hi; ++b)
        {
            const double q = std::norm (bins[(size_t) b]);
            // Power is summed over the band, so a harmonic slightly off pitch keeps its level,
            // while the phase comes from the strongest bin alone.
            power += q;
            if (q > strongest)
            {
                strongest = q;
                phase[(size_t) h] = std::atan2 (bins[(size_t) b].imag(), bins[(size_t) b].real());
            }
        }
        // Undoes the transform length and the window's loss, so a sine of amplitude A comes back
        // as about A.
        amplitude[(size_t) h] = energyWindow > 0.0 ? 2.0 * std::sqrt (power / (n * energyWindow)) : 0.0;
        harmonicEnergy += amplitude[(size_t) h] * amplitude[(size_t) h] / 2.0;
    }
    // Share of the windowed energy that lies in harmonics: near 1 for a steady tone, lower with
    // noise, 0 for silence.
    harmonicity = energySignal > 0.0 ? (float) std::min (1.0, harmonicEnergy * energyWindow / energySignal) : 0.0f;

    std::vector<dsp::RealFft::Complex> spectrum ((size_t) kCycleSize / 2 + 1, { 0.0f, 0.0f });
    // Taking k times the fundamental's phase from harmonic k is a pure shift in time: phases 0.5
    // and 1.2 become 0 and 0.2. The waveform keeps its shape and neighbouring cycles line up. Bin
    // 0 stays zero, so there is no constant offset.
    for (int k = 1; k <= std::min (harmonics, kCycleSize / 2); ++k)
        spectrum[(size_t) k] = std::polar ((float) (1024.0 * amplitude[(size_t) k]),
                                           (float) (phase[(size_t) k] - k * phase[1]));
    fft.inverse (spectrum.data(), cycle.data());

    float peak = 0.0f;
    for (const float v : cycle)
        peak = std::max (peak, std::abs (v));
    // The floor leaves a silent cycle silent instead of dividing by zero.
    const float scale = 1.0f / std::max (peak, 1.0e-9f);
    for (float& v : cycle)
        v *= scale;
    return cycle;
}

} // namespace

std::vector<float> extractCycle (const std::vector<float>& mono, int centre, double pitchHz, double sampleRate,
                                 dsp::RealFft& fft, float& harmonicity)
{
    std::unique_ptr<dsp::RealFft> big;
    return extractCycleWith (mono, centre, pitchHz, sampleRate, fft, big, harmonicity);
}

bool loadMatchSource (const juce::File& file, MatchSource& out, juce::String& error)
{
    const auto sample = dsp::loadSampleFile (file);
    // This failure leaves `out` as it was, whereas the analysis resets it before it can fail.
    if (sample == nullptr || sample->left.empty())
    {
        error = "Could not read " + file.getFileName();
        return false;
    }
    LabJob::reportProgress (0.25f); // read; the analysis follows
    return analyseMatchSource (sample->left, sample->right, sample->sampleRate, file.getFileNameWithoutExtension(), out,
                               error);
}

bool analyseMatchBuffer (const juce::AudioBuffer<float>& buffer, double sampleRate, const juce::String& name,
                         MatchSource& out, juce::String& error)
{
    const int channels = buffer.getNumChannels();
    const int length = buffer.getNumSamples();
    // Checked before channel 0 is read. Channels past the second are ignored.
    if (channels <= 0 || length <= 0)
    {
        out = MatchSource();
        error = "There is no sound in it";
        return false;
    }
    std::vector<float> left (buffer.getReadPointer (0), buffer.getReadPointer (0) + length);
    std::vector<float> right;
    if (channels >= 2)
        right.assign (buffer.getReadPointer (1), buffer.getReadPointer (1) + length);
    return analyseMatchSource (std::move (left), std::move (right), sampleRate, name, out, error);
}

bool analyseMatchSource (std::vector<float> left, std::vector<float> right, double rate, const juce::String& name,
                         MatchSource& out, juce::String& error)
{
    // A failure further down leaves only the name and rate filled in, since the audio is moved in
    // at the very end.
    out = MatchSource();
    out.name = name;
    out.sampleRate = rate;
    if (right.size() != left.size())
        right.clear();
    const bool stereo = ! right.empty();

    // Samples that are not finite (a damaged file) count as silence.
    for (auto* channel : { &left, &right })
        for (float& v : *channel)
            if (! std::isfinite (v))
                v = 0.0f;

    // The louder channel counts, so a sound in one channel alone is not taken for silence. It
    // reads the vectors as they are when called: after the trim, index 0 is the trimmed start.
    const auto sampleLevel = [&] (size_t i) {
        return stereo ? std::max (std::abs (left[i]), std::abs (right[i])) : std::abs (left[i]);
    };

    float peak = 0.0f;
    for (size_t i = 0; i < left.size(); ++i)
        peak = std::max (peak, sampleLevel (i));
    if (left.empty() || peak < 0.0001f || ! (rate > 0.0) || ! std::isfinite (rate))
    {
        error = "There is no sound in it";
        return false;
    }

    // Trim: from just before the first audible sample, at most 12 s.
    size_t first = 0;
    // 0.003 is about 50 dB below the peak. The peak sample itself passes, so the loop ends inside
    // the sound.
    while (sampleLevel (first) < 0.003f * peak)
        ++first;
    const size_t start = (size_t) std::max (0, (int) first - floorToInt (0.002 * rate));
    const size_t end = std::min (left.size(), start + (size_t) std::max (0, floorToInt (12.0 * rate)));
    left = std::vector<float> (left.begin() + (std::ptrdiff_t) start, left.begin() + (std::ptrdiff_t) end);
    if (stereo)
        right = std::vector<float> (right.begin() + (std::ptrdiff_t) start, right.begin() + (std::ptrdiff_t) end);
    const int length = (int) left.size();
    if (length < floorToInt (0.04 * rate))
    {
        error = "Too short to match";
        return false;
    }

    std::vector<float> mono (left);
    if (stereo)
        for (int i = 0; i < length; ++i)
            mono[(size_t) i] = 0.5f * (left[(size_t) i] + right[(size_t) i]);

    int hop = 0;
    const auto env = matchEnvelope (left, right, rate, hop);
    const int frames = (int) env.size();
    // Catches very low rates, where the 16-sample minimum hop rules: at 1,000 Hz, 40 samples pass
    // the test above but give only 2 frames.
    if (frames < 4)
    {
        error = "Too short to match";
        return false;
    }
    const double h = hop / rate;

    const int peakIdx = (int) (std::max_element (env.begin(), env.end()) - env.begin());
    const float peakDb = env[(size_t) peakIdx];
    // The last frame within 50 dB of the peak marks the end; with none after it, the peak frame
    // itself does.
    int lastIdx = peakIdx;
    for (int j = frames - 1; j > peakIdx; --j)
    {
        if (env[(size_t) j] >= peakDb - 50.0f)
        {
            lastIdx = j;
            break;
        }
    }
    const double endTime = (lastIdx + 1) * h;
    const double peakTime = peakIdx * h;

    // Sustained variant.
    const int span = lastIdx - peakIdx;
    // The body runs from 30 to 60 percent of the way from peak to end: a span of 100 frames takes
    // 30 to 60 after the peak. It holds at least one frame, so the median exists.
    const int i0 = peakIdx + (int) (0.3 * span);
    const int i1 = std::max (i0, peakIdx + (int) (0.6 * span));
    std::vector<float> body (env.begin() + i0, env.begin() + i1 + 1);
    std::sort (body.begin(), body.end());
    const float median = body[body.size() / 2];
    const float rel = median - peakDb;
    // Sustained means a body less than 20 dB under the peak, varying by less than 6 dB, in a sound
    // that lasts over 0.3 s past its peak. An even fall of 50 dB drops 15 dB within the body and
    // fails.
    out.sustained = ! (rel <= -20.0f || body.back() - body.front() >= 6.0f || endTime - peakTime <= 0.3);
    out.sustainedLevel = std::pow (10.0f, std::clamp (rel, -40.0f, 0.0f) / 20.0f);

    int k = i0;
    for (int j = peakIdx; j < i0; ++j)
    {
        if (env[(size_t) j] <= median + 1.0f)
        {
            k = j;
            break;
        }
    }
    // 20 frames of 5 ms until the level is within 1 dB of the median give 1.5 * 0.1 = 0.15 s.
    out.sustainedDecay = (float) std::max (0.02, 1.5 * (k - peakIdx) * h);

    int releaseStart = i0;
    for (int j = lastIdx; j > i0; --j)
    {
        if (env[(size_t) j] >= median - 3.0f)
        {
            releaseStart = j;
            break;
        }
    }
    out.sustainedRelease = (float) std::clamp (0.8 * (lastIdx - releaseStart) * h, 0.03, 4.0);
    // The note is let go where the level last was within 3 dB of the median, but no sooner than 50
    // ms after the peak.
    out.sustainedHold = (float) std::max (peakTime + 0.05, releaseStart * h);

    // One-shot variant.
    int fallen = frames - 1;
    for (int j = peakIdx + 1; j < frames; ++j)
    {
        if (env[(size_t) j] <= peakDb - 40.0f)
        {
            fallen = j;
            break;
        }
    }
    const double fallTime = (fallen - peakIdx) * h;
    if (fallTime < 0.03)
    {
        out.oneShotDecay = 0.03f;
        out.oneShotRelease = 0.03f;
    }
    else
    {
        out.oneShotDecay = (float) std::min (fallTime, 12.0);
        out.oneShotRelease = std::clamp (0.5f * out.oneShotDecay, 0.03f, 1.5f);
    }
    out.oneShotLevel = 0.0f;
    // Held to the end of the sound, so that letting go does not cut the decay short.
    out.oneShotHold = (float) endTime;

    out.decay = out.sustained ? out.sustainedDecay : out.oneShotDecay;
    out.sustain = out.sustained ? out.sustainedLevel : out.oneShotLevel;
    out.release = out.sustained ? out.sustainedRelease : out.oneShotRelease;
    out.hold = out.sustained ? out.sustainedHold : out.oneShotHold;

    // Attack: the first millisecond block near the loudest, or the envelope's rise when slow.
    {
        const int block = std::max (1, floorToInt (0.001 * rate));
        std::vector<float> blockPeaks;
        for (int b = 0; b < length; b += block)
        {
            float m = 0.0f;
            for (int i = b; i < std::min (length, b + block); ++i)
                m = std::max (m, sampleLevel ((size_t) i));
            blockPeaks.push_back (m);
        }
        const float loudest = *std::max_element (blockPeaks.begin(), blockPeaks.end());
        int reached = 0;
        while (blockPeaks[(size_t) reached] < 0.9f * loudest)
            ++reached;
        // Takes off the 2 ms lead-in left by the trim: 90 percent reached in block 7 means an
        // attack of 5 ms.
        out.attack = std::max (0.0005f, 0.001f * (float) reached - 0.002f);

        int nearPeak = 0;
        while (env[(size_t) nearPeak] < peakDb - 1.0f)
            ++nearPeak;
        // The 30 ms windows blur a quick start, so the envelope's own rise is trusted only beyond
        // 40 ms.
        if (nearPeak * h > 0.04)
            out.attack = (float) (nearPeak * h);
    }

    // Pitch.
    const double t0 = std::max (0.04, peakTime);
    const double t1 = std::min (t0 + 3.0, endTime);
    std::vector<float> pitches;
    for (int i = 0;; ++i)
    {
        const double t = t0 + 0.05 * i;
        if (t > t1 + 1.0e-9)
            break;
        float clarity = 0.0f;
        const float p = probePitch (mono, rate, t, clarity);
        if (p > 0.0f && clarity > 0.75f)
            pitches.push_back (p);
    }
    const double probes = std::floor (std::max (1.0, 20.0 * (t1 - t0)));
    // At least three clear pitches and a third of the probes: a 3 s stretch needs 20.
    const bool pitched = pitches.size() >= 3 && (double) pitches.size() >= probes / 3.0;

    if (pitched)
    {
        std::sort (pitches.begin(), pitches.end());
        // The median ignores a few stray probes, such as octave errors, that would pull an
        // average.
        out.pitchHz = pitches[pitches.size() / 2];
        // 440 Hz is note 69; 450 Hz gives 69.39, so note 69 and +39 cents.
        const double m = semitonesBetween (out.pitchHz, 440.0) + 69.0;
        out.note = std::clamp ((int) std::lround (m), 0, 127);
        out.cents = (float) ((m - out.note) * 100.0);

        // Pitch drop: a start sharper than the settled pitch.
        float clarity = 0.0f;
        const float p0 = probePitch (mono, rate, 0.02, clarity);
        if (p0 > 0.0f && clarity > 0.6f)
        {
            const double s = semitonesBetween (p0, out.pitchHz);
            if (s > 0.5 && s < 36.0)
            {
                double lastTried = 0.02;
                // Steps from 20 to 290 ms until the pitch is within 0.3 semitones. The stored time
                // is the last one still off, or 0.29 s if it never settles.
                for (int i = 0; i <= 27; ++i)
                {
                    const double t = 0.02 + 0.01 * i;
                    float c = 0.0f;
                    const float p = probePitch (mono, rate, t, c);
                    if (p > 0.0f && std::abs (semitonesBetween (p, out.pitchHz)) <= 0.3)
                        break;
                    lastTried = t;
                }
                out.pitchDrop = (float) s;
                out.pitchDropTime = (float) lastTried;
            }
        }

        // Cycles along the sound, phase-aligned, at quadratic times for sounds that fall away.
        const int count = t1 - t0 > 0.6 ? 16 : (t1 - t0 > 0.15 ? 8 : 4);
        out.scanStart = t0;
        out.scanEnd = std::max (t0, t1 - 2.0 * out.pitchHz / rate);
        out.oneShotScan = ! out.sustained;

        dsp::RealFft fft (11);
        std::unique_ptr<dsp::RealFft> big;
        double harmonicitySum = 0.0;
        for (int i = 0; i < count; ++i)
        {
            double x = (double) i / (count - 1);
            // Squaring packs cycles towards the start: a third of the way through the list lies at
            // a ninth of the time. makeMatchPatch bends its scan curve to match.
            if (out.oneShotScan)
                x *= x;
            const double t = out.scanStart + x * (out.scanEnd - out.scanStart);
            float c = 0.0f;
            const float local = probePitch (mono, rate, t, c);
            // A local pitch over a semitone away is taken for a misreading, which would put the
            // wrong number of periods in the cycle.
            const double pitch = local > 0.0f && std::abs (semitonesBetween (local, out.pitchHz)) <= 1.0 ? local : out.pitchHz;
            float harmonicity = 0.0f;
            out.cycles.push_back (extractCycleWith (mono, floorToInt (rate * t), pitch, rate, fft, big, harmonicity));
            harmonicitySum += harmonicity;
        }
        out.noise = (float) (1.0 - harmonicitySum / count);

        // Noise colour: the spectral centroid in the middle of the scan.
        std::vector<float> frame ((size_t) kCycleSize, 0.0f);
        const int from = floorToInt (rate * (out.scanStart + out.scanEnd) / 2.0);
        for (int i = 0; i < kCycleSize; ++i)
        {
            const int at = from + i;
            if (at >= 0 && at < length)
                frame[(size_t) i] = (float) (mono[(size_t) at] * (0.5 - 0.5 * std::cos (kTwoPi * i / (kCycleSize - 1))));
        }
        std::vector<dsp::RealFft::Complex> bins ((size_t) kCycleSize / 2 + 1);
        fft.forward (frame.data(), bins.data());
        double weighted = 0.0, total = 0.0;
        for (int b = 1; b <= kCycleSize / 2; ++b)
        {
            const double magnitude = std::abs (bins[(size_t) b]);
            weighted += b * rate / kCycleSize * magnitude;
            total += magnitude;
        }
        // One and a half times the centroid, so 2,000 Hz gives 3,000.
        out.noiseColour = total > 0.0 ? (float) std::clamp (1.5 * weighted / total, 500.0, 16000.0) : 4000.0f;
    }

    if (stereo)
    {
        const int from = std::clamp (floorToInt (rate * peakTime), 0, length);
        const int to = std::min (floorToInt (rate * endTime), length);
        double sideEnergy = 0.0, midEnergy = 0.0;
        for (int i = from; i < to; ++i)
        {
            const double mid = 0.5 * ((double) left[(size_t) i] + right[(size_t) i]);
            const double side = 0.5 * ((double) right[(size_t) i] - left[(size_t) i]);
            midEnergy += mid * mid;
            sideEnergy += side * side;
        }
        // Identical channels give 0; sound in one channel alone makes side equal mid and gives 1.
        out.width = midEnergy > 0.0 ? (float) std::min (1.0, std::sqrt (sideEnergy / midEnergy)) : 0.0f;
    }

    out.overview.assign ((size_t) kOverviewSize, 0.0f);
    for (int i = 0; i < length; ++i)
    {
        // 64-bit because 12 s at 384 kHz times 512 exceeds an int.
        const auto bucket = (size_t) std::min<std::int64_t> (kOverviewSize - 1, (std::int64_t) i * kOverviewSize / length);
        // The peak was taken before the trim and over both channels, so no value passes 1, though
        // the largest may stay below it.
        out.overview[bucket] = std::max (out.overview[bucket], std::abs (mono[(size_t) i]) / peak);
    }

    // Moved last, as the steps above still read both channels.
    out.left = std::move (left);
    out.right = std::move (right);
    return true;
}

} // namespace nemra

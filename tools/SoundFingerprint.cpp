/*
 * Reduces a mono sound to a few figures and measures how far apart two such sets are. A first pass
 * over overlapping frames takes levels, which give the attack, the decay and the body span; a
 * second pass takes spectra and relies on that span and on the peak level. Pitch detection then
 * decides how far the band spectrum is moved before it is stored. The functions share no state,
 * and a result is marked valid only at the very end, so early returns hand back a default
 * fingerprint.
 */
#include "tools/SoundFingerprint.h"

#include "engine/dsp/RealFft.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace nemra
{

namespace
{

constexpr int kFrameSize = 2048;
constexpr int kHop = 512;
constexpr int kBins = kFrameSize / 2 + 1;
constexpr int kMinFrames = 8;
constexpr int kPitchWindow = 4096;
constexpr double kC3Hz = 130.8128;

float toDb (double ratio)
{
    return (float) (20.0 * std::log10 (ratio));
}

} // namespace

float SoundFingerprint::distance (const SoundFingerprint& other, const SearchWeights& weights) const noexcept
{
    if (! valid || ! other.valid)
        return 10.0f;

    // The factors put unlike units on one scale: 8 dB of punch, 15 dB of decay or two thirds of a
    // decade of attack time each add 1.
    const float attackTerm = 1.5f * std::abs (attack - other.attack) + 0.125f * std::abs (punchDb - other.punchDb)
                             + std::abs (decayDb - other.decayDb) / 15.0f;

    double bandSum = 0.0;
    for (int j = 0; j < numBands; ++j)
    {
        const double d = (double) bandDb[(size_t) j] - (double) other.bandDb[(size_t) j];
        bandSum += d * d;
    }
    // 0.05 is 1 / numBands, so the root is the RMS difference per band, and 7 dB of it counts as
    // 1. A change to numBands has to be carried over here.
    const float timbreTerm = (float) (std::sqrt (0.05 * bandSum) / 7.0) + 3.0f * std::abs (noisiness - other.noisiness);

    const float movementTerm = 3.0f * std::abs (flux - other.flux) + 0.25f * std::abs (levelWobbleDb - other.levelWobbleDb)
                               + std::abs (brightnessDrift - other.brightnessDrift);

    const float sum = weights.attack * attackTerm + weights.timbre * timbreTerm + weights.movement * movementTerm;
    // Dividing by the sum of the weights makes this a weighted mean: terms 0.6, 0.9 and 0.3 at
    // weights of 1 give 1.8 / 3 = 0.6. The floor of 0.01 turns three zero weights into distance 0
    // instead of 0 / 0.
    return sum / std::max (weights.attack + weights.timbre + weights.movement, 0.01f);
}

// Compares the signal with itself shifted by each lag and takes the first lag whose difference is
// small against the mean difference up to that lag. The first is taken, not the smallest, because
// twice the period matches about as well and would read an octave low.
float detectPitchYin (const float* samples, int count, double sampleRate)
{
    if (samples == nullptr || count <= 0 || ! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return 0.0f;

    const int minLag = std::max (2, (int) std::floor (sampleRate / 1200.0));
    const int maxLag = std::min ((int) std::min (std::floor (sampleRate / 40.0), 1.0e9), count / 2);
    if (minLag + 2 >= maxLag)
        return 0.0f;

    // Each lag sums the same number of differences, which keeps the sums comparable, and j + t
    // stays below count even at maxLag.
    const int span = count - maxLag;
    std::vector<double> diff ((size_t) maxLag + 1, 0.0);
    for (int t = 1; t <= maxLag; ++t)
    {
        double sum = 0.0;
        for (int j = 0; j < span; ++j)
        {
            const double d = (double) samples[j] - (double) samples[j + t];
            sum += d * d;
        }
        diff[(size_t) t] = sum;
    }

    // The running mean needs the lags below minLag too; only the choice waits for minLag. Silence
    // leaves total at 0 and the ratio at 1, so no pitch is found.
    double total = 0.0;
    for (int t = 1; t <= maxLag; ++t)
    {
        total += diff[(size_t) t];
        const double normalised = total > 0.0 ? diff[(size_t) t] * t / total : 1.0;
        if (t >= minLag && normalised < 0.15)
        {
            // The threshold is crossed on the way down into a dip, so walk on to its bottom. The
            // result is a whole lag: 337 at 44.1 kHz gives 130.86 Hz.
            while (t + 1 <= maxLag && diff[(size_t) t] > diff[(size_t) t + 1])
                ++t;
            return (float) (sampleRate / t);
        }
    }
    return 0.0f;
}

SoundFingerprint computeSoundFingerprint (const float* mono, int count, double sampleRate, bool alignToPitch)
{
    SoundFingerprint fp;
    if (mono == nullptr || count < kFrameSize || ! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return fp;

    const int frames = (count - kFrameSize) / kHop;
    if (frames < kMinFrames)
        return fp;
    const double dt = kHop / sampleRate;

    std::vector<float> rms ((size_t) frames);
    for (int k = 0; k < frames; ++k)
    {
        const float* x = mono + (size_t) k * kHop;
        double sum = 0.0;
        for (int i = 0; i < kFrameSize; ++i)
            sum += (double) x[i] * (double) x[i];
        rms[(size_t) k] = (float) std::sqrt (sum / kFrameSize);
    }

    const auto peakIt = std::max_element (rms.begin(), rms.end());
    const float peak = *peakIt;
    if (! (peak >= 1.0e-5f))
        return fp;
    const int peakIndex = (int) (peakIt - rms.begin());

    // The peak frame itself ends this loop. A sound that is loud from its first frame gives log10
    // (0.001) = -3; reaching 90 % at frame 10 at 44.1 kHz gives log10 (0.117) = -0.93.
    int k90 = 0;
    while (rms[(size_t) k90] < 0.9f * peak)
        ++k90;
    fp.attack = (float) std::log10 (k90 * dt + 0.001);

    const auto framesFor = [&] (double seconds) { return (int) std::min (std::floor (seconds / dt), 1.0e9); };
    // The body runs from 0.15 s to 1.2 s, frames 12 to 102 at 44.1 kHz, and ends sooner at the
    // first frame more than 40 dB under the peak. It keeps at least one frame, which the median
    // and body.back() need.
    const int a = std::min (framesFor (0.15), frames - 1);
    int b = std::min (framesFor (1.2), frames);
    for (int k = a; k < b; ++k)
    {
        if (rms[(size_t) k] < 0.01f * peak)
        {
            b = std::max (a + 1, k);
            break;
        }
    }
    const int e = std::max (a + 1, b);
    std::vector<float> body (rms.begin() + a, rms.begin() + e);

    // sampleRate / 6400 is 0.08 s counted in hops, so these are the frames starting within the
    // first 0.08 s: 7 of them at 44.1 kHz.
    const int earlyFrames = std::min (1 + (int) std::min (std::floor (sampleRate / 6400.0), 1.0e9), frames);
    const float early = *std::max_element (rms.begin(), rms.begin() + earlyFrames);
    std::vector<float> sorted = body;
    std::sort (sorted.begin(), sorted.end());
    const float median = sorted[sorted.size() / 2];
    fp.punchDb = toDb ((early + 1.0e-9) / (median + 1.0e-9));
    fp.decayDb = toDb ((peak + 1.0e-9) / (body.back() + 1.0e-9));

    double levelSum = 0.0, levelSquares = 0.0;
    for (const float level : body)
    {
        const double db = 20.0 * std::log10 (level + 1.0e-9);
        levelSum += db;
        levelSquares += db * db;
    }
    const double meanDb = levelSum / (double) body.size();
    fp.levelWobbleDb = (float) std::sqrt (std::max (0.0, levelSquares / (double) body.size() - meanDb * meanDb));

    // Spectra: one windowed FFT per frame; the previous frame's magnitudes are kept for the flux.
    dsp::RealFft fft (11);
    std::vector<float> window ((size_t) kFrameSize), windowed ((size_t) kFrameSize);
    for (int i = 0; i < kFrameSize; ++i)
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * i / kFrameSize));
    std::vector<dsp::RealFft::Complex> bins ((size_t) kBins);
    std::vector<float> mag ((size_t) kBins), previous ((size_t) kBins);
    std::vector<double> power ((size_t) kBins, 0.0);
    std::vector<float> centroid ((size_t) frames, 0.0f);

    const int flatLow = std::min ((int) std::floor (200.0 * kFrameSize / sampleRate), kBins);
    const int flatHigh = std::min ((int) std::min (std::floor (8000.0 * kFrameSize / sampleRate), 1.0e9), kBins);
    double flatnessSum = 0.0, fluxSum = 0.0;
    int activeFrames = 0;

    for (int k = 0; k < frames; ++k)
    {
        const float* x = mono + (size_t) k * kHop;
        for (int i = 0; i < kFrameSize; ++i)
            windowed[(size_t) i] = x[i] * window[(size_t) i];
        fft.forward (windowed.data(), bins.data());

        double magSum = 0.0, weighted = 0.0;
        for (int i = 0; i < kBins; ++i)
        {
            mag[(size_t) i] = std::abs (bins[(size_t) i]);
            magSum += mag[(size_t) i];
            weighted += (double) i * mag[(size_t) i];
        }
        centroid[(size_t) k] = magSum > 0.0 ? (float) (weighted / magSum * sampleRate / kFrameSize) : 0.0f;

        // Quieter frames stay out of the summed spectrum and the flatness. The peak frame passes
        // this test, so activeFrames is at least 1 when it divides below.
        if (rms[(size_t) k] >= 0.03f * peak)
        {
            ++activeFrames;
            for (int i = 0; i < kBins; ++i)
                power[(size_t) i] += (double) mag[(size_t) i] * mag[(size_t) i];

            if (flatHigh > flatLow)
            {
                double logSum = 0.0, linSum = 0.0;
                for (int i = flatLow; i < flatHigh; ++i)
                {
                    logSum += std::log (mag[(size_t) i] + 1.0e-9);
                    linSum += mag[(size_t) i];
                }
                const double n = flatHigh - flatLow;
                // Geometric over arithmetic mean: close to 1 when the magnitudes are even, as in
                // noise, and close to 0 when a few partials stand out.
                flatnessSum += std::exp (logSum / n) / (linSum / n + 1.0e-12);
            }

            if (k > 0 && k >= a && k < b)
            {
                double change = 0.0;
                for (int i = 0; i < kBins; ++i)
                    change += std::abs (mag[(size_t) i] - previous[(size_t) i]);
                fluxSum += magSum > 0.0 ? change / magSum : 0.0;
            }
        }
        // Done for quiet frames too, so that the next frame's change is measured against its
        // direct neighbour.
        std::swap (mag, previous);
    }

    fp.noisiness = (float) (flatnessSum / activeFrames);
    fp.flux = (float) (fluxSum / std::max (1, b - a));
    fp.brightnessDrift = (float) std::abs (std::log2 ((centroid[(size_t) std::max (a, b - 1)] + 1.0)
                                                      / (centroid[(size_t) a] + 1.0)));

    double shift = 0.0;
    if (alignToPitch)
    {
        // Four hops are one frame length, so the pitch window begins where the loudest frame ends,
        // or earlier when too few samples follow.
        const int start = (int) std::min ((long long) (peakIndex + 4) * kHop, (long long) count - kPitchWindow);
        if (start > 0)
            fp.pitchHz = detectPitchYin (mono + start, kPitchWindow, sampleRate);
        // Bands are half an octave wide, so an octave is two bands: a detected 261.6 Hz gives a
        // shift of 2.
        if (fp.pitchHz > 0.0f)
            shift = 2.0 * std::log2 (fp.pitchHz / kC3Hz);
    }

    std::array<double, SoundFingerprint::numBands> band {};
    // Bin 0 is skipped because 0 Hz has no logarithm. Band 0 starts at 55 Hz: the 44.1 kHz bin at
    // 452 Hz gives 2 x log2 (8.22) = 6.08, band 6, or band 4 after a shift of 2. Energy outside
    // the 20 bands is dropped.
    for (int i = 1; i < kBins; ++i)
    {
        const double f = i * sampleRate / kFrameSize;
        const double position = std::floor (2.0 * std::log2 (f / 55.0) - shift);
        if (position >= 0.0 && position < SoundFingerprint::numBands)
            band[(size_t) position] += power[(size_t) i];
    }
    const double largest = *std::max_element (band.begin(), band.end());
    for (int j = 0; j < SoundFingerprint::numBands; ++j)
        fp.bandDb[(size_t) j] = std::max (-60.0f, (float) (10.0 * std::log10 ((band[(size_t) j] + 1.0e-20) / (largest + 1.0e-20))));

    // Samples that are not finite (a damaged file) give no usable description.
    bool finite = std::isfinite (fp.attack) && std::isfinite (fp.punchDb) && std::isfinite (fp.decayDb)
                  && std::isfinite (fp.noisiness) && std::isfinite (fp.flux) && std::isfinite (fp.levelWobbleDb)
                  && std::isfinite (fp.brightnessDrift) && std::isfinite (fp.pitchHz);
    for (const float v : fp.bandDb)
        finite = finite && std::isfinite (v);
    if (! finite)
        return {};

    fp.valid = true;
    return fp;
}

} // namespace nemra

/*
 * Reworks a wavetable's frames so that a Vital warp or morph is held in the table itself. Tables
 * are shared and const, so each change copies the frames, alters the copy and puts a new table in
 * the caller's pointer; other holders of the old table keep the old frames. The formant warp and
 * the turn work on samples, while the skew and nearly all morphs go through a 2048-point transform
 * and back. A null table is left null.
 */
#include "convert/vital/VitalWarps.h"

#include "convert/vital/VitalModifiers.h"
#include "convert/vital/VitalWavetable.h"
#include "engine/sample/SampleImport.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace nemra
{

namespace
{

using Complex = std::complex<float>;
constexpr double kPi = 3.14159265358979323846;

double clamp01 (double v) noexcept
{
    // std::clamp hands a NaN straight back, since both its comparisons fail, so NaN is turned into
    // 0 first.
    return std::isnan (v) ? 0.0 : std::clamp (v, 0.0, 1.0);
}

std::vector<float> framesOf (const dsp::Wavetable& table)
{
    // The copy always has frameCount x 2048 samples: a table holding fewer is filled up with
    // zeros, and surplus samples are dropped. The loops over frames rely on that size.
    std::vector<float> frames ((size_t) table.frameCount * kVitalFrameSize, 0.0f);
    std::copy_n (table.frames.begin(), std::min (frames.size(), table.frames.size()), frames.begin());
    return frames;
}

void replaceFrames (WavetablePtr& table, std::vector<float>& frames)
{
    // One NaN or infinity from a warp would otherwise reach the new table. The buffer is cleaned
    // in place.
    zeroNonFinite (frames.data(), frames.size());
    table = dsp::makeWavetableFromAudio (frames.data(), (std::int32_t) frames.size(), kVitalFrameSize, 0, table->name);
}

} // namespace

double vitalSyncRatio (double amount) noexcept
{
    // Amount 0.5 gives 1, and 0.75 gives 2^2 = 4. The amount is not clamped here.
    return std::exp2 (8.0 * (amount - 0.5));
}

void centreVitalSync (WavetablePtr& table, double ratio, int direction)
{
    // Whole samples: turning back undoes the turn exactly (a read at most 1/4096 of a cycle off).
    const double turn = std::round (0.5 * (1.0 - ratio) * kVitalFrameSize);
    // Written as a negated comparison so that a NaN turn is refused too, as are sizes unfit for
    // the integer conversion below.
    if (table == nullptr || ! (std::abs (turn) < 1.0e9))
        return;
    // Adding a frame before the second remainder makes the shift 0..2047 even for a negative turn.
    // Ratio 1.5 gives turn -512: direction 1 shifts by 1536 and direction -1 by 512, together one
    // whole frame.
    const auto shift = (int) (((std::int64_t) turn * direction % kVitalFrameSize + kVitalFrameSize) % kVitalFrameSize);
    if (shift == 0)
        return;

    auto frames = framesOf (*table);
    for (int f = 0; f < table->frameCount; ++f)
    {
        float* x = frames.data() + (size_t) f * kVitalFrameSize;
        std::rotate (x, x + shift, x + kVitalFrameSize);
    }
    // This second pointer keeps the old table alive while the caller's pointer is replaced; what
    // was read of it can only be looked up while it lives.
    const auto unturned = table;
    replaceFrames (table, frames);
    keepVitalWaveSourceThroughTurn (unturned.get(), table, shift);
}

bool isStaticVitalTable (const dsp::Wavetable& table) noexcept
{
    // Only the first, middle and last frames are compared, so a table that differs from them
    // elsewhere still counts as static.
    const int n = table.frameCount;
    const float* first = table.frame (0);
    const float* middle = table.frame (n / 2);
    const float* last = table.frame (n - 1);
    // The negated comparisons make a NaN sample count as a difference.
    for (int i = 0; i < kVitalFrameSize; ++i)
        if (! (std::abs (middle[i] - first[i]) < 1.0e-6f) || ! (std::abs (last[i] - first[i]) < 1.0e-6f))
            return false;
    return true;
}

void bakeVitalFormantWarp (WavetablePtr& table, double amount)
{
    if (table == nullptr)
        return;

    const double a = std::pow (2.0, (clamp01 (amount) - 0.5) * 8.0);
    auto frames = framesOf (*table);
    std::vector<float> source (kVitalFrameSize);
    for (int f = 0; f < table->frameCount; ++f)
    {
        float* x = frames.data() + (size_t) f * kVitalFrameSize;
        // The warp reads from all over the frame while x is being overwritten, so it reads from
        // this copy.
        std::copy (x, x + kVitalFrameSize, source.begin());
        for (int j = 0; j < kVitalFrameSize; ++j)
        {
            const double t = j / (double) kVitalFrameSize;
            // The cycle is measured from its start, with the second half as negative time, and
            // scaled around that point. With a = 2, j = 256 gives u = 0.125, d = 0.75 and a read
            // at sample 1536; j = 0 reads sample 1024 whatever a is.
            const double u = t < 0.5 ? t : t - 1.0;
            const double d = u * a + 0.5;
            const double pos = (d - std::floor (d)) * kVitalFrameSize;
            const double whole = std::floor (pos);
            // Rounding can bring the position to exactly 2048, which wraps to 0; likewise sample
            // 2047 interpolates towards sample 0.
            const int i0 = ((int) whole % kVitalFrameSize + kVitalFrameSize) % kVitalFrameSize;
            const int i1 = (i0 + 1) % kVitalFrameSize;
            const double v = source[(size_t) i0] + ((double) source[(size_t) i1] - source[(size_t) i0]) * (pos - whole);
            const double phase = j * 0.0015339807878856412;
            // The window is 1 at j = 0, falls to 0 at j = 1024 and rises again, which hides the
            // jump in the read position at mid-frame.
            const double window = std::cos (t < 0.5 ? phase : phase - kPi);
            x[j] = (float) (window * v);
        }
    }
    replaceFrames (table, frames);
}

void bakeVitalSkew (WavetablePtr& table, double amount)
{
    // Below, n - 1 is a divisor and n - 2 a frame index, so two frames are the least that work.
    if (table == nullptr || table->frameCount <= 1)
        return;

    const int n = table->frameCount;
    const double x = clamp01 (amount);
    const double g = 1.45 * x * x;
    dsp::RealFft fft (11);

    auto frames = framesOf (*table);
    std::vector<Complex> spectra ((size_t) n * kVitalBins);
    // All spectra are taken before any frame is rewritten, because a frame's bins come from other
    // frames.
    for (int f = 0; f < n; ++f)
        fft.forward (frames.data() + (size_t) f * kVitalFrameSize, spectra.data() + (size_t) f * kVitalBins);

    std::vector<Complex> bins (kVitalBins);
    for (int f = 0; f < n; ++f)
    {
        const double m = f / (double) (n - 1);
        bins[0] = spectra[(size_t) f * kVitalBins];
        for (int k = 1; k < kVitalBins; ++k)
        {
            // Higher bins read further along, and the position folds back at the last frame. With
            // n = 5, f = 0 and amount 1, bin 2 gives 1.45, folded to 0.55, times 4 = 2.2: 80% of
            // frame 2 and 20% of frame 3.
            double u = std::fmod (std::log2 ((double) k) * g + m, 2.0);
            if (u > 1.0)
                u = 2.0 - u;
            u *= n - 1;
            // At u = n - 1 this gives j = n - 2 with w = 1, so frame j + 1 stays within the table.
            const int j = std::min (n - 2, (int) u);
            const float w = (float) (u - j);
            bins[(size_t) k] = spectra[(size_t) j * kVitalBins + (size_t) k] * (1.0f - w)
                               + spectra[(size_t) (j + 1) * kVitalBins + (size_t) k] * w;
        }
        fft.inverse (bins.data(), frames.data() + (size_t) f * kVitalFrameSize);
    }
    replaceFrames (table, frames);
}

void applyVitalSpectralMorph (float* frame, int type, double amount, dsp::RealFft& fft, Complex* x)
{
    const double a = clamp01 (amount);
    const double d = std::pow (4.0, 2.0 * a - 1.0);

    if (type == 2 && std::abs (a - 0.5) < 0.025)
        return;

    // Here d is above 2 and the frame is simply read d times as fast, with silence once it runs
    // out. At a = 1, d = 4 and samples 0 to 511 hold the whole wave.
    if (type == 2 && a > 0.75)
    {
        std::vector<float> p (frame, frame + kVitalFrameSize);
        for (int i = 0; i < kVitalFrameSize; ++i)
        {
            const double r = i * d;
            if (r >= kVitalFrameSize - 1)
                frame[i] = 0.0f;
            else
            {
                const int k = (int) r;
                frame[i] = (float) (p[(size_t) k] + ((double) p[(size_t) k + 1] - p[(size_t) k]) * (r - k));
            }
        }
        return;
    }

    fft.forward (frame, x);
    std::vector<Complex> moved;
    const auto addTo = [&moved] (double bin, Complex value)
    {
        // Shares landing on DC or above the last bin are dropped, not folded back.
        if (bin >= 1.0 && bin <= kVitalBins - 1)
            moved[(size_t) bin] += value;
    };

    if (type == 2 || type == 3 || type == 4)
    {
        moved.assign (kVitalBins, Complex {});
        moved[0] = x[0];
        for (int k = 1; k < kVitalBins; ++k)
        {
            if (type == 2)
            {
                // Moving by even steps keeps odd harmonics odd and even ones even. At d = 2, bin 3
                // aims at 6, so h = 5 and w = 0.5: half goes to bin 5 and half to bin 7.
                const double h = k + 2.0 * std::floor ((d * k - k) / 2.0);
                const double w = (d * k - h) / 2.0;
                addTo (h, x[k] * (float) (1.0 - w));
                addTo (h + 2.0, x[k] * (float) w);
            }
            else
            {
                // Bin 1 stays put whatever the stretch. Type 3 stretches all bins alike; type 4
                // stretches by a power of the bin number, so higher bins move further.
                const double stretch = type == 3 ? std::pow (2.0, (a - 0.5) * 8.0) : std::pow ((double) k, (a - 0.5) * 2.4);
                const double m = (k - 1) * stretch + 1.0;
                const double o = std::floor (m);
                const double w = m - o;
                addTo (o, x[k] * (float) (1.0 - w));
                addTo (o + 1.0, x[k] * (float) w);
            }
        }
        std::copy (moved.begin(), moved.end(), x);
    }
    else if (type == 7 || type == 8 || type == 10)
    {
        // The cutoff f runs from bin 1 to 1024, with a slope one bin wide. At f = 32.5, type 8
        // halves bin 32 and removes those below; types 7 and 10 halve bin 33 and remove those
        // above. DC is kept.
        const double f = std::pow (2.0, 10.0 * a);
        for (int k = 1; k < kVitalBins; ++k)
            x[k] *= (float) std::clamp (type == 8 ? k - f + 1.0 : f - k + 1.0, 0.0, 1.0);
    }
    else if (type == 5)
    {
        const double g = std::pow (1.0 - a, 3.0);
        std::vector<double> magnitude (kVitalBins, 0.0);
        std::vector<float> phase (kVitalBins, 0.0f);
        for (int k = 1; k < kVitalBins; ++k)
        {
            const double mag = std::abs (x[k]);
            // Each magnitude trails into the bin two above. At a = 0.5, g = 0.125, so a lone
            // magnitude 1 in bin 1 leaves 0.125 there and 0.109 in bin 3.
            magnitude[(size_t) k] = mag * g + (k >= 3 ? magnitude[(size_t) k - 2] * (1.0 - g) : 0.0);
            if (mag > 1.0e-9)
                phase[(size_t) k] = std::arg (x[k]);
            else
                phase[(size_t) k] = k >= 3 ? phase[(size_t) k - 2] : -1.5707964f;
            x[k] = std::polar ((float) magnitude[(size_t) k], phase[(size_t) k]);
        }
    }

    fft.inverse (x, frame);
}

bool bakeVitalSpectralMorph (WavetablePtr& table, int type, double amount, bool sweepAllowed)
{
    if (table == nullptr)
        return false;

    const int n = table->frameCount;
    // Needing two frames keeps n - 1 from being 0 in the sweep's division.
    const bool sweep = sweepAllowed && n >= 2 && isStaticVitalTable (*table);
    auto frames = framesOf (*table);
    dsp::RealFft fft (11);
    std::vector<Complex> bins (kVitalBins);

    for (int h = 0; h < n; ++h)
    {
        float* x = frames.data() + (size_t) h * kVitalFrameSize;
        // The sweep starts each frame from frame 0 and ignores the amount: with n = 5, frame 1
        // gets the morph at 0.25.
        if (sweep)
            std::copy (table->frame (0), table->frame (0) + kVitalFrameSize, x);
        applyVitalSpectralMorph (x, type, sweep ? h / (double) (n - 1) : amount, fft, bins.data());
    }
    replaceFrames (table, frames);
    return sweep;
}

} // namespace nemra

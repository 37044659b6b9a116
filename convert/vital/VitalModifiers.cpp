/*
 * Applies one wavetable modifier, described by a JSON object, to a run of frames in place.
 * applyVitalModifier picks the effect from the type string, builds the keyframe tracks of its one
 * or two settings once, then reads those tracks at each frame's table position and hands the
 * values to the effect. Phase shift and frequency filter work on the spectrum through the caller's
 * FFT and a shared bin buffer; the others work on the samples directly. Each frame is cleared of
 * non-finite samples before the next is processed.
 */
#include "convert/vital/VitalModifiers.h"

#include "convert/ImportSafety.h"
#include "convert/vital/VitalReaders.h"
#include "model/SafeJson.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace nemra
{

namespace
{

constexpr double kPi = 3.14159265358979323846;
using Complex = std::complex<float>;

/** One setting's keyframes, sorted once. */
class SettingTrack
{
public:
    SettingTrack (const juce::var& modifier, const juce::String& setting, double fallback)
        : fallback_ (fallback)
    {
        // A modifier without interpolation_style interpolates linearly, as the default of 1 is not
        // 0.
        linear_ = roundToIntChecked (readVitalNumber (modifier, "interpolation_style", 1.0)) != 0;
        if (const auto* keyframes = modifier["keyframes"].getArray())
        {
            // The limit counts keyframes in file order, before sorting, so what it drops need not
            // be the highest positions.
            const int count = std::min (keyframes->size(), kVitalMaxKeyframes);
            for (int i = 0; i < count; ++i)
            {
                const auto& k = keyframes->getReference (i);
                // A keyframe that lacks this setting still becomes a point, holding the fallback
                // value.
                points_.push_back ({ readVitalNumber (k, "position", 0.0), readVitalNumber (k, setting, fallback) });
            }
            // Stable, so keyframes at one position keep their file order, which decides the one
            // at() uses.
            std::stable_sort (points_.begin(), points_.end(),
                              [] (const Point& a, const Point& b) { return a.position < b.position; });
        }
    }

    // The value at table position p, held flat before the first point and after the last. With
    // points 0 -> 0 and 128 -> 1, position 32 gives 0.25 when linear and 0 when held.
    double at (double p) const noexcept
    {
        if (points_.empty())
            return fallback_;
        if (p <= points_.front().position)
            return points_.front().value;

        // Finds the last point at or before p. Among points sharing a position the last one wins,
        // except at the very first position, where the test above has already returned the first.
        size_t i = 0;
        while (i + 1 < points_.size() && points_[i + 1].position <= p)
            ++i;
        if (i + 1 == points_.size())
            return points_[i].value;

        const auto& a = points_[i];
        const auto& b = points_[i + 1];
        if (linear_ && b.position > a.position)
            return a.value + (b.value - a.value) * (p - a.position) / (b.position - a.position);
        return a.value;
    }

private:
    struct Point
    {
        double position, value;
    };
    std::vector<Point> points_;
    double fallback_;
    bool linear_ = true;
};

double peakOf (const float* x) noexcept
{
    double peak = 0.0;
    // The running peak must stay the first argument: std::max then keeps it when a sample is NaN.
    for (int i = 0; i < kVitalFrameSize; ++i)
        peak = std::max (peak, (double) std::abs (x[i]));
    return peak;
}

// Exponential bend of 0..1 that keeps both ends fixed; k = 2 takes 0.5 to about 0.27. At k = 0 it
// is 0/0, so callers skip it for powers near zero.
double warpCurve (double s, double k) noexcept
{
    return (std::exp (k * s) - 1.0) / (std::exp (k) - 1.0);
}

// Scales the angle whose sine is the sample, so boost 1 changes nothing and larger boosts fold
// peaks back. With peak 1 and boost 2, 0.5 (30 degrees) becomes 0.87 (60 degrees), while 1.0 (90
// degrees) folds to 0.
void waveFolder (float* x, double boost)
{
    const double peak = std::max (1.0, peakOf (x));
    for (int i = 0; i < kVitalFrameSize; ++i)
        x[i] = (float) (peak * std::sin (boost * std::asin (std::clamp (x[i] / peak, -1.0, 1.0))));
}

void waveWarp (float* x, std::vector<float>& copy, double h, double v, bool hAsym, bool vAsym)
{
    // Samples are read from bent positions while x is being overwritten, so the reads need an
    // untouched copy.
    std::copy (x, x + kVitalFrameSize, copy.begin());
    const bool warpH = std::abs (h) >= 0.001;
    for (int i = 0; i < kVitalFrameSize; ++i)
    {
        const double s = i / (double) kVitalFrameSize;
        double u = s;
        if (warpH)
        {
            if (hAsym)
                u = warpCurve (s, h);
            else
                u = s < 0.5 ? 0.5 * warpCurve (2.0 * s, h) : 1.0 - 0.5 * warpCurve (2.0 - 2.0 * s, h);
        }

        // A very large power overflows exp and makes u NaN, which clamp would pass on to the
        // integer cast. At r = 2048, i0 stays 2047 and the fraction is 1, so the read wraps to
        // sample 0.
        const double r = std::isnan (u) ? 0.0 : std::clamp (u * kVitalFrameSize, 0.0, (double) kVitalFrameSize);
        const int i0 = std::min ((int) r, kVitalFrameSize - 1);
        const int i1 = (i0 + 1) % kVitalFrameSize;
        double y = copy[(size_t) i0] + ((double) copy[(size_t) i1] - copy[(size_t) i0]) * (r - i0);

        if (std::abs (v) > 0.001)
        {
            // The asymmetric form bends the whole -1..1 range as one curve; the other bends the
            // magnitude and keeps the sign. Both limit samples beyond full scale first.
            if (vAsym)
                y = 2.0 * warpCurve (std::clamp (0.5 * y + 0.5, 0.0, 1.0), v) - 1.0;
            else
                y = (y < 0.0 ? -1.0 : 1.0) * warpCurve (std::min (1.0, std::abs (y)), v);
        }
        x[i] = (float) y;
    }
}

void phaseShift (float* x, Complex* bins, dsp::RealFft& fft, double phase, double mix, int style)
{
    // Mix scales the angle rather than blending with the dry frame: phase 0.25 at mix 0.5 turns by
    // an eighth of a cycle.
    const float w = (float) (2.0 * kPi * phase * mix);
    fft.forward (x, bins);
    for (int k = 1; k < kVitalBins; ++k)
    {
        // Styles 2 and 3 scale the angle with the harmonic number. In style 2 that moves the whole
        // waveform along the frame; styles 1 and 3 turn odd harmonics the opposite way. Bin 0, the
        // constant offset, is never turned.
        const bool even = k % 2 == 0;
        float theta = w;
        if (style == 1)
            theta = even ? w : -w;
        else if (style == 2)
            theta = (float) k * w;
        else if (style == 3)
            theta = even ? (float) k * w : -(float) k * w;
        bins[k] *= Complex (std::cos (theta), std::sin (theta));
    }
    fft.inverse (bins, x);
}

void frequencyFilter (float* x, Complex* bins, dsp::RealFft& fft, double cutoff, double shape, int style, bool normalise)
{
    // Cutoff is an exponent over harmonic numbers: 4 puts it at harmonic 16. Shape 0.5 gives a
    // slope 36.25 harmonics wide.
    const double c = std::pow (2.0, cutoff);
    const double s = std::clamp (shape, 0.0, 1.0);
    double slope = 145.0 * s * s;
    // Keeps the band from getting too narrow at small shapes: 0.08 would give a width of 0.93 and
    // gets 2.
    if (style == 1)
        slope = std::max (slope, std::min (25.0 * s, 2.0));

    fft.forward (x, bins);
    for (int k = 1; k < kVitalBins; ++k)
    {
        double g = 0.0;
        if (style == 0 || style == 2)
        {
            // Style 0 passes harmonics up to the cutoff and style 2 those from it upwards; d is
            // how far k lies on the fading side. A slope of 0 cuts off at once.
            const double d = style == 0 ? k - c : c - k;
            g = d <= 0.0 ? 1.0 : (slope > 0.0 && d < slope ? std::pow (1.0 - d / slope, 1.3) : 0.0);
        }
        else if (style == 1)
        {
            const double d = std::abs (k - c);
            if (slope <= 0.0)
                g = d < 0.5 ? 1.0 : 0.0;
            else
                g = d == 0.0 ? 1.0 : (d < slope ? std::pow (1.0 - d / slope, 1.3) : 0.0);
        }
        else
        {
            // A comb: e is the distance of k / c from the nearest odd number, so gain peaks at 2
            // on odd multiples of the cutoff and is 0 on even ones. With c = 16, harmonic 16 gets
            // 2 and harmonic 32 gets 0.
            const double r = k / c;
            const double e = std::min (1.0, std::abs (r - (2.0 * std::floor (r / 2.0) + 1.0)));
            g = e < 1.0 ? 2.0 * std::pow (1.0 - e, 6.5 * std::pow (s, 2.7)) : 0.0;
        }
        bins[k] *= (float) g;
    }
    fft.inverse (bins, x);

    // Normalising brings every frame to full scale, however quiet it was before.
    if (normalise)
    {
        const double span = vitalFrameSpan (x);
        // A near-silent frame is left alone, as its gain would be enormous or a division by zero.
        if (span > 2.0e-6)
        {
            const double gain = 2.0 / span;
            for (int i = 0; i < kVitalFrameSize; ++i)
                x[i] = (float) (x[i] * gain);
        }
    }
}

// Gain at progress q through a fade, 0 silent and 1 full. Shape 3 stays silent until the fade is
// complete; unlisted shapes use the raised cosine.
double windowGain (double q, int shape) noexcept
{
    q = std::isnan (q) ? 0.0 : std::clamp (q, 0.0, 1.0);
    switch (shape)
    {
        case 1: return std::sin (q * kPi / 2.0);
        case 2: return q;
        case 3: return q >= 1.0 ? 1.0 : 0.0;
        default: return 0.5 - 0.5 * std::cos (kPi * q);
    }
}

void waveWindow (float* x, double left, double right, int shape)
{
    for (int i = 0; i < kVitalFrameSize; ++i)
    {
        const double s = i / (double) kVitalFrameSize;
        // The left fade is tested first, so it wins where the two overlap. With left = 0.25,
        // sample 256 (s = 0.125) is halfway through the fade.
        if (s < left)
            x[i] = (float) (x[i] * windowGain (left > 0.0 ? s / left : 1.0, shape));
        else if (s > right)
            x[i] = (float) (x[i] * windowGain (right < 1.0 ? (1.0 - s) / (1.0 - right) : 1.0, shape));
    }
}

} // namespace

double vitalFrameSpan (const float* frame) noexcept
{
    double top = 0.0, bottom = 0.0;
    for (int i = 0; i < kVitalFrameSize; ++i)
    {
        top = std::max (top, (double) frame[i]);
        bottom = std::min (bottom, (double) frame[i]);
    }
    return top - bottom;
}

void zeroNonFinite (float* samples, size_t count) noexcept
{
    for (size_t i = 0; i < count; ++i)
        if (! std::isfinite (samples[i]))
            samples[i] = 0.0f;
}

// Sorts the keyframes anew on each call; applyVitalModifier keeps its tracks instead of calling
// this per frame.
double vitalModifierValue (const juce::var& modifier, const juce::String& setting, double position, double fallback)
{
    return SettingTrack (modifier, setting, fallback).at (position);
}

bool applyVitalModifier (const juce::var& modifier, std::vector<float>& frames, dsp::RealFft& fft)
{
    enum Kind { folder, warp, shift, filter, window };
    const auto type = modifier["type"].toString();
    Kind kind;
    if (type == "Wave Folder")
        kind = folder;
    else if (type == "Wave Warp")
        kind = warp;
    else if (type == "Phase Shift")
        kind = shift;
    else if (type == "Frequency Filter")
        kind = filter;
    else if (type == "Wave Window")
        kind = window;
    else
        return false;

    const auto option = [&modifier] (const char* key, double fallback) { return readVitalNumber (modifier, key, fallback); };
    const auto flag = [&modifier] (const char* key) { return jsonFlag (modifier[key]); };
    const int style = roundToIntChecked (option ("style", 0.0));

    struct Tracks
    {
        SettingTrack first, second;
    };
    const auto tracks = [&]() -> Tracks
    {
        switch (kind)
        {
            // The folder has one setting; the second track only fills the struct, since
            // SettingTrack has no default constructor, and is never read.
            case folder: return { { modifier, "fold_boost", 1.0 }, { modifier, "fold_boost", 1.0 } };
            case warp: return { { modifier, "horizontal_power", 0.0 }, { modifier, "vertical_power", 0.0 } };
            case shift: return { { modifier, "phase", 0.0 }, { modifier, "mix", 1.0 } };
            case filter: return { { modifier, "cutoff", 4.0 }, { modifier, "shape", 0.5 } };
            case window: break;
        }
        return { { modifier, "left_position", 0.0 }, { modifier, "right_position", 1.0 } };
    }();

    std::vector<float> copy (kind == warp ? (size_t) kVitalFrameSize : 0);
    std::vector<Complex> bins (kind == shift || kind == filter ? (size_t) kVitalBins : 0);
    const int windowShape = roundToIntChecked (option ("window_shape", 0.0));
    const bool hAsym = flag ("horizontal_asymmetric"), vAsym = flag ("vertical_asymmetric");
    const bool normalise = flag ("normalize");

    // Whole frames only, at most 256: a vector of 5000 samples has 2 processed and its last 904
    // left as they were.
    const int frameCount = std::min (kVitalFrames, (int) (frames.size() / kVitalFrameSize));
    for (int f = 0; f < frameCount; ++f)
    {
        float* x = frames.data() + (size_t) f * kVitalFrameSize;
        const double p = vitalFramePosition (f);
        const double a = tracks.first.at (p);
        const double b = kind == folder ? 0.0 : tracks.second.at (p);
        switch (kind)
        {
            case folder: waveFolder (x, a); break;
            case warp: waveWarp (x, copy, a, b, hAsym, vAsym); break;
            case shift: phaseShift (x, bins.data(), fft, a, b, style); break;
            case filter: frequencyFilter (x, bins.data(), fft, a, b, style, normalise); break;
            case window: waveWindow (x, a, b, windowShape); break;
        }
        zeroNonFinite (x, kVitalFrameSize);
    }
    return true;
}

} // namespace nemra

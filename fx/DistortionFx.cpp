/*
 * Distorts a stereo block with one of 19 shapers, optionally filters before or after the shaper,
 * and mixes the result with the dry input. Once per block updateBlockValues selects what the
 * shaper reads: two neighbouring curves from a shared table, an analytic fold gain, or the
 * overdrive coefficients. process then runs the matching shaper at twice the sample rate, except
 * for the sample-and-hold mode, which stays at the plain rate. Filters, half-bands, held samples
 * and overdrive envelopes persist between blocks; onPrepare must have sized the work buffer and
 * sampled the two drawn curves before the first block.
 */
#include "fx/DistortionFx.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace nemra::fx
{

namespace
{

constexpr int kWet = 0;
constexpr int kLevel = 1;
constexpr int kMode = 3;
constexpr int kDrive = 4;
constexpr int kPrePost = 5;
constexpr int kFreq = 6;
constexpr int kBw = 7;
constexpr int kLpHp = 8;

// The position of a mode is both the parameter value and its index into kModeFamily, so a mode
// added or moved here needs the same change in that table.
enum Mode
{
    tube, softClip, hardClip, diode1, diode2, linearFoldMode, sineFoldMode, zeroSquare, downsample,
    asym, rectify, xShaper, xShaperAsym, overdriveMode, sineShaper, stompBox, tapeSat, softSat, bitcrush,
    numModes
};

/** Measured curve family of each mode, -1 where the mode is computed. */
constexpr std::array<int, numModes> kModeFamily { 0, 1, 2, 3, 4, 5, 6, 7, -1, 8, 9, -1, -1, -1, 11, 12, 13, 14, -1 };

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kCeiling = 0.293f;

// std::clamp would let a NaN through, and converting it to a table index would be undefined.
inline float clampNanSafe (float v, float lo, float hi) noexcept
{
    return v > lo ? (v < hi ? v : hi) : lo; // NaN gives lo
}

struct Segment
{
    int index;
    float t;
};

/** The segment of an ascending point list that holds x (the first i with x <= points[i + 1],
    at most the last segment) and the position in it, clamped to 0..1. */
Segment findSegment (const float* points, int count, float x) noexcept
{
    // Needs at least two strictly ascending points, or the division below fails. For x = 12 in the
    // list 10, 11, 12.5 the result is index 1 and t = 1 / 1.5 = 0.667. The index stops at count -
    // 2, so callers may read index + 1.
    int i = 0;
    while (i < count - 2 && ! (x <= points[i + 1]))
        ++i;
    return { i, clampNanSafe ((x - points[i]) / (points[i + 1] - points[i]), 0.0f, 1.0f) };
}

// Each drive list pairs by position with the gain list below it. The search gets only the length
// of the drive list, so a shorter gain list would be read past its end.
constexpr float kLinearFoldDrives[] { 10, 11, 12.5f, 13.5f, 15, 17.5f, 20, 25, 30, 35, 40, 50, 60, 70, 80, 90, 100 };
constexpr float kLinearFoldGains[] { 1.55f, 1.89f, 2.53f, 3, 4, 5.75f, 8.3f, 17.2f, 29.3f, 44.3f, 63, 115, 152, 197, 220, 240, 255 };
constexpr float kSineFoldDrives[] { 10, 15, 20, 25, 30, 40, 50, 100 };
constexpr float kSineFoldGains[] { 4.96f, 8.26f, 11.57f, 14.87f, 17.07f, 19.28f, 20.38f, 20.4f };
constexpr float kOverdriveDrives[] { 40, 45, 50, 55, 60, 70, 80, 90, 100 };
constexpr float kOverdriveGains[] { 0.475f, 0.586f, 0.67f, 0.696f, 0.728f, 0.806f, 0.883f, 0.973f, 1.072f };

/** Analytic fold gain above drive 10 (log-linear between the listed gains). */
float linearFoldGain (float drive) noexcept
{
    // Interpolating the logarithm gives a geometric mean halfway: drive 45 lies between gains 63
    // and 115 and yields about 85, not 89.
    const auto s = findSegment (kLinearFoldDrives, (int) std::size (kLinearFoldDrives), drive);
    const float a = std::log2 (kLinearFoldGains[s.index]);
    const float b = std::log2 (kLinearFoldGains[s.index + 1]);
    return std::exp2 (a + s.t * (b - a));
}

float sineFoldGain (float drive) noexcept
{
    const auto s = findSegment (kSineFoldDrives, (int) std::size (kSineFoldDrives), drive);
    return kSineFoldGains[s.index] + s.t * (kSineFoldGains[s.index + 1] - kSineFoldGains[s.index]);
}

/** Triangle between -0.29 and 0.29 with slope `gain` through the origin. */
inline float linearFoldShape (float x, float gain) noexcept
{
    // The factor 0.862069 is 1 / 1.16, which makes the slope at the origin exactly gain, and the
    // 0.25 puts the zero crossing at x = 0. When gain x reaches 0.29 the output peaks at 0.29, at
    // 0.58 it is back at 0, and at 0.87 it reaches -0.29.
    const float v = 0.862069f * gain * x + 0.25f;
    return 0.29f - 1.16f * std::abs (v - std::floor (v) - 0.5f);
}

inline float sineFoldShape (float x, float gain) noexcept
{
    // The power is taken of the magnitude and the sign put back, since a negative base would give
    // NaN. An exponent below 1 makes the curve infinitely steep at zero, so its small-signal gain
    // has to be taken over a finite step.
    const float m = std::pow (std::abs (x), 0.6f);
    return 0.293f * std::sin (gain * (x < 0.0f ? -m : m));
}

/** One family's transfer curve at a drive (0..100). The measured curves are reproduced by
    closed-form fits: each family is a saturator (or folder) whose input gain grows
    exponentially from g0 at drive 0 to g100 at drive 100. The fits keep what the
    measurements show: a ceiling of 0.293 for most families (Tube reaching it at x = 1 with
    0.251 at x = 0.5), Soft Clip widening to 0.364 at 0.5 and 0.424 at 3 at full drive,
    Rectify tending to -0.293 for either sign, Diode 2 silent at drive 0 and otherwise limited
    to -0.199 below and +0.167 above. Family 10 is not used by any mode. */
float familyCurve (int family, float drive, float x) noexcept
{
    // Grows by equal ratios, so halfway it is the geometric mean: Tube has sqrt (1 x 6) = 2.45 at
    // drive 50. Both ends must be positive.
    const auto gain = [drive] (float g0, float g100) { return g0 * std::pow (g100 / g0, drive * 0.01f); };
    const float sign = x < 0.0f ? -1.0f : 1.0f;
    const float ax = std::abs (x);

    switch (family)
    {
        case 0: // Tube: polynomial knee that reaches the ceiling at G |x| = 1
        {
            // Without the limit of 1, the power below would get a negative base and return NaN.
            const float u = std::min (gain (1.0f, 6.0f) * ax, 1.0f);
            return sign * kCeiling * (1.0f - std::pow (1.0f - u, 2.8f));
        }
        case 1: // Soft Clip: tanh whose ceiling opens from 0.293 to 0.424
        {
            const float ceiling = kCeiling + (0.424f - kCeiling) * drive * 0.01f;
            return ceiling * std::tanh (gain (1.0f, 2.5752f) * x);
        }
        case 2: // Hard Clip
            return std::clamp (gain (1.0f, 12.0f) * x, -kCeiling, kCeiling);
        case 3: // Diode 1: exponential knees, sharper on the positive side
        {
            const float g = gain (1.0f, 8.0f);
            return x >= 0.0f ? kCeiling * (1.0f - std::exp (-2.5f * g * x))
                             : -kCeiling * (1.0f - std::exp (1.5f * g * x));
        }
        case 4: // Diode 2: asymmetric exponential knees, faded in over the first drive point
        {
            const float g = gain (0.5f, 8.0f);
            const float fade = std::min (drive / 5.0f, 1.0f);
            // Dividing by the ceiling inside each exponent gives both halves the slope g at zero,
            // so they join without a kink although their limits differ.
            const float y = x >= 0.0f ? 0.167f * (1.0f - std::exp (-g * x / 0.167f))
                                      : -0.199f * (1.0f - std::exp (g * x / 0.199f));
            return fade * y;
        }
        case 5: // Linear Fold: the analytic fold, gain 1 at drive 0 rising to 1.55 at drive 10
            return linearFoldShape (x, drive <= 10.0f ? std::pow (1.55f, drive * 0.1f) : linearFoldGain (drive));
        case 6: // Sine Fold: the analytic fold, gain 1.6 at drive 0 rising to 4.96 at drive 10
            return sineFoldShape (x, drive <= 10.0f ? 1.6f + 0.336f * drive : sineFoldGain (drive));
        case 7: // Zero-Square: square law around zero, saturating
        {
            const float v = gain (1.2f, 8.0f) * x;
            // Squaring loses the sign of v, so it is multiplied back in to keep the curve odd.
            return sign * kCeiling * std::tanh (v * v);
        }
        case 8: // Asym: offset tanh, ceiling 0.293 below and about 0.161 above
        {
            // Subtracting the offset keeps silence at zero, and dividing by 1 + offset sets the
            // negative limit to exactly -0.293. The positive limit becomes 0.293 x 0.709 / 1.291,
            // about 0.161.
            const float offset = std::tanh (0.3f);
            return kCeiling * (std::tanh (gain (1.0f, 10.0f) * x + 0.3f) - offset) / (1.0f + offset);
        }
        case 9: // Rectify: inverted full-wave rectifier with a soft ceiling
            return -kCeiling * std::tanh (gain (1.5f, 12.0f) * ax);
        case 11: // Sine Shaper: quarter sine up to the ceiling
            return kCeiling * std::sin (0.5f * kPi * std::clamp (gain (1.0f, 10.0f) * x, -1.0f, 1.0f));
        case 12: // Stomp Box: hard knee
        {
            const float v = gain (2.0f, 30.0f) * x;
            // Nearly linear for small v and at 84 % of the ceiling where |v| is 1.
            return kCeiling * v / std::pow (1.0f + std::pow (std::abs (v), 4.0f), 0.25f);
        }
        case 13: // Tape Sat.: slow arctangent saturation
            return kCeiling * (2.0f / kPi) * std::atan (0.5f * kPi * gain (1.0f, 8.0f) * x);
        default: // Soft Sat. (and the unused family 10)
            return kCeiling * std::tanh (gain (1.0f, 6.0f) * x);
    }
}

const std::vector<float>& curveTableData()
{
    // Built once, by the first caller, and kept until the program ends, so pointers into it stay
    // valid. Values are ordered by family, then drive point, then x in steps of 0.01 from -3;
    // index 300 is x = 0.
    static const std::vector<float> table = []
    {
        constexpr int perFamily = DistortionFx::kCurveDrivePoints * DistortionFx::kCurveValues;
        std::vector<float> t ((size_t) (DistortionFx::kCurveFamilies * perFamily));
        for (int f = 0; f < DistortionFx::kCurveFamilies; ++f)
            for (int p = 0; p < DistortionFx::kCurveDrivePoints; ++p)
                for (int i = 0; i < DistortionFx::kCurveValues; ++i)
                    t[(size_t) (f * perFamily + p * DistortionFx::kCurveValues + i)]
                        = familyCurve (f, DistortionFx::kCurveDrives[(size_t) p], (float) (i - 300) / 100.0f);
        return t;
    }();
    return table;
}

// Reads curve[i + 1], so i may be at most the second last index.
inline float curveAt (const float* curve, int i, float frac) noexcept
{
    return curve[i] + frac * (curve[i + 1] - curve[i]);
}

} // namespace

const float* DistortionFx::measuredCurve (int family, int drivePoint) noexcept
{
    // Out-of-range arguments give the nearest curve, and the pointer is good for kCurveValues
    // floats.
    family = std::clamp (family, 0, kCurveFamilies - 1);
    drivePoint = std::clamp (drivePoint, 0, kCurveDrivePoints - 1);
    return curveTableData().data() + (family * kCurveDrivePoints + drivePoint) * kCurveValues;
}

float DistortionFx::smallSignalGain (int mode, float drive) noexcept
{
    if (mode < 0 || mode >= numModes)
        return 0.0f;
    drive = clampNanSafe (drive, 0.0f, 100.0f);
    // linearFoldShape has slope gain at the origin, so the gain itself is the answer.
    if (mode == linearFoldMode && drive > 10.0f)
        return linearFoldGain (drive);
    if (mode == sineFoldMode && drive > 10.0f)
        return sineFoldShape (0.01f, sineFoldGain (drive)) * 100.0f; // as the curve table reads it: over its first step
    const int family = kModeFamily[(size_t) mode];
    if (family < 0)
        return 0.0f;
    // The block reads the curves between their values at x = -0.01, 0 and 0.01.
    const auto slope = [family] (int point)
    {
        const float* curve = measuredCurve (family, point);
        // The difference spans 0.02 in x, hence the factor 50. It keeps only the odd part of a
        // curve, so it equals what process hears after making a curve symmetrical, and it is 0 for
        // the even Rectify curve.
        return (curve[301] - curve[299]) * 50.0f;
    };
    const auto s = findSegment (kCurveDrives.data(), kCurveDrivePoints, drive);
    return slope (s.index) + s.t * (slope (s.index + 1) - slope (s.index));
}

DistortionFx::DistortionFx (std::uint32_t id_)
    : FxUnit (FxType::Distortion, id_)
{
    curveLo = curveHi = measuredCurve (0, 0); // builds the table here, never on the audio thread
}

void DistortionFx::onPrepare (int newMaxBlockSize)
{
    for (auto& h : halfBands)
        h.prepare (8, 0.06);
    // The oversampled block takes 2 samples per input sample, so process must not be given more
    // than newMaxBlockSize samples.
    work.assign ((size_t) (2 * std::max (newMaxBlockSize, 0) + 8), 0.0f);

    constexpr std::int32_t segments = 1024;
    // xShape reads these sampled copies, not the shapers themselves, so both have to be filled
    // before either drawn mode runs.
    shaperA.sample (shapeA.values, segments);
    shaperB.sample (shapeB.values, segments);
    shapeA.segments = shapeB.segments = segments;
}

void DistortionFx::reset()
{
    for (auto& h : halfBands)
        h.reset();
    for (auto& f : filters)
        f.clear();
    holdValue = {};
    holdCounter = {};
    for (auto& od : overdrive)
        od = Overdrive();
}

// Must run before the shaping loops of each block, with a mode already limited to the valid range
// because it indexes kModeFamily unchecked. A curveTable of -1 marks a computed mode, and a fold
// gain above zero tells process which analytic fold to run.
void DistortionFx::updateBlockValues (int mode, float drive) noexcept
{
    curveTable = kModeFamily[(size_t) mode];
    sineFold = linearFold = 0.0f;

    // Above drive 10 the fold leaves the table: at gain 255 the triangle repeats about every
    // 0.0045 in x, finer than the table step of 0.01.
    if (mode == linearFoldMode && drive > 10.0f)
    {
        linearFold = linearFoldGain (drive);
        curveTable = -1;
    }
    else if (mode == sineFoldMode && drive > 10.0f)
    {
        sineFold = sineFoldGain (drive);
        curveTable = -1;
    }

    const float clampedDrive = std::clamp (drive, 0.0f, 100.0f);
    const auto rate = (float) sampleRate;

    if (mode == overdriveMode)
    {
        // Caps the gain that quiet input can receive: about 0.37 at drive 0 and 33 at drive 100.
        odMaxGain = std::pow (10.0f, 0.01945f * drive - 0.43f);
        if (clampedDrive <= 40.0f)
        {
            // Meets the first listed gain, 0.475, at drive 40, so the two branches join without a
            // jump.
            odGain = 0.475f * std::pow (10.0f, 0.0195f * (clampedDrive - 40.0f));
        }
        else
        {
            const auto s = findSegment (kOverdriveDrives, (int) std::size (kOverdriveDrives), clampedDrive);
            odGain = kOverdriveGains[s.index] + s.t * (kOverdriveGains[s.index + 1] - kOverdriveGains[s.index]);
        }
        // These coefficients are for twice the sample rate, where the shaper runs: a corner of 32
        // Hz, an envelope attack of about 1 ms and a release of about 50 ms. Moving the overdrive
        // to the plain rate would double both times.
        odG = std::tan (0.5f * kPi * std::min (0.98f * rate, 32.0f) / rate);
        odAttack = 1.0f - std::exp (-499.99997f / rate);
        odRelease = std::exp (-10.0f / rate);
    }

    if (curveTable >= 0)
    {
        // tableShape blends the curves of the two drive points around the current drive, so
        // turning the drive moves smoothly between them.
        const auto s = findSegment (kCurveDrives.data(), kCurveDrivePoints, clampedDrive);
        curveLo = measuredCurve (curveTable, s.index);
        curveHi = measuredCurve (curveTable, s.index + 1);
        curveMix = s.t;
    }
}

float DistortionFx::tableShape (float v) const noexcept
{
    // Input beyond 3 either way holds the end value, and NaN reads the curve at -3. An input of
    // 0.125 becomes position 312.5, halfway between entries 312 and 313; the cap on i keeps the i
    // + 1 read inside the curve.
    const float position = clampNanSafe (v, -3.0f, 3.0f) * 100.0f + 300.0f;
    const int i = std::min ((int) position, kCurveValues - 2);
    const float frac = position - (float) i;
    const float lo = curveAt (curveLo, i, frac);
    return lo + curveMix * (curveAt (curveHi, i, frac) - lo);
}

float DistortionFx::overdriveShape (float x, Overdrive& od) const noexcept
{
    const float h = od.highPass.tick (x, odG, 1.41421f, 0.0f);
    const float level = std::abs (h);
    if (level > od.envelope)
        od.envelope += (level - od.envelope) * odAttack;
    else
        od.envelope *= odRelease;
    // A gain falling with the 0.9th power of the envelope leaves a level that rises only with its
    // 0.1th power, so 20 dB more input gives about 2 dB more output. At drive 40 an envelope of
    // 0.5 gets a gain of 0.89, while 0.1 would ask for 3.8 and is capped at 2.2. The floor of
    // 0.0001 keeps silence from dividing by zero.
    const float g = std::min (odMaxGain, odGain * std::pow (std::max (od.envelope, 0.0001f), -0.9f));
    return std::clamp (g * h, -0.385f, 0.385f);
}

float DistortionFx::xShape (float x, bool asymmetric, float amount) const noexcept
{
    const float v = clampNanSafe (x, -1.0f, 1.0f);
    const auto apply = [v, asymmetric] (const SampledCurve& s)
    {
        // The asymmetric form spreads -1..1 over the whole curve, so x = 0 reads its middle, and a
        // curve value of 0.5 there means silence. The symmetric form reads the curve by magnitude
        // and mirrors it for negative input.
        if (asymmetric)
            return s.valueAt ((v + 1.0f) * 0.5f) * 2.0f - 1.0f;
        const float y = s.valueAt (std::abs (v));
        return v < 0.0f ? -y : y;
    };
    const float a = apply (shapeA);
    return a + amount * (apply (shapeB) - a);
}

float DistortionFx::filterStep (dsp::SvfState& s, float x, float g, float k, float type) noexcept
{
    s.tick (x, g, k, 0.0f);
    // The type sweeps from low-pass at 0 through band-pass at 50 to high-pass at 100; 25 is an
    // equal blend of low and band, 75 of band and high. The tick has to come first because it
    // refreshes the outputs blended here.
    const float u = type * 0.02f;
    return u < 1.0f ? s.low + u * (s.band - s.low) : s.band + (u - 1.0f) * (s.high - s.band);
}

void DistortionFx::process (float* left, float* right, int n, const FxContext&)
{
    if (n <= 0)
        return;

    std::memcpy (dryL.data(), left, sizeof (float) * (size_t) n);
    std::memcpy (dryR.data(), right, sizeof (float) * (size_t) n);

    const int mode = std::clamp ((int) modulatedValue (kMode), 0, numModes - 1);
    const float drive = modulatedValue (kDrive);
    const float d = drive * 0.01f;
    const int filterMode = (int) modulatedValue (kPrePost);
    const bool pre = filterMode == 1;
    const bool post = filterMode == 2;
    const float cutoff = cutoffToHz (modulatedValue (kFreq));
    const float k = std::clamp (modulatedValue (kBw), 0.05f, 20.0f);
    const float type = modulatedValue (kLpHp);
    const auto rate = (float) sampleRate;

    updateBlockValues (mode, drive);

    if (mode == downsample)
    {
        // The hold length grows with the square of the drive: 1 sample at drive 0, which passes
        // the input unchanged, 23 at 50 and 89 at 100.
        const float period = std::round (1.0f + 0.0088f * drive * drive);
        // tan grows without bound at half the sample rate, so the corner stops at 0.49 of it.
        const float fc = cutoff < 5.0f ? 5.0f : std::min (cutoff, 0.49f * rate);
        const float g = std::tan (kPi * fc / rate);

        for (int c = 0; c < 2; ++c)
        {
            float* io = c == 0 ? left : right;
            auto& filter = filters[(size_t) c];
            float& counter = holdCounter[(size_t) c];
            float& hold = holdValue[(size_t) c];

            for (int i = 0; i < n; ++i)
            {
                const float x = pre ? filterStep (filter, io[i], g, k, type) : io[i];
                counter += 1.0f;
                if (counter >= period)
                {
                    // Subtracting the period keeps the count going across blocks. After a reset
                    // with a period of 3, the first two outputs are the cleared hold value, and
                    // the third, sixth and ninth inputs are taken.
                    counter -= period;
                    hold = x;
                }
                io[i] = post ? filterStep (filter, hold, g, k, type) : hold;
            }
        }
    }
    else
    {
        // The filter runs at twice the rate here, so 0.98 of the plain rate is again 0.49 of the
        // running rate, and the 0.5 in the tangent accounts for the doubling.
        const float fc = cutoff < 5.0f ? 5.0f : std::min (cutoff, 0.98f * rate);
        const float g = std::tan (0.5f * kPi * fc / rate);

        // Upsamples, filters and shapes one channel at a time, so a single work buffer serves
        // both. Half-bands 0 and 1 do the upsampling and 2 and 3 the downsampling, as each
        // direction and channel needs its own history. The shape also receives the channel number,
        // for shapers that keep state per channel.
        const auto run = [&] (auto shape)
        {
            for (int c = 0; c < 2; ++c)
            {
                float* io = c == 0 ? left : right;
                float* w = work.data();
                auto& filter = filters[(size_t) c];
                halfBands[(size_t) c].upsample (io, w, n);

                for (int i = 0; i < 2 * n; ++i)
                {
                    float x = w[i];
                    if (pre)
                        x = filterStep (filter, x, g, k, type);
                    float y = shape (x, c);
                    if (post)
                        y = filterStep (filter, y, g, k, type);
                    w[i] = y;
                }

                halfBands[(size_t) (2 + c)].downsample (w, io, n);
            }
        };

        if (curveTable >= 0)
        {
            // Only these three keep their lopsided curves. The others pass through the odd part of
            // the table curve, which removes any offset; Diode 1, whose two knees differ in the
            // table, thus comes out symmetrical.
            if (mode == diode2 || mode == asym || mode == rectify)
                run ([this] (float x, int) { return tableShape (x); });
            else
                run ([this] (float x, int) { return (tableShape (x) - tableShape (-x)) * 0.5f; });
        }
        else if (linearFold > 0.0f)
        {
            run ([gain = linearFold] (float x, int) { return linearFoldShape (x, gain); });
        }
        else if (sineFold > 0.0f)
        {
            run ([gain = sineFold] (float x, int) { return sineFoldShape (x, gain); });
        }
        else if (mode == overdriveMode)
        {
            run ([this] (float x, int c) { return overdriveShape (x, overdrive[(size_t) c]); });
            // In silence the envelope only shrinks by a factor per sample and would linger at
            // minute values.
            for (auto& od : overdrive)
                od.envelope = dsp::flushTiny (od.envelope);
        }
        else if (mode == xShaper || mode == xShaperAsym)
        {
            run ([this, asymmetric = mode == xShaperAsym, d] (float x, int) { return xShape (x, asymmetric, d); });
        }
        else
        {
            // Bitcrush is the one mode left here. q is the number of steps per unit: 65536 at
            // drive 0, about 362 at 50 and 2 at 100, where an input of 0.3 rounds to 0.5.
            const float q = std::exp2 (std::max (16.0f - 15.0f * d, 1.0f));
            run ([q] (float x, int) { return std::round (q * x) / q; });
        }
    }

    mixDryWet (dryL.data(), dryR.data(), left, right, n, modulatedValue (kWet), modulatedValue (kLevel), 0);
}

} // namespace nemra::fx

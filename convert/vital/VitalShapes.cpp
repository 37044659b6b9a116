/*
 * Converts line shapes, segment powers, LFO rates, key tracking and smoothing between Vital's
 * settings and the own curves and parameters, mostly in pairs that go both ways. A line from a
 * file goes through readVitalLfoShape, which settles its point and power counts, and then
 * curveFromVitalLine, which flips y and turns powers into bends; writeVitalLfoShape takes the way
 * back. Numbers from a file may be missing, infinite or not a number, so the readers replace or
 * clamp them before they reach a curve. The functions share no mutable state and need no order of
 * calls.
 */
#include "convert/vital/VitalShapes.h"

#include "convert/ImportSafety.h"
#include "engine/EngineConfig.h"
#include "engine/VoiceModulation.h"
#include "model/SafeJson.h"
#include "model/SafeValueTree.h"

#include <algorithm>
#include <cmath>

namespace nemra
{

namespace
{

// std::clamp hands NaN back unchanged, as both its comparisons fail, so NaN is caught first;
// infinities land on `lo` or `hi`.
float clampedOrZero (float v, float lo, float hi) noexcept
{
    return std::isnan (v) ? 0.0f : std::clamp (v, lo, hi);
}

/** A number of the file as a float: 0 when it is not finite, clamped to the float range. */
float jsonFloat (const juce::var& value)
{
    return clampToFloat (jsonNumber (value).value_or (0.0));
}

// The key-track curve and its recogniser both scale through this one spec, so a curve written by
// the first can be matched by the second.
const ParamSpec& lfoRateSpec()
{
    return moduleInfo (ModuleType::lfo).specs[paramIndexInModule (ModuleType::lfo, "rate")];
}

/** Vital's smoothing time over its one-pole time constant. */
constexpr double kVitalSmoothingRatio = 3.4;

} // namespace

std::string vitalTextWithLinesCut (std::string_view text, int maxDepth)
{
    // "points" is a flat list of x and y in turn, so a line of 100 points takes 200 items there
    // but 100 in "powers".
    static constexpr JsonArrayCut cuts[] = { { "points", 2 * kVitalMaxLinePoints }, { "powers", kVitalMaxLinePoints } };
    auto cut = jsonTextWithArraysCut (text, cuts, maxDepth);
    return cut ? std::move (*cut) : std::string (text);
}

VitalLine readVitalLfoShape (const juce::var& line)
{
    VitalLine out;

    if (const auto* points = line["points"].getArray(); points != nullptr && points->size() > 1)
    {
        // Steps by whole pairs, so xs and ys stay equally long: five numbers give two points and
        // the fifth is dropped.
        for (int i = 0; i + 1 < points->size() && out.xs.size() < kVitalMaxLinePoints; i += 2)
        {
            out.xs.push_back (jsonFloat (points->getReference (i)));
            out.ys.push_back (jsonFloat (points->getReference (i + 1)));
        }
    }

    if (const auto* powers = line["powers"].getArray())
        for (int i = 0; i < powers->size() && out.powers.size() < kVitalMaxLinePoints; ++i)
            out.powers.push_back (jsonFloat (powers->getReference (i)));

    out.powers.resize (out.xs.size(), 0.0f);
    out.smooth = jsonFlag (line["smooth"]);
    return out;
}

float vitalBendForPower (double power) noexcept
{
    const auto curvature = [] (float bend) { return (double) dsp::bendToCurvature (50.0f + 50.0f * bend); };
    // An infinite power counts as straight here instead of being held at the strongest bend.
    if (! std::isfinite (power) || power == 0.0)
        return 0.0f;
    const double target = std::clamp (power, curvature (-1.0f), curvature (1.0f));
    // The curvature grows with the bend: bisect the bend's single-precision values.
    float lo = -1.0f, hi = 1.0f; // curvature (lo) < target <= curvature (hi)
    if (curvature (lo) >= target)
        return lo;
    // Halves until no float lies between lo and hi, which ends the loop without a tolerance; the
    // closer of the two neighbours is then returned.
    while (true)
    {
        const float mid = lo + 0.5f * (hi - lo);
        if (mid <= lo || mid >= hi)
            break;
        (curvature (mid) >= target ? hi : lo) = mid;
    }
    return std::abs (curvature (lo) - target) < std::abs (curvature (hi) - target) ? lo : hi;
}

double vitalPowerOfBend (float bend) noexcept
{
    // The engine's bend runs 0..100 with 50 in the middle: a bend of 0.5 is passed as 75.
    return std::isfinite (bend) ? (double) dsp::bendToCurvature (50.0f + 50.0f * std::clamp (bend, -1.0f, 1.0f)) : 0.0;
}

Curve curveFromVitalLine (const VitalLine& line)
{
    Curve curve;
    const auto count = std::min (line.xs.size(), line.ys.size());
    if (count < 2)
        return curve;

    std::vector<CurvePoint> points;
    points.reserve (count);
    for (size_t i = 0; i < count; ++i)
    {
        CurvePoint p;
        p.x = clampedOrZero (line.xs[i], 0.0f, 1.0f);
        // Vital's y runs downward: 0.25 in the line becomes 0.75 in the curve.
        p.y = clampedOrZero (1.0f - line.ys[i], 0.0f, 1.0f);
        p.bend = i < line.powers.size() && std::isfinite (line.powers[i]) ? vitalBendForPower (line.powers[i]) : 0.0f;
        points.push_back (p);
    }

    curve.setPoints (std::move (points));
    return curve;
}

juce::var writeVitalLfoShape (const Curve& curve, const juce::String& name)
{
    juce::Array<juce::var> points, powers;
    for (const auto& p : curve.points)
    {
        points.add ((double) p.x);
        points.add (1.0 - (double) p.y);
        powers.add (vitalPowerOfBend (p.bend));
    }

    // The returned var takes a counted reference to this object and so frees it; nothing here
    // deletes it.
    auto* object = new juce::DynamicObject();
    object->setProperty ("name", name);
    object->setProperty ("num_points", (int) curve.points.size());
    object->setProperty ("points", points);
    object->setProperty ("powers", powers);
    object->setProperty ("smooth", false);
    return juce::var (object);
}

float vitalRateHz (const juce::var& settings, const juce::String& prefix)
{
    const auto syncKey = prefix + "sync";
    // Without a "sync" setting the block is read as tempo-synced, even when it has a "frequency".
    const bool hasSync = settings.getDynamicObject() != nullptr
                         && ! settings[juce::Identifier (syncKey)].isVoid();
    // "frequency" is an exponent of two: -1 gives 0.5 Hz, 0 gives 1 Hz.
    if (hasSync && readVitalNumber (settings, syncKey, 1.0) <= 0.5)
        return (float) std::pow (2.0, readVitalNumber (settings, prefix + "frequency", 0.0));

    const int k = std::clamp (roundToIntChecked (readVitalNumber (settings, prefix + "tempo", 4.0)), 0, 12);
    const double length = vitalSyncLength (roundToIntChecked (readVitalNumber (settings, syncKey, 1.0)));
    // 120 BPM is two beats a second, so four beats give 0.5 Hz. The floor on the length avoids a
    // division by zero and caps the rate at 256 Hz.
    return (float) (2.0 / std::max (vitalTempoBeats (k) * length, 1.0 / 128.0));
}

float vitalSyncedRate (double beats) noexcept
{
    // Distance is in octaves, not beats: 3 beats lie nearer to 4 (0.42) than to 2 (0.58).
    const auto distance = [beats] (int k) { return std::abs (std::log2 (std::ldexp (1.0, 7 - k) / beats)); };

    // Index 7 is one beat. It also stays the answer for a length of zero or below, where no
    // comparison succeeds.
    int best = 7;
    for (int k = 0; k < 15; ++k)
        if (distance (k) < distance (best))
            best = k;

    // The two constants are 1/14 and 1/28, which puts d in the middle of step k of 14ths: k = 7
    // gives 15/28 and a rate of about 8.24.
    const double d = best * 0.07142857142857142 + 0.03571428571428571;
    return (float) (100.0 * d * d * d * d);
}

double vitalKeytrackHz (double note, double semitones) noexcept
{
    return 440.0 * std::exp2 ((note - 69.0 + semitones) / 12.0);
}

Curve vitalKeytrackRateCurve (double semitones)
{
    std::vector<CurvePoint> points;
    points.reserve (128);
    for (int note = 0; note < 128; ++note)
    {
        CurvePoint p;
        p.x = (float) note / 127.0f;
        p.y = toNormalised (lfoRateSpec(), constrain (lfoRateSpec(), (float) (0.1 * vitalKeytrackHz (note, semitones))));
        points.push_back (p);
    }
    Curve curve;
    curve.setPoints (std::move (points));
    return curve;
}

std::optional<double> vitalKeytrackSemitones (const Curve& curve)
{
    if (curve.points.size() != 128)
        return std::nullopt;
    for (int note = 0; note < 128; ++note)
    {
        const float y = curve.points[(size_t) note].y;
        // A value at 0 or 1 may have been held at the end of the range and no longer tells its
        // pitch, so the first note strictly between them is used.
        if (! (y > 0.0f && y < 1.0f))
            continue;
        const double hz = 10.0 * fromNormalised (lfoRateSpec(), y);
        const double semitones = 12.0 * std::log2 (hz / 440.0) - (note - 69.0);
        // One note fixes the semitones; the whole curve is then rebuilt from them and must match
        // at all 128 points, with no bend or step, so an ordinary curve of 128 points is not
        // mistaken for key tracking.
        const auto again = vitalKeytrackRateCurve (semitones);
        for (size_t i = 0; i < 128; ++i)
            if (std::abs (again.points[i].y - curve.points[i].y) > 1.0e-4f || again.points[i].x != curve.points[i].x
                || curve.points[i].bend != 0.0f || curve.points[i].step)
                return std::nullopt;
        return semitones;
    }
    return std::nullopt;
}

float ownLfoSmoothForVital (double smoothTime)
{
    const double seconds = std::exp2 (std::clamp (smoothTime, -30.0, 30.0)) / kVitalSmoothingRatio;
    // Written as a negated comparison so that a NaN time also gives 0.
    if (! (seconds > (double) lfoSmoothingTime (0.0f)))
        return 0.0f;
    // The search relies on the smoothing time growing with the setting. A time beyond the longest
    // never moves hi, so the result is then 100.
    float lo = 0.0f, hi = 1.0f;
    for (int i = 0; i < 32; ++i)
    {
        const float mid = 0.5f * (lo + hi);
        (lfoSmoothingTime (mid) < seconds ? lo : hi) = mid;
    }
    return 100.0f * hi;
}

double vitalLfoSmoothTime (float smooth)
{
    return std::log2 (kVitalSmoothingRatio * (double) lfoSmoothingTime (0.01f * smooth));
}

} // namespace nemra

#include "convert/vital/VitalReaders.h"

#include "fx/FxUnit.h"
#include "fx/EqFx.h"
#include "fx/ReverbFx.h"
#include "model/SafeJson.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace nemra
{

namespace
{
thread_local VitalDefaultedNumbers* defaultedNumbers = nullptr;
} // namespace

VitalDefaultedNumbers::VitalDefaultedNumbers (const juce::var& settings)
    : object (settings.getDynamicObject()), outer (defaultedNumbers)
{
    defaultedNumbers = this;
}

VitalDefaultedNumbers::~VitalDefaultedNumbers()
{
    defaultedNumbers = outer;
}

double readVitalNumber (const juce::var& settings, const juce::String& key, double fallback)
{
    const auto* object = settings.getDynamicObject();
    if (object == nullptr)
        return fallback;

    const auto& value = object->getProperty (juce::Identifier (key));
    if (value.isVoid() || value.isUndefined())
        return fallback;

    if (value.isDouble() && ! std::isfinite ((double) value))
    {
        for (auto* d = defaultedNumbers; d != nullptr; d = d->outer)
            if (d->object == object)
                d->keys.addIfNotAlreadyThere (key);
        return fallback;
    }
    return jsonNumber (value).value_or (fallback);
}

std::optional<int> vitalAmountRoute (const juce::String& destination)
{
    static const juce::String prefix ("modulation_"), suffix ("_amount");
    if (! destination.startsWith (prefix) || ! destination.endsWith (suffix))
        return std::nullopt;
    const auto digits = destination.substring (prefix.length(), destination.length() - suffix.length());
    // Nine digits at most: any route number fits an int.
    if (digits.isEmpty() || digits.length() > 9 || digits[0] == '0' || ! digits.containsOnly ("0123456789"))
        return std::nullopt;
    return digits.getIntValue();
}

bool readVitalFlag (const juce::var& settings, const juce::String& key)
{
    return readVitalNumber (settings, key, 0.0) > 0.5;
}

double readVitalEnvTime (const juce::var& settings, const juce::String& prefix, const juce::String& key,
                         double fallback)
{
    const double x = readVitalNumber (settings, prefix + key, fallback);
    const double seconds = x * x * x * x;
    return std::isfinite (seconds) ? std::clamp (seconds, 0.0, 32.0) : (std::isnan (seconds) ? 0.0 : 32.0);
}

double midiNoteToHz (double note) noexcept
{
    return 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
}

double vitalTempoBeats (int index) noexcept
{
    static constexpr double bars[] = { 0.0, 32.0, 16.0, 8.0, 4.0, 2.0, 1.0,
                                       0.5, 0.25, 0.125, 0.0625, 0.03125, 0.015625 };
    return 4.0 * bars[std::clamp (index, 0, 12)];
}

double vitalSyncLength (int sync) noexcept
{
    return sync == vitalDotted ? 1.5 : (sync == vitalTriplet ? 2.0 / 3.0 : 1.0);
}

float ownGlideCurveForVital (double slope) noexcept
{
    const double curve = -slope / 0.07;
    return std::isnan (curve) ? 0.0f : (float) std::clamp (curve, -100.0, 100.0);
}

double vitalGlideSlope (float curve) noexcept
{
    return curve == 0.0f ? 0.0 : -0.07 * (double) curve;
}

double ownMixForVitalMix (double x) noexcept
{
    // The own wet w = u and dry 1 - u^2 (u = sin^2) have the ratio t = tan (x pi / 2) where
    // t u^2 + u - t = 0.
    const double v = std::clamp (x, 0.0, 1.0);
    if (v >= 1.0)
        return 100.0;
    const double t = std::tan (v * std::numbers::pi * 0.5);
    const double u = t > 1.0e-12 ? (std::sqrt (1.0 + 4.0 * t * t) - 1.0) / (2.0 * t) : t;
    return 200.0 / std::numbers::pi * std::asin (std::sqrt (std::clamp (u, 0.0, 1.0)));
}

double vitalMixForOwnMix (double percent) noexcept
{
    const double s = std::sin (std::clamp (percent, 0.0, 100.0) * std::numbers::pi / 200.0);
    const double u = s * s, dry = 1.0 - u * u;
    return dry > 0.0 ? 2.0 / std::numbers::pi * std::atan (u / dry) : 1.0;
}

double vitalMixGainRatio (double x) noexcept
{
    // Dry and wet have the same ratio on both sides, so their sums compare as well.
    const double s = std::sin (ownMixForVitalMix (x) * std::numbers::pi / 200.0);
    const double u = s * s, angle = std::clamp (x, 0.0, 1.0) * std::numbers::pi * 0.5;
    return (std::cos (angle) + std::sin (angle)) / (1.0 - u * u + u);
}

namespace
{
// The own delay's loop band pass has Q = 0.97 / bw - kLoopQOffset and is on from Q 0.02 up.
constexpr double kLoopQOffset = 0.16166667, kNarrowestOffQ = 0.02, kSpreadQ = 0.5, kSpreadOctaves = 6.3;
// Vital's reverb as the own Hall: the Hall's seconds at Vital's decay times (size 0.5), log-linear
// between them and on past the ends; 2.5 halvings per unit of size.
constexpr double kReverbDecayTimes[] = { -1.38, 0.58, 1.0, 2.62, 3.11, 6.0 }, kReverbSeconds[] = { 0.705, 2.4, 3.0, 8.4, 15.2, 71.6 };
constexpr int kReverbPoints = 6;
constexpr double kReverbSizeHalvings = 2.5;
// The Hall's wet over Vital's: 5 dB less per unit of size below 0.5, 0.25 dB more per unit of
// decay time above 3.11, and 0.7 dB less at decay time 0.58, falling from none at 1.0; 2.1 dB
// less again at -1.38 and below (Init's osc fully wet at -1.38, size 0.395: 0.85 s and 19.5 dB).
constexpr double kReverbWetDbPerSize = 5.0, kReverbWetDbPerDecay = 0.25, kReverbWetFromDecay = 3.11;
constexpr double kReverbShortWetDb = 0.7, kReverbShortFrom = 1.0, kReverbShortTo = 0.58;
constexpr double kReverbShorterWetDb = 2.1, kReverbShortest = -1.38;

/** y at x on the line through the segment of xs that holds x (the end segments past the ends). */
double piecewiseLinear (const double* xs, const double* ys, int n, double x) noexcept
{
    int k = 0;
    while (k < n - 2 && x >= xs[k + 1])
        ++k;
    return ys[k] + (x - xs[k]) * (ys[k + 1] - ys[k]) / (xs[k + 1] - xs[k]);
}

std::array<double, kReverbPoints> log2ReverbSecondsTable() noexcept
{
    std::array<double, kReverbPoints> l {};
    for (int i = 0; i < kReverbPoints; ++i)
        l[(size_t) i] = std::log2 (kReverbSeconds[i]);
    return l;
}

double log2ReverbSeconds (double decayTime) noexcept
{
    const auto l = log2ReverbSecondsTable();
    return piecewiseLinear (kReverbDecayTimes, l.data(), kReverbPoints, decayTime);
}

double reverbWetGain (double decayTime, double size) noexcept
{
    const double db = -kReverbWetDbPerSize * std::max (0.5 - size, 0.0)
                      + kReverbWetDbPerDecay * std::max (decayTime - kReverbWetFromDecay, 0.0)
                      - kReverbShortWetDb * std::clamp ((kReverbShortFrom - decayTime) / (kReverbShortFrom - kReverbShortTo), 0.0, 1.0)
                      - kReverbShorterWetDb * std::clamp ((kReverbShortTo - decayTime) / (kReverbShortTo - kReverbShortest), 0.0, 1.0);
    return std::pow (10.0, db / 20.0);
}

// Vital's reverb fully wet on Init's saw (note 48 held 3.5 s, as its renders measure), at size 0.5
// and its input's low pass at note 110, by decay time (its shortest, 0.1 s, from -3.32 down): its
// level over the held note in dB against the dry saw, how far its tail 0.4-0.6 s after the
// note-off lies below that, how its wet follows its dry in their sum (the power of dry + wet is
// dry^2 + wet^2 + 2 c dry wet, from its level at mix 0.5) and its mean spectral centroid.
constexpr double kVitalReverbTimes[] = { -3, -2, -1.5, -1, -0.5, 0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 5, 6 };
constexpr double kVitalReverbWetDb[] = { -5.43, -5.40, -5.41, -5.36, -5.11, -4.49, -3.48, -2.15, -0.66, 0.86, 2.25, 3.43, 4.38, 5.13, 6.11, 6.64 };
constexpr double kVitalReverbTailDrop[] = { 53.24, 43.84, 34.17, 25.28, 17.97, 12.38, 8.42, 5.77, 3.98, 2.73, 1.80, 1.11, 0.60, 0.23, -0.25, -0.52 };
constexpr double kVitalReverbCorrelation[] = { 0.276, 0.286, 0.284, 0.276, 0.266, 0.261, 0.258, 0.256, 0.259, 0.257, 0.253, 0.250, 0.244, 0.238, 0.226, 0.224 };
constexpr double kVitalReverbCentroidHz[] = { 2325, 2399, 2484, 2596, 2713, 2805, 2853, 2847, 2804, 2732, 2643, 2564, 2501, 2452, 2389, 2355 };
constexpr int kVitalReverbPoints = (int) std::size (kVitalReverbTimes);
// Its input low pass (one pole) darkens it by the same ratio at every decay time, by its note; the
// own Hall's High Cut (one pole on its wet) by the ratio at its percent, beside the Hall's own
// darkness (as dark as Vital's at note 110).
constexpr double kPreHighNotes[] = { 60, 70, 80, 85, 90, 95, 100, 110, 120, 130 };
constexpr double kPreHighRatios[] = { 0.275, 0.345, 0.448, 0.513, 0.589, 0.675, 0.773, 1.0, 1.255, 1.46 };
constexpr int kPreHighPoints = (int) std::size (kPreHighNotes), kPreHighToDefault = 8; // the notes up to 110
constexpr double kHallHighCuts[] = { 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100 };
constexpr double kHallHighCutRatios[] = { 1.0, 0.9075, 0.828, 0.752, 0.678, 0.608, 0.542, 0.4825, 0.429, 0.3825, 0.34 };
constexpr int kHallHighCutPoints = (int) std::size (kHallHighCuts);

double vitalReverbTime (double decayTime) noexcept
{
    return std::isfinite (decayTime) ? std::clamp (decayTime, kVitalReverbTimes[0], kVitalReverbTimes[kVitalReverbPoints - 1]) : 0.0;
}

/** x on the line of the segment of the rising or falling ys that holds y, held within the ends. */
double inverseLinear (const double* xs, const double* ys, int n, double y) noexcept
{
    const bool rising = ys[n - 1] > ys[0];
    const auto before = [rising] (double a, double b) { return rising ? a < b : a > b; };
    if (! before (ys[0], y))
        return xs[0];
    if (! before (y, ys[n - 1]))
        return xs[n - 1];
    int k = 0;
    while (k < n - 2 && before (ys[k + 1], y))
        ++k;
    return xs[k] + (y - ys[k]) / (ys[k + 1] - ys[k]) * (xs[k + 1] - xs[k]);
}
} // namespace

double ownDelayBandwidthForVitalSpread (double spread) noexcept
{
    double q = kSpreadQ * std::exp2 (-kSpreadOctaves * std::clamp (spread, 0.0, 1.0));
    if (q < kNarrowestOffQ * std::numbers::sqrt2 * 0.5)
        return 6.75;
    q = std::max (q, kNarrowestOffQ);
    return std::clamp (0.97 / (q + kLoopQOffset), 0.75, 8.25);
}

double vitalDelaySpreadForOwnBandwidth (double bw) noexcept
{
    const double q = 0.97 / std::max (bw, 0.1) - kLoopQOffset;
    if (! (q > kNarrowestOffQ - 1.0e-6))
        return 1.0;
    return std::clamp (std::log2 (kSpreadQ / q) / kSpreadOctaves, 0.0, 1.0);
}

// Vital's chorus mixes dry and wet by quarter turns (cos c and sin s of the mix); its voices sum
// louder than the own pair, the more so the more they feed back: k = 2 e^(-0.2 d) e^(2.75 (f - 0.4))
// times the own wet at depth d and feedback f (1.81 at Vital's defaults), and its wet follows the
// dry more closely (at a partial mix it adds 0.22 k c s of the dry's power beside the own pair's),
// so the own wet plays sqrt (k^2 s^2 + 0.44 k c s) against the dry's c. Fitted on Vital's renders
// of Init at depths 0.305, 0.5 and 1 and mixes 0.25 to 1 together (feedback 0.4) and of the Pad
// (depth 1, mix 0.6, feedback 0.27); feedbacks outside those two play as the nearer. Near depth 0
// the still voices' comb takes over (vitalChorusStillShare, ownChorusVoicesForVital) at its own
// wet: kChorusStillWet of k at depth 0. The own mix keeps Vital's wet to dry ratio, the level its
// gains.
constexpr double kChorusWet = 2.0, kChorusWetPerDepth = 0.2, kChorusWetPerFeedback = 2.75;
constexpr double kChorusFeedbackLow = 0.27, kChorusFeedbackHigh = 0.4;
constexpr double kChorusWetFollowsDry = 0.22;

// At depth 0 Vital's voices stand still and add as a resonant comb: on Init's chord its peaks come
// every 1.11 kHz (a loop of 0.9 ms), 10 to 15 dB over the dry up to 4 kHz, while under 500 Hz the
// chord plays 4 to 5.5 dB under the dry, so the note peaks at its fifth harmonic. The own pair plays
// it from one loop (0.777 ms, with the own voices' 0.12 ms offset 0.9 ms at 48 kHz) fed back at
// 92 %, its wet high-passed at 600 Hz, at 0.2 of the swept wet gain. Vital's delays and feedback
// were at their defaults in that render (Init, depth 0); its renders at depth 0.305 and above show
// no comb, so the still comb's share falls to 0 by depth 0.15.
constexpr double kChorusStillDepth = 0.15, kChorusStillWet = 0.2;
constexpr double kChorusStillDelayMs = 0.777, kChorusStillFeedback = 92.0, kChorusStillHighPassHz = 600.0;

double vitalChorusStillShare (double depth) noexcept
{
    const double d = std::isfinite (depth) ? std::clamp (depth, 0.0, 1.0) : 0.5;
    const double t = std::max (0.0, 1.0 - d / kChorusStillDepth);
    return t * t;
}

double vitalChorusWetGain (double depth, double feedback) noexcept
{
    const double d = std::isfinite (depth) ? std::clamp (depth, 0.0, 1.0) : 0.5;
    const double f = std::isfinite (feedback) ? std::clamp (std::abs (feedback), kChorusFeedbackLow, kChorusFeedbackHigh) : kChorusFeedbackHigh;
    return kChorusWet * std::exp (-kChorusWetPerDepth * d + kChorusWetPerFeedback * (f - kChorusFeedbackHigh))
           * (1.0 - (1.0 - kChorusStillWet) * vitalChorusStillShare (d));
}

OwnChorusVoices ownChorusVoicesForVital (double depth, double feedback, double delayMs, double highPassHz) noexcept
{
    const double s = vitalChorusStillShare (depth);
    const double swept = std::clamp (37.0 * std::abs (std::isfinite (feedback) ? feedback : 0.4), 0.0, 95.0);
    const double delay = std::isfinite (delayMs) ? std::clamp (delayMs, 0.0, 20.0) : 7.8125;
    const double hp = std::isfinite (highPassHz) ? std::clamp (highPassHz, 20.0, 20000.0) : 98.0;
    return { delay + (kChorusStillDelayMs - delay) * s, swept + (kChorusStillFeedback - swept) * s,
             hp * std::pow (kChorusStillHighPassHz / hp, s) };
}

std::pair<double, double> vitalChorusFeedbackAndDelayForOwn (double depth, double feedback, double delayMs) noexcept
{
    const double s = vitalChorusStillShare (depth);
    if (s > 0.999)
        return { 0.4, 1000.0 * std::exp2 (-7.0) }; // the still comb keeps nothing of them
    const double own = std::isfinite (feedback) ? feedback : 14.8;
    const double delay = std::isfinite (delayMs) ? delayMs : 7.8125;
    return { std::clamp ((own - kChorusStillFeedback * s) / (1.0 - s) / 37.0, 0.0, 0.95),
             std::clamp ((delay - kChorusStillDelayMs * s) / (1.0 - s), 0.1, 20.0) };
}

// Vital's chorus band: a one-pole low pass at note c + 96 s and a high pass at c - 96 s, in each
// voice's loop. The own Chorus filters its wet with a 12 dB low pass (Q 1.41) at its knob, which
// a one-pole matches in brightness only well below it: on Vital's renders of the saw (note 48) and
// a chord (48, 52, 55, 60) fully wet, the top note as bright as the own low pass at a knob note
// (knob note, Vital's top note). A top at or past the last note plays as the own low pass fully
// open. Under the first point a one-pole darkens a note no more, only takes its fundamental down
// (6 dB quieter at note 38 on the saw, no darker than at note 45): a lower knob keeps the first
// point's top, and a lower top reads as the first point's knob.
constexpr std::array<std::pair<double, double>, 5> kChorusLowPassNotes { { { 95.213, 56.0 }, { 102.4, 72.5 }, { 119.4, 99.0 },
                                                                           { 129.0, 110.0 }, { 135.2, 118.0 } } };
constexpr double kChorusSpreadNotes = 96.0, kChorusHighPassFloorNote = 43.0;
constexpr double kChorusLowestNote = 8.0, kChorusHighestNote = 136.0;

namespace
{

/** Along the law from x (first of each point) to y (second), or back when `inverse`; held at the
    first point below it. */
double chorusLowPassLaw (double n, bool inverse) noexcept
{
    const auto& p = kChorusLowPassNotes;
    const auto x = [inverse] (const std::pair<double, double>& q) { return inverse ? q.second : q.first; };
    const auto y = [inverse] (const std::pair<double, double>& q) { return inverse ? q.first : q.second; };
    if (! (n > x (p[0])))
        return y (p[0]);
    size_t i = 1;
    while (i + 1 < p.size() && n > x (p[i]))
        ++i;
    return y (p[i - 1]) + (y (p[i]) - y (p[i - 1])) * (n - x (p[i - 1])) / (x (p[i]) - x (p[i - 1]));
}

} // namespace

OwnChorusFilter ownChorusFilterForVital (double cutoff, double spread) noexcept
{
    const double c = std::isfinite (cutoff) ? std::clamp (cutoff, kChorusLowestNote, kChorusHighestNote) : 60.0;
    const double radius = kChorusSpreadNotes * (std::isfinite (spread) ? std::clamp (spread, 0.0, 1.0) : 1.0);
    const double top = c + radius, bottom = c - radius;
    OwnChorusFilter own;
    if (top < kChorusLowPassNotes.back().second + 0.5)
    {
        own.highPass = false;
        own.hz = std::clamp (midiNoteToHz (chorusLowPassLaw (top, true)), 50.0, 20000.0);
        own.highPassLeftOut = bottom > kChorusHighPassFloorNote;
        own.belowLaw = top < kChorusLowPassNotes.front().second - 0.01;
        return own;
    }
    own.hz = std::clamp (midiNoteToHz (std::max (bottom, kChorusHighPassFloorNote)), 50.0, 20000.0);
    return own;
}

std::pair<double, double> vitalChorusBandForOwn (bool highPass, double hz, double depth) noexcept
{
    double f = std::clamp (std::isfinite (hz) ? hz : 1000.0, 20.0, 20000.0);
    if (highPass)
    {
        const double share = vitalChorusStillShare (depth);
        if (share > 0.999)
            return { 60.0, 1.0 }; // the still comb keeps nothing of it
        f = std::clamp (std::exp ((std::log (f) - share * std::log (kChorusStillHighPassHz)) / (1.0 - share)), 20.0, 20000.0);
    }
    const double note = 69.0 + 12.0 * std::log2 (f / 440.0);
    if (highPass)
    {
        // The bottom at the note, the top at Vital's highest cutoff and above.
        const double bottom = std::max (note, kChorusLowestNote - kChorusSpreadNotes);
        return { 0.5 * (bottom + kChorusHighestNote), (kChorusHighestNote - bottom) / (2.0 * kChorusSpreadNotes) };
    }
    // The top by the law, the bottom as low as the cutoff and spread reach.
    const double top = std::max (chorusLowPassLaw (note, false), kChorusLowestNote);
    const double c = std::max (kChorusLowestNote, top - kChorusSpreadNotes);
    return { c, (top - c) / kChorusSpreadNotes };
}

std::pair<double, double> ownChorusMix (double x, double wetGain) noexcept
{
    const double k = std::isfinite (wetGain) ? std::max (wetGain, 0.0) : 1.0;
    const double turn = (std::isfinite (x) ? std::clamp (x, 0.0, 1.0) : 0.5) * std::numbers::pi / 2.0;
    const double c = std::cos (turn), s = std::sin (turn);
    const double w = std::sqrt (k * k * s * s + 2.0 * kChorusWetFollowsDry * k * c * s);
    const double percent = ownMixForVitalMix (2.0 / std::numbers::pi * std::atan2 (w, c));
    float dry = 0.0f, wet = 0.0f;
    fx::mixLawGains (0, (float) (0.01 * percent), dry, wet);
    const double gain = wet > 1.0e-6f ? w / wet : c / std::max (dry, 1.0e-6f);
    return { percent, std::clamp (0.5 * std::sqrt (gain), 0.0, 1.0) };
}

double vitalChorusMixForOwnMix (double percent, double wetGain) noexcept
{
    // The own wet to dry ratio r = S / C solves k^2 t^2 + 2 rho k t = r^2 for Vital's t = tan (turn).
    const double own = vitalMixForOwnMix (percent) * std::numbers::pi / 2.0;
    const double S = std::sin (own), C = std::cos (own), rho = kChorusWetFollowsDry;
    const double k = std::isfinite (wetGain) ? std::max (wetGain, 1.0e-6) : 1.0;
    return 2.0 / std::numbers::pi * std::atan2 (S * S, k * C * (rho * C + std::sqrt (rho * rho * C * C + S * S)));
}

namespace
{

/** The own Flanger's gains of the dry and of the delayed signal at a mix percent and level. */
std::pair<double, double> ownFlangerGains (double percent, double level) noexcept
{
    float dry = 0.0f, wet = 0.0f;
    fx::mixLawGains (1, (float) (0.01 * percent), dry, wet);
    const double g = 4.0 * level * level;
    return { g * (dry + 0.75 * wet), g * 0.5 * wet };
}

} // namespace

std::pair<double, double> vitalFlangerMixForOwn (double percent, double level) noexcept
{
    const auto [dry, delayed] = ownFlangerGains (std::isfinite (percent) ? std::clamp (percent, 0.0, 100.0) : 100.0,
                                                 std::isfinite (level) ? std::clamp (level, 0.0, 1.0) : 0.5);
    return { std::atan2 (delayed, dry) / (0.5 * std::numbers::pi), std::hypot (dry, delayed) };
}

std::pair<double, double> ownFlangerMixForVital (double x) noexcept
{
    const double turn = (std::isfinite (x) ? std::clamp (x, 0.0, 1.0) : 0.5) * 0.5 * std::numbers::pi;
    const double ratio = std::tan (turn);
    // The own delayed to dry ratio rises with the mix: find the mix that plays Vital's.
    double lo = 0.0, hi = 100.0;
    for (int i = 0; i < 40; ++i)
    {
        const double mid = 0.5 * (lo + hi);
        const auto [dry, delayed] = ownFlangerGains (mid, 0.5);
        (delayed < ratio * dry ? lo : hi) = mid;
    }
    const double percent = hi >= 100.0 - 1.0e-6 ? 100.0 : 0.5 * (lo + hi);
    const auto [dry, delayed] = ownFlangerGains (percent, 0.5);
    // Level by the gains' length: Vital's is 1.
    return { percent, std::clamp (0.5 / std::sqrt (std::max (std::hypot (dry, delayed), 1.0e-9)), 0.0, 1.0) };
}

// Vital's flanger delay: (T - 0.5 ms) (1 + d tri) + 0.5 ms, T the period of its centre note, tri
// -1..1. The own one: 0.1219 ms + 1.752 ms x Depth / 100 x (1 + tri).
constexpr double kFlangerShortestMs = 0.1219, kFlangerHalfSweepMs = 1.752, kVitalFlangerPivotMs = 0.5;

std::pair<double, double> vitalFlangerSweepForOwn (double depth) noexcept
{
    const double half = kFlangerHalfSweepMs * (std::isfinite (depth) ? std::clamp (depth, 0.0, 100.0) : 100.0) / 100.0;
    const double top = kFlangerShortestMs + 2.0 * half;
    double centreMs = 0.5 * (top + kVitalFlangerPivotMs), d = 1.0;
    if (top <= kVitalFlangerPivotMs)
    {
        centreMs = kFlangerShortestMs + half;
        d = std::min (1.0, half / (kVitalFlangerPivotMs - centreMs));
    }
    return { 69.0 + 12.0 * std::log2 (1000.0 / centreMs / 440.0), d };
}

double ownFlangerDepthForVital (double centre, double depth) noexcept
{
    const double c = std::isfinite (centre) ? std::clamp (centre, 8.0, 136.0) : 64.0;
    const double d = std::isfinite (depth) ? std::clamp (depth, 0.0, 1.0) : 0.5;
    const double centreMs = 1000.0 / midiNoteToHz (c);
    const double top = centreMs + std::abs (centreMs - kVitalFlangerPivotMs) * d;
    return std::clamp (100.0 * (top - kFlangerShortestMs) / (2.0 * kFlangerHalfSweepMs), 0.0, 100.0);
}

// Vital's phaser sweeps its notches by a triangle over the centre note +- the depth in
// semitones, three notches across (at its defaults on Init's chord: 196, 494 and 1569 Hz in the
// left channel a bar in, rising 6 semitones a second). The own Phaser at three stages of two
// first-order sections at one frequency (three notches at 0.27, 1 and 3.7 times it) sweeps from
// its bottom up by a triangle linear in Hz, which dwells where it is high: its bottom is 0.82 of
// Vital's lowest centre and it spans 0.7 of Vital's octaves, fitted on Vital's render at its
// defaults (centre 80, depth 24), where the note loses its fundamental to the sweep as in Vital.
constexpr double kPhaserBottom = 0.82, kPhaserSpan = 0.7;
// The own Phaser's sweep: bottom 1131 (Freq / 600)^0.982 Hz, top (1 + 0.000025 Depth^3) times it.
constexpr double kPhaserBaseHz = 1131.0, kPhaserBaseExponent = 0.982, kPhaserExcursion = 0.000025;

OwnPhaserSweep ownPhaserForVital (double centre, double depth) noexcept
{
    const double c = std::isfinite (centre) ? std::clamp (centre, 0.0, 140.0) : 80.0;
    const double d = std::isfinite (depth) ? std::max (depth, 0.0) : 24.0;
    const double bottomHz = kPhaserBottom * midiNoteToHz (c - d);
    const double excursion = std::exp2 (kPhaserSpan * d / 6.0) - 1.0;
    OwnPhaserSweep own;
    own.freq = std::clamp (600.0 * std::pow (bottomHz / kPhaserBaseHz, 1.0 / kPhaserBaseExponent), 20.0, 18000.0);
    own.depth = std::clamp (std::cbrt (excursion / kPhaserExcursion), 0.0, 100.0);
    return own;
}

std::pair<double, double> vitalPhaserForOwn (double freq, double depth) noexcept
{
    const double d = std::clamp (depth, 0.0, 100.0);
    const double semitones = 6.0 * std::log2 (1.0 + kPhaserExcursion * d * d * d) / kPhaserSpan;
    const double bottomHz = kPhaserBaseHz * std::pow (std::clamp (freq, 20.0, 18000.0) / 600.0, kPhaserBaseExponent);
    return { 69.0 + 12.0 * std::log2 (bottomHz / kPhaserBottom / 440.0) + semitones, semitones };
}

OwnReverbForVital ownReverbForVital (double decayTime, double size) noexcept
{
    constexpr int hall = 1;
    const double d = std::clamp (decayTime, -6.0, 6.0), s = std::clamp (size, 0.0, 1.0);
    OwnReverbForVital r;
    // Size 60 answers sustained partials most evenly; a smaller Vital room takes a smaller, darker Hall.
    r.size = 60.0 - 80.0 * std::max (0.5 - s, 0.0);
    r.wetGain = reverbWetGain (d, s);
    const double seconds = std::exp2 (log2ReverbSeconds (d) - kReverbSizeHalvings * (s - 0.5));

    // A short decay takes a smaller Hall, whose shortest decay (Decay knob 0) is at most 0.9 of it.
    const auto shortest = [] (double size) { return (double) fx::estimateReverbDecay (hall, (float) size, 25.0f, 0.0f, 70.0f); };
    if (shortest (r.size) > 0.9 * seconds)
    {
        double small = 0.0, large = r.size;
        for (int i = 0; i < 30; ++i)
        {
            const double mid = 0.5 * (small + large);
            (shortest (mid) > 0.9 * seconds ? large : small) = mid;
        }
        // On a grid of 0.01, so that a round trip's last digits of the time keep the same Hall.
        r.size = std::floor (100.0 * small) / 100.0;
        // Below Size 40 the Hall's top dies within 4 s: its tail is darker than Vital's.
        r.darker = r.size < 40.0;
    }
    const auto decayAt = [&r] (double knob) { return (double) fx::estimateReverbDecay (hall, (float) r.size, 25.0f, (float) knob, 70.0f); };
    double lo = 0.0, hi = 250.0;
    if (! (seconds > decayAt (lo)))
        r.decay = lo;
    else if (! (seconds < decayAt (hi)))
    {
        r.decay = hi;
        r.wetGain *= std::pow (10.0, 1.0 / 20.0 * std::log2 (seconds / decayAt (hi)));
    }
    else
    {
        for (int i = 0; i < 40; ++i)
        {
            const double mid = 0.5 * (lo + hi);
            (decayAt (mid) < seconds ? lo : hi) = mid;
        }
        r.decay = 0.5 * (lo + hi);
    }
    return r;
}

double vitalReverbDecayForSeconds (double seconds) noexcept
{
    if (! (seconds > 0.0))
        return -6.0;
    const auto l = log2ReverbSecondsTable();
    return std::clamp (piecewiseLinear (l.data(), kReverbDecayTimes, kReverbPoints, std::log2 (seconds)), -6.0, 6.0);
}

std::optional<double> vitalDecayOfHall (float size, float decay, double vitalSize)
{
    // Size and Decay knob both grow with the decay time: the first single-precision time whose
    // Hall reaches them, by bisection over the times' order.
    const auto hall = [vitalSize] (float d)
    {
        const auto h = ownReverbForVital (d, vitalSize);
        return std::pair { (float) h.size, (float) h.decay };
    };
    const auto reaches = [&] (float d) { return hall (d) >= std::pair { size, decay }; };
    float lo = -6.0f, hi = 6.0f;
    if (! reaches (hi))
        return std::nullopt;
    for (int i = 0; i < 64 && std::nextafter (lo, hi) < hi; ++i)
    {
        const float mid = lo + 0.5f * (hi - lo);
        (reaches (mid) ? hi : lo) = mid == lo ? std::nextafter (lo, hi) : mid;
    }
    // The knob moves faster than the time: a knob made of a time between two single-precision
    // times may lie between theirs, a few steps of its own precision from the nearer.
    const float d = reaches (lo) ? lo : hi;
    for (const float t : { d, std::nextafter (d, lo - 1.0f) })
        if (const auto h = hall (t); h.first == size && std::abs (h.second - decay) <= 8.0f * std::numeric_limits<float>::epsilon() * std::max (1.0f, decay))
            return t;
    return std::nullopt;
}

std::pair<double, double> ownReverbMixAndLevel (double x, double wetGain) noexcept
{
    // Vital's dry and wet, then the own mix of the same ratio and the level of the same sum.
    const double angle = std::clamp (x, 0.0, 1.0) * std::numbers::pi * 0.5;
    const double dry = std::cos (angle), wet = std::sin (angle) * wetGain;
    const double mix = std::atan2 (wet, dry) / (std::numbers::pi * 0.5);
    return { ownMixForVitalMix (mix), 0.5 * std::sqrt (std::hypot (dry, wet) * vitalMixGainRatio (mix)) };
}

double vitalSizeOfHall (float size) noexcept
{
    // The inverse of ownReverbForVital's Size: 60 less 80 for each step of Vital's size under 0.5.
    return std::isfinite (size) ? std::clamp (0.5 - (60.0 - (double) size) / 80.0, 0.0, 0.5) : 0.5;
}

double vitalReverbMixForOwnMix (double percent, double decayTime, double size) noexcept
{
    const double ratio = std::tan (vitalMixForOwnMix (percent) * std::numbers::pi * 0.5) / reverbWetGain (decayTime, size);
    return std::atan (ratio) / (std::numbers::pi * 0.5);
}

double vitalReverbDecayForTailDrop (double dropDb) noexcept
{
    return std::isfinite (dropDb) ? inverseLinear (kVitalReverbTimes, kVitalReverbTailDrop, kVitalReverbPoints, dropDb) : 0.0;
}

double vitalReverbWetDb (double decayTime) noexcept
{
    return piecewiseLinear (kVitalReverbTimes, kVitalReverbWetDb, kVitalReverbPoints, vitalReverbTime (decayTime));
}

double vitalReverbCorrelation (double decayTime) noexcept
{
    return piecewiseLinear (kVitalReverbTimes, kVitalReverbCorrelation, kVitalReverbPoints, vitalReverbTime (decayTime));
}

double vitalReverbCentroidHz (double decayTime) noexcept
{
    return piecewiseLinear (kVitalReverbTimes, kVitalReverbCentroidHz, kVitalReverbPoints, vitalReverbTime (decayTime));
}

double vitalReverbPreHighForBrightness (double ratio) noexcept
{
    return std::isfinite (ratio) ? inverseLinear (kPreHighNotes, kPreHighRatios, kPreHighPoints, ratio) : 110.0;
}

double ownReverbHighCutForVital (double preHighCutoff) noexcept
{
    // Above note 110 the Hall has no brighter setting.
    const double note = std::isfinite (preHighCutoff) ? std::clamp (preHighCutoff, kPreHighNotes[0], 110.0) : 110.0;
    const double ratio = piecewiseLinear (kPreHighNotes, kPreHighRatios, kPreHighToDefault, note);
    return inverseLinear (kHallHighCuts, kHallHighCutRatios, kHallHighCutPoints, ratio);
}

double vitalPreHighForOwnHighCut (double highCut) noexcept
{
    const double h = std::isfinite (highCut) ? std::clamp (highCut, 0.0, 100.0) : 0.0;
    return vitalReverbPreHighForBrightness (piecewiseLinear (kHallHighCuts, kHallHighCutRatios, kHallHighCutPoints, h));
}

std::pair<double, double> vitalMixAndGainForOwn (double dry, double wet, bool quarterTurns) noexcept
{
    const double d = std::isfinite (dry) ? std::max (dry, 0.0) : 0.0, w = std::isfinite (wet) ? std::max (wet, 0.0) : 0.0;
    if (quarterTurns)
        return { std::atan2 (w, d) / (0.5 * std::numbers::pi), std::hypot (d, w) };
    return { d + w > 0.0 ? w / (d + w) : 0.0, d + w };
}

std::pair<double, double> ownMixAndLevelForVital (int law, double mix, bool quarterTurns, double wetScale) noexcept
{
    const double m = std::isfinite (mix) ? std::clamp (mix, 0.0, 1.0) : 0.5;
    const double turn = m * 0.5 * std::numbers::pi;
    const double dry = quarterTurns ? std::cos (turn) : 1.0 - m;
    const double wet = (quarterTurns ? std::sin (turn) : m) * (std::isfinite (wetScale) ? std::max (wetScale, 0.0) : 1.0);
    // The own mix whose wet stands against its dry as Vital's: its law's angle grows with the mix.
    const auto angle = [law] (double x)
    {
        float d = 0.0f, w = 0.0f;
        fx::mixLawGains (law, (float) x, d, w);
        return std::atan2 ((double) w, (double) d);
    };
    const double target = std::atan2 (wet, dry);
    double lo = 0.0, hi = 1.0;
    for (int i = 0; i < 48; ++i)
    {
        const double mid = 0.5 * (lo + hi);
        (angle (mid) < target ? lo : hi) = mid;
    }
    const double x = 0.5 * (lo + hi);
    float d = 0.0f, w = 0.0f;
    fx::mixLawGains (law, (float) x, d, w);
    const double gain = d > w ? dry / d : (w > 0.0f ? wet / w : 1.0);
    return { 100.0 * x, std::clamp (0.5 * std::sqrt (std::max (gain, 0.0)), 0.0, 1.0) };
}

namespace
{
// Vital's EQ pass modes: Q = kEqPassQ + kEqPassQRange x^kEqPassPower, fitted on its low and high
// passes at resonance 0.316 (Q 0.515) and 0.8 (Q 4.56).
constexpr double kEqPassQ = 0.5, kEqPassQRange = 15.5, kEqPassPower = 6.0;
} // namespace

double ownEqPassResonanceForVital (double x) noexcept
{
    const double r = std::isnan (x) ? 0.0 : std::clamp (x, 0.0, 1.0);
    return fx::EqFx::bandResonance ((float) (kEqPassQ + kEqPassQRange * std::pow (r, kEqPassPower)), false);
}

float evalVitalLine (const VitalLine& line, float x) noexcept
{
    size_t cursor = 1;
    return evalVitalLine (line, x, cursor);
}

float evalVitalLine (const VitalLine& line, float x, size_t& cursor) noexcept
{
    const auto count = std::min (line.xs.size(), line.ys.size());
    if (count == 0)
        return 0.0f;

    if (x <= line.xs[0])
        return 1.0f - line.ys[0];

    for (size_t i = std::max (cursor, (size_t) 1); i < count; ++i)
    {
        if (x > line.xs[i])
            continue;

        cursor = i;
        const double gap = (double) line.xs[i] - (double) line.xs[i - 1];
        double t = gap > 1.0e-6 ? ((double) x - (double) line.xs[i - 1]) / gap : 1.0;
        const double p = i - 1 < line.powers.size() ? (double) line.powers[i - 1] : 0.0;
        if (std::abs (p) >= 0.001)
            t = (std::exp (p * t) - 1.0) / (std::exp (p) - 1.0);
        return (float) (1.0 - ((double) line.ys[i - 1] + t * ((double) line.ys[i] - (double) line.ys[i - 1])));
    }

    cursor = count;
    return 1.0f - line.ys[count - 1];
}

juce::MemoryBlock decodeVitalBase64 (const juce::String& text)
{
    // The decoder writes what it has read before it finds a bad character: keep nothing then.
    juce::MemoryOutputStream out;
    if (! juce::Base64::convertFromBase64 (out, text))
        return {};
    return out.getMemoryBlock();
}

std::vector<float> decodeVitalSamples (const juce::String& text)
{
    const auto bytes = decodeVitalBase64 (text);
    const auto* b = static_cast<const std::uint8_t*> (bytes.getData());
    std::vector<float> samples (bytes.getSize() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
    {
        const auto raw = (std::int16_t) (std::uint16_t) (b[2 * i] | (b[2 * i + 1] << 8));
        samples[i] = (float) raw / 32768.0f;
    }
    return samples;
}

} // namespace nemra

/*
 * Turns the effect sections of a Hive preset into effect units and turns units back into Hive
 * sections. On the way in, importHiveEffects picks a builder by section name; the builder reads
 * knobs with their defaults and returns units in chain order, or an empty list when the effect's
 * mix is zero. On the way out, exportHiveEffect runs the same knob laws backwards, by formula or
 * numeric search. The scale constants and law functions near the top therefore serve both
 * directions, and changing one changes import and export together. Knob gains that a unit cannot
 * carry in its own parameters end up in its output level or in an extra unit.
 */
#include "convert/hive/HiveEffects.h"

#include "convert/ConvertHelpers.h"
#include "convert/ImportSafety.h"
#include "fx/FxFactory.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace nemra
{

namespace
{

std::shared_ptr<fx::FxUnit> newUnit (FxType kind)
{
    return fx::createFx (kind, fx::nextFxId());
}

void set (fx::FxUnit& unit, std::string_view id, double value)
{
    setFxParamByName (unit, id, (float) value);
}

/** The `level` value that gives the unit an output gain of db decibels. */
double outputLevel (double db)
{
    // The unit's gain is the square of twice its level, so 0.5 is 0 dB and the exponent divides by
    // 40 instead of 20. At 12 dB the result is 0.998, just under the top of the range, which is
    // why callers split larger gains.
    return 0.5 * std::pow (10.0, db / 40.0);
}

/** Piecewise linear over five points at 0, 0.25, 0.5, 0.75 and 1. */
double quarterLookup (const double (&values)[5], double f)
{
    // The clamp keeps f = 1 in the last segment, where it yields values[4] without reading past
    // the array. For f = 0.6, i is 2 and the result lies 0.4 of the way from values[2] to
    // values[3].
    const int i = std::clamp ((int) std::floor (4.0 * f), 0, 3);
    return values[i] + 4.0 * (f - 0.25 * i) * (values[i + 1] - values[i]);
}

/** Knob values the import reads when a section lacks them, and the export leaves unwritten. */
constexpr double kDelayLp = 20.0, kDelayHp = 42.0, kReverbSize = 50.0;

// Scales of the import's laws, shared with the export's inverses.
constexpr double kChorusWet = 0.35000000000000003, kChorusDepth = 0.260868339;
constexpr double kPhaserWet = 0.5;
constexpr double kReverbWet = 54.0, kReverbWetPower = 0.48;
constexpr double kShaperInput = 0.3; // times the headroom
constexpr double kReverbPreDelay = 0.0025, kReverbDampScale = 0.58, kReverbDampOffset = 17.0;

/** Chorus and phaser rate in Hz of Hive's "Rate" knob. */
double chorusRate (double knob)
{
    // Runs from 0.05 Hz at knob 0 to 6.4 Hz at knob 100.
    return 0.05 * std::exp2 (0.07 * knob);
}

double phaserRate (double knob)
{
    // Runs from 0.02 Hz at knob 0 to 10.24 Hz at knob 100.
    return 0.02 * std::exp2 (0.09 * knob);
}

/** A Delay unit's time and offset for Hive's delay time index 0..13. */
std::pair<double, double> delayTime (int index)
{
    // The order is Hive's index order, not ascending: 3/8 comes before 1/3. Export searches the
    // same table, so a reordering would shift both directions.
    static constexpr double lengths[] = { 1.0 / 16, 1.0 / 8, 1.0 / 6, 1.0 / 4, 3.0 / 8, 1.0 / 3, 1.0 / 2,
                                          3.0 / 4,  2.0 / 3, 1.0,     3.0 / 2, 4.0 / 3, 2.0,     3.0 };
    const double v = lengths[std::clamp (index, 0, 13)];
    // Splits the length into a power of two and a factor m of 1, 4/3 or 1.5. The power sets the
    // time through the step k and the factor becomes the offset. Index 7 is 3/4, so c = -1, m =
    // 1.5 and k = 6, which gives a time of about 0.0453 and an offset of 1.5.
    const double c = std::floor (std::log2 (v));
    const double m = v / std::exp2 (c);
    const double k = m > 1.5 ? c + 8.0 : c + 7.0;
    return { 0.001 + 0.0005314397698712784 * 0.06430041152263374 * k * k * k * k, m > 1.5 ? m / 2.0 : m };
}

/** Hive's delay filter frequencies of its "LP" and "HP" knobs. */
double delayLowPass (double knob)
{
    // Covers 720 Hz at knob 0 to about 34.9 kHz at knob 100; the high pass below has the same
    // slope from a base ten times lower.
    return 720.0 * std::exp2 (0.055999999999999994 * knob);
}

double delayHighPass (double knob)
{
    return 72.0 * std::exp2 (0.055999999999999994 * knob);
}

/** Hive's delay filter: its band and the loss factor it puts on the echoes. */
struct DelayFilter
{
    double lp, hp;
    bool open;
    double loss;
};

DelayFilter delayFilter (double lpKnob, double hpKnob)
{
    const double lp = delayLowPass (lpKnob);
    const double hp = delayHighPass (hpKnob);
    // The band counts as open from about LP 82.9 upwards with HP at about 2.7 or lower, and then
    // costs no level. The default knobs 20 and 42 give edges of about 1565 and 368 Hz, so the loss
    // factor is 1565 / 1933, or 0.81.
    const bool open = lp >= 18000.0 && hp <= 80.0;
    return { lp, hp, open, open ? 1.0 : lp / (hp + lp) };
}

/** The unit's wet (0..100) and dry gain q for Hive's delay mix f (0..1) after the filter loss;
    the wet rises with f from 0 to 100. */
std::pair<double, double> delayMix (double f, double loss)
{
    static constexpr double dry[] = { 1.0, 0.99, 0.81, 0.38, 0.0 };
    static constexpr double wet[] = { 0.0, 0.065, 0.269, 0.484, 1.135 };
    // D and Wf are the dry and wet gains to reach. The code solves D = q (1 - x * x) and Wf = q x
    // for x and q. With f = 0.5 and no loss, D = 0.81 and Wf = 0.269 give x = 0.302 and q = 0.891,
    // which is a wet of about 37.
    const double D = quarterLookup (dry, f);
    const double Wf = loss * quarterLookup (wet, f);

    double x = 1.0, q = Wf;
    // Without any dry part the solution is x = 1 and q = Wf, the starting values; the test also
    // keeps D out of the division below.
    if (D > 1e-6)
    {
        const double r = Wf / D;
        // At f = 0 the wet gain is zero and the quadratic's formula would be 0 / 0, so that end is
        // set directly.
        if (r > 1e-9)
        {
            x = (D * std::sqrt (1.0 + 4.0 * r * r) - D) / (2.0 * Wf);
            q = D / (1.0 - x * x);
            // Rounding could push x slightly outside 0..1, where the square root or the arcsine
            // below has no real result.
            x = std::clamp (x, 0.0, 1.0);
        }
        else
        {
            x = 0.0;
            q = D;
        }
    }
    // The factor is 200 / pi, so x = 1 maps to a wet of exactly full scale: the arcsine is then pi
    // / 2 and the result 100.
    return { 63.66197723675814 * std::asin (std::sqrt (x)), q };
}

/** The reverb's size factor of Hive's "Size" knob. */
double reverbSizeFactor (double sizeKnob)
{
    // Knob 50 gives a factor of 1, the value export relies on when it leaves the size unwritten.
    return 0.3 + 0.014 * sizeKnob;
}

// One setting of the tone equaliser: two bands and the output gain in dB that goes with them.
struct ToneRow
{
    float freq1, gain1, reso1, freq2, gain2, reso2, levelDb;
};

// Row i belongs to tone knob 5 * i. Row 10 is flat, and the distortion import leaves the equaliser
// out at that step. Rows below it boost the first band and cut the second; rows above it do the
// reverse.
constexpr ToneRow kToneRows[21] = {
    { 544.9f, 17.46f, 0.0f, 6613.2f, -19.92f, 0.0f, -3.01f },  { 226.0f, 12.4f, 0.0f, 3148.0f, -19.63f, 0.0f, 2.88f },
    { 159.7f, 10.54f, 0.0f, 2216.0f, -16.48f, 0.0f, 3.83f },   { 126.2f, 9.16f, 0.0f, 1752.7f, -13.5f, 0.0f, 3.77f },
    { 102.5f, 8.02f, 0.0f, 1486.6f, -10.8f, 0.0f, 3.29f },     { 80.7f, 7.06f, 0.0f, 1319.4f, -8.36f, 0.0f, 2.63f },
    { 54.3f, 6.94f, 0.0f, 1207.6f, -6.21f, 0.0f, 1.96f },      { 21.5f, 15.12f, 0.0f, 1156.0f, -4.25f, 0.0f, 1.26f },
    { 2000.0f, 1.21f, 0.0f, 519.6f, -1.81f, 0.0f, -0.11f },    { 1805.7f, 0.37f, 0.2f, 908.1f, -0.8f, 0.8f, -0.1f },
    { 1000.0f, 0.0f, 0.0f, 1000.0f, 0.0f, 0.0f, 0.0f },        { 241.0f, -1.14f, 0.0f, 6995.2f, 1.15f, 0.0f, -0.1f },
    { 336.5f, -2.23f, 0.0f, 8537.1f, 4.72f, 0.0f, -0.05f },    { 234.0f, -3.54f, 0.0f, 6193.0f, 8.42f, 0.0f, -0.44f },
    { 183.6f, -5.09f, 0.0f, 4695.6f, 11.97f, 0.0f, -0.93f },   { 156.7f, -7.0f, 0.0f, 3734.4f, 15.16f, 0.0f, -1.42f },
    { 141.1f, -9.52f, 0.0f, 3109.3f, 17.94f, 0.0f, -1.79f },   { 130.1f, -12.96f, 0.0f, 2700.4f, 20.23f, 0.0f, -1.94f },
    { 107.9f, -17.88f, 0.0f, 2376.7f, 21.3f, 0.0f, -2.23f },   { 87.9f, -24.0f, 0.0f, 2151.3f, 21.73f, 0.0f, -2.52f },
    { 96.9f, -24.0f, 0.0f, 2035.5f, 21.53f, 0.0f, -2.38f },
};

/** Knob position 0..100 to a row or step 0..20 (halves away from zero). */
int toneStep (double position)
{
    // The default tone 44 gives 8.8 and so step 9. Passing 5 * step back in returns the same step,
    // which hiveDistortionUnits relies on when it calls hiveToneEq.
    return (int) std::clamp (std::round (0.2 * std::clamp (position, 0.0, 100.0)), 0.0, 20.0);
}

FxUnitList chorusUnits (const H2pPreset& p)
{
    const juce::String S ("Chorus");
    // A missing Wet reads as 0 here, so an absent section makes no chorus. The phaser, delay and
    // compressor builders default their mix above zero and do make a unit in that case.
    if (! (p.getDouble (S, "Wet", 0.0) > 0.0))
        return {};

    static constexpr double gains[] = { 5.0, 4.5, 6.6 };
    static constexpr double exponents[] = { 2.0, 1.2, 1.1 };
    const int t = std::clamp (p.getInt (S, "Type", 0), 0, 2);
    const double w = std::clamp (p.getDouble (S, "Wet", 0.0), 0.0, 100.0);
    const double m = w / 100.0;

    auto unit = newUnit (FxType::Chorus);
    set (*unit, "rate", chorusRate (p.getDouble (S, "Rate", 0.0)));
    set (*unit, "depth", kChorusDepth * p.getDouble (S, "Depth", 0.0));
    set (*unit, "wet", kChorusWet * w);
    set (*unit, "filter", 20000.0);
    set (*unit, "feedback", 0.0);
    // The factor 0.025 is the 1 / 40 of outputLevel, so gains[t] is the boost in dB at full wet
    // and the exponent shapes how it grows. Type 0 at full wet adds 5 dB, a level of about 0.667.
    set (*unit, "level", std::clamp (0.5 * std::pow (10.0, std::pow (m, exponents[t]) * gains[t] * 0.025), 0.0, 1.0));
    return { unit };
}

FxUnitList phaserUnits (const H2pPreset& p)
{
    const juce::String S ("Phaser");
    const double wet = p.getDouble (S, "Wet", 100.0);
    if (! (wet > 0.0))
        return {};

    const bool phaser = p.getInt (S, "Type", 0) < 1;
    const double m = std::clamp (wet / 100.0, 0.0, 1.0);
    auto unit = newUnit (phaser ? FxType::Phaser : FxType::Flanger);
    set (*unit, "rate", phaserRate (p.getDouble (S, "Rate", 50.0)));
    // Only the magnitude is kept, so a negative feedback knob imports as the same positive amount.
    set (*unit, "feedback", std::min (std::abs (p.getDouble (S, "FB", 0.0)), 100.0));
    set (*unit, "wet", std::clamp (kPhaserWet * wet, 0.0, 100.0));
    // The phaser is turned down by a fixed 2.4 dB, while the flanger gains up to 3.4 dB in
    // proportion to its wet amount.
    set (*unit, "level", phaser ? 0.5 * std::pow (10.0, -0.06) : 0.5 * std::pow (10.0, 0.085 * m));
    return { unit };
}

FxUnitList eqUnits (const H2pPreset& p)
{
    const juce::String S ("EQ");
    FxUnitList units;
    const double bass = p.getDouble (S, "BassG", 0.0);
    const double high = p.getDouble (S, "HighG", 0.0);
    const double mid = p.getDouble (S, "MidG", 0.0);

    // Bass and high share one equaliser, and gains within 0.1 of zero on both sides make none. If
    // just one of them is set, the other band is still written with its small or zero gain.
    if (std::abs (bass) > 0.1 || std::abs (high) > 0.1)
    {
        auto unit = newUnit (FxType::Equalizer);
        set (*unit, "type1", 0);
        // The default knobs land at about 135 Hz for the bass and 1614 Hz for the high band.
        set (*unit, "freq1", std::clamp (55.0 * std::exp2 (0.052000000000000005 * p.getDouble (S, "BassF", 25.0)), 21.5, 20000.0));
        set (*unit, "gain1", std::clamp (bass, -24.0, 24.0));
        set (*unit, "reso1", 33);
        set (*unit, "type2", 0);
        set (*unit, "freq2", std::clamp (55.0 * std::exp2 (0.065 * p.getDouble (S, "HighF", 75.0)), 21.5, 20000.0));
        set (*unit, "gain2", std::clamp (high, -24.0, 24.0));
        set (*unit, "reso2", 34);
        units.push_back (unit);
    }

    if (std::abs (mid) > 0.1)
    {
        auto unit = newUnit (FxType::Equalizer);
        set (*unit, "type1", 1);
        // The law is anchored at knob 75, which gives 2363 Hz; the default 50 gives about 632 Hz.
        set (*unit, "freq1", std::clamp (2363.0 * std::exp2 (0.0761 * (p.getDouble (S, "MidF", 50.0) - 75.0)), 21.5, 20000.0));
        set (*unit, "gain1", std::clamp (mid, -24.0, 24.0));
        set (*unit, "reso1", 40);
        set (*unit, "gain2", 0);
        units.push_back (unit);
    }
    return units;
}

FxUnitList delayUnits (const H2pPreset& p)
{
    const juce::String S ("Delay");
    const double mix = p.getDouble (S, "Mix", 50.0);
    if (! (mix > 0.0))
        return {};

    auto unit = newUnit (FxType::Delay);
    set (*unit, "mode", p.getInt (S, "Mode", 0) < 1 ? 0 : 1);
    // Must be on for the lengths set below to count as beats; export likewise reads the two times
    // only when it is on.
    set (*unit, "bpm", 1);
    hiveDelayTime (*unit, "timeL", "offsetL", p.getInt (S, "LDelay", 6));
    hiveDelayTime (*unit, "timeR", "offsetR", p.getInt (S, "RDelay", 7));

    const auto filter = delayFilter (p.getDouble (S, "LP", kDelayLp), p.getDouble (S, "HP", kDelayHp));
    if (filter.open)
    {
        // The widest setting, equal to the upper limit used below. A centre has no use for an open
        // band, so the frequency keeps the unit's default.
        set (*unit, "bw", 8.25);
    }
    else
    {
        // The unit has a centre and a width instead of two edges. The centre is the geometric mean
        // of the edges, and comparing their product with 1600 holds it at 40 Hz or more. The
        // default knobs give a centre of about 758 Hz and a width of about 1.75.
        const double centre = std::sqrt (filter.hp * filter.lp);
        set (*unit, "freq", filter.hp * filter.lp < 1600.0 ? 40.0 : std::min (centre, 18000.0));
        // The added 1 / 6 keeps a band that is not open below a width of 6, and delayFilterKnobs
        // uses that limit to tell the two cases apart.
        set (*unit, "bw", std::clamp (1.0 / (centre * 1.0309278350515465 / (filter.hp + filter.lp) + 0.16666666666666666), 0.75, 8.25));
    }

    // The filter weakens the echoes, so the feedback is reduced by the same factor: the default
    // 38.5 becomes about 31 with the default filter.
    set (*unit, "feedback", std::clamp (filter.loss * p.getDouble (S, "FeedBck", 38.5), 0.0, 100.0));
    const auto [wet, q] = delayMix (std::clamp (mix / 100.0, 0.0, 1.0), filter.loss);
    set (*unit, "wet", wet);
    // Gain goes with the square of the level, so the square root makes the unit's output gain
    // equal to q.
    set (*unit, "level", std::clamp (0.5 * std::sqrt (q), 0.0, 1.0));
    return { unit };
}

FxUnitList reverbUnits (const H2pPreset& p)
{
    const juce::String S ("Reverb");
    const double mix = p.getDouble (S, "Mix", 0.0);
    if (! (mix > 0.0))
        return {};

    // Stopping at 0.99 keeps the logarithm in the size finite. At the default decay of 57 and size
    // factor 1 the size is about 25.3.
    const double d = std::clamp (p.getDouble (S, "Decay", 57.0) / 100.0, 0.0, 0.99);
    const double m = std::clamp (mix / 100.0, 0.0, 1.0);
    auto unit = newUnit (FxType::Reverb);
    set (*unit, "size", std::clamp (-30.0 * std::log (1.0 - d) * reverbSizeFactor (p.getDouble (S, "Size", kReverbSize)), 0.0, 100.0));
    set (*unit, "preDelay", std::clamp (kReverbPreDelay * p.getDouble (S, "Pre", 0.0), 0.0, 2.5));
    set (*unit, "wet", kReverbWet * std::pow (m, kReverbWetPower));
    // The level change in dB is 8.5 d^3 - 7.5 at full mix, from -7.5 for no decay to about +0.75
    // for the longest, and shrinks with the square of the mix.
    set (*unit, "level", std::clamp (0.5 * std::pow (10.0, (8.5 * d * d * d - 7.5) * m * m * 0.025), 0.0, 1.0));
    set (*unit, "highCut", std::clamp (kReverbDampScale * p.getDouble (S, "Damp", 50.0) + kReverbDampOffset, 0.0, 100.0));
    return { unit };
}

FxUnitList compressorUnits (const H2pPreset& p, double headroom)
{
    const juce::String S ("Comp");
    const double mix = p.getDouble (S, "Mix", 100.0);
    if (! (mix > 0.0))
        return {};

    static constexpr double ratios[] = { 1.0, 1.11, 2.7, 4.6, 5.45 };
    static constexpr double makeups[] = { 0.0, 9.0, 22.1, 25.35, 25.2 };
    const double a = std::clamp (p.getDouble (S, "Amount", 50.5), 0.0, 100.0);
    // Picks the segment of the five-point tables; a value on a boundary belongs to the lower
    // segment, and i stops at 3 so that i + 1 stays in range. The default 50.5 gives i = 2 and u =
    // 0.02, hence a ratio of 2.738 and a makeup of about 22.2 dB.
    const int i = a <= 25.0 ? 0 : (a <= 50.0 ? 1 : (a <= 75.0 ? 2 : 3));
    const double u = (a - 25.0 * i) / 25.0;
    const double ratio = ratios[i] + u * (ratios[i + 1] - ratios[i]);
    const double gm = makeups[i] + u * (makeups[i + 1] - makeups[i]);
    const double g = std::max (headroom, 1.0);
    const double F = p.getDouble (S, "Output", 0.0) + gm;

    auto unit = newUnit (FxType::Compressor);
    // Places the threshold 24 dB below full scale, lowered further by the headroom in dB. At
    // headroom 1 this is 1 - 10^(-0.4), about 0.60; at headroom 2 it is about 0.68.
    set (*unit, "thresh", 1.0 - std::pow (10.0, (-20.0 * std::log10 (g) - 24.0) / 60.0));
    set (*unit, "ratio", ratio);
    set (*unit, "makeup", 1);
    set (*unit, "level", std::clamp (outputLevel (std::min (F, 12.0)), 0.0, 1.0));
    set (*unit, "attack", std::clamp (0.05 * p.getDouble (S, "Attack", 5.0), 0.1, 1000.0));
    set (*unit, "release", std::clamp (0.1 * p.getDouble (S, "Release", 250.0), 0.1, 1000.0));
    set (*unit, "wet", std::clamp (mix, 0.0, 100.0));
    FxUnitList units { unit };

    // One unit's level reaches about 12 dB, so the remainder goes to a second unit placed after
    // the compressor. With the default makeup of about 22.2 dB the compressor takes 12 and the
    // utility about 10.2; a total above 24 is cut off there.
    if (F > 12.0)
    {
        auto utility = newUnit (FxType::Utility);
        set (*utility, "level", std::clamp (outputLevel (std::min (F - 12.0, 12.0)), 0.0, 1.0));
        units.push_back (utility);
    }
    return units;
}

} // namespace

// Section names are compared exactly, and an unknown one yields an empty list. Only the distortion
// and the compressor depend on the headroom.
FxUnitList importHiveEffects (const H2pPreset& preset, double headroom, const juce::String& section)
{
    // The zero-mix test for the distortion sits here because hiveDistortionUnits itself builds its
    // units at any mix.
    if (section == "Distort")
        return preset.getDouble (section, "Mix", 100.0) > 0.0 ? hiveDistortionUnits (preset, headroom) : FxUnitList {};
    if (section == "Chorus")
        return chorusUnits (preset);
    if (section == "Phaser")
        return phaserUnits (preset);
    if (section == "EQ")
        return eqUnits (preset);
    if (section == "Delay")
        return delayUnits (preset);
    if (section == "Reverb")
        return reverbUnits (preset);
    if (section == "Comp")
        return compressorUnits (preset, headroom);
    return {};
}

// Builds the chain as splitter, dark tone equaliser, distortion, bright tone equaliser, leaving
// out the parts that are not needed. A tone step below 10 filters before the distortion and a step
// above 10 after it.
FxUnitList hiveDistortionUnits (const H2pPreset& p, double headroom)
{
    const juce::String S ("Distort");
    const int t = std::clamp (p.getInt (S, "Type", 0), 0, 3);
    const double mix = std::clamp (p.getDouble (S, "Mix", 100.0) / 100.0, 0.0, 1.0);
    const double tone = std::clamp (p.getDouble (S, "Tone", 44.0), 0.0, 100.0);
    const int step = toneStep (tone);

    FxUnitList units;
    if (step < 10)
        units.push_back (hiveToneEq (5.0 * step));

    // A partial mix must also cover the tone equaliser, so the whole chain goes behind a splitter.
    // At the flat step the shaper can blend the dry signal inside its own curve and needs none.
    bool wrap = step != 10 && mix < 0.995;

    if (t < 3)
    {
        auto unit = newUnit (FxType::Distortion);
        set (*unit, "mode", distortionTypeByName ("X-Shaper"));
        set (*unit, "drive", 0);
        const double A = std::clamp (p.getDouble (S, "Amount", 0.0), 0.0, 60.0);
        // When the splitter does the mixing the curves are made fully wet; passing the mix here as
        // well would apply it twice. The curves come back scaled by 1 / M, and the level below
        // restores that gain.
        const double M = hiveShaperCurves (t, { { A, &unit->shaperA }, { 60.0, &unit->shaperB } }, kShaperInput * headroom,
                                           wrap ? 1.0 : mix);
        set (*unit, "wet", 100);
        set (*unit, "level", 0.5 * std::sqrt (M));
        units.push_back (unit);
    }
    else
    {
        const double r = std::clamp (p.getDouble (S, "Rate", 0.0) / 100.0, 0.0, 1.0);
        const double c = std::clamp (p.getDouble (S, "Crush", 0.0) / 100.0, 0.0, 1.0);
        if (r > 0.0)
        {
            auto unit = newUnit (FxType::Distortion);
            set (*unit, "mode", distortionTypeByName ("Downsample"));
            // Rises with the power 1.5 of the rate and reaches 100 at a rate of about 76; a rate
            // of 50 gives about 53.
            set (*unit, "drive", std::clamp (100.0 * std::sqrt (2.272727272727273 * r * r * r), 0.0, 100.0));
            set (*unit, "wet", 100);
            units.push_back (unit);
        }
        if (c > 0.0)
        {
            // The bit depth falls with the square of the remaining range, plus a correction for
            // the headroom. At crush 50 and headroom 1 it is 3.5 + 0.26 bits, a drive of about 82.
            // Drive 0 stands for 16 bits and 100 for one bit.
            const double bits = 14.0 * (1.0 - c) * (1.0 - c) + std::log2 (1.2 * headroom);
            auto unit = newUnit (FxType::Distortion);
            set (*unit, "mode", distortionTypeByName ("Bitcrush"));
            set (*unit, "drive", std::clamp ((16.0 - bits) * 6.666666666666667, 0.0, 100.0));
            set (*unit, "wet", 100);
            units.push_back (unit);
        }
        // These units have no curve that could hold the mix, so a partial mix needs the splitter
        // even at the flat tone.
        wrap = mix < 0.995 && ! units.empty();
    }

    if (step > 10)
        units.push_back (hiveToneEq (5.0 * step));

    if (! wrap)
        return units;

    auto splitter = newUnit (FxType::SplitterLH);
    set (*splitter, "freq", 16000);
    // The count must be taken before the splitter is inserted, as it covers the units that follow
    // and not the splitter itself. An equaliser and a shaper give a count of 2 in a list of three.
    set (*splitter, "count1", (double) units.size());
    set (*splitter, "count2", 0);
    set (*splitter, "wet", 100.0 * mix);
    units.insert (units.begin(), splitter);
    return units;
}

// Samples the shaper at each entry's amount in dB and writes the points into its curve. The
// parameter a scales the input and must not be zero; b is the wet share, 0..1. All curves are
// divided by one common peak M, so their relative loudness survives, and the caller has to put M
// back as gain.
double hiveShaperCurves (int type, const std::vector<std::pair<double, Curve*>>& entries, double a, double b)
{
    std::vector<double> grid;
    // Squared spacing crowds the points near zero, where a high amount makes the curve steepest.
    for (int d = 0; d <= 64; ++d)
        grid.push_back ((d / 64.0) * (d / 64.0));

    if (type == 1)
        for (const auto& entry : entries)
            if (const double k = 1.0 / (std::pow (10.0, entry.first / 20.0) * a); k < 1.0)
                grid.push_back (k);

    // Sorting has to come first, since unique removes only neighbouring duplicates. Two entries
    // with the same amount add the same corner twice.
    std::sort (grid.begin(), grid.end());
    grid.erase (std::unique (grid.begin(), grid.end()), grid.end());

    std::vector<std::vector<double>> ys;
    // The tiny start value keeps the division by M defined even if every sample is zero.
    double M = 1e-9;
    for (const auto& entry : entries)
    {
        const double l = std::clamp (entry.first, 0.0, 60.0);
        const double I = std::pow (10.0, l / 20.0);
        // The inverse gain feeds an output factor that falls from 1 at 0 dB to 0.25075 at 60 dB
        // for types 0 and 1, offsetting part of the drive.
        const double u = std::pow (10.0, -l / 20.0);
        auto& y = ys.emplace_back();

        for (const double x : grid)
        {
            const double s = x * a * I;
            double v;
            if (type == 2)
                v = (0.5 + 0.5 * u) * s / (1.0 + s * s);
            else if (type == 0)
                v = (0.25 + 0.75 * u) * std::clamp (1.088 * std::tanh (0.853 * s), -1.0, 1.0);
            else
                v = (0.25 + 0.75 * u) * std::clamp (s, -1.0, 1.0);

            // Dividing by a returns the shaped value to the scale of x before blending. For the
            // clipper at 0 dB, below its corner, this gives back x at any mix.
            y.push_back ((1.0 - b) * x + b * v / a);
            if (std::isfinite (y.back()))
                M = std::max (M, std::abs (y.back()));
        }
    }

    for (size_t e = 0; e < entries.size(); ++e)
    {
        std::vector<CurvePoint> points;
        for (size_t i = 0; i < grid.size(); ++i)
            points.push_back ({ (float) grid[i], (float) std::clamp (ys[e][i] / M, 0.0, 1.0), 0.0f, 0 });
        entries[e].second->setPoints (std::move (points));
    }
    return M;
}

std::shared_ptr<fx::FxUnit> hiveToneEq (double position)
{
    const auto& row = kToneRows[toneStep (position)];
    auto unit = newUnit (FxType::Equalizer);
    set (*unit, "type1", 0);
    set (*unit, "freq1", row.freq1);
    set (*unit, "gain1", row.gain1);
    set (*unit, "reso1", row.reso1);
    set (*unit, "type2", 0);
    set (*unit, "freq2", row.freq2);
    set (*unit, "gain2", row.gain2);
    set (*unit, "reso2", row.reso2);
    set (*unit, "level", outputLevel (row.levelDb));
    return unit;
}

// Time and offset must be written together, because different lengths can share one time: 1/2 and
// 3/4 differ only in their offset.
void hiveDelayTime (fx::FxUnit& unit, std::string_view timeId, std::string_view offsetId, int index)
{
    const auto [time, offset] = delayTime (index);
    set (unit, timeId, time);
    set (unit, offsetId, offset);
}

namespace
{

/** A difference on a 0..100 knob that is heard; smaller ones go without a note. */
constexpr double kAudible = 1.0;

double unitValue (const fx::FxUnit& unit, std::string_view id)
{
    const int index = fxParamIndex (unit, id);
    // A parameter the unit lacks reads as 0. The relaxed load gives each value on its own, not a
    // common snapshot of the unit.
    return index >= 0 ? (double) unit.values[(size_t) index].load (std::memory_order_relaxed) : 0.0;
}

/** The Hive delay time index whose time and offset are nearest to the unit's. */
int nearestDelayTime (double time, double offset)
{
    int best = 0;
    double bestError = 1e300;
    for (int i = 0; i < 14; ++i)
    {
        const auto [t, o] = delayTime (i);
        // Times are compared by ratio and offsets by difference. The offset term is what separates
        // indices 6 and 7, whose times are equal; on a tie the lower index stays.
        if (const double e = std::abs (std::log (std::max (t, 1e-6) / std::max (time, 1e-6))) + std::abs (o - offset); e < bestError)
            best = i, bestError = e;
    }
    return best;
}

/** Hive's delay "LP" and "HP" knobs whose band gives the unit's filter centre and width: the
    centre is the geometric mean of the edges and the width fixes their sum; widths a band
    cannot reach (6 and more) are the wide open band. */
std::pair<double, double> delayFilterKnobs (double freq, double bw)
{
    if (bw >= 6.0)
        return { 100.0, 0.0 };

    const double c = std::max (freq, 40.0);
    const double x = 1.0 / bw - 0.16666666666666666;
    // Solves the import's width formula for the sum of the edges. Two edges with geometric mean c
    // cannot add up to less than 2 c, so the lower bound keeps the square root below real.
    const double sum = x > 0.0 ? std::max (c * 1.0309278350515465 / x, 2.0 * c) : 2.0 * c;
    // The edges are the two roots of t^2 - sum t + c^2, the larger being the low pass. A centre of
    // 758 and a width of 1.75 lead back to about 1565 and 368 Hz, knobs 20 and 42.
    const double lp = 0.5 * (sum + std::sqrt (std::max (0.0, sum * sum - 4.0 * c * c)));
    const double hp = c * c / lp;
    const double lpKnob = std::clamp (std::log2 (lp / 720.0) / 0.055999999999999994, 0.0, 100.0);
    const double hpKnob = std::clamp (std::log2 (hp / 72.0) / 0.055999999999999994, 0.0, 100.0);

    // Knobs (as written, in two decimals) that the import reads as the open band are written as it.
    const auto written = [] (double knob) { return std::round (100.0 * knob) / 100.0; };
    if (delayFilter (written (lpKnob), written (hpKnob)).open)
        return { 100.0, 0.0 };
    return { lpKnob, hpKnob };
}

/** The mix (0..1) and amount (dB, 0..60) of Hive's tanh shaper whose curves, as the import makes
    them at this headroom, come nearest to the unit's. */
std::pair<double, double> nearestShaper (const fx::FxUnit& unit, double headroom)
{
    const double a = kShaperInput * headroom;

    // The import fills the second curve at full amount: past its knee (below x = 0.01) it is the
    // line ((1 - b) x + b C / a) / M with C its saturated level, so two points give the mix b.
    // A second curve off that line was not made by the import: full mix.
    constexpr double C = 0.25075;
    const double K = C / a;
    const double y1 = unit.shaperB.valueAt (0.25f), y2 = unit.shaperB.valueAt (1.0f), y3 = unit.shaperB.valueAt (0.5625f);
    double b = 1.0;
    // The three positions are exact grid points of hiveShaperCurves, so interpolation adds no
    // error; the third checks that the other two lie on a straight line.
    const bool onLine = y1 > 0.0 && std::abs (y1 + (y2 - y1) * (0.5625 - 0.25) / 0.75 - y3) < 1e-5;
    if (const double rho = y2 / y1; onLine && std::abs (1.0 - rho) > 1e-7)
    {
        // The ratio of the two heights cancels the unknown M, leaving beta = b / (1 - b). A ratio
        // of 1 means a flat line, which is full mix, and is skipped above because it would divide
        // by zero.
        const double beta = (0.25 * rho - 1.0) / (K * (1.0 - rho));
        b = std::isfinite (beta) ? std::clamp (beta / (1.0 + beta), 0.0, 1.0) : 1.0;
    }

    const auto error = [&unit, a, b] (double amount)
    {
        Curve first, second;
        // The 60 dB curve is rebuilt although only the first is compared, because both share the
        // peak that scales them.
        hiveShaperCurves (0, { { amount, &first }, { 60.0, &second } }, a, b);
        double sum = 0.0;
        for (const auto& point : unit.shaperA.points)
        {
            const double d = (double) first.valueAt (point.x) - point.y;
            sum += d * d;
        }
        return sum;
    };

    // A coarse scan, then a golden-section search around its best step.
    constexpr double step = 0.25;
    // The scan finds the right valley first, since a golden-section search can settle in a wrong
    // one if the error has several. Its refined result is used only if it is no worse than the
    // scan's.
    double best = 0.0, bestError = error (0.0);
    for (double amount = step; amount <= 60.0; amount += step)
        if (const double e = error (amount); e < bestError)
            best = amount, bestError = e;

    const double amount = goldenMinimum (error, std::max (0.0, best - step), std::min (60.0, best + step), 40);
    return { b, error (amount) <= bestError ? amount : best };
}

} // namespace

// Returns the section name, its knob values and the names of parameters Hive cannot match closely.
// A kind without a case below leaves the name and values empty.
HiveFxSection exportHiveEffect (const fx::FxUnit& unit, double headroom)
{
    HiveFxSection out;
    const auto value = [&unit] (std::string_view id) { return unitValue (unit, id); };
    const auto put = [&out] (const char* key, double v) { out.values.emplace_back (key, v); };

    // The knob in lo..hi whose import `law` comes nearest to the unit's value; names the
    // parameter when Hive cannot come within hearing of it.
    const auto nearest = [&out, &value] (const char* id, const char* name, double lo, double hi, const std::function<double (double)>& law)
    {
        const double target = value (id);
        const double knob = invertCurve (law, target, lo, hi);
        // The difference is measured on the unit's scale, not the knob's. Chorus wet tops out at
        // 35, so a unit at 80 gets knob 100 and a note about the mix.
        if (std::abs (law (knob) - target) > kAudible)
            out.limited.add (name);
        return knob;
    };
    // A rate is heard off by a few percent.
    const auto nearestRate = [&out, &value] (const char* name, double (*law) (double))
    {
        const double target = value ("rate");
        const double knob = invertCurve (law, target, 0.0, 100.0);
        // With the chorus limit of 6.4 Hz, a unit at 6.5 Hz passes without a note and one at 7 Hz
        // is named.
        if (std::abs (law (knob) - target) > 0.03 * target)
            out.limited.add (name);
        return knob;
    };

    switch (unit.kind)
    {
        case FxType::Distortion:
        {
            out.name = "Distort";
            // Tone 50 is Hive's flat tone: no tone equaliser and no band split on the way back.
            if (roundToIntChecked (value ("mode")) == distortionTypeByName ("X-Shaper") && value ("drive") == 0.0)
            {
                const auto [mix, amount] = nearestShaper (unit, std::max (headroom, 1.0));
                put ("Amount", amount);
                // The curve holds one share of the mix and the unit's wet another; their product
                // is already on Hive's 0..100 scale.
                put ("Mix", mix * value ("wet"));
            }
            else
            {
                put ("Amount", std::clamp (value ("drive"), 0.0, 100.0));
                put ("Mix", value ("wet"));
            }
            put ("Tone", 50.0);
            break;
        }
        case FxType::Phaser:
        case FxType::Flanger:
            // Hive's phaser plays a flanger at any type from 1.
            out.name = "Phaser";
            put ("Type", unit.kind == FxType::Flanger ? 1.0 : 0.0);
            put ("Wet", nearest ("wet", "mix", 0.0, 100.0, [] (double k) { return kPhaserWet * k; }));
            put ("FB", value ("feedback"));
            put ("Rate", nearestRate ("rate", phaserRate));
            break;
        case FxType::Chorus:
            out.name = "Chorus";
            put ("Wet", nearest ("wet", "mix", 0.0, 100.0, [] (double k) { return kChorusWet * k; }));
            put ("Depth", nearest ("depth", "depth", 0.0, 100.0, [] (double k) { return kChorusDepth * k; }));
            put ("Rate", nearestRate ("rate", chorusRate));
            break;
        case FxType::Delay:
        {
            out.name = "Delay";
            // Hive's delay runs in beats: a unit timed in seconds keeps Hive's default times.
            put ("Mode", value ("mode") >= 0.5 ? 1.0 : 0.0);
            if (value ("bpm") > 0.5)
            {
                put ("LDelay", nearestDelayTime (value ("timeL"), value ("offsetL")));
                put ("RDelay", nearestDelayTime (value ("timeR"), value ("offsetR")));
            }
            const auto [lpKnob, hpKnob] = delayFilterKnobs (value ("freq"), value ("bw"));
            put ("LP", lpKnob);
            put ("HP", hpKnob);
            // The filter knobs must be settled first, because their loss enters both the mix and
            // the feedback laws inverted below.
            const double loss = delayFilter (lpKnob, hpKnob).loss;
            put ("Mix", 100.0 * nearest ("wet", "mix", 0.0, 1.0, [loss] (double f) { return delayMix (f, loss).first; }));
            put ("FeedBck", nearest ("feedback", "feedback", 0.0, 100.0, [loss] (double k) { return loss * k; }));
            break;
        }
        case FxType::Compressor:
            out.name = "Comp";
            put ("Mix", value ("wet"));
            break;
        case FxType::Reverb:
        {
            out.name = "Reverb";
            put ("Mix", 100.0 * nearest ("wet", "mix", 0.0, 1.0, [] (double m) { return kReverbWet * std::pow (m, kReverbWetPower); }));
            // Size and decay both act on the unit's one size value. With Hive's size left at its
            // default the factor is 1 and the decay alone has to reach the target.
            const double factor = reverbSizeFactor (kReverbSize);
            // The limit of 100 mirrors the import's clamp; the law gets there at a decay of about
            // 96.4 and is flat beyond it.
            put ("Decay", 100.0 * nearest ("size", "size", 0.0, 0.99, [factor] (double d) { return std::min (-30.0 * std::log (1.0 - d) * factor, 100.0); }));
            put ("Pre", std::clamp (value ("preDelay") / kReverbPreDelay, 0.0, 100.0));
            // The knob covers at most 0.25, so longer pre-delays are held at 100 and named; the
            // small margin absorbs float rounding.
            if (value ("preDelay") > 100.0 * kReverbPreDelay + 0.001)
                out.limited.add ("pre-delay");
            // Hive's knob reaches 17 to 75 on the unit's scale; values more than 1 outside that
            // range are reported.
            put ("Damp", nearest ("highCut", "damping", 0.0, 100.0, [] (double k) { return kReverbDampScale * k + kReverbDampOffset; }));
            break;
        }
        case FxType::Equalizer:
            out.name = "EQ";
            put ("BassG", value ("gain1"));
            put ("HighG", value ("gain2"));
            break;
        default:
            break;
    }
    return out;
}

} // namespace nemra

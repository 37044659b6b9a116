#include "convert/ImportSafety.h"
#include "convert/vital/VitalImport.h"
#include "convert/vital/VitalReaders.h"
#include "convert/vital/VitalWarps.h"
#include "convert/vital/VitalWavetable.h"
#include "engine/EngineConfig.h"
#include "engine/osc/OscCommon.h"
#include "engine/sample/SampleImport.h"
#include "factory/PatchKit.h"

#include <algorithm>
#include <cmath>

namespace nemra
{

namespace
{

int warpModeNamed (const char* name)
{
    return warpModeIndex (name);
}

/** Route instance (0..2 oscillators, 3 noise) output for a Vital destination number. Vital's
    both filters with one of them off play the other alone, with both off the effects (the own
    filter that is off passes its share on). */
void setVitalDestination (VitalImport& im, int instance, double value)
{
    int d = roundToIntChecked (value);
    if (d == 2 && ! (im.flag ("filter_1_on") && im.flag ("filter_2_on")))
        d = im.flag ("filter_1_on") ? 0 : (im.flag ("filter_2_on") ? 1 : 3);
    float dest = 0.0f, balance = 0.0f;
    if (d == 0)
        balance = -100.0f;
    else if (d == 1)
        balance = 100.0f;
    else if (d == 3)
        dest = 1.0f;
    else if (d >= 4)
        dest = 2.0f;
    im.param (ModuleType::route, instance, "dest") = dest;
    im.param (ModuleType::route, instance, "filterBal") = balance;
}

/** Vital's transpose as the oscillator's octave and semitone; the octaves past the own octave's
    reach (Vital adds the voice transpose, up to 8 octaves together) go on the coarse, on top of
    `coarse`. Past what the coarse takes, the semitone takes the rest it can: a transpose beyond
    the oscillator's reach is its nearest, which reads back as itself. */
void setTranspose (VitalImport& im, int osc, double semitones, double coarse = 0.0)
{
    const auto& coarseSpec = moduleInfo (ModuleType::osc).specs[paramIndexInModule (ModuleType::osc, "coarse")];
    const int n = roundToIntChecked (std::clamp (semitones, -1000.0, 1000.0));
    const int octaves = n / 12, kept = std::clamp (octaves, -4, 4);
    int semi = n - 12 * octaves;
    double extra = coarse + 12.0 * (octaves - kept);
    if (const double held = std::clamp (extra, (double) coarseSpec.minValue, (double) coarseSpec.maxValue); held != extra)
    {
        semi = std::clamp (semi + (int) (extra - held), -12, 12);
        extra = held;
    }
    im.param (ModuleType::osc, osc, "octave") = (float) kept;
    im.param (ModuleType::osc, osc, "semi") = (float) semi;
    im.param (ModuleType::osc, osc, "coarse") = (float) extra;
}

void importDistortion (VitalImport& im, int i, const juce::String& prefix, const juce::String& label)
{
    const int n = roundToIntChecked (im.number (prefix + "distortion_type", 0.0));
    if (n <= 0)
        return;

    int mode = -1;
    switch (n)
    {
        case 1: mode = 1; break;
        case 2: return; // the formant warp is baked into the table
        case 3: mode = 15; break;
        case 4: mode = 4; break;
        case 5: mode = 8; break;
        case 6: mode = 5; break;
        case 7: mode = warpModeNamed ("PD (Osc)"); break;
        case 8: mode = warpModeNamed ("PD (Osc 2)"); break;
        case 9: im.sampleWarp[(size_t) i] = 9; return;
        case 10: mode = warpModeNamed ("RM (Osc)"); break;
        case 11: mode = warpModeNamed ("RM (Osc 2)"); break;
        case 12: im.sampleWarp[(size_t) i] = 12; return;
        default: break;
    }

    if (mode < 0)
    {
        im.note (label + ": Vital warp " + juce::String (n) + " not rebuilt");
        return;
    }
    im.param (ModuleType::osc, i, "warpMode") = (float) mode;
    im.param (ModuleType::osc, i, "warp") = (float) vitalWarpAmount (n, im.number (prefix + "distortion_amount", 0.5));
}

void importSpectralMorph (VitalImport& im, int i, const juce::String& prefix, const juce::String& label)
{
    const int m = roundToIntChecked (im.number (prefix + "spectral_morph_type", 0.0));
    if (m <= 0)
        return;

    const double amount = im.number (prefix + "spectral_morph_amount", 0.5);
    auto& table = im.patch.oscSources[(size_t) i].wavetable;
    if (isSpreadableSpectralMorph (m) && table != nullptr)
    {
        if (bakeVitalSpectralMorph (table, m, amount, ! im.modulated (prefix + "wave_frame")))
        {
            im.morphSpread[(size_t) i] = true;
            im.param (ModuleType::osc, i, "wtPos") = (float) (1.0 + 255.0 * std::clamp (amount, 0.0, 1.0));
        }
    }
    else if (m == 9)
    {
    }
    else if (m == 11)
    {
        if (table != nullptr && ! isStaticVitalTable (*table))
            bakeVitalSkew (table, std::clamp (amount, 0.0, 1.0));
        if (im.modulated (prefix + "spectral_morph_amount"))
            im.note (label + ": skew baked at its set amount (its modulation not rebuilt)");
    }
    else if (amount > 0.01 || im.modulated (prefix + "spectral_morph_amount"))
    {
        im.note (label + ": spectral morph not rebuilt");
    }
}

/** The own Sync warp plays Vital's hard sync at the warp's ratio once the table is turned. */
void centreSync (VitalImport& im, int i, const juce::String& prefix, const juce::String& label)
{
    const double amount = im.number (prefix + "distortion_amount", 0.5);
    if (vitalSyncRatio (amount) < 0.999)
        im.note (label + ": hard sync below a ratio of 1 not played");

    if (im.modulated (prefix + "distortion_amount"))
        im.note (label + ": hard sync's wave centred for its stored ratio only; its routes play other ratios off centre");

    auto& source = im.patch.oscSources[(size_t) i];
    const float ratio = dsp::PhaseWarp (dsp::WarpKind::sync, im.param (ModuleType::osc, i, "warp"), 0.0f, nullptr).factor;
    if (source.wavetable == nullptr || ratio <= 1.0f)
        return;
    centreVitalSync (source.wavetable, ratio, 1);
    source.tableEmbedded = true;
}

/** Mid and side power of the own unison of that many voices at an own blend (percent) and width
    (-1..1), where one centred voice plays a mid of 1. */
std::pair<double, double> ownUnisonMidSide (int voices, double blend, double width)
{
    dsp::OscRenderSettings s;
    s.blend = (float) (0.01 * blend);
    s.width = (float) width;
    std::array<float, dsp::kMaxUnison> mono {}, left {}, right {};
    const int n = std::clamp (voices, 1, dsp::kMaxUnison);
    s.unisonGains (n, mono.data(), left.data(), right.data());
    double mid = 0.0, side = 0.0;
    for (size_t i = 0; i < (size_t) n; ++i)
    {
        mid += 0.25 * (left[i] + right[i]) * (left[i] + right[i]);
        side += 0.25 * (left[i] - right[i]) * (left[i] - right[i]);
    }
    return { mid, side };
}
} // namespace

double vitalFilterPathDb (const std::array<double, 2>& filterDb, bool serial, double balance) noexcept
{
    // Vital feeds every filter a source goes to its whole signal; the own voice gives filter 1
    // 0.5 - 0.005 b of it and filter 2 0.5 + 0.005 b. One filter alone in Vital plays the own
    // share of it; both filters, the own balance 0 at twice the level, and another balance near
    // the middle at the power of its two shares (the filters' outputs taken as unrelated).
    const double b = std::isfinite (balance) ? std::clamp (balance, -100.0, 100.0) : 0.0;
    const double first = serial ? filterDb[0] + filterDb[1] : filterDb[0];
    const double one = 0.5 - 0.005 * b, two = 0.5 + 0.005 * b;
    if (b < -kVitalOneFilterBalance)
        return first - 20.0 * std::log10 (one);
    if (b > kVitalOneFilterBalance)
        return filterDb[1] - 20.0 * std::log10 (two);
    return 0.5 * (first + filterDb[1]) - 10.0 * std::log10 (0.5 * (one * one + two * two));
}

double vitalUnisonGainDb (int voices, double blend, double spread, double routing)
{
    // Vital's unison plays at one voice's level whatever its voices, detune, blend and spread, and
    // its output's routing turns the voices' mid and side apart. Measured on Init's saw as the
    // mean over eight draws of start phases: 2 to 16 voices at detune 1 to 4.47, blend 0.3 to 1,
    // detune power 0 to 3 and spread 0 and 1 lie 0.0 dB from it on average (each chord within
    // 0.5 dB, spread 0 within 0.8), a 3-voice unison at routing 0 to 0.7 within 0.3 dB, with the
    // mid and side split as the own unison splits them. The own unison adds its voices' powers as
    // its blend weighs and its width pans them: the gain takes that out, at the width the routing
    // narrows it to and under the routing's centre gain (on the main volume).
    if (voices < 2)
        return 0.0;
    const double ownBlend = ownUnisonForVital (0.0, 2.0, 1.5, blend).blend;
    const double width = std::isfinite (spread) ? std::clamp (spread, -1.0, 1.0) : 1.0;
    const auto turn = vitalStereoRouting (routing);
    const auto [mid, side] = ownUnisonMidSide (voices, ownBlend, width);
    const auto [narrowMid, narrowSide] = ownUnisonMidSide (voices, ownBlend, width * turn.side / turn.centre);
    const double centre = turn.centre * turn.centre, sides = turn.side * turn.side;
    return 10.0 * std::log10 ((mid * centre + side * sides) / ((mid + side) * centre * (narrowMid + narrowSide)));
}

float vitalUnisonLevelFollow (float level, int voices, double routing, VitalUnisonPoint base, VitalUnisonPoint from, VitalUnisonPoint to)
{
    const auto& spec = moduleInfo (ModuleType::osc).specs[paramIndexInModule (ModuleType::osc, "level")];
    const auto at = [&] (VitalUnisonPoint p)
    {
        const double db = vitalUnisonGainDb (voices, std::clamp (p.blend, 0.0, 1.0), std::clamp (p.spread, -1.0, 1.0), routing)
                          - vitalUnisonGainDb (voices, base.blend, base.spread, routing);
        return toNormalised (spec, constrain (spec, (float) (level * std::pow (10.0, db / 20.0))));
    };
    return at (to) - at (from);
}

namespace
{
// The own modes Linear, Super and Exp place the inner voices at |position|^1, ^1.5 and ^2 (Super's
// curve lies within 0.04 of ^1.5 at every position of 3 to 9 voices); Inv (a sine) lies nearest
// ^0.5 and Random has no order, written as 1.
constexpr double kModePowers[] = { 1.0, 1.5, 2.0, 0.5, 1.0 };
// Vital's blend 0.8 plays the side voices 6 dB under the centre at the fundamental (3 voices at the
// default detune, 5 at 2.173), as the own blend does at 60.
constexpr double kBlendPercent = 75.0;
} // namespace

OwnUnison ownUnisonForVital (double detune, double range, double power, double blend) noexcept
{
    OwnUnison u;
    // The own unison spreads its outer voices detune^1.25 x range semitones: at the own range of
    // Vital's, detune (d / 10)^1.6 gives Vital's range x d^2 cents (its renders: 3 voices at
    // detune 3.536 and range 2 at +-25 cents, 5 at 2.173 at +-9.5).
    u.range = std::isfinite (range) ? std::clamp (range, 0.0, 48.0) : 2.0;
    u.detune = std::isfinite (detune) ? std::pow (std::clamp (std::abs (detune) / 10.0, 0.0, 1.0), 1.6) : 0.0;
    const double p = std::isfinite (power) ? power : 1.5;
    u.mode = p < 1.25 ? 0 : (p < 1.75 ? 1 : 2);
    u.power = kModePowers[u.mode];
    u.blend = std::isfinite (blend) ? std::clamp (kBlendPercent * blend, 0.0, 100.0) : kBlendPercent * 0.8;
    return u;
}

double vitalUnisonDetuneForOwn (double detune) noexcept
{
    return 10.0 * std::pow (std::clamp (detune, 0.0, 1.0), 0.625);
}

double vitalUnisonPowerForOwnMode (int mode) noexcept
{
    return kModePowers[std::clamp (mode, 0, 4)];
}

double vitalUnisonBlendForOwn (double blend) noexcept
{
    return std::clamp (blend / kBlendPercent, 0.0, 1.0);
}

void importVitalOscillators (VitalImport& im)
{
    const auto* wavetables = im.settings["wavetables"].getArray();

    for (int i = 0; i < 3; ++i)
    {
        const auto prefix = "osc_" + juce::String (i + 1) + "_";
        const auto label = vitalOscLabel (i);
        const bool on = im.flag (prefix + "on");
        im.param (ModuleType::osc, i, "enable") = on ? 1.0f : 0.0f;
        if (! on)
            continue;

        im.lastOnOsc = i + 1;
        im.param (ModuleType::osc, i, "type") = 0.0f;

        auto& source = im.patch.oscSources[(size_t) i];
        if (! im.tables)
            source.wavetable = nullptr;
        else if (wavetables != nullptr && wavetables->size() > i)
        {
            const auto& object = wavetables->getReference (i);
            if (auto table = rebuildVitalWavetable (object, im.notes, label))
            {
                source.wavetable = std::move (table);
                source.tableName = object.getProperty ("name", "Vital").toString();
                source.tableEmbedded = true;
            }
        }

        const double level = im.number (prefix + "level", 0.70710678);
        im.param (ModuleType::osc, i, "level") = (float) std::clamp (level * level, 0.0, 1.0);
        im.param (ModuleType::osc, i, "pan") = (float) std::clamp (50.0 * im.number (prefix + "pan", 0.0), -50.0, 50.0);
        const bool track = im.number (prefix + "midi_track", 1.0) > 0.5;
        setTranspose (im, i, im.number (prefix + "transpose", 0.0) + im.number ("voice_transpose", 0.0), track ? 0.0 : -12.0);
        im.param (ModuleType::osc, i, "fine")
            = (float) std::clamp (100.0 * im.number (prefix + "tune", 0.0) + 100.0 * im.number ("voice_tune", 0.0), -100.0, 100.0);
        im.param (ModuleType::osc, i, "pitchTrack") = track ? 1.0f : 0.0f;
        if (std::abs (im.number (prefix + "transpose_quantize", 0.0)) > 0.5)
            im.note (label + ": Vital's transpose quantize not played (routes on the transpose glide between its notes)");
        im.param (ModuleType::osc, i, "wtPos")
            = (float) std::clamp (1.0 + im.number (prefix + "wave_frame", 0.0) * 255.0 / 256.0, 1.0, 256.0);

        const int voices = std::clamp (roundToIntChecked (im.number (prefix + "unison_voices", 1.0)), 1, 16);
        im.param (ModuleType::osc, i, "unison") = (float) voices;
        // A single voice keeps the unison's settings too: its routes start from them, and they
        // play once voices are added.
        const double blend = im.number (prefix + "unison_blend", 0.8);
        const double power = im.number (prefix + "detune_power", 1.5);
        const auto unison = ownUnisonForVital (im.number (prefix + "unison_detune", 4.4721), im.number (prefix + "detune_range", 2.0),
                                               power, blend);
        im.param (ModuleType::osc, i, "uniDetune") = (float) unison.detune;
        im.param (ModuleType::osc, i, "uniRange") = (float) unison.range;
        im.param (ModuleType::osc, i, "uniMode") = (float) unison.mode;
        im.param (ModuleType::osc, i, "uniBlend") = (float) unison.blend;
        im.param (ModuleType::osc, i, "uniWidth") = (float) std::clamp (100.0 * im.number (prefix + "stereo_spread", 1.0), -100.0, 100.0);
        if (voices > 1)
        {
            if (std::abs (power - unison.power) > 0.1)
                im.note (label + ": Vital's unison detune power " + juce::String (power, 2) + " played as " + juce::String (unison.power, 1));
            im.unisonGainDb[(size_t) i]
                = vitalUnisonGainDb (voices, blend, im.number (prefix + "stereo_spread", 1.0), im.number ("stereo_routing", 1.0));
        }
        im.param (ModuleType::osc, i, "phase") = (float) std::clamp (360.0 * im.number (prefix + "phase", 0.5), 0.0, 360.0);
        im.param (ModuleType::osc, i, "randPhase")
            = (float) std::clamp (100.0 * im.number (prefix + "random_phase", 1.0), 0.0, 100.0);

        importDistortion (im, i, prefix, label);
        importSpectralMorph (im, i, prefix, label);

        if (roundToIntChecked (im.number (prefix + "distortion_type", 0.0)) == 2 && source.wavetable != nullptr)
        {
            bakeVitalFormantWarp (source.wavetable, im.number (prefix + "distortion_amount", 0.5));
            if (im.modulated (prefix + "distortion_amount"))
                im.note (label + ": formant warp baked at its set amount (its modulation not rebuilt)");
        }

        if (roundToIntChecked (im.number (prefix + "distortion_type", 0.0)) == 1)
            centreSync (im, i, prefix, label);

        setVitalDestination (im, i, im.number (prefix + "destination", 0.0));
    }
}

void importVitalSample (VitalImport& im)
{
    if (! im.flag ("sample_on"))
        return;

    const bool toNoise = im.lastOnOsc >= 3;
    const int osc = im.lastOnOsc;
    const auto sample = im.settings["sample"];
    auto data = im.tables ? decodeVitalSamples (sample["samples"].toString())
                          : std::vector<float> (sample["samples"].toString().isEmpty() ? 0 : 1, 0.0f);
    if (data.empty())
        return;

    double rate = readVitalNumber (sample, "sample_rate", 44100.0);
    if (! (rate > 0.0))
        rate = 44100.0;
    const auto name = sample.getProperty ("name", "Vital sample").toString();
    std::shared_ptr<const dsp::SampleBuffer> buffer = dsp::makeSampleBuffer (std::move (data), {}, rate, name.toStdString());

    const double level = im.number ("sample_level", 0.7071);
    const double transpose = im.number ("voice_transpose", 0.0) + im.number ("sample_transpose", 0.0);

    if (toNoise)
    {
        auto& p = im.patch;
        p.noiseSample = buffer;
        p.noiseSampleRef.name = name;
        p.noiseSampleRef.embedded = true;
        im.param (ModuleType::noise, 0, "enable") = 1.0f;
        im.param (ModuleType::noise, 0, "noiseType") = 0.0f;
        im.param (ModuleType::noise, 0, "level") = (float) std::clamp (level * level * kVitalSampleOnNoiseLevel, 0.0, 1.0);
        im.param (ModuleType::noise, 0, "pan") = (float) std::clamp (50.0 * im.number ("sample_pan", 0.0), -50.0, 50.0);
        im.param (ModuleType::noise, 0, "pitchTrack") = im.flag ("sample_keytrack") ? 1.0f : 0.0f;
        im.param (ModuleType::noise, 0, "oneShot") = im.flag ("sample_loop") ? 0.0f : 1.0f;
        const int n = roundToIntChecked (transpose);
        im.param (ModuleType::noise, 0, "pitch") = (float) std::clamp (n >= 0 ? 0.5 + n / 96.0 : 0.5 + n / 376.8, 0.0, 1.0);
        im.param (ModuleType::noise, 0, "fine")
            = (float) std::clamp (im.number ("voice_tune", 0.0) + im.number ("sample_tune", 0.0), -1.0, 1.0);
        setVitalDestination (im, 3, im.number ("sample_destination", 3.0));
        im.sampleOnNoise = true;
        return;
    }

    auto& source = im.patch.oscSources[(size_t) osc];
    source.sample = buffer;
    source.sampleRef.name = name;
    source.sampleRef.embedded = true;
    im.param (ModuleType::osc, osc, "enable") = 1.0f;
    im.param (ModuleType::osc, osc, "type") = 1.0f;
    im.param (ModuleType::osc, osc, "loopMode") = im.flag ("sample_loop") ? 1.0f : 0.0f;
    im.param (ModuleType::osc, osc, "level") = (float) std::clamp (level * level, 0.0, 1.0);
    // The stereo routing narrows it later, with the other oscillators' pans.
    im.param (ModuleType::osc, osc, "pan") = (float) std::clamp (50.0 * im.number ("sample_pan", 0.0), -50.0, 50.0);
    im.param (ModuleType::osc, osc, "pitchTrack") = im.flag ("sample_keytrack") ? 1.0f : 0.0f;
    setTranspose (im, osc, transpose);
    im.param (ModuleType::osc, osc, "fine")
        = (float) std::clamp (100.0 * im.number ("voice_tune", 0.0) + 100.0 * im.number ("sample_tune", 0.0), -100.0, 100.0);
    im.sampleOsc = osc;
    setVitalDestination (im, osc, im.number ("sample_destination", 3.0));
}

void importVitalSampleWarps (VitalImport& im)
{
    for (int i = 0; i < 3; ++i)
    {
        const int t = im.sampleWarp[(size_t) i];
        if (t != 9 && t != 12)
            continue;

        juce::String modulator;
        if (im.sampleOnNoise)
            modulator = "Noise";
        else if (im.sampleOsc >= 0)
        {
            const int firstOther = i == 0 ? 1 : 0;
            modulator = im.sampleOsc == firstOther ? "Osc" : "Osc 2";
        }

        if (modulator.isEmpty())
        {
            if (t == 12)
                im.note (vitalOscLabel (i) + ": ring modulation by an empty sample not rebuilt");
            continue;
        }

        const auto name = juce::String (t == 9 ? "PD (" : "RM (") + modulator + ")";
        const int mode = warpModeNamed (name.toRawUTF8());
        if (mode < 0)
        {
            im.note (vitalOscLabel (i) + ": Vital warp " + juce::String (t) + " not rebuilt");
            continue;
        }
        im.param (ModuleType::osc, i, "warpMode") = (float) mode;
        im.param (ModuleType::osc, i, "warp")
            = (float) vitalWarpAmount (t, im.number ("osc_" + juce::String (i + 1) + "_distortion_amount", 0.5));
    }
}

void normaliseVitalLevels (VitalImport& im)
{
    const auto filterDb = [&] (int instance)
    {
        if (im.param (ModuleType::route, instance, "dest") >= 0.5f)
            return 0.0;
        return vitalFilterPathDb (im.filterGainDb, im.filterSerial, im.param (ModuleType::route, instance, "filterBal"));
    };

    double loudest = 0.0;
    for (int i = 0; i < 3; ++i)
    {
        auto& level = im.param (ModuleType::osc, i, "level");
        if (im.param (ModuleType::osc, i, "enable") < 0.5f)
            continue;
        const double gain = std::pow (10.0, (im.unisonGainDb[(size_t) i] + filterDb (i)) / 20.0);
        im.oscLevelGain[(size_t) i] = gain;
        level = (float) (level * gain);
        loudest = std::max (loudest, (double) level);

        // Vital adds the routes on a level before it squares it, and past 1. The own level makes
        // room for the top all routes reach together, the macros turned up too (they are played),
        // so that every route adds on the straight line the own normalised level is of Vital's.
        const bool sample = i == im.sampleOsc;
        const auto name = sample ? juce::String ("sample_level") : "osc_" + juce::String (i + 1) + "_level";
        // The own routes of sources on one amount add up past Vital's clamp of it: room for them too.
        const auto reach = vitalRouteReach (im.settings, name, 1.0);
        const double top = std::clamp (im.number (name, sample ? 0.7071 : 0.70710678) + std::max (reach.up, reach.apart), 0.0, 100.0);
        loudest = std::max (loudest, gain * top * top);
    }

    const double g = std::max (1.0, loudest);
    im.levelScale = (float) g;
    for (int i = 0; i < 3; ++i)
    {
        // An oscillator that is off keeps the own level: Vital's file holds none for it.
        if (im.param (ModuleType::osc, i, "enable") >= 0.5f)
            im.param (ModuleType::osc, i, "level") = (float) (im.param (ModuleType::osc, i, "level") / g);
        im.oscLevelGain[(size_t) i] /= g;
    }

    if (im.sampleOnNoise)
    {
        auto& level = im.param (ModuleType::noise, 0, "level");
        im.noiseLevelGain = std::pow (10.0, filterDb (3) / 20.0) / g;
        level = (float) std::clamp (im.noiseLevelGain * level, 0.0, 1.0);
    }
}

} // namespace nemra

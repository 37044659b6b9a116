// Nemra's render of Vital presets against Vital's own renders of the same files.
//
// The presets are six Nemra sounds written by the Vital export (rebuilt here as the export wrote
// them then), variants of two of them with one effect setting changed, and variants of Init with one
// module, route or output setting changed; the figures of Vital's renders (a chord and a note) are
// kept below. With NEMRA_VITAL_REFERENCE set to the folder of the renders ("NAME.vital",
// "NAME.vital-chord.flac", "NAME.vital-note.flac", and "variants/" to "variants5/"
// with the variants' renders), the figures are measured from the FLAC files again and the folder's
// own .vital files are imported as well.

#include <gtest/gtest.h>

#include "convert/vital/VitalExport.h"
#include "convert/vital/VitalImport.h"
#include "engine/OfflineRender.h"
#include "engine/dsp/RealFft.h"
#include "factory/FactoryRecipes.h"
#include "factory/PatchKit.h"
#include "tests/TestSignals.h"
#include "tests/convert/vital/VitalRenderSupport.h"
#include "tests/convert/vital/VitalTestSupport.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <numbers>

namespace vitalReferenceTests
{

using namespace nemra;

namespace
{

constexpr double kRate = test::kVitalRenderRate;
constexpr double kChordSeconds = 3.0, kNoteSeconds = 1.5;

/** What the comparison looks at in a chord render and a note render. */
struct Figures
{
    double chordDb = -200;                 // RMS of the whole chord render
    std::array<double, 3> quarterDb {};    // RMS of the first, middle and last quarter of it
    std::array<double, 3> centroidHz {};   // spectral centroid of the same quarters
    double tiltDb = 0;                     // long-term spectrum of the held chord, dB per octave
    double noteHz = 0;                     // FFT peak of the note
};

/** Largest Nemra - Vital level differences a sound may show, in dB (chord, first, middle and
    last quarter; NaN where the quarter is not compared), and the largest distance of the spectral
    centroids of the compared quarters, in octaves, and of the chord's spectral tilt, in dB per octave. */
struct Limits
{
    double chord, first, middle, last;
    double centroidOctaves = 0.25;
    double tiltDb = 2.5;
    bool pitch = true; // false where the note has no pitch to compare
};

constexpr double kOpen = std::numeric_limits<double>::quiet_NaN();
constexpr Limits kSame { 1.5, 1.5, 1.5, kOpen };
constexpr Limits kSameWithTail { 1.5, 1.5, 1.5, 1.5 };
// Tails of the Pluck a quarter octave off in centroid, each far below its onset: the reverb alone
// (-102 dB), whose Hall has lost its top where Vital's sits on a flat floor above 12 kHz; the
// faint delay (its last repeats at -115 dB hold only the sweep's top); the delay's loop band pass
// at cutoff 40, whose repeats play brighter than Vital's.
constexpr Limits kPluckTail { 1.5, 1.5, 1.5, 1.5, 0.32 };
// The Pluck's onset plays 2 to 4 dB under Vital's above 2 kHz over every draw of its start phases:
// a quarter octave in centroid with the own unison's earlier wider spread, 0.27 with Vital's
// narrower one (not located).
constexpr Limits kPluckOnset { 1.5, 1.5, 1.5, 1.5, 0.3 };
// The Pluck's faintest tail (delay feedback 0.1, -115 dB) is 1.6 dB under Vital's over the draws.
constexpr Limits kPluckFaintTail { 1.5, 1.5, 1.5, 2.0, 0.32 };
// The Pad's tail after release plays 0.26 octave brighter than Vital's over the draws (0.18 with the
// own unison's earlier wider spread): Vital's side voices play darker above 2 kHz (12 dB down at the
// 12th harmonic), which the own unison voices cannot.
constexpr Limits kPadTail { 1.5, 1.5, 1.5, 1.5, 0.3 };
// Unison voices a few cents apart stay in step over a note: the Pad, the Pluck and the unison
// variants of Init are measured over this many draws of their start phases.
constexpr int kUnisonDraws = 8;
// Vital's render of 7 unison voices at detune 1 (2 cents apart at most) is one draw of their start
// phases that keeps them out of step over the whole note and takes its fundamental away (its
// spectral peak is 880 Hz, its note 4.5 dB under the other 7-voice renders'); the own unison's
// note keeps it. The chord, of four notes, agrees.
constexpr Limits kUnisonDrawNote { 1.5, 1.5, 1.5, 1.5, 0.25, 2.5, false };
// The Bass glides into its chord's last note; the glide's pitch moves once per 32 samples, and the
// faint sidebands of those steps weigh on the tilt of its almost pure sub (level and centroid agree).
constexpr Limits kBass { 1.5, 1.5, 1.5, kOpen, 0.25, 4.5 };
// Vital plays the chord of the two-harmonic asymmetric frame over a steady floor about 75 dB down
// at 4-16 kHz (its note has none), which steers the chord's tilt; level and centroid agree.
constexpr Limits kWaveFloor { 1.5, 1.5, 1.5, 1.5, 0.25, 7.5 };
// The chord's C3 and C4 are an exact octave: their random start phases add the partials they
// share by the draw (the chord moves by about 2 dB over draws, and Nemra's lies near the top). The
// held note of the pulse agrees within 0.05 dB.
constexpr Limits kOctaveDraw { 1.5, 1.5, 1.8, 1.5 };
// Fully wet at decay -1.38 and size 0.395: level and decay agree (tail +0.5 dB), but the own Hall
// small enough (Size 21) for so short a decay loses its top in the tail, 1.4 octaves below
// Vital's at -82 dB; the import notes it.
constexpr Limits kShortReverbTail { 1.5, 1.5, 1.5, 1.5, 1.45 };
// White noise has no pitch: its note's spectral peak falls anywhere.
constexpr Limits kNoise { 1.5, 1.5, 1.5, 1.5, 0.25, 2.5, false };
// Vital's ladder self-oscillates at resonance 1 and plays the note at its cutoff (note 60); the own
// two-pole tap at the edge holds the ring the note strikes at its cutoff, at Vital's level (the
// lone note too, within 0.6 dB).
constexpr Limits kLadderSelfOscillation { 1.0, 1.0, 1.0, 1.0, 0.25, 1.0 };
// Vital's chorus at its defaults takes the note's fundamental away for this part of its sweep (its
// voices' comb sits on 220 Hz, so the note's peak is its octave); the own pair of voices, at
// Vital's level and brightness, leaves it (the import notes what the own chorus leaves out).
constexpr Limits kChorusComb { 1.5, 1.5, 1.5, 1.5, 0.25, 2.5, false };
// Vital's filter drive saturates the saw (fuller fundamentals, 5 dB less from 500 Hz to 2 kHz,
// distortion above the cutoff that tilts the spectrum up); the own drive before a linear filter
// gives its level and centroid but not that tilt.
constexpr Limits kFilterDrive { 1.5, 1.5, 1.5, 1.5, 0.25, 3.0 };

struct ReferenceSound
{
    const char* file;                       // the .vital file's name without extension
    const char* name;                       // the Nemra sound the export wrote it from
    std::function<void (FactoryLibrary&)> category;
    Figures vital;                          // measured from Vital's renders
    Limits limits;
    std::vector<std::pair<const char*, double>> rendered {}; // settings the export wrote differently then
    int draws = 1; // orders of the chord's notes its figures are averaged over (see renderFigures)
};

/** Start and end sample of quarter q (0 first, 1 middle, 2 last) of n samples. */
std::pair<int, int> quarter (int n, int q)
{
    const int length = n / 4;
    const int start = q == 0 ? 0 : (q == 1 ? (n - length) / 2 : n - length);
    return { start, start + length };
}

std::vector<float> mono (const juce::AudioBuffer<float>& b, int start, int end)
{
    std::vector<float> m ((size_t) (end - start));
    for (int i = start; i < end; ++i)
    {
        float s = 0.0f;
        for (int c = 0; c < b.getNumChannels(); ++c)
            s += b.getSample (c, i);
        m[(size_t) (i - start)] = s / (float) b.getNumChannels();
    }
    return m;
}

/** Power spectrum averaged over Hann frames of 4096 samples, half overlapping. */
std::vector<double> averageSpectrum (const std::vector<float>& x)
{
    constexpr int order = 12, size = 1 << order;
    dsp::RealFft fft (order);
    std::vector<double> power (size / 2 + 1, 0.0);
    std::vector<float> frame (size);
    std::vector<std::complex<float>> bins (size / 2 + 1);
    for (size_t start = 0; start + size <= x.size(); start += size / 2)
    {
        for (int i = 0; i < size; ++i)
            frame[(size_t) i] = x[start + (size_t) i] * (float) (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * i / size));
        fft.forward (frame.data(), bins.data());
        for (size_t k = 0; k < bins.size(); ++k)
            power[k] += std::norm (bins[k]);
    }
    return power;
}

double binHz (size_t k) { return (double) k * kRate / 4096.0; }

double centroid (const std::vector<double>& power)
{
    double weighted = 0, total = 0;
    for (size_t k = 1; k < power.size(); ++k)
        if (binHz (k) >= 20.0)
        {
            const double magnitude = std::sqrt (power[k]);
            weighted += magnitude * binHz (k);
            total += magnitude;
        }
    return total > 0 ? weighted / total : 0.0;
}

/** Slope of the octave-band levels from 125 Hz to 8 kHz against the octave, least squares. */
double tilt (const std::vector<double>& power)
{
    std::vector<double> xs, ys;
    for (int band = 0; band < 7; ++band)
    {
        const double lo = 125.0 * std::pow (2.0, band - 0.5), hi = lo * 2.0;
        double sum = 0;
        for (size_t k = 1; k < power.size(); ++k)
            if (binHz (k) >= lo && binHz (k) < hi)
                sum += power[k];
        xs.push_back (band);
        ys.push_back (10.0 * std::log10 (sum + 1e-20));
    }
    const double mx = 3.0;
    double my = 0;
    for (double y : ys)
        my += y / 7.0;
    double num = 0, den = 0;
    for (size_t i = 0; i < xs.size(); ++i)
        num += (xs[i] - mx) * (ys[i] - my), den += (xs[i] - mx) * (xs[i] - mx);
    return num / den;
}

Figures measure (const juce::AudioBuffer<float>& chord, const juce::AudioBuffer<float>& note)
{
    Figures f;
    const int n = chord.getNumSamples();
    f.chordDb = measureLoudness (chord, 0, n).rmsDb;
    for (int q = 0; q < 3; ++q)
    {
        const auto [start, end] = quarter (n, q);
        f.quarterDb[(size_t) q] = measureLoudness (chord, start, end).rmsDb;
        f.centroidHz[(size_t) q] = centroid (averageSpectrum (mono (chord, start, end)));
    }
    f.tiltDb = tilt (averageSpectrum (mono (chord, 0, std::min (n, (int) (1.5 * kRate)))));
    // The peak of the averaged 4096-point spectrum: a unison cluster counts as one peak.
    const auto spectrum = averageSpectrum (mono (note, (int) (0.1 * kRate), std::min (note.getNumSamples(), (int) (1.0 * kRate))));
    size_t best = 2;
    for (size_t k = 3; k + 1 < spectrum.size(); ++k)
        if (spectrum[k] > spectrum[best])
            best = k;
    const double a = std::log (spectrum[best - 1] + 1e-30), b = std::log (spectrum[best] + 1e-30),
                 c = std::log (spectrum[best + 1] + 1e-30);
    f.noteHz = binHz (best) + 0.5 * (a - c) / (a - 2.0 * b + c) * binHz (1);
    return f;
}

/** Renders the notes after the lead-in, as Vital's renders were made, rounded to the step of
    24-bit samples as the renders' files store them. Their rounding leaves a white floor (near
    -150 dB per octave band at 8 kHz, 3 dB more per octave up) that a saw under a 24 dB low pass at
    cutoff 36 falls below from 4 kHz: measured unrounded, Nemra's render tilts 3.3 dB per octave
    steeper than the same sound in the file. */
juce::AudioBuffer<float> renderAfterLeadIn (const Patch& patch, std::vector<RenderNote> notes, double seconds)
{
    auto out = test::renderAfterLeadIn (patch, std::move (notes), seconds);
    test::roundTo24Bits (out);
    return out;
}

/** The chord, its notes sent in their `turn`th order (of 24): each order gives the notes other
    random start phases. */
juce::AudioBuffer<float> renderChord (const Patch& patch, int turn = 0)
{
    std::array<int, 4> keys { 48, 52, 55, 60 };
    for (int i = 0; i < turn % 24; ++i)
        std::next_permutation (keys.begin(), keys.end());
    std::vector<RenderNote> chord;
    for (const int key : keys)
        chord.push_back ({ key, 100.0f, 0.0, 1.5 });
    return renderAfterLeadIn (patch, chord, kChordSeconds);
}

/** The figures of the chord and the note; with more than one draw, the chord's levels are the
    power mean and its centroids the geometric mean over that many orders of its notes. Unison
    voices a few cents apart stay in step over a short note, so its level follows the draw of
    their start phases: Vital's render is one draw, the mean is Nemra's expected level. */
Figures renderFigures (const Patch& patch, int draws = 1)
{
    const auto note = renderAfterLeadIn (patch, { { 57, 100.0f, 0.0, 1.0 } }, kNoteSeconds);
    auto figures = measure (renderChord (patch), note);
    if (draws <= 1)
        return figures;
    const auto power = [] (double db) { return db <= -150.0 ? 0.0 : std::pow (10.0, db / 10.0); };
    double chord = power (figures.chordDb), tilt = figures.tiltDb;
    std::array<double, 3> quarters {}, centroids {};
    for (size_t q = 0; q < 3; ++q)
        quarters[q] = power (figures.quarterDb[q]), centroids[q] = std::log (std::max (figures.centroidHz[q], 1.0));
    for (int turn = 1; turn < draws; ++turn)
    {
        const auto f = measure (renderChord (patch, turn), note);
        chord += power (f.chordDb);
        tilt += f.tiltDb;
        for (size_t q = 0; q < 3; ++q)
            quarters[q] += power (f.quarterDb[q]), centroids[q] += std::log (std::max (f.centroidHz[q], 1.0));
    }
    figures.chordDb = 10.0 * std::log10 (chord / draws);
    figures.tiltDb = tilt / draws;
    for (size_t q = 0; q < 3; ++q)
    {
        figures.quarterDb[q] = std::max (-200.0, 10.0 * std::log10 (quarters[q] / draws + 1.0e-20));
        if (figures.centroidHz[q] > 0.0)
            figures.centroidHz[q] = std::exp (centroids[q] / draws);
    }
    return figures;
}

/** Octave-band levels of the first and middle quarter of two chord renders, Nemra - Vital in dB
    (printed with NEMRA_VITAL_BANDS set, to locate a difference in the spectrum). */
void printBands (const char* label, const juce::AudioBuffer<float>& nemra, const juce::AudioBuffer<float>& vital)
{
    const auto bands = [] (const juce::AudioBuffer<float>& b, int q) {
        const auto [start, end] = quarter (b.getNumSamples(), q);
        const auto power = averageSpectrum (mono (b, start, end));
        std::array<double, 10> levels {};
        for (size_t band = 0; band < levels.size(); ++band)
        {
            const double lo = 31.25 * std::pow (2.0, (double) band) / std::sqrt (2.0), hi = lo * 2.0;
            double sum = 1e-20;
            for (size_t k = 1; k < power.size(); ++k)
                if (binHz (k) >= lo && binHz (k) < hi)
                    sum += power[k];
            levels[band] = 10.0 * std::log10 (sum);
        }
        return levels;
    };
    for (int q = 0; q < 2; ++q)
    {
        const auto n = bands (nemra, q), v = bands (vital, q);
        std::printf ("  bands %-24.24s q%d", label, q);
        for (size_t band = 0; band < n.size(); ++band)
            std::printf (" %+6.1f", n[band] - v[band]);
        std::printf ("   (31 Hz .. 16 kHz octaves; Vital %5.1f at 1 kHz)\n", v[5]);
    }
}

/** The same JSON value: numbers within 1e-6, "wave_data" keyframes sample by sample within 1e-6. */
bool sameJson (const juce::var& a, const juce::var& b, const juce::Identifier& key = {})
{
    if (a.isArray() || b.isArray())
    {
        if (! a.isArray() || ! b.isArray() || a.size() != b.size())
            return false;
        for (int i = 0; i < a.size(); ++i)
            if (! sameJson (a[i], b[i]))
                return false;
        return true;
    }
    if (auto* x = a.getDynamicObject())
    {
        auto* y = b.getDynamicObject();
        if (y == nullptr || x->getProperties().size() != y->getProperties().size())
            return false;
        for (const auto& p : x->getProperties())
            if (! y->hasProperty (p.name) || ! sameJson (p.value, y->getProperty (p.name), p.name))
                return false;
        return true;
    }
    if (key == juce::Identifier ("wave_data"))
    {
        juce::MemoryOutputStream x, y;
        if (! juce::Base64::convertFromBase64 (x, a.toString()) || ! juce::Base64::convertFromBase64 (y, b.toString())
            || x.getDataSize() != y.getDataSize())
            return false;
        const auto* fx = static_cast<const float*> (x.getData());
        const auto* fy = static_cast<const float*> (y.getData());
        for (size_t i = 0; i < x.getDataSize() / 4; ++i)
            if (std::abs (fx[i] - fy[i]) > 1.0e-6f)
                return false;
        return true;
    }
    if (a.isString() || b.isString())
        return a.toString() == b.toString();
    return std::abs ((double) a - (double) b) <= 1.0e-6;
}

bool selected (const char* name)
{
    const char* only = std::getenv ("NEMRA_VITAL_ONLY");
    return only == nullptr || juce::String (name).contains (only);
}

juce::AudioBuffer<float> decodeFlac (const juce::File& file)
{
    juce::AudioBuffer<float> buffer;
    std::string error;
    EXPECT_TRUE (test::decodeRender (file, buffer, error)) << file.getFullPathName() << ": " << error;
    return buffer;
}

const std::vector<ReferenceSound>& referenceSounds()
{
    // Figures of Vital's renders, measured by measure() from the FLAC files. The last quarter
    // holds release and effect tails and is compared only where it is not silence in both.
    // The oscillators' random phases move the Pluck, Lead and Init by up to 2 dB over phase seeds;
    // the Pad and the Pluck, whose unison voices stay in step over a note, are measured over draws.
    // The Bass plays at Vital's pitch: the export left its sub out, so neither render has it.
    // The export then left Vital's reverb open (its input low pass at note 110) and the main
    // volume as the sound's, without what its reverb plays louder than Vital's.
    const std::pair<const char*, double> kOpenReverb { "reverb_pre_high_cutoff", 110.0 }, kVolume { "volume", 5035.1513671875 };
    static const std::vector<ReferenceSound> sounds {
        { "Init", "", {}, { -16.15, { -13.02, -16.22, -200.0 }, { 4309, 4407, 0 }, -2.58, 219.83 }, kSame },
        { "Pad-PD-Warm-Analog-Pad", "PD - Warm Analog Pad", recipes::addPadPresets,
          { -21.61, { -24.13, -19.42, -27.15 }, { 1403, 1937, 1145 }, -3.47, 221.66 }, kPadTail,
          { { "reverb_dry_wet", 0.30 }, { "reverb_decay_time", 3.339775800704956 }, kOpenReverb, kVolume, { "osc_1_level", 0.7914862632751465 },
            { "osc_2_level", 0.5655539035797119 },
            { "filter_1_cutoff", 86.36934661865234 }, { "filter_1_resonance", 0.42180231213569641 },
            { "chorus_dry_wet", 0.6000000238418579 }, { "chorus_mod_depth", 1.0 }, { "chorus_delay_2", -7.0 },
            { "chorus_cutoff", 60.0 }, { "chorus_spread", 1.0 } },
          kUnisonDraws },
        { "Pluck-PL-Classic-Saw-Pluck", "PL - Classic Saw Pluck", recipes::addPluckPresets,
          { -40.11, { -34.19, -56.59, -77.71 }, { 2956, 3001, 3334 }, -2.40, 219.66 }, kPluckOnset,
          { { "reverb_dry_wet", 0.18 }, { "reverb_decay_time", 0.5826386213302612 }, kOpenReverb, kVolume, { "delay_dry_wet", 0.2000000029802322 },
            { "delay_filter_cutoff", 60.0 }, { "delay_filter_spread", 1.0 }, { "osc_1_level", 0.6516559720039368 },
            { "filter_1_cutoff", 72.8629379272461 }, { "filter_1_resonance", 0.48459380865097051 } },
          kUnisonDraws },
        { "Bass-BS-Deep-Sub", "BS - Deep Sub", recipes::addBassPresets,
          { -23.39, { -20.26, -23.41, -200.0 }, { 274, 277, 0 }, -20.66, 219.83 }, kBass,
          { { "distortion_drive", -16.66666603088379 } } },
        { "Lead-LD-Super-Saw-Lead", "LD - Super Saw Lead", recipes::addLeadPresets,
          { -25.68, { -23.09, -24.93, -37.12 }, { 3266, 3351, 2384 }, 1.15, 220.36 }, kSameWithTail,
          { { "reverb_dry_wet", 0.24 }, { "reverb_decay_time", 2.619611263275146 }, kOpenReverb, kVolume, { "delay_dry_wet", 0.2000000029802322 },
            { "delay_filter_cutoff", 60.0 }, { "delay_filter_spread", 1.0 }, { "osc_1_level", 0.8672081232070923 } } },
        { "Bell-BL-Classic-FM-Bell", "BL - Classic FM Bell", recipes::addBellPresets,
          { -24.84, { -20.81, -27.09, -32.76 }, { 598, 597, 535 }, -8.09, 219.89 }, kSameWithTail,
          { { "reverb_dry_wet", 0.28 }, { "reverb_decay_time", 3.109896898269653 }, kOpenReverb, kVolume } },
    };
    return sounds;
}

/** Vital's renders of a reference sound with settings changed (in "variants/"): the reverb of the
    Bell and the delay of the Pluck, each variant against its base. */
struct Variant
{
    const char* name;
    const char* base; // the reference sound's file
    std::vector<std::pair<const char*, double>> settings;
    Figures vital;
    Limits limits = kSameWithTail;
};

// Gaps of the effects: the Bell's reverb variants are within 1.5 dB of Vital's (its voice alone
// plays 1 dB quieter); the Pluck's short reverb tail, played from Vital's own dry render, is within
// 0.4 dB of Vital's, so its limits are the voice's.
const std::vector<Variant>& variants()
{
    constexpr auto bell = "Bell-BL-Classic-FM-Bell", pluck = "Pluck-PL-Classic-Saw-Pluck";
    static const std::vector<Variant> list {
        { "Bell-BL-Classic-FM-Bell--no-reverb", bell, { { "reverb_on", 0.0 } }, { -24.78, { -19.95, -29.09, -43.07 }, { 598, 597, 600 }, -8.19, 219.83 } },
        { "Bell-BL-Classic-FM-Bell--reverb-size-0.2", bell, { { "reverb_size", 0.2 } }, { -22.78, { -19.97, -23.50, -27.81 }, { 581, 545, 427 }, -8.23, 219.84 } },
        { "Bell-BL-Classic-FM-Bell--reverb-size-0.8", bell, { { "reverb_size", 0.8 } }, { -24.86, { -20.51, -28.07, -36.87 }, { 585, 612, 589 }, -8.24, 219.80 } },
        { "Bell-BL-Classic-FM-Bell--reverb-decay-1.0", bell, { { "reverb_decay_time", 1.0 } }, { -25.70, { -20.93, -29.41, -41.65 }, { 595, 585, 560 }, -8.10, 219.85 } },
        { "Bell-BL-Classic-FM-Bell--reverb-decay-6.0", bell, { { "reverb_decay_time", 6.0 } }, { -23.34, { -20.73, -24.70, -25.77 }, { 599, 584, 505 }, -8.12, 219.91 } },
        { "Bell-BL-Classic-FM-Bell--reverb-mix-0.6", bell, { { "reverb_dry_wet", 0.6 } }, { -23.53, { -21.45, -24.08, -27.54 }, { 585, 590, 516 }, -8.34, 220.14 } },
        { "Bell-BL-Classic-FM-Bell--reverb-mix-1.0", bell, { { "reverb_dry_wet", 1.0 } }, { -22.21, { -20.72, -22.70, -25.78 }, { 580, 594, 514 }, -9.13, 220.18 } },
        { "Pluck-PL-Classic-Saw-Pluck--no-delay", pluck, { { "delay_on", 0.0 } }, { -40.17, { -34.16, -73.13, -101.97 }, { 2563, 1239, 1055 }, -2.42, 219.53 }, kPluckTail },
        { "Pluck-PL-Classic-Saw-Pluck--no-delay-no-reverb", pluck, { { "delay_on", 0.0 }, { "reverb_on", 0.0 } }, { -39.98, { -33.96, -200.0, -200.0 }, { 2565, 0, 0 }, -2.39, 219.34 }, kPluckOnset },
        { "Pluck-PL-Classic-Saw-Pluck--delay-only", pluck, { { "reverb_on", 0.0 } }, { -39.92, { -33.99, -56.26, -78.75 }, { 2974, 3041, 3522 }, -2.37, 219.40 }, kPluckOnset },
        { "Pluck-PL-Classic-Saw-Pluck--delay-feedback-0.1", pluck, { { "reverb_on", 0.0 }, { "delay_feedback", 0.1 } }, { -39.98, { -33.99, -68.21, -115.21 }, { 2974, 1723, 2940 }, -2.37, 219.40 }, kPluckFaintTail },
        { "Pluck-PL-Classic-Saw-Pluck--delay-feedback-0.6", pluck, { { "reverb_on", 0.0 }, { "delay_feedback", 0.6 } }, { -39.76, { -33.99, -49.92, -61.19 }, { 2974, 3477, 3662 }, -2.36, 219.40 }, kPluckOnset },
        { "Pluck-PL-Classic-Saw-Pluck--delay-spread-0.0", pluck, { { "reverb_on", 0.0 }, { "delay_filter_spread", 0.0 } }, { -40.11, { -34.14, -59.33, -82.88 }, { 2534, 399, 357 }, -2.48, 219.40 }, kPluckOnset },
        { "Pluck-PL-Classic-Saw-Pluck--delay-spread-0.5", pluck, { { "reverb_on", 0.0 }, { "delay_filter_spread", 0.5 } }, { -39.95, { -34.01, -56.44, -79.16 }, { 2582, 1058, 982 }, -2.45, 219.40 }, kPluckOnset },
        { "Pluck-PL-Classic-Saw-Pluck--delay-cutoff-40", pluck, { { "reverb_on", 0.0 }, { "delay_filter_cutoff", 40.0 } }, { -39.92, { -33.99, -56.27, -78.79 }, { 2881, 2501, 2657 }, -2.38, 219.40 }, kPluckTail },
        { "Pluck-PL-Classic-Saw-Pluck--delay-cutoff-90", pluck, { { "reverb_on", 0.0 }, { "delay_filter_cutoff", 90.0 } }, { -39.92, { -33.99, -56.26, -78.75 }, { 2974, 3042, 3524 }, -2.37, 219.40 }, kPluckOnset },
        { "Pluck-PL-Classic-Saw-Pluck--delay-mix-1.0", pluck, { { "reverb_on", 0.0 }, { "delay_dry_wet", 1.0 } }, { -39.42, { -34.27, -46.04, -68.53 }, { 4130, 3041, 3521 }, -2.26, 219.48 }, kPluckOnset },
    };
    return list;
}

/** Vital's renders of Init with one module turned on or changed (in "variants2/"). `edit`
    changes what is not a number: osc 1's keyframe or the modulation list. */
struct ModuleVariant
{
    const char* name;
    std::vector<std::pair<const char*, double>> settings;
    std::function<void (juce::DynamicObject&)> edit;
    Figures vital;
    Limits limits = kSameWithTail;
    // The variant's module follows Init's saw and plays alike at any level: Init's own gap to
    // Vital, set by the random start phases of its chord's notes (Vital draws the same phases in
    // every render of Init, Nemra others), is taken out of the comparison. Variants that change the
    // wave itself change how the draw adds up, a compressor or a shaper holds its output whatever
    // the gap, and noise has no such draw: they are compared as they are.
    bool initsGap = true;
    int draws = 1; // orders of the chord's notes Nemra's figures are averaged over (see renderFigures)
};

/** Vital's figures moved by Init's own gap (Nemra's Init against Vital's): what Nemra should play
    for a variant of Init, with the draw of Init's random start phases taken as Nemra's. */
Figures withInitsGap (Figures vital, const Figures& nemraInit, const Figures& vitalInit)
{
    vital.chordDb += nemraInit.chordDb - vitalInit.chordDb;
    for (size_t q = 0; q < 3; ++q)
        if (vital.quarterDb[q] > -150.0 && vitalInit.quarterDb[q] > -150.0 && nemraInit.quarterDb[q] > -150.0)
        {
            vital.quarterDb[q] += nemraInit.quarterDb[q] - vitalInit.quarterDb[q];
            vital.centroidHz[q] *= nemraInit.centroidHz[q] / vitalInit.centroidHz[q];
        }
    vital.tiltDb += nemraInit.tiltDb - vitalInit.tiltDb;
    return vital;
}

/** Osc 1's single keyframe replaced by one cycle of f(x), x in [0, 2 pi). */
std::function<void (juce::DynamicObject&)> osc1Keyframe (std::function<double (double)> f)
{
    return [f] (juce::DynamicObject& settings) {
        std::vector<float> frame (2048);
        for (int i = 0; i < 2048; ++i)
            frame[(size_t) i] = (float) f (2.0 * std::numbers::pi * i / 2048.0);
        auto keyframe = settings.getProperty ("wavetables")[0]["groups"][0]["components"][0]["keyframes"][0];
        if (auto* k = keyframe.getDynamicObject())
            k->setProperty ("wave_data", test::floatsBase64 (frame));
    };
}

void osc1FullNormalizeOff (juce::DynamicObject& settings)
{
    if (auto* table = settings.getProperty ("wavetables")[0].getDynamicObject())
        table->setProperty ("full_normalize", false);
}

void lfo1OnOsc1Phase (juce::DynamicObject& settings)
{
    if (auto* slot = settings.getProperty ("modulations")[0].getDynamicObject())
    {
        slot->setProperty ("source", "lfo_1");
        slot->setProperty ("destination", "osc_1_phase");
    }
}

/** The modulation list's first slots set to these source -> destination routes. */
std::function<void (juce::DynamicObject&)> routes (std::vector<std::pair<const char*, const char*>> list)
{
    return [list] (juce::DynamicObject& settings) {
        for (size_t i = 0; i < list.size(); ++i)
            if (auto* slot = settings.getProperty ("modulations")[(int) i].getDynamicObject())
            {
                slot->setProperty ("source", list[i].first);
                slot->setProperty ("destination", list[i].second);
            }
    };
}

const std::vector<ModuleVariant>& moduleVariants()
{
    using S = std::vector<std::pair<const char*, double>>;
    const S filter24 { { "filter_1_on", 1 }, { "filter_1_style", 1 }, { "filter_1_resonance", 0 } };
    const auto with = [] (S a, const S& b) { a.insert (a.end(), b.begin(), b.end()); return a; };
    const S noise { { "osc_1_on", 0 }, { "sample_on", 1 }, { "sample_destination", 0 }, { "sample_level", 0.35355339 } };
    const S ladder { { "filter_1_on", 1 }, { "filter_1_model", 2 }, { "filter_1_style", 0 }, { "filter_1_cutoff", 60 }, { "osc_1_level", 0.05 } };
    const S drive { { "filter_1_on", 1 }, { "filter_1_model", 0 }, { "filter_1_style", 1 }, { "filter_1_cutoff", 89.5 }, { "filter_1_resonance", 0.136 } };
    const S fxFilter { { "filter_fx_on", 1 }, { "filter_fx_model", 0 }, { "filter_fx_style", 0 }, { "filter_fx_cutoff", 71.2 }, { "filter_fx_resonance", 0.5 } };
    const S eqLow { { "eq_on", 1 }, { "eq_high_mode", 1 }, { "eq_high_cutoff", 105.54 }, { "eq_high_gain", 4.32 } };
    const S eqHigh { { "eq_on", 1 }, { "eq_low_mode", 1 }, { "eq_low_cutoff", 55 }, { "eq_low_gain", 4.32 } };
    const auto comp = [&with] (double bands, const S& more) { return with ({ { "compressor_on", 1 }, { "compressor_enabled_bands", bands } }, more); };
    const auto dist = [] (double type, double drive) {
        return S { { "distortion_on", 1 }, { "distortion_type", type }, { "distortion_drive", drive }, { "distortion_mix", 1 } };
    };
    const auto sync = [] (double amount) { return S { { "osc_1_distortion_type", 1 }, { "osc_1_distortion_amount", amount } }; };
    const S gentle { { "compressor_mix", 0.5 }, { "compressor_band_upper_threshold", -18 }, { "compressor_band_gain", 3 } };
    const S heavy { { "compressor_mix", 1 }, { "compressor_band_upper_threshold", -40 }, { "compressor_band_upper_ratio", 1 }, { "compressor_band_gain", 20 } };
    const S multiGentle = with (gentle, { { "compressor_low_upper_threshold", -18 }, { "compressor_low_gain", 3 },
                                          { "compressor_high_upper_threshold", -18 }, { "compressor_high_gain", 3 } });
    const S multiHeavy = with (heavy, { { "compressor_low_upper_threshold", -40 }, { "compressor_low_upper_ratio", 1 }, { "compressor_low_gain", 20 },
                                        { "compressor_high_upper_threshold", -40 }, { "compressor_high_upper_ratio", 1 }, { "compressor_high_gain", 20 } });
    const S phaseMod { { "lfo_1_sync", 4 } };

    static const std::vector<ModuleVariant> list {
        { "Init--sync-0.56", sync (0.56), {}, { -14.86, { -11.66, -14.91, -200.0 }, { 4809, 4889, 0 }, -1.52, 660.18 }, kSameWithTail, false },
        { "Init--sync-0.625", sync (0.625), {}, { -15.59, { -12.54, -15.68, -200.0 }, { 4865, 4916, 0 }, 4.77, 439.92 }, kSameWithTail, false },
        { "Init--sync-0.72", sync (0.72), {}, { -15.58, { -12.38, -15.95, -200.0 }, { 5618, 5683, 0 }, 2.31, 660.18 }, kSameWithTail, false },
        { "Init--sync-0.9", sync (0.9), {}, { -15.53, { -12.54, -15.53, -200.0 }, { 7387, 7312, 0 }, 7.93, 1979.96 }, kSameWithTail, false },
        { "Init--comp-single-default", comp (3, {}), {}, { -26.39, { -23.23, -26.60, -200.0 }, { 4333, 4402, 0 }, -2.58, 219.83 }, kSameWithTail, false },
        { "Init--comp-multi-default", comp (0, {}), {}, { -21.34, { -18.21, -21.56, -200.0 }, { 5037, 5165, 0 }, -2.50, 219.83 }, kSameWithTail, false },
        { "Init--comp-single-gentle", comp (3, gentle), {}, { -20.42, { -17.28, -20.51, -200.0 }, { 4313, 4406, 0 }, -2.58, 219.83 }, kSameWithTail, false },
        { "Init--comp-single-heavy", comp (3, heavy), {}, { -36.61, { -33.31, -36.97, -200.0 }, { 4337, 4402, 0 }, -2.58, 219.83 }, kSameWithTail, false },
        { "Init--comp-multi-gentle", comp (0, multiGentle), {}, { -19.50, { -16.38, -19.61, -200.0 }, { 4661, 4759, 0 }, -2.44, 219.83 }, kSameWithTail, false },
        { "Init--comp-multi-heavy", comp (0, multiHeavy), {}, { -30.85, { -27.63, -31.18, -200.0 }, { 5969, 6106, 0 }, -1.81, 219.83 }, kSameWithTail, false },
        { "Init--dist-sinfold-drive-neg14.4", dist (3, -14.4), {}, { -26.79, { -23.66, -26.87, -200.0 }, { 4309, 4408, 0 }, -2.59, 219.83 }, kSameWithTail, false },
        { "Init--dist-sinfold-drive-0", dist (3, 0), {}, { -15.56, { -12.45, -15.68, -200.0 }, { 4597, 4656, 0 }, -2.60, 219.83 }, kSameWithTail, false },
        { "Init--dist-hardclip-drive-0.9", dist (1, 0.9), {}, { -16.31, { -13.18, -16.43, -200.0 }, { 4438, 4520, 0 }, -2.62, 219.83 }, kSameWithTail, false },
        { "Init--dist-hardclip-drive-12", dist (1, 12), {}, { -13.02, { -9.99, -13.03, -200.0 }, { 4607, 4698, 0 }, -2.56, 219.83 }, kSameWithTail, false },
        { "Init--dist-bitcrush-drive-0", dist (4, 0), {}, { -16.10, { -12.97, -16.17, -200.0 }, { 5019, 5069, 0 }, -2.40, 219.83 }, kSameWithTail, false },
        { "Init--dist-bitcrush-drive-12", dist (4, 12), {}, { -15.95, { -12.83, -16.00, -200.0 }, { 5276, 5218, 0 }, -2.25, 219.83 }, kSameWithTail, false },
        { "Init--dist-softclip-drive-0", dist (0, 0), {}, { -18.24, { -15.11, -18.34, -200.0 }, { 4394, 4486, 0 }, -2.62, 219.83 }, kSameWithTail, false },
        { "Init--dist-softclip-drive-12", dist (0, 12), {}, { -13.54, { -10.49, -13.57, -200.0 }, { 4577, 4656, 0 }, -2.59, 219.83 }, kSameWithTail, false },
        { "Init--eq-lowpass-res-0.316", with (eqLow, { { "eq_high_resonance", 0.316 } }), {}, { -16.47, { -13.33, -16.55, -200.0 }, { 1348, 1383, 0 }, -4.58, 219.83 } },
        { "Init--eq-lowpass-res-0.8", with (eqLow, { { "eq_high_resonance", 0.8 } }), {}, { -15.24, { -12.12, -15.29, -200.0 }, { 2127, 2103, 0 }, -2.74, 219.83 } },
        { "Init--eq-highpass-res-0.316", with (eqHigh, { { "eq_low_resonance", 0.316 } }), {}, { -19.55, { -16.38, -19.61, -200.0 }, { 4992, 5104, 0 }, -1.32, 219.83 } },
        { "Init--eq-highpass-res-0.8", with (eqHigh, { { "eq_low_resonance", 0.8 } }), {}, { -9.01, { -6.02, -9.03, -200.0 }, { 3408, 3465, 0 }, -3.87, 219.83 } },
        { "Init--eq-lowpass-res-0.8-osc-level-0.375", with (eqLow, { { "eq_high_resonance", 0.8 }, { "osc_1_level", 0.375 } }), {}, { -27.28, { -24.16, -27.33, -200.0 }, { 2069, 2103, 0 }, -2.75, 219.83 } },
        { "Init--eq-highpass-res-0.8-osc-level-0.375", with (eqHigh, { { "eq_low_resonance", 0.8 }, { "osc_1_level", 0.375 } }), {}, { -20.93, { -17.93, -20.89, -200.0 }, { 3257, 3342, 0 }, -3.82, 219.83 } },
        { "Init--fxfilter-blend-0.46", with (fxFilter, { { "filter_fx_blend", 0.46 } }), {}, { -25.43, { -22.19, -25.67, -200.0 }, { 856, 891, 0 }, -6.56, 219.83 } },
        { "Init--fxfilter-blend-1.333", with (fxFilter, { { "filter_fx_blend", 1.333 } }), {}, { -27.01, { -23.75, -27.20, -200.0 }, { 2884, 3010, 0 }, -3.07, 439.92 } },
        { "Init--fxfilter-blend-1.7", with (fxFilter, { { "filter_fx_blend", 1.7 } }), {}, { -26.67, { -23.53, -26.66, -200.0 }, { 4139, 4268, 0 }, -1.47, 439.92 } },
        { "Init--filter1-analog-24db-cutoff-100", with (filter24, { { "filter_1_model", 0 }, { "filter_1_cutoff", 100 } }), {}, { -17.04, { -13.90, -17.12, -200.0 }, { 813, 833, 0 }, -7.05, 219.83 } },
        { "Init--filter1-analog-24db-cutoff-120", with (filter24, { { "filter_1_model", 0 }, { "filter_1_cutoff", 120 } }), {}, { -16.77, { -13.64, -16.84, -200.0 }, { 1905, 1953, 0 }, -3.29, 219.83 } },
        { "Init--filter1-digital-24db-cutoff-100", with (filter24, { { "filter_1_model", 3 }, { "filter_1_cutoff", 100 } }), {}, { -16.52, { -13.37, -16.60, -200.0 }, { 822, 843, 0 }, -7.23, 219.83 } },
        { "Init--filter1-digital-24db-cutoff-120", with (filter24, { { "filter_1_model", 3 }, { "filter_1_cutoff", 120 } }), {}, { -16.25, { -13.11, -16.32, -200.0 }, { 1935, 1983, 0 }, -3.14, 219.83 } },
        { "Init--noise-level-0.354", noise, {}, { -23.19, { -20.19, -23.17, -200.0 }, { 10967, 11006, 0 }, 3.05, 16127.10 }, kNoise, false },
        { "Init--noise-level-0.354-filter1-analog-24db-cutoff-100", with (with (noise, filter24), { { "filter_1_model", 0 }, { "filter_1_cutoff", 100 } }), {}, { -33.26, { -30.27, -33.37, -200.0 }, { 1829, 1838, 0 }, -1.95, 658.67 }, kNoise, false },
        { "Init--ladder-res-1.0", with (ladder, { { "filter_1_resonance", 1.0 } }), {}, { -25.46, { -23.23, -25.89, -200.0 }, { 266, 265, 0 }, -14.74, 261.10 }, kLadderSelfOscillation },
        { "Init--ladder-res-0.9", with (ladder, { { "filter_1_resonance", 0.9 } }), {}, { -47.99, { -45.05, -47.91, -200.0 }, { 284, 287, 0 }, -13.04, 219.83 } },
        { "Init--filter1-drive-0", with (drive, { { "filter_1_drive", 0 } }), {}, { -18.79, { -15.66, -18.87, -200.0 }, { 590, 606, 0 }, -11.04, 219.83 } },
        { "Init--filter1-drive-17.8", with (drive, { { "filter_1_drive", 17.8 } }), {}, { -17.05, { -14.02, -17.06, -200.0 }, { 557, 566, 0 }, -8.45, 219.83 }, kFilterDrive },
        { "Init--reverb-wet", { { "reverb_on", 1 }, { "reverb_dry_wet", 1 }, { "reverb_decay_time", -1.38 }, { "reverb_size", 0.395 } }, {}, { -22.00, { -19.14, -21.45, -81.90 }, { 2450, 2500, 1728 }, -3.38, 219.92 }, kShortReverbTail },
        { "Init--wave-asym", {}, osc1Keyframe ([] (double x) { return 0.75 * std::sin (x) - 0.5 * std::cos (2.0 * x); }), { -15.44, { -12.44, -15.42, -200.0 }, { 270, 274, 0 }, -20.91, 219.83 }, kWaveFloor, false },
        { "Init--wave-pulse-25", {}, osc1Keyframe ([] (double x) { return x < 0.5 * std::numbers::pi ? 1.0 : -1.0; }), { -13.01, { -9.80, -13.35, -200.0 }, { 4137, 4286, 0 }, -2.65, 219.83 }, kOctaveDraw, false },
        { "Init--wave-no-full-normalize", {}, osc1FullNormalizeOff, { -16.16, { -13.02, -16.23, -200.0 }, { 4309, 4407, 0 }, -2.58, 219.83 }, kSameWithTail, false },
        { "Init--phase-mod-lfo1-keytrack-0.3", with (phaseMod, { { "modulation_1_amount", 0.3 } }), lfo1OnOsc1Phase, { -15.84, { -12.87, -15.83, -200.0 }, { 4210, 4196, 0 }, -2.61, 219.83 }, kSameWithTail, false },
        { "Init--phase-mod-lfo1-keytrack-0.0", with (phaseMod, { { "modulation_1_amount", 0.0 } }), lfo1OnOsc1Phase, { -16.15, { -13.02, -16.22, -200.0 }, { 4309, 4407, 0 }, -2.58, 219.83 }, kSameWithTail, false },
    };
    return list;
}

/** Vital's renders of Init with one route, effect default, filter law, unison or output setting
    changed (in "variants3/"). */
const std::vector<ModuleVariant>& moduleVariants3()
{
    using S = std::vector<std::pair<const char*, double>>;
    const auto with = [] (S a, const S& b) { a.insert (a.end(), b.begin(), b.end()); return a; };
    const S noise { { "osc_1_on", 0 }, { "sample_on", 1 }, { "sample_destination", 0 }, { "sample_level", 0.353553 } };
    const auto dist = [] (double type, double drive) {
        return S { { "distortion_on", 1 }, { "distortion_type", type }, { "distortion_drive", drive }, { "distortion_mix", 1 } };
    };
    const auto filter1 = [] (double model, double style, double blend, double resonance, double cutoff) {
        return S { { "filter_1_on", 1 }, { "filter_1_model", model }, { "filter_1_style", style }, { "filter_1_blend", blend },
                   { "filter_1_resonance", resonance }, { "filter_1_cutoff", cutoff } };
    };
    const auto fxBand = [] (double model) {
        return S { { "filter_fx_on", 1 }, { "filter_fx_model", model }, { "filter_fx_style", 0 }, { "filter_fx_blend", 1 },
                   { "filter_fx_cutoff", 60.72 }, { "filter_fx_resonance", 0.5 } };
    };
    const S multiband { { "compressor_on", 1 }, { "compressor_enabled_bands", 0 }, { "osc_1_level", 0.3 } };
    const auto lfoOnLevel = routes ({ { "lfo_1", "osc_1_level" } });
    const auto lfoAndMacroOnLevel = routes ({ { "lfo_1", "osc_1_level" }, { "macro_control_1", "osc_1_level" } });
    const auto lfoOnTranspose = routes ({ { "lfo_1", "osc_1_transpose" } });

    static const std::vector<ModuleVariant> list {
        { "Init--phaser-default", { { "phaser_on", 1 } }, {}, { -18.06, { -15.24, -17.76, -200.0 }, { 6022, 6325, 0 }, -2.46, 439.71 } },
        { "Init--chorus-default", { { "chorus_on", 1 } }, {}, { -13.97, { -10.66, -15.43, -140.03 }, { 4954, 5249, 3739 }, -2.52, 440.00 }, kChorusComb },
        { "Init--chorus-4voices-wet-1", { { "chorus_on", 1 }, { "chorus_dry_wet", 1 } }, {}, { -12.59, { -9.46, -13.90, -139.26 }, { 5121, 5225, 3621 }, -2.56, 219.83 } },
        { "Init--chorus-mod-depth-0.305-osc-level-0.375", { { "chorus_on", 1 }, { "chorus_mod_depth", 0.305 }, { "osc_1_level", 0.375 } }, {}, { -24.62, { -21.10, -26.17, -140.92 }, { 4945, 5033, 3547 }, -2.70, 219.82 } },
        { "Init--osc-level-lfo-past-top", { { "macro_control_1", 1 }, { "modulation_1_amount", 1 }, { "osc_1_level", 0.64 }, { "volume", 3000 } },
          lfoOnLevel, { -23.63, { -20.52, -22.79, -200.0 }, { 4303, 4412, 0 }, -2.58, 219.83 } },
        { "Init--osc-level-lfo-past-top-macro-offset",
          { { "macro_control_1", 1 }, { "modulation_1_amount", 1 }, { "modulation_2_amount", -0.643 }, { "osc_1_level", 0.64 }, { "volume", 3000 } },
          lfoAndMacroOnLevel, { -34.40, { -31.30, -33.26, -200.0 }, { 4296, 4410, 0 }, -2.59, 219.85 } },
        { "Init--osc-level-negative-offset-below-zero",
          { { "macro_control_1", 1 }, { "modulation_1_amount", 0.9 }, { "modulation_2_amount", -0.4 }, { "osc_1_level", 0 } }, lfoAndMacroOnLevel, { -32.74, { -29.65, -31.54, -200.0 }, { 4278, 4407, 0 }, -2.60, 219.88 } },
        { "Init--transpose-bipolar-macro-0.75", { { "macro_control_1", 0.75 }, { "modulation_1_amount", 0.25 }, { "modulation_1_bipolar", 1 } },
          routes ({ { "macro_control_1", "osc_1_transpose" } }), { -16.19, { -13.12, -16.18, -200.0 }, { 4643, 4705, 0 }, -1.59, 311.04 } },
        { "Init--lfo1-keytrack-to-osc-level", { { "lfo_1_keytrack_transpose", -38 }, { "lfo_1_sync", 4 }, { "modulation_1_amount", 0.7 }, { "osc_1_level", 0 } },
          lfoOnLevel, { -24.22, { -21.17, -24.15, -200.0 }, { 4296, 4327, 0 }, -2.69, 220.70 }, kSameWithTail, false },
        { "Init--lfo1-keytrack-to-osc1-transpose-0.1", { { "lfo_1_sync", 4 }, { "modulation_1_amount", 0.1 } }, lfoOnTranspose, { -15.85, { -12.89, -16.06, -200.0 }, { 4765, 4767, 0 }, -2.15, 291.83 }, kSameWithTail, false },
        { "Init--lfo1-dotted-eighth-to-osc1-transpose-0.125", { { "lfo_1_sync", 2 }, { "lfo_1_tempo", 9 }, { "modulation_1_amount", 0.125 } },
          lfoOnTranspose, { -16.17, { -13.12, -16.12, -200.0 }, { 4768, 4782, 0 }, -1.82, 237.56 } },
        { "Init--dist-linearfold-drive-4.14", dist (2, 4.14029598236084), {}, { -16.82, { -13.82, -16.79, -200.0 }, { 5013, 4940, 0 }, -2.18, 219.83 }, kSameWithTail, false },
        { "Init--dist-sinfold-drive-neg14.4-env2-0.185",
          with (dist (3, -14.4), { { "env_2_attack", 0 }, { "env_2_decay", 1.25 }, { "env_2_sustain", 0 }, { "modulation_1_amount", 0.185 } }),
          routes ({ { "env_2", "distortion_drive" } }), { -21.87, { -17.08, -25.50, -200.0 }, { 4338, 4410, 0 }, -2.63, 219.83 }, kSameWithTail, false },
        { "Init--dist-bitcrush-drive-neg30", dist (4, -30), {}, { -16.15, { -13.02, -16.22, -200.0 }, { 4309, 4407, 0 }, -2.58, 219.83 }, kSameWithTail, false },
        { "Init--dist-bitcrush-drive-neg30-osc-level-0.2", with (dist (4, -30), { { "osc_1_level", 0.2 } }), {}, { -39.12, { -35.98, -39.18, -200.0 }, { 4309, 4407, 0 }, -2.58, 219.83 }, kSameWithTail, false },
        { "Init--comp-multi-default-osc-level-0.3", multiband, {}, { -24.14, { -21.04, -24.34, -200.0 }, { 5744, 5872, 0 }, -1.94, 219.83 }, kSameWithTail, false },
        { "Init--comp-multi-attack-0.66-osc-level-0.3", with (multiband, { { "compressor_attack", 0.66 } }), {}, { -22.83, { -19.76, -22.93, -200.0 }, { 6214, 6275, 0 }, -1.53, 219.83 }, kSameWithTail, false },
        { "Init--noise-level-0.354-fxfilter-analog-band-12db-res-0.5", with (noise, fxBand (0)), {}, { -43.38, { -40.44, -43.43, -200.0 }, { 3686, 3702, 0 }, -2.24, 265.30 }, kNoise, false },
        { "Init--noise-level-0.354-fxfilter-ladder-band-12db-res-0.5", with (noise, fxBand (2)), {}, { -39.17, { -36.25, -39.20, -200.0 }, { 4509, 4527, 0 }, -1.10, 261.32 }, kNoise, false },
        { "Init--filter1-analog-style2-blend1-res-0.672", filter1 (0, 2, 1, 0.6721311807632446, 85.453369140625), {}, { -21.32, { -18.17, -21.45, -200.0 }, { 4804, 4949, 0 }, -2.80, 219.83 } },
        { "Init--ladder-24db-blend-0.4765-res-0", filter1 (2, 1, 0.4765, 0, 60), {}, { -27.68, { -24.63, -27.73, -200.0 }, { 280, 279, 0 }, -12.75, 219.83 } },
        { "Init--ladder-24db-blend-0.4765-res-0.2", filter1 (2, 1, 0.4765, 0.2, 60), {}, { -24.75, { -21.75, -24.77, -200.0 }, { 266, 266, 0 }, -13.15, 219.83 } },
        { "Init--ladder-24db-band-res-0.2", filter1 (2, 1, 1, 0.2, 60), {}, { -28.06, { -25.00, -28.12, -200.0 }, { 374, 380, 0 }, -11.16, 219.83 } },
        { "Init--filter1-analog-24db-cutoff-60", { { "filter_1_on", 1 }, { "filter_1_model", 0 }, { "filter_1_style", 1 }, { "filter_1_resonance", 0 }, { "filter_1_cutoff", 60 } },
          {}, { -20.87, { -17.86, -20.89, -200.0 }, { 202, 201, 0 }, -22.59, 219.83 } },
        { "Init--filter1-dirty-24db-cutoff-60", { { "filter_1_on", 1 }, { "filter_1_model", 1 }, { "filter_1_style", 1 }, { "filter_1_resonance", 0 }, { "filter_1_cutoff", 60 } },
          {}, { -23.53, { -20.52, -23.55, -200.0 }, { 199, 197, 0 }, -21.53, 219.83 } },
        { "Init--stereo-routing-0.335-osc-level-0.375", { { "stereo_routing", 0.335 }, { "osc_1_level", 0.375 } }, {}, { -25.49, { -22.36, -25.56, -200.0 }, { 4309, 4407, 0 }, -2.58, 219.83 } },
        { "Init--unison-3", { { "osc_1_unison_voices", 3 } }, {}, { -15.93, { -12.91, -15.77, -200.0 }, { 4595, 4602, 0 }, -2.64, 220.06 }, kSameWithTail, false, kUnisonDraws },
        { "Init--unison-5-detune-2.173-blend-0.8", { { "osc_1_unison_voices", 5 }, { "osc_1_unison_detune", 2.173 }, { "osc_1_unison_blend", 0.8 } }, {},
          { -15.65, { -12.40, -15.41, -200.0 }, { 4923, 5055, 0 }, -2.64, 219.70 }, kSameWithTail, false, kUnisonDraws },
    };
    return list;
}

/** Vital's renders of Init over the ranges of the import's laws (in "variants4/"): unison over
    voices and detune, the chorus's mix stored and routed and its depth, the dirty filter over
    cutoff and resonance, and stereo routing. */
const std::vector<ModuleVariant>& moduleVariants4()
{
    static const std::vector<ModuleVariant> list {
        { "Init--unison-2-detune-1.0-osc-level-0.5",
          { { "osc_1_unison_voices", 2 }, { "osc_1_unison_detune", 1 }, { "osc_1_unison_blend", 0.8 }, { "osc_1_level", 0.5 } },
          {}, { -23.01, { -19.97, -22.91, -200.00 }, { 4731, 5149, 0 }, -2.47, 219.83 }, kSameWithTail, false, kUnisonDraws },
        { "Init--unison-2-detune-2.47-osc-level-0.5",
          { { "osc_1_unison_voices", 2 }, { "osc_1_unison_detune", 2.47 }, { "osc_1_unison_blend", 0.8 }, { "osc_1_level", 0.5 } },
          {}, { -23.00, { -19.97, -22.90, -200.00 }, { 4573, 4581, 0 }, -2.62, 219.85 }, kSameWithTail, false, kUnisonDraws },
        { "Init--unison-2-detune-4.47-osc-level-0.5",
          { { "osc_1_unison_voices", 2 }, { "osc_1_unison_detune", 4.47 }, { "osc_1_unison_blend", 0.8 }, { "osc_1_level", 0.5 } },
          {}, { -23.01, { -19.97, -22.92, -200.00 }, { 4421, 4380, 0 }, -2.66, 219.87 }, kSameWithTail, false, kUnisonDraws },
        { "Init--unison-3-detune-1.0-osc-level-0.5",
          { { "osc_1_unison_voices", 3 }, { "osc_1_unison_detune", 1 }, { "osc_1_unison_blend", 0.8 }, { "osc_1_level", 0.5 } },
          {}, { -23.01, { -20.39, -22.55, -200.00 }, { 4914, 4751, 0 }, -2.70, 219.68 }, kSameWithTail, false, kUnisonDraws },
        { "Init--unison-3-detune-2.47-osc-level-0.5",
          { { "osc_1_unison_voices", 3 }, { "osc_1_unison_detune", 2.47 }, { "osc_1_unison_blend", 0.8 }, { "osc_1_level", 0.5 } },
          {}, { -22.98, { -19.86, -22.80, -200.00 }, { 4717, 4698, 0 }, -2.64, 219.66 }, kSameWithTail, false, kUnisonDraws },
        { "Init--unison-3-detune-4.47-osc-level-0.5",
          { { "osc_1_unison_voices", 3 }, { "osc_1_unison_detune", 4.47 }, { "osc_1_unison_blend", 0.8 }, { "osc_1_level", 0.5 } },
          {}, { -22.97, { -19.98, -23.04, -200.00 }, { 4507, 4498, 0 }, -2.65, 220.15 }, kSameWithTail, false, kUnisonDraws },
        { "Init--unison-4-detune-1.0-osc-level-0.5",
          { { "osc_1_unison_voices", 4 }, { "osc_1_unison_detune", 1 }, { "osc_1_unison_blend", 0.8 }, { "osc_1_level", 0.5 } },
          {}, { -23.29, { -20.58, -22.80, -200.00 }, { 5020, 4735, 0 }, -2.59, 219.61 }, kSameWithTail, false, kUnisonDraws },
        { "Init--unison-4-detune-2.47-osc-level-0.5",
          { { "osc_1_unison_voices", 4 }, { "osc_1_unison_detune", 2.47 }, { "osc_1_unison_blend", 0.8 }, { "osc_1_level", 0.5 } },
          {}, { -22.87, { -19.77, -22.36, -200.00 }, { 4784, 4723, 0 }, -2.69, 219.87 }, kSameWithTail, false, kUnisonDraws },
        { "Init--unison-4-detune-4.47-osc-level-0.5",
          { { "osc_1_unison_voices", 4 }, { "osc_1_unison_detune", 4.47 }, { "osc_1_unison_blend", 0.8 }, { "osc_1_level", 0.5 } },
          {}, { -22.88, { -19.89, -22.78, -200.00 }, { 4570, 4518, 0 }, -2.69, 220.13 }, kSameWithTail, false, kUnisonDraws },
        { "Init--unison-5-detune-1.0-osc-level-0.5",
          { { "osc_1_unison_voices", 5 }, { "osc_1_unison_detune", 1 }, { "osc_1_unison_blend", 0.8 }, { "osc_1_level", 0.5 } },
          {}, { -22.68, { -19.42, -23.14, -200.00 }, { 4999, 5029, 0 }, -2.34, 219.81 }, kSameWithTail, false, kUnisonDraws },
        { "Init--unison-5-detune-2.47-osc-level-0.5",
          { { "osc_1_unison_voices", 5 }, { "osc_1_unison_detune", 2.47 }, { "osc_1_unison_blend", 0.8 }, { "osc_1_level", 0.5 } },
          {}, { -22.78, { -19.68, -23.08, -200.00 }, { 4886, 4974, 0 }, -2.62, 219.78 }, kSameWithTail, false, kUnisonDraws },
        { "Init--unison-5-detune-4.47-osc-level-0.5",
          { { "osc_1_unison_voices", 5 }, { "osc_1_unison_detune", 4.47 }, { "osc_1_unison_blend", 0.8 }, { "osc_1_level", 0.5 } },
          {}, { -22.74, { -19.68, -22.61, -200.00 }, { 4616, 4601, 0 }, -2.64, 219.66 }, kSameWithTail, false, kUnisonDraws },
        { "Init--unison-7-detune-1.0-osc-level-0.5",
          { { "osc_1_unison_voices", 7 }, { "osc_1_unison_detune", 1 }, { "osc_1_unison_blend", 0.8 }, { "osc_1_level", 0.5 } },
          {}, { -23.44, { -20.91, -22.71, -200.00 }, { 5233, 5280, 0 }, -1.79, 879.99 }, kUnisonDrawNote, false, kUnisonDraws },
        { "Init--unison-7-detune-2.47-osc-level-0.5",
          { { "osc_1_unison_voices", 7 }, { "osc_1_unison_detune", 2.47 }, { "osc_1_unison_blend", 0.8 }, { "osc_1_level", 0.5 } },
          {}, { -22.75, { -19.68, -23.19, -200.00 }, { 5129, 5211, 0 }, -2.71, 219.74 }, kSameWithTail, false, kUnisonDraws },
        { "Init--unison-7-detune-4.47-osc-level-0.5",
          { { "osc_1_unison_voices", 7 }, { "osc_1_unison_detune", 4.47 }, { "osc_1_unison_blend", 0.8 }, { "osc_1_level", 0.5 } },
          {}, { -22.76, { -19.73, -22.80, -200.00 }, { 4695, 4689, 0 }, -2.67, 219.87 }, kSameWithTail, false, kUnisonDraws },
        { "Init--unison-8-detune-1.0-osc-level-0.5",
          { { "osc_1_unison_voices", 8 }, { "osc_1_unison_detune", 1 }, { "osc_1_unison_blend", 0.8 }, { "osc_1_level", 0.5 } },
          {}, { -23.79, { -21.24, -22.99, -200.00 }, { 5265, 5091, 0 }, -1.95, 219.80 }, kSameWithTail, false, kUnisonDraws },
        { "Init--unison-8-detune-2.47-osc-level-0.5",
          { { "osc_1_unison_voices", 8 }, { "osc_1_unison_detune", 2.47 }, { "osc_1_unison_blend", 0.8 }, { "osc_1_level", 0.5 } },
          {}, { -22.86, { -19.89, -23.16, -200.00 }, { 5147, 5129, 0 }, -2.70, 219.74 }, kSameWithTail, false, kUnisonDraws },
        { "Init--unison-8-detune-4.47-osc-level-0.5",
          { { "osc_1_unison_voices", 8 }, { "osc_1_unison_detune", 4.47 }, { "osc_1_unison_blend", 0.8 }, { "osc_1_level", 0.5 } },
          {}, { -22.71, { -19.74, -22.53, -200.00 }, { 4693, 4641, 0 }, -2.71, 219.89 }, kSameWithTail, false, kUnisonDraws },
        { "Init--unison-12-detune-1.0-osc-level-0.5",
          { { "osc_1_unison_voices", 12 }, { "osc_1_unison_detune", 1 }, { "osc_1_unison_blend", 0.8 }, { "osc_1_level", 0.5 } },
          {}, { -23.58, { -20.46, -23.60, -200.00 }, { 4751, 4954, 0 }, -2.67, 219.83 }, kSameWithTail, false, kUnisonDraws },
        { "Init--unison-12-detune-2.47-osc-level-0.5",
          { { "osc_1_unison_voices", 12 }, { "osc_1_unison_detune", 2.47 }, { "osc_1_unison_blend", 0.8 }, { "osc_1_level", 0.5 } },
          {}, { -22.92, { -20.13, -22.92, -200.00 }, { 5345, 5129, 0 }, -2.63, 219.80 }, kSameWithTail, false, kUnisonDraws },
        { "Init--unison-12-detune-4.47-osc-level-0.5",
          { { "osc_1_unison_voices", 12 }, { "osc_1_unison_detune", 4.47 }, { "osc_1_unison_blend", 0.8 }, { "osc_1_level", 0.5 } },
          {}, { -22.72, { -19.69, -22.66, -200.00 }, { 4795, 4857, 0 }, -2.72, 220.09 }, kSameWithTail, false, kUnisonDraws },
        { "Init--unison-16-detune-1.0-osc-level-0.5",
          { { "osc_1_unison_voices", 16 }, { "osc_1_unison_detune", 1 }, { "osc_1_unison_blend", 0.8 }, { "osc_1_level", 0.5 } },
          {}, { -23.61, { -20.83, -23.30, -200.00 }, { 4855, 4762, 0 }, -2.73, 219.95 }, kSameWithTail, false, kUnisonDraws },
        { "Init--unison-16-detune-2.47-osc-level-0.5",
          { { "osc_1_unison_voices", 16 }, { "osc_1_unison_detune", 2.47 }, { "osc_1_unison_blend", 0.8 }, { "osc_1_level", 0.5 } },
          {}, { -22.90, { -20.09, -22.05, -200.00 }, { 5173, 4848, 0 }, -2.79, 220.01 }, kSameWithTail, false, kUnisonDraws },
        { "Init--unison-16-detune-4.47-osc-level-0.5",
          { { "osc_1_unison_voices", 16 }, { "osc_1_unison_detune", 4.47 }, { "osc_1_unison_blend", 0.8 }, { "osc_1_level", 0.5 } },
          {}, { -22.78, { -19.95, -22.49, -200.00 }, { 4858, 4713, 0 }, -2.74, 219.75 }, kSameWithTail, false, kUnisonDraws },
        { "Init--unison-7-detune-2.47-blend-0.3-osc-level-0.5",
          { { "osc_1_unison_voices", 7 }, { "osc_1_unison_detune", 2.47 }, { "osc_1_unison_blend", 0.3 }, { "osc_1_level", 0.5 } },
          {}, { -23.02, { -20.06, -23.24, -200.00 }, { 4849, 4878, 0 }, -2.62, 219.80 }, kSameWithTail, false, kUnisonDraws },
        { "Init--unison-7-detune-2.47-blend-1.0-osc-level-0.5",
          { { "osc_1_unison_voices", 7 }, { "osc_1_unison_detune", 2.47 }, { "osc_1_unison_blend", 1 }, { "osc_1_level", 0.5 } },
          {}, { -22.71, { -19.59, -23.18, -200.00 }, { 5134, 5248, 0 }, -2.73, 219.73 }, kSameWithTail, false, kUnisonDraws },
        { "Init--unison-5-detune-2.47-power-0.0-osc-level-0.5",
          { { "osc_1_unison_voices", 5 }, { "osc_1_unison_detune", 2.47 }, { "osc_1_unison_blend", 0.8 }, { "osc_1_detune_power", 0 }, { "osc_1_level", 0.5 } },
          {}, { -22.67, { -19.69, -22.61, -200.00 }, { 4960, 5029, 0 }, -2.67, 219.82 }, kSameWithTail, false, kUnisonDraws },
        { "Init--unison-5-detune-2.47-power-3.0-osc-level-0.5",
          { { "osc_1_unison_voices", 5 }, { "osc_1_unison_detune", 2.47 }, { "osc_1_unison_blend", 0.8 }, { "osc_1_detune_power", 3 }, { "osc_1_level", 0.5 } },
          {}, { -22.69, { -19.74, -22.60, -200.00 }, { 4890, 4986, 0 }, -2.65, 219.78 }, kSameWithTail, false, kUnisonDraws },
        { "Init--unison-7-detune-2.47-spread-0-osc-level-0.5",
          { { "osc_1_unison_voices", 7 }, { "osc_1_unison_detune", 2.47 }, { "osc_1_unison_blend", 0.8 }, { "osc_1_stereo_spread", 0 }, { "osc_1_level", 0.5 } },
          {}, { -21.85, { -19.08, -22.74, -200.00 }, { 5129, 5211, 0 }, -2.71, 219.74 }, kSameWithTail, false, kUnisonDraws },
        { "Init--chorus-wet-0.25",
          { { "chorus_on", 1 }, { "chorus_dry_wet", 0.25 } },
          {}, { -15.39, { -12.08, -16.26, -140.86 }, { 4708, 4897, 3754 }, -2.54, 219.90 }, kSameWithTail, true },
        { "Init--chorus-wet-0.59",
          { { "chorus_on", 1 }, { "chorus_dry_wet", 0.59 } },
          {}, { -13.52, { -10.24, -15.07, -139.74 }, { 5004, 5304, 3660 }, -2.53, 219.94 }, kSameWithTail, true },
        { "Init--chorus-wet-0-macro-0.25",
          { { "chorus_on", 1 }, { "chorus_dry_wet", 0 }, { "macro_control_1", 0.25 }, { "modulation_1_amount", 1 } },
          routes ({ { "macro_control_1", "chorus_dry_wet" } }), { -15.39, { -12.08, -16.26, -140.86 }, { 4708, 4897, 3754 }, -2.54, 219.90 }, kSameWithTail, true },
        { "Init--chorus-wet-0-macro-0.59",
          { { "chorus_on", 1 }, { "chorus_dry_wet", 0 }, { "macro_control_1", 0.59 }, { "modulation_1_amount", 1 } },
          routes ({ { "macro_control_1", "chorus_dry_wet" } }), { -13.52, { -10.24, -15.07, -139.74 }, { 5004, 5304, 3660 }, -2.53, 219.94 }, kSameWithTail, true },
        { "Init--chorus-wet-0-macro-1.0",
          { { "chorus_on", 1 }, { "chorus_dry_wet", 0 }, { "macro_control_1", 1 }, { "modulation_1_amount", 1 } },
          routes ({ { "macro_control_1", "chorus_dry_wet" } }), { -12.59, { -9.46, -13.90, -139.26 }, { 5121, 5225, 3621 }, -2.56, 219.83 }, kSameWithTail, true },
        { "Init--chorus-wet-0.25-macro-0.5-amount-0.5",
          { { "chorus_on", 1 }, { "chorus_dry_wet", 0.25 }, { "macro_control_1", 0.5 }, { "modulation_1_amount", 0.5 } },
          routes ({ { "macro_control_1", "chorus_dry_wet" } }), { -13.97, { -10.66, -15.43, -140.03 }, { 4954, 5249, 3741 }, -2.52, 440.00 }, kChorusComb, true },
        { "Init--chorus-mod-depth-0.0",
          { { "chorus_on", 1 }, { "chorus_mod_depth", 0 } },
          {}, { -18.48, { -15.38, -18.55, -136.47 }, { 5040, 5098, 3275 }, -1.02, 1099.88 }, kSameWithTail, true },
        { "Init--chorus-mod-depth-1.0",
          { { "chorus_on", 1 }, { "chorus_mod_depth", 1 } },
          {}, { -14.30, { -11.04, -13.86, -141.23 }, { 4650, 4749, 5940 }, -2.58, 219.77 }, kSameWithTail, true },
        { "Init--filter1-dirty-24db-cutoff-36-res-0.0",
          { { "filter_1_on", 1 }, { "filter_1_model", 1 }, { "filter_1_style", 1 }, { "filter_1_blend", 0 }, { "filter_1_cutoff", 36 }, { "filter_1_resonance", 0 } },
          {}, { -49.77, { -46.72, -49.80, -200.00 }, { 160, 159, 0 }, -20.99, 219.83 }, kSameWithTail, true },
        { "Init--filter1-dirty-24db-cutoff-36-res-0.3",
          { { "filter_1_on", 1 }, { "filter_1_model", 1 }, { "filter_1_style", 1 }, { "filter_1_blend", 0 }, { "filter_1_cutoff", 36 }, { "filter_1_resonance", 0.3 } },
          {}, { -50.43, { -47.35, -50.48, -200.00 }, { 155, 156, 0 }, -20.81, 219.83 }, kSameWithTail, true },
        { "Init--filter1-dirty-24db-cutoff-36-res-0.6",
          { { "filter_1_on", 1 }, { "filter_1_model", 1 }, { "filter_1_style", 1 }, { "filter_1_blend", 0 }, { "filter_1_cutoff", 36 }, { "filter_1_resonance", 0.6 } },
          {}, { -51.98, { -48.83, -52.11, -200.00 }, { 151, 156, 0 }, -20.50, 219.83 }, kSameWithTail, true },
        { "Init--filter1-dirty-24db-cutoff-48-res-0.0",
          { { "filter_1_on", 1 }, { "filter_1_model", 1 }, { "filter_1_style", 1 }, { "filter_1_blend", 0 }, { "filter_1_cutoff", 48 }, { "filter_1_resonance", 0 } },
          {}, { -33.01, { -30.00, -33.01, -200.00 }, { 171, 171, 0 }, -22.82, 219.83 }, kSameWithTail, true },
        { "Init--filter1-dirty-24db-cutoff-48-res-0.3",
          { { "filter_1_on", 1 }, { "filter_1_model", 1 }, { "filter_1_style", 1 }, { "filter_1_blend", 0 }, { "filter_1_cutoff", 48 }, { "filter_1_resonance", 0.3 } },
          {}, { -29.45, { -26.45, -29.43, -200.00 }, { 161, 163, 0 }, -23.61, 219.83 }, kSameWithTail, true },
        { "Init--filter1-dirty-24db-cutoff-48-res-0.6",
          { { "filter_1_on", 1 }, { "filter_1_model", 1 }, { "filter_1_style", 1 }, { "filter_1_blend", 0 }, { "filter_1_cutoff", 48 }, { "filter_1_resonance", 0.6 } },
          {}, { -25.94, { -22.96, -25.89, -200.00 }, { 155, 157, 0 }, -24.44, 219.83 }, kSameWithTail, true },
        { "Init--filter1-dirty-24db-cutoff-72-res-0.0",
          { { "filter_1_on", 1 }, { "filter_1_model", 1 }, { "filter_1_style", 1 }, { "filter_1_blend", 0 }, { "filter_1_cutoff", 72 }, { "filter_1_resonance", 0 } },
          {}, { -19.42, { -16.35, -19.49, -200.00 }, { 259, 256, 0 }, -18.09, 219.83 }, kSameWithTail, true },
        { "Init--filter1-dirty-24db-cutoff-72-res-0.3",
          { { "filter_1_on", 1 }, { "filter_1_model", 1 }, { "filter_1_style", 1 }, { "filter_1_blend", 0 }, { "filter_1_cutoff", 72 }, { "filter_1_resonance", 0.3 } },
          {}, { -20.89, { -17.73, -21.06, -200.00 }, { 301, 299, 0 }, -18.12, 219.83 }, kSameWithTail, true },
        { "Init--filter1-dirty-24db-cutoff-72-res-0.6",
          { { "filter_1_on", 1 }, { "filter_1_model", 1 }, { "filter_1_style", 1 }, { "filter_1_blend", 0 }, { "filter_1_cutoff", 72 }, { "filter_1_resonance", 0.6 } },
          {}, { -22.09, { -18.82, -22.42, -200.00 }, { 338, 337, 0 }, -17.89, 219.83 }, kSameWithTail, true },
        { "Init--filter1-dirty-24db-cutoff-96-res-0.0",
          { { "filter_1_on", 1 }, { "filter_1_model", 1 }, { "filter_1_style", 1 }, { "filter_1_blend", 0 }, { "filter_1_cutoff", 96 }, { "filter_1_resonance", 0 } },
          {}, { -16.80, { -13.67, -16.89, -200.00 }, { 600, 615, 0 }, -9.48, 219.83 }, kSameWithTail, true },
        { "Init--filter1-dirty-24db-cutoff-96-res-0.3",
          { { "filter_1_on", 1 }, { "filter_1_model", 1 }, { "filter_1_style", 1 }, { "filter_1_blend", 0 }, { "filter_1_cutoff", 96 }, { "filter_1_resonance", 0.3 } },
          {}, { -19.50, { -16.37, -19.58, -200.00 }, { 781, 801, 0 }, -7.59, 219.83 }, kSameWithTail, true },
        { "Init--filter1-dirty-24db-cutoff-96-res-0.6",
          { { "filter_1_on", 1 }, { "filter_1_model", 1 }, { "filter_1_style", 1 }, { "filter_1_blend", 0 }, { "filter_1_cutoff", 96 }, { "filter_1_resonance", 0.6 } },
          {}, { -21.41, { -18.27, -21.48, -200.00 }, { 900, 921, 0 }, -6.87, 219.83 }, kSameWithTail, true },
        { "Init--filter1-dirty-12db-cutoff-48-res-0.3",
          { { "filter_1_on", 1 }, { "filter_1_model", 1 }, { "filter_1_style", 0 }, { "filter_1_blend", 0 }, { "filter_1_cutoff", 48 }, { "filter_1_resonance", 0.3 } },
          {}, { -22.98, { -19.97, -22.97, -200.00 }, { 206, 205, 0 }, -14.65, 219.83 }, kSameWithTail, true },
        { "Init--filter1-dirty-12db-cutoff-84-res-0.3",
          { { "filter_1_on", 1 }, { "filter_1_model", 1 }, { "filter_1_style", 0 }, { "filter_1_blend", 0 }, { "filter_1_cutoff", 84 }, { "filter_1_resonance", 0.3 } },
          {}, { -19.46, { -16.33, -19.51, -200.00 }, { 675, 694, 0 }, -8.16, 219.83 }, kSameWithTail, true },
        { "Init--filter1-dirty-24db-cutoff-48-res-0.3-osc-level-0.375",
          { { "filter_1_on", 1 }, { "filter_1_model", 1 }, { "filter_1_style", 1 }, { "filter_1_blend", 0 }, { "filter_1_cutoff", 48 }, { "filter_1_resonance", 0.3 }, { "osc_1_level", 0.375 } },
          {}, { -41.26, { -38.26, -41.24, -200.00 }, { 161, 161, 0 }, -22.30, 219.83 }, kSameWithTail, true },
        { "Init--filter1-analog-24db-cutoff-48-res-0.3",
          { { "filter_1_on", 1 }, { "filter_1_model", 0 }, { "filter_1_style", 1 }, { "filter_1_blend", 0 }, { "filter_1_cutoff", 48 }, { "filter_1_resonance", 0.3 } },
          {}, { -26.21, { -23.22, -26.18, -200.00 }, { 159, 158, 0 }, -24.38, 219.83 }, kSameWithTail, true },
        { "Init--filter1-analog-24db-cutoff-36-res-0.0",
          { { "filter_1_on", 1 }, { "filter_1_model", 0 }, { "filter_1_style", 1 }, { "filter_1_blend", 0 }, { "filter_1_cutoff", 36 }, { "filter_1_resonance", 0 } },
          {}, { -48.14, { -45.07, -48.18, -200.00 }, { 156, 156, 0 }, -21.22, 219.83 }, kSameWithTail, true },
        { "Init--stereo-routing-0.0-unison-3-osc-level-0.5",
          { { "stereo_routing", 0 }, { "osc_1_unison_voices", 3 }, { "osc_1_unison_detune", 2.47 }, { "osc_1_unison_blend", 0.8 }, { "osc_1_level", 0.5 } },
          {}, { -21.45, { -18.22, -21.27, -200.00 }, { 4717, 4698, 0 }, -2.64, 219.66 }, kSameWithTail, false, kUnisonDraws },
        { "Init--stereo-routing-0.2-unison-3-osc-level-0.5",
          { { "stereo_routing", 0.2 }, { "osc_1_unison_voices", 3 }, { "osc_1_unison_detune", 2.47 }, { "osc_1_unison_blend", 0.8 }, { "osc_1_level", 0.5 } },
          {}, { -21.51, { -18.29, -21.33, -200.00 }, { 4717, 4698, 0 }, -2.64, 219.66 }, kSameWithTail, false, kUnisonDraws },
        { "Init--stereo-routing-0.405-unison-3-osc-level-0.5",
          { { "stereo_routing", 0.405 }, { "osc_1_unison_voices", 3 }, { "osc_1_unison_detune", 2.47 }, { "osc_1_unison_blend", 0.8 }, { "osc_1_level", 0.5 } },
          {}, { -21.71, { -18.50, -21.53, -200.00 }, { 4717, 4698, 0 }, -2.64, 219.66 }, kSameWithTail, false, kUnisonDraws },
        { "Init--stereo-routing-0.7-unison-3-osc-level-0.5",
          { { "stereo_routing", 0.7 }, { "osc_1_unison_voices", 3 }, { "osc_1_unison_detune", 2.47 }, { "osc_1_unison_blend", 0.8 }, { "osc_1_level", 0.5 } },
          {}, { -22.22, { -19.04, -22.04, -200.00 }, { 4717, 4698, 0 }, -2.64, 219.66 }, kSameWithTail, false, kUnisonDraws },
        { "Init--stereo-routing-0.405-chorus",
          { { "stereo_routing", 0.405 }, { "chorus_on", 1 } },
          {}, { -13.11, { -10.08, -14.62, -139.36 }, { 4954, 5249, 3438 }, -2.52, 440.00 }, kChorusComb, true },
    };
    return list;
}

/** Vital's renders of routes on filter 1's cutoff (in "variants5/"): a macro route's power from -10
    to 10 at three macro positions (Vital bends a route up for a positive power), and an LFO's route
    with two macros on its amount at six positions of theirs (Vital clamps the amount with what they
    add). */
const std::vector<ModuleVariant>& moduleVariants5()
{
    using S = std::vector<std::pair<const char*, double>>;
    const auto powered = [] (double power, double macro) {
        return S { { "filter_1_on", 1 }, { "filter_1_cutoff", 40 }, { "filter_1_resonance", 0.2 }, { "macro_control_1", macro },
                   { "modulation_1_amount", 0.5 }, { "modulation_1_power", power } };
    };
    const auto macroOnCutoff = routes ({ { "macro_control_1", "filter_1_cutoff" } });
    // The analog low pass at resonance 0.2 plays up to 2.5 dB over Vital's with its cutoff between
    // notes 50 and 80, with the route straight as well as bent (its centroid agrees).
    constexpr Limits kLowCutoff { 2.6, 2.6, 2.6, kOpen };
    // Both macros up take the route's amount past Vital's largest, which Vital holds there: the own
    // routes, each playing its macro as it plays alone, play on (the import notes it), up to 0.4
    // octave brighter.
    constexpr Limits kTogether { 2.6, 2.6, 2.6, kOpen, 0.45 };

    const auto twoMacros = [] (double one, double two) {
        return S { { "filter_1_on", 1 }, { "filter_1_cutoff", 40 }, { "filter_1_resonance", 0.2 }, { "macro_control_1", one },
                   { "macro_control_2", two }, { "modulation_1_amount", 0.4 }, { "modulation_2_amount", 0.5 }, { "modulation_3_amount", 0.2 } };
    };
    const auto lfoOnCutoffTwoMacrosOnAmount = routes ({ { "lfo_1", "filter_1_cutoff" }, { "macro_control_1", "modulation_1_amount" },
                                                        { "macro_control_2", "modulation_1_amount" } });

    static const std::vector<ModuleVariant> list {
        { "Init--cutoff-route-0.4-two-macros-on-amount-0.0-0.0", twoMacros (0, 0), lfoOnCutoffTwoMacrosOnAmount,
          { -21.17, { -18.06, -20.80, -200.00 }, { 540, 618, 0 }, -8.63, 219.63 }, kLowCutoff },
        { "Init--cutoff-route-0.4-two-macros-on-amount-0.0-1.0", twoMacros (0, 1), lfoOnCutoffTwoMacrosOnAmount,
          { -20.18, { -17.07, -19.94, -200.00 }, { 2623, 3118, 0 }, -3.53, 219.54 }, kLowCutoff },
        { "Init--cutoff-route-0.4-two-macros-on-amount-1.0-0.0", twoMacros (1, 0), lfoOnCutoffTwoMacrosOnAmount,
          { -19.99, { -16.88, -19.80, -200.00 }, { 3279, 3751, 0 }, -3.24, 219.56 }, kLowCutoff },
        { "Init--cutoff-route-0.4-two-macros-on-amount-0.5-0.5", twoMacros (0.5, 0.5), lfoOnCutoffTwoMacrosOnAmount,
          { -19.99, { -16.88, -19.80, -200.00 }, { 3279, 3751, 0 }, -3.24, 219.56 }, kTogether },
        { "Init--cutoff-route-0.4-two-macros-on-amount-1.0-1.0", twoMacros (1, 1), lfoOnCutoffTwoMacrosOnAmount,
          { -19.99, { -16.88, -19.80, -200.00 }, { 3279, 3751, 0 }, -3.24, 219.56 }, kTogether },
        { "Init--cutoff-route-0.4-two-macros-on-amount-0.25-0.75", twoMacros (0.25, 0.75), lfoOnCutoffTwoMacrosOnAmount,
          { -20.03, { -16.92, -19.82, -200.00 }, { 3171, 3663, 0 }, -3.29, 219.55 }, kLowCutoff },
        { "Init--cutoff-route-0.5-power--10-macro-0.25", powered (-10, 0.25), macroOnCutoff,
          { -32.15, { -29.12, -32.16, -200.00 }, { 209, 209, 0 }, -14.41, 219.83 }, kLowCutoff },
        { "Init--cutoff-route-0.5-power--10-macro-0.5", powered (-10, 0.5), macroOnCutoff,
          { -31.76, { -28.73, -31.76, -200.00 }, { 209, 209, 0 }, -14.41, 219.83 }, kLowCutoff },
        { "Init--cutoff-route-0.5-power--10-macro-0.75", powered (-10, 0.75), macroOnCutoff,
          { -27.34, { -24.32, -27.34, -200.00 }, { 212, 211, 0 }, -14.38, 219.83 }, kLowCutoff },
        { "Init--cutoff-route-0.5-power--5-macro-0.25", powered (-5, 0.25), macroOnCutoff,
          { -31.12, { -28.10, -31.13, -200.00 }, { 209, 209, 0 }, -14.41, 219.83 }, kLowCutoff },
        { "Init--cutoff-route-0.5-power--5-macro-0.5", powered (-5, 0.5), macroOnCutoff,
          { -27.67, { -24.65, -27.67, -200.00 }, { 211, 210, 0 }, -14.39, 219.83 }, kLowCutoff },
        { "Init--cutoff-route-0.5-power--5-macro-0.75", powered (-5, 0.75), macroOnCutoff,
          { -21.25, { -18.22, -21.28, -200.00 }, { 262, 260, 0 }, -13.25, 219.83 }, kLowCutoff },
        { "Init--cutoff-route-0.5-power--2-macro-0.25", powered (-2, 0.25), macroOnCutoff,
          { -26.35, { -23.33, -26.35, -200.00 }, { 213, 212, 0 }, -14.35, 219.83 }, kLowCutoff },
        { "Init--cutoff-route-0.5-power--2-macro-0.5", powered (-2, 0.5), macroOnCutoff,
          { -21.41, { -18.39, -21.44, -200.00 }, { 256, 255, 0 }, -13.38, 219.83 }, kLowCutoff },
        { "Init--cutoff-route-0.5-power--2-macro-0.75", powered (-2, 0.75), macroOnCutoff,
          { -20.03, { -16.85, -20.20, -200.00 }, { 455, 465, 0 }, -10.06, 219.83 }, kLowCutoff },
        { "Init--cutoff-route-0.5-power-0-macro-0.25", powered (0, 0.25), macroOnCutoff,
          { -21.69, { -18.67, -21.71, -200.00 }, { 248, 247, 0 }, -13.55, 219.83 }, kLowCutoff },
        { "Init--cutoff-route-0.5-power-0-macro-0.5", powered (0, 0.5), macroOnCutoff,
          { -20.15, { -16.96, -20.33, -200.00 }, { 411, 417, 0 }, -10.66, 219.83 }, kLowCutoff },
        { "Init--cutoff-route-0.5-power-0-macro-0.75", powered (0, 0.75), macroOnCutoff,
          { -19.61, { -16.48, -19.69, -200.00 }, { 747, 768, 0 }, -7.25, 219.83 }, kLowCutoff },
        { "Init--cutoff-route-0.5-power-2-macro-0.25", powered (2, 0.25), macroOnCutoff,
          { -20.26, { -17.10, -20.43, -200.00 }, { 371, 374, 0 }, -11.25, 219.83 }, kLowCutoff },
        { "Init--cutoff-route-0.5-power-2-macro-0.5", powered (2, 0.5), macroOnCutoff,
          { -19.64, { -16.50, -19.72, -200.00 }, { 713, 733, 0 }, -7.50, 219.83 }, kLowCutoff },
        { "Init--cutoff-route-0.5-power-2-macro-0.75", powered (2, 0.75), macroOnCutoff,
          { -19.48, { -16.34, -19.55, -200.00 }, { 1088, 1115, 0 }, -5.39, 219.83 }, kLowCutoff },
        { "Init--cutoff-route-0.5-power-5-macro-0.25", powered (5, 0.25), macroOnCutoff,
          { -19.65, { -16.51, -19.74, -200.00 }, { 690, 710, 0 }, -7.68, 219.83 }, kLowCutoff },
        { "Init--cutoff-route-0.5-power-5-macro-0.5", powered (5, 0.5), macroOnCutoff,
          { -19.46, { -16.33, -19.53, -200.00 }, { 1161, 1190, 0 }, -5.10, 219.83 }, kLowCutoff },
        { "Init--cutoff-route-0.5-power-5-macro-0.75", powered (5, 0.75), macroOnCutoff,
          { -19.43, { -16.29, -19.50, -200.00 }, { 1348, 1381, 0 }, -4.48, 219.83 }, kLowCutoff },
        { "Init--cutoff-route-0.5-power-10-macro-0.25", powered (10, 0.25), macroOnCutoff,
          { -19.46, { -16.33, -19.54, -200.00 }, { 1143, 1172, 0 }, -5.17, 219.83 }, kLowCutoff },
        { "Init--cutoff-route-0.5-power-10-macro-0.5", powered (10, 0.5), macroOnCutoff,
          { -19.42, { -16.29, -19.49, -200.00 }, { 1383, 1417, 0 }, -4.38, 219.83 }, kLowCutoff },
        { "Init--cutoff-route-0.5-power-10-macro-0.75", powered (10, 0.75), macroOnCutoff,
          { -19.42, { -16.28, -19.49, -200.00 }, { 1405, 1439, 0 }, -4.32, 219.83 }, kLowCutoff },
    };
    return list;
}

const ReferenceSound& referenceSound (const char* file)
{
    for (const auto& sound : referenceSounds())
        if (juce::String (sound.file) == file)
            return sound;
    ADD_FAILURE() << "no reference sound " << file;
    return referenceSounds().front();
}

/** The Nemra sound the reference file was exported from. */
Patch sourceSound (const ReferenceSound& sound)
{
    if (sound.category == nullptr)
        return makeInitPatch();
    FactoryLibrary library;
    sound.category (library);
    for (auto& preset : library)
        if (preset.name == sound.name)
            return preset.patch;
    ADD_FAILURE() << "no factory sound " << sound.name;
    return makeInitPatch();
}

/** The export of the sound as it was when Vital rendered it: the export then wrote the reverb's
    own mix percent over 100 as Vital's mix, its decay time through the reverb law of that time
    (its input low pass open and the main volume the sound's own),
    the delay's own mix percent over 100 and no delay filter, filter cutoffs and oscillator
    levels through the filter calibration and unison loudness of that time, a distortion's drive through the
    distortion law of that time, the unison's detune as sqrt (200) times the own one with Vital's
    default power and range and its blend as the own percent over 100, and every wavetable to be
    brought to full scale. */
/** The files were written when the export left a route's aux source out: a source on a route's
    amount goes, and the route plays the whole amount it swings to. */
void leaveAuxSourcesOut (juce::DynamicObject& settings)
{
    const auto* list = settings.getProperty ("modulations").getArray();
    if (list == nullptr)
        return;
    const auto key = [] (int k, const char* suffix) { return juce::Identifier ("modulation_" + juce::String (k) + "_" + suffix); };
    const char* const suffixes[] = { "amount", "bipolar", "power", "stereo", "bypass" };
    std::map<int, double> added;
    for (int i = 0; i < list->size(); ++i)
        if (const auto d = (*list)[i]["destination"].toString(); d.startsWith ("modulation_"))
            added[d.substring (11).getIntValue()] += 2.0 * (double) settings.getProperty (key (i + 1, "amount"));
    if (added.empty())
        return;

    juce::Array<juce::var> kept;
    std::vector<std::map<juce::String, juce::var>> values;
    for (int i = 0; i < list->size(); ++i)
    {
        if ((*list)[i]["destination"].toString().startsWith ("modulation_") || (*list)[i]["source"].toString().isEmpty())
            continue;
        kept.add ((*list)[i]);
        std::map<juce::String, juce::var> entry;
        for (const char* suffix : suffixes)
            entry[suffix] = settings.getProperty (key (i + 1, suffix));
        entry["amount"] = (double) entry["amount"] + added[i + 1];
        values.push_back (entry);
    }
    for (int k = 1; k <= 64; ++k)
        for (const char* suffix : suffixes)
        {
            const bool taken = k <= (int) values.size();
            settings.setProperty (key (k, suffix), taken ? values[(size_t) k - 1][suffix] : juce::var (0.0));
        }
    while (kept.size() < 64)
        kept.add (test::object ({ { "source", juce::String() }, { "destination", juce::String() } }));
    settings.setProperty ("modulations", kept);
}

juce::var renderedDocument (const ReferenceSound& sound, juce::StringArray& notes)
{
    const auto source = sourceSound (sound);
    auto document = vitalPresetDocument (source, notes);
    if (auto* settings = document["settings"].getDynamicObject())
    {
        for (int i = 0; i < 3; ++i)
            if (patchParam (source, ModuleType::osc, i, "enable") > 0.5f)
            {
                const auto prefix = "osc_" + juce::String (i + 1) + "_";
                settings->setProperty (prefix + "unison_detune", std::sqrt (200.0) * patchParam (source, ModuleType::osc, i, "uniDetune"));
                settings->setProperty (prefix + "unison_blend", 0.01 * patchParam (source, ModuleType::osc, i, "uniBlend"));
                settings->setProperty (prefix + "detune_power", 1.5);
                settings->setProperty (prefix + "detune_range", 2.0);
            }
        for (const auto& [key, value] : sound.rendered)
            settings->setProperty (key, value);
        leaveAuxSourcesOut (*settings);
        if (const auto* tables = settings->getProperty ("wavetables").getArray())
            for (const auto& table : *tables)
                if (auto* t = table.getDynamicObject())
                    t->setProperty ("full_normalize", true);
    }
    return document;
}

Patch importText (const juce::String& json)
{
    Patch p;
    juce::String error;
    EXPECT_TRUE (importVitalJson (json, "Reference", p, error)) << error;
    return p;
}

juce::File referenceFolder()
{
    const char* folder = std::getenv ("NEMRA_VITAL_REFERENCE");
    if (folder == nullptr || ! juce::File::isAbsolutePath (folder))
        return {};
    return juce::File (folder);
}

void printRow (const char* label, const Figures& n, const Figures& v)
{
    std::printf ("%-28s %+6.1f  %+6.1f %+6.1f %+6.1f  %7.1f/%-7.1f  %5.2f %5.2f %5.2f  %+5.1f\n", label,
                 n.chordDb - v.chordDb, n.quarterDb[0] - v.quarterDb[0], n.quarterDb[1] - v.quarterDb[1],
                 n.quarterDb[2] - v.quarterDb[2], n.noteHz, v.noteHz, n.centroidHz[0] / v.centroidHz[0],
                 n.centroidHz[1] / v.centroidHz[1], n.centroidHz[2] / v.centroidHz[2], n.tiltDb - v.tiltDb);
}

void printFigures (const char* label, const Figures& f)
{
    std::printf ("%-28s { %.2f, { %.2f, %.2f, %.2f }, { %.0f, %.0f, %.0f }, %.2f, %.2f }\n", label, f.chordDb,
                 f.quarterDb[0], f.quarterDb[1], f.quarterDb[2], f.centroidHz[0], f.centroidHz[1], f.centroidHz[2],
                 f.tiltDb, f.noteHz);
}

} // namespace

TEST (VitalReference, ImportedSoundsPlayLikeVital)
{
    const auto folder = referenceFolder();
    std::printf ("%-28s %6s  %6s %6s %6s  %15s  %17s  %5s\n", "sound (Nemra - Vital)", "chord", "first", "middle",
                 "last", "pitch N/V Hz", "centroid N/V", "tilt");

    const auto measureFlacs = [] (const juce::File& base) {
        return measure (decodeFlac (base.withFileExtension (".vital-chord.flac")), decodeFlac (base.withFileExtension (".vital-note.flac")));
    };
    const auto compare = [] (const Figures& figures, const Figures& vital, const Limits& limits) {
        EXPECT_NEAR (figures.chordDb, vital.chordDb, limits.chord);
        const double quarterLimits[] = { limits.first, limits.middle, limits.last };
        for (size_t q = 0; q < 3; ++q)
        {
            // A quarter below -120 dB in both is silence (Vital's chorus leaves a floor near -140 dB).
            if (std::isnan (quarterLimits[q]) || (figures.quarterDb[q] < -120.0 && vital.quarterDb[q] < -120.0))
                continue;
            EXPECT_NEAR (figures.quarterDb[q], vital.quarterDb[q], quarterLimits[q]) << "quarter " << q;
            // The spectrum's centroid within a quarter octave, where the quarter is not silence.
            if (vital.quarterDb[q] > -150.0)
            {
                EXPECT_LT (std::abs (std::log2 (figures.centroidHz[q] / vital.centroidHz[q])), limits.centroidOctaves) << "quarter " << q;
            }
        }
        if (limits.pitch)
        {
            EXPECT_LT (std::abs (1200.0 * std::log2 (figures.noteHz / vital.noteHz)), 50.0) << figures.noteHz;
        }
        EXPECT_LT (std::abs (figures.tiltDb - vital.tiltDb), limits.tiltDb);
    };

    for (const auto& sound : referenceSounds())
    {
        if (! selected (sound.file))
            continue;
        SCOPED_TRACE (sound.file);
        auto vital = sound.vital;
        juce::StringArray notes;
        const auto exported = toJson (renderedDocument (sound, notes), true);
        const auto figures = renderFigures (importText (exported), sound.draws);

        if (folder != juce::File())
        {
            const auto base = folder.getChildFile (juce::String (sound.file) + ".vital");
            vital = measureFlacs (base);
            printFigures ((juce::String ("vital ") + sound.file).toRawUTF8(), vital);
            printRow ((juce::String (sound.file) + " (file)").toRawUTF8(),
                      renderFigures (importText (base.loadFileAsString()), sound.draws), vital);

            // The kept figures are the renders' own.
            EXPECT_NEAR (vital.chordDb, sound.vital.chordDb, 0.05);
            EXPECT_NEAR (vital.noteHz, sound.vital.noteHz, 0.5);
            // The rebuilt document is the one Vital rendered, setting for setting; the files were
            // written when the export gave a bipolar route half its amount (Vital plays it as it
            // reads: the import now does too, and the export writes the whole amount).
            // A random generator no route reads plays nothing: its settings may be written otherwise.
            const auto stored = test::parseJson (base.loadFileAsString())["settings"];
            const auto rebuilt = renderedDocument (sound, notes);
            const auto read = [&rebuilt] (const juce::String& source)
            {
                if (const auto* routes = rebuilt["settings"]["modulations"].getArray())
                    for (const auto& route : *routes)
                        if (route["source"].toString() == source)
                            return true;
                return false;
            };
            if (auto* settings = rebuilt["settings"].getDynamicObject())
                for (const auto& setting : settings->getProperties())
                    if (setting.value.isDouble() || setting.value.isInt())
                    {
                        const auto name = setting.name.toString();
                        // "random_1_frequency": the generator "random_1".
                        if (name.startsWith ("random_") && ! read ("random_" + name.fromFirstOccurrenceOf ("_", false, false).upToFirstOccurrenceOf ("_", false, false)))
                            continue;
                        const bool bipolarAmount = name.startsWith ("modulation_") && name.endsWith ("_amount")
                                                   && (double) settings->getProperty (name.replace ("_amount", "_bipolar")) > 0.5;
                        EXPECT_NEAR ((double) setting.value, (bipolarAmount ? 2.0 : 1.0) * (double) stored[setting.name], 1.0e-6) << name;
                    }
        }
        printRow (sound.file, figures, vital);
        compare (figures, vital, sound.limits);
    }

    for (const auto& variant : variants())
    {
        if (! selected (variant.name))
            continue;
        SCOPED_TRACE (variant.name);
        auto vital = variant.vital;
        juce::StringArray notes;
        auto document = renderedDocument (referenceSound (variant.base), notes);
        if (auto* settings = document["settings"].getDynamicObject())
            for (const auto& [key, value] : variant.settings)
                settings->setProperty (key, value);
        const auto figures = renderFigures (importText (juce::JSON::toString (document, true, 15)), referenceSound (variant.base).draws);

        if (folder != juce::File())
        {
            vital = measureFlacs (folder.getChildFile ("variants").getChildFile (juce::String (variant.name) + ".vital"));
            printFigures ((juce::String ("vital ") + variant.name).toRawUTF8(), vital);
            EXPECT_NEAR (vital.chordDb, variant.vital.chordDb, 0.05);
        }
        printRow (variant.name, figures, vital);
        compare (figures, vital, variant.limits);
    }

    // Init with one module changed: the file is rebuilt from Init's export as Vital played it.
    juce::StringArray initNotes;
    const auto& init = referenceSound ("Init");
    const auto nemraInit = renderFigures (importText (toJson (renderedDocument (init, initNotes), true)));
    for (const auto& [subfolder, list] : { std::pair { "variants2", &moduleVariants() }, std::pair { "variants3", &moduleVariants3() },
                                             std::pair { "variants4", &moduleVariants4() },
                                             std::pair { "variants5", &moduleVariants5() } })
    {
        const auto variantsJson = folder == juce::File() ? juce::var()
                                                         : test::parseJson (folder.getChildFile (subfolder).getChildFile ("variants.json").loadFileAsString());
        for (const auto& variant : *list)
        {
            if (! selected (variant.name))
                continue;
            SCOPED_TRACE (variant.name);
            auto vital = variant.vital;
            juce::StringArray notes;
            auto document = renderedDocument (referenceSound ("Init"), notes);
            auto* settings = document["settings"].getDynamicObject();
            ASSERT_NE (settings, nullptr);
            for (const auto& [key, value] : variant.settings)
                settings->setProperty (key, value);
            if (variant.edit)
                variant.edit (*settings);
            const auto patch = importText (juce::JSON::toString (document, true, 15));
            const auto figures = renderFigures (patch, variant.draws);

            if (folder != juce::File())
            {
                const auto base = folder.getChildFile (subfolder).getChildFile (juce::String (variant.name) + ".vital");
                const auto vitalChord = decodeFlac (base.withFileExtension (".vital-chord.flac"));
                vital = measure (vitalChord, decodeFlac (base.withFileExtension (".vital-note.flac")));
                printFigures ((juce::String ("vital ") + variant.name).toRawUTF8(), vital);
                EXPECT_NEAR (vital.chordDb, variant.vital.chordDb, 0.05);
                if (std::getenv ("NEMRA_VITAL_BANDS") != nullptr)
                    printBands (variant.name, renderChord (patch), vitalChord);

                // The rebuilt settings are the ones the variant lists.
                bool listed = false;
                for (const auto& entry : *variantsJson.getArray())
                {
                    if (entry["name"].toString() != variant.name)
                        continue;
                    listed = true;
                    const auto wanted = entry["settings"];
                    for (const auto& setting : wanted.getDynamicObject()->getProperties())
                    {
                        EXPECT_TRUE (sameJson (setting.value, settings->getProperty (setting.name))) << setting.name.toString();
                    }
                }
                EXPECT_TRUE (listed);
            }
            if (variant.initsGap)
                vital = withInitsGap (vital, nemraInit, init.vital);
            printRow (variant.name, figures, vital);
            compare (figures, vital, variant.limits);
        }
    }
}

TEST (VitalReference, RebuiltWavetablesComeBackBitForBit)
{
    // What the import read of a wavetable it rebuilt is what the export writes: from the first
    // export on (E1 = export (import (V)), E2 = export (import (E1))), every table holds.
    const auto cycle = [] (const juce::var& document)
    {
        juce::StringArray notes;
        return vitalPresetDocument (importText (toJson (document, true)), notes);
    };
    for (const auto& sound : referenceSounds())
    {
        juce::StringArray notes;
        const auto once = cycle (renderedDocument (sound, notes));
        const auto twice = cycle (once);
        for (int t = 0; t < 3; ++t)
            EXPECT_TRUE (toJson (once["settings"]["wavetables"][t], true) == toJson (twice["settings"]["wavetables"][t], true))
                << sound.file << " wavetable " << t + 1;
    }
}

} // namespace vitalReferenceTests


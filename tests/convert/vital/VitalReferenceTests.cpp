// Nemra's render of Vital presets against Vital's own renders of the same files.
//
// The presets are six Nemra sounds written by the Vital export (rebuilt here as the export wrote
// them then); the figures of Vital's renders (a chord and a note) are kept below. With NEMRA_VITAL_REFERENCE set to the folder of the
// renders ("NAME.vital", "NAME.vital-chord.flac", "NAME.vital-note.flac"), the figures are
// measured from the FLAC files again and the folder's own .vital files are imported as well.

#include <gtest/gtest.h>

#include "convert/vital/VitalExport.h"
#include "convert/vital/VitalImport.h"
#include "engine/sample/AudioFileDecoder.h"
#include "engine/OfflineRender.h"
#include "engine/dsp/RealFft.h"
#include "factory/FactoryRecipes.h"
#include "tests/TestSignals.h"
#include "tests/convert/vital/VitalTestSupport.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <numbers>

namespace vitalReferenceTests
{

using namespace nemra;

namespace
{

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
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
    last quarter); NaN where the quarter is not compared. */
struct Limits
{
    double chord, first, middle, last;
};

constexpr double kOpen = std::numeric_limits<double>::quiet_NaN();
constexpr Limits kSame { 1.5, 1.5, 1.5, kOpen };
constexpr Limits kSameWithTail { 1.5, 1.5, 1.5, 1.5 };

struct ReferenceSound
{
    const char* file;                       // the .vital file's name without extension
    const char* name;                       // the Nemra sound the export wrote it from
    std::function<void (FactoryLibrary&)> category;
    Figures vital;                          // measured from Vital's renders
    Limits limits;
    std::vector<std::pair<const char*, double>> rendered; // settings the export wrote differently then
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

Figures renderFigures (const Patch& patch)
{
    std::vector<RenderNote> chord;
    for (const int key : { 48, 52, 55, 60 })
        chord.push_back ({ key, 100.0f, 0.0, 1.5 });
    return measure (renderPatch (patch, chord, kChordSeconds, kRate, kBlock, 120.0),
                    renderPatch (patch, { { 57, 100.0f, 0.0, 1.0 } }, kNoteSeconds, kRate, kBlock, 120.0));
}

juce::AudioBuffer<float> decodeFlac (const juce::File& file)
{
    dsp::DecodedAudio audio;
    std::string error;
    EXPECT_TRUE (dsp::decodeAudioFile (file, 2, 48000 * 10, audio, error)) << error;
    EXPECT_EQ (audio.sampleRate, kRate);
    juce::AudioBuffer<float> buffer (std::max (1, audio.numChannels), (int) audio.channels[0].size());
    for (int c = 0; c < audio.numChannels; ++c)
        buffer.copyFrom (c, 0, audio.channels[c].data(), (int) audio.channels[c].size());
    return buffer;
}

const std::vector<ReferenceSound>& referenceSounds()
{
    // Figures of Vital's renders, measured by measure() from the FLAC files. The last quarter
    // holds release and effect tails and is compared only where it is not silence in both.
    // Known gaps (limits wider than 1.5 dB). The Bell: -1.5 to -1.8 dB over the chord at any
    // oscillator phase seed. Its voices start level with Vital's; the gap grows with the reverb,
    // whose answer to the chord's few sustained partials swings with its size (sizes 75 to 90
    // put the chord anywhere from -3 to +7 dB). The oscillators' random phases move the rest: over
    // eight phase seeds the Pluck's chord is +1.3 (this one) to +3.5 dB, the Lead's last quarter
    // +0.5 (this one) to +3.9 dB, and the Init's chord +1.1 (this one) to -0.2 dB. The Bass
    // plays at Vital's pitch: the export left its sub out, so neither render has it.
    static const std::vector<ReferenceSound> sounds {
        { "Init", "", {}, { -16.18, { -13.07, -16.22, -200.0 }, { 4310, 4407, 0 }, -2.58, 219.83 }, kSame },
        { "Pad-PD-Warm-Analog-Pad", "PD - Warm Analog Pad", recipes::addPadPresets,
          { -22.04, { -24.66, -20.12, -26.41 }, { 1461, 2312, 1244 }, -2.29, 222.02 }, kSameWithTail,
          { { "reverb_dry_wet", 0.30 }, { "osc_1_level", 0.7914862632751465 }, { "osc_2_level", 0.5655539035797119 },
            { "filter_1_cutoff", 86.36934661865234 }, { "filter_1_resonance", 0.42180231213569641 } } },
        { "Pluck-PL-Classic-Saw-Pluck", "PL - Classic Saw Pluck", recipes::addPluckPresets,
          { -39.96, { -33.94, -73.04, -99.87 }, { 1961, 1179, 1018 }, -2.99, 218.87 }, kSameWithTail,
          { { "reverb_dry_wet", 0.18 }, { "osc_1_level", 0.6516559720039368 }, { "filter_1_cutoff", 72.8629379272461 },
            { "filter_1_resonance", 0.48459380865097051 } } },
        { "Bass-BS-Deep-Sub", "BS - Deep Sub", recipes::addBassPresets,
          { -23.41, { -20.29, -23.41, -200.0 }, { 274, 277, 0 }, -19.09, 219.83 }, kSame },
        { "Lead-LD-Super-Saw-Lead", "LD - Super Saw Lead", recipes::addLeadPresets,
          { -25.66, { -23.00, -25.52, -38.03 }, { 3133, 3358, 1561 }, 1.16, 219.98 }, kSameWithTail,
          { { "reverb_dry_wet", 0.24 } } },
        { "Bell-BL-Classic-FM-Bell", "BL - Classic FM Bell", recipes::addBellPresets,
          { -23.21, { -19.43, -24.97, -32.10 }, { 563, 528, 505 }, -8.45, 219.71 }, { 2.5, 2.5, 2.0, 3.0 },
          { { "reverb_dry_wet", 0.28 } } },
    };
    return sounds;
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
    own mix percent over 100 as Vital's mix, and filter cutoffs and oscillator levels through the
    filter calibration of that time. */
juce::var renderedDocument (const ReferenceSound& sound, juce::StringArray& notes)
{
    auto document = vitalPresetDocument (sourceSound (sound), notes);
    if (auto* settings = document["settings"].getDynamicObject())
        for (const auto& [key, value] : sound.rendered)
            settings->setProperty (key, value);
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
    for (const auto& sound : referenceSounds())
    {
        SCOPED_TRACE (sound.file);
        auto vital = sound.vital;
        juce::StringArray notes;
        const auto exported = toJson (renderedDocument (sound, notes), true);
        const auto figures = renderFigures (importText (exported));

        if (folder != juce::File())
        {
            const auto base = folder.getChildFile (juce::String (sound.file) + ".vital");
            vital = measure (decodeFlac (base.withFileExtension (".vital-chord.flac")),
                             decodeFlac (base.withFileExtension (".vital-note.flac")));
            printFigures ((juce::String ("vital ") + sound.file).toRawUTF8(), vital);
            printRow ((juce::String (sound.file) + " (file)").toRawUTF8(),
                      renderFigures (importText (base.loadFileAsString())), vital);

            // The kept figures are the renders' own.
            EXPECT_NEAR (vital.chordDb, sound.vital.chordDb, 0.05);
            EXPECT_NEAR (vital.noteHz, sound.vital.noteHz, 0.5);
            // The rebuilt document is the one Vital rendered, setting for setting.
            const auto stored = test::parseJson (base.loadFileAsString())["settings"];
            const auto rebuilt = renderedDocument (sound, notes);
            if (auto* settings = rebuilt["settings"].getDynamicObject())
                for (const auto& setting : settings->getProperties())
                    if (setting.value.isDouble() || setting.value.isInt())
                    {
                        EXPECT_NEAR ((double) setting.value, (double) stored[setting.name], 1.0e-6) << setting.name.toString();
                    }
        }
        printRow (sound.file, figures, vital);

        const auto& limits = sound.limits;
        EXPECT_NEAR (figures.chordDb, vital.chordDb, limits.chord);
        const double quarterLimits[] = { limits.first, limits.middle, limits.last };
        for (size_t q = 0; q < 3; ++q)
        {
            if (! std::isnan (quarterLimits[q]))
            {
                EXPECT_NEAR (figures.quarterDb[q], vital.quarterDb[q], quarterLimits[q]) << "quarter " << q;
            }
        }
        EXPECT_LT (std::abs (1200.0 * std::log2 (figures.noteHz / vital.noteHz)), 50.0) << figures.noteHz;
        EXPECT_LT (std::abs (figures.tiltDb - vital.tiltDb), 2.5);
    }
}

} // namespace vitalReferenceTests

// What Vital plays of each construct the Vital export writes and the import reads, against what
// Nemra plays of the same file (and, for an export, of the sound itself).
//
// Each row makes one Vital file: an import row changes Init's document, an export row builds a
// sound on the init patch and writes it with vitalPresetDocument. Vital's figures of the file are
// kept in kVitalPlayed (measured as shared/tools/vital/measure.py measures a render: note 48 at
// velocity 100 held 3.5 s, after a bar's lead-in at 120 BPM); Nemra's renders are measured the
// same way and must fall within the row's bounds around the offset its material shows. A row
// flagged pending is a known difference being worked on; a row flagged noted is one Vital cannot
// play, named in a note of the way that differs (the import's notes of the file, or the export's
// of the sound): either's difference is printed, not failed.
//
// With NEMRA_VITAL_RENDER (the vital-render program) and NEMRA_VITAL_BUNDLE (Vital's VST3) set,
// each row's file is written into NEMRA_VITAL_PLAYS_DIR (or a temporary folder), played in Vital
// and measured again, and the rows of kVitalPlayed are printed (and written to
// figures-NN.txt there) for pasting back.

#include <gtest/gtest.h>

#include "convert/vital/VitalExport.h"
#include "convert/vital/VitalImport.h"
#include "engine/EngineConfig.h"
#include "factory/PatchKit.h"
#include "fx/FxType.h"
#include "fx/FxUnit.h"
#include "model/ModRouting.h"
#include "model/ParamRegistry.h"
#include "model/SafeJson.h"
#include "tests/convert/vital/VitalRenderSupport.h"
#include "tests/convert/vital/VitalTestSupport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace vitalPlaysTests
{

using namespace nemra;

namespace
{

constexpr double kRate = test::kVitalRenderRate;
constexpr double kHeldSeconds = 3.5;    // note 48 at velocity 100, released after this
constexpr double kRenderSeconds = 4.1;  // from the note-on to the tail's end
constexpr double kSilentDb = -80.0;     // quieter than this on both sides: both silent
constexpr double kNotKept = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------------------------
// Figures, as measure.py computes them

/** What is compared of a render that starts at its note-on. */
struct Figures
{
    double rmsDb = -240.0;        // RMS over 0.3 s to the note-off, both channels
    double centroidHz = 0.0;      // mean spectral centroid of the mono mix, 100 ms Hann windows over that span
    double tailDb = -240.0;       // RMS 0.4 to 0.6 s after the note-off, both channels
    double leftDb = kNotKept;     // each channel's RMS over the span, kept where they differ
    double rightDb = kNotKept;
};

/** RMS in dB of channels [from, to) over samples [start, end); -240 for silence. */
double rmsDb (const juce::AudioBuffer<float>& b, int from, int to, int start, int end)
{
    end = std::min (end, b.getNumSamples());
    double sum = 0.0;
    std::size_t count = 0;
    for (int c = from; c < to; ++c)
        for (int i = start; i < end; ++i)
        {
            const double x = b.getSample (c, i);
            sum += x * x;
            ++count;
        }
    const double r = count > 0 ? std::sqrt (sum / (double) count) : 0.0;
    return r > 0.0 ? 20.0 * std::log10 (r) : -240.0;
}

/** The discrete Fourier transform of a length that need not be a power of two (mixed radix), as
    numpy's FFT computes it. */
class Dft
{
public:
    explicit Dft (std::size_t n) : size (n), twiddles (n), scratch (n)
    {
        for (std::size_t j = 0; j < n; ++j)
            twiddles[j] = std::polar (1.0, -2.0 * std::numbers::pi * (double) j / (double) n);
    }

    void forward (const std::complex<double>* in, std::complex<double>* out) { transform (in, 1, out, size, 1); }

private:
    void transform (const std::complex<double>* in, std::size_t stride, std::complex<double>* out, std::size_t n, std::size_t step)
    {
        if (n == 1)
        {
            out[0] = in[0];
            return;
        }
        std::size_t p = 2;
        while (p * p <= n && n % p != 0)
            ++p;
        if (n % p != 0)
            p = n;
        const std::size_t m = n / p;
        for (std::size_t r = 0; r < p; ++r)
            transform (in + r * stride, stride * p, out + r * m, m, step * p);
        for (std::size_t k = 0; k < m; ++k)
            for (std::size_t q = 0; q < p; ++q)
            {
                std::complex<double> sum;
                for (std::size_t r = 0; r < p; ++r)
                    sum += out[r * m + k] * twiddles[(r * (k + q * m) * step) % size];
                scratch[k + q * m] = sum;
            }
        std::copy (scratch.begin(), scratch.begin() + (std::ptrdiff_t) n, out);
    }

    std::size_t size;
    std::vector<std::complex<double>> twiddles, scratch;
};

/** Mean spectral centroid of the mono mix over 100 ms Hann windows from `from` to `to` seconds (0
    when no window holds sound). */
double meanCentroid (const juce::AudioBuffer<float>& b, double from, double to)
{
    const int w = (int) (0.1 * kRate);
    static thread_local Dft dft ((std::size_t) w);
    std::vector<std::complex<double>> in ((std::size_t) w), out ((std::size_t) w);
    double total = 0.0;
    int windows = 0;
    const int channels = b.getNumChannels();
    for (int s = (int) (from * kRate); s < (int) (to * kRate) - w + 1 && s + w <= b.getNumSamples(); s += w)
    {
        for (int i = 0; i < w; ++i)
        {
            double mono = 0.0;
            for (int c = 0; c < channels; ++c)
                mono += b.getSample (c, s + i);
            const double hann = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * i / (w - 1));
            in[(std::size_t) i] = mono / channels * hann;
        }
        dft.forward (in.data(), out.data());
        double weighted = 0.0, sum = 0.0;
        for (int k = 0; k <= w / 2; ++k)
        {
            const double magnitude = std::abs (out[(std::size_t) k]);
            weighted += magnitude * k * kRate / w;
            sum += magnitude;
        }
        if (sum > 1.0e-9)
        {
            total += weighted / sum;
            ++windows;
        }
    }
    return windows > 0 ? total / windows : 0.0;
}

Figures measure (const juce::AudioBuffer<float>& b)
{
    const int start = (int) (0.3 * kRate), end = (int) (kHeldSeconds * kRate);
    const int channels = b.getNumChannels();
    Figures f;
    f.rmsDb = rmsDb (b, 0, channels, start, end);
    f.centroidHz = meanCentroid (b, 0.3, kHeldSeconds);
    f.tailDb = rmsDb (b, 0, channels, (int) ((kHeldSeconds + 0.4) * kRate), (int) ((kHeldSeconds + 0.6) * kRate));
    f.leftDb = rmsDb (b, 0, 1, start, end);
    f.rightDb = rmsDb (b, channels - 1, channels, start, end);
    return f;
}

Figures renderFigures (const Patch& patch)
{
    return measure (test::renderAfterLeadIn (patch, { { 48, 100.0f, 0.0, kHeldSeconds } }, kRenderSeconds));
}

// ---------------------------------------------------------------------------------------------
// The rows

using SettingsEdit = std::function<void (juce::DynamicObject&)>;
using SoundEdit = std::function<void (Patch&)>;
using Values = std::vector<std::pair<std::string, double>>;

/** Nemra - Vital on the plain material a row plays: level in dB and centroid ratio. */
struct Offset
{
    double db = 0.0, ratio = 1.0;
};

// How far Nemra may play from Vital beyond that offset: the level (of both channels, and of each
// where the table keeps it) and the tail in dB, the centroid as a share.
constexpr double kLevelBoundDb = 1.5, kCentroidBound = 0.2, kTailBoundDb = 3.0;

struct Row
{
    std::string name;
    SettingsEdit file;   // an import row: Init's document with this change
    SoundEdit sound;     // an export row: the init patch with this change
    std::string base;    // the row of plain material it is judged around (Nemra - Vital there); none: plain itself
};

Row importRow (std::string name, SettingsEdit file, std::string base = {})
{
    return { std::move (name), std::move (file), {}, std::move (base) };
}

Row exportRow (std::string name, SoundEdit sound, std::string base = {})
{
    return { std::move (name), {}, std::move (sound), std::move (base) };
}

SettingsEdit values (Values list)
{
    return [list] (juce::DynamicObject& settings) {
        for (const auto& [key, value] : list)
            settings.setProperty (juce::Identifier (key), value);
    };
}

SettingsEdit edits (std::vector<SettingsEdit> list)
{
    return [list] (juce::DynamicObject& settings) {
        for (const auto& edit : list)
            edit (settings);
    };
}

/** A Vital line of (x, value, power) points; Vital stores a point's height from the top. */
juce::var vitalLine (const std::vector<std::array<double, 3>>& points)
{
    juce::Array<juce::var> xy, powers;
    for (const auto& [x, value, power] : points)
    {
        xy.add (x);
        xy.add (1.0 - value);
        powers.add (power);
    }
    return test::object ({ { "name", "Drawn" }, { "num_points", (int) points.size() }, { "points", xy }, { "powers", powers }, { "smooth", false } });
}

/** Vital's route k (from 1) from source to destination with its settings ("amount", "bipolar",
    "power", "stereo", "bypass") and, when given, its line mapping. */
SettingsEdit vitalRoute (int k, juce::String source, juce::String destination, Values settings, juce::var mapping = {})
{
    return [=] (juce::DynamicObject& s) {
        auto entry = test::object ({ { "source", source }, { "destination", destination } });
        if (mapping.isObject())
            entry.getDynamicObject()->setProperty ("line_mapping", mapping);
        if (auto* list = s.getProperty ("modulations").getArray(); list != nullptr && k <= list->size())
            list->set (k - 1, entry);
        for (const auto& [key, value] : settings)
            s.setProperty (juce::Identifier ("modulation_" + juce::String (k) + "_" + juce::String (key)), value);
    };
}

/** Vital's effect order with `first` right before `second` (the other effects in Vital's order). */
double vitalChainOrder (int first, int second)
{
    std::vector<int> order;
    for (int i = 0; i < 9; ++i)
        if (i != first)
            order.push_back (i);
    order.insert (std::find (order.begin(), order.end(), second), first);
    // The order's rank among the permutations of 9 in lexicographic order.
    std::vector<int> left { 0, 1, 2, 3, 4, 5, 6, 7, 8 };
    double rank = 0.0, factorial = 40320.0; // 8!
    for (std::size_t i = 0; i < order.size(); ++i)
    {
        const auto at = std::find (left.begin(), left.end(), order[i]);
        rank += (double) (at - left.begin()) * factorial;
        left.erase (at);
        factorial /= (double) std::max<std::size_t> (1, 8 - i);
    }
    return rank;
}

int valueIndex (ModuleType module, int instance, const char* id)
{
    return paramRegistry().valueIndex (module, instance, paramIndexInModule (module, id));
}

/** The own normalised cutoff of a MIDI note. */
float cutoffOfNote (double note)
{
    return hzToCutoff ((float) (440.0 * std::pow (2.0, (note - 69.0) / 12.0)));
}

constexpr ModuleType kMod = ModuleType::mod;

/** Macro m (0-based) of the sound at a value 0..1. */
void macro (Patch& p, int m, double value)
{
    setMacro (p, m, "Macro " + juce::String (m + 1), (float) (100.0 * value));
}

/** The own route in slot 0 from macro 1 to a value at an amount in percent. */
void ownRoute (Patch& p, int dest, float amount)
{
    p.modSlots[0].source = modsrc::macro1;
    p.modSlots[0].dest = dest;
    patchParam (p, kMod, 0, "amount") = amount;
}

// Route forms, each on filter 1's cutoff and on oscillator 1's level with macro 1 at 0.25 and 0.75.

struct Destination
{
    const char* name;
    Values vitalSetup;      // the import rows' setting around the route
    const char* vitalKey;   // the route's destination
    double vitalAmount;
    SoundEdit ownSetup;     // the export rows'
    int ownDest;
    float ownAmount;        // percent
    const char* base;       // the plain rows' name ("import " / "export " before it)
};

const std::vector<Destination>& destinations()
{
    static const std::vector<Destination> list {
        { "cutoff",
          { { "filter_1_on", 1 }, { "filter_1_model", 0 }, { "filter_1_style", 0 }, { "filter_1_blend", 0 }, { "filter_1_cutoff", 40 },
            { "filter_1_resonance", 0 } },
          "filter_1_cutoff", 0.5,
          [] (Patch& p) {
              patchParam (p, ModuleType::filt, 0, "enable") = 1.0f;
              patchParam (p, ModuleType::filt, 0, "freq") = cutoffOfNote (40.0);
          },
          valueIndex (ModuleType::filt, 0, "freq"), 100.0f * (cutoffOfNote (104.0) - cutoffOfNote (40.0)), "cutoff plain" },
        { "level", { { "osc_1_level", 0.5 } }, "osc_1_level", 0.25,
          [] (Patch& p) { patchParam (p, ModuleType::osc, 0, "level") = 0.25f; },
          valueIndex (ModuleType::osc, 0, "level"), 25.0f, "level plain" },
    };
    return list;
}

/** A Vital route form: the route's settings, its drawn mapping (x, value, power; none when empty)
    and how many macros on its amount add half of it (macros 2 and 3 at 0.5). */
struct VitalForm
{
    const char* name;
    Values settings;
    std::vector<std::array<double, 3>> mapping {};
    int amountSources = 0;
};

const std::vector<VitalForm>& vitalForms()
{
    const std::vector<std::array<double, 3>> drawn { { 0.0, 0.0, 0.0 }, { 0.5, 0.8, 0.0 }, { 1.0, 1.0, 0.0 } };
    const auto segment = [] (double power) { return std::vector<std::array<double, 3>> { { 0.0, 0.0, power }, { 1.0, 1.0, 0.0 } }; };
    static const std::vector<VitalForm> list {
        { "one-way", {} },
        { "bipolar", { { "bipolar", 1 } } },
        { "stereo", { { "stereo", 1 } } },
        { "power +7", { { "power", 7 } } },
        { "power -7", { { "power", -7 } } },
        { "bipolar power +7", { { "bipolar", 1 }, { "power", 7 } } },
        { "mapping", {}, drawn },
        { "mapping power 3", { { "power", 3 } }, drawn },
        { "mapping power 7", { { "power", 7 } }, drawn },
        { "segment power 2", {}, segment (2) },
        { "segment power 5", {}, segment (5) },
        { "segment power 8", {}, segment (8) },
        { "segment power 10", {}, segment (10) },
        { "one source on amount", {}, {}, 1 },
        { "two sources on amount", {}, {}, 2 },
        { "bypass", { { "bypass", 1 } } },
    };
    return list;
}

/** An own route form, applied to the route of slot 0 (amount `a` percent). */
struct OwnForm
{
    const char* name;
    std::function<void (Patch&, float a)> shape;
};

const std::vector<OwnForm>& ownForms()
{
    const auto param = [] (Patch& p, const char* id) -> float& { return patchParam (p, kMod, 0, id); };
    const auto aux = [] (Patch& p, double value) {
        p.modSlots[0].auxSource = modsrc::macro1 + 1;
        macro (p, 1, value);
    };
    static const std::vector<OwnForm> list {
        { "one-way", [] (Patch&, float) {} },
        { "bipolar", [=] (Patch& p, float a) {
              param (p, "bipolar") = 1.0f;
              param (p, "amount") = 2.0f * a;
          } },
        { "bend +50", [=] (Patch& p, float) { param (p, "curve") = 50.0f; } },
        { "bend -50", [=] (Patch& p, float) { param (p, "curve") = -50.0f; } },
        { "drawn curve", [] (Patch& p, float) {
              p.modSlots[0].curveOn = true;
              p.modSlots[0].curve.setPoints ({ { 0.0f, 0.0f, 0.0f, 0 }, { 0.5f, 0.8f, 0.0f, 0 }, { 1.0f, 1.0f, 0.0f, 0 } });
          } },
        { "aux source", [=] (Patch& p, float a) {
              aux (p, 0.5);
              param (p, "amount") = 2.0f * a;
          } },
        { "aux invert", [=] (Patch& p, float a) {
              aux (p, 0.75);
              param (p, "auxInvert") = 1.0f;
              param (p, "amount") = 2.0f * a;
          } },
        { "aux curve", [=] (Patch& p, float a) {
              aux (p, 0.5);
              param (p, "auxCurve") = 50.0f;
              param (p, "amount") = 2.0f * a;
          } },
        { "aux drawn knee", [=] (Patch& p, float a) {
              aux (p, 0.25);
              param (p, "amount") = 2.0f * a;
              p.modSlots[0].auxCurveOn = true;
              p.modSlots[0].auxCurve.setPoints ({ { 0.0f, 0.0f, 0.0f, 0 }, { 0.5f, 1.0f, 0.0f, 0 }, { 1.0f, 1.0f, 0.0f, 0 } });
          } },
        { "bypass", [=] (Patch& p, float) { param (p, "bypass") = 1.0f; } },
        { "out 50", [=] (Patch& p, float a) {
              param (p, "out") = 50.0f;
              param (p, "amount") = 2.0f * a;
          } },
        { "smoothing", [=] (Patch& p, float) { param (p, "smoothRise") = 50.0f; } },
    };
    return list;
}

// Sources and where they play: filter 1 the cutoff rows' low pass, filter 2 a high pass, a delay
// among the effects; each source alone, to each destination, switched off, and at another level.

struct VitalSource
{
    const char* name;
    const char* prefix;   // "osc_1_" or "sample_"
};

constexpr VitalSource kVitalSources[] = { { "osc 1", "osc_1_" }, { "osc 2", "osc_2_" }, { "osc 3", "osc_3_" }, { "sample", "sample_" } };
constexpr const char* kVitalDestinations[] = { "filter 1", "filter 2", "both filters", "effects", "direct out" };

Values vitalSourceSetup (const VitalSource& source)
{
    Values v { { "osc_1_on", 0 }, { "filter_1_on", 1 }, { "filter_1_model", 0 }, { "filter_1_style", 0 }, { "filter_1_blend", 0 },
               { "filter_1_cutoff", 40 }, { "filter_1_resonance", 0 }, { "filter_2_on", 1 }, { "filter_2_model", 0 },
               { "filter_2_style", 0 }, { "filter_2_blend", 2 }, { "filter_2_cutoff", 72 }, { "filter_2_resonance", 0 },
               { "delay_on", 1 }, { "delay_dry_wet", 0.25 } };
    v.push_back ({ std::string (source.prefix) + "on", 1 });
    return v;
}

struct OwnSource
{
    const char* name;
    ModuleType module;
    int instance;
    int route; // its route instance
};

constexpr OwnSource kOwnSources[] = { { "osc A", ModuleType::osc, 0, 0 }, { "osc B", ModuleType::osc, 1, 1 },
                                      { "osc C", ModuleType::osc, 2, 2 }, { "noise", ModuleType::noise, 0, 3 } };

void ownSourceSetup (Patch& p, const OwnSource& source)
{
    patchParam (p, ModuleType::osc, 0, "enable") = 0.0f;
    patchParam (p, source.module, source.instance, "enable") = 1.0f;
    if (source.module == ModuleType::noise)
        patchParam (p, ModuleType::noise, 0, "level") = 0.5f;
    patchParam (p, ModuleType::filt, 0, "enable") = 1.0f;
    patchParam (p, ModuleType::filt, 0, "freq") = cutoffOfNote (40.0);
    patchParam (p, ModuleType::filt, 1, "enable") = 1.0f;
    patchParam (p, ModuleType::filt, 1, "type") = (float) filterTypeIndex ("High 12");
    patchParam (p, ModuleType::filt, 1, "freq") = cutoffOfNote (72.0);
    addEffect (p, FxType::Delay, { { "wet", 25.0f } }, 0);
}

// Effects: each of Vital's kinds at three mixes and off.

struct VitalEffect
{
    const char* name;
    const char* prefix;
    const char* mix;      // its mix key; none for the EQ
    Values settings;      // what makes it heard on the saw
};

const std::vector<VitalEffect>& vitalEffects()
{
    static const std::vector<VitalEffect> list {
        { "chorus", "chorus", "chorus_dry_wet", {} },
        { "compressor", "compressor", "compressor_mix", {} },
        { "delay", "delay", "delay_dry_wet", {} },
        { "distortion", "distortion", "distortion_mix", { { "distortion_drive", 12 } } },
        { "eq", "eq", nullptr, { { "eq_high_gain", -12 } } },
        { "filter fx", "filter_fx", "filter_fx_mix", {} },
        { "flanger", "flanger", "flanger_dry_wet", {} },
        { "phaser", "phaser", "phaser_dry_wet", {} },
        { "reverb", "reverb", "reverb_dry_wet", {} },
    };
    return list;
}

struct OwnEffect
{
    const char* name;
    FxType kind;
    FxParamList settings;
};

const std::vector<OwnEffect>& ownEffects()
{
    static const std::vector<OwnEffect> list {
        { "chorus", FxType::Chorus, {} },       { "compressor", FxType::Compressor, {} },
        { "delay", FxType::Delay, {} },         { "distortion", FxType::Distortion, {} },
        { "eq", FxType::Equalizer, { { "gain2", -12.0f } } },
        { "filter", FxType::Filter, { { "freq", cutoffOfNote (60.0) } } },
        { "flanger", FxType::Flanger, {} },     { "phaser", FxType::Phaser, {} },
        { "reverb", FxType::Reverb, {} },
    };
    return list;
}

std::shared_ptr<fx::FxUnit> addOwnEffect (Patch& p, FxType kind, float wet, int rack, FxParamList settings = {})
{
    settings.push_back ({ "wet", wet });
    return addEffect (p, kind, settings, rack);
}

juce::String number (double x)
{
    return juce::String (x, x == std::round (x) ? 0 : 2);
}

std::vector<Row> buildRows()
{
    std::vector<Row> rows;
    const auto add = [&rows] (Row row) { rows.push_back (std::move (row)); };

    // Plain material.
    add (importRow ("import saw", values ({})));
    add (exportRow ("export saw", [] (Patch&) {}));

    // Route forms.
    for (const auto& d : destinations())
    {
        add (importRow ("import " + std::string (d.base), values (d.vitalSetup)));
        add (exportRow ("export " + std::string (d.base), d.ownSetup));
        for (const double position : { 0.25, 0.75 })
        {
            const auto at = " macro " + number (position).toStdString();
            for (const auto& form : vitalForms())
            {
                const double share = form.amountSources > 0 ? 0.5 : 1.0;
                auto settings = form.settings;
                settings.push_back ({ "amount", d.vitalAmount * share });
                std::vector<SettingsEdit> list { values (d.vitalSetup), values ({ { "macro_control_1", position } }),
                                                 vitalRoute (1, "macro_control_1", d.vitalKey, settings,
                                                             form.mapping.empty() ? juce::var() : vitalLine (form.mapping)) };
                for (int s = 0; s < form.amountSources; ++s)
                {
                    const auto source = "macro_control_" + juce::String (s + 2);
                    list.push_back (values ({ { source.toStdString(), 0.5 } }));
                    list.push_back (vitalRoute (s + 2, source, "modulation_1_amount", { { "amount", d.vitalAmount * (1.0 - share) / form.amountSources } }));
                }
                add (importRow ("import " + std::string (d.name) + " " + form.name + at, edits (list), "import " + std::string (d.base)));
            }
            for (const auto& form : ownForms())
            {
                const auto setup = d.ownSetup;
                const auto shape = form.shape;
                const int dest = d.ownDest;
                const float amount = d.ownAmount;
                add (exportRow ("export " + std::string (d.name) + " " + form.name + at,
                                [=] (Patch& p) {
                                    setup (p);
                                    macro (p, 0, position);
                                    ownRoute (p, dest, amount);
                                    shape (p, amount);
                                },
                                "export " + std::string (d.base)));
            }
        }
    }

    // Sources and their destinations.
    for (const auto& source : kVitalSources)
    {
        const auto setup = vitalSourceSetup (source);
        const auto key = std::string (source.prefix);
        for (int d = 0; d < 5; ++d)
            add (importRow ("import " + std::string (source.name) + " to " + kVitalDestinations[d], edits ({ values (setup), values ({ { key + "destination", d } }) }),
                            d == 0 ? "import cutoff plain" : ""));
        add (importRow ("import " + std::string (source.name) + " off", edits ({ values (setup), values ({ { key + "on", 0 } }) })));
        add (importRow ("import " + std::string (source.name) + " level 0.5",
                        edits ({ values (setup), values ({ { key + "destination", 3 }, { key + "level", 0.5 } }) })));
    }
    for (const auto& source : kOwnSources)
    {
        const auto routeTo = [source] (float dest, float balance) {
            return [=] (Patch& p) {
                ownSourceSetup (p, source);
                patchParam (p, ModuleType::route, source.route, "dest") = dest;
                patchParam (p, ModuleType::route, source.route, "filterBal") = balance;
            };
        };
        const auto name = "export " + std::string (source.name);
        // The saw's offset through filter 1's low pass lies in its partials above the cutoff, the
        // noise's level in the pass band.
        add (exportRow (name + " to filter 1", routeTo (0, -100), source.module == ModuleType::osc ? "export cutoff plain" : ""));
        add (exportRow (name + " to filter 2", routeTo (0, 100)));
        add (exportRow (name + " to both filters", routeTo (0, 0)));
        add (exportRow (name + " to main", routeTo (1, -100)));
        add (exportRow (name + " to direct", routeTo (2, -100)));
        add (exportRow (name + " off", [source] (Patch& p) {
                  ownSourceSetup (p, source);
                  patchParam (p, source.module, source.instance, "enable") = 0.0f;
              }));
        add (exportRow (name + " level 0.25", [source] (Patch& p) {
                  ownSourceSetup (p, source);
                  patchParam (p, ModuleType::route, source.route, "dest") = 1.0f;
                  patchParam (p, source.module, source.instance, "level") = 0.25f;
              }));
    }
    add (exportRow ("export osc A output none", [] (Patch& p) {
              ownSourceSetup (p, kOwnSources[0]);
              patchParam (p, ModuleType::route, 0, "dest") = 3.0f;
          }));
    add (exportRow ("export osc A output bus", [] (Patch& p) {
              ownSourceSetup (p, kOwnSources[0]);
              patchParam (p, ModuleType::route, 0, "dest") = 3.0f;
              patchParam (p, ModuleType::route, 0, "bus1") = 100.0f;
              addOwnEffect (p, FxType::Equalizer, 100.0f, 1, { { "gain2", -12.0f } });
          }));

    // Effects.
    for (const auto& e : vitalEffects())
    {
        const auto on = std::string (e.prefix) + "_on";
        auto settings = e.settings;
        if (e.mix == nullptr)
        {
            settings.push_back ({ on, 1 });
            add (importRow ("import " + std::string (e.name) + " on", values (settings)));
            settings.back().second = 0;
            add (importRow ("import " + std::string (e.name) + " off", values (settings)));
            continue;
        }
        for (const double wet : { 0.25, 0.5, 1.0 })
        {
            auto v = settings;
            v.push_back ({ on, 1 });
            v.push_back ({ e.mix, wet });
            add (importRow ("import " + std::string (e.name) + " wet " + number (100 * wet).toStdString(), values (v)));
        }
        settings.push_back ({ on, 0 });
        settings.push_back ({ e.mix, 1 });
        add (importRow ("import " + std::string (e.name) + " off", values (settings)));
    }
    const Values reverbAndDelay { { "reverb_on", 1 }, { "reverb_dry_wet", 0.5 }, { "delay_on", 1 }, { "delay_dry_wet", 0.5 } };
    add (importRow ("import reverb then delay", edits ({ values (reverbAndDelay), values ({ { "effect_chain_order", vitalChainOrder (8, 2) } }) })));
    add (importRow ("import delay then reverb", edits ({ values (reverbAndDelay), values ({ { "effect_chain_order", vitalChainOrder (2, 8) } }) })));

    for (const auto& e : ownEffects())
    {
        const auto name = "export " + std::string (e.name);
        const auto kind = e.kind;
        const auto settings = e.settings;
        for (const float wet : { 25.0f, 50.0f, 100.0f })
            add (exportRow (name + " wet " + number (wet).toStdString(), [=] (Patch& p) { addOwnEffect (p, kind, wet, 0, settings); }));
        add (exportRow (name + " disabled", [=] (Patch& p) { addOwnEffect (p, kind, 100.0f, 0, settings)->setParam (fx::findFxParam (kind, "enable"), 0.0f); }));
        add (exportRow (name + " bypassed", [=] (Patch& p) { addOwnEffect (p, kind, 100.0f, 0, settings)->bypassed.store (true); }));
    }
    add (exportRow ("export reverb then delay", [] (Patch& p) {
              addOwnEffect (p, FxType::Reverb, 50.0f, 0);
              addOwnEffect (p, FxType::Delay, 50.0f, 0);
          }));
    add (exportRow ("export delay then reverb", [] (Patch& p) {
              addOwnEffect (p, FxType::Delay, 50.0f, 0);
              addOwnEffect (p, FxType::Reverb, 50.0f, 0);
          }));

    // The buses: oscillator A plays into the Main rack and sends into them.
    const auto send = [] (Patch& p, int bus, float level) { patchParam (p, ModuleType::route, 0, bus == 1 ? "bus1" : "bus2") = level; };
    for (const float level : { 40.0f, 100.0f })
    {
        add (exportRow ("export bus 1 reverb send " + number (level).toStdString(), [=] (Patch& p) {
                  addOwnEffect (p, FxType::Reverb, 100.0f, 1);
                  send (p, 1, level);
              }));
        add (exportRow ("export bus 2 delay send " + number (level).toStdString(), [=] (Patch& p) {
                  addOwnEffect (p, FxType::Delay, 100.0f, 2);
                  send (p, 2, level);
              }));
    }
    add (exportRow ("export bus sends 40 and 100", [=] (Patch& p) {
              addOwnEffect (p, FxType::Reverb, 100.0f, 1);
              addOwnEffect (p, FxType::Delay, 100.0f, 2);
              send (p, 1, 40.0f);
              send (p, 2, 100.0f);
          }));
    add (exportRow ("export bus 1 direct", [=] (Patch& p) {
              addOwnEffect (p, FxType::Reverb, 100.0f, 1);
              send (p, 1, 100.0f);
              patchParam (p, ModuleType::global, 0, "bus1Dest") = 1.0f;
          }));
    add (exportRow ("export bus 1 delay and reverb", [=] (Patch& p) {
              addOwnEffect (p, FxType::Delay, 100.0f, 1);
              addOwnEffect (p, FxType::Reverb, 100.0f, 1);
              send (p, 1, 100.0f);
          }));
    add (exportRow ("export bus 1 empty send 100", [=] (Patch& p) { send (p, 1, 100.0f); }));
    add (exportRow ("export bus 1 send routed", [=] (Patch& p) {
              addOwnEffect (p, FxType::Reverb, 100.0f, 1);
              macro (p, 0, 0.75);
              ownRoute (p, valueIndex (ModuleType::route, 0, "bus1"), 100.0f);
          }));
    return rows;
}

const std::vector<Row>& rows()
{
    static const std::vector<Row> list = buildRows();
    return list;
}

// ---------------------------------------------------------------------------------------------
// What Vital played of each row's file

struct VitalPlayed
{
    const char* row;
    Figures vital;
    std::uint32_t digest;          // of the file Vital played (fileDigest)
    const char* pending = nullptr; // a known difference being fixed: printed, not failed
    const char* noted = nullptr;   // what Vital cannot play: a note of the way that differs holds this
};

// Vital's level (dB), centroid (Hz), tail (dB) and, where they differ, each channel's level; in the
// comments what Nemra played then, Nemra - Vital, as its import and (for an export) as the sound.
const VitalPlayed kVitalPlayed[] = {
    { "import saw", { -18.81, 4154, -240.00 }, 0xcec15d9au }, // import -0.01 dB x1.001
    { "export saw", { -18.81, 4154, -240.00 }, 0xcec15d9au }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "import cutoff plain", { -32.12, 190, -240.00 }, 0x25ec1636u }, // import +0.38 dB x0.994
    { "export cutoff plain", { -31.67, 186, -240.00 }, 0x7550f06fu }, // import +0.04 dB x1.030 sound +0.04 dB x1.030
    { "import cutoff one-way macro 0.25", { -23.88, 238, -240.00 }, 0xee07ceeeu }, // import +0.42 dB x1.000
    { "import cutoff bipolar macro 0.25", { -45.83, 179, -240.00 }, 0x68ac7d23u }, // import -0.20 dB x1.008
    { "import cutoff stereo macro 0.25", { -26.86, 239, -240.00, -23.88, -45.83 }, 0x1a95599du, nullptr, "Vital's stereo route takes the two channels' cutoffs" }, // import -0.84 dB x0.916
    { "import cutoff power +7 macro 0.25", { -19.76, 784, -240.00 }, 0xfe8c89dfu }, // import +1.06 dB x1.019
    { "import cutoff power -7 macro 0.25", { -31.92, 190, -240.00 }, 0x898749a6u }, // import +0.35 dB x0.993
    { "import cutoff bipolar power +7 macro 0.25", { -60.52, 177, -240.00 }, 0x2d2b127au }, // import -0.36 dB x1.010
    { "import cutoff mapping macro 0.25", { -21.71, 305, -240.00 }, 0xf29cc8deu }, // import +0.98 dB x1.018
    { "import cutoff mapping power 3 macro 0.25", { -19.95, 631, -240.00 }, 0x507d49bbu }, // import +1.05 dB x1.019
    { "import cutoff mapping power 7 macro 0.25", { -19.61, 1030, -240.00 }, 0xa2fa4167u }, // import +1.07 dB x1.019
    { "import cutoff segment power 2 macro 0.25", { -27.94, 202, -240.00 }, 0xc2db1740u }, // import +0.03 dB x0.952
    { "import cutoff segment power 5 macro 0.25", { -31.35, 191, -240.00 }, 0x39c45b89u }, // import +0.29 dB x0.988
    { "import cutoff segment power 8 macro 0.25", { -32.02, 190, -240.00 }, 0xa6327372u }, // import +0.37 dB x0.993
    { "import cutoff segment power 10 macro 0.25", { -32.09, 190, -240.00 }, 0x31d08303u }, // import +0.37 dB x0.994
    { "import cutoff one source on amount macro 0.25", { -23.88, 238, -240.00 }, 0xb90bd4e2u }, // import -0.68 dB x0.969
    { "import cutoff two sources on amount macro 0.25", { -23.88, 238, -240.00 }, 0x52dd3a39u }, // import -2.08 dB x0.944
    { "import cutoff bypass macro 0.25", { -32.12, 190, -240.00 }, 0xe66342b7u }, // import +0.38 dB x0.994
    { "export cutoff one-way macro 0.25", { -23.05, 222, -240.00 }, 0xef2f49cbu }, // import +0.58 dB x1.052 sound +0.52 dB x1.052
    { "export cutoff bipolar macro 0.25", { -61.00, 177, -240.00 }, 0x1e2976cau }, // import -0.14 dB x1.012 sound -0.14 dB x1.012
    { "export cutoff bend +50 macro 0.25", { -21.00, 455, -240.00 }, 0x930a440eu }, // import -0.06 dB x1.120 sound -0.68 dB x1.171
    { "export cutoff bend -50 macro 0.25", { -29.37, 189, -240.00 }, 0xb8b3f850u }, // import +0.17 dB x1.032 sound -1.28 dB x1.019
    { "export cutoff drawn curve macro 0.25", { -21.60, 293, -240.00 }, 0xfa2d0e6fu }, // import +0.07 dB x1.092 sound -0.21 dB x1.092
    { "export cutoff aux source macro 0.25", { -23.05, 222, -240.00 }, 0xdd01d4c5u }, // import +0.64 dB x1.052 sound +0.52 dB x1.052
    { "export cutoff aux invert macro 0.25", { -26.40, 197, -240.00 }, 0x8d3b6414u }, // import +0.44 dB x1.032 sound +0.47 dB x1.032
    { "export cutoff aux curve macro 0.25", { -21.49, 307, -240.00 }, 0xf2fed4b4u }, // import -0.09 dB x1.096 sound -0.33 dB x1.018
    { "export cutoff aux drawn knee macro 0.25", { -23.05, 222, -240.00 }, 0xb3ebb67du }, // import +0.64 dB x1.052 sound +0.52 dB x1.052
    { "export cutoff bypass macro 0.25", { -31.67, 186, -240.00 }, 0x59cc5fbeu }, // import +0.04 dB x1.030 sound +0.04 dB x1.030
    { "export cutoff out 50 macro 0.25", { -23.05, 222, -240.00 }, 0xef2f49cbu }, // import +0.58 dB x1.052 sound +0.52 dB x1.052
    { "export cutoff smoothing macro 0.25", { -23.05, 222, -240.00 }, 0xef2f49cbu }, // import +0.58 dB x1.052 sound +0.14 dB x1.022
    { "import cutoff one-way macro 0.75", { -19.91, 653, -240.00 }, 0x779a9eefu }, // import +1.05 dB x1.019
    { "import cutoff bipolar macro 0.75", { -23.88, 238, -240.00 }, 0xfe4da6cau }, // import +0.42 dB x1.000
    { "import cutoff stereo macro 0.75", { -22.92, 653, -240.00, -19.91, -77.43 }, 0xe7e1f490u, nullptr, "Vital's stereo route takes the two channels' cutoffs" }, // import -4.77 dB x0.335
    { "import cutoff power +7 macro 0.75", { -19.55, 1177, -240.00 }, 0xd2ef40feu }, // import +1.07 dB x1.019
    { "import cutoff power -7 macro 0.75", { -25.69, 216, -240.00 }, 0x32c231fdu }, // import +0.11 dB x0.964
    { "import cutoff bipolar power +7 macro 0.75", { -21.00, 361, -240.00 }, 0xa64b16b3u }, // import +0.01 dB x1.025
    { "import cutoff mapping macro 0.75", { -19.66, 935, -240.00 }, 0x681c0a57u }, // import +1.07 dB x1.019
    { "import cutoff mapping power 3 macro 0.75", { -19.57, 1138, -240.00 }, 0x79f55ceau }, // import +1.07 dB x1.019
    { "import cutoff mapping power 7 macro 0.75", { -19.55, 1186, -240.00 }, 0x574bc74eu }, // import +1.07 dB x1.019
    { "import cutoff segment power 2 macro 0.75", { -20.64, 410, -240.00 }, 0xad16492bu }, // import +1.01 dB x1.018
    { "import cutoff segment power 5 macro 0.75", { -23.28, 249, -240.00 }, 0x2f6b5a9eu }, // import +0.65 dB x1.010
    { "import cutoff segment power 8 macro 0.75", { -26.81, 208, -240.00 }, 0x1534ae9du }, // import -0.02 dB x0.946
    { "import cutoff segment power 10 macro 0.75", { -28.65, 199, -240.00 }, 0xc14c05eeu }, // import +0.07 dB x0.960
    { "import cutoff one source on amount macro 0.75", { -19.91, 653, -240.00 }, 0x6e8fc0afu }, // import +1.47 dB x1.019
    { "import cutoff two sources on amount macro 0.75", { -19.91, 653, -240.00 }, 0x42d9920au }, // import +1.87 dB x1.019
    { "import cutoff bypass macro 0.75", { -32.12, 190, -240.00 }, 0x12192326u }, // import +0.38 dB x0.994
    { "export cutoff one-way macro 0.75", { -20.81, 668, -240.00 }, 0x071bc93eu }, // import -0.09 dB x1.130 sound -0.88 dB x1.130
    { "export cutoff bipolar macro 0.75", { -21.22, 364, -240.00 }, 0xfba9a8f7u }, // import -0.49 dB x1.108 sound -0.49 dB x1.108
    { "export cutoff bend +50 macro 0.75", { -20.79, 1130, -240.00 }, 0x2cf3d3ebu }, // import -0.08 dB x1.128 sound -0.92 dB x0.990
    { "export cutoff bend -50 macro 0.75", { -21.51, 306, -240.00 }, 0x8a686cd3u }, // import +0.05 dB x1.096 sound -0.25 dB x1.155
    { "export cutoff drawn curve macro 0.75", { -20.77, 981, -240.00 }, 0xbf9b9c1eu }, // import -0.09 dB x1.130 sound -0.94 dB x1.130
    { "export cutoff aux source macro 0.75", { -20.81, 668, -240.00 }, 0x875564d2u }, // import -0.45 dB x1.130 sound -0.88 dB x1.130
    { "export cutoff aux invert macro 0.75", { -21.74, 278, -240.00 }, 0x38262dd5u }, // import +0.11 dB x1.087 sound -0.12 dB x1.087
    { "export cutoff aux curve macro 0.75", { -21.29, 2497, -240.00 }, 0x6abb96f7u }, // import +0.27 dB x1.087 sound -0.45 dB x0.875
    { "export cutoff aux drawn knee macro 0.75", { -20.81, 668, -240.00 }, 0xbfbec9ccu }, // import -0.45 dB x1.130 sound -0.88 dB x1.130
    { "export cutoff bypass macro 0.75", { -31.67, 186, -240.00 }, 0x9c7eb34bu }, // import +0.04 dB x1.030 sound +0.04 dB x1.030
    { "export cutoff out 50 macro 0.75", { -20.81, 668, -240.00 }, 0x071bc93eu }, // import -0.09 dB x1.130 sound -0.88 dB x1.130
    { "export cutoff smoothing macro 0.75", { -20.81, 668, -240.00 }, 0x071bc93eu }, // import -0.09 dB x1.130 sound -0.88 dB x0.986
    { "import level plain", { -25.86, 4154, -240.00 }, 0xb86054f3u }, // import -0.01 dB x1.001
    { "export level plain", { -25.86, 4154, -240.00 }, 0xb86054f3u }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "import level one-way macro 0.25", { -23.81, 4154, -240.00 }, 0xb847f8d9u }, // import -0.01 dB x1.001
    { "import level bipolar macro 0.25", { -28.18, 4154, -240.00 }, 0x3471c322u }, // import -0.01 dB x1.001
    { "import level stereo macro 0.25", { -25.47, 4154, -240.00, -23.81, -28.18 }, 0x4fcd0e94u, nullptr, "Modulation played alike on both channels (Vital inverts it on the right)" }, // import +1.65 dB x1.001
    { "import level power +7 macro 0.25", { -19.85, 4154, -240.00 }, 0x7e8946bau }, // import -0.01 dB x1.001
    { "import level power -7 macro 0.25", { -25.82, 4154, -240.00 }, 0xa9400a11u }, // import -0.01 dB x1.001
    { "import level bipolar power +7 macro 0.25", { -30.69, 4154, -240.00 }, 0xaa055be1u }, // import -0.01 dB x1.001
    { "import level mapping macro 0.25", { -22.69, 4154, -240.00 }, 0x93e840d5u }, // import -0.01 dB x1.001
    { "import level mapping power 3 macro 0.25", { -20.42, 4154, -240.00 }, 0x2bb3e8deu }, // import -0.01 dB x1.001
    { "import level mapping power 7 macro 0.25", { -19.17, 4154, -240.00 }, 0xd1ff463au }, // import -0.01 dB x1.001
    { "import level segment power 2 macro 0.25", { -25.00, 4154, -240.00 }, 0x80301c51u }, // import -0.01 dB x1.001
    { "import level segment power 5 macro 0.25", { -25.71, 4154, -240.00 }, 0x6d0c1828u }, // import -0.01 dB x1.001
    { "import level segment power 8 macro 0.25", { -25.84, 4154, -240.00 }, 0xbade871fu }, // import -0.01 dB x1.001
    { "import level segment power 10 macro 0.25", { -25.85, 4154, -240.00 }, 0x8fdf6aa4u }, // import -0.01 dB x1.001
    { "import level one source on amount macro 0.25", { -23.81, 4154, -240.00 }, 0x6b1d7367u }, // import -0.01 dB x1.001
    { "import level two sources on amount macro 0.25", { -23.81, 4154, -240.00 }, 0xab44555bu }, // import -0.01 dB x1.001
    { "import level bypass macro 0.25", { -25.86, 4154, -240.00 }, 0x7fed74aeu }, // import -0.01 dB x1.001
    { "export level one-way macro 0.25", { -23.81, 4154, -240.00 }, 0x23312113u }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export level bipolar macro 0.25", { -30.86, 4154, -240.00 }, 0x9f7728cfu }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export level bend +50 macro 0.25", { -21.34, 4154, -240.00 }, 0xd697a49cu }, // import -0.01 dB x1.001 sound +0.11 dB x1.001
    { "export level bend -50 macro 0.25", { -25.43, 4154, -240.00 }, 0x23689b02u }, // import -0.01 dB x1.001 sound -0.27 dB x1.001
    { "export level drawn curve macro 0.25", { -22.69, 4154, -240.00 }, 0xef323697u }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export level aux source macro 0.25", { -23.81, 4154, -240.00 }, 0xf33ee74du }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export level aux invert macro 0.25", { -24.81, 4154, -240.00 }, 0x5b73142cu }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export level aux curve macro 0.25", { -22.52, 4154, -240.00 }, 0xc3c64c92u }, // import -0.01 dB x1.001 sound -0.24 dB x1.001
    { "export level aux drawn knee macro 0.25", { -23.81, 4154, -240.00 }, 0xed00b5c6u }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export level bypass macro 0.25", { -25.86, 4154, -240.00 }, 0x9aca5d60u }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export level out 50 macro 0.25", { -23.81, 4154, -240.00 }, 0x23312113u }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export level smoothing macro 0.25", { -23.81, 4154, -240.00 }, 0x23312113u }, // import -0.01 dB x1.001 sound -0.17 dB x1.001
    { "import level one-way macro 0.75", { -20.33, 4154, -240.00 }, 0x73a05a98u }, // import -0.01 dB x1.001
    { "import level bipolar macro 0.75", { -23.81, 4154, -240.00 }, 0x6ca41dc7u }, // import -0.01 dB x1.001
    { "import level stereo macro 0.75", { -23.16, 4154, -240.00, -20.33, -34.02 }, 0x2c4e64adu, nullptr, "Modulation played alike on both channels (Vital inverts it on the right)" }, // import +2.82 dB x1.001
    { "import level power +7 macro 0.75", { -18.84, 4154, -240.00 }, 0x55e28d6bu }, // import -0.01 dB x1.001
    { "import level power -7 macro 0.75", { -24.42, 4154, -240.00 }, 0x3839f0beu }, // import -0.01 dB x1.001
    { "import level bipolar power +7 macro 0.75", { -22.08, 4154, -240.00 }, 0xd7387c2cu }, // import -0.01 dB x1.001
    { "import level mapping macro 0.75", { -19.40, 4154, -240.00 }, 0xe3c27164u }, // import -0.01 dB x1.001
    { "import level mapping power 3 macro 0.75", { -18.92, 4154, -240.00 }, 0x773702cfu }, // import -0.01 dB x1.001
    { "import level mapping power 7 macro 0.75", { -18.82, 4154, -240.00 }, 0x2aa7a463u }, // import -0.01 dB x1.001
    { "import level segment power 2 macro 0.75", { -21.67, 4154, -240.00 }, 0x0626d4b6u }, // import -0.01 dB x1.001
    { "import level segment power 5 macro 0.75", { -23.57, 4154, -240.00 }, 0xf7000543u }, // import -0.01 dB x1.001
    { "import level segment power 8 macro 0.75", { -24.72, 4154, -240.00 }, 0xccf1d904u }, // import -0.01 dB x1.001
    { "import level segment power 10 macro 0.75", { -25.16, 4154, -240.00 }, 0x5f31d439u }, // import -0.01 dB x1.001
    { "import level one source on amount macro 0.75", { -20.33, 4154, -240.00 }, 0x676aa444u }, // import -0.01 dB x1.001
    { "import level two sources on amount macro 0.75", { -20.33, 4154, -240.00 }, 0x0fe8b24cu }, // import -0.01 dB x1.001
    { "import level bypass macro 0.75", { -25.86, 4154, -240.00 }, 0x40215f4bu }, // import -0.01 dB x1.001
    { "export level one-way macro 0.75", { -20.33, 4154, -240.00 }, 0x16f4503eu }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export level bipolar macro 0.75", { -21.98, 4154, -240.00 }, 0xa4705d9au }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export level bend +50 macro 0.75", { -19.08, 4154, -240.00 }, 0x62919819u }, // import -0.01 dB x1.001 sound -0.31 dB x1.001
    { "export level bend -50 macro 0.75", { -22.54, 4154, -240.00 }, 0x287e1a21u }, // import -0.01 dB x1.001 sound +0.15 dB x1.001
    { "export level drawn curve macro 0.75", { -19.40, 4154, -240.00 }, 0x5483c31eu }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export level aux source macro 0.75", { -20.33, 4154, -240.00 }, 0xb1c631a0u }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export level aux invert macro 0.75", { -22.87, 4154, -240.00 }, 0xe905ca73u }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export level aux curve macro 0.75", { -17.31, 4154, -240.00 }, 0xde5ff737u }, // import -0.01 dB x1.001 sound -0.53 dB x1.001
    { "export level aux drawn knee macro 0.75", { -20.32, 4154, -240.00 }, 0xe5d8dee5u }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export level bypass macro 0.75", { -25.86, 4154, -240.00 }, 0xcb7f7f29u }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export level out 50 macro 0.75", { -20.33, 4154, -240.00 }, 0x16f4503eu }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export level smoothing macro 0.75", { -20.33, 4154, -240.00 }, 0x16f4503eu }, // import -0.01 dB x1.001 sound -0.39 dB x1.001
    { "import osc 1 to filter 1", { -34.38, 200, -50.36 }, 0x3b63d5f9u }, // import +0.35 dB x0.996 tail +0.36
    { "import osc 1 to filter 2", { -28.95, 6035, -44.25 }, 0x028b1f60u }, // import +1.40 dB x1.001 tail +1.34
    { "import osc 1 to both filters", { -27.91, 5753, -43.37 }, 0xf319e2e3u }, // import +0.96 dB x1.001 tail +0.92
    { "import osc 1 to effects", { -20.34, 4355, -36.03 }, 0x33b5375au }, // import -0.00 dB x0.989 tail -0.02
    { "import osc 1 to direct out", { -18.81, 4154, -240.00 }, 0x58f172b5u }, // import -0.01 dB x1.001
    { "import osc 1 off", { -240.00, 0, -240.00 }, 0x2c885b52u }, // import both silent
    { "import osc 1 level 0.5", { -27.39, 4355, -43.08 }, 0xecd80233u }, // import -0.00 dB x0.989 tail -0.02
    { "import osc 2 to filter 1", { -35.33, 200, -51.36 }, 0x67ba4ec8u }, // import +0.28 dB x0.993 tail +0.30
    { "import osc 2 to filter 2", { -29.80, 6047, -45.14 }, 0x64022cfdu }, // import +1.24 dB x0.999 tail +1.05
    { "import osc 2 to both filters", { -28.78, 5767, -44.27 }, 0xa326f4f2u }, // import +0.81 dB x0.998 tail +0.67
    { "import osc 2 to effects", { -21.37, 4354, -37.12 }, 0x443cf6e7u }, // import -0.00 dB x0.988 tail -0.07
    { "import osc 2 to direct out", { -19.84, 4154, -240.00 }, 0x24e74694u }, // import -0.00 dB x1.001
    { "import osc 2 off", { -240.00, 0, -240.00 }, 0x2c885b52u }, // import both silent
    { "import osc 2 level 0.5", { -27.39, 4354, -43.14 }, 0x9dc4898du }, // import -0.00 dB x0.988 tail -0.07
    { "import osc 3 to filter 1", { -35.33, 200, -51.35 }, 0xd00e249au }, // import +0.28 dB x0.993 tail +0.30
    { "import osc 3 to filter 2", { -29.80, 6047, -45.26 }, 0x706a39cbu }, // import +1.23 dB x0.999 tail +1.17
    { "import osc 3 to both filters", { -28.78, 5767, -44.36 }, 0x23757a74u }, // import +0.81 dB x0.998 tail +0.77
    { "import osc 3 to effects", { -21.36, 4355, -37.18 }, 0xdb1cc44du }, // import -0.01 dB x0.988 tail -0.01
    { "import osc 3 to direct out", { -19.83, 4154, -240.00 }, 0xd2c0692eu }, // import -0.01 dB x1.001
    { "import osc 3 off", { -240.00, 0, -240.00 }, 0x2c885b52u }, // import both silent
    { "import osc 3 level 0.5", { -27.38, 4355, -43.20 }, 0x8a950ce9u }, // import -0.01 dB x0.988 tail -0.01
    { "import sample to filter 1", { -44.78, 263, -59.92 }, 0x7d09b774u }, // import +0.25 dB x0.958 tail +0.58
    { "import sample to filter 2", { -20.73, 11343, -36.54 }, 0xd701b239u }, // import -0.73 dB x0.977 tail -2.47
    { "import sample to both filters", { -20.71, 11288, -36.52 }, 0xb99a3f8au }, // import -0.46 dB x0.976 tail -2.19
    { "import sample to effects", { -20.00, 10942, -35.77 }, 0x4d16128fu }, // import -0.33 dB x0.975 tail -1.91
    { "import sample to direct out", { -20.19, 10919, -240.00 }, 0x0a45d0d8u }, // import -0.06 dB x1.000
    { "import sample off", { -240.00, 0, -240.00 }, 0x2c885b52u }, // import both silent
    { "import sample level 0.5", { -26.02, 10942, -41.79 }, 0x55abfa7fu }, // import -0.33 dB x0.975 tail -1.91
    { "export osc A to filter 1", { -32.70, 191, -53.25 }, 0x21867580u }, // import +0.04 dB x1.031 tail +0.14 sound +0.04 dB x1.031 tail +0.14
    { "export osc A to filter 2", { -28.57, 5442, -46.71 }, 0x673be728u }, // import +1.17 dB x0.941 tail +1.36 sound +1.17 dB x0.941 tail +1.36
    { "export osc A to both filters", { -32.39, 4908, -51.15 }, 0x6cdd2410u }, // import +0.23 dB x0.974 tail +0.55 sound +0.23 dB x0.974 tail +0.55
    { "export osc A to main", { -19.47, 4221, -38.88 }, 0x47349e84u }, // import -0.01 dB x1.002 tail -0.00 sound -0.01 dB x1.002 tail -0.00
    { "export osc A to direct", { -18.91, 4154, -240.00 }, 0xd5dd7375u }, // import -0.01 dB x1.001 sound +0.08 dB x1.001
    { "export osc A off", { -240.00, 0, -240.00 }, 0x54a26a7cu }, // import both silent sound both silent
    { "export osc A level 0.25", { -26.52, 4221, -45.92 }, 0x38c3f1c5u }, // import -0.01 dB x1.002 tail -0.00 sound -0.01 dB x1.002 tail -0.00
    { "export osc B to filter 1", { -32.70, 191, -53.28 }, 0x53b58453u }, // import +0.04 dB x1.031 tail +0.10 sound +0.04 dB x1.031 tail +0.10
    { "export osc B to filter 2", { -28.57, 5442, -46.81 }, 0xaba6baefu }, // import +1.18 dB x0.941 tail +1.29 sound +1.18 dB x0.941 tail +1.29
    { "export osc B to both filters", { -32.39, 4908, -51.23 }, 0x12ff3cbbu }, // import +0.24 dB x0.974 tail +0.46 sound +0.24 dB x0.974 tail +0.46
    { "export osc B to main", { -19.47, 4221, -38.91 }, 0xf4d9a783u }, // import -0.01 dB x1.002 tail -0.02 sound -0.01 dB x1.002 tail -0.03
    { "export osc B to direct", { -18.91, 4154, -240.00 }, 0x09e8b1f2u }, // import -0.00 dB x1.001 sound +0.09 dB x1.001
    { "export osc B off", { -240.00, 0, -240.00 }, 0x54a26a7cu }, // import both silent sound both silent
    { "export osc B level 0.25", { -26.52, 4221, -45.95 }, 0x37bc348eu }, // import -0.01 dB x1.002 tail -0.02 sound -0.01 dB x1.002 tail -0.03
    { "export osc C to filter 1", { -32.70, 191, -53.32 }, 0xce5e9169u }, // import +0.04 dB x1.031 tail +0.16 sound +0.04 dB x1.031 tail +0.16
    { "export osc C to filter 2", { -28.56, 5442, -46.90 }, 0x95458b99u }, // import +1.17 dB x0.941 tail +1.38 sound +1.17 dB x0.941 tail +1.38
    { "export osc C to both filters", { -32.38, 4907, -51.31 }, 0x71e37dcdu }, // import +0.23 dB x0.974 tail +0.55 sound +0.23 dB x0.974 tail +0.55
    { "export osc C to main", { -19.47, 4221, -39.00 }, 0x2b7adac1u }, // import -0.02 dB x1.002 tail +0.08 sound -0.02 dB x1.002 tail +0.08
    { "export osc C to direct", { -18.90, 4154, -240.00 }, 0x2d84af14u }, // import -0.01 dB x1.001 sound +0.08 dB x1.001
    { "export osc C off", { -240.00, 0, -240.00 }, 0x54a26a7cu }, // import both silent sound both silent
    { "export osc C level 0.25", { -26.51, 4221, -46.05 }, 0x409b6572u }, // import -0.02 dB x1.002 tail +0.08 sound -0.02 dB x1.002 tail +0.08
    { "export noise to filter 1", { -50.37, 264, -68.46 }, 0x74878d41u, "the noise sample's low end" }, // import -0.51 dB x1.005 tail -0.41 sound -1.66 dB x1.082 tail -1.94
    { "export noise to filter 2", { -28.17, 10940, -46.60 }, 0x0729b3cbu }, // import -1.05 dB x1.011 tail -0.92 sound -0.77 dB x1.100 tail -0.53
    { "export noise to both filters", { -34.77, 10854, -53.20 }, 0x6e69bf13u }, // import -0.44 dB x1.012 tail -0.31 sound -0.16 dB x1.103 tail +0.07
    { "export noise to main", { -26.19, 10845, -44.63 }, 0x2eec3059u }, // import -0.08 dB x1.015 tail +0.03 sound +0.20 dB x1.107 tail +0.43
    { "export noise to direct", { -26.17, 11042, -240.00 }, 0xd5f9120cu }, // import -0.06 dB x1.000 sound +0.26 dB x1.087
    { "export noise off", { -240.00, 0, -240.00 }, 0x54a26a7cu }, // import both silent sound both silent
    { "export noise level 0.25", { -32.21, 10845, -50.65 }, 0xb482ccdbu }, // import -0.08 dB x1.015 tail +0.03 sound +0.20 dB x1.107 tail +0.43
    { "export osc A output none", { -240.00, 0, -240.00 }, 0x54a26a7cu }, // import both silent sound both silent
    { "export osc A output bus", { -19.81, 2130, -39.32 }, 0x31622ec4u }, // import +0.10 dB x0.929 tail +0.14 sound +0.10 dB x0.929 tail +0.14
    { "import chorus wet 25", { -19.35, 5204, -116.08 }, 0x3ed79a5du }, // import +1.28 dB x0.996
    { "import chorus wet 50", { -17.82, 5701, -110.73 }, 0xacd60065u }, // import +1.18 dB x0.999
    { "import chorus wet 100", { -14.96, 5549, -107.73 }, 0x95e2c45du }, // import -0.41 dB x0.930
    { "import chorus off", { -18.81, 4154, -240.00 }, 0xf907f412u }, // import -0.01 dB x1.001
    { "import compressor wet 25", { -18.79, 4345, -240.00 }, 0xdd83f535u }, // import -0.12 dB x1.021
    { "import compressor wet 50", { -18.72, 4547, -240.00 }, 0x4ba34ae3u }, // import -0.22 dB x1.037
    { "import compressor wet 100", { -18.45, 4982, -240.00 }, 0xd11cc59bu }, // import -0.45 dB x1.057
    { "import compressor off", { -18.81, 4154, -240.00 }, 0xcec15d9au }, // import -0.01 dB x1.001
    { "import delay wet 25", { -20.34, 4355, -36.03 }, 0x5ee0a9b4u }, // import -0.00 dB x0.989 tail -0.02
    { "import delay wet 50", { -21.54, 4516, -30.68 }, 0x3f14da54u }, // import -0.00 dB x0.949 tail -0.04
    { "import delay wet 100", { -19.58, 4270, -27.68 }, 0xdbfeabf4u }, // import -0.01 dB x0.806 tail -0.03
    { "import delay off", { -18.81, 4154, -240.00 }, 0x2d11c7adu }, // import -0.01 dB x1.001
    { "import distortion wet 25", { -16.40, 3993, -240.00 }, 0x428af832u }, // import -0.50 dB x0.923
    { "import distortion wet 50", { -14.48, 3885, -240.00 }, 0x91d1fbf0u, nullptr, "wet lags its dry through its oversampling" }, // import -0.33 dB x0.740
    { "import distortion wet 100", { -11.54, 3748, -240.00 }, 0x28607028u }, // import +0.07 dB x0.902
    { "import distortion off", { -18.81, 4154, -240.00 }, 0xe1c0ae97u }, // import -0.01 dB x1.001
    { "import eq on", { -19.04, 2129, -759.36 }, 0x3228f6c7u }, // import +0.07 dB x0.912
    { "import eq off", { -18.81, 4154, -240.00 }, 0xa4eedd5eu }, // import -0.01 dB x1.001
    { "import filter fx wet 25", { -20.40, 4047, -240.00 }, 0x9e5a5a5du }, // import +0.07 dB x1.001
    { "import filter fx wet 50", { -22.04, 3791, -756.51 }, 0x836a0135u }, // import +0.20 dB x1.001
    { "import filter fx wet 100", { -23.96, 246, -750.49 }, 0x6ead4555u }, // import +0.55 dB x1.026
    { "import filter fx off", { -18.81, 4154, -240.00 }, 0xcec15d9au }, // import -0.01 dB x1.001
    { "import flanger wet 25", { -19.98, 4594, -240.00 }, 0xa082e261u }, // import +0.28 dB x1.015
    { "import flanger wet 50", { -20.73, 5180, -240.00 }, 0x7af28f19u }, // import +0.73 dB x0.957
    { "import flanger wet 100", { -19.21, 4980, -240.00 }, 0x933d5339u }, // import -0.79 dB x0.995
    { "import flanger off", { -18.81, 4154, -240.00 }, 0x627fb93au }, // import -0.01 dB x1.001
    { "import phaser wet 25", { -20.20, 4542, -321.63 }, 0x2501cbd9u }, // import +0.51 dB x0.987
    { "import phaser wet 50", { -21.39, 5035, -315.61 }, 0x3c5c9a23u }, // import +0.93 dB x0.960
    { "import phaser wet 100", { -21.84, 6188, -309.59 }, 0x827dd65bu }, // import +0.58 dB x0.903
    { "import phaser off", { -18.81, 4154, -240.00 }, 0xcec15d9au }, // import -0.01 dB x1.001
    { "import reverb wet 25", { -18.75, 4107, -44.04 }, 0x41a8e7a7u }, // import -0.71 dB x1.003 tail +0.86
    { "import reverb wet 50", { -19.61, 4034, -38.69, -20.16, -19.12 }, 0x7255e307u, nullptr, "a held note's level through the Hall" }, // import +0.44 dB x0.931 tail +0.84
    { "import reverb wet 100", { -23.31, 2805, -35.69, -24.07, -22.66 }, 0x12cd273fu, nullptr, "a held note's level through the Hall" }, // import +5.94 dB x0.766 tail +0.85
    { "import reverb off", { -18.81, 4154, -240.00 }, 0x756bff32u }, // import -0.01 dB x1.001
    { "import reverb then delay", { -22.25, 4323, -28.30 }, 0xdb49b1b0u }, // import -0.02 dB x0.912 tail -1.52
    { "import delay then reverb", { -22.25, 4323, -28.30 }, 0x551d0e70u }, // import -0.02 dB x0.912 tail -1.52
    { "export chorus wet 25", { -18.89, 4163, -125.66 }, 0x4346f2f5u }, // import +0.13 dB x0.997 sound -0.10 dB x0.999
    { "export chorus wet 50", { -19.83, 4225, -105.88 }, 0x3b2d1861u }, // import +1.28 dB x0.962 sound -0.68 dB x0.974
    { "export chorus wet 100", { -21.11, 1025, -97.65, -19.97, -22.67 }, 0x0336ab33u, nullptr, "Vital's 6 dB" }, // import +0.56 dB x0.908 sound -0.40 dB x0.603
    { "export chorus disabled", { -18.81, 4154, -240.00 }, 0x495f3728u }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export chorus bypassed", { -18.81, 4154, -240.00 }, 0x495f3728u }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export compressor wet 25", { -18.82, 4153, -240.00 }, 0xcef32a53u }, // import -0.30 dB x1.002 sound -0.17 dB x1.002
    { "export compressor wet 50", { -18.83, 4153, -240.00 }, 0x71057ecbu }, // import -0.57 dB x1.002 sound -0.31 dB x1.002
    { "export compressor wet 100", { -18.85, 4151, -240.00 }, 0xc2136683u }, // import -1.15 dB x1.002 sound -0.60 dB x1.003
    { "export compressor disabled", { -18.81, 4154, -240.00 }, 0x06d5597eu }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export compressor bypassed", { -18.81, 4154, -240.00 }, 0x06d5597eu }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export delay wet 25", { -19.47, 4221, -38.88 }, 0xac3b68f8u }, // import -0.01 dB x1.002 tail -0.00 sound -0.01 dB x1.002 tail -0.00
    { "export delay wet 50", { -22.23, 4425, -28.15 }, 0xb6173e29u }, // import -0.03 dB x1.006 tail -0.06 sound -0.03 dB x1.006 tail -0.06
    { "export delay wet 100", { -19.94, 4208, -22.14 }, 0x1482c2d1u }, // import -0.02 dB x1.021 tail -0.05 sound -0.02 dB x1.021 tail -0.05
    { "export delay disabled", { -18.81, 4154, -240.00 }, 0x04bf7e9cu }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export delay bypassed", { -18.81, 4154, -240.00 }, 0x04bf7e9cu }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export distortion wet 25", { -17.35, 4087, -240.00 }, 0x81c247c0u }, // import -0.09 dB x0.906 sound -0.46 dB x0.948
    { "export distortion wet 50", { -16.20, 4036, -240.00 }, 0x8eedcb76u, nullptr, "wet lags its dry through its oversampling" }, // import -0.00 dB x0.744 sound -0.68 dB x0.801
    { "export distortion wet 100", { -17.87, 3963, -240.00 }, 0x0428c6a3u }, // import +0.29 dB x0.904 sound -0.66 dB x0.916
    { "export distortion disabled", { -18.81, 4154, -240.00 }, 0x95c8889du }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export distortion bypassed", { -18.81, 4154, -240.00 }, 0x95c8889du }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export eq wet 25", { -19.11, 2081, -750.26 }, 0x16862deau }, // import +0.10 dB x0.928 sound +0.10 dB x0.928
    { "export eq wet 50", { -19.11, 2081, -750.26 }, 0x16862deau }, // import +0.10 dB x0.928 sound +0.10 dB x0.928
    { "export eq wet 100", { -19.11, 2081, -750.26 }, 0x16862deau }, // import +0.10 dB x0.928 sound +0.10 dB x0.928
    { "export eq disabled", { -18.81, 4154, -240.00 }, 0x5587dc63u }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export eq bypassed", { -18.81, 4154, -240.00 }, 0x5587dc63u }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export filter wet 25", { -18.24, 4027, -747.59 }, 0xa7665949u }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export filter wet 50", { -18.16, 3617, -737.83 }, 0xb0e5b2e7u }, // import -0.02 dB x1.002 sound -0.02 dB x1.002
    { "export filter wet 100", { -21.03, 654, -731.81 }, 0xd4aacee5u }, // import -0.03 dB x0.930 sound -0.03 dB x0.930
    { "export filter disabled", { -18.81, 4154, -240.00 }, 0xd0954244u }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export filter bypassed", { -18.81, 4154, -240.00 }, 0xd0954244u }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export flanger wet 25", { -18.89, 4175, -240.00 }, 0x70272245u }, // import +0.03 dB x1.000 sound +0.03 dB x1.000
    { "export flanger wet 50", { -19.27, 4271, -240.00 }, 0x1c3094ccu }, // import +0.18 dB x0.992 sound +0.18 dB x0.992
    { "export flanger wet 100", { -21.03, 4745, -240.00, -21.68, -20.46 }, 0x64d5208du, nullptr, "the host's song position" }, // import +0.88 dB x0.970 sound +0.88 dB x0.970
    { "export flanger disabled", { -18.81, 4154, -240.00 }, 0xa6fc38c0u }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export flanger bypassed", { -18.81, 4154, -240.00 }, 0xa6fc38c0u }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export phaser wet 25", { -18.68, 4090, -748.90 }, 0x766c9f53u }, // import +0.03 dB x1.018 sound -0.18 dB x1.022
    { "export phaser wet 50", { -18.39, 3887, -737.08 }, 0x9448999fu }, // import +0.05 dB x1.074 sound -0.66 dB x1.090
    { "export phaser wet 100", { -17.59, 3092, -726.43 }, 0xf77be197u, "an effect's law" }, // import -0.52 dB x1.366 sound -1.65 dB x1.453
    { "export phaser disabled", { -18.81, 4154, -240.00 }, 0x1fd19948u }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export phaser bypassed", { -18.81, 4154, -240.00 }, 0x1fd19948u }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export reverb wet 25", { -18.81, 4137, -50.36 }, 0x7a6fc802u, nullptr, "a held note's level through the Hall" }, // import -0.33 dB x1.012 tail -6.18 sound -0.01 dB x0.997 tail -0.03
    { "export reverb wet 50", { -20.30, 4079, -39.54 }, 0xaf458896u, nullptr, "a held note's level through the Hall" }, // import -1.55 dB x1.046 tail -6.24 sound -0.00 dB x0.971 tail -0.17
    { "export reverb wet 100", { -26.24, 2274, -33.63, -26.80, -25.74 }, 0x67a1e724u, nullptr, "a held note's level through the Hall" }, // import -3.62 dB x0.981 tail -6.25 sound +0.11 dB x0.999 tail -0.06
    { "export reverb disabled", { -18.81, 4154, -240.00 }, 0x13ef786bu }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export reverb bypassed", { -18.81, 4154, -240.00 }, 0x13ef786bu }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export reverb then delay", { -24.08, 4360, -30.30 }, 0x69813580u }, // import -0.95 dB x1.040 tail -0.06 sound +0.23 dB x0.968 tail +1.18
    { "export delay then reverb", { -24.08, 4360, -30.30 }, 0x48fd17d0u }, // import -0.95 dB x1.040 tail -0.06 sound +0.23 dB x0.968 tail +1.18
    { "export bus 1 reverb send 40", { -18.25, 4109, -41.54 }, 0x9b3ffd73u, nullptr, "a held note's level through the Hall" }, // import -0.91 dB x1.029 tail -6.22 sound -0.00 dB x0.986 tail -0.11
    { "export bus 2 delay send 40", { -19.77, 4330, -30.10 }, 0xf366c243u }, // import -0.02 dB x1.004 tail -0.04 sound -0.02 dB x1.004 tail -0.05
    { "export bus 1 reverb send 100", { -17.18, 4038, -33.47 }, 0x5766aa7au, nullptr, "a held note's level through the Hall" }, // import -2.36 dB x1.069 tail -6.25 sound -0.00 dB x0.950 tail -0.22
    { "export bus 2 delay send 100", { -18.94, 4496, -22.13 }, 0xf36de6bbu }, // import -0.03 dB x1.009 tail -0.06 sound -0.03 dB x1.009 tail -0.06
    { "export bus sends 40 and 100", { -18.88, 4462, -22.26 }, 0x381c5fddu }, // import -0.41 dB x1.027 tail -0.01 sound +0.15 dB x0.997 tail +0.22
    { "export bus 1 direct", { -17.18, 4038, -33.47 }, 0x5766aa7au, nullptr, "a held note's level through the Hall" }, // import -2.36 dB x1.069 tail -6.25 sound -0.00 dB x0.950 tail -0.22
    { "export bus 1 delay and reverb", { -20.13, 4397, -23.29 }, 0xb7cc869du, "an effect's law" }, // import -1.08 dB x1.051 tail -0.24 sound +1.59 dB x0.886 tail -2.54
    { "export bus 1 empty send 100", { -12.79, 4154, -240.00 }, 0xe4c23c14u }, // import -0.01 dB x1.001 sound -0.01 dB x1.001
    { "export bus 1 send routed", { -17.73, 4038, -34.02 }, 0xfa70a9e7u, nullptr, "a held note's level through the Hall" }, // import -2.36 dB x1.069 tail -6.25 sound +0.07 dB x0.973 tail -2.18
};

const VitalPlayed* vitalPlayed (const std::string& row)
{
    for (const auto& played : kVitalPlayed)
        if (row == played.row)
            return &played;
    return nullptr;
}

/** FNV-1a of the file's text. */
std::uint32_t fileDigest (const juce::String& text)
{
    std::uint32_t h = 2166136261u;
    for (const char* c = text.toRawUTF8(); *c != 0; ++c)
        h = (h ^ (std::uint8_t) *c) * 16777619u;
    return h;
}

// ---------------------------------------------------------------------------------------------
// Making and playing the files

const juce::String& initDocumentText()
{
    static const juce::String text = [] {
        juce::StringArray notes;
        return toJson (vitalPresetDocument (makeInitPatch(), notes), true);
    }();
    return text;
}

/** A row's Vital file and, for an export row, the sound it was written from. */
struct RowFile
{
    juce::String text;
    std::optional<Patch> sound;
    juce::StringArray notes; // the export's
    juce::StringArray importNotes;
};

Patch importFile (const juce::String& text)
{
    Patch p;
    juce::String error;
    EXPECT_TRUE (importVitalJson (text, "Plays", p, error)) << error;
    return p;
}

RowFile makeFile (const Row& row)
{
    RowFile out;
    if (row.file)
    {
        const auto document = test::parseJson (initDocumentText());
        if (auto* settings = document["settings"].getDynamicObject())
            row.file (*settings);
        out.text = toJson (document, true);
    }
    else
    {
        Patch sound = makeInitPatch();
        row.sound (sound);
        out.text = toJson (vitalPresetDocument (sound, out.notes), true);
        out.sound = std::move (sound);
    }
    out.importNotes = importFile (out.text).notes;
    return out;
}

/** Nemra's ways of playing a row: the import of its file, and for an export row the sound. */
enum class Way
{
    import,
    sound
};

const char* wayName (Way way)
{
    return way == Way::import ? "import" : "sound";
}

const Row* findRow (const std::string& name)
{
    for (const auto& row : rows())
        if (row.name == name)
            return &row;
    return nullptr;
}

/** Nemra's figures of a row played one way; kept for the process (a base row serves many). */
const Figures& nemraFigures (const Row& row, Way way, const RowFile& file)
{
    static std::map<std::pair<std::string, Way>, Figures> kept;
    const auto key = std::pair { row.name, way };
    if (const auto it = kept.find (key); it != kept.end())
        return it->second;
    const auto figures = renderFigures (way == Way::sound && file.sound.has_value() ? *file.sound : importFile (file.text));
    return kept.emplace (key, figures).first->second;
}

// Measuring in Vital

juce::File environmentPath (const char* name)
{
    const char* value = std::getenv (name);
    return value != nullptr && juce::File::isAbsolutePath (value) ? juce::File (value) : juce::File();
}

bool measuringInVital()
{
    return environmentPath ("NEMRA_VITAL_RENDER").existsAsFile() && environmentPath ("NEMRA_VITAL_BUNDLE").isDirectory();
}

juce::File playsFolder()
{
    static const juce::File folder = [] {
        auto f = environmentPath ("NEMRA_VITAL_PLAYS_DIR");
        if (f == juce::File())
            f = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("nemra-vital-plays", "", false);
        f.createDirectory();
        return f;
    }();
    return folder;
}

juce::File vitalFileOf (const Row& row)
{
    return playsFolder().getChildFile (juce::File::createLegalFileName (row.name).replaceCharacter (' ', '-') + ".vital");
}

/** Plays each row's file in Vital (a few render programs at a time) and measures the renders;
    a row whose render fails is reported and left out. */
std::map<std::string, Figures> playInVital (const std::vector<std::pair<const Row*, juce::String>>& files)
{
    std::map<std::string, Figures> measured;
    const auto program = environmentPath ("NEMRA_VITAL_RENDER").getFullPathName();
    const auto bundle = environmentPath ("NEMRA_VITAL_BUNDLE").getFullPathName();
    const std::size_t jobs = (std::size_t) std::max (1, juce::SystemStats::getNumCpus() / 2);
    for (std::size_t first = 0; first < files.size(); first += jobs)
    {
        std::vector<std::pair<std::size_t, std::unique_ptr<juce::ChildProcess>>> running;
        for (std::size_t i = first; i < std::min (files.size(), first + jobs); ++i)
        {
            const auto file = vitalFileOf (*files[i].first);
            if (! file.replaceWithText (files[i].second))
            {
                std::printf ("could not write %s\n", file.getFullPathName().toRawUTF8());
                continue;
            }
            file.withFileExtension (".wav").deleteFile();
            auto child = std::make_unique<juce::ChildProcess>();
            const juce::StringArray command { program, bundle, file.getFullPathName(), file.withFileExtension (".wav").getFullPathName(),
                                              "--notes", "48", "--vel", "100", "--len", "3.5", "--seconds", juce::String (kRenderSeconds),
                                              "--lead", "2", "--rate", "48000", "--block", "512", "--bpm", "120" };
            if (child->start (command, 0))
                running.push_back ({ i, std::move (child) });
            else
                std::printf ("could not start %s\n", command.joinIntoString (" ").toRawUTF8());
        }
        for (auto& [i, child] : running)
        {
            const auto& row = *files[i].first;
            const auto wav = vitalFileOf (row).withFileExtension (".wav");
            juce::AudioBuffer<float> render;
            std::string error;
            if (! child->waitForProcessToFinish (600000) || child->getExitCode() != 0 || ! test::decodeRender (wav, render, error))
            {
                std::printf ("%s: Vital's render failed (%s)\n", row.name.c_str(), error.c_str());
                continue;
            }
            measured[row.name] = measure (render);
        }
    }
    return measured;
}

// Comparing

/** The bounds a figure misses, one text each; empty when Nemra plays what Vital plays. */
std::vector<std::string> misses (const Figures& nemra, const Figures& vital, const Offset& offset)
{
    std::vector<std::string> out;
    const auto level = [&out] (const char* what, double n, double v, double offsetDb, double bound) {
        if (std::isnan (v) || (n < kSilentDb && v < kSilentDb))
            return;
        const bool oneSilent = n < kSilentDb || v < kSilentDb;
        if (std::abs (n - v - (oneSilent ? 0.0 : offsetDb)) <= bound)
            return;
        if (oneSilent)
            out.push_back (juce::String::formatted (n < kSilentDb ? "%s silent, Vital's %.2f dB" : "%s %.2f dB, Vital's silent", what,
                                                    n < kSilentDb ? v : n)
                               .toStdString());
        else
            out.push_back (juce::String::formatted ("%s %+.2f dB", what, n - v).toStdString());
    };
    level ("level", nemra.rmsDb, vital.rmsDb, offset.db, kLevelBoundDb);
    level ("left", nemra.leftDb, vital.leftDb, offset.db, kLevelBoundDb);
    level ("right", nemra.rightDb, vital.rightDb, offset.db, kLevelBoundDb);
    level ("tail", nemra.tailDb, vital.tailDb, 0.0, kTailBoundDb);
    if (nemra.rmsDb >= kSilentDb && vital.rmsDb >= kSilentDb && vital.centroidHz > 0.0)
        if (const double ratio = nemra.centroidHz / (vital.centroidHz * offset.ratio); std::abs (ratio - 1.0) > kCentroidBound)
            out.push_back (juce::String::formatted ("centroid x%.3f", nemra.centroidHz / vital.centroidHz).toStdString());
    return out;
}

std::string describe (const Figures& f)
{
    auto text = juce::String::formatted ("%7.2f dB %6.0f Hz tail %7.2f", f.rmsDb, f.centroidHz, f.tailDb);
    if (std::abs (f.leftDb - f.rightDb) > 1.0)
        text += juce::String::formatted (" (L %.2f R %.2f)", f.leftDb, f.rightDb);
    return text.toStdString();
}

/** Nemra - Vital: level, centroid ratio and tail, where they sound. */
std::string difference (const Figures& n, const Figures& v)
{
    if (n.rmsDb < kSilentDb && v.rmsDb < kSilentDb)
        return "both silent";
    auto text = juce::String::formatted ("%+.2f dB", n.rmsDb - v.rmsDb);
    if (n.rmsDb >= kSilentDb && v.rmsDb >= kSilentDb && v.centroidHz > 0.0)
        text += juce::String::formatted (" x%.3f", n.centroidHz / v.centroidHz);
    if (n.tailDb >= kSilentDb || v.tailDb >= kSilentDb)
        text += n.tailDb < kSilentDb || v.tailDb < kSilentDb ? juce::String::formatted (" tail %.2f vs %.2f dB", n.tailDb, v.tailDb)
                                                             : juce::String::formatted (" tail %+.2f", n.tailDb - v.tailDb);
    return text.toStdString();
}

/** A row of kVitalPlayed as C++, each channel's level kept where Vital's differ by 1 dB. */
std::string playedRow (const Row& row, const Figures& v, std::uint32_t digest, const VitalPlayed* played)
{
    auto figures = juce::String::formatted ("{ %.2f, %.0f, %.2f", v.rmsDb, v.centroidHz, v.tailDb);
    if (std::abs (v.leftDb - v.rightDb) > 1.0)
        figures += juce::String::formatted (", %.2f, %.2f", v.leftDb, v.rightDb);
    juce::String flag;
    if (played != nullptr && played->noted != nullptr)
        flag = juce::String (", ") + (played->pending != nullptr ? "\"" + juce::String (played->pending) + "\"" : "nullptr") + ", \""
               + played->noted + "\"";
    else if (played != nullptr && played->pending != nullptr)
        flag = juce::String (", \"") + played->pending + "\"";
    return juce::String::formatted ("    { \"%s\", %s }, 0x%08xu%s },", row.name.c_str(), figures.toRawUTF8(), digest, flag.toRawUTF8())
        .toStdString();
}

/** Vital's figures as the table keeps them: each channel's level only where it is kept. */
Figures asKept (Figures f)
{
    if (! (std::abs (f.leftDb - f.rightDb) > 1.0))
        f.leftDb = f.rightDb = kNotKept;
    return f;
}

constexpr int kShards = 32;

void playShard (int shard)
{
    const auto& all = rows();
    const std::size_t from = all.size() * (std::size_t) shard / kShards, to = all.size() * (std::size_t) (shard + 1) / kShards;
    const bool measuring = measuringInVital();

    // The shard's rows and the base rows they are judged around.
    std::vector<const Row*> needed;
    for (std::size_t i = from; i < to; ++i)
    {
        if (! all[i].base.empty())
        {
            const auto* base = findRow (all[i].base);
            ASSERT_NE (base, nullptr) << all[i].name << ": no row " << all[i].base;
            if (std::find (needed.begin(), needed.end(), base) == needed.end())
                needed.push_back (base);
        }
        if (std::find (needed.begin(), needed.end(), &all[i]) == needed.end())
            needed.push_back (&all[i]);
    }
    std::map<std::string, RowFile> files;
    for (const auto* row : needed)
        files[row->name] = makeFile (*row);

    std::map<std::string, Figures> measured;
    if (measuring)
    {
        std::vector<std::pair<const Row*, juce::String>> list;
        for (const auto* row : needed)
            list.push_back ({ row, files[row->name].text });
        measured = playInVital (list);
    }
    const auto vitalOf = [&] (const Row& row) -> std::optional<Figures> {
        if (measuring)
        {
            if (const auto it = measured.find (row.name); it != measured.end())
                return asKept (it->second);
            return std::nullopt;
        }
        if (const auto* played = vitalPlayed (row.name))
            return played->vital;
        return std::nullopt;
    };

    std::string pasted;
    for (std::size_t i = from; i < to; ++i)
    {
        const auto& row = all[i];
        SCOPED_TRACE (row.name);
        const auto& file = files[row.name];
        const auto digest = fileDigest (file.text);
        const auto* played = vitalPlayed (row.name);
        const char* pending = played != nullptr ? played->pending : nullptr;
        const char* noted = played != nullptr ? played->noted : nullptr;
        const auto vital = vitalOf (row);
        if (! vital.has_value())
        {
            if (! measuring)
                ADD_FAILURE() << row.name << ": no figures of Vital's (measure in Vital)";
            continue;
        }
        if (! measuring && played->digest != digest)
            std::printf ("%s: %s changed (digest 0x%08x, Vital played 0x%08x): measure again\n", row.name.c_str(),
                         row.file ? "the file" : "export", digest, played->digest);

        std::printf ("%-44s Vital  %s\n", row.name.c_str(), describe (*vital).c_str());
        std::string comment;
        bool missedAny = false;
        for (const auto way : { Way::import, Way::sound })
        {
            if (way == Way::sound && ! file.sound.has_value())
                continue;
            const auto& nemra = nemraFigures (row, way, file);
            Offset offset;
            if (! row.base.empty())
            {
                const auto& base = *findRow (row.base);
                const auto baseVital = vitalOf (base);
                if (baseVital.has_value() && baseVital->rmsDb >= kSilentDb)
                {
                    const auto& baseNemra = nemraFigures (base, way, files[base.name]);
                    offset = { baseNemra.rmsDb - baseVital->rmsDb, baseVital->centroidHz > 0.0 ? baseNemra.centroidHz / baseVital->centroidHz : 1.0 };
                }
            }
            const auto missed = misses (nemra, *vital, offset);
            std::printf ("%-44s %-6s %s  (%s)\n", "", wayName (way), describe (nemra).c_str(), difference (nemra, *vital).c_str());
            comment += std::string (" ") + wayName (way) + " " + difference (nemra, *vital);
            const auto& notes = way == Way::import ? file.importNotes : file.notes;
            const bool named = noted != nullptr && notes.joinIntoString ("\n").contains (noted);
            if (noted != nullptr && ! missed.empty() && ! named)
                ADD_FAILURE() << row.name << ": " << wayName (way) << " plays apart from Vital, and no note says \"" << noted << "\"";
            for (const auto& miss : missed)
            {
                if (named)
                    std::printf ("%-44s noted (%s): %s %s\n", "", noted, wayName (way), miss.c_str());
                else if (noted != nullptr)
                    continue;
                else if (pending != nullptr)
                    std::printf ("%-44s pending (%s): %s %s\n", "", pending, wayName (way), miss.c_str());
                else
                    ADD_FAILURE() << row.name << ": " << wayName (way) << " plays apart from Vital: " << miss << " (offset "
                                  << offset.db << " dB, x" << offset.ratio << ")";
            }
            missedAny = missedAny || ! missed.empty();
        }
        if ((pending != nullptr || noted != nullptr) && ! missedAny)
            std::printf ("%-44s flagged, but Nemra now plays what Vital plays: drop the flag\n", "");
        if (missedAny || measuring)
        {
            for (const auto& note : file.notes)
                std::printf ("%-44s note: %s\n", "", note.toRawUTF8());
            for (const auto& note : file.importNotes)
                std::printf ("%-44s import note: %s\n", "", note.toRawUTF8());
        }
        if (measuring)
            pasted += playedRow (row, *vital, digest, played) + " //" + comment + "\n";
    }
    if (measuring)
    {
        std::printf ("%s", pasted.c_str());
        playsFolder().getChildFile (juce::String::formatted ("figures-%02d.txt", shard)).replaceWithText (pasted);
    }
}

} // namespace

class VitalPlays : public ::testing::TestWithParam<int>
{
};

TEST (VitalPlays, EveryRowHasVitalsFiguresOnce)
{
    std::map<std::string, int> names;
    for (const auto& row : rows())
    {
        EXPECT_EQ (++names[row.name], 1) << row.name;
        EXPECT_NE ((bool) row.file, (bool) row.sound) << row.name;
        EXPECT_TRUE (row.base.empty() || findRow (row.base) != nullptr) << row.name;
        EXPECT_NE (vitalPlayed (row.name), nullptr) << row.name;
    }
    for (const auto& played : kVitalPlayed)
        EXPECT_NE (findRow (played.row), nullptr) << played.row;
}

TEST_P (VitalPlays, NemraPlaysWhatVitalPlays)
{
    playShard (GetParam());
}

INSTANTIATE_TEST_SUITE_P (Shards, VitalPlays, ::testing::Range (0, kShards));

} // namespace vitalPlaysTests

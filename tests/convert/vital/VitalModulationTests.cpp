#include <gtest/gtest.h>

#include "convert/ConvertHelpers.h"
#include "convert/vital/VitalExport.h"
#include "convert/vital/VitalFilters.h"
#include "convert/vital/VitalImport.h"
#include "convert/vital/VitalModulation.h"
#include "convert/vital/VitalShapes.h"
#include "engine/EngineConfig.h"
#include "engine/OfflineRender.h"
#include "engine/VoiceModulation.h"
#include "engine/dsp/RealFft.h"
#include "factory/PatchKit.h"
#include "fx/DistortionFx.h"
#include "fx/FxFactory.h"
#include "fx/FxUnit.h"
#include "tests/TestSignals.h"
#include "tests/convert/vital/VitalTestSupport.h"

#include <algorithm>
#include <functional>
#include <cmath>
#include <numbers>
#include <numeric>

namespace vitalModulationTests
{

using namespace nemra;
using namespace nemra::test;

namespace
{

int valueIndex (ModuleType m, int instance, const char* id)
{
    return paramRegistry().valueIndex (m, instance, paramIndexInModule (m, id));
}

/** A Vital document of the given settings and modulations, each {source, destination, amount,
    more settings of that entry}. */
struct Route
{
    const char* source;
    const char* destination;
    double amount;
    bool bipolar = false;
    juce::var mapping = {};
    bool stereo = false;
};

Patch importRoutes (const std::vector<Route>& routes, juce::var settings = juce::var (new juce::DynamicObject()))
{
    auto* s = settings.getDynamicObject();
    juce::Array<juce::var> list;
    for (size_t i = 0; i < routes.size(); ++i)
    {
        const auto& r = routes[i];
        auto entry = object ({ { "source", r.source }, { "destination", r.destination } });
        if (! r.mapping.isVoid())
            entry.getDynamicObject()->setProperty ("line_mapping", r.mapping);
        list.add (entry);
        const auto prefix = "modulation_" + juce::String ((int) i + 1) + "_";
        s->setProperty (prefix + "amount", r.amount);
        s->setProperty (prefix + "bipolar", r.bipolar ? 1.0 : 0.0);
        if (r.stereo)
            s->setProperty (prefix + "stereo", 1.0);
    }
    s->setProperty ("modulations", list);

    Patch p;
    juce::String error;
    EXPECT_TRUE (importVitalJson (toJson (object ({ { "settings", settings } }), false), "Routes", p, error)) << error;
    return p;
}

float routeAmount (const Patch& p, int slot)
{
    return p.getParam (ModuleType::mod, slot, paramIndexInModule (ModuleType::mod, "amount"));
}

bool routeBipolar (const Patch& p, int slot)
{
    return p.getParam (ModuleType::mod, slot, paramIndexInModule (ModuleType::mod, "bipolar")) > 0.5f;
}

/** RMS in dB of note 57 held from 0.1 s to 0.5 s. */
double heldNoteDb (const Patch& p)
{
    const auto audio = renderPatch (p, { { 57, 100.0f, 0.0, 0.6 } }, 0.6, 48000.0, 512, 120.0);
    return measureLoudness (audio, 4800, 24000).rmsDb;
}

/** Spectral centroid in Hz of one channel of a render from 0.1 s on (Hann frames of 4096). */
double channelCentroid (const juce::AudioBuffer<float>& audio, int channel)
{
    constexpr int size = 4096;
    dsp::RealFft fft (12);
    std::vector<float> frame (size);
    std::vector<std::complex<float>> bins (size / 2 + 1);
    std::vector<double> power (bins.size(), 0.0);
    for (int start = 4800; start + size <= audio.getNumSamples(); start += size / 2)
    {
        for (int i = 0; i < size; ++i)
            frame[(size_t) i] = audio.getSample (channel, start + i) * (float) (0.5 - 0.5 * std::cos (6.283185307179586 * i / size));
        fft.forward (frame.data(), bins.data());
        for (size_t k = 0; k < bins.size(); ++k)
            power[k] += std::norm (bins[k]);
    }
    double weighted = 0.0, total = 0.0;
    for (size_t k = 1; k < power.size(); ++k)
    {
        weighted += std::sqrt (power[k]) * (double) k * 48000.0 / size;
        total += std::sqrt (power[k]);
    }
    return weighted / total;
}

int routeCount (const Patch& p)
{
    int n = 0;
    for (const auto& slot : p.modSlots)
        n += slot.source != modsrc::none ? 1 : 0;
    return n;
}

/** The patch exported to Vital, with no note of a route left out, and imported again. */
Patch throughVital (const Patch& p)
{
    juce::StringArray notes;
    const auto document = vitalPresetDocument (p, notes);
    EXPECT_FALSE (notes.contains ("A modulation route with no Vital counterpart left out"));
    Patch again;
    juce::String error;
    EXPECT_TRUE (importVitalJson (toJson (document, false), "Again", again, error)) << error;
    return again;
}

} // namespace

TEST (VitalModulation, SourceNamesBothWays)
{
    const std::pair<ModSource, const char*> toVital[] = {
        { 1, "env_1" },        { 4, "env_4" },          { 5, "lfo_1" },           { 12, "lfo_8" },
        { 13, "random_1" },    { 14, "random_2" },      { 22, "macro_control_1" }, { 25, "macro_control_4" },
        { 26, "" },            { 15, "velocity" },      { 16, "note" },           { 17, "lift" },
        { 18, "mod_wheel" },   { 19, "pitch_wheel" },   { 20, "aftertouch" },     { 21, "" },
        { 38, "random" },      { 39, "" },              { 47, "slide" },          { 46, "" },
        { 53, "" },            { 57, "" },              { 0, "" },
    };
    for (const auto& [source, name] : toVital)
        EXPECT_EQ (vitalSourceName (source), juce::String (name)) << (int) source;

    const std::array<int, 2> standIn { 2, -1 };
    const std::pair<const char*, int> toOwn[] = {
        { "env_5", 7 },         { "env_6", 0 },         { "env_7", 0 },          { "env_0", 0 },     { "env_3", 3 },
        { "lfo_8", 12 },        { "lfo_9", 0 },         { "lfo", 0 },            { "random_2", 14 }, { "random_3", 0 },
        { "macro_control_4", 25 }, { "macro_control_5", 0 }, { "note_in_octave", 16 }, { "Velocity", 0 },
        { "velocity", 15 },     { "lift", 17 },         { "slide", 47 },         { "random", 38 },   { "env_-5", 0 },
        { "lfo_99999999999999999999", 0 },
    };
    for (const auto& [name, source] : toOwn)
        EXPECT_EQ ((int) ownSourceForVital (standIn, name), source) << name;
    EXPECT_EQ ((int) ownSourceForVital ({ -1, -1 }, "env_5"), 0);
}

TEST (VitalModulation, OneTableOfDestinationsServesBothDirections)
{
    // Every Vital name the import builds a module destination for is the name the export finds
    // for that destination, read against the same import.
    VitalImport im;
    im.settings = json (R"({"lfo_6_sync": 4, "filter_1_blend": 0.5})");
    for (const int l : { 0, 2, 9 })
        patchParam (im.patch, ModuleType::lfo, l, "beatSync") = 0.0f;
    patchParam (im.patch, ModuleType::lfo, 1, "beatSync") = 1.0f;
    patchParam (im.patch, ModuleType::lfo, 2, "rate10x") = 1.0f;
    patchParam (im.patch, ModuleType::osc, 1, "enable") = 1.0f;
    im.filterLbh[0] = true;
    im.filterCalibrated[1] = true;
    ownFilterForVital (0, 0, 0.0, im.filterDescriptor[1]);
    for (int n = 1; n <= 3; ++n)
        for (const char* suffix : { "wave_frame", "level", "pan", "transpose", "tune", "unison_detune", "unison_blend", "stereo_spread",
                                    "distortion_amount", "phase" })
        {
            const auto name = "osc_" + juce::String (n) + "_" + suffix;
            Dest d;
            ASSERT_TRUE (findVitalDest (im, name, d)) << name;
            EXPECT_EQ (vitalDestName (im, d.dest.paramIndex), name);
        }
    int found = 0;
    for (const auto& name : { "filter_1_cutoff", "filter_2_resonance", "filter_1_drive", "filter_2_mix", "filter_1_blend", "env_3_hold",
                              "env_4_sustain", "env_1_release", "lfo_1_frequency", "lfo_2_tempo", "lfo_3_frequency", "random_2_frequency",
                              "macro_control_4", "volume", "lfo_6_frequency", "filter_2_blend", "sample_level" })
    {
        Dest d;
        if (! findVitalDest (im, name, d))
            continue;
        ++found;
        EXPECT_EQ (vitalDestName (im, d.dest.paramIndex), juce::String (name)) << name;
    }
    EXPECT_EQ (found, 14); // a key-tracked LFO, an unmorphed blend and an unplayed sample are not destinations
    EXPECT_EQ (vitalDestName (im, valueIndex (ModuleType::lfo, 5, "rate")), "");
    EXPECT_EQ (vitalDestName (im, valueIndex (ModuleType::lfo, 1, "rate")), "lfo_2_tempo");

    // The sample's settings go with the oscillator or the noise that plays it.
    im.sampleOsc = 2;
    const std::pair<const char*, const char*> sample[] = { { "level", "sample_level" }, { "pan", "sample_pan" },
                                                           { "coarse", "sample_transpose" }, { "wtPos", "" }, { "fine", "" } };
    for (const auto& [id, name] : sample)
        EXPECT_EQ (vitalDestName (im, valueIndex (ModuleType::osc, 2, id)), juce::String (name)) << id;
    EXPECT_EQ (vitalDestName (im, valueIndex (ModuleType::noise, 0, "level")), "");
    im.sampleOsc = -1;
    im.sampleOnNoise = true;
    EXPECT_EQ (vitalDestName (im, valueIndex (ModuleType::noise, 0, "level")), "sample_level");
    EXPECT_EQ (vitalDestName (im, valueIndex (ModuleType::noise, 0, "pan")), "sample_pan");
    EXPECT_EQ (vitalDestName (im, valueIndex (ModuleType::noise, 0, "pitch")), "");

    const std::tuple<ModuleType, int, const char*> without[] = {
        { ModuleType::macro, 4, "value" }, { ModuleType::env, 0, "atkCurve" }, { ModuleType::osc, 0, "uniRange" },
        { ModuleType::sub, 0, "level" },   { ModuleType::mod, 3, "amount" },  { ModuleType::filt, 1, "var" },
    };
    for (const auto& [module, instance, id] : without)
        EXPECT_EQ (vitalDestName (im, valueIndex (module, instance, id)), "") << id;
    EXPECT_EQ (vitalDestName (im, -1), ""); // an effect parameter

    // A route's target past the cutoff's range goes on at the law's rate (the engine clamps the sum).
    Dest cutoff;
    ASSERT_TRUE (findVitalDest (im, "filter_1_cutoff", cutoff));
    EXPECT_NEAR (cutoff.target (148.0) - cutoff.target (136.0), cutoff.target (80.0) - cutoff.target (68.0), 1.0e-5);
    EXPECT_NEAR (cutoff.target (-4.0) - cutoff.target (8.0), cutoff.target (68.0) - cutoff.target (80.0), 1.0e-5);
    EXPECT_NEAR (cutoff.target (69.0), hzToCutoff (440.0f), 1.0e-6);
    im.filterCutoffOffset[0] = 28.0; // key tracking raised the written cutoff
    ASSERT_TRUE (findVitalDest (im, "filter_1_cutoff", cutoff));
    EXPECT_NEAR (cutoff.target (97.0), hzToCutoff (440.0f), 1.0e-6);
}

TEST (VitalModulation, DestinationsFollowWhatTheImportBuilt)
{
    VitalImport im;
    im.settings = json (R"({"distortion_type": 1, "osc_1_distortion_type": 1, "filter_2_cutoff": 72, "filter_1_model": 1})");
    patchParam (im.patch, ModuleType::lfo, 2, "beatSync") = 1.0f;
    patchParam (im.patch, ModuleType::lfo, 9, "beatSync") = 1.0f;
    patchParam (im.patch, ModuleType::lfo, 3, "beatSync") = 0.0f;
    im.filterCalibrated[1] = true;
    ownFilterForVital (0, 0, 0.0, im.filterDescriptor[1]);
    im.fxByVitalIndex[3] = fx::createFx (FxType::Distortion, fx::nextFxId());

    struct Case
    {
        const char* name;
        int paramIndex; // -1: the distortion unit's drive
        double lo, hi, x, own;
    };
    const Case found[] = {
        { "osc_2_tune", valueIndex (ModuleType::osc, 1, "fine"), -1, 1, 0.3, 30 },
        { "osc_3_wave_frame", valueIndex (ModuleType::osc, 2, "wtPos"), 0, 256, 256, 256 },
        { "osc_1_distortion_amount", valueIndex (ModuleType::osc, 0, "warp"), 0, 1, 0.6, vitalWarpAmount (1, 0.6) },
        { "filter_1_drive", valueIndex (ModuleType::filt, 0, "drive"), 0, 20, 10, 20 },
        { "filter_2_resonance", valueIndex (ModuleType::filt, 1, "reso"), 0, 1, 0.5,
          vitalFilterResonance (im.filterDescriptor[1], 72.0, 0.5) },
        { "env_2_sustain", valueIndex (ModuleType::env, 1, "sustain"), 0, 1, 0.25, 0.5 },
        { "env_1_sustain", valueIndex (ModuleType::env, 0, "sustain"), 0, 1, 0.25, 0.25 },
        { "lfo_3_tempo", valueIndex (ModuleType::lfo, 2, "rate"), 0, 12, 7, vitalSyncedRate (4.0 * 0.5) },
        { "lfo_4_frequency", valueIndex (ModuleType::lfo, 3, "rate"), -7, 9, 3, 8 },
        { "random_2_tempo", valueIndex (ModuleType::lfo, 9, "rate"), 0, 12, 0, vitalSyncedRate (1.0 / 128.0) },
        { "macro_control_2", valueIndex (ModuleType::macro, 1, "value"), 0, 1, 0.5, 50 },
        { "osc_1_unison_detune", valueIndex (ModuleType::osc, 0, "uniDetune"), 0, 10, 2.47, std::pow (0.247, 1.6) },
        { "osc_2_unison_blend", valueIndex (ModuleType::osc, 1, "uniBlend"), 0, 1, 0.3, 22.5 },
        { "osc_3_stereo_spread", valueIndex (ModuleType::osc, 2, "uniWidth"), -1, 1, -0.5, -50 },
        { "volume", valueIndex (ModuleType::global, 0, "masterVol"), 0, 7399.4404, 83.0 * 83.0, 1 },
        { "distortion_drive", -1, -30, 30, 10, -1 }, // below
    };
    for (const auto& c : found)
    {
        Dest d;
        ASSERT_TRUE (findVitalDest (im, c.name, d)) << c.name;
        ASSERT_NE (d.spec, nullptr);
        if (c.paramIndex >= 0)
            EXPECT_EQ (d.dest, (ModDestination { c.paramIndex, 0, -1 })) << c.name;
        else
            EXPECT_EQ (d.dest, (ModDestination { -1, (std::int32_t) im.fxByVitalIndex[3]->id, 4 })) << c.name;
        EXPECT_EQ (d.lo, c.lo) << c.name;
        EXPECT_EQ (d.hi, c.hi) << c.name;
        if (c.paramIndex >= 0)
        {
            EXPECT_NEAR (d.toOwn (c.x), c.own, 1.0e-4) << c.name;
        }
    }

    // The drive's law puts the own hard clip's knee where Vital's is: a slope of 0.293 G / r, with
    // Vital's full scale r = sqrt(2) / 4 at an even main volume, linear in dB within the own range.
    patchParam (im.patch, ModuleType::global, 0, "masterVol") = 0.35399737f; // Vital's default volume
    Dest drive;
    ASSERT_TRUE (findVitalDest (im, "distortion_drive", drive));
    const double r = 0.25 * std::numbers::sqrt2;
    EXPECT_NEAR (fx::DistortionFx::smallSignalGain (2, (float) drive.toOwn (10)), 0.293 * std::pow (10.0, 0.5) / r, 1.0e-3);
    EXPECT_NEAR (drive.toOwn (10) - drive.toOwn (6), drive.toOwn (14) - drive.toOwn (10), 0.5);
    EXPECT_EQ (drive.toOwn (-20), 0.0);
    EXPECT_EQ (drive.toOwn (30), 100.0);

    for (const char* name : { "osc_4_tune", "osc_0_level", "osc_1_spectral_morph_amount", "lfo_3_frequency",
                              "lfo_4_tempo", "random_3_frequency", "env_5_attack", "env_1_delay", "eq_band_gain",
                              "sample_level", "sample_pan", "filter_1_blend", "macro_control_5", "chorus_dry_wet",
                              "osc_1_unknown", "polyphony", "stereo_routing", "" })
    {
        Dest d;
        EXPECT_FALSE (findVitalDest (im, name, d)) << name;
    }

    // The sample's level goes to the oscillator or the noise that plays it.
    im.sampleOsc = 2;
    Dest d;
    ASSERT_TRUE (findVitalDest (im, "sample_level", d));
    EXPECT_EQ (d.dest.paramIndex, valueIndex (ModuleType::osc, 2, "level"));
    im.sampleOsc = -1;
    im.sampleOnNoise = true;
    ASSERT_TRUE (findVitalDest (im, "sample_level", d));
    EXPECT_EQ (d.dest.paramIndex, valueIndex (ModuleType::noise, 0, "level"));
    EXPECT_NEAR (d.toOwn (1.0), 40.0 / 47.0, 1.0e-12);
}

TEST (VitalModulation, ADrawnMappingKeepsVitalsFirstHundredPoints)
{
    // 30,000 points stacked at one x once held the import for many seconds: every look along
    // the route walked the whole stack.
    auto settings = json (R"({"filter_1_on": 1})");
    const auto p = importRoutes ({ { "lfo_1", "filter_1_mix", 0.5, false, countedLine (30000, 0.5) } }, settings);
    ASSERT_EQ (routeCount (p), 1);
    ASSERT_TRUE (p.modSlots[0].curveOn);
    EXPECT_EQ (p.modSlots[0].curve.points.size(), kVitalMaxLinePoints);
}

TEST (VitalModulation, RouteAmounts)
{
    const int wet = valueIndex (ModuleType::filt, 0, "wet");
    auto settings = json (R"({"filter_1_on": 1, "filter_1_mix": 0.5, "filter_2_on": 1, "filter_2_mix": 1.0})");
    auto p = importRoutes ({ { "lfo_1", "filter_1_mix", 1.0e-7 },
                             { "lfo_2", "filter_1_mix", -0.5, true },
                             { "lfo_3", "filter_2_mix", 0.3 },
                             { "lfo_4", "filter_1_mix", 0.25 } },
                           settings);
    ASSERT_EQ (routeCount (p), 3);
    EXPECT_EQ (p.modSlots[0].source, modsrc::lfo1 + 1);
    EXPECT_EQ (p.modSlots[0].dest, wet);
    EXPECT_FLOAT_EQ (routeAmount (p, 0), -50.0f); // n(0.25) - n(0.75): (source - 0.5) x amount
    EXPECT_EQ (p.getParam (ModuleType::mod, 0, paramIndexInModule (ModuleType::mod, "bipolar")), 1.0f);
    EXPECT_FLOAT_EQ (routeAmount (p, 1), 30.0f); // past the top: the engine clamps the sum, as Vital does
    EXPECT_FLOAT_EQ (routeAmount (p, 2), 25.0f);
    EXPECT_TRUE (p.notes.isEmpty()) << p.notes.joinIntoString ("|");
}

TEST (VitalModulation, CutoffSweepTakesTheFilterLevelAlong)
{
    // The filter's level is calibrated at its resting cutoff; a one-way route on the cutoff adds
    // a route from the same source on the filter's level that follows the calibration over the
    // sweep: up and then down again on the way to the ladder's top, down on the way back from 100.
    // The source is an LFO, which holds nothing where the filter rests.
    const auto ladder = [] (double cutoff, int model = 2)
    {
        const auto text = "{\"filter_1_on\": 1, \"filter_1_style\": 1, \"filter_1_resonance\": 0.45, \"filter_1_model\": "
                          + juce::String (model) + ", \"filter_1_cutoff\": " + juce::String (cutoff) + "}";
        return json (text.toRawUTF8());
    };
    VitalFilterDesc desc;
    ASSERT_TRUE (ownFilterForVital (2, 1, 0.0, desc));
    const auto expected = [&desc] (double from, double to)
    {
        const double db = vitalFilterGainDb (desc, to, 0.45) - vitalFilterGainDb (desc, from, 0.45);
        return 100.0 * 0.5 * (std::pow (10.0, db / 40.0) - 1.0);
    };
    // The level route's value where the source has moved the cutoff part of the way.
    const auto levelAt = [] (const Patch& p, double travel)
    {
        const auto& slot = p.modSlots[1];
        const double bipolar = routeBipolar (p, 1) ? 0.5 : 0.0;
        return routeAmount (p, 1) * ((slot.curveOn ? slot.curve.valueAt ((float) travel) : travel) - bipolar);
    };

    struct Case
    {
        double cutoff, amount;
        bool bipolar;
    };
    for (const auto& c : { Case { 72.0, 0.5, true }, Case { 100.0, -0.3, false } })
    {
        SCOPED_TRACE (c.cutoff);
        const auto p = importRoutes ({ { "lfo_1", "filter_1_cutoff", c.amount } }, ladder (c.cutoff));
        ASSERT_EQ (routeCount (p), 2);
        EXPECT_EQ (p.modSlots[1].source, p.modSlots[0].source);
        EXPECT_EQ (p.modSlots[1].dest, valueIndex (ModuleType::filt, 0, "level"));
        EXPECT_EQ (routeBipolar (p, 1), c.bipolar);
        const double to = std::clamp (c.cutoff + 128.0 * c.amount, 8.0, 136.0);
        for (const double travel : { 0.0, 0.25, 0.5, 1.0 })
            EXPECT_NEAR (levelAt (p, travel), expected (c.cutoff, c.cutoff + travel * (to - c.cutoff)), 0.01) << travel;
        EXPECT_TRUE (p.notes.isEmpty()) << p.notes.joinIntoString ("|");

        // The export leaves the level route to the import, which makes it again.
        const auto again = throughVital (p);
        ASSERT_EQ (routeCount (again), 2);
        EXPECT_NEAR (routeAmount (again, 1), routeAmount (p, 1), 1.0e-3);
        EXPECT_NEAR (levelAt (again, 0.5), levelAt (p, 0.5), 1.0e-3);
    }

    // A two-way route, and a filter without calibration, keep their one route.
    EXPECT_EQ (routeCount (importRoutes ({ { "lfo_1", "filter_1_cutoff", 0.5, true } }, ladder (72.0))), 1);
    EXPECT_EQ (routeCount (importRoutes ({ { "lfo_1", "filter_1_cutoff", 0.5 } }, ladder (72.0, 5))), 1);
}

TEST (VitalModulation, FastCutoffSweepTakesTheLaddersSweptLevel)
{
    // Vital's ladder plays quieter at notes 96 to 116 while a fast envelope sweeps it through them
    // than while a slow or sustained one holds it there. A route from 72 to 108 on the ladder
    // (resonance 0.485) ends 0.15 dB above the resting level when swept, 3.25 dB when held, and
    // passes note 90 at 1.875 and 2.375 dB.
    struct Case
    {
        const char* source;
        double attack, decay, sustain; // Vital's envelope 2 (seconds are value^4)
        double dbAtTop, dbHalfway;
        double resonance; // the route that takes the ladder's resonance along
    };
    const Case cases[] = {
        { "env_2", 0.0, 0.7401, 0.0, 0.15, 1.875, 15.0 },    // the Pluck's 0.3 s decay
        { "env_2", 1.0466, 1.1892, 0.36, 3.25, 2.375, 0.0 }, // the Pad's 1.2 s attack and 2 s decay
        { "env_2", 0.0, 0.7401, 1.0, 3.25, 2.375, 0.0 },     // fast, but held at full sustain
        { "env_2", 0.0, 1.0, 0.0, 1.7, 2.125, 7.5 },         // 1 s: halfway between the two
        { "lfo_1", 0.0, 0.7401, 0.0, 3.25, 2.375, 0.0 },     // not an envelope
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.source) + " " + juce::String (c.decay) + " " + juce::String (c.sustain));
        auto settings = json ("{\"filter_1_on\": 1, \"filter_1_model\": 2, \"filter_1_style\": 1, \"filter_1_cutoff\": 72,"
                              " \"filter_1_resonance\": 0.485}");
        auto* s = settings.getDynamicObject();
        s->setProperty ("env_2_attack", c.attack);
        s->setProperty ("env_2_decay", c.decay);
        s->setProperty ("env_2_sustain", c.sustain);
        const auto p = importRoutes ({ { c.source, "filter_1_cutoff", 36.0 / 128.0 } }, settings);
        const int routes = c.resonance > 0.0 ? 3 : 2;
        ASSERT_EQ (routeCount (p), routes);
        const auto& slot = p.modSlots[1];
        ASSERT_TRUE (slot.curveOn);
        if (c.resonance > 0.0)
        {
            EXPECT_EQ (p.modSlots[2].dest, paramRegistry().valueIndex (ModuleType::filt, 0, paramIndexInModule (ModuleType::filt, "reso")));
            EXPECT_NEAR (routeAmount (p, 2), c.resonance, 0.02);
        }
        // The filter's level and its route, against the level of the resting cutoff (0.5): an
        // envelope that holds the filter up has its level there.
        const double resting = p.getParam (ModuleType::filt, 0, paramIndexInModule (ModuleType::filt, "level"));
        const auto dbAt = [&] (const Patch& q, double travel)
        {
            const double route = 0.01 * routeAmount (q, 1) * (q.modSlots[1].curve.valueAt ((float) travel) - (routeBipolar (q, 1) ? 0.5 : 0.0));
            return 40.0 * std::log10 ((resting + route) / 0.5);
        };
        EXPECT_NEAR (dbAt (p, 1.0), c.dbAtTop, 0.02);
        EXPECT_NEAR (dbAt (p, 0.5), c.dbHalfway, 0.05);

        // The export leaves the level and resonance routes to the import, which makes them again.
        const auto again = throughVital (p);
        ASSERT_EQ (routeCount (again), routes);
        for (int r = 1; r < routes; ++r)
            EXPECT_NEAR (routeAmount (again, r), routeAmount (p, r), 1.0e-3);
    }
}

TEST (VitalModulation, EnvelopeHoldingTheCutoffSetsWhereTheCalibrationIsRead)
{
    // An envelope at sustain 0.25 (the own 0.5) holds the analog low pass at 60 + 0.375 x 128 x 0.5
    // = 84: the resonance is the one calibrated there, the filter's own level takes the level of 84
    // against 60 (the oscillators keep 60's), and the level route brings back 60's where the
    // envelope starts. A route from a source that does not hold, or with no sustain, leaves 60.
    const auto import = [] (const char* source, double sustain)
    {
        auto settings = json ("{\"filter_1_on\": 1, \"filter_1_cutoff\": 60, \"filter_1_resonance\": 0.4}");
        settings.getDynamicObject()->setProperty ("env_2_sustain", sustain);
        return importRoutes ({ { source, "filter_1_cutoff", 0.375 } }, settings);
    };
    VitalFilterDesc low12;
    ASSERT_TRUE (ownFilterForVital (0, 0, 0.0, low12));
    const auto filterValue = [] (const Patch& p, const char* id) { return p.getParam (ModuleType::filt, 0, paramIndexInModule (ModuleType::filt, id)); };

    const auto held = import ("env_2", 0.25);
    EXPECT_NEAR (filterValue (held, "reso"), vitalFilterResonance (low12, 84.0, 0.4), 1.0e-3);
    EXPECT_NEAR (filterValue (held, "reso"), 12.5f, 1.0e-3);
    const double db = vitalFilterGainDb (low12, 84.0, 0.4) - vitalFilterGainDb (low12, 60.0, 0.4);
    EXPECT_NEAR (db, -2.3, 1.0e-3);
    EXPECT_NEAR (filterValue (held, "level"), 0.5 * std::pow (10.0, db / 40.0), 1.0e-5);
    ASSERT_EQ (routeCount (held), 3);
    const auto total = [&] (int slot, const char* id, double travel, double range)
    {
        const auto& route = held.modSlots[(size_t) slot];
        EXPECT_TRUE (route.curveOn);
        const double offset = 0.01 * routeAmount (held, slot) * (route.curve.valueAt ((float) travel) - (routeBipolar (held, slot) ? 0.5 : 0.0));
        return filterValue (held, id) + range * offset;
    };
    EXPECT_NEAR (total (1, "level", 0.5, 1.0), filterValue (held, "level"), 1.0e-3); // at the sustain: the route rests
    EXPECT_NEAR (total (1, "level", 0.0, 1.0), 0.5, 2.0e-3);                          // where the envelope starts: 60's
    // The resonance route brings back what the calibration reads at 60 there.
    EXPECT_NEAR (total (2, "reso", 0.5, 100.0), filterValue (held, "reso"), 0.1);
    EXPECT_NEAR (total (2, "reso", 0.0, 100.0), vitalFilterResonance (low12, 60.0, 0.4), 0.2);

    // The export writes the resonance the import reads at 84 back, and the trip settles.
    const auto again = throughVital (held);
    EXPECT_NEAR (filterValue (again, "reso"), filterValue (held, "reso"), 1.0e-3);
    EXPECT_NEAR (filterValue (again, "level"), filterValue (held, "level"), 1.0e-5);
    EXPECT_NEAR (routeAmount (again, 1), routeAmount (held, 1), 1.0e-3);

    for (const auto& [source, sustain] : { std::pair { "lfo_1", 0.25 }, { "env_2", 0.0 } })
    {
        const auto resting = import (source, sustain);
        EXPECT_NEAR (filterValue (resting, "reso"), vitalFilterResonance (low12, 60.0, 0.4), 1.0e-4) << source;
        EXPECT_EQ (filterValue (resting, "level"), 0.5f) << source;
    }
}

TEST (VitalModulation, CutoffRouteSweepsAsFarAsVitalsBeforeTheTopStopsIt)
{
    // Vital clamps the modulated cutoff at note 136 after the source has scaled the route: a
    // route reaching past the top holds the filter open for the last part of the source's travel
    // and sweeps at Vital's rate below it. Filter 1 is the digital 24 dB low pass at 34.17.
    const auto settings = [] (double cutoff)
    {
        const auto text = "{\"filter_1_on\": 1, \"filter_1_model\": 3, \"filter_1_style\": 1, \"filter_1_cutoff\": "
                          + juce::String (cutoff) + "}";
        return json (text.toRawUTF8());
    };
    struct Case
    {
        double cutoff, amount, source;
    };
    for (const auto& c : { Case { 34.17, 0.99, 0.25 }, Case { 34.17, 0.99, 0.5 }, Case { 34.17, 1.0, 0.5 },
                           Case { 34.17, 0.99, 1.0 }, Case { 120.0, -1.0, 0.5 } })
    {
        SCOPED_TRACE (juce::String (c.cutoff) + " " + juce::String (c.amount) + " " + juce::String (c.source));
        const auto p = importRoutes ({ { "env_2", "filter_1_cutoff", c.amount } }, settings (c.cutoff));
        const float resting = p.getParam (ModuleType::filt, 0, paramIndexInModule (ModuleType::filt, "freq"));
        const float reached = std::clamp (resting + 0.01f * (float) c.source * routeAmount (p, 0), 0.0f, 1.0f);
        const double vitalNote = std::clamp (c.cutoff + c.source * c.amount * 128.0, 8.0, 136.0);
        const double reachedNote = 69.0 + 12.0 * std::log2 (cutoffToHz (reached) / 440.0);
        // The own range ends a semitone above Vital's.
        EXPECT_NEAR (reachedNote, vitalNote, vitalNote >= 136.0 ? 1.2 : 0.05);

        // The export writes the amount back.
        juce::StringArray notes;
        const auto document = vitalPresetDocument (p, notes);
        EXPECT_NEAR ((double) document["settings"]["modulation_1_amount"], c.amount, 1.0e-3);
    }
}

TEST (VitalModulation, EffectMixRoutesEndWhereTheImportPutsThatMix)
{
    for (const juce::String effect : { "reverb", "delay", "chorus" })
    {
        SCOPED_TRACE (effect);
        const auto valueOf = [] (const Patch& p, const char* id)
        {
            const auto& unit = *p.racks[0].front().unit;
            for (size_t i = 0; i < unit.values.size(); ++i)
                if (juce::String (unit.specs[i].id) == id)
                    return unit.values[i].load();
            ADD_FAILURE() << "no " << id;
            return 0.0f;
        };
        const auto settings = [&] (double mix)
        { return json (("{\"" + effect + "_on\": 1, \"" + effect + "_dry_wet\": " + juce::String (mix) + "}").toRawUTF8()); };
        const juce::String destination = effect + "_dry_wet";
        auto p = importRoutes ({ { "lfo_1", destination.toRawUTF8(), 0.5 } }, settings (0.25));
        // The chorus's mix law moves its level by a second route from the same source; the delay's
        // and the reverb's level follow on a route of their own.
        const bool chorus = effect == "chorus";
        if (chorus)
        {
            ASSERT_EQ (routeCount (p), 2);
        }
        else
        {
            ASSERT_GE (routeCount (p), 1);
        }
        const auto top = importRoutes ({}, settings (0.75));
        EXPECT_NEAR (valueOf (p, "wet") + routeAmount (p, 0), valueOf (top, "wet"), 1.0e-3);
        if (chorus)
        {
            EXPECT_NEAR (valueOf (p, "level") + 0.01f * routeAmount (p, 1), valueOf (top, "level"), 1.0e-4);
        }
    }
}

namespace
{

/** What a patch plays at one own value with the routes from macro 1 at `macro` added: the value
    normalised (module values by index, effect values by kind and id). */
struct Reading
{
    ModuleType module = ModuleType::global;
    int instance = 0;
    const char* id = "";
    FxType kind = FxType::Chorus;
    bool effect = false;
};

Reading own (ModuleType module, int instance, const char* id) { return { module, instance, id }; }
Reading effectValue (FxType kind, const char* id) { return { ModuleType::global, 0, id, kind, true }; }

double playedAt (const Patch& p, const Reading& r, double macro)
{
    ModDestination where { -1, 0, -1 };
    const ParamSpec* spec = nullptr;
    double value = 0.0;
    if (r.effect)
    {
        for (const auto& node : p.racks[0])
            if (node.unit != nullptr && node.unit->kind == r.kind)
            {
                const int index = fxParamIndex (*node.unit, r.id);
                where = { -1, (std::int32_t) node.unit->id, index };
                spec = &node.unit->specs[index];
                value = node.unit->values[(size_t) index].load();
            }
    }
    else
    {
        where = { valueIndex (r.module, r.instance, r.id), 0, -1 };
        spec = paramRegistry().params[(size_t) where.paramIndex].spec;
        value = p.getParam (r.module, r.instance, paramIndexInModule (r.module, r.id));
    }
    if (spec == nullptr)
    {
        ADD_FAILURE() << "no " << r.id;
        return 0.0;
    }
    double n = toNormalised (*spec, (float) value);
    for (int m = 0; m < (int) p.modSlots.size(); ++m)
    {
        const auto& slot = p.modSlots[(size_t) m];
        if (slot.source != modsrc::macro1 || slot.dest != where.paramIndex || slot.fxId != where.fxId || slot.fxParam != where.fxParam)
            continue;
        const auto param = [&] (const char* id) { return p.getParam (ModuleType::mod, m, paramIndexInModule (ModuleType::mod, id)); };
        const double x = slot.curveOn ? slot.curve.valueAt ((float) macro) : shapeRouteInput ((float) macro, nullptr, param ("curve"));
        n += (param ("bipolar") > 0.5f ? x - 0.5 : x) * 1.0e-4 * param ("amount") * param ("out");
    }
    return std::clamp (n, 0.0, 1.0);
}

/** The voice's gain in dB from an oscillator's level, a filter's level and the main volume. */
double voiceGainDb (const Patch& p, double macro)
{
    const auto plain = [&] (const Reading& r)
    {
        const auto& spec = *paramRegistry().params[(size_t) valueIndex (r.module, r.instance, r.id)].spec;
        return (double) fromNormalised (spec, (float) playedAt (p, r, macro));
    };
    const double filterLevel = plain (own (ModuleType::filt, 0, "level")) / 0.5;
    return 20.0 * std::log10 (plain (own (ModuleType::osc, 0, "level")) * plain (own (ModuleType::global, 0, "masterVol")) * filterLevel * filterLevel);
}

} // namespace

TEST (VitalModulation, RoutesPlayThroughTheImportsLaws)
{
    // A macro route on a Vital parameter plays, with the macro at m, what the import makes of the
    // parameter stored at base + m x amount x its range ((m - 0.5) x amount x range both ways):
    // every own value that the import sets from it, with the routes added.
    struct Case
    {
        const char* settings;
        const char* destination;
        double base, amount, range;
        bool bipolar;
        std::vector<Reading> readings;
        bool voiceGain = false; // the level the import gives the oscillator and the filter together
    };
    const auto osc = ModuleType::osc;
    const auto filt = ModuleType::filt;
    const auto env = ModuleType::env;
    const Case cases[] = {
        { R"("env_2_attack": 0.5)", "env_2_attack", 0.5, 0.7, 2.37842, false, { own (env, 1, "attack") } },
        { R"("env_2_decay": 1.2)", "env_2_decay", 1.2, 0.6, 2.37842, true, { own (env, 1, "decay") } },
        { R"("env_3_sustain": 0.1)", "env_3_sustain", 0.1, 0.8, 1, false, { own (env, 2, "sustain") } },
        { R"("lfo_2_sync": 0, "lfo_2_frequency": -2)", "lfo_2_frequency", -2, 0.5, 16, false, { own (ModuleType::lfo, 1, "rate") } },
        { R"("lfo_2_sync": 0, "lfo_2_frequency": 7.5)", "lfo_2_frequency", 7.5, 0.05, 16, false, { own (ModuleType::lfo, 1, "rate") } },
        { R"("osc_1_on": 1, "osc_1_distortion_type": 1, "osc_1_distortion_amount": 0.5)", "osc_1_distortion_amount", 0.5, 0.45, 1, false,
          { own (osc, 0, "warp") } },
        { R"("osc_1_on": 1, "osc_1_distortion_type": 7, "osc_1_distortion_amount": 0.1)", "osc_1_distortion_amount", 0.1, 0.8, 1, false,
          { own (osc, 0, "warp") } },
        { R"("osc_1_on": 1, "stereo_routing": 0.5, "osc_1_pan": -0.2)", "osc_1_pan", -0.2, 0.5, 2, false, { own (osc, 0, "pan") } },
        { R"("osc_1_on": 1, "stereo_routing": 0.6, "volume": 4000)", "volume", 4000, 0.3, 7399.4404, false,
          { own (ModuleType::global, 0, "masterVol") } },
        { R"("osc_1_on": 1, "filter_1_on": 1, "filter_1_cutoff": 72, "filter_1_resonance": 0.2)", "filter_1_resonance", 0.2, 0.75, 1, false,
          { own (filt, 0, "reso") }, true },
        { R"("osc_1_on": 1, "filter_1_on": 1, "filter_1_cutoff": 50, "filter_1_resonance": 0.75)", "filter_1_cutoff", 50, 0.35, 128, false,
          { own (filt, 0, "freq"), own (filt, 0, "reso") }, true },
        { R"("osc_1_on": 1, "filter_1_on": 1, "filter_1_model": 2, "filter_1_style": 1, "filter_1_cutoff": 64, "filter_1_resonance": 0.6)",
          "filter_1_resonance", 0.6, 0.5, 1, true, { own (filt, 0, "reso") }, true },
        { R"("osc_1_on": 1, "filter_1_on": 1, "filter_1_style": 2, "filter_1_blend": 1, "filter_1_cutoff": 85, "filter_1_resonance": 0.3)",
          "filter_1_resonance", 0.3, 0.6, 1, false, { own (filt, 0, "reso") } },
        { R"("delay_on": 1, "delay_dry_wet": 0.2)", "delay_dry_wet", 0.2, 0.7, 1, false,
          { effectValue (FxType::Delay, "wet"), effectValue (FxType::Delay, "level") } },
        { R"("delay_on": 1, "delay_feedback": -0.5)", "delay_feedback", -0.5, 0.5, 2, false, { effectValue (FxType::Delay, "feedback") } },
        { R"("reverb_on": 1, "reverb_dry_wet": 0.2)", "reverb_dry_wet", 0.2, 0.7, 1, false,
          { effectValue (FxType::Reverb, "wet"), effectValue (FxType::Reverb, "level") } },
        { R"("reverb_on": 1, "reverb_decay_time": -2, "reverb_dry_wet": 0.4)", "reverb_decay_time", -2, 0.4, 12, false,
          { effectValue (FxType::Reverb, "delay"), effectValue (FxType::Reverb, "size"), effectValue (FxType::Reverb, "wet"),
            effectValue (FxType::Reverb, "level") } },
        { R"("distortion_on": 1, "distortion_type": 0, "distortion_drive": 12, "distortion_mix": 0.3)", "distortion_mix", 0.3, 0.6, 1, false,
          { effectValue (FxType::Distortion, "wet"), effectValue (FxType::Distortion, "level") } },
        { R"("distortion_on": 1, "distortion_type": 1, "distortion_drive": 0, "distortion_mix": 0.7)", "distortion_drive", 0, 0.5, 60, true,
          { effectValue (FxType::Distortion, "drive"), effectValue (FxType::Distortion, "level") } },
        { R"("eq_on": 1, "eq_band_mode": 1, "eq_band_resonance": 0.6)", "eq_band_resonance", 0.6, 0.4, 1, false,
          { effectValue (FxType::Equalizer, "reso1"), effectValue (FxType::Equalizer, "gain1") } },
        { R"("eq_on": 1, "eq_band_mode": 1, "eq_band_gain": 3)", "eq_band_gain", 3, 0.3, 30, false, { effectValue (FxType::Equalizer, "gain1") } },
        { R"("phaser_on": 1, "phaser_center": 70)", "phaser_center", 70, 0.4, 128, true, { effectValue (FxType::Phaser, "freq") } },
        { R"("osc_1_on": 1, "filter_1_on": 1, "filter_1_style": 1, "filter_1_cutoff": 80, "filter_1_resonance": 0.3, "filter_1_blend": 0.6)",
          "filter_1_blend", 0.6, 0.35, 2, false, { own (filt, 0, "var") }, true },
        { R"("osc_1_on": 1, "filter_1_on": 1, "filter_1_model": 2, "filter_1_style": 1, "filter_1_cutoff": 70, "filter_1_blend": 1)",
          "filter_1_blend", 1, 0.5, 2, true, { own (filt, 0, "var") }, true },
        { R"("osc_1_on": 1, "filter_1_on": 1, "filter_1_model": 1, "filter_1_style": 1, "filter_1_cutoff": 48, "filter_1_resonance": 0.3)",
          "filter_1_cutoff", 48, 0.35, 128, false, { own (filt, 0, "freq"), own (filt, 0, "reso") }, true },
        { R"("osc_1_on": 1, "filter_1_on": 1, "filter_1_model": 1, "filter_1_style": 0, "filter_1_cutoff": 84, "filter_1_resonance": 0.1)",
          "filter_1_resonance", 0.1, 0.6, 1, false, { own (filt, 0, "reso") }, true },
        { R"("filter_fx_on": 1, "filter_fx_cutoff": 50, "filter_fx_resonance": 0.6)", "filter_fx_cutoff", 50, 0.4, 128, false,
          { effectValue (FxType::Filter, "freq"), effectValue (FxType::Filter, "reso"), effectValue (FxType::Filter, "level") } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.destination);
        const auto settings = [&c] (double value)
        {
            auto s = json (("{" + juce::String (c.settings) + "}").toRawUTF8());
            s.getDynamicObject()->setProperty (c.destination, value);
            return s;
        };
        const auto routed = importRoutes ({ { "macro_control_1", c.destination, c.amount, c.bipolar } }, settings (c.base));
        for (const double m : { 0.0, 0.2, 0.45, 0.7, 1.0 })
        {
            const auto plain = importRoutes ({}, settings (c.base + (c.bipolar ? m - 0.5 : m) * c.amount * c.range));
            for (const auto& r : c.readings)
                EXPECT_NEAR (playedAt (routed, r, m), playedAt (plain, r, 0.0), 2.0e-3) << r.id << " at " << m;
            if (c.voiceGain)
            {
                EXPECT_NEAR (voiceGainDb (routed, m), voiceGainDb (plain, 0.0), 0.05) << "at " << m;
            }
        }
    }
}

TEST (VitalModulation, VoicePitchRoutesMoveEveryPlayingOscillator)
{
    // Vital adds the voice's transpose and tune to each oscillator's: a route on them plays on
    // every playing oscillator the pitch that voice value plays stored.
    const auto osc = ModuleType::osc;
    const auto settings = [] (const char* key, double value)
    {
        auto s = json (R"({"osc_1_on": 1, "osc_3_on": 1, "osc_3_transpose": 7, "osc_3_midi_track": 0})");
        s.getDynamicObject()->setProperty (key, value);
        return s;
    };
    const auto plain = [] (const Patch& p, const char* id, int i, double m)
    {
        const auto& spec = *paramRegistry().params[(size_t) valueIndex (ModuleType::osc, i, id)].spec;
        return (double) fromNormalised (spec, (float) playedAt (p, own (ModuleType::osc, i, id), m));
    };
    const auto semitones = [&] (const Patch& p, int i, double m)
    { return 12.0 * plain (p, "octave", i, m) + plain (p, "semi", i, m) + plain (p, "coarse", i, m) + 0.01 * plain (p, "fine", i, m); };

    const struct { const char* key; double base, amount, range; } cases[] = { { "voice_transpose", -5, 0.25, 96 }, { "voice_tune", 0.2, 0.3, 2 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        const auto routed = importRoutes ({ { "macro_control_1", c.key, c.amount, false } }, settings (c.key, c.base));
        for (const double m : { 0.0, 0.5, 1.0 })
        {
            const auto stored = importRoutes ({}, settings (c.key, c.base + m * c.amount * c.range));
            for (const int i : { 0, 2 })
            {
                EXPECT_NEAR (semitones (routed, i, m), semitones (stored, i, 0.0), 1e-3) << "osc " << i << " at " << m;
            }
        }
        EXPECT_EQ (routed.getParam (osc, 1, paramIndexInModule (osc, "enable")), 0.0f);
    }
}

TEST (VitalModulation, AnLfoRouteAbove100HzPlaysOnTheTenfoldRange)
{
    // A free LFO at 64 Hz routed up to 338 Hz: the own rate's tenfold range carries the whole travel.
    const auto routed = importRoutes ({ { "macro_control_1", "lfo_2_frequency", 0.15, false } }, json (R"({"lfo_2_sync": 0, "lfo_2_frequency": 6})"));
    const auto lfo = ModuleType::lfo;
    EXPECT_EQ (routed.getParam (lfo, 1, paramIndexInModule (lfo, "rate10x")), 1.0f);
    const auto& spec = *paramRegistry().params[(size_t) valueIndex (lfo, 1, "rate")].spec;
    for (const double m : { 0.0, 0.5, 1.0 })
    {
        EXPECT_NEAR (std::log2 (10.0 * fromNormalised (spec, (float) playedAt (routed, own (lfo, 1, "rate"), m))), 6.0 + 2.4 * m, 2e-3) << m;
    }
}

TEST (VitalModulation, ADepthJustShortOfTheClampComesBackAsItself)
{
    // A straight law steeper than the own range (a loud unison's level): amounts past -1/slope all
    // read back as -100. A depth just short of that comes back as itself, not as the clamp.
    ModSlot route;
    for (const double slope : { 1.05, 1.0601, 1.3, 1.72013611 })
        for (const double depth : { -99.95, -99.7577, -99.65, -100.0 })
        {
            SCOPED_TRACE (juce::String (slope) + " " + juce::String (depth));
            Dest level; // a level's law: slope x v, straight past its ends
            level.spec = paramRegistry().params[(size_t) valueIndex (ModuleType::osc, 0, "level")].spec;
            level.toOwn = [] (double) { return 0.0; };
            level.beyond = slope;
            level.straight = true;
            const auto written = vitalAmountThroughLaw (level, 0.05, 1.0, route, depth, false, 0.0f, true);
            EXPECT_NEAR (vitalRouteDepthPercent (vitalRouteDepth (level, 0.05, written.amount, 1.0, false)), depth, 1.0e-3);
        }
}

TEST (VitalModulation, RoutesPastALawsEndPlayAsInVitalAndComeBack)
{
    // A route near +-1 from near one end of a curved law past the other plays, with the macro at
    // m, the law at base + m x amount x range, which Vital stops at the range's end, over the
    // whole travel (the law as the import reads a stored value, or, where the import floors a
    // stored value or plays it on another range, the law itself); the export writes the same
    // amount, and the second cycle writes it again.
    struct Case
    {
        const char* settings;
        const char* destination;
        double base, amount, lo, hi;
        Reading reading;
        std::function<double (double)> law = {}; // the own plain value of a Vital value (empty: a plain import's)
    };
    const auto env = ModuleType::env;
    const auto time = [] (double x) { return x * x * x * x; };
    const Case cases[] = {
        { R"("env_2_decay": 1.0)", "env_2_decay", 1.0, -1.0, 0, 2.37842, own (env, 1, "decay"), time },
        { R"("env_1_decay": 1.6)", "env_1_decay", 1.6, -0.862, 0, 2.37842, own (env, 0, "decay"), time },
        { R"("env_3_attack": 0.4)", "env_3_attack", 0.4, 0.95, 0, 2.37842, own (env, 2, "attack"), time },
        { R"("env_1_release": 2.2)", "env_1_release", 2.2, -0.97, 0, 2.37842, own (env, 0, "release"), time },
        { R"("env_1_sustain": 0.5)", "env_1_sustain", 0.5, -1.0, 0, 1, own (env, 0, "sustain") },
        { R"("env_2_sustain": 0.6)", "env_2_sustain", 0.6, 0.9, 0, 1, own (env, 1, "sustain") },
        { R"("env_3_sustain": 0.9)", "env_3_sustain", 0.9, -0.95, 0, 1, own (env, 2, "sustain") },
        { R"("osc_1_on": 1, "osc_1_level": 0.8)", "osc_1_level", 0.8, -0.9, 0, 1, own (ModuleType::osc, 0, "level") },
        { R"("lfo_1_sync": 0, "lfo_1_frequency": 3)", "lfo_1_frequency", 3, -0.9, -7, 9, own (ModuleType::lfo, 0, "rate") },
        { R"("lfo_1_sync": 0, "lfo_1_frequency": -5)", "lfo_1_frequency", -5, 0.95, -7, 9, own (ModuleType::lfo, 0, "rate"),
          [] (double x) { return 0.1 * std::exp2 (x); } }, // past 100 Hz: the tenfold range
        { R"("osc_1_on": 1, "osc_1_distortion_type": 1, "osc_1_distortion_amount": 0.9)", "osc_1_distortion_amount", 0.9, -0.95, 0, 1,
          own (ModuleType::osc, 0, "warp") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.destination) + " from " + juce::String (c.base) + " by " + juce::String (c.amount));
        const auto settings = [&c] (double value)
        {
            auto s = json (("{" + juce::String (c.settings) + "}").toRawUTF8());
            s.getDynamicObject()->setProperty (c.destination, value);
            return s;
        };
        const auto routed = importRoutes ({ { "macro_control_1", c.destination, c.amount } }, settings (c.base));
        const auto& spec = *paramRegistry().params[(size_t) valueIndex (c.reading.module, c.reading.instance, c.reading.id)].spec;
        for (const double m : { 0.0, 0.15, 0.3, 0.45, 0.6, 0.8, 1.0 })
        {
            const double v = std::clamp (c.base + m * c.amount * (c.hi - c.lo), c.lo, c.hi);
            const double expected = c.law ? toNormalised (spec, constrain (spec, (float) c.law (v))) : playedAt (importRoutes ({}, settings (v)), c.reading, 0.0);
            EXPECT_NEAR (playedAt (routed, c.reading, m), expected, 2.0e-3) << "at " << m;
        }

        juce::StringArray notes;
        const auto once = vitalPresetDocument (routed, notes);
        EXPECT_NEAR ((double) once["settings"]["modulation_1_amount"], c.amount, 1.0e-4);
        EXPECT_EQ (once["settings"]["modulations"][0]["destination"].toString(), juce::String (c.destination));
        Patch back;
        juce::String error;
        ASSERT_TRUE (importVitalJson (toJson (once, false), "Back", back, error)) << error;
        const auto twice = vitalPresetDocument (back, notes);
        EXPECT_EQ ((double) twice["settings"]["modulation_1_amount"], (double) once["settings"]["modulation_1_amount"]);
    }
}

TEST (VitalModulation, TwoRoutesOnACurvedLawComeBackAsMade)
{
    // Vital adds two routes on one setting before its law; each own route follows the law from
    // the stored value alone, with a note. Whatever the user then changes, the export writes
    // the routes there are, each with its own source, and nothing more.
    const auto made = importRoutes ({ { "macro_control_1", "env_3_attack", 0.3 }, { "mod_wheel", "env_3_attack", 0.4 } },
                                    json (R"({"env_3_attack": 0.5})"));
    ASSERT_EQ (routeCount (made), 2);
    EXPECT_TRUE (made.notes.contains ("Modulations on env_3_attack: each follows Vital's law from the stored value alone (Vital adds them before the law)"))
        << made.notes.joinIntoString ("|");

    const auto attack = [] (Patch& p) -> float& { return patchParam (p, ModuleType::env, 2, "attack"); };
    struct Edit
    {
        const char* what;
        std::function<void (Patch&)> apply;
        std::vector<const char*> sources;
    };
    const Edit edits[] = {
        { "as imported", [] (Patch&) {}, { "macro_control_1", "mod_wheel" } },
        { "attack a tenth", [&] (Patch& p) { attack (p) *= 0.1f; }, { "macro_control_1", "mod_wheel" } },
        { "attack four times", [&] (Patch& p) { attack (p) *= 4.0f; }, { "macro_control_1", "mod_wheel" } },
        { "attack ten times", [&] (Patch& p) { attack (p) *= 10.0f; }, { "macro_control_1", "mod_wheel" } },
        { "first route deleted", [] (Patch& p) { p.modSlots[0] = ModSlot(); }, { "mod_wheel" } },
        { "second route deleted", [] (Patch& p) { p.modSlots[1] = ModSlot(); }, { "macro_control_1" } },
    };
    for (const auto& edit : edits)
    {
        SCOPED_TRACE (edit.what);
        auto p = made;
        edit.apply (p);
        juce::StringArray notes;
        const auto document = vitalPresetDocument (p, notes);
        EXPECT_FALSE (notes.joinIntoString ("|").contains ("aux source")) << notes.joinIntoString ("|");
        const auto* written = document["settings"]["modulations"].getArray();
        ASSERT_NE (written, nullptr);
        for (size_t i = 0; i <= edit.sources.size(); ++i)
        {
            const auto expected = i < edit.sources.size() ? juce::String (edit.sources[i]) : juce::String();
            EXPECT_EQ ((*written)[(int) i]["source"].toString(), expected) << i;
            EXPECT_EQ ((*written)[(int) i]["destination"].toString(), expected.isEmpty() ? juce::String() : juce::String ("env_3_attack")) << i;
        }
    }

    // Two routes from one source stay two routes.
    const auto shared = importRoutes ({ { "velocity", "env_2_release", -0.8607 }, { "velocity", "env_2_release", 0.2502 } },
                                      json (R"({"env_2_release": 1.2})"));
    ASSERT_EQ (routeCount (shared), 2);
    juce::StringArray notes;
    const auto document = vitalPresetDocument (shared, notes);
    EXPECT_NEAR ((double) document["settings"]["modulation_1_amount"], -0.8607, 1.0e-4);
    EXPECT_NEAR ((double) document["settings"]["modulation_2_amount"], 0.2502, 1.0e-4);
    EXPECT_TRUE (document["settings"]["modulations"][2]["source"].toString().isEmpty());
}

TEST (VitalModulation, RoutesThatCannotFollowTheirLawSaySo)
{
    struct Case
    {
        std::vector<Route> routes;
        const char* settings;
        const char* note;
    };
    std::vector<Route> many;
    for (int k = 0; k < 64; ++k)
        many.push_back ({ "lfo_1", "delay_dry_wet", 0.01 });
    const Case cases[] = {
        { { { "lfo_2", "modulation_2_amount", 0.3 }, { "env_2", "env_3_sustain", 0.4 } }, R"({"env_3_sustain": 0.1})",
          "Modulation env_2 -> env_3_sustain: its amount moved by another source, played straight between the ends of Vital's law" },
        { { { "lfo_1", "env_3_sustain", 0.4, true }, { "macro_control_1", "env_3_sustain", 0.3 } }, R"({"env_3_sustain": 0.1})",
          "Modulations on env_3_sustain: each follows Vital's law from the stored value alone (Vital adds them before the law)" },
        { many, R"({"delay_on": 1, "delay_dry_wet": 0.2})",
          "Modulation lfo_1 -> delay_dry_wet: no free route left for the values Vital's law moves along with it" },
        { { { "lfo_1", "osc_1_distortion_amount", 0.2 } }, R"({"osc_1_on": 1, "osc_1_distortion_type": 1, "osc_1_distortion_amount": 0.6})",
          "Osc A: hard sync's wave centred for its stored ratio only; its routes play other ratios off centre" },
        { { { "lfo_1", "filter_1_blend", 0.3 } }, R"({"filter_1_on": 1, "filter_1_blend": 0.2})",
          "Filter 1: its blend routes keep the resonance and level calibration of the pass nearest where the blend rests" },
    };
    for (const auto& c : cases)
        EXPECT_TRUE (importRoutes (c.routes, json (c.settings)).notes.contains (c.note)) << c.note;

    EXPECT_TRUE (importRoutes ({ { "lfo_1", "env_3_sustain", 0.4 }, { "macro_control_1", "env_3_sustain", 0.3 } }, json (R"({"env_3_sustain": 0.1})"))
                     .notes.contains ("Modulations on env_3_sustain: each follows Vital's law from the stored value alone (Vital adds them before the law)"));

    // A single route, or routes on a law that is straight, say nothing.
    EXPECT_TRUE (importRoutes ({ { "lfo_1", "env_3_sustain", 0.4 } }, json (R"({"env_3_sustain": 0.1})")).notes.isEmpty());
    EXPECT_TRUE (importRoutes ({ { "lfo_1", "filter_1_blend", 0.1 } }, json (R"({"filter_1_on": 1, "filter_1_blend": 0.2})")).notes.isEmpty());
    EXPECT_TRUE (importRoutes ({ { "lfo_1", "osc_1_tune", 0.4 }, { "macro_control_1", "osc_1_tune", 0.3 } }, json (R"({"osc_1_on": 1})")).notes.isEmpty());
}

TEST (VitalModulation, ResonanceRoutesComeBackThroughTheExport)
{
    // The export writes a route on a calibrated or notch filter's resonance by the law the import
    // reads it with, and leaves the level route that follows it to the import.
    for (const char* filter : { R"({"filter_1_on": 1, "filter_1_cutoff": 72, "filter_1_resonance": 0.2})",
                                R"({"filter_1_on": 1, "filter_1_style": 2, "filter_1_blend": 1, "filter_1_cutoff": 85, "filter_1_resonance": 0.3})" })
    {
        SCOPED_TRACE (filter);
        const auto p = importRoutes ({ { "lfo_1", "filter_1_resonance", 0.5 } }, json (filter));
        juce::StringArray notes;
        const auto document = vitalPresetDocument (p, notes);
        EXPECT_NEAR ((double) document["settings"]["modulation_1_amount"], 0.5, 2.0e-3);
        const auto again = throughVital (p);
        ASSERT_EQ (routeCount (again), routeCount (p));
        for (int m = 0; m < routeCount (p); ++m)
        {
            EXPECT_EQ (again.modSlots[(size_t) m].dest, p.modSlots[(size_t) m].dest);
            EXPECT_NEAR (routeAmount (again, m), routeAmount (p, m), 0.2);
            EXPECT_NEAR (again.modSlots[(size_t) m].curve.valueAt (0.5f), p.modSlots[(size_t) m].curve.valueAt (0.5f), 5.0e-3);
        }
    }
}

TEST (VitalModulation, AmountModulatorsBecomeAuxSources)
{
    const auto settings = [] { return json (R"({"filter_1_on": 1, "filter_1_mix": 0.0})"); };

    // Two sources on entry 3's amount: the plain route of its own 0.05, and a route scaled by each.
    // Vital's amount spans -1 to 1, so a source on it at 0.4 adds 0.8, the second 0.4 (each as it
    // plays alone).
    auto p = importRoutes ({ { "lfo_7", "modulation_3_amount", 0.4 },
                             { "lfo_2", "modulation_3_amount", 0.2 },
                             { "env_2", "filter_1_mix", 0.05 } },
                           settings());
    ASSERT_EQ (routeCount (p), 3);
    EXPECT_EQ (p.modSlots[0].source, modsrc::env1 + 1);
    EXPECT_EQ (p.modSlots[0].auxSource, modsrc::none);
    EXPECT_FLOAT_EQ (routeAmount (p, 0), 5.0f);
    EXPECT_EQ (p.modSlots[1].source, modsrc::env1 + 1);
    EXPECT_EQ (p.modSlots[1].auxSource, modsrc::lfo1 + 6);
    EXPECT_FLOAT_EQ (routeAmount (p, 1), 80.0f);
    EXPECT_EQ (p.modSlots[2].source, modsrc::env1 + 1);
    EXPECT_EQ (p.modSlots[2].auxSource, modsrc::lfo1 + 1);
    EXPECT_FLOAT_EQ (routeAmount (p, 2), 40.0f);

    // A base amount too large to fold: the plain route beside a second one scaled by the modulator.
    p = importRoutes ({ { "lfo_2", "modulation_2_amount", 0.3 }, { "env_2", "filter_1_mix", 0.2 } }, settings());
    ASSERT_EQ (routeCount (p), 2);
    EXPECT_EQ (p.modSlots[0].auxSource, modsrc::none);
    EXPECT_FLOAT_EQ (routeAmount (p, 0), 20.0f);
    EXPECT_EQ (p.modSlots[1].source, modsrc::env1 + 1);
    EXPECT_EQ (p.modSlots[1].auxSource, modsrc::lfo1 + 1);
    EXPECT_FLOAT_EQ (routeAmount (p, 1), 60.0f);
    EXPECT_TRUE (p.notes.isEmpty()) << p.notes.joinIntoString ("|");

    // The export writes the source on the amount back, on the plain route's amount; it imports
    // again as it was.
    for (const double base : { 0.2, 0.05 })
    {
        SCOPED_TRACE (base);
        const auto routed = importRoutes ({ { "lfo_2", "modulation_2_amount", 0.3 }, { "env_2", "filter_1_mix", base } }, settings());
        juce::StringArray notes;
        const auto document = vitalPresetDocument (routed, notes);
        EXPECT_TRUE (notes.isEmpty()) << notes.joinIntoString ("|");
        const auto& written = document["settings"]["modulations"];
        EXPECT_EQ (written[0]["source"].toString(), "env_2");
        EXPECT_EQ (written[1]["source"].toString(), "lfo_2");
        EXPECT_EQ (written[1]["destination"].toString(), "modulation_1_amount");
        EXPECT_EQ (written[2]["source"].toString(), "");
        EXPECT_NEAR ((double) document["settings"]["modulation_1_amount"] + 2.0 * (double) document["settings"]["modulation_2_amount"],
                     base + 0.6, 1.0e-5);
        Patch back;
        juce::String error;
        ASSERT_TRUE (importVitalJson (toJson (document, false), "Back", back, error)) << error;
        ASSERT_EQ (routeCount (back), routeCount (routed));
        for (int m = 0; m < routeCount (routed); ++m)
        {
            EXPECT_EQ (back.modSlots[(size_t) m].auxSource, routed.modSlots[(size_t) m].auxSource) << m;
            EXPECT_NEAR (routeAmount (back, m), routeAmount (routed, m), 1.0e-3) << m;
        }
    }

    // A modulator with no own counterpart is named.
    p = importRoutes ({ { "random_3", "modulation_2_amount", 0.5 }, { "env_2", "filter_1_mix", 0.2 } }, settings());
    ASSERT_EQ (routeCount (p), 1);
    EXPECT_EQ (p.notes, juce::StringArray ({ "Modulation not rebuilt: a source on the amount of env_2 -> filter_1_mix",
                                             "1 modulation route(s) have no counterpart" }));

    // Routes without a counterpart are named once each and counted.
    p = importRoutes ({ { "random_3", "filter_1_mix", 0.5 }, { "lfo_1", "env_6_attack", 0.5 },
                        { "lfo_1", "env_6_attack", 0.2 }, { "", "filter_1_mix", 0.5 } },
                      settings());
    EXPECT_EQ (routeCount (p), 0);
    EXPECT_EQ (p.notes, juce::StringArray ({ "Modulation not rebuilt: random_3 -> filter_1_mix",
                                             "Modulation not rebuilt: lfo_1 -> env_6_attack",
                                             "3 modulation route(s) have no counterpart" }));

    // A route number only as Vital writes it: anything else is no route's amount.
    for (const char* loose : { "modulation_01_amount", "modulation_1x_amount", "modulation_+1_amount", "modulation__amount" })
    {
        p = importRoutes ({ { "env_2", "filter_1_mix", 0.2 }, { "lfo_2", loose, 0.3 } }, settings());
        ASSERT_EQ (routeCount (p), 1) << loose;
        EXPECT_EQ (p.modSlots[0].auxSource, modsrc::none) << loose;
        EXPECT_EQ (p.notes.joinIntoString ("|"), juce::String ("Modulation not rebuilt: lfo_2 -> ") + loose
                                                     + "|1 modulation route(s) have no counterpart");
    }
}

TEST (VitalModulation, AScaledRouteIsWrittenAsVitalPlaysItOrLeftOutWhole)
{
    // Vital scales a route's amount by a source on it, through that source's own mapping and power:
    // an inverted aux source takes the route away from its whole amount (the route at it, the
    // source on it negative), a shaped one plays its curve as its mapping, a bent one its power.
    // The import of what is written plays the route as the sound does. With no room left for the
    // route and its source, the route is left out whole with a note.
    struct Case
    {
        const char* name;
        int plainRoutes; // routes before it, each its own Vital route
        bool invert, shaped;
        float auxBend;
        const char* note;
        bool leftOut = false;
    };
    const Case cases[] = {
        { "an inverted aux source", 0, true, false, 0.0f, nullptr },
        { "a shaped aux source", 0, false, true, 0.0f, nullptr },
        { "a bent aux source", 0, false, false, 30.0f, "Modulation Env 2 -> Filter 1 Cutoff: its aux curve written as the nearest Vital power" },
        { "one Vital route left", 63, false, false, 0.0f, "Modulation routes past Vital's 64 left out", true },
    };
    // What the routes from envelope 2 on the cutoff add, the envelope at 1 and macro 1 at s.
    const auto played = [] (const Patch& p, float s)
    {
        double sum = 0.0;
        for (int m = 0; m < (int) p.modSlots.size(); ++m)
        {
            const auto& slot = p.modSlots[(size_t) m];
            if (slot.source != modsrc::env1 + 1 || slot.dest != valueIndex (ModuleType::filt, 0, "freq"))
                continue;
            double a = 1.0;
            if (slot.auxSource != modsrc::none)
            {
                a = slot.auxCurveOn ? slot.auxCurve.valueAt (s) : shapeRouteInput (s, nullptr, patchParam (p, ModuleType::mod, m, "auxCurve"));
                if (patchParam (p, ModuleType::mod, m, "auxInvert") > 0.5f)
                    a = 1.0 - a;
            }
            sum += 0.01 * patchParam (p, ModuleType::mod, m, "amount") * a;
        }
        return sum;
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = makeInitPatch();
        patchParam (p, ModuleType::filt, 0, "enable") = 1.0f;
        const auto route = [&p] (int m, ModSource source, ModSource aux, const char* id)
        {
            auto& slot = p.modSlots[(size_t) m];
            slot.source = source;
            slot.auxSource = aux;
            slot.dest = valueIndex (ModuleType::filt, 0, id);
            patchParam (p, ModuleType::mod, m, "amount") = 30.0f;
        };
        for (int m = 0; m < c.plainRoutes; ++m)
            route (m, (ModSource) (modsrc::lfo1 + m % 8), modsrc::none, m % 2 == 0 ? "wet" : "reso");
        const int m = c.plainRoutes;
        route (m, modsrc::env1 + 1, modsrc::macro1, "freq");
        patchParam (p, ModuleType::mod, m, "auxInvert") = c.invert ? 1.0f : 0.0f;
        patchParam (p, ModuleType::mod, m, "auxCurve") = c.auxBend;
        if (c.shaped)
        {
            p.modSlots[(size_t) m].auxCurveOn = true;
            p.modSlots[(size_t) m].auxCurve = defaultLfoCurve();
        }

        juce::StringArray notes;
        const auto document = vitalPresetDocument (p, notes);
        const auto& written = *document["settings"]["modulations"].getArray();
        EXPECT_EQ (written.size(), 64);
        EXPECT_EQ (notes, c.note != nullptr ? juce::StringArray (c.note) : juce::StringArray());
        if (c.leftOut)
        {
            for (const auto& entry : written)
                EXPECT_NE (entry["source"].toString(), "env_2");
            EXPECT_EQ (written[c.plainRoutes]["source"].toString(), "");
            continue;
        }
        Patch back;
        juce::String error;
        ASSERT_TRUE (importVitalJson (toJson (document, false), "Back", back, error)) << error;
        for (const float s : { 0.0f, 0.25f, 0.5f, 0.8f, 1.0f })
            EXPECT_NEAR (played (back, s), played (p, s), c.auxBend != 0.0f ? 0.02 : 1.0e-3) << s;
    }
}

TEST (VitalModulation, ASourceOnARouteAmountAddsTwiceItsAmount)
{
    // An envelope at 0.215 on the amount of an LFO -> oscillator 1 level route, both sources held
    // at 1: Vital plays the level base + amount + 2 x 0.215.
    struct Case
    {
        double base, amount, playedLevel;
    };
    for (const auto& c : { Case { 0.0, 0.0, 0.43 }, Case { 0.1, 0.2, 0.73 } })
    {
        SCOPED_TRACE (c.amount);
        auto settings = json (R"({"osc_1_on": 1, "env_2_attack": 0, "env_2_sustain": 1})");
        settings.getDynamicObject()->setProperty ("osc_1_level", c.base);
        settings.getDynamicObject()->setProperty (
            "lfos", array ({ object ({ { "points", array ({ 0.0, 0.0, 1.0, 0.0 }) }, { "powers", array ({ 0.0, 0.0 }) } }) }));
        const auto routed = importRoutes ({ { "lfo_1", "osc_1_level", c.amount }, { "env_2", "modulation_1_amount", 0.215 } },
                                          settings);

        auto plain = json (R"({"osc_1_on": 1})");
        plain.getDynamicObject()->setProperty ("osc_1_level", c.playedLevel);
        EXPECT_NEAR (heldNoteDb (routed), heldNoteDb (importRoutes ({}, plain)), 0.3);
    }
}

TEST (VitalModulation, ARouteAmountStaysWithinVitalsWithTheSourcesOnIt)
{
    // Vital adds what the sources on a route's amount give it to the amount, and holds the sum
    // within -1..1 before the route plays. The import plays each source's route up to its knee and
    // holds it there: exactly as Vital wherever the other sources sit at 0. Where they together
    // pass Vital's largest amount the own routes play on, and a note says so.
    struct Case
    {
        const char* name;
        double own;
        std::vector<double> sources; // on route 1's amount: macro 1, then the mod wheel
        bool exact;                  // at every position of every source
    };
    const Case cases[] = {
        { "a macro at 0.59 on a route at 0", 0.0, { 0.59 }, true },
        { "a source down past -1", -0.3, { -0.5 }, true },
        { "two sources past 1 together", 0.4, { 0.5, 0.2 }, false },
    };
    const int cutoff = valueIndex (ModuleType::filt, 0, "freq");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<Route> routes { { "lfo_1", "filter_1_cutoff", c.own } };
        const char* names[] = { "macro_control_1", "mod_wheel" };
        for (size_t j = 0; j < c.sources.size(); ++j)
            routes.push_back ({ names[j], "modulation_1_amount", c.sources[j] });
        const auto p = importRoutes (routes, json (R"({"filter_1_on": 1, "filter_1_cutoff": 64})"));

        // The Vital amount the own routes from LFO 1 play at full, the sources at s.
        const auto played = [&] (const std::vector<double>& s)
        {
            double sum = 0.0;
            for (int m = 0; m < routeCount (p); ++m)
            {
                const auto& slot = p.modSlots[(size_t) m];
                if (slot.source != modsrc::lfo1 || slot.dest != cutoff)
                    continue;
                double scale = 1.0;
                if (slot.auxSource != modsrc::none)
                {
                    const double x = s[slot.auxSource == modsrc::macro1 ? 0 : 1];
                    scale = slot.auxCurveOn ? slot.auxCurve.valueAt ((float) x) : x;
                }
                sum += 0.01 * routeAmount (p, m) * scale;
            }
            return sum / (128.0 * vitalCutoffPerSemitone());
        };
        for (const double s1 : { 0.0, 0.25, 0.5, 0.75, 1.0 })
            for (const double s2 : { 0.0, 0.5, 1.0 })
            {
                const std::vector<double> s { s1, s2 };
                double vital = c.own;
                for (size_t j = 0; j < c.sources.size(); ++j)
                    vital += 2.0 * c.sources[j] * s[j];
                vital = std::clamp (vital, -1.0, 1.0);
                if (c.exact || s1 == 0.0 || s2 == 0.0)
                {
                    EXPECT_NEAR (played (s), vital, 2.0e-3) << s1 << " " << s2;
                }
            }
        if (! c.exact)
        {
            EXPECT_TRUE (p.notes.joinIntoString ("|").contains ("together take it past Vital's largest amount")) << p.notes.joinIntoString ("|");
        }
    }
}

TEST (VitalModulation, TheHeldAmountSearchEndsWhereAStepByStepWalkWouldNot)
{
    // A drawn route on a level whose law is steeper than the own range: every Vital amount past a
    // fifth reads back as the whole range, so the ramp that fits best reaches past the route's top.
    // The amount held within that top lies a fifth of the way down from the fit; a walk one float
    // at a time took millions of steps there. The search is bounded: a few hundred readings.
    ModSlot route;
    route.curveOn = true;
    route.curve.setPoints ({ { 0.0f, 0.0f, 0.0f, 0 }, { 0.2f, 1.0f, 0.0f, 0 }, { 1.0f, 1.0f, 0.0f, 0 } });
    int readings = 0;
    Dest level;
    level.spec = paramRegistry().params[(size_t) valueIndex (ModuleType::osc, 0, "level")].spec;
    level.toOwn = [&readings] (double) { ++readings; return 0.0; };
    level.beyond = 5.0;
    level.straight = true;
    for (const double amount : { 50.0, 20.0 })
    {
        readings = 0;
        const auto written = vitalAmountThroughLaw (level, 0.0, 1.0, route, amount, false, 0.0f, true);
        EXPECT_LT (readings, 200000) << amount;
        // It reaches no higher than the route does.
        EXPECT_LE (vitalRouteDepthPercent (vitalRouteDepth (level, 0.0, written.amount, 1.0, false)), amount + 1.0e-3) << amount;
        EXPECT_GT (written.amount, 0.0) << amount;
    }
}

TEST (VitalModulation, RoutesOnALevelAddBeforeItIsSquared)
{
    // Vital adds every route on an oscillator's level, past 1 and below 0, and plays the sum
    // squared: its renders of Init with an LFO taking the level past the top, a macro offset on
    // that, and routes summed below 0 (each within 0.1 dB now; -6.8, -17.7 and +12.8 dB when
    // each route was weighed alone against a level that stopped at 1). Sources held at 1 here.
    struct Case
    {
        double base, lfo, macro, played;
    };
    for (const auto& c : { Case { 0.64, 1.0, 0.0, 1.64 }, Case { 0.64, 1.0, -0.643, 0.997 }, Case { 0.0, 0.9, -0.4, 0.5 },
                           Case { 0.3, 0.0, -0.4, 0.0 } })
    {
        SCOPED_TRACE (c.played);
        auto settings = json (R"({"osc_1_on": 1, "macro_control_1": 1})");
        settings.getDynamicObject()->setProperty ("osc_1_level", c.base);
        settings.getDynamicObject()->setProperty (
            "lfos", array ({ object ({ { "points", array ({ 0.0, 0.0, 1.0, 0.0 }) }, { "powers", array ({ 0.0, 0.0 }) } }) }));
        const auto routed = importRoutes ({ { "lfo_1", "osc_1_level", c.lfo }, { "macro_control_1", "osc_1_level", c.macro } }, settings);

        auto plain = json (R"({"osc_1_on": 1, "osc_1_level": 0.5})");
        if (c.played > 0.0)
            EXPECT_NEAR (heldNoteDb (routed), heldNoteDb (importRoutes ({}, plain)) + 40.0 * std::log10 (c.played / 0.5), 0.3);
        else
            EXPECT_LT (heldNoteDb (routed), -100.0);
    }
}

TEST (VitalModulation, RoutesOnAUnisonsBlendOrSpreadKeepItsLevel)
{
    // Vital's unison plays at one voice's level whatever its blend and spread; the own one does
    // not, so a route on them takes the level along: a macro that turns a 7-voice unison's blend
    // from 0.8 to 0.3, or its spread to 0 (one-way and both ways), plays it at the level of that
    // blend or spread stored (both ways within half a dB: the own route is a straight line in the
    // level between both ends). The export writes neither the level route nor (having no Vital
    // law for it) the route it follows.
    struct Case
    {
        const char* destination;
        double from, amount;
        bool bipolar;
        double to;
    };
    const Case cases[] = {
        { "osc_1_unison_blend", 0.8, -0.5, false, 0.3 },
        { "osc_1_stereo_spread", 1.0, -0.5, false, 0.0 },
        { "osc_1_stereo_spread", 0.5, -0.5, true, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.destination) + (c.bipolar ? " both ways" : " one way"));
        const auto unison = [&c] (double value) {
            auto settings = json (R"({"osc_1_on": 1, "osc_1_level": 0.5, "osc_1_unison_voices": 7, "macro_control_1": 1})");
            settings.getDynamicObject()->setProperty (c.destination, value);
            return settings;
        };
        const auto routed = importRoutes ({ { "macro_control_1", c.destination, c.amount, c.bipolar } }, unison (c.from));
        EXPECT_EQ (routeCount (routed), 2);
        EXPECT_EQ (routed.modSlots[1].dest, valueIndex (ModuleType::osc, 0, "level"));
        EXPECT_NEAR (heldNoteDb (routed), heldNoteDb (importRoutes ({}, unison (c.to))), c.bipolar ? 0.5 : 0.3);

        // The export writes the route, not the level route the import makes of it again.
        juce::StringArray notes;
        const auto document = vitalPresetDocument (routed, notes);
        const auto* modulations = document["settings"]["modulations"].getArray();
        ASSERT_NE (modulations, nullptr);
        EXPECT_EQ ((*modulations)[0]["destination"].toString(), juce::String (c.destination));
        EXPECT_NEAR ((double) document["settings"]["modulation_1_amount"], c.amount, 1.0e-5);
        EXPECT_TRUE ((*modulations)[1]["destination"].toString().isEmpty()) << (*modulations)[1]["destination"].toString();
    }
}

TEST (VitalModulation, ABipolarRouteSwingsHalfItsAmountEachWay)
{
    // Vital adds (source - 0.5) x amount: a macro at 0.75 with 0.25 on the transpose plays 6
    // semitones up (its render of Init: note 57 at 311.0 Hz), at 0.25 6 down; one way, 18 up.
    struct Case
    {
        double macro;
        bool bipolar;
        double semitones;
    };
    for (const auto& c : { Case { 0.75, true, 6.0 }, Case { 0.25, true, -6.0 }, Case { 0.75, false, 18.0 } })
    {
        auto settings = json (R"({"osc_1_on": 1, "osc_1_transpose": 0})");
        settings.getDynamicObject()->setProperty ("macro_control_1", c.macro);
        const auto p = importRoutes ({ { "macro_control_1", "osc_1_transpose", 0.25, c.bipolar } }, settings);
        const auto audio = renderPatch (p, { { 57, 100.0f, 0.0, 0.6 } }, 0.6, 48000.0, 512, 120.0);
        EXPECT_NEAR (test::peakFrequency (audio.getReadPointer (0, 4800), 16384, 48000.0), 220.0 * std::exp2 (c.semitones / 12.0), 1.0)
            << c.macro << " " << c.bipolar;
    }
}

TEST (VitalModulation, AKeyTrackedLfoRunsAtTheNotesPitch)
{
    // Vital runs an LFO in keytrack mode at the note's pitch moved by its transpose: at -38
    // semitones its render of Init moves note 57's level at 24.45 Hz. A route from the note plays
    // that rate on the LFO, up to the LFO's top of 1000 Hz (reached from note 122 here).
    const auto settings = [] { return json (R"({"osc_1_on": 1, "lfo_1_sync": 4, "lfo_1_keytrack_transpose": -38})"); };
    const auto p = importRoutes ({ { "lfo_1", "osc_1_level", 0.7 } }, settings());
    ASSERT_EQ (routeCount (p), 2);
    const auto& track = p.modSlots[1];
    EXPECT_EQ (track.source, modsrc::note);
    EXPECT_EQ (track.dest, valueIndex (ModuleType::lfo, 0, "rate"));
    EXPECT_EQ (p.notes, juce::StringArray ({ "LFO 1: Vital's key-tracked rate followed in steps of 32 samples, not at audio rate; held at 1000 Hz from note 122 up" }));
    const auto& spec = *paramRegistry().params[(size_t) track.dest].spec;
    const auto hz = [&] (int note)
    {
        const float rate = fromNormalised (spec, 0.01f * routeAmount (p, 1) * track.curve.valueAt ((float) note / 127.0f));
        return lfoRateHz (rate, p.getParam (ModuleType::lfo, 0, paramIndexInModule (ModuleType::lfo, "rate10x")) > 0.5f, false, false, false, 100.0f, 120.0);
    };
    for (const int note : { 36, 57, 100, 121 })
        EXPECT_NEAR (hz (note), 440.0 * std::exp2 ((note - 107) / 12.0), 1.0e-3 * hz (note)) << note;
    EXPECT_NEAR (hz (127), 1000.0, 0.1);

    // Played: the level of note 57 swings at that rate.
    const auto audio = renderPatch (p, { { 57, 100.0f, 0.0, 0.6 } }, 0.6, 48000.0, 512, 120.0);
    std::vector<float> swing;
    for (int start = 4800; start + 218 <= 28800; start += 48)
        swing.push_back (std::pow (10.0f, 0.05f * measureLoudness (audio, start, start + 218).rmsDb));
    const float mean = std::accumulate (swing.begin(), swing.end(), 0.0f) / (float) swing.size();
    for (auto& x : swing)
        x -= mean;
    EXPECT_NEAR (test::peakFrequency (swing.data(), (int) swing.size(), 1000.0), 24.45, 0.5);

    // Written back as Vital's key-tracked LFO, without the route from the note.
    juce::StringArray notes;
    const auto document = vitalPresetDocument (p, notes);
    EXPECT_EQ ((double) document["settings"]["lfo_1_sync"], 4.0);
    EXPECT_NEAR ((double) document["settings"]["lfo_1_keytrack_transpose"], -38.0, 1.0e-9);
    EXPECT_NEAR ((double) document["settings"]["lfo_1_keytrack_tune"], 0.0, 1.0e-3);
    EXPECT_EQ (document["settings"]["modulations"][0]["source"].toString(), "lfo_1");
    EXPECT_EQ (document["settings"]["modulations"][1]["source"].toString(), "");

    // Unrouted it keeps its rate's route, unmentioned; its frequency is no destination (the note
    // sets the rate).
    const auto unrouted = importRoutes ({}, settings());
    EXPECT_EQ (routeCount (unrouted), 1);
    EXPECT_TRUE (unrouted.notes.isEmpty()) << unrouted.notes.joinIntoString ("|");
    EXPECT_EQ ((double) vitalPresetDocument (unrouted, notes)["settings"]["lfo_1_sync"], 4.0);
    const auto frequency = importRoutes ({ { "lfo_1", "osc_1_level", 0.7 }, { "macro_control_1", "lfo_1_frequency", 0.5 } }, settings());
    EXPECT_TRUE (frequency.notes.contains ("Modulation not rebuilt: macro_control_1 -> lfo_1_frequency"));
}

TEST (VitalModulation, AStereoCutoffRouteMovesTheChannelsApart)
{
    // Vital inverts a stereo route on the right channel: a macro at 1 on filter 1's cutoff at
    // 0.05 (6.4 semitones) plays the left channel at cutoff 76.4 and the right one at 63.6.
    const auto filtered = [] (double cutoff)
    {
        auto settings = json (R"({"osc_1_on": 1, "filter_1_on": 1, "macro_control_1": 1})");
        settings.getDynamicObject()->setProperty ("filter_1_cutoff", cutoff);
        return settings;
    };
    const auto p = importRoutes ({ { "macro_control_1", "filter_1_cutoff", 0.05, false, {}, true } }, filtered (70.0));
    ASSERT_EQ (routeCount (p), 1) << "the mean cutoff does not move: no level route";
    EXPECT_EQ (p.modSlots[0].dest, valueIndex (ModuleType::filt, 0, "stereo"));
    EXPECT_TRUE (p.notes.isEmpty()) << p.notes.joinIntoString ("|");

    const auto render = [] (const Patch& patch) { return renderPatch (patch, { { 45, 100.0f, 0.0, 0.6 } }, 0.6, 48000.0, 512, 120.0); };
    const auto stereo = render (p);
    const auto left = render (importRoutes ({}, filtered (76.4)));
    const auto right = render (importRoutes ({}, filtered (63.6)));
    EXPECT_NEAR (channelCentroid (stereo, 0) / channelCentroid (left, 0), 1.0, 0.03);
    EXPECT_NEAR (channelCentroid (stereo, 1) / channelCentroid (right, 1), 1.0, 0.03);
    const auto channelDb = [] (const juce::AudioBuffer<float>& audio, int channel)
    {
        juce::AudioBuffer<float> one (1, audio.getNumSamples());
        one.copyFrom (0, 0, audio, channel, 0, audio.getNumSamples());
        return measureLoudness (one, 4800, -1).rmsDb;
    };
    EXPECT_NEAR (channelDb (stereo, 0), channelDb (left, 0), 0.5);
    EXPECT_NEAR (channelDb (stereo, 1), channelDb (right, 1), 0.5);

    // The export writes Vital's stereo route back; a bipolar one keeps its depth.
    for (const bool bipolar : { false, true })
    {
        const auto routed = importRoutes ({ { "lfo_1", "filter_1_cutoff", -0.03, bipolar, {}, true } }, filtered (70.0));
        juce::StringArray notes;
        const auto document = vitalPresetDocument (routed, notes);
        EXPECT_EQ (document["settings"]["modulations"][0]["destination"].toString(), "filter_1_cutoff");
        EXPECT_EQ ((double) document["settings"]["modulation_1_stereo"], 1.0);
        EXPECT_NEAR ((double) document["settings"]["modulation_1_amount"], -0.03, 1.0e-6);
        Patch again;
        juce::String error;
        ASSERT_TRUE (importVitalJson (juce::JSON::toString (document), "Again", again, error)) << error;
        EXPECT_EQ (again.modSlots[0].dest, routed.modSlots[0].dest);
        EXPECT_FLOAT_EQ (routeAmount (again, 0), routeAmount (routed, 0));
    }

    // Elsewhere the route plays alike on both channels, with a note.
    const auto pan = importRoutes ({ { "lfo_1", "osc_1_pan", 0.3, false, {}, true } }, json (R"({"osc_1_on": 1})"));
    EXPECT_EQ (pan.modSlots[0].dest, valueIndex (ModuleType::osc, 0, "pan"));
    EXPECT_EQ (pan.notes, juce::StringArray ({ "Modulation played alike on both channels (Vital inverts it on the right): lfo_1 -> osc_1_pan" }));
}

TEST (VitalModulation, APhaseRouteIsNotedAsNotPlayed)
{
    // The route stays (the export writes it back) and says that the phase only sets the start.
    const auto routed = importRoutes ({ { "lfo_1", "osc_2_phase", 0.3 } }, json (R"({"osc_2_on": 1})"));
    ASSERT_EQ (routeCount (routed), 1);
    EXPECT_EQ (routed.modSlots[0].dest, valueIndex (ModuleType::osc, 1, "phase"));
    EXPECT_EQ (routed.notes, juce::StringArray ({ "Osc B: phase modulation by lfo_1 not played (the phase sets only where a note starts)" }));

    // No note where the route moves nothing: amount 0, or the oscillator off.
    EXPECT_TRUE (importRoutes ({ { "lfo_1", "osc_2_phase", 0.0 } }, json (R"({"osc_2_on": 1})")).notes.isEmpty());
    EXPECT_TRUE (importRoutes ({ { "lfo_1", "osc_2_phase", 0.3 } }).notes.isEmpty());
}

TEST (VitalModulation, MappingCurvesAndTheRouteLimit)
{
    const auto identity = object ({ { "points", array ({ 0.0, 1.0, 1.0, 0.0 }) }, { "powers", array ({ 0.0, 0.0 }) } });
    const auto shaped = object ({ { "points", array ({ 0.0, 1.0, 0.5, 0.0, 1.0, 1.0 }) }, { "powers", array ({ 0.0, 0.0, 0.0 }) } });
    auto p = importRoutes ({ { "note_in_octave", "osc_1_tune", 0.5 },
                             { "lfo_1", "osc_1_pan", 0.5, false, identity },
                             { "lfo_1", "osc_1_phase", 0.5, false, shaped },
                             { "note_in_octave", "osc_1_level", 0.5, false, shaped } },
                           json (R"({"osc_1_on": 1, "modulation_1_power": 3})"));
    ASSERT_EQ (routeCount (p), 4);

    const auto& octave = p.modSlots[0];
    EXPECT_EQ (octave.source, modsrc::note);
    ASSERT_TRUE (octave.curveOn);
    ASSERT_EQ (octave.curve.points.size(), 128u);
    for (int i = 0; i < 128; ++i)
    {
        const auto& point = octave.curve.points[(size_t) i];
        EXPECT_NEAR (point.x, i / 127.0, 1.0e-6);
        // The note's place in its octave through the route's power, as Vital bends its input.
        EXPECT_NEAR (point.y, vitalPowerCurve ((i % 12) / 12.0, 3.0), 1.0e-6);
        EXPECT_TRUE (point.step);
    }
    // Under a drawn curve the curve amount plays nothing: it carries ten times the Vital power.
    EXPECT_EQ (p.getParam (ModuleType::mod, 0, paramIndexInModule (ModuleType::mod, "curve")), 30.0f);

    EXPECT_FALSE (p.modSlots[1].curveOn);
    ASSERT_TRUE (p.modSlots[2].curveOn);
    EXPECT_EQ (p.modSlots[2].curve.points.size(), 3u);
    EXPECT_FLOAT_EQ (p.modSlots[2].curve.points[1].y, 1.0f);
    // A shaped mapping of the note's place: a tent over the octave.
    EXPECT_NEAR (p.modSlots[3].curve.points[3].y, 0.5f, 1.0e-6); // place 3/12 on the rising half
    EXPECT_NEAR (p.modSlots[3].curve.points[9].y, 0.5f, 1.0e-6); // 9/12 on the falling half

    // Entries after the 64th written route are dropped without a note. Vital holds 64 entries:
    // past them, not even a source on a route's amount is read.
    std::vector<Route> many (70, Route { "lfo_1", "osc_1_pan", 0.1 });
    many[66] = { "macro_control_1", "modulation_1_amount", 0.5 };
    p = importRoutes (many, json (R"({"osc_1_on": 1})"));
    EXPECT_EQ (routeCount (p), 64);
    EXPECT_EQ (p.modSlots[0].auxSource, modsrc::none);
    EXPECT_TRUE (p.notes.isEmpty());
}

TEST (VitalModulation, ARouteKeepsTheDirectionAndSizeOfItsBend)
{
    // Vital plays a route's source x through its power p as (e^(-p x) - 1) / (e^(-p) - 1): a
    // positive power bends the route up (0.92 at x = 0.5 for p = 5).
    EXPECT_NEAR (vitalPowerCurve (0.5, 5.0), 0.924, 1.0e-3);
    EXPECT_NEAR (vitalPowerCurve (0.5, -5.0), 0.076, 1.0e-3);

    const int curve = paramIndexInModule (ModuleType::mod, "curve");
    const auto inputAt = [curve] (const Patch& p, float x) { return (double) routeInputAt (p.modSlots[0], p.getParam (ModuleType::mod, 0, curve), x); };

    // Read: the route plays Vital's bend, and the power written back is the power read.
    for (const double power : { -10.0, -5.0, -2.0, -0.5, 0.5, 2.0, 5.0, 10.0 })
    {
        SCOPED_TRACE (power);
        auto settings = json (R"({"osc_1_on": 1, "macro_control_1": 0.5})");
        settings.getDynamicObject()->setProperty ("modulation_1_power", power);
        const auto p = importRoutes ({ { "macro_control_1", "osc_1_pan", 0.5 } }, settings);
        for (const float x : { 0.25f, 0.5f, 0.75f })
            EXPECT_NEAR (inputAt (p, x), vitalPowerCurve (x, power), 1.0e-4) << x;
        juce::StringArray notes;
        EXPECT_NEAR ((double) vitalPresetDocument (p, notes)["settings"]["modulation_1_power"], power, 1.0e-5);
    }

    // Written: the own bend x^(2^(-0.03 c)) as the Vital power that plays nearest over the
    // source, its sign kept, and read back as a route that plays that power.
    for (const float bend : { -100.0f, -50.0f, -20.0f, 20.0f, 50.0f, 100.0f })
    {
        SCOPED_TRACE (bend);
        auto sound = makeInitPatch();
        const int slot = addModulation (sound, modsrc::macro1, ModuleType::osc, 0, paramIndexInModule (ModuleType::osc, "pan"), 50);
        patchParam (sound, ModuleType::mod, slot, "curve") = bend;
        juce::StringArray notes;
        const auto document = vitalPresetDocument (sound, notes);
        const double power = document["settings"]["modulation_1_power"];
        EXPECT_EQ (power > 0.0, bend > 0.0f);
        double off = 0.0, mirrored = 0.0;
        for (int i = 0; i <= 16; ++i)
        {
            const float x = (float) i / 16.0f;
            const double own = shapeRouteInput (x, nullptr, bend);
            off = std::max (off, std::abs (vitalPowerCurve (x, power) - own));
            mirrored = std::max (mirrored, std::abs (vitalPowerCurve (x, -power) - own));
        }
        EXPECT_LT (off, 0.5 * mirrored);
        Patch back;
        juce::String error;
        ASSERT_TRUE (importVitalJson (toJson (document, true), "Bend", back, error)) << error;
        EXPECT_NEAR (inputAt (back, 0.5f), vitalPowerCurve (0.5, power), 1.0e-4);
    }
}


TEST (VitalModulation, ARouteInputPlaysAsVitalPlaysIt)
{
    // Vital plays a route's source through its mapping (each segment bent by its own power), then
    // bends the value's size by the route's power, one way from 0, both ways from the middle (2m - 1,
    // its sign kept). The own route's input, as the import makes it, plays the same.
    const auto line = [] (std::initializer_list<double> xy, std::initializer_list<double> powers)
    {
        juce::Array<juce::var> points, p;
        for (const double v : xy)
            points.add (v);
        for (const double v : powers)
            p.add (v);
        return object ({ { "name", "m" }, { "num_points", points.size() / 2 }, { "points", points }, { "powers", p }, { "smooth", false } });
    };
    struct Case
    {
        const char* name;
        bool bipolar;
        double power;
        juce::var mapping;
    };
    const Case cases[] = {
        { "one way, power 7", false, 7.0, {} },
        { "both ways, power 7", true, 7.0, {} },
        { "both ways, power -7", true, -7.0, {} },
        { "a mapping, power 3", false, 3.0, line ({ 0.0, 1.0, 0.5, 0.2, 1.0, 0.8 }, { 0.0, 0.0, 0.0 }) },
        { "a mapping with segment powers, power -4", false, -4.0, line ({ 0.0, 1.0, 0.6, 0.0, 1.0, 0.5 }, { 6.0, -9.0, 0.0 }) },
        { "both ways, a mapping across the middle, power 5", true, 5.0, line ({ 0.0, 0.9, 1.0, 0.1 }, { 2.5, 0.0 }) },
    };
    const int curve = paramIndexInModule (ModuleType::mod, "curve");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto settings = json (R"({"osc_1_on": 1})");
        settings.getDynamicObject()->setProperty ("modulation_1_power", c.power);
        const auto p = importRoutes ({ { "lfo_1", "osc_1_pan", 0.5, c.bipolar, c.mapping } }, settings);
        ASSERT_EQ (routeCount (p), 1);
        const VitalLine drawn = c.mapping.isVoid() ? VitalLine { { 0.0f, 1.0f }, { 1.0f, 0.0f }, { 0.0f, 0.0f } } : readVitalLfoShape (c.mapping);
        for (int i = 0; i <= 40; ++i)
        {
            const float x = (float) i / 40.0f;
            const double m = evalVitalLine (drawn, x);
            const double w = c.bipolar ? 2.0 * m - 1.0 : m;
            const double bent = std::copysign (vitalPowerCurve (std::abs (w), c.power), w);
            const double vital = c.bipolar ? 0.5 + 0.5 * bent : bent;
            EXPECT_NEAR (routeInputAt (p.modSlots[0], p.getParam (ModuleType::mod, 0, curve), x), vital, 2.0e-3) << x;
        }
    }
}

TEST (VitalModulation, BypassedRoutesAreReadBackBypassed)
{
    // A bypassed route plays nothing in either: it comes back bypassed, with the sources on its
    // amount, its power and its mapping, and a bypassed source on the amount of a route that plays
    // as a bypassed route of its own; the export writes them bypassed in their places.
    const auto mapping = object ({ { "name", "m" }, { "num_points", 3 }, { "points", array ({ 0.0, 1.0, 0.4, 0.0, 1.0, 0.5 }) },
                                   { "powers", array ({ 2.0, 0.0, 0.0 }) }, { "smooth", false } });
    auto settings = json (R"({"osc_1_on": 1, "filter_1_on": 1, "modulation_1_bypass": 1, "modulation_2_bypass": 1, "modulation_2_power": 4,
                              "modulation_4_bypass": 1, "modulation_6_bypass": 1})");
    const auto p = importRoutes ({ { "lfo_1", "osc_1_pan", 0.3 },
                                   { "lfo_2", "filter_1_cutoff", 0.0, true, mapping },
                                   { "macro_control_1", "modulation_2_amount", 0.25 },
                                   { "env_2", "osc_1_level", 0.4 },
                                   { "lfo_3", "osc_1_pan", -0.2 },
                                   { "mod_wheel", "modulation_5_amount", 0.1 } },
                                 settings);
    const int bypass = paramIndexInModule (ModuleType::mod, "bypass");
    ASSERT_EQ (routeCount (p), 5);
    const ModSource sources[] = { modsrc::lfo1, modsrc::lfo1 + 1, modsrc::env1 + 1, modsrc::lfo1 + 2, modsrc::lfo1 + 2 };
    const ModSource auxes[] = { modsrc::none, modsrc::macro1, modsrc::none, modsrc::none, modsrc::modWheel };
    const float bypassed[] = { 1.0f, 1.0f, 1.0f, 0.0f, 1.0f };
    for (int m = 0; m < 5; ++m)
    {
        SCOPED_TRACE (m);
        EXPECT_EQ (p.modSlots[(size_t) m].source, sources[m]);
        EXPECT_EQ (p.modSlots[(size_t) m].auxSource, auxes[m]);
        EXPECT_EQ (p.getParam (ModuleType::mod, m, bypass), bypassed[m]);
    }
    EXPECT_TRUE (p.modSlots[1].curveOn); // its mapping under its power

    juce::StringArray notes;
    const auto document = vitalPresetDocument (p, notes);
    Patch back;
    juce::String error;
    ASSERT_TRUE (importVitalJson (toJson (document, false), "Back", back, error)) << error;
    EXPECT_EQ (importDifferences (p, back), "");
    EXPECT_EQ ((double) document["settings"]["modulation_1_bypass"], 1.0);
    EXPECT_EQ (document["settings"]["modulations"][0]["source"].toString(), "lfo_1");
}

} // namespace vitalModulationTests

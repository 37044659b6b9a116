#include <gtest/gtest.h>

#include "convert/ConvertHelpers.h"
#include "convert/vital/VitalExport.h"
#include "convert/vital/VitalImport.h"
#include "convert/vital/VitalReaders.h"
#include "convert/vital/VitalShapes.h"
#include "engine/EngineConfig.h"
#include "engine/OfflineRender.h"
#include "engine/dsp/RealFft.h"
#include "engine/filter/MultimodeFilter.h"
#include "engine/osc/OscCommon.h"
#include "engine/sample/SampleBuffer.h"
#include "engine/sample/Wavetable.h"
#include "fx/CompressorFx.h"
#include "fx/DistortionFx.h"
#include "fx/EqFx.h"
#include "fx/FxFactory.h"
#include "fx/FxUnit.h"
#include "fx/ReverbFx.h"
#include "convert/PresetFormats.h"
#include "model/PresetFile.h"
#include "model/SafeJson.h"
#include "tests/TestSupport.h"
#include "tests/convert/vital/VitalTestSupport.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace vitalImportTests
{

using namespace nemra;
using namespace nemra::test;

namespace
{

float value (const Patch& p, ModuleType m, int instance, const char* id)
{
    return p.getParam (m, instance, paramIndexInModule (m, id));
}

float fxValue (const std::shared_ptr<fx::FxUnit>& unit, const char* id)
{
    for (int i = 0; i < unit->paramCount; ++i)
        if (unit->specs[i].id == std::string_view (id))
            return unit->values[(size_t) i].load();
    ADD_FAILURE() << "no parameter " << id;
    return 0.0f;
}

Patch import (const juce::String& settings, const juce::String& top = {})
{
    Patch p;
    juce::String error;
    const auto text = "{" + (top.isEmpty() ? juce::String() : top + ",") + "\"settings\":{" + settings + "}}";
    EXPECT_TRUE (importVitalJson (text, "Test", p, error)) << error;
    return p;
}

/** Settings text of Vital wavetables holding a sine, for oscillators 1 to 3. */
juce::String sineTables()
{
    const auto sine = wavetableOf (object ({ { "type", "Wave Source" }, { "keyframes", array ({ waveKeyframe (0, sineFrame()) }) } }));
    return "\"wavetables\":" + juce::JSON::toString (array ({ sine, sine, sine }), true);
}

/** Magnitude of a component at hz in samples [start, start + n) of x (Hann window). */
double magnitudeAt (const float* x, int n, double hz)
{
    std::complex<double> sum;
    for (int i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * i / n);
        sum += w * (double) x[i] * std::polar (1.0, -2.0 * std::numbers::pi * hz * i / 48000.0);
    }
    return std::abs (sum);
}

int filterType (const char* name)
{
    return filterTypeByName (name);
}

/** RMS in dB of a chord (48, 52, 55, 60 for 1.5 s) and of its part above 1 kHz. */
struct ChordLevels
{
    double all, above1k;
};

ChordLevels chordLevels (const juce::String& settings)
{
    std::vector<RenderNote> chord;
    for (const int key : { 48, 52, 55, 60 })
        chord.push_back ({ key, 100.0f, 0.0, 1.5 });
    auto buffer = renderPatch (import (settings), chord, 1.5, 48000.0, 512, 120.0);
    const double all = measureLoudness (buffer, 0, -1).rmsDb;
    // Two one-pole high passes at 1 kHz.
    const double a = std::exp (-2.0 * std::numbers::pi * 1000.0 / 48000.0);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int pass = 0; pass < 2; ++pass)
        {
            double previousIn = 0.0, previousOut = 0.0;
            auto* x = buffer.getWritePointer (c);
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const double in = x[i];
                previousOut = a * (previousOut + in - previousIn);
                previousIn = in;
                x[i] = (float) previousOut;
            }
        }
    return { all, measureLoudness (buffer, 0, -1).rmsDb };
}

std::vector<FxType> rackKinds (const Patch& p)
{
    std::vector<FxType> kinds;
    for (const auto& node : p.racks[0])
        kinds.push_back (node.unit->kind);
    return kinds;
}

} // namespace

TEST (VitalImport, FailuresLeaveThePatchAlone)
{
    const auto folder = makeTempFolder ("vital-import");
    const auto empty = folder.getChildFile ("x.vital");
    ASSERT_TRUE (empty.create());

    Patch p;
    p.name = "Kept";
    juce::String error;
    EXPECT_FALSE (importVitalPreset (empty, p, error));
    EXPECT_EQ (error, "could not read x.vital");

    const std::string hidden = "{\"x\":['\"'," + std::string (60000, '[');
    // Past 64 MB, though what is left of it once its long line is cut would be small.
    std::string huge = R"({"settings":{"points":[)";
    huge.reserve ((std::size_t (64) << 20) + 4);
    const auto items = huge.size();
    huge.resize (std::size_t (64) << 20, ',');
    for (std::size_t i = items; i < huge.size(); i += 2)
        huge[i] = '0';
    huge += "0]}}";
    const juce::String deep = "not a Vital preset: not valid JSON (nested deeper than 256)";
    const juce::String number = "not a Vital preset: not valid JSON (a number cut off or out of range)";
    const std::pair<juce::String, juce::String> cases[] = {
        { "{}", "not a Vital preset (no settings)" },
        { R"({"settings":[]})", "not a Vital preset (no settings)" },
        { R"({"settings":3})", "not a Vital preset (no settings)" },
        { "[1,2]", "not a Vital preset (no settings)" },
        { "not json", "not a Vital preset: not valid JSON (Expected '{' or '[' at line 1, column 1)" },
        { hidden, deep },
        { R"({"settings":{"volume":-)", number },
        { R"({"settings":{"volume":1234567890123456789}})", number },
        { R"({"settings":{"volume":1e99999999999}})", number },
        { juce::String::fromUTF8 (huge.data(), (int) huge.size()), "not a Vital preset: not valid JSON (larger than 64 MB)" },
    };
    for (const auto& [text, message] : cases)
    {
        EXPECT_FALSE (importVitalJson (text, "Test", p, error)) << text.substring (0, 80);
        EXPECT_EQ (error, message);
    }
    EXPECT_FALSE (importVitalJson (juce::String::repeatedString ("[", 100000), "Test", p, error));
    EXPECT_EQ (p.name, "Kept");
    folder.deleteRecursively();
}

TEST (VitalImport, NumbersPastASettingsRangeReadOneWay)
{
    const auto transpose = [] (const Patch& p)
    { return 12.0f * value (p, ModuleType::osc, 0, "octave") + value (p, ModuleType::osc, 0, "semi") + value (p, ModuleType::osc, 0, "coarse"); };
    // A transpose past the oscillator's reach: its nearest, which reads back as itself.
    for (const auto& [stored, nearest] : { std::pair { "128", 124.0f }, { "124", 124.0f }, { "1e300", 124.0f }, { "-129", -124.0f } })
        EXPECT_EQ (transpose (import (juce::String ("\"osc_1_on\":1,\"osc_1_transpose\":") + stored)), nearest) << stored;
    EXPECT_EQ (transpose (import ("\"osc_1_on\":1,\"voice_transpose\":-200")), -124.0f);

    // A stored value past a setting's range plays as its end, also under a route.
    const auto cutoffRoute = [] (const char* cutoff, const char* amount)
    {
        return import (juce::String (R"("filter_1_on":1,"macro_control_1":1,"filter_1_cutoff":)") + cutoff + R"(,"modulation_1_amount":)" + amount
                       + R"(,"modulations":[{"source":"macro_control_1","destination":"filter_1_cutoff"}])");
    };
    const auto amount = [] (const Patch& p) { return value (p, ModuleType::mod, 0, "amount"); };
    EXPECT_EQ (amount (cutoffRoute ("-1e300", "0.4")), amount (cutoffRoute ("8", "0.4")));
    EXPECT_EQ (value (cutoffRoute ("-1e300", "0.4"), ModuleType::filt, 0, "freq"), value (cutoffRoute ("8", "0.4"), ModuleType::filt, 0, "freq"));

    // An amount past Vital's -1..1, infinite too, is clamped as Vital clamps it.
    EXPECT_EQ (amount (cutoffRoute ("40", "1e400")), amount (cutoffRoute ("40", "1")));
    EXPECT_EQ (amount (cutoffRoute ("40", "-1e400")), amount (cutoffRoute ("40", "-1")));
    EXPECT_EQ (amount (cutoffRoute ("40", "1e30")), amount (cutoffRoute ("40", "1")));

    // Any other number that is not finite: the setting's default, with a note naming it.
    const auto infinite = import (R"("filter_1_on":1,"filter_1_resonance":1e400)");
    EXPECT_EQ (value (infinite, ModuleType::filt, 0, "reso"), value (import (R"("filter_1_on":1)"), ModuleType::filt, 0, "reso"));
    EXPECT_TRUE (infinite.notes.contains ("Vital's filter_1_resonance is not a finite number: read as its default"))
        << infinite.notes.joinIntoString ("|");
    // Keys no reader takes are not named.
    const auto unread = import (R"("filter_1_on":1,"filter_1_reso":1e400,"modulation_1x_amount":-1e400,"osc_1_view_2d":1e400)");
    EXPECT_TRUE (unread.notes.isEmpty()) << unread.notes.joinIntoString ("|");
}

TEST (VitalImport, EmptySettingsGiveTheDefaults)
{
    const auto p = import ("", R"("author":"Ann","comments":"Warm","preset_style":"Pad","macro3":"Tone")");
    EXPECT_EQ (p.source, "Vital");
    EXPECT_EQ (p.name, "Test");
    EXPECT_EQ (p.author, "Ann");
    EXPECT_EQ (p.description, "Warm");
    EXPECT_EQ (p.category, "Pad");
    EXPECT_EQ (value (p, ModuleType::global, 0, "poly"), 8.0f);
    EXPECT_EQ (value (p, ModuleType::global, 0, "mono"), 0.0f);
    EXPECT_EQ (value (p, ModuleType::global, 0, "portaTime"), 0.0f);
    EXPECT_EQ (value (p, ModuleType::global, 0, "bendUp"), 2.0f);
    EXPECT_EQ (value (p, ModuleType::global, 0, "bendDown"), -2.0f);
    EXPECT_NEAR (value (p, ModuleType::global, 0, "masterVol"), std::pow (10.0, (std::sqrt (5473.0) - 83) * 0.05), 1e-6);
    for (int m = 0; m < 4; ++m)
    {
        EXPECT_EQ (value (p, ModuleType::macro, m, "value"), 0.0f);
        EXPECT_EQ (p.macroNames[(size_t) m], m == 2 ? "Tone" : "");
    }
    EXPECT_EQ (p.macroNames[5], makeInitPatch().macroNames[5]);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (value (p, ModuleType::osc, i, "enable"), 0.0f);
    EXPECT_EQ (value (p, ModuleType::filt, 0, "enable"), 0.0f);
    EXPECT_TRUE (p.racks[0].empty());
    EXPECT_TRUE (p.notes.isEmpty());
}

TEST (VitalImport, VoiceSettings)
{
    const struct { const char* settings; const char* id; float expected; } cases[] = {
        { R"("polyphony":1)", "poly", 1 },          { R"("polyphony":1)", "mono", 1 },
        { R"("polyphony":100)", "poly", 32 },       { R"("polyphony":0)", "poly", 1 },
        { R"("polyphony":0)", "mono", 1 },          { R"("polyphony":1e300)", "poly", 32 },
        { R"("pitch_bend_range":30)", "bendUp", 24 }, { R"("pitch_bend_range":30)", "bendDown", -24 },
        { R"("pitch_bend_range":2.5)", "bendUp", 3 }, { R"("pitch_bend_range":2.5)", "bendDown", -3 },
        { R"("legato":1)", "legato", 1 },           { R"("portamento_time":1)", "portaTime", 2 },
        { R"("portamento_time":"nan")", "portaTime", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (value (import (c.settings), ModuleType::global, 0, c.id), c.expected) << c.settings;

    EXPECT_EQ (value (import (R"("macro_control_2":1.7)"), ModuleType::macro, 1, "value"), 100.0f);
    EXPECT_EQ (value (import (R"("macro_control_2":-0.3)"), ModuleType::macro, 1, "value"), 0.0f);
}

TEST (VitalImport, OscillatorParameters)
{
    const auto p = import (R"("osc_1_on":1)");
    const struct { const char* id; float expected; } defaults[] = {
        { "enable", 1 }, { "type", 0 }, { "level", 0.5f }, { "pan", 0 }, { "octave", 0 }, { "semi", 0 },
        { "fine", 0 }, { "pitchTrack", 1 }, { "coarse", 0 }, { "wtPos", 1 }, { "unison", 1 }, { "phase", 180 },
        { "randPhase", 100 },
    };
    for (const auto& c : defaults)
        EXPECT_NEAR (value (p, ModuleType::osc, 0, c.id), c.expected, 1e-6) << c.id;
    EXPECT_EQ (value (p, ModuleType::route, 0, "dest"), 0.0f);
    EXPECT_EQ (value (p, ModuleType::route, 0, "filterBal"), -100.0f);

    const struct { const char* settings; const char* id; float expected; } cases[] = {
        { R"("osc_1_transpose":14,"voice_transpose":-2)", "octave", 1 },
        { R"("osc_1_transpose":14,"voice_transpose":-2)", "semi", 0 },
        { R"("osc_1_transpose":-13)", "octave", -1 }, { R"("osc_1_transpose":-13)", "semi", -1 },
        { R"("osc_1_transpose":60)", "octave", 4 },   { R"("osc_1_transpose":60)", "semi", 0 },
        // Octaves past the own octave's reach go on the coarse, under a fixed pitch's -12 too.
        { R"("osc_1_transpose":60)", "coarse", 12 },
        { R"("osc_1_transpose":-48,"voice_transpose":-40,"osc_1_midi_track":0)", "octave", -4 },
        { R"("osc_1_transpose":-48,"voice_transpose":-40,"osc_1_midi_track":0)", "semi", -4 },
        { R"("osc_1_transpose":-48,"voice_transpose":-40,"osc_1_midi_track":0)", "coarse", -48 },
        { R"("osc_1_wave_frame":128)", "wtPos", 128.5f }, { R"("osc_1_wave_frame":256)", "wtPos", 256 },
        { R"("osc_1_midi_track":0)", "pitchTrack", 0 }, { R"("osc_1_midi_track":0)", "coarse", -12 },
        { R"("osc_1_distortion_type":1,"osc_1_distortion_amount":1)", "warp", 1 },
        { R"("osc_1_distortion_type":1,"osc_1_distortion_amount":1)", "warpMode", 1 },
        { R"("osc_1_distortion_type":1)", "warp", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (value (import (juce::String (R"("osc_1_on":1,)") + c.settings), ModuleType::osc, 0, c.id), c.expected)
            << c.settings << " " << c.id;
    const auto notes = [] (const char* settings) { return import (settings).notes.joinIntoString ("\n"); };
    EXPECT_TRUE (notes (R"("osc_1_on":1,"osc_1_transpose_quantize":4095)").contains ("Osc A: Vital's transpose quantize not played"));
    EXPECT_FALSE (notes (R"("osc_1_on":1)").contains ("quantize"));

    const auto c3 = import (R"("osc_3_on":1,"osc_3_distortion_type":13)");
    EXPECT_TRUE (c3.notes.contains ("Osc C: Vital warp 13 not rebuilt"));
}

TEST (VitalImport, FrequencyModulationIsVitalsPhaseModulation)
{
    // Vital's FM from another oscillator moves the carrier's phase by 12 pi a^2 radians times the
    // modulator, whatever the notes' ratio; both start at the same phase. Oscillator 3 (silent)
    // modulates oscillator 1 at amount 0.25 (2.36 radians).
    struct Case
    {
        int note, transpose; // the modulator's transpose
    };
    for (const auto& c : { Case { 57, 0 }, Case { 45, 0 }, Case { 57, 5 } })
    {
        SCOPED_TRACE (juce::String (c.note) + " " + juce::String (c.transpose));
        const auto p = import (sineTables() + R"(,"osc_1_on":1,"osc_3_on":1,"osc_3_level":0,"osc_1_random_phase":0,)"
                               + R"("osc_3_random_phase":0,"osc_1_distortion_type":8,"osc_1_distortion_amount":0.25,)"
                               + R"("osc_3_transpose":)" + juce::String (c.transpose));
        const auto audio = renderPatch (p, { { c.note, 100.0f, 0.0, 0.6 } }, 0.6, 48000.0, 512, 120.0);

        constexpr int n = 16384, start = 4800;
        const double carrier = 440.0 * std::exp2 ((c.note - 69) / 12.0), modulator = carrier * std::exp2 (c.transpose / 12.0);
        const double index = 12.0 * std::numbers::pi * 0.25 * 0.25;
        std::vector<float> expected (n);
        for (int i = 0; i < n; ++i)
        {
            const double t = (start + i) / 48000.0;
            expected[(size_t) i] = (float) std::sin (2.0 * std::numbers::pi * (0.5 + carrier * t)
                                                     + index * std::sin (2.0 * std::numbers::pi * (0.5 + modulator * t)));
        }

        // The sidebands carrier + k modulator, each as a share of the whole.
        std::vector<double> heard, wanted;
        for (int k = -5; k <= 5; ++k)
        {
            const double hz = std::abs (carrier + k * modulator);
            if (hz < 20.0 || (c.transpose == 0 && k < 0))
                continue; // at 1:1 the lower sidebands fold onto the upper ones
            heard.push_back (magnitudeAt (audio.getReadPointer (0, start), n, hz));
            wanted.push_back (magnitudeAt (expected.data(), n, hz));
        }
        const auto normalise = [] (std::vector<double>& v)
        {
            double sum = 0.0;
            for (double x : v)
                sum += x * x;
            for (double& x : v)
                x /= std::sqrt (sum);
        };
        normalise (heard);
        normalise (wanted);
        for (size_t k = 0; k < heard.size(); ++k)
            EXPECT_NEAR (heard[k], wanted[k], 0.03) << "sideband " << k;
    }

    // The export writes Vital's type and amount back.
    const auto p = import (R"("osc_1_on":1,"osc_2_on":1,"osc_1_distortion_type":7,"osc_1_distortion_amount":0.3)");
    EXPECT_EQ (value (p, ModuleType::osc, 0, "warpMode"), 51.0f); // PD (Osc)
    juce::StringArray notes;
    const auto settings = vitalPresetDocument (p, notes)["settings"];
    EXPECT_EQ ((double) settings["osc_1_distortion_type"], 7.0);
    EXPECT_NEAR ((double) settings["osc_1_distortion_amount"], 0.3, 1.0e-6);
}

TEST (VitalImport, HardSyncPlaysVitalsRatioAndWave)
{
    // Vital's sync ratio 2^(8 (x - 0.5)) is the own Sync warp's 1 + 15 w^3; below a ratio of 1 the
    // own warp does not sync, and says so.
    const struct { double amount, ratio; bool noted; } cases[] = {
        { 0.5, 1.0, false }, { 0.56, 1.395, false }, { 0.625, 2.0, false }, { 0.72, 3.387, false },
        { 0.9, 9.190, false }, { 1.0, 16.0, false }, { 0.3, 1.0, true },
    };
    const auto frame = sineFrame (1, 1.0f, 0.3);
    const auto table = wavetableOf (object ({ { "type", "Wave Source" }, { "keyframes", array ({ waveKeyframe (0, frame) }) } }));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.amount);
        const auto p = import ("\"wavetables\":[" + juce::JSON::toString (table, true) + R"(],"osc_1_on":1,"osc_1_distortion_type":1,)"
                               + R"("osc_1_distortion_amount":)" + juce::String (c.amount));
        EXPECT_EQ (value (p, ModuleType::osc, 0, "warpMode"), 1.0f);
        const float own = dsp::PhaseWarp (dsp::WarpKind::sync, value (p, ModuleType::osc, 0, "warp"), 0.0f, nullptr).factor;
        EXPECT_NEAR (own, c.ratio, 1e-3 * c.ratio);
        EXPECT_EQ (p.notes.contains ("Osc A: hard sync below a ratio of 1 not played"), c.noted);

        // The table turns by (1 - ratio) / 2 of a cycle, so that the own warp reads it as Vital does.
        const auto turn = (int) std::lround (0.5 * (1.0 - own) * 2048.0);
        const auto* turned = p.oscSources[0].wavetable->frame (0);
        for (int i : { 0, 700, 2047 })
            EXPECT_NEAR (turned[i], frame[(size_t) (((i + turn) % 2048 + 2048) % 2048)], 1e-5) << i;

        // The export turns it back and writes the amount.
        juce::StringArray notes;
        const auto settings = vitalPresetDocument (p, notes)["settings"];
        EXPECT_NEAR ((double) settings["osc_1_distortion_amount"], std::max (c.amount, 0.5), 1e-6);
        const auto written = settings["wavetables"][0]["groups"][0]["components"][0]["keyframes"][0];
        const auto back = decodeFrame (written);
        ASSERT_EQ (back.size(), 2048u);
        for (int i : { 0, 700, 2047 })
            EXPECT_NEAR (back[(size_t) i], frame[(size_t) i], 1e-5) << i;
    }
}

TEST (VitalImport, MonoLegatoChordGlidesIntoItsLastNote)
{
    // Polyphony 1, legato, portamento 2^-4.32 s (50 ms): a chord struck at once glides from its
    // third note into its last, as Vital plays it.
    const auto p = import (sineTables() + R"(,"osc_1_on":1,"polyphony":1,"legato":1,"portamento_time":-4.32)");
    std::vector<RenderNote> chord;
    for (const int key : { 48, 52, 55, 60 })
        chord.push_back ({ key, 100.0f, 0.0, 0.3 });
    const auto audio = renderPatch (p, chord, 0.3, 48000.0, 512, 120.0);

    // The note each cycle plays, from the rising zero crossings.
    std::vector<std::pair<double, double>> notes; // time, note
    const float* x = audio.getReadPointer (0);
    double last = -1.0;
    for (int i = 1; i < audio.getNumSamples(); ++i)
    {
        if (! (x[i - 1] < 0.0f && x[i] >= 0.0f))
            continue;
        const double crossing = i - 1 + x[i - 1] / (x[i - 1] - x[i]);
        if (last >= 0.0)
            notes.push_back ({ crossing / 48000.0, 69.0 + 12.0 * std::log2 (48000.0 / (crossing - last) / 440.0) });
        last = crossing;
    }
    ASSERT_GT (notes.size(), 20u);
    EXPECT_NEAR (notes.front().second, 55.3, 0.4) << "starts near the third note";
    for (const auto& [time, note] : notes)
    {
        if (time > 0.06)
        {
            EXPECT_NEAR (note, 60.0, 0.05) << time;
        }
        else if (time > 0.02 && time < 0.04)
        {
            EXPECT_TRUE (note > 56.0 && note < 60.0) << time << " " << note;
        }
    }
}

TEST (VitalImport, UnisonLoudnessSetsTheLevel)
{
    // The own 4 voices at blend 60 add 0.29 dB less than one voice, at 22.5 (two loud centre voices)
    // 0.43 dB more; on a level of 0.5 nothing is divided and the main volume is kept.
    for (auto [blend, db] : { std::pair { 0.8, 0.29 }, { 0.3, -0.43 } })
    {
        const auto p = import (R"("osc_2_on":1,"osc_2_unison_voices":4,"osc_2_unison_blend":)" + juce::String (blend));
        EXPECT_NEAR (value (p, ModuleType::osc, 1, "level"), 0.5 * std::pow (10.0, db / 20.0), 1e-3) << blend;
        EXPECT_EQ (value (p, ModuleType::osc, 1, "unison"), 4.0f);
        EXPECT_NEAR (value (p, ModuleType::global, 0, "masterVol"), std::pow (10.0, (std::sqrt (5473.0) - 83) * 0.05), 1e-6);
        EXPECT_EQ (value (p, ModuleType::global, 0, "amp"), 0.5f);
    }
    // Past the main volume's top the voices' amp plays the rest, up to twice the voices; the note
    // says what is still missing (Vital's top volume, 3 dB over the own top, and 3 voices at 4.8 dB).
    const auto loud = import (R"("osc_1_on":1,"osc_1_level":1,"osc_1_unison_voices":3,"volume":7399)");
    EXPECT_EQ (value (loud, ModuleType::global, 0, "masterVol"), 1.0f);
    EXPECT_EQ (value (loud, ModuleType::global, 0, "amp"), 1.0f);
    EXPECT_TRUE (loud.notes.contains ("Output: played 1.8 dB under Vital's level, past the top of the main volume and the voices' amp"))
        << loud.notes.joinIntoString ("|");
}

TEST (VitalImport, UnisonPlaysAtVitalsLevelOverItsRange)
{
    // Vital's renders of Init's saw: a unison plays at one voice's level whatever its voices,
    // detune, blend and stereo spread; stereo routing 0 and 0.405 raise a 3-voice unison by 1.5
    // and 1.3 dB (where a centred voice gains 3 and 2.5 dB). At a loud oscillator and volume the
    // main volume runs out of room, and the voices' amp takes the rest.
    const struct { int voices; double detune, blend, spread, routing, level, volume, db; } cases[] = {
        { 2, 4.47, 0.8, 1, 1, 0.5, 5473, 0 },     { 3, 2.47, 0.8, 1, 1, 0.5, 5473, 0 },     { 4, 2.47, 0.8, 1, 1, 0.5, 5473, 0 },
        { 7, 4.47, 0.8, 1, 1, 0.5, 5473, 0 },     { 8, 2.47, 0.8, 1, 1, 0.5, 5473, 0 },     { 16, 4.47, 0.8, 1, 1, 0.5, 5473, 0 },
        { 7, 2.47, 0.3, 1, 1, 0.5, 5473, 0 },     { 7, 2.47, 1.0, 1, 1, 0.5, 5473, 0 },     { 7, 2.47, 0.8, 0, 1, 0.5, 5473, 0 },
        { 4, 4.47, 0.8, 0.5, 1, 0.5, 5473, 0 },   { 3, 2.47, 0.8, 1, 0, 0.5, 5473, 1.5 },   { 3, 2.47, 0.8, 1, 0.405, 0.5, 5473, 1.3 },
        { 3, 2.47, 0.8, 1, 1, 1.0, 7000, 0 },
    };
    const auto noteDb = [] (const juce::String& settings, double level, double volume) {
        const auto audio = renderPatch (import (R"("osc_1_on":1,"osc_1_level":)" + juce::String (level) + R"(,"volume":)" + juce::String (volume)
                                                + "," + settings),
                                        { { 57, 100.0f, 0.0, 2.0 } }, 2.0, 48000.0, 512, 120.0);
        return measureLoudness (audio, 4800, 96000).rmsDb;
    };
    for (const auto& c : cases)
    {
        const auto db = noteDb (R"("osc_1_unison_voices":)" + juce::String (c.voices) + R"(,"osc_1_unison_detune":)" + juce::String (c.detune)
                                    + R"(,"osc_1_unison_blend":)" + juce::String (c.blend) + R"(,"osc_1_stereo_spread":)" + juce::String (c.spread)
                                    + R"(,"stereo_routing":)" + juce::String (c.routing),
                                c.level, c.volume);
        EXPECT_NEAR (db - noteDb (R"("osc_1_unison_voices":1)", c.level, c.volume), c.db, 0.5)
            << c.voices << " voices, blend " << c.blend << ", spread " << c.spread << ", routing " << c.routing << ", volume " << c.volume;
    }
}

TEST (VitalImport, UnisonSpreadsAndBlendsAsVitalsRenders)
{
    // Vital's renders of Init: 3 voices at detune 3.536 (range 2) play +-25 cents, 5 voices at
    // 2.173 play +-9.5 with the inner pair at +-3 (its power 1.5), the side voices 6 dB under the
    // centre at blend 0.8. The own outer voices sit detune^1.25 x range semitones off.
    const struct { double detune, range, power, blend, outerCents; int mode; double ownBlend; } cases[] = {
        { 3.5355, 2.0, 1.5, 0.8, 25.0, 1, 60.0 }, { 2.173, 2.0, 1.5, 0.8, 9.44, 1, 60.0 },
        { 10.0, 4.0, 1.0, 0.0, 400.0, 0, 0.0 },   { 5.0, 2.0, 2.0, 1.0, 50.0, 2, 75.0 },
    };
    for (const auto& c : cases)
    {
        const auto p = import (R"("osc_1_on":1,"osc_1_unison_voices":5,"osc_1_unison_detune":)" + juce::String (c.detune)
                               + R"(,"osc_1_detune_range":)" + juce::String (c.range) + R"(,"osc_1_detune_power":)" + juce::String (c.power)
                               + R"(,"osc_1_unison_blend":)" + juce::String (c.blend));
        SCOPED_TRACE (c.detune);
        const double cents = 100.0 * std::pow (value (p, ModuleType::osc, 0, "uniDetune"), 1.25) * value (p, ModuleType::osc, 0, "uniRange");
        EXPECT_NEAR (cents, c.outerCents, 0.01);
        EXPECT_EQ (value (p, ModuleType::osc, 0, "uniMode"), (float) c.mode);
        EXPECT_NEAR (value (p, ModuleType::osc, 0, "uniBlend"), c.ownBlend, 1e-4);
        EXPECT_NEAR (vitalUnisonDetuneForOwn (value (p, ModuleType::osc, 0, "uniDetune")), c.detune, 1e-4);
        EXPECT_NEAR (vitalUnisonBlendForOwn (value (p, ModuleType::osc, 0, "uniBlend")), c.blend, 1e-6);
        EXPECT_EQ (vitalUnisonPowerForOwnMode (c.mode), c.power);
    }
    // A power between the own modes' plays the nearest one and says so.
    const auto p = import (R"("osc_1_on":1,"osc_1_unison_voices":3,"osc_1_detune_power":3)");
    EXPECT_EQ (value (p, ModuleType::osc, 0, "uniMode"), 2.0f);
    EXPECT_TRUE (p.notes.contains ("Osc A: Vital's unison detune power 3.00 played as 2.0"));
}

TEST (VitalImport, StereoRoutingTurnsTheImage)
{
    // Vital's output turns the image by (1 - routing) x 45 degrees: Init's saw at routing 0.335
    // plays 2.7 dB louder than at 1 (cos 30 + sin 30), a side signal cos 30 - sin 30 as loud.
    const double volume = std::pow (10.0, (std::sqrt (5473.0) - 83) * 0.05);
    const struct { double routing, centre, side; } cases[] = {
        { 1.0, 1.0, 1.0 }, { 0.335, 1.365545, 0.367813 }, { 0.0, std::sqrt (2.0), 0.0 }, { 1.7, 1.0, 1.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.routing);
        const auto routing = vitalStereoRouting (c.routing);
        EXPECT_NEAR (routing.centre, c.centre, 1e-5);
        EXPECT_NEAR (routing.side, c.side, 1e-5);
        const auto p = import (R"("osc_1_on":1,"osc_1_level":0.5,"osc_1_pan":0.5,"osc_1_unison_voices":3,"osc_1_stereo_spread":0.8,"stereo_routing":)"
                               + juce::String (c.routing));
        EXPECT_NEAR (value (p, ModuleType::global, 0, "masterVol"), volume * c.centre, 1e-5);
        EXPECT_NEAR (value (p, ModuleType::osc, 0, "pan"), 25.0 * c.side / c.centre, 1e-3);
        EXPECT_NEAR (value (p, ModuleType::osc, 0, "uniWidth"), 80.0 * c.side / c.centre, 1e-3);
    }
    // The effects keep their width, which the note says.
    EXPECT_TRUE (import (R"("stereo_routing":0.5,"reverb_on":1)").notes.contains (
        "Output: Vital's stereo routing narrows the voices' pan and unison width only, not the effects' stereo"));
    EXPECT_FALSE (import (R"("stereo_routing":1,"reverb_on":1)").notes.joinIntoString ("\n").contains ("stereo routing"));
}

TEST (VitalImport, SamplePlacementAndItsWarps)
{
    const auto samples = shortsBase64 ({ 0, 8192, 16384, 8192, 0, -8192 });
    const auto sample = R"("sample_on":1,"sample":{"samples":")" + samples + R"(","name":"Hit"},)";
    const struct { const char* oscs; int sampleOsc; float warpMode; } cases[] = {
        { R"("osc_1_on":1)", 1, 51 }, // PD (Osc)
        { R"("osc_1_on":1,"osc_2_on":1)", 2, 52 },
        { R"("osc_1_on":1,"osc_2_on":1,"osc_3_on":1)", -1, 53 },
    };
    for (const auto& c : cases)
    {
        const auto p = import (sample + c.oscs + R"(,"osc_1_distortion_type":9)");
        EXPECT_EQ (value (p, ModuleType::osc, 0, "warpMode"), c.warpMode) << c.oscs;
        if (c.sampleOsc >= 0)
        {
            ASSERT_NE (p.oscSources[(size_t) c.sampleOsc].sample, nullptr);
            EXPECT_EQ (value (p, ModuleType::osc, c.sampleOsc, "type"), 1.0f);
            EXPECT_EQ (p.oscSources[(size_t) c.sampleOsc].sampleRef.name, "Hit");
        }
        else
        {
            ASSERT_NE (p.noiseSample, nullptr);
            EXPECT_EQ (p.noiseSample->left.size(), 6u);
            EXPECT_EQ (value (p, ModuleType::noise, 0, "enable"), 1.0f);
        }
    }

    const auto ring = import (R"("osc_1_on":1,"osc_1_distortion_type":12)");
    EXPECT_TRUE (ring.notes.contains ("Osc A: ring modulation by an empty sample not rebuilt"));
    EXPECT_TRUE (import (R"("osc_1_on":1,"osc_1_distortion_type":9)").notes.isEmpty());

    const auto all = juce::String (R"("osc_1_on":1,"osc_2_on":1,"osc_3_on":1,)") + sample;
    EXPECT_EQ (value (import (all + R"("sample_transpose":48)"), ModuleType::noise, 0, "pitch"), 1.0f);
    EXPECT_NEAR (value (import (all + R"("sample_transpose":-12)"), ModuleType::noise, 0, "pitch"), 0.5 - 12 / 376.8, 1e-6);
}

TEST (VitalImport, Filters)
{
    const auto plain = import (R"("filter_1_on":1)");
    EXPECT_EQ (value (plain, ModuleType::filt, 0, "type"), (float) filterType ("Low 12"));
    EXPECT_NEAR (value (plain, ModuleType::filt, 0, "freq"), hzToCutoff (261.6256f), 1e-5);
    EXPECT_EQ (value (plain, ModuleType::filt, 0, "wet"), 100.0f);
    EXPECT_EQ (value (plain, ModuleType::filt, 0, "keyTrack"), 0.0f);

    const struct { const char* settings; const char* type; } types[] = {
        { R"("filter_1_model":6,"filter_1_style":1)", "Cmb -" },
        { R"("filter_1_model":7,"filter_1_style":0)", "Phs 12+" },
        { R"("filter_1_model":5,"filter_1_style":1)", "Formant-I" },
        { R"("filter_1_model":0,"filter_1_style":2)", "Notch 12" },
        { R"("filter_1_model":2,"filter_1_style":2)", "MG Ladder" },
        { R"("filter_1_model":2,"filter_1_style":2,"filter_1_blend":1)", "Notch 12" },
        { R"("filter_1_model":9,"filter_1_style":1,"filter_1_blend":1.7)", "High 24" },
        { R"("filter_1_model":9,"filter_1_style":0,"filter_1_blend":0.2)", "Low 12" },
        { R"("filter_1_model":3,"filter_1_style":1,"filter_1_blend":1,"modulations":[{"source":"lfo_1","destination":"filter_1_blend"}],"modulation_1_amount":0.5)",
          "L/B/H 24" },
    };
    for (const auto& c : types)
        EXPECT_EQ (value (import (juce::String (R"("filter_1_on":1,)") + c.settings), ModuleType::filt, 0, "type"),
                   (float) filterType (c.type))
            << c.settings;

    const auto lbh = import (R"("filter_1_on":1,"filter_1_model":3,"filter_1_style":1,"filter_1_blend":1,"modulations":[{"source":"lfo_1","destination":"filter_1_blend"}],"modulation_1_amount":0.5)");
    EXPECT_EQ (value (lbh, ModuleType::filt, 0, "var"), 50.0f);

    // The notch style plays its notch at its calibrated width and level; a blend away from 1 is
    // left out, with a note.
    const juce::String notchNote = "Filter 1: Vital's notch style played as its notch, without its blend";
    const auto notch = import (R"("osc_1_on":1,"filter_1_on":1,"filter_1_style":2,"filter_1_blend":1,"filter_1_cutoff":85.4534,"filter_1_resonance":0.672131)");
    EXPECT_NEAR (value (notch, ModuleType::filt, 0, "reso"), vitalNotchResonance (85.4534, 0.672131), 1e-5);
    EXPECT_NEAR (value (notch, ModuleType::osc, 0, "level"), 0.5 * std::pow (10.0, vitalNotchGainDb() / 20.0), 1e-5);
    EXPECT_FALSE (notch.notes.contains (notchNote));
    EXPECT_TRUE (import (R"("filter_1_on":1,"filter_1_model":3,"filter_1_style":2,"filter_1_blend":0.3)").notes.contains (notchNote));

    // A blend standing between two passes keeps its place on the morphing type; whole blends stay pure.
    const struct { const char* settings; const char* type; float var; } blends[] = {
        { R"("filter_1_model":0,"filter_1_style":1,"filter_1_blend":0.248)", "L/B/H 24", 23.3553f },
        { R"("filter_1_model":2,"filter_1_style":0,"filter_1_blend":1.5)", "L/B/H 12", 75.0f },
        { R"("filter_1_model":0,"filter_1_style":1,"filter_1_blend":1.0)", "Band 24", -1.0f },
        { R"("filter_1_model":2,"filter_1_style":1,"filter_1_blend":0.005)", "MG Low 24", -1.0f },
    };
    for (const auto& c : blends)
    {
        const auto p = import (juce::String (R"("filter_1_on":1,)") + c.settings);
        EXPECT_EQ (value (p, ModuleType::filt, 0, "type"), (float) filterType (c.type)) << c.settings;
        if (c.var >= 0.0f)
        {
            EXPECT_NEAR (value (p, ModuleType::filt, 0, "var"), c.var, 1e-4) << c.settings;
        }
    }

    // Every calibrated filter, the four-pole ladder too, runs at Vital's cutoff note.
    for (const auto* settings : { R"("filter_1_model":2,"filter_1_style":1)", R"("filter_1_model":2,"filter_1_style":1,"filter_1_blend":0.005)",
                                  R"("filter_1_model":2,"filter_1_style":0)", R"("filter_1_model":0,"filter_1_style":1)" })
        EXPECT_NEAR (value (import (juce::String (R"("filter_1_on":1,"filter_1_cutoff":70,)") + settings), ModuleType::filt, 0, "freq"),
                     hzToCutoff ((float) midiNoteToHz (70.0)), 1e-5)
            << settings;

    const auto tracked = import (R"("filter_2_on":1,"filter_2_keytrack":0.5)");
    EXPECT_EQ (value (tracked, ModuleType::filt, 1, "keyTrack"), 0.0f);
    EXPECT_NEAR (value (tracked, ModuleType::filt, 1, "freq"), hzToCutoff ((float) (440 * std::pow (2.0, (30 - 69) / 12.0))), 1e-5);
    EXPECT_EQ (tracked.modSlots[0].source, modsrc::note);
    EXPECT_NEAR (value (tracked, ModuleType::mod, 0, "amount"), 46.4, 0.05);

    const auto full = import (R"("filter_2_on":1,"filter_2_keytrack":1)");
    EXPECT_EQ (value (full, ModuleType::filt, 1, "keyTrack"), 1.0f);
    EXPECT_EQ (full.modSlots[0].source, 0);

    EXPECT_EQ (value (import (R"("filter_1_on":1,"filter_1_model":1,"filter_1_drive":60)"), ModuleType::filt, 0, "drive"), 100.0f);
    EXPECT_EQ (value (import (R"("filter_2_filter_input":1)"), ModuleType::route, 5, "dest"), value (makeInitPatch(), ModuleType::route, 5, "dest"));
}

TEST (VitalImport, FilterBlendDriveAndBypassPlayAsInVital)
{
    // Vital's state-variable filters blend at equal power in each stage. Its 24 dB analog filter at
    // cutoff 80 and resonance 0.3 plays these levels against its low-pass end (the whole blends are
    // the calibrated low and band passes); a linear crossfade lost 1 to 4 dB between them, and at a
    // blend of 0.25 its share above 1 kHz was 2 dB short.
    const auto blended = [] (double blend)
    {
        return chordLevels (R"("osc_1_on":1,"filter_1_on":1,"filter_1_model":0,"filter_1_style":1,"filter_1_cutoff":80,)"
                            R"("filter_1_resonance":0.3,"filter_1_blend":)" + juce::String (blend));
    };
    const auto low = blended (0.0);
    const struct { double blend, level; } blends[] = { { 0.25, -0.6 }, { 0.5, -4.2 }, { 0.75, -6.3 } };
    for (const auto& c : blends)
        EXPECT_NEAR (blended (c.blend).all - low.all, c.level, 0.75) << c.blend;
    const auto quarter = blended (0.25);
    EXPECT_NEAR (quarter.above1k - quarter.all, low.above1k - low.all + 2.6, 1.0);

    // Vital's four-pole ladder blended at 0.879 between its low and band pass: the import played it
    // 4.6 dB (cutoff 64.6) and 8.1 dB (83.7) quieter than Vital, 4.7 and 4.0 dB above its whole band
    // pass, which agrees with Vital's; the morph cannot take Vital's spectrum, and says so.
    const auto ladderBlend = [] (double cutoff, double blend)
    {
        return R"("osc_1_on":1,"filter_1_on":1,"filter_1_model":2,"filter_1_style":1,"filter_1_cutoff":)" + juce::String (cutoff)
               + R"(,"filter_1_blend":)" + juce::String (blend);
    };
    for (const auto& [cutoff, above] : { std::pair { 64.6, 4.7 + 4.6 }, { 83.7, 4.0 + 8.1 } })
        EXPECT_NEAR (chordLevels (ladderBlend (cutoff, 0.879)).all - chordLevels (ladderBlend (cutoff, 1.0)).all, above, 0.5) << cutoff;
    EXPECT_TRUE (import (ladderBlend (64.6, 0.879)).notes.contains ("Filter 1: Vital's ladder between its passes played at its level, within 3 dB around its cutoff and brighter above it"));

    // A macro on the blend stays where it is while notes play: the blend it gives takes the
    // correction, one way (from 0) or both ways (from 1). A source that moves takes the same, its
    // route following the blend's law from the stored blend.
    struct MacroRoute
    {
        double stored, amount;
        bool bipolar;
        double macro;
        float var; // the route takes it to 43.95
    };
    const auto macroBlend = [&ladderBlend] (const MacroRoute& r, const char* source = "macro_control_1")
    {
        return ladderBlend (64.6, r.stored) + R"(,"modulations":[{"source":")" + source + R"(","destination":"filter_1_blend"}],)"
               + R"("modulation_1_amount":)" + juce::String (r.amount) + R"(,"modulation_1_bipolar":)" + (r.bipolar ? "1" : "0")
               + R"(,"macro_control_1":)" + juce::String (r.macro);
    };
    const double between = chordLevels (ladderBlend (64.6, 0.879)).all;
    const juce::String blendNote = "Filter 1: Vital's ladder between its passes played at its level, within 3 dB around its cutoff and brighter above it";
    for (const auto& r : { MacroRoute { 0.0, 0.879, false, 0.5, 0.0f }, MacroRoute { 1.0, -0.242, true, 0.75, 50.0f } })
    {
        EXPECT_NEAR (chordLevels (macroBlend (r)).all, between, 0.3) << r.bipolar;
        const auto p = import (macroBlend (r));
        EXPECT_EQ (value (p, ModuleType::filt, 0, "type"), (float) filterType ("L/B/H 24"));
        EXPECT_EQ (value (p, ModuleType::filt, 0, "var"), r.var);
        EXPECT_TRUE (p.notes.contains (blendNote));
        const auto moving = import (macroBlend (r, "lfo_1"));
        EXPECT_TRUE (moving.notes.contains (blendNote));
        EXPECT_EQ (value (moving, ModuleType::filt, 0, "var"), r.var);
        for (int slot = 0; slot < 2; ++slot) // the blend's route and its level's
        {
            EXPECT_EQ (moving.modSlots[(size_t) slot].dest, p.modSlots[(size_t) slot].dest);
            EXPECT_NEAR (value (moving, ModuleType::mod, slot, "amount"), value (p, ModuleType::mod, slot, "amount"), 1.0e-3);
        }
        EXPECT_EQ (p.modSlots[1].dest, paramRegistry().valueIndex (ModuleType::filt, 0, paramIndexInModule (ModuleType::filt, "level")));
        // At the macro's place the level route adds what the stored blend's calibration lacks.
        const float centre = value (p, ModuleType::mod, 1, "bipolar") > 0.5f ? 0.5f : 0.0f;
        const float levelRoute = 0.01f * value (p, ModuleType::mod, 1, "amount") * (p.modSlots[1].curve.valueAt ((float) r.macro) - centre);
        const float level = value (p, ModuleType::filt, 0, "level") + levelRoute;
        EXPECT_NEAR (40.0 * std::log10 (level / 0.5), vitalLadderBlendGainDb (0.879, 64.6, 0.5) - vitalLadderBlendGainDb (r.stored, 64.6, 0.5), 0.05);
    }
    // A route moving the macro route's amount moves the blend.
    const auto amountMoved = ladderBlend (64.6, 0.0)
                             + R"(,"modulations":[{"source":"macro_control_1","destination":"filter_1_blend"},)"
                             + R"({"source":"lfo_1","destination":"modulation_1_amount"}],"modulation_1_amount":0.879,)"
                             + R"("modulation_2_amount":0.5,"macro_control_1":0.5)";
    EXPECT_TRUE (import (amountMoved).notes.contains (blendNote)); // the morph plays the ladder's level where it rests
    // The same blend from 20,000 macro routes of a 20,000th of the amount each: every route is
    // looked at once, not once per route.
    std::string routes, amounts;
    constexpr int many = 20000;
    for (int k = 1; k <= many; ++k)
    {
        routes += std::string (k > 1 ? "," : "") + R"({"source":"macro_control_1","destination":"filter_1_blend"})";
        amounts += ",\"modulation_" + std::to_string (k) + "_amount\":" + juce::String (0.879 / many, 12).toStdString();
    }
    const auto manyRoutes = import (ladderBlend (64.6, 0.0) + R"(,"macro_control_1":0.5,"modulations":[)" + juce::String (routes) + "]"
                                    + juce::String (amounts));
    EXPECT_TRUE (manyRoutes.notes.contains (blendNote));
    EXPECT_EQ (value (manyRoutes, ModuleType::filt, 0, "var"), 0.0f);

    // Vital's ladder gains 3.1 dB from a drive of 12.3 dB; its analog filter 1.7 dB from 17.8 dB
    // (24 dB at cutoff 89.5 and resonance 0.136, where the own drive's gain at 1.5 per dB gave 8).
    const auto driven = [] (double drive, const char* filter)
    {
        return chordLevels (R"("osc_1_on":1,"filter_1_on":1,)" + juce::String (filter) + R"(,"filter_1_drive":)" + juce::String (drive)).all;
    };
    const char* ladder = R"("filter_1_model":2,"filter_1_style":1,"filter_1_cutoff":70)";
    const char* analog = R"("filter_1_model":0,"filter_1_style":1,"filter_1_cutoff":89.5,"filter_1_resonance":0.136)";
    EXPECT_NEAR (driven (12.3, ladder) - driven (0.0, ladder), 3.1, 0.5);
    EXPECT_NEAR (driven (17.8, analog) - driven (0.0, analog), 1.7, 0.3);
    const juce::String driveNote = "Filter 1: Vital's drive played at its level and brightness, without its saturation";
    EXPECT_TRUE (import (R"("filter_1_on":1,"filter_1_drive":17.8)").notes.contains (driveNote));
    EXPECT_FALSE (import (R"("filter_1_on":1,"filter_1_drive":0.5)").notes.contains (driveNote));
    EXPECT_FALSE (import (R"("filter_1_on":1,"filter_1_model":2,"filter_1_drive":12.3)").notes.contains (driveNote));

    // Filter 1 off passes what is sent to it on to the effects, not into filter 2.
    const juce::String second = R"("osc_1_on":1,"filter_2_on":1,"filter_2_cutoff":40,"filter_2_filter_input":1,"osc_1_destination":)";
    EXPECT_NEAR (chordLevels (second + "0").all, chordLevels (second + "3").all, 0.5);
    EXPECT_EQ (value (import (R"("filter_1_on":1,"filter_2_on":1,"filter_2_filter_input":1)"), ModuleType::route, 5, "dest"), 0.0f);
}

TEST (VitalImport, FilterPathHoldsTheOwnSplitOfASource)
{
    // Vital gives each filter a source goes to the whole source; the own voice splits it, 0.5 -/+
    // 0.005 b by the balance b. Filter gains of 1 and -4 dB (filter 1's way through filter 2 too
    // when serial): one filter alone takes the own share it misses, both filters twice the level
    // (the power of the two shares away from the middle).
    const std::array<double, 2> gains { 1.0, -4.0 };
    const double half = 20.0 * std::log10 (2.0), quarter = -10.0 * std::log10 (0.5 * (0.25 * 0.25 + 0.75 * 0.75));
    const struct
    {
        bool serial;
        double balance, db;
    } cases[] = {
        { false, -100, 1.0 },
        { false, -60, 1.0 - 20.0 * std::log10 (0.8) },
        { false, -50, -1.5 + quarter },
        { false, 0, -1.5 + half },
        { false, 50, -1.5 + quarter },
        { false, 75, -4.0 - 20.0 * std::log10 (0.875) },
        { false, 100, -4.0 },
        { true, -100, -3.0 },
        { true, 0, -3.5 + half },
        { true, 100, -4.0 },
        { false, std::numeric_limits<double>::quiet_NaN(), -1.5 + half },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (vitalFilterPathDb (gains, c.serial, c.balance), c.db, 1.0e-12) << c.serial << " " << c.balance;

    // Vital's both filters with one off play the other alone (its renders: as that filter alone),
    // with both off the effects; the own filter that is off would pass its share on.
    const struct
    {
        int filter1, filter2;
        float dest, balance;
    } switched[] = { { 1, 1, 0, 0 }, { 0, 1, 0, 100 }, { 1, 0, 0, -100 }, { 0, 0, 1, 0 } };
    for (const auto& c : switched)
    {
        const auto p = import (R"("osc_1_on":1,"osc_1_destination":2,"filter_1_on":)" + juce::String (c.filter1)
                               + R"(,"filter_2_on":)" + juce::String (c.filter2));
        EXPECT_EQ (value (p, ModuleType::route, 0, "dest"), c.dest) << c.filter1 << c.filter2;
        EXPECT_EQ (value (p, ModuleType::route, 0, "filterBal"), c.balance) << c.filter1 << c.filter2;
    }
}

TEST (VitalImport, TwentyFourDbLowPassHasVitalsCorner)
{
    // White noise through Vital's 24 dB analog low pass at cutoff 100 and resonance 0, in third
    // octaves against the noise alone (Vital's renders): the own filter as imported, with the level
    // the oscillator takes from it, within 1 dB from the pass band down to -16 dB. With the 12 dB
    // calibration it lay 2 to 5 dB low from 1.3 to 4 kHz.
    const struct { double hz, db; } vital[] = {
        { 200, 0.0 },   { 504, -0.1 },  { 1008, -0.6 }, { 1270, -0.9 },  { 1600, -1.5 },
        { 2016, -2.8 }, { 2540, -5.5 }, { 3200, -10.0 }, { 4032, -16.4 },
    };
    const auto filtered = import (R"("osc_1_on":1,"osc_1_level":0.5,"filter_1_on":1,"filter_1_model":0,"filter_1_style":1,"filter_1_resonance":0,"filter_1_cutoff":100)");
    const double levelDb = 20.0 * std::log10 (value (filtered, ModuleType::osc, 0, "level") / value (import (R"("osc_1_on":1,"osc_1_level":0.5)"), ModuleType::osc, 0, "level"));

    dsp::MultimodeFilter filter;
    filter.prepare (48000.0f, false);
    dsp::FilterSettings settings;
    settings.type = (int) value (filtered, ModuleType::filt, 0, "type");
    settings.cutoffHz = cutoffToHz (value (filtered, ModuleType::filt, 0, "freq"));
    settings.resonance = 0.01f * value (filtered, ModuleType::filt, 0, "reso");
    constexpr int n = 1 << 17;
    std::vector<float> dry (n), left (n), right (n);
    juce::Random random (78);
    for (auto& x : dry)
        x = random.nextFloat() - 0.5f;
    left = dry;
    right = dry;
    for (int start = 0; start < n; start += 512)
        filter.process (left.data() + start, right.data() + start, 512, settings);

    // Band power from averaged spectra of the second half.
    const auto bands = [] (const std::vector<float>& x, double hz)
    {
        constexpr int size = 4096;
        dsp::RealFft fft (12);
        std::vector<float> frame (size);
        std::vector<std::complex<float>> bins (size / 2 + 1);
        double sum = 0.0;
        for (int start = n / 2; start + size <= n; start += size / 2)
        {
            for (int i = 0; i < size; ++i)
                frame[(size_t) i] = x[(size_t) (start + i)] * (float) (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * i / size));
            fft.forward (frame.data(), bins.data());
            for (size_t k = 1; k < bins.size(); ++k)
                if (const double f = k * 48000.0 / size; f >= hz / std::pow (2.0, 1.0 / 6.0) && f < hz * std::pow (2.0, 1.0 / 6.0))
                    sum += std::norm (bins[k]);
        }
        return 10.0 * std::log10 (sum);
    };
    for (const auto& band : vital)
        EXPECT_NEAR (bands (left, band.hz) - bands (dry, band.hz) + levelDb, band.db, 1.0) << band.hz;
}

TEST (VitalImport, DirtyLowPassLosesItsLevelToResonanceOverTheWholeBand)
{
    // Partials of Init's saw (note 57) through Vital's dirty low pass against the saw alone, from
    // Vital's renders: its resonance lowers the pass band (cutoff 96, second partial) as much as
    // the stop band (cutoff 48, third partial at five times the cutoff), at 24 and 12 dB. The import
    // plays each within 1 dB; the four-pole ladder it played before lost only its pass band, 5 dB
    // too much at cutoff 96 and resonance 0.3.
    const struct { int style; double cutoff, resonance; int partial; double db; } vital[] = {
        { 1, 96, 0.0, 2, -1.18 }, { 1, 96, 0.3, 2, -3.36 }, { 1, 96, 0.6, 2, -5.32 },
        { 1, 48, 0.0, 3, -55.9 }, { 1, 48, 0.3, 3, -59.3 }, { 1, 48, 0.6, 3, -61.9 },
        { 0, 84, 0.3, 2, -2.72 }, { 0, 48, 0.3, 3, -30.69 },
    };
    const auto partialsDb = [] (const juce::String& settings)
    {
        const auto audio = renderPatch (import (R"("osc_1_on":1)" + settings), { { 57, 100.0f, 0.0, 0.6 } }, 0.6, 48000.0, 512, 120.0);
        std::array<double, 4> db {};
        for (size_t k = 1; k < db.size(); ++k)
            db[k] = 20.0 * std::log10 (magnitudeAt (audio.getReadPointer (0, 9600), 16384, 220.0 * (double) k));
        return db;
    };
    const auto saw = partialsDb ({});
    for (const auto& c : vital)
    {
        const auto settings = R"(,"filter_1_on":1,"filter_1_model":1,"filter_1_style":)" + juce::String (c.style)
                              + R"(,"filter_1_cutoff":)" + juce::String (c.cutoff) + R"(,"filter_1_resonance":)" + juce::String (c.resonance);
        EXPECT_NEAR (partialsDb (settings)[(size_t) c.partial] - saw[(size_t) c.partial], c.db, 1.0) << settings;
    }

    // It plays on the morph at its low pass, which the export writes back as the dirty model; the
    // saturation it leaves out is noted.
    const auto dirty = import (R"("filter_1_on":1,"filter_1_model":1,"filter_1_style":1,"filter_1_resonance":0.3)");
    EXPECT_EQ (value (dirty, ModuleType::filt, 0, "type"), (float) filterType ("L/P/H 24"));
    EXPECT_EQ (value (dirty, ModuleType::filt, 0, "var"), 0.0f);
    EXPECT_TRUE (dirty.notes.contains ("Filter 1: Vital's dirty filter played at its level and resonance, "
                                       "without the distortion its saturation adds above its cutoff"));
}

TEST (VitalImport, LadderNearFullResonance)
{
    // Vital's two-pole ladder feeds back as its four-pole one: at resonance 0.9 it plays the own
    // two-pole tap at 92.3, where the analog rows gave 65 (13 dB short on a quiet chord). At 1 it
    // self-oscillates: the own two-pole tap at 100 holds its ring at Vital's level; short of 1, and
    // for the four-pole ladder, a note says what is missing.
    const juce::String note = "Filter 1: Vital's ladder self-oscillating near full resonance not rebuilt; it rings only with notes near its cutoff";
    const struct { int style; double resonance; float reso; bool noted; } cases[] = {
        { 0, 0.9, 92.29f, false }, { 0, 0.95, 96.23f, false }, { 0, 0.99, 99.25f, true }, { 0, 1.0, 100.0f, false },
        { 1, 1.0, 100.0f, true },
    };
    for (const auto& c : cases)
    {
        const auto p = import (R"("filter_1_on":1,"filter_1_model":2,"filter_1_cutoff":60,"filter_1_style":)" + juce::String (c.style)
                               + R"(,"filter_1_resonance":)" + juce::String (c.resonance));
        EXPECT_NEAR (value (p, ModuleType::filt, 0, "reso"), c.reso, 0.01) << c.style << " " << c.resonance;
        EXPECT_EQ (p.notes.contains (note), c.noted) << c.style << " " << c.resonance;
    }
}

TEST (VitalImport, LadderLowPassFallsAsSteeplyAsVitals)
{
    // The Pluck's filter at rest: Vital's four-pole ladder at cutoff 72.86, resonance 0.485 and
    // drive 0. In Vital's render a saw's harmonics 10 to 12 (2.2 to 2.6 kHz, 1/k taken out) lie
    // 54 dB below its harmonics 2 and 3; the import played them 36 dB below, half an octave too
    // high and with the analog filter's feedback.
    const auto p = import (R"("osc_1_on":1,"osc_1_random_phase":0,"filter_1_on":1,"filter_1_model":2,"filter_1_style":1,)"
                           R"("filter_1_cutoff":72.86,"filter_1_resonance":0.485)");
    const auto audio = renderPatch (p, { { 57, 100.0f, 0.0, 0.6 } }, 0.6, 48000.0, 512, 120.0);
    const auto meanDb = [&audio] (int from, int to)
    {
        double sum = 0.0;
        for (int k = from; k <= to; ++k)
        {
            const double m = k * magnitudeAt (audio.getReadPointer (0, 4800), 16384, 220.0 * k);
            sum += m * m;
        }
        return 10.0 * std::log10 (sum / (to - from + 1));
    };
    // The own ladder, which keeps Vital's level and the Pad's brightness, comes within 6 dB of it.
    EXPECT_NEAR (meanDb (2, 3) - meanDb (10, 12), 54.0, 8.0);
}

TEST (VitalImport, Envelopes)
{
    const auto p = import (R"("env_2_sustain":0.25,"env_1_sustain":0.25,"env_1_attack":0,"env_3_decay":3)");
    EXPECT_EQ (value (p, ModuleType::env, 1, "sustain"), 0.5f);
    EXPECT_EQ (value (p, ModuleType::env, 0, "sustain"), 0.25f);
    EXPECT_EQ (value (p, ModuleType::env, 0, "attack"), 0.0005f);
    EXPECT_EQ (value (p, ModuleType::env, 2, "decay"), 32.0f);
    EXPECT_EQ (value (p, ModuleType::env, 1, "atkCurve"), bendPercentFor (0.0f));

    const auto held = import ("");
    EXPECT_EQ (value (held, ModuleType::env, 0, "decCurve"), 50.0f);
    const float attackCurve = value (held, ModuleType::env, 0, "atkCurve");
    EXPECT_EQ (std::fmod (attackCurve * 4.0f, 1.0f), 0.0f);
}

TEST (VitalImport, LfosAndRandomGenerators)
{
    const struct { const char* settings; int lfo; const char* id; float expected; float tolerance; } cases[] = {
        { R"("lfo_3_sync":0,"lfo_3_frequency":3)", 2, "rate", 8, 1e-6f },
        { R"("lfo_3_sync":0,"lfo_3_frequency":3)", 2, "beatSync", 0, 0 },
        { R"("lfo_3_sync":0,"lfo_3_frequency":7)", 2, "rate", 12.8f, 1e-4f }, // 128 Hz on the tenfold range
        { R"("lfo_3_sync":0,"lfo_3_frequency":7)", 2, "rate10x", 1, 0 },
        { R"("lfo_3_sync":0,"lfo_3_frequency":6)", 2, "rate10x", 0, 0 },
        { R"("lfo_1_sync":1,"lfo_1_tempo":7)", 0, "rate", 4.647f, 1e-3f },
        { R"("lfo_1_sync":1,"lfo_1_tempo":7)", 0, "dotted", 0, 0 },
        { R"("lfo_1_sync":2,"lfo_1_tempo":7)", 0, "rate", 4.647f, 1e-3f }, // dotted half bar
        { R"("lfo_1_sync":2,"lfo_1_tempo":7)", 0, "dotted", 1, 0 },
        { R"("lfo_1_sync":3,"lfo_1_tempo":9)", 0, "triplets", 1, 0 },
        { R"("random_1_sync":2)", 8, "dotted", 1, 0 },
        { R"("random_1_sync":4)", 8, "beatSync", 0, 0 }, // key-tracked, unrouted: note 60's rate
        { R"("random_1_sync":4)", 8, "rate10x", 1, 0 },
        { R"("random_1_sync":4,"random_1_keytrack_transpose":-38)", 8, "rate", 2.9136f, 1e-3f },
        { R"("lfo_1_sync":4,"lfo_1_keytrack_transpose":-38)", 0, "rate", 0, 0 }, // an LFO's: its route from the note
        { "", 0, "smooth", 0, 0 },                                            // 1.6 ms: under the own shortest
        { R"("lfo_1_smooth_time":0)", 0, "smooth", 91.24f, 0.01f },          // 1 / 3.4 s
        { R"("lfo_1_smooth_time":0,"lfo_1_smooth_mode":0)", 0, "smooth", 0, 0 },
        { R"("lfo_2_tempo":0)", 1, "rate", 0, 0 },
        { R"("lfo_4_sync_type":3)", 3, "mode", 2, 0 },
        { R"("lfo_4_sync_type":4)", 3, "mode", 0, 0 },
        { R"("random_1_tempo":0)", 8, "rate", 100, 0 }, // 115.07 held to the range
        { R"("random_2_style":0)", 9, "smooth", 50, 0 },
        { R"("random_2_style":0)", 9, "type", 4, 0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (value (import (c.settings), ModuleType::lfo, c.lfo, c.id), c.expected, c.tolerance) << c.settings;

    EXPECT_EQ (value (import (R"("random_2_style":1)"), ModuleType::lfo, 9, "smooth"),
               value (makeInitPatch(), ModuleType::lfo, 9, "smooth"));

    const auto shaped = import (R"("lfos":[{"name":"Up","points":[0,1,1,0],"powers":[0,0]},{"points":[0,0]}])");
    EXPECT_EQ (shaped.lfoShapeNames[0], "Up");
    EXPECT_EQ (shaped.lfoShapes[0].points.size(), 2u);
    EXPECT_EQ (shaped.lfoShapes[1].points.size(), makeInitPatch().lfoShapes[1].points.size());
}

TEST (VitalImport, RoutesThatPlayComeBeforeAnUnreadLfosKeyTracking)
{
    // n routes of the file, filter 1's partial key tracking, velocity tracking on Osc A, and LFO 2
    // key-tracked with nothing reading it: its route only keeps it key-tracked for the export.
    // The filter is a comb: written back, the key tracking is a route on the cutoff, which on a
    // calibrated filter brings routes on its level and resonance along.
    const auto settings = [] (int n, bool filter)
    {
        juce::String list, text (R"("osc_1_on":1,"velocity_track":0.5,"lfo_2_sync":4)");
        if (filter)
            text << R"(,"filter_1_on":1,"filter_1_model":6,"filter_1_keytrack":0.5)";
        for (int k = 1; k <= n; ++k)
        {
            list << (k > 1 ? "," : "") << R"({"source":"mod_wheel","destination":"osc_1_pan"})";
            text << ",\"modulation_" << k << "_amount\":0.1";
        }
        return text + ",\"modulations\":[" + list + "]";
    };
    const auto at = [] (ModuleType m, int instance, const char* id) { return paramRegistry().valueIndex (m, instance, paramIndexInModule (m, id)); };
    const auto what = [&] (const ModSlot& slot)
    {
        if (slot.source == modsrc::velocity && slot.dest == at (ModuleType::osc, 0, "level"))
            return "velocity";
        if (slot.source == modsrc::note && slot.dest == at (ModuleType::filt, 0, "freq"))
            return "filter";
        if (slot.source == modsrc::note && slot.dest == at (ModuleType::lfo, 1, "rate"))
            return "lfo";
        return "other";
    };
    const char* const filterLeftOut = "Filter 1: Vital's key tracking not played (no modulation slot left): it plays the cutoff of note 0";
    const char* const velocityLeftOut = "Osc A: Vital's velocity tracking not played (no modulation slot left): it plays at full velocity";
    const struct
    {
        int routes;
        bool filter;
        std::vector<std::string> after; // the slots after the file's routes
        std::vector<const char*> notes;
    } cases[] = {
        { 60, true, { "filter", "velocity", "lfo" }, {} },
        { 63, false, { "velocity" }, {} },
        { 62, true, { "filter", "velocity" }, {} },
        { 63, true, { "filter" }, { velocityLeftOut } },
        { 64, true, {}, { filterLeftOut, velocityLeftOut } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.routes) + (c.filter ? " routes, filter" : " routes"));
        const auto p = import (settings (c.routes, c.filter));
        for (int m = 0; m < c.routes; ++m)
            ASSERT_EQ (p.modSlots[(size_t) m].source, modsrc::modWheel) << m;
        std::vector<std::string> after;
        for (size_t m = (size_t) c.routes; m < p.modSlots.size() && p.modSlots[m].source != modsrc::none; ++m)
            after.push_back (what (p.modSlots[m]));
        EXPECT_EQ (after, c.after);
        juce::StringArray notes;
        for (const auto* n : c.notes)
            notes.add (n);
        EXPECT_EQ (p.notes.joinIntoString ("\n"), notes.joinIntoString ("\n"));

        // Without its route the LFO is written free at its rate of note 60, and stays so.
        const bool routed = std::find (after.begin(), after.end(), "lfo") != after.end();
        juce::StringArray exportNotes;
        const auto first = vitalPresetDocument (p, exportNotes);
        EXPECT_EQ ((double) first["settings"]["lfo_2_sync"], routed ? 4.0 : 0.0);
        if (! routed)
        {
            EXPECT_NEAR ((double) first["settings"]["lfo_2_frequency"], std::log2 (vitalKeytrackHz (60.0, -12.0)), 1.0e-5);
        }
        Patch back;
        juce::String error;
        ASSERT_TRUE (importVitalJson (toJson (first, false), "Test", back, error)) << error;
        const auto second = vitalPresetDocument (back, exportNotes);
        for (const auto& property : first["settings"].getDynamicObject()->getProperties())
            EXPECT_TRUE (! property.value.isDouble() || (double) second["settings"][property.name] == (double) property.value)
                << property.name.toString() << " " << (double) property.value << " " << (double) second["settings"][property.name];
        EXPECT_EQ (toJson (second["settings"]["modulations"], true), toJson (first["settings"]["modulations"], true));
    }
}

TEST (VitalImport, ExtraEnvelopesTakeFreeLfos)
{
    juce::String modulations = R"("modulations":[{"source":"env_5","destination":"osc_1_level"})";
    juce::String amounts = R"("modulation_1_amount":0.5)";
    int k = 2;
    for (const char* used : { "lfo_1", "lfo_2", "lfo_4", "lfo_5", "lfo_6", "lfo_7", "lfo_8", "random_1", "random_2", "env_6" })
    {
        modulations << R"(,{"source":")" << used << R"(","destination":"osc_1_pan"})";
        amounts << ",\"modulation_" << k++ << "_amount\":0.5";
    }
    const auto p = import (modulations + "]," + amounts
                           + R"(,"env_5_attack":0.5,"env_5_decay":1,"env_5_sustain":0.5)");
    EXPECT_EQ (p.lfoShapeNames[2], "Env 5");
    EXPECT_EQ (value (p, ModuleType::lfo, 2, "mode"), 2.0f);
    EXPECT_NEAR (value (p, ModuleType::lfo, 2, "rate"), 1.0 / 1.0625, 1e-5);
    const auto& points = p.lfoShapes[2].points;
    ASSERT_EQ (points.size(), 3u);
    EXPECT_NEAR (points[1].x, 0.0625 / 1.0625, 1e-6);
    EXPECT_NEAR (points[1].y, 1.0, 1e-6);
    EXPECT_NEAR (points[1].bend, vitalBendForPower (2.0), 1e-6); // the decay's power as a segment's
    EXPECT_NEAR (points[2].y, 0.5, 1e-6);
    // Envelope 6 is used but no LFO is left for it.
    EXPECT_EQ (std::count (p.lfoShapeNames.begin(), p.lfoShapeNames.end(), "Env 6"), 0);
}

TEST (VitalImport, EffectsAndTheirOrder)
{
    EXPECT_TRUE (import (R"("chorus_dry_wet":1)").racks[0].empty());

    const juce::String all = R"("chorus_on":1,"compressor_on":1,"delay_on":1,"distortion_on":1,"eq_on":1,"eq_band_gain":3,"filter_fx_on":1,"flanger_on":1,"phaser_on":1,"reverb_on":1)";
    using K = FxType;
    EXPECT_EQ (rackKinds (import (all)),
               (std::vector<K> { K::Chorus, K::Compressor, K::Delay, K::Distortion, K::Equalizer, K::Equalizer, K::Filter,
                                 K::Flanger, K::Phaser, K::Reverb }));
    EXPECT_EQ (rackKinds (import (all + R"(,"effect_chain_order":40320)")),
               (std::vector<K> { K::Compressor, K::Chorus, K::Delay, K::Distortion, K::Equalizer, K::Equalizer, K::Filter,
                                 K::Flanger, K::Phaser, K::Reverb }));
    EXPECT_EQ (rackKinds (import (all + R"(,"effect_chain_order":362879)")),
               (std::vector<K> { K::Reverb, K::Phaser, K::Flanger, K::Filter, K::Equalizer, K::Equalizer, K::Distortion,
                                 K::Delay, K::Compressor, K::Chorus }));
    EXPECT_EQ (rackKinds (import (all + R"(,"effect_chain_order":1e300)")).size(), 10u);

    const auto unit = [] (const juce::String& settings) { return import (settings).racks[0].front().unit; };
    // The chorus mixes by quarter turns, its wet k times the own pair's and following the dry by
    // 0.22 k cos sin of its power; both own voices start from Vital's longer delay, the wet
    // high-passed 17 semitones under Vital's cutoff.
    const auto chorus = unit (R"("chorus_on":1)");
    for (const double mix : { 0.0, 0.3, 0.5, 1.0 })
        for (const double k : { 0.14, 1.0, 1.81 })
        {
            const auto [percent, level] = ownChorusMix (mix, k);
            float dry = 0, wet = 0;
            fx::mixLawGains (0, 0.01f * (float) percent, dry, wet);
            const double gain = 4.0 * level * level, c = std::cos (mix * std::numbers::pi / 2), s = std::sin (mix * std::numbers::pi / 2);
            EXPECT_NEAR (gain * dry, c, 1e-3) << mix << " " << k;
            EXPECT_NEAR (gain * wet, std::sqrt (k * k * s * s + 0.44 * k * c * s), 1e-3) << mix << " " << k;
            EXPECT_NEAR (vitalChorusMixForOwnMix (percent, k), mix, 1e-4) << mix << " " << k;
        }
    // A gain that is not a number reads as the own pair's, both ways.
    EXPECT_NEAR (vitalChorusMixForOwnMix (ownChorusMix (0.3, 1.0).first, std::numeric_limits<double>::quiet_NaN()), 0.3, 1e-4);
    EXPECT_NEAR (fxValue (chorus, "wet"), ownChorusMix (0.5, vitalChorusWetGain (0.5, 0.4)).first, 1e-4);
    EXPECT_NEAR (fxValue (chorus, "delay1"), 7.8125f, 1e-4);
    EXPECT_NEAR (fxValue (chorus, "delay2"), 7.8125f, 1e-4);
    EXPECT_NEAR (fxValue (chorus, "depth"), 3.0f, 1e-5);
    EXPECT_EQ (fxValue (chorus, "filterMode"), 1.0f);
    EXPECT_NEAR (fxValue (chorus, "filter"), midiNoteToHz (43.0), 0.01);
    EXPECT_EQ (fxValue (unit (R"("chorus_on":1,"chorus_dry_wet":1)"), "wet"), 100.0f);
    EXPECT_EQ (fxValue (unit (R"("chorus_on":1,"chorus_delay_1":-5)"), "delay2"), 20.0f);
    EXPECT_EQ (fxValue (unit (R"("distortion_on":1,"distortion_type":9)"), "mode"), 8.0f);
    EXPECT_EQ (fxValue (unit (R"("distortion_on":1,"distortion_type":4,"distortion_drive":10)"), "mode"), 18.0f);
    EXPECT_EQ (fxValue (unit (R"("phaser_on":1,"phaser_mod_depth":50)"), "depth"), 100.0f);
    EXPECT_NEAR (fxValue (unit (R"("phaser_on":1,"phaser_feedback":-0.9)"), "feedback"), 80.0f, 1e-4);

    // The delay mixes by quarter turns and filters each pass with a band pass at the cutoff whose
    // Q falls from 0.5 by 6.3 octaves per unit of spread; a spread near 1 leaves the loop open.
    for (const double x : { 0.2, 0.5, 1.0 })
    {
        const auto d = unit (R"("delay_on":1,"delay_dry_wet":)" + juce::String (x));
        float dry = 0, wet = 0;
        fx::mixLawGains (0, 0.01f * fxValue (d, "wet"), dry, wet);
        const float gain = 4.0f * fxValue (d, "level") * fxValue (d, "level");
        EXPECT_NEAR (gain * dry, std::cos (x * std::numbers::pi / 2), 1e-3) << x;
        EXPECT_NEAR (gain * wet, std::sin (x * std::numbers::pi / 2), 1e-3) << x;
    }
    const struct { double spread, q; } spreads[] = { { 0.0, 0.5 }, { 0.5, 0.5 * std::exp2 (-3.15) }, { 0.75, 0.02 }, { 0.9, 0.0 }, { 1.0, 0.0 } };
    for (const auto& c : spreads)
    {
        const auto filtered = import (R"("delay_on":1,"delay_filter_cutoff":48,"delay_filter_spread":)" + juce::String (c.spread));
        const auto& d = filtered.racks[0].front().unit;
        EXPECT_NEAR (fxValue (d, "freq"), midiNoteToHz (48.0), 0.01);
        if (c.q > 0.0)
            EXPECT_NEAR (0.97 / fxValue (d, "bw") - 0.16166667, c.q, 1e-4) << c.spread;
        else
            EXPECT_GT (fxValue (d, "bw"), 0.97 / 0.18166667) << c.spread; // the own loop filter off
        EXPECT_TRUE (filtered.notes.isEmpty()) << filtered.notes.joinIntoString ("|");
        EXPECT_NEAR (vitalDelaySpreadForOwnBandwidth (fxValue (d, "bw")), c.q > 0.02 ? c.spread : (c.q > 0.0 ? 0.737 : 1.0), 0.01);
    }

    // The reverb is the own Hall with Vital's decay time on its Decay knob: 0.705 / 2.4 / 3.0 / 8.4 /
    // 15.2 s at -1.38 / 0.58 / 1.0 / 2.62 / 3.11; a short decay takes a smaller Hall, one past the Hall's longest a louder wet.
    const auto hallSeconds = [] (const std::shared_ptr<fx::FxUnit>& r) {
        return fx::estimateReverbDecay ((int) fxValue (r, "type"), fxValue (r, "size"), fxValue (r, "feedback"), fxValue (r, "delay"), fxValue (r, "modeAmt"));
    };
    const auto reverb = [&unit] (double decay) { return unit (R"("reverb_on":1,"reverb_decay_time":)" + juce::String (decay)); };
    const struct { double decay, seconds; } hallCases[] = { { -1.38, 0.705 }, { 0.0, 1.6702 }, { 0.58, 2.4 }, { 1.0, 3.0 }, { 2.0, 5.6643 }, { 2.62, 8.4 }, { 3.11, 15.2 }, { 4.0, 24.4975 } };
    for (const auto c : hallCases)
    {
        const auto r = reverb (c.decay);
        EXPECT_EQ (fxValue (r, "type"), 1.0f);
        EXPECT_NEAR (hallSeconds (r), c.seconds, 0.01 * c.seconds) << c.decay;
        EXPECT_LE (fxValue (r, "size"), 60.0f) << c.decay;
        EXPECT_NEAR (vitalReverbDecayForSeconds (hallSeconds (r)), c.decay, 0.01) << c.decay;
    }
    EXPECT_LT (fxValue (reverb (0.5), "size"), fxValue (reverb (3.11), "size"));
    // A smaller Vital room is a smaller Hall that lasts longer, at a quieter wet.
    const auto room = [&unit] (double size) { return unit (R"("reverb_on":1,"reverb_decay_time":3.11,"reverb_size":)" + juce::String (size)); };
    EXPECT_NEAR (fxValue (room (0.2), "size"), 36.0f, 1e-4);
    EXPECT_EQ (fxValue (room (0.8), "size"), 60.0f);
    EXPECT_NEAR (hallSeconds (room (0.2)), 15.2 * std::exp2 (0.75), 0.2);
    EXPECT_NEAR (hallSeconds (room (0.8)), 15.2 * std::exp2 (-0.75), 0.1);
    EXPECT_LT (fxValue (reverb (6.0), "delay"), 250.0f);
    EXPECT_GT (fxValue (reverb (6.0), "level"), fxValue (reverb (3.11), "level"));
    const auto longest = unit (R"("reverb_on":1,"reverb_decay_time":6,"reverb_size":0.2)");
    EXPECT_EQ (fxValue (longest, "delay"), 250.0f);
    EXPECT_GT (fxValue (longest, "wet"), fxValue (unit (R"("reverb_on":1,"reverb_decay_time":5.5,"reverb_size":0.2)"), "wet"));
    EXPECT_EQ (fxValue (reverb (-30.0), "delay"), fxValue (reverb (-6.0), "delay"));
    const auto synced = unit (R"("delay_on":1,"delay_tempo":9)");
    EXPECT_EQ (fxValue (synced, "timeL"), fx::syncedDelayTime (0.5));
    EXPECT_EQ (fxValue (synced, "timeR"), fxValue (synced, "timeL"));
    EXPECT_EQ (fxValue (synced, "offsetL"), 1.0f);
    for (const auto& [sync, offset] : { std::pair { 2, 1.5f }, { 3, 2.0f / 3.0f } }) // dotted and triplet notes
    {
        const auto played = unit (R"("delay_on":1,"delay_tempo":9,"delay_sync":)" + juce::String (sync));
        EXPECT_EQ (fxValue (played, "timeL"), fxValue (synced, "timeL"));
        EXPECT_FLOAT_EQ (fxValue (played, "offsetL"), offset);
        EXPECT_FLOAT_EQ (fxValue (played, "offsetR"), offset);
    }
    EXPECT_NEAR (fxValue (unit (R"("delay_on":1,"delay_tempo":0)"), "timeL"), 0.001f, 1e-6);
    EXPECT_NEAR (fxValue (unit (R"("delay_on":1,"delay_sync":0,"delay_frequency":0)"), "timeL"), 0.5f, 1e-6);

    const auto eq = import (R"("eq_on":1,"eq_band_gain":0.05)");
    EXPECT_EQ (eq.racks[0].size(), 1u);
    const auto notch = import (R"("eq_on":1,"eq_band_mode":1)");
    ASSERT_EQ (notch.racks[0].size(), 2u);
    EXPECT_EQ (fxValue (notch.racks[0][1].unit, "gain1"), -24.0f);
    EXPECT_NEAR (fxValue (notch.racks[0][1].unit, "reso1"), 53 + 40 * std::pow (0.4473, 3), 1e-3);

    const auto compressor = import (R"("compressor_on":1,"compressor_enabled_bands":1)");
    EXPECT_EQ (compressor.notes.size(), 1);
    EXPECT_EQ (compressor.racks[0].size(), 1u);
}

TEST (VitalImport, DistortionAtPartialMixKeepsTheDrySignalWhole)
{
    // Gain of the imported unit for a quiet 220 Hz sine: at quiet input every distortion type
    // is nearly linear, so Vital's linear dry/wet mix gives (1 - mix) + mix * wet.
    const auto gain = [] (const juce::String& settings)
    {
        const auto unit = import (settings).racks[0].front().unit;
        unit->prepare (48000.0, 512);
        std::vector<float> left (512), right (512);
        double in = 0, out = 0;
        for (int b = 0; b < 16; ++b)
        {
            for (int i = 0; i < 512; ++i)
                left[(size_t) i] = right[(size_t) i] = 0.05f * (float) std::sin (2.0 * std::numbers::pi * 220.0 * (b * 512 + i) / 48000.0);
            for (float x : left)
                in += b >= 8 ? x * x : 0.0;
            unit->process (left.data(), right.data(), 512, fx::FxContext { 48000.0 });
            for (float x : left)
                out += b >= 8 ? x * x : 0.0;
        }
        return std::sqrt (out / in);
    };

    for (const char* type : { "0", "1", "4" })
    {
        SCOPED_TRACE (type);
        const juce::String base = juce::String (R"("distortion_on":1,"distortion_drive":-16.67,"distortion_type":)") + type;
        const double wet = gain (base + R"(,"distortion_mix":1)");
        EXPECT_NEAR (gain (base + R"(,"distortion_mix":0)"), 1.0, 0.02);
        EXPECT_NEAR (20 * std::log10 (gain (base + R"(,"distortion_mix":0.4)")), 20 * std::log10 (0.6 + 0.4 * wet), 0.5);
    }
    // At full mix the level alone plays a drive below the own curve's gentlest.
    const auto soft = import (R"("distortion_on":1,"distortion_drive":-10)").racks[0].front().unit;
    EXPECT_EQ (fxValue (soft, "drive"), 0.0f);
    EXPECT_NEAR (20 * std::log10 (gain (R"("distortion_on":1,"distortion_drive":-10)")), -10.35, 0.05);
}

TEST (VitalImport, DistortionDriveIsAGainBeforeTheTypesCurve)
{
    // Vital multiplies by the drive's gain, then shapes against its full scale, here sqrt(2) / 4
    // in the own rack. A quiet input gets the drive's gain (the sine fold's curve π/2 more, the
    // soft clip's Stomp Box 0.35 dB less), whether the own curve or the level holds it; a loud
    // one plays at the full scale. Past the own curve's hardest, the knee stays there.
    const double fullScale = 0.25 * std::numbers::sqrt2;
    const auto play = [] (const fx::FxUnit& source, float amplitude, bool absolute)
    {
        auto unit = fx::createFx (FxType::Distortion, 0);
        for (int i = 0; i < unit->paramCount; ++i)
            unit->setParam (i, source.values[(size_t) i].load());
        unit->prepare (48000.0, 512);
        std::vector<float> left (512), right (512);
        double in = 0, out = 0;
        for (int b = 0; b < 16; ++b)
        {
            for (int i = 0; i < 512; ++i)
                left[(size_t) i] = right[(size_t) i] = amplitude * (float) std::sin (2.0 * std::numbers::pi * 220.0 * (b * 512 + i) / 48000.0);
            for (float x : left)
                in += b >= 8 ? x * x : 0.0;
            unit->process (left.data(), right.data(), 512, fx::FxContext { 48000.0 });
            for (float x : left)
                out += b >= 8 ? x * x : 0.0;
        }
        return 20 * std::log10 (std::sqrt (absolute ? out / (8 * 512) : out / in));
    };
    const struct
    {
        int type;
        double drive;
        const char* mode;
        double quietDb; // what a quiet input gets, dB
        double ownDrive;
    } cases[] = {
        { 0, -14.4, "Stomp Box", -14.75, 0 },   { 0, 0, "Stomp Box", -0.35, 12.53 },  { 0, 12, "Stomp Box", 11.65, 63.50 },
        { 1, -14.4, "Hard Clip", -14.4, 0 },    { 1, 0.9, "Hard Clip", 0.9, 0 },      { 1, 12, "Hard Clip", 12, 47.84 },
        { 1, 26, "Hard Clip", 23.24, 100 },     { 2, -6, "Linear Fold", -6, 0 },      { 2, 12, "Linear Fold", 12, 13.94 },
        { 3, -14.4, "Sine Shaper", -10.48, 0 }, { 3, 0, "Sine Shaper", 3.92, 44.88 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.type) + " at " + juce::String (c.drive));
        const auto p = import ("\"distortion_on\":1,\"distortion_type\":" + juce::String (c.type) + ",\"distortion_drive\":" + juce::String (c.drive));
        const auto& unit = *p.racks[0].front().unit;
        EXPECT_EQ (unit.values[3].load(), (float) distortionTypeByName (c.mode));
        EXPECT_NEAR (unit.values[4].load(), c.ownDrive, 0.05);
        EXPECT_NEAR (play (unit, 0.001f, false), c.quietDb, 0.05);
        if (c.type == 1 && c.drive > 10) // a sine driven far past the knee: nearly a square at the full scale
        {
            EXPECT_NEAR (play (unit, 8.0f * (float) fullScale, true), 20 * std::log10 (fullScale), 0.3);
        }
    }

    // The lo-fi types have no gain: the drive sets the crush step and the hold.
    const auto lofi = [] (int type, double drive)
    {
        const auto p = import ("\"distortion_on\":1,\"distortion_type\":" + juce::String (type) + ",\"distortion_drive\":" + juce::String (drive));
        return std::pair { fxValue (p.racks[0].front().unit, "drive"), fxValue (p.racks[0].front().unit, "level") };
    };
    // Vital's crush step is ((drive + 30) / 60)^2 of its full scale (sqrt(2) / 4 in the rack here),
    // the own step 2^(0.15 drive - 16) plays 0.7 of it; at -30 dB nothing is crushed.
    EXPECT_EQ (lofi (4, -30).first, 0.0f);
    for (const double drive : { -29.0, -14.4, 0.0, 10.0, 30.0 })
    {
        const auto [own, level] = lofi (4, drive);
        const double share = (drive + 30) / 60;
        EXPECT_NEAR (std::exp2 (0.15 * own - 16), 0.7 * share * share * fullScale, 1e-4 * share * share) << drive;
        EXPECT_EQ (level, 0.5f);
    }
    EXPECT_NEAR (lofi (5, 6).first, 17 + 2.4 * 6, 1e-4);
    EXPECT_EQ (lofi (5, -10).first, 0.0f);

    // The sine fold folds where the own sine shaper only clips: said past 3 dB.
    EXPECT_TRUE (import (R"("distortion_on":1,"distortion_type":3,"distortion_drive":3)").notes.isEmpty());
    EXPECT_EQ (import (R"("distortion_on":1,"distortion_type":3,"distortion_drive":6)").notes,
               juce::StringArray ("Distortion: Vital's sine fold above 3 dB of drive plays as a sine shaper, without its folds"));

    // A route on the drive plays Vital's drive all along its travel (here -14.4 + 0.4 * 60 x dB at
    // the source's x): below the own curve's gentlest the level holds the gain, so the drive route
    // rests at 0 up to the knee (-9 dB) and a second route from the same source moves the level.
    const auto routed = import (R"("distortion_on":1,"distortion_type":3,"distortion_drive":-14.4,)"
                                R"("modulations":[{"source":"env_2","destination":"distortion_drive"}],"modulation_1_amount":0.4)");
    const auto& unit = *routed.racks[0].front().unit;
    const auto& drive = routed.modSlots[0];
    const auto& level = routed.modSlots[1];
    ASSERT_EQ (drive.fxId, (std::int32_t) unit.id);
    EXPECT_EQ (drive.fxParam, 4);
    ASSERT_EQ (level.fxId, (std::int32_t) unit.id);
    EXPECT_EQ (level.fxParam, 1);
    EXPECT_EQ (level.source, drive.source);
    ASSERT_TRUE (drive.curveOn && level.curveOn);
    EXPECT_EQ (drive.curve.valueAt (0.2f), 0.0f);
    for (const float x : { 0.0f, 0.1f, 0.2f, 0.3f, 0.6f, 1.0f })
    {
        auto moved = fx::createFx (FxType::Distortion, 0);
        for (int i = 0; i < moved->paramCount; ++i)
            moved->setParam (i, unit.values[(size_t) i].load());
        moved->setParam (4, unit.values[4].load() + value (routed, ModuleType::mod, 0, "amount") * drive.curve.valueAt (x));
        moved->setParam (1, unit.values[1].load() + 0.01f * value (routed, ModuleType::mod, 1, "amount") * level.curve.valueAt (x));
        EXPECT_NEAR (play (*moved, 0.001f, false), -14.4 + 24.0 * x + 3.92, 0.1) << x;
    }
}

TEST (VitalImport, ChorusWetGainOverItsRange)
{
    // Vital's wet over the own pair's: 2 e^(-0.2 d) e^(2.75 (f - 0.4)), the feedback held within
    // 0.27 .. 0.4, and 0.2 of it at depth 0 where Vital's voices stand still as a comb.
    const struct { double depth, feedback, gain; } cases[] = {
        { 0.5, 0.4, 1.8097 }, { 1.0, 0.4, 1.6375 }, { 0.305, 0.4, 1.8817 }, { 1.0, 0.27, 1.1453 },
        { 1.0, 0.0, 1.1453 }, { 1.0, -0.95, 1.6375 }, { 0.0, 0.4, 0.4 }, { 0.075, 0.4, 1.5762 }, { 0.15, 0.4, 1.9409 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (vitalChorusWetGain (c.depth, c.feedback), c.gain, 1e-3) << c.depth << " " << c.feedback;

    // Vital's stereo routing plays the wet's side at its side gain: at 0.405 the wet keeps
    // sqrt ((1 + (side / centre)^2) / 2) of its gain.
    const auto unit = [] (const juce::String& settings) { return import (settings).racks[0].front().unit; };
    const auto routing = vitalStereoRouting (0.405);
    const double scale = std::sqrt (0.5 + 0.5 * std::pow (routing.side / routing.centre, 2.0));
    const auto narrowed = ownChorusMix (0.5, vitalChorusWetGain (0.5, 0.4) * scale);
    const auto routed = unit (R"("chorus_on":1,"stereo_routing":0.405)");
    EXPECT_NEAR (fxValue (routed, "wet"), narrowed.first, 1e-3);
    EXPECT_NEAR (fxValue (routed, "level"), narrowed.second, 1e-4);

    // Near depth 0 the own pair moves to the still voices' resonant comb by its share (1 - d / 0.15)^2:
    // one loop of 0.777 ms fed back at 92 %, its wet high-passed at 600 Hz.
    const struct { const char* depth; double share; } stills[] = { { "0", 1.0 }, { "0.075", 0.25 }, { "0.15", 0.0 }, { "0.5", 0.0 } };
    for (const auto& c : stills)
    {
        SCOPED_TRACE (c.depth);
        EXPECT_NEAR (vitalChorusStillShare (juce::String (c.depth).getDoubleValue()), c.share, 1e-9);
        const auto p = import (juce::String (R"("chorus_on":1,"chorus_mod_depth":)") + c.depth);
        const auto& u = p.racks[0].front().unit;
        EXPECT_NEAR (fxValue (u, "delay1"), 7.8125 + (0.777 - 7.8125) * c.share, 1e-4);
        EXPECT_NEAR (fxValue (u, "delay2"), fxValue (u, "delay1"), 1e-6);
        EXPECT_NEAR (fxValue (u, "feedback"), 14.8 + (92.0 - 14.8) * c.share, 1e-4);
        EXPECT_NEAR (fxValue (u, "filter"), midiNoteToHz (43.0) * std::pow (600.0 / midiNoteToHz (43.0), c.share), 0.01);
        EXPECT_EQ (p.notes.joinIntoString ("\n").contains ("resonant comb"), c.share > 0.0);
    }
}

TEST (VitalImport, ChorusFilterBandAndFlangerSweep)
{
    // Vital's chorus band: a top in hearing plays as the own low pass as bright, held at 2 kHz for a
    // top under note 56; else the bottom as the own high pass, no lower than 98 Hz (Vital's defaults).
    // The export writes the band back with the same edge.
    const struct { double cutoff, spread; int mode; double hz; bool note; } bands[] = {
        { 60, 1, 1, midiNoteToHz (43.0), false }, { 8, 0.671875, 0, midiNoteToHz (102.4), false }, { 8, 0.5, 0, 2000.0, false },
        { 8, 0.3, 0, 2000.0, true }, { 100, 0.3, 1, midiNoteToHz (71.2), false }, { 136, 0, 1, 20000.0, false },
        { 30, 0.9, 0, midiNoteToHz (129.0 + 6.4 / 8.0 * 6.2), false },
    };
    for (const auto& b : bands)
    {
        SCOPED_TRACE (b.cutoff);
        const auto p = import (R"("chorus_on":1,"chorus_cutoff":)" + juce::String (b.cutoff) + R"(,"chorus_spread":)" + juce::String (b.spread));
        const auto& unit = p.racks[0].front().unit;
        EXPECT_EQ (fxValue (unit, "filterMode"), (float) b.mode);
        EXPECT_NEAR (std::log2 (fxValue (unit, "filter") / b.hz), 0.0, 0.01);
        EXPECT_EQ (p.notes.joinIntoString ("\n").contains ("under 200 Hz"), b.note);
        const auto [cutoff, spread] = vitalChorusBandForOwn (b.mode == 1, fxValue (unit, "filter"), 0.5);
        const auto back = ownChorusFilterForVital (cutoff, spread);
        EXPECT_EQ (back.highPass, b.mode == 1);
        EXPECT_NEAR (std::log2 (back.hz / fxValue (unit, "filter")), 0.0, 1e-4);
        EXPECT_GE (cutoff, 8.0);
        EXPECT_LE (cutoff, 136.0);
        EXPECT_GE (spread, 0.0);
        EXPECT_LE (spread, 1.0);
    }

    // The flanger's longest delay goes both ways (0.12 ms + 3.5 ms at Depth 100; Vital's from 0.5 ms,
    // its centre's period less 0.5 ms swept by its depth either way).
    for (const double depth : { 0.0, 5.0, 50.0, 100.0 })
    {
        const auto [centre, d] = vitalFlangerSweepForOwn (depth);
        EXPECT_NEAR (ownFlangerDepthForVital (centre, d), depth, 1e-6) << depth;
    }
    const auto [centre, d] = vitalFlangerSweepForOwn (100.0);
    EXPECT_NEAR (1000.0 / midiNoteToHz (centre), 0.5 * (0.1219 + 3.504 + 0.5), 1e-6);
    EXPECT_EQ (d, 1.0);

    // The flanger's mix: the own wet's dry (0.75) and delayed signal (0.5) by Vital's quarter turns;
    // past the own mix 100 Vital's deeper notches play at mix 100, with a note.
    const struct { double percent, level, mix, gain; } mixes[] = { { 0, 0.5, 0.0, 1.0 }, { 100, 0.5, 0.37434, 0.90139 } };
    for (const auto& m : mixes)
    {
        const auto [mix, gain] = vitalFlangerMixForOwn (m.percent, m.level);
        EXPECT_NEAR (mix, m.mix, 1e-4);
        EXPECT_NEAR (gain, m.gain, 1e-4);
        const auto [percent, level] = ownFlangerMixForVital (mix);
        EXPECT_NEAR (percent, m.percent, 1e-3);
        EXPECT_NEAR (vitalFlangerMixForOwn (percent, level).second, 1.0, 1e-4);
    }
    const auto deep = import (R"("flanger_on":1,"flanger_dry_wet":0.5,"flanger_phase_offset":0.25)");
    EXPECT_EQ (fxValue (deep.racks[0].front().unit, "wet"), 100.0f);
    EXPECT_NEAR (fxValue (deep.racks[0].front().unit, "phase"), 90.0f, 1e-3);
    EXPECT_TRUE (deep.notes.joinIntoString ("\n").contains ("notches shallower"));
}

TEST (VitalImport, ChorusRoutesPlayTheMixLaw)
{
    // A route on the chorus's mix or depth gives the own mix and level (and on the depth the still
    // voices' comb) that the value it reaches gives stored, anywhere along its source: one-way and
    // bipolar on the mix, one-way on the depth.
    const struct { const char* stored; const char* destination; double amount; bool bipolar; float x; const char* reached; } cases[] = {
        { R"("chorus_dry_wet":0)", "chorus_dry_wet", 1.0, false, 0.59f, R"("chorus_dry_wet":0.59)" },
        { R"("chorus_dry_wet":0)", "chorus_dry_wet", 1.0, false, 0.25f, R"("chorus_dry_wet":0.25)" },
        { R"("chorus_dry_wet":0.25)", "chorus_dry_wet", 0.5, false, 0.5f, R"("chorus_dry_wet":0.5)" },
        { R"("chorus_dry_wet":0.5)", "chorus_dry_wet", 0.8, true, 0.125f, R"("chorus_dry_wet":0.2)" },
        { R"("chorus_mod_depth":0)", "chorus_mod_depth", 1.0, false, 0.3f, R"("chorus_mod_depth":0.3)" },
        { R"("chorus_mod_depth":0)", "chorus_mod_depth", 1.0, false, 0.075f, R"("chorus_mod_depth":0.075)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.stored) + " " + c.destination + " " + juce::String (c.x));
        const auto routed = import (R"("chorus_on":1,)" + juce::String (c.stored) + R"(,"modulations":[{"source":"macro_control_1","destination":")"
                                    + c.destination + R"("}],"modulation_1_amount":)" + juce::String (c.amount)
                                    + R"(,"modulation_1_bipolar":)" + (c.bipolar ? "1" : "0"));
        const auto& unit = *routed.racks[0].front().unit;
        const auto reached = import (R"("chorus_on":1,)" + juce::String (c.reached)).racks[0].front().unit;

        // Each own value the unit's stored one plus the routes on it at the source's x.
        const auto moved = [&] (const char* id)
        {
            const int param = fxParamIndex (unit, id);
            double v = toNormalised (unit.specs[param], unit.values[(size_t) param].load());
            int routes = 0;
            for (int slot = 0; slot < (int) routed.modSlots.size(); ++slot)
            {
                const auto& route = routed.modSlots[(size_t) slot];
                if (route.fxId != (std::int32_t) unit.id || route.fxParam != param)
                    continue;
                ++routes;
                EXPECT_TRUE (route.curveOn || std::string_view (id) == "depth") << id;
                const float shaped = route.curveOn ? route.curve.valueAt (c.x) : c.x;
                v += 0.01 * value (routed, ModuleType::mod, slot, "amount") * (c.bipolar ? shaped - 0.5f : shaped);
            }
            EXPECT_EQ (routes, 1) << id;
            return fromNormalised (unit.specs[param], (float) v);
        };
        EXPECT_NEAR (moved ("wet"), fxValue (reached, "wet"), 0.2);
        EXPECT_NEAR (moved ("level"), fxValue (reached, "level"), 2e-3);
        if (std::string_view (c.destination) == "chorus_mod_depth")
        {
            EXPECT_NEAR (moved ("depth"), fxValue (reached, "depth"), 0.01);
            // Out of the still voices' comb along the way (its curve is read between 65 points).
            EXPECT_NEAR (moved ("feedback"), fxValue (reached, "feedback"), 0.25);
            EXPECT_NEAR (moved ("delay1"), fxValue (reached, "delay1"), 0.03);
            EXPECT_NEAR (moved ("delay2"), fxValue (reached, "delay2"), 0.03);
            EXPECT_NEAR (std::log2 (moved ("filter") / fxValue (reached, "filter")), 0.0, 0.01);
        }
    }
}

TEST (VitalImport, PhaserSweepsVitalsRange)
{
    // Three own stages at one frequency sweep from 0.82 of Vital's lowest centre (the centre less
    // the depth) over 0.7 of Vital's octaves (twice the depth); the right channel lags by Vital's
    // phase offset. The export writes Vital's centre, depth and offset back.
    const struct { double centre, depth, offset; } cases[] = { { 80, 24, 1.0 / 3.0 }, { 60, 6, 0.0 }, { 100, 36, 0.75 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.centre);
        const auto p = import (R"("phaser_on":1,"phaser_center":)" + juce::String (c.centre) + R"(,"phaser_mod_depth":)" + juce::String (c.depth)
                               + R"(,"phaser_phase_offset":)" + juce::String (c.offset));
        const auto& unit = p.racks[0].front().unit;
        const double bottom = 1131.0 * std::pow (fxValue (unit, "freq") / 600.0, 0.982), depth = fxValue (unit, "depth");
        EXPECT_NEAR (bottom, 0.82 * midiNoteToHz (c.centre - c.depth), 0.01 * bottom);
        EXPECT_NEAR (std::log2 (1.0 + 0.000025 * depth * depth * depth), 0.7 * c.depth / 6.0, 1e-3);
        EXPECT_EQ (fxValue (unit, "poles"), 3.0f);
        EXPECT_EQ (fxValue (unit, "depth2"), 0.0f);
        EXPECT_NEAR (fxValue (unit, "phase"), 360.0 * (1.0 - c.offset), 1e-3);
        const auto [centre, back] = vitalPhaserForOwn (fxValue (unit, "freq"), depth);
        EXPECT_NEAR (centre, c.centre, 1e-3);
        EXPECT_NEAR (back, c.depth, 1e-3);
    }
}

TEST (VitalImport, CompressorBandModes)
{
    using fx::CompressorFx;
    const auto gainDb = [] (const std::shared_ptr<fx::FxUnit>& u) {
        const float level = fxValue (u, "level");
        return 20.0 * std::log10 (CompressorFx::makeupGain (fxValue (u, "makeup")) * 4.0 * level * level);
    };

    // The single band: the middle band's settings on the own single band, its threshold 9.25 dB
    // below Vital's (the own peak detector against Vital's), times from 0.5 ms and 50 ms at Vital's
    // 0.5, e times longer per eighth of its range.
    struct Single
    {
        const char* settings;
        double thresholdDb, ratio, attack, release, gain, wet;
    };
    const Single singles[] = {
        { "", -34.25, 1.0 / (1.0 - 0.857), 0.5, 50.0, 11.7, 100.0 },
        { R"(,"compressor_band_upper_threshold":-40,"compressor_band_upper_ratio":1,"compressor_band_gain":20,"compressor_band_lower_ratio":0,)"
          R"("compressor_mix":0.5,"compressor_attack":1,"compressor_release":0)",
          -49.25, 99.0, 0.5 * std::exp (4.0), 50.0 * std::exp (-4.0), 20.0, 50.0 },
        { R"(,"compressor_band_gain":-6,"compressor_band_upper_ratio":0)", -34.25, 1.0, 0.5, 50.0, -6.0, 100.0 },
    };
    for (const auto& c : singles)
    {
        SCOPED_TRACE (c.settings);
        const auto p = import (juce::String (R"("compressor_on":1,"compressor_enabled_bands":3)") + c.settings);
        const auto u = p.racks[0].front().unit;
        EXPECT_EQ (fxValue (u, "multiband"), 0.0f);
        EXPECT_NEAR (CompressorFx::thresholdDb (fxValue (u, "thresh")), c.thresholdDb, 1e-3);
        EXPECT_NEAR (fxValue (u, "ratio"), c.ratio, 1e-3);
        EXPECT_NEAR (fxValue (u, "attack"), c.attack, 1e-4);
        EXPECT_NEAR (fxValue (u, "release"), c.release, 1e-3);
        EXPECT_NEAR (gainDb (u), c.gain, 1e-3);
        EXPECT_EQ (fxValue (u, "wet"), c.wet);
        EXPECT_TRUE (p.notes.isEmpty());
    }

    // The multiband: each band's thresholds where the own detector meets Vital's, its ratios and
    // gain as Vital's, at unity level.
    const auto multi = import (R"("compressor_on":1,"compressor_low_upper_threshold":-60,"compressor_low_lower_threshold":-70,)"
                               R"("compressor_band_upper_ratio":0.5,"compressor_high_gain":-3,"compressor_high_lower_ratio":-0.5)");
    const auto u = multi.racks[0].front().unit;
    EXPECT_EQ (fxValue (u, "multiband"), 1.0f);
    EXPECT_EQ (fxValue (u, "level"), 0.5f);
    const double upper[] = { -60 - 13.0, -25 - 15.75, -30 - 19.0 }, dead[] = { 10, 11, 5 }, ratios[] = { 0.9, 0.5, 1.0 },
                 below[] = { 0.8, 0.8, -0.5 }, gains[] = { 16.3, 11.7, -3 };
    const char* suffixes[] = { "L", "M", "H" };
    for (int b = 0; b < 3; ++b)
    {
        const auto id = [&] (const char* name) { return std::string (name) + suffixes[b]; };
        EXPECT_NEAR (CompressorFx::bandThresholdDb (b, fxValue (u, "thresh"), fxValue (u, id ("thresh").c_str())), upper[b], 1e-3) << b;
        EXPECT_NEAR (fxValue (u, id ("dead").c_str()), dead[b], 1e-4) << b;
        EXPECT_NEAR (CompressorFx::downwardSlope (fxValue (u, "ratio"), fxValue (u, id ("ratio").c_str())), std::min (ratios[b], 98.0 / 99.0), 1e-4) << b;
        EXPECT_NEAR (CompressorFx::upwardSlope (fxValue (u, "below"), fxValue (u, id ("below").c_str())), below[b], 1e-4) << b;
        EXPECT_NEAR (fxValue (u, id ("gain").c_str()), gains[b], 1e-4) << b;
    }
    EXPECT_TRUE (multi.notes.isEmpty());

    // Vital's detector reads a band lower the slower its attack: the own thresholds rise by
    // (0.6, 2.4, 3.5) dB at attack 0.66, along e^(2.5 (a - 0.5)) - 1 at other attacks.
    const auto thresholdsAt = [&] (double attack) {
        const auto unit = import (R"("compressor_on":1,"compressor_attack":)" + juce::String (attack)).racks[0].front().unit;
        std::array<double, 3> t {};
        for (int b = 0; b < 3; ++b)
            t[(size_t) b] = CompressorFx::bandThresholdDb (b, fxValue (unit, "thresh"), fxValue (unit, (std::string ("thresh") + suffixes[b]).c_str()));
        return t;
    };
    const auto atHalf = thresholdsAt (0.5);
    const double readings[] = { 0.6, 2.4, 3.5 };
    for (const double attack : { 0.0, 0.2, 0.66, 0.8 })
        for (size_t b = 0; b < 3; ++b)
            EXPECT_NEAR (thresholdsAt (attack)[b] - atHalf[b], readings[b] * std::expm1 (2.5 * (attack - 0.5)) / std::expm1 (0.4), 1e-3)
                << attack << " " << b;
    EXPECT_EQ (fxValue (u, "xLow"), 128.5f);
    EXPECT_EQ (fxValue (u, "xHigh"), 2500.0f);

    // The low and high band modes split at one crossover; the own third band, beyond 18 kHz or
    // below 20 Hz, passes uncompressed at the middle band's gain.
    const auto high = import (R"("compressor_on":1,"compressor_enabled_bands":2,"compressor_band_gain":4)");
    const auto h = high.racks[0].front().unit;
    EXPECT_EQ (fxValue (h, "xLow"), 20.0f);
    EXPECT_EQ (fxValue (h, "xHigh"), 2500.0f);
    EXPECT_EQ (fxValue (h, "ratioL"), 0.0f);
    EXPECT_EQ (CompressorFx::upwardSlope (fxValue (h, "below"), fxValue (h, "belowL")), 0.0f);
    EXPECT_NEAR (fxValue (h, "gainL"), 4.0f, 1e-5);
    EXPECT_NEAR (fxValue (h, "gainH"), 16.3f, 1e-5);
    EXPECT_EQ (high.notes, juce::StringArray ("Compressor: Vital's high band mode played as two bands split at 2.5 kHz (the middle band's settings below)"));
    const auto low = import (R"("compressor_on":1,"compressor_enabled_bands":1)");
    EXPECT_EQ (fxValue (low.racks[0].front().unit, "xHigh"), 18000.0f);
    EXPECT_EQ (fxValue (low.racks[0].front().unit, "ratioH"), 0.0f);

    // Played: the single band lowers a low and a high tone alike; the multiband by their bands.
    const auto toneGains = [] (const juce::String& settings) {
        const auto unit = import (R"("compressor_on":1,"compressor_mix":1,"compressor_band_lower_ratio":0,"compressor_low_lower_ratio":0,)"
                                  R"("compressor_high_lower_ratio":0,)" + settings).racks[0].front().unit;
        unit->prepare (48000.0, 512);
        constexpr int blocks = 64, n = 512 * blocks;
        std::vector<float> in ((size_t) n), left ((size_t) n), right ((size_t) n);
        for (int i = 0; i < n; ++i)
            in[(size_t) i] = (float) (0.3 * std::sin (2.0 * std::numbers::pi * 40.0 * i / 48000.0) + 0.1 * std::sin (2.0 * std::numbers::pi * 8000.0 * i / 48000.0));
        left = right = in;
        for (int b = 0; b < blocks; ++b)
            unit->process (left.data() + b * 512, right.data() + b * 512, 512, fx::FxContext { 48000.0 });
        const int from = n - 16384;
        const auto db = [&] (double hz) { return 20.0 * std::log10 (magnitudeAt (left.data() + from, 16384, hz) / magnitudeAt (in.data() + from, 16384, hz)); };
        return std::pair { db (40.0), db (8000.0) };
    };
    const auto [singleLow, singleHigh] = toneGains (R"("compressor_enabled_bands":3)");
    EXPECT_LT (singleLow, -3.0);
    EXPECT_NEAR (singleLow, singleHigh, 0.5);
    const auto [multiLow, multiHigh] = toneGains (R"("compressor_enabled_bands":0,"compressor_low_upper_ratio":0,"compressor_high_upper_ratio":0,)"
                                                  R"("compressor_low_gain":6,"compressor_high_gain":-6)");
    EXPECT_NEAR (multiLow, 6.0, 0.5);
    EXPECT_NEAR (multiHigh, -6.0, 0.5);
}

TEST (VitalImport, EffectMixesPlayVitalsDryAndWetGains)
{
    // Vital mixes its filter, distortion and phaser linearly (dry 1 - m, wet m) and its delay,
    // flanger and reverb by quarter turns: an own unit plays both gains at the mix and level the
    // import gives it (its wet in its own terms, here 0.8 of Vital's), and the export reads the
    // mix back at no gain of its own.
    for (const int law : { 0, 1 })
        for (const bool quarterTurns : { false, true })
            for (const double m : { 0.0, 0.1, 0.25, 0.5, 0.8, 1.0 })
            {
                SCOPED_TRACE (juce::String (law) + " " + juce::String ((int) quarterTurns) + " " + juce::String (m));
                const auto [percent, level] = ownMixAndLevelForVital (law, m, quarterTurns, 0.8);
                float dry = 0, wet = 0;
                fx::mixLawGains (law, (float) (0.01 * percent), dry, wet);
                const double gain = 4.0 * level * level;
                const double turn = m * std::numbers::pi / 2.0;
                EXPECT_NEAR (gain * dry, quarterTurns ? std::cos (turn) : 1.0 - m, 1.0e-4);
                EXPECT_NEAR (gain * wet, 0.8 * (quarterTurns ? std::sin (turn) : m), 1.0e-4);
                const auto [back, outputGain] = vitalMixAndGainForOwn (gain * dry, gain * wet / 0.8, quarterTurns);
                EXPECT_NEAR (back, m, 1.0e-4);
                EXPECT_NEAR (outputGain, 1.0, 1.0e-4);
            }
}

TEST (VitalImport, ReverbMixKeepsVitalsDryAndWetGains)
{
    // Vital's dry and wet are cos and sin of the mix in quarter turns; the imported unit's dry
    // and wet gains (4 level^2 times its own law's) are Vital's, the wet of a short decay 0.7 dB
    // lower at 0.58 and 2.8 dB at -1.38 and below, and the export writes the mix back.
    const struct { double decay, wetDb; } decays[] = { { -3.0, -2.8 }, { -1.38, -2.8 }, { 0.0, -0.7 - 2.1 * 0.58 / 1.96 },
                                                       { 0.58, -0.7 }, { 0.79, -0.35 }, { 1.0, 0.0 }, { 3.11, 0.0 } };
    for (const auto d : decays)
        for (const double mix : { 0.0, 0.05, 0.18, 0.25, 0.5, 0.9, 1.0 })
        {
            SCOPED_TRACE (juce::String (d.decay) + " " + juce::String (mix));
            const auto unit = import ("\"reverb_on\":1,\"reverb_decay_time\":" + juce::String (d.decay) + ",\"reverb_dry_wet\":" + juce::String (mix))
                                  .racks[0].front().unit;
            const double level = fxValue (unit, "level");
            float dry = 0, wet = 0;
            fx::mixLawGains (0, fxValue (unit, "wet") * 0.01f, dry, wet);
            const double angle = mix * std::numbers::pi * 0.5;
            EXPECT_NEAR (4.0 * level * level * dry, std::cos (angle), 1.0e-4);
            EXPECT_NEAR (4.0 * level * level * wet, std::sin (angle) * std::pow (10.0, d.wetDb / 20.0), 1.0e-4);
            EXPECT_NEAR (vitalReverbMixForOwnMix (fxValue (unit, "wet"), d.decay), mix, 1.0e-5);
        }
}

TEST (VitalImport, PresetLoaderOpensVitalFilesInAnyCase)
{
    const auto folder = makeTempFolder ("vital-load");
    const auto file = folder.getChildFile ("Bright Pad.VITAL");
    ASSERT_TRUE (file.replaceWithText (R"({"settings":{"osc_1_on":1}})"));
    Patch p;
    juce::String error;
    ASSERT_TRUE (loadPresetFile (file, p, error)) << error;
    EXPECT_EQ (p.name, "Bright Pad");
    EXPECT_EQ (p.source, "Vital");
    folder.deleteRecursively();
}


TEST (VitalImport, EqPassModesAndFilterEffectBlendsPlayVitalsResponse)
{
    // Gain in dB of the imported units (the rack in order) for a quiet sine.
    const auto toneDb = [] (const Patch& patch, double hz)
    {
        auto rack = cloneFxRack (patch.racks[0]);
        for (auto& node : rack)
            node.unit->prepare (48000.0, 512);
        std::vector<float> left (512), right (512);
        double in = 0, out = 0;
        for (int b = 0; b < 24; ++b)
        {
            for (int i = 0; i < 512; ++i)
                left[(size_t) i] = right[(size_t) i] = 0.05f * (float) std::sin (2.0 * std::numbers::pi * hz * (b * 512 + i) / 48000.0);
            for (float x : left)
                in += b >= 12 ? x * x : 0.0;
            for (auto& node : rack)
                node.unit->process (left.data(), right.data(), 512, fx::FxContext { 48000.0 });
            for (float x : left)
                out += b >= 12 ? x * x : 0.0;
        }
        return 10.0 * std::log10 (out / in);
    };

    // Vital's renders of a saw through each setting against the saw alone, at its harmonics: the
    // EQ's low pass at 105.54 and high pass at 55 (their gain of 4.32 dB unheard), and the filter
    // effect (analog 12 dB, cutoff 71.2, resonance 0.5) between its passes, 1.2 dB lower here as
    // on a chord.
    const juce::String lowPass = R"("eq_on":1,"eq_high_mode":1,"eq_high_cutoff":105.54,"eq_high_gain":4.32,"eq_high_resonance":)";
    const juce::String highPass = R"("eq_on":1,"eq_low_mode":1,"eq_low_cutoff":55,"eq_low_gain":4.32,"eq_low_resonance":)";
    const juce::String blend = R"("filter_fx_on":1,"filter_fx_cutoff":71.2,"filter_fx_resonance":0.5,"filter_fx_blend":)";
    const struct
    {
        juce::String settings;
        std::vector<std::pair<double, double>> response; // Hz, dB
    } cases[] = {
        { lowPass + "0.316", { { 2200, -2.5 }, { 3520, -5.5 }, { 4400, -7.6 }, { 6600, -12.6 } } },
        { lowPass + "0.8", { { 2200, 3.8 }, { 3520, 13.1 }, { 4400, 5.3 }, { 6600, -7.6 } } },
        { highPass + "0.316", { { 220, -4.8 }, { 440, -1.4 }, { 1100, -0.2 } } },
        { highPass + "0.8", { { 220, 10.9 }, { 440, 1.9 }, { 1100, 0.3 } } },
        { blend + "0.46", { { 220, -10.0 }, { 440, -3.7 }, { 660, -7.9 }, { 1100, -14.3 }, { 2200, -21.0 } } },
        { blend + "1.333", { { 220, -13.8 }, { 440, -4.1 }, { 660, -7.0 }, { 1100, -11.6 }, { 2200, -14.7 }, { 4400, -16.4 } } },
        { blend + "1.7", { { 220, -15.6 }, { 440, -4.5 }, { 660, -6.0 }, { 1100, -8.6 }, { 2200, -9.6 }, { 4400, -10.3 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.settings);
        const auto patch = import (c.settings);
        for (const auto& [hz, db] : c.response)
            EXPECT_NEAR (toneDb (patch, hz), db, 1.2) << hz;
    }

    // The pass bands keep their Q through the export; the shelves keep theirs.
    const auto eq = import (lowPass + R"(0.8,"eq_low_resonance":0.9)").racks[0].front().unit;
    EXPECT_EQ (fxValue (eq, "type2"), 2.0f);
    EXPECT_NEAR (fx::EqFx::bandQ (fxValue (eq, "reso2"), false), 0.5 + 15.5 * std::pow (0.8, 6.0), 1.0e-4);
    EXPECT_EQ (fxValue (eq, "reso1"), 60.0f);
    // A blend between the passes is the morph at Vital's equal-power place; a whole one the pass.
    const auto morph = import (blend + "1.333").racks[0].front().unit;
    EXPECT_EQ (fxValue (morph, "type"), (float) filterTypeByName ("L/B/H 12"));
    EXPECT_NEAR (fxValue (morph, "var"), 50.0 * (1.0 + 0.333 / (0.333 + std::sqrt (1.0 - 0.333 * 0.333))), 1.0e-3);
    EXPECT_EQ (fxValue (import (blend + "1.005").racks[0].front().unit, "type"), (float) filterTypeByName ("Band 12"));
    EXPECT_TRUE (import (R"("filter_fx_on":1,"filter_fx_model":2,"filter_fx_style":1,"filter_fx_blend":0.5)").notes.contains (
        "Filter effect: Vital's ladder between its passes played at its level, within 3 dB around its cutoff and brighter above it"));

    // A short decay's Hall below Size 40 says its tail is darker; every Hall, how a held note builds up in it.
    const auto held = [] (const juce::StringArray& notes) { return notes.size() == 1 && notes[0].startsWith ("Reverb: a held note's level through the Hall"); };
    auto wet = import (R"("reverb_on":1,"reverb_dry_wet":1,"reverb_decay_time":-1.38,"reverb_size":0.395)").notes;
    EXPECT_TRUE (wet.contains ("Reverb: Vital's short decay played by a smaller Hall, darker in its tail"));
    wet.removeString ("Reverb: Vital's short decay played by a smaller Hall, darker in its tail");
    EXPECT_TRUE (held (wet));
    EXPECT_TRUE (held (import (R"("reverb_on":1,"reverb_decay_time":1.0)").notes));
}

TEST (VitalImport, ReverbOnNoiseKeepsVitalsLevelAndTop)
{
    // The reverb at size 0.61, decay 1.02 and mix 0.19 on white noise: its wet part is 16 dB
    // below the noise (the plate played it 3 to 4 dB hotter than Vital) and keeps the band above
    // 10 kHz within 15 dB of its whole (the plate's was 19 dB below).
    const auto patch = import (R"("reverb_on":1,"reverb_size":0.61,"reverb_decay_time":1.02,"reverb_dry_wet":0.19)");
    ASSERT_EQ (patch.racks[0].size(), 1u);
    constexpr double rate = 48000.0;
    constexpr int block = 512, blocks = 376; // 4 s
    const auto run = [&] (float wet) {
        auto unit = cloneFxRack (patch.racks[0]).front().unit;
        if (wet >= 0.0f)
            setFxParamByName (*unit, "wet", wet);
        unit->prepare (rate, block);
        juce::Random random (71);
        std::vector<float> out;
        std::vector<float> l (block), r (block);
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < block; ++i)
                l[(size_t) i] = r[(size_t) i] = random.nextFloat() - 0.5f;
            unit->process (l.data(), r.data(), block, fx::FxContext { rate });
            out.insert (out.end(), l.begin(), l.end());
        }
        return out;
    };
    // The wet part: the output less the dry part, which the unit at mix 0 plays at the dry gain 1.
    const auto mixed = run (-1.0f), dry = run (0.0f);
    float dryGain = 0, wetGain = 0;
    fx::mixLawGains (0, 0.01f * fxValue (patch.racks[0].front().unit, "wet"), dryGain, wetGain);
    std::vector<float> wet (mixed.size());
    for (size_t i = 0; i < wet.size(); ++i)
        wet[i] = mixed[i] - dry[i] * dryGain;

    constexpr int order = 12, size = 1 << order;
    dsp::RealFft fft (order);
    std::vector<float> frame (size);
    std::vector<std::complex<float>> bins (size / 2 + 1);
    double total = 0, top = 0;
    for (size_t start = wet.size() / 2; start + size <= wet.size(); start += size)
    {
        std::copy_n (wet.begin() + (std::ptrdiff_t) start, size, frame.begin());
        fft.forward (frame.data(), bins.data());
        for (size_t k = 1; k < bins.size(); ++k)
        {
            total += std::norm (bins[k]);
            if ((double) k * rate / size >= 10000.0)
                top += std::norm (bins[k]);
        }
    }
    double wetPower = 0;
    for (size_t i = wet.size() / 2; i < wet.size(); ++i)
        wetPower += (double) wet[i] * wet[i];
    const double noisePower = 1.0 / 12.0 * (double) (wet.size() - wet.size() / 2);
    EXPECT_NEAR (10.0 * std::log10 (wetPower / noisePower), -15.8, 1.0);
    EXPECT_GT (10.0 * std::log10 (top / total), -15.0);
}

} // namespace vitalImportTests

/*
 * Times the conversion between Vital presets and patches in both directions, from single steps
 * (wavetable rebuild, skew and morph bakes, envelope fits, route export) up to whole documents.
 * Inputs are built in memory as juce::var trees: import benchmarks turn them into JSON text first,
 * while most export benchmarks take a patch made in code or imported from such a document. Two
 * shared loops, exportDocument and importDocument, time the larger cases, and their callers
 * prepare the input before the loop starts. The last benchmark exports the whole factory library
 * and prints a table of times per sound.
 */
#include "convert/vital/VitalExport.h"
#include "convert/vital/VitalFilters.h"
#include "convert/vital/VitalImport.h"
#include "convert/vital/VitalModifiers.h"
#include "convert/vital/VitalWarps.h"
#include "convert/vital/VitalWavetable.h"
#include "engine/EngineConfig.h"
#include "engine/sample/SampleImport.h"
#include "factory/FactoryLibrary.h"
#include "factory/PatchKit.h"
#include "fx/FxFactory.h"
#include "model/SafeJson.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace vitalBench
{

namespace
{

// The returned var holds a counted reference to the new object, which is freed with its last var.
// Copies of the var share that object, so a change through one shows in the others.
juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : properties)
        o->setProperty (key, value);
    return juce::var (o);
}

// Gives one 2,048-sample frame holding `harmonic` whole sine cycles, as Base64 of 32-bit floats.
// memcpy takes each float's bit pattern unchanged, and writeInt stores it with the low byte first
// on any host, so a frame is 8,192 bytes before encoding.
juce::String framesBase64 (int harmonic)
{
    juce::MemoryOutputStream out;
    for (int i = 0; i < 2048; ++i)
    {
        const float s = (float) std::sin (6.283185307179586 * harmonic * i / 2048.0);
        std::uint32_t bits;
        std::memcpy (&bits, &s, 4);
        out.writeInt ((int) bits);
    }
    return juce::Base64::toBase64 (out.getData(), out.getDataSize());
}

/** Four groups, each a spectrally mixed wave source of three keyframes and three modifiers. */
juce::var complexWavetable()
{
    juce::Array<juce::var> groups;
    for (int g = 0; g < 4; ++g)
    {
        // Keyframes sit at positions 0, 128 and 256, and each holds a different harmonic, 1 + g +
        // 3k: group 0 uses 1, 4 and 7, group 3 uses 4, 7 and 10. Interpolation between keyframes
        // therefore has to blend unlike spectra.
        juce::Array<juce::var> keyframes;
        for (int k = 0; k < 3; ++k)
            keyframes.add (makeObject ({ { "position", k * 128 }, { "wave_data", framesBase64 (1 + g + 3 * k) } }));
        juce::Array<juce::var> components;
        components.add (makeObject ({ { "type", "Wave Source" }, { "interpolation", 1 }, { "keyframes", keyframes } }));
        components.add (makeObject ({ { "type", "Phase Shift" }, { "style", 2 },
                                      { "keyframes", juce::Array<juce::var> { makeObject ({ { "phase", 0.3 } }) } } }));
        components.add (makeObject ({ { "type", "Frequency Filter" },
                                      { "keyframes", juce::Array<juce::var> { makeObject ({ { "position", 0 }, { "cutoff", 2 } }),
                                                                              makeObject ({ { "position", 256 }, { "cutoff", 8 } }) } } }));
        components.add (makeObject ({ { "type", "Wave Warp" },
                                      { "keyframes", juce::Array<juce::var> { makeObject ({ { "horizontal_power", 2 } }) } } }));
        groups.add (makeObject ({ { "components", components } }));
    }
    return makeObject ({ { "groups", groups } });
}

void BM_VitalRebuildComplexWavetable (benchmark::State& state)
{
    const auto wavetable = complexWavetable();
    for (auto _ : state)
    {
        // The notes are made anew in each pass, so the list does not grow with the number of
        // iterations.
        juce::StringArray notes;
        benchmark::DoNotOptimize (nemra::rebuildVitalWavetable (wavetable, notes, "Osc A"));
    }
}
BENCHMARK (BM_VitalRebuildComplexWavetable)->Unit (benchmark::kMillisecond);

void BM_VitalSkewBake (benchmark::State& state)
{
    juce::StringArray notes;
    const auto table = nemra::rebuildVitalWavetable (complexWavetable(), notes, "Osc A");
    for (auto _ : state)
    {
        // The bake works on its argument, so each pass takes a fresh copy and starts from the
        // unskewed table. The copy is part of the measured time.
        auto copy = table;
        nemra::bakeVitalSkew (copy, 0.7);
        benchmark::DoNotOptimize (copy);
    }
}
BENCHMARK (BM_VitalSkewBake)->Unit (benchmark::kMillisecond);

void BM_VitalSpectralMorphSweep (benchmark::State& state)
{
    // 256 frames of 2,048 samples. The index modulo 2,048 restarts the phase at each frame, so
    // every frame holds the same single sine cycle.
    std::vector<float> frames (256 * 2048);
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = (float) std::sin (6.283185307179586 * (double) (i % 2048) / 2048.0);
    const auto table = nemra::dsp::makeWavetableFromAudio (frames.data(), (int) frames.size(), 2048, 0, "Sine");
    for (auto _ : state)
    {
        auto copy = table;
        benchmark::DoNotOptimize (nemra::bakeVitalSpectralMorph (copy, 4, 0.6, true));
    }
}
BENCHMARK (BM_VitalSpectralMorphSweep)->Unit (benchmark::kMillisecond);

void BM_VitalEnvelopePowerFit (benchmark::State& state)
{
    for (auto _ : state)
    {
        // One iteration makes all three fits, so the reported time is their sum and not the time
        // of one.
        benchmark::DoNotOptimize (nemra::fitVitalEnvelopePower (0.4, 0, 62));
        benchmark::DoNotOptimize (nemra::fitVitalEnvelopePower (0.4, 1, 30));
        benchmark::DoNotOptimize (nemra::fitVitalEnvelopePower (0.4, 2, 45));
    }
}
BENCHMARK (BM_VitalEnvelopePowerFit)->Unit (benchmark::kMillisecond);

} // namespace

namespace
{

void BM_VitalImportThreeComplexWavetables (benchmark::State& state)
{
    // This raw pointer has no owner until juce::var (settings) wraps it below. The object must be
    // on the heap, because the var deletes it when the last reference goes.
    auto* settings = new juce::DynamicObject();
    juce::Array<juce::var> wavetables;
    for (int k = 1; k <= 3; ++k)
    {
        settings->setProperty ("osc_" + juce::String (k) + "_on", 1);
        wavetables.add (complexWavetable());
    }
    settings->setProperty ("wavetables", wavetables);
    // The text is made once, outside the loop, while parsing it is part of each timed import. The
    // document carries three separate copies of the complex wavetable, one for each oscillator
    // switched on.
    const auto text = juce::JSON::toString (makeObject ({ { "settings", juce::var (settings) } }), true);

    for (auto _ : state)
    {
        nemra::Patch patch;
        juce::String error;
        benchmark::DoNotOptimize (nemra::importVitalJson (text, "Bench", patch, error));
    }
}
BENCHMARK (BM_VitalImportThreeComplexWavetables)->Unit (benchmark::kMillisecond);

} // namespace

namespace
{

/** The init sound with FM4, Physical and FM4 oscillators and two effects Vital lacks. */
nemra::Patch convertedOscillatorSound()
{
    using nemra::ModuleType;
    auto patch = nemra::makeInitPatch();
    const float kinds[] = { 7.0f, 5.0f, 7.0f };
    for (int i = 0; i < 3; ++i)
    {
        // patchParam hands back a reference into the patch, so assigning to it sets the value
        // there.
        nemra::patchParam (patch, ModuleType::osc, i, "enable") = 1.0f;
        nemra::patchParam (patch, ModuleType::osc, i, "type") = kinds[i];
    }
    for (const auto kind : { nemra::FxType::Bode, nemra::FxType::Tape })
        patch.racks[0].push_back ({ nemra::fx::createFx (kind, nemra::fx::nextFxId()), {} });
    return patch;
}

void BM_VitalExportConvertedOscillators (benchmark::State& state)
{
    const auto patch = convertedOscillatorSound();
    for (auto _ : state)
    {
        juce::StringArray notes;
        benchmark::DoNotOptimize (nemra::vitalPresetDocument (patch, notes));
    }
}
BENCHMARK (BM_VitalExportConvertedOscillators)->Unit (benchmark::kMillisecond)->UseRealTime();

void BM_VitalExportAmountSearch64Routes (benchmark::State& state)
{
    using nemra::ModuleType;
    auto patch = nemra::makeInitPatch();
    const char* const ids[] = { "pan", "fine", "level", "wtPos" };
    // Sources repeat every 8 routes and destinations every 12, so there are 24 different pairs:
    // routes 0 and 24 join the same source to the same parameter, with amounts 5 and 29. Even
    // routes get 5 to 67, odd ones -6 to -68. Every third route is bipolar, and as r % 3 also
    // picks the oscillator, those all go to the first one.
    for (int r = 0; r < 64; ++r)
    {
        auto& slot = patch.modSlots[(size_t) r];
        slot.source = (nemra::ModSource) (nemra::modsrc::lfo1 + r % 8);
        slot.dest = nemra::paramRegistry().valueIndex (ModuleType::osc, r % 3, nemra::paramIndexInModule (ModuleType::osc, ids[r % 4]));
        nemra::patchParam (patch, ModuleType::mod, r, "amount") = (float) (r % 2 == 0 ? 5 + r : -5 - r);
        nemra::patchParam (patch, ModuleType::mod, r, "bipolar") = (float) (r % 3 == 0);
    }

    juce::StringArray notes;
    nemra::VitalExport ex (patch, notes);
    // The settings have to hold Vital's defaults before the routes are exported, as a whole
    // document would. Filling them here keeps that work out of the loop.
    ex.settings = new juce::DynamicObject();
    for (const auto& [key, number] : nemra::vitalDefaultSettings())
        ex.settings->setProperty (juce::Identifier (key), number);
    for (auto _ : state)
    {
        // Empties the list left by the pass before, so each pass again writes its routes from the
        // start. The settings and notes are not reset here.
        ex.modulations.clearQuick();
        nemra::exportVitalRoutes (ex);
        benchmark::DoNotOptimize (ex.modulations.size());
    }
}
BENCHMARK (BM_VitalExportAmountSearch64Routes)->Unit (benchmark::kMillisecond);

/** Init as a Vital document with the three oscillators and the sample on, and these routes
    {source, destination, amount, drawn}: drawn routes rise to the top by a fifth of their source
    along a smooth line of power 3, as Vital stores such a mapping. */
struct BenchRoute
{
    // Only the pointer is kept, so the text must outlive the route; the callers pass string
    // literals. The destination is a juce::String because some names are put together at run time,
    // such as "modulation_4_amount".
    const char* source;
    juce::String destination;
    double amount;
    bool drawn;
};

// Exports the init patch to a Vital document, edits that document, and imports it again, so the
// routes reach the patch through the same importer as a real preset.
nemra::Patch importedRoutes (const std::vector<BenchRoute>& routes)
{
    juce::StringArray notes;
    auto document = nemra::vitalPresetDocument (nemra::makeInitPatch(), notes);
    // This points at the object inside the document, so the properties set through it below change
    // the document itself.
    auto* settings = document["settings"].getDynamicObject();
    for (const char* key : { "osc_2_on", "osc_3_on", "sample_on" })
        settings->setProperty (key, 1.0);
    settings->setProperty ("osc_1_level", 0.6);
    juce::Array<juce::var> modulations;
    for (const auto& route : routes)
    {
        auto entry = makeObject ({ { "source", route.source }, { "destination", route.destination } });
        // The points are x, y pairs: (0, 1), (0.204, 0) and (1, 0). With y 0 as the top, the line
        // climbs until x 0.204 and then stays there. Routes that are not drawn get no line_mapping
        // at all.
        if (route.drawn)
            entry.getDynamicObject()->setProperty (
                "line_mapping", makeObject ({ { "name", "Drawn" }, { "num_points", 3 },
                                              { "points", juce::Array<juce::var> { 0.0, 1.0, 0.204, 0.0, 1.0, 0.0 } },
                                              { "powers", juce::Array<juce::var> { 3.0, 3.0, 3.0 } }, { "smooth", true } }));
        modulations.add (entry);
        // The size is read after the entry was added, so numbers start at 1: the first route's
        // amount is stored as modulation_1_amount. The amount lives in the settings and not in the
        // route's entry, and the number is what ties the two together.
        settings->setProperty ("modulation_" + juce::String (modulations.size()) + "_amount", route.amount);
    }
    settings->setProperty ("modulations", modulations);
    nemra::Patch patch;
    juce::String error;
    nemra::importVitalJson (juce::JSON::toString (document, true), "Bench", patch, error);
    return patch;
}

// The patch comes in finished, so only the export is timed. A caller's importedRoutes call runs as
// an argument, before the loop begins.
void exportDocument (benchmark::State& state, const nemra::Patch& patch)
{
    for (auto _ : state)
    {
        juce::StringArray notes;
        benchmark::DoNotOptimize (nemra::vitalPresetDocument (patch, notes));
    }
}

/** Four sources on each of the four levels, drawn: a search for the amount held within each
    route's reach once walked a float at a time here. */
void BM_VitalExportSixteenDrawnLevelRoutes (benchmark::State& state)
{
    std::vector<BenchRoute> routes;
    for (const char* level : { "osc_1_level", "osc_2_level", "osc_3_level", "sample_level" })
        for (const char* source : { "env_2", "lfo_1", "lfo_2", "env_3" })
            routes.push_back ({ source, level, -0.63, true });
    exportDocument (state, importedRoutes (routes));
}
BENCHMARK (BM_VitalExportSixteenDrawnLevelRoutes)->Unit (benchmark::kMillisecond)->UseRealTime();

/** Vital's 64 routes: drawn and plain, across levels, pitches, the cutoffs and resonances,
    envelope times and LFO rates, with sources on a quarter of the amounts. */
void BM_VitalExport64Routes (benchmark::State& state)
{
    const char* const destinations[] = { "osc_1_level", "osc_2_tune", "filter_1_cutoff", "filter_1_resonance", "env_2_decay",
                                         "osc_3_pan", "sample_level", "lfo_3_tempo", "osc_1_wave_frame", "env_3_sustain",
                                         "osc_2_unison_blend", "macro_control_4" };
    const char* const sources[] = { "env_2", "lfo_1", "lfo_2", "env_3", "velocity", "note", "mod_wheel", "random_1" };
    std::vector<BenchRoute> routes;
    // Amounts alternate in sign and run from 0.1 to 0.7 in size: route 0 gets 0.1, route 13 gets
    // -0.7. Every third route is drawn, which makes 16 of the 48.
    for (int r = 0; r < 48; ++r)
        routes.push_back ({ sources[r % 8], destinations[r % 12], (r % 2 == 0 ? 0.1 : -0.1) * (1 + r % 7), r % 3 == 0 });
    // These become routes 49 to 64. Their targets are amounts 1, 4, 7 up to 46, which are just the
    // drawn routes of the loop above, since number 3r + 1 belongs to index 3r. Changing either
    // step would break that match.
    for (int r = 0; r < 16; ++r)
        routes.push_back ({ sources[(r + 3) % 8], "modulation_" + juce::String (3 * r + 1) + "_amount", 0.2, false });
    exportDocument (state, importedRoutes (routes));
}
BENCHMARK (BM_VitalExport64Routes)->Unit (benchmark::kMillisecond)->UseRealTime();

} // namespace

namespace
{

/** A Vital document of `routes` routes (64 at most), each on its own source and destination and
    drawn along a mapping of `points` points all at x 0.5, with the oscillators, the sample and
    the filters on and nothing else set. */
juce::String stackedMappingDocument (int routes, int points)
{
    auto* settings = new juce::DynamicObject();
    for (const char* key : { "osc_1_on", "osc_2_on", "osc_3_on", "sample_on", "filter_1_on", "filter_2_on" })
        settings->setProperty (key, 1.0);

    juce::Array<juce::var> xy, powers;
    // Each point adds two numbers to xy but one to powers, so xy ends up twice as long. The y
    // values alternate between 0 and 1 at the same x, which makes every segment vertical.
    for (int i = 0; i < points; ++i)
    {
        xy.add (0.5);
        xy.add (i % 2 == 0 ? 0.0 : 1.0);
        powers.add (0.0);
    }
    // All routes refer to this one object in memory, but the JSON text writes it out for each of
    // them. With 64 routes of 30,000 points the text holds 1,920,000 points.
    const auto mapping = makeObject ({ { "name", "Stacked" }, { "num_points", points }, { "points", xy }, { "powers", powers }, { "smooth", false } });

    const char* const sources[] = { "lfo_1", "lfo_2", "lfo_3", "lfo_4", "env_2", "env_3", "velocity", "mod_wheel" };
    const char* const destinations[] = { "filter_1_cutoff", "filter_2_cutoff", "osc_1_level", "osc_2_level",
                                         "osc_3_level",     "osc_1_tune",      "filter_1_resonance", "sample_level" };
    juce::Array<juce::var> modulations;
    for (int r = 0; r < routes; ++r)
    {
        // The source changes with each route and the destination after every eighth: routes 0 to 7
        // go to filter_1_cutoff, route 63 joins mod_wheel to sample_level. A 65th route would
        // repeat the first pair, hence the limit of 64.
        modulations.add (makeObject ({ { "source", sources[r % 8] }, { "destination", destinations[r / 8 % 8] }, { "line_mapping", mapping } }));
        settings->setProperty ("modulation_" + juce::String (r + 1) + "_amount", r % 2 == 0 ? 0.4 : -0.3);
    }
    settings->setProperty ("modulations", modulations);
    return juce::JSON::toString (makeObject ({ { "settings", juce::var (settings) } }), true);
}

/** Counters: the file's size, and the time of reading its JSON alone (the floor of the import). */
void importDocument (benchmark::State& state, const juce::String& text)
{
    for (auto _ : state)
    {
        nemra::Patch patch;
        juce::String error;
        benchmark::DoNotOptimize (nemra::importVitalJson (text, "Bench", patch, error));
    }

    // The parse is measured once, after the loop, with its own clock, so it adds nothing to the
    // benchmark's time. It is a single sample and varies more than the averaged import.
    const auto start = std::chrono::steady_clock::now();
    juce::var parsed;
    nemra::parseJsonSafely (text, parsed);
    state.counters["json_ms"] = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    state.counters["file_kb"] = (double) text.getNumBytesAsUTF8() / 1024.0;
}

/** A drawn mapping's points stacked at one x once cost the import a walk over the stack per
    lookup (seconds for one such route). */
void BM_VitalImportOneRouteOf25000StackedPoints (benchmark::State& state)
{
    importDocument (state, stackedMappingDocument (1, 25000));
}
BENCHMARK (BM_VitalImportOneRouteOf25000StackedPoints)->Unit (benchmark::kMillisecond)->UseRealTime();

void BM_VitalImport64RoutesOf30000StackedPoints (benchmark::State& state)
{
    importDocument (state, stackedMappingDocument (64, 30000));
}
BENCHMARK (BM_VitalImport64RoutesOf30000StackedPoints)->Unit (benchmark::kMillisecond)->UseRealTime();

} // namespace

namespace
{

/** Every factory sound saved for Vital, as the editor saves it: each sound's time is the best of
    three documents (the run's first also builds the engine's shared tables), printed slowest
    first. Counters: the mean and the worst in ms, and the sounds that take longer than 250 ms. */
void BM_VitalExportFactory (benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    constexpr int kTries = 3;
    // The counter name over_250ms repeats this number as text, so the two have to change together.
    constexpr double kTargetMs = 250.0;
    const auto library = nemra::buildFactoryLibrary();
    std::vector<std::pair<double, juce::String>> times; // ms, sound
    for (auto _ : state)
    {
        // Should the benchmark run more than one iteration, only the last one's times are kept,
        // and each sound is still listed once.
        times.clear();
        for (const auto& preset : library)
        {
            double best = 0.0;
            for (int i = 0; i < kTries; ++i)
            {
                juce::StringArray notes;
                const auto start = Clock::now();
                benchmark::DoNotOptimize (nemra::vitalPresetDocument (preset.patch, notes));
                const double ms = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
                // The first try sets the value outright, because the starting 0.0 would win every
                // comparison with std::min.
                best = i == 0 ? ms : std::min (best, ms);
            }
            times.emplace_back (best, preset.name);
        }
    }

    // The order matters beyond the printout: worst_ms and the label below read the front entry as
    // the slowest.
    std::sort (times.begin(), times.end(), [] (const auto& a, const auto& b) { return a.first > b.first; });
    std::printf ("\nVital export of the factory library: ms per sound, best of %d, slowest first\n", kTries);
    double sum = 0.0;
    int over = 0;
    for (size_t i = 0; i < times.size(); ++i)
    {
        std::printf ("%4zu  %7.1f  %s\n", i + 1, times[i].first, times[i].second.toRawUTF8());
        sum += times[i].first;
        // The limit itself still passes: 250.0 ms is not counted, anything above it is.
        over += times[i].first > kTargetMs ? 1 : 0;
    }
    std::printf ("\n");
    // Pushes the table out now, so that it does not wait in the buffer while the run goes on.
    std::fflush (stdout);

    state.counters["sounds"] = (double) times.size();
    // An empty library would divide by zero here and read the front of an empty vector below, so
    // both counters fall back to 0.
    state.counters["mean_ms"] = times.empty() ? 0.0 : sum / (double) times.size();
    state.counters["worst_ms"] = times.empty() ? 0.0 : times.front().first;
    state.counters["over_250ms"] = over;
    if (! times.empty())
        state.SetLabel ("worst: " + times.front().second.toStdString());
}
// One iteration is enough for a best-of-three figure, since the loop body already exports each
// sound three times.
BENCHMARK (BM_VitalExportFactory)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();

} // namespace

} // namespace vitalBench

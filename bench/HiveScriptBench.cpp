/*
 * Times the wavetable script runner in three ways: a heavy script run directly, a similar script
 * reached through a Hive preset import, and a table of small scripts that each repeat one kind of
 * work. The table's runs pass a budget to the runner and set the time taken against the units
 * drawn from it; the direct run passes none. The import and the table need files on disk, which
 * are written to the temporary folder before the timed loop starts.
 */
#include "convert/hive/HiveImport.h"
#include "convert/hive/UhmScript.h"
#include "model/Patch.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

namespace hiveScriptBench
{

namespace
{

// A heavy wavetable script: 256 frames, three filtered waves, a spectrum and a spectral blend.
void BM_UhmScript256FramesFiltered(benchmark::State& state)
{
    const juce::String script =
        "NumFrames=256\n"
        "Seed=3\n"
        "Wave \"lowpass(2*phase - 1, 0.2 + 0.8*table, 0.5)\"\n"
        "Wave blend=add \"0.5 * bandpass(rand*2 - 1, table, 0.7)\"\n"
        "Wave target=aux1 \"highpass(sin(2*pi*phase*(1 + 7*table)), 0.5, 0.2)\"\n"
        "Spectrum blend=multiply \"1 / (1 + index * table)\"\n"
        "Interpolate start=0 end=255 type=spectral\n"
        "Normalize base=all\n";

    for (auto _ : state)
    {
        // The output starts empty in each iteration, so growing it is part of the measured time.
        std::vector<float> frames;
        int count = 0;
        juce::String error;
        // The folder is left empty because this script has no import line that would need one.
        const bool ok = nemra::runUhmScript(script, {}, frames, count, error, 0);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(frames.data());
    }
}
BENCHMARK(BM_UhmScript256FramesFiltered)->Unit(benchmark::kMillisecond);

} // namespace

namespace
{

// Builds the text form of a 640-byte block: 16 header bytes, then the name padded with zeros. Each
// byte becomes two letters from 'a' to 'p', high half first, so 'H' (0x48) turns into "ei". The
// result is "$$$$640?!", 1280 letters and a closing "=".
juce::String nameChunkBlock (const std::string& name)
{
    std::vector<std::uint8_t> b = { 'c', 'b', 'M', 'A', 0x70, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    // The name field has a fixed width: a name longer than 624 bytes is cut, and one of exactly
    // 624 has no zero after it.
    for (int i = 0; i < 624; ++i)
        b.push_back (i < (int) name.size() ? (std::uint8_t) name[(size_t) i] : 0);
    juce::String data;
    for (const auto x : b)
        data << juce::String::charToString ((juce::juce_wchar) ('a' + (x >> 4)))
             << juce::String::charToString ((juce::juce_wchar) ('a' + (x & 15)));
    return "$$$$" + juce::String ((int) b.size()) + "?!" + data + "=";
}

// Importing a preset whose first oscillator names a heavy wavetable script.
void BM_HiveImportWithHeavyScript(benchmark::State& state)
{
    // An unused name is picked, so the recursive delete at the end removes only what this run
    // wrote.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("hive-bench", "", false);
    folder.createDirectory();
    folder.getChildFile ("Heavy.uhm").replaceWithText (
        "NumFrames=256\n"
        "Wave \"lowpass(2*phase - 1, 0.2 + 0.8*table, 0.5)\"\n"
        "Wave blend=add \"0.5 * bandpass(rand*2 - 1, table, 0.7)\"\n"
        "Spectrum blend=multiply \"1 / (1 + index * table)\"\n"
        "Interpolate start=0 end=255 type=spectral\n");

    // The name in the block has to match the script file written above, and the block comes last,
    // after the section line that introduces it.
    const auto text = "#AM=Hive\n#cm=Osc1\nWave=12\nWt2Dn=4\nWt2Dp=50\n#cm=Filter1\nType=1\nRes=40\n"
                      "#cm=LFO1\nSync=4\n// Section for ugly compressed binary Data\n" + nameChunkBlock ("Heavy.uhm");

    for (auto _ : state)
    {
        nemra::Patch patch;
        juce::String error;
        const bool ok = nemra::importHiveText (text, "Bench", folder, patch, error);
        benchmark::DoNotOptimize(ok);
    }
    // Deleted only after the loop, since each iteration imports from this folder again.
    folder.deleteRecursively();
}
BENCHMARK(BM_HiveImportWithHeavyScript)->Unit(benchmark::kMillisecond);

} // namespace


namespace
{

// Calibration of the wavetable load's work units: each case runs a script that spends mostly
// one kind of work and reports nanoseconds per unit spent ("ns/unit"). Every case should stay
// at or under about 1, so that the budget's units never undercount the time they stand for.
juce::File calibrationFolder()
{
    // The static runs the lambda on the first call only; later cases reuse the same files. The
    // folder has a fixed name and stays on disk, so the next run writes over what it finds there.
    static const juce::File folder = []
    {
        const auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("uhm-calibration");
        f.createDirectory();
        f.getChildFile ("Tiny.uhm").replaceWithText ("numframes=256\nwave \"sin(2*pi*phase)\"");
        f.getChildFile ("Empty.uhm").replaceWithText ("numframes=1");

        // 256 stretches of 2048 samples, 524,288 in all, or about 11.9 seconds at 44.1 kHz.
        juce::AudioBuffer<float> audio (1, 256 * 2048);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (0, i, (float) std::sin (i * 0.01));
        juce::WavAudioFormat wav;
        auto* stream = new juce::FileOutputStream (f.getChildFile ("Frames.wav"));
        // JUCE opens an existing file for appending, so a file left by an earlier run must be
        // rewound and cut, or the new WAV data would land behind the old.
        stream->setPosition (0);
        stream->truncate();
        // A writer that was created owns the stream and deletes it; if none was created the stream
        // is still ours, hence the delete in the other branch. The writer is destroyed at the end
        // of this statement, which completes the file before the folder is returned.
        if (std::unique_ptr<juce::AudioFormatWriter> writer { wav.createWriterFor (stream, 44100.0, 1, 16, {}, 0) })
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        else
            delete stream;
        return f;
    }();
    return folder;
}

// One row of the calibration table: the label shown beside the result and the script to run.
struct CalibrationCase
{
    const char* name;
    juce::String script;
};

// Adds no line breaks of its own: a text ending in "\n" gives that many commands, while one
// without, such as "a=1 ", builds a single long line.
juce::String lines (const char* line, int count)
{
    return juce::String::repeatedString (line, count);
}

const std::vector<CalibrationCase>& calibrationCases()
{
    // The position in this list is the benchmark's argument, so the 33 entries are numbered 0 to
    // 32. Repeat counts differ widely, from 3 for the formulas with many functions to 200,000 for
    // blank lines.
    static const std::vector<CalibrationCase> cases {
        { "run (empty script)", "" },
        { "blank lines", lines ("\n", 200'000) },
        { "unknown commands", lines ("foo\n", 100'000) },
        { "many options", "envelope " + lines ("a=1 ", 100'000) },
        { "envelopes", lines ("envelope curve=exp l0=0 l1=1 l2=0.5 t1=0.1 t2=0.3 l3=0 t3=0.6\n", 10'000) },
        { "long formula text", "wave end=-1 \"" + lines ("1+", 1'000) + "1\"" },
        { "seed", lines ("seed=7\n", 2'000) },
        { "empty wave", lines ("wave start=300 end=400 \"sin(x)\"\n", 20'000) },
        { "empty spectrum", lines ("spectrum start=300 end=400 \"0\"\n", 20'000) },
        { "empty spectral interpolate", lines ("interpolate start=0 end=1 type=spectral\n", 20'000) },
        { "empty move", lines ("move to=300\n", 20'000) },
        { "wave constant", lines ("wave \"0\"\n", 20) },
        { "wave arithmetic", lines ("wave \"x*0.5 + phase - table/3 + y - yz*2 + frame\"\n", 10) },
        { "wave sin", lines ("wave \"sin(x + 1)\"\n", 10) },
        { "wave pow", lines ("wave \"pow(1.0001, x*1000) + x^0.37 + x % 0.3\"\n", 10) },
        { "wave fac", lines ("wave \"fac(phase*170) + fac(x*30)\"\n", 10) },
        { "wave hyperbolic", lines ("wave \"sinh(x*700) + cosh(x) + tanh(x) + atan2(x, 0.3)\"\n", 5) },
        { "wave transcendental", lines ("wave \"exp(x) + ln(phase) + log10(table + 1) + lin_db(x) + db_lin(x) + sqrt(phase)\"\n", 3) },
        { "wave filters", lines ("wave \"lowpass(x, table, 0.5) + bandpass(x, phase, 0.7) + highpass(x, 0.3, 0.9)\"\n", 3) },
        { "wave random", lines ("wave \"rand + rands + randf\"\n", 10) },
        { "wave envelope", "envelope l0=0 l1=1 l2=0.5 l3=1 l4=0 l5=1 l6=0 l7=1 l8=0 t1=0.1 t2=0.1 t3=0.1 t4=0.1 t5=0.1 t6=0.1 t7=0.1 t8=0.1 curve=log\n"
                           + lines ("wave \"env(phase) + env(table)\"\n", 10) },
        { "wave buffer reads", lines ("wave \"main_fp(frame + 3, phase*1.5) + aux1_fi(frame, index*3) + main + aux2\"\n", 10) },
        { "spectrum", lines ("spectrum \"1/(index + 1)\"\n", 10) },
        { "phase", lines ("phase \"x + 0.1\"\n", 10) },
        { "normalize", lines ("normalize\n", 100) },
        { "normalize shared", lines ("normalize base=all metric=average\n", 100) },
        { "move", lines ("move start=0 end=255 to=0 blend=add\n", 100) },
        { "interpolate", lines ("interpolate start=0 end=255\n", 100) },
        { "interpolate switch", lines ("interpolate start=0 end=255 type=switch\n", 100) },
        { "interpolate spectral", lines ("interpolate start=0 end=255 type=spectral\n", 5) },
        { "import script", lines ("import \"Empty.uhm\"\n", 50) },
        { "import frames", lines ("import \"Tiny.uhm\" blend=add\n", 20) },
        { "import audio", lines ("import \"Frames.wav\"\n", 5) },
    };
    return cases;
}

void BM_UhmWorkUnit (benchmark::State& state)
{
    const auto& c = calibrationCases()[(size_t) state.range (0)];
    // Fetched before the loop, so that writing the files on the first call is not timed.
    const auto folder = calibrationFolder();
    state.SetLabel (c.name);

    std::int64_t spent = 0;
    for (auto _ : state)
    {
        // A new budget per iteration, so that the count below covers one run and not the sum of
        // them.
        nemra::UhmBudget budget;
        budget.root = folder;
        std::vector<float> frames;
        int count = 0;
        juce::String error;
        const bool ok = nemra::runUhmScript (c.script, folder, frames, count, error, 0, &budget);
        if (! ok)
            state.SkipWithError (error.toRawUTF8());
        // Overwritten and not added up, because the counter below multiplies by the number of
        // iterations itself.
        spent = nemra::kUhmWorkBudget - budget.work;
        benchmark::DoNotOptimize (frames.data());
    }
    state.counters["units"] = (double) spent;
    // The rate is units times 1e-9 per second, which is units per nanosecond; inverting it gives
    // nanoseconds per unit. For example, 2,000,000 units in 1 ms give 0.002 / 0.001 = 2, shown as
    // 0.5 ns/unit.
    state.counters["ns/unit"] = benchmark::Counter ((double) spent * 1e-9,
                                                    benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// Both ends of the range are included, so this must follow the table: a 34th case needs an upper
// end of 33, and a shorter table a lower one, as the index is not checked.
BENCHMARK (BM_UhmWorkUnit)->DenseRange (0, 32)->Unit (benchmark::kMillisecond);

} // namespace

} // namespace hiveScriptBench

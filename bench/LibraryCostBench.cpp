// The cost of real sounds: every factory preset and one imported sound of each format, each
// rendered with sixteen held notes at polyphony 16, as the rendering thread's CPU time per second
// of audio (1.0 is one core).

#include "bench/LibraryCost.h"

#include "convert/hive/HiveExport.h"
#include "convert/hive/HiveImport.h"
#include "convert/serum2/SerumExport.h"
#include "convert/serum2/SerumImport.h"
#include "convert/spire/SpireImport.h"
#include "convert/vital/VitalImport.h"
#include "engine/OfflineRender.h"
#include "engine/dsp/DspHelpers.h"
#include "engine/sample/MultiSampleInstrument.h"
#include "factory/FactoryLibrary.h"
#include "factory/FactoryRecipes.h"
#include "factory/PatchKit.h"
#include "tests/TestSupport.h"
#include "tests/TestWavFiles.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace libraryCostBench
{

using namespace libraryCost;

namespace
{

// Counts only the calling thread, so other programs do not inflate it, but work done on another
// thread would not show up either. Only the difference between two readings has a meaning.
double threadCpuSeconds()
{
    timespec t {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

// mkdtemp replaces the six X's in place and creates the folder, which is why the path is kept in a
// modifiable string. An empty File is returned when it fails.
juce::File scratchFolder()
{
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("nemra-cost-bench-XXXXXX").getFullPathName().toStdString();
    return ::mkdtemp (pattern.data()) != nullptr ? juce::File (pattern) : juce::File();
}

// Looks a pad up by its exact name and moves its patch out, which is fine because the list is
// local. A name that is not found gives the init patch and no error, so renaming the preset
// changes what gets measured.
nemra::Patch padPreset (const char* name)
{
    nemra::FactoryLibrary pads;
    nemra::recipes::addPadPresets (pads);
    for (auto& entry : pads)
        if (entry.name == name)
            return std::move (entry.patch);
    return nemra::makeInitPatch();
}

/** A keys sound as Vital stores it: a wavetable oscillator with 12 unison voices, a spectral
    morph and a distortion warp, the sample oscillator, both filters on the ladder, distortion
    and reverb. */
const char* const kVitalKeys = R"({"settings":{
    "osc_1_on":1, "osc_1_level":0.7, "osc_1_unison_voices":12, "osc_1_unison_detune":3.5,
    "osc_1_spectral_morph_type":5, "osc_1_spectral_morph_amount":0.4,
    "osc_1_distortion_type":4, "osc_1_distortion_amount":0.6, "osc_1_wave_frame":40,
    "sample_on":1, "sample_level":0.4,
    "filter_1_on":1, "filter_1_model":2, "filter_1_style":1, "filter_1_cutoff":80, "filter_1_resonance":0.4,
    "filter_2_on":1, "filter_2_model":2, "filter_2_style":1, "filter_2_cutoff":96, "filter_2_resonance":0.2,
    "distortion_on":1, "distortion_type":1, "distortion_drive":6,
    "reverb_on":1, "reverb_decay_time":2.5, "reverb_dry_wet":0.25,
    "env_1_attack":0.01, "env_1_decay":1.2, "env_1_sustain":0.6, "env_1_release":0.4}})";

/** Three detuned unison oscillators through a ladder filter, as Spire stores them. */
const char* const kSpireLead = R"({"parameters":{
    "mix_osc1":"0.8", "mix_osc2":"0.6", "mix_osc3":"0.4",
    "osc1_ucnt":"0.0045", "osc1_udet":"0.3", "osc2_ucnt":"0.0045", "osc2_udet":"0.25",
    "osc3_ucnt":"0.0025", "osc3_udet":"0.2",
    "flt1_type":"0.0025", "flt1_mode":"0.0035", "flt1_cut":"0.55", "flt1_res":"0.3"}})";

// Gets an imported sound without a stored preset: it exports one of our own patches and reads the
// result back. Serum 2 goes through a file in the folder; any other format name is taken as Hive,
// which stays in memory and leaves the folder unused.
bool importVia (const char* format, const nemra::Patch& sound, const juce::File& folder, nemra::Patch& out,
                juce::String& error)
{
    juce::StringArray notes;
    if (juce::String (format) == "Serum 2")
    {
        const auto file = folder.getChildFile ("Sound.SerumPreset");
        // The import runs only if the export succeeded, so it does not look for a file that was
        // not written.
        return nemra::exportSerumPreset (sound, file, notes, error) && nemra::importSerumPreset (file, out, error);
    }
    return nemra::importHiveText (nemra::hivePresetText (sound, notes), "Sound", out, error);
}

} // namespace

} // namespace libraryCostBench

juce::AudioBuffer<float> libraryCost::renderHeldNotes (const nemra::Patch& patch, double* cpuSeconds)
{
    using namespace libraryCostBench;
    // The caller's patch is const and may be rendered again, so polyphony is raised on a copy.
    auto copy = nemra::duplicatePatch (patch);
    nemra::patchParam (copy, nemra::ModuleType::global, 0, "poly") = (float) kVoices;
    std::vector<nemra::RenderNote> notes;
    // Sixteen notes three semitones apart, from 36 to 81, as many as the polyphony set above.
    for (int k = 0; k < kVoices; ++k)
        notes.push_back ({ 36 + 3 * k, 100.0f, 0.0, kSeconds });

    // Read after the copy and the note list are made, so that only the render is charged.
    const double before = threadCpuSeconds();
    auto audio = nemra::renderPatch (copy, notes, kSeconds, kRate, kBlock, 120.0);
    if (cpuSeconds != nullptr)
        *cpuSeconds = threadCpuSeconds() - before;
    return audio;
}

// An import that fails is left out and the rest go on, so the list can be shorter than the number
// of formats. The order is fixed, and each import starts with a new patch of its own.
std::vector<libraryCost::NamedSound> libraryCost::importedSounds()
{
    using namespace libraryCostBench;
    std::vector<NamedSound> sounds;
    juce::String error;
    const auto folder = scratchFolder();

    if (nemra::Patch p; nemra::importVitalJson (kVitalKeys, "Keys", p, error))
        sounds.push_back ({ "Vital: unison keys", std::move (p) });
    // The same pad goes through both formats, so their two costs can be compared with each other.
    const auto pad = padPreset ("PD - Warm Analog Pad");
    for (const char* format : { "Serum 2", "Hive" })
        if (nemra::Patch p; importVia (format, pad, folder, p, error))
            sounds.push_back ({ std::string (format) + ": Warm Analog Pad", std::move (p) });
    if (nemra::Patch p; nemra::importSpireJson (kSpireLead, "Lead", p, error))
        sounds.push_back ({ "Spire: unison lead", std::move (p) });

    // NEMRA_COST_VITAL=folder adds every Vital preset in it (its subfolders too), e.g. a reference set.
    if (const char* vitalFolder = std::getenv ("NEMRA_COST_VITAL"))
        for (const auto& file : juce::File (vitalFolder).findChildFiles (juce::File::findFiles, true, "*.vital"))
            if (nemra::Patch p; nemra::importVitalPreset (file, p, error))
                sounds.push_back ({ "Vital: " + file.getFileNameWithoutExtension().toStdString(), std::move (p) });

    if (nemra::test::writeSineWav (folder.getChildFile ("k.wav"), 48000, 48000.0))
    {
        juce::StringArray notes;
        // Two regions share one recording and split the keyboard at 60. Of the sixteen held notes,
        // the eight from 36 to 57 play the lower region and the eight from 60 to 81 the upper one.
        auto keys = nemra::dsp::parseSfz ("<region> sample=k.wav lokey=0 hikey=59\n"
                                          "<region> sample=k.wav lokey=60 hikey=127 pitch_keycenter=72\n",
                                          folder, "Keys", notes);
        if (keys != nullptr)
        {
            auto p = nemra::makeInitPatch();
            p.oscSources[0].multisample = std::move (keys);
            p.oscSources[0].multisampleRef = { "Keys", "Keys.sfz", false };
            // Setting the source alone is not enough: the oscillator's type has to be switched to
            // match it.
            nemra::patchParam (p, nemra::ModuleType::osc, 0, "type") = 4.0f;
            sounds.push_back ({ "SFZ: two-region keys", std::move (p) });
        }
    }
    // The sounds are rendered after this point, so whatever they need from these files must
    // already be in memory.
    folder.deleteRecursively();
    return sounds;
}

namespace libraryCostBench
{

namespace
{

/** perSecond is the first render's cost, as a sound costs when it is loaded; warm the best of
    NEMRA_COST_RENDERS renders (default 1) in the same process, what a playing instance pays once its
    memory is in use; faults the first render's page faults. With NEMRA_COST_FTZ, denormalsOn and
    flushed are the best of as many further renders made with the calling thread's flush-to-zero
    and denormals-are-zero flags off and on. */
struct Cost
{
    std::string name;
    double perSecond;
    double warm;
    long faults;
    // This and the next field stay 0 unless the flush comparison is switched on.
    double denormalsOn;
    double flushed;
};

// Text that is not a number reads as 0 and is raised to 1, so at least one render takes place; 50
// is lowered to 20.
int rendersPerSound()
{
    const char* text = std::getenv ("NEMRA_COST_RENDERS");
    return text != nullptr ? std::clamp (std::atoi (text), 1, 20) : 1;
}

/** NEMRA_COST_FTZ=1 compares each sound's cost with the caller's denormal flags off and on. */
bool comparesFlushToZero()
{
    // Needs a number other than 0: "1" switches it on, while "0" and a word such as "yes" leave it
    // off.
    const char* text = std::getenv ("NEMRA_COST_FTZ");
    return text != nullptr && std::atoi (text) != 0;
}

/** NEMRA_COST_ONLY="text|text…" measures only the sounds whose names contain one of the texts. */
bool isMeasured (const std::string& name)
{
    const char* only = std::getenv ("NEMRA_COST_ONLY");
    if (only == nullptr)
        return true;
    const std::string texts (only);
    // Walks the texts between the bars. With "Pad|Keys", start is 0 and end 3, then 4 and 8, and
    // start 9 ends the loop. Case matters. An empty text is contained in every name, so an empty
    // variable or a trailing bar measures all sounds.
    for (size_t start = 0; start <= texts.size();)
    {
        // When no bar is left, find returns the largest size_t, which min turns into the end of
        // the string.
        const size_t end = std::min (texts.find ('|', start), texts.size());
        if (name.find (texts.substr (start, end - start)) != std::string::npos)
            return true;
        start = end + 1;
    }
    return false;
}

// Sums the faults served from memory and those that needed the disk. The system counts from the
// thread's start, so callers subtract two readings.
long threadPageFaults()
{
    rusage usage {};
    ::getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// The member pointer chooses the column, the first render's cost by default. An even count takes
// the mean of the middle two, so 1, 2, 3 and 10 give 2.5; an empty list gives 0.
double median (const std::vector<Cost>& costs, double Cost::*field = &Cost::perSecond)
{
    if (costs.empty())
        return 0.0;
    std::vector<double> v;
    for (const auto& c : costs)
        v.push_back (c.*field);
    std::sort (v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Above 1 means the sound costs more with denormals on: 0.3 against 0.15 gives 2. It is 0 when
// nothing was measured, which avoids dividing by zero.
double flushRatio (const Cost& c)
{
    return c.flushed > 0.0 ? c.denormalsOn / c.flushed : 0.0;
}

/** Prints the costs, the dearest first, with their median. */
void printTable (const char* title, std::vector<Cost> costs)
{
    // The list came by value, so sorting leaves the caller's order alone.
    std::sort (costs.begin(), costs.end(), [] (const Cost& a, const Cost& b) { return a.perSecond > b.perSecond; });
    std::printf ("\n%s: CPU seconds per audio second, %d voices, %d held notes\n", title, kVoices, kVoices);
    // With a single render the warm cost equals the first, so the column would add nothing.
    const bool warm = rendersPerSound() > 1;
    const bool ftz = comparesFlushToZero();
    if (warm || ftz)
        std::printf ("        first%s%s\n", warm ? "     warm  faults" : "", ftz ? "  den. on  FTZ set   ratio" : "");
    for (size_t i = 0; i < costs.size(); ++i)
    {
        const Cost& c = costs[i];
        std::printf ("%4zu  %7.4f", i + 1, c.perSecond);
        if (warm)
            std::printf ("  %7.4f  %6ld", c.warm, c.faults);
        if (ftz)
            std::printf ("  %7.4f  %7.4f  %6.2f", c.denormalsOn, c.flushed, flushRatio (c));
        std::printf ("  %s\n", c.name.c_str());
    }
    if (warm)
        std::printf ("median %.4f (warm %.4f, best of %d) over %zu sounds\n", median (costs),
                     median (costs, &Cost::warm), rendersPerSound(), costs.size());
    else
        std::printf ("median %.4f over %zu sounds\n", median (costs), costs.size());
    // The largest element of an empty list does not exist and could not be dereferenced below,
    // which happens when the name filter matches no sound.
    if (ftz && ! costs.empty())
    {
        const auto worst = std::max_element (costs.begin(), costs.end(), [] (const Cost& a, const Cost& b)
                                             { return flushRatio (a) < flushRatio (b); });
        std::printf ("denormals on against FTZ/DAZ set by the caller, best of %d each: largest ratio %.2f (%s)\n",
                     rendersPerSound(), flushRatio (*worst), worst->name.c_str());
    }
    std::printf ("\n");
    // Pushes the table out now, so that it does not end up mixed into what the benchmark library
    // prints next.
    std::fflush (stdout);
}

/** NEMRA_COST_DUMP=folder writes each sound's first render there as raw 32-bit floats, left then
    right, named by the sound, so that two builds' renders can be compared. */
void dumpRender (const std::string& name, const juce::AudioBuffer<float>& audio)
{
    const char* folder = std::getenv ("NEMRA_COST_DUMP");
    if (folder == nullptr)
        return;
    // Sound names can hold characters that file names may not, such as the colon in "Vital: unison
    // keys", so they are cleaned first. Two names that become equal would share one file.
    juce::FileOutputStream out (juce::File (folder).getChildFile (juce::File::createLegalFileName (name) + ".f32"));
    if (! out.openedOk())
        return;
    // The stream opens an existing file at its end; without this, a second run would append to the
    // old render.
    out.setPosition (0);
    out.truncate();
    for (int c = 0; c < audio.getNumChannels(); ++c)
        out.write (audio.getReadPointer (c), sizeof (float) * (size_t) audio.getNumSamples());
}

// Renders one sound as often as asked. The first render sets both costs and later ones can only
// lower the warm one: CPU times of 0.6 s and then 0.45 s over 3 s of audio give 0.2 for the first
// and 0.15 warm.
Cost measure (const std::string& name, const nemra::Patch& patch)
{
    Cost cost { name, 0.0, 0.0, 0, 0.0, 0.0 };
    for (int i = 0; i < rendersPerSound(); ++i)
    {
        double cpu = 0.0;
        const long faults = threadPageFaults();
        auto audio = renderHeldNotes (patch, &cpu);
        benchmark::DoNotOptimize (audio);
        if (i == 0)
        {
            dumpRender (name, audio);
            // The time was taken inside renderHeldNotes, so writing the dump does not count
            // towards it.
            cost.perSecond = cost.warm = cpu / kSeconds;
            cost.faults = threadPageFaults() - faults;
        }
        cost.warm = std::min (cost.warm, cpu / kSeconds);
    }
    if (comparesFlushToZero())
    {
        // Side by side, each after the first render, so that neither pays for first use.
        for (int i = 0; i < rendersPerSound(); ++i)
        {
            double on = 0.0, flushed = 0.0;
            {
                // Each guard has a block of its own, so that one setting has ended before the
                // other begins.
                const nemra::test::ScopedDenormalsOn denormalsOn;
                benchmark::DoNotOptimize (renderHeldNotes (patch, &on));
            }
            {
                const nemra::dsp::ScopedFlushDenormals flushDenormals;
                benchmark::DoNotOptimize (renderHeldNotes (patch, &flushed));
            }
            // The first pass assigns, because the fields start at 0 and a minimum against 0 would
            // stay there.
            cost.denormalsOn = i == 0 ? on / kSeconds : std::min (cost.denormalsOn, on / kSeconds);
            cost.flushed = i == 0 ? flushed / kSeconds : std::min (cost.flushed, flushed / kSeconds);
        }
    }
    return cost;
}

void BM_FactoryLibraryCost (benchmark::State& state)
{
    const auto library = nemra::buildFactoryLibrary();
    std::vector<Cost> costs;
    for (auto _ : state)
    {
        // Keeps the table to one iteration's results, should the benchmark ever run more than one.
        costs.clear();
        for (const auto& entry : library)
            if (isMeasured (entry.name.toStdString()))
                costs.push_back (measure (entry.name.toStdString(), entry.patch));
    }
    printTable ("Factory library", costs);
    state.counters["median"] = median (costs);
    state.counters["dearest"] = costs.empty() ? 0.0
        : std::max_element (costs.begin(), costs.end(), [] (const Cost& a, const Cost& b) { return a.perSecond < b.perSecond; })->perSecond;
    state.counters["presets"] = (double) costs.size();
    // Reading a counter that does not exist yet creates it at 0, so the maximum builds up from
    // there. Without the comparison the counter is not reported at all.
    if (comparesFlushToZero())
        for (const auto& c : costs)
            state.counters["flushRatio"] = std::max (state.counters["flushRatio"].value, flushRatio (c));
}
// One iteration is enough, as repeats are made per sound inside measure; the useful figures are
// the table and the counters, not the benchmark's own time.
BENCHMARK (BM_FactoryLibraryCost)->Unit (benchmark::kSecond)->Iterations (1);

void BM_ImportedSoundCost (benchmark::State& state)
{
    // Exporting, parsing and importing happen here, before the loop, so the table shows only what
    // the sounds cost to play.
    const auto sounds = importedSounds();
    std::vector<Cost> costs;
    for (auto _ : state)
    {
        costs.clear();
        for (const auto& sound : sounds)
            if (isMeasured (sound.name))
                costs.push_back (measure (sound.name, sound.patch));
    }
    printTable ("Imported sounds", costs);
    state.counters["sounds"] = (double) costs.size();
}
BENCHMARK (BM_ImportedSoundCost)->Unit (benchmark::kSecond)->Iterations (1);

} // namespace

} // namespace libraryCostBench

/*
 * Checks how a library of synth presets is trimmed in loudness, written to disk and marked as
 * installed, and how that installation behaves when it is cancelled, blocked or run twice. The
 * installation functions are first called directly on a temporary folder, then through the
 * background installer, and finally through plugin processors that start and stop it. Most of
 * these tests turn on the version marker: a run that reaches its end writes it, and a run cut
 * short must leave it out so that a later start installs again. The last test renders, installs
 * and reloads the real library in parallel slices.
 */
#include "factory/FactoryInstaller.h"

#include "ProcessState.h"
#include "TestSupport.h"
#include "engine/EngineConfig.h"
#include "engine/OfflineRender.h"
#include "fx/FxType.h"
#include "model/ContentLocations.h"
#include "convert/PresetFormats.h"
#include "model/PresetFile.h"
#include "plugin/NemraProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace factoryInstallerTests
{

namespace
{

using namespace nemra;

FactoryPreset sawPreset (const juce::String& category, const juce::String& name, float level)
{
    PresetBuilder b (category, name);
    b.wavetable (0, "Warm Saw", level, 1.0f).ampEnvelope (0.001f, 0.5f, 0.8f, 0.2f);
    // Category and name are read back from the built patch, so the folder and file name used for
    // writing match what is stored inside the preset.
    return { b.patch.category, b.patch.name, b.patch };
}

class FactoryFolder : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE (folder, juce::File()); }
    void TearDown() override { folder.deleteRecursively(); }

    // Declared first because the two paths below are built from it, and members are initialised in
    // the order of declaration. Only this folder exists at the start; presets and factory are just
    // paths until something creates them.
    juce::File folder = test::makeTempFolder ("nemra-factory");
    juce::File presets = folder.getChildFile ("Presets");
    juce::File factory = presets.getChildFile ("Factory");
};

TEST (FactoryTrim, TargetsAndBoost)
{
    for (const char* loud : { "Drum", "Drumkit", "Hit", "Loop" })
        EXPECT_EQ (factoryRmsTarget (loud), -16.0f) << loud;
    // The category has to match exactly: a different case or a plural gets the quieter default
    // target.
    for (const char* other : { "Bass", "Pad", "drum", "Drums", "" })
        EXPECT_EQ (factoryRmsTarget (other), -18.0f) << other;

    // The expected levels fit the square root of a quarter of the gain. A boost of 6 dB is a gain
    // of 1.995 and gives 0.7063, and 12 dB is 3.981 and gives 0.9976. Anything above that range is
    // held at 1, and a boost of 0.5 dB or less returns 0.
    EXPECT_NEAR (factoryBoostLevel (6.0f), 0.7063f, 0.0005f);
    EXPECT_EQ (factoryBoostLevel (20.0f), 1.0f);
    EXPECT_NEAR (factoryBoostLevel (12.0f), 0.9976f, 0.0005f);
    EXPECT_EQ (factoryBoostLevel (0.4f), 0.0f);
    EXPECT_EQ (factoryBoostLevel (0.5f), 0.0f);
}

TEST_F (FactoryFolder, NeedsInstallReadsTheMarker)
{
    EXPECT_TRUE (needsFactoryInstall (presets));
    // The flag tells whether an install is needed. Spaces, line ends and trailing letters around
    // the number are ignored, and 3 or more counts as installed. "10" must compare as a number,
    // since as text it would sort before "3".
    const std::pair<const char*, bool> cases[] = { { " 3 ", false }, { "3\n", false }, { "10", false }, { "3abc", false },
                                                   { "2", true },    { "abc", true },   { "", true },    { "-3", true } };
    factory.createDirectory();
    for (const auto& [text, needed] : cases)
    {
        factory.getChildFile (".version").replaceWithText (text);
        EXPECT_EQ (needsFactoryInstall (presets), needed) << "'" << text << "'";
    }
    // A folder in place of the marker is no marker.
    factory.getChildFile (".version").deleteFile();
    factory.getChildFile (".version").createDirectory();
    EXPECT_TRUE (needsFactoryInstall (presets));
}

TEST_F (FactoryFolder, QuietPresetsGetAUtilityBoost)
{
    auto quiet = sawPreset ("Bass", "BS - Quiet", 0.002f);
    ASSERT_TRUE (quiet.write (folder));
    // Writing trims the preset object itself, not only the file, so the result can be read from
    // quiet.patch. At a level of 0.002 the master volume is already at its top and still falls
    // short, so a Utility effect at full level is added to the first rack.
    EXPECT_GE (patchParam (quiet.patch, ModuleType::global, 0, "masterVol"), 0.999f);
    ASSERT_FALSE (quiet.patch.racks[0].empty());
    const auto& boost = quiet.patch.racks[0].back().unit;
    EXPECT_EQ (boost->kind, FxType::Utility);
    EXPECT_EQ (boost->values[(size_t) fx::findFxParam (FxType::Utility, "level")].load(), 1.0f);

    auto loud = sawPreset ("Bass", "BS - Loud", 0.8f);
    ASSERT_TRUE (loud.write (folder));
    // This one reaches its target with the master volume alone, so no effect is added.
    EXPECT_LT (patchParam (loud.patch, ModuleType::global, 0, "masterVol"), 0.999f);
    EXPECT_TRUE (loud.patch.racks[0].empty());

    // The written file carries the trim.
    Patch back;
    juce::String error;
    ASSERT_TRUE (loadPresetFile (folder.getChildFile ("BS - Quiet.nemrapreset"), back, error)) << error;
    ASSERT_EQ (back.racks[0].size(), 1u);
    EXPECT_EQ (back.racks[0][0].unit->kind, FxType::Utility);
}

TEST_F (FactoryFolder, InstallWritesEveryEntryThenTheMarker)
{
    factory.createDirectory();
    // A plain file with the name of a category makes it impossible to create that folder, so the
    // second preset cannot be written.
    factory.getChildFile ("Blocked").replaceWithText ("a file where a category folder should be");

    FactoryLibrary library { sawPreset ("Drum", "DR - One", 0.5f), sawPreset ("Blocked", "BL - Two", 0.5f),
                             sawPreset ("E Piano", "EP - Three", 0.5f) };
    std::vector<std::pair<int, int>> progress;
    const int written = installFactoryLibrary (presets, std::move (library),
                                               [&progress] (int done, int total) { progress.emplace_back (done, total); }, {});

    // The failed entry is missing from the return value but still counts as a step of the
    // progress, and the run goes on to the third. The marker follows all the same, so one bad
    // entry does not cause a full install at every start.
    EXPECT_EQ (written, 2);
    EXPECT_EQ (progress, (std::vector<std::pair<int, int>> { { 1, 3 }, { 2, 3 }, { 3, 3 } }));
    EXPECT_TRUE (factory.getChildFile ("Drum/DR - One.nemrapreset").existsAsFile());
    EXPECT_TRUE (factory.getChildFile ("E Piano/EP - Three.nemrapreset").existsAsFile());

    juce::MemoryBlock marker;
    ASSERT_TRUE (factory.getChildFile (".version").loadFileAsData (marker));
    EXPECT_EQ (marker.toString(), "3");
    EXPECT_FALSE (needsFactoryInstall (presets));
}

TEST_F (FactoryFolder, CancelStopsBeforeTheNextPresetWithoutMarker)
{
    FactoryLibrary library { sawPreset ("Drum", "DR - One", 0.5f), sawPreset ("Drum", "DR - Two", 0.5f) };
    int done = 0;
    const int written = installFactoryLibrary (presets, std::move (library), [&done] (int d, int) { done = d; },
                                               [&done] { return done >= 1; });
    EXPECT_EQ (written, 1);
    EXPECT_FALSE (factory.getChildFile ("Drum/DR - Two.nemrapreset").exists());
    EXPECT_FALSE (factory.getChildFile (".version").exists());
}

TEST_F (FactoryFolder, AStopDuringARenderCutsItShortAndWritesNothing)
{
    auto preset = sawPreset ("Bass", "BS - Cut", 0.5f);
    int asks = 0;
    // The fourth question is answered with a stop. The render gives up there, write returns false,
    // and the file is never created.
    EXPECT_FALSE (preset.write (folder, [&asks] { return ++asks > 3; }));
    EXPECT_LT (asks, 10) << "asked between blocks, not only between the renders of 190 blocks each";
    EXPECT_FALSE (folder.getChildFile ("BS - Cut.nemrapreset").exists());
}

TEST_F (FactoryFolder, TheBuiltInLibraryInstallsCategoryByCategory)
{
    // Cancelled after two presets: the first two of the first category are written, progress
    // counts toward the whole library and no marker is left.
    std::vector<std::pair<int, int>> progress;
    const int written = installFactoryPresets (presets, [&progress] (int done, int total) { progress.emplace_back (done, total); },
                                               [&progress] { return progress.size() >= 2; });
    EXPECT_EQ (written, 2);
    EXPECT_EQ (progress, (std::vector<std::pair<int, int>> { { 1, kFactoryPresetCount }, { 2, kFactoryPresetCount } }));

    FactoryLibrary firstCategory;
    // Runs the first recipe by itself to learn the names and the order of its presets, so the test
    // need not list them.
    factoryCategoryRecipes().front() (firstCategory);
    ASSERT_GT (firstCategory.size(), 2u);
    for (size_t i = 0; i < firstCategory.size(); ++i)
    {
        const auto& entry = firstCategory[i];
        EXPECT_EQ (factory.getChildFile (entry.category).getChildFile (entry.name + ".nemrapreset").existsAsFile(), i < 2)
            << entry.name;
    }
    EXPECT_FALSE (factory.getChildFile (".version").exists());
}

TEST_F (FactoryFolder, OneInstallerAtATime)
{
    {
        const FactoryInstallLock first (presets);
        ASSERT_TRUE (first.isHeld());
        // A second lock on the same folder fails even within the same process. It is a temporary
        // and is gone by the end of the statement.
        EXPECT_FALSE (FactoryInstallLock (presets).isHeld());

        // Another holder (another process): the installer skips at once and writes nothing.
        FactoryInstaller installer (presets);
        installer.startThread();
        EXPECT_TRUE (installer.waitForThreadToExit (10000));
        EXPECT_FALSE (factory.exists());
    }
    // Leaving the block above destroyed the first lock, so the folder can be claimed again.
    EXPECT_TRUE (FactoryInstallLock (presets).isHeld());
}

TEST_F (FactoryFolder, StoppingTheInstallerEndsTheRunWithoutMarker)
{
    {
        FactoryInstaller installer (presets);
        installer.startThread (juce::Thread::Priority::low);
        // Stopped once it has begun writing the library.
        ASSERT_TRUE (test::waitUntil ([this] { return factory.getNumberOfChildFiles (juce::File::findFilesAndDirectories) > 0; }));
        // A negative timeout makes JUCE wait as long as the thread needs and never kill it, so the
        // installer gets to end its run in order.
        EXPECT_TRUE (installer.stopThread (-1));
    }
    EXPECT_FALSE (factory.getChildFile (".version").exists());
}

TEST (FactoryInstall, TheFirstProcessorStartsTheOnlyInstaller)
{
    const test::CleanHome home;
    juce::ScopedJuceInitialiser_GUI runtime;
    const auto presets = ContentLocations::instance().userFolder().getChildFile ("Presets");
    const auto marker = presets.getChildFile ("Factory/.version");
    // Without a marker the processor has a reason to start an installer, and the nullptr check
    // after this makes sure that none is left over from an earlier test.
    ASSERT_TRUE (marker.deleteFile());
    ASSERT_EQ (FactoryInstaller::current(), nullptr);

    // Another process holds the installation: this one's installer gives up at once.
    const FactoryInstallLock otherProcess (presets);
    ASSERT_TRUE (otherProcess.isHeld());
    FactoryInstaller* installer = nullptr;
    {
        NemraProcessor processor;
        installer = FactoryInstaller::current();
        ASSERT_NE (installer, nullptr);
        EXPECT_EQ (installer->getThreadName(), "Nemra factory presets");
        // Waits while the processor is still alive, so that the thread ends by itself and is not
        // stopped by the processor's destructor. The check after the block depends on that.
        ASSERT_TRUE (installer->waitForThreadToExit (10000));
    }
    // A run that ended on its own outlives the last processor.
    EXPECT_EQ (FactoryInstaller::current(), installer);
    EXPECT_FALSE (marker.exists());

    // Later processors of this process start nothing, even without a marker.
    {
        NemraProcessor second;
    }
    EXPECT_EQ (FactoryInstaller::current(), installer);
    EXPECT_FALSE (installer->isThreadRunning());

    // The finished installer stays behind as the current one for the whole process. Deleting it
    // here clears that pointer, which other tests expect to be null when they begin.
    delete installer;
    EXPECT_EQ (FactoryInstaller::current(), nullptr);
}

// Relative, sorted paths make the lists from two different root folders comparable, whatever order
// the file system returns them in.
juce::StringArray presetFilesIn (const juce::File& factory)
{
    juce::StringArray paths;
    for (const auto& file : factory.findChildFiles (juce::File::findFiles, true, "*.nemrapreset"))
        paths.add (file.getRelativePathFrom (factory));
    paths.sort (false);
    return paths;
}

/** Every file under the folder, hidden ones included. */
juce::StringArray allFilesIn (const juce::File& folder)
{
    juce::StringArray paths;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*"))
        paths.add (file.getRelativePathFrom (folder));
    paths.sort (false);
    return paths;
}

/** Presets written (or written again) since the time. */
int presetsWrittenSince (const juce::File& factory, juce::Time since)
{
    int count = 0;
    for (const auto& file : factory.findChildFiles (juce::File::findFiles, true, "*.nemrapreset"))
        count += file.getLastModificationTime() >= since ? 1 : 0;
    return count;
}

// A host closes its last instance during a fresh user's first install, again and again, at
// random points of the install's first categories (a table, a render or a write under way):
// each time the install stops, leaves no marker and only whole presets. The next first instance
// installs again, and the folder then holds exactly the files of an install run to its end,
// byte for byte, the marker written last.
TEST (FactoryInstall, TheLastProcessorStopsTheInstallAndTheNextFinishesIt)
{
    const test::CleanHome home;
    juce::ScopedJuceInitialiser_GUI runtime;
    const auto presets = ContentLocations::instance().userFolder().getChildFile ("Presets");
    const auto factory = presets.getChildFile ("Factory");
    const auto marker = factory.getChildFile (".version");
    ASSERT_TRUE (factory.deleteRecursively());
    ASSERT_EQ (FactoryInstaller::current(), nullptr);
    const auto reference = test::makeTempFolder ("nemra-factory-reference");
    ASSERT_NE (reference, juce::File());

    // The fixed seed repeats the same stopping points in every run, although the exact moment
    // still depends on the speed of the machine.
    test::XorShift random { 0x5eed1234u };
    for (int stop = 0; stop < 10; ++stop)
    {
        // Stopped once this run has written a random number of presets, a random moment into
        // the step after them.
        const auto started = juce::Time::getCurrentTime();
        auto processor = std::make_unique<NemraProcessor>();
        ASSERT_NE (FactoryInstaller::current(), nullptr);
        // Between 0 and 14 presets. With 0 the wait is over at once, which covers a stop before
        // anything has been written.
        const int presetsFirst = (int) (random.next() % 15);
        ASSERT_TRUE (test::waitUntil ([&] { return presetsWrittenSince (factory, started) >= presetsFirst; }, 600000));
        juce::Thread::sleep ((int) (random.next() % 200));
        processor.reset();

        EXPECT_EQ (FactoryInstaller::current(), nullptr) << "stopped, and gone with its thread";
        EXPECT_FALSE (marker.exists());
        for (const auto& path : allFilesIn (factory))
        {
            // A preset cut off in the middle of writing would fail to load, and a leftover
            // temporary file would have the wrong ending. Files from all earlier rounds are
            // checked again each time.
            Patch back;
            juce::String error;
            EXPECT_TRUE (path.endsWith (".nemrapreset")) << path << ": nothing but presets, no temporary file";
            EXPECT_TRUE (loadPresetFile (factory.getChildFile (path), back, error)) << path << ": " << error;
        }
    }
    // If the interrupted rounds had already produced every preset, the last run would have nothing
    // left to prove.
    EXPECT_LT (presetFilesIn (factory).size(), kFactoryPresetCount);

    auto processor = std::make_unique<NemraProcessor>();
    auto* installer = FactoryInstaller::current();
    ASSERT_NE (installer, nullptr);
    // Meanwhile, the whole library in a folder of its own.
    EXPECT_EQ (installFactoryPresets (reference.getChildFile ("Presets"), {}, {}), kFactoryPresetCount);
    ASSERT_TRUE (installer->waitForThreadToExit (600000));
    processor.reset();
    EXPECT_EQ (FactoryInstaller::current(), installer) << "a finished install is not started again";

    juce::MemoryBlock text;
    ASSERT_TRUE (marker.loadFileAsData (text));
    EXPECT_EQ (text.toString(), "3");
    const auto referenceFactory = reference.getChildFile ("Presets/Factory");
    // Includes the marker, so the loop below also compares the marker with itself. That is why its
    // time check allows equal times.
    const auto files = allFilesIn (factory);
    EXPECT_EQ (presetFilesIn (factory).size(), kFactoryPresetCount);
    EXPECT_EQ (files, allFilesIn (referenceFactory));
    for (const auto& path : files)
    {
        juce::MemoryBlock installed, expected;
        ASSERT_TRUE (factory.getChildFile (path).loadFileAsData (installed));
        ASSERT_TRUE (referenceFactory.getChildFile (path).loadFileAsData (expected)) << path;
        EXPECT_TRUE (installed == expected) << path;
        EXPECT_LE (factory.getChildFile (path).getLastModificationTime(), marker.getLastModificationTime())
            << path << " after the marker";
    }

    delete installer;
    reference.deleteRecursively();
}

// The real library, rendered and installed once across the suite in slices that run side by side.
constexpr int kLibrarySlices = 16;

// The base class gives every slice its own temporary folder, so slices that run at the same time
// never write to the same place.
class FactoryLibrarySlice : public FactoryFolder, public ::testing::WithParamInterface<int>
{
};

TEST_P (FactoryLibrarySlice, EveryEntryPlaysInstallsAndLoadsBack)
{
    auto whole = buildFactoryLibrary();
    FactoryLibrary slice;
    // Takes every sixteenth entry from the slice number on: slice 3 gets 3, 19, 35 and so on. The
    // slices share no entry and together cover the library, and each category is spread over
    // several of them.
    for (size_t i = (size_t) GetParam(); i < whole.size(); i += kLibrarySlices)
        slice.push_back (std::move (whole[i]));
    ASSERT_FALSE (slice.empty());

    // The standard phrase renders finite and audible.
    const std::vector<RenderNote> phrase { { 48, 100.0f, 0.0, 1.6 }, { 55, 100.0f, 0.0, 1.6 } };
    std::vector<std::pair<juce::String, juce::String>> written; // category, name
    for (const auto& entry : slice)
    {
        const auto audio = renderPatch (entry.patch, phrase, 2.2, 44100.0, 512, 120.0);
        bool finite = true;
        for (int channel = 0; channel < audio.getNumChannels(); ++channel)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                finite = finite && std::isfinite (audio.getSample (channel, i));
        EXPECT_TRUE (finite) << entry.name;
        EXPECT_GT (measureLoudness (audio, 0, -1).peakDb, -60.0f) << entry.name;
        // Names are copied now because the slice is moved into the installer below and cannot be
        // read afterwards. The entry count is saved for the same reason.
        written.emplace_back (entry.category, entry.name);
    }

    const int count = (int) slice.size();
    EXPECT_EQ (installFactoryLibrary (presets, std::move (slice), {}, {}), count);
    for (const auto& [category, name] : written)
    {
        Patch back;
        juce::String error;
        const auto file = factory.getChildFile (category).getChildFile (name + ".nemrapreset");
        ASSERT_TRUE (loadPresetFile (file, back, error)) << file.getFullPathName() << ": " << error;
        EXPECT_EQ (back.name, name);
        EXPECT_EQ (back.category, category);
        EXPECT_LE (patchParam (back, ModuleType::global, 0, "masterVol"), 1.0f);
    }
    juce::MemoryBlock marker;
    ASSERT_TRUE (factory.getChildFile (".version").loadFileAsData (marker));
    EXPECT_EQ (marker.toString(), "3");
}

// The end of the range is left out, so the parameters are 0 to 15, one for each slice.
INSTANTIATE_TEST_SUITE_P (Factory, FactoryLibrarySlice, ::testing::Range (0, kLibrarySlices));

} // namespace

} // namespace factoryInstallerTests

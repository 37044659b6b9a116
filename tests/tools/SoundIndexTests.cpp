/*
 * Checks the on-disk index of preset fingerprints: scanning, reuse of stored results, the text
 * format and the similarity search. Most tests work in a temporary documents folder, put presets
 * or a hand-written index file there, and run the scan directly on the test thread so that its
 * result is ready on return. What was reused and what was rendered shows in the process-wide
 * render counter and in planted fingerprint values that a real render is not expected to give. The
 * last test uses the shared instance and its background thread instead.
 */
#include "tools/SoundIndex.h"

#include "HostilePresets.h"
#include "ProcessState.h"
#include "TestSupport.h"
#include "engine/OfflineRender.h"
#include "model/ContentLocations.h"
#include "model/PresetFile.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace soundIndexTests
{

namespace
{

using namespace nemra;

// The octave of oscillator A is the only difference between these presets, so they sound without
// needing any content files of their own.
Patch presetPatch (float octave)
{
    Patch patch = makeInitPatch();
    patch.values[(size_t) paramRegistry().indexOf ("oscA.octave")] = octave;
    return patch;
}

// Builds a fingerprint by hand that varies only in its first band, so distances between two of
// them depend on that band alone. The other values survive being written with few decimals.
SoundFingerprint fingerprintWithBands (float firstBand)
{
    SoundFingerprint fp;
    fp.bandDb.fill (-30.0f);
    fp.bandDb[0] = firstBand;
    fp.attack = -2.5f;
    fp.noisiness = 0.125f;
    fp.valid = true;
    return fp;
}

// Gives each test its own folder tree, so no index file or preset carries over from one test to
// the next.
class SoundIndexFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        documents = test::makeTempFolder ("nemra-index");
        locations = std::make_unique<ContentLocations> (documents);
        presets = locations->userFolder().getChildFile ("Presets");
        // Creating the nested folder also creates Presets and the user folder above it.
        ASSERT_TRUE (presets.getChildFile ("Deep").createDirectory());
    }

    void TearDown() override { documents.deleteRecursively(); }

    juce::File addPreset (const juce::String& relative, float octave)
    {
        const auto file = presets.getChildFile (relative);
        // A fatal ASSERT cannot be used here, since it returns without a value; a failed write is
        // reported and the test goes on.
        EXPECT_TRUE (writePresetFile (presetPatch (octave), file));
        return file;
    }

    // The result points into the vector passed in, so it is valid only while that vector lives;
    // nullptr means the file has no entry.
    const SoundIndex::Entry* find (const std::vector<SoundIndex::Entry>& entries, const juce::File& file)
    {
        const auto it = std::find_if (entries.begin(), entries.end(),
                                      [&] (const auto& e) { return e.path == file.getFullPathName(); });
        return it == entries.end() ? nullptr : &*it;
    }

    juce::File documents, presets;
    std::unique_ptr<ContentLocations> locations;
};

TEST_F (SoundIndexFolder, ScanFingerprintsPresetsAndWritesTheFile)
{
    const auto a = addPreset ("A.nemrapreset", 0.0f);
    const auto b = addPreset ("Deep/B.NemraPreset", 2.0f); // extensions in any letter case
    const auto broken = presets.getChildFile ("Broken.nemrapreset");
    ASSERT_TRUE (broken.replaceWithText ("not a preset"));
    ASSERT_TRUE (presets.getChildFile ("Notes.txt").replaceWithText ("ignored"));

    SoundIndex index (*locations);
    // Progress reads 1 while no scan is running, before the first one as well as after it.
    EXPECT_EQ (index.progress(), 1.0f);
    index.run();
    EXPECT_EQ (index.progress(), 1.0f);

    const auto entries = index.entries();
    // The unreadable preset gets an entry too, marked invalid, while the text file gets none;
    // countIndexed below counts only the valid ones.
    ASSERT_EQ (entries.size(), 3u);
    ASSERT_NE (find (entries, a), nullptr);
    ASSERT_NE (find (entries, b), nullptr);
    ASSERT_NE (find (entries, broken), nullptr);
    EXPECT_TRUE (find (entries, a)->fingerprint.valid);
    EXPECT_TRUE (find (entries, b)->fingerprint.valid);
    EXPECT_GT (find (entries, a)->fingerprint.pitchHz, 0.0f);
    EXPECT_FALSE (find (entries, broken)->fingerprint.valid);
    EXPECT_EQ (find (entries, a)->modified, a.getLastModificationTime().toMilliseconds());
    EXPECT_EQ (index.countIndexed(), 2);

    // The saved file: header, CR LF line ends, path|millis|28 values.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (index.indexFile().loadFileAsData (bytes));
    const auto text = bytes.toString();
    EXPECT_TRUE (text.startsWith ("# Nemra sound index 2: spectra aligned to C3\r\n"));
    EXPECT_TRUE (text.endsWith ("\r\n"));
    // Four lines, a header and three entries, hold four carriage returns, so removing them
    // shortens the text by four.
    EXPECT_EQ (text.removeCharacters ("\r").length(), text.length() - 4) << "every line ends with CR LF";
    const auto lines = juce::StringArray::fromLines (text.trimEnd());
    ASSERT_EQ (lines.size(), 4);
    for (int i = 1; i < 4; ++i)
    {
        // The values follow the last separator, since a path may itself contain one.
        const auto values = juce::StringArray::fromTokens (lines[i].fromLastOccurrenceOf ("|", false, false), ",", "");
        ASSERT_EQ (values.size(), 28);
        // The first value has two decimals, the one at index 20 has four, and the last is the
        // validity flag.
        EXPECT_EQ (values[0].fromFirstOccurrenceOf (".", false, false).length(), 2);
        EXPECT_EQ (values[20].fromFirstOccurrenceOf (".", false, false).length(), 4);
        EXPECT_TRUE (values[27] == "1" || values[27] == "0");
    }

    // A distance of 0 is 100 %; the preset finds itself first.
    const auto query = find (entries, a)->fingerprint;
    const auto results = index.findSimilar (query, {}, 40);
    ASSERT_EQ (results.size(), 2u) << "every valid entry, none of the invalid";
    EXPECT_EQ (results[0].path, a.getFullPathName());
    EXPECT_EQ (results[0].name, "A");
    // The folder shown is the name of the directory directly above the preset, not a path.
    EXPECT_EQ (results[0].folder, "Presets");
    EXPECT_EQ (results[1].folder, "Deep");
    EXPECT_LE (results[1].similarity, results[0].similarity);
}

TEST_F (SoundIndexFolder, LaterScansRenderOnlyWhatChanged)
{
    const auto a = addPreset ("A.nemrapreset", 0.0f);
    const auto b = addPreset ("B.nemrapreset", 1.0f);
    const auto broken = presets.getChildFile ("Broken.nemrapreset");
    ASSERT_TRUE (broken.replaceWithText ("not a preset"));

    // A stored fingerprint for A's current time is taken as it is, never rendered again.
    const auto marker = fingerprintWithBands (-1.0f);
    {
        SoundIndex first (*locations);
        first.run();
        ASSERT_EQ (first.countIndexed(), 2);
        auto entries = first.entries();
        juce::String text = juce::String (SoundIndex::header) + "\r\n";
        for (auto& e : entries)
        {
            if (e.path == a.getFullPathName())
                e.fingerprint = marker;
            text << soundIndexLine (e) << "\r\n";
        }
        ASSERT_TRUE (first.indexFile().replaceWithText (text));
    }

    SoundIndex index (*locations);
    index.run();
    auto entries = index.entries();
    ASSERT_EQ (entries.size(), 3u);
    EXPECT_EQ (find (entries, a)->fingerprint.bandDb[0], -1.0f) << "unchanged preset not rendered";

    // Nothing changed, the failed preset included: nothing is rendered or saved.
    ASSERT_TRUE (index.indexFile().deleteFile());
    const auto renders = renderPatchCount();
    index.run();
    EXPECT_EQ (renderPatchCount(), renders);
    EXPECT_FALSE (index.indexFile().exists());

    // A changed time renders again; a deleted preset leaves the list and the file.
    ASSERT_TRUE (a.setLastModificationTime (juce::Time (2020, 1, 1, 0, 0)));
    ASSERT_TRUE (b.deleteFile());
    index.run();
    // The broken preset is not tried again either, because its time still matches its invalid
    // entry.
    EXPECT_EQ (renderPatchCount(), renders + 1) << "only the changed preset";
    entries = index.entries();
    ASSERT_EQ (entries.size(), 2u);
    EXPECT_NE (find (entries, a)->fingerprint.bandDb[0], -1.0f);
    EXPECT_TRUE (find (entries, a)->fingerprint.valid);
    EXPECT_EQ (find (entries, b), nullptr);
    EXPECT_FALSE (index.indexFile().loadFileAsString().contains ("B.nemrapreset"));
}

TEST_F (SoundIndexFolder, PresetsThatFailToLoadLeaveTheIndexAsItWas)
{
    const auto a = addPreset ("A.nemrapreset", 0.0f);
    SoundIndex index (*locations);
    index.run();
    ASSERT_EQ (index.countIndexed(), 1);
    // The fingerprint is copied out in this same statement, so nothing points into the list
    // afterwards.
    const auto before = find (index.entries(), a)->fingerprint;
    const auto similar = index.findSimilar (before, {}, 40);

    const auto hostile = test::writeHostilePresets (presets);
    index.run();

    const auto entries = index.entries();
    ASSERT_EQ (entries.size(), 1u + (size_t) hostile.size());
    // Comparing the written lines checks the path, the time and all 28 values at once.
    EXPECT_EQ (soundIndexLine (*find (entries, a)), soundIndexLine ({ a.getFullPathName(), find (entries, a)->modified, before }));
    for (const auto& file : hostile)
        EXPECT_FALSE (find (entries, file)->fingerprint.valid) << file.getFileName();
    EXPECT_EQ (index.countIndexed(), 1);
    const auto after = index.findSimilar (before, {}, 40);
    ASSERT_EQ (after.size(), similar.size());
    EXPECT_EQ (after[0].path, similar[0].path);
}

TEST_F (SoundIndexFolder, RebuildRendersEverythingWithoutReadingTheFile)
{
    const auto a = addPreset ("A.nemrapreset", 0.0f);
    SoundIndex index (*locations);
    // The planted entry carries the preset's current time, so an ordinary scan would accept it;
    // only a rebuild that ignores the file replaces the -1.
    SoundIndex::Entry fake { a.getFullPathName(), a.getLastModificationTime().toMilliseconds(), fingerprintWithBands (-1.0f) };
    ASSERT_TRUE (locations->userFolder().getChildFile (SoundIndex::fileName)
                     .replaceWithText (juce::String (SoundIndex::header) + "\r\n" + soundIndexLine (fake) + "\r\n"));

    index.rebuild();
    // The rebuild runs on the index's own thread, so its entries may be read only once that thread
    // has ended.
    ASSERT_TRUE (index.waitForThreadToExit (20000));
    const auto entries = index.entries();
    ASSERT_EQ (entries.size(), 1u);
    EXPECT_TRUE (entries[0].fingerprint.valid);
    EXPECT_NE (entries[0].fingerprint.bandDb[0], -1.0f);
    EXPECT_EQ (index.progress(), 1.0f);
}

TEST_F (SoundIndexFolder, SaveLoadSaveIsIdenticalAndOddLinesAreSkipped)
{
    SoundIndex index (*locations);
    const auto file = index.indexFile();
    ASSERT_TRUE (locations->userFolder().createDirectory());

    // Paths with "|" and non-ASCII letters read back; lines of another shape do not.
    auto valid = fingerprintWithBands (-0.004f); // written as "-0.00"
    // Four decimals are kept for this field, so 1.23456 reads back as 1.2346.
    valid.punchDb = 1.23456f;
    const SoundIndex::Entry entries[] = {
        { juce::CharPointer_UTF8 ("/presets/pipe|name \xc3\xa9.nemrapreset"), 1700000000123, valid },
        { "/presets/failed.vital", 42, SoundFingerprint() },
    };
    juce::String text = juce::String (SoundIndex::header) + "\r\n";
    for (const auto& e : entries)
        text << soundIndexLine (e) << "\r\n";
    // Each line breaks one rule: too few values, no separators, and the right number of values but
    // none of them finite before the flag.
    text << "/presets/short.h2p|5|1,2,3\r\n"
         << "no separators at all\r\n"
         << "/presets/nan.h2p|5|" << juce::String::repeatedString ("nan,", 27) << "1\r\n";
    ASSERT_TRUE (file.replaceWithText (text));

    index.load();
    const auto loaded = index.entries();
    // A bad line costs only itself; the entries before it stay, including the one stored as
    // invalid.
    ASSERT_EQ (loaded.size(), 2u);
    EXPECT_EQ (loaded[0].path, entries[0].path);
    EXPECT_EQ (loaded[0].modified, 1700000000123);
    EXPECT_FLOAT_EQ (loaded[0].fingerprint.punchDb, 1.2346f);
    EXPECT_TRUE (loaded[0].fingerprint.valid);
    EXPECT_FALSE (loaded[1].fingerprint.valid);
    EXPECT_EQ (index.countIndexed(), 1);

    ASSERT_TRUE (index.save());
    juce::MemoryBlock first, second;
    ASSERT_TRUE (file.loadFileAsData (first));
    EXPECT_TRUE (first.toString().contains (juce::CharPointer_UTF8 ("pipe|name \xc3\xa9"))) << "UTF-8";
    index.load();
    ASSERT_TRUE (index.save());
    ASSERT_TRUE (file.loadFileAsData (second));
    // Rounding happens on the first write only: reading the rounded text and writing it again must
    // give the same bytes.
    EXPECT_EQ (first, second);

    // An older 8-bit file still reads; a foreign first line empties the list.
    const char latin[] = "# Nemra sound index 2: spectra aligned to C3\r\n/p/caf\xe9.h2p|7|";
    juce::MemoryOutputStream old;
    // The bytes are written raw, without the literal's closing zero, because going through a
    // String would turn them into UTF-8.
    old.write (latin, sizeof (latin) - 1);
    old << juce::String::repeatedString ("0.00,", 27) << "1\r\n";
    ASSERT_TRUE (file.replaceWithData (old.getData(), old.getDataSize()));
    index.load();
    ASSERT_EQ (index.entries().size(), 1u);
    EXPECT_EQ (index.entries()[0].path, juce::String (juce::CharPointer_UTF8 ("/p/caf\xc3\xa9.h2p")));

    // Overlong UTF-8 (which JUCE's own check lets through) reads as 8-bit text too.
    const char overlong[] = "# Nemra sound index 2: spectra aligned to C3\r\n/p/\xc0\xaf\xe0\x80\xaf.h2p|7|";
    juce::MemoryOutputStream bad;
    bad.write (overlong, sizeof (overlong) - 1);
    bad << juce::String::repeatedString ("0.00,", 27) << "1\r\n";
    ASSERT_TRUE (file.replaceWithData (bad.getData(), bad.getDataSize()));
    index.load();
    ASSERT_EQ (index.entries().size(), 1u);
    // Each byte becomes one character of its own: C0 turns into C3 80, AF into C2 AF, E0 into C3
    // A0 and 80 into C2 80.
    EXPECT_EQ (index.entries()[0].path, juce::String (juce::CharPointer_UTF8 ("/p/\xc3\x80\xc2\xaf\xc3\xa0\xc2\x80\xc2\xaf.h2p")));

    // The entry line itself is well formed, so the header alone decides; the entry loaded before
    // must go as well.
    ASSERT_TRUE (file.replaceWithText ("# Nemra sound index 1\r\n" + soundIndexLine (entries[0]) + "\r\n"));
    index.load();
    EXPECT_TRUE (index.entries().empty());
    EXPECT_TRUE (index.findSimilar (valid, {}, 40).empty()) << "an empty index finds nothing";
}

TEST_F (SoundIndexFolder, FindSimilarRanksAndLimits)
{
    SoundIndex index (*locations);
    juce::String text = juce::String (SoundIndex::header) + "\r\n";
    // The first bands are 0, -7, -14, -21 and -28 dB, so the query at -14 matches S2 exactly.
    for (int i = 0; i < 5; ++i)
        text << soundIndexLine ({ "/p/Folder/S" + juce::String (i) + ".nemrapreset", 1, fingerprintWithBands (-7.0f * (float) i) })
             << "\r\n";
    ASSERT_TRUE (locations->userFolder().createDirectory());
    ASSERT_TRUE (index.indexFile().replaceWithText (text));
    index.load();

    const auto query = fingerprintWithBands (-14.0f);
    const auto top = index.findSimilar (query, {}, 3);
    ASSERT_EQ (top.size(), 3u);
    EXPECT_EQ (top[0].name, "S2");
    EXPECT_EQ (top[0].folder, "Folder");
    EXPECT_FLOAT_EQ (top[0].similarity, 100.0f);
    // Similarity is 100 x exp (-0.6 x distance): 0 gives 100 and 1 would give about 54.9. S1 and
    // S3 both lie 7 dB from the query, so only the value in second place is checked, not the name.
    EXPECT_NEAR (top[1].similarity, 100.0f * std::exp (-0.6f * query.distance (fingerprintWithBands (-7.0f), {})), 1e-3f);
    // A limit above the number of entries returns them all.
    EXPECT_EQ (index.findSimilar (query, {}, 100).size(), 5u);
    EXPECT_TRUE (index.findSimilar (query, {}, 0).empty());
}

// The process-wide index: shutdown stops a running scan.
TEST (SoundIndexInstance, ShutdownStopsARunningScan)
{
    // Declared first, so it is destroyed last, after everything below has finished with the home
    // folder.
    const test::CleanHome home;
    SoundIndex::shutdown(); // nothing to stop before the index exists

    const auto presets = ContentLocations::instance().userFolder().getChildFile ("Presets");
    ASSERT_TRUE (presets.createDirectory());
    // Forty presets give the scan enough work that it can be stopped partway.
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE (writePresetFile (makeInitPatch(), presets.getChildFile ("P" + juce::String (i) + ".nemrapreset")));

    auto& index = SoundIndex::instance();
    index.start();
    // Without this wait the shutdown could come before the first preset was done, and the test
    // would not show a scan being interrupted.
    ASSERT_TRUE (test::waitUntil ([&] { return index.countIndexed() > 0; })); // the scan is under way
    SoundIndex::shutdown();
    EXPECT_FALSE (index.isThreadRunning());
    EXPECT_EQ (index.progress(), 1.0f);
    // Fewer than forty entries show that the scan was cut short and not simply awaited to its end.
    EXPECT_LT (index.countIndexed(), 40);
}

} // namespace

} // namespace soundIndexTests

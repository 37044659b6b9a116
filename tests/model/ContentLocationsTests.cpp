/*
 * Checks how content files are located under a documents folder: the folders searched for each
 * kind, turning paths into relative ones and back, and the steps by which a stored path is
 * resolved to a file. Most tests run on a temporary documents folder that is filled with small
 * files and removed afterwards. Special files, link cycles and foreign path styles are included,
 * because stored paths and user folders can contain them. The last test looks at the process-wide
 * object instead.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"

#include "model/ContentLocations.h"

#include <sys/stat.h>
#include <unistd.h>

namespace contentLocationsTests
{

using nemra::ContentKind;
using nemra::ContentLocations;

namespace
{

// Every test of this fixture gets its own documents folder and its own locations object, so
// neither files nor earlier look-ups carry over.
class ContentLocationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        docs = nemra::test::makeTempFolder ("nemra_content");
        // A fatal check, since without the folder the tests would fail for unrelated reasons.
        ASSERT_TRUE (docs.createDirectory());
        locations = std::make_unique<ContentLocations> (docs);
    }

    void TearDown() override { docs.deleteRecursively(); }

    // Creates the parent folders first, because writing the text needs them. The default content
    // is a single byte; the size checks pass their own.
    juce::File touch (const juce::String& relativeToDocs, const char* content = "x")
    {
        const auto f = docs.getChildFile (relativeToDocs);
        f.getParentDirectory().createDirectory();
        f.replaceWithText (content);
        return f;
    }

    juce::File serum2Tables() const { return docs.getChildFile ("Xfer/Serum 2 Presets/Tables"); }
    juce::File ownTables() const { return docs.getChildFile ("Nemra/Tables"); }

    juce::File docs;
    std::unique_ptr<ContentLocations> locations;
};

TEST (ContentLocationsStatic, NormaliseRelative)
{
    // Backslashes become slashes, outer blanks go, and leading "/" and "./" pieces are removed
    // until a name is reached: "/.//./x/y.wav  " ends as "x/y.wav". A leading "../" is kept, as
    // dropping it would name a different file.
    const std::pair<const char*, const char*> cases[] = {
        { "./Tables/a.wav", "Tables/a.wav" },
        { "/Tables/a.wav", "Tables/a.wav" },
        { " \\Tables\\a.wav", "Tables/a.wav" },
        { "/.//./x/y.wav  ", "x/y.wav" },
        { "../a.wav", "../a.wav" },
        { "", "" },
    };

    for (const auto& [in, expected] : cases)
        EXPECT_EQ (ContentLocations::normaliseRelative (in), juce::String (expected)) << in;
}

TEST_F (ContentLocationsTest, FoldersPerKindInSearchOrder)
{
    // Order matters, as the first folder holding a file wins. For noises the narrower "Factory
    // Non-Tonal/Noises" comes before the "Samples" folder that contains it, and the "Nemra" folder
    // comes last. The value 5 is no listed kind and gives no folders.
    const std::pair<ContentKind, std::vector<const char*>> cases[] = {
        { ContentKind::Tables, { "Xfer/Serum 2 Presets/Tables", "Xfer/Serum Presets/Tables", "Nemra/Tables" } },
        { ContentKind::Noises,
          { "Xfer/Serum 2 Presets/Samples/Factory Non-Tonal/Noises", "Xfer/Serum Presets/Noises",
            "Xfer/Serum 2 Presets/Samples", "Nemra/Noises" } },
        { ContentKind::Samples, { "Xfer/Serum 2 Presets/Samples", "Nemra/Samples" } },
        { ContentKind::Impulses, { "Xfer/Serum 2 Presets/Impulses", "Nemra/Impulses" } },
        { ContentKind::Multisamples, { "Xfer/Serum 2 Presets/Multisamples", "Nemra/Multisamples" } },
        { static_cast<ContentKind> (5), {} },
    };

    for (const auto& [kind, expected] : cases)
    {
        // None of these folders has been created here, so the list is built from paths alone and
        // callers must expect entries that do not exist.
        const auto folders = locations->foldersFor (kind);
        // The sizes must agree before the loop uses the same index on both lists.
        ASSERT_EQ (folders.size(), static_cast<int> (expected.size())) << static_cast<int> (kind);

        for (int i = 0; i < folders.size(); ++i)
            EXPECT_EQ (folders[i], docs.getChildFile (expected[static_cast<size_t> (i)]));
    }

    EXPECT_EQ (locations->userFolder(), docs.getChildFile ("Nemra"));
    EXPECT_EQ (locations->serum2PresetFolder(), docs.getChildFile ("Xfer/Serum 2 Presets"));
    EXPECT_EQ (locations->hiveWavetableFolder(), docs.getChildFile ("u-he/Hive.data/Wavetables"));
    EXPECT_EQ (locations->hivePresetFolder(), docs.getChildFile ("u-he/Hive.data/Presets/Hive"));
}

TEST_F (ContentLocationsTest, MakeRelativeAndChildOf)
{
    // The files do not exist; only the paths are compared. Whichever folder of the kind contains
    // the file is cut off the front.
    EXPECT_EQ (locations->makeRelative (ContentKind::Tables, serum2Tables().getChildFile ("Analog/Saw.wav")),
               "Analog/Saw.wav");
    EXPECT_EQ (locations->makeRelative (ContentKind::Tables, ownTables().getChildFile ("Mine/A.wav")), "Mine/A.wav");

    const auto elsewhere = docs.getChildFile ("Elsewhere/Saw.wav");
    // A file outside the folders keeps its full path, so that it can still be found later. The
    // same holds below for a table asked for as a sample, because only the folders of the given
    // kind count.
    EXPECT_EQ (locations->makeRelative (ContentKind::Tables, elsewhere), elsewhere.getFullPathName());
    EXPECT_EQ (locations->makeRelative (ContentKind::Samples, serum2Tables().getChildFile ("Saw.wav")),
               serum2Tables().getChildFile ("Saw.wav").getFullPathName());

    const auto f = docs.getChildFile ("F");
    // ".." climbs out of the base folder: from F it leads to the parent, then to x/y.wav. "." and
    // empty pieces are skipped.
    EXPECT_EQ (ContentLocations::childOf (f, "../x/./y.wav"), docs.getChildFile ("x/y.wav"));
    EXPECT_EQ (ContentLocations::childOf (f, "a//b.wav"), f.getChildFile ("a/b.wav"));
    // A piece that starts with "~" is a plain name, never the home folder.
    EXPECT_EQ (ContentLocations::childOf (f, "~/a.wav").getFullPathName(), f.getFullPathName() + "/~/a.wav");
    // An empty base gives an empty file and not a path relative to some current folder.
    EXPECT_EQ (ContentLocations::childOf (juce::File(), "a.wav"), juce::File());
}

TEST_F (ContentLocationsTest, ResolveOrder)
{
    // The same relative path exists in two table folders, so the first row below shows which one
    // is preferred.
    const auto inSerum2 = touch ("Xfer/Serum 2 Presets/Tables/Analog/Saw.wav");
    touch ("Nemra/Tables/Analog/Saw.wav");
    const auto moved = touch ("Nemra/Tables/Other/Square.wav");
    const auto outside = touch ("Outside/Tri.wav");

    struct Case
    {
        const char* relative;
        juce::String absolute;
        juce::File expected;
    };

    // The rows go through the ways a file can be found: the relative path in each folder, the
    // absolute path, then the bare file name. "Gone/Square.wav" exists nowhere as a path, but the
    // name leads to Other/Square.wav. "square.WAV" finds it too, since case is ignored. When all
    // of them fail the result is an empty file.
    const Case cases[] = {
        { "Analog/Saw.wav", "", inSerum2 },                          // first folder that has it
        { "\\Analog\\Saw.wav", "", inSerum2 },
        { "Gone/Tri.wav", outside.getFullPathName(), outside },      // absolute path fallback
        { "Gone/Square.wav", "", moved },                            // by name, any sub-folder
        { "", "C:\\Users\\x\\Tables\\square.WAV", moved },           // Windows path: by name only
        { "", "\\Tables\\Square.wav", moved },
        { "Gone/Nothing.wav", "C:\\Nothing.wav", juce::File() },
        { "", "", juce::File() },
    };

    for (const auto& c : cases)
        EXPECT_EQ (locations->resolve (ContentKind::Tables, c.relative, c.absolute), c.expected)
            << c.relative << " | " << c.absolute;
}

TEST_F (ContentLocationsTest, NameIndexIgnoresCaseAndKeepsFirstFolder)
{
    const auto first = touch ("Xfer/Serum 2 Presets/Tables/A/Saw.wav");
    touch ("Nemra/Tables/B/Saw.wav");
    const auto upperExt = touch ("Nemra/Tables/Kick.WaV");
    touch ("Nemra/Tables/readme.txt");
    const auto sfz = touch ("Nemra/Multisamples/Piano/Piano.SFZ");

    // Two folders hold a file of this name, and the one searched first supplies the result.
    EXPECT_EQ (locations->findByName (ContentKind::Tables, "SAW.WAV"), first);
    EXPECT_EQ (locations->findByName (ContentKind::Tables, "kick.wav"), upperExt);
    // The text file exists but is not offered as a table, so the index filters by file type.
    EXPECT_EQ (locations->findByName (ContentKind::Tables, "readme.txt"), juce::File());
    EXPECT_EQ (locations->findByName (ContentKind::Multisamples, "piano.sfz"), sfz);
    // Each kind is looked up in its own folders: this name exists only among the tables.
    EXPECT_EQ (locations->findByName (ContentKind::Multisamples, "saw.wav"), juce::File());
    EXPECT_EQ (locations->findByName (ContentKind::Impulses, "saw.wav"), juce::File());
}

// Opening a FIFO for reading can block until something writes to it, so a named pipe called like a
// wave file must never be handed to a loader.
TEST_F (ContentLocationsTest, OnlyRegularFilesOfBoundedSizeAreOffered)
{
    const auto regular = touch ("Nemra/Tables/Real/Pipe.wav", "0123456789");
    const auto fifo = ownTables().getChildFile ("Fifo/Pipe.wav");
    // mkfifo does not create missing folders, so the parent has to be there first.
    fifo.getParentDirectory().createDirectory();
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    EXPECT_TRUE (fifo.existsAsFile());   // why the check exists
    EXPECT_FALSE (nemra::isSafeRegularFile (fifo));
    EXPECT_FALSE (nemra::isSafeRegularFile (ownTables()));
    EXPECT_FALSE (nemra::isSafeRegularFile (juce::File()));
    EXPECT_TRUE (nemra::isSafeRegularFile (regular));
    // The limit is inclusive: the file has 10 bytes, so 10 passes and 9 does not.
    EXPECT_TRUE (nemra::isSafeRegularFile (regular, 10));
    EXPECT_FALSE (nemra::isSafeRegularFile (regular, 9));

    // The FIFO is skipped by every step of the look-up; the regular file of that name is found instead.
    EXPECT_EQ (locations->resolve (ContentKind::Tables, "Fifo/Pipe.wav", fifo.getFullPathName()), regular);
    // A new object is used so that this look-up cannot lean on anything the one above has built.
    EXPECT_EQ (ContentLocations (docs).findByName (ContentKind::Tables, "pipe.wav"), regular);
}

TEST_F (ContentLocationsTest, NameIndexSurvivesLinkCycles)
{
    const auto saw = touch ("Nemra/Tables/Deep/Saw.wav");
    const auto tables = ownTables().getFullPathName();
    // Three kinds of loop: "up" leads from the tables folder to itself, "back" from Deep to its
    // parent, and "here" from Deep to itself. A walk that followed them without a check would see
    // Tables/up/up/... and not come to an end by itself.
    ASSERT_EQ (::symlink (tables.toRawUTF8(), (tables + "/up").toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("..", (tables + "/Deep/back").toRawUTF8()), 0);
    ASSERT_EQ (::symlink (".", (tables + "/Deep/here").toRawUTF8()), 0);

    // Only the parent's name is compared, so both Tables/Deep/Saw.wav and Tables/up/Deep/Saw.wav
    // would pass.
    EXPECT_EQ (locations->findByName (ContentKind::Tables, "saw.wav").getParentDirectory().getFileName(), "Deep");
    EXPECT_TRUE (saw.existsAsFile());
}

TEST (ContentLocationsStatic, OnlyAbsolutePathsBecomeFiles)
{
    EXPECT_EQ (nemra::fileFromAbsolutePath ("/tmp/a.wav"), juce::File ("/tmp/a.wav"));

    // A drive letter, a leading backslash, a relative path, "~" and an empty string all give an
    // empty file. JUCE itself would expand "~" to the home folder.
    for (const char* path : { "C:\\x\\a.wav", "\\x\\a.wav", "x/a.wav", "~/a.wav", "" })
        EXPECT_EQ (nemra::fileFromAbsolutePath (path), juce::File()) << path;
}

TEST_F (ContentLocationsTest, SpireFactoryFolderFromDocuments)
{
    EXPECT_TRUE (locations->findSpireFactoryPresets().isEmpty());

    const auto spire = docs.getChildFile ("Reveal Sound/Spire");
    spire.createDirectory();
    // The folder was made after the first search came back empty, so the search has to look at the
    // disk again and not keep its earlier answer.
    const auto found = locations->findSpireFactoryPresets();
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0], spire);
}

} // namespace

TEST (ContentLocationsStatic, ProcessWideServiceRunsOverThePrivateTestHome)
{
    const auto home = juce::File (juce::SystemStats::getEnvironmentVariable ("HOME", {}));
    // This call also brings the process-wide object into being, which is why the attempt to change
    // its folder comes after it and is refused.
    EXPECT_TRUE (nemra::ContentLocations::instance().userFolder().isAChildOf (home));
    EXPECT_FALSE (nemra::ContentLocations::setInstanceDocumentsFolder (juce::File ("/tmp")));
}

} // namespace contentLocationsTests

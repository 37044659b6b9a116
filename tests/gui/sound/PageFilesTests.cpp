/*
 * Checks how files are stepped through in a folder, how name patterns are matched and how a file
 * dialog's answer reaches its caller. The folder tests use real files in a temporary folder. The
 * dialog test replaces the launcher with a fake that keeps every callback, so it can also answer
 * dialogs that are already closed.
 */
#include "GuiTestSupport.h"
#include "TestSupport.h"
#include "gui/sound/PageFiles.h"

#include <gtest/gtest.h>

namespace pageFilesTests
{

using namespace nemra::gui;

namespace
{

struct TempFolder
{
    TempFolder() = default;
    ~TempFolder() { folder.deleteRecursively(); }
    juce::File file (const char* name) const
    {
        // Only the name and existence of the file matter, so any content will do.
        auto f = folder.getChildFile (name);
        f.replaceWithText ("x");
        return f;
    }
    juce::File folder = nemra::test::makeTempFolder ("nemra-pagefiles");
};

/** Stands in for the platform dialog: records each launch and answers when the test says so. */
struct FakeDialogs
{
    struct Dialog final : FileDialog
    {
        explicit Dialog (FakeDialogs& o) : owner (o) {}
        // Destruction counts as closing, so the counter shows when the code under test lets go of
        // a dialog.
        ~Dialog() override { ++owner.closed; }
        FakeDialogs& owner;
    };

    FakeDialogs()
    {
        setFileDialogLauncher ([this] (const juce::String& title, const juce::File&, const juce::String& p,
                                       std::function<void (const juce::File&)> onResult)
                               {
                                   titles.add (title);
                                   patterns = p;
                                   answers.push_back (std::move (onResult));
                                   return std::make_unique<Dialog> (*this);
                               });
    }
    // Resetting the launcher also closes an open dialog, whose destructor writes to this object.
    // It therefore has to happen here, before the members are gone.
    ~FakeDialogs() { setFileDialogLauncher ({}); }

    juce::StringArray titles;
    juce::String patterns;
    // One entry per launch, in order, kept after the dialog has closed.
    std::vector<std::function<void (const juce::File&)>> answers;
    int closed = 0;
};

} // namespace

TEST (PageFiles, NextFileInFolderStepsThroughMatchesSortedIgnoringCase)
{
    TempFolder tmp;
    // Created out of order and in mixed case; the sorted order must be A.wav, b.WAV, c.wav.
    const auto b = tmp.file ("b.WAV"), a = tmp.file ("A.wav"), c = tmp.file ("c.wav");
    const auto other = tmp.file ("notes.txt");
    const auto sub = tmp.folder.getChildFile ("d.wav");
    sub.createDirectory(); // a folder is never a match
    const juce::String patterns = "*.wav;*.aif";

    // Steps wrap round the three matches: c + 4 is index 6, which is 0 again, and a - 7 lands on
    // index 2. From an existing file that doesn't match, either direction gives the first match; a
    // missing file gives none.
    const struct
    {
        juce::File current;
        int step;
        juce::File expected;
    } cases[] = {
        { a, 1, b },      { b, 1, c },     { c, 1, a },  { a, -1, c },  { b, -1, a },  { a, 0, a },
        { c, 4, a },      { a, -7, c },    { other, 1, a }, { other, -1, a }, { tmp.folder.getChildFile ("gone.wav"), 1, {} },
        { sub, 1, {} },   { a, -13, {} }, // further back than four rounds
    };
    for (const auto& t : cases)
        EXPECT_EQ (nextFileInFolder (t.current, patterns, t.step), t.expected)
            << t.current.getFileName() << " " << t.step;

    EXPECT_EQ (nextFileInFolder (a, "*.flac", 1), juce::File());
}

TEST (PageFiles, PatternsMatchInEitherCaseAndGoToTheDialogInBoth)
{
    EXPECT_TRUE (fileMatchesPatterns ("Pad.WAV", "*.wav;*.flac"));
    // Commas with spaces separate patterns as well as semicolons do.
    EXPECT_TRUE (fileMatchesPatterns ("pad.flac", "*.WAV, *.FLAC"));
    EXPECT_FALSE (fileMatchesPatterns ("pad.wav.txt", "*.wav"));
    EXPECT_EQ (patternsInBothCases ("*.wav;*.Flac"), "*.wav;*.WAV;*.flac;*.FLAC");
}

TEST (PageFiles, ChooseFileReportsOnlyAnExistingFileFromTheNewestDialog)
{
    TempFolder tmp;
    const auto chosen = tmp.file ("one.wav");
    FakeDialogs dialogs;
    std::vector<juce::File> reported;
    auto onChosen = [&] (const juce::File& f) { reported.push_back (f); };

    chooseFile ("Load sample", tmp.folder, "*.wav", onChosen);
    // Stops the test here if nothing was launched, since answers[0] is called below.
    ASSERT_EQ (dialogs.answers.size(), 1u);
    EXPECT_EQ (dialogs.titles[0], "Load sample");
    EXPECT_EQ (dialogs.patterns, "*.wav;*.WAV");
    dialogs.answers[0] ({});                                       // cancelled
    dialogs.answers[0] (tmp.folder.getChildFile ("missing.wav")); // not a file
    dialogs.answers[0] (tmp.folder);                               // a folder
    EXPECT_TRUE (reported.empty());

    chooseFile ("Load sample", tmp.folder, "*.wav", onChosen);
    EXPECT_EQ (dialogs.closed, 1); // the second call closed the first
    dialogs.answers[0] (chosen);   // the first can no longer answer
    EXPECT_TRUE (reported.empty());
    dialogs.answers[1] (chosen);
    EXPECT_EQ (reported, std::vector<juce::File> ({ chosen }));

    setFileDialogLauncher ({}); // closes the open dialog, which no longer answers
    EXPECT_EQ (dialogs.closed, 2);
    // This callback reported a file a moment ago, so the unchanged count shows that closing the
    // dialog is what silenced it.
    dialogs.answers[1] (chosen);
    EXPECT_EQ (reported.size(), 1u);
}

} // namespace pageFilesTests

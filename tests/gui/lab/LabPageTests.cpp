/*
 * Drives the Lab page, its drop zone, the header and envelope helpers and the background job
 * runner through simulated clicks, drops and direct calls, then checks the state they leave
 * behind. Page tests use a rig that swaps the cross-fade for a recorder, so a view switch can be
 * judged by the view and direction it reports. Dialog tests replace the global file dialog
 * launcher, keep the answer callback it receives and call that by hand. Job tests hold a worker
 * thread on an event and pump the message thread until the result has been applied, which fixes
 * the order of the steps.
 */
#include "GuiTestSupport.h"
#include "ProcessState.h"
#include "TestSupport.h"
#include "gui/lab/LabToolViews.h"
#include "gui/shell/LookAndFeel.h"
#include "gui/shell/NemraEditor.h"
#include "gui/sound/PageFiles.h"
#include "plugin/NemraProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <thread>

namespace labPageTests
{

using namespace nemra;
using namespace nemra::gui;

namespace
{

// One recorded call of the page's cross-fade callback. The second and third arguments are dropped,
// as the tests judge a switch by its view and its direction.
struct Fade
{
    // The view being left, not the one being shown. It is borrowed from the page and compared by
    // address.
    juce::Component* view;
    // Negative when the new view is further down the list, positive when it is further up.
    float dy;
};

/** A Lab page of the editor's page size on the desktop, recording its cross-fades. */
struct LabRig
{
    // The recorder is installed before the page gets its size, because a page without a size
    // switches views without calling the callback.
    LabRig()
    {
        page = std::make_unique<LabPage> (ui);
        page->crossFade = [this] (juce::Component& c, int, float, float dy) { fades.push_back ({ &c, dy }); };
        page->setSize (1536, 812);
        host = std::make_unique<test::DesktopHost> (*page);
    }
    // The host refers to the page, so it goes first. Both must go before the members are
    // destroyed: fades is declared last and would otherwise die first, while the page's callback
    // still pointed at it.
    ~LabRig()
    {
        host.reset();
        page.reset();
    }

    // Declared before ui, which is built from it, and so destroyed after it.
    NemraProcessor proc;
    UiContext ui { proc };
    std::unique_ptr<LabPage> page;
    std::unique_ptr<test::DesktopHost> host;
    std::vector<Fade> fades;
};

// Counts the views whose own visible flag is set. A switch that forgot to hide the old view would
// give 2.
int shownViews (const LabPage& page)
{
    int shown = 0;
    for (auto* v : page.views)
        shown += v->isVisible() ? 1 : 0;
    return shown;
}

} // namespace

// Checks the button geometry, then that clicks and hovering use that same geometry, gaps included.
TEST (LabPage, NavigationButtonsAndTheirGaps)
{
    // Buttons are 56 high and start 64 apart, which leaves a gap of 8: button 9 starts at 14 + 64
    // * 9 = 590.
    EXPECT_EQ (LabPage::navButtonBounds (0), juce::Rectangle<int> (10, 14, 172, 56));
    EXPECT_EQ (LabPage::navButtonBounds (9), juce::Rectangle<int> (10, 590, 172, 56));
    EXPECT_EQ (LabPage::navButtonBounds (12).getY(), 14 + 64 * 12) << "not clamped";

    LabRig rig;
    auto& page = *rig.page;
    // Four misses. A y of 72 lies between button 0, which ends at 70, and button 1, which starts
    // at 78. An x of 9 is one short of the left edge, and 182 is the right edge, which a
    // juce::Rectangle does not contain. The last point is far from the button column.
    for (const auto p : { juce::Point<float> (100, 72), { 9, 40 }, { 182, 40 }, { 300, 300 } })
    {
        rig.host->click (page, p);
        EXPECT_EQ (page.currentView, 0) << p.toString();
    }
    EXPECT_TRUE (rig.fades.empty());

    // Button 3 covers y 206 to 262, and the click lands at 226.
    rig.host->click (page, { 100, 14 + 64 * 3 + 20 }); // Groove
    EXPECT_EQ (page.currentView, 3);
    EXPECT_TRUE (page.views[3]->isVisible());
    EXPECT_EQ (shownViews (page), 1);
    // Button 5 starts at 14 + 64 * 5 = 334. The pointer is first at 336, inside it, then at 332,
    // in the gap below button 4, which ends at 326.
    rig.host->move (page, { 100, 14 + 64 * 5 + 2 });
    EXPECT_EQ (page.hoveredButton, 5);
    rig.host->move (page, { 100, 14 + 64 * 5 - 2 });
    EXPECT_EQ (page.hoveredButton, -1) << "the gap belongs to no button";
}

// Indices outside 0 to 9 land on the nearer end: 12 shows view 9 and -3 shows view 0. A real
// switch calls the fade once.
TEST (LabPage, ShowViewClampsFadesAndIgnoresTheShownView)
{
    LabRig rig;
    auto& page = *rig.page;

    page.showView (12);
    EXPECT_EQ (page.currentView, 9);
    ASSERT_EQ (rig.fades.size(), 1u);
    // The page starts on view 0, the morph page, so that is the view being left and the one the
    // callback gets.
    EXPECT_EQ (rig.fades[0].view, &page.morphPage);
    EXPECT_EQ (rig.fades[0].dy, -14.0f) << "down the list the picture drifts up";

    page.showView (9);
    EXPECT_EQ (rig.fades.size(), 1u) << "the shown view: nothing";

    page.showView (-3);
    EXPECT_EQ (page.currentView, 0);
    ASSERT_EQ (rig.fades.size(), 2u);
    // On the way back view 9 is being left, so now it is the one handed over.
    EXPECT_EQ (rig.fades[1].view, page.views[9]);
    EXPECT_EQ (rig.fades[1].dy, 14.0f);
    EXPECT_TRUE (page.morphPage.isVisible());
    EXPECT_EQ (shownViews (page), 1);

    // Before the first layout a switch happens without a fade.
    NemraProcessor proc;
    UiContext ui (proc);
    // This page gets no setSize, so its bounds are still empty, as for any new juce::Component.
    LabPage unsized (ui);
    int fades = 0;
    unsized.crossFade = [&fades] (juce::Component&, int, float, float) { ++fades; };
    unsized.showView (8);
    EXPECT_EQ (unsized.currentView, 8);
    EXPECT_TRUE (unsized.views[8]->isVisible());
    EXPECT_EQ (fades, 0);
}

TEST (LabPage, FreezeNowShowsTheFreezeView)
{
    LabRig rig;
    // The switch to view 4 is part of freezeNow itself, so a caller need not select the view
    // first.
    rig.page->freezeNow();
    EXPECT_EQ (rig.page->currentView, 4);
    EXPECT_TRUE (rig.page->freezeView->isVisible());
}

TEST (LabPage, TheEditorsFreezeButtonShowsTheFreezeView)
{
    NemraProcessor proc;
    NemraEditor editor (proc);
    auto& content = editor.getContent();
    ASSERT_NE (content.labPage, nullptr);
    // Runs the button's handler directly, without a mouse event. The handler has to bring up the
    // Lab page as well as select the view inside it.
    content.freezeButton.onClick();
    EXPECT_TRUE (content.labPage->isVisible());
    EXPECT_EQ (content.labPage->currentView, 4);
}

// First the test on file names while dragging, then a drop with a real file and one with a
// relative path.
TEST (DropZone, TakesOneAudioFileOfTheListedKinds)
{
    DropZone zone ("Drop a loop or a one-shot here");
    // These files need not exist, so the answer comes from the number of files and the extension,
    // with case ignored. "/a/wav" has no extension and is refused, two good files are refused
    // together, and so is an empty list.
    const std::pair<juce::StringArray, bool> cases[] = {
        { { "/a/Loop.wav" }, true },      { { "/a/Loop.WAV" }, true },  { { "/a/x.Aiff" }, true },
        { { "/a/x.flac" }, true },        { { "/a/x.mp3" }, true },     { { "/a/x.ogg" }, true },
        { { "/a/Bass.NKSF" }, true },     { { "/a/x.aif" }, true },     { { "/a/notes.txt" }, false },
        { { "/a/wav" }, false },          { { "/a/a.wav", "/a/b.wav" }, false }, { {}, false },
    };
    for (const auto& [files, wanted] : cases)
        EXPECT_EQ (zone.isInterestedInFileDrag (files), wanted) << files.joinIntoString (",");

    const auto folder = test::makeTempFolder ("nemra-drop-kinds");
    const auto loop = folder.getChildFile ("Loop.wav");
    // One letter is not audio. The zone hands the file on without decoding it, so the content does
    // not matter here.
    loop.replaceWithText ("x");
    juce::File got;
    zone.onFile = [&got] (const juce::File& f) { got = f; };
    // No fileDragExit is called in this test, so the drop itself has to clear dragOver.
    zone.fileDragEnter ({ loop.getFullPathName() }, 1, 1);
    EXPECT_TRUE (zone.dragOver);
    zone.filesDropped ({ loop.getFullPathName() }, 1, 1);
    EXPECT_FALSE (zone.dragOver);
    EXPECT_EQ (got, loop);
    // Emptied first, so that the check below cannot be confused by the file from the drop before.
    got = juce::File();
    zone.filesDropped ({ "relative/Loop.wav" }, 1, 1);
    EXPECT_EQ (got, juce::File()) << "a relative path never becomes a file";
    folder.deleteRecursively();
}

// A matching extension is not enough: the zone must also look at what kind of file it is, and do
// so for drops and dialog answers alike.
TEST (DropZone, HandsOnOnlyRegularFiles)
{
    // A FIFO, a folder and a missing file, each named like an audio file, and a regular one.
    const auto folder = test::makeTempFolder ("nemra-drop-fifo");
    const auto fifo = folder.getChildFile ("Loop.wav");
    // Opening a FIFO for reading normally blocks until some process opens it for writing, so
    // handing one to a reader could hang the caller.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto directory = folder.getChildFile ("Folder.wav");
    directory.createDirectory();
    const auto regular = folder.getChildFile ("Kick.wav");
    regular.replaceWithText ("x");

    std::function<void (const juce::File&)> answer;
    // Stands in for the native dialog: instead of opening a window it keeps the result callback,
    // so the test can play the user's choice later.
    setFileDialogLauncher ([&answer] (const juce::String&, const juce::File&, const juce::String&,
                                      std::function<void (const juce::File&)> r) -> std::unique_ptr<FileDialog>
                           {
                               answer = std::move (r);
                               return std::make_unique<FileDialog>();
                           });
    {
        DropZone zone ("Drop a loop here");
        zone.setSize (300, 120);
        std::vector<juce::File> handed;
        zone.onFile = [&handed] (const juce::File& f) { handed.push_back (f); };
        // The regular file comes last, so a zone that stopped working after a refused file would
        // fail here too.
        for (const auto& file : { fifo, directory, folder.getChildFile ("Missing.wav"), regular })
            zone.filesDropped ({ file.getFullPathName() }, 1, 1);
        ASSERT_EQ (handed.size(), 1u);
        EXPECT_EQ (handed[0], regular);

        // The same from the file dialog.
        test::DesktopHost host (zone);
        host.click (zone, { 150, 60 });
        ASSERT_TRUE (answer);
        // The same callback is called twice: a refused choice must not use it up.
        answer (fifo);
        EXPECT_EQ (handed.size(), 1u) << "a FIFO chosen in the dialog is not handed on";
        answer (regular);
        EXPECT_EQ (handed.size(), 2u);
    }
    // The launcher is global and holds a reference to the local answer, so it has to be replaced
    // before this function returns.
    setFileDialogLauncher ({});
    folder.deleteRecursively();
}

// A dropped .nksf file is swapped for its preview in the .previews folder beside it, named after
// the whole file name plus .ogg: Bass.NKSF gives .previews/Bass.NKSF.ogg. Without such a file the
// dropped one comes back.
TEST (DropZone, ResolvesNksPreviews)
{
    const auto folder = test::makeTempFolder ("nemra-drop");
    const auto withPreview = folder.getChildFile ("with");
    const auto without = folder.getChildFile ("without");
    withPreview.getChildFile (".previews").createDirectory();
    without.createDirectory();
    withPreview.getChildFile ("Bass.NKSF").replaceWithText ("x");
    withPreview.getChildFile (".previews/Bass.NKSF.ogg").replaceWithText ("ogg");
    without.getChildFile ("Bass.NKSF").replaceWithText ("x");
    without.getChildFile (".previews").createDirectory();
    // A folder with exactly the preview's name, so a check that something exists there would
    // wrongly accept it.
    without.getChildFile (".previews/Bass.NKSF.ogg").createDirectory(); // not a regular file
    // Not written to disk: a file of another kind comes back unchanged, even when it does not
    // exist.
    const auto wav = folder.getChildFile ("Kick.wav");

    const std::pair<juce::File, juce::File> cases[] = {
        { withPreview.getChildFile ("Bass.NKSF"), withPreview.getChildFile (".previews/Bass.NKSF.ogg") },
        { without.getChildFile ("Bass.NKSF"), without.getChildFile ("Bass.NKSF") },
        { wav, wav },
    };
    for (const auto& [dropped, wanted] : cases)
        EXPECT_EQ (resolveDroppedFile (dropped), wanted) << dropped.getFullPathName();
    folder.deleteRecursively();
}

TEST (DropZone, AClickOpensTheAudioDialog)
{
    juce::String title, patterns;
    std::function<void (const juce::File&)> answer;
    setFileDialogLauncher ([&] (const juce::String& t, const juce::File&, const juce::String& p,
                                std::function<void (const juce::File&)> r) -> std::unique_ptr<FileDialog>
                           {
                               title = t;
                               patterns = p;
                               answer = std::move (r);
                               return std::make_unique<FileDialog>();
                           });

    const auto folder = test::makeTempFolder ("nemra-drop-dialog");
    const auto file = folder.getChildFile ("Loop.wav");
    file.replaceWithText ("x");
    {
        DropZone zone ("Drop a sound here");
        zone.setSize (300, 120);
        int calls = 0;
        juce::File got;
        zone.onFile = [&] (const juce::File& f)
        {
            ++calls;
            got = f;
        };
        test::DesktopHost host (zone);
        host.click (zone, { 150, 60 });
        EXPECT_EQ (title, "Choose audio");
        // The patterns are split at semicolons and compared as whole entries, so "*.aiff" does not
        // stand in for "*.aif". Both spellings of nksf are needed where a dialog matches case.
        for (const char* p : { "*.wav", "*.aif", "*.aiff", "*.flac", "*.mp3", "*.ogg", "*.nksf", "*.NKSF" })
            EXPECT_TRUE (juce::StringArray::fromTokens (patterns, ";", "").contains (p)) << p;
        ASSERT_TRUE (answer);
        // An empty juce::File is how the dialog reports a cancel. Neither this nor a file that has
        // gone missing may reach onFile.
        answer (juce::File()); // cancelled
        answer (folder.getChildFile ("missing.wav"));
        EXPECT_EQ (calls, 0);
        answer (file);
        EXPECT_EQ (calls, 1);
        EXPECT_EQ (got, file);
    }
    // The callback was kept by the test and outlives the zone. It must notice that, since onFile
    // refers to calls and got, whose scope has ended as well.
    answer (file); // the zone is gone: nothing happens
    setFileDialogLauncher ({});
    folder.deleteRecursively();
}

// The envelope cuts a buffer into the wanted number of slices and scales their levels so that the
// loudest becomes 1.
TEST (LabHelpers, LevelEnvelope)
{
    juce::AudioBuffer<float> empty;
    // A buffer without channels or samples still gives the full number of levels, all zero.
    const auto zeros = levelEnvelope (empty, 600);
    ASSERT_EQ (zeros.size(), 600u);
    EXPECT_EQ (std::count (zeros.begin(), zeros.end(), 0.0f), 600);

    juce::AudioBuffer<float> shortBuffer (2, 3);
    shortBuffer.clear();
    // The three samples sit in different channels and one is negative, so the levels must cover
    // both channels and ignore the sign. Scaled by the loudest, 0.8, they become 0.2 / 0.8 = 0.25,
    // then 1, then 0.4 / 0.8 = 0.5.
    shortBuffer.setSample (0, 0, 0.2f);
    shortBuffer.setSample (1, 1, -0.8f);
    shortBuffer.setSample (0, 2, 0.4f);
    const auto levels = levelEnvelope (shortBuffer, 6);
    // Six slices of three samples: every other slice is empty.
    const std::vector<float> wanted { 0.0f, 0.25f, 0.0f, 1.0f, 0.0f, 0.5f };
    ASSERT_EQ (levels.size(), wanted.size());
    for (size_t i = 0; i < wanted.size(); ++i)
        EXPECT_FLOAT_EQ (levels[i], wanted[i]) << i;

    // Silence has no peak to divide by. A plain 0 / 0 would give NaN, which does not equal 0 and
    // would lower the count.
    juce::AudioBuffer<float> silent (1, 100);
    silent.clear();
    const auto still = levelEnvelope (silent, 10);
    EXPECT_EQ (std::count (still.begin(), still.end(), 0.0f), 10);
}

TEST (LabHelpers, PreviewEnvelopeOfAPatchHas72Levels)
{
    const auto levels = previewEnvelope (makeInitPatch());
    // Must hold before the next two lines, which read the largest and the last level and need a
    // vector that is not empty.
    ASSERT_EQ (levels.size(), 72u);
    EXPECT_FLOAT_EQ (*std::max_element (levels.begin(), levels.end()), 1.0f);
    EXPECT_LT (levels.back(), 0.5f) << "the note was released 0.5 s before the end";
}

TEST (LabHelpers, ViewHeaderTakesItsHeightOffTheArea)
{
    // Inside margins of 24 and 18: a 300 x 20 area holds the title only.
    LabToolView tiny ("AUTO MACROS", "Help text");
    // 348 - 2 * 24 = 300 and 56 - 2 * 18 = 20. The title takes the 20 that are left, so the
    // content starts at 18 + 20 = 38 with height 0, not a negative one.
    tiny.setSize (348, 56);
    std::vector<DrawnText> texts;
    tiny.headerTexts (texts);
    ASSERT_EQ (texts.size(), 1u);
    // The title is passed in capitals and drawn in sentence case.
    EXPECT_EQ (texts[0].text, "Auto macros");
    EXPECT_EQ (tiny.contentArea().getHeight(), 0);
    EXPECT_EQ (tiny.contentArea().getY(), 38);

    LabToolView view ("EVOLVE", "Help");
    // Leaves 400 x 200 inside the margins, with the bottom at 236 - 18 = 218, which the content
    // must keep.
    view.setSize (448, 236);
    texts.clear();
    view.headerTexts (texts);
    ASSERT_EQ (texts.size(), 2u);
    EXPECT_EQ (texts[1].text, "Help");
    EXPECT_GE (view.contentArea().getY(), 18 + 70) << "30 for the title and at least 40 for the help";
    EXPECT_EQ (view.contentArea().getBottom(), 218);
    // The help text ends exactly where the content starts, so the two can neither overlap nor
    // leave a strip between them.
    EXPECT_EQ (texts[1].area.getBottom(), view.contentArea().getY());
}

//==============================================================================
namespace
{

/** A view with a job runner, as a tool view uses one. */
struct JobView final : public juce::Component
{
    JobView()
    {
        // addChildComponent leaves the runner hidden, so it is up to the runner to show itself
        // when a job starts.
        addChildComponent (runner);
        runner.onCancelled = [this] { status = "Ready"; };
        setSize (400, 100);
        runner.setBounds (10, 60, 380, 30);
    }

    // Starts a job that reports half its progress, then waits until release is signalled or it is
    // cancelled. The job can outlive the view, so it captures shared pointers and a SafePointer by
    // value and not the view itself.
    JobRunner::Start request (std::shared_ptr<juce::WaitableEvent> release, std::shared_ptr<std::atomic<bool>> sawCancel = {})
    {
        status = "Working";
        // A local copy, because capturing the member would capture this.
        auto applied = appliedFlag;
        juce::Component::SafePointer<JobView> safe (this);
        return runner.start ([release, sawCancel, applied, safe]() -> std::function<void()>
                             {
                                 LabJob::reportProgress (0.5f);
                                 // wait returns false after 2 ms without a signal, so a cancel is
                                 // noticed within a few milliseconds.
                                 while (! release->wait (2))
                                     if (LabJob::cancelled())
                                     {
                                         if (sawCancel)
                                             *sawCancel = true;
                                         break;
                                     }
                                 // A cancelled job gets here too and still returns a result.
                                 // Dropping it is left to the runner, and appliedFlag shows
                                 // whether it did.
                                 auto result = std::make_shared<int> (42);
                                 // Delivers 42 on the message thread and -1 on any other, so a
                                 // comparison with 42 also checks the thread.
                                 return [result, applied, safe]
                                 {
                                     *applied = juce::MessageManager::getInstance()->isThisTheMessageThread() ? *result : -1;
                                     if (safe != nullptr)
                                         safe->status = "Done";
                                 };
                             });
    }

    test::CleanLabJobs labJobs; // before the runner: its jobs have ended when the guard goes
    JobRunner runner;
    juce::String status = "Ready";
    // Shared, so that a test can still read it after the view is gone.
    std::shared_ptr<int> appliedFlag = std::make_shared<int> (0);
};

} // namespace

TEST (LabJobs, OneJobAtATimeWithItsResultOnTheMessageThread)
{
    // The count of running jobs is shared by all runners, so leftovers from another test must end
    // before it can be expected to be 1.
    ASSERT_TRUE (LabJob::waitForAll (20000));
    test::ManualClock clock; // the full bar's moment passes when the test says so
    JobView view;
    test::DesktopHost host (view);
    // The argument true makes the event stay signalled once set, which lets it be used again for
    // the last job of this test.
    auto release = std::make_shared<juce::WaitableEvent> (true);
    ASSERT_EQ (view.request (release), JobRunner::Start::started);
    EXPECT_TRUE (view.runner.isBusy());
    EXPECT_TRUE (view.runner.isVisible()) << "progress and Cancel show while it runs";
    // The worker reports its progress from its own thread, so messages are pumped until it shows.
    // Comparing with == works because 0.5f is exact.
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return view.runner.progress() == 0.5f; }));
    // A second request is refused, not queued, so the count below stays at 1.
    EXPECT_EQ (view.request (release), JobRunner::Start::busy);
    EXPECT_EQ (LabJob::running(), 1);

    release->signal();
    // Waits for any value but 0: a -1 from the wrong thread ends the wait at once and fails the
    // next check.
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return *view.appliedFlag != 0; }));
    EXPECT_EQ (*view.appliedFlag, 42);
    EXPECT_EQ (view.status, "Done");
    EXPECT_FALSE (view.runner.isBusy());
    // The bar reaches its end and shows so for a moment, without Cancel, before it hides.
    EXPECT_TRUE (view.runner.isFinishing());
    EXPECT_TRUE (view.runner.isVisible());
    EXPECT_EQ (view.runner.progress(), 1.0f);
    EXPECT_FALSE (view.runner.cancelButton.isVisible());
    // Timers get the time to fire while the manual clock stands still, so the bar may not take a
    // timer call alone as the end of its moment.
    ASSERT_TRUE (test::waitForTimersDue (100));
    EXPECT_TRUE (view.runner.isFinishing()) << "its timer keeps the bar for the whole moment";
    clock.advance (JobRunner::kFinishedShowMs);
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return ! view.runner.isVisible(); }, 10000));
    EXPECT_FALSE (view.runner.isFinishing());
    EXPECT_LT (view.runner.progress(), 0.0f);
    EXPECT_TRUE (LabJob::waitForAll (20000));

    // A new job while the full bar still shows starts at once, with its Cancel.
    auto second = std::make_shared<juce::WaitableEvent> (true);
    second->signal();
    *view.appliedFlag = 0;
    ASSERT_EQ (view.request (second), JobRunner::Start::started);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return *view.appliedFlag != 0; }));
    // The clock is not advanced again, so the full bar cannot run out before the next request.
    ASSERT_TRUE (view.runner.isFinishing());
    ASSERT_EQ (view.request (release), JobRunner::Start::started);
    EXPECT_FALSE (view.runner.isFinishing());
    EXPECT_TRUE (view.runner.cancelButton.isVisible());
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return ! view.runner.isBusy(); }));
}

TEST (LabJobs, CancelRestoresTheViewAndDropsTheResult)
{
    JobView view;
    test::DesktopHost host (view);
    // Not signalled anywhere in this test, so cancelling is the one way for the job to end.
    auto release = std::make_shared<juce::WaitableEvent> (true);
    auto sawCancel = std::make_shared<std::atomic<bool>> (false);
    ASSERT_EQ (view.request (release, sawCancel), JobRunner::Start::started);
    EXPECT_EQ (view.status, "Working");

    host.click (view.runner.cancelButton, view.runner.cancelButton.getLocalBounds().toFloat().getCentre());
    EXPECT_EQ (view.status, "Ready") << "back at once";
    EXPECT_FALSE (view.runner.isBusy());
    EXPECT_FALSE (view.runner.isVisible());

    // The job sees its own cancel (the generators' check) and ends without being released.
    EXPECT_TRUE (LabJob::waitForAll (20000));
    EXPECT_TRUE (sawCancel->load());
    // Runs whatever is still queued. Without it a result that wrongly got through would not have
    // arrived yet, and the checks below would prove nothing.
    test::drainPending();
    EXPECT_EQ (*view.appliedFlag, 0);
    EXPECT_EQ (view.status, "Ready");

    // A new request runs normally afterwards.
    auto again = std::make_shared<juce::WaitableEvent> (true);
    again->signal();
    // The earlier cancel must not stick to the runner, or this result would be dropped as well.
    ASSERT_EQ (view.request (again), JobRunner::Start::started);
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return *view.appliedFlag == 42; }));
}

TEST (LabJobs, AResultArrivingAfterCancelIsDropped)
{
    JobView view;
    auto release = std::make_shared<juce::WaitableEvent> (true);
    release->signal(); // finishes at once: its result may already be queued
    ASSERT_EQ (view.request (release), JobRunner::Start::started);
    // The work is over before cancel is called, so stopping the thread no longer helps: the result
    // has to be refused when it is delivered.
    ASSERT_TRUE (LabJob::waitForAll (20000));
    view.runner.cancel();
    test::drainPending();
    EXPECT_EQ (*view.appliedFlag, 0);
    EXPECT_EQ (view.status, "Ready");
}

TEST (LabJobs, ADestroyedViewDropsItsResult)
{
    auto release = std::make_shared<juce::WaitableEvent> (true);
    std::shared_ptr<int> applied;
    {
        JobView view;
        applied = view.appliedFlag;
        // The event is still unsignalled when the scope ends, so the runner is destroyed with its
        // job unfinished.
        ASSERT_EQ (view.request (release), JobRunner::Start::started);
    }
    release->signal();
    EXPECT_TRUE (LabJob::waitForAll (20000));
    EXPECT_EQ (LabJob::running(), 0);
    test::drainPending();
    EXPECT_EQ (*applied, 0);
}

TEST (LabJobs, AThreadThatCannotStartLeavesTheViewIdle)
{
    const auto saved = JobRunner::launchThread;
    // Returning false reports that no thread was started, and the job function is not run.
    JobRunner::launchThread = [] (std::function<void()>) { return false; };
    JobView view;
    auto release = std::make_shared<juce::WaitableEvent> (true);
    // EXPECT and not ASSERT, since a failed ASSERT would return before the shared launcher is put
    // back.
    EXPECT_EQ (view.request (release), JobRunner::Start::failed);
    JobRunner::launchThread = saved;
    EXPECT_FALSE (view.runner.isBusy());
    EXPECT_FALSE (view.runner.isVisible());
    // A job that did not start may not stay in the count, or a later wait for all jobs would wait
    // for nothing.
    EXPECT_EQ (LabJob::running(), 0);
}

} // namespace labPageTests

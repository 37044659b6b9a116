// The Lab's inputs as a player gives them: a loop dropped on the Groove view through the window,
// long reading and analysis on the views' jobs (the view returns before the result exists and
// the result arrives later, or never after a cancel), Search reading only the seconds it uses,
// and what each job view says when no thread can be started for its job.

#include "AllocationCounter.h"
#include "GuiTestSupport.h"
#include "LabViewRig.h"
#include "TestSupport.h"
#include "TestWavFiles.h"
#include "gui/lab/LabToolViews.h"
#include "plugin/NemraProcessor.h"
#include "tools/FlipTestSignals.h"

#include <gtest/gtest.h>

namespace labInputTests
{

using namespace nemra;
using namespace nemra::gui;

namespace
{

constexpr double kRate = 44100.0;

/** A loop of whole bars at 120 BPM: sixteenth hits accented on the beats. */
juce::AudioBuffer<float> drumLoop (int bars)
{
    std::vector<float> gains;
    for (int step = 0; step < 16 * bars; ++step)
        gains.push_back (step % 4 == 0 ? 0.9f : 0.3f);
    const double seconds = 2.0 * bars;
    const auto track = test::hitTrack (seconds, kRate, test::evenTimes (0.0, seconds, 0.125), gains, 0.0, 0.01);
    return test::toBuffer (track, track);
}

juce::File loopFile (const juce::File& folder, int bars)
{
    const auto file = folder.getChildFile ("Loop" + juce::String (bars) + ".wav");
    EXPECT_TRUE (test::writeWavFile (file, drumLoop (bars), kRate, 16));
    return file;
}

/** Drops files at a point of `target` through the window's peer, as the desktop's drag and drop
    does: the peer looks for the drop target under the point, enters it, and delivers the drop
    as a message. False when no target under the point takes the files. */
bool dropThroughWindow (test::DesktopHost& host, juce::Component& target, juce::Point<int> p, const juce::StringArray& files)
{
    juce::ComponentPeer::DragInfo info;
    info.files = files;
    info.position = host.content.getLocalPoint (&target, p);
    if (! host.peer->handleDragMove (info))
    {
        host.peer->handleDragExit (info); // the drag leaves the window again
        return false;
    }
    return host.peer->handleDragDrop (info);
}

/** Dispatches the messages queued now and those they queue before a marker posted last. */
bool dispatchQueued()
{
    auto reached = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([reached] { *reached = true; });
    return test::pumpMessagesUntil ([reached] { return *reached; }, 10000);
}

/** Until no Lab job runs and every result they posted has been dispatched. */
bool settleJobs()
{
    return LabJob::waitForAll (20000) && dispatchQueued();
}

/** A job launcher that starts no thread, for as long as it lives. */
struct NoThreads
{
    NoThreads() { JobRunner::launchThread = [] (std::function<void()>) { return false; }; }
    ~NoThreads() { JobRunner::launchThread = saved; }
    std::function<bool (std::function<void()>)> saved = JobRunner::launchThread;
};

} // namespace

//==============================================================================
TEST (GrooveView, TakesALoopDroppedOnItsZoneThroughTheWindow)
{
    const auto folder = test::makeTempFolder ("nemra-groove-drop");
    const auto loop = loopFile (folder, 1);
    const auto text = folder.getChildFile ("notes.txt");
    text.replaceWithText ("not audio");

    NemraProcessor proc;
    UiContext ui (proc);
    LabPage page (ui);
    page.setSize (1536, 812);
    test::DesktopHost host (page);
    page.showView (3);
    auto& v = *page.grooveView;
    ASSERT_TRUE (v.isShowing());
    EXPECT_EQ (v.zone.getBounds(), juce::Rectangle<int> (24, 100, v.getWidth() - 48, 110)) << "the zone has its height";

    const auto centre = v.zone.getBounds().getCentre();
    EXPECT_FALSE (dropThroughWindow (host, v, centre, { text.getFullPathName() })) << "a text file finds no target";
    ASSERT_TRUE (dropThroughWindow (host, v, centre, { loop.getFullPathName() }));
    EXPECT_TRUE (v.zone.dragOver) << "the zone lit up under the drag";
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return v.loaded; }, 20000)) << v.status;
    EXPECT_FALSE (v.zone.dragOver);
    EXPECT_EQ (v.zone.label, "Loop1.wav");
    EXPECT_TRUE (v.status.startsWith ("1 bar at 120.0 BPM - ")) << v.status;
    EXPECT_TRUE (v.applyButton.isEnabled());
    EXPECT_TRUE (v.flipButton.isEnabled());

    // Apply and Flip are now within reach.
    host.click (v.applyButton, test::centreOf (v.applyButton));
    EXPECT_TRUE (v.status.startsWith ("Applied: LFO ")) << v.status;
    host.click (v.flipButton, test::centreOf (v.flipButton));
    EXPECT_EQ (page.currentView, 8);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return ! page.flipView->job.isBusy(); }, 20000));
    EXPECT_EQ (page.flipView->zone.label, "Loop1.wav");
    folder.deleteRecursively();
}

TEST (GrooveView, ACancelledReadingLeavesTheViewAsItWasAndDropsItsResult)
{
    const auto folder = test::makeTempFolder ("nemra-groove-cancel");
    test::LabViewRig<LabPage::GrooveView> rig;
    auto& v = *rig.view;
    v.status = "Before";
    v.loadLoop (loopFile (folder, 2));
    EXPECT_TRUE (v.job.isBusy());
    EXPECT_TRUE (v.job.isVisible()) << "progress and Cancel show in the hits area";
    EXPECT_TRUE (v.hitsArea.contains (v.job.getBounds()));
    EXPECT_EQ (v.status, "Listening to Loop2.wav");
    EXPECT_FALSE (v.applyButton.isEnabled());

    rig.host->click (v.job.cancelButton, test::centreOf (v.job.cancelButton));
    EXPECT_FALSE (v.job.isBusy());
    EXPECT_EQ (v.status, "Before");
    ASSERT_TRUE (settleJobs());
    EXPECT_FALSE (v.loaded) << "the cancelled job's groove never arrives";
    EXPECT_EQ (v.status, "Before");
    folder.deleteRecursively();
}

TEST (FlipView, ChopsOnItsJobAndACancelKeepsWhatItHeld)
{
    const auto folder = test::makeTempFolder ("nemra-flip-job");
    test::LabViewRig<LabPage::FlipView> rig;
    auto& v = *rig.view;
    v.loadFile (loopFile (folder, 2));
    EXPECT_FALSE (v.loaded) << "the view returns before the chops exist";
    EXPECT_TRUE (v.job.isVisible());
    EXPECT_TRUE (v.sampleArea.contains (v.job.getBounds()));
    EXPECT_FALSE (v.outputButton.isEnabled()) << "one chop at a time";
    ASSERT_TRUE (rig.waitIdle());
    ASSERT_TRUE (v.loaded) << v.status;
    const auto heldChops = v.chops.chops.size();

    // A new division runs on the job too; cancelled, the view keeps its chops and its division.
    const int division = v.selectedDivision;
    rig.host->click (v.divisionButtons[3], test::centreOf (v.divisionButtons[3]));
    EXPECT_TRUE (v.job.isBusy());
    EXPECT_FALSE (v.makeButton.isEnabled());
    v.job.cancel();
    EXPECT_EQ (v.selectedDivision, division);
    EXPECT_TRUE (v.makeButton.isEnabled());
    ASSERT_TRUE (settleJobs());
    EXPECT_EQ (v.chops.chops.size(), heldChops);
    EXPECT_EQ (v.chops.division, division);

    // Nemra's own output is chopped on the job as well.
    rig.play (300, 0, 250);
    v.flipOutput();
    EXPECT_TRUE (v.job.isBusy());
    ASSERT_TRUE (rig.waitIdle());
    EXPECT_EQ (v.zone.label, "The last 8 seconds of Nemra");
    folder.deleteRecursively();
}

//==============================================================================
TEST (MatchView, ItsBarReachesTheEnd)
{
    const auto folder = test::makeTempFolder ("nemra-match-bar");
    test::ManualClock clock; // the full bar's moment passes when the test says so
    test::LabViewRig<LabPage::MatchView> rig;
    auto& v = *rig.view;
    const auto file = folder.getChildFile ("Hit.wav");
    ASSERT_TRUE (test::writeWavFile (file, drumLoop (1), kRate, 16));
    v.load (file);
    ASSERT_TRUE (rig.waitIdle());
    EXPECT_TRUE (v.hasResult) << v.status;
    EXPECT_TRUE (v.job.isVisible()) << "the full bar shows a moment before it goes";
    EXPECT_EQ (v.job.progress(), 1.0f);
    ASSERT_TRUE (test::waitForTimersDue (100));
    EXPECT_TRUE (v.job.isVisible()) << "its timer keeps it for the whole moment";
    clock.advance (JobRunner::kFinishedShowMs);
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return ! v.job.isVisible(); }, 10000));
    folder.deleteRecursively();
}

//==============================================================================
TEST (SearchView, ReadsOnlyTheSecondsItUses)
{
    const auto folder = test::makeTempFolder ("nemra-search-read");
    for (const double rate : { 44100.0, 96000.0 })
    {
        // A minute of stereo: read whole it would be 2 x 4 bytes a frame for 60 s.
        juce::AudioBuffer<float> audio (2, (int) (60.0 * rate));
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const float v = 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / rate);
            audio.setSample (0, i, v);
            audio.setSample (1, i, 0.5f * v);
        }
        const auto file = folder.getChildFile ("Minute" + juce::String ((int) rate) + ".wav");
        ASSERT_TRUE (test::writeWavFile (file, audio, rate, 16));

        std::vector<float> mono;
        double got = 0.0;
        bool ok = false;
        const auto bytes = test::heapBytesDuring ([&] { ok = LabPage::SearchView::readQuery (file, mono, got); });
        ASSERT_TRUE (ok);
        EXPECT_EQ (got, rate);
        EXPECT_EQ (mono.size(), (size_t) (LabPage::SearchView::kMaxQuerySeconds * rate));
        // The 10 s it uses, twice over at most: decoding past them would take more than that.
        const double used = LabPage::SearchView::kMaxQuerySeconds * rate * 3 * sizeof (float);
        EXPECT_LT ((double) bytes, 2.0 * used) << rate;
        EXPECT_NEAR (mono[100], 0.75f * audio.getSample (0, 100), 1e-4f);
    }
    folder.deleteRecursively();
}

TEST (SearchView, ListensOnItsJobAndACancelKeepsTheMatchesShown)
{
    const auto folder = test::makeTempFolder ("nemra-search-job");
    test::LabViewRig<LabPage::SearchView> rig;
    auto& v = *rig.view;
    v.results.push_back ({ "/p/A.nemrapreset", "A", "Mine", 90.0f });
    v.zone.label = "Before.wav, C3";
    const auto file = folder.getChildFile ("Tone.wav");
    ASSERT_TRUE (test::writeWavFile (file, drumLoop (1), kRate, 16));

    v.searchFile (file);
    EXPECT_TRUE (v.job.isVisible());
    EXPECT_TRUE (v.resultList.getBounds().contains (v.job.getBounds()));
    EXPECT_TRUE (v.results.empty()) << "the list makes room for the progress";
    EXPECT_EQ (v.zone.label, "Listening to Tone.wav");
    v.job.cancel();
    EXPECT_EQ (v.results.size(), 1u);
    EXPECT_EQ (v.zone.label, "Before.wav, C3");
    ASSERT_TRUE (settleJobs());
    EXPECT_FALSE (v.queryPrint.valid) << "the cancelled job's fingerprint never arrives";
    EXPECT_EQ (v.queryName, "");
    folder.deleteRecursively();
}

//==============================================================================
TEST (LabJobViews, EachSaysWhenItsJobCannotStart)
{
    const auto folder = test::makeTempFolder ("nemra-no-thread");
    const auto loop = loopFile (folder, 1);
    NemraProcessor proc;
    UiContext ui (proc);
    LabPage page (ui);
    page.setSize (1536, 812);
    test::DesktopHost host (page);

    struct Case
    {
        int view;
        std::function<void()> request;
        std::function<juce::String()> status;
        juce::String expected;
    };
    auto& evolve = *page.evolveView;
    auto& family = *page.familyView;
    auto& groove = *page.grooveView;
    auto& flip = *page.flipView;
    auto& match = *page.matchView;
    auto& macros = *page.macrosView;
    const Case cases[] = {
        { 2, [&] { host.click (evolve.evolveButton, test::centreOf (evolve.evolveButton)); }, [&] { return evolve.status; },
          "Could not start evolving: no thread is free" },
        { 1, [&] { host.click (family.makeButton, test::centreOf (family.makeButton)); }, [&] { return family.status; },
          "Could not start making the family: no thread is free" },
        { 3, [&] { groove.loadLoop (loop); }, [&] { return groove.status; }, "Could not start listening: no thread is free" },
        { 8, [&] { flip.loadFile (loop); }, [&] { return flip.status; }, "Could not start chopping: no thread is free" },
        { 9, [&] { match.load (loop); }, [&] { return match.status; }, "Could not start listening: no thread is free" },
        { 5, [&] { page.searchView->searchFile (loop); }, [&] { return page.searchView->zone.label; },
          "Could not start listening: no thread is free" },
        { 7, [&] { macros.makeMacros(); }, [&] { return macros.status; }, "Could not start listening: no thread is free" },
    };
    for (const auto& c : cases)
    {
        page.showView (c.view);
        {
            NoThreads noThreads;
            c.request();
        }
        EXPECT_EQ (c.status(), c.expected) << c.view;
        EXPECT_EQ (LabJob::running(), 0);
    }

    // Evolve and Family draw it where their job shows while it runs, and drop it once a job starts.
    for (auto* view : std::initializer_list<juce::Component*> { &evolve, &family })
    {
        const auto area = view == &evolve ? evolve.statusArea : family.statusArea;
        EXPECT_TRUE (view->getLocalBounds().contains (area));
        EXPECT_GE (area.getWidth(), 300);
    }
    EXPECT_FALSE (evolve.variations.size() > 0 || evolve.generation > 0);
    EXPECT_TRUE (evolve.evolveButton.isEnabled());
    EXPECT_TRUE (family.makeButton.isEnabled());
    page.showView (1);
    family.make();
    EXPECT_EQ (family.status, "");
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return ! family.job.isBusy(); }, 60000));
    EXPECT_TRUE (family.hasFamily);
    folder.deleteRecursively();
}

} // namespace labInputTests

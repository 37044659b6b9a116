/*
 * Drives the guided tour, the update panel and the editor that opens them, checking texts,
 * geometry, closing and order. Time is simulated: a manual clock is advanced and anim::tick()
 * called, so animations move only when a test says so, while posted clicks and deferred deletions
 * wait for test::drainPending(). A test therefore acts, drains, checks, and then settles before it
 * expects an overlay to be gone. Overlays delete themselves once closed, so pointers read after
 * settling are SafePointers. The last two tests join the pieces through the editor's timer and
 * settings menu.
 */
#include "GuiTestSupport.h"
#include "TestSupport.h"
#include "gui/shell/Animation.h"
#include "gui/shell/GuideOverlay.h"
#include "gui/shell/NemraEditor.h"
#include "plugin/NemraProcessor.h"
#include "update/UpdateManager.h"

#include <gtest/gtest.h>

namespace guideOverlayTests
{

using namespace nemra;
using namespace nemra::gui;

namespace
{

/** A menu root of the editor's design size. */
struct Root
{
    // Marking the component as a menu root matters as much as the size: showTour returns nullptr
    // for a component that has not been marked.
    Root()
    {
        component.setSize (1536, 960);
        setMenuRoot (component);
    }
    juce::Component component;
};

// Advances in whole 16 ms frames, the clock first so that each tick sees the new time. The total
// is rounded up to a full frame: 260 ms gives 17 ticks and 272 ms, 96 ms gives exactly 6 ticks.
void tickFor (test::ManualClock& clock, double ms)
{
    for (double t = 0.0; t < ms; t += 16.0)
    {
        clock.advance (16.0);
        anim::tick();
    }
}

/** Runs the animations out and the deferred deletions. */
void settle (test::ManualClock& clock)
{
    // The order counts: an overlay fades out before it is deleted, so the 25 ticks have to come
    // before the queue is drained.
    tickFor (clock, 400.0);
    test::drainPending();
}

// Builds one step per rectangle, with an empty rectangle standing for a step without a target.
// Titles count from 1, and the body text is the same in each step. Each lambda copies its
// rectangle, so the vector may be a temporary, but the prepared pointer is kept as it is: that
// counter must outlive the steps.
std::vector<TourStep> stepsWithTargets (const std::vector<juce::Rectangle<int>>& targets, int* prepared = nullptr)
{
    std::vector<TourStep> steps;
    for (size_t i = 0; i < targets.size(); ++i)
    {
        const auto target = targets[i];
        steps.push_back ({ "Step " + juce::String ((int) i + 1), "Some words about this part of the window.",
                           [target] { return target; }, [prepared] { if (prepared != nullptr) ++*prepared; } });
    }
    return steps;
}

// Looks at direct children only, and the cast also counts classes derived from GuideOverlay. An
// overlay that is closing but not yet deleted is still counted.
int overlaysIn (const juce::Component& root)
{
    int n = 0;
    for (auto* c : root.getChildren())
        n += dynamic_cast<GuideOverlay*> (c) != nullptr ? 1 : 0;
    return n;
}

} // namespace

TEST (Tour, ButtonsStepsAndTheFinishingCallOnce)
{
    test::ManualClock clock;
    Root root;
    int finished = 0, prepared = 0;

    // No steps, or a component that is no menu root, gives no tour. Neither call may run the
    // finishing callback: the count of exactly 1 after the first real tour would otherwise be
    // higher.
    EXPECT_EQ (showTour (root.component, {}, [&] { ++finished; }), nullptr);
    juce::Component loose;
    EXPECT_EQ (showTour (loose, stepsWithTargets ({ {} }), [&] { ++finished; }), nullptr);

    // One step: "Done" and no "Skip tour"; pressing it finishes once and closes.
    auto* one = showTour (root.component, stepsWithTargets ({ { 400, 300, 100, 40 } }, &prepared), [&] { ++finished; });
    ASSERT_NE (one, nullptr);
    EXPECT_EQ (prepared, 1);
    EXPECT_EQ (one->nextButton.getButtonText(), "Done");
    EXPECT_FALSE (one->skipButton.isVisible());
    // triggerClick() only posts the click, so the handler has not run until the queue is drained.
    one->nextButton.triggerClick();
    test::drainPending();
    EXPECT_EQ (finished, 1);
    settle (clock);
    EXPECT_EQ (overlaysIn (root.component), 0);

    // Escape on step 3 of 7 finishes once; a second Escape changes nothing.
    finished = 0;
    // Seven default rectangles make seven steps without targets. The SafePointer turns null when
    // the tour is deleted, which the last line of this test relies on.
    juce::Component::SafePointer<Tour> seven (showTour (root.component, stepsWithTargets (std::vector<juce::Rectangle<int>> (7)),
                                                        [&] { ++finished; }));
    ASSERT_NE (seven, nullptr);
    EXPECT_EQ (seven->nextButton.getButtonText(), "Next");
    EXPECT_TRUE (seven->skipButton.isVisible());
    // Steps are numbered from 0, so index 2 is the third step.
    seven->go (2);
    EXPECT_EQ (seven->currentStep(), 2);
    EXPECT_TRUE (seven->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (seven->keyPressed (juce::KeyPress ('a')));
    // No tick has run since the first Escape, so the tour is closing but still exists and receives
    // this key as well. The callback must not run again.
    seven->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_EQ (finished, 1);
    settle (clock);
    EXPECT_EQ (seven, nullptr);
}

TEST (Tour, CardPlacementFollowsTheTarget)
{
    test::ManualClock clock;
    Root root;
    auto* tour = showTour (root.component, stepsWithTargets ({ {} }), {});
    ASSERT_NE (tour, nullptr);
    // The height is measured instead of written down. It holds for the cases below because their
    // steps have the same title and text as this one.
    const int K = tour->card.getHeight();
    EXPECT_EQ (tour->card.getWidth(), 440);
    EXPECT_EQ (tour->card.getBounds(), juce::Rectangle<int> ((1536 - 440) / 2, (960 - K) / 2, 440, K)); // no target

    struct Case
    {
        juce::Rectangle<int> target;
        int x, y; // -1: centred
    };
    // Expected x is the target's centre less half the card width, 220, kept between 16 and 1536 -
    // 456 = 1080. The third target has its centre at 1450, which would give 1230 and is held at
    // 1080. Expected y is 22 px below the target, as in 100 + 40 + 22 = 162, or 22 px above it
    // when the card would not fit below.
    const Case cases[] = {
        { { 20, 100, 100, 40 }, 16, 162 },                // centre 70 < 236: at the left, below
        { { 600, 300, 200, 40 }, 480, 362 },              // centred on the target's centre 700
        { { 1400, 100, 100, 40 }, 1536 - 456, 162 },      // kept inside on the right
        { { 600, 880, 200, 40 }, 480, 880 - K - 22 },     // near the bottom: above
        { { 600, 40, 200, 880 }, -1, -1 },                // no room above or below: centred
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.target.toString());
        auto steps = stepsWithTargets ({ c.target });
        auto* t = showTour (root.component, std::move (steps), {});
        ASSERT_NE (t, nullptr);
        const auto card = t->card.getBounds();
        EXPECT_EQ (card.getX(), c.x < 0 ? (1536 - 440) / 2 : c.x);
        EXPECT_EQ (card.getY(), c.y < 0 ? (960 - K) / 2 : c.y);
        // Buttons sit inside the card, "Next" 24 px from its right edge.
        EXPECT_EQ (t->nextButton.getRight(), 440 - 24);
        EXPECT_EQ (t->skipButton.getRight(), t->nextButton.getX() - 8);
        t->close();
    }
    settle (clock);
}

TEST (Tour, TheHoleMovesBetweenTargetsAndGoesAtOnceWithoutOne)
{
    test::ManualClock clock;
    Root root;
    const juce::Rectangle<int> first (100, 100, 200, 50), second (500, 400, 100, 100);
    auto steps = stepsWithTargets ({ first, second, {} });
    juce::Component::SafePointer<Tour> tour (showTour (root.component, std::move (steps), {}));
    ASSERT_NE (tour, nullptr);
    // Runs 272 ms, long enough for the hole to rest exactly on the first target; the comparison
    // allows no tolerance.
    tickFor (clock, 260.0);
    EXPECT_EQ (tour->holeArea(), first.toFloat());

    tour->go (1);
    // Six ticks, 96 ms, leave the hole between the two targets. The next call adds 208 ms, 304 in
    // all, by which time it must have arrived.
    tickFor (clock, 96.0);
    const auto midway = tour->holeArea();
    EXPECT_GT (midway.getX(), 100.0f);
    EXPECT_LT (midway.getX(), 500.0f);
    tickFor (clock, 200.0);
    EXPECT_EQ (tour->holeArea(), second.toFloat());

    tour->go (2);
    // Checked without a tick in between: a step without a target drops the hole at once instead of
    // shrinking it, and the card is already centred.
    EXPECT_TRUE (tour->holeArea().isEmpty());
    EXPECT_EQ (tour->card.getBounds().getCentre(), root.component.getLocalBounds().getCentre());

    tour->go (3); // past the last step: closes
    EXPECT_TRUE (tour->isClosing());
    settle (clock);
    EXPECT_EQ (tour, nullptr);
}

TEST (UpdatePanel, WhatItShowsForEachState)
{
    using M = UpdateManager;
    // One status serves all the cases. The loop replaces state, progress and message, while the
    // notice stays filled in, so the Idle rows also show that a known version 2.1.0 does not leak
    // into their texts.
    M::Status status;
    status.notice.version = "2.1.0";
    // In bytes: 120 * 1048576 is shown as "120.0 MB" in the downloading case, where a progress of
    // 0.424 becomes "42%".
    status.notice.size = 120 * 1048576;
    status.notice.notes = { "Faster", "Kinder" };

    struct Case
    {
        int state;
        float progress;
        const char* message;
        const char* title;
        const char* textStart;
        const char* primaryText;
        bool primary, skip;
    };
    const Case cases[] = {
        { M::Checking, 0, "", "Checking for updates", "Asking example.org for the newest version...", "", false, false },
        { M::Available, 0, "", "Nemra 2.1.0 is available",
          "You have 2.0.0. Download it here, nothing to find on the site.\n\nWhat's new:\n\xe2\x80\xa2  Faster\n\xe2\x80\xa2  Kinder",
          "Download and install", true, true },
        { M::Downloading, 0.424f, "", "Downloading Nemra 2.1.0", "42%  of 120.0 MB. You can close this; the download goes on.",
          "", false, false },
        { M::Ready, 0, "", "Nemra 2.1.0 is ready to install",
          "The installer is downloaded and checked. It will ask to close your music app, so save", "Install now", true, false },
        { M::Failed, 0, "The download did not finish.", "The update could not be downloaded", "The download did not finish.",
          "Try again", true, false },
        { M::Idle, 0, "", "Nemra is up to date", "This is Nemra 2.0.0. New versions show up here by themselves.", "", false,
          false },
        { M::Idle, 0, "Could not reach the update server.", "Could not check for updates",
          "Could not reach the update server.", "", false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        status.state = c.state;
        status.progress = c.progress;
        status.message = c.message;
        const auto shown = gui::UpdatePanel::describe (status, "example.org");
        EXPECT_EQ (shown.title, c.title);
        // Only the beginning is compared, which is why the Ready row can stop in the middle of a
        // sentence. The bullets are UTF-8 bytes, so the expected text has to be wrapped in
        // CharPointer_UTF8 to be read correctly.
        EXPECT_TRUE (shown.text.startsWith (juce::CharPointer_UTF8 (c.textStart))) << shown.text;
        EXPECT_EQ (shown.primaryText, c.primaryText);
        EXPECT_EQ (shown.primary, c.primary);
        EXPECT_EQ (shown.skip, c.skip);
    }
}

TEST (UpdatePanel, ButtonsFollowTheServiceAndAClickOutsideCloses)
{
    test::ManualClock clock;
    Root root;
    test::ManagerWithNotice ready (true);
    ASSERT_EQ (ready.manager->getStatus().state, UpdateManager::Ready);

    // A SafePointer, because the panel is deleted after closing and the same variable is used
    // again for the second panel.
    juce::Component::SafePointer<gui::UpdatePanel> panel (showUpdatePanel (root.component, *ready.manager));
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->shownTitle(), "Nemra 2.1.0 is ready to install");
    EXPECT_TRUE (panel->primaryButton.isVisible());
    EXPECT_EQ (panel->primaryButton.getButtonText(), "Install now");
    EXPECT_FALSE (panel->skipButton.isVisible());
    EXPECT_EQ (panel->laterButton.getButtonText(), "Later");
    EXPECT_EQ (panel->card.getWidth(), 500);
    EXPECT_EQ (panel->laterButton.getRight(), 500 - 24);

    // The installer changed since: the press fails, the panel stays and the next tick says so.
    ready.installerFile.replaceWithText ("changed");
    panel->primaryButton.triggerClick();
    test::drainPending();
    ASSERT_NE (panel, nullptr);
    EXPECT_FALSE (panel->isClosing());
    // The title is refreshed by the panel's timer, so the test calls it by hand to bring in the
    // state left by the failed press.
    panel->timerCallback();
    EXPECT_EQ (panel->shownTitle(), "The update could not be downloaded");
    EXPECT_EQ (panel->primaryButton.getButtonText(), "Try again");

    // A press outside the card closes; one inside does not.
    test::DesktopHost host (root.component);
    host.click (*panel, panel->card.getBounds().getCentre().toFloat());
    EXPECT_FALSE (panel->isClosing());
    host.click (*panel, { 5.0f, 5.0f });
    EXPECT_TRUE (panel->isClosing());
    // The panel has to be gone before the next one opens, and before the manager it was given is
    // destroyed at the end of the test.
    settle (clock);
    EXPECT_EQ (panel, nullptr);

    // Available: download, skip and later; skipping forgets the version and closes.
    test::ManagerWithNotice available (false);
    ASSERT_EQ (available.manager->getStatus().state, UpdateManager::Available);
    panel = showUpdatePanel (root.component, *available.manager);
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->primaryButton.getButtonText(), "Download and install");
    EXPECT_TRUE (panel->skipButton.isVisible());
    EXPECT_EQ (panel->skipButton.getX(), panel->primaryButton.getRight() + 8);
    panel->skipButton.triggerClick();
    test::drainPending();
    EXPECT_EQ (available.manager->getStatus().state, UpdateManager::Idle);
    settle (clock);
    EXPECT_EQ (panel, nullptr);
}

TEST (NemraEditor, StartUpTourAnnouncementAndUpdateMenuItems)
{
    test::ManualClock clock;
    // Declared before the processor and the editor because the processor gets a raw pointer to the
    // manager; destruction in reverse order keeps that pointer valid for as long as they live.
    test::ManagerWithNotice available (false);
    NemraProcessor proc;
    proc.updateManager = available.manager.get();
    NemraEditor editor (proc);
    auto& content = editor.getContent();

    // Not on screen: nothing opens.
    editor.timerCallback();
    EXPECT_EQ (editor.openTour(), nullptr);

    auto host = std::make_unique<test::DesktopHost> (editor);
    ASSERT_TRUE (content.isShowing());

    // First run (no tour seen, no earlier installation): the welcome tour, before any announcement.
    editor.timerCallback();
    auto* tour = editor.openTour();
    ASSERT_NE (tour, nullptr);
    EXPECT_EQ (tour->stepCount(), 7);
    EXPECT_EQ (editor.openUpdatePanel(), nullptr);
    editor.timerCallback();
    EXPECT_EQ (editor.openUpdatePanel(), nullptr); // not while the tour is open

    // The Lab step shows page 5 and points at the tool buttons.
    tour->go (4);
    EXPECT_EQ (content.currentPage, 5);
    tour->go (5);
    EXPECT_EQ (content.currentPage, 0);
    tour->go (6);
    EXPECT_EQ (tour->nextButton.getButtonText(), "Done");
    tour->nextButton.triggerClick();
    test::drainPending();
    settle (clock);
    EXPECT_EQ (editor.openTour(), nullptr);
    EXPECT_EQ (available.manager->tourState(), 0);

    // Then the announcement, once per version.
    editor.timerCallback();
    ASSERT_NE (editor.openUpdatePanel(), nullptr);
    EXPECT_EQ (editor.openUpdatePanel()->shownTitle(), "Nemra 2.1.0 is available");
    editor.openUpdatePanel()->close();
    settle (clock);
    // The version was announced by the previous timer call, so this one must open nothing even
    // though the update is still available.
    editor.timerCallback();
    EXPECT_EQ (editor.openUpdatePanel(), nullptr);

    // The settings menu's update items and What's new.
    editor.showSettingsMenu (nullptr);
    bool updateItem = false, whatsNew = false;
    // The menu is found by walking the tree: content, then a child carrying the nemraOverlay
    // property, then a Panel inside it, then its rows. The flags gather matches with |=, so the
    // order of the rows does not matter.
    for (auto* child : content.getChildren())
        if ((bool) child->getProperties()["nemraOverlay"])
            for (auto* c : child->getChildren())
                if (auto* menuPanel = dynamic_cast<Panel*> (c))
                    for (const auto& row : menuPanel->rows)
                    {
                        updateItem |= row.id == 301 && row.text == "Update to Nemra 2.1.0...";
                        whatsNew |= row.id == 302 && row.text == "What's new in 2.0";
                    }
    EXPECT_TRUE (updateItem);
    EXPECT_TRUE (whatsNew);
    dismissAll (&content);
    // Menu results are passed in by id without clicking the row. Asking for the panel here works
    // although the announcement has been used up: that limit holds for the timer, not for the
    // menu.
    editor.handleSettingsMenuResult (301);
    EXPECT_NE (editor.openUpdatePanel(), nullptr);
    editor.handleSettingsMenuResult (302);
    ASSERT_NE (editor.openTour(), nullptr);
    EXPECT_EQ (editor.openTour()->stepCount(), 7);
    dismissAll (&content);
    // No clock time passes here, unlike in settle(): after dismissAll, draining the queue is
    // enough for the editor to report no open tour.
    test::drainPending();
    EXPECT_EQ (editor.openTour(), nullptr);
    host.reset();
}

TEST (NemraEditor, CheckForUpdatesSaysSoWhenTheBuildHasNoAddressOrKey)
{
    // Built without a key, or with a key but no notice address: the item is there and, clicked,
    // says why nothing can be checked; no check starts and no panel opens.
    const auto folder = test::makeTempFolder ("nemra-no-updates");
    // Covers the three combinations in which the key or the address is missing; with both present
    // a check could start. Only the first pair spells out its type, and the other two take it from
    // there.
    for (const auto& [keyValid, address] : { std::pair<bool, const char*> { false, "" }, { false, "https://127.0.0.1:9/notice" },
                                             { true, "" } })
    {
        UpdateManager::Config config;
        config.keyValid = keyValid;
        config.noticeUrl = address;
        config.stateFile = folder.getChildFile ("state.txt");
        config.downloadFolder = folder.getChildFile ("download");
        // A fixed time keeps the manager independent of the real date.
        config.now = [] { return (std::int64_t) 1'800'000'000; };
        UpdateManager manager (config);
        NemraProcessor proc;
        proc.updateManager = &manager;
        NemraEditor editor (proc);
        auto& content = editor.getContent();

        editor.showSettingsMenu (nullptr);
        bool checkItem = false;
        for (auto* child : content.getChildren())
            if ((bool) child->getProperties()["nemraOverlay"])
                for (auto* c : child->getChildren())
                    if (auto* menuPanel = dynamic_cast<Panel*> (c))
                        for (const auto& row : menuPanel->rows)
                            checkItem |= row.id == 300 && row.text == "Check for updates" && row.enabled;
        EXPECT_TRUE (checkItem) << keyValid << " " << address;
        dismissAll (&content);

        // The editor is not on screen in this test, and the message must still be added to its
        // content.
        editor.handleSettingsMenuResult (300);
        const auto shown = test::messageTexts (content);
        EXPECT_TRUE (shown.contains (NemraEditor::kNoUpdatesText)) << keyValid << " " << address;
        // The message has to name the build setting, so that whoever made the build can see what
        // to supply.
        EXPECT_TRUE (shown[shown.indexOf (NemraEditor::kNoUpdatesText)].contains ("NEMRA_UPDATE_NOTICE_URL"));
        EXPECT_EQ (editor.openUpdatePanel(), nullptr);
        EXPECT_EQ (manager.getStatus().state, UpdateManager::Idle);
        dismissAll (&content);
    }
    // The loop uses only EXPECT checks, which do not return from the test on failure, so the
    // folder is still removed when one of them fails.
    folder.deleteRecursively();
}

} // namespace guideOverlayTests

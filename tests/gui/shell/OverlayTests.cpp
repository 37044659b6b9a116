/*
 * Opens menus, message cards and text prompts over a plain root component and checks where they
 * land, how keys move through them and when results arrive. Keys go straight to an overlay's
 * keyPressed, so no desktop window is needed. A result is delivered only after the close
 * animation, so tests that wait for one hold a ManualClock, act, and call settle before looking.
 * Overlay and panel pointers are valid only while that overlay is open, and are fetched again
 * after each change.
 */
#include "GuiTestSupport.h"
#include "gui/shell/Animation.h"
#include "gui/shell/Overlays.h"

#include <gtest/gtest.h>

namespace overlayTests
{

using namespace nemra::gui;

namespace
{

struct Root
{
    explicit Root (int w = 800, int h = 600)
    {
        root.setSize (w, h);
        setMenuRoot (root);
        anchor.setBounds (50, 50, 100, 20);
        root.addAndMakeVisible (anchor);
    }
    // Removes open overlays while the root still exists, so none can outlive it or call back into
    // a test that has ended.
    ~Root() { dismissAll (&root); }

    std::vector<juce::Component*> overlays()
    {
        std::vector<juce::Component*> found;
        for (auto* c : root.getChildren())
            if ((bool) c->getProperties()["nemraOverlay"])
                found.push_back (c);
        return found;
    }

    // A menu and its open sub-menus share one overlay with a panel for each level, the top level
    // first. Message cards and text prompts have no Panel and are not found here.
    std::vector<Panel*> panels()
    {
        std::vector<Panel*> found;
        for (auto* o : overlays())
            for (auto* c : o->getChildren())
                if (auto* p = dynamic_cast<Panel*> (c))
                    found.push_back (p);
        return found;
    }

    juce::Component root, anchor;
};

// Ids start at 1 because a result of 0 means that the menu was closed without a choice.
juce::PopupMenu menuOf (int items)
{
    juce::PopupMenu m;
    for (int i = 1; i <= items; ++i)
        m.addItem (i, "Item " + juce::String (i));
    return m;
}

/** Runs the animator until the overlays' close animations are over. */
void settle (nemra::test::ManualClock& clock)
{
    // At most 40 steps of 16 ms, or 640 ms of manual time, so an animation that never ends fails
    // the test instead of hanging it. Pending messages are handled last, for work the animations
    // have posted.
    for (int i = 0; i < 40 && anim::runningCount() > 0; ++i)
    {
        clock.advance (16.0);
        anim::tick();
    }
    nemra::test::drainPending();
}

} // namespace

TEST (Overlays, MenuRootsAndTheFallbackCheck)
{
    juce::Component outer, inner, stray;
    // The search for a menu root starts at the component itself and goes up through its parents.
    // Without a marked ancestor, or with a null component, the answer is null.
    outer.addAndMakeVisible (inner);
    EXPECT_EQ (menuRootOf (&inner), nullptr);
    setMenuRoot (outer);
    EXPECT_EQ (menuRootOf (&inner), &outer);
    EXPECT_EQ (menuRootOf (&outer), &outer);
    EXPECT_EQ (menuRootOf (&stray), nullptr);
    EXPECT_EQ (menuRootOf (nullptr), nullptr);
}

TEST (Overlays, PanelsArePlacedInsideTheRoot)
{
    struct Case
    {
        juce::Rectangle<int> anchor;
        int items;
        juce::Rectangle<int> expected;
    };
    // Root 400 x 300; three items make a panel 88 high (5 + 3 x 26 + 5).
    const Case cases[] = {
        { { 50, 50, 100, 20 }, 3, { 50, 74, 120, 88 } },    // below the anchor
        { { 50, 250, 100, 20 }, 3, { 50, 158, 120, 88 } },  // near the bottom: above
        { { 350, 100, 100, 20 }, 3, { 272, 124, 120, 88 } }, // clamped 8 pixels inside on the right
        { { 50, 50, 200, 20 }, 3, { 50, 74, 200, 88 } },    // at least as wide as the anchor
        { { 50, 100, 100, 20 }, 40, { 50, 8, 120, 284 } },  // taller than the root: clipped and clamped
    };
    // A menu opens 4 pixels below its anchor (50 + 20 + 4 = 74), or 4 above it when there is no
    // room (250 - 4 - 88 = 158). It stays 8 pixels inside the root: 400 - 8 - 120 = 272. Forty
    // rows would need 1050 pixels and are cut to 300 - 16 = 284.
    for (const auto& c : cases)
    {
        Root r (400, 300);
        r.anchor.setBounds (c.anchor);
        showMenu (menuOf (c.items), r.anchor, {});
        const auto panels = r.panels();
        ASSERT_EQ (panels.size(), 1u);
        EXPECT_EQ (panels[0]->getBounds(), c.expected) << c.anchor.toString();
    }

    Root r (400, 300);
    // A menu opened at a point has no gap: y stays at 20, while x is pulled in from 390 to 272.
    // Two rows give 5 + 2 x 26 + 5 = 62.
    showMenuAt (menuOf (2), r.root, { 390, 20 }, {});
    EXPECT_EQ (r.panels()[0]->getBounds(), juce::Rectangle<int> (272, 20, 120, 62));
}

TEST (Overlays, SubMenusOpenRightOrLeft)
{
    // At 20 there is room on the right. At 300 a menu 120 wide ends at 420, and a second one
    // beside it would reach 538 in a root 500 wide, so it has to open on the left.
    for (const int anchorX : { 20, 300 })
    {
        nemra::test::ManualClock clock;
        Root r (500, 400);
        r.anchor.setBounds (anchorX, 20, 100, 20);
        juce::PopupMenu sub = menuOf (2), top;
        top.addSubMenu ("More", sub);
        top.addItem (9, "Plain");
        showMenu (top, r.anchor, {});
        auto* parent = r.panels()[0];
        // The right key acts on the highlighted row, so the row that owns the sub-menu is
        // highlighted first.
        parent->setHighlight (0, false);
        nemra::test::DesktopHost* none = nullptr;
        (void) none;
        ASSERT_TRUE (r.overlays()[0]->keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
        const auto panels = r.panels();
        ASSERT_EQ (panels.size(), 2u);
        if (anchorX == 20)
            EXPECT_EQ (panels[1]->getX(), parent->getRight() - 4 + 2);
        else
            EXPECT_EQ (panels[1]->getRight(), parent->getX() + 4 - 2);
        EXPECT_EQ (parent->openSubRow, 0);

        EXPECT_TRUE (r.overlays()[0]->keyPressed (juce::KeyPress (juce::KeyPress::leftKey))); // closes the sub-menu
        EXPECT_EQ (r.panels().size(), 1u);
        EXPECT_FALSE (r.overlays()[0]->keyPressed (juce::KeyPress (juce::KeyPress::leftKey))); // top level: not consumed
    }
}

TEST (Overlays, ResultsArriveOnceAfterTheCloseAnimation)
{
    nemra::test::ManualClock clock;
    std::vector<int> results;
    std::vector<std::string> order;

    {
        Root r;
        showMenu (menuOf (3), r.anchor, [&] (int id) { results.push_back (id); });
        r.overlays()[0]->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
        // The first Escape has already started the closing. A second one must not add another
        // result.
        r.overlays()[0]->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
        clock.advance (100.0);
        anim::tick();
        EXPECT_TRUE (results.empty()); // not before 120 ms
        settle (clock);
        EXPECT_EQ (results, (std::vector<int> { 0 }));
        EXPECT_TRUE (r.overlays().empty());
    }
    {
        Root r;
        results.clear();
        showMenu (menuOf (3), r.anchor, [&] (int id) { results.push_back (id); });
        // A press at (700, 500) is inside the overlay but far from the panel near the anchor, so
        // it dismisses the menu with 0 just as Escape does.
        juce::MouseEvent beside (juce::Desktop::getInstance().getMainMouseSource(), { 700.0f, 500.0f }, {}, 0.0f, 0.0f,
                                 0.0f, 0.0f, 0.0f, r.overlays()[0], r.overlays()[0], juce::Time::getCurrentTime(),
                                 { 700.0f, 500.0f }, juce::Time::getCurrentTime(), 1, false);
        r.overlays()[0]->mouseDown (beside);
        settle (clock);
        EXPECT_EQ (results, (std::vector<int> { 0 }));
    }
    {
        Root r;
        results.clear();
        juce::PopupMenu m;
        // This item has its own action and was given no id, so below only the start of the result
        // text is compared, not its number. The action must run before the result callback.
        m.addItem ("With action", [&] { order.push_back ("action"); });
        m.addItem (7, "Seven");
        showMenu (m, r.anchor, [&] (int id) { order.push_back ("result " + std::to_string (id)); });
        auto* overlay = r.overlays()[0];
        overlay->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
        overlay->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        settle (clock);
        ASSERT_EQ (order.size(), 2u);
        EXPECT_EQ (order[0], "action");
        EXPECT_TRUE (juce::String (order[1]).startsWith ("result "));
    }
}

TEST (Overlays, ASecondMenuReplacesTheFirstWithoutItsResult)
{
    nemra::test::ManualClock clock;
    Root r;
    int firstCalls = 0, secondResult = -1;
    showMenu (menuOf (3), r.anchor, [&] (int) { ++firstCalls; });
    // The first menu goes at once, without waiting for a close animation, and its callback is
    // dropped rather than called with 0. That is why a single overlay is found on the next line.
    showMenu (menuOf (2), r.anchor, [&] (int id) { secondResult = id; });
    EXPECT_EQ (r.overlays().size(), 1u);
    EXPECT_EQ (r.panels()[0]->rows.size(), 2u);

    auto* overlay = r.overlays()[0];
    overlay->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    overlay->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    overlay->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    settle (clock);
    EXPECT_EQ (firstCalls, 0);
    EXPECT_EQ (secondResult, 2);
}

TEST (Overlays, KeysSkipRowsThatCannotBeChosen)
{
    Root r;
    juce::PopupMenu m;
    m.addSectionHeader ("HEADER");
    m.addItem (1, "Off", false);
    m.addItem (2, "Two");
    m.addSeparator();
    m.addItem (3, "Three");
    showMenu (m, r.anchor, {});
    auto* overlay = r.overlays()[0];
    auto* panel = r.panels()[0];
    overlay->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    // Rows count from 0 and include the header and separator: 0 header, 1 disabled, 2 "Two", 3
    // separator, 4 "Three". Down therefore goes 2, 4 and round to 2 again, and Up from there wraps
    // back to 4.
    EXPECT_EQ (panel->highlighted, 2);
    overlay->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    EXPECT_EQ (panel->highlighted, 4);
    overlay->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    EXPECT_EQ (panel->highlighted, 2);
    overlay->keyPressed (juce::KeyPress (juce::KeyPress::upKey));
    EXPECT_EQ (panel->highlighted, 4);
    EXPECT_FALSE (overlay->keyPressed (juce::KeyPress ('a')));

    juce::PopupMenu disabled;
    disabled.addItem (1, "A", false);
    disabled.addItem (2, "B", false);
    // This replaces the first menu, so the overlay and panel pointers above must not be used any
    // more. With no row to choose, the search has to give up and leave the highlight at -1.
    showMenu (disabled, r.anchor, {});
    r.overlays()[0]->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    EXPECT_EQ (r.panels()[0]->highlighted, -1);
}

TEST (Overlays, MessageCardsGrowWithTheText)
{
    struct Case
    {
        juce::String text;
        int height;
    };
    const Case cases[] = {
        { "Short", 3 * 19 + 130 },
        { juce::String::repeatedString ("x", 200), 187 },
        { juce::String::repeatedString ("line\n", 29) + "line", 24 * 19 + 130 },
    };
    // The height is 19 per line plus 130, with the line count held between 3 and 24. One short
    // line still gets 57 + 130 = 187, and thirty lines stop at 456 + 130 = 586.
    for (const auto& c : cases)
    {
        Root r (900, 800);
        showMessage (r.anchor, "Could not load preset", c.text);
        const auto overlays = r.overlays();
        ASSERT_EQ (overlays.size(), 1u);
        auto* card = overlays[0]->getChildComponent (0);
        EXPECT_EQ (card->getHeight(), c.height);
        EXPECT_EQ (card->getWidth(), 640);
        // An odd height such as 187 cannot be centred exactly in whole pixels, so one pixel of
        // difference is allowed.
        EXPECT_LE (std::abs (card->getBounds().getCentreY() - overlays[0]->getHeight() / 2), 1);
        EXPECT_LE (std::abs (card->getBounds().getCentreX() - overlays[0]->getWidth() / 2), 1);
    }

    Root small (400, 200);
    showMessage (small.anchor, "Title", juce::String::repeatedString ("x", 2000));
    // In a small root the card keeps 40 pixels free on each side, whatever the text needs: 400 -
    // 80 = 320 wide and 200 - 80 = 120 high.
    EXPECT_EQ (small.overlays()[0]->getChildComponent (0)->getBounds(), juce::Rectangle<int> (40, 40, 320, 120));
}

TEST (Overlays, TextPromptsDeliverOnlyConfirmedText)
{
    nemra::test::ManualClock clock;
    Root r;
    std::vector<juce::String> results;
    showTextInput (r.anchor, "Name", "Dusk", [&] (juce::String t) { results.push_back (t); });
    auto* box = r.overlays()[0];
    auto* card = box->getChildComponent (0);
    EXPECT_EQ (card->getBounds().getHeight(), 142);
    EXPECT_EQ (card->getBounds().getWidth(), 420);
    juce::TextEditor* field = nullptr;
    for (auto* c : card->getChildren())
        if (auto* e = dynamic_cast<juce::TextEditor*> (c))
            field = e;
    ASSERT_NE (field, nullptr);
    // The spaces have to come back in the result: the prompt delivers the text as typed and leaves
    // trimming to the caller.
    field->setText (" Dawn ");
    box->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    box->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)); // closing: ignored
    settle (clock);
    EXPECT_EQ (results, (std::vector<juce::String> { " Dawn " }));

    showTextInput (r.anchor, "Name", "x", [&] (juce::String t) { results.push_back (t); });
    r.overlays()[0]->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    settle (clock);
    // Unlike a menu, which reports 0, a cancelled prompt does not call back at all, so the count
    // stays at one.
    EXPECT_EQ (results.size(), 1u);
    EXPECT_TRUE (r.overlays().empty());
}

TEST (Overlays, DismissAllRemovesEverythingWithoutResults)
{
    nemra::test::ManualClock clock;
    Root r;
    int calls = 0;
    showMenu (menuOf (2), r.anchor, [&] (int) { ++calls; });
    showMessage (r.anchor, "A", "B");
    showTextInput (r.anchor, "C", "D", [&] (juce::String) { ++calls; });
    juce::Component mine;
    // Marked as an overlay but never added to the root, so it is not among the three counted
    // below. A menu, a message and a prompt can be open together, whereas a second menu would
    // replace the first.
    markOverlay (mine);
    EXPECT_EQ (r.overlays().size(), 3u);
    dismissAll (&r.root);
    EXPECT_TRUE (r.overlays().empty());
    // Running the clock on after the dismissal shows that no callback was merely delayed.
    settle (clock);
    EXPECT_EQ (calls, 0);

    showMenu (menuOf (2), r.anchor, [&] (int) { ++calls; });
    // Null names no particular root, and this root's menu must still be removed.
    dismissAll (nullptr);
    EXPECT_TRUE (r.overlays().empty());
}

} // namespace overlayTests

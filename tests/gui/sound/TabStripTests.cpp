/*
 * Checks a strip of tabs and an icon button through the geometry, callbacks and colours they
 * produce. Tab bounds and hit tests are asked for directly, while clicks, hovering and drags go
 * through a simulated desktop host onto a strip inside a drag-and-drop container. The button is
 * painted straight into an image, and its painter callback records the colour and area it is
 * handed.
 */
#include "GuiTestSupport.h"
#include "gui/shell/IconButton.h"
#include "gui/shell/LookAndFeel.h"
#include "gui/sound/TabStrip.h"

#include <gtest/gtest.h>

namespace tabStripTests
{

using namespace nemra;
using namespace nemra::gui;

namespace
{

// JUCE looks for the drag container among a component's parents, so the root has to be one for a
// tab drag to start.
struct Root final : juce::Component, juce::DragAndDropContainer
{
};

/** Three modulator tabs on a drag-and-drop container: "Env 1" (source 1), "LFO 1" (source 5)
    and "Rand", beyond the source list. */
struct ModulatorTabs
{
    // At 300 px for three tabs each is 100 px wide, so in strip coordinates x = 20 is "Env 1", 150
    // "LFO 1" and 250 "Rand".
    ModulatorTabs()
    {
        root.setSize (400, 100);
        strip.setBounds (10, 10, 300, 30);
        root.addAndMakeVisible (strip);
    }
    Root root;
    // Sources are matched to labels by index. The second list is shorter, which leaves the third
    // tab without one.
    TabStrip strip { { "Env 1", "LFO 1", "Rand" }, { 1, 5 } };
};

} // namespace

TEST (TabStrip, GeometrySharesTheWidthOrUsesTheGivenWidths)
{
    TabStrip even ({ "A", "B", "C" }, {});
    even.setSize (100, 30);
    TabStrip given ({ "A", "B", "C" }, {});
    given.setSize (100, 30);
    given.widths = { 50, 10, 70 }; // used as they are, even past the strip's width
    TabStrip partial ({ "A", "B", "C" }, {});
    partial.setSize (100, 30);
    partial.widths = { 50 }; // not one per tab: ignored

    // Shared edges are rounded from 100 / 3: 33.3 becomes 33 and 66.7 becomes 67, so the widths
    // 33, 34, 33 add up to 100 with no gap. Given widths are summed instead, which puts the third
    // tab at 50 + 10 = 60. An index outside the tabs gives an empty rectangle.
    const struct
    {
        TabStrip* strip;
        int index;
        juce::Rectangle<int> bounds;
    } cases[] = {
        { &even, 0, { 0, 0, 33, 30 } },     { &even, 1, { 33, 0, 34, 30 } },  { &even, 2, { 67, 0, 33, 30 } },
        { &even, 3, {} },                   { &even, -1, {} },                 { &given, 1, { 50, 0, 10, 30 } },
        { &given, 2, { 60, 0, 70, 30 } },   { &partial, 1, { 33, 0, 34, 30 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.strip->tabBounds (c.index), c.bounds) << c.index;

    // A tab owns its left edge but not its right one: 32 is still tab 0, 33 is tab 1, and 100 is
    // past the strip.
    const std::pair<int, int> hits[] = { { 0, 0 }, { 32, 0 }, { 33, 1 }, { 66, 1 }, { 67, 2 }, { 99, 2 }, { 100, -1 }, { -1, -1 } };
    for (const auto& [x, tab] : hits)
        EXPECT_EQ (even.tabAt (x), tab) << x;
    // The last tab spans 60 to 130, so 129 is its final pixel although the strip is only 100 wide.
    EXPECT_EQ (given.tabAt (129), 2);

    TabStrip none ({}, {});
    none.setSize (100, 30);
    EXPECT_TRUE (none.tabBounds (0).isEmpty());
    EXPECT_EQ (none.tabAt (10), -1);
}

TEST (TabStrip, ClicksSelectOnlyWhenReleasedOnThePressedTabAndHoverReportsSources)
{
    ModulatorTabs rig;
    auto& root = rig.root;
    auto& strip = rig.strip;
    std::vector<int> changes;
    std::vector<int> hovers;
    strip.onChange = [&] (int i) { changes.push_back (i); };
    strip.onHover = [&] (ModSource s) { hovers.push_back (s); };
    test::DesktopHost host (root);

    // The press is on tab 1 and the release on tab 2; neither may be selected.
    host.down (strip, { 150.0f, 15.0f });
    host.up (strip, { 250.0f, 15.0f }); // released on another tab
    EXPECT_TRUE (changes.empty());
    EXPECT_EQ (strip.selected, 0);

    host.click (strip, { 150.0f, 15.0f });
    EXPECT_EQ (changes, std::vector<int> ({ 1 }));
    EXPECT_EQ (strip.selected, 1);
    EXPECT_EQ (strip.pressed, -1);

    // Drops whatever the presses above reported, so that only the moves below are compared.
    hovers.clear();
    host.move (strip, { 20.0f, 15.0f });
    host.move (strip, { 30.0f, 15.0f });  // same tab: no report
    host.move (strip, { 250.0f, 15.0f }); // beyond the source list
    host.move (root, { 390.0f, 90.0f });
    // Source 1 is "Env 1". The first 0 is "Rand", which has no source, and the second is the mouse
    // leaving the strip.
    EXPECT_EQ (hovers, std::vector<int> ({ 1, 0, 0 }));
    EXPECT_EQ (strip.hovered, -1);
}

TEST (TabStrip, TabsWithASourceDragAfterMoreThanFivePixels)
{
    ModulatorTabs rig;
    auto& root = rig.root;
    auto& strip = rig.strip;
    int changes = 0;
    strip.onChange = [&] (int) { ++changes; };
    test::DesktopHost host (root);

    host.down (strip, { 150.0f, 15.0f });
    // Exactly 5 px from the press is not yet a drag; the sixth pixel starts it.
    host.drag (strip, { 155.0f, 15.0f });
    EXPECT_FALSE (root.isDragAndDropActive());
    host.drag (strip, { 156.0f, 15.0f });
    EXPECT_TRUE (root.isDragAndDropActive());
    // The text carries the source number from the list, 5, and not the tab index 1.
    EXPECT_EQ (root.getCurrentDragDescription().toString(), "modsrc:5");
    host.up (root, { 150.0f, 15.0f }); // back over the pressed tab: a drag never selects
    // The drag ends through the message loop, so its end is waited for before the state is
    // checked.
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return ! root.isDragAndDropActive(); }));
    EXPECT_EQ (changes, 0);
    EXPECT_EQ (strip.selected, 0);
    EXPECT_FALSE (strip.dragging);

    host.down (strip, { 250.0f, 15.0f }); // "Rand" has no source
    host.drag (strip, { 280.0f, 25.0f });
    EXPECT_FALSE (root.isDragAndDropActive());
    host.up (strip, { 250.0f, 15.0f });
    // As no drag began, releasing on the pressed tab still counts as a click, however far the
    // mouse went in between.
    EXPECT_EQ (changes, 1);
}

TEST (IconButton, PainterGetsTheIconColourTowardAccentWhenOnAndFadedWhenDisabled)
{
    const juce::Colour iconColour (0xff808890);
    // About 0.13, the share of the text colour mixed into the icon colour under the mouse.
    const float hoverMix = 0.15f / 1.15f; // the mouse is over the button
    // The toggle state picks the base colour first. Then an enabled button mixes in the hover
    // share, while a disabled one gets alpha 0.35 and no hover.
    const struct
    {
        bool enabled, on;
        juce::Colour expected;
    } cases[] = {
        { true, false, iconColour.interpolatedWith (Palette::text, hoverMix) },
        { true, true, Palette::accent.interpolatedWith (Palette::text, hoverMix) },
        { false, false, iconColour.withAlpha (0.35f) },
        { false, true, Palette::accent.withAlpha (0.35f) },
    };
    for (const auto& c : cases)
    {
        juce::Colour seen;
        juce::Rectangle<float> area;
        IconButton button ("b", [&] (juce::Graphics&, juce::Rectangle<float> r, juce::Colour col) { seen = col, area = r; });
        // The button holds a pointer, so the colour is declared outside the loop and outlives each
        // button.
        button.iconColour = &iconColour;
        button.framed = c.on;
        button.setSize (31, 21);
        button.setEnabled (c.enabled);
        button.setToggleState (c.on, juce::dontSendNotification);
        juce::Image image (juce::Image::ARGB, 31, 21, true);
        juce::Graphics g (image);
        button.paintButton (g, true, false); // hover is ignored while disabled
        EXPECT_EQ (seen.getARGB(), c.expected.getARGB()) << c.enabled << c.on;
        // Half a pixel is left on each side, 31 - 1 = 30 by 21 - 1 = 20, with or without the
        // frame.
        EXPECT_EQ (area, juce::Rectangle<float> (0.5f, 0.5f, 30.0f, 20.0f));
    }
}

} // namespace tabStripTests

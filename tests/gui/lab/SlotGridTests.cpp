#include "GuiTestSupport.h"
#include "gui/lab/SlotGrid.h"

#include <gtest/gtest.h>

using namespace nemra::gui;

TEST (SlotGrid, LaunchZonesLaunchAndTheRestSelects)
{
    struct Case
    {
        bool clip;
        juce::Point<float> p; // in the cell of slot 5 (row 1, column 1) of a 276 x 266 grid
        int selected, launched;
    };
    // Cells are 88 x 62, 6 apart: slot 5 spans x 94..182, y 68..130.
    const Case cases[] = {
        { true, { 170.0f, 120.0f }, -1, 4 },  // launch zone: bottom-right 26 x 24
        { true, { 110.0f, 80.0f }, 4, -1 },
        { true, { 150.0f, 120.0f }, 4, -1 },  // left of the zone
        { false, { 170.0f, 120.0f }, 4, -1 }, // arpeggiator form: the whole cell selects
        { true, { 185.0f, 100.0f }, -1, -1 }, // between cells
    };
    for (const auto& c : cases)
    {
        juce::Component root;
        root.setSize (400, 400);
        SlotGrid grid (c.clip);
        grid.setBounds (0, 0, 276, 266);
        root.addAndMakeVisible (grid);
        int selected = -1, launched = -1;
        grid.onSelect = [&] (int i) { selected = i; };
        grid.onLaunch = [&] (int i) { launched = i; };
        nemra::test::DesktopHost host (root);
        host.click (grid, c.p);
        EXPECT_EQ (selected, c.selected) << c.p.toString();
        EXPECT_EQ (launched, c.launched) << c.p.toString();
    }

    // Too small for cells: clicks are ignored.
    SlotGrid tiny (true);
    tiny.setSize (11, 17);
    EXPECT_EQ (tiny.cellAt ({ 0, 0 }), -1);
    EXPECT_TRUE (tiny.cellBounds (0).isEmpty());
}

/*
 * Checks the modulation matrix page against a real processor: which slots appear as rows, what
 * their controls show and write, and how the destination menu is built. The tests change the patch
 * or the parameter store, refresh the page and read its rows, or work a row's control and read the
 * patch. Amounts live in the parameter store, while sources and destinations live in the patch's
 * slots. The menu test builds its own processor with effects in a rack and compares the menu with
 * the destination list filled beside it.
 */
#include "GuiTestSupport.h"
#include "fx/FxFactory.h"
#include "gui/shell/Overlays.h"
#include "gui/sound/FxPage.h"
#include "gui/sound/MatrixPage.h"
#include "plugin/NemraProcessor.h"

#include <gtest/gtest.h>

namespace matrixPageTests
{

using namespace nemra;
using namespace nemra::gui;

namespace
{

struct Rig
{
    // The page has its size and is visible before the first refresh, so the tests start from rows
    // that are already laid out.
    Rig()
    {
        page.setSize (1536, 812);
        page.setVisible (true);
        page.refresh();
    }

    // Sets the source and destination of one slot, counted from 0, and leaves its amount alone.
    // The refresh brings the rows up to date before the caller reads them.
    void route (int slot, ModSource source, int dest)
    {
        proc.editPatch ([=] (Patch& p)
                        {
                            p.modSlots[(size_t) slot].source = source;
                            p.modSlots[(size_t) slot].dest = dest;
                        });
        page.refresh();
    }
    // Lists visible rows in the order the page stores them. That need not be their order on
    // screen, which the tests read from shownSlots.
    std::vector<int> visibleSlots() const
    {
        std::vector<int> slots;
        for (const auto& row : page.rows)
            if (row->isVisible())
                slots.push_back (row->slot);
        return slots;
    }

    // The context refers to the processor and the page to the context, so they must be declared in
    // this order.
    NemraProcessor proc;
    UiContext ctx { proc };
    MatrixPage page { ctx };
};

// The amount is parameter 0 of the slot's mod module, so it is addressed by value index and not
// through the patch's slot.
int amountIndex (int slot)
{
    return paramRegistry().valueIndex (ModuleType::mod, slot, 0);
}

} // namespace

TEST (MatrixPage, WithoutRoutesOneRowInvitesTheFirst)
{
    Rig rig;
    EXPECT_EQ (rig.page.routeCountText(), "No routes yet. Drag a source onto any knob to add one, or choose one below.");
    EXPECT_EQ (rig.visibleSlots(), std::vector<int> { 0 });
    auto& row = *rig.page.rows[0];
    EXPECT_TRUE (row.newRoute);
    // Id 0 means that nothing is selected, which lets the box show its invitation. "None" is a
    // real choice with id 1.
    EXPECT_EQ (row.sourceBox.getSelectedId(), 0);
    EXPECT_EQ (row.sourceBox.getTextWhenNothingSelected(), "Choose a source");
    EXPECT_EQ (row.destField.getButtonText(), "Choose a destination");
    EXPECT_TRUE (row.destField.placeholder);
    // These controls act on an existing route, so the row for a new one hides them and keeps just
    // the source and the destination.
    for (const juce::Component* c : std::initializer_list<const juce::Component*> { &row.amountBar, &row.amountLabel, &row.auxBox,
                                                                                   &row.bipolar, &row.bypass, &row.removeButton })
        EXPECT_FALSE (c->isVisible());
    EXPECT_TRUE (row.sourceBox.isVisible() && row.destField.isVisible());

    const char* headers[] = { "Source", "Amount", "Bipolar", "Scaled by", "Destination", "Bypass" };
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ (MatrixPage::kHeaders[i], headers[i]);
    EXPECT_EQ (row.sourceBox.getTooltip(), "What moves the destination");
    EXPECT_EQ (row.destField.getTooltip(), "The parameter this route moves");
    EXPECT_EQ (row.removeButton.getTooltip(), "Remove this route");
}

TEST (MatrixPage, RoutesAreCountedAndShownInSlotOrderWithTheNewRouteRowLast)
{
    Rig rig;
    const int cutoff = paramRegistry().indexOf ("filt1.freq");
    rig.route (3, modsrc::lfo1, cutoff);
    EXPECT_EQ (rig.page.routeCountText(), "1 route. Drag a source onto any knob to add one, or choose one below.");
    // Slot 3 holds the route. Slot 0 is the lowest free slot and serves as the new route row,
    // placed after it.
    EXPECT_EQ (rig.page.shownSlots, (std::vector<int> { 3, 0 }));
    const auto& row = *rig.page.rows[3];
    EXPECT_FALSE (row.newRoute);
    EXPECT_EQ (row.sourceBox.getText(), "LFO 1");
    EXPECT_EQ (row.auxBox.getText(), "None");
    // A destination is a parameter index, an effect id and an effect parameter. Here the last two,
    // 0 and -1, go unused.
    EXPECT_EQ (row.destField.getButtonText(), destinationName (rig.ctx, { cutoff, 0, -1 }));
    EXPECT_EQ (row.destField.getButtonText(), juce::String (paramRegistry().params[(size_t) cutoff].name));
    EXPECT_EQ (row.amountLabel.getText(), "0.0%");
    EXPECT_TRUE (row.amountBar.isVisible());
    // Row 0 is the second one shown, below the row of slot 3, so its y is 44 and not the top.
    EXPECT_EQ (rig.page.rows[0]->getY(), 44);

    rig.route (1, 0, cutoff); // a destination without a source is a route too
    EXPECT_EQ (rig.page.routeCountText(), "2 routes. Drag a source onto any knob to add one, or choose one below.");
    // Slot 1 comes before slot 3 although it was routed later, and the free slot 0 still comes
    // last.
    EXPECT_EQ (rig.page.shownSlots, (std::vector<int> { 1, 3, 0 }));
    EXPECT_EQ (rig.page.rows[1]->sourceBox.getText(), "None");

    rig.proc.store.set (amountIndex (3), -37.25f);
    rig.page.refresh();
    // The text has one decimal, and the half in -37.25 rounds away from zero.
    EXPECT_EQ (row.amountLabel.getText(), "-37.3%");
}

TEST (MatrixPage, ChoosingASourceOnTheNewRouteRowMakesARoute)
{
    Rig rig;
    auto& row = *rig.page.rows[0];
    // Combo ids are the source plus 1, since JUCE keeps id 0 for no selection.
    row.sourceBox.setSelectedId (modsrc::lfo1 + 1, juce::sendNotificationSync);
    EXPECT_EQ (rig.proc.getPatch().modSlots[0].source, modsrc::lfo1);
    rig.page.refresh();
    EXPECT_EQ (rig.page.routeCountText().upToFirstOccurrenceOf (".", false, false), "1 route");
    // Slot 0 has turned into a route, so the next free slot, 1, takes over as the new route row.
    EXPECT_EQ (rig.page.shownSlots, (std::vector<int> { 0, 1 }));
    EXPECT_FALSE (row.newRoute);
    EXPECT_TRUE (rig.page.rows[1]->newRoute);
    EXPECT_TRUE (row.amountBar.isVisible());

    row.auxBox.setSelectedId (modsrc::velocity + 1, juce::sendNotificationSync);
    EXPECT_EQ (rig.proc.getPatch().modSlots[0].auxSource, modsrc::velocity);

    // Back to None without a destination: the row goes on the next tick.
    row.sourceBox.setSelectedId (1, juce::sendNotificationSync);
    // Clears the scaling source set above as well, which leaves slot 0 with no source, no scaling
    // and no destination.
    rig.proc.editPatch ([] (Patch& p) { p.modSlots[0].auxSource = 0; });
    rig.page.refresh();
    EXPECT_EQ (rig.page.shownSlots, std::vector<int> { 0 });
    EXPECT_TRUE (row.newRoute);
}

TEST (MatrixPage, DraggingTheAmountBarWritesGesturesThatOneUndoRestores)
{
    Rig rig;
    rig.route (0, (ModSource) (modsrc::env1 + 1), paramRegistry().indexOf ("oscA.level"));
    rig.proc.store.set (amountIndex (0), 20.0f);
    rig.page.refresh();

    // The page needs a parent in a window for the mouse events that follow.
    juce::Component root;
    root.setSize (1600, 900);
    root.addAndMakeVisible (rig.page);
    test::DesktopHost host (root);
    // Created after the amount was set to 20, so that change is not among the gestures counted.
    test::GestureCounter gestures (rig.proc);
    auto& bar = rig.page.rows[0]->amountBar;
    const auto centre = bar.getLocalBounds().getCentre().toFloat();
    host.down (bar, centre);
    host.drag (bar, centre + juce::Point<float> (30.0f, 0.0f));
    host.drag (bar, centre + juce::Point<float> (60.0f, 0.0f));
    host.up (bar, centre + juce::Point<float> (60.0f, 0.0f));
    const float dragged = rig.proc.store.value (amountIndex (0));
    EXPECT_GT (dragged, 20.0f);
    // One drag opens more than one gesture, and the next check requires that each one opened is
    // also closed.
    EXPECT_GE (gestures.begins (amountIndex (0)), 2);
    EXPECT_EQ (gestures.begins (amountIndex (0)), gestures.ends (amountIndex (0)));

    rig.proc.undo();
    // A single undo goes back past the whole drag to 20, not just to the last of its gestures.
    EXPECT_FLOAT_EQ (rig.proc.store.value (amountIndex (0)), 20.0f);
    rig.page.refresh();
    EXPECT_EQ (rig.page.rows[0]->amountLabel.getText(), "20.0%");
}

TEST (MatrixPage, DestinationMenuIdsArePositionsAndOfferOnlyContinuousParameters)
{
    NemraProcessor proc;
    UiContext ctx (proc);
    proc.editPatch ([] (Patch& p)
                    {
                        // The splitter has two bands, the first holding a delay and the second
                        // empty, so the menu has a nested unit to find.
                        std::vector<std::vector<FxNode>> bands { { { fx::createFx (FxType::Delay, fx::nextFxId()), {} } }, {} };
                        p.racks[0].push_back ({ fx::createFx (FxType::SplitterLH, fx::nextFxId()), bands });
                        p.racks[0].push_back ({ fx::createFx (FxType::Reverb, fx::nextFxId()), {} });
                    });
    // Starts with a stale entry that the builder must drop. If it stayed, the list would be one
    // longer than the menu and each id would point one entry too early.
    std::vector<ModDestination> destinations { { 1, 2, 3 } };
    const auto menu = buildDestinationMenu (ctx, destinations);

    juce::StringArray titles;
    juce::PopupMenu* fxMain = nullptr;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        ASSERT_NE (it.getItem().subMenu, nullptr);
        titles.add (it.getItem().text);
        if (it.getItem().text == "FX Main")
            fxMain = it.getItem().subMenu.get();
    }
    EXPECT_EQ (titles.indexOf ("Osc A"), 0);
    const int firstRouting = titles.indexOf ("A > routing");
    // indexOf returns -1 for a missing title, so this also stops the test before the offsets below
    // are used.
    ASSERT_GT (firstRouting, 0);
    const juce::StringArray routings { "A > routing", "B > routing", "C > routing", "Noise > routing", "Sub > routing",
                                       "Filter 1 > routing", "Filter 2 > routing" };
    for (int i = 0; i < routings.size(); ++i)
        EXPECT_EQ (titles[firstRouting + i], routings[i]);
    EXPECT_EQ (titles[firstRouting + 7], "Global");
    EXPECT_EQ (titles[firstRouting + 8], "LFO Point Buses");
    EXPECT_EQ (titles[titles.size() - 1], "FX Main"); // the empty bus racks are left out

    ASSERT_NE (fxMain, nullptr);
    juce::StringArray units;
    for (juce::PopupMenu::MenuItemIterator it (*fxMain); it.next();)
        units.add (it.getItem().text);
    // Units inside a splitter's bands follow the splitter in the same flat list, ahead of the next
    // unit in the rack.
    EXPECT_EQ (units, juce::StringArray ({ "Splitter L/H", "Delay", "Reverb" }));

    int position = 0;
    const auto patch = proc.getPatch();
    // The second argument makes the iterator enter submenus. The submenu entries themselves are
    // skipped, so position counts just the items that can be chosen.
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        if (it.getItem().subMenu != nullptr)
            continue;
        ++position;
        EXPECT_EQ (it.getItem().itemID, position);
        ASSERT_LE (position, (int) destinations.size());
        // Ids start at 1 and the list at 0, so item 1 stands for destinations[0].
        const auto& d = destinations[(size_t) position - 1];
        // The item may leave out what its submenu already says, so its text only has to end the
        // full name.
        EXPECT_EQ (destinationName (ctx, d).endsWith (it.getItem().text), true) << it.getItem().text;
        const ParamSpec* spec = nullptr;
        // A negative parameter index marks an effect's parameter, which is looked up through its
        // unit in the patch's racks.
        if (d.paramIndex >= 0)
            spec = paramRegistry().params[(size_t) d.paramIndex].spec;
        else if (auto unit = findFxUnit (patch.racks, (std::uint32_t) d.fxId))
            spec = &unit->specs[d.fxParam];
        ASSERT_NE (spec, nullptr);
        if (d.paramIndex < 0)
        {
            EXPECT_NE (spec->scaling, ParamScaling::integer);
            EXPECT_NE (spec->scaling, ParamScaling::choice);
            EXPECT_NE (spec->scaling, ParamScaling::toggle);
        }
        else if (! juce::String (spec->id).startsWith ("pointBus"))
        {
            EXPECT_TRUE (spec->isModulatable()) << spec->id;
        }
    }
    EXPECT_EQ (position, (int) destinations.size());

    EXPECT_EQ (destinationName (ctx, { -1, 987654, 0 }), "-");
    EXPECT_EQ (destinationName (ctx, {}), "-");
    // The unit exists but has no parameter 99, so the name falls back to a dash, as it does for an
    // unknown unit and for an empty destination.
    EXPECT_EQ (destinationName (ctx, { -1, (std::int32_t) patch.racks[0][1].unit->id, 99 }), "-");
}

} // namespace matrixPageTests

/*
 * Exercises the parameter controls, the modulation chip and the section frame against a real
 * processor. A control writes its value to the processor's store and wraps the change in a
 * gesture, while changes made elsewhere reach it when refresh is called; the tests check both
 * directions. Rig supplies the processor, the UiContext and a root component that hosts menus and
 * drags. Controls are declared after the Rig so that they are destroyed before the context they
 * registered with.
 */
#include "GuiTestSupport.h"
#include "gui/shell/Animation.h"
#include "gui/shell/Controls.h"
#include "gui/shell/Overlays.h"
#include "gui/shell/Section.h"
#include "plugin/NemraProcessor.h"

#include <gtest/gtest.h>

#include <cstring>

namespace controlTests
{

using namespace nemra;
using namespace nemra::gui;

namespace
{

// Gives the position within the module's own parameter list, not an index into the store;
// valueIndex turns it, together with the module instance, into a store index. An unknown id gives
// -1.
int indexIn (ModuleType module, const char* id)
{
    const auto& info = moduleInfo (module);
    for (int i = 0; i < info.numParams; ++i)
        if (std::strcmp (info.specs[i].id, id) == 0)
            return i;
    return -1;
}

// Holds what a control needs to live. Constructing one makes its root the place where menus open,
// so a test uses one Rig at a time.
struct Rig
{
    Rig()
    {
        root.setSize (600, 400);
        setMenuRoot (root);
    }
    // Runs before any member is destroyed, so open menus close while the root and the context
    // still exist.
    ~Rig() { dismissAll (&root); }

    // Copies the rows of the first open menu; empty when no menu is open.
    std::vector<Row> openMenuRows()
    {
        for (auto* child : root.getChildren())
            if ((bool) child->getProperties()["nemraOverlay"])
                for (auto* c : child->getChildren())
                    if (auto* panel = dynamic_cast<Panel*> (c))
                        return panel->rows;
        return {};
    }

    // The context refers to the processor, so the processor is declared first and destroyed after
    // it.
    NemraProcessor proc;
    UiContext ctx { proc };
    // A component looks for a DragAndDropContainer among its parents when it starts a drag, so the
    // root has to be one for the chip's drags to work.
    struct Root final : juce::Component, juce::DragAndDropContainer
    {
    } root;
};

} // namespace

TEST (ParamCombo, LongListsAreCategorised)
{
    Rig rig;
    ParamCombo warp (rig.ctx, ModuleType::osc, 0, indexIn (ModuleType::osc, "warpMode"));
    auto* menu = warp.combo.getRootMenu();
    std::vector<std::pair<juce::String, int>> top;
    // The iterator stays on the top level unless told to recurse. Submenus are recorded as -1
    // because their own item id carries no choice.
    for (juce::PopupMenu::MenuItemIterator it (*menu); it.next();)
        top.emplace_back (it.getItem().text, it.getItem().subMenu != nullptr ? -1 : it.getItem().itemID);
    ASSERT_EQ (top.size(), 11u);
    EXPECT_EQ (top[0], (std::pair<juce::String, int> { "Off", 1 }));
    EXPECT_EQ (top[1].first, "Basic");
    EXPECT_EQ (top[10].first, "Nemra");
    // getNumItems, unlike the iterator above, counts the choices inside submenus as well: "Off"
    // and the contents of the categories make 106.
    EXPECT_EQ (warp.combo.getNumItems(), 106);

    ParamCombo stack (rig.ctx, ModuleType::osc, 0, indexIn (ModuleType::osc, "uniStack"));
    juce::StringArray names;
    for (juce::PopupMenu::MenuItemIterator it (*stack.combo.getRootMenu()); it.next();)
        names.add (it.getItem().text);
    EXPECT_EQ (names, juce::StringArray ({ "Off", "Stacks", "Chords" }));
    EXPECT_EQ (stack.combo.getNumItems(), 26);

    // The filter list differs from the warp list in having categories alone at the top, with no
    // plain "Off" item before them.
    ParamCombo filter (rig.ctx, ModuleType::filt, 0, indexIn (ModuleType::filt, "type"));
    int categories = 0;
    for (juce::PopupMenu::MenuItemIterator it (*filter.combo.getRootMenu()); it.next();)
        categories += it.getItem().subMenu != nullptr ? 1 : 0;
    EXPECT_EQ (categories, 12);
    EXPECT_EQ (filter.combo.getNumItems(), 108);
}

TEST (ParamCombo, WritesAndFollowsTheStore)
{
    Rig rig;
    const int octave = indexIn (ModuleType::osc, "octave");
    const int param = paramRegistry().valueIndex (ModuleType::osc, 0, octave);
    ParamCombo combo (rig.ctx, ModuleType::osc, 0, octave);
    EXPECT_EQ (combo.combo.getNumItems(), 9);
    EXPECT_EQ (combo.combo.getItemText (0), "-4");
    // Ids are one above the index and the list starts at -4, so value v has id v + 5: 0 gives 5, 2
    // gives 7 and -3 gives 2.
    EXPECT_EQ (combo.combo.getSelectedId(), 5); // 0 octaves

    test::GestureCounter gestures (rig.proc);
    combo.combo.setSelectedId (7, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (rig.proc.store.value (param), 2.0f);
    EXPECT_EQ (gestures.begins (param), 1);

    // The store does not push its changes into the combo, so the new value shows after refresh and
    // not before.
    rig.proc.store.set (param, -3.0f);
    combo.refresh();
    EXPECT_EQ (combo.combo.getSelectedId(), 2);
}

TEST (NemraComboBox, ThePopupTicksTheSelectionAndItsCategory)
{
    Rig rig;
    ParamCombo filter (rig.ctx, ModuleType::filt, 0, indexIn (ModuleType::filt, "type"));
    filter.setBounds (10, 10, 200, 26);
    rig.root.addAndMakeVisible (filter);
    // No notification, so the selection changes in the combo and nothing is written to the store;
    // the popup must take its ticks from the combo.
    filter.combo.setSelectedId (6, juce::dontSendNotification); // "Low Pass" holds index 5
    filter.combo.showPopup();
    const auto rows = rig.openMenuRows();
    ASSERT_EQ (rows.size(), 12u);
    // Id 6 lies in the second category, so row 1 alone carries a tick, and the item itself is
    // ticked again inside the submenu.
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ (rows[i].ticked, i == 1) << rows[i].text;
    bool tickedInside = false;
    for (juce::PopupMenu::MenuItemIterator it (*rows[1].subMenu); it.next();)
        tickedInside = tickedInside || (it.getItem().itemID == 6 && it.getItem().isTicked);
    EXPECT_TRUE (tickedInside);
}

TEST (ParamStepper, DragsStepWithAThreePixelThreshold)
{
    Rig rig;
    const int semiIndex = indexIn (ModuleType::osc, "semi");
    const int param = paramRegistry().valueIndex (ModuleType::osc, 0, semiIndex);
    // Held by pointer so that it can be destroyed in the middle of a drag at the end.
    auto stepper = std::make_unique<ParamStepper> (rig.ctx, ModuleType::osc, 0, semiIndex, "SEMI", 1.0f);
    stepper->setBounds (20, 20, 90, 40);
    rig.root.addAndMakeVisible (*stepper);
    test::DesktopHost host (rig.root);

    struct Case
    {
        float dy;
        float expected;
    };
    // Moving up (negative y) raises the value. Two pixels stay below the threshold and change
    // nothing, four give the first step, and 200 pixels stop at 12, the top of the range.
    const Case cases[] = { { -2.0f, 0.0f }, { -4.0f, 1.0f }, { -12.0f, 2.0f }, { 12.0f, -2.0f }, { -200.0f, 12.0f } };
    for (const auto& c : cases)
    {
        rig.proc.store.set (param, 0.0f);
        test::GestureCounter gestures (rig.proc);
        // x = 45 is the middle of the 90 pixel width, clear of the arrows at both ends.
        const juce::Point<float> p (45.0f, 28.0f);
        host.down (*stepper, p);
        host.drag (*stepper, p + juce::Point<float> (0.0f, c.dy));
        host.up (*stepper, p + juce::Point<float> (0.0f, c.dy));
        EXPECT_FLOAT_EQ (rig.proc.store.value (param), c.expected) << c.dy;
        // One begin and one end are expected even for the two pixel case, so the gesture belongs
        // to the press and the release, not to the change of value.
        EXPECT_EQ (gestures.begins (param), 1);
        EXPECT_EQ (gestures.ends (param), 1);
    }

    // Arrows, wheel, and a sideways wheel that does not step.
    rig.proc.store.set (param, 0.0f);
    // The left arrow takes 0 to -1, then two clicks on the right arrow take it through 0 to 1.
    host.click (*stepper, { 5.0f, 28.0f });
    EXPECT_FLOAT_EQ (rig.proc.store.value (param), -1.0f);
    host.click (*stepper, { 85.0f, 28.0f });
    host.click (*stepper, { 85.0f, 28.0f });
    EXPECT_FLOAT_EQ (rig.proc.store.value (param), 1.0f);
    host.wheel (*stepper, { 45.0f, 28.0f }, 0.0f, 0.5f);
    EXPECT_FLOAT_EQ (rig.proc.store.value (param), 2.0f);
    host.wheel (*stepper, { 45.0f, 28.0f }, 0.0f, -0.5f);
    EXPECT_FLOAT_EQ (rig.proc.store.value (param), 1.0f);
    host.wheel (*stepper, { 45.0f, 28.0f }, 0.7f, 0.0f);
    EXPECT_FLOAT_EQ (rig.proc.store.value (param), 1.0f);

    // Ctrl-click resets; a stepper destroyed mid-drag ends its gesture.
    host.click (*stepper, { 45.0f, 28.0f }, juce::ModifierKeys (juce::ModifierKeys::ctrlModifier));
    EXPECT_FLOAT_EQ (rig.proc.store.value (param), 0.0f);
    test::GestureCounter gestures (rig.proc);
    host.down (*stepper, { 45.0f, 28.0f });
    host.drag (*stepper, { 45.0f, 10.0f });
    // The host must still receive the end of the gesture, or it would regard the parameter as
    // held. The release afterwards goes to the root because the stepper no longer exists.
    stepper.reset();
    EXPECT_EQ (gestures.begins (param), 1);
    EXPECT_EQ (gestures.ends (param), 1);
    host.up (rig.root, { 45.0f, 10.0f });
}

TEST (ParamStepper, ValueTexts)
{
    Rig rig;
    const int warpIndex = indexIn (ModuleType::osc, "warpMode");
    ParamStepper choice (rig.ctx, ModuleType::osc, 0, warpIndex, {}, 1.0f);
    EXPECT_EQ (choice.valueText(), "Off");
    rig.proc.store.set (paramRegistry().valueIndex (ModuleType::osc, 0, warpIndex), 1.0f);
    EXPECT_EQ (choice.valueText(), "Sync");

    const int resoIndex = indexIn (ModuleType::filt, "reso");
    const int reso = paramRegistry().valueIndex (ModuleType::filt, 0, resoIndex);
    ParamStepper number (rig.ctx, ModuleType::filt, 0, resoIndex, {}, 0.5f);
    // Numbers show at most one decimal and drop it when it rounds to zero: 12.26 becomes "12.3"
    // while 12.0004 becomes "12".
    const std::pair<float, const char*> cases[] = { { 12.0f, "12" }, { 12.0004f, "12" }, { 12.26f, "12.3" }, { 0.5f, "0.5" } };
    for (const auto& [value, text] : cases)
    {
        rig.proc.store.set (reso, value);
        EXPECT_EQ (number.valueText(), juce::String (text)) << value;
    }
    EXPECT_TRUE (number.getTooltip().endsWith (" (drag, wheel or arrows)"));
}

TEST (ParamToggleAndPowerButton, ClicksWriteAndRefreshFollows)
{
    Rig rig;
    const int enableIndex = indexIn (ModuleType::filt, "enable");
    const int param = paramRegistry().valueIndex (ModuleType::filt, 0, enableIndex);
    ParamToggle toggle (rig.ctx, ModuleType::filt, 0, enableIndex, "Enable");
    PowerButton power (rig.ctx, ModuleType::filt, 0, enableIndex);
    toggle.setBounds (10, 10, 120, 24);
    power.setBounds (200, 10, 22, 22);
    rig.root.addAndMakeVisible (toggle);
    rig.root.addAndMakeVisible (power);
    test::DesktopHost host (rig.root);
    // Read from the store instead of assumed, so the checks hold whichever way the parameter
    // starts.
    const bool initially = rig.proc.store.value (param) > 0.5f;
    EXPECT_EQ (toggle.button.getToggleState(), initially);
    EXPECT_EQ (power.on, initially);

    test::GestureCounter gestures (rig.proc);
    host.click (toggle.button, { 10.0f, 12.0f });
    EXPECT_EQ (rig.proc.store.value (param) > 0.5f, ! initially);
    EXPECT_EQ (gestures.begins (param), 1);
    // Both controls show the same parameter, yet a click updates just the one clicked; the other
    // needs refresh. The second half repeats this the other way round.
    power.refresh();
    EXPECT_EQ (power.on, ! initially);

    host.click (power, { 11.0f, 11.0f });
    EXPECT_EQ (rig.proc.store.value (param) > 0.5f, initially);
    EXPECT_EQ (power.on, initially);
    toggle.refresh();
    EXPECT_EQ (toggle.button.getToggleState(), initially);
    EXPECT_EQ (gestures.begins (param), 2);
    EXPECT_EQ (power.getTooltip(), "On / off");
}

TEST (ModSourceChip, DragsCarryTheSourceAndClicksAndHoversReport)
{
    Rig rig;
    ModSourceChip chip (modsrc::lfo1, "LFO 1");
    chip.setBounds (20, 20, 60, 24);
    rig.root.addAndMakeVisible (chip);
    int clicks = 0;
    std::vector<int> hovers;
    chip.onClick = [&] { ++clicks; };
    chip.onHover = [&] (ModSource s) { hovers.push_back (s); };
    test::DesktopHost host (rig.root);

    host.move (chip, { 10.0f, 10.0f });
    host.click (chip, { 10.0f, 10.0f });
    EXPECT_EQ (clicks, 1);
    // Leaving the chip reports source 0, meaning none. The number of reports in between is left
    // open; the first and the last count.
    host.move (rig.root, { 300.0f, 300.0f });
    ASSERT_GE (hovers.size(), 2u);
    EXPECT_EQ (hovers.front(), modsrc::lfo1);
    EXPECT_EQ (hovers.back(), 0);

    host.down (chip, { 10.0f, 10.0f });
    // Moving by (2, 1) is about 2 pixels and stays a press; (20, 10) is about 22 and starts the
    // drag.
    host.drag (chip, { 12.0f, 11.0f });
    EXPECT_FALSE (rig.root.isDragAndDropActive());
    host.drag (chip, { 30.0f, 20.0f });
    EXPECT_TRUE (chip.dragging);
    EXPECT_TRUE (rig.root.isDragAndDropActive());
    // The description is the prefix "modsrc:" and the source's number, here 5 for lfo1; a drop
    // target gets nothing else to identify the source.
    EXPECT_EQ (rig.root.getCurrentDragDescription().toString(), "modsrc:5");
    host.up (rig.root, { 300.0f, 300.0f });
    test::drainPending();
    // The release after a drag must not count as a click, so the count stays at 1.
    EXPECT_EQ (clicks, 1);
    EXPECT_FALSE (chip.dragging);
    EXPECT_EQ (chip.getTooltip(), "Drag onto a knob to modulate it");
}

TEST (Section, HeaderLayoutAndMenuHitArea)
{
    Rig rig;
    Section section ("OSC A");
    section.setBounds (0, 0, 300, 200);
    std::vector<juce::Point<int>> calls;
    section.onMenu = [&] (juce::Point<int> p) { calls.push_back (p); };

    // Calls mouseUp directly with an event whose coordinates are local to the section, so single
    // pixels can be probed without a window.
    auto up = [&] (int x, int y)
    {
        const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), juce::Point<float> ((float) x, (float) y), {},
                                  0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &section, &section, juce::Time(), {}, juce::Time(), 1, false);
        section.mouseUp (e);
    };
    // Content area 12..288: the hit area is the last 22 pixels, 266..287.
    up (266, 10);
    // The header is 32 high, so y = 31 is inside and y = 32 is outside; x = 265 is one pixel short
    // of the area.
    up (287, 31);
    up (265, 10);
    up (270, 32);
    ASSERT_EQ (calls.size(), 2u);
    EXPECT_EQ (calls[0], juce::Point<int> (266, 10));

    // A plain section ignores a click that would otherwise open the menu.
    section.plain = true;
    up (270, 10);
    EXPECT_EQ (calls.size(), 2u);
    section.plain = false;

    const int enableIndex = indexIn (ModuleType::filt, "enable");
    section.setPowerButton (std::make_unique<PowerButton> (rig.ctx, ModuleType::filt, 0, enableIndex));
    // The button starts at the content's left edge, 12, and is centred in the header: (32 - 22) /
    // 2 = 5.
    EXPECT_EQ (section.getPowerButton()->getBounds(), juce::Rectangle<int> (12, 5, 22, 22));
    section.setPowerButton (std::make_unique<PowerButton> (rig.ctx, ModuleType::filt, 1, enableIndex));
    EXPECT_EQ (rig.ctx.registeredCount(), 1); // the first button is gone and unregistered

    section.setSize (20, 20); // narrow and short: no content area, the whole height is the header
    EXPECT_EQ (section.headerBounds().getHeight(), 20);
    // 20 less 12 on both sides would be negative; the width has to stop at 0, and with no content
    // there is no hit area either.
    EXPECT_EQ (section.headerContent().getWidth(), 0);
    up (15, 5);
    EXPECT_EQ (calls.size(), 2u);
}

} // namespace controlTests

/*
 * Drives parameter knobs, the typed-value editor and effect knobs with synthetic input, then
 * compares the parameter store, gesture counts, undo depth and menu rows with expected values.
 * Most parameter-knob cases run on KnobRig, which keeps processor, context, knob and desktop host
 * together. A knob takes up a store change on refresh, so tests write the store, refresh, and only
 * then act on the slider. Slider values are normalised from 0 to 1, while the store holds values
 * in the parameter's own units. Effect knobs write straight to their unit instead and leave
 * gestures and undo alone.
 */
#include "GuiTestSupport.h"
#include "fx/FxFactory.h"
#include "fx/FxUnit.h"
#include "gui/shell/Animation.h"
#include "gui/shell/Knobs.h"
#include "gui/shell/Overlays.h"
#include "plugin/NemraProcessor.h"

#include <gtest/gtest.h>

namespace knobTests
{

using namespace nemra;
using namespace nemra::gui;

namespace
{

/** A menu root on the desktop holding one knob. */
struct KnobRig
{
    KnobRig()
    {
        root.setSize (400, 300);
        // Menus the knob opens become children of this root, which is where openMenuRows looks for
        // them.
        setMenuRoot (root);
        knob = std::make_unique<ParamKnob> (ctx, param);
        knob->setBounds (100, 100, 80, 96);
        root.addAndMakeVisible (*knob);
        host = std::make_unique<test::DesktopHost> (root);
    }

    // Open menus go first, while the root and knob they belong to still exist, then the desktop
    // host that shows the root, then the knob. A test may already have destroyed the knob;
    // resetting an empty pointer does nothing.
    ~KnobRig()
    {
        dismissAll (&root);
        host.reset();
        knob.reset();
    }

    // Reads the store rather than the slider, so a drag test proves that the value was really
    // written.
    float normalised() const { return toNormalised (ctx.spec (param), proc.store.value (param)); }
    juce::Point<float> centre() const { return knob->slider.getLocalBounds().toFloat().getCentre(); }

    /** The rows of the open overlay menu, or none. */
    std::vector<Row> openMenuRows()
    {
        // An overlay is a direct child of the root carrying the "nemraOverlay" property, and its
        // panel is a child of that overlay. The first panel found wins. The rows are returned as a
        // copy, so they stay usable after the menu closes.
        for (auto* child : root.getChildren())
            if ((bool) child->getProperties()["nemraOverlay"])
                for (auto* c : child->getChildren())
                    if (auto* panel = dynamic_cast<Panel*> (c))
                        return panel->rows;
        return {};
    }

    // Declaration order matters: the context is built on the processor and the knob on both, and
    // members are destroyed in reverse, so the processor outlives everything that refers to it.
    NemraProcessor proc;
    UiContext ctx { proc };
    int param = paramRegistry().indexOf ("filt1.freq");
    juce::Component root;
    std::unique_ptr<ParamKnob> knob;
    std::unique_ptr<test::DesktopHost> host;
};

juce::ModifierKeys left (int extra = 0)
{
    return juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | extra);
}

} // namespace

// The expected change is (dx - dy) / 200, because y grows downwards: 100 right and 100 up gives
// 200 / 200 = 1, and 60 left gives -0.3. Shift scales the result to a fifth, so the same full
// sweep moves only 0.2.
TEST (ParamKnob, DragSweepsTwoHundredPixelsOfRightAndUp)
{
    struct Case
    {
        float dx, dy;
        int mods;
        float change;
    };
    const Case cases[] = {
        { 100.0f, -100.0f, 0, 1.0f },                          // right + up: a full sweep
        { 50.0f, 0.0f, 0, 0.25f },                             // right only
        { 40.0f, 40.0f, 0, 0.0f },                             // right + down cancels
        { 100.0f, -100.0f, juce::ModifierKeys::shiftModifier, 0.2f },
        { -60.0f, 0.0f, 0, -0.3f },
    };
    for (const auto& c : cases)
    {
        KnobRig rig;
        rig.proc.store.set (rig.param, fromNormalised (rig.ctx.spec (rig.param), 0.0f));
        // A downward case has to start at the top; from 0 the value could not fall and the change
        // would be lost at the end of the range.
        if (c.change < 0.0f)
            rig.proc.store.set (rig.param, fromNormalised (rig.ctx.spec (rig.param), 1.0f));
        rig.knob->refresh();
        const float start = rig.normalised();
        test::GestureCounter gestures (rig.proc);

        auto& s = rig.knob->slider;
        const auto p = rig.centre();
        rig.host->down (s, p, left (c.mods));
        // Each position is an offset from the press point, not from the previous step, so the
        // tenth one lands exactly on (dx, dy).
        for (int i = 1; i <= 10; ++i)
            rig.host->drag (s, p + juce::Point<float> (c.dx, c.dy) * (float) i / 10.0f, left (c.mods));
        // Checked before the button is released: the value has to follow the drag itself. The ten
        // moves must still share one begin and one end.
        EXPECT_NEAR (rig.normalised() - start, c.change, 1e-3f) << c.dx << "," << c.dy;
        rig.host->up (s, p + juce::Point<float> (c.dx, c.dy));
        EXPECT_EQ (gestures.begins (rig.param), 1);
        EXPECT_EQ (gestures.ends (rig.param), 1);
    }
}

TEST (ParamKnob, ModifierClickResetsWithOneGestureAndCheckpoint)
{
    for (int modifier : { juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::altModifier })
    {
        KnobRig rig;
        rig.proc.store.set (rig.param, 0.9f);
        rig.knob->refresh();
        test::GestureCounter gestures (rig.proc);
        const int depth = rig.proc.getUndoDepth();

        rig.host->down (rig.knob->slider, rig.centre(), left (modifier));
        // The release carries the modifier without the left button, since that button is no longer
        // held.
        rig.host->up (rig.knob->slider, rig.centre(), juce::ModifierKeys (modifier));
        EXPECT_FLOAT_EQ (rig.proc.store.value (rig.param), paramRegistry().params[(size_t) rig.param].defaultValue);
        EXPECT_EQ (gestures.begins (rig.param), 1);
        EXPECT_EQ (gestures.ends (rig.param), 1);
        EXPECT_EQ (rig.proc.getUndoDepth(), depth + 1);
        // Ctrl with a left click counts as a popup-menu click in JUCE on macOS, so this makes sure
        // the reset does not open the menu as well.
        EXPECT_TRUE (rig.openMenuRows().empty());
    }
}

TEST (ParamKnob, RightClickOpensTheMenuAndRightDragsDoNothing)
{
    KnobRig rig;
    rig.proc.store.set (rig.param, 0.3f);
    rig.knob->refresh();
    test::GestureCounter gestures (rig.proc);
    // Alt with the left button means reset. Held with the right button it must not reset, and the
    // menu has to open instead.
    const auto rightAlt = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier | juce::ModifierKeys::altModifier);

    rig.host->down (rig.knob->slider, rig.centre(), rightAlt);
    // With the left button this movement would be (60 + 60) / 200 = 0.6 of the range, so a drag
    // that slipped through would show clearly in the value.
    rig.host->drag (rig.knob->slider, rig.centre() + juce::Point<float> (60.0f, -60.0f), rightAlt);
    rig.host->up (rig.knob->slider, rig.centre() + juce::Point<float> (60.0f, -60.0f), juce::ModifierKeys (juce::ModifierKeys::altModifier));
    EXPECT_FLOAT_EQ (rig.proc.store.value (rig.param), 0.3f);
    EXPECT_EQ (gestures.totalBegins(), 0);

    const auto rows = rig.openMenuRows();
    // Stops the test here if the menu is missing or short, because the lines below index up to row
    // 4.
    ASSERT_GE (rows.size(), 5u);
    EXPECT_TRUE (rows[0].header);
    EXPECT_EQ (rows[0].text, "Filter 1 Cutoff");
    EXPECT_EQ (rows[1].id, 1);
    EXPECT_EQ (rows[1].text, "Reset to default");
    EXPECT_EQ (rows[2].text, "Enter value...");
    EXPECT_EQ (rows[4].id, 4);
    EXPECT_EQ (rows[4].text, "Lock (morph and variations leave it alone)");
}

TEST (ParamKnob, MenuItemsFollowLocksMorphAndRoutes)
{
    KnobRig rig;
    // The returned slot number is needed later: the menu's removal row uses it in its id. The
    // amount 12.34 shows up there rounded to one decimal, as 12.3%.
    const int slot = rig.ctx.addModulation (modsrc::lfo1, rig.param, 12.34f);
    rig.ctx.refresh();

    struct Case
    {
        std::uint8_t lock;
        bool morph;
        int id;
        const char* text;
    };
    // A lock flag of 0 offers locking under id 4, while 1 and 2 offer unlocking under id 3. The
    // longer unlock text depends on the morph being on, not on which lock flag is set: flag 1
    // appears with both texts.
    const Case cases[] = {
        { 0, false, 4, "Lock (morph and variations leave it alone)" },
        { 1, false, 3, "Unlock" },
        { 2, true, 3, "Unlock (follow the morph again)" },
        { 1, true, 3, "Unlock (follow the morph again)" },
    };
    for (const auto& c : cases)
    {
        rig.proc.store.setLockFlag (rig.param, c.lock);
        rig.proc.morphOn.store (c.morph);
        // The menu from the previous pass is still open here. Opening another replaces it, so
        // openMenuRows sees the rows for the current case.
        rig.knob->showMenu();
        const auto rows = rig.openMenuRows();
        ASSERT_EQ (rows.size(), 7u);
        EXPECT_EQ (rows[4].id, c.id);
        EXPECT_EQ (rows[4].text, c.text);
        EXPECT_TRUE (rows[5].separator);
        // Route rows are numbered from 100 upwards, which keeps them apart from the fixed ids 1 to
        // 4.
        EXPECT_EQ (rows[6].id, 100 + slot);
        EXPECT_EQ (rows[6].text, "Remove modulation: LFO 1 (12.3%)");
    }
    rig.proc.morphOn.store (false);
}

TEST (ParamKnob, PresetLoadsGlideAndAutomationJumps)
{
    // Declared before the rig so that manual time is still in force when the knob, and any glide
    // it has running, is destroyed.
    test::ManualClock clock;
    KnobRig rig;
    const auto& spec = rig.ctx.spec (rig.param);
    rig.proc.store.set (rig.param, fromNormalised (spec, 0.2f));
    rig.knob->refresh();
    ASSERT_NEAR (rig.knob->slider.getValue(), 0.2, 1e-6);

    // Host automation: the patch counter stays, the knob jumps.
    rig.proc.store.set (rig.param, fromNormalised (spec, 0.7f));
    rig.knob->refresh();
    EXPECT_NEAR (rig.knob->slider.getValue(), 0.7, 1e-6);

    // A preset load: the patch counter moves, the knob glides over 260 ms.
    rig.proc.store.set (rig.param, fromNormalised (spec, 0.1f));
    // This counter is how the knob tells a preset load from automation; the store write alone
    // looks the same in both cases.
    rig.proc.patchVersion.fetch_add (1);
    rig.knob->refresh();
    EXPECT_TRUE (rig.knob->gliding);
    EXPECT_NEAR (rig.knob->slider.getValue(), 0.7, 1e-6);
    clock.advance (130.0);
    gui::anim::tick();
    // 130 ms is half of the glide. The easing leaves (1 - 0.5) cubed = 0.125 of the way to go, so
    // the slider should read 0.7 - 0.6 x 0.875 = 0.175.
    EXPECT_NEAR (rig.knob->slider.getValue(), 0.7 + (0.1 - 0.7) * (1.0 - 0.125), 1e-3);
    // Brings the elapsed time to 270 ms, past the 260 ms end, so a single tick must finish the
    // glide and land on the target.
    clock.advance (140.0);
    gui::anim::tick();
    EXPECT_FALSE (rig.knob->gliding);
    EXPECT_NEAR (rig.knob->slider.getValue(), 0.1, 1e-6);

    // A small move on a load is set at once.
    rig.proc.store.set (rig.param, fromNormalised (spec, 0.103f));
    rig.proc.patchVersion.fetch_add (1);
    rig.knob->refresh();
    EXPECT_FALSE (rig.knob->gliding);
    EXPECT_NEAR (rig.knob->slider.getValue(), 0.103, 1e-5);
}

TEST (ParamKnob, AnIdleTickWritesAndRepaintsNothing)
{
    // Stands behind the knob to detect its repaints: JUCE paints a parent again when a child that
    // is not opaque needs repainting.
    struct PaintCounter final : juce::Component
    {
        void paint (juce::Graphics&) override { ++paints; }
        int paints = 0;
    };
    NemraProcessor proc;
    UiContext ctx (proc);
    PaintCounter root;
    root.setSize (200, 200);
    ParamKnob knob (ctx, paramRegistry().indexOf ("filt1.freq"));
    knob.setBounds (10, 10, 80, 96);
    root.addAndMakeVisible (knob);
    test::DesktopHost host (root, { 600, 600 });
    ctx.addModulation (modsrc::lfo1, knob.param, 30.0f);
    ctx.refresh();
    // The new route and the first painting are dealt with before counting starts; otherwise their
    // one-time work would be taken for idle work.
    ctx.refresh();
    test::drainPending();

    // A copy, not a reference. Comparing the live set with itself below would always succeed.
    const auto properties = knob.slider.getProperties();
    root.paints = 0;
    for (int i = 0; i < 3; ++i)
        ctx.refresh();
    test::drainPending(); // a repaint they asked for would be painted now
    EXPECT_EQ (root.paints, 0);
    EXPECT_TRUE (knob.slider.getProperties() == properties);
}

TEST (ParamKnob, DestroyedMidDragClosesItsGesture)
{
    KnobRig rig;
    test::GestureCounter gestures (rig.proc);
    rig.host->down (rig.knob->slider, rig.centre(), left());
    rig.host->drag (rig.knob->slider, rig.centre() + juce::Point<float> (20.0f, 0.0f), left());
    EXPECT_EQ (gestures.begins (rig.param), 1);
    // The button is still down here. The knob's destruction has to end the open gesture, since no
    // release can reach the slider any more; the one sent below goes to the root.
    rig.knob.reset();
    EXPECT_EQ (gestures.ends (rig.param), 1);
    rig.host->up (rig.root, { 150.0f, 150.0f });
    // The knob must also have left the context's register, or a later refresh would reach a
    // destroyed component.
    EXPECT_EQ (rig.ctx.registeredCount(), 0);
}

TEST (ParamKnob, DropsOfModulationSources)
{
    KnobRig rig;
    juce::Component source;
    auto details = [&] (const char* text) { return juce::DragAndDropTarget::SourceDetails (juce::var (text), &source, {}); };

    EXPECT_FALSE (rig.knob->isInterestedInDragSource (details ("modsrc:0")));
    EXPECT_TRUE (rig.knob->isInterestedInDragSource (details ("modsrc:5")));
    rig.knob->itemDragEnter (details ("modsrc:5"));
    EXPECT_TRUE (rig.knob->dropHighlight);
    rig.knob->itemDropped (details ("modsrc:5"));
    EXPECT_FALSE (rig.knob->dropHighlight);
    // The processor is new, so the drop takes the first slot. Source number 5 is LFO 1, and the
    // route starts at an amount of 50.
    const auto slot = rig.proc.getPatch().modSlots[0];
    EXPECT_EQ (slot.source, modsrc::lfo1);
    EXPECT_EQ (slot.dest, rig.param);
    EXPECT_NEAR (rig.proc.store.value (paramRegistry().valueIndex (ModuleType::mod, 0, 0)), 50.0f, 1e-3f);

    // A parameter that is no modulation destination refuses the source.
    int fixedParam = -1;
    // Finds the first parameter that cannot be modulated, so the test does not depend on a
    // particular name. The assertion below keeps -1 from being used as an index.
    for (size_t i = 0; i < paramRegistry().params.size() && fixedParam < 0; ++i)
        if (! paramRegistry().params[i].spec->isModulatable())
            fixedParam = (int) i;
    ASSERT_GE (fixedParam, 0);
    ParamKnob fixed (rig.ctx, fixedParam);
    EXPECT_FALSE (fixed.isInterestedInDragSource (details ("modsrc:5")));
}

TEST (EditParamValue, TypedTextIsParsedWithTheCurrentValueAsFallback)
{
    NemraProcessor proc;
    UiContext ctx (proc);
    const int param = paramRegistry().indexOf ("filt1.reso");
    juce::Component parent, owner;
    parent.setSize (300, 200);
    // Placed near the bottom right corner on purpose. An editor at least 72 wide starting at x 250
    // would reach 322 in a parent 300 wide, so it has to be moved inwards to fit.
    owner.setBounds (250, 170, 40, 20);
    parent.addAndMakeVisible (owner);

    ValueField field;
    struct Case
    {
        const char* text;
        float expected;
    };
    proc.store.set (param, 10.0f);
    // The order matters, as each case starts from the value the last one left: "rubbish" falls
    // back to 42, not to the initial 10. Spaces around a number are ignored.
    const Case cases[] = { { "42", 42.0f }, { "rubbish", 42.0f }, { " 17.5 ", 17.5f } };
    for (const auto& c : cases)
    {
        test::GestureCounter gestures (proc);
        editParamValue (field, ctx, param, owner, owner.getLocalBounds(), {});
        auto* editor = field.getEditor();
        ASSERT_NE (editor, nullptr);
        EXPECT_GE (editor->getWidth(), 72);
        EXPECT_TRUE (parent.getLocalBounds().contains (editor->getBounds()));
        EXPECT_EQ (editor->getParentComponent(), &parent);
        editor->setText (c.text);
        editor->finish (true);
        EXPECT_FLOAT_EQ (proc.store.value (param), c.expected) << c.text;
        EXPECT_EQ (gestures.begins (param), 1) << c.text;
        // Finishing takes the editor off its parent. This check relies on the editor object itself
        // still existing afterwards.
        EXPECT_EQ (editor->getParentComponent(), nullptr);
    }

    // Blank text and Escape commit nothing.
    test::GestureCounter gestures (proc);
    // The last argument fills in the text to start with. Here blank text is confirmed and below a
    // valid number is cancelled; both must leave the 17.5 from the final case and open no gesture.
    editParamValue (field, ctx, param, owner, owner.getLocalBounds(), "  ");
    field.getEditor()->finish (true);
    editParamValue (field, ctx, param, owner, owner.getLocalBounds(), "99");
    field.getEditor()->finish (false);
    EXPECT_FLOAT_EQ (proc.store.value (param), 17.5f);
    EXPECT_EQ (gestures.totalBegins(), 0);
}

TEST (FxKnob, OnOffParametersAreCombosAndKnobsWriteTheUnit)
{
    NemraProcessor proc;
    UiContext ctx (proc);

    std::shared_ptr<fx::FxUnit> unit;
    int toggle = -1, continuous = -1;
    // Looks for the first effect that has both an on/off parameter and a continuous one, so the
    // test names no particular effect. Kinds that yield no unit are skipped.
    for (int kind = 0; kind < 22 && toggle < 0; ++kind)
    {
        auto candidate = fx::createFx ((FxType) kind, 900 + (std::uint32_t) kind);
        if (candidate == nullptr)
            continue;
        int t = -1, c = -1;
        for (int i = 0; i < candidate->paramCount; ++i)
        {
            const auto scaling = candidate->specs[i].scaling;
            if (scaling == ParamScaling::toggle && t < 0)
                t = i;
            if (scaling != ParamScaling::toggle && scaling != ParamScaling::choice && c < 0)
                c = i;
        }
        if (t >= 0 && c >= 0)
        {
            unit = candidate;
            toggle = t;
            continuous = c;
        }
    }
    ASSERT_NE (unit, nullptr);

    FxKnob onOff (ctx, unit, toggle);
    EXPECT_TRUE (onOff.isChoice);
    EXPECT_EQ (onOff.combo.getNumItems(), 2);
    EXPECT_EQ (onOff.combo.getItemText (0), "Off");
    EXPECT_EQ (onOff.combo.getItemText (1), "On");
    // Combo ids start at 1, so the value written is the id minus one: 2 gives 1 and 1 gives 0.
    // Synchronous notification makes the write happen before the next line reads it.
    onOff.combo.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (unit->values[(size_t) toggle].load(), 1.0f);
    onOff.combo.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (unit->values[(size_t) toggle].load(), 0.0f);
    juce::Component source;
    EXPECT_FALSE (onOff.isInterestedInDragSource ({ juce::var ("modsrc:5"), &source, {} }));

    test::GestureCounter gestures (proc);
    const int depth = proc.getUndoDepth();
    FxKnob knob (ctx, unit, continuous);
    knob.setSize (90, 130);
    EXPECT_EQ (knob.slider.getBounds(), juce::Rectangle<int> (5, 25, 80, 80)); // block 124 high at y 3, knob 22 below it
    const auto& spec = unit->specs[continuous];
    const int changes = unit->changeCounts[(size_t) continuous].load();
    // The morph has to be on at the moment of the edit: moving the knob then marks the parameter
    // with lock flag 2, which is checked below.
    proc.morphOn.store (true);
    knob.slider.setValue (0.75, juce::sendNotificationSync);
    proc.morphOn.store (false);
    EXPECT_NEAR (unit->values[(size_t) continuous].load(), constrain (spec, fromNormalised (spec, 0.75f)), 1e-5f);
    EXPECT_GT (unit->changeCounts[(size_t) continuous].load(), changes);
    EXPECT_EQ (unit->morphLocks[(size_t) continuous].load(), 2);
    EXPECT_EQ (gestures.totalBegins(), 0);
    EXPECT_EQ (proc.getUndoDepth(), depth);
    EXPECT_TRUE (knob.isInterestedInDragSource ({ juce::var ("modsrc:5"), &source, {} }));
}

} // namespace knobTests

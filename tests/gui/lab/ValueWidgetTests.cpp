/*
 * Checks how the value widgets separate a user's edit from a value pushed in by the program. Edits
 * by drag, typed text, list choice or click must reach the callbacks, while setDisplayedValue(),
 * show() and setState() must change the display silently and hold back while the user has the
 * control in hand. KnobRig counts a knob's callbacks for this. The text cases also trace how typed
 * input is resolved, first against the labels the formatter produces and then as a number.
 */
#include "GuiTestSupport.h"
#include "gui/lab/ArpPage.h"
#include "gui/lab/ValueWidgets.h"
#include "gui/shell/Overlays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace valueWidgetTests
{

using namespace nemra;
using namespace nemra::gui;

namespace
{

/** A knob on the desktop that counts its callbacks. */
struct KnobRig
{
    KnobRig (double lo, double hi, double step, double initial, std::function<juce::String (double)> format)
        : knob ("Shift", lo, hi, step, initial, std::move (format))
    {
        root.setSize (300, 200);
        setMenuRoot (root);
        knob.setBounds (20, 20, 90, 100);
        root.addAndMakeVisible (knob);
        // Counting as well as storing the value lets a test tell a silent change from a reported
        // one.
        knob.onChange = [this] (double v)
        {
            ++changes;
            last = v;
        };
        knob.onDragStart = [this] { ++dragStarts; };
    }
    // Open menus are dismissed while the root component still exists.
    ~KnobRig() { dismissAll (&root); }

    juce::Point<float> centre() const { return knob.slider.getLocalBounds().toFloat().getCentre(); }

    juce::Component root;
    ValueKnob knob;
    int changes = 0, dragStarts = 0;
    // Lies outside the ranges used here, so a callback that never came cannot match an expected
    // value.
    double last = -1000.0;
};

} // namespace

TEST (ValueKnob, TypedTextTurnsIntoValues)
{
    struct Case
    {
        double lo, hi, step, initial;
        bool formatted;
        const char* text;
        double expected; // NaN: nothing happens
    };
    // NaN marks rows whose text must be rejected, since any finite number could be a real result.
    // It never compares equal, even to itself, so the loop tests it with std::isnan.
    const double none = std::numeric_limits<double>::quiet_NaN();
    auto repeats = [] (double v) { return v < 0.5 ? juce::String ("Inf") : juce::String ((int) v); };
    const Case cases[] = {
        { -24, 24, 1, 5, true, "abc", none },
        { 0, 10, 0.01, 0, false, "1,5", 1.5 },
        { 0, 10, 0.01, 0, false, "250", 10.0 },
        { 0, 1, 0, 0.5, true, "x1/2", 1.0 },     // continuous: digits 1 and 2 read as 12
        { -24, 24, 1, 0, true, "+3 st", 3.0 },   // the shown text of +3
        { -24, 24, 1, 0, true, "+3", 3.0 },      // no label matches: read as a number
        { -24, 24, 1, 0, true, "- 7", -7.0 },
        { 0, 32, 1, 5, false, "Inf", none },     // without its formatter no label is known
        { 24, 96, 1, 70, true, "C3", 60.0 },
    };
    for (const auto& c : cases)
    {
        std::function<juce::String (double)> format;
        // The formatter follows from the row's numbers: a low end of 24 gives note names, a step
        // of 0 gives clip rates, and the rest get semitone texts. A new formatted row has to fit
        // this choice.
        if (c.formatted)
            format = c.lo == 24 ? std::function<juce::String (double)> ([] (double v) { return noteLabel ((int) v); })
                   : c.step == 0 ? std::function<juce::String (double)> ([] (double v) { return clipRateText ((float) v); })
                                 : std::function<juce::String (double)> (semitoneText);
        KnobRig rig (c.lo, c.hi, c.step, c.initial, format);
        rig.knob.commitText (c.text);
        if (std::isnan (c.expected))
        {
            // Rejected text must leave no trace: no change, no drag start and the old value.
            EXPECT_EQ (rig.changes, 0) << c.text;
            EXPECT_EQ (rig.dragStarts, 0) << c.text;
            EXPECT_DOUBLE_EQ (rig.knob.getValue(), c.initial) << c.text;
        }
        else
        {
            EXPECT_NEAR (rig.knob.getValue(), c.expected, 1e-9) << c.text;
            // Accepted text announces itself with one drag start, just as a mouse drag does. 250
            // in a range of 0 to 10 is also accepted, but clamped to 10.
            EXPECT_EQ (rig.dragStarts, 1) << c.text;
            EXPECT_NEAR (rig.last, c.expected, 1e-9) << c.text;
        }
    }

    // Labels, and the first of two equal labels wins.
    {
        KnobRig rig (0, 32, 1, 5, repeats);
        // Labels match regardless of case: "inf" finds "Inf", the text of value 0.
        rig.knob.commitText ("inf");
        EXPECT_EQ (rig.knob.getValue(), 0.0);
    }
    {
        KnobRig rig (0, 14, 1, 9, [] (double v) { return juce::String (quantiseName ((int) v)); });
        rig.knob.commitText ("1/16");
        EXPECT_EQ (rig.knob.getValue(), 0.0);
    }
    {
        // Values 0 to 3 all read "Off", so the match must settle on 0, the lowest. Starting at 9
        // makes the move visible.
        KnobRig rig (0, 10, 1, 9, [] (double v) { return v < 4 ? juce::String ("Off") : juce::String ((int) v); });
        rig.knob.commitText ("off");
        EXPECT_EQ (rig.knob.getValue(), 0.0);
    }
}

TEST (ValueKnob, BipolarOnlyAcrossZero)
{
    // A range that merely touches zero, such as 0 to 24 or -10 to 0, does not count as bipolar; it
    // needs values on both sides.
    EXPECT_TRUE ((bool) ValueKnob ("a", -24, 24, 1, 0).slider.getProperties()["bipolar"]);
    EXPECT_FALSE ((bool) ValueKnob ("b", 0, 24, 1, 0).slider.getProperties()["bipolar"]);
    EXPECT_FALSE ((bool) ValueKnob ("c", -10, 0, 1, 0).slider.getProperties()["bipolar"]);
}

TEST (ValueKnob, PushesAreQuietAndWaitForTheMouse)
{
    KnobRig rig (0, 100, 1, 10, {});
    test::DesktopHost host (rig.root);

    rig.knob.setDisplayedValue (40);
    EXPECT_EQ (rig.knob.getValue(), 40.0);
    EXPECT_EQ (rig.changes, 0);

    // A drag: one drag start, changes reported; a push while the button is down is not shown.
    const auto p = rig.centre();
    host.down (rig.knob.slider, p);
    // Moves 20 pixels to the right in five steps, which raises the value but must report a single
    // drag start.
    for (int i = 1; i <= 5; ++i)
        host.drag (rig.knob.slider, p + juce::Point<float> (4.0f * (float) i, 0.0f));
    EXPECT_EQ (rig.dragStarts, 1);
    EXPECT_GT (rig.changes, 0);
    const double dragged = rig.knob.getValue();
    EXPECT_GT (dragged, 40.0);
    const int changes = rig.changes;
    // The push of 3 arrives with the button still down, so the dragged value has to stay.
    rig.knob.setDisplayedValue (3);
    EXPECT_EQ (rig.knob.getValue(), dragged);
    host.up (rig.knob.slider, p + juce::Point<float> (20.0f, 0.0f));

    // With the button released the same push is accepted, and neither counter moves.
    rig.knob.setDisplayedValue (3);
    EXPECT_EQ (rig.knob.getValue(), 3.0);
    EXPECT_EQ (rig.changes, changes);
    EXPECT_EQ (rig.dragStarts, 1);
}

TEST (ValueCombo, ShowsQuietlyAndReportsChoices)
{
    ValueCombo combo ({ "Wrap", "Phantom" });
    std::vector<int> chosen;
    combo.onChange = [&] (int i) { chosen.push_back (i); };
    combo.show (1);
    // Even with a notification requested, choosing the current entry is no change and must not be
    // reported.
    combo.box.setSelectedItemIndex (1, juce::sendNotificationSync); // already selected
    EXPECT_TRUE (chosen.empty());
    combo.box.setSelectedItemIndex (0, juce::sendNotificationSync);
    EXPECT_EQ (chosen, std::vector<int> { 0 });
    combo.show (-1); // a value the list does not offer: no entry
    EXPECT_EQ (combo.box.getSelectedItemIndex(), -1);

    ValueToggle toggle ("Latch");
    int calls = 0;
    toggle.onChange = [&] (bool) { ++calls; };
    toggle.setState (true);
    toggle.setState (true);
    EXPECT_TRUE (toggle.button.getToggleState());
    EXPECT_EQ (calls, 0);
    // triggerClick() posts its click as a message, so the callback arrives only once the message
    // loop has run. The toggle was on, so the click turns it off.
    toggle.button.triggerClick();
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return calls == 1; }));
    EXPECT_FALSE (toggle.button.getToggleState());
}

TEST (ValueCombo, ListClosedWithoutAChoiceTakesPushesAgain)
{
    juce::Component root;
    root.setSize (300, 200);
    setMenuRoot (root);
    ValueCombo combo ({ "Normal", "New Only", "Chord" });
    combo.setBounds (10, 10, 160, 26);
    root.addAndMakeVisible (combo);
    test::DesktopHost host (root);

    host.click (combo.box, { 20.0f, 13.0f });
    test::drainPending(); // the box opens its list asynchronously
    ASSERT_TRUE (combo.box.isPopupActive());
    combo.show (2);
    EXPECT_EQ (combo.box.getSelectedItemIndex(), -1); // not while the list is open

    // Closes the list with nothing chosen. The combo must notice this and accept pushes again, or
    // it would stay stuck on its old entry.
    dismissAll (&root);
    EXPECT_FALSE (combo.box.isPopupActive());
    combo.show (2);
    EXPECT_EQ (combo.box.getSelectedItemIndex(), 2);
}

} // namespace valueWidgetTests

/*
 * Tests the level meter, the pitch and mod wheels and the on-screen keyboard. The meter cases
 * write peaks straight into the engine, refresh, and then sample pixels or count paints. The wheel
 * cases drag inside a window and read the MIDI that reaches the processor's collector. The
 * keyboard cases check colours, note names and which key presses it takes.
 */
#include "GuiTestSupport.h"
#include "gui/shell/Theme.h"
#include "gui/sound/Meters.h"
#include "plugin/NemraProcessor.h"

#include <gtest/gtest.h>

namespace meterTests
{

using namespace nemra;
using namespace nemra::gui;
using P = nemra::gui::Palette;

namespace
{

// Counts paints and then lets the base class draw, so the meter looks and behaves as usual.
struct CountingMeter final : LevelMeter
{
    using LevelMeter::LevelMeter;
    void paint (juce::Graphics& g) override
    {
        ++paints;
        LevelMeter::paint (g);
    }
    int paints = 0;
};

// Empties the collector, so each call returns just the messages sent since the one before.
std::vector<juce::MidiMessage> takeMessages (NemraProcessor& proc)
{
    std::vector<juce::MidiMessage> out;
    proc.midiCollector.takeMessages ([&] (const juce::MidiMessage& m) { out.push_back (m); });
    return out;
}

// Takes the first built-in theme of the wanted brightness that is not high contrast, or a default
// theme if none fits.
theme::Theme builtInTheme (bool light)
{
    for (const auto& t : theme::builtIns())
        if (t.light == light && ! t.highContrast)
            return t;
    return {};
}

} // namespace

TEST (LevelMeter, BarsSpanSixtyDecibelsWithAMinimumWidthAndRedAtFullScale)
{
    NemraProcessor proc;
    UiContext ctx (proc);

    const auto idle = LevelMeter::idleColour();
    // The bar covers -60 to 0 dB over 112 pixels. 0.001 is exactly -60 dB and draws nothing.
    // 0.0011 is about -59.2 dB, or 1.5 pixels, which is widened to 4, so x 1 is lit and x 6 is
    // not. 0.1 reaches about x 75, short of the sample at 110.
    const struct
    {
        float peak;
        juce::Colour atLeft, at6, atRight;
    } cases[] = {
        { 0.0f, idle, idle, idle },
        { 0.001f, idle, idle, idle },
        { 0.0011f, P::live, idle, idle }, // the minimum 4 px
        { 0.1f, P::live, P::live, idle }, // -20 dB: two thirds
        { 0.999f, P::bad, P::bad, P::bad },
        { 1.0f, P::bad, P::bad, P::bad },
    };
    for (const auto& c : cases)
    {
        // A new meter for each case keeps an earlier peak from affecting the picture.
        LevelMeter meter (ctx);
        meter.setSize (112, 24); // bars at y 6 and 14
        proc.engine.peakLeft = c.peak;
        proc.engine.peakRight = 0.0f;
        meter.refresh();
        const auto image = meter.createComponentSnapshot (meter.getLocalBounds(), true, 1.0f);
        EXPECT_EQ (image.getPixelAt (1, 7), c.atLeft) << c.peak;
        EXPECT_EQ (image.getPixelAt (6, 7), c.at6) << c.peak;
        EXPECT_EQ (image.getPixelAt (110, 7), c.atRight) << c.peak;
        EXPECT_EQ (image.getPixelAt (1, 15), idle) << c.peak; // the right channel is silent
        EXPECT_EQ (image.getPixelAt (1, 11), juce::Colour()) << c.peak; // nothing between the bars
    }
    // -20 dB is 40 of the 60 dB above the floor.
    EXPECT_FLOAT_EQ (LevelMeter::barFraction (0.1f), 2.0f / 3.0f);
}

TEST (LevelMeter, RepaintsOnlyWhenAPeakMovedMoreThanATenThousandth)
{
    NemraProcessor proc;
    UiContext ctx (proc);
    CountingMeter meter (ctx);
    meter.setSize (112, 24);
    // Paints are delivered only to a component that is on screen, so the meter needs a window.
    test::DesktopHost host (meter);
    // The meter registers itself with the context, which is how ctx.refresh() reaches it below.
    EXPECT_EQ (ctx.registeredCount(), 1);

    // Left moves by 0.00005 and right by 0.00009 without a paint, since neither passes 0.0001.
    // Right at 0.0002 does pass it.
    const struct
    {
        float left, right;
        bool repaints;
    } steps[] = {
        { 0.5f, 0.0f, true }, { 0.50005f, 0.0f, false }, { 0.50005f, 0.00009f, false }, { 0.50005f, 0.0002f, true }, { 0.5f, 0.0002f, false },
    };
    for (const auto& s : steps)
    {
        // Paints still waiting from earlier must happen before the count is taken, or they would
        // be credited to this step.
        test::drainPending();
        const int before = meter.paints;
        proc.engine.peakLeft = s.left;
        proc.engine.peakRight = s.right;
        ctx.refresh();
        test::drainPending(); // the repaint it asked for, if any, is painted
        EXPECT_EQ (meter.paints > before, s.repaints) << s.left << " " << s.right;
    }
}

TEST (Wheel, PitchSpringsBackToTheCentreAndModHoldsItsValue)
{
    NemraProcessor proc;
    juce::Component root;
    root.setSize (200, 100);
    Wheel pitch (proc, true), mod (proc, false), small (proc, false);
    pitch.setBounds (10, 10, 30, 52);
    mod.setBounds (50, 10, 30, 52);
    small.setBounds (90, 10, 30, 25);
    for (auto* w : { &pitch, &mod, &small })
        root.addAndMakeVisible (w);
    test::DesktopHost host (root);

    host.down (pitch, { 15.0f, 26.0f });
    host.drag (pitch, { 15.0f, 60.0f }); // far down: the bottom
    host.up (root, { 190.0f, 90.0f });   // released outside
    auto messages = takeMessages (proc);
    ASSERT_FALSE (messages.empty());
    EXPECT_TRUE (messages.front().isPitchWheel());
    // The press at mid height sent nothing, as the first message already comes from the drag and
    // is the lowest value.
    EXPECT_EQ (messages.front().getPitchWheelValue(), 0);
    EXPECT_TRUE (messages.back().isPitchWheel());
    EXPECT_EQ (messages.back().getChannel(), 1);
    // The centre of the 14-bit range from 0 to 16383. It is sent although the button came up
    // outside the wheel.
    EXPECT_EQ (messages.back().getPitchWheelValue(), 8192);
    EXPECT_FLOAT_EQ (pitch.value, 0.5f);

    // Pulling 70 pixels upwards overshoots the wheel, and the value stops at 127.
    host.down (mod, { 15.0f, 40.0f });
    host.drag (mod, { 15.0f, -30.0f }); // above the top
    host.up (mod, { 15.0f, -30.0f });
    messages = takeMessages (proc);
    ASSERT_FALSE (messages.empty());
    EXPECT_TRUE (messages.back().isControllerOfType (1));
    EXPECT_EQ (messages.back().getChannel(), 1);
    EXPECT_EQ (messages.back().getControllerValue(), 127); // nothing on release
    EXPECT_FLOAT_EQ (mod.value, 1.0f);

    host.down (small, { 15.0f, 20.0f });
    host.drag (small, { 15.0f, 10.0f }); // 10 px up on the 20 px scale
    host.up (small, { 15.0f, 10.0f });
    messages = takeMessages (proc);
    // The press sends nothing and does not jump to the pointer. The drag alone moves the value, by
    // 10 / 20 = 0.5, and 0.5 * 127 = 63.5 goes out as 64.
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages.back().getControllerValue(), 64);
    EXPECT_FLOAT_EQ (small.value, 0.5f);
}

TEST (NemraKeyboard, KeyColoursFollowTheThemeAndCsAreLabelled)
{
    test::CleanAppearance appearance;
    NemraProcessor proc;
    NemraKeyboard keyboard (proc.keyboardState);
    // The dark theme comes twice, so the colours are seen to change in both directions.
    const struct
    {
        bool light;
        juce::uint32 white, black;
    } themes[] = { { false, 0xffcfcfd4u, 0xff19191cu }, { true, 0xfffafafbu, 0xff27272cu }, { false, 0xffcfcfd4u, 0xff19191cu } };
    for (const auto& t : themes)
    {
        theme::buildPalette (builtInTheme (t.light));
        // The palette alone does not recolour the keyboard; it picks up the new colours on this
        // notification.
        keyboard.sendLookAndFeelChange();
        EXPECT_EQ (keyboard.findColour (juce::MidiKeyboardComponent::whiteNoteColourId).getARGB(), t.white) << t.light;
        EXPECT_EQ (keyboard.findColour (juce::MidiKeyboardComponent::blackNoteColourId).getARGB(), t.black) << t.light;
        EXPECT_EQ (keyboard.findColour (juce::MidiKeyboardComponent::keyDownOverlayColourId), P::live);
    }

    // The octave is the note divided by 12, less 1, so 60 gives C4 and 120 gives C9. Other notes
    // have no text.
    const std::pair<int, const char*> labels[] = { { 0, "C-1" }, { 36, "C2" }, { 60, "C4" }, { 61, "" }, { 62, "" }, { 120, "C9" } };
    for (const auto& [note, text] : labels)
        EXPECT_EQ (keyboard.getWhiteNoteText (note), juce::String (text)) << note;
}

TEST (NemraKeyboard, KeysWithCtrlHeldAreLeftToTheEditor)
{
    NemraProcessor proc;
    NemraKeyboard keyboard (proc.keyboardState);
    keyboard.setSize (600, 68);
    const auto ctrl = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier);
    EXPECT_FALSE (keyboard.keyPressed (juce::KeyPress ('a', ctrl, 0)));
    EXPECT_FALSE (keyboard.keyPressed (juce::KeyPress ('z', ctrl, 0)));
    EXPECT_TRUE (keyboard.keyPressed (juce::KeyPress ('a')));

    // keyStateChanged receives no modifiers, so the held Ctrl has to be set in JUCE's global
    // state. It is put back afterwards because other tests share it.
    const auto saved = juce::ModifierKeys::currentModifiers;
    juce::ModifierKeys::currentModifiers = ctrl;
    EXPECT_FALSE (keyboard.keyStateChanged (true));
    juce::ModifierKeys::currentModifiers = saved;
    // The plain 'a' above was accepted as a key press, but that by itself must not start a note
    // either.
    for (int note = 0; note < 128; ++note)
        EXPECT_FALSE (proc.keyboardState.isNoteOn (1, note)) << note;
}

} // namespace meterTests

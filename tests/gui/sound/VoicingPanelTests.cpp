/*
 * Checks the voicing panel and the curve display it contains against a live processor. Mouse drags
 * on the curve must reach the parameter store as clamped values inside one gesture, the voice
 * readout must follow rendered notes and the voice limit, and the panel's layout is compared with
 * exact rectangles at several sizes.
 */
#include "PanelTestSupport.h"
#include "gui/sound/CurveDisplay.h"
#include "gui/sound/PanelHeader.h"
#include "gui/sound/VoicingPanel.h"

#include <gtest/gtest.h>

namespace voicingPanelTests
{

using namespace nemra;
using namespace nemra::gui;

namespace
{

// Gives the index that the store, the rig's value() and the gesture counter take. The curve
// display is built with paramIndexOf instead, so the two must not be swapped.
int global (const char* id)
{
    return valueIndexOf (ModuleType::global, 0, id);
}

} // namespace

TEST (CurveDisplay, VerticalDragCoversTheRangeAndStops)
{
    test::PanelRig rig;
    CurveDisplay curve (rig.ctx, (std::uint8_t) ModuleType::global, 0, paramIndexOf (ModuleType::global, "portaCurve"));
    curve.setBounds (10, 10, 180, 100);
    rig.root.addAndMakeVisible (curve);
    test::DesktopHost host (rig.root);
    test::GestureCounter gestures (rig.proc);
    const int param = global ("portaCurve");

    // 200 / 1.2 pixels up from -100 reach 100; further up stays there; down again moves 1.2 per pixel.
    rig.proc.store.set (param, -100.0f);
    // Values are measured from this press, at y = 90 with the parameter at -100, and not from the
    // previous drag position.
    host.down (curve, { 90.0f, 90.0f });
    host.drag (curve, { 90.0f, 90.0f - 200.0f / 1.2f });
    EXPECT_NEAR (rig.value (param), 100.0f, 1e-3f);
    // 490 px up would add 588, so the value stops at 100.
    host.drag (curve, { 90.0f, -400.0f });
    EXPECT_FLOAT_EQ (rig.value (param), 100.0f);
    // This is 10 px above the press, so 10 * 1.2 = 12 is added to -100. The overshoot before it
    // leaves no trace; adding up single moves from the stop would give another value.
    host.drag (curve, { 90.0f, 80.0f });
    EXPECT_NEAR (rig.value (param), -100.0f + 12.0f, 1e-3f);
    host.drag (curve, { 90.0f, 900.0f });
    host.up (curve, { 90.0f, 900.0f });
    EXPECT_FLOAT_EQ (rig.value (param), -100.0f);
    // Four drags between one press and one release make a single gesture for the host.
    EXPECT_EQ (gestures.begins (param), 1);
    EXPECT_EQ (gestures.ends (param), 1);

    // A click without movement brackets a gesture and writes nothing.
    rig.proc.store.set (param, 25.0f);
    // The change count is taken as well, since an unchanged value alone would not show that
    // nothing was written.
    const auto counter = rig.proc.store.changeCount (param);
    host.click (curve, { 50.0f, 50.0f });
    EXPECT_EQ (rig.proc.store.changeCount (param), counter);
    EXPECT_FLOAT_EQ (rig.value (param), 25.0f);
    EXPECT_EQ (gestures.begins (param), 2);
    EXPECT_EQ (gestures.ends (param), 2);
}

TEST (VoicingPanel, ReadsTheSoundingVoices)
{
    test::PanelRig rig;
    VoicingPanel panel (rig.ctx);
    panel.setSize (1000, 240);
    rig.ctx.refresh();
    EXPECT_EQ (panel.readoutText(), "0 of 8");

    rig.proc.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    for (int note : { 60, 64, 67 })
        midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 0);
    rig.proc.processBlock (audio, midi);
    // The number of sounding voices reaches the panel with a refresh after the block has been
    // rendered.
    rig.ctx.refresh();
    EXPECT_EQ (panel.readoutText(), "3 of 8");

    rig.proc.store.set (global ("poly"), 12.0f);
    // There is no refresh after the store changed, so the limit is read when the text is built
    // while the count of 3 stays from the last refresh.
    EXPECT_EQ (panel.readoutText(), "3 of 12");
}

TEST (VoicingPanel, LayoutOfTheThreeGroups)
{
    test::PanelRig rig;
    VoicingPanel panel (rig.ctx);
    panel.setSize (1000, 240);
    // Content (12, 36, 976, 196): Notes 220, gap 40, Voices 360, gap 40, Glide 316.
    EXPECT_EQ (panel.captions.size(), 3u);
    // The groups start at 12, 12 + 220 + 40 = 272 and 272 + 360 + 40 = 672. Captions are 20 px
    // high from y = 36, and the controls follow 8 px below at 64.
    EXPECT_EQ (panel.captions[1].second, juce::Rectangle<int> (272, 36, 360, 20));
    EXPECT_EQ (panel.mono.getBounds(), juce::Rectangle<int> (12, 64, 220, 24));
    EXPECT_EQ (panel.legato.getBounds(), juce::Rectangle<int> (12, 100, 220, 24));
    EXPECT_EQ (panel.oneVoicePerNote.getBounds(), juce::Rectangle<int> (12, 136, 220, 24));
    // The three boxes of this group start 8 px inside it and repeat every 120 px: 280, 400, 520.
    EXPECT_EQ (panel.voices.getBounds(), juce::Rectangle<int> (280, 64, 104, 44));
    EXPECT_EQ (panel.readoutBox, juce::Rectangle<int> (400, 80, 104, 24));
    EXPECT_EQ (panel.bendRange.getBounds(), juce::Rectangle<int> (520, 64, 104, 44));
    EXPECT_EQ (panel.glide.getBounds(), juce::Rectangle<int> (672, 64, 112, 104));
    EXPECT_EQ (panel.glideAlways.getBounds(), juce::Rectangle<int> (808, 64, 180, 24));
    EXPECT_EQ (panel.scaleByDistance.getBounds(), juce::Rectangle<int> (808, 100, 180, 24));
    // The switches already end at 808 + 180 = 988, the right edge of the content (12 + 976).
    EXPECT_EQ (panel.curve.getBounds().getWidth(), 0); // no room left for the curve at this width

    panel.setSize (1400, 240);
    // The content now reaches 1388, so a curve from 1032 to 1212 fits.
    EXPECT_EQ (panel.curve.getBounds(), juce::Rectangle<int> (1032, 64, 180, 120 - 22));

    // With no room below the captions nothing gets a negative size.
    for (int h : { 0, 20, 44, 50, 64, 70 })
        for (bool plain : { false, true })
        {
            panel.plain = plain;
            panel.setSize (1400, h);
            for (auto* c : panel.getChildren())
                EXPECT_GE (c->getHeight(), 0) << h;
            // The controls begin at y = 64, so a panel no taller than that has no height to give
            // them.
            if (h <= 64 && ! plain)
            {
                EXPECT_EQ (panel.voices.getHeight(), 0) << h;
                EXPECT_EQ (panel.bendRange.getHeight(), 0) << h;
                EXPECT_EQ (panel.glide.getHeight(), 0) << h;
            }
        }
}

} // namespace voicingPanelTests

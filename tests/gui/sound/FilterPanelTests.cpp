/*
 * Checks the filter section from the response maths up to the panel. The first tests call the
 * functions that read a filter's class and pole count from its label and compute its level in dB.
 * The display tests set parameters in the store, call refresh() and look at curve points, pixels
 * or the label, or they send mouse events and read the store back. The panel tests cover the
 * layout and the header menu, whose results are written to the routing and key track parameters.
 * Cutoffs are stored from 0 to 1, and cutoffToHz and hzToCutoff convert them.
 */
#include "PanelTestSupport.h"
#include "gui/shell/LookAndFeel.h"
#include "gui/shell/ThemeStore.h"
#include "gui/sound/FilterPanel.h"
#include "gui/sound/PanelHeader.h"

#include <gtest/gtest.h>

#include <cmath>

namespace filterPanelTests
{

using namespace nemra;
using namespace nemra::gui;

namespace
{

// The instance counts from 0, so 1 is the filter titled "Filter 2".
int filt (int instance, const char* id)
{
    return valueIndexOf (ModuleType::filt, instance, id);
}

// Reads the first filter alone; a test on another instance has to use the raw value.
float cutoffHzIn (const test::PanelRig& rig)
{
    return cutoffToHz (rig.value (filt (0, "freq")));
}

} // namespace

TEST (FilterResponse, ClassAndPolesFromTheLabel)
{
    // Several labels contain more than one hint, and the table fixes which one wins: a comb stays
    // a comb despite "BP", and "Low EQ" or "Band EQ" is an equaliser and not a pass filter. Slopes
    // count 6 dB per pole, so 18 means 3 poles and 48 means 8. A number that is no slope, as in
    // "K35", leaves the default of 2, and a label without a known hint is a low-pass.
    const struct
    {
        const char* label;
        int responseClass, poles;
    } cases[] = {
        { "Dist.Comb 1 BP", Comb, 2 }, { "Scream BP", BandPass, 2 }, { "Exp BPF", BandPass, 2 },
        { "Bandreject", Notch, 2 },     { "Band EQ 12", BandEq, 2 },  { "K35", LowPass, 2 },
        { "French LP", LowPass, 2 },    { "PZ SVF", LowPass, 2 },     { "LH 6", LowPass, 1 },
        { "MG Ladder", LowPass, 4 },    { "Phs 48L6+", Phaser, 8 },   { "Low 18", LowPass, 3 },
        { "High 24", HighPass, 4 },     { "Allpasses", Phaser, 2 },   { "Reverb", Flat, 2 },
        { "Peak 12", Peak, 2 },         { "Notch 24", Notch, 4 },     { "Low EQ", LowEq, 2 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (filterResponseClass (c.label), c.responseClass) << c.label;
        EXPECT_EQ (filterResponsePoles (c.label), c.poles) << c.label;
    }
}

TEST (FilterResponse, LevelsAtTheCutoff)
{
    // At its cutoff a standard two-pole low-pass has a gain equal to its Q, so the first two
    // levels mean gains of about 0.62 and 14.6. One pole gives 1 / sqrt(2), which is -3.0103 dB.
    // The flat class ignores its resonance.
    const struct
    {
        int responseClass, poles;
        float resonance, db;
    } cases[] = {
        { LowPass, 2, 0.0f, -4.152f }, { LowPass, 2, 1.0f, 23.299f }, { LowPass, 1, 0.0f, -3.0103f },
        { Comb, 2, 0.0f, 0.0f },       { Flat, 2, 0.7f, 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (filterResponseDb (c.responseClass, c.poles, 1000.0f, 1000.0f, c.resonance), c.db, 0.01f)
            << c.responseClass << " " << c.resonance;

    // Three poles fall between two and four, an octave above the cutoff.
    const float low12 = filterResponseDb (LowPass, 2, 2000.0f, 1000.0f, 0.1f);
    const float low18 = filterResponseDb (LowPass, 3, 2000.0f, 1000.0f, 0.1f);
    const float low24 = filterResponseDb (LowPass, 4, 2000.0f, 1000.0f, 0.1f);
    // More poles fall faster, so the 18 dB curve has to lie between the other two; equality with
    // either would mean that the odd pole is lost.
    EXPECT_LT (low18, low12);
    EXPECT_GT (low18, low24);
    // Silence is clamped, never -inf.
    EXPECT_NEAR (filterResponseDb (HighPass, 2, 0.0f, 1000.0f, 0.0f), -100.0f, 0.01f);
}

TEST (FilterResponseDisplay, MixZeroIsTheFlatLineForEveryType)
{
    test::PanelRig rig;
    FilterResponseDisplay display (rig.ctx, 0);
    display.setSize (400, 200);
    // With no wet signal the type must not matter. The high resonance makes a curve that ignores
    // the mix stand out clearly from the line.
    rig.proc.store.set (filt (0, "wet"), 0.0f);
    rig.proc.store.set (filt (0, "reso"), 80.0f);
    for (int type = 0; type < 108; ++type)
    {
        rig.proc.store.set (filt (0, "type"), (float) type);
        // The display takes its values from the store on refresh, so the call follows each change
        // of type.
        display.refresh();
        const float zero = display.yOf (0.0f);
        for (const auto& p : display.curvePoints (cutoffToHz (0.4f)))
            ASSERT_NEAR (p.y, zero, 1e-3f) << "type " << type;
    }
    // Full mix: the low-pass curve leaves the line.
    rig.proc.store.set (filt (0, "wet"), 100.0f);
    rig.proc.store.set (filt (0, "type"), 5.0f);
    display.refresh();
    // y grows downwards: the last point, at the high end of the plot, lies at least 20 pixels
    // below the 0 dB line.
    EXPECT_GT (display.curvePoints (1000.0f).back().y, display.yOf (0.0f) + 20.0f);
}

TEST (FilterResponseDisplay, AFilterThatIsOffDrawsOnlyTheCurveInTheTrackColour)
{
    using P = Palette;
    test::PanelRig rig;
    theme::current(); // the theme store builds the palette on first use
    // Gives each role a colour of its own, so that counting pixels of one colour tells which parts
    // were drawn. The swap comes after the first theme build, which would otherwise overwrite it.
    test::PaletteSwap swap { { &P::valueFill, juce::Colour (0xffffff00) }, { &P::track, juce::Colour (0xff00ffff) },
                             { &P::text, juce::Colour (0xffff0000) },      { &P::modulation, juce::Colour (0xff00ff00) },
                             { &P::textDim, juce::Colour (0xff0000ff) },   { &P::display, juce::Colour (0xff000000) },
                             { &P::gridLine, juce::Colour (0xff101010) },  { &P::textFaint, juce::Colour (0xff202020) } };
    FilterResponseDisplay display (rig.ctx, 0);
    display.setSize (400, 200);
    display.setVisible (true);
    const int slot = rig.ctx.addModulation (modsrc::lfo1, filt (0, "freq"), 40.0f);
    ASSERT_GE (slot, 0);
    // The tick lets the context pick up the new slot before the display asks for it.
    rig.ctx.refresh();
    // Sets by hand the level that the display reads as the current modulation of this route.
    rig.proc.engine.routeLevels[(size_t) slot].store (0.2f);

    // Refreshes first so that the latest store values are drawn, then renders at scale 1, which
    // keeps the pixel counts independent of the screen.
    auto count = [&] (juce::Colour colour)
    {
        display.refresh();
        const auto image = display.createComponentSnapshot (display.getLocalBounds(), true, 1.0f);
        return test::countPixels (image, [colour] (juce::Colour c) { return test::near (c, colour); });
    };
    const juce::Colour red (0xffff0000), green (0xff00ff00), blue (0xff0000ff), yellow (0xffffff00), cyan (0xff00ffff);

    rig.proc.store.set (filt (0, "enable"), 1.0f);
    EXPECT_GT (count (yellow), 100);
    EXPECT_GT (count (red), 10);   // the handle
    EXPECT_GT (count (green), 50); // the modulated curve and its dot
    EXPECT_GT (count (blue), 5);   // the value label
    // The track colour belongs to the off state, so none of it may appear while the filter is on.
    EXPECT_EQ (count (cyan), 0);

    rig.proc.store.set (filt (0, "enable"), 0.0f);
    // The curve stays but changes colour; handle, label and modulated curve have to go completely.
    EXPECT_GT (count (cyan), 100);
    for (auto colour : { yellow, red, green, blue })
        EXPECT_EQ (count (colour), 0) << colour.toString();

    // A modulation below 0.0001 draws no second curve.
    rig.proc.store.set (filt (0, "enable"), 1.0f);
    rig.proc.engine.routeLevels[(size_t) slot].store (0.00005f);
    // The filter is on again, so the missing green comes from the small level and not from the off
    // state.
    EXPECT_EQ (count (green), 0);
}

TEST (FilterResponseDisplay, DragsMoveCutoffAndResonanceAsOneGestureEach)
{
    test::PanelRig rig;
    FilterResponseDisplay display (rig.ctx, 0);
    // A margin of 8 on each side: x = 8 is the left edge of the plot and x = 408 the right one.
    display.setBounds (0, 0, 416, 216); // a 400 x 200 plot
    rig.root.addAndMakeVisible (display);
    test::DesktopHost host (rig.root);
    test::GestureCounter gestures (rig.proc);
    const int freq = filt (0, "freq"), reso = filt (0, "reso");
    const auto shift = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);

    // Across the whole plot the cutoff grows a thousand times; with Shift by the fifth root.
    rig.proc.store.set (freq, hzToCutoff (20.0f));
    host.down (display, { 8.0f, 100.0f });
    // The two drag steps belong to one press. They must add up to the full factor, from 20 Hz to
    // about 20 kHz, and still count as one gesture.
    host.drag (display, { 208.0f, 100.0f });
    host.drag (display, { 408.0f, 100.0f });
    host.up (display, { 408.0f, 100.0f });
    EXPECT_NEAR (cutoffHzIn (rig) / 20.0f, 1000.0f, 1.0f);
    EXPECT_EQ (gestures.begins (freq), 1);
    EXPECT_EQ (gestures.ends (freq), 1);
    // The resonance gets its gesture too, although this drag is purely horizontal.
    EXPECT_EQ (gestures.begins (reso), 1);
    EXPECT_EQ (gestures.ends (reso), 1);

    rig.proc.store.set (freq, hzToCutoff (100.0f));
    host.down (display, { 8.0f, 100.0f }, shift);
    host.drag (display, { 408.0f, 100.0f }, shift);
    host.up (display, { 408.0f, 100.0f });
    // 1000 to the power 0.2 is about 3.98, so 100 Hz ends near 398 Hz.
    EXPECT_NEAR (cutoffHzIn (rig) / 100.0f, std::pow (1000.0f, 0.2f), 0.01f);

    // Limits: the cutoff stops at 8.175799 and 22,050 Hz, the resonance at 0 and 100.
    host.down (display, { 200.0f, 100.0f });
    host.drag (display, { 5000.0f, -5000.0f });
    EXPECT_FLOAT_EQ (cutoffHzIn (rig), cutoffToHz (1.0f));
    EXPECT_FLOAT_EQ (rig.value (reso), 100.0f);
    // Still the same press: after hitting the upper limits the drag must be able to return and
    // reach the lower ones.
    host.drag (display, { -9000.0f, 9000.0f });
    host.up (display, { -9000.0f, 9000.0f });
    EXPECT_FLOAT_EQ (cutoffHzIn (rig), cutoffToHz (0.0f));
    EXPECT_FLOAT_EQ (rig.value (reso), 0.0f);

    // Dragging up raises the resonance: half the range per plot height, a tenth with Shift.
    rig.proc.store.set (reso, 10.0f);
    host.down (display, { 200.0f, 150.0f });
    host.drag (display, { 200.0f, 110.0f });
    host.up (display, { 200.0f, 110.0f });
    // 40 of 200 pixels are a fifth of the height, and a fifth of 50 is 10, so 10 becomes 20.
    EXPECT_NEAR (rig.value (reso), 20.0f, 1e-3f);
    host.down (display, { 200.0f, 150.0f }, shift);
    host.drag (display, { 200.0f, 110.0f }, shift);
    host.up (display, { 200.0f, 110.0f });
    // With Shift the whole height is worth 10, so the same 40 pixels add 2.
    EXPECT_NEAR (rig.value (reso), 22.0f, 1e-3f);

    // The wheel moves the resonance by 15 % of the range per unit, as one gesture.
    const int begins = gestures.begins (reso);
    host.wheel (display, { 200.0f, 100.0f }, 0.0f, 0.2f);
    // 0.2 x 15 = 3 on top of the 22 left by the last drag.
    EXPECT_NEAR (rig.value (reso), 25.0f, 1e-3f);
    EXPECT_EQ (gestures.begins (reso), begins + 1);

    // A double click restores both defaults.
    rig.proc.store.set (freq, 0.9f);
    host.doubleClick (display, { 200.0f, 100.0f });
    EXPECT_FLOAT_EQ (rig.value (freq), 0.5f);
    EXPECT_FLOAT_EQ (rig.value (reso), 10.0f);
}

TEST (FilterResponseDisplay, OneUndoRestoresBothValuesOfADrag)
{
    test::PanelRig rig;
    FilterResponseDisplay display (rig.ctx, 1);
    display.setBounds (0, 0, 316, 216);
    rig.root.addAndMakeVisible (display);
    test::DesktopHost host (rig.root);
    const int freq = filt (1, "freq"), reso = filt (1, "reso");
    rig.proc.store.set (freq, 0.3f);
    rig.proc.store.set (reso, 40.0f);

    host.down (display, { 100.0f, 100.0f });
    host.drag (display, { 180.0f, 60.0f });
    host.up (display, { 180.0f, 60.0f });
    // Makes sure that both values have moved; without that the comparisons after the undo would
    // pass even if the undo did nothing.
    ASSERT_GT (rig.value (freq), 0.3f);
    ASSERT_GT (rig.value (reso), 40.0f);
    // The drag is one step although it changed two parameters, and the direct store writes above
    // add none.
    EXPECT_EQ (rig.proc.getUndoDepth(), 1);
    rig.proc.undo();
    EXPECT_FLOAT_EQ (rig.value (freq), 0.3f);
    EXPECT_FLOAT_EQ (rig.value (reso), 40.0f);
}

TEST (FilterResponseDisplay, APlotWithoutWidthOrHeightLeavesThatAxisAlone)
{
    test::PanelRig rig;
    const int freq = filt (0, "freq"), reso = filt (0, "reso");
    // The margins take 16 off each dimension, so the plots are 0 or -6 wide in the first two cases
    // and 0 or -12 high in the others.
    for (const auto& [w, h] : { std::pair<int, int> { 16, 200 }, { 10, 200 }, { 300, 16 }, { 300, 4 } })
    {
        FilterResponseDisplay display (rig.ctx, 0);
        display.setBounds (0, 0, w, h);
        rig.root.addAndMakeVisible (display);
        test::DesktopHost host (rig.root);
        // The rig is shared by all passes, so both values are set again before each drag.
        rig.proc.store.set (freq, 0.42f);
        rig.proc.store.set (reso, 33.0f);
        host.down (display, { 2.0f, 2.0f });
        host.drag (display, { 40.0f, -30.0f });
        host.up (display, { 40.0f, -30.0f });
        const float f = rig.value (freq), r = rig.value (reso);
        // Dividing a drag distance by an empty plot size would give an infinity or NaN.
        EXPECT_TRUE (std::isfinite (f) && std::isfinite (r));
        if (w <= 16)
        {
            EXPECT_FLOAT_EQ (f, 0.42f) << w;
            // The other axis keeps working: the height of 200 leaves a plot of 184, and 32 pixels
            // up add about 8.7.
            EXPECT_GT (r, 33.0f);
        }
        else
        {
            EXPECT_FLOAT_EQ (r, 33.0f) << h;
            EXPECT_GT (f, 0.42f);
        }
        // The display ends with this pass while the root lives on, so it is taken out of the tree
        // first.
        rig.root.removeChildComponent (&display);
    }
}

TEST (FilterResponseDisplay, ValueLabel)
{
    test::PanelRig rig;
    FilterResponseDisplay display (rig.ctx, 0);
    display.setSize (300, 120);
    // Below 1000 the label shows whole hertz, above it kilohertz with three significant digits.
    // 999.4 lies just under the change and must not turn into 1000.
    const struct
    {
        float hz;
        const char* text;
    } cases[] = { { 440.4f, "440 Hz" }, { 999.4f, "999 Hz" }, { 1234.0f, "1.23 kHz" }, { 12345.0f, "12.3 kHz" } };
    for (const auto& c : cases)
    {
        rig.proc.store.set (filt (0, "freq"), hzToCutoff (c.hz));
        display.refresh();
        EXPECT_EQ (display.valueLabel(), c.text);
    }
    // The resonance is added to the label during a drag; the flag is set directly, without a
    // mouse. The cutoff is still the 12345 Hz of the last case, and 37.6 rounds to 38.
    display.dragging = true;
    rig.proc.store.set (filt (0, "reso"), 37.6f);
    display.refresh();
    EXPECT_EQ (display.valueLabel(), "12.3 kHz, res 38%");
    display.dragging = false;
}

TEST (FilterPanel, LayoutAndControls)
{
    test::PanelRig rig;
    FilterPanel panel (rig.ctx, 1);
    panel.setSize (600, 300);
    EXPECT_EQ (panel.title, "Filter 2");
    // The right margin of 12 and a further 26 are kept free, so the combo spans x = 414 to 562.
    EXPECT_EQ (panel.typeCombo.getBounds(), juce::Rectangle<int> (600 - 12 - 26 - 148, 4, 148, 24));
    EXPECT_EQ (panel.typeCombo.getTooltip(), "Filter type");
    // Content 576 x 256 from (12, 36): knobs in the bottom 68, the display above less 8.
    EXPECT_EQ (panel.display.getBounds(), juce::Rectangle<int> (12, 36, 576, 256 - 68 - 8));
    juce::StringArray captions;
    for (size_t i = 0; i < panel.knobs.size(); ++i)
    {
        captions.add (panel.knobs[i]->label);
        // The row starts at 36 + 256 - 68 = 224, and seven knobs of 82 take 574 of the 576 pixels.
        EXPECT_EQ (panel.knobs[i]->getBounds(), juce::Rectangle<int> (12 + (int) i * 82, 224, 82, 68));
    }
    EXPECT_EQ (captions, juce::StringArray ({ "Cutoff", "Res", "Drive", "Var", "Pan", "Mix", "Level" }));
    // The caption and the parameter id differ here: "Pan" edits "stereo".
    EXPECT_EQ (panel.knobs[4]->param, filt (1, "stereo"));

    // Narrower than the combo: it is centred on what remains.
    panel.setSize (150, 300);
    // 100 pixels remain between the margins and the reserved 26, so the centre is at 12 + 50 = 62.
    EXPECT_EQ (panel.typeCombo.getBounds().getCentreX(), 12 + (150 - 24 - 26) / 2);
}

TEST (FilterPanel, HeaderMenuEditsTheRoutingAndKeyTrack)
{
    test::PanelRig rig;
    // Both panels share one processor, so an edit made through one could reach the other filter's
    // routing; the test checks that it does not.
    FilterPanel first (rig.ctx, 0), second (rig.ctx, 1);
    const int destF1 = valueIndexOf (ModuleType::route, kRouteFilter1, "dest");
    const int destF2 = valueIndexOf (ModuleType::route, kRouteFilter2, "dest");
    rig.proc.store.set (destF2, 2.0f);
    rig.proc.store.set (filt (1, "keyTrack"), 1.0f);

    using R = test::MenuRow;
    // Row ids 1 to 4 stand for the stored destinations 0 to 3, so the value 2 set above ticks row
    // 3. Id 0 is the separator, and 10 lies outside the destination range.
    const std::vector<R> expected { { 1, "Output: The other filter", false }, { 2, "Output: Main", false },
                                    { 3, "Output: Direct", true },            { 4, "Output: None", false },
                                    { 0, "-", false },                         { 10, "Key track", true } };
    EXPECT_EQ (test::menuRows (second.headerMenu()), expected);

    test::GestureCounter gestures (rig.proc);
    const float destBefore = rig.value (destF1);
    second.handleMenuResult (1);
    EXPECT_FLOAT_EQ (rig.value (destF2), 0.0f);
    EXPECT_FLOAT_EQ (rig.value (destF1), destBefore);
    EXPECT_EQ (gestures.begins (destF2), 1);
    EXPECT_EQ (gestures.ends (destF2), 1);
    // The entry toggles the stored value, so choosing it twice brings back the start value.
    second.handleMenuResult (10);
    EXPECT_FLOAT_EQ (rig.value (filt (1, "keyTrack")), 0.0f);
    second.handleMenuResult (10);
    EXPECT_FLOAT_EQ (rig.value (filt (1, "keyTrack")), 1.0f);

    // Through the overlay: the menu opens from the icon; dismissing it changes nothing.
    first.setBounds (0, 0, 500, 260);
    rig.root.addAndMakeVisible (first);
    const auto version = rig.proc.store.version.load();
    first.onMenu ({ 480, 16 });
    // Six rows, because the separator is counted too. The ASSERT ends the test if no menu has
    // opened, before an answer is sent.
    ASSERT_EQ (rig.openRows().size(), 6u);
    // Result 0 means that the menu was dismissed; it must not be taken for a destination.
    rig.answerMenu (0);
    EXPECT_EQ (rig.proc.store.version.load(), version);
    first.onMenu ({ 480, 16 });
    rig.answerMenu (4); // "Output: None"
    EXPECT_FLOAT_EQ (rig.value (destF1), 3.0f);
}

} // namespace filterPanelTests

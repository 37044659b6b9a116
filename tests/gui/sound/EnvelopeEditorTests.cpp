/*
 * Checks the envelope graph and the strip and panel around it by sending mouse events through a
 * DesktopHost and reading the parameter store. The graph's points are derived from the stored
 * times and sustain, so each drag starts from a point read just before it, and the store shows
 * what the drag wrote. Further tests cover the functions that turn times into widths and curve
 * values into shapes, the link between a strip item and the focused modulation source, and the
 * panel's layout.
 */
#include "PanelTestSupport.h"
#include "gui/sound/EnvelopeEditor.h"
#include "gui/sound/ModStrip.h"
#include "gui/sound/PanelHeader.h"

#include <gtest/gtest.h>

#include <cmath>

namespace envelopeEditorTests
{

using namespace nemra;
using namespace nemra::gui;

namespace
{

// The instance counts from 0, so 1 is envelope 2.
int env (int instance, const char* id)
{
    return valueIndexOf (ModuleType::env, instance, id);
}

/** Envelope 2 on a 420 x 224 display (a 400 x 200 plot) in a window. */
struct EnvRig
{
    // The display joins the root before the host is made for that root. A hold of 0 puts points 1
    // and 2 on the same spot, which the tests of the peak rely on.
    EnvRig()
    {
        display.setBounds (0, 0, 420, 224);
        rig.root.addAndMakeVisible (display);
        host = std::make_unique<test::DesktopHost> (rig.root);
        set ("attack", 0.25f);
        set ("hold", 0.0f);
        set ("decay", 1.0f);
        set ("sustain", 0.5f);
        set ("release", 0.25f);
    }
    void set (const char* id, float v) { rig.proc.store.set (env (1, id), v); }
    float get (const char* id) const { return rig.value (env (1, id)); }
    // Points 1 to 5 are the ends of attack, hold, decay, plateau and release. The geometry is read
    // anew on each call, so a position needed for a whole drag has to be kept in a variable.
    juce::Point<float> point (int i) const { return display.geometry().points[(size_t) i]; }

    // The order matters: the display uses rig.ctx and must be built after it, and the host goes
    // first on destruction, before the components it shows.
    test::PanelRig rig;
    EnvelopeDisplay display { rig.ctx, 1 };
    std::unique_ptr<test::DesktopHost> host;
};

const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
const juce::ModifierKeys shiftLeft (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
const juce::ModifierKeys altLeft (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);

} // namespace

TEST (EnvelopeDisplay, ThePeakDragsTheAttackAndAltMakesAHold)
{
    EnvRig r;
    // Both points lie under the pointer here; the flag, which stands for Alt, decides whether the
    // attack end or the hold end is taken.
    ASSERT_EQ (r.display.pointAt (r.point (1), false), 1);
    EXPECT_EQ (r.display.pointAt (r.point (1), true), 2);

    const auto peak = r.point (1);
    r.host->down (r.display, peak);
    r.host->drag (r.display, peak.translated (20.0f, 0.0f));
    r.host->up (r.display, peak.translated (20.0f, 0.0f));
    EXPECT_GT (r.get ("attack"), 0.25f);
    EXPECT_FLOAT_EQ (r.get ("hold"), 0.0f);

    // The first drag has moved the peak, so value and position are read again. The attack must
    // then stay exactly as it is while Alt pulls the hold out of it.
    const float attack = r.get ("attack");
    const auto peakNow = r.point (1);
    r.host->down (r.display, peakNow, altLeft);
    r.host->drag (r.display, peakNow.translated (30.0f, 0.0f), altLeft);
    r.host->up (r.display, peakNow.translated (30.0f, 0.0f));
    EXPECT_GT (r.get ("hold"), 0.0f);
    EXPECT_FLOAT_EQ (r.get ("attack"), attack);
    // The peak is now two points.
    EXPECT_GT (r.point (2).x - r.point (1).x, 5.0f);
}

TEST (EnvelopeDisplay, TheDecayEndMovesDecayAndSustainInAGestureEach)
{
    EnvRig r;
    test::GestureCounter gestures (r.rig.proc);
    const auto p = r.point (3);
    r.host->down (r.display, p);
    // Right lengthens the decay, up raises the sustain. The height shows the sustain squared, so
    // 20 of 200 pixels take 0.25 to 0.35, a sustain of about 0.592.
    r.host->drag (r.display, p.translated (15.0f, -20.0f));
    EXPECT_TRUE (r.display.pointLabel (3).startsWith ("Decay "));
    EXPECT_TRUE (r.display.pointLabel (3).contains ("  Sustain "));
    r.host->up (r.display, p.translated (15.0f, -20.0f));
    EXPECT_GT (r.get ("decay"), 1.0f);
    // Sustain squared rises by 20 / 200.
    EXPECT_NEAR (r.get ("sustain"), std::sqrt (0.25f + 0.1f), 1e-4f);
    // One mouse drag opens and closes a gesture on both parameters, however many values it writes.
    EXPECT_EQ (gestures.begins (env (1, "decay")), 1);
    EXPECT_EQ (gestures.begins (env (1, "sustain")), 1);
    EXPECT_EQ (gestures.ends (env (1, "decay")), 1);
    EXPECT_EQ (gestures.ends (env (1, "sustain")), 1);

    // One undo restores the drag.
    r.rig.proc.undo();
    EXPECT_FLOAT_EQ (r.get ("decay"), 1.0f);
    EXPECT_FLOAT_EQ (r.get ("sustain"), 0.5f);
}

TEST (EnvelopeDisplay, TimesAndSustainStayInRangeAndTheGraphKeepsItsScaleWhileDragging)
{
    EnvRig r;
    const auto release = r.point (5);
    // The total is the time scale of the graph. It is held while a shortening drag lasts, since a
    // rescale would move the point away from the pointer.
    const float totalBefore = r.display.geometry().total;
    r.host->down (r.display, release);
    r.host->drag (r.display, release.translated (-150.0f, 0.0f));
    EXPECT_FLOAT_EQ (r.display.geometry().total, totalBefore); // shorter: no rescale yet
    r.host->drag (r.display, release.translated (-2000.0f, 0.0f));
    EXPECT_FLOAT_EQ (r.get ("release"), 0.0f);
    r.host->up (r.display, release.translated (-2000.0f, 0.0f));
    EXPECT_LT (r.display.geometry().total, totalBefore); // rescaled on release

    // Read after the rescale; the earlier positions no longer fit the graph.
    const auto decayEnd = r.point (3);
    r.host->down (r.display, decayEnd, shiftLeft);
    // Shift slows the drag, so the distance is made large enough to hit both limits anyway: the
    // longest decay, and a sustain of 0 because y grows downwards.
    r.host->drag (r.display, decayEnd.translated (100000.0f, 100000.0f), shiftLeft);
    r.host->up (r.display, decayEnd.translated (100000.0f, 100000.0f));
    EXPECT_FLOAT_EQ (r.get ("decay"), 32.0f);
    EXPECT_FLOAT_EQ (r.get ("sustain"), 0.0f);
    const auto plateau = r.point (4);
    r.host->down (r.display, plateau);
    r.host->drag (r.display, plateau.translated (0.0f, -5000.0f));
    r.host->up (r.display, plateau.translated (0.0f, -5000.0f));
    EXPECT_FLOAT_EQ (r.get ("sustain"), 1.0f);
}

TEST (EnvelopeDisplay, SegmentDragsBendAndDoubleClicksReset)
{
    EnvRig r;
    const auto g = r.display.geometry();
    // Adds up the widths before each segment and goes half way into it, which keeps the pointer
    // clear of the end points.
    const float attackX = g.xAt (g.a * 0.5f), decayX = g.xAt (g.a + g.h + g.d * 0.5f);
    const float attackCurve = r.get ("atkCurve"), decayCurve = r.get ("decCurve");
    // Shift has no effect on bending: both passes expect 25 pixels x 0.4 = 10.
    for (auto mods : { left, shiftLeft })
    {
        // Puts both curves back, so the second pass starts from the same values as the first.
        r.set ("atkCurve", attackCurve);
        r.set ("decCurve", decayCurve);
        // Down on the attack segment raises its value by 0.4 per pixel; up on the decay segment.
        r.host->down (r.display, { attackX, 150.0f }, mods);
        r.host->drag (r.display, { attackX, 175.0f }, mods);
        r.host->up (r.display, { attackX, 175.0f });
        EXPECT_NEAR (r.get ("atkCurve"), attackCurve + 10.0f, 1e-3f);
        r.host->down (r.display, { decayX, 150.0f }, mods);
        r.host->drag (r.display, { decayX, 125.0f }, mods);
        r.host->up (r.display, { decayX, 125.0f });
        EXPECT_NEAR (r.get ("decCurve"), decayCurve + 10.0f, 1e-3f);
    }

    // A double click on the plateau away from the points does nothing; on a segment it resets the curve.
    const auto version = r.rig.proc.store.version.load();
    const float plateauX = (r.point (3).x + r.point (4).x) * 0.5f;
    r.host->doubleClick (r.display, { plateauX, r.point (3).y + 30.0f });
    // The store's version changes with a write, so an equal version shows that no parameter was
    // set.
    EXPECT_EQ (r.rig.proc.store.version.load(), version);
    r.host->doubleClick (r.display, { decayX, 150.0f });
    EXPECT_FLOAT_EQ (r.get ("decCurve"), paramRegistry().params[(size_t) env (1, "decCurve")].defaultValue);
    // On a point the double click resets the time that the point drags, here the release.
    r.host->doubleClick (r.display, r.point (5));
    EXPECT_FLOAT_EQ (r.get ("release"), paramRegistry().params[(size_t) env (1, "release")].defaultValue);
}

TEST (EnvelopeDisplay, ADisplayWithoutAPlotIgnoresTheMouse)
{
    // The margins take 20 off the width and 24 off the height, as 420 x 224 leaves 400 x 200.
    // These sizes therefore give a plot with no width, one with no height, and one negative in
    // both.
    for (const auto& [w, h] : { std::pair<int, int> { 20, 200 }, { 300, 24 }, { 10, 10 } })
    {
        test::PanelRig rig;
        EnvelopeDisplay display (rig.ctx, 0);
        display.setBounds (0, 0, w, h);
        rig.root.addAndMakeVisible (display);
        test::DesktopHost host (rig.root);
        const auto version = rig.proc.store.version.load();
        host.down (display, { 5.0f, 5.0f });
        host.drag (display, { 60.0f, -40.0f });
        host.up (display, { 60.0f, -40.0f });
        host.doubleClick (display, { 5.0f, 5.0f });
        EXPECT_EQ (rig.proc.store.version.load(), version) << w << " x " << h;
        // Looks at eight consecutive parameters from the attack on; a division by the empty plot
        // size would leave an infinity or NaN in one of them.
        for (int i = 0; i < 8; ++i)
            EXPECT_TRUE (std::isfinite (rig.value (env (0, "attack") + i)));
    }
}

TEST (EnvelopeWidths, AllTimesZero)
{
    const auto w = envelopeWidths (0.0f, 0.0f, 0.0f, 0.0f);
    // Attack, decay and release keep a width of 0.02 at time 0, so their points stay apart and can
    // be grabbed; the hold has no such minimum. Together with the plateau that makes 3 x 0.02 +
    // 0.55 = 0.61.
    EXPECT_FLOAT_EQ (w.a, 0.02f);
    EXPECT_FLOAT_EQ (w.h, 0.0f);
    EXPECT_FLOAT_EQ (w.d, 0.02f);
    EXPECT_FLOAT_EQ (w.plateau, 0.55f);
    EXPECT_FLOAT_EQ (w.r, 0.02f);
    EXPECT_FLOAT_EQ (w.total(), 0.61f);
    EXPECT_FLOAT_EQ (envelopeWidths (4.0f, -1.0f, 1.0f, 0.0f).a, 2.02f);
    // 50 is straight; 49 and 51 mirror each other.
    EXPECT_FLOAT_EQ (envelopeSegmentShape (0.3f, 50.0f), 0.3f);
    EXPECT_NEAR (envelopeSegmentShape (0.3f, 51.0f), 1.0f - envelopeSegmentShape (0.7f, 49.0f), 1e-5f);
    // Values above 50 lift the shape over the straight line.
    EXPECT_GT (envelopeSegmentShape (0.3f, 80.0f), 0.3f);
}

TEST (ModStrip, ItemsFocusTheirSourceAndSlideBetweenEnvelopes)
{
    test::PanelRig rig;
    ModStrip strip (rig.ctx);
    strip.setBounds (0, 0, 1182, 300);
    rig.root.addAndMakeVisible (strip);
    // The strip starts on item 0. For envelopes and LFOs the source is the item plus 1, and the
    // LFOs begin at item 4, so item 13 is LFO index 9. Macros and voicing focus no source, which
    // is 0.
    EXPECT_EQ (rig.ctx.selectedSource, 1);
    EXPECT_TRUE (strip.envPanel.isVisible());

    strip.showItem (4);
    EXPECT_EQ (rig.ctx.selectedSource, 5);
    EXPECT_TRUE (strip.lfoPanel.isVisible());
    EXPECT_FALSE (strip.envPanel.isVisible());
    EXPECT_EQ (strip.lfoPanel.current, 0);
    strip.showItem (13);
    EXPECT_EQ (strip.lfoPanel.current, 9);
    strip.showItem (14);
    EXPECT_EQ (rig.ctx.selectedSource, 0);
    EXPECT_TRUE (strip.macroPanel.isVisible());
    // An item past the end is limited to the last one, 15.
    strip.showItem (99);
    EXPECT_EQ (strip.current, 15);
    EXPECT_TRUE (strip.voicingPanel.isVisible());
    EXPECT_EQ (rig.ctx.selectedSource, 0);

    strip.showItem (0);
    strip.showItem (2);
    // The panel is reused for all envelopes: tab, graph and knobs must all move to the new
    // instance, or a knob would edit the envelope shown before.
    EXPECT_EQ (strip.envPanel.current, 2);
    EXPECT_EQ (strip.envPanel.display.envelope, 2);
    EXPECT_EQ (strip.envPanel.slide, -1.0f); // the old picture leaves to the left
    EXPECT_EQ (strip.envPanel.knobs[0]->param, env (2, "attack"));
    strip.showItem (0);
    EXPECT_EQ (strip.envPanel.slide, 1.0f);

    // Hovering an LFO tab makes it the hovered source; leaving clears it.
    test::DesktopHost host (rig.root);
    // Tab 6 stands for source 7, by the same shift of 1.
    const auto tab = strip.tabs.tabBounds (6).getCentre().toFloat();
    host.move (strip.tabs, tab);
    EXPECT_EQ (rig.ctx.hoveredSource, 7);
    // The point lies below the 300 pixel high strip, so the tabs receive a mouse exit.
    host.move (rig.root, { 600.0f, 700.0f });
    EXPECT_EQ (rig.ctx.hoveredSource, 0);
}

TEST (EnvPanel, LayoutOfGraphAndKnobs)
{
    test::PanelRig rig;
    EnvPanel panel (rig.ctx);
    panel.setSize (1000, 300);
    // Content (12, 48, 976, 244): a knob column of 390 at the right, the graph left of it less 24.
    EXPECT_EQ (panel.tabs.getBounds(), juce::Rectangle<int> (12, 8, 976, 32));
    // The knob column is 5 x 78 = 390 wide, which leaves 976 - 390 - 24 = 562 for the graph.
    EXPECT_EQ (panel.display.getBounds(), juce::Rectangle<int> (12, 48, 976 - 390 - 24, 244));
    ASSERT_EQ (panel.knobs.size(), 5u);
    // The last knob starts at 910 and ends at 988, the right edge of the content; its top is 48 +
    // 66 = 114, centred in the height.
    EXPECT_EQ (panel.knobs[4]->getBounds(), juce::Rectangle<int> (12 + 976 - 390 + 4 * 78, 48 + (244 - 112) / 2, 78, 112));
    EXPECT_TRUE (panel.knobs[0]->captionAbove);
    EXPECT_EQ (panel.knobs[3]->label, "Sustain");
    // Embedded, the panel drops its tabs and the graph moves up to the top edge.
    panel.setEmbedded (true);
    EXPECT_FALSE (panel.tabs.isVisible());
    EXPECT_EQ (panel.display.getY(), 0);
}

} // namespace envelopeEditorTests

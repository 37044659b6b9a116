/*
 * Drives the LFO shape editor and its panel with simulated mouse input and menu results, then
 * reads the outcome back from the processor's patch. A rig loads a known shape and its point
 * modulations, puts the editor in a window and refreshes the context. The tests turn curve
 * coordinates into pixels, press, drag and release there, and compare points, names and modulation
 * numbers. After an edit, a context refresh comes before steps that rely on what the editor itself
 * now holds.
 */
#include "PanelTestSupport.h"
#include "gui/sound/LfoEditor.h"
#include "gui/sound/PanelHeader.h"

#include <gtest/gtest.h>

namespace lfoEditorTests
{

using namespace nemra;
using namespace nemra::gui;

namespace
{

/** LFO 3 on a 424 x 224 editor (a 400 x 200 plot) in a window, with a four-point shape and
    point modulations on its points 1 and 2. */
struct LfoRig
{
    LfoRig()
    {
        // The PointMod fields run bus, LFO, point, axis, all counted from 0. { 15, 2, 1, 2 } is
        // therefore bus 16 on the curve axis of LFO 3's point 1. The last entry belongs to LFO 1
        // and shows whether edits to LFO 3 leave other LFOs alone.
        rig.proc.editPatch ([] (Patch& p)
        {
            Curve c;
            c.setPoints ({ { 0.0f, 0.0f, 0.0f, 0 }, { 0.25f, 1.0f, 0.0f, 0 }, { 0.5f, 0.2f, 0.0f, 0 }, { 1.0f, 0.6f, 0.0f, 0 } });
            p.lfoShapes[2] = c;
            p.lfoShapeNames[2] = "Zig";
            p.pointMods = { { 0, 2, 1, 0 }, { 15, 2, 1, 2 }, { 3, 2, 2, 1 }, { 4, 0, 2, 1 } };
        });
        editor.setBounds (0, 0, 424, 224);
        rig.root.addAndMakeVisible (editor);
        host = std::make_unique<test::DesktopHost> (rig.root);
        rig.ctx.refresh();
    }

    // Maps curve coordinates to editor pixels: a 12 pixel margin on each side, with y pointing up.
    // For example (0.25, 1.0) becomes (112, 12).
    juce::Point<float> at (float x, float y) const { return { 12.0f + x * 400.0f, 212.0f - y * 200.0f }; }
    Patch patch() const { return rig.proc.getPatch(); }
    // Keeps the order of the patch's list, so a test can still tell the entries apart by position
    // once their point numbers have changed.
    std::vector<PointMod> modsOfLfo3() const
    {
        std::vector<PointMod> out;
        const auto current = patch();
        for (const auto& m : current.pointMods)
            if (m.lfo == 2)
                out.push_back (m);
        return out;
    }

    // The order of these members matters: the editor takes its context from the rig, and
    // destruction runs backwards, so the window goes before the editor and the editor before the
    // rig.
    test::PanelRig rig;
    LfoEditor editor { rig.ctx, 2 };
    std::unique_ptr<test::DesktopHost> host;
};

// Leaves out the bend, so shapes compared through this function may differ in it.
std::vector<std::tuple<float, float, int>> pointsOf (const Curve& c)
{
    std::vector<std::tuple<float, float, int>> out;
    for (const auto& p : c.points)
        out.emplace_back (p.x, p.y, p.step);
    return out;
}

} // namespace

TEST (LfoEditor, PointModulationLabels)
{
    LfoRig r;
    // A label is the axis letter and the bus counted from 1, so buses 0 and 15 read X1 and C16.
    // Point 2 must not show Y5, which is LFO 1's entry.
    EXPECT_EQ (r.editor.pointModLabel (1), "X1 C16");
    EXPECT_EQ (r.editor.pointModLabel (2), "Y4");
    EXPECT_EQ (r.editor.pointModLabel (0), "");
}

TEST (LfoEditor, DraggingCommitsOnceOnRelease)
{
    LfoRig r;
    const auto version = r.rig.proc.patchVersion.load();
    r.host->down (r.editor, r.at (0.25f, 1.0f));
    r.host->drag (r.editor, r.at (0.3f, 0.8f));
    r.host->drag (r.editor, r.at (0.9f, 0.5f)); // held between its neighbours
    // A refresh while the button is held must not put the patch's curve back over the one being
    // dragged.
    r.rig.ctx.refresh();
    EXPECT_EQ (r.rig.proc.patchVersion.load(), version);
    // The pointer asked for x 0.9, but point 2 sits at 0.5 and stops point 1 there.
    EXPECT_NEAR (r.editor.curve.points[1].x, 0.5f, 1e-4f);
    r.host->up (r.editor, r.at (0.9f, 0.5f));
    // Two drag steps add a single version, written on release.
    EXPECT_EQ (r.rig.proc.patchVersion.load(), version + 1);
    EXPECT_EQ (r.patch().lfoShapeNames[2], "Custom");
    EXPECT_NEAR (r.patch().lfoShapes[2].points[1].y, 0.5f, 1e-4f);

    // The first and the last point stay at x 0 and 1.
    r.host->down (r.editor, r.at (1.0f, 0.6f));
    r.host->drag (r.editor, r.at (0.7f, 0.1f));
    r.host->up (r.editor, r.at (0.7f, 0.1f));
    r.host->down (r.editor, r.at (0.0f, 0.0f));
    r.host->drag (r.editor, r.at (0.2f, 0.3f));
    r.host->up (r.editor, r.at (0.2f, 0.3f));
    const auto points = r.patch().lfoShapes[2].points;
    EXPECT_FLOAT_EQ (points.back().x, 1.0f);
    // Only x is pinned at the ends; the height still follows the pointer.
    EXPECT_NEAR (points.back().y, 0.1f, 1e-4f);
    EXPECT_FLOAT_EQ (points.front().x, 0.0f);
}

TEST (LfoEditor, AddingAndRemovingPointsRenumbersTheirModulations)
{
    LfoRig r;
    // A double click in empty space adds a point; modulations of later points move up.
    r.host->doubleClick (r.editor, r.at (0.125f, 0.9f));
    ASSERT_EQ (r.patch().lfoShapes[2].points.size(), 5u);
    EXPECT_NEAR (r.patch().lfoShapes[2].points[1].x, 0.125f, 1e-3f);
    auto mods = r.modsOfLfo3();
    ASSERT_EQ (mods.size(), 3u);
    // The new point takes index 1, so modulations on points 1, 1 and 2 now belong to 2, 2 and 3.
    EXPECT_EQ (mods[0].point, 2);
    EXPECT_EQ (mods[1].point, 2);
    EXPECT_EQ (mods[2].point, 3);
    r.rig.ctx.refresh();

    // Removing a point erases its modulations and moves later ones down; LFO 1's stay.
    r.host->doubleClick (r.editor, r.at (0.25f, 1.0f));
    ASSERT_EQ (r.patch().lfoShapes[2].points.size(), 4u);
    mods = r.modsOfLfo3();
    // The peak at x 0.25 has index 2 by now. Its X1 and C16 entries go with it, and the entry on
    // point 3 drops back to 2.
    ASSERT_EQ (mods.size(), 1u);
    EXPECT_EQ (mods[0].point, 2);
    EXPECT_EQ (mods[0].bus, 3);
    // LFO 1's entry also names point 2, an index both edits touched, yet it keeps its number.
    EXPECT_EQ (r.patch().pointMods.back().lfo, 0);
    EXPECT_EQ (r.patch().pointMods.back().point, 2);
    r.rig.ctx.refresh();

    // The first and the last point are never removed.
    for (float x : { 0.0f, 1.0f })
    {
        // The y values are the heights of the two end points, so each double click lands on a
        // point and not in empty space.
        r.host->doubleClick (r.editor, r.at (x, x == 0.0f ? 0.0f : 0.6f));
        r.rig.ctx.refresh();
        EXPECT_EQ (r.patch().lfoShapes[2].points.size(), 4u);
    }
}

TEST (LfoEditor, AddsNoPointPastTheMostASoundKeeps)
{
    LfoRig r;
    r.rig.proc.editPatch ([] (Patch& p)
    {
        std::vector<CurvePoint> line;
        // Dividing by the count less one spreads the points from x 0 to exactly 1.
        for (size_t i = 0; i < kMaxCurvePoints; ++i)
            line.push_back ({ (float) i / (float) (kMaxCurvePoints - 1), 0.0f, 0.0f, 0 });
        p.lfoShapes[2].setPoints (std::move (line));
    });
    r.rig.ctx.refresh();
    // The line lies at y 0, so this click is 160 pixels above it, in empty space where a point
    // would otherwise be added.
    r.host->doubleClick (r.editor, r.at (0.5f, 0.8f));
    EXPECT_EQ (r.patch().lfoShapes[2].points.size(), kMaxCurvePoints);
}

TEST (LfoEditor, PresetShapesAndTheContextMenu)
{
    LfoRig r;
    r.editor.applyShape (5);
    using T = std::tuple<float, float, int>;
    EXPECT_EQ (pointsOf (r.patch().lfoShapes[2]), (std::vector<T> { { 0.0f, 1.0f, 1 }, { 0.5f, 0.0f, 1 }, { 1.0f, 0.0f, 0 } }));
    EXPECT_EQ (r.patch().lfoShapeNames[2], "Custom");
    EXPECT_EQ (r.modsOfLfo3().size(), 3u); // kept, even where their points are gone
    r.editor.applyShape (1);
    EXPECT_EQ (r.patch().lfoShapes[2].points.size(), 5u);
    EXPECT_LT (r.patch().lfoShapes[2].points[0].bend, 0.0f);

    // Empty space offers the eight shapes; a point first its three bus menus.
    auto rows = rowsFromMenu (r.editor.contextMenu (-1));
    ASSERT_EQ (rows.size(), 8u);
    EXPECT_EQ (rows[0].text, "Sine");
    EXPECT_EQ (rows[7].text, "Steps 4");
    r.rig.ctx.refresh();
    rows = rowsFromMenu (r.editor.contextMenu (1));
    ASSERT_EQ (rows.size(), 13u);
    EXPECT_EQ (rows[0].text, "Modulate X");
    EXPECT_EQ (rows[2].text, "Modulate Curve");
    EXPECT_EQ (rows[3].id, 999);
    EXPECT_TRUE (rows[3].enabled);
    // Point 0 carries no modulation, so there is nothing to remove and the row is disabled.
    EXPECT_FALSE (rowsFromMenu (r.editor.contextMenu (0))[3].enabled);
    // Item ids are 1000 plus 100 for each axis step plus the bus from 0. Curve is axis 2 and bus
    // 16 is 15, which gives 1215.
    bool ticked16 = false;
    for (juce::PopupMenu::MenuItemIterator it (*rows[2].subMenu); it.next();)
        if (it.getItem().itemID == 1215)
            ticked16 = it.getItem().isTicked;
    EXPECT_TRUE (ticked16);

    // A bus item toggles; "Remove point modulation" clears the point.
    r.editor.handleMenuResult (1, 1100 + 6); // Y, bus 7
    EXPECT_EQ (r.editor.pointModLabel (1), "X1 C16 Y7");
    r.editor.handleMenuResult (1, 1100 + 6);
    EXPECT_EQ (r.editor.pointModLabel (1), "X1 C16");
    r.editor.handleMenuResult (1, 999);
    EXPECT_EQ (r.editor.pointModLabel (1), "");
    EXPECT_EQ (r.editor.pointModLabel (2), "Y4");
}

TEST (LfoEditor, BendsByHandleAndAlt)
{
    LfoRig r;
    // The handle of segment 0 sits on the curve at x 0.125.
    const juce::Point<float> handle { 12.0f + 0.125f * 400.0f, 212.0f - r.editor.curve.valueAt (0.125f) * 200.0f };
    // Segment 0 runs from x 0 to 0.25, so its handle is at the middle, and handleAt returns the
    // segment's index.
    ASSERT_EQ (r.editor.handleAt (handle), 0);
    r.host->down (r.editor, handle);
    r.host->drag (r.editor, handle.translated (0.0f, -80.0f));
    r.host->up (r.editor, handle.translated (0.0f, -80.0f));
    // A rising segment: up by 80 pixels bends by -0.5.
    EXPECT_NEAR (r.patch().lfoShapes[2].points[0].bend, -0.5f, 1e-4f);
    r.rig.ctx.refresh();
    // The bend has moved the curve at x 0.125, so the handle's position is worked out again from
    // the refreshed curve.
    const juce::Point<float> bent { handle.x, 212.0f - r.editor.curve.valueAt (0.125f) * 200.0f };
    ASSERT_EQ (r.editor.handleAt (bent), 0);
    r.host->doubleClick (r.editor, bent);
    // On a handle, a double click straightens the segment and adds no point.
    ASSERT_EQ (r.patch().lfoShapes[2].points.size(), 4u);
    EXPECT_FLOAT_EQ (r.patch().lfoShapes[2].points[0].bend, 0.0f);
    r.rig.ctx.refresh();

    // Alt bends a segment away from its handle.
    const auto alt = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);
    // x 0.8 falls in segment 2, between 0.5 and 1.0, and y 0 is well below the curve there.
    r.host->down (r.editor, r.at (0.8f, 0.0f), alt);
    r.host->drag (r.editor, r.at (0.8f, 0.0f).translated (0.0f, -160.0f), alt);
    r.host->up (r.editor, r.at (0.8f, 0.0f).translated (0.0f, -160.0f));
    // 160 pixels make a full unit, the same scale by which 80 pixels gave -0.5.
    EXPECT_NEAR (r.patch().lfoShapes[2].points[2].bend, -1.0f, 1e-4f);
}

TEST (LfoEditor, AnEditorWithoutAPlotIgnoresTheMouse)
{
    // The margins take 24 pixels, so one size leaves a plot of zero width and the other one of
    // zero height. Dividing by either could put infinite or NaN coordinates into the shape.
    for (const auto& [w, h] : { std::pair<int, int> { 24, 200 }, { 300, 24 } })
    {
        test::PanelRig rig;
        LfoEditor editor (rig.ctx, 0);
        editor.setBounds (0, 0, w, h);
        rig.root.addAndMakeVisible (editor);
        test::DesktopHost host (rig.root);
        rig.ctx.refresh();
        const auto version = rig.proc.patchVersion.load();
        host.down (editor, { 5.0f, 5.0f });
        host.drag (editor, { 40.0f, -40.0f });
        host.up (editor, { 40.0f, -40.0f });
        host.doubleClick (editor, { 5.0f, 5.0f });
        EXPECT_EQ (rig.proc.patchVersion.load(), version);
        const auto patch = rig.proc.getPatch();
        for (const auto& p : patch.lfoShapes[0].points)
            EXPECT_TRUE (std::isfinite (p.x) && std::isfinite (p.y));
    }
}

TEST (LfoPanel, ControlsFollowTheLfo)
{
    test::PanelRig rig;
    LfoPanel panel (rig.ctx);
    panel.setSize (1182, 300);
    // LFO indices count from 0, so 6 is LFO 7.
    panel.selectLfo (6);
    EXPECT_EQ (panel.editor.lfo, 6);
    EXPECT_EQ (panel.tabs.selected, 6);
    EXPECT_EQ (panel.slide, -1.0f);
    ASSERT_EQ (panel.knobs.size(), 5u);
    EXPECT_EQ (panel.knobs[0]->param, valueIndexOf (ModuleType::lfo, 6, "rate"));
    EXPECT_EQ (panel.knobs[4]->label, "Phase");
    EXPECT_EQ (panel.triggerCombo->param, valueIndexOf (ModuleType::lfo, 6, "mode"));
    EXPECT_EQ (panel.mono->param, valueIndexOf (ModuleType::lfo, 6, "mono"));
    EXPECT_EQ (panel.tabs.names[0], "LFO 1");
    EXPECT_EQ (panel.tabs.names[9], "10");

    // Choosing a preset shape applies it and returns the combo to "Shape".
    panel.shapeCombo.setSelectedId (3, juce::sendNotificationSync);
    // Id 0 is JUCE's "nothing selected". Back in that state, the combo reports a change even when
    // the same shape is chosen again.
    EXPECT_EQ (panel.shapeCombo.getSelectedId(), 0);
    EXPECT_EQ (rig.proc.getPatch().lfoShapes[6].points.size(), 2u);
    EXPECT_EQ (rig.proc.getPatch().lfoShapeNames[6], "Custom");

    // Layout: content (12, 48, 1158, 244); a 486 wide column.
    EXPECT_EQ (panel.editor.getBounds(), juce::Rectangle<int> (12, 48, 1158 - 486 - 24, 244));
    EXPECT_EQ (panel.shapeCombo.getBounds(), juce::Rectangle<int> (12 + 1158 - 486, 48, 156, 28));
    EXPECT_EQ (panel.tempoSync->getBounds(), juce::Rectangle<int> (684, 88, 162, 24));
    // Five knobs share the 486 pixels at 97 each, so the second starts at 684 + 97 = 781. Its
    // bottom, 120 + 172 = 292, meets the editor's at 48 + 244.
    EXPECT_EQ (panel.knobs[1]->getBounds(), juce::Rectangle<int> (684 + 97, 120, 97, 172));
}

} // namespace lfoEditorTests

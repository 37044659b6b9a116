/*
 * Drives the oscillator page with simulated clicks, direct callbacks and parameter writes, then
 * checks its layout, the open editor, the source rows and the amount of repainting. PageRig puts
 * the page in a root on a desktop host, so mouse events take their real route to the child
 * components. After a write to the store, the patch or the engine, ctx.refresh() has to run before
 * the page is read, or the check may see the old state. Editor checks go through shown(), which
 * answers only when a single editor is visible.
 */
#include "GuiTestSupport.h"
#include "PanelTestSupport.h"
#include "engine/sample/Wavetable.h"
#include "gui/sound/OscPage.h"
#include "gui/sound/PanelHeader.h"

#include <gtest/gtest.h>

namespace oscPageTests
{

using namespace nemra;
using namespace nemra::gui;

namespace
{

/** The page at a size in the rig's root, on the desktop. */
struct PageRig : test::PanelRig
{
    explicit PageRig (int w = 1536, int h = 812)
    {
        root.setSize (w + 20, h + 20);
        page = std::make_unique<OscPage> (ctx);
        page->setBounds (10, 10, w, h);
        root.addAndMakeVisible (*page);
        host = std::make_unique<test::DesktopHost> (root);
    }
    // Overlays go first, while the root they sit in is intact. The host is then released before
    // the page, and the page before the base class's ctx, which it was built on.
    ~PageRig()
    {
        dismissAll (&root);
        host.reset();
        page.reset();
    }

    void set (ModuleType m, int instance, const char* id, float v)
    {
        proc.store.set (valueIndexOf (m, instance, id), v);
        ctx.refresh();
    }

    // Looks through five kinds of editor with five indexes each. editorFor may give null, and
    // comparing with the last hit keeps an editor that is returned twice in a row from counting
    // twice. None or two different visible editors both give null, so a comparison with the
    // expected editor fails in either case.
    juce::Component* shown() const
    {
        juce::Component* visible = nullptr;
        int count = 0;
        for (int k = 0; k <= 4; ++k)
            for (int i = 0; i < 5; ++i)
                if (auto* e = page->editorFor (k, i); e != nullptr && e->isVisible())
                {
                    if (e != visible)
                        ++count;
                    visible = e;
                }
        return count == 1 ? visible : nullptr;
    }

    std::unique_ptr<OscPage> page;
    std::unique_ptr<test::DesktopHost> host;
};

} // namespace

// Three block columns, the output column and three 12 px gaps must fill the page between its 16 px
// margins: at 1200 that is 3 * 297 + 3 * 12 + 241 = 1168 = 1200 - 32. The dock is as wide as the
// output column and the editor takes the rest of the lower row: 915 + 12 + 241 = 1168.
TEST (OscPage, LayoutFollowsTheColumnsOfTheBlockRow)
{
    struct Case
    {
        int w, h;
        int column, out, dock;
        juce::Rectangle<int> editor;
    };
    const Case cases[] = {
        { 1200, 812, 297, 241, 241, { 16, 308, 915, 492 } },
        { 1536, 812, 386, 310, 310, { 16, 308, 1182, 492 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.w);
        PageRig r (c.w, c.h);
        auto& p = *r.page;
        EXPECT_EQ (p.sourceListBounds(), juce::Rectangle<int> (16, 60, c.column, 236));
        EXPECT_EQ (p.filterBlock.getBounds(), juce::Rectangle<int> (16 + c.column + 12, 60, c.column, 236));
        EXPECT_EQ (p.fxBlock.getBounds(), juce::Rectangle<int> (16 + 2 * (c.column + 12), 60, c.column, 236));
        EXPECT_EQ (p.outBlockBounds(), juce::Rectangle<int> (16 + 3 * (c.column + 12), 60, c.out, 236));
        EXPECT_EQ (p.outBlockBounds().getRight(), c.w - 16);
        EXPECT_EQ (p.modDockBounds(), juce::Rectangle<int> (c.w - 16 - c.dock, 308, c.dock, 492));
        EXPECT_EQ (p.signalPathBounds(), juce::Rectangle<int> (16, 12, c.w - 32, 40));
        EXPECT_EQ (p.editorAreaBounds(), c.editor);
        for (int k = 0; k <= 4; ++k)
            EXPECT_EQ (p.editorFor (k, 0)->getBounds(), c.editor);
        EXPECT_EQ (p.editorFor (OscPage::Source, 4)->getBounds(), c.editor);

        // The diagram's columns line up with the blocks.
        const auto& d = p.signalPath;
        // These x values count from the diagram's own left edge, which lies 16 px into the page.
        // At width 1200, l1 is 297 + 12 = 309, and 309 + 16 = 325 is where the filter block
        // starts.
        EXPECT_TRUE (d.columnsKnown);
        EXPECT_EQ (d.x0, 0.0f);
        EXPECT_EQ (d.r0, (float) c.column);
        EXPECT_EQ (d.l1, (float) c.column + 12.0f);
        EXPECT_EQ (d.r2, 3.0f * (float) c.column + 24.0f);
        EXPECT_EQ (d.l3, 3.0f * (float) c.column + 36.0f);
        EXPECT_EQ (d.r3, (float) c.w - 32.0f);
    }
}

TEST (OscPage, OpensEditorsFromRowsAndNodesAndFadesOnlyOnAChange)
{
    PageRig r;
    auto& p = *r.page;
    auto& list = p.sourceList;
    EXPECT_EQ (r.shown(), p.oscPanels[0].get());
    EXPECT_EQ (list.selected, 0);

    // The rest of a row opens its source; reopening the open editor does not fade.
    const auto subRow = list.rowBounds (3);
    r.host->click (list, subRow.getCentre().toFloat());
    EXPECT_EQ (r.shown(), &p.subPanel);
    EXPECT_EQ (list.selected, 3);
    // The first click must have started a fade. The test does not tick between the two clicks, so
    // an equal count means the second one added none.
    const int fades = anim::runningCount();
    EXPECT_GT (fades, 0);
    r.host->click (list, subRow.getCentre().toFloat());
    EXPECT_EQ (anim::runningCount(), fades);

    // Nodes: a filter clears the list's mark, the output opens the output editor.
    r.ctx.selectedSource = 5;
    p.openNode (6);
    EXPECT_EQ (r.shown(), p.filterPanels[1].get());
    EXPECT_EQ (list.selected, -1);
    EXPECT_EQ (r.ctx.selectedSource, 0);
    p.openNode (8);
    EXPECT_EQ (r.shown(), &p.outEditor);
    p.openNode (4);
    EXPECT_EQ (r.shown(), &p.noisePanel);

    // Out-of-range indexes clamp.
    p.showEditor (OscPage::Source, 9);
    EXPECT_EQ (p.openIndex(), 4);
    p.showEditor (OscPage::Source, -3);
    EXPECT_EQ (r.shown(), p.oscPanels[0].get());

    // The effects node with an empty main rack asks for the Effects page; with an effect it
    // opens that effect.
    int asked = 0;
    p.onOpenEffectsPage = [&] { ++asked; };
    p.openNode (7);
    EXPECT_EQ (asked, 1);
    EXPECT_EQ (r.shown(), p.oscPanels[0].get());
    p.fxBlock.addFx (FxType::Delay);
    r.ctx.refresh();
    ASSERT_FALSE (p.fxBlock.rows.empty());
    const auto id = p.fxBlock.rows.front().unit->id;
    // Moving away to the first oscillator makes sure that node 7 has to open the effect itself.
    p.openNode (0);
    p.openNode (7);
    EXPECT_EQ (asked, 1);
    EXPECT_EQ (r.shown(), &p.fxUnitEditor);
    EXPECT_EQ (p.fxBlock.selectedUnit, id);
    EXPECT_EQ (p.fxUnitEditor.wantedId, (int) id);

    // The output block and the dock; the dock's modulator stays the focused source until
    // another editor opens.
    r.host->click (p.outBlock, { 60.0f, 12.0f });
    EXPECT_EQ (r.shown(), &p.outEditor);
    EXPECT_TRUE (p.outBlock.highlight);
    EXPECT_EQ (p.fxBlock.selectedUnit, 0u);
    p.modDock.onSelect (5); // LFO 2
    EXPECT_EQ (r.shown(), &p.modStrip);
    EXPECT_EQ (p.modStrip.current, 5);
    EXPECT_EQ (p.modDock.selected, 5);
    EXPECT_FALSE (p.outBlock.highlight);
    EXPECT_NE (r.ctx.selectedSource, 0);
    EXPECT_FALSE (p.modStrip.tabs.isVisible());
    p.filterBlock.onSelect (0);
    EXPECT_EQ (r.shown(), p.filterPanels[0].get());
    EXPECT_EQ (r.ctx.selectedSource, 0);
    EXPECT_EQ (p.modDock.selected, -1);
    EXPECT_EQ (p.filterBlock.selected, 0);
}

TEST (OscPage, PowerDotTogglesASourceInOneUndoableGesture)
{
    PageRig r;
    auto& list = r.page->sourceList;
    test::GestureCounter gestures (r.proc);
    const int enableB = valueIndexOf (ModuleType::osc, 1, "enable");
    EXPECT_FALSE (list.row (1).on);

    const auto box = list.rowBounds (1);
    // A point 13 px from the left edge of the row hits the dot; a click on the centre would open
    // the source instead.
    r.host->click (list, { (float) box.getX() + 13.0f, (float) box.getCentreY() });
    EXPECT_EQ (r.value (enableB), 1.0f);
    EXPECT_EQ (gestures.begins (enableB), 1);
    EXPECT_EQ (gestures.ends (enableB), 1);
    EXPECT_TRUE (list.row (1).on);
    EXPECT_EQ (list.selected, 0); // not opened
    EXPECT_EQ (r.page->openIndex(), 0);

    r.proc.undo();
    r.ctx.refresh();
    EXPECT_EQ (r.value (enableB), 0.0f);
    EXPECT_FALSE (list.row (1).on);
}

TEST (SourceList, RowsNameEachSourceAndItsContent)
{
    PageRig r;
    auto& list = r.page->sourceList;
    EXPECT_EQ (list.row (0).name, "Wavetable");
    EXPECT_EQ (list.row (0).detail, "Basic Saw");
    EXPECT_TRUE (list.row (0).on);

    struct Case
    {
        ModuleType module;
        const char* id;
        float value;
        int row;
        const char* name;
        const char* detail;
    };
    // The cases run in order on one rig and build on each other: shape 3 stays set while the
    // octave goes to -2, to +1 and back to 0, where the suffix disappears. For oscillators the row
    // number is also the instance; the other modules use instance 0.
    const Case cases[] = {
        { ModuleType::osc, "type", 7.0f, 1, "FM", "Four operators" },
        { ModuleType::osc, "type", 4.0f, 1, "Multisample", "No instrument" },
        { ModuleType::osc, "type", 2.0f, 2, "Granular", "No sample" },
        { ModuleType::osc, "type", 8.0f, 2, "VA", "Virtual analog" },
        { ModuleType::sub, "shape", 3.0f, 3, "", "Saw" },
        { ModuleType::sub, "octave", -2.0f, 3, "", "Saw, -2 oct" },
        { ModuleType::sub, "octave", 1.0f, 3, "", "Saw, +1 oct" },
        { ModuleType::sub, "octave", 0.0f, 3, "", "Saw" },
        { ModuleType::noise, "noiseType", 3.0f, 4, "", "Brown" },
        { ModuleType::noise, "noiseType", 0.0f, 4, "Sample", "No sample" },
    };
    for (const auto& c : cases)
    {
        r.set (c.module, c.module == ModuleType::osc ? c.row : 0, c.id, c.value);
        const auto& row = list.row (c.row);
        EXPECT_EQ (row.name, c.name) << c.id << " " << c.value;
        EXPECT_EQ (row.detail, c.detail) << c.id << " " << c.value;
        EXPECT_EQ (row.preview.size(), 48u);
    }

    // An empty table slot: "Basic Saw" and the falling saw; with a table, the frame under the
    // live position.
    r.proc.editPatch ([] (Patch& p) { p.oscSources[0].wavetable = nullptr; p.oscSources[0].tableName = {}; });
    r.set (ModuleType::osc, 0, "type", 0.0f);
    EXPECT_EQ (list.row (0).detail, "Basic Saw");
    const auto saw = list.row (0).preview;
    EXPECT_FLOAT_EQ (saw[0], 1.0f);
    EXPECT_LT (saw[23], -0.9f);
    std::vector<float> frames (2 * 2048);
    for (int i = 0; i < 2048; ++i)
        frames[(size_t) (2048 + i)] = 0.5f; // frame 1: flat
    for (int i = 0; i < 2048; ++i)
        frames[(size_t) i] = std::sin ((float) i * juce::MathConstants<float>::twoPi / 2048.0f);
    auto table = dsp::makeWavetable (frames, 2, "Two", false);
    r.proc.editPatch ([&] (Patch& p) { p.oscSources[0].wavetable = table; p.oscSources[0].tableName = "Two"; });
    r.ctx.refresh();
    EXPECT_EQ (list.row (0).detail, "Two");
    // Point 12 of 48 lies a quarter into the frame, at sample 512, where the sine is 1. The
    // preview is divided by the table's peak, with 0.05 as the smallest divisor so that a very
    // quiet table is not scaled up without limit.
    EXPECT_NEAR (list.row (0).preview[12], 1.0f / std::max (table->peak, 0.05f), 1e-4);
    // The engine's live position is written directly, with no parameter change, so the switch to
    // the flat frame shows that the row follows the live value.
    r.proc.engine.oscWavetablePositions[0].store (256.0f);
    r.ctx.refresh();
    EXPECT_NEAR (list.row (0).preview[12], 0.5f / std::max (table->peak, 0.05f), 1e-4);
    r.proc.engine.oscWavetablePositions[0].store (0.0f);
}

TEST (OscPage, APlayingChordRepaintsOnlyTheLiveParts)
{
    /** Transparent, on top: it paints whenever the area under it is repainted. */
    struct Probe final : juce::Component
    {
        Probe() { setInterceptsMouseClicks (false, false); }
        void paint (juce::Graphics&) override { ++paints; }
        int paints = 0;
    };
    PageRig r;
    auto& page = *r.page;
    // Declared after the rig, so the probes are destroyed before the page and take themselves out
    // of it.
    Probe overList, overKnob, overFilters, overPath, overScope;
    overList.setBounds (page.sourceListBounds());
    const auto knobs = page.oscPanels[0]->shownKnobs();
    ASSERT_NE (knobs[0], nullptr);
    overKnob.setBounds (page.getLocalArea (knobs[0], knobs[0]->getLocalBounds()));
    overFilters.setBounds (page.filterBlock.getBounds());
    overPath.setBounds (page.signalPathBounds());
    overScope.setBounds (page.getLocalArea (&page.outBlock, page.outBlock.scope));
    for (auto* probe : { &overList, &overKnob, &overFilters, &overPath, &overScope })
        page.addAndMakeVisible (probe);

    r.proc.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    for (int note : { 48, 55, 60, 64 })
        r.proc.keyboardState.noteOn (1, note, 0.8f);
    auto tick = [&]
    {
        // The order matters: the block updates the engine's state, the refresh lets the page
        // request repaints for what changed, and draining the queue carries them out, so the
        // paints of one tick are counted before the next begins.
        r.proc.processBlock (audio, midi);
        r.ctx.refresh();
        test::drainPending(); // every repaint this step asked for is painted
    };
    for (int i = 0; i < 4; ++i)
    {
        tick(); // the notes start, the animations settle
        for (int k = 0; k < 30 && anim::runningCount() > 0; ++k)
        {
            r.clock.advance (20.0);
            anim::tick();
        }
    }
    // Both are preconditions: with no voice sounding the zeros below would prove nothing, and a
    // running animation could cause repaints of its own.
    ASSERT_GT (r.proc.engine.activeVoiceCount.load(), 0);
    ASSERT_EQ (anim::runningCount(), 0);
    test::drainPending();
    for (auto* probe : { &overList, &overKnob, &overFilters, &overPath, &overScope })
        probe->paints = 0;
    for (int i = 0; i < 6; ++i)
        tick();
    EXPECT_EQ (overList.paints, 0);
    EXPECT_EQ (overKnob.paints, 0);
    EXPECT_EQ (overFilters.paints, 0);
    EXPECT_GT (overPath.paints, 0);
    EXPECT_GT (overScope.paints, 0);

    // An edit does repaint the list.
    r.proc.store.set (valueIndexOf (ModuleType::osc, 1, "enable"), 1.0f);
    tick();
    // This also shows that the probe over the list can register a paint, so its zero above means
    // something.
    EXPECT_GT (overList.paints, 0);
}

} // namespace oscPageTests

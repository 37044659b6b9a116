/*
 * Runs a single oscillator panel against a real processor and checks what each oscillator type
 * shows, how content is loaded and stepped through, and that a panel edits only its own
 * oscillator. PanelRig hosts the panel in a menu root with a hand-driven clock, so a test moves
 * animations on by advancing the clock and then ticking. The usual path is to set the type or load
 * a file, refresh the context, and then read the panel and the patch. patchVersion serves as a
 * change counter, which lets a test prove that a failed load left the patch alone.
 */
#include "GuiTestSupport.h"
#include "TestSupport.h"
#include "TestWavFiles.h"
#include "gui/shell/Animation.h"
#include "gui/shell/Overlays.h"
#include "gui/sound/OscPanel.h"
#include "gui/sound/PageFiles.h"
#include "plugin/NemraProcessor.h"

#include <gtest/gtest.h>

namespace oscPanelTests
{

using namespace nemra;
using namespace nemra::gui;

namespace
{

int indexOf (const std::string& id)
{
    return paramRegistry().indexOf (id);
}

/** An oscillator panel at the Sound page's editor size in a menu root on the desktop, with a
    temporary folder for content files. */
struct PanelRig
{
    // The prefix selects the parameters this rig writes: osc 0 gives "oscA." and osc 1 gives
    // "oscB.". The menu root is set before the panel is built, and the host comes last, when the
    // tree is complete.
    explicit PanelRig (int osc = 0)
    {
        root.setSize (1220, 540);
        setMenuRoot (root);
        panel = std::make_unique<OscPanel> (ctx, osc);
        panel->setBounds (10, 10, 1182, 492);
        root.addAndMakeVisible (*panel);
        host = std::make_unique<test::DesktopHost> (root);
        prefix = juce::String ("osc") + juce::String::charToString ((juce::juce_wchar) ('A' + osc)) + ".";
    }

    // The dialog launcher is global state and must not outlive the test whose locals it captures.
    // Overlays go while the root still stands, then the host and the panel; the folder is deleted
    // last, after the panel that loaded from it.
    ~PanelRig()
    {
        setFileDialogLauncher ({});
        dismissAll (&root);
        host.reset();
        panel.reset();
        folder.deleteRecursively();
    }

    int param (const char* id) const { return indexOf ((prefix + id).toStdString()); }

    void setType (int type)
    {
        proc.store.set (param ("type"), (float) type);
        ctx.refresh();
    }

    juce::File sampleFile (const char* name)
    {
        auto f = folder.getChildFile (name);
        EXPECT_TRUE (test::writeSineWav (f, 4800, 48000.0));
        return f;
    }

    /** The open message box's title and text, or empty strings. */
    std::pair<juce::String, juce::String> message()
    {
        // A message box is found by its structure: a root child flagged nemraOverlay holds cards,
        // and a card holds the text editor. The title comes from the overlay, the text from the
        // editor.
        for (auto* child : root.getChildren())
            if ((bool) child->getProperties()["nemraOverlay"])
                for (auto* card : child->getChildren())
                    for (auto* c : card->getChildren())
                        if (auto* text = dynamic_cast<juce::TextEditor*> (c))
                            return { child->getTitle(), text->getText() };
        return {};
    }

    test::ManualClock clock;
    NemraProcessor proc;
    UiContext ctx { proc };
    juce::Component root;
    std::unique_ptr<OscPanel> panel;
    std::unique_ptr<test::DesktopHost> host;
    juce::String prefix;
    juce::File folder = test::makeTempFolder ("nemra-osc-panel");
};

juce::StringArray labelsOf (const OscPanel& p)
{
    juce::StringArray labels;
    // A null entry becomes "-" so that the later labels keep their places and a missing knob shows
    // up in the comparison.
    for (auto* knob : p.shownKnobs())
        labels.add (knob != nullptr ? knob->label : "-");
    return labels;
}

/** Ends running animations and lets the ghosts they leave go. */
void settle (test::ManualClock& clock)
{
    // At most 40 steps of 20 ms, 800 ms in all, so an endless animation cannot hang the test. The
    // queue is drained after the loop because a finished ghost may still wait there for its
    // removal.
    for (int i = 0; i < 40 && anim::runningCount() > 0; ++i)
    {
        clock.advance (20.0);
        anim::tick();
    }
    test::drainPending();
}

} // namespace

TEST (OscPanel, EachTypeShowsItsKnobsDisplayAndCombos)
{
    struct Case
    {
        const char* knobs; // grid order: row 1 two, rows 2 and 3 three each
        int display;       // 0 wavetable, 1 sample, 2 instrument, 3 synthesised
        const char* caption;
        bool files;
    };
    // The position in the array is the type number. Each knob string must name eight labels,
    // matching the count checked at the end of the loop.
    const Case cases[9] = {
        { "Detune,Blend,Phase,WT pos,Warp,Warp 2,Pan,Level", 0, "Warp", true },
        { "Detune,Blend,Scan,Start,Warp,Warp 2,Pan,Level", 1, "Warp", true },
        { "Density,Length,Scan,Window,Rand offset,Rand pitch,Pan,Level", 1, "Warp", true },
        { "Detune,Scan,Cut,Mix,Warp,Warp 2,Pan,Level", 1, "Warp", true },
        { "Detune,Blend,Timbre,Rand,Warp,Warp 2,Pan,Level", 2, "Warp", true },
        { "Detune,Excite,Pick,Decay,Bright,Stiff,Pan,Level", 3, "", false },
        { "Detune,Blend,Partials,Tilt,Odd / even,Formant,Pan,Level", 3, "", false },
        { "Ratio 2,Ratio 3,Ratio 4,Op 2,Op 3,Op 4,Feedback,Level", 3, "Algorithm", false },
        { "Detune,Blend,Ctrl A,Ctrl B,Wave mix,Phase,Pan,Level", 3, "Mode and wave", false },
    };

    // One panel goes through all nine types, so each step also checks that the controls of the
    // type before are hidden again.
    PanelRig r;
    auto& p = *r.panel;
    const juce::Component* displays[] = { &p.wavetableDisplay, &p.sampleDisplay, &p.instrumentDisplay, &p.synthDisplay };
    for (int type = 0; type < 9; ++type)
    {
        SCOPED_TRACE (type);
        const auto& c = cases[type];
        r.setType (type);
        ASSERT_EQ (p.shownType(), type);
        EXPECT_EQ (labelsOf (p).joinIntoString (","), c.knobs);
        for (int d = 0; d < 4; ++d)
            EXPECT_EQ (displays[d]->isVisible(), d == c.display) << d;
        EXPECT_EQ (p.comboCaption(), c.caption);
        for (auto* b : { &p.prevButton, &p.nextButton, &p.browseButton })
            EXPECT_EQ (b->isVisible(), c.files);
        EXPECT_EQ (p.warpCombo.isVisible(), c.files);
        EXPECT_EQ (p.warp2Combo.isVisible(), c.files);
        EXPECT_EQ (p.loopCombo.isVisible(), c.display == 1);
        EXPECT_EQ (p.fmAlgoCombo.isVisible(), type == 7);
        EXPECT_EQ (p.vaModeCombo.isVisible(), type == 8);
        EXPECT_EQ (p.vaWaveCombo.isVisible(), type == 8);
        EXPECT_TRUE (p.typeCombo.isVisible() && p.outputCombo.isVisible());

        // Every visible child lies inside the panel and no two knobs overlap.
        int visibleKnobs = 0;
        std::vector<juce::Rectangle<int>> knobAreas;
        for (auto* child : p.getChildren())
            if (child->isVisible())
            {
                EXPECT_TRUE (p.getLocalBounds().contains (child->getBounds())) << child->getName();
                if (auto* knob = dynamic_cast<ParamKnob*> (child))
                {
                    ++visibleKnobs;
                    for (const auto& other : knobAreas)
                        EXPECT_FALSE (other.intersects (knob->getBounds())) << knob->label;
                    knobAreas.push_back (knob->getBounds());
                }
            }
        EXPECT_EQ (visibleKnobs, 8);
    }
}

TEST (OscPanel, TypeChangeCrossFadesThePanelWithASixPixelDrop)
{
    PanelRig r;
    r.setType (1);
    settle (r.clock);
    // The panel is the root's one regular child, so the others are ghosts, the fading pictures of
    // an earlier state.
    auto ghosts = [&] { return r.root.getNumChildComponents() - 1; };
    ASSERT_EQ (ghosts(), 0);

    r.setType (7);
    ASSERT_EQ (ghosts(), 1);
    // The live panel switches to the new type at once; the old look lives on only in the ghost,
    // the root's topmost child.
    auto* ghost = r.root.getChildComponent (r.root.getNumChildComponents() - 1);
    EXPECT_EQ (ghost->getBounds(), r.panel->getBounds());
    EXPECT_FALSE (r.panel->sampleDisplay.isVisible() || r.panel->loopCombo.isVisible() || r.panel->browseButton.isVisible());
    EXPECT_TRUE (r.panel->synthDisplay.isVisible() && r.panel->fmAlgoCombo.isVisible());

    // Halfway the eased fade has moved the old picture down by 5.25 px: its top rows are empty.
    r.clock.advance (110.0);
    anim::tick();
    const auto image = ghost->createComponentSnapshot (ghost->getLocalBounds(), false, 1.0f);
    auto rowDrawn = [&] (int y)
    {
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > 0)
                return true;
        return false;
    };
    int firstRow = 0;
    while (firstRow < image.getHeight() && ! rowDrawn (firstRow))
        ++firstRow;
    // At 110 of 220 ms half the time is gone, and a cubic ease-out gives 1 - 0.5^3 = 0.875, times
    // 6 px = 5.25. Row 5 may be partly covered by the picture, so the first drawn row is 5 or 6.
    EXPECT_GE (firstRow, 5);
    EXPECT_LE (firstRow, 6);

    // 110 + 109 = 219 ms is just short of the end, so the ghost must still be there; 2 ms more
    // passes 220.
    r.clock.advance (109.0);
    anim::tick();
    EXPECT_EQ (ghosts(), 1);
    r.clock.advance (2.0);
    anim::tick();
    test::drainPending();
    EXPECT_EQ (ghosts(), 0); // 220 ms
}

TEST (OscPanel, LoadsPutContentIntoTheOscillator)
{
    PanelRig r;
    auto& proc = r.proc;
    auto version = [&] { return proc.patchVersion.load(); };

    r.setType (1);
    EXPECT_EQ (r.panel->contentName(), "No sample");
    int before = version();
    r.panel->loadSample (r.sampleFile ("kick.wav"));
    EXPECT_EQ (version(), before + 1);
    r.ctx.refresh();
    EXPECT_EQ (r.panel->contentName(), "kick.wav");
    EXPECT_NE (proc.getPatch().oscSources[0].sample, nullptr);

    // A load ends morph mode (leaving it is a patch change of its own).
    proc.setMorphMode (true);
    ASSERT_TRUE (proc.morphOn.load());
    before = version();
    r.panel->loadSample (r.sampleFile ("snare.wav"));
    EXPECT_GT (version(), before);
    EXPECT_FALSE (proc.morphOn.load());
    // The comma operator runs the refresh before the name is read.
    EXPECT_EQ ((r.ctx.refresh(), r.panel->contentName()), "snare.wav");

    // Not audio: nothing changes.
    const auto bad = r.folder.getChildFile ("bad.wav");
    bad.replaceWithText ("not audio at all");
    before = version();
    r.panel->loadSample (bad);
    r.panel->loadTable (bad);
    EXPECT_EQ (version(), before);

    r.setType (0);
    // A nonzero morph is planted first, so that the 0 below proves that loading a table resets it.
    proc.editPatch ([] (Patch& p) { p.oscSources[0].tableMorph = 3; });
    const auto growl = r.folder.getChildFile ("Growl.wav");
    ASSERT_TRUE (test::writeSineTableFile (growl));
    before = version();
    r.panel->loadTable (growl);
    EXPECT_EQ (version(), before + 1);
    r.ctx.refresh();
    EXPECT_EQ (r.panel->contentName(), "Growl");
    const auto source = proc.getPatch().oscSources[0];
    EXPECT_EQ (source.tableMorph, 0);
    EXPECT_EQ (source.tableName, "Growl");
    // The display must hold the patch's table object itself and not a copy, so the two pointers
    // are compared.
    EXPECT_EQ (r.panel->wavetableDisplay.table(), source.wavetable);

    // An SFZ without regions or notes: the message box, nothing loaded.
    r.setType (4);
    const auto empty = r.folder.getChildFile ("empty.sfz");
    empty.replaceWithText ("// nothing to play\n");
    before = version();
    r.panel->loadInstrument (empty);
    EXPECT_EQ (version(), before);
    EXPECT_EQ (r.message(), std::make_pair (juce::String ("Could not load instrument"), juce::String ("No playable regions")));
    dismissAll (&r.root);

    const auto sfz = r.folder.getChildFile ("Keys.sfz");
    // The region names a.wav without a folder, so the sample has to exist beside the SFZ file
    // before the load.
    r.sampleFile ("a.wav");
    sfz.replaceWithText ("<region> sample=a.wav lokey=0 hikey=127\n");
    r.panel->loadInstrument (sfz);
    // The value in before is still valid here, since the failed load above left the version
    // unchanged.
    EXPECT_EQ (version(), before + 1);
    r.ctx.refresh();
    EXPECT_EQ (r.panel->contentName(), "Keys");
    // The patch keeps the SFZ text itself, not just a reference to the file.
    EXPECT_EQ (proc.getPatch().oscSources[0].sfzText, sfz.loadFileAsString());
}

TEST (OscPanel, WheelAndButtonsStepThroughTheFolder)
{
    PanelRig r;
    r.setType (1);
    const auto a = r.sampleFile ("a.wav");
    r.sampleFile ("b.wav");
    const auto c = r.sampleFile ("c.wav");
    // By name the text file comes after c.wav, so the step past the end that lands on a.wav shows
    // that only samples are counted.
    r.folder.getChildFile ("notes.txt").replaceWithText ("not a sample");
    auto shown = [&] { r.ctx.refresh(); return r.panel->contentName(); };

    r.panel->loadSample (r.folder.getChildFile ("b.wav"));
    ASSERT_EQ (shown(), "b.wav");
    const auto line = r.panel->nameLineBounds().getCentre().toFloat();
    const auto inRoot = r.root.getLocalPoint (r.panel.get(), line);

    // Wheel up: the previous file once 0.12 has gathered; small opposite moves cancel.
    r.host->wheel (r.root, inRoot, 0.0f, 0.1f);
    r.host->wheel (r.root, inRoot, 0.0f, -0.1f);
    EXPECT_EQ (shown(), "b.wav");
    // 0.05 + 0.05 = 0.10 is short of 0.12; the third move reaches 0.15 and steps once. The
    // remaining 0.03 is dropped, otherwise the -0.12 below would only get to -0.09 and not step.
    for (int i = 0; i < 3; ++i)
        r.host->wheel (r.root, inRoot, 0.0f, 0.05f);
    EXPECT_EQ (shown(), "a.wav");
    r.host->wheel (r.root, inRoot, 0.0f, -0.12f);
    EXPECT_EQ (shown(), "b.wav");

    // Away from the name line the wheel steps nothing.
    const auto knobs = r.root.getLocalPoint (r.panel.get(), r.panel->shownKnobs()[3]->getBounds().getCentre().toFloat());
    r.host->wheel (r.root, knobs, 0.0f, 0.5f);
    EXPECT_EQ (shown(), "b.wav");

    r.panel->loadSample (c);
    ASSERT_EQ (shown(), "c.wav");
    r.host->click (r.panel->nextButton, r.panel->nextButton.getLocalBounds().getCentre().toFloat());
    EXPECT_EQ (shown(), "a.wav"); // wraps to the first
    r.host->click (r.panel->prevButton, r.panel->prevButton.getLocalBounds().getCentre().toFloat());
    EXPECT_EQ (shown(), "c.wav");
    EXPECT_EQ (r.proc.getPatch().oscSources[0].sampleRef.path, c.getFullPathName());
    juce::ignoreUnused (a);
}

TEST (OscPanel, StepWithoutAFileOpensTheChooserForTheType)
{
    struct Call
    {
        juce::String title, patterns;
        juce::File start;
        // Kept so that the test can answer later, after the type has changed or the panel is gone.
        std::function<void (const juce::File&)> answer;
    };
    // Declared before the rig so that it outlives the launcher, which captures it by reference and
    // is cleared in the rig's destructor.
    std::vector<Call> calls;
    struct NoDialog final : FileDialog {};

    PanelRig r;
    setFileDialogLauncher ([&] (const juce::String& title, const juce::File& start, const juce::String& patterns,
                                std::function<void (const juce::File&)> onResult)
    {
        calls.push_back ({ title, patterns, start, std::move (onResult) });
        return std::make_unique<NoDialog>();
    });

    r.setType (2);
    r.host->click (r.panel->prevButton, r.panel->prevButton.getLocalBounds().getCentre().toFloat());
    ASSERT_EQ (calls.size(), 1u);
    EXPECT_EQ (calls[0].title, "Load sample");
    EXPECT_TRUE (calls[0].patterns.contains ("*.wav") && calls[0].patterns.contains ("*.mp3"));

    // The answer loads by the type at the moment it arrives.
    r.setType (1);
    calls[0].answer (r.sampleFile ("loop.wav"));
    EXPECT_EQ ((r.ctx.refresh(), r.panel->contentName()), "loop.wav");

    // Browsing from a loaded sample starts in its folder; tables and instruments get their own dialogs.
    r.host->click (r.panel->browseButton, r.panel->browseButton.getLocalBounds().getCentre().toFloat());
    ASSERT_EQ (calls.size(), 2u);
    EXPECT_EQ (calls[1].start, r.folder);
    r.setType (4);
    r.panel->browseContent();
    r.setType (0);
    r.panel->browseContent();
    ASSERT_EQ (calls.size(), 4u);
    EXPECT_EQ (calls[2].title, "Load SFZ instrument");
    EXPECT_EQ (calls[3].title, "Load wavetable");

    // A wavetable without a file has no Serum 2 tables to fall back on here: nothing happens.
    const int version = r.proc.patchVersion.load();
    r.panel->stepFile (1);
    EXPECT_EQ (r.proc.patchVersion.load(), version);
    EXPECT_EQ (calls.size(), 4u);

    // An answer after the panel is gone is dropped.
    r.panel.reset();
    calls[3].answer (r.sampleFile ("late.wav"));
    EXPECT_EQ (r.proc.patchVersion.load(), version);
}

TEST (OscPanel, EachPanelEditsOnlyItsOwnOscillator)
{
    PanelRig r (1);
    EXPECT_EQ (r.panel->title, "Osc B");
    r.setType (0);
    // Slot 3 is "WT pos" for type 0; the label is asserted because other types put other knobs
    // there.
    auto* knob = r.panel->shownKnobs()[3];
    ASSERT_EQ (knob->label, "WT pos");
    const int wtA = indexOf ("oscA.wtPos"), wtB = indexOf ("oscB.wtPos");
    test::GestureCounter gestures (r.proc);
    const int depth = r.proc.getUndoDepth();
    const auto centre = knob->slider.getLocalBounds().getCentre().toFloat();
    r.host->down (knob->slider, centre);
    // Five moves, 50 px right and up in all, must merge into one gesture and one undo step, so
    // that a single undo returns to 1.
    for (int i = 1; i <= 5; ++i)
        r.host->drag (knob->slider, centre + juce::Point<float> (10.0f * (float) i, -10.0f * (float) i));
    r.host->up (knob->slider, centre + juce::Point<float> (50.0f, -50.0f));
    EXPECT_GT (r.proc.store.value (wtB), 100.0f);
    EXPECT_EQ (r.proc.store.value (wtA), 1.0f);
    EXPECT_EQ (gestures.begins (wtB), 1);
    EXPECT_EQ (gestures.ends (wtB), 1);
    EXPECT_EQ (r.proc.getUndoDepth(), depth + 1);

    r.proc.undo();
    EXPECT_EQ (r.proc.store.value (wtB), 1.0f);

    const int routeA = indexOf ("routeA.dest"), routeB = indexOf ("routeB.dest");
    const float before = r.proc.store.value (routeA);
    // getItemId takes an index from 0, so 2 is the third entry, and the parameter is expected to
    // hold that index. The synchronous notification gets the write done before the next line reads
    // it.
    r.panel->outputCombo.combo.setSelectedId (r.panel->outputCombo.combo.getItemId (2), juce::sendNotificationSync);
    EXPECT_EQ (r.proc.store.value (routeB), 2.0f); // "Direct"
    EXPECT_EQ (r.proc.store.value (routeA), before);
}

} // namespace oscPanelTests

/*
 * Drives the output editor, the morph strip and the tools panel with synthetic mouse events and
 * menu keys, then checks the widgets and the processor behind them. A test builds a Rig, acts
 * through its desktop host or by calling the component, and reads parameters, corners and text
 * back. Where a widget mirrors processor state, the context is refreshed first so that it picks up
 * the new values. File dialogs don't open on screen: the rig catches each launch and keeps its
 * callback, which the test calls with a file of its choice.
 */
#include "GuiTestSupport.h"
#include "PanelTestSupport.h"
#include "ProcessState.h"
#include "TestSupport.h"
#include "gui/sound/OutEditor.h"
#include "gui/sound/PageFiles.h"
#include "model/MorphSetChunk.h"
#include "model/ParamRegistry.h"

#include <gtest/gtest.h>

namespace outEditorTests
{

using namespace nemra;
using namespace nemra::gui;

namespace
{

// Adds the "global." prefix, so callers pass the bare id: "morphX" looks up "global.morphX".
int global (const char* id)
{
    return paramRegistry().indexOf (std::string ("global.") + id);
}

/** A component of the rig's root on the desktop, with the file dialog answered by the test. */
template <typename Comp>
struct Rig : test::PanelRig
{
    // PanelRig is constructed first, so the context and root exist before the component is built.
    // The component joins the root before the root goes onto the desktop host.
    explicit Rig (juce::Rectangle<int> bounds)
    {
        comp = std::make_unique<Comp> (ctx);
        comp->setBounds (bounds);
        root.addAndMakeVisible (*comp);
        host = std::make_unique<test::DesktopHost> (root);
        // The launcher is shared state outside the rig and its lambda captures this rig, so the
        // destructor has to take it out again.
        setFileDialogLauncher ([this] (const juce::String& title, const juce::File& start, const juce::String&,
                                       std::function<void (const juce::File&)> result)
        {
            ++dialogs;
            dialogTitle = title;
            dialogStart = start;
            answer = std::move (result);
            // The caller gets a plain dialog object that never answers by itself; a result arrives
            // only when the test calls the stored callback.
            return std::unique_ptr<FileDialog> (new FileDialog());
        });
    }
    // The order matters. The launcher goes first because it points at this rig, then open
    // overlays, then the host that refers to the root, and then the component, while the base's
    // context and processor are still alive. The folder is removed last.
    ~Rig()
    {
        setFileDialogLauncher ({});
        dismissAll (&root);
        host.reset();
        comp.reset();
        folder.deleteRecursively();
    }

    /** The open message box's title and text, or empty strings. */
    std::pair<juce::String, juce::String> message()
    {
        // Overlays are recognised by their property. The text is the first text editor two levels
        // below one; an overlay without such an editor, such as a menu, is passed over and the
        // search goes on.
        for (auto* child : root.getChildren())
            if ((bool) child->getProperties()["nemraOverlay"])
                for (auto* card : child->getChildren())
                    for (auto* c : card->getChildren())
                        if (auto* text = dynamic_cast<juce::TextEditor*> (c))
                            return { child->getTitle(), text->getText() };
        return {};
    }

    /** A preset file of the init sound under the given name. */
    juce::File preset (const char* name)
    {
        auto f = folder.getChildFile (name);
        // A second processor writes the file, so the sound and corners of the rig's own processor
        // stay as they are.
        NemraProcessor other;
        auto patch = other.getPatch();
        // The patch is named after the file, so "First.nemrapreset" must later show up in a slot
        // as "First".
        patch.name = f.getFileNameWithoutExtension();
        other.loadPatch (patch, false);
        EXPECT_TRUE (other.savePreset (f));
        return f;
    }

    std::unique_ptr<Comp> comp;
    std::unique_ptr<test::DesktopHost> host;
    // Counts launches over the rig's whole life, which lets a test prove that an action opened no
    // dialog.
    int dialogs = 0;
    juce::String dialogTitle;
    juce::File dialogStart;
    // Each launch overwrites this, so it belongs to the newest dialog. It is empty until the first
    // launch, and calling it then would throw.
    std::function<void (const juce::File&)> answer;
    juce::File folder = test::makeTempFolder ("nemra-out-editor");
};

} // namespace

//==============================================================================
TEST (OutEditor, HoldsTheOutputControlsAndQuality)
{
    Rig<OutEditor> r ({ 0, 0, 1000, 500 });
    auto& e = *r.comp;
    EXPECT_EQ (e.title, "Output and morph");

    juce::StringArray levels, humanize;
    for (auto& k : e.levelKnobs)
        levels.add (k->label);
    for (auto& k : e.humanizeKnobs)
        humanize.add (k->label);
    EXPECT_EQ (levels.joinIntoString (","), "Main,Direct,Bus 1,Bus 2,Amp");
    EXPECT_EQ (humanize.joinIntoString (","), "Detune,Pan,Env,Cutoff,Env time,LFO time,Mod wheel");
    // The first level knob and the last humanize knob are checked against the registry, to tie the
    // labels to real parameters at both ends.
    EXPECT_EQ (e.levelKnobs[0]->param, global ("masterVol"));
    EXPECT_EQ (e.humanizeKnobs[6]->param, global ("modWheel"));

    juce::StringArray items;
    for (int i = 0; i < e.quality.combo.getNumItems(); ++i)
        items.add (e.quality.combo.getItemText (i));
    EXPECT_EQ (items.joinIntoString (","), "Draft (1x),High (2x),Ultra (4x),Insane (8x)");
    // The combo's left edge is 1000 - 12 - 176 = 812. The caption starts 72 px before it at 740
    // and is 64 wide, which leaves a gap of 8 px.
    EXPECT_EQ (e.quality.getBounds(), juce::Rectangle<int> (1000 - 12 - 176, 4, 176, 24));
    EXPECT_EQ (e.qualityCaptionBounds(), juce::Rectangle<int> (1000 - 12 - 176 - 72, 4, 64, 24));

    // Choosing a quality writes the parameter.
    e.quality.combo.setSelectedItemIndex (3, juce::sendNotificationSync);
    // The parameter holds the item's index, not the oversampling factor: "Insane (8x)" is stored
    // as 3.
    EXPECT_EQ (r.value (global ("quality")), 3.0f);
}

TEST (OutEditor, LayoutCentresTheBlockAndShrinksTheMorphRowFirst)
{
    struct Case
    {
        // Size of the editor; the next four values are what the layout must make of it.
        int w, h;
        // For 1000 x 500: q = 960 and kw = 928 / 12 = 77 by integer division; o = 448, bh = 296,
        // so top = 36 + 76 + 4 = 116. The tools are 280 wide, or the full content width when that
        // is less: a width of 300 leaves 260.
        int top, knobWidth, morphHeight, toolsWidth;
    };
    // q = w - 40, kw = (q - 32) / 12; o = h - 52, bh = min(o, 296), top = 36 + (o - bh) / 2 + 4.
    const Case cases[] = {
        { 1000, 500, 116, 77, 96, 280 }, // 928 / 12 leaves 4 px unused at the right
        { 1182, 492, 112, 92, 96, 280 },
        { 1000, 300, 40, 77, 48, 280 },  // 248 high: the knobs keep 152, the row gets 68
        { 1000, 200, 40, 77, 0, 280 },   // no room below the knobs at all
        { 300, 400, 66, 19, 96, 260 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        // Each size gets a fresh rig, so no case depends on a resize from the one before.
        Rig<OutEditor> r ({ 0, 0, c.w, c.h });
        auto& e = *r.comp;
        const auto& captions = e.groupCaptions();
        ASSERT_EQ (captions.size(), 3u);
        EXPECT_EQ (captions[0].first, "Levels");
        EXPECT_EQ (captions[1].first, "Humanize and scale");
        EXPECT_EQ (captions[2].first, "Morph and tools");
        EXPECT_EQ (captions[0].second.getY(), c.top);
        // Knobs sit 20 px below the caption's top and are 132 high, which makes the 152 px that
        // the knob row keeps even when the editor is low.
        EXPECT_EQ (e.levelKnobs[1]->getBounds(), juce::Rectangle<int> (20 + c.knobWidth, c.top + 20, c.knobWidth, 132));
        // The first group starts at 20 and the second 32 px after its fifth knob, which is the 32
        // taken off in the formula for kw. With kw = 77 the second group starts at 12 + 385 + 40 =
        // 437.
        EXPECT_EQ (captions[1].second.getX(), 12 + 5 * c.knobWidth + 40);
        EXPECT_EQ (e.humanizeKnobs[6]->getX(), 12 + 5 * c.knobWidth + 40 + 6 * c.knobWidth);
        EXPECT_EQ (e.morph.getHeight(), c.morphHeight);
        EXPECT_EQ (e.tools.getHeight(), c.morphHeight);
        EXPECT_EQ (e.tools.getWidth(), c.toolsWidth);
        // The tools end at the right margin, 20 px before the editor's edge, at 980 for a width of
        // 1000.
        EXPECT_EQ (e.tools.getRight(), 20 + c.w - 40);
        EXPECT_EQ (e.morph.getX(), 20);
        // The strip gets what the tools and a 12 px gap leave: 960 - 280 - 12 = 668. At a width of
        // 300 this would be -12, so the width stops at zero.
        EXPECT_EQ (e.morph.getWidth(), std::max (0, c.w - 40 - c.toolsWidth - 12));
    }
}

//==============================================================================
TEST (MorphStrip, SwitchAndTitleToggleMorphAndTheStatusFollowsTheLivePosition)
{
    // The switch and the title must behave alike, so the same steps run once for each of them.
    for (const bool onTitle : { false, true })
    {
        Rig<MorphStrip> r ({ 10, 10, 900, 96 });
        auto& s = *r.comp;
        auto& proc = r.proc;
        EXPECT_EQ (s.statusText(), "Off");
        const auto target = onTitle ? s.titleBounds() : s.switchBounds();
        r.host->click (s, target.getCentre().toFloat());
        EXPECT_TRUE (proc.morphOn.load());
        // The test writes the live position itself instead of processing audio. A value of 0.5 has
        // to read as "50% to B" after the refresh.
        proc.engine.publishedMorph[4].store (0.5f);
        r.ctx.refresh();
        EXPECT_EQ (s.statusText(), "50% to B");

        // Clicks elsewhere on the strip do nothing; a second switch click turns it off.
        r.host->click (s, { (float) s.getWidth() / 2.0f, (float) s.getHeight() - 4.0f });
        EXPECT_TRUE (proc.morphOn.load());
        r.host->click (s, target.getCentre().toFloat());
        EXPECT_FALSE (proc.morphOn.load());
        // The status is already "Off" here, with no refresh since the click.
        EXPECT_EQ (s.statusText(), "Off");
    }
}

// A gesture starts with the first drag event, not with the press, and ends on release. Moves in
// between must not open further ones.
TEST (MorphStrip, SliderDragIsOneGestureAndAutoFollowsTheSweepUnlessHeld)
{
    Rig<MorphStrip> r ({ 10, 10, 1000, 96 });
    auto& s = *r.comp;
    auto& proc = r.proc;
    test::GestureCounter gestures (proc);
    const int x = global ("morphX");
    // Mouse positions below are fractions of the width, so a slider that is too narrow would turn
    // the drags into clicks.
    ASSERT_GT (s.slider.getWidth(), 100);

    const float y = (float) s.slider.getHeight() / 2.0f;
    const float w = (float) s.slider.getWidth();
    r.host->down (s.slider, { w * 0.2f, y });
    EXPECT_FALSE (proc.morphOn.load()) << "a press alone is no drag";
    r.host->drag (s.slider, { w * 0.5f, y });
    EXPECT_TRUE (proc.morphOn.load()); // switched on with the drag's first position
    r.host->drag (s.slider, { w * 0.75f, y });
    r.host->up (s.slider, { w * 0.75f, y });
    // Two drag events still make a single begin and a single end, so a host sees one edit.
    EXPECT_EQ (gestures.begins (x), 1);
    EXPECT_EQ (gestures.ends (x), 1);
    EXPECT_NEAR (r.value (x), s.slider.getValue(), 1e-6);
    // The bound is loose on purpose: how a position at 75% of the width maps to a value is the
    // slider's own business.
    EXPECT_GT (r.value (x), 0.6f);

    // Without Auto the slider shows the stored X, not the engine's glide.
    proc.engine.publishedMorph[4].store (0.1f);
    r.ctx.refresh();
    EXPECT_NEAR (s.slider.getValue(), r.value (x), 1e-6);

    // Auto: switched on by its button, then the slider follows the live X...
    s.autoButton.triggerClick();
    // JUCE delivers triggerClick through the message queue, so the parameter doesn't change until
    // the pending messages have run.
    test::drainPending();
    EXPECT_GT (r.value (global ("morphAuto")), 0.5f);
    r.ctx.refresh();
    EXPECT_TRUE (s.autoButton.getToggleState());
    // The 0.1 was published before Auto was switched on; the slider ignored it then and takes it
    // over now.
    EXPECT_NEAR (s.slider.getValue(), 0.1, 1e-6);
    // ... except while the mouse holds it.
    r.host->down (s.slider, { w * 0.9f, y });
    // Read after the press, because pressing may itself move the slider; only later changes count.
    const double held = s.slider.getValue();
    proc.engine.publishedMorph[4].store (0.3f);
    r.ctx.refresh();
    EXPECT_EQ (s.slider.getValue(), held);
    r.host->up (s.slider, { w * 0.9f, y });
    // Releasing the mouse lifts the hold, and this refresh then brings in the 0.3 that arrived
    // meanwhile.
    r.ctx.refresh();
    EXPECT_NEAR (s.slider.getValue(), 0.3, 1e-6);
}

TEST (MorphStrip, OnlyARealDragSwitchesMorphOnAndADoubleClickOnlySetsXToTheMiddle)
{
    Rig<MorphStrip> r ({ 10, 10, 1000, 96 });
    auto& s = *r.comp;
    auto& proc = r.proc;
    test::GestureCounter gestures (proc);
    const int x = global ("morphX");
    ASSERT_GT (s.slider.getWidth(), 100);
    // These two pin down the start state. Without them, "stays off" and "stays at 0" below could
    // pass or fail for the wrong reason.
    ASSERT_FALSE (proc.morphOn.load());
    ASSERT_EQ (r.value (x), 0.0f);
    const float y = (float) s.slider.getHeight() / 2.0f;
    const float w = (float) s.slider.getWidth();

    // A click without movement: morph mode stays off and X stays where it was.
    r.host->click (s.slider, { w * 0.8f, y });
    // The refresh comes first, so the slider is compared after it has had the chance to return to
    // the stored X.
    r.ctx.refresh();
    EXPECT_FALSE (proc.morphOn.load());
    EXPECT_EQ (r.value (x), 0.0f);
    EXPECT_EQ (s.slider.getValue(), 0.0);
    EXPECT_EQ (gestures.begins (x), 0);

    // A press that moves less than JUCE's drag threshold (4 pixels) and is held long (the host's
    // events are 700 ms apart, past JUCE's long-press time) is still a click.
    r.host->down (s.slider, { w * 0.3f, y });
    r.host->drag (s.slider, { w * 0.3f + 3.0f, y });
    r.host->up (s.slider, { w * 0.3f + 3.0f, y });
    r.ctx.refresh();
    EXPECT_FALSE (proc.morphOn.load());
    EXPECT_EQ (r.value (x), 0.0f);
    EXPECT_EQ (gestures.begins (x), 0);

    // A double-click sets X to 0.5 and nothing else: morph mode stays off.
    r.host->doubleClick (s.slider, { w * 0.8f, y });
    r.ctx.refresh();
    EXPECT_FALSE (proc.morphOn.load());
    // The click was at 80% of the width, so 0.5 shows that the position plays no part.
    EXPECT_NEAR (r.value (x), 0.5f, 1e-6);
    EXPECT_NEAR (s.slider.getValue(), 0.5, 1e-6);
    EXPECT_EQ (gestures.begins (x), gestures.ends (x)) << "the reset is a whole gesture";
    EXPECT_EQ (s.statusText(), "Off");

    // A drag past the threshold switches morph mode on and moves X with the mouse.
    const int begins = gestures.begins (x);
    r.host->down (s.slider, { w * 0.5f, y });
    EXPECT_FALSE (proc.morphOn.load());
    // 6 pixels is past the threshold of 4, so this first move already switches morph mode on.
    r.host->drag (s.slider, { w * 0.5f + 6.0f, y });
    EXPECT_TRUE (proc.morphOn.load());
    r.host->drag (s.slider, { w * 0.9f, y });
    r.host->up (s.slider, { w * 0.9f, y });
    // Counted from the value taken before the press, since the double-click above may have made
    // gestures of its own.
    EXPECT_EQ (gestures.begins (x), begins + 1);
    EXPECT_EQ (gestures.ends (x), gestures.begins (x));
    EXPECT_GT (r.value (x), 0.8f);
    EXPECT_NEAR (r.value (x), s.slider.getValue(), 1e-6);

    // With morph mode off again, a double-click leaves it off.
    proc.setMorphMode (false);
    // X was above 0.8 from the drag, so this double-click really has to move it back to the
    // middle.
    r.host->doubleClick (s.slider, { w * 0.1f, y });
    EXPECT_FALSE (proc.morphOn.load());
    EXPECT_NEAR (r.value (x), 0.5f, 1e-6);
}

TEST (MorphStrip, SlotsShowCornersBrowseStepAndOfferTheirMenu)
{
    test::CleanHome home; // no other synthesizer's presets
    Rig<MorphStrip> r ({ 10, 10, 1000, 96 });
    auto& s = *r.comp;
    auto& proc = r.proc;
    auto& a = s.slotA;
    EXPECT_EQ (a.shownText(), "Drop or load a preset");

    // The menu: Clear is greyed out while empty.
    r.host->down (a, { 40.0f, 10.0f }, juce::ModifierKeys::rightButtonModifier);
    r.host->up (a, { 40.0f, 10.0f }, juce::ModifierKeys::rightButtonModifier);
    auto rows = r.openRows();
    ASSERT_EQ (rows.size(), 3u);
    EXPECT_EQ (rows[0].text, "Load preset...");
    EXPECT_EQ (rows[1].text, "Capture current sound");
    EXPECT_EQ (rows[2].text, "Clear");
    EXPECT_FALSE (rows[2].enabled);
    // Two presses of the down key, then return: the second selectable row.
    r.answerMenu (2); // Capture current sound
    EXPECT_TRUE (proc.getMorphCorners()[0].loaded);
    r.ctx.refresh();
    EXPECT_EQ (a.shownText(), proc.getMorphCorners()[0].name);
    a.showMenu();
    EXPECT_TRUE (r.openRows()[2].enabled);
    // The menu has to go before the next click, or its overlay would still cover the slot.
    dismissAll (&r.root);

    // A left click browses; a captured corner has no source, so prev/next browse too.
    r.host->click (a, { 40.0f, 10.0f });
    EXPECT_EQ (r.dialogs, 1);
    EXPECT_EQ (r.dialogTitle, "Load preset into A");
    EXPECT_EQ (r.dialogStart, juce::File()); // no Serum 2 presets here: the dialog's own start
    // No file is behind a captured sound, so there is no folder to step through and the button
    // opens a second dialog.
    r.host->click (a.next, { 5.0f, 5.0f });
    EXPECT_EQ (r.dialogs, 2);

    // A failed load shows the loader's error and leaves the corner alone.
    const auto bad = r.folder.getChildFile ("elsewhere/Broken.nemrapreset");
    // The broken file gets a folder of its own. Next to the presets made below it would be a third
    // match, and stepping on from "Second" would reach "Broken" instead of "First".
    bad.getParentDirectory().createDirectory();
    bad.replaceWithText ("garbage");
    s.slotB.browse();
    EXPECT_EQ (r.dialogTitle, "Load preset into B");
    r.answer (bad);
    const auto [title, text] = r.message();
    EXPECT_EQ (title, "Could not load preset");
    EXPECT_TRUE (text.isNotEmpty());
    // The processor is asked directly, so this doesn't depend on what the slot shows.
    EXPECT_FALSE (proc.getMorphCorners()[1].loaded);
    dismissAll (&r.root);

    // A loaded corner steps through its folder, wrapping, and browses from there.
    const auto first = r.preset ("First.nemrapreset"), second = r.preset ("Second.nemrapreset");
    // Answers the same dialog a second time: no launch has replaced its callback since the failed
    // load.
    r.answer (first);
    r.ctx.refresh();
    EXPECT_EQ (s.slotB.shownText(), "First");
    s.slotB.step (1);
    r.ctx.refresh();
    EXPECT_EQ (s.slotB.shownText(), "Second");
    // "Second" is the last match in the folder, so one step further wraps round to "First".
    s.slotB.step (1);
    r.ctx.refresh();
    EXPECT_EQ (s.slotB.shownText(), "First");
    s.slotB.browse();
    EXPECT_EQ (r.dialogStart, r.folder);
    // One launch from the click, one from the next button and two from browse(); the steps opened
    // none.
    EXPECT_EQ (r.dialogs, 4);
    (void) second;
}

TEST (MorphStrip, SlotsTakeOneDroppedPresetFile)
{
    Rig<MorphStrip> r ({ 10, 10, 1000, 96 });
    auto& slot = r.comp->slotB;
    struct Case
    {
        juce::StringArray files;
        bool wanted;
    };
    // Wanted means exactly one file with a preset extension in either case. Only names are judged
    // here, as none of these paths has to exist.
    const Case cases[] = {
        { { "/p/Bass.nemrapreset" }, true },
        { { "/p/Lead.SerumPreset" }, true },
        { { "/p/Old.FXP" }, true },
        { { "/p/a.nemrapreset", "/p/b.nemrapreset" }, false },
        { { "/p/loop.wav" }, false },
        { {}, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (slot.isInterestedInFileDrag (c.files), c.wanted) << c.files.joinIntoString (";");

    const auto file = r.preset ("Dropped.nemrapreset");
    // Enter and drop follow each other as in a real drag, before the corner is read.
    slot.fileDragEnter ({ file.getFullPathName() }, 5, 5);
    slot.filesDropped ({ file.getFullPathName() }, 5, 5);
    EXPECT_EQ (r.proc.getMorphCorners()[1].name, "Dropped");

    // The loader refuses .fxp: its error shows.
    const auto fxp = r.folder.getChildFile ("Old.fxp");
    // The drag accepts this extension but the load fails, so the refusal has to come as a message,
    // with the corner keeping its earlier sound.
    fxp.replaceWithText ("CcnK");
    slot.filesDropped ({ fxp.getFullPathName() }, 5, 5);
    EXPECT_EQ (r.message().first, "Could not load preset");
    EXPECT_EQ (r.proc.getMorphCorners()[1].name, "Dropped");
}

TEST (MorphStrip, CornerPathsFromOutsideCountOnlyWhenAbsolute)
{
    // The functions under test take only the processor, so no component or desktop host is needed.
    test::PanelRig r;
    const auto folder = test::makeTempFolder ("nemra-corner-source");
    const auto file = folder.getChildFile ("Kept.nemrapreset");
    // The content doesn't matter, because the file is only looked up and never loaded.
    file.replaceWithText ("x");
    // Only the first source is usable. The others are a bare name, a home shortcut, a drive path
    // to no existing file, and a folder, which is absolute but not a file.
    const std::pair<juce::String, juce::File> cases[] = { { file.getFullPathName(), file },
                                                           { "Kept.nemrapreset", {} },
                                                           { "~/Kept.nemrapreset", {} },
                                                           { "C:\\Presets\\Kept.nemrapreset", {} },
                                                           { folder.getFullPathName(), {} } };
    for (const auto& [source, expected] : cases)
    {
        SCOPED_TRACE (source);
        // The source path as a preset or the host's state carries it.
        MorphSet set;
        set.corners[0].loaded = true;
        set.corners[0].patch = r.proc.getPatch();
        set.corners[0].name = "Kept";
        set.corners[0].source = source;
        r.proc.restoreMorphState (writeMorphSet (set));
        // The source survives the round trip unchanged even when it is unusable; the filtering
        // happens when it is turned into a file.
        ASSERT_EQ (r.proc.getMorphCorners()[0].source, source);
        EXPECT_EQ (morphCornerSourceFile (r.proc, 0), expected);
        // Browsing starts in the file's folder, else (nothing usable) not there.
        EXPECT_EQ (morphCornerBrowseFolder (r.proc, 0) == folder, expected != juce::File());
    }
    folder.deleteRecursively();
}

//==============================================================================
TEST (ToolsPanel, MenuShowsAmountPartsAndTheStackStates)
{
    Rig<ToolsPanel> r ({ 10, 10, 280, 96 });
    auto& t = *r.comp;
    const auto menu = t.buildMenu();
    const auto top = test::menuRows (menu);
    // Rows that open a submenu and separators carry id 0, since they give no result of their own.
    const std::vector<test::MenuRow> expected = { { 0, "Amount", false }, { 0, "What changes", false }, { 0, "-", false },
                                                  { 40, "Breed corners A and D", false },
                                                  { 41, "Unlock all parameters", false }, { 0, "-", false },
                                                  { 42, "Undo", false }, { 43, "Redo", false } };
    EXPECT_EQ (top, expected);
    // MenuRow leaves out the enabled state, so the full rows are read here. Separators count in
    // the index, which puts Undo at 6 and Redo at 7.
    const auto rows = rowsFromMenu (menu);
    EXPECT_FALSE (rows[6].enabled);
    EXPECT_FALSE (rows[7].enabled);

    // The tick marks the default amount, 30%.
    const std::vector<test::MenuRow> amounts = { { 10, "10%", false }, { 11, "20%", false }, { 12, "30%", true },
                                                 { 13, "50%", false }, { 14, "75%", false } };
    EXPECT_EQ (test::menuRows (*rows[0].subMenu), amounts);
    const std::vector<test::MenuRow> parts = { { 20, "Oscillators", true }, { 21, "Filters", true }, { 22, "Envelopes", true },
                                               { 23, "LFOs", true }, { 24, "Effects", true }, { 25, "Routing", true },
                                               { 26, "Macros", false }, { 0, "-", false },
                                               { 30, "Change choices too (warps, filter types, routes)", false } };
    EXPECT_EQ (test::menuRows (*rows[1].subMenu), parts);

    // The choices change the options; the next menu shows them, and Undo once there is a step.
    t.handleMenuResult (14);
    t.handleMenuResult (20);
    t.handleMenuResult (30);
    EXPECT_FLOAT_EQ (t.options.amount, 0.75f);
    EXPECT_FALSE (t.options.oscillators);
    EXPECT_TRUE (t.options.structure);
    // Makes the one undo step that the rest of the test relies on.
    r.proc.randomize (-1);
    const auto again = rowsFromMenu (t.buildMenu());
    EXPECT_TRUE (again[6].enabled);
    // Row 4 of the submenu is 75%, chosen above with id 14.
    EXPECT_TRUE (test::menuRows (*again[0].subMenu)[4].ticked);

    // The "more" button opens it through the overlay, and a choice there is applied.
    r.host->click (t.moreButton, { 14.0f, 14.0f });
    ASSERT_FALSE (r.openRows().empty());
    // Separators are skipped when counting: Amount, What changes, Breed, Unlock, Undo makes five.
    r.answerMenu (5); // Undo
    // There was a single step, so undoing it empties the stack.
    EXPECT_FALSE (r.proc.canUndo());
}

TEST (ToolsPanel, CaptureFillsTheFirstFreeCornerElseB)
{
    struct Case
    {
        std::vector<int> loaded;
        int target;
    };
    // Corners are tried from 0 upwards: with 0 and 2 loaded the target is 1. When all four are
    // full, corner 1 (B) is overwritten.
    const Case cases[] = { { {}, 0 }, { { 0, 2 }, 1 }, { { 0, 1 }, 2 }, { { 0, 1, 2, 3 }, 1 } };
    for (const auto& c : cases)
    {
        Rig<ToolsPanel> r ({ 10, 10, 280, 96 });
        for (int i : c.loaded)
        {
            auto p = r.proc.getPatch();
            p.name = "Corner " + juce::String (i);
            r.proc.setCorner (i, p);
        }
        // The current sound gets a name of its own, so a captured corner can be told from the
        // "Corner n" ones.
        r.proc.loadPatch ([&] { auto p = r.proc.getPatch(); p.name = "Captured"; return p; }(), false);
        r.host->click (r.comp->captureButton, { 24.0f, 18.0f });
        const auto corners = r.proc.getMorphCorners();
        for (int i = 0; i < 4; ++i)
            if (i != c.target)
            {
                EXPECT_EQ (corners[(size_t) i].loaded, std::find (c.loaded.begin(), c.loaded.end(), i) != c.loaded.end());
            }
        EXPECT_TRUE (corners[(size_t) c.target].loaded) << "target " << c.target;
        // This matters when all corners are full: corner 1 was loaded beforehand, so only its
        // changed name proves the capture.
        EXPECT_NE (corners[(size_t) c.target].name, "Corner " + juce::String (c.target));
    }
}

TEST (ToolsPanel, ClicksPassThePanelOptionsWithACountedSeed)
{
    // Seeds: the counter moves each Variations and Mutate click, not Breed.
    {
        Rig<ToolsPanel> r ({ 10, 10, 280, 96 });
        auto& t = *r.comp;
        // A fixed clock makes the seed predictable.
        t.milliseconds = [] { return 5000u; };
        // The seed is the time minus the counter times the constant, in 32-bit arithmetic that
        // wraps. The counter starts at 1, so 5000 - 1640531535 becomes 2654440761.
        EXPECT_EQ (t.optionsAt (5000).seed, 5000u - 1640531535u);
        t.handleMenuResult (40);
        EXPECT_EQ (t.options.seed, 1u);
        t.variations();
        // The counter is now 2: 5000 - 3281063070 wraps to 1013909226.
        EXPECT_EQ (t.optionsAt (5000).seed, (std::uint32_t) (5000u - 2u * 1640531535u));
        t.mutate();
        EXPECT_EQ (t.options.seed, 3u);
    }

    // What the processor gets: the same result as a direct call with the panel's options.
    for (const bool variations : { false, true })
    {
        Rig<ToolsPanel> r ({ 10, 10, 280, 96 });
        auto& t = *r.comp;
        t.milliseconds = [] { return 777u; };
        t.handleMenuResult (13); // 50%
        t.handleMenuResult (21); // no filters
        t.handleMenuResult (26); // macros
        // Starts from the defaults and changes only what the three menu choices changed. The seed
        // uses counter value 1, so the click must take the seed before it moves the counter.
        MutationOptions expected;
        expected.amount = 0.5f;
        expected.filters = false;
        expected.macros = true;
        expected.seed = 777u - 1640531535u;

        // A fresh processor starts from the same sound as the rig's, so equal options and an equal
        // seed must lead to equal results.
        NemraProcessor direct;
        if (variations)
        {
            r.host->click (t.variationsButton, { 24.0f, 18.0f });
            direct.generateVariations (expected);
            EXPECT_TRUE (r.proc.morphOn.load());
        }
        else
        {
            r.host->click (t.mutateButton, { 24.0f, 18.0f });
            direct.mutateCurrent (expected);
        }
        EXPECT_EQ (r.proc.getPatch().values, direct.getPatch().values);
        if (variations)
        {
            EXPECT_TRUE (r.proc.getMorphCorners()[3].loaded);
            // The encoded state covers the morph corners, which a comparison of the current patch
            // alone would miss.
            EXPECT_EQ (r.proc.encodeMorphState(), direct.encodeMorphState());
        }
        else
        {
            // Rules out that both processors match merely because neither of them changed.
            EXPECT_NE (r.proc.getPatch().values, NemraProcessor().getPatch().values);
        }
    }
}

} // namespace outEditorTests

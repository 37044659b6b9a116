/*
 * Checks the morph page against a real processor: the XY pad, the four corner cards and the
 * controls for mutation, locks and undo. Simulated mouse events and file drops change the
 * processor, and the tests read the result there or in the page's own widgets. Changes in the
 * processor reach the widgets through UiContext::refresh, so a test calls it between an action and
 * a check of a label or button. Presets are real files in a temporary folder that goes away with
 * its fixture.
 */
#include "GuiTestSupport.h"
#include "TestSupport.h"
#include "gui/lab/MorphPage.h"
#include "gui/sound/PageFiles.h"
#include "model/PresetFile.h"
#include "plugin/NemraProcessor.h"

#include <gtest/gtest.h>

#include <set>

namespace morphPageTests
{

using namespace nemra;
using namespace nemra::gui;

namespace
{

// Looks up the index that the parameter store uses: "morphX" is found as "global.morphX".
int globalParam (const char* id)
{
    return paramRegistry().indexOf (std::string ("global.") + id);
}

/** A folder of native presets named as given. */
struct PresetFolder
{
    // Writes one init patch per name into the subfolder, so the presets differ in name and not in
    // sound. files keeps the order given here, while stepping through a folder follows the sorted
    // names.
    explicit PresetFolder (std::initializer_list<const char*> names, const char* sub = "Pads")
    {
        folder = root.getChildFile (sub);
        folder.createDirectory();
        for (const char* n : names)
        {
            auto patch = makeInitPatch();
            patch.name = n;
            const auto file = folder.getChildFile (juce::String (n) + ".nemrapreset");
            // EXPECT is used because googletest's ASSERT macros contain a return statement that
            // does not compile in a constructor.
            EXPECT_TRUE (writePresetFile (patch, file));
            files.add (file.getFullPathName());
        }
    }
    // Deletes the files, so a test declares this before the rig that loads from it and the rig
    // goes first.
    ~PresetFolder() { root.deleteRecursively(); }

    juce::File root = test::makeTempFolder ("nemra-morph");
    juce::File folder;
    juce::StringArray files;
};

/** The morph page at its size in the Lab on the desktop. */
struct MorphRig
{
    // The last refresh brings the page up to the processor's state before a test looks at it.
    MorphRig()
    {
        page = std::make_unique<MorphPage> (ui);
        page->setSize (1348, 812);
        host = std::make_unique<test::DesktopHost> (*page);
        ui.refresh();
    }
    // The host refers to the page, so it is released first. ui and proc are members and outlive
    // both.
    ~MorphRig()
    {
        host.reset();
        page.reset();
    }

    // The names of the corners in index order, with "-" for an empty one, so that a whole set can
    // be compared at once.
    std::array<juce::String, 4> cornerNames() const
    {
        std::array<juce::String, 4> names;
        const auto corners = proc.getMorphCorners();
        for (size_t i = 0; i < 4; ++i)
            names[i] = corners[i].loaded ? corners[i].name : juce::String ("-");
        return names;
    }

    NemraProcessor proc;
    UiContext ui { proc };
    std::unique_ptr<MorphPage> page;
    std::unique_ptr<test::DesktopHost> host;
};

// In the component's own coordinates, which is how the host expects its points.
juce::Point<float> centreOf (juce::Component& c)
{
    return c.getLocalBounds().toFloat().getCentre();
}

} // namespace

// One press, two drags and a release, followed by a double click, with the host gestures counted
// along the way.
TEST (MorphPad, PressDragAndDoubleClickWriteThePosition)
{
    MorphRig rig;
    auto& pad = rig.page->pad;
    test::GestureCounter gestures (rig.proc);
    const int x = globalParam ("morphX"), y = globalParam ("morphY");
    const auto inner = pad.innerSquare();
    ASSERT_GT (inner.getWidth(), 100.0f);

    // Both parameters start at 0, which is also where the press below puts them. Moving them away
    // first makes sure that the press did it.
    rig.proc.setMorphXY (0.7f, 0.7f, false, false);
    // The top left of the inner square is position 0, 0.
    rig.host->down (pad, inner.getTopLeft());
    EXPECT_TRUE (rig.proc.morphOn.load()) << "a press switches morph on";
    EXPECT_FLOAT_EQ (rig.proc.store.value (x), 0.0f);
    EXPECT_FLOAT_EQ (rig.proc.store.value (y), 0.0f);
    // Far outside the pad, so both values stop at 1.
    rig.host->drag (pad, { 5000.0f, 5000.0f });
    EXPECT_FLOAT_EQ (rig.proc.store.value (x), 1.0f);
    EXPECT_FLOAT_EQ (rig.proc.store.value (y), 1.0f);
    // The axes are limited separately: x stops at 0 while y still follows the pointer to the
    // middle.
    rig.host->drag (pad, { -500.0f, inner.getCentreY() });
    rig.host->up (pad, { -500.0f, inner.getCentreY() });
    EXPECT_FLOAT_EQ (rig.proc.store.value (x), 0.0f);
    EXPECT_NEAR (rig.proc.store.value (y), 0.5f, 0.01f);
    EXPECT_EQ (gestures.begins (x), 1);
    EXPECT_EQ (gestures.ends (x), 1) << "the whole drag is one host gesture";

    // Near the top left, where a plain press would give values close to 0. The double click has to
    // end at the centre instead.
    rig.host->doubleClick (pad, inner.getTopLeft() + juce::Point<float> (10.0f, 10.0f));
    EXPECT_FLOAT_EQ (rig.proc.store.value (x), 0.5f);
    EXPECT_FLOAT_EQ (rig.proc.store.value (y), 0.5f);
    EXPECT_TRUE (rig.proc.morphOn.load());
}

TEST (MorphPad, ARightPressDoesNothing)
{
    MorphRig rig;
    auto& pad = rig.page->pad;
    // At the centre an accepted press would write 0.5, which differs from the untouched 0 checked
    // below.
    const auto p = pad.innerSquare().getCentre();
    rig.host->down (pad, p, juce::ModifierKeys::rightButtonModifier);
    rig.host->up (pad, p, juce::ModifierKeys::rightButtonModifier);
    EXPECT_FALSE (rig.proc.morphOn.load());
    EXPECT_FLOAT_EQ (rig.proc.store.value (globalParam ("morphX")), 0.0f);
    EXPECT_FALSE (rig.proc.canUndo());
}

// Files fill the corners in index order, beginning with the corner of the quadrant they are
// dropped on and going on at 0 after 3.
TEST (MorphPad, DroppedPresetsFillCornersFromTheQuadrant)
{
    PresetFolder presets { "P1", "P2", "P3", "P4", "P5" };
    {
        MorphRig rig;
        auto& pad = rig.page->pad;
        const auto inner = pad.innerSquare();
        juce::StringArray three { presets.files[0], presets.files[1], presets.files[2] };
        EXPECT_TRUE (pad.isInterestedInFileDrag (three));
        // Near the top right, which is corner 1, so the three files go to 1, 2 and 3.
        pad.filesDropped (three, (int) inner.getRight() - 10, (int) inner.getY() + 10);
        const auto names = rig.cornerNames();
        EXPECT_EQ (names[1], "P1");
        EXPECT_EQ (names[2], "P2");
        EXPECT_EQ (names[3], "P3");
    }
    {
        MorphRig rig;
        auto& pad = rig.page->pad;
        const auto inner = pad.innerSquare();
        // Five files from corner 0: the first four fill 0 to 3, then the fifth comes round to 0
        // and replaces P1 with P5.
        pad.filesDropped (presets.files, (int) inner.getX() + 10, (int) inner.getY() + 10);
        const std::array<juce::String, 4> wanted { "P5", "P2", "P3", "P4" };
        EXPECT_EQ (rig.cornerNames(), wanted);

        // A text file among presets is taken; it fails silently in its corner.
        EXPECT_TRUE (pad.isInterestedInFileDrag ({ presets.files[0], "/tmp/notes.txt" }));
        // One usable file is enough for a list to be taken, and this list has none.
        EXPECT_FALSE (pad.isInterestedInFileDrag ({ "/tmp/a.vital" }));
        // P1 goes to corner 0 and the text file is tried in corner 1, which keeps P2 when the load
        // fails.
        pad.filesDropped ({ presets.files[0], "/tmp/notes.txt" }, (int) inner.getX() + 10, (int) inner.getY() + 10);
        const std::array<juce::String, 4> after { "P1", "P2", "P3", "P4" };
        EXPECT_EQ (rig.cornerNames(), after);
    }
}

// While the position moves, a refresh adds a point up to the limit. At rest a refresh takes one
// away until a single point is left.
TEST (MorphPad, TrailIsBoundedAndShrinksAtRest)
{
    MorphRig rig;
    auto& pad = rig.page->pad;
    // Sixty different positions, enough to fill the trail and then push against its limit.
    for (int i = 0; i < 60; ++i)
    {
        rig.proc.setMorphXY ((float) i / 60.0f, 0.3f, false, false);
        pad.refresh();
        ASSERT_LE (pad.trail.size(), MorphPad::kMaxTrail);
    }
    EXPECT_EQ (pad.trail.size(), MorphPad::kMaxTrail);
    // left is unsigned, but the loop ends when it reaches 0 and does not count below that.
    for (size_t left = MorphPad::kMaxTrail - 1; left >= 1; --left)
    {
        pad.refresh();
        ASSERT_EQ (pad.trail.size(), left);
    }
    pad.refresh();
    EXPECT_EQ (pad.trail.size(), 1u) << "one point stays";
}

TEST (MorphPad, BlendColourMixesLoadedCornersByWeight)
{
    const std::array<bool, 4> all { true, true, true, true };
    EXPECT_EQ (blendCornerColour ({ 1.0f, 0.0f, 0.0f, 0.0f }, all), morphCornerColour (0));
    // With no weight at all there is nothing to mix, so the accent colour is used.
    EXPECT_EQ (blendCornerColour ({ 0.0f, 0.0f, 0.0f, 0.0f }, all), Palette::accent);
    EXPECT_EQ (blendCornerColour ({ 0.0f, 1.0f, 0.0f, 0.0f }, { true, false, true, true }), Palette::accent)
        << "an empty corner weighs nothing";
    // Equal weights give the average of the two colours. The tolerance covers juce::Colour's 8
    // bits per channel, a step of about 0.004.
    const auto half = blendCornerColour ({ 0.5f, 0.5f, 0.0f, 0.0f }, all);
    EXPECT_NEAR (half.getFloatRed(), 0.5f * (morphCornerColour (0).getFloatRed() + morphCornerColour (1).getFloatRed()), 0.01f);
}

// The processor holds the mode and the toggle displays it: a click changes the processor, and the
// button follows at the next refresh.
TEST (MorphPage, MorphToggleShowsTheMode)
{
    MorphRig rig;
    auto& page = *rig.page;
    // The first label is neither of the two used later, which appear once the mode has changed.
    EXPECT_EQ (page.morphToggle.getButtonText(), "MORPH");
    rig.host->click (page.morphToggle, centreOf (page.morphToggle));
    EXPECT_TRUE (rig.proc.morphOn.load());
    rig.ui.refresh();
    EXPECT_EQ (page.morphToggle.getButtonText(), "Morph on");
    EXPECT_TRUE (page.morphToggle.getToggleState());
    rig.host->click (page.morphToggle, centreOf (page.morphToggle));
    EXPECT_TRUE (page.morphToggle.getToggleState()) << "a click does not flip the toggle by itself";
    rig.ui.refresh();
    EXPECT_FALSE (rig.proc.morphOn.load());
    EXPECT_EQ (page.morphToggle.getButtonText(), "Morph off");

    // A click in the pad section's header row switches it too.
    rig.host->click (page, { (float) page.padArea.getCentreX(), (float) page.padArea.getY() + 16.0f });
    EXPECT_TRUE (rig.proc.morphOn.load());
}

TEST (MorphPage, MutatePressesWithinOneMillisecondUseThreeSeeds)
{
    MorphRig rig;
    auto& page = *rig.page;
    // A fixed clock makes all presses fall in the same millisecond, so the seeds can differ by the
    // counter alone.
    page.clock = [] { return 5000u; };
    std::set<std::uint32_t> seeds;
    for (int i = 0; i < 3; ++i)
    {
        // Read just before the press, while the counter still has the value that the press will
        // use.
        seeds.insert (page.makeMutationOptions().seed);
        rig.host->click (page.mutateButton, centreOf (page.mutateButton));
    }
    EXPECT_EQ (seeds.size(), 3u);
    EXPECT_EQ (page.seedCounter, 4);
    EXPECT_EQ (rig.proc.getUndoDepth(), 3);

    // Options follow the controls; the seed wraps in 32 bits.
    page.amountSlider.setValue (55.0);
    // No notification is sent, so the options must be read from the toggles at the moment they are
    // made. Toggle 0 stands for the oscillators and toggle 7 for the structure.
    page.scopeToggles[0].setToggleState (false, juce::dontSendNotification);
    page.scopeToggles[7].setToggleState (true, juce::dontSendNotification);
    page.clock = [] { return 0u; };
    const auto o = page.makeMutationOptions();
    EXPECT_FLOAT_EQ (o.amount, 0.55f);
    EXPECT_FALSE (o.oscillators);
    EXPECT_TRUE (o.filters && o.envelopes && o.lfos && o.effects && o.modulation);
    EXPECT_FALSE (o.macros);
    EXPECT_TRUE (o.structure);
    // With the clock at 0 the counter, now 4, decides the seed: 4 * 1640531535 = 6562126140 wraps
    // to 2267158844, and 0 minus that wraps to 2027808452. Unsigned arithmetic makes both wraps
    // well defined.
    EXPECT_EQ (o.seed, 0u - 4u * 1640531535u);
}

// Follows corner A through capture and clear, and corner B through load, step and drop.
TEST (MorphPage, CornerCardsShowTheirCorners)
{
    PresetFolder presets { "Warm", "Bright", "Dark" };
    MorphRig rig;
    auto& page = *rig.page;
    auto& a = *page.cards[0];
    auto& b = *page.cards[1];
    EXPECT_EQ (a.nameText(), "Empty");
    EXPECT_EQ (a.sourceText(), "Drop or click");
    EXPECT_FALSE (a.clearButton.isEnabled());

    rig.host->click (a.captureButton, centreOf (a.captureButton));
    juce::String error;
    ASSERT_TRUE (rig.proc.loadCorner (1, juce::File (presets.files[0]), error)) << error;
    // x = 1, y = 0 is exactly corner 1, so card B should carry all the weight.
    rig.proc.setMorphXY (1.0f, 0.0f, false, false);
    rig.ui.refresh();
    EXPECT_TRUE (a.used);
    EXPECT_EQ (a.sourceText(), "Captured sound");
    EXPECT_TRUE (a.clearButton.isEnabled());
    EXPECT_EQ (b.nameText(), "Warm");
    // A loaded corner shows the name of the folder that its file lies in.
    EXPECT_EQ (b.sourceText(), "Pads");
    EXPECT_TRUE (rig.proc.morphOn.load()) << "the second corner switched morph on";
    EXPECT_NEAR (b.weight, 1.0f, 0.01f);

    // Folder order is Bright, Dark, Warm: "next" on the last wraps to the first.
    rig.host->click (b.nextButton, centreOf (b.nextButton));
    EXPECT_EQ (rig.proc.getMorphCorners()[1].name, "Bright");
    // Bright is first in the folder, so "previous" wraps back to Warm, the last.
    rig.host->click (b.prevButton, centreOf (b.prevButton));
    EXPECT_EQ (rig.proc.getMorphCorners()[1].name, "Warm");

    rig.proc.setMorphMode (false);
    rig.ui.refresh();
    EXPECT_EQ (b.weight, 0.0f) << "no weight while morph is off";

    rig.host->click (a.clearButton, centreOf (a.clearButton));
    rig.ui.refresh();
    EXPECT_EQ (a.nameText(), "Empty");
    EXPECT_FALSE (a.clearButton.isEnabled());

    EXPECT_TRUE (b.isInterestedInFileDrag ({ "/x/Lead.SerumPreset" }));
    // A card takes exactly one file, unlike the pad, which spreads several over the corners.
    EXPECT_TRUE (b.isInterestedInFileDrag ({ presets.files[1] }));
    EXPECT_FALSE (b.isInterestedInFileDrag ({ "/x/Lead.vital" }));
    EXPECT_FALSE (b.isInterestedInFileDrag ({ presets.files[1], presets.files[2] }));
    b.filesDropped ({ presets.files[2] }, 5, 5);
    EXPECT_EQ (rig.proc.getMorphCorners()[1].name, "Dark");
}

// A captured sound has no file and so no folder to step through, which is why "next" asks for a
// preset instead.
TEST (MorphPage, StepOnACapturedCornerOpensTheDialog)
{
    juce::String title;
    // Records the dialog's title and leaves the result callback unused, as if the dialog stayed
    // open.
    setFileDialogLauncher ([&] (const juce::String& t, const juce::File&, const juce::String&,
                                std::function<void (const juce::File&)>) -> std::unique_ptr<FileDialog>
                           {
                               title = t;
                               return std::make_unique<FileDialog>();
                           });
    {
        MorphRig rig;
        auto& c = *rig.page->cards[2];
        rig.host->click (c.captureButton, centreOf (c.captureButton));
        rig.host->click (c.nextButton, centreOf (c.nextButton));
        EXPECT_EQ (title, "Load preset into corner C");
    }
    // Takes the launcher away while title, which it refers to, still exists.
    setFileDialogLauncher ({});
}

TEST (MorphPage, LockedParametersAndUnlockAll)
{
    MorphRig rig;
    auto& page = *rig.page;
    EXPECT_FALSE (page.unlockButton.isEnabled());
    // One lock set by the user and one set by an edit: both count in the note, and Unlock all must
    // release both.
    rig.proc.store.setLockFlag (globalParam ("masterVol"), kParamLockedByUser);
    rig.proc.store.setLockFlag (5, kParamLockedByEdit);
    // The flags were written straight into the store, so the test raises the version itself to
    // tell the page that they changed.
    rig.proc.store.lockVersion.fetch_add (1);
    rig.ui.refresh();
    EXPECT_EQ (page.notesLabel.getText(), "2 locked parameters keep their own value. Unlock all releases them.");
    EXPECT_TRUE (page.unlockButton.isEnabled());

    rig.host->click (page.unlockButton, centreOf (page.unlockButton));
    rig.ui.refresh();
    EXPECT_EQ (page.notesLabel.getText(), "");
    EXPECT_FALSE (page.unlockButton.isEnabled());

    // A single lock, to check that the note switches to its singular wording.
    rig.proc.store.setLockFlag (5, kParamLockedByUser);
    rig.proc.store.lockVersion.fetch_add (1);
    rig.ui.refresh();
    EXPECT_EQ (page.notesLabel.getText(), "1 locked parameter keeps its own value. Unlock all releases it.");
}

TEST (MorphPage, UndoRedoAndVariations)
{
    MorphRig rig;
    auto& page = *rig.page;
    EXPECT_FALSE (page.undoButton.isEnabled());
    EXPECT_FALSE (page.redoButton.isEnabled());

    // One press fills all four corners and switches morph on, yet it counts as a single undo step.
    rig.host->click (page.variationsButton, centreOf (page.variationsButton));
    EXPECT_TRUE (rig.proc.morphOn.load());
    EXPECT_EQ (rig.proc.getUndoDepth(), 1);
    rig.ui.refresh();
    for (auto& card : page.cards)
        EXPECT_TRUE (card->used);
    EXPECT_TRUE (page.undoButton.isEnabled());

    // That step was the only one, so after it Undo has nothing left and Redo becomes available.
    rig.host->click (page.undoButton, centreOf (page.undoButton));
    rig.ui.refresh();
    EXPECT_FALSE (page.undoButton.isEnabled());
    EXPECT_TRUE (page.redoButton.isEnabled());
    rig.host->click (page.redoButton, centreOf (page.redoButton));
    rig.ui.refresh();
    EXPECT_TRUE (page.undoButton.isEnabled());
    EXPECT_FALSE (page.redoButton.isEnabled());
}

} // namespace morphPageTests

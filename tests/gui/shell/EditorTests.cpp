/*
 * Drives the whole editor against real processors and real files: window size, layout, shortcuts,
 * menus, presets, favourites, themes and saving for other synths. Menu results are mostly fed
 * straight to the handlers, and the timer is called by hand, so no test waits for a user or a
 * clock. A save for another synth starts on the message thread, runs on a thread of its own and
 * comes back as a message; HeldLaunches puts a stop between the first two so that tests can choose
 * what happens meanwhile. Thread launcher, editor factory, theme and folders are shared by the
 * process, so what a test replaces must be put back.
 */
#include "GuiTestSupport.h"
#include "ProcessState.h"
#include "TestSupport.h"
#include "convert/ConvertHelpers.h"
#include "convert/serum2/SerumExport.h"
#include "convert/serum2/SerumPresetFile.h"
#include "convert/vital/VitalExport.h"
#include "convert/vital/VitalImport.h"
#include "fx/FxFactory.h"
#include "gui/shell/NemraEditor.h"
#include "gui/shell/Overlays.h"
#include "model/ContentLocations.h"
#include "plugin/NemraProcessor.h"
#include "tools/LabTools.h"

#include <gtest/gtest.h>

namespace editorTests
{

using namespace nemra;
using namespace nemra::gui;

namespace
{

juce::File userFolder()
{
    return ContentLocations::instance().userFolder();
}

// Holds the window scale as a "scale=" line, which the editor reads when it opens and writes when
// a size is chosen.
juce::File settingsFile()
{
    return userFolder().getChildFile ("settings.txt");
}

// Reads the rows of the first open menu from the overlay components over the content; empty when
// none is open.
std::vector<Row> openMenuRows (juce::Component& root)
{
    for (auto* child : root.getChildren())
        if ((bool) child->getProperties()["nemraOverlay"])
            for (auto* c : child->getChildren())
                if (auto* panel = dynamic_cast<Panel*> (c))
                    return panel->rows;
    return {};
}

// The text must match exactly; nullptr means that the menu has no such row.
const Row* rowNamed (const std::vector<Row>& rows, const juce::String& text)
{
    for (const auto& r : rows)
        if (r.text == text)
            return &r;
    return nullptr;
}

// Creates the missing folders first, deep ones included, and hands the file back so that a test
// can write and name it in one expression.
juce::File writePreset (NemraProcessor& proc, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    proc.savePreset (file);
    return file;
}

/** Handles messages until the editor's save for another synth has shown its outcome. */
bool waitForExport (NemraEditor& editor)
{
    return test::pumpMessagesUntil ([&editor] { return ! editor.isExportRunning(); });
}

/** Keeps the work the editor hands to the thread launcher until a test runs it on a thread of its
    own, or refuses to start any. */
struct HeldLaunches
{
    HeldLaunches()
    {
        // The launcher is a static hook that takes the work and reports whether a thread was
        // started. Returning true here claims success while the work merely waits in bodies.
        JobRunner::launchThread = [this] (std::function<void()> body)
        {
            if (refuse)
                return false;
            bodies.push_back (std::move (body));
            return true;
        };
    }
    ~HeldLaunches() { JobRunner::launchThread = saved; }
    // Moves the work out, so a body can be released once. The emptied slot stays in the vector,
    // which keeps the indices of later saves stable.
    bool release (size_t i) { return juce::Thread::launch (std::move (bodies[i])); }

    // Initialised before the constructor body runs, so this is the launcher that was in place
    // before the replacement.
    std::function<bool (std::function<void()>)> saved = JobRunner::launchThread;
    std::vector<std::function<void()>> bodies; // dropped unrun ones let their jobs go
    bool refuse = false;
};

/** Opens editors through the processor, as a host does, so the processor knows its editor. */
struct EditorsThroughTheProcessor
{
    EditorsThroughTheProcessor()
    {
        NemraProcessor::editorFactory = [] (NemraProcessor& p) -> juce::AudioProcessorEditor* { return new NemraEditor (p); };
    }
    ~EditorsThroughTheProcessor() { NemraProcessor::editorFactory = saved; }
    // createEditorIfNeeded returns the editor the processor already has, if there is one, so the
    // previous editor must be gone before this is called again; two owners would otherwise delete
    // the same object.
    static std::unique_ptr<NemraEditor> open (NemraProcessor& proc)
    {
        return std::unique_ptr<NemraEditor> (dynamic_cast<NemraEditor*> (proc.createEditorIfNeeded()));
    }

    // As a member initialiser this reads the old factory before the constructor body overwrites
    // it.
    decltype (NemraProcessor::editorFactory) saved = NemraProcessor::editorFactory;
};

/** The titles of the message boxes over the editor. */
juce::StringArray messageTitles (NemraEditor& editor)
{
    juce::StringArray titles;
    for (auto* child : editor.getContent().getChildren())
        if ((bool) child->getProperties()["nemraOverlay"])
            titles.add (child->getTitle());
    return titles;
}

} // namespace

TEST (NemraEditor, WindowSizeComesFromTheSettingsFile)
{
    test::CleanHome home;
    struct Case
    {
        const char* text; // nullptr: no file
        int width, height;
    };
    // The full size is 1536 x 960 and the scale is held between 0.5 and 2: 3 gives 3072 x 1920 and
    // 0.1 gives 768 x 480. With no file it is 0.8, and 1228.8 is cut to 1228. The last "scale="
    // line wins, trailing letters are ignored as in "1.0x", and "abc" counts as 0, which is raised
    // to 0.5.
    const Case cases[] = {
        { nullptr, 1228, 768 },          { "scale=1.25", 1920, 1200 }, { "scale=3", 3072, 1920 },
        { "scale=0.1", 768, 480 },       { "scale=1\r\nscale=0.6\r\n", 921, 576 }, { "Scale=1.25\nscale=abc", 768, 480 },
        { "other=1\nscale=1.0x", 1536, 960 },
    };
    for (const auto& c : cases)
    {
        // Removes what the previous case wrote, which also sets up the case without a file.
        settingsFile().deleteFile();
        if (c.text != nullptr)
        {
            userFolder().createDirectory();
            settingsFile().replaceWithText (c.text);
        }
        NemraProcessor proc;
        NemraEditor editor (proc);
        EXPECT_EQ (editor.getWidth(), c.width) << (c.text != nullptr ? c.text : "(none)");
        EXPECT_EQ (editor.getHeight(), c.height) << (c.text != nullptr ? c.text : "(none)");
    }
}

TEST (NemraEditor, ResizesKeepTheAspectAndScaleTheContent)
{
    test::CleanHome home;
    NemraProcessor proc;
    NemraEditor editor (proc);
    auto* constrainer = editor.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1.6);

    juce::Rectangle<int> bounds (0, 0, 1000, 1000);
    // Asks for a square while stretching the bottom and right edges, as a corner drag would. Whole
    // pixels cannot always meet 1.6 exactly, hence the tolerance.
    constrainer->checkBounds (bounds, editor.getBounds(), {}, false, false, true, true);
    EXPECT_NEAR ((double) bounds.getWidth() / bounds.getHeight(), 1.6, 0.01);

    editor.setSize (2000, 1250);
    // The content keeps its 1536 x 960 layout at any window size and is scaled as a whole, here by
    // 2000 / 1536, so the other layout tests can use fixed coordinates.
    EXPECT_EQ (editor.getContent().getWidth(), 1536);
    EXPECT_EQ (editor.getContent().getHeight(), 960);
    EXPECT_EQ (editor.getContent().getTransform(), juce::AffineTransform::scale (2000.0f / 1536.0f));
}

TEST (NemraEditor, HeaderAndKeyboardRowLayout)
{
    test::CleanHome home;
    NemraProcessor proc;
    NemraEditor editor (proc);
    auto& c = editor.getContent();

    // The order matters beyond the looks: page numbers used elsewhere are positions in this list,
    // such as 5 for Lab and 6 for Global.
    EXPECT_EQ (c.tabs.names, juce::StringArray ({ "Sound", "Effects", "Modulation", "Arp", "Clip", "Lab", "Global" }));
    EXPECT_EQ (c.tabs.getBounds(), juce::Rectangle<int> (150, 14, c.tabs.totalWidth, 36));
    EXPECT_EQ (c.presetBar->getBounds(), juce::Rectangle<int> (c.tabs.getRight() + 32, 13, 360, 38));

    auto& bar = *c.presetBar;
    // The ranges leave out their end, so { 2, 36 } is 34 pixels wide, and the menu button ending
    // at 324 touches the favourite button starting there.
    const std::pair<juce::Component*, juce::Range<int>> spans[] = {
        { &bar.prev, { 2, 36 } }, { &bar.next, { 248, 282 } }, { &bar.menu, { 290, 324 } }, { &bar.favourite, { 324, 358 } } };
    for (const auto& [button, span] : spans)
        EXPECT_EQ (button->getBounds().getHorizontalRange(), span) << button->getName();
    EXPECT_EQ (bar.nameBox.getHorizontalRange(), juce::Range<int> (42, 242));

    // These are placed from the right edge: 1536 - 16 - 32 = 1488 for the settings, then 1488 - 16
    // - 44 = 1428 for the knob. The meter likewise ends at 1288, 16 before the freeze button.
    EXPECT_EQ (c.settingsButton.getBounds(), juce::Rectangle<int> (1488, 16, 32, 32));
    EXPECT_EQ (c.outKnob.getBounds(), juce::Rectangle<int> (1428, 10, 44, 44));
    EXPECT_EQ (c.freezeButton.getBounds(), juce::Rectangle<int> (1304, 16, 76, 32));
    EXPECT_EQ (c.meter.getBounds(), juce::Rectangle<int> (1176, 20, 112, 24));
    EXPECT_EQ (c.redoButton.getBounds(), juce::Rectangle<int> (1130, 17, 30, 30));
    EXPECT_EQ (c.undoButton.getBounds(), juce::Rectangle<int> (1096, 17, 30, 30));
    EXPECT_EQ (c.soundPage->getBounds(), juce::Rectangle<int> (0, 64, 1536, 812));
    // The row starts 8 below the page, which ends at 64 + 812 = 876. The lower octave button ends
    // at 932 + 20 = 952, level with the bottom of the keys.
    EXPECT_EQ (c.keyboard.getBounds(), juce::Rectangle<int> (416, 884, 1056, 68));
    EXPECT_EQ (c.octaveUpButton.getBounds(), juce::Rectangle<int> (1484, 884, 36, 20));
    EXPECT_EQ (c.octaveDownButton.getBounds(), juce::Rectangle<int> (1484, 932, 36, 20));
    EXPECT_EQ (c.arpSwitch.getBounds(), juce::Rectangle<int> (104, 890, 84, 24));

    // Pairs the short label with the source number the chip must carry; the numbers do not follow
    // the order on screen, so a swapped pair would otherwise go unnoticed.
    const std::tuple<const char*, int> chips[] = { { "Vel", 15 }, { "Note", 16 }, { "Wheel", 18 }, { "Press", 20 },
                                                   { "Bend", 19 }, { "Rand", 38 }, { "Alt", 41 }, { "Lift", 17 } };
    ASSERT_EQ (c.chips.size(), 8u);
    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ (c.chips[i]->label, juce::String (std::get<0> (chips[i])));
        EXPECT_EQ ((int) c.chips[i]->source, std::get<1> (chips[i]));
        EXPECT_TRUE (c.chips[i]->getTooltip().endsWith (". Drag onto a knob to modulate it.")) << c.chips[i]->getTooltip();
        // Four chips to a row, 50 apart across and 32 apart down: chip 5 is at x = 204 + 50 = 254
        // and y = 890 + 32 = 922.
        EXPECT_EQ (c.chips[i]->getBounds(), juce::Rectangle<int> (204 + 50 * (int) (i % 4), 890 + 32 * (int) (i / 4), 46, 26));
    }
    EXPECT_EQ (c.chips[0]->getTooltip(), "Velocity: how hard a key is struck. Drag onto a knob to modulate it.");
    // Calls the chip's handler directly to show that the hovered source reaches the shared
    // context.
    c.chips[3]->onHover (c.chips[3]->source);
    EXPECT_EQ (editor.getContext().hoveredSource, modsrc::aftertouch);
}

TEST (NemraEditor, PagesOctavesAndTheTick)
{
    test::CleanHome home;
    NemraProcessor proc;
    NemraEditor editor (proc);
    auto& c = editor.getContent();
    EXPECT_TRUE (c.soundPage->isVisible());
    // Stands for a click on the Lab tab; the page and the selected tab have to change together.
    c.tabs.onChange (5);
    EXPECT_EQ (c.currentPage, 5);
    EXPECT_TRUE (c.labPage->isVisible());
    EXPECT_FALSE (c.soundPage->isVisible());
    EXPECT_EQ (c.tabs.selected, 5);
    // The sound page can ask for the effects page itself, and that request has to go through the
    // same switch.
    c.soundPage->onOpenEffectsPage();
    EXPECT_EQ (c.currentPage, 1);

    EXPECT_EQ (c.octaveCaption(), "C2");
    // C2 is note 36, so three clicks down reach 0 and the fourth must do nothing. The clicks are
    // queued and run when the messages are drained.
    for (int i = 0; i < 4; ++i)
        c.octaveDownButton.triggerClick();
    test::drainPending();
    EXPECT_EQ (c.baseNote, 0);
    EXPECT_EQ (c.octaveCaption(), "C-1");
    for (int i = 0; i < 6; ++i)
        c.octaveUpButton.triggerClick();
    test::drainPending();
    // Six octaves up from 0 would be 72; the base note stops at 60, where the five octaves of keys
    // end at 120.
    EXPECT_EQ (c.baseNote, 60);
    EXPECT_EQ (c.octaveCaption(), "C4");
    EXPECT_EQ (c.keyboard.getRangeStart(), 60);
    EXPECT_EQ (c.keyboard.getRangeEnd(), 120);

    proc.editPatch ([] (Patch& p) { p.name = ""; });
    // The preset name is picked up by the timer, so the tick is called here instead of waited for.
    // An empty name shows as "Init".
    editor.timerCallback();
    EXPECT_EQ (c.presetBar->shownName, "Init");
    proc.editPatch ([] (Patch& p) { p.name = "Glass Pad"; });
    editor.timerCallback();
    EXPECT_EQ (c.presetBar->shownName, "Glass Pad");
}

TEST (NemraEditor, UndoAndRedoShortcuts)
{
    test::CleanHome home;
    NemraProcessor proc;
    NemraEditor editor (proc);
    const int param = paramRegistry().indexOf ("filt1.reso");
    // The undo point is taken before the value changes, so undoing returns to the state before the
    // edit.
    auto edit = [&] (float v)
    {
        proc.pushUndo();
        proc.store.set (param, v);
    };
    const auto ctrl = juce::ModifierKeys::ctrlModifier, shift = juce::ModifierKeys::shiftModifier, alt = juce::ModifierKeys::altModifier;

    edit (40.0f);
    edit (60.0f);
    // Ctrl with Alt is how some keyboards send AltGr, so it must not undo. False means that the
    // key was not used and may go on to the host.
    EXPECT_FALSE (editor.keyPressed (juce::KeyPress ('z', juce::ModifierKeys (ctrl | alt), 0)));
    EXPECT_EQ (proc.getUndoDepth(), 2);
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress ('z', juce::ModifierKeys (ctrl), 0)));
    EXPECT_EQ (proc.getUndoDepth(), 1);
    EXPECT_EQ (proc.getRedoDepth(), 1);
    // Shift turns Ctrl+Z into redo, but Ctrl+Y with Shift is no shortcut: the redo depth stays 1
    // until the next line takes it to 0.
    EXPECT_FALSE (editor.keyPressed (juce::KeyPress ('y', juce::ModifierKeys (ctrl | shift), 0)));
    EXPECT_EQ (proc.getRedoDepth(), 1);
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress ('z', juce::ModifierKeys (ctrl | shift), 0)));
    EXPECT_EQ (proc.getRedoDepth(), 0);
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress ('z', juce::ModifierKeys (ctrl), 0)));
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress ('y', juce::ModifierKeys (ctrl), 0)));
    EXPECT_EQ (proc.getRedoDepth(), 0);
    EXPECT_FALSE (editor.keyPressed (juce::KeyPress ('z')));
}

TEST (NemraEditor, SettingsMenuSizesTextSizesAndThemes)
{
    test::CleanHome home;
    test::CleanAppearance appearance;
    NemraProcessor proc;
    NemraEditor editor (proc);

    // Menu results for the interface size are positions in the size list: 1 is 60% and 6 is 125%.
    // The choice resizes the window and is written to the settings at once.
    editor.handleSettingsMenuResult (6);
    EXPECT_EQ (editor.getWidth(), 1920);
    EXPECT_EQ (editor.getHeight(), 1200);
    EXPECT_EQ (settingsFile().loadFileAsString(), "scale=1.25");
    editor.handleSettingsMenuResult (1);
    EXPECT_EQ (settingsFile().loadFileAsString(), "scale=0.6");

    editor.showSettingsMenu (nullptr);
    auto rows = openMenuRows (editor.getContent());
    ASSERT_FALSE (rows.empty());
    const auto* sizes = rowNamed (rows, "Interface size");
    ASSERT_NE (sizes, nullptr);
    // The tick has to follow the size chosen last, so 60% is expected and not the 125% chosen
    // before.
    bool sixtyTicked = false;
    for (juce::PopupMenu::MenuItemIterator it (*sizes->subMenu); it.next();)
        if (it.getItem().text == "60%")
            sixtyTicked = it.getItem().isTicked;
    EXPECT_TRUE (sixtyTicked);
    EXPECT_NE (rowNamed (rows, "Ink"), nullptr);
    EXPECT_EQ (rowNamed (rows, "Ink")->id, 401);
    EXPECT_FALSE (rowNamed (rows, "Nemra 2.0.0")->enabled);
    dismissAll (&editor.getContent());

    // Theme ids follow on from 401 for Ink, so 402 is Plum. Ids in the 500s set the text size, and
    // 505 is a factor of 1.5.
    editor.handleSettingsMenuResult (402);
    EXPECT_EQ (theme::current().name, "Plum");
    editor.handleSettingsMenuResult (505);
    EXPECT_FLOAT_EQ (theme::textScale(), 1.5f);
}

TEST (NemraEditor, PresetMenuFoldersAndOrigins)
{
    test::CleanHome home;
    NemraProcessor proc;
    NemraEditor editor (proc);
    const auto factory = userFolder().getChildFile ("Presets").getChildFile ("Factory");
    // The two files differ by one folder level, which places them on either side of the depth the
    // menu reaches.
    writePreset (proc, factory.getChildFile ("a/b/c/d/Four.nemrapreset"));
    writePreset (proc, factory.getChildFile ("a/b/c/d/e/Five.nemrapreset"));
    writePreset (proc, factory.getChildFile ("Top.nemrapreset"));

    // Written in lower case on purpose: the source must be exactly "Nemra" for a sound to count as
    // made here, so this one is refused for export.
    proc.editPatch ([] (Patch& p) { p.source = "nemra"; });
    editor.showPresetMenu (nullptr);
    const auto rows = openMenuRows (editor.getContent());
    ASSERT_FALSE (rows.empty());
    EXPECT_EQ (rows[0].text, "Load preset...");
    const auto* exports = rowNamed (rows, "Save for other synths");
    ASSERT_NE (exports, nullptr);
    juce::StringArray exportTexts;
    // Ids 6 to 8 are the three target synths and 9 is the line of text that explains why they are
    // disabled.
    for (juce::PopupMenu::MenuItemIterator it (*exports->subMenu); it.next();)
        if (it.getItem().itemID >= 6 && it.getItem().itemID <= 8)
        {
            EXPECT_FALSE (it.getItem().isEnabled) << it.getItem().text;
        }
        else if (it.getItem().itemID == 9)
            exportTexts.add (it.getItem().text);
    EXPECT_TRUE (exportTexts.contains ("This sound came from nemra"));

    // Walk Factory/a/b/c/d: Four is listed there, the folder e (five levels down) is not.
    const auto* factoryRow = rowNamed (rows, "Factory");
    ASSERT_NE (factoryRow, nullptr);
    // A std::function, because the lambda has to call itself for submenus. It matches folder names
    // as well as presets, so it can also show that a folder is absent.
    std::function<bool (const juce::PopupMenu&, const juce::String&)> holds = [&] (const juce::PopupMenu& m, const juce::String& name)
    {
        for (juce::PopupMenu::MenuItemIterator it (m); it.next();)
            if (it.getItem().text == name || (it.getItem().subMenu != nullptr && holds (*it.getItem().subMenu, name)))
                return true;
        return false;
    };
    EXPECT_TRUE (holds (*factoryRow->subMenu, "Four"));
    EXPECT_TRUE (holds (*factoryRow->subMenu, "Top"));
    EXPECT_FALSE (holds (*factoryRow->subMenu, "Five"));
    EXPECT_FALSE (holds (*factoryRow->subMenu, "e"));
    dismissAll (&editor.getContent());

    // Converted sounds are not exported: a message at once, and nothing runs.
    proc.editPatch ([] (Patch& p) { p.source = "Spire"; });
    // Synth 0 is Vital and 1 is Hive. The refusal needs no thread, so its message is there without
    // handling any messages.
    editor.exportForSynth (0);
    EXPECT_FALSE (editor.isExportRunning());
    EXPECT_EQ (messageTitles (editor), juce::StringArray ({ "Made in Spire" }));
    dismissAll (&editor.getContent());

    // A sound made here goes into Hive's browser, with a message.
    proc.editPatch ([] (Patch& p) { p.source = "Nemra"; p.name = "Glass Lead"; });
    const auto hiveFile = ContentLocations::instance().hivePresetFolder().getChildFile ("Nemra Hive Bank").getChildFile ("Glass Lead.h2p");
    // Deleted first, so that the file found afterwards can only come from this save.
    hiveFile.deleteFile();
    editor.exportForSynth (1);
    ASSERT_TRUE (waitForExport (editor));
    EXPECT_TRUE (hiveFile.existsAsFile());
    EXPECT_TRUE (hiveFile.loadFileAsString().contains ("#AM=Hive"));
    EXPECT_EQ (messageTitles (editor), juce::StringArray ({ "Saved for Hive" }));
    dismissAll (&editor.getContent());
    hiveFile.deleteFile();
}

TEST (NemraEditor, SaveForSerum2WritesIntoTheNemraSerumBank)
{
    test::CleanHome home;
    NemraProcessor proc;
    NemraEditor editor (proc);
    // The colon is not allowed in file names, so the name on disk and the name inside the preset
    // must differ: the first is made legal, the second is kept as it is.
    proc.editPatch ([] (Patch& p) { p.source = "Nemra"; p.name = "Glass: Lead"; });
    const auto name = juce::File::createLegalFileName ("Glass: Lead");
    const auto file = serumPresetFolder().getChildFile ("Nemra Serum Bank").getChildFile (name + ".SerumPreset");
    file.deleteFile();

    editor.showPresetMenu (nullptr);
    const auto* exports = rowNamed (openMenuRows (editor.getContent()), "Save for other synths");
    ASSERT_NE (exports, nullptr);
    bool listed = false;
    for (juce::PopupMenu::MenuItemIterator it (*exports->subMenu); it.next();)
        listed |= it.getItem().itemID == 8 && it.getItem().text == "Serum 2" && it.getItem().isEnabled;
    EXPECT_TRUE (listed);
    dismissAll (&editor.getContent());

    // Result 8 is the Serum 2 entry checked above, so this takes the path of a real menu choice.
    editor.handlePresetMenuResult (8, {}, {}, {});
    ASSERT_TRUE (waitForExport (editor));
    SerumPresetFile written;
    juce::String error;
    // Reads the result back with the project's own reader, which shows a complete preset file and
    // not just that some file exists.
    ASSERT_TRUE (readSerumPresetFile (file, written, error)) << error;
    EXPECT_EQ (written.header["presetName"].toString(), "Glass: Lead");

    const auto texts = test::messageTexts (editor.getContent());
    ASSERT_EQ (texts.size(), 1);
    // Just the beginning is compared, because notes on what was not carried over may follow it.
    EXPECT_TRUE (texts[0].startsWith ("In Serum 2's browser under Nemra Serum Bank: " + name)) << texts[0];
    dismissAll (&editor.getContent());
    file.deleteFile();
}

TEST (NemraEditor, SaveForVitalWritesIntoTheNemraVitalBank)
{
    test::CleanHome home;
    NemraProcessor proc;
    NemraEditor editor (proc);
    // Two special cases in one sound: no name, which must fall back to "Nemra" for the file, and a
    // Bode effect, which Vital cannot represent.
    proc.editPatch ([] (Patch& p)
    {
        p.source = "Nemra";
        p.name = {};
        p.racks[0].push_back ({ fx::createFx (FxType::Bode, fx::nextFxId()), {} });
    });
    const auto file = vitalFolder().getChildFile ("Nemra Vital Bank").getChildFile ("Presets").getChildFile ("Nemra.vital");
    file.deleteFile();

    editor.handlePresetMenuResult (6, {}, {}, {});
    ASSERT_TRUE (waitForExport (editor));
    Patch written;
    juce::String error;
    // Importing the file again shows that what was written is a readable Vital preset.
    ASSERT_TRUE (importVitalPreset (file, written, error)) << error;
    const auto texts = test::messageTexts (editor.getContent());
    ASSERT_EQ (texts.size(), 1);
    // Compared in full: the place, a blank line, then the loss that the Bode effect causes. A
    // changed wording in the exporter has to be changed here too.
    EXPECT_EQ (texts[0], "In Vital's browser under Nemra Vital Bank: Nemra\n\nNot carried over\n"
                         "Bode has no Vital counterpart (left out, its level kept)");
    dismissAll (&editor.getContent());
    // The preset lies in the bank's Presets folder, so two levels up is the bank itself, and the
    // whole bank is removed.
    file.getParentDirectory().getParentDirectory().deleteRecursively();
}

TEST (NemraEditor, SaveForOtherSynthsRunsWhileTheEditorKeepsAnswering)
{
    test::CleanHome home;
    NemraProcessor proc;
    EditorsThroughTheProcessor hostEditors;
    auto editor = hostEditors.open (proc);
    ASSERT_NE (editor, nullptr);
    // Declared after the processor and the editor, so it is destroyed first: work never released
    // is dropped and the real launcher is back before the processor goes.
    HeldLaunches launches;
    proc.editPatch ([] (Patch& p) { p.source = "Nemra"; p.name = "Held"; });
    const auto file = ContentLocations::instance().hivePresetFolder().getChildFile ("Nemra Hive Bank").getChildFile ("Held.h2p");
    file.deleteFile();
    // Jobs are counted for the whole process, so the test compares with the count at the start and
    // not with 0.
    const int jobsBefore = LabJob::running();

    editor->exportForSynth (1);
    ASSERT_EQ (launches.bodies.size(), 1u);
    EXPECT_TRUE (editor->isExportRunning());
    EXPECT_EQ (LabJob::running(), jobsBefore + 1) << "counted, so the last processor waits for it";
    // Nothing may be written yet: the work is still held, which shows that the message thread does
    // not do it itself.
    EXPECT_FALSE (file.existsAsFile());

    // A second save is not started, and the menu says why.
    const auto expectRefusesASecondSave = [&launches] (NemraEditor& e)
    {
        // Asks for Vital while Hive is being saved: one running save blocks the other synths too,
        // silently, with no launch and no message.
        e.exportForSynth (0);
        EXPECT_EQ (launches.bodies.size(), 1u);
        EXPECT_TRUE (messageTitles (e).isEmpty());
        e.showPresetMenu (nullptr);
        const auto* exports = rowNamed (openMenuRows (e.getContent()), "Save for other synths");
        ASSERT_NE (exports, nullptr);
        juce::StringArray enabled, notes;
        for (juce::PopupMenu::MenuItemIterator it (*exports->subMenu); it.next();)
            if (it.getItem().itemID == 9)
                notes.add (it.getItem().text);
            else if (it.getItem().itemID >= 6 && it.getItem().itemID <= 8 && it.getItem().isEnabled)
                enabled.add (it.getItem().text);
        EXPECT_TRUE (enabled.isEmpty()) << enabled.joinIntoString (", ");
        EXPECT_EQ (notes, juce::StringArray ({ "Saving for Hive..." }));
        dismissAll (&e.getContent());
    };

    // Messages are handled meanwhile.
    bool handled = false;
    // A message posted now can arrive only if the save does not block the message thread.
    juce::MessageManager::callAsync ([&handled] { handled = true; });
    test::drainPending();
    EXPECT_TRUE (handled);
    expectRefusesASecondSave (*editor);

    // The save belongs to the processor: an editor closed and opened again knows it.
    editor.reset();
    editor = hostEditors.open (proc);
    ASSERT_NE (editor, nullptr);
    EXPECT_TRUE (editor->isExportRunning());
    expectRefusesASecondSave (*editor);

    ASSERT_TRUE (launches.release (0));
    // The new editor did not start this save, yet it must be the one to show the outcome.
    ASSERT_TRUE (waitForExport (*editor));
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (messageTitles (*editor), juce::StringArray ({ "Saved for Hive" }));
    // The job may be counted for a moment after its outcome is shown, so the count is waited for
    // and not read at once.
    EXPECT_TRUE (test::pumpMessagesUntil ([jobsBefore] { return LabJob::running() == jobsBefore; }));
    dismissAll (&editor->getContent());

    // A save that ends with no editor open frees the processor for the next one.
    editor->exportForSynth (1);
    // The first slot is still there, emptied, so the second save is at index 1.
    ASSERT_EQ (launches.bodies.size(), 2u);
    editor.reset();
    ASSERT_TRUE (launches.release (1));
    // With no editor to ask, the processor itself is polled; an empty name means that no save is
    // running.
    ASSERT_TRUE (test::pumpMessagesUntil ([&proc] { return proc.runningSynthExport().isEmpty(); }));
    editor = hostEditors.open (proc);
    ASSERT_NE (editor, nullptr);
    // The outcome of a save that ended without an editor is lost, not kept for the next editor to
    // show.
    EXPECT_TRUE (messageTitles (*editor).isEmpty());

    // No thread to run it on: said at once, and the next save may start.
    launches.refuse = true;
    // The launcher now returns false. The editor has to undo the start in the same call: no longer
    // running, a message up, and the job count back where it was.
    editor->exportForSynth (1);
    EXPECT_FALSE (editor->isExportRunning());
    EXPECT_EQ (messageTitles (*editor), juce::StringArray ({ "Could not save for Hive" }));
    EXPECT_TRUE (test::pumpMessagesUntil ([jobsBefore] { return LabJob::running() == jobsBefore; }));
    dismissAll (&editor->getContent());
    file.deleteFile();
}

TEST (NemraEditor, ASaveForAnotherSynthWritesTheSoundAsItWasWhenItBegan)
{
    test::CleanHome home;
    NemraProcessor proc;
    NemraEditor editor (proc);
    HeldLaunches launches;
    proc.editPatch ([] (Patch& p)
    {
        p.source = "Nemra";
        p.name = "Then";
        // An effect with a switch that can be changed from outside, so that the moment of the
        // snapshot shows in the exported file.
        p.racks[0].push_back ({ fx::createFx (FxType::Distortion, fx::nextFxId()), {} });
    });
    const auto file = vitalFolder().getChildFile ("Nemra Vital Bank").getChildFile ("Presets").getChildFile ("Then.vital");
    file.deleteFile();

    editor.exportForSynth (0);
    ASSERT_EQ (launches.bodies.size(), 1u);
    // The player switches the live distortion off before the save's thread gets to it (copies of
    // the patch share the live units).
    const auto live = proc.getPatch().racks[0][0].unit;
    ASSERT_NE (live, nullptr);
    // Changes the unit in place, which any shallow copy of the patch would see as well.
    setFxParamByName (*live, "enable", 0);
    // The thread starts only now, so the change surely came before the export. There is no race to
    // be lucky with.
    ASSERT_TRUE (launches.release (0));
    ASSERT_TRUE (waitForExport (editor));

    const auto document = juce::JSON::parse (file);
    // 1 means that the save worked on units of its own, copied when it began; with the shared unit
    // the file would hold 0.
    EXPECT_EQ ((double) document["settings"]["distortion_on"], 1.0);
    dismissAll (&editor.getContent());
    file.getParentDirectory().getParentDirectory().deleteRecursively();
}

TEST (NemraEditor, ASaveForAnotherSynthOutlivesItsEditorAndTheLastProcessorWaitsForIt)
{
    test::CleanHome home;
    auto proc = std::make_unique<NemraProcessor>();
    // A precondition: waiting for jobs is the duty of the last processor to go, so one left over
    // from elsewhere would make the rest of this test meaningless.
    ASSERT_EQ (NemraProcessor::liveInstanceCount(), 1);
    auto editor = std::make_unique<NemraEditor> (*proc);
    HeldLaunches launches; // gone before the processor, so a failed step cannot leave a job counted
    proc->editPatch ([] (Patch& p) { p.source = "Nemra"; p.name = "Kept"; });
    const auto file = vitalFolder().getChildFile ("Nemra Vital Bank").getChildFile ("Presets").getChildFile ("Kept.vital");
    file.deleteFile();

    editor->exportForSynth (0);
    ASSERT_EQ (launches.bodies.size(), 1u);
    // The editor goes while its save is still held, so the work must not refer to it.
    editor.reset();
    ASSERT_TRUE (launches.release (0));
    // Destroyed right after the release, without handling messages: the destructor itself has to
    // wait for the thread. The two checks below hold only if it did, as nothing else here waits.
    proc.reset();
    EXPECT_EQ (LabJob::running(), 0);
    EXPECT_TRUE (file.existsAsFile());
    test::drainPending(); // the outcome arrives with no editor to show it and is dropped
    file.getParentDirectory().getParentDirectory().deleteRecursively();
}

TEST (NemraEditor, PresetMenuListsHiveBanks)
{
    test::CleanHome home;
    NemraProcessor proc;
    NemraEditor editor (proc);
    const auto hive = ContentLocations::instance().hivePresetFolder();
    // One case for each rule: a numbered bank with a preset, the bank for exports, a folder that
    // has a preset but is neither, and a numbered folder without any. The first two are to be
    // listed.
    for (const char* path : { "01 Bass/Sub.h2p", "Nemra Exports/Glass.h2p", "Other/Hidden.h2p", "02 Empty/notes.txt" })
    {
        hive.getChildFile (path).getParentDirectory().createDirectory();
        hive.getChildFile (path).replaceWithText ("#cm=Hive\n");
    }

    editor.showPresetMenu (nullptr);
    const auto rows = openMenuRows (editor.getContent());
    const auto* others = rowNamed (rows, "From other plugins");
    ASSERT_NE (others, nullptr);
    const juce::PopupMenu* hiveMenu = nullptr;
    for (juce::PopupMenu::MenuItemIterator it (*others->subMenu); it.next();)
        if (it.getItem().text == "Hive")
            hiveMenu = it.getItem().subMenu.get();
    ASSERT_NE (hiveMenu, nullptr);
    juce::StringArray banks;
    for (juce::PopupMenu::MenuItemIterator it (*hiveMenu); it.next();)
        banks.add (it.getItem().text);
    EXPECT_EQ (banks, juce::StringArray ({ "01 Bass", "Nemra Exports" }));
    dismissAll (&editor.getContent());
    hive.deleteRecursively();
}

TEST (NemraEditor, PresetMenuListsVitalBanks)
{
    test::CleanHome home;
    NemraProcessor proc;
    NemraEditor editor (proc);
    const auto vital = vitalFolder();
    // Presets may lie in the bank's Presets folder or directly in the bank, so Glass and Pad are
    // found. The skin is in another folder, Empty holds no preset, and Loose belongs to no bank.
    for (const char* path : { "Nemra Vital Bank/Presets/Glass.vital", "Nemra Vital Bank/Skins/Skin.vital", "Factory/Pad.vital",
                              "Empty/notes.txt", "Loose.vital" })
    {
        vital.getChildFile (path).getParentDirectory().createDirectory();
        // An empty object is no usable sound, so the listing has to work from file names and not
        // from contents.
        vital.getChildFile (path).replaceWithText ("{}");
    }

    editor.showPresetMenu (nullptr);
    const auto* others = rowNamed (openMenuRows (editor.getContent()), "From other plugins");
    ASSERT_NE (others, nullptr);
    const juce::PopupMenu* vitalMenu = nullptr;
    for (juce::PopupMenu::MenuItemIterator it (*others->subMenu); it.next();)
        if (it.getItem().text == "Vital")
            vitalMenu = it.getItem().subMenu.get();
    ASSERT_NE (vitalMenu, nullptr);
    juce::StringArray listed;
    // Joins bank and preset name, so one list checks the grouping, the order and that the Presets
    // level is left out.
    for (juce::PopupMenu::MenuItemIterator it (*vitalMenu); it.next();)
        for (juce::PopupMenu::MenuItemIterator inner (*it.getItem().subMenu); inner.next();)
            listed.add (it.getItem().text + "/" + inner.getItem().text);
    EXPECT_EQ (listed, juce::StringArray ({ "Factory/Pad", "Nemra Vital Bank/Glass" }));
    dismissAll (&editor.getContent());
    vital.deleteRecursively();
}

TEST (NemraEditor, FavouritesAndStepping)
{
    test::CleanHome home;
    NemraProcessor proc;
    NemraEditor editor (proc);

    // Without a current preset file, stepping asks for one.
    ASSERT_FALSE (proc.getCurrentPresetFile().existsAsFile());
    editor.stepPreset (1);
    EXPECT_TRUE (editor.isFileDialogOpen());

    const auto folder = userFolder().getChildFile ("Presets").getChildFile ("Pads");
    const auto a = writePreset (proc, folder.getChildFile ("A.nemrapreset"));
    const auto b = writePreset (proc, folder.getChildFile ("B.nemrapreset"));
    const auto c = writePreset (proc, folder.getChildFile ("C.nemrapreset"));
    // Lies outside the Pads folder, so stepping among A, B and C must never reach it.
    const auto other = writePreset (proc, userFolder().getChildFile ("Presets").getChildFile ("Elsewhere.nemrapreset"));

    juce::String error;
    // Loads C explicitly, since stepping starts from the current file and stays in its folder.
    ASSERT_TRUE (proc.loadPreset (c, error)) << error;
    editor.stepPreset (1);
    EXPECT_EQ (proc.getCurrentPresetFile(), a); // wraps from the last to the first
    editor.stepPreset (-1);
    EXPECT_EQ (proc.getCurrentPresetFile(), c);
    editor.stepPreset (-1);
    EXPECT_EQ (proc.getCurrentPresetFile(), b);

    const auto favourites = userFolder().getChildFile ("favourites.txt");
    // Blank lines and lines of spaces are put in on purpose: toggling has to drop them. B is then
    // added after A, joined by one line break with none at the end, and a second toggle takes out
    // B alone.
    favourites.replaceWithText ("\r\n" + a.getFullPathName() + "\r\n   \r\n");
    editor.toggleFavourite();
    EXPECT_EQ (favourites.loadFileAsString(), a.getFullPathName() + "\r\n" + b.getFullPathName());
    EXPECT_TRUE (editor.isFavourite());
    editor.toggleFavourite();
    EXPECT_EQ (favourites.loadFileAsString(), a.getFullPathName());
    EXPECT_FALSE (editor.isFavourite());

    ASSERT_TRUE (proc.loadPreset (other, error)) << error;
    // The count belongs to the folder passed in, whichever preset is loaded: Elsewhere is current
    // here and is not included.
    EXPECT_EQ (NemraEditor::presetFilesIn (folder).size(), 3);
}

TEST (NemraEditor, TwoEditorsFollowOneThemeAndCloseIndependently)
{
    test::CleanHome home;
    test::CleanAppearance appearance;
    NemraProcessor first, second;
    auto one = std::make_unique<NemraEditor> (first);
    NemraEditor two (second);

    // Two editors with separate processors share one theme, so a single selection has to reach the
    // look and feel of both.
    theme::select (theme::builtIns()[3]);
    EXPECT_EQ (one->getLookAndFeelObject().findColour (juce::PopupMenu::backgroundColourId), Palette::panel);
    EXPECT_EQ (two.getLookAndFeelObject().findColour (juce::PopupMenu::backgroundColourId), Palette::panel);

    // Closing one editor must end its link to the theme without disturbing the other; the next
    // selection would otherwise reach an editor that no longer exists.
    one.reset();
    theme::select (theme::builtIns()[4]);
    EXPECT_EQ (two.getLookAndFeelObject().findColour (juce::PopupMenu::backgroundColourId), Palette::panel);
    two.timerCallback();
}

TEST (NemraEditor, TheProcessorMakesItsEditorThroughTheFactory)
{
    test::CleanHome home;
    NemraProcessor proc;
    const auto saved = NemraProcessor::editorFactory;
    // Without a factory the processor reports that it has no editor, which lets it run where no
    // interface is linked in.
    NemraProcessor::editorFactory = nullptr;
    EXPECT_FALSE (proc.hasEditor());
    NemraProcessor::editorFactory = [] (NemraProcessor& p) -> juce::AudioProcessorEditor* { return new NemraEditor (p); };
    EXPECT_TRUE (proc.hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> editor (proc.createEditor());
    EXPECT_NE (dynamic_cast<NemraEditor*> (editor.get()), nullptr);
    // The editor refers to the processor and has to go first. The factory is put back afterwards
    // because later tests share it.
    editor.reset();
    NemraProcessor::editorFactory = saved;
}

} // namespace editorTests

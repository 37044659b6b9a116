/*
 * Tests the blocks around modulation: the macro panel, the modulation dock, the filter and output
 * blocks, and the live values the engine publishes. The tests change the patch, the store or the
 * engine's values, refresh the context and read what the block then holds or draws. Clicks and
 * drags go through a window, and drags from the dock also need a root that is a drag-and-drop
 * container. Where real sound is needed, the processor is prepared first and then fed blocks with
 * notes.
 */
#include "PanelTestSupport.h"
#include "gui/shell/ThemeStore.h"
#include "gui/sound/MacroPanel.h"
#include "gui/sound/PanelHeader.h"
#include "gui/sound/SignalBlocks.h"

#include <gtest/gtest.h>

#include <cmath>

namespace modulatorBlockTests
{

using namespace nemra;
using namespace nemra::gui;

namespace
{

/** The root as the editor's drag-and-drop container. */
struct DropRoot final : juce::Component, juce::DragAndDropContainer
{
    DropRoot()
    {
        // Sized before it becomes the menu root, so menus and overlays have an area to open in.
        setSize (1200, 800);
        setMenuRoot (*this);
    }
    // Closes what is still open on this root before the root itself goes away.
    ~DropRoot() override { dismissAll (this); }
};

// Searches depth first and starts with the component itself, so it returns the first text field in
// child order, or null if there is none.
juce::TextEditor* findField (juce::Component& c)
{
    if (auto* e = dynamic_cast<juce::TextEditor*> (&c))
        return e;
    for (auto* child : c.getChildren())
        if (auto* e = findField (*child))
            return e;
    return nullptr;
}

// Starts the notes in the first block and sends no note off, so they are still held when it
// returns. The buffer is cleared after each block, otherwise the notes would start again in the
// next. The processor must have been prepared for blocks of 512.
void playNotes (NemraProcessor& proc, int blocks, std::initializer_list<int> notes)
{
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    for (int n : notes)
        midi.addEvent (juce::MidiMessage::noteOn (1, n, 0.8f), 0);
    for (int i = 0; i < blocks; ++i)
    {
        proc.processBlock (audio, midi);
        midi.clear();
    }
}

} // namespace

TEST (MacroPanel, NamesAndRenaming)
{
    test::PanelRig rig;
    MacroPanel panel (rig.ctx);
    panel.setBounds (0, 0, 960, 180);
    rig.root.addAndMakeVisible (panel);
    rig.proc.editPatch ([] (Patch& p) { p.macroNames[2] = "Macro 3"; p.macroNames[4] = "Width"; });
    rig.ctx.refresh();
    // A name equal to the default does not count as named, even though it is stored in the patch.
    EXPECT_FALSE (panel.nameLine (2).named);
    EXPECT_EQ (panel.nameLine (2).text, "Macro 3");
    EXPECT_TRUE (panel.nameLine (4).named);
    // Macros 1 to 8 are the sources 22 to 29.
    EXPECT_EQ (panel.chips[0]->source, 22);
    EXPECT_EQ (panel.chips[7]->source, 29);
    EXPECT_EQ (panel.chips[7]->label, "8");
    EXPECT_EQ (panel.knobs[3]->param, valueIndexOf (ModuleType::macro, 3, "value"));
    EXPECT_FALSE (panel.knobs[3]->showLabel);

    // Through the header menu and the text input.
    panel.showRenameMenu();
    auto rows = rig.openRows();
    ASSERT_EQ (rows.size(), 8u);
    EXPECT_EQ (rows[2].text, "Rename macro 3...");
    // Menu ids start at 1, so 3 picks rows[2], macro 3.
    rig.answerMenu (3);
    juce::TextEditor* field = nullptr;
    // The text input is a child of the root marked by a property, so it is found through that mark
    // and the field is then searched for inside it.
    for (auto* c : rig.root.getChildren())
        if ((bool) c->getProperties()["nemraOverlay"])
            field = findField (*c);
    ASSERT_NE (field, nullptr);
    // The input opens with the name shown so far, here the default.
    EXPECT_EQ (field->getText(), "Macro 3");
    field->setText ("Bass");
    for (auto* c : rig.root.getChildren())
        if ((bool) c->getProperties()["nemraOverlay"])
            c->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    rig.answerMenu (-1);
    EXPECT_EQ (rig.proc.getPatch().macroNames[2], "Bass");
    rig.ctx.refresh();
    EXPECT_TRUE (panel.nameLine (2).named);
    EXPECT_EQ (panel.nameLine (2).text, "Bass");

    // An empty name shows the default again; renaming while morphing leaves morph mode.
    rig.proc.setMorphMode (true);
    ASSERT_TRUE (rig.proc.morphOn.load());
    panel.rename (2, "");
    EXPECT_FALSE (rig.proc.morphOn.load());
    rig.ctx.refresh();
    EXPECT_EQ (panel.nameLine (2).text, "Macro 3");
    EXPECT_FALSE (panel.nameLine (2).named);

    // Hovering a chip makes its macro the hovered source.
    panel.chips[1]->onHover (panel.chips[1]->source);
    EXPECT_EQ (rig.ctx.hoveredSource, 23);
    // Source 0 stands for none, so leaving the chip clears the hover.
    panel.chips[1]->onHover (0);
    EXPECT_EQ (rig.ctx.hoveredSource, 0);
}

TEST (ModDock, RoutesDragsAndClicks)
{
    test::ManualClock clock;
    NemraProcessor proc;
    UiContext ctx (proc);
    DropRoot root;
    ModDock dock (ctx);
    dock.setBounds (10, 10, 310, 492); // items of 28 pixels from y 36
    root.addAndMakeVisible (dock);
    int selected = -1;
    dock.onSelect = [&] (int item) { selected = item; };
    ctx.refresh();
    EXPECT_EQ (dock.routeCounts[6], 0);

    // The return value is the slot used, here the first one. Dock item 6 is LFO 3, whose source
    // number is the item plus 1, or 7.
    ASSERT_EQ (ctx.addModulation (modsrc::lfo1 + 2, valueIndexOf (ModuleType::filt, 0, "freq"), 25.0f), 0);
    ctx.refresh();
    EXPECT_EQ (dock.routeCounts[6], 1);
    EXPECT_EQ (dock.itemBounds (6), juce::Rectangle<int> (12, 36 + 6 * 28, 286, 26));

    test::DesktopHost host (root);
    const auto lfo3 = dock.itemBounds (6).getCentre().toFloat();
    host.move (dock, lfo3);
    EXPECT_EQ (ctx.hoveredSource, 7);
    host.down (dock, lfo3);
    // (3, 4) is exactly 5 pixels away and is still no drag. The next move, 6 pixels from the
    // press, starts one.
    host.drag (dock, lfo3.translated (3.0f, 4.0f)); // 5 pixels
    EXPECT_FALSE (root.isDragAndDropActive());
    host.drag (dock, lfo3.translated (6.0f, 0.0f));
    EXPECT_TRUE (root.isDragAndDropActive());
    EXPECT_EQ (root.getCurrentDragDescription().toString(), "modsrc:7");
    host.up (dock, lfo3);
    // The drag ends asynchronously, so messages are pumped until the container reports it over.
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return ! root.isDragAndDropActive(); }));
    // A press that turned into a drag selects nothing, even when it is released on its own item.
    EXPECT_EQ (selected, -1);

    // "Macros" starts no drag and selects item 14.
    const auto macros = dock.itemBounds (14).getCentre().toFloat();
    host.down (dock, macros);
    host.drag (dock, macros.translated (30.0f, 28.0f));
    EXPECT_FALSE (root.isDragAndDropActive());
    // 28 pixels is the height of one item, so the release falls one row below the press.
    host.up (dock, macros.translated (30.0f, 28.0f)); // released on "Voicing": no click
    EXPECT_EQ (selected, -1);
    host.click (dock, macros);
    EXPECT_EQ (selected, 14);
    host.click (dock, dock.itemBounds (2).getCentre().toFloat());
    EXPECT_EQ (selected, 2);
}

TEST (ModDock, PreviewsAndLiveDot)
{
    test::PanelRig rig;
    ModDock dock (rig.ctx);
    dock.setSize (310, 492);
    dock.setVisible (true);
    // An envelope with every time 0: attack and decay 0.02, the plateau 0.55, the release 0.02 of 0.61.
    for (const char* id : { "attack", "hold", "decay", "release" })
        rig.proc.store.set (valueIndexOf (ModuleType::env, 3, id), 0.0f);
    // The times add up to 0.02 + 0.02 + 0.55 + 0.02 = 0.61, spread over samples 0 to 31. Sample 2
    // is at 0.039, just before the plateau begins at 0.04, and sample 30 is at 0.590, just past
    // its end at 0.59. The loop therefore covers samples 3 to 29.
    rig.proc.store.set (valueIndexOf (ModuleType::env, 3, "sustain"), 0.5f);
    rig.ctx.refresh();
    const auto& preview = dock.previews[3];
    EXPECT_FLOAT_EQ (preview[0], 0.0f);
    for (int j = 3; j < 30; ++j)
        EXPECT_FLOAT_EQ (preview[(size_t) j], 0.25f) << j; // t from 0.059 to 0.571: the plateau
    EXPECT_FLOAT_EQ (preview[31], 0.0f);
    // LFO shapes are sampled from the patch: the default triangle.
    EXPECT_NEAR (dock.previews[4][0], 0.0f, 1e-5f);
    // Sample 15 is at phase 15 / 31, still on the rising half, where the triangle's height is
    // twice the phase.
    EXPECT_NEAR (dock.previews[4][15], 30.0f / 31.0f, 1e-4f);

    // With a route and sound, LFO 1 is drawn in the modulation colour with the live dot.
    using P = Palette;
    theme::current();
    // Three pure colours, one for each role, so a counted pixel can be put down to the route, the
    // idle line or the dot.
    test::PaletteSwap swap { { &P::modulation, juce::Colour (0xffff0000) }, { &P::track, juce::Colour (0xff0000ff) },
                             { &P::live, juce::Colour (0xff00ff00) } };
    // Refreshes first, then draws just the area of item 4, so that other items cannot add to the
    // count.
    auto count = [&] (juce::Colour colour)
    {
        rig.ctx.refresh();
        const auto image = dock.createComponentSnapshot (dock.itemBounds (4), true, 1.0f);
        return test::countPixels (image, [colour] (juce::Colour c) { return test::near (c, colour); });
    };
    // Without a route the shape is drawn in the track colour, and the modulation colour does not
    // appear.
    EXPECT_EQ (count (juce::Colour (0xffff0000)), 0);
    EXPECT_GT (count (juce::Colour (0xff0000ff)), 10);
    rig.ctx.addModulation (modsrc::lfo1, valueIndexOf (ModuleType::filt, 0, "freq"), 30.0f);
    // Sets the published phase by hand, so the dot can be tested without playing a note.
    rig.proc.engine.lfoPhases[0].store (0.3f);
    EXPECT_GT (count (juce::Colour (0xffff0000)), 10);
    EXPECT_GT (count (juce::Colour (0xff00ff00)), 3);
    EXPECT_EQ (count (juce::Colour (0xff0000ff)), 0);
}

TEST (ModDock, DraggingAnLfoOntoAKnobMakesARoute)
{
    NemraProcessor proc;
    UiContext ctx (proc);
    DropRoot root;
    ModDock dock (ctx);
    dock.setBounds (10, 10, 310, 492);
    ParamKnob knob (ctx, ModuleType::filt, 0, paramIndexOf (ModuleType::filt, "freq"));
    knob.setBounds (500, 100, 80, 96);
    root.addAndMakeVisible (dock);
    root.addAndMakeVisible (knob);
    test::DesktopHost host (root);
    ctx.refresh();

    const auto lfo1 = dock.itemBounds (4).getCentre().toFloat();
    host.down (dock, lfo1);
    host.drag (dock, lfo1.translated (20.0f, 0.0f));
    ASSERT_TRUE (root.isDragAndDropActive());
    host.drag (knob, { 40.0f, 40.0f });
    host.drag (knob, { 41.0f, 40.0f });
    host.up (knob, { 41.0f, 40.0f });
    test::pumpMessagesUntil ([&] { return ! root.isDragAndDropActive(); });
    const auto slots = proc.getPatch().modSlots;
    // Slot 0 was the first free one, and source 5 is LFO 1.
    EXPECT_EQ (slots[0].source, 5);
    EXPECT_EQ (slots[0].dest, knob.param);
}

TEST (FilterBlock, RowsSelectAndFollowTheType)
{
    test::PanelRig rig;
    FilterBlock block (rig.ctx);
    block.setBounds (0, 0, 300, 260);
    rig.root.addAndMakeVisible (block);
    int selected = -1;
    block.onSelect = [&] (int row) { selected = row; };
    // Content (12, 36, 276, 216): rows of 104 and 104, 8 apart.
    EXPECT_EQ (block.rowBounds (1), juce::Rectangle<int> (12, 148, 276, 104));
    // The title line takes the top 28 of a row's 104 pixels. The second row starts at 148, so its
    // display starts at 176 and is 76 high.
    EXPECT_EQ (block.displays[1]->getBounds(), juce::Rectangle<int> (12, 176, 276, 76));
    EXPECT_EQ (block.power[0]->getBounds(), juce::Rectangle<int> (12, 37, 22, 22));
    // Rows react on their title line but not on the power button in it, so switching a filter does
    // not also select it.
    EXPECT_EQ (block.rowAt ({ 20, 40 }), -1); // the power button
    EXPECT_EQ (block.rowAt ({ 50, 40 }), 0);
    EXPECT_EQ (block.rowAt ({ 50, 100 }), -1); // the response, not the title line

    test::DesktopHost host (rig.root);
    // y 160 lies in the second row's title line, which runs from 148 to 176.
    host.click (block, { 100.0f, 160.0f });
    EXPECT_EQ (selected, 1);
    rig.proc.store.set (valueIndexOf (ModuleType::filt, 1, "type"), 40.0f);
    rig.ctx.refresh();
    EXPECT_EQ (block.types[1], 40);
}

TEST (OutBlock, LevelTextScopeAndMacroNames)
{
    test::PanelRig rig;
    OutBlock block (rig.ctx);
    block.setBounds (0, 0, 400, 260);
    rig.root.addAndMakeVisible (block);
    int clicks = 0;
    block.onClick = [&] { ++clicks; };
    rig.proc.editPatch ([] (Patch& p) { p.macroNames[1] = "Drive"; p.macroNames[2] = ""; });
    rig.ctx.refresh();
    EXPECT_EQ (block.macros[1]->label, "Drive");
    // An empty name falls back to the default with its number.
    EXPECT_EQ (block.macros[2]->label, "Macro 3");
    EXPECT_TRUE (block.levelText.endsWith ("dB"));
    EXPECT_FALSE (block.levelText.contains ("["));
    rig.proc.store.set (block.main.param, 0.0f);
    rig.ctx.refresh();
    // A level of 0 has no finite value in decibels, so the text is a fixed one.
    EXPECT_EQ (block.levelText, "-inf dB");
    // Content (12, 36, 376, 216): knobs 88 high at the bottom, the scope above less 8.
    EXPECT_EQ (block.scope, juce::Rectangle<int> (12, 36, 376, 120));
    EXPECT_EQ (block.main.getBounds(), juce::Rectangle<int> (12, 164, 75, 88));

    // Sound shows a live trace; silence clears it once.
    rig.proc.store.set (block.main.param, 0.5f);
    rig.proc.prepareToPlay (48000.0, 512);
    // Ten blocks of 512 samples at 48 kHz are about 107 ms of sound, enough to fill the trace.
    playNotes (rig.proc, 10, { 60 });
    rig.ctx.refresh();
    EXPECT_TRUE (block.live);
    float largest = 0.0f;
    for (float v : block.trace)
        largest = std::max (largest, std::abs (v));
    EXPECT_GT (largest, 0.001f);
    // The note is still held, so the peaks are set to zero by hand. The block goes by them to tell
    // silence, and the next refresh ends the live state.
    rig.proc.engine.peakLeft.store (0.0f);
    rig.proc.engine.peakRight.store (0.0f);
    rig.ctx.refresh();
    EXPECT_FALSE (block.live);
    EXPECT_EQ (block.trace[60], 0.0f);

    test::DesktopHost host (rig.root);
    host.click (block, { 200.0f, 80.0f }); // the scope
    host.click (block, { 200.0f, 200.0f }); // a knob's row: not the output
    host.click (block, { 100.0f, 16.0f });  // the header
    // The scope and the header count as clicks on the output, while the knobs' row from y 164 to
    // 252 does not.
    EXPECT_EQ (clicks, 2);
}

TEST (EngineLiveValues, LfoPhaseAndEnvelopeLevelFollowTheSound)
{
    NemraProcessor proc;
    UiContext ctx (proc);
    proc.prepareToPlay (48000.0, 512);
    ctx.addModulation (modsrc::lfo1, valueIndexOf (ModuleType::filt, 0, "freq"), 30.0f);
    // Before the first block is processed the published phase is 0.
    EXPECT_FLOAT_EQ (proc.engine.lfoPhases[0].load(), 0.0f);
    playNotes (proc, 4, { 60 });
    const float first = proc.engine.lfoPhases[0].load();
    EXPECT_GT (proc.engine.envLevels[0].load(), 0.0f);
    // Sends no new note; the one from the call before is still held. Three blocks add 1536
    // samples, or 32 ms, for the phase to move on.
    playNotes (proc, 3, {});
    const float second = proc.engine.lfoPhases[0].load();
    EXPECT_NE (first, second);
    EXPECT_GE (second, 0.0f);
    EXPECT_LE (second, 1.0f);

    // No voice sounds: everything reads 0.
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
    // 40 blocks last about 427 ms, time for the envelope's release to run out and the voice to
    // end. The note off is sent in the first block only.
    for (int i = 0; i < 40; ++i)
    {
        proc.processBlock (audio, midi);
        midi.clear();
    }
    EXPECT_EQ (proc.engine.activeVoiceCount.load(), 0);
    EXPECT_FLOAT_EQ (proc.engine.lfoPhases[0].load(), 0.0f);
    EXPECT_FLOAT_EQ (proc.engine.envLevels[0].load(), 0.0f);
}

} // namespace modulatorBlockTests

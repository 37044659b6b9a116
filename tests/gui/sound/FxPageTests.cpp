/*
 * Drives the effects page, the compact effects block and the single-unit editor against a real
 * processor, checking both what the components report and what lands in the patch. A test that
 * changes the patch through editPatch calls rebuildList or refresh before it looks at the
 * components again. The page flattens a rack into rows, so a splitter's band effects have row
 * numbers although they are not top-level nodes of the patch. Page and block work on the same
 * effect units, which is how a switch made in one can show in the other.
 */
#include "GuiTestSupport.h"
#include "fx/FxFactory.h"
#include "gui/shell/Overlays.h"
#include "gui/sound/FxBlocks.h"
#include "gui/sound/FxPage.h"
#include "plugin/NemraProcessor.h"

#include <gtest/gtest.h>

#include <set>

namespace fxPageTests
{

using namespace nemra;
using namespace nemra::gui;

namespace
{

// Takes a new id from nextFxId, because routes, block and editor refer to effects by id and not by
// position. The outer vector holds one entry per band, so { { Delay }, {} } gives a splitter with
// an empty second band.
FxNode node (FxType kind, std::vector<std::vector<FxNode>> bands = {})
{
    return { fx::createFx (kind, fx::nextFxId()), std::move (bands) };
}

// Looks at the top level only: a splitter counts once and its band effects are left out.
std::vector<FxType> kindsOf (const std::vector<FxNode>& rack)
{
    std::vector<FxType> kinds;
    for (const auto& n : rack)
        kinds.push_back (n.unit->kind);
    return kinds;
}

// Members are destroyed in reverse order, so the page goes before the root it may sit in, and
// context and processor outlive both. Keep proc first: ctx is built from it, and page from ctx.
struct Rig
{
    Rig()
    {
        page.setSize (1536, 812);
        root.setSize (1600, 900);
        setMenuRoot (root);
    }
    // The destructor body runs before any member is destroyed, so root and page still exist while
    // overlays are dismissed.
    ~Rig() { dismissAll (&root); }

    /** Main: Reverb, Splitter L/H with Delay and Chorus in band 1 and Phaser in band 2. */
    void fillMain()
    {
        proc.editPatch ([] (Patch& p)
                        {
                            p.racks[0].push_back (node (FxType::Reverb));
                            p.racks[0].push_back (node (FxType::SplitterLH, { { node (FxType::Delay), node (FxType::Chorus) },
                                                                               { node (FxType::Phaser) } }));
                        });
        // Row numbers are valid only after this rebuild: 0 Reverb, 1 Splitter, 2 Delay, 3 Chorus,
        // 4 Phaser.
        page.rebuildList();
    }
    // Returned by value, so a held result keeps the racks and slots from before later edits; call
    // again to see the new state.
    Patch patch() const { return proc.getPatch(); }

    NemraProcessor proc;
    UiContext ctx { proc };
    juce::Component root;
    FxPage page { ctx };
};

std::vector<juce::String> rowTexts (const FxPage& page)
{
    std::vector<juce::String> texts;
    for (int i = 0; i < (int) page.rows.size(); ++i)
        texts.push_back (page.rowText (i));
    return texts;
}

} // namespace

TEST (FxPage, AnEmptyRackInvitesAnEffect)
{
    Rig rig;
    EXPECT_TRUE (rig.page.rows.empty());
    EXPECT_STREQ (FxPage::kEmptyText, "Nothing on this rack yet.\nAdd an effect below.");
    EXPECT_EQ (rig.page.countText(), "0 effects");
    EXPECT_EQ (rig.page.editorTitle(), "Effect");
    EXPECT_EQ (rig.page.editorNote(), "Select an effect, or add one");
    EXPECT_TRUE (rig.page.knobs.empty());
    EXPECT_EQ (rig.page.tabs.names, juce::StringArray ({ "Main", "Bus 1", "Bus 2" }));
    EXPECT_EQ (rig.page.addButton.getTooltip(), "Add an effect to the end of this rack");
    EXPECT_TRUE ((bool) rig.page.addButton.getProperties()["primary"]);
    EXPECT_FALSE (rig.page.chainStrip.isEmpty());
    // Rendering a snapshot makes the page paint its empty state without a window; at scale 1 the
    // image is as wide as the page.
    const auto image = rig.page.createComponentSnapshot (rig.page.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (image.getWidth(), 1536);
}

TEST (FxPage, AddingMovingAndKnobsFollowTheRackStructure)
{
    Rig rig;
    rig.fillMain();
    rig.page.addFx (FxType::Distortion); // after the splitter's band rows
    const std::vector<juce::String> expected { "Reverb", "Splitter L/H", "B1  Delay", "B1  Chorus", "B2  Phaser", "Distortion" };
    EXPECT_EQ (rowTexts (rig.page), expected);
    EXPECT_EQ (rig.page.selectedRow, 5);
    EXPECT_EQ (rig.page.countText(), "6 effects");
    EXPECT_EQ (rig.page.editorTitle(), "Distortion");
    EXPECT_EQ (rig.page.editorNote(), "Main rack, 6 of 6");
    // Three top-level nodes against six rows: the new effect went behind the whole splitter, not
    // into band 2 with the Phaser just above it.
    EXPECT_EQ (kindsOf (rig.patch().racks[0]), (std::vector<FxType> { FxType::Reverb, FxType::SplitterLH, FxType::Distortion }));

    // The cases run in sequence, each starting from the order the previous one left. The third
    // swaps Delay and Chorus, so the fourth picks Delay at row 3, already last in its band. Adding
    // or reordering a case changes what later ones must expect.
    const struct
    {
        int row, direction, selectedAfter;
        std::vector<juce::String> rows;
    } moves[] = {
        { 0, -1, 0, expected },   // the first up: unchanged
        { 5, 1, 5, expected },    // the last down: unchanged
        { 2, 1, 3, { "Reverb", "Splitter L/H", "B1  Chorus", "B1  Delay", "B2  Phaser", "Distortion" } }, // inside band 1 only
        { 3, 1, 3, { "Reverb", "Splitter L/H", "B1  Chorus", "B1  Delay", "B2  Phaser", "Distortion" } }, // the band's end
        { 1, -1, 0, { "Splitter L/H", "B1  Chorus", "B1  Delay", "B2  Phaser", "Reverb", "Distortion" } }, // with its bands
    };
    for (const auto& m : moves)
    {
        rig.page.selectRow (m.row);
        rig.page.moveSelected (m.direction);
        EXPECT_EQ (rowTexts (rig.page), m.rows) << m.row << " " << m.direction;
        EXPECT_EQ (rig.page.selectedRow, m.selectedAfter) << m.row << " " << m.direction;
    }

    // The splitter's knobs leave out `enable` and the band counts.
    rig.page.selectRow (0);
    // Row 0 is the splitter because the last move lifted it above Reverb.
    const auto& splitter = *rig.page.rows[0].unit;
    ASSERT_FALSE (rig.page.knobs.empty());
    int counts = 0;
    for (int i = 0; i < splitter.paramCount; ++i)
        counts += juce::String (splitter.specs[i].id).startsWith ("count") ? 1 : 0;
    // Without at least one count parameter the size check below would prove nothing about leaving
    // them out.
    EXPECT_GT (counts, 0);
    EXPECT_EQ ((int) rig.page.knobs.size(), splitter.paramCount - 1 - counts);
    for (const auto& k : rig.page.knobs)
    {
        EXPECT_NE (k->param, 2);
        EXPECT_FALSE (juce::String (splitter.specs[k->param].id).startsWith ("count"));
    }

    // addFx appends to the rack being shown, so after this switch the Delay lands in racks[1] and
    // the note counts within that rack.
    rig.page.showRack (1);
    EXPECT_TRUE (rig.page.rows.empty());
    EXPECT_EQ (rig.page.tabs.selected, 1);
    rig.page.addFx (FxType::Delay);
    EXPECT_EQ (kindsOf (rig.patch().racks[1]), std::vector<FxType> { FxType::Delay });
    EXPECT_EQ (rig.page.editorNote(), "Bus 1 rack, 1 of 1");
}

TEST (FxPage, KnobGridCentresRowsOfUpToSix)
{
    // With enough room a cell is 176 x 156 and the grid is centred. One knob: x = 20 + (1200 -
    // 176) / 2 = 532, y = 50 + (400 - 156) / 2 = 172. Seven split into 4 and 3, and the short row
    // is centred by itself: it starts at 20 + (1200 - 528) / 2 = 356, so its third cell is at 708.
    const juce::Rectangle<int> area (20, 50, 1200, 400);
    const struct
    {
        int n, columns, rows;
        juce::Rectangle<int> first, last;
    } cases[] = {
        { 1, 1, 1, { 532, 172, 176, 156 }, { 532, 172, 176, 156 } },
        { 6, 6, 1, { 92, 172, 176, 156 }, { 972, 172, 176, 156 } },
        { 7, 4, 2, { 268, 94, 176, 156 }, { 708, 250, 176, 156 } },
        { 8, 4, 2, { 268, 94, 176, 156 }, { 796, 250, 176, 156 } },
        { 12, 6, 2, { 92, 94, 176, 156 }, { 972, 250, 176, 156 } },
    };
    for (const auto& c : cases)
    {
        const auto cells = knobGrid (c.n, area);
        ASSERT_EQ ((int) cells.size(), c.n);
        EXPECT_EQ (cells.front(), c.first) << c.n;
        EXPECT_EQ (cells.back(), c.last) << c.n;
        std::set<int> xs, ys;
        for (const auto& r : cells)
            xs.insert (r.getX()), ys.insert (r.getY());
        EXPECT_EQ ((int) ys.size(), c.rows) << c.n;
        // At least, not exactly, because a shorter last row has its own offsets: seven knobs give
        // 4 + 3 = 7 different x values for 4 columns.
        EXPECT_GE ((int) xs.size(), c.columns) << c.n;
    }
    EXPECT_TRUE (knobGrid (0, area).empty());
    // Eight knobs need 4 columns and 2 rows, so a cell gets 200 / 4 = 50 by 100 / 2 = 50.
    const auto narrow = knobGrid (8, { 0, 0, 200, 100 }); // cells shrink to fit
    EXPECT_EQ (narrow.front(), juce::Rectangle<int> (0, 0, 50, 50));
}

TEST (FxPage, OnIndicatorsSwitchWithoutSelectingAndFollowTheSoundPageBlock)
{
    Rig rig;
    rig.fillMain();
    rig.root.addAndMakeVisible (rig.page);
    FxBlock block (rig.ctx);
    block.setSize (300, 240);
    test::DesktopHost host (rig.root);

    auto reverb = rig.page.rows[0].unit;
    ASSERT_TRUE (isFxOn (reverb.get()));
    // Selecting another row first makes it visible if the indicator click moved the selection to
    // row 0.
    rig.page.selectRow (2);
    const auto row0 = rig.page.rowBounds (0);
    host.click (rig.page, { (float) row0.getX() + 17.0f, (float) row0.getY() + 18.0f }); // the on-indicator
    EXPECT_FALSE (isFxOn (reverb.get()));
    EXPECT_EQ (rig.page.selectedRow, 2);
    EXPECT_FALSE (rig.page.onStates[0]);
    // Read after the indicator click, so the comparison below covers the name click: selecting
    // must not raise the patch version.
    const int version = rig.proc.patchVersion.load();
    host.click (rig.page, { (float) row0.getX() + 120.0f, (float) row0.getY() + 18.0f }); // the name
    EXPECT_EQ (rig.page.selectedRow, 0);
    EXPECT_EQ (rig.page.editorNote(), "Bypassed. Main rack, 1 of 5");
    EXPECT_EQ (rig.proc.patchVersion.load(), version); // no patch edit

    // Switched back on in the Sound page's block: the page shows it on the next tick.
    block.refresh();
    ASSERT_FALSE (block.rows.empty());
    const auto blockRow = block.rowBounds (0);
    test::DesktopHost blockHost (block, { 100, 600 });
    blockHost.click (block, { (float) blockRow.getX() + 6.0f, (float) blockRow.getCentreY() });
    EXPECT_TRUE (isFxOn (reverb.get()));
    // The page keeps its own onStates, so they are checked after a context refresh.
    rig.ctx.refresh();
    EXPECT_TRUE (rig.page.onStates[0]);
}

TEST (FxPage, RemovingEmptiesTheRoutesOfEveryUnitThatGoes)
{
    Rig rig;
    rig.fillMain();
    const auto before = rig.patch();
    const auto reverb = before.racks[0][0].unit->id, splitter = before.racks[0][1].unit->id;
    const auto delay = before.racks[0][1].bands[0][0].unit->id, phaser = before.racks[0][1].bands[1][0].unit->id;
    // The amount lives in the parameter store, apart from the route in modSlots, so it can be
    // checked after the route is emptied.
    const int amountOfSlot100 = paramRegistry().valueIndex (ModuleType::mod, 100, 0);
    rig.proc.store.set (amountOfSlot100, 40.0f);
    rig.proc.editPatch ([&] (Patch& p)
                        {
                            // Reverb gets two slots, 0 and 100, so stopping at the first matching
                            // route would fail the test.
                            auto aim = [&] (int slot, std::uint32_t id)
                            {
                                auto& s = p.modSlots[(size_t) slot];
                                s.source = 5;
                                s.fxId = (std::int32_t) id;
                                s.fxParam = 0;
                            };
                            aim (0, reverb);
                            aim (100, reverb);
                            aim (3, splitter);
                            aim (4, delay);
                            aim (5, phaser);
                            // This slot names no effect and must survive both removals.
                            p.modSlots[6].source = 7;
                            p.modSlots[6].dest = 10;
                        });
    rig.page.rebuildList();

    auto sources = [&]
    {
        std::vector<int> s;
        for (int slot : { 0, 100, 3, 4, 5, 6 })
            s.push_back (rig.patch().modSlots[(size_t) slot].source);
        return s;
    };
    rig.page.selectRow (0);
    rig.page.removeSelected();
    EXPECT_EQ (sources(), (std::vector<int> { 0, 0, 5, 5, 5, 7 }));
    EXPECT_EQ (rig.patch().modSlots[100].fxId, 0);
    EXPECT_EQ (rig.patch().modSlots[100].fxParam, -1);
    EXPECT_FLOAT_EQ (rig.proc.store.value (amountOfSlot100), 40.0f); // the slot's mod parameters stay
    // Row 0 is now the splitter, so the next removal needs no new selection.
    EXPECT_EQ (rig.page.selectedRow, 0);

    rig.page.removeSelected(); // the splitter, its bands and the routes to all of them
    EXPECT_EQ (sources(), (std::vector<int> { 0, 0, 0, 0, 0, 7 }));
    EXPECT_TRUE (rig.page.rows.empty());
    EXPECT_TRUE (rig.patch().racks[0].empty());
}

TEST (FxBlock, ListsTheMainRackTopLevelWithAMoreRowAndOpensWhatItAdds)
{
    NemraProcessor proc;
    UiContext ctx (proc);
    FxBlock block (ctx);
    block.setSize (300, 180); // three row places
    EXPECT_TRUE (block.rows.empty());
    EXPECT_STREQ (FxBlock::kEmptyText, "No effects in the main rack yet");
    EXPECT_EQ (block.addButton.getTooltip(), "Add an effect at the end of the main rack");

    proc.editPatch ([] (Patch& p)
                    {
                        p.racks[0].push_back (node (FxType::SplitterLH, { { node (FxType::Delay) }, {} }));
                        for (auto kind : { FxType::Reverb, FxType::Chorus, FxType::Tape, FxType::Utility })
                            p.racks[0].push_back (node (kind));
                        p.racks[1].push_back (node (FxType::Bitcrusher));
                    });
    block.refresh();
    ASSERT_EQ (block.rows.size(), 5u); // the band's Delay is not listed
    EXPECT_EQ (block.capacity(), 3);
    // When the effects outnumber the places, the last place becomes the "more" row: 3 places list
    // 2 effects and 5 - 2 = 3 remain.
    EXPECT_EQ (block.listedCount(), 2);
    EXPECT_EQ (block.moreText(), "3 more on the Effects page");

    int pages = 0;
    std::vector<std::uint32_t> selected;
    block.onOpenPage = [&] { ++pages; };
    block.onSelect = [&] (std::uint32_t id) { selected.push_back (id); };
    test::DesktopHost host (block);
    // Place 2 is the "more" row, which opens the page without reporting a selection; place 1 is a
    // listed effect.
    host.click (block, block.rowBounds (2).getCentre().toFloat());
    EXPECT_EQ (pages, 1);
    host.click (block, block.rowBounds (1).getCentre().toFloat());
    EXPECT_EQ (selected, std::vector<std::uint32_t> { block.rows[1].unit->id });

    // An effect added from the block opens in the editor, which follows its id anywhere.
    FxUnitEditor editor (ctx);
    editor.setSize (900, 300);
    EXPECT_EQ (editor.title, "Effect");
    // addFx reports the new unit's id through onSelect, so this handler puts it straight into the
    // editor.
    block.onSelect = [&] (std::uint32_t id) { editor.showUnit ((int) id); };
    block.addFx (FxType::Compressor);
    EXPECT_EQ (block.rows.size(), 6u);
    EXPECT_EQ (editor.title, "Compressor");
    ASSERT_NE (editor.shown, nullptr);
    EXPECT_FALSE (editor.knobs.empty());
    const auto id = editor.shown->id;

    proc.editPatch ([id] (Patch& p)
                    {
                        auto& main = p.racks[0];
                        auto it = std::find_if (main.begin(), main.end(), [id] (const FxNode& n) { return n.unit->id == id; });
                        // Copy before erasing, since erase invalidates `it`. The search finds the
                        // id because addFx appended the unit to this rack.
                        p.racks[1].push_back (*it);
                        main.erase (it);
                    });
    editor.refresh();
    EXPECT_EQ (editor.title, "Compressor");
    ASSERT_NE (editor.shown, nullptr);
    EXPECT_EQ (editor.shown->id, id);

    // The Compressor was appended behind the Bitcrusher, so the last node is the one the editor
    // shows.
    proc.editPatch ([] (Patch& p) { p.racks[1].pop_back(); });
    editor.refresh();
    EXPECT_EQ (editor.title, "Effect");
    EXPECT_EQ (editor.shown, nullptr);
    EXPECT_TRUE (editor.knobs.empty());
}

} // namespace fxPageTests

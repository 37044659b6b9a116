/*
 * Drives a NoteGrid with simulated mouse and wheel input on the desktop and checks the notes,
 * length and scroll position that result. GridRig gives the grid a fixed size, so x converts to
 * beats as (x - 44) / 100, and records what the grid's callbacks deliver. The tests put notes in
 * with setNotes or a double click, act through the host and compare the recorded notes with
 * expected ones. A drag reports through onChange once, on release, so the recorded values are read
 * only after the button is up.
 */
#include "GuiTestSupport.h"
#include "gui/lab/NoteGrid.h"

#include <gtest/gtest.h>

namespace noteGridTests
{

using namespace nemra;
using namespace nemra::gui;

namespace
{

/** A grid on the desktop: 444 x 278 gives 100 pixels per beat over 4 beats, rows of 14 pixels
    from note 76 at y 18, and the velocity lane from y 224. */
struct GridRig
{
    explicit GridRig (bool arp, int width = 444) : grid (arp)
    {
        root.setSize (600, 400);
        grid.setBounds (0, 0, width, 278);
        root.addAndMakeVisible (grid);
        grid.onChange = [this] (const std::vector<SeqNote>& notes, double length)
        {
            ++changes;
            reported = notes;
            reportedLength = length;
        };
        grid.onEditStart = [this] { ++editStarts; };
        host = std::make_unique<test::DesktopHost> (root);
    }

    static SeqNote note (double start, double length, int n, int strum = 0)
    {
        SeqNote s;
        s.start = start;
        s.length = length;
        s.note = n;
        s.velocity = 0.6f;
        s.strumKind = strum;
        return s;
    }

    // Adds half of the 14 pixel row height: note 72 has its top at 18 + 4 * 14 = 74 and its centre
    // at 81. This holds only while the rows have not been zoomed.
    float rowCentre (int n) const { return (float) grid.rowTop (n) + 7.0f; }

    juce::Component root;
    NoteGrid grid;
    // Declared after root and grid, so it is destroyed before the components it was built on.
    std::unique_ptr<test::DesktopHost> host;
    int changes = 0, editStarts = 0;
    std::vector<SeqNote> reported;
    double reportedLength = 0.0;
};

} // namespace

TEST (NoteGrid, DoubleClicksAddAndRemoveNotesSingleClicksNever)
{
    for (bool arp : { false, true })
    {
        GridRig rig (arp);
        const int row = arp ? 3 : 72;
        rig.host->click (rig.grid, { 174.0f, rig.rowCentre (row) });
        EXPECT_TRUE (rig.grid.notes.empty());
        EXPECT_EQ (rig.changes, 0);

        rig.host->doubleClick (rig.grid, { 174.0f, rig.rowCentre (row) });
        ASSERT_EQ (rig.grid.notes.size(), 1u);
        const auto& added = rig.grid.notes[0];
        EXPECT_DOUBLE_EQ (added.start, 1.25); // beat 1.3 snapped down
        EXPECT_DOUBLE_EQ (added.length, 0.25);
        EXPECT_EQ (added.note, row);
        EXPECT_FLOAT_EQ (added.velocity, arp ? 0.5f : 0.787f);
        EXPECT_EQ (rig.reported.size(), 1u);
        EXPECT_GE (rig.editStarts, 1);

        // x 180 is beat 1.36, inside the note from 1.25 to 1.5, so this double click hits the note
        // instead of adding another.
        rig.host->doubleClick (rig.grid, { 180.0f, rig.rowCentre (row) });
        EXPECT_TRUE (rig.grid.notes.empty());
        EXPECT_TRUE (rig.reported.empty());
    }

    // A press at the length flag's x (the note area's right edge): the snapped start equals the
    // length and nothing is added.
    GridRig rig (false);
    // x 444 is beat 4.0 but lies just outside a grid 444 pixels wide, so the event is built by
    // hand and passed straight to the handler. The edit start is still reported once although no
    // note is added.
    const juce::Point<float> p (444.0f, rig.rowCentre (72));
    const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), p, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                              &rig.grid, &rig.grid, juce::Time(), p, juce::Time(), 2, false);
    rig.grid.mouseDoubleClick (e);
    EXPECT_TRUE (rig.grid.notes.empty());
    EXPECT_EQ (rig.editStarts, 1);
}

TEST (NoteGrid, MovesResizesAndTheLengthFlagStopAtTheirLimits)
{
    struct Case
    {
        bool arp;
        float dx, dy;
        double start;
        int note;
    };
    const Case cases[] = {
        { false, -2000.0f, 0.0f, 0.0, 72 },    // left edge: beat 0
        { false, 2000.0f, 0.0f, 3.75, 72 },    // right edge: length - one step
        { false, 0.0f, -3000.0f, 1.0, 127 },
        { false, 0.0f, 3000.0f, 1.0, 0 },
        { true, 0.0f, -3000.0f, 1.0, 24 },
        { true, 0.0f, 3000.0f, 1.0, -24 },
        { false, 24.0f, 14.0f, 1.25, 71 },     // one step right, one row down
    };
    for (const auto& c : cases)
    {
        GridRig rig (c.arp);
        const int n = c.arp ? 0 : 72;
        rig.grid.setNotes ({ GridRig::note (1.0, 0.5, c.arp ? 0 : 72) }, 4.0);
        // Beat 1.16 lies in the note's body, which spans x 144 to 194, so the press starts a move
        // and not a resize.
        const juce::Point<float> p (160.0f, rig.rowCentre (n));
        rig.host->down (rig.grid, p);
        // Both drags are measured from the same press point: the second offset replaces the first
        // and is not added to it.
        rig.host->drag (rig.grid, p + juce::Point<float> (c.dx / 2.0f, c.dy / 2.0f));
        rig.host->drag (rig.grid, p + juce::Point<float> (c.dx, c.dy));
        EXPECT_EQ (rig.changes, 0);
        rig.host->up (rig.grid, p + juce::Point<float> (c.dx, c.dy));
        EXPECT_EQ (rig.changes, 1);
        ASSERT_EQ (rig.reported.size(), 1u);
        EXPECT_DOUBLE_EQ (rig.reported[0].start, c.start) << c.dx << "," << c.dy;
        EXPECT_EQ (rig.reported[0].note, c.note) << c.dx << "," << c.dy;
        EXPECT_DOUBLE_EQ (rig.reported[0].length, 0.5);
    }

    // Resizing from the right edge: never below half a step; the end may pass the length.
    for (const auto& [x, length] : { std::pair<float, double> { 0.0f, 0.125 }, { 644.0f, 5.0 } })
    {
        GridRig rig (false);
        rig.grid.setNotes ({ GridRig::note (1.0, 0.5, 72) }, 4.0);
        // The note ends at beat 1.5, x 194, so a press at 192 takes hold of its end. Dragging to x
        // 644 puts the end at beat 6.0, hence length 5.0; x 0 lies before the start and leaves the
        // minimum.
        rig.host->down (rig.grid, { 192.0f, rig.rowCentre (72) });
        rig.host->drag (rig.grid, { x, rig.rowCentre (72) });
        rig.host->up (rig.grid, { x, rig.rowCentre (72) });
        ASSERT_EQ (rig.reported.size(), 1u);
        EXPECT_DOUBLE_EQ (rig.reported[0].start, 1.0);
        EXPECT_DOUBLE_EQ (rig.reported[0].length, length);
    }

    // The length flag: one step at the left edge, at most 64 beats past the right edge.
    GridRig rig (false);
    rig.host->down (rig.grid, { 440.0f, 6.0f });
    EXPECT_EQ (rig.grid.dragMode, 4);
    rig.host->drag (rig.grid, { 44.0f, 6.0f });
    EXPECT_DOUBLE_EQ (rig.grid.viewLength, 0.25);
    // The limit is checked only after several drags; x alternates between 2000 and 2001 so that
    // successive positions differ.
    for (int i = 0; i < 8; ++i)
        rig.host->drag (rig.grid, { 2000.0f + (float) (i % 2), 6.0f });
    EXPECT_DOUBLE_EQ (rig.grid.viewLength, 64.0);
    rig.host->up (rig.grid, { 2000.0f, 6.0f });
    EXPECT_EQ (rig.changes, 1);
    EXPECT_DOUBLE_EQ (rig.reportedLength, 64.0);
}

TEST (NoteGrid, VelocityLaneTakesTheNearestNoteStart)
{
    struct Case
    {
        float dx, y;
        float velocity; // negative: the click does nothing
    };
    const Case cases[] = {
        { 0.0f, 227.0f, 1.0f },   // lane top + 3
        { 8.0f, 225.0f, 1.0f },   // above it, 8 pixels from the start
        { -6.0f, 275.0f, 0.0f },  // lane bottom - 3
        { 0.0f, 251.0f, 0.5f },   // the middle
        { 9.0f, 240.0f, -1.0f },  // too far from every start
    };
    for (const auto& c : cases)
    {
        GridRig rig (false);
        // The starts lie at x 144 and 344. Velocity runs from 1.0 at y 227 to 0.0 at y 275, so y
        // 251 gives (275 - 251) / 48 = 0.5, and y 225 is held at 1.0.
        rig.grid.setNotes ({ GridRig::note (1.0, 0.5, 72), GridRig::note (3.0, 0.5, 60) }, 4.0);
        rig.host->down (rig.grid, { 144.0f + c.dx, c.y });
        rig.host->up (rig.grid, { 144.0f + c.dx, c.y });
        if (c.velocity < 0.0f)
        {
            EXPECT_EQ (rig.changes, 0);
            EXPECT_EQ (rig.editStarts, 0);
            continue;
        }
        ASSERT_EQ (rig.changes, 1);
        EXPECT_NEAR (rig.reported[0].velocity, c.velocity, 1e-6f) << c.y;
        EXPECT_FLOAT_EQ (rig.reported[1].velocity, 0.6f);
    }
}

TEST (NoteGrid, StrumMarkersAreNeverHitAndKeepTheirPlace)
{
    GridRig rig (false);
    const auto marker = GridRig::note (1.0, 0.0, 72, 1);
    rig.grid.setNotes ({ GridRig::note (0.0, 0.5, 60), marker, GridRig::note (2.0, 0.5, 72) }, 4.0);

    bool edge = false;
    EXPECT_EQ (rig.grid.noteAt (146.0f, rig.rowCentre (72), edge), -1);
    rig.host->down (rig.grid, { 146.0f, rig.rowCentre (72) });
    rig.host->up (rig.grid, { 146.0f, rig.rowCentre (72) });
    EXPECT_EQ (rig.changes, 0);

    // Moving the last note in front of the marker: the marker keeps its fields and its order.
    rig.host->down (rig.grid, { 260.0f, rig.rowCentre (72) });
    // 100 pixels to the left is one beat, so the note goes from 2.0 to 1.0, the marker's own
    // start. On this tie the marker must stay first.
    rig.host->drag (rig.grid, { 160.0f, rig.rowCentre (72) });
    rig.host->up (rig.grid, { 160.0f, rig.rowCentre (72) });
    ASSERT_EQ (rig.reported.size(), 3u);
    EXPECT_EQ (rig.reported[1], marker);
    EXPECT_DOUBLE_EQ (rig.reported[2].start, 1.0);

    // Centring ignores markers; with no notes the form's default row is on top.
    rig.grid.setNotes ({ marker }, 4.0);
    rig.grid.centreOnNotes();
    const int rows = rig.grid.visibleRows();
    // For one row or more this is rows - 1, which puts note 0 on the bottom row; the marker's note
    // 72 has no influence.
    EXPECT_EQ (rig.grid.topNote, std::max (rows / 2, rows - 1));
    rig.grid.setNotes ({}, 4.0);
    rig.grid.centreOnNotes();
    EXPECT_EQ (rig.grid.topNote, 76);
}

TEST (NoteGrid, WheelZoomsAndScrollsWithinTheRange)
{
    GridRig rig (true);
    const juce::Point<float> p (200.0f, 100.0f);
    for (int i = 0; i < 20; ++i)
        rig.host->wheel (rig.grid, p, 0.0f, 1.0f);
    EXPECT_EQ (rig.grid.topNote, 24);
    for (int i = 0; i < 40; ++i)
        rig.host->wheel (rig.grid, p, 0.0f, -1.0f);
    EXPECT_EQ (rig.grid.topNote, -24 + rig.grid.visibleRows() - 1);

    // The modifiers are global to the process, so they are cleared after the loop; otherwise later
    // wheel events would still zoom instead of scrolling.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys::ctrlModifier;
    for (int i = 0; i < 20; ++i)
        rig.host->wheel (rig.grid, p, 0.0f, 1.0f);
    juce::ModifierKeys::currentModifiers = {};
    EXPECT_FLOAT_EQ (rig.grid.rowHeight, 24.0f);
}

} // namespace noteGridTests

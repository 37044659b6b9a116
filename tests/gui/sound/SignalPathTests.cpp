/*
 * Drives the sound page's signal diagram from a real processor: parameters go into the store,
 * blocks are rendered where sound is needed, a refresh pulls the state into the display, and its
 * geometry, clicks, level and trace are checked. The rigs hold the processor and the UI context
 * that the diagram registers with. The last test renders on a second thread while this one
 * refreshes and paints, with allocations and mutex locks counted around the rendering.
 */
#include "AllocationCounter.h"
#include "GuiTestSupport.h"
#include "gui/sound/Meters.h"
#include "gui/sound/SignalPath.h"
#include "plugin/NemraProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace signalPathTests
{

using namespace nemra;
using namespace nemra::gui;

namespace
{

// The values from 0 up are written to the destination parameters as they stand. A source with none
// stays enabled but feeds no wire, while off clears the enable parameter instead.
enum Route
{
    off = -1,
    filter = 0,
    mainBus = 1,
    direct = 2,
    none = 3
};

// proc is declared before ctx because ctx is built from it; members are destroyed in reverse, so
// the processor outlives the context.
struct Rig
{
    /** Sets the five sources A, B, C, Sub, Noise (off or routed) and the two filters' enables. */
    void setSources (std::array<int, 5> routes, bool filter1 = true, bool filter2 = false)
    {
        const char* enable[] = { "oscA.enable", "oscB.enable", "oscC.enable", "sub.enable", "noise.enable" };
        const char* dest[] = { "routeA.dest", "routeB.dest", "routeC.dest", "routeS.dest", "routeN.dest" };
        for (size_t i = 0; i < 5; ++i)
        {
            set (enable[i], routes[i] == off ? 0.0f : 1.0f);
            // An off source gets destination 0, since max (-1, 0) = 0, so the -1 marker never
            // reaches the store.
            set (dest[i], (float) std::max (routes[i], 0));
        }
        set ("filt1.enable", filter1 ? 1.0f : 0.0f);
        set ("filt2.enable", filter2 ? 1.0f : 0.0f);
    }
    void set (const char* id, float v) { proc.store.set (paramRegistry().indexOf (id), v); }

    NemraProcessor proc;
    UiContext ctx { proc };
};

/** A prepared processor with the sources routed and a diagram at its size on the Sound page. */
struct PlayingRig : Rig
{
    // The routes are in the store before prepareToPlay and the first block. The base class is
    // built first, so ctx exists when path takes it.
    PlayingRig (std::array<int, 5> routes, int blockSize)
    {
        setSources (routes);
        proc.prepareToPlay (48000.0, blockSize);
        path.setSize (1504, 40);
    }
    SignalPath path { ctx };
};

} // namespace

TEST (SignalPath, RoutingsGiveTheLiveWireBranchesAndNodes)
{
    Rig rig;
    SignalPath path (rig.ctx);
    path.setSize (1504, 40);
    EXPECT_EQ (path.getTooltip(), "The signal path: click a source to open it, the effects to open their page");
    EXPECT_EQ (rig.ctx.registeredCount(), 1);

    // Both are markers, not positions: the nodes' x values are known only after a refresh, so the
    // loop below swaps 0 for the midpoint and -1 for the x of "Out".
    const float mainEnd = 0.0f, outEnd = -1.0f; // where a branch rejoins: between "Filter 2" and "Effects", or "Out"
    // The live wire starts at the leftmost source routed to the filter or the main bus. In the
    // last row A goes direct and B nowhere, so it starts at Sub, index 3, although Noise also
    // feeds the filter. The filled flags follow the enables alone, so B is filled there too.
    const struct
    {
        std::array<int, 5> routes;
        int wireFrom; // the source starting the live wire, -1 for none
        std::vector<std::pair<int, float>> branches;
        std::array<bool, 5> filled;
    } cases[] = {
        { { off, off, off, off, off }, -1, {}, { false, false, false, false, false } },
        { { filter, off, off, off, off }, 0, {}, { true, false, false, false, false } },
        { { off, mainBus, off, off, off }, 1, { { 1, mainEnd } }, { false, true, false, false, false } },
        { { off, off, direct, off, off }, -1, { { 2, outEnd } }, { false, false, true, false, false } },
        { { off, off, off, none, off }, -1, {}, { false, false, false, true, false } },
        { { direct, none, off, mainBus, filter }, 3, { { 0, outEnd }, { 3, mainEnd } }, { true, true, false, true, true } },
    };
    for (const auto& c : cases)
    {
        // One rig serves all rows, so setSources writes each source again and nothing of the
        // previous row remains.
        rig.setSources (c.routes);
        path.refresh();
        const auto nodes = path.nodes();
        ASSERT_EQ (nodes.size(), 9u);
        const float outX = nodes[SignalPath::kOut].x;
        const float between = (nodes[SignalPath::kFilter2].x + nodes[SignalPath::kEffects].x) / 2.0f;
        // With no source on the wire its start falls on "Out", which leaves a live part of zero
        // length.
        EXPECT_FLOAT_EQ (path.liveWireStart (nodes), c.wireFrom < 0 ? outX : nodes[(size_t) c.wireFrom].x);
        auto expected = c.branches;
        for (auto& b : expected)
            b.second = b.second == mainEnd ? between : outX;
        EXPECT_EQ (path.branchEnds (nodes), expected);
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ (nodes[i].on, c.filled[i]) << i;
        EXPECT_TRUE (nodes[SignalPath::kFilter1].on);
        EXPECT_FALSE (nodes[SignalPath::kFilter2].on);
        EXPECT_TRUE (nodes[SignalPath::kEffects].on && nodes[SignalPath::kOut].on);

        // Painting every state stays inside the diagram's own area.
        const auto image = path.createComponentSnapshot (path.getLocalBounds(), true, 1.0f);
        EXPECT_EQ (image.getWidth(), 1504);
    }
}

TEST (SignalPath, NodesFollowTheColumnsAndClicksOpenTheNearestWithinReach)
{
    Rig rig;
    SignalPath path (rig.ctx);
    path.setSize (1504, 40);

    // Before the page's layout: the nominal positions.
    std::vector<float> xs;
    for (const auto& n : path.nodes())
        xs.push_back (n.x);
    // The filters and effects divide the stretch from 1166 to 1478, 312 px: "Filter 2" sits at
    // 1166 + 0.33 * 312 = 1268.96 and "Effects" at 1371.92.
    const float f1 = 1166.0f, out = 1478.0f;
    const std::vector<float> nominal { 22.0f, 70.0f, 118.0f, 166.0f, 214.0f, f1, f1 + 0.33f * (out - f1), f1 + 0.66f * (out - f1), out };
    ASSERT_EQ (xs.size(), nominal.size());
    for (size_t i = 0; i < xs.size(); ++i)
        EXPECT_FLOAT_EQ (xs[i], nominal[i]) << i;

    // The page's columns: sources over 0..400, the filters 412..812, effects 824..1224, output 1236..1504.
    path.x0 = 0.0f, path.r0 = 400.0f, path.l1 = 412.0f, path.r1 = 812.0f;
    path.l2 = 824.0f, path.r2 = 1224.0f, path.l3 = 1236.0f, path.r3 = 1504.0f;
    // Until this flag is set the eight column edges are not used and the nominal positions hold.
    path.columnsKnown = true;
    const auto nodes = path.nodes();
    // The sources run from 22 to 374, 22 px inside their column, in steps of 352 / 4 = 88. The
    // filters stand at a quarter and three quarters of theirs, 412 + 100 and 412 + 300; "Effects"
    // and "Out" are centred, (1236 + 1504) / 2 = 1370.
    const float expected[] = { 22.0f, 110.0f, 198.0f, 286.0f, 374.0f, 512.0f, 712.0f, 1024.0f, 1370.0f };
    const char* labels[] = { "A", "B", "C", "Sub", "Noise", "Filter 1", "Filter 2", "Effects", "Out" };
    for (size_t i = 0; i < 9; ++i)
    {
        EXPECT_FLOAT_EQ (nodes[i].x, expected[i]) << i;
        EXPECT_EQ (nodes[i].label, labels[i]);
        EXPECT_EQ (nodes[i].id, (int) i);
    }

    juce::Component root;
    root.setSize (1600, 100);
    root.addAndMakeVisible (path);
    test::DesktopHost host (root);
    std::vector<int> opened;
    path.onOpen = [&] (int id) { opened.push_back (id); };
    const std::pair<float, float> clicks[] = {
        { 22.0f, 30.0f },   // on node A
        { 131.0f, 30.0f },  // 21 px right of B
        { 154.0f, 30.0f },  // 44 px from B and C: nothing
        { 1024.0f, 4.0f },  // the "Effects" label, above the wire
        { 1391.0f, 20.0f }, // just within reach of "Out"
    };
    for (const auto& [x, y] : clicks)
        host.click (path, { x, y });
    // Five clicks give four entries, because the one at 154 lies 44 px from both B at 110 and C at
    // 198 and opens neither.
    EXPECT_EQ (opened, std::vector<int> ({ 0, 1, 7, 8 }));
}

TEST (SignalPath, LevelDecaysAfterTheSoundAndTheTraceStartsAtARisingZeroCrossing)
{
    PlayingRig rig ({ filter, off, off, off, off }, 512);
    auto& path = rig.path;

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 57, 1.0f), 0);
    // Eight blocks are 4096 samples, about 85 ms at 48 kHz. The buffer is cleared after the first,
    // so the note starts once and is held.
    for (int k = 0; k < 8; ++k)
    {
        rig.proc.processBlock (buffer, midi);
        midi.clear();
    }
    path.refresh();
    EXPECT_GT (path.level, 0.002f);
    ASSERT_TRUE (path.hasWave);
    float largest = 0.0f;
    for (float v : path.wave)
        largest = std::max (largest, std::abs (v));
    EXPECT_LE (largest, 1.0f);
    EXPECT_GT (largest, 0.1f);
    EXPECT_GT (path.wave[0], 0.0f); // starts just after a rising zero crossing

    // Narrow columns put "Out" at 456, inside the trace's nominal span: nothing is drawn past it.
    path.x0 = 0.0f, path.r0 = 200.0f, path.l1 = 212.0f, path.r1 = 300.0f;
    path.l2 = 312.0f, path.r2 = 400.0f, path.l3 = 412.0f, path.r3 = 500.0f;
    path.columnsKnown = true;
    const auto image = path.createComponentSnapshot (path.getLocalBounds(), true, 1.0f);
    // "Out" is centred at (412 + 500) / 2 = 456. Counting starts 6 px to its right, so the node
    // itself is left out.
    int drawnPastOut = 0;
    for (int y = 22; y < 40; ++y)
        for (int x = 462; x < 1504; ++x)
            drawnPastOut += image.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
    EXPECT_EQ (drawnPastOut, 0);

    // Silence: the level falls by 0.86 per tick and is cut below 0.002 with the trace.
    rig.proc.engine.peakLeft = 0.0f;
    rig.proc.engine.peakRight = 0.0f;
    float expected = path.level;
    int ticks = 0;
    // The tick limit ends the loop should the level never reach zero. From a level of 1 the cut
    // comes at tick 42, as 0.86^41 is still about 0.00206.
    while (path.level > 0.0f && ticks < 100)
    {
        // No block is rendered in this loop, so with the peaks at zero before each refresh only
        // the decay moves the level.
        rig.proc.engine.peakLeft = 0.0f;
        rig.proc.engine.peakRight = 0.0f;
        path.refresh();
        expected = 0.86f * expected < 0.002f ? 0.0f : 0.86f * expected;
        EXPECT_NEAR (path.level, expected, 1.0e-6f);
        ++ticks;
    }
    EXPECT_EQ (path.level, 0.0f);
    EXPECT_FALSE (path.hasWave);
    for (float v : path.wave)
        EXPECT_EQ (v, 0.0f);
}

TEST (SignalPath, RenderingOnAnotherThreadStaysFreeOfAllocationsAndLocksWhileTheDisplaysTick)
{
    PlayingRig rig ({ filter, mainBus, direct, off, off }, 256);
    auto& path = rig.path;
    LevelMeter meter (rig.ctx);
    meter.setSize (112, 24);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    // Space is reserved up front, so that adding notes inside the counted section needs no
    // allocation.
    midi.ensureSize (1024);
    const auto render = [&] (int blocks)
    {
        for (int k = 0; k < blocks; ++k)
        {
            midi.clear();
            // Four note-ons come every 64 blocks. Their offset k % 7 runs from 0 to 6 over the 400
            // blocks, well inside a block of 256 samples.
            if (k % 64 == 0)
                for (int note : { 48, 55, 60, 64 })
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.9f), k % 7);
            rig.proc.processBlock (buffer, midi);
        }
    };
    render (64); // first-use work

    std::atomic<bool> done { false };
    // Plain variables suffice: the audio thread writes them and they are read only after join.
    // Starting at -1 makes the checks fail if nothing was measured.
    long allocations = -1, locks = -1;
    std::thread audio ([&] {
        locks = test::mutexLocksDuring ([&] { allocations = test::allocationsDuring ([&] { render (400); }); });
        done = true;
    });
    juce::Image image (juce::Image::ARGB, 1504, 40, true);
    int ticks = 0;
    // At least three ticks run even when rendering ends first, so the displays have been refreshed
    // and painted before their levels are checked.
    while (! done || ticks < 3)
    {
        rig.ctx.refresh();
        juce::Graphics g (image);
        path.paintEntireComponent (g, false);
        meter.paintEntireComponent (g, false);
        ++ticks;
    }
    audio.join();
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (locks, 0);
    EXPECT_GT (path.level, 0.0f);
    EXPECT_GT (meter.left, 0.0f);
}

} // namespace signalPathTests

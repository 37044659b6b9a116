/*
 * Runs small hand-built effect racks through fx::processFxRack and checks the samples, which units
 * ran and which were reset, then converts racks between their nested and flat forms. A rack is a
 * vector of FxNode, each holding a shared unit, possibly null, and a nested rack per splitter
 * band. Tests keep their own pointer to a unit after putting it in a node, so they can read its
 * counters or parameters once the rack has run. Audio is processed in place, so tests that need
 * the input afterwards build a second Block or keep a copy.
 */
#include <gtest/gtest.h>

#include "AllocationCounter.h"

#include "fx/FxFactory.h"
#include "fx/FxRack.h"
#include "fx/SplitterFx.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <numbers>
#include <vector>

namespace fxRackTests
{

using nemra::FxNode;
using nemra::FxType;
namespace fx = nemra::fx;

namespace
{

constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

/** Multiplies by a gain; can plant a value at one sample; counts its calls. */
class ProbeFx final : public fx::FxUnit
{
public:
    // The default gain of 2 makes a unit that ran easy to tell from one that was skipped: the
    // output is double the input or equal to it.
    explicit ProbeFx (float g = 2.0f) : FxUnit (FxType::Utility, fx::nextFxId()), gain (g) {}

    void process (float* left, float* right, int n, const fx::FxContext&) override
    {
        // Counts calls, not samples, so one pass of a rack adds 1 for each place the probe has in
        // it.
        ++processed;
        for (int i = 0; i < n; ++i)
        {
            left[i] *= gain;
            right[i] *= gain;
        }
        // The value is planted after the gain, so it reaches the output unchanged whatever the
        // input was. With plantAt at -1, or past the end of a short block, nothing is written.
        if (plantAt >= 0 && plantAt < n)
            (plantRight ? right : left)[plantAt] = planted;
    }

    // Leaves the planting settings alone, so a probe that plants a NaN does so again on its next
    // call.
    void reset() override { ++resets; }

    float gain;
    int processed = 0;
    int resets = 0;
    int plantAt = -1;
    bool plantRight = false;
    float planted = kNaN;
};

std::shared_ptr<ProbeFx> probe (float gain = 2.0f)
{
    auto p = std::make_shared<ProbeFx> (gain);
    p->prepare (kRate, kBlock);
    // Clears the count so that a reset made during prepare is not taken for one made by the rack.
    p->resets = 0;
    return p;
}

std::shared_ptr<fx::FxUnit> splitter (FxType kind)
{
    auto s = fx::createFx (kind, fx::nextFxId());
    s->prepare (kRate, kBlock);
    return s;
}

// A node made without bands has an empty band list, which is not the same as a list of empty
// bands; sameTree tells the two apart.
FxNode node (std::shared_ptr<fx::FxUnit> unit, std::vector<std::vector<FxNode>> bands = {})
{
    return FxNode { std::move (unit), std::move (bands) };
}

// A stereo signal that is the same on each construction, so a fresh Block serves as the untouched
// input of one that has been run. The channels follow different curves and offsets, so a swap of
// left and right would show.
struct Block
{
    std::vector<float> left, right;

    explicit Block (int n = kBlock) : left ((size_t) n), right ((size_t) n)
    {
        for (int i = 0; i < n; ++i)
        {
            left[(size_t) i] = 0.5f * std::sin (0.1f * (float) i) + 0.1f;
            right[(size_t) i] = 0.3f * std::cos (0.07f * (float) i) - 0.2f;
        }
    }

    void run (const std::vector<FxNode>& rack)
    {
        fx::processFxRack (rack, left.data(), right.data(), (int) left.size(), fx::FxContext {});
    }
};

// Compares units by pointer, not by kind or parameter values, so two trees match only if they hold
// the very same units in the same places. The number of bands must match too, empty ones included,
// and a null unit matches a null unit.
bool sameTree (const std::vector<FxNode>& a, const std::vector<FxNode>& b)
{
    // Comparing sizes first keeps the indexing into b below within bounds.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        if (a[i].unit != b[i].unit || a[i].bands.size() != b[i].bands.size())
            return false;
        for (size_t j = 0; j < a[i].bands.size(); ++j)
            if (! sameTree (a[i].bands[j], b[i].bands[j]))
                return false;
    }
    return true;
}

} // namespace

TEST (FxRack, NonFiniteOutputAnywhereResetsTheUnitAndSilencesTheBlock)
{
    struct Case { int at; bool right; float value; };
    // The positions take in the first and last sample, the middle and both channels, so a check
    // that read one channel or left out the ends of the block would miss a case.
    const Case cases[] = {
        { kBlock / 2, false, kNaN },
        { kBlock / 2 + 3, true, kNaN },
        { 0, true, kInf },
        { kBlock - 1, false, -kInf },
        { 1, false, kInf },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.at);
        auto bad = probe();
        bad->plantAt = c.at;
        bad->plantRight = c.right;
        bad->planted = c.value;
        // The unit after the bad one must receive silence: 3 times 0 is still 0, whereas a
        // leftover NaN or infinity would carry through to the output.
        auto next = probe (3.0f);

        Block b;
        b.run ({ node (bad), node (next) });
        EXPECT_EQ (bad->resets, 1);
        EXPECT_EQ (next->processed, 1) << "processing goes on with the next unit";
        EXPECT_EQ (b.left, std::vector<float> (kBlock, 0.0f));
        EXPECT_EQ (b.right, std::vector<float> (kBlock, 0.0f));
    }

    // The control case: finite output causes no reset, and sample 5 is simply doubled.
    auto good = probe();
    Block b;
    b.run ({ node (good) });
    EXPECT_EQ (good->resets, 0);
    EXPECT_FLOAT_EQ (b.left[5], 2.0f * Block().left[5]);
}

TEST (FxRack, BypassEnableAndPresence)
{
    struct Case
    {
        const char* what;
        std::function<void (ProbeFx&)> setup;
        bool runs;
        float outputGain;   // of the input, for a probe of gain 2
    };

    // Enable is parameter 2 plus its modulation offset: 0 + 0.6 counts as on, 1 - 0.6 = 0.4 as
    // off. Presence blends input and output, so with a gain of 2 the result is 1 + presence: 0.5
    // gives 1.5 and 0.25 gives 1.25. Close to the ends there is no blend: at 0.0005 the unit is
    // not called at all, and at 0.9995 the output is the full 2.0 and not 1.9995.
    const Case cases[] = {
        { "defaults", [] (ProbeFx&) {}, true, 2.0f },
        { "bypassed", [] (ProbeFx& p) { p.bypassed = true; }, false, 1.0f },
        { "enable 0", [] (ProbeFx& p) { p.setParam (2, 0.0f); }, false, 1.0f },
        { "enable 0 modulated +0.6", [] (ProbeFx& p) { p.setParam (2, 0.0f); p.modOffsets[2] = 0.6f; }, true, 2.0f },
        { "enable 1 modulated -0.6", [] (ProbeFx& p) { p.modOffsets[2] = -0.6f; }, false, 1.0f },
        { "presence 0.0005", [] (ProbeFx& p) { p.presence = 0.0005f; }, false, 1.0f },
        { "presence 0.5", [] (ProbeFx& p) { p.presence = 0.5f; }, true, 1.5f },
        { "presence 0.25", [] (ProbeFx& p) { p.presence = 0.25f; }, true, 1.25f },
        { "presence 0.9995", [] (ProbeFx& p) { p.presence = 0.9995f; }, true, 2.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto p = probe();
        c.setup (*p);

        Block b;
        const Block in;
        // The null nodes on both sides must be skipped without changing the signal.
        b.run ({ node (nullptr), node (p), node (nullptr) });
        EXPECT_EQ (p->processed, c.runs ? 1 : 0);
        for (int i = 0; i < kBlock; ++i)
        {
            EXPECT_FLOAT_EQ (b.left[(size_t) i], c.outputGain * in.left[(size_t) i]);
            EXPECT_FLOAT_EQ (b.right[(size_t) i], c.outputGain * in.right[(size_t) i]);
        }
    }

    // Presence blending never writes past buffers the unit was not prepared for.
    auto small = std::make_shared<ProbeFx>();
    // Prepared for 8 samples but run with 64, so sample 20 lies beyond what the unit was prepared
    // for. A blend at presence 0.5 would give 1.5 times the input there; the expected factor is
    // the full 2.
    small->prepare (kRate, 8);
    small->presence = 0.5f;
    Block b;
    const Block in;
    b.run ({ node (small) });
    EXPECT_FLOAT_EQ (b.left[20], 2.0f * in.left[20]) << "blend skipped rather than overrun";
}

TEST (FxRack, SplittersWithEmptyBandsPassTheInput)
{
    for (auto kind : { FxType::SplitterMS, FxType::SplitterLH, FxType::SplitterLMH })
    {
        SCOPED_TRACE (fx::fxTypeName (kind));
        // Gives the node bandCount empty racks, or no band list at all for 0. A new splitter is
        // made each time, so no filter state carries over between the two runs being compared.
        auto run = [kind] (size_t bandCount) {
            Block b;
            b.run ({ node (splitter (kind), std::vector<std::vector<FxNode>> (bandCount)) });
            return b;
        };

        const Block none = run (0);
        const Block empty = run ((size_t) fx::splitterBandCount (kind));
        EXPECT_EQ (none.left, empty.left) << "a missing band counts as an empty one";
        EXPECT_EQ (none.right, empty.right);

        // Mid and side add back up to left and right, so the output can be held against the input
        // sample by sample, up to float rounding. The crossover kinds are not held to that here;
        // LowHighSplitterIsFlat checks the level of one of them instead.
        if (kind == FxType::SplitterMS)
        {
            const Block in;
            for (int i = 0; i < kBlock; ++i)
            {
                EXPECT_NEAR (empty.left[(size_t) i], in.left[(size_t) i], 1.0e-7f);
                EXPECT_NEAR (empty.right[(size_t) i], in.right[(size_t) i], 1.0e-7f);
            }
        }
    }
}

TEST (FxRack, LowHighSplitterIsFlat)
{
    auto s = splitter (FxType::SplitterLH);
    const std::vector<FxNode> rack { node (s, { {}, {} }) };

    for (double freq : { 30.0, 150.0, 200.0, 240.0, 1000.0, 8000.0, 16000.0 })
    {
        SCOPED_TRACE (freq);
        // One splitter serves all the tones, so the filter state left by the previous tone has to
        // be cleared.
        s->reset();
        // The first half gives the filters time to settle and is not measured. The second is 0.5 s
        // at 48 kHz, which holds 15 periods at 30 Hz and 75 at 150 Hz. The total is also exactly
        // 750 blocks of 64, so the last block does not run past the vectors.
        constexpr int total = 48000, measured = 24000;   // whole periods of every tone
        std::vector<float> left (total), right (total);
        for (int i = 0; i < total; ++i)
            left[(size_t) i] = right[(size_t) i] = (float) std::sin (2.0 * std::numbers::pi * freq * i / kRate);

        // Processing overwrites left, so its input is copied first. Both channels start out equal,
        // so one copy serves both.
        const std::vector<float> input = left;
        for (int pos = 0; pos < total; pos += kBlock)
            fx::processFxRack (rack, left.data() + pos, right.data() + pos, kBlock, fx::FxContext {});

        double inPower = 0.0, outL = 0.0, outR = 0.0;
        for (int i = total - measured; i < total; ++i)
        {
            inPower += (double) input[(size_t) i] * input[(size_t) i];
            outL += (double) left[(size_t) i] * left[(size_t) i];
            outR += (double) right[(size_t) i] * right[(size_t) i];
        }
        // Power is compared, not samples, so a phase shift in the crossover is allowed while a
        // level error above 0.01 dB is not.
        EXPECT_NEAR (10.0 * std::log10 (outL / inPower), 0.0, 0.01);
        EXPECT_NEAR (10.0 * std::log10 (outR / inPower), 0.0, 0.01);
    }
}

TEST (FxRack, SplitterBandsRunTheirRacksUnlessBypassed)
{
    struct Case { int band; bool bypass; float left; float right; };
    // L 1, R 0.5: mid 0.75, side 0.25; a gain of 2 on the mid gives 1.75 / 1.25, on the side 1.25 / 0.25.
    const Case cases[] = {
        { 0, false, 1.75f, 1.25f },
        { 0, true, 1.0f, 0.5f },
        { 1, false, 1.25f, 0.25f },
        { 1, true, 1.0f, 0.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.band) + (c.bypass ? " bypassed" : ""));
        auto s = splitter (FxType::SplitterMS);
        // Parameters 8 and 9 bypass bands 0 and 1. A bypassed band skips its rack but keeps its
        // signal, which is why the output is then the input, 1 and 0.5.
        s->setParam (8 + c.band, c.bypass ? 1.0f : 0.0f);
        auto p = probe();
        std::vector<std::vector<FxNode>> bands (2);
        bands[(size_t) c.band].push_back (node (p));

        std::vector<float> left (kBlock, 1.0f), right (kBlock, 0.5f);
        fx::processFxRack ({ node (s, bands) }, left.data(), right.data(), kBlock, fx::FxContext {});
        EXPECT_EQ (p->processed, c.bypass ? 0 : 1);
        EXPECT_FLOAT_EQ (left[7], c.left);
        EXPECT_FLOAT_EQ (right[7], c.right);
    }
}

TEST (FxRack, SecondCrossoverStaysAboveTheFirst)
{
    // The middle band holds a probe of gain 0, so the output is the low and high bands alone and
    // depends on where both crossovers lie.
    auto run = [] (float freq, float freq2) {
        auto s = splitter (FxType::SplitterLMH);
        s->setParam (3, freq);
        s->setParam (4, freq2);
        Block b;
        b.run ({ node (s, { {}, { node (probe (0.0f)) }, {} }) });
        return b.left;
    };

    // With the first crossover at 1000 Hz, a second one set to 500 Hz must act like 1200 Hz, 1.2
    // times the first. The next check shows that the second crossover does affect the output;
    // without it, this equality would prove nothing.
    EXPECT_EQ (run (1000.0f, 500.0f), run (1000.0f, 1200.0f));
    EXPECT_NE (run (1000.0f, 1200.0f), run (1000.0f, 3000.0f));
}

TEST (FxRack, SplitterWithExtraBandsUsesOnlyItsKindsBands)
{
    auto s = splitter (FxType::SplitterLH);
    std::vector<std::shared_ptr<ProbeFx>> probes;
    std::vector<std::vector<FxNode>> bands;
    for (int b = 0; b < 40; ++b)
    {
        probes.push_back (probe());
        bands.push_back ({ node (probes.back()) });
    }
    const std::vector<FxNode> rack { node (s, bands) };

    Block b;
    b.run (rack);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ (probes[(size_t) i]->processed, i < 2 ? 1 : 0) << i;

    // Flattening keeps the splitter and the probes of bands 0 and 1, three entries in all, and
    // drops the other 38.
    const auto list = fx::fxListFromTree (rack);
    ASSERT_EQ (list.size(), 3u);
    EXPECT_EQ (list[1], probes[0]);
    EXPECT_EQ (list[2], probes[1]);
    // Band sizes are written to the parameters from 5 up. One for each supplied band would run on
    // to parameter 44, so the unchanged counters at 7 and 31 show that writing stops after the two
    // bands of this kind.
    EXPECT_EQ (s->values[5].load(), 1.0f);
    EXPECT_EQ (s->values[6].load(), 1.0f);
    EXPECT_EQ (s->values[7].load(), 0.0f);
    EXPECT_EQ (s->changeCounts[7].load(), 0);
    EXPECT_EQ (s->changeCounts[31].load(), 0);

    const auto tree = fx::fxTreeFromList (list);
    ASSERT_EQ (tree.size(), 1u);
    EXPECT_EQ (tree[0].bands.size(), 2u);
}

TEST (FxRack, FlatListAndTreeAreInverses)
{
    // These units are never processed, so unlike those from the splitter helper they are not
    // prepared.
    auto mk = [] (FxType k) { return fx::createFx (k, fx::nextFxId()); };
    auto split = mk (FxType::SplitterLH);

    // The documented example: [Distortion, Splitter L/H {[Reverb, Delay], [Chorus]}, Utility].
    const std::vector<FxNode> simple {
        node (mk (FxType::Distortion)),
        node (split, { { node (mk (FxType::Reverb)), node (mk (FxType::Delay)) }, { node (mk (FxType::Chorus)) } }),
        node (mk (FxType::Utility)),
    };
    const auto simpleList = fx::fxListFromTree (simple);
    ASSERT_EQ (simpleList.size(), 6u);
    const FxType order[] = { FxType::Distortion, FxType::SplitterLH, FxType::Reverb, FxType::Delay, FxType::Chorus, FxType::Utility };
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ (simpleList[i]->kind, order[i]) << i;
    // The flat list does not mark where a band ends. The splitter's own parameters carry that: 2
    // for Reverb and Delay, 1 for Chorus. Flattening therefore writes to the units it is given.
    EXPECT_EQ (split->values[5].load(), 2.0f);
    EXPECT_EQ (split->values[6].load(), 1.0f);
    EXPECT_TRUE (sameTree (fx::fxTreeFromList (simpleList), simple));

    // Nested splitters of every kind, empty units and empty bands.
    const std::vector<FxNode> nested {
        node (nullptr),
        node (mk (FxType::SplitterLMH), {
            { node (mk (FxType::SplitterMS), { { node (mk (FxType::Tape)) }, {} }), node (nullptr) },
            {},
            { node (mk (FxType::SplitterLH), { { node (mk (FxType::SplitterLH), { {}, { node (mk (FxType::Vocoder)) } }) },
                                                { node (mk (FxType::Bode)) } }) },
        }),
        node (mk (FxType::SplitterMS), { {}, {} }),
        node (mk (FxType::Reverb)),
    };
    // A null unit takes a place in the list like any other: 2 nulls, 5 splitters and 4 effects
    // make 11.
    const auto list = fx::fxListFromTree (nested);
    EXPECT_EQ (list.size(), 11u);
    const auto rebuilt = fx::fxTreeFromList (list);
    EXPECT_TRUE (sameTree (rebuilt, nested));
    EXPECT_EQ (fx::fxListFromTree (rebuilt), list);
}

TEST (FxRack, TreeFromShortOrOddLists)
{
    auto mk = [] (FxType k) { return fx::createFx (k, fx::nextFxId()); };

    // A list that ends early leaves the last splitter's later bands empty.
    auto s = mk (FxType::SplitterLMH);
    // The counts ask for 1 + 3 + 2 = 6 units, but only two follow the splitter: a fills band 0,
    // band 1 gets b alone instead of three, and band 2 gets nothing.
    s->setParam (5, 1.0f);
    s->setParam (6, 3.0f);
    s->setParam (7, 2.0f);
    auto a = mk (FxType::Delay), b = mk (FxType::Chorus);
    auto tree = fx::fxTreeFromList ({ s, a, b });
    ASSERT_EQ (tree.size(), 1u);
    ASSERT_EQ (tree[0].bands.size(), 3u);
    EXPECT_EQ (tree[0].bands[0].size(), 1u);
    EXPECT_EQ (tree[0].bands[1].size(), 1u);
    EXPECT_EQ (tree[0].bands[1][0].unit, b);
    EXPECT_TRUE (tree[0].bands[2].empty());

    // Counts written directly (not through setParam) that are negative or fractional.
    auto ms = mk (FxType::SplitterMS);
    // A count of -3 is taken as 0, and 1.9 is cut to 1, not rounded to 2. Band 1 therefore takes
    // a, and b is left over as a second top-level node.
    ms->values[5].store (-3.0f);
    ms->values[6].store (1.9f);
    tree = fx::fxTreeFromList ({ ms, a, b });
    ASSERT_EQ (tree.size(), 2u);
    EXPECT_TRUE (tree[0].bands[0].empty());
    ASSERT_EQ (tree[0].bands[1].size(), 1u);
    EXPECT_EQ (tree[0].bands[1][0].unit, a);
    EXPECT_EQ (tree[1].unit, b);

    EXPECT_TRUE (fx::fxTreeFromList ({}).empty());
}

TEST (FxRack, ProcessingAllocatesNothing)
{
    // The NaN is planted on each pass, so resetting the unit and silencing the block are part of
    // what is counted.
    auto bad = probe();
    bad->plantAt = 10;
    auto faded = probe();
    faded->presence = 0.5f;
    // Built before counting starts, since making nodes and vectors allocates. It nests all three
    // splitter kinds and has faded in two places, so blending happens both inside a band and at
    // the top level.
    const std::vector<FxNode> rack {
        node (probe()),
        node (splitter (FxType::SplitterLMH), {
            { node (probe()) },
            { node (splitter (FxType::SplitterMS), { { node (faded) }, { node (probe (0.5f)) } }) },
            { node (splitter (FxType::SplitterLH), { {}, { node (bad) } }) },
        }),
        node (nullptr),
        node (faded),
    };

    Block b;
    b.run (rack);   // warm-up outside the count

    EXPECT_EQ (nemra::test::allocationsDuring ([&] { b.run (rack); }), 0);

    // The counter itself sees allocations.
    EXPECT_GE (nemra::test::allocationsDuring ([] { delete new std::vector<float> (100); }), 2);
}

} // namespace fxRackTests

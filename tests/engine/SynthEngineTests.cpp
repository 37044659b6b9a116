/*
 * Checks the parameter store and the engine's render loop through what can be seen from outside:
 * output samples, counters, object lifetimes and an observer's log. The fixture owns a store, an
 * engine that reads it and a recorder that a test can hook into the loop. Patches go in through
 * makeConfig and setConfig and take effect in a later render, which keeps the configuration it
 * replaces until releaseRetiredConfigs is called. Bus routing and volumes written to the store act
 * on the next render, whereas a new quality needs another prepare.
 */
#include "engine/SynthEngine.h"

#include "AllocationCounter.h"

#include "fx/FxUnit.h"
#include "model/ParamRegistry.h"
#include "model/MorphData.h"

#include <gtest/gtest.h>

#include <bit>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace synthEngineTests
{

namespace
{

using namespace nemra;

int globalParam (const char* id)
{
    return paramRegistry().indexOf (std::string ("global.") + id);
}

/** Multiplies its block by a fixed gain. */
class GainFx : public fx::FxUnit
{
public:
    // Each instance takes a fresh id from nextFxId, so several gains can sit in the racks of one
    // patch without sharing one.
    explicit GainFx (float g) : fx::FxUnit (FxType::Utility, fx::nextFxId()), gain (g) {}

    void process (float* left, float* right, int n, const fx::FxContext&) override
    {
        for (int i = 0; i < n; ++i)
        {
            left[i] *= gain;
            right[i] *= gain;
        }
    }

    float gain;
};

/** Records the loop's boundaries as text ("C512" chunk, "E188" event, "S0-32" sub-block) and
    optionally feeds a constant into one oversampled bus during every sub-block. */
class Recorder : public RenderObserver
{
public:
    // Reserves 65536 characters up front, so that appending to the log inside the render loop does
    // not reallocate until that much text is stored.
    explicit Recorder (SynthEngine& e) : engine (e) { log.reserve (1 << 16); }

    void chunkStarted (int n, const TransportInfo& t) override
    {
        log += " C" + std::to_string (n);
        chunkPpq.push_back (t.ppqPosition);
    }

    // The position counts from the start of the chunk, not of the host block: an event at 700 with
    // chunks of 512 is logged as E188.
    void eventHandled (const juce::MidiMessage&, int position) override { log += " E" + std::to_string (position); }

    void subBlockRendered (int offset, int count) override
    {
        if (recordSubBlocks)
            log += " S" + std::to_string (offset) + "-" + std::to_string (offset + count);
        if (feedBus >= 0)
        {
            // The bus buffers run at the oversampled rate, so offsets are shifted by the number of
            // stages. With one stage, the sub-block from 32 to 64 covers bus samples 64 to 127.
            const int stages = engine.getOversamplingStages();
            float* bus = engine.getBusBuffer (feedBus);
            for (int i = offset << stages; i < (offset + count) << stages; ++i)
                bus[i] += feedValue;
            // Feeding happens before this switch, so feedValue reaches one sub-block and
            // nextFeedValue the ones after it. For a steady signal both have to be set to the same
            // value.
            feedValue = nextFeedValue;
        }
    }

    SynthEngine& engine;
    std::string log;
    std::vector<double> chunkPpq;
    bool recordSubBlocks = true;
    // A negative number turns feeding off; otherwise it is the bus channel handed to getBusBuffer.
    int feedBus = -1;
    float feedValue = 0.0f;
    float nextFeedValue = 0.0f;
};

struct EngineFixture : ::testing::Test
{
    explicit EngineFixture() : engine (store), recorder (engine) {}

    void prepare (double rate, int block, int quality = 0)
    {
        // The quality has to be in the store before the engine is prepared, because prepare takes
        // the oversampling from it. Calling this helper without a quality writes 0 and so
        // overwrites whatever a test has set before.
        store.set (globalParam ("quality"), (float) quality);
        engine.prepare (rate, block);
    }

    void render (int n, const juce::MidiBuffer& midi = {}, TransportInfo transport = {})
    {
        // At least one element is allocated, so left[0] and right[0] exist even for a block of 0
        // samples. Both outputs are cleared on each call, so a test never reads samples of an
        // earlier render.
        left.assign ((size_t) std::max (n, 1), 0.0f);
        right.assign ((size_t) std::max (n, 1), 0.0f);
        engine.render (left.data(), right.data(), n, midi, transport);
    }

    static juce::MidiBuffer events (std::initializer_list<int> positions)
    {
        // Only the positions matter to the tests, so the events are all the same note-on.
        juce::MidiBuffer midi;
        for (int p : positions)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), p);
        return midi;
    }

    // The order of these members matters: they are constructed from top to bottom, the engine
    // holds on to the store and the recorder to the engine. Destruction runs the other way, so the
    // store goes after its users.
    ParamStore store;
    SynthEngine engine;
    Recorder recorder;
    std::vector<float> left, right;
};

// ---------------------------------------------------------------------------------------------

TEST (ParamStore, StartsAtTheInstanceDefaults)
{
    ParamStore store;
    const auto& registry = paramRegistry();
    ASSERT_EQ (store.count, (int) registry.params.size());
    EXPECT_EQ (store.version.load(), 1);
    EXPECT_EQ (store.lockVersion.load(), 0);
    for (int i = 0; i < store.count; ++i)
    {
        ASSERT_EQ (store.value (i), registry.params[(size_t) i].defaultValue) << i;
        ASSERT_EQ (store.changeCount (i), 0);
        ASSERT_EQ (store.lockFlag (i), kParamFree);
    }
    EXPECT_EQ (store.value (registry.indexOf ("oscA.enable")), 1.0f);
    EXPECT_EQ (store.value (registry.indexOf ("oscB.enable")), 0.0f);

    // Loading a whole patch raises the version from 1 to 2540 but each change counter by just one.
    // The total is written out as a literal.
    store.setAll (Patch().values);
    EXPECT_EQ (store.version.load(), 2540);
    for (int i = 0; i < store.count; ++i)
        ASSERT_EQ (store.changeCount (i), 1) << i;
}

// The rows run in order on one shared store, so each one starts from what the row before has left.
// That is why the counters are compared with a snapshot taken just before the write and not with
// fixed numbers.
TEST (ParamStore, WritesAreConstrainedAndCounted)
{
    struct Case
    {
        const char* id;
        float written;
        float stored;
    };
    const Case cases[] = {
        { "oscA.enable", 0.7f, 1.0f },      // toggles round
        { "oscA.enable", 0.4f, 0.0f },
        { "global.transpose", 2.5f, 3.0f }, // integers round half away from zero
        { "global.transpose", -2.5f, -3.0f },
        { "global.transpose", 99.0f, 24.0f },
        { "global.masterVol", -1.0f, 0.0f },
        { "global.masterVol", 0.3f, 0.3f },
        { "global.quality", 1.6f, 2.0f },   // choices round
    };

    ParamStore store;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.id << " " << c.written);
        const int i = store.registry->indexOf (c.id);
        const auto version = store.version.load();
        const auto changes = store.changeCount (i);
        store.set (i, c.written);
        EXPECT_EQ (store.value (i), c.stored);
        EXPECT_EQ (store.changeCount (i), changes + 1);
        EXPECT_EQ (store.version.load(), version + 1);
    }

    // The morph write-back: stored as given, version bumped, change counter untouched.
    const int amp = store.registry->indexOf ("global.amp");
    const auto version = store.version.load();
    // Empties the changed bits that the rows above have set. Without this the list collected
    // further down would also hold their parameters, not just the three written there.
    for (int w = 0; w < store.changedWordCount; ++w)
        store.takeChanged (w);
    store.setFromMorph (amp, 0.125f);
    EXPECT_EQ (store.value (amp), 0.125f);
    EXPECT_EQ (store.changeCount (amp), 0);
    EXPECT_EQ (store.version.load(), version + 1);

    // Changed bits: one per written index (not for the morph's write-back), cleared when taken.
    const int last = store.count - 1;
    // The indices cover the first bit of the first word, a bit in the second word (65 is 64 + 1)
    // and the end of the range. The last two write back the value already stored, which still has
    // to count as a change.
    store.set (0, 1.0f);
    store.set (65, store.value (65));
    store.set (last, store.value (last));
    std::vector<int> changed;
    // takeChanged hands over a whole word and clears it. The loop then reads the lowest set bit,
    // and bits & (bits - 1) removes exactly that one: bit 1 of word 1 gives 64 * 1 + 1 = 65.
    for (int w = 0; w < store.changedWordCount; ++w)
        for (auto bits = store.takeChanged (w); bits != 0; bits &= bits - 1)
            changed.push_back (64 * w + std::countr_zero (bits));
    EXPECT_EQ (changed, (std::vector<int> { 0, 65, last }));
    for (int w = 0; w < store.changedWordCount; ++w)
        EXPECT_EQ (store.takeChanged (w), 0u);

    // The morph's lock moves a free parameter to 2 once and never overrides a user lock.
    EXPECT_TRUE (store.lockEdited (amp));
    EXPECT_FALSE (store.lockEdited (amp));
    store.setLockFlag (0, kParamLockedByUser);
    EXPECT_FALSE (store.lockEdited (0));
    EXPECT_EQ (store.lockFlag (amp), kParamLockedByEdit);
    EXPECT_EQ (store.lockFlag (0), kParamLockedByUser);
    // The three lockEdited calls and the one setLockFlag together raise the lock version by only
    // one, from the 0 of a new store.
    EXPECT_EQ (store.lockVersion.load(), 1);
}

using SynthEngineLoop = EngineFixture;

TEST_F (SynthEngineLoop, HostBlocksSplitIntoChunksWithShiftedEventsAndTransport)
{
    prepare (48000.0, 512);
    engine.setRenderObserver (&recorder);
    recorder.recordSubBlocks = false;

    TransportInfo transport;
    transport.bpm = 150.0;
    transport.ppqPosition = 8.0;
    // 1300 samples are 512 + 512 + 276. The event at 700 falls into the second chunk at 700 - 512
    // = 188.
    render (1300, events ({ 700 }), transport);

    EXPECT_EQ (recorder.log, " C512 C512 E188 C276");
    ASSERT_EQ (recorder.chunkPpq.size(), 3u);
    EXPECT_DOUBLE_EQ (recorder.chunkPpq[0], 8.0);
    // Musical time advances by seconds times beats per second: 512 / 48000 s at 150 bpm is 0.02667
    // quarter notes, so the second chunk starts at about 8.02667.
    EXPECT_DOUBLE_EQ (recorder.chunkPpq[1], 8.0 + 512.0 / 48000.0 * 150.0 / 60.0);
    EXPECT_DOUBLE_EQ (recorder.chunkPpq[2], 8.0 + 1024.0 / 48000.0 * 150.0 / 60.0);

    // Before any prepare there is nothing to render into: silence.
    {
        ParamStore fresh;
        SynthEngine unprepared (fresh);
        // The buffers start at 1, so the zeros compared below must have been written by render.
        std::vector<float> l (700, 1.0f), r (700, 1.0f);
        unprepared.render (l.data(), r.data(), 700, events ({ 5 }), {});
        EXPECT_EQ (l, std::vector<float> (700, 0.0f));
    }

    // A block size of 0 or 1 renders one sample per chunk.
    for (int block : { 0, 1 })
    {
        // The observer stays attached across a new prepare, so only the log has to be emptied
        // between the two sizes.
        prepare (48000.0, block);
        recorder.log.clear();
        render (3);
        EXPECT_EQ (recorder.log, " C1 C1 C1") << block;
    }
}

TEST_F (SynthEngineLoop, SubBlocksEndAtEventsAndAreAtMost32Samples)
{
    struct Case
    {
        std::vector<int> events;
        int n;
        const char* expected;
    };
    // An event ends the running sub-block and the 32-sample grid starts again from it. In the
    // first row 5 to 100 is split into 5-37, 37-69 and a short 69-100. Events at or after the end
    // of the block are not dropped: in the fourth row 128 and 300 are both handled after the last
    // sub-block and reported at 128, and a block of 0 samples still handles its event, at 0.
    const Case cases[] = {
        { { 0, 5, 100 }, 128, " C128 E0 S0-5 E5 S5-37 S37-69 S69-100 E100 S100-128" },
        { {}, 100, " C100 S0-32 S32-64 S64-96 S96-100" },
        { { 10, 10 }, 40, " C40 S0-10 E10 E10 S10-40" },
        { { 128, 300 }, 128, " C128 S0-32 S32-64 S64-96 S96-128 E128 E128" },
        { { 3 }, 0, " C0 E0" },
    };

    prepare (44100.0, 512);
    engine.setRenderObserver (&recorder);
    for (const auto& c : cases)
    {
        juce::MidiBuffer midi;
        for (int p : c.events)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), p);
        recorder.log.clear();
        render (c.n, midi);
        EXPECT_EQ (recorder.log, c.expected);
    }
}

// ---------------------------------------------------------------------------------------------

using SynthEngineMailbox = EngineFixture;

TEST_F (SynthEngineMailbox, AdoptsWhileTheRingHasRoomAndNeverFreesOnTheAudioThread)
{
    prepare (44100.0, 64);
    Patch patch;
    const EngineConfig* initial = &engine.currentConfig();

    // Weak pointers watch the lifetime without prolonging it, and the configuration is moved into
    // the engine below. Had the test kept a shared pointer, expired() could not become true.
    std::vector<std::weak_ptr<const EngineConfig>> published;
    std::vector<const EngineConfig*> adopted;
    for (int chunk = 0; chunk < 70; ++chunk)
    {
        auto config = engine.makeConfig (patch, nullptr);
        published.push_back (config);
        engine.setConfig (std::move (config));
        render (64);
        // A changed address of the current configuration shows that this chunk has adopted a new
        // one.
        if (adopted.empty() || adopted.back() != &engine.currentConfig())
            adopted.push_back (&engine.currentConfig());
    }

    // The first chunk adopts configuration 0 and retires the initial one; chunk 62 adopts number
    // 62 and retires 61. By then the initial one and 0 to 61 fill the 63 usable slots. With no
    // room to retire number 62 it keeps playing, and each later publication only replaces the one
    // waiting in the mailbox, so 63 to 68 are gone and 69 is left.
    ASSERT_EQ (adopted.size(), 63u) << "63 slots of the 64-slot ring take retired configurations";
    EXPECT_NE (adopted.front(), initial);
    EXPECT_EQ (adopted.back(), published[62].lock().get());
    for (int i = 0; i < 62; ++i)
        EXPECT_FALSE (published[(size_t) i].expired()) << "retired " << i << " waits for the message thread";
    for (int i = 63; i < 69; ++i)
        EXPECT_TRUE (published[(size_t) i].expired()) << "replaced in the mailbox " << i;
    EXPECT_FALSE (published[69].expired()) << "still waiting";

    // Frees the retired ones, 0 to 61, and so empties the ring. Number 62 is still playing, so it
    // is retired only by the next render.
    engine.releaseRetiredConfigs();
    for (int i = 0; i < 62; ++i)
        EXPECT_TRUE (published[(size_t) i].expired()) << i;
    render (64);
    EXPECT_EQ (&engine.currentConfig(), published[69].lock().get()) << "the newest is adopted after the release";
    EXPECT_FALSE (published[62].expired()) << "retired again, not freed by the audio thread";
}

TEST_F (SynthEngineMailbox, AdoptionClearsTheUnitsModulationOffsets)
{
    prepare (44100.0, 64);
    Patch patch;
    auto unit = std::make_shared<GainFx> (1.0f);
    unit->modOffsets.fill (0.25f);
    patch.racks[1].push_back ({ unit, {} });

    engine.setConfig (engine.makeConfig (patch, nullptr));
    EXPECT_EQ (unit->modOffsets[3], 0.25f) << "not before the audio thread takes it";
    render (16);
    for (float offset : unit->modOffsets)
        EXPECT_EQ (offset, 0.0f);
    EXPECT_TRUE (unit->prepared);
    // The unit has been prepared for the engine's block size of 64, not for the 16 samples
    // rendered here.
    EXPECT_EQ (unit->maxBlockSize, 64);
}

TEST_F (SynthEngineMailbox, RenderAllocatesNothing)
{
    prepare (48000.0, 256, 2);
    Patch patch;
    patch.racks[0].push_back ({ std::make_shared<GainFx> (0.5f), {} });
    auto morph = std::make_shared<MorphData>();
    morph->loaded = { true, true, false, true };
    MorphParam amp;
    amp.index = globalParam ("amp");
    amp.values = amp.plain = { 0.1f, 0.9f, 0.5f, 0.3f };
    morph->params.push_back (amp);
    auto midi = events ({ 3, 700, 1000 });
    // At 13 bytes this message does not fit into the small inline storage of juce::MidiMessage, so
    // turning it into one would allocate. It covers the loop's handling of long events.
    const juce::uint8 sysex[] = { 0xf0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xf7 };
    midi.addEvent (sysex, (int) sizeof (sysex), 20);
    // Also sizes left and right to 1000, because the counted calls below go to engine.render
    // directly and reuse these buffers.
    render (1000, midi); // first use of every buffer

    for (int round = 0; round < 4; ++round)
    {
        // Building and publishing a configuration may allocate, so it stays outside the counted
        // call. Odd rounds bring a morph and even ones none, which covers both gaining and losing
        // one. Each counted render also meets changed parameters and a request to stop all notes.
        engine.setConfig (engine.makeConfig (patch, round % 2 == 1 ? morph : nullptr));
        store.set (globalParam ("morphX"), 0.25f * (float) round);
        engine.requestAllNotesOff();
        store.set (globalParam ("bus1Vol"), 0.1f * (float) round);
        EXPECT_EQ (nemra::test::allocationsDuring ([&] { engine.render (left.data(), right.data(), 1000, midi, {}); }), 0)
            << round;
        // Retired configurations are freed here, outside the counted call, and the ring has room
        // again for the next round.
        engine.releaseRetiredConfigs();
    }

    // The count is live: releasing a retired configuration frees.
    engine.setConfig (engine.makeConfig (patch, nullptr));
    render (16);
    EXPECT_GT (nemra::test::allocationsDuring ([&] { engine.releaseRetiredConfigs(); }), 0);
}

// ---------------------------------------------------------------------------------------------

struct SynthEngineBuses : EngineFixture
{
    /** Output of one chunk of 64 samples with `value` fed into bus channel k, racks scaling
        by 2 (Main), 3 (Bus 1) and 5 (Bus 2). */
    float outputFor (int k, float value = 1.0f)
    {
        recorder.feedBus = k;
        // 64 samples make two sub-blocks of 32. Both values are set so that the two get the same
        // signal.
        recorder.feedValue = recorder.nextFeedValue = value;
        render (64);
        return left[63];
    }

    void SetUp() override
    {
        // At quality 0 there is no oversampling, so a bus sample has the same index as its output
        // sample.
        prepare (44100.0, 64);
        engine.setRenderObserver (&recorder);
        recorder.recordSubBlocks = false;
    }

    void useRacks()
    {
        Patch patch;
        // Rack 0 belongs to Main, 1 to Bus 1 and 2 to Bus 2. The three gains are distinct primes,
        // so a product tells which racks the signal has passed.
        for (int r = 0; r < 3; ++r)
            patch.racks[(size_t) r].push_back ({ std::make_shared<GainFx> (gains[r]), {} });
        engine.setConfig (engine.makeConfig (patch, nullptr));
    }

    const float gains[3] = { 2.0f, 3.0f, 5.0f };
};

TEST_F (SynthEngineBuses, DefaultGainFromABusToTheOutput)
{
    EXPECT_EQ (store.value (globalParam ("masterVol")), 0.25f);
    EXPECT_EQ (outputFor (0), 0.35313436f);
    // Channel 0 feeds only the left side of Main, so the right output stays silent.
    EXPECT_EQ (right[63], 0.0f);
    EXPECT_EQ (outputFor (2), 0.35313436f) << "directVol 0.5 is unity";
    EXPECT_EQ (outputFor (4), 0.35313436f) << "bus1Vol 0.5 is unity, Bus 1 goes to Main";
}

TEST_F (SynthEngineBuses, BusDestinationTopologies)
{
    // Numbers of the bus channels that are fed. The destinations in the rows are 0 for Main, 1 for
    // Direct and 2 for the other bus.
    enum { main = 0, direct = 2, bus1 = 4, bus2 = 6 };
    struct Case
    {
        int bus1Dest, bus2Dest, fedBus;
        float expectedGain; // in rack gains: Main 2, Bus 1 3, Bus 2 5
    };
    // Reading a row: with destinations 2 and 0, a 1 fed into Bus 1 is scaled by 3 in its own rack,
    // by 5 in that of Bus 2 and by 2 in Main, giving 30. Direct passes no rack, hence the gain of
    // 1. When both buses point at each other, Bus 1 falls back to Main, which breaks the loop.
    const Case cases[] = {
        { 0, 0, main, 2.0f },
        { 0, 0, direct, 1.0f },
        { 0, 0, bus1, 2.0f * 3.0f },
        { 0, 0, bus2, 2.0f * 5.0f },
        { 1, 0, bus1, 3.0f },
        { 0, 1, bus2, 5.0f },
        { 2, 0, bus1, 2.0f * 5.0f * 3.0f },      // Bus 1 into Bus 2 before its rack, Bus 2 to Main
        { 2, 1, bus1, 5.0f * 3.0f },             // ... and Bus 2 to Direct
        { 2, 0, bus2, 2.0f * 5.0f },
        { 0, 2, bus2, 2.0f * 3.0f * 5.0f },      // Bus 2 into Bus 1, Bus 1 to Main
        { 0, 2, bus1, 2.0f * 3.0f },
        { 2, 2, bus2, 2.0f * 3.0f * 5.0f },      // both "Other Bus": Bus 1 goes to Main
        { 2, 2, bus1, 2.0f * 3.0f },
        { 1, 2, bus2, 3.0f * 5.0f },
    };

    useRacks();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.bus1Dest << " " << c.bus2Dest << " fed " << c.fedBus);
        store.set (globalParam ("bus1Dest"), (float) c.bus1Dest);
        store.set (globalParam ("bus2Dest"), (float) c.bus2Dest);
        EXPECT_FLOAT_EQ (outputFor (c.fedBus), c.expectedGain * kBusGain);
    }

    // A bus volume is a gain of 2 x its value.
    store.set (globalParam ("bus1Dest"), 0.0f);
    store.set (globalParam ("bus2Dest"), 0.0f);
    store.set (globalParam ("bus1Vol"), 2.0f);
    // A volume of 2 is a gain of 4, which is followed by the racks of Bus 1 and Main: 4 * 3 * 2 =
    // 24 times the bus gain.
    EXPECT_FLOAT_EQ (outputFor (bus1), 4.0f * 2.0f * 3.0f * kBusGain);
}

TEST_F (SynthEngineBuses, NonFiniteBusSilencesOnlyThatBusForOneChunk)
{
    for (int quality : { 0, 1 })
    {
        SCOPED_TRACE (quality);
        prepare (44100.0, 64, quality);
        recorder.feedBus = 4; // Bus 1, which goes to Main
        // Only the first sub-block gets the NaN and the second gets 1. Sample 63 comes from the
        // second and still has to be 0, so the bus is silenced for the whole chunk and not just
        // from the bad sample on.
        recorder.feedValue = std::numeric_limits<float>::quiet_NaN();
        recorder.nextFeedValue = 1.0f;
        render (64);
        EXPECT_EQ (left[0], 0.0f);
        EXPECT_EQ (left[63], 0.0f);

        recorder.feedValue = recorder.nextFeedValue = 1.0f;
        render (64);
        EXPECT_NEAR (left[63], kBusGain, 0.01f) << "the next chunk plays from a reset downsampler";
    }

    // The other buses of the broken chunk still play.
    prepare (44100.0, 64, 0);
    // The recorder feeds one bus at a time, so this observer fills Direct and Bus 1 together. It
    // indexes the buffers without a shift, which is right only at quality 0, as prepared above.
    struct Both : RenderObserver
    {
        SynthEngine* engine;
        void subBlockRendered (int offset, int count) override
        {
            for (int i = offset; i < offset + count; ++i)
            {
                engine->getBusBuffer (2)[i] = 1.0f;
                engine->getBusBuffer (4)[i] = std::numeric_limits<float>::infinity();
            }
        }
    } both;
    both.engine = &engine;
    engine.setRenderObserver (&both);
    render (64);
    // Exactly the gain of Direct alone: the infinity in Bus 1 has added nothing to the sum.
    EXPECT_EQ (left[10], kBusGain);
    EXPECT_TRUE (engine.peakLeft.load() > 0.0f);
}

TEST_F (SynthEngineBuses, MetersDecayPerChunk)
{
    outputFor (0);
    EXPECT_EQ (engine.peakLeft.load(), kBusGain);
    EXPECT_EQ (engine.peakRight.load(), 0.0f);
    recorder.feedBus = -1;
    // An empty block still runs one chunk, and that is enough for one decay step by the factor
    // 0.9.
    render (0);
    EXPECT_FLOAT_EQ (engine.peakLeft.load(), 0.9f * kBusGain) << "a block of 0 samples decays only the meters";
}

// ---------------------------------------------------------------------------------------------

using SynthEngineOversampling = EngineFixture;

TEST_F (SynthEngineOversampling, QualityAndRateGiveTheStages)
{
    const double rates[] = { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
    // Rows are qualities and columns are rates. The factor is the largest power of two that is at
    // most 2 to the power of the quality and keeps the oversampled rate within 192000: quality 3
    // gives 8 at 22050 (176400), but 4 at 48000 and 2 at 96000 (192000 each).
    const int expectedFactor[4][6] = {
        { 1, 1, 1, 1, 1, 1 },
        { 2, 2, 2, 2, 2, 1 },
        { 4, 4, 4, 2, 2, 1 },
        { 8, 4, 4, 2, 2, 1 },
    };

    for (int quality = 0; quality < 4; ++quality)
        for (int r = 0; r < 6; ++r)
        {
            prepare (rates[r], 128, quality);
            EXPECT_EQ (1 << engine.getOversamplingStages(), expectedFactor[quality][r]) << quality << " " << rates[r];
            EXPECT_EQ (engine.getOversampledRate(), (float) (rates[r] * expectedFactor[quality][r]));
        }
}

TEST_F (SynthEngineOversampling, ChangedQualityAsksForAReprepare)
{
    prepare (44100.0, 128, 3);
    EXPECT_FALSE (engine.needsReprepare());
    store.set (globalParam ("quality"), 1.0f);
    EXPECT_TRUE (engine.needsReprepare());
    // Calls the engine directly, since the fixture's prepare would write quality 0 over the 1 just
    // set.
    engine.prepare (44100.0, 128);
    EXPECT_FALSE (engine.needsReprepare());
    EXPECT_EQ (engine.getOversamplingStages(), 1);
}

TEST_F (SynthEngineOversampling, PrepareReachesEveryUnitOfTheCurrentAndWaitingConfiguration)
{
    prepare (44100.0, 128);
    Patch a, b;
    auto playing = std::make_shared<GainFx> (1.0f);
    auto waiting = std::make_shared<GainFx> (1.0f);
    a.racks[0].push_back ({ playing, {} });
    b.racks[2].push_back ({ waiting, {} });
    engine.setConfig (engine.makeConfig (a, nullptr));
    render (16);
    // No render follows, so this configuration is still in the mailbox while the first one is
    // playing. The prepare below has to reach the units of both.
    engine.setConfig (engine.makeConfig (b, nullptr));

    engine.prepare (96000.0, 256);
    for (const auto* unit : { playing.get(), waiting.get() })
    {
        EXPECT_EQ (unit->sampleRate, 96000.0);
        EXPECT_EQ (unit->maxBlockSize, 256);
    }
    EXPECT_EQ (engine.makeConfig (a, nullptr)->units.front()->sampleRate, 96000.0);
}

} // namespace

} // namespace synthEngineTests

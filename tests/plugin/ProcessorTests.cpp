/*
 * The tests drive NemraProcessor as a host would: they build fresh processors, change parameters,
 * patches or state, render audio and compare what comes out. A registry index from indexOf
 * addresses the same parameter in the host list, the value store and a patch's value array, so a
 * change made through one can be checked through another. renderBlocks turns one MIDI timeline
 * into a series of processBlock calls, which makes output from different block sizes and
 * processors comparable sample by sample. Version counters on the processor and the store show
 * whether an operation took effect, and how often. Rendering tests call prepareToPlay first, and a
 * render observer is detached again before its recorder goes out of scope.
 */
#include "AllocationCounter.h"
#include "HostilePresets.h"
#include "TestSupport.h"

#include "convert/PresetFormats.h"
#include "model/PresetFile.h"
#include "plugin/NemraProcessor.h"
#include "tools/LabTools.h"
#include "tools/SoundIndex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

namespace processorTests
{

namespace
{

using nemra::ModuleType;

int indexOf (const char* id)
{
    // The index is shared by the store, Patch::values and getHostParameter, so a test can set a
    // value in one place and read it in another without a second lookup.
    return nemra::paramRegistry().indexOf (id);
}

/** A processor with the message manager the framework's timer expects. */
class ProcessorTest : public ::testing::Test
{
protected:
    // As a fixture member it is built before the test body and destroyed after it, so processors
    // that are locals of a test live entirely within the JUCE runtime's lifetime.
    juce::ScopedJuceInitialiser_GUI juceRuntime;
};

/** Renders numSamples in blocks, with `midi` positions counted from the first sample. */
juce::AudioBuffer<float> renderBlocks (NemraProcessor& p, int channels, int numSamples, int block,
                                       const juce::MidiBuffer& midi = {})
{
    juce::AudioBuffer<float> out (channels, numSamples);
    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer blockMidi;
    // The last block is shortened to what is left: 1000 samples in blocks of 256 give 256, 256,
    // 256 and 232.
    for (int start = 0; start < numSamples; start += block)
    {
        const int n = std::min (block, numSamples - start);
        blockMidi.clear();
        // Each event goes to the one block that covers it, with its position counted from that
        // block's start. With 256-sample blocks an event at 300 reaches the second block at
        // position 44. Events at or beyond numSamples reach no block.
        for (const auto e : midi)
            if (e.samplePosition >= start && e.samplePosition < start + n)
                blockMidi.addEvent (e.data, e.numBytes, e.samplePosition - start);
        // The last flag lets a shorter final block reuse the existing allocation. Nothing is
        // cleared here, so processBlock receives leftover samples rather than silence and has to
        // overwrite them for the result to be right.
        buffer.setSize (channels, n, false, false, true);
        p.processBlock (buffer, blockMidi);
        for (int c = 0; c < channels; ++c)
            out.copyFrom (c, start, buffer, c, 0, n);
    }
    return out;
}

juce::MidiBuffer chordAt (int position, std::initializer_list<int> notes)
{
    // There are note-ons only, so the notes stay held across later renderBlocks calls until a test
    // sends its own note-offs.
    juce::MidiBuffer midi;
    for (const int note : notes)
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), position);
    return midi;
}

float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // Only the channels and samples that both buffers have are compared, so callers pass buffers
    // of the same size; a length mismatch would not show in the result.
    float worst = 0.0f;
    for (int c = 0; c < std::min (a.getNumChannels(), b.getNumChannels()); ++c)
        for (int i = 0; i < std::min (a.getNumSamples(), b.getNumSamples()); ++i)
            worst = std::max (worst, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return worst;
}

std::vector<float> storeValues (const NemraProcessor& p)
{
    // A plain copy of the store lets tests compare two sounds exactly with ==, without any
    // tolerance.
    std::vector<float> v ((size_t) p.store.count);
    for (int i = 0; i < p.store.count; ++i)
        v[(size_t) i] = p.store.value (i);
    return v;
}

juce::MemoryBlock stateOf (NemraProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

//==============================================================================
// Host parameters

TEST_F (ProcessorTest, HostParametersFormOneGroupPerModuleInstance)
{
    NemraProcessor p;
    EXPECT_EQ (p.getParameters().size(), 939);

    // The false argument asks for direct subgroups only, so 109 counts top-level groups and a
    // nested group would not be included.
    const auto groups = p.getParameterTree().getSubgroups (false);
    ASSERT_EQ (groups.size(), 109);

    std::map<juce::String, int> sizes;
    for (const auto* g : groups)
    {
        EXPECT_EQ (g->getSeparator(), " | ");
        sizes[g->getID()] = (int) g->getParameters (false).size();
    }

    struct Row { const char* id; const char* name; int count; };
    const Row rows[] = {
        { "oscA", "A", 139 },        { "oscC", "C", 139 },         { "sub", "Sub", 13 },
        { "noise", "Noise", 16 },    { "filt2", "Filter 2", 13 },  { "env4", "Env 4", 16 },
        { "lfo10", "LFO 10", 18 },   { "macro16", "Macro 16", 1 }, { "mod64", "Mod 64", 1 },
        { "routeF2", "Filter 2 >", 5 }, { "routeN", "Noise >", 5 }, { "global", "Global", 108 },
    };
    for (const auto& row : rows)
    {
        // operator[] adds a zero entry for an unknown id, so a missing group shows up as a wrong
        // count. The mod65 check further down uses count() instead, which adds nothing.
        EXPECT_EQ (sizes[row.id], row.count) << row.id;
        const auto* group = std::find_if (groups.begin(), groups.end(), [&] (auto* g) { return g->getID() == row.id; });
        ASSERT_NE (group, groups.end()) << row.id;
        EXPECT_EQ ((*group)->getName(), row.name);
    }
    EXPECT_EQ (sizes.count ("mod65"), 0u);

    // Ids and names are the registry's, in registry order.
    const auto& registry = nemra::paramRegistry();
    // Counts host parameters seen so far. It moves on only when the registry entry has a host
    // parameter, so comparing getParameters()[exposed] with that entry proves the host list keeps
    // registry order with the hidden entries left out.
    int exposed = 0;
    for (int i = 0; i < (int) registry.params.size(); ++i)
    {
        auto* hp = p.getHostParameter (i);
        const auto& info = registry.params[(size_t) i];
        // Modulation slots are the only module with hidden parameters. Instances count from 0, so
        // instance 63 is "mod64", the last one exposed, and only its parameter with index 0 is.
        // That is why mod64.amount exists below while mod65.amount and mod1.out do not.
        const bool expected = info.module != ModuleType::mod || (info.instance < 64 && info.index == 0);
        ASSERT_EQ (hp != nullptr, expected) << info.id;
        if (hp == nullptr)
            continue;
        EXPECT_EQ (hp->getParameterID(), juce::String (info.id));
        EXPECT_EQ (hp->getName (100), juce::String (info.name));
        EXPECT_EQ (p.getParameters()[exposed++], hp);
    }
    // Indices outside the registry give null instead of reading past the list; store.count is the
    // first index beyond the end.
    EXPECT_EQ (p.getHostParameter (-1), nullptr);
    EXPECT_EQ (p.getHostParameter (p.store.count), nullptr);
    EXPECT_EQ (p.getHostParameter (indexOf ("mod1.out")), nullptr);
    EXPECT_EQ (p.getHostParameter (indexOf ("mod65.amount")), nullptr);
    EXPECT_NE (p.getHostParameter (indexOf ("mod64.amount")), nullptr);
}

TEST_F (ProcessorTest, StepsFlagsAndChoicesFollowTheScaling)
{
    NemraProcessor p;
    struct Row { const char* id; int steps; bool discrete; bool boolean; };
    // A discrete parameter reports its number of distinct values, and only an on/off one is
    // boolean as well. The continuous volume reports the framework's default step count.
    const Row rows[] = {
        { "global.poly", 64, true, false },       { "global.voiceCount", 8, true, false },
        { "global.bendUp", 49, true, false },     { "global.swingDiv", 7, true, false },
        { "global.quality", 4, true, false },     { "global.arpOn", 2, true, true },
        { "global.masterVol", juce::AudioProcessor::getDefaultNumParameterSteps(), false, false },
    };
    for (const auto& row : rows)
    {
        auto* hp = p.getHostParameter (indexOf (row.id));
        ASSERT_NE (hp, nullptr) << row.id;
        EXPECT_EQ (hp->getNumSteps(), row.steps) << row.id;
        EXPECT_EQ (hp->isDiscrete(), row.discrete) << row.id;
        EXPECT_EQ (hp->isBoolean(), row.boolean) << row.id;
    }

    // Choices with fewer than two labels and integer ranges narrower than one still report 2.
    for (auto* base : p.getParameters())
    {
        // The cast is unchecked: it relies on the processor adding nothing but NemraParameter
        // objects to the host's list.
        auto* hp = static_cast<NemraParameter*> (base);
        EXPECT_TRUE (! hp->isDiscrete() || hp->getNumSteps() >= 2) << hp->getParameterID();
    }

    // Only a choice lists its labels for the host. The on/off and the continuous parameter return
    // an empty list, although the former has two steps.
    auto* quality = p.getHostParameter (indexOf ("global.quality"));
    EXPECT_EQ (quality->getAllValueStrings().size(), 4);
    EXPECT_EQ (quality->getAllValueStrings()[1], "High (2x)");
    EXPECT_TRUE (p.getHostParameter (indexOf ("global.arpOn"))->getAllValueStrings().isEmpty());
    EXPECT_TRUE (p.getHostParameter (indexOf ("global.masterVol"))->getAllValueStrings().isEmpty());

    auto* arp = p.getHostParameter (indexOf ("global.arpOn"));
    // The host passes a normalised value while the store holds the quantised one: 0.7 snaps to 1
    // and 0.4 to 0.
    arp->setValue (0.7f);
    EXPECT_EQ (p.store.value (indexOf ("global.arpOn")), 1.0f);
    arp->setValue (0.4f);
    EXPECT_EQ (p.store.value (indexOf ("global.arpOn")), 0.0f);
    // Hosts expect the default in normalised form, so the plain default of 0.25 is passed through
    // the parameter's own scaling before it is compared.
    EXPECT_FLOAT_EQ (p.getHostParameter (indexOf ("global.masterVol"))->getDefaultValue(),
                     nemra::toNormalised (*nemra::paramRegistry().params[(size_t) indexOf ("global.masterVol")].spec, 0.25f));
}

TEST_F (ProcessorTest, ValueTextIsCutAndReadBack)
{
    NemraProcessor p;
    auto* vol = p.getHostParameter (indexOf ("global.masterVol"));
    // A maximum length of 0 means the caller sets no limit, yet the text still stays within 64
    // characters. A positive limit, such as 3 below, cuts the same text to its first characters.
    const auto full = vol->getText (0.5f, 0);
    EXPECT_TRUE (full.isNotEmpty());
    EXPECT_LE (full.length(), 64);
    EXPECT_EQ (vol->getText (0.5f, 3), full.substring (0, 3));

    // Text that does not parse gives the current value, not the default.
    vol->setValue (0.8f);
    EXPECT_FLOAT_EQ (vol->getValueForText ("not a number"), vol->getValue());

    // Every host parameter's text reads back to a value that shows the same text.
    for (auto* base : p.getParameters())
    {
        auto* hp = static_cast<NemraParameter*> (base);
        // Both ends of the range and one value between them are tried. The comparison is between
        // texts, not values, since display rounding may lose digits: the value read back can
        // differ slightly from 0.37 as long as it shows the same text.
        for (const float v : { 0.0f, 0.37f, 1.0f })
        {
            const auto text = hp->getText (v, 0);
            const auto again = hp->getText (hp->getValueForText (text), 0);
            EXPECT_EQ (again, text) << hp->getParameterID() << " at " << v;
        }
    }
}

TEST_F (ProcessorTest, ConstructionQuantisesTheInitPatchOnce)
{
    NemraProcessor p;
    // Construction writes each parameter exactly once, as the change counts below confirm, and the
    // store's version ends one higher than the number of parameters.
    EXPECT_EQ (p.store.version.load(), p.store.count + 1);
    for (int i = 0; i < p.store.count; ++i)
        ASSERT_EQ (p.store.changeCount (i), 1) << i;
    // A new processor starts at patch version 0, as loading the init patch does not count as a
    // patch change. The tests for rejected states and presets rely on this when they expect the
    // version to be still 0.
    EXPECT_EQ (p.patchVersion.load(), 0);
    EXPECT_EQ (p.sequencerVersion.load(), 1);
    EXPECT_EQ (p.getProgramName (0), "Init");
    EXPECT_EQ (p.getName(), "Nemra");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_EQ (p.getTotalNumInputChannels(), 0);
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
}

TEST_F (ProcessorTest, BusLayouts)
{
    NemraProcessor p;
    juce::AudioProcessor::BusesLayout layout;
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p.checkBusesLayoutSupported (layout));
    // The same single output bus is replaced in place for each case. Mono and stereo are accepted,
    // while 5.1 and a disabled output are refused.
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    EXPECT_TRUE (p.checkBusesLayoutSupported (layout));
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::create5point1();
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout));
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::disabled();
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout));
}

//==============================================================================
// Audio callback

struct ChunkRecorder : nemra::RenderObserver
{
    // Sizes in the order the engine starts its chunks. Their sum up to a chunk gives that chunk's
    // start within the render.
    std::vector<int> chunks;
    std::vector<std::pair<int, int>> events; // chunk index, position
    void chunkStarted (int n, const nemra::TransportInfo&) override { chunks.push_back (n); }
    void eventHandled (const juce::MidiMessage&, int position) override
    {
        // The index is that of the chunk started last, so this relies on chunkStarted being called
        // before the events of that chunk; an event ahead of the first chunk would be recorded
        // with -1.
        events.emplace_back ((int) chunks.size() - 1, position);
    }
};

TEST_F (ProcessorTest, MonoHostsRenderIn256SampleChunksOfTheStereoAverage)
{
    NemraProcessor mono, stereo;
    for (auto* p : { &mono, &stereo })
        p->prepareToPlay (44100.0, 256);

    ChunkRecorder recorder;
    // The engine is given the address of a local object. The recorder is declared after the
    // processor and so destroyed before it, which is why the observer is reset to null right after
    // the render.
    mono.engine.setRenderObserver (&recorder);
    const auto midi = chordAt (300, { 60, 64, 67 });
    const auto m = renderBlocks (mono, 1, 1000, 1000, midi);
    mono.engine.setRenderObserver (nullptr);

    // One host block of 1000 samples is split at the prepared size of 256, leaving 232 for the
    // last chunk. The chord at 300 therefore falls into chunk 1 at position 300 - 256 = 44.
    EXPECT_EQ (recorder.chunks, (std::vector<int> { 256, 256, 256, 232 }));
    ASSERT_FALSE (recorder.events.empty());
    EXPECT_EQ (recorder.events.front(), std::make_pair (1, 44));

    // The stereo engine, prepared for 256-sample blocks, runs the same chunks.
    const auto s = renderBlocks (stereo, 2, 1000, 1000, midi);
    // Each mono sample must be half the sum of the stereo pair. A small tolerance is allowed, as
    // the two sides may round differently on the way.
    float worst = 0.0f;
    for (int i = 0; i < 1000; ++i)
        worst = std::max (worst, std::abs (m.getSample (0, i) - 0.5f * (s.getSample (0, i) + s.getSample (1, i))));
    EXPECT_LT (worst, 1.0e-6f);
}

TEST_F (ProcessorTest, ABlockLargerThanPreparedIsChunked)
{
    NemraProcessor p;
    p.prepareToPlay (48000.0, 64);
    ChunkRecorder recorder;
    p.engine.setRenderObserver (&recorder);
    const auto out = renderBlocks (p, 2, 1000, 1000, chordAt (10, { 48, 60 }));
    p.engine.setRenderObserver (nullptr);

    // Only the upper bound of 64 is checked, so the engine may split further without failing the
    // test. The finite check that follows covers the whole oversized block of 1000 samples.
    for (const int n : recorder.chunks)
        EXPECT_LE (n, 64);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < out.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (out.getSample (c, i)));
}

TEST_F (ProcessorTest, AudioThreadNeitherAllocatesNorLocksWhilePatchesChange)
{
    NemraProcessor p;
    p.prepareToPlay (44100.0, 256);
    renderBlocks (p, 2, 4096, 256, chordAt (0, { 48, 55, 60, 64 })); // settle first-use work

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    // These are plain variables written by the audio thread. Reading them is valid only after
    // join(), which orders the writes before the checks at the end.
    long allocations = 0, locks = 0;

    std::thread audio ([&] {
        // The buffer and the MIDI storage are created and sized before the measured lambda runs.
        // Growing the MIDI buffer inside the loop would count as an allocation and fail the test
        // for a reason that has nothing to do with the processor.
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        const auto run = [&] {
            // The loop goes on until it is told to stop but does at least 50 blocks, even if the
            // message side has finished before this thread gets going.
            for (int k = 0; ! stop.load() || k < 50; ++k)
            {
                midi.clear();
                if (k % 8 == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 48 + k % 24, (juce::uint8) 90), k % 256);
                // Releases the note started four blocks earlier. At k = 8 note 56 starts, and at k
                // = 12 the expression gives 48 + (12 - 4) % 24 = 56 again.
                if (k % 8 == 4)
                    midi.addEvent (juce::MidiMessage::noteOff (1, 48 + (k - 4) % 24), 3);
                p.processBlock (buffer, midi);
                blocks.fetch_add (1);
            }
        };
        // The two counters are nested around one call, so both cover exactly the same blocks.
        locks = nemra::test::mutexLocksDuring ([&] { allocations = nemra::test::allocationsDuring (run); });
    });

    // Message side: new patches, undo and redo, state, automation and the editor's MIDI.
    auto init = nemra::makeInitPatch();
    const auto cutoff = indexOf ("filt1.freq");
    for (int round = 0; round < 12; ++round)
    {
        auto next = init;
        // The volume climbs from 0.1 to 0.65 over the twelve rounds, so each round applies a sound
        // that differs from the one before.
        next.values[(size_t) indexOf ("global.masterVol")] = 0.1f + 0.05f * (float) round;
        p.pushUndo();
        p.applyPatch (next, true, round % 2 == 0);
        p.editSequencer ([] (nemra::SequencerSettings& s) { s.chord.on = ! s.chord.on; });
        // Undo and then redo in rounds 2, 5, 8 and 11 replaces the sound twice in quick succession
        // while the audio thread renders.
        if (round % 3 == 2)
        {
            p.undo();
            p.redo();
        }
        const auto state = stateOf (p);
        p.setStateInformation (state.getData(), (int) state.getSize());
        p.getHostParameter (cutoff)->setValue ((float) round / 12.0f);
        p.midiCollector.addMessageToQueue (juce::MidiMessage::pitchWheel (1, 4096 + 500 * round));
        p.keyboardState.noteOn (1, 72, 0.8f);
        p.keyboardState.noteOff (1, 72, 0.0f);
        // No message loop runs in this test, so the timer would not fire by itself; its work is
        // done by a direct call.
        p.timerCallback();
    }
    // The stop flag has to be set before join(), or the audio loop would never end and the join
    // would wait forever.
    stop.store (true);
    audio.join();

    EXPECT_GE (blocks.load(), 50); // the audio loop runs at least 50 blocks, more unless starved
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (locks, 0);
}

TEST_F (ProcessorTest, WavetablePositionIsPublishedWhileAVoicePlaysTheTable)
{
    // Oscillator A plays the init patch's table; B is off. The allocation test above runs the
    // same path on the audio thread.
    NemraProcessor p;
    p.prepareToPlay (48000.0, 256);
    p.store.set (indexOf ("oscA.wtPos"), 100.0f);
    p.store.set (indexOf ("oscB.wtPos"), 50.0f);
    // Setting the parameter alone publishes nothing; the position appears only once a block has
    // been rendered with a voice playing.
    EXPECT_EQ (p.engine.oscWavetablePositions[0].load(), 0.0f);

    renderBlocks (p, 2, 1024, 256, chordAt (0, { 60 }));
    EXPECT_FLOAT_EQ (p.engine.oscWavetablePositions[0].load(), 100.0f);
    // Oscillator B's parameter was set to 50, but an oscillator that is off leaves its published
    // position at 0.
    EXPECT_EQ (p.engine.oscWavetablePositions[1].load(), 0.0f);

    p.store.set (indexOf ("oscA.wtPos"), 256.0f);
    // No new note is needed here: the one from the first render is still held, and a single
    // 256-sample block is enough for the new position to be published.
    renderBlocks (p, 2, 256, 256);
    EXPECT_FLOAT_EQ (p.engine.oscWavetablePositions[0].load(), 256.0f);

    juce::MidiBuffer off;
    off.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
    // Four seconds at 48 kHz give the released voice time to finish. The assertion on the voice
    // count makes sure of that before the position is expected to fall back to 0.
    renderBlocks (p, 2, 48000 * 4, 256, off);
    ASSERT_EQ (p.engine.activeVoiceCount.load(), 0);
    EXPECT_EQ (p.engine.oscWavetablePositions[0].load(), 0.0f);
}

TEST_F (ProcessorTest, ScopeAndFreezeRings)
{
    NemraProcessor p;
    juce::AudioBuffer<float> freeze;
    p.readFreezeRings (freeze);
    EXPECT_EQ (freeze.getNumChannels(), 0); // nothing before prepareToPlay

    p.prepareToPlay (44100.0, 512);
    renderBlocks (p, 2, 88200, 512, chordAt (0, { 60 }));
    p.readFreezeRings (freeze);
    ASSERT_EQ (freeze.getNumChannels(), 2);
    EXPECT_EQ (freeze.getNumSamples(), 88200);

    // -9 serves as a marker far from normal sample values, so an element that readScope did not
    // write can be recognised.
    std::vector<float> scope (2048, -9.0f);
    // 5000 values are requested for a vector of 2048, so this call depends on readScope writing no
    // more than 2048 however large the count. A negative count, tried next, must write nothing.
    p.readScope (scope.data(), 5000);
    EXPECT_NE (scope.front(), -9.0f);

    std::vector<float> untouched (4, -9.0f);
    p.readScope (untouched.data(), -1);
    EXPECT_EQ (untouched[0], -9.0f);

    p.prepareToPlay (44100.0, 256); // same rate: the rings keep their content
    p.readFreezeRings (freeze);
    EXPECT_EQ (freeze.getNumSamples(), 88200);

    p.prepareToPlay (48000.0, 0); // another rate: empty rings of the new length; block 0 is 1
    EXPECT_EQ (p.engine.getMaxBlockSize(), 1);
    p.readFreezeRings (freeze);
    EXPECT_EQ (freeze.getNumChannels(), 0);
    // The prepared block size is now 1, yet the host block has 1000 samples. The freeze ring must
    // still gather all of them, and its reported length is the number recorded since the reset,
    // not its capacity.
    renderBlocks (p, 2, 1000, 1000);
    p.readFreezeRings (freeze);
    EXPECT_EQ (freeze.getNumSamples(), 1000);

    // Both rings hold the newest samples in order, also after a block longer than the scope
    // ring and across its wraps.
    NemraProcessor q;
    q.prepareToPlay (44100.0, 3000);
    // This first render starts a note that stays held, so the blocks compared below carry sound
    // from their first sample. Comparing silence with silence would prove nothing about order.
    renderBlocks (q, 2, 3000, 3000, chordAt (0, { 60 }));
    // A 3000-sample block is longer than the 2048 scope values read back. Blocks of 700 split the
    // same length into four of 700 and one of 200, so the newest 2048 samples are spread over
    // several writes.
    for (const int block : { 3000, 700 })
    {
        const auto out = renderBlocks (q, 2, 3000, block);
        q.readFreezeRings (freeze);
        const int count = freeze.getNumSamples();
        ASSERT_GE (count, 3000);
        q.readScope (scope.data(), 2048);
        // Counts back from the newest sample: k = 1 compares output sample 2999 with the last
        // freeze sample and scope element 2047. Freeze keeps the two channels apart while the
        // scope holds their average, and the match must be exact.
        for (int k = 1; k <= 2048; ++k)
        {
            const int i = 3000 - k;
            ASSERT_NE (out.getSample (0, i), 0.0f);
            ASSERT_EQ (freeze.getSample (0, count - k), out.getSample (0, i)) << block << " " << k;
            ASSERT_EQ (freeze.getSample (1, count - k), out.getSample (1, i)) << block << " " << k;
            ASSERT_EQ (scope[(size_t) (2048 - k)], (out.getSample (0, i) + out.getSample (1, i)) * 0.5f) << block << " " << k;
        }
    }
}

//==============================================================================
// State chunk

TEST_F (ProcessorTest, StateChunkLayoutAndRoundTrip)
{
    NemraProcessor a;
    a.getHostParameter (indexOf ("global.masterVol"))->setValue (0.61f);
    a.getHostParameter (indexOf ("filt1.freq"))->setValue (0.3f);
    a.editPatch ([] (nemra::Patch& patch) { patch.name = "Round trip"; });
    const auto chunk = stateOf (a);

    // "NEMS", 3, no preset path (a lone zero byte), the int64 size, the patch data.
    const auto* bytes = static_cast<const char*> (chunk.getData());
    // With an empty path the header takes 4 + 4 + 1 + 8 = 17 bytes, so a longer chunk is one that
    // has patch data. A stored path moves the size field and the data back by its length.
    ASSERT_GT (chunk.getSize(), 17u);
    EXPECT_EQ (std::memcmp (bytes, "NEMS", 4), 0);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), 3u);
    EXPECT_EQ (bytes[8], 0);
    EXPECT_EQ ((std::size_t) juce::ByteOrder::littleEndianInt64 (bytes + 9), chunk.getSize() - 17);

    NemraProcessor b;
    const int before = b.patchVersion.load();
    b.setStateInformation (chunk.getData(), (int) chunk.getSize());
    // Loading a whole state counts as a single patch change, however many parameters it sets.
    EXPECT_EQ (b.patchVersion.load(), before + 1);
    EXPECT_EQ (storeValues (b), storeValues (a));
    EXPECT_EQ (b.getProgramName (0), "Round trip");
    // Saving right after loading must give the same bytes, so nothing is lost or rewritten on the
    // way through.
    EXPECT_EQ (stateOf (b), chunk);

    // Loaded from the same chunk, both play the same sound. (The source itself is loaded
    // too: a table without a file travels embedded and comes back as a new table object.)
    a.setStateInformation (chunk.getData(), (int) chunk.getSize());
    for (auto* p : { &a, &b })
        p->prepareToPlay (44100.0, 256);
    const auto midi = chordAt (0, { 45, 57, 64 });
    EXPECT_EQ (maxDifference (renderBlocks (a, 2, 8192, 256, midi), renderBlocks (b, 2, 8192, 256, midi)), 0.0f);
}

TEST_F (ProcessorTest, StatePathIsKeptOnlyWhenAbsolute)
{
    NemraProcessor a;
    const auto chunk = stateOf (a);
    // Inserts a path between the first 8 bytes and the rest. The zero byte that stood for the
    // empty path then becomes the terminator of the new one, and the size field stays correct
    // because it counts only the patch data.
    const auto withPath = [&] (const juce::String& path) {
        juce::MemoryOutputStream out;
        out.write (chunk.getData(), 8);
        out.write (path.toRawUTF8(), path.getNumBytesAsUTF8());
        out.write (static_cast<const char*> (chunk.getData()) + 8, chunk.getSize() - 8);
        return out.getMemoryBlock();
    };

    NemraProcessor b;
    const auto absolute = withPath ("/presets/Bass.nemrapreset");
    b.setStateInformation (absolute.getData(), (int) absolute.getSize());
    EXPECT_EQ (b.getCurrentPresetFile().getFullPathName(), "/presets/Bass.nemrapreset");
    EXPECT_EQ (stateOf (b), absolute);

    // The processor still holds the absolute path from the load above, so a path that is not
    // absolute must clear the current file and not just be ignored. Backslash paths, with or
    // without a drive letter, are expected to count as not absolute here.
    for (const char* path : { "Bass.nemrapreset", "C:\\Presets\\Bass.nemrapreset", "\\Presets\\Bass.nemrapreset" })
    {
        const auto relative = withPath (path);
        const int version = b.patchVersion.load();
        b.setStateInformation (relative.getData(), (int) relative.getSize());
        EXPECT_EQ (b.patchVersion.load(), version + 1) << path; // the sound loads ...
        EXPECT_EQ (b.getCurrentPresetFile(), juce::File()) << path; // ... without a preset file
    }
}

TEST_F (ProcessorTest, AStateWithDamagedTextReopensWithItsSound)
{
    // Saved by an earlier build: its JSON reader split a character above U+FFFF into two
    // encoded halves (ED A0 BD ED B8 80) in the name and a macro name, and left lone halves in
    // the author and an LFO shape name.
    juce::MemoryBlock chunk;
    ASSERT_TRUE (juce::File (NEMRA_TEST_DATA_DIR "/plugin/state-with-split-emoji-name.bin").loadFileAsData (chunk));

    // The reference sound is rebuilt from the init patch with the two values that the stored state
    // is expected to contain, so the stored parameters are checked independently of the text.
    NemraProcessor expected;
    expected.getHostParameter (indexOf ("global.masterVol"))->setValue (0.61f);
    expected.getHostParameter (indexOf ("filt1.freq"))->setValue (0.3f);

    NemraProcessor b;
    b.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ (b.patchVersion.load(), 1);
    EXPECT_EQ (storeValues (b), storeValues (expected));

    // A lone half takes up three bytes, and each of them is replaced by one U+FFFD, which makes
    // three replacement characters. Two halves that belong together are joined back into the one
    // character they stood for.
    const juce::String fffd3 = juce::String::fromUTF8 ("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
    const auto patch = b.getPatch();
    EXPECT_EQ (patch.name, juce::String::fromUTF8 ("Night \xf0\x9f\x98\x80"));
    EXPECT_EQ (b.getProgramName (0), patch.name);
    EXPECT_EQ (patch.macroNames[0], juce::String::fromUTF8 ("Glow \xf0\x9f\x98\x80"));
    EXPECT_EQ (patch.author, "Ann " + fffd3);
    EXPECT_EQ (patch.lfoShapeNames[0], "Wave " + fffd3);

    // Saved again, the state is valid text and reopens the same.
    const auto again = stateOf (b);
    NemraProcessor c;
    c.setStateInformation (again.getData(), (int) again.getSize());
    EXPECT_EQ (stateOf (c), again);

    // The same patch data in a preset file loads alike.
    const auto folder = nemra::test::makeTempFolder ("damaged-text");
    const auto file = folder.getChildFile ("Night.nemrapreset");
    juce::MemoryOutputStream preset;
    // The length is given explicitly because the header contains zero bytes, at which a C string
    // would end. A preset file has no path or size field, so the state's data from offset 17
    // follows these 8 bytes directly.
    preset.write ("NEMR\3\0\0\0", 8);
    preset.write (static_cast<const char*> (chunk.getData()) + 17, chunk.getSize() - 17);
    ASSERT_TRUE (file.replaceWithData (preset.getData(), preset.getDataSize()));
    nemra::Patch loaded;
    juce::String error;
    ASSERT_TRUE (nemra::loadPresetFile (file, loaded, error)) << error;
    EXPECT_EQ (loaded.name, patch.name);
    EXPECT_EQ (loaded.author, patch.author);
    folder.deleteRecursively();
}

TEST_F (ProcessorTest, InvalidStateChunksChangeNothing)
{
    NemraProcessor source;
    source.getHostParameter (indexOf ("global.masterVol"))->setValue (0.9f);
    const auto good = stateOf (source);
    const auto* g = static_cast<const char*> (good.getData());
    const int dataSize = (int) good.getSize() - 17;

    // Works on a copy of the valid chunk, so each case differs from it only by its own edit and
    // the cases can't influence one another.
    const auto edited = [&] (auto&& edit) {
        std::vector<char> bytes (g, g + good.getSize());
        edit (bytes);
        return bytes;
    };
    // Overwrites the 8-byte size at offset 9, where it lies because the source has no preset path.
    // The value is converted to little-endian first, as the format requires on any machine.
    const auto withSize = [&] (std::int64_t size) {
        return edited ([size] (std::vector<char>& b) {
            const auto le = juce::ByteOrder::swapIfBigEndian ((juce::uint64) size);
            std::memcpy (b.data() + 9, &le, 8);
        });
    };

    std::vector<std::pair<const char*, std::vector<char>>> cases;
    cases.emplace_back ("empty", std::vector<char>());
    // The size field covers bytes 9 to 16, so a chunk of 15 bytes ends in the middle of it.
    cases.emplace_back ("15 bytes", std::vector<char> (g, g + 15));
    cases.emplace_back ("truncated data", std::vector<char> (g, g + good.getSize() - 1));
    cases.emplace_back ("other magic", edited ([] (std::vector<char>& b) { b[3] = 'X'; }));
    cases.emplace_back ("size 0", withSize (0));
    cases.emplace_back ("negative size", withSize (-5));
    cases.emplace_back ("size one too large", withSize (dataSize + 1));
    // Adding a header offset to this size would overflow a signed 64-bit integer, so a bounds
    // check must compare it with the bytes that remain.
    cases.emplace_back ("huge size", withSize (std::numeric_limits<std::int64_t>::max()));
    // The header and the size stay valid, so this case gets past the length checks and has to be
    // rejected while the data itself is decoded.
    cases.emplace_back ("corrupt data", edited ([] (std::vector<char>& b) { std::memset (b.data() + 17, 0x5a, b.size() - 17); }));
    // The magic and version are right, but the path runs to the end of the chunk without a zero
    // byte, so the search for its end has to stop at the chunk's length.
    cases.emplace_back ("no terminating zero", [] {
        std::vector<char> b { 'N', 'E', 'M', 'S', 3, 0, 0, 0 };
        b.resize (64, 'a');
        return b;
    }());

    // One processor takes all the cases in turn. Its full state is compared after each of them, so
    // even a partial change to names or tables would be noticed, not only a change in parameter
    // values.
    NemraProcessor target;
    const auto before = stateOf (target);
    const auto values = storeValues (target);
    for (const auto& [name, bytes] : cases)
    {
        target.setStateInformation (bytes.data(), (int) bytes.size());
        EXPECT_EQ (target.patchVersion.load(), 0) << name;
        EXPECT_EQ (storeValues (target), values) << name;
        EXPECT_EQ (stateOf (target), before) << name;
    }
}

//==============================================================================
// Patch edits, undo and redo

TEST_F (ProcessorTest, UndoKeepsTheFortyNewestSounds)
{
    NemraProcessor p;
    const int vol = indexOf ("global.masterVol");
    for (int i = 0; i < 41; ++i)
    {
        // The value is set before the push, so the snapshots hold 0.01, 0.02 and so on up to 0.41.
        // With room for 40, the 41st push drops the one with 0.01.
        p.store.set (vol, 0.01f * (float) (i + 1));
        p.pushUndo();
    }
    EXPECT_EQ (p.getUndoDepth(), 40);

    // The first undo restores the newest snapshot, 0.41, and the fortieth the oldest one left,
    // 0.02. Each undo also adds a redo step, and so one redo leads from 0.02 to 0.03.
    for (int i = 0; i < 40; ++i)
        p.undo();
    EXPECT_FALSE (p.canUndo());
    EXPECT_FLOAT_EQ (p.store.value (vol), 0.02f); // the first push is gone
    EXPECT_EQ (p.getRedoDepth(), 40);

    p.redo();
    EXPECT_FLOAT_EQ (p.store.value (vol), 0.03f);
    const int version = p.patchVersion.load();
    NemraProcessor fresh;
    fresh.undo(); // empty: changes and bumps nothing
    EXPECT_EQ (fresh.patchVersion.load(), 0);
    EXPECT_GT (version, 0);
}

TEST_F (ProcessorTest, CheckpointsAreThrottledTo400Ms)
{
    NemraProcessor p;
    const double t0 = 1.0e6;
    p.undoCheckpointAt (t0);
    // 150 ms after the first checkpoint is too soon, so no second step is stored. The third call
    // comes 600 ms after the first and 450 ms after the second; both exceed 400, so it counts from
    // whichever of the two the interval is measured.
    p.undoCheckpointAt (t0 + 150.0);
    EXPECT_EQ (p.getUndoDepth(), 1);
    p.undoCheckpointAt (t0 + 150.0 + 450.0);
    EXPECT_EQ (p.getUndoDepth(), 2);
}

TEST_F (ProcessorTest, EditsMoveTheRightCounters)
{
    NemraProcessor p;
    const int cutoff = indexOf ("filt1.freq");
    const int patchVersion = p.patchVersion.load();
    const int sequencerVersion = p.sequencerVersion.load();

    // A sequencer edit moves only the sequencer's counter. The patch edit below moves both, which
    // is why the sequencer's counter is then two above its starting value.
    p.editSequencer ([] (nemra::SequencerSettings& s) { s.activeArp = 3; });
    EXPECT_EQ (p.patchVersion.load(), patchVersion);
    EXPECT_EQ (p.sequencerVersion.load(), sequencerVersion + 1);
    EXPECT_EQ (p.getSequencerSettings().activeArp, 3);

    // A value changed inside editPatch does not reach the store, which snapshots report.
    const float live = p.store.value (cutoff);
    p.editPatch ([&] (nemra::Patch& patch) { patch.values[(size_t) cutoff] = 0.123f; patch.name = "Edited"; });
    EXPECT_EQ (p.patchVersion.load(), patchVersion + 1);
    EXPECT_EQ (p.sequencerVersion.load(), sequencerVersion + 2);
    EXPECT_EQ (p.getPatch().values[(size_t) cutoff], live);
    EXPECT_EQ (p.getPatch().name, "Edited");
    EXPECT_EQ (p.getProgramName (0), "Edited");

    // applyPatch quantises into the store and bumps the change counters.
    auto next = p.getPatch();
    next.values[(size_t) cutoff] = 0.5f;
    const int counter = p.store.changeCount (cutoff);
    p.applyPatch (next, false, false);
    EXPECT_EQ (p.store.changeCount (cutoff), counter + 1);
    EXPECT_FLOAT_EQ (p.store.value (cutoff), 0.5f);
    // One step comes from editPatch and one from applyPatch; the sequencer edit added none.
    EXPECT_EQ (p.patchVersion.load(), patchVersion + 2);

    // replacePatch is one undo step.
    auto other = nemra::makeInitPatch();
    other.name = "Other";
    p.replacePatch (other);
    EXPECT_EQ (p.getPatch().name, "Other");
    // A single undo brings back both the earlier name and the cutoff of 0.5, so replacePatch
    // stored the previous sound itself; the test makes no pushUndo call.
    p.undo();
    EXPECT_EQ (p.getPatch().name, "Edited");
    EXPECT_FLOAT_EQ (p.store.value (cutoff), 0.5f);
}

//==============================================================================
// Preset files

class ProcessorPresetTest : public ProcessorTest
{
protected:
    // Each test gets its own folder. GoogleTest calls TearDown even when an assertion ended the
    // test early, so the folder is removed in that case too.
    void SetUp() override { folder = nemra::test::makeTempFolder ("nemra-processor"); }
    void TearDown() override { folder.deleteRecursively(); }
    juce::File folder;
};

TEST_F (ProcessorPresetTest, SavedPresetLoadsBackTheSameSound)
{
    NemraProcessor a;
    a.getHostParameter (indexOf ("global.masterVol"))->setValue (0.4f);
    a.getHostParameter (indexOf ("filt1.freq"))->setValue (0.25f);
    const auto file = folder.getChildFile ("Pad.nemrapreset");
    ASSERT_TRUE (a.savePreset (file));
    EXPECT_EQ (a.getCurrentPresetFile(), file);
    EXPECT_EQ (a.getPatch().name, "Init"); // an own sound keeps its name

    NemraProcessor b;
    juce::String error;
    ASSERT_TRUE (b.loadPreset (file, error)) << error;
    EXPECT_EQ (b.getCurrentPresetFile(), file);
    // The parameter values must come back exactly, without tolerance, although they went through
    // the file format.
    EXPECT_EQ (storeValues (b), storeValues (a));

    ASSERT_TRUE (a.loadPreset (file, error)) << error; // both play the decoded tables
    for (auto* p : { &a, &b })
        p->prepareToPlay (48000.0, 128);
    const auto midi = chordAt (5, { 50, 62 });
    EXPECT_EQ (maxDifference (renderBlocks (a, 2, 8192, 128, midi), renderBlocks (b, 2, 8192, 128, midi)), 0.0f);
}

TEST_F (ProcessorPresetTest, SavingAnImportedSoundNamesItAfterTheFile)
{
    NemraProcessor p;
    auto imported = nemra::makeInitPatch();
    imported.name = "Growl";
    // A source other than "Nemra" marks the sound as imported. On the first save it takes the
    // file's base name, its source becomes "Nemra" and the old source moves to the imported field.
    imported.source = "Serum 2";
    p.applyPatch (imported, false, false);

    const auto file = folder.getChildFile ("Bass.nemrapreset");
    ASSERT_TRUE (p.savePreset (file));
    // The file is read back separately from the processor, so both the written patch and the live
    // one are checked for the new fields.
    nemra::Patch written;
    juce::String error;
    ASSERT_TRUE (nemra::loadPresetFile (file, written, error)) << error;
    EXPECT_EQ (written.name, "Bass");
    EXPECT_EQ (written.source, "Nemra");
    EXPECT_EQ (written.imported, "Serum 2");
    EXPECT_EQ (p.getPatch().imported, "Serum 2");

    // The source is now "Nemra", so this save neither renames the sound to "Again" nor overwrites
    // the imported field, which keeps its first origin.
    ASSERT_TRUE (p.savePreset (folder.getChildFile ("Again.nemrapreset")));
    EXPECT_EQ (p.getPatch().imported, "Serum 2");
    EXPECT_EQ (p.getPatch().name, "Bass"); // now an own sound: keeps its name

    // Saving does not create missing parent folders; it reports the failure through its return
    // value.
    EXPECT_FALSE (p.savePreset (folder.getChildFile ("missing/folder/X.nemrapreset")));
}

TEST_F (ProcessorPresetTest, BrokenPresetReportsAndKeepsTheSound)
{
    NemraProcessor p;
    p.getHostParameter (indexOf ("global.masterVol"))->setValue (0.7f);
    // The volume was changed beforehand, so a failed load that fell back to the init patch would
    // show up as a difference.
    const auto values = storeValues (p);

    const auto broken = folder.getChildFile ("Broken.nemrapreset");
    ASSERT_TRUE (broken.replaceWithText ("NEMR and then nothing useful"));
    const auto foreign = folder.getChildFile ("Sound.fxp");
    ASSERT_TRUE (foreign.replaceWithText ("x"));

    auto files = nemra::test::writeHostilePresets (folder);
    files.addArray ({ broken, foreign, folder.getChildFile ("Missing.nemrapreset") });
    for (const auto& file : files)
    {
        // The error string is new for each file, so every failure has to supply a message of its
        // own, including that for a file that does not exist.
        juce::String error;
        EXPECT_FALSE (p.loadPreset (file, error)) << file.getFileName();
        EXPECT_TRUE (error.isNotEmpty());
        EXPECT_EQ (storeValues (p), values);
        EXPECT_EQ (p.patchVersion.load(), 0);
        EXPECT_EQ (p.getCurrentPresetFile(), juce::File());
    }
    juce::String error;
    // An unknown extension is refused by type, and the message names the extension so that the
    // user can see why.
    p.loadPreset (foreign, error);
    EXPECT_TRUE (error.startsWith ("unsupported preset type: .fxp")) << error;
}

} // namespace

namespace
{

// Only the last processor to go stops the sound index and asks Lab jobs to stop.
TEST_F (ProcessorTest, LastInstanceStopsBackgroundWork)
{
    // Owning the processors through pointers lets the test choose when each one is destroyed,
    // which plain locals would not allow.
    auto first = std::make_unique<NemraProcessor>();
    auto second = std::make_unique<NemraProcessor>();
    EXPECT_FALSE (nemra::LabJob::cancelled());

    // The reference is used after both processors are gone, so the sound index must outlive them;
    // only its thread is expected to stop.
    auto& index = nemra::SoundIndex::instance();
    first.reset();
    EXPECT_FALSE (nemra::LabJob::cancelled());
    second.reset();
    EXPECT_TRUE (nemra::LabJob::cancelled());
    EXPECT_FALSE (index.isThreadRunning());

    NemraProcessor again;
    EXPECT_FALSE (nemra::LabJob::cancelled()) << "a new session lets jobs run";
}

// A host may load the plug-in well before it prepares it; the timer must not prepare the engine
// (and suspend processing) on its own in between, or it races the host's first blocks.
TEST_F (ProcessorTest, TimerLeavesTheEngineToTheHostsFirstPrepare)
{
    NemraProcessor p;
    // Stands in for a timer tick that arrives before the host has called prepareToPlay. The engine
    // must still report that it needs preparing, and processing must not be suspended.
    p.timerCallback();
    EXPECT_TRUE (p.engine.needsReprepare());
    EXPECT_FALSE (p.isSuspended());

    p.prepareToPlay (48000.0, 256);
    EXPECT_FALSE (p.engine.needsReprepare());
    const auto out = renderBlocks (p, 2, 4800, 256, chordAt (0, { 60 }));
    // A tenth of a second with a held note must be audible, which shows that the host's own
    // prepare call was enough to get the engine running.
    EXPECT_GT (out.getMagnitude (0, 4800), 1.0e-3f);
}

} // namespace

} // namespace processorTests

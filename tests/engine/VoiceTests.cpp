/*
 * Plays notes through the synth engine and checks which voices they take, how those glide and
 * release, what reaches the output and when heap memory is used. The fixture tests write
 * parameters to a store and send MIDI through one engine, then read its voices or the last
 * rendered block. Changes to the patch itself, such as modulation slots and racks, reach that
 * engine only through a new config, so they must be followed by useConfig(). The offline tests put
 * their values into a patch instead, render it in one call and measure the returned buffer.
 */
#include "AllocationCounter.h"
#include "TestSignals.h"

#include "engine/EngineConfig.h"
#include "engine/OfflineRender.h"
#include "engine/SynthEngine.h"
#include "engine/sample/Wavetable.h"
#include "fx/FxFactory.h"
#include "fx/FxUnit.h"
#include "model/ParamRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace voiceTests
{

namespace
{

using namespace nemra;
using nemra::test::peakFrequency;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// A negative index is reported together with the id. The check is an EXPECT because gtest's ASSERT
// macros cannot be used in a function that returns a value.
int paramIndex (const std::string& id)
{
    const int index = paramRegistry().indexOf (id);
    EXPECT_GE (index, 0) << id;
    return index;
}

// One cycle fills the frame: sample i is sin (2 pi i / frameSize), so the last sample stops one
// step short of the first and the frame repeats without a doubled point. The product is evaluated
// in double from the left, so no integer division takes place.
std::shared_ptr<const dsp::Wavetable> sineWavetable()
{
    std::vector<float> frame (dsp::Wavetable::frameSize);
    for (int i = 0; i < dsp::Wavetable::frameSize; ++i)
        frame[(size_t) i] = (float) std::sin (6.283185307179586 * i / dsp::Wavetable::frameSize);
    return dsp::makeWavetable (std::move (frame), 1, "Sine", false);
}

/** An engine at 48 kHz, 512-sample blocks, quality "Draft" unless a test asks otherwise. */
struct VoiceFixture : ::testing::Test
{
    VoiceFixture() : engine (store) {}

    // The first config is already installed when a test body starts, so a test that changes only
    // parameters can send notes straight away.
    void SetUp() override
    {
        set ("global.quality", 0.0f);
        engine.prepare (kRate, kBlock);
        useConfig();
    }

    // Writes to the store only; the patch keeps its own values. Tests go straight on to the next
    // event without a new config, so the engine has to pick the value up from the store.
    void set (const std::string& id, float value) { store.set (paramIndex (id), value); }

    // Hands over a config built from the current patch. One block is rendered between setting it
    // and releasing the retired ones, so the engine has run with the new config before old ones
    // are let go. That block also moves time on by 512 samples and overwrites left and right.
    void useConfig()
    {
        engine.setConfig (makeEngineConfig (patch, kRate, kBlock, nullptr));
        render();
        engine.releaseRetiredConfigs();
    }

    /** Renders one block with the given events at their positions. */
    void render (const juce::MidiBuffer& midi = {}, int n = kBlock)
    {
        // Sizing and clearing the buffers for each block means that peak() sees this block alone,
        // even after a shorter one.
        left.assign ((size_t) n, 0.0f);
        right.assign ((size_t) n, 0.0f);
        engine.render (left.data(), right.data(), n, midi, {});
    }

    // Sending is also rendering: the message sits at sample 0 and a whole block follows. Two calls
    // in a row are therefore 512 samples, about 10.7 ms, apart; events meant for the same sample
    // must share one MidiBuffer instead.
    void send (const juce::MidiMessage& message, int n = kBlock)
    {
        juce::MidiBuffer midi;
        midi.addEvent (message, 0);
        render (midi, n);
    }

    void on (int note, int velocity = 100) { send (juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity)); }
    void off (int note) { send (juce::MidiMessage::noteOff (1, note, (juce::uint8) 64)); }
    // Controller 64 is the sustain pedal; 127 and 0 are the two ends of its range.
    void pedal (bool down) { send (juce::MidiMessage::controllerEvent (1, 64, down ? 127 : 0)); }

    // Releasing voices count too, since a voice stays active until its release has ended.
    int activeCount() const
    {
        int count = 0;
        for (int k = 0; k < kNumVoices; ++k)
            count += engine.getVoice (k).active ? 1 : 0;
        return count;
    }

    /** The active voices playing a note. */
    std::vector<int> voicesOf (int note) const
    {
        // The comparison is with the voice's sounding note, after transpose, not with the key
        // pressed. The indices come out in voice order, which says nothing about which voice
        // started first.
        std::vector<int> found;
        for (int k = 0; k < kNumVoices; ++k)
            if (engine.getVoice (k).active && engine.getVoice (k).note == note)
                found.push_back (k);
        return found;
    }

    // Looks at the left channel of the last block only.
    float peak() const
    {
        float p = 0.0f;
        for (float v : left)
            p = std::max (p, std::abs (v));
        return p;
    }

    // The source for the next useConfig(); editing it has no effect on the engine before that
    // call.
    Patch patch = makeInitPatch();
    // Must stay declared before the engine: members are constructed in declaration order, and the
    // engine is constructed from the store.
    ParamStore store;
    SynthEngine engine;
    std::vector<float> left, right;
};

// ---------------------------------------------------------------------------------------------
// Notes and voice allocation

TEST_F (VoiceFixture, StealingFollowsTheVoicePriority)
{
    struct Case
    {
        // The value given to global.voicePriority. Key 0 is both the oldest and the lowest, key 7
        // both the newest and the highest, and key 3 the quietest, which is why victims 0 and 7
        // each appear twice.
        int priority;
        int victim; // index of the key (0..7) whose voice the ninth key takes
    };
    // Keys 60..67 with velocities 100 except key 3 (velocity 20).
    const Case cases[] = { { 0, 0 }, { 1, 7 }, { 2, 7 }, { 3, 0 }, { 4, 3 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.priority);
        // Ends the voices of the previous case at once instead of releasing them, so each case
        // fills the eight voices from nothing.
        send (juce::MidiMessage::allNotesOff (1));
        set ("global.poly", 8.0f);
        set ("global.voicePriority", (float) c.priority);

        std::vector<int> voiceOfKey;
        for (int key = 0; key < 8; ++key)
        {
            on (60 + key, key == 3 ? 20 : 100);
            // Remembers the voice index of each key, because the ninth key is expected in exactly
            // the voice that its victim had. With no voice found, at() throws and the test fails
            // here.
            voiceOfKey.push_back (voicesOf (60 + key).at (0));
        }
        EXPECT_EQ (activeCount(), 8);

        // Key 72 lies outside 60..67, so a voice found under that note can only be the new one.
        on (72);
        EXPECT_EQ (activeCount(), 8);
        EXPECT_EQ (voicesOf (72), std::vector<int> { voiceOfKey[(size_t) c.victim] });
        EXPECT_TRUE (voicesOf (60 + c.victim).empty());
    }
}

TEST_F (VoiceFixture, ReleasedVoicesDoNotCountAndAreStolenFirst)
{
    set ("env1.release", 5.0f); // long releases keep released voices sounding
    // Once 60 is released only 62 counts towards the limit of 2, so 64 is the second counted voice
    // and nothing needs to be stolen: three active, two of them held.
    set ("global.poly", 2.0f);
    on (60);
    on (62);
    off (60);
    on (64);
    EXPECT_EQ (activeCount(), 3) << "60 keeps ringing; 64 takes a free voice";
    EXPECT_EQ (voicesOf (60).size(), 1u);

    // All 64 voices busy, some releasing: a releasing voice goes first, whatever the mode.
    send (juce::MidiMessage::allNotesOff (1));
    set ("global.poly", 64.0f);
    set ("global.voicePriority", 2.0f); // "Highest"
    // Keys 30 to 93, one for each of the 64 voices, so the next key has no free voice to take.
    for (int key = 0; key < 64; ++key)
        on (30 + key);
    off (40);
    // 63 keys are still held, far above the new limit of 1, yet key 100 must take the releasing
    // voice of 40. Priority 2 on its own would pick the highest key, 93, as the case { 2, 7 } in
    // the test above shows.
    set ("global.poly", 1.0f);
    on (100);
    EXPECT_TRUE (voicesOf (40).empty());
    EXPECT_EQ (voicesOf (93).size(), 1u) << "the highest held key keeps its voice";
}

TEST_F (VoiceFixture, TransposeVelocityZeroAndSameNoteLimit)
{
    // The transposed note is clamped to the MIDI range: 120 + 24 = 144 becomes 127, and below 10 -
    // 24 = -14 becomes 0.
    set ("global.transpose", 24.0f);
    on (120);
    EXPECT_EQ (voicesOf (127).size(), 1u);
    set ("global.transpose", -24.0f);
    on (10);
    EXPECT_EQ (voicesOf (0).size(), 1u);

    send (juce::MidiMessage::allNotesOff (1));
    set ("global.transpose", 0.0f);
    on (60);
    // The default release of 720 samples outlasts the 512 rendered here, so the voice is still
    // listed and its releasing flag can be read.
    send (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0));
    EXPECT_TRUE (engine.getVoice (voicesOf (60).at (0)).releasing) << "velocity 0 is a note-off";

    send (juce::MidiMessage::allNotesOff (1));
    set ("global.limitSameNote", 1.0f);
    on (60);
    const auto first = voicesOf (60);
    on (60);
    EXPECT_EQ (voicesOf (60), first) << "retriggered, not doubled";
    set ("global.limitSameNote", 0.0f);
    // Without the limit the same key takes another voice, although no note-off came in between.
    on (60);
    EXPECT_EQ (voicesOf (60).size(), 2u);
}

TEST_F (VoiceFixture, MonoLegatoMovesOneVoiceAndGlidesBack)
{
    set ("global.mono", 1.0f);
    set ("global.legato", 1.0f);
    // 0.1 s is 4800 samples, a little over nine blocks. One block after a move the pitch is still
    // on its way; twenty blocks, 10240 samples, are more than enough to arrive.
    set ("global.portaTime", 0.1f);

    on (60);
    ASSERT_EQ (activeCount(), 1);
    const int voice = voicesOf (60).at (0);
    for (int i = 0; i < 10; ++i)
        render();
    // Has to refer to the engine's live voice: the checks below expect its fields to change with
    // each render.
    const auto& v = engine.getVoice (voice);
    // Drawn when a note starts, so an unchanged value shows that the legato move did not start the
    // voice anew.
    const float random = v.noteOnRandom1;

    on (64);
    EXPECT_EQ (activeCount(), 1);
    EXPECT_EQ (voicesOf (64), std::vector<int> { voice });
    EXPECT_EQ (v.noteOnRandom1, random) << "no restart";
    EXPECT_EQ (v.glideStart, 60.0f);
    EXPECT_EQ (v.glideTarget, 64.0f);

    for (int i = 0; i < 20; ++i)
        render();
    // Compared exactly: a finished glide must land on its target, not merely come close to it.
    EXPECT_EQ (v.pitch, 64.0f);

    off (64);
    EXPECT_EQ (v.note, 60) << "back to the key still held";
    EXPECT_FALSE (v.releasing);
    EXPECT_GT (v.pitch, 60.0f);
    EXPECT_LT (v.pitch, 64.0f) << "gliding";
    for (int i = 0; i < 20; ++i)
        render();
    EXPECT_EQ (v.pitch, 60.0f);

    off (60);
    EXPECT_TRUE (v.releasing);

    // Without legato the voice restarts: its amp envelope is in the attack again.
    set ("global.legato", 0.0f);
    on (60);
    render();
    // Only 16 samples are rendered, so the envelope is looked at right after the restart, before
    // it can get far. The first note has had 1024 samples by then.
    send (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 16);
    EXPECT_EQ (activeCount(), 1);
    EXPECT_EQ (engine.getVoice (voicesOf (64).at (0)).envelopes[0].stage, Envelope::attack);
}

// Key 62 is replaced at the very sample it starts, so it never sounds. The glide into 64 must
// therefore begin at 50, the last pitch that was really played.
TEST_F (VoiceFixture, MonoTwoStartsInOneSubBlockGlideFromTheNoteBefore)
{
    set ("global.mono", 1.0f);
    set ("global.portaAlways", 1.0f);
    set ("global.portaTime", 0.1f);
    // Pressed and let go, so no key is held when the next ones arrive; portaAlways asks for the
    // glide all the same.
    on (50);
    off (50);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 0);
    render (midi, 32); // both before the first sub-block
    ASSERT_EQ (activeCount(), 1);
    const auto& v = engine.getVoice (voicesOf (64).at (0));
    EXPECT_EQ (v.glideStart, 50.0f);
    EXPECT_EQ (v.glideTarget, 64.0f);
}

TEST_F (VoiceFixture, MonoLegatoNotesStruckTogetherGlideIntoTheLast)
{
    set ("global.mono", 1.0f);
    set ("global.legato", 1.0f);
    set ("global.portaTime", 0.05f);

    // A chord at one sample: each key is a legato move from the one before it.
    juce::MidiBuffer midi;
    // Unlike the test above without legato, the start moves along with each key: 48 to 52, 52 to
    // 55, 55 to 60. What remains is a glide from 55 to 60.
    for (int key : { 48, 52, 55, 60 })
        midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);
    render (midi, 32);
    ASSERT_EQ (activeCount(), 1);
    const int voice = voicesOf (60).at (0);
    const auto& v = engine.getVoice (voice);
    EXPECT_EQ (v.glideStart, 55.0f);
    EXPECT_EQ (v.glideTarget, 60.0f);
    // 32 of the glide's 2400 samples have passed, so the pitch has just left 55 and is still below
    // 56.
    EXPECT_GT (v.pitch, 55.0f);
    EXPECT_LT (v.pitch, 56.0f) << "gliding";
    EXPECT_EQ (v.envelopes[0].stage, Envelope::attack) << "one start, not four";

    // Six blocks are 3072 samples, longer than the 2400 of the glide.
    for (int i = 0; i < 6; ++i)
        render();
    EXPECT_EQ (v.pitch, 60.0f);

    // Released, the newest key still held takes over, gliding; a fresh chord after the release
    // starts at its first key again.
    off (60);
    EXPECT_EQ (v.note, 55);
    EXPECT_GT (v.pitch, 55.0f);
    for (int key : { 48, 52, 55 })
        off (key);
    // 40 blocks, about 427 ms, let the release run out, so the next chord meets neither a held key
    // nor a sounding voice.
    for (int i = 0; i < 40; ++i)
        render();
    // The buffer still holds the first chord, which would be played again along with the new one.
    midi.clear();
    for (int key : { 50, 57 })
        midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);
    render (midi, 32);
    const auto& w = engine.getVoice (voicesOf (57).at (0));
    // The first key of the fresh chord has nothing to glide from and starts at its own pitch, 50;
    // only 57 is a move, and it begins there.
    EXPECT_EQ (w.glideStart, 50.0f);
    EXPECT_EQ (w.glideTarget, 57.0f);
}

TEST_F (VoiceFixture, SustainPedalHoldsAndReleases)
{
    // A 5 s release keeps the released voices active, so voicesOf() still finds them when their
    // flag is read.
    set ("env1.release", 5.0f);
    pedal (true);
    on (60);
    off (60);
    EXPECT_FALSE (engine.getVoice (voicesOf (60).at (0)).releasing) << "held by the pedal";
    pedal (false);
    EXPECT_TRUE (engine.getVoice (voicesOf (60).at (0)).releasing);

    // Pressed again while the pedal is down: a second voice; the key still held when the pedal
    // goes up keeps both, and its next note-off releases them all.
    send (juce::MidiMessage::allNotesOff (1));
    pedal (true);
    on (62);
    off (62);
    on (62);
    ASSERT_EQ (voicesOf (62).size(), 2u);
    pedal (false);
    for (int k : voicesOf (62))
        EXPECT_FALSE (engine.getVoice (k).releasing);
    off (62);
    for (int k : voicesOf (62))
        EXPECT_TRUE (engine.getVoice (k).releasing);

    // With transpose the pedal releases exactly the voices its keys started.
    send (juce::MidiMessage::allNotesOff (1));
    // Key 50 now sounds as 62 and key 60 as 72. Key 50 is still held when the pedal goes up, so
    // only note 72 may be released.
    set ("global.transpose", 12.0f);
    on (50);
    pedal (true);
    on (60);
    off (60);
    pedal (false);
    EXPECT_TRUE (engine.getVoice (voicesOf (72).at (0)).releasing);
    EXPECT_FALSE (engine.getVoice (voicesOf (62).at (0)).releasing);
}

TEST_F (VoiceFixture, AllNotesOffControllersSilenceAtOnce)
{
    // MIDI's All Sound Off and All Notes Off. With a 5 s release set, an empty voice list right
    // after the message shows that the voices were cut, not just released.
    for (int controller : { 120, 123 })
    {
        SCOPED_TRACE (controller);
        set ("env1.release", 5.0f);
        on (60);
        on (64);
        send (juce::MidiMessage::controllerEvent (1, controller, 0));
        EXPECT_EQ (activeCount(), 0);
        render();
        EXPECT_EQ (peak(), 0.0f);
    }
}

TEST_F (VoiceFixture, ControllersReachTheModulationSources)
{
    // Pitch Bend -> Main Tuning: the bipolar source enters as 0.5 + 0.5 x.
    patch.modSlots[0].source = modsrc::pitchBend;
    patch.modSlots[0].dest = paramIndex ("global.masterTuning");
    store.set (paramIndex ("mod1.amount"), 100.0f);
    useConfig();
    on (60);

    struct Case
    {
        int wheel;
        float source;
    };
    // The wheel's 14 bits are centred on 8192: 16383 gives 8191 / 8192 = 0.99988, and 0 gives -1.
    // The expected modulation values are then 0.99994, 0 and 0.5.
    for (const auto& c : { Case { 16383, 0.99988f }, Case { 0, -1.0f }, Case { 8192, 0.0f } })
    {
        send (juce::MidiMessage::pitchWheel (1, c.wheel));
        // An ASSERT, because the next line reads element 0. One routed slot gives one value.
        ASSERT_EQ (engine.getModValues().size(), 1u);
        EXPECT_NEAR (engine.getModValues()[0], 0.5f + 0.5f * c.source, 1e-5f) << c.wheel;
    }
}

TEST_F (VoiceFixture, MonoLfosAreSharedAndEngineRoutesRunWithoutVoices)
{
    // LFO 1 -> Filter 1 cutoff for every voice; LFO 2 (free) and Macro 1 -> an effect parameter.
    auto unit = fx::createFx (FxType::Distortion, fx::nextFxId());
    // The rack shares this very unit with the test, so the offsets written while rendering can be
    // read from it further down.
    patch.racks[0].push_back ({ unit, {} });
    patch.modSlots[0].source = modsrc::lfo1;
    patch.modSlots[0].dest = paramIndex ("filt1.freq");
    patch.modSlots[1].source = modsrc::macro1;
    // A slot aimed at an effect names the unit by its id and the parameter by its number, in place
    // of dest.
    patch.modSlots[1].fxId = (std::int32_t) unit->id;
    patch.modSlots[1].fxParam = 1;
    patch.modSlots[2].source = modsrc::lfo1 + 1;
    patch.modSlots[2].fxId = (std::int32_t) unit->id;
    patch.modSlots[2].fxParam = 2;
    for (const char* id : { "mod1.amount", "mod2.amount", "mod3.amount" })
        set (id, 100.0f);
    set ("lfo1.beatSync", 0.0f);
    set ("lfo1.rate", 3.0f);
    set ("lfo2.beatSync", 0.0f);
    set ("lfo2.rate", 1.0f);
    set ("lfo2.mode", 1.0f); // "Free"
    set ("macro1.value", 40.0f);
    useConfig();

    // Collects, in voice order, what the first modulation sum of each active voice holds, which
    // here is the LFO 1 route to the cutoff.
    auto lfoOfVoices = [&]
    {
        std::vector<float> values;
        for (int k = 0; k < kNumVoices; ++k)
            if (engine.getVoice (k).active)
                values.push_back (engine.getVoice (k).modSums.at (0));
        return values;
    };

    // Retriggered per voice: two voices started a block apart differ; mono: alike.
    on (60);
    on (64);
    render();
    auto values = lfoOfVoices();
    ASSERT_EQ (values.size(), 2u);
    EXPECT_NE (values[0], values[1]);

    // Switched while both voices sound: they must agree from the next block on, without being
    // started again.
    set ("lfo1.mono", 1.0f);
    render();
    values = lfoOfVoices();
    EXPECT_EQ (values[0], values[1]);

    // Nothing sounding: the macro and the free LFO still move the effect's parameters.
    send (juce::MidiMessage::allNotesOff (1));
    render();
    // Macro 40 of 100 at an amount of 100 % gives an offset of 0.4.
    EXPECT_FLOAT_EQ (unit->modOffsets[1], 0.4f);
    const float first = unit->modOffsets[2];
    for (int i = 0; i < 10; ++i)
        render();
    EXPECT_NE (unit->modOffsets[2], first) << "the free LFO runs on the engine's clock";
    // No slot aims at parameter 0, so its offset must stay at zero.
    EXPECT_EQ (unit->modOffsets[0], 0.0f);
}

TEST_F (VoiceFixture, VoicesEndAfterTheirReleaseAtASubBlockEnd)
{
    on (60);
    off (60);
    // Release 15 ms = 720 samples: still sounding after one block, idle after two.
    EXPECT_EQ (activeCount(), 1);
    // The release began with the block that off() rendered, which used 512 of its 720 samples. The
    // remaining 208 end within this block.
    render();
    EXPECT_EQ (activeCount(), 0);
    // The engine's own count has to agree with the flags of the voices.
    EXPECT_EQ (engine.activeVoiceCount.load(), 0);
}

// ---------------------------------------------------------------------------------------------
// Rendering

TEST (VoiceRender, InitSineAt440HasTheExpectedLevel)
{
    Patch patch = makeInitPatch();
    patch.oscSources[0].wavetable = sineWavetable();
    // The note's end lies beyond the 1 s that is rendered, so no release falls into the
    // measurement.
    const auto buffer = renderPatch (patch, { { 69, 100.0f, 0.0, 2.0 } }, 1.0, kRate, kBlock, 120.0);
    ASSERT_EQ (buffer.getNumSamples(), 48000);

    const float* x = buffer.getReadPointer (0);
    EXPECT_NEAR (peakFrequency (x, 48000, kRate), 440.0, 0.5);

    // Takes the peak from 0.5 s on, when the start of the note is over and the level is steady.
    float held = 0.0f;
    for (int i = 24000; i < 48000; ++i)
        held = std::max (held, std::abs (x[i]));
    // 4 x 0.25 is 1, and 0.35313436 x 0.5625 is about 0.1986, so the peak may differ from that by
    // 2 %, about 0.004.
    const float expected = 4.0f * 0.25f * 0.35313436f * 0.5625f;
    EXPECT_NEAR (held, expected, 0.02f * expected);
    EXPECT_NEAR (expected, 0.1986f, 0.0001f);
}

struct PitchCase
{
    const char* name;
    // Set over the init patch; what is not listed keeps its init value.
    std::vector<std::pair<const char*, float>> values;
    double hz; // for note 69
};

TEST (VoiceRender, OscillatorAndSubPitch)
{
    // Octave -1 and 7 semitones give 220 x 1.4983 = 329.6 Hz. Harmonic 3 gives 3 x 440 = 1320 Hz
    // although the octave is 2, so that mode must ignore the octave. Without tracking, note 69
    // plays as note 60, 261.6 Hz.
    const PitchCase cases[] = {
        { "plain", {}, 440.0 },
        { "octave -1, semi +7", { { "oscA.octave", -1.0f }, { "oscA.semi", 7.0f } }, 220.0 * std::exp2 (7.0 / 12.0) },
        { "ratio -1 plays a quarter", { { "oscA.pitchMode", 2.0f }, { "oscA.ratio", -1.0f } }, 110.0 },
        { "harmonic 3", { { "oscA.pitchMode", 1.0f }, { "oscA.ratio", 3.0f }, { "oscA.octave", 2.0f } }, 1320.0 },
        { "no pitch tracking", { { "oscA.pitchTrack", 0.0f } }, 261.6256 },
        { "concert pitch", { { "global.concertPitch", 432.0f } }, 432.0 },
        { "sub octave -2", { { "oscA.enable", 0.0f }, { "sub.enable", 1.0f }, { "sub.octave", -2.0f } }, 110.0 },
        { "sub without tracking", { { "oscA.enable", 0.0f }, { "sub.enable", 1.0f }, { "sub.pitchTrack", 0.0f } }, 261.6256 },
    };
    for (const auto& c : cases)
    {
        Patch patch = makeInitPatch();
        patch.oscSources[0].wavetable = sineWavetable();
        for (const auto& [id, value] : c.values)
            patch.values[(size_t) paramIndex (id)] = value;
        const auto buffer = renderPatch (patch, { { 69, 100.0f, 0.0, 2.0 } }, 1.0, kRate, kBlock, 120.0);
        EXPECT_NEAR (peakFrequency (buffer.getReadPointer (0), 48000, kRate), c.hz, 0.5) << c.name;
    }
}

TEST_F (VoiceFixture, ZonesRoutingsAndFilterBalance)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, float>> values;
        // Follows from the note played, key 60 at velocity 100: a zone from key 70 or up to
        // velocity 90 shuts it out. Where both filters feed each other, nothing reaches a bus
        // except through their sends.
        bool sounds;
    };
    // Init: A -> Filter (balance -100, all into filter 1), filters off, F1 and F2 -> Main.
    const Case cases[] = {
        { "init", {}, true },
        { "outside the key zone", { { "oscA.keyMin", 70.0f } }, false },
        { "outside the velocity zone", { { "oscA.velMax", 90.0f } }, false },
        { "A to None", { { "routeA.dest", 3.0f } }, false },
        { "A to None, bus send", { { "routeA.dest", 3.0f }, { "routeA.bus1", 100.0f } }, true },
        { "F1 to None", { { "routeF1.dest", 3.0f } }, false },
        { "F1 to None, balance +100", { { "routeF1.dest", 3.0f }, { "routeA.filterBal", 100.0f } }, true },
        { "F2 to None, balance +100", { { "routeF2.dest", 3.0f }, { "routeA.filterBal", 100.0f } }, false },
        { "both Filter: only F2's sends", { { "routeF1.dest", 0.0f }, { "routeF2.dest", 0.0f } }, false },
        { "both Filter, F2 send", { { "routeF1.dest", 0.0f }, { "routeF2.dest", 0.0f }, { "routeF2.bus2", 50.0f } }, true },
        { "F2 into F1, F1 heard", { { "routeF2.dest", 0.0f }, { "routeA.filterBal", 100.0f } }, true },
        { "direct", { { "routeA.dest", 2.0f } }, true },
    };
    // Holds each id that some case changes. A new case with another id must add it here, or its
    // value would carry over into the cases after it.
    const std::vector<std::string> touched { "oscA.keyMin", "oscA.velMax", "routeA.dest", "routeA.bus1", "routeA.filterBal",
                                             "routeF1.dest", "routeF2.dest", "routeF2.bus2" };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (const auto& id : touched)
            store.set (paramIndex (id), paramRegistry().params[(size_t) paramIndex (id)].defaultValue);
        for (const auto& [id, value] : c.values)
            set (id, value);
        send (juce::MidiMessage::allNotesOff (1));
        on (60);
        render();
        // on() has already rendered the start of the note, so the peak is that of its second
        // block.
        EXPECT_EQ (peak() > 0.01f, c.sounds) << peak();
    }
}

TEST_F (VoiceFixture, RenderAllocatesNothingWhile64VoicesStartPlayAndSteal)
{
    set ("global.poly", 64.0f);
    set ("oscA.unison", 4.0f);
    set ("oscB.enable", 1.0f);
    set ("oscB.type", 8.0f); // VA
    set ("noise.enable", 1.0f);
    set ("sub.enable", 1.0f);
    set ("filt1.enable", 1.0f);
    patch.modSlots[0].source = modsrc::lfo1;
    patch.modSlots[0].dest = paramIndex ("filt1.freq");
    store.set (paramIndex ("mod1.amount"), 50.0f);
    useConfig();

    juce::MidiBuffer midi;
    // Notes 30 to 99, seven samples apart, the last at 483, so all fall into one block. The first
    // 64 fill the voices and the other six have to steal.
    for (int k = 0; k < 70; ++k)
        midi.addEvent (juce::MidiMessage::noteOn (1, 30 + k, (juce::uint8) 100), k * 7);
    // Allocated before the measurement, like the MIDI events, so that only the engine's own work
    // is counted.
    std::vector<float> l (kBlock), r (kBlock);
    const long allocations = test::allocationsDuring ([&]
    {
        engine.render (l.data(), r.data(), kBlock, midi, {});
        for (int i = 0; i < 4; ++i)
            engine.render (l.data(), r.data(), kBlock, {}, {});
    });
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (activeCount(), 64);
}

TEST_F (VoiceFixture, FilterDelayMemoryOnlyWhereATypeNeedsIt)
{
    // Searches for the first type that uses delays rather than naming one, so the test does not
    // depend on how the types are numbered.
    int combType = -1;
    for (int t = 0; t < dsp::kNumFilterTypes && combType < 0; ++t)
        if (dsp::MultimodeFilter::typeUsesDelays (t))
            combType = t;
    ASSERT_GE (combType, 0);
    ASSERT_FALSE (dsp::MultimodeFilter::typeUsesDelays (5)); // Low 12

    auto holding = [this] (int slot)
    {
        int count = 0;
        for (int k = 0; k < kNumVoices; ++k)
            count += engine.getVoice (k).filters[(size_t) slot].delaysReady() ? 1 : 0;
        return count;
    };
    // Covers giving memory back as well as handing it out, since both go through the same call. A
    // failed ASSERT leaves only this lambda, not the test.
    auto allocate = [this]
    {
        ASSERT_TRUE (engine.needsFilterAllocation());
        engine.allocateFilterBuffers();
        EXPECT_FALSE (engine.needsFilterAllocation());
    };

    // The init patch uses neither filter, so an engine holds no delay memory; a disabled
    // delay-based type needs none either.
    EXPECT_EQ (holding (0) + holding (1), 0);
    for (int quality = 0; quality < 4; ++quality)
    {
        // Builds a second engine with its own store, so the fixture's quality stays as it is. The
        // limit is 2 MiB for the whole engine, voices included.
        const long long engineBytes = test::heapBytesDuring ([quality]
        {
            ParamStore otherStore;
            otherStore.set (paramIndex ("global.quality"), (float) quality);
            SynthEngine other (otherStore);
            other.prepare (kRate, kBlock);
        });
        EXPECT_LT (engineBytes, 2 << 20) << "quality " << quality; // about the same at every quality
    }
    set ("filt1.type", (float) combType);
    EXPECT_FALSE (engine.needsFilterAllocation());

    // A host automates filter 1 into a delay-based type while a note plays: rendering allocates
    // nothing and the filter passes nothing (mix 100 %) until its memory arrives.
    on (60);
    set ("filt1.enable", 1.0f);
    // The fixture's render() adds no allocation of its own: assign() reuses the capacity left by
    // earlier blocks of the same size.
    EXPECT_EQ (test::allocationsDuring ([this] { render(); }), 0);
    EXPECT_LT (peak(), 1.0e-6f);
    allocate();
    EXPECT_EQ (holding (0), kNumVoices);
    EXPECT_EQ (holding (1), 0);
    render();
    render();
    EXPECT_GT (peak(), 0.01f);

    // Both filters delay-based: both slots; back to a plain type: given back.
    set ("filt2.enable", 1.0f);
    set ("filt2.type", (float) combType);
    allocate();
    EXPECT_EQ (holding (1), kNumVoices);
    set ("filt1.type", 5.0f);
    set ("filt2.type", 5.0f);
    render();
    allocate();
    EXPECT_EQ (holding (0) + holding (1), 0);

    // A type that modulation may move gets its memory in advance.
    patch.modSlots[0].source = modsrc::lfo1;
    // Filter 2 is at the plain type 5 by now, so it is the route to its type that calls for the
    // memory, not the type itself.
    patch.modSlots[0].dest = paramIndex ("filt2.type");
    useConfig();
    allocate();
    EXPECT_EQ (holding (1), kNumVoices);
    EXPECT_EQ (holding (0), 0);

    // A new rate keeps the memory where it was given, sized for that rate.
    engine.prepare (kRate * 2.0, kBlock);
    // Checked straight after prepare(), with no call to allocate in between.
    EXPECT_EQ (holding (0), 0);
    EXPECT_EQ (holding (1), kNumVoices);
    EXPECT_FALSE (engine.needsFilterAllocation());
}

TEST_F (VoiceFixture, PlayableVoicesBoundWhatNotesTakeAndWhatIsAllocated)
{
    int combType = -1;
    for (int t = 0; t < dsp::kNumFilterTypes && combType < 0; ++t)
        if (dsp::MultimodeFilter::typeUsesDelays (t))
            combType = t;
    ASSERT_GE (combType, 0);

    // Limits memory as well as notes: only voices 0 to 2 may get buffers, so a note must not land
    // on a voice above them.
    engine.setPlayableVoices (3);
    set ("filt1.enable", 1.0f);
    set ("filt1.type", (float) combType);
    set ("oscA.type", 5.0f); // Physical: string lines
    ASSERT_TRUE (engine.needsVoiceAllocation());
    // One call serves both needs, the filter's delay memory and the oscillator's string lines.
    engine.allocateVoiceBuffers();
    EXPECT_FALSE (engine.needsVoiceAllocation());
    for (int k = 0; k < kNumVoices; ++k)
    {
        SCOPED_TRACE (k);
        EXPECT_EQ (engine.getVoice (k).filters[0].delaysReady(), k < 3);
        EXPECT_EQ (engine.getVoice (k).stringBuffersEmpty (0), k >= 3);
    }

    // Below the polyphony of 8, a fourth key still steals one of the three voices, the
    // released one first.
    set ("env1.release", 5.0f);
    // The smaller limit wins: 8 notes are allowed but only 3 voices can play, so key 67 has to
    // take the voice of the released 62.
    set ("global.poly", 8.0f);
    on (60);
    on (62);
    on (64);
    off (62);
    on (67);
    EXPECT_EQ (activeCount(), 3);
    EXPECT_TRUE (voicesOf (62).empty());
    EXPECT_EQ (voicesOf (67).size(), 1u);
    for (int k = 3; k < kNumVoices; ++k)
        EXPECT_FALSE (engine.getVoice (k).active) << k;
}

TEST_F (VoiceFixture, OscillatorStatesOnlyForTheKindsInUse)
{
    // There are two groups of oscillator state, and source picks which one is counted for the
    // given oscillator.
    auto holding = [this] (int osc, bool source)
    {
        int count = 0;
        for (int k = 0; k < kNumVoices; ++k)
            count += (source ? engine.getVoice (k).hasSourceState (osc) : engine.getVoice (k).hasModelState (osc)) ? 1 : 0;
        return count;
    };

    // Wavetables need neither group; a disabled model kind needs nothing yet.
    for (int osc = 0; osc < 3; ++osc)
        EXPECT_EQ (holding (osc, true) + holding (osc, false), 0) << osc;
    set ("oscB.type", (float) kOscKindVa);
    EXPECT_FALSE (engine.needsOscStateAllocation());

    // Enabled while a note plays: oscillator B is silent until its states arrive, and rendering
    // allocates nothing meanwhile.
    on (60);
    // With A off, B is the only oscillator left to hear, so the peak shows whether B is silent.
    set ("oscA.enable", 0.0f);
    set ("oscB.enable", 1.0f);
    EXPECT_EQ (test::allocationsDuring ([this] { render(); }), 0);
    EXPECT_LT (peak(), 1.0e-6f);
    ASSERT_TRUE (engine.needsVoiceAllocation());
    engine.allocateVoiceBuffers();
    EXPECT_FALSE (engine.needsVoiceAllocation());
    EXPECT_EQ (holding (1, false), kNumVoices);
    // This kind needs the model group alone, and for B alone: its source group and the model
    // groups of A and C stay empty.
    EXPECT_EQ (holding (1, true) + holding (0, false) + holding (2, false), 0);
    render();
    EXPECT_GT (peak(), 0.01f);

    // A type that modulation may move gets both groups.
    patch.modSlots[0].source = modsrc::lfo1;
    patch.modSlots[0].dest = paramIndex ("oscC.type");
    set ("oscC.enable", 1.0f);
    useConfig();
    engine.allocateVoiceBuffers();
    EXPECT_EQ (holding (2, true), kNumVoices);
    EXPECT_EQ (holding (2, false), kNumVoices);
}

} // namespace

namespace
{

/** The patch with its oscillators' start phases fixed and the given values. */
Patch routedPatch (const std::vector<std::pair<const char*, float>>& values)
{
    Patch patch = makeInitPatch();
    // Random start phases would make two renders of one patch differ, and the test below compares
    // them sample by sample.
    for (const char* id : { "oscA.randPhase", "oscB.randPhase", "oscC.randPhase" })
        patch.values[(size_t) paramIndex (id)] = 0.0f;
    for (const auto& [id, value] : values)
        patch.values[(size_t) paramIndex (id)] = value;
    return patch;
}

} // namespace

// A disabled filter is left out and its input follows its output's routing straight to the
// buses; that sounds as running it as a pass-through does, also where its output is read as a
// modulation source (Filter 1 -> Osc B level) or by a warp ("FM (Filter 1)").
TEST (VoiceRouting, LeavingOutDisabledFiltersSoundsTheSame)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, float>> values;
    };
    const Case cases[] = {
        { "init", {} },
        { "balance 30, both filters off", { { "routeA.filterBal", 30.0f } } },
        { "filter 1 on", { { "routeA.filterBal", 30.0f }, { "filt1.enable", 1.0f }, { "filt1.freq", 0.4f } } },
        { "F2 on feeds F1 off", { { "routeA.filterBal", 100.0f }, { "routeF2.dest", 0.0f }, { "filt2.enable", 1.0f } } },
        { "F1 off feeds F2 on", { { "routeF1.dest", 0.0f }, { "filt2.enable", 1.0f }, { "routeF2.bus1", 60.0f } } },
        { "both into each other, F2 send",
          { { "routeF1.dest", 0.0f }, { "routeF2.dest", 0.0f }, { "routeF2.bus2", 50.0f }, { "routeA.filterBal", -20.0f } } },
        { "sends with and without the envelope",
          { { "routeF1.viaEnv", 0.0f }, { "routeA.bus1", 40.0f }, { "routeF1.bus2", 25.0f }, { "routeF1.dest", 2.0f } } },
        { "noise, sub and B",
          { { "noise.enable", 1.0f }, { "routeN.dest", 2.0f }, { "sub.enable", 1.0f }, { "routeS.dest", 0.0f },
            { "routeS.filterBal", 0.0f }, { "oscB.enable", 1.0f }, { "routeB.dest", 0.0f }, { "routeB.filterBal", 0.0f } } },
        { "filter 1's output modulates B", { { "oscB.enable", 1.0f }, { "routeB.dest", 1.0f }, { "mod1.amount", 60.0f } } },
        { "B's warp is FM from filter 1",
          { { "oscB.enable", 1.0f }, { "routeB.dest", 1.0f }, { "oscB.warpMode", 37.0f }, { "oscB.warp", 40.0f } } },
    };
    // The notes overlap and both end before the 0.35 s are over, so shared voices and releases are
    // part of the comparison.
    const std::vector<RenderNote> notes { { 48, 100.0f, 0.0, 0.2 }, { 60, 80.0f, 0.05, 0.2 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Patch patch = routedPatch (c.values);
        patch.modSlots[0].source = modsrc::filter1;
        patch.modSlots[0].dest = paramIndex ("oscB.level");
        const auto a = renderPatch (patch, notes, 0.35, 48000.0, 256, 120.0);
        // The switch is static and holds for engines created later too, so it must go back to true
        // before anything can leave the loop. The ASSERT on the lengths therefore comes after the
        // reset.
        SynthEngine::leaveOutDisabledFilters (false);
        const auto b = renderPatch (patch, notes, 0.35, 48000.0, 256, 120.0);
        SynthEngine::leaveOutDisabledFilters (true);
        ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
        float worst = 0.0f, level = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < a.getNumSamples(); ++i)
            {
                worst = std::max (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
                level = std::max (level, std::abs (b.getSample (ch, i)));
            }
        // Two silent buffers would also agree, so the reference must be audible for the comparison
        // to mean anything.
        EXPECT_GT (level, 0.01f);
        // A small tolerance rather than equality: the two paths may add the same signals in a
        // different order and so round differently.
        EXPECT_LT (worst, 1.0e-5f);
    }
}

} // namespace voiceTests

/*
 * Runs a note engine through simulated host playback and compares the events it leaves in the MIDI
 * buffer with sample positions worked out from beats. A rig queues input at absolute samples,
 * feeds it to the engine block by block with a transport position, and collects the output on the
 * same absolute scale. Each rig test fills in the settings, queues input or a clip launch, runs to
 * a beat and then reads the collected events. The last test counts heap allocations during
 * processing instead, and also puts a chord player in front of the engine.
 */
#include <gtest/gtest.h>

#include "plugin/sequencer/ChordPlayer.h"
#include "engine/sequencer/NoteEngine.h"

#include "AllocationCounter.h"

#include <cstdlib>
#include <functional>
#include <limits>

namespace noteEngineTests
{

using nemra::test::allocationsDuring;

using namespace nemra;

namespace
{

// One output event on the rig's absolute sample scale, not relative to its block. Both checks mask
// off the low status bits, so the channel plays no part, and a 0x90 status with velocity 0 counts
// as an off, as MIDI allows.
struct Out
{
    std::int64_t sample;
    int status;
    int data1;
    int data2;

    bool isOn() const { return (status & 0xf0) == 0x90 && data2 > 0; }
    bool isOff() const { return (status & 0xf0) == 0x80 || ((status & 0xf0) == 0x90 && data2 == 0); }
};

/** Drives a NoteEngine block by block on a playing host timeline. Beats given to the rig
    are host beats; input lands on the nearest sample, output is kept with absolute samples. */
struct EngineRig
{
    explicit EngineRig (double firstBeat = 0.0, double tempo = 120.0, double rate = 44100.0)
        : startBeat (firstBeat), bpm (tempo), sampleRate (rate)
    {
        engine.prepare (sampleRate);
        // Space is reserved up front because the engine writes its output into this same buffer
        // inside the counted call. A buffer that had to grow there would show up as an allocation.
        midi.ensureSize (8192);
    }

    double samplesPerBeat() const { return sampleRate * 60.0 / bpm; }
    // Expected output positions round down. The tiny addition keeps a product that lands a hair
    // under a whole number, through floating point error, from losing a sample. At 120 bpm and
    // 44100 Hz a beat is 22050 samples, so beat 0.25 is 5512.5 and gives 5512.
    std::int64_t sampleOf (double beat) const { return (std::int64_t) std::floor ((beat - startBeat) * samplesPerBeat() + 1e-6); }

    // Rounds to the nearest sample, so it can differ by one from sampleOf for the same beat:
    // 5512.5 becomes 5513 here. Expectations about an event tied to the moment of a key press must
    // use this one.
    std::int64_t inputSample (double beat) const { return (std::int64_t) std::llround ((beat - startBeat) * samplesPerBeat()); }
    // The beat becomes a sample at the moment of the call, with the startBeat and bpm then in
    // force. Set the tempo before queueing; a later jump does not move input that is already
    // queued.
    void send (double beat, int status, int d1, int d2) { inputs.push_back ({ inputSample (beat), status, d1, d2 }); }
    void key (double beat, int note, int velocity = 100) { send (beat, velocity > 0 ? 0x90 : 0x80, note, velocity); }
    void release (double beat, int note) { key (beat, note, 0); }

    /** The host moves its position by delta beats before the next block. */
    void jump (double delta) { startBeat += delta; }

    // Runs whole blocks, so playback can pass the target by up to blockSize - 1 samples. With a
    // target of 19845 samples, for example, 39 blocks run and end at 19968. An end beat therefore
    // has to leave some room before the next event that must not appear.
    void runTo (double beat)
    {
        const auto target = sampleOf (beat);
        while (position < target)
            block();
    }

    void block()
    {
        midi.clear();
        // The half-open range puts an event that falls on a block boundary into exactly one block,
        // the later one, at offset 0. JUCE places events with equal offsets in the order they were
        // added, so keys sent on the same beat arrive in the order of the send calls.
        for (const auto& in : inputs)
            if (in.sample >= position && in.sample < position + blockSize)
            {
                const juce::uint8 bytes[3] = { (juce::uint8) in.status, (juce::uint8) in.data1, (juce::uint8) in.data2 };
                midi.addEvent (bytes, 3, (int) (in.sample - position));
            }

        TransportInfo transport;
        transport.bpm = bpm;
        transport.playing = true;
        // Worked out from the sample count each time and not added up block by block, so rounding
        // errors cannot pile up and look like small host jumps.
        transport.ppqPosition = startBeat + (double) position / samplesPerBeat();

        // Only the engine call is counted. Filling the input above and growing the output vector
        // below may allocate freely without disturbing the total.
        processAllocations += allocationsDuring ([&] { engine.process (midi, blockSize, transport, settings, arpOn, clipOn); });

        // The engine edits the buffer in place: what is left after the call is its output,
        // including any input events it let through. Shorter messages get 0 for the data bytes
        // they lack.
        for (const auto m : midi)
            out.push_back ({ position + m.samplePosition, m.data[0], m.numBytes > 1 ? m.data[1] : 0, m.numBytes > 2 ? m.data[2] : 0 });
        position += blockSize;
    }

    /** Note-on samples of one note (or of all notes with -1). */
    std::vector<std::int64_t> onsOf (int note = -1) const
    {
        std::vector<std::int64_t> r;
        for (const auto& o : out)
            if (o.isOn() && (note < 0 || o.data1 == note))
                r.push_back (o.sample);
        return r;
    }
    std::vector<std::int64_t> offsOf (int note) const
    {
        std::vector<std::int64_t> r;
        for (const auto& o : out)
            if (o.isOff() && o.data1 == note)
                r.push_back (o.sample);
        return r;
    }
    std::vector<int> notesOn() const
    {
        std::vector<int> r;
        for (const auto& o : out)
            if (o.isOn())
                r.push_back (o.data1);
        return r;
    }
    std::vector<std::int64_t> samplesOf (std::initializer_list<double> beats) const
    {
        std::vector<std::int64_t> r;
        for (double b : beats)
            r.push_back (sampleOf (b));
        return r;
    }

    /** True when every generated note-on was matched by a note-off. */
    bool allNotesEnded() const
    {
        // One flag per note number, not a count, so several note-ons of the same pitch are closed
        // by a single note-off. Only the state after the last event matters.
        std::array<int, 128> open {};
        for (const auto& o : out)
        {
            if (o.isOn())
                open[(size_t) o.data1] = 1;
            else if (o.isOff())
                open[(size_t) o.data1] = 0;
        }
        return std::all_of (open.begin(), open.end(), [] (int v) { return v == 0; });
    }

    struct Input
    {
        std::int64_t sample;
        int status, data1, data2;
    };

    NoteEngine engine;
    SequencerSettings settings;
    bool arpOn = true;
    bool clipOn = false;
    double startBeat;
    double bpm;
    double sampleRate;
    int blockSize = 512;
    // Absolute sample at which the next block starts. It doubles as the time base for the queued
    // input, the collected output and the host position.
    std::int64_t position = 0;
    std::vector<Input> inputs;
    std::vector<Out> out;
    juce::MidiBuffer midi;
    long processAllocations = 0;
};

ArpSlot& arp (EngineRig& rig) { return rig.settings.arps[0]; }

// Fields of the note that are not set here, such as those for strumming, keep their defaults, and
// tests change them afterwards.
SeqNote entry (double start, double length, int note, float velocity = 0.8f)
{
    SeqNote n;
    n.start = start;
    n.length = length;
    n.note = note;
    n.velocity = velocity;
    return n;
}

} // namespace

//==============================================================================
TEST (NoteEngineArp, SyncedStepsFollowTheGridAfterAnImmediateFirstStep)
{
    EngineRig rig (10.0);
    for (int note : { 60, 64, 67 })
        rig.key (10.03, note);
    rig.runTo (10.9);

    const auto pressed = rig.inputSample (10.03);
    EXPECT_EQ (rig.onsOf(), (std::vector<std::int64_t> { pressed, rig.sampleOf (10.25), rig.sampleOf (10.5), rig.sampleOf (10.75) }));
    EXPECT_EQ (rig.notesOn(), (std::vector<int> { 60, 64, 67, 60 }));

    // Gate 100: each note ends on the sample where the next step starts.
    EXPECT_EQ (rig.offsOf (60), rig.samplesOf ({ 10.25 }));
    EXPECT_EQ (rig.offsOf (64), rig.samplesOf ({ 10.5 }));
    EXPECT_EQ (rig.offsOf (67), rig.samplesOf ({ 10.75 }));
}

TEST (NoteEngineArp, ModesOrderTheHeldKeys)
{
    // The keys are sent as 67, 60, 64 so that sorted order and press order differ. Four
    // quarter-beat steps fit before 0.9: shape 0 climbs, 1 descends, 2 turns round at the top
    // without repeating it, 13 plays all three keys on each step and so gives twelve notes, and 18
    // keeps the press order.
    struct Case
    {
        int shape;
        std::vector<int> expected;
    };
    const Case cases[] {
        { 0, { 60, 64, 67, 60 } },
        { 1, { 67, 64, 60, 67 } },
        { 2, { 60, 64, 67, 64 } },
        { 13, { 60, 64, 67, 60, 64, 67, 60, 64, 67, 60, 64, 67 } },
        { 18, { 67, 60, 64, 67 } },
    };
    for (const auto& c : cases)
    {
        EngineRig rig;
        arp (rig).shape = c.shape;
        arp (rig).gate = 50.0f;
        for (int note : { 67, 60, 64 })
            rig.key (0.0, note);
        rig.runTo (0.9);
        EXPECT_EQ (rig.notesOn(), c.expected) << "shape " << c.shape;
    }
}

TEST (NoteEngineArp, RepeatsChanceAndNoteRetrigCountSteps)
{
    // With three keys held, one cycle is three steps. In the retrigger case the cycle has already
    // finished when 72 arrives at beat 2; four keys are then held, so the fresh cycle adds four
    // notes and the total is 7.
    struct Case
    {
        const char* name;
        std::function<void (EngineRig&)> setup;
        size_t notes;
    };
    const Case cases[] {
        { "one repeat plays one cycle", [] (EngineRig& r) { arp (r).repeats = 1; }, 3 },
        { "chance 0 plays nothing", [] (EngineRig& r) { arp (r).chance = 0.0f; }, 0 },
        { "a new key restarts the cycle",
          [] (EngineRig& r)
          {
              arp (r).repeats = 1;
              arp (r).noteRetrig = true;
              r.key (2.0, 72);
          },
          3 + 4 },
        { "silent steps still count towards repeats",
          [] (EngineRig& r)
          {
              arp (r).repeats = 1;
              arp (r).chance = 0.0f;
          },
          0 },
    };
    for (const auto& c : cases)
    {
        EngineRig rig;
        for (int note : { 60, 64, 67 })
            rig.key (0.0, note);
        c.setup (rig);
        rig.runTo (3.9);
        EXPECT_EQ (rig.onsOf().size(), c.notes) << c.name;
    }
}

TEST (NoteEngineArp, ReleasingEveryKeyStopsButTheLastNoteEndsOnSchedule)
{
    EngineRig rig;
    // A step is a quarter beat, so a gate of 200 percent asks for notes of half a beat that
    // overlap the following step. The key goes up at 1.1, after the step at 1.0, whose note still
    // runs its full length to 1.5.
    arp (rig).gate = 200.0f;
    rig.key (0.0, 60);
    rig.release (1.1, 60);
    rig.runTo (2.5);

    EXPECT_EQ (rig.onsOf (60), rig.samplesOf ({ 0.0, 0.25, 0.5, 0.75, 1.0 }));
    // Each repeat ends the sounding note on the same sample; the older scheduled
    // note-offs (half a beat after each start) are stale and never cut the newer note.
    EXPECT_EQ (rig.offsOf (60), rig.samplesOf ({ 0.25, 0.5, 0.75, 1.0, 1.5 }));
    EXPECT_EQ (rig.engine.getArpStep(), -1);
}

// Pending note-offs have to keep their distance in played time when the host moves. After a jump
// of 100 the note-off still comes 2 beats after the start, which the new timeline calls 102, and
// after -0.5 it is called 1.5. A shift of 0.0005 beats, about 11 samples, is too small to count as
// a jump, so the note-off stays at host beat 2.0.
TEST (NoteEngineArp, HostJumpMovesPendingNoteOffs)
{
    struct Case
    {
        double jump;
        double expectedOff;
    };
    // Step of one bar, gate 50: the note pressed at 0 ends 2 beats later in engine time.
    for (const auto& c : { Case { 100.0, 102.0 }, Case { -0.5, 1.5 }, Case { 0.0005, 2.0 } })
    {
        EngineRig rig;
        arp (rig).rate = 0.0f;
        arp (rig).gate = 50.0f;
        rig.key (0.0, 60);
        rig.runTo (1.0);
        rig.jump (c.jump);
        rig.runTo (c.expectedOff + 0.5);
        ASSERT_FALSE (rig.offsOf (60).empty());
        // The tolerance of one sample covers the rounding between the engine's own timing and the
        // floor in sampleOf.
        EXPECT_NEAR ((double) rig.offsOf (60).front(), (double) rig.sampleOf (c.expectedOff), 1.0) << "jump " << c.jump;
    }
}

TEST (NoteEngineArp, LatchAndSustainPedalKeepNotes)
{
    {
        // Both keys are up from 0.3, yet the latched pair goes on alternating: 60 falls on 1.5 and
        // 64 on 1.75, the last steps before the new key. From 2.0 only 67 is heard.
        EngineRig rig;
        arp (rig).latch = true;
        rig.key (0.0, 60);
        rig.key (0.0, 64);
        rig.release (0.3, 60);
        rig.release (0.3, 64);
        rig.key (2.0, 67); // no latched key is down: the new chord replaces the latched one
        rig.runTo (2.9);
        EXPECT_EQ (rig.onsOf (60).back(), rig.sampleOf (1.5));
        EXPECT_EQ (rig.onsOf (64).back(), rig.sampleOf (1.75));
        EXPECT_EQ (rig.onsOf (67), rig.samplesOf ({ 2.0, 2.25, 2.5, 2.75 }));
    }
    {
        // The pedal goes down before the key, so letting go at 0.3 does not end the note. Lifting
        // the pedal at 1.1 does, which makes 1.0 the last step.
        EngineRig rig;
        rig.send (0.0, 0xb0, 64, 127);
        rig.key (0.0, 60);
        rig.release (0.3, 60);
        rig.send (1.1, 0xb0, 64, 0);
        rig.runTo (2.0);
        EXPECT_EQ (rig.onsOf (60), rig.samplesOf ({ 0.0, 0.25, 0.5, 0.75, 1.0 }));
        EXPECT_TRUE (std::none_of (rig.out.begin(), rig.out.end(), [] (const Out& o) { return (o.status & 0xf0) == 0xb0; }))
            << "the pedal never reaches the synth while the arpeggiator is on";
    }
}

TEST (NoteEngineArp, RoutingConsumesKeysAndPassesTheRest)
{
    EngineRig rig;
    rig.settings.arpKeyMin = 48;
    rig.settings.arpKeyMax = 72;
    rig.key (0.0, 40);              // outside the arp range: through
    rig.key (0.0, 20);              // in the reserved arp area (keys 12..23): consumed
    rig.send (0.0, 0xb1, 1, 64);    // modulation wheel: through
    rig.key (0.0, 60);              // arpeggiated
    rig.send (0.6, 0xb0, 123, 0);   // all notes off: ends the arp note and passes
    rig.runTo (1.5);

    EXPECT_EQ (rig.onsOf (40), rig.samplesOf ({ 0.0 }));
    EXPECT_TRUE (rig.onsOf (20).empty());
    // Exactly one note-on at beat 0 also shows that the key itself was swallowed; had it passed
    // through as well, there would be two. The message at 0.6 stops the step due at 0.75 and cuts
    // the sounding note at its own sample.
    EXPECT_EQ (rig.onsOf (60), rig.samplesOf ({ 0.0, 0.25, 0.5 }));
    EXPECT_EQ (rig.offsOf (60).back(), rig.inputSample (0.6));
    const auto count = [&] (int status, int d1)
    {
        // Compares the whole status byte, channel included, so the wheel message sent as 0xb1 must
        // come out on the same channel.
        return std::count_if (rig.out.begin(), rig.out.end(), [&] (const Out& o) { return o.status == status && o.data1 == d1; });
    };
    EXPECT_EQ (count (0xb1, 1), 1);
    EXPECT_EQ (count (0xb0, 123), 1);

    // With thru on, the arpeggiated key is also played as it is.
    EngineRig thru;
    arp (thru).thru = true;
    thru.key (0.1, 60);
    thru.runTo (0.2);
    // One note-on is the key passed through and the other is the immediate arpeggio step. The run
    // stops well before 0.25, where a second step would add a third.
    EXPECT_EQ (thru.onsOf (60).size(), 2u);
}

TEST (NoteEngineArp, PatternModePlaysOnTheSongTimeline)
{
    {
        // A key pressed at 1.3 gets no immediate step here: the entry sits at the start of a
        // pattern that comes round every 4 beats, so it first sounds at 4.0. The run to 8.3
        // includes the second start but not its end at 8.5.
        EngineRig rig;
        arp (rig).shape = kArpShapePattern;
        arp (rig).pattern = { entry (0.0, 0.5, 0) };
        rig.key (1.3, 60);
        rig.runTo (8.3);
        EXPECT_EQ (rig.onsOf (60), rig.samplesOf ({ 4.0, 8.0 }));
        EXPECT_EQ (rig.offsOf (60), rig.samplesOf ({ 4.5 }));
    }

    // Entry 3 points one past the three held keys, counted from 0. It wraps back to the lowest
    // key, raised an octave with wrapRange 1 (60 + 12 = 72) and at its own pitch with 0.
    struct WrapCase
    {
        int wrapRange;
        int expected;
    };
    for (const auto& c : { WrapCase { 1, 72 }, WrapCase { 0, 60 } })
    {
        EngineRig rig;
        arp (rig).shape = kArpShapePattern;
        arp (rig).wrapRange = c.wrapRange;
        arp (rig).pattern = { entry (0.0, 0.5, 3) };
        for (int note : { 60, 64, 67 })
            rig.key (0.0, note);
        rig.runTo (0.5);
        EXPECT_EQ (rig.notesOn(), std::vector<int> { c.expected }) << "wrapRange " << c.wrapRange;
    }

    {
        EngineRig rig;
        arp (rig).shape = kArpShapePattern;
        arp (rig).stepAction = 2;
        // The second entry has no length of its own and only says how the chord on the same beat
        // is spread. The three keys start from the top down, a twelfth of a beat apart, instead of
        // together.
        SeqNote strum = entry (0.0, 0.0, 0);
        strum.strumKind = 2;
        strum.strumAmount = 1.0f;
        arp (rig).pattern = { entry (0.0, 1.0, 0), strum };
        for (int note : { 60, 64, 67 })
            rig.key (0.0, note);
        rig.runTo (0.5);
        EXPECT_EQ (rig.notesOn(), (std::vector<int> { 67, 64, 60 }));
        EXPECT_EQ (rig.onsOf(), rig.samplesOf ({ 0.0, 1.0 / 12.0, 1.0 / 6.0 }));
    }
}

TEST (NoteEngineArp, FullNoteOffListNeverLeavesANoteHanging)
{
    {
        // A fast repeating note with a very long gate: stale note-offs make room, so each
        // repeat still ends the previous note instead of ending itself at once.
        EngineRig rig;
        arp (rig).rate = 1.0f;
        arp (rig).gate = 1.0e6f;
        rig.key (0.0, 60);
        rig.runTo (20.0);
        // Makes sure that more notes were started than the list has room for; otherwise the loop
        // below would pass without the full list ever coming into play.
        ASSERT_GT (rig.onsOf (60).size(), (size_t) NoteEngine::kMaxPendingOffs);
        // A note-off right after a note-on at the same sample would be a note cut to nothing. The
        // opposite order is the normal one, where a repeat ends the note before it.
        for (size_t i = 1; i < rig.out.size(); ++i)
            ASSERT_FALSE (rig.out[i].isOff() && rig.out[i - 1].isOn() && rig.out[i].sample == rig.out[i - 1].sample) << i;
    }
    {
        // Over 1,024 live clip releases fill the list: the next note ends on its own sample.
        EngineRig rig;
        rig.clipOn = true;
        rig.settings.arpKeyMax = 63;
        auto& clip = rig.settings.clips[0];
        clip.launchRetrig = true;
        clip.launchQuant = 0;
        clip.notes.assign (1100, entry (0.0, 2.0, 40));
        // Lies above arpKeyMax, so the clip plays it directly. It would normally end at 1.0,
        // inside the run to 1.5. With the list already full its end cannot be stored, and ending
        // it at once is what keeps it from sounding for good.
        clip.notes.push_back (entry (0.0, 1.0, 100));
        rig.engine.queueLaunchClip (0);
        rig.runTo (1.5);
        EXPECT_EQ (rig.onsOf (100), (std::vector<std::int64_t> { 0 }));
        EXPECT_EQ (rig.offsOf (100), (std::vector<std::int64_t> { 0 }));
    }
}

TEST (NoteEngine, HostileSettingsActLikeTheirClampedValues)
{
    struct Case
    {
        const char* name;
        std::function<void (ArpSlot&)> hostile;
        std::function<void (ArpSlot&)> clamped;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] {
        { "free rate far above 1", [] (ArpSlot& a) { a.sync = false; a.rate = 1.0e9f; }, [] (ArpSlot& a) { a.sync = false; a.rate = 1.0f; } },
        { "free rate NaN", [&] (ArpSlot& a) { a.sync = false; a.rate = nan; }, [] (ArpSlot& a) { a.sync = false; a.rate = 0.5f; } },
        { "huge range", [] (ArpSlot& a) { a.range = std::numeric_limits<int>::max(); a.shift = 0; },
          [] (ArpSlot& a) { a.range = NoteEngine::kMaxRange; a.shift = 0; } },
        { "gate NaN", [&] (ArpSlot& a) { a.gate = nan; }, [] (ArpSlot&) {} },
        { "pattern length NaN",
          [&] (ArpSlot& a) { a.shape = kArpShapePattern; a.pattern = { entry (0.5, 0.25, 0) }; a.patternLength = nan; },
          [] (ArpSlot& a) { a.shape = kArpShapePattern; a.pattern = { entry (0.5, 0.25, 0) }; } },
    };
    for (const auto& c : cases)
    {
        EngineRig a, b;
        c.hostile (arp (a));
        c.clamped (arp (b));
        for (auto* rig : { &a, &b })
        {
            rig->key (0.1, 60);
            rig->key (0.1, 67);
            rig->runTo (6.0);
        }
        // Two silent rigs would also compare equal, so the reference rig must have produced
        // something.
        EXPECT_FALSE (b.out.empty()) << c.name;
        EXPECT_TRUE (std::equal (a.out.begin(), a.out.end(), b.out.begin(), b.out.end(),
                                 [] (const Out& x, const Out& y) { return x.sample == y.sample && x.status == y.status && x.data1 == y.data1; }))
            << c.name;
    }
}

//==============================================================================
TEST (NoteEngineClips, LaunchQuantiseAndRetrigger)
{
    // All cases launch at beat 5, one beat into a bar. With bar quantise the clip waits for 8.0.
    // With retrigger it starts its own 4-beat loop at once, giving 5, 9 and 13. Without either it
    // joins the song timeline one beat into its loop, where the 4-beat note is already sounding,
    // so that note starts at 5.0 and still ends at 8.0.
    struct Case
    {
        const char* name;
        int launchQuant;
        bool launchRetrig;
        double length;
        std::initializer_list<double> expected;
        double firstOff;
    };
    const Case cases[] {
        { "timeline, 1 Bar quantise", 8, false, 0.5, { 8.0, 12.0, 16.0 }, 8.5 },
        { "retrigger, no quantise", 0, true, 0.5, { 5.0, 9.0, 13.0 }, 5.5 },
        { "timeline joins a sounding note", 0, false, 4.0, { 5.0, 8.0, 12.0, 16.0 }, 8.0 },
    };
    for (const auto& c : cases)
    {
        EngineRig rig (5.0);
        rig.arpOn = false;
        rig.clipOn = true;
        auto& clip = rig.settings.clips[0];
        clip.notes = { entry (0.0, c.length, 60) };
        clip.launchQuant = c.launchQuant;
        clip.launchRetrig = c.launchRetrig;
        rig.engine.queueLaunchClip (0);
        rig.runTo (16.5);
        EXPECT_EQ (rig.onsOf (60), rig.samplesOf (c.expected)) << c.name;
        EXPECT_EQ (rig.offsOf (60).front(), rig.sampleOf (c.firstOff)) << c.name;
        // The result is a bit mask with one bit per clip slot, so 1 means that slot 0 alone is
        // playing.
        EXPECT_EQ (rig.engine.getPlayingClips(), 1u) << c.name;
    }
}

TEST (NoteEngineClips, MonoClipsLaunchStopsTheOtherClip)
{
    EngineRig rig;
    rig.arpOn = false;
    rig.clipOn = true;
    rig.settings.clips[0].notes = { entry (0.0, 0.5, 60) };
    rig.settings.clips[1].notes = { entry (0.0, 0.5, 62) };
    rig.settings.clips[0].launchQuant = 0;
    rig.settings.clips[1].launchQuant = 0;
    rig.engine.queueLaunchClip (0);
    rig.runTo (5.0);
    EXPECT_EQ (rig.engine.getPlayingClips(), 0b01u);
    // Takes effect in the next block, just after beat 5. Clip 0 falls silent and misses its start
    // at 8.0. Clip 1 joins the timeline past its half-beat note, so it is first heard at 8.0.
    rig.engine.queueLaunchClip (1);
    rig.runTo (12.5);

    EXPECT_EQ (rig.engine.getPlayingClips(), 0b10u);
    EXPECT_EQ (rig.onsOf (60), rig.samplesOf ({ 0.0, 4.0 }));
    EXPECT_EQ (rig.onsOf (62), rig.samplesOf ({ 8.0, 12.0 }));
    EXPECT_LT (rig.engine.getClipPosition (0), 0.0f);
    EXPECT_GE (rig.engine.getClipPosition (1), 0.0f);

    rig.engine.queueStopClip (1);
    rig.runTo (13.0);
    EXPECT_EQ (rig.engine.getPlayingClips(), 0u);
}

TEST (NoteEngineClips, LaunchKeysToggleOrGate)
{
    for (bool gate : { false, true })
    {
        EngineRig rig;
        rig.arpOn = false;
        rig.clipOn = true;
        rig.settings.clipOctave = 1; // launch keys 36..47
        auto& clip = rig.settings.clips[2];
        clip.notes = { entry (0.0, 0.25, 70), entry (2.0, 0.25, 72) };
        clip.launchQuant = 0;
        clip.launchRetrig = true;
        clip.noteGate = gate;
        // Key 38 is the third of the launch keys from 36 up and so starts slot 2. Without the gate
        // the release at 1.0 does nothing and the press at 5.0 stops the clip, after notes at 0, 2
        // and 4. With it, the clip runs only while the key is down, so 72 at beat 2 is never
        // reached.
        rig.key (0.0, 38);
        rig.release (1.0, 38);
        rig.key (5.0, 38); // toggles off, or restarts the gated clip
        rig.release (5.5, 38);
        rig.runTo (9.0);

        if (gate)
            EXPECT_EQ (rig.onsOf(), rig.samplesOf ({ 0.0, 5.0 }));
        else
            EXPECT_EQ (rig.onsOf(), rig.samplesOf ({ 0.0, 2.0, 4.0 }));
        EXPECT_TRUE (rig.offsOf (38).empty()) << "launch keys never reach the synth";
        EXPECT_TRUE (rig.onsOf (38).empty());
    }
}

TEST (NoteEngineClips, KeyboardSpanPolyAndMono)
{
    for (int span : { 1, 2 })
    {
        EngineRig rig;
        rig.arpOn = false;
        rig.clipOn = true;
        rig.settings.spanClip = 0;
        auto& clip = rig.settings.clips[0];
        clip.span = span;
        clip.notes = { entry (0.0, 0.25, 60), entry (1.0, 0.25, 60) };
        // A 2-beat loop with a note on each beat. In Poly, key 60 plays at 0, 1, 2 and 3, and key
        // 65, from its own start, at 0.5 and 1.5. In Mono the single copy plays at 0, 1, 2 and 3,
        // raised by 5 for the middle two because 65 is then held.
        clip.regionEnd = 2.0;
        clip.launchQuant = 0;
        clip.launchRetrig = true;
        rig.key (0.0, 60);
        rig.key (0.5, 65);
        rig.release (2.25, 65);
        rig.release (3.25, 60);
        rig.runTo (5.0);

        if (span == 2) // Poly: one copy per key, each stops with its key
            EXPECT_EQ (rig.notesOn(), (std::vector<int> { 60, 65, 60, 65, 60, 60 }));
        else // Mono: the second key transposes the running copy, its release goes back
            EXPECT_EQ (rig.notesOn(), (std::vector<int> { 60, 65, 65, 60 }));
        EXPECT_EQ (rig.engine.getPlayingClips(), 0u) << "span " << span;
    }
}

TEST (NoteEngineClips, OneShotEndsAndStaticHolds)
{
    {
        EngineRig rig;
        rig.arpOn = false;
        rig.clipOn = true;
        auto& clip = rig.settings.clips[0];
        // Mode 7 plays the 2-beat region once and then clears its own playing bit, without a stop
        // request.
        clip.playMode = 7;
        clip.notes = { entry (0.0, 0.5, 60), entry (1.0, 0.5, 62) };
        clip.regionEnd = 2.0;
        clip.launchQuant = 0;
        clip.launchRetrig = true;
        rig.engine.queueLaunchClip (0);
        rig.runTo (1.0);
        EXPECT_EQ (rig.engine.getPlayingClips(), 1u);
        rig.runTo (6.0);
        EXPECT_EQ (rig.notesOn(), (std::vector<int> { 60, 62 }));
        EXPECT_EQ (rig.engine.getPlayingClips(), 0u);
    }
    {
        EngineRig rig;
        rig.arpOn = false;
        rig.clipOn = true;
        auto& clip = rig.settings.clips[0];
        // Mode 8 takes only the notes at the clip's start and holds them. Their written length of
        // half a beat is ignored, the note at 1.0 is never played, and nothing ends until the stop
        // request.
        clip.playMode = 8;
        clip.notes = { entry (0.0, 0.5, 60), entry (0.0, 0.5, 64), entry (1.0, 0.5, 67) };
        clip.launchQuant = 0;
        rig.engine.queueLaunchClip (0);
        rig.runTo (9.0);
        EXPECT_EQ (rig.notesOn(), (std::vector<int> { 60, 64 }));
        EXPECT_TRUE (rig.offsOf (60).empty());
        rig.engine.queueStopClip (0);
        rig.runTo (9.5);
        EXPECT_EQ (rig.offsOf (60).size(), 1u);
        EXPECT_TRUE (rig.allNotesEnded());
    }
}

TEST (NoteEngineClips, ClipNotesInTheArpRangeDriveTheArpeggiator)
{
    EngineRig rig;
    rig.clipOn = true;
    rig.settings.arpKeyMax = 63;
    auto& clip = rig.settings.clips[0];
    // Note 48 lies within the arpeggiator's keys and acts like a key held for one beat, so it
    // gives four steps and none at 1.0. Note 72 lies above the range and sounds once.
    clip.notes = { entry (0.0, 1.0, 48), entry (0.0, 2.0, 72) };
    clip.launchQuant = 0;
    clip.launchRetrig = true;
    rig.engine.queueLaunchClip (0);
    rig.runTo (1.9);

    EXPECT_EQ (rig.onsOf (48), rig.samplesOf ({ 0.0, 0.25, 0.5, 0.75 })) << "arpeggiated while its clip note lasts";
    EXPECT_EQ (rig.onsOf (72), rig.samplesOf ({ 0.0 })) << "played as it is";
    EXPECT_EQ (rig.engine.getArpStep(), -1);
}

//==============================================================================
TEST (NoteGenerators, NothingAllocatesOnTheAudioThread)
{
    {
        // The check must see an allocation, or the cases below prove nothing.
        static void* volatile sink;
        ASSERT_GE (allocationsDuring ([] { sink = std::malloc (5000); }), 1);
        std::free (sink);
    }

    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        std::function<void (EngineRig&)> setup;
    };
    const Case cases[] {
        { "chord arp over every range step at the fastest rate",
          [] (EngineRig& r)
          {
              auto& a = arp (r);
              a.shape = kArpShapeChord;
              a.range = 1 << 30;
              a.transposeShape = kArpShapeChord;
              a.shift = 0;
              a.rate = 1.0f;
              a.gate = 3.0e38f;
              r.bpm = 999.0;
          } },
        { "free rate overflow and random modes",
          [&] (EngineRig& r)
          {
              auto& a = arp (r);
              a.sync = false;
              a.rate = 1.0e30f;
              a.shape = kArpShapeRandOnce;
              a.range = 3;
              a.transposeShape = kArpShapeRandom;
              a.veloOn = true;
              a.veloDecay = nan;
              a.beatRetrig = true;
          } },
        { "pattern with more starts than the lists hold",
          [&] (EngineRig& r)
          {
              auto& a = arp (r);
              a.shape = kArpShapePattern;
              a.stepAction = 2;
              a.wrapRange = 3;
              a.patternLength = 8.0;
              // Entries come in pairs on the same beat, 0.001 beats apart, with note values from
              // -150 to 149 that go far beyond the held keys in both directions. Every seventh
              // velocity is NaN.
              for (int i = 0; i < 5000; ++i)
              {
                  auto n = entry ((i / 2) * 0.001, 50.0, i % 300 - 150, i % 7 == 0 ? nan : 0.9f);
                  n.strumKind = i % 11 == 0 ? 1 : 0;
                  a.pattern.push_back (n);
              }
          } },
        { "twelve running clips of every play mode feeding the arp",
          [&] (EngineRig& r)
          {
              r.clipOn = true;
              r.settings.monoClips = false;
              r.settings.clipOctave = -2; // launch keys 0..11
              r.settings.arpKeyMin = 12;
              r.settings.arpKeyMax = 90;
              for (int c = 0; c < kNumClipSlots; ++c)
              {
                  auto& clip = r.settings.clips[(size_t) c];
                  clip.playMode = c % 9;
                  clip.rate = c % 2 == 0 ? 1.0f : nan;
                  clip.playModeTime = 0.0;
                  clip.regionEnd = c == 5 ? std::numeric_limits<double>::infinity() : 2.0;
                  clip.launchQuant = c;
                  clip.launchRetrig = c % 3 == 0;
                  // The 400 starts fill just under 2 beats, and their length of a million beats
                  // means that none ends on its own during the run. The pitches 12 to 111 reach
                  // past arpKeyMax, so some notes feed the arpeggiator and others play directly.
                  for (int i = 0; i < 400; ++i)
                      clip.notes.push_back (entry (i * 0.005, 1.0e6, 12 + (i * 7) % 100));
              }
              for (int k = 0; k < 12; ++k)
                  r.key (0.01 * k, k);
          } },
    };

    for (const auto& c : cases)
    {
        EngineRig rig;
        // Setup comes before the keys are queued because send turns beats into samples at the
        // current tempo, and the first case changes it to 999.
        c.setup (rig);
        for (int i = 0; i < 128; i += 2)
            rig.key (0.2 + i * 0.001, i, 1 + i % 127);
        for (int i = 0; i < 128; i += 4)
            rig.release (3.0 + i * 0.001, i);
        rig.send (5.0, 0xb0, 123, 0);
        rig.runTo (6.0);
        EXPECT_EQ (rig.processAllocations, 0) << c.name;
        EXPECT_FALSE (rig.out.empty()) << c.name;
    }

    // The chord player in front of the engine, as the processor chains them.
    ChordPlayer chords;
    chords.prepare (48000.0);
    NoteEngine engine;
    engine.prepare (48000.0);
    SequencerSettings settings;
    settings.chord.on = true;
    settings.chord.shape = { 0, 3, 7, 10, 14, 17, 21, 24, 36, 48 };
    settings.chord.strum = 250.0f;
    settings.chord.strumOrder = 3;
    settings.chord.bass = true;
    juce::MidiBuffer midi;
    midi.ensureSize (8192);
    TransportInfo transport;
    long total = 0;
    for (int b = 0; b < 400; ++b)
    {
        midi.clear();
        for (int k = 0; k < 16; ++k)
        {
            // Each block moves on to the next 16 note numbers and starts over after 8 blocks, so
            // the whole range of 128 is used.
            const int note = (b * 16 + k) % 128;
            const juce::uint8 on[3] = { (juce::uint8) (b % 2 == 0 ? 0x90 : 0x80), (juce::uint8) note, 90 };
            midi.addEvent (on, 3, k * 20);
        }
        total += allocationsDuring ([&]
        {
            chords.process (midi, 512, settings);
            engine.process (midi, 512, transport, settings, true, true);
        });
    }
    EXPECT_EQ (total, 0);
}

} // namespace noteEngineTests

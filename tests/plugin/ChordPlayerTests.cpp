/*
 * Feeds key presses to a ChordPlayer and compares the MIDI that comes out, note by note and sample
 * by sample. A small rig holds the player, its settings and a list of inputs at absolute times;
 * running it cuts time into blocks, passes each block through the player and records the output. A
 * test adds inputs, runs up to a sample, then looks at the recorded starts and ends. Chord
 * building is also tested alone, without the player.
 */
#include <gtest/gtest.h>

#include "plugin/sequencer/ChordPlayer.h"

#include <algorithm>
#include <functional>

namespace chordPlayerTests
{

using namespace nemra;

namespace
{

// buildChord fills a buffer owned by the caller and returns how many entries belong to the chord;
// the rest must be ignored.
std::vector<int> chordOf (const ChordSettings& s, int key)
{
    int notes[kMaxChordNotes] {};
    const int n = s.buildChord (key, notes);
    return std::vector<int> (notes, notes + n);
}

struct Msg
{
    std::int64_t sample;
    int status;
    int note;
    int velocity;

    // In MIDI a note-on with velocity 0 means note-off, so it doesn't count as a start. isOff
    // accepts just the 0x80 form.
    bool isOn() const { return (status & 0xf0) == 0x90 && velocity > 0; }
    bool isOff() const { return (status & 0xf0) == 0x80; }
};

/** Runs a ChordPlayer at 48 kHz in blocks of 512 with input at absolute samples. */
struct ChordRig
{
    ChordRig()
    {
        player.prepare (48000.0);
        midi.ensureSize (8192);
        settings.chord.on = true;
    }

    void send (std::int64_t sample, int status, int note, int velocity) { inputs.push_back ({ sample, status, note, velocity }); }
    // Channels count from 1 here but from 0 in the status byte, so channel 5 gives 0x94.
    void press (std::int64_t sample, int note, int channel = 1) { send (sample, 0x90 | (channel - 1), note, 100); }
    void release (std::int64_t sample, int note) { send (sample, 0x80, note, 0); }

    // Runs whole blocks, so runTo (2000) stops at 2048. Add inputs before their block runs: one
    // that lies earlier than position is not sent any more.
    void runTo (std::int64_t sample)
    {
        while (position < sample)
        {
            midi.clear();
            for (const auto& in : inputs)
                if (in.sample >= position && in.sample < position + 512)
                {
                    const juce::uint8 bytes[3] = { (juce::uint8) in.status, (juce::uint8) in.note, (juce::uint8) in.velocity };
                    midi.addEvent (bytes, 3, (int) (in.sample - position));
                }
            // The player works in place, so the buffer now holds its output. Positions in it count
            // from the start of the block, hence the added position below.
            player.process (midi, 512, settings);
            for (const auto m : midi)
                out.push_back ({ position + m.samplePosition, m.data[0], m.data[1], m.data[2] });
            position += 512;
        }
    }

    std::vector<std::pair<std::int64_t, int>> ons() const
    {
        std::vector<std::pair<std::int64_t, int>> r;
        for (const auto& m : out)
            if (m.isOn())
                r.push_back ({ m.sample, m.note });
        return r;
    }
    std::vector<int> offNotes() const
    {
        std::vector<int> r;
        for (const auto& m : out)
            if (m.isOff())
                r.push_back (m.note);
        return r;
    }

    ChordPlayer player;
    SequencerSettings settings;
    std::vector<Msg> inputs;
    std::vector<Msg> out;
    juce::MidiBuffer midi;
    std::int64_t position = 0;
};

} // namespace

// Inversion moves an outer note by an octave: 1 lifts 60 to 72, and -1 drops 67 to 55. The bass is
// the played key itself if the chord lies above it, and otherwise an octave lower, at 48. With
// inKey, 61 first snaps to 60, and the chord is then stacked from notes of the scale.
TEST (ChordPlayer, BuildChordShapesInversionsVoicingsAndKeys)
{
    struct Case
    {
        const char* name;
        std::function<void (ChordSettings&)> edit;
        int key;
        std::vector<int> expected;
    };
    const Case cases[] {
        { "major shape", [] (ChordSettings&) {}, 60, { 60, 64, 67 } },
        { "first inversion", [] (ChordSettings& s) { s.inversion = 1; }, 60, { 64, 67, 72 } },
        { "inversion down", [] (ChordSettings& s) { s.inversion = -1; }, 60, { 55, 60, 64 } },
        { "second-highest note down", [] (ChordSettings& s) { s.voicing = 1; }, 60, { 52, 60, 67 } },
        { "every second note up", [] (ChordSettings& s) { s.voicing = 2; }, 60, { 60, 67, 76 } },
        { "bass an octave below", [] (ChordSettings& s) { s.bass = true; }, 60, { 48, 60, 64, 67 } },
        { "bass stays when already below", [] (ChordSettings& s) { s.bass = true; s.inversion = 1; }, 60, { 60, 64, 67, 72 } },
        { "in key snaps down to the scale", [] (ChordSettings& s) { s.inKey = true; }, 61, { 60, 64, 67 } },
        { "in key on the second degree", [] (ChordSettings& s) { s.inKey = true; }, 62, { 62, 65, 69 } },
        { "in key seventh chord", [] (ChordSettings& s) { s.inKey = true; s.size = 4; }, 62, { 62, 65, 69, 72 } },
        { "in key, minor scale in A", [] (ChordSettings& s) { s.inKey = true; s.root = 9; s.scale = 1; }, 69, { 69, 72, 76 } },
        { "duplicates left out", [] (ChordSettings& s) { s.shape = { 0, 0, 12 }; }, 60, { 60, 72 } },
        { "notes above 127 left out", [] (ChordSettings& s) { s.shape = { 0, 4, 7, 12 }; }, 120, { 120, 124, 127 } },
        { "at most eight intervals", [] (ChordSettings& s) { s.shape = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }; }, 60, { 60, 61, 62, 63, 64, 65, 66, 67 } },
        { "no intervals", [] (ChordSettings& s) { s.shape.clear(); }, 60, {} },
    };
    for (const auto& c : cases)
    {
        ChordSettings s;
        c.edit (s);
        EXPECT_EQ (chordOf (s, c.key), c.expected) << c.name;
    }
}

TEST (ChordPlayer, StrumSpacesNotesInTheChosenOrder)
{
    struct Case
    {
        int order;
        std::vector<int> first, second;
    };
    const Case cases[] {
        { 0, { 60, 64, 67 }, { 60, 64, 67 } },
        { 1, { 67, 64, 60 }, { 67, 64, 60 } },
        { 2, { 67, 64, 60 }, { 60, 64, 67 } },
    };
    for (const auto& c : cases)
    {
        ChordRig rig;
        // 100 ms at 48 kHz is 4800 samples, so the first strum ends at 1000 + 2 * 4800 = 10600,
        // well before the release. Order 2 changes direction with each chord, which is why the key
        // is pressed twice.
        rig.settings.chord.strum = 100.0f;
        rig.settings.chord.strumOrder = c.order;
        rig.press (1000, 60);
        rig.release (20000, 60);
        rig.press (30000, 60);
        rig.runTo (50000);

        const auto ons = rig.ons();
        // Stops the test on a wrong count, because the loop below indexes six entries.
        ASSERT_EQ (ons.size(), 6u) << "order " << c.order;
        for (size_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ (ons[i], std::make_pair ((std::int64_t) (1000 + 4800 * i), c.first[i])) << "order " << c.order;
            EXPECT_EQ (ons[i + 3], std::make_pair ((std::int64_t) (30000 + 4800 * i), c.second[i])) << "order " << c.order;
        }
    }
}

TEST (ChordPlayer, SharedNotesAreCountedAndStrumsCancelOnRelease)
{
    {
        ChordRig rig;
        rig.press (0, 60); // 60 64 67
        rig.press (100, 64); // 64 68 71
        rig.release (1000, 60);
        rig.runTo (2000);
        EXPECT_EQ (rig.offNotes(), (std::vector<int> { 60, 67 })) << "the shared 64 keeps sounding";
        rig.release (3000, 64);
        rig.runTo (4000);
        EXPECT_EQ (rig.offNotes(), (std::vector<int> { 60, 67, 64, 68, 71 }));
        EXPECT_EQ (rig.ons().size(), 5u) << "64 was started once";
        EXPECT_EQ (rig.player.getHeldChords(), 0);
    }
    {
        ChordRig rig;
        rig.settings.chord.strum = 100.0f;
        rig.press (0, 60);
        // The third note was due at 9600, so this release has to drop it and end just the two that
        // started.
        rig.release (7200, 60); // 150 ms: two notes have sounded
        rig.runTo (20000);
        EXPECT_EQ (rig.ons(), (std::vector<std::pair<std::int64_t, int>> { { 0, 60 }, { 4800, 64 } }));
        EXPECT_EQ (rig.offNotes(), (std::vector<int> { 60, 64 }));
        EXPECT_FALSE (rig.player.hasPendingEvents());
    }
}

TEST (ChordPlayer, OtherMessagesPassAndChannelsAreKept)
{
    ChordRig rig;
    rig.release (10, 50);            // no chord on this key: through
    rig.send (20, 0xb2, 1, 99);      // controller: through
    rig.press (30, 60, 5);           // chord on channel 5
    rig.runTo (512);
    rig.settings.chord.on = false;   // off but still holding a chord
    // The release comes in on channel 1 although the chord was started on channel 5. It is matched
    // by key, and the note-offs go out on the chord's own channel as 0x84.
    rig.release (600, 60);
    rig.press (700, 62, 3);          // a single note now
    rig.send (800, 0xb0, 123, 0);    // all notes off: forgets the chord and passes
    rig.runTo (1024);

    // The second number is the first data byte: a note in note messages, a controller number after
    // 0xb2 and 0xb0. Note 62 gets no note-off of its own, since the all-notes-off message is
    // passed on.
    const std::vector<std::pair<int, int>> expected {
        { 0x80, 50 }, { 0xb2, 1 }, { 0x94, 60 }, { 0x94, 64 }, { 0x94, 67 },
        { 0x84, 60 }, { 0x84, 64 }, { 0x84, 67 }, { 0x92, 62 }, { 0xb0, 123 },
    };
    std::vector<std::pair<int, int>> got;
    for (const auto& m : rig.out)
        got.push_back ({ m.status, m.note });
    EXPECT_EQ (got, expected);
    EXPECT_EQ (rig.player.getHeldChords(), 0);
}

TEST (ChordPlayer, ReleaseWithAFullEventQueueStillEndsTheChord)
{
    ChordRig rig;
    rig.settings.chord.shape = { 0, 1, 2, 3, 4, 5, 6, 7 };
    // The last of the eight notes starts at 7 * 12,000 = 84,000, inside the run below.
    rig.settings.chord.strum = 250.0f; // 12,000 samples between notes
    rig.press (0, 0);
    rig.runTo (100000); // the whole chord of key 0 has sounded

    const auto t = rig.position;
    // Even if the first note of each chord goes out at once, 74 * 7 = 518 notes still have to
    // wait. The release falls in the same block, after the presses.
    for (int k = 0; k < 74; ++k) // 74 strummed chords queue more than 512 events
        rig.press (t + k, 40 + k);
    rig.release (t + 100, 0);
    rig.runTo (t + 512);

    std::vector<int> ended;
    // The new chords start at key 40, so a note below 8 belongs to the chord of key 0.
    for (const auto& m : rig.out)
        if (m.isOff() && m.note < 8)
            ended.push_back (m.note);
    // Sorted because the test doesn't fix the order in which the notes end, just that each ends
    // once.
    std::sort (ended.begin(), ended.end());
    EXPECT_EQ (ended, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7 }));
}

} // namespace chordPlayerTests

/*
 * Turns note-ons into chords of scheduled note events and matching note-offs into the ends of
 * those chords. For each incoming message, process has chordOn get the pitches from buildChord and
 * queue one event per note, or chordRelease cancel what has not started and queue the ends. flush
 * then hands due events to apply, which writes the output. Event times are absolute, measured
 * against blockStart, so a strum can run on into later blocks. The queue must stay sorted by time,
 * since flush stops at the first event not yet due.
 */
#include "plugin/sequencer/ChordPlayer.h"

#include <algorithm>
#include <cmath>

namespace nemra
{

namespace
{

/** Insertion sort of the first count notes (at most kMaxChordNotes). */
void sortNotes (std::array<int, kMaxChordNotes>& notes, int count) noexcept
{
    for (int i = 1; i < count && i < kMaxChordNotes; ++i)
        for (int j = i; j > 0 && notes[(size_t) j - 1] > notes[(size_t) j]; --j)
            std::swap (notes[(size_t) j - 1], notes[(size_t) j]);
}

} // namespace

// Writes the chord for key to out, which needs room for kMaxChordNotes, and returns the count,
// possibly 0. The notes are ascending, distinct and within 0 to 127.
int ChordSettings::buildChord (int key, int* out) const
{
    const ChordSettings& s = *this;
    std::array<int, kMaxChordNotes> notes {};
    int count = 0;

    if (s.inKey)
    {
        const auto& intervals = scaleIntervals (s.scale);
        const int root = std::clamp (s.root, 0, 11);
        int degree = -1;
        // A key outside the scale moves down a semitone at a time until it fits: with root 0 and
        // intervals 0 2 4 5 7 9 11, key 61 becomes 60, degree 0.
        for (int tries = 0; tries <= 12 && degree < 0; ++tries)
        {
            const int pitchClass = (((key - root) % 12) + 12) % 12;
            for (int d = 0; d < 7 && degree < 0; ++d)
                if (intervals[(size_t) d] == pitchClass)
                    degree = d;
            if (degree < 0)
                --key;
        }
        if (degree < 0)
            return 0;

        const int size = std::clamp (s.size, 3, 5);
        for (int i = 0; i < size; ++i)
        {
            // Stacks every second scale step, going up an octave past the seventh. With the same
            // scale, key 71 is degree 6, so steps 6, 8 and 10 give 71, 74 and 77.
            const int step = degree + 2 * i;
            notes[(size_t) count++] = key + 12 * (step / 7) + intervals[(size_t) (step % 7)] - intervals[(size_t) degree];
        }
    }
    else
    {
        for (size_t i = 0; i < s.shape.size() && count < kMaxChordNotes; ++i)
            notes[(size_t) count++] = key + std::clamp ((int) s.shape[i], -36, 48);
    }

    if (count == 0)
        return 0;

    // Taken before sorting and inverting, because the bass below follows the chord's first note
    // and not its lowest.
    const int root = notes[0];
    sortNotes (notes, count);

    if (count > 1)
    {
        const int inversion = std::clamp (s.inversion, -2, 2);
        // Each pass moves one end note by an octave and sorts again, so the next pass finds the
        // new end: 60 64 67 becomes 64 67 72 for 1 and 55 60 64 for -1.
        for (int i = 0; i < std::abs (inversion); ++i)
        {
            if (inversion > 0)
                notes[0] += 12;
            else
                notes[(size_t) count - 1] -= 12;
            sortNotes (notes, count);
        }
    }

    if (count >= 3 && s.voicing == 1)
    {
        // The second highest note drops an octave: 60 64 67 becomes 52 60 67.
        notes[(size_t) count - 2] -= 12;
        sortNotes (notes, count);
    }
    else if (count >= 3 && s.voicing == 2)
    {
        // Every other note rises an octave: 60 64 67 becomes 60 67 76.
        for (int i = 1; i < count; i += 2)
            notes[(size_t) i] += 12;
        sortNotes (notes, count);
    }

    if (s.bass && count < kMaxChordNotes)
    {
        int bass = root;
        // 60 64 67 gets bass 48, but its first inversion, 64 67 72, gets 60, which is already
        // below.
        while (bass >= notes[0])
            bass -= 12;
        notes[(size_t) count++] = bass;
        sortNotes (notes, count);
    }

    int written = 0;
    for (int i = 0; i < count; ++i)
    {
        const int n = notes[(size_t) i];
        if (n < 0 || n > 127 || (written > 0 && out[written - 1] == n))
            continue;
        out[written++] = n;
    }
    return written;
}

//==============================================================================
ChordPlayer::ChordPlayer()
{
    events.reserve (kMaxEvents);
    output.ensureSize ((size_t) kOutputBytes);
}

void ChordPlayer::prepare (double newSampleRate)
{
    sampleRate = (newSampleRate > 0.0 && std::isfinite (newSampleRate)) ? newSampleRate : 44100.0;
    events.reserve (kMaxEvents);
    output.ensureSize ((size_t) kOutputBytes);
    reset();
}

void ChordPlayer::reset()
{
    noteCount.fill (0);
    startedMask.fill (0);
    sounding.fill (0);
    events.clear();
    heldChords = 0;
}

void ChordPlayer::process (juce::MidiBuffer& midi, int numSamples, const SequencerSettings& settings)
{
    output.clear();
    numSamples = std::max (numSamples, 0);
    lastSample = std::max (numSamples, 1) - 1;

    for (const auto meta : midi)
    {
        const std::int64_t t = blockStart + meta.samplePosition;
        // Events due by now go out before this message, which keeps the output in time order.
        flush (t);

        bool passThrough = true;
        if (meta.numBytes >= 3)
        {
            const int type = meta.data[0] & 0xf0;
            const int ch = (meta.data[0] & 0x0f) + 1;
            const int key = meta.data[1] & 0x7f;
            const int value = meta.data[2] & 0x7f;

            if (type == 0x90 && value > 0)
            {
                chordOn (key, value, ch, t, settings.chord);
                passThrough = false;
            }
            else if (type == 0x80 || type == 0x90)
            {
                // A key without a chord here, as after a reset, lets its note-off through.
                if (noteCount[(size_t) key] > 0)
                {
                    chordRelease (key, t);
                    passThrough = false;
                }
            }
            else if (type == 0xb0 && (key == 120 || key == 123))
            {
                // passThrough stays true, so the message itself goes on to the output in place of
                // note-offs.
                reset();
            }
        }

        if (passThrough)
            output.addEvent (meta.data, meta.numBytes, meta.samplePosition);

        flush (t);
    }

    flush (blockStart + numSamples - 1);

    // Copied rather than swapped, so this player keeps the storage it reserved.
    midi.data.clearQuick();
    midi.data.addArray (output.data.getRawDataPointer(), output.data.size());
    blockStart += numSamples;
}

void ChordPlayer::chordOn (int key, int velocity, int ch, std::int64_t t, const ChordSettings& chord)
{
    // A second note-on for a held key ends the first chord, whose note-offs are queued ahead of
    // the new note-ons.
    if (noteCount[(size_t) key] > 0)
        chordRelease (key, t);

    std::array<int, kMaxChordNotes> notes {};
    int n = 1;
    if (chord.on)
        n = chord.buildChord (key, notes.data());
    else
        notes[0] = key;
    if (n <= 0)
        return;

    std::array<int, kMaxChordNotes> order {};
    for (int i = 0; i < n; ++i)
        order[(size_t) i] = i;

    const auto reverse = [&] { std::reverse (order.begin(), order.begin() + n); };
    switch (chord.strumOrder)
    {
        case 1:
            reverse();
            break;
        case 2:
            if (! alternate)
                reverse();
            alternate = ! alternate;
            break;
        case 3:
            for (int i = n - 1; i >= 1; --i)
            {
                shuffleState = shuffleState * 1664525u + 1013904223u;
                std::swap (order[(size_t) i], order[(size_t) ((shuffleState >> 8) % (std::uint32_t) (i + 1))]);
            }
            break;
        default:
            break;
    }

    const double strumMs = std::isfinite (chord.strum) ? std::clamp ((double) chord.strum, 0.0, 250.0) : 0.0;
    // Samples between notes: 20 ms at 48000 Hz is 960, so the third note starts 1920 samples after
    // the first.
    const double strumStep = chord.on ? strumMs * 0.001 * sampleRate : 0.0;

    // Remembered per key so that the release ends these notes even if the settings change while
    // the key is held.
    for (int i = 0; i < n; ++i)
        chordNotes[(size_t) key][(size_t) i] = (std::uint8_t) notes[(size_t) i];
    noteCount[(size_t) key] = (std::uint8_t) n;
    channel[(size_t) key] = (std::uint8_t) ch;
    startedMask[(size_t) key] = 0;
    ++heldChords;

    for (int j = 0; j < n; ++j)
    {
        const int index = order[(size_t) j];
        insertEvent ({ t + (std::int64_t) std::llround (j * strumStep), (std::uint8_t) notes[(size_t) index],
                       (std::uint8_t) velocity, (std::uint8_t) ch, (std::uint8_t) key, (std::uint8_t) index, true });
    }
}

void ChordPlayer::chordRelease (int key, std::int64_t t)
{
    const int n = noteCount[(size_t) key];
    if (n == 0)
        return;

    std::erase_if (events, [key] (const Event& e) { return e.on && e.key == key; });

    for (int i = 0; i < n; ++i)
    {
        // Without this check, the note-off would lower a count that another chord raised for the
        // same note.
        if ((startedMask[(size_t) key] & (1u << i)) == 0)
            continue;
        const Event off { t, chordNotes[(size_t) key][(size_t) i], 0, channel[(size_t) key], (std::uint8_t) key,
                          (std::uint8_t) i, false };
        // Nothing else is due before t here, so a full queue ends the note at once instead.
        if ((int) events.size() < kMaxEvents)
            insertEvent (off);
        else
            apply (off);
    }

    noteCount[(size_t) key] = 0;
    startedMask[(size_t) key] = 0;
    --heldChords;
}

void ChordPlayer::insertEvent (const Event& e)
{
    if ((int) events.size() >= kMaxEvents)
        return;
    // upper_bound puts an event after others of the same time, so equal times play in the order
    // queued.
    const auto at = std::upper_bound (events.begin(), events.end(), e.time,
                                      [] (std::int64_t t, const Event& other) { return t < other.time; });
    events.insert (at, e);
}

void ChordPlayer::flush (std::int64_t upTo)
{
    size_t done = 0;
    for (; done < events.size() && events[done].time <= upTo; ++done)
        apply (events[done]);
    events.erase (events.begin(), events.begin() + (std::ptrdiff_t) done);
}

void ChordPlayer::apply (const Event& e)
{
    const int offset = (int) std::clamp<std::int64_t> (e.time - blockStart, 0, lastSample);
    const int ch = std::clamp<int> (e.channel, 1, 16);
    auto& count = sounding[e.note];

    if (e.on)
    {
        startedMask[e.key] |= (std::uint8_t) (1u << e.index);
        // Only the first chord to use a note starts it and only the last ends it: with 60 64 67
        // and 57 60 64 held, releasing one leaves 60 and 64 sounding.
        if (count++ == 0)
        {
            const juce::uint8 msg[3] = { (juce::uint8) (0x90 | (ch - 1)), e.note, e.velocity };
            output.addEvent (msg, 3, offset);
        }
    }
    else if (count > 0 && --count == 0)
    {
        const juce::uint8 msg[3] = { (juce::uint8) (0x80 | (ch - 1)), e.note, 0 };
        output.addEvent (msg, 3, offset);
    }
}

} // namespace nemra

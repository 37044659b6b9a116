#pragma once

#include "model/SequencerSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <vector>

namespace nemra
{

/** Most notes of one chord. */
constexpr int kMaxChordNotes = 8;

/** Turns every played key into a chord, optionally strummed. Chord notes are counted per
    note number, so chords that share a note do not cut each other off.
    Audio thread only; nothing allocates after construction. */
class ChordPlayer
{
public:
    static constexpr int kMaxEvents = 512;
    static constexpr int kOutputBytes = 8192;

    ChordPlayer();

    void prepare (double sampleRate);

    /** Forgets every chord and queued event; writes no note-offs. */
    void reset();

    /** Replaces the contents of midi with the block's output. midi should be pre-sized
        (ensureSize) by the caller, as the output is copied into it. */
    void process (juce::MidiBuffer& midi, int numSamples, const SequencerSettings& settings);

    int getHeldChords() const noexcept { return heldChords; }
    bool hasPendingEvents() const noexcept { return ! events.empty(); }

private:
    struct Event
    {
        std::int64_t time;
        std::uint8_t note;
        std::uint8_t velocity;
        std::uint8_t channel;
        std::uint8_t key;
        std::uint8_t index;
        bool on;
    };

    void chordOn (int key, int velocity, int channel, std::int64_t time, const ChordSettings&);
    void chordRelease (int key, std::int64_t time);
    void insertEvent (const Event&);
    void flush (std::int64_t upTo);
    void apply (const Event&);

    double sampleRate = 44100.0;
    std::array<std::array<std::uint8_t, kMaxChordNotes>, 128> chordNotes {};
    std::array<std::uint8_t, 128> noteCount {};
    std::array<std::uint8_t, 128> channel {};
    std::array<std::uint8_t, 128> startedMask {};
    std::array<std::uint8_t, 128> sounding {};
    std::vector<Event> events;
    juce::MidiBuffer output;
    std::int64_t blockStart = 0;
    int lastSample = 0;
    int heldChords = 0;
    bool alternate = false;
    std::uint32_t shuffleState = 2654435769u;
};

} // namespace nemra

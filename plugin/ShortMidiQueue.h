#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <mutex>

namespace nemra
{

/** A fixed ring of short MIDI messages (at most three bytes) between one producer thread and
    one consumer thread. push and pop neither lock nor allocate. */
class ShortMidiQueue
{
public:
    static constexpr int capacity = 1024;

    /** False when the queue is full or the message is longer than three bytes. */
    bool push (const juce::MidiMessage& message) noexcept;

    /** Calls fn (const juce::MidiMessage&) for every queued message, oldest first. */
    template <typename Fn>
    void popAll (Fn&& fn) noexcept
    {
        const auto scope = fifo.read (fifo.getNumReady());
        scope.forEach ([&] (int i) { fn (juce::MidiMessage (entries[(size_t) i].bytes, entries[(size_t) i].size)); });
    }

private:
    struct Entry
    {
        std::uint8_t bytes[3] {};
        std::uint8_t size = 0;
    };

    juce::AbstractFifo fifo { capacity };
    std::array<Entry, (size_t) capacity> entries {};
};

/** The MIDI that the editor posts for the audio thread (wheels, on-screen keyboard). Any number
    of message-side threads may post; the audio thread takes the messages without a lock.
    The messages of a block all play at its first sample. */
class EditorMidiCollector
{
public:
    /** Any thread except the audio thread. Messages beyond the queue's room are dropped. */
    void addMessageToQueue (const juce::MidiMessage& message);

    /** Audio thread: hands every waiting message to fn (const juce::MidiMessage&). */
    template <typename Fn>
    void takeMessages (Fn&& fn) noexcept
    {
        queue.popAll (std::forward<Fn> (fn));
    }

private:
    std::mutex producerLock;
    ShortMidiQueue queue;
};

} // namespace nemra

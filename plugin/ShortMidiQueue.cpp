/*
 * Copies MIDI messages of one to three bytes into a fixed queue, with a mutex that lets several
 * threads take turns as its single writer.
 */
#include "plugin/ShortMidiQueue.h"

namespace nemra
{

bool ShortMidiQueue::push (const juce::MidiMessage& message) noexcept
{
    const int size = message.getRawDataSize();
    if (size <= 0 || size > 3)
        return false;

    auto scope = fifo.write (1);
    if (scope.blockSize1 + scope.blockSize2 != 1)
        return false;

    // The slot is filled before scope ends, since its destructor is what makes the entry visible
    // to the reader.
    auto& entry = entries[(size_t) (scope.blockSize1 == 1 ? scope.startIndex1 : scope.startIndex2)];
    std::copy_n (message.getRawData(), size, entry.bytes);
    entry.size = (std::uint8_t) size;
    return true;
}

void EditorMidiCollector::addMessageToQueue (const juce::MidiMessage& message)
{
    const std::lock_guard<std::mutex> lock (producerLock);
    queue.push (message);
}

} // namespace nemra

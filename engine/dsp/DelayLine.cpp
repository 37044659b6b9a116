/*
 * Manages the storage of a circular float buffer and its clearing, where a count of writes since
 * the last clear limits how much has to be zeroed. Slots outside that count already hold 0,
 * because prepare supplies zeroed memory and clear restarts the count.
 */
#include "engine/dsp/DelayLine.h"

#include <algorithm>

namespace nemra::dsp
{

void clearRecentWrites (float* data, int size, int position, int written) noexcept
{
    if (size <= 0 || written <= 0)
        return;

    if (written >= size)
    {
        std::fill (data, data + size, 0.0f);
        return;
    }

    const int start = position - written;
    if (start >= 0)
    {
        std::fill (data + start, data + position, 0.0f);
    }
    else
    {
        std::fill (data, data + position, 0.0f);
        // The run wraps: size 8, position 2 and written 5 give start -3, so slots 0-1 and 5-7 are
        // zeroed.
        std::fill (data + size + start, data + size, 0.0f);
    }
}

void DelayLine::prepare (int minSize)
{
    std::uint32_t size = 1;
    while ((std::int64_t) size < (std::int64_t) minSize && size < (1u << 30))
        size <<= 1;

    if (buffer.size() == size)
        std::fill (buffer.begin(), buffer.end(), 0.0f);
    else
        buffer = std::vector<float, ZeroedAllocator<float>> (size); // calloc'd: no fill
    mask = size - 1;
    position = 0;
    written = 0;
}

void DelayLine::clear() noexcept
{
    clearRecentWrites (buffer.data(), (int) buffer.size(), (int) position, (int) written);
    written = 0;
}

void DelayLine::release()
{
    std::vector<float, ZeroedAllocator<float>>().swap (buffer);
    mask = 0;
    position = 0;
    written = 0;
}

} // namespace nemra::dsp

#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

namespace nemra::dsp
{

/** Zeroes the `written` slots before `position` in a circular buffer of `size` floats
    (all of it when written >= size). Used so that clearing a delay costs only what was used. */
void clearRecentWrites (float* data, int size, int position, int written) noexcept;

/** Allocator whose memory starts zeroed (calloc) and whose default construction leaves it so:
    a fresh buffer costs no fill, and the pages a line never reaches are never touched. */
template <typename T>
struct ZeroedAllocator
{
    using value_type = T;

    ZeroedAllocator() noexcept = default;
    template <typename U>
    ZeroedAllocator (const ZeroedAllocator<U>&) noexcept
    {
    }

    T* allocate (std::size_t n)
    {
        if (auto* p = static_cast<T*> (std::calloc (n, sizeof (T))))
            return p;
        throw std::bad_alloc();
    }

    void deallocate (T* p, std::size_t) noexcept { std::free (p); }

    template <typename U>
    void construct (U*) noexcept
    {
    }

    template <typename U, typename... Args>
    void construct (U* p, Args&&... args)
    {
        ::new ((void*) p) U (std::forward<Args> (args)...);
    }

    template <typename U>
    bool operator== (const ZeroedAllocator<U>&) const noexcept
    {
        return true;
    }
};

/** Catmull-Rom interpolation between b (t = 0) and c (t = 1), with a before and e after. */
inline float catmullRom (float a, float b, float c, float e, float t) noexcept
{
    return b + t * ((c - a) * 0.5f + t * ((a - 2.5f * b + 2.0f * c - e * 0.5f) + t * (1.5f * (b - c) + (e - a) * 0.5f)));
}

/** Power-of-two delay buffer. Write one sample per step; a read at delay d addresses
    position - d, so delay 1 is the sample written last (read before the write of a step).

    clear() zeroes only the slots written since the last clear or prepare, which gives the
    same contents as zeroing the whole buffer at a fraction of the cost after short use. */
class DelayLine
{
public:
    /** Sizes the buffer to the smallest power of two of at least minSize (at least 1),
        zero-filled, write position 0. Allocates. */
    void prepare (int minSize);

    /** Zeroes the contents; size and write position stay. */
    void clear() noexcept;

    /** Gives the memory back: size 0 until the next prepare. */
    void release();

    void write (float v) noexcept
    {
        buffer[position] = v;
        position = (position + 1) & mask;
        if (written <= mask)
            ++written;
    }

    /** As n writes of 0. */
    void writeZeros (int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            write (0.0f);
    }

    /** Linear interpolation, delay limited to 1 .. size - 3. */
    float readLinear (float delay) const noexcept
    {
        const auto [i, t] = locate (delay, 1.0f, (float) mask - 2.0f);
        const float a = at (i);
        return a + t * (at (i + 1) - a);
    }

    /** Four-point Catmull-Rom interpolation, delay limited to 2 .. size - 4. */
    float readCubic (float delay) const noexcept
    {
        const auto [i, t] = locate (delay, 2.0f, (float) mask - 3.0f);
        return catmullRom (at (i - 1), at (i), at (i + 1), at (i + 2), t);
    }

    int size() const noexcept { return (int) buffer.size(); }
    /** The slot the next write goes to. */
    std::uint32_t writePosition() const noexcept { return position; }
    bool isPrepared() const noexcept { return ! buffer.empty(); }
    const float* data() const noexcept { return buffer.data(); }

private:
    struct ReadPoint
    {
        std::int32_t index; // floor of position - delay, unwrapped
        float fraction;
    };

    ReadPoint locate (float delay, float minDelay, float maxDelay) const noexcept
    {
        delay = ! (delay >= minDelay) ? minDelay : (delay > maxDelay ? maxDelay : delay);
        const float p = (float) position - delay;
        const float fi = std::floor (p);
        return { (std::int32_t) fi, p - fi };
    }

    float at (std::int32_t i) const noexcept { return buffer[(std::uint32_t) i & mask]; }

    std::vector<float, ZeroedAllocator<float>> buffer;
    std::uint32_t mask = 0;
    std::uint32_t position = 0;
    std::uint32_t written = 0; // slots written since the last clear, saturating at the size
};

} // namespace nemra::dsp

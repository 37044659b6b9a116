#pragma once

#include <functional>

namespace nemra::test
{

/** Number of heap calls (malloc, calloc, realloc, free, operator new and delete) made by the
    calling thread while fn runs. The test program replaces the global allocators once, in
    AllocationCounter.cpp; they forward to glibc and count only on a thread that is measuring. */
long allocationsDuring (const std::function<void()>& fn);

/** Bytes requested from the heap (malloc, calloc, realloc, operator new) by the calling thread
    while fn runs: the total asked for, not the peak held. Under AddressSanitizer only operator
    new is seen. */
long long heapBytesDuring (const std::function<void()>& fn);

/** Number of pthread_mutex_lock calls (every std::mutex and juce::CriticalSection lock goes
    through it) made by the calling thread while fn runs; interposed once, in the same file. */
long mutexLocksDuring (const std::function<void()>& fn);

} // namespace nemra::test

#pragma once

#include <functional>

namespace nemra::test
{

/** Number of heap calls (malloc, calloc, realloc, free, operator new and delete) made by the
    calling thread while fn runs. The test program replaces the global allocators once, in
    AllocationCounter.cpp; they forward to glibc and count only on a thread that is measuring. */
long allocationsDuring (const std::function<void()>& fn);

} // namespace nemra::test

#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool tCounting = false;
thread_local long tCalls = 0;

inline void noteCall() noexcept
{
    if (tCounting)
        ++tCalls;
}
} // namespace

namespace nemra::test
{

long allocationsDuring (const std::function<void()>& fn)
{
    tCalls = 0;
    tCounting = true;
    fn();
    tCounting = false;
    return tCalls;
}

} // namespace nemra::test

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void __libc_free (void*);

void* malloc (size_t size) noexcept
{
    noteCall();
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size) noexcept
{
    noteCall();
    return __libc_calloc (count, size);
}

void* realloc (void* p, size_t size) noexcept
{
    noteCall();
    return __libc_realloc (p, size);
}

void free (void* p) noexcept
{
    if (p != nullptr)
        noteCall();
    __libc_free (p);
}
}

void* operator new (std::size_t size)
{
    noteCall();
    if (void* p = __libc_malloc (size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    return operator new (size);
}

void* operator new (std::size_t size, std::align_val_t align)
{
    noteCall();
    const auto a = static_cast<std::size_t> (align);
    if (void* p = std::aligned_alloc (a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size, std::align_val_t align)
{
    return operator new (size, align);
}

void operator delete (void* p) noexcept
{
    if (p != nullptr)
        noteCall();
    __libc_free (p);
}

void operator delete[] (void* p) noexcept { operator delete (p); }
void operator delete (void* p, std::size_t) noexcept { operator delete (p); }
void operator delete[] (void* p, std::size_t) noexcept { operator delete (p); }
void operator delete (void* p, std::align_val_t) noexcept { operator delete (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { operator delete (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { operator delete (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { operator delete (p); }

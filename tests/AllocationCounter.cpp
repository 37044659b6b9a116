#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>

namespace
{
// One counter per kind of call, each counting only on the thread that measures.
struct ThreadCounter
{
    bool counting = false;
    long calls = 0;

    void note() noexcept
    {
        if (counting)
            ++calls;
    }

    long during (const std::function<void()>& fn)
    {
        calls = 0;
        counting = true;
        fn();
        counting = false;
        return calls;
    }
};

thread_local ThreadCounter tHeapCalls;
thread_local ThreadCounter tLockCalls;

struct ThreadBytes
{
    bool counting = false;
    long long bytes = 0;
};

thread_local ThreadBytes tHeapBytes;

inline void noteCall() noexcept
{
    tHeapCalls.note();
}

inline void noteBytes (std::size_t size) noexcept
{
    if (tHeapBytes.counting)
        tHeapBytes.bytes += static_cast<long long> (size);
}
} // namespace

namespace nemra::test
{

long allocationsDuring (const std::function<void()>& fn)
{
    return tHeapCalls.during (fn);
}

long mutexLocksDuring (const std::function<void()>& fn)
{
    return tLockCalls.during (fn);
}

long long heapBytesDuring (const std::function<void()>& fn)
{
    tHeapBytes.bytes = 0;
    tHeapBytes.counting = true;
    fn();
    tHeapBytes.counting = false;
    return tHeapBytes.bytes;
}

} // namespace nemra::test

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the C allocator stays the sanitizer's; only operator new and delete
// are counted (they forward to it).
#define NEMRA_HEAP_ALLOC(size) std::malloc (size)
#define NEMRA_HEAP_FREE(p) std::free (p)
extern "C"
{
#else
#define NEMRA_HEAP_ALLOC(size) __libc_malloc (size)
#define NEMRA_HEAP_FREE(p) __libc_free (p)
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void __libc_free (void*);

void* malloc (size_t size) noexcept
{
    noteCall();
    noteBytes (size);
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size) noexcept
{
    noteCall();
    noteBytes (count * size);
    return __libc_calloc (count, size);
}

void* realloc (void* p, size_t size) noexcept
{
    noteCall();
    noteBytes (size);
    return __libc_realloc (p, size);
}

void free (void* p) noexcept
{
    if (p != nullptr)
        noteCall();
    __libc_free (p);
}
#endif

int pthread_mutex_lock (pthread_mutex_t* mutex) noexcept
{
    using LockFunction = int (*) (pthread_mutex_t*);
    static std::atomic<LockFunction> next { nullptr };

    auto lock = next.load (std::memory_order_acquire);
    if (lock == nullptr)
    {
        // glibc's own locks do not come back through this symbol, so looking it up is safe.
        lock = reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
        next.store (lock, std::memory_order_release);
    }

    tLockCalls.note();
    return lock (mutex);
}
}

void* operator new (std::size_t size)
{
    noteCall();
    noteBytes (size);
    if (void* p = NEMRA_HEAP_ALLOC (size != 0 ? size : 1))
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
    noteBytes (size);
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
    NEMRA_HEAP_FREE (p);
}

void operator delete[] (void* p) noexcept { operator delete (p); }
void operator delete (void* p, std::size_t) noexcept { operator delete (p); }
void operator delete[] (void* p, std::size_t) noexcept { operator delete (p); }
void operator delete (void* p, std::align_val_t) noexcept { operator delete (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { operator delete (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { operator delete (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { operator delete (p); }

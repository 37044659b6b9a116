#include "LockCounter.h"

#include <atomic>
#include <dlfcn.h>
#include <pthread.h>

namespace
{
thread_local bool tCounting = false;
thread_local long tLocks = 0;
} // namespace

extern "C"
{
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

    if (tCounting)
        ++tLocks;
    return lock (mutex);
}
}

namespace nemra::test
{

long mutexLocksDuring (const std::function<void()>& fn)
{
    tLocks = 0;
    tCounting = true;
    fn();
    tCounting = false;
    return tLocks;
}

} // namespace nemra::test

#pragma once

#include <functional>

namespace nemra::test
{

/** Number of pthread_mutex_lock calls (every std::mutex and juce::CriticalSection lock goes
    through it) made by the calling thread while fn runs. The test program interposes
    pthread_mutex_lock once, in LockCounter.cpp. */
long mutexLocksDuring (const std::function<void()>& fn);

} // namespace nemra::test

#pragma once

#include <juce_core/juce_core.h>

#include <sys/resource.h>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

namespace nemra::test
{

/** A fresh private folder under the temporary folder. mkdtemp makes the name unique across
    processes, which matters because CTest runs the tests in parallel. */
inline juce::File makeTempFolder (const char* prefix)
{
    auto pattern = (juce::File::getSpecialLocation (juce::File::tempDirectory)
                        .getChildFile (juce::String (prefix) + "-XXXXXX"))
                       .getFullPathName()
                       .toStdString();
    if (::mkdtemp (pattern.data()) == nullptr)
        return {};
    return juce::File (pattern);
}

/** Waits until `done` holds, checking it every millisecond; the time-out is only a safety net
    for a condition that never comes. For tests that wait on another thread's progress. */
inline bool waitUntil (const std::function<bool()>& done, int timeoutMs = 30000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        juce::Thread::sleep (1);
    }
    return true;
}

/** The seeded generator of the fuzz tests. */
struct XorShift
{
    std::uint32_t state;

    std::uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }

    std::size_t below (std::size_t n) { return n == 0 ? 0 : next() % n; }
};

/** The rounds a fuzz pass runs: a fixed count, so that every run covers the same inputs however
    fast or busy the machine is. NEMRA_FUZZ_SCALE=N runs N times as many, for a longer search by hand. */
inline int fuzzRounds (int rounds)
{
    const char* scale = std::getenv ("NEMRA_FUZZ_SCALE");
    const int factor = scale != nullptr ? std::atoi (scale) : 1;
    return rounds * std::max (1, factor);
}

/** Ends a fuzz child process with the broken invariant on stderr (exit code 2). */
[[noreturn]] inline void fuzzFail (const std::string& what)
{
    std::fprintf (stderr, "fuzz invariant broken: %s\n", what.c_str());
    std::fflush (stderr);
    std::_Exit (2);
}

/** A "Vm..." field of /proc/self/status in bytes. */
inline std::uint64_t vmField (const char* field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind (field, 0) == 0)
            return std::stoull (line.substr (std::strlen (field))) * 1024;
    return 0;
}

/** Limits the address space to what the process uses now plus `extra` bytes (in a death-test
    child, so that a fuzz pass cannot take the machine's memory). */
inline void limitAddressSpace (std::uint64_t extra)
{
    const auto bytes = (rlim_t) (vmField ("VmSize:") + extra);
    const rlimit limit { bytes, bytes };
    setrlimit (RLIMIT_AS, &limit);
}

/** Whether the calling thread has both flush-to-zero and denormals-are-zero set (always false
    where there is no x86 MXCSR to read). */
inline bool threadFlushesDenormals()
{
#if defined(__x86_64__) || defined(__i386__)
    return (_mm_getcsr() & 0x8040u) == 0x8040u;
#else
    return false;
#endif
}

/** While it lives, the calling thread has flush-to-zero and denormals-are-zero off, as a thread
    that never set them; the destructor restores the thread's register. x86 only: elsewhere
    `works` is false and it changes nothing. */
class ScopedDenormalsOn
{
public:
#if defined(__x86_64__) || defined(__i386__)
    static constexpr bool works = true;
    ScopedDenormalsOn() : saved (_mm_getcsr()) { _mm_setcsr (saved & ~0x8040u); }
    ~ScopedDenormalsOn() { _mm_setcsr (saved); }

private:
    unsigned int saved;
#else
    static constexpr bool works = false;
#endif
};

} // namespace nemra::test

#pragma once

#include <functional>

namespace nemra::dsp
{

/** While one lives, long work on the thread that made it (offline renders, built-in table
    generation) asks `shouldStop`, and every gate made before it on that thread, the newest
    first, between its steps, and ends early once asked to stop. Work that can be cancelled
    (Lab jobs, the factory install) runs under one. Not for the audio thread. */
class ScopedStopGate
{
public:
    explicit ScopedStopGate (std::function<bool()> shouldStop);
    ~ScopedStopGate();

    ScopedStopGate (const ScopedStopGate&) = delete;
    ScopedStopGate& operator= (const ScopedStopGate&) = delete;

    /** Whether a gate of the calling thread asks work to stop. */
    static bool stopRequested();

    /** Marks the calling thread's newest gate: work under it was cut short. */
    static void noteStopped() noexcept;

    /** Whether work was cut short while this gate was the thread's newest. */
    bool stoppedAny() const noexcept { return stopped; }

private:
    std::function<bool()> shouldStop;
    ScopedStopGate* previous;
    bool stopped = false;
};

} // namespace nemra::dsp

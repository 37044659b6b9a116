/*
 * Chains the gates of a thread through a thread-local head pointer, so gates must be destroyed on
 * their own thread in the reverse order of their creation.
 */
#include "engine/dsp/StopGate.h"

namespace nemra::dsp
{

namespace
{
thread_local ScopedStopGate* innermostGate = nullptr;
}

ScopedStopGate::ScopedStopGate (std::function<bool()> stopCheck)
    : shouldStop (std::move (stopCheck)), previous (innermostGate)
{
    innermostGate = this;
}

ScopedStopGate::~ScopedStopGate()
{
    innermostGate = previous;
}

bool ScopedStopGate::stopRequested()
{
    // A gate with an empty function is passed over.
    for (const auto* gate = innermostGate; gate != nullptr; gate = gate->previous)
        if (gate->shouldStop && gate->shouldStop())
            return true;
    return false;
}

void ScopedStopGate::noteStopped() noexcept
{
    if (innermostGate != nullptr)
        innermostGate->stopped = true;
}

} // namespace nemra::dsp

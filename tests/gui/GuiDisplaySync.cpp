// The X connection's side of draining what is pending: JUCE's own display, through its
// internal window-system header (nothing public hands out the display or lets a program
// wait for the X server).
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef KeyPress
#undef Bool
#undef Status
#undef Success

namespace juce
{
using ::Atom;
using ::Window;
} // namespace juce

#include <juce_events/native/juce_linux_EventLoopInternal.h>
#include <juce_gui_basics/native/x11/juce_linux_XWindowSystem.h>

namespace nemra::test
{

bool dispatchDisplayEvents()
{
    auto* windows = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windows != nullptr ? windows->getDisplay() : nullptr;
    if (display == nullptr)
        return false;

    int queued = 0;
    {
        // A round trip: every event caused by the requests sent so far (maps, exposures,
        // finished pictures) is in the queue when it returns.
        juce::XWindowSystemUtilities::ScopedXLock lock;
        XSync (display, False);
        queued = XEventsQueued (display, QueuedAlready);
    }
    // Finished shared-memory pictures let the window paint again.
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
        if (auto* peer = juce::ComponentPeer::getPeer (i))
            windows->processPendingPaintsForWindow ((::Window) (juce::pointer_sized_uint) peer->getNativeHandle());
    if (queued > 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (ConnectionNumber (display));
    return queued > 0;
}

} // namespace nemra::test

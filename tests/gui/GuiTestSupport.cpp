/*
 * Runs GUI tests without JUCE's own message loop: the pump functions dispatch X events, queued
 * messages and repaints by hand until a pass finds nothing or a condition holds. Hosts, clocks and
 * resets build on that pump, so a test sees the effect of each step before it goes on. The event
 * time and the startup palette are shared across the whole program, while the objects here undo
 * their global changes in their destructors. All of it dispatches or touches components, so it
 * belongs on the message thread.
 */
#include "GuiTestSupport.h"

#include "TestSupport.h"
#include "gui/shell/Animation.h"
#include "gui/shell/Theme.h"
#include "gui/shell/ThemeStore.h"
#include "model/ParamRegistry.h"
#include "gui/shell/NemraEditor.h"
#include "gui/shell/Overlays.h"
#include "plugin/NemraProcessor.h"
#include "host/EditorWindow.h"
#include "update/UpdateCrypto.h"
#include "update/UpdateManager.h"
#include "update/UpdateTestSupport.h"

#include <cstdlib>
#include <sys/stat.h>

namespace juce
{
// The Linux message loop's single step (juce_events); public headers do not declare it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace nemra::test
{

namespace
{

// Event times keep rising from one host to the next, so no host's first click pairs up with an
// earlier host's last one as a double click.
juce::int64 lastEventTime = 1000000;

// Holds 26 transparent black entries until prepareGuiProcess fills it.
std::array<juce::Colour, 26>& startupPalette()
{
    static std::array<juce::Colour, 26> palette {};
    return palette;
}

} // namespace

// The order here is the index order that palette comparisons rely on. A missing entry would still
// compile and leave a transparent black colour at the end.
std::array<juce::Colour, 26> currentPalette()
{
    using P = gui::Palette;
    return { P::bgDeep, P::bgWindow, P::panel, P::control, P::controlHover, P::display, P::outline,
             P::gridLine, P::text, P::textDim, P::textFaint, P::valueFill, P::accent, P::accentDim,
             P::signal, P::signalDim, P::bad, P::highlight, P::modulation, P::modulationDim, P::morph,
             P::signal2, P::live, P::track, P::knobFace, P::knobRim };
}

const std::array<juce::Colour, 26>& paletteAtStartup()
{
    return startupPalette();
}

juce::File prepareGuiProcess (const char* prefix)
{
    // Recorded first, before a test can select another theme and overwrite the palette.
    startupPalette() = currentPalette();

    // The guided tour counts as seen; tests that want it open it themselves.
    auto home = makePrivateHome (prefix, [] (const juce::File& folder)
    {
        folder.getChildFile ("update-state.txt").replaceWithText (juce::String ("tour_seen=") + kProductVersion + "\n");
    });
    if (home != juce::File())
    {
        // No test reaches the network or the user's update state.
        ::setenv ("NEMRA_UPDATE_URL", "https://127.0.0.1:9/notice", 1);
        ::setenv ("NEMRA_UPDATE_STATE", home.getChildFile ("update-state.txt").getFullPathName().toRawUTF8(), 1);
    }
    ::unsetenv ("NEMRA_THEME");
    ::unsetenv ("NEMRA_TEXT_SCALE");
    host::ignoreXErrors();
    return home;
}

bool dispatchDisplayEvents(); // GuiDisplaySync.cpp

namespace
{

// Returns whether at least one message ran. Messages that keep posting others stop at 10000; the
// rest stay queued for the next pass.
bool dispatchQueuedMessages()
{
    bool any = false;
    for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
        any = true;
    return any;
}

void repaintWindowsNow()
{
    // Counts down because painting may close a window; an index that has gone out of range gives a
    // null peer, which is skipped.
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
        if (auto* peer = juce::ComponentPeer::getPeer (i))
            peer->performAnyPendingRepaintsNow();
}

/** One pass over every source of work; whether any had something. */
bool dispatchPendingOnce()
{
    bool any = dispatchDisplayEvents();
    // The call stands to the left of the || so that it runs even when display events were already
    // found; the other way round it would be skipped.
    any = dispatchQueuedMessages() || any;
    repaintWindowsNow();
    // A picture sent to the server comes back as an event; so may what painting changed.
    any = dispatchDisplayEvents() || any;
    any = dispatchQueuedMessages() || any;
    return any;
}

} // namespace

void drainPending()
{
    // Bounded: a timer that is always due (a running 60 Hz animation on a slow machine) must not
    // keep the loop going for ever.
    for (int pass = 0; pass < 100 && dispatchPendingOnce(); ++pass)
    {
    }
}

bool pumpMessagesUntil (const std::function<bool()>& done, int timeoutMs)
{
    // The floor turns a time-out of 50 ms into 10 s, while the default of 20 s stays as it is.
    const auto end = juce::Time::getMillisecondCounterHiRes() + std::max (timeoutMs, 10000);
    // The condition is tested before the clock, so one that already holds returns true without
    // dispatching, and one met by the last pass before the deadline still counts.
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        if (! dispatchPendingOnce())
            juce::Thread::sleep (1); // nothing to do until a timer or another thread posts
    }
    return true;
}

bool waitForTimersDue (int ms)
{
    // Shared with the timer's callback, which can still fire after this function has timed out and
    // returned.
    auto fired = std::make_shared<bool> (false);
    juce::Timer::callAfterDelay (ms + 5, [fired] { *fired = true; });
    // The limit moves with the delay: for 300 ms the timer is due at 305 and the wait gives up at
    // 20300.
    const bool ok = pumpMessagesUntil ([fired] { return *fired; }, ms + 20000);
    drainPending();
    return ok;
}

void pumpMessages (int ms)
{
    drainPending();
    // Measured after the first drain, so a long backlog does not use up the requested time.
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        if (! dispatchPendingOnce())
            juce::Thread::sleep (1);
    drainPending();
}

void resetAppearance()
{
    // Callbacks still queued from the test run before the reset, where they cannot undo it.
    drainPending();
    gui::theme::select (gui::theme::builtIns().front());
    gui::theme::setTextScale (1.0f);
    gui::theme::state().themesFolder().deleteRecursively();
    gui::theme::state().appearanceFile().deleteFile();
    gui::theme::notifyListeners();
}

ManualClock::ManualClock()
{
    // An animation an earlier test started on another clock would never end on this one (an
    // orphaned cross-fade picture, say): run every one to its end first.
    gui::anim::setClock ([] { return 1.0e15; });
    // At so late a time a running animation is past its end. Ticking repeats because the end of
    // one may start another, and the bound stops a chain that never finishes.
    for (int i = 0; i < 100 && gui::anim::runningCount() > 0; ++i)
        gui::anim::tick();
    // The lambda holds this object's address, so the clock must stay where it was built until the
    // destructor replaces the function.
    gui::anim::setClock ([this] { return now; });
}

ManualClock::~ManualClock()
{
    gui::anim::setClock ({});
}

// Keeps its own list of the parameters, so the destructor unregisters from exactly those it
// registered with. The processor must outlive the counter.
GestureCounter::GestureCounter (NemraProcessor& p) : processor (p), parameters (p.getParameters())
{
    for (auto* p : parameters)
        p->addListener (this);
}

GestureCounter::~GestureCounter()
{
    for (auto* p : parameters)
        p->removeListener (this);
}

void GestureCounter::parameterGestureChanged (int parameterIndex, bool starting)
{
    // The first gesture of a parameter creates its entry at zero; two starts and one end leave the
    // pair 2, 1.
    auto& c = counts[parameterIndex];
    (starting ? c.first : c.second)++;
}

// Listeners report host indices while tests ask by registry index. A parameter the host does not
// have gives -1, which is never a key in the map, so its counts read as 0.
int GestureCounter::hostIndexOf (int registryIndex) const
{
    auto* p = processor.getHostParameter (registryIndex);
    return p != nullptr ? p->getParameterIndex() : -1;
}

int GestureCounter::begins (int registryIndex) const
{
    auto it = counts.find (hostIndexOf (registryIndex));
    return it != counts.end() ? it->second.first : 0;
}

int GestureCounter::ends (int registryIndex) const
{
    auto it = counts.find (hostIndexOf (registryIndex));
    return it != counts.end() ? it->second.second : 0;
}

int GestureCounter::totalBegins() const
{
    int n = 0;
    for (const auto& [index, c] : counts)
        n += c.first;
    return n;
}

int GestureCounter::totalEnds() const
{
    int n = 0;
    for (const auto& [index, c] : counts)
        n += c.second;
    return n;
}

// The first host starts at 1010000, so its first event comes at 1010700. The component is held by
// reference and must outlive the host.
DesktopHost::DesktopHost (juce::Component& c, juce::Point<int> topLeft) : content (c), time (lastEventTime + 10000)
{
    content.setTopLeftPosition (topLeft);
    content.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    content.setVisible (true);
    // The peer exists only once the component is on the desktop, and the pointer is valid only
    // while it stays there.
    peer = content.getPeer();
    drainPending(); // mapped and exposed: its first full paint is done

}

DesktopHost::~DesktopHost()
{
    lastEventTime = time;
    // These modifiers are global; a button left down here would still be held for the next host.
    juce::ModifierKeys::currentModifiers = {};
    if (content.isOnDesktop())
        content.removeFromDesktop();
    drainPending();
}

void DesktopHost::send (juce::Component& target, juce::Point<float> p, juce::ModifierKeys mods)
{
    // The content fills its window, so its coordinates are the peer's: point 5, 5 in a target
    // placed at 40, 20 becomes 45, 25.
    const auto inPeer = content.getLocalPoint (&target, p);
    time += 700; // far enough apart that no two presses make a double click
    // The keyboard modifiers of mouse events come from the global state, as X would set it.
    juce::ModifierKeys::currentModifiers = mods;
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inPeer, mods,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
}

void DesktopHost::move (juce::Component& target, juce::Point<float> p, juce::ModifierKeys mods)
{
    send (target, p, mods.withoutMouseButtons());
}

void DesktopHost::down (juce::Component& target, juce::Point<float> p, juce::ModifierKeys mods)
{
    // Moving there first, buttons up, lets the target see the pointer arrive and makes the next
    // event a press rather than a drag.
    send (target, p, mods.withoutMouseButtons());
    send (target, p, mods);
}

void DesktopHost::drag (juce::Component& target, juce::Point<float> p, juce::ModifierKeys mods)
{
    // Counts as a drag only when the button is already down from an earlier event.
    send (target, p, mods);
}

void DesktopHost::up (juce::Component& target, juce::Point<float> p, juce::ModifierKeys mods)
{
    send (target, p, mods.withoutMouseButtons());
}

// With Shift, the target gets a move with Shift, a press with Shift and the left button, then a
// release with Shift still held.
void DesktopHost::click (juce::Component& target, juce::Point<float> p, juce::ModifierKeys mods)
{
    down (target, p, mods.withFlags (juce::ModifierKeys::leftButtonModifier));
    up (target, p, mods);
}

void DesktopHost::doubleClick (juce::Component& target, juce::Point<float> p)
{
    const auto inPeer = content.getLocalPoint (&target, p);
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    // Bypasses send, whose 700 ms steps would split the pair. From a time T the presses fall at T
    // + 780 and T + 860, 80 ms apart.
    time += 700;
    for (auto mods : { juce::ModifierKeys(), left, juce::ModifierKeys(), left, juce::ModifierKeys() })
    {
        time += 40; // well inside the double-click time
        juce::ModifierKeys::currentModifiers = mods;
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inPeer, mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    }
}

void DesktopHost::wheel (juce::Component& target, juce::Point<float> p, float deltaX, float deltaY)
{
    juce::MouseWheelDetails details { deltaX, deltaY, false, false, false };
    time += 700;
    peer->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, content.getLocalPoint (&target, p), time, details);
}

// Offers the key to the focused component, then to each parent until one takes it; with no focus
// the result is false. It calls keyPressed directly, so registered key listeners are not asked.
bool DesktopHost::key (int keyCode, juce::ModifierKeys mods)
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    for (auto* c = focused; c != nullptr; c = c->getParentComponent())
        if (c->keyPressed (juce::KeyPress (keyCode, mods, 0)))
            return true;
    return false;
}

// Builds the pieces in dependency order: installer bytes, their hash, the signed notice carrying
// size and hash, the state file, and last the manager that reads them.
ManagerWithNotice::ManagerWithNotice (bool withInstaller)
{
    const TestSigner signer;
    folder = makeTempFolder ("nemra-notice");
    juce::MemoryBlock installer (4096);
    for (size_t i = 0; i < installer.getSize(); ++i)
        installer[i] = (char) (i * 7);
    crypto::Sha512 sha;
    sha.update (installer.getData(), installer.getSize());

    UpdateManager::Config c;
    c.noticeUrl = "https://127.0.0.1:9/latest.json";
    c.siteUrl = "https://127.0.0.1:9/";
    c.publicKey = signer.publicKey;
    c.keyValid = true;
    c.currentVersion = "2.0.0";
    c.stateFile = folder.getChildFile ("state.txt");
    c.downloadFolder = folder.getChildFile ("download");
    // Equal to the update_checked value written below, so to the manager no time has passed since
    // the last check.
    c.now = [] { return (std::int64_t) 1'800'000'000; };
    c.revealInstaller = [] (const juce::File&) { return true; };

    auto* o = new juce::DynamicObject();
    o->setProperty ("v", 1);
    o->setProperty ("typ", "update");
    o->setProperty ("size", (juce::int64) installer.getSize());
    o->setProperty ("version", "2.1.0");
    o->setProperty ("url", "https://127.0.0.1:9/files/Nemra-2.1.0.pkg");
    o->setProperty ("sha512", sha.finishHex());
    o->setProperty ("date", "2026-12-01");
    o->setProperty ("notes", juce::Array<juce::var> { "Two new filters", "Faster wavetable loading" });
    // The temporary var owns the object and deletes it when this statement ends, so it must not be
    // used afterwards.
    const auto token = signer.token (juce::JSON::toString (juce::var (o), true));
    c.stateFile.replaceWithText ("update_checked=1800000000\nupdate_notice=" + token + "\n");

    if (withInstaller)
    {
        c.downloadFolder.createDirectory();
        ::chmod (c.downloadFolder.getFullPathName().toRawUTF8(), 0700);
        // A short-lived manager with the same configuration supplies the installer's path, so the
        // file lands where the real one looks for it.
        const UpdateManager probe (c);
        installerFile = probe.installerFileFor (parseUpdateNotice (token, signer.publicKey, c.siteUrl));
        installerFile.replaceWithData (installer.getData(), installer.getSize());
    }
    manager = std::make_unique<UpdateManager> (c);
}

ManagerWithNotice::~ManagerWithNotice()
{
    // The manager goes before the folder that holds its state and downloads.
    manager.reset();
    folder.deleteRecursively();
}

juce::StringArray messageTexts (juce::Component& root)
{
    juce::StringArray texts;
    // A std::function, because the lambda has to call itself by name to go down the tree.
    std::function<void (juce::Component&)> collect = [&] (juce::Component& c)
    {
        if (auto* field = dynamic_cast<juce::TextEditor*> (&c))
            texts.add (field->getText());
        for (auto* child : c.getChildren())
            collect (*child);
    };
    // Only direct children of the root marked as overlays are searched; a component without the
    // property reads as false.
    for (auto* child : root.getChildren())
        if ((bool) child->getProperties()["nemraOverlay"])
            collect (*child);
    return texts;
}

void withUpdatePanel (bool ready, const std::function<void()>& settle, const std::function<void (NemraEditor&)>& look)
{
    // Declared in this order so that destruction runs editor, processor, manager, and neither of
    // the first two is left with a dangling manager.
    ManagerWithNotice notice (ready);
    NemraProcessor proc;
    proc.updateManager = notice.manager.get();
    NemraEditor editor (proc);
    editor.setSize (1228, 768);
    // Called by hand instead of waiting for the timer, and only after the processor has its
    // manager.
    editor.timerCallback();
    editor.showUpdatePanel();
    settle();
    look (editor);
    // The panel is closed and its animations settled while the editor still exists.
    gui::dismissAll (&editor.getContent());
    settle();
}

} // namespace nemra::test

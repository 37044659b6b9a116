#pragma once

#include "ProcessState.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <map>
#include <memory>

class NemraEditor;
class NemraProcessor;

namespace nemra
{
class UpdateManager;
}

namespace nemra::test
{

/** Points HOME (and the content locations) at a fresh temporary folder marked as holding the
    factory presets, removes the appearance overrides from the environment and installs an X
    error handler that ignores errors; before anything opens a display or reads the user
    folder. Returns the folder. */
juce::File prepareGuiProcess (const char* prefix);

/** Handles everything that earlier steps left pending, until nothing is: the display's events
    (after a round trip to the X server, so a window's mapping and exposure have arrived),
    queued messages (async updates, timer callbacks already due, deletions) and the windows'
    pending repaints. Call it before counting paints or calls, so that a count sees only what
    the step under test causes. Does not wait for timers that are not yet due. */
void drainPending();
/** Dispatches messages, display events and repaints until `done` holds. The time-out is a safety
    net for a condition that never comes (at least 10 s): wait for the condition a test needs
    (a timer fired, a job finished), never for a time. */
bool pumpMessagesUntil (const std::function<bool()>& done, int timeoutMs = 20000);
/** Waits until every timer callback due within `ms` from now has run (a call of its own, due just
    after them, has fired: JUCE runs timers in the order they fall due), then drains. */
bool waitForTimersDue (int ms);
/** Drains what is pending, lets about `ms` milliseconds of messages pass, then drains again.
    Only for code that wants time to pass; a test waits with pumpMessagesUntil or drainPending. */
void pumpMessages (int ms = 20);

/** The 26 palette entries in their order of declaration, as they were when the program
    started (recorded by prepareGuiProcess). */
const std::array<juce::Colour, 26>& paletteAtStartup();
std::array<juce::Colour, 26> currentPalette();

/** Puts the appearance as a fresh load gives it, once what is pending has run: the first
    built-in theme at text scale 1, no user themes and no appearance file. */
void resetAppearance();

/** For a test that changes the appearance (the theme, the palette, the text scale, user themes). */
using CleanAppearance = CleanState<resetAppearance>;

/** A clock for the animator that tests move by hand; installed while it lives, after the
    animations running before it have been run to their end. */
class ManualClock
{
public:
    ManualClock();
    ~ManualClock();
    void advance (double ms) { now += ms; }
    double now = 1000.0;
};

/** Counts host change gestures of a processor's parameters, by registry index. */
class GestureCounter final : private juce::AudioProcessorParameter::Listener
{
public:
    explicit GestureCounter (NemraProcessor& processor);
    ~GestureCounter() override;
    int begins (int registryIndex) const;
    int ends (int registryIndex) const;
    int totalBegins() const;
    int totalEnds() const;

private:
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int parameterIndex, bool starting) override;
    int hostIndexOf (int registryIndex) const;
    NemraProcessor& processor;
    juce::Array<juce::AudioProcessorParameter*> parameters;
    std::map<int, std::pair<int, int>> counts; // host index -> begins, ends
};

/** A top-level window on the (virtual) display holding a component, with mouse events
    synthesised through its peer as a real mouse would send them. */
class DesktopHost
{
public:
    explicit DesktopHost (juce::Component& content, juce::Point<int> topLeft = { 100, 100 });
    ~DesktopHost();

    /** Positions are in `target`'s coordinates. */
    void move (juce::Component& target, juce::Point<float> p, juce::ModifierKeys mods = {});
    void down (juce::Component& target, juce::Point<float> p, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier);
    void drag (juce::Component& target, juce::Point<float> p, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier);
    void up (juce::Component& target, juce::Point<float> p, juce::ModifierKeys mods = {});
    void click (juce::Component& target, juce::Point<float> p, juce::ModifierKeys mods = {});
    /** Two quick left clicks at one place. */
    void doubleClick (juce::Component& target, juce::Point<float> p);
    void wheel (juce::Component& target, juce::Point<float> p, float deltaX, float deltaY);
    bool key (int keyCode, juce::ModifierKeys mods = {});

    juce::Component& content;
    juce::ComponentPeer* peer = nullptr;

private:
    void send (juce::Component& target, juce::Point<float> p, juce::ModifierKeys mods);
    juce::int64 time;
};

/** An update manager for 2.0.0 whose state file holds a notice for 2.1.0 signed with a key
    made here, with or without its verified installer in the download folder (Ready or
    Available). Its addresses are on 127.0.0.1; nothing is fetched. */
struct ManagerWithNotice
{
    explicit ManagerWithNotice (bool withInstaller);
    ~ManagerWithNotice();

    juce::File folder, installerFile;
    std::unique_ptr<nemra::UpdateManager> manager;
};

/** The texts of the message boxes shown over a root (their read-only text fields). */
juce::StringArray messageTexts (juce::Component& root);

/** An editor at 1228 x 768 whose update panel is open for a notice of 2.1.0 that is Available or
    (with its installer) Ready; `look` gets it once `settle` has run the panel's animations out. */
void withUpdatePanel (bool ready, const std::function<void()>& settle, const std::function<void (NemraEditor&)>& look);

} // namespace nemra::test

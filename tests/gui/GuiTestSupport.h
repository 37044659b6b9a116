#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace nemra::test
{

/** Points HOME (and the content locations) at a fresh temporary folder, removes the
    appearance overrides from the environment and installs an X error handler that ignores
    errors; before anything opens a display or reads the user folder. Returns the folder. */
juce::File prepareGuiProcess (const char* prefix);

/** Dispatches queued messages until `done` holds or `timeoutMs` passes (modal loops are off). */
bool pumpMessagesUntil (const std::function<bool()>& done, int timeoutMs = 2000);
/** Dispatches what is queued now, for about `ms` milliseconds. */
void pumpMessages (int ms = 20);

/** The 26 palette entries in their order of declaration, as they were when the program
    started (recorded by prepareGuiProcess). */
const std::array<juce::Colour, 26>& paletteAtStartup();
std::array<juce::Colour, 26> currentPalette();

/** A clock for the animator that tests move by hand; installed while it lives. */
class ManualClock
{
public:
    ManualClock();
    ~ManualClock();
    void advance (double ms) { now += ms; }
    double now = 1000.0;
};

} // namespace nemra::test

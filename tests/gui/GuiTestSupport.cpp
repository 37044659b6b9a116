#include "GuiTestSupport.h"

#include "TestSupport.h"
#include "gui/shell/Animation.h"
#include "gui/shell/Theme.h"
#include "model/ContentLocations.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace juce
{
// The Linux message loop's single step (juce_events); public headers do not declare it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace nemra::test
{

namespace
{

int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

std::array<juce::Colour, 26>& startupPalette()
{
    static std::array<juce::Colour, 26> palette {};
    return palette;
}

} // namespace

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
    startupPalette() = currentPalette();

    auto home = makeTempFolder (prefix);
    if (home != juce::File())
    {
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::unsetenv ("XDG_DOCUMENTS_DIR");
        ::unsetenv ("XDG_CONFIG_HOME");
        ::unsetenv ("XDG_CACHE_HOME");
        ContentLocations::setInstanceDocumentsFolder (home.getChildFile ("Documents"));
    }
    ::unsetenv ("NEMRA_THEME");
    ::unsetenv ("NEMRA_TEXT_SCALE");
    XSetErrorHandler (ignoreXError);
    return home;
}

bool pumpMessagesUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return true;
}

void pumpMessages (int ms)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
    pumpMessagesUntil ([end] { return juce::Time::getMillisecondCounterHiRes() > end; }, ms + 1000);
}

ManualClock::ManualClock()
{
    gui::anim::setClock ([this] { return now; });
}

ManualClock::~ManualClock()
{
    gui::anim::setClock ({});
}

} // namespace nemra::test

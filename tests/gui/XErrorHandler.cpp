// Without a handler of its own, an X error (a window gone before a request reached it) ends the
// process: JUCE installs one only for full GUI applications.
#include <X11/Xlib.h>

namespace nemra::test
{

namespace
{
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

void installIgnoringXErrorHandler()
{
    XSetErrorHandler (ignoreXError);
}

} // namespace nemra::test

// Xlib calls of the host: reading screen pixels and quieting X errors. Kept apart so Xlib's
// macros stay out of JUCE code.
#include "host/EditorWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace nemra::host
{
namespace
{

/** The shift and width of a colour mask, for widening a channel to 8 bits. */
struct Channel
{
    explicit Channel (unsigned long m) : mask (m)
    {
        while (m != 0 && (m & 1) == 0)
        {
            m >>= 1;
            ++shift;
        }
        while ((m & 1) != 0)
        {
            m >>= 1;
            ++bits;
        }
    }
    juce::uint8 of (unsigned long pixel) const
    {
        if (bits == 0)
            return 0;
        const auto v = (pixel & mask) >> shift;
        return (juce::uint8) ((v * 255) / ((1ul << bits) - 1));
    }
    unsigned long mask;
    int shift = 0, bits = 0;
};

int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

// Without a handler of its own, an X error (a window gone before a request reached it) ends the
// process: JUCE installs one only for full GUI applications.
void ignoreXErrors()
{
    XSetErrorHandler (ignoreXError);
}

juce::Image captureScreenArea (juce::Rectangle<int> area, juce::String& error)
{
    if (area.isEmpty())
    {
        error = "nothing to capture";
        return {};
    }
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        error = "no X display (run under xvfb-run -a)";
        return {};
    }
    XSync (display, False);
    const auto root = DefaultRootWindow (display);
    XWindowAttributes rootAttributes {};
    XGetWindowAttributes (display, root, &rootAttributes);
    const auto visible = area.getIntersection ({ 0, 0, rootAttributes.width, rootAttributes.height });
    XImage* pixels = visible.isEmpty() ? nullptr
                                       : XGetImage (display, root, visible.getX(), visible.getY(), (unsigned) visible.getWidth(),
                                                    (unsigned) visible.getHeight(), AllPlanes, ZPixmap);
    if (pixels == nullptr)
    {
        XCloseDisplay (display);
        error = "could not read the screen";
        return {};
    }

    juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
    const Channel red (pixels->red_mask), green (pixels->green_mask), blue (pixels->blue_mask);
    const juce::Image::BitmapData out (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < visible.getHeight(); ++y)
        for (int x = 0; x < visible.getWidth(); ++x)
        {
            const auto p = XGetPixel (pixels, x, y);
            out.setPixelColour (x + visible.getX() - area.getX(), y + visible.getY() - area.getY(),
                                juce::Colour (red.of (p), green.of (p), blue.of (p)));
        }
    XDestroyImage (pixels);
    XCloseDisplay (display);
    return image;
}

} // namespace nemra::host

/*
 * Defines the built-in themes and turns a theme into the shared Palette colours that drawing code
 * reads. buildPalette works in a fixed order: surfaces and texts from the tint, then lines mixed
 * from those, then accent and signal adjusted against the finished panel and display, and last the
 * colours derived from these two. Moving a step up would make it read values left from the
 * previous palette. The contrast helpers are pure functions of their arguments.
 */
#include "gui/shell/Theme.h"

#include <algorithm>
#include <cmath>

namespace nemra::gui::theme
{

std::vector<Theme> builtIns()
{
    auto make = [] (const char* name, float hueDegrees, float saturation, juce::uint32 accent,
                    juce::uint32 signal, bool light, bool highContrast)
    {
        Theme t;
        t.name = name;
        // JUCE takes hue as a fraction, so 259 degrees becomes about 0.719. The fixed brightness
        // has no part in buildPalette, which reads only the tint's hue and saturation.
        t.tint = juce::Colour (hueDegrees / 360.0f, saturation, 0.85f, 1.0f);
        t.accent = juce::Colour (accent);
        t.signal = juce::Colour (signal);
        t.light = light;
        t.highContrast = highContrast;
        t.builtIn = true;
        return t;
    };

    return { make ("Violet night", 259.0f, 0.57f, 0xff9a7aee, 0xff50e3d1, false, false),
             make ("Ink", 226.0f, 0.76f, 0xffa78bfa, 0xff50e3d1, false, false),
             make ("Plum", 280.0f, 0.74f, 0xffb796ff, 0xff5ae6d6, false, false),
             make ("Light", 260.0f, 0.67f, 0xff6d4fd8, 0xff0e9384, true, false),
             make ("High contrast", 260.0f, 0.0f, 0xffc4b0ff, 0xff5ff5e3, false, true) };
}

float luminance (juce::Colour colour)
{
    auto channel = [] (juce::uint8 byte)
    {
        // Each byte is scaled to 0..1 and made linear before weighting; the weights add up to 1,
        // so black gives 0 and white 1.
        const double v = byte / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow ((v + 0.055) / 1.055, 2.4);
    };
    return (float) (0.2126 * channel (colour.getRed()) + 0.7152 * channel (colour.getGreen())
                    + 0.0722 * channel (colour.getBlue()));
}

float contrastRatio (juce::Colour a, juce::Colour b)
{
    const float la = luminance (a), lb = luminance (b);
    // The order of the arguments does not matter. Equal colours give 1, and black with white gives
    // 1.05 / 0.05 = 21.
    return (std::max (la, lb) + 0.05f) / (std::min (la, lb) + 0.05f);
}

juce::Colour reachContrast (juce::Colour colour, juce::Colour against, float ratio)
{
    const float lr = luminance (against);
    // Moves away from the background: darker against a bright one, lighter otherwise.
    const float step = lr > 0.4f ? -0.0125f : 0.0125f;
    // Read once, before the loop: a colour that reaches black or white loses its hue and could not
    // give it back on a later step.
    const float hue = colour.getHue(), saturation = colour.getSaturationHSL();
    float lightness = colour.getLightness();

    // 80 steps of 0.0125 cover the whole lightness range. A colour that already has the ratio
    // returns unchanged; if no step reaches it, the last colour tried is returned.
    for (int i = 0; i < 80; ++i)
    {
        if (contrastRatio (colour, against) >= ratio)
            return colour;
        lightness = juce::jlimit (0.0f, 1.0f, lightness + step);
        colour = juce::Colour::fromHSL (hue, saturation, lightness, 1.0f);
    }
    return colour;
}

namespace
{

struct Surface
{
    // The k values scale the tint's saturation and the l values are lightness, for dark and light
    // themes. High contrast has its own lightness but no k, as its saturation is zero.
    juce::Colour* entry;
    float kDark, lDark, lDarkHc, kLight, lLight, lLightHc;
};

} // namespace

void buildPalette (const Theme& theme)
{
    const bool light = theme.light, hc = theme.highContrast;
    const float hue = theme.tint.getHue();
    const float s = hc ? 0.0f : juce::jlimit (0.0f, 1.0f, theme.tint.getSaturation());

    const Surface surfaces[] = {
        { &Palette::bgDeep, 0.45f, 0.072f, 0.0f, 0.45f, 0.925f, 0.95f },
        { &Palette::bgWindow, 0.45f, 0.094f, 0.0f, 0.45f, 0.955f, 1.0f },
        { &Palette::panel, 0.45f, 0.118f, 0.05f, 0.45f, 0.985f, 1.0f },
        { &Palette::control, 0.45f, 0.17f, 0.13f, 0.45f, 0.935f, 0.905f },
        { &Palette::controlHover, 0.45f, 0.205f, 0.205f, 0.45f, 0.895f, 0.825f },
        { &Palette::display, 0.45f, 0.06f, 0.0f, 0.45f, 0.945f, 0.97f },
        { &Palette::text, 0.855f, 0.94f, 1.0f, 0.54f, 0.12f, 0.0f },
        { &Palette::textDim, 0.315f, 0.7f, 0.9f, 0.27f, 0.36f, 0.15f },
        { &Palette::textFaint, 0.225f, 0.57f, 0.8f, 0.18f, 0.47f, 0.28f },
        { &Palette::valueFill, 0.405f, 0.86f, 1.0f, 0.405f, 0.22f, 0.0f },
        { &Palette::track, 0.225f, 0.22f, 0.22f, 0.225f, 0.8f, 0.8f },
        { &Palette::knobFace, 0.45f, 0.2f, 0.2f, 0.36f, 0.86f, 0.86f },
        { &Palette::knobRim, 0.45f, 0.27f, 0.27f, 0.36f, 0.97f, 0.97f },
    };

    for (const auto& row : surfaces)
    {
        const float k = light ? row.kLight : row.kDark;
        // For a dark theme with tint saturation 0.57, the panel gets about 0.45 * 0.57 = 0.26
        // saturation at lightness 0.118; in high contrast it is a pure grey at 0.05.
        const float l = light ? (hc ? row.lLightHc : row.lLight) : (hc ? row.lDarkHc : row.lDark);
        *row.entry = juce::Colour::fromHSL (hue, k * s, l, 1.0f);
    }

    const float outlineMix = light ? (hc ? 0.6f : 0.13f) : (hc ? 0.45f : 0.08f);
    const float gridMix = light ? (hc ? 0.25f : 0.08f) : (hc ? 0.2f : 0.075f);
    // The mix is the share of the text colour: 0.08 moves the outline 8% of the way from panel to
    // text.
    Palette::outline = Palette::panel.interpolatedWith (Palette::text, outlineMix);
    Palette::gridLine = Palette::display.interpolatedWith (Palette::text, gridMix);

    Palette::bad = juce::Colour (light ? 0xffdc2626 : 0xffe5484d);
    Palette::morph = juce::Colour (light ? 0xff4a72d6 : 0xff7aa2f7);

    // High contrast asks for more; accent is measured on the panel, signal on the display.
    const float target = hc ? 4.5f : 3.0f;
    Palette::accent = reachContrast (theme.accent, Palette::panel, target);
    Palette::signal = reachContrast (theme.signal, Palette::display, target);

    // Built from the adjusted accent, not the theme's, so the hue matches what is shown.
    Palette::accentDim = juce::Colour::fromHSL (Palette::accent.getHue(),
                                                0.6f * Palette::accent.getSaturationHSL(),
                                                light ? 0.88f : 0.27f, 1.0f);
    Palette::signalDim = juce::Colour::fromHSL (Palette::signal.getHue(),
                                                0.6f * Palette::signal.getSaturationHSL(),
                                                light ? 0.86f : 0.25f, 1.0f);

    Palette::modulationDim = Palette::accent.interpolatedWith (Palette::bgWindow, 0.3f);
    // These are copies, so a later change to accent or signal alone would not reach them.
    Palette::highlight = Palette::accent;
    Palette::modulation = Palette::accent;
    Palette::signal2 = Palette::signal;
    Palette::live = Palette::signal;
}

} // namespace nemra::gui::theme

#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace nemra::gui
{

/** The editor's 26 named colours, derived from the current theme by theme::buildPalette.
    Paint code reads the entries at paint time on the message thread and keeps no copies. The
    values below hold until the theme store first loads. */
struct Palette
{
    static inline juce::Colour bgDeep { 0xff0f0f11 };
    static inline juce::Colour bgWindow { 0xff141416 };
    static inline juce::Colour panel { 0xff1a1a1d };
    static inline juce::Colour control { 0xff242428 };
    static inline juce::Colour controlHover { 0xff2e2e33 };
    static inline juce::Colour display { 0xff101012 };
    static inline juce::Colour outline { 0xff2b2b2f };
    static inline juce::Colour gridLine { 0xff212124 };
    static inline juce::Colour text { 0xffededed };
    static inline juce::Colour textDim { 0xffa1a1a6 };
    static inline juce::Colour textFaint { 0xff85858b };
    static inline juce::Colour valueFill { 0xffd8d8dc };
    static inline juce::Colour accent { 0xffa78bfa };
    static inline juce::Colour accentDim { 0xff352e5c };
    static inline juce::Colour signal { 0xff50e3d1 };
    static inline juce::Colour signalDim { 0xff1f6d66 };
    static inline juce::Colour bad { 0xffe5484d };
    static inline juce::Colour highlight { 0xffa78bfa };
    static inline juce::Colour modulation { 0xffa78bfa };
    static inline juce::Colour modulationDim { 0xff7f6cd2 };
    static inline juce::Colour morph { 0xff7aa2f7 };
    static inline juce::Colour signal2 { 0xff50e3d1 };
    static inline juce::Colour live { 0xff50e3d1 };
    static inline juce::Colour track { 0xff3a3a40 };
    static inline juce::Colour knobFace { 0xff36363c };
    static inline juce::Colour knobRim { 0xff45454c };
};

namespace theme
{

/** Three colours and two switches from which the whole palette is derived. */
struct Theme
{
    juce::String name;
    juce::Colour tint { 0xff1c1727 };   // only its hue and saturation are used
    juce::Colour accent { 0xffa78bfa }; // what moves the sound
    juce::Colour signal { 0xff50e3d1 }; // the sound itself
    bool light = false;
    bool highContrast = false;
    bool builtIn = true;
};

/** The five built-in themes; the first, "Violet night", is the default. */
std::vector<Theme> builtIns();

/** Overwrites every palette entry from the theme. Message thread; notifies nobody. */
void buildPalette (const Theme& theme);

/** Relative luminance (0..1) of a colour's red, green and blue bytes. */
float luminance (juce::Colour colour);

/** The colour, or a lighter or darker variant of it, with a contrast of at least `ratio`
    against `against`; gives up after 80 lightness steps of 0.0125. A colour that already
    meets the ratio comes back unchanged. */
juce::Colour reachContrast (juce::Colour colour, juce::Colour against, float ratio);

/** (lighter + 0.05) / (darker + 0.05) of the two colours' luminances. */
float contrastRatio (juce::Colour a, juce::Colour b);

} // namespace theme
} // namespace nemra::gui

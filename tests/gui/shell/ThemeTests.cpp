/*
 * Checks how a theme becomes the shared static palette P, and how contrast between two colours is
 * measured and raised. A theme is taken from the built-in list, sometimes altered, then handed to
 * buildPalette, which overwrites the P entries that the expectations read. Because that palette is
 * global, its content depends on what ran before, so the tests that rebuild it first create a
 * CleanAppearance, and the start values are compared through a snapshot. The luminance and
 * reachContrast tests work on plain colours and need no palette.
 */
#include "GuiTestSupport.h"
#include "gui/shell/Theme.h"

#include <gtest/gtest.h>

#include <cmath>

namespace themeTests
{

using namespace nemra::gui;
using P = nemra::gui::Palette;

namespace
{

// Returns a copy, so a test can change flags or the tint without altering the list. An unknown
// name gives a default Theme and no failure here, so a renamed theme shows up in the caller's
// expectations.
theme::Theme builtIn (const juce::String& name)
{
    for (const auto& t : theme::builtIns())
        if (t.name == name)
            return t;
    return {};
}

// Compares the three colour channels; alpha plays no part.
bool isGrey (juce::Colour c)
{
    return c.getRed() == c.getGreen() && c.getGreen() == c.getBlue();
}

} // namespace

TEST (Theme, PaletteHoldsItsStartValuesUntilTheFirstLoad)
{
    const juce::uint32 expected[26] = { 0xff0f0f11, 0xff141416, 0xff1a1a1d, 0xff242428, 0xff2e2e33, 0xff101012,
                                        0xff2b2b2f, 0xff212124, 0xffededed, 0xffa1a1a6, 0xff85858b, 0xffd8d8dc,
                                        0xffa78bfa, 0xff352e5c, 0xff50e3d1, 0xff1f6d66, 0xffe5484d, 0xffa78bfa,
                                        0xffa78bfa, 0xff7f6cd2, 0xff7aa2f7, 0xff50e3d1, 0xff50e3d1, 0xff3a3a40,
                                        0xff36363c, 0xff45454c };
    // Reads the snapshot and not P, which other tests overwrite through buildPalette. The entries
    // are matched by position, so reordering the palette means reordering the table above.
    const auto& atStart = nemra::test::paletteAtStartup();
    for (size_t i = 0; i < 26; ++i)
        EXPECT_EQ (atStart[i].getARGB(), expected[i]) << "entry " << i;
}

TEST (Theme, BuiltInsInOrder)
{
    const juce::StringArray names { "Violet night", "Ink", "Plum", "Light", "High contrast" };
    const auto themes = theme::builtIns();
    // A wrong count ends the test here, because the loop uses one index for both lists.
    ASSERT_EQ ((int) themes.size(), names.size());
    for (size_t i = 0; i < themes.size(); ++i)
    {
        EXPECT_EQ (themes[i].name, names[(int) i]);
        EXPECT_TRUE (themes[i].builtIn);
    }
    EXPECT_TRUE (builtIn ("Light").light);
    EXPECT_TRUE (builtIn ("High contrast").highContrast);
}

TEST (Theme, EveryThemeKeepsTheLinkedEntriesAndFixedColours)
{
    nemra::test::CleanAppearance appearance;
    auto themes = theme::builtIns();
    // Adds a theme with both flags set, so the light colours and the stricter 4.5 ratio are also
    // checked together.
    auto lightHc = builtIn ("Light");
    lightHc.highContrast = true;
    themes.push_back (lightHc);

    for (const auto& t : themes)
    {
        SCOPED_TRACE (t.name.toStdString());
        theme::buildPalette (t);
        EXPECT_EQ (P::highlight, P::accent);
        EXPECT_EQ (P::modulation, P::accent);
        EXPECT_EQ (P::signal2, P::signal);
        EXPECT_EQ (P::live, P::signal);
        // The dim tone lies 30 % of the way from the accent to the window ground: a channel of 200
        // over a ground of 0 ends near 140.
        EXPECT_EQ (P::modulationDim, P::accent.interpolatedWith (P::bgWindow, 0.3f));
        // These two colours depend on the light flag alone, whatever the theme's tint.
        EXPECT_EQ (P::bad.getARGB(), t.light ? 0xffdc2626u : 0xffe5484du);
        EXPECT_EQ (P::morph.getARGB(), t.light ? 0xff4a72d6u : 0xff7aa2f7u);
        EXPECT_NEAR (P::accentDim.getLightness(), t.light ? 0.88f : 0.27f, 0.01f);

        const float target = t.highContrast ? 4.5f : 3.0f;
        EXPECT_GE (theme::contrastRatio (P::accent, P::panel), target);
        EXPECT_GE (theme::contrastRatio (P::signal, P::display), target);
        for (const auto& c : nemra::test::currentPalette())
            EXPECT_TRUE (c.isOpaque());
    }
}

TEST (Theme, HighContrastIsGreyWithBlackGroundsAndWhiteText)
{
    nemra::test::CleanAppearance appearance;
    auto colourful = builtIn ("High contrast");
    colourful.tint = juce::Colour (0xffff2060); // a saturated tint changes nothing here

    for (const auto& t : { builtIn ("High contrast"), colourful })
    {
        theme::buildPalette (t);
        for (auto c : { P::bgDeep, P::bgWindow, P::display })
            EXPECT_EQ (c.getARGB(), 0xff000000u);
        for (auto c : { P::text, P::valueFill })
            EXPECT_EQ (c.getARGB(), 0xffffffffu);
        for (auto c : { P::bgDeep, P::bgWindow, P::panel, P::control, P::controlHover, P::display, P::outline,
                        P::gridLine, P::text, P::textDim, P::textFaint, P::valueFill, P::track, P::knobFace, P::knobRim })
            EXPECT_TRUE (isGrey (c)) << c.toDisplayString (true);
        // Accent and signal are missing from the grey list above: they may carry a hue as long as
        // they stand out from their grounds.
        EXPECT_GE (theme::contrastRatio (P::accent, P::panel), 4.5f);
        EXPECT_GE (theme::contrastRatio (P::signal, P::display), 4.5f);
    }

    // With the light flag the same rule turns round: white grounds and black text.
    auto lightHc = builtIn ("Light");
    lightHc.highContrast = true;
    theme::buildPalette (lightHc);
    EXPECT_EQ (P::panel.getARGB(), 0xffffffffu);
    EXPECT_EQ (P::bgWindow.getARGB(), 0xffffffffu);
    EXPECT_EQ (P::text.getARGB(), 0xff000000u);
    EXPECT_TRUE (isGrey (P::control));
}

TEST (Theme, Luminance)
{
    EXPECT_FLOAT_EQ (theme::luminance (juce::Colours::white), 1.0f);
    EXPECT_FLOAT_EQ (theme::luminance (juce::Colours::black), 0.0f);
    // (1 + 0.05) / (0 + 0.05) = 21, the highest ratio two colours can have.
    EXPECT_NEAR (theme::contrastRatio (juce::Colours::white, juce::Colours::black), 21.0f, 1e-4f);
}

TEST (Theme, ReachContrastStopsAtTheFirstStepThatMeetsTheRatio)
{
    struct Case
    {
        juce::uint32 colour, against;
        float ratio;
    };
    const Case cases[] = {
        { 0xffa78bfa, 0xff1a1a1d, 3.0f },  // already enough: unchanged
        { 0xff352e5c, 0xff1a1a1d, 3.0f },  // dark on dark: lightens
        { 0xff50e3d1, 0xfff5f5fa, 3.0f },  // bright on light: darkens
        { 0xff6d4fd8, 0xff000000, 4.5f },
        { 0xff808080, 0xff666666, 4.5f },  // reference luminance below 0.4: lightens
    };

    for (const auto& c : cases)
    {
        const juce::Colour colour (c.colour), against (c.against);
        const auto result = theme::reachContrast (colour, against, c.ratio);
        EXPECT_GE (theme::contrastRatio (result, against), c.ratio);
        // Such a colour has moved by no step, so the step count below would be 0 and fail its
        // lower bound.
        if (theme::contrastRatio (colour, against) >= c.ratio)
        {
            EXPECT_EQ (result.getARGB(), colour.getARGB());
            continue;
        }
        // The direction follows the reference colour, not the colour being moved: a bright
        // reference makes the search darken.
        const float step = theme::luminance (against) > 0.4f ? -0.0125f : 0.0125f;
        // Recovers the number of steps from the lightness. Rounding is needed because the result
        // has 8-bit channels; one channel level is about 0.004, less than half a step (0.00625),
        // so the nearest whole number is the right one.
        const int steps = (int) std::lround ((result.getLightness() - colour.getLightness()) / step);
        EXPECT_GE (steps, 1);
        EXPECT_LE (steps, 80);
        const auto previous = juce::Colour::fromHSL (colour.getHue(), colour.getSaturationHSL(),
                                                     colour.getLightness() + (float) (steps - 1) * step, 1.0f);
        // After a single step the previous colour is the start colour, already known to miss the
        // ratio.
        if (steps > 1)
        {
            EXPECT_LT (theme::contrastRatio (previous, against), c.ratio);
        }
    }
}

TEST (Theme, ReachContrastGivesUpAfterEightySteps)
{
    const juce::Colour mid (0xff8040c0);
    // Darkening against white runs into lightness 0 and cannot reach 30.
    const auto darkest = theme::reachContrast (mid, juce::Colours::white, 30.0f);
    // The start lightness of about 0.502 is used up after 41 steps, so the remaining ones must
    // hold at 0.
    EXPECT_EQ (darkest.getARGB(), juce::Colour::fromHSL (mid.getHue(), mid.getSaturationHSL(), 0.0f, 1.0f).getARGB());

    // Against black the search lightens; 80 steps of 0.0125 reach at most +1.0.
    const juce::Colour dark (0xff101010);
    const auto lightest = theme::reachContrast (dark, juce::Colours::black, 30.0f);
    // From about 0.063 the search arrives at 1 after 75 steps and must stay there.
    EXPECT_EQ (lightest.getARGB(), juce::Colour::fromHSL (dark.getHue(), dark.getSaturationHSL(), 1.0f, 1.0f).getARGB());
}

} // namespace themeTests

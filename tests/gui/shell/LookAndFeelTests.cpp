/*
 * Checks text helpers, fonts, theme colours and drawing against exact results. The drawing tests
 * render into a transparent image and read single pixels, so their coordinates are worked out from
 * the same geometry the drawing uses. Theme and text scale are shared by the whole process, and
 * the tests that change them hold a CleanAppearance for their duration.
 */
#include "GuiTestSupport.h"
#include "gui/shell/LookAndFeel.h"
#include "gui/shell/ThemeStore.h"

#include <gtest/gtest.h>

namespace lookAndFeelTests
{

using namespace nemra::gui;
using P = nemra::gui::Palette;

namespace
{

// Draws without a window. The image starts fully transparent, so an alpha of 0 in the result means
// that nothing was painted at that pixel.
juce::Image paint (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, false);
    return image;
}

} // namespace

TEST (LookAndFeel, SentenceCase)
{
    // Letters after the first become lower case, except in short forms such as LFO, FX and ENV2
    // and in a lone letter such as the A of "OSC A". Text already in mixed case and empty text
    // come back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        { "FILTER 1 CUTOFF", "Filter 1 cutoff" },
        { "LFO RATE", "LFO rate" },
        { "OSC A PITCH", "Osc A pitch" },
        { "Osc A", "Osc A" },
        { "ENV2 ATTACK", "ENV2 attack" },
        { "FX MIX (WET)", "FX mix (wet)" },
        { "MACRO-3 AMOUNT", "Macro-3 amount" },
        { "", "" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ (sentenceCase (in), juce::String (out)) << in;
}

TEST (LookAndFeel, FontsUseTheFacesAtTheScaledHeights)
{
    nemra::test::CleanAppearance appearance;
    NemraLookAndFeel lnf;
    ASSERT_TRUE (NemraLookAndFeel::hasEmbeddedFaces());

    // Weights outside the range are clamped: 0 gives the same face as 1, and 9 the same as 3.
    const std::pair<int, const char*> weights[] = { { 0, "Regular" }, { 1, "Regular" }, { 2, "Medium" },
                                                    { 3, "SemiBold" }, { 9, "SemiBold" } };
    for (const auto& [weight, style] : weights)
    {
        const auto font = themeFont (14.0f, weight);
        EXPECT_EQ (font.getTypefaceName(), "Barlow");
        EXPECT_EQ (font.getTypefaceStyle(), juce::String (style)) << weight;
    }

    theme::setTextScale (1.5f);
    // 18.75 is 12.5 x 1.5, not 9 x 1.5 = 13.5: a small size is raised to 12.5 before scaling. 14
    // is above that floor and scales directly to 21.
    EXPECT_FLOAT_EQ (themeFont (9.0f).getHeight(), 18.75f);
    EXPECT_FLOAT_EQ (themeFont (14.0f, kMedium).getHeight(), 21.0f);

    juce::Label label;
    label.setSize (100, 40);
    juce::ComboBox box;
    box.setSize (100, 40);
    juce::TextButton button;
    EXPECT_FLOAT_EQ (lnf.getLabelFont (label).getHeight(), 20.25f);
    EXPECT_FLOAT_EQ (lnf.getComboBoxFont (box).getHeight(), 20.25f);
    // A button only 10 high still gets 12.5 x 1.5 = 18.75; its text does not shrink with it.
    EXPECT_FLOAT_EQ (lnf.getTextButtonFont (button, 10).getHeight(), 18.75f);
    EXPECT_EQ (lnf.getTextButtonFont (button, 30).getTypefaceStyle(), "Medium");
}

TEST (LookAndFeel, NumberFontHasTabularDigits)
{
    NemraLookAndFeel lnf;
    const auto plain = themeFont (20.0f);
    // Shows that the digits of the plain font differ in width. Without this, the equal widths
    // below would prove nothing about the number font.
    EXPECT_LT (plain.getStringWidthFloat ("1"), plain.getStringWidthFloat ("0")); // proportional source

    for (int weight : { 1, 2, 3 })
    {
        const auto numbers = themeNumberFont (20.0f, weight);
        const float zero = numbers.getStringWidthFloat ("0");
        for (const char* digits : { "1", "2", "3", "4", "5", "6", "7", "8", "9" })
            EXPECT_FLOAT_EQ (numbers.getStringWidthFloat (digits), zero) << digits;
        // Both strings have a sign, a point and three digits, so changing readouts of the same
        // shape keep their width.
        EXPECT_FLOAT_EQ (numbers.getStringWidthFloat ("-12.5"), numbers.getStringWidthFloat ("-98.0"));
        EXPECT_GT (numbers.getStringWidthFloat ("Hz"), 0.0f);
    }
}

TEST (LookAndFeel, ThemeColoursFollowTheTheme)
{
    nemra::test::CleanAppearance appearance;
    NemraLookAndFeel lnf;
    for (const auto& name : { "Light", "High contrast" })
    {
        for (const auto& t : theme::builtIns())
            if (t.name == name)
                theme::select (t);
        // Has to follow the selection, because the look-and-feel keeps its own copies of the
        // colours. Running two themes through one object shows that the second replaces the first.
        lnf.applyThemeColours();
        const auto table = NemraLookAndFeel::themeColourTable();
        EXPECT_EQ ((int) table.size(), 42);
        for (const auto& [id, colour] : table)
            EXPECT_EQ (lnf.findColour (id), colour) << std::hex << id;

        // The loop above only proves that the table was applied. These compare a few entries with
        // the palette itself, which would reveal a wrong entry in the table.
        EXPECT_EQ (lnf.findColour (juce::PopupMenu::backgroundColourId), P::panel);
        EXPECT_EQ (lnf.findColour (juce::TextEditor::focusedOutlineColourId), P::textFaint);
        EXPECT_EQ (lnf.findColour (juce::Slider::textBoxOutlineColourId), juce::Colours::transparentBlack);
    }
}

TEST (LookAndFeel, DisabledPrimaryButtonIsDrawnAtFortyPercent)
{
    NemraLookAndFeel lnf;
    juce::TextButton button;
    button.setLookAndFeel (&lnf);
    button.setSize (80, 30);
    button.getProperties().set ("primary", true);
    button.setEnabled (false);

    const auto image = paint (button);
    const auto pixel = image.getPixelAt (10, 15);
    // The background is transparent, so the pixel's alpha is the button's opacity. Colours get a
    // tolerance of 2 because the image stores them multiplied by alpha, which costs precision at
    // 40 percent.
    EXPECT_NEAR (pixel.getFloatAlpha(), 0.4f, 0.01f);
    EXPECT_NEAR (pixel.getRed(), P::accent.getRed(), 2);
    EXPECT_NEAR (pixel.getBlue(), P::accent.getBlue(), 2);

    button.setEnabled (true);
    button.getProperties().remove ("primary");
    EXPECT_EQ (paint (button).getPixelAt (10, 15), P::control);
    // JUCE expects no component to be using a look-and-feel when it is deleted, so the button lets
    // go of it first.
    button.setLookAndFeel (nullptr);
}

TEST (LookAndFeel, GridLinesSitOnRoundedPixelColumns)
{
    juce::Image image (juce::Image::ARGB, 110, 60, true);
    {
        juce::Graphics g (image);
        drawGrid (g, { 10.0f, 10.0f, 90.0f, 40.0f }, 4, 2, 0.0f);
    }
    // columns at 10 + i * 22.5 rounded: 33 (32.5 away from zero), 55, 78 (77.5); row at 30
    for (int x : { 33, 55, 78 })
    {
        EXPECT_EQ (image.getPixelAt (x, 20), P::gridLine) << x;
        // The next column must be plain background: a line drawn at 32.5 without rounding would be
        // smeared over two columns.
        EXPECT_EQ (image.getPixelAt (x + 1, 20), P::display) << x;
    }
    EXPECT_EQ (image.getPixelAt (20, 30), P::gridLine);
    EXPECT_EQ (image.getPixelAt (20, 29), P::display);
    EXPECT_EQ (image.getPixelAt (5, 20).getAlpha(), 0);
}

TEST (LookAndFeel, SmallKnobsHaveNoTicksAndEqualModBoundsNoRing)
{
    NemraLookAndFeel lnf;
    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    knob.setLookAndFeel (&lnf);
    knob.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);

    // Large knob (radius 38): the tick at twelve o'clock lies between radius 0.46f and 0.495f.
    knob.setSize (80, 80);
    // The minimum turns the pointer to the lower left, away from the tick examined at twelve
    // o'clock.
    knob.setValue (0.0);
    const float f = 76.0f;
    // 40 - 0.478 x 76 is about 3.67, so row 3 is read, near the middle of the tick's length.
    const int tickY = (int) (40.0f - 0.478f * f);
    const auto tick = paint (knob).getPixelAt (40, tickY);
    EXPECT_GT (tick.getAlpha(), 100);
    EXPECT_NEAR (tick.getRed(), P::track.getRed(), 2);
    EXPECT_NEAR (tick.getGreen(), P::track.getGreen(), 2);

    // modHi equal to modLo: no ring and no live dot; a real span shows the dot on the ring.
    const float u = 0.4f * f, v = std::min (0.1f * f, 1.8f + 0.015f * f);
    // With f at 76, u is 30.4 and v is 2.94, which puts the ring at 30.4 + 1.47 + 2.2 = 34.07,
    // below the limit of 39.
    const float ring = std::min (0.5f * f + 1.0f, u + v * 0.5f + 2.2f);
    // The live value 0.35 lies that far along a sweep of 1.5 pi starting at 1.25 pi, clockwise
    // from the top. The dot's centre comes out at pixel (18, 14).
    const float dotAngle = juce::MathConstants<float>::pi * (1.25f + 0.35f * 1.5f);
    const int dotX = (int) std::round (40.0f + ring * std::sin (dotAngle));
    const int dotY = (int) std::round (40.0f - ring * std::cos (dotAngle));
    knob.getProperties().set ("modLo", 0.2);
    knob.getProperties().set ("modHi", 0.2);
    knob.getProperties().set ("modLive", 0.35);
    EXPECT_EQ (paint (knob).getPixelAt (dotX, dotY).getAlpha(), 0);
    knob.getProperties().set ("modHi", 0.5);
    EXPECT_EQ (paint (knob).getPixelAt (dotX, dotY), P::modulation.interpolatedWith (P::text, 0.2592593f));
    knob.getProperties().set ("modFocus", 2); // another source hovered: no dot
    EXPECT_NE (paint (knob).getPixelAt (dotX, dotY), P::modulation.interpolatedWith (P::text, 0.2592593f));

    // Small knob (radius 28): nothing at the tick radius.
    for (const char* name : { "modLo", "modHi", "modLive", "modFocus" })
        knob.getProperties().remove (name);
    // The modulation properties are gone by now, so a ring cannot colour the pixel. Row 2 is read,
    // from 30 - 0.49 x 56 = 2.56.
    knob.setSize (60, 60);
    const float small = 56.0f;
    EXPECT_LT (paint (knob).getPixelAt (30, (int) (30.0f - 0.49f * small)).getAlpha(), 8);
    knob.setLookAndFeel (nullptr);
}

} // namespace lookAndFeelTests

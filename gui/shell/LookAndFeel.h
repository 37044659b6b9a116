#pragma once

#include "gui/shell/Theme.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <utility>
#include <vector>

namespace nemra::gui
{

/** The framework widgets in the editor's look: colours from the palette, text in the Barlow
    faces multiplied by the text scale, hover, press and on states animated through component
    properties. The editor owns one and installs it on its whole tree. Message thread only. */
class NemraLookAndFeel : public juce::LookAndFeel_V4
{
public:
    NemraLookAndFeel();
    ~NemraLookAndFeel() override;

    /** Copies palette entries into the framework colour ids of `themeColourTable`. */
    void applyThemeColours();
    /** The framework colour ids the look-and-feel sets, each with its colour from the palette now. */
    static std::vector<std::pair<int, juce::Colour>> themeColourTable();

    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                        int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;

    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    juce::Font getPopupMenuFont() override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    void drawComboBoxTextWhenNothingSelected (juce::Graphics&, juce::ComboBox&, juce::Label&) override;

    juce::Font getLabelFont (juce::Label&) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    int getTabButtonBestWidth (juce::TabBarButton&, int tabDepth) override;
    void drawTabButton (juce::TabBarButton&, juce::Graphics&, bool isMouseOver, bool isMouseDown) override;

    void drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics&, const juce::Path&, juce::Image&) override;

    /** Whether the embedded faces are loaded (while any look-and-feel lives). */
    static bool hasEmbeddedFaces();

    /** Where `drawButtonText` puts a text button's text, and the font and area of a toggle
        button's text (`drawToggleButton`); the text-fit check measures with the same. */
    static juce::Rectangle<int> textButtonTextArea (const juce::Button&);
    static juce::Font toggleButtonFont();
    static juce::Rectangle<int> toggleButtonTextArea (const juce::Button&);
    /** A combo box's label, and the text it shows in the label's place while nothing is
        selected (empty when it shows none). */
    static juce::Label* comboLabel (const juce::ComboBox&);
    static juce::String comboPlaceholder (const juce::ComboBox&);
};

/** Font weights: 0 and 1 Regular, 2 Medium, 3 and above SemiBold. */
enum FontWeight
{
    kRegular = 1,
    kMedium = 2,
    kSemiBold = 3
};

/** A font of the face for the weight at text scale x max(size, 12.5) pixels; without the
    embedded faces the default font at that height, bold above weight 1. */
juce::Font makeThemeFont (float size, int weight);
juce::Font themeFont (float size, int weight = kRegular);
/** Like themeFont, with the ten digits on one advance (for numbers that change). */
juce::Font themeNumberFont (float size, int weight = kRegular);

/** Captions of all-capital texts become sentence case; acronyms, one-letter words and words
    with digits stay. Text with any lower-case letter is returned unchanged. */
juce::String sentenceCase (const juce::String& text);

void drawCaption (juce::Graphics&, juce::Rectangle<int> area, const juce::String& text, juce::Justification);
void drawSectionTitle (juce::Graphics&, juce::Rectangle<int> area, const juce::String& text);
/** direction: 0 left, 1 right, 2 up, 3 down. */
void drawChevron (juce::Graphics&, juce::Rectangle<float> r, juce::Colour colour, int direction, float thickness);
void drawMenuIcon (juce::Graphics&, juce::Rectangle<float> r, juce::Colour colour);
void drawPanel (juce::Graphics&, juce::Rectangle<float> r, float corner);
void drawHighlightPanel (juce::Graphics&, juce::Rectangle<float> r, float corner, float amount);
void drawPowerIcon (juce::Graphics&, juce::Rectangle<float> r, juce::Colour colour, float thickness);
void drawLogoMark (juce::Graphics&, juce::Rectangle<float> r, juce::Colour a, juce::Colour b);
void drawGrid (juce::Graphics&, juce::Rectangle<float> r, int columns, int rows, float corner);

} // namespace nemra::gui

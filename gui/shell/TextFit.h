#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace nemra::gui
{

/** One text a component draws: the text as it is drawn (sentence case applied), its font and
    the area it is drawn in, in the component's coordinates. A text of one line fits when it
    needs no more than the area's width at full width and no more than the area's height; a
    text that wraps (`maxLines` above 1) fits when its words fit the width and its lines the
    area's height. A mark is not text: something drawn (a flag, a handle) that no text may
    cover; it is never measured itself. */
struct DrawnText
{
    juce::String text;
    juce::Font font { 12.5f };
    juce::Rectangle<int> area;
    juce::Justification justification { juce::Justification::centred };
    int maxLines = 1;
    const char* role = "text";
    bool mark = false;
    /** Shown instead of another text of the component (a value while hovered): measured, but
        not checked for overlap with the component's other texts. */
    bool alternative = false;
    /** Drawn ending in an ellipsis when too long, with the full text in the component's tooltip
        (only where nothing else fits). */
    bool elides = false;
    /** The colour it is drawn in; transparent: the colour the graphics context holds. */
    juce::Colour colour {};
};

/** A component that draws texts of its own in `paint` lists them here, computed as paint
    computes them (the fit test and paint share the same areas and fonts). */
class TextSource
{
public:
    virtual ~TextSource() = default;
    virtual void listTexts (std::vector<DrawnText>& out) const = 0;
};

/** A tooltip client for a TextSource: under the mouse it shows, besides the tooltip set with
    setTooltip, the whole of each listed text there that ends in an ellipsis. */
class TextTooltipClient : public juce::SettableTooltipClient
{
public:
    juce::String getTooltip() override;
    /** The tooltip with the pointer at a point of the component. */
    juce::String tooltipAt (juce::Point<int> position) const;
};

/** The width of a text on one line in a font, in pixels. */
float textWidth (const juce::Font& font, const juce::String& text);

/** The least whole line height that holds a line of the font. */
int lineHeightFor (const juce::Font& font);

/** A line of at least `minimum` pixels that holds the font: the label and value lines of the
    captioned controls keep their designed height and grow with the text scale beyond it. */
int textLineHeight (const juce::Font& font, int minimum);

/** The lines a text wraps onto at a width, word by word (a word wider than the width is a line
    of its own); line breaks in the text are kept. */
juce::StringArray wrapLines (const juce::Font& font, const juce::String& text, float width);
int wrappedLineCount (const juce::Font& font, const juce::String& text, float width);

/** The width the widest word (or, on one line, the whole text) needs, and the height its lines need. */
juce::Point<float> textNeed (const DrawnText& text);

/** Whether a text fits its area as described by DrawnText (one pixel of rounding allowed). */
bool textFits (const DrawnText& text);

/** Where the text sits: as wide as it is (at most the area's width), as high as its lines (also
    beyond the area when they do not fit), placed by the justification. */
juce::Rectangle<float> textBox (const DrawnText& text);

/** The first candidate that fits on one line in the width; the last one when none does. */
juce::String firstFitting (const juce::Font& font, const juce::StringArray& candidates, float width);

/** Draws a text as DrawnText describes it: on one line, or wrapped onto at most maxLines lines
    as a block placed by the justification. A line wider than the area ends in an ellipsis; text
    is never squeezed. */
void drawFitted (juce::Graphics& g, const DrawnText& text);

/** drawFitted for each text, in its colour. */
void drawTexts (juce::Graphics& g, const std::vector<DrawnText>& texts);

/** The text `drawCaption` draws (the caption style: Regular 12.5, sentence case, textFaint). */
DrawnText captionText (juce::Rectangle<int> area, const juce::String& text, juce::Justification justification);
/** The text `drawSectionTitle` draws (Medium 14.5, sentence case, centred left). */
DrawnText sectionTitleText (juce::Rectangle<int> area, const juce::String& text);

/** A label's text as the look-and-feel draws it: its font and border, as many lines as its
    height holds. */
DrawnText labelText (juce::Label& label);

/** The texts a component itself draws: labels, text buttons and toggle buttons through the
    look-and-feel's fonts and text areas, and the list of a TextSource. */
void textsOf (juce::Component& component, std::vector<DrawnText>& out);

} // namespace nemra::gui

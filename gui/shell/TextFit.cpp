/*
 * Measures, wraps and draws the texts that components describe as DrawnText records. wrapLines is
 * the base: drawFitted draws its lines, while textNeed counts them for textFits and textBox, so
 * drawing and measuring break lines alike. Records come from listTexts, from the caption, title
 * and label builders, or from textsOf, which reads JUCE's stock widgets through the look-and-feel.
 * Tooltips use the same fit test to find texts cut short under the pointer.
 */
#include "gui/shell/TextFit.h"

#include "gui/shell/LookAndFeel.h"
#include "gui/shell/Theme.h"

#include <cmath>

namespace nemra::gui
{

juce::String TextTooltipClient::getTooltip()
{
    const auto* component = dynamic_cast<const juce::Component*> (this);
    return tooltipAt (component != nullptr ? component->getMouseXYRelative() : juce::Point<int> (-1, -1));
}

juce::String TextTooltipClient::tooltipAt (juce::Point<int> position) const
{
    juce::StringArray lines;
    if (const auto* source = dynamic_cast<const TextSource*> (this))
    {
        std::vector<DrawnText> texts;
        source->listTexts (texts);
        // A text is shown only if it may elide, lies under the point and fails textFits; the same
        // text listed twice gives one line.
        for (const auto& t : texts)
            if (t.elides && t.area.contains (position) && ! textFits (t))
                lines.addIfNotAlreadyThere (t.text);
    }
    // The qualified call skips the override above, which would come back here and recurse without
    // end. The const_cast is needed because getTooltip is not const.
    const auto own = const_cast<TextTooltipClient*> (this)->juce::SettableTooltipClient::getTooltip();
    if (own.isNotEmpty())
        lines.add (own);
    return lines.joinIntoString ("\n");
}

float textWidth (const juce::Font& font, const juce::String& text)
{
    return font.getStringWidthFloat (text.trim());
}

int lineHeightFor (const juce::Font& font)
{
    // The 0.01 absorbs float noise: a height of 15.005 gives 15, not 16, while 15.2 still gives
    // 16.
    return (int) std::ceil (font.getHeight() - 0.01f);
}

int textLineHeight (const juce::Font& font, int minimum)
{
    return std::max (minimum, lineHeightFor (font));
}

juce::StringArray wrapLines (const juce::Font& font, const juce::String& text, float width)
{
    juce::StringArray lines;
    for (const auto& paragraph : juce::StringArray::fromLines (text))
    {
        // Dropping empty tokens collapses runs of spaces. A blank paragraph has no words left but
        // still adds one empty line below, which keeps blank lines in the text.
        juce::StringArray words;
        words.addTokens (paragraph, " ", {});
        words.removeEmptyStrings();
        juce::String line;
        for (const auto& word : words)
        {
            const auto candidate = line.isEmpty() ? word : line + " " + word;
            // The first word of a line is taken whatever its width; without that check a too-wide
            // word would put an empty line before itself.
            if (line.isNotEmpty() && textWidth (font, candidate) > width + 0.5f)
            {
                lines.add (line);
                line = word;
            }
            else
                line = candidate;
        }
        lines.add (line);
    }
    // fromLines gives nothing for an empty text; callers still get at least one line.
    if (lines.isEmpty())
        lines.add ({});
    return lines;
}

int wrappedLineCount (const juce::Font& font, const juce::String& text, float width)
{
    return wrapLines (font, text, width).size();
}

void drawFitted (juce::Graphics& g, const DrawnText& t)
{
    g.setFont (t.font);
    if (t.maxLines <= 1 && ! t.text.containsAnyOf ("\r\n"))
    {
        g.drawText (t.text, t.area, t.justification, true);
        return;
    }
    auto lines = wrapLines (t.font, t.text, (float) t.area.getWidth());
    const int maxLines = std::max (1, t.maxLines);
    if (lines.size() > maxLines)
    {
        juce::StringArray rest;
        for (int i = maxLines - 1; i < lines.size(); ++i)
            rest.add (lines[i]);
        lines.removeRange (maxLines - 1, lines.size());
        lines.add (rest.joinIntoString (" "));
    }
    const float lineH = t.font.getHeight();
    const float blockH = lineH * (float) lines.size();
    const auto area = t.area.toFloat();
    float y = area.getY();
    // Three lines of height 15 make a block of 45; centred in an area from 0 to 60 it starts at
    // 7.5. Top placement is the fallback.
    if (t.justification.testFlags (juce::Justification::verticallyCentred))
        y = area.getCentreY() - blockH * 0.5f;
    else if (t.justification.testFlags (juce::Justification::bottom))
        y = area.getBottom() - blockH;
    // The vertical placement is already in y, so each line is only centred within its own strip.
    const auto horizontal = juce::Justification (t.justification.getOnlyHorizontalFlags() | juce::Justification::verticallyCentred);
    for (int i = 0; i < lines.size(); ++i)
        g.drawText (lines[i], juce::Rectangle<float> (area.getX(), y + lineH * (float) i, area.getWidth(), lineH), horizontal, true);
}

void drawTexts (juce::Graphics& g, const std::vector<DrawnText>& texts)
{
    for (const auto& t : texts)
    {
        if (t.mark)
            continue;
        // A transparent colour leaves the context as it is, so such a text takes the colour of the
        // last coloured text before it in the list, if there is one.
        if (! t.colour.isTransparent())
            g.setColour (t.colour);
        drawFitted (g, t);
    }
}

juce::Point<float> textNeed (const DrawnText& t)
{
    const float lineH = t.font.getHeight();
    if (t.maxLines <= 1 && ! t.text.containsAnyOf ("\r\n"))
        return { textWidth (t.font, t.text), lineH };

    // Wrapping can't break a word, so the widest word sets the least width. A text limited to one
    // line that contains line breaks needs its widest whole paragraph instead. The height depends
    // on the area's width, through the line count.
    float widest = 0.0f;
    for (const auto& paragraph : juce::StringArray::fromLines (t.text))
    {
        juce::StringArray words;
        words.addTokens (paragraph, " ", {});
        for (const auto& word : words)
            widest = std::max (widest, textWidth (t.font, word));
        if (t.maxLines <= 1)
            widest = std::max (widest, textWidth (t.font, paragraph));
    }
    const int lines = wrappedLineCount (t.font, t.text, (float) t.area.getWidth());
    return { widest, lineH * (float) lines };
}

bool textFits (const DrawnText& t)
{
    if (t.mark || t.text.trim().isEmpty())
        return true;
    const auto need = textNeed (t);
    if (need.x > (float) t.area.getWidth() + 1.0f)
        return false;
    if (need.y > (float) t.area.getHeight() + 1.0f)
        return false;
    // The area may be tall enough for more lines than maxLines allows; drawFitted would then fold
    // and cut the text, so it does not count as fitting.
    if (t.maxLines > 1)
        return wrappedLineCount (t.font, t.text, (float) t.area.getWidth()) <= t.maxLines;
    return true;
}

juce::Rectangle<float> textBox (const DrawnText& t)
{
    const auto area = t.area.toFloat();
    if (t.mark)
        return area;
    const auto need = textNeed (t);
    float w = need.x;
    // textNeed gives only the widest word here, too narrow for a box around the lines. The widest
    // paragraph is used and capped at the area below: 240 in an area of 100 gives 100, while 60
    // stays 60.
    if (t.maxLines > 1 || t.text.containsAnyOf ("\r\n"))
    {
        // Wrapped: the widest line, at most the area's width.
        float widest = 0.0f;
        for (const auto& paragraph : juce::StringArray::fromLines (t.text))
            widest = std::max (widest, textWidth (t.font, paragraph));
        w = widest;
    }
    w = std::min (w, area.getWidth());
    const float h = need.y;
    float x = area.getX(), y = area.getY();
    const auto j = t.justification;
    if (j.testFlags (juce::Justification::horizontallyCentred))
        x = area.getCentreX() - w * 0.5f;
    else if (j.testFlags (juce::Justification::right))
        x = area.getRight() - w;
    if (j.testFlags (juce::Justification::verticallyCentred))
        y = area.getCentreY() - h * 0.5f;
    else if (j.testFlags (juce::Justification::bottom))
        y = area.getBottom() - h;
    return { x, y, w, h };
}

juce::String firstFitting (const juce::Font& font, const juce::StringArray& candidates, float width)
{
    // Order decides, not width: candidates should run from the preferred text to the last resort.
    for (const auto& c : candidates)
        if (textWidth (font, c) <= width + 0.5f)
            return c;
    return candidates.isEmpty() ? juce::String() : candidates[candidates.size() - 1];
}

DrawnText captionText (juce::Rectangle<int> area, const juce::String& text, juce::Justification justification)
{
    // Initialised by position, so the order of DrawnText's members matters here. Sentence case is
    // applied now so that the measured text is the drawn one.
    DrawnText t { sentenceCase (text), themeFont (12.5f), area, justification, 1, "caption" };
    t.colour = Palette::textFaint;
    return t;
}

DrawnText sectionTitleText (juce::Rectangle<int> area, const juce::String& text)
{
    DrawnText t { sentenceCase (text.trim()), themeFont (14.5f, kMedium), area, juce::Justification::centredLeft, 1, "title" };
    t.colour = Palette::text;
    return t;
}

DrawnText labelText (juce::Label& label)
{
    auto& lnf = label.getLookAndFeel();
    DrawnText t;
    t.text = label.getText();
    t.font = lnf.getLabelFont (label);
    t.area = lnf.getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
    t.justification = label.getJustificationType();
    // Only whole lines count: a height of 40 with a 15-pixel font gives 2. A label lower than its
    // font still gets 1.
    t.maxLines = std::max (1, (int) ((float) t.area.getHeight() / t.font.getHeight()));
    t.role = "label";
    return t;
}

void textsOf (juce::Component& component, std::vector<DrawnText>& out)
{
    if (auto* source = dynamic_cast<TextSource*> (&component))
        source->listTexts (out);

    auto& lnf = component.getLookAndFeel();
    if (auto* label = dynamic_cast<juce::Label*> (&component))
    {
        // While a label is edited its text is left out, and the return still keeps it from the
        // checks below.
        if (! label->isBeingEdited())
            out.push_back (labelText (*label));
        return;
    }
    if (auto* box = dynamic_cast<juce::ComboBox*> (&component))
    {
        const auto placeholder = NemraLookAndFeel::comboPlaceholder (*box);
        // Only the placeholder is listed for a combo box. Its area starts from the label's
        // getBounds, in the coordinates of the label's parent, where labelText uses the label's
        // own.
        if (auto* label = NemraLookAndFeel::comboLabel (*box); label != nullptr && placeholder.isNotEmpty())
            out.push_back ({ placeholder, lnf.getLabelFont (*label), lnf.getLabelBorderSize (*label).subtractedFrom (label->getBounds()),
                             label->getJustificationType(), 1, "placeholder" });
        return;
    }
    if (auto* toggle = dynamic_cast<juce::ToggleButton*> (&component))
    {
        if (toggle->getButtonText().isEmpty())
            return;
        DrawnText t;
        t.text = sentenceCase (toggle->getButtonText());
        t.font = NemraLookAndFeel::toggleButtonFont();
        t.area = NemraLookAndFeel::toggleButtonTextArea (*toggle);
        // A property that was not set reads as false, which gives left-aligned text.
        t.justification = (bool) toggle->getProperties()["textLeft"] ? juce::Justification::centredRight
                                                                       : juce::Justification::centredLeft;
        t.role = "toggle";
        out.push_back (t);
        return;
    }
    if (auto* button = dynamic_cast<juce::TextButton*> (&component))
    {
        if (button->getButtonText().isEmpty())
            return;
        DrawnText t;
        t.text = sentenceCase (button->getButtonText());
        t.font = lnf.getTextButtonFont (*button, button->getHeight());
        t.area = NemraLookAndFeel::textButtonTextArea (*button);
        t.role = "button";
        out.push_back (t);
    }
}

} // namespace nemra::gui

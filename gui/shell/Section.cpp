/*
 * Lays out and paints a titled panel, and turns clicks near the header's right end into onMenu
 * calls. One chain of rectangles, from headerBounds through headerContent to titleArea, feeds
 * painting, text listing, button placement and hit testing, so a change there moves them together.
 * With plain set, the panel, title and menu clicks are off, while the power button is still laid
 * out.
 */
#include "gui/shell/Section.h"

#include "gui/shell/Controls.h"
#include "gui/shell/LookAndFeel.h"

namespace nemra::gui
{

Section::Section (const juce::String& t) : title (t) {}

// Defaulted here because the header only declares PowerButton, and unique_ptr needs the complete
// type to delete it.
Section::~Section() = default;

void Section::setPowerButton (std::unique_ptr<PowerButton> button)
{
    powerButton = std::move (button);
    if (powerButton != nullptr)
    {
        addAndMakeVisible (*powerButton);
        // The section's own size has not changed, so the new button must be placed by hand.
        resized();
    }
}

juce::Rectangle<int> Section::headerBounds() const
{
    return getLocalBounds().withHeight (std::min (32, getHeight()));
}

juce::Rectangle<int> Section::headerContent() const
{
    const auto header = headerBounds();
    if (getWidth() < 25)
        return header.withX (12).withWidth (0);
    return header.reduced (12, 0);
}

juce::Rectangle<int> Section::titleArea() const
{
    auto content = headerContent();
    if (content.getWidth() <= 0)
        return content;
    // At width 200 the content spans x 12 to 188; with both button and icon the title gets 40 to
    // 170.
    if (powerButton != nullptr)
        content.removeFromLeft (std::min (28, content.getWidth()));
    if (onMenu != nullptr)
        content.removeFromRight (std::min (18, content.getWidth()));
    return content;
}

void Section::listTexts (std::vector<DrawnText>& out) const
{
    if (plain || title.trim().isEmpty())
        return;
    out.push_back (sectionTitleText (titleArea(), title));
}

void Section::paintPanel (juce::Graphics& g)
{
    if (plain)
        return;
    drawPanel (g, getLocalBounds().toFloat(), 10.0f);
    auto content = headerContent();
    if (content.getWidth() > 0 && onMenu != nullptr)
        drawMenuIcon (g, content.removeFromRight (std::min (18, content.getWidth())).toFloat(), Palette::textFaint);
}

void Section::paint (juce::Graphics& g)
{
    paintPanel (g);
    if (! plain && headerContent().getWidth() > 0)
        drawSectionTitle (g, titleArea(), title);
}

void Section::paintWithTexts (juce::Graphics& g, const std::function<void()>& content)
{
    paintPanel (g);
    if (content != nullptr)
        content();
    std::vector<DrawnText> texts;
    listTexts (texts);
    drawTexts (g, texts);
}

void Section::resized()
{
    if (powerButton != nullptr)
    {
        const auto header = headerBounds();
        powerButton->setBounds (headerContent().getX(), header.getY() + (header.getHeight() - 22) / 2, 22, 22);
    }
}

void Section::mouseUp (const juce::MouseEvent& e)
{
    if (plain || onMenu == nullptr)
        return;
    const auto content = headerContent();
    if (content.getWidth() <= 0)
        return;
    // The clickable strip is 22 wide, 4 more than the painted icon, and spans the full header
    // height.
    const auto hit = content.withTrimmedLeft (std::max (0, content.getWidth() - 22));
    const auto p = e.getPosition();
    if (p.x >= hit.getX() && p.x < hit.getRight() && p.y >= 0 && p.y < headerBounds().getHeight())
        onMenu (p);
}

} // namespace nemra::gui

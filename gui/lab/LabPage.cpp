/*
 * Builds the Lab's views, keeps one of them visible and runs the navigation strip on the left. A
 * view's index ties the parts together: it is the place in kNav, in the views array and in the
 * column of buttons, so these orders must agree. Hand-overs between tool views go through hooks
 * set in the constructor, which load the receiving view and then call showView. Painting and text
 * listing share navTexts.
 */
#include "gui/lab/LabToolViews.h"

#include "gui/shell/Animation.h"
#include "gui/shell/LookAndFeel.h"
#include "gui/shell/Theme.h"

namespace nemra::gui
{

using P = Palette;

namespace
{

struct NavEntry
{
    const char* title;
    const char* subtitle;
};

// The numbers passed to showView count along this table from 0, so 5 is Search, 8 is Flip and 9 is
// Sound match; moving an entry means changing those calls and the views array too.
constexpr NavEntry kNav[LabPage::kNumViews] = {
    { "Morph", "Blend four sounds" },        { "Family", "One sound, four roles" },
    { "Evolve", "Guided mutation" },         { "Groove", "Rhythm from a loop" },
    { "Freeze", "A moment, playable" },      { "Search", "Find by sound" },
    { "Chords", "A chord on one key" },      { "Auto macros", "Four for this sound" },
    { "Flip", "Chop and flip a loop" },      { "Sound match", "A sound as a preset" },
};

} // namespace

//==============================================================================
LabPage::LabPage (UiContext& u) : ui (u), morphPage (u)
{
    familyView = std::make_unique<FamilyView> (ui, [this] { showView (0); });
    evolveView = std::make_unique<EvolveView> (ui);
    grooveView = std::make_unique<GrooveView> (ui);
    freezeView = std::make_unique<FreezeView> (ui);
    searchView = std::make_unique<SearchView> (ui);
    chordsView = std::make_unique<ChordsView> (ui);
    macrosView = std::make_unique<MacrosView> (ui);
    flipView = std::make_unique<FlipView> (ui);
    matchView = std::make_unique<MatchView> (ui);

    searchView->onRebuild = [this] (const juce::File& f)
    {
        matchView->load (f);
        showView (9);
    };
    matchView->onFindSimilar = [this] (const juce::File& f)
    {
        searchView->searchFile (f);
        showView (5);
    };
    freezeView->onFlip = [this] (const juce::AudioBuffer<float>& selection, double rate)
    {
        flipView->loadBuffer (selection, rate, "Freeze");
        showView (8);
    };
    freezeView->onRebuild = [this] (const juce::AudioBuffer<float>& selection, double rate)
    {
        matchView->loadBuffer (selection, rate, "Freeze");
        showView (9);
    };
    grooveView->onFlipLoop = [this] (const juce::File& f)
    {
        flipView->loadFile (f);
        showView (8);
    };

    views = { &morphPage,         familyView.get(), evolveView.get(),  grooveView.get(), freezeView.get(),
              searchView.get(),   chordsView.get(), macrosView.get(),  flipView.get(),   matchView.get() };
    // addChildComponent leaves a view hidden, so just the morph page shows at first, in step with
    // currentView starting at 0.
    for (auto* v : views)
        addChildComponent (v);
    morphPage.setVisible (true);
    ui.addRefreshable (this);
}

LabPage::~LabPage()
{
    // Leaving the refresh list comes first, so no refresh reaches a page whose views are being
    // deleted. The pointers in the views array must not be used after the resets.
    ui.removeRefreshable (this);
    matchView.reset();
    flipView.reset();
    macrosView.reset();
    chordsView.reset();
    searchView.reset();
    freezeView.reset();
    grooveView.reset();
    evolveView.reset();
    familyView.reset();
}

void LabPage::showView (int index)
{
    index = juce::jlimit (0, kNumViews - 1, index);
    // Choosing the view already on screen does nothing, so a second click starts no fade.
    if (index == currentView && views[(size_t) index]->isVisible())
        return;
    const int previous = currentView;
    currentView = index;
    auto* old = views[(size_t) previous];
    // The fade starts while the old view is still visible, before the loop hides it, and is
    // skipped while the page has no width. Going down the column, say from 2 to 5, gives dy = -14;
    // going up gives 14.
    if (getWidth() > 0 && old->isVisible() && previous != index)
        crossFade (*old, 180, 0.0f, index > previous ? -14.0f : 14.0f);
    for (size_t i = 0; i < views.size(); ++i)
        views[i]->setVisible ((int) i == index);
    repaint (0, 0, kStripWidth, getHeight());
}

void LabPage::freezeNow()
{
    showView (4);
    freezeView->captureOutput();
}

int LabPage::navButtonAt (juce::Point<int> p)
{
    // Buttons are 64 pixels apart and 56 high, so a point in the 8-pixel gap, such as y = 72,
    // belongs to none.
    for (int i = 0; i < kNumViews; ++i)
        if (navButtonBounds (i).contains (p))
            return i;
    return -1;
}

void LabPage::mouseMove (const juce::MouseEvent& e)
{
    const int over = navButtonAt (e.getPosition());
    setMouseCursor (over >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    if (over != hoveredButton)
    {
        hoveredButton = over;
        repaint (0, 0, kStripWidth, getHeight());
    }
}

void LabPage::mouseExit (const juce::MouseEvent&)
{
    hoveredButton = -1;
    repaint (0, 0, kStripWidth, getHeight());
}

void LabPage::mouseDown (const juce::MouseEvent& e)
{
    const int button = navButtonAt (e.getPosition());
    if (button >= 0)
        showView (button);
}

void LabPage::resized()
{
    // Hidden views get their bounds too, so showView needs no layout. A page narrower than the
    // strip gives them zero width, not a negative one.
    for (auto* v : views)
        v->setBounds (kStripWidth, 0, std::max (0, getWidth() - kStripWidth), getHeight());
}

void LabPage::paint (juce::Graphics& g)
{
    const int strip = std::min (getWidth(), kStripWidth);
    g.setColour (P::bgWindow);
    g.fillRect (0, 0, strip, getHeight());
    g.setColour (P::panel.withAlpha (0.55f));
    g.fillRect (0, 0, strip, getHeight());
    g.setColour (P::outline.withAlpha (0.6f));
    g.fillRect (kStripWidth - 1, 0, 1, getHeight());

    for (int i = 0; i < kNumViews; ++i)
    {
        const auto r = navButtonBounds (i);
        const bool current = i == currentView;
        if (current)
            drawHighlightPanel (g, r.toFloat(), 8.0f, 0.0f);
        else if (i == hoveredButton)
        {
            g.setColour (P::text.withAlpha (0.04f));
            g.fillRoundedRectangle (r.toFloat(), 8.0f);
        }
        // navTexts appends the title first and the subtitle second and sets no colour; the indexes
        // and setColour calls below rely on that.
        std::vector<DrawnText> texts;
        navTexts (i, texts);
        g.setColour (current ? P::text : P::textDim);
        drawFitted (g, texts[0]);
        g.setColour (current ? P::textDim : P::textFaint);
        drawFitted (g, texts[1]);
    }
}

void LabPage::navTexts (int i, std::vector<DrawnText>& out)
{
    const auto r = navButtonBounds (i);
    const auto titleFont = themeFont (15.0f, kMedium), subtitleFont = themeFont (12.5f, kRegular);
    juce::Rectangle<int> title (24, r.getY() + 5, 158, 32), subtitle (24, r.getY() + 30, 158, 18);
    // The two centres lie 21 and 39 pixels below the button's top, so the lines would overlap once
    // their font heights add up to more than 36.
    if ((float) title.getCentreY() + titleFont.getHeight() * 0.5f > (float) subtitle.getCentreY() - subtitleFont.getHeight() * 0.5f)
    {
        // Larger text: the two lines stacked in the middle of the button.
        const int th = lineHeightFor (titleFont), sh = lineHeightFor (subtitleFont);
        // Line heights of 24 and 20 start the pair (56 - 44) / 2 = 6 pixels down; a pair taller
        // than the button starts at its top edge.
        const int top = r.getY() + std::max (0, (r.getHeight() - th - sh) / 2);
        title = { 24, top, 158, th };
        subtitle = { 24, top + th, 158, sh };
    }
    out.push_back ({ kNav[i].title, titleFont, title, juce::Justification::centredLeft, 1, "view title" });
    out.push_back ({ kNav[i].subtitle, subtitleFont, subtitle, juce::Justification::centredLeft, 1, "view subtitle" });
}

void LabPage::listTexts (std::vector<DrawnText>& out) const
{
    for (int i = 0; i < kNumViews; ++i)
        navTexts (i, out);
}

} // namespace nemra::gui

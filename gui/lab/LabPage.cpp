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

constexpr NavEntry kNav[LabPage::kNumViews] = {
    { "Morph", "Blend four sounds" },        { "Family", "One sound, four roles" },
    { "Evolve", "Guided mutation" },         { "Groove", "Rhythm from a loop" },
    { "Freeze", "A moment, playable" },      { "Search", "Find by sound" },
    { "Chords", "A chord on one key" },      { "Auto macros", "Four for this sound" },
    { "Flip", "Chop and flip a loop" },      { "Sound match", "A sound as a preset" },
};

} // namespace

LabPage::GrooveView::GrooveView (UiContext& u)
    : LabToolView ("GROOVE CAPTURE", "Drop a drum loop: Nemra finds its pulse and accents and moves the volume or the "
                                     "filter of your sound with them - a long pad starts breathing in the rhythm of your "
                                     "drums. The groove lands in an LFO you can edit."),
      ui (u)
{
}

LabPage::FreezeView::FreezeView (UiContext& u)
    : LabToolView ("FREEZE", "Catch a moment while Nemra plays or morphs - an in-between state of two presets, a filter "
                             "mid-sweep - and play it on the keyboard: loop it, stretch it, smear it into grains. The "
                             "Freeze button in the header works from any page."),
      ui (u)
{
}

LabPage::ChordsView::ChordsView (UiContext& u)
    : LabToolView ("CHORDS", "One key plays a whole chord. Pick a shape, or let every key play its own chord in a key; "
                             "strum spreads the notes in time. With the arpeggiator on, it plays the chords."),
      ui (u)
{
}

LabPage::FlipView::FlipView (UiContext& u)
    : LabToolView ("FLIP", "Drop a loop or a one-shot. Nemra finds its tempo and its key, cuts it into chops (at its "
                           "hits, or by bars and beats) and flips them into new patterns: hold C1 for the original and "
                           "C#1 up for the flips, or play the chops from C3."),
      ui (u)
{
}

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

    views = { &morphPage,         familyView.get(), evolveView.get(),  grooveView.get(), freezeView.get(),
              searchView.get(),   chordsView.get(), macrosView.get(),  flipView.get(),   matchView.get() };
    for (auto* v : views)
        addChildComponent (v);
    morphPage.setVisible (true);
    ui.addRefreshable (this);
}

LabPage::~LabPage()
{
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
    if (index == currentView && views[(size_t) index]->isVisible())
        return;
    const int previous = currentView;
    currentView = index;
    auto* old = views[(size_t) previous];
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
        g.setColour (current ? P::text : P::textDim);
        g.setFont (themeFont (15.0f, kMedium));
        g.drawText (kNav[i].title, juce::Rectangle<int> (24, r.getY() + 5, 158, 32), juce::Justification::centredLeft, true);
        g.setColour (current ? P::textDim : P::textFaint);
        g.setFont (themeFont (12.5f, kRegular));
        g.drawText (kNav[i].subtitle, juce::Rectangle<int> (24, r.getY() + 30, 158, 18), juce::Justification::centredLeft, true);
    }
}

} // namespace nemra::gui

#pragma once

#include "gui/lab/ArpPage.h"
#include "gui/lab/ClipPage.h"
#include "gui/lab/LabShared.h"
#include "gui/lab/MorphPage.h"
#include "gui/shell/Animation.h"
#include "gui/shell/UiContext.h"

#include <array>
#include <memory>

namespace nemra::gui
{

/** The Lab tab: a column of ten navigation buttons and, right of it, the morph page or one of
    the nine tool views. Owns all ten and wires the hand-overs between the tool views. Message
    thread only. */
class LabPage final : public juce::Component, public Refreshable, public TextSource
{
public:
    class FamilyView;
    class EvolveView;
    class GrooveView;
    class FreezeView;
    class SearchView;
    class ChordsView;
    class MacrosView;
    class FlipView;
    class MatchView;

    explicit LabPage (UiContext& ui);
    ~LabPage() override;

    /** Shows view index (clamped to 0..9), cross-fading the one shown before. */
    void showView (int index);
    /** Shows the Freeze view and captures the recent output. */
    void freezeNow();

    /** Bounds of navigation button 0..9, relative to the page (the index is not clamped). */
    static juce::Rectangle<int> navButtonBounds (int index) { return { 10, 14 + 64 * index, 172, 56 }; }
    /** The navigation button under a point, or -1. */
    static int navButtonAt (juce::Point<int> p);

    /** The cross-fade of the view being left; tests watch it. */
    std::function<void (juce::Component&, int durationMs, float dx, float dy)> crossFade = anim::crossFade;

    static constexpr int kNumViews = 10;
    static constexpr int kStripWidth = 188;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void refresh() override {}
    /** The navigation buttons' titles and subtitles. */
    void listTexts (std::vector<DrawnText>& out) const override;
    static void navTexts (int view, std::vector<DrawnText>& out);

    UiContext& ui;
    MorphPage morphPage;
    std::unique_ptr<FamilyView> familyView;
    std::unique_ptr<EvolveView> evolveView;
    std::unique_ptr<GrooveView> grooveView;
    std::unique_ptr<FreezeView> freezeView;
    std::unique_ptr<SearchView> searchView;
    std::unique_ptr<ChordsView> chordsView;
    std::unique_ptr<MacrosView> macrosView;
    std::unique_ptr<FlipView> flipView;
    std::unique_ptr<MatchView> matchView;
    std::array<juce::Component*, kNumViews> views {};
    int currentView = 0;
    int hoveredButton = -1;
};

} // namespace nemra::gui

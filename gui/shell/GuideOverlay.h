#pragma once

#include "gui/shell/Overlays.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

#include "update/UpdateManager.h"

/** The guided tour and the update panel: full-window overlays over the editor's menu root that
    dim the window, hold a card, fade in and out and close on Escape. Message thread only. */
namespace nemra::gui
{

/** One step of a tour. `target` gives an area in the menu root's coordinates (empty: no hole,
    the card is centred); `prepare` runs when the step is shown. */
struct TourStep
{
    juce::String title;
    juce::String text;
    std::function<juce::Rectangle<int>()> target;
    std::function<void()> prepare;
};

/** The common base: dimmed window, card, fades, Escape. Owned by the root once opened; deletes
    itself after closing. */
class GuideOverlay : public juce::Component
{
public:
    GuideOverlay();

    void open (juce::Component& root);
    /** Once only: `closing`, then the card fades out and the overlay is deleted. */
    void close();
    bool isClosing() const noexcept { return closingStarted; }

    bool keyPressed (const juce::KeyPress&) override;

    /** The card with its accent bar. */
    void paintCard (juce::Graphics& g) const;
    /** The card's title and body text. */
    void cardTexts (std::vector<DrawnText>& out, const juce::String& title, const juce::String& text, int titleHeight,
                    int textHeight) const;

    /** The body text's height at a wrap width: 40 below 32 px of text, else the text + 8 up to a cap. */
    static int textHeightFor (const juce::String& text, float wrapWidth, int cap);

    PanelComp card;

protected:
    virtual void layoutPanel() = 0;
    virtual void closing() {}

private:
    bool closingStarted = false;
};

/** Steps through targets, cutting a highlighted hole around each. */
class Tour final : public GuideOverlay
{
public:
    Tour (std::vector<TourStep> steps, std::function<void()> finish);

    void go (int step);
    void paint (juce::Graphics&) override;
    void resized() override { layoutPanel(); }

    int currentStep() const noexcept { return current; }
    int stepCount() const noexcept { return (int) steps.size(); }
    juce::Rectangle<float> holeArea() const noexcept { return hole; }

    juce::TextButton nextButton { "Next" }, skipButton { "Skip tour" };

private:
    void layoutPanel() override;
    void closing() override;

    std::vector<TourStep> steps;
    std::function<void()> finish;
    juce::Rectangle<float> hole, target, counterArea;
    int current = 0;
    int textHeight = 40;
};

/** Mirrors the update service at 10 Hz and offers download, install and skip. */
class UpdatePanel final : public GuideOverlay, private juce::Timer
{
public:
    explicit UpdatePanel (UpdateManager& manager);
    ~UpdatePanel() override;

    /** What the panel shows for a status. */
    struct Shown
    {
        juce::String title, text, primaryText;
        bool primary = false, skip = false;
    };
    static Shown describe (const UpdateManager::Status& status, const juce::String& siteHost);

    void timerCallback() override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override { layoutPanel(); }

    const juce::String& shownTitle() const noexcept { return title; }
    const juce::String& shownText() const noexcept { return text; }
    float shownProgress() const noexcept { return progress; }

    juce::TextButton primaryButton { "Download and install" }, skipButton { "Skip this version" },
        laterButton { "Later" };

private:
    void layoutPanel() override;
    void closing() override;
    void pressPrimary();

    UpdateManager& manager;
    juce::String title, text;
    float progress = -1.0f;
    int textHeight = 40;
    juce::Rectangle<float> barArea;
    bool decided = false;
};

/** Opens a tour over the menu root of `anyChild` at step 0; null (and no finish) without a
    root or without steps. */
Tour* showTour (juce::Component& anyChild, std::vector<TourStep> steps, std::function<void()> finish);
/** Opens the update panel over the menu root of `anyChild`; null without a root. */
UpdatePanel* showUpdatePanel (juce::Component& anyChild, UpdateManager& manager);

} // namespace nemra::gui

/*
 * Draws two dimmed full-window overlays with a card on top: a step-by-step tour that cuts a hole
 * around a target, and a panel that mirrors the update manager's state. Both share the base class
 * for opening, fading, Escape and self-deletion. Content is settled first, then layoutPanel
 * derives the card height and button positions from the text height, and painting reads those
 * results. The show functions attach a new overlay to the menu root, after which it lives until
 * close has faded it out. The dimming follows the card's alpha, so overlay and card fade together.
 */
#include "gui/shell/GuideOverlay.h"

#include "gui/shell/Animation.h"
#include "gui/shell/LookAndFeel.h"
#include "gui/shell/Theme.h"
#include "update/UpdateManager.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>

namespace nemra::gui
{
namespace
{

using P = Palette;

// Tour::layoutPanel holds numbers derived from this width: 220 is half of it, 456 adds a 16 pixel
// margin, 236 is half plus that margin, and 392 is the width less two 24 pixel paddings. Change
// them together.
constexpr int kTourCardWidth = 440;
// UpdatePanel::layoutPanel wraps its text at 452, which is this width less two 24 pixel paddings.
constexpr int kPanelCardWidth = 500;

// Repaints the component for the length of a fade. The overlays need it because their shade and
// shadow are computed from the card's alpha, which changes from frame to frame.
void repaintEachFrame (juce::Component& c, int durationMs)
{
    juce::Component::SafePointer<juce::Component> safe (&c);
    anim::run (c, durationMs, [safe] (float)
    {
        if (safe != nullptr)
            safe->repaint();
    });
}

// The overlay draws the shadow, not the card, because it falls outside the card's bounds, where
// the card's own painting is clipped. Child components paint after their parent, so the card
// covers the middle.
void paintShadow (juce::Graphics& g, const juce::Component& card, float alpha)
{
    juce::DropShadow (juce::Colours::black.withAlpha (0.5f * alpha), 24, { 0, 8 }).drawForRectangle (g, card.getBounds());
}

/** The button row's top inside a card area of `rest` pixels below the text. */
int buttonRowOffset (int rest)
{
    // Centres the 34 pixel buttons in a tight area, but keeps them 10 pixels below the text from
    // 54 pixels up. A rest of 40 gives 3 and 66 gives 10; below 34 the result turns negative and
    // the row overlaps the text.
    return (rest < 54 ? rest - 34 : 20) / 2;
}

/** The name of the host application, or a friendly stand-in. */
juce::String hostName()
{
    const juce::String name (juce::PluginHostType().getHostDescription());
    return name.isEmpty() || name == "Unknown" ? juce::String ("your music app") : name;
}

} // namespace

//==============================================================================
GuideOverlay::GuideOverlay()
{
    markOverlay (*this);
    setAlwaysOnTop (true);
    // Escape arrives through keyPressed only while this component or a child of it has the
    // keyboard focus, which open then grabs.
    setWantsKeyboardFocus (true);
    addAndMakeVisible (card);
}

// Sizes the overlay to the root, lays out the card and starts the fade. The content that
// layoutPanel measures must already be set, as the UpdatePanel constructor does by running one
// timer pass.
void GuideOverlay::open (juce::Component& root)
{
    setBounds (root.getLocalBounds());
    root.addAndMakeVisible (this);
    layoutPanel();
    anim::fadeIn (card, 170, 0.0f, 10.0f, 0.97f);
    repaintEachFrame (*this, 170);
    grabKeyboardFocus();
}

void GuideOverlay::close()
{
    if (closingStarted)
        return;
    // Set before the hook runs, so a callback that calls close again returns at once and neither
    // the hook nor the deletion happens twice.
    closingStarted = true;
    closing();
    // Runs 10 ms longer than the card's fade, so the shade is still being repainted when the card
    // reaches its end.
    repaintEachFrame (*this, 130);
    juce::Component::SafePointer<juce::Component> safe (this);
    anim::fadeOut (card, 120, [safe]
    {
        if (auto* c = safe.getComponent())
        {
            if (auto* parent = c->getParentComponent())
                parent->removeChildComponent (c);
            // Deletion is posted rather than done here because this callback belongs to an
            // animation of the card, a member that the deletion destroys. The safe pointer turns
            // null if something else deletes the overlay first, and deleting null does nothing.
            juce::MessageManager::callAsync ([safe] { delete safe.getComponent(); });
        }
    }, 0.0f, 6.0f);
}

bool GuideOverlay::keyPressed (const juce::KeyPress& key)
{
    if (key != juce::KeyPress::escapeKey)
        return false;
    close();
    return true;
}

int GuideOverlay::textHeightFor (const juce::String& text, float wrapWidth, int cap)
{
    const auto font = themeFont (13.0f);
    // Rounded up so that a fractional line height doesn't cut the last line. With a cap of 200, a
    // text of 20 pixels gives 40, 50 gives 58 and 195 gives 200.
    const int t = (int) std::ceil ((float) wrappedLineCount (font, text, wrapWidth) * font.getHeight());
    return t < 32 ? 40 : std::min (t + 8, cap);
}

// Stacks the title above the body, each clamped to what is left of the card's height. The 24 pixel
// side paddings must agree with the wrap widths passed to textHeightFor, or the text breaks into a
// different number of lines than was measured.
void GuideOverlay::cardTexts (std::vector<DrawnText>& out, const juce::String& title, const juce::String& text, int titleHeight,
                              int textHeight) const
{
    const int w = card.getWidth(), h = card.getHeight();
    const int titleH = std::min (titleHeight, std::max (h, 0));
    DrawnText t { title, themeFont (16.0f, kMedium), { 24, 0, std::max (w - 48, 0), titleH }, juce::Justification::centredLeft, 1, "title" };
    t.colour = P::text;
    out.push_back (t);
    const int textH = std::min (textHeight, std::max (h - titleH, 0));
    DrawnText body { text, themeFont (13.0f), { 24, titleH, std::max (w - 48, 0), textH }, juce::Justification::topLeft, 12, "text" };
    body.colour = P::text.withAlpha (0.82f);
    out.push_back (body);
}

void GuideOverlay::paintCard (juce::Graphics& g) const
{
    const auto r = card.getLocalBounds().toFloat();
    const float x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();

    g.setColour (P::panel);
    g.fillRoundedRectangle (r, 10.0f);
    g.setColour (P::outline);
    g.drawRoundedRectangle (x + 0.5f, y + 0.5f, w - 1.0f, h - 1.0f, 10.0f, 1.0f);
    g.setColour (P::accent);
    // The 18 pixel inset on each side keeps the bar clear of the card's 10 pixel rounded corners.
    g.fillRoundedRectangle (x + 18.0f, y + 0.5f, std::max (0.0f, w - 36.0f), 3.0f, 1.5f);
}

//==============================================================================
Tour::Tour (std::vector<TourStep> s, std::function<void()> f) : steps (std::move (s)), finish (std::move (f))
{
    nextButton.setToggleState (true, juce::dontSendNotification);
    card.addAndMakeVisible (nextButton);
    card.addAndMakeVisible (skipButton);
    nextButton.onClick = [this] { go (current + 1); };
    skipButton.onClick = [this] { close(); };

    card.painter = [this] (juce::Graphics& g)
    {
        paintCard (g);
        std::vector<DrawnText> texts;
        card.listTexts (texts);
        drawTexts (g, texts);
    };
    card.lister = [this] (std::vector<DrawnText>& out)
    {
        if (steps.empty())
            return;
        const auto& step = steps[(size_t) juce::jlimit (0, (int) steps.size() - 1, current)];
        // The title height of 50 must match the 50 that layoutPanel adds to the text height when
        // it places the button row.
        cardTexts (out, step.title, step.text, 50, textHeight);
        DrawnText counter { juce::String (current + 1) + " / " + juce::String ((int) steps.size()), themeFont (12.0f),
                            counterArea.toNearestInt(), juce::Justification::centredLeft, 1, "counter" };
        counter.colour = P::textDim;
        out.push_back (counter);
    };
}

// Shows step s: a negative index becomes 0, and an index past the last step closes the tour, which
// is how the Done button ends it.
void Tour::go (int s)
{
    if (s >= (int) steps.size())
    {
        close();
        return;
    }
    current = std::max (0, s);
    const auto& step = steps[(size_t) current];
    // Must run before the target is read, since it may change the interface and so move the area
    // being measured.
    if (step.prepare != nullptr)
        step.prepare();

    const auto newTarget = step.target != nullptr ? step.target().toFloat() : juce::Rectangle<float>();
    const bool last = current + 1 >= (int) steps.size();
    nextButton.setButtonText (last ? "Done" : "Next");
    // Set before layoutPanel, which gives the counter the skip button's space when that button is
    // hidden.
    skipButton.setVisible (! last);

    // Without a target the hole vanishes at once. The next step that has one then starts from its
    // own area, because there is no earlier hole to slide from.
    if (newTarget.isEmpty())
        hole = {};
    const auto start = hole.isEmpty() ? newTarget : hole;
    juce::Component::SafePointer<Tour> safe (this);
    anim::run (*this, 240, [safe, start, newTarget] (float t)
    {
        auto* tour = safe.getComponent();
        if (tour == nullptr)
            return;
        // Interpolates position and size from the old hole to the new one: with x going from 100
        // to 200, t = 0.5 gives 150.
        if (newTarget.isEmpty())
            tour->hole = {};
        else
            tour->hole = { start.getX() + (newTarget.getX() - start.getX()) * t,
                           start.getY() + (newTarget.getY() - start.getY()) * t,
                           start.getWidth() + (newTarget.getWidth() - start.getWidth()) * t,
                           start.getHeight() + (newTarget.getHeight() - start.getHeight()) * t };
        tour->repaint();
    });

    // The card goes to its new place immediately, while the hole slides there over the animation.
    target = newTarget;
    layoutPanel();
    card.repaint();
}

void Tour::layoutPanel()
{
    const int W = getWidth(), H = getHeight();
    if (W <= 0 || steps.empty())
        return;

    textHeight = textHeightFor (steps[(size_t) current].text, 392.0f, 200);
    // 50 for the title plus 64 for the button row, so a text height of 40 gives a card of 154.
    const int K = textHeight + 114;
    int x = (W - kTourCardWidth) / 2, y = (H - K) / 2;
    if (! target.isEmpty())
    {
        const int centre = (int) (target.getX() + target.getWidth() / 2.0f);
        // Centres the card on the target but keeps 16 pixels to the window's sides. In a window
        // 1000 wide, a centre of 900 gives min (544, 680) = 544, so the card ends at 984.
        x = centre >= 236 ? std::min (W - 456, centre - 220) : 16;
        // Prefers the space below the target, then above, with a 22 pixel gap. For H = 600, K =
        // 154 and a target from 500 to 540, below would end at 716, past 584, so the card goes
        // above at 324. If neither fits, it is centred in the window and may cover the target.
        if (target.getBottom() + 22.0f + (float) K < (float) (H - 16))
            y = (int) target.getBottom() + 22;
        else if (target.getY() - 22.0f - (float) K > 16.0f)
            y = (int) target.getY() - K - 22;
        else
        {
            x = (W - kTourCardWidth) / 2;
            y = (H - K) / 2;
        }
    }
    card.setBounds (x, y, kTourCardWidth, K);

    // Inside the card.
    const int cw = card.getWidth(), ch = card.getHeight();
    const int iw = cw > 48 ? cw - 48 : 0;
    const int t = std::min (ch, textHeight + 50);
    const int rowY = t + buttonRowOffset (ch - t);
    const int nextW = std::min (iw, 110);
    // Laid out from the right: on a 440 pixel card, next starts at 306, skip at 188, and the
    // counter gets 24 to 180. On the last step, the counter reaches to 298.
    nextButton.setBounds (cw - 24 - nextW, rowY, nextW, 34);
    const int left = std::max (0, iw - nextW - 8);
    const int skipW = std::min (left, 110);
    skipButton.setBounds (nextButton.getX() - 8 - skipW, rowY, skipW, 34);
    const int counterRight = skipButton.isVisible() ? skipButton.getX() - 8 : nextButton.getX() - 8;
    counterArea = juce::Rectangle<int> (24, rowY, std::max (0, counterRight - 24), 34).toFloat();
}

void Tour::closing()
{
    // Moved out before the call so the callback runs at most once. It runs however the tour ends:
    // Done, Skip or Escape.
    auto f = std::move (finish);
    finish = nullptr;
    if (f != nullptr)
        f();
}

void Tour::paint (juce::Graphics& g)
{
    const float a = card.isVisible() ? card.getAlpha() : 0.0f;
    juce::Path shade;
    shade.addRectangle (getLocalBounds().toFloat());
    const auto ring = hole.expanded (6.0f);
    if (! hole.isEmpty())
    {
        shade.addRoundedRectangle (ring, 8.0f);
        // Even-odd filling leaves the area covered by both the window rectangle and the ring
        // unfilled, which makes the hole.
        shade.setUsingNonZeroWinding (false);
    }
    g.setColour (juce::Colours::black.withAlpha (0.62f * a));
    g.fillPath (shade);
    if (! hole.isEmpty())
    {
        g.setColour (P::accent.withAlpha (0.9f * a));
        g.drawRoundedRectangle (ring, 8.0f, 2.0f);
    }
    paintShadow (g, card, a);
}

//==============================================================================
UpdatePanel::UpdatePanel (UpdateManager& m) : manager (m)
{
    primaryButton.setToggleState (true, juce::dontSendNotification);
    for (auto* b : { &primaryButton, &skipButton, &laterButton })
    {
        card.addChildComponent (*b);
        b->setVisible (false);
    }
    primaryButton.onClick = [this] { pressPrimary(); };
    skipButton.onClick = [this]
    {
        manager.skipVersion();
        close();
    };
    laterButton.onClick = [this] { close(); };

    card.lister = [this] (std::vector<DrawnText>& out) { cardTexts (out, title, text, 52, textHeight); };
    card.painter = [this] (juce::Graphics& g)
    {
        paintCard (g);
        std::vector<DrawnText> texts;
        card.listTexts (texts);
        drawTexts (g, texts);
        if (barArea.isEmpty())
            return;
        g.setColour (P::display);
        g.fillRoundedRectangle (barArea, 4.0f);
        const float w = juce::jlimit (0.0f, 1.0f, progress) * barArea.getWidth();
        if (w > 0.0f)
        {
            g.setColour (P::accent);
            g.fillRoundedRectangle (barArea.withWidth (w), 4.0f);
        }
    };

    // Fills in the text and buttons before the panel is shown. The overlay has no size yet, so
    // layoutPanel returns early and open does the real layout.
    timerCallback();
    startTimerHz (10);
}

UpdatePanel::~UpdatePanel()
{
    stopTimer();
}

// Maps a status to texts and button flags without touching the panel, so timerCallback can compare
// the result with what is on display.
UpdatePanel::Shown UpdatePanel::describe (const UpdateManager::Status& status, const juce::String& siteHost)
{
    const juce::String current (kProductVersion);
    const auto& notice = status.notice;
    Shown s;
    switch (status.state)
    {
        case UpdateManager::Checking:
            s.title = "Checking for updates";
            s.text = "Asking " + siteHost + " for the newest version...";
            break;
        case UpdateManager::Available:
            s.title = "Nemra " + notice.version + " is available";
            s.text = "You have " + current + ". Download it here, nothing to find on the site.";
            if (! notice.notes.isEmpty())
            {
                const auto bullet = juce::String::charToString (0x2022) + "  ";
                // The first bullet is written separately because joinIntoString puts its separator
                // only between notes.
                s.text << "\n\nWhat's new:\n" << bullet << notice.notes.joinIntoString ("\n" + bullet);
            }
            s.primaryText = "Download and install";
            s.primary = s.skip = true;
            break;
        case UpdateManager::Downloading:
            s.title = "Downloading Nemra " + notice.version;
            // Bytes are divided by 1024 * 1024, so 52428800 reads 50.0 MB. A progress of 0.374
            // reads 37%.
            s.text = juce::String (juce::roundToInt (status.progress * 100.0f)) + "%  of "
                     + juce::String ((double) notice.size / 1048576.0, 1) + " MB. You can close this; the download goes on.";
            break;
        case UpdateManager::Ready:
            s.title = "Nemra " + notice.version + " is ready to install";
            s.text = "The installer is downloaded and checked. It will ask to close " + hostName()
                     + ", so save your project first. The new version loads the next time you open it.";
            s.primaryText = "Install now";
            s.primary = true;
            break;
        case UpdateManager::Failed:
            s.title = "The update could not be downloaded";
            s.text = status.message;
            s.primaryText = "Try again";
            s.primary = true;
            break;
        default:
            // A failed manual check ends Idle with its reason: say so rather than "up to date".
            if (status.message.isNotEmpty())
            {
                s.title = "Could not check for updates";
                s.text = status.message;
            }
            else
            {
                s.title = "Nemra is up to date";
                s.text = "This is Nemra " + current + ". New versions show up here by themselves.";
            }
            break;
    }
    return s;
}

void UpdatePanel::timerCallback()
{
    const auto status = manager.getStatus();
    const auto shown = describe (status, manager.siteHost());
    // A negative progress means there is no bar; layoutPanel tests for it to reserve the bar's
    // line.
    progress = status.state == UpdateManager::Downloading ? status.progress : -1.0f;

    // The visibility tests work even before the panel is on screen, because isVisible reports the
    // button's own flag and ignores its parents.
    const bool changed = ! decided || shown.title != title || shown.text != text
                         || shown.primaryText != primaryButton.getButtonText() || shown.primary != primaryButton.isVisible()
                         || shown.skip != skipButton.isVisible();
    // While downloading, each tick goes on even with unchanged text, as the bar can move by less
    // than the rounded percentage shows.
    if (! changed && status.state != UpdateManager::Downloading)
        return;

    decided = true;
    title = shown.title;
    text = shown.text;
    primaryButton.setButtonText (shown.primaryText);
    primaryButton.setVisible (shown.primary);
    skipButton.setVisible (shown.skip);
    laterButton.setButtonText (shown.primary ? "Later" : "Close");
    laterButton.setVisible (true);
    layoutPanel();
    repaint();
    card.repaint();
}

void UpdatePanel::pressPrimary()
{
    // Asks for the state afresh, since it may have changed after the last tick. If the installer
    // doesn't start, the panel stays open; a new state appears on the next tick.
    const int state = manager.getStatus().state;
    if (state == UpdateManager::Available || state == UpdateManager::Failed)
        manager.downloadAsync();
    else if (state == UpdateManager::Ready && manager.startInstaller())
        close();
}

void UpdatePanel::layoutPanel()
{
    if (getWidth() <= 0)
        return;

    textHeight = textHeightFor (text, 452.0f, 300);
    // 52 for the title and 66 for the buttons, plus 26 for the bar's line during a download.
    const int K = textHeight + (progress >= 0.0f ? 144 : 118);
    card.setBounds (getLocalBounds().withSizeKeepingCentre (kPanelCardWidth, K));

    const int cw = card.getWidth(), ch = card.getHeight();
    const int iw = cw > 48 ? cw - 48 : 0;
    int y = std::min (ch, textHeight + 52);
    int r = ch - y;
    barArea = {};
    if (progress >= 0.0f)
    {
        const int line = std::min (r, 26);
        barArea = juce::Rectangle<int> (24, y + (line - 8) / 2, iw, 8).toFloat();
        y += line;
        r -= line;
    }

    const int rowY = y + buttonRowOffset (r);
    const int laterW = std::min (iw, 96);
    laterButton.setBounds (cw - 24 - laterW, rowY, laterW, 34);
    // The space left for the other buttons. At full width, 452 - 96 - 8 = 348: primary takes 170
    // and a gap 8, so skip starts at 202 and ends at 342, before Later at 380. Without the primary
    // button, skip starts at 24.
    int o = iw - laterW - std::min (iw - laterW, 8);
    int x = 24;
    if (primaryButton.isVisible())
    {
        const int w = std::min (o, 170);
        primaryButton.setBounds (x, rowY, w, 34);
        x += w;
        o -= w;
        const int gap = std::min (o, 8);
        x += gap;
        o -= gap;
    }
    if (skipButton.isVisible())
        skipButton.setBounds (x, rowY, std::min (o, 140), 34);
}

void UpdatePanel::closing()
{
    // Stops the mirroring so the card's content holds still during the fade-out.
    stopTimer();
}

// A press on the dimmed area dismisses the panel. Tour has no such handler, so a stray click
// doesn't end it.
void UpdatePanel::mouseDown (const juce::MouseEvent& e)
{
    if (! card.getBounds().contains (e.getPosition()))
        close();
}

void UpdatePanel::paint (juce::Graphics& g)
{
    const float a = card.isVisible() ? card.getAlpha() : 0.0f;
    g.fillAll (juce::Colours::black.withAlpha (0.35f * a));
    paintShadow (g, card, a);
}

//==============================================================================
Tour* showTour (juce::Component& anyChild, std::vector<TourStep> steps, std::function<void()> finish)
{
    auto* root = menuRootOf (&anyChild);
    if (root == nullptr || steps.empty())
        return nullptr;
    auto* tour = new Tour (std::move (steps), std::move (finish));
    tour->open (*root);
    // Comes after open because placing the card and measuring targets need the overlay's final
    // size.
    tour->go (0);
    // The pointer is for access only: the tour deletes itself after closing, so a caller that
    // keeps it needs a SafePointer.
    return tour;
}

UpdatePanel* showUpdatePanel (juce::Component& anyChild, UpdateManager& manager)
{
    auto* root = menuRootOf (&anyChild);
    if (root == nullptr)
        return nullptr;
    // The panel keeps a reference to the manager and polls it, so the manager must outlive the
    // panel.
    auto* panel = new UpdatePanel (manager);
    panel->open (*root);
    return panel;
}

} // namespace nemra::gui

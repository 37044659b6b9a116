/*
 * Gives the Lab views their common parts: a drop zone for audio files, card and level-shape
 * drawing, a runner for background jobs and a base class that lays out a view's title and help. A
 * job's work runs on its own thread and returns a function, which is posted to the message thread
 * and called there if the job is still the current one. The runner's control pointer marks that
 * job: it is set by start and cleared when the job finishes, is cancelled or fails to launch.
 * Texts are built as lists that painting draws from, so listing and drawing share one layout.
 */
#include "gui/lab/LabShared.h"

#include "engine/OfflineRender.h"
#include "gui/shell/Animation.h"
#include "gui/shell/LookAndFeel.h"
#include "gui/shell/Theme.h"
#include "gui/shell/TextFit.h"
#include "gui/sound/PageFiles.h"
#include "model/ContentLocations.h"

#include <algorithm>
#include <cmath>

namespace nemra::gui
{

using P = Palette;

namespace
{

// Both the drop test and the file chooser's patterns are built from this list, so a new extension
// reaches both.
const char* const kAudioExtensions[] = { "wav", "aif", "aiff", "flac", "mp3", "ogg", "nksf" };

bool isLabAudioFile (const juce::String& path)
{
    const auto extension = path.fromLastOccurrenceOf (".", false, false);
    // Without a dot, fromLastOccurrenceOf returns the whole string; this keeps a file named just
    // "wav" from passing as audio.
    if (extension == path)
        return false;
    for (const char* e : kAudioExtensions)
        if (extension.equalsIgnoreCase (e))
            return true;
    return false;
}

juce::Colour outlineTowardText()
{
    return P::outline.interpolatedWith (P::text, 0.2308f);
}

/** The height of the help block under a 30-pixel title row. */
int helpBlockHeight (int available)
{
    // Room for two lines: a font height of 18 gives ceil (43.2) = 44 pixels, and smaller fonts get
    // at least 40. The result never exceeds the space left and is never negative.
    const int wanted = std::max (40, (int) std::ceil (themeFont (13.5f, kRegular).getHeight() * 2.4f));
    return std::max (0, std::min (wanted, available));
}

} // namespace

juce::String labAudioPatterns()
{
    juce::StringArray patterns;
    for (const char* e : kAudioExtensions)
        patterns.add (juce::String ("*.") + e);
    return patterns.joinIntoString (";");
}

juce::File resolveDroppedFile (const juce::File& file)
{
    if (! file.getFileExtension().equalsIgnoreCase (".nksf"))
        return file;
    // For "Bass.nksf" this is ".previews/Bass.nksf.ogg" in the same folder. Without a regular file
    // there the .nksf itself is returned, so callers still have to check what they get.
    const auto preview = file.getParentDirectory().getChildFile (".previews").getChildFile (file.getFileName() + ".ogg");
    return isSafeRegularFile (preview) ? preview : file;
}

//==============================================================================
DropZone::DropZone (juce::String h) : hint (std::move (h))
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

bool DropZone::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Judged by name alone while the drag is under way; filesDropped looks at the file itself.
    return files.size() == 1 && isLabAudioFile (files[0]);
}

void DropZone::fileDragEnter (const juce::StringArray&, int, int)
{
    dragOver = true;
    repaint();
}

void DropZone::fileDragExit (const juce::StringArray&)
{
    dragOver = false;
    repaint();
}

void DropZone::filesDropped (const juce::StringArray& files, int, int)
{
    // Cleared before the early return below, or a refused drop would leave the zone highlighted.
    dragOver = false;
    repaint();
    // Only absolute paths reach juce::File, and only regular files are handed on: a FIFO or a
    // device named like an audio file would block or never end when it is read.
    if (! onFile || files.isEmpty() || ! juce::File::isAbsolutePath (files[0]))
        return;
    const auto file = resolveDroppedFile (juce::File (files[0]));
    if (isSafeRegularFile (file))
        onFile (file);
}

void DropZone::mouseUp (const juce::MouseEvent& e)
{
    if (e.getDistanceFromDragStart() >= 4) // a drag, not a click
        return;
    // The callback holds a SafePointer, so a choice that comes back after the zone was deleted is
    // dropped.
    juce::Component::SafePointer<DropZone> safe (this);
    chooseFile ("Choose audio", juce::File::getSpecialLocation (juce::File::userMusicDirectory), labAudioPatterns(),
                [safe] (const juce::File& chosen)
                {
                    if (safe == nullptr || ! safe->onFile)
                        return;
                    const auto file = resolveDroppedFile (chosen);
                    if (isSafeRegularFile (file))
                        safe->onFile (file);
                });
}

void DropZone::paint (juce::Graphics& g)
{
    const auto r = getLocalBounds().toFloat().reduced (1.0f);
    g.setColour (dragOver ? P::accent.withAlpha (0.12f) : P::display);
    g.fillRoundedRectangle (r, 8.0f);

    juce::Path outline, dashed;
    outline.addRoundedRectangle (r, 8.0f);
    const float dashes[] = { 6.0f, 5.0f };
    // Dashes of 6 pixels with gaps of 5. The result is an outline to be filled, hence fillPath and
    // not strokePath below.
    juce::PathStrokeType (1.3f).createDashedStroke (dashed, outline, dashes, 2);
    g.setColour (dragOver ? P::accent : outlineTowardText());
    g.fillPath (dashed);

    std::vector<DrawnText> texts;
    listTexts (texts);
    drawTexts (g, texts);
}

void DropZone::listTexts (std::vector<DrawnText>& out) const
{
    // The hint in the middle; the file's name (or what happens to it) under it.
    const auto hintFont = themeFont (14.5f, kMedium), labelFont = themeFont (12.5f, kRegular);
    // The label's height is taken from the bottom of the hint's area, so the hint moves up only
    // when there is a label.
    const int labelH = label.isNotEmpty() ? textLineHeight (labelFont, 18) : 0;
    auto hintArea = getLocalBounds().reduced (8, 0).withTrimmedBottom (labelH);
    DrawnText hintText { hint, hintFont, hintArea, juce::Justification::centred, 2, "hint" };
    hintText.colour = P::text;
    out.push_back (hintText);
    if (label.isEmpty())
        return;
    const int hintLines = std::max (1, std::min (2, wrappedLineCount (hintFont, hint, (float) hintArea.getWidth())));
    // The label starts 2 pixels under the hint's lines, but no higher than 6 below the middle. In
    // a zone 100 high with an 18-pixel label and 20-pixel hint lines, the hint centres on 41: one
    // line gives max (53, 56) = 56, two give 63.
    const int top = std::max (hintArea.getCentreY() + hintLines * lineHeightFor (hintFont) / 2 + 2, getHeight() / 2 + 6);
    DrawnText labelText { label, labelFont, { 8, top, std::max (0, getWidth() - 16), std::max (0, std::min (labelH, getHeight() - top)) },
                          juce::Justification::centredTop, 1, "label" };
    labelText.colour = P::textDim;
    labelText.elides = true; // a long file name ends in an ellipsis and is whole in the tooltip
    out.push_back (labelText);
}

void drawCard (juce::Graphics& g, juce::Rectangle<float> r, bool selected, bool hovered)
{
    g.setColour (selected ? P::controlHover : hovered ? P::control : P::panel);
    g.fillRoundedRectangle (r, 12.0f);
    g.setColour (selected ? P::valueFill.withAlpha (0.35f) : hovered ? outlineTowardText() : P::outline);
    // The half-pixel inset puts the one-pixel stroke inside the card instead of across its edge.
    g.drawRoundedRectangle ({ r.getX() + 0.5f, r.getY() + 0.5f, r.getWidth() - 1.0f, r.getHeight() - 1.0f }, 12.0f, 1.0f);
}

void drawLevelShape (juce::Graphics& g, juce::Rectangle<float> area, const std::vector<float>& levels, juce::Colour colour)
{
    if (levels.empty())
        return;
    const float c = area.getY() + area.getHeight() * 0.5f;
    // Levels are expected in 0 to 1; a full level reaches 46% of the height either side of the
    // centre, leaving a small margin.
    const float a = 0.46f * area.getHeight();
    const auto n = levels.size();
    // A single level has no step to divide by, so it sits at the left edge.
    auto xAt = [&] (size_t i)
    { return n > 1 ? area.getX() + (float) i * area.getWidth() / (float) (n - 1) : area.getX(); };

    juce::Path p;
    p.startNewSubPath (area.getX(), c);
    for (size_t i = 0; i < n; ++i)
        p.lineTo (xAt (i), c - a * levels[i]);
    // Back from right to left along the lower edge, mirroring the upper one. The decrement inside
    // the test lets the unsigned index reach 0 without wrapping.
    for (size_t i = n; i-- > 0;)
        p.lineTo (xAt (i), c + a * levels[i]);
    p.closeSubPath();

    g.setColour (colour.withAlpha (0.28f));
    g.fillPath (p);
    g.setColour (colour);
    g.strokePath (p, juce::PathStrokeType (1.2f));
}

// Cuts the buffer into equal slices, takes the highest peak of any channel in each and scales the
// loudest slice to 1. An empty buffer gives a row of zeros, and a point count of zero or less an
// empty vector.
std::vector<float> levelEnvelope (const juce::AudioBuffer<float>& buffer, int points)
{
    std::vector<float> levels ((size_t) std::max (0, points), 0.0f);
    const long long n = buffer.getNumSamples();
    if (n <= 0 || points <= 0)
        return levels;

    // The small floor avoids dividing by zero: silence stays at 0.
    float loudest = 1.0e-6f;
    for (int i = 0; i < points; ++i)
    {
        // The product is formed in 64 bits because a long buffer times the slice number can pass
        // the int range. Slices meet without gaps: 10 samples in 4 points split at 0, 2, 5, 7 and
        // 10. With more points than samples some slices are empty and stay at 0.
        const auto from = (int) (n * i / points);
        const auto to = (int) (n * (i + 1) / points);
        float peak = 0.0f;
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            if (to > from)
                peak = std::max (peak, buffer.getMagnitude (ch, from, to - from));
        levels[(size_t) i] = peak;
        loudest = std::max (loudest, peak);
    }
    for (auto& l : levels)
        l /= loudest;
    return levels;
}

std::vector<float> previewEnvelope (const Patch& patch)
{
    // The same event and settings are used for every patch, so shapes can be compared;
    // levelEnvelope's scaling means they show contour, not loudness.
    const auto audio = renderPatch (patch, { { 48, 100.0f, 0.0, 0.9 } }, 1.4, 44100.0, 512, 120.0);
    return levelEnvelope (audio, 72);
}

//==============================================================================
JobRunner::JobRunner()
{
    cancelButton.setTooltip ("Stop this job and keep everything as it was");
    cancelButton.onClick = [this] { cancel(); };
    addAndMakeVisible (cancelButton);
    setVisible (false);
}

JobRunner::~JobRunner()
{
    // The thread is not waited for. It shares ownership of the control, so it can still read the
    // flag after the runner is gone.
    if (control != nullptr)
        control->cancel.store (true);
}

JobRunner::Start JobRunner::start (Work work)
{
    if (control != nullptr)
        return Start::busy;
    // A new job may start while the last one's full bar is still showing; without this reset it
    // would count as finishing.
    finishedAt = -1.0;

    auto jobControl = std::make_shared<LabJobControl>();
    auto token = std::make_shared<LabJob>();
    juce::Component::SafePointer<JobRunner> safe (this);

    auto body = [work = std::move (work), token, jobControl, safe]() mutable
    {
        std::function<void()> apply;
        {
            // The scope ends as soon as work returns, while apply, declared outside, lives on to
            // be posted.
            LabJob::ThreadScope scope (jobControl.get());
            apply = work();
        }
        work = nullptr; // the inputs go with the thread's work, not with the result
        if (jobControl->cancel.load())
            return;
        juce::MessageManager::callAsync (
            [safe, jobControl, apply = std::move (apply)]
            {
                // Comparing the pointers catches a job that was cancelled and replaced: control
                // then belongs to the newer job, and the old result must not end it.
                if (safe == nullptr || safe->control != jobControl || jobControl->cancel.load())
                    return; // the view is gone or moved on: the result is dropped here
                // The runner is made idle before apply runs, so apply may start the next job.
                // Calling finish after apply would mark that new job as done.
                safe->control.reset();
                safe->finish();
                if (apply)
                    apply();
            });
    };

    control = jobControl;
    token.reset(); // the thread's copy keeps the job counted
    // On failure the runner returns to idle and hides, which also ends any full bar left from an
    // earlier job. The caller learns of it from the result alone; onCancelled is not called.
    if (! launchThread (std::move (body)))
    {
        control.reset();
        hide();
        return Start::failed;
    }
    cancelButton.setVisible (true);
    setVisible (true);
    startTimerHz (30);
    repaint();
    return Start::started;
}

void JobRunner::finish()
{
    // The bar fills to its end and stays so for a moment, then the runner hides.
    finishedAt = anim::now();
    cancelButton.setVisible (false);
    repaint();
}

void JobRunner::hide()
{
    finishedAt = -1.0;
    stopTimer();
    setVisible (false);
}

void JobRunner::cancel()
{
    if (control == nullptr)
        return;
    // Cancelling only sets a flag, so the thread may run on for a while. The runner lets go of it
    // at once and can take a new job, even from onCancelled, which is called last for that reason.
    control->cancel.store (true);
    control.reset();
    hide();
    if (onCancelled)
        onCancelled();
}

float JobRunner::progress() const noexcept
{
    // Relaxed order is enough, as the figure is only drawn and no other data depends on it. A
    // negative value, also returned when idle, makes paint show the sweeping mark.
    if (control != nullptr)
        return control->progress.load (std::memory_order_relaxed);
    return isFinishing() ? 1.0f : -1.0f;
}

void JobRunner::timerCallback()
{
    if (isFinishing() && anim::now() - finishedAt >= kFinishedShowMs)
        hide();
    repaint();
}

void JobRunner::resized()
{
    // The width is taken before the column is cut off: read after, it would be what is left.
    const int w = std::min (getWidth(), 84);
    cancelButton.setBounds (getLocalBounds().removeFromRight (w).withSizeKeepingCentre (w, std::min (getHeight(), 28)));
}

juce::Rectangle<float> JobRunner::barArea (const juce::String& text) const
{
    // The 96 pixels are the 84 of the cancel button and a gap of 12. A text takes its own width
    // plus 12, up to 45% of the rest: in a runner 396 wide, at most 135 of 300.
    auto r = getLocalBounds().withTrimmedRight (std::min (getWidth(), 96)).toFloat();
    if (text.isNotEmpty())
        r.removeFromLeft (std::min (r.getWidth() * 0.45f, textWidth (themeFont (12.5f, kRegular), text) + 12.0f));
    return r;
}

juce::String JobRunner::stageText() const
{
    // Without describe there is no text at all, not even "Done", and the bar takes the full width.
    if (! describe)
        return {};
    return isFinishing() ? juce::String ("Done") : describe (progress());
}

void JobRunner::listTexts (std::vector<DrawnText>& out) const
{
    const auto text = stageText();
    if (text.isEmpty())
        return;
    const auto r = getLocalBounds().withTrimmedRight (std::min (getWidth(), 96));
    DrawnText t { text, themeFont (12.5f, kRegular), r.withRight (juce::roundToInt (barArea (text).getX())), juce::Justification::centredLeft,
                  1, "stage" };
    t.colour = P::textDim;
    out.push_back (t);
}

void JobRunner::paint (juce::Graphics& g)
{
    const float p = progress();
    std::vector<DrawnText> texts;
    listTexts (texts);
    drawTexts (g, texts);
    const auto r = barArea (stageText());
    const auto bar = r.withSizeKeepingCentre (r.getWidth(), std::min (r.getHeight(), 6.0f));
    g.setColour (P::track);
    g.fillRoundedRectangle (bar, 3.0f);
    g.setColour (P::accent);
    if (p >= 0.0f)
    {
        // At exactly 0 only the track shows; above it the fill is at least 6 pixels wide, enough
        // for its two rounded ends.
        if (p > 0.0f)
            g.fillRoundedRectangle (bar.withWidth (std::max (6.0f, bar.getWidth() * p)), 3.0f);
    }
    else if (bar.getWidth() > 0.0f)
    {
        // No figure from the job: a mark that sweeps to and fro.
        const double t = juce::Time::getMillisecondCounterHiRes() * 0.001;
        const float w = bar.getWidth() * 0.25f;
        // Runs from 0 to 1 and back every two seconds, slowing at the ends. In a bar 200 wide the
        // 50-pixel mark moves between offsets 0 and 150.
        const float phase = (float) (0.5 - 0.5 * std::cos (t * juce::MathConstants<double>::pi));
        g.fillRoundedRectangle (bar.withWidth (w).withX (bar.getX() + (bar.getWidth() - w) * phase), 3.0f);
    }
}

bool jobStarted (JobRunner::Start started, juce::String& status, const juce::String& doing, juce::Component& view)
{
    // A busy runner also yields false but leaves the status alone, since the earlier job is still
    // going.
    if (started == JobRunner::Start::failed)
    {
        status = "Could not start " + doing + ": no thread is free";
        view.repaint();
    }
    return started == JobRunner::Start::started;
}

//==============================================================================
LabToolView::LabToolView (juce::String t, juce::String h) : title (std::move (t)), help (std::move (h)) {}

void LabToolView::paint (juce::Graphics& g)
{
    g.fillAll (P::bgWindow);
    std::vector<DrawnText> texts;
    headerTexts (texts);
    drawTexts (g, texts);
}

void LabToolView::headerTexts (std::vector<DrawnText>& out) const
{
    auto area = getLocalBounds().withTrimmedLeft (24).withTrimmedRight (24).withTrimmedTop (18).withTrimmedBottom (18);
    area.setSize (std::max (0, area.getWidth()), std::max (0, area.getHeight()));
    const int titleHeight = std::min (area.getHeight(), 30);
    DrawnText titleText { sentenceCase (title), themeFont (20.0f, kMedium), area.withHeight (titleHeight), juce::Justification::centredLeft,
                          1, "view title" };
    titleText.colour = P::text;
    out.push_back (titleText);
    // When the title uses up the height, the help is left out instead of being listed with an
    // empty area.
    const int helpHeight = helpBlockHeight (area.getHeight() - titleHeight);
    if (helpHeight <= 0)
        return;
    DrawnText helpText { help, themeFont (13.5f, kRegular), { area.getX(), area.getY() + titleHeight, area.getWidth(), helpHeight },
                         juce::Justification::topLeft, 2, "view help" };
    helpText.colour = P::textDim;
    out.push_back (helpText);
}

void LabToolView::listTexts (std::vector<DrawnText>& out) const
{
    headerTexts (out);
    viewTexts (out);
}

void LabToolView::paintViewTexts (juce::Graphics& g) const
{
    std::vector<DrawnText> texts;
    viewTexts (texts);
    drawTexts (g, texts);
}

DrawnText LabToolView::text (const juce::String& text, juce::Rectangle<int> area, float size, int weight, juce::Colour colour,
                             juce::Justification justification, const char* role, int maxLines)
{
    DrawnText t { text, themeFont (size, weight), area, justification, maxLines, role };
    t.colour = colour;
    return t;
}

// Repeats the margins and heights of headerTexts, so the two must change together or the content
// would overlap the help. In a view 600 high with a 40-pixel help block, the content starts at 18
// + 30 + 40 = 88 and is 494 high.
juce::Rectangle<int> LabToolView::contentArea() const
{
    auto area = getLocalBounds().withTrimmedLeft (24).withTrimmedRight (24).withTrimmedTop (18).withTrimmedBottom (18);
    area.setSize (std::max (0, area.getWidth()), std::max (0, area.getHeight()));
    const int titleHeight = std::min (area.getHeight(), 30);
    area.removeFromTop (titleHeight + helpBlockHeight (area.getHeight() - titleHeight));
    return area;
}

} // namespace nemra::gui

/*
 * Rebuilds a sound as a patch and shows how near it came. load hands the file to a background job
 * that reads and analyses it, rebuilds a patch and scores the two; the function the job returns
 * copies those results into the view. loadBuffer writes audio held in memory to a file first and
 * then takes the same path. Once hasResult is set, the view draws the analysis and useSound can
 * pass the patch to the processor. load keeps the labels and button state it replaces, so a
 * cancelled job can put them back.
 */
#include "gui/lab/MatchView.h"

#include "gui/shell/LookAndFeel.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include "gui/shell/Theme.h"
#include "model/ContentLocations.h"
#include "plugin/NemraProcessor.h"

#include <cmath>
#include <unistd.h>

namespace nemra::gui
{

using P = Palette;

namespace
{

const juce::String kHelp = "Drop a sound and Nemra rebuilds it as a patch: a wavetable made of its own single cycles, "
                           "scanned the way its timbre moves, with its envelope, its breath and its width. How close it "
                           "came shows as a match.";
const juce::String kZoneLine = "One note works best (a pluck, a pad, a bass, an 808): WAV, AIFF, FLAC or MP3, or click to choose";

// A pitch counts only when single cycles were found with it. The Note figure and the closing
// status both ask here, so they agree: 110 Hz with an empty cycle list reads as no steady pitch in
// both.
bool hasPitch (const MatchSource& s)
{
    return s.pitchHz > 0.0f && ! s.cycles.empty();
}

} // namespace

// Picks the unit before rounding, so a value just under a limit keeps its side: 0.9996 s prints as
// "1000 ms", not "1.00 s", and 0.0099 s as "9.9 ms".
juce::String LabPage::MatchView::timeText (double s)
{
    if (s >= 0.01)
        return s >= 1.0 ? juce::String (s, 2) + " s" : juce::String (juce::roundToInt (s * 1000.0)) + " ms";
    return juce::String (s * 1000.0, 1) + " ms";
}

std::vector<std::pair<juce::String, juce::String>> LabPage::MatchView::figureRows (const MatchSource& s)
{
    std::vector<std::pair<juce::String, juce::String>> rows;
    if (hasPitch (s))
    {
        rows.push_back ({ "Note", s.pitchText() + ", " + juce::String (s.pitchHz, 1) + " Hz" });
        rows.push_back ({ "Cycles", juce::String ((int) s.cycles.size()) + " over " + timeText (s.scanEnd - s.scanStart) });
    }
    else
    {
        rows.push_back ({ "Note", "No steady pitch" });
    }
    rows.push_back ({ "Envelope", timeText (s.attack) + " / " + timeText (s.decay) + " / "
                                      + juce::String (juce::roundToInt (s.sustain * 100.0f)) + "% / " + timeText (s.release) });
    // Faint noise is not given a number: 0.05 reads "None" and 0.09 reads "9% noise". Width below
    // works alike, with 0.1 as "Narrow" and 0.13 as "13%".
    rows.push_back ({ "Breath", s.noise > 0.08f ? juce::String (juce::roundToInt (s.noise * 100.0f)) + "% noise" : juce::String ("None") });
    rows.push_back ({ "Width", s.width > 0.12f ? juce::String (juce::roundToInt (s.width * 100.0f)) + "%" : juce::String ("Narrow") });
    if (s.pitchDrop > 0.5f)
        rows.push_back ({ "Pitch drop", juce::String (s.pitchDrop, 1) + " st over " + timeText (s.pitchDropTime) });
    return rows;
}

// The effective user id keeps accounts that share one temporary directory in separate folders.
juce::File LabPage::MatchView::bufferFolder()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Nemra-" + juce::String ((int) ::geteuid()));
}

LabPage::MatchView::MatchView (UiContext& ui) : LabToolView ("SOUND MATCH", kHelp), context (ui)
{
    zone.label = kZoneLine;
    zone.onFile = [this] (const juce::File& f) { load (f); };
    addAndMakeVisible (zone);

    useButton.getProperties().set ("primary", true);
    useButton.setTooltip ("Make the rebuilt patch the current sound");
    findButton.setTooltip ("Find presets that sound like it in the library (Sound Search)");
    useButton.onClick = [this] { useSound(); };
    findButton.onClick = [this]
    {
        // Checked at the click, not when the result came in: the file may have gone since, and
        // calling an unset std::function throws.
        if (onFindSimilar && file.existsAsFile())
            onFindSimilar (file);
    };
    useButton.setEnabled (false);
    findButton.setEnabled (false);
    addAndMakeVisible (useButton);
    addAndMakeVisible (findButton);

    // The limits go with the progress load reports: 0.5 as the rebuild starts and 0.85 as the
    // scoring starts. The comparisons are strict, so those exact values already show the new
    // stage. Change the two places together.
    job.describe = [] (float p)
    {
        return juce::String (p < 0.25f ? "Reading" : p < 0.5f ? "Analysing" : p < 0.85f ? "Rebuilding" : "Scoring");
    };
    // Puts back what load replaced. source, patch and score need no undoing, as they are written
    // only by a job's closing function.
    job.onCancelled = [this]
    {
        file = before.file;
        zone.label = before.label;
        status = before.status;
        useButton.setEnabled (before.buttons);
        findButton.setEnabled (before.buttons);
        zone.repaint();
        repaint();
    };
    addChildComponent (job);
}

// The worker fills results of its own and touches no member of the view; the function it returns
// carries them over, unless the view was deleted meanwhile and the SafePointer is null. Labels and
// buttons change only after the start was accepted, so a refused start disables nothing.
void LabPage::MatchView::load (const juce::File& f)
{
    if (job.isBusy())
        return;

    juce::Component::SafePointer<MatchView> safe (this);
    const auto started = job.start ([f, safe]() -> std::function<void()>
                                    {
                                        LabJob::reportProgress (0.0f);
                                        // Shared pointers let the returned std::function, which
                                        // must be copyable, hold the results without copying a
                                        // patch or an analysis each time.
                                        auto analysed = std::make_shared<MatchSource>();
                                        auto rebuilt = std::make_shared<Patch>();
                                        auto error = std::make_shared<juce::String>();
                                        auto matched = std::make_shared<float> (0.0f);
                                        const bool ok = loadMatchSource (f, *analysed, *error);
                                        // The order is fixed: scoring needs the rebuilt patch,
                                        // which needs the analysis. A failed read or a cancel
                                        // noticed here skips both steps.
                                        if (ok && ! LabJob::cancelled())
                                        {
                                            LabJob::reportProgress (0.5f);
                                            *rebuilt = rebuildFromMatch (*analysed);
                                            LabJob::reportProgress (0.85f);
                                            *matched = matchScore (*analysed, *rebuilt);
                                            LabJob::reportProgress (1.0f);
                                        }
                                        return [safe, ok, analysed, rebuilt, error, matched]
                                        {
                                            auto* view = safe.getComponent();
                                            if (view == nullptr)
                                                return;
                                            if (ok)
                                            {
                                                view->source = *analysed;
                                                view->patch = *rebuilt;
                                                view->score = *matched;
                                                view->hasResult = true;
                                                view->useButton.setEnabled (true);
                                                view->findButton.setEnabled (true);
                                                view->status = hasPitch (view->source)
                                                                   ? "Use it to play it, then shape it like any patch"
                                                                   : "No steady pitch (a drum, a noise): the sound itself goes into the sampler, with its envelope";
                                            }
                                            else
                                            {
                                                // A failure changes the status alone: an earlier
                                                // result stays on show, while the buttons keep the
                                                // disabled state load gave them.
                                                view->status = *error;
                                            }
                                            view->repaint();
                                        };
                                    });
    if (! jobStarted (started, status, "listening", *this))
        return;
    // Taken before the lines below overwrite these values; any later and a cancel would restore
    // the new file's name. One flag is enough for both buttons, as they are always switched
    // together.
    before = { file, zone.label, status, useButton.isEnabled() };
    file = f;
    zone.label = f.getFileName();
    status = "Listening to the sound";
    useButton.setEnabled (false);
    findButton.setEnabled (false);
    zone.repaint();
    repaint();
}

void LabPage::MatchView::loadBuffer (const juce::AudioBuffer<float>& buffer, double sampleRate, const juce::String& name)
{
    if (job.isBusy())
        return;
    const auto folder = bufferFolder();
    auto legal = juce::File::createLegalFileName (name).trim();
    if (legal.isEmpty() || legal == "." || legal == "..")
        legal = "Sound";
    const auto target = folder.getChildFile (legal + ".wav");
    if (preparePrivateFolder (folder))
    {
        // juce::FileOutputStream opens an existing file at its end, so without the delete the new
        // WAV would land behind the old one's bytes.
        target.deleteFile();
        if (auto stream = std::make_unique<juce::FileOutputStream> (target, 16384); stream->openedOk())
        {
            juce::WavAudioFormat wav;
            // createWriterFor takes the stream over only on success, so the unique_ptr lets go of
            // it only for a non-null writer and otherwise deletes the stream itself. The writer is
            // destroyed at the end of its block, which completes the file and closes it before
            // load has it read.
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), 24, {}, 0));
            if (writer != nullptr)
            {
                stream.release(); // the writer owns it now
                writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
            }
        }
    }
    load (target);
}

void LabPage::MatchView::useSound()
{
    if (! hasResult)
        return;
    context.getProcessor().replacePatch (patch);
    status = "Playing it now: " + source.pitchText() + " sounds as the original did";
    repaint();
}

// Cuts the areas from the top down. With their gaps they need 540 pixels, and 658 with the
// margins; in a lower view take gives what is left, so the bottom areas shrink to nothing first.
void LabPage::MatchView::resized()
{
    auto area = getLocalBounds().withTrimmedLeft (24).withTrimmedRight (24).withTrimmedTop (100).withTrimmedBottom (18);
    area.setSize (std::max (0, area.getWidth()), std::max (0, area.getHeight()));
    auto take = [&area] (int h) { return area.removeFromTop (std::min (h, area.getHeight())); };
    zone.setBounds (take (100));
    take (16);
    waveArea = take (112);
    take (16);
    auto band = take (240);
    // 320 pixels, wider where the envelope's figures need it in larger text.
    const int envelope = (int) std::ceil (textWidth (themeNumberFont (13.0f, kRegular), "88.8 ms / 888 ms / 100% / 888 ms"));
    // 96 is the label column that viewTexts cuts from each figure row, so the two must change
    // together. If the sample envelope text measures 250 pixels, the figures want 354; in a band
    // 600 wide they get 300, as they never take more than half.
    figuresArea = band.removeFromRight (std::min (std::max (320, 96 + envelope + 8), band.getWidth() / 2));
    band.removeFromRight (std::min (16, band.getWidth()));
    cyclesArea = band;
    take (16);
    auto row = take (40);
    useButton.setBounds (row.removeFromLeft (200));
    row.removeFromLeft (8);
    findButton.setBounds (row.removeFromLeft (190));
    row.removeFromLeft (16);
    statusArea = row;
    // Cut from row after statusArea was copied, so the two overlap; viewTexts trims the status
    // line while the job is visible.
    job.setBounds (row.removeFromRight (std::min (row.getWidth(), 340)));
}

void LabPage::MatchView::paint (juce::Graphics& g)
{
    LabToolView::paint (g);

    // Wave panel.
    g.setColour (P::display);
    g.fillRoundedRectangle (waveArea.toFloat(), 8.0f);
    if (hasResult)
    {
        const juce::Rectangle<float> inner ((float) waveArea.getX() + 12.0f, (float) waveArea.getY() + 14.0f,
                                            std::max (0.0f, (float) waveArea.getWidth() - 24.0f),
                                            std::max (0.0f, (float) waveArea.getHeight() - 28.0f));
        const auto& levels = source.overview;
        if (levels.size() >= 2)
        {
            const float mid = inner.getCentreY(), half = inner.getHeight() * 0.5f;
            juce::Path shape;
            const auto n = levels.size();
            auto xAt = [&] (size_t i) { return inner.getX() + inner.getWidth() * (float) i / (float) (n - 1); };
            // One closed outline: along the top from left to right, then back along the mirrored
            // bottom. In the full 112 pixel area half is 42, so a level of 0.5 reaches 21 pixels
            // either side of the middle.
            shape.startNewSubPath (inner.getX(), mid);
            for (size_t i = 0; i < n; ++i)
                shape.lineTo (xAt (i), mid - half * levels[i]);
            for (size_t i = n; i-- > 0;)
                shape.lineTo (xAt (i), mid + half * levels[i]);
            shape.closeSubPath();
            g.setColour (P::signal2.withAlpha (0.55f));
            g.fillPath (shape);
        }
        const auto n = source.cycles.size();
        const double length = std::max ((double) source.left.size() / std::max (1.0, source.sampleRate), 0.001);
        g.setColour (P::text.withAlpha (0.35f));
        for (size_t j = 0; j < n; ++j)
        {
            // Spreads the ticks evenly over the scan, with a lone cycle at its start. Squaring for
            // a one-shot scan crowds them toward the beginning: five cycles at 0, 0.25, 0.5, 0.75
            // and 1 move to 0, 0.0625, 0.25, 0.5625 and 1.
            double f = (double) j / (double) std::max<size_t> (1, n - 1);
            if (source.oneShotScan)
                f *= f;
            const double t = source.scanStart + (source.scanEnd - source.scanStart) * f;
            const float x = std::trunc (inner.getX() + inner.getWidth() * (float) (t / length));
            g.fillRect (x, (float) waveArea.getBottom() - 10.0f, 1.0f, 7.0f);
        }
    }

    // Cycles panel.
    g.setColour (P::display);
    g.fillRoundedRectangle (cyclesArea.toFloat(), 8.0f);
    if (hasResult && ! source.cycles.empty())
    {
        const float W = std::max (0.0f, (float) cyclesArea.getWidth() - 40.0f);
        const float H = std::max (0.0f, (float) cyclesArea.getHeight() - 40.0f);
        const int n = (int) source.cycles.size();
        const float m = (float) std::max (1, n - 1);
        // Back to front, so the first cycle is drawn last and lies over the others.
        for (int a = n - 1; a >= 0; --a)
        {
            const auto& cycle = source.cycles[(size_t) a];
            if (cycle.empty())
                continue;
            // Each trace is 0.82 of W wide and the last of several starts 0.18 of W further right,
            // so together they fill W. The baseline climbs from 0.71 to 0.29 of H; samples within
            // -1 to 1 move 0.261 of H around it and so stay between 0.029 and 0.971 of H.
            const float x0 = (float) cyclesArea.getX() + 20.0f + (float) a * 0.18f * W / m;
            const float y0 = (float) cyclesArea.getY() + 20.0f + 0.71f * H - (float) a * 0.42f * H / m;
            juce::Path p;
            for (int i = 0; i < 160; ++i)
            {
                // Picks 160 samples spread over the cycle without passing its end: at 2048 samples
                // the last index is 2035. Cycles shorter than 160 repeat samples.
                const float v = cycle[(size_t) (i * (int) cycle.size() / 160)];
                const juce::Point<float> q (x0 + 0.82f * W * (float) i / 159.0f, y0 - 0.261f * H * v);
                if (i == 0)
                    p.startNewSubPath (q);
                else
                    p.lineTo (q);
            }
            if (a == 0)
            {
                g.setColour (P::signal2);
                g.strokePath (p, juce::PathStrokeType (1.6f));
            }
            else
            {
                g.setColour (P::textDim.withAlpha (juce::jlimit (0.0f, 1.0f, 0.68f - 0.5f * (float) a / (float) n)));
                g.strokePath (p, juce::PathStrokeType (1.0f));
            }
        }
    }
    paintViewTexts (g);
}

void LabPage::MatchView::viewTexts (std::vector<DrawnText>& out) const
{
    const auto centred = juce::Justification::centred;
    if (! hasResult)
        out.push_back (text (job.isBusy() ? "Listening" : "The sound appears here, with the moments its cycles come from",
                             waveArea.reduced (12, 0), 13.0f, kRegular, P::textFaint, centred, "hint", 2));
    if (! hasResult || source.cycles.empty())
        out.push_back (text (hasResult ? "No single cycles: this sound has no steady pitch" : "Its single cycles appear here, the first in front",
                             cyclesArea.reduced (12, 0), 13.0f, kRegular, P::textFaint, centred, "hint", 2));

    // Figures.
    if (hasResult)
    {
        auto f = figuresArea;
        auto take = [&f] (int h) { return f.removeFromTop (std::min (h, f.getHeight())); };
        auto lineOf = [] (float size, int design) { return textLineHeight (themeFont (size), design); };
        out.push_back (text ("Match", take (lineOf (13.0f, 20)), 13.0f, kRegular, P::textFaint));
        auto score = text (juce::String (juce::roundToInt (this->score)) + "%", take (textLineHeight (themeNumberFont (40.0f), 48)), 40.0f,
                           kRegular, P::highlight, juce::Justification::centredLeft, "score");
        score.font = themeNumberFont (40.0f, kRegular);
        out.push_back (score);
        // Pushed with an empty area because the wrapped line count depends on the entry's font;
        // the next line then cuts the height of one or two lines for it.
        out.push_back (text ("Attack, timbre and movement, as the search compares them", {}, 12.0f, kRegular, P::textFaint,
                             juce::Justification::topLeft, "caption", 2));
        out.back().area = take (std::min (2, wrappedLineCount (out.back().font, out.back().text, (float) f.getWidth())) * lineOf (12.0f, 18));
        take (14);
        const int rowH = lineOf (13.0f, 24);
        for (const auto& [label, value] : figureRows (source))
        {
            auto row = take (rowH);
            // take hands out a lower strip near the end of the area; a row that would be cut off
            // is left out, with those after it.
            if (row.getHeight() < rowH)
                break;
            out.push_back (text (label, row.removeFromLeft (96), 13.0f, kRegular, P::textDim, juce::Justification::centredLeft, "figure"));
            auto figure = text (value, row, 13.0f, kRegular, P::text, juce::Justification::centredLeft, "value");
            figure.font = themeNumberFont (13.0f, kRegular);
            out.push_back (figure);
        }
    }

    const auto statusRect = job.isVisible() ? statusArea.withTrimmedRight (job.getWidth() + 12) : statusArea;
    out.push_back (text (status, statusRect, 13.0f, kRegular, P::textDim, juce::Justification::centredLeft, "status", 2));
}

} // namespace nemra::gui

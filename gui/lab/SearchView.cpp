/*
 * Turns a dropped sound into a fingerprint on the view's job and lists the presets the shared
 * index finds similar to it. searchFile starts the job, whose result goes to queryAnalysed, which
 * stores the fingerprint and calls runSearch to fill results. The list's rows are read from
 * results, so each change to it is followed by resultList.updateContent(). A failed or cancelled
 * query ends in restoreBefore, which puts back what searchFile saved. While the view is showing, a
 * timer repeats the search as the index grows.
 */
#include "gui/lab/SearchView.h"

#include "engine/sample/AudioFileDecoder.h"
#include "gui/lab/ArpPage.h"
#include "gui/shell/LookAndFeel.h"
#include "gui/shell/Theme.h"
#include "model/ContentLocations.h"
#include "plugin/NemraProcessor.h"

#include <cmath>

namespace nemra::gui
{

using P = Palette;

namespace
{

const juce::String kHelp = "Drop a short sound and Nemra finds presets that sound like it - in its own library, Serum 2's "
                           "and Spire's. Choose what matters more: a similar attack, timbre or movement.";
// The order is that of weightSliders, and runSearch reads the sliders by the same positions.
const char* const kWeightNames[] = { "Attack", "Timbre", "Movement" };
constexpr double kStartValues[] = { 50.0, 100.0, 50.0 };
// A bound on the query's frames whatever rate a file declares; the decode stops at
// kMaxQuerySeconds of the file's own rate first.
constexpr std::int64_t kMaxQueryFrames = (std::int64_t) (LabPage::SearchView::kMaxQuerySeconds * 192000.0);

} // namespace

/** Tells the view whenever it or any parent shows or hides (a tab change hides a parent). */
class ShowingWatcher final : public juce::ComponentMovementWatcher
{
public:
    ShowingWatcher (juce::Component& c, std::function<void()> changed) : juce::ComponentMovementWatcher (&c), onChange (std::move (changed)) {}
    // A move or a new size doesn't change whether the view is showing, so nothing is reported.
    void componentMovedOrResized (bool, bool) override {}
    // Showing also depends on the window the view sits in, so a new peer is reported like a
    // visibility change.
    void componentPeerChanged() override { onChange(); }
    void componentVisibilityChanged() override { onChange(); }
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

private:
    std::function<void()> onChange;
};

LabPage::SearchView::SearchView (UiContext& ui) : LabToolView ("SOUND SEARCH", kHelp), index (&SoundIndex::instance()), context (ui)
{
    rebuildButton.setTooltip ("Rebuild the sound itself as a wavetable patch in Sound Match");
    // Stays disabled until queryAnalysed has accepted a file, since there is nothing to rebuild
    // before that.
    rebuildButton.setEnabled (false);
    rebuildButton.onClick = [this]
    {
        // The file may have been moved or deleted since it was searched, so it is looked up again
        // at the click.
        if (onRebuild && queryFile.existsAsFile())
            onRebuild (queryFile);
    };
    addAndMakeVisible (rebuildButton);

    zone.label = "A few seconds of what you want to hear, or click to choose";
    zone.onFile = [this] (const juce::File& f) { searchFile (f); };
    addAndMakeVisible (zone);

    for (size_t i = 0; i < weightSliders.size(); ++i)
    {
        auto& s = weightSliders[i];
        s.setSliderStyle (juce::Slider::LinearHorizontal);
        s.setRange (0.0, 100.0);
        s.setNumDecimalPlacesToDisplay (0);
        s.setTextBoxStyle (juce::Slider::TextBoxRight, false, 64, 22);
        s.setTextValueSuffix (" %");
        // Set without a notification and before onValueChange is attached, so building the view
        // starts no search.
        s.setValue (kStartValues[i], juce::dontSendNotification);
        s.setTooltip (juce::String ("How much a similar ") + juce::String (kWeightNames[i]).toLowerCase() + " counts");
        s.onValueChange = [this] { runSearch(); };
        addAndMakeVisible (s);
    }

    resultList.setModel (this);
    resultList.setRowHeight (34);
    resultList.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    resultList.setColour (juce::ListBox::outlineColourId, juce::Colours::transparentBlack);
    addAndMakeVisible (resultList);

    rebuildIndexButton.setTooltip ("Analyse every preset again (Nemra, Serum 2 and Spire libraries)");
    rebuildIndexButton.onClick = [this]
    {
        index->rebuild();
        repaint (progressArea);
    };
    addAndMakeVisible (rebuildIndexButton);

    // The limit matches readQuery, which reports the decode as 0 to 0.3 of the progress: 0.2 shows
    // "Reading", 0.3 and above "Listening".
    job.describe = [] (float p) { return juce::String (p < 0.3f ? "Reading" : "Listening"); };
    job.onCancelled = [this] { restoreBefore(); };
    addChildComponent (job); // above the result list, where it shows

    watcher = std::make_unique<ShowingWatcher> (*this, [this] { updateTimer(); });
}

LabPage::SearchView::~SearchView()
{
    // The watcher goes first: its callback runs updateTimer, which could start the timer again
    // after it was stopped.
    watcher.reset();
    stopTimer();
    resultList.setModel (nullptr);
}

void LabPage::SearchView::visibilityChanged()
{
    updateTimer();
}

// One change can arrive here twice, from visibilityChanged and from the watcher. The
// isTimerRunning check makes the index start once per showing and keeps a running timer's rhythm.
void LabPage::SearchView::updateTimer()
{
    if (isShowing())
    {
        if (! isTimerRunning())
        {
            index->start();
            startTimerHz (4);
        }
    }
    else
    {
        stopTimer();
    }
}

// Decodes the start of the file to one channel at the file's own rate. On failure it returns false
// and leaves mono and sampleRate as they were. It touches no member of the view, so it can run on
// the job's thread.
bool LabPage::SearchView::readQuery (const juce::File& f, std::vector<float>& mono, double& sampleRate)
{
    dsp::DecodedAudio audio;
    std::string error;
    // At the file's own rate: nothing past what is used is decoded. Inside the view's job the
    // reading is the first part of its progress and stops when the job is cancelled.
    const auto options = LabJob::readingOptions (0.0f, 0.3f, kMaxQuerySeconds);
    // The order matters: the file is checked before it is decoded, and the channel count before
    // channels[0] is read. An empty decode counts as a failure, so later code has at least one
    // channel with frames.
    if (! isSafeRegularFile (f) || ! dsp::decodeAudioFile (f, 2, kMaxQueryFrames, audio, error, options)
        || audio.numChannels < 1 || audio.sampleRate <= 0.0 || audio.channels[0].empty())
        return false;

    const auto frames = std::min (audio.channels[0].size(), (size_t) (kMaxQuerySeconds * audio.sampleRate));
    mono.resize (frames);
    // A second channel shorter than the frames used is ignored, which keeps the loop below inside
    // both channels.
    const bool stereo = audio.numChannels > 1 && audio.channels[1].size() >= frames;
    // Stereo becomes the mean of both sides: 0.5 and -0.1 give 0.2.
    for (size_t i = 0; i < frames; ++i)
        mono[i] = stereo ? 0.5f * audio.channels[0][i] + 0.5f * audio.channels[1][i] : audio.channels[0][i];
    sampleRate = audio.sampleRate;
    return true;
}

void LabPage::SearchView::searchFile (const juce::File& f)
{
    if (job.isBusy())
        return;
    // The view can be deleted while the job runs; the pointer is then null when the result
    // arrives, and the result is dropped.
    juce::Component::SafePointer<SearchView> safe (this);
    const auto started = job.start ([f, safe]() -> std::function<void()>
                                    {
                                        // Shared between the work and the function it returns, so
                                        // the fingerprint outlives the work that fills it.
                                        auto print = std::make_shared<SoundFingerprint>();
                                        std::vector<float> mono;
                                        double rate = 0.0;
                                        // A cancel during the read skips the analysis and is
                                        // passed on as not ok.
                                        const bool ok = readQuery (f, mono, rate) && ! LabJob::cancelled();
                                        if (ok)
                                        {
                                            // Reading ends here whatever the file's length, so the
                                            // progress moves to the analysis part even after a
                                            // short file.
                                            LabJob::reportProgress (0.3f);
                                            *print = computeSoundFingerprint (mono.data(), (int) mono.size(), rate, true);
                                        }
                                        return [safe, ok, print, f]
                                        {
                                            if (auto* view = safe.getComponent())
                                                view->queryAnalysed (f, ok, *print);
                                        };
                                    });
    if (! jobStarted (started, zone.label, "listening", zone))
        return;
    // Saved only once the job has started, and before the lines below overwrite both;
    // restoreBefore depends on this copy.
    before = { results, zone.label };
    results.clear(); // the list makes room for the progress until the new matches come
    resultList.updateContent();
    zone.label = "Listening to " + f.getFileName();
    zone.repaint();
    repaint();
}

// Receives the job's outcome. The print and file are kept as members, so moving a weight or a
// growing index can repeat the search without reading the file again.
void LabPage::SearchView::queryAnalysed (const juce::File& f, bool ok, const SoundFingerprint& print)
{
    if (! ok)
    {
        // A file that is no audio changes nothing.
        restoreBefore();
        return;
    }
    queryPrint = print;
    queryName = f.getFileName();
    queryFile = f;
    rebuildButton.setEnabled (true);
    if (queryPrint.pitchHz > 0.0f)
    {
        // Pitch to a MIDI note number, with 440 Hz as 69 and 12 steps an octave: 220 Hz gives 57,
        // and 450 Hz gives about 69.39, which rounds to 69.
        const double note = 12.0 * std::log2 ((double) queryPrint.pitchHz / 440.0) + 69.0;
        zone.label = queryName + ", " + noteLabel ((int) std::round (note));
    }
    else
    {
        zone.label = queryName + ", no pitch";
    }
    zone.repaint();
    // Works only if the job is no longer busy when its outcome arrives, as runSearch returns at
    // once otherwise.
    runSearch();
    repaint();
}

// Moves the saved rows out, so it is good for one call per started job. The earlier fingerprint
// was never replaced, so the restored rows still belong to it and the sliders go on working with
// it.
void LabPage::SearchView::restoreBefore()
{
    results = std::move (before.results);
    zone.label = before.label;
    resultList.updateContent();
    zone.repaint();
    repaint();
}

void LabPage::SearchView::runSearch()
{
    // Without a valid fingerprint there is nothing to compare. During a job the list has to stay
    // empty, because the progress is shown over it.
    if (! queryPrint.valid || job.isBusy()) // a new query's matches come with its fingerprint
        return;
    SearchWeights weights;
    // The sliders run from 0 to 100 and the weights from 0 to 1, so the start values become 0.5, 1
    // and 0.5.
    weights.attack = (float) weightSliders[0].getValue() * 0.01f;
    weights.timbre = (float) weightSliders[1].getValue() * 0.01f;
    weights.movement = (float) weightSliders[2].getValue() * 0.01f;
    results = index->findSimilar (queryPrint, weights, 40);
    resultList.updateContent();
    resultList.repaint();
    repaint();
}

// Repaints the index status on each tick and searches again when indexing starts or ends, the
// latter to include the last presets added. In between it searches on every eighth tick, which at
// 4 Hz is every two seconds.
void LabPage::SearchView::timerCallback()
{
    if (! isShowing())
    {
        stopTimer();
        return;
    }
    const bool indexing = index->isThreadRunning();
    repaint (progressArea);
    if (indexing != wasIndexing)
        runSearch();
    else if (indexing && ++tickCount % 8 == 0)
        runSearch();
    wasIndexing = indexing;
}

juce::String LabPage::SearchView::indexStatus() const
{
    const int n = index->countIndexed();
    const auto count = juce::String (n) + (n == 1 ? " preset" : " presets");
    if (index->isThreadRunning())
    {
        const float progress = index->progress();
        // A running thread with no progress yet is shown as scanning. The percentage is cut, not
        // rounded, so 0.258 reads 25 %.
        if (progress > 0.0f)
            return "Indexing the library: " + juce::String ((int) (progress * 100.0f)) + " % (" + count + " so far)";
        return "Scanning the library...";
    }
    return count + " indexed";
}

int LabPage::SearchView::getNumRows()
{
    return (int) results.size();
}

// Draws only the selection and the similarity bar; the texts come from the ResultRow lying over
// the row.
void LabPage::SearchView::paintListBoxItem (int row, juce::Graphics& g, int w, int h, bool selected)
{
    if (row < 0 || row >= (int) results.size())
        return;
    const auto& r = results[(size_t) row];
    if (selected)
    {
        g.setColour (P::control);
        g.fillRoundedRectangle (6.0f, 3.0f, (float) std::max (0, w - 12), (float) std::max (0, h - 6), 5.0f);
    }
    const juce::Rectangle<float> bar ((float) (w - 150), 12.0f, 138.0f, (float) std::max (0, h - 24));
    g.setColour (P::display.interpolatedWith (P::text, 0.1304348f));
    g.fillRoundedRectangle (bar, 4.0f);
    g.setColour (row == 0 ? P::highlight.withAlpha (0.8f) : P::textFaint.withAlpha (0.55f));
    // Similarity is a percentage of the 138 pixel bar: 75 fills 103.5 pixels, and a negative value
    // fills none.
    g.fillRoundedRectangle (bar.withWidth (std::max (0.0f, 138.0f * r.similarity / 100.0f)), 4.0f);
}

// Lays out a row's texts for both the drawing and the tooltip, so the two agree on what is cut
// off. A row outside results gives no texts.
std::vector<DrawnText> LabPage::SearchView::rowTexts (int row, int w, int h) const
{
    std::vector<DrawnText> out;
    if (row < 0 || row >= (int) results.size())
        return out;
    const auto& r = results[(size_t) row];
    // The width name and folder share, after the margins and the bar. At w = 600 it is 410: the
    // name gets 246 from x = 34, the folder 156 from x = 288, ending at 444, just before the bar
    // at 450.
    const int T = std::max (0, (w - 40) - std::min (w - 40, 150));
    const int textH = std::max (0, h - 6);
    auto add = [&out] (const juce::String& text, const juce::Font& font, juce::Rectangle<int> area, juce::Justification j,
                       const char* role, juce::Colour colour, bool elides)
    {
        DrawnText t { text, font, area, j, 1, role };
        t.colour = colour;
        t.elides = elides; // a long name or folder ends in an ellipsis and is whole in the tooltip
        out.push_back (t);
    };
    add (juce::String (row + 1), themeFont (12.0f, kMedium), { 6, 3, 28, textH }, juce::Justification::centred, "rank", P::textFaint, false);
    add (juce::String ((int) std::floor (r.similarity + 0.5f)) + "%", themeNumberFont (11.5f, kRegular), { w - 150, 3, 138, textH },
         juce::Justification::centred, "similarity", P::text, false);
    add (r.name, themeFont (14.0f, kMedium), { 34, 3, 3 * T / 5, textH }, juce::Justification::centredLeft, "name", P::text, true);
    add (r.folder, themeFont (12.5f, kRegular), { 34 + 3 * T / 5 + 8, 3, T - 3 * T / 5 - 8, textH }, juce::Justification::centredLeft,
         "folder", P::textDim, true);
    return out;
}

// Lists only the names or folders that don't fit their area, one a line; when both fit the tooltip
// is empty.
juce::String LabPage::SearchView::getTooltipForRow (int row)
{
    juce::StringArray lines;
    for (const auto& t : rowTexts (row, resultList.getVisibleRowWidth(), resultList.getRowHeight()))
        if (t.elides && ! textFits (t))
            lines.add (t.text);
    return lines.joinIntoString ("\n");
}

namespace
{

/** A result row's texts over the list's own row, which draws its background and takes the
    clicks and the tooltip. */
class ResultRow final : public juce::Component, public TextSource
{
public:
    explicit ResultRow (const LabPage::SearchView& v) : view (v) { setInterceptsMouseClicks (false, false); }

    void listTexts (std::vector<DrawnText>& out) const override
    {
        auto texts = view.rowTexts (row, getWidth(), getHeight());
        out.insert (out.end(), texts.begin(), texts.end());
    }

    void paint (juce::Graphics& g) override
    {
        std::vector<DrawnText> texts;
        listTexts (texts);
        drawTexts (g, texts);
    }

    const LabPage::SearchView& view;
    // Set by refreshComponentForRow; until then -1 makes rowTexts return nothing.
    int row = -1;
};

} // namespace

// The list hands over the old component, which has to be reused or deleted here; the returned one
// belongs to the list.
juce::Component* LabPage::SearchView::refreshComponentForRow (int row, bool, juce::Component* existing)
{
    auto* shown = dynamic_cast<ResultRow*> (existing);
    if (row < 0 || row >= (int) results.size())
    {
        delete existing;
        return nullptr;
    }
    // Reached with no component or one of another type; deleting null does nothing.
    if (shown == nullptr)
    {
        delete existing;
        shown = new ResultRow (*this);
    }
    shown->row = row;
    // The same row number may stand for another preset after a new search, so a reused component
    // is drawn again.
    shown->repaint();
    return shown;
}

void LabPage::SearchView::listBoxItemClicked (int row, const juce::MouseEvent&)
{
    if (row < 0 || row >= (int) results.size())
        return;
    // The path comes from the index file: only an absolute path is opened.
    const auto file = fileFromAbsolutePath (results[(size_t) row].path);
    if (file == juce::File())
        return;
    juce::String error;
    context.getProcessor().loadPreset (file, error);
}

// A column of up to 420 pixels on the left, a gap of 24, and the list in what remains: a view 1000
// wide leaves the list 508. The job's progress is centred in the top 120 pixels of the list.
void LabPage::SearchView::resized()
{
    auto area = getLocalBounds().withTrimmedLeft (24).withTrimmedRight (24).withTrimmedTop (100).withTrimmedBottom (18);
    area.setSize (std::max (0, area.getWidth()), std::max (0, area.getHeight()));
    auto column = area.removeFromLeft (std::min (area.getWidth(), 420));
    area.removeFromLeft (std::min (24, area.getWidth()));
    resultList.setBounds (area);
    job.setBounds (area.withHeight (std::min (area.getHeight(), 120))
                       .withSizeKeepingCentre (std::max (0, std::min (440, area.getWidth() - 32)), std::min (36, area.getHeight())));

    // Takes no more than the column has left, so in a low window the last controls become empty
    // instead of overlapping.
    auto take = [&column] (int h) { return column.removeFromTop (std::min (h, column.getHeight())); };
    zone.setBounds (take (130));
    take (18);
    for (size_t i = 0; i < 3; ++i)
    {
        if (i > 0)
            take (8);
        auto row = take (30);
        labelAreas[i] = row.removeFromLeft (std::min (90, row.getWidth()));
        weightSliders[i].setBounds (row);
    }
    take (22);
    progressArea = take (22);
    take (8);
    rebuildIndexButton.setBounds (take (34).withWidth (std::min (170, column.getWidth())));
    take (24);
    rebuildButton.setBounds (take (40).withWidth (std::min (220, column.getWidth())));
}

void LabPage::SearchView::paint (juce::Graphics& g)
{
    LabToolView::paint (g);
    g.setColour (P::display);
    // The list's own background is transparent, so its panel is painted here, underneath it.
    g.fillRoundedRectangle (resultList.getBounds().toFloat(), 8.0f);
    paintViewTexts (g);
}

void LabPage::SearchView::viewTexts (std::vector<DrawnText>& out) const
{
    for (size_t i = 0; i < 3; ++i)
        out.push_back (text (kWeightNames[i], labelAreas[i], 13.5f, kMedium, P::text));
    out.push_back (text (indexStatus(), progressArea, 12.5f, kRegular, P::textDim));
    // The hint shares the list's area with the job's progress, so it waits until the job is
    // hidden.
    if (results.empty() && ! job.isVisible())
        out.push_back (text (queryName.isNotEmpty() ? "No matches yet: the library is still being indexed" : "Matches appear here",
                             resultList.getBounds().reduced (12, 0), 13.0f, kRegular, P::textFaint, juce::Justification::centred, "hint", 2));
}

} // namespace nemra::gui

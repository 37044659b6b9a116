#pragma once

#include "gui/lab/LabPages.h"
#include "tools/SoundIndex.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace nemra::gui
{

class ShowingWatcher;

/** Sound search: the fingerprint of a dropped sound against the sound index of the preset
    libraries, weighted by attack, timbre and movement; a click on a result loads the preset.
    The sound is read and fingerprinted on the view's job, with its progress and Cancel over the
    result list. While showing it keeps the index scanning and shows its progress. */
class LabPage::SearchView final : public LabToolView, private juce::Timer, private juce::ListBoxModel
{
public:
    explicit SearchView (UiContext& ui);
    ~SearchView() override;

    /** Reads and fingerprints the file's first seconds on the view's job (ignored while one
        runs), then searches; a file that is no audio changes nothing. */
    void searchFile (const juce::File& file);
    /** The job's outcome, on the message thread. */
    void queryAnalysed (const juce::File& file, bool ok, const SoundFingerprint& print);
    /** The first kMaxQuerySeconds of a regular audio file mixed to mono at its own rate; only
        that much is decoded. False for anything else. Any thread. */
    static bool readQuery (const juce::File& file, std::vector<float>& mono, double& sampleRate);
    void runSearch();
    /** The index line as drawn. */
    juce::String indexStatus() const;
    /** Whether the index is being watched (only while the view shows). */
    bool isWatching() const noexcept { return isTimerRunning(); }

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;

    void viewTexts (std::vector<DrawnText>& out) const override;

    int getNumRows() override;
    /** The row's background; its texts are drawn by a row component of the view's. */
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    juce::Component* refreshComponentForRow (int row, bool selected, juce::Component* existing) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    /** The whole name and folder of a row where they end in an ellipsis. */
    juce::String getTooltipForRow (int row) override;
    /** A result row's rank, similarity, name and folder at a row size. */
    std::vector<DrawnText> rowTexts (int row, int width, int height) const;

    /** The sound index this view asks; the process-wide one unless a test sets another. */
    SoundIndex* index;
    /** The fingerprint takes at most this much of the query. */
    static constexpr double kMaxQuerySeconds = 10.0;

    std::function<void (const juce::File&)> onRebuild;
    juce::TextButton rebuildButton { "Rebuild it as a patch" };
    juce::File queryFile;
    UiContext& context;
    DropZone zone { "Drop a short sound here" };
    std::array<juce::Slider, 3> weightSliders;
    std::array<juce::Rectangle<int>, 3> labelAreas;
    juce::ListBox resultList;
    juce::TextButton rebuildIndexButton { "REBUILD INDEX" };
    SoundFingerprint queryPrint;
    juce::String queryName;
    std::vector<SoundIndex::Result> results;
    juce::Rectangle<int> progressArea;
    bool wasIndexing = false;
    int tickCount = 0;
    JobRunner job;

    void timerCallback() override;

private:
    void updateTimer();
    void restoreBefore();
    std::unique_ptr<ShowingWatcher> watcher;

    struct Before
    {
        std::vector<SoundIndex::Result> results;
        juce::String label;
    } before;
};

} // namespace nemra::gui

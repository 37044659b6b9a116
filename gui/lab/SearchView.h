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
    While showing it keeps the index scanning and shows its progress. Message thread only. */
class LabPage::SearchView final : public LabToolView, private juce::Timer, private juce::ListBoxModel
{
public:
    explicit SearchView (UiContext& ui);
    ~SearchView() override;

    /** Fingerprints the file's first seconds and searches; a file that is no audio is ignored. */
    void searchFile (const juce::File& file);
    void runSearch();
    /** The index line as drawn. */
    juce::String indexStatus() const;
    /** Whether the index is being watched (only while the view shows). */
    bool isWatching() const noexcept { return isTimerRunning(); }

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;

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

    void timerCallback() override;

private:
    void updateTimer();
    std::unique_ptr<ShowingWatcher> watcher;
};

} // namespace nemra::gui

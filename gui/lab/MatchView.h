#pragma once

#include "gui/lab/LabPages.h"
#include "tools/SoundMatch.h"

#include <functional>

namespace nemra::gui
{

/** Sound match: a dropped sound is analysed and rebuilt as a patch by a background job; the
    view shows its level shape with the moments its cycles come from, the cycles, the match
    score and the analysed figures. Message thread only. */
class LabPage::MatchView final : public LabToolView
{
public:
    explicit MatchView (UiContext& ui);

    /** Starts the job on the file; ignored while one runs. */
    void load (const juce::File& file);
    /** Writes the buffer as a 24-bit WAV file named after it in a private temporary folder and
        loads that; nothing is written while a job runs (it may be reading the file). */
    void loadBuffer (const juce::AudioBuffer<float>& buffer, double sampleRate, const juce::String& name);
    void useSound();

    void paint (juce::Graphics&) override;
    void resized() override;
    void viewTexts (std::vector<DrawnText>& out) const override;

    /** A duration as the figures show it: "5.0 ms", "250 ms", "1.50 s". */
    static juce::String timeText (double seconds);
    /** The figure rows (label, value) of an analysis, in order. */
    static std::vector<std::pair<juce::String, juce::String>> figureRows (const MatchSource& source);
    /** The private folder loadBuffer writes into. */
    static juce::File bufferFolder();

    std::function<void (const juce::File&)> onFindSimilar;
    UiContext& context;
    DropZone zone { "Drop a sound here" };
    juce::TextButton useButton { "Use this sound" }, findButton { "Find presets like it" };
    juce::File file;
    MatchSource source;
    Patch patch;
    float score = 0.0f;
    bool hasResult = false;
    juce::String status;
    juce::Rectangle<int> waveArea, cyclesArea, figuresArea, statusArea;
    JobRunner job;

    bool isBusy() const noexcept { return job.isBusy(); }

private:
    struct Before
    {
        juce::File file;
        juce::String label, status;
        bool buttons = false;
    } before;
};

} // namespace nemra::gui
